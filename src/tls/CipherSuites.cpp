/*
 * Holds fixed tables of cipher suites, signature schemes and finite-field groups, and translates
 * between the program's enum values, the codes sent in TLS messages and text names. Going from an
 * enum value to its data is a bounds-checked array index; going back from a code or name is a
 * linear scan that returns the position found, cast to the enum. Both directions therefore rely on
 * table order matching enum order. Elliptic curves have no table here: their group codes, OIDs and
 * SSH names are read from ECParameters. The tables never change once built, so the lookups can be
 * called in any order.
 */
#include "tls/CipherSuites.h"

#include "crypto/Ciphers.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

using H = TNvHashAlgorithm;
using P = TNvSSLProtocol;

// Protocol range of the RC4 suites, whichever key exchange or MAC they use.
constexpr TNvSSLProtocols kSsl3ToTls1 = TNvSSLProtocols::Range(P::spSsl3, P::spTls1);
// Protocol range of the single DES suites, which TLS 1.2 no longer defines.
constexpr TNvSSLProtocols kSsl3ToTls11 = TNvSSLProtocols::Range(P::spSsl3, P::spTls11);
// Protocol range of the 3DES and AES CBC suites with a SHA-1 MAC. Their SHA-256 and SHA-384
// counterparts use kTls12 instead, so the MAC hash decides which constant a CBC row gets.
constexpr TNvSSLProtocols kSsl3ToTls12 = TNvSSLProtocols::Range(P::spSsl3, P::spTls12);
// Suites with a SHA-256 or SHA-384 MAC are TLS 1.2 only, as are AEAD ones (RFC 5246, RFC 5289).
constexpr TNvSSLProtocols kTls12 = TNvSSLProtocols{P::spTls12};
// A TLS 1.3 suite names only the AEAD cipher and the hash, so these rows carry kxKeyShare as their
// key exchange. The range shares no version with kTls12: AES-128-GCM therefore has separate rows
// for the two versions, with different codes and IV lengths.
constexpr TNvSSLProtocols kTls13 = TNvSSLProtocols{P::spTls13};

// Gives the suite table, where a row's position is the numeric value of its TNvSSLCipherAlgorithm.
// A row inserted, removed or moved without the same change to the enum makes CipherSuiteRow return
// another suite's data and ToCipherAlgorithm return the wrong enum value. The trailing comment on
// each row names the enum value it has to line up with.
const TCipherSuiteRow *Rows() {
  // Being a function-local static, the table is built on the first call, so the ClassType() calls
  // do not run during static initialization, and C++ makes that first call thread-safe. The two
  // numbers after the mode are key and IV bytes per direction. AES-GCM in TLS 1.2 derives just 4
  // IV bytes, because the other 8 of its 12-byte nonce travel with each record; ChaCha20-Poly1305
  // and the TLS 1.3 suites derive all 12. RC4, a stream cipher, has 0.
  static const TCipherSuiteRow kRows[kCipherAlgorithmCount] = {
      {{nullptr, TCipherMode::cmCBC, 0, 0, H::haSHA1, TNvSSLProtocols()},
       0x00,
       0x00,
       TNvKeyExchangeKind::kxNone,
       "NONE"},  // caNone
      {{TCipher_RC4::ClassType(), TCipherMode::cmECB, 16, 0, H::haMD5, kSsl3ToTls1},
       0x00,
       0x18,
       TNvKeyExchangeKind::kxAnonDH,
       "ANON_RC4_128_MD5"},  // caAnon_RC4_128_MD5
      {{TCipher_3DES::ClassType(), TCipherMode::cmCBC, 24, 8, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x1B,
       TNvKeyExchangeKind::kxAnonDH,
       "ANON_3DES_168_CBC_SHA"},  // caAnon_3DES_168_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x34,
       TNvKeyExchangeKind::kxAnonDH,
       "ANON_AES_128_CBC_SHA"},  // caAnon_AES_128_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x3A,
       TNvKeyExchangeKind::kxAnonDH,
       "ANON_AES_256_CBC_SHA"},  // caAnon_AES_256_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA256, kTls12},
       0x00,
       0x6C,
       TNvKeyExchangeKind::kxAnonDH,
       "ANON_AES_128_CBC_SHA256"},  // caAnon_AES_128_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA256, kTls12},
       0x00,
       0x6D,
       TNvKeyExchangeKind::kxAnonDH,
       "ANON_AES_256_CBC_SHA256"},  // caAnon_AES_256_CBC_SHA256
      {{TCipher_RC4::ClassType(), TCipherMode::cmECB, 16, 0, H::haMD5, kSsl3ToTls1},
       0x00,
       0x04,
       TNvKeyExchangeKind::kxRSA,
       "RSA_RC4_128_MD5"},  // caRSA_RC4_128_MD5
      {{TCipher_RC4::ClassType(), TCipherMode::cmECB, 16, 0, H::haSHA1, kSsl3ToTls1},
       0x00,
       0x05,
       TNvKeyExchangeKind::kxRSA,
       "RSA_RC4_128_SHA"},  // caRSA_RC4_128_SHA
      {{TCipher_1DES::ClassType(), TCipherMode::cmCBC, 8, 8, H::haSHA1, kSsl3ToTls11},
       0x00,
       0x09,
       TNvKeyExchangeKind::kxRSA,
       "RSA_DES_56_CBC_SHA"},  // caRSA_DES_56_CBC_SHA
      {{TCipher_3DES::ClassType(), TCipherMode::cmCBC, 24, 8, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x0A,
       TNvKeyExchangeKind::kxRSA,
       "RSA_3DES_168_CBC_SHA"},  // caRSA_3DES_168_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x2F,
       TNvKeyExchangeKind::kxRSA,
       "RSA_AES_128_CBC_SHA"},  // caRSA_AES_128_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x35,
       TNvKeyExchangeKind::kxRSA,
       "RSA_AES_256_CBC_SHA"},  // caRSA_AES_256_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA256, kTls12},
       0x00,
       0x3C,
       TNvKeyExchangeKind::kxRSA,
       "RSA_AES_128_CBC_SHA256"},  // caRSA_AES_128_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA256, kTls12},
       0x00,
       0x3D,
       TNvKeyExchangeKind::kxRSA,
       "RSA_AES_256_CBC_SHA256"},  // caRSA_AES_256_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 16, 4, H::haSHA256, kTls12},
       0x00,
       0x9C,
       TNvKeyExchangeKind::kxRSA,
       "RSA_AES_128_GCM_SHA256"},  // caRSA_AES_128_GCM_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 32, 4, H::haSHA384, kTls12},
       0x00,
       0x9D,
       TNvKeyExchangeKind::kxRSA,
       "RSA_AES_256_GCM_SHA384"},  // caRSA_AES_256_GCM_SHA384
      {{TCipher_1DES::ClassType(), TCipherMode::cmCBC, 8, 8, H::haSHA1, kSsl3ToTls11},
       0x00,
       0x15,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_DES_56_CBC_SHA"},  // caDHE_RSA_DES_56_CBC_SHA
      {{TCipher_3DES::ClassType(), TCipherMode::cmCBC, 24, 8, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x16,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_3DES_168_CBC_SHA"},  // caDHE_RSA_3DES_168_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x33,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_AES_128_CBC_SHA"},  // caDHE_RSA_AES_128_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA1, kSsl3ToTls12},
       0x00,
       0x39,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_AES_256_CBC_SHA"},  // caDHE_RSA_AES_256_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA256, kTls12},
       0x00,
       0x67,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_AES_128_CBC_SHA256"},  // caDHE_RSA_AES_128_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA256, kTls12},
       0x00,
       0x6B,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_AES_256_CBC_SHA256"},  // caDHE_RSA_AES_256_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 16, 4, H::haSHA256, kTls12},
       0x00,
       0x9E,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_AES_128_GCM_SHA256"},  // caDHE_RSA_AES_128_GCM_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 32, 4, H::haSHA384, kTls12},
       0x00,
       0x9F,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_AES_256_GCM_SHA384"},  // caDHE_RSA_AES_256_GCM_SHA384
      {{TCipher_Chacha20Poly1305::ClassType(), TCipherMode::cmGCM, 32, 12, H::haSHA256, kTls12},
       0xCC,
       0xAA,
       TNvKeyExchangeKind::kxDHE_RSA,
       "DHE_RSA_CHACHA20_POLY1305_SHA256"},  // caDHE_RSA_CHACHA20_POLY1305_SHA256
      {{TCipher_RC4::ClassType(), TCipherMode::cmECB, 16, 0, H::haSHA1, kSsl3ToTls1},
       0xC0,
       0x11,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_RC4_128_CBC_SHA"},  // caECDHE_RSA_RC4_128_SHA
      {{TCipher_3DES::ClassType(), TCipherMode::cmCBC, 24, 8, H::haSHA1, kSsl3ToTls12},
       0xC0,
       0x12,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_3DES_168_CBC_SHA"},  // caECDHE_RSA_3DES_168_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA1, kSsl3ToTls12},
       0xC0,
       0x13,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_AES_128_CBC_SHA"},  // caECDHE_RSA_AES_128_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA1, kSsl3ToTls12},
       0xC0,
       0x14,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_AES_256_CBC_SHA"},  // caECDHE_RSA_AES_256_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA256, kTls12},
       0xC0,
       0x27,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_AES_128_CBC_SHA256"},  // caECDHE_RSA_AES_128_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA384, kTls12},
       0xC0,
       0x28,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_AES_256_CBC_SHA384"},  // caECDHE_RSA_AES_256_CBC_SHA384
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 16, 4, H::haSHA256, kTls12},
       0xC0,
       0x2F,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_AES_128_GCM_SHA256"},  // caECDHE_RSA_AES_128_GCM_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 32, 4, H::haSHA384, kTls12},
       0xC0,
       0x30,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_AES_256_GCM_SHA384"},  // caECDHE_RSA_AES_256_GCM_SHA384
      {{TCipher_Chacha20Poly1305::ClassType(), TCipherMode::cmGCM, 32, 12, H::haSHA256, kTls12},
       0xCC,
       0xA8,
       TNvKeyExchangeKind::kxECDHE_RSA,
       "ECDHE_RSA_CHACHA20_POLY1305_SHA256"},  // caECDHE_RSA_CHACHA20_POLY1305_SHA256
      {{TCipher_RC4::ClassType(), TCipherMode::cmECB, 16, 0, H::haSHA1, kSsl3ToTls1},
       0xC0,
       0x07,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_RC4_128_SHA"},  // caECDHE_ECDSA_RC4_128_SHA
      {{TCipher_3DES::ClassType(), TCipherMode::cmCBC, 24, 8, H::haSHA1, kSsl3ToTls12},
       0xC0,
       0x08,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_3DES_168_CBC_SHA"},  // caECDHE_ECDSA_3DES_168_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA1, kSsl3ToTls12},
       0xC0,
       0x09,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_AES_128_CBC_SHA"},  // caECDHE_ECDSA_AES_128_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA1, kSsl3ToTls12},
       0xC0,
       0x0A,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_AES_256_CBC_SHA"},  // caECDHE_ECDSA_AES_256_CBC_SHA
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 16, 16, H::haSHA256, kTls12},
       0xC0,
       0x23,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_AES_128_CBC_SHA256"},  // caECDHE_ECDSA_AES_128_CBC_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, 32, 16, H::haSHA384, kTls12},
       0xC0,
       0x24,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_AES_256_CBC_SHA384"},  // caECDHE_ECDSA_AES_256_CBC_SHA384
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 16, 4, H::haSHA256, kTls12},
       0xC0,
       0x2B,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_AES_128_GCM_SHA256"},  // caECDHE_ECDSA_AES_128_GCM_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 32, 4, H::haSHA384, kTls12},
       0xC0,
       0x2C,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_AES_256_GCM_SHA384"},  // caECDHE_ECDSA_AES_256_GCM_SHA384
      {{TCipher_Chacha20Poly1305::ClassType(), TCipherMode::cmGCM, 32, 12, H::haSHA256, kTls12},
       0xCC,
       0xA9,
       TNvKeyExchangeKind::kxECDHE_ECDSA,
       "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256"},  // caECDHE_ECDSA_CHACHA20_POLY1305_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 16, 12, H::haSHA256, kTls13},
       0x13,
       0x01,
       TNvKeyExchangeKind::kxKeyShare,
       "AES_128_GCM_SHA256"},  // caAES_128_GCM_SHA256
      {{TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, 32, 12, H::haSHA384, kTls13},
       0x13,
       0x02,
       TNvKeyExchangeKind::kxKeyShare,
       "AES_256_GCM_SHA384"},  // caAES_256_GCM_SHA384
      {{TCipher_Chacha20Poly1305::ClassType(), TCipherMode::cmGCM, 32, 12, H::haSHA256, kTls13},
       0x13,
       0x03,
       TNvKeyExchangeKind::kxKeyShare,
       "CHACHA20_POLY1305_SHA256"},  // caCHACHA20_POLY1305_SHA256
  };
  return kRows;
}

// Pairs a scheme with its two-byte code. The scan by code needs the Scheme field to know what it
// found; the lookup by scheme goes by position and does not read it.
struct TSchemeCode {
  TNvSSLSignatureScheme Scheme;
  uint16_t Code;
};
// Entries must stand in the order of TNvSSLSignatureScheme, since SignatureSchemeCode indexes by
// enum value while ToSignatureScheme returns the stored Scheme. If the order drifted, the two
// would no longer be inverses: a scheme would be sent under one code and recognised under another.
constexpr TSchemeCode kSchemes[kSignatureSchemeCount] = {
    {TNvSSLSignatureScheme::ssRSA_PKCS1_SHA256, 0x0401},
    {TNvSSLSignatureScheme::ssRSA_PKCS1_SHA384, 0x0501},
    {TNvSSLSignatureScheme::ssRSA_PKCS1_SHA512, 0x0601},
    {TNvSSLSignatureScheme::ssECDSA_SECP256r1_SHA256, 0x0403},
    {TNvSSLSignatureScheme::ssECDSA_SECP384r1_SHA384, 0x0503},
    {TNvSSLSignatureScheme::ssECDSA_SECP521r1_SHA512, 0x0603},
    {TNvSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256, 0x0804},
    {TNvSSLSignatureScheme::ssRSA_PSS_RSAE_SHA384, 0x0805},
    {TNvSSLSignatureScheme::ssRSA_PSS_RSAE_SHA512, 0x0806},
    {TNvSSLSignatureScheme::ssRSA_PSS_PSS_SHA256, 0x0809},
    {TNvSSLSignatureScheme::ssRSA_PSS_PSS_SHA384, 0x080A},
    {TNvSSLSignatureScheme::ssRSA_PSS_PSS_SHA512, 0x080B},
    {TNvSSLSignatureScheme::ssEd25519, 0x0807},
    {TNvSSLSignatureScheme::ssRSA_PKCS1_SHA1, 0x0201},
    {TNvSSLSignatureScheme::ssECDSA_SHA1, 0x0203},
};

// Codes for the groups that follow the curves in TNvKExNamedGroupType, in enum order.
// NamedGroupCode checks its index against kNamedGroupCount and not against this array's length, so
// a new finite-field group needs an entry here as well.
constexpr uint16_t kFiniteFieldGroupCodes[5] = {0x0100, 0x0101, 0x0102, 0x0103, 0x0104};

}  // namespace

// The returned reference points into the static table, so it stays valid for the rest of the
// program and callers need not copy the row. caNone is accepted like any other value and gives the
// row with a null cipher class, which callers must expect.
const TCipherSuiteRow &CipherSuiteRow(TNvSSLCipherAlgorithm Algorithm) {
  const auto Index = static_cast<size_t>(Algorithm);
  // The conversion to size_t turns a negative value into a huge one, so this single comparison
  // rejects values on either side of the table before they are used as an index.
  if (Index >= static_cast<size_t>(kCipherAlgorithmCount))
    throw ENvError(TNvErrorCode::seInvalidCipherAlgorithm);
  return Rows()[Index];
}

// Shares the range check of CipherSuiteRow, so an invalid value raises seInvalidCipherAlgorithm
// here too.
const TCipherDefinition &CipherDefinition(TNvSSLCipherAlgorithm Algorithm) {
  return CipherSuiteRow(Algorithm).Definition;
}

// The inverse of ToSignatureScheme for valid schemes, for example ssRSA_PSS_RSAE_SHA256 to 0x0804
// and back. A value outside the table raises an error rather than yielding a code that might be
// sent.
uint16_t SignatureSchemeCode(TNvSSLSignatureScheme Scheme) {
  const auto Index = static_cast<size_t>(Scheme);
  if (Index >= static_cast<size_t>(kSignatureSchemeCount))
    throw ENvError(TNvErrorCode::seInvalidSignatureSchemeAlgorithm);
  return kSchemes[Index].Code;
}

// The group enum is treated as two consecutive blocks: first the curves, in the same order as
// TNvECName, then the finite-field groups. The cast below is right only while the first
// kECNameCount values of both enums agree.
uint16_t NamedGroupCode(TNvKExNamedGroupType Group) {
  const auto Index = static_cast<int>(Group);
  if (Index < kECNameCount)
    return ECParameters(static_cast<TNvECName>(Index)).TlsGroup;
  // Subtracting the curve count rebases the index to the second block: the group whose value
  // equals kECNameCount takes entry 0, 0x0100, and the next one takes entry 1, 0x0101.
  if (Index < kNamedGroupCount)
    return kFiniteFieldGroupCodes[Index - kECNameCount];
  throw ENvError(TNvErrorCode::seInvalidInputArg);
}

// Does not throw on an unknown code, so the caller has to test for caNone. The code 0x0000 also
// gives caNone, because it matches row 0, and the two cases cannot be told apart from the result.
TNvSSLCipherAlgorithm TCipherSuites::ToCipherAlgorithm(Word Value) {
  for (int I = 0; I < kCipherAlgorithmCount; ++I) {
    const auto &Row = Rows()[I];
    // Both bytes must take part, since the low byte alone is not unique: 0x00 and 0x2F make
    // 0x002F, RSA_AES_128_CBC_SHA, while 0xC0 and 0x2F make 0xC02F, ECDHE_RSA_AES_128_GCM_SHA256.
    if (((Row.Code0 << 8) | Row.Code1) == Value)
      return static_cast<TNvSSLCipherAlgorithm>(I);
  }
  return TNvSSLCipherAlgorithm::caNone;
}

void TCipherSuites::CipherAlgorithmToBuf(TNvSSLCipherAlgorithm Algorithm, TBytes &Buffer, Integer Offset) {
  // The sign test has to come first: -1 converted to size_t and increased by 2 wraps round to 1,
  // which a one-byte buffer would satisfy. With 5 bytes, offset 3 is the last that fits (3 + 2 =
  // 5) and offset 4 raises the error. The buffer is never enlarged here.
  if (Offset < 0 || Buffer.size() < static_cast<size_t>(Offset) + 2)
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  // The row is looked up before the first write, so an invalid algorithm raises its error with the
  // buffer unchanged.
  const auto &Row = CipherSuiteRow(Algorithm);
  Buffer[static_cast<size_t>(Offset)] = Row.Code0;
  Buffer[static_cast<size_t>(Offset) + 1] = Row.Code1;
}

// Returns the table's own spelling, without the TLS_ prefix or WITH_; NameToCipherAlgorithm
// accepts that spelling back.
String TCipherSuites::CipherAlgorithmToName(TNvSSLCipherAlgorithm Algorithm) {
  return Utf8ToString(CipherSuiteRow(Algorithm).Name);
}

// Reduces the name step by step to the table's spelling. For example,
// "tls-rsa-with-aes-128-cbc-sha" becomes "TLS_RSA_WITH_AES_128_CBC_SHA", then
// "TLS_RSA_AES_128_CBC_SHA", then "RSA_AES_128_CBC_SHA". Upper-casing and replacing hyphens must
// come first, because the two searches that follow look for capitals and underscores. "NONE" is a
// table name too and gives caNone without an error.
TNvSSLCipherAlgorithm TCipherSuites::NameToCipherAlgorithm(StringView Name) {
  String S = UpperCase(Name);
  for (auto &C : S)
    if (C == u'-')
      C = u'_';
  // Names of TLS 1.3 suites have no WITH_ part, so its absence is normal and the name passes
  // through unchanged.
  if (const auto Pos = S.find(u"WITH_"); Pos != String::npos)
    S.erase(Pos, 5);
  // Removed at the start of the name only. This is what lets "TLS_AES_128_GCM_SHA256" match the
  // TLS 1.3 row "AES_128_GCM_SHA256".
  if (S.starts_with(u"TLS_"))
    S.erase(0, 4);
  for (int I = 0; I < kCipherAlgorithmCount; ++I)
    if (SameText(StringView(S), StringView(Utf8ToString(Rows()[I].Name))))
      return static_cast<TNvSSLCipherAlgorithm>(I);
  throw ENvError(TNvErrorCode::seInvalidCipherAlgorithm);
}

// Reports an unknown code through its return value, where ToEllipticCurve throws, so the caller
// must compare the result with kNoSignatureScheme before using it.
TNvSSLSignatureScheme TCipherSuites::ToSignatureScheme(Word Value) {
  for (const auto &S : kSchemes)
    if (S.Code == Value)
      return S.Scheme;
  return kNoSignatureScheme;
}

// Undoes NamedGroupCode for curves only: the finite-field codes are not searched. If two curves
// had the same TlsGroup, the one with the lower enum value would be returned.
TNvECName TCipherSuites::ToEllipticCurve(Word Value) {
  for (int I = 0; I < kECNameCount; ++I)
    if (ECParameters(static_cast<TNvECName>(I)).TlsGroup == Value)
      return static_cast<TNvECName>(I);
  throw ENvError(TNvErrorCode::seInvalidEllipticCurveName);
}

TNvECName TCipherSuites::OidToECName(StringView OID) {
  // The converted string is a temporary that lives until the whole condition has been evaluated,
  // so the view passed to SameText stays valid during the comparison. Storing that view in a
  // variable first would leave it dangling.
  for (int I = 0; I < kECNameCount; ++I)
    if (SameText(OID, StringView(Utf8ToString(ECParameters(static_cast<TNvECName>(I)).OID))))
      return static_cast<TNvECName>(I);
  throw ENvError(TNvErrorCode::seUnknownEllipticCurveId);
}

String TCipherSuites::ECNameToOid(TNvECName ECName) { return Utf8ToString(ECParameters(ECName).OID); }

// Works like OidToECName, down to the error code, but compares the curve's SSH name, so a caller
// cannot tell from the error which kind of identifier was unknown.
TNvECName TCipherSuites::SshIdToECName(StringView ID) {
  for (int I = 0; I < kECNameCount; ++I)
    if (SameText(ID, StringView(Utf8ToString(ECParameters(static_cast<TNvECName>(I)).SSHName))))
      return static_cast<TNvECName>(I);
  throw ENvError(TNvErrorCode::seUnknownEllipticCurveId);
}

String TCipherSuites::ECNameToSshId(TNvECName ECName) { return Utf8ToString(ECParameters(ECName).SSHName); }

// The body runs before the members are destroyed, so both IVs are wiped while their memory is
// still owned. A defaulted destructor would free them without wiping. Copies made elsewhere are
// not reached, and the cipher and hasher objects, if still held, are released by their own
// unique_ptr.
TCipherSuite::~TCipherSuite() {
  WipeBytes(LocalIV);
  WipeBytes(RemoteIV);
}

}  // namespace qn
