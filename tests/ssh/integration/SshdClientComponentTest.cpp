// The client and channel components against Debian's OpenSSH server: a channel connects its
// client on demand; reads return what came after the end of data or a time-out; writes after
// the server's close take nothing; refused opens and missing settings are reported; host keys
// other than the expected one go to the application; one client serves several channels.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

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

class SshdClientComponentTest : public ::testing::Test {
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
  // Setup: a client for Server logging in with the test key, expecting its RSA host key.
  static void Setup(TNvSSHClient &Client, const TSshd &Server) {
    Client.SetHostName(u" 127.0.0.1 ");
    Client.SetPort(Server.Port());
    Client.SetUser(test::LoginName());
    Client.SetAuthentication(TNvSSHAuthentication::atPublicKey);
    Client.SetClientKey(&test::TestClientKey());
    auto Key = TSshdHostKeys::Get()->PublicKey("rsa");
    Client.SetHostKey(Key.get());
    Client.SetTimeout(10);
  }
};

TEST_F(SshdClientComponentTest, ChannelConnectsItsClientAndReadsWhatCame) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TLoopbackPeer Greeter(TPeerMode::GreetAndClose, "forty bytes of greeting, then the close.");
  ASSERT_EQ(std::string("forty bytes of greeting, then the close.").size(), 40u);

  TNvSSHClient Client;
  Setup(Client, Server);
  EXPECT_EQ(Client.HostName(), u"127.0.0.1");  // trimmed
  TNvSSHChannel Channel;
  Channel.SetClient(&Client);
  Channel.SetDestHost(u"127.0.0.1");
  Channel.SetDestPort(Greeter.Port());
  Channel.SetTimeout(10);
  EXPECT_FALSE(Client.Connected());
  Channel.Connect();
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Client.ChannelCount(), 1);
  EXPECT_NE(StringToUtf8(Client.ServerVersion()).find("OpenSSH"), std::string::npos);

  // 100 asked, 40 came, then the end: the 40 at once, then 0 without waiting.
  char Buf[100];
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Channel.ReadBuffer(Buf, 100), 40);
  EXPECT_EQ(std::string(Buf, 40), "forty bytes of greeting, then the close.");
  EXPECT_EQ(Channel.ReadBuffer(Buf, 100), 0);
  EXPECT_EQ(Channel.ReadNoWait(Buf, 100), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  EXPECT_FALSE(Channel.Readable(1, 0));
  // The server closed the channel: writes take nothing; settings may change again.
  for (int I = 0; I < 200 && Channel.Connected(); ++I) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(Channel.Connected());
  EXPECT_EQ(Channel.WriteBuffer("x", 1), 0);
  EXPECT_THROW(Client.SetPort(1), ENvError);  // the session is still open
  Channel.SetDestPort(Echo.Port());

  // The same client opens the next channel; a read short of its count ends at the time-out.
  Channel.Connect();
  ASSERT_TRUE(Channel.Connected());
  Channel.SetTimeout(1);
  EXPECT_EQ(Channel.WriteBuffer("ping", 4), 4);
  const auto Asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Channel.ReadBuffer(Buf, 100), 4);
  const auto Waited = std::chrono::steady_clock::now() - Asked;
  EXPECT_GE(Waited, 900ms);
  EXPECT_LT(Waited, 5s);
  EXPECT_EQ(std::string(Buf, 4), "ping");
  TNvSSHStream Stream(&Channel);
  Stream.WriteBuffer("pong", 4);
  EXPECT_EQ(Stream.Read(Buf, 4), 4);
  EXPECT_EQ(std::string(Buf, 4), "pong");
  EXPECT_THROW((void)Stream.Position(), Exception);
  EXPECT_THROW(TNvSSHStream(nullptr), ENvError);
}

TEST_F(SshdClientComponentTest, FailuresAreReportedWithTheirCodes) {
  TSshd Server({"PermitOpen=127.0.0.1:1"});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  auto Code = [](auto &&Body) {
    try {
      Body();
    } catch (const ENvError &E) {
      return E.ErrorCode();
    }
    return TNvErrorCode::seInternalError;
  };
  {
    TNvSSHChannel Lone;
    Lone.SetDestHost(u"127.0.0.1");
    EXPECT_EQ(Code([&] { Lone.Connect(); }), TNvErrorCode::seClientNotDefined);
  }
  {
    TNvSSHClient Client;
    Setup(Client, Server);
    Client.SetUser(u"  ");
    EXPECT_EQ(Code([&] { Client.Connect(); }), TNvErrorCode::seEmptyUsername);
  }
  {
    // The server refuses the target: the reason comes with the error.
    TNvSSHClient Client;
    Setup(Client, Server);
    TNvSSHChannel Channel;
    Channel.SetClient(&Client);
    Channel.SetDestHost(u"127.0.0.1");
    Channel.SetDestPort(Echo.Port());
    try {
      Channel.Connect();
      ADD_FAILURE() << "the open was not refused";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seOpenChannelError);
      EXPECT_FALSE(E.Message().empty());
    }
    EXPECT_FALSE(Channel.Connected());
    EXPECT_TRUE(Client.Connected());
  }
  {
    // Another host key than the expected one (an RSA key the server does not have: a key of
    // another of its types is asked for first and matches): the application decides, and is
    // asked once.
    TNvSSHClient Client;
    Setup(Client, Server);
    test::TClientKeyFile Foreign({"-t", "rsa", "-b", "2048"}, "");
    ASSERT_TRUE(Foreign.Made());
    TNvKey Other;
    Other.ImportFrom(Utf8ToString(Foreign.Path() + ".pub"), StringView());
    Client.SetHostKey(&Other);
    int Asked = 0;
    Client.OnServerKeyValidate = [&](TNvSSHClient &, TNvKey &, bool &Accept) {
      ++Asked;
      Accept = false;
    };
    EXPECT_EQ(Code([&] { Client.Connect(); }), TNvErrorCode::seHostKeyNotVerifed);
    EXPECT_EQ(Asked, 1);
    EXPECT_FALSE(Client.Connected());
    Client.OnServerKeyValidate = [&](TNvSSHClient &, TNvKey &Key, bool &Accept) {
      ++Asked;
      Accept = Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA;
    };
    Client.Connect();
    EXPECT_EQ(Asked, 2);
    EXPECT_TRUE(Client.Connected());
  }
  {
    // A wrong password; the client is left closed and may be set again.
    TNvSSHClient Client;
    Setup(Client, Server);
    Client.SetClientKey(nullptr);
    Client.SetAuthentication(TNvSSHAuthentication::atPassword);
    Client.SetPassword(u"not-the-password");
    EXPECT_EQ(Code([&] { Client.Connect(); }), TNvErrorCode::seAuthenticationFailed);
    EXPECT_FALSE(Client.Connected());
    Client.SetPort(1);
  }
}

TEST_F(SshdClientComponentTest, OneClientCarriesSeveralChannelsAndDetachesThemWhenItGoes) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  auto Client = std::make_unique<TNvSSHClient>();
  Setup(*Client, Server);
  std::vector<std::unique_ptr<TNvSSHChannel>> Channels;
  for (int I = 0; I < 3; ++I) {
    auto C = std::make_unique<TNvSSHChannel>();
    C->SetClient(Client.get());
    C->SetDestHost(u"127.0.0.1");
    C->SetDestPort(Echo.Port());
    C->Connect();
    Channels.push_back(std::move(C));
  }
  EXPECT_EQ(Client->ChannelCount(), 3);
  for (int I = 0; I < 3; ++I) {
    const std::string Text = "channel " + std::to_string(I);
    ASSERT_EQ(Channels[I]->WriteBuffer(Text.data(), static_cast<Integer>(Text.size())),
              static_cast<Integer>(Text.size()));
  }
  for (int I = 2; I >= 0; --I) {
    const std::string Text = "channel " + std::to_string(I);
    std::string Got(Text.size(), '\0');
    EXPECT_EQ(Channels[I]->ReadBuffer(Got.data(), static_cast<Integer>(Got.size())), static_cast<Integer>(Text.size()));
    EXPECT_EQ(Got, Text);
  }
  Channels[1].reset();
  EXPECT_EQ(Client->ChannelCount(), 2);
  Client.reset();
  // The channels outlive their client: detached and closed, they read and write nothing.
  char Buf[8];
  for (auto *C : {Channels[0].get(), Channels[2].get()}) {
    EXPECT_EQ(C->Client(), nullptr);
    EXPECT_FALSE(C->Connected());
    EXPECT_EQ(C->WriteBuffer("x", 1), 0);
    EXPECT_EQ(C->ReadNoWait(Buf, 8), 0);
  }
}

// Count: occurrences of What in Text.
size_t Count(const std::string &Text, const std::string &What) {
  size_t N = 0;
  for (size_t P = Text.find(What); P != std::string::npos; P = Text.find(What, P + What.size())) {
    ++N;
  }
  return N;
}

TEST_F(SshdClientComponentTest, OptionsAreNormalisedAndReachTheConnection) {
  {
    TNvSSHClient Client;
    const struct {
      const char *What;
      std::function<void()> Set;
      std::function<String()> Get;
      String Expected;
    } Cases[] = {
        {"rekey limit trimmed and upper-cased", [&] { Client.SetRekeyLimit(u" 64k "); },
         [&] { return Client.Options().RekeyLimit; }, u"64K"},
        {"ignore rate of -150", [&] { Client.SetMsgIgnoreRate(-150); },
         [&] { return IntToStr(Client.Options().MsgIgnoreRate); }, u"49"},
        {"ignore rate of 101", [&] { Client.SetMsgIgnoreRate(101); },
         [&] { return IntToStr(Client.Options().MsgIgnoreRate); }, u"0"},
        {"bind address trimmed", [&] { Client.SetBindAddress(u" 127.0.0.2\t"); },
         [&] { return Client.Options().BindAddress; }, u"127.0.0.2"},
    };
    for (const auto &C : Cases) {
      C.Set();
      EXPECT_EQ(C.Get(), C.Expected) << C.What;
    }
    EXPECT_THROW(Client.SetRekeyLimit(u"lots"), EConvertError);
    EXPECT_EQ(Client.Options().RekeyLimit, u"64K");
  }

  // A 64 KiB limit re-keys many times over 1 MiB of echo; ignore messages are mixed in; the
  // socket leaves from the bind address. Every byte comes back in order. (DEBUG3: sshd logs
  // each ignore message.)
  TSshd Server({"LogLevel=DEBUG3"});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHClient Client;
  Setup(Client, Server);
  Client.SetRekeyLimit(u"64K");
  Client.SetMsgIgnoreRate(30);
  Client.SetBindAddress(u"127.0.0.2");
  TNvSSHChannel Channel;
  Channel.SetClient(&Client);
  Channel.SetDestHost(u"127.0.0.1");
  Channel.SetDestPort(Echo.Port());
  Channel.SetTimeout(10);
  Channel.Connect();
  EXPECT_THROW(Client.SetRekeyLimit(u"1M"), ENvError);
  EXPECT_THROW(Client.SetBindAddress(u"127.0.0.3"), ENvError);
  std::string Sent(16384, '\0');
  std::string Got(Sent.size(), '\0');
  for (int Round = 0; Round < 64; ++Round) {
    for (size_t I = 0; I < Sent.size(); ++I) {
      Sent[I] = static_cast<char>((I * 31 + static_cast<size_t>(Round) * 7) & 0xFF);
    }
    ASSERT_EQ(Channel.WriteBuffer(Sent.data(), static_cast<Integer>(Sent.size())), static_cast<Integer>(Sent.size()));
    ASSERT_EQ(Channel.ReadBuffer(Got.data(), static_cast<Integer>(Got.size())), static_cast<Integer>(Got.size()))
        << "round " << Round;
    ASSERT_EQ(Got, Sent) << "round " << Round;
  }
  EXPECT_TRUE(Client.Connected());
  const std::string Log = Server.Log();
  EXPECT_GE(Count(Log, "SSH2_MSG_NEWKEYS received"), 8u) << Log;
  EXPECT_NE(Log.find("Connection from 127.0.0.2 port"), std::string::npos) << Log;
  EXPECT_GE(Count(Log, "Received SSH2_MSG_IGNORE"), 10u) << Log;

  // An address this machine does not have cannot be bound: the connect fails and says so.
  TNvSSHClient Stranger;
  Setup(Stranger, Server);
  Stranger.SetBindAddress(u"192.0.2.1");
  try {
    Stranger.Connect();
    ADD_FAILURE() << "connected from an address that is not here";
  } catch (const SocketException &E) {
    EXPECT_NE(E.Message().find(u"Cannot bind to address '192.0.2.1'"), String::npos) << StringToUtf8(E.Message());
  }
  EXPECT_FALSE(Stranger.Connected());
}

TEST_F(SshdClientComponentTest, LifeCycleEventsFireInOrder) {
  // The server drops a connection without channels after a second: AfterDisconnect.
  TSshd Server({"UnusedConnectionTimeout=1"});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  std::mutex Lock;
  std::vector<std::string> Events;
  auto Note = [&](const char *What) {
    return [&, What](TNvSSHClient &) {
      std::lock_guard<std::mutex> G(Lock);
      Events.emplace_back(What);
    };
  };
  auto Seen = [&] {
    std::lock_guard<std::mutex> G(Lock);
    return Events;
  };
  TNvSSHClient Client;
  Setup(Client, Server);
  Client.BeforeConnect = Note("before connect");
  Client.AfterConnect = Note("after connect");
  Client.BeforeDisconnect = Note("before disconnect");
  Client.AfterDisconnect = Note("after disconnect");
  Client.Connect();
  Client.Connect();  // connected already: nothing fires
  EXPECT_EQ(Seen(), (std::vector<std::string>{"before connect", "after connect"}));
  for (int I = 0; I < 500 && Seen().size() < 3; ++I) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Seen(), (std::vector<std::string>{"before connect", "after connect", "after disconnect"}));
  EXPECT_FALSE(Client.Connected());
  Client.Disconnect();  // already closed by the server: no BeforeDisconnect
  EXPECT_EQ(Seen().size(), 3u);

  // A disconnect of its own announces itself first.
  {
    std::lock_guard<std::mutex> G(Lock);
    Events.clear();
  }
  Client.Connect();
  Client.Disconnect();
  const auto Own = Seen();
  ASSERT_GE(Own.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(Own.begin(), Own.begin() + 3),
            (std::vector<std::string>{"before connect", "after connect", "before disconnect"}));
}

TEST_F(SshdClientComponentTest, ChannelEventsTextAndEnvironment) {
  TSshd Server({"AcceptEnv=QN_*"});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TLoopbackPeer Greeter(TPeerMode::GreetAndClose, "bye");
  std::mutex Lock;
  std::vector<std::string> Events;
  std::string FromClient;
  std::string ToClient;
  auto Note = [&](std::string What) {
    std::lock_guard<std::mutex> G(Lock);
    Events.push_back(std::move(What));
  };
  auto Seen = [&] {
    std::lock_guard<std::mutex> G(Lock);
    return Events;
  };
  TNvSSHClient Client;
  Setup(Client, Server);
  TNvSSHChannel Channel;
  Channel.SetClient(&Client);
  Channel.SetDestHost(u"127.0.0.1");
  Channel.SetDestPort(Echo.Port());
  Channel.SetTimeout(10);
  Channel.OnConnect = [&](TNvSSHChannel &) { Note("connect"); };
  Channel.BeforeChannelConnect = [&](TNvSSHChannel &, TNvSSHChannelInfo &Info, bool &Direct) {
    Note("before " + StringToUtf8(Info.DestHost()) + (Info.IsSession() ? " session" : ""));
    EXPECT_FALSE(Direct);
    Direct = true;
  };
  Channel.OnDisconnect = [&](TNvSSHChannel &) { Note("disconnect"); };
  Channel.AfterChannelDisconnect = [&](TNvSSHChannel &, TNvSSHChannelInfo &Info) {
    Note("after disconnect " + std::to_string(Info.DestPort() == Greeter.Port()));
  };
  Channel.OnDataFromClient = [&](TNvSSHChannel &, TNvSSHChannelInfo &, std::span<const Byte> Data) {
    FromClient.append(reinterpret_cast<const char *>(Data.data()), Data.size());
  };
  Channel.OnDataToClient = [&](TNvSSHChannel &, TNvSSHChannelInfo &, std::span<const Byte> Data) {
    ToClient.append(reinterpret_cast<const char *>(Data.data()), Data.size());
  };
  EXPECT_EQ(Channel.GetRemainedWindowSize(), 0);
  EXPECT_EQ(Channel.ExitStatusCode(), 0u);
  Channel.Connect();
  EXPECT_TRUE(Channel.ChannelInfo().Direct());  // as the handler left it
  EXPECT_EQ(Channel.ChannelInfo().Client(), &Client.ClientInfo());
  EXPECT_GT(Channel.GetRemainedWindowSize(), 0);
  EXPECT_EQ(Channel.OutCount(), 0);

  // Text goes out and comes back as UTF-8, characters outside the BMP included; the data
  // events see the same bytes.
  const String Text = u"Gr\u00fc\u00dfe, \u2603 and \U0001D11E";
  const AnsiString Bytes = StringToUtf8(Text);
  Channel.WriteString(Text);
  ASSERT_TRUE(Channel.Readable(static_cast<Integer>(Bytes.size()), 10000));
  EXPECT_EQ(Channel.ReadString(), Text);
  EXPECT_EQ(ToClient, Bytes);
  EXPECT_EQ(FromClient, Bytes);
  Channel.WriteString(u"skip these");
  ASSERT_TRUE(Channel.Readable(10, 10000));
  EXPECT_EQ(Channel.SkipBuffer(5), 5);
  EXPECT_EQ(Channel.ReadString(), u"these");
  EXPECT_EQ(FromClient, Bytes + "these");  // skipped bytes are not read ones
  EXPECT_EQ(Channel.ReadString(), u"");

  // Leaving the session, by this side or the server's, fires both disconnect events.
  Channel.Disconnect();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"connect", "before 127.0.0.1", "disconnect", "after disconnect 0"}));
  {
    std::lock_guard<std::mutex> G(Lock);
    Events.clear();
  }
  Channel.SetDestPort(Greeter.Port());
  Channel.Connect();
  for (int I = 0; I < 500 && Seen().size() < 4; ++I) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Seen(), (std::vector<std::string>{"connect", "before 127.0.0.1", "disconnect", "after disconnect 1"}));

  // A session channel carries the environment lines; sshd takes the names it accepts.
  TNvSSHChannel Session;
  Session.SetClient(&Client);
  Session.SetDestPort(-1);
  Session.Environment() = {u" QN_ONE = first one ", u"QN_EMPTY", u"OTHER=x", u"=nameless"};
  Session.BeforeChannelConnect = [&](TNvSSHChannel &, TNvSSHChannelInfo &Info, bool &) {
    Note(Info.IsSession() ? "session" : "not a session");
  };
  Session.Connect();
  std::string Log;
  for (int I = 0; I < 500; ++I) {
    Log = Server.Log();
    if (Log.find("OTHER") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Seen().back(), "session");
  EXPECT_NE(Log.find("Setting env 0: QN_ONE=first one"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Setting env 1: QN_EMPTY="), std::string::npos) << Log;
  EXPECT_NE(Log.find("Ignoring env request OTHER: disallowed name"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("nameless"), std::string::npos) << Log;
  // No channel here asked for receive notifications: no process-wide thread was started
  // for them (the driver's tunnel loads no such thread).
  EXPECT_EQ(AsyncEventProcessor(), nullptr);
}

}  // namespace
}  // namespace qn
