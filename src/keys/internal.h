// Shared pieces of the key-file readers and writers: errors, password bytes, digests, the SSH
// wire forms of key files, PEM blocks and block-cipher padding.
#pragma once

#include <openssl/types.h>

#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "asn1/X509Extensions.h"
#include "crypto/SymmetricAlgorithm.h"
#include "keys/Key.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"
#include "runtime/ByteReader.h"
#include "runtime/System.h"

namespace qn::keys_detail {

using TSpan = std::span<const uint8_t>;

// ---- errors ----
[[noreturn]] void Broken();
inline void Require(bool Ok) {
  if (!Ok)
    Broken();
}
// WrongPassphrase: a check (padding, MAC, check integers) failed after deciphering.
[[noreturn]] void WrongPassphrase();
bool IsWrongPassphrase(const ENvError &E);
// BadKeyData: seBadKeyData with Reason in its message.
[[noreturn]] void BadKeyData(AnsiStringView Reason);
[[noreturn]] void Unsupported();
[[noreturn]] void NoPassword();

// ---- bytes ----
TSpan AsBytes(AnsiStringView Text);
AnsiString AsText(TSpan Bytes);
// PasswordBytes: the password in UTF-8.
TSecretBytes PasswordBytes(StringView Password);
// Digest / Hmac: over the concatenation of Parts.
TSecretBytes Digest(TNvHashAlgorithm Hash, std::initializer_list<TSpan> Parts);
TSecretBytes Hmac(TNvHashAlgorithm Hash, TSpan Key, std::initializer_list<TSpan> Parts);
// MdOf: the OpenSSL digest of Hash; seInvalidHashAlgorithm for one it has none for.
const EVP_MD *MdOf(TNvHashAlgorithm Hash);
TBytes RandomBytes(size_t Count);
// HexText / ParseHex: lower-case hexadecimal; ParseHex fails on an odd length or a non-digit.
AnsiString HexText(TSpan Bytes);
[[nodiscard]] bool ParseHex(AnsiStringView Text, TBytes &Out);
// ParseDecimal: a plain decimal number up to 2^31 - 1.
[[nodiscard]] bool ParseDecimal(AnsiStringView Text, Integer &Out);
// Base64Lines: Data in Base64, in lines of Width characters, each ending in a line feed.
AnsiString Base64Lines(TSpan Data, size_t Width);
// Base64Strict: decodes text of the Base64 alphabet (line breaks and blanks skipped); false
// for any other character or a bad length.
[[nodiscard]] bool Base64Strict(AnsiStringView Text, TBytes &Out);

// ---- SSH wire forms (RFC 4251 section 5) ----
class TSshReader {
 public:
  explicit TSshReader(TSpan Data) : FR(Data) {}
  [[nodiscard]] bool U32(uint32_t &V) { return FR.U32BE(V); }
  [[nodiscard]] bool String(TSpan &Out) {
    TByteReader Child;
    if (!FR.Prefixed<4>(Child))
      return false;
    Out = TSpan(Child.Data(), Child.Remaining());
    return true;
  }
  [[nodiscard]] bool Text(AnsiString &Out) {
    TSpan S;
    if (!String(S))
      return false;
    Out = AsText(S);
    return true;
  }
  // MPInt: a non-negative mpint as its minimal magnitude (empty for zero).
  [[nodiscard]] bool MPInt(TBigInteger &Out);
  // BitsInt: a uint32 bit count and the (bits + 7) / 8 bytes of magnitude.
  [[nodiscard]] bool BitsInt(TBigInteger &Out);
  [[nodiscard]] bool Bytes(size_t Count, TSpan &Out) { return FR.Bytes(Count, Out); }
  size_t Remaining() const { return FR.Remaining(); }
  bool Empty() const { return FR.Empty(); }
  TSpan Rest() const { return TSpan(FR.Data(), FR.Remaining()); }

 private:
  TByteReader FR;
};

// TSshWriter: builds SSH wire data in a buffer wiped when it goes.
class TSshWriter {
 public:
  TSshWriter() = default;
  ~TSshWriter() { WipeBytes(FOut); }
  TSshWriter(const TSshWriter &) = delete;
  TSshWriter &operator=(const TSshWriter &) = delete;
  void U8(uint8_t V) { FOut.push_back(V); }
  void U32(uint32_t V);
  void Raw(TSpan Data) { FOut.insert(FOut.end(), Data.begin(), Data.end()); }
  void String(TSpan Data);
  void String(AnsiStringView Text) { String(AsBytes(Text)); }
  void MPInt(const TBigInteger &V);
  void BitsInt(const TBigInteger &V);
  const TBytes &Data() const { return FOut; }
  size_t Size() const { return FOut.size(); }
  TSecretBytes TakeSecret() {
    TSecretBytes S(std::move(FOut));
    FOut.clear();
    return S;
  }
  TBytes Take() {
    TBytes S = std::move(FOut);
    FOut.clear();
    return S;
  }

 private:
  TBytes FOut;
};

// ---- the key as SSH wire data ----
// ReadOpenSSHPrivate: the private fields that follow the key-type name in OpenSSH's private
// section (and in the PuTTY-independent forms that use the same layout).
void ReadOpenSSHPrivate(TNvKey &Key, AnsiStringView Type, TSshReader &R);
void WriteOpenSSHPrivate(const TNvKey &Key, TSshWriter &W);
// SSHTypeName: "ssh-rsa", "ssh-dss", "ssh-ed25519" or "ecdsa-sha2-<curve>".
AnsiString SSHTypeName(const TNvKey &Key);
// ECNameBySSH: the curve of an SSH identifier such as "nistp256"; seUnknownEllipticCurveId.
TNvECName ECNameBySSH(AnsiStringView Id);

// ---- PEM (RFC 7468, with the RFC 1421 headers of the traditional enciphered forms) ----
struct TPemBlock {
  AnsiString Label;
  std::vector<std::pair<AnsiString, AnsiString>> Headers;
  TSecretBytes Data;
  size_t End = 0;  // offset in the text just past the END line
  const AnsiString *Header(AnsiStringView Name) const;
};
// FindPem: the first PEM block of Text; false when there is none. A BEGIN line without its END
// line, or a body that is not Base64, raises seBrokenKey.
[[nodiscard]] bool FindPem(AnsiStringView Text, TPemBlock &Out);
AnsiString WritePem(AnsiStringView Label, TSpan Data,
                    const std::vector<std::pair<AnsiString, AnsiString>> &Headers = {});

// ---- block ciphers ----
// NewCipher: "aes" (16, 24, 32-byte keys), "3des", "des", "rc4" or "rc2" (as many effective key
// bits as the key has), in Mode with IV loaded.
std::unique_ptr<TSymmetricAlgorithm> NewCipher(AnsiStringView Name, TSpan Key, TSpan IV, TCipherMode Mode);
// Decrypt / Encrypt: the whole buffer in the cipher's mode (a multiple of its block for CBC).
TSecretBytes Decrypt(TSymmetricAlgorithm &Cipher, TSpan Data);
TBytes Encrypt(TSymmetricAlgorithm &Cipher, TSpan Data);
// Unpad: removes PKCS#7 padding of a Block-byte cipher; a bad padding is a wrong passphrase.
TSecretBytes Unpad(TSecretBytes Data, size_t Block);
TSecretBytes Pad(TSpan Data, size_t Block);

// ---- forms ----
// Each reader fills Key and leaves it ready, or raises.
void ReadEncryptedPKCS8(TNvKey &Key, TSpan Der, StringView Password, const TNvKeyImportLimits &Limits);
void ReadTraditionalPem(TNvKey &Key, const TPemBlock &Block, StringView Password);
// TraditionalDer: the DER of the key's traditional private form, and its PEM label.
TSecretBytes TraditionalDer(const TNvKey &Key, AnsiString &Label);
AnsiString WriteTraditionalPem(const TNvKey &Key, StringView Password, TNvSymmetricAlgorithm Algorithm);
bool IsOpenSSHPrivate(TSpan Data);
void ReadOpenSSHKey(TNvKey &Key, TSpan Data, StringView Password, const TNvKeyImportLimits &Limits);
TBytes WriteOpenSSHKey(const TNvKey &Key, StringView Password, TNvSymmetricAlgorithm Algorithm, StringView Comment);
// ReadOpenSSHPublicLine: "<type> <base64> [comment]"; false when Text is not such a line.
[[nodiscard]] bool ReadOpenSSHPublicLine(TNvKey &Key, AnsiStringView Text);
TBytes WriteOpenSSHPublicLine(const TNvKey &Key, StringView Comment);
bool IsPuTTYKey(TSpan Data);
void ReadPuTTYKey(TNvKey &Key, TSpan Data, StringView Password, const TNvKeyImportLimits &Limits);
TBytes WritePuTTYKey(const TNvKey &Key, StringView Password, StringView Comment, int Version);
// The SSH2 blocks: "---- BEGIN SSH2 PUBLIC KEY ----" (RFC 4716) and the SSH2 encrypted
// private-key block.
bool IsSSH2Block(TSpan Data);
void ReadSSH2Block(TNvKey &Key, TSpan Data, StringView Password);
TBytes WriteSSH2PublicBlock(const TNvKey &Key, StringView Comment);
TBytes WriteSSH2PrivateBlock(const TNvKey &Key, StringView Password, StringView Comment);
// CryptoAPI key blobs and PVK files.
bool IsCryptoAPIBlob(TSpan Data);
void ReadCryptoAPIBlob(TNvKey &Key, TSpan Data);
TBytes WriteCryptoAPIBlob(const TNvKey &Key);
bool IsPVKFile(TSpan Data);
void ReadPVKFile(TNvKey &Key, TSpan Data, StringView Password);

}  // namespace qn::keys_detail
