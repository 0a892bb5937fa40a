// The TLS client through which connections to a server are made: it opens its own TCP
// transport (or runs over two callbacks), gathers the session's settings, starts TLS on
// request and judges the server's certificate chain.
#pragma once

#include <memory>
#include <vector>

#include "net/RkVioOptions.h"
#include "tls/CertificateChainCheck.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/NvSecureSocket.h"

namespace qn {

class TNvCertificate;

// TNvSSLSecurityOptions: the trust and certificate-check switches of a client.
struct TNvSSLSecurityOptions {
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  // TrustServerCertificate: the chain is not checked at all.
  bool TrustServerCertificate = false;
  bool UseClientInitiatedRenegotiation = false;
  // IdentityDNSName: sent as server_name and matched against the server certificate; empty:
  // no name is sent and none is matched.
  String IdentityDNSName;
  // ServerCertDN: the expected subject; the client only carries it.
  String ServerCertDN;
};

// DefaultDriverCipherSuites: the suites a database connection offers, in preference order.
const TNvSSLCipherAlgorithmArray &DefaultDriverCipherSuites();

class TNvSSLClient {
 public:
  // TServerCertificateValidation: the last word on the server certificate; may change Errors.
  using TServerCertificateValidation =
      std::function<void(TNvSSLClient &Sender, TNvCertificate *Leaf, const std::vector<TNvCertificate *> *Chain,
                         TNvCertificateStatusSet &Errors)>;

  TNvSSLClient();
  ~TNvSSLClient();
  TNvSSLClient(const TNvSSLClient &) = delete;
  TNvSSLClient &operator=(const TNvSSLClient &) = delete;

  // Connect: a TCP connection (through ProxyOptions when set) to HostName:Port, not yet
  // secure. Raises ENvError seWrongHostname / seWrongPort before anything is opened.
  void Connect();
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
  Integer Timeout() const noexcept { return FTimeout; }
  void SetTimeout(Integer Seconds);
  TNvSSLSessionInfo *SessionInfo() const { return FConnection ? FConnection->SessionInfo() : nullptr; }
  TCustomSecureConnection *Connection() const noexcept { return FConnection.get(); }

  // ValidateServerChain: the handshake's verdict on the server's certificates (DER, as
  // sent): the chain check, then OnServerCertificateValidation, then the first finding (from
  // the gravest) the ignore switches do not excuse; seSuccess when none is left.
  TNvErrorCode ValidateServerChain(const std::vector<TBytes> &CertList, const String &ServerName);
  // Verdict: the error code of the gravest status in Errors the options do not excuse:
  // validity excuses csOtherError and csExpired, constraints csInvalidBasicConstraints and
  // csInvalidKeyUsage, insecurity csInsecureSignature.
  static TNvErrorCode Verdict(TNvCertificateStatusSet Errors, const TNvSSLSecurityOptions &Options);

  String HostName;
  Integer Port = 0;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  TProxyOptions ProxyOptions;
  TNvSSLProtocols Protocols{TNvSSLProtocol::spTls11, TNvSSLProtocol::spTls12};
  TNvSSLCipherAlgorithmArray CipherSuites;
  bool DisableInsertEmptyFragment = false;
  TNvSSLSecurityOptions SecurityOptions;
  TTLSHelloExtensions ClientHelloExtensions;
  TTLSHelloExtensions ServerHelloExtensions;
  // CACertificate: the trust anchor; without one the system's trusted certificates serve.
  std::unique_ptr<TNvCertificate> CACertificate;
  // ClientCertificate: sent, with its private key, when the server asks for a certificate.
  std::unique_ptr<TTlsCertificate> ClientCertificate;
  TServerCertificateValidation OnServerCertificateValidation;

 private:
  void PrepareConnection(std::unique_ptr<TCustomSecureConnection> Connection);

  Integer FTimeout = 30;
  std::unique_ptr<TCustomSecureConnection> FConnection;
};

}  // namespace qn
