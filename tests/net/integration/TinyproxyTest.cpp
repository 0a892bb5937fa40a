// The HTTP CONNECT handshake against a real proxy: Debian's tinyproxy, started here on a
// free loopback port with its own configuration, tunnelling to a loopback echo server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net/RkVioTcp.h"
#include "net/support/LoopbackPeer.h"

extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string FindTinyproxy() {
  for (const char *P : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"}) {
    if (access(P, X_OK) == 0) {
      return P;
    }
  }
  return {};
}

bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// TTinyproxy: one tinyproxy in the foreground with Basic authentication, stopped (and
// waited for) at the end.
class TTinyproxy {
 public:
  TTinyproxy(const std::string &Binary, const std::string &User, const std::string &Password) {
    char Template[] = "/tmp/qn-tinyproxy-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    FDir = Template;
    {
      // A free port: taken from a listener that is closed again right away.
      test::TLoopbackListener Probe;
      FPort = Probe.Port();
    }
    const std::string Conf = FDir + "/tinyproxy.conf";
    std::ofstream(Conf) << "Port " << FPort << "\n"
                        << "Listen 127.0.0.1\n"
                        << "Allow 127.0.0.1\n"
                        << "Timeout 10\n"
                        << "MaxClients 8\n"
                        << "LogLevel Error\n"
                        << "LogFile \"" << FDir << "/tinyproxy.log\"\n"
                        << "DisableViaHeader Yes\n"
                        << "BasicAuth " << User << " " << Password << "\n";
    if (geteuid() == 0) {
      // Run unprivileged; tinyproxy then needs to write its log there.
      chmod(FDir.c_str(), 0777);
      std::ofstream(Conf, std::ios::app) << "User nobody\nGroup nogroup\n";
    }
    const char *Argv[] = {Binary.c_str(), "-d", "-c", Conf.c_str(), nullptr};
    if (posix_spawn(&FPid, Binary.c_str(), nullptr, nullptr, const_cast<char **>(Argv), environ) != 0) {
      FPid = -1;
      return;
    }
    // Ready once it accepts connections.
    for (int I = 0; I < 600; ++I) {
      TRkVioTcp Probe(nullptr, u"", u"127.0.0.1", FPort, TIPVersion::ivIPv4);
      if (Probe.TryConnect()) {
        FReady = true;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  ~TTinyproxy() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I) {
        std::this_thread::sleep_for(20ms);
      }
      if (waitpid(FPid, &Status, WNOHANG) == 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &Status, 0);
      }
    }
    if (!FDir.empty()) {
      std::string Cmd = "rm -rf '" + FDir + "'";
      int R = std::system(Cmd.c_str());
      (void)R;
    }
  }

  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

 private:
  std::string FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

class TinyproxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Binary = FindTinyproxy();
    if (Binary.empty()) {
      if (UnderCI()) {
        FAIL() << "tinyproxy is missing (Debian package tinyproxy)";
      }
      GTEST_SKIP() << "tinyproxy is missing: install the Debian package tinyproxy";
    }
    Proxy = std::make_unique<TTinyproxy>(Binary, "quser", "qsecret");
    ASSERT_TRUE(Proxy->Ready()) << "tinyproxy did not start";
  }

  std::unique_ptr<TTinyproxy> Proxy;
};

TEST_F(TinyproxyTest, TunnelsToTheTargetAndRefusesWithoutCredentials) {
  struct TCase {
    const char *Name;
    String User;
    String Password;
    std::string Error;  // empty: the tunnel works
  };
  const TCase Cases[] = {
      // The message holds the status line, none of the other header lines.
      {"no credentials", u"", u"", "HTTP error: 407 Proxy Authentication Required"},
      // tinyproxy answers a wrong password with 401
      {"wrong password", u"quser", u"wrong", "HTTP error: 401 Unauthorized"},
      {"right credentials", u"quser", u"qsecret", ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TScriptedServer Target([](int Fd) {
      std::string In = test::RecvExactly(Fd, 4);
      test::SendText(Fd, "pong:" + In);
      test::WaitClosed(Fd, 3000);
    });
    TProxyOptions P;
    P.SetHostname(u"127.0.0.1");
    P.SetPort(Proxy->Port());
    P.SetUsername(C.User);
    P.SetPassword(C.Password);
    TRkVioTcp V(&P, u"Quillonar", u"127.0.0.1", Target.Port(), TIPVersion::ivIPv4);
    V.SetConnectionTimeout(2);
    std::string Error;
    try {
      V.Connect();
    } catch (const SocketException &E) {
      Error = E.what();
    }
    if (!C.Error.empty()) {
      EXPECT_EQ(Error, C.Error);
      EXPECT_FALSE(V.Connected());
      // Let the target's accept time out quietly: nobody connects to it.
      TRkVioTcp Unblock(nullptr, u"", u"127.0.0.1", Target.Port(), TIPVersion::ivIPv4);
      Unblock.Connect();
      continue;
    }
    ASSERT_EQ(Error, "");
    const std::string Ping = "ping";
    ASSERT_EQ(V.Write(reinterpret_cast<const Byte *>(Ping.data()), 0, 4), 4);
    Byte Buf[9];
    ASSERT_EQ(V.Read(Buf, 0, 9), 9);
    EXPECT_EQ(std::string(Buf, Buf + 9), "pong:ping");
  }
}

}  // namespace
}  // namespace qn
