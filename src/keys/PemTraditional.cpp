// The traditional PEM private keys ("RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY"),
// plain or enciphered with the RFC 1421 headers Proc-Type and DEK-Info as OpenSSL and
// ssh-keygen write them: the key is EVP_BytesToKey with MD5 over the password and the
// first eight IV bytes.
#include "asn1/Der.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn::keys_detail {

namespace {

// One row serves both directions: Name is the spelling in the file header, while Cipher is the
// name handed to NewCipher.
struct TDekCipher {
  const char *Name;  // as in DEK-Info
  const char *Cipher;
  size_t KeySize;
  // In CBC the IV is one block long, so this value also serves as the block size for padding and
  // for the length check on the ciphertext.
  size_t IVSize;
};
// DES-CBC is here for reading; WriteTraditionalPem has no algorithm that selects it.
constexpr TDekCipher kDekCiphers[] = {
    {"AES-128-CBC", "aes", 16, 16},  {"AES-192-CBC", "aes", 24, 16}, {"AES-256-CBC", "aes", 32, 16},
    {"DES-EDE3-CBC", "3des", 24, 8}, {"DES-CBC", "des", 8, 8},
};

// BytesToKey: MD5 chained over password and salt until Size bytes (one iteration each).
TSecretBytes BytesToKey(const TSecretBytes &Password, TSpan Salt, size_t Size) {
  // Prev is empty in the first round, so that digest covers just password and salt. A 24-byte key
  // takes two MD5 rounds (32 bytes) and is then cut to 24; a 16-byte key takes one.
  TBytes Out;
  TSecretBytes Prev;
  while (Out.size() < Size) {
    Prev = Digest(TNvHashAlgorithm::haMD5, {Prev.Bytes(), Password.Bytes(), Salt});
    Out.insert(Out.end(), Prev.Bytes().begin(), Prev.Bytes().end());
  }
  Out.resize(Size);
  return TSecretBytes(std::move(Out));
}

TBytes Finish(TDerWriter &W) {
  TBytes Out;
  if (!W.Finish(Out))
    throw ENvError(TNvErrorCode::seInternalError);
  return Out;
}

// A DER INTEGER is signed, so a magnitude such as 0x80 needs a leading zero byte to stay positive;
// hence the unsigned writer. The temporary bytes sit in a TSecretBytes because private values pass
// through here too.
void AddBig(TDerWriter &W, const TBigInteger &V) {
  TSecretBytes M(V.GetBytes());
  W.AddUnsignedInteger(M.Bytes());
}

}  // namespace

// TraditionalDer: the DER of the key's traditional private form and its PEM label.
TSecretBytes TraditionalDer(const TNvKey &Key, AnsiString &Label) {
  if (!Key.IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotPrivate);
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  switch (Key.Algorithm()) {
    case TNvAsymmetricAlgorithm::aaRSA: {
      const TNvRSAData D = Key.GetRSAData();
      // The format has places for the primes and the CRT values, so a key without P cannot be
      // written even though it passed IsPrivate.
      if (D.P.IsZero())
        throw ENvError(TNvErrorCode::seKeyNotPrivate);
      W.AddInteger(0);
      // DER fields here carry no names, so this order is the format: modulus, public exponent,
      // private exponent, primes, then the CRT values.
      for (const TBigInteger *V : {&D.PublicModulus, &D.PublicExponent, &D.D, &D.P, &D.Q, &D.DP, &D.DQ, &D.Qinv})
        AddBig(W, *V);
      Label = "RSA PRIVATE KEY";
      break;
    }
    case TNvAsymmetricAlgorithm::aaDSA: {
      const TNvDSAData D = Key.GetDSAData();
      W.AddInteger(0);
      for (const TBigInteger *V : {&D.P, &D.Q, &D.G, &D.Y, &D.X})
        AddBig(W, *V);
      Label = "DSA PRIVATE KEY";
      break;
    }
    case TNvAsymmetricAlgorithm::aaEC: {
      const TNvECData &E = Key.ECData();
      if (E.ECName == TNvECName::x25519)
        throw ENvError(TNvErrorCode::seNotCompatibleFormatWithECKey);
      // The EC structure has version 1, where RSA and DSA use 0. The curve goes under tag [0] and
      // the public point under tag [1], both as constructed wrappers.
      W.AddInteger(1);
      W.AddOctetString(E.PrivateKoef.Bytes());
      W.Begin(asn1::Context(0, true));
      W.AddOID(ECParameters(E.ECName).OID);
      W.End();
      W.Begin(asn1::Context(1, true));
      W.AddBitString(E.PublicPoint);
      W.End();
      Label = "EC PRIVATE KEY";
      break;
    }
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
  // Closes the SEQUENCE opened before the switch, so a case must close whatever it opens itself.
  W.End();
  return TSecretBytes(Finish(W));
}

// A label other than the RSA and DSA ones is parsed as EC, so callers have to screen labels
// beforehand.
void ReadTraditionalDer(TNvKey &Key, AnsiStringView Label, TSpan Der) {
  if (Label == "RSA PRIVATE KEY") {
    Key.ImportRSAPrivateKey(Der);
  } else if (Label == "DSA PRIVATE KEY") {
    Key.ImportDSAPrivateKey(Der);
  } else {
    Key.ImportECPrivateKey(Der);
  }
}

// Proc-Type decides the path: without it the block is read as plain DER and Password is ignored.
void ReadTraditionalPem(TNvKey &Key, const TPemBlock &Block, StringView Password) {
  const AnsiString *Proc = Block.Header("Proc-Type");
  if (Proc == nullptr) {
    ReadTraditionalDer(Key, Block.Label, Block.Data.Bytes());
    return;
  }
  Require(Trim(*Proc) == "4,ENCRYPTED");
  const AnsiString *Dek = Block.Header("DEK-Info");
  Require(Dek != nullptr);
  const size_t Comma = Dek->find(',');
  Require(Comma != AnsiString::npos);
  // Upper-casing lets a header such as "aes-128-cbc,<hex>" match the table, whose names are in
  // capitals.
  const AnsiString Name = UpperCase(Trim(AnsiStringView(*Dek).substr(0, Comma)));
  const TDekCipher *C = nullptr;
  for (const auto &D : kDekCiphers)
    if (Name == D.Name)
      C = &D;
  if (C == nullptr)
    Unsupported();
  TBytes IV;
  // The IV has two uses, as CBC IV and, by its first eight bytes, as key salt. The table's IV
  // sizes are 8 or 16, so matching the size also guarantees that first(8) below stays in range.
  Require(ParseHex(Trim(AnsiStringView(*Dek).substr(Comma + 1)), IV) && IV.size() == C->IVSize);
  if (Password.empty())
    NoPassword();
  const TSecretBytes K = BytesToKey(PasswordBytes(Password), TSpan(IV).first(8), C->KeySize);
  auto Cipher = NewCipher(C->Cipher, K.Bytes(), IV, TCipherMode::cmCBC);
  if (Block.Data.empty() || Block.Data.size() % C->IVSize != 0)
    Broken();
  const TSecretBytes Der = Unpad(Decrypt(*Cipher, Block.Data.Bytes()), C->IVSize);
  // A wrong password can by chance leave valid padding, and the DER parser is then the first to
  // notice. Its seBrokenKey is therefore reported as a wrong passphrase, while other errors, such
  // as an unsupported curve, pass through unchanged.
  try {
    ReadTraditionalDer(Key, Block.Label, Der.Bytes());
  } catch (const ENvError &E) {
    if (E.ErrorCode() == TNvErrorCode::seBrokenKey)
      WrongPassphrase();
    throw;
  }
}

AnsiString WriteTraditionalPem(const TNvKey &Key, StringView Password, TNvSymmetricAlgorithm Algorithm) {
  AnsiString Label;
  // This call also fills Label, which both WritePem calls below depend on.
  const TSecretBytes Der = TraditionalDer(Key, Label);
  if (Password.empty())
    return WritePem(Label, Der.Bytes());
  const char *Name = nullptr;
  switch (Algorithm) {
    case TNvSymmetricAlgorithm::saAES256_cbc:
    // The DEK-Info table has CBC names alone, so a CTR choice is written as CBC with the same key
    // size.
    case TNvSymmetricAlgorithm::saAES256_ctr:
      Name = "AES-256-CBC";
      break;
    case TNvSymmetricAlgorithm::saAES192_cbc:
    case TNvSymmetricAlgorithm::saAES192_ctr:
      Name = "AES-192-CBC";
      break;
    case TNvSymmetricAlgorithm::saAES128_cbc:
    case TNvSymmetricAlgorithm::saAES128_ctr:
      Name = "AES-128-CBC";
      break;
    case TNvSymmetricAlgorithm::saTripleDES_cbc:
      Name = "DES-EDE3-CBC";
      break;
    default:
      throw ENvError(TNvErrorCode::seCipherNotSupported);
  }
  // C cannot stay null: the four names set in the switch all have a row in kDekCiphers. A new case
  // needs a row there too.
  const TDekCipher *C = nullptr;
  for (const auto &D : kDekCiphers)
    if (AnsiStringView(Name) == D.Name)
      C = &D;
  // The fresh IV also salts the key derivation, so writing the same key under the same password
  // gives a different cipher key each time.
  const TBytes IV = RandomBytes(C->IVSize);
  const TSecretBytes K = BytesToKey(PasswordBytes(Password), TSpan(IV).first(8), C->KeySize);
  auto Cipher = NewCipher(C->Cipher, K.Bytes(), IV, TCipherMode::cmCBC);
  const TBytes Sealed = Encrypt(*Cipher, Pad(Der.Bytes(), C->IVSize).Bytes());
  return WritePem(Label, Sealed,
                  {{"Proc-Type", "4,ENCRYPTED"}, {"DEK-Info", AnsiString(Name) + "," + UpperCase(HexText(IV))}});
}

}  // namespace qn::keys_detail
