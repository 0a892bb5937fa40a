#include "odbc/transport/ODBC_SSLIOHandler.h"

#include <algorithm>
#include <memory>

#include "http/NvCRLDownload.h"
#include "http/NvHttpParser.h"
#include "keys/Certificate.h"
#include "keys/StorageFiles.h"
#include "keys/SystemStorage.h"
#include "runtime/StreamErrors.h"
#include "tls/NvSecureSocket.h"

namespace qn {

namespace {

// Parts: the trimmed pieces of Text between separators (a backslash keeps the next
// character), with a leading "ST=" written "S=", sorted.
std::vector<String> Parts(const String &Text, bool Semicolons, bool Commas) {
  std::vector<String> Result;
  String Piece;
  auto Flush = [&] {
    String P = Trim(Piece);
    if (P.rfind(u"ST=", 0) == 0) {
      P.erase(1, 1);
    }
    Result.push_back(std::move(P));
    Piece.clear();
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\\' && I + 1 < Text.size()) {
      Piece += C;
      Piece += Text[++I];
    } else if ((Semicolons && C == u';') || (Commas && C == u',')) {
      Flush();
    } else {
      Piece += C;
    }
  }
  Flush();
  std::sort(Result.begin(), Result.end());
  return Result;
}

// OnSession: Body's result; a TLS failure of the established session (the server's alert,
// say) is a failure of the transport, as the socket's own are.
template <typename TBody>
auto OnSession(TBody &&Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (const ENvError &E) {
    throw SocketException(E.Message());
  }
}

// Refused: a certificate or key file that cannot be used ends the connect as an unreachable
// server would, naming the file (the reason alone need not say which).
[[noreturn]] void Refused(const char16_t *Keyword, const String &File, const Exception &E) {
  String Message = E.Message();
  if (Message.find(File) == String::npos) {
    Message = String(Keyword) + u" file \"" + File + u"\": " + Message;
  }
  throw SocketException(Message);
}

}  // namespace

TODBCSSLHandle::~TODBCSSLHandle() {
  FClient.reset();
  FStorage.reset();
  FInner.reset();
}

TODBCSSLIOHandler::TODBCSSLIOHandler(std::unique_ptr<TRkIOHandler> InternalIOHandler)
    : CipherSuites(DefaultDriverCipherSuites()), FInternalIOHandler(std::move(InternalIOHandler)) {}

TODBCSSLIOHandler::~TODBCSSLIOHandler() = default;

TODBCSSLHandle &TODBCSSLIOHandler::Of(TRkIOHandle &Handle) {
  auto *H = dynamic_cast<TODBCSSLHandle *>(&Handle);
  if (H == nullptr || !H->FClient) {
    throw EInvalidCast(u"Invalid class typecast");
  }
  return *H;
}

bool TODBCSSLIOHandler::DistinguishedNameMatches(const String &Subject, const String &Expected) {
  return Parts(Subject, true, true) == Parts(Expected, false, true);
}

void TODBCSSLIOHandler::CheckServerCertDN(const String &ServerCertDN, TNvCertificate *Leaf,
                                          const std::vector<TNvCertificate *> *Chain, TNvCertificateStatusSet &Errors) {
  if (ServerCertDN.empty()) {
    return;
  }
  if (Leaf == nullptr) {
    Errors.Include(TNvCertificateStatus::csInvalidSubjectName);
    return;
  }
  if (Chain == nullptr) {
    Errors.Include(TNvCertificateStatus::csUnknownCriticalExtension);
    return;
  }
  if (!DistinguishedNameMatches(Leaf->SubjectName().ToString(), ServerCertDN)) {
    Errors.Include(TNvCertificateStatus::csInvalidSubjectName);
  }
}

std::unique_ptr<TRkIOHandle> TODBCSSLIOHandler::Connect(const String &Server, Integer Port, THttpOptions *HttpOptions,
                                                        TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions,
                                                        TSSHOptions *SSHOptions, TIPVersion IPVersion) {
  auto Handle = std::make_unique<TODBCSSLHandle>();
  if (FInternalIOHandler) {
    Handle->FInner = std::make_unique<TRkVioHandler>(Server, Port, FInternalIOHandler.get(), HttpOptions, ProxyOptions,
                                                     SSLOptions, SSHOptions, IPVersion);
    Handle->FInner->SetTimeout(ConnectTimeout());
    Handle->FInner->SetConnectUntil(ConnectUntil());
    Handle->FInner->Connect();
  }
  Handle->FClient = std::make_unique<TNvSSLClient>();
  TNvSSLClient &Client = *Handle->FClient;
  if (ProxyOptions != nullptr) {
    Client.SetProxyOptions(ProxyOptions);
  }
  // No server named is localhost, for the certificate's name as for the connect itself.
  Client.SetHostName(Server.empty() ? String(u"localhost") : Server);
  Client.SetPort(Port);
  if (ConnectTimeout() > 0) {
    Client.SetTimeout(ConnectTimeout());
  }
  Client.SetCipherSuites(CipherSuites);
  Client.SetProtocols(Protocols);
  Client.SetDisableInsertEmptyFragment(DisableInsertEmptyFragment);
  Client.ClientHelloExtensions.FindOrCreate<TTLSExtendedMasterSecretExtension>();
  Client.ClientHelloExtensions.FindOrCreate<TTLSRenegotiationIndicationExtension>();
  if (Client.ClientHelloExtensions.Find<TTLSSignatureAlgorithmsExtension>() == nullptr) {
    Client.ClientHelloExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  }
  if (SSLOptions != nullptr) {
    TNvSSLSecurityOptions S = Client.SecurityOptions();
    S.IgnoreServerCertificateValidity = SSLOptions->IgnoreServerCertificateValidity();
    S.IgnoreServerCertificateConstraints = SSLOptions->IgnoreServerCertificateConstraints();
    S.IgnoreServerCertificateInsecurity = SSLOptions->IgnoreServerCertificateInsecurity();
    S.TrustServerCertificate = SSLOptions->TrustServerCertificate();
    S.TrustSelfSignedCertificate = SSLOptions->TrustSelfSignedCertificate();
    S.IdentityDNSName = SSLOptions->IdentityDNSName();
    S.ServerCertDN = SSLOptions->ServerCertDN();
    Client.SetSecurityOptions(S);
    // A CA file is a bundle: every certificate of a PEM file is a root or an intermediate the
    // chain is built from, in place of the system's; a DER file is the one trust anchor. It
    // switches no check off. A file that does not open or holds no certificate is refused.
    if (!SSLOptions->CA().empty()) {
      try {
        // read once: the bundle and the single anchor come from the same bytes
        const AnsiString CaFile = StringToUtf8(SSLOptions->CA());
        const TBytes CaText = storage_files::ReadFileBytes(CaFile);
        auto First = std::make_unique<TNvCertificate>();
        First->ImportFrom(CaText);
        auto Bundle = std::make_unique<TNvSystemCertStorage>(CaFile, CaText);
        if (Bundle->Size() > 0) {
          Client.TrustedCertificates = std::move(Bundle);
        } else {
          Client.CACertificate = std::move(First);
        }
      } catch (const Exception &E) {
        Refused(u"SSL CA Cert", SSLOptions->CA(), E);
      }
    }
    // The client certificate goes into a storage of this connection's own.
    if (!SSLOptions->Cert().empty()) {
      Handle->FStorage = std::make_unique<TNvMemoryStorage>();
      TNvCertificateList &Certs = Handle->FStorage->Certificates();
      auto Add = [&Certs](std::unique_ptr<TNvCertificate> Cert) {
        const String Name = IntToStr(Certs.Count());
        Cert->SetCertName(Name);
        Certs.Add(Cert.get(), true);
        Cert.release();
        return Name;
      };
      auto Cert = std::make_unique<TNvCertificate>();
      try {
        Cert->ImportFromFile(SSLOptions->Cert());
      } catch (const Exception &E) {
        Refused(u"SSL Cert", SSLOptions->Cert(), E);
      }
      if (!SSLOptions->Key().empty()) {
        try {
          // libpq's rule: a key root owns may be read by its group
          Cert->Key().ImportFrom(SSLOptions->Key(), StringView(), true, true);
        } catch (const Exception &E) {
          Refused(u"SSL Key", SSLOptions->Key(), E);
        }
      }
      Client.SetCertName(Add(std::move(Cert)));
      Client.SetStorage(Handle->FStorage.get());
    }
  }
  Client.SetIPVersion(IPVersion);
  // Every read of a database connection waits for the answer it needs: it decrypts on its
  // own thread (cancel goes over a connection of its own, and no notification is asked).
  Client.SetReceiveThread(false);
  // Revocation lists the chain check lacks come from the certificates' http points, through
  // the connection's HTTP proxy, within what is left of the connect's time.
  std::shared_ptr<TNvWebProxy> Proxy;
  if (ProxyOptions != nullptr && !ProxyOptions->Hostname().empty()) {
    Proxy = std::make_shared<TNvWebProxy>();
    Proxy->Address = ProxyOptions->Hostname();
    Proxy->SocksVersion = ProxyOptions->SocksVersion();
    if (ProxyOptions->Port() != 0) {
      Proxy->Port = ProxyOptions->Port();
    }
    Proxy->Credentials().UserName = ProxyOptions->Username();
    Proxy->Credentials().Password = ProxyOptions->Password();
  }
  const TNvCRLDownloadTime Time{ConnectUntil()};
  Client.CRLLoader = [Proxy, Time](const String &Url) { return LoadCRLByHttp(Url, Proxy.get(), Time); };
  Client.OnServerCertificateValidation = [this](TNvSSLClient &Sender, TNvCertificate *Leaf,
                                                const std::vector<TNvCertificate *> *Chain,
                                                TNvCertificateStatusSet &Errors) {
    CheckServerCertDN(Sender.SecurityOptions().ServerCertDN, Leaf, Chain, Errors);
    if (OnServerCertificateValidation) {
      OnServerCertificateValidation(Sender, Leaf, Chain, Errors);
    }
  };
  if (Handle->FInner) {
    TRkVioHandler *Inner = Handle->FInner.get();
    Client.SetIOHandler(
        [Inner](uint8_t *Data, Integer Offset, Integer Count) { return Inner->ReadNoWait(Data, Offset, Count); },
        [Inner](const uint8_t *Data, Integer Offset, Integer Count) {
          while (Count > 0) {
            const Integer N = Inner->Write(Data, Offset, Count);
            if (N <= 0) {
              throw ENvError(TNvErrorCode::seCannotWriteSocketData);
            }
            Offset += N;
            Count -= N;
          }
        },
        [Inner](Integer Ms) { return Inner->WaitForData(Ms); });
  } else {
    Client.Connect();
  }
  return Handle;
}

void TODBCSSLIOHandler::Disconnect(TRkIOHandle &Handle) {
  TODBCSSLHandle &H = Of(Handle);
  H.FClient->Disconnect();
  if (H.FInner) {
    H.FInner->Close();
  }
}

void TODBCSSLIOHandler::SetIsSecure(TRkIOHandle &Handle, bool Value) {
  TNvSSLClient &Client = Of(Handle).Client();
  TCustomSecureConnection *Connection = Client.Connection();
  if (Connection == nullptr || !Value) {
    Client.SetIsSecure(Value);
    return;
  }
  // The handshake gets what is left of the connect's time, not a time-out of its own.
  Connection->SetHandshakeDeadline(ConnectUntil());
  struct TAfter {
    TCustomSecureConnection &C;
    ~TAfter() { C.SetHandshakeDeadline(std::nullopt); }
  } After{*Connection};
  Client.SetIsSecure(Value);
}

bool TODBCSSLIOHandler::GetIsSecure(TRkIOHandle &Handle) { return Of(Handle).Client().IsSecure(); }

void TODBCSSLIOHandler::Renegotiate(TRkIOHandle &Handle) { Of(Handle).Client().Renegotiate(); }

Integer TODBCSSLIOHandler::ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) {
  TNvSSLClient &Client = Of(Handle).Client();
  return OnSession([&] { return Client.ReadNoWait(Buffer, Offset, Count); });
}

Integer TODBCSSLIOHandler::Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) {
  TNvSSLClient &Client = Of(Handle).Client();
  return OnSession([&] { return Client.ReadBuffer(Buffer, Offset, Count); });
}

Integer TODBCSSLIOHandler::Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) {
  TNvSSLClient &Client = Of(Handle).Client();
  return OnSession([&] { return Client.WriteBuffer(Buffer, Offset, Count); });
}

bool TODBCSSLIOHandler::WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout) {
  return Of(Handle).Client().WaitForData(MillisecondsTimeout);
}

Integer TODBCSSLIOHandler::GetTimeout(TRkIOHandle &Handle) { return Of(Handle).Client().Timeout(); }

void TODBCSSLIOHandler::SetTimeout(TRkIOHandle &Handle, Integer Value) { Of(Handle).Client().SetTimeout(Value); }

}  // namespace qn
