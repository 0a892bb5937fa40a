// The field-value encryptor: encrypts single field values on their way to the server and
// decrypts them on the way back, in a self-describing layout; and the method types through
// which record sets and parameters hand values to it.
//
// Layouts (L plaintext bytes, B the cipher's block, H the digest size or 0 without digest,
// P = B * ((H + L + 8) div B + 1); little-endian numbers):
//
//   salted (written):  tag2[16] IV[8] salt[16] rounds[4] | marker[4] L[4] data[L] fill | MAC[H]
//   original (read):   tag1[16] IV[8]                    | marker[4] L[4] data[L] fill | digest[H]
//
// The part between the bars (P - H bytes) is encrypted in CBC mode with the IV in the first
// eight bytes of the vector and zeros after them. IVs, salts and fill come from the
// cryptographically secure generator.
//
// Keys of the salted layout: from a password, PBKDF2-HMAC-SHA-256 over the UTF-8 password with
// the value's salt and rounds gives a secret from which HMAC-SHA-256 expands the cipher key and
// the MAC key (RFC 5869 expansion, one block each); a key set directly is the cipher key as
// given (rounds 0) and the MAC key is expanded from it and the salt the same way. The MAC is
// HMAC by HashAlgorithm over everything before it, so it says nothing about the plaintext and
// is checked before anything is decrypted.
//
// The original layout still reads: its key from a password is the first bytes of the SHA-1,
// MD5, SHA-256 and SHA-512 digests of the UTF-16LE password, concatenated, and its digest is
// the bare digest of the plaintext. It is never written any more: an unsalted fast key and a
// digest of the plaintext in the clear let a guess be checked without the key.
//
// ehNone has no header, so nothing in a value could carry a salt: it keeps the original key
// derivation, so that bare values written before stay readable. It is deterministic and has no
// integrity check; use a header layout for new data.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/SysUtils.h"
#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TSymmetricAlgorithm;
class THashAlgorithm;
class THMAC;

enum class TRkEncryptionAlgorithm { eaTripleDES, eaBlowfish, eaAES128, eaAES192, eaAES256, eaCast128, eaRC4 };
enum class TRkHashAlgorithm { haSHA1, haMD5, haSHA2_256, haSHA2_512 };
// TRkEncDataHeader: the layout to write and expect: with a digest, without one, or the bare
// ciphertext (same length as the plaintext, zero vector).
enum class TRkEncDataHeader { ehTagAndHash, ehTag, ehNone };
// TRkInvalidHashAction: what a digest that does not match does: raise EInvalidHash, give an
// empty value reported as ddtError, or give the value anyway.
enum class TRkInvalidHashAction { ihFail, ihSkipData, ihIgnoreError };
// TRkDecryptedDataType: the value was decrypted; was not in an encrypted layout and is left
// as it was; or a digest mismatch was skipped and the value is empty.
enum class TRkDecryptedDataType { ddtDecrypted, ddtNonEncrypted, ddtError };

// TEncryptionMethod: encrypts Length bytes at Data, which hold a value of the internal
// data type DataType; returns the encrypted value in the form that suits DataType and sets
// Length to its length. A Length of 0 on return means the plain value is to be kept.
using TEncryptionMethod = std::function<Variant(const void *Data, Word DataType, Cardinal &Length)>;
// TBytesEncryptionMethod: the encrypted layout of the Length bytes at Data; Length becomes
// its length.
using TBytesEncryptionMethod = std::function<TBytes(const void *Data, Cardinal &Length)>;
// TDecryptionMethod: decrypts the value at Data (a TBlob for dtBlob) in place; Length is the
// value's length on entry and the plaintext's on return.
using TDecryptionMethod =
    std::function<void(void *Data, Word DataType, Cardinal &Length, TRkDecryptedDataType &DecryptedDataType)>;

// EInvalidEncData: a value in an encrypted layout that cannot be opened (inconsistent length
// or marker, usually a wrong key, or a key of the other kind). EInvalidHash: a digest that
// does not match under ihFail.
QN_DECLARE_EXCEPTION(EInvalidEncData, Exception)
QN_DECLARE_EXCEPTION(EInvalidHash, Exception)

class TRkEncryptor {
 public:
  // Rounds of PBKDF2-HMAC-SHA-256 for new values unless KeyIterations says otherwise.
  static constexpr Cardinal DefaultKeyIterations = 600000;
  // The most rounds a stored value may ask for; more makes it corrupt, so that no stored value
  // can hold a reader for more than about a second.
  static constexpr Cardinal MaxKeyIterations = 2000000;

  TRkEncryptor();
  ~TRkEncryptor();
  TRkEncryptor(const TRkEncryptor &) = delete;
  TRkEncryptor &operator=(const TRkEncryptor &) = delete;

  TRkEncDataHeader DataHeader() const noexcept { return FDataHeader; }
  void SetDataHeader(TRkEncDataHeader Value) noexcept { FDataHeader = Value; }
  TRkEncryptionAlgorithm EncryptionAlgorithm() const noexcept { return FEncryptionAlgorithm; }
  // SetEncryptionAlgorithm: a change drops the cipher; the next operation makes a new one.
  void SetEncryptionAlgorithm(TRkEncryptionAlgorithm Value);
  TRkHashAlgorithm HashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(TRkHashAlgorithm Value) noexcept { FHashAlgorithm = Value; }
  TRkInvalidHashAction InvalidHashAction() const noexcept { return FInvalidHashAction; }
  void SetInvalidHashAction(TRkInvalidHashAction Value) noexcept { FInvalidHashAction = Value; }
  // KeyIterations: PBKDF2 rounds for values written from now on (1 to MaxKeyIterations, else
  // EArgumentException). Reading takes the rounds each value names.
  Cardinal KeyIterations() const noexcept { return FKeyIterations; }
  void SetKeyIterations(Cardinal Value);

  const String &Password() const noexcept { return FPassword; }
  // SetPassword: nothing when Value is the current password. Otherwise the key comes from
  // Value from now on (a key set before is dropped and wiped) and new values get a new salt;
  // an empty Value raises "Key is invalid. Set Key or Password first".
  void SetPassword(const String &Value);
  // SetKey: Count bytes of Key from Offset become the key; the password is dropped. An empty
  // key raises "Key is invalid. Set Key or Password first"; a range outside Key raises
  // EArgumentOutOfRangeException.
  void SetKey(const TBytes &Key, size_t Offset, size_t Count);
  void SetKey(const TBytes &Key) { SetKey(Key, 0, Key.size()); }
  void SetKey(const void *Key, size_t Count);

  // EncryptBytes: the encrypted layout of the Length bytes at Data (DataHeader decides which);
  // Length becomes its length. Data may be null only with a Length of 0.
  TBytes EncryptBytes(const void *Data, Cardinal &Length);
  // EncryptValue: EncryptBytes in the form DataType keeps: dtAStr / dtWStr upper-case hex text
  // (a string / wide string, 2 x Length characters), dtBytes the bytes, dtMemo 8-bit hex bytes,
  // dtWideMemo UTF-16LE hex bytes (4 x Length). Another type raises "Data type can't be
  // encrypted: <code>".
  Variant EncryptValue(const void *Data, Word DataType, Cardinal &Length);
  // DecryptValue: decrypts the value at Data in place (see the types of EncryptValue; dtAStr
  // and dtWStr are zero-terminated text and Length is found from it; dtBlob is a TBlob whose
  // pieces are decrypted in place). A value not in an encrypted layout is left as it is with
  // ddtNonEncrypted. Raises Exception "Invalid encrypted data size", EInvalidEncData,
  // EInvalidHash (ihFail) or "Data type can't be encrypted: <code>".
  void DecryptValue(void *Data, Word DataType, Cardinal &Length, TRkDecryptedDataType &DecryptedDataType);

  // EncodePasswordBytes / DecodePasswordBytes: every byte complemented. An obfuscation only.
  static TBytes EncodePasswordBytes(const TBytes &Bytes);
  static TBytes DecodePasswordBytes(const TBytes &Bytes);

  // StoredProperties: the settings saved with the encryptor, as name and text pairs. The
  // password is not among them in any form: saved settings are no place for a secret.
  std::vector<std::pair<String, String>> StoredProperties() const;
  // ReadStoredProperty: loads one saved property; False for a name it does not know.
  // "Password" is the password as text. "EncryptedPassword" (hex of the complemented UTF-16LE
  // password) is read so that settings saved that way still load, but it is not encrypted at
  // all: anyone who can read it has the password. It is never written.
  bool ReadStoredProperty(StringView Name, StringView Text);

 private:
  struct TDerivedKeys;

  void InitEncryptor();
  void CreateCipher();
  void DropCipher() noexcept;
  void DropKeys() noexcept;
  void NewSalt();
  void LoadCipherKey(const uint8_t *Key, size_t Count);
  size_t CipherKeySize() const;
  THashAlgorithm &Hash() const;
  // KeysFor: the cipher and MAC keys of a salted value (kept for the next values with the
  // same salt and rounds).
  const TDerivedKeys &KeysFor(const uint8_t *Salt, Cardinal Rounds);
  // MacFor: the MAC by HashAlgorithm keyed for Keys, started; Mac: the MAC of Count bytes.
  THMAC &MacFor(const TDerivedKeys &Keys);
  TBytes Mac(const TDerivedKeys &Keys, const uint8_t *Data, size_t Count);
  void LoadLegacyKey();
  void StartChain();
  void StartChain(const uint8_t *IV);
  void Cipher(bool Encrypt, uint8_t *Data, size_t Count);
  TBytes EncryptSalted(const uint8_t *Data, Cardinal Length);
  TBytes EncryptBare(const uint8_t *Data, Cardinal Length);
  void DecryptBuffer(uint8_t *Data, Cardinal &Length, bool ZeroFilled, TRkDecryptedDataType &DecryptedDataType);
  void DecryptBlob(class TBlob &Blob, Cardinal &Length, TRkDecryptedDataType &DecryptedDataType);
  void DecryptBlobBare(class TBlob &Blob, Cardinal &Length);
  bool HashMismatch(Cardinal &Length, TRkDecryptedDataType &DecryptedDataType);

  TRkEncDataHeader FDataHeader = TRkEncDataHeader::ehTagAndHash;
  TRkEncryptionAlgorithm FEncryptionAlgorithm = TRkEncryptionAlgorithm::eaBlowfish;
  TRkHashAlgorithm FHashAlgorithm = TRkHashAlgorithm::haSHA1;
  TRkInvalidHashAction FInvalidHashAction = TRkInvalidHashAction::ihFail;
  Cardinal FKeyIterations = DefaultKeyIterations;
  std::unique_ptr<TSymmetricAlgorithm> FEncryptor;
  std::unique_ptr<THashAlgorithm> FHashes[4];
  std::unique_ptr<THMAC> FMac;
  String FPassword;
  TBytes FKeyFromPassword;  // key material of the original derivation (132 bytes)
  TBytes FKey;              // the key set directly
  std::array<uint8_t, 16> FWriteSalt{};
  std::vector<std::unique_ptr<TDerivedKeys>> FDerived;  // newest last
  std::array<uint8_t, 64> FTmpBuffer{};                 // one cipher block gathered from blob pieces
};

// TRkEncryptorUtils: the encryptor's operations as the method types record sets and
// parameters hold. The encryptor must outlive the methods.
struct TRkEncryptorUtils {
  static TBytesEncryptionMethod BytesEncryptor(TRkEncryptor &Obj);
  static TEncryptionMethod Encryptor(TRkEncryptor &Obj);
  static TDecryptionMethod Decryptor(TRkEncryptor &Obj);
};

}  // namespace qn
