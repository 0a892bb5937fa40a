// The TLS client through which connections to a server are made: it opens its own TCP
// transport (or runs over two callbacks), gathers the session's settings, starts TLS on
// request and judges the server's certificate chain.
#pragma once

#include <memory>
#include <vector>

#include "keys/CRLCache.h"
#include "net/RkVioOptions.h"
#include "nvbase/NvThread.h"
#include "tls/CertificateChainCheck.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/NvSecureSocket.h"

namespace qn {

class TNvCertificate;
class TNvStorage;
class TNvDistinguishedNameList;

// TNvSSLSecurityOptions: the trust and certificate-check switches of a client.
struct TNvSSLSecurityOptions {
  // AllowLoadCRLByHttp: a missing revocation list may be fetched through CRLLoader.
  bool AllowLoadCRLByHttp = true;
  // DisableCRLValidation: the chain check asks for no revocation list.
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  // TrustServerCertificate: the chain is not checked at all.
  bool TrustServerCertificate = false;
  // TrustStorageCertificates: the client's Storage is searched for issuers too.
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  // IdentityDNSName: sent as server_name and matched against the server certificate; empty:
  // no name is sent and none is matched.
  String IdentityDNSName;
  // ServerCertDN: the expected subject; the client only carries it.
  String ServerCertDN;
};

// DefaultDriverCipherSuites: the suites a database connection offers, in preference order.
const TNvSSLCipherAlgorithmArray &DefaultDriverCipherSuites();

// AddDefaultCipherSuites: appends the general default list (AEADOnly: only its leading
// AEAD suites); IsDefaultCipherSuites: Suites is exactly that list.
void AddDefaultCipherSuites(TNvSSLCipherAlgorithmArray &Suites, bool AEADOnly = false);
bool IsDefaultCipherSuites(const TNvSSLCipherAlgorithmArray &Suites, bool AEADOnly = false);

struct TNvSSLClientOptions;

class TNvSSLClient {
 public:
  // TServerCertificateValidation: the last word on the server certificate; may change Errors.
  using TServerCertificateValidation =
      std::function<void(TNvSSLClient &Sender, TNvCertificate *Leaf, const std::vector<TNvCertificate *> *Chain,
                         TNvCertificateStatusSet &Errors)>;

  // TAsyncReceiveEvent: new decrypted data is waiting; TAsyncErrorEvent: an error escaped
  // the former.
  using TAsyncReceiveEvent = std::function<void(TNvSSLClient &Sender)>;
  using TAsyncErrorEvent = std::function<void(TNvSSLClient &Sender, const std::exception &E)>;

  TNvSSLClient();
  ~TNvSSLClient();
  TNvSSLClient(const TNvSSLClient &) = delete;
  TNvSSLClient &operator=(const TNvSSLClient &) = delete;

  using TNotifyEvent = std::function<void(TNvSSLClient &Sender)>;
  // Around Connect and Disconnect of an open connection; AfterDisconnect fires once
  // Disconnect closed it. Freeing the client fires none.
  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;

  // Connect: a TCP connection (through ProxyOptions when set) to HostName:Port, not yet
  // secure. Raises ENvError seWrongHostname / seWrongPort before anything is opened.
  void Connect();
  // SetVio: the client continues over Vio, an open transport it owns from now on; nothing
  // is connected. Null raises ENvError(seInvalidInputArgs).
  void SetVio(std::unique_ptr<TRkVio> Vio);
  // GetLastException: the connection's last error (see TCustomSecureConnection), or null.
  std::exception_ptr GetLastException() { return FConnection ? FConnection->LastException() : nullptr; }
  // SetIOHandler: the client continues over the callbacks (TLS inside another tunnel).
  void SetIOHandler(TNvReceiveDataEvent OnReceive, TNvSendDataEvent OnSend,
                    TSecureConnection::TWaitEvent OnWait = nullptr);
  // Disconnect: close_notify (or a socket shutdown), then the transport is closed.
  void Disconnect();
  bool Connected();

  // SetIsSecure: True runs the handshake with the client's settings. Raises ENvError
  // seClientClosed without a connection; handshake errors propagate.
  void SetIsSecure(bool Value);
  bool IsSecure() const;

  // ReadBuffer: until Count bytes or the time-out; ReadNoWait: one receive; both 0 once the
  // connection ended and its decrypted bytes were read.
  Integer ReadBuffer(Byte *Buffer, Integer Offset, Integer Count);
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count);
  // WriteBuffer: Count, or 0 when not connected.
  Integer WriteBuffer(const Byte *Buffer, Integer Offset, Integer Count);
  bool WaitForData(Integer MillisecondsTimeout);
  void Renegotiate();
  // AssignSession: the next handshake resumes a copy of Session: the suites, protocols,
  // compression and empty-fragment flag become the session's, and below TLS 1.3 its first
  // ticket (or an empty one) goes into the session-ticket extension. Null raises
  // ENvError(seInvalidInputArgs); while secure ENvError(seClientOpened).
  void AssignSession(const TNvSSLSessionInfo *Session);
  // AssignSession: the running session of Source. Without one, ENvError
  // (seSourceConnectionNotSecure); a session that cannot be resumed (TLS 1.3 without a
  // ticket; older without a ticket the server agreed to or a session id) raises
  // ENvError(seSourceSessionTicketAbsent).
  void AssignSession(const TNvSSLClient *Source);
  // EventsCallMode: where OnAsyncReceive runs (queued to the process's event processor, on
  // its worker while the decrypting thread waits, or on the decrypting thread itself).
  // Refused (ENvError seClientOpened) while connected.
  TNvEventCallMode EventsCallMode() const noexcept { return FEventsCallMode; }
  void SetEventsCallMode(TNvEventCallMode Value);
  // SetOnAsyncReceive: Handler runs, by EventsCallMode, whenever the thread that decrypts
  // (the reading thread) adds application data. An error it raises goes to OnAsyncError and
  // is swallowed; with ecDirectly it is then raised again on the decrypting thread. EAbort
  // is always swallowed silently.
  void SetOnAsyncReceive(TAsyncReceiveEvent Handler);
  const TAsyncReceiveEvent &OnAsyncReceive() const noexcept { return FOnAsyncReceive; }
  TAsyncErrorEvent OnAsyncError;

  // ReceiveThread: over a socket, after the handshake the transport's receive thread
  // decrypts what arrives (True, the default). False: a read or wait decrypts on the caller's
  // thread, which saves a thread hand-over per record, unless OnAsyncReceive is assigned
  // when TLS starts (its notification comes without a read). Taken at the next TLS start;
  // connections over callbacks always decrypt on the reading thread.
  bool ReceiveThread() const noexcept { return FReceiveThread; }
  void SetReceiveThread(bool Value);

  // AssignOptions: the settings Options describes; refused (ENvError seClientOpened) while
  // secure. Extensions of the client's list that Options does not name stay.
  void AssignOptions(const TNvSSLClientOptions &Options);
  // SetSocketOption: setsockopt on the connected TCP socket; nothing otherwise.
  void SetSocketOption(Integer OptionLevel, Integer OptionName, Integer OptionValue);
  // The connected TCP socket's addresses; empty or 0 otherwise.
  String GetLocalIP();
  Integer GetLocalPort();
  String GetRemoteIP();
  Integer GetRemotePort();
  // AssignedSessionInfo: the session the next handshake offers, or null.
  const TNvSSLSessionInfo *AssignedSessionInfo() const noexcept { return FAssignedSessionInfo.get(); }
  Integer Timeout() const noexcept { return FTimeout; }
  void SetTimeout(Integer Seconds);
  TNvSSLSessionInfo *SessionInfo() const { return FConnection ? FConnection->SessionInfo() : nullptr; }
  // InCount: decrypted bytes waiting to be read; 0 once nothing more can be read.
  // OutCount: writes are sent at once, so nothing ever waits.
  Integer InCount();
  Integer OutCount() const noexcept { return 0; }
  // AssignTo: Dest takes this client's transport and session settings through its own
  // setters (so Dest's locks apply); events, the connection and the session stay.
  void AssignTo(TNvSSLClient &Dest) const;
  TCustomSecureConnection *Connection() const noexcept { return FConnection.get(); }

  // ValidateServerChain: the handshake's verdict on the server's certificates (DER, as
  // sent): the chain check, then OnServerCertificateValidation, then the first finding (from
  // the gravest) the ignore switches do not excuse; seSuccess when none is left.
  TNvErrorCode ValidateServerChain(const std::vector<TBytes> &CertList, const String &ServerName);
  // Verdict: the error code of the gravest status in Errors the options do not excuse:
  // validity excuses csOtherError and csExpired, constraints csInvalidEndEntityUsage only,
  // insecurity csInsecureSignature.
  static TNvErrorCode Verdict(TNvCertificateStatusSet Errors, const TNvSSLSecurityOptions &Options);

  // The transport's settings: each setter raises ENvError(seClientOpened) while connected.
  const String &HostName() const noexcept { return FHostName; }
  void SetHostName(const String &Value);  // stored trimmed
  Integer Port() const noexcept { return FPort; }
  void SetPort(Integer Value);
  TIPVersion IPVersion() const noexcept { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);
  const TProxyOptions &ProxyOptions() const noexcept { return FProxyOptions; }
  void SetProxyOptions(TProxyOptions *Value);

  // The session's settings: each setter raises ENvError(seClientOpened) while connected and
  // secure.
  const TNvSSLProtocols &Protocols() const noexcept { return FProtocols; }
  void SetProtocols(const TNvSSLProtocols &Value);
  const TNvSSLCipherAlgorithmArray &CipherSuites() const noexcept { return FCipherSuites; }
  void SetCipherSuites(const TNvSSLCipherAlgorithmArray &Value);
  bool DisableInsertEmptyFragment() const noexcept { return FDisableInsertEmptyFragment; }
  void SetDisableInsertEmptyFragment(bool Value);
  TNvCompression Compression() const noexcept { return FCompression; }
  void SetCompression(TNvCompression Value);
  // MinDHEKeyLength: the shortest DHE prime, in bits, the handshake accepts.
  Integer MinDHEKeyLength() const noexcept { return FMinDHEKeyLength; }
  void SetMinDHEKeyLength(Integer Value);
  // DisableCloseSocketOnShutdownAlert: the server's close_notify leaves the transport
  // open. Never refused; a running connection takes it at once.
  bool DisableCloseSocketOnShutdownAlert() const noexcept { return FDisableCloseSocketOnShutdownAlert; }
  void SetDisableCloseSocketOnShutdownAlert(bool Value);
  const TNvSSLSecurityOptions &SecurityOptions() const noexcept { return FSecurityOptions; }
  void SetSecurityOptions(const TNvSSLSecurityOptions &Value);
  // CertName: the client certificate's name in Storage; empty: the first certificate of
  // Storage issued under a CA the server names and holding a private key.
  const String &CertName() const noexcept { return FCertName; }
  void SetCertName(const String &Value);
  // CACertName: the trust anchor's name in Storage (in place of CACertificate).
  const String &CACertName() const noexcept { return FCACertName; }
  void SetCACertName(const String &Value);
  // Storage: the key storage (not owned) the certificate names refer to; a change
  // disconnects first.
  TNvStorage *Storage() const noexcept { return FStorage; }
  void SetStorage(TNvStorage *Value);
  // CheckStorageCertificates: a certificate name without Storage raises
  // ENvError(seStorageNoSet); the named certificates present are loaded, and the client's
  // must hold a private key, else ENvError(seCertificateMustBePrivate).
  void CheckStorageCertificates();

  TTLSHelloExtensions ClientHelloExtensions;
  TTLSHelloExtensions ServerHelloExtensions;
  // CACertificate: the trust anchor; without one the system's trusted certificates serve.
  std::unique_ptr<TNvCertificate> CACertificate;
  // TrustedCertificates: without a trust anchor, the roots and intermediates (a CA file) the
  // chain is completed from in place of the system's trusted certificates.
  std::unique_ptr<TNvStorage> TrustedCertificates;
  // ClientCertificate: sent, with its private key, when the server asks for a certificate.
  std::unique_ptr<TTlsCertificate> ClientCertificate;
  TServerCertificateValidation OnServerCertificateValidation;
  // CRLLoader: fetches a revocation list by URL (see TNvCRLProvider), when allowed.
  TNvCRLLoader CRLLoader;
  // CRLCache: where fetched lists are kept (not owned); nil: in memory, for the process.
  TNvCRLCache *CRLCache = nullptr;
  // OnObtainCRL: the last resort for a revocation list the cache and CRLLoader lack.
  TNvObtainCRLEvent OnObtainCRL;

 private:
  void PrepareConnection(std::unique_ptr<TCustomSecureConnection> Connection);
  void DoConnect();
  void DoDisconnect();
  void CheckNotConnected();
  // TrustAnchor: the certificate named CACertName in Storage, else CACertificate.
  TNvCertificate *TrustAnchor() const;
  void CheckNotSecure();
  // SelectFromStorage: the certificates the certificate request of the handshake gets.
  void SelectFromStorage(const TNvDistinguishedNameList *Acceptable, std::vector<TTlsCertificate *> &CertList);

  String FHostName;
  Integer FPort = 0;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  TProxyOptions FProxyOptions;
  TNvSSLProtocols FProtocols{TNvSSLProtocol::spTls11, TNvSSLProtocol::spTls12};
  TNvSSLCipherAlgorithmArray FCipherSuites;
  bool FDisableInsertEmptyFragment = false;
  TNvCompression FCompression = TNvCompression::csNone;
  bool FDisableCloseSocketOnShutdownAlert = false;
  Integer FMinDHEKeyLength = 1024;
  TNvSSLSecurityOptions FSecurityOptions;
  String FCertName;
  String FCACertName;
  TNvStorage *FStorage = nullptr;
  std::unique_ptr<TNvSSLSessionInfo> FAssignedSessionInfo;
  // The storage's client certificate as the handshake sends it, made at the request.
  std::unique_ptr<TTlsCertificate> FStorageCertificate;
  Integer FTimeout = 30;
  bool FReceiveThread = true;
  std::unique_ptr<TCustomSecureConnection> FConnection;
  // DispatchAsyncReceive: delivers OnAsyncReceive by EventsCallMode; CallAsyncReceive runs it.
  void DispatchAsyncReceive();
  void CallAsyncReceive();
  void BindAsyncReceive();
  TNvEventCallMode FEventsCallMode = TNvEventCallMode::ecAsynchronous;
  TAsyncReceiveEvent FOnAsyncReceive;
  // SocketConnection: the connection when it runs over a connected socket, else null.
  TSecureSocket *SocketConnection();
};

// TNvSSLClientOptions: how another component describes the TLS client it wants (see
// TNvSSLClient::AssignOptions).
struct TNvSSLClientOptions {
  TNvSSLClientOptions() { AddDefaultCipherSuites(CipherSuites); }
  TNvSSLClientOptions(const TNvSSLClientOptions &) = delete;
  TNvSSLClientOptions &operator=(const TNvSSLClientOptions &) = delete;
  // AssignTo: Dest becomes a copy (its own copies of the hello extensions).
  void AssignTo(TNvSSLClientOptions &Dest) const;

  TNvSSLCipherAlgorithmArray CipherSuites;
  TNvSSLProtocols Protocols{TNvSSLProtocol::spTls11, TNvSSLProtocol::spTls12};
  TNvStorage *Storage = nullptr;  // not owned
  String ClientCertificateName;
  String CACertificateName;
  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  String IdentityDNSName;
  // UseSecureSessionResumption: the client offers session tickets.
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;
  TTLSHelloExtensions ClientHelloExtensions;
  TNvSSLClient::TServerCertificateValidation OnServerCertificateValidation;
  TNvObtainCRLEvent OnObtainCRL;
};

}  // namespace qn
