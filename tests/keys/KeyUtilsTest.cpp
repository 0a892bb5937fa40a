// The key utilities and the storage container of keys.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "crypto/Hashes.h"
#include "keys/Key.h"
#include "keys/KeyFiles.h"
#include "keys/KeyUtils.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using test::TToolDir;

TNvErrorCode Raised(const std::function<void()> &Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    return E.ErrorCode();
  }
  return TNvErrorCode::seSuccess;
}

// A storage that keeps each named key's SSH public-key blob, like a folder of key files.
class TBlobStorage : public TNvStorage {
 public:
  ~TBlobStorage() override { Invalidate(); }
  std::map<String, TBytes> Items;
  int Saves = 0;

 protected:
  void InternalLoad(TNvStorageItem *Item) override {
    auto It = Items.find(Item->ItemName());
    if (It == Items.end())
      throw ENvError(TNvErrorCode::seObjectNotFound);
    static_cast<TNvKey *>(Item)->ImportSSHPublicKey(It->second);
  }
  void InternalSave(TNvStorageItem *Item) override {
    ++Saves;
    Items[Item->ItemName()] = static_cast<TNvKey *>(Item)->ExportSSHPublicKey();
  }
  void InternalDelete(TNvStorageItem *Item) override { Items.erase(Item->ItemName()); }
  void InternalRename(TNvStorageItem *, const String &, bool) override {}
  void InternalGetNames(const TNvStorageList &, std::vector<std::pair<String, TNvStorageItem *>> &Names) override {
    for (const auto &I : Items)
      Names.emplace_back(I.first, nullptr);
  }
  void InternalDeleteStorage() override { Items.clear(); }
};

class KeyUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"));
    Rsa.ImportFrom(Dir.ReadBytes("rsa.pem"), {});
  }
  TToolDir Dir;
  TNvKey Rsa;
};

TEST_F(KeyUtils, SSHKeyDataReadsTheBlobAndRefusesExtraBytes) {
  const TBytes Blob = Rsa.ExportSSHPublicKey();
  TNvKey K;
  TNvKeyUtils::SetSSHKeyData(K, Blob);
  EXPECT_TRUE(K.Ready());
  EXPECT_FALSE(K.IsPrivate());
  EXPECT_EQ(TNvKeyUtils::GetSSHKeyData(K), Blob);
  TBytes Longer = Blob;
  Longer.push_back(0);
  EXPECT_EQ(Raised([&] { TNvKeyUtils::SetSSHKeyData(K, Longer); }), TNvErrorCode::seBrokenKey);
  EXPECT_FALSE(K.Ready());
  // a detached key that is not ready has nowhere to load from
  EXPECT_EQ(Raised([&] { TNvKeyUtils::GetSSHKeyData(K); }), TNvErrorCode::seStorageNoSet);
}

TEST_F(KeyUtils, SSHKeyDataOfAStoredKeyIsWrittenAtOnceAndLoadedOnDemand) {
  TBlobStorage Storage;
  auto Owned = std::make_unique<TNvKey>();
  Owned->GenerateEd25519();
  Owned->SetKeyName(u"host");
  TNvKey *K = Owned.get();
  Storage.Keys().Add(Owned.release(), true);
  const int Before = Storage.Saves;
  TNvKeyUtils::SetSSHKeyData(*K, Rsa.ExportSSHPublicKey());
  EXPECT_EQ(Storage.Saves, Before + 1);
  EXPECT_EQ(Storage.Items[u"host"], Rsa.ExportSSHPublicKey());
  // a listed key that is not loaded yet comes from the storage
  K->SetReady(false);
  EXPECT_EQ(TNvKeyUtils::GetSSHKeyData(*K), Rsa.ExportSSHPublicKey());
}

TEST_F(KeyUtils, RSADataIsTakenAsItIs) {
  // the public numbers alone make a key that checks the tool's signature
  ASSERT_TRUE(Dir.Run("printf message > msg && openssl dgst -sha256 -sign rsa.pem -out msg.sig msg"));
  const TNvRSAData Full = Rsa.GetRSAData();
  TNvRSAData Public;
  Public.PublicModulus = Full.PublicModulus;
  Public.PublicExponent = Full.PublicExponent;
  TNvKey K;
  TNvKeyUtils::SetRSAData(K, Public);
  EXPECT_TRUE(K.Ready());
  EXPECT_FALSE(K.IsPrivate());
  EXPECT_TRUE(K.VerifySign(Dir.ReadBytes("msg"), Dir.ReadBytes("msg.sig"), TNvHashAlgorithm::haSHA256,
                           TNvPaddingMode::pmPKCS1));
  // all eight numbers give the private key back
  TNvKey P;
  TNvKeyUtils::SetRSAData(P, Full);
  EXPECT_TRUE(P.IsPrivate());
  EXPECT_EQ(P.ExportPrivateKeyInfo(), Rsa.ExportPrivateKeyInfo());
}

TEST_F(KeyUtils, CryptoAPIFormats) {
  ASSERT_TRUE(Dir.Run("openssl rsa -in rsa.pem -traditional -outform DER -out rsa.der"));
  ASSERT_TRUE(Dir.Run("openssl rsa -in rsa.pem -RSAPublicKey_out -outform DER -out rsapub.der"));
  ASSERT_TRUE(Dir.Run("openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out rsa.p8"));
  ASSERT_TRUE(Dir.Run(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && "
      "openssl ec -in ec.pem -outform DER -out ec.der && openssl ec -in ec.pem -pubout -outform DER -out ecpub.der"));
  ASSERT_TRUE(Dir.Run(
      "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
      "-pkeyopt dsa_paramgen_q_bits:160 -out dp.pem && openssl genpkey -paramfile dp.pem -out dsa.pem && "
      "openssl dsa -in dsa.pem -outform DER -out dsa.der && openssl dsa -in dsa.pem -outform MSBLOB -out dsa.blob"));
  TNvKey Ec, Dsa;
  Ec.ImportFrom(Dir.ReadBytes("ec.pem"), {});
  Dsa.ImportFrom(Dir.ReadBytes("dsa.pem"), {});
  // the traditional DSA public key: SEQUENCE {y, p, q, g}
  const TNvDSAData D = Dsa.GetDSAData();
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  for (const TBigInteger *V : {&D.Y, &D.P, &D.Q, &D.G})
    W.AddUnsignedInteger(V->GetBytes());
  W.End();
  TBytes DsaPublic;
  ASSERT_TRUE(W.Finish(DsaPublic));

  using EF = TNvKeyExFormat;
  using AA = TNvAsymmetricAlgorithm;
  const struct {
    TBytes Data;
    EF Format;
    AA Alg;
    bool PublicOnly;
    const TNvKey *Expected;
  } Cases[] = {
      {Dir.ReadBytes("rsa.der"), EF::kefDefault, AA::aaRSA, false, &Rsa},
      {Dir.ReadBytes("rsapub.der"), EF::kefDefault, AA::aaRSA, true, &Rsa},
      {Dir.ReadBytes("ec.der"), EF::kefDefault, AA::aaEC, false, &Ec},
      {Dir.ReadBytes("ecpub.der"), EF::kefDefault, AA::aaEC, true, &Ec},
      {Dir.ReadBytes("dsa.der"), EF::kefDefault, AA::aaDSA, false, &Dsa},
      {DsaPublic, EF::kefDefault, AA::aaDSA, true, &Dsa},
      {Dir.ReadBytes("rsa.p8"), EF::kefPKCS8, AA::aaRSA, false, &Rsa},
      {Dir.ReadBytes("dsa.blob"), EF::kefPVK, AA::aaRSA, false, &Dsa},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Format) * 100 + static_cast<int>(C.Alg) * 10 + C.PublicOnly);
    TNvKey K;
    ASSERT_NO_THROW(TNvKeyUtils::LoadKeyFromCryptoAPIFormat(K, C.Data, C.Format, C.Alg, C.PublicOnly));
    EXPECT_TRUE(K.Equals(*C.Expected));
    EXPECT_EQ(K.IsPrivate(), !C.PublicOnly);
    // kefOpenSSL takes nothing
    EXPECT_EQ(Raised([&] { TNvKeyUtils::LoadKeyFromCryptoAPIFormat(K, C.Data, EF::kefOpenSSL, C.Alg, C.PublicOnly); }),
              TNvErrorCode::seWrongDataFormat);
    EXPECT_FALSE(K.Ready());
  }
  // blobs: too short, another blob type
  TBytes Blob = TNvKeyUtils::SaveKeyToCryptoAPIFormat(Rsa);
  TNvKey K;
  EXPECT_EQ(Raised([&] { TNvKeyUtils::LoadKeyFromPVKFormat(K, TBytes(Blob.begin(), Blob.begin() + 15)); }),
            TNvErrorCode::seBrokenKey);
  Blob[0] = 0x01;  // SIMPLEBLOB
  EXPECT_EQ(Raised([&] { TNvKeyUtils::LoadKeyFromPVKFormat(K, Blob); }), TNvErrorCode::seWrongDataFormat);
  // elliptic-curve keys have no blob; a key that is not ready has nothing to write
  TNvKey Ed;
  Ed.GenerateEd25519();
  EXPECT_EQ(Raised([&] { TNvKeyUtils::SaveKeyToCryptoAPIFormat(Ed); }), TNvErrorCode::seNotCompatibleFormatWithECKey);
  EXPECT_EQ(Raised([&] { TNvKeyUtils::SaveKeyToCryptoAPIFormat(Ec); }), TNvErrorCode::seNotCompatibleFormatWithECKey);
  EXPECT_EQ(Raised([&] { TNvKeyUtils::SaveKeyToCryptoAPIFormat(TNvKey()); }), TNvErrorCode::seKeyNotReady);
}

// A certificate hands over its key as the algorithm parameters and the public-key bits.
TEST_F(KeyUtils, PublicKeyFromCertificateParts) {
  ASSERT_TRUE(
      Dir.Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec.pem && "
              "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dp.pem && "
              "openssl genpkey -paramfile dp.pem -out dsa.pem"));
  for (const char *File : {"ec.pem", "dsa.pem"}) {
    SCOPED_TRACE(File);
    TNvKey Full;
    Full.ImportFrom(Dir.ReadBytes(File), {});
    const TBytes Spki = Full.ExportPublicKeyInfo();
    TDerReader Top(Spki), Seq, AlgId;
    TDerElement Params, Bits;
    AnsiString Oid;
    ASSERT_TRUE(Top.Expect(asn1::SequenceTag, Seq) && Seq.Expect(asn1::SequenceTag, AlgId) && AlgId.ReadOID(Oid) &&
                AlgId.Element(Params) && Seq.Expect(asn1::Universal(asn1::BitString), Bits));
    const std::span<const uint8_t> Key = std::span<const uint8_t>(Bits.Contents).subspan(1);  // no unused bits
    TNvKey K;
    if (Full.Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
      K.ImportECPublicKey(Key, Params.Encoded);
    } else {
      K.ImportDSAPublicKey(Key, Params.Encoded);
    }
    EXPECT_TRUE(K.Equals(Full));
    EXPECT_FALSE(K.IsPrivate());
  }
}

// ---- the storage container ----

TBytes Sha1(const TBytes &Data) {
  THash_SHA1 H;
  return H.ComputeHash(Data);
}

std::string Container(const std::string &Magic, const TBytes &Stored, const TBytes &Check) {
  TBytes Block = Stored;
  Block.insert(Block.end(), Check.begin(), Check.end());
  const TBytes B64 = TBase64::Encode(Block);
  return Magic + std::string(B64.begin(), B64.end());
}

TBytes Bytes(const std::string &S) { return TBytes(S.begin(), S.end()); }

// SamePrivateKey: the same public key and private exponent (the SSH2 form keeps the primes
// in the other order).
bool SamePrivateKey(const TNvKey &A, const TNvKey &B) {
  return A.IsPrivate() && B.IsPrivate() && A.Equals(B) && A.GetRSAData().D == B.GetRSAData().D;
}

TEST_F(KeyUtils, StorageContainerHoldsAKey) {
  // the payload: 1, the private flag, then the SSH public-key blob or the SSH2 private-key blob
  TBytes Public = {1, 0};
  const TBytes Blob = Rsa.ExportSSHPublicKey();
  Public.insert(Public.end(), Blob.begin(), Blob.end());
  ASSERT_TRUE(
      Dir.Run("printf '' > empty && ssh-keygen -q -t rsa -b 1024 -N '' -f k && "
              "puttygen k -O private-sshcom --new-passphrase empty -o k.sshcom"));
  std::string SshCom = Dir.ReadText("k.sshcom");
  SshCom = SshCom.substr(SshCom.find("\"\n") + 2);
  SshCom = SshCom.substr(0, SshCom.find("----"));
  TBytes Private = {1, 1};
  const TBytes PrivateBlob = TBase64::Decode(Bytes(SshCom));
  Private.insert(Private.end(), PrivateBlob.begin(), PrivateBlob.end());
  TNvKey FromSsh;
  FromSsh.ImportFrom(Dir.ReadBytes("k"), {});

  // plain containers of both versions, read by the key import's fallback too
  for (const char *Magic : {"KXP2", "KXP1"}) {
    SCOPED_TRACE(Magic);
    TNvKey K;
    K.ImportFrom(Bytes(Container(Magic, Public, Sha1(Public))), {});
    EXPECT_TRUE(K.Equals(Rsa));
    EXPECT_FALSE(K.IsPrivate());
    TNvKey P;
    P.ImportFrom(Bytes(Container(Magic, Private, Sha1(Private))), {});
    EXPECT_TRUE(P.IsPrivate());
    EXPECT_TRUE(SamePrivateKey(P, FromSsh));
  }

  // enciphered: AES-128-CTR keyed with SHA-1 of the password, zero IV (enciphered by the tool)
  Dir.Write("payload", Private);
  const std::string Key = ToHex(Sha1(Bytes("pw"))).substr(0, 32);
  ASSERT_TRUE(
      Dir.Run("openssl enc -aes-128-ctr -K " + Key + " -iv 00000000000000000000000000000000 -in payload -out sealed"));
  const TBytes Sealed = Dir.ReadBytes("sealed");
  const TBytes V2 = Bytes(Container("KXE2", Sealed, Sha1(Private)));  // version 2 checks the plain payload
  const TBytes V1 = Bytes(Container("KXE1", Sealed, Sha1(Sealed)));   // version 1 the stored bytes
  for (const TBytes *Data : {&V2, &V1}) {
    TNvKey K;
    ImportKeyContainer(K, *Data, TNvSymmetricAlgorithm::saAES128_ctr, u"pw");
    EXPECT_TRUE(SamePrivateKey(K, FromSsh));
    EXPECT_EQ(Raised([&] { ImportKeyContainer(K, *Data, TNvSymmetricAlgorithm::saAES128_ctr, u"wrong"); }),
              TNvErrorCode::seWrongDataFormat);
  }
  // the key import reads containers without a password: an enciphered one is no key to it
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(V2, u"pw"); }), TNvErrorCode::seBrokenKey);
  // a damaged check, a payload not starting with 1, four bytes
  TBytes Wrong = Public;
  Wrong[0] = 2;
  EXPECT_EQ(Raised([&] {
              ImportKeyContainer(Rsa, Bytes(Container("KXP2", Public, Sha1(Private))),
                                 TNvSymmetricAlgorithm::saTripleDES_cbc, {});
            }),
            TNvErrorCode::seWrongDataFormat);
  EXPECT_EQ(Raised([&] {
              ImportKeyContainer(Rsa, Bytes(Container("KXP2", Wrong, Sha1(Wrong))),
                                 TNvSymmetricAlgorithm::saTripleDES_cbc, {});
            }),
            TNvErrorCode::seWrongDataFormat);
  EXPECT_EQ(Raised([&] { ImportKeyContainer(Rsa, Bytes("KXP2"), TNvSymmetricAlgorithm::saTripleDES_cbc, {}); }),
            TNvErrorCode::seWrongDataFormat);
}

}  // namespace
}  // namespace qn
