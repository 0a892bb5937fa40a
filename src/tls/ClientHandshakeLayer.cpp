/*
 * Runs the client side of the handshake for SSL 3.0 to TLS 1.3. StartHandshake builds a
 * ClientHello for a first attempt, a resumption, a renegotiation or the answer to a
 * HelloRetryRequest. ProcessHandshakeMessage then checks each server message against FState, and
 * ReplyToMessage sends whatever that message calls for. ProcessServerHello settles the version,
 * and from there TLS 1.3 messages take a path of their own. FSessionInfo carries the negotiated
 * values between handshakes, while FInitialized says that they are already fixed. ClearKeys and
 * ClearService come last, after the master secret has been stored.
 */
#include "tls/ClientHandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "asn1/X509Names.h"
#include "keys/ECCurves.h"
#include "keys/SecretBytes.h"
#include "tls/CipherSuites.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;
using HT = TNvHandshakeType;
using P = TNvSSLProtocol;
using KX = TNvKeyExchangeKind;

constexpr Integer kRandomLength = 32;
constexpr Integer kMaxSessionIdLength = 32;
// An RSA premaster is two version bytes followed by 46 random ones.
constexpr Integer kPremasterLength = 48;
// Both exponent lengths are in bytes: 64 gives a 512-bit exponent, 128 a 1024-bit one.
// kLargeGroupBits is the prime size in bits from which the longer one is used.
constexpr uint8_t kExponentLengthSmall = 64;
constexpr uint8_t kExponentLengthLarge = 128;
constexpr Integer kLargeGroupBits = 2048;

KX KeyExchangeOf(TNvSSLCipherAlgorithm Suite) { return CipherSuiteRow(Suite).KeyExchange; }

// kxKeyShare counts here, so a list with nothing but key share suites still gets its curve
// extensions. ProcessServerKeyExchange tests for ECDHE without it, since that message belongs to
// the older versions.
bool IsEcdhe(TNvSSLCipherAlgorithm Suite) {
  const KX K = KeyExchangeOf(Suite);
  return K == KX::kxECDHE_RSA || K == KX::kxECDHE_ECDSA || K == KX::kxKeyShare;
}

// Both sets are bit masks, so a non-zero AND means at least one version in common.
bool SharesProtocol(TNvSSLProtocols A, TNvSSLProtocols B) { return (A.Value() & B.Value()) != 0; }

bool Contains(const TNvSSLCipherAlgorithmArray &List, TNvSSLCipherAlgorithm Suite) {
  return std::find(List.begin(), List.end(), Suite) != List.end();
}

// The minor number decides only between equal majors: 3.3 is above 3.1, but 2.9 is not above 3.0.
bool VersionAbove(TNvSSLVersionRec A, TNvSSLVersionRec B) {
  return A.Major > B.Major || (A.Major == B.Major && A.Minor > B.Minor);
}

String ProtocolName(P Protocol) {
  switch (Protocol) {
    case P::spSsl3:
      return u"SSL 3.0";
    case P::spTls1:
      return u"TLS 1.0";
    case P::spTls11:
      return u"TLS 1.1";
    case P::spTls12:
      return u"TLS 1.2";
    case P::spTls13:
      return u"TLS 1.3";
  }
  return u"?";
}

// VersionRefusal: the refusal of a server's version in words: the version it answered with
// and those this side runs.
String VersionRefusal(TNvSSLVersionRec Version, TNvSSLProtocols Enabled) {
  // Builds the list in ascending order; with TLS 1.2 and TLS 1.3 enabled it reads "TLS 1.2, TLS
  // 1.3".
  String Ours;
  for (const P Protocol : {P::spSsl3, P::spTls1, P::spTls11, P::spTls12, P::spTls13}) {
    if (Enabled.Contains(Protocol)) {
      Ours += (Ours.empty() ? u"" : u", ") + ProtocolName(Protocol);
    }
  }
  // Only 3.0 to 3.3 are turned into a protocol name. Other pairs are printed as numbers, so 2.0
  // becomes "version 2.0".
  const String Theirs = Version.Major == 3 && Version.Minor <= 3
                            ? ProtocolName(TNvSSLVersionHelper::GetProtocol(Version))
                            : u"version " + IntToStr(Version.Major) + u"." + IntToStr(Version.Minor);
  return NvErrorMessage(E::seNotAgreeOnProtocol) + u": the server answered with " + Theirs +
         u", this client runs only " + Ours;
}

// Throws a plain ENvError and sends no alert itself, unlike the checks that go through SendAlert.
[[noreturn]] void RaiseUnsupported(const TTLSHelloExtension &Extension) {
  throw ENvError::CreateFmt(NvErrorMessage(E::seUnsupportedExtension), {Utf8ToString(Extension.ClassName())},
                            E::seUnsupportedExtension);
}

}  // namespace

TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options,
                                             TProtocolServiceFactory ServiceFactory)
    : THandshakeLayer(RecordLayer, Options, std::move(ServiceFactory)) {}

// The call is qualified because virtual dispatch no longer reaches derived classes in a
// destructor. ClearKeys leaves the post-handshake transcript alone, so that is wiped separately.
TClientHandshakeLayer::~TClientHandshakeLayer() {
  TClientHandshakeLayer::ClearKeys();
  WipeBytes(FPostHandshakeTranscript);
}

// Drops the ephemeral key material of one handshake: the client's EC key, the server's point and
// the server's DH values. CompleteHandshake calls it, so whatever must outlive the handshake has
// to be saved before then.
void TClientHandshakeLayer::ClearKeys() {
  THandshakeLayer::ClearKeys();
  FECClientKey.reset();
  WipeBytes(FECServerPoint);
  FDHServerKey = TNvDHData();
}

// Computes the set afresh from the options at each call, so a change to the options between two
// messages of a handshake also changes what the later checks accept.
TNvSSLProtocols TClientHandshakeLayer::EnabledProtocols() {
  TNvSSLProtocols Result;
  // SSL 3.0 only when enabled and the layer was built with a service for it.
  if (FOptions.Protocols.Contains(P::spSsl3) &&
      (GetProtocol() == P::spSsl3 || FServiceFactory(*this, P::spSsl3, nullptr, FOptions.Entity) != nullptr)) {
    Result = TNvSSLProtocols{P::spSsl3};
  }
  for (const P Protocol : {P::spTls1, P::spTls11, P::spTls12, P::spTls13}) {
    if (FOptions.Protocols.Contains(Protocol)) {
      // Adds one version by OR-ing its bit into the mask, which keeps an SSL 3.0 bit set above.
      Result = TNvSSLProtocols::FromValue(static_cast<uint8_t>(Result.Value() | TNvSSLProtocols{Protocol}.Value()));
    }
  }
  return Result;
}

// Brings the curve related extensions in line with the enabled suites and versions. Groups and key
// shares that the caller has already filled in are kept; defaults go only into empty lists.
// StartHandshake calls it only while no session parameters are fixed, so a second hello or a
// renegotiation does not redraw the GREASE value.
void TClientHandshakeLayer::PrepareECExtensions() {
  TTLSHelloExtensions &List = *FOptions.ClientHelloExtensions;
  const TNvSSLProtocols Enabled = EnabledProtocols();
  const bool UsesCurves = std::any_of(FOptions.CipherAlgorithms.begin(), FOptions.CipherAlgorithms.end(), [&](auto S) {
    return IsEcdhe(S) && SharesProtocol(CipherDefinition(S).SupportedProtocols, Enabled);
  });
  // A suite counts only if one of its versions is enabled too. Without such a suite, point formats
  // and groups left from an earlier call are taken out of the list.
  if (!UsesCurves) {
    List.RemoveIfExists<TTLSEllipticCurvePointFormatsExtension>();
    List.RemoveIfExists<TTLSSupportedGroupsExtension>();
    return;
  }
  auto &Formats = List.FindOrCreate<TTLSEllipticCurvePointFormatsExtension>();
  // The formats are reset, not extended: uncompressed is the one format offered, and
  // ProcessServerKeyExchange checks the server's point length on that basis.
  Formats.Formats = TNvECPointFormats();
  Formats.Formats.Include(TNvECPointFormat::ecpfUncompressed);
  auto &Groups = List.FindOrCreate<TTLSSupportedGroupsExtension>();
  uint8_t Draw = 0;
  FRandom.Random(&Draw, 0, 1);
  // Maps a random byte to 1..16: a draw of 0 gives 1, 15 gives 16 and 16 gives 1 again. The result
  // is never 0.
  Groups.GreaseType = static_cast<TNvGreaseType>(1 + Draw % 16);
  List.FindOrCreate<TTLSGreaseExtension>();
  // The order of the Add calls is the order of preference sent to the server, so x25519 comes
  // first.
  if (Groups.Count() == 0) {
    // No binary curves: deprecated for TLS (RFC 8422 section 5.1.1).
    for (const TNvECName Curve :
         {TNvECName::x25519, TNvECName::secp384r1, TNvECName::secp256r1, TNvECName::secp521r1, TNvECName::secp256k1}) {
      Groups.Add(Curve);
    }
    // The finite field groups are added for TLS 1.3 alone, where DHE groups are negotiated through
    // this same extension.
    if (Enabled.Contains(P::spTls13)) {
      for (const TNvFiniteFieldGroupType Group :
           {TNvFiniteFieldGroupType::ffDHE2048, TNvFiniteFieldGroupType::ffDHE3072, TNvFiniteFieldGroupType::ffDHE4096,
            TNvFiniteFieldGroupType::ffDHE6144, TNvFiniteFieldGroupType::ffDHE8192}) {
        Groups.Add(Group);
      }
    }
  }
  if (Enabled.Contains(P::spTls13)) {
    auto &Shares = List.FindOrCreate<TTLSKeyShareExtension>();
    // One x25519 share keeps the hello small. A server that wants another offered group answers
    // with a HelloRetryRequest, which costs one more round trip.
    if (Shares.Count() == 0) {
      Shares.Add(TNvECName::x25519);
    }
    // The GREASE share has to name a group that is also in the groups list, so both use the same
    // value.
    Shares.GreaseType = Groups.GreaseType;
  }
}

// Decides which kind of hello this is, then encodes and sends it. FInitialized and
// FWasHelloRetryRequest, as the previous ServerHello left them, tell a first hello from a second
// one and from a renegotiation. The extension lists belong to the options and are changed in
// place.
void TClientHandshakeLayer::StartHandshake() {
  if (FOptions.ClientHelloExtensions == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  TTLSHelloExtensions &Extensions = *FOptions.ClientHelloExtensions;
  // Clears the results of an earlier handshake. FWasHelloRetryRequest is left as it is, because
  // the choice of the hello kind below still reads it.
  FFinished = false;
  FMutualAuthentication = false;
  FUseExtendedMasterSecret = false;
  FHasServerKeyExchange = false;
  FWasResumed = false;
  if (!FInitialized) {
    PrepareECExtensions();
  }
  // FInitialized is set at the end of ProcessServerHello, also for a HelloRetryRequest. With the
  // retry flag this is the second hello; without it, for instance after a finished TLS 1.2
  // handshake, it is a renegotiation.
  const bool SecondHello = FInitialized && FWasHelloRetryRequest;
  FIsRenegotiation = FInitialized && !SecondHello;
  // Read before the reset on the next line, since the second hello has to know whether the first
  // one carried a ticket.
  const bool TicketOfferedFirst = FOfferedTicket;
  FOfferedTicket = false;
  if (SecondHello && TicketOfferedFirst && FreshTicket() != nullptr) {
    // The retry kept the ticket's suite, so the ticket is offered again with a binder over
    // the new transcript (RFC 8446 section 4.1.2).
    FIsSessionResumption = true;
    FOfferedTicket = true;
  } else if (FInitialized) {
    FIsSessionResumption = false;
  } else if (FSessionInfo.Initialized() && FSessionInfo.Protocol == P::spTls13 &&
             EnabledProtocols().Contains(P::spTls13) && FreshTicket() != nullptr) {
    // A TLS 1.3 session resumes by a ticket (RFC 8446 section 2.2).
    SelectProtocol(P::spTls13);
    // Set before any server answer, so that the code below offers just the session's suite and
    // ProcessServerHello holds the server to the session's values.
    FInitialized = true;
    FIsSessionResumption = true;
    FOfferedTicket = true;
  } else if (FSessionInfo.Initialized() && FSessionInfo.Protocol != P::spTls13 &&
             EnabledProtocols().Contains(FSessionInfo.Protocol) &&
             (!FSessionInfo.SessionID.empty() || OffersTicket())) {
    // Resume at the session's version: its service keeps the session's master secret.
    SelectProtocol(FSessionInfo.Protocol);
    FService->SetMasterSecret(FSessionInfo.MasterSecret());
    FInitialized = true;
    // Provisional for these versions: ProcessServerHello clears it when the server does not echo
    // the offered session id, and the handshake goes on as a full one.
    FIsSessionResumption = true;
  } else {
    FIsSessionResumption = false;
  }

  TBytes Suites;
  TBytes Compression;
  FOfferedSuites.clear();
  if (FInitialized) {
    FOfferedVersion = TNvSSLVersionHelper::GetVersion(GetProtocol());
    // With the session's parameters fixed, its suite is the only one offered; ProcessServerHello
    // refuses a different one.
    FOfferedSuites.push_back(FSessionInfo.CipherAlgorithm);
    Compression = TNvCompressionHelper::CompressionToBuf(FSessionInfo.Compression);
  } else {
    const TNvSSLProtocols Enabled = EnabledProtocols();
    if (Enabled.Empty()) {
      throw ENvError(E::seNotAgreeOnProtocol);
    }
    // The highest enabled version becomes the upper bound for the server's answer, and an RSA
    // premaster later carries it in its first two bytes.
    FOfferedVersion = TNvSSLVersionHelper::GetVersion(TNvSSLVersionHelper::GetMaxProtocol(Enabled));
    for (const TNvSSLCipherAlgorithm Suite : FOptions.CipherAlgorithms) {
      // Keeps the order of the options while dropping caNone, repeats and suites that no enabled
      // version can run. With only TLS 1.2 enabled, a TLS 1.3 suite is left out.
      if (Suite != TNvSSLCipherAlgorithm::caNone && !Contains(FOfferedSuites, Suite) &&
          SharesProtocol(CipherDefinition(Suite).SupportedProtocols, Enabled)) {
        FOfferedSuites.push_back(Suite);
      }
    }
    // Fails here, before anything is sent, instead of offering an empty list.
    if (FOfferedSuites.empty()) {
      throw ENvError(E::seInvalidCipherAlgorithm);
    }
    Compression = TNvCompressionHelper::CompressionToBuf(FOptions.Compression);
    // A cookie can only echo a HelloRetryRequest, so one found before the first hello stops the
    // handshake.
    if (Extensions.Find<TTLSCookieExtension>() != nullptr) {
      throw ENvError(E::seCookiesInInitialClientHello);
    }
  }
  Suites.resize(FOfferedSuites.size() * 2);
  for (size_t I = 0; I < FOfferedSuites.size(); ++I) {
    // Each suite takes two bytes: the third one, I = 2, goes to offsets 4 and 5.
    TCipherSuites::CipherAlgorithmToBuf(FOfferedSuites[I], Suites, static_cast<Integer>(2 * I));
  }
  // A renegotiation of an older version has FInitialized set and no ticket, so it does not count
  // as a TLS 1.3 offer even when TLS 1.3 is enabled.
  const bool Tls13Offer = FOfferedTicket || SecondHello || (!FInitialized && EnabledProtocols().Contains(P::spTls13));
  if (SecondHello) {
    // The second ClientHello repeats the first one's session id and random (RFC 8446 4.1.2).
  } else if (Tls13Offer) {
    // RFC 8446 appendix D.4: a fresh legacy session id for middlebox compatibility.
    FSessionInfo.SessionID.assign(kMaxSessionIdLength, 0);
    FRandom.Random(FSessionInfo.SessionID, 0, kMaxSessionIdLength);
  } else if (!FIsSessionResumption) {
    // A full handshake without a TLS 1.3 offer sends an empty id, so an echo cannot be mistaken
    // for a resumption.
    FSessionInfo.SessionID.clear();
  } else if (FSessionInfo.SessionID.empty()) {
    // A ticket's resumption is known by the server echoing a session id of the client's
    // own (RFC 5077 section 3.4).
    FSessionInfo.SessionID.assign(32, 0);
    FRandom.Random(FSessionInfo.SessionID, 0, 32);
  }
  // Kept apart because ProcessServerHello overwrites FSessionInfo.SessionID with the server's
  // value but still needs the offered one to compare.
  FOfferedSessionID = FSessionInfo.SessionID;
  if (Tls13Offer) {
    PrepareTls13Hello();
  } else {
    // Both may be left in the list from an earlier TLS 1.3 offer. CheckServerExtensions accepts an
    // extension when the client's list holds its class, so stale entries would also loosen that
    // check.
    Extensions.RemoveIfExists<TTLSSupportedVersionsExtension>();
    Extensions.RemoveIfExists<TTLSPreSharedKeyExtension>();
  }

  if (!SecondHello) {
    // The first 32 bytes of the buffer are the client's random, the next 32 the server's. The time
    // goes in front and 28 random bytes fill offsets 4 to 31.
    const TBytes Time = GetUnixTimeBytes();
    std::copy(Time.begin(), Time.end(), FClientServerRandom.begin());
    FRandom.Random(FClientServerRandom, 4, kRandomLength - 4);
  }

  // The ClientHello format fixes this order: version, random, session id, suites, compression
  // methods, extensions.
  FSendMessage.Init(HT::htClientHello);
  FSendMessage.WriteInt8(FOfferedVersion.Major);
  FSendMessage.WriteInt8(FOfferedVersion.Minor);
  FSendMessage.WriteBuf0(FClientServerRandom, 0, kRandomLength);
  FSendMessage.WriteBuf8(FSessionInfo.SessionID);
  FSendMessage.WriteBuf16(Suites);
  FSendMessage.WriteBuf8(Compression);
  Extensions.Encode(FSendMessage, TNvSSLConnectionEnd::ceClient, P::spTls12);
  if (FOfferedTicket) {
    // The ticket chosen above (FreshTicket could differ a second later).
    const TNvNewSessionTicket &Ticket = FSessionInfo.NewSessionTickets().NewSessionTicket(0);
    // The binder is computed over the hello itself, so it can be filled in only after the
    // extensions are encoded, and must be in place before the message is sent.
    Service13().WriteBinderKey(FSendMessage, FSessionInfo.MasterSecret(), Ticket.Nonce);
  }
  SendHandshakeMessage(FSendMessage);
  // The state from which ProcessHandshakeMessage accepts a ServerHello.
  FState = HT::htClientHello;
}

// Does nothing while a handshake is running. The extension has to switch to renegotiation before
// StartHandshake encodes it into the new hello. FInitialized stays set, which keeps the session's
// version and suite.
void TClientHandshakeLayer::Renegotiate() {
  if (FIsNegotiating) {
    return;
  }
  if (FOptions.ClientHelloExtensions != nullptr) {
    if (auto *Renegotiation = FOptions.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>()) {
      Renegotiation->Renegotiate();
    }
  }
  SetIsNegotiating(true);
  StartHandshake();
}

// Callers have no return after this call: their state checks rely on SendAlert leaving by an
// exception.
void TClientHandshakeLayer::Unexpected() { SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType); }

// Checks that the message may follow the one recorded in FState, then passes it on; replies are
// left to ReplyToMessage. A ServerHello stays on this path even when the protocol is already TLS
// 1.3, as it is after a HelloRetryRequest or when a ticket was offered.
void TClientHandshakeLayer::ProcessHandshakeMessage(THandshakeMessage &Message) {
  if (GetProtocol() == P::spTls13 && Message.HandshakeType() != HT::htServerHello) {
    ProcessHandshakeMessage13(Message);
    return;
  }
  const KX Exchange = KeyExchangeOf(FSessionInfo.CipherAlgorithm);
  switch (Message.HandshakeType()) {
    case HT::htHelloRequest:
      FIgnoredHelloRequest = false;
      // htFinished means that no handshake is under way, and only then can the request start a
      // renegotiation.
      if (FState != HT::htFinished) {
        // A request that crosses a running handshake is ignored (RFC 5246 section 7.4.1.1).
        if (!FIsNegotiating || FState == HT::htNothing) {
          Unexpected();
        }
        if (Message.BodyLength() != 0) {
          throw ENvError(E::seInvalidMessage);
        }
        FIgnoredHelloRequest = true;
        // The request must not count as a step of the running handshake. If it arrives after the
        // ServerHello, ReplyToMessage puts htServerHello back and the Certificate that follows is
        // still accepted.
        FStateBeforeHelloRequest = FState;
        return;
      }
      ProcessHelloRequest(Message);
      return;
    case HT::htServerHello:
      if (FState != HT::htClientHello) {
        Unexpected();
      }
      ProcessServerHello(Message);
      return;
    case HT::htNewSessionTicket:
      // In a resumption the ticket follows the ServerHello directly. In a full handshake it comes
      // after the client's flight, and ServerHelloDone is then the last message received.
      if (FState != (FIsSessionResumption ? HT::htServerHello : HT::htServerHelloDone)) {
        Unexpected();
      }
      ProcessNewSessionTicket(Message);
      return;
    case HT::htCertificate:
      if (FState != HT::htServerHello) {
        Unexpected();
      }
      ProcessCertificate(Message);
      return;
    case HT::htServerKeyExchange:
      // An anonymous suite has no Certificate message, so the key exchange follows the ServerHello
      // at once.
      if (FState != (Exchange == KX::kxAnonDH ? HT::htServerHello : HT::htCertificate)) {
        Unexpected();
      }
      ProcessServerKeyExchange(Message);
      return;
    case HT::htCertificateRequest:
      if (FState != HT::htCertificate && FState != HT::htServerKeyExchange) {
        Unexpected();
      }
      ProcessCertificateRequest(Message);
      return;
    case HT::htServerHelloDone:
      // Coming straight from htCertificate is right for RSA key exchange. ProcessServerHelloDone
      // catches the other suites if their ServerKeyExchange is absent.
      if (FState != HT::htCertificate && FState != HT::htServerKeyExchange && FState != HT::htCertificateRequest) {
        Unexpected();
      }
      ProcessServerHelloDone(Message);
      return;
    case HT::htFinished:
      // Finished is the first message under the new keys, so ChangeCipherSpec has to come before
      // it.
      if (FState != HT::htChangeCipherSpec) {
        Unexpected();
      }
      ProcessServerFinished(Message);
      return;
    default:
      Unexpected();
  }
}

// Sends what the message just processed calls for; types without a case need no answer. It relies
// on the flags set during processing, such as FWasHelloRetryRequest, FIgnoredHelloRequest and
// FPostHandshakeRequest.
void TClientHandshakeLayer::ReplyToMessage(TNvHandshakeType HandshakeType) {
  if (GetProtocol() == P::spTls13) {
    switch (HandshakeType) {
      case HT::htServerHello:
        // In TLS 1.3 this record changes no keys; it is there for middlebox compatibility (RFC
        // 8446 appendix D.4).
        SendChangeCipherSpec();
        if (FWasHelloRetryRequest) {
          // The retry has to be worked into the client's extensions before StartHandshake encodes
          // them again. FWasHelloRetryRequest is still set, so that call builds the second hello.
          ProcessHelloRetryRequest();
          StartHandshake();
        } else {
          MakeKeyShareSecret();
        }
        return;
      case HT::htFinished:
        CompleteHandshake13();
        return;
      case HT::htKeyUpdate:
        // The answer itself asks for no update; otherwise the two sides would keep answering each
        // other.
        if (FLastKeyUpdateRequest == TNvKeyUpdateRequest::kurUpdateRequested) {
          SendKeyUpdate(TNvKeyUpdateRequest::kurUpdateNotRequested);
        }
        return;
      case HT::htNewSessionTicket:
        // Nothing after the handshake needs the transcript: it does not grow with tickets.
        ClearService();
        return;
      case HT::htCertificateRequest:
        // A request inside the handshake gets no reply at this point; the flag marks one that came
        // after it.
        if (FPostHandshakeRequest) {
          ReplyToPostHandshakeAuth();
        }
        return;
      default:
        return;
    }
  }
  switch (HandshakeType) {
    case HT::htHelloRequest:
      if (FIgnoredHelloRequest) {
        FState = FStateBeforeHelloRequest;
        FIgnoredHelloRequest = false;
      } else {
        Renegotiate();
      }
      return;
    case HT::htServerHelloDone:
      SendClientResponse();
      return;
    case HT::htFinished:
      CompleteHandshake();
      return;
    default:
      return;
  }
}

// Reached only when no handshake is running. A renegotiation is allowed only if the server has
// shown support for the renegotiation_info extension; ReplyToMessage then starts it.
void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage &Message) {
  if (Message.BodyLength() != 0) {
    throw ENvError(E::seInvalidMessage);
  }
  const TTLSHelloExtensions *List = FOptions.ClientHelloExtensions;
  const auto *Renegotiation = List != nullptr ? List->Find<TTLSRenegotiationIndicationExtension>() : nullptr;
  if (Renegotiation == nullptr || !Renegotiation->IsRemoteSupport()) {
    throw ENvError(E::seRenegotiationDenied);
  }
}

// Reads the fields in wire order, but the version is final only after the extensions, because TLS
// 1.3 hides behind 3.3 and is named in supported_versions. Checks that depend on the version
// therefore come after SelectProtocol. A HelloRetryRequest is a ServerHello with a fixed random
// and takes the same path.
void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage &Message) {
  if (FOptions.ServerHelloExtensions == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  FIsRenegotiationStarted = false;
  SetIsNegotiating(true);

  TNvSSLVersionRec Version;
  Version.Major = Message.ReadInt8();
  Version.Minor = Message.ReadInt8();
  if (Version.Major < 3) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol, VersionRefusal(Version, EnabledProtocols()));
  }
  // A server may not answer with a version above the one offered.
  if (VersionAbove(Version, FOfferedVersion)) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  }
  P Candidate = TNvSSLVersionHelper::GetProtocol(Version);
  // A server that ignores supported_versions may answer with a version not enabled (TLS 1.0
  // or 1.1 where only 1.2 and 1.3 are): protocol_version (RFC 8446 appendix D.1). TLS 1.3
  // shows only later, in an answer of 3.3.
  if (!FInitialized && !EnabledProtocols().Contains(Candidate) &&
      !(Candidate == P::spTls12 && EnabledProtocols().Contains(P::spTls13))) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol, VersionRefusal(Version, EnabledProtocols()));
  }

  // Goes to offset 32, behind the client's random, which stays in place for the key derivation.
  Message.ReadTo(FClientServerRandom, kRandomLength, kRandomLength);
  const bool IsHelloRetryRequest =
      std::memcmp(FClientServerRandom.data() + kRandomLength, kHelloRetryRequestRandom, kRandomLength) == 0;
  if (IsHelloRetryRequest && FWasHelloRetryRequest) {
    // RFC 8446 section 4.1.4: a second HelloRetryRequest in one handshake.
    SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  // The flag is about to be overwritten, but the downgrade check below needs to know whether a
  // retry came before this hello.
  const bool AfterHelloRetryRequest = FWasHelloRetryRequest;
  FWasHelloRetryRequest = IsHelloRetryRequest;
  const Integer SessionIdLength = Message.ReadInt8();
  if (SessionIdLength > kMaxSessionIdLength) {
    throw ENvError(E::seInvalidMessage);
  }
  const TBytes SessionId = Message.Read(SessionIdLength);

  const TNvSSLCipherAlgorithm Suite = TCipherSuites::ToCipherAlgorithm(Message.ReadInt16());
  // The suite must be one this hello offered, not merely one the options list.
  if (Suite == TNvSSLCipherAlgorithm::caNone || !Contains(FOfferedSuites, Suite) ||
      !Contains(FOptions.CipherAlgorithms, Suite)) {
    SendAlert(AD::adIllegalParameter, E::seVerifyEncAlgFailed);
  }
  const TNvCompression Compression = TNvCompressionHelper::ToCompression(Message.ReadInt8());
  // csAllowed lets either method pass here; another setting demands exactly that method.
  if (FOptions.Compression != TNvCompression::csAllowed && Compression != FOptions.Compression) {
    SendAlert(AD::adIllegalParameter, E::seVerifyCompressAlgFailed);
  }
  // For a resumption, a renegotiation or the hello after a retry, suite and compression must stay
  // those of the session. Otherwise the answer defines them.
  if (FInitialized) {
    if (Suite != FSessionInfo.CipherAlgorithm) {
      SendAlert(AD::adIllegalParameter, E::seVerifyEncAlgFailed);
    }
    if (Compression != FSessionInfo.Compression) {
      SendAlert(AD::adIllegalParameter, E::seVerifyCompressAlgFailed);
    }
  } else {
    FSessionInfo.CipherAlgorithm = Suite;
    FSessionInfo.Compression = Compression;
    FSessionInfo.DisableInsertEmptyFragment = FOptions.DisableInsertEmptyFragment;
  }

  // Taken before the server's new extensions are processed, so it reflects what an earlier
  // handshake established. Below, such a server must send renegotiation_info again.
  const bool WasRemoteSupport = [&] {
    const auto *R = FOptions.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
    return R != nullptr && R->IsRemoteSupport();
  }();
  // CheckServerExtensions only ever sets this flag, so it has to be cleared for each ServerHello.
  FSelectedTls13 = false;
  ProcessServerHelloExtensions(Message);
  CheckServerExtensions(0, false, IsHelloRetryRequest);
  if (FSelectedTls13) {
    // RFC 8446 section 4.2.1: supported_versions names the version; legacy_version is 3.3.
    if (Candidate != P::spTls12) {
      throw ENvError::CreateFmt(NvErrorMessage(E::seUnsupportedExtension), {String(u"43")}, E::seUnsupportedExtension);
    }
    Candidate = P::spTls13;
  } else if (IsHelloRetryRequest) {
    // HelloRetryRequest exists only in TLS 1.3, so one that does not select that version is
    // refused.
    SendAlert(AD::adIllegalParameter, E::seNotAgreeOnProtocol);
  }

  // Must come before the calls on the service below, since they work on the one chosen for this
  // version.
  SelectProtocol(Candidate);

  if (GetProtocol() == P::spTls13) {
    ProcessServerHello13(SessionId, IsHelloRetryRequest);
  } else {
    FWasHelloRetryRequest = false;
    // A resumption is only one when the server echoes the session offered (RFC 5246 7.4.1.3).
    if (FIsSessionResumption && (SessionId.empty() || SessionId != FOfferedSessionID)) {
      FIsSessionResumption = false;
    }
    FSessionInfo.SessionID = SessionId;
    // A resumed or renegotiated session must agree with the original on the extended master
    // secret. If the server declined the resumption, FIsSessionResumption is already false and a
    // new value is taken.
    if ((FIsSessionResumption || FIsRenegotiation) &&
        FSessionInfo.UseExtendedMasterSecret != FUseExtendedMasterSecret) {
      throw ENvError::CreateFmt(NvErrorMessage(E::seUnsupportedExtension),
                                {String(u"TTLSExtendedMasterSecretExtension")}, E::seUnsupportedExtension);
    }
    if (FOptions.ExtendedMasterSecretMode == TNvExtendedMasterSecretMode::emsmRequire && !FUseExtendedMasterSecret) {
      SendAlert(AD::adHandshakeFailure, E::seUnsupportedExtension);
    }
    FSessionInfo.UseExtendedMasterSecret = FUseExtendedMasterSecret;
    if (WasRemoteSupport && FOptions.ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>() == nullptr) {
      throw ENvError(E::seRenegotiationDenied);
    }
  }

  // Holds the version for an existing session, even when the server turns down the resumption and
  // runs a full handshake.
  if (FInitialized && FSessionInfo.Protocol != GetProtocol()) {
    SendAlert(AD::adIllegalParameter, E::seNotAgreeOnProtocol);
  }
  FSessionInfo.Protocol = GetProtocol();

  // Downgrade protection (RFC 8446 section 4.1.3): a server able to run a higher version than
  // it answers with marks its random.
  const uint8_t *Tail = FClientServerRandom.data() + 2 * kRandomLength - 8;
  // Tail starts at 2 * 32 - 8 = 56, so it covers the last eight bytes of the server's random,
  // which occupies offsets 32 to 63.
  const bool Marked11 = std::memcmp(Tail, kDowngradeTls11, 8) == 0;
  const bool Marked12 = std::memcmp(Tail, kDowngradeTls12, 8) == 0;
  // The random of a HelloRetryRequest is a fixed value and carries no marker. After a retry the
  // check above already holds the version at TLS 1.3.
  if (!IsHelloRetryRequest && !AfterHelloRetryRequest) {
    // Example: with TLS 1.2 and 1.3 enabled, an answer of TLS 1.2 that carries either marker shows
    // that the server could have gone higher, and the handshake stops.
    if (EnabledProtocols().Contains(P::spTls13) && GetProtocol() != P::spTls13 && (Marked11 || Marked12)) {
      SendAlert(AD::adIllegalParameter, E::seIllegalRandomParameter);
    }
    if (EnabledProtocols().Contains(P::spTls12) && GetProtocol() != P::spTls12 && GetProtocol() != P::spTls13 &&
        (Marked11 || Marked12)) {
      SendAlert(AD::adIllegalParameter, E::seIllegalRandomParameter);
    }
  }
  // One hello can offer suites for several versions, so an offered suite may still not fit the
  // chosen one, for example a TLS 1.3 suite in a TLS 1.2 answer.
  if (!CipherDefinition(Suite).SupportedProtocols.Contains(GetProtocol())) {
    SendAlert(AD::adIllegalParameter, E::seInvalidCipherAlgorithm);
  }
  if (GetProtocol() == P::spTls13) {
    if (IsHelloRetryRequest) {
      // After a retry the transcript holds the hash of the first ClientHello in place of the
      // message (RFC 8446 section 4.4.1), so this has to happen before the second hello is added.
      Service13().CreateClientHello1Hash();
      Service13().TranscriptClientHello1Hash();
    } else if (!FIsSessionResumption) {
      // Without a ticket there is no pre-shared key to start the key schedule from.
      Service13().MakeEarlySecret(TBytes());
    }
  }
  FInitialized = true;
}

// Replaces the previous server list and turns parse failures into alerts: malformed data gives
// decode_error, other library errors illegal_parameter. An ENvAlertError passes unchanged, so it
// is not answered with a second alert. A hello that ends after the compression byte is accepted
// with an empty list.
void TClientHandshakeLayer::ProcessServerHelloExtensions(THandshakeMessage &Message) {
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  Server.Clear();
  if (Message.RestCount() > 0) {
    try {
      Server.Parse(Message, TNvSSLConnectionEnd::ceClient);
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
}

// Checks the server's extensions from index First on and applies their effects. Encrypted marks
// the ones sent under TLS 1.3 encryption instead of in the ServerHello. A first pass looks for
// supported_versions, because the rules depend on the version and the extensions may stand in any
// order.
void TClientHandshakeLayer::CheckServerExtensions(Integer First, bool Encrypted, bool IsHelloRetryRequest) {
  TTLSHelloExtensions &Server = *FOptions.ServerHelloExtensions;
  TTLSHelloExtensions &Client = *FOptions.ClientHelloExtensions;
  bool Tls13 = Encrypted;
  for (Integer I = First; I < Server.Count(); ++I) {
    Tls13 = Tls13 || dynamic_cast<TTLSSupportedVersionsExtension *>(&Server.GetExtension(I)) != nullptr;
  }
  bool SawFragmentLength = false;
  bool SawRecordSizeLimit = false;
  for (Integer I = First; I < Server.Count(); ++I) {
    TTLSHelloExtension &Item = Server.GetExtension(I);
    if (auto *Unknown = dynamic_cast<TTLSUnknownExtension *>(&Item)) {
      throw ENvError::CreateFmt(NvErrorMessage(E::seUnknownExtensionClass),
                                {Utf8ToString(std::to_string(Unknown->TypeCode))}, E::seUnknownExtensionClass);
    }
    const bool HelloOnly13 = dynamic_cast<TTLSKeyShareExtension *>(&Item) != nullptr ||
                             dynamic_cast<TTLSPreSharedKeyExtension *>(&Item) != nullptr ||
                             dynamic_cast<TTLSSupportedVersionsExtension *>(&Item) != nullptr ||
                             dynamic_cast<TTLSCookieExtension *>(&Item) != nullptr;
    if (Tls13 && !Encrypted && dynamic_cast<TTLSRenegotiationIndicationExtension *>(&Item) != nullptr) {
      throw ENvError(E::seRenegotiationDenied);
    }
    // Handled ahead of the test for offered extensions, because a cookie is the one extension a
    // server may send unasked (RFC 8446 section 4.2). The copy in the client's list makes the next
    // hello echo it.
    if (auto *Cookie = dynamic_cast<TTLSCookieExtension *>(&Item); Cookie != nullptr && !Encrypted) {
      if (!IsHelloRetryRequest) {
        RaiseUnsupported(Item);
      }
      if (Client.Find<TTLSCookieExtension>() != nullptr) {
        throw ENvError(E::seCookiesInInitialClientHello);
      }
      auto Copy = std::make_unique<TTLSCookieExtension>();
      // Copied because the server's list is cleared when the next ServerHello is parsed.
      Copy->Cookie = Cookie->Cookie;
      Client.Add(std::move(Copy));
      continue;
    }
    // The first three are for the client to send, so they are refused even if offered. Any other
    // extension must answer one in the client's list.
    if (dynamic_cast<TTLSSignatureSchemeListExtension *>(&Item) != nullptr ||
        dynamic_cast<TTLSPostHandshakeAuthExtension *>(&Item) != nullptr ||
        dynamic_cast<TTLSClientHelloPaddingExtension *>(&Item) != nullptr || Client.Find(Item.ClassType()) == nullptr) {
      RaiseUnsupported(Item);
    }
    // RFC 8446 section 4.2: which extension may stand in which message.
    if (Tls13 && HelloOnly13 == Encrypted) {
      // The comparison covers both directions: key_share in a ServerHello gives true against false
      // and passes, but true against true in the encrypted extensions is refused. ALPN is the
      // reverse: refused in a TLS 1.3 ServerHello, accepted when encrypted.
      RaiseUnsupported(Item);
    }
    if (!Tls13 && HelloOnly13) {
      RaiseUnsupported(Item);
    }
    if (dynamic_cast<TTLSSupportedVersionsExtension *>(&Item) != nullptr) {
      FSelectedTls13 = true;
    } else if (dynamic_cast<TTLSExtendedMasterSecretExtension *>(&Item) != nullptr) {
      FUseExtendedMasterSecret = true;
    } else if (auto *Fragment = dynamic_cast<TTLSMaxFragmentLengthExtension *>(&Item)) {
      const auto *Offered = Client.Find<TTLSMaxFragmentLengthExtension>();
      // The server must echo exactly the length offered, and may not combine it with
      // record_size_limit. The two Saw flags catch the pair in either order.
      if (SawRecordSizeLimit || Offered == nullptr || Offered->MaxFragmentLength != Fragment->MaxFragmentLength) {
        SendAlert(AD::adIllegalParameter, E::seWrongExtensionData);
      }
      SawFragmentLength = true;
      FRecordLayer.SetMaxRecordLength(Fragment->MaxFragmentLengthInByte());
    } else if (auto *Limit = dynamic_cast<TTLSRecordSizeLimitExtension *>(&Item)) {
      if (SawFragmentLength) {
        SendAlert(AD::adIllegalParameter, E::seWrongExtensionData);
      }
      SawRecordSizeLimit = true;
      // Under TLS 1.3 the limit counts the inner content type byte (RFC 8449 section 4).
      const Integer Data = Limit->RecordSizeLimit() - (Tls13 ? 1 : 0);
      // A limit of 1000 allows 999 data bytes under TLS 1.3 and 1000 under older versions; larger
      // limits are capped at the record maximum.
      FRecordLayer.SetMaxRecordLength(std::min<Integer>(Data, TRecordLayer::kMaxRecordLength));
    } else if (auto *Renegotiation = dynamic_cast<TTLSRenegotiationIndicationExtension *>(&Item)) {
      try {
        // Find cannot return null here: an extension missing from the client's list was refused
        // above. The same holds for the ALPN lookup below.
        Client.Find<TTLSRenegotiationIndicationExtension>()->Check(*Renegotiation);
      } catch (const ENvAlertError &) {
        throw;
      } catch (const ENvError &Error) {
        // RFC 5746 section 3.4 and 3.5: a wrong renegotiation_info aborts with handshake_failure.
        SendAlert(AD::adHandshakeFailure, Error.ErrorCode());
      }
    } else if (auto *Alpn = dynamic_cast<TTLSApplicationLayerProtocolNegotiationExtension *>(&Item)) {
      // RFC 7301 section 3.1: the server names exactly one of the offered protocols.
      const auto *Offered = Client.Find<TTLSApplicationLayerProtocolNegotiationExtension>();
      if (Alpn->ProtocolNames.size() != 1 || std::find(Offered->ProtocolNames.begin(), Offered->ProtocolNames.end(),
                                                       Alpn->ProtocolNames.front()) == Offered->ProtocolNames.end()) {
        SendAlert(AD::adIllegalParameter, E::seWrongExtensionData);
      }
    }
  }
}

// Reads the server's ephemeral parameters, checks their ranges and then the signature over them.
// FHasServerKeyExchange is set last, so a failed message does not satisfy ProcessServerHelloDone.
void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage &Message) {
  const KX Exchange = KeyExchangeOf(FSessionInfo.CipherAlgorithm);
  const bool Anonymous = Exchange == KX::kxAnonDH;
  const bool Dhe = Exchange == KX::kxDHE_RSA;
  const bool Ecdhe = Exchange == KX::kxECDHE_RSA || Exchange == KX::kxECDHE_ECDSA;
  if (!Anonymous && !Dhe && !Ecdhe) {
    throw ENvError(E::seErrorServerKeyExchangeNonExportable);
  }
  // The signature on the parameters is checked with the certificate's key, so the certificate must
  // already be here.
  if (!Anonymous && FRemoteCertificate == nullptr) {
    throw ENvError(E::seServerCertificateNotReceived);
  }
  if (Anonymous || Dhe) {
    FDHServerKey = TNvDHData();
    // The option is in bits: a minimum of 2048 requires at least 256 bytes.
    const Integer MinBytes = FOptions.MinDHEKeyLength / 8;
    const TBytes Prime = Message.Read(Message.ReadInt16());
    if (static_cast<Integer>(Prime.size()) < MinBytes) {
      throw ENvError(E::seErrorDiffieHelmanKeyLength);
    }
    const TBytes Generator = Message.Read(Message.ReadInt16());
    const TBytes Public = Message.Read(Message.ReadInt16());
    if (static_cast<Integer>(Public.size()) < MinBytes) {
      throw ENvError(E::seErrorDiffieHelmanKeyLength);
    }
    FDHServerKey.P = TBigInteger(Prime);
    FDHServerKey.G = TBigInteger(Generator);
    FDHServerKey.Y = TBigInteger(Public);
    // An even modulus, or a public value outside 2 .. p-2, gives a weak or forced secret.
    TBytes PrimeMinusOne = FDHServerKey.P.GetBytes();
    if ((PrimeMinusOne.back() & 1) == 0 || FDHServerKey.G.LessOrEqual(TBigInteger(1)) ||
        FDHServerKey.Y.LessOrEqual(TBigInteger(1))) {
      SendAlert(AD::adIllegalParameter, E::seErrorDiffieHelmanKeyLength);
    }
    // The modulus is odd at this point, so its last byte is at least 1 and the subtraction needs
    // no borrow. For p = 23 the limit is 22, and Y and G must lie in 2..21.
    PrimeMinusOne.back() = static_cast<uint8_t>(PrimeMinusOne.back() - 1);
    const TBigInteger Limit(PrimeMinusOne);
    if (FDHServerKey.Y.GreaterOrEqual(Limit) || FDHServerKey.G.GreaterOrEqual(Limit)) {
      SendAlert(AD::adIllegalParameter, E::seErrorDiffieHelmanKeyLength);
    }
  } else {
    if (Message.ReadInt8() != kNamedCurve) {
      throw ENvError(E::seECurveDomainTypeNotSupported);
    }
    const TNvECName Curve = TCipherSuites::ToEllipticCurve(Message.ReadInt16());
    const Integer Size = ECParameters(Curve).Size;
    // x25519 sends the bare coordinate of 32 bytes. The other curves send an uncompressed point, a
    // format byte and two coordinates, so secp256r1 needs 2 * 32 + 1 = 65.
    const Integer Expected = Curve == TNvECName::x25519 ? Size : 2 * Size + 1;
    const Integer Length = Message.ReadInt8();
    if (Length != Expected || Message.RestCount() < Length) {
      throw ENvError(E::seInvalidMessage);
    }
    WipeBytes(FECServerPoint);
    FECServerPoint = Message.Read(Length);
    FECClientKey = std::make_unique<TNvKey>();
    // The client's key pair has to be on the server's curve, so it can be made only now.
    // SendClientKeyExchange sends the public half and uses the private one.
    FECClientKey->GenerateEC(Curve, &FRandom);
  }
  if (!Anonymous) {
    FService->VerifyServerKeyExchange(Message, FRemoteCertificate.get());
  }
  // Tested after the signature has been consumed; an anonymous suite has none, so its message must
  // end with the parameters.
  if (Message.RestCount() != 0) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  FHasServerKeyExchange = true;
}

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage &Message) {
  std::unique_ptr<TNvDistinguishedNameList> Names = FService->ParseCertificateRequestMessage(Message);
  // Emptied first, so certificates chosen for an earlier request are not sent again when the
  // callback is absent or selects nothing.
  FOwnCertificateList.clear();
  if (Names && OnSelectCertificate) {
    OnSelectCertificate(Names.get(), FOwnCertificateList);
  }
  // Null entries would be dereferenced when the reply is built. The list holds plain pointers, so
  // the certificates must stay alive until the reply has been sent.
  FOwnCertificateList.erase(std::remove(FOwnCertificateList.begin(), FOwnCertificateList.end(), nullptr),
                            FOwnCertificateList.end());
  FMutualAuthentication = !FIsSessionResumption;
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage &Message) {
  if (Message.BodyLength() != 0) {
    throw ENvError(E::seInvalidMessage);
  }
  // A server that sends ServerHelloDone is running a full handshake; the state check for a later
  // NewSessionTicket depends on this flag.
  FIsSessionResumption = false;
  const KX Exchange = KeyExchangeOf(FSessionInfo.CipherAlgorithm);
  // A DHE or ECDHE server that skipped its ServerKeyExchange leaves nothing to agree on.
  if (Exchange != KX::kxRSA && !FHasServerKeyExchange) {
    Unexpected();
  }
  // RSA key exchange encrypts to the certificate's key and the signed exchanges are checked with
  // it, so only anonymous suites can go on without one.
  if (Exchange != KX::kxAnonDH && FRemoteCertificate == nullptr) {
    SendAlert(AD::adHandshakeFailure, E::seServerCertificateNotReceived);
  }
}

// The order is fixed by the protocol. CertificateVerify signs the transcript including the
// ClientKeyExchange, so it follows that message, and SendClientKeyExchange also makes the master
// secret that Finished needs.
void TClientHandshakeLayer::SendClientResponse() {
  if (FMutualAuthentication) {
    std::vector<TBytes> Ders;
    for (TTlsCertificate *Certificate : FOwnCertificateList) {
      Ders.push_back(Certificate->Der());
    }
    // With no certificate selected, an empty Certificate message still goes out as the answer to
    // the request, and CertificateVerify is left out.
    SendCertificate(&Ders);
  }
  SendClientKeyExchange();
  if (FMutualAuthentication && !FOwnCertificateList.empty()) {
    SendCertificateVerify(*FOwnCertificateList.front());
  }
  SendChangeCipherSpec();
  SendFinished();
  // An empty record ahead of the first application data is the known measure against predictable
  // CBC initialisation vectors, where the last block of one record starts the next.
  if (FRecordLayer.Encryptor() != nullptr && FRecordLayer.Encryptor()->Mode() == TCipherMode::cmCBC &&
      !FOptions.DisableInsertEmptyFragment) {
    FRecordLayer.EncryptAndStore(nullptr, 0, TNvContentType::ctApplicationData);
  }
}

// Makes the client's key exchange value and the premaster secret for the suite, sends the first
// and derives the master secret from the second. For ECDHE it uses the key pair made in
// ProcessServerKeyExchange; the DH exponent is drawn here.
void TClientHandshakeLayer::SendClientKeyExchange() {
  const KX Exchange = KeyExchangeOf(FSessionInfo.CipherAlgorithm);
  TSecretBytes Premaster;
  FSendMessage.Init(HT::htClientKeyExchange);
  if (Exchange == KX::kxAnonDH || Exchange == KX::kxDHE_RSA) {
    const TBigInteger &Prime = FDHServerKey.P;
    // Rounds up to whole bytes: both 2041 and 2048 bits give 256.
    const Integer Length = (Prime.BitCount() + 7) / 8;
    const size_t ExponentLength = Prime.BitCount() < kLargeGroupBits ? kExponentLengthSmall : kExponentLengthLarge;
    TBytes Shared;
    TBigInteger Yc;
    do {
      TBytes Exponent(ExponentLength);
      FRandom.Random(Exponent, 0, ExponentLength);
      // Halving clears the top bit, so 0xC3 becomes 0x61, and a zero is raised to 1. The leading
      // byte ends in 1..127, so the exponent keeps its full byte length.
      if ((Exponent[0] & 0x80) != 0) {
        Exponent[0] = static_cast<uint8_t>(Exponent[0] / 2);
      }
      if (Exponent[0] == 0) {
        Exponent[0] = 1;
      }
      const TBigInteger X(Exponent);
      WipeBytes(Exponent);
      Yc = FDHServerKey.G.ModPow(X, Prime);
      WipeBytes(Shared);
      Shared = FDHServerKey.Y.ModPow(X, Prime).GetBytes();
    } while (static_cast<Integer>(Shared.size()) != Length);
    // The loop ends only with a shared value as long as the prime. TLS before 1.3 strips leading
    // zero bytes from a DH premaster (RFC 5246 section 8.1.2), and drawing again avoids that case.
    // The public value, in contrast, is written at the full length.
    FSendMessage.WriteBuf16(Yc.GetBytes(Length));
    Premaster = TSecretBytes(std::move(Shared));
  } else if (Exchange == KX::kxECDHE_RSA || Exchange == KX::kxECDHE_ECDSA) {
    if (!FECClientKey) {
      Unexpected();
    }
    try {
      Premaster = FECClientKey->CalcSharedSecret(FECServerPoint);
    } catch (const ENvError &) {
      // A server point that cannot be used for the calculation is the peer's error, so it is
      // reported with an alert.
      SendAlert(AD::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
    const TNvECName Curve = FECClientKey->ECData().ECName;
    // Unlike DH, ECDH keeps leading zeros: the premaster has the full field length. A 31-byte
    // result on secp256r1 gets one zero byte in front.
    if (Curve != TNvECName::x25519 && static_cast<Integer>(Premaster.Bytes().size()) != ECParameters(Curve).Size) {
      TBytes Padded(static_cast<size_t>(ECParameters(Curve).Size) - Premaster.Bytes().size(), 0);
      Padded.insert(Padded.end(), Premaster.Bytes().begin(), Premaster.Bytes().end());
      Premaster = TSecretBytes(std::move(Padded));
    }
    FSendMessage.WriteBuf8(FECClientKey->ECData().PublicPoint);
  } else if (Exchange == KX::kxRSA) {
    if (FRemoteCertificate == nullptr) {
      throw ENvError(E::seServerCertificateNotReceived);
    }
    TBytes Secret(kPremasterLength);
    FRandom.Random(Secret, 0, kPremasterLength);
    // RFC 5246 section 7.4.7.1: the version the ClientHello offered, which the server checks.
    Secret[0] = FOfferedVersion.Major;
    Secret[1] = FOfferedVersion.Minor;
    const TBytes Encrypted = FRemoteCertificate->Key().Encrypt(Secret, TNvPaddingMode::pmPKCS2);
    // SSL 3.0 sends the encrypted premaster without a length (RFC 6101 section 5.6.7.1).
    if (GetProtocol() == P::spSsl3) {
      FSendMessage.WriteBuf0(Encrypted);
    } else {
      FSendMessage.WriteBuf16(Encrypted);
    }
    Premaster = TSecretBytes(std::move(Secret));
  } else {
    throw ENvError(E::seInvalidCipherAlgorithm);
  }
  SendHandshakeMessage(FSendMessage);
  // Comes after the send because an extended master secret is derived from a transcript hash that
  // includes the ClientKeyExchange (RFC 7627).
  FService->MakeMasterSecret(Premaster.Bytes());
}

// The whole body is the verify data. The renegotiation extension gets it too, because a later
// renegotiation has to prove its link to this handshake with it (RFC 5746).
void TClientHandshakeLayer::ProcessServerFinished(THandshakeMessage &Message) {
  const TBytes VerifyData = Message.Read(Message.RestCount());
  if (auto *Renegotiation = FOptions.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>()) {
    Renegotiation->SetServerFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
  }
  FService->VerifyFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
}

void TClientHandshakeLayer::CompleteHandshake() {
  FWasResumed = FIsSessionResumption;
  // In a full handshake the client's Finished went out with SendClientResponse. In a resumption
  // the server finishes first, so the client's ChangeCipherSpec and Finished follow here.
  if (!FFinished) {
    SendChangeCipherSpec();
    SendFinished();
  }
  // A session is worth keeping only if it can be named later, by an id or by a ticket. The secret
  // is copied out of the service before the clearing calls below.
  if ((!FSessionInfo.SessionID.empty() || FSessionInfo.NewSessionTickets().Count() > 0) &&
      !FService->MasterSecret().empty()) {
    FSessionInfo.SetMasterSecret(FService->MasterSecret());
    FSessionInfo.SetInitialized(true);
  }
  SetIsNegotiating(false);
  ClearKeys();
  ClearService();
}

// Concerns the session_ticket extension of the versions before TLS 1.3. It lets StartHandshake
// resume a session that has no session id.
bool TClientHandshakeLayer::OffersTicket() const {
  const auto *Ticket = FOptions.ClientHelloExtensions != nullptr
                           ? FOptions.ClientHelloExtensions->Find<TTLSSessionTicketExtension>()
                           : nullptr;
  return Ticket != nullptr && !Ticket->Ticket.empty();
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage &Message) {
  const TTLSHelloExtensions *Server = FOptions.ServerHelloExtensions;
  // A ticket is accepted only if the server announced it with the extension in its ServerHello.
  if (Server == nullptr || Server->Find<TTLSSessionTicketExtension>() == nullptr) {
    throw ENvError(E::seSessionTicketDenied);
  }
  // RFC 5077 section 3.3: a 32-bit lifetime hint, then the ticket with a 16-bit length.
  if (Message.RestCount() < 6) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  auto Ticket = std::make_unique<TNvNewSessionTicket>();
  Ticket->Lifetime = Message.ReadInt32();
  const Integer Length = Message.ReadInt16();
  if (Length != Message.RestCount()) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  Ticket->Ticket = Message.Read(Length);
  // The time of receipt by the local clock; the lifetime hint counts from when the ticket arrives.
  Ticket->CreateTime = GetUnixTime();
  // The newest ticket replaces the ones before: a resumption offers only the first.
  FSessionInfo.NewSessionTickets().Clear();
  // A server may send an empty ticket when it has none to give (RFC 5077 section 3.3). The older
  // tickets are gone by then, so none is left to offer.
  if (!Ticket->Ticket.empty()) {
    FSessionInfo.NewSessionTickets().Add(std::move(Ticket));
  }
}

// Copies the transcript while the service still holds it, so it has to run before ClearService. If
// post-handshake authentication was not offered the copy stays empty, and a later request is then
// refused as unexpected.
void TClientHandshakeLayer::KeepPostHandshakeTranscript() {
  WipeBytes(FPostHandshakeTranscript);
  if (!IsPostHandshakeAuthOffered()) {
    return;
  }
  FPostHandshakeTranscript.assign(FService->Transcript(), FService->Transcript() + FService->TranscriptLength());
}

void TClientHandshakeLayer::ProcessPostHandshakeCertificateRequest(THandshakeMessage &Message) {
  if (FPostHandshakeTranscript.empty()) {
    Unexpected();
  }
  // Each request is answered over the handshake's transcript and that request alone; tickets
  // and earlier requests stay out.
  FService->Clear();
  FService->StoreNegotiationData(FPostHandshakeTranscript.data(),
                                 static_cast<Integer>(FPostHandshakeTranscript.size()));
  ProcessCertificateRequest(Message);
  // Allowed after a resumption as well: the request comes with the session's keys.
  FMutualAuthentication = true;
  FPostHandshakeRequest = true;
}

// Answers with Certificate, CertificateVerify when a certificate was selected, and Finished. The
// flag is cleared first, so one request gets one answer.
void TClientHandshakeLayer::ReplyToPostHandshakeAuth() {
  FPostHandshakeRequest = false;
  std::vector<TBytes> Ders;
  for (TTlsCertificate *Certificate : FOwnCertificateList) {
    Ders.push_back(Certificate->Der());
  }
  SendCertificate(&Ders);
  if (!FOwnCertificateList.empty()) {
    SendCertificateVerify(*FOwnCertificateList.front());
  }
  // The Finished is keyed by the current application secret; the resumption secret stays the
  // handshake's.
  SendFinished();
  ClearService();
}

// The returned factory holds its own copy of the callback, so it can be used after this call has
// ended. Clients made this way have no selection callback and answer a certificate request with an
// empty list.
THandshakeLayerClass ClientHandshakeLayerClass(TNvRemoteChainValidation Validation) {
  return [Validation](TRecordLayer &Layer, TNvSecurityOptions &Options) -> std::unique_ptr<THandshakeLayer> {
    auto Client = std::make_unique<TClientHandshakeLayer>(Layer, Options);
    Client->OnValidateRemoteChain = Validation;
    return Client;
  };
}

// Also sets the selection callback, which has to be in place before the first CertificateRequest
// is processed.
THandshakeLayerClass ClientHandshakeLayerClass(TNvRemoteChainValidation Validation,
                                               TNvSelectCertificateEvent SelectCertificate) {
  return [Validation, SelectCertificate](TRecordLayer &Layer,
                                         TNvSecurityOptions &Options) -> std::unique_ptr<THandshakeLayer> {
    auto Client = std::make_unique<TClientHandshakeLayer>(Layer, Options);
    Client->OnValidateRemoteChain = Validation;
    Client->OnSelectCertificate = SelectCertificate;
    return Client;
  };
}

}  // namespace qn
