// The SSH tunnel end to end: the driver, loaded by the real unixODBC Driver Manager, logs in
// to Debian's OpenSSH server (started here on a loopback port) and reaches the test server
// through a direct-tcpip channel of that session; trust in the server's host key is the
// user's explicit choice.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/Base64.h"
#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "ssh/SSHKnownHosts.h"
#include "ssh/support/SshAuth.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::Wide;

// Opens ODBC connections through an SSH tunnel and judges them from both ends: by what the
// application gets back and by what sshd's log records. One sshd and one client key serve the
// whole suite. A test passes its tunnel options to Connect, queries on the statement that Connect
// allocates, and calls Disconnect before it connects again, because Connect overwrites the
// handles. The log covers earlier connections too, so logins and channels are counted before and
// after an attempt and compared. Error records are searched for the passwords, which must not
// appear in them.
constexpr const char *SshPassword = "Tunnel-Pass-4711";

// Looks up two Driver Manager calls at run time. decltype takes only the prototypes from the ODBC
// headers, so the test binary needs no link to the library for them; both pointers stay null if
// the library cannot be loaded.
struct TDmMore {
  decltype(&::SQLBindParameter) SQLBindParameter = nullptr;
  decltype(&::SQLGetData) SQLGetData = nullptr;
  static const TDmMore &Get() {
    // The lambda runs once, on the first call; the language makes the initialisation of a local
    // static thread-safe.
    static const TDmMore *M = [] {
      auto *D = new TDmMore();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
      if (Library != nullptr) {
        D->SQLBindParameter = reinterpret_cast<decltype(&::SQLBindParameter)>(dlsym(Library, "SQLBindParameter"));
        D->SQLGetData = reinterpret_cast<decltype(&::SQLGetData)>(dlsym(Library, "SQLGetData"));
      }
      return D;
    }();
    return *M;
  }
};

std::string PublicLine(const TNvKey &Key) {
  // Gives type name, space and base64 key, the layout of an OpenSSH public key line without its
  // comment. A host pattern put in front turns it into a known_hosts line. There is no newline at
  // the end, so callers that write files add it.
  const TBytes B = TBase64::Encode(Key.ExportSSHPublicKey());
  return StringToUtf8(TSshHostKeys::KeyTypeName(Key)) + " " + std::string(B.begin(), B.end());
}

// Count: how often Needle occurs in Text.
size_t Count(const std::string &Text, const std::string &Needle) {
  size_t N = 0;
  // The search resumes one character after the last hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1)) {
    ++N;
  }
  return N;
}

// Static members last for the suite, the others for one test. Env is made by the first Connect and
// survives Disconnect, so a test can connect many times on one environment.
class SshTunnelTest : public test::TTestServerTest {
 protected:
  static void SetUpTestSuite() {
    // Nothing starts when a tool or the host keys are missing. Sshd then stays null, and SetUp
    // turns that into a skip, a failure under CI or a failed assertion in each test.
    if (!test::FindSshd().empty() && !test::FindSshKeygen().empty() && test::TSshdHostKeys::Get() != nullptr) {
      // Password logins need a mount namespace of sshd's own, which only root can make;
      // otherwise the logins go by key file.
      PasswordLogins = geteuid() == 0;
      Sshd = new test::TSshd({}, PasswordLogins ? SshPassword : "");
      // This key stands in for the password when the suite does not run as root, and the test of
      // old algorithms uses it in either case.
      SuiteKey = new test::TClientKeyFile({"-t", "ed25519"}, "");
      if (SuiteKey->Made()) {
        Sshd->Authorize(SuiteKey->PublicLine());
      }
    }
  }
  static void TearDownTestSuite() {
    delete Sshd;
    Sshd = nullptr;
    delete SuiteKey;
    SuiteKey = nullptr;
  }

  void SetUp() override {
    TTestServerTest::SetUp();
    // A skip or a fatal failure in the base set-up only returns from that function, so it has to
    // be checked here before going on.
    if (HasFatalFailure() || IsSkipped()) {
      return;
    }
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      // Under CI a skip could pass for success, so a missing package fails there; elsewhere the
      // test is only skipped.
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    ASSERT_TRUE(Sshd != nullptr && Sshd->Ready()) << "the test sshd did not start\n"
                                                  << (Sshd != nullptr ? Sshd->Log() : "");
    // The client asks for RSA host keys first; this is the key the server shows it.
    HostKey = test::TSshdHostKeys::Get()->PublicKey("rsa");
    // A second key of the same server, used to put a line of another key type into a known_hosts
    // file.
    OtherKey = test::TSshdHostKeys::Get()->PublicKey("ed25519");
    Pin = StringToUtf8(TSshHostKeys::Fingerprint(*HostKey));
    // mkdtemp replaces the X characters in place, so the template must be a writable array. Dir is
    // set only once the folder exists, and TearDown deletes the folder only when Dir is not empty.
    char Tmpl[] = "/tmp/qn-sshtunnel-XXXXXX";
    ASSERT_NE(mkdtemp(Tmpl), nullptr);
    Dir = Tmpl;
  }
  void TearDown() override {
    // The statement and the connection go first, because ODBC does not free an environment that
    // still has connections.
    Disconnect();
    if (Env != nullptr) {
      Dm.SQLFreeHandle(SQL_HANDLE_ENV, Env);
    }
    if (!Dir.empty()) {
      std::filesystem::remove_all(Dir);
    }
  }

  // Names the SSH server and user only. Credentials and the choice of host key are left out, so
  // that each test can add its own.
  std::string SshBase() const {
    return ";Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=" + std::to_string(Sshd->Port()) +
           ";SSH User Name=" + StringToUtf8(test::LoginName());
  }
  // Adds the credential that works in this run, but still no trust in a host key: a connection
  // made with this alone is refused.
  std::string Login() const {
    return SshBase() +
           (PasswordLogins ? std::string(";SSH Password=") + SshPassword : ";SSH Client Key=" + SuiteKey->Path());
  }

  // Connect: through the tunnel with More appended; the answer of SQLDriverConnectW.
  SQLRETURN Connect(const std::string &More, const std::string &Tls = ";SSL Mode=disable") {
    const test::TDm &D = Dm;
    // Done on the first call of a test only. The ODBC version must be set before a connection
    // handle can be allocated on the environment.
    if (Env == nullptr) {
      EXPECT_FALSE(test::PrivateOdbcConfig(Server()).empty());
      EXPECT_TRUE(D.Loaded) << D.Error;
      D.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
      D.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0);
    }
    D.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    // The database host is named as the SSH server sees it.
    std::vector<SQLWCHAR> In =
        Wide(Utf8ToString("DRIVER={Quillonar Test};Server=127.0.0.1;Port=" + std::to_string(Server().Port) +
                          ";Database=" + Server().Database + ";User ID=" + Server().Scram.User +
                          ";Password=" + Server().Scram.Password + Tls + More));
    SQLSMALLINT OutLength = 0;
    SQLWCHAR Out[4096] = {0};
    const SQLRETURN R =
        D.SQLDriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 4096, &OutLength, SQL_DRIVER_NOPROMPT);
    // Only a connection that opened gets a statement. After a failure Stmt stays null while Dbc is
    // kept, so that DbcDiag can still read the error records; they have to be read before
    // Disconnect frees the handle.
    if (SQL_SUCCEEDED(R)) {
      D.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
    }
    return R;
  }
  // Frees the child before its parent and sets both handles to null, so the call from TearDown
  // does nothing after a test's own.
  void Disconnect() {
    if (Stmt != nullptr) {
      Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
      Stmt = nullptr;
    }
    if (Dbc != nullptr) {
      Dm.SQLDisconnect(Dbc);
      Dm.SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
      Dbc = nullptr;
    }
  }
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle) const {
    std::string R;
    SQLWCHAR State[6], Text[2048];
    SQLINTEGER Native;
    SQLSMALLINT Len;
    // Records are numbered from 1 and read until the call returns something other than
    // SQL_SUCCESS. Each becomes a line of SQLSTATE, space and message, which is why tests compare
    // the first six characters with a state and a space, such as "08001 ".
    for (SQLSMALLINT I = 1; Dm.SQLGetDiagRecW(Type, Handle, I, State, &Native, Text, 2048, &Len) == SQL_SUCCESS; ++I) {
      R += StringToUtf8(test::FromWide(State) + u" " + test::FromWide(Text)) + "\n";
    }
    return R;
  }
  std::string DbcDiag() const { return Diag(SQL_HANDLE_DBC, Dbc); }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  SQLRETURN Exec(SQLHANDLE Handle, std::u16string_view Sql) const {
    // A string view need not end in a zero, but SQL_NTS requires one, so the statement is copied
    // and terminated.
    std::vector<SQLWCHAR> W(Sql.begin(), Sql.end());
    W.push_back(0);
    return Dm.SQLExecDirectW(Handle, W.data(), SQL_NTS);
  }
  // Text: the first column of the first row of Sql.
  std::string Text(std::u16string_view Sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(Exec(Stmt, Sql))) << StmtDiag();
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << StmtDiag();
    std::string R;
    std::vector<char> Piece(1 << 20);
    // SQLGetData hands out a long value in pieces: SQL_SUCCESS_WITH_INFO means that more follows,
    // SQL_SUCCESS marks the last piece. With this 1,048,576-byte buffer a piece holds at most
    // 1,048,575 characters and a zero, so the 3,145,745-character parameter of a later test comes
    // back as three full pieces and one of 20.
    for (;;) {
      SQLLEN Ind = 0;
      const SQLRETURN Rc = More.SQLGetData(Stmt, 1, SQL_C_CHAR, Piece.data(), static_cast<SQLLEN>(Piece.size()), &Ind);
      if (Rc == SQL_NO_DATA || !SQL_SUCCEEDED(Rc)) {
        EXPECT_TRUE(Rc == SQL_NO_DATA) << StmtDiag();
        break;
      }
      // The length is taken from the terminator, not from Ind: for a truncated piece Ind reports
      // what was left before the call, or that the total is unknown, and not the size of the
      // piece.
      R += std::string(Piece.data(), strnlen(Piece.data(), Piece.size() - 1));
      if (Rc == SQL_SUCCESS) {
        break;
      }
    }
    // Without this the open cursor would block the next statement that a test runs on the same
    // handle.
    Dm.SQLCloseCursor(Stmt);
    return R;
  }
  std::string WriteFile(const std::string &Name, const std::string &Content) const {
    const std::string Path = Dir + "/" + Name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the driver is given the path.
    std::ofstream(Path) << Content;
    return Path;
  }
  // ForeignKey: the public half of an Ed25519 key no server here has.
  static std::unique_ptr<TNvKey> ForeignKey() {
    test::TClientKeyFile File({"-t", "ed25519"}, "");
    // Null reports that ssh-keygen failed. The test asserts on it, because ASSERT macros cannot be
    // used in a function that returns a value.
    if (!File.Made()) {
      return nullptr;
    }
    auto Key = std::make_unique<TNvKey>();
    Key->ImportFrom(Utf8ToString(File.Path() + ".pub"), StringView());
    return Key;
  }
  // Channels: the direct-tcpip channels sshd opened so far.
  static size_t Channels() { return Count(Sshd->Log(), "server_request_direct_tcpip"); }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite and null in
  // between if the tools are missing.
  static inline test::TSshd *Sshd = nullptr;
  static inline test::TClientKeyFile *SuiteKey = nullptr;
  static inline bool PasswordLogins = false;
  const test::TDm &Dm = test::TDm::Get();
  const TDmMore &More = TDmMore::Get();
  std::unique_ptr<TNvKey> HostKey;
  std::unique_ptr<TNvKey> OtherKey;
  // Fingerprint of HostKey, in the form the SSH Host Key option takes.
  std::string Pin;
  std::string Dir;
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  SQLHANDLE Stmt = nullptr;
};

// Covers four ways to trust the host key and three formats of client key. Each connection must add
// exactly one login of the expected method and one channel to sshd's log.
TEST_F(SshTunnelTest, PasswordAndKeyFileLoginsReachTheServerThroughTheTunnel) {
  test::TClientKeyFile Plain({"-t", "ed25519"}, "");
  test::TClientKeyFile Locked({"-t", "ecdsa", "-b", "256"}, "key-pass-1");
  test::TClientKeyFile Rsa({"-t", "rsa", "-b", "2048"}, "", {"-m", "PEM"});
  ASSERT_TRUE(Plain.Made() && Locked.Made() && Rsa.Made());
  for (const auto *K : {&Plain, &Locked, &Rsa}) {
    Sshd->Authorize(K->PublicLine());
  }
  // Both lines name the same host and port, with the Ed25519 key before the RSA one, so the file
  // holds more than one key for the host. The brackets are the known_hosts form for a port other
  // than 22.
  const std::string Known =
      WriteFile("known_hosts", "[127.0.0.1]:" + std::to_string(Sshd->Port()) + " " + PublicLine(*OtherKey) +
                                   "\n[127.0.0.1]:" + std::to_string(Sshd->Port()) + " " + PublicLine(*HostKey) + "\n");
  const std::string ServerKeyFile = WriteFile("server.pub", PublicLine(*HostKey) + "\n");
  struct TCase {
    const char *Name;
    std::string More;
    const char *Method;  // as sshd logs the login
  } Cases[] = {
      {"password, fingerprint pinned", Login() + ";SSH Host Key=" + Pin, "Accepted password"},
      {"password, key line pinned", Login() + ";SSH Host Key=" + PublicLine(*HostKey), "Accepted password"},
      {"password, known-hosts file", Login() + ";SSH Known Hosts=" + Known, "Accepted password"},
      {"password, server key file", Login() + ";SSH Server Key=" + ServerKeyFile, "Accepted password"},
      {"OpenSSH key file", SshBase() + ";SSH Client Key=" + Plain.Path() + ";SSH Host Key=" + Pin,
       "Accepted publickey"},
      {"key file with a passphrase",
       SshBase() + ";SSH Client Key=" + Locked.Path() + ";SSH Client Key Password=key-pass-1;SSH Host Key=" + Pin,
       "Accepted publickey"},
      {"PEM RSA key file", SshBase() + ";SSH Client Key=" + Rsa.Path() + ";SSH Host Key=" + Pin, "Accepted publickey"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Without root Login() uses the key file, and sshd would log a public key login instead of the
    // password login that these rows count.
    if (!PasswordLogins && std::string(C.Method) == "Accepted password") {
      continue;  // not root: sshd cannot be given a password database of its own
    }
    const size_t Logins = Count(Sshd->Log(), C.Method);
    const size_t Before = Channels();
    ASSERT_TRUE(SQL_SUCCEEDED(Connect(C.More))) << DbcDiag() << Sshd->Log().substr(0, 0);
    EXPECT_EQ(Text(u"SELECT 'through ' || 'the tunnel'"), "through the tunnel");
    EXPECT_EQ(Count(Sshd->Log(), C.Method), Logins + 1);
    EXPECT_EQ(Channels(), Before + 1);
    Disconnect();
  }
}

// The login part is valid in every row, so the choice of host key alone decides the refusal. The
// message must name the reason, and for an unknown key also the option that would trust it.
TEST_F(SshTunnelTest, HostKeysAreTrustedOnlyWhenTheUserSaysSo) {
  const std::string Port = std::to_string(Sshd->Port());
  // A key the server does not have (a key of the server's other types is honoured).
  std::unique_ptr<TNvKey> Foreign = ForeignKey();
  ASSERT_NE(Foreign, nullptr);
  const std::string OtherPin = StringToUtf8(TSshHostKeys::Fingerprint(*Foreign));
  const std::string OtherHost = WriteFile("other_host", "[127.0.0.1]:" + Port + " " + PublicLine(*Foreign) + "\n");
  // A bare host name stands for port 22. The key is the right one, but the entry does not cover
  // the port this sshd listens on.
  const std::string OtherPort = WriteFile("other_port", "127.0.0.1 " + PublicLine(*HostKey) + "\n");
  // The key is listed as trusted first and revoked for every host afterwards. The refusal must say
  // that it is revoked, so the earlier matching line must not settle the matter.
  const std::string Revoked = WriteFile(
      "revoked", "[127.0.0.1]:" + Port + " " + PublicLine(*HostKey) + "\n@revoked * " + PublicLine(*HostKey) + "\n");
  const std::string WrongFile = WriteFile("wrong.pub", PublicLine(*Foreign) + "\n");
  struct TCase {
    const char *Name;
    std::string More;
    std::vector<std::string> Says;  // parts of the refusal
  } Cases[] = {
      {"nothing pinned: the fingerprint to pin is printed",
       "",
       {"not trusted", "SSH Host Key=" + Pin, "SSH Known Hosts"}},
      {"another fingerprint", ";SSH Host Key=" + OtherPin, {"not the expected one", Pin}},
      {"another key line", ";SSH Host Key=" + PublicLine(*Foreign), {"not the expected one"}},
      {"known hosts name another key", ";SSH Known Hosts=" + OtherHost, {"not the expected one"}},
      {"known hosts name the host on port 22 only", ";SSH Known Hosts=" + OtherPort, {"not the expected one"}},
      {"the key is revoked", ";SSH Known Hosts=" + Revoked, {"revoked"}},
      {"a server key file with another key", ";SSH Server Key=" + WrongFile, {"not the expected one"}},
      {"a known-hosts file that is missing", ";SSH Known Hosts=" + Dir + "/none", {"Cannot open file"}},
      {"a pin that is no key", ";SSH Host Key=SHA256:short", {"fingerprint"}},
  };
  // Taken once for all nine attempts: a single channel opened by any of them fails the comparison
  // after the loop.
  const size_t Before = Channels();
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Connect(Login() + C.More), SQL_ERROR);
    // Read before Disconnect, which frees the handle that holds the records.
    const std::string Records = DbcDiag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    for (const std::string &Part : C.Says) {
      EXPECT_NE(Records.find(Part), std::string::npos) << Part << "\n" << Records;
    }
    EXPECT_EQ(Records.find(SshPassword), std::string::npos) << Records;
    Disconnect();
  }
  // No refused attempt got as far as a login or a channel.
  EXPECT_EQ(Channels(), Before);
  // A wrong password is refused as well, without showing it.
  EXPECT_EQ(Connect(SshBase() + ";SSH Password=Wrong-Pass-0815;SSH Host Key=" + Pin), SQL_ERROR);
  // The pin is right here, so it is the login that fails. TearDown frees this connection.
  const std::string Records = DbcDiag();
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
  EXPECT_EQ(Records.find("Wrong-Pass-0815"), std::string::npos) << Records;
}

// A pin, a known-hosts entry or a server key file for any of the server's keys works: the
// driver asks for the host-key types the user trusts first, as OpenSSH does; a fingerprint,
// which names no type, is matched against each type the server has.
TEST_F(SshTunnelTest, PinsOfEachOfTheServersKeysAreHonoured) {
  const std::string Port = std::to_string(Sshd->Port());
  const test::TSshdHostKeys &Keys = *test::TSshdHostKeys::Get();
  std::vector<std::pair<std::string, std::string>> Cases;
  // Five key kinds in four forms make 20 connections. Each option or file names one key only, so a
  // row passes only if the driver gets the server to show that very key.
  for (const char *Kind : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"}) {
    std::unique_ptr<TNvKey> Key = Keys.PublicKey(Kind);
    ASSERT_NE(Key, nullptr) << Kind;
    const std::string Name(Kind);
    Cases.emplace_back(Name + " fingerprint", ";SSH Host Key=" + StringToUtf8(TSshHostKeys::Fingerprint(*Key)));
    Cases.emplace_back(Name + " key line", ";SSH Host Key=" + PublicLine(*Key));
    Cases.emplace_back(
        Name + " known hosts",
        ";SSH Known Hosts=" + WriteFile(Name + ".known", "[127.0.0.1]:" + Port + " " + PublicLine(*Key) + "\n"));
    Cases.emplace_back(Name + " server key file",
                       ";SSH Server Key=" + WriteFile(Name + ".pub", PublicLine(*Key) + "\n"));
  }
  // The name More hides the fixture's member inside this loop; Text() is a member function and
  // still uses the member.
  for (const auto &[Name, More] : Cases) {
    SCOPED_TRACE(Name);
    ASSERT_TRUE(SQL_SUCCEEDED(Connect(Login() + More))) << DbcDiag();
    EXPECT_EQ(Text(u"SELECT 'pinned'"), "pinned");
    Disconnect();
  }
}

// What OpenSSH 9.2 no longer accepts by default is neither offered nor taken: a server that
// has nothing else is refused, and the message shows what it offered.
TEST_F(SshTunnelTest, ServersOfferingOnlyCbcCiphersOrSha1RsaSignaturesAreRefused) {
  struct TCase {
    const char *Name;
    std::string Option;
    std::string Says;  // the server's offer, as the message shows it
  } Cases[] = {
      {"CBC and 64-bit block ciphers only", "Ciphers=aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc",
       "<-> aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc)"},
      {"RSA host key signed with SHA-1 only", "HostKeyAlgorithms=ssh-rsa", "<-> ssh-rsa)"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A separate server for each case, so the restricting option does not touch the sshd that the
    // other tests share.
    test::TSshd Old({C.Option});
    ASSERT_TRUE(Old.Ready()) << Old.Log();
    // The key is not authorised on this server, and need not be: algorithms are agreed before any
    // login, so the attempt ends earlier.
    const std::string Base = ";Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=" + std::to_string(Old.Port()) +
                             ";SSH User Name=" + StringToUtf8(test::LoginName()) +
                             ";SSH Client Key=" + SuiteKey->Path() + ";SSH Host Key=" + Pin;
    EXPECT_EQ(Connect(Base), SQL_ERROR);
    const std::string Records = DbcDiag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    EXPECT_NE(Records.find(C.Says), std::string::npos) << Records;
    Disconnect();
  }
}

// The client key must be its owner's alone, as OpenSSH asks; a key or known-hosts name that
// leads to a device, a FIFO or an outsized file is refused at once, before any login.
TEST_F(SshTunnelTest, KeyAndKnownHostsFilesOpenToOthersDevicesOrOutsizedAreRefused) {
  test::TClientKeyFile Key({"-t", "ed25519"}, "");
  ASSERT_TRUE(Key.Made());
  Sshd->Authorize(Key.PublicLine());
  // Unlike a mode given when a file is created, chmod is not narrowed by the umask, so each copy
  // has exactly the permissions its case names.
  auto Copy = [&](const std::string &Name, mode_t Mode) {
    const std::string Path = Dir + "/" + Name;
    std::filesystem::copy_file(Key.Path(), Path);
    EXPECT_EQ(chmod(Path.c_str(), Mode), 0);
    return Path;
  };
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the connect.
  const std::string Fifo = Dir + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const std::string Huge = WriteFile("huge", "");
  ASSERT_EQ(truncate(Huge.c_str(), off_t{256} << 20), 0);  // sparse: no room on the disk
  // Owner-only permissions leave the size as the one reason to refuse the file.
  ASSERT_EQ(chmod(Huge.c_str(), 0600), 0);
  const std::string Known =
      WriteFile("known", "[127.0.0.1]:" + std::to_string(Sshd->Port()) + " " + PublicLine(*HostKey) + "\n");
  struct TCase {
    const char *Name;
    std::string More;
    std::vector<std::string> Says;  // empty: connects
  } Cases[] = {
      {"owner only", ";SSH Client Key=" + Copy("own", 0600) + ";SSH Known Hosts=" + Known, {}},
      {"readable by everyone",
       ";SSH Client Key=" + Copy("everyone", 0644) + ";SSH Host Key=" + Pin,
       {Dir + "/everyone", "chmod 600"}},
      {"writable by the group",
       ";SSH Client Key=" + Copy("group", 0620) + ";SSH Host Key=" + Pin,
       {Dir + "/group", "chmod 600"}},
      // OpenSSH has no exception for root's files (libpq's is for TLS keys only).
      {"readable by the group, whoever owns it",
       ";SSH Client Key=" + Copy("group-read", 0640) + ";SSH Host Key=" + Pin,
       {Dir + "/group-read", "chmod 600"}},
      {"client key from a device", ";SSH Client Key=/dev/zero;SSH Host Key=" + Pin, {"not a regular file"}},
      {"client key of 256 MiB", ";SSH Client Key=" + Huge + ";SSH Host Key=" + Pin, {"larger than 1 MiB"}},
      {"known hosts from a device",
       ";SSH Client Key=" + Key.Path() + ";SSH Known Hosts=/dev/zero",
       {"not a regular file"}},
      {"known hosts from a FIFO", ";SSH Client Key=" + Key.Path() + ";SSH Known Hosts=" + Fifo, {"not a regular file"}},
      {"known hosts of 256 MiB", ";SSH Client Key=" + Key.Path() + ";SSH Known Hosts=" + Huge, {"larger than 4 MiB"}},
      {"server key from a device",
       ";SSH Client Key=" + Key.Path() + ";SSH Server Key=/dev/zero",
       {"not a regular file"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Before = Channels();
    const auto Start = std::chrono::steady_clock::now();
    const SQLRETURN R = Connect(SshBase() + C.More);
    // Reading /dev/zero to its end or waiting for the FIFO would not finish at all; the limit
    // turns such a hang into a failure if the connect returns late.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);
    // The control row: the same key with mode 0600 connects, so the refusals of the other copies
    // come from their permissions.
    if (C.Says.empty()) {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << DbcDiag();
      EXPECT_EQ(Text(u"SELECT 'keyed'"), "keyed");
      Disconnect();
      continue;
    }
    EXPECT_EQ(R, SQL_ERROR);
    const std::string Records = DbcDiag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    for (const std::string &Part : C.Says) {
      EXPECT_NE(Records.find(Part), std::string::npos) << Part << "\n" << Records;
    }
    EXPECT_EQ(Channels(), Before);
    Disconnect();
  }
}

// Files: the names under Folder, recursively.
std::vector<std::string> Files(const std::string &Folder) {
  std::vector<std::string> Out;
  // With an error code a missing folder gives an empty list instead of an exception.
  std::error_code E;
  for (auto It = std::filesystem::recursive_directory_iterator(Folder, E);
       !E && It != std::filesystem::recursive_directory_iterator(); It.increment(E)) {
    Out.push_back(It->path().string());
  }
  // Directory order is unspecified; sorting lets two listings be compared directly.
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST_F(SshTunnelTest, RelativeKeyNamesAreReadFromTheKeyFolderNeverTheCurrentOne) {
  test::TClientKeyFile Key({"-t", "ed25519"}, "");
  ASSERT_TRUE(Key.Made());
  Sshd->Authorize(Key.PublicLine());
  const std::string Known = "[127.0.0.1]:" + std::to_string(Sshd->Port()) + " " + PublicLine(*HostKey) + "\n";
  // Three folders: one named by SSH Storage Path, the user's data folder, the current one.
  const std::string Named = Dir + "/named";
  const std::string Data = Dir + "/xdg";
  const std::string DataKeys = Data + "/Quillonar/ssh";
  const std::string Current = Dir + "/current";
  // All three folders hold the same key under the same names, so a relative name could be resolved
  // in any of them. copy_file also copies the permission bits, which keeps the copies readable by
  // their owner alone, as the driver demands.
  for (const std::string &F : {Named, DataKeys, Current}) {
    std::filesystem::create_directories(F);
    std::filesystem::copy_file(Key.Path(), F + "/id_test");
    std::ofstream(F + "/known") << Known;
  }
  // The process's data folder and current folder, put back however the test ends.
  struct TRestore {
    // Members are initialised in the order they are declared, so HadData must stand before
    // SavedData, which relies on it to avoid building a string from a null pointer.
    bool HadData = getenv("XDG_DATA_HOME") != nullptr;
    std::string SavedData = HadData ? getenv("XDG_DATA_HOME") : "";
    std::filesystem::path SavedCwd = std::filesystem::current_path();
    // Runs on an early return from a failed assertion too, and before TearDown removes Dir, which
    // contains the temporary current folder.
    ~TRestore() {
      std::filesystem::current_path(SavedCwd);
      if (HadData) {
        setenv("XDG_DATA_HOME", SavedData.c_str(), 1);
      } else {
        unsetenv("XDG_DATA_HOME");
      }
    }
  } Restore;
  setenv("XDG_DATA_HOME", Data.c_str(), 1);
  std::filesystem::current_path(Current);
  // Taken after the test's own files are in place and before the first connection, so later
  // additions can only come from connecting.
  const std::vector<std::string> Before = Files(Dir);
  struct TCase {
    const char *Name;
    std::string More;
    bool Connects;
  } Cases[] = {
      {"the named folder", ";SSH Storage Path=" + Named + ";SSH Client Key=id_test;SSH Known Hosts=known", true},
      {"the user's data folder", ";SSH Client Key=id_test;SSH Known Hosts=known", true},
      {"absolute names", ";SSH Client Key=" + Named + "/id_test;SSH Known Hosts=" + Named + "/known", true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(SQL_SUCCEEDED(Connect(SshBase() + C.More)), C.Connects) << DbcDiag();
    if (C.Connects && Stmt != nullptr) {
      EXPECT_EQ(Text(u"SELECT 'keyed'"), "keyed");
    }
    Disconnect();
  }
  // Without the data folder's files, the current folder's are not taken instead.
  std::filesystem::remove_all(Data);
  EXPECT_EQ(Connect(SshBase() + ";SSH Client Key=id_test;SSH Host Key=" + Pin), SQL_ERROR);
  // The message must name the path in the data folder, which shows where the driver looked
  // although a usable key of that name lay in the current folder.
  EXPECT_NE(DbcDiag().find(DataKeys + "/id_test"), std::string::npos) << DbcDiag();
  Disconnect();
  // Nothing was written anywhere: no key copy, no remembered host key.
  const std::vector<std::string> After = Files(Dir);
  std::vector<std::string> Expected;
  // The test itself deleted the data folder, so its entries are left out; rfind with position 0
  // tests for a prefix. A file added elsewhere under Dir makes the lists differ.
  for (const std::string &F : Before) {
    if (F.rfind(Data, 0) != 0) {
      Expected.push_back(F);
    }
  }
  EXPECT_EQ(After, Expected);
}

// Loads the tunnel in both directions: a long result towards the client, then a parameter of more
// than 3 MiB that is sent and read back.
TEST_F(SshTunnelTest, MillionRowsAndLargeParametersTravelThroughTheChannel) {
  ASSERT_TRUE(SQL_SUCCEEDED(Connect(Login() + ";SSH Host Key=" + Pin))) << DbcDiag();
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(Stmt, u"SELECT g, 'row ' || g FROM generate_series(1, 1000000) AS g"))) << StmtDiag();
  long long Rows = 0;
  long long Sum = 0;
  bool TextsMatch = true;
  char Buf[64];
  // The loop ends on any answer but SQL_SUCCESS, so an error halfway shows up as a wrong row
  // count.
  for (SQLRETURN R = Dm.SQLFetch(Stmt); R == SQL_SUCCESS; R = Dm.SQLFetch(Stmt)) {
    SQLBIGINT V = 0;
    SQLLEN Ind = 0;
    More.SQLGetData(Stmt, 1, SQL_C_SBIGINT, &V, 0, &Ind);
    More.SQLGetData(Stmt, 2, SQL_C_CHAR, Buf, sizeof Buf, &Ind);
    // The text is compared on every 9973rd row, 101 times in all, starting with "row 1" when Rows
    // is 0. The numbers are covered in full by the sum, 1,000,000 * 1,000,001 / 2 =
    // 500,000,500,000, which a lost row would change.
    if (Rows % 9973 == 0) {
      TextsMatch = TextsMatch && std::string(Buf) == "row " + std::to_string(V);
    }
    ++Rows;
    Sum += V;
  }
  EXPECT_EQ(Rows, 1000000);
  EXPECT_EQ(Sum, 500000500000LL);
  EXPECT_TRUE(TextsMatch);
  Dm.SQLCloseCursor(Stmt);

  std::string Param(3 * 1048576 + 17, 'a');
  for (size_t I = 0; I < Param.size(); ++I) {
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating only after 26 bytes,
    // so pieces that are lost or out of place are likely to break the pattern.
    Param[I] = static_cast<char>('a' + (I * 7) % 26);
  }
  // Binding stores the addresses of the data and the length, which are read at execution, so both
  // variables must outlive the call to Text.
  SQLLEN Len = static_cast<SQLLEN>(Param.size());
  ASSERT_TRUE(SQL_SUCCEEDED(More.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, Param.size(),
                                                  0, Param.data(), Len, &Len)))
      << StmtDiag();
  EXPECT_EQ(Text(u"SELECT ?"), Param);
  // Binding parameter 1 again replaces the long text on the same statement; 41 + 1 must come back
  // as "42".
  SQLINTEGER Number = 41;
  SQLLEN NumberLen = sizeof Number;
  ASSERT_TRUE(SQL_SUCCEEDED(
      More.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Number, 0, &NumberLen)))
      << StmtDiag();
  EXPECT_EQ(Text(u"SELECT ? + 1"), "42");
}

TEST_F(SshTunnelTest, CancelAndQueryTimeoutUseATunnelOfTheirOwn) {
  ASSERT_TRUE(SQL_SUCCEEDED(Connect(Login() + ";SSH Host Key=" + Pin))) << DbcDiag();
  const size_t Before = Channels();
  std::atomic<bool> Done{false};
  // A plain variable is enough: it is read only after join, which orders the thread's write before
  // the read. Done is read while the thread runs and has to be atomic.
  SQLRETURN Result = SQL_SUCCESS;
  const auto Started = std::chrono::steady_clock::now();
  std::thread Runner([&] {
    Result = Exec(Stmt, u"SELECT pg_sleep(120)");
    Done = true;
  });
  // Gives the query time to start on the server; a cancel sent before that would find nothing to
  // stop. The check of Done then confirms that the call is still waiting.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(Done.load());
  EXPECT_EQ(Dm.SQLCancel(Stmt), SQL_SUCCESS) << StmtDiag();
  Runner.join();
  // The limit is half of the 120 s sleep, so it holds only if the query was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - Started, 60s);
  EXPECT_EQ(Result, SQL_ERROR);
  std::string Records = StmtDiag();
  EXPECT_EQ(Records.substr(0, 6), "HY008 ") << Records;
  // The cancel request went through a channel of its own; the live one goes on.
  EXPECT_EQ(Channels(), Before + 1);
  EXPECT_EQ(Text(u"SELECT 'after cancel'"), "after cancel");

  // The value is one second, passed in the pointer argument as ODBC does for integer attributes.
  // It stays set on the statement, so the last query of the test runs under it too.
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
      << StmtDiag();
  const auto TimedStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Exec(Stmt, u"SELECT pg_sleep(120)"), SQL_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - TimedStart, 60s);
  Records = StmtDiag();
  EXPECT_EQ(Records.substr(0, 6), "HYT00 ") << Records;
  // One channel for the cancel and one for the time-out, on top of the connection's own. The
  // states tell the two apart: HY008 for a cancel, HYT00 for a time-out.
  EXPECT_EQ(Channels(), Before + 2);
  EXPECT_EQ(Text(u"SELECT 'after timeout'"), "after timeout");
}

TEST_F(SshTunnelTest, TlsRunsInsideTheChannel) {
  if (Server().Tls.CA.empty()) {
    GTEST_SKIP() << "the test server runs without TLS";
  }
  struct TCase {
    const char *Name;
    // Replaces Connect's default, which turns TLS off.
    std::string Tls;
    bool Connects;
    bool Encrypted;
  } Cases[] = {
      {"verify-ca with the test CA", ";Use SSL=true;SSL Mode=verify-ca;SSL CA Cert=" + Server().Tls.CA, true, true},
      {"require", ";Use SSL=true;SSL Mode=require", true, true},
      {"verify-ca, a CA that issued nothing", ";Use SSL=true;SSL Mode=verify-ca;SSL CA Cert=" + Server().Tls.OtherCA,
       false, false},
      {"disable", ";Use SSL=true;SSL Mode=disable", true, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Before = Channels();
    const SQLRETURN R = Connect(Login() + ";SSH Host Key=" + Pin, C.Tls);
    // Holds for the refused certificate too: TLS is negotiated inside the channel, so the channel
    // must have been opened first.
    EXPECT_GE(Channels(), Before + 1);
    if (!C.Connects) {
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(DbcDiag().substr(0, 6), "08001 ") << DbcDiag();
      Disconnect();
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << DbcDiag();
    // Asks the server about its own session, so the answer is what the database sees inside the
    // tunnel: the SSH encryption around it does not count, and SSL Mode=disable must give "clear"
    // even with Use SSL=true.
    EXPECT_EQ(Text(u"SELECT CASE WHEN ssl THEN 'tls' ELSE 'clear' END FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              C.Encrypted ? "tls" : "clear");
    EXPECT_EQ(Text(u"SELECT length(repeat('x', 2000000))"), "2000000");
    Disconnect();
  }
}

}  // namespace
}  // namespace qn
