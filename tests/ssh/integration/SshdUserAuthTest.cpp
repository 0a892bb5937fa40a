// User authentication against Debian's OpenSSH server: public keys of every kind that
// ssh-keygen makes, plain and under a passphrase, with the RSA signature name chosen from the
// server's "server-sig-algs"; refused methods, keys and passwords reported with the server's
// list of methods and without the secret.
#include <gtest/gtest.h>

#include <fstream>

#include "ssh/support/SshAuth.h"
#include "ssh/support/SshClient.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using test::TClientKeyFile;
using test::TSshClientSetup;
using test::TSshd;
using test::TSshdHostKeys;

// Every test here needs real sshd and ssh-keygen programs, so the fixture settles that before a
// body runs. A fatal failure or a skip in SetUp keeps gtest from running the body.
class SshdUserAuthTest : public ::testing::Test {
 protected:
  // Missing tools fail under CI, where a skip could go unnoticed, and skip elsewhere. FAIL returns
  // from SetUp, so the skip is reached only outside CI.
  void SetUp() override {
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    // TLogin dereferences TSshdHostKeys::Get() in a member initialiser with no check of its own,
    // so a null must stop the test here.
    ASSERT_NE(TSshdHostKeys::Get(), nullptr) << "ssh-keygen could not make the host keys";
  }
};

// TLogin: one connection attempt; the transport outlives the connection.
struct TLogin {
  TSshClientSetup Client;
  // Owned here because Client.Params.ServerKey holds only a raw pointer to it.
  std::unique_ptr<TNvKey> HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
  // Must stay declared before Connection: members are destroyed in reverse order, and Connection
  // is given this object by reference.
  std::unique_ptr<TRkVioTcp> Vio;
  std::unique_ptr<TSsh2Connection> Connection;
  std::exception_ptr Error;

  TLogin() {
    Client.Params.ServerKey = HostKey.get();
    Client.Params.UserName = test::LoginName();
  }
  // Run: connects and authenticates; false with Error set on failure.
  bool Run(const TSshd &Server) {
    // The TCP step stays outside the try block, so a throw from it ends the test instead of being
    // recorded as a refused login.
    Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    Connection = std::make_unique<TSsh2Connection>(Client.Params);
    try {
      Connection->Connect(*Vio);
      return true;
    } catch (...) {
      // The exception_ptr keeps the exception alive with its full type after the handler ends,
      // which lets ErrorText and ErrorCode rethrow it later.
      Error = std::current_exception();
      return false;
    }
  }
  // Call only after Run returned false: rethrowing a null Error is undefined behaviour. The
  // assertions that stream this text evaluate it only when they fail.
  String ErrorText() const {
    try {
      std::rethrow_exception(Error);
    } catch (const Exception &E) {
      return E.Message();
    } catch (...) {
      return u"?";
    }
  }
  // Has the same precondition as ErrorText. An exception of another type becomes seInternalError,
  // a code no test here expects, so it shows up as a mismatch.
  TNvErrorCode ErrorCode() const {
    try {
      std::rethrow_exception(Error);
    } catch (const ENvError &E) {
      return E.ErrorCode();
    } catch (...) {
      return TNvErrorCode::seInternalError;
    }
  }
};

// Each case makes its own key file, starts its own sshd, authorizes the public line, imports the
// private file and logs in. The signature name is read back from the connection, so a login that
// worked under another name still fails the case.
TEST_F(SshdUserAuthTest, PublicKeysFromKeygenFilesLogIn) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Type;
    std::string Passphrase;
    std::vector<std::string> Extra;
    std::string SshdOption;     // empty: the defaults
    const char16_t *Signature;  // the signature name the login must have used
  };
  // The plain RSA cases expect rsa-sha2-256, the name used when the server takes both; only the
  // last case forces the other one through an sshd option.
  const TCase Cases[] = {
      {"ed25519", {"-t", "ed25519"}, "", {}, "", u"ssh-ed25519"},
      {"ed25519 under a passphrase", {"-t", "ed25519"}, "Pass phrase 7!", {}, "", u"ssh-ed25519"},
      {"ecdsa 256", {"-t", "ecdsa", "-b", "256"}, "", {}, "", u"ecdsa-sha2-nistp256"},
      {"ecdsa 384 under a passphrase", {"-t", "ecdsa", "-b", "384"}, "k3y-pass", {}, "", u"ecdsa-sha2-nistp384"},
      {"ecdsa 521", {"-t", "ecdsa", "-b", "521"}, "", {}, "", u"ecdsa-sha2-nistp521"},
      {"ecdsa 256 as PKCS#8", {"-t", "ecdsa", "-b", "256"}, "", {"-m", "PKCS8"}, "", u"ecdsa-sha2-nistp256"},
      {"rsa 2048", {"-t", "rsa", "-b", "2048"}, "", {}, "", u"rsa-sha2-256"},
      {"rsa 3072 under a passphrase", {"-t", "rsa", "-b", "3072"}, "rsa pass", {}, "", u"rsa-sha2-256"},
      {"rsa 2048 as PEM under a passphrase",
       {"-t", "rsa", "-b", "2048"},
       "pem-pass",
       {"-m", "PEM"},
       "",
       u"rsa-sha2-256"},
      // The server takes only SHA-512 signatures: the client steps on to that name.
      {"rsa 2048, server takes rsa-sha2-512 only",
       {"-t", "rsa", "-b", "2048"},
       "",
       {},
       "PubkeyAcceptedAlgorithms=rsa-sha2-512",
       u"rsa-sha2-512"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TClientKeyFile File(C.Type, C.Passphrase, C.Extra);
    // ASSERT leaves the whole test, not just this case. A failed login below uses ADD_FAILURE and
    // continue instead, so that the remaining cases still run.
    ASSERT_TRUE(File.Made());
    std::vector<std::string> Options;
    if (!C.SshdOption.empty()) {
      Options.push_back(C.SshdOption);
    }
    TSshd Server(Options);
    ASSERT_TRUE(Server.Ready()) << Server.Log();
    Server.Authorize(File.PublicLine());
    TNvKey Key;
    if (!C.Passphrase.empty()) {
      // A wrong passphrase is refused without showing either passphrase.
      try {
        Key.ImportFrom(Utf8ToString(File.Path()), u"wrong-Passphrase-1");
        ADD_FAILURE() << "a wrong passphrase opened the key";
      } catch (const Exception &E) {
        EXPECT_EQ(E.Message().find(u"wrong-Passphrase-1"), String::npos);
        EXPECT_EQ(E.Message().find(Utf8ToString(C.Passphrase)), String::npos);
      }
    }
    // The same Key object is used after the refused import above, so this also checks that a wrong
    // passphrase leaves it usable. Unencrypted files are imported with an empty passphrase.
    Key.ImportFrom(Utf8ToString(File.Path()), Utf8ToString(C.Passphrase));
    TLogin Login;
    Login.Client.Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
    // Params keeps a raw pointer; Key is declared before Login and so outlives the connection.
    Login.Client.Params.ClientKey = &Key;
    if (!Login.Run(Server)) {
      ADD_FAILURE() << StringToUtf8(Login.ErrorText()) << "\n" << Server.Log();
      continue;
    }
    EXPECT_FALSE(Login.Connection->IsClosed());
    EXPECT_EQ(Login.Connection->CurPublicKeyAlg(), C.Signature);
    // The prefix matches rsa-sha2-256 and rsa-sha2-512 alike, so the check does not depend on
    // which of them the server names.
    EXPECT_NE(Login.Connection->AllowedHostKeyAlgorithms().find(u"rsa-sha2"), String::npos)
        << "sshd sends server-sig-algs";
  }
}

// Both keys are made once, before the table, because the cases point at them. Each case then
// starts a fresh server, must fail to log in, and has its error compared as a whole.
TEST_F(SshdUserAuthTest, RefusedAttemptsAreReportedWithTheServersMethods) {
  TClientKeyFile Unlisted({"-t", "ed25519"}, "");
  ASSERT_TRUE(Unlisted.Made());
  TNvKey UnlistedKey;
  UnlistedKey.ImportFrom(Utf8ToString(Unlisted.Path()), u"");
  TClientKeyFile Rsa({"-t", "rsa", "-b", "2048"}, "");
  ASSERT_TRUE(Rsa.Made());
  TNvKey RsaKey;
  RsaKey.ImportFrom(Utf8ToString(Rsa.Path()), u"");
  const String WrongPassword = u"Not-The-Password-93x";

  struct TCase {
    const char *Name;
    std::string SshdOption;
    TNvSSHAuthentication Method;
    TNvKey *Key;
    bool AuthorizeKey;
    const char16_t *Methods;        // the list the error must end with
    const char16_t *LastSignature;  // the last public-key name tried, when set
  };
  // With PubkeyAuthentication=no the server lists only "password", yet ssh-ed25519 is still
  // expected as the last name: the client tries the key before it learns that the method is off.
  const TCase Cases[] = {
      {"wrong password", "", TNvSSHAuthentication::atPassword, nullptr, false, u"publickey,password", nullptr},
      {"keyboard-interactive is not offered", "", TNvSSHAuthentication::atKeyboardInteractive, nullptr, false,
       u"publickey,password", nullptr},
      {"key not authorized", "", TNvSSHAuthentication::atPublicKey, &UnlistedKey, false, u"publickey,password",
       u"ssh-ed25519"},
      {"public keys switched off", "PubkeyAuthentication=no", TNvSSHAuthentication::atPublicKey, &UnlistedKey, false,
       u"password", u"ssh-ed25519"},
      // Every RSA signature name is refused in turn, the last being rsa-sha2-512.
      {"no RSA name accepted", "PubkeyAcceptedAlgorithms=ssh-ed25519", TNvSSHAuthentication::atPublicKey, &RsaKey, true,
       u"publickey,password", u"rsa-sha2-512"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Options;
    if (!C.SshdOption.empty()) {
      Options.push_back(C.SshdOption);
    }
    TSshd Server(Options);
    ASSERT_TRUE(Server.Ready()) << Server.Log();
    // The RSA key is authorized so that the refusal can come only from its signature names, not
    // from an unknown key.
    if (C.AuthorizeKey) {
      Server.Authorize(Rsa.PublicLine());
    }
    TLogin Login;
    Login.Client.Params.AuthenticationType = C.Method;
    Login.Client.Params.ClientKey = C.Key;
    // Set for the public-key cases too, so the search for the secret in the error text covers
    // every method.
    Login.Client.Params.Password = WrongPassword;
    // Fatal, because ErrorCode and ErrorText need the stored exception that only a failed Run
    // leaves.
    ASSERT_FALSE(Login.Run(Server));
    EXPECT_EQ(Login.ErrorCode(), TNvErrorCode::seAuthenticationFailed);
    const String Text = Login.ErrorText();
    // An exact comparison, including the space before the line break: "Authentication failed
    // \r\npublickey,password" for the first case.
    EXPECT_EQ(Text, String(u"Authentication failed \r\n") + C.Methods) << StringToUtf8(Text);
    EXPECT_EQ(Text.find(WrongPassword), String::npos);
    if (C.LastSignature != nullptr) {
      // Run creates Connection before connecting, so the object is still there to be asked after
      // the failure.
      EXPECT_EQ(Login.Connection->CurPublicKeyAlg(), C.LastSignature);
    }
  }
}

// A null ClientKey must give sePrivateKeyNotFound and not seAuthenticationFailed, which tells a
// missing local key apart from a refusal by the server.
TEST_F(SshdUserAuthTest, PublicKeyWithoutAKeyFailsBeforeSigning) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLogin Login;
  Login.Client.Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
  Login.Client.Params.ClientKey = nullptr;
  ASSERT_FALSE(Login.Run(Server));
  EXPECT_EQ(Login.ErrorCode(), TNvErrorCode::sePrivateKeyNotFound);
}

// Nothing is authorized in this test, so the login relies on the server already accepting
// TestClientKey.
TEST_F(SshdUserAuthTest, BannerIsHandedOverOnceBeforeTheLogin) {
  // The process id keeps test processes running at the same time from sharing a banner file.
  const std::string BannerFile = "/tmp/qn-sshd-banner-" + std::to_string(getpid());
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // sshd starts.
  std::ofstream(BannerFile) << "Authorized use only\n";
  TSshd Server({"Banner=" + BannerFile});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLogin Login;
  Login.Client.Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
  Login.Client.Params.ClientKey = &test::TestClientKey();
  std::vector<String> Banners;
  Login.Client.Params.OnBanner = [&](void *, const String &Banner) { Banners.push_back(Banner); };
  // The result is kept rather than asserted at once, so the banner file is removed even when the
  // login failed.
  const bool LoggedIn = Login.Run(Server);
  std::remove(BannerFile.c_str());
  ASSERT_TRUE(LoggedIn) << StringToUtf8(Login.ErrorText()) << Server.Log();
  // Fatal, since indexing an empty vector below would be undefined.
  ASSERT_EQ(Banners.size(), 1u);
  EXPECT_EQ(Banners[0], u"Authorized use only\n");
}

}  // namespace
}  // namespace qn
