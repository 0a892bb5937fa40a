// The connection against the tests' own server, for the faults a real sshd does not show.
#include <gtest/gtest.h>

#include <atomic>

#include "ssh/DHGroups.h"
#include "ssh/support/SshClient.h"
#include "ssh/support/SshTestServer.h"

namespace qn {
namespace {

using test::TServerFault;
using test::TServerScript;
using test::TSshTestServer;

// TTransportConnection: the transport alone, without the user authentication, so that the
// packets counted and the faults scripted after the service accept are the transport's.
class TTransportConnection : public TSsh2Connection {
 public:
  using TSsh2Connection::TSsh2Connection;
  // Dispose runs here because virtual calls made during destruction reach no further than the
  // class being destroyed; by the base destructor the overrides of this class are out of reach.
  ~TTransportConnection() override { Dispose(); }

 protected:
  void Authenticate() override {}
};

// TWrapConnection: starts its sequence numbers where the test says.
class TWrapConnection final : public TTransportConnection {
 public:
  // Both counters are set before Connect sends or reads a packet. The server's StartSequence must
  // hold the same value, since SSH puts the sequence number into each packet's integrity check
  // without sending it.
  TWrapConnection(const TSshConnectionParameters &P, uint32_t Start) : TTransportConnection(P) {
    SetSequences(Start, Start);
  }
};

// Gathers the codes of the exceptions given to OnError. The lock lets the callback run on another
// thread while the test reads.
struct TErrors {
  std::mutex Lock;
  std::vector<TNvErrorCode> Codes;
  // An exception_ptr can be examined by rethrowing it, so E must not be null. An exception that is
  // not an ENvError is recorded as seInternalError, so it still spoils a comparison with an empty
  // or exact list.
  void Add(const std::exception_ptr &E) {
    std::lock_guard<std::mutex> L(Lock);
    try {
      std::rethrow_exception(E);
    } catch (const ENvError &N) {
      Codes.push_back(N.ErrorCode());
    } catch (...) {
      Codes.push_back(TNvErrorCode::seInternalError);
    }
  }
  // Returns a copy made under the lock, so the caller can compare it while further errors are
  // being added.
  std::vector<TNvErrorCode> Get() {
    std::lock_guard<std::mutex> L(Lock);
    return Codes;
  }
};

// The start is 2^32 - 6. Four handshake packets take 0xFFFFFFFA to 0xFFFFFFFD, the first two
// ignore messages 0xFFFFFFFE and 0xFFFFFFFF, and the other six 0 to 5, so both counters end at 6.
// The wrap thus falls among packets sent under the negotiated keys, where a wrong number would
// fail the integrity check.
TEST(SSH2Connection, SequenceNumbersWrapInBothDirections) {
  TServerScript Script;
  Script.StartSequence = 0xFFFFFFFA;
  Script.Fault = TServerFault::IgnoresAfterAccept;
  Script.IgnoreCount = 8;
  TSshTestServer Server(Script);
  test::TSshClientSetup Client;
  Client.Params.ServerKey = &Server.HostKey();
  // Declared before the connection, as are the server and the Vio, and so destroyed after it: the
  // callback holds a reference to Errors, and ServerKey points into the server.
  TErrors Errors;
  Client.Params.OnError = [&](void *, const std::exception_ptr &E) { Errors.Add(E); };
  auto Vio = test::NewLoopbackVio(Server.Port());
  Vio->Connect();
  TWrapConnection Connection(Client.Params, 0xFFFFFFFA);
  Connection.Connect(*Vio);
  for (int I = 0; I < 8; ++I) {
    Connection.SendIgnorableData(u"x");
  }
  // KEXINIT, the method message, NEWKEYS and the service message, then eight more each way.
  EXPECT_TRUE(
      test::WaitUntil([&] { return Server.IgnoresReceived() == 8 && Connection.ReceiveSequence() == 6; }, 10000))
      << Server.Error();
  // The value 6 also shows that the counter did not restart at NEWKEYS. With a restart, the
  // service message and eight ignore messages would leave it at 9.
  EXPECT_EQ(Connection.SendSequence(), 6u);
  EXPECT_FALSE(Connection.IsClosed());
  EXPECT_TRUE(Errors.Get().empty());
}

TEST(SSH2Connection, ServerFaultsDuringTheFirstExchangeEndTheConnect) {
  const TBigInteger &P14 = DHGroupPrime(TDHGroup::Group14);
  // One scripted exchange and the code Connect must end with; seSuccess means that it must not
  // throw. Prime and Generator are used for GexGroup cases alone.
  struct TCase {
    const char *Name;
    TServerFault Fault;
    TBigInteger Prime;
    TBigInteger Generator;
    TNvErrorCode Code;
    // Passed on to the script: 0 goes with a sound f, 1 with f = 1 and 2 with f = p - 1.
    int BadF = 0;
    const char *Kex = "diffie-hellman-group-exchange-sha256";
  };
  const TBigInteger None;
  // With f = 1 the shared secret is 1 whatever the client's exponent, and with f = p - 1 it is 1
  // or p - 1, so both ends of the range must be refused. Generator 1 makes each public value 1.
  // Adding 2 to the group 14 prime keeps the modulus odd and 2048 bits long, so neither its parity
  // nor its length can be what gives it away.
  const TCase Cases[] = {
      {"group exchange with a sound group", TServerFault::GexGroup, P14, TBigInteger(2), TNvErrorCode::seSuccess},
      {"group exchange, f = 1", TServerFault::GexGroup, P14, TBigInteger(2), TNvErrorCode::seServerF_OutOfRange, 1},
      {"group exchange, f = p - 1", TServerFault::GexGroup, P14, TBigInteger(2), TNvErrorCode::seServerF_OutOfRange, 2},
      {"group exchange, 1024-bit prime", TServerFault::GexGroup, DHGroupPrime(TDHGroup::Group1), TBigInteger(2),
       TNvErrorCode::seErrorDiffieHelmanKeyLength},
      {"group exchange, composite modulus", TServerFault::GexGroup, P14.Add(TBigInteger(2)), TBigInteger(2),
       TNvErrorCode::seInvalidMessage},
      {"group exchange, generator 1", TServerFault::GexGroup, P14, TBigInteger(1), TNvErrorCode::seInvalidMessage},
      {"host-key signature changed", TServerFault::WrongSignature, TBigInteger(), TBigInteger(),
       TNvErrorCode::seHostKeyNotVerifed},
      {"group 14, sound f", TServerFault::None, None, None, TNvErrorCode::seSuccess, 0,
       "diffie-hellman-group14-sha256"},
      {"group 14, f = 1", TServerFault::None, None, None, TNvErrorCode::seServerF_OutOfRange, 1,
       "diffie-hellman-group14-sha256"},
      {"group 14, f = p - 1", TServerFault::None, None, None, TNvErrorCode::seServerF_OutOfRange, 2,
       "diffie-hellman-group14-sha256"},
      {"group 16, sound f", TServerFault::None, None, None, TNvErrorCode::seSuccess, 0,
       "diffie-hellman-group16-sha512"},
      {"group 16, f = 1", TServerFault::None, None, None, TNvErrorCode::seServerF_OutOfRange, 1,
       "diffie-hellman-group16-sha512"},
      {"group 16, f = p - 1", TServerFault::None, None, None, TNvErrorCode::seServerF_OutOfRange, 2,
       "diffie-hellman-group16-sha512"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.Fault = C.Fault;
    Script.BadF = C.BadF;
    // The signature case matches neither branch and runs with the script's default key exchange
    // method; its Kex field is not read.
    if (C.Fault == TServerFault::GexGroup) {
      Script.Kex = C.Kex;
      Script.GexPrime = C.Prime;
      Script.GexGenerator = C.Generator;
    } else if (C.Fault == TServerFault::None) {
      Script.Kex = C.Kex;
    }
    TSshTestServer Server(Script);
    test::TSshClientSetup Client;
    Client.Params.ServerKey = &Server.HostKey();
    auto Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    TTransportConnection Connection(Client.Params);
    // Stays seSuccess when Connect returns normally. An exception of another type is not caught
    // here: it fails the test and ends the loop, leaving the later cases unrun.
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      Connection.Connect(*Vio);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Code);
    // A refused exchange must close both the connection and the Vio beneath it; a sound one must
    // leave both open.
    EXPECT_EQ(Connection.IsClosed(), C.Code != TNvErrorCode::seSuccess);
    EXPECT_EQ(Vio->Connected(), C.Code == TNvErrorCode::seSuccess);
  }
}

TEST(SSH2Connection, BrokenMacAfterConnectIsReportedAndCloses) {
  TServerScript Script;
  Script.Fault = TServerFault::BrokenMacAfterAccept;
  TSshTestServer Server(Script);
  test::TSshClientSetup Client;
  Client.Params.ServerKey = &Server.HostKey();
  TErrors Errors;
  std::atomic<int> Disconnects{0};
  Client.Params.OnError = [&](void *, const std::exception_ptr &E) { Errors.Add(E); };
  Client.Params.AfterDisconnect = [&](void *) { ++Disconnects; };
  auto Vio = test::NewLoopbackVio(Server.Port());
  Vio->Connect();
  TTransportConnection Connection(Client.Params);
  // Must return without throwing, as the service accept itself is sound. The broken packet comes
  // later, when no Connect call is there to throw from, so the error has to arrive through
  // OnError.
  Connection.Connect(*Vio);
  // The connection reads as closed a moment before its disconnect event has run.
  EXPECT_TRUE(test::WaitUntil([&] { return Connection.IsClosed() && Disconnects.load() > 0; }, 10000));
  // Comparing the whole list checks the code and also that the failure was reported once, with no
  // follow-up error from the closing.
  EXPECT_EQ(Errors.Get(), std::vector<TNvErrorCode>{TNvErrorCode::seHashVerificationNotCorrespond});
  EXPECT_EQ(Disconnects.load(), 1);
}

// A curve25519 reply whose point has a small order ends the connect; the text names the SSH
// exchange's value, not a TLS message.
TEST(SSH2Connection, ABadCurve25519ReplyIsNamedForWhatItIs) {
  TServerScript Script;
  Script.Fault = TServerFault::ZeroEcdhPoint;
  TSshTestServer Server(Script);
  test::TSshClientSetup Client;
  Client.Params.ServerKey = &Server.HostKey();
  auto Vio = test::NewLoopbackVio(Server.Port());
  Vio->Connect();
  TTransportConnection Connection(Client.Params);
  TNvErrorCode Code = TNvErrorCode::seSuccess;
  String Message;
  try {
    Connection.Connect(*Vio);
  } catch (const ENvError &E) {
    Code = E.ErrorCode();
    Message = E.Message();
  }
  EXPECT_EQ(Code, TNvErrorCode::seIllegalKeyShareParameters);
  EXPECT_EQ(Message, u"The server's key exchange reply holds no valid public key (Q_S)") << StringToUtf8(Message);
  EXPECT_TRUE(Connection.IsClosed());
}

// The first exchange matches ServerKey; the server then starts a second one. The same key must
// complete it, while another key must close the connection, whether a handler refuses it or there
// is no handler to ask.
TEST(SSH2Connection, ServerStartedRekeyMustShowTheAcceptedHostKey) {
  struct TCase {
    const char *Name;
    TServerFault Fault;
    bool Handler;  // an OnServerKeyValidation handler that refuses
  };
  const TCase Cases[] = {
      {"same key", TServerFault::RekeyWithSameKey, false},
      {"other key, no handler", TServerFault::RekeyWithOtherKey, false},
      {"other key, handler refuses", TServerFault::RekeyWithOtherKey, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.Fault = C.Fault;
    TSshTestServer Server(Script);
    test::TSshClientSetup Client;
    Client.Params.ServerKey = &Server.HostKey();
    std::atomic<int> Asked{0};
    if (C.Handler) {
      // Counts its calls over the whole connection. The expected total of 1 therefore also shows
      // that the first exchange, whose key equals ServerKey, did not ask.
      Client.Params.OnServerKeyValidation = [&](void *, TNvKey &, bool &Accept) {
        ++Asked;
        Accept = false;
      };
    }
    TErrors Errors;
    Client.Params.OnError = [&](void *, const std::exception_ptr &E) { Errors.Add(E); };
    auto Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    TTransportConnection Connection(Client.Params);
    Connection.Connect(*Vio);
    const bool Same = C.Fault == TServerFault::RekeyWithSameKey;
    // Either outcome ends the wait, so a case that goes the wrong way fails at the checks below
    // without using up the ten seconds.
    EXPECT_TRUE(test::WaitUntil([&] { return Connection.KeyExchangeCount() == 2 || Connection.IsClosed(); }, 10000));
    // Connect leaves the count at 1. An exchange refused for its host key is not added to it.
    EXPECT_EQ(Connection.KeyExchangeCount(), Same ? 2 : 1);
    EXPECT_EQ(Connection.IsClosed(), !Same);
    EXPECT_EQ(Errors.Get(),
              Same ? std::vector<TNvErrorCode>{} : std::vector<TNvErrorCode>{TNvErrorCode::seHostKeyNotVerifed});
    EXPECT_EQ(Asked.load(), C.Handler ? 1 : 0);
    if (Same) {
      // Packets under the new keys reach the server.
      Connection.SendIgnorableData(u"after");
      EXPECT_TRUE(test::WaitUntil([&] { return Server.IgnoresReceived() == 1; }, 10000)) << Server.Error();
    }
  }
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(SSH2Connection, VersionLinesAndMessagesAroundTheFirstExchange) {
  // Greeting holds the raw bytes the server sends first, line ends included. Version is null for
  // the cases in which Connect must fail.
  struct TCase {
    const char *Name;
    std::string Greeting;
    TServerFault Fault;
    TNvErrorCode Code;
    const char16_t *Version;  // the server version recorded, when connected
  };
  // SSH lets a server send other lines before its version line, and 1.99 marks a server that
  // speaks 2.0 as well as older versions. Version 1.5 is well formed but incompatible, so its code
  // differs from that of a line lacking the software version. The 40000 bytes without a line feed
  // check that the client gives up with an error and does not read on for a line end.
  const TCase Cases[] = {
      {"lines before the version", "welcome\r\nto the test\r\nSSH-2.0-QnTest banner\r\n", TServerFault::None,
       TNvErrorCode::seSuccess, u"SSH-2.0-QnTest banner"},
      {"protocol 1.99", "SSH-1.99-QnTest\r\n", TServerFault::None, TNvErrorCode::seSuccess, u"SSH-1.99-QnTest"},
      {"lone line feed", "SSH-2.0-QnTest\n", TServerFault::None, TNvErrorCode::seSuccess, u"SSH-2.0-QnTest"},
      {"ignore and debug between exchange messages", "SSH-2.0-QnTest\r\n", TServerFault::NoiseDuringKex,
       TNvErrorCode::seSuccess, u"SSH-2.0-QnTest"},
      {"protocol 1.5", "SSH-1.5-QnTest\r\n", TServerFault::None, TNvErrorCode::seNotCompatibleServerVersion, nullptr},
      {"no software version", "SSH-2.0\r\n", TServerFault::None, TNvErrorCode::seInvalidServerVersion, nullptr},
      {"no line feed in 40000 bytes", std::string(40000, 'x'), TServerFault::None, TNvErrorCode::seInvalidServerVersion,
       nullptr},
      {"disconnect instead of the reply", "SSH-2.0-QnTest\r\n", TServerFault::DisconnectInKex,
       TNvErrorCode::seConnectionClosedWithMessage, nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.Greeting = C.Greeting;
    Script.Fault = C.Fault;
    TSshTestServer Server(Script);
    test::TSshClientSetup Client;
    Client.Params.ServerKey = &Server.HostKey();
    auto Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    TTransportConnection Connection(Client.Params);
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    String Message;
    try {
      Connection.Connect(*Vio);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
      Message = E.Message();
    }
    EXPECT_EQ(Code, C.Code) << StringToUtf8(Message);
    // The recorded version is the identification line with its comment but without its line end or
    // the lines before it: the first case gives "SSH-2.0-QnTest banner", and a lone line feed is
    // cut off just as CR LF is. The client's Info and the connection's own parameters must agree.
    if (C.Version != nullptr) {
      EXPECT_EQ(Client.Info.Version(), C.Version);
      EXPECT_EQ(Connection.Params().ServerVersion, C.Version);
    }
    // The percent sign in the server's text must come through unchanged and not be read as a
    // marker itself.
    if (C.Fault == TServerFault::DisconnectInKex) {
      // The server's own words take the place of the text's marker.
      EXPECT_EQ(Message, u"Connection was closed by the other side with message: \r\ngo away, 100% sure");
    }
  }
}

// The same ignore and debug messages end a strict exchange and pass in an ordinary one. Strict
// mode also sets the sequence numbers back to 0 at NEWKEYS, so packets inserted earlier cannot
// shift the later numbering.
TEST(SSH2Connection, StrictKeyExchangeRestartsSequenceNumbersAndRefusesNoise) {
  struct TCase {
    const char *Name;
    bool Strict;
    TServerFault Fault;
    TNvErrorCode Code;
  };
  const TCase Cases[] = {
      {"strict", true, TServerFault::None, TNvErrorCode::seSuccess},
      {"strict, rekeyed", true, TServerFault::RekeyWithSameKey, TNvErrorCode::seSuccess},
      {"strict, ignore and debug in the exchange", true, TServerFault::NoiseDuringKex,
       TNvErrorCode::seUnexpectedPacketType},
      {"not strict, ignore and debug in the exchange", false, TServerFault::NoiseDuringKex, TNvErrorCode::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.Strict = C.Strict;
    Script.Fault = C.Fault;
    TSshTestServer Server(Script);
    test::TSshClientSetup Client;
    Client.Params.ServerKey = &Server.HostKey();
    auto Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    TTransportConnection Connection(Client.Params);
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      Connection.Connect(*Vio);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Code);
    // A connect that was meant to fail leaves no open connection for the checks below.
    if (Code != TNvErrorCode::seSuccess) {
      continue;
    }
    EXPECT_EQ(Connection.StrictKex(), C.Strict);
    const int Exchanges = C.Fault == TServerFault::RekeyWithSameKey ? 2 : 1;
    // The server starts the second exchange after the connect, so it may still be under way here.
    // Waiting for it makes the ignore message below travel under the final keys.
    EXPECT_TRUE(test::WaitUntil([&] { return Connection.KeyExchangeCount() == Exchanges; }, 10000));
    // Each side restarted at 0 after its last SSH_MSG_NEWKEYS: the service messages, if no
    // exchange came later, and nothing else.
    Connection.SendIgnorableData(u"x");
    EXPECT_TRUE(test::WaitUntil([&] { return Server.IgnoresReceived() == 1; }, 10000)) << Server.Error();
    // Sent since the restart: the service request and the ignore message, which makes 2. Received:
    // the service accept, which makes 1. After a rekey the counters have restarted once more, so
    // these totals would not apply.
    if (C.Strict && Exchanges == 1) {
      EXPECT_EQ(Connection.SendSequence(), 2u);
      EXPECT_EQ(Connection.ReceiveSequence(), 1u);
    }
    EXPECT_FALSE(Connection.IsClosed());
  }
}

// MsgIgnoreRate is a percentage. At 0 just the closing message arrives; at 100 there are copies
// for the service request and the three packets, plus the closing message, which makes 5. An
// ignore message gets no copy of its own, or the total would be 6.
TEST(SSH2Connection, IgnoreRateFollowsPacketsWithACopy) {
  for (Integer Rate : {0, 100}) {
    SCOPED_TRACE(Rate);
    TSshTestServer Server(TServerScript{});
    test::TSshClientSetup Client;
    Client.Params.ServerKey = &Server.HostKey();
    Client.Params.MsgIgnoreRate = Rate;
    auto Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    TTransportConnection Connection(Client.Params);
    Connection.Connect(*Vio);
    // The first byte of an SSH payload is the message number, and 192 lies in the range the
    // protocol reserves for local extensions.
    const uint8_t Local[] = {192, 1, 2, 3};
    for (int I = 0; I < 3; ++I) {
      Connection.TransmitPacket(Local);
    }
    // A last ignore message of its own marks the end; at 100 % the service request sent
    // under the first keys had its copy too.
    Connection.SendIgnorableData(u"end");
    const int Expected = Rate == 100 ? 5 : 1;
    EXPECT_TRUE(test::WaitUntil([&] { return Server.IgnoresReceived() >= Expected; }, 10000)) << Server.Error();
    // The wait above ends as soon as the expected count is reached. This pause gives a surplus
    // copy time to arrive, so that the exact comparison can notice it.
    Sleep(50);
    EXPECT_EQ(Server.IgnoresReceived(), Expected);
  }
}

// TRecordingChannel: a channel whose operations only record that they ran.
class TRecordingChannel final : public TSshChannel {
 public:
  // The log is held by reference and must outlive the channel, whose destructor can still write to
  // it.
  TRecordingChannel(TSshConnection &C, std::vector<std::string> &Log)
      : TSshChannel(C, TNvChannelType::ctSession), FLog(Log) {}
  // Disposing here, while this class's overrides are still in force, is what lets
  // AfterChannelClosed write its "closed" entry for a channel that is destroyed.
  ~TRecordingChannel() override { Dispose(); }
  Integer Transmit(std::span<const uint8_t>) override { return 0; }
  void Close() override { FLog.push_back("close " + std::to_string(LocalID())); }
  void SendWindowAdjust() override { FLog.push_back("adjust " + std::to_string(LocalID())); }
  void AfterChannelClosed() override { FLog.push_back("closed " + std::to_string(LocalID())); }

 private:
  std::vector<std::string> &FLog;
};

TEST(SSH2Connection, ChannelTableGivesIdentifiersAndClosesItsChannels) {
  TSshTestServer Server(TServerScript{});
  test::TSshClientSetup Client;
  Client.Params.ServerKey = &Server.HostKey();
  std::vector<std::string> Log;
  {
    // A channel made on a connection that was not opened gets identifier 0 and counts as closed
    // from the start. Its destruction logs nothing, as the exact log comparison further down
    // confirms.
    TSsh2Connection Closed(Client.Params);
    TRecordingChannel Early(Closed, Log);
    EXPECT_EQ(Early.LocalID(), 0);
    EXPECT_EQ(Early.Connection(), nullptr);
    EXPECT_TRUE(Early.IsClosed());
  }
  auto Vio = test::NewLoopbackVio(Server.Port());
  Vio->Connect();
  TTransportConnection Connection(Client.Params);
  Connection.Connect(*Vio);
  // Declared after the connection, so the channels are destroyed before it.
  std::vector<std::unique_ptr<TRecordingChannel>> Channels;
  for (int I = 0; I < 10; ++I) {
    Channels.push_back(std::make_unique<TRecordingChannel>(Connection, Log));
  }
  // Identifiers start at 1, so Channels[I] has identifier I + 1: index 9 holds 10, index 1 holds
  // 2, and 11 is still free.
  EXPECT_EQ(Channels[9]->LocalID(), 10);
  EXPECT_EQ(Connection.FindChannel(2), Channels[1].get());
  EXPECT_EQ(Connection.FindChannel(11), nullptr);
  // A disposed channel leaves the table; its identifier is not given out again.
  Channels[1].reset();
  EXPECT_EQ(Connection.FindChannel(2), nullptr);
  // Disposing of a channel reports "closed" without calling Close first; the "close" entries
  // appear when the connection itself disconnects.
  EXPECT_EQ(Log, std::vector<std::string>{"closed 2"});
  Log.clear();
  TRecordingChannel Later(Connection, Log);
  // Identifier 2 is free by now, yet the new channel gets 11, so a late reference to 2 cannot
  // reach the wrong channel.
  EXPECT_EQ(Later.LocalID(), 11);
  Connection.AdjustChannelWindows();
  // Nine of the first ten channels remain and Later makes ten, with one "adjust" entry each.
  EXPECT_EQ(Log.size(), 10u);
  Log.clear();
  Connection.Disconnect(u"bye");
  EXPECT_EQ(Connection.ChannelCount(), 0);
  // Ten channels with two entries each, "close" and then "closed". The first two entries show that
  // channel 1 is finished before the next one is begun.
  EXPECT_EQ(Log.size(), 20u);
  EXPECT_EQ(Log[0], "close 1");
  EXPECT_EQ(Log[1], "closed 1");
  // Disconnect empties the table but does not destroy the channels, which the test still owns.
  // They must have let go of the connection and read as closed.
  EXPECT_EQ(Later.Connection(), nullptr);
  EXPECT_TRUE(Later.IsClosed());
  EXPECT_TRUE(Connection.IsClosed());
}

}  // namespace
}  // namespace qn
