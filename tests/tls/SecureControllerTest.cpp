// The secure controller: a connection between two controllers over an in-memory byte channel
// (negotiation, data both ways, close_notify), its start checks, its close event and the
// error it keeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using HT = TNvHandshakeType;
using CA = TNvSSLCipherAlgorithm;

// TChannel: bytes in one direction; Read blocks until some arrive or the channel is shut.
class TChannel {
 public:
  // The bytes are copied into the queue under the lock, so the sender may reuse its buffer as soon
  // as this returns. The queue has no bound, so a writer never waits for the reader.
  void Write(const uint8_t *Data, Integer Count) {
    std::lock_guard<std::mutex> G(FLock);
    FBytes.insert(FBytes.end(), Data, Data + Count);
    FReady.notify_all();
  }
  // Gives what is there, up to Count, rather than waiting for all of it: with 3 bytes queued and
  // Count 16 it returns 3. For a positive Count, 0 means shut and drained, since bytes queued
  // before Shut are still handed out first.
  Integer Read(uint8_t *Data, Integer Count) {
    std::unique_lock<std::mutex> G(FLock);
    FReady.wait(G, [&] { return !FBytes.empty() || FShut; });
    const Integer N = std::min<Integer>(Count, static_cast<Integer>(FBytes.size()));
    for (Integer I = 0; I < N; ++I) {
      Data[I] = FBytes.front();
      FBytes.pop_front();
    }
    return N;
  }
  void Shut() {
    std::lock_guard<std::mutex> G(FLock);
    FShut = true;
    FReady.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FReady;
  std::deque<uint8_t> FBytes;
  bool FShut = false;
};

// TEnd: one side. Its handshake: the client sends a ClientHello; the server answers with a
// ServerHelloDone, a ChangeCipherSpec and a Finished; the client answers with its own
// ChangeCipherSpec and Finished. The keys are the test suite's (the same each way), so data
// after the handshake is encrypted.
struct TEnd {
  // Tests change this object after the constructor has run and expect the controller to obey, so
  // the controller must go on reading this very object.
  TNvSecurityOptions Options;
  int Closed = 0;
  // Declared last so that it is destroyed first: its destructor can still fire OnClose, which
  // increments Closed. OnClose also holds this, so a TEnd must stay where it was built.
  std::unique_ptr<TSecureController> Controller;

  TEnd(TNvSSLConnectionEnd Entity, TChannel &In, TChannel &Out) {
    Options.Protocols = TNvSSLProtocols{TNvSSLProtocol::spTls12};
    Options.CipherAlgorithms = {CA::caRSA_AES_128_GCM_SHA256};
    Options.Entity = Entity;
    const bool Server = Entity == TNvSSLConnectionEnd::ceServer;
    if (Server) {
      // A server must have this handler to pass the start checks. It adds no certificate, as the
      // scripted handshake sends none.
      Options.OnCertificateRequest = [](void *, const TNvDistinguishedNameList *, std::vector<TNvCertificate *> &) {};
    }
    Controller = std::make_unique<TSecureController>(Options, test::TestLayerClass());
    // The channels are captured by reference and must outlive the TEnd, so the tests declare them
    // first.
    Controller->OnSendDataToRemote = [&Out](const uint8_t *Data, Integer Offset, Integer Count) {
      Out.Write(Data + Offset, Count);
    };
    Controller->OnReceiveDataFromRemote = [&In](uint8_t *Data, Integer Offset, Integer Count) {
      return In.Read(Data + Offset, Count);
    };
    Controller->OnClose = [this] { ++Closed; };
    auto &L = test::TestLayer(Controller->RecordLayer());
    // No ServerHello is exchanged that could pick a suite, so the session is given one by hand.
    L.SessionInfo().CipherAlgorithm = CA::caRSA_AES_128_GCM_SHA256;
    // An abbreviated handshake on the server side: the client's ChangeCipherSpec follows its hello.
    L.SetResumption(Server);
    // Each side leaves negotiation on the peer's Finished. The server has sent its own pair by
    // then, in answer to the hello; the client must still send its pair, so it does that before
    // clearing the flag.
    L.OnMessage = [Server](test::TTestHandshakeLayer &Layer, THandshakeMessage &M) {
      if (Server && M.HandshakeType() == HT::htClientHello) {
        THandshakeMessage Done;
        Done.Init(HT::htServerHelloDone);
        Layer.SendHandshakeMessage(Done);
        Layer.SendChangeCipherSpec();
        Layer.SendFinished();
      } else if (M.HandshakeType() == HT::htFinished) {
        if (!Server) {
          Layer.SendChangeCipherSpec();
          Layer.SendFinished();
        }
        Layer.SetIsNegotiating(false);
      }
    };
  }
};

// One key and IV serve both directions, so what either end encrypts the other can decrypt. Each
// call builds fresh ciphers, so the two ends share no cipher object.
std::unique_ptr<TCipherSuite> Suite() {
  const test::TDirectionKeys K{{}, test::Hex("101112131415161718191a1b1c1d1e1f"), test::Hex("01020304")};
  auto S = std::make_unique<TCipherSuite>();
  S->Encryptor = test::MakeCipher(CA::caRSA_AES_128_GCM_SHA256, K);
  S->Decryptor = test::MakeCipher(CA::caRSA_AES_128_GCM_SHA256, K);
  S->LocalIV = K.IV;
  S->RemoteIV = K.IV;
  return S;
}

TEST(SecureController, TwoEndsNegotiateExchangeDataAndClose) {
  // A static hook, so it outlives this test unless it is put back to null at the end.
  test::TTestService::SuiteMaker = Suite;
  TChannel ToServer;
  TChannel ToClient;
  TEnd Client(TNvSSLConnectionEnd::ceClient, ToClient, ToServer);
  TEnd Server(TNvSSLConnectionEnd::ceServer, ToServer, ToClient);
  // Each end blocks in Read until the other has written, so the two handshakes need a thread each.
  std::thread ServerSide([&] { Server.Controller->StartTLS(); });
  Client.Controller->StartTLS();
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  ServerSide.join();
  ASSERT_FALSE(Client.Controller->RecordLayer().IsNegotiating());
  ASSERT_FALSE(Server.Controller->RecordLayer().IsNegotiating());
  ASSERT_NE(Client.Controller->RecordLayer().Encryptor(), nullptr);
  ASSERT_NE(Server.Controller->RecordLayer().Decryptor(), nullptr);

  // 40,000 bytes go as three records and come out whole, read in pieces.
  TBytes Data(40000);
  // A record holds at most 16384 bytes of plaintext, so the split is 16384 + 16384 + 7232 = 40000.
  // The pattern starts 7, 38, 69 and takes each byte value once in 256, so a lost or shifted byte
  // shows.
  for (size_t I = 0; I < Data.size(); ++I) {
    Data[I] = static_cast<uint8_t>(I * 31 + 7);
  }
  EXPECT_EQ(Client.Controller->WriteData(Data.data(), 0, 40000), 40000);
  TBytes Got;
  // 7000 bytes is less than a full record, so the controller has to keep the rest of a record for
  // the next call. The ASSERT on N ends the loop if the connection closes early, where it would
  // otherwise spin on 0.
  while (Got.size() < Data.size()) {
    uint8_t Buf[7000];
    const Integer N = Server.Controller->ReadData(Buf, 0, sizeof Buf);
    ASSERT_GT(N, 0);
    Got.insert(Got.end(), Buf, Buf + N);
  }
  EXPECT_EQ(Got, Data);
  const TBytes Reply = test::Bytes("reply");
  Server.Controller->WriteData(Reply.data(), 0, 5);
  uint8_t Buf[16];
  EXPECT_EQ(Client.Controller->ReadData(Buf, 0, 16), 5);
  EXPECT_EQ(TBytes(Buf, Buf + 5), Reply);

  // close_notify: the server's reader sees the end (0 bytes) and the controller ends once.
  Client.Controller->Shutdown();
  EXPECT_EQ(Server.Controller->ReadData(Buf, 0, 16), 0);
  EXPECT_TRUE(Server.Controller->IsDisposed());
  EXPECT_EQ(Server.Closed, 1);
  EXPECT_EQ(test::ErrorOf([&] { Server.Controller->WriteData(Reply.data(), 0, 5); }), E::seConnectionClosed);
  // The server answered with its own close_notify.
  EXPECT_EQ(Client.Controller->ReadData(Buf, 0, 16), 0);
  EXPECT_EQ(Client.Closed, 1);
  // From here on a read of either channel returns 0 once it is drained instead of waiting for
  // ever.
  ToServer.Shut();
  ToClient.Shut();
  test::TTestService::SuiteMaker = nullptr;
}

// Dispose fires OnClose at the first end of the connection; Close must not fire it again.
TEST(SecureController, CloseRunsTheHandlerOnce) {
  TChannel A, B;
  {
    TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
    End.Controller->Close();
    EXPECT_EQ(End.Closed, 1);
    End.Controller->Close();
    EXPECT_EQ(End.Closed, 1);
  }
  {
    TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
    End.Controller->Dispose(std::make_exception_ptr(ENvError(E::seSocketClosed)));
    EXPECT_EQ(End.Closed, 1);
    End.Controller->Close();
    EXPECT_EQ(End.Closed, 1);
  }
  int Closed = 0;
  {
    TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
    // The count is kept outside End because End.Closed is gone by the time it could be checked.
    End.Controller->OnClose = [&Closed] { ++Closed; };
  }
  EXPECT_EQ(Closed, 1);  // closed by the destructor
}

// Each case takes a valid client and spoils one setting. Nobody writes to A and it is never shut,
// so the error has to come before the controller waits for an answer.
TEST(SecureController, StartChecksTheSettings) {
  struct TCase {
    const char *Name;
    std::function<void(TEnd &)> Spoil;
    E Expected;
  };
  const TCase Cases[] = {
      {"no send event", [](TEnd &End) { End.Controller->OnSendDataToRemote = nullptr; }, E::seInvalidInputArgs},
      {"no receive event", [](TEnd &End) { End.Controller->OnReceiveDataFromRemote = nullptr; }, E::seInvalidInputArgs},
      {"no protocol", [](TEnd &End) { End.Options.Protocols = TNvSSLProtocols(); },
       E::seNormalConnectionIsNotSupported},
      {"no suite", [](TEnd &End) { End.Options.CipherAlgorithms.clear(); }, E::seInvalidCipherAlgorithm},
      {"a server without its certificate",
       [](TEnd &End) {
         // The TEnd was built as a client, which needs no certificate handler; the change of role
         // is what makes the missing one an error.
         End.Options.Entity = TNvSSLConnectionEnd::ceServer;
         End.Options.OnCertificateRequest = nullptr;
       },
       E::seServerCertificateNotSpecified},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TChannel A, B;
    TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
    C.Spoil(End);
    EXPECT_EQ(test::ErrorOf([&] { End.Controller->StartTLS(); }), C.Expected);
  }
}

// A new controller counts as negotiating, and nothing here runs the handshake, so the write can
// only wait out its 50 ms. The check accepts 45 because the tick count advances in coarse steps.
TEST(SecureController, WritingDuringAHandshakeWaitsUpToTheTimeout) {
  TChannel A, B;
  TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
  End.Options.Timeout = 50;
  const TBytes Data = test::Bytes("early");
  const UInt64 Start = GetTickCount64();
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->WriteData(Data.data(), 0, 5); }), E::seTimeoutSession);
  EXPECT_GE(GetTickCount64() - Start, 45u);
}

TEST(SecureController, ATransportFailureIsRaisedOnceByTheNextCall) {
  TChannel A, B;
  TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
  // Lets WriteData reach the send event without a handshake.
  End.Controller->RecordLayer().SetIsNegotiating(false);
  End.Controller->OnSendDataToRemote = [](const uint8_t *, Integer, Integer) { throw ENvError(E::seSocketClosed); };
  const TBytes Data = test::Bytes("x");
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->WriteData(Data.data(), 0, 1); }), E::seSocketClosed);
  EXPECT_EQ(End.Closed, 1);
  // The first write raised the transport's own error and ended the connection, so later writes get
  // only the general one, and a read returns 0 instead of waiting on the empty channel.
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->WriteData(Data.data(), 0, 1); }), E::seConnectionClosed);
  uint8_t Buf[4];
  EXPECT_EQ(End.Controller->ReadData(Buf, 0, 4), 0);
}

TEST(SecureController, RenegotiationAndShutdownOnlyOutsideAHandshake) {
  TChannel A, B;
  TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->QueueRenegotiate(); }), E::seInvalidOperation);
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->Shutdown(); }), E::seInvalidOperation);
  End.Controller->RecordLayer().SetIsNegotiating(false);
  auto &L = test::TestLayer(End.Controller->RecordLayer());
  End.Controller->QueueRenegotiate();
  End.Controller->QueueRenegotiate();  // one is already pending
  EXPECT_EQ(L.Renegotiations, 1);
  EXPECT_TRUE(L.IsRenegotiationStarted());
  End.Controller->Shutdown();
  uint8_t Buf[16];
  // Read returns all that is queued, so 7 also proves that the renegotiation requests wrote
  // nothing to B. The record is 15 (alert), 0303 (version), 0002 (length), 01 (warning), 00
  // (close_notify), in clear because no cipher was set.
  EXPECT_EQ(B.Read(Buf, 16), 7);
  EXPECT_EQ(test::ToHex(TBytes(Buf, Buf + 7)), "15030300020100");
  End.Controller->Dispose(nullptr);
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->QueueRenegotiate(); }), E::seInvalidOperation);
  End.Controller->Shutdown();  // nothing to do once ended
}

TEST(SecureController, AsynchronousReadsWaitOnlyUpToTheTimeout) {
  TChannel A, B;
  TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
  End.Options.AsyncReadMode = true;
  End.Options.Timeout = 30;
  uint8_t Buf[4];
  const UInt64 Start = GetTickCount64();
  // In this mode 0 can mean that nothing came in time, not just that the connection has ended.
  EXPECT_EQ(End.Controller->ReadData(Buf, 0, 4), 0);
  EXPECT_GE(GetTickCount64() - Start, 25u);
  End.Controller->Dispose(std::make_exception_ptr(ENvError(E::seSocketClosed)));
  // The error given to Dispose is kept for the next read, raised once, and then reads return 0.
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->ReadData(Buf, 0, 4); }), E::seSocketClosed);
  EXPECT_EQ(End.Controller->ReadData(Buf, 0, 4), 0);
}

TEST(SecureController, APeerThatGoesAwayEndsTheHandshake) {
  TChannel A, B;
  TEnd End(TNvSSLConnectionEnd::ceClient, A, B);
  A.Shut();  // nothing will ever arrive
  // Only the incoming side is shut. The first receive returns 0 at once, which the handshake must
  // report as a closed connection rather than retry.
  EXPECT_EQ(test::ErrorOf([&] { End.Controller->StartTLS(); }), E::seConnectionClosed);
}

}  // namespace
}  // namespace qn
