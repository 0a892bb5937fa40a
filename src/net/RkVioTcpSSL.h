// A TCP transport that can switch its open connection into TLS with the system's OpenSSL 3
// library (libssl.so.3), loaded at run time. The server's certificate chain and host name
// are verified; TLS 1.2 is the lowest version offered.
#pragma once

#include <memory>

#include "net/RkVioTcp.h"

namespace qn {

// TSslPeerCertificate: the server certificate of a TLS connection, owned by this object.
class TSslPeerCertificate {
 public:
  explicit TSslPeerCertificate(void *X509) noexcept : FX509(X509) {}
  ~TSslPeerCertificate();
  TSslPeerCertificate(const TSslPeerCertificate &) = delete;
  TSslPeerCertificate &operator=(const TSslPeerCertificate &) = delete;

  // Subject / Issuer: the names in OpenSSL's one-line form ("/CN=...").
  AnsiString Subject() const;
  AnsiString Issuer() const;

 private:
  void *FX509;
};

class TRkVioTcpSSL : public TRkVioTcp {
 public:
  // Create: a TCP transport to Hostname:Port with the TLS files: SSL_key and SSL_cert (PEM
  // client key and certificate, optional), SSL_ca and SSL_capath (trusted CAs; the system's
  // default locations when both are empty) and SSL_cipher (an OpenSSL cipher list for TLS
  // 1.2, optional). Loads the library or raises EOSError.
  TRkVioTcpSSL(String Hostname, Integer Port, String SSL_key, String SSL_cert, String SSL_ca, String SSL_capath,
               String SSL_cipher, TIPVersion IPVersion);
  ~TRkVioTcpSSL() override;

  // SetIsSecure: runs the TLS handshake on the open connection (only True is accepted and
  // a socket must exist). A failed handshake or verification raises Exception and leaves a
  // plain TCP transport.
  void SetIsSecure(bool Value);
  bool IsSecure() const noexcept { return FisSecure; }

  // TryConnect: a new connection starts as plain TCP; the TLS connection of the old one is
  // dropped.
  bool TryConnect() override;
  // ReadNoWait / WriteNoWait: plain TCP until secure, then through TLS; 0 on failure.
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) override;
  // WaitForData: decrypted bytes already held by the TLS connection count as data.
  bool WaitForData(Integer MillisecondsTimeout) override;
  Integer GetAvailable() override;

  // GetPeerCertificate: the server certificate; EAssertionFailed without a TLS connection.
  std::unique_ptr<TSslPeerCertificate> GetPeerCertificate();

 private:
  void *CreateContext();
  void FreeTls() noexcept;

  bool FisSecure = false;
  String FSSL_key;
  String FSSL_cert;
  String FSSL_ca;
  String FSSL_capath;
  String FSSL_cipher;
  void *FContext = nullptr;  // SSL_CTX
  void *Fssl_arg = nullptr;  // SSL
};

}  // namespace qn
