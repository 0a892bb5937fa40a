/*
 * Runs the part of the TLS handshake that client and server share: it cuts handshake messages out
 * of record data, hands each to the role's own handler and collects them in the transcript that
 * hashes and signatures cover. A protocol service holds the transcript and master secret and does
 * the version's own work; it can be replaced while the version is being agreed. A handler runs
 * before its message is stored and before FState changes, so it sees the previous message's type
 * and a transcript without its own message. Failures go through SendAlert, which throws.
 */
#include "tls/HandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "asn1/X509Names.h"
#include "crypto/Hashes.h"
#include "keys/Certificate.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvUtils.h"
#include "tls/CertificateChainCheck.h"
#include "tls/MD5SHA1.h"
#include "tls/NvRandom.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;
using HT = TNvHandshakeType;

// The certificate types this side can sign with or verify. A request that lists neither makes
// ParseCertificateRequestMessage return null.
constexpr uint8_t kCertificateTypeRsaSign = 1;
constexpr uint8_t kCertificateTypeEcdsaSign = 64;
// The floor for any peer's RSA key, applied even when the chain itself is not verified.
constexpr Integer kMinRsaKeyBits = 1024;
// kMinVerifiedRsaKeyBits: below this an RSA key no longer vouches for the server whose
// certificate is judged (NIST SP 800-131A; libpq's OpenSSL refuses it too).
constexpr Integer kMinVerifiedRsaKeyBits = 2048;

// AlertName: the alert's meaning in words (RFC 8446 section 6, RFC 5246 section 7.2).
String AlertName(uint8_t Description) {
  struct TName {
    uint8_t Code;
    const char16_t *Name;
  };
  static constexpr TName kNames[] = {
      {0, u"close notify"},
      {10, u"unexpected message"},
      {20, u"bad record MAC"},
      {21, u"decryption failed"},
      {22, u"record overflow"},
      {30, u"decompression failure"},
      {40, u"handshake failure"},
      {41, u"no certificate"},
      {42, u"bad certificate"},
      {43, u"unsupported certificate"},
      {44, u"certificate revoked"},
      {45, u"certificate expired"},
      {46, u"certificate unknown"},
      {47, u"illegal parameter"},
      {48, u"unknown CA"},
      {49, u"access denied"},
      {50, u"decode error"},
      {51, u"decrypt error"},
      {60, u"export restriction"},
      {70, u"protocol version"},
      {71, u"insufficient security"},
      {80, u"internal error"},
      {86, u"inappropriate fallback"},
      {90, u"user canceled"},
      {100, u"no renegotiation"},
      {109, u"missing extension"},
      {110, u"unsupported extension"},
      {111, u"certificate unobtainable"},
      {112, u"unrecognized name"},
      {113, u"bad certificate status response"},
      {114, u"bad certificate hash value"},
      {115, u"unknown PSK identity"},
      {116, u"certificate required"},
      {120, u"no application protocol"},
  };
  // A code missing from the table still gives a usable text: 200 becomes "alert 200".
  for (const TName &N : kNames) {
    if (N.Code == Description) {
      return N.Name;
    }
  }
  return u"alert " + IntToStr(Description);
}

// LegacyDigest: what TLS 1.0 and 1.1 sign: the MD5 and SHA-1 digests for RSA, SHA-1 alone
// for ECDSA (RFC 4492 section 5.4).
TBytes LegacyDigest(const TNvKey &Key, const uint8_t *Data, size_t Count) {
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
    return THash_SHA1().ComputeHash(Data, 0, Count);
  }
  return TMD5SHA1CryptoServiceProvider().ComputeHash(Data, 0, Count);
}

// LegacyHash: the hash a legacy digest is signed as: none (no DigestInfo) for RSA.
TNvHashAlgorithm LegacyHash(const TNvKey &Key) {
  return Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC ? TNvHashAlgorithm::haSHA1 : TNvHashAlgorithm::haNone;
}

}  // namespace

// ---- THandshakeProtocolService ----------------------------------------------------------

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer &Owner, TNvSSLConnectionEnd Entity)
    : FOwner(&Owner), FEntity(Entity) {}

// Takes over the transcript and master secret of the service it replaces, so messages exchanged
// before the version was agreed still count. The buffers are moved, leaving Clone empty. The
// initializer tolerates a null Clone only so that the body can raise the error.
THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService *Clone, TNvSSLConnectionEnd Entity)
    : FOwner(Clone != nullptr ? Clone->FOwner : nullptr), FEntity(Entity) {
  if (Clone == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
  FNegotiationBuffer = std::move(Clone->FNegotiationBuffer);
  FNegotiationBufferPos = Clone->FNegotiationBufferPos;
  FMasterSecret = std::move(Clone->FMasterSecret);
  Clone->FNegotiationBuffer.clear();
  Clone->FNegotiationBufferPos = 0;
  Clone->FMasterSecret.clear();
  // Marks the old service's cached digest as stale, since the bytes it was computed from have
  // moved away.
  Clone->FNegotiationHashPos = -1;
}

THandshakeProtocolService::~THandshakeProtocolService() { Clear(); }

// Overwrites only the used part of the transcript and keeps the allocation for the next handshake.
// The hash position becomes -1, which no buffer position equals, so the next TranscriptHash has to
// compute afresh.
void THandshakeProtocolService::Clear() {
  if (FNegotiationBufferPos > 0) {
    std::fill(FNegotiationBuffer.begin(), FNegotiationBuffer.begin() + FNegotiationBufferPos, 0);
  }
  FNegotiationBufferPos = 0;
  FNegotiationHashPos = -1;
  WipeBytes(FNegotiationHash);
  WipeBytes(FMasterSecret);
}

void THandshakeProtocolService::SetMasterSecret(const TBytes &Value) {
  // Copied before the wipe because Value may refer to FMasterSecret itself; wiping first would
  // then destroy the new value.
  TBytes Copy = Value;
  WipeBytes(FMasterSecret);
  FMasterSecret = std::move(Copy);
}

void THandshakeProtocolService::StoreNegotiationData(const THandshakeMessage &Message) {
  StoreNegotiationData(Message.Fragment(), Message.WriteOffset());
}

// Appends raw message bytes. FNegotiationBufferPos marks the end of the valid data, while the
// vector's size is only its capacity, so readers must go by the position.
void THandshakeProtocolService::StoreNegotiationData(const uint8_t *Buffer, Integer Count) {
  if (Count <= 0) {
    return;
  }
  const size_t Needed = static_cast<size_t>(FNegotiationBufferPos) + static_cast<size_t>(Count);
  if (Needed > FNegotiationBuffer.size()) {
    // Starts at 16384 bytes and then grows by half, or to the needed size if that is larger. From
    // 16384, a need of 20000 gives 24576, while a need of 30000 gives 30000.
    size_t NewSize = FNegotiationBuffer.empty() ? 16384 : FNegotiationBuffer.size() + FNegotiationBuffer.size() / 2;
    NewSize = std::max(NewSize, Needed);
    FNegotiationBuffer.resize(NewSize);
  }
  std::memcpy(FNegotiationBuffer.data() + FNegotiationBufferPos, Buffer, static_cast<size_t>(Count));
  FNegotiationBufferPos += Count;
}

// Hashes the whole transcript so far and caches the digest together with the position it was made
// for. Asking twice without a new message in between hashes once; any stored message moves the
// position and forces a new run.
TBytes THandshakeProtocolService::TranscriptHash() {
  if (!FTranscriptHashAlgorithm) {
    FTranscriptHashAlgorithm = CreateHMACHash();
  }
  if (FNegotiationHashPos != FNegotiationBufferPos) {
    FNegotiationHash =
        FTranscriptHashAlgorithm->ComputeHash(FNegotiationBuffer.data(), 0, static_cast<size_t>(FNegotiationBufferPos));
    FNegotiationHashPos = FNegotiationBufferPos;
  }
  return FNegotiationHash;
}

// Chooses the label and seed. The extended form is seeded with the transcript hash and so depends
// on the handshake messages stored up to this call, which makes the moment of the call part of the
// result. The plain form uses just the two randoms.
void THandshakeProtocolService::MakeMasterSecret(const TBytes &Premaster) {
  THandshakeLayer &Layer = Owner();
  if (Layer.UseExtendedMasterSecret()) {
    MakeMasterSecret(Premaster, TranscriptHash(), "extended master secret");
  } else {
    MakeMasterSecret(Premaster, Layer.ClientServerRandom(), "master secret");
  }
  const TTLSHelloExtensions *Server = Layer.Options().ServerHelloExtensions;
  // The secret is copied into the session only if something could name that session later: a
  // ticket extension from the server or a session ID.
  if ((Server != nullptr && Server->Find<TTLSSessionTicketExtension>() != nullptr) ||
      !Layer.SessionInfo().SessionID.empty()) {
    Layer.SessionInfo().SetMasterSecret(FMasterSecret);
  }
}

TNvSSLCipherAlgorithm THandshakeProtocolService::GetCipherAlgorithm() const {
  return Owner().SessionInfo().CipherAlgorithm;
}

void THandshakeProtocolService::MakeCertificateRequestMessage(THandshakeMessage &Message,
                                                              const TNvDistinguishedNameList *DNList) {
  Message.WriteInt8(2);
  Message.WriteInt8(kCertificateTypeRsaSign);
  Message.WriteInt8(kCertificateTypeEcdsaSign);
  WriteSignatureAndHash(Message);
  // The list's length is not known yet, so two zero bytes hold its place and are overwritten at
  // the end. The subtraction of 2 keeps the field itself out of the length.
  const Integer At = Message.WriteOffset();
  Message.WriteInt16(0);
  if (DNList != nullptr) {
    for (size_t I = 0; I < DNList->Count(); ++I) {
      Message.WriteBuf16(DNList->GetName(I).Encode());
    }
  }
  const Integer Total = Message.WriteOffset() - At - 2;
  if (Total > 0xFFFF) {
    throw ENvError(E::seInvalidInputArgs);
  }
  Message.WriteInt16ByOffset(static_cast<uint16_t>(Total), At);
}

// Returns null when the server accepts none of the certificate types known here, and an empty list
// when it names no CA. Callers must keep the two apart.
std::unique_ptr<TNvDistinguishedNameList> THandshakeProtocolService::ParseCertificateRequestMessage(
    THandshakeMessage &Message) {
  bool Offered = false;
  const Integer TypeCount = Message.ReadInt8();
  for (Integer I = 0; I < TypeCount; ++I) {
    const uint8_t Type = Message.ReadInt8();
    Offered = Offered || Type == kCertificateTypeRsaSign || Type == kCertificateTypeEcdsaSign;
  }
  ReadSignatureAndHash(Message);
  auto Names = std::make_unique<TNvDistinguishedNameList>();
  if (Message.RestCount() > 0) {
    Integer Total = Message.ReadInt16();
    if (Total > Message.RestCount()) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    while (Total > 0) {
      const Integer Length = Message.ReadInt16();
      if (Length == 0) {
        break;
      }
      // Each name must fit both the message and what is left of the list. With Total 34 and names
      // of 10 and 20 bytes, 34 - 12 leaves 22, and 22 - 22 ends the loop at 0.
      if (Length > Message.RestCount() || Length + 2 > Total) {
        Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
      }
      const TBytes Der = Message.Read(Length);
      auto Name = std::make_unique<TNvDistinguishedName>();
      if (!Name->TryDecode(Der)) {
        Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
      }
      Names->Add(std::move(Name));
      Total -= Length + 2;
    }
  }
  // Decided only after the names were read, so a malformed list is refused even when no
  // certificate type fits.
  if (!Offered) {
    return nullptr;
  }
  return Names;
}

// A null or empty CertList produces a valid message with list length 0, which is how a side says
// it has no certificate. Empty entries are skipped, and the 24-bit length is filled in once the
// list is written.
void THandshakeProtocolService::WriteCertificateMessage(THandshakeMessage &Message,
                                                        const std::vector<TBytes> *CertList) {
  const Integer At = Message.WriteOffset();
  Message.WriteInt24(0);
  if (CertList != nullptr) {
    for (const TBytes &Der : *CertList) {
      if (!Der.empty()) {
        Message.WriteBuf24(Der);
      }
    }
  }
  const Integer Total = Message.WriteOffset() - At - 3;
  if (Total > 0xFFFFFF) {
    throw ENvError(E::seInvalidInputArgs);
  }
  Message.WriteInt24ByOffset(static_cast<uint32_t>(Total), At);
}

// Returns the raw DER entries in the order sent, without decoding them. Bytes after the list are
// left unread for the caller to judge, as ProcessCertificate does.
std::vector<TBytes> THandshakeProtocolService::ReadCertificateMessage(THandshakeMessage &Message) {
  std::vector<TBytes> Result;
  Integer Total = static_cast<Integer>(Message.ReadInt24());
  if (Total > Message.RestCount()) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  while (Total > 0) {
    if (Total < 3) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    const Integer Length = static_cast<Integer>(Message.ReadInt24());
    // An entry may not run past the message or the declared list. With Total 1006, a first entry
    // of 500 bytes leaves 1006 - 503 = 503, which fits exactly one more of that size.
    if (Length > Message.RestCount() || Length + 3 > Total) {
      Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
    }
    Result.push_back(Message.Read(Length));
    Total -= Length + 3;
  }
  return Result;
}

// Signs everything stored so far. This message is not included, because SendHandshakeMessage
// stores it only after it has been written.
void THandshakeProtocolService::WriteCertificateVerifyMessage(THandshakeMessage &Message,
                                                              TTlsCertificate &Certificate) {
  TNvKey &Key = Certificate.Key();
  const TBytes Digest = LegacyDigest(Key, FNegotiationBuffer.data(), static_cast<size_t>(FNegotiationBufferPos));
  Message.WriteBuf16(Key.SignHash(Digest, LegacyHash(Key), TNvPaddingMode::pmPKCS1));
}

// Checks that the key exchange parameters were signed by the certificate's key together with both
// randoms, which ties them to this connection. The caller must already have read the parameters,
// as the read offset marks where they end.
void THandshakeProtocolService::VerifyServerKeyExchange(THandshakeMessage &Message,
                                                        TTlsCertificate *RemoteCertificate) {
  if (RemoteCertificate == nullptr) {
    Owner().SendAlert(AD::adHandshakeFailure, E::seServerCertificateNotReceived);
  }
  TBytes Signed = Owner().ClientServerRandom();
  // Has to come before the signature is read, since that moves ReadOffset and would pull the
  // signature into the signed bytes.
  Signed.insert(Signed.end(), Message.Fragment() + Message.DataOffset(), Message.Fragment() + Message.ReadOffset());
  const TBytes Signature = Message.Read(Message.ReadInt16());
  TNvKey &Key = RemoteCertificate->Key();
  bool Valid = false;
  try {
    Valid = Key.VerifyHashSign(LegacyDigest(Key, Signed.data(), Signed.size()), Signature, LegacyHash(Key),
                               TNvPaddingMode::pmPKCS1);
  } catch (const ENvError &) {
    Valid = false;
  }
  if (!Valid) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

// The sending counterpart of VerifyServerKeyExchange: the parameters must already be in the
// message, and whatever was written up to this point is what gets signed.
void THandshakeProtocolService::WriteServerKeyExchangeSignature(THandshakeMessage &Message,
                                                                TTlsCertificate &Certificate) {
  TBytes Signed = Owner().ClientServerRandom();
  Signed.insert(Signed.end(), Message.Fragment() + Message.DataOffset(), Message.Fragment() + Message.WriteOffset());
  TNvKey &Key = Certificate.Key();
  Message.WriteBuf16(
      Key.SignHash(LegacyDigest(Key, Signed.data(), Signed.size()), LegacyHash(Key), TNvPaddingMode::pmPKCS1));
}

// Verifies the peer's signature over the transcript before this message, which shows that it holds
// the private key of the certificate it sent. DispatchMessage adds the message itself only
// afterwards.
void THandshakeProtocolService::VerifyCertificateMessage(THandshakeMessage &Message,
                                                         TTlsCertificate *RemoteCertificate) {
  if (RemoteCertificate == nullptr) {
    Owner().SendAlert(AD::adHandshakeFailure, E::seServerCertificateNotReceived);
  }
  const TBytes Signature = Message.Read(Message.ReadInt16());
  TNvKey &Key = RemoteCertificate->Key();
  bool Valid = false;
  try {
    Valid = Key.VerifyHashSign(LegacyDigest(Key, FNegotiationBuffer.data(), static_cast<size_t>(FNegotiationBufferPos)),
                               Signature, LegacyHash(Key), TNvPaddingMode::pmPKCS1);
  } catch (const ENvError &) {
    Valid = false;
  }
  if (!Valid) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

// ---- THandshakeLayer --------------------------------------------------------------------

THandshakeLayer::THandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options,
                                 TProtocolServiceFactory ServiceFactory)
    : FRandom(NvProcessRandom()), FServiceFactory(std::move(ServiceFactory)), FOptions(Options),
      FRecordLayer(RecordLayer), FClientServerRandom(64, 0) {
  if (!FServiceFactory) {
    throw ENvError(E::seInvalidInputArgs);
  }
  FProcessMessageBuf.resize(32768);
  // The limit is written back into the caller's options, not into a private copy.
  if (FOptions.NewSessionTicketLifetime > kMaxTicketLifetime) {
    FOptions.NewSessionTicketLifetime = kMaxTicketLifetime;
  }
  FSessionInfo.CipherAlgorithm = TNvSSLCipherAlgorithm::caNone;
  if (FOptions.AssignedSessionInfo != nullptr && FOptions.AssignedSessionInfo->Initialized()) {
    FOptions.AssignedSessionInfo->AssignTo(FSessionInfo);
  }
  // Takes the lowest enabled version for which the factory has a service. It is a starting point
  // that SelectProtocol can replace once the version is agreed.
  for (int P = static_cast<int>(TNvSSLProtocol::spSsl3); P <= static_cast<int>(TNvSSLProtocol::spTls13); ++P) {
    const auto Protocol = static_cast<TNvSSLProtocol>(P);
    if (FOptions.Protocols.Contains(Protocol)) {
      auto Service = FServiceFactory(*this, Protocol, nullptr, FOptions.Entity);
      if (Service) {
        SetService(std::move(Service));
        break;
      }
    }
  }
  if (!FService) {
    throw ENvError(E::seNotAgreeOnProtocol);
  }
  // The session to resume keeps its own version; the first service only stands in for it.
  if (FOptions.AssignedSessionInfo != nullptr && FOptions.AssignedSessionInfo->Initialized()) {
    FSessionInfo.Protocol = FOptions.AssignedSessionInfo->Protocol;
  }
  // Named with its class because a virtual call in a constructor would not reach an override
  // anyway.
  THandshakeLayer::ResetState();
}

THandshakeLayer::~THandshakeLayer() {
  ClearService();
  THandshakeLayer::ClearKeys();
}

void THandshakeLayer::ResetState() {
  FIsChangeCipherSpecSent = false;
  FIsSessionResumption = false;
}

void THandshakeLayer::ClearKeys() {
  std::fill(FClientServerRandom.begin(), FClientServerRandom.end(), 0);
  FCipherSuite.reset();
}

// Wipes the service's secrets and transcript but keeps the object, so GetProtocol still works
// after a handshake has ended.
void THandshakeLayer::ClearService() {
  if (FService) {
    FService->Clear();
  }
}

TNvSSLProtocol THandshakeLayer::GetProtocol() const { return FService->GetProtocol(); }

void THandshakeLayer::SendAlert(TNvAlertDescription AlertDescription, TNvErrorCode ErrorCode) {
  SendAlert(AlertDescription, ErrorCode, NvErrorMessage(ErrorCode));
}

// Never returns normally: it tries to send the alert and then throws ENvAlertError. Callers depend
// on that, for example by using a pointer right after a null check that ends in this call.
void THandshakeLayer::SendAlert(TNvAlertDescription AlertDescription, TNvErrorCode ErrorCode, const String &Message) {
  // Only these two are warnings; certificate problems end the connection (RFC 5246 7.2.2).
  const bool Warning = AlertDescription == AD::adUserCanceled || AlertDescription == AD::adNoRenegotiation;
  const uint8_t Alert[2] = {Warning ? kAlertLevelWarning : kAlertLevelFatal, static_cast<uint8_t>(AlertDescription)};
  try {
    FRecordLayer.EncryptAndStore(Alert, 2, TNvContentType::ctAlert);
  } catch (const ENvAlertError &) {
    // The alert could not be written; the caller still learns why the connection ends.
  }
  ENvAlertError Error(ErrorCode);
  Error.SetMessage(Message);
  throw Error;
}

// Also overwrites the session's protocol with that of the service, which is why the constructor
// puts the resumed session's version back afterwards.
void THandshakeLayer::SetService(std::unique_ptr<THandshakeProtocolService> Service) {
  if (!Service) {
    throw ENvError(E::seInvalidInputArgs);
  }
  FService = std::move(Service);
  FSessionInfo.Protocol = FService->GetProtocol();
}

// Switches version during the first negotiation. A request for the current version does nothing;
// one that comes after FInitialized is set, or for a version that is not enabled, ends the
// connection.
void THandshakeLayer::SelectProtocol(TNvSSLProtocol Protocol) {
  if (Protocol == GetProtocol()) {
    return;
  }
  if (FInitialized || !FOptions.Protocols.Contains(Protocol)) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  }
  // The current service is passed as the one to take over from, so it must stay alive until the
  // new one exists. SetService then destroys it.
  auto Service = FServiceFactory(*this, Protocol, FService.get(), FOptions.Entity);
  if (!Service) {
    SendAlert(AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  }
  SetService(std::move(Service));
}

// Derives a suite from the service's current secrets and moves the chosen half or halves into the
// record layer, where they take effect at once. Messages meant for the old keys must therefore be
// written before this call.
void THandshakeLayer::InstallKeys(TCipherPart CipherPart) {
  auto Suite = FService->InitializeCipherSuite(CipherDefinition(FSessionInfo.CipherAlgorithm), CipherPart);
  if (CipherPart == TCipherPart::cpLocal || CipherPart == TCipherPart::cpBoth) {
    FRecordLayer.ChangeLocalState(std::move(Suite->Encryptor), Suite->LocalIV, std::move(Suite->LocalHasher));
  }
  if (CipherPart == TCipherPart::cpRemote || CipherPart == TCipherPart::cpBoth) {
    FRecordLayer.ChangeRemoteState(std::move(Suite->Decryptor), Suite->RemoteIV, std::move(Suite->RemoteHasher));
  }
}

// Returns null while the header or body is still incomplete, which means waiting for more data and
// is not an error. The length is a 24-bit big-endian number: bytes 00 01 02 give 258.
std::unique_ptr<THandshakeMessage> THandshakeLayer::ExtractMessage(const uint8_t *Buffer, Integer Offset,
                                                                   Integer Count) {
  if (Count < THandshakeMessage::kHeaderSize) {
    return nullptr;
  }
  const uint8_t *P = Buffer + Offset;
  const Integer Length = (P[1] << 16) | (P[2] << 8) | P[3];
  if (Count - THandshakeMessage::kHeaderSize < Length) {
    return nullptr;
  }
  return std::make_unique<THandshakeMessage>(P, static_cast<size_t>(Count), 0);
}

// Splits a record into messages and keeps an unfinished tail for the next call. A record of 100
// bytes holding a whole message of 60 dispatches that one and carries 40 bytes over; the next
// record's data is appended to them.
Integer THandshakeLayer::ProcessHandshakeRecord(const uint8_t *Data, Integer Count) {
  if (Count <= 0) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  // Held for the whole record, so another thread that takes this lock cannot write between a
  // message and the replies or key changes it causes. The mutex is recursive, so this thread may
  // take it again while replying.
  std::lock_guard<std::recursive_mutex> Guard(FRecordLayer.WriterLock());
  const bool Carried = FProcessMessageCount > 0;
  const uint8_t *Run = Data;
  Integer RunLength = Count;
  // Without carried bytes the record is parsed in place; copying is needed only to join a split
  // message.
  if (Carried) {
    const size_t Needed = static_cast<size_t>(FProcessMessageCount) + static_cast<size_t>(Count);
    if (FProcessMessageBuf.size() < Needed) {
      FProcessMessageBuf.resize(Needed);
    }
    std::memcpy(FProcessMessageBuf.data() + FProcessMessageCount, Data, static_cast<size_t>(Count));
    Run = FProcessMessageBuf.data();
    RunLength = static_cast<Integer>(Needed);
  }
  Integer Pos = 0;
  while (RunLength - Pos >= THandshakeMessage::kHeaderSize) {
    const uint8_t *P = Run + Pos;
    const Integer Length = (P[1] << 16) | (P[2] << 8) | P[3];
    // A peer may not make us hold an unbounded message.
    if (Length > kMaxHandshakeMessageLength) {
      SendAlert(AD::adDecodeError, E::seInvalidMessageLength);
    }
    auto Message = ExtractMessage(Run, Pos, RunLength - Pos);
    if (!Message) {
      break;
    }
    // A message completed from carried bytes does not count as the first of its record, even at
    // position 0.
    const bool FirstOfRecord = !Carried && Pos == 0;
    Pos += THandshakeMessage::kHeaderSize + Length;
    // TLS 1.3 lets a Finished span records under one key; the keys change after it (and
    // after a KeyUpdate), so each must end its record (RFC 8446 section 5.1).
    const bool Tls13 = GetProtocol() == TNvSSLProtocol::spTls13;
    if (Tls13 && (Message->HandshakeType() == HT::htFinished || Message->HandshakeType() == HT::htKeyUpdate) &&
        Pos != RunLength) {
      SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
    }
    DispatchMessage(*Message, FirstOfRecord, Carried && !Tls13);
  }
  const Integer Rest = RunLength - Pos;
  if (Rest > 0) {
    // If Run already points into this buffer, the rest fits and no resize happens, so Run stays
    // valid for the move below.
    if (FProcessMessageBuf.size() < static_cast<size_t>(Rest)) {
      FProcessMessageBuf.resize(static_cast<size_t>(Rest));
    }
    // Source and destination overlap when the tail comes from the carry buffer itself, so memcpy
    // would not do here.
    std::memmove(FProcessMessageBuf.data(), Run + Pos, static_cast<size_t>(Rest));
  }
  FProcessMessageCount = Rest;
  return kRecordsHandled;
}

// Checks where the message stood in its record, then handles, records and answers it, in that
// order. The reply comes last so that anything it hashes or signs includes the message being
// answered.
void THandshakeLayer::DispatchMessage(THandshakeMessage &Message, bool FirstOfRecord, bool FromCarriedOver) {
  const HT Type = Message.HandshakeType();
  switch (Type) {
    case HT::htClientHello:
    case HT::htServerHello:
    case HT::htEndOfEarlyData:
    case HT::htKeyUpdate:
      // These messages begin a flight or change keys, so nothing may stand before them in the same
      // record.
      if (!FirstOfRecord) {
        SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
      }
      break;
    case HT::htFinished:
      // A Finished joined with bytes from an earlier record could have begun before the cipher
      // changed. The caller passes false for TLS 1.3, where a Finished may span records.
      if (FromCarriedOver) {
        SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
      }
      break;
    default:
      break;
  }
  ProcessHandshakeMessage(Message);
  FState = Type;
  // These two types stay out of the transcript, matching SendHandshakeMessage; if the sides
  // differed here, their hashes would no longer agree.
  if (Type != HT::htHelloRequest && Type != HT::htKeyUpdate) {
    // Goes to whatever service is current now. If the handler switched versions, the message lands
    // in the new service, which has taken over the earlier ones.
    FService->StoreNegotiationData(Message);
  }
  ReplyToMessage(Type);
}

// Before TLS 1.3 this switches reading to the newly negotiated keys. It is accepted only at the
// point where the peer has sent all it must send under the old ones.
Integer THandshakeLayer::ProcessChangeCipherSpec(const uint8_t *Data, Integer Count) {
  if (Count != 1 || Data[0] != 1) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  if (GetProtocol() == TNvSSLProtocol::spTls13) {
    // Middlebox compatibility (RFC 8446 appendix D.4): accepted around the hellos, ignored.
    if (FState == HT::htClientHello || FState == HT::htServerHello) {
      return kRecordsIncomplete;
    }
    SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  bool Expected;
  // A server waits for CertificateVerify if the client sent a certificate, since otherwise the
  // client's possession of the key would go unproven. Without one, ClientKeyExchange is enough.
  if (FOptions.Entity == TNvSSLConnectionEnd::ceServer) {
    Expected = FIsSessionResumption ? FState == HT::htClientHello
                                    : (FState == HT::htClientKeyExchange && !FHasRemoteCertificate) ||
                                          (FState == HT::htCertificateVerify && FHasRemoteCertificate);
  } else {
    Expected = FIsSessionResumption ? FState == HT::htServerHello || FState == HT::htNewSessionTicket
                                    : FState == HT::htServerHelloDone || FState == HT::htNewSessionTicket;
  }
  if (!Expected) {
    SendAlert(AD::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  // One suite serves both directions. Whichever of this method and SendChangeCipherSpec runs first
  // creates it, and each moves out only its own half.
  if (!FCipherSuite) {
    FCipherSuite = FService->InitializeCipherSuite(CipherDefinition(FSessionInfo.CipherAlgorithm), TCipherPart::cpBoth);
  }
  FRecordLayer.ChangeRemoteState(std::move(FCipherSuite->Decryptor), FCipherSuite->RemoteIV,
                                 std::move(FCipherSuite->RemoteHasher));
  // Recorded like a handshake type, so the handler of the next message can see that the cipher
  // change came first.
  FState = HT::htChangeCipherSpec;
  return kRecordsIncomplete;
}

// Sends the message at most once per handshake; SendFinished clears the flag again for the next
// one.
void THandshakeLayer::SendChangeCipherSpec() {
  if (FIsChangeCipherSpecSent) {
    return;
  }
  FIsChangeCipherSpecSent = true;
  const uint8_t One = 1;
  // Written before the local state changes, because this record still belongs to the old keys. For
  // TLS 1.3 it is sent for compatibility and changes no keys.
  FRecordLayer.EncryptAndStore(&One, 1, TNvContentType::ctChangeCipherSpec);
  if (GetProtocol() != TNvSSLProtocol::spTls13) {
    if (!FCipherSuite) {
      FCipherSuite =
          FService->InitializeCipherSuite(CipherDefinition(FSessionInfo.CipherAlgorithm), TCipherPart::cpBoth);
    }
    FRecordLayer.ChangeLocalState(std::move(FCipherSuite->Encryptor), FCipherSuite->LocalIV,
                                  std::move(FCipherSuite->LocalHasher));
  }
}

// Completes the message before storing it, so the transcript holds the final bytes, and stores it
// before handing it to the record layer.
void THandshakeLayer::SendHandshakeMessage(THandshakeMessage &Message) {
  Message.Complete();
  if (Message.HandshakeType() != HT::htHelloRequest && Message.HandshakeType() != HT::htKeyUpdate) {
    FService->StoreNegotiationData(Message);
  }
  FRecordLayer.EncryptAndStoreMessage(Message);
}

void THandshakeLayer::SendCertificate(const std::vector<TBytes> *CertList) {
  FSendMessage.Init(HT::htCertificate);
  FService->WriteCertificateMessage(FSendMessage, CertList);
  SendHandshakeMessage(FSendMessage);
}

// The verify data is produced first and the message stored afterwards, so this Finished does not
// cover itself. FFinished then records that this side's Finished is out.
void THandshakeLayer::SendFinished() {
  FSendMessage.Init(HT::htFinished);
  FService->WriteFinishedMessage(FSendMessage);
  SendHandshakeMessage(FSendMessage);
  // Takes the body without its header. The renegotiation extension keeps it so that a later
  // handshake can be bound to this one.
  const TBytes VerifyData(FSendMessage.Fragment() + FSendMessage.DataOffset(),
                          FSendMessage.Fragment() + FSendMessage.WriteOffset());
  const bool Server = FOptions.Entity == TNvSSLConnectionEnd::ceServer;
  TTLSHelloExtensions *Own = Server ? FOptions.ServerHelloExtensions : FOptions.ClientHelloExtensions;
  if (Own != nullptr) {
    if (auto *Renegotiation = Own->Find<TTLSRenegotiationIndicationExtension>()) {
      if (Server) {
        Renegotiation->SetServerFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
      } else {
        Renegotiation->SetClientFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
      }
    }
  }
  FFinished = true;
  FIsChangeCipherSpecSent = false;
}

void THandshakeLayer::SendCertificateVerify(TTlsCertificate &Certificate) {
  FSendMessage.Init(HT::htCertificateVerify);
  FService->WriteCertificateVerifyMessage(FSendMessage, Certificate);
  SendHandshakeMessage(FSendMessage);
}

// Reads the peer's chain, checks the leaf's key and then, unless verification is turned off,
// judges the chain. Possession of the private key is not shown here but by a later signature.
void THandshakeLayer::ProcessCertificate(THandshakeMessage &Message) {
  // The previous peer's data goes first, so an empty or refused list cannot leave an older
  // certificate in force during a renegotiation.
  FRemoteCertificate.reset();
  FRemoteCertificateList.clear();
  FHasRemoteCertificate = false;
  std::vector<TBytes> List = FService->ReadCertificateMessage(Message);
  if (Message.RestCount() != 0) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  if (List.empty()) {
    // A server must present a certificate, whereas a client may decline. The server side then goes
    // on with FHasRemoteCertificate false, which ProcessChangeCipherSpec uses to pick the expected
    // order.
    if (FOptions.Entity == TNvSSLConnectionEnd::ceClient) {
      SendAlert(AD::adDecodeError, E::sePeerCertificateNotReceived);
    }
    return;
  }
  std::unique_ptr<TTlsCertificate> Leaf;
  try {
    Leaf = TTlsCertificate::FromDer(List.front());
  } catch (const ENvError &) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const TNvKey &Key = Leaf->Key();
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaDSA) {
    SendAlert(AD::adHandshakeFailure, E::seInvalidPublicKeyAlgorithm);
  }
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA && Key.BitCount() < kMinRsaKeyBits) {
    SendAlert(AD::adInsufficientSecurity, E::seErrorPublicKeyLength);
  }
  // Moving the pointer does not move the certificate, so the Key reference taken above stays valid
  // for the checks below.
  FRemoteCertificate = std::move(Leaf);
  FRemoteCertificateList = std::move(List);
  FHasRemoteCertificate = true;
  // The callback can switch verification off for this certificate, and TrustRemoteCertificate does
  // so for all. The key checks above apply in either case.
  bool NeedVerify = true;
  if (FOptions.OnNeedVerifyCertificate) {
    FOptions.OnNeedVerifyCertificate(this, NeedVerify);
  }
  if (NeedVerify && !FOptions.TrustRemoteCertificate) {
    // The stricter limit concerns only a client that verifies its server. An RSA key of 1536 bits
    // passes the first floor and is refused here, but is accepted when verification is off.
    if (FOptions.Entity == TNvSSLConnectionEnd::ceClient && Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA &&
        Key.BitCount() < kMinVerifiedRsaKeyBits) {
      SendAlert(AD::adInsufficientSecurity, E::seErrorPublicKeyLength,
                Format(u"The server's RSA key has %d bits; a verified connection needs at least %d",
                       {Key.BitCount(), kMinVerifiedRsaKeyBits}));
    }
    const TNvErrorCode Verdict = VerifyRemoteChain(FRemoteCertificateList);
    // A wrong name gets a message with details of the mismatch, while other verdicts use the
    // standard text of their code.
    if (Verdict == E::seInvalidSubjectName) {
      SendAlert(AD::adBadCertificate, Verdict, SubjectNameRefusal(FRemoteCertificateList.front()));
    }
    if (Verdict != E::seSuccess) {
      SendAlert(AD::adBadCertificate, Verdict);
    }
  }
}

// Builds only the wording of a refusal already decided, so a failure while examining the
// certificate is swallowed. It relies on VerifyRemoteChain having set IdentityDNSName.
String THandshakeLayer::SubjectNameRefusal(const TBytes &LeafDer) {
  String Detail;
  try {
    TNvCertificate Leaf;
    Leaf.ImportFrom(LeafDer);
    Detail = TNvTLSCertificateChain::IdentityMismatch(Leaf, FOptions.IdentityDNSName);
  } catch (const Exception &) {
    Detail.clear();  // the plain words then
  }
  const String Words = NvErrorMessage(E::seInvalidSubjectName);
  return Detail.empty() ? Words : Words + u": " + Detail;
}

TNvErrorCode THandshakeLayer::VerifyRemoteChain(const std::vector<TBytes> &CertList) {
  if (CertList.empty()) {
    SendAlert(AD::adHandshakeFailure, E::seCertificateNotExists);
  }
  FOptions.CertificateListIsUnsorted = true;
  FOptions.IdentityDNSName = GetServerName();
  // Nothing is trusted unchecked: without a validation the chain is refused.
  if (!OnValidateRemoteChain) {
    return E::seCertNotTrusted;
  }
  return OnValidateRemoteChain(*this, CertList, FOptions.IdentityDNSName);
}

// Passes null when the peer sent no certificate; VerifyCertificateMessage above turns that into an
// alert.
void THandshakeLayer::ProcessCertificateVerify(THandshakeMessage &Message) {
  FService->VerifyCertificateMessage(Message, FRemoteCertificate.get());
}

// The name from the client's server-name extension, the last one if there are several. An empty
// result means that no name was given.
String THandshakeLayer::GetServerName() const {
  const TTLSHelloExtensions *List = FOptions.ClientHelloExtensions;
  if (List == nullptr) {
    return String();
  }
  const auto *ServerName = List->Find<TTLSServerNameExtension>();
  if (ServerName == nullptr || ServerName->ServerNames.empty()) {
    return String();
  }
  return ServerName->ServerNames.back();
}

bool THandshakeLayer::IsPostHandshakeAuthOffered() const {
  return GetProtocol() == TNvSSLProtocol::spTls13 && FOptions.ClientHelloExtensions != nullptr &&
         FOptions.ClientHelloExtensions->Find<TTLSPostHandshakeAuthExtension>() != nullptr;
}

// Big-endian, the network's byte order: 0x01020304 becomes 01 02 03 04.
TBytes THandshakeLayer::GetUnixTimeBytes() {
  const Cardinal Now = GetUnixTime();
  return TBytes{static_cast<uint8_t>(Now >> 24), static_cast<uint8_t>(Now >> 16), static_cast<uint8_t>(Now >> 8),
                static_cast<uint8_t>(Now)};
}

// Keeps the record layer's event in step with the flag: reset while a handshake runs and set when
// it ends, which releases threads waiting on it. Setting the same value again leaves the event
// alone.
void THandshakeLayer::SetIsNegotiating(bool Value) {
  if (Value == FIsNegotiating) {
    return;
  }
  FIsNegotiating = Value;
  if (Value) {
    FRecordLayer.WaitNegotiating().ResetEvent();
  } else {
    FRecordLayer.WaitNegotiating().SetEvent();
  }
}

// A failure alert throws, other warnings are ignored, and close_notify begins or completes the
// shutdown. In TLS 1.3 a handshake failure marked as a warning still throws.
Integer THandshakeLayer::ProcessAlert(const uint8_t *Data, Integer Count) {
  if (Count != 2) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const uint8_t Level = Data[0];
  const uint8_t Description = Data[1];
  // RFC 8446 section 6: in TLS 1.3 every alert but close_notify and user_canceled ends the
  // connection, whatever level it claims.
  const bool Fatal13 = GetProtocol() == TNvSSLProtocol::spTls13 &&
                       Description != static_cast<uint8_t>(AD::adCloseNotify) &&
                       Description != static_cast<uint8_t>(AD::adUserCanceled);
  if (Level == kAlertLevelFatal || Fatal13) {
    throw ENvError::CreateFmt(u"The other side has sent a failure alert: %s", {AlertName(Description)},
                              E::seFailureAlert);
  }
  if (Description != static_cast<uint8_t>(AD::adCloseNotify)) {
    return kRecordsHandled;
  }
  // The answer is only noted here and sent after the block, because SendCloseNotify takes the same
  // non-recursive mutex and would deadlock inside it.
  bool Answer = false;
  {
    std::lock_guard<std::mutex> Guard(FShutdownLock);
    if (FState == HT::htShuttdownSent || FState == HT::htShuttedDown) {
      FState = HT::htShuttedDown;
    } else {
      FState = HT::htShuttdownRecv;
      Answer = true;
    }
  }
  if (Answer) {
    SendCloseNotify();
  }
  return kRecordsClosed;
}

// Sends close_notify at most once. After the peer's own close the state goes from htShuttdownRecv
// to htShuttedDown; if this side closes first it becomes htShuttdownSent until the peer answers.
void THandshakeLayer::SendCloseNotify() {
  {
    std::lock_guard<std::mutex> Guard(FShutdownLock);
    if (FState == HT::htShuttdownSent || FState == HT::htShuttedDown) {
      return;
    }
    FState = FState == HT::htShuttdownRecv ? HT::htShuttedDown : HT::htShuttdownSent;
  }
  const uint8_t Alert[2] = {kAlertLevelWarning, static_cast<uint8_t>(AD::adCloseNotify)};
  FRecordLayer.EncryptAndStore(Alert, 2, TNvContentType::ctAlert);
}

// Ignored while a handshake or an earlier request is under way. TLS 1.3 has no renegotiation, so
// fresh keys are obtained there with a KeyUpdate that asks the peer to update as well.
void THandshakeLayer::RequestRenegotiation() {
  if (FIsNegotiating || FIsRenegotiationStarted) {
    return;
  }
  FIsRenegotiationStarted = true;
  if (GetProtocol() == TNvSSLProtocol::spTls13) {
    SendKeyUpdate(TNvKeyUpdateRequest::kurUpdateRequested);
  } else {
    Renegotiate();
  }
}

// The message must leave under the old key, as the peer changes its reading key only after seeing
// it. Only this side's sending secret then moves on; the other direction waits for the peer's
// KeyUpdate.
void THandshakeLayer::SendKeyUpdate(TNvKeyUpdateRequest Request) {
  FSendMessage.Init(HT::htKeyUpdate);
  FSendMessage.WriteInt8(static_cast<uint8_t>(Request));
  SendHandshakeMessage(FSendMessage);
  if (FOptions.Entity == TNvSSLConnectionEnd::ceServer) {
    FService->UpdateServerApplicationTrafficSecret();
  } else {
    FService->UpdateClientApplicationTrafficSecret();
  }
  InstallKeys(TCipherPart::cpLocal);
}

// The mirror of SendKeyUpdate: it advances the peer's sending secret and this side's reading keys.
// ProcessHandshakeRecord has made sure that nothing follows in the record, as later data is under
// the new key.
void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage &Message) {
  if (Message.BodyLength() != 1) {
    SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  FIsRenegotiationStarted = false;
  const uint8_t Request = Message.ReadInt8();
  if (Request > 1) {
    SendAlert(AD::adIllegalParameter, E::seInvalidMessage);
  }
  // Only remembers whether the peer asked for an update in return; no answer is sent from here.
  FLastKeyUpdateRequest = static_cast<TNvKeyUpdateRequest>(Request);
  if (FOptions.Entity == TNvSSLConnectionEnd::ceServer) {
    FService->UpdateClientApplicationTrafficSecret();
  } else {
    FService->UpdateServerApplicationTrafficSecret();
  }
  InstallKeys(TCipherPart::cpRemote);
}

}  // namespace qn
