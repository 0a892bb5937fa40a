// The OpenSSL transport against a real `openssl s_server` on loopback, with a test CA made
// by the openssl tool here: the handshake verifies the chain and the host name by default.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net/RkVioTcpSSL.h"
#include "net/support/LoopbackPeer.h"

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// server.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;

// Only the exact text "true" counts, not "1" or "TRUE". The null test comes first because a
// std::string must not be built from a null pointer.
bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// Cmd passes through the shell, so callers quote their paths. The redirection is appended at the
// end and would cover only the last part of a compound command.
bool RunQuietly(const std::string &Cmd) { return std::system((Cmd + " >/dev/null 2>&1").c_str()) == 0; }

// TTestPki: a CA and two server certificates signed by it: one for localhost and
// 127.0.0.1, one for another name only.
class TTestPki {
 public:
  // If no directory can be made, Dir stays empty and Ready false: the destructor then removes
  // nothing and SetUp reports the failure.
  TTestPki() {
    char Template[] = "/tmp/qn-tls-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    Dir = Template;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before openssl reads it. The section names srv and other are also the names passed to
    // Server, which selects its extensions by them.
    std::ofstream(Dir + "/pki.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n"
                                    << "[dn]\nCN = Quillonar Test CA\n"
                                    << "[ca]\nbasicConstraints = critical, CA:TRUE\n"
                                    << "keyUsage = critical, keyCertSign, cRLSign\n"
                                    << "[srv]\nbasicConstraints = critical, CA:FALSE\n"
                                    << "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                    << "extendedKeyUsage = serverAuth\n"
                                    << "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
                                    << "[other]\nbasicConstraints = critical, CA:FALSE\n"
                                    << "extendedKeyUsage = serverAuth\n"
                                    << "subjectAltName = DNS:other.example\n";
    // Opens a single quote that each use closes after the file name: D + "ca.key'" becomes
    // '/tmp/qn-tls-XXXXXX/ca.key' with the real suffix filled in.
    const std::string D = "'" + Dir + "/";
    // The CA must come first, since Server signs with its key. The chain stops at the first
    // command that fails and leaves Ready false.
    Ready = RunQuietly("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + D + "ca.key' -out " + D +
                       "ca.crt' -config " + D + "pki.cnf' -extensions ca") &&
            Server("srv", "localhost") && Server("other", "other.example");
  }
  ~TTestPki() {
    if (!Dir.empty()) {
      RunQuietly("rm -rf '" + Dir + "'");
    }
  }
  std::string File(const std::string &Name) const { return Dir + "/" + Name; }

  std::string Dir;
  bool Ready = false;

 private:
  // Makes a key and a signing request, then signs the request with the CA. The alternative names
  // come from the configuration section called Name, not from the request. CN goes into the
  // command unquoted, so it must hold no shell characters.
  bool Server(const std::string &Name, const std::string &CN) {
    const std::string D = "'" + Dir + "/";
    return RunQuietly("openssl req -newkey rsa:2048 -nodes -keyout " + D + Name + ".key' -out " + D + Name +
                      ".csr' -subj /CN=" + CN) &&
           RunQuietly("openssl x509 -req -days 2 -in " + D + Name + ".csr' -CA " + D + "ca.crt' -CAkey " + D +
                      "ca.key' -CAcreateserial -out " + D + Name + ".crt' -extfile " + D + "pki.cnf' -extensions " +
                      Name);
  }
};

// TSServer: `openssl s_server -www` with one certificate on a free loopback port; stopped
// (and waited for) at the end.
class TSServer {
 public:
  TSServer(const TTestPki &Pki, const std::string &Name) {
    {
      test::TLoopbackListener Probe;
      FPort = Probe.Port();
    }
    // These strings are named locals because Argv and the file action keep only pointers into
    // them, which must stay valid until the spawn.
    const std::string Accept = "127.0.0.1:" + std::to_string(FPort);
    const std::string Cert = Pki.File(Name + ".crt");
    const std::string Key = Pki.File(Name + ".key");
    const std::string Log = Pki.File(Name + ".log");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added: standard output is opened on the log first, then
    // standard error is made a copy of it. Swapped, errors would go to the test's own output.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    const char *Argv[] = {"openssl",    "s_server", "-accept",   Accept.c_str(), "-cert",
                          Cert.c_str(), "-key",     Key.c_str(), "-www",         nullptr};
    const int R = posix_spawnp(&FPid, "openssl", &Actions, nullptr, const_cast<char **>(Argv), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (R != 0) {
      // The process id is unspecified after a failed spawn; -1 keeps the destructor from
      // signalling some other process.
      FPid = -1;
      return;
    }
    // Up to 200 tries with 25 ms pauses, about five seconds plus connect time. The probe is plain
    // TCP without a handshake, so it shows only that the server is listening.
    for (int I = 0; I < 200; ++I) {
      TRkVioTcp Probe(nullptr, u"", u"127.0.0.1", FPort, TIPVersion::ivIPv4);
      if (Probe.TryConnect()) {
        FReady = true;
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
  }
  ~TSServer() {
    // The guard matters: kill with -1 would signal each process the user may signal. The waitpid
    // call then reaps the child so that no zombie remains.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

 private:
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

class OpenSslTransportTest : public ::testing::Test {
 protected:
  // The stages leave distinct traces for SetUp: a null Pki means the tool is missing, and Pki
  // without Ready means making the certificates failed. In both cases the server pointers stay
  // null.
  static void SetUpTestSuite() {
    if (!RunQuietly("openssl version")) {
      return;
    }
    Pki = new TTestPki();
    if (Pki->Ready) {
      Good = new TSServer(*Pki, "srv");
      Other = new TSServer(*Pki, "other");
    }
  }
  static void TearDownTestSuite() {
    // The servers go before the PKI, because deleting that removes the directory holding their
    // keys and logs.
    delete Good;
    delete Other;
    delete Pki;
    Good = Other = nullptr;
    Pki = nullptr;
  }
  void SetUp() override {
    if (Pki == nullptr) {
      // A missing tool is an error under CI, so that these tests cannot drop out unnoticed there;
      // elsewhere they are skipped.
      if (UnderCI()) {
        FAIL() << "the openssl tool is missing (Debian package openssl)";
      }
      GTEST_SKIP() << "the openssl tool is missing: install the Debian package openssl";
    }
    // Must precede the next check: without a ready PKI, Good and Other are null, and this
    // assertion returns before they are used.
    ASSERT_TRUE(Pki->Ready) << "making the test CA failed";
    ASSERT_TRUE(Good->Ready() && Other->Ready()) << "openssl s_server did not start";
  }

  // Gives the path of the CA file, not its contents.
  static String Ca() { return Utf8ToString(Pki->File("ca.crt")); }

  // Handshake: connects and switches to TLS; the error text, or empty.
  static std::string Handshake(TRkVioTcpSSL &V) {
    V.SetConnectionTimeout(5);
    // Connect stands outside the try block, so a TCP failure ends the test as an exception and is
    // not taken for a refused handshake.
    V.Connect();
    try {
      V.SetIsSecure(true);
    } catch (const Exception &E) {
      return E.what();
    }
    return {};
  }

  static TTestPki *Pki;
  static TSServer *Good;
  static TSServer *Other;
};

TTestPki *OpenSslTransportTest::Pki = nullptr;
TSServer *OpenSslTransportTest::Good = nullptr;
TSServer *OpenSslTransportTest::Other = nullptr;

TEST_F(OpenSslTransportTest, VerifiedConnectionCarriesData) {
  // The srv certificate lists one DNS name and one IP address; the two rounds check each kind of
  // match.
  for (const char16_t *Host : {u"localhost", u"127.0.0.1"}) {
    SCOPED_TRACE(StringToUtf8(Host));
    TRkVioTcpSSL V(Host, Good->Port(), u"", u"", Ca(), u"", u"", TIPVersion::ivIPv4);
    ASSERT_EQ(Handshake(V), "");
    ASSERT_TRUE(V.IsSecure());
    auto Cert = V.GetPeerCertificate();
    EXPECT_EQ(Cert->Subject(), "/CN=localhost");
    EXPECT_EQ(Cert->Issuer(), "/CN=Quillonar Test CA");
    const std::string Request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(V.Write(reinterpret_cast<const Byte *>(Request.data()), 0, static_cast<Integer>(Request.size())),
              static_cast<Integer>(Request.size()));
    // Exactly the length of "HTTP/1.0 200 ok", the start of the reply.
    Byte Head[15];
    ASSERT_EQ(V.Read(Head, 0, 15), 15);
    EXPECT_EQ(std::string(Head, Head + 15), "HTTP/1.0 200 ok");
  }
}

TEST_F(OpenSslTransportTest, ReconnectStartsPlainAndSecuresAgain) {
  TRkVioTcpSSL V(u"localhost", Good->Port(), u"", u"", Ca(), u"", u"", TIPVersion::ivIPv4);
  ASSERT_EQ(Handshake(V), "");
  V.Close();
  V.Connect();
  // The old TLS connection belongs to the closed socket.
  EXPECT_FALSE(V.IsSecure());
  EXPECT_THROW(V.GetPeerCertificate(), EAssertionFailed);
  // The same object completes a second handshake, so Close and Connect leave it able to secure a
  // new socket.
  ASSERT_NO_THROW(V.SetIsSecure(true));
  const std::string Request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(V.Write(reinterpret_cast<const Byte *>(Request.data()), 0, static_cast<Integer>(Request.size())),
            static_cast<Integer>(Request.size()));
  Byte Head[8];
  ASSERT_EQ(V.Read(Head, 0, 8), 8);
  EXPECT_EQ(std::string(Head, Head + 8), "HTTP/1.0");
}

TEST_F(OpenSslTransportTest, RefusesWrongNameAndUnknownAuthority) {
  struct TCase {
    const char *Name;
    const char16_t *Host;
    bool OtherServer;
    bool WithCa;
    const char *Reason;
  };
  // Each row breaks one thing. The first two trust the CA but reach the server whose certificate
  // names only other.example, so the chain passes and the name or address check fails. The last
  // has the right name but passes an empty CA, so the chain fails.
  const TCase Cases[] = {
      {"certificate for another name", u"localhost", true, true, "hostname mismatch"},
      {"address not in the certificate", u"127.0.0.1", true, true, "IP address mismatch"},
      {"CA not trusted (system roots only)", u"localhost", false, false, "unable to get local issuer certificate"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TRkVioTcpSSL V(C.Host, C.OtherServer ? Other->Port() : Good->Port(), u"", u"", C.WithCa ? Ca() : String(), u"", u"",
                   TIPVersion::ivIPv4);
    const std::string Error = Handshake(V);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(Error.rfind("SSL_do_handshake = ", 0), 0u) << Error;
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
    EXPECT_FALSE(V.IsSecure());
    EXPECT_THROW(V.GetPeerCertificate(), EAssertionFailed);
  }
}

TEST_F(OpenSslTransportTest, MissingCaFileFailsInsteadOfFallingBack) {
  // Host and server are the good pair, so the CA path is the only thing that can fail. The error
  // comes from SetIsSecure, since Handshake would not return one from Connect.
  TRkVioTcpSSL V(u"localhost", Good->Port(), u"", u"", Utf8ToString(Pki->File("missing.crt")), u"", u"",
                 TIPVersion::ivIPv4);
  const std::string Error = Handshake(V);
  EXPECT_EQ(Error.rfind("Cannot load the certificate authorities", 0), 0u) << Error;
  EXPECT_FALSE(V.IsSecure());
}

TEST_F(OpenSslTransportTest, PlainUntilSecured) {
  // Before the switch the transport is plain TCP: the server sees no ClientHello and
  // answers nothing a TLS reader would take.
  TRkVioTcpSSL V(u"localhost", Good->Port(), u"", u"", Ca(), u"", u"", TIPVersion::ivIPv4);
  V.SetConnectionTimeout(5);
  V.Connect();
  EXPECT_FALSE(V.IsSecure());
  // The two refusals differ: V is connected but asks for false, while NotConnected asks for true
  // without a connection. SetIsSecure needs both true and an open connection.
  EXPECT_THROW(V.SetIsSecure(false), EAssertionFailed);
  TRkVioTcpSSL NotConnected(u"localhost", Good->Port(), u"", u"", Ca(), u"", u"", TIPVersion::ivIPv4);
  EXPECT_THROW(NotConnected.SetIsSecure(true), EAssertionFailed);
}

}  // namespace
}  // namespace qn
