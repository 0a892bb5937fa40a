// One SSH-2 key exchange (RFC 4253 section 7): the algorithm negotiation, the key-exchange
// method (Curve25519, ECDH on the NIST curves, fixed and exchanged Diffie-Hellman groups), the
// check of the host key and its signature, the derivation of the keys and the switch to them
// at SSH_MSG_NEWKEYS.
#pragma once

#include <memory>

#include "crypto/BigInteger.h"
#include "keys/Key.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"
#include "ssh/SSH2Packet.h"
#include "ssh/SSHUtils.h"

namespace qn {

class TSsh2Connection;
class TSSH2DataStream;

namespace ssh {
constexpr Byte MsgKexInit = 20;
constexpr Byte MsgNewKeys = 21;
constexpr Byte MsgKexDHInit = 30;   // also SSH_MSG_KEX_ECDH_INIT
constexpr Byte MsgKexDHReply = 31;  // also SSH_MSG_KEX_ECDH_REPLY and SSH_MSG_KEX_DH_GEX_GROUP
constexpr Byte MsgKexDHGexInit = 32;
constexpr Byte MsgKexDHGexReply = 33;
constexpr Byte MsgKexDHGexRequest = 34;
// The smallest group-exchange prime taken (RFC 8270), and the sizes requested.
constexpr Integer MinGroupBits = 2048;
constexpr Integer PreferredGroupBits = 2048;
constexpr Integer MaxGroupBits = 8192;
// The markers of RFC 8308 and of the strict key exchange, carried in the key-exchange list.
constexpr const char *ExtInfoClient = "ext-info-c";
constexpr const char *StrictKexClient = "kex-strict-c-v00@openssh.com";
constexpr const char *StrictKexServer = "kex-strict-s-v00@openssh.com";
}  // namespace ssh

enum class TKeyExchangeStatus : uint8_t {
  sINITIAL,
  sWAIT_INIT,
  sWAIT_DH_REPLY,
  sWAIT_DHE_GROUP,
  sWAIT_DHE_REPLY,
  sWAIT_ECDH_REPLY,
  sWAIT_NEWKEYS,
  sFINISHED
};

// TSshDirectionKeys: the keyed objects of one direction.
struct TSshDirectionKeys {
  std::unique_ptr<TSshPacketProtection> Protection;
  std::shared_ptr<INvCompression> Compression;
  TNvCompressionAlgorithm CompressionAlgorithm = TNvCompressionAlgorithm::csaNone;
};

class TKeyExchanger {
 public:
  // TKeyExchanger: for Connection; SessionID is given for a re-exchange, empty for the first.
  TKeyExchanger(TSsh2Connection &Connection, const TBytes &SessionID);
  virtual ~TKeyExchanger();
  TKeyExchanger(const TKeyExchanger &) = delete;
  TKeyExchanger &operator=(const TKeyExchanger &) = delete;

  // SyncKeyExchange: the whole first exchange on the calling thread; raises on failure.
  bool SyncKeyExchange();
  // StartReexchange: sends this side's SSH_MSG_KEXINIT.
  void StartReexchange();
  // AsyncProcessPacket: advances a re-exchange by one received packet; a packet the state
  // does not expect raises seUnexpectedPacketType and leaves the state as it was.
  void AsyncProcessPacket(TSsh2Packet &Packet);

  // NegotiateAlgorithm: the first name of ClientList (comma-separated, empty pieces dropped)
  // that ServerList also holds, compared without regard to case; none raises ENvError of
  // ErrorCode with both lists in the message.
  static AnsiString NegotiateAlgorithm(AnsiStringView ClientList, AnsiStringView ServerList, TNvErrorCode ErrorCode);
  // DeriveKey: Size bytes of HASH(K || H || Letter || session id), extended as RFC 4253
  // section 7.2 says; K is given as an mpint.
  static TSecretBytes DeriveKey(TNvHashAlgorithm Hash, std::span<const uint8_t> KAsMPInt, std::span<const uint8_t> H,
                                char Letter, std::span<const uint8_t> SessionID, size_t Size);
  // CheckGroup: a group-exchange group fit for use: p an odd (probable) safe prime of
  // MinGroupBits to MaxGroupBits bits, 1 < g < p - 1; raises seErrorDiffieHelmanKeyLength for
  // the size and seInvalidMessage for the form.
  static void CheckGroup(const TBigInteger &P, const TBigInteger &G);
  // VerifyKeySignature: the host key of the blob when Signature (the signature blob's inner
  // bytes) is its signature of Data under Hash; a bad signature raises seHostKeyNotVerifed.
  static std::unique_ptr<TNvKey> VerifyKeySignature(std::span<const uint8_t> HostKeyBlob, std::span<const uint8_t> Data,
                                                    std::span<const uint8_t> Signature, TNvHashAlgorithm Hash);

  // DeriveDirectionKeys: the keyed objects of one direction from the shared secret (as an
  // mpint), the exchange hash and the session identifier: client to server takes the
  // letters A, C and E, server to client B, D and F; ForSending picks the encrypting side.
  static TSshDirectionKeys DeriveDirectionKeys(TNvHashAlgorithm Hash, std::span<const uint8_t> KAsMPInt,
                                               std::span<const uint8_t> H, std::span<const uint8_t> SessionID,
                                               bool ClientToServer, bool ForSending, TNvSymmetricAlgorithm Cipher,
                                               TNvHMACAlgorithm Mac, TNvCompressionAlgorithm Compression);

  TKeyExchangeStatus Status() const noexcept { return FStatus; }
  bool StartedByHost() const noexcept { return FStartedByHost; }
  TNvKeyExchangeAlgorithm KeyExchangeAlgorithm() const noexcept { return FKeyExchangeAlgorithm; }
  const TBytes &ExchangeHash() const noexcept { return FHash; }
  // ExponentBits: the bits of randomness in this side's Diffie-Hellman exponent.
  size_t ExponentBits() const noexcept { return FExponentBytes * 8; }

 protected:
  void SendKexInit();
  void ProcessKexInit(TSsh2Packet &Packet);
  void SendFirstMethodMessage();
  void SendDHInit();
  void ProcessDHReply(TSsh2Packet &Packet);
  void SendGexRequest();
  void ProcessGexGroup(TSsh2Packet &Packet);
  void SendGexInit();
  void ProcessGexReply(TSsh2Packet &Packet);
  void SendECDHInit();
  void ProcessECDHReply(TSsh2Packet &Packet);
  void SendNewKeys();
  void ProcessNewKeys(TSsh2Packet &Packet);

 private:
  bool IsCurveMethod() const noexcept;
  bool IsGroupExchange() const noexcept;
  void MakeExponent(const TBigInteger &P, const TBigInteger &G);
  void VerifyHostKey(std::span<const uint8_t> HostKeyBlob, std::span<const uint8_t> SignatureBlob);
  void SetExchangeHash(const TBytes &HashInput);
  TSshDirectionKeys MakeKeys(bool ClientToServer);
  void WriteHashPrefix(TSSH2DataStream &S, std::span<const uint8_t> HostKeyBlob) const;

  bool FStartedByHost = false;
  TSsh2Connection &FCon;
  TBytes FServerInitPayload;
  TBytes FClientInitPayload;
  TKeyExchangeStatus FStatus = TKeyExchangeStatus::sINITIAL;
  TNvKeyExchangeAlgorithm FKeyExchangeAlgorithm = TNvKeyExchangeAlgorithm::keCurve25519Sha256;
  TNvHashAlgorithm FHashAlgorithm = TNvHashAlgorithm::haSHA256;
  TBigInteger FDHGroupPrime;
  TBigInteger FExchSafePrime;
  TBigInteger g, x, e, f;
  size_t FExponentBytes = 0;
  TSecretBytes FPreKeyBuf;
  TNvECName FECName = TNvECName::x25519;
  std::unique_ptr<TNvKey> FECKey;
  TBytes FClientKeyBuf;
  TBytes FServerKeyBuf;
  TNvHashAlgorithm FSignatureHashAlg = TNvHashAlgorithm::haNone;
  AnsiString FHostKeyName;
  TBytes FHash;
  TBytes FSessionID;
  bool FStrict = false;
  // The negotiated names, recorded in the connection information.
  TNvSymmetricAlgorithm FCipher[2] = {};
  TNvHMACAlgorithm FMac[2] = {};
  TNvCompressionAlgorithm FCompression[2] = {};
};

}  // namespace qn
