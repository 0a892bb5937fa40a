// Key utilities: class operations that the SSH and TLS engines and the platform storages use
// to reach key material in the forms they speak.
#pragma once

#include <span>

#include "keys/Key.h"

namespace qn {

// TNvKeyExFormat: the data forms LoadKeyFromCryptoAPIFormat takes.
enum class TNvKeyExFormat : uint8_t { kefDefault, kefPKCS8, kefOpenSSL, kefPVK };

class TNvKeyUtils {
 public:
  TNvKeyUtils() = delete;

  // SetSSHKeyData: under the key's lock the key becomes not ready, then the SSH public-key
  // blob is read into it and the key is written to its storage. A blob with bytes left over
  // or a bad field raises ENvError(seBrokenKey) and leaves the key not ready.
  static void SetSSHKeyData(TNvKey &Key, std::span<const uint8_t> SSHKeyData);
  // GetSSHKeyData: the key's SSH public-key blob; a key that is not ready is loaded through its
  // list first (ENvError seStorageNoSet when it cannot be).
  static TBytes GetSSHKeyData(TNvKey &Key);
  // SetRSAData: the key takes the numbers over as its RSA key and becomes ready; no check, no
  // lock and no write to a storage.
  static void SetRSAData(TNvKey &Key, TNvRSAData RSAData);
  // LoadKeyFromCryptoAPIFormat: kefDefault reads the traditional DER form of Alg (private, or
  // public with PublicKeyOnly: PKCS#1 RSAPublicKey, DSA SEQUENCE {y, p, q, g}, or for EC the
  // SubjectPublicKeyInfo); kefPKCS8 a PrivateKeyInfo; kefPVK a CryptoAPI key blob;
  // kefOpenSSL raises seWrongDataFormat. The key is then ready, else seBrokenKey.
  static void LoadKeyFromCryptoAPIFormat(TNvKey &Key, std::span<const uint8_t> Data, TNvKeyExFormat KeyExFormat,
                                         TNvAsymmetricAlgorithm Alg, bool PublicKeyOnly);
  // SaveKeyToCryptoAPIFormat: a PRIVATEKEYBLOB for a private RSA or DSA key, a PUBLICKEYBLOB
  // otherwise; elliptic-curve keys raise seNotCompatibleFormatWithECKey, a key that is not
  // ready seKeyNotReady.
  static TBytes SaveKeyToCryptoAPIFormat(const TNvKey &Key);
  // LoadKeyFromPVKFormat: Data read as a CryptoAPI key blob (as kefPVK).
  static void LoadKeyFromPVKFormat(TNvKey &Key, std::span<const uint8_t> Data);
};

}  // namespace qn
