// A channel's receive notification against Debian's OpenSSH server: in each call mode it runs
// on its own kind of thread and sees every byte that came; what its handler raises stays in
// OnAsyncError and the session goes on; a channel freed while its notification waits in the
// processor's queue is never called.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Abort.h"
#include "ssh/NvSSHChannel.h"
#include "ssh/NvSSHClient.h"
#include "ssh/support/LoopbackPeer.h"
#include "ssh/support/SshAuth.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::TLoopbackPeer;
using test::TPeerMode;
using test::TSshd;
using test::TSshdHostKeys;

class SshdAsyncReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    ASSERT_NE(TSshdHostKeys::Get(), nullptr);
  }
  static void Setup(TNvSSHClient &Client, const TSshd &Server) {
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetUser(test::LoginName());
    Client.SetAuthentication(TNvSSHAuthentication::atPublicKey);
    Client.SetClientKey(&test::TestClientKey());
    auto Key = TSshdHostKeys::Get()->PublicKey("rsa");
    Client.SetHostKey(Key.get());
    Client.SetTimeout(10);
  }
  static void Aim(TNvSSHChannel &Channel, TNvSSHClient &Client, int Port) {
    Channel.SetClient(&Client);
    Channel.SetDestHost(u"127.0.0.1");
    Channel.SetDestPort(Port);
    Channel.SetTimeout(10);
  }
};

// TSink: what the handlers saw, shared with the test thread.
struct TSink {
  std::mutex Lock;
  std::condition_variable Changed;
  std::string Data;
  std::vector<std::string> Errors;
  std::vector<std::thread::id> Threads;
  bool OnWorker = true;

  bool WaitFor(size_t Bytes) {
    std::unique_lock<std::mutex> L(Lock);
    return Changed.wait_for(L, 10s, [&] { return Data.size() >= Bytes; });
  }
};

TEST_F(SshdAsyncReceiveTest, EachCallModeDeliversEveryByteAndKeepsErrorsInTheHandler) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  const struct {
    const char *Name;
    TNvEventCallMode Mode;
    bool OnWorker;  // runs on the processor's worker (else on the receiving thread)
  } Cases[] = {
      {"asynchronous", TNvEventCallMode::ecAsynchronous, true},
      {"synchronous", TNvEventCallMode::ecSynchronous, true},
      {"directly", TNvEventCallMode::ecDirectly, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSink Sink;  // before the channel: it goes after it
    TNvSSHClient Client;
    Setup(Client, Server);
    TNvSSHChannel Channel;
    Aim(Channel, Client, Echo.Port());
    Channel.SetEventsCallMode(C.Mode);
    Channel.SetOnAsyncReceive([&Sink](TNvSSHChannel &Sender) {
      char Buf[4096];
      std::string Got;
      while (Sender.InCount() > 0) {
        const Integer N = Sender.ReadNoWait(Buf, sizeof Buf);
        Got.append(Buf, static_cast<size_t>(N));
      }
      {
        std::lock_guard<std::mutex> G(Sink.Lock);
        Sink.Data += Got;
        Sink.Threads.push_back(std::this_thread::get_id());
        Sink.OnWorker = Sink.OnWorker && InMainThread();
      }
      Sink.Changed.notify_all();
      if (Got.find('!') != std::string::npos) {
        throw Exception(u"handler failed");
      }
      if (Got.find('~') != std::string::npos) {
        Abort();
      }
    });
    Channel.SetOnAsyncError([&Sink](TNvSSHChannel &, const std::exception &E) {
      std::lock_guard<std::mutex> G(Sink.Lock);
      Sink.Errors.emplace_back(E.what());
    });
    Channel.Connect();
    const auto Other =
        C.Mode == TNvEventCallMode::ecDirectly ? TNvEventCallMode::ecAsynchronous : TNvEventCallMode::ecDirectly;
    EXPECT_THROW(Channel.SetEventsCallMode(Other), ENvError);
    Channel.SetEventsCallMode(C.Mode);  // unchanged: taken

    std::string Expected;
    for (const std::string &Part : std::vector<std::string>{"first!", "second~", std::string(100000, 'x'), "last"}) {
      ASSERT_EQ(Channel.WriteBuffer(Part.data(), static_cast<Integer>(Part.size())), static_cast<Integer>(Part.size()));
      Expected += Part;
      ASSERT_TRUE(Sink.WaitFor(Expected.size())) << "after " << Part.substr(0, 10);
    }
    // Directly, the handler runs under the session's locks: the sink's lock is never held
    // while calling into the session.
    EXPECT_TRUE(Channel.Connected());
    EXPECT_TRUE(Client.Connected());
    std::lock_guard<std::mutex> G(Sink.Lock);
    EXPECT_EQ(Sink.Data, Expected);
    EXPECT_EQ(Sink.Errors, (std::vector<std::string>{"handler failed"}));
    EXPECT_EQ(Sink.OnWorker, C.OnWorker);
    for (const auto &Id : Sink.Threads) {
      EXPECT_NE(Id, std::this_thread::get_id());
    }
  }
}

TEST_F(SshdAsyncReceiveTest, FreedChannelIsNeverCalledFromTheQueue) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHClient Client;
  Setup(Client, Server);

  std::mutex Lock;
  std::condition_variable Changed;
  bool Holding = false;
  bool Release = false;
  // Busy holds the processor's worker in its handler until told to go on.
  TNvSSHChannel Busy;
  Aim(Busy, Client, Echo.Port());
  Busy.SetOnAsyncReceive([&](TNvSSHChannel &Sender) {
    char Buf[64];
    while (Sender.InCount() > 0) {
      Sender.ReadNoWait(Buf, sizeof Buf);
    }
    std::unique_lock<std::mutex> L(Lock);
    Holding = true;
    Changed.notify_all();
    Changed.wait_for(L, 10s, [&] { return Release; });
  });
  Busy.Connect();

  auto Calls = std::make_shared<std::atomic<int>>(0);
  auto Queued = std::make_unique<TNvSSHChannel>();
  Aim(*Queued, Client, Echo.Port());
  Queued->SetOnAsyncReceive([Calls](TNvSSHChannel &) { ++*Calls; });
  Queued->Connect();

  ASSERT_EQ(Busy.WriteBuffer("hold", 4), 4);
  {
    std::unique_lock<std::mutex> L(Lock);
    ASSERT_TRUE(Changed.wait_for(L, 10s, [&] { return Holding; }));
  }
  // The echo reaches Queued while the worker is held: its notification waits in the queue.
  ASSERT_EQ(Queued->WriteBuffer("ping", 4), 4);
  ASSERT_TRUE(Queued->Readable(4, 10000));
  Queued.reset();
  {
    std::lock_guard<std::mutex> L(Lock);
    Release = true;
    Holding = false;
  }
  Changed.notify_all();
  // Anything still queued has run once a later notification of Busy has.
  ASSERT_EQ(Busy.WriteBuffer("next", 4), 4);
  {
    std::unique_lock<std::mutex> L(Lock);
    ASSERT_TRUE(Changed.wait_for(L, 10s, [&] { return Holding; }));
  }
  EXPECT_EQ(Calls->load(), 0);
  Busy.SetOnAsyncReceive(nullptr);
}

TEST_F(SshdAsyncReceiveTest, QueuedHandlerMayFreeItsChannel) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHClient Client;
  Setup(Client, Server);
  std::mutex Lock;
  std::condition_variable Changed;
  bool Freed = false;
  auto Channel = std::make_unique<TNvSSHChannel>();
  Aim(*Channel, Client, Echo.Port());
  Channel->SetOnAsyncReceive([&](TNvSSHChannel &Sender) {
    EXPECT_EQ(&Sender, Channel.get());
    Channel.reset();  // closes the channel from the worker
    std::lock_guard<std::mutex> G(Lock);
    Freed = true;
    Changed.notify_all();
  });
  Channel->Connect();
  ASSERT_EQ(Channel->WriteBuffer("bye", 3), 3);
  std::unique_lock<std::mutex> L(Lock);
  ASSERT_TRUE(Changed.wait_for(L, 10s, [&] { return Freed; }));
  L.unlock();
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Client.ChannelCount(), 0);
}

}  // namespace
}  // namespace qn
