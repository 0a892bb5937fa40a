// Channels, server-opened channels, global requests and keep-alive against the tests' own
// server, for the exact message counts and the faults a real sshd does not produce: window
// and packet accounting, open refusals, windows that would overflow, data past the window,
// requests on a channel, channels and forwardings the server opens, an unanswered keep-alive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>

#include "ssh/SSH2Channel.h"
#include "ssh/SSH2Connection.h"
#include "ssh/SSHData.h"
#include "ssh/support/SshClient.h"
#include "ssh/support/SshTestServer.h"

namespace qn {
namespace {

using test::TServerLink;
using test::TServerScript;
using test::TSshClientSetup;
using test::TSshTestServer;
using test::WaitUntil;

std::string Str(std::span<const uint8_t> B) { return std::string(B.begin(), B.end()); }

// Confirm gives this number to each channel it opens, and the client must put it in the messages
// it sends for that channel.
constexpr Cardinal kServerChannel = 7;

// Accepts the first login request whatever its method or user. It has to run first in a script,
// since the client opens channels after the login.
void AcceptLogin(TServerLink &L) {
  L.Expect(ssh::MsgUserAuthRequest);
  const uint8_t Success = ssh::MsgUserAuthSuccess;
  L.Send({&Success, 1});
}

// ExpectDisconnect: the client's goodbye; the channel closes it sends first are passed over.
void ExpectDisconnect(TServerLink &L) {
  for (;;) {
    const TBytes P = L.Receive();
    if (P[0] == ssh::MsgDisconnect) {
      return;
    }
    if (P[0] != ssh::MsgChannelClose) {
      throw ENvError::CreateFmt(u"unexpected message %d", {static_cast<Integer>(P[0])}, TNvErrorCode::seInternalError);
    }
  }
}

// The common head of a client's channel open. Sender is the client's own number for the channel
// and goes back as the recipient in what the server sends on it.
struct TOpen {
  std::string Type;
  Cardinal Sender = 0, Window = 0, MaxPacket = 0;
};

// Reads the fields in wire order, beginning after the message type byte; the part that depends on
// the channel type, such as the forwarding addresses, is left unread.
TOpen ReadOpen(TServerLink &L) {
  const TBytes P = L.Expect(ssh::MsgChannelOpen);
  TSSH2DataReader R(P);
  R.ReadByte();
  TOpen O;
  O.Type = Str(R.ReadStringView());
  O.Sender = R.ReadUInt32();
  O.Window = R.ReadUInt32();
  O.MaxPacket = R.ReadUInt32();
  return O;
}

// Window and MaxPacket limit what the client may send, not what the server may. The client's
// number goes first, as recipient, and the server's own follows.
void Confirm(TServerLink &L, const TOpen &O, Cardinal Window, Cardinal MaxPacket) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgChannelOpenConfirmation);
  S.WriteUInt32(O.Sender);
  S.WriteUInt32(kServerChannel);
  S.WriteUInt32(Window);
  S.WriteUInt32(MaxPacket);
  L.Send(S.Written());
}

// Keeps no account of the client's window, so a script can fill it to an exact byte or overrun it
// on purpose.
void SendData(TServerLink &L, Cardinal Recipient, size_t Size, bool Extended = false) {
  // The extra 32 bytes cover the header, which takes at most 13: the type, the channel, the stream
  // code and the data length.
  TSSH2DataStream S(Size + 32);
  S.WriteByte(Extended ? ssh::MsgChannelExtendedData : ssh::MsgChannelData);
  S.WriteUInt32(Recipient);
  if (Extended) {
    S.WriteUInt32(1);  // stderr
  }
  std::vector<uint8_t> Bytes(Size, Extended ? 'e' : 'd');
  S.WriteAsString(Bytes);
  L.Send(S.Written());
}

// Fields appends the data that belongs to the request type, which the wire format places after the
// want-reply flag.
void SendChannelRequest(TServerLink &L, Cardinal Recipient, const char *Name, bool WantReply,
                        const std::function<void(TSSH2DataStream &)> &Fields = nullptr) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgChannelRequest);
  S.WriteUInt32(Recipient);
  S.WriteAStr(Utf8ToString(Name));
  S.WriteBool(WantReply);
  if (Fields) {
    Fields(S);
  }
  L.Send(S.Written());
}

// Unlike a channel request this names no channel, and its answer does not say which request it
// belongs to; the tests must rely on order.
void SendGlobalRequest(TServerLink &L, const char *Name, bool WantReply,
                       const std::function<void(TSSH2DataStream &)> &Fields = nullptr) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgGlobalRequest);
  S.WriteAStr(Utf8ToString(Name));
  S.WriteBool(WantReply);
  if (Fields) {
    Fields(S);
  }
  L.Send(S.Written());
}

// TClient: a logged-in connection to the tests' own server.
struct TClient {
  // Tests change Params here before calling Connect, because the connection is constructed from
  // them there.
  TSshClientSetup Setup;
  // Declared before Connection and so destroyed after it, since the connection runs over this
  // socket.
  std::unique_ptr<TRkVioTcp> Vio;
  std::unique_ptr<TSsh2Connection> Connection;
  // Guards Errors.
  std::mutex Lock;
  std::vector<String> Errors;

  void Connect(TSshTestServer &Server) {
    // Just the address of the server's key is stored, so the server object has to outlive its use
    // by the client. The tests declare the server first for that reason.
    Setup.Params.ServerKey = &Server.HostKey();
    Setup.Params.OnError = [this](void *, const std::exception_ptr &E) {
      try {
        // An exception_ptr gives no access to the exception itself; it has to be rethrown and
        // caught to read the message.
        std::rethrow_exception(E);
      } catch (const Exception &X) {
        std::lock_guard<std::mutex> G(Lock);
        Errors.push_back(X.Message());
      }
    };
    Vio = test::NewLoopbackVio(Server.Port(), 10);
    Vio->Connect();
    Connection = std::make_unique<TSsh2Connection>(Setup.Params);
    Connection->Connect(*Vio);
  }
  // WaitForReady succeeds once the open has been answered, even by a refusal, as the refusal test
  // below relies on. Callers therefore look at Ready to learn whether the channel is usable.
  std::unique_ptr<TSsh2Channel> Forward() {
    auto Channel = Connection->ForwardPort(u"db.internal", 5439, u"127.0.0.1", 40000);
    EXPECT_TRUE(Channel->WaitForReady(5000));
    return Channel;
  }
};

TEST(SSH2Channel, TransmitCutsDataToThePeersPacketLimitAndWindow) {
  // Filled on the server's thread without a lock, so it is read after Server.Wait has returned.
  std::vector<size_t> Sizes;
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    const TOpen O = ReadOpen(L);
    EXPECT_EQ(O.Type, "direct-tcpip");
    // These are the window and packet size the client offers when the parameters are left at their
    // defaults.
    EXPECT_EQ(O.Window, 1048576u);
    EXPECT_EQ(O.MaxPacket, 131072u);
    // The window is larger than the data, so the packet limit of 32768 alone decides where the
    // data is cut.
    Confirm(L, O, 1048576, 32768);
    for (;;) {
      const TBytes P = L.Receive();
      if (P[0] == ssh::MsgDisconnect) {
        return;
      }
      if (P[0] == ssh::MsgChannelData) {
        TSSH2DataReader R(P);
        R.ReadByte();
        EXPECT_EQ(R.ReadUInt32(), kServerChannel);
        Sizes.push_back(R.ReadStringView().size());
      }
    }
  };
  TSshTestServer Server(Script);
  TClient C;
  C.Connect(Server);
  auto Channel = C.Forward();
  ASSERT_TRUE(Channel->Ready());
  EXPECT_EQ(Channel->RemoteID(), static_cast<Integer>(kServerChannel));
  const std::vector<uint8_t> Data(300000, 'x');
  EXPECT_EQ(Channel->Transmit(Data), 300000);
  // The window is charged for data bytes alone; the headers of the ten messages do not count.
  EXPECT_EQ(Channel->SendWindowSize(), 1048576u - 300000u);
  // The goodbye is what ends the server's receive loop, so it has to come before Wait.
  C.Connection->Disconnect(u"done");
  Server.Wait();
  // 300000 bytes are nine full packets of 32768, which make 294912, and a last one of 5088.
  std::vector<size_t> Expected(9, 32768);
  Expected.push_back(5088);
  EXPECT_EQ(Sizes, Expected);
}

TEST(SSH2Channel, ReceiveWindowIsReopenedOnceSixteenKiBOrLessIsLeft) {
  std::atomic<bool> NoAdjustEarly{false};
  std::atomic<bool> Checked{false};
  Cardinal Grant = 0;
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    const TOpen O = ReadOpen(L);
    Confirm(L, O, 1048576, 32768);
    // 1,032,191 bytes, a tenth of them extended data: one byte short of the threshold.
    for (int I = 0; I < 62; ++I) {
      SendData(L, O.Sender, 16384, I % 10 == 0);
    }
    // 1048576 - 1032191 leaves 16385 bytes of window, one more than the 16384 at which the client
    // grants more.
    SendData(L, O.Sender, 16383);
    SendChannelRequest(L, O.Sender, "keepalive@openssh.com", true);
    // The request forces an answer, so an adjustment sent too early would arrive in its place. A
    // success message is five bytes: the type and the channel number.
    NoAdjustEarly = L.Expect(ssh::MsgChannelSuccess).size() == 5;
    // This byte brings the remaining window down to 16384 and triggers the adjustment.
    SendData(L, O.Sender, 1);
    const TBytes A = L.Expect(ssh::MsgChannelWindowAdjust);
    TSSH2DataReader R(A);
    R.ReadByte();
    EXPECT_EQ(R.ReadUInt32(), kServerChannel);
    Grant = R.ReadUInt32();
    SendChannelRequest(L, O.Sender, "keepalive@openssh.com", true);
    L.Expect(ssh::MsgChannelSuccess);  // exactly one adjustment came
    Checked = true;
    ExpectDisconnect(L);
  };
  TSshTestServer Server(Script);
  TClient C;
  C.Connect(Server);
  auto Channel = C.Forward();
  ASSERT_TRUE(Channel->Ready());
  const Integer Plain = 55 * 16384 + 16383 + 1;  // the seven extended messages are not kept
  EXPECT_TRUE(WaitUntil([&] { return Channel->DataLength() == Plain; }, 10000)) << Channel->DataLength();
  // The grant is added to what was left: 16384 + 1048576 = 1064960.
  EXPECT_TRUE(WaitUntil([&] { return Channel->GetRemainedWindowSize() == 1064960; }, 5000))
      << Channel->GetRemainedWindowSize();
  // Closing before the last keep-alive is answered would put a channel close where the server waits for it.
  EXPECT_TRUE(WaitUntil([&] { return Checked.load(); }, 5000));
  C.Connection->Disconnect(u"done");
  Server.Wait();
  EXPECT_EQ(Server.Error(), "");
  EXPECT_TRUE(NoAdjustEarly);
  // The grant is a full window size, not the number of bytes used up so far, which was 1032192.
  EXPECT_EQ(Grant, 1048576u);
}

TEST(SSH2Channel, TransmitWaitsForWindowUntilTimeoutOrClose) {
  for (bool CloseWhileWaiting : {false, true}) {
    SCOPED_TRACE(CloseWhileWaiting);
    size_t DataBytes = 0;
    TServerScript Script;
    Script.AfterAccept = [&](TServerLink &L) {
      AcceptLogin(L);
      // A window of 10 lets half of the 20 bytes through, and this script does not grant more, so
      // Transmit has to wait.
      Confirm(L, ReadOpen(L), 10, 32768);
      for (;;) {
        const TBytes P = L.Receive();
        if (P[0] == ssh::MsgDisconnect) {
          return;
        }
        if (P[0] == ssh::MsgChannelData) {
          // The header takes nine bytes: the type, the channel number and the length of the data.
          DataBytes += P.size() - 9;
        }
      }
    };
    TSshTestServer Server(Script);
    TClient C;
    C.Connect(Server);
    auto Channel = C.Forward();
    ASSERT_TRUE(Channel->Ready());
    const std::vector<uint8_t> Data(20, 'z');
    if (CloseWhileWaiting) {
      // Far longer than the 300 ms before the close, so a result without an exception comes from
      // the close and not from the time-out.
      Channel->SetTimeout(20000);
      std::thread Closer([&] {
        Sleep(300);
        Channel->Close();
      });
      // A close during the wait makes Transmit return the count already sent, whereas a time-out
      // throws and the count is lost to the caller.
      EXPECT_EQ(Channel->Transmit(Data), 10);
      Closer.join();
    } else {
      Channel->SetTimeout(300);
      try {
        Channel->Transmit(Data);
        ADD_FAILURE() << "no time-out";
      } catch (const ENvError &E) {
        EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seTimeoutSession);
      }
    }
    C.Connection->Disconnect(u"done");
    Server.Wait();
    // Both endings leave the same ten bytes with the server: the part that fits is sent before the
    // wait starts.
    EXPECT_EQ(DataBytes, 10u);
  }
}

TEST(SSH2Channel, OpenAnswersOtherThanAConfirmationLeaveTheChannelClosedWithAReason) {
  struct TCase {
    const char *Name;
    std::function<void(TServerLink &, const TOpen &)> Answer;
    const char16_t *Text;
    bool ExpectClose;  // the server's channel exists and gets a close
  };
  // Builds an answer for the table. The inner lambda captures by value because it runs long after
  // this call and its parameters are gone.
  auto Failure = [](Cardinal Reason, const char *Description) {
    return [=](TServerLink &L, const TOpen &O) {
      TSSH2DataStream S;
      S.WriteByte(ssh::MsgChannelOpenFailure);
      S.WriteUInt32(O.Sender);
      S.WriteUInt32(Reason);
      S.WriteWStr(Utf8ToString(Description));
      S.WriteAStr(u"");
      L.Send(S.Written());
    };
  };
  // An empty description makes the client supply a text for the reason code, and a description
  // from the server replaces it. Number 94 is channel data, which is no valid answer to an open. A
  // confirmation with a packet limit of 0 counts as a failure, since no data could be sent under
  // it.
  const TCase Cases[] = {
      {"reason 1", Failure(1, ""), u"Opening channel is administratively prohibited", false},
      {"reason 2", Failure(2, ""), u"Opening channel failed - connection failed", false},
      {"reason 3", Failure(3, ""), u"Opening channel failed - unknown channel type", false},
      {"reason 4", Failure(4, ""), u"Opening channel failed with error code 4", false},
      {"own text", Failure(2, "Connection refused"), u"Connection refused", false},
      {"data first", [](TServerLink &L, const TOpen &O) { SendData(L, O.Sender, 3); },
       u"Opening channel failed; packet type = 94", false},
      {"no room in a packet", [](TServerLink &L, const TOpen &O) { Confirm(L, O, 65536, 0); },
       u"Opening channel failed: the server allows no data in a packet", true},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    bool Closed = false;
    TServerScript Script;
    Script.AfterAccept = [&](TServerLink &L) {
      AcceptLogin(L);
      const TOpen O = ReadOpen(L);
      Case.Answer(L, O);
      for (;;) {
        const TBytes P = L.Receive();
        if (P[0] == ssh::MsgDisconnect) {
          return;
        }
        // Remembers a close seen at any point before the goodbye.
        Closed = Closed || P[0] == ssh::MsgChannelClose;
      }
    };
    TSshTestServer Server(Script);
    TClient C;
    C.Connect(Server);
    auto Channel = C.Forward();
    EXPECT_FALSE(Channel->Ready());
    EXPECT_EQ(Channel->ErrorMsg(), Case.Text);
    EXPECT_TRUE(Channel->IsClosed());
    // Sending on a channel that did not open returns 0 and does not throw.
    EXPECT_EQ(Channel->Transmit(std::vector<uint8_t>{1}), 0);
    C.Connection->Disconnect(u"done");
    Server.Wait();
    // A close is expected just where the server confirmed, because in the other rows it has no
    // channel to release.
    EXPECT_EQ(Closed, Case.ExpectClose);
  }
}

TEST(SSH2Channel, WindowGrantsStopAtTheLimitAndDataPastTheWindowEndsTheChannel) {
  std::atomic<bool> GrantsSent{false};
  bool Closed = false;
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    const TOpen First = ReadOpen(L);
    // The first grant would bring the window to 0xFFFFFF00 + 0x1000 = 0x100000F00, which does not
    // fit in 32 bits and would wrap to 0xF00. The second grant checks that the window stays at its
    // limit once it is there.
    Confirm(L, First, 0xFFFFFF00u, 32768);
    for (int I = 0; I < 2; ++I) {
      TSSH2DataStream S;
      S.WriteByte(ssh::MsgChannelWindowAdjust);
      S.WriteUInt32(First.Sender);
      S.WriteUInt32(0x1000);
      L.Send(S.Written());
    }
    // Messages are handled in order, so the answer to this request shows that both grants have
    // been applied before the test looks at the window.
    SendChannelRequest(L, First.Sender, "keepalive@openssh.com", true);
    L.Expect(ssh::MsgChannelSuccess);
    GrantsSent = true;
    const TOpen Second = ReadOpen(L);
    EXPECT_EQ(Second.Window, 32768u);
    Confirm(L, Second, 65536, 32768);
    // The server's own sending is not held back by the window, so the whole 40000 bytes go out in
    // one message.
    SendData(L, Second.Sender, 40000);  // more than the 32 KiB granted
    for (;;) {
      const TBytes P = L.Receive();
      if (P[0] == ssh::MsgDisconnect) {
        return;
      }
      if (P[0] == ssh::MsgChannelClose) {
        TSSH2DataReader R(P);
        R.ReadByte();
        Closed = R.ReadUInt32() == kServerChannel;
      }
    }
  };
  TSshTestServer Server(Script);
  TClient C;
  // Sets the window the client offers on each open, which makes it small enough to overrun with
  // one message. It has to be set before Connect.
  C.Setup.Params.WindowSize = 32768;
  C.Connect(Server);
  auto First = C.Forward();
  ASSERT_TRUE(First->Ready());
  ASSERT_TRUE(WaitUntil([&] { return GrantsSent.load(); }, 5000));
  // The sum is held at the largest 32-bit value.
  EXPECT_EQ(First->SendWindowSize(), 0xFFFFFFFFu);
  auto Second = C.Forward();
  ASSERT_TRUE(Second->Ready());
  EXPECT_TRUE(WaitUntil([&] { return Second->IsEOF(); }, 5000));
  // The oversized message is dropped whole; the 32768 bytes that would have fitted are not kept
  // either.
  EXPECT_EQ(Second->DataLength(), 0);
  EXPECT_FALSE(Second->ErrorMsg().empty());
  // The violation costs the client that channel alone, and the connection stays up.
  EXPECT_FALSE(C.Connection->IsClosed());
  C.Connection->Disconnect(u"done");
  Server.Wait();
  EXPECT_EQ(Server.Error(), "");
  EXPECT_TRUE(Closed);
}

TEST(SSH2Channel, RequestsOnAForwardedChannelAreAnsweredAsWanted) {
  struct TCase {
    const char *Name;
    bool WantReply;
    std::function<void(TSSH2DataStream &)> Fields;
    int Reply;  // the expected answer, 0 for none
  };
  // A keep-alive is recognised in spite of its letter case and whatever domain follows the @ sign.
  // A request to set a variable is refused, and an exit status is taken in without an answer.
  const TCase Cases[] = {
      {"keepalive@openssh.com", true, nullptr, ssh::MsgChannelSuccess},
      {"KeepAlive@Example.com", true, nullptr, ssh::MsgChannelSuccess},
      {"simple@putty.projects.tartarus.org", true, nullptr, ssh::MsgChannelSuccess},
      {"unknown-request", true, nullptr, ssh::MsgChannelFailure},
      {"unknown-request", false, nullptr, 0},
      {"env", true,
       [](TSSH2DataStream &S) {
         S.WriteWStr(u"QN_SSH_SERVER_SET");
         S.WriteWStr(u"1");
       },
       ssh::MsgChannelFailure},
      {"exit-status", false, [](TSSH2DataStream &S) { S.WriteUInt32(7); }, 0},
  };
  std::vector<int> Replies;
  std::atomic<bool> Done{false};
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    const TOpen O = ReadOpen(L);
    Confirm(L, O, 65536, 32768);
    for (const TCase &Case : Cases) {
      SendChannelRequest(L, O.Sender, Case.Name, Case.WantReply, Case.Fields);
      // A marker request shows whether an answer came before it.
      SendChannelRequest(L, O.Sender, "keepalive@marker", true);
      const TBytes First = L.Receive();
      // With no reply expected, a success here belongs to the marker, so nothing more is to be
      // read for this row.
      if (First[0] == ssh::MsgChannelSuccess && Case.Reply == 0) {
        Replies.push_back(0);
        continue;
      }
      // Otherwise the first message is the request's own answer, and the marker's success must be
      // taken off as well, or the next row would read it as its own.
      Replies.push_back(First[0]);
      L.Expect(ssh::MsgChannelSuccess);
    }
    Done = true;
    ExpectDisconnect(L);
  };
  TSshTestServer Server(Script);
  TClient C;
  C.Connect(Server);
  auto Channel = C.Forward();
  ASSERT_TRUE(Channel->Ready());
  EXPECT_TRUE(WaitUntil([&] { return Done.load(); }, 10000));
  C.Connection->Disconnect(u"done");
  Server.Wait();
  EXPECT_EQ(Server.Error(), "");
  std::vector<int> Expected;
  for (const TCase &Case : Cases) {
    Expected.push_back(Case.Reply);
  }
  EXPECT_EQ(Replies, Expected);
  // The value sent in the last row was stored although no reply was asked for.
  EXPECT_EQ(Channel->ExitStatusCode(), 7u);
  EXPECT_EQ(std::getenv("QN_SSH_SERVER_SET"), nullptr) << "the server may not set the client's variables";
}

TEST(SSH2Channel, EndOfFileFromThePeerClosesThisSideAndTheCloseRemovesTheChannel) {
  std::atomic<bool> GotClose{false};
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    const TOpen O = ReadOpen(L);
    Confirm(L, O, 65536, 32768);
    SendData(L, O.Sender, 5);
    TSSH2DataStream Eof;
    Eof.WriteByte(ssh::MsgChannelEOF);
    Eof.WriteUInt32(O.Sender);
    L.Send(Eof.Written());
    // The test itself does not call Close: the client sends this in response to the end of file.
    L.Expect(ssh::MsgChannelClose);
    GotClose = true;
    // The closing handshake needs a close from both sides, so the server now returns its own.
    TSSH2DataStream Close;
    Close.WriteByte(ssh::MsgChannelClose);
    Close.WriteUInt32(O.Sender);
    L.Send(Close.Written());
    ExpectDisconnect(L);
  };
  TSshTestServer Server(Script);
  TClient C;
  C.Connect(Server);
  auto Channel = C.Forward();
  ASSERT_TRUE(Channel->Ready());
  // The connection drops its entry for the channel, but the object belongs to the test's pointer
  // and can still be examined below.
  EXPECT_TRUE(WaitUntil([&] { return C.Connection->ChannelCount() == 0; }, 5000));
  EXPECT_TRUE(GotClose);
  EXPECT_TRUE(Channel->PeerEOF());
  EXPECT_EQ(Channel->DataLength(), 5);  // what came before the end stays readable
  C.Connection->Disconnect(u"done");
  Server.Wait();
  EXPECT_EQ(Server.Error(), "");
}

TEST(SSH2Channel, ChannelsAndGlobalRequestsTheServerOpensAreRefusedOrAnswered) {
  struct TOpenCase {
    const char *Type;
    Cardinal Reason;
  };
  // Reason 3 says the channel type is unknown and reason 1 that it is prohibited. Session and the
  // two tcpip types are known to the client but not allowed here, so they get 1.
  const TOpenCase Opens[] = {
      {"session", 1}, {"x11", 3}, {"auth-agent@openssh.com", 3}, {"forwarded-tcpip", 1}, {"direct-tcpip", 1}};
  std::vector<std::string> Results;
  std::atomic<bool> Done{false};
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    // Incremented before use, so the opens carry the numbers 101 to 105 and a refusal can be tied
    // to its own open.
    Cardinal Sender = 100;
    for (const TOpenCase &O : Opens) {
      TSSH2DataStream S;
      S.WriteByte(ssh::MsgChannelOpen);
      S.WriteAStr(Utf8ToString(O.Type));
      S.WriteUInt32(++Sender);
      S.WriteUInt32(65536);
      S.WriteUInt32(32768);
      // Both tcpip types carry two address and port pairs after the common fields.
      if (std::string(O.Type).ends_with("tcpip")) {
        S.WriteAStr(u"127.0.0.1");
        S.WriteUInt32(1234);
        S.WriteAStr(u"10.1.1.1");
        S.WriteUInt32(5555);
      }
      L.Send(S.Written());
      const TBytes P = L.Expect(ssh::MsgChannelOpenFailure);
      TSSH2DataReader R(P);
      R.ReadByte();
      const Cardinal Recipient = R.ReadUInt32();
      const Cardinal Reason = R.ReadUInt32();
      const std::string Description = Str(R.ReadStringView());
      // A row reads type, whether the refusal named the right channel, reason and description. So
      // x11:1:3: is a matching refusal with reason 3 and no text.
      Results.push_back(std::string(O.Type) + ":" + std::to_string(Recipient == Sender) + ":" + std::to_string(Reason) +
                        ":" + Description);
    }
    const std::function<void(TSSH2DataStream &)> Port = [](TSSH2DataStream &S) {
      S.WriteAStr(u"0.0.0.0");
      S.WriteUInt32(8080);
    };
    // Without handlers forwarding requests fail; one that wants no reply gets none.
    for (const char *Name :
         {"tcpip-forward", "cancel-tcpip-forward", "keepalive@openssh.com", "no-more-sessions@openssh.com"}) {
      // Each name is sent both with and without a wish for a reply; the results mark these as +
      // and -.
      for (bool Want : {true, false}) {
        SendGlobalRequest(
            L, Name, Want,
            std::string(Name).find("tcpip") != std::string::npos ? Port : std::function<void(TSSH2DataStream &)>());
        // The marker is itself an unknown request and is answered with failure, 82. As the answers
        // look alike, their number is what shows whether the request before it was answered.
        SendGlobalRequest(L, "marker@test", true);
        const TBytes First = L.Receive();
        std::string R = std::string(Name) + (Want ? "+" : "-") + ":" + std::to_string(First[0]);
        if (Want) {
          // Takes the second message, the marker's answer, off the line; the first belonged to the
          // request under test.
          R += "," + std::to_string(L.Receive()[0]);
        }
        Results.push_back(R);
      }
    }
    Done = true;
    // A surplus answer to a request that wanted none would still be waiting, and ExpectDisconnect
    // throws on it.
    ExpectDisconnect(L);
  };
  TSshTestServer Server(Script);
  TClient C;
  C.Connect(Server);
  EXPECT_TRUE(WaitUntil([&] { return Done.load(); }, 10000));
  EXPECT_FALSE(C.Connection->IsClosed());
  C.Connection->Disconnect(u"done");
  Server.Wait();
  const std::vector<std::string> Expected = {"session:1:1:",
                                             "x11:1:3:",
                                             "auth-agent@openssh.com:1:3:",
                                             "forwarded-tcpip:1:1:",
                                             "direct-tcpip:1:1:",
                                             "tcpip-forward+:82,82",
                                             "tcpip-forward-:82",
                                             "cancel-tcpip-forward+:82,82",
                                             "cancel-tcpip-forward-:82",
                                             "keepalive@openssh.com+:82,82",
                                             "keepalive@openssh.com-:82",
                                             "no-more-sessions@openssh.com+:82,82",
                                             "no-more-sessions@openssh.com-:82"};
  EXPECT_EQ(Results, Expected);
  EXPECT_EQ(Server.Error(), "");
}

TEST(SSH2Channel, ForwardingRequestsAreMatchedToAnswersInOrderAndTheirChannelsConfirmed) {
  std::atomic<int> RequestsSeen{0};
  // Holds the server's answers back until both requests are outstanding, without which their
  // matching would not be tested.
  std::atomic<bool> Answer{false};
  std::vector<std::string> Results;  // the server's thread writes; read after it ended
  // Lets the main thread follow the progress without touching Results while the server's thread is
  // writing to it.
  std::atomic<size_t> ResultCount{0};
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    for (int I = 0; I < 2; ++I) {
      const TBytes P = L.Expect(ssh::MsgGlobalRequest);
      TSSH2DataReader R(P);
      R.ReadByte();
      const std::string Name = Str(R.ReadStringView());
      const bool Want = R.ReadBool();
      const std::string Host = Str(R.ReadStringView());
      const Cardinal Port = R.ReadUInt32();
      Results.push_back(Name + ":" + std::to_string(Want) + ":" + Host + ":" + std::to_string(Port));
      ++ResultCount;
      ++RequestsSeen;
    }
    while (!Answer) {
      Sleep(5);
    }
    const uint8_t Success = ssh::MsgRequestSuccess, Failure = ssh::MsgRequestFailure;
    // The answers name no port, so order alone decides: success goes to the request for port 1001
    // and failure to the one for 1002.
    L.Send({&Success, 1});
    L.Send({&Failure, 1});
    // The third open names the forwarded port but allows no data in a packet.
    for (auto [Port, MaxPacket] : {std::pair<Cardinal, Cardinal>{1001, 32768}, {1002, 32768}, {1001, 0}}) {
      TSSH2DataStream S;
      S.WriteByte(ssh::MsgChannelOpen);
      S.WriteAStr(u"forwarded-tcpip");
      // Gives the three opens different numbers: 1201, 1202 and, for the one with a packet limit
      // of 0, 1301.
      S.WriteUInt32(200 + Port + (MaxPacket == 0 ? 100 : 0));
      S.WriteUInt32(65536);
      S.WriteUInt32(MaxPacket);
      S.WriteAStr(u"127.0.0.1");
      S.WriteUInt32(Port);
      S.WriteAStr(u"127.0.0.1");
      S.WriteUInt32(6000);
      L.Send(S.Written());
      // Uses Receive and not Expect, since a confirmation, 91, and a refusal, 92, are both
      // possible here.
      const TBytes A = L.Receive();
      TSSH2DataReader R(A);
      const Byte Type = R.ReadByte();
      const Cardinal Recipient = R.ReadUInt32();
      Results.push_back(std::to_string(Type) + ":" + std::to_string(Recipient));
      ++ResultCount;
    }
    ExpectDisconnect(L);
  };
  TSshTestServer Server(Script);
  TClient C;
  std::vector<TChannelRequest> Requests;
  // Declared after C, so these channels are destroyed before the connection that made them.
  std::vector<std::unique_ptr<TSsh2Channel>> Accepted;
  C.Setup.Params.OnEstablishPortForwarding = [&](const TChannelRequest &R) {
    Requests.push_back(R);
    // Confirms on the thread that runs the handler; the next test does it on a different one.
    Accepted.push_back(C.Connection->ConfirmChannel(R));
  };
  C.Connect(Server);
  // Both start as the opposite of what is expected, so a call that leaves its result unset fails
  // the test.
  bool First = false, Second = true;
  std::thread A([&] { First = C.Connection->OpenForwardedPort(u"127.0.0.1", 1001, u"db.one", 5439, 5000); });
  // The second request may start only after the server has seen the first. Otherwise the two
  // threads could send in either order and the answers would be swapped.
  EXPECT_TRUE(WaitUntil([&] { return RequestsSeen.load() == 1; }, 5000)) << Server.Error();
  std::thread B([&] { Second = C.Connection->OpenForwardedPort(u"127.0.0.1", 1002, u"db.two", 5440, 5000); });
  EXPECT_TRUE(WaitUntil([&] { return RequestsSeen.load() == 2; }, 5000));
  Answer = true;
  A.join();
  B.join();
  EXPECT_TRUE(First);
  EXPECT_FALSE(Second);
  // Two requests and three answered opens make five results. Disconnecting earlier would cut the
  // script short.
  EXPECT_TRUE(WaitUntil([&] { return ResultCount.load() == 5; }, 5000));
  C.Connection->Disconnect(u"done");
  Server.Wait();
  EXPECT_EQ(Server.Error(), "");
  const std::vector<std::string> Expected = {"tcpip-forward:1:127.0.0.1:1001", "tcpip-forward:1:127.0.0.1:1002",
                                             "91:1201", "92:1202", "92:1301"};
  EXPECT_EQ(Results, Expected);
  // Just the first open reached the handler. Port 1002 was refused by the server, so it is not
  // forwarded, and the third open was turned down for its packet limit.
  ASSERT_EQ(Requests.size(), 1u);
  // The request carries the target registered with the forwarding, not the address the server put
  // in its open.
  EXPECT_EQ(Requests[0].Host, u"db.one");
  EXPECT_EQ(Requests[0].Port, 5439);
  EXPECT_EQ(Requests[0].RemoteChannelID, 1201);
  EXPECT_THROW(C.Connection->OpenForwardedPort(u"", 1, u"x", 1, 10), ENvError);
}

TEST(SSH2Channel, DataRightAfterTheConfirmationOfAServerOpenedChannelIsKept) {
  // The server may send data the moment it reads the confirmation; the channel is confirmed
  // on another thread than the receive thread, as a forwarding flow does.
  constexpr int Channels = 60;
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    L.Expect(ssh::MsgGlobalRequest);
    const uint8_t Success = ssh::MsgRequestSuccess;
    L.Send({&Success, 1});
    // The opens go one at a time, each waiting for its confirmation, which gives 60 separate
    // chances to hit the race.
    for (int I = 0; I < Channels; ++I) {
      TSSH2DataStream S;
      S.WriteByte(ssh::MsgChannelOpen);
      S.WriteAStr(u"forwarded-tcpip");
      S.WriteUInt32(static_cast<Cardinal>(1000 + I));
      S.WriteUInt32(65536);
      S.WriteUInt32(32768);
      S.WriteAStr(u"127.0.0.1");
      S.WriteUInt32(1001);
      S.WriteAStr(u"127.0.0.1");
      S.WriteUInt32(6000);
      L.Send(S.Written());
      const TBytes A = L.Expect(ssh::MsgChannelOpenConfirmation);
      TSSH2DataReader R(A);
      R.ReadByte();
      R.ReadUInt32();
      // The read before this skips the recipient, the server's own number. The next field is the
      // client's number, to which the data is sent with no pause.
      SendData(L, R.ReadUInt32(), 1);
    }
    ExpectDisconnect(L);
  };
  TSshTestServer Server(Script);
  TClient C;
  // Guards Waiting, which the handler fills and the confirming thread empties.
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<TChannelRequest> Waiting;
  // Just queues the request, so that the confirmation is left to the other thread.
  C.Setup.Params.OnEstablishPortForwarding = [&](const TChannelRequest &R) {
    std::lock_guard<std::mutex> G(Lock);
    Waiting.push_back(R);
    Wake.notify_one();
  };
  C.Connect(Server);
  ASSERT_TRUE(C.Connection->OpenForwardedPort(u"127.0.0.1", 1001, u"db.one", 5439, 5000)) << Server.Error();
  std::vector<std::unique_ptr<TSsh2Channel>> Accepted;
  std::thread Confirmer([&] {
    for (int I = 0; I < Channels; ++I) {
      std::unique_lock<std::mutex> G(Lock);
      // The wait is bounded so that a failed server cannot hang the test; the thread then gives up
      // and the count of accepted channels falls short.
      if (!Wake.wait_for(G, std::chrono::seconds(10), [&] { return !Waiting.empty(); })) {
        return;
      }
      const TChannelRequest R = Waiting.front();
      Waiting.pop_front();
      // Released before confirming, so the handler can queue the next request while ConfirmChannel
      // is still at work.
      G.unlock();
      Accepted.push_back(C.Connection->ConfirmChannel(R));
    }
  });
  // Accepted has no lock of its own, so the main thread reads it after this join.
  Confirmer.join();
  ASSERT_EQ(Accepted.size(), static_cast<size_t>(Channels)) << Server.Error();
  int Kept = 0;
  for (auto &Ch : Accepted) {
    // A byte that arrived before the channel was registered and got lost would leave its channel
    // out of the count.
    Kept += Ch->Readable(1, 5000) ? 1 : 0;
  }
  EXPECT_EQ(Kept, Channels);
  C.Connection->Disconnect(u"done");
  Server.Wait();
  EXPECT_EQ(Server.Error(), "");
}

TEST(SSH2Channel, ForwardingRequestWaitingWhenTheConnectionEndsFailsAtOnce) {
  TServerScript Script;
  Script.AfterAccept = [&](TServerLink &L) {
    AcceptLogin(L);
    L.Expect(ssh::MsgGlobalRequest);  // never answered: the connection ends
  };
  TSshTestServer Server(Script);
  TClient C;
  C.Connect(Server);
  const auto Start = std::chrono::steady_clock::now();
  // The request's own time-out is 20 seconds and the limit checked below is 10, so a false in time
  // comes from the end of the connection and not from an expired wait.
  EXPECT_FALSE(C.Connection->OpenForwardedPort(u"127.0.0.1", 1001, u"db.one", 5439, 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
  Server.Wait();
}

TEST(SSH2Channel, KeepAliveDisconnectsAfterTheCountOfUnansweredRequests) {
  for (bool Answered : {false, true}) {
    SCOPED_TRACE(Answered);
    int KeepAlives = 0;
    std::string DisconnectText;
    TServerScript Script;
    Script.AfterAccept = [&](TServerLink &L) {
      AcceptLogin(L);
      for (;;) {
        const TBytes P = L.Receive();
        TSSH2DataReader R(P);
        const Byte Type = R.ReadByte();
        if (Type == ssh::MsgDisconnect) {
          // Skips the reason code that stands before the text.
          R.ReadUInt32();
          DisconnectText = Str(R.ReadStringView());
          return;
        }
        if (Type == ssh::MsgGlobalRequest) {
          EXPECT_EQ(Str(R.ReadStringView()), "keepalive@com");
          EXPECT_TRUE(R.ReadBool());
          ++KeepAlives;
          if (Answered) {
            // Even a failure answer proves that the peer is alive, so it is enough to keep the
            // connection open.
            const uint8_t Failure = ssh::MsgRequestFailure;
            L.Send({&Failure, 1});
          }
        }
      }
    };
    TSshTestServer Server(Script);
    TClient C;
    // With one request a second and a limit of three, the unanswered run ends within a few
    // seconds.
    C.Setup.Params.AliveInterval = 1;
    C.Setup.Params.AliveCountMax = 3;
    C.Connect(Server);
    if (Answered) {
      // Long enough for about five requests. At least four must have come, more than the limit of
      // three, which shows that an answer resets the count.
      Sleep(5500);
      EXPECT_FALSE(C.Connection->IsClosed());
      C.Connection->Disconnect(u"done");
    }
    // In the unanswered run the test sends no goodbye, so this returns once the client has given
    // up by itself.
    Server.Wait();
    if (Answered) {
      EXPECT_GE(KeepAlives, 4);
      EXPECT_EQ(DisconnectText, "done");
    } else {
      // The third request is the last; after it the client sends the disconnect with its own text
      // instead of a fourth.
      EXPECT_EQ(KeepAlives, 3);
      EXPECT_EQ(DisconnectText, "Timeout expired, session has not responded");
      EXPECT_TRUE(C.Connection->IsClosed());
    }
  }
}

}  // namespace
}  // namespace qn
