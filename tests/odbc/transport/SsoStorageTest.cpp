// The wallet storages: a wallet file made here from the openssl tool's PKCS #12 output, read
// through the storage's lists; the registry form, which this platform answers as empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keys/Certificate.h"
#include "nvbase/NvConsts.h"
#include "odbc/transport/ODBC_SsoStorage.h"
#include "platform/KnownFolders.h"
#include "runtime/StreamErrors.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

class TTemp {
 public:
  TTemp() {
    std::string T = (fs::temp_directory_path() / "qnssoXXXXXX").string();
    if (mkdtemp(T.data()) == nullptr)
      throw std::runtime_error("mkdtemp");
    FDir = T;
  }
  ~TTemp() {
    std::error_code E;
    fs::remove_all(FDir, E);
  }
  std::string Path(const std::string &Name) const { return FDir + "/" + Name; }
  bool Run(const std::string &Cmd) const {
    return std::system(("cd '" + FDir + "' && " + Cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  TBytes Read(const std::string &Name) const {
    std::ifstream In(Path(Name), std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    const std::string T = S.str();
    return TBytes(T.begin(), T.end());
  }
  void Write(const std::string &Name, const TBytes &Data) const {
    std::ofstream Out(Path(Name), std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  }

 private:
  std::string FDir;
};

std::string Hex(std::span<const uint8_t> B) {
  static const char D[] = "0123456789abcdef";
  std::string S;
  for (uint8_t V : B) {
    S += D[V >> 4];
    S += D[V & 15];
  }
  return S;
}

// MakeWallet: a client certificate for Subject with its key and a CA, as PKCS #12 under a
// 16-character password behind the wallet header of the AES kind.
TBytes MakeWallet(const TTemp &T, const std::string &Subject) {
  const std::string Password = "sso-pw-0123456.7";
  EXPECT_TRUE(T.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=WalletCA -days 2 -out ca.pem"));
  EXPECT_TRUE(
      T.Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout c.key -subj /CN=" + Subject +
            " -out c.csr && openssl x509 -req -in c.csr -CA ca.pem -CAkey ca.key -set_serial 9 -days 2 -out c.pem"));
  EXPECT_TRUE(T.Run("openssl pkcs12 -export -in c.pem -inkey c.key -certfile ca.pem -name client -passout pass:" +
                    Password + " -out w.p12"));
  const TBytes Key(16, 0x5a);
  T.Write("pw.bin", TBytes(Password.begin(), Password.end()));
  const auto &IV = TNvPKCS12Processor::SSOAesIV();
  EXPECT_TRUE(T.Run("openssl enc -aes-128-cbc -nopad -K " + Hex(Key) + " -iv " + Hex(std::span(IV)) +
                    " -in pw.bin -out pw.enc"));
  TBytes W{0xA1, 0xF8, 0x4E, '6', 0, 0, 0, 6, 0, 0, 0, 0x21, 0x06};
  const TBytes Enc = T.Read("pw.enc"), P12 = T.Read("w.p12");
  W.insert(W.end(), Key.begin(), Key.end());
  W.insert(W.end(), Enc.begin(), Enc.end());
  W.insert(W.end(), P12.begin(), P12.end());
  return W;
}

TEST(SsoFileStorage, WalletPathsSplitIntoFolderAndFile) {
  const struct {
    const char16_t *Value, *Path, *FileName;
  } Cases[] = {
      {u"/etc/wallets", u"/etc/wallets", u"cwallet.sso"},
      {u"/etc/wallets/", u"/etc/wallets/", u"cwallet.sso"},
      {u"/etc/wallets/client.sso", u"/etc/wallets/", u"client.sso"},
      {u"/etc/wallets/odd.", u"/etc/wallets/odd.", u"cwallet.sso"},
      {u"/etc/my.wallets/plain", u"/etc/my.wallets/plain", u"cwallet.sso"},
      {u"wallet.sso", u"", u"wallet.sso"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Value));
    TODBCSsoFileStorage S;
    S.SetFullWalletPath(C.Value);
    EXPECT_EQ(S.Path(), C.Path);
    EXPECT_EQ(S.FileName(), C.FileName);
  }
  // "." and an empty folder are the folder that was current when the library was loaded
  TODBCSsoFileStorage S;
  EXPECT_EQ(S.WalletFileName(), StartupFolder() + "/./cwallet.sso");
  S.SetFullWalletPath(u"x.sso");
  EXPECT_EQ(S.WalletFileName(), StartupFolder() + "/x.sso");
  S.SetFullWalletPath(u"/abs/y.sso");
  EXPECT_EQ(S.WalletFileName(), "/abs/y.sso");
}

TEST(SsoFileStorage, ListsComeFromTheWalletAndNothingIsWritten) {
  TTemp T;
  const TBytes Wallet = MakeWallet(T, "Client");
  fs::create_directories(T.Path("wallets"));
  T.Write("wallets/cwallet.sso", Wallet);
  TODBCSsoFileStorage S;
  S.SetFullWalletPath(Utf8ToString(T.Path("wallets")));
  EXPECT_FALSE(S.Loaded());
  ASSERT_EQ(S.Certificates().Count(), 2);
  EXPECT_TRUE(S.Loaded());
  TNvCertificate *Client = S.Certificates().CertificateByName(u"client");
  EXPECT_EQ(Client->Subject(), u"Client");
  EXPECT_TRUE(Client->Key().IsPrivate());
  EXPECT_EQ(S.Certificates().GetCertificateNames(), (std::vector<String>{u"client", u"crt0"}));
  ASSERT_EQ(S.Keys().Count(), 1);
  EXPECT_TRUE(S.Keys().KeyByName(u"client")->Equals(Client->Key()));
  EXPECT_EQ(S.Users().Count(), 0);
  // the CA is found by its subject, as the TLS client looks issuers up
  TNvCertificate Ca;
  Ca.ImportFromFile(Utf8ToString(T.Path("ca.pem")));
  EXPECT_EQ(S.Certificates().FindCertificateBySubject(Ca.SubjectName())->GetRawData(), Ca.GetRawData());
  // changes stay in memory: the wallet file is never written
  S.Certificates().CertificateByName(u"crt0")->SetCertName(u"renamed");
  TNvKey Other;
  Other.GenerateEd25519();
  auto K = std::make_unique<TNvKey>();
  K->Assign(Other);
  K->SetKeyName(u"added");
  S.Keys().Add(K.release(), true);
  std::unique_ptr<TNvStorageItem> Gone(S.Keys().KeyByName(u"client"));
  S.Keys().Remove(Gone.get());
  EXPECT_EQ(T.Read("wallets/cwallet.sso"), Wallet);
  EXPECT_EQ(fs::directory_iterator(T.Path("wallets"))->path().filename(), "cwallet.sso");
}

TEST(SsoFileStorage, LoadingAgainAndFailures) {
  TTemp T;
  fs::create_directories(T.Path("w"));
  T.Write("w/first.sso", MakeWallet(T, "First"));
  TODBCSsoFileStorage S;
  // a missing file fails with the file-open error, and the next access tries again
  S.SetFullWalletPath(Utf8ToString(T.Path("w/missing.sso")));
  EXPECT_THROW((void)S.Certificates(), EFOpenError);
  EXPECT_FALSE(S.Loaded());
  S.SetFullWalletPath(Utf8ToString(T.Path("w/first.sso")));
  EXPECT_EQ(S.Certificates().CertificateByName(u"client")->Subject(), u"First");
  // deleting the storage reads the wallet again on the next use
  T.Write("w/first.sso", MakeWallet(T, "Second"));
  EXPECT_EQ(S.Certificates().CertificateByName(u"client")->Subject(), u"First");
  S.DeleteStorage();
  EXPECT_FALSE(S.Loaded());
  EXPECT_EQ(S.Certificates().CertificateByName(u"client")->Subject(), u"Second");
  // a damaged wallet: the reader's error, and nothing kept
  TBytes Damaged = T.Read("w/first.sso");
  Damaged[3] = '8';
  T.Write("w/damaged.sso", Damaged);
  TODBCSsoFileStorage D;
  D.SetFullWalletPath(Utf8ToString(T.Path("w/damaged.sso")));
  try {
    (void)D.Keys();
    ADD_FAILURE() << "a damaged wallet loaded";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::sePKCS12DataBroken);
  }
  EXPECT_FALSE(D.Loaded());
  // a wallet password that does not open the content
  TBytes WrongPassword = T.Read("w/first.sso");
  WrongPassword[13] ^= 1;  // the AES key of the password block
  T.Write("w/wrong.sso", WrongPassword);
  D.SetFullWalletPath(Utf8ToString(T.Path("w/wrong.sso")));
  EXPECT_THROW((void)D.Certificates(), ENvError);
  EXPECT_FALSE(D.Loaded());
}

TEST(SsoRegStorage, RegistryWalletIsAnEmptyStore) {
  TODBCSsoRegStorage R;
  EXPECT_EQ(R.KeyPath(), u"\\Software\\ORACLE\\WALLETS\\DEFAULT");
  EXPECT_EQ(R.ValueName(), u"cwallet.sso");
  EXPECT_EQ(R.Keys().Count(), 0);
  EXPECT_EQ(R.Certificates().Count(), 0);
  EXPECT_EQ(R.Certificates().FindCertificate(u"client"), nullptr);
  const struct {
    const char16_t *Value, *KeyPath, *ValueName;
  } Cases[] = {
      {u"MYWALLET", u"\\Software\\ORACLE\\WALLETS\\MYWALLET", u"cwallet.sso"},
      {u"Apps\\client.sso", u"\\Software\\ORACLE\\WALLETS\\Apps", u"client.sso"},
      {u"Apps\\", u"\\Software\\ORACLE\\WALLETS\\Apps", u"cwallet.sso"},
      // the whole text is no existing key: the part before the last backslash is the key
      {u"\\Software\\Vendor\\w.sso", u"\\Software\\Vendor", u"w.sso"},
      {u"\\Software\\Vendor\\", u"\\Software\\Vendor", u"cwallet.sso"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Value));
    R.SetFullWalletRegPath(C.Value);
    EXPECT_EQ(R.KeyPath(), C.KeyPath);
    EXPECT_EQ(R.ValueName(), C.ValueName);
    EXPECT_EQ(R.Keys().Count(), 0);
  }
  R.DeleteStorage();
  EXPECT_EQ(R.Certificates().Count(), 0);
}

}  // namespace
}  // namespace qn
