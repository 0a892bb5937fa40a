// The TLS 1.3 half of a handshake (RFC 8446): the key schedule stages run over the handshake
// layer's transcript, the record keys of each direction, key updates, the Certificate,
// CertificateRequest, CertificateVerify and Finished bodies, NewSessionTicket and the
// pre-shared-key binder. Used by both the client and the server layer.
#pragma once

#include <memory>

#include "tls/HandshakeLayer.h"
#include "tls/Tls13KeySchedule.h"

namespace qn {

class TTls13HandshakeProtocol final : public THandshakeProtocolService {
 public:
  TTls13HandshakeProtocol(THandshakeLayer &Owner, TNvSSLConnectionEnd Entity);
  TTls13HandshakeProtocol(THandshakeProtocolService *Clone, TNvSSLConnectionEnd Entity);
  ~TTls13HandshakeProtocol() override;

  // TranscriptClientHello1Hash: the transcript becomes one message_hash message over the
  // first ClientHello (RFC 8446 section 4.4.1); call it while it holds exactly that hello.
  void TranscriptClientHello1Hash() override;
  void CreateClientHello1Hash() override;
  void MakeEarlySecret(const TBytes &PreSharedKey) override;
  // MakeHandshakeTrafficSecret: over the transcript so far (ClientHello and ServerHello).
  void MakeHandshakeTrafficSecret(const TBytes &Premaster) override;
  void MakeApplicationTrafficSecret() override;
  void MakeResumptionMasterSecret() override;
  void UpdateClientApplicationTrafficSecret() override;
  void UpdateServerApplicationTrafficSecret() override;

  // InitializeCipherSuite: AEAD keys and IVs of the current traffic secrets for CipherPart;
  // a definition that is not AEAD raises ENvError(seInvalidInputArgs).
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition &Definition,
                                                      TCipherPart CipherPart) override;
  // MakeMasterSecret: TLS 1.3 has no master secret of that kind; does nothing.
  void MakeMasterSecret(const TBytes &Premaster, const TBytes &Random, const AnsiString &Label) override;
  // MakeCertificateRequestMessage: a fresh 16-byte context and a signature_algorithms
  // extension (RFC 8446 section 4.3.2); DNList is not used.
  void MakeCertificateRequestMessage(THandshakeMessage &Message, const TNvDistinguishedNameList *DNList) override;
  // ParseCertificateRequestMessage: keeps the context; an empty name list (TLS 1.3 names no
  // authorities here), so the application is still asked for a certificate.
  std::unique_ptr<TNvDistinguishedNameList> ParseCertificateRequestMessage(THandshakeMessage &Message) override;
  // WriteCertificateMessage: the request context, then each certificate with an empty
  // extensions block (RFC 8446 section 4.4.2).
  void WriteCertificateMessage(THandshakeMessage &Message, const std::vector<TBytes> *CertList) override;
  // ReadCertificateMessage: the context must be the one this side sent (empty when none), else
  // decode_error; lengths past the body send decode_error.
  std::vector<TBytes> ReadCertificateMessage(THandshakeMessage &Message) override;
  // WriteCertificateVerifyMessage: RSA-PSS, ECDSA or Ed25519 over the signed content of RFC
  // 8446 section 4.4.3.
  void WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate) override;
  // VerifyCertificateMessage: the peer's CertificateVerify over the transcript so far.
  void VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) override;
  void WriteFinishedMessage(THandshakeMessage &Message) override;
  // VerifyFinishedMessage: a wrong length sends decode_error, a wrong value decrypt_error.
  void VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) override;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TNvSSLProtocol GetProtocol() const override { return TNvSSLProtocol::spTls13; }

  // ParseNewSessionTicketMessage: appends the ticket (RFC 8446 section 4.6.1) to the
  // session's list while it holds fewer than eight, its lifetime capped at seven days; the session's master secret becomes
  // the resumption master secret and the session can be resumed. A malformed body sends
  // decode_error.
  void ParseNewSessionTicketMessage(THandshakeMessage &Message, TNvSSLSessionInfo &SessionInfo);
  // WriteBinderKey: the completed ClientHello ends in a pre-shared-key extension with one
  // binder of placeholder bytes; they become the binder of the ticket (RFC 8446 section
  // 4.2.11.2). Also runs the early stage with the ticket's key.
  void WriteBinderKey(THandshakeMessage &ClientHello, const TBytes &MasterSecret, const TBytes &TicketNonce);

  TTls13KeySchedule &Schedule();

 private:
  TBytes SignedContent(bool OfServer);
  TBytes FinishedValue(bool OfClient);

  std::unique_ptr<TTls13KeySchedule> FSchedule;
  TBytes FClientHello1Hash;
  TBytes FLocalCertificateRequestContext;
  TBytes FRemoteCertificateRequestContext;
  // The handshake traffic secret of a direction serves its Finished only once.
  bool FClientHandshakeSecretUsed = false;
  bool FServerHandshakeSecretUsed = false;
};

// TlsAllProtocolServiceFactory: the TLS 1.0 to 1.3 services (null for other versions).
TProtocolServiceFactory TlsAllProtocolServiceFactory();

}  // namespace qn
