// Key-file pieces that other parts of the library build on: PKCS#8 encipherment (PBES2, the
// PKCS#5 v1.5 and PKCS#12 password-based schemes) and the private-key blob of the SSH2 key
// block, which the storage container keeps.
#pragma once

#include <memory>
#include <span>

#include "keys/Key.h"

namespace qn {

// DecryptPrivateKeyInfo: the DER PrivateKeyInfo inside a DER EncryptedPrivateKeyInfo under
// Password. Schemes: PBES2 with PBKDF2 (HMAC-SHA-1/224/256/384/512) and AES-128/192/256-CBC,
// DES-EDE3-CBC or DES-CBC; PBES1 with MD5 or SHA-1 and DES-CBC or RC2-CBC; the PKCS#12
// schemes with SHA-1 and 3-key or 2-key Triple DES, 128- or 40-bit RC4 or 128- or 40-bit RC2. An unknown scheme raises
// ENvError(seUnsupportedKeyEncryption), a work factor above Limits seBadKeyData, a failed
// padding check seBadKeyData ("wrong passphrase ..."), malformed DER seBrokenKey.
TSecretBytes DecryptPrivateKeyInfo(std::span<const uint8_t> Der, StringView Password,
                                   const TNvKeyImportLimits &Limits = {});

// EncryptPrivateKeyInfo: a DER EncryptedPrivateKeyInfo of PrivateKeyInfo under PBES2 with
// PBKDF2-HMAC-SHA-256 (Iterations rounds, a random 16-byte salt) and the CBC cipher of
// Algorithm: AES-256/192/128 (the CTR members choose the same key size) or Triple DES; other
// members raise ENvError(seCipherNotSupported).
TBytes EncryptPrivateKeyInfo(std::span<const uint8_t> PrivateKeyInfo, StringView Password,
                             TNvSymmetricAlgorithm Algorithm, Integer Iterations = 2048);

// PBEDecrypt: Data deciphered with the password-based scheme Oid and its DER-encoded
// parameters Params, padding removed; nothing is parsed. Errors as DecryptPrivateKeyInfo.
TSecretBytes PBEDecrypt(AnsiStringView Oid, std::span<const uint8_t> Params, StringView Password,
                        std::span<const uint8_t> Data, const TNvKeyImportLimits &Limits = {});

// ImportSSH2PrivateKeyBlob / ExportSSH2PrivateKeyBlob: the body of an SSH2 encrypted
// private-key block (RSA and DSA keys), enciphered with 3des-cbc under a non-empty Password.
void ImportSSH2PrivateKeyBlob(TNvKey &Key, std::span<const uint8_t> Blob, StringView Password = {});
TBytes ExportSSH2PrivateKeyBlob(const TNvKey &Key, StringView Password = {});

// CreateContainerCipher: the cipher of an enciphered storage container: Algorithm keyed with
// SHA-1 of the password (UTF-8), cut or zero-extended to the key length, and a zero IV.
std::unique_ptr<TSymmetricAlgorithm> CreateContainerCipher(TNvSymmetricAlgorithm Algorithm, StringView Password);

// ImportKeyContainer: a key from the storage container ("KXP1", "KXE1", "KXP2", "KXE2" and
// Base64 of the payload and its SHA-1). An "E" container is deciphered only under a non-empty
// Password. A container that is not one, or fails its check, raises
// ENvError(seWrongDataFormat); a payload that gives no key seBrokenKey.
void ImportKeyContainer(TNvKey &Key, std::span<const uint8_t> Data, TNvSymmetricAlgorithm Algorithm,
                        StringView Password);

}  // namespace qn
