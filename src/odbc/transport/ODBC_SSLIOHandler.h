// The database connection's TLS transport: the connection's own TLS client, over a TCP
// socket of its own or inside an inner handler's channel (the SSH tunnel). The stream
// starts in clear; the PostgreSQL SSL request switches it to TLS.
#pragma once

#include <memory>

#include "keys/Storage.h"
#include "net/RkVioHandler.h"
#include "tls/NvSSLClient.h"

namespace qn {

// TODBCSSLHandle: everything one connection's TLS needs, owned by that connection's
// transport: its client, with its certificates, and the inner transport. Nothing of it is
// shared with another connection of the same handler (the cancel request's, say).
class TODBCSSLHandle final : public TRkIOHandle {
 public:
  TODBCSSLHandle() = default;
  ~TODBCSSLHandle() override;
  TNvSSLClient &Client() const noexcept { return *FClient; }

 private:
  friend class TODBCSSLIOHandler;
  std::unique_ptr<TRkVioHandler> FInner;  // before the client: the client reads through it
  // FStorage: the CA and client certificates the client names; it outlives the client.
  std::unique_ptr<TNvStorage> FStorage;
  std::unique_ptr<TNvSSLClient> FClient;
};

class TODBCSSLIOHandler final : public TRkIOHandler {
 public:
  // InternalIOHandler: an inner handler TLS runs inside (owned), or null for a socket.
  explicit TODBCSSLIOHandler(std::unique_ptr<TRkIOHandler> InternalIOHandler = nullptr);
  ~TODBCSSLIOHandler() override;

  String GetHandlerType() override { return u"ssl"; }
  // Connect: a connected client, not yet secure, set from SSLOptions: trust switches, the
  // expected host name and subject, the CA file as trust anchor (checks stay as set), and
  // the client certificate and key files. File and transport errors propagate; nothing is
  // left open then.
  std::unique_ptr<TRkIOHandle> Connect(const String &Server, Integer Port, THttpOptions *HttpOptions,
                                       TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions, TSSHOptions *SSHOptions,
                                       TIPVersion IPVersion) override;
  void Disconnect(TRkIOHandle &Handle) override;
  void SetIsSecure(TRkIOHandle &Handle, bool Value) override;
  bool GetIsSecure(TRkIOHandle &Handle) override;
  void Renegotiate(TRkIOHandle &Handle) override;
  Integer ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout) override;
  Integer GetTimeout(TRkIOHandle &Handle) override;
  void SetTimeout(TRkIOHandle &Handle, Integer Value) override;

  // DistinguishedNameMatches: whether the subject text of a certificate (RFC 4514, or parts
  // separated by ";") names the same parts as Expected (parts separated by ","), in any
  // order; "ST=" and "S=" are the same part; parts compare exactly after trimming.
  static bool DistinguishedNameMatches(const String &Subject, const String &Expected);
  // CheckServerCertDN: adds csInvalidSubjectName (or, without a chain,
  // csUnknownCriticalExtension) when ServerCertDN is set and the leaf does not match it.
  static void CheckServerCertDN(const String &ServerCertDN, TNvCertificate *Leaf,
                                const std::vector<TNvCertificate *> *Chain, TNvCertificateStatusSet &Errors);

  // TLS 1.3 first where the server runs it, else TLS 1.2; a server answering with TLS 1.0 or
  // 1.1 is refused (their handshake signatures rest on MD5 and SHA-1, RFC 8996).
  TNvSSLProtocols Protocols{TNvSSLProtocol::spTls12, TNvSSLProtocol::spTls13};
  TNvSSLCipherAlgorithmArray CipherSuites;
  bool DisableInsertEmptyFragment = true;
  // OnServerCertificateValidation: a further check, after the handler's own.
  TNvSSLClient::TServerCertificateValidation OnServerCertificateValidation;

 private:
  static TODBCSSLHandle &Of(TRkIOHandle &Handle);
  std::unique_ptr<TRkIOHandler> FInternalIOHandler;
};

}  // namespace qn
