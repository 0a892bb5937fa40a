// LISTEN/NOTIFY through the notifications handler against the real server: notifications
// sent by psql reach the registered callbacks with their payload, on the notification
// thread, in registration order; channels are normalised and quoted; registering while the
// waiting thread listens takes the connection from it; unregistering the last callback
// closes the listening connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLNotifications.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

struct TReceived {
  std::string Tag;
  std::string Name;
  Integer PID;
  std::string Message;
  std::thread::id Thread;
};

class TCollector {
 public:
  TPgSQLNotificationEvent Event(const std::string &Tag) {
    return {Owner(Tag), [this, Tag](const String &Name, Integer PID, const String &Msg) {
              std::lock_guard<std::mutex> L(FMutex);
              FItems.push_back({Tag, StringToUtf8(Name), PID, StringToUtf8(Msg), std::this_thread::get_id()});
              FChanged.notify_all();
            }};
  }
  const void *Owner(const std::string &Tag) {
    std::lock_guard<std::mutex> L(FMutex);
    return &FOwners.emplace(Tag, 0).first->second;
  }
  // WaitFor: the items once there are at least Count (after at most 20 s).
  std::vector<TReceived> WaitFor(size_t Count, std::chrono::milliseconds Limit = 20s) {
    std::unique_lock<std::mutex> L(FMutex);
    FChanged.wait_for(L, Limit, [&] { return FItems.size() >= Count; });
    return FItems;
  }
  void Clear() {
    std::lock_guard<std::mutex> L(FMutex);
    FItems.clear();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TReceived> FItems;
  std::map<std::string, int> FOwners;
};

class PgNotifications : public test::TTestServerTest {
 protected:
  std::unique_ptr<TPgSQLConnection> Make() {
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Plain.User));
    C->SetPassword(Utf8ToString(Server().Plain.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prUseUnicode, true);
    return C;
  }
  // Notify: NOTIFY from psql; answers the backend process id that sent it.
  Integer Notify(const std::string &Channel, const std::string &Payload) {
    test::TPsqlResult R =
        test::RunPsql(Server(), Server().Plain, "SELECT pg_backend_pid(); NOTIFY " + Channel + ", '" + Payload + "'");
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out.empty() ? 0 : std::stoi(R.Out);
  }
};

TEST_F(PgNotifications, PayloadsReachCallbacksInOrderOnTheNotificationThread) {
  auto Base = Make();
  TCollector C;
  TPgSQLNotificationsHandler &H = Base->GetNotificationsHandler();
  // The same channel twice, the second time in other case: one entry, two callbacks.
  H.RegisterEvents({u"qn_chan"}, C.Event("first"));
  H.RegisterEvents({u"QN_Chan"}, C.Event("second"));
  ASSERT_TRUE(H.Listening());
  EXPECT_FALSE(Base->GetConnected()) << "the base connection only lends its settings";

  const Integer Sender = Notify("qn_chan", "hello payload");
  std::vector<TReceived> Got = C.WaitFor(2);
  ASSERT_EQ(Got.size(), 2u);
  EXPECT_EQ(Got[0].Tag, "first");
  EXPECT_EQ(Got[1].Tag, "second");
  for (const TReceived &R : Got) {
    EXPECT_EQ(R.Name, "qn_chan");
    EXPECT_EQ(R.Message, "hello payload");
    EXPECT_EQ(R.PID, Sender);
    EXPECT_NE(R.Thread, std::this_thread::get_id());
  }
  EXPECT_NE(Sender, H.Connection().GetProcessID());

  // A channel registered while the waiting thread listens; the quoted name keeps its case.
  C.Clear();
  H.RegisterEvents({u"\"MixedChan\"", u"other"}, C.Event("third"));
  Notify("\"MixedChan\"", "m1");
  Notify("mixedchan", "dropped: nobody listens on the folded name");
  Notify("other", "o1");
  Notify("qn_chan", "q2");
  Got = C.WaitFor(4);
  ASSERT_EQ(Got.size(), 4u);
  EXPECT_EQ(Got[0].Name, "MixedChan");
  EXPECT_EQ(Got[0].Message, "m1");
  EXPECT_EQ(Got[1].Name, "other");
  EXPECT_EQ(Got[2].Tag, "first");
  EXPECT_EQ(Got[2].Message, "q2");
  EXPECT_EQ(Got[3].Tag, "second");
  EXPECT_EQ(Got[0].Thread, Got[3].Thread);

  // Unregistering one callback of qn_chan keeps the channel; removing a whole channel
  // unlistens it on the server.
  C.Clear();
  H.UnregisterEvents({u"qn_chan"}, C.Owner("first"));
  H.UnregisterEvents({u"other"}, C.Owner("third"));
  Notify("other", "o2");
  Notify("qn_chan", "q3");
  Got = C.WaitFor(1);
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Tag, "second");
  EXPECT_EQ(Got[0].Message, "q3");

  // The last callbacks gone: the listening connection closes and its thread ends.
  H.UnregisterEvents({u"qn_chan"}, C.Owner("second"));
  H.UnregisterEvents({u"\"MixedChan\""}, C.Owner("third"));
  EXPECT_FALSE(H.Listening());
  EXPECT_FALSE(H.Connection().GetConnected());
  C.Clear();
  Notify("qn_chan", "q4");
  EXPECT_TRUE(C.WaitFor(1, 500ms).empty());

  // And it starts again on the next registration.
  H.RegisterEvents({u"qn_chan"}, C.Event("again"));
  Notify("qn_chan", "q5");
  Got = C.WaitFor(1);
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Message, "q5");
}

TEST_F(PgNotifications, HandlerFreedWhileListeningDropsWhatIsQueued) {
  TCollector C;
  std::atomic<int> Calls{0};
  {
    auto Base = Make();
    TPgSQLNotificationsHandler &H = Base->GetNotificationsHandler();
    H.RegisterEvents({u"qn_slow"}, {nullptr, [&](const String &, Integer, const String &) {
                                      ++Calls;
                                      std::this_thread::sleep_for(300ms);
                                    }});
    Notify("qn_slow", "a");
    Notify("qn_slow", "b");
    Notify("qn_slow", "c");
    for (int I = 0; I < 200 && Calls == 0; ++I) {
      std::this_thread::sleep_for(10ms);
    }
    // Freed while a callback runs and more are queued.
  }
  const int After = Calls;
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(Calls, After);
  EXPECT_GE(After, 1);
}

}  // namespace
}  // namespace qn
