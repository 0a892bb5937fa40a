// The algorithm factory: hashes, container and SSH ciphers by enumeration value, and the SSH
// names of public-key algorithms.
#pragma once

#include <memory>

#include "asn1/X509Extensions.h"
#include "crypto/HashAlgorithm.h"
#include "crypto/SymmetricAlgorithm.h"
#include "keys/ECCurves.h"

namespace qn {

// TNvSymmetricAlgorithm: the ciphers of SSH connections and of enciphered containers.
enum class TNvSymmetricAlgorithm : uint8_t {
  saAES256_ctr,
  saAES192_ctr,
  saAES128_ctr,
  saAES256_cbc,
  saAES192_cbc,
  saAES128_cbc,
  saBlowfish_cbc,
  saCast128_cbc,
  saTripleDES_cbc,
  saBlowfish_ctr,
  // The authenticated ciphers of SSH: AES-GCM (RFC 5647 with the names of the OpenSSH
  // form) and ChaCha20 with Poly1305, whose construction the SSH packet layer makes itself.
  saAES128_gcm,
  saAES256_gcm,
  saChaCha20Poly1305
};

class CipherFactory {
 public:
  // CreateHash / HashClass: haNone and values outside the enumeration raise
  // ENvError(seInvalidHashAlgorithm).
  static std::unique_ptr<THashAlgorithm> CreateHash(TNvHashAlgorithm HashAlgorithm);
  static THashAlgorithmClass HashClass(TNvHashAlgorithm HashAlgorithm);
  // GetHashSize: digest bytes; 0 for haNone.
  static Integer GetHashSize(TNvHashAlgorithm HashAlgorithm);
  static TNvHashAlgorithm OidToHashAlgorithm(AnsiStringView OID) { return qn::OidToHashAlgorithm(OID); }

  // CreateCipher: a keyed cipher in the algorithm's mode (CTR, CBC or GCM) with IV loaded;
  // saChaCha20Poly1305 raises ENvError(seInvalidCipherAlgorithm), as it is no single cipher.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TNvSymmetricAlgorithm Algorithm, const TBytes &Key,
                                                           const TBytes &IV);
  // GetKeySize / GetBlockSize: bytes; an unknown value raises ENvError(seInvalidCipherAlgorithm).
  static Integer GetKeySize(TNvSymmetricAlgorithm Algorithm);
  static Integer GetBlockSize(TNvSymmetricAlgorithm Algorithm);
  static AnsiString CipherAlgorithmToSSH2Name(TNvSymmetricAlgorithm Algorithm);
  static TNvSymmetricAlgorithm SSH2NameToCipherAlgorithm(AnsiStringView Name);

  // PublicKeyAlgorithmToSSH2FullName: "ssh-dss", "ssh-rsa", "ssh-ed25519" or
  // "ecdsa-sha2-<curve>".
  static AnsiString PublicKeyAlgorithmToSSH2FullName(TNvAsymmetricAlgorithm Algorithm, TNvECName ECName);
  // SSH2NameToPublicKeyAlgorithm: the key algorithm of a key-type or signature name.
  static TNvAsymmetricAlgorithm SSH2NameToPublicKeyAlgorithm(AnsiStringView Name);
  // SSH2NameToHashAlgorithm: the hash a signature name implies (none for ssh-ed25519).
  static TNvHashAlgorithm SSH2NameToHashAlgorithm(AnsiStringView Name);
  // PublicKeyAlgorithmToHashAlgorithm: the hash of a key's plain SSH signature.
  static TNvHashAlgorithm PublicKeyAlgorithmToHashAlgorithm(TNvAsymmetricAlgorithm Algorithm, TNvECName ECName);
  static AnsiString PublicKeyAlgorithmToSSH2ListName(TNvAsymmetricAlgorithm Algorithm);
};

}  // namespace qn
