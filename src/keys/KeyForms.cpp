/*
 * Converts keys between TNvKey and the forms a storage keeps: PEM and DER key files,
 * password-encrypted PKCS #8 and the unencrypted SSH2 private-key blob. The blob writer does not
 * reach into the key: it reads the numbers back out of the key's own DER exports and lays them out
 * anew. The blob loader runs the other way, building traditional DER from the blob's numbers and
 * giving it to the key's importers. Structural checks made here end in seBrokenKey through Require
 * and Broken. The functions share no state, so everything passes through arguments and results.
 */
#include "keys/KeyForms.h"

#include <openssl/bn.h>

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "keys/KeyDerivation.h"
#include "keys/Storage.h"
#include "nvbase/NvConsts.h"

namespace qn::key_forms {

namespace {

// Iterations of PBKDF2 for the private keys a storage writes.
constexpr Int64 kWriteIterations = 100000;
// The SSH2 private-key blob (the body of a "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"
// file) without passphrase.
constexpr uint32_t kSSH2Magic = 0x3f6ff9eb;
// The writer stores these two strings as they stand, while the loader compares only their opening
// part, so a blob that names another RSA or DSA signature variant still loads.
constexpr AnsiStringView kSSH2RSAType = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
constexpr AnsiStringView kSSH2DSAType = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";

[[noreturn]] void Broken() { throw ENvError(TNvErrorCode::seBrokenKey); }
// The reads chained inside a Require argument do the parsing as well as the test, and && stops
// them at the first failure. The argument has to run in every build, unlike that of an assert.
void Require(bool Ok) {
  if (!Ok) Broken();
}

AnsiStringView AsText(std::span<const uint8_t> Data) {
  return AnsiStringView(reinterpret_cast<const char *>(Data.data()), Data.size());
}

TBytes Pem(AnsiStringView Label, std::span<const uint8_t> Der) {
  TBytes Out;
  const AnsiString Begin = "-----BEGIN " + AnsiString(Label) + "-----\n";
  const AnsiString End = "-----END " + AnsiString(Label) + "-----\n";
  Out.insert(Out.end(), Begin.begin(), Begin.end());
  TSecretBytes B64(TBase64::Encode(Der.data(), Der.size()));
  TNvStorageItem::WriteWrappedLines(Out, B64.Bytes(), 64, false);
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

// ---- big numbers over libcrypto, for the RSA values the blob carries ----

struct TBnFree {
  // BN_clear_free overwrites the number before releasing it; primes and private exponents pass
  // through TBn.
  void operator()(BIGNUM *P) const { BN_clear_free(P); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;
struct TCtxFree {
  void operator()(BN_CTX *P) const { BN_CTX_free(P); }
};

// Leading zero bytes do not change the value, so DER integer contents with a sign byte can be
// passed as they are. An empty span gives zero.
TBn Bn(std::span<const uint8_t> Magnitude) {
  TBn B(BN_bin2bn(Magnitude.data(), static_cast<int>(Magnitude.size()), nullptr));
  if (!B) throw ENvError(TNvErrorCode::seInternalError);
  return B;
}

// The shortest big-endian form, without a sign byte: 128 gives the one byte 80, and zero gives an
// empty vector. DER output therefore goes through AddUnsignedInteger.
TBytes Bytes(const BIGNUM *B) {
  TBytes Out(static_cast<size_t>(BN_num_bytes(B)));
  BN_bn2bin(B, Out.data());
  return Out;
}

// ---- SSH wire forms: string and the SSH2 key file's bit-counted integer ----

void PutU32(TBytes &Out, uint32_t V) {
  for (int S = 24; S >= 0; S -= 8) Out.push_back(static_cast<uint8_t>(V >> S));
}
void PutString(TBytes &Out, std::span<const uint8_t> S) {
  PutU32(Out, static_cast<uint32_t>(S.size()));
  Out.insert(Out.end(), S.begin(), S.end());
}
void PutString(TBytes &Out, AnsiStringView S) {
  PutString(Out, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(S.data()), S.size()));
}
// The length is counted in bits after leading zero bytes are dropped. For 01 00 01 it starts at
// 24, and the top byte 01 needs seven shifts to reach its high bit, which leaves 17. A zero value
// is written as a count of 0 with no bytes.
void PutBits(TBytes &Out, std::span<const uint8_t> Magnitude) {
  while (!Magnitude.empty() && Magnitude[0] == 0) Magnitude = Magnitude.subspan(1);
  uint32_t Bits = static_cast<uint32_t>(Magnitude.size() * 8);
  if (!Magnitude.empty()) {
    for (uint8_t Top = Magnitude[0]; (Top & 0x80) == 0; Top = static_cast<uint8_t>(Top << 1)) --Bits;
  }
  PutU32(Out, Bits);
  Out.insert(Out.end(), Magnitude.begin(), Magnitude.end());
}

// A cursor over borrowed bytes: the spans it returns point into the caller's buffer, which must
// outlive them, and Data shrinks to what is still unread.
struct TBlobReader {
  std::span<const uint8_t> Data;
  bool U32(uint32_t &V) {
    if (Data.size() < 4) return false;
    V = (uint32_t{Data[0]} << 24) | (uint32_t{Data[1]} << 16) | (uint32_t{Data[2]} << 8) | Data[3];
    Data = Data.subspan(4);
    return true;
  }
  bool String(std::span<const uint8_t> &Out) {
    uint32_t Len;
    if (Data.size() < 4) return false;
    // U32 has already stepped over the length when the body turns out too short, so the old
    // position is put back and a failed String consumes nothing.
    const auto Save = Data;
    if (!U32(Len) || Data.size() < Len) {
      Data = Save;
      return false;
    }
    Out = Data.first(Len);
    Data = Data.subspan(Len);
    return true;
  }
  bool Bits(std::span<const uint8_t> &Out) {
    uint32_t N;
    if (!U32(N)) return false;
    // Rounds the bit count up to whole bytes: 17 bits give (17 + 7) / 8 = 3. Widening to size_t
    // first keeps a count near 2^32 from wrapping to a tiny length where size_t has 64 bits.
    const size_t Len = (size_t{N} + 7) / 8;
    if (Data.size() < Len) return false;
    Out = Data.first(Len);
    Data = Data.subspan(Len);
    return true;
  }
};

// DER of the RSA private key (RFC 8017 A.1.2) from n, e, d, p, q.
TBytes RSAPrivateDer(std::span<const uint8_t> N, std::span<const uint8_t> E, std::span<const uint8_t> D,
                     std::span<const uint8_t> P, std::span<const uint8_t> Q) {
  std::unique_ptr<BN_CTX, TCtxFree> Ctx(BN_CTX_new());
  TBn BD = Bn(D), BP = Bn(P), BQ = Bn(Q);
  TBn P1(BN_dup(BP.get())), Q1(BN_dup(BQ.get())), DP(BN_new()), DQ(BN_new()), QInv(BN_new());
  // A zero prime has to be refused before the subtraction, which would otherwise turn it into the
  // modulus -1.
  Require(Ctx && P1 && Q1 && DP && DQ && QInv && !BN_is_zero(BP.get()) && !BN_is_zero(BQ.get()));
  Require(BN_sub_word(P1.get(), 1) == 1 && BN_sub_word(Q1.get(), 1) == 1);
  // The CRT exponents are d mod (p - 1) and d mod (q - 1). With p = 11, q = 5 and d = 27 they are
  // 7 and 3.
  Require(BN_mod(DP.get(), BD.get(), P1.get(), Ctx.get()) == 1 && BN_mod(DQ.get(), BD.get(), Q1.get(), Ctx.get()) == 1);
  // PKCS #1 wants q^-1 mod p, here 5^-1 mod 11 = 9. No inverse exists when p equals q, so such
  // input fails here.
  Require(BN_mod_inverse(QInv.get(), BQ.get(), BP.get(), Ctx.get()) != nullptr);
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddInteger(0);
  for (std::span<const uint8_t> V : {N, E, D, P, Q}) W.AddUnsignedInteger(V);
  for (const BIGNUM *V : {DP.get(), DQ.get(), QInv.get()}) {
    TSecretBytes B(Bytes(V));
    W.AddUnsignedInteger(B.Bytes());
  }
  W.End();
  TBytes Out;
  if (!W.Finish(Out)) Broken();
  return Out;
}

// RSA components of a private key, from its PKCS #8 form: n, e, d, p, q.
std::vector<TSecretBytes> RSAComponents(const TNvKey &Key) {
  TSecretBytes Info(Key.ExportPrivateKeyInfo());
  TDerReader Top(Info.Bytes()), Seq, Alg, Inner, R;
  int64_t Version;
  std::span<const uint8_t> Priv;
  // The algorithm identifier is stepped over without a look at its OID, so the caller must already
  // know that the key is RSA.
  Require(Top.Expect(asn1::SequenceTag, Seq) && Seq.ReadInteger(Version) && Seq.Expect(asn1::SequenceTag, Alg) &&
          Seq.ReadOctetString(Priv));
  TDerReader PR(Priv);
  Require(PR.Expect(asn1::SequenceTag, R) && R.ReadInteger(Version));
  std::vector<TSecretBytes> Out;
  for (int I = 0; I < 5; ++I) {
    TDerElement E;
    Require(R.Expect(asn1::Universal(asn1::Integer), E));
    // Contents may still begin with DER's 00 sign byte; PutBits and Bn both cope with it.
    Out.emplace_back(E.Contents.data(), E.Contents.size());
  }
  return Out;
}

// DSA values of a private key: p, q, g from its PKCS #8 form, y from its public form, x.
std::vector<TSecretBytes> DSAComponents(const TNvKey &Key) {
  std::vector<TSecretBytes> Out;
  TSecretBytes Info(Key.ExportPrivateKeyInfo());
  TDerReader Top(Info.Bytes()), Seq, Alg, Params;
  int64_t Version;
  AnsiString Oid;
  std::span<const uint8_t> Priv;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Seq.ReadInteger(Version) && Seq.Expect(asn1::SequenceTag, Alg) &&
          Alg.ReadOID(Oid) && Alg.Expect(asn1::SequenceTag, Params) && Seq.ReadOctetString(Priv));
  for (int I = 0; I < 3; ++I) {
    TDerElement E;
    Require(Params.Expect(asn1::Universal(asn1::Integer), E));
    Out.emplace_back(E.Contents.data(), E.Contents.size());
  }
  // The PKCS #8 form of a DSA key carries x but not y, hence the second export.
  const TBytes Spki = Key.ExportPublicKeyInfo();
  TDerReader ST(Spki), SS, SA;
  TDerElement Bits;
  Require(ST.Expect(asn1::SequenceTag, SS) && SS.Expect(asn1::SequenceTag, SA) &&
          SS.Expect(asn1::Universal(asn1::BitString), Bits) && Bits.Contents.size() > 1);
  // The first content byte of a BIT STRING counts its unused bits. The DER INTEGER y starts behind
  // it, which is why more than one byte was required.
  TDerReader YR(Bits.Contents.subspan(1));
  TDerElement Y;
  Require(YR.Expect(asn1::Universal(asn1::Integer), Y));
  Out.emplace_back(Y.Contents.data(), Y.Contents.size());
  TDerReader XR(Priv);
  TDerElement X;
  Require(XR.Expect(asn1::Universal(asn1::Integer), X));
  Out.emplace_back(X.Contents.data(), X.Contents.size());
  return Out;
}

}  // namespace

void ImportEncryptedPrivateKeyInfo(TNvKey &Key, std::span<const uint8_t> Der, StringView Password) {
  TDerReader Top(Der), Seq;
  TDerElement AlgElement, Data;
  // The two Empty checks refuse trailing bytes, both after the outer sequence and inside it.
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty() && Seq.Expect(asn1::SequenceTag, AlgElement) &&
          Seq.Expect(asn1::Universal(asn1::OctetString), Data) && Seq.Empty());
  TNvASN1AlgorithmIdentifier Alg;
  Alg.Decode(AlgElement.Encoded);
  auto Cipher = TNvKeyDerivationProcessor::CreateCipherByOId(Alg.Algorithm, Alg.Parameters, Password);
  if (!Cipher) {
    throw ENvError(TNvErrorCode::seUnsupportedKeyEncryption);
  }
  // Decrypt works in place, so the ciphertext is first copied out of the caller's read-only
  // buffer.
  TBytes Plain(Data.Contents.begin(), Data.Contents.end());
  // A failed decryption gives the same seBrokenKey as malformed DER, so the error code does not
  // tell a wrong password from a damaged file.
  if (!Cipher->Decrypt(Plain)) {
    Broken();
  }
  const TSecretBytes Info(std::move(Plain));
  Key.ImportPrivateKeyInfo(Info.Bytes());
}

TBytes ExportEncryptedPrivateKeyPEM(const TNvKey &Key, StringView Password, TNvSymmetricAlgorithm Algorithm) {
  if (Password.empty()) {
    throw ENvError(TNvErrorCode::sePasswordNotSpecified);
  }
  using A = TNvSymmetricAlgorithm;
  // PBES2 knows no counter modes and no Blowfish or CAST-128: the same AES size in CBC mode,
  // and AES-256 for the others.
  const char *CipherOid = "2.16.840.1.101.3.4.1.42";
  switch (Algorithm) {
    case A::saAES128_ctr:
    case A::saAES128_cbc: CipherOid = "2.16.840.1.101.3.4.1.2"; break;
    case A::saAES192_ctr:
    case A::saAES192_cbc: CipherOid = "2.16.840.1.101.3.4.1.22"; break;
    case A::saTripleDES_cbc: CipherOid = "1.2.840.113549.3.7"; break;
    // The AES-256 members also arrive here and keep the AES-256-CBC OID set above.
    default: break;
  }
  // The one AlgId both keys the cipher and goes into the file. A separate encoding for either use
  // could carry other parameters, and the file would then not decrypt.
  const TBytes AlgId = TNvKeyDerivationProcessor::EncodePBES2(CipherOid, kWriteIterations);
  TNvASN1AlgorithmIdentifier Alg;
  Alg.Decode(AlgId);
  auto Cipher = TNvKeyDerivationProcessor::CreateCipherByOId(Alg.Algorithm, Alg.Parameters, Password);
  if (!Cipher) throw ENvError(TNvErrorCode::seInternalError);
  TBytes Data = Key.ExportPrivateKeyInfo();
  // Replaces the plain PKCS #8 bytes with ciphertext, so it has to come before Data is added to
  // the output.
  Cipher->Encrypt(Data);
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddEncoded(AlgId);
  W.AddOctetString(Data);
  W.End();
  TBytes Der;
  if (!W.Finish(Der)) throw ENvError(TNvErrorCode::seInternalError);
  return Pem("ENCRYPTED PRIVATE KEY", Der);
}

TBytes ExportPublicKeyPEM(const TNvKey &Key) {
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA) {
    return Pem("RSA PUBLIC KEY", Key.ExportRSAPublicKey());
  }
  return Pem("PUBLIC KEY", Key.ExportPublicKeyInfo());
}

void ImportKeyFile(TNvKey &Key, std::span<const uint8_t> Data, StringView Password) {
  const AnsiStringView Text = AsText(Data);
  if (Text.find("-----BEGIN ") != AnsiStringView::npos) {
    // An encrypted block takes precedence over other blocks in the text, wherever it stands.
    // Without one the text goes to ImportPEM, which is given no password.
    const AnsiString Encrypted = TNvStorageItem::ExtractPEMBody(Text, "ENCRYPTED PRIVATE KEY");
    if (!Encrypted.empty()) {
      const TSecretBytes Der(TBase64::Decode(reinterpret_cast<const uint8_t *>(Encrypted.data()), Encrypted.size()));
      ImportEncryptedPrivateKeyInfo(Key, Der.Bytes(), Password);
    } else {
      Key.ImportPEM(Text);
    }
  } else {
    // DER: PKCS #8, the public-key info, then the traditional forms
    const auto Try = [&](auto &&Import) {
      // An attempt works directly on Key and counts only if the key ends up ready. ENvError means
      // "not this form"; other exceptions leave the import.
      try {
        Import();
        return Key.Ready();
      } catch (const ENvError &) {
        return false;
      }
    };
    // The chain stops at the first form that succeeds, so a later parser cannot overwrite its
    // result.
    if (!Try([&] { Key.ImportPrivateKeyInfo(Data); }) && !Try([&] { Key.ImportPublicKeyInfo(Data); }) &&
        !Try([&] { Key.ImportRSAPrivateKey(Data); }) && !Try([&] { Key.ImportECPrivateKey(Data); }) &&
        !Try([&] { Key.ImportDSAPrivateKey(Data); }) && !Try([&] { Key.ImportRSAPublicKey(Data); })) {
      // The last form is not wrapped in Try, so its own error reaches the caller.
      TNvStorage::ReadItemFromStream(Data, Key, TNvSymmetricAlgorithm::saTripleDES_cbc, StringView());
    }
  }
  if (!Key.Ready()) {
    Broken();
  }
}

TBytes SSH2PrivateKeyBlob(const TNvKey &Key) {
  TBytes Body;
  AnsiStringView Type;
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaRSA) {
    Type = kSSH2RSAType;
    const auto C = RSAComponents(Key);  // n, e, d, p, q
    // e, d, n, u, p, q with u = p^-1 mod q
    std::unique_ptr<BN_CTX, TCtxFree> Ctx(BN_CTX_new());
    // The blob's u runs the opposite way to the PKCS #1 coefficient and has to be computed: p = 11
    // and q = 5 give u = 1.
    TBn P = Bn(C[3].Bytes()), Q = Bn(C[4].Bytes()), U(BN_new());
    Require(Ctx && U && BN_mod_inverse(U.get(), P.get(), Q.get(), Ctx.get()) != nullptr);
    const TSecretBytes UB(Bytes(U.get()));
    for (const TSecretBytes *V : {&C[1], &C[2], &C[0], &UB, &C[3], &C[4]}) PutBits(Body, V->Bytes());
  } else if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaDSA) {
    Type = kSSH2DSAType;
    const auto C = DSAComponents(Key);  // p, q, g, y, x
    // DSA data opens with a zero word, which the loader insists on.
    PutU32(Body, 0);
    for (const TSecretBytes *V : {&C[0], &C[2], &C[1], &C[3], &C[4]}) PutBits(Body, V->Bytes());
  } else {
    throw ENvError(TNvErrorCode::seNotCompatibleFormatWithECKey);
  }
  TBytes Out;
  PutU32(Out, kSSH2Magic);
  PutU32(Out, 0);  // total length, patched below
  PutString(Out, Type);
  PutString(Out, AnsiStringView("none"));
  // the key data carries its own length, so a cipher's padding may follow it
  TBytes Data;
  // This nests two lengths: 100 bytes of values get an inner length of 100 and, as a string in
  // Out, an outer one of 104.
  PutString(Data, Body);
  WipeBytes(Body);
  PutString(Out, Data);
  WipeBytes(Data);
  const uint32_t Total = static_cast<uint32_t>(Out.size());
  // The total covers the whole blob, magic and this field included, because the loader compares it
  // with the blob's size. A total of 300 is stored at offsets 4 to 7 as 00 00 01 2C.
  for (int I = 0; I < 4; ++I) Out[4 + I] = static_cast<uint8_t>(Total >> (24 - 8 * I));
  return Out;
}

void LoadSSH2PrivateKeyBlob(TNvKey &Key, std::span<const uint8_t> Blob) {
  TBlobReader R{Blob};
  uint32_t Magic = 0, Total = 0;
  std::span<const uint8_t> Type, Cipher, Body;
  Require(R.U32(Magic) && Magic == kSSH2Magic && R.U32(Total) && Total == Blob.size());
  Require(R.String(Type) && R.String(Cipher) && AsText(Cipher) == "none" && R.String(Body) && R.Data.empty());
  TBlobReader B{Body};
  uint32_t Len = 0;
  Require(B.U32(Len) && Len <= B.Data.size());
  // Cuts off whatever follows the declared length, so the checks for leftover data below concern
  // the values alone.
  B.Data = B.Data.first(Len);
  if (AsText(Type).starts_with("if-modn{sign{rsa")) {
    std::span<const uint8_t> E, D, N, U, P, Q;
    // U is read only to step over it; RSAPrivateDer works out its own coefficient from P and Q.
    Require(B.Bits(E) && B.Bits(D) && B.Bits(N) && B.Bits(U) && B.Bits(P) && B.Bits(Q) && B.Data.empty());
    TSecretBytes Der(RSAPrivateDer(N, E, D, P, Q));
    Key.ImportRSAPrivateKey(Der.Bytes());
  } else if (AsText(Type).starts_with("dl-modp{sign{dsa")) {
    uint32_t Zero = 1;
    std::span<const uint8_t> P, G, Q, Y, X;
    Require(B.U32(Zero) && Zero == 0 && B.Bits(P) && B.Bits(G) && B.Bits(Q) && B.Bits(Y) && B.Bits(X) &&
            B.Data.empty());
    TDerWriter W;
    W.Begin(asn1::SequenceTag);
    W.AddInteger(0);
    // The blob keeps g before q, while the traditional DSA form wants p, q, g, so the order
    // changes here.
    for (std::span<const uint8_t> V : {P, Q, G, Y, X}) W.AddUnsignedInteger(V);
    W.End();
    TBytes Der;
    Require(W.Finish(Der));
    const TSecretBytes Secret(std::move(Der));
    Key.ImportDSAPrivateKey(Secret.Bytes());
  } else {
    Broken();
  }
}

}  // namespace qn::key_forms
