// The TLS 1.0, 1.1 and 1.2 halves of a handshake: the pseudo-random functions (RFC 2246
// section 5, RFC 5246 section 5), the master secret (plain, and extended by RFC 7627), the key
// block and the cipher suite built from it, the Finished verify data, and the TLS 1.2
// signature-and-hash fields.
#pragma once

#include <memory>
#include <vector>

#include "crypto/HMAC.h"
#include "tls/HandshakeLayer.h"

namespace qn {

// TExpansionDeriveBytes: the stream P_hash(Secret, Seed) of RFC 5246 section 5. A null hash
// class or an empty seed raises ENvError(seInvalidInputArgs); the state is wiped when the
// object goes.
class TExpansionDeriveBytes {
 public:
  TExpansionDeriveBytes(THashAlgorithmClass HashAlgorithm, const TBytes &Secret, const TBytes &Seed);
  ~TExpansionDeriveBytes();
  TExpansionDeriveBytes(const TExpansionDeriveBytes &) = delete;
  TExpansionDeriveBytes &operator=(const TExpansionDeriveBytes &) = delete;

  // GetBytes: the next Count bytes of the stream (successive calls give consecutive pieces);
  // a negative count raises ENvError(seInvalidInputArgs).
  TBytes GetBytes(Integer Count);
  // Reset: back to the start of the stream.
  void Reset();

 private:
  void NextBlock();

  std::unique_ptr<THMAC> FHMAC;
  Integer FHashSize = 0;
  TBytes FSeed;
  TBytes FNextBytes;
  Integer FReadCount = 0;
  TBytes FAi;
};

// TPseudoRandomDeriveBytes: a TLS PRF(Secret, Label, Seed) read as a stream. An empty label
// raises ENvError(seInvalidInputArgs).
class TPseudoRandomDeriveBytes {
 public:
  virtual ~TPseudoRandomDeriveBytes() = default;
  TPseudoRandomDeriveBytes(const TPseudoRandomDeriveBytes &) = delete;
  TPseudoRandomDeriveBytes &operator=(const TPseudoRandomDeriveBytes &) = delete;
  virtual TBytes GetBytes(Integer Count) = 0;

 protected:
  explicit TPseudoRandomDeriveBytes(TNvHashAlgorithm HashAlgorithm) : FHashAlgorithm(HashAlgorithm) {}
  static TBytes LabelAndSeed(AnsiStringView Label, const TBytes &Seed);
  TNvHashAlgorithm FHashAlgorithm;
};

// TPseudoRandomDeriveBytes1: the TLS 1.0 and 1.1 PRF: P_MD5 over the first half of the secret
// XOR P_SHA1 over the second (the halves share the middle byte of an odd-length secret).
class TPseudoRandomDeriveBytes1 final : public TPseudoRandomDeriveBytes {
 public:
  TPseudoRandomDeriveBytes1(const TBytes &Secret, AnsiStringView Label, const TBytes &Seed,
                            TNvHashAlgorithm HashAlgorithm);
  TBytes GetBytes(Integer Count) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> FMD5;
  std::unique_ptr<TExpansionDeriveBytes> FSHA1;
};

// TPseudoRandomDeriveBytes12: the TLS 1.2 PRF: P_SHA384 for haSHA384, P_SHA256 otherwise.
class TPseudoRandomDeriveBytes12 final : public TPseudoRandomDeriveBytes {
 public:
  TPseudoRandomDeriveBytes12(const TBytes &Secret, AnsiStringView Label, const TBytes &Seed,
                             TNvHashAlgorithm HashAlgorithm);
  TBytes GetBytes(Integer Count) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> FHMAC;
};

// TPseudoRandomDeriveBytesClass: makes the PRF stream of a version.
using TPseudoRandomDeriveBytesClass = std::unique_ptr<TPseudoRandomDeriveBytes> (*)(const TBytes &Secret,
                                                                                    AnsiStringView Label,
                                                                                    const TBytes &Seed,
                                                                                    TNvHashAlgorithm HashAlgorithm);

// TTlsCustomHandshakeProtocol: what TLS 1.0, 1.1 and 1.2 share.
class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::MakeMasterSecret;
  using THandshakeProtocolService::THandshakeProtocolService;

  virtual TPseudoRandomDeriveBytesClass GetPRFClass() const = 0;
  // InitializeCipherSuite: both directions from the key block (RFC 5246 section 6.3);
  // CipherPart is not consulted. The caller owns the result.
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition &Definition,
                                                      TCipherPart CipherPart) override;
  void MakeMasterSecret(const TBytes &Premaster, const TBytes &Random, const AnsiString &Label) override;
  // WriteFinishedMessage: the 12 bytes of verify data (RFC 5246 section 7.4.9).
  void WriteFinishedMessage(THandshakeMessage &Message) override;
  // VerifyFinishedMessage: Size other than 12 sends decode_error, a mismatch decrypt_error.
  void VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) override;

 protected:
  TBytes VerifyData(bool OfClient);
  TNvHashAlgorithm SuiteHash() const;
};

class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TNvSSLProtocol GetProtocol() const override { return TNvSSLProtocol::spTls1; }
  TPseudoRandomDeriveBytesClass GetPRFClass() const override;
};

class TTls11HandshakeProtocol final : public TTls10HandshakeProtocol {
 public:
  using TTls10HandshakeProtocol::TTls10HandshakeProtocol;
  TNvSSLProtocol GetProtocol() const override { return TNvSSLProtocol::spTls11; }
};

// TTls12HandshakeProtocol: adds the signature-and-hash fields of RFC 5246 sections 7.4.1.4.1,
// 7.4.3, 7.4.4 and 7.4.8.
class TTls12HandshakeProtocol final : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TNvSSLProtocol GetProtocol() const override { return TNvSSLProtocol::spTls12; }
  TPseudoRandomDeriveBytesClass GetPRFClass() const override;

  // WriteSignatureAndHash: the 13 schemes without SHA-1.
  void WriteSignatureAndHash(THandshakeMessage &Message) override;
  // ReadSignatureAndHash: keeps the known schemes of the peer's list in its order.
  void ReadSignatureAndHash(THandshakeMessage &Message) override;
  // WriteCertificateVerifyMessage: signs with the first scheme of the peer's list that fits
  // the certificate; none sends unsupported_certificate.
  void WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate) override;
  void VerifyServerKeyExchange(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) override;
  // WriteServerKeyExchangeSignature: the first scheme of the client's signature_algorithms
  // that fits the certificate (without that extension SHA-1 with the certificate's key, RFC
  // 5246 section 7.4.1.4.1); none sends handshake_failure.
  void WriteServerKeyExchangeSignature(THandshakeMessage &Message, TTlsCertificate &Certificate) override;
  void VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) override;

  const std::vector<TNvSSLSignatureScheme> &RemoteAllowedSignatureSchemes() const {
    return FRemoteAllowedSignatureSchemes;
  }

 private:
  std::vector<TNvSSLSignatureScheme> FRemoteAllowedSignatureSchemes;
};

// TlsProtocolServiceFactory: the TLS 1.0, 1.1 and 1.2 services (null for other versions).
TProtocolServiceFactory TlsProtocolServiceFactory();

}  // namespace qn
