/*
 * Translates between algorithm enumeration values, SSH wire names and the classes that implement
 * hashes and ciphers. Cipher creation, sizes and names in both directions read the same constant
 * table, so a cipher is described in one row; hashes go through a switch, and public-key names
 * through switches and string comparisons. The functions keep no state between calls. A value or
 * name that no row or branch matches raises ENvError with a code for its kind: hash, cipher or
 * public key.
 */
#include "keys/AlgorithmFactory.h"

#include "crypto/Ciphers.h"
#include "crypto/Hashes.h"
#include "crypto/MD2.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

using SA = TNvSymmetricAlgorithm;

// KeySize and BlockSize are in bytes. Class holds the address of ClassType instead of its result,
// so the class is looked up when a cipher is created and not while the table is initialised.
struct TCipherRow {
  SA Algorithm;
  const char *SshName;
  TSymmetricAlgorithmClass (*Class)();
  TCipherMode Mode;
  Integer KeySize;
  Integer BlockSize;
};

// Rows are found by value, not by position, so their order need not follow the enumeration.
// Algorithm and SshName must each stay unique, because both lookups stop at the first match.
const TCipherRow kCiphers[] = {
    {SA::saAES256_ctr, "aes256-ctr", TCipher_Rijndael::ClassType, TCipherMode::cmCTR, 32, 16},
    {SA::saAES192_ctr, "aes192-ctr", TCipher_Rijndael::ClassType, TCipherMode::cmCTR, 24, 16},
    {SA::saAES128_ctr, "aes128-ctr", TCipher_Rijndael::ClassType, TCipherMode::cmCTR, 16, 16},
    {SA::saAES256_cbc, "aes256-cbc", TCipher_Rijndael::ClassType, TCipherMode::cmCBC, 32, 16},
    {SA::saAES192_cbc, "aes192-cbc", TCipher_Rijndael::ClassType, TCipherMode::cmCBC, 24, 16},
    {SA::saAES128_cbc, "aes128-cbc", TCipher_Rijndael::ClassType, TCipherMode::cmCBC, 16, 16},
    {SA::saBlowfish_cbc, "blowfish-cbc", TCipher_Blowfish::ClassType, TCipherMode::cmCBC, 16, 8},
    {SA::saCast128_cbc, "cast128-cbc", TCipher_Cast128::ClassType, TCipherMode::cmCBC, 16, 8},
    {SA::saTripleDES_cbc, "3des-cbc", TCipher_3DES::ClassType, TCipherMode::cmCBC, 24, 8},
    {SA::saBlowfish_ctr, "blowfish-ctr", TCipher_Blowfish::ClassType, TCipherMode::cmCTR, 32, 8},
    {SA::saAES128_gcm, "aes128-gcm@openssh.com", TCipher_Rijndael::ClassType, TCipherMode::cmGCM, 16, 16},
    {SA::saAES256_gcm, "aes256-gcm@openssh.com", TCipher_Rijndael::ClassType, TCipherMode::cmGCM, 32, 16},
    // Two ChaCha20 keys (payload, then length); padding runs in blocks of 8.
    {SA::saChaCha20Poly1305, "chacha20-poly1305@openssh.com", nullptr, TCipherMode::cmGCM, 64, 8},
};

// The reference points into the constant table, so callers may hold it without copying the row.
const TCipherRow &CipherRow(SA Algorithm) {
  for (const auto &R : kCiphers)
    if (R.Algorithm == Algorithm)
      return R;
  throw ENvError(TNvErrorCode::seInvalidCipherAlgorithm);
}

}  // namespace

// The switch has no default label, which lets a compiler warn when a new enumerator is left out.
// haNone and values outside the enumeration both reach the throw at the end.
THashAlgorithmClass CipherFactory::HashClass(TNvHashAlgorithm HashAlgorithm) {
  switch (HashAlgorithm) {
    case TNvHashAlgorithm::haSHA1:
      return THash_SHA1::ClassType();
    case TNvHashAlgorithm::haSHA224:
      return THash_SHA2_224::ClassType();
    case TNvHashAlgorithm::haSHA256:
      return THash_SHA2_256::ClassType();
    case TNvHashAlgorithm::haSHA384:
      return THash_SHA2_384::ClassType();
    case TNvHashAlgorithm::haSHA512:
      return THash_SHA2_512::ClassType();
    case TNvHashAlgorithm::haMD5:
      return THash_MD5::ClassType();
    case TNvHashAlgorithm::haMD4:
      return THash_MD4::ClassType();
    case TNvHashAlgorithm::haMD2:
      return THash_MD2::ClassType();
    case TNvHashAlgorithm::haNone:
      break;
  }
  throw ENvError(TNvErrorCode::seInvalidHashAlgorithm);
}

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TNvHashAlgorithm HashAlgorithm) {
  return HashClass(HashAlgorithm)->Create();
}

// haNone has to be answered before HashClass is asked, since HashClass raises for it.
Integer CipherFactory::GetHashSize(TNvHashAlgorithm HashAlgorithm) {
  if (HashAlgorithm == TNvHashAlgorithm::haNone)
    return 0;
  return HashClass(HashAlgorithm)->HashSize;
}

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TNvSymmetricAlgorithm Algorithm, const TBytes &Key,
                                                                 const TBytes &IV) {
  const auto &R = CipherRow(Algorithm);
  // The ChaCha20 row has no class: its sizes and name can be queried, but no cipher object can be
  // made from it.
  if (R.Class == nullptr)
    throw ENvError(TNvErrorCode::seInvalidCipherAlgorithm);
  auto Cipher = R.Class()->Create();
  Cipher->SetMode(R.Mode);
  Cipher->SetKey(Key);
  // With an empty IV the SetIV call is skipped, and the cipher keeps the IV state it has after
  // SetKey.
  if (!IV.empty())
    Cipher->SetIV(IV, 0, IV.size());
  return Cipher;
}

Integer CipherFactory::GetKeySize(TNvSymmetricAlgorithm Algorithm) { return CipherRow(Algorithm).KeySize; }
Integer CipherFactory::GetBlockSize(TNvSymmetricAlgorithm Algorithm) { return CipherRow(Algorithm).BlockSize; }
AnsiString CipherFactory::CipherAlgorithmToSSH2Name(TNvSymmetricAlgorithm Algorithm) {
  return CipherRow(Algorithm).SshName;
}

// The whole name has to match, including a suffix such as "@openssh.com".
TNvSymmetricAlgorithm CipherFactory::SSH2NameToCipherAlgorithm(AnsiStringView Name) {
  for (const auto &R : kCiphers)
    if (Name == R.SshName)
      return R.Algorithm;
  throw ENvError(TNvErrorCode::seInvalidCipherAlgorithm);
}

AnsiString CipherFactory::PublicKeyAlgorithmToSSH2FullName(TNvAsymmetricAlgorithm Algorithm, TNvECName ECName) {
  switch (Algorithm) {
    case TNvAsymmetricAlgorithm::aaDSA:
      return "ssh-dss";
    case TNvAsymmetricAlgorithm::aaRSA:
      return "ssh-rsa";
    case TNvAsymmetricAlgorithm::aaEd25519:
      return "ssh-ed25519";
    case TNvAsymmetricAlgorithm::aaEC:
      // An aaEC key on the x25519 curve shares the name of aaEd25519, so this test must come
      // before the "ecdsa-sha2-" prefix is put in front of a curve name.
      if (ECName == TNvECName::x25519)
        return "ssh-ed25519";
      return AnsiString("ecdsa-sha2-") + ECParameters(ECName).SSHName;
    default:
      break;
  }
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

TNvAsymmetricAlgorithm CipherFactory::SSH2NameToPublicKeyAlgorithm(AnsiStringView Name) {
  if (Name == "ssh-dss")
    return TNvAsymmetricAlgorithm::aaDSA;
  if (Name == "ssh-rsa" || Name == "rsa-sha2-256" || Name == "rsa-sha2-512")
    return TNvAsymmetricAlgorithm::aaRSA;
  // "ssh-ed25519" comes back as aaEC, not aaEd25519, so a name made from aaEd25519 does not return
  // to the same value. The curve suffix is not examined here; SSH2NameToHashAlgorithm compares it
  // with the curve table.
  if (Name == "ssh-ed25519" || Name.starts_with("ecdsa-sha2-"))
    return TNvAsymmetricAlgorithm::aaEC;
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

TNvHashAlgorithm CipherFactory::SSH2NameToHashAlgorithm(AnsiStringView Name) {
  if (Name == "ssh-rsa" || Name == "ssh-dss")
    return TNvHashAlgorithm::haSHA1;
  if (Name == "rsa-sha2-256")
    return TNvHashAlgorithm::haSHA256;
  if (Name == "rsa-sha2-512")
    return TNvHashAlgorithm::haSHA512;
  if (Name == "ssh-ed25519")
    return TNvHashAlgorithm::haNone;
  if (Name.starts_with("ecdsa-sha2-")) {
    // 11 is the length of "ecdsa-sha2-", so "ecdsa-sha2-nistp384" leaves "nistp384".
    const AnsiStringView Curve = Name.substr(11);
    // The search starts at 1, so the curve value 0 is never matched. A curve that is not found
    // leaves the loop and raises below.
    for (int I = 1; I < kECNameCount; ++I) {
      if (Curve == ECParameters(static_cast<TNvECName>(I)).SSHName)
        return PublicKeyAlgorithmToHashAlgorithm(TNvAsymmetricAlgorithm::aaEC, static_cast<TNvECName>(I));
    }
  }
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

TNvHashAlgorithm CipherFactory::PublicKeyAlgorithmToHashAlgorithm(TNvAsymmetricAlgorithm Algorithm, TNvECName ECName) {
  switch (Algorithm) {
    case TNvAsymmetricAlgorithm::aaDSA:
    case TNvAsymmetricAlgorithm::aaRSA:
      return TNvHashAlgorithm::haSHA1;
    case TNvAsymmetricAlgorithm::aaEd25519:
      return TNvHashAlgorithm::haNone;
    case TNvAsymmetricAlgorithm::aaEC: {
      // RFC 5656 6.2.1: SHA-256 up to 256 bits, SHA-384 up to 384, SHA-512 above
      if (ECName == TNvECName::x25519)
        return TNvHashAlgorithm::haNone;
      // Size counts bytes: 32 gives 256 bits and SHA-256, 48 gives 384 and SHA-384, and anything
      // larger gives SHA-512.
      const Integer Bits = ECParameters(ECName).Size * 8;
      if (Bits <= 256)
        return TNvHashAlgorithm::haSHA256;
      if (Bits <= 384)
        return TNvHashAlgorithm::haSHA384;
      return TNvHashAlgorithm::haSHA512;
    }
    default:
      break;
  }
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

// Builds the comma-separated form of an SSH name list, where earlier names are preferred.
// "ssh-ed25519" is listed under aaEC, and aaEd25519 has no list of its own, so it raises.
AnsiString CipherFactory::PublicKeyAlgorithmToSSH2ListName(TNvAsymmetricAlgorithm Algorithm) {
  switch (Algorithm) {
    case TNvAsymmetricAlgorithm::aaDSA:
      return "ssh-dss";
    case TNvAsymmetricAlgorithm::aaRSA:
      return "rsa-sha2-256,rsa-sha2-512,ssh-rsa";
    case TNvAsymmetricAlgorithm::aaEC:
      return "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519";
    default:
      break;
  }
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

}  // namespace qn
