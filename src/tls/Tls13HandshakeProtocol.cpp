/*
 * Supplies the TLS 1.3 steps of a handshake: secrets, certificate messages, Finished values,
 * received tickets and PSK binders. They share the transcript held by the base service and the key
 * schedule that Schedule() creates on first use. The methods that make traffic and resumption
 * secrets feed the hash of the transcript as it stands into the schedule, so each has to be called
 * at its own point in the message flow. InitializeCipherSuite then turns the current traffic
 * secrets into ciphers, and FinishedValue has the handshake secrets cleared once both ends' values
 * are made.
 */
#include "tls/Tls13HandshakeProtocol.h"

#include <algorithm>
#include <cstring>

#include "crypto/Hashes.h"
#include "keys/AlgorithmFactory.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvUtils.h"
#include "tls/NvRandom.h"
#include "tls/Tls1HandshakeProtocol.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;
using SS = TNvSSLSignatureScheme;

constexpr Integer kRequestContextLength = 16;
constexpr Integer kSignaturePadLength = 64;
constexpr Cardinal kMaxTicketLifetime = 604800;  // RFC 8446 section 4.6.1: seven days
constexpr Integer kMaxKeptTickets = 8;
constexpr std::string_view kServerContext = "TLS 1.3, server CertificateVerify";
constexpr std::string_view kClientContext = "TLS 1.3, client CertificateVerify";

// An EC key whose curve is named x25519 counts as an Ed25519 key here, both when a scheme is
// chosen for signing and when a peer's scheme is checked.
bool IsEd25519(const TNvKey &Key) {
  return Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC && Key.ECData().ECName == TNvECName::x25519;
}

// CurveOfScheme: the one curve an ECDSA scheme signs with in TLS 1.3 (RFC 8446 section 4.2.3).
bool CurveOfScheme(SS Scheme, TNvECName &Curve) {
  switch (Scheme) {
    case SS::ssECDSA_SECP256r1_SHA256:
      Curve = TNvECName::secp256r1;
      return true;
    case SS::ssECDSA_SECP384r1_SHA384:
      Curve = TNvECName::secp384r1;
      return true;
    case SS::ssECDSA_SECP521r1_SHA512:
      Curve = TNvECName::secp521r1;
      return true;
    default:
      return false;
  }
}

// KeyFitsScheme: the scheme's key kind, and for EC its curve, is the key's.
bool KeyFitsScheme(const TNvKey &Key, SS Scheme) {
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(Scheme);
  if (Params.Key != Key.Algorithm()) {
    return false;
  }
  // Ed25519 is settled before the curve lookup because CurveOfScheme has no entry for it and would
  // refuse the key.
  if (Scheme == SS::ssEd25519) {
    return IsEd25519(Key);
  }
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
    TNvECName Curve;
    return CurveOfScheme(Scheme, Curve) && Key.ECData().ECName == Curve;
  }
  return true;
}

// TLS 1.3 fixes the PSS salt at the digest's length, 32 bytes for SHA-256, and uses one hash for
// message and mask. The settings are written into the key itself and stay there, so they are set
// again before each signature or check.
void SetPssParams(TNvKey &Key, const TNvSignatureSchemeParams &Params) {
  if (Params.SignaturePadding != TNvPaddingMode::pmPSS) {
    return;
  }
  Key.PSSParams().HashAlgorithm = Params.Hash;
  Key.PSSParams().MaskGenHashAlgorithm = Params.Hash;
  Key.PSSParams().SaltLength = CipherFactory::GetHashSize(Params.Hash);
}

}  // namespace

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeLayer &Owner, TNvSSLConnectionEnd Entity)
    : THandshakeProtocolService(Owner, Entity) {}

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeProtocolService *Clone, TNvSSLConnectionEnd Entity)
    : THandshakeProtocolService(Clone, Entity) {
  // A TLS 1.3 session keeps no master secret of the older kind.
  WipeBytes(FMasterSecret);
}

TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  WipeBytes(FClientHello1Hash);
  WipeBytes(FLocalCertificateRequestContext);
  WipeBytes(FRemoteCertificateRequestContext);
}

// The hash is taken from the suite that is set at the first call; once the schedule exists, this
// method no longer looks at the suite. Calling it before the suite is known would therefore fix
// the wrong hash. Any suite hash other than SHA-384 gives a SHA-256 schedule.
TTls13KeySchedule &TTls13HandshakeProtocol::Schedule() {
  if (!FSchedule) {
    const TNvHashAlgorithm Hash = CipherDefinition(GetCipherAlgorithm()).HashAlgorithm;
    FSchedule = std::make_unique<TTls13KeySchedule>(Hash == TNvHashAlgorithm::haSHA384 ? TNvHashAlgorithm::haSHA384
                                                                                       : TNvHashAlgorithm::haSHA256);
  }
  return *FSchedule;
}

std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHMACHash() { return Schedule().HashClass()->Create(); }

void TTls13HandshakeProtocol::CreateClientHello1Hash() {
  WipeBytes(FClientHello1Hash);
  FClientHello1Hash = TranscriptHash();
}

// After a HelloRetryRequest the first ClientHello is replaced in the transcript by a made-up
// message_hash message holding its hash. With SHA-256 the transcript then starts with 36 bytes:
// the type, the length 0, 0, 32 and the digest. The hash has to be taken before Clear() drops the
// hello, and the retry request must be stored only after this call.
void TTls13HandshakeProtocol::TranscriptClientHello1Hash() {
  if (FClientHello1Hash.empty()) {
    CreateClientHello1Hash();
  }
  const TBytes Hash = FClientHello1Hash;
  Clear();
  const uint8_t Header[4] = {static_cast<uint8_t>(TNvHandshakeType::htMessageHash), 0, 0,
                             static_cast<uint8_t>(Hash.size())};
  StoreNegotiationData(Header, 4);
  StoreNegotiationData(Hash.data(), static_cast<Integer>(Hash.size()));
}

void TTls13HandshakeProtocol::MakeEarlySecret(const TBytes &PreSharedKey) { Schedule().MakeEarlySecret(PreSharedKey); }

// The transcript must end with the ServerHello here. Resetting both flags makes FinishedValue
// start from the new handshake secrets.
void TTls13HandshakeProtocol::MakeHandshakeTrafficSecret(const TBytes &Premaster) {
  Schedule().MakeHandshakeTrafficSecret(Premaster, TranscriptHash());
  FClientHandshakeSecretUsed = false;
  FServerHandshakeSecretUsed = false;
}

// Has to run when the transcript ends with the server's Finished; a later message in it would give
// secrets the peer does not have.
void TTls13HandshakeProtocol::MakeApplicationTrafficSecret() {
  Schedule().MakeApplicationTrafficSecret(TranscriptHash());
}

// Needs the transcript up to and including the client's Finished.
void TTls13HandshakeProtocol::MakeResumptionMasterSecret() { Schedule().MakeResumptionMasterSecret(TranscriptHash()); }

// A key update works from the current secret alone, without the transcript. Ciphers already made
// keep their old keys until InitializeCipherSuite is run again for that direction.
void TTls13HandshakeProtocol::UpdateClientApplicationTrafficSecret() {
  Schedule().UpdateClientApplicationTrafficSecret();
}

void TTls13HandshakeProtocol::UpdateServerApplicationTrafficSecret() {
  Schedule().UpdateServerApplicationTrafficSecret();
}

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::InitializeCipherSuite(const TCipherDefinition &Definition,
                                                                             TCipherPart CipherPart) {
  if (Definition.CipherMode != TCipherMode::cmGCM || Definition.CipherAlgorithmClass == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  TTls13KeySchedule &S = Schedule();
  const bool IsClient = FEntity == TNvSSLConnectionEnd::ceClient;
  auto Suite = std::make_unique<TCipherSuite>();
  auto Make = [&](const TBytes &Secret, TBytes &IV) {
    // An empty secret means the schedule has not reached this stage, and no cipher may be keyed
    // from it.
    if (Secret.empty()) {
      throw ENvError(E::seInvalidInputArgs);
    }
    TTls13TrafficKeys Keys = S.TrafficKeys(Secret, Definition.KeyMaterialLength);
    auto Cipher = Definition.CipherAlgorithmClass->Create();
    Cipher->SetMode(Definition.CipherMode);
    Cipher->SetKey(Keys.Key);
    // The IV goes into the suite and not into the cipher, because TLS 1.3 combines it with the
    // record number to get a new nonce for each record.
    IV = Keys.IV;
    return Cipher;
  };
  // Each direction can be asked for alone, as the two ends change keys at different moments; the
  // side not asked for stays null in the returned suite.
  if (CipherPart == TCipherPart::cpLocal || CipherPart == TCipherPart::cpBoth) {
    Suite->Encryptor = Make(IsClient ? S.ClientTrafficSecret() : S.ServerTrafficSecret(), Suite->LocalIV);
  }
  if (CipherPart == TCipherPart::cpRemote || CipherPart == TCipherPart::cpBoth) {
    Suite->Decryptor = Make(IsClient ? S.ServerTrafficSecret() : S.ClientTrafficSecret(), Suite->RemoteIV);
  }
  return Suite;
}

// Does nothing, since the TLS 1.3 secrets come from the key schedule and not from a premaster and
// label.
void TTls13HandshakeProtocol::MakeMasterSecret(const TBytes & /*Premaster*/, const TBytes & /*Random*/,
                                               const AnsiString & /*Label*/) {}

void TTls13HandshakeProtocol::MakeCertificateRequestMessage(THandshakeMessage &Message,
                                                            const TNvDistinguishedNameList * /*DNList*/) {
  WipeBytes(FLocalCertificateRequestContext);
  FLocalCertificateRequestContext.assign(kRequestContextLength, 0);
  // The random context ties the answer to this request: it is kept so that ReadCertificateMessage
  // can demand the same bytes back.
  NvProcessRandom().Random(FLocalCertificateRequestContext, 0, kRequestContextLength);
  Message.WriteBuf8(FLocalCertificateRequestContext);
  // RFC 8446 section 4.3.2: signature_algorithms is the one extension a request must carry.
  TTLSHelloExtensions Extensions;
  Extensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  Extensions.Encode(Message, TNvSSLConnectionEnd::ceServer, TNvSSLProtocol::spTls13);
}

std::unique_ptr<TNvDistinguishedNameList> TTls13HandshakeProtocol::ParseCertificateRequestMessage(
    THandshakeMessage &Message) {
  WipeBytes(FRemoteCertificateRequestContext);
  // Kept because WriteCertificateMessage has to send the same context back.
  FRemoteCertificateRequestContext = Message.Read(Message.ReadInt8());
  TTLSHelloExtensions Extensions;
  try {
    // An alert raised while parsing passes through unchanged, so that a second one is not sent;
    // any other exception becomes decode_error.
    Extensions.Parse(Message, FEntity);
  } catch (const ENvAlertError &) {
    throw;
  } catch (const std::exception &) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  if (Message.RestCount() != 0) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  // TLS 1.3 has no separate field for authority names in this message, so the caller gets an empty
  // list.
  return std::make_unique<TNvDistinguishedNameList>();
}

void TTls13HandshakeProtocol::WriteCertificateMessage(THandshakeMessage &Message, const std::vector<TBytes> *CertList) {
  Message.WriteBuf8(FRemoteCertificateRequestContext);
  // Remembers where the 3-byte list length belongs; it is written as 0 now and filled in once the
  // entries are known.
  const Integer At = Message.WriteOffset();
  Message.WriteInt24(0);
  if (CertList != nullptr) {
    for (const TBytes &Der : *CertList) {
      if (!Der.empty()) {
        Message.WriteBuf24(Der);
        // Each entry ends with its own extension list, sent empty as a zero length.
        Message.WriteInt16(0);
      }
    }
  }
  // The 3 bytes of the length field do not count. One certificate of 1000 bytes gives 3 + 1000 + 2
  // = 1005; a null or empty CertList gives 0, which is a valid empty message.
  const Integer Total = Message.WriteOffset() - At - 3;
  if (Total > 0xFFFFFF) {
    throw ENvError(E::seInvalidInputArgs);
  }
  Message.WriteInt24ByOffset(static_cast<uint32_t>(Total), At);
}

std::vector<TBytes> TTls13HandshakeProtocol::ReadCertificateMessage(THandshakeMessage &Message) {
  std::vector<TBytes> Result;
  const Integer ContextLength = Message.ReadInt8();
  if (ContextLength > Message.RestCount()) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const TBytes Context = Message.Read(ContextLength);
  // The context must equal the one this side last sent in a request. An end that sent none holds
  // an empty value and so accepts only an empty context.
  if (!ConstantTimeEquals(Context, FLocalCertificateRequestContext)) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  if (Message.RestCount() < 3) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  Integer Total = static_cast<Integer>(Message.ReadInt24());
  // The list has to fill the rest of the message exactly, so Total can serve as the bound for the
  // reads in the loop.
  if (Total != Message.RestCount()) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  while (Total > 0) {
    // An entry has at least 5 bytes around its certificate: a 3-byte length and a 2-byte
    // extensions length.
    if (Total < 5) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    const Integer Length = static_cast<Integer>(Message.ReadInt24());
    // Checked before the read so that an entry cannot run past the list. With Total at 1005, a
    // length of 1000 just fits and 1001 is refused.
    if (Length == 0 || Length + 5 > Total) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    Result.push_back(Message.Read(Length));
    const Integer ExtensionsLength = Message.ReadInt16();
    if (Length + 5 + ExtensionsLength > Total) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    // Extensions of an entry are stepped over without being looked at; only their length is
    // checked.
    Message.SkipRead(ExtensionsLength);
    Total -= Length + 5 + ExtensionsLength;
  }
  // An empty list is returned as an empty vector, so the caller has to decide whether a missing
  // certificate is acceptable.
  return Result;
}

// Builds the bytes a CertificateVerify signs: 64 spaces, the context text, a zero byte and the
// transcript hash. With SHA-256 that is 64 + 33 + 1 + 32 = 130 bytes. OfServer names the signer,
// not this end, and the differing texts keep a server's signature from passing as a client's.
TBytes TTls13HandshakeProtocol::SignedContent(bool OfServer) {
  const std::string_view Context = OfServer ? kServerContext : kClientContext;
  const TBytes Hash = TranscriptHash();
  // Sized at once: GCC 12 at -O2 misreads inserts after a filled start as out of bounds.
  TBytes Content(kSignaturePadLength + Context.size() + 1 + Hash.size(), 0x20);
  auto At = std::copy(Context.begin(), Context.end(), Content.begin() + kSignaturePadLength);
  *At++ = 0;
  std::copy(Hash.begin(), Hash.end(), At);
  return Content;
}

void TTls13HandshakeProtocol::WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate) {
  TNvKey &Key = Certificate.Key();
  // Has no value until a branch below sets it, so the branches that send an alert depend on
  // SendAlert not returning.
  SS Scheme;
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA) {
    // Both choices are PSS with SHA-256; the certificate's padding only tells a key restricted to
    // PSS from an ordinary RSA key, which have different scheme codes.
    Scheme =
        Certificate.SignaturePadding() == TNvPaddingMode::pmPSS ? SS::ssRSA_PSS_PSS_SHA256 : SS::ssRSA_PSS_RSAE_SHA256;
  } else if (IsEd25519(Key)) {
    Scheme = SS::ssEd25519;
  } else if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
    switch (Key.ECData().ECName) {
      case TNvECName::secp256r1:
        Scheme = SS::ssECDSA_SECP256r1_SHA256;
        break;
      case TNvECName::secp384r1:
        Scheme = SS::ssECDSA_SECP384r1_SHA384;
        break;
      case TNvECName::secp521r1:
        Scheme = SS::ssECDSA_SECP521r1_SHA512;
        break;
      default:
        Owner().SendAlert(AD::adUnsupportedCertificate, E::seCannotSignData);
    }
  } else {
    Owner().SendAlert(AD::adUnsupportedCertificate, E::seCannotSignData);
  }
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(Scheme);
  SetPssParams(Key, Params);
  TBytes Content = SignedContent(FEntity == TNvSSLConnectionEnd::ceServer);
  const TBytes Signature = Key.Sign(Content, Params.Hash, Params.SignaturePadding);
  Message.WriteInt16(SignatureSchemeCode(Scheme));
  Message.WriteBuf16(Signature);
}

void TTls13HandshakeProtocol::VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) {
  if (RemoteCertificate == nullptr) {
    throw ENvError(E::sePeerCertificateNotReceived);
  }
  const SS Scheme = TCipherSuites::ToSignatureScheme(Message.ReadInt16());
  if (Scheme == kNoSignatureScheme) {
    Owner().SendAlert(AD::adDecryptError, E::seInvalidSignatureSchemeAlgorithm);
  }
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(Scheme);
  const Integer Length = Message.ReadInt16();
  // The signature is the last field, so its length must match what is left exactly.
  if (Length == 0 || Length != Message.RestCount()) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const TBytes Signature = Message.Read(Length);
  TNvKey &Key = RemoteCertificate->Key();
  // KeyFitsScheme repeats this test, but having it first means a wrong key kind is answered with
  // decrypt_error even when the scheme also uses SHA-1.
  if (Params.Key != Key.Algorithm()) {
    Owner().SendAlert(AD::adDecryptError, E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  if (Params.Hash == TNvHashAlgorithm::haSHA1) {
    Owner().SendAlert(AD::adInsufficientSecurity, E::seInvalidHashAlgorithm);
  }
  if (!KeyFitsScheme(Key, Scheme)) {
    Owner().SendAlert(AD::adDecryptError, E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  // RFC 8446 section 4.4.3: RSA signs with PSS only in a CertificateVerify.
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA && Params.SignaturePadding != TNvPaddingMode::pmPSS) {
    Owner().SendAlert(AD::adIllegalParameter, E::seInvalidSignatureSchemeAlgorithm);
  }
  SetPssParams(Key, Params);
  // The signer is the other end, so a client checks against the server's text.
  const TBytes Content = SignedContent(FEntity == TNvSSLConnectionEnd::ceClient);
  bool Valid = false;
  try {
    Valid = Key.VerifySign(Content, Signature, Params.Hash, Params.SignaturePadding);
  } catch (const ENvError &) {
    // An exception from the key code is treated as a bad signature, so the peer still receives
    // decrypt_error.
    Valid = false;
  }
  if (!Valid) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

// Each end's first Finished uses its handshake secret and sets its flag. When the second flag is
// set, the handshake secrets are cleared, and later calls take the application secrets as their
// base. The value covers the transcript as it stands, so the Finished message itself must not be
// in it yet.
TBytes TTls13HandshakeProtocol::FinishedValue(bool OfClient) {
  TTls13KeySchedule &S = Schedule();
  bool &Used = OfClient ? FClientHandshakeSecretUsed : FServerHandshakeSecretUsed;
  const TBytes &Handshake = OfClient ? S.ClientHandshakeTrafficSecret() : S.ServerHandshakeTrafficSecret();
  // After the handshake (post-handshake authentication) the application secret is the base.
  const TBytes &Base =
      !Used && !Handshake.empty() ? Handshake : (OfClient ? S.ClientTrafficSecret() : S.ServerTrafficSecret());
  if (Base.empty()) {
    throw ENvError(E::seInvalidInputArgs);
  }
  TBytes Value = S.FinishedVerifyData(Base, TranscriptHash());
  // Set only after the value exists, so a call that throws does not use up the handshake secret.
  // The clearing comes last because Base may refer to a secret held by the schedule.
  Used = true;
  if (FClientHandshakeSecretUsed && FServerHandshakeSecretUsed) {
    S.ClearHandshakeTrafficSecrets();
  }
  return Value;
}

void TTls13HandshakeProtocol::WriteFinishedMessage(THandshakeMessage &Message) {
  TBytes Value = FinishedValue(FEntity == TNvSSLConnectionEnd::ceClient);
  Message.WriteBuf0(Value);
  WipeBytes(Value);
}

void TTls13HandshakeProtocol::VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) {
  // Computed before the length check because the right size depends on the hash, 32 or 48 bytes.
  // It also marks the peer's secret as used, so a second call for the same message would start
  // from another secret and fail.
  TBytes Expected = FinishedValue(FEntity != TNvSSLConnectionEnd::ceClient);
  if (Offset < 0 || Size != static_cast<Integer>(Expected.size()) ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Size) > PeerFinished.size()) {
    WipeBytes(Expected);
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const bool Same =
      ConstantTimeEquals(Expected, std::span<const uint8_t>(PeerFinished.data() + Offset, static_cast<size_t>(Size)));
  WipeBytes(Expected);
  if (!Same) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

void TTls13HandshakeProtocol::ParseNewSessionTicketMessage(THandshakeMessage &Message, TNvSSLSessionInfo &SessionInfo) {
  auto Ticket = std::make_unique<TNvNewSessionTicketExt>();
  try {
    Ticket->Lifetime = Message.ReadInt32();
    Ticket->AgeAdd = Message.ReadInt32();
    Ticket->Nonce = Message.Read(Message.ReadInt8());
    const Integer TicketLength = Message.ReadInt16();
    if (TicketLength == 0 || TicketLength > Message.RestCount()) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    Ticket->Ticket = Message.Read(TicketLength);
    // The extensions' 2-byte length must be present even when there are none.
    if (Message.RestCount() < 2) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    Ticket->Extensions.Parse(Message, FEntity);
  } catch (const ENvAlertError &) {
    throw;
  } catch (const std::exception &) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  if (Message.RestCount() != 0) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  // A longer lifetime is cut and not refused: 1000000 seconds becomes 604800.
  Ticket->Lifetime = std::min(Ticket->Lifetime, kMaxTicketLifetime);
  // The message carries no creation time, so the ticket's age is counted from its arrival by the
  // local clock.
  Ticket->CreateTime = GetUnixTime();
  const TBytes &Resumption = Schedule().ResumptionMasterSecret();
  // The resumption secret exists only after MakeResumptionMasterSecret, so a ticket that arrives
  // before that is out of order.
  if (Resumption.empty()) {
    Owner().SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  // A server may send tickets all along: the first few are kept, the rest only read.
  if (SessionInfo.NewSessionTickets().Count() < kMaxKeptTickets) {
    SessionInfo.NewSessionTickets().Add(std::move(Ticket));
  }
  // The session stores the resumption secret as its master secret, even when the ticket itself was
  // not kept. The secret for resuming is later derived from it and a ticket's nonce, the two
  // values WriteBinderKey takes.
  SessionInfo.SetMasterSecret(Resumption);
  SessionInfo.SetInitialized(true);
}

void TTls13HandshakeProtocol::WriteBinderKey(THandshakeMessage &ClientHello, const TBytes &MasterSecret,
                                             const TBytes &TicketNonce) {
  // The length fields have to be final before the binder is made, because it covers them. The
  // hello must therefore already hold room for the binder as its very last bytes.
  ClientHello.Complete();
  TBytes Wire = ClientHello.ToBytes();
  // The binder covers what the transcript holds before this hello too (RFC 8446 4.2.11.2).
  const TBytes Before(Transcript(), Transcript() + TranscriptLength());
  Schedule().WriteBinder(Wire, MasterSecret, TicketNonce, Before);
  const Integer H = Schedule().HashLength();
  // Steps back over the reserved room and overwrites it with the binder that now ends Wire. With
  // SHA-256 and an offset of 300, writing restarts at 268 and ends at 300 again, so the completed
  // lengths stay right.
  ClientHello.SetWriteOffset(ClientHello.WriteOffset() - H);
  ClientHello.WriteBuf0(Wire.data() + Wire.size() - static_cast<size_t>(H), H);
  WipeBytes(Wire);
}

// Answers for TLS 1.3 itself and passes every other version to the older factory, which is
// captured by value and so lives as long as the returned function.
TProtocolServiceFactory TlsAllProtocolServiceFactory() {
  TProtocolServiceFactory Older = TlsProtocolServiceFactory();
  return [Older](THandshakeLayer &Owner, TNvSSLProtocol Protocol, THandshakeProtocolService *Clone,
                 TNvSSLConnectionEnd Entity) -> std::unique_ptr<THandshakeProtocolService> {
    if (Protocol == TNvSSLProtocol::spTls13) {
      return Clone != nullptr ? std::make_unique<TTls13HandshakeProtocol>(Clone, Entity)
                              : std::make_unique<TTls13HandshakeProtocol>(Owner, Entity);
    }
    return Older(Owner, Protocol, Clone, Entity);
  };
}

}  // namespace qn
