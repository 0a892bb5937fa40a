/*
 * Runs psql as a child process with a rebuilt environment and collects its two output streams
 * through pipes until both end or the time limit passes. The argument and environment strings are
 * built first and handed over as pointer arrays. One poll loop drains both pipes, and only then is
 * the child waited for and its exit status taken.
 */
#include "support/Psql.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

extern char **environ;

namespace qn::test {
namespace {

constexpr auto RunLimit = std::chrono::seconds(60);

// ChildEnvironment: ours without libpq's PG* settings and the locale (psql's own messages
// stay in English), plus the connection's password and limits.
std::vector<std::string> ChildEnvironment(const TTestRole &Role) {
  std::vector<std::string> Env;
  for (char **P = environ; *P != nullptr; ++P) {
    const std::string_view Entry(*P);
    // The LANG prefix also takes out LANGUAGE, which can choose the message language too. Dropping
    // inherited entries first keeps the names added below from appearing twice.
    if (Entry.starts_with("PG") || Entry.starts_with("LC_") || Entry.starts_with("LANG")) {
      continue;
    }
    Env.emplace_back(Entry);
  }
  Env.push_back("PGPASSWORD=" + Role.Password);
  Env.emplace_back("PGCONNECT_TIMEOUT=10");
  Env.emplace_back("PGCLIENTENCODING=UTF8");
  Env.emplace_back("PGOPTIONS=-c statement_timeout=30000");
  Env.emplace_back("LC_ALL=C");
  return Env;
}

// The list ends in a null pointer, as posix_spawn expects. The pointers lead into the strings
// themselves, so Strings must stay alive and unchanged until the spawn call is over.
std::vector<char *> Pointers(std::vector<std::string> &Strings) {
  std::vector<char *> Out;
  Out.reserve(Strings.size() + 1);
  for (auto &S : Strings) {
    Out.push_back(S.data());
  }
  Out.push_back(nullptr);
  return Out;
}

struct TFd {
  int Fd = -1;
  ~TFd() { Close(); }
  void Close() {
    if (Fd >= 0) {
      ::close(Fd);
      Fd = -1;
    }
  }
};

}  // namespace

TPsqlResult RunPsql(const TTestServerEnv &Server, const TTestRole &Role, const std::string &Sql) {
  TPsqlResult Result;
  std::vector<std::string> Args = {Server.Psql, "-X",        "-w", "-q",
                                   "-A",        "-t",        "-v", "ON_ERROR_STOP=1",
                                   "-h",        Server.Host, "-p", std::to_string(Server.Port),
                                   "-U",        Role.User,   "-d", Server.Database,
                                   "-c",        Sql};
  std::vector<std::string> Env = ChildEnvironment(Role);
  std::vector<char *> Argv = Pointers(Args);
  std::vector<char *> Envp = Pointers(Env);

  int OutPipe[2];
  int ErrPipe[2];
  // Close-on-exec keeps the original pipe ends out of psql; the copies that dup2 makes as 1 and 2
  // stay open there.
  if (::pipe2(OutPipe, O_CLOEXEC) != 0) {
    Result.Err = "pipe failed";
    return Result;
  }
  TFd OutRead{OutPipe[0]}, OutWrite{OutPipe[1]};
  if (::pipe2(ErrPipe, O_CLOEXEC) != 0) {
    Result.Err = "pipe failed";
    return Result;
  }
  TFd ErrRead{ErrPipe[0]}, ErrWrite{ErrPipe[1]};

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, OutWrite.Fd, 1);
  posix_spawn_file_actions_adddup2(&Actions, ErrWrite.Fd, 2);
  pid_t Pid = -1;
  const int SpawnError = ::posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  // The parent must drop its write ends, or the reads would not see end of file after psql exits.
  OutWrite.Close();
  ErrWrite.Close();
  if (SpawnError != 0) {
    Result.Err = "cannot run " + Server.Psql + ": " + std::to_string(SpawnError);
    return Result;
  }

  const auto Deadline = std::chrono::steady_clock::now() + RunLimit;
  bool TimedOut = false;
  // Both pipes are read as they fill: reading one to its end first could stall psql on the other
  // once that is full.
  while (OutRead.Fd >= 0 || ErrRead.Fd >= 0) {
    // poll ignores a negative descriptor, so a stream that has ended drops out while the other is
    // still read.
    pollfd Fds[2] = {{OutRead.Fd, POLLIN, 0}, {ErrRead.Fd, POLLIN, 0}};
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      TimedOut = true;
      break;
    }
    const int N = ::poll(Fds, 2, static_cast<int>(Left.count()));
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N < 0) {
      break;
    }
    TFd *Sources[2] = {&OutRead, &ErrRead};
    std::string *Sinks[2] = {&Result.Out, &Result.Err};
    for (int I = 0; I < 2; ++I) {
      if (Fds[I].fd < 0 || Fds[I].revents == 0) {
        continue;
      }
      char Buffer[4096];
      const ssize_t Got = ::read(Fds[I].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        Sinks[I]->append(Buffer, static_cast<size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        Sources[I]->Close();
      }
    }
  }
  if (TimedOut || OutRead.Fd >= 0 || ErrRead.Fd >= 0) {
    ::kill(Pid, SIGKILL);
    Result.Err += "\npsql did not finish in time";
  }
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  // A run cut off by the limit, or one ended by a signal, keeps the initial -1.
  if (WIFEXITED(Status) && !TimedOut) {
    Result.ExitCode = WEXITSTATUS(Status);
  }
  // Only one newline goes, so "42\n" becomes "42", while a result whose last row is empty still
  // shows that row's line break.
  if (!Result.Out.empty() && Result.Out.back() == '\n') {
    Result.Out.pop_back();
  }
  return Result;
}

}  // namespace qn::test
