// The server side of the SSL 3.0 to TLS 1.3 handshake (RFC 5246 section 7): the answer to a
// ClientHello, the RSA, DHE and ECDHE key exchanges, client certificates, resumption from
// session tickets (RFC 5077) and from a session cache, and secure renegotiation (RFC 5746).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tls/ClientHandshakeLayer.h"
#include "tls/HandshakeLayer.h"
#include "tls/Tls1HandshakeProtocol.h"

namespace qn {

// TNvServerSessionCache: sessions a server may resume by their session ID. Entries live in
// this process's memory only, for Lifetime seconds; the oldest go first when the cache is
// full.
class TNvServerSessionCache {
 public:
  explicit TNvServerSessionCache(Cardinal Lifetime = 600, size_t Capacity = 1024)
      : FLifetime(Lifetime), FCapacity(Capacity) {}
  TNvServerSessionCache(const TNvServerSessionCache &) = delete;
  TNvServerSessionCache &operator=(const TNvServerSessionCache &) = delete;
  // Store: keeps a copy of Session under its session ID (an empty ID is not stored).
  void Store(const TNvSSLSessionInfo &Session, Cardinal Now);
  // Find: copies the live session of ID into Session; false when there is none.
  bool Find(const TBytes &ID, TNvSSLSessionInfo &Session, Cardinal Now);
  // Remove: forgets the session of ID.
  void Remove(const TBytes &ID);
  size_t Count();

 private:
  struct TEntry {
    std::unique_ptr<TNvSSLSessionInfo> Session;
    Cardinal Created = 0;
  };
  std::mutex FLock;
  std::map<TBytes, TEntry> FEntries;
  Cardinal FLifetime;
  size_t FCapacity;
};

// TNvAfterClientHelloEvent: may cancel a handshake once the ClientHello has been read.
using TNvAfterClientHelloEvent = std::function<void(THandshakeLayer &Sender, bool &Cancel)>;

// TServerHandshakeLayer: answers TLS 1.3 too when built with TlsAllProtocolServiceFactory
// (full handshakes with a HelloRetryRequest where needed and a CertificateRequest where a
// client certificate is required, PSK (psk_dhe_ke) resumption from its own tickets; 0-RTT
// data is never accepted).
class TServerHandshakeLayer : public THandshakeLayer {
 public:
  TServerHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options,
                        TProtocolServiceFactory ServiceFactory = TlsProtocolServiceFactory());
  ~TServerHandshakeLayer() override;

  void ResetState() override;
  void ClearKeys() override;
  // StartHandshake: a server waits for the client's hello; raises ENvError(seInvalidInputArgs).
  void StartHandshake() override;
  // Renegotiate: sends a HelloRequest (RFC 5246 section 7.4.1.1).
  void Renegotiate() override;
  void ProcessHandshakeMessage(THandshakeMessage &Message) override;
  void ReplyToMessage(TNvHandshakeType HandshakeType) override;

  // WasResumed: the last completed handshake resumed a session (from a ticket or the cache).
  bool WasResumed() const { return FWasResumed; }
  // KeyExchangeGroup: the group of the last DHE or ECDHE key exchange.
  TNvKExNamedGroupType KeyExchangeGroup() const { return FECGroup; }
  // ClientProtocol: the highest version the last ClientHello offered.
  TNvSSLProtocol ClientProtocol() const { return FClientProtocol; }

  // OnSelectCertificate: fills this side's certificate list (leaf first, each with its
  // private key); called with a null Acceptable.
  TNvSelectCertificateEvent OnSelectCertificate;
  TNvAfterClientHelloEvent OnAfterClientHello;
  // SessionCache: when set, full handshakes get a random session ID and sessions with the
  // extended master secret are kept there for resumption (not owned).
  TNvServerSessionCache *SessionCache = nullptr;
  // DHParameters: when its prime P is set, DHE suites use P and G instead of an RFC 7919 group
  // (a server given its own parameters); KeyExchangeGroup still names the group the client's
  // list would have chosen. Y and X are not used.
  TNvDHData DHParameters;

 private:
  // EnabledProtocols: the versions this layer has a service for among those enabled.
  TNvSSLProtocols EnabledProtocols();
  // ServableProtocols: those of EnabledProtocols this layer answers.
  TNvSSLProtocols ServableProtocols();
  void LoadOwnCertificates();
  bool CertificateFits(TNvSSLCipherAlgorithm Suite);
  void ProcessClientHello(THandshakeMessage &Message);
  void ProcessClientHelloExtensions(THandshakeMessage &Message);
  bool TryResumeFromTicket(const TTLSSessionTicketExtension &Ticket);
  bool TryResumeFromCache(const TBytes &SessionID);
  void ChooseCipherSuite(const TNvSSLCipherAlgorithmArray &Offered);
  void ChooseCompression(const std::vector<TNvCompression> &Offered);
  void ProcessClientHello13(const TNvSSLCipherAlgorithmArray &Offered, const std::vector<TNvCompression> &Compressions);
  // FindResumableIdentity13: the first offered ticket this side can resume, its binder
  // checked (a wrong one ends the handshake); -1 when none.
  Integer FindResumableIdentity13();
  void SendServerFlight13();
  void SendNewSessionTickets13();
  void SendServerFlight();
  void SendServerHello();
  void SendServerKeyExchange();
  void SendDheParameters();
  void SendEcdheParameters();
  void SendNewSessionTicket();
  void ProcessClientCertificate(THandshakeMessage &Message);
  void ProcessClientKeyExchange(THandshakeMessage &Message);
  void ProcessClientFinished(THandshakeMessage &Message);
  void CompleteHandshake();
  void IgnoreClientHello();
  [[noreturn]] void Unexpected();

  TSecretBytes FPreMasterSecret;
  TNvSSLProtocol FClientProtocol = TNvSSLProtocol::spSsl3;
  TNvSSLVersionRec FClientVersion;
  TNvDHData FDHKey;
  std::unique_ptr<TNvKey> FECKey;
  TNvKExNamedGroupType FECGroup = TNvKExNamedGroupType::kex_x25519;  // also the DHE group
  TNvSSLSessionInfo FNewSessionInfo;
  bool FHasSignatureAlgorithmsExtension = false;
  bool FHasSupportedGroupsExtension = false;
  bool FClientListsTls13 = false;
  Integer FClientShareIndex = -1;
  // FNeedHelloRetryRequest: TLS 1.3, the client's shares hold no group this side takes.
  bool FNeedHelloRetryRequest = false;
  TNvKExNamedGroupType FRetryGroup = TNvKExNamedGroupType::kex_x25519;
  bool FClientRenegotiationInfo = false;
  bool FResumeFromTicket = false;
  bool FWasResumed = false;
  bool FIsRenegotiation = false;
  bool FHelloIgnored = false;
  bool FHelloRequestSent = false;
  TBytes FClientSessionID;
  // The TLS 1.3 ClientHello as received, for the PSK binder.
  TBytes FClientHelloWire;
  // Certificates converted from the options' event, owned here.
  std::vector<std::unique_ptr<TTlsCertificate>> FOwnedCertificates;
};

// ServerHandshakeLayerClass: makes server layers for a record layer; each gets Certificates
// as its OnSelectCertificate and Validation (which judges client certificates) as its
// OnValidateRemoteChain.
THandshakeLayerClass ServerHandshakeLayerClass(TNvSelectCertificateEvent Certificates,
                                               TNvRemoteChainValidation Validation = nullptr,
                                               TNvServerSessionCache *Cache = nullptr,
                                               TProtocolServiceFactory ServiceFactory = TlsProtocolServiceFactory());

}  // namespace qn
