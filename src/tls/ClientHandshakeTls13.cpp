// The TLS 1.3 steps of the client handshake layer (RFC 8446 sections 2, 4 and 7): what the
// ClientHello offers, the ServerHello and HelloRetryRequest, the key-share agreement, the
// server's encrypted flight, the client's Finished, tickets and KeyUpdate.
#include <algorithm>
#include <cstring>

#include "keys/SecretBytes.h"
#include "nvbase/NvUtils.h"
#include "tls/ClientHandshakeLayer.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;
using HT = TNvHandshakeType;
using P = TNvSSLProtocol;

}  // namespace

// Fails with seNotAgreeOnProtocol unless the current service is the TLS 1.3 one, so a TLS 1.3 step
// reached under another version throws instead of using a wrongly typed service.
TTls13HandshakeProtocol &TClientHandshakeLayer::Service13() const {
  auto *Service = dynamic_cast<TTls13HandshakeProtocol *>(FService.get());
  if (Service == nullptr) {
    throw ENvError(E::seNotAgreeOnProtocol);
  }
  return *Service;
}

// Returns a pointer into FSessionInfo's ticket list, not a copy, so it must not be kept across a
// change of that list. A ticket without a master secret counts as none.
const TNvNewSessionTicket *TClientHandshakeLayer::FreshTicket() const {
  const TNvNewSessionTicketList &Tickets = FSessionInfo.NewSessionTickets();
  if (Tickets.Count() == 0 || FSessionInfo.MasterSecret().empty()) {
    return nullptr;
  }
  const TNvNewSessionTicket &Ticket = Tickets.NewSessionTicket(0);
  // The end of the lifetime is exclusive: with CreateTime 1000 and Lifetime 600 a ticket is used
  // at 1599 and refused at 1600. Testing Now < CreateTime first keeps the unsigned subtraction
  // from wrapping.
  const Cardinal Now = GetUnixTime();
  // A ticket from the future (the clock went back) is not used either.
  if (Now < Ticket.CreateTime || Now - Ticket.CreateTime >= Ticket.Lifetime) {
    return nullptr;
  }
  return &Ticket;
}

void TClientHandshakeLayer::AddPskKeyExchangeModes() {
  // Named in every TLS 1.3 hello: a server may send tickets only to a client naming a mode
  // (RFC 8446 section 4.2.9). Only the mode with a fresh key share is named: a resumed
  // session keeps forward secrecy.
  auto &Modes = FOptions.ClientHelloExtensions->FindOrCreate<TTLSPskKeyExchangeModesExtension>();
  // Starts from an empty set, so modes left in the reused extension by an earlier hello are not
  // offered again.
  Modes.Modes = TNvPskKeyExchangeModes();
  Modes.Modes.Include(TNvPskKeyExchangeMode::kemPskWithECDHE);
}

// Leaves exactly one identity in the extension, which is why ProcessServerHello13 accepts only
// index 0. The hash comes from the suite of the session that earned the ticket, not from the
// suites now offered.
void TClientHandshakeLayer::AddPreSharedKey(const TNvNewSessionTicket &Ticket) {
  TTLSHelloExtensions &List = *FOptions.ClientHelloExtensions;
  auto &Psk = List.FindOrCreate<TTLSPreSharedKeyExtension>();
  Psk.Clear();
  Psk.HashAlgorithm = CipherDefinition(FSessionInfo.CipherAlgorithm).HashAlgorithm;
  Psk.Add(Ticket);
}

// Brings the reused extension list into line with FOfferedTicket, which must be set before this
// runs. An old pre-shared key is removed when no ticket is offered, and early data is never
// offered.
void TClientHandshakeLayer::PrepareTls13Hello() {
  TTLSHelloExtensions &List = *FOptions.ClientHelloExtensions;
  auto &Versions = List.FindOrCreate<TTLSSupportedVersionsExtension>();
  Versions.Versions = TNvSSLProtocols{P::spTls13};
  // TLS 1.2 is named only while the version is still open. Once FInitialized is set,
  // SelectProtocol refuses any change of version, so the hello then names TLS 1.3 alone.
  if (!FInitialized && EnabledProtocols().Contains(P::spTls12)) {
    Versions.Versions = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
  }
  AddPskKeyExchangeModes();
  if (FOfferedTicket) {
    AddPreSharedKey(FSessionInfo.NewSessionTickets().NewSessionTicket(0));
  } else {
    List.RemoveIfExists<TTLSPreSharedKeyExtension>();
  }
  List.RemoveIfExists<TTLSEarlyDataExtension>();
}

// Checks the fields that TLS 1.3 keeps only for compatibility, then decides whether the session is
// resumed. The decision steers ProcessHandshakeMessage13, which expects no certificate messages in
// a resumed handshake.
void TClientHandshakeLayer::ProcessServerHello13(const TBytes &SessionId, bool IsHelloRetryRequest) {
  if (SessionId != FOfferedSessionID) {
    SendAlert(AD::adIllegalParameter, E::seIllegalSessionIDParameter);
  }
  if (FSessionInfo.Compression != TNvCompression::csNone) {
    SendAlert(AD::adIllegalParameter, E::seVerifyCompressAlgFailed);
  }
  const auto *Psk = FOptions.ServerHelloExtensions->Find<TTLSPreSharedKeyExtension>();
  // A retry request settles nothing about resumption, so the flag is cleared and the server's real
  // answer decides later.
  if (IsHelloRetryRequest) {
    ++FHelloRetryRequests;
    FIsSessionResumption = false;
    return;
  }
  if (Psk != nullptr) {
    // A selected key is valid only if this hello offered one, and as a single identity was sent,
    // any index but 0 names something that was never offered.
    if (!FOfferedTicket || Psk->SelectedIdentity != 0) {
      SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
    FIsSessionResumption = true;
  } else {
    FIsSessionResumption = false;
  }
}

// Example: with groups A and B offered and a share sent for A alone, a request for B is accepted,
// while A (share already sent) or C (never offered) ends the handshake.
void TClientHandshakeLayer::ProcessHelloRetryRequest() {
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  const auto *Asked = FOptions.ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  auto *Shares = Client.Find<TTLSKeyShareExtension>();
  auto *Groups = Client.Find<TTLSSupportedGroupsExtension>();
  if (Asked == nullptr || Asked->Count() != 1 || Shares == nullptr || Groups == nullptr) {
    SendAlert(AD::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  }
  const TNvKExNamedGroupType Group = Asked->GetKExNamedGroup(0);
  bool Supported = false;
  for (Integer I = 0; I < Groups->Count(); ++I) {
    Supported = Supported || Groups->GetKExNamedGroup(I) == Group;
  }
  // RFC 8446 section 4.1.4: a group the client did not offer, or one it already sent a share
  // for, would change nothing.
  if (!Supported || Shares->Find(Group) >= 0) {
    SendAlert(AD::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  }
  // The second share list holds the asked group alone, no GREASE entry (RFC 8446 4.1.2).
  Shares->Clear();
  Shares->Add(Group);
  Groups->Clear();
  Groups->Add(Group);
}

// Finds the client's own share for the group the server chose, derives the shared secret and
// switches both directions to the handshake traffic keys. What follows the ServerHello is then
// read and written under them.
void TClientHandshakeLayer::MakeKeyShareSecret() {
  const auto *Server = FOptions.ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  const auto *Client = FOptions.ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  if (Server == nullptr || Client == nullptr || Server->Count() != 1) {
    SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  const Integer Index = Client->Find(Server->GetKExNamedGroup(0));
  if (Index < 0) {
    SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  TSecretBytes Secret;
  try {
    Secret = Client->SharedSecret(Index, *Server, 0);
  } catch (const ENvAlertError &) {
    throw;
  } catch (const ENvError &) {
    SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  // An all-zero result means the peer's share contributed nothing secret, so the keys would be
  // predictable. An empty secret is refused as well, since all_of is true for an empty range.
  if (std::all_of(Secret.Bytes().begin(), Secret.Bytes().end(), [](uint8_t B) { return B == 0; })) {
    SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  Service13().MakeHandshakeTrafficSecret(Secret.Bytes());
  InstallKeys(TCipherPart::cpBoth);
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage &Message) {
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  // Remembers where the ServerHello's extensions end, so that CheckServerExtensions judges just
  // the newly parsed ones by the rules for EncryptedExtensions.
  const Integer First = Server.Count();
  try {
    Server.Parse(Message, TNvSSLConnectionEnd::ceClient);
  } catch (const ENvAlertError &) {
    throw;
  } catch (const std::exception &) {
    SendAlert(AD::adIllegalParameter, E::seWrongExtensionData);
  }
  if (Message.RestCount() != 0) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  CheckServerExtensions(First, true, false);
}

// Enforces the message order through FState, which still holds the type of the previous message
// here because DispatchMessage updates it afterwards. A full handshake runs EncryptedExtensions,
// an optional CertificateRequest, Certificate, CertificateVerify, Finished; a resumed one goes
// from EncryptedExtensions straight to Finished.
void TClientHandshakeLayer::ProcessHandshakeMessage13(THandshakeMessage &Message) {
  // After this side's Finished only tickets, key updates and, when the hello offered it, a
  // post-handshake certificate request may come.
  const bool Done = FFinished && !FIsNegotiating;
  if (Done && Message.HandshakeType() == HT::htCertificateRequest && IsPostHandshakeAuthOffered()) {
    ProcessPostHandshakeCertificateRequest(Message);
    return;
  }
  switch (Message.HandshakeType()) {
    case HT::htEncryptedExtensions:
      if (Done || FState != HT::htServerHello) {
        Unexpected();
      }
      ProcessEncryptedExtensions(Message);
      return;
    case HT::htCertificateRequest:
      if (Done || FIsSessionResumption || FState != HT::htEncryptedExtensions) {
        Unexpected();
      }
      ProcessCertificateRequest(Message);
      return;
    case HT::htCertificate:
      if (Done || FIsSessionResumption || (FState != HT::htEncryptedExtensions && FState != HT::htCertificateRequest)) {
        Unexpected();
      }
      ProcessCertificate(Message);
      return;
    case HT::htCertificateVerify:
      if (Done || FState != HT::htCertificate) {
        Unexpected();
      }
      ProcessCertificateVerify(Message);
      return;
    case HT::htFinished: {
      if (Done || FState != (FIsSessionResumption ? HT::htEncryptedExtensions : HT::htCertificateVerify)) {
        Unexpected();
      }
      // The service's transcript does not yet contain this Finished, since DispatchMessage stores
      // a message only after its handler returns. The verify data covers just the messages before
      // it.
      const TBytes VerifyData = Message.Read(Message.RestCount());
      FService->VerifyFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
      return;
    }
    case HT::htNewSessionTicket:
      if (!Done) {
        Unexpected();
      }
      Service13().ParseNewSessionTicketMessage(Message, FSessionInfo);
      return;
    case HT::htKeyUpdate:
      if (!Done) {
        Unexpected();
      }
      ProcessKeyUpdate(Message);
      return;
    default:
      Unexpected();
  }
}

void TClientHandshakeLayer::SendClientFinishedTls13() {
  // When the server asked for a certificate, a Certificate message is sent even if the list is
  // empty. CertificateVerify is then left out, as there is no key to sign with.
  if (FMutualAuthentication) {
    std::vector<TBytes> Ders;
    for (TTlsCertificate *Certificate : FOwnCertificateList) {
      Ders.push_back(Certificate->Der());
    }
    SendCertificate(&Ders);
    if (!FOwnCertificateList.empty()) {
      SendCertificateVerify(*FOwnCertificateList.front());
    }
  }
  SendFinished();
  SetIsNegotiating(false);
  // Must follow SendFinished: the resumption secret covers the transcript through the client's
  // Finished, which sending has just added.
  Service13().MakeResumptionMasterSecret();
}

// The order matters. The application secrets are made while the transcript ends at the server's
// Finished, the client's last flight still leaves under the handshake keys, and only then are the
// new keys installed.
void TClientHandshakeLayer::CompleteHandshake13() {
  FWasResumed = FIsSessionResumption;
  TTls13HandshakeProtocol &Service = Service13();
  Service.MakeApplicationTrafficSecret();
  if (!FFinished) {
    SendClientFinishedTls13();
  }
  InstallKeys(TCipherPart::cpBoth);
  // The cookie belonged to this handshake's retry, so it must not reach a later ClientHello built
  // from the same list.
  FOptions.ClientHelloExtensions->RemoveIfExists<TTLSCookieExtension>();
  ClearKeys();
  // Has to come before ClearService, which wipes the transcript this step may need to keep.
  KeepPostHandshakeTranscript();
  ClearService();
}

}  // namespace qn
