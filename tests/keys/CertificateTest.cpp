// Certificates made by the openssl tool, read back field by field and compared with what the
// tool prints about them; their keys used against the tool.
#include <gtest/gtest.h>

#include <map>

#include "asn1/Der.h"
#include "base/RkFunctions.h"
#include "crypto/Base64.h"
#include "keys/Certificate.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"
#include "support/ToolPolicy.h"

namespace qn {
namespace {

using test::ToHex;
using test::TToolDir;
using H = TNvHashAlgorithm;
using PM = TNvPaddingMode;

// Runs Fn and hands back the ENvError it throws, so a test can look at the code and the message.
// If nothing is thrown the result carries seSuccess, which makes a comparison with an expected
// error code fail. Exceptions of other types pass through to the test.
template <typename F>
ENvError Raised(F &&Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    // E refers to the exception object, which goes away with the handler, so a copy is returned.
    return E.Clone();
  }
  return ENvError(TNvErrorCode::seSuccess);
}

// Takes line ends and blanks off the end only, so the tool's last line feed does not spoil a
// comparison. Leading blanks stay.
std::string Trimmed(std::string S) {
  while (!S.empty() && (S.back() == '\n' || S.back() == '\r' || S.back() == ' '))
    S.pop_back();
  return S;
}

// Tool: runs a command in Dir and gives its output.
std::string Tool(const TToolDir &Dir, const std::string &Command) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that has a result. Each call overwrites out.txt.
  EXPECT_TRUE(Dir.Run("(" + Command + " > out.txt)")) << Command;
  return Trimmed(Dir.ReadText("out.txt"));
}

// "notBefore=Jan  2 03:04:05 2024 GMT" as a UTC date-time.
TDateTime ToolDate(const std::string &Line) {
  // Looked up with at(), so a month name not in the table throws and does not become month 0.
  static const std::map<std::string, Word> Months = {{"Jan", 1}, {"Feb", 2},  {"Mar", 3},  {"Apr", 4},
                                                     {"May", 5}, {"Jun", 6},  {"Jul", 7},  {"Aug", 8},
                                                     {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  // Takes what follows the equals sign. Without one, find gives npos, npos + 1 wraps to 0, and the
  // whole line is used.
  const std::string V = Line.substr(Line.find('=') + 1);
  unsigned D, Hh, Mm, Ss, Y;
  char Mon[4] = {};
  // The blank before %u matches any run of spaces, so "Jan  2" and "Jan 12" are both read. The
  // buffer of four holds the three letters and the terminator, and the "GMT" at the end is left
  // unread.
  EXPECT_EQ(std::sscanf(V.c_str(), "%3s %u %u:%u:%u %u", Mon, &D, &Hh, &Mm, &Ss, &Y), 6) << V;
  return EncodeDateTime(static_cast<Word>(Y), Months.at(Mon), static_cast<Word>(D), static_cast<Word>(Hh),
                        static_cast<Word>(Mm), static_cast<Word>(Ss), 0);
}

std::string Utf8(const String &S) { return StringToUtf8(S); }

// MakeCert: a key made with GenArgs and a self-signed certificate for Subject, in key.pem
// and cert.pem.
void MakeCert(const TToolDir &Dir, const std::string &GenArgs, const std::string &Subject,
              const std::string &Prefix = "") {
  // Prefix lets several pairs share a directory: "ca" gives cakey.pem and cacert.pem. A failed
  // ASSERT leaves only this function, and the calling test goes on.
  ASSERT_TRUE(Dir.Run("openssl genpkey " + GenArgs + " -out " + Prefix + "key.pem")) << GenArgs;
  // The option -utf8 makes the tool take the subject's bytes as UTF-8, which the non-ASCII common
  // name below needs. Subject stands in single quotes for the shell, so it must not contain one.
  ASSERT_TRUE(Dir.Run("openssl req -utf8 -new -x509 -key " + Prefix + "key.pem -subj '" + Subject + "' -days 30 -out " +
                      Prefix + "cert.pem"))
      << GenArgs;
}

// A failed import throws out of here, so a returned certificate has been imported.
std::unique_ptr<TNvCertificate> LoadCert(const TToolDir &Dir, const std::string &File) {
  auto C = std::make_unique<TNvCertificate>();
  C->ImportFromFile(Utf8ToString(Dir.Path(File)));
  return C;
}

// Elements: the components of a DER SEQUENCE, each whole.
std::vector<TBytes> Elements(std::span<const uint8_t> Der) {
  // For a certificate the result is three parts: the TBS, the signature algorithm and the
  // signature. Each keeps its tag and length, so Sequence can put the parts together again
  // unchanged.
  TDerReader Top(Der), Seq;
  EXPECT_TRUE(Top.Expect(asn1::SequenceTag, Seq));
  std::vector<TBytes> Out;
  TDerElement E;
  while (Seq.Element(E))
    Out.emplace_back(E.Encoded.begin(), E.Encoded.end());
  return Out;
}

// The reverse of Elements. The outer length is worked out anew, so a part may be replaced by one
// of another size.
TBytes Sequence(const std::vector<TBytes> &Parts) {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  for (const auto &P : Parts)
    W.AddEncoded(P);
  W.End();
  TBytes Out;
  EXPECT_TRUE(W.Finish(Out));
  return Out;
}

// Gives the complete element with tag and length, ready to be a part for Sequence.
TBytes Oid(const char *Text) {
  TDerWriter W;
  W.AddOID(Text);
  TBytes Out;
  EXPECT_TRUE(W.Finish(Out));
  return Out;
}

// Rebuilt: Der with the TBS component Index (0 = version) and optionally the outer signature
// algorithm replaced by what Change makes of them.
TBytes Rebuilt(const TBytes &Der, size_t Index, const std::function<TBytes(const TBytes &)> &Change) {
  // Only the chosen TBS component changes; the outer algorithm and the signature are carried over,
  // so the signature no longer fits a changed TBS. In a v3 certificate the components are 0
  // version, 1 serial, 2 signature algorithm, 3 issuer, 4 validity, 5 subject, 6 public key, and
  // then the extensions.
  auto Outer = Elements(Der);
  auto Tbs = Elements(Outer[0]);
  Tbs[Index] = Change(Tbs[Index]);
  Outer[0] = Sequence(Tbs);
  return Sequence(Outer);
}

// GenArgs goes to "openssl genpkey" as it is, and Algorithm is what the loaded key must report.
struct TKeyKind {
  const char *Name;
  const char *GenArgs;
  TNvAsymmetricAlgorithm Algorithm;
};

// Other tests pick entries by position (0 RSA, 1 P-256, 2 P-384, 3 Ed25519), so new kinds belong
// at the end. Ed25519 is expected to report aaEC as well.
const TKeyKind kKinds[] = {
    {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", TNvAsymmetricAlgorithm::aaRSA},
    {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", TNvAsymmetricAlgorithm::aaEC},
    {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", TNvAsymmetricAlgorithm::aaEC},
    {"ed25519", "-algorithm ED25519", TNvAsymmetricAlgorithm::aaEC},
};

// Makes a certificate for each kind of key and asks the tool about the same file, so the expected
// values come from a second reader and are not written down here.
TEST(Certificate, FieldsAndKeysEqualWhatTheToolPrints) {
  for (const TKeyKind &K : kKinds) {
    SCOPED_TRACE(K.Name);
    TToolDir Dir;
    MakeCert(Dir, K.GenArgs, "/C=DE/O=Quillonar Test/CN=Leaf \xC3\xA4 " + std::string(K.Name));
    auto C = LoadCert(Dir, "cert.pem");
    ASSERT_TRUE(C->Ready());
    // The human number of the version: X.509 encodes version 3 as the integer 2.
    EXPECT_EQ(C->Version(), 3);
    // The tool prints the serial as a number: without the zero byte DER puts before a first
    // byte whose top bit is set (a random serial whose first byte was zero has one).
    std::string Serial = Utf8(C->SerialNumber());
    // "0093AB" becomes "93AB", while "07" is too short to be touched. Comparing with '8' also
    // covers A to F, since letters come after digits in ASCII.
    if (Serial.size() > 2 && Serial.compare(0, 2, "00") == 0 && Serial[2] >= '8') {
      Serial.erase(0, 2);
    }
    // Skips the seven characters of "serial=".
    EXPECT_EQ(Serial, Tool(Dir, "openssl x509 -in cert.pem -noout -serial").substr(7));
    // Subject gives a display text, here the common name alone, and not the whole distinguished
    // name with its country and organisation.
    EXPECT_EQ(Utf8(C->Subject()), "Leaf \xC3\xA4 " + std::string(K.Name));
    EXPECT_EQ(Utf8(C->Issuer()), Utf8(C->Subject()));
    // The tool prints GMT but NotBefore and NotAfter are in local time, so the tool's date is
    // converted before comparing.
    EXPECT_EQ(C->NotBefore(),
              UtcToLocalDateTime(ToolDate(Tool(Dir, "openssl x509 -in cert.pem -noout -startdate")), true));
    EXPECT_EQ(C->NotAfter(),
              UtcToLocalDateTime(ToolDate(Tool(Dir, "openssl x509 -in cert.pem -noout -enddate")), true));
    EXPECT_TRUE(C->IsSelfSigned());
    // the key is the tool's public key
    ASSERT_TRUE(Dir.Run("openssl pkey -in key.pem -pubout -out pub.pem"));
    TNvKey Pub;
    Pub.ImportPEM(Dir.ReadText("pub.pem"));
    EXPECT_EQ(C->Key().Algorithm(), K.Algorithm);
    EXPECT_FALSE(C->Key().IsPrivate());
    EXPECT_TRUE(C->Key().Equals(Pub));
    // fingerprints: the tool prints upper-case pairs
    for (const auto &[Hash, Name] : {std::pair{H::haSHA1, "sha1"}, {H::haSHA256, "sha256"}}) {
      // The tool puts a label and an equals sign before the digits, so the comparison starts after
      // the sign.
      const std::string Printed = Tool(Dir, std::string("openssl x509 -in cert.pem -noout -fingerprint -") + Name);
      EXPECT_EQ(Utf8(UpperCase(C->GetFingerprintText(Hash))), Printed.substr(Printed.find('=') + 1)) << Name;
    }
    // A SHA-1 hash has 20 bytes: 40 digits and 19 separators make 59.
    EXPECT_EQ(C->GetFingerprintText(H::haSHA1).size(), 59u);
    // the subject key identifier the tool adds
    const std::string Ski = Tool(Dir, "openssl x509 -in cert.pem -noout -ext subjectKeyIdentifier");
    std::string Digits;
    // The first line is a heading whose words contain letters that are also hex digits, so it is
    // skipped before the digits are collected. Colons and blanks drop out.
    for (char Ch : Ski.substr(Ski.find('\n') + 1))
      if (std::isxdigit(static_cast<unsigned char>(Ch)))
        Digits += Ch;
    EXPECT_EQ(Utf8(C->SubjectKeyIdentifier()), Digits);
    EXPECT_GE(C->Extensions().Count(), 2u);
    EXPECT_TRUE(C->Extensions().FindExtensionByClass<TNvCertBasicConstraintsExtension>()->CertificateAuthority);
  }
}

TEST(Certificate, SignatureSchemesAreCheckedByTheIssuersKey) {
  // CA of each kind signs a leaf; the leaf is signed by the CA and not by itself
  struct TScheme {
    const char *Name;
    const char *CaGen;
    // Ed25519 has no separate digest to choose, so its entry is empty.
    const char *SignArgs;
  };
  // The PSS salt of 32 bytes is as long as a SHA-256 hash.
  const TScheme Schemes[] = {
      {"rsa-sha256", kKinds[0].GenArgs, "-sha256"},
      {"rsa-sha1", kKinds[0].GenArgs, "-sha1"},
      {"rsa-pss", kKinds[0].GenArgs, "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
      {"ecdsa-sha384", kKinds[2].GenArgs, "-sha384"},
      {"ed25519", kKinds[3].GenArgs, ""},
  };
  test::TSkippedCases Skipped;
  for (const TScheme &S : Schemes) {
    SCOPED_TRACE(S.Name);
    // Only the SHA-1 scheme depends on what the machine's tool is willing to sign, so only that
    // one asks.
    if (Skipped.Skip(S.Name, std::string(S.SignArgs) == "-sha1" ? test::OpensslSignatureGap("sha1", "rsa") : "")) {
      continue;
    }
    TToolDir Dir;
    MakeCert(Dir, S.CaGen, "/CN=Test CA", "ca");
    ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leafkey.pem"));
    // The leaf gets the CA's own subject on purpose. Issuer and subject are then equal, and only
    // the signature can tell the leaf from a self-signed certificate.
    ASSERT_TRUE(Dir.Run("openssl req -new -key leafkey.pem -subj '/CN=Test CA' -out leaf.csr"));
    // The serial is fixed at 7 so that the text form can be checked below: one byte, written as
    // the two digits "07".
    ASSERT_TRUE(Dir.Run(std::string("openssl x509 -req -in leaf.csr -CA cacert.pem -CAkey cakey.pem -set_serial 7 ") +
                        S.SignArgs + " -days 5 -out leaf.pem"));
    auto Ca = LoadCert(Dir, "cacert.pem");
    auto Leaf = LoadCert(Dir, "leaf.pem");
    EXPECT_TRUE(Leaf->IsSignedBy(*Ca));
    // the issuer equals the subject, but the signature is the CA's: not self-signed
    EXPECT_TRUE(Leaf->IssuerName().Equals(Leaf->SubjectName()));
    EXPECT_FALSE(Leaf->IsSelfSigned());
    EXPECT_TRUE(Ca->IsSelfSigned());
    EXPECT_EQ(Utf8(Leaf->SerialNumber()), "07");
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

TEST(Certificate, PemBlocksAndDerImport) {
  TToolDir Dir;
  MakeCert(Dir, kKinds[1].GenArgs, "/CN=Block");
  // A different subject, so that the name read back shows which block of a mixed file was taken.
  MakeCert(Dir, kKinds[1].GenArgs, "/CN=Other", "other");
  ASSERT_TRUE(Dir.Run("openssl x509 -in cert.pem -outform DER -out cert.der"));
  // With -trustout the tool writes a block labelled TRUSTED CERTIFICATE, in which trust settings
  // follow the certificate.
  ASSERT_TRUE(Dir.Run("openssl x509 -in othercert.pem -trustout -addtrust serverAuth -out trusted.pem"));
  const std::string Pem = Dir.ReadText("cert.pem");
  // The Base64 lines between header and footer, with the last line feed. The header has 27
  // characters, so its line feed is at 27 and Body starts at 28.
  const std::string Body = Pem.substr(Pem.find('\n') + 1, Pem.find("-----END") - Pem.find('\n') - 1);
  Dir.Write("x509.pem", "junk before\n-----BEGIN X509 CERTIFICATE-----\n" + Body + "-----END X509 CERTIFICATE-----\n");
  Dir.Write("both.pem", Dir.ReadText("trusted.pem") + Pem);
  struct TCase {
    const char *File;
    const char *Subject;
  };
  // In both.pem the trusted block comes first, yet "Block" is expected: a plain CERTIFICATE block
  // wins over an earlier trusted one. The trusted block is used when it stands alone.
  for (const TCase &T : {TCase{"cert.der", "Block"}, TCase{"x509.pem", "Block"}, TCase{"both.pem", "Block"},
                         TCase{"trusted.pem", "Other"}}) {
    SCOPED_TRACE(T.File);
    auto C = LoadCert(Dir, T.File);
    EXPECT_EQ(Utf8(C->Subject()), T.Subject);
    // the password is not used
    TNvCertificate WithPassword;
    WithPassword.ImportFrom(Dir.ReadBytes(T.File), u"secret");
    EXPECT_EQ(WithPassword.GetRawData(), C->GetRawData());
  }
  // bad input
  Dir.Write("open.pem", "-----BEGIN CERTIFICATE-----\n" + Body);
  Dir.Write("empty.pem", std::string());
  Dir.Write("text.pem", "hello, no certificate here\n");
  // A block that is opened but not closed has its own error code. Input with no block at all,
  // empty or not, is reported as a wrong certificate.
  const struct {
    const char *File;
    TNvErrorCode Code;
  } Bad[] = {{"open.pem", TNvErrorCode::seUnexpectedEndStorageContent},
             {"empty.pem", TNvErrorCode::seWrongCertContext},
             {"text.pem", TNvErrorCode::seWrongCertContext}};
  for (const auto &B : Bad) {
    SCOPED_TRACE(B.File);
    TNvCertificate C;
    const ENvError E = Raised([&] { C.ImportFromFile(Utf8ToString(Dir.Path(B.File))); });
    EXPECT_EQ(E.ErrorCode(), B.Code);
    EXPECT_FALSE(C.Ready());
  }
  // A file that does not exist is only required to raise some Exception, so this goes through
  // EXPECT_THROW and not through Raised, which catches ENvError alone.
  TNvCertificate Missing;
  EXPECT_THROW(Missing.ImportFromFile(Utf8ToString(Dir.Path("nothing.pem"))), Exception);
}

TEST(Certificate, PemExportIsReadByTheTool) {
  TToolDir Dir;
  MakeCert(Dir, kKinds[0].GenArgs, "/CN=Export");
  ASSERT_TRUE(Dir.Run("openssl x509 -in cert.pem -outform DER -out cert.der"));
  auto C = LoadCert(Dir, "cert.der");
  const TBytes Pem = C->ExportTo(TNvCertificateEncoding::cfPEM);
  const std::string Text(Pem.begin(), Pem.end());
  EXPECT_EQ(Text.find('\r'), std::string::npos);
  size_t Start = 0;
  // Walks the text line by line. End - Start leaves out the line feed, so a full line counts 64.
  // Text after the last line feed would make find return npos and fail the ASSERT.
  while (Start < Text.size()) {
    const size_t End = Text.find('\n', Start);
    ASSERT_NE(End, std::string::npos) << "every line ends with a line feed";
    EXPECT_LE(End - Start, 64u);
    Start = End + 1;
  }
  EXPECT_EQ(C->ExportTo(TNvCertificateEncoding::cfCER), Dir.ReadBytes("cert.der"));
  C->ExportToFile(Utf8ToString(Dir.Path("ours.pem")), TNvCertificateEncoding::cfPEM);
  // The tool reads our PEM and writes DER, od turns it into hex, and tr removes the blanks and
  // line feeds, leaving one string in the form ToHex gives.
  EXPECT_EQ(Tool(Dir, "openssl x509 -in ours.pem -outform DER | od -An -tx1 | tr -d ' \\n'"),
            ToHex(Dir.ReadBytes("cert.der")));
  // not ready: nothing to export, and no storage to load from
  TNvCertificate Empty;
  EXPECT_EQ(Raised([&] { (void)Empty.ExportTo(TNvCertificateEncoding::cfPEM); }).ErrorCode(),
            TNvErrorCode::seCertificateNotReady);
  EXPECT_EQ(Raised([&] { (void)Empty.Subject(); }).ErrorCode(), TNvErrorCode::seStorageNoSet);
}

TEST(Certificate, DisplayNameTakesCommonNameThenUnitOrganisationMail) {
  // The cases step down through common name, unit, organisation and mail address, each leaving out
  // the ones before it. With none of the four present another attribute is shown: "/C=DE/L=Town"
  // gives "DE".
  const struct {
    const char *Subject;
    const char *Shown;
  } Cases[] = {
      {"/O=Org/OU=Unit/CN=Common", "Common"},
      {"/O=Org/OU=Unit", "Unit"},
      {"/C=DE/O=Only Org", "Only Org"},
      {"/C=DE/emailAddress=a@b.example", "a@b.example"},
      {"/C=DE/L=Town", "DE"},
  };
  TToolDir Dir;
  // One key serves all the cases, as only the subject matters here. Each case overwrites cert.pem.
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem"));
  for (const auto &T : Cases) {
    SCOPED_TRACE(T.Subject);
    ASSERT_TRUE(
        Dir.Run(std::string("openssl req -new -x509 -key key.pem -days 1 -subj '") + T.Subject + "' -out cert.pem"));
    auto C = LoadCert(Dir, "cert.pem");
    EXPECT_EQ(Utf8(C->Subject()), T.Shown);
  }
}

// These certificates are made by editing the DER of a normal one. Their signatures no longer fit,
// which the import accepts: it reads the structure without checking the signature.
TEST(Certificate, VersionOneAndTheShortRsaOid) {
  TToolDir Dir;
  MakeCert(Dir, kKinds[0].GenArgs, "/CN=Short");
  ASSERT_TRUE(Dir.Run("openssl x509 -in cert.pem -outform DER -out cert.der"));
  const TBytes Der = Dir.ReadBytes("cert.der");
  // without the version element (a v1 certificate)
  auto NoVersion = Elements(Der);
  {
    auto Tbs = Elements(NoVersion[0]);
    // The version has a default of v1 in X.509, so leaving the element out is how a v1 certificate
    // says so.
    Tbs.erase(Tbs.begin());
    Tbs.pop_back();  // v1 has no extensions
    NoVersion[0] = Sequence(Tbs);
  }
  TNvCertificate V1;
  V1.ImportFrom(Sequence(NoVersion));
  EXPECT_EQ(V1.Version(), 1);
  EXPECT_EQ(V1.Extensions().Count(), 0u);
  // Without the extension the identifier is an empty string and not an error.
  EXPECT_EQ(V1.SubjectKeyIdentifier(), String());
  // the public-key algorithm as the truncated OID still reads as RSA
  const TBytes Short = Rebuilt(Der, 6, [](const TBytes &Spki) {
    // Component 6 holds the algorithm and the key bits. Only the OID inside the algorithm is
    // replaced, by the RSA OID without its last number; the parameters and the key bits stay, so
    // the key must equal the original one.
    auto Parts = Elements(Spki);
    auto Alg = Elements(Parts[0]);
    Alg[0] = Oid("1.2.840.113549.1.1");
    Parts[0] = Sequence(Alg);
    return Sequence(Parts);
  });
  TNvCertificate S;
  S.ImportFrom(Short);
  auto Orig = LoadCert(Dir, "cert.der");
  EXPECT_EQ(S.Key().Algorithm(), TNvAsymmetricAlgorithm::aaRSA);
  EXPECT_TRUE(S.Key().Equals(Orig->Key()));
  // an unknown key algorithm
  const TBytes Unknown = Rebuilt(Der, 6, [](const TBytes &Spki) {
    auto Parts = Elements(Spki);
    Parts[0] = Sequence({Oid("1.2.3.4")});
    return Sequence(Parts);
  });
  TNvCertificate U;
  // The import succeeds with an unknown key algorithm. The error comes only when the key is asked
  // for.
  U.ImportFrom(Unknown);
  EXPECT_EQ(Raised([&] { (void)U.Key(); }).ErrorCode(), TNvErrorCode::seInvalidPublicKeyAlgorithm);
  // an unknown signature algorithm makes the self-signature check raise: not self-signed
  const TBytes OddSig = Rebuilt(Der, 2, [](const TBytes &) { return Sequence({Oid("1.2.3.4")}); });
  TNvCertificate O;
  O.ImportFrom(OddSig);
  EXPECT_TRUE(O.IssuerName().Equals(O.SubjectName()));
  EXPECT_FALSE(O.IsSelfSigned());
}

TEST(Certificate, KeyTakesOnlyTheMatchingPrivatePart) {
  TToolDir Dir;
  MakeCert(Dir, kKinds[0].GenArgs, "/CN=Owner");
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out otherkey.pem"));
  auto C = LoadCert(Dir, "cert.pem");
  // Stays as loaded, with the public key only, and is the reference for C, whose key changes in
  // the course of the test.
  auto Plain = LoadCert(Dir, "cert.pem");
  EXPECT_TRUE(C->Equals(*Plain));
  // another private key is refused and the certificate's key stays as it was
  TNvKey Other;
  Other.ImportPEM(Dir.ReadText("otherkey.pem"));
  EXPECT_EQ(Raised([&] { C->Key().Assign(Other); }).ErrorCode(), TNvErrorCode::seCertKeyCannotBeChanged);
  EXPECT_FALSE(C->Key().IsPrivate());
  EXPECT_TRUE(C->Key().Equals(Plain->Key()));
  // as is a public key, even the certificate's own
  EXPECT_EQ(Raised([&] { C->Key().Assign(Plain->Key()); }).ErrorCode(), TNvErrorCode::seCertKeyCannotBeChanged);
  // the matching private key is taken
  TNvKey Own;
  Own.ImportPEM(Dir.ReadText("key.pem"));
  // From here on C holds the private key, which Sign and Decrypt below depend on.
  C->Key().Assign(Own);
  EXPECT_TRUE(C->Key().IsPrivate());
  // same bytes, but only one has the private key
  EXPECT_FALSE(C->Equals(*Plain));
  // and once private, it cannot go back to another key either
  EXPECT_EQ(Raised([&] { C->Key().Assign(Other); }).ErrorCode(), TNvErrorCode::seCertKeyCannotBeChanged);
  // The refused Assign must not have cost C the private part it already had.
  EXPECT_TRUE(C->Key().IsPrivate());
  EXPECT_TRUE(C->Key().Equals(Own));
  // a certificate's key cannot move into a storage list
  TNvMemoryStorage Storage;
  // Tried from both sides, through the key and through the list, and the count of 0 afterwards
  // shows that the refused Add left nothing behind.
  EXPECT_EQ(Raised([&] { C->Key().SetStorageList(&Storage.Keys()); }).ErrorCode(),
            TNvErrorCode::seCertStorageCannotBeChanged);
  EXPECT_EQ(Raised([&] { Storage.Keys().Add(&C->Key(), true); }).ErrorCode(),
            TNvErrorCode::seCertStorageCannotBeChanged);
  EXPECT_EQ(Storage.Keys().Count(), 0);

  // signatures and encryption with the key, checked by the tool
  const std::string Msg = "signed through the certificate";
  Dir.Write("msg", Msg);
  const TBytes Data(Msg.begin(), Msg.end());
  Dir.Write("ours.sig", C->Sign(Data, H::haSHA256, PM::pmPKCS1));
  // Also writes pub.pem from the certificate, which the encryption by the tool further down uses
  // again.
  EXPECT_TRUE(
      Dir.Run("openssl x509 -in cert.pem -pubkey -noout > pub.pem && "
              "openssl dgst -sha256 -verify pub.pem -signature ours.sig msg"));
  ASSERT_TRUE(Dir.Run("openssl dgst -sha256 -sign key.pem -out tool.sig msg"));
  // Checking a signature and encrypting need only the public key, so Plain is enough for both.
  EXPECT_TRUE(Plain->VerifySign(Data, Dir.ReadBytes("tool.sig"), H::haSHA256, PM::pmPKCS1));
  // Encrypt is called without a padding and so is the tool's decryption, so the defaults of both
  // sides have to agree.
  Dir.Write("enc.bin", Plain->Encrypt(Data));
  EXPECT_EQ(Tool(Dir, "openssl pkeyutl -decrypt -inkey key.pem -in enc.bin"), Msg);
  ASSERT_TRUE(Dir.Run("openssl pkeyutl -encrypt -pubin -inkey pub.pem -in msg -out tool.bin"));
  const TSecretBytes Back = C->Decrypt(Dir.ReadBytes("tool.bin"));
  EXPECT_EQ(std::string(Back.Bytes().begin(), Back.Bytes().end()), Msg);
}

TEST(Certificate, ListFindsBySubjectAndHandlesAreReleased) {
  TToolDir Dir;
  TNvMemoryStorage Storage;
  for (const char *Name : {"one", "two", "three"}) {
    MakeCert(Dir, kKinds[1].GenArgs, std::string("/O=List/CN=") + Name, Name);
    auto C = LoadCert(Dir, std::string(Name) + "cert.pem");
    C->SetCertName(Utf8ToString(Name));
    // The unique_ptr gives up its pointer here, so after Add only the list holds the certificate.
    Storage.Certificates().Add(C.release(), true);
  }
  // Loaded anew and not taken from the list, so the search has to compare the contents of the
  // names and not addresses.
  auto Two = LoadCert(Dir, "twocert.pem");
  TNvCertificate *Found = Storage.Certificates().FindCertificateBySubject(Two->SubjectName());
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->CertName(), u"two");
  auto Stranger = LoadCert(Dir, "twocert.pem");
  MakeCert(Dir, kKinds[1].GenArgs, "/O=List/CN=four", "four");
  // The certificate made for this search is a temporary, which lives until the end of the whole
  // expression, so its subject name stays valid during the search.
  EXPECT_EQ(Storage.Certificates().FindCertificateBySubject(LoadCert(Dir, "fourcert.pem")->SubjectName()), nullptr);
  // The stored name is "two", so the search by name ignores case.
  EXPECT_EQ(Storage.Certificates().CertificateByName(u"TWO"), Found);
  EXPECT_EQ(Utf8(Raised([&] { (void)Storage.Certificates().CertificateByName(u"five"); }).Message()),
            "Certificate \"five\" not found");

  // a platform handle is released when it is replaced and when the data goes
  std::vector<void *> Released;
  // Only the addresses of A and B matter: they are two distinct handles, and Free notes each one
  // it is given.
  int A = 0, B = 0;
  const auto Free = [&](void *P) { Released.push_back(P); };
  {
    TNvCertificate C;
    // The release order is followed step by step: SetHandle(&B) releases &A, new data without a
    // handle releases &B, and the &A set last is released when C is destroyed at the closing
    // brace. That gives A, B, A.
    C.SetRawData(&A, Free, Two->GetRawData());
    EXPECT_EQ(C.Handle(), &A);
    C.SetHandle(&B, Free);
    EXPECT_EQ(Released, std::vector<void *>{&A});
    C.SetRawData(nullptr, nullptr, Two->GetRawData());
    EXPECT_EQ(Released, (std::vector<void *>{&A, &B}));
    C.SetRawData(&A, Free, Two->GetRawData());
  }
  EXPECT_EQ(Released, (std::vector<void *>{&A, &B, &A}));
  // bytes that are no certificate leave the item not ready
  TNvCertificate Bad;
  // The bytes 30 00 are an empty SEQUENCE: well-formed DER, but without any of the parts of a
  // certificate.
  EXPECT_EQ(Raised([&] {
              Bad.SetRawData(nullptr, nullptr, TBytes{0x30, 0x00});
            }).ErrorCode(),
            TNvErrorCode::seWrongCertContext);
  EXPECT_FALSE(Bad.Ready());
}

}  // namespace
}  // namespace qn
