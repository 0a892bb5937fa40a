// The SSL 3.0 half of a handshake (RFC 6101): the key-derivation stream of MD5 and SHA-1, the
// master secret, the key block and the cipher suite made from it, and the Finished and
// CertificateVerify values made with the SSL 3.0 handshake MAC. SSL 3.0 is broken (RFC
// 7568): no default factory offers it.
#pragma once

#include <memory>

#include "crypto/Hashes.h"
#include "tls/HandshakeLayer.h"

namespace qn {

// TSsl3DeriveBytes: the stream of RFC 6101 sections 6.1 and 6.2.2: block i is
// MD5(secret, SHA-1(salt_i, secret, random)) with salt_i the letter 64 + i repeated i times.
// With ClientServer the random is used as given (client random, then server random), else its
// halves are exchanged. A random other than 64 bytes raises ENvError(seInvalidInputArgs); more
// than 26 blocks (416 bytes) raise ENvError(seSsl3PseudoRandomError). The state is wiped when
// the object goes.
class TSsl3DeriveBytes {
 public:
  static constexpr Integer kMaxBlocks = 26;
  TSsl3DeriveBytes(const TBytes &Secret, const TBytes &Random, bool ClientServer);
  ~TSsl3DeriveBytes();
  TSsl3DeriveBytes(const TSsl3DeriveBytes &) = delete;
  TSsl3DeriveBytes &operator=(const TSsl3DeriveBytes &) = delete;
  // GetBytes: the next Count bytes; a negative count raises ENvError(seInvalidInputArgs).
  TBytes GetBytes(Integer Count);
  void Reset();

 private:
  void NextBlock();

  TBytes FSecret;
  TBytes FNextBytes;
  Integer FReadCount = 0;
  TBytes FRandom;
  THash_MD5 FMD5;
  THash_SHA1 FSHA1;
  Integer FIteration = 1;
};

class TSsl3HandshakeProtocol final : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::MakeMasterSecret;
  using THandshakeProtocolService::THandshakeProtocolService;

  // Finished senders (RFC 6101 section 5.6.9).
  static constexpr uint8_t kClientSender[4] = {0x43, 0x4C, 0x4E, 0x54};
  static constexpr uint8_t kServerSender[4] = {0x53, 0x52, 0x56, 0x52};
  static constexpr Integer kFinishedLength = 36;

  // InitializeCipherSuite: both directions from the key block; a suite whose MAC is neither
  // MD5 nor SHA-1 cannot run under SSL 3.0 and raises ENvError(seInvalidCipherAlgorithm).
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition &Definition,
                                                      TCipherPart CipherPart) override;
  // MakeMasterSecret: the first 48 bytes of the stream over the premaster and the randoms;
  // the label is not used.
  void MakeMasterSecret(const TBytes &Premaster, const TBytes &Random, const AnsiString &Label) override;
  void WriteFinishedMessage(THandshakeMessage &Message) override;
  // VerifyFinishedMessage: Size other than 36 sends decode_error, a mismatch decrypt_error.
  void VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) override;
  // CertificateVerify signs the two handshake MACs over the messages without a sender
  // (RFC 6101 section 5.6.8): both for RSA, the SHA-1 one for EC keys.
  void WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate) override;
  void VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) override;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TNvSSLProtocol GetProtocol() const override { return TNvSSLProtocol::spSsl3; }

 private:
  // HandshakeMac: the two MACs over the transcript, followed by Sender when given.
  TBytes HandshakeMac(const uint8_t *Sender);
};

// Ssl3ProtocolServiceFactory: the SSL 3.0 service, and Next's services for the other versions.
// Only a layer built with it can run SSL 3.0, and then only when the options enable it.
TProtocolServiceFactory Ssl3ProtocolServiceFactory(TProtocolServiceFactory Next);

}  // namespace qn
