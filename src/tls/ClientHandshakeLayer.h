// The client side of the TLS 1.0 to 1.2 handshake (RFC 5246 section 7): the ClientHello, the
// checks of the ServerHello, the server's key exchange, the client's answer, resumption and
// renegotiation (RFC 5746).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "crypto/BigInteger.h"
#include "keys/Key.h"
#include "tls/HandshakeLayer.h"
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

  TClientHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options,
                        TProtocolServiceFactory ServiceFactory = TlsProtocolServiceFactory());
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

  // OnSelectCertificate: asked for this side's certificates when the server requests one.
  TNvSelectCertificateEvent OnSelectCertificate;

 private:
  // EnabledProtocols: the versions this layer can run (TLS 1.0 to 1.2, and SSL 3.0 when its
  // service factory has it) among those enabled.
  TNvSSLProtocols EnabledProtocols();
  void PrepareECExtensions();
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
  [[noreturn]] void Unexpected();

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
