/*
 * Encodes and parses the extension block of TLS handshake messages, with one class per extension,
 * and holds the option defaults and lookup tables that go with it. When parsing,
 * TTLSHelloExtensions turns a wire code into a class through a registry, creates the object, sets
 * its Entity, fences the message to the body and calls Parse. When encoding, it reorders the
 * items, sets Entity again and wraps each EncodeData in a type code and a length. Entity is the
 * local end, not the sender, and must be set before either call because several bodies differ
 * between client and server. The key share class at the end also generates key pairs and derives
 * shared secrets.
 */
#include "tls/NvSSLExtensions.h"

#include <algorithm>

#include "keys/ECCryptography.h"
#include "nvbase/NvConsts.h"
#include "runtime/ListError.h"
#include "tls/CipherSuites.h"
#include "tls/NvRandom.h"

namespace qn {

namespace {

using E = TNvErrorCode;

[[noreturn]] void Raise(E Code) { throw ENvError(Code); }

// Indexed by the ordinal of TNvGreaseType. Entry 0 is the "none" slot and not a GREASE value;
// entry N from 1 to 16 is 0x0A0A + (N - 1) * 0x1010, so entry 3 is 0x2A2A.
constexpr Word kGreaseValues[kGreaseTypeCount] = {0x0000, 0x0A0A, 0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A,
                                                  0x5A5A, 0x6A6A, 0x7A7A, 0x8A8A, 0x9A9A, 0xAAAA,
                                                  0xBABA, 0xCACA, 0xDADA, 0xEAEA, 0xFAFA};

using H = TNvHashAlgorithm;
using A = TNvAsymmetricAlgorithm;
using P = TNvPaddingMode;
// Indexed by the ordinal of TNvSSLSignatureScheme, so the rows must stay in enumeration order. Row
// order also matters to Add(Hash, Signature), which takes the first row that fits: the PKCS1 rows
// stand before the PSS rows with the same hash and key.
constexpr TNvSignatureSchemeParams kSchemeParams[kSignatureSchemeCount] = {
    {H::haSHA256, A::aaRSA, P::pmPKCS1, P::pmNone},  // ssRSA_PKCS1_SHA256
    {H::haSHA384, A::aaRSA, P::pmPKCS1, P::pmNone},  // ssRSA_PKCS1_SHA384
    {H::haSHA512, A::aaRSA, P::pmPKCS1, P::pmNone},  // ssRSA_PKCS1_SHA512
    {H::haSHA256, A::aaEC, P::pmNone, P::pmNone},    // ssECDSA_SECP256r1_SHA256
    {H::haSHA384, A::aaEC, P::pmNone, P::pmNone},    // ssECDSA_SECP384r1_SHA384
    {H::haSHA512, A::aaEC, P::pmNone, P::pmNone},    // ssECDSA_SECP521r1_SHA512
    {H::haSHA256, A::aaRSA, P::pmPSS, P::pmPKCS1},   // ssRSA_PSS_RSAE_SHA256
    {H::haSHA384, A::aaRSA, P::pmPSS, P::pmPKCS1},   // ssRSA_PSS_RSAE_SHA384
    {H::haSHA512, A::aaRSA, P::pmPSS, P::pmPKCS1},   // ssRSA_PSS_RSAE_SHA512
    {H::haSHA256, A::aaRSA, P::pmPSS, P::pmPSS},     // ssRSA_PSS_PSS_SHA256
    {H::haSHA384, A::aaRSA, P::pmPSS, P::pmPSS},     // ssRSA_PSS_PSS_SHA384
    {H::haSHA512, A::aaRSA, P::pmPSS, P::pmPSS},     // ssRSA_PSS_PSS_SHA512
    {H::haNone, A::aaEC, P::pmNone, P::pmNone},      // ssEd25519
    {H::haSHA1, A::aaRSA, P::pmPKCS1, P::pmNone},    // ssRSA_PKCS1_SHA1
    {H::haSHA1, A::aaEC, P::pmNone, P::pmNone},      // ssECDSA_SHA1
};

using S = TNvSSLSignatureScheme;
// No SHA-1 (rsa_pkcs1_sha1, ecdsa_sha1): RFC 9155 section 2.
constexpr S kDefaultSchemes[] = {S::ssRSA_PKCS1_SHA256,
                                 S::ssRSA_PKCS1_SHA384,
                                 S::ssRSA_PKCS1_SHA512,
                                 S::ssECDSA_SECP256r1_SHA256,
                                 S::ssECDSA_SECP384r1_SHA384,
                                 S::ssECDSA_SECP521r1_SHA512,
                                 S::ssRSA_PSS_RSAE_SHA256,
                                 S::ssRSA_PSS_RSAE_SHA384,
                                 S::ssRSA_PSS_RSAE_SHA512,
                                 S::ssRSA_PSS_PSS_SHA256,
                                 S::ssRSA_PSS_PSS_SHA384,
                                 S::ssRSA_PSS_PSS_SHA512,
                                 S::ssEd25519};

// TFence: narrows the message's end to the next Length bytes while a nested field is read,
// and restores it afterwards. A field longer than the rest raises seInvalidMessage.
class TFence {
 public:
  // FOldEnd is saved before the end moves. With the read offset at 10, the end at 50 and Length 8,
  // the end becomes 18 and RestCount counts within those 8 bytes. If the length is refused, the
  // message is still unchanged, which matters because the destructor does not run after a throwing
  // constructor.
  TFence(THandshakeMessage &Message, Integer Length) : FMessage(Message), FOldEnd(Message.WriteOffset()) {
    if (Length < 0 || Length > Message.RestCount()) {
      Raise(E::seInvalidMessage);
    }
    Message.SetWriteOffset(Message.ReadOffset() + Length);
  }
  // Runs during an exception too, so the outer end comes back on each path. The read offset is not
  // moved: bytes left unread inside the fence are what the outer reader sees next.
  ~TFence() { FMessage.SetWriteOffset(FOldEnd); }
  // A copy would put the old end back a second time, possibly after a later fence had narrowed it
  // again.
  TFence(const TFence &) = delete;
  TFence &operator=(const TFence &) = delete;

 private:
  THandshakeMessage &FMessage;
  Integer FOldEnd;
};

// TLengthMark: a 16-bit length written before a block and filled in after it.
class TLengthMark16 {
 public:
  // FAt is taken before the zero is written, so it is the position of the length field itself.
  explicit TLengthMark16(THandshakeMessage &Message) : FMessage(Message), FAt(Message.WriteOffset()) {
    Message.WriteInt16(0);
  }
  // Has to be called by hand once the block is complete. There is no destructor to do it, and
  // without the call the length on the wire stays 0.
  void Close() {
    // The 2 takes off the length field. With FAt at 40 and the write offset now at 50, the block
    // is 8 bytes long.
    const Integer Length = FMessage.WriteOffset() - FAt - 2;
    // Checked before the cast, which would otherwise cut 0x10000 down to 0 and write a false
    // length.
    if (Length > 0xFFFF) {
      Raise(E::seInvalidInputArgs);
    }
    FMessage.WriteInt16ByOffset(static_cast<uint16_t>(Length), FAt);
  }

 private:
  THandshakeMessage &FMessage;
  Integer FAt;
};

// Gives null when Dest is not a T. The AssignTo methods use this to tell a valid target from one
// that must raise seAssignError.
template <typename T>
T *SameClass(TTLSHelloExtension &Dest) {
  return dynamic_cast<T *>(&Dest);
}

TBytes Utf8Bytes(const String &Text) {
  const AnsiString U = StringToUtf8(Text);
  return TBytes(U.begin(), U.end());
}

String BytesToText(const TBytes &B) {
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(B.data()), B.size()));
}

}  // namespace

// An ordinal outside the table gives 0, the same result as the "none" entry, so a caller cannot
// tell the two apart.
Word GreaseValue(TNvGreaseType Type) {
  const auto I = static_cast<size_t>(Type);
  return I < static_cast<size_t>(kGreaseTypeCount) ? kGreaseValues[I] : 0;
}

bool IsGreaseValue(Word Value) {
  // Starts at 1 because entry 0 holds 0x0000, which is no GREASE value and is the type code of the
  // server name extension.
  for (int I = 1; I < kGreaseTypeCount; ++I) {
    if (kGreaseValues[I] == Value) {
      return true;
    }
  }
  return false;
}

const TNvSignatureSchemeParams &SignatureSchemeParams(TNvSSLSignatureScheme Scheme) {
  // The conversion to size_t turns a negative ordinal into a huge one, so a single comparison
  // covers both ends of the range.
  const auto I = static_cast<size_t>(Scheme);
  if (I >= static_cast<size_t>(kSignatureSchemeCount)) {
    Raise(E::seInvalidSignatureSchemeAlgorithm);
  }
  return kSchemeParams[I];
}

// ---- Options ----------------------------------------------------------------------------

TNvSecurityOptions::TNvSecurityOptions() {
  using G = TNvKExNamedGroupType;
  // Only these 16 groups are on by default. A group that is missing here can still be named
  // elsewhere in the code, but has to be included in SupportedKExNamedGroups by the caller.
  for (G Group :
       {G::kex_x25519, G::kex_secp256r1, G::kex_secp256k1, G::kex_secp384r1, G::kex_secp521r1, G::kex_sect283r1,
        G::kex_sect283k1, G::kex_sect409r1, G::kex_sect409k1, G::kex_sect571r1, G::kex_sect571k1, G::kex_ffDHE2048,
        G::kex_ffDHE3072, G::kex_ffDHE4096, G::kex_ffDHE6144, G::kex_ffDHE8192}) {
    SupportedKExNamedGroups.Include(Group);
  }
}

// Copies field by field. A field added to the class must be added here as well, or the destination
// silently keeps its old value.
void TNvSecurityOptions::AssignTo(TNvSecurityOptions &Dest) const {
  if (&Dest == this) {
    return;
  }
  Dest.CipherAlgorithms = CipherAlgorithms;
  Dest.Compression = Compression;
  Dest.Protocols = Protocols;
  Dest.Entity = Entity;
  Dest.OnCertificateRequest = OnCertificateRequest;
  Dest.OnNeedVerifyCertificate = OnNeedVerifyCertificate;
  Dest.CACertificate = CACertificate;
  Dest.CAStorage = CAStorage;
  Dest.TrustedStorage = TrustedStorage;
  Dest.IgnoreRemoteCertificateConstraints = IgnoreRemoteCertificateConstraints;
  Dest.IgnoreRemoteCertificateInsecurity = IgnoreRemoteCertificateInsecurity;
  Dest.IgnoreRemoteCertificateValidity = IgnoreRemoteCertificateValidity;
  Dest.TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  Dest.TrustRemoteCertificate = TrustRemoteCertificate;
  Dest.IdentityDNSName = IdentityDNSName;
  Dest.CertificateListIsUnsorted = CertificateListIsUnsorted;
  Dest.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  Dest.DisableCloseSocketOnShutdownAlert = DisableCloseSocketOnShutdownAlert;
  Dest.DisableCloseOnDestroy = DisableCloseOnDestroy;
  Dest.AsyncReadMode = AsyncReadMode;
  Dest.AsyncStartTLS = AsyncStartTLS;
  Dest.MinDHEKeyLength = MinDHEKeyLength;
  Dest.UseClientInitiatedRenegotiation = UseClientInitiatedRenegotiation;
  Dest.Timeout = Timeout;
  Dest.ExtendedMasterSecretMode = ExtendedMasterSecretMode;
  Dest.ClientHelloExtensions = ClientHelloExtensions;
  Dest.ServerHelloExtensions = ServerHelloExtensions;
  Dest.AssignedSessionInfo = AssignedSessionInfo;
  Dest.ClientInitiatedRenegotiationIsAllowed = ClientInitiatedRenegotiationIsAllowed;
  Dest.RecordSizeLimit = RecordSizeLimit;
  Dest.RequestDNList = RequestDNList;
  Dest.IsClientCertificateRequired = IsClientCertificateRequired;
  Dest.NewSessionTicketLifetime = NewSessionTicketLifetime;
  Dest.NewSessionTicketDistributedCount = NewSessionTicketDistributedCount;
  Dest.SupportedKExNamedGroups = SupportedKExNamedGroups;
  Dest.OnCreateNewSessionTicket = OnCreateNewSessionTicket;
  Dest.OnDecodeTicket = OnDecodeTicket;
  Dest.OnGetTicketNameAndPassword = OnGetTicketNameAndPassword;
  Dest.OnGetPasswordByTicketName = OnGetPasswordByTicketName;
}

// ---- Registry ---------------------------------------------------------------------------

#define QN_TLS_EXTENSION_ROW(Class, Index, Code)                                                                 \
  TTLSHelloExtensionClass Class::StaticClass() {                                                                 \
    static const TTLSHelloExtensionClassRec Rec{                                                                 \
        Index, Code, #Class, []() -> std::unique_ptr<TTLSHelloExtension> { return std::make_unique<Class>(); }}; \
    return &Rec;                                                                                                 \
  }

// Each row defines the StaticClass of one extension: registry index, wire type code, and a factory
// for empty objects. The record is a function-local static, so a class has exactly one address and
// classes can be compared by pointer. The index must equal the position of the class in
// RegistryRow. The 0xFFFF of the unknown class is only a filler, since Parse of the list stores
// the received code in the object.
QN_TLS_EXTENSION_ROW(TTLSUnknownExtension, 0, 0xFFFF)
QN_TLS_EXTENSION_ROW(TTLSServerNameExtension, 1, 0)
QN_TLS_EXTENSION_ROW(TTLSMaxFragmentLengthExtension, 2, 1)
QN_TLS_EXTENSION_ROW(TTLSRecordSizeLimitExtension, 3, 28)
QN_TLS_EXTENSION_ROW(TTLSExtendedMasterSecretExtension, 4, 23)
QN_TLS_EXTENSION_ROW(TTLSSessionTicketExtension, 5, 35)
QN_TLS_EXTENSION_ROW(TTLSSignatureAlgorithmsExtension, 6, 13)
QN_TLS_EXTENSION_ROW(TTLSCertificateStatusRequestExtension, 7, 5)
QN_TLS_EXTENSION_ROW(TTLSSignedCertificateTimestampExtension, 8, 18)
QN_TLS_EXTENSION_ROW(TTLSApplicationLayerProtocolNegotiationExtension, 9, 16)
QN_TLS_EXTENSION_ROW(TTLSChannelIdExtension, 10, 30032)
QN_TLS_EXTENSION_ROW(TTLSSupportedGroupsExtension, 11, 10)
QN_TLS_EXTENSION_ROW(TTLSEllipticCurvePointFormatsExtension, 12, 11)
QN_TLS_EXTENSION_ROW(TTLSRenegotiationIndicationExtension, 13, 65281)
QN_TLS_EXTENSION_ROW(TTLSClientHelloPaddingExtension, 14, 21)
QN_TLS_EXTENSION_ROW(TTLSSupportedVersionsExtension, 15, 43)
QN_TLS_EXTENSION_ROW(TTLSPskKeyExchangeModesExtension, 16, 45)
QN_TLS_EXTENSION_ROW(TTLSPreSharedKeyExtension, 17, 41)
QN_TLS_EXTENSION_ROW(TTLSEarlyDataExtension, 18, 42)
QN_TLS_EXTENSION_ROW(TTLSCookieExtension, 19, 44)
QN_TLS_EXTENSION_ROW(TTLSSignatureAlgorithmsCertExtension, 20, 50)
QN_TLS_EXTENSION_ROW(TTLSKeyShareExtension, 21, 51)
QN_TLS_EXTENSION_ROW(TTLSPostHandshakeAuthExtension, 22, 49)
QN_TLS_EXTENSION_ROW(TTLSGreaseExtension, 23, 0x7A7A)

#undef QN_TLS_EXTENSION_ROW

namespace {

// Rows must stand in the order of the Index values given above. Index is not checked here;
// ExtensionClass tests the range first and GetExtensionClass loops within it.
TTLSHelloExtensionClass RegistryRow(Integer Index) {
  static const TTLSHelloExtensionClass Rows[kExtensionRegistryCount] = {
      TTLSUnknownExtension::StaticClass(),
      TTLSServerNameExtension::StaticClass(),
      TTLSMaxFragmentLengthExtension::StaticClass(),
      TTLSRecordSizeLimitExtension::StaticClass(),
      TTLSExtendedMasterSecretExtension::StaticClass(),
      TTLSSessionTicketExtension::StaticClass(),
      TTLSSignatureAlgorithmsExtension::StaticClass(),
      TTLSCertificateStatusRequestExtension::StaticClass(),
      TTLSSignedCertificateTimestampExtension::StaticClass(),
      TTLSApplicationLayerProtocolNegotiationExtension::StaticClass(),
      TTLSChannelIdExtension::StaticClass(),
      TTLSSupportedGroupsExtension::StaticClass(),
      TTLSEllipticCurvePointFormatsExtension::StaticClass(),
      TTLSRenegotiationIndicationExtension::StaticClass(),
      TTLSClientHelloPaddingExtension::StaticClass(),
      TTLSSupportedVersionsExtension::StaticClass(),
      TTLSPskKeyExchangeModesExtension::StaticClass(),
      TTLSPreSharedKeyExtension::StaticClass(),
      TTLSEarlyDataExtension::StaticClass(),
      TTLSCookieExtension::StaticClass(),
      TTLSSignatureAlgorithmsCertExtension::StaticClass(),
      TTLSKeyShareExtension::StaticClass(),
      TTLSPostHandshakeAuthExtension::StaticClass(),
      TTLSGreaseExtension::StaticClass(),
  };
  return Rows[Index];
}

}  // namespace

TTLSHelloExtensionClass TTLSHelloExtensions::ExtensionClass(Integer RegistryIndex) {
  // The range tests come first, so RegistryRow is not reached with an index outside its array.
  if (RegistryIndex < 0 || RegistryIndex >= kExtensionRegistryCount || RegistryRow(RegistryIndex) == nullptr) {
    Raise(E::seUnknownExtensionClass);
  }
  return RegistryRow(RegistryIndex);
}

// Maps a wire code to a class and does not fail: 43 gives the supported versions class, 0x2A2A the
// GREASE class, and a code found in neither place the unknown class, which keeps the body as raw
// bytes.
TTLSHelloExtensionClass TTLSHelloExtensions::GetExtensionClass(Word ExtTypeCode) {
  // Leaves out row 0, whose code is a filler, and the GREASE row, whose single code stands for 16
  // possible ones. IsGreaseValue covers those below.
  for (Integer I = 1; I < kGreaseExtensionIndex; ++I) {
    const TTLSHelloExtensionClass Row = RegistryRow(I);
    if (Row != nullptr && Row->TypeCode == ExtTypeCode) {
      return Row;
    }
  }
  if (IsGreaseValue(ExtTypeCode)) {
    return TTLSGreaseExtension::StaticClass();
  }
  return TTLSUnknownExtension::StaticClass();
}

// ---- Base -------------------------------------------------------------------------------

void TTLSHelloExtension::RaiseAssignError(const TTLSHelloExtension &Dest) const {
  // The message names the source class first and the destination class second. The error code is
  // passed again at the end, so a handler can test it without reading the text.
  throw ENvError::CreateFmt(NvErrorMessage(E::seAssignError),
                            {Utf8ToString(ClassName()), Utf8ToString(Dest.ClassName())}, E::seAssignError);
}

// The base version raises in each case. Overrides fall back to it when Dest is of another class,
// so the return that follows such a call is not reached.
void TTLSHelloExtension::AssignTo(TTLSHelloExtension &Dest) const { RaiseAssignError(Dest); }

// ---- Unknown ----------------------------------------------------------------------------

void TTLSUnknownExtension::EncodeData(THandshakeMessage &Message) { Message.WriteBuf0(Data); }
// Takes everything up to the current end, which is right only because the list's Parse has fenced
// the message to this extension's body.
void TTLSUnknownExtension::Parse(THandshakeMessage &Message) { Data = Message.Read(Message.RestCount()); }
void TTLSUnknownExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSUnknownExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  // The code is part of the content here, as objects of this class have no fixed one.
  // TTLSHelloExtensions::Assign relies on it being copied before Add compares the codes of unknown
  // extensions.
  D->TypeCode = TypeCode;
  D->Data = Data;
}

// ---- Server name (RFC 6066 section 3) ---------------------------------------------------

void TTLSServerNameExtension::EncodeData(THandshakeMessage &Message) {
  // A server answers with an empty body, which only says that the name was accepted.
  if (Entity == TNvSSLConnectionEnd::ceServer) {
    return;
  }
  if (ServerNames.empty()) {
    // The empty entry is added to ServerNames itself, so encoding changes the object and the entry
    // is still there afterwards.
    ServerNames.emplace_back();
  }
  // A single name "abc" gives an entry of 00 00 03 61 62 63, six bytes, so the list length is 6
  // and the whole body takes 8.
  TLengthMark16 List(Message);
  for (const String &Name : ServerNames) {
    const TBytes Bytes = Utf8Bytes(Name);
    if (Bytes.size() > 0xFFFF) {
      Raise(E::seInvalidInputArgs);  // a cut length would corrupt the list
    }
    Message.WriteInt8(0);  // host_name
    Message.WriteBuf16(Bytes);
  }
  List.Close();
}

void TTLSServerNameExtension::Parse(THandshakeMessage &Message) {
  ServerNames.clear();
  // An empty body is how a server acknowledges the name. It leaves ServerNames empty and is no
  // error.
  if (Message.RestCount() == 0) {
    return;
  }
  const Integer ListLength = Message.ReadInt16();
  // Makes the loop below stop at the end of the list and not at the end of the body. A list length
  // greater than the body raises in the constructor.
  TFence List(Message, ListLength);
  while (Message.RestCount() > 0) {
    // The name type is the first byte of an entry. Type 0 is the one whose layout is known here,
    // so with another type there is no telling where the next entry starts.
    if (Message.ReadInt8() != 0) {
      Raise(E::seWrongExtensionData);
    }
    ServerNames.push_back(BytesToText(Message.Read(Message.ReadInt16())));
  }
}

void TTLSServerNameExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSServerNameExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->ServerNames = ServerNames;
}

// ---- Max fragment length (RFC 6066 section 4) -------------------------------------------

Integer TTLSMaxFragmentLengthExtension::MaxFragmentLengthInByte() const {
  switch (MaxFragmentLength) {
    case TNvMaxFragmentLengthType::mfl_2_9:
      return 512;
    case TNvMaxFragmentLengthType::mfl_2_10:
      return 1024;
    case TNvMaxFragmentLengthType::mfl_2_11:
      return 2048;
    case TNvMaxFragmentLengthType::mfl_2_12:
      return 4096;
  }
  return 16384;
}

void TTLSMaxFragmentLengthExtension::EncodeData(THandshakeMessage &Message) {
  const auto Code = static_cast<uint8_t>(MaxFragmentLength);
  // A value outside 1 to 4 cannot go on the wire. Here the error blames the local input, while the
  // same test in Parse blames the data received.
  if (Code < 1 || Code > 4) {
    Raise(E::seInvalidInputArgs);
  }
  Message.WriteInt8(Code);
}

void TTLSMaxFragmentLengthExtension::Parse(THandshakeMessage &Message) {
  const uint8_t Code = Message.ReadInt8();
  if (Code < 1 || Code > 4) {
    Raise(E::seWrongExtensionData);
  }
  MaxFragmentLength = static_cast<TNvMaxFragmentLengthType>(Code);
}

void TTLSMaxFragmentLengthExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSMaxFragmentLengthExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->MaxFragmentLength = MaxFragmentLength;
}

// ---- Record size limit (RFC 8449) -------------------------------------------------------

void TTLSRecordSizeLimitExtension::SetRecordSizeLimit(Word Value) {
  if (Value < 64 || Value > 16385) {
    Raise(E::seWrongExtensionData);
  }
  FRecordSizeLimit = Value;
}

void TTLSRecordSizeLimitExtension::EncodeData(THandshakeMessage &Message) { Message.WriteInt16(FRecordSizeLimit); }
void TTLSRecordSizeLimitExtension::Parse(THandshakeMessage &Message) { SetRecordSizeLimit(Message.ReadInt16()); }
void TTLSRecordSizeLimitExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSRecordSizeLimitExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->FRecordSizeLimit = FRecordSizeLimit;
}

// ---- Extended master secret (RFC 7627) --------------------------------------------------

void TTLSExtendedMasterSecretExtension::EncodeData(THandshakeMessage &) {}
void TTLSExtendedMasterSecretExtension::Parse(THandshakeMessage &Message) {
  // The presence of the extension is the whole message, so a single byte of body is an error.
  if (Message.RestCount() != 0) {
    Raise(E::seWrongExtensionData);
  }
}
void TTLSExtendedMasterSecretExtension::AssignTo(TTLSHelloExtension &Dest) const {
  // There is no content to copy. Only the class is checked, so that a wrong destination still
  // raises.
  if (SameClass<TTLSExtendedMasterSecretExtension>(Dest) == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
  }
}

// ---- Session ticket (RFC 5077) ----------------------------------------------------------

void TTLSSessionTicketExtension::EncodeData(THandshakeMessage &Message) { Message.WriteBuf0(Ticket); }
// The ticket is opaque and has no length field of its own; it is the whole fenced body. An empty
// body gives an empty ticket.
void TTLSSessionTicketExtension::Parse(THandshakeMessage &Message) { Ticket = Message.Read(Message.RestCount()); }
void TTLSSessionTicketExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSSessionTicketExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Ticket = Ticket;
}

// ---- Signature schemes (RFC 8446 section 4.2.3) -----------------------------------------

void TTLSSignatureSchemeListExtension::Add(TNvSSLSignatureScheme SignatureScheme) {
  SignatureSchemeParams(SignatureScheme);  // refuses a value outside the enumeration
  for (Integer I = 0; I < FCount; ++I) {
    if (FSignatureSchemes[I] == SignatureScheme) {
      Raise(E::seDuplicateKExNamedGroup);
    }
  }
  FSignatureSchemes[FCount++] = SignatureScheme;
}

void TTLSSignatureSchemeListExtension::Add(TNvHashAlgorithm Hash, TNvAsymmetricAlgorithm Signature) {
  // An Ed25519 key is an EC key in the scheme table.
  const TNvAsymmetricAlgorithm Key =
      Signature == TNvAsymmetricAlgorithm::aaEd25519 ? TNvAsymmetricAlgorithm::aaEC : Signature;
  // The first matching row decides. SHA-256 with RSA therefore gives ssRSA_PKCS1_SHA256, and a PSS
  // scheme can only be added through the overload that takes the scheme itself. Ed25519 has to
  // come with haNone, the hash of its row.
  for (int I = 0; I < kSignatureSchemeCount; ++I) {
    if (kSchemeParams[I].Hash == Hash && kSchemeParams[I].Key == Key) {
      Add(static_cast<TNvSSLSignatureScheme>(I));
      return;
    }
  }
  Raise(E::seInvalidSignatureSchemeAlgorithm);
}

void TTLSSignatureSchemeListExtension::AddDefaultSchemes() {
  // Without the Clear, a second call would raise on the first scheme as a duplicate.
  Clear();
  for (S Scheme : kDefaultSchemes) {
    Add(Scheme);
  }
}

TNvSSLSignatureScheme TTLSSignatureSchemeListExtension::GetSignatureScheme(Integer Index) const {
  if (Index < 0 || Index >= FCount) {
    RaiseListIndexError(Index);
  }
  return FSignatureSchemes[Index];
}

void TTLSSignatureSchemeListExtension::EncodeData(THandshakeMessage &Message) {
  // The prefix counts bytes and not schemes: three schemes give 6.
  Message.WriteInt16(static_cast<uint16_t>(FCount * 2));
  for (Integer I = 0; I < FCount; ++I) {
    Message.WriteInt16(SignatureSchemeCode(FSignatureSchemes[I]));
  }
}

void TTLSSignatureSchemeListExtension::Parse(THandshakeMessage &Message) {
  // Parsing replaces the list. An empty body is accepted and leaves it with no schemes.
  FCount = 0;
  if (Message.RestCount() == 0) {
    return;
  }
  // Two bytes per code, so a length of 8 means four codes. An odd last byte is not read here; the
  // list's Parse passes over it.
  const Integer Codes = Message.ReadInt16() / 2;
  for (Integer I = 0; I < Codes; ++I) {
    const TNvSSLSignatureScheme Scheme = TCipherSuites::ToSignatureScheme(Message.ReadInt16());
    // Codes without a matching scheme are dropped, since a peer may offer more than this table
    // knows. Repeated codes are not filtered out, so the bound on FCount is what keeps the writes
    // inside the array.
    if (Scheme != kNoSignatureScheme && FCount < kSignatureSchemeCount) {
      FSignatureSchemes[FCount++] = Scheme;
    }
  }
}

void TTLSSignatureSchemeListExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = dynamic_cast<TTLSSignatureSchemeListExtension *>(&Dest);
  // Two extension classes share this base, so the cast alone is not enough. The comparison of
  // ClassType stops a signature_algorithms list from being copied into a signature_algorithms_cert
  // one.
  if (D == nullptr || D->ClassType() != ClassType()) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  // Copies the whole array. Only the first FCount entries have a meaning, so FCount has to be
  // copied with it.
  std::copy(std::begin(FSignatureSchemes), std::end(FSignatureSchemes), std::begin(D->FSignatureSchemes));
  D->FCount = FCount;
}

std::unique_ptr<TTLSSignatureAlgorithmsExtension> TTLSSignatureAlgorithmsExtension::CreateDefault() {
  auto R = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  R->AddDefaultSchemes();
  return R;
}

std::unique_ptr<TTLSSignatureAlgorithmsCertExtension> TTLSSignatureAlgorithmsCertExtension::CreateDefault() {
  auto R = std::make_unique<TTLSSignatureAlgorithmsCertExtension>();
  R->AddDefaultSchemes();
  return R;
}

// ---- Certificate status request (RFC 6066 section 8) ------------------------------------

void TTLSCertificateStatusRequestExtension::EncodeData(THandshakeMessage &Message) {
  Message.WriteInt8(1);   // ocsp
  // The four zero bytes are two empty 16-bit length fields, which makes the body 01 00 00 00 00.
  Message.WriteInt32(0);  // no responder ids, no request extensions
}

void TTLSCertificateStatusRequestExtension::Parse(THandshakeMessage &Message) {
  // A server acknowledges the request with an empty body (RFC 6066 section 8).
  if (Message.RestCount() == 0 && Entity == TNvSSLConnectionEnd::ceClient) {
    return;
  }
  // The status type and the next four bytes are read and not kept. Whatever follows them in the
  // body is skipped by the list's Parse.
  Message.ReadInt8();
  Message.ReadInt32();
}

void TTLSCertificateStatusRequestExtension::AssignTo(TTLSHelloExtension &Dest) const {
  if (SameClass<TTLSCertificateStatusRequestExtension>(Dest) == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
  }
}

// ---- Signed certificate timestamp, channel id: bodies not read ---------------------------

void TTLSSignedCertificateTimestampExtension::EncodeData(THandshakeMessage &) {}
// The content is neither stored nor checked. A copy or a new encoding of this object has an empty
// body.
void TTLSSignedCertificateTimestampExtension::Parse(THandshakeMessage &Message) {
  Message.SkipRead(Message.RestCount());
}
void TTLSSignedCertificateTimestampExtension::AssignTo(TTLSHelloExtension &Dest) const {
  if (SameClass<TTLSSignedCertificateTimestampExtension>(Dest) == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
  }
}

void TTLSChannelIdExtension::EncodeData(THandshakeMessage &) {}
void TTLSChannelIdExtension::Parse(THandshakeMessage &Message) { Message.SkipRead(Message.RestCount()); }
void TTLSChannelIdExtension::AssignTo(TTLSHelloExtension &Dest) const {
  if (SameClass<TTLSChannelIdExtension>(Dest) == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
  }
}

// ---- ALPN (RFC 7301) --------------------------------------------------------------------

void TTLSApplicationLayerProtocolNegotiationExtension::EncodeData(THandshakeMessage &Message) {
  // A single name "h2" gives the entry 02 68 32, so the list length is 3 and the body is 00 03 02
  // 68 32.
  TLengthMark16 List(Message);
  for (const String &Name : ProtocolNames) {
    const TBytes Bytes = Utf8Bytes(Name);
    // The entry's length field is a single byte, so a name may take at most 255 bytes, counted
    // after the conversion to UTF-8.
    if (Bytes.size() > 0xFF) {
      Raise(E::seInvalidInputArgs);
    }
    Message.WriteBuf8(Bytes);
  }
  List.Close();
}

void TTLSApplicationLayerProtocolNegotiationExtension::Parse(THandshakeMessage &Message) {
  ProtocolNames.clear();
  if (Message.RestCount() == 0) {
    return;
  }
  const Integer ListLength = Message.ReadInt16();
  TFence List(Message, ListLength);
  // Names are appended in the order received, which ALPN defines as the sender's order of
  // preference. A list length of 0 leaves ProtocolNames empty.
  while (Message.RestCount() > 0) {
    ProtocolNames.push_back(BytesToText(Message.Read(Message.ReadInt8())));
  }
}

void TTLSApplicationLayerProtocolNegotiationExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSApplicationLayerProtocolNegotiationExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->ProtocolNames = ProtocolNames;
}

// ---- Supported groups (RFC 8422 section 5.1.1, RFC 7919) --------------------------------

void TTLSSupportedGroupsExtension::Add(TNvECName ECName) {
  Add(static_cast<TNvKExNamedGroupType>(static_cast<int>(ECName)));
}

// The finite field groups follow one another from kex_ffDHE2048 on, so a type with ordinal 1
// becomes the group right after it.
void TTLSSupportedGroupsExtension::Add(TNvFiniteFieldGroupType FFGType) {
  Add(static_cast<TNvKExNamedGroupType>(static_cast<int>(TNvKExNamedGroupType::kex_ffDHE2048) +
                                        static_cast<int>(FFGType)));
}

void TTLSSupportedGroupsExtension::Add(TNvKExNamedGroupType KExNamedGroup) {
  // Checked before the array is touched. Together with the duplicate test below it keeps a list
  // built by Add within kNamedGroupCount entries.
  if (static_cast<int>(KExNamedGroup) >= kNamedGroupCount) {
    Raise(E::seInvalidInputArg);
  }
  for (Integer I = 0; I < FCount; ++I) {
    if (FKExNamedGroupList[I] == KExNamedGroup) {
      Raise(E::seDuplicateKExNamedGroup);
    }
  }
  FKExNamedGroupList[FCount++] = KExNamedGroup;
}

// Also switches GREASE off, so a caller that wants it has to set GreaseType after this call.
void TTLSSupportedGroupsExtension::Clear() {
  FCount = 0;
  GreaseType = TNvGreaseType::gtNone;
}

TNvKExNamedGroupType TTLSSupportedGroupsExtension::GetKExNamedGroup(Integer Index) const {
  if (Index < 0 || Index >= FCount) {
    RaiseListIndexError(Index);
  }
  return FKExNamedGroupList[Index];
}

void TTLSSupportedGroupsExtension::EncodeData(THandshakeMessage &Message) {
  const bool Grease = GreaseType != TNvGreaseType::gtNone;
  // The length is in bytes and includes the GREASE code: three groups with GREASE give 3 * 2 + 2 =
  // 8. The GREASE code goes first, ahead of the real groups.
  Message.WriteInt16(static_cast<uint16_t>(FCount * 2 + (Grease ? 2 : 0)));
  if (Grease) {
    Message.WriteInt16(qn::GreaseValue(GreaseType));
  }
  for (Integer I = 0; I < FCount; ++I) {
    Message.WriteInt16(NamedGroupCode(FKExNamedGroupList[I]));
  }
}

void TTLSSupportedGroupsExtension::Parse(THandshakeMessage &Message) {
  FCount = 0;
  if (Message.RestCount() == 0) {
    return;
  }
  const Integer Codes = Message.ReadInt16() / 2;
  for (Integer I = 0; I < Codes; ++I) {
    const Word Code = Message.ReadInt16();
    // Looks for the group whose wire code matches. A code that matches none, a GREASE value for
    // instance, runs through the loop without being stored.
    for (int G = 0; G < kNamedGroupCount; ++G) {
      const auto Group = static_cast<TNvKExNamedGroupType>(G);
      if (NamedGroupCode(Group) == Code) {
        // A peer can repeat a code, and repeats are stored too, so the number of entries needs
        // this limit.
        if (FCount < kNamedGroupCount) {
          FKExNamedGroupList[FCount++] = Group;
        }
        // Leaves only the inner search; the outer loop goes on with the next code.
        break;
      }
    }
  }
}

void TTLSSupportedGroupsExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSSupportedGroupsExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  std::copy(std::begin(FKExNamedGroupList), std::end(FKExNamedGroupList), std::begin(D->FKExNamedGroupList));
  D->FCount = FCount;
  D->GreaseType = GreaseType;
}

// ---- EC point formats (RFC 8422 section 5.1.2) ------------------------------------------

void TTLSEllipticCurvePointFormatsExtension::EncodeData(THandshakeMessage &Message) {
  if (Formats.Empty()) {
    Formats.Include(TNvECPointFormat::ecpfUncompressed);
  }
  // The bytes written are the same whatever Formats holds: one format, code 0.
  Message.WriteInt8(1);
  Message.WriteInt8(0);  // uncompressed only
}

void TTLSEllipticCurvePointFormatsExtension::Parse(THandshakeMessage &Message) {
  Formats = TNvECPointFormats();
  if (Message.RestCount() == 0) {
    return;
  }
  const Integer Count = Message.ReadInt8();
  for (Integer I = 0; I < Count; ++I) {
    const uint8_t Code = Message.ReadInt8();
    // Codes 0 to 2 have a member in TNvECPointFormat and others are ignored. Formats is a set, so
    // the peer's order is not kept.
    if (Code <= 2) {
      Formats.Include(static_cast<TNvECPointFormat>(Code));
    }
  }
}

void TTLSEllipticCurvePointFormatsExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSEllipticCurvePointFormatsExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Formats = Formats;
}

// ---- Renegotiation indication (RFC 5746) ------------------------------------------------

void TTLSRenegotiationIndicationExtension::Clear() {
  FLocalClientFinishedMessage.clear();
  FLocalServerFinishedMessage.clear();
  FRemoteClientFinishedMessage.clear();
  FRemoteServerFinishedMessage.clear();
}

namespace {

TBytes Slice(const TBytes &Value, Integer Offset, Integer Size) {
  // The sum is formed in size_t after both signs are checked, so it cannot overflow as Integer
  // could. With 16 bytes, Offset 4 and Size 12 pass, while Size 13 raises.
  if (Offset < 0 || Size < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Size) > Value.size()) {
    Raise(E::seInvalidInputArgs);
  }
  return TBytes(Value.begin() + Offset, Value.begin() + Offset + Size);
}

}  // namespace

// Takes the Finished data out of a larger buffer. The peer's copy from the handshake before is
// dropped, since it belongs to the old value; the next Check fills it in again.
void TTLSRenegotiationIndicationExtension::SetClientFinishedMessage(const TBytes &Value, Integer Offset, Integer Size) {
  FLocalClientFinishedMessage = Slice(Value, Offset, Size);
  FRemoteClientFinishedMessage.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerFinishedMessage(const TBytes &Value, Integer Offset, Integer Size) {
  FLocalServerFinishedMessage = Slice(Value, Offset, Size);
  FRemoteServerFinishedMessage.clear();
}

void TTLSRenegotiationIndicationExtension::EncodeData(THandshakeMessage &Message) {
  // In a first handshake there is nothing to bind to, so the body is a single zero length byte.
  if (!FIsRenegotiation) {
    Message.WriteInt8(0);
    return;
  }
  if (Entity == TNvSSLConnectionEnd::ceClient) {
    Message.WriteBuf8(FLocalClientFinishedMessage);
    return;
  }
  // A server sends both values, the client's first, under one length. Doubling the client's size
  // is correct only if both have the same size: 12 bytes each give 24.
  Message.WriteInt8(static_cast<uint8_t>(FLocalClientFinishedMessage.size() * 2));
  Message.WriteBuf0(FLocalClientFinishedMessage);
  Message.WriteBuf0(FLocalServerFinishedMessage);
}

void TTLSRenegotiationIndicationExtension::Parse(THandshakeMessage &Message) {
  const Integer Length = Message.ReadInt8();
  // A local server reads what a client sent, which is the client's value alone. A local client
  // reads both values run together and splits them in the middle, so 24 bytes become 12 and 12.
  if (Entity == TNvSSLConnectionEnd::ceServer) {
    FRemoteClientFinishedMessage = Message.Read(Length);
    return;
  }
  FRemoteClientFinishedMessage = Message.Read(Length / 2);
  FRemoteServerFinishedMessage = Message.Read(Length / 2);
}

namespace {

void CheckSame(const TBytes &Local, const TBytes &Remote) {
  // The sizes are compared first because std::equal takes its length from Local alone and would
  // read past the end of a shorter Remote.
  if (Local.size() != Remote.size() || !std::equal(Local.begin(), Local.end(), Remote.begin())) {
    Raise(E::seInvalidRenegotiationInfo);
  }
}

}  // namespace

// Called on the connection's own object with the extension just received. In a first handshake it
// demands an empty value and records that the peer supports the extension. In a renegotiation it
// compares the received Finished values with the local ones, which ties the new handshake to the
// old one.
void TTLSRenegotiationIndicationExtension::Check(const TTLSRenegotiationIndicationExtension &ReceivedExtension) {
  FRemoteClientFinishedMessage = ReceivedExtension.FRemoteClientFinishedMessage;
  FRemoteServerFinishedMessage = ReceivedExtension.FRemoteServerFinishedMessage;
  if (!FIsRenegotiation) {
    if (!FRemoteClientFinishedMessage.empty()) {
      Raise(E::seInvalidMessage);
    }
    FIsRemoteSupport = true;
    return;
  }
  // FIsRemoteSupport is set by the Check of the first handshake, so that call must have been made
  // on this object, or on one it was copied from.
  if (!FIsRemoteSupport) {
    Raise(E::seRenegotiationDenied);
  }
  if (FRemoteClientFinishedMessage.empty()) {
    Raise(E::seInvalidMessage);
  }
  CheckSame(FLocalClientFinishedMessage, FRemoteClientFinishedMessage);
  // Only a server's message carries the server's value, so only a client has one to compare.
  if (Entity == TNvSSLConnectionEnd::ceClient) {
    CheckSame(FLocalServerFinishedMessage, FRemoteServerFinishedMessage);
  }
}

void TTLSRenegotiationIndicationExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSRenegotiationIndicationExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->FIsRenegotiation = FIsRenegotiation;
  D->FLocalClientFinishedMessage = FLocalClientFinishedMessage;
  D->FLocalServerFinishedMessage = FLocalServerFinishedMessage;
  D->FRemoteClientFinishedMessage = FRemoteClientFinishedMessage;
  D->FRemoteServerFinishedMessage = FRemoteServerFinishedMessage;
  D->FIsRemoteSupport = FIsRemoteSupport;
}

// ---- Padding (RFC 7685) -----------------------------------------------------------------

void TTLSClientHelloPaddingExtension::EncodeData(THandshakeMessage &Message) { Message.SkipWrite(std::max(Length, 0)); }
void TTLSClientHelloPaddingExtension::Parse(THandshakeMessage &Message) {
  // Must be read before the skip, after which RestCount would be 0.
  Length = Message.RestCount();
  Message.SkipRead(Length);
}
void TTLSClientHelloPaddingExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSClientHelloPaddingExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Length = Length;
}

// ---- Supported versions (RFC 8446 section 4.2.1) ----------------------------------------

void TTLSSupportedVersionsExtension::EncodeData(THandshakeMessage &Message) {
  // A server names the one version it chose, with no list length in front.
  if (Entity == TNvSSLConnectionEnd::ceServer) {
    Message.WriteInt16(0x0304);
    return;
  }
  const Integer At = Message.WriteOffset();
  Message.WriteInt8(0);
  // No draft versions: a server still running one is not TLS 1.3.
  if (Versions.Contains(TNvSSLProtocol::spTls13)) {
    Message.WriteInt16(0x0304);
  }
  if (Versions.Contains(TNvSSLProtocol::spTls12)) {
    Message.WriteInt16(0x0303);
  }
  // Fills in the one-byte length, the 1 being the length byte itself. With both versions offered
  // the body is 04 03 04 03 03.
  Message.WriteInt8ByOffset(static_cast<uint8_t>(Message.WriteOffset() - At - 1), At);
}

void TTLSSupportedVersionsExtension::Parse(THandshakeMessage &Message) {
  Versions = TNvSSLProtocols();
  // Serves as "nothing selected" until a client has read the server's choice. On a server it keeps
  // this value, and Versions holds the result.
  SelectedVersion = TNvSSLProtocol::spSsl3;
  if (Entity == TNvSSLConnectionEnd::ceServer) {
    const Integer Length = Message.ReadInt8();
    TFence List(Message, Length);
    uint8_t Found = 0;
    // A version takes two bytes, so an odd byte at the end of the list ends the loop and is not
    // read as a version.
    while (Message.RestCount() >= 2) {
      const Word V = Message.ReadInt16();
      // 3.4, 3.3, 3.2 and 3.1: TLS 1.3 down to TLS 1.0; anything else (drafts too) is ignored.
      if (V >= 0x0301 && V <= 0x0304) {
        // Sets the bit of the matching protocol: 0x0303 is 2 above 0x0301, so the bit two places
        // after spTls1 is set. This needs the protocols from TLS 1.0 to 1.3 to follow one another
        // in the enumeration. A repeated version sets the same bit again.
        Found = static_cast<uint8_t>(Found | (1u << static_cast<int>(TNvSSLProtocol::spTls1) << (V - 0x0301)));
      }
    }
    Versions = TNvSSLProtocols::FromValue(Found);
    return;
  }
  const Word V = Message.ReadInt16();
  // RFC 8446 section 4.2.1: only a version the client offered.
  if (V != 0x0304) {
    Raise(E::seWrongExtensionData);
  }
  SelectedVersion = TNvSSLProtocol::spTls13;
}

void TTLSSupportedVersionsExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSSupportedVersionsExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Versions = Versions;
  D->SelectedVersion = SelectedVersion;
}

// ---- PSK key exchange modes (RFC 8446 section 4.2.9) ------------------------------------

void TTLSPskKeyExchangeModesExtension::EncodeData(THandshakeMessage &Message) {
  const bool Only = Modes.Contains(TNvPskKeyExchangeMode::kemPskOnly);
  const bool WithECDHE = Modes.Contains(TNvPskKeyExchangeMode::kemPskWithECDHE);
  // Two modes are written as 02 00 01. Otherwise the list has a single entry, which is 1 for the
  // mode with ECDHE and 0 in the other cases, an empty set included.
  if (Only && WithECDHE) {
    Message.WriteInt8(2);
    Message.WriteInt8(0);
    Message.WriteInt8(1);
  } else {
    Message.WriteInt8(1);
    Message.WriteInt8(WithECDHE ? 1 : 0);
  }
}

void TTLSPskKeyExchangeModesExtension::Parse(THandshakeMessage &Message) {
  Modes = TNvPskKeyExchangeModes();
  if (Message.RestCount() == 0) {
    return;
  }
  const Integer Count = Message.ReadInt8();
  for (Integer I = 0; I < Count; ++I) {
    const uint8_t Code = Message.ReadInt8();
    // Other codes are ignored, so a later mode in the list is still picked up. Modes ends up empty
    // if none is known.
    if (Code <= 1) {
      Modes.Include(static_cast<TNvPskKeyExchangeMode>(Code));
    }
  }
}

void TTLSPskKeyExchangeModesExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSPskKeyExchangeModesExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Modes = Modes;
}

// ---- Pre-shared key (RFC 8446 section 4.2.11) -------------------------------------------

void TTLSPreSharedKeyExtension::Add(const TNvNewSessionTicket &NewSessionTicket) {
  // NewInstance makes an object of the ticket's own class, so a ticket with extensions keeps them
  // in the copy. The list owns the copy, and the caller keeps its ticket.
  auto Copy = NewSessionTicket.NewInstance();
  NewSessionTicket.AssignTo(*Copy);
  FNewSessionTicketList.Add(std::move(Copy));
}

void TTLSPreSharedKeyExtension::EncodeData(THandshakeMessage &Message) {
  // A server sends only the position of the ticket it accepted in the client's list.
  if (Entity == TNvSSLConnectionEnd::ceServer) {
    Message.WriteInt16(static_cast<uint16_t>(SelectedIdentity));
    return;
  }
  // Read once, so that all tickets in the message are aged against the same moment.
  const Cardinal Now = GetUnixTime();
  TLengthMark16 Identities(Message);
  for (Integer I = 0; I < Count(); ++I) {
    const TNvNewSessionTicket &T = GetNewSessionTicket(I);
    // The result is unsigned: a CreateTime later than Now wraps to a very large Age, which the
    // test below refuses for any ordinary Lifetime.
    const Cardinal Age = Now - T.CreateTime;
    if (Age > T.Lifetime) {
      Raise(E::seSesionTicketTimeExpired);
    }
    Message.WriteBuf16(T.Ticket);
    // The age goes out in milliseconds with AgeAdd added modulo 2^32. The sum is formed in 64 bits
    // and then cut: an Age of 10 and an AgeAdd of 4294960000 give 4294970000, which is sent as
    // 2704.
    Message.WriteInt32(static_cast<uint32_t>(static_cast<uint64_t>(Age) * 1000 + T.AgeAdd));
  }
  Identities.Close();
  // Placeholder binders; the TLS 1.3 service writes the real ones once the message is complete.
  const Integer BinderLength = [&] {
    switch (HashAlgorithm) {
      case TNvHashAlgorithm::haSHA384:
        return 48;
      case TNvHashAlgorithm::haSHA512:
        return 64;
      case TNvHashAlgorithm::haSHA1:
        return 20;
      default:
        return 32;
    }
  }();
  TLengthMark16 Binders(Message);
  // One binder per identity, in the same order, since the two lists are matched by position. Two
  // tickets with 32-byte binders give a binder list of 2 * 33 = 66 bytes.
  for (Integer I = 0; I < Count(); ++I) {
    Message.WriteInt8(static_cast<uint8_t>(BinderLength));
    Message.SkipWrite(BinderLength);
  }
  Binders.Close();
}

void TTLSPreSharedKeyExtension::Parse(THandshakeMessage &Message) {
  if (Entity == TNvSSLConnectionEnd::ceClient) {
    SelectedIdentity = Message.ReadInt16();
    return;
  }
  FNewSessionTicketList.Clear();
  {
    // The inner scope ends this fence before the binder length is read. Were it still in force, no
    // bytes would be left for the second list.
    TFence Identities(Message, Message.ReadInt16());
    while (Message.RestCount() > 0) {
      auto T = std::make_unique<TNvNewSessionTicketExt>();
      T->Ticket = Message.Read(Message.ReadInt16());
      T->Lifetime = Message.ReadInt32();  // the obfuscated age as received
      FNewSessionTicketList.Add(std::move(T));
    }
  }
  TFence Binders(Message, Message.ReadInt16());
  for (Integer I = 0; I < Count() && Message.RestCount() > 0; ++I) {
    GetNewSessionTicket(I).Hash = Message.Read(Message.ReadInt8());
  }
}

void TTLSPreSharedKeyExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSPreSharedKeyExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->FNewSessionTicketList.Assign(FNewSessionTicketList);
  D->SelectedIdentity = SelectedIdentity;
  D->HashAlgorithm = HashAlgorithm;
}

// ---- Early data, cookie, post-handshake auth (RFC 8446 sections 4.2.10, 4.2.2, 4.2.6) ----

void TTLSEarlyDataExtension::EncodeData(THandshakeMessage &Message) {
  // Zero stands for the form without a body, which only signals early data. Another value writes
  // the four-byte limit that goes with a session ticket.
  if (MaxEarlyDataSize != 0) {
    Message.WriteInt32(MaxEarlyDataSize);
  }
}

void TTLSEarlyDataExtension::Parse(THandshakeMessage &Message) {
  if (Message.RestCount() == 0) {
    MaxEarlyDataSize = 0;
  } else if (Message.RestCount() == 4) {
    MaxEarlyDataSize = Message.ReadInt32();
  } else {
    Raise(E::seWrongExtensionData);
  }
}

void TTLSEarlyDataExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSEarlyDataExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->MaxEarlyDataSize = MaxEarlyDataSize;
}

void TTLSCookieExtension::EncodeData(THandshakeMessage &Message) { Message.WriteBuf16(Cookie); }
// Unlike the session ticket, the cookie has its own 16-bit length inside the body.
void TTLSCookieExtension::Parse(THandshakeMessage &Message) { Cookie = Message.Read(Message.ReadInt16()); }
void TTLSCookieExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSCookieExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Cookie = Cookie;
}

void TTLSPostHandshakeAuthExtension::EncodeData(THandshakeMessage &) {}
void TTLSPostHandshakeAuthExtension::Parse(THandshakeMessage &Message) {
  if (Message.RestCount() != 0) {
    Raise(E::seWrongExtensionData);
  }
}
void TTLSPostHandshakeAuthExtension::AssignTo(TTLSHelloExtension &Dest) const {
  if (SameClass<TTLSPostHandshakeAuthExtension>(Dest) == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
  }
}

// ---- GREASE (RFC 8701) ------------------------------------------------------------------

TTLSGreaseExtension::TTLSGreaseExtension() {
  uint8_t Pick = 0;
  NvProcessRandom().Random(&Pick, 0, 1);
  // The low four bits give 0 to 15 and the 1 steps over the "none" entry. A random byte 0x37 gives
  // index 8 and so 0x7A7A.
  GreaseValue = kGreaseValues[1 + (Pick & 0x0F)];
}

void TTLSGreaseExtension::EncodeData(THandshakeMessage &) {}

void TTLSGreaseExtension::Parse(THandshakeMessage &Message) {
  // An empty body or a single byte is accepted. The byte's value does not matter and is skipped.
  if (Message.RestCount() > 1) {
    Raise(E::seWrongExtensionData);
  }
  Message.SkipRead(Message.RestCount());
}

void TTLSGreaseExtension::AssignTo(TTLSHelloExtension &Dest) const {
  // A copy keeps its own random value.
  if (SameClass<TTLSGreaseExtension>(Dest) == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
  }
}

// ---- The list ---------------------------------------------------------------------------

Integer TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension> Item) {
  if (!Item) {
    Raise(E::seInvalidInputArgs);
  }
  const Integer Index = Item->GetRegistryIndex();
  for (const auto &Existing : FItems) {
    if (Index != kUnknownExtensionIndex && Index == Existing->GetRegistryIndex()) {
      if (Index == kGreaseExtensionIndex) {
        return 0;
      }
      throw ENvError::CreateFmt(NvErrorMessage(E::seExtensionClassDuplicated), {Utf8ToString(Item->ClassName())},
                                E::seExtensionClassDuplicated);
    }
    // Unknown extensions share one registry index, so two of them with codes 1000 and 1001 can
    // stand side by side, but not two with code 1000.
    if (Index == kUnknownExtensionIndex && Existing->GetRegistryIndex() == kUnknownExtensionIndex &&
        Item->GetTypeCode() == Existing->GetTypeCode()) {
      throw ENvError::CreateFmt(NvErrorMessage(E::seExtensionClassDuplicated), {Utf8ToString(Item->ClassName())},
                                E::seExtensionClassDuplicated);
    }
  }
  FItems.push_back(std::move(Item));
  return static_cast<Integer>(FItems.size()) - 1;
}

void TTLSHelloExtensions::Assign(const TTLSHelloExtensions &SrcList) {
  // Without this test the Clear below would destroy the source as well.
  if (&SrcList == this) {
    return;
  }
  Clear();
  for (const auto &Source : SrcList.FItems) {
    auto Copy = Source->NewInstance();
    Copy->Assign(*Source);
    // Entity is set separately because the AssignTo methods do not copy it.
    Copy->Entity = Source->Entity;
    Add(std::move(Copy));
  }
}

// Compares the address of the class record, which is unique per class. The pointer returned still
// belongs to the list and is no longer valid once the item is deleted or replaced; null means not
// present.
TTLSHelloExtension *TTLSHelloExtensions::Find(TTLSHelloExtensionClass AClass) const {
  for (const auto &E : FItems) {
    if (E->ClassType() == AClass) {
      return E.get();
    }
  }
  return nullptr;
}

TTLSHelloExtension &TTLSHelloExtensions::GetExtension(Integer Index) const {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  return *FItems[static_cast<size_t>(Index)];
}

// Destroys the item that was there, so pointers to it from Find or GetExtension end here. Unlike
// Add, it does not look for a second item of the same class.
void TTLSHelloExtensions::SetExtension(Integer Index, std::unique_ptr<TTLSHelloExtension> Item) {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  if (!Item) {
    Raise(E::seInvalidInputArgs);
  }
  FItems[static_cast<size_t>(Index)] = std::move(Item);
}

void TTLSHelloExtensions::Delete(Integer Index) {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  FItems.erase(FItems.begin() + Index);
}

void TTLSHelloExtensions::Exchange(Integer Index1, Integer Index2) {
  if (Index1 < 0 || Index1 >= Count()) {
    RaiseListIndexError(Index1);
  }
  if (Index2 < 0 || Index2 >= Count()) {
    RaiseListIndexError(Index2);
  }
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

namespace {

// Splits the extensions of a TLS 1.3 server between two messages: supported versions, pre-shared
// key, cookie and key share belong in the ServerHello and the rest in EncryptedExtensions. Other
// messages and older protocols are not filtered.
bool DroppedByTls13Filter(Integer Index, TNvHandshakeType MessageType, TNvSSLProtocol Protocol) {
  if (Protocol != TNvSSLProtocol::spTls13) {
    return false;
  }
  // These are registry indexes and not wire codes, so they have to follow any renumbering of the
  // registry rows.
  const bool HelloOnly = Index == 15 || Index == 17 || Index == 19 || Index == 21;
  if (MessageType == TNvHandshakeType::htServerHello) {
    return !HelloOnly;
  }
  if (MessageType == TNvHandshakeType::htEncryptedExtensions) {
    return HelloOnly;
  }
  return false;
}

constexpr Integer kPaddedBodyLength = 504;

}  // namespace

// Writes the extension block and changes the list while doing so: items are reordered, their
// Entity is overwritten, and a padding item may be added.
void TTLSHelloExtensions::Encode(THandshakeMessage &Message, TNvSSLConnectionEnd Entity, TNvSSLProtocol Protocol) {
  // A padding item from an earlier call was sized for that message, so it is removed and worked
  // out afresh below.
  RemoveIfExists<TTLSClientHelloPaddingExtension>();
  if (FItems.empty()) {
    // With no items left, not even the 16-bit block length is written.
    return;
  }
  TLengthMark16 Total(Message);
  // Brings the GREASE item to the front. Position 0 is not looked at because an item already there
  // needs no move.
  for (Integer I = 1; I < Count(); ++I) {
    if (FItems[static_cast<size_t>(I)]->GetRegistryIndex() == kGreaseExtensionIndex) {
      Exchange(0, I);
      break;
    }
  }
  // The pre-shared key must be the last extension of a ClientHello, as its binders cover what
  // stands before them. The loop stops one short because the last position needs no move.
  for (Integer I = 0; I < Count() - 1; ++I) {
    if (FItems[static_cast<size_t>(I)]->GetRegistryIndex() == kPreSharedKeyExtensionIndex) {
      Exchange(I, Count() - 1);
      break;
    }
  }
  bool PreSharedKeyWritten = false;
  for (const auto &Item : FItems) {
    // Has to come before EncodeData, where several classes choose between the client and server
    // form by it.
    Item->Entity = Entity;
    if (DroppedByTls13Filter(Item->GetRegistryIndex(), Message.HandshakeType(), Protocol)) {
      continue;
    }
    Message.WriteInt16(Item->GetTypeCode());
    TLengthMark16 Body(Message);
    Item->EncodeData(Message);
    Body.Close();
    // Records what was really written and not what the list holds, since the filter above may have
    // dropped the item.
    PreSharedKeyWritten = PreSharedKeyWritten || Item->GetRegistryIndex() == kPreSharedKeyExtensionIndex;
  }
  // Padding goes after the other items, so it is left out when a pre-shared key was written, which
  // has to stay last.
  if (Entity == TNvSSLConnectionEnd::ceClient && !PreSharedKeyWritten && Message.BodyLength() < kPaddedBodyLength) {
    auto Padding = std::make_unique<TTLSClientHelloPaddingExtension>();
    // With 300 bytes in the body so far, Length is 204. The four bytes of the padding's own type
    // code and length come on top of that.
    Padding->Length = kPaddedBodyLength - Message.BodyLength();
    Padding->Entity = Entity;
    // Taken before the move, after which Padding is null. The reference stays valid because the
    // list stores pointers, and growing it does not move the objects.
    TTLSClientHelloPaddingExtension &Ref = *Padding;
    Add(std::move(Padding));
    Message.WriteInt16(Ref.GetTypeCode());
    TLengthMark16 Body(Message);
    Ref.EncodeData(Message);
    Body.Close();
  }
  // Closed last, so that the block length takes in the padding too.
  Total.Close();
}

void TTLSHelloExtensions::Parse(THandshakeMessage &Message, TNvSSLConnectionEnd Entity) {
  // A message may end without an extension block, which is not an error.
  if (Message.RestCount() == 0) {
    return;
  }
  const Integer TotalLength = Message.ReadInt16();
  TFence Block(Message, TotalLength);
  while (Message.RestCount() > 0) {
    const Word Code = Message.ReadInt16();
    const Integer Length = Message.ReadInt16();
    auto Item = GetExtensionClass(Code)->Create();
    Item->Entity = Entity;
    // Keeps the received code, which the class cannot supply. The duplicate test in Add and a
    // later encoding both depend on it.
    if (auto *Unknown = dynamic_cast<TTLSUnknownExtension *>(Item.get())) {
      Unknown->TypeCode = Code;
    }
    {
      // The body's Parse sees only its own bytes, so a parser that reads the rest cannot run into
      // the next extension. The scope ends before the next header is read.
      TFence Body(Message, Length);
      Item->Parse(Message);
      // Bytes a parser left inside its extension are passed over, so the next extension
      // starts where it belongs.
      Message.SkipRead(Message.RestCount());
    }
    // The list is not cleared at the start, so an extension that was already in it counts as a
    // duplicate of one received, just as two in the same message do.
    Add(std::move(Item));
  }
}

// ---- Ticket with extensions -------------------------------------------------------------

void TNvNewSessionTicketExt::AssignTo(TNvNewSessionTicket &Dest) const {
  // The extensions are copied only if Dest can hold them. A plain ticket gets the base fields
  // alone and no error is raised.
  if (auto *D = dynamic_cast<TNvNewSessionTicketExt *>(&Dest)) {
    D->Extensions.Assign(Extensions);
  }
  TNvNewSessionTicket::AssignTo(Dest);
}

}  // namespace qn

// ---- Key share --------------------------------------------------------------------------

namespace qn {

namespace {

// Divides the named groups in two: ordinals below are curves, and from here on they are finite
// field groups. The conversions below depend on this order and do not check that they were given
// the right kind.
constexpr int kFirstFiniteFieldGroup = static_cast<int>(TNvKExNamedGroupType::kex_ffDHE2048);

bool IsFiniteField(TNvKExNamedGroupType Group) { return static_cast<int>(Group) >= kFirstFiniteFieldGroup; }

TNvFiniteFieldGroupType FiniteFieldOf(TNvKExNamedGroupType Group) {
  return static_cast<TNvFiniteFieldGroupType>(static_cast<int>(Group) - kFirstFiniteFieldGroup);
}

TNvECName CurveOf(TNvKExNamedGroupType Group) { return static_cast<TNvECName>(static_cast<int>(Group)); }

// GroupOfCode: false for a code that names none of the 31 groups.
bool GroupOfCode(Word Code, TNvKExNamedGroupType &Group) {
  // Searches by wire code. When nothing matches, Group is left as it was, so callers must test the
  // result before using it.
  for (int G = 0; G < kNamedGroupCount; ++G) {
    if (NamedGroupCode(static_cast<TNvKExNamedGroupType>(G)) == Code) {
      Group = static_cast<TNvKExNamedGroupType>(G);
      return true;
    }
  }
  return false;
}

// The size of a public value and of a shared secret in a finite field group: 2048 bits give 256
// bytes.
Integer PrimeBytes(TNvFiniteFieldGroupType Type) { return GetFiniteFieldPrime(Type).BitCount() / 8; }

}  // namespace

TTLSKeyShareExtension::TTLSKeyShareExtension() = default;
TTLSKeyShareExtension::~TTLSKeyShareExtension() { Clear(); }

void TTLSKeyShareExtension::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= FCount) {
    RaiseListIndexError(Index);
  }
}

Integer TTLSKeyShareExtension::Find(TNvKExNamedGroupType KExNamedGroup) const {
  for (Integer I = 0; I < FCount; ++I) {
    if (FEntries[I].KExNamedGroup == KExNamedGroup) {
      return I;
    }
  }
  return -1;
}

// Resets the next slot before use and returns a reference into FEntries, not a copy. A group can
// occur once only, so the number of groups also limits the number of entries. No keys are made
// here.
TNvKeyShareEntry &TTLSKeyShareExtension::NewEntry(TNvKExNamedGroupType Group) {
  if (Find(Group) >= 0) {
    Raise(E::seDuplicateKExNamedGroup);
  }
  TNvKeyShareEntry &Entry = FEntries[FCount];
  Entry = TNvKeyShareEntry{};
  Entry.KExNamedGroup = Group;
  ++FCount;
  return Entry;
}

void TTLSKeyShareExtension::MakeKeys(TNvKeyShareEntry &Entry) {
  if (IsFiniteField(Entry.KExNamedGroup)) {
    const TNvFiniteFieldGroupType Type = FiniteFieldOf(Entry.KExNamedGroup);
    // The private exponent is half as long as the prime: 2048 / 16 = 128 bytes, or 1024 bits.
    TBytes X(static_cast<size_t>(GetFiniteFieldPrime(Type).BitCount() / 16));
    NvProcessRandom().Random(X, 0, X.size());
    Entry.PrivateDHX = TBigInteger(X);
    // X still holds the private exponent after the number has been built, so its bytes are wiped
    // before the buffer is released.
    WipeBytes(X);
  } else {
    auto Key = std::make_unique<TNvKey>();
    Key->GenerateEC(CurveOf(Entry.KExNamedGroup), &NvProcessRandom());
    Entry.PrivateECKey = std::move(Key);
  }
}

void TTLSKeyShareExtension::Add(TNvKExNamedGroupType KExNamedGroup) {
  TNvKeyShareEntry &Entry = NewEntry(KExNamedGroup);
  try {
    MakeKeys(Entry);
  } catch (...) {
    // Undoes NewEntry, so a failed key generation does not leave an entry without keys. The new
    // entry is the last one, so lowering FCount is enough to remove it.
    Entry = TNvKeyShareEntry{};
    --FCount;
    throw;
  }
}

void TTLSKeyShareExtension::Add(TNvECName ECName) { Add(static_cast<TNvKExNamedGroupType>(static_cast<int>(ECName))); }

void TTLSKeyShareExtension::Add(TNvFiniteFieldGroupType FFGType) {
  Add(static_cast<TNvKExNamedGroupType>(kFirstFiniteFieldGroup + static_cast<int>(FFGType)));
}

void TTLSKeyShareExtension::Clear() {
  for (Integer I = 0; I < FCount; ++I) {
    // Overwriting the entry frees its EC key and drops its private exponent, so neither stays
    // behind in an unused slot.
    FEntries[I] = TNvKeyShareEntry{};
  }
  FCount = 0;
  GreaseType = TNvGreaseType::gtNone;
}

TNvKExNamedGroupType TTLSKeyShareExtension::GetKExNamedGroup(Integer Index) const {
  CheckIndex(Index);
  return FEntries[Index].KExNamedGroup;
}

// The entry keeps ownership. The result is null for a finite field group and for an entry whose
// key pair has not been made yet.
TNvKey *TTLSKeyShareExtension::GetPrivateECKey(Integer Index) const {
  CheckIndex(Index);
  return FEntries[Index].PrivateECKey.get();
}

const TBytes &TTLSKeyShareExtension::GetPublicECPoint(Integer Index) const {
  CheckIndex(Index);
  return FEntries[Index].PublicECPoint;
}

const TBigInteger &TTLSKeyShareExtension::GetPrivateDHX(Integer Index) const {
  CheckIndex(Index);
  return FEntries[Index].PrivateDHX;
}

const TBigInteger &TTLSKeyShareExtension::GetPublicDHY(Integer Index) const {
  CheckIndex(Index);
  return FEntries[Index].PublicDHY;
}

void TTLSKeyShareExtension::SetPrivateECKey(Integer Index, std::unique_ptr<TNvKey> Key) {
  CheckIndex(Index);
  // A finite field entry has no EC key to replace, and null is refused. Whether the key's curve
  // matches the group is not checked, so the caller must see to that.
  if (IsFiniteField(FEntries[Index].KExNamedGroup) || Key == nullptr) {
    Raise(E::seInvalidInputArgs);
  }
  FEntries[Index].PrivateECKey = std::move(Key);
}

// Returns the public value to send. It creates a missing key pair on the way, which happens for
// entries copied by AssignTo or read from a group-only message, and so the method is not const.
TBytes TTLSKeyShareExtension::KeyExchange(Integer Index) {
  CheckIndex(Index);
  TNvKeyShareEntry &Entry = FEntries[Index];
  if (IsFiniteField(Entry.KExNamedGroup)) {
    const TNvFiniteFieldGroupType Type = FiniteFieldOf(Entry.KExNamedGroup);
    if (Entry.PrivateDHX.IsZero()) {
      MakeKeys(Entry);
    }
    const TBigInteger Y = FiniteFieldGenerator().ModPow(Entry.PrivateDHX, GetFiniteFieldPrime(Type));
    // Written at the full size of the prime, even if the number itself is shorter, because Parse
    // refuses any other length.
    return Y.GetBytes(PrimeBytes(Type));
  }
  if (Entry.PrivateECKey == nullptr) {
    MakeKeys(Entry);
  }
  return Entry.PrivateECKey->ECData().PublicPoint;
}

// Combines this side's private key with the peer's public value. It makes no keys: the own key
// pair must exist already, and the peer's object must have been filled by Parse.
TSecretBytes TTLSKeyShareExtension::SharedSecret(Integer Index, const TTLSKeyShareExtension &Peer,
                                                 Integer PeerIndex) const {
  CheckIndex(Index);
  Peer.CheckIndex(PeerIndex);
  const TNvKeyShareEntry &Mine = FEntries[Index];
  const TNvKeyShareEntry &Theirs = Peer.FEntries[PeerIndex];
  if (Mine.KExNamedGroup != Theirs.KExNamedGroup) {
    Raise(E::seInvalidEllipticCurveName);
  }
  if (IsFiniteField(Mine.KExNamedGroup)) {
    const TNvFiniteFieldGroupType Type = FiniteFieldOf(Mine.KExNamedGroup);
    if (Mine.PrivateDHX.IsZero() || Theirs.PublicDHY.IsZero()) {
      Raise(E::seInvalidInputArgs);
    }
    // The secret has the full size of the prime, 256 bytes for ffDHE2048, so both ends get the
    // same number of bytes whatever the value.
    TBytes Z = Theirs.PublicDHY.ModPow(Mine.PrivateDHX, GetFiniteFieldPrime(Type)).GetBytes(PrimeBytes(Type));
    TSecretBytes Result(Z.data(), Z.size());
    // The plain buffer is wiped as soon as the secret container has been built from it.
    WipeBytes(Z);
    return Result;
  }
  if (Mine.PrivateECKey == nullptr || Theirs.PublicECPoint.empty()) {
    Raise(E::seInvalidInputArgs);
  }
  return Mine.PrivateECKey->CalcSharedSecret(Theirs.PublicECPoint);
}

void TTLSKeyShareExtension::EncodeData(THandshakeMessage &Message) {
  if (Entity == TNvSSLConnectionEnd::ceServer) {
    // A server with no entry writes an empty body. Otherwise it answers with its first entry alone
    // and without a list length.
    if (FCount == 0) {
      return;
    }
    Message.WriteInt16(NamedGroupCode(FEntries[0].KExNamedGroup));
    // With OnlyRequest set, the body is just the group code, the form a HelloRetryRequest uses.
    if (!OnlyRequest) {
      Message.WriteBuf16(KeyExchange(0));
    }
    return;
  }
  std::vector<TBytes> Keys;
  Integer Total = 0;
  for (Integer I = 0; I < FCount; ++I) {
    Keys.push_back(OnlyRequest ? TBytes{} : KeyExchange(I));
    // An entry costs two bytes for the group, two for the length, and the key itself: 36 bytes for
    // x25519 with its 32-byte key.
    Total += OnlyRequest ? 2 : 4 + static_cast<Integer>(Keys.back().size());
  }
  if (GreaseType != TNvGreaseType::gtNone) {
    // The GREASE entry has a two-byte code, a two-byte length and one zero byte. With a single
    // x25519 entry the list length is then 41.
    Total += 5;
  }
  Message.WriteInt16(static_cast<uint16_t>(Total));
  if (GreaseType != TNvGreaseType::gtNone) {
    Message.WriteInt16(GreaseValue(GreaseType));
    Message.WriteInt16(1);
    Message.WriteInt8(0);
  }
  for (Integer I = 0; I < FCount; ++I) {
    Message.WriteInt16(NamedGroupCode(FEntries[I].KExNamedGroup));
    if (!OnlyRequest) {
      Message.WriteBuf16(Keys[static_cast<size_t>(I)]);
    }
  }
}

void TTLSKeyShareExtension::Parse(THandshakeMessage &Message) {
  Clear();
  if (Message.RestCount() == 0) {
    return;
  }
  const bool LocalServer = Entity == TNvSSLConnectionEnd::ceServer;
  // A server's answer has no list length, so the whole body counts. For a client's list the count
  // is read below. Left is lowered by hand with each read and must stay in step with the message.
  Integer Left = Message.RestCount();
  if (LocalServer) {
    Left = Message.ReadInt16();
    if (Left > Message.RestCount()) {
      Raise(E::seWrongExtensionData);
    }
  }
  while (Left > 0) {
    const Word Code = Message.ReadInt16();
    Left -= 2;
    if (Left < 2) {
      // A HelloRetryRequest names the group alone.
      TNvKExNamedGroupType Group;
      if (!GroupOfCode(Code, Group)) {
        if (LocalServer) {
          continue;
        }
        Raise(E::seInvalidEllipticCurveName);
      }
      // Reserves the group without keys or a peer value. KeyExchange makes the key pair if one is
      // asked for.
      NewEntry(Group);
      if (Left == 1) {
        Raise(E::seWrongExtensionData);
      }
      break;
    }
    const Integer Length = Message.ReadInt16();
    Left -= 2;
    // Tested before the read, so a false length cannot take in bytes from beyond the list.
    if (Length > Left) {
      Raise(E::seWrongExtensionData);
    }
    TNvKExNamedGroupType Group;
    if (!GroupOfCode(Code, Group)) {
      // A server passes over groups it does not know, since clients offer several and may include
      // GREASE. A client cannot use an answer with an unknown group, so it raises.
      if (!LocalServer) {
        Raise(E::seInvalidEllipticCurveName);
      }
      Message.SkipRead(Length);
      Left -= Length;
      continue;
    }
    const TBytes Value = Message.Read(Length);
    Left -= Length;
    TNvKeyShareEntry &Entry = NewEntry(Group);
    if (IsFiniteField(Group)) {
      const TNvFiniteFieldGroupType Type = FiniteFieldOf(Group);
      const TBigInteger &P = GetFiniteFieldPrime(Type);
      TBigInteger Y(Value);
      if (Length != PrimeBytes(Type) || Y.Less(TBigInteger(2)) || Y.GreaterOrEqual(P)) {
        Raise(E::seWrongExtensionData);
      }
      Entry.PublicDHY = std::move(Y);
    } else {
      const auto Curve = TNvCustomECCryptography::Create(CurveOf(Group));
      std::unique_ptr<TNvECPoint> Point;
      try {
        // Decoded only to check the bytes. The point object is dropped, and the entry keeps the
        // encoded form that CalcSharedSecret takes. Any error from the decoder is reported as a
        // wrong point format.
        Point = Curve->DecodePointFromOctetString(Value, 0, Value.size());
      } catch (const ENvError &) {
        Raise(E::seWrongECPointFormat);
      }
      const auto *BI = dynamic_cast<const TNvECPointBI *>(Point.get());
      // The point at infinity is refused as a public value. Points of another class are not put
      // through this test, as the cast gives null for them.
      if (BI != nullptr && BI->Infinity) {
        Raise(E::seWrongECPointFormat);
      }
      Entry.PublicECPoint = Value;
    }
    // The entry now holds the peer's public value together with a fresh key pair of our own for
    // the same group, which a server's KeyExchange can then send back.
    MakeKeys(Entry);
  }
  // A server answers with exactly one group, so a client refuses a body with more than one entry.
  if (!LocalServer && FCount != 1) {
    Raise(E::seInvalidEllipticCurveName);
  }
}

void TTLSKeyShareExtension::AssignTo(TTLSHelloExtension &Dest) const {
  auto *D = SameClass<TTLSKeyShareExtension>(Dest);
  if (D == nullptr) {
    TTLSHelloExtension::AssignTo(Dest);
    return;
  }
  D->Clear();
  // Has to follow the Clear, which resets GreaseType.
  D->GreaseType = GreaseType;
  for (Integer I = 0; I < FCount; ++I) {
    // Only the groups are copied. Private and public values stay behind, so the copy draws fresh
    // keys when KeyExchange is first called on it.
    D->FEntries[I].KExNamedGroup = FEntries[I].KExNamedGroup;
  }
  D->FCount = FCount;
}

}  // namespace qn
