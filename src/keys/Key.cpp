/*
 * Loads, checks, generates, exports and uses asymmetric keys: RSA, DSA, prime-field EC curves,
 * Ed25519 and X25519. Importers parse DER, PEM or SSH bytes, check them, then clear the old
 * material with FreeData, fill the fields and end in SetLoaded, which marks the key ready, saves
 * it and tells its holders. Because the checks come first, a refused import leaves the previous
 * key in place. Operations go the other way: TKeyAccess::Build turns the fields into a temporary
 * libcrypto key, while the two 25519 kinds, which share one curve name and differ in FEC.PreHash,
 * use TEd25519 and TCurve25519 instead.
 */
#include "keys/Key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "crypto/Curve25519.h"
#include "crypto/Ed25519.h"
#include "crypto/Random.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

using TAlg = TNvAsymmetricAlgorithm;

// The same constants serve import and export, so what ExportPublicKeyInfo or ExportPrivateKeyInfo
// writes is recognised again when read. For kOidEC the algorithm identifier carries a second OID
// that names the curve; the two 25519 OIDs name algorithm and curve at once.
constexpr const char *kOidRSA = "1.2.840.113549.1.1.1";
constexpr const char *kOidDSA = "1.2.840.10040.4.1";
constexpr const char *kOidEC = "1.2.840.10045.2.1";
constexpr const char *kOidEd25519 = "1.3.101.112";
constexpr const char *kOidX25519 = "1.3.101.110";
// Moduli above this size are refused as broken keys: no one uses them and they make every
// operation slow.
constexpr Integer kMaxModulusBits = 16384;

// Deleters for unique_ptr, so that a Require that throws halfway through a sequence of libcrypto
// calls still releases what was allocated before it.
struct TPKeyFree {
  void operator()(EVP_PKEY *P) const { EVP_PKEY_free(P); }
};
struct TCtxFree {
  void operator()(EVP_PKEY_CTX *P) const { EVP_PKEY_CTX_free(P); }
};
// BN_clear_free overwrites the number before releasing it, because the same holder type carries
// private exponents, primes and scalars.
struct TBnFree {
  void operator()(BIGNUM *P) const { BN_clear_free(P); }
};
struct TBldFree {
  void operator()(OSSL_PARAM_BLD *P) const { OSSL_PARAM_BLD_free(P); }
};
struct TParamFree {
  void operator()(OSSL_PARAM *P) const { OSSL_PARAM_free(P); }
};
using TPKey = std::unique_ptr<EVP_PKEY, TPKeyFree>;
using TCtx = std::unique_ptr<EVP_PKEY_CTX, TCtxFree>;
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

// Malformed or inconsistent key material ends here as seBrokenKey; Require is the short form used
// for parse steps and libcrypto results alike. Conditions joined with && inside one Require stop
// at the first failure, so later operands may rely on earlier ones.
[[noreturn]] void Broken() { throw ENvError(TNvErrorCode::seBrokenKey); }
void Require(bool Ok) {
  if (!Ok)
    Broken();
}

// Drops leading zero bytes but keeps the last byte, so 00 00 05 becomes 05 and a lone 00 stays 00.
// An empty span stays empty.
TBytes Magnitude(std::span<const uint8_t> C) {
  while (C.size() > 1 && C[0] == 0)
    C = C.subspan(1);
  return TBytes(C.begin(), C.end());
}

// ReadUnsigned: a non-negative DER INTEGER's magnitude.
TBytes ReadUnsigned(TDerReader &R) {
  TDerElement E;
  Require(R.Expect(asn1::Universal(asn1::Integer), E));
  // The first byte is looked at after DerIntegerValid has accepted the contents. A set top bit
  // means a negative INTEGER in DER, which no key field may be; 00 80 is the valid form of 128 and
  // passes.
  Require(DerIntegerValid(E.Contents) && (E.Contents[0] & 0x80) == 0);
  return Magnitude(E.Contents);
}

TBigInteger ReadBig(TDerReader &R) { return TBigInteger(ReadUnsigned(R)); }
TSecretBytes ReadSecret(TDerReader &R) {
  TBytes B = ReadUnsigned(R);
  return TSecretBytes(std::move(B));
}

// Called after the last expected field, so trailing bytes make the input a broken key instead of
// being ignored.
void RequireEnd(const TDerReader &R) { Require(R.Empty()); }

// A writer that cannot finish is reported as seInternalError, not as a broken key: the fault then
// lies in how the structure was written, not in the input.
TBytes Finish(TDerWriter &W) {
  TBytes Out;
  if (!W.Finish(Out))
    throw ENvError(TNvErrorCode::seInternalError);
  return Out;
}

// Reads big-endian bytes. The caller owns the result and should put it into a TBn at once.
BIGNUM *ToBn(const uint8_t *Data, size_t Count) {
  BIGNUM *B = BN_bin2bn(Data, static_cast<int>(Count), nullptr);
  if (B == nullptr)
    throw ENvError(TNvErrorCode::seInternalError);
  return B;
}

// Writes B big-endian, padded on the left with zeros to exactly Size bytes. A number that needs
// more than Size bytes makes BN_bn2binpad return -1 and the key counts as broken.
TSecretBytes FixedSecret(const BIGNUM *B, size_t Size) {
  TBytes Out(Size);
  if (BN_bn2binpad(B, Out.data(), static_cast<int>(Size)) < 0)
    Broken();
  return TSecretBytes(std::move(Out));
}

// Goes from the table's OID to libcrypto's short name, the form that Build passes as the group
// name. The string belongs to libcrypto and must not be freed.
const char *CurveSN(TNvECName Name) {
  const int Nid = OBJ_txt2nid(ECParameters(Name).OID);
  if (Nid == NID_undef)
    throw ENvError(TNvErrorCode::seInvalidEllipticCurveName);
  return OBJ_nid2sn(Nid);
}

// Length in bytes of the curve order N, which is the length of a stored private scalar. It rounds
// up: an order of 521 bits gives (521 + 7) / 8 = 66, one of 256 bits gives 32.
size_t OrderSize(TNvECName Name) { return (TBigInteger(AnsiStringView(ECParameters(Name).N), 16).BitCount() + 7) / 8; }

TNvECName CurveByOid(const AnsiString &Oid) {
  for (int I = 0; I < kECNameCount; ++I)
    if (Oid == ECParameters(static_cast<TNvECName>(I)).OID)
      return static_cast<TNvECName>(I);
  throw ENvError(TNvErrorCode::seUnknownEllipticCurveId);
}

// EC point arithmetic: Scalar * G on Name, uncompressed.
TBytes ECPublicFromPrivate(TNvECName Name, const TSecretBytes &Priv) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> G(EC_GROUP_new_by_curve_name(OBJ_sn2nid(CurveSN(Name))),
                                                        EC_GROUP_free);
  Require(G != nullptr);
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> P(EC_POINT_new(G.get()), EC_POINT_free);
  // Held in a TBn so that the copy of the private scalar is cleared on return and on a throw.
  TBn K(ToBn(Priv.data(), Priv.size()));
  // the scalar must lie in 1 .. n-1
  Require(!BN_is_zero(K.get()) && BN_cmp(K.get(), EC_GROUP_get0_order(G.get())) < 0);
  // The scalar goes in the third argument, which multiplies the curve's generator. P is tested
  // first because EC_POINT_new may have returned null.
  Require(P && EC_POINT_mul(G.get(), P.get(), K.get(), nullptr, nullptr, nullptr) == 1);
  // With a null buffer EC_POINT_point2oct returns the length needed; the second call writes the
  // point and must report the same length.
  const size_t Len = EC_POINT_point2oct(G.get(), P.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
  TBytes Out(Len);
  Require(Len > 0 &&
          EC_POINT_point2oct(G.get(), P.get(), POINT_CONVERSION_UNCOMPRESSED, Out.data(), Len, nullptr) == Len);
  return Out;
}

// SSH wire helpers.
void PutUInt32(TBytes &Out, size_t V) {
  for (int S = 24; S >= 0; S -= 8)
    Out.push_back(static_cast<uint8_t>(V >> S));
}
void PutString(TBytes &Out, std::span<const uint8_t> S) {
  PutUInt32(Out, S.size());
  Out.insert(Out.end(), S.begin(), S.end());
}
void PutString(TBytes &Out, AnsiStringView S) {
  PutString(Out, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(S.data()), S.size()));
}
// Writes an SSH mpint: a length followed by a big-endian number without needless zeros. A set top
// bit would read as negative, so a 00 is put in front and counted: 80 becomes 00 00 00 02 00 80.
// Zero is written as length 0 with no bytes after it.
void PutMPInt(TBytes &Out, std::span<const uint8_t> Magnitude) {
  while (!Magnitude.empty() && Magnitude[0] == 0)
    Magnitude = Magnitude.subspan(1);
  const bool Pad = !Magnitude.empty() && (Magnitude[0] & 0x80) != 0;
  PutUInt32(Out, Magnitude.size() + (Pad ? 1 : 0));
  if (Pad)
    Out.push_back(0);
  Out.insert(Out.end(), Magnitude.begin(), Magnitude.end());
}

// Reads SSH fields from the front of Data and moves Data past each one. The spans it hands out
// view the caller's buffer, so they last no longer than that buffer. After the last field the
// caller tests Data.empty() to refuse trailing bytes.
struct TSshReader {
  std::span<const uint8_t> Data;
  bool String(std::span<const uint8_t> &Out) {
    if (Data.size() < 4)
      return false;
    const size_t Len = (size_t{Data[0]} << 24) | (size_t{Data[1]} << 16) | (size_t{Data[2]} << 8) | Data[3];
    // Subtracting 4 from the size, known to be at least 4 here, avoids the overflow that 4 + Len
    // could have. For 00 00 00 03 61 62 63 the check compares 3 with 3 and passes; Data then moves
    // on by 7. On failure Data is left as it was.
    if (Data.size() - 4 < Len)
      return false;
    Out = Data.subspan(4, Len);
    Data = Data.subspan(4 + Len);
    return true;
  }
  // MPInt: a non-negative mpint's magnitude.
  bool MPInt(TBytes &Out) {
    std::span<const uint8_t> S;
    if (!String(S))
      return false;
    // A set top bit marks a negative mpint, which has no place in a key or a signature.
    if (!S.empty() && (S[0] & 0x80) != 0)
      return false;
    Out = Magnitude(S);
    return true;
  }
};

AnsiString AsText(std::span<const uint8_t> S) { return AnsiString(reinterpret_cast<const char *>(S.data()), S.size()); }

}  // namespace

TBytes HashData(TNvHashAlgorithm HashAlgorithm, std::span<const uint8_t> Data) {
  // The buffer starts at the largest digest size libcrypto has and is cut to the length EVP_Digest
  // reports, so no size table per algorithm is needed.
  TBytes Out(EVP_MAX_MD_SIZE);
  unsigned Len = 0;
  if (EVP_Digest(Data.data(), Data.size(), Out.data(), &Len, keys_detail::MdOf(HashAlgorithm), nullptr) != 1)
    throw ENvError(TNvErrorCode::seInvalidHashAlgorithm);
  Out.resize(Len);
  return Out;
}

// The libcrypto view of a key, built for each operation from our material.
struct TKeyAccess {
  // Fills a parameter list from the fields and lets EVP_PKEY_fromdata make the key. Private
  // decides both which numbers are pushed and which selection is asked for, so a public operation
  // never hands over secrets. Failures surface as seBrokenKey. The caller owns the result.
  static TPKey Build(const TNvKey &K, bool Private) {
    std::unique_ptr<OSSL_PARAM_BLD, TBldFree> Bld(OSSL_PARAM_BLD_new());
    // OSSL_PARAM_BLD keeps a pointer to each BIGNUM and reads it in OSSL_PARAM_BLD_to_param, so
    // the numbers must live until then. Growth of the vector moves the holders, not the BIGNUMs
    // they point to.
    std::vector<TBn> Nums;
    const auto Push = [&](const char *Name, const uint8_t *Data, size_t Count) {
      Nums.emplace_back(ToBn(Data, Count));
      Require(OSSL_PARAM_BLD_push_BN(Bld.get(), Name, Nums.back().get()) == 1);
    };
    const auto PushBig = [&](const char *Name, const TBigInteger &V) {
      const TBytes B = V.GetBytes();
      Push(Name, B.data(), B.size());
    };
    const auto PushSecret = [&](const char *Name, const TSecretBytes &V) { Push(Name, V.data(), V.size()); };
    const char *Type = nullptr;
    switch (K.FAlgorithm) {
      case TAlg::aaRSA:
        Type = "RSA";
        PushBig(OSSL_PKEY_PARAM_RSA_N, K.FN);
        PushBig(OSSL_PKEY_PARAM_RSA_E, K.FE);
        if (Private) {
          PushSecret(OSSL_PKEY_PARAM_RSA_D, K.FD);
          // The five CRT values go in together or not at all; a key that has just d is passed as
          // n, e and d.
          if (!K.FPrimeP.empty()) {
            PushSecret(OSSL_PKEY_PARAM_RSA_FACTOR1, K.FPrimeP);
            PushSecret(OSSL_PKEY_PARAM_RSA_FACTOR2, K.FPrimeQ);
            PushSecret(OSSL_PKEY_PARAM_RSA_EXPONENT1, K.FDP);
            PushSecret(OSSL_PKEY_PARAM_RSA_EXPONENT2, K.FDQ);
            PushSecret(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, K.FQInv);
          }
        }
        break;
      case TAlg::aaDSA:
        Type = "DSA";
        PushBig(OSSL_PKEY_PARAM_FFC_P, K.FP);
        PushBig(OSSL_PKEY_PARAM_FFC_Q, K.FQ);
        PushBig(OSSL_PKEY_PARAM_FFC_G, K.FG);
        PushBig(OSSL_PKEY_PARAM_PUB_KEY, K.FY);
        if (Private)
          PushSecret(OSSL_PKEY_PARAM_PRIV_KEY, K.FX);
        break;
      case TAlg::aaEC:
        // This curve has its own code in TEd25519 and TCurve25519. Callers branch off before they
        // reach Build, and one that does not gets this error.
        if (K.FEC.ECName == TNvECName::x25519)
          throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
        Type = "EC";
        // A length of 0 lets libcrypto measure the string itself. Like the BIGNUMs, the name and
        // the point are kept by reference until the parameters are made; both outlive the builder.
        Require(OSSL_PARAM_BLD_push_utf8_string(Bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, CurveSN(K.FEC.ECName), 0) == 1);
        Require(OSSL_PARAM_BLD_push_octet_string(Bld.get(), OSSL_PKEY_PARAM_PUB_KEY, K.FEC.PublicPoint.data(),
                                                 K.FEC.PublicPoint.size()) == 1);
        if (Private)
          PushSecret(OSSL_PKEY_PARAM_PRIV_KEY, K.FEC.PrivateKoef);
        break;
      default:
        throw ENvError(TNvErrorCode::seKeyNotReady);
    }
    std::unique_ptr<OSSL_PARAM, TParamFree> Params(OSSL_PARAM_BLD_to_param(Bld.get()));
    TCtx Ctx(EVP_PKEY_CTX_new_from_name(nullptr, Type, nullptr));
    EVP_PKEY *Out = nullptr;
    Require(Params && Ctx && EVP_PKEY_fromdata_init(Ctx.get()) == 1 &&
            EVP_PKEY_fromdata(Ctx.get(), &Out, Private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, Params.get()) == 1);
    return TPKey(Out);
  }

  // Call it after EVP_PKEY_sign_init or EVP_PKEY_verify_init, since the settings belong to the
  // operation that was started. Signer and verifier share it, so both sides apply the same rules.
  // DSA and EC have no padding and return at once.
  static void SetSignPadding(const TNvKey &K, EVP_PKEY_CTX *Ctx, TNvHashAlgorithm Hash, TNvPaddingMode Padding) {
    if (K.FAlgorithm != TAlg::aaRSA)
      return;
    if (Padding == TNvPaddingMode::pmPSS) {
      // The padding mode has to be set first: libcrypto refuses the MGF1 digest and the salt
      // length while the context is not in PSS mode.
      Require(EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PSS_PADDING) > 0);
      Require(EVP_PKEY_CTX_set_signature_md(Ctx, keys_detail::MdOf(Hash)) > 0);
      Require(EVP_PKEY_CTX_set_rsa_mgf1_md(Ctx, keys_detail::MdOf(K.FPSSParams.MaskGenHashAlgorithm)) > 0);
      Require(EVP_PKEY_CTX_set_rsa_pss_saltlen(Ctx, static_cast<int>(K.FPSSParams.SaltLength)) > 0);
    } else {
      Require(EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING) > 0);
      // Without a hash the digest is signed as it is, with no DigestInfo: the 36-byte MD5 and
      // SHA-1 digest of TLS 1.0 and 1.1 (RFC 4346 section 7.4.3).
      if (Hash != TNvHashAlgorithm::haNone) {
        // Naming the digest makes libcrypto wrap the hash in a DigestInfo and refuse a hash whose
        // length does not fit the algorithm.
        Require(EVP_PKEY_CTX_set_signature_md(Ctx, keys_detail::MdOf(Hash)) > 0);
      }
    }
  }
};

TNvKey::TNvKey(TNvStorageList *AStorageList) : TNvStorageItem(AStorageList) {}

TNvKey::~TNvKey() { FreeData(); }

// Clears the key material and sets the algorithm to aaNone, which makes CheckKeyReady fail even if
// the ready flag is still set. FEC.ECName, FEC.IsSSHFormat and FPSSParams are kept, so a chosen
// signature format and PSS settings survive the loading of another key.
void TNvKey::FreeData() {
  FAlgorithm = TAlg::aaNone;
  FN = FE = FP = FQ = FG = FY = TBigInteger();
  FD.Clear();
  FPrimeP.Clear();
  FPrimeQ.Clear();
  FDP.Clear();
  FDQ.Clear();
  FQInv.Clear();
  FX.Clear();
  FEC.PublicPoint.clear();
  FEC.PrivateKoef.Clear();
  FEC.PreHash = false;
}

void TNvKey::InternalAssign(const TNvStorageItem &Source) {
  // The cast is unchecked: Source must be a TNvKey. FHolders is not copied, since a registration
  // belongs to the key object and not to its material. A new material field has to be added here
  // and in FreeData.
  const auto &S = static_cast<const TNvKey &>(Source);
  FAlgorithm = S.FAlgorithm;
  FN = S.FN;
  FE = S.FE;
  FP = S.FP;
  FQ = S.FQ;
  FG = S.FG;
  FY = S.FY;
  FD = S.FD;
  FPrimeP = S.FPrimeP;
  FPrimeQ = S.FPrimeQ;
  FDP = S.FDP;
  FDQ = S.FDQ;
  FQInv = S.FQInv;
  FX = S.FX;
  FEC.ECName = S.FEC.ECName;
  FEC.PreHash = S.FEC.PreHash;
  FEC.IsSSHFormat = S.FEC.IsSSHFormat;
  FEC.PublicPoint = S.FEC.PublicPoint;
  FEC.PrivateKoef = S.FEC.PrivateKoef;
  FPSSParams = S.FPSSParams;
  // The flag comes last, once the fields are complete.
  SetReadyFlag(S.Ready());
}

// Compares the encoded public parts, so a private key equals its own public key. The signature
// format and the PSS settings play no part. A key that is not ready equals nothing, not even
// itself.
bool TNvKey::Equals(const TNvStorageItem &Item) const {
  const auto *K = dynamic_cast<const TNvKey *>(&Item);
  if (K == nullptr || !Ready() || !K->Ready() || K->FAlgorithm != FAlgorithm)
    return false;
  return ExportPublicKeyInfo() == K->ExportPublicKeyInfo();
}

// Two passes decide which error wins: one pinning holder gives seCertStorageCannotBeChanged even
// when it is registered after holders that do not pin. With holders but no pin the result is
// seInvalidOperation.
void TNvKey::CheckCanEnterList() const {
  for (const INvKeyHolder *H : FHolders)
    if (H->PinsKey())
      throw ENvError(TNvErrorCode::seCertStorageCannotBeChanged);
  if (!FHolders.empty())
    throw ENvError(TNvErrorCode::seInvalidOperation);
}

// Null and repeated registrations are ignored, so a holder is notified once per change and a
// single RemoveHolder undoes it. The key does not own its holders: one that goes away must remove
// itself first, because SaveToStorage calls through the stored pointer.
void TNvKey::AddHolder(INvKeyHolder *Holder) {
  if (Holder != nullptr && std::find(FHolders.begin(), FHolders.end(), Holder) == FHolders.end())
    FHolders.push_back(Holder);
}

void TNvKey::RemoveHolder(INvKeyHolder *Holder) { std::erase(FHolders, Holder); }

// The base class saves first, so holders are not told of a change if saving throws. While the item
// is being loaded from its storage they are not told at all.
void TNvKey::SaveToStorage() {
  TNvStorageItem::SaveToStorage();
  if (Loading())
    return;
  // a copy: a holder may drop its registration while it reacts
  const std::vector<INvKeyHolder *> Holders = FHolders;
  for (INvKeyHolder *H : Holders)
    H->KeyChanged(*this);
}

// The flag is set before saving, so the storage and the holders meet a key that is already ready.
// Loaders call this as their last step.
void TNvKey::SetLoaded() {
  SetReadyFlag(true);
  SaveToStorage();
}

void TNvKey::CheckKeyReady() const {
  if (!Ready() || FAlgorithm == TAlg::aaNone)
    throw ENvError(TNvErrorCode::seKeyNotReady);
}

TNvAsymmetricAlgorithm TNvKey::Algorithm() const { return FAlgorithm; }

// Presence of the secret is the test, which is why an absent secret must be stored empty and never
// as a zero byte.
bool TNvKey::IsPrivate() const {
  switch (FAlgorithm) {
    case TAlg::aaRSA:
      return !FD.empty();
    case TAlg::aaDSA:
      return !FX.empty();
    case TAlg::aaEC:
      return !FEC.PrivateKoef.empty();
    default:
      return false;
  }
}

// The size of the modulus for RSA and of P for DSA. For a prime-field curve it is the size of the
// order N, not of the stored point; Curve25519 is given as 256.
Integer TNvKey::BitCount() const {
  switch (FAlgorithm) {
    case TAlg::aaRSA:
      return FN.BitCount();
    case TAlg::aaDSA:
      return FP.BitCount();
    case TAlg::aaEC:
      return FEC.ECName == TNvECName::x25519 ? 256
                                             : TBigInteger(AnsiStringView(ECParameters(FEC.ECName).N), 16).BitCount();
    default:
      return 0;
  }
}

// ---- generation -------------------------------------------------------------------------

void TNvKey::Load25519(std::span<const uint8_t> Raw, bool Private, bool PreHash) {
  if (Raw.size() != 32)
    Broken();
  FreeData();
  FAlgorithm = TAlg::aaEC;
  FEC.ECName = TNvECName::x25519;
  FEC.PreHash = PreHash;
  if (Private) {
    FEC.PrivateKoef = TSecretBytes(Raw.data(), Raw.size());
    FEC.PublicPoint =
        PreHash ? TEd25519::PublicKey(FEC.PrivateKoef.Bytes()) : TCurve25519::ScalarBaseMult(FEC.PrivateKoef.Bytes());
  } else {
    FEC.PublicPoint.assign(Raw.begin(), Raw.end());
  }
  SetLoaded();
}

// ---- raw material ----------------------------------------------------------------------

namespace {

struct TBnCtxFree {
  void operator()(BN_CTX *P) const { BN_CTX_free(P); }
};

TBn NewBn() {
  BIGNUM *B = BN_new();
  if (B == nullptr)
    throw ENvError(TNvErrorCode::seInternalError);
  return TBn(B);
}

TBn SecretBn(const TSecretBytes &V) {
  TBn B(ToBn(V.data(), V.size()));
  // The flag makes libcrypto choose its constant-time routines for divisions and inversions that
  // involve this number.
  BN_set_flags(B.get(), BN_FLG_CONSTTIME);
  return B;
}

// Shortest big-endian form. Zero has no bytes in libcrypto, so one 00 is stored for it: an empty
// secret means "absent" to IsPrivate and Build.
TSecretBytes SecretOf(const BIGNUM *B) {
  TBytes Out(static_cast<size_t>(BN_num_bytes(B)));
  BN_bn2bin(B, Out.data());
  if (Out.empty())
    Out.push_back(0);
  return TSecretBytes(std::move(Out));
}

TSecretBytes SecretOf(const TBigInteger &V) { return SecretOf(V.Handle()); }

TBigInteger BigOf(const TSecretBytes &V) { return TBigInteger(V.data(), V.size()); }

bool IsPositive(const TBigInteger &V) { return !V.IsZero() && !V.IsNegative(); }

}  // namespace

// Takes the numbers as they are, without the consistency checks of LoadRSA, and sets the ready
// flag without SaveToStorage, so nothing is saved and no holder hears of it. A zero D gives a
// public key; a zero P leaves out the CRT values, and Build then works from n, e and d.
void TNvKey::SetRSAData(TNvRSAData Data) {
  FreeData();
  FAlgorithm = TAlg::aaRSA;
  FN = std::move(Data.PublicModulus);
  FE = std::move(Data.PublicExponent);
  if (!Data.D.IsZero()) {
    FD = SecretOf(Data.D);
    if (!Data.P.IsZero()) {
      FPrimeP = SecretOf(Data.P);
      FPrimeQ = SecretOf(Data.Q);
      FDP = SecretOf(Data.DP);
      FDQ = SecretOf(Data.DQ);
      FQInv = SecretOf(Data.Qinv);
    }
  }
  SetReadyFlag(true);
}

// Loads a public key when D is zero, otherwise a private key whose P and Q are required. DP, DQ
// and Qinv in Data are not read but computed. With P = 11, Q = 3, N = 33, E = 3 and D = 7 the
// checks pass and the results are DP = 7, DQ = 1 and Qinv = 4.
void TNvKey::LoadRSA(const TNvRSAData &Data) {
  const TBigInteger &N = Data.PublicModulus, &E = Data.PublicExponent;
  Require(IsPositive(N) && IsPositive(E) && N.BitCount() <= kMaxModulusBits && BN_is_odd(N.Handle()) &&
          N.BitCount() > 1);
  if (Data.D.IsZero()) {
    FreeData();
    FAlgorithm = TAlg::aaRSA;
    FN = N;
    FE = E;
    SetLoaded();
    return;
  }
  Require(IsPositive(Data.D) && IsPositive(Data.P) && IsPositive(Data.Q));
  // Scratch numbers of this context come from libcrypto's secure heap where one is set up, since
  // they hold parts of the private key.
  std::unique_ptr<BN_CTX, TBnCtxFree> Ctx(BN_CTX_secure_new());
  Require(Ctx != nullptr);
  TBn Prod = NewBn(), Pm1 = NewBn(), Qm1 = NewBn(), Ed = NewBn(), R = NewBn(), DP = NewBn(), DQ = NewBn();
  TBn P = SecretBn(SecretOf(Data.P)), Q = SecretBn(SecretOf(Data.Q)), D = SecretBn(SecretOf(Data.D));
  Require(BN_mul(Prod.get(), P.get(), Q.get(), Ctx.get()) == 1 && BN_cmp(Prod.get(), N.Handle()) == 0);
  Require(BN_sub(Pm1.get(), P.get(), BN_value_one()) == 1 && BN_sub(Qm1.get(), Q.get(), BN_value_one()) == 1);
  // P - 1 and Q - 1 are divisors below, so a prime given as 1 has to be refused before that.
  Require(!BN_is_zero(Pm1.get()) && !BN_is_zero(Qm1.get()));
  Require(BN_mul(Ed.get(), E.Handle(), D.get(), Ctx.get()) == 1);
  // E * D must leave 1 modulo P - 1 and modulo Q - 1. In the example E * D is 21, and 21 mod 10
  // and 21 mod 2 are both 1. This accepts D whether it was made modulo (P-1)(Q-1) or modulo their
  // least common multiple.
  Require(BN_mod(R.get(), Ed.get(), Pm1.get(), Ctx.get()) == 1 && BN_is_one(R.get()));
  Require(BN_mod(R.get(), Ed.get(), Qm1.get(), Ctx.get()) == 1 && BN_is_one(R.get()));
  Require(BN_mod(DP.get(), D.get(), Pm1.get(), Ctx.get()) == 1 && BN_mod(DQ.get(), D.get(), Qm1.get(), Ctx.get()) == 1);
  // The inverse exists when Q and P share no factor, so equal primes fail here with a null result.
  TBn QInv(BN_mod_inverse(nullptr, Q.get(), P.get(), Ctx.get()));
  Require(QInv != nullptr);
  // From here on the old key is gone; the checks that can refuse Data are behind.
  FreeData();
  FAlgorithm = TAlg::aaRSA;
  FN = N;
  FE = E;
  FD = SecretOf(D.get());
  FPrimeP = SecretOf(P.get());
  FPrimeQ = SecretOf(Q.get());
  FDP = SecretOf(DP.get());
  FDQ = SecretOf(DQ.get());
  FQInv = SecretOf(QInv.get());
  SetLoaded();
}

TNvRSAData TNvKey::GetRSAData() const {
  CheckKeyReady();
  if (FAlgorithm != TAlg::aaRSA)
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  TNvRSAData Out;
  Out.PublicModulus = FN;
  Out.PublicExponent = FE;
  // For a public key D stays at its default, and without primes so do P, Q and the CRT values.
  // Otherwise the result can be handed to LoadRSA again.
  if (!FD.empty())
    Out.D = BigOf(FD);
  if (!FPrimeP.empty()) {
    Out.P = BigOf(FPrimeP);
    Out.Q = BigOf(FPrimeQ);
    Out.DP = BigOf(FDP);
    Out.DQ = BigOf(FDQ);
    Out.Qinv = BigOf(FQInv);
  }
  return Out;
}

// A zero X means a public key, which then needs Y. For a private key Y may be zero and is computed
// as G^X mod P; a Y that was given must match. With P = 23, Q = 11, G = 4 and X = 3, Y becomes 64
// mod 23 = 18, and a given Y of 17 is refused.
void TNvKey::LoadDSA(const TNvDSAData &Data) {
  const TBigInteger &P = Data.P, &Q = Data.Q, &G = Data.G;
  Require(IsPositive(P) && P.BitCount() > 1 && P.BitCount() <= kMaxModulusBits && BN_is_odd(P.Handle()));
  Require(IsPositive(Q) && Q.Less(P) && IsPositive(G) && G.Less(P) && !BN_is_one(G.Handle()));
  TBigInteger Y = Data.Y;
  const bool Private = !Data.X.IsZero();
  if (Private) {
    Require(IsPositive(Data.X) && Data.X.Less(Q));
    TBigInteger FromX = G.ModPow(Data.X, P);
    Require(Y.IsZero() || Y == FromX);
    Y = std::move(FromX);
  }
  Require(IsPositive(Y) && Y.Less(P));
  FreeData();
  FAlgorithm = TAlg::aaDSA;
  FP = P;
  FQ = Q;
  FG = G;
  FY = std::move(Y);
  if (Private)
    FX = SecretOf(Data.X);
  SetLoaded();
}

TNvDSAData TNvKey::GetDSAData() const {
  CheckKeyReady();
  if (FAlgorithm != TAlg::aaDSA)
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  TNvDSAData Out;
  Out.P = FP;
  Out.Q = FQ;
  Out.G = FG;
  Out.Y = FY;
  if (!FX.empty())
    Out.X = BigOf(FX);
  return Out;
}

// Takes a point, a scalar or both. With a scalar the point is computed and a given one must equal
// it; with a point alone the key is public. Curve25519 and curves without prime-field arithmetic
// are refused.
void TNvKey::LoadEC(TNvECName Name, std::span<const uint8_t> Point, std::span<const uint8_t> Scalar) {
  Require(Name != TNvECName::x25519 && ECParameters(Name).Arithmetic == TNvECArithmetic::ecFp);
  Require(!Point.empty() || !Scalar.empty());
  if (!Point.empty()) {
    // The point must be uncompressed: a 04 byte, then X and Y of Size bytes each. With a Size of
    // 32 that is 65 bytes.
    Require(Point.size() == static_cast<size_t>(2 * ECParameters(Name).Size + 1) && Point[0] == 4);
  }
  TBytes Public(Point.begin(), Point.end());
  TSecretBytes K;
  if (!Scalar.empty()) {
    const size_t Size = OrderSize(Name);
    // Brings the scalar to exactly OrderSize bytes. For a size of 32, a 33-byte scalar that starts
    // with 00 loses that byte, while a 31-byte one gets a 00 in front. One still longer after
    // stripping is refused.
    while (Scalar.size() > 1 && Scalar[0] == 0)
      Scalar = Scalar.subspan(1);
    Require(Scalar.size() <= Size);
    TBytes Fixed(Size, 0);
    std::copy(Scalar.begin(), Scalar.end(), Fixed.end() - static_cast<std::ptrdiff_t>(Scalar.size()));
    K = TSecretBytes(std::move(Fixed));
    TBytes Derived = ECPublicFromPrivate(Name, K);
    Require(Public.empty() || ConstantTimeEquals(Public, Derived));
    Public = std::move(Derived);
  }
  FreeData();
  FAlgorithm = TAlg::aaEC;
  FEC.ECName = Name;
  FEC.PublicPoint = std::move(Public);
  FEC.PrivateKoef = std::move(K);
  SetLoaded();
}

// Accepts a public key, a seed or both. When both are given, the public key derived from the seed
// has to equal Public, so a mismatched pair is refused before the current key is touched.
void TNvKey::LoadEd25519(std::span<const uint8_t> Public, std::span<const uint8_t> Seed) {
  Require(!Public.empty() || !Seed.empty());
  Require(Public.empty() || Public.size() == 32);
  if (Seed.empty()) {
    Load25519(Public, false, true);
    return;
  }
  Require(Seed.size() == 32);
  if (!Public.empty()) {
    const TSecretBytes Copy(Seed.data(), Seed.size());
    const TBytes Derived = TEd25519::PublicKey(Copy.Bytes());
    Require(ConstantTimeEquals(Derived, Public));
  }
  Load25519(Seed, true, true);
}

// Takes 32 bytes from Random, or from a local TNvRandomLFSR when Random is null, and uses them as
// the seed. The local copy is wiped once Load25519 has stored its own.
void TNvKey::GenerateEd25519(INvRandom *Random) {
  TBytes Seed(32);
  if (Random != nullptr) {
    Random->Random(Seed.data(), 0, Seed.size());
  } else {
    TNvRandomLFSR R;
    R.Random(Seed.data(), 0, Seed.size());
  }
  Load25519(Seed, true, true);
  WipeBytes(Seed);
}

void TNvKey::GenerateEC(TNvECName Name, INvRandom *Random) {
  // For this curve name the new key is X25519, a key for agreement; a signing key comes from
  // GenerateEd25519.
  if (Name == TNvECName::x25519) {
    TBytes Scalar(32);
    if (Random != nullptr) {
      Random->Random(Scalar.data(), 0, Scalar.size());
    } else {
      TNvRandomLFSR R;
      R.Random(Scalar.data(), 0, Scalar.size());
    }
    Load25519(Scalar, true, false);
    WipeBytes(Scalar);
    return;
  }
  if (ECParameters(Name).Arithmetic != TNvECArithmetic::ecFp)
    throw ENvError(TNvErrorCode::seInvalidEllipticCurveName);
  TPKey Key(EVP_EC_gen(CurveSN(Name)));
  Require(Key != nullptr);
  BIGNUM *Priv = nullptr;
  // With Priv null on entry libcrypto allocates the number, and PrivOwner then takes it over so
  // that it is cleared and freed.
  Require(EVP_PKEY_get_bn_param(Key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &Priv) == 1);
  TBn PrivOwner(Priv);
  FreeData();
  FAlgorithm = TAlg::aaEC;
  FEC.ECName = Name;
  // Padding to the order's length matters because a random scalar may begin with zero bytes; the
  // exports write the stored bytes as they are. The public point is computed from this stored
  // scalar, so the two halves belong together.
  FEC.PrivateKoef = FixedSecret(Priv, OrderSize(Name));
  FEC.PublicPoint = ECPublicFromPrivate(Name, FEC.PrivateKoef);
  SetLoaded();
}

// ---- DER forms --------------------------------------------------------------------------

void TNvKey::ImportRSAPublicKey(std::span<const uint8_t> Der) {
  TDerReader Top(Der), R;
  Require(Top.Expect(asn1::SequenceTag, R));
  RequireEnd(Top);
  TBigInteger N = ReadBig(R), E = ReadBig(R);
  RequireEnd(R);
  Require(!N.IsZero() && !E.IsZero() && N.BitCount() <= kMaxModulusBits);
  FreeData();
  FAlgorithm = TAlg::aaRSA;
  FN = std::move(N);
  FE = std::move(E);
  SetLoaded();
}

void TNvKey::ImportRSAPrivateKey(std::span<const uint8_t> Der) {
  TDerReader Top(Der), R;
  Require(Top.Expect(asn1::SequenceTag, R));
  RequireEnd(Top);
  int64_t Version = -1;
  // Version 0 is the two-prime form; version 1, with more primes, has no fields here and is
  // refused.
  Require(R.ReadInteger(Version) && Version == 0);
  TNvRSAData Data;
  Data.PublicModulus = ReadBig(R);
  Data.PublicExponent = ReadBig(R);
  Data.D = ReadBig(R);
  Data.P = ReadBig(R);
  Data.Q = ReadBig(R);
  Data.DP = ReadBig(R);
  Data.DQ = ReadBig(R);
  Data.Qinv = ReadBig(R);
  RequireEnd(R);
  // LoadRSA takes a zero D for a public key, so without this check a damaged private file would
  // load as a public one.
  Require(!Data.D.IsZero());
  // the stored CRT values are recomputed from d, p and q, so a damaged one cannot survive
  LoadRSA(Data);
}

TBytes TNvKey::ExportRSAPublicKey() const {
  CheckKeyReady();
  if (FAlgorithm != TAlg::aaRSA)
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddUnsignedInteger(FN.GetBytes());
  W.AddUnsignedInteger(FE.GetBytes());
  W.End();
  return Finish(W);
}

// Reads the X.509 SubjectPublicKeyInfo: an algorithm identifier, then a BIT STRING whose content
// depends on the OID. For RSA it is again a DER structure, for DSA one INTEGER, for EC the raw
// point and for the 25519 kinds the raw 32 bytes.
void TNvKey::ImportPublicKeyInfo(std::span<const uint8_t> Der) {
  TDerReader Top(Der), Spki, AlgId;
  Require(Top.Expect(asn1::SequenceTag, Spki));
  RequireEnd(Top);
  Require(Spki.Expect(asn1::SequenceTag, AlgId));
  AnsiString Oid;
  Require(AlgId.ReadOID(Oid));
  TDerElement Bits;
  Require(Spki.Expect(asn1::Universal(asn1::BitString), Bits));
  RequireEnd(Spki);
  uint8_t Unused = 0;
  std::span<const uint8_t> Key;
  // Key encodings fill whole bytes, so a BIT STRING with unused bits at its end is refused.
  Require(DerBitString(Bits.Contents, Unused, Key) && Unused == 0);
  if (Oid == kOidRSA) {
    ImportRSAPublicKey(Key);
  } else if (Oid == kOidDSA) {
    TDerReader Params;
    Require(AlgId.Expect(asn1::SequenceTag, Params));
    TBigInteger P = ReadBig(Params), Q = ReadBig(Params), G = ReadBig(Params);
    RequireEnd(Params);
    Require(P.BitCount() <= kMaxModulusBits);
    TDerReader YR(Key);
    TBigInteger Y = ReadBig(YR);
    RequireEnd(YR);
    FreeData();
    FAlgorithm = TAlg::aaDSA;
    FP = std::move(P);
    FQ = std::move(Q);
    FG = std::move(G);
    FY = std::move(Y);
    SetLoaded();
  } else if (Oid == kOidEC) {
    AnsiString CurveOid;
    Require(AlgId.ReadOID(CurveOid));
    const TNvECName Name = CurveByOid(CurveOid);
    Require(Name != TNvECName::x25519);
    const Integer Size = ECParameters(Name).Size;
    Require(Key.size() == static_cast<size_t>(2 * Size + 1) && Key[0] == 4);
    FreeData();
    FAlgorithm = TAlg::aaEC;
    FEC.ECName = Name;
    FEC.PublicPoint.assign(Key.begin(), Key.end());
    SetLoaded();
  } else if (Oid == kOidEd25519 || Oid == kOidX25519) {
    Load25519(Key, false, Oid == kOidEd25519);
  } else {
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  }
}

TBytes TNvKey::ExportPublicKeyInfo() const {
  CheckKeyReady();
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  // The second Begin opens the algorithm identifier. Each case has to close it before it adds the
  // BIT STRING; the last End after the switch closes the outer SEQUENCE.
  W.Begin(asn1::SequenceTag);
  switch (FAlgorithm) {
    case TAlg::aaRSA:
      W.AddOID(kOidRSA);
      W.AddNull();
      W.End();
      W.AddBitString(ExportRSAPublicKey());
      break;
    case TAlg::aaDSA: {
      W.AddOID(kOidDSA);
      W.Begin(asn1::SequenceTag);
      W.AddUnsignedInteger(FP.GetBytes());
      W.AddUnsignedInteger(FQ.GetBytes());
      W.AddUnsignedInteger(FG.GetBytes());
      // The first End closes the P, Q, G parameters, the second the algorithm identifier.
      W.End();
      W.End();
      TDerWriter Y;
      Y.AddUnsignedInteger(FY.GetBytes());
      W.AddBitString(Finish(Y));
      break;
    }
    case TAlg::aaEC:
      if (FEC.ECName == TNvECName::x25519) {
        W.AddOID(FEC.PreHash ? kOidEd25519 : kOidX25519);
      } else {
        W.AddOID(kOidEC);
        W.AddOID(ECParameters(FEC.ECName).OID);
      }
      W.End();
      W.AddBitString(FEC.PublicPoint);
      break;
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
  W.End();
  return Finish(W);
}

// Reads the unencrypted PKCS#8 form. The OID decides how the OCTET STRING is understood: a whole
// PKCS#1 key, a single INTEGER, an EC private key structure or a nested OCTET STRING.
void TNvKey::ImportPrivateKeyInfo(std::span<const uint8_t> Der) {
  TDerReader Top(Der), Info, AlgId;
  Require(Top.Expect(asn1::SequenceTag, Info));
  RequireEnd(Top);
  int64_t Version = -1;
  Require(Info.ReadInteger(Version) && (Version == 0 || Version == 1));
  Require(Info.Expect(asn1::SequenceTag, AlgId));
  AnsiString Oid;
  Require(AlgId.ReadOID(Oid));
  std::span<const uint8_t> Priv;
  Require(Info.ReadOctetString(Priv));  // attributes and the public key that may follow are not needed
  if (Oid == kOidRSA) {
    ImportRSAPrivateKey(Priv);
  } else if (Oid == kOidDSA) {
    TDerReader Params;
    Require(AlgId.Expect(asn1::SequenceTag, Params));
    TBigInteger P = ReadBig(Params), Q = ReadBig(Params), G = ReadBig(Params);
    RequireEnd(Params);
    TDerReader XR(Priv);
    TSecretBytes X = ReadSecret(XR);
    RequireEnd(XR);
    // P must be odd and above 1 before it serves as a modulus. The bytes are big-endian, so the
    // lowest bit is in the last one; the size test comes first, which also means there is a last
    // byte to look at.
    Require(P.BitCount() > 1 && P.BitCount() <= kMaxModulusBits && (P.GetBytes().back() & 1) != 0);
    // This form does not carry the public value, so it is computed from X.
    TBigInteger Y = G.ModPow(TBigInteger(X.Bytes()), P);
    FreeData();
    FAlgorithm = TAlg::aaDSA;
    FP = std::move(P);
    FQ = std::move(Q);
    FG = std::move(G);
    FY = std::move(Y);
    FX = std::move(X);
    SetLoaded();
  } else if (Oid == kOidEC) {
    AnsiString CurveOid;
    Require(AlgId.ReadOID(CurveOid));
    ImportECPrivate(Priv, CurveOid);
  } else if (Oid == kOidEd25519 || Oid == kOidX25519) {
    // The raw key sits in an OCTET STRING inside the outer one: 04 20 and 32 key bytes make 34
    // bytes in Priv. Load25519 checks the length of what remains.
    TDerReader Inner(Priv);
    std::span<const uint8_t> Raw;
    Require(Inner.ReadOctetString(Raw));
    RequireEnd(Inner);
    Load25519(Raw, true, Oid == kOidEd25519);
  } else {
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  }
}

// Reads the SEC 1 form. CurveOid is the curve named by the PKCS#8 wrapper, or empty when there is
// none; then the optional [0] field must name it. If both name a curve they must agree. The
// optional [1] field holds the public point, and LoadEC compares it with the scalar.
void TNvKey::ImportECPrivate(std::span<const uint8_t> Der, AnsiString CurveOid) {
  TDerReader EcTop(Der), Ec;
  Require(EcTop.Expect(asn1::SequenceTag, Ec));
  RequireEnd(EcTop);
  int64_t EcVersion = 0;
  Require(Ec.ReadInteger(EcVersion) && EcVersion == 1);
  std::span<const uint8_t> Scalar;
  Require(Ec.ReadOctetString(Scalar));
  TDerElement Params;
  bool Present = false;
  Require(Ec.Optional(asn1::Context(0, true), Params, Present));
  if (Present) {
    TDerReader PR(Params.Contents);
    AnsiString Inner;
    Require(PR.ReadOID(Inner) && PR.Empty());
    Require(CurveOid.empty() || CurveOid == Inner);
    CurveOid = Inner;
  }
  Require(!CurveOid.empty());
  // the public point, when present, must belong to the scalar
  TDerElement PublicTagged;
  // Stays empty when the field is absent, which LoadEC takes as "no point given".
  std::span<const uint8_t> Point;
  Require(Ec.Optional(asn1::Context(1, true), PublicTagged, Present));
  if (Present) {
    TDerReader PR(PublicTagged.Contents);
    TDerElement Bits;
    uint8_t Unused = 0;
    Require(PR.Expect(asn1::Universal(asn1::BitString), Bits) && PR.Empty() &&
            DerBitString(Bits.Contents, Unused, Point) && Unused == 0);
  }
  const TNvECName Name = CurveByOid(CurveOid);
  Require(!Scalar.empty());
  // some writers give the scalar a leading zero byte, or drop leading zeros
  LoadEC(Name, Point, Scalar);
}

void TNvKey::ImportECPrivateKey(std::span<const uint8_t> Der) { ImportECPrivate(Der, AnsiString()); }

// Reads the SEQUENCE of version, P, Q, G, Y and X. Unlike the PKCS#8 form it stores Y, so Y can be
// compared with G^X mod P instead of just being computed.
void TNvKey::ImportDSAPrivateKey(std::span<const uint8_t> Der) {
  TDerReader Top(Der), R;
  Require(Top.Expect(asn1::SequenceTag, R));
  RequireEnd(Top);
  int64_t Version = -1;
  Require(R.ReadInteger(Version) && Version == 0);
  TBigInteger P = ReadBig(R), Q = ReadBig(R), G = ReadBig(R), Y = ReadBig(R);
  TSecretBytes X = ReadSecret(R);
  RequireEnd(R);
  Require(P.BitCount() > 1 && P.BitCount() <= kMaxModulusBits && (P.GetBytes().back() & 1) != 0);
  // the public value must belong to the private one
  Require(G.ModPow(TBigInteger(X.Bytes()), P) == Y);
  FreeData();
  FAlgorithm = TAlg::aaDSA;
  FP = std::move(P);
  FQ = std::move(Q);
  FG = std::move(G);
  FY = std::move(Y);
  FX = std::move(X);
  SetLoaded();
}

TBytes TNvKey::ExportPrivateKeyInfo() const {
  CheckKeyReady();
  if (!IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotReady);
  // The key itself is written apart from the wrapper, because the wrapper holds it as the contents
  // of an OCTET STRING and needs it complete.
  TDerWriter Inner;
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddInteger(0);
  W.Begin(asn1::SequenceTag);
  switch (FAlgorithm) {
    case TAlg::aaRSA:
      W.AddOID(kOidRSA);
      W.AddNull();
      Inner.Begin(asn1::SequenceTag);
      Inner.AddInteger(0);
      Inner.AddUnsignedInteger(FN.GetBytes());
      Inner.AddUnsignedInteger(FE.GetBytes());
      for (const TSecretBytes *S : {&FD, &FPrimeP, &FPrimeQ, &FDP, &FDQ, &FQInv})
        Inner.AddUnsignedInteger(S->Bytes());
      Inner.End();
      break;
    case TAlg::aaDSA:
      W.AddOID(kOidDSA);
      W.Begin(asn1::SequenceTag);
      W.AddUnsignedInteger(FP.GetBytes());
      W.AddUnsignedInteger(FQ.GetBytes());
      W.AddUnsignedInteger(FG.GetBytes());
      W.End();
      Inner.AddUnsignedInteger(FX.Bytes());
      break;
    case TAlg::aaEC:
      if (FEC.ECName == TNvECName::x25519) {
        W.AddOID(FEC.PreHash ? kOidEd25519 : kOidX25519);
        // Makes the nested OCTET STRING that ImportPrivateKeyInfo unwraps.
        Inner.AddOctetString(FEC.PrivateKoef.Bytes());
      } else {
        W.AddOID(kOidEC);
        W.AddOID(ECParameters(FEC.ECName).OID);
        // The curve is left out of the inner structure, as the algorithm identifier already names
        // it and ImportPrivateKeyInfo passes it on to ImportECPrivate. The public point goes along
        // in field [1].
        Inner.Begin(asn1::SequenceTag);
        Inner.AddInteger(1);
        Inner.AddOctetString(FEC.PrivateKoef.Bytes());
        Inner.Begin(asn1::Context(1, true));
        Inner.AddBitString(FEC.PublicPoint);
        Inner.End();
        Inner.End();
      }
      break;
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
  W.End();
  TSecretBytes InnerBytes(Finish(Inner));
  W.AddOctetString(InnerBytes.Bytes());
  W.End();
  return Finish(W);
}

// Tries the labels in the order of the table, not of the text, and loads the first block found;
// the rest of the text is not used. An error inside that block is thrown and no further label is
// tried. Text with none of these labels is a broken key.
void TNvKey::ImportPEM(AnsiStringView Text) {
  const struct {
    const char *Label;
    int Kind;
  } Labels[] = {{"PRIVATE KEY", 0},    {"RSA PRIVATE KEY", 1}, {"PUBLIC KEY", 2},
                {"RSA PUBLIC KEY", 3}, {"EC PRIVATE KEY", 4},  {"DSA PRIVATE KEY", 5}};
  for (const auto &L : Labels) {
    const AnsiString Body = ExtractPEMBody(Text, L.Label);
    if (Body.empty())
      continue;
    TSecretBytes Der(TBase64::Decode(TBytes(Body.begin(), Body.end())));
    switch (L.Kind) {
      case 0:
        ImportPrivateKeyInfo(Der.Bytes());
        break;
      case 1:
        ImportRSAPrivateKey(Der.Bytes());
        break;
      case 2:
        ImportPublicKeyInfo(Der.Bytes());
        break;
      case 4:
        ImportECPrivateKey(Der.Bytes());
        break;
      case 5:
        ImportDSAPrivateKey(Der.Bytes());
        break;
      // Kind 3, the PKCS#1 public key, ends up here.
      default:
        ImportRSAPublicKey(Der.Bytes());
        break;
    }
    return;
  }
  Broken();
}

AnsiString TNvKey::ExportPEM(bool PublicKeyOnly) const {
  const char *Label = PublicKeyOnly ? "PUBLIC KEY" : "PRIVATE KEY";
  // Public and private forms share one path, so the public bytes too are held in TSecretBytes.
  TSecretBytes Der(PublicKeyOnly ? ExportPublicKeyInfo() : ExportPrivateKeyInfo());
  TSecretBytes B64(TBase64::Encode(Der.Bytes()));
  TBytes Out;
  const AnsiString Begin = AnsiString("-----BEGIN ") + Label + "-----\n";
  Out.insert(Out.end(), Begin.begin(), Begin.end());
  // Base64 is broken at 64 characters. An Ed25519 public key takes 44 DER bytes, which give 60
  // characters and so a single line.
  WriteWrappedLines(Out, B64.Bytes(), 64, false);
  const AnsiString End = AnsiString("-----END ") + Label + "-----\n";
  Out.insert(Out.end(), End.begin(), End.end());
  AnsiString Result(Out.begin(), Out.end());
  // Out may hold a private key in text form and is wiped after the copy. Result holds the same
  // text and is the caller's to look after.
  WipeBytes(Out);
  return Result;
}

// ---- SSH public-key blob ----------------------------------------------------------------

void TNvKey::ImportSSHPublicKey(std::span<const uint8_t> Blob) {
  TSshReader R{Blob};
  std::span<const uint8_t> NameBytes;
  Require(R.String(NameBytes));
  const AnsiString Name = AsText(NameBytes);
  if (Name == "ssh-rsa") {
    TBytes E, N;
    // SSH puts the exponent before the modulus, the reverse of the DER form. The size test counts
    // whole bytes after leading zeros are dropped: 2048 bytes are 16384 bits and just pass.
    Require(R.MPInt(E) && R.MPInt(N) && R.Data.empty() && N.size() * 8 <= static_cast<size_t>(kMaxModulusBits));
    FreeData();
    FAlgorithm = TAlg::aaRSA;
    FE = TBigInteger(E);
    FN = TBigInteger(N);
    SetLoaded();
  } else if (Name == "ssh-dss") {
    TBytes P, Q, G, Y;
    Require(R.MPInt(P) && R.MPInt(Q) && R.MPInt(G) && R.MPInt(Y) && R.Data.empty() &&
            P.size() * 8 <= static_cast<size_t>(kMaxModulusBits));
    FreeData();
    FAlgorithm = TAlg::aaDSA;
    FP = TBigInteger(P);
    FQ = TBigInteger(Q);
    FG = TBigInteger(G);
    FY = TBigInteger(Y);
    SetLoaded();
  } else if (Name == "ssh-ed25519") {
    std::span<const uint8_t> Raw;
    Require(R.String(Raw) && R.Data.empty());
    Load25519(Raw, false, true);
  } else if (Name.starts_with("ecdsa-sha2-")) {
    std::span<const uint8_t> Curve, Point;
    Require(R.String(Curve) && R.String(Point) && R.Data.empty());
    const AnsiString CurveId = AsText(Curve);
    // The curve is given twice, in the type name and in a field of its own, as in
    // "ecdsa-sha2-nistp256" and "nistp256". A blob where the two differ is refused.
    Require(Name == "ecdsa-sha2-" + CurveId);
    TNvECName EC = TNvECName::x25519;
    bool Found = false;
    for (int I = 1; I < kECNameCount && !Found; ++I) {
      if (CurveId == ECParameters(static_cast<TNvECName>(I)).SSHName) {
        EC = static_cast<TNvECName>(I);
        Found = true;
      }
    }
    if (!Found)
      throw ENvError(TNvErrorCode::seUnknownEllipticCurveId);
    Require(Point.size() == static_cast<size_t>(2 * ECParameters(EC).Size + 1) && Point[0] == 4);
    FreeData();
    FAlgorithm = TAlg::aaEC;
    FEC.ECName = EC;
    FEC.PublicPoint.assign(Point.begin(), Point.end());
    SetLoaded();
  } else {
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  }
}

// Writes the blob that ImportSSHPublicKey reads. For RSA it starts with 00 00 00 07 and "ssh-rsa",
// and an exponent of 65537 follows as 00 00 00 03 01 00 01.
TBytes TNvKey::ExportSSHPublicKey() const {
  CheckKeyReady();
  TBytes Out;
  switch (FAlgorithm) {
    case TAlg::aaRSA:
      PutString(Out, AnsiStringView("ssh-rsa"));
      PutMPInt(Out, FE.GetBytes());
      PutMPInt(Out, FN.GetBytes());
      break;
    case TAlg::aaDSA:
      PutString(Out, AnsiStringView("ssh-dss"));
      for (const TBigInteger *V : {&FP, &FQ, &FG, &FY})
        PutMPInt(Out, V->GetBytes());
      break;
    case TAlg::aaEC:
      if (FEC.ECName == TNvECName::x25519) {
        // An X25519 key cannot sign and has no type name here, so it cannot be exported in this
        // form.
        if (!FEC.PreHash)
          throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
        PutString(Out, AnsiStringView("ssh-ed25519"));
        PutString(Out, FEC.PublicPoint);
      } else {
        const AnsiString Id = ECParameters(FEC.ECName).SSHName;
        PutString(Out, "ecdsa-sha2-" + Id);
        PutString(Out, Id);
        PutString(Out, FEC.PublicPoint);
      }
      break;
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
  return Out;
}

// ---- signatures -------------------------------------------------------------------------

TBytes TNvKey::Sign(std::span<const uint8_t> Data, TNvHashAlgorithm HashAlgorithm, TNvPaddingMode PaddingMode) {
  CheckKeyReady();
  if (FAlgorithm == TAlg::aaEC && FEC.ECName == TNvECName::x25519)
    return SignHash(Data, HashAlgorithm, PaddingMode);
  return SignHash(HashData(HashAlgorithm, Data), HashAlgorithm, PaddingMode);
}

// Hash is a finished digest, but for Ed25519 it is the message itself. EC and DSA signatures come
// out as a DER SEQUENCE of r and s; an EC key with IsSSHFormat gives two mpints instead.
TBytes TNvKey::SignHash(std::span<const uint8_t> Hash, TNvHashAlgorithm HashAlgorithm, TNvPaddingMode PaddingMode) {
  CheckKeyReady();
  if (!IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotReady);
  if (FAlgorithm == TAlg::aaEC && FEC.ECName == TNvECName::x25519) {
    if (!FEC.PreHash)
      throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
    return TEd25519::Sign(FEC.PrivateKoef.Bytes(), Hash.data(), Hash.size());
  }
  TPKey Key = TKeyAccess::Build(*this, true);
  TCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Key.get(), nullptr));
  Require(Ctx && EVP_PKEY_sign_init(Ctx.get()) == 1);
  TKeyAccess::SetSignPadding(*this, Ctx.get(), HashAlgorithm, PaddingMode);
  size_t Len = 0;
  // This call asks for the largest possible length. An EC or DSA signature is often shorter, so
  // the length reported by the second call is applied afterwards.
  Require(EVP_PKEY_sign(Ctx.get(), nullptr, &Len, Hash.data(), Hash.size()) == 1);
  TBytes Sig(Len);
  if (EVP_PKEY_sign(Ctx.get(), Sig.data(), &Len, Hash.data(), Hash.size()) != 1)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  Sig.resize(Len);
  if (FAlgorithm == TAlg::aaEC && FEC.IsSSHFormat) {
    // Takes r and s out of the DER form and writes them one after the other as mpints, without a
    // type name or an outer length.
    TDerReader Top(Sig), Seq;
    Require(Top.Expect(asn1::SequenceTag, Seq));
    const TBytes Rv = ReadUnsigned(Seq), Sv = ReadUnsigned(Seq);
    TBytes Out;
    PutMPInt(Out, Rv);
    PutMPInt(Out, Sv);
    return Out;
  }
  return Sig;
}

bool TNvKey::VerifySign(std::span<const uint8_t> Data, std::span<const uint8_t> Signature,
                        TNvHashAlgorithm HashAlgorithm, TNvPaddingMode PaddingMode) {
  CheckKeyReady();
  if (FAlgorithm == TAlg::aaEC && FEC.ECName == TNvECName::x25519)
    return VerifyHashSign(Data, Signature, HashAlgorithm, PaddingMode);
  return VerifyHashSign(HashData(HashAlgorithm, Data), Signature, HashAlgorithm, PaddingMode);
}

// Returns false for a signature that does not match, and also for one that cannot be parsed.
// Exceptions are left for a key that is not ready, unsuitable or unusable.
bool TNvKey::VerifyHashSign(std::span<const uint8_t> Hash, std::span<const uint8_t> Signature,
                            TNvHashAlgorithm HashAlgorithm, TNvPaddingMode PaddingMode) {
  CheckKeyReady();
  if (FAlgorithm == TAlg::aaEC && FEC.ECName == TNvECName::x25519) {
    if (!FEC.PreHash)
      throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
    return TEd25519::Verify(FEC.PublicPoint, Hash.data(), Hash.size(), TBytes(Signature.begin(), Signature.end()));
  }
  // Declared outside the if because Signature becomes a view of it and is read further down.
  TBytes Der;
  if (FAlgorithm == TAlg::aaEC && FEC.IsSSHFormat) {
    TSshReader R{Signature};
    TBytes Rv, Sv;
    if (!R.MPInt(Rv) || !R.MPInt(Sv) || !R.Data.empty())
      return false;
    TDerWriter W;
    W.Begin(asn1::SequenceTag);
    W.AddUnsignedInteger(Rv);
    W.AddUnsignedInteger(Sv);
    W.End();
    if (!W.Finish(Der))
      return false;
    Signature = Der;
  }
  TPKey Key = TKeyAccess::Build(*this, false);
  TCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Key.get(), nullptr));
  Require(Ctx && EVP_PKEY_verify_init(Ctx.get()) == 1);
  TKeyAccess::SetSignPadding(*this, Ctx.get(), HashAlgorithm, PaddingMode);
  // libcrypto returns 0 for a mismatch and a negative value for other failures, so the result is
  // compared with 1 and not tested as a truth value.
  return EVP_PKEY_verify(Ctx.get(), Signature.data(), Signature.size(), Hash.data(), Hash.size()) == 1;
}

// ---- encryption -------------------------------------------------------------------------

TBytes TNvKey::Encrypt(std::span<const uint8_t> Data, TNvPaddingMode PaddingMode) {
  CheckKeyReady();
  if (FAlgorithm != TAlg::aaRSA)
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  if (PaddingMode != TNvPaddingMode::pmPKCS2 && PaddingMode != TNvPaddingMode::pmPKCS1)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  TPKey Key = TKeyAccess::Build(*this, false);
  TCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Key.get(), nullptr));
  Require(Ctx && EVP_PKEY_encrypt_init(Ctx.get()) == 1 &&
          EVP_PKEY_CTX_set_rsa_padding(Ctx.get(), RSA_PKCS1_PADDING) > 0);
  size_t Len = 0;
  Require(EVP_PKEY_encrypt(Ctx.get(), nullptr, &Len, Data.data(), Data.size()) == 1);
  TBytes Out(Len);
  if (EVP_PKEY_encrypt(Ctx.get(), Out.data(), &Len, Data.data(), Data.size()) != 1)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  Out.resize(Len);
  return Out;
}

TSecretBytes TNvKey::Decrypt(std::span<const uint8_t> Data, TNvPaddingMode PaddingMode) {
  CheckKeyReady();
  if (FAlgorithm != TAlg::aaRSA)
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  if (!IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotReady);
  if (PaddingMode != TNvPaddingMode::pmPKCS2 && PaddingMode != TNvPaddingMode::pmPKCS1)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  TPKey Key = TKeyAccess::Build(*this, true);
  TCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Key.get(), nullptr));
  Require(Ctx && EVP_PKEY_decrypt_init(Ctx.get()) == 1 &&
          EVP_PKEY_CTX_set_rsa_padding(Ctx.get(), RSA_PKCS1_PADDING) > 0);
  size_t Len = 0;
  // The length given here is an upper bound; the real one is known after the padding has been
  // removed, hence the resize below.
  Require(EVP_PKEY_decrypt(Ctx.get(), nullptr, &Len, Data.data(), Data.size()) == 1);
  TBytes Out(Len);
  if (EVP_PKEY_decrypt(Ctx.get(), Out.data(), &Len, Data.data(), Data.size()) != 1) {
    WipeBytes(Out);
    throw ENvError(TNvErrorCode::seInvalidEncData);
  }
  Out.resize(Len);
  return TSecretBytes(std::move(Out));
}

// ---- key agreement ----------------------------------------------------------------------

TSecretBytes TNvKey::CalcSharedSecret(std::span<const uint8_t> PeerPublic) {
  CheckKeyReady();
  if (FAlgorithm != TAlg::aaEC || !IsPrivate())
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  if (FEC.ECName == TNvECName::x25519) {
    // An Ed25519 key has the same curve name but is for signing, so it is refused here.
    if (FEC.PreHash || PeerPublic.size() != 32)
      throw ENvError(TNvErrorCode::seInvalidInputArg);
    TSecretBytes Shared(TCurve25519::ScalarMult(FEC.PrivateKoef.Bytes(), TBytes(PeerPublic.begin(), PeerPublic.end())));
    // A peer value of small order gives 32 zero bytes whatever the private key is, so such a
    // result is not accepted as a secret.
    const TBytes Zero(32, 0);
    if (ConstantTimeEquals(Shared.Bytes(), Zero))
      throw ENvError(TNvErrorCode::seInvalidInputArg);
    return Shared;
  }
  // A temporary key filled by hand and not through a loader, so nothing is saved or announced. It
  // exists to let Build turn the peer's point into a libcrypto key.
  TNvKey Peer;
  Peer.FAlgorithm = TAlg::aaEC;
  Peer.FEC.ECName = FEC.ECName;
  Peer.FEC.PublicPoint.assign(PeerPublic.begin(), PeerPublic.end());
  Peer.SetReadyFlag(true);
  TPKey Mine = TKeyAccess::Build(*this, true);
  TPKey Theirs;
  try {
    Theirs = TKeyAccess::Build(Peer, false);
  } catch (const ENvError &) {
    // Build reports a bad point as seBrokenKey, which would point at this key; the fault is in the
    // argument, so the error is changed.
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  TCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Mine.get(), nullptr));
  Require(Ctx && EVP_PKEY_derive_init(Ctx.get()) == 1);
  if (EVP_PKEY_derive_set_peer(Ctx.get(), Theirs.get()) != 1)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  size_t Len = 0;
  Require(EVP_PKEY_derive(Ctx.get(), nullptr, &Len) == 1);
  TBytes Out(Len);
  Require(EVP_PKEY_derive(Ctx.get(), Out.data(), &Len) == 1);
  Out.resize(Len);
  return TSecretBytes(std::move(Out));
}

}  // namespace qn
