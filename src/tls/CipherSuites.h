// The cipher-suite, signature-scheme and named-group tables and their lookups.
#pragma once

#include <memory>

#include "asn1/X509Extensions.h"
#include "crypto/HashAlgorithm.h"
#include "crypto/SymmetricAlgorithm.h"
#include "keys/ECCurves.h"
#include "tls/NvSSLTypes.h"

namespace qn {

// TCipherDefinition: how a suite protects records. CipherAlgorithmClass is null for the
// null suite; cmECB marks the stream cipher, cmGCM every AEAD cipher.
struct TCipherDefinition {
  TSymmetricAlgorithmClass CipherAlgorithmClass;
  TCipherMode CipherMode;
  Integer KeyMaterialLength;       // key bytes per direction
  Integer IVMaterialLength;        // IV bytes per direction
  TNvHashAlgorithm HashAlgorithm;  // MAC hash, or PRF and transcript hash for AEAD suites
  TNvSSLProtocols SupportedProtocols;
};

enum class TNvKeyExchangeKind : uint8_t { kxNone, kxAnonDH, kxRSA, kxDHE_RSA, kxECDHE_RSA, kxECDHE_ECDSA, kxKeyShare };

struct TCipherSuiteRow {
  TCipherDefinition Definition;
  uint8_t Code0;  // most significant byte first
  uint8_t Code1;
  TNvKeyExchangeKind KeyExchange;
  const char *Name;
};

const TCipherSuiteRow &CipherSuiteRow(TNvSSLCipherAlgorithm Algorithm);
const TCipherDefinition &CipherDefinition(TNvSSLCipherAlgorithm Algorithm);
uint16_t SignatureSchemeCode(TNvSSLSignatureScheme Scheme);
// NamedGroupCode: the TLS code of a curve or finite-field group.
uint16_t NamedGroupCode(TNvKExNamedGroupType Group);

// The EC curve types of a ServerKeyExchange.
constexpr uint8_t kECCurveTypeExplicitPrime = 1;
constexpr uint8_t kECCurveTypeExplicitChar2 = 2;
constexpr uint8_t kECCurveTypeNamedCurve = 3;

class TCipherSuites {
 public:
  // ToCipherAlgorithm: the suite with that code (high byte first); unknown gives caNone.
  static TNvSSLCipherAlgorithm ToCipherAlgorithm(Word Value);
  // CipherAlgorithmToBuf: the two code bytes at Buffer[Offset]; a short buffer raises
  // ENvError(seInvalidInputArgs).
  static void CipherAlgorithmToBuf(TNvSSLCipherAlgorithm Algorithm, TBytes &Buffer, Integer Offset);
  static String CipherAlgorithmToName(TNvSSLCipherAlgorithm Algorithm);
  // NameToCipherAlgorithm: accepts the table name, the registry name (TLS_..._WITH_...) and
  // either with hyphens or in lower case; unknown raises ENvError(seInvalidCipherAlgorithm).
  static TNvSSLCipherAlgorithm NameToCipherAlgorithm(StringView Name);
  // ToSignatureScheme: unknown gives kNoSignatureScheme.
  static TNvSSLSignatureScheme ToSignatureScheme(Word Value);
  // ToEllipticCurve: the curve with that group code; anything else raises
  // ENvError(seInvalidEllipticCurveName).
  static TNvECName ToEllipticCurve(Word Value);
  // OidToECName, SshIdToECName: case-insensitive; none raises
  // ENvError(seUnknownEllipticCurveId).
  static TNvECName OidToECName(StringView OID);
  static String ECNameToOid(TNvECName ECName);
  static TNvECName SshIdToECName(StringView ID);
  static String ECNameToSshId(TNvECName ECName);
};

// TCipherSuite: the keyed ciphers and MACs made for one change of keys; the record layer
// takes the objects out of it.
class TCipherSuite {
 public:
  TCipherSuite() = default;
  ~TCipherSuite();
  TCipherSuite(const TCipherSuite &) = delete;
  TCipherSuite &operator=(const TCipherSuite &) = delete;

  std::unique_ptr<TSymmetricAlgorithm> Encryptor;
  std::unique_ptr<TSymmetricAlgorithm> Decryptor;
  std::unique_ptr<TKeyedHashAlgorithm> LocalHasher;   // null for AEAD suites
  std::unique_ptr<TKeyedHashAlgorithm> RemoteHasher;  // null for AEAD suites
  TBytes LocalIV;                                     // AEAD implicit nonces are key material: wiped on release
  TBytes RemoteIV;
};

}  // namespace qn
