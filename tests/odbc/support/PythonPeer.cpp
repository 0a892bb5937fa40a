/*
 * Starts a Python script as a child process, learns its port through a pipe, and makes a throwaway
 * certificate with the openssl command. The peer's constructor blocks until the script has written
 * a whole line or its output has ended, so the port has to be the first line printed. Failures do
 * not throw.
 */
#include "odbc/support/PythonPeer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char **environ;

namespace qn::test {

TPythonPeer::TPythonPeer(const std::string &Script, const std::vector<std::string> &Args) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  std::vector<std::string> All = {"python3", Script};
  All.insert(All.end(), Args.begin(), Args.end());
  std::vector<char *> Argv;
  for (std::string &A : All) {
    Argv.push_back(A.data());
  }
  Argv.push_back(nullptr);
  if (posix_spawnp(&FPid, "python3", &Actions, nullptr, Argv.data(), environ) != 0) {
    FPid = -1;
  }
  posix_spawn_file_actions_destroy(&Actions);
  // The parent's write end has to go, or the loop below would never see the end of the pipe when
  // the script exits without printing a line.
  close(Pipe[1]);
  std::string Line;
  char C;
  while (FPid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n') {
    Line += C;
  }
  close(Pipe[0]);
  FPort = std::atoi(Line.c_str());
}

void TPythonPeer::Stop() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    int Status = 0;
    // Reaps the child so that no zombie stays. Resetting FPid then makes a second call, such as
    // the destructor's, do nothing.
    waitpid(FPid, &Status, 0);
    FPid = -1;
  }
}

TTestCertificate::TTestCertificate() {
  char Folder[] = "/tmp/qn-test-cert.XXXXXX";
  if (mkdtemp(Folder) == nullptr) {
    return;
  }
  FDir = Folder;
  const std::string Command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + FDir +
                              "/t.key' -out '" + FDir + "/t.pem' >/dev/null 2>&1";
  if (std::system(Command.c_str()) == 0) {
    FCert = FDir + "/t.pem";
    FKey = FDir + "/t.key";
  }
}

TTestCertificate::~TTestCertificate() {
  if (!FDir.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(FDir, Ignored);
  }
}

}  // namespace qn::test
