/*
 * Converts between TLS wire values and the library's enums, and holds the cipher suite, ticket and
 * session containers plus the finite-field primes. Byte codes go through plain lookups, some of
 * which fall back to a default on unknown input while others throw ENvError. Version choice walks
 * a protocol set from one end and stops at the first member found. A session owns its master
 * secret and its ticket list; copying one wipes the secret being replaced and duplicates the
 * tickets, so source and destination share no ticket objects. The primes are parsed once, on first
 * use, and then handed out by reference.
 */
#include "tls/NvSSLTypes.h"

#include <algorithm>

#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"
#include "tls/CipherSuites.h"

namespace qn {

// Inverse of FindContentType. ctUnknown, or a value outside the enum, yields 0, which
// FindContentType maps back to ctUnknown, so the round trip holds for that case too.
uint8_t ContentTypeCode(TNvContentType Value) {
  switch (Value) {
    case TNvContentType::ctChangeCipherSpec:
      return 20;
    case TNvContentType::ctAlert:
      return 21;
    case TNvContentType::ctHandshake:
      return 22;
    case TNvContentType::ctApplicationData:
      return 23;
    case TNvContentType::ctHeartBeat:
      return 24;
    case TNvContentType::ctUnknown:
      break;
  }
  return 0;
}

// ---- versions --------------------------------------------------------------------------

TNvSSLVersionRec TNvSSLVersionHelper::GetVersion(TNvSSLProtocol Protocol) {
  switch (Protocol) {
    case TNvSSLProtocol::spSsl3:
      return {3, 0};
    case TNvSSLProtocol::spTls1:
      return {3, 1};
    case TNvSSLProtocol::spTls11:
      return {3, 2};
    case TNvSSLProtocol::spTls12:
    case TNvSSLProtocol::spTls13:
      return {3, 3};
  }
  throw ENvError(TNvErrorCode::seInvalidInputArg);
}

TNvSSLProtocol TNvSSLVersionHelper::GetProtocol(TNvSSLVersionRec Version) {
  // Folds the pair into one number for comparison: {3, 1} becomes 31 and {3, 3} becomes 33.
  // Anything above 32, such as {3, 4}, is reported as spTls12, and anything not matched below,
  // such as {3, 0}, falls through to spSsl3.
  const int V = Version.Major * 10 + Version.Minor;
  if (V > 32)
    return TNvSSLProtocol::spTls12;
  if (V == 32)
    return TNvSSLProtocol::spTls11;
  if (V == 31)
    return TNvSSLProtocol::spTls1;
  return TNvSSLProtocol::spSsl3;
}

// Relies on the enumerators running without gaps from 0 to spTls13, oldest first. An empty set
// also returns spSsl3, so a caller that must tell the two cases apart has to test the set itself.
TNvSSLProtocol TNvSSLVersionHelper::GetMinProtocol(TNvSSLProtocols Protocols) {
  for (int I = 0; I <= static_cast<int>(TNvSSLProtocol::spTls13); ++I)
    if (Protocols.Contains(static_cast<TNvSSLProtocol>(I)))
      return static_cast<TNvSSLProtocol>(I);
  return TNvSSLProtocol::spSsl3;
}

// Same walk as GetMinProtocol but from spTls13 downwards, with the same spSsl3 result for an empty
// set.
TNvSSLProtocol TNvSSLVersionHelper::GetMaxProtocol(TNvSSLProtocols Protocols) {
  for (int I = static_cast<int>(TNvSSLProtocol::spTls13); I >= 0; --I)
    if (Protocols.Contains(static_cast<TNvSSLProtocol>(I)))
      return static_cast<TNvSSLProtocol>(I);
  return TNvSSLProtocol::spSsl3;
}

// Finds the highest supported version not above MaxProtocol. With spTls1 and spTls12 supported and
// a maximum of spTls11, the walk skips spTls11 and settles on spTls1. ResProtocol is written only
// on success; on false it keeps the caller's value.
bool TNvSSLVersionHelper::CheckMaxSupportedProtocol(TNvSSLProtocols SupportedProtocols, TNvSSLProtocol MaxProtocol,
                                                    TNvSSLProtocol &ResProtocol) {
  for (int I = static_cast<int>(MaxProtocol); I >= 0; --I) {
    if (SupportedProtocols.Contains(static_cast<TNvSSLProtocol>(I))) {
      ResProtocol = static_cast<TNvSSLProtocol>(I);
      return true;
    }
  }
  return false;
}

TNvSSLProtocol TNvSSLVersionHelper::GetMaxSupportedProtocol(TNvSSLProtocols SupportedProtocols,
                                                            TNvSSLProtocol MaxProtocol) {
  // Only a placeholder: if no version matches, the throw below keeps this spSsl3 from being
  // returned as though it had been negotiated.
  TNvSSLProtocol Result = TNvSSLProtocol::spSsl3;
  if (!CheckMaxSupportedProtocol(SupportedProtocols, MaxProtocol, Result))
    throw ENvError(TNvErrorCode::seNotAgreeOnProtocol);
  return Result;
}

// ---- compression, content and handshake types -------------------------------------------

TNvCompression TNvCompressionHelper::ToCompression(uint8_t Value) {
  if (Value == 0)
    return TNvCompression::csNone;
  if (Value == 1)
    return TNvCompression::csRequired;
  throw ENvError(TNvErrorCode::seInvalidCompressionAlgorithm);
}

// Builds the list of method codes to offer. Code 0, no compression, is included even for
// csRequired, so that case yields the two bytes 0 and 1.
TBytes TNvCompressionHelper::CompressionToBuf(TNvCompression Compression) {
  if (Compression == TNvCompression::csNone)
    return TBytes{0};
  return TBytes{0, 1};
}

// Unlisted codes give ctUnknown instead of an exception, leaving the reaction to the caller.
TNvContentType TNvLayersHelper::FindContentType(uint8_t Value) {
  switch (Value) {
    case 23:
      return TNvContentType::ctApplicationData;
    case 22:
      return TNvContentType::ctHandshake;
    case 20:
      return TNvContentType::ctChangeCipherSpec;
    case 21:
      return TNvContentType::ctAlert;
    case 24:
      return TNvContentType::ctHeartBeat;
    default:
      return TNvContentType::ctUnknown;
  }
}

TNvHandshakeType TNvLayersHelper::FindHandshakeType(uint8_t Value) {
  // Guards the cast below, which works because the enumerators carry the wire codes as their
  // values. A code absent here, for example 3, comes back as htNothing, so a new handshake type
  // must be added to this table as well as to the enum.
  static constexpr uint8_t kCodes[] = {0, 1, 2, 4, 5, 8, 11, 12, 13, 14, 15, 16, 20, 24, 201, 202, 203, 204, 254, 255};
  for (uint8_t Code : kCodes)
    if (Code == Value)
      return static_cast<TNvHandshakeType>(Code);
  return TNvHandshakeType::htNothing;
}

// ---- offered suites --------------------------------------------------------------------

String TNvSSLCipherSuiteItem::GetAsString() const { return TCipherSuites::CipherAlgorithmToName(FCipherAlgorithm); }

// Trims and upper-cases the text before the lookup, so surrounding blanks and letter case in the
// input make no difference.
void TNvSSLCipherSuiteItem::SetAsString(const String &Value) {
  FCipherAlgorithm = TCipherSuites::NameToCipherAlgorithm(UpperCase(Trim(Value)));
}

void TNvSSLCipherSuiteItem::AssignTo(TNvCollectionItem &Dest) const {
  // The pointer form of dynamic_cast gives null for a foreign item type, which lets the mismatch
  // surface as the library's own seAssignError.
  auto *Item = dynamic_cast<TNvSSLCipherSuiteItem *>(&Dest);
  if (Item == nullptr)
    throw ENvError(TNvErrorCode::seAssignError);
  Item->FCipherAlgorithm = FCipherAlgorithm;
}

// The factory supplies TNvSSLCipherSuiteItem objects; the unchecked static_casts in the methods
// below depend on that type.
TNvSSLCipherSuites::TNvSSLCipherSuites(void *AOwner)
    : TNvCollection(AOwner, [] { return std::make_unique<TNvSSLCipherSuiteItem>(); }) {}

// Returns a separate array in collection order, so later edits to the collection do not alter it.
TNvSSLCipherAlgorithmArray TNvSSLCipherSuites::GetCipherSuites() const {
  TNvSSLCipherAlgorithmArray Result;
  Result.reserve(static_cast<size_t>(Count()));
  for (Integer I = 0; I < Count(); ++I)
    Result.push_back(GetCipherSuite(I));
  return Result;
}

TNvSSLCipherAlgorithm TNvSSLCipherSuites::GetCipherSuite(Integer Index) const {
  return static_cast<const TNvSSLCipherSuiteItem &>(Item(Index)).CipherAlgorithm();
}

void TNvSSLCipherSuites::SetCipherSuite(Integer Index, TNvSSLCipherAlgorithm Value) {
  static_cast<TNvSSLCipherSuiteItem &>(Item(Index)).SetCipherAlgorithm(Value);
  // Must follow the assignment, so that whatever Update sets off sees the new value.
  Update();
}

// Does no duplicate check: adding the same suite twice requests two items.
void TNvSSLCipherSuites::AddSuite(TNvSSLCipherAlgorithm Value) {
  static_cast<TNvSSLCipherSuiteItem &>(Add()).SetCipherAlgorithm(Value);
}

// ---- tickets and sessions --------------------------------------------------------------

void TNvNewSessionTicket::AssignTo(TNvNewSessionTicket &Dest) const {
  Dest.CreateTime = CreateTime;
  Dest.Lifetime = Lifetime;
  Dest.AgeAdd = AgeAdd;
  Dest.Nonce = Nonce;
  Dest.Ticket = Ticket;
  Dest.Hash = Hash;
}

// Takes ownership and returns the new item's index, which is the last one because items are
// appended; the first ticket gets 0.
Integer TNvNewSessionTicketList::Add(std::unique_ptr<TNvNewSessionTicket> Item) {
  FItems.push_back(std::move(Item));
  return Count() - 1;
}

// The list keeps ownership. The reference stays valid until that entry is replaced or the list is
// cleared or destroyed; adding more tickets does not move the ticket object itself.
TNvNewSessionTicket &TNvNewSessionTicketList::NewSessionTicket(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  return *FItems[static_cast<size_t>(Index)];
}

void TNvNewSessionTicketList::SetNewSessionTicket(Integer Index, std::unique_ptr<TNvNewSessionTicket> Item) {
  if (Index < 0 || Index >= Count() || !Item)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  // Destroys the ticket previously held here, so references obtained earlier for this index become
  // dangling.
  FItems[static_cast<size_t>(Index)] = std::move(Item);
}

void TNvNewSessionTicketList::Clear() { FItems.clear(); }

void TNvNewSessionTicketList::Assign(const TNvNewSessionTicketList &Source) {
  // Without this check, assigning a list to itself would clear the source before anything was
  // copied.
  if (&Source == this)
    return;
  Clear();
  for (const auto &Ticket : Source.FItems) {
    // Deep copy: a fresh instance is created and then filled, so changing a ticket in one list
    // leaves the other untouched.
    auto Copy = Ticket->NewInstance();
    Ticket->AssignTo(*Copy);
    Add(std::move(Copy));
  }
}

// Wipes the secret while its buffer still exists, before the member's own destructor releases the
// memory.
TNvSSLSessionInfo::~TNvSSLSessionInfo() { WipeMasterSecret(); }

void TNvSSLSessionInfo::WipeMasterSecret() { WipeBytes(FMasterSecret); }

void TNvSSLSessionInfo::AssignTo(TNvSSLSessionInfo &Dest) const {
  if (&Dest == this)
    return;
  // Written directly and not through SetInitialized, which would run Clear on Dest when the value
  // is false.
  Dest.FInitialized = FInitialized;
  Dest.CipherAlgorithm = CipherAlgorithm;
  Dest.Compression = Compression;
  Dest.Protocol = Protocol;
  Dest.RemoteCertificate = RemoteCertificate;
  Dest.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  Dest.SessionID = SessionID;
  Dest.UseExtendedMasterSecret = UseExtendedMasterSecret;
  Dest.TicketNonce = TicketNonce;
  Dest.NewSessionTicketCount = NewSessionTicketCount;
  // Goes through the setter so that the secret Dest held before is wiped, which a plain member
  // assignment would not do.
  Dest.SetMasterSecret(FMasterSecret);
  Dest.FNewSessionTickets.Assign(FNewSessionTickets);
}

// Partial reset: the session ID, cipher, protocol, certificate and initialized flag keep their
// values. Only the secret, the extended master secret flag and the tickets are dropped.
void TNvSSLSessionInfo::Clear() {
  WipeMasterSecret();
  UseExtendedMasterSecret = false;
  FNewSessionTickets.Clear();
}

// Passing false also discards the secret and tickets through Clear, while passing true changes
// nothing but the flag.
void TNvSSLSessionInfo::SetInitialized(bool Value) {
  FInitialized = Value;
  if (!Value)
    Clear();
}

void TNvSSLSessionInfo::SetMasterSecret(const TBytes &Value) {
  // Copied before the wipe because Value may refer to FMasterSecret itself, in which case wiping
  // first would destroy the input. The wipe in turn must come before the move, which gives up the
  // old buffer.
  TBytes Copy(Value);
  WipeMasterSecret();
  FMasterSecret = std::move(Copy);
}

// ---- finite-field groups ---------------------------------------------------------------

namespace {

// RFC 7919 primes; all five share their beginning.
const char kFFCommon[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF9"
    "7D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FB"
    "B96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA"
    "886B423861";
// Completes kFFCommon: 490 shared hex digits plus these 22 make 512 digits, or 2048 bits.
const char kFF2048Tail[] = "285C97FFFFFFFFFFFFFFFF";
// Holds everything after kFFCommon, not just what the previous size lacks. The longer tails repeat
// most of these digits and diverge shortly before the closing run of F digits, so tails must not
// be chained together.
const char kFF3072Tail[] =
    "1FCFDCDE355B3B6519035BBC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91CAEFE130985"
    "139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B"
    "0DEADA1DBF9A42D5C4484E0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B66C62E37FFFFFFFFFFFFFFFF";
const char kFF4096Tail[] =
    "1FCFDCDE355B3B6519035BBC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91CAEFE130985"
    "139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B"
    "0DEADA1DBF9A42D5C4484E0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB7930E9E4E5"
    "8857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A7135C886EFB4318AED6A1E012D9E6832A907600A91"
    "8130C46DC778F971AD0038092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF8EC9B55A7F"
    "88A46B4DB5A851F44182E1C68A007E5E655F6AFFFFFFFFFFFFFFFF";
const char kFF6144Tail[] =
    "1FCFDCDE355B3B6519035BBC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91CAEFE130985"
    "139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B"
    "0DEADA1DBF9A42D5C4484E0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB7930E9E4E5"
    "8857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A7135C886EFB4318AED6A1E012D9E6832A907600A91"
    "8130C46DC778F971AD0038092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF8EC9B55A7F"
    "88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A4E677D2C38532A3A23BA4442CAF53EA63BB454329B"
    "7624C8917BDD64B1C0FD4CB38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477A52471F7A9"
    "A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E7FB29F8C183023C3587E38DA0077D9B4763E4E4B94"
    "B2BBC194C6651E77CAF992EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538CD72B03746A"
    "E77F5E62292C311562A846505DC82DB854338AE49F5235C95B91178CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC"
    "6B80D63FDD4A8E9ADB1E6962A69526D43161C1A41D570D7938DAD4A40E329CD0E40E65FFFFFFFFFFFFFFFF";
const char kFF8192Tail[] =
    "1FCFDCDE355B3B6519035BBC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91CAEFE130985"
    "139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B"
    "0DEADA1DBF9A42D5C4484E0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB7930E9E4E5"
    "8857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A7135C886EFB4318AED6A1E012D9E6832A907600A91"
    "8130C46DC778F971AD0038092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF8EC9B55A7F"
    "88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A4E677D2C38532A3A23BA4442CAF53EA63BB454329B"
    "7624C8917BDD64B1C0FD4CB38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477A52471F7A9"
    "A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E7FB29F8C183023C3587E38DA0077D9B4763E4E4B94"
    "B2BBC194C6651E77CAF992EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538CD72B03746A"
    "E77F5E62292C311562A846505DC82DB854338AE49F5235C95B91178CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC"
    "6B80D63FDD4A8E9ADB1E6962A69526D43161C1A41D570D7938DAD4A40E329CCFF46AAA36AD004CF600C8381E425A31D9"
    "51AE64FDB23FCEC9509D43687FEB69EDD1CC5E0B8CC3BDF64B10EF86B63142A3AB8829555B2F747C932665CB2C0F1CC0"
    "1BD70229388839D2AF05E454504AC78B7582822846C0BA35C35F5C59160CC046FD8251541FC68C9C86B022BB7099876A"
    "460E7451A8A93109703FEE1C217E6C3826E52C51AA691E0E423CFC99E9E31650C1217B624816CDAD9A95F9D5B8019488"
    "D9C0A0A1FE3075A577E23183F81D4A3F2FA4571EFC8CE0BA8A4FE8B6855DFE72B0A66EDED2FBABFBE58A30FAFABE1C5D"
    "71A87E2F741EF8C1FE86FEA6BBFDE530677F0D97D11D49F7A8443D0822E506A9F4614E011E2A94838FF88CD68C8BB7C5"
    "C6424CFFFFFFFFFFFFFFFF";

struct TFiniteFieldGroups {
  TBigInteger Generator{2};
  TBigInteger Primes[5];
  TFiniteFieldGroups() {
    // The order must match the enumerators of TNvFiniteFieldGroupType, since GetFiniteFieldPrime
    // uses the enum value as an index into Primes.
    const char *Tails[5] = {kFF2048Tail, kFF3072Tail, kFF4096Tail, kFF6144Tail, kFF8192Tail};
    for (int I = 0; I < 5; ++I)
      Primes[I] = TBigInteger(AnsiString(kFFCommon) + Tails[I], 16);
  }
};

// A function-local static is built on the first call, and C++ guarantees that concurrent first
// calls construct it just once. Parsing the long hex strings is therefore put off until a group is
// needed.
const TFiniteFieldGroups &Groups() {
  static const TFiniteFieldGroups Instance;
  return Instance;
}

}  // namespace

const TBigInteger &GetFiniteFieldPrime(TNvFiniteFieldGroupType GroupType) {
  // Converting to an unsigned type turns a negative enum value into a huge index, so the single
  // comparison below rejects both ends of the range.
  const auto Index = static_cast<size_t>(GroupType);
  if (Index >= 5)
    throw ENvError(TNvErrorCode::seInternalError);
  return Groups().Primes[Index];
}

// One generator, 2, serves all five groups. If this is the first access, the call also parses the
// primes.
const TBigInteger &FiniteFieldGenerator() { return Groups().Generator; }

}  // namespace qn
