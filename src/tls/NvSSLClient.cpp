/*
 * Runs a client connection from plain transport to TLS and checks the server's certificate chain.
 * Connect, SetVio and SetIOHandler each hand a new connection to PrepareConnection; SetIsSecure
 * then gathers the stored settings into handshake options and installs callbacks that lead back to
 * ValidateServerChain and the certificate selection. Settings used to open the transport are
 * locked while connected, and most handshake settings while the connection is secure. FConnection
 * stays in place after a disconnect, so data already received can still be asked for.
 */
#include "tls/NvSSLClient.h"

#include <iterator>

#include "asn1/X509Names.h"
#include "keys/Certificate.h"
#include "keys/Storage.h"
#include "net/RkVioTcp.h"
#include "runtime/Abort.h"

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
// Verdict walks this table from the top and looks at no status outside it, so a new status needs a
// row here, placed by gravity.
constexpr TStatusCode kStatusCodes[] = {
    {S::csInvalidSignature, E::seCertSignatureNotValid},
    {S::csUntrustedRoot, E::seCertNotTrusted},
    {S::csInvalidSubjectName, E::seInvalidSubjectName},
    {S::csIssuerNotEqualSubject, E::seIssuerNotEqualSubject},
    {S::csInvalidKeyUsage, E::seCertKeyUsageNotValid},
    {S::csInvalidBasicConstraints, E::seCertCANotValid},
    {S::csInvalidEndEntityUsage, E::seCertKeyUsageNotValid},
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

// Tells whether the user's options waive a status. A status without a case counts as not waived,
// so csForbiddenSignature stays an error even when csInsecureSignature is ignored.
bool Excused(S Status, const TNvSSLSecurityOptions &Options) {
  switch (Status) {
    case S::csOtherError:
    case S::csExpired:
      return Options.IgnoreServerCertificateValidity;
    case S::csInvalidEndEntityUsage:
      // only what the server's own certificate says it is for: an issuer that is no CA
      // (basic constraints, keyCertSign, path length) makes the chain a forgery
      return Options.IgnoreServerCertificateConstraints;
    case S::csInsecureSignature:
      return Options.IgnoreServerCertificateInsecurity;
    default:
      return false;
  }
}

}  // namespace

// The list a new client starts with. It is one shared static object, which the constructor copies,
// so later changes to a client's suites do not reach it.
const TNvSSLCipherAlgorithmArray &DefaultDriverCipherSuites() {
  // The TLS 1.3 suites count only where TLS 1.3 is enabled. ECDSA server keys are reached
  // over ECDHE-ECDSA; no 3DES (under 128-bit strength, 64-bit blocks: RFC 7525 section 4.1).
  static const TNvSSLCipherAlgorithmArray Suites = {
      CA::caAES_256_GCM_SHA384,
      CA::caAES_128_GCM_SHA256,
      CA::caCHACHA20_POLY1305_SHA256,
      CA::caECDHE_RSA_AES_256_GCM_SHA384,
      CA::caECDHE_RSA_AES_128_GCM_SHA256,
      CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
      CA::caECDHE_ECDSA_AES_256_GCM_SHA384,
      CA::caECDHE_ECDSA_AES_128_GCM_SHA256,
      CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
      CA::caECDHE_RSA_AES_256_CBC_SHA,
      CA::caECDHE_RSA_AES_128_CBC_SHA,
      CA::caECDHE_RSA_AES_256_CBC_SHA384,
      CA::caECDHE_RSA_AES_128_CBC_SHA256,
      CA::caECDHE_ECDSA_AES_256_CBC_SHA,
      CA::caECDHE_ECDSA_AES_128_CBC_SHA,
      CA::caECDHE_ECDSA_AES_256_CBC_SHA384,
      CA::caECDHE_ECDSA_AES_128_CBC_SHA256,
      CA::caDHE_RSA_AES_256_GCM_SHA384,
      CA::caDHE_RSA_AES_128_GCM_SHA256,
      CA::caDHE_RSA_AES_256_CBC_SHA,
      CA::caDHE_RSA_AES_128_CBC_SHA,
      CA::caDHE_RSA_AES_256_CBC_SHA256,
      CA::caDHE_RSA_AES_128_CBC_SHA256,
      CA::caRSA_AES_256_GCM_SHA384,
      CA::caRSA_AES_128_GCM_SHA256,
      CA::caRSA_AES_256_CBC_SHA,
      CA::caRSA_AES_128_CBC_SHA,
      CA::caRSA_AES_256_CBC_SHA256,
      CA::caRSA_AES_128_CBC_SHA256};
  return Suites;
}

// Appends to Suites without clearing it, so a caller wanting just the defaults passes an empty
// array. Unlike DefaultDriverCipherSuites this list includes the 3DES suites.
void AddDefaultCipherSuites(TNvSSLCipherAlgorithmArray &Suites, bool AEADOnly) {
  static constexpr CA kDefault[] = {
      CA::caAES_256_GCM_SHA384,
      CA::caAES_128_GCM_SHA256,
      CA::caCHACHA20_POLY1305_SHA256,
      CA::caECDHE_RSA_AES_256_GCM_SHA384,
      CA::caECDHE_RSA_AES_128_GCM_SHA256,
      CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
      CA::caECDHE_ECDSA_AES_256_GCM_SHA384,
      CA::caECDHE_ECDSA_AES_128_GCM_SHA256,
      CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
      CA::caDHE_RSA_AES_256_GCM_SHA384,
      CA::caDHE_RSA_AES_128_GCM_SHA256,
      // AEAD suites end here
      CA::caECDHE_RSA_AES_256_CBC_SHA,
      CA::caECDHE_RSA_AES_128_CBC_SHA,
      CA::caECDHE_RSA_AES_256_CBC_SHA384,
      CA::caECDHE_RSA_AES_128_CBC_SHA256,
      CA::caECDHE_RSA_3DES_168_CBC_SHA,
      CA::caECDHE_ECDSA_AES_256_CBC_SHA,
      CA::caECDHE_ECDSA_AES_128_CBC_SHA,
      CA::caECDHE_ECDSA_AES_256_CBC_SHA384,
      CA::caECDHE_ECDSA_AES_128_CBC_SHA256,
      CA::caECDHE_ECDSA_3DES_168_CBC_SHA,
      CA::caDHE_RSA_AES_256_CBC_SHA,
      CA::caDHE_RSA_AES_128_CBC_SHA,
      CA::caDHE_RSA_AES_256_CBC_SHA256,
      CA::caDHE_RSA_AES_128_CBC_SHA256,
      CA::caDHE_RSA_3DES_168_CBC_SHA,
      CA::caRSA_AES_256_GCM_SHA384,
      CA::caRSA_AES_128_GCM_SHA256,
      CA::caRSA_AES_256_CBC_SHA,
      CA::caRSA_AES_128_CBC_SHA,
      CA::caRSA_AES_256_CBC_SHA256,
      CA::caRSA_AES_128_CBC_SHA256,
      CA::caRSA_3DES_168_CBC_SHA,
  };
  // Covers the leading entries of kDefault: three TLS 1.3 suites, six ECDHE and two DHE. It must
  // change together with the table, because the AEADOnly cut is made by position.
  constexpr size_t kAeadCount = 11;
  const size_t Count = AEADOnly ? kAeadCount : std::size(kDefault);
  Suites.insert(Suites.end(), kDefault, kDefault + Count);
}

// The comparison includes order, so the same suites in another order are not the default. The list
// from DefaultDriverCipherSuites does not match either form.
bool IsDefaultCipherSuites(const TNvSSLCipherAlgorithmArray &Suites, bool AEADOnly) {
  TNvSSLCipherAlgorithmArray Default;
  AddDefaultCipherSuites(Default, AEADOnly);
  return Suites == Default;
}

// Dest ends up referring to the same Storage, while the hello extensions go through their own
// Assign.
void TNvSSLClientOptions::AssignTo(TNvSSLClientOptions &Dest) const {
  if (&Dest == this) {
    return;
  }
  Dest.CipherSuites = CipherSuites;
  Dest.Protocols = Protocols;
  Dest.Storage = Storage;
  Dest.ClientCertificateName = ClientCertificateName;
  Dest.CACertificateName = CACertificateName;
  Dest.AllowLoadCRLByHttp = AllowLoadCRLByHttp;
  Dest.DisableCRLValidation = DisableCRLValidation;
  Dest.IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  Dest.IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  Dest.IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  Dest.TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  Dest.TrustServerCertificate = TrustServerCertificate;
  Dest.TrustStorageCertificates = TrustStorageCertificates;
  Dest.UseClientInitiatedRenegotiation = UseClientInitiatedRenegotiation;
  Dest.IdentityDNSName = IdentityDNSName;
  Dest.UseSecureSessionResumption = UseSecureSessionResumption;
  Dest.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  Dest.ClientHelloExtensions.Assign(ClientHelloExtensions);
  Dest.OnServerCertificateValidation = OnServerCertificateValidation;
  Dest.OnObtainCRL = OnObtainCRL;
}

TNvSSLClient::TNvSSLClient() : FCipherSuites(DefaultDriverCipherSuites()) {
  // A new client offers extended master secret, secure renegotiation and its signature
  // schemes: servers refuse a TLS 1.2 hello without the last.
  ClientHelloExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  ClientHelloExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  ClientHelloExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
}

// A destructor must not let an exception out, so each step has its own try block and a failed
// disconnect does not prevent the queued event from being removed.
TNvSSLClient::~TNvSSLClient() {
  try {
    DoDisconnect();
  } catch (...) {
    // the connection is freed below whatever happened
  }
  try {
    // A queued notification must not run on a freed client.
    RemoveAsyncEvent(TNotifyMethod::Of<&TNvSSLClient::CallAsyncReceive>(this));
  } catch (...) {
    // the wait for a running notification timed out: nothing more can be done here
  }
  FConnection.reset();
}

// Shared by the three ways of getting a connection. Timeout, receive thread and notification are
// set before the caller connects, so they apply from the first byte.
void TNvSSLClient::PrepareConnection(std::unique_ptr<TCustomSecureConnection> Connection) {
  FConnection.reset();
  FConnection = std::move(Connection);
  FConnection->SetTimeout(FTimeout);
  // Only a socket connection has a receive thread; for one made by SetIOHandler the cast gives
  // null and the setting is merely remembered.
  if (auto *Socket = dynamic_cast<TSecureSocket *>(FConnection.get())) {
    Socket->SetReceiveThread(FReceiveThread);
  }
  BindAsyncReceive();
}

void TNvSSLClient::SetReceiveThread(bool Value) {
  FReceiveThread = Value;
  if (auto *Socket = dynamic_cast<TSecureSocket *>(FConnection.get())) {
    Socket->SetReceiveThread(Value);
  }
}

// Runs whenever the handler or the connection changes, so the two may be set in either order. The
// installed callback reads FOnAsyncReceive at the time of the event rather than keeping its own
// copy.
void TNvSSLClient::BindAsyncReceive() {
  if (!FConnection) {
    return;
  }
  if (FOnAsyncReceive) {
    if (FEventsCallMode == TNvEventCallMode::ecAsynchronous) {
      StartAsyncEventProcessor();
    }
    FConnection->SetOnAsyncReceive([this] { DispatchAsyncReceive(); });
  } else {
    // Without a handler the connection's callback is cleared, so that a replaced handler leaves
    // nothing installed.
    FConnection->SetOnAsyncReceive(nullptr);
  }
}

// The mode is fixed while connected because BindAsyncReceive decides from it whether to start the
// event processor.
void TNvSSLClient::SetEventsCallMode(TNvEventCallMode Value) {
  CheckNotConnected();
  FEventsCallMode = Value;
}

void TNvSSLClient::SetOnAsyncReceive(TAsyncReceiveEvent Handler) {
  FOnAsyncReceive = std::move(Handler);
  BindAsyncReceive();
}

// Chooses how the handler is reached: queued for the event processor, passed through
// SynchronizeEvent, or called at once on the thread that reports the data.
void TNvSSLClient::DispatchAsyncReceive() {
  if (!FOnAsyncReceive) {
    return;
  }
  switch (FEventsCallMode) {
    case TNvEventCallMode::ecAsynchronous:
      QueueAsyncEvent(TNotifyMethod::Of<&TNvSSLClient::CallAsyncReceive>(this));
      break;
    case TNvEventCallMode::ecSynchronous:
      SynchronizeEvent(TNotifyMethod::Of<&TNvSSLClient::CallAsyncReceive>(this));
      break;
    case TNvEventCallMode::ecDirectly:
      CallAsyncReceive();
      break;
  }
}

void TNvSSLClient::CallAsyncReceive() {
  // Works on a copy, so a handler that replaces or clears OnAsyncReceive does not destroy the
  // function being run. The test repeats the one in DispatchAsyncReceive because the handler may
  // have been cleared while the event was queued.
  const TAsyncReceiveEvent Handler = FOnAsyncReceive;
  if (!Handler) {
    return;
  }
  try {
    Handler(*this);
  } catch (const EAbort &) {
    // a silent abort ends the handler and nothing else
  } catch (const std::exception &Error) {
    if (OnAsyncError) {
      OnAsyncError(*this, Error);
    }
    // Only a direct call has the notifying code as its caller, so only there is the error passed
    // on after OnAsyncError. In the other modes it ends here.
    if (FEventsCallMode == TNvEventCallMode::ecDirectly) {
      throw;
    }
  }
}

// Guards the settings that take effect when the transport is opened, such as host, port and proxy.
void TNvSSLClient::CheckNotConnected() {
  if (Connected()) {
    throw ENvError(E::seClientOpened);
  }
}

// Guards the settings that SetIsSecure reads. They may still change on a connected but plain link,
// which allows a protocol that starts in clear text and switches to TLS later.
void TNvSSLClient::CheckNotSecure() {
  if (Connected() && IsSecure()) {
    throw ENvError(E::seClientOpened);
  }
}

void TNvSSLClient::SetHostName(const String &Value) {
  CheckNotConnected();
  // Trimming makes a name of blanks empty, so DoConnect reports it as a wrong host name.
  FHostName = Trim(Value);
}

void TNvSSLClient::SetPort(Integer Value) {
  CheckNotConnected();
  FPort = Value;
}

void TNvSSLClient::SetIPVersion(TIPVersion Value) {
  CheckNotConnected();
  FIPVersion = Value;
}

void TNvSSLClient::SetProxyOptions(TProxyOptions *Value) {
  CheckNotConnected();
  FProxyOptions.Assign(Value);
}

void TNvSSLClient::SetProtocols(const TNvSSLProtocols &Value) {
  CheckNotSecure();
  FProtocols = Value;
}

void TNvSSLClient::SetCipherSuites(const TNvSSLCipherAlgorithmArray &Value) {
  CheckNotSecure();
  FCipherSuites = Value;
}

void TNvSSLClient::SetDisableInsertEmptyFragment(bool Value) {
  CheckNotSecure();
  FDisableInsertEmptyFragment = Value;
}

void TNvSSLClient::SetCompression(TNvCompression Value) {
  // Setting the current value again returns before the check and so is allowed even on a secure
  // connection.
  if (Value == FCompression) {
    return;
  }
  CheckNotSecure();
  FCompression = Value;
}

void TNvSSLClient::SetMinDHEKeyLength(Integer Value) {
  if (Value == FMinDHEKeyLength) {
    return;
  }
  CheckNotSecure();
  FMinDHEKeyLength = Value;
}

// Takes effect at once on a live connection and is also kept for the next one, so no connection
// check is needed.
void TNvSSLClient::SetDisableCloseSocketOnShutdownAlert(bool Value) {
  FDisableCloseSocketOnShutdownAlert = Value;
  if (FConnection) {
    FConnection->Options().DisableCloseSocketOnShutdownAlert = Value;
  }
}

Integer TNvSSLClient::InCount() {
  // A closed connection is still asked while it has data, so bytes that arrived before the close
  // can be counted and read.
  if (!FConnection || (!FConnection->Connected() && !FConnection->HasData())) {
    return 0;
  }
  return FConnection->Available();
}

// Copies through the setters, so Dest must not be connected: SetHostName is called first and
// throws before anything has changed. Event handlers, hello extensions and an assigned session are
// not copied.
void TNvSSLClient::AssignTo(TNvSSLClient &Dest) const {
  if (&Dest == this) {
    return;
  }
  Dest.SetHostName(FHostName);
  Dest.SetPort(FPort);
  Dest.SetTimeout(FTimeout);
  Dest.SetIPVersion(FIPVersion);
  Dest.SetCipherSuites(FCipherSuites);
  Dest.SetCompression(FCompression);
  Dest.SetProtocols(FProtocols);
  Dest.SetDisableInsertEmptyFragment(FDisableInsertEmptyFragment);
  Dest.SetDisableCloseSocketOnShutdownAlert(FDisableCloseSocketOnShutdownAlert);
  Dest.SetMinDHEKeyLength(FMinDHEKeyLength);
  Dest.SetEventsCallMode(FEventsCallMode);
  Dest.SetStorage(FStorage);
  Dest.SetCertName(FCertName);
  Dest.SetCACertName(FCACertName);
  // SetProxyOptions takes a non-const pointer, which this const method cannot give to its own
  // field, so a local copy is passed.
  TProxyOptions Proxy = FProxyOptions;
  Dest.SetProxyOptions(&Proxy);
  Dest.SetSecurityOptions(FSecurityOptions);
}

void TNvSSLClient::SetSecurityOptions(const TNvSSLSecurityOptions &Value) {
  CheckNotSecure();
  FSecurityOptions = Value;
}

void TNvSSLClient::SetCertName(const String &Value) {
  CheckNotSecure();
  FCertName = Value;
}

void TNvSSLClient::SetCACertName(const String &Value) {
  CheckNotSecure();
  FCACertName = Value;
}

// Setting the same storage again keeps the connection. The storage is held as a plain pointer and
// is read again during a handshake, so it must outlive its use here.
void TNvSSLClient::SetStorage(TNvStorage *Value) {
  if (Value == FStorage) {
    return;
  }
  // Certificates of the old storage may be in use by the session.
  Disconnect();
  FStorage = Value;
}

// Runs before a transport is opened, so a missing storage or a public-only client certificate is
// reported before any network traffic. A name that the storage does not contain raises nothing at
// this point.
void TNvSSLClient::CheckStorageCertificates() {
  if (!FCACertName.empty()) {
    if (FStorage == nullptr) {
      throw ENvError(E::seStorageNoSet);
    }
    if (TNvCertificate *Ca = FStorage->Certificates().FindCertificate(FCACertName)) {
      Ca->SetReady(true);
    }
  }
  if (!FCertName.empty()) {
    if (FStorage == nullptr) {
      throw ENvError(E::seStorageNoSet);
    }
    if (TNvCertificate *Cert = FStorage->Certificates().FindCertificate(FCertName)) {
      Cert->SetReady(true);
      if (!Cert->Key().IsPrivate()) {
        throw ENvError(E::seCertificateMustBePrivate);
      }
    }
  }
}

// Answers the server's certificate request. A configured FCertName decides alone and the server's
// list of issuers is not consulted; otherwise the first match wins, with the server's order of
// names taking priority over the storage order. If nothing suits, CertList is left as it was.
void TNvSSLClient::SelectFromStorage(const TNvDistinguishedNameList *Acceptable,
                                     std::vector<TTlsCertificate *> &CertList) {
  TNvCertificate *Chosen = nullptr;
  TNvCertificateList &Certs = FStorage->Certificates();
  if (!FCertName.empty()) {
    TNvCertificate *Cert = Certs.FindCertificate(FCertName);
    if (Cert != nullptr && Cert->Key().IsPrivate()) {
      Chosen = Cert;
    }
  } else if (Acceptable != nullptr) {
    for (size_t I = 0; I < Acceptable->Count() && Chosen == nullptr; ++I) {
      for (Integer J = 0; J < Certs.Count() && Chosen == nullptr; ++J) {
        TNvCertificate *Cert = Certs.GetCertificate(J);
        // Only the certificate's direct issuer is compared with the acceptable name, and a
        // certificate without a private key cannot sign for the client.
        if (Cert != nullptr && Cert->IssuerName().Equals(Acceptable->GetName(I)) && Cert->Key().IsPrivate()) {
          Chosen = Cert;
        }
      }
    }
  }
  if (Chosen == nullptr) {
    return;
  }
  FStorageCertificate = TTlsCertificate::FromDer(Chosen->GetRawData());
  // The DER data holds just the public certificate, so the private key has to be carried over
  // separately.
  FStorageCertificate->Key().Assign(Chosen->Key());
  // CertList receives a bare pointer. FStorageCertificate owns the object, and the next selection
  // replaces it.
  CertList.push_back(FStorageCertificate.get());
}

// Does nothing when already connected, not even the events. An exception from BeforeConnect
// prevents the connection, and AfterConnect runs only if DoConnect succeeded.
void TNvSSLClient::Connect() {
  if (Connected()) {
    return;
  }
  if (BeforeConnect) {
    BeforeConnect(*this);
  }
  DoConnect();
  if (AfterConnect) {
    AfterConnect(*this);
  }
}

void TNvSSLClient::DoConnect() {
  if (FHostName.empty()) {
    throw ENvError(E::seWrongHostname);
  }
  if (FPort == 0) {
    throw ENvError(E::seWrongPort);
  }
  // Certificates are checked while no connection has been replaced yet, so a failure here leaves
  // FConnection untouched.
  CheckStorageCertificates();
  auto Vio = std::make_unique<TRkVioTcp>(&FProxyOptions, String(), FHostName, FPort, FIPVersion);
  try {
    PrepareConnection(std::make_unique<TSecureSocket>(std::move(Vio)));
    FConnection->Connect();
  } catch (...) {
    // A half-open connection is dropped, so Connected() and the read methods do not refer to a
    // failed attempt.
    FConnection.reset();
    throw;
  }
}

// Wraps a transport supplied by the caller and takes ownership of it. Unlike SetIOHandler it does
// not call Connect on the new connection.
void TNvSSLClient::SetVio(std::unique_ptr<TRkVio> Vio) {
  if (!Vio) {
    throw ENvError(E::seInvalidInputArgs);
  }
  CheckStorageCertificates();
  PrepareConnection(std::make_unique<TSecureSocket>(std::move(Vio)));
}

// Runs TLS over the caller's own send, receive and wait functions. The result is no TSecureSocket,
// so socket options have no effect and the address queries return empty values.
void TNvSSLClient::SetIOHandler(TNvReceiveDataEvent OnReceive, TNvSendDataEvent OnSend,
                                TSecureConnection::TWaitEvent OnWait) {
  CheckStorageCertificates();
  PrepareConnection(std::make_unique<TSecureConnection>(std::move(OnReceive), std::move(OnSend), std::move(OnWait)));
  FConnection->Connect();
}

// The disconnect events are raised only when the link was still up.
void TNvSSLClient::Disconnect() {
  if (!Connected()) {
    // A connection the server ended still gets its transport closed.
    DoDisconnect();
    return;
  }
  if (BeforeDisconnect) {
    BeforeDisconnect(*this);
  }
  DoDisconnect();
  if (AfterDisconnect) {
    AfterDisconnect(*this);
  }
}

void TNvSSLClient::DoDisconnect() {
  if (!FConnection) {
    return;
  }
  // ShutDown comes before Close because it still needs the open transport; a link that is already
  // down is only closed.
  if (FConnection->Connected()) {
    FConnection->ShutDown();
  }
  FConnection->Close();
}

bool TNvSSLClient::Connected() { return FConnection && FConnection->Connected(); }

bool TNvSSLClient::IsSecure() const { return FConnection && FConnection->IsSecure(); }

// Switching to the state already in force does nothing. Turning TLS on first assembles all options
// and callbacks, and the last line then passes the request to the connection; turning it off goes
// straight to that line.
void TNvSSLClient::SetIsSecure(bool Value) {
  if (!FConnection) {
    throw ENvError(E::seClientClosed);
  }
  if (Value == FConnection->IsSecure()) {
    return;
  }
  if (Value) {
    const TNvSSLSecurityOptions &SecurityOptions = FSecurityOptions;
    TNvSecurityOptions Options;
    // The identity name is put into the server name extension so that a server with several hosts
    // can choose the right certificate. An extension the caller added is reused, and the search
    // avoids listing the name twice when TLS is switched on again.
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
    Options.Protocols = FProtocols;
    Options.CipherAlgorithms = FCipherSuites;
    Options.IgnoreRemoteCertificateConstraints = SecurityOptions.IgnoreServerCertificateConstraints;
    Options.IgnoreRemoteCertificateInsecurity = SecurityOptions.IgnoreServerCertificateInsecurity;
    Options.IgnoreRemoteCertificateValidity = SecurityOptions.IgnoreServerCertificateValidity;
    Options.TrustSelfSignedCertificate = SecurityOptions.TrustSelfSignedCertificate;
    Options.TrustRemoteCertificate = SecurityOptions.TrustServerCertificate;
    Options.UseClientInitiatedRenegotiation = SecurityOptions.UseClientInitiatedRenegotiation;
    // The extension lists are passed as pointers to this client's members: the hello is built from
    // the first, and the second can be consulted later by AssignSession.
    Options.ClientHelloExtensions = &ClientHelloExtensions;
    Options.ServerHelloExtensions = &ServerHelloExtensions;
    Options.DisableInsertEmptyFragment = FDisableInsertEmptyFragment;
    Options.Compression = FCompression;
    Options.DisableCloseSocketOnShutdownAlert = FDisableCloseSocketOnShutdownAlert;
    Options.MinDHEKeyLength = FMinDHEKeyLength;
    Options.CACertificate = TrustAnchor();
    if (FAssignedSessionInfo) {
      // Below TLS 1.3 a session is resumed only with the session-ticket extension on offer.
      if (FAssignedSessionInfo->Protocol != TNvSSLProtocol::spTls13 &&
          ClientHelloExtensions.Find<TTLSSessionTicketExtension>() == nullptr) {
        FAssignedSessionInfo->SetInitialized(false);
      }
      Options.AssignedSessionInfo = FAssignedSessionInfo.get();
    }
    FConnection->SetOptions(Options);
    TNvSelectCertificateEvent Select;
    // A storage takes precedence over ClientCertificate, even if it yields no certificate. With
    // neither set, Select stays empty.
    if (FStorage != nullptr) {
      if (!FCertName.empty()) {
        TNvCertificate *Cert = FStorage->Certificates().FindCertificate(FCertName);
        // Checked again because the storage or the name may have changed since the connection was
        // opened. A name that is not found passes, and SelectFromStorage then offers nothing.
        if (Cert != nullptr && !Cert->Key().IsPrivate()) {
          throw ENvError(E::seCertificateMustBePrivate);
        }
      }
      Select = [this](const TNvDistinguishedNameList *Acceptable, std::vector<TTlsCertificate *> &CertList) {
        SelectFromStorage(Acceptable, CertList);
      };
    } else if (ClientCertificate) {
      Select = [this](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &CertList) {
        CertList.push_back(ClientCertificate.get());
      };
    }
    // Must be installed before SetIsSecure below, which needs both callbacks for the handshake.
    // They capture this, so the client has to outlive the connection's use of them.
    FConnection->SetHandshakeLayerClass(ClientHandshakeLayerClass(
        [this](THandshakeLayer &, const std::vector<TBytes> &CertList, const String &ServerName) {
          return ValidateServerChain(CertList, ServerName);
        },
        std::move(Select)));
  }
  FConnection->SetIsSecure(Value);
}

// Needs only a connection object, not a live link, so received data stays readable after the peer
// closed. WriteBuffer returns 0 unless connected.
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

// Has no effect on a closed or plain connection. The request is queued, so returning from here
// does not mean that new keys are in use.
void TNvSSLClient::Renegotiate() {
  if (Connected() && IsSecure()) {
    FConnection->QueueRenegotiate();
  }
}

// Prepares this client to resume Session at the next handshake. The data is copied into an object
// owned here, so Session need not outlive the call.
void TNvSSLClient::AssignSession(const TNvSSLSessionInfo *Session) {
  if (Session == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  CheckNotSecure();
  if (!FAssignedSessionInfo) {
    FAssignedSessionInfo = std::make_unique<TNvSSLSessionInfo>();
  }
  Session->AssignTo(*FAssignedSessionInfo);
  FAssignedSessionInfo->SetInitialized(true);
  // A session belongs to one cipher suite and one protocol version, so only these are offered.
  // This replaces the client's own lists, which are not restored afterwards.
  FCipherSuites = {Session->CipherAlgorithm};
  FProtocols = TNvSSLProtocols{Session->Protocol};
  FDisableInsertEmptyFragment = Session->DisableInsertEmptyFragment;
  // Below TLS 1.3 the session-ticket extension goes on offer with the session's ticket, or
  // empty (the server may then resume by the session id and hand out a ticket).
  const TNvNewSessionTicketList &Tickets = Session->NewSessionTickets();
  // TLS 1.3 carries its tickets in the pre-shared key extension, so the session-ticket extension
  // is left alone there.
  if (Session->Protocol != TNvSSLProtocol::spTls13) {
    ClientHelloExtensions.FindOrCreate<TTLSSessionTicketExtension>().Ticket =
        Tickets.Count() > 0 ? Tickets.NewSessionTicket(0).Ticket : TBytes();
  }
}

// Takes the session from another client, after checking that it offers something to resume. For
// TLS 1.3 that is at least one ticket; below it, either a session-ticket extension in the server's
// hello or a non-empty session id is enough.
void TNvSSLClient::AssignSession(const TNvSSLClient *Source) {
  if (Source == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  const TNvSSLSessionInfo *Session = Source->SessionInfo();
  if (Session == nullptr) {
    throw ENvError(E::seSourceConnectionNotSecure);
  }
  const bool Resumable =
      Session->Protocol == TNvSSLProtocol::spTls13
          ? Session->NewSessionTickets().Count() > 0
          : Source->ServerHelloExtensions.Find<TTLSSessionTicketExtension>() != nullptr || !Session->SessionID.empty();
  if (!Resumable) {
    throw ENvError(E::seSourceSessionTicketAbsent);
  }
  AssignSession(Session);
}

// Applies a whole option set. SetStorage disconnects if the storage differs, so this can end a
// plain connection that is already open.
void TNvSSLClient::AssignOptions(const TNvSSLClientOptions &Options) {
  CheckNotSecure();
  SetCipherSuites(Options.CipherSuites);
  SetProtocols(Options.Protocols);
  SetStorage(Options.Storage);
  SetCertName(Options.ClientCertificateName);
  SetCACertName(Options.CACertificateName);
  // Starts from the current options, so a field not assigned below keeps its value.
  TNvSSLSecurityOptions Security = FSecurityOptions;
  Security.AllowLoadCRLByHttp = Options.AllowLoadCRLByHttp;
  Security.DisableCRLValidation = Options.DisableCRLValidation;
  Security.IgnoreServerCertificateConstraints = Options.IgnoreServerCertificateConstraints;
  Security.IgnoreServerCertificateInsecurity = Options.IgnoreServerCertificateInsecurity;
  Security.IgnoreServerCertificateValidity = Options.IgnoreServerCertificateValidity;
  Security.TrustSelfSignedCertificate = Options.TrustSelfSignedCertificate;
  Security.TrustServerCertificate = Options.TrustServerCertificate;
  Security.TrustStorageCertificates = Options.TrustStorageCertificates;
  Security.UseClientInitiatedRenegotiation = Options.UseClientInitiatedRenegotiation;
  Security.IdentityDNSName = Options.IdentityDNSName;
  SetSecurityOptions(Security);
  // Done before the extensions are merged, so a session-ticket extension listed in Options is
  // still added when resumption is off.
  if (Options.UseSecureSessionResumption) {
    ClientHelloExtensions.FindOrCreate<TTLSSessionTicketExtension>();
  } else {
    ClientHelloExtensions.RemoveIfExists<TTLSSessionTicketExtension>();
  }
  SetDisableInsertEmptyFragment(Options.DisableInsertEmptyFragment);
  OnServerCertificateValidation = Options.OnServerCertificateValidation;
  OnObtainCRL = Options.OnObtainCRL;
  // Merges rather than replaces: a matching extension takes the values from Options, a missing one
  // is created, and others of this client stay.
  for (Integer I = 0; I < Options.ClientHelloExtensions.Count(); ++I) {
    const TTLSHelloExtension &Source = Options.ClientHelloExtensions.GetExtension(I);
    // Unknown extensions share one class: they are told apart by their type code, so that
    // two of them do not overwrite each other.
    TTLSHelloExtension *Target = nullptr;
    for (Integer J = 0; J < ClientHelloExtensions.Count() && Target == nullptr; ++J) {
      TTLSHelloExtension &Own = ClientHelloExtensions.GetExtension(J);
      if (Own.ClassType() == Source.ClassType() &&
          (Source.ClassType() != TTLSUnknownExtension::StaticClass() || Own.GetTypeCode() == Source.GetTypeCode())) {
        Target = &Own;
      }
    }
    if (Target == nullptr) {
      auto Item = Source.NewInstance();
      // The pointer stays valid after the move, because only ownership passes to the list and the
      // object itself does not move.
      Target = Item.get();
      ClientHelloExtensions.Add(std::move(Item));
    }
    Target->Assign(Source);
    Target->Entity = Source.Entity;
  }
}

// Null when disconnected and also when the connection is not a socket; the methods below turn that
// into no action, an empty string or port 0.
TSecureSocket *TNvSSLClient::SocketConnection() {
  return Connected() ? dynamic_cast<TSecureSocket *>(FConnection.get()) : nullptr;
}

void TNvSSLClient::SetSocketOption(Integer OptionLevel, Integer OptionName, Integer OptionValue) {
  if (TSecureSocket *Socket = SocketConnection()) {
    Socket->SetSocketOption(OptionLevel, OptionName, OptionValue);
  }
}

String TNvSSLClient::GetLocalIP() {
  TSecureSocket *Socket = SocketConnection();
  return Socket != nullptr ? Socket->GetLocalIP() : String();
}

Integer TNvSSLClient::GetLocalPort() {
  TSecureSocket *Socket = SocketConnection();
  return Socket != nullptr ? Socket->GetLocalPort() : 0;
}

String TNvSSLClient::GetRemoteIP() {
  TSecureSocket *Socket = SocketConnection();
  return Socket != nullptr ? Socket->GetRemoteIP() : String();
}

Integer TNvSSLClient::GetRemotePort() {
  TSecureSocket *Socket = SocketConnection();
  return Socket != nullptr ? Socket->GetRemotePort() : 0;
}

void TNvSSLClient::SetTimeout(Integer Seconds) {
  FTimeout = Seconds;
  if (FConnection) {
    FConnection->SetTimeout(Seconds);
  }
}

// A CA name set together with a storage decides alone: if the lookup finds nothing, CACertificate
// is not used in its place.
TNvCertificate *TNvSSLClient::TrustAnchor() const {
  if (FStorage != nullptr && !FCACertName.empty()) {
    return FStorage->Certificates().FindCertificate(FCACertName);
  }
  return CACertificate.get();
}

// Returns the first table row that is present and not excused. With csExpired and csUntrustedRoot
// set and validity ignored, the result is seCertNotTrusted; with csExpired alone it is seSuccess.
TNvErrorCode TNvSSLClient::Verdict(TNvCertificateStatusSet Errors, const TNvSSLSecurityOptions &Options) {
  for (const TStatusCode &Row : kStatusCodes) {
    if (Errors.Contains(Row.Status) && !Excused(Row.Status, Options)) {
      return Row.Code;
    }
  }
  return E::seSuccess;
}

// Called during the handshake with the server's DER certificates. It parses them, checks the chain
// against the configured trust sources, lets the user's event see the outcome and reduces the
// status set to one code.
TNvErrorCode TNvSSLClient::ValidateServerChain(const std::vector<TBytes> &CertList, const String &ServerName) {
  // Owned keeps the certificates alive while Chain passes plain pointers to them. Both end with
  // this call, so an event handler must not keep the pointers.
  std::vector<std::unique_ptr<TNvCertificate>> Owned;
  std::vector<TNvCertificate *> Chain;
  for (const TBytes &Der : CertList) {
    auto Cert = std::make_unique<TNvCertificate>();
    try {
      Cert->ImportFrom(Der);
    } catch (const Exception &) {
      // One unreadable certificate ends the check at once, before the validation event is raised.
      return E::seWrongCertContext;
    }
    Chain.push_back(Cert.get());
    Owned.push_back(std::move(Cert));
  }
  TNvSecurityOptions Options;
  Options.CertificateListIsUnsorted = true;
  Options.CACertificate = TrustAnchor();
  Options.TrustedStorage = TrustedCertificates.get();
  // The whole storage serves as a source of CAs only on request; a single CA named in it is still
  // used through TrustAnchor.
  if (FSecurityOptions.TrustStorageCertificates && FStorage != nullptr) {
    Options.CAStorage = FStorage;
  }
  Options.TrustSelfSignedCertificate = FSecurityOptions.TrustSelfSignedCertificate;
  Options.IdentityDNSName = ServerName;
  TNvChainCheckEvents Events;
  // With CRL validation disabled, Events keeps an empty OnObtainCRL. Otherwise the provider
  // combines the cache, the HTTP permission, the loader and the user's event.
  if (!FSecurityOptions.DisableCRLValidation) {
    TNvCRLProvider Provider;
    Provider.Cache = CRLCache;
    Provider.AllowLoadCRLByHttp = FSecurityOptions.AllowLoadCRLByHttp;
    Provider.Loader = CRLLoader;
    Provider.OnObtainCRL = OnObtainCRL;
    Events.OnObtainCRL = Provider;
  }
  TNvCertificateStatusSet Errors = TNvTLSCertificateChain::VerifyChain(Chain, Options, Events);
  // The event runs before the verdict and sees the statuses before any are excused. It gets a null
  // certificate if the server sent none.
  if (OnServerCertificateValidation) {
    OnServerCertificateValidation(*this, Chain.empty() ? nullptr : Chain.front(), &Chain, Errors);
  }
  return Verdict(Errors, FSecurityOptions);
}

}  // namespace qn
