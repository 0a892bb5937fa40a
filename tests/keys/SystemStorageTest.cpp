// The system's trusted certificates as a storage: the Debian bundle, and the files the
// environment names in its place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "keys/Certificate.h"
#include "keys/SystemStorage.h"
#include "keys/support/TestPki.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

using test::kCaExt;
using test::TTestPki;
using test::TToolDir;

// Sets an environment variable for the life of the object, or removes it when Value is null, and
// restores the former state at the end. Name is kept as a pointer and must outlive the object; the
// tests pass literals.
class TEnvVar {
 public:
  TEnvVar(const char *Name, const char *Value) : FName(Name) {
    // Copied into a string, because the setenv or unsetenv below may invalidate the pointer that
    // getenv returned.
    if (const char *Old = std::getenv(Name)) {
      FOld = Old;
    }
    Value != nullptr ? ::setenv(Name, Value, 1) : ::unsetenv(Name);
  }
  // An empty FOld means the variable was not set before, which differs from set to an empty text.
  ~TEnvVar() { FOld ? ::setenv(FName, FOld->c_str(), 1) : ::unsetenv(FName); }

 private:
  const char *FName;
  std::optional<std::string> FOld;
};

// Collects the subjects as a set, so order and repeated certificates do not matter. The narrowing
// copy keeps one byte of a character, which is enough for the ASCII names compared here.
std::set<std::string> Subjects(TNvStorage &Store) {
  std::set<std::string> Out;
  TNvCertificateList &L = Store.Certificates();
  for (Integer I = 0; I < L.Count(); ++I) {
    const String S = L.GetCertificate(I)->Subject();
    Out.insert(std::string(S.begin(), S.end()));
  }
  return Out;
}

TEST(SystemStorageTest, AmazonRootsAreInTheSystemBundle) {
  // Both variables are removed, so that the default bundle is used whatever the environment of the
  // test run holds.
  TEnvVar File("SSL_CERT_FILE", nullptr);
  TEnvVar Dir("SSL_CERT_DIR", nullptr);
  // Without the bundle the test is skipped on a developer's machine; where CI is set it goes on
  // and fails.
  if (!std::getenv("CI") && std::system("test -s /etc/ssl/certs/ca-certificates.crt") != 0) {
    GTEST_SKIP() << "install the Debian package ca-certificates";
  }
  auto Store = TNvSystemCertStorage::Current();
  ASSERT_EQ(Store->Files(), std::vector<AnsiString>{TNvSystemCertStorage::DefaultBundle()});
  const std::set<std::string> Names = Subjects(*Store);
  for (const char *Root : {"Amazon Root CA 1", "Amazon Root CA 2", "Amazon Root CA 3", "Amazon Root CA 4",
                           "Starfield Services Root Certificate Authority - G2"}) {
    SCOPED_TRACE(Root);
    EXPECT_TRUE(Names.count(Root));
  }
  // found by name and a sound anchor: self-signed
  TNvDistinguishedName Amazon;
  // The lookup needs the whole subject: country, organization and common name, by their object
  // identifiers.
  ASSERT_TRUE(Amazon.Add("2.5.4.6", u"US", asn1::PrintableString));
  ASSERT_TRUE(Amazon.Add("2.5.4.10", u"Amazon", asn1::PrintableString));
  ASSERT_TRUE(Amazon.Add("2.5.4.3", u"Amazon Root CA 1", asn1::PrintableString));
  TNvCertificate *Found = Store->Certificates().FindCertificateBySubject(Amazon);
  ASSERT_NE(Found, nullptr);
  EXPECT_TRUE(Found->IsSelfSigned());
}

TEST(SystemStorageTest, EnvironmentNamesTheFilesAndChangesAreSeen) {
  TToolDir Tool;
  TTestPki Pki(Tool);
  for (const char *N : {"a", "b", "c"}) {
    ASSERT_TRUE(Pki.Make(N, {std::string("/CN=Root ") + N, "", kCaExt}));
  }
  // Root c is in no bundle, so finding it proves that the folder is read as well.
  ASSERT_TRUE(Tool.Run("mkdir dir && cp c.pem dir/c.crt && cp b.pem dir/b.txt"));
  // a bundle with a comment, a key block and a broken block besides two certificates
  Tool.Write("bundle.pem", "# comment\n" + Pki.Pem("a") + Tool.ReadText("b.key") +
                               "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + Pki.Pem("b") +
                               Pki.Pem("a"));
  // setenv copies its value, so the temporary string may end with this statement.
  TEnvVar File("SSL_CERT_FILE", Tool.Path("bundle.pem").c_str());
  TEnvVar Dir("SSL_CERT_DIR", Tool.Path("dir").c_str());
  auto Store = TNvSystemCertStorage::Current();
  EXPECT_EQ(Subjects(*Store), (std::set<std::string>{"Root a", "Root b", "Root c"}));
  EXPECT_EQ(TNvSystemCertStorage::Current(), Store);  // unchanged files: the same storage

  Tool.Write("bundle.pem", Pki.Pem("b"));
  // Store is still held here, so the comparison below is between two live storages.
  auto Changed = TNvSystemCertStorage::Current();
  EXPECT_NE(Changed, Store);
  // Root a went with the old bundle; Root c still comes from the folder, which did not change.
  EXPECT_EQ(Subjects(*Changed), (std::set<std::string>{"Root b", "Root c"}));
  EXPECT_EQ(Subjects(*Store).size(), 3u);  // the older one still serves its holder
}

TEST(SystemStorageTest, ReadOnly) {
  TToolDir Tool;
  TTestPki Pki(Tool);
  ASSERT_TRUE(Pki.Make("a", {"/CN=Root a", "", kCaExt}));
  Tool.Write("bundle.pem", Pki.Pem("a"));
  // Built directly from a file list, so the environment plays no part.
  TNvSystemCertStorage Store({Tool.Path("bundle.pem")});
  ASSERT_EQ(Store.Size(), 1u);
  auto Extra = Pki.Load("a");
  Extra->SetCertName(u"extra");
  try {
    // Ownership is given up only after Add returns. When Add throws, as expected, Extra still
    // frees the certificate.
    Store.Certificates().Add(Extra.get(), true);
    Extra.release();
    FAIL() << "added to a read-only storage";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seChangingReadOnlyStorage);
  }
  EXPECT_EQ(Store.Certificates().Count(), 1);
}

}  // namespace
}  // namespace qn
