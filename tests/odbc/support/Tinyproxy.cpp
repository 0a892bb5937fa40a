/*
 * Runs a tinyproxy process for the lifetime of one object. The constructor makes a folder under
 * /tmp, writes the configuration into it, spawns the program and polls its port; the destructor
 * ends the process first and then removes the folder with the log. If the program, the folder or
 * the spawn fails, construction still completes and Ready() stays false.
 */
#include "odbc/support/Tinyproxy.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace qn::test {

namespace {

using namespace std::chrono_literals;

// Binding to port 0 makes the kernel choose an unused port, which getsockname reads back. The
// socket is closed so that tinyproxy can bind that number; 0 means that no port was found.
int FreePort() {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof A;
  int Port = 0;
  if (bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &Len) == 0) {
    Port = ntohs(A.sin_port);
  }
  close(Fd);
  return Port;
}

}  // namespace

TTinyproxy::TTinyproxy(const std::string &User, const std::string &Password) {
  std::string Binary;
  for (const char *P : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
    if (access(P, X_OK) == 0) {
      Binary = P;
    }
  }
  char Template[] = "/tmp/qn-odbc-tinyproxy-XXXXXX";
  if (Binary.empty() || mkdtemp(Template) == nullptr) {
    return;
  }
  FDir = Template;
  FPort = FreePort();
  const std::string Conf = FDir + "/tinyproxy.conf";
  std::ofstream(Conf) << "Port " << FPort << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                      << "MaxClients 16\nLogLevel Info\nLogFile \"" << FDir << "/tinyproxy.log\"\n"
                      << "DisableViaHeader Yes\nBasicAuth " << User << " " << Password << "\n";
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
  // The child needs time to start listening: up to 200 tries, 50 ms apart, give it about ten
  // seconds.
  for (int I = 0; I < 200 && !FReady; ++I) {
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(FPort));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FReady = connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0;
    close(Fd);
    if (!FReady) {
      std::this_thread::sleep_for(50ms);
    }
  }
}

TTinyproxy::~TTinyproxy() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    int Status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so SIGTERM gets about two
    // seconds (100 times 20 ms).
    for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I) {
      std::this_thread::sleep_for(20ms);
    }
    // A child already reaped in the loop makes this call return -1, not 0, so SIGKILL goes only to
    // one still running.
    if (waitpid(FPid, &Status, WNOHANG) == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &Status, 0);
    }
  }
  if (!FDir.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(FDir, Ignored);
  }
}

std::string TTinyproxy::Log() const {
  std::ifstream In(FDir + "/tinyproxy.log");
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

}  // namespace qn::test
