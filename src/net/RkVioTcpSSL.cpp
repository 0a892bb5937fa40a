/*
 * Puts a TLS client session on top of the plain TCP transport, using an OpenSSL library that is
 * loaded at run time and called through one process-wide table of function pointers. A connection
 * starts in plain text; SetIsSecure then builds a context, ties the expected server name to a new
 * session and runs the handshake on the open socket. From then on FisSecure sends reads, writes
 * and availability checks through the session instead of the base class. TryConnect drops the
 * session again, so every new connection has to be secured anew.
 */
#include "net/RkVioTcpSSL.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>

#include "net/internal.h"

namespace qn {

namespace {

// Protocol constants of the OpenSSL 3 interface.
constexpr int SslCtrlSetMinProtoVersion = 123;
// The TLS 1.2 version number as it appears in the protocol: major 3, minor 3.
constexpr long Tls12Version = 0x0303;
constexpr int SslVerifyPeer = 0x01;
constexpr int SslFiletypePem = 1;
constexpr int SslErrorWantRead = 2;
constexpr int SslErrorWantWrite = 3;
// OpenSSL's headers offer the server name and lowest version setters as macros over the ctrl
// functions. There is no symbol to look up for them, so the command numbers are given here.
constexpr int SslCtrlSetTlsextHostname = 55;
constexpr long TlsextNametypeHostName = 0;
constexpr long X509VOk = 0;
// Bounds the repeats in ReadNoWait and WriteNoWait, so a session that keeps asking for a retry
// cannot hold the caller in the loop forever.
constexpr int MaxRetries = 10;

constexpr const char *LibSslName = "libssl.so.3";
constexpr const char *NotLinkedText = "SSL function is not linked. You should update SSL client library.";

// The functions of libssl (and, through its dependencies, libcrypto) this transport uses.
struct TSslApi {
  // Library objects are passed as void * because no OpenSSL header is included. dlsym knows
  // nothing of types, so each signature has to match the C prototype by hand.
  const void *(*TLS_client_method)();
  void *(*SSL_CTX_new)(const void *);
  void (*SSL_CTX_free)(void *);
  long (*SSL_CTX_ctrl)(void *, int, long, void *);
  int (*SSL_CTX_set_cipher_list)(void *, const char *);
  void (*SSL_CTX_set_verify)(void *, int, int (*)(int, void *));
  int (*SSL_CTX_load_verify_locations)(void *, const char *, const char *);
  int (*SSL_CTX_set_default_verify_paths)(void *);
  int (*SSL_CTX_use_certificate_file)(void *, const char *, int);
  int (*SSL_CTX_use_PrivateKey_file)(void *, const char *, int);
  int (*SSL_CTX_check_private_key)(const void *);
  void *(*SSL_new)(void *);
  void (*SSL_free)(void *);
  int (*SSL_clear)(void *);
  int (*SSL_set_fd)(void *, int);
  void (*SSL_set_connect_state)(void *);
  int (*SSL_do_handshake)(void *);
  int (*SSL_read)(void *, void *, int);
  int (*SSL_write)(void *, const void *, int);
  int (*SSL_get_error)(const void *, int);
  int (*SSL_pending)(const void *);
  long (*SSL_ctrl)(void *, int, long, void *);
  int (*SSL_set1_host)(void *, const char *);
  void *(*SSL_get0_param)(void *);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(void *, const char *);
  long (*SSL_get_verify_result)(const void *);
  void *(*SSL_get1_peer_certificate)(const void *);
  const char *(*X509_verify_cert_error_string)(long);
  void (*X509_free)(void *);
  void *(*X509_get_subject_name)(const void *);
  void *(*X509_get_issuer_name)(const void *);
  char *(*X509_NAME_oneline)(const void *, char *, int);
  unsigned long (*ERR_get_error)();
  void (*ERR_error_string_n)(unsigned long, char *, size_t);
  void (*ERR_clear_error)();
};

// Guards the loading. GSslModule and GSsl are written only in LoadSsl, once per process, and the
// library is never unloaded; other code reads GSsl without the lock, relying on the constructor
// having called LoadSsl.
std::mutex GSslLock;
void *GSslModule = nullptr;
TSslApi GSsl{};

// Looks up one function, under a second name if the first is absent. A missing function leaves a
// null slot and no error; Need reports it at the first use.
template <typename F>
void Bind(void *Module, F &Slot, const char *Name, const char *Fallback = nullptr) {
  void *P = dlsym(Module, Name);
  if (P == nullptr && Fallback != nullptr) {
    P = dlsym(Module, Fallback);
  }
  Slot = reinterpret_cast<F>(P);
}

// LoadSsl: loads and binds the library once per process; a failed load is tried again on
// the next transport.
const TSslApi &LoadSsl() {
  std::lock_guard<std::mutex> Guard(GSslLock);
  if (GSslModule != nullptr) {
    return GSsl;
  }
  // RTLD_NOW makes unresolved symbols fail at this point and not in the middle of a handshake;
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of others.
  void *M = dlopen(LibSslName, RTLD_NOW | RTLD_LOCAL);
  if (M == nullptr) {
    // Saved first, because the calls that build the message may change errno.
    const int Code = errno;
    const char *Why = dlerror();
    throw EOSError(Utf8ToString(AnsiString("OpenSSL client library couldn't be loaded. Please install ") + LibSslName +
                                " (Debian package libssl3)." + (Why != nullptr ? AnsiString("\r\n") + Why : "")),
                   Code);
  }
  // The table is filled locally and published before GSslModule is set, since a non-null module is
  // what tells later callers that GSsl is complete.
  TSslApi A{};
  Bind(M, A.TLS_client_method, "TLS_client_method", "SSLv23_client_method");
  Bind(M, A.SSL_CTX_new, "SSL_CTX_new");
  Bind(M, A.SSL_CTX_free, "SSL_CTX_free");
  Bind(M, A.SSL_CTX_ctrl, "SSL_CTX_ctrl");
  Bind(M, A.SSL_CTX_set_cipher_list, "SSL_CTX_set_cipher_list");
  Bind(M, A.SSL_CTX_set_verify, "SSL_CTX_set_verify");
  Bind(M, A.SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations");
  Bind(M, A.SSL_CTX_set_default_verify_paths, "SSL_CTX_set_default_verify_paths");
  Bind(M, A.SSL_CTX_use_certificate_file, "SSL_CTX_use_certificate_file");
  Bind(M, A.SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file");
  Bind(M, A.SSL_CTX_check_private_key, "SSL_CTX_check_private_key");
  Bind(M, A.SSL_new, "SSL_new");
  Bind(M, A.SSL_free, "SSL_free");
  Bind(M, A.SSL_clear, "SSL_clear");
  Bind(M, A.SSL_set_fd, "SSL_set_fd");
  Bind(M, A.SSL_set_connect_state, "SSL_set_connect_state");
  Bind(M, A.SSL_do_handshake, "SSL_do_handshake");
  Bind(M, A.SSL_read, "SSL_read");
  Bind(M, A.SSL_write, "SSL_write");
  Bind(M, A.SSL_get_error, "SSL_get_error");
  Bind(M, A.SSL_pending, "SSL_pending");
  Bind(M, A.SSL_ctrl, "SSL_ctrl");
  Bind(M, A.SSL_set1_host, "SSL_set1_host");
  Bind(M, A.SSL_get0_param, "SSL_get0_param");
  Bind(M, A.X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
  Bind(M, A.SSL_get_verify_result, "SSL_get_verify_result");
  // Both names return a certificate reference that the caller has to free, so the code using the
  // slot is the same for either.
  Bind(M, A.SSL_get1_peer_certificate, "SSL_get1_peer_certificate", "SSL_get_peer_certificate");
  Bind(M, A.X509_verify_cert_error_string, "X509_verify_cert_error_string");
  Bind(M, A.X509_free, "X509_free");
  Bind(M, A.X509_get_subject_name, "X509_get_subject_name");
  Bind(M, A.X509_get_issuer_name, "X509_get_issuer_name");
  Bind(M, A.X509_NAME_oneline, "X509_NAME_oneline");
  Bind(M, A.ERR_get_error, "ERR_get_error");
  Bind(M, A.ERR_error_string_n, "ERR_error_string_n");
  Bind(M, A.ERR_clear_error, "ERR_clear_error");
  GSsl = A;
  GSslModule = M;
  return GSsl;
}

// Need: the bound function, or the "not linked" error when the library lacks it.
template <typename F>
F Need(F Fn) {
  if (Fn == nullptr) {
    throw Exception(NotLinkedText);
  }
  return Fn;
}

// ErrorText: the oldest queued library error, cleared with the rest; empty when none.
AnsiString ErrorText() {
  const TSslApi &A = GSsl;
  if (A.ERR_get_error == nullptr || A.ERR_error_string_n == nullptr) {
    return {};
  }
  // This call also removes the entry from the thread's queue. The rest is cleared too, so that a
  // later failure does not report a leftover of this one.
  const unsigned long E = A.ERR_get_error();
  if (A.ERR_clear_error != nullptr) {
    A.ERR_clear_error();
  }
  if (E == 0) {
    return {};
  }
  char Buf[256];
  A.ERR_error_string_n(E, Buf, sizeof(Buf));
  return Buf;
}

// Adds the library's own reason when there is one, as in "Cannot set the cipher list: error:...".
// It must run before anything else clears the error queue.
[[noreturn]] void RaiseSetup(const char *What) {
  AnsiString Text = What;
  const AnsiString Detail = ErrorText();
  if (!Detail.empty()) {
    Text += ": " + Detail;
  }
  throw Exception(Utf8ToString(Text));
}

// A colon is enough to count as IPv6, since a host name cannot contain one. The text is not
// validated further here; the library parses it when SetIsSecure sets the expected address.
bool IsIPAddress(const AnsiString &Host) {
  uint8_t V4[4];
  return ParseIPv4Address(Host, V4) || Host.find(':') != AnsiString::npos;
}

}  // namespace

// The object owns one reference to the certificate and gives it back here.
TSslPeerCertificate::~TSslPeerCertificate() {
  if (FX509 != nullptr && GSsl.X509_free != nullptr) {
    GSsl.X509_free(FX509);
  }
}

AnsiString TSslPeerCertificate::Subject() const {
  char Buf[512];
  // The name belongs to the certificate and is not freed. X509_NAME_oneline is told the buffer
  // size and cuts a longer name to fit.
  const char *R = Need(GSsl.X509_NAME_oneline)(Need(GSsl.X509_get_subject_name)(FX509), Buf, sizeof(Buf));
  return R != nullptr ? AnsiString(R) : AnsiString();
}

AnsiString TSslPeerCertificate::Issuer() const {
  char Buf[512];
  const char *R = Need(GSsl.X509_NAME_oneline)(Need(GSsl.X509_get_issuer_name)(FX509), Buf, sizeof(Buf));
  return R != nullptr ? AnsiString(R) : AnsiString();
}

// Loading the library here makes a missing OpenSSL show up when the transport is created, before
// any connection is attempted. The key, certificate and CA settings are only stored; CreateContext
// reads them.
TRkVioTcpSSL::TRkVioTcpSSL(String Hostname, Integer Port, String SSL_key, String SSL_cert, String SSL_ca,
                           String SSL_capath, String SSL_cipher, TIPVersion IPVersion)
    : TRkVioTcp(nullptr, String(), std::move(Hostname), Port, IPVersion), FSSL_key(std::move(SSL_key)),
      FSSL_cert(std::move(SSL_cert)), FSSL_ca(std::move(SSL_ca)), FSSL_capath(std::move(SSL_capath)),
      FSSL_cipher(std::move(SSL_cipher)) {
  LoadSsl();
}

TRkVioTcpSSL::~TRkVioTcpSSL() {
  // The TLS objects are freed last, so that a session still exists if the earlier steps use it.
  ReleaseConnector();
  DestroyTransport();
  FreeTls();
}

// Clearing both pointers makes a second call harmless. Being noexcept, it can be used from the
// destructor.
void TRkVioTcpSSL::FreeTls() noexcept {
  if (Fssl_arg != nullptr && GSsl.SSL_free != nullptr) {
    GSsl.SSL_free(Fssl_arg);
  }
  Fssl_arg = nullptr;
  if (FContext != nullptr && GSsl.SSL_CTX_free != nullptr) {
    GSsl.SSL_CTX_free(FContext);
  }
  FContext = nullptr;
}

// Returns a new context that the caller owns. Any failed setting raises, and the context is freed
// before the exception leaves.
void *TRkVioTcpSSL::CreateContext() {
  const TSslApi &A = LoadSsl();
  // The error queue belongs to the thread and may hold entries from earlier work, which RaiseSetup
  // would otherwise report as the cause.
  Need(A.ERR_clear_error)();
  void *Ctx = Need(A.SSL_CTX_new)(Need(A.TLS_client_method)());
  if (Ctx == nullptr) {
    RaiseSetup("SSL_CTX_new failure");
  }
  try {
    // Nothing older than TLS 1.2.
    if (Need(A.SSL_CTX_ctrl)(Ctx, SslCtrlSetMinProtoVersion, Tls12Version, nullptr) != 1) {
      RaiseSetup("Cannot set the lowest TLS version");
    }
    // A blank setting keeps the library's default list. In OpenSSL this list governs TLS 1.2 and
    // below; the TLS 1.3 suites are set by a different function.
    const AnsiString Cipher = StringToUtf8(Trim(FSSL_cipher));
    if (!Cipher.empty() && Need(A.SSL_CTX_set_cipher_list)(Ctx, Cipher.c_str()) != 1) {
      RaiseSetup("Cannot set the cipher list");
    }
    // The chain and, per connection, the host name are checked; a failed check ends the
    // handshake.
    Need(A.SSL_CTX_set_verify)(Ctx, SslVerifyPeer, nullptr);
    if (!FSSL_cert.empty()) {
      const AnsiString Cert = StringToUtf8(FSSL_cert);
      // Without a key file name the certificate file is expected to hold the private key as well.
      const AnsiString Key = FSSL_key.empty() ? Cert : StringToUtf8(FSSL_key);
      if (Need(A.SSL_CTX_use_certificate_file)(Ctx, Cert.c_str(), SslFiletypePem) != 1) {
        RaiseSetup("Cannot load the client certificate file");
      }
      if (Need(A.SSL_CTX_use_PrivateKey_file)(Ctx, Key.c_str(), SslFiletypePem) != 1) {
        RaiseSetup("Cannot load the client private key file");
      }
      if (Need(A.SSL_CTX_check_private_key)(Ctx) != 1) {
        RaiseSetup("The client private key does not match the certificate");
      }
    }
    if (!FSSL_ca.empty() || !FSSL_capath.empty()) {
      // CAs named by the caller must load: falling back to the system's roots would trust
      // other authorities than the ones asked for.
      const AnsiString Ca = StringToUtf8(FSSL_ca);
      const AnsiString CaPath = StringToUtf8(FSSL_capath);
      // The library takes null for "not given", so an empty setting must not be passed as an empty
      // path.
      if (Need(A.SSL_CTX_load_verify_locations)(Ctx, Ca.empty() ? nullptr : Ca.c_str(),
                                                CaPath.empty() ? nullptr : CaPath.c_str()) != 1) {
        RaiseSetup("Cannot load the certificate authorities");
      }
    } else if (Need(A.SSL_CTX_set_default_verify_paths)(Ctx) != 1) {
      RaiseSetup("Cannot load the system's certificate authorities");
    }
  } catch (...) {
    A.SSL_CTX_free(Ctx);
    throw;
  }
  return Ctx;
}

// Switches the open connection to TLS. The new session stays in a local variable until the
// handshake succeeds, and only then replaces Fssl_arg. The context is rebuilt on each call, so
// changed file settings take effect.
void TRkVioTcpSSL::SetIsSecure(bool Value) {
  QN_ASSERT(Value, u"RkVioTcpSSL: TLS can only be switched on");
  const TSocketHandle Sd = GetSocket();
  QN_ASSERT(Sd != InvalidSocketHandle, u"RkVioTcpSSL: no connection to secure");
  const TSslApi &A = LoadSsl();
  if (FContext != nullptr) {
    A.SSL_CTX_free(FContext);
    // Cleared before CreateContext, which may throw; otherwise FreeTls would free the same context
    // again. An older session is unaffected, as OpenSSL sessions hold their own reference to the
    // context.
    FContext = nullptr;
  }
  FContext = CreateContext();
  void *Ssl = Need(A.SSL_new)(FContext);
  QN_ASSERT(Ssl != nullptr, u"SSL_new failure");
  try {
    Need(A.SSL_clear)(Ssl);
    const AnsiString Name = StringToUtf8(Host());
    if (IsIPAddress(Name)) {
      // For an address the certificate has to list that IP. No server name is sent in this case,
      // because the TLS extension does not allow literal addresses.
      if (Need(A.X509_VERIFY_PARAM_set1_ip_asc)(Need(A.SSL_get0_param)(Ssl), Name.c_str()) != 1) {
        RaiseSetup("Cannot set the expected server address");
      }
    } else {
      // Two separate uses of the name: this call sends it, so that a server with several
      // certificates can choose, while SSL_set1_host makes the handshake check the certificate
      // against it.
      Need(A.SSL_ctrl)(Ssl, SslCtrlSetTlsextHostname, TlsextNametypeHostName, const_cast<char *>(Name.c_str()));
      if (Need(A.SSL_set1_host)(Ssl, Name.c_str()) != 1) {
        RaiseSetup("Cannot set the expected server name");
      }
    }
    if (Need(A.SSL_set_fd)(Ssl, Sd) != 1) {
      RaiseSetup("SSL_set_fd failure");
    }
    Need(A.SSL_set_connect_state)(Ssl);
    // SSL_get_error also looks at the thread's error queue, so a stale entry could make it
    // misjudge the handshake result.
    Need(A.ERR_clear_error)();
    const int R = Need(A.SSL_do_handshake)(Ssl);
    if (R != 1) {
      // Has to come directly after the handshake, before another library call can alter the state
      // it examines.
      const int E = Need(A.SSL_get_error)(Ssl, R);
      const AnsiString N = std::to_string(R);
      AnsiString Text =
          "SSL_do_handshake = " + N + "\r\nSSL_get_error(..., r2) = " + std::to_string(E) + "\r\nr2 = " + N;
      // A rejected certificate gets its own text, such as an expired date or a wrong host name,
      // which tells more than the general library error used otherwise.
      const long Verify = Need(A.SSL_get_verify_result)(Ssl);
      if (Verify != X509VOk) {
        Text += "\r\nCertificate verification failed: ";
        Text += Need(A.X509_verify_cert_error_string)(Verify);
      } else {
        const AnsiString Detail = ErrorText();
        if (!Detail.empty()) {
          Text += "\r\n" + Detail;
        }
      }
      throw Exception(Utf8ToString(Text));
    }
  } catch (...) {
    // Ssl is still owned here alone, so it is freed on every failure and Fssl_arg keeps what it
    // had.
    A.SSL_free(Ssl);
    throw;
  }
  if (Fssl_arg != nullptr) {
    A.SSL_free(Fssl_arg);
  }
  Fssl_arg = Ssl;
  // Set last, since from here on ReadNoWait and WriteNoWait use Fssl_arg. The handshake itself did
  // its I/O directly on the socket given to SSL_set_fd.
  FisSecure = true;
}

// Ends the old session before reconnecting, so the new socket starts in plain text. FContext stays
// until the next SetIsSecure or the destructor.
bool TRkVioTcpSSL::TryConnect() {
  FisSecure = false;
  if (Fssl_arg != nullptr) {
    GSsl.SSL_free(Fssl_arg);
    Fssl_arg = nullptr;
  }
  return TRkVioTcp::TryConnect();
}

Integer TRkVioTcpSSL::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  if (!FisSecure) {
    return TRkVioTcp::ReadNoWait(Buffer, Offset, Count);
  }
  if (Count <= 0) {
    return 0;
  }
  int R = -1;
  for (int I = 0; I < MaxRetries; ++I) {
    R = GSsl.SSL_read(Fssl_arg, Buffer + Offset, Count);
    // Want-read means no application data could be delivered yet, for instance because only part
    // of a record has arrived. Any other outcome ends the loop, and both a closed session and an
    // error come back as 0.
    if (R > 0 || GSsl.SSL_get_error(Fssl_arg, R) != SslErrorWantRead) {
      break;
    }
  }
  return R > 0 ? R : 0;
}

Integer TRkVioTcpSSL::WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) {
  if (!FisSecure) {
    return TRkVioTcp::WriteNoWait(Buffer, Offset, Count);
  }
  if (Count <= 0) {
    return 0;
  }
  int R = -1;
  for (int I = 0; I < MaxRetries; ++I) {
    // Each retry passes the same buffer and length, as OpenSSL demands after a want-write result.
    R = GSsl.SSL_write(Fssl_arg, Buffer + Offset, Count);
    if (R > 0 || GSsl.SSL_get_error(Fssl_arg, R) != SslErrorWantWrite) {
      break;
    }
  }
  return R > 0 ? R : 0;
}

bool TRkVioTcpSSL::WaitForData(Integer MillisecondsTimeout) {
  // One record can decrypt to more than the last read took. The rest then lies in the library
  // while the socket looks idle, so waiting on the socket alone could time out with data at hand.
  if (FisSecure && GSsl.SSL_pending != nullptr && GSsl.SSL_pending(Fssl_arg) > 0) {
    return true;
  }
  return TRkVioTcp::WaitForData(MillisecondsTimeout);
}

Integer TRkVioTcpSSL::GetAvailable() {
  if (FisSecure && GSsl.SSL_pending != nullptr) {
    // Decrypted bytes can be counted exactly. Bytes still on the socket cannot, because their
    // number includes record overhead and may not even complete a record; 29 waiting there are
    // reported as 1.
    const int Pending = GSsl.SSL_pending(Fssl_arg);
    if (Pending > 0) {
      return Pending;
    }
    // Encrypted bytes wait on the socket: report that something is there.
    return TRkVioTcp::GetAvailable() > 0 ? 1 : 0;
  }
  return TRkVioTcp::GetAvailable();
}

// Needs a session, so SetIsSecure must have succeeded on this connection. The reference obtained
// here passes to the returned object, which frees it.
std::unique_ptr<TSslPeerCertificate> TRkVioTcpSSL::GetPeerCertificate() {
  QN_ASSERT(Fssl_arg != nullptr, u"SSL_get_peer_certificate failure");
  void *X = Need(GSsl.SSL_get1_peer_certificate)(Fssl_arg);
  QN_ASSERT(X != nullptr, u"SSL_get_peer_certificate failure");
  return std::make_unique<TSslPeerCertificate>(X);
}

}  // namespace qn
