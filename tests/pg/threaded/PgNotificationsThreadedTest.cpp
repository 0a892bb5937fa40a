// The notifications handler's threads against a scripted server that sends notifications
// on its own while the waiting thread listens: callbacks run on the notification thread,
// registering takes the connection from the waiting thread (waking it only when it waits), and unregistering ends both
// threads. Also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLNotifications.h"
#include "pg/support/PgFakeServer.h"
#include "session/RkProps.h"

namespace qn {
namespace {

using namespace test;
using namespace std::chrono_literals;

std::string Notification(int32_t Pid, const std::string &Channel, const std::string &Payload) {
  return PgMessage('A', Int32BE(Pid) + CStr(Channel) + CStr(Payload));
}

TEST(PgNotificationsThreaded, WaitingAndNotificationThreadsHandOverCleanly) {
  std::vector<std::string> Seen;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.Handshake("PostgreSQL 15.4 on x86_64-pc-linux-gnu");
    for (;;) {
      TFrontendMessage M = Conn.ReadMessage();
      if (M.Type == 'S') {  // the wake-up of the waiting loop
        Seen.push_back("Sync");
        Conn.Send(ReadyForQuery());
        continue;
      }
      if (M.Type != 'Q') {
        return;
      }
      std::string SQL = M.Body.substr(0, M.Body.size() - 1);
      Seen.push_back(SQL);
      if (SQL.rfind("LISTEN ", 0) == 0) {
        // Sent after ReadyForQuery: only the waiting thread can read them.
        const std::string Channel = SQL.substr(8, SQL.size() - 9);
        Conn.Send(CommandComplete("LISTEN") + ReadyForQuery());
        for (int I = 0; I < 5; ++I) {
          Conn.Send(Notification(900 + I, Channel, Channel + "-" + std::to_string(I)));
        }
      } else if (SQL.rfind("SET", 0) == 0 || SQL.rfind("UNLISTEN", 0) == 0) {
        Conn.Send(CommandComplete(SQL.substr(0, SQL.find(' '))) + ReadyForQuery());
      } else {
        Conn.Send(QueryResult({"a"}, {{"on"}}));
      }
    }
  });
  TPgSQLConnection Base;
  Base.SetServer(u"127.0.0.1");
  Base.SetProp(prPort, Server.Port());
  Base.SetProp(prDatabase, String(u"db"));
  Base.SetUsername(u"user");
  Base.SetProp(prConnectionTimeout, 15);

  std::mutex M;
  std::condition_variable Changed;
  std::vector<std::string> Got;
  std::thread::id CallbackThread;
  bool SameThread = true;
  auto Collect = [&](const String &Name, Integer, const String &Payload) {
    std::lock_guard<std::mutex> L(M);
    if (CallbackThread == std::thread::id()) {
      CallbackThread = std::this_thread::get_id();
    }
    SameThread = SameThread && CallbackThread == std::this_thread::get_id();
    Got.push_back(StringToUtf8(Name) + ":" + StringToUtf8(Payload));
    Changed.notify_all();
  };
  auto WaitFor = [&](size_t N) {
    std::unique_lock<std::mutex> L(M);
    Changed.wait_for(L, 20s, [&] { return Got.size() >= N; });
    return Got.size();
  };
  {
    TPgSQLNotificationsHandler &H = Base.GetNotificationsHandler();
    H.RegisterEvents({u"one"}, {&Got, Collect});
    EXPECT_EQ(WaitFor(5), 5u);
    H.RegisterEvents({u"two"}, {&Got, Collect});
    EXPECT_EQ(WaitFor(10), 10u);
    H.UnregisterEvents({u"one"}, &Got);
    H.UnregisterEvents({u"two"}, &Got);
    EXPECT_FALSE(H.Listening());
  }
  Server.Join();
  EXPECT_EQ(Server.Error(), "");
  std::lock_guard<std::mutex> L(M);
  ASSERT_EQ(Got.size(), 10u);
  EXPECT_EQ(Got[0], "one:one-0");
  EXPECT_EQ(Got[4], "one:one-4");
  EXPECT_EQ(Got[9], "two:two-4");
  EXPECT_TRUE(SameThread);
  EXPECT_NE(CallbackThread, std::this_thread::get_id());
  // The statements in order; a wake-up goes out only when the waiting thread is in (or
  // about to enter) its loop, at most once per hand-over (two registrations, one
  // unlisten, the stop). A wake-up answer left unread would have been taken for the end
  // of the next statement, and the notifications above would be missing.
  std::vector<std::string> Statements;
  int Syncs = 0;
  for (const std::string &S : Seen) {
    if (S == "Sync") {
      ++Syncs;
    } else if (S.find("LISTEN") != std::string::npos) {
      Statements.push_back(S);
    }
  }
  EXPECT_EQ(Statements, (std::vector<std::string>{"LISTEN \"one\"", "LISTEN \"two\"", "UNLISTEN \"one\""}));
  EXPECT_LE(Syncs, 3);
}

}  // namespace
}  // namespace qn
