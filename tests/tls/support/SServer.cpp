#include "tls/support/SServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

extern char **environ;

namespace qn::test {

namespace {

int FreePort() {
  const int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  int Port = 0;
  if (bind(S, reinterpret_cast<sockaddr *>(&A), L) == 0 && getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
    Port = ntohs(A.sin_port);
  }
  close(S);
  return Port;
}

}  // namespace

TServer::TServer(const TToolDir &Dir, const std::vector<std::string> &Options) : FOut(Dir.Path("s_server.out")) {
  FPort = FreePort();
  if (FPort == 0 ||
      !Dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout s.key -out s.pem -days 2 -subj /CN=localhost "
               "-addext subjectAltName=DNS:localhost")) {
    return;
  }
  std::vector<std::string> Args = {"openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(FPort),
                                   "-cert",   Dir.Path("s.pem"), "-key",    Dir.Path("s.key")};
  Args.insert(Args.end(), Options.begin(), Options.end());
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // s_server ends at the end of its input: the input is a pipe held open until the end.
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    posix_spawn_file_actions_destroy(&Actions);
    return;
  }
  posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  posix_spawn_file_actions_addopen(&Actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  std::vector<char *> Argv;
  for (const std::string &A : Args) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
    FPid = -1;
  }
  posix_spawn_file_actions_destroy(&Actions);
  close(Pipe[0]);
  FStdin = Pipe[1];
}

TServer::~TServer() {
  if (FStdin >= 0) {
    close(FStdin);
  }
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    int Status = 0;
    waitpid(FPid, &Status, 0);
  }
}

std::string TServer::Output() const {
  std::string Text;
  if (FILE *F = std::fopen(FOut.c_str(), "rb")) {
    char Buf[4096];
    size_t N = 0;
    while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0) {
      Text.append(Buf, N);
    }
    std::fclose(F);
  }
  return Text;
}

bool TServer::WaitFor(const std::string &Text) const {
  for (int I = 0; I < 100; ++I) {
    if (Output().find(Text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TServer::Send(const std::string &Text) const {
  return FStdin >= 0 && write(FStdin, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
}

}  // namespace qn::test
