// PKCS #12 files made by the openssl tool with each of its MAC and encryption choices, files
// put together here from the tool's CMS messages and bags, and the SSO wallet password.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/PKCS12.h"
#include "keys/support/OpensslTool.h"
#include "keys/support/TestPki.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using test::TToolDir;

// Runs Fn and returns a copy of the ENvError it raises, or an error holding seSuccess when nothing
// is raised. A check for "not seSuccess" therefore means that some error came, whichever it was.
// Exceptions of other types are not caught here and fail the test through the framework.
template <typename F>
ENvError Raised(F &&Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    // The copy is needed because E ends with the catch block.
    return E.Clone();
  }
  return ENvError(TNvErrorCode::seSuccess);
}

String U(const std::string &S) { return Utf8ToString(S); }

// DER building for the files the tool cannot make.
struct TDer {
  TDerWriter W;
  // The check on Finish does not stop the test, so a failed build shows up as a reported failure
  // together with whatever Out holds.
  TBytes Done() {
    TBytes Out;
    EXPECT_TRUE(W.Finish(Out));
    return Out;
  }
};

// The builders here take and return complete encoded elements, so a structure is written as nested
// calls from the inside out. Parts are written in the order given, and an empty list gives an
// empty SEQUENCE, which serves as an authenticated safe without contents.
TBytes Seq(std::initializer_list<TBytes> Parts) {
  TDer D;
  D.W.Begin(asn1::SequenceTag);
  for (const auto &P : Parts)
    D.W.AddEncoded(P);
  D.W.End();
  return D.Done();
}
TBytes Explicit0(const TBytes &Inner) {
  TDer D;
  D.W.Begin(asn1::Context(0, true));
  D.W.AddEncoded(Inner);
  D.W.End();
  return D.Done();
}
TBytes Oid(const char *Text) {
  TDer D;
  D.W.AddOID(Text);
  return D.Done();
}
TBytes Octets(const TBytes &B) {
  TDer D;
  D.W.AddOctetString(B);
  return D.Done();
}
TBytes Int(int64_t V) {
  TDer D;
  D.W.AddInteger(V);
  return D.Done();
}
TBytes Ia5(const std::string &S) {
  TDer D;
  D.W.AddString(asn1::IA5String, U(S));
  return D.Done();
}
TBytes SetOf(std::initializer_list<TBytes> Parts) {
  TDer D;
  D.W.Begin(asn1::SetTag);
  for (const auto &P : Parts)
    D.W.AddEncoded(P);
  D.W.End();
  return D.Done();
}
// An attribute is a SEQUENCE of its identifier and a SET of values; the set made here holds one
// BMPString.
TBytes BmpAttr(const char *AttrOid, const std::string &Text) {
  TDer D;
  D.W.AddString(asn1::BMPString, U(Text));
  return Seq({Oid(AttrOid), SetOf({D.Done()})});
}

const char *kData = "1.2.840.113549.1.7.1";
// Wraps Content in an octet string, that in an explicit [0], and that in a SEQUENCE beside the
// data type. The same wrapping is used for the authenticated safe as a whole and for the safe
// contents inside it, which is why hand-made files nest DataInfo in DataInfo.
TBytes DataInfo(const TBytes &Content) { return Seq({Oid(kData), Explicit0(Octets(Content))}); }
// Pfx: version 3, the authenticated safe as data, no MAC.
TBytes Pfx(const TBytes &AuthSafe) { return Seq({Int(3), AuthSafe}); }
TBytes Bag(const char *BagOid, const TBytes &Value, std::initializer_list<TBytes> Attrs = {}) {
  // Without attributes the optional set is left out altogether instead of being written empty.
  if (Attrs.size() == 0)
    return Seq({Oid(BagOid), Explicit0(Value)});
  TDer D;
  D.W.Begin(asn1::SetTag);
  for (const auto &A : Attrs)
    D.W.AddEncoded(A);
  D.W.End();
  return Seq({Oid(BagOid), Explicit0(Value), D.Done()});
}
TBytes SafeContents(std::initializer_list<TBytes> Bags) { return Seq(Bags); }
// A certificate bag without attributes: it has neither a name nor a local key id, which the tests
// of pairing without ids depend on.
TBytes CertBag(const TBytes &Der) {
  return Bag("1.2.840.113549.1.12.10.1.3", Seq({Oid("1.2.840.113549.1.9.22.1"), Explicit0(Octets(Der))}));
}

// Fixture with a self-signed RSA CA and an EC leaf issued by it, made anew for each test in the
// tool directory. Leaf and Ca are read from certificate files alone and so hold no private key;
// LeafKey holds the leaf's key for comparison with what an import yields.
class PKCS12WithTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steps depend on each other: the request needs leaf.key, and the signing needs both the
    // request and the CA's files. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(
        Dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=P12CA -days 2 -out ca.pem"));
    ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key"));
    ASSERT_TRUE(Dir.Run("openssl req -new -key leaf.key -subj /CN=P12Leaf -out leaf.csr"));
    ASSERT_TRUE(Dir.Run("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 -out leaf.pem"));
    Leaf.ImportFromFile(U(Dir.Path("leaf.pem")));
    Ca.ImportFromFile(U(Dir.Path("ca.pem")));
    LeafKey.ImportPEM(Dir.ReadText("leaf.key"));
  }
  // MakeCRLs: two revocation lists of their own CA made by openssl ca -gencrl, the first
  // revoking that CA's leaf.
  void MakeCRLs() {
    // An ASSERT in here leaves this helper but not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE. The revocation has to come before MakeCRL, or the first
    // list would not name the leaf.
    test::TTestPki Pki(Dir);
    ASSERT_TRUE(Pki.Make("crlca", {"/CN=P12 CRL CA", "", test::kCaExt}));
    ASSERT_TRUE(Pki.Make("crlleaf", {"/CN=P12 Revoked", "crlca", test::kLeafExt}));
    ASSERT_TRUE(Pki.Revoke("crlca", "crlleaf", "keyCompromise"));
    ASSERT_TRUE(Pki.MakeCRL("crlca", "revoking.der"));
    ASSERT_TRUE(Pki.Make("otherca", {"/CN=P12 Other CA", "", test::kCaExt}));
    ASSERT_TRUE(Pki.MakeCRL("otherca", "empty.der"));
    RevokingCRL = Dir.ReadBytes("revoking.der");
    EmptyCRL = Dir.ReadBytes("empty.der");
    RevokedLeaf = Pki.Load("crlleaf");
  }
  TBytes RevokingCRL, EmptyCRL;
  std::unique_ptr<TNvCertificate> RevokedLeaf;
  // Export: a PKCS #12 file of the leaf with its key and the CA, made by the tool.
  TBytes Export(const std::string &Args, const std::string &Password) {
    // The password goes through a file so that blanks and bytes outside ASCII never meet the
    // shell's quoting. The tool takes the first line without its line end. An empty password is
    // given as "pass:" instead.
    Dir.Write("pw.txt", Password + "\n");
    EXPECT_TRUE(Dir.Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -name 'leaf name' " +
                        std::string(Password.empty() ? "-passout pass: " : "-passout file:pw.txt ") + Args +
                        " -out t.p12"))
        << Args;
    // Each call writes t.p12 again, so the bytes are returned and tests can hold several exports
    // at once.
    return Dir.ReadBytes("t.p12");
  }
  // CheckImported: the bags of Export, the leaf paired with its private key.
  void CheckImported(TNvPKCS12Processor &P) {
    // The sizes are asserted first because the indexing below needs them.
    ASSERT_EQ(P.KeyList().size(), 1u);
    ASSERT_EQ(P.CertList().size(), 2u);
    auto *Key = static_cast<TNvKey *>(P.KeyList()[0]->Item());
    EXPECT_TRUE(Key->IsPrivate());
    EXPECT_TRUE(Key->Equals(LeafKey));
    EXPECT_EQ(P.KeyList()[0]->FriendlyName(), u"leaf name");
    // The tool gives the key and its leaf certificate the same local key id, and the CA
    // certificate none. The importer pairs by this id, so it must be present here, equal on the
    // leaf and empty on the CA.
    EXPECT_FALSE(P.KeyList()[0]->LocalKeyID().empty());
    auto *First = static_cast<TNvCertificate *>(P.CertList()[0]->Item());
    auto *Second = static_cast<TNvCertificate *>(P.CertList()[1]->Item());
    EXPECT_EQ(First->GetRawData(), Leaf.GetRawData());
    EXPECT_EQ(P.CertList()[0]->LocalKeyID(), P.KeyList()[0]->LocalKeyID());
    // The file stores certificate and key in separate bags. A private key inside the certificate
    // shows that the importer has joined them, and the CA must not have received one.
    EXPECT_TRUE(First->Key().IsPrivate());
    EXPECT_EQ(Second->GetRawData(), Ca.GetRawData());
    EXPECT_FALSE(Second->Key().IsPrivate());
    EXPECT_TRUE(P.CertList()[1]->LocalKeyID().empty());
  }
  TToolDir Dir;
  TNvCertificate Leaf, Ca;
  TNvKey LeafKey;
};

TEST_F(PKCS12WithTool, EveryMacAndCipherChoiceOfTheToolImports) {
  // Args goes to the export command unchanged, while Password is used both to make the file and,
  // converted from UTF-8, to import it. The entries with -legacy use old ciphers that current
  // versions of the tool keep in a separate provider. The password outside ASCII matters because
  // the PKCS #12 key derivation works on UTF-16 text and PBES2 on the password's bytes, so one
  // file needs both forms.
  struct TCase {
    const char *Name;
    const char *Args;
    const char *Password;
  };
  const TCase Cases[] = {
      {"default (PBES2 AES-256, HMAC-SHA-256)", "", "pw"},
      {"legacy (RC2-40 and 3DES, HMAC-SHA-1)", "-legacy", "pw"},
      {"RC4-128 and RC2-40", "-legacy -certpbe PBE-SHA1-RC4-128 -keypbe PBE-SHA1-RC2-40", "pw"},
      {"RC2-128 and PBES1 SHA-1 RC2-64", "-legacy -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-RC2-64", "pw"},
      {"3DES and 2-key 3DES", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-2DES -macalg sha1", "pw"},
      {"PBES1 MD5-DES and SHA1-DES", "-legacy -certpbe PBE-MD5-DES -keypbe PBE-SHA1-DES", "pw"},
      {"AES-192 and AES-128, HMAC-SHA-512", "-certpbe AES-192-CBC -keypbe AES-128-CBC -macalg sha512", "pw"},
      {"HMAC-SHA-384, 1000 iterations", "-macalg sha384 -iter 1000", "pw"},
      {"MAC without iteration count", "-nomaciter -noiter", "pw"},
      {"no encryption", "-certpbe NONE -keypbe NONE", "pw"},
      {"no MAC", "-nomac", "pw"},
      {"password outside ASCII", "", "p\xC3\xA4ss \xE2\x82\xAC"},
      {"empty password", "", ""},
      {"empty password, legacy", "-legacy", ""},
      {"empty password, no MAC", "-legacy -nomac", ""},
  };
  for (const TCase &C : Cases) {
    // Adds the entry's name to failure messages, since all entries share the checks below.
    SCOPED_TRACE(C.Name);
    const TBytes File = Export(C.Args, C.Password);
    TNvPKCS12Processor P;
    ASSERT_NO_THROW(P.ImportFrom(File, U(C.Password)));
    CheckImported(P);
    // a second import clears the first
    P.ImportFrom(File, U(C.Password));
    // Two and not four: the lists hold the result of the last import alone.
    EXPECT_EQ(P.CertList().size(), 2u);
  }
}

TEST_F(PKCS12WithTool, WrongPasswordFailsBeforeAnyBag) {
  const TBytes File = Export("", "right");
  TNvPKCS12Processor P;
  // The MAC is checked over the whole authenticated safe before its contents are read, so a wrong
  // password leaves both lists empty.
  EXPECT_EQ(Utf8ToString(StringToUtf8(Raised([&] { P.ImportFrom(File, u"wrong"); }).Message())),
            u"PKCS #12 data is broken");
  EXPECT_TRUE(P.KeyList().empty());
  EXPECT_TRUE(P.CertList().empty());
  // without a MAC the contents themselves do not decipher
  const TBytes NoMac = Export("-nomac", "right");
  // No particular error is expected: deciphering with a wrong key may fail at the padding or
  // later, when the result is parsed.
  EXPECT_NE(Raised([&] { P.ImportFrom(NoMac, u"wrong"); }).ErrorCode(), TNvErrorCode::seSuccess);
  // a damaged file fails its MAC
  TBytes Damaged = File;
  // One flipped bit in the middle may hit enciphered data or structure, so again any error will
  // do.
  Damaged[Damaged.size() / 2] ^= 0x01;
  EXPECT_NE(Raised([&] { P.ImportFrom(Damaged, u"right"); }).ErrorCode(), TNvErrorCode::seSuccess);
  // not a PKCS #12 file at all, and a version other than 3
  EXPECT_EQ(Raised([&] { P.ImportFrom(Leaf.GetRawData(), u"right"); }).ErrorCode(), TNvErrorCode::seWrongPKCS12Context);
  // The contents are otherwise well formed, an empty authenticated safe without a MAC, so that
  // version 2 is the reason for the refusal.
  EXPECT_EQ(Raised([&] {
              P.ImportFrom(Seq({Int(2), DataInfo(Seq({}))}), u"");
            }).ErrorCode(),
            TNvErrorCode::seWrongPKCS12Context);
}

TEST_F(PKCS12WithTool, StorageImportNamesItemsAndSkipsEqualOnes) {
  // two certificates without friendly names
  ASSERT_TRUE(Dir.Run("(cat leaf.pem ca.pem > both.pem)"));
  // The file holds two certificates, no keys and no friendly names, which makes the storage invent
  // the names.
  ASSERT_TRUE(Dir.Run("openssl pkcs12 -export -nokeys -in both.pem -passout pass:x -out certs.p12"));
  TNvMemoryStorage Storage;
  Storage.ImportFromPKCS12(Dir.ReadBytes("certs.p12"), u"x");
  // Invented certificate names count from 0 in file order: the leaf becomes crt0 and the CA crt1.
  EXPECT_EQ(Storage.Certificates().GetCertificateNames(), (std::vector<String>{u"crt0", u"crt1"}));
  Storage.ImportFromPKCS12(Dir.ReadBytes("certs.p12"), u"x");
  // Both certificates equal stored ones, so the second import adds nothing.
  EXPECT_EQ(Storage.Certificates().Count(), 2);
  // a key whose friendly name is taken is stored as key1, not under a variant of that name
  TNvKey Other;
  // A different key takes the name "leaf name" first, so the imported key collides by name but not
  // by value.
  Other.GenerateEC(TNvECName::secp256r1);
  auto Taken = std::make_unique<TNvKey>();
  Taken->Assign(Other);
  Taken->SetKeyName(u"leaf name");
  Storage.Keys().Add(Taken.release(), true);
  Storage.ImportFromPKCS12(Export("", "pw"), u"pw");
  EXPECT_EQ(Storage.Keys().GetKeyNames(), (std::vector<String>{u"leaf name", u"key1"}));
  // The imported key is the one under the new name; the key that held "leaf name" before is kept.
  EXPECT_TRUE(Storage.Keys().KeyByName(u"key1")->Equals(LeafKey));
  // the leaf comes with its friendly name; the CA certificate is there already
  EXPECT_EQ(Storage.Certificates().GetCertificateNames(), (std::vector<String>{u"crt0", u"crt1", u"leaf name"}));
  EXPECT_TRUE(Storage.Certificates().CertificateByName(u"leaf name")->Key().IsPrivate());
  // from a file
  TNvMemoryStorage FromFile;
  FromFile.ImportFromPKCS12File(U(Dir.Path("certs.p12")), u"x");
  EXPECT_EQ(FromFile.Certificates().Count(), 2);
}

TEST_F(PKCS12WithTool, BagsInFileOrderNestedAndOfEveryKind) {
  ASSERT_NO_FATAL_FAILURE(MakeCRLs());
  ASSERT_TRUE(Dir.Run("openssl pkcs8 -topk8 -nocrypt -in leaf.key -outform DER -out leaf.p8"));
  // An unencrypted PKCS #8 structure, which is what a plain key bag holds as its value.
  const TBytes KeyInfo = Dir.ReadBytes("leaf.p8");
  const TBytes CaDer = Ca.GetRawData();
  const TBytes LeafDer = Leaf.GetRawData();
  const TBytes Id{1, 2, 3};
  // The same id attribute goes on the key bag and the leaf's bag, so the importer can pair them by
  // id.
  const TBytes IdAttr = Seq({Oid("1.2.840.113549.1.9.21"), SetOf({Octets(Id)})});
  // An SDSI certificate value carries the certificate as Base64 text in an IA5String, not as DER
  // in an octet string.
  const TBytes CaBase64 = TBase64::Encode(CaDer);
  const TBytes Sdsi =
      Bag("1.2.840.113549.1.12.10.1.3",
          Seq({Oid("1.2.840.113549.1.9.22.2"), Explicit0(Ia5(std::string(CaBase64.begin(), CaBase64.end())))}));
  const TBytes Secret = Bag("1.2.840.113549.1.12.10.1.5", Seq({Oid("1.2.3.4"), Explicit0(Octets({9, 8, 7}))}));
  const TBytes Crl =
      Bag("1.2.840.113549.1.12.10.1.4", Seq({Oid("1.2.840.113549.1.9.23.1"), Explicit0(Octets(RevokingCRL))}));
  // The value of this bag is itself a list of bags, so the importer has to descend into it.
  const TBytes Nested = Bag("1.2.840.113549.1.12.10.1.6", SafeContents({CertBag(CaDer)}));
  const TBytes KeyBag = Bag("1.2.840.113549.1.12.10.1.1", KeyInfo, {IdAttr, BmpAttr("1.2.840.113549.1.9.20", "k")});
  const TBytes LeafBag =
      Bag("1.2.840.113549.1.12.10.1.3", Seq({Oid("1.2.840.113549.1.9.22.1"), Explicit0(Octets(LeafDer))}), {IdAttr});
  // Two safe contents in one authenticated safe, neither enciphered and with no MAC, so an empty
  // password will do. Certificates are expected in the order SDSI, nested, leaf across both.
  const TBytes File = Pfx(
      DataInfo(Seq({DataInfo(SafeContents({Sdsi, Nested, Secret})), DataInfo(SafeContents({Crl, KeyBag, LeafBag}))})));
  TNvPKCS12Processor P;
  P.ImportFrom(File, String());
  // The CA is counted twice: the processor lists what the file has, and equal items are skipped
  // only on import into a storage.
  ASSERT_EQ(P.CertList().size(), 3u);
  // SDSI first, the nested one in its place, then the leaf
  EXPECT_EQ(static_cast<TNvCertificate *>(P.CertList()[0]->Item())->GetRawData(), CaDer);
  EXPECT_EQ(static_cast<TNvCertificate *>(P.CertList()[1]->Item())->GetRawData(), CaDer);
  EXPECT_EQ(static_cast<TNvCertificate *>(P.CertList()[2]->Item())->GetRawData(), LeafDer);
  EXPECT_TRUE(static_cast<TNvCertificate *>(P.CertList()[2]->Item())->Key().IsPrivate());
  EXPECT_FALSE(static_cast<TNvCertificate *>(P.CertList()[0]->Item())->Key().IsPrivate());
  ASSERT_EQ(P.CustomList().size(), 1u);
  // The type is the identifier inside the bag's value, not that of the bag, and the data is the
  // content of the octet string without its header.
  EXPECT_EQ(P.CustomList()[0]->TypeID(), "1.2.3.4");
  EXPECT_EQ(P.CustomList()[0]->RawData(), (TBytes{9, 8, 7}));
  ASSERT_EQ(P.CRLList().size(), 1u);
  EXPECT_EQ(P.CRLList()[0]->RawData(), RevokingCRL);
  auto *List = dynamic_cast<TNvCRL *>(P.CRLList()[0]->Item());
  // The cast gives null for an item of another class, so this checks that the bag became a parsed
  // list and guards the next line.
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->RawData(), RevokingCRL);
  EXPECT_EQ(P.KeyList()[0]->FriendlyName(), u"k");
  // The id is the bare value 1, 2, 3, without the octet string's header.
  EXPECT_EQ(P.KeyList()[0]->LocalKeyID(), Id);

  // Without ids on either side a key is paired only with the certificate it belongs to: the
  // CA certificate before the leaf does not take the leaf's key.
  const TBytes NoIds = Pfx(DataInfo(
      Seq({DataInfo(SafeContents({CertBag(CaDer), Bag("1.2.840.113549.1.12.10.1.1", KeyInfo), CertBag(LeafDer)}))})));
  P.ImportFrom(NoIds, String());
  // The key bag stands between the two certificates, so neither the nearest nor the first
  // certificate may simply be taken; the key itself has to match.
  EXPECT_FALSE(static_cast<TNvCertificate *>(P.CertList()[0]->Item())->Key().IsPrivate());
  EXPECT_TRUE(static_cast<TNvCertificate *>(P.CertList()[1]->Item())->Key().IsPrivate());
  // equal ids on a key that is not the certificate's: the file is inconsistent
  const TBytes Mismatch = Pfx(DataInfo(
      Seq({DataInfo(SafeContents({Bag("1.2.840.113549.1.12.10.1.1", KeyInfo, {IdAttr}),
                                  Bag("1.2.840.113549.1.12.10.1.3",
                                      Seq({Oid("1.2.840.113549.1.9.22.1"), Explicit0(Octets(CaDer))}), {IdAttr})}))})));
  // An equal id claims that key and certificate belong together, but the key is the leaf's and the
  // certificate the CA's. The import stops instead of ignoring the id.
  EXPECT_EQ(Raised([&] { P.ImportFrom(Mismatch, String()); }).ErrorCode(), TNvErrorCode::seCertKeyCannotBeChanged);
  // unknown value types and content types
  const TBytes OddCert = Pfx(DataInfo(Seq(
      {DataInfo(SafeContents({Bag("1.2.840.113549.1.12.10.1.3", Seq({Oid("1.2.3"), Explicit0(Octets(CaDer))}))}))})));
  EXPECT_EQ(Raised([&] { P.ImportFrom(OddCert, String()); }).ErrorCode(), TNvErrorCode::seWrongPKCS12Context);
  const TBytes OddContent = Pfx(DataInfo(Seq({Seq({Oid("1.2.840.113549.1.7.5"), Explicit0(Octets({}))})})));
  EXPECT_EQ(Raised([&] { P.ImportFrom(OddContent, String()); }).ErrorCode(), TNvErrorCode::seWrongPKCS12Context);
  // a stream at its end is read from its start
  P.ImportFrom(File, File.size(), String());
  // The start position given was File.size(), where nothing is left to read; the full count shows
  // that reading began at 0.
  EXPECT_EQ(P.CertList().size(), 3u);
}

// PfxWithCRLs: a PKCS #12 file made by libcrypto (the openssl tool cannot add revocation-list
// bags): one AES-256 enciphered safe with a bag per list (a friendly name when not empty) and
// a SHA-256 MAC, both under Password.
TBytes PfxWithCRLs(const std::vector<std::pair<TBytes, std::string>> &Lists, const std::string &Password) {
  // Ok carries the state through the function: after a failure the later steps are skipped and
  // control still reaches the frees at the end, which accept null. The result is then empty, so
  // callers test for that.
  TBytes Out;
  STACK_OF(PKCS12_SAFEBAG) *Bags = sk_PKCS12_SAFEBAG_new_null();
  STACK_OF(PKCS7) *Safes = nullptr;
  PKCS12 *P12 = nullptr;
  bool Ok = Bags != nullptr;
  for (const auto &[Der, Name] : Lists) {
    // d2i_X509_CRL moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char *P = Der.data();
    X509_CRL *Crl = Ok ? d2i_X509_CRL(nullptr, &P, static_cast<long>(Der.size())) : nullptr;
    PKCS12_SAFEBAG *B = Crl != nullptr ? PKCS12_SAFEBAG_create_crl(Crl) : nullptr;
    // The bag holds its own encoding of the list, so the parsed list can be freed at once.
    X509_CRL_free(Crl);
    Ok = B != nullptr && (Name.empty() || PKCS12_add_friendlyname_asc(B, Name.c_str(), -1) == 1) &&
         sk_PKCS12_SAFEBAG_push(Bags, B) > 0;
    if (!Ok) {
      // A bag belongs to the stack only after a successful push; one that failed before that has
      // to be freed here. Once Ok is false, later rounds create nothing.
      PKCS12_SAFEBAG_free(B);
    }
  }
  // PKCS12_add_safe creates the Safes stack when it is null and packs the bags without taking them
  // over, so both stacks are freed below.
  Ok = Ok && PKCS12_add_safe(&Safes, Bags, NID_aes_256_cbc, 2048, Password.c_str()) == 1;
  P12 = Ok ? PKCS12_add_safes(Safes, 0) : nullptr;
  // Length -1 means a null-terminated password, and a null salt makes the library choose a random
  // one.
  Ok = P12 != nullptr && PKCS12_set_mac(P12, Password.c_str(), -1, nullptr, 0, 2048, EVP_sha256()) == 1;
  unsigned char *Der = nullptr;
  // With Der null, i2d_PKCS12 allocates the buffer itself, which is why OPENSSL_free releases it
  // after the copy.
  const int Len = Ok ? i2d_PKCS12(P12, &Der) : -1;
  if (Len > 0) {
    Out.assign(Der, Der + Len);
  }
  OPENSSL_free(Der);
  PKCS12_free(P12);
  sk_PKCS7_pop_free(Safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(Bags, PKCS12_SAFEBAG_free);
  return Out;
}

TEST_F(PKCS12WithTool, RevocationListBagsBecomeListsOfTheStorage) {
  ASSERT_NO_FATAL_FAILURE(MakeCRLs());
  // One list with a friendly name and one without, to cover both ways of naming.
  const TBytes File = PfxWithCRLs({{RevokingCRL, "ca list"}, {EmptyCRL, ""}}, "pw");
  ASSERT_FALSE(File.empty());
  TNvPKCS12Processor P;
  P.ImportFrom(File, u"pw");
  ASSERT_EQ(P.CRLList().size(), 2u);
  EXPECT_EQ(P.CRLList()[0]->FriendlyName(), u"ca list");
  auto *First = dynamic_cast<TNvCRL *>(P.CRLList()[0]->Item());
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->IssuerName().ToString(), u"CN=P12 CRL CA");
  // Starts with another value than the one expected, so the check below shows that FindCertificate
  // has set it.
  TNvCRLReason Reason = TNvCRLReason::crUnspecified;
  EXPECT_TRUE(First->FindCertificate(*RevokedLeaf, Reason));
  EXPECT_EQ(Reason, TNvCRLReason::crKeyCompromise);

  // Into a storage: named by friendly name or crl0; the same lists again add nothing.
  TNvMemoryStorage Storage;
  Storage.ImportFromPKCS12(File, u"pw");
  EXPECT_EQ(Storage.CRLs().GetCRLNames(), (std::vector<String>{u"ca list", u"crl0"}));
  // Looked up as CRL0 but stored as crl0: names are matched without regard to case.
  EXPECT_EQ(Storage.CRLs().CRLByName(u"CRL0")->RawData(), EmptyCRL);
  EXPECT_EQ(Storage.CRLs().FindCRL(u"ca list")->IssuerName().ToString(), u"CN=P12 CRL CA");
  Storage.ImportFromPKCS12(File, u"pw");
  EXPECT_EQ(Storage.CRLs().Count(), 2);
  EXPECT_EQ(Storage.Certificates().Count(), 0);
  EXPECT_EQ(Storage.Keys().Count(), 0);
  Storage.DeleteStorage();
  EXPECT_EQ(Storage.CRLs().Count(), 0);

  // A revocation-list bag whose value is no list stops the import.
  const TBytes Broken = Pfx(DataInfo(Seq({DataInfo(SafeContents(
      {Bag("1.2.840.113549.1.12.10.1.4", Seq({Oid("1.2.840.113549.1.9.23.1"), Explicit0(Octets({0x30, 0x00}))}))}))})));
  // The value 30 00 is a well-formed empty SEQUENCE, so the failure comes from reading it as a
  // list and not from broken DER.
  EXPECT_EQ(Raised([&] { P.ImportFrom(Broken, String()); }).ErrorCode(), TNvErrorCode::seWrongCRLContext);
}

// AuthSafeOf: the authenticated safe inside a PFX the tool made without MAC.
TBytes AuthSafeOf(const TBytes &Pfx) {
  // Steps down through the PFX: outer SEQUENCE, version, content info, its type, the [0] wrapper
  // and the octet string, whose contents are returned. This fits the data type alone, so signed or
  // enciphered content fails the check.
  TDerReader Top(Pfx), P, Info, Wrapper;
  TDerElement Version, Type, Content;
  EXPECT_TRUE(Top.Expect(asn1::SequenceTag, P) && P.Element(Version) && P.Expect(asn1::SequenceTag, Info) &&
              Info.Element(Type) && Info.Expect(asn1::Context(0, true), Wrapper) &&
              Wrapper.Expect(asn1::Universal(asn1::OctetString), Content));
  return TBytes(Content.Contents.begin(), Content.Contents.end());
}

TEST_F(PKCS12WithTool, SignedAndEnvelopedContentsNeedTheirCertificates) {
  // With no MAC, the signature alone protects the contents. NONE for the certificates leaves the
  // first safe contents as plain data, which is unwrapped further down; the key stays enciphered
  // under "pw".
  const TBytes AuthSafe = AuthSafeOf(Export("-nomac -certpbe NONE", "pw"));
  Dir.Write("authsafe.der", AuthSafe);
  // public-key integrity: the authenticated safe signed with the CA's key
  ASSERT_TRUE(
      Dir.Run("openssl cms -sign -binary -nodetach -outform DER -in authsafe.der -signer ca.pem -inkey ca.key "
              "-out signed.der"));
  // The tool's output is already a complete content info, so it goes into the PFX directly,
  // without DataInfo.
  const TBytes Signed = Pfx(Dir.ReadBytes("signed.der"));
  TNvPKCS12Processor P;
  // A signed file is refused until a certificate to check it with has been set.
  EXPECT_EQ(Raised([&] { P.ImportFrom(Signed, u"pw"); }).ErrorCode(), TNvErrorCode::seCertificateSignNotSet);
  P.SetCertificateSign(&Ca);
  P.ImportFrom(Signed, u"pw");
  CheckImported(P);
  // another signer's certificate does not check it
  P.SetCertificateSign(&Leaf);
  EXPECT_EQ(Raised([&] { P.ImportFrom(Signed, u"pw"); }).ErrorCode(), TNvErrorCode::seSignatureNotFound);
  // nor does a changed content
  TBytes Changed = Signed;
  // Finds the embedded content by a run of 20 of its bytes, so that the change falls in the signed
  // data and not in the CMS structure around it.
  const auto At = std::search(Changed.begin(), Changed.end(), AuthSafe.begin() + 20, AuthSafe.begin() + 40);
  ASSERT_NE(At, Changed.end());
  *At ^= 1;
  P.SetCertificateSign(&Ca);
  EXPECT_NE(Raised([&] { P.ImportFrom(Changed, u"pw"); }).ErrorCode(), TNvErrorCode::seSuccess);
  // without signed attributes the signature covers the content itself
  ASSERT_TRUE(
      Dir.Run("openssl cms -sign -binary -nodetach -noattr -outform DER -in authsafe.der -signer ca.pem "
              "-inkey ca.key -out noattr.der"));
  // Uses the CA set again above. With signed attributes the signature covers those, and they carry
  // the content's digest; here the importer has to verify the content directly.
  P.ImportFrom(Pfx(Dir.ReadBytes("noattr.der")), u"pw");
  CheckImported(P);

  // public-key privacy: the first safe contents enveloped for the CA
  TDerReader Top(AuthSafe), Infos;
  // Splits the authenticated safe into its content infos, certificates first and the key second,
  // so that one can be replaced while the other stays as it is.
  ASSERT_TRUE(Top.Expect(asn1::SequenceTag, Infos));
  std::vector<TBytes> Parts;
  TDerElement E;
  while (Infos.Element(E))
    Parts.emplace_back(E.Encoded.begin(), E.Encoded.end());
  ASSERT_EQ(Parts.size(), 2u);
  // Parts[0] is a bare content info. Wrapping it in a PFX lets AuthSafeOf take off the same layers
  // and return the safe contents to be enveloped.
  Dir.Write("safe.der", AuthSafeOf(Pfx(Parts[0])));
  ASSERT_TRUE(Dir.Run("openssl cms -encrypt -binary -outform DER -aes256 -in safe.der -out env.der ca.pem"));
  const TBytes Enveloped = Pfx(DataInfo(Seq({Dir.ReadBytes("env.der"), Parts[1]})));
  TNvPKCS12Processor Q;
  EXPECT_EQ(Raised([&] { Q.ImportFrom(Enveloped, u"pw"); }).ErrorCode(), TNvErrorCode::seCertificateEncNotSet);
  TNvCertificate CaWithKey;
  CaWithKey.ImportFromFile(U(Dir.Path("ca.pem")));
  Q.SetCertificateEnc(&CaWithKey);
  // The certificate matches the recipient but was loaded without a key, which gives a different
  // error from having no certificate set.
  EXPECT_EQ(Raised([&] { Q.ImportFrom(Enveloped, u"pw"); }).ErrorCode(), TNvErrorCode::seCertificateMustBePrivate);
  TNvKey CaKey;
  CaKey.ImportPEM(Dir.ReadText("ca.key"));
  // The processor was given a pointer to CaWithKey, so the key added now is seen without setting
  // the certificate again.
  CaWithKey.Key().Assign(CaKey);
  Q.ImportFrom(Enveloped, u"pw");
  CheckImported(Q);
  Q.SetCertificateEnc(&Leaf);
  // Leaf has no private key either, yet the error is the missing recipient: the recipient is
  // looked up before the private key is asked for.
  EXPECT_EQ(Raised([&] { Q.ImportFrom(Enveloped, u"pw"); }).ErrorCode(), TNvErrorCode::seRecipientInfoNotFound);
}

// The SSO wallet: header, the password block, then the PKCS #12 content.
class SSOWallet : public PKCS12WithTool {
 protected:
  // AesWallet: the AES kind, the 16-byte password enciphered by the tool.
  TBytes AesWallet(const std::string &Password16, const TBytes &Content, char Version = '6') {
    // The wallet holds the key for its own password, so this fixed value is written into it below
    // as well as used to encipher.
    const std::string KeyHex = "00112233445566778899aabbccddeeff";
    Dir.Write("pw.bin", Password16);
    // The IV is not stored in the wallet, so the tool has to encipher with the constant that the
    // processor uses.
    const std::string IV =
        ToHex(TBytes(std::begin(TNvPKCS12Processor::SSOAesIV()), std::end(TNvPKCS12Processor::SSOAesIV())));
    // With -nopad the input must be whole blocks; 16 bytes in give 16 bytes out.
    EXPECT_TRUE(Dir.Run("openssl enc -aes-128-cbc -nopad -K " + KeyHex + " -iv " + IV + " -in pw.bin -out pw.enc"));
    // A header of 13 bytes with the version character at index 3 and the protection kind at index
    // 11. The 16-byte key and 16 bytes of enciphered password follow, so the content starts at 13
    // + 16 + 16 = 45.
    TBytes W{0xA1, 0xF8, 0x4E, static_cast<uint8_t>(Version), 0, 0, 0, 6, 0, 0, 0, 0x21, 0x06};
    const TBytes K = Hex(KeyHex), Enc = Dir.ReadBytes("pw.enc");
    W.insert(W.end(), K.begin(), K.end());
    W.insert(W.end(), Enc.begin(), Enc.end());
    W.insert(W.end(), Content.begin(), Content.end());
    return W;
  }
  // DesWallet: the DES kind, as hexadecimal text, with the padding given.
  TBytes DesWallet(const std::string &Padded24, const TBytes &Content) {
    const std::string KeyHex = "0123456789abcdef";
    Dir.Write("pw.bin", Padded24);
    // Padded24 brings its own padding, and -nopad keeps the tool from adding more, which lets
    // tests supply wrong padding.
    EXPECT_TRUE(Dir.Run("openssl enc -provider legacy -provider default -des-cbc -nopad -K " + KeyHex +
                        " -iv 0000000000000000 -in pw.bin -out pw.enc"));
    TBytes W{0xA1, 0xF8, 0x4E, '7', 0, 0, 0, 6, 0, 0, 0, 'A', '5'};
    // Key and enciphered password are stored as hexadecimal digits: 16 for the key and 48 for 24
    // bytes, so the content starts at 13 + 16 + 48 = 77.
    const std::string Text = KeyHex + ToHex(Dir.ReadBytes("pw.enc"));
    W.insert(W.end(), Text.begin(), Text.end());
    W.insert(W.end(), Content.begin(), Content.end());
    return W;
  }
};

TEST_F(SSOWallet, PasswordOpensTheContentThatFollows) {
  const std::string Password = "Wallet#Pass-0123";  // 16 characters: the AES kind keeps all
  const TBytes Wallet = AesWallet(Password, Export("", Password));
  // Pos goes in as the wallet's start and comes back as the offset of the PKCS #12 content, which
  // ImportFrom then takes together with the password.
  size_t Pos = 0;
  const String Got = TNvPKCS12Processor::ImportPasswordFromSSO(Wallet, Pos);
  EXPECT_EQ(Got, U(Password));
  EXPECT_EQ(Pos, 45u);
  TNvPKCS12Processor P;
  P.ImportFrom(Wallet, Pos, Got);
  CheckImported(P);
  // the DES kind: PKCS #5 padding taken off
  const std::string Short = "des wallet passwd";
  // 17 characters and 7 padding bytes of value 7 fill the three 8-byte blocks.
  const TBytes DesW = DesWallet(Short + std::string(7, '\x07'), Export("", Short));
  Pos = 0;
  EXPECT_EQ(TNvPKCS12Processor::ImportPasswordFromSSO(DesW, Pos), U(Short));
  EXPECT_EQ(Pos, 77u);
  P.ImportFrom(DesW, Pos, U(Short));
  CheckImported(P);
}

TEST_F(SSOWallet, BrokenWalletsAreRefused) {
  const TBytes Content = Export("", "Wallet#Pass-0123");
  const TBytes Good = AesWallet("Wallet#Pass-0123", Content);
  struct TCase {
    const char *Name;
    TBytes Wallet;
  };
  // The broken wallets are copies of a good one with one byte changed, or are built with one wrong
  // part, so that a single rule is tested at a time.
  TBytes WrongLead = Good;
  WrongLead[1] = 0;
  TBytes WrongKind = Good;
  WrongKind[11] = 'B';
  // The first entry ends exactly where the content would start, so a complete password block
  // without content is refused too. Padding 9 is longer than a DES block of 8 (15 + 9 = 24 bytes).
  // In the last entry the final byte promises three bytes of value 3, but they are 1, 2, 3.
  const TCase Cases[] = {
      {"45 bytes", TBytes(Good.begin(), Good.begin() + 45)},
      {"nothing after the password", DesWallet("des wallet passwd" + std::string(7, '\x07'), TBytes{})},
      {"version 8", AesWallet("Wallet#Pass-0123", Content, '8')},
      {"another lead", WrongLead},
      {"another protection kind", WrongKind},
      {"DES padding 9", DesWallet("fifteen chars!!" + std::string(9, '\x09'), Content)},
      {"DES padding bytes differ", DesWallet("twenty-one characters" + std::string("\x01\x02\x03"), Content)},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t Pos = 0;
    EXPECT_EQ(Raised([&] { (void)TNvPKCS12Processor::ImportPasswordFromSSO(C.Wallet, Pos); }).ErrorCode(),
              TNvErrorCode::sePKCS12DataBroken);
  }
}

}  // namespace
}  // namespace qn
