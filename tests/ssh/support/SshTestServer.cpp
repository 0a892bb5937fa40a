/*
 * Plays the server side of one SSH connection and misbehaves where the script says so.
 * TSshTestServer listens on a loopback port and runs Run on its own thread, which accepts one
 * client and passes it to Serve. Serve drives a TSession through the version exchange, the key
 * exchange and the service request, in that order, then applies the fault and runs the script's
 * AfterAccept or a simple answering loop. A failure at any depth is thrown, caught in Serve and
 * kept as the text Error returns. The counters are atomic and the text is under a lock, because
 * the test reads them from another thread.
 */
#include "ssh/support/SshTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "crypto/Random.h"
#include "keys/AlgorithmFactory.h"
#include "nvbase/NvConsts.h"
#include "ssh/DHGroups.h"
#include "ssh/SSH2Connection.h"
#include "ssh/SSHData.h"
#include "ssh/SSHKnownHosts.h"
#include "ssh/SSHUtils.h"

namespace qn::test {

namespace {

// Packets are taken from ProcessData's return value, so the callbacks stay empty. The using
// declaration lets TSession set the starting sequence number.
class TServerReceiver final : public TSsh2DataHandler {
 public:
  using TSsh2DataHandler::SetSequence;
  void OnPacket(TSsh2Packet &) override {}
  void OnError(const std::exception_ptr &) override {}
  void OnClosed() override {}
};

// Thrown to end the session from any depth; Serve catches it and keeps What as the error text.
struct TFailure {
  std::string What;
};

// TSession: one server connection over a blocking socket.
class TSession final : public TServerLink {
 public:
  // Script is held by reference and must outlive the session. Both directions start at the same
  // number: from 0xFFFFFFFE, the third packet sent wraps to 0.
  TSession(int Fd, const TServerScript &Script) : FFd(Fd), FScript(Script) {
    FTxSequence = Script.StartSequence;
    FRx.SetSequence(Script.StartSequence);
  }

  void SendRaw(std::span<const uint8_t> Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a SIGPIPE that would end the test process.
      const ssize_t N = send(FFd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
      if (N <= 0) {
        throw TFailure{"send failed"};
      }
      Done += static_cast<size_t>(N);
    }
  }

  void Send(std::span<const uint8_t> Payload) override {
    FTx.InitWithPayload(Payload, FTxSequence++, FRandom);
    SendRaw(FTx.WireBytes());
  }

  // SendBrokenMac: a packet whose last MAC byte has one bit changed.
  void SendBrokenMac(std::span<const uint8_t> Payload) {
    FTx.InitWithPayload(Payload, FTxSequence++, FRandom);
    TBytes Wire(FTx.WireBytes().begin(), FTx.WireBytes().end());
    // Changed after the packet is protected, so only the check fails. The last byte belongs to a
    // MAC only once keys are in place, so this is for use after the key exchange.
    Wire.back() ^= 0x01;
    SendRaw(Wire);
  }

  void Fill() {
    FBuffer.CheckAndRealloc(4096);
    const ssize_t N = recv(FFd, FBuffer.Data.data() + FBuffer.WriteOffset, 4096, 0);
    // 0 means that the peer closed; a negative result is an error or the 20-second receive
    // time-out set in Run. All end the session as "closed".
    if (N <= 0) {
      throw TFailure{"closed"};
    }
    FBuffer.WriteOffset += static_cast<size_t>(N);
  }

  TBytes Receive() override {
    for (;;) {
      Integer Need = 0;
      // The buffer is tried before the socket, since one recv may have brought several packets;
      // reading first could block with a whole packet waiting. IGNORE and DEBUG are returned like
      // the rest, and Expect is what skips them.
      if (TSsh2Packet *P = FRx.ProcessData(FBuffer, Need)) {
        return TBytes(P->Payload().begin(), P->Payload().end());
      }
      Fill();
    }
  }

  TBytes Expect(Byte Type) override {
    TBytes P = Receive();
    while (!P.empty() && (P[0] == ssh::MsgIgnore || P[0] == ssh::MsgDebug)) {
      P = Receive();
    }
    if (P.empty() || P[0] != Type) {
      // An empty payload has no type byte and is reported as -1.
      throw TFailure{"unexpected message " + std::to_string(P.empty() ? -1 : P[0]) + " instead of " +
                     std::to_string(Type)};
    }
    return P;
  }

  std::string ReadLine() {
    for (;;) {
      // The offsets are read afresh after every Fill. Only the line is consumed: bytes behind the
      // newline, such as a KEXINIT sent along with the version, stay in FBuffer for the packet
      // layer.
      for (size_t I = FBuffer.ReadOffset; I < FBuffer.WriteOffset; ++I) {
        if (FBuffer.Data[I] == '\n') {
          std::string Line(reinterpret_cast<const char *>(FBuffer.Data.data() + FBuffer.ReadOffset),
                           I - FBuffer.ReadOffset);
          FBuffer.ReadOffset = I + 1;
          while (!Line.empty() && Line.back() == '\r') {
            Line.pop_back();
          }
          return Line;
        }
      }
      Fill();
    }
  }

  // KeyExchange: one exchange with Key as host key; the client's KEXINIT is ClientInit when
  // it came already. Returns false when the client ended the connection during it.
  void KeyExchange(TNvKey &Key, TBytes ClientInit) {
    // The KEXINIT fields have a fixed order: cookie, ten name lists (key exchange, host key, then
    // cipher, MAC, compression and language for each direction), the guessed-packet flag and a
    // reserved zero.
    TSSH2DataStream Init;
    Init.WriteByte(ssh::MsgKexInit);
    uint8_t Cookie[16];
    FRandom.Random(Cookie, 0, sizeof(Cookie));
    Init.WriteBuf(Cookie);
    Init.WriteAStr(Utf8ToString(FScript.Kex + (FScript.Strict ? ",kex-strict-s-v00@openssh.com" : "")));
    const std::string KeyType = StringToUtf8(TSshHostKeys::KeyTypeName(Key));
    const std::string Offered = FScript.HostKeyAlgorithms.empty() ? KeyType : FScript.HostKeyAlgorithms;
    Init.WriteAStr(Utf8ToString(Offered));
    Init.WriteAStr(Utf8ToString(FScript.Cipher));
    Init.WriteAStr(Utf8ToString(FScript.Cipher));
    Init.WriteAStr(Utf8ToString(FScript.Mac));
    Init.WriteAStr(Utf8ToString(FScript.Mac));
    Init.WriteAStr(u"none");
    Init.WriteAStr(u"none");
    Init.WriteAStr(u"");
    Init.WriteAStr(u"");
    Init.WriteBool(false);
    Init.WriteUInt32(0);
    // Kept as bytes because the exchange hash covers the payload exactly as sent.
    const TBytes ServerInit = Init.ToBytes();
    Noise();
    Send(ServerInit);
    if (ClientInit.empty()) {
      ClientInit = Expect(ssh::MsgKexInit);
    }
    const TBytes HostKeyBlob = Key.ExportSSHPublicKey();
    // Both sides must hash the same fields in the same order: client version, server version,
    // client KEXINIT, server KEXINIT, host key, the method's own values and last the shared
    // secret.
    TSSH2DataStream Hash;
    Hash.WriteAStr(Utf8ToString(FClientVersion));
    // The greeting may have lines before the version, so the last "SSH-" counts:
    // "hello\r\nSSH-2.0-X\r\n" gives "SSH-2.0-X" once the line end is stripped. It must contain
    // "SSH-", as substr throws on npos.
    std::string ServerVersion = FScript.Greeting.substr(FScript.Greeting.rfind("SSH-"));
    while (!ServerVersion.empty() && (ServerVersion.back() == '\n' || ServerVersion.back() == '\r')) {
      ServerVersion.pop_back();
    }
    Hash.WriteAStr(Utf8ToString(ServerVersion));
    Hash.WriteAsString(ClientInit);
    Hash.WriteAsString(ServerInit);
    Hash.WriteAsString(HostKeyBlob);
    TBytes K;
    TSSH2DataStream Reply;
    const bool FixedGroup =
        FScript.Kex == "diffie-hellman-group14-sha256" || FScript.Kex == "diffie-hellman-group16-sha512";
    const TNvHashAlgorithm HashAlgorithm =
        FScript.Kex == "diffie-hellman-group16-sha512" ? TNvHashAlgorithm::haSHA512 : TNvHashAlgorithm::haSHA256;
    if (FixedGroup) {
      const TBigInteger &Prime =
          DHGroupPrime(FScript.Kex == "diffie-hellman-group14-sha256" ? TDHGroup::Group14 : TDHGroup::Group16);
      const TBytes InitBytes = Expect(ssh::MsgKexDHInit);
      TSSH2DataReader DHInit(InitBytes);
      DHInit.ReadByte();
      const TBigInteger E = DHInit.ReadAsBigInteger();
      TBytes Secret(32);
      FRandom.Random(Secret.data(), 0, Secret.size());
      const TBigInteger Y(Secret);
      // A replaced f goes into both the hash and the reply, so the signature still matches and f
      // itself is the only thing wrong.
      const TBigInteger F = BadF(TBigInteger(2).ModPow(Y, Prime), Prime);
      K = E.ModPow(Y, Prime).GetBytes();
      Hash.WriteBI(E);
      Hash.WriteBI(F);
      Reply.WriteByte(ssh::MsgKexDHReply);
      Reply.WriteAsString(HostKeyBlob);
      Reply.WriteBI(F);
    } else if (FScript.Kex == "diffie-hellman-group-exchange-sha256") {
      const TBytes ReqBytes = Expect(ssh::MsgKexDHGexRequest);
      TSSH2DataReader Req(ReqBytes);
      Req.ReadByte();
      // The client's sizes are read only to be hashed; the group sent is the script's, whatever
      // was asked for.
      const Cardinal Min = Req.ReadUInt32(), N = Req.ReadUInt32(), Max = Req.ReadUInt32();
      TSSH2DataStream Group;
      // Number 31 is the reply in a fixed-group exchange and the group message in a group
      // exchange, so the constant serves for both.
      Group.WriteByte(ssh::MsgKexDHReply);
      Group.WriteBI(FScript.GexPrime);
      Group.WriteBI(FScript.GexGenerator);
      Send(Group.Written());
      const TBytes GexInitBytes = Expect(ssh::MsgKexDHGexInit);
      TSSH2DataReader GexInit(GexInitBytes);
      GexInit.ReadByte();
      const TBigInteger E = GexInit.ReadAsBigInteger();
      TBytes Secret(32);
      FRandom.Random(Secret.data(), 0, Secret.size());
      const TBigInteger Y(Secret);
      const TBigInteger F = BadF(FScript.GexGenerator.ModPow(Y, FScript.GexPrime), FScript.GexPrime);
      K = E.ModPow(Y, FScript.GexPrime).GetBytes();
      Hash.WriteUInt32(Min);
      Hash.WriteUInt32(N);
      Hash.WriteUInt32(Max);
      Hash.WriteBI(FScript.GexPrime);
      Hash.WriteBI(FScript.GexGenerator);
      Hash.WriteBI(E);
      Hash.WriteBI(F);
      Reply.WriteByte(ssh::MsgKexDHGexReply);
      Reply.WriteAsString(HostKeyBlob);
      Reply.WriteBI(F);
    } else {
      const TBytes EcdhInitBytes = Expect(ssh::MsgKexDHInit);
      TSSH2DataReader EcdhInit(EcdhInitBytes);
      EcdhInit.ReadByte();
      const TBytes QC = EcdhInit.ReadString();
      TNvKey Ephemeral;
      Ephemeral.GenerateEC(TNvECName::x25519);
      // The zero point is hashed and sent, while K still comes from the real ephemeral key.
      const TBytes QS = FScript.Fault == TServerFault::ZeroEcdhPoint ? TBytes(32, 0) : Ephemeral.ECData().PublicPoint;
      K = Ephemeral.CalcSharedSecret(QC).Bytes();
      Hash.WriteAsString(QC);
      Hash.WriteAsString(QS);
      Reply.WriteByte(ssh::MsgKexDHReply);
      Reply.WriteAsString(HostKeyBlob);
      Reply.WriteAsString(QS);
    }
    Hash.WriteAsBigInteger(K);
    const TBytes H = HashData(HashAlgorithm, Hash.Written());
    // The first exchange hash remains the session ID; a re-exchange derives its keys from a new H
    // but the old ID.
    if (FSessionID.empty()) {
      FSessionID = H;
    }
    // With "rsa-sha2-512,rsa-sha2-256" offered and no name set, this gives "rsa-sha2-512"; with a
    // single name, find returns npos and substr takes it all.
    const std::string SigName =
        !FScript.SignatureName.empty() ? FScript.SignatureName : Offered.substr(0, Offered.find(','));
    // An RSA key can sign under several hashes, so the name selects one; the other key types are
    // given no hash here.
    TBytes Signature = Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA
                           ? Key.Sign(H, CipherFactory::SSH2NameToHashAlgorithm(SigName), TNvPaddingMode::pmPKCS1)
                           : Key.Sign(H, TNvHashAlgorithm::haNone, TNvPaddingMode::pmNone);
    if (FScript.Fault == TServerFault::WrongSignature) {
      Signature[5] ^= 0x10;
    }
    TSSH2DataStream SigBlob;
    SigBlob.WriteAStr(Utf8ToString(SigName));
    SigBlob.WriteAsString(Signature);
    Reply.WriteAsString(SigBlob.Written());
    if (FScript.Fault == TServerFault::DisconnectInKex) {
      TSSH2DataStream D;
      D.WriteByte(ssh::MsgDisconnect);
      D.WriteUInt32(2);
      D.WriteWStr(u"go away, 100% sure");
      D.WriteAStr(u"");
      Send(D.Written());
      throw TFailure{"disconnected"};
    }
    Noise();
    Send(Reply.Written());
    Noise();
    // NEWKEYS still goes out under the old keys. Only after it may the strict restart and the new
    // sending keys take effect, so the next packet is number 0 under the new keys.
    const uint8_t NewKeys = ssh::MsgNewKeys;
    Send({&NewKeys, 1});
    if (FScript.Strict) {
      FTxSequence = 0;
    }
    TSSH2DataStream KM;
    KM.WriteAsBigInteger(K);
    const TNvSymmetricAlgorithm Cipher = CipherFactory::SSH2NameToCipherAlgorithm(FScript.Cipher);
    const TNvHMACAlgorithm Mac = TSshNames::SSH2NameToHMACAlgorithm(FScript.Mac);
    FTx.SetProtection(TKeyExchanger::DeriveDirectionKeys(HashAlgorithm, KM.Written(), H, FSessionID, false, true,
                                                         Cipher, Mac, TNvCompressionAlgorithm::csaNone)
                          .Protection);
    // The client's NEWKEYS also arrives under the old keys, so the receiving side changes only
    // after it. Receive hands out one packet at a time, which leaves later bytes in the buffer to
    // be read with the new keys.
    Expect(ssh::MsgNewKeys);
    if (FScript.Strict) {
      FRx.ResetSequence();
    }
    FRx.SetProtection(TKeyExchanger::DeriveDirectionKeys(HashAlgorithm, KM.Written(), H, FSessionID, true, false,
                                                         Cipher, Mac, TNvCompressionAlgorithm::csaNone)
                          .Protection);
  }

  // BadF: F, or the 1 or p - 1 the script asks for in its place.
  TBigInteger BadF(const TBigInteger &F, const TBigInteger &Prime) const {
    if (FScript.BadF == 1) {
      return TBigInteger(1);
    }
    if (FScript.BadF == 2) {
      return Prime.Subtract(TBigInteger(1));
    }
    return F;
  }

  void VersionExchange() {
    const std::string &Line = FScript.Greeting;
    SendRaw({reinterpret_cast<const uint8_t *>(Line.data()), Line.size()});
    // Kept for the whole session, as each re-exchange hashes it again.
    FClientVersion = ReadLine();
  }

  // Noise: an SSH_MSG_IGNORE and an SSH_MSG_DEBUG when the script asks for them.
  void Noise() {
    if (FScript.Fault != TServerFault::NoiseDuringKex) {
      return;
    }
    // The payload is the type and a string of length 2. The DEBUG below has a display flag, the
    // string "ok" and an empty language tag.
    const uint8_t Ignore[] = {ssh::MsgIgnore, 0, 0, 0, 2, 'h', 'i'};
    Send(Ignore);
    const uint8_t Debug[] = {ssh::MsgDebug, 1, 0, 0, 0, 2, 'o', 'k', 0, 0, 0, 0};
    Send(Debug);
  }

  void AcceptService() {
    const TBytes RBytes = Expect(ssh::MsgServiceRequest);
    TSSH2DataReader R(RBytes);
    R.ReadByte();
    // Sent after NEWKEYS and before the accept, holding one extension as a name and value pair.
    if (FScript.SigAlgs) {
      TSSH2DataStream X;
      X.WriteByte(ssh::MsgExtInfo);
      X.WriteUInt32(1);
      X.WriteAStr(u"server-sig-algs");
      X.WriteAStr(Utf8ToString(*FScript.SigAlgs));
      Send(X.Written());
    }
    TSSH2DataStream S;
    S.WriteByte(ssh::MsgServiceAccept);
    S.WriteAsString(R.ReadString());
    Send(S.Written());
  }

  const TBytes &SessionID() const override { return FSessionID; }

  TNvRandomLFSR FRandom;

 private:
  int FFd;
  const TServerScript &FScript;
  TDataPacket FBuffer;
  TServerReceiver FRx;
  TSsh2Packet FTx;
  uint32_t FTxSequence = 0;
  std::string FClientVersion;
  TBytes FSessionID;
};

}  // namespace

TSshTestServer::TSshTestServer(TServerScript Script) : FScript(std::move(Script)) {
  FHostKey = std::make_unique<TNvKey>();
  if (FScript.HostKey) {
    FHostKey->Assign(*FScript.HostKey);
  } else {
    FHostKey->GenerateEd25519();
  }
  FOtherHostKey = std::make_unique<TNvKey>();
  FOtherHostKey->GenerateEd25519();
  FListenFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(A);
  // Port 0 lets the system choose, and getsockname reads the choice back; if a call fails, FPort
  // stays 0. Listening starts before the thread does, so a client may connect as soon as the
  // constructor returns.
  if (bind(FListenFd, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 && listen(FListenFd, 1) == 0 &&
      getsockname(FListenFd, reinterpret_cast<sockaddr *>(&A), &Len) == 0) {
    FPort = ntohs(A.sin_port);
  }
  FThread = std::thread([this] { Run(); });
}

TSshTestServer::~TSshTestServer() {
  // The exchange takes the descriptor out of FFd, so that Run then skips its own shutdown.
  // Shutting it down wakes a blocked recv; Run does the close.
  const int Fd = FFd.exchange(-1);
  if (Fd >= 0) {
    shutdown(Fd, SHUT_RDWR);
  }
  // Wakes the thread if it is still in accept because no client came. The listener is closed only
  // after the join, when the thread no longer uses it.
  shutdown(FListenFd, SHUT_RDWR);
  if (FThread.joinable()) {
    FThread.join();
  }
  close(FListenFd);
}

void TSshTestServer::Wait() {
  // accept has no time-out, so this waits for as long as no client connects. The destructor checks
  // joinable as well and may follow.
  if (FThread.joinable()) {
    FThread.join();
  }
}

std::string TSshTestServer::Error() {
  std::lock_guard<std::mutex> L(FLock);
  return FError;
}

void TSshTestServer::Run() {
  const int Fd = accept(FListenFd, nullptr, nullptr);
  if (Fd < 0) {
    return;
  }
  // Limits each recv to 20 seconds, so a silent client cannot hold the thread forever.
  timeval Limit{20, 0};
  setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof(Limit));
  FFd = Fd;
  Serve(Fd);
  if (FFd.exchange(-1) >= 0) {
    shutdown(Fd, SHUT_RDWR);
  }
  close(Fd);
}

void TSshTestServer::Serve(int Fd) {
  TSession S(Fd, FScript);
  try {
    S.VersionExchange();
    S.KeyExchange(*FHostKey, TBytes());
    // Counted only when the exchange is complete: 1 after the first, 2 after a re-exchange.
    ++FExchanges;
    S.AcceptService();
    switch (FScript.Fault) {
      case TServerFault::BrokenMacAfterAccept: {
        const uint8_t Ignore[] = {ssh::MsgIgnore, 0, 0, 0, 0};
        S.SendBrokenMac(Ignore);
        break;
      }
      case TServerFault::RekeyWithOtherKey:
      case TServerFault::RekeyWithSameKey:
        // The empty client KEXINIT makes KeyExchange send its own and then wait for the client's.
        S.KeyExchange(FScript.Fault == TServerFault::RekeyWithOtherKey ? *FOtherHostKey : *FHostKey, TBytes());
        ++FExchanges;
        break;
      case TServerFault::IgnoresAfterAccept:
        for (int I = 0; I < FScript.IgnoreCount; ++I) {
          const uint8_t Ignore[] = {ssh::MsgIgnore, 0, 0, 0, 1, static_cast<uint8_t>(I)};
          S.Send(Ignore);
        }
        break;
      default:
        break;
    }
    // Runs after the fault has been applied and replaces the answering loop below.
    if (FScript.AfterAccept) {
      FScript.AfterAccept(S);
      return;
    }
    for (;;) {
      const TBytes P = S.Receive();
      if (P.empty()) {
        continue;
      }
      if (P[0] == ssh::MsgIgnore) {
        ++FIgnores;
      } else if (P[0] == ssh::MsgUserAuthRequest) {
        // Without a script of its own the server lets any user in.
        const uint8_t Success = ssh::MsgUserAuthSuccess;
        S.Send({&Success, 1});
      } else if (P[0] == ssh::MsgDisconnect) {
        return;
      }
    }
  } catch (const TFailure &F) {
    std::lock_guard<std::mutex> L(FLock);
    FError = F.What;
  } catch (const Exception &E) {
    std::lock_guard<std::mutex> L(FLock);
    FError = StringToUtf8(E.Message());
  }
}

}  // namespace qn::test
