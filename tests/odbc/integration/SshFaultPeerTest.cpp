// SSH servers that stall, close or keep the login going, through the real Driver Manager: the
// tests' own SSH server (tests/ssh/support) floods the login with SSH_MSG_IGNORE, opens the
// channel and never passes anything on, or closes it. Connection Timeout bounds the whole
// connect; a closed channel is a lost connection at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "odbc/support/FakeServerFixture.h"
#include "ssh/SSH2Channel.h"
#include "ssh/SSH2Connection.h"
#include "ssh/SSHData.h"
#include "ssh/SSHKnownHosts.h"
#include "ssh/support/SshTestServer.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using namespace test;

// Until30s: the end of a script's loop, should the client never leave.
std::chrono::steady_clock::time_point Until30s() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

void Flood(TServerLink &L) {
  L.Expect(ssh::MsgUserAuthRequest);
  const uint8_t Ignore[] = {ssh::MsgIgnore, 0, 0, 0, 1, 'x'};
  for (const auto End = Until30s(); std::chrono::steady_clock::now() < End;) {
    L.Send(Ignore);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// OpenChannel: the login accepted and the channel to the database confirmed; the client's
// channel number.
Cardinal OpenChannel(TServerLink &L) {
  L.Expect(ssh::MsgUserAuthRequest);
  const uint8_t Success = ssh::MsgUserAuthSuccess;
  L.Send({&Success, 1});
  const TBytes Open = L.Expect(ssh::MsgChannelOpen);
  TSSH2DataReader R(Open);
  R.ReadByte();
  R.ReadStringView();
  const Cardinal Sender = R.ReadUInt32();
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgChannelOpenConfirmation);
  S.WriteUInt32(Sender);
  S.WriteUInt32(7);
  S.WriteUInt32(1048576);
  S.WriteUInt32(32768);
  L.Send(S.Written());
  return Sender;
}

void SilentChannel(TServerLink &L) {
  OpenChannel(L);
  // The database behind the channel never answers the startup.
  for (const auto End = Until30s(); std::chrono::steady_clock::now() < End;) {
    L.Receive();
  }
}

void ClosedChannel(TServerLink &L) {
  const Cardinal Client = OpenChannel(L);
  L.Expect(ssh::MsgChannelData);
  // The database closes at once: its end of data and the channel's close.
  for (const uint8_t Type : {ssh::MsgChannelEOF, ssh::MsgChannelClose}) {
    TSSH2DataStream S;
    S.WriteByte(Type);
    S.WriteUInt32(Client);
    L.Send(S.Written());
  }
  for (const auto End = Until30s(); std::chrono::steady_clock::now() < End;) {
    L.Receive();
  }
}

// SlowLoginSilentHandshake: the login held 3 s, then the database behind the channel agrees
// to TLS and never answers the ClientHello.
void SlowLoginSilentHandshake(TServerLink &L) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Cardinal Client = OpenChannel(L);
  L.Expect(ssh::MsgChannelData);
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgChannelData);
  S.WriteUInt32(Client);
  const uint8_t Yes = 'S';
  S.WriteAsString({&Yes, 1});
  L.Send(S.Written());
  for (const auto End = Until30s(); std::chrono::steady_clock::now() < End;) {
    L.Receive();
  }
}

TEST_F(TFakeServerTest, SshServersThatStallOrCloseEndTheConnectInTime) {
  struct TCase {
    const char *Name;
    void (*Script)(TServerLink &);
    const char *State;
    double AtLeast;
    double Below;
  };
  const TCase Cases[] = {{"a login flooded with SSH_MSG_IGNORE", Flood, "HYT00", 2.5, 4.5},
                         {"a channel that never passes anything on", SilentChannel, "HYT00", 2.5, 4.5},
                         // A lost connection is seen at the next read, not at the time limit:
                         // the connect fails at once.
                         {"a channel the server closes", ClosedChannel, "08001", 0.0, 2.0}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.AfterAccept = C.Script;
    TSshTestServer Ssh(Script);
    const std::string Text = "DRIVER={" + std::string(TestDriverName) +
                             "};Server=127.0.0.1;Port=5439;Database=db;User ID=user;Password=secret;SSL Mode=disable;"
                             "Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=" +
                             std::to_string(Ssh.Port()) + ";SSH User Name=alice;SSH Password=pw;SSH Host Key=" +
                             StringToUtf8(TSshHostKeys::Fingerprint(Ssh.HostKey())) + ";Connection Timeout=3";
    const Clock::time_point Start = Clock::now();
    EXPECT_EQ(DriverConnect(Dbc, Utf8ToString(Text)), SQL_ERROR);
    const double Took = SecondsSince(Start);
    EXPECT_EQ(Diag().substr(0, 5), C.State) << Diag();
    EXPECT_GE(Took, C.AtLeast);
    EXPECT_LT(Took, C.Below) << "the connect ends within the connection time-out";
  }
}

// What OpenSSH 9.2 refuses by default is refused however the server puts it: a SHA-1
// signature of an RSA host key where rsa-sha2-256 was agreed, an offer of nothing else; the
// message shows what the server offered, and no login is tried.
TEST_F(TFakeServerTest, SshServersSigningWithSha1OrOfferingOnlyOldAlgorithmsAreRefused) {
  TClientKeyFile RsaFile({"-t", "rsa", "-b", "2048"}, "", {"-m", "PEM"});
  ASSERT_TRUE(RsaFile.Made()) << "ssh-keygen (Debian package openssh-client)";
  auto Rsa = std::make_shared<TNvKey>();
  Rsa->ImportFrom(Utf8ToString(RsaFile.Path()), StringView());
  struct TCase {
    const char *Name;
    std::string HostKeyAlgorithms;
    std::string SignatureName;
    std::string Cipher;
    const char *Says;  // null: the key exchange holds and the login is tried
  } Cases[] = {
      {"RSA signed with SHA-256", "rsa-sha2-256,ssh-rsa", "", "aes128-ctr", nullptr},
      {"rsa-sha2-256 agreed, signed with SHA-1", "rsa-sha2-256,ssh-rsa", "ssh-rsa", "aes128-ctr", "(ssh-rsa <-> "},
      {"only SHA-1 RSA signatures offered", "ssh-rsa", "", "aes128-ctr", " <-> ssh-rsa)"},
      {"only CBC ciphers offered", "rsa-sha2-256", "", "aes128-cbc,3des-cbc", " <-> aes128-cbc,3des-cbc)"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto LoggedIn = std::make_shared<std::atomic<bool>>(false);
    TServerScript Script;
    Script.HostKey = Rsa;
    Script.HostKeyAlgorithms = C.HostKeyAlgorithms;
    Script.SignatureName = C.SignatureName;
    Script.Cipher = C.Cipher;
    Script.AfterAccept = [LoggedIn](TServerLink &L) {
      L.Expect(ssh::MsgUserAuthRequest);
      *LoggedIn = true;
      TSSH2DataStream D;
      D.WriteByte(ssh::MsgDisconnect);
      D.WriteUInt32(2);
      D.WriteWStr(u"enough");
      D.WriteAStr(u"");
      L.Send(D.Written());
    };
    TSshTestServer Ssh(Script);
    const std::string Text = "DRIVER={" + std::string(TestDriverName) +
                             "};Server=127.0.0.1;Port=5439;Database=db;User ID=user;Password=secret;SSL Mode=disable;"
                             "Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=" +
                             std::to_string(Ssh.Port()) + ";SSH User Name=alice;SSH Password=pw;SSH Host Key=" +
                             StringToUtf8(TSshHostKeys::Fingerprint(*Rsa)) + ";Connection Timeout=3";
    EXPECT_EQ(DriverConnect(Dbc, Utf8ToString(Text)), SQL_ERROR);
    Ssh.Wait();
    if (C.Says == nullptr) {
      EXPECT_TRUE(*LoggedIn) << Diag();
    } else {
      EXPECT_FALSE(*LoggedIn);
      EXPECT_EQ(Diag().substr(0, 6), "08001 ") << Diag();
      EXPECT_NE(Diag().find(C.Says), std::string::npos) << Diag();
    }
  }
}

TEST_F(TFakeServerTest, SshLoginAndTlsHandshakeShareOneConnectionTimeout) {
  // The login takes 3 s of the 5, then the TLS handshake inside the tunnel never ends: the
  // handshake had 5 s of its own before (8 s in all).
  TServerScript Script;
  Script.AfterAccept = SlowLoginSilentHandshake;
  TSshTestServer Ssh(Script);
  const std::string Text = "DRIVER={" + std::string(TestDriverName) +
                           "};Server=127.0.0.1;Port=5439;Database=db;User ID=user;Password=secret;Use SSL=true;"
                           "SSL Mode=require;Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=" +
                           std::to_string(Ssh.Port()) + ";SSH User Name=alice;SSH Password=pw;SSH Host Key=" +
                           StringToUtf8(TSshHostKeys::Fingerprint(Ssh.HostKey())) + ";Connection Timeout=5";
  const Clock::time_point Start = Clock::now();
  EXPECT_EQ(DriverConnect(Dbc, Utf8ToString(Text)), SQL_ERROR);
  const double Took = SecondsSince(Start);
  EXPECT_EQ(Diag().substr(0, 5), "HYT00") << Diag();
  EXPECT_GE(Took, 4.5);
  EXPECT_LT(Took, 7.0) << "the stages share one deadline";
}

}  // namespace
}  // namespace qn
