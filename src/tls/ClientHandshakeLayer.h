// The client side of the TLS handshake: TLS 1.0 to 1.2 (RFC 5246 section 7) with the checks
// of the ServerHello, the server's key exchange, the client's answer, resumption and
// renegotiation (RFC 5746); and TLS 1.3 (RFC 8446) with key shares, HelloRetryRequest,
// EncryptedExtensions, tickets and pre-shared keys, and KeyUpdate.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "crypto/BigInteger.h"
#include "keys/Key.h"
#include "tls/HandshakeLayer.h"
#include "tls/Tls13HandshakeProtocol.h"
#include "tls/Tls1HandshakeProtocol.h"

namespace qn {

// TNvDHData: the server's DHE parameters (X stays empty on the client).
struct TNvDHData {
  TBigInteger P;
  TBigInteger G;
  TBigInteger Y;
  TBigInteger X;
};

// TNvSelectCertificateEvent: fills CertList with this side's certificates (leaf first, each
// with its private key) when the server asks for one; Acceptable holds the CA names the
// server named.
using TNvSelectCertificateEvent =
    std::function<void(const TNvDistinguishedNameList *Acceptable, std::vector<TTlsCertificate *> &CertList)>;

class TClientHandshakeLayer : public THandshakeLayer {
 public:
  // The server's random ends with these when it could have answered with a higher version
  // (RFC 8446 section 4.1.3).
  static constexpr uint8_t kDowngradeTls12[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 1};
  static constexpr uint8_t kDowngradeTls11[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0};
  static constexpr uint8_t kNamedCurve = 3;
  // The random of a HelloRetryRequest: SHA-256 of "HelloRetryRequest" (RFC 8446 section 4.1.3).
  static constexpr uint8_t kHelloRetryRequestRandom[32] = {
      0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
      0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

  TClientHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options,
                        TProtocolServiceFactory ServiceFactory = TlsAllProtocolServiceFactory());
  ~TClientHandshakeLayer() override;

  void ClearKeys() override;
  // StartHandshake: sends the ClientHello. Raises ENvError seInvalidInputArgs without a
  // client extension list, seInvalidCipherAlgorithm when no suite fits the enabled versions.
  void StartHandshake() override;
  void Renegotiate() override;
  void ProcessHandshakeMessage(THandshakeMessage &Message) override;
  void ReplyToMessage(TNvHandshakeType HandshakeType) override;

  bool MutualAuthentication() const { return FMutualAuthentication; }
  // WasResumed: the last completed handshake resumed a session.
  bool WasResumed() const { return FWasResumed; }
  // OfferedCipherSuites: the suites of the last ClientHello, in its order.
  const TNvSSLCipherAlgorithmArray &OfferedCipherSuites() const { return FOfferedSuites; }
  // WasHelloRetryRequest: the last ServerHello was a TLS 1.3 HelloRetryRequest.
  bool WasHelloRetryRequest() const { return FWasHelloRetryRequest; }
  // HelloRetryRequests: how many HelloRetryRequests this connection answered.
  Integer HelloRetryRequests() const { return FHelloRetryRequests; }

  // OnSelectCertificate: asked for this side's certificates when the server requests one.
  TNvSelectCertificateEvent OnSelectCertificate;

 private:
  // EnabledProtocols: the versions this layer can run (TLS 1.0 to 1.3, and SSL 3.0 when its
  // service factory has it) among those enabled.
  TNvSSLProtocols EnabledProtocols();
  void PrepareECExtensions();
  // The TLS 1.3 steps.
  TTls13HandshakeProtocol &Service13() const;
  // FreshTicket: the session's first ticket when it may still be used, else null.
  const TNvNewSessionTicket *FreshTicket() const;
  void AddPskKeyExchangeModes();
  void AddPreSharedKey(const TNvNewSessionTicket &Ticket);
  void PrepareTls13Hello();
  void ProcessHandshakeMessage13(THandshakeMessage &Message);
  void ProcessServerHello13(const TBytes &SessionId, bool IsHelloRetryRequest);
  void ProcessHelloRetryRequest();
  void MakeKeyShareSecret();
  void ProcessEncryptedExtensions(THandshakeMessage &Message);
  void SendClientFinishedTls13();
  void CompleteHandshake13();
  // A CertificateRequest after the TLS 1.3 handshake, when the hello offered
  // post_handshake_auth: answered with Certificate, CertificateVerify and Finished over the
  // handshake's transcript and the request (RFC 8446 section 4.6.2).
  void KeepPostHandshakeTranscript();
  void ProcessPostHandshakeCertificateRequest(THandshakeMessage &Message);
  void ReplyToPostHandshakeAuth();
  // CheckServerExtensions: the rules of the server's extensions from index First on, for a
  // ServerHello or (Encrypted) the EncryptedExtensions.
  void CheckServerExtensions(Integer First, bool Encrypted, bool IsHelloRetryRequest);
  void ProcessHelloRequest(THandshakeMessage &Message);
  void ProcessServerHello(THandshakeMessage &Message);
  void ProcessServerHelloExtensions(THandshakeMessage &Message);
  void ProcessServerKeyExchange(THandshakeMessage &Message);
  void ProcessCertificateRequest(THandshakeMessage &Message);
  void ProcessServerHelloDone(THandshakeMessage &Message);
  void SendClientResponse();
  void SendClientKeyExchange();
  void ProcessServerFinished(THandshakeMessage &Message);
  void CompleteHandshake();
  void ProcessNewSessionTicket(THandshakeMessage &Message);
  // OffersTicket: the hello's session-ticket extension carries a ticket to resume.
  bool OffersTicket() const;
  [[noreturn]] void Unexpected();

  bool FWasHelloRetryRequest = false;
  // FPostHandshakeTranscript: the transcript through this side's Finished, kept only while a
  // post-handshake certificate request may come; FPostHandshakeRequest: one is being answered.
  TBytes FPostHandshakeTranscript;
  bool FPostHandshakeRequest = false;
  Integer FHelloRetryRequests = 0;
  // FSelectedTls13: the ServerHello's supported_versions chose TLS 1.3.
  bool FSelectedTls13 = false;
  // FOfferedTicket: the last ClientHello offered the session's first ticket as its PSK.
  bool FOfferedTicket = false;
  bool FMutualAuthentication = false;
  TNvDHData FDHServerKey;
  std::unique_ptr<TNvKey> FECClientKey;
  TBytes FECServerPoint;
  bool FHasServerKeyExchange = false;
  bool FWasResumed = false;
  bool FIsRenegotiation = false;
  bool FIgnoredHelloRequest = false;
  TNvHandshakeType FStateBeforeHelloRequest = TNvHandshakeType::htNothing;
  TNvSSLVersionRec FOfferedVersion;
  TNvSSLCipherAlgorithmArray FOfferedSuites;
  TBytes FOfferedSessionID;
};

// ClientHandshakeLayerClass: makes client layers for a record layer; each gets Validation as
// its OnValidateRemoteChain (null: every chain is refused).
THandshakeLayerClass ClientHandshakeLayerClass(TNvRemoteChainValidation Validation);
// ClientHandshakeLayerClass: the same, each layer also given SelectCertificate as its
// OnSelectCertificate.
THandshakeLayerClass ClientHandshakeLayerClass(TNvRemoteChainValidation Validation,
                                               TNvSelectCertificateEvent SelectCertificate);

}  // namespace qn
