// The key file forms the storages read and write: the key import of any supported form, the
// PEM forms a file storage writes, the SSH2 private-key blob and the encrypted PKCS #8 key.
#pragma once

#include <span>

#include "keys/AlgorithmFactory.h"
#include "keys/Key.h"

namespace qn::key_forms {

// ImportKeyFile: a key file in a form the key import understands; content no other form
// recognises is read as the storage container (Triple DES, empty password). The key is
// then ready or the import fails with ENvError(seBrokenKey).
void ImportKeyFile(TNvKey &Key, std::span<const uint8_t> Data, StringView Password);
// ExportEncryptedPrivateKeyPEM: "ENCRYPTED PRIVATE KEY" (PKCS #8 under Password with
// Algorithm's cipher). An empty password raises ENvError(sePasswordNotSpecified): a
// private key is never written in clear.
TBytes ExportEncryptedPrivateKeyPEM(const TNvKey &Key, StringView Password, TNvSymmetricAlgorithm Algorithm);
// ExportPublicKeyPEM: "RSA PUBLIC KEY" (PKCS #1), "DSA PUBLIC KEY" or, for elliptic-curve
// keys, "PUBLIC KEY".
TBytes ExportPublicKeyPEM(const TNvKey &Key);
// ImportEncryptedPrivateKeyInfo: an EncryptedPrivateKeyInfo (RFC 5958 section 3) deciphered
// with Password; ENvError(seBrokenKey) when it does not yield a key.
void ImportEncryptedPrivateKeyInfo(TNvKey &Key, std::span<const uint8_t> Der, StringView Password);
// SSH2PrivateKeyBlob / LoadSSH2PrivateKeyBlob: the private-key blob of the SSH2 encrypted
// private-key file form, without passphrase (RSA and DSA keys).
TBytes SSH2PrivateKeyBlob(const TNvKey &Key);
void LoadSSH2PrivateKeyBlob(TNvKey &Key, std::span<const uint8_t> Blob);

}  // namespace qn::key_forms
