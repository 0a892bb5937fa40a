#include "tls/ServerHandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "keys/Certificate.h"
#include "keys/ECCurves.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvUtils.h"
#include "tls/CipherSuites.h"
#include "tls/SessionTickets.h"
#include "tls/Tls13HandshakeProtocol.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;
using HT = TNvHandshakeType;
using P = TNvSSLProtocol;
using KX = TNvKeyExchangeKind;
using G = TNvKExNamedGroupType;

constexpr Integer kRandomLength = 32;
constexpr Integer kMaxSessionIdLength = 32;
constexpr Integer kPremasterLength = 48;
constexpr Integer kMaxCompressionMethods = 3;
constexpr Integer kDefaultRecordLength = 16384;
constexpr size_t kExponentLengthSmall = 64;
constexpr size_t kExponentLengthLarge = 128;
constexpr Integer kLargeGroupBits = 2048;
constexpr Integer kMaxTls13Tickets = 8;  // tickets sent after one TLS 1.3 handshake
// TLS_EMPTY_RENEGOTIATION_INFO_SCSV (RFC 5746 section 3.3).
constexpr Word kRenegotiationScsv = 0x00FF;
constexpr uint8_t kCompressionNull = 0;
constexpr uint8_t kCompressionDeflate = 1;

KX KeyExchangeOf(TNvSSLCipherAlgorithm Suite) { return CipherSuiteRow(Suite).KeyExchange; }

bool IsEcdhe(TNvSSLCipherAlgorithm Suite) {
  const KX K = KeyExchangeOf(Suite);
  return K == KX::kxECDHE_RSA || K == KX::kxECDHE_ECDSA;
}

bool Contains(const TNvSSLCipherAlgorithmArray &List, TNvSSLCipherAlgorithm Suite) {
  return std::find(List.begin(), List.end(), Suite) != List.end();
}

bool IsFiniteField(G Group) { return Group >= G::kex_ffDHE2048; }

TNvFiniteFieldGroupType FiniteFieldOf(G Group) {
  return static_cast<TNvFiniteFieldGroupType>(static_cast<int>(Group) - static_cast<int>(G::kex_ffDHE2048));
}

bool AllZero(const TBytes &Value) {
  uint8_t Or = 0;
  for (const uint8_t B : Value) {
    Or = static_cast<uint8_t>(Or | B);
  }
  return Or == 0;
}

TNvSSLProtocols With(TNvSSLProtocols Set, P Protocol) {
  return TNvSSLProtocols::FromValue(static_cast<uint8_t>(Set.Value() | TNvSSLProtocols{Protocol}.Value()));
}

}  // namespace

// ---- TNvServerSessionCache --------------------------------------------------------------

void TNvServerSessionCache::Store(const TNvSSLSessionInfo &Session, Cardinal Now) {
  if (Session.SessionID.empty() || Session.MasterSecret().empty()) {
    return;
  }
  std::lock_guard<std::mutex> Guard(FLock);
  for (auto It = FEntries.begin(); It != FEntries.end();) {
    It = Now - It->second.Created > FLifetime || Now < It->second.Created ? FEntries.erase(It) : std::next(It);
  }
  while (FEntries.size() >= FCapacity && !FEntries.empty()) {
    auto Oldest = std::min_element(FEntries.begin(), FEntries.end(),
                                   [](const auto &A, const auto &B) { return A.second.Created < B.second.Created; });
    FEntries.erase(Oldest);
  }
  TEntry Entry;
  Entry.Session = std::make_unique<TNvSSLSessionInfo>();
  Session.AssignTo(*Entry.Session);
  Entry.Session->NewSessionTickets().Clear();
  Entry.Created = Now;
  FEntries[Session.SessionID] = std::move(Entry);
}

bool TNvServerSessionCache::Find(const TBytes &ID, TNvSSLSessionInfo &Session, Cardinal Now) {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto It = FEntries.find(ID);
  if (It == FEntries.end()) {
    return false;
  }
  if (Now - It->second.Created > FLifetime || Now < It->second.Created) {
    FEntries.erase(It);
    return false;
  }
  It->second.Session->AssignTo(Session);
  return true;
}

void TNvServerSessionCache::Remove(const TBytes &ID) {
  std::lock_guard<std::mutex> Guard(FLock);
  FEntries.erase(ID);
}

size_t TNvServerSessionCache::Count() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEntries.size();
}

// ---- TServerHandshakeLayer --------------------------------------------------------------

TServerHandshakeLayer::TServerHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options,
                                             TProtocolServiceFactory ServiceFactory)
    : THandshakeLayer(RecordLayer, Options, std::move(ServiceFactory)) {
  TServerHandshakeLayer::ResetState();
}

TServerHandshakeLayer::~TServerHandshakeLayer() { TServerHandshakeLayer::ClearKeys(); }

void TServerHandshakeLayer::ResetState() {
  THandshakeLayer::ResetState();
  FHelloIgnored = false;
  FHelloRequestSent = false;
  FNeedHelloRetryRequest = false;
}

void TServerHandshakeLayer::ClearKeys() {
  THandshakeLayer::ClearKeys();
  FECKey.reset();
  FDHKey = TNvDHData();
  FPreMasterSecret = TSecretBytes();
}

void TServerHandshakeLayer::StartHandshake() { throw ENvError(E::seInvalidInputArgs); }

void TServerHandshakeLayer::Unexpected() { SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType); }

TNvSSLProtocols TServerHandshakeLayer::EnabledProtocols() {
  TNvSSLProtocols Result;
  for (const P Protocol : {P::spSsl3, P::spTls1, P::spTls11, P::spTls12, P::spTls13}) {
    if (!FOptions.Protocols.Contains(Protocol)) {
      continue;
    }
    if (Protocol == GetProtocol() || FServiceFactory(*this, Protocol, nullptr, FOptions.Entity) != nullptr) {
      Result = With(Result, Protocol);
    }
  }
  return Result;
}

TNvSSLProtocols TServerHandshakeLayer::ServableProtocols() { return EnabledProtocols(); }

void TServerHandshakeLayer::LoadOwnCertificates() {
  FOwnCertificateList.clear();
  if (OnSelectCertificate) {
    OnSelectCertificate(nullptr, FOwnCertificateList);
  } else if (FOptions.OnCertificateRequest) {
    std::vector<TNvCertificate *> List;
    FOptions.OnCertificateRequest(this, nullptr, List);
    FOwnedCertificates.clear();
    for (TNvCertificate *Certificate : List) {
      if (Certificate == nullptr) {
        continue;
      }
      auto Own = TTlsCertificate::FromDer(Certificate->GetRawData());
      if (Certificate->Key().IsPrivate()) {
        const TSecretBytes Private(Certificate->Key().ExportPrivateKeyInfo());
        Own->Key().ImportPrivateKeyInfo(Private.Bytes());
      }
      FOwnCertificateList.push_back(Own.get());
      FOwnedCertificates.push_back(std::move(Own));
    }
  }
  FOwnCertificateList.erase(std::remove(FOwnCertificateList.begin(), FOwnCertificateList.end(), nullptr),
                            FOwnCertificateList.end());
}

bool TServerHandshakeLayer::CertificateFits(TNvSSLCipherAlgorithm Suite) {
  if (FOwnCertificateList.empty()) {
    return false;
  }
  TNvKey &Key = FOwnCertificateList.front()->Key();
  if (!Key.IsPrivate()) {
    return false;
  }
  switch (KeyExchangeOf(Suite)) {
    case KX::kxRSA:
    case KX::kxDHE_RSA:
    case KX::kxECDHE_RSA:
      return Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA;
    case KX::kxECDHE_ECDSA:
      return Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC;
    default:
      // Anonymous and TLS 1.3 suites are never chosen here.
      return false;
  }
}

void TServerHandshakeLayer::Renegotiate() {
  if (FIsNegotiating || GetProtocol() == P::spTls13) {
    return;
  }
  FHelloRequestSent = true;
  FFinished = false;
  FSendMessage.Init(HT::htHelloRequest);
  SendHandshakeMessage(FSendMessage);
}

void TServerHandshakeLayer::ProcessHandshakeMessage(THandshakeMessage &Message) {
  FHelloIgnored = false;
  switch (Message.HandshakeType()) {
    case HT::htClientHello:
      if ((FState == HT::htNothing && !FInitialized) || (FNeedHelloRetryRequest && FState == HT::htClientHello)) {
        ProcessClientHello(Message);
        return;
      }
      if (FState == HT::htFinished && !FIsNegotiating) {
        if (!FOptions.ClientInitiatedRenegotiationIsAllowed && !FHelloRequestSent) {
          IgnoreClientHello();
          return;
        }
        ProcessClientHello(Message);
        return;
      }
      Unexpected();
    case HT::htCertificate:
      if (FState != HT::htClientHello || !FOptions.IsClientCertificateRequired || FIsSessionResumption) {
        Unexpected();
      }
      ProcessClientCertificate(Message);
      return;
    case HT::htClientKeyExchange:
      if (FIsSessionResumption ||
          FState != (FOptions.IsClientCertificateRequired ? HT::htCertificate : HT::htClientHello)) {
        Unexpected();
      }
      ProcessClientKeyExchange(Message);
      return;
    case HT::htCertificateVerify:
      // TLS 1.3 has no ClientKeyExchange: the verify follows the certificate.
      if (FState != (GetProtocol() == P::spTls13 ? HT::htCertificate : HT::htClientKeyExchange) ||
          !FHasRemoteCertificate) {
        Unexpected();
      }
      ProcessCertificateVerify(Message);
      return;
    case HT::htFinished:
      // Under TLS 1.3 the client's ChangeCipherSpec is only a compatibility record, and a
      // requested certificate comes with its verify before the Finished.
      if (FState != (GetProtocol() != P::spTls13                                     ? HT::htChangeCipherSpec
                     : FOptions.IsClientCertificateRequired && !FIsSessionResumption ? HT::htCertificateVerify
                                                                                     : HT::htClientHello)) {
        Unexpected();
      }
      ProcessClientFinished(Message);
      return;
    case HT::htKeyUpdate:
      if (GetProtocol() != P::spTls13 || FIsNegotiating) {
        Unexpected();
      }
      ProcessKeyUpdate(Message);
      return;
    default:
      Unexpected();
  }
}

void TServerHandshakeLayer::ReplyToMessage(TNvHandshakeType HandshakeType) {
  switch (HandshakeType) {
    case HT::htKeyUpdate:
      // RFC 8446 section 4.6.3: a requested update is answered with one not requesting another.
      if (LastKeyUpdateRequest() == TNvKeyUpdateRequest::kurUpdateRequested) {
        SendKeyUpdate(TNvKeyUpdateRequest::kurUpdateNotRequested);
      }
      return;
    case HT::htClientHello:
      if (FHelloIgnored) {
        // The hello stays out of any later transcript and the handshake state stays finished.
        FService->Clear();
        FState = HT::htFinished;
        FHelloIgnored = false;
        return;
      }
      SendServerFlight();
      return;
    case HT::htClientKeyExchange:
      FService->MakeMasterSecret(FPreMasterSecret.Bytes());
      FPreMasterSecret = TSecretBytes();
      return;
    case HT::htFinished:
      CompleteHandshake();
      return;
    default:
      return;
  }
}

void TServerHandshakeLayer::IgnoreClientHello() {
  // RFC 5746 section 4.4: a refused renegotiation is answered with a warning, and the
  // connection carries on under the keys it has.
  const uint8_t Alert[2] = {kAlertLevelWarning, static_cast<uint8_t>(AD::adNoRenegotiation)};
  FRecordLayer.EncryptAndStore(Alert, 2, TNvContentType::ctAlert);
  FHelloIgnored = true;
}

void TServerHandshakeLayer::ProcessClientHello(THandshakeMessage &Message) {
  if (FOptions.ClientHelloExtensions == nullptr || FOptions.ServerHelloExtensions == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  // The second hello after a HelloRetryRequest continues the same handshake.
  const bool SecondHello = FNeedHelloRetryRequest;
  FIsRenegotiation = FInitialized && !SecondHello;
  FHelloRequestSent = false;
  SetIsNegotiating(true);
  FIsRenegotiationStarted = false;
  FFinished = false;
  if (!SecondHello) {
    FIsChangeCipherSpecSent = false;
  }
  FIsSessionResumption = false;
  FResumeFromTicket = false;
  FHasRemoteCertificate = false;
  FRemoteCertificate.reset();
  FRemoteCertificateList.clear();

  TNvSSLVersionRec Version;
  Version.Major = Message.ReadInt8();
  Version.Minor = Message.ReadInt8();
  if (Version.Major < 3) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  }
  FClientVersion = Version;
  FClientProtocol = TNvSSLVersionHelper::GetProtocol(Version);
  Message.ReadTo(FClientServerRandom, 0, kRandomLength);

  const Integer SessionIdLength = Message.ReadInt8();
  if (SessionIdLength > kMaxSessionIdLength) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  FClientSessionID = Message.Read(SessionIdLength);

  const Integer SuitesLength = Message.ReadInt16();
  if (SuitesLength == 0 || SuitesLength % 2 != 0 || SuitesLength > Message.RestCount()) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  TNvSSLCipherAlgorithmArray Offered;
  bool Scsv = false;
  for (Integer I = 0; I < SuitesLength / 2; ++I) {
    const Word Code = Message.ReadInt16();
    Scsv = Scsv || Code == kRenegotiationScsv;
    const TNvSSLCipherAlgorithm Suite = TCipherSuites::ToCipherAlgorithm(Code);
    if (Suite != TNvSSLCipherAlgorithm::caNone) {
      Offered.push_back(Suite);
    }
  }
  const Integer CompressionCount = Message.ReadInt8();
  if (CompressionCount == 0 || CompressionCount > kMaxCompressionMethods) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  std::vector<TNvCompression> Compressions;
  for (Integer I = 0; I < CompressionCount; ++I) {
    const uint8_t Code = Message.ReadInt8();
    // Methods this side does not know are simply never chosen.
    if (Code == kCompressionNull) {
      Compressions.push_back(TNvCompression::csNone);
    } else if (Code == kCompressionDeflate) {
      Compressions.push_back(TNvCompression::csRequired);
    }
  }

  FRecordLayer.SetMaxRecordLength(kDefaultRecordLength);
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  Server.RemoveIfExists<TTLSExtendedMasterSecretExtension>();
  Server.RemoveIfExists<TTLSMaxFragmentLengthExtension>();
  Server.RemoveIfExists<TTLSRecordSizeLimitExtension>();
  Server.RemoveIfExists<TTLSSessionTicketExtension>();
  Server.RemoveIfExists<TTLSEllipticCurvePointFormatsExtension>();
  SetUseExtendedMasterSecret(false);
  ProcessClientHelloExtensions(Message);
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;

  // The version: the highest both sides run, up to the one the client offers.
  P Selected = P::spSsl3;
  if (!TNvSSLVersionHelper::CheckMaxSupportedProtocol(ServableProtocols(), FClientProtocol, Selected)) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  }
  if (Selected == P::spTls13 && !FClientListsTls13) {
    Selected = P::spTls12;
    if (!TNvSSLVersionHelper::CheckMaxSupportedProtocol(ServableProtocols(), P::spTls12, Selected)) {
      SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
    }
  }
  SelectProtocol(Selected);
  if (Selected == P::spTls13) {
    FClientHelloWire = Message.ToBytes();
    ProcessClientHello13(Offered, Compressions);
    return;
  }

  // Resumption: from a ticket, else from the session cache.
  if (!FInitialized) {
    const auto *Ticket = Client.Find<TTLSSessionTicketExtension>();
    if (Ticket != nullptr && GetProtocol() != P::spSsl3) {
      FIsSessionResumption = TryResumeFromTicket(*Ticket);
      FResumeFromTicket = FIsSessionResumption;
    }
    if (!FIsSessionResumption && !FClientSessionID.empty()) {
      FIsSessionResumption = TryResumeFromCache(FClientSessionID);
    }
    if (FIsSessionResumption && (FNewSessionInfo.Protocol != GetProtocol())) {
      FIsSessionResumption = false;
    }
  }

  // Secure renegotiation (RFC 5746).
  auto *Received = Client.Find<TTLSRenegotiationIndicationExtension>();
  if (FIsRenegotiation && Scsv) {
    SendAlert(AD::adHandshakeFailure, E::seInvalidRenegotiationInfo);
  }
  if (Received != nullptr || Scsv) {
    auto &Own = Server.FindOrCreate<TTLSRenegotiationIndicationExtension>();
    if (FIsRenegotiation) {
      Own.Renegotiate();
    }
    TTLSRenegotiationIndicationExtension Empty;
    try {
      Own.Check(Received != nullptr ? *Received : Empty);
    } catch (const ENvAlertError &) {
      throw;
    } catch (const ENvError &Error) {
      SendAlert(AD::adHandshakeFailure, Error.ErrorCode());
    }
  } else if (Server.Find<TTLSRenegotiationIndicationExtension>() != nullptr || FIsRenegotiation) {
    SendAlert(AD::adMissingExtension, E::seRenegotiationDenied);
  }

  // Extended master secret (RFC 7627); SSL 3.0 has none.
  if (GetProtocol() == P::spSsl3) {
    SetUseExtendedMasterSecret(false);
  } else {
    if (FOptions.ExtendedMasterSecretMode == TNvExtendedMasterSecretMode::emsmRequire && !UseExtendedMasterSecret()) {
      SendAlert(AD::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
    }
    if (UseExtendedMasterSecret()) {
      Server.FindOrCreate<TTLSExtendedMasterSecretExtension>();
    }
    // A new ticket is announced only for a session that may be resumed (RFC 5077 section 3.2:
    // the announcement obliges a NewSessionTicket).
    if (!FIsRenegotiation && UseExtendedMasterSecret() && FOptions.NewSessionTicketDistributedCount > 0 &&
        Client.Find<TTLSSessionTicketExtension>() != nullptr) {
      Server.FindOrCreate<TTLSSessionTicketExtension>().Ticket.clear();
    }
  }
  // A session made without it is never resumed, nor one with it by a hello without it.
  if (FIsSessionResumption && (!UseExtendedMasterSecret() || !FNewSessionInfo.UseExtendedMasterSecret)) {
    FIsSessionResumption = false;
  }

  LoadOwnCertificates();
  ChooseCipherSuite(Offered);
  ChooseCompression(Compressions);

  if (FIsRenegotiation) {
    if (FNewSessionInfo.CipherAlgorithm != FSessionInfo.CipherAlgorithm) {
      SendAlert(AD::adHandshakeFailure, E::seVerifyEncAlgFailed);
    }
    if (FNewSessionInfo.Compression != FSessionInfo.Compression) {
      SendAlert(AD::adHandshakeFailure, E::seVerifyCompressAlgFailed);
    }
    if (UseExtendedMasterSecret() != FSessionInfo.UseExtendedMasterSecret) {
      SendAlert(AD::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
    }
  } else {
    FSessionInfo.CipherAlgorithm = FNewSessionInfo.CipherAlgorithm;
    FSessionInfo.Compression = FNewSessionInfo.Compression;
    FSessionInfo.UseExtendedMasterSecret = UseExtendedMasterSecret();
    FSessionInfo.Protocol = GetProtocol();
    FSessionInfo.DisableInsertEmptyFragment = FOptions.DisableInsertEmptyFragment;
  }
  if (FIsSessionResumption) {
    FSessionInfo.SetMasterSecret(FNewSessionInfo.MasterSecret());
    FService->SetMasterSecret(FNewSessionInfo.MasterSecret());
    FSessionInfo.SessionID = FClientSessionID;
  } else if (SessionCache != nullptr && !FIsRenegotiation && GetProtocol() != P::spTls13) {
    FSessionInfo.SessionID.assign(kMaxSessionIdLength, 0);
    FRandom.Random(FSessionInfo.SessionID, 0, kMaxSessionIdLength);
  } else if (!FIsRenegotiation) {
    FSessionInfo.SessionID.clear();
  }

  if (OnAfterClientHello) {
    bool Cancel = false;
    OnAfterClientHello(*this, Cancel);
    if (Cancel) {
      SendAlert(AD::adHandshakeFailure, E::seSSLNegotiationCommandFailed);
    }
  }
}

void TServerHandshakeLayer::ProcessClientHelloExtensions(THandshakeMessage &Message) {
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  Client.Clear();
  if (Message.RestCount() > 0) {
    try {
      Client.Parse(Message, TNvSSLConnectionEnd::ceServer);
    } catch (const ENvAlertError &) {
      throw;
    } catch (const ENvError &Error) {
      if (Error.ErrorCode() == E::seInvalidMessage) {
        SendAlert(AD::adDecodeError, E::seInvalidMessage);
      }
      SendAlert(AD::adIllegalParameter, Error.ErrorCode());
    } catch (const std::exception &) {
      SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
  }
  if (Message.RestCount() != 0) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  FHasSignatureAlgorithmsExtension = false;
  FHasSupportedGroupsExtension = false;
  FClientListsTls13 = false;
  FClientRenegotiationInfo = false;
  bool SawRecordSizeLimit = false;
  for (Integer I = 0; I < Client.Count(); ++I) {
    TTLSHelloExtension &Item = Client.GetExtension(I);
    if (auto *Versions = dynamic_cast<TTLSSupportedVersionsExtension *>(&Item)) {
      // The answer must be one of the listed versions (RFC 8446 section 4.2.1), and one this
      // side runs.
      const TNvSSLProtocols Common =
          TNvSSLProtocols::FromValue(static_cast<uint8_t>(Versions->Versions.Value() & ServableProtocols().Value()));
      if (Common.Empty()) {
        SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
      }
      FClientListsTls13 = Common.Contains(P::spTls13);
      FClientProtocol = TNvSSLVersionHelper::GetMaxProtocol(Common);
    } else if (dynamic_cast<TTLSExtendedMasterSecretExtension *>(&Item) != nullptr) {
      SetUseExtendedMasterSecret(FOptions.ExtendedMasterSecretMode != TNvExtendedMasterSecretMode::emsmDisable);
    } else if (auto *Fragment = dynamic_cast<TTLSMaxFragmentLengthExtension *>(&Item)) {
      if (!SawRecordSizeLimit) {
        FRecordLayer.SetMaxRecordLength(Fragment->MaxFragmentLengthInByte());
        Server.FindOrCreate<TTLSMaxFragmentLengthExtension>().MaxFragmentLength = Fragment->MaxFragmentLength;
      }
    } else if (auto *Limit = dynamic_cast<TTLSRecordSizeLimitExtension *>(&Item)) {
      SawRecordSizeLimit = true;
      Server.RemoveIfExists<TTLSMaxFragmentLengthExtension>();
      FRecordLayer.SetMaxRecordLength(std::min<Integer>(Limit->RecordSizeLimit(), kDefaultRecordLength));
      if (FOptions.RecordSizeLimit > 0) {
        Server.FindOrCreate<TTLSRecordSizeLimitExtension>().SetRecordSizeLimit(
            static_cast<Word>(FOptions.RecordSizeLimit));
      }
    } else if (dynamic_cast<TTLSRenegotiationIndicationExtension *>(&Item) != nullptr) {
      FClientRenegotiationInfo = true;
    } else if (dynamic_cast<TTLSSignatureAlgorithmsExtension *>(&Item) != nullptr) {
      FHasSignatureAlgorithmsExtension = true;
    } else if (dynamic_cast<TTLSSupportedGroupsExtension *>(&Item) != nullptr) {
      FHasSupportedGroupsExtension = true;
    } else if (dynamic_cast<TTLSPreSharedKeyExtension *>(&Item) != nullptr && I != Client.Count() - 1) {
      SendAlert(AD::adIllegalParameter, E::seInvalidMessage);
    }
  }
}

bool TServerHandshakeLayer::TryResumeFromTicket(const TTLSSessionTicketExtension &Ticket) {
  if (Ticket.Ticket.empty()) {
    return false;
  }
  TNvNewSessionTicket Offered;
  Offered.Ticket = Ticket.Ticket;
  FNewSessionInfo.Clear();
  bool Valid = false;
  if (FOptions.OnDecodeTicket) {
    FOptions.OnDecodeTicket(this, Offered, FNewSessionInfo, Valid);
  } else {
    TNvApplicationTicketKeys TicketKeys(FOptions, this);
    Valid = DecodeTicket(Offered, FNewSessionInfo, static_cast<Cardinal>(FOptions.NewSessionTicketLifetime), TicketKeys,
                         GetUnixTime());
  }
  // Tickets are made only for sessions with the extended master secret.
  FNewSessionInfo.UseExtendedMasterSecret = Valid;
  return Valid && !FNewSessionInfo.MasterSecret().empty();
}

bool TServerHandshakeLayer::TryResumeFromCache(const TBytes &SessionID) {
  if (SessionCache == nullptr) {
    return false;
  }
  FNewSessionInfo.Clear();
  return SessionCache->Find(SessionID, FNewSessionInfo, GetUnixTime());
}

void TServerHandshakeLayer::ChooseCipherSuite(const TNvSSLCipherAlgorithmArray &Offered) {
  if (FIsSessionResumption) {
    if (Contains(Offered, FNewSessionInfo.CipherAlgorithm) &&
        Contains(FOptions.CipherAlgorithms, FNewSessionInfo.CipherAlgorithm) &&
        CipherDefinition(FNewSessionInfo.CipherAlgorithm).SupportedProtocols.Contains(GetProtocol())) {
      return;
    }
    FIsSessionResumption = false;
  }
  for (const TNvSSLCipherAlgorithm Suite : Offered) {
    if (!CipherDefinition(Suite).SupportedProtocols.Contains(GetProtocol()) ||
        !Contains(FOptions.CipherAlgorithms, Suite) || !CertificateFits(Suite)) {
      continue;
    }
    // SSL 3.0 keys its record MAC with MD5 or SHA-1 only.
    const TNvHashAlgorithm Mac = CipherDefinition(Suite).HashAlgorithm;
    if (GetProtocol() == P::spSsl3 && Mac != TNvHashAlgorithm::haMD5 && Mac != TNvHashAlgorithm::haSHA1) {
      continue;
    }
    if (IsEcdhe(Suite) && !FHasSupportedGroupsExtension) {
      SendAlert(AD::adMissingExtension, E::seMissingExtension);
    }
    FNewSessionInfo.CipherAlgorithm = Suite;
    return;
  }
  if (FOwnCertificateList.empty()) {
    SendAlert(AD::adHandshakeFailure, E::seServerCertificateNotSpecified);
  }
  SendAlert(AD::adHandshakeFailure, E::seVerifyEncAlgFailed);
}

void TServerHandshakeLayer::ChooseCompression(const std::vector<TNvCompression> &Offered) {
  const TNvCompression Wanted =
      FOptions.Compression == TNvCompression::csRequired ? TNvCompression::csRequired : TNvCompression::csNone;
  if (std::find(Offered.begin(), Offered.end(), Wanted) == Offered.end()) {
    SendAlert(AD::adHandshakeFailure, E::seVerifyCompressAlgFailed);
  }
  if (FIsSessionResumption && FNewSessionInfo.Compression != Wanted) {
    FIsSessionResumption = false;
  }
  FNewSessionInfo.Compression = Wanted;
}

void TServerHandshakeLayer::ProcessClientHello13(const TNvSSLCipherAlgorithmArray &Offered,
                                                 const std::vector<TNvCompression> &Compressions) {
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  if (FIsRenegotiation) {
    Unexpected();
  }
  if (Compressions.size() != 1 || Compressions.front() != TNvCompression::csNone) {
    SendAlert(AD::adIllegalParameter, E::seVerifyCompressAlgFailed);
  }
  const auto *Shares = Client.Find<TTLSKeyShareExtension>();
  if (!FHasSignatureAlgorithmsExtension || !FHasSupportedGroupsExtension || Shares == nullptr) {
    SendAlert(AD::adMissingExtension, E::seMissingExtension);
  }
  LoadOwnCertificates();
  if (FOwnCertificateList.empty() || !FOwnCertificateList.front()->Key().IsPrivate()) {
    SendAlert(AD::adHandshakeFailure, E::seServerCertificateNotSpecified);
  }
  FSessionInfo.CipherAlgorithm = TNvSSLCipherAlgorithm::caNone;
  for (const TNvSSLCipherAlgorithm Suite : Offered) {
    if (KeyExchangeOf(Suite) == KX::kxKeyShare && Contains(FOptions.CipherAlgorithms, Suite)) {
      FSessionInfo.CipherAlgorithm = Suite;
      break;
    }
  }
  if (FSessionInfo.CipherAlgorithm == TNvSSLCipherAlgorithm::caNone) {
    SendAlert(AD::adHandshakeFailure, E::seVerifyEncAlgFailed);
  }
  // The first client share of a group this side takes (X25519 and P-256 when none are set).
  TNvKExNamedGroupTypes Accepted = FOptions.SupportedKExNamedGroups;
  if (Accepted.Empty()) {
    Accepted = {G::kex_x25519, G::kex_secp256r1, G::kex_secp384r1};
  }
  FClientShareIndex = -1;
  for (Integer I = 0; I < Shares->Count() && FClientShareIndex < 0; ++I) {
    if (Accepted.Contains(Shares->GetKExNamedGroup(I))) {
      FClientShareIndex = I;
    }
  }
  const bool SecondHello = FNeedHelloRetryRequest;
  FNeedHelloRetryRequest = false;
  if (FClientShareIndex >= 0) {
    FECGroup = Shares->GetKExNamedGroup(FClientShareIndex);
    if (SecondHello && FECGroup != FRetryGroup) {
      SendAlert(AD::adIllegalParameter, E::seVerifyKeyExAlgFailed);
    }
  } else {
    // No share to use: one HelloRetryRequest names the first listed group this side takes
    // (RFC 8446 section 4.1.4); a second hello without it ends the handshake.
    const auto *Groups = Client.Find<TTLSSupportedGroupsExtension>();
    if (SecondHello || Groups == nullptr) {
      SendAlert(AD::adIllegalParameter, E::seVerifyKeyExAlgFailed);
    }
    bool Found = false;
    for (Integer I = 0; I < Groups->Count() && !Found; ++I) {
      if (Accepted.Contains(Groups->GetKExNamedGroup(I))) {
        FRetryGroup = Groups->GetKExNamedGroup(I);
        Found = true;
      }
    }
    if (!Found) {
      SendAlert(AD::adIllegalParameter, E::seVerifyKeyExAlgFailed);
    }
    FNeedHelloRetryRequest = true;
    FECGroup = FRetryGroup;
  }
  Server.Clear();
  auto Versions = std::make_unique<TTLSSupportedVersionsExtension>();
  Versions->SelectedVersion = P::spTls13;
  Server.Add(std::move(Versions));
  // The client's record size limit holds for protected records only (RFC 8449 section 4):
  // the hellos go out whole, the limit is taken up with the handshake keys.
  FRecordLayer.SetMaxRecordLength(kDefaultRecordLength);
  if (Client.Find<TTLSRecordSizeLimitExtension>() != nullptr) {
    // Ours goes in EncryptedExtensions.
    if (FOptions.RecordSizeLimit > 0) {
      Server.FindOrCreate<TTLSRecordSizeLimitExtension>().SetRecordSizeLimit(
          static_cast<Word>(FOptions.RecordSizeLimit));
    }
  }
  auto Share = std::make_unique<TTLSKeyShareExtension>();
  Share->Add(FECGroup);
  Share->OnlyRequest = FNeedHelloRetryRequest;
  Server.Add(std::move(Share));
  // A hello answered by a retry request resumes nothing; the second hello may resume, its
  // binder then covering the first hello's hash and the retry request too.
  const Integer Identity = FNeedHelloRetryRequest ? -1 : FindResumableIdentity13();
  WipeBytes(FClientHelloWire);
  if (Identity >= 0) {
    FIsSessionResumption = true;
    auto Selected = std::make_unique<TTLSPreSharedKeyExtension>();
    Selected->SelectedIdentity = Identity;
    Server.Add(std::move(Selected));
  }
  SetUseExtendedMasterSecret(false);
  FSessionInfo.Compression = TNvCompression::csNone;
  FSessionInfo.Protocol = P::spTls13;
  FSessionInfo.SessionID = FClientSessionID;
}

Integer TServerHandshakeLayer::FindResumableIdentity13() {
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  const auto *Psk = Client.Find<TTLSPreSharedKeyExtension>();
  if (Psk == nullptr || Psk->Count() == 0) {
    return -1;
  }
  // RFC 8446 section 4.2.9: a client offering a PSK names its key exchange modes.
  const auto *Modes = Client.Find<TTLSPskKeyExchangeModesExtension>();
  if (Modes == nullptr) {
    SendAlert(AD::adMissingExtension, E::seMissingExtension);
  }
  // Only psk_dhe_ke is taken, so every resumed session gets fresh keys; a session that must
  // show a client certificate is never resumed, since the ticket does not carry one.
  auto *Service = dynamic_cast<TTls13HandshakeProtocol *>(FService.get());
  if (!Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskWithECDHE) || FOptions.IsClientCertificateRequired ||
      Service == nullptr) {
    return -1;
  }
  // The binders list ends the hello; the binders are computed over the hello without it.
  size_t Tail = 2;
  for (Integer I = 0; I < Psk->Count(); ++I) {
    const size_t Length = Psk->GetNewSessionTicket(I).Hash.size();
    if (Length == 0) {
      SendAlert(AD::adIllegalParameter, E::seInvalidMessage);
    }
    Tail += 1 + Length;
  }
  if (FClientHelloWire.size() < 4 + Tail) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const TNvHashAlgorithm SuiteHash = CipherDefinition(FSessionInfo.CipherAlgorithm).HashAlgorithm;
  for (Integer I = 0; I < Psk->Count(); ++I) {
    TNvNewSessionTicket &Offered = Psk->GetNewSessionTicket(I);
    TNvSSLSessionInfo Session;
    bool Valid = false;
    if (FOptions.OnDecodeTicket) {
      FOptions.OnDecodeTicket(this, Offered, Session, Valid);
    } else {
      TNvApplicationTicketKeys TicketKeys(FOptions, this);
      Valid = DecodeTicket(Offered, Session, static_cast<Cardinal>(FOptions.NewSessionTicketLifetime), TicketKeys,
                           GetUnixTime());
    }
    // A ticket of another version, or of a suite with another hash, is passed over.
    if (!Valid || Session.Protocol != P::spTls13 || Session.MasterSecret().empty() ||
        CipherDefinition(Session.CipherAlgorithm).HashAlgorithm != SuiteHash) {
      continue;
    }
    const TBytes Before(Service->Transcript(), Service->Transcript() + Service->TranscriptLength());
    const TBytes Binder = Service->Schedule().ComputeBinder(FClientHelloWire.data(), FClientHelloWire.size() - Tail,
                                                            Session.MasterSecret(), Session.TicketNonce, Before);
    if (!ConstantTimeEquals(Binder, Offered.Hash)) {
      SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
    }
    return I;
  }
  return -1;
}

void TServerHandshakeLayer::SendServerFlight13() {
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  if (FNeedHelloRetryRequest) {
    // The transcript goes on from the hash of the first hello (RFC 8446 section 4.4.1).
    FService->CreateClientHello1Hash();
    FService->TranscriptClientHello1Hash();
    SendServerHello();
    SendChangeCipherSpec();
    return;
  }
  // A resumption's early stage already ran with the ticket's key when its binder was checked.
  if (!FIsSessionResumption) {
    FService->MakeEarlySecret(TBytes());
  }
  SendServerHello();
  SendChangeCipherSpec();
  const auto *Own = Server.Find<TTLSKeyShareExtension>();
  const auto *Peer = Client.Find<TTLSKeyShareExtension>();
  TSecretBytes Shared;
  try {
    Shared = Own->SharedSecret(0, *Peer, FClientShareIndex);
  } catch (const ENvAlertError &) {
    throw;
  } catch (const ENvError &) {
    SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  if (AllZero(Shared.Bytes())) {
    SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  FService->MakeHandshakeTrafficSecret(Shared.Bytes());
  InstallKeys(TCipherPart::cpBoth);
  if (const auto *Limit = Client.Find<TTLSRecordSizeLimitExtension>()) {
    // Under TLS 1.3 the limit counts the inner content type byte (RFC 8449 section 4).
    FRecordLayer.SetMaxRecordLength(std::min<Integer>(Limit->RecordSizeLimit() - 1, kDefaultRecordLength));
  }
  FSendMessage.Init(HT::htEncryptedExtensions);
  // The hello-only extensions stay out of it; what remains is at most the record size limit.
  Server.Encode(FSendMessage, TNvSSLConnectionEnd::ceServer, P::spTls13);
  SendHandshakeMessage(FSendMessage);
  if (!FIsSessionResumption) {
    if (FOptions.IsClientCertificateRequired) {
      FSendMessage.Init(HT::htCertificateRequest);
      FService->MakeCertificateRequestMessage(FSendMessage, nullptr);
      SendHandshakeMessage(FSendMessage);
    }
    std::vector<TBytes> Ders;
    for (TTlsCertificate *Certificate : FOwnCertificateList) {
      Ders.push_back(Certificate->Der());
    }
    SendCertificate(&Ders);
    SendCertificateVerify(*FOwnCertificateList.front());
  }
  SendFinished();
  FService->MakeApplicationTrafficSecret();
  InstallKeys(TCipherPart::cpLocal);
}

void TServerHandshakeLayer::SendServerFlight() {
  if (GetProtocol() == P::spTls13) {
    SendServerFlight13();
    return;
  }
  SendServerHello();
  if (FIsSessionResumption) {
    if (FResumeFromTicket && FOptions.ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr) {
      SendNewSessionTicket();
    }
    SendChangeCipherSpec();
    SendFinished();
    return;
  }
  std::vector<TBytes> Ders;
  for (TTlsCertificate *Certificate : FOwnCertificateList) {
    Ders.push_back(Certificate->Der());
  }
  SendCertificate(&Ders);
  SendServerKeyExchange();
  if (FOptions.IsClientCertificateRequired) {
    FSendMessage.Init(HT::htCertificateRequest);
    FService->MakeCertificateRequestMessage(FSendMessage, FOptions.RequestDNList);
    SendHandshakeMessage(FSendMessage);
  }
  FSendMessage.Init(HT::htServerHelloDone);
  SendHandshakeMessage(FSendMessage);
}

void TServerHandshakeLayer::SendServerHello() {
  if (FNeedHelloRetryRequest) {
    std::memcpy(FClientServerRandom.data() + kRandomLength, TClientHandshakeLayer::kHelloRetryRequestRandom,
                kRandomLength);
  } else {
    const TBytes Time = GetUnixTimeBytes();
    std::copy(Time.begin(), Time.end(), FClientServerRandom.begin() + kRandomLength);
    FRandom.Random(FClientServerRandom, kRandomLength + 4, kRandomLength - 4);
  }
  // Downgrade protection (RFC 8446 section 4.1.3), marked only for versions this layer answers.
  const TNvSSLProtocols Enabled = ServableProtocols();
  const uint8_t *Sentinel = nullptr;
  if (Enabled.Contains(P::spTls13) && GetProtocol() == P::spTls12) {
    Sentinel = TClientHandshakeLayer::kDowngradeTls12;
  } else if ((Enabled.Contains(P::spTls12) || Enabled.Contains(P::spTls13)) && GetProtocol() != P::spTls12 &&
             GetProtocol() != P::spTls13) {
    Sentinel = TClientHandshakeLayer::kDowngradeTls11;
  }
  if (Sentinel != nullptr && !FNeedHelloRetryRequest) {
    std::memcpy(FClientServerRandom.data() + 2 * kRandomLength - 8, Sentinel, 8);
  }

  // TLS 1.3 names itself only in supported_versions (RFC 8446 section 4.1.3).
  const TNvSSLVersionRec Version =
      TNvSSLVersionHelper::GetVersion(GetProtocol() == P::spTls13 ? P::spTls12 : GetProtocol());
  FSendMessage.Init(HT::htServerHello);
  FSendMessage.WriteInt8(Version.Major);
  FSendMessage.WriteInt8(Version.Minor);
  FSendMessage.WriteBuf0(FClientServerRandom, kRandomLength, kRandomLength);
  FSendMessage.WriteBuf8(FSessionInfo.SessionID);
  TBytes Code(2);
  TCipherSuites::CipherAlgorithmToBuf(FSessionInfo.CipherAlgorithm, Code, 0);
  FSendMessage.WriteBuf0(Code);
  FSendMessage.WriteInt8(FSessionInfo.Compression == TNvCompression::csNone ? kCompressionNull : kCompressionDeflate);
  FOptions.ServerHelloExtensions->Encode(FSendMessage, TNvSSLConnectionEnd::ceServer, GetProtocol());
  SendHandshakeMessage(FSendMessage);
  FInitialized = true;
}

void TServerHandshakeLayer::SendServerKeyExchange() {
  const KX Exchange = KeyExchangeOf(FSessionInfo.CipherAlgorithm);
  if (Exchange == KX::kxDHE_RSA) {
    SendDheParameters();
  } else if (Exchange == KX::kxECDHE_RSA || Exchange == KX::kxECDHE_ECDSA) {
    SendEcdheParameters();
  } else if (FOwnCertificateList.empty() || !FOwnCertificateList.front()->Key().IsPrivate()) {
    SendAlert(AD::adHandshakeFailure, E::seCertificateMustBePrivate);
  }
}

void TServerHandshakeLayer::SendDheParameters() {
  const TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  G Group = G::kex_ffDHE2048;
  if (const auto *Groups = Client.Find<TTLSSupportedGroupsExtension>()) {
    for (Integer I = 0; I < Groups->Count(); ++I) {
      if (IsFiniteField(Groups->GetKExNamedGroup(I))) {
        Group = Groups->GetKExNamedGroup(I);
        break;
      }
    }
  }
  FECGroup = Group;
  FDHKey = TNvDHData();
  if (DHParameters.P.IsZero()) {
    FDHKey.P = GetFiniteFieldPrime(FiniteFieldOf(Group));
    FDHKey.G = FiniteFieldGenerator();
  } else {
    FDHKey.P = DHParameters.P;
    FDHKey.G = DHParameters.G;
  }
  const size_t ExponentLength = FDHKey.P.BitCount() < kLargeGroupBits ? kExponentLengthSmall : kExponentLengthLarge;
  TBytes Exponent(ExponentLength);
  FRandom.Random(Exponent, 0, ExponentLength);
  if (Exponent[0] >= 0x80) {
    Exponent[0] = static_cast<uint8_t>(Exponent[0] / 2);
  }
  if (Exponent[0] == 0) {
    Exponent[0] = 1;
  }
  FDHKey.X = TBigInteger(Exponent);
  WipeBytes(Exponent);
  FDHKey.Y = FDHKey.G.ModPow(FDHKey.X, FDHKey.P);

  const Integer Length = (FDHKey.P.BitCount() + 7) / 8;
  FSendMessage.Init(HT::htServerKeyExchange);
  FSendMessage.WriteBuf16(FDHKey.P.GetBytes());
  FSendMessage.WriteBuf16(FDHKey.G.GetBytes());
  FSendMessage.WriteBuf16(FDHKey.Y.GetBytes(Length));
  FService->WriteServerKeyExchangeSignature(FSendMessage, *FOwnCertificateList.front());
  SendHandshakeMessage(FSendMessage);
}

void TServerHandshakeLayer::SendEcdheParameters() {
  const TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  FECKey.reset();
  if (const auto *Groups = Client.Find<TTLSSupportedGroupsExtension>()) {
    for (Integer I = 0; I < Groups->Count() && !FECKey; ++I) {
      const G Group = Groups->GetKExNamedGroup(I);
      if (IsFiniteField(Group)) {
        continue;
      }
      auto Key = std::make_unique<TNvKey>();
      try {
        Key->GenerateEC(static_cast<TNvECName>(static_cast<int>(Group)), &FRandom);
      } catch (const ENvError &) {
        continue;  // a curve this build cannot compute on
      }
      FECKey = std::move(Key);
      FECGroup = Group;
    }
  }
  if (!FECKey) {
    FECKey = std::make_unique<TNvKey>();
    FECKey->GenerateEC(TNvECName::x25519, &FRandom);
    FECGroup = G::kex_x25519;
  }
  FSendMessage.Init(HT::htServerKeyExchange);
  FSendMessage.WriteInt8(kECCurveTypeNamedCurve);
  FSendMessage.WriteInt16(NamedGroupCode(FECGroup));
  FSendMessage.WriteBuf8(FECKey->ECData().PublicPoint);
  FService->WriteServerKeyExchangeSignature(FSendMessage, *FOwnCertificateList.front());
  SendHandshakeMessage(FSendMessage);
}

void TServerHandshakeLayer::SendNewSessionTicket() {
  if (GetProtocol() == P::spSsl3 || FOptions.NewSessionTicketDistributedCount <= 0 ||
      !FSessionInfo.UseExtendedMasterSecret) {
    return;
  }
  FSessionInfo.SetMasterSecret(FService->MasterSecret());
  TNvApplicationTicketKeys TicketKeys(FOptions, this);
  std::unique_ptr<TNvNewSessionTicketExt> Ticket = CreateNewSessionTicket(
      FSessionInfo, static_cast<Cardinal>(FOptions.NewSessionTicketLifetime), TicketKeys, GetUnixTime());
  if (FOptions.OnCreateNewSessionTicket) {
    FOptions.OnCreateNewSessionTicket(this, FSessionInfo, *Ticket);
  }
  FSendMessage.Init(HT::htNewSessionTicket);
  FSendMessage.WriteInt32(Ticket->Lifetime);
  FSendMessage.WriteBuf16(Ticket->Ticket);
  SendHandshakeMessage(FSendMessage);
}

void TServerHandshakeLayer::SendNewSessionTickets13() {
  // Tickets go to a client that can use them: one naming key exchange modes must list
  // psk_dhe_ke, the only mode taken (one naming none may still offer them later). They never
  // carry 0-RTT permission: no early_data extension is written.
  const auto *Modes = FOptions.ClientHelloExtensions->Find<TTLSPskKeyExchangeModesExtension>();
  auto *Service = dynamic_cast<TTls13HandshakeProtocol *>(FService.get());
  if (FOptions.NewSessionTicketDistributedCount <= 0 || FOptions.IsClientCertificateRequired ||
      (Modes != nullptr && !Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskWithECDHE)) || Service == nullptr) {
    return;
  }
  FSessionInfo.SetMasterSecret(Service->Schedule().ResumptionMasterSecret());
  const Integer Count = std::min(FOptions.NewSessionTicketDistributedCount, kMaxTls13Tickets);
  TNvApplicationTicketKeys TicketKeys(FOptions, this);
  for (Integer I = 0; I < Count; ++I) {
    std::unique_ptr<TNvNewSessionTicketExt> Ticket = CreateNewSessionTicket(
        FSessionInfo, static_cast<Cardinal>(FOptions.NewSessionTicketLifetime), TicketKeys, GetUnixTime());
    if (FOptions.OnCreateNewSessionTicket) {
      FOptions.OnCreateNewSessionTicket(this, FSessionInfo, *Ticket);
    }
    FSendMessage.Init(HT::htNewSessionTicket);
    FSendMessage.WriteInt32(Ticket->Lifetime);
    FSendMessage.WriteInt32(Ticket->AgeAdd);
    FSendMessage.WriteBuf8(Ticket->Nonce);
    FSendMessage.WriteBuf16(Ticket->Ticket);
    FSendMessage.WriteInt16(0);
    SendHandshakeMessage(FSendMessage);
  }
}

void TServerHandshakeLayer::ProcessClientCertificate(THandshakeMessage &Message) {
  ProcessCertificate(Message);
  if (!FHasRemoteCertificate) {
    // The option asks for a certificate, so a client without one is refused (TLS 1.3 has
    // its own alert for that, RFC 8446 section 4.4.2.4).
    SendAlert(GetProtocol() == P::spTls13 ? AD::adCertificateRequired : AD::adHandshakeFailure,
              E::sePeerCertificateNotReceived);
  }
}

void TServerHandshakeLayer::ProcessClientKeyExchange(THandshakeMessage &Message) {
  const KX Exchange = KeyExchangeOf(FSessionInfo.CipherAlgorithm);
  if (Exchange == KX::kxDHE_RSA) {
    const TBytes Value = Message.Read(Message.ReadInt16());
    const TBigInteger Yc(Value);
    // A value outside 2 .. p-2 would force the shared secret.
    if (Yc.LessOrEqual(TBigInteger(1)) || Yc.GreaterOrEqual(FDHKey.P.Subtract(TBigInteger(1)))) {
      SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
    // RFC 5246 section 8.1.2: the premaster is the shared value without its leading zero
    // bytes, as the client computes it too.
    TBytes Shared = Yc.ModPow(FDHKey.X, FDHKey.P).GetBytes();
    FPreMasterSecret = TSecretBytes(std::move(Shared));
  } else if (Exchange == KX::kxECDHE_RSA || Exchange == KX::kxECDHE_ECDSA) {
    if (!FECKey) {
      Unexpected();
    }
    const Integer Length = Message.ReadInt8();
    if (Length > Message.RestCount()) {
      SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    const TBytes Point = Message.Read(Length);
    TSecretBytes Shared;
    try {
      Shared = FECKey->CalcSharedSecret(Point);
    } catch (const ENvError &) {
      SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
    if (FECGroup == G::kex_x25519) {
      if (AllZero(Shared.Bytes())) {
        SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
      }
    } else {
      const size_t Size = static_cast<size_t>(ECParameters(static_cast<TNvECName>(static_cast<int>(FECGroup))).Size);
      if (Shared.Bytes().size() < Size) {
        TBytes Padded(Size - Shared.Bytes().size(), 0);
        Padded.insert(Padded.end(), Shared.Bytes().begin(), Shared.Bytes().end());
        Shared = TSecretBytes(std::move(Padded));
      }
    }
    FPreMasterSecret = std::move(Shared);
  } else if (Exchange == KX::kxRSA) {
    const TBytes Encrypted =
        GetProtocol() == P::spSsl3 ? Message.Read(Message.RestCount()) : Message.Read(Message.ReadInt16());
    if (FOwnCertificateList.empty()) {
      SendAlert(AD::adHandshakeFailure, E::seServerCertificateNotSpecified);
    }
    // RFC 5246 section 7.4.7.1: a random premaster stands in for a bad one and no alert says
    // which, so a padding oracle learns nothing; the Finished messages then disagree.
    TBytes Fallback(kPremasterLength);
    FRandom.Random(Fallback, 0, kPremasterLength);
    TSecretBytes Decrypted;
    bool Good = false;
    try {
      Decrypted = FOwnCertificateList.front()->Key().Decrypt(Encrypted, TNvPaddingMode::pmPKCS2);
      Good = Decrypted.Bytes().size() == static_cast<size_t>(kPremasterLength) &&
             Decrypted.Bytes()[0] == FClientVersion.Major && Decrypted.Bytes()[1] == FClientVersion.Minor;
    } catch (const std::exception &) {
      Good = false;
    }
    if (Good) {
      FPreMasterSecret = std::move(Decrypted);
      WipeBytes(Fallback);
    } else {
      FPreMasterSecret = TSecretBytes(std::move(Fallback));
    }
  } else {
    Unexpected();
  }
  if (Message.RestCount() != 0) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
}

void TServerHandshakeLayer::ProcessClientFinished(THandshakeMessage &Message) {
  const TBytes VerifyData = Message.Read(Message.RestCount());
  FService->VerifyFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
  if (auto *Own = FOptions.ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>()) {
    Own->SetClientFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
  }
}

void TServerHandshakeLayer::CompleteHandshake() {
  FWasResumed = FIsSessionResumption;
  if (GetProtocol() == P::spTls13) {
    InstallKeys(TCipherPart::cpRemote);
    FService->MakeResumptionMasterSecret();
    SendNewSessionTickets13();
    SetIsNegotiating(false);
    ClearKeys();
    ClearService();
    return;
  }
  if (!FIsSessionResumption) {
    if (FOptions.ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr) {
      SendNewSessionTicket();
    }
    SendChangeCipherSpec();
    SendFinished();
  }
  if (!FService->MasterSecret().empty()) {
    FSessionInfo.SetMasterSecret(FService->MasterSecret());
    FSessionInfo.SetInitialized(true);
    if (SessionCache != nullptr && FSessionInfo.UseExtendedMasterSecret && !FSessionInfo.SessionID.empty()) {
      SessionCache->Store(FSessionInfo, GetUnixTime());
    }
  }
  FHelloRequestSent = false;
  SetIsNegotiating(false);
  ClearKeys();
  ClearService();
}

THandshakeLayerClass ServerHandshakeLayerClass(TNvSelectCertificateEvent Certificates,
                                               TNvRemoteChainValidation Validation, TNvServerSessionCache *Cache,
                                               TProtocolServiceFactory ServiceFactory) {
  return [Certificates, Validation, Cache, ServiceFactory](
             TRecordLayer &Layer, TNvSecurityOptions &Options) -> std::unique_ptr<THandshakeLayer> {
    auto Server = std::make_unique<TServerHandshakeLayer>(Layer, Options, ServiceFactory);
    Server->OnSelectCertificate = Certificates;
    Server->OnValidateRemoteChain = Validation;
    Server->SessionCache = Cache;
    return Server;
  };
}

}  // namespace qn
