// The file storage on real folders: its files, their modes, the container form of users and
// the PEM forms of keys and certificates, checked against the openssl tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/Base64.h"
#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/FileStorage.h"
#include "keys/KeyFiles.h"
#include "keys/User.h"
#include "keys/support/OpensslTool.h"
#include "keys/support/TestPki.h"
#include "nvbase/NvConsts.h"
#include "platform/KnownFolders.h"
#include "runtime/StreamErrors.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::TToolDir;
using UA = TNvUserAuthentication;

template <typename F>
ENvError Raised(F &&Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    return E.Clone();
  }
  return ENvError(TNvErrorCode::seSuccess);
}

String U(const std::string &S) { return Utf8ToString(S); }

unsigned Mode(const std::string &Path) {
  struct stat St;
  EXPECT_EQ(stat(Path.c_str(), &St), 0) << Path;
  return St.st_mode & 0777;
}

bool Exists(const std::string &Path) { return fs::exists(Path); }

class FileStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = Dir.Path("store");
    Storage.SetPath(U(Folder));
  }
  std::string File(const std::string &Name) const { return Folder + "/" + Name; }
  std::string Text(const std::string &Name) const { return Dir.ReadText("store/" + Name); }
  // Reopen: a second storage object on the same folder, so nothing comes from memory.
  std::unique_ptr<TNvFileStorage> Reopen(const String &Password) const {
    auto S = std::make_unique<TNvFileStorage>();
    S->SetPath(U(Folder));
    S->SetPassword(Password);
    return S;
  }
  void AddKeyFromTool(TNvStorage &S, const std::string &GenArgs, const String &Name) {
    ASSERT_TRUE(Dir.Run("openssl genpkey " + GenArgs + " -out gen.pem"));
    auto K = std::make_unique<TNvKey>();
    K->ImportPEM(Dir.ReadText("gen.pem"));
    K->SetKeyName(Name);
    S.Keys().Add(K.release(), true);
  }
  TToolDir Dir;
  std::string Folder;
  TNvFileStorage Storage;
};

TEST_F(FileStorageTest, UsersAreContainersInPrivateFiles) {
  for (const String &Password : {String(), String(u"pa\u00dfword")}) {
    SCOPED_TRACE(StringToUtf8(Password));
    Storage.SetPassword(Password);
    auto User = std::make_unique<TNvUser>();
    User->SetUserName(u"alice");
    User->SetDomain(u"example");
    User->SetHomePath(u"/home/alice");
    User->SetExtData(u"free text \u00e4");
    Storage.Users().Add(User.release(), true);
    const std::string Content = Text("alice.usr");
    EXPECT_EQ(Content.substr(0, 4), Password.empty() ? "KXP2" : "KXE2");
    // 64-character lines, each ended by a line feed only
    size_t Start = 0, Lines = 0;
    while (Start < Content.size()) {
      const size_t End = Content.find('\n', Start);
      ASSERT_NE(End, std::string::npos);
      if (End + 1 < Content.size()) {
        EXPECT_EQ(End - Start, 64u);
      }
      Start = End + 1;
      ++Lines;
    }
    EXPECT_GE(Lines, 2u);
    EXPECT_EQ(Content.find('\r'), std::string::npos);
    EXPECT_EQ(Mode(File("alice.usr")), 0600u);
    EXPECT_EQ(Mode(Folder), 0700u);
    // read back by another storage object
    auto Other = Reopen(Password);
    TNvUser *Back = Other->Users().FindUser(u"alice");
    ASSERT_NE(Back, nullptr);
    EXPECT_EQ(Back->Domain(), u"example");
    EXPECT_EQ(Back->HomePath(), u"/home/alice");
    EXPECT_EQ(Back->ExtData(), u"free text \u00e4");
    // a wrong or missing password shows as a wrong format for an enciphered container
    if (!Password.empty()) {
      for (const String &Wrong : {String(), String(u"password")}) {
        auto W = Reopen(Wrong);
        EXPECT_EQ(Raised([&] { (void)W->Users().FindUser(u"alice"); }).ErrorCode(), TNvErrorCode::seWrongDataFormat);
      }
    }
    Storage.Users().Clear();
    EXPECT_FALSE(Exists(File("alice.usr")));
  }
}

// OldContainer: a user container as older versions wrote it (version-1 check over the
// stored payload).
std::string OldContainer(const TBytes &Record, const String &Password) {
  TBytes Payload = Record;
  std::string Magic = "KXP1";
  if (!Password.empty()) {
    CreateContainerCipher(TNvSymmetricAlgorithm::saTripleDES_cbc, Password)
        ->EncodeBuffer(Payload, 0, Payload.size(), Payload, 0);
    Magic = "KXE1";
  }
  TBytes Check = CipherFactory::CreateHash(TNvHashAlgorithm::haSHA1)->ComputeHash(Payload);
  Payload.insert(Payload.end(), Check.begin(), Check.end());
  const TBytes B64 = TBase64::Encode(Payload);
  return Magic + std::string(B64.begin(), B64.end()) + "\n";
}

TEST_F(FileStorageTest, OlderContainersLoadAndTheirCheckComesFirst) {
  TNvUser Template;
  Template.SetUserName(u"bob");
  Template.SetHomePath(u"/srv/bob");
  const TBytes Record = Template.EncodeUserRecord(true, true);
  fs::create_directories(Folder);
  for (const String &Password : {String(), String(u"old secret")}) {
    SCOPED_TRACE(StringToUtf8(Password));
    Dir.Write("store/bob.usr", OldContainer(Record, Password));
    auto S = Reopen(Password);
    TNvUser *Bob = S->Users().FindUser(u"bob");
    ASSERT_NE(Bob, nullptr);
    EXPECT_EQ(Bob->HomePath(), u"/srv/bob");
  }
  // a version-1 file whose check does not match fails before anything is deciphered
  std::string Bad = OldContainer(Record, u"old secret");
  Bad[10] = Bad[10] == 'A' ? 'B' : 'A';
  Dir.Write("store/bob.usr", Bad);
  EXPECT_EQ(Raised([&] { (void)Reopen(u"old secret")->Users().FindUser(u"bob"); }).ErrorCode(),
            TNvErrorCode::seWrongDataFormat);
  // the stored name must be the file's: a copy under another name is refused
  Dir.Write("store/bob.usr", OldContainer(Record, String()));
  fs::copy_file(File("bob.usr"), File("carol.usr"));
  EXPECT_EQ(Raised([&] { (void)Reopen(String())->Users().FindUser(u"carol"); }).ErrorCode(),
            TNvErrorCode::seWrongDataFormat);
  // too short, and empty
  Dir.Write("store/short.usr", std::string("KXP2"));
  Dir.Write("store/empty.usr", std::string());
  EXPECT_EQ(Raised([&] { (void)Reopen(String())->Users().FindUser(u"short"); }).ErrorCode(),
            TNvErrorCode::seWrongDataFormat);
  EXPECT_EQ(Raised([&] { (void)Reopen(String())->Users().FindUser(u"empty"); }).Message(), u"User \"empty\" not found");
}

TEST_F(FileStorageTest, PrivateKeysAreWrittenOnlyEnciphered) {
  // With a password: PKCS #8 enciphered, which the tool opens with that password.
  Storage.SetPassword(u"s3cret");
  AddKeyFromTool(Storage, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", u"client");
  const std::string Pem = Text("client.key");
  EXPECT_EQ(Pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(Mode(File("client.key")), 0600u);
  EXPECT_TRUE(Dir.Run("openssl pkey -in store/client.key -passin pass:s3cret -noout"));
  EXPECT_FALSE(Dir.Run("openssl pkey -in store/client.key -passin pass:other -noout"));
  ASSERT_TRUE(Dir.Run("openssl pkey -in store/client.key -passin pass:s3cret -pubout -out client.pub"));
  ASSERT_TRUE(Dir.Run("openssl pkey -in gen.pem -pubout -out gen.pub"));
  EXPECT_EQ(Dir.ReadText("client.pub"), Dir.ReadText("gen.pub"));
  auto Back = Reopen(u"s3cret");
  TNvKey *K = Back->Keys().FindKey(u"CLIENT");
  ASSERT_NE(K, nullptr);
  EXPECT_TRUE(K->IsPrivate());
  // a wrong password fails clearly
  EXPECT_EQ(Raised([&] { (void)Reopen(u"wrong")->Keys().FindKey(u"client"); }).ErrorCode(), TNvErrorCode::seBadKeyData);
}

TEST_F(FileStorageTest, WithoutPasswordPrivateKeysStayInMemory) {
  AddKeyFromTool(Storage, "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", u"memory");
  EXPECT_FALSE(Exists(File("memory.key")));
  ASSERT_NE(Storage.Keys().FindKey(u"memory"), nullptr);
  EXPECT_TRUE(Storage.Keys().FindKey(u"memory")->IsPrivate());
  EXPECT_EQ(Reopen(String())->Keys().FindKey(u"memory"), nullptr);
  // public keys are written in clear
  TNvKey Fresh;
  Fresh.GenerateEC(TNvECName::secp256r1);
  TNvKey Pub;
  Pub.ImportPublicKeyInfo(Fresh.ExportPublicKeyInfo());
  auto P = std::make_unique<TNvKey>();
  P->Assign(Pub);
  P->SetKeyName(u"host");
  Storage.Keys().Add(P.release(), true);
  EXPECT_EQ(Text("host.key").rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_TRUE(Reopen(String())->Keys().FindKey(u"host")->Equals(Fresh));
  // the public key file does not stand in for the private key the item now holds
  Storage.Keys().FindKey(u"host")->Assign(Fresh);
  EXPECT_FALSE(Exists(File("host.key")));
  EXPECT_TRUE(Storage.Keys().FindKey(u"host")->IsPrivate());
  // giving the storage a password writes the keys kept in memory, enciphered
  Storage.ChangePassword(u"later");
  for (const char *Name : {"memory.key", "host.key"}) {
    EXPECT_EQ(Text(Name).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u) << Name;
  }
  EXPECT_TRUE(Reopen(u"later")->Keys().FindKey(u"memory")->IsPrivate());
  EXPECT_TRUE(Reopen(u"later")->Keys().FindKey(u"host")->Equals(Fresh));
  // taking the password away again is refused while private keys are stored
  EXPECT_EQ(Raised([&] { Storage.ChangePassword(String()); }).ErrorCode(), TNvErrorCode::sePasswordNotSpecified);
  EXPECT_EQ(Storage.Password(), u"later");
  EXPECT_EQ(Text("memory.key").rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
}

TEST_F(FileStorageTest, KeyFilesOfTheToolAndOfTheContainerLoad) {
  fs::create_directories(Folder);
  struct TCase {
    const char *Name;
    const char *Command;
    const char *Password;
  };
  const TCase Cases[] = {
      {"plain", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out store/plain.key", ""},
      {"pkcs1", "openssl genrsa -traditional -out store/pkcs1.key 2048", ""},
      {"aes", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes256 -pass pass:pw -out store/aes.key",
       "pw"},
      {"des3", "openssl genpkey -algorithm ED25519 -des3 -pass pass:pw -out store/des3.key", "pw"},
      {"legacy",
       "openssl genpkey -algorithm ED25519 -out l.pem && openssl pkcs8 -topk8 -in l.pem -v1 PBE-SHA1-3DES "
       "-passout pass:pw -out store/legacy.key",
       "pw"},
      {"der", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out store/der.key", ""},
      {"der8",
       "openssl genpkey -algorithm RSA -out r.pem && openssl pkcs8 -topk8 -nocrypt -in r.pem -outform DER "
       "-out store/der8.key",
       ""},
      {"public", "openssl genpkey -algorithm RSA -out p.pem && openssl pkey -in p.pem -pubout -out store/public.key",
       ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(Dir.Run(C.Command));
    auto S = Reopen(U(C.Password));
    TNvKey *K = S->Keys().FindKey(U(C.Name));
    ASSERT_NE(K, nullptr);
    EXPECT_TRUE(K->Ready());
  }
  // a key in the container form (public key, as older versions wrote it)
  TNvKey Ed;
  Ed.GenerateEd25519();
  TBytes Payload{1, 0};
  const TBytes Blob = Ed.ExportSSHPublicKey();
  Payload.insert(Payload.end(), Blob.begin(), Blob.end());
  TBytes Block = Payload;
  TBytes Check = CipherFactory::CreateHash(TNvHashAlgorithm::haSHA1)->ComputeHash(Payload);
  Block.insert(Block.end(), Check.begin(), Check.end());
  const TBytes B64 = TBase64::Encode(Block);
  Dir.Write("store/old.key", "KXP2" + std::string(B64.begin(), B64.end()));
  auto OldStorage = Reopen(String());
  TNvKey *Old = OldStorage->Keys().FindKey(u"old");
  ASSERT_NE(Old, nullptr);
  EXPECT_TRUE(Old->Equals(Ed));
  // a key payload that does not start with 1
  Block[0] = 2;
  Check = CipherFactory::CreateHash(TNvHashAlgorithm::haSHA1)->ComputeHash(TBytes(Block.begin(), Block.end() - 20));
  std::copy(Check.begin(), Check.end(), Block.end() - 20);
  const TBytes Bad = TBase64::Encode(Block);
  Dir.Write("store/bad.key", "KXP2" + std::string(Bad.begin(), Bad.end()));
  EXPECT_EQ(Raised([&] { (void)Reopen(String())->Keys().FindKey(u"bad"); }).ErrorCode(),
            TNvErrorCode::seWrongDataFormat);
  // four bytes are too few for any form
  Dir.Write("store/four.key", std::string("abcd"));
  EXPECT_EQ(Raised([&] { (void)Reopen(String())->Keys().FindKey(u"four"); }).ErrorCode(),
            TNvErrorCode::seWrongDataFormat);
}

TEST_F(FileStorageTest, CertificatesArePemTheToolReads) {
  ASSERT_TRUE(
      Dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
              "-subj /CN=Stored -days 2 -out c.pem"));
  auto C = std::make_unique<TNvCertificate>();
  C->ImportFromFile(U(Dir.Path("c.pem")));
  C->SetCertName(u"stored");
  Storage.Certificates().Add(C.release(), true);
  EXPECT_TRUE(Dir.Run("cmp store/stored.crt c.pem"));
  EXPECT_EQ(Reopen(String())->Certificates().CertificateByName(u"stored")->Subject(), u"Stored");
}

TEST_F(FileStorageTest, RevocationListsArePemFilesTheToolReads) {
  test::TTestPki Pki(Dir);
  ASSERT_TRUE(Pki.Make("ca", {"/CN=Stored CRL CA", "", test::kCaExt}));
  ASSERT_TRUE(Pki.Make("leaf", {"/CN=Stored Revoked", "ca", test::kLeafExt}));
  ASSERT_TRUE(Pki.Revoke("ca", "leaf", "cACompromise"));
  ASSERT_TRUE(Pki.MakeCRL("ca", "ca.der"));
  ASSERT_TRUE(Pki.MakeCRL("ca", "second.der", 3600));
  const std::unique_ptr<TNvCertificate> Revoked = Pki.Load("leaf");

  // Written as the tool's own PEM form, in a file named after the list.
  auto L = std::make_unique<TNvCRL>();
  L->ImportFrom(Dir.ReadBytes("ca.der.pem"));
  L->SetItemName(u"ca list");
  Storage.CRLs().Add(L.release(), true);
  EXPECT_TRUE(Dir.Run("cmp 'store/ca list.crl' ca.der.pem"));
  EXPECT_TRUE(Dir.Run("openssl crl -noout -in 'store/ca list.crl'"));
  // One the tool wrote there in DER, and a file of another kind.
  ASSERT_TRUE(Dir.Run("openssl crl -in second.der.pem -outform DER -out store/second.crl"));
  ASSERT_TRUE(Dir.Run("cp ca.pem store/ca.crt"));

  auto Other = Reopen(String());
  std::vector<String> Names = Other->CRLs().GetCRLNames();
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<String>{u"ca list", u"second"}));
  TNvCRL *Listed = Other->CRLs().CRLByName(u"CA LIST");
  EXPECT_TRUE(Listed->Ready());
  EXPECT_EQ(Listed->RawData(), Dir.ReadBytes("ca.der"));
  TNvCRLReason Reason = TNvCRLReason::crUnspecified;
  EXPECT_TRUE(Listed->FindCertificate(*Revoked, Reason));
  EXPECT_EQ(Reason, TNvCRLReason::crCACompromise);
  // Freed, it reads itself back from its file on first use.
  Listed->SetReady(false);
  EXPECT_FALSE(Listed->Ready());
  EXPECT_EQ(Listed->IssuerName().ToString(), u"CN=Stored CRL CA");
  EXPECT_TRUE(Listed->Ready());
  EXPECT_EQ(Other->CRLs().FindCRL(u"second")->RawData(), Dir.ReadBytes("second.der"));
  EXPECT_EQ(Other->CRLs().FindCRL(u"missing"), nullptr);
  EXPECT_EQ(StringToUtf8(Raised([&] { Other->CRLs().CRLByName(u"missing"); }).Message()), "CRL \"missing\" not found");
  EXPECT_TRUE(Other->CRLs().HasEqualItem(*Listed));
  ASSERT_NE(Other->Certificates().FindCertificate(u"ca"), nullptr);

  // A list detached from the storage keeps its data; a clone is equal to it.
  const std::unique_ptr<TNvStorageItem> Copy = Listed->Clone();
  EXPECT_TRUE(Copy->Equals(*Listed));
  EXPECT_FALSE(Copy->Equals(*Other->CRLs().FindCRL(u"second")));
  EXPECT_FALSE(Copy->Equals(*Other->Certificates().FindCertificate(u"ca")));
  EXPECT_EQ(Raised([&] { Copy->Assign(*Other->Certificates().FindCertificate(u"ca")); }).ErrorCode(),
            TNvErrorCode::seAssignError);

  // Renames move the file; a file that is no list does not load.
  Other->CRLs().FindCRL(u"second")->SetItemName(u"renamed");
  EXPECT_TRUE(Exists(File("renamed.crl")));
  EXPECT_FALSE(Exists(File("second.crl")));
  Dir.Write("store/junk.crl", std::string("-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"));
  EXPECT_EQ(Raised([&] { Reopen(String())->CRLs().FindCRL(u"junk"); }).ErrorCode(), TNvErrorCode::seWrongCRLContext);

  // The extension is the storage's; DeleteStorage removes the list files with the rest.
  auto Renamed = Reopen(String());
  Renamed->SetCRLExt(u" pem ");
  EXPECT_EQ(Renamed->CRLs().Count(), 0);
  Storage.DeleteStorage();
  EXPECT_FALSE(Exists(File("ca list.crl")));
  EXPECT_FALSE(Exists(File("renamed.crl")));
  EXPECT_FALSE(Exists(File("ca.crt")));
}

TEST_F(FileStorageTest, ExtensionsNamesAndRenames) {
  Storage.SetKeyExt(u" pem ");
  EXPECT_EQ(Storage.KeyExt(), u"pem");
  TNvKey Ed;
  Ed.GenerateEd25519();
  TNvKey Pub;
  Pub.ImportPublicKeyInfo(Ed.ExportPublicKeyInfo());
  for (const char *Name : {"one", "two"}) {
    auto K = std::make_unique<TNvKey>();
    K->Assign(Pub);
    K->SetKeyName(U(Name));
    Storage.Keys().Add(K.release(), true);
  }
  Dir.Write("store/three.pemx", std::string("not listed"));
  Dir.Write("store/.hidden.pem", std::string("listed: a name may start with a dot"));
  auto Listed = Reopen(String());
  Listed->SetKeyExt(u"pem");
  std::vector<String> Names = Listed->Keys().GetKeyNames();
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<String>{u".hidden", u"one", u"two"}));
  // an extension in capitals lists no files, but items still save and load by name
  Listed->SetKeyExt(u"PEM");
  EXPECT_EQ(Listed->Keys().Count(), 0);
  auto K = std::make_unique<TNvKey>();
  K->Assign(Pub);
  K->SetKeyName(u"upper");
  Listed->Keys().Add(K.release(), true);
  EXPECT_TRUE(Exists(File("upper.PEM")));
  // renaming a saved key onto an existing file fails; an unsaved one changes nothing on disk
  Storage.Invalidate();
  TNvKey *One = Storage.Keys().FindKey(u"one");
  Dir.Write("store/taken.pem", std::string("someone else's"));
  EXPECT_EQ(StringToUtf8(Raised([&] { One->SetKeyName(u"taken"); }).Message()), "An object named taken already exists");
  One->SetKeyName(u"renamed");
  EXPECT_TRUE(Exists(File("renamed.pem")));
  EXPECT_FALSE(Exists(File("one.pem")));
  TNvKey Loose;
  Loose.SetKeyName(u"loose");
  Loose.SetKeyName(u"looser");
  EXPECT_FALSE(Exists(File("loose.pem")) || Exists(File("looser.pem")));
  // names are file names as they are, so none may leave the folder
  for (const char16_t *Bad : {u"../escape", u"a/b", u"..", u"."}) {
    auto B = std::make_unique<TNvKey>();
    B->Assign(Pub);
    B->SetKeyName(Bad);
    EXPECT_EQ(Raised([&] { Storage.Keys().Add(B.get(), true); }).ErrorCode(), TNvErrorCode::seInvalidInputArg);
  }
  EXPECT_FALSE(Exists(Dir.Path("escape.pem")));
  // DeleteStorage removes the items but not a folder with other files
  Storage.DeleteStorage();
  EXPECT_FALSE(Exists(File("two.pem")));
  EXPECT_TRUE(Exists(File("three.pemx")));
  EXPECT_TRUE(Exists(Folder));
}

TEST_F(FileStorageTest, AFileThatCannotBeWrittenRaisesTheFileCreationError) {
  // a folder below a plain file cannot be created
  Dir.Write("plain", std::string("x"));
  Storage.SetPath(U(Dir.Path("plain/sub")));
  TNvKey Ed;
  Ed.GenerateEd25519();
  auto K = std::make_unique<TNvKey>();
  K->ImportPublicKeyInfo(Ed.ExportPublicKeyInfo());
  K->SetKeyName(u"host");
  EXPECT_THROW(Storage.Keys().Add(K.get(), true), EFCreateError);
  EXPECT_EQ(Storage.Keys().Count(), 0);
  // listing and loading such a folder find nothing
  EXPECT_EQ(Storage.Keys().FindKey(u"host"), nullptr);
}

TEST_F(FileStorageTest, ChangePasswordReenciphersKeysAndUsers) {
  Storage.SetPassword(u"first");
  AddKeyFromTool(Storage, "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", u"k");
  auto User = std::make_unique<TNvUser>();
  User->SetUserName(u"u");
  User->SetPassword(u"user password");
  Storage.Users().Add(User.release(), true);
  const std::string Before = Text("u.usr");
  Storage.ChangePassword(u"first");  // the same password: nothing happens
  EXPECT_EQ(Text("u.usr"), Before);
  Storage.ChangePassword(u"second");
  EXPECT_EQ(Storage.Password(), u"second");
  EXPECT_TRUE(Reopen(u"second")->Keys().FindKey(u"k")->IsPrivate());
  EXPECT_EQ(Reopen(u"second")->Users().FindUser(u"u")->Password(), u"user password");
  EXPECT_EQ(Raised([&] { (void)Reopen(u"first")->Users().FindUser(u"u"); }).ErrorCode(),
            TNvErrorCode::seWrongDataFormat);
  EXPECT_FALSE(Exists(File("_tmp.obj")));
  // a read-only storage refuses, even the same password
  Storage.SetReadOnly(true);
  EXPECT_EQ(Raised([&] { Storage.ChangePassword(u"second"); }).ErrorCode(), TNvErrorCode::seChangingReadOnlyStorage);
}

TEST(FileStorageFolders, DefaultFolderIsTheUsersDataFolderAndDotIsTheStartupFolder) {
  TToolDir Dir;
  ASSERT_EQ(setenv("XDG_DATA_HOME", Dir.Path("xdg").c_str(), 1), 0);
  EXPECT_EQ(TNvFileStorage::DefaultPath(), U(Dir.Path("xdg") + "/Quillonar/Keys"));
  ASSERT_EQ(unsetenv("XDG_DATA_HOME"), 0);
  const char *OldHome = std::getenv("HOME");
  const std::string SavedHome = OldHome != nullptr ? OldHome : "";
  ASSERT_EQ(setenv("HOME", Dir.Path("home").c_str(), 1), 0);
  EXPECT_EQ(TNvFileStorage::DefaultPath(), U(Dir.Path("home") + "/.local/share/Quillonar/Keys"));
  // a relative XDG_DATA_HOME is ignored, as the XDG base-directory rules say
  ASSERT_EQ(setenv("XDG_DATA_HOME", "relative", 1), 0);
  EXPECT_EQ(TNvFileStorage::DefaultPath(), U(Dir.Path("home") + "/.local/share/Quillonar/Keys"));
  ASSERT_EQ(unsetenv("XDG_DATA_HOME"), 0);

  // a storage without a path writes there, never into the current folder
  const fs::path Cwd = fs::current_path();
  fs::create_directories(Dir.Path("cwd"));
  fs::current_path(Dir.Path("cwd"));
  {
    TNvFileStorage S;
    EXPECT_EQ(S.Path(), String());
    TNvKey Ed;
    Ed.GenerateEd25519();
    auto K = std::make_unique<TNvKey>();
    K->ImportPublicKeyInfo(Ed.ExportPublicKeyInfo());
    K->SetKeyName(u"host");
    S.Keys().Add(K.release(), true);
    EXPECT_TRUE(fs::exists(Dir.Path("home") + "/.local/share/Quillonar/Keys/host.key"));
    EXPECT_TRUE(fs::is_empty(Dir.Path("cwd")));
    // "." is the folder that was current when the library was loaded, not the current one
    S.SetPath(u"./sub");
    EXPECT_EQ(S.GetFullPath(), StartupFolder() + "/./sub");
  }
  fs::current_path(Cwd);
  ASSERT_EQ(setenv("HOME", SavedHome.c_str(), 1), 0);
}

}  // namespace
}  // namespace qn
