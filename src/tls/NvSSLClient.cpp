#include "tls/NvSSLClient.h"

#include "keys/Certificate.h"
#include "net/RkVioTcp.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using S = TNvCertificateStatus;
using CA = TNvSSLCipherAlgorithm;

// The gravest first: the first status left unexcused names the error.
struct TStatusCode {
  S Status;
  E Code;
};
constexpr TStatusCode kStatusCodes[] = {
    {S::csInvalidSignature, E::seCertSignatureNotValid},
    {S::csUntrustedRoot, E::seCertNotTrusted},
    {S::csInvalidSubjectName, E::seInvalidSubjectName},
    {S::csIssuerNotEqualSubject, E::seIssuerNotEqualSubject},
    {S::csInvalidKeyUsage, E::seCertKeyUsageNotValid},
    {S::csInvalidBasicConstraints, E::seCertCANotValid},
    {S::csCertificateIsRevoked, E::seCertificateIsRevoked},
    {S::csCRLIsNotValid, E::seCRLIsNotValid},
    {S::csCRLNotFound, E::seCRLNotFound},
    {S::csUnknownCriticalExtension, E::seUnknownCriticalExtension},
    {S::csInvalidPolicies, E::seInvalidPolicies},
    {S::csForbiddenSignature, E::seForbiddenSignature},
    {S::csInsecureSignature, E::seInsecureSignature},
    {S::csExpired, E::seCertNotValidityPeriod},
    {S::csOtherError, E::seCertificateNotValid},
};

bool Excused(S Status, const TNvSSLSecurityOptions &Options) {
  switch (Status) {
    case S::csOtherError:
    case S::csExpired:
      return Options.IgnoreServerCertificateValidity;
    case S::csInvalidBasicConstraints:
    case S::csInvalidKeyUsage:
      return Options.IgnoreServerCertificateConstraints;
    case S::csInsecureSignature:
      return Options.IgnoreServerCertificateInsecurity;
    default:
      return false;
  }
}

}  // namespace

const TNvSSLCipherAlgorithmArray &DefaultDriverCipherSuites() {
  // The TLS 1.3 suites count only where TLS 1.3 is enabled.
  static const TNvSSLCipherAlgorithmArray Suites = {
      CA::caAES_256_GCM_SHA384,           CA::caAES_128_GCM_SHA256,           CA::caCHACHA20_POLY1305_SHA256,
      CA::caECDHE_RSA_AES_256_GCM_SHA384, CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_256_CBC_SHA,
      CA::caECDHE_RSA_AES_128_CBC_SHA,    CA::caECDHE_RSA_AES_256_CBC_SHA384, CA::caECDHE_RSA_AES_128_CBC_SHA256,
      CA::caECDHE_RSA_3DES_168_CBC_SHA,   CA::caDHE_RSA_AES_256_GCM_SHA384,   CA::caDHE_RSA_AES_128_GCM_SHA256,
      CA::caDHE_RSA_AES_256_CBC_SHA,      CA::caDHE_RSA_AES_128_CBC_SHA,      CA::caDHE_RSA_AES_256_CBC_SHA256,
      CA::caDHE_RSA_AES_128_CBC_SHA256,   CA::caDHE_RSA_3DES_168_CBC_SHA,     CA::caRSA_AES_256_GCM_SHA384,
      CA::caRSA_AES_128_GCM_SHA256,       CA::caRSA_AES_256_CBC_SHA,          CA::caRSA_AES_128_CBC_SHA,
      CA::caRSA_AES_256_CBC_SHA256,       CA::caRSA_AES_128_CBC_SHA256,       CA::caRSA_3DES_168_CBC_SHA};
  return Suites;
}

TNvSSLClient::TNvSSLClient() : CipherSuites(DefaultDriverCipherSuites()) {}

TNvSSLClient::~TNvSSLClient() {
  try {
    Disconnect();
  } catch (...) {
    // the connection is freed below whatever happened
  }
  FConnection.reset();
}

void TNvSSLClient::PrepareConnection(std::unique_ptr<TCustomSecureConnection> Connection) {
  FConnection.reset();
  FConnection = std::move(Connection);
  FConnection->SetTimeout(FTimeout);
}

void TNvSSLClient::Connect() {
  if (Connected()) {
    return;
  }
  if (Trim(HostName).empty()) {
    throw ENvError(E::seWrongHostname);
  }
  if (Port == 0) {
    throw ENvError(E::seWrongPort);
  }
  auto Vio = std::make_unique<TRkVioTcp>(&ProxyOptions, String(), Trim(HostName), Port, IPVersion);
  try {
    PrepareConnection(std::make_unique<TSecureSocket>(std::move(Vio)));
    FConnection->Connect();
  } catch (...) {
    FConnection.reset();
    throw;
  }
}

void TNvSSLClient::SetIOHandler(TNvReceiveDataEvent OnReceive, TNvSendDataEvent OnSend,
                                TSecureConnection::TWaitEvent OnWait) {
  PrepareConnection(std::make_unique<TSecureConnection>(std::move(OnReceive), std::move(OnSend), std::move(OnWait)));
  FConnection->Connect();
}

void TNvSSLClient::Disconnect() {
  if (!FConnection) {
    return;
  }
  if (FConnection->Connected()) {
    FConnection->ShutDown();
  }
  FConnection->Close();
}

bool TNvSSLClient::Connected() { return FConnection && FConnection->Connected(); }

bool TNvSSLClient::IsSecure() const { return FConnection && FConnection->IsSecure(); }

void TNvSSLClient::SetIsSecure(bool Value) {
  if (!FConnection) {
    throw ENvError(E::seClientClosed);
  }
  if (Value == FConnection->IsSecure()) {
    return;
  }
  if (Value) {
    TNvSecurityOptions Options;
    if (!SecurityOptions.IdentityDNSName.empty()) {
      auto *Name = ClientHelloExtensions.Find<TTLSServerNameExtension>();
      if (Name == nullptr) {
        ClientHelloExtensions.Add(std::make_unique<TTLSServerNameExtension>());
        Name = ClientHelloExtensions.Find<TTLSServerNameExtension>();
      }
      if (std::find(Name->ServerNames.begin(), Name->ServerNames.end(), SecurityOptions.IdentityDNSName) ==
          Name->ServerNames.end()) {
        Name->ServerNames.push_back(SecurityOptions.IdentityDNSName);
      }
    }
    Options.Protocols = Protocols;
    Options.CipherAlgorithms = CipherSuites;
    Options.IgnoreRemoteCertificateConstraints = SecurityOptions.IgnoreServerCertificateConstraints;
    Options.IgnoreRemoteCertificateInsecurity = SecurityOptions.IgnoreServerCertificateInsecurity;
    Options.IgnoreRemoteCertificateValidity = SecurityOptions.IgnoreServerCertificateValidity;
    Options.TrustSelfSignedCertificate = SecurityOptions.TrustSelfSignedCertificate;
    Options.TrustRemoteCertificate = SecurityOptions.TrustServerCertificate;
    Options.UseClientInitiatedRenegotiation = SecurityOptions.UseClientInitiatedRenegotiation;
    Options.ClientHelloExtensions = &ClientHelloExtensions;
    Options.ServerHelloExtensions = &ServerHelloExtensions;
    Options.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
    Options.CACertificate = CACertificate.get();
    FConnection->SetOptions(Options);
    TNvSelectCertificateEvent Select;
    if (ClientCertificate) {
      Select = [this](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &CertList) {
        CertList.push_back(ClientCertificate.get());
      };
    }
    FConnection->SetHandshakeLayerClass(ClientHandshakeLayerClass(
        [this](THandshakeLayer &, const std::vector<TBytes> &CertList, const String &ServerName) {
          return ValidateServerChain(CertList, ServerName);
        },
        std::move(Select)));
  }
  FConnection->SetIsSecure(Value);
}

Integer TNvSSLClient::ReadBuffer(Byte *Buffer, Integer Offset, Integer Count) {
  return FConnection ? FConnection->Read(Buffer, Offset, Count) : 0;
}

Integer TNvSSLClient::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  return FConnection ? FConnection->ReadNoWait(Buffer, Offset, Count) : 0;
}

Integer TNvSSLClient::WriteBuffer(const Byte *Buffer, Integer Offset, Integer Count) {
  return Connected() ? FConnection->Send(Buffer, Offset, Count) : 0;
}

bool TNvSSLClient::WaitForData(Integer MillisecondsTimeout) {
  return FConnection && FConnection->WaitForData(MillisecondsTimeout);
}

void TNvSSLClient::Renegotiate() {
  if (Connected() && IsSecure()) {
    FConnection->QueueRenegotiate();
  }
}

void TNvSSLClient::SetTimeout(Integer Seconds) {
  FTimeout = Seconds;
  if (FConnection) {
    FConnection->SetTimeout(Seconds);
  }
}

TNvErrorCode TNvSSLClient::Verdict(TNvCertificateStatusSet Errors, const TNvSSLSecurityOptions &Options) {
  for (const TStatusCode &Row : kStatusCodes) {
    if (Errors.Contains(Row.Status) && !Excused(Row.Status, Options)) {
      return Row.Code;
    }
  }
  return E::seSuccess;
}

TNvErrorCode TNvSSLClient::ValidateServerChain(const std::vector<TBytes> &CertList, const String &ServerName) {
  std::vector<std::unique_ptr<TNvCertificate>> Owned;
  std::vector<TNvCertificate *> Chain;
  for (const TBytes &Der : CertList) {
    auto Cert = std::make_unique<TNvCertificate>();
    try {
      Cert->ImportFrom(Der);
    } catch (const Exception &) {
      return E::seWrongCertContext;
    }
    Chain.push_back(Cert.get());
    Owned.push_back(std::move(Cert));
  }
  TNvSecurityOptions Options;
  Options.CertificateListIsUnsorted = true;
  Options.CACertificate = CACertificate.get();
  Options.TrustSelfSignedCertificate = SecurityOptions.TrustSelfSignedCertificate;
  Options.IdentityDNSName = ServerName;
  TNvCertificateStatusSet Errors = TNvTLSCertificateChain::VerifyChain(Chain, Options);
  if (OnServerCertificateValidation) {
    OnServerCertificateValidation(*this, Chain.empty() ? nullptr : Chain.front(), &Chain, Errors);
  }
  return Verdict(Errors, SecurityOptions);
}

}  // namespace qn
