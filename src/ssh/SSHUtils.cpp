/*
 * Maps SSH algorithm enumerators to their protocol names and back, fills the default algorithm
 * offers, builds the host-key name-list and parses the rekey limit. Two constant tables, for MACs
 * and key exchanges, serve the lookups in both directions, while compression and public-key names
 * are handled in code. An item's text passes through ItemText before its lookup, and a lookup that
 * finds nothing in the tables raises ENvError. The connection and channel objects hold only what
 * others set in them, and call their OnFree handler on destruction.
 */
#include "ssh/SSHUtils.h"

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>

#include "nvio/NvTcpConnection.h"

namespace qn {

namespace {

using H = TNvHMACAlgorithm;
using KE = TNvKeyExchangeAlgorithm;
using CA = TNvCompressionAlgorithm;
using HA = TNvHashAlgorithm;

struct THmacRow {
  H Algorithm;
  const char *Name;
  HA Hash;
  bool Etm;
};

// Lookups match on the enumerator or the name, so row order carries no meaning. The SHA-1 rows can
// still be chosen by name although DefaultHMACAlgorithms does not offer them.
const THmacRow kHmacs[] = {
    {H::hmacSHA1, "hmac-sha1", HA::haSHA1, false},
    {H::hmacSHA2_256, "hmac-sha2-256", HA::haSHA256, false},
    {H::hmacSHA2_512, "hmac-sha2-512", HA::haSHA512, false},
    {H::hmacSHA1_etm, "hmac-sha1-etm@openssh.com", HA::haSHA1, true},
    {H::hmacSHA2_256_etm, "hmac-sha2-256-etm@openssh.com", HA::haSHA256, true},
    {H::hmacSHA2_512_etm, "hmac-sha2-512-etm@openssh.com", HA::haSHA512, true},
};

// An enumerator without a row raises here, so a new MAC needs a row before its name, hash, size or
// Etm flag can be read. The reference points into the constant table and stays valid.
const THmacRow &HmacRow(H Algorithm) {
  for (const auto &R : kHmacs) {
    if (R.Algorithm == Algorithm) {
      return R;
    }
  }
  throw ENvError(TNvErrorCode::seInvalidHashAlgorithm);
}

struct TKexRow {
  KE Algorithm;
  const char *Name;
  HA Hash;
};

// The hash belongs to the method and cannot always be read from its name: ecdh-sha2-nistp521 goes
// with SHA-512 and ecdh-sha2-nistp384 with SHA-384. Each method has one name here; the second
// Curve25519 name is handled apart.
const TKexRow kKexes[] = {
    {KE::keCurve25519Sha256, "curve25519-sha256", HA::haSHA256},
    {KE::keECDHSha2Nistp521, "ecdh-sha2-nistp521", HA::haSHA512},
    {KE::keECDHSha2Nistp384, "ecdh-sha2-nistp384", HA::haSHA384},
    {KE::keECDHSha2Nistp256, "ecdh-sha2-nistp256", HA::haSHA256},
    {KE::keDHExchSha256, "diffie-hellman-group-exchange-sha256", HA::haSHA256},
    {KE::keDHGroup16Sha512, "diffie-hellman-group16-sha512", HA::haSHA512},
    {KE::keDHGroup18Sha512, "diffie-hellman-group18-sha512", HA::haSHA512},
    {KE::keDHGroup14Sha256, "diffie-hellman-group14-sha256", HA::haSHA256},
    {KE::keDHGroup14Sha1, "diffie-hellman-group14-sha1", HA::haSHA1},
    {KE::keDHGroup1Sha1, "diffie-hellman-group1-sha1", HA::haSHA1},
    {KE::keDHExchSha1, "diffie-hellman-group-exchange-sha1", HA::haSHA1},
};

// The older name of the Curve25519 method (RFC 8731 section 3.1).
constexpr const char *kCurve25519LibsshName = "curve25519-sha256@libssh.org";

const TKexRow &KexRow(KE Algorithm) {
  for (const auto &R : kKexes) {
    if (R.Algorithm == Algorithm) {
      return R;
    }
  }
  throw ENvError(TNvErrorCode::seInvalidKeyExchangeAlgorithm);
}

// The name lookups compare exactly and their names are in lower case, so " HMAC-SHA2-256 " must
// become "hmac-sha2-256" first. The view is used within the same expression that holds the trimmed
// text.
AnsiString ItemText(const String &Value) { return LowerCase(AnsiStringView(Trim(StringToUtf8(Value)))); }

}  // namespace

// ---- TSshNames ------------------------------------------------------------------------------

AnsiString TSshNames::HMACAlgorithmToSSH2Name(TNvHMACAlgorithm Algorithm) { return HmacRow(Algorithm).Name; }

TNvHMACAlgorithm TSshNames::SSH2NameToHMACAlgorithm(AnsiStringView Name) {
  for (const auto &R : kHmacs) {
    if (Name == R.Name) {
      return R.Algorithm;
    }
  }
  throw ENvError(TNvErrorCode::seInvalidHashAlgorithm);
}

bool TSshNames::IsEtm(TNvHMACAlgorithm Algorithm) { return HmacRow(Algorithm).Etm; }

TNvHashAlgorithm TSshNames::HMACHashAlgorithm(TNvHMACAlgorithm Algorithm) { return HmacRow(Algorithm).Hash; }

// The size is that of the full digest, so a plain MAC and its etm form, which share a hash, give
// the same size.
Integer TSshNames::GetHMACSize(TNvHMACAlgorithm Algorithm) {
  return CipherFactory::GetHashSize(HmacRow(Algorithm).Hash);
}

AnsiString TSshNames::KeyExchangeAlgorithmToSSH2Name(TNvKeyExchangeAlgorithm Algorithm) {
  const TKexRow &R = KexRow(Algorithm);
  if (Algorithm == KE::keCurve25519Sha256) {
    return AnsiString(R.Name) + "," + kCurve25519LibsshName;
  }
  return R.Name;
}

TNvKeyExchangeAlgorithm TSshNames::SSH2NameToKeyExchangeAlgorithm(AnsiStringView Name) {
  // The table has no row for this name, so it is tested before the search.
  if (Name == kCurve25519LibsshName) {
    return KE::keCurve25519Sha256;
  }
  for (const auto &R : kKexes) {
    if (Name == R.Name) {
      return R.Algorithm;
    }
  }
  throw ENvError(TNvErrorCode::seInvalidKeyExchangeAlgorithm);
}

TNvHashAlgorithm TSshNames::KeyExchangeHashAlgorithm(TNvKeyExchangeAlgorithm Algorithm) {
  return KexRow(Algorithm).Hash;
}

AnsiString TSshNames::CompressionAlgorithmToSSH2Name(TNvCompressionAlgorithm Algorithm) {
  // With no default label, a compiler that checks enum switches can report a new enumerator; a
  // value outside the enumeration reaches the throw.
  switch (Algorithm) {
    case CA::csaNone:
      return "none";
    case CA::csaZLib:
      return "zlib";
    case CA::csaZLibOpenSSH:
      return "zlib@openssh.com";
  }
  throw ENvError(TNvErrorCode::seInvalidCompressionAlgorithm);
}

TNvCompressionAlgorithm TSshNames::SSH2NameToCompressionAlgorithm(AnsiStringView Name) {
  if (Name == "none") {
    return CA::csaNone;
  }
  if (Name == "zlib") {
    return CA::csaZLib;
  }
  if (Name == "zlib@openssh.com") {
    return CA::csaZLibOpenSSH;
  }
  throw ENvError(TNvErrorCode::seInvalidCompressionAlgorithm);
}

AnsiString TSshNames::PublicKeyAlgorithmToSSH2Name(TNvAsymmetricAlgorithm Algorithm) {
  switch (Algorithm) {
    case TNvAsymmetricAlgorithm::aaDSA:
      return "ssh-dss";
    case TNvAsymmetricAlgorithm::aaRSA:
      return "ssh-rsa";
    case TNvAsymmetricAlgorithm::aaEC:
      return "ecdsa";
    // This includes aaNone, the value a TNvSSHConnectionInfo starts with, so its host-key
    // algorithm has no name until one is set.
    default:
      break;
  }
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

TNvAsymmetricAlgorithm TSshNames::SSH2NameToPublicKeyAlgorithm(AnsiStringView Name) {
  // "ecdsa" is the item name given by PublicKeyAlgorithmToSSH2Name and covers no particular curve,
  // so it is matched before CipherFactory is asked.
  if (Name == "ecdsa") {
    return TNvAsymmetricAlgorithm::aaEC;
  }
  return CipherFactory::SSH2NameToPublicKeyAlgorithm(Name);
}

// ---- Items ----------------------------------------------------------------------------------

String TNvSSHCipherItem::GetAsString() const {
  return Utf8ToString(CipherFactory::CipherAlgorithmToSSH2Name(Algorithm));
}

void TNvSSHCipherItem::SetAsString(const String &Value) {
  Algorithm = CipherFactory::SSH2NameToCipherAlgorithm(ItemText(Value));
}

String TNvSSHHMacAlgorithmItem::GetAsString() const {
  return Utf8ToString(TSshNames::HMACAlgorithmToSSH2Name(Algorithm));
}

void TNvSSHHMacAlgorithmItem::SetAsString(const String &Value) {
  Algorithm = TSshNames::SSH2NameToHMACAlgorithm(ItemText(Value));
}

String TNvSSHKeyExchangeAlgorithmItem::GetAsString() const {
  return Utf8ToString(TSshNames::KeyExchangeAlgorithmToSSH2Name(Algorithm));
}

void TNvSSHKeyExchangeAlgorithmItem::SetAsString(const String &Value) {
  Algorithm = TSshNames::SSH2NameToKeyExchangeAlgorithm(ItemText(Value));
}

String TNvSSHHostKeyAlgorithmItem::GetAsString() const {
  return Utf8ToString(TSshNames::PublicKeyAlgorithmToSSH2Name(Algorithm));
}

void TNvSSHHostKeyAlgorithmItem::SetAsString(const String &Value) {
  Algorithm = TSshNames::SSH2NameToPublicKeyAlgorithm(ItemText(Value));
}

// ---- Information objects ----------------------------------------------------------------------

TNvSSHConnectionInfo::TNvSSHConnectionInfo() = default;

// A derived part is already destroyed when the handler runs, so it may use Sender only as a
// TNvSSHConnectionInfo and not read Data of a TNvSSHClientInfo. The destructor is defined here
// because the unique_ptr needs the complete TNvTCPConnection, which the header only declares.
TNvSSHConnectionInfo::~TNvSSHConnectionInfo() {
  if (FOnFree) {
    try {
      FOnFree(*this);
    } catch (...) {
      // A destructor must not throw; the owner's handler only forgets the object.
    }
  }
}

// The reference holds until SetTCPConnection replaces the object or this object is destroyed.
TNvTCPConnection &TNvSSHConnectionInfo::TCPConnection() {
  if (!FTCPConnection) {
    FTCPConnection = std::make_unique<TNvTCPConnection>();
  }
  return *FTCPConnection;
}

void TNvSSHConnectionInfoUtils::SetTCPConnection(TNvSSHConnectionInfo &Obj, TRkVioTcp *Vio) {
  // The old object goes before the new one wraps Vio. If the construction throws, the pointer
  // stays null and the next TCPConnection call makes an empty object.
  Obj.FTCPConnection.reset();
  Obj.FTCPConnection = std::make_unique<TNvTCPConnection>(Vio, false);
}

// Only the handler runs here; the client, channel and other raw pointers are not freed.
TNvSSHChannelInfo::~TNvSSHChannelInfo() {
  if (FOnFree) {
    try {
      FOnFree(*this);
    } catch (...) {
      // As for the connection information.
    }
  }
}

// ---- TSshUtils --------------------------------------------------------------------------------

String TSshUtils::ClientVersionString(TNvSSHProtocol /*P*/) { return u"SSH-2.0-Mavrel_10.5"; }

// P has no effect, as TNvSSHProtocol has a single member. The text carries no line end.
String TSshUtils::ServerVersionString(TNvSSHProtocol /*P*/) { return u"SSH-2.0-Mavrel_10.5"; }

void TSshUtils::DefaultCiphers(TNvSSHCiphers &Ciphers) {
  using SA = TNvSymmetricAlgorithm;
  Ciphers.BeginUpdate();
  // Clearing first makes a repeated call give the same six items instead of appending them again.
  Ciphers.Clear();
  // What OpenSSH's client accepts by default: no CBC mode (RFC 4251 section 9.3.1, the
  // plaintext recovery attacks on it), no 64-bit block ciphers.
  for (SA A : {SA::saAES256_ctr, SA::saAES192_ctr, SA::saAES128_ctr, SA::saAES256_gcm, SA::saAES128_gcm,
               SA::saChaCha20Poly1305}) {
    Ciphers.AddAlgorithm(A);
  }
  Ciphers.EndUpdate();
}

void TSshUtils::DefaultHMACAlgorithms(TNvSSHHMacAlgorithms &Macs) {
  Macs.BeginUpdate();
  Macs.Clear();
  // Both etm forms stand before the plain ones, so they are preferred.
  for (H A : {H::hmacSHA2_256_etm, H::hmacSHA2_512_etm, H::hmacSHA2_256, H::hmacSHA2_512}) {
    Macs.AddAlgorithm(A);
  }
  Macs.EndUpdate();
}

void TSshUtils::DefaultKeyExchangeAlgorithms(TNvSSHKeyExchangeAlgorithms &Algorithms) {
  Algorithms.BeginUpdate();
  Algorithms.Clear();
  // These are the first eight rows of kKexes in the same order; the three SHA-1 methods are left
  // out.
  for (KE A : {KE::keCurve25519Sha256, KE::keECDHSha2Nistp521, KE::keECDHSha2Nistp384, KE::keECDHSha2Nistp256,
               KE::keDHExchSha256, KE::keDHGroup16Sha512, KE::keDHGroup18Sha512, KE::keDHGroup14Sha256}) {
    Algorithms.AddAlgorithm(A);
  }
  Algorithms.EndUpdate();
}

void TSshUtils::DefaultHostKeyAlgorithms(TNvSSHHostKeyAlgorithms &Algorithms) {
  Algorithms.BeginUpdate();
  Algorithms.Clear();
  // HostKeyAlgorithmList walks the items in this order, so RSA names come before ECDSA names
  // unless Preferred says otherwise.
  Algorithms.AddAlgorithm(TNvAsymmetricAlgorithm::aaRSA);
  Algorithms.AddAlgorithm(TNvAsymmetricAlgorithm::aaEC);
  Algorithms.EndUpdate();
}

// Any other name is its own key type. The result may be a view of the argument, so it must not
// outlive that text.
AnsiStringView TSshUtils::HostKeyTypeOf(AnsiStringView SignatureName) {
  if (SignatureName == "rsa-sha2-256" || SignatureName == "rsa-sha2-512") {
    return "ssh-rsa";
  }
  return SignatureName;
}

String TSshUtils::HostKeyAlgorithmList(const TNvSSHHostKeyAlgorithms &Algorithms,
                                       const std::vector<AnsiString> &Preferred,
                                       const std::vector<AnsiString> &Excluded) {
  std::vector<AnsiString> Names;
  for (Integer I = 0; I < Algorithms.Count(); ++I) {
    const AnsiString List = CipherFactory::PublicKeyAlgorithmToSSH2ListName(Algorithms.Items(I).Algorithm);
    size_t Start = 0;
    // Start may equal the size, for an empty list or after a final comma; that yields an empty
    // name, which is skipped. For "a,b" Start goes 0, 2, 4 and the loop ends.
    while (Start <= List.size()) {
      const size_t End = std::min(List.find(',', Start), List.size());
      const AnsiString Name = List.substr(Start, End - Start);
      Start = End + 1;
      // No SHA-1 signatures: an RSA host key signs with rsa-sha2-256/512 (RFC 8332) or not at all.
      if (Name.empty() || Name == "ssh-rsa" ||
          std::find(Excluded.begin(), Excluded.end(), HostKeyTypeOf(Name)) != Excluded.end() ||
          std::find(Names.begin(), Names.end(), Name) != Names.end()) {
        // Exclusion works on key types, so "ssh-rsa" in Excluded removes both rsa-sha2 names. A
        // name already collected from an earlier item keeps its first place.
        continue;
      }
      Names.push_back(Name);
    }
  }
  std::vector<AnsiString> Ordered;
  // With Names ecdsa-sha2-nistp256, rsa-sha2-512, rsa-sha2-256 and Preferred ssh-rsa, both RSA
  // names move to the front in their own order. The search in Ordered keeps a type repeated in
  // Preferred from adding its names twice.
  for (const AnsiString &Type : Preferred) {
    for (const AnsiString &Name : Names) {
      if (HostKeyTypeOf(Name) == Type && std::find(Ordered.begin(), Ordered.end(), Name) == Ordered.end()) {
        Ordered.push_back(Name);
      }
    }
  }
  for (const AnsiString &Name : Names) {
    if (std::find(Ordered.begin(), Ordered.end(), Name) == Ordered.end()) {
      Ordered.push_back(Name);
    }
  }
  AnsiString Out;
  for (const AnsiString &Name : Ordered) {
    if (!Out.empty()) {
      Out += ',';
    }
    Out += Name;
  }
  return Utf8ToString(Out);
}

// ---- Rekey limit ------------------------------------------------------------------------------

Int64 ParseRekeyLimit(String &Text) {
  // Only a truly empty text gives 0 here; one of blanks alone fails the conversion below.
  if (Text.empty()) {
    return 0;
  }
  // Without a suffix "512" gives 524288. The factors are powers of two, so scaling a normal double
  // adds no rounding error of its own.
  double Multiplier = 1024;
  String Number = Text;
  // G is sought in the whole text before M, and M before K, whatever their order in it. "1.5G"
  // gives 1610612736, while "10K 2M" stops at M, leaves "10K 2" as the number and raises.
  for (auto [Letter, Factor] : {std::pair<char16_t, double>{u'G', 1073741824.0}, {u'M', 1048576.0}, {u'K', 1024.0}}) {
    size_t P = Text.find(Letter);
    if (P != String::npos) {
      Number = Text.substr(0, P);
      // The caller's text is cut before the number is checked, so it stays cut even when the
      // conversion raises.
      Text.resize(P + 1);
      Multiplier = Factor;
      break;
    }
  }
  const AnsiString Digits = Trim(StringToUtf8(Number));
  double Value = 0;
  const char *End = Digits.data() + Digits.size();
  // from_chars takes a point as the decimal separator in any locale. The fixed format takes no
  // exponent, so "1e3" stops at the e and is refused because Ptr is not at End.
  auto [Ptr, Ec] = std::from_chars(Digits.data(), End, Value, std::chars_format::fixed);
  // from_chars also reads "inf" and "nan", hence the test for a finite value.
  if (Digits.empty() || Ec != std::errc() || Ptr != End || !std::isfinite(Value) || Value < 0) {
    throw EConvertError(u"'" + Number + u"' is not a valid rekey limit");
  }
  // Small numbers can round to 0, the same result as an empty text: "0.0001" is 0.1024 bytes.
  const double Bytes = std::nearbyint(Value * Multiplier);  // the default rounding: ties to even
  // As a double the constant is 2^63, so the strict comparison keeps the cast below in range:
  // "8589934592G" is exactly 2^63 and is refused. A product that overflowed to infinity fails here
  // too.
  if (!(Bytes < 9223372036854775807.0)) {
    throw EConvertError(u"'" + Number + u"' is not a valid rekey limit");
  }
  return static_cast<Int64>(Bytes);
}

}  // namespace qn
