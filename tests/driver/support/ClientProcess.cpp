/*
 * Runs a client program as a child process with its three standard streams on pipes, and writes
 * the ODBC configuration that leads such a client to the test server. RunClient builds the child's
 * environment, spawns it, then feeds its input and drains both outputs from a single poll loop
 * until both outputs close or the time limit passes, and reaps it last. TClientConfig owns a
 * temporary folder whose paths Env() hands out, so it must outlive each run that uses them.
 */
#include "driver/support/ClientProcess.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace qn::test {
namespace {

// Owns one descriptor, -1 meaning none. Close resets it, so closing early and again in the
// destructor is harmless.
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

// LoadedLibrary: the path of the loaded library whose file name starts with Name, or "".
std::string LoadedLibrary(std::string_view Name) {
  struct TSearch {
    std::string_view Name;
    std::string Found;
  } Search{Name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Data) {
        auto *S = static_cast<TSearch *>(Data);
        std::string_view Path = Info->dlpi_name != nullptr ? Info->dlpi_name : "";
        size_t Slash = Path.rfind('/');
        // The main program is listed with an empty name, so it has no slash and is passed over.
        // The prefix match accepts a versioned name: "libasan.so" finds "libasan.so.8".
        if (Slash != std::string_view::npos && Path.substr(Slash + 1).starts_with(S->Name)) {
          S->Found = std::string(Path);
          // A non-zero return ends the iteration, so the first match wins.
          return 1;
        }
        return 0;
      },
      &Search);
  return Search.Found;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string> &Extra) {
  std::vector<std::string> Env;
  for (char **P = environ; *P != nullptr; ++P) {
    std::string_view Entry(*P);
    // Inherited values are dropped so that they cannot compete with the ones added below.
    if (Entry.starts_with("LD_PRELOAD=") || Entry.starts_with("ASAN_OPTIONS=")) {
      continue;
    }
    Env.emplace_back(Entry);
  }
  if (std::string Runtime = LoadedLibrary("libasan.so"); !Runtime.empty()) {
    // The C++ run time comes first too: the sanitizer binds its exception hooks at start-up,
    // before a C client loads the driver.
    Env.push_back("LD_PRELOAD=" + Runtime + ":" + LoadedLibrary("libstdc++.so"));
    // The clients' own faults are not ours to report (Python's allocations, iusql's
    // overlapping strncpy); memory errors in the driver still end the client.
    Env.emplace_back(
        "ASAN_OPTIONS=detect_leaks=0:detect_odr_violation=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:"
        "intercept_strndup=0");
  }
  Env.insert(Env.end(), Extra.begin(), Extra.end());
  return Env;
}

// The result points into Strings, which must stay alive and unchanged until the spawn. The closing
// null ends the array, as argv and envp require.
std::vector<char *> Pointers(std::vector<std::string> &Strings) {
  std::vector<char *> Out;
  for (auto &S : Strings) {
    Out.push_back(S.data());
  }
  Out.push_back(nullptr);
  return Out;
}

}  // namespace

bool InPath(const std::string &Program) {
  const char *Path = std::getenv("PATH");
  std::stringstream Dirs(Path != nullptr ? Path : "/usr/bin:/bin");
  for (std::string Dir; std::getline(Dirs, Dir, ':');) {
    if (!Dir.empty() && ::access((Dir + "/" + Program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

TClientResult RunClient(const std::vector<std::string> &Args, const std::string &Input,
                        const std::vector<std::string> &Env, std::chrono::seconds Limit) {
  TClientResult Result;
  std::vector<std::string> ArgStrings = Args;
  std::vector<std::string> EnvStrings = ChildEnvironment(Env);
  std::vector<char *> Argv = Pointers(ArgStrings);
  std::vector<char *> Envp = Pointers(EnvStrings);

  int InPipe[2], OutPipe[2], ErrPipe[2];
  // Without O_CLOEXEC the child would inherit the write end of its own input and never see end of
  // file. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (::pipe2(InPipe, O_CLOEXEC) != 0) {
    Result.Err = "pipe failed";
    return Result;
  }
  TFd InRead{InPipe[0]}, InWrite{InPipe[1]};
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
  posix_spawn_file_actions_adddup2(&Actions, InRead.Fd, 0);
  posix_spawn_file_actions_adddup2(&Actions, OutWrite.Fd, 1);
  posix_spawn_file_actions_adddup2(&Actions, ErrWrite.Fd, 2);
  pid_t Pid = -1;
  // The error comes back as the return value, not in errno.
  int SpawnError = ::posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  // While the parent still held the child's write ends, reading the outputs would never reach end
  // of file and the loop would run to the deadline.
  InRead.Close();
  OutWrite.Close();
  ErrWrite.Close();
  if (SpawnError != 0) {
    Result.Err = "cannot run " + Args[0] + ": error " + std::to_string(SpawnError);
    return Result;
  }
  // A client that stops reading must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(InWrite.Fd, F_SETFL, O_NONBLOCK);

  size_t Written = 0;
  if (Input.empty()) {
    InWrite.Close();
  }
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  bool TimedOut = false;
  while (OutRead.Fd >= 0 || ErrRead.Fd >= 0) {
    // poll ignores negative descriptors, so closed streams keep their slots and the indexes stay
    // fixed.
    pollfd Fds[3] = {{OutRead.Fd, POLLIN, 0}, {ErrRead.Fd, POLLIN, 0}, {InWrite.Fd, POLLOUT, 0}};
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout, which means waiting forever, from reaching poll.
    if (Left.count() <= 0) {
      TimedOut = true;
      break;
    }
    int N = ::poll(Fds, 3, static_cast<int>(Left.count()));
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N < 0) {
      break;
    }
    TFd *Sources[2] = {&OutRead, &ErrRead};
    std::string *Sinks[2] = {&Result.Out, &Result.Err};
    for (int I = 0; I < 2; ++I) {
      // A hang-up may arrive without POLLIN, so any event leads to a read, which returns leftover
      // data or end of file.
      if (Fds[I].fd < 0 || Fds[I].revents == 0) {
        continue;
      }
      char Buffer[4096];
      ssize_t Got = ::read(Fds[I].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        Sinks[I]->append(Buffer, static_cast<size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        Sources[I]->Close();
      }
    }
    if (Fds[2].fd >= 0 && Fds[2].revents != 0) {
      // The pipe is non-blocking and may take only part: if 4 of 10 bytes go, Written is 4 and the
      // next write starts there.
      ssize_t Put = ::write(InWrite.Fd, Input.data() + Written, Input.size() - Written);
      if (Put > 0) {
        Written += static_cast<size_t>(Put);
      }
      // Closing after the last byte gives the child end of file. If it closed its input early,
      // only the writing stops; its outputs are still read.
      if ((Put < 0 && errno != EAGAIN && errno != EINTR) || Written == Input.size()) {
        InWrite.Close();
      }
    }
  }
  if (TimedOut) {
    ::kill(Pid, SIGKILL);
    Result.Err += "\n" + Args[0] + " did not finish in time";
  }
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  // A timed-out run keeps ExitCode -1 even if the child exited just before the kill.
  if (WIFEXITED(Status) && !TimedOut) {
    Result.ExitCode = WEXITSTATUS(Status);
  } else if (WIFSIGNALED(Status)) {
    Result.Err += "\n" + Args[0] + " died from signal " + std::to_string(WTERMSIG(Status));
  }
  return Result;
}

TClientConfig::TClientConfig(const TTestServerEnv &Server) : FServer(Server) {
  std::string Pattern = (std::filesystem::temp_directory_path() / "quillonar-clients-XXXXXX").string();
  // mkdtemp fills in the X's in place. On failure FFolder stays empty, which Ready() reports and
  // the destructor checks.
  if (::mkdtemp(Pattern.data()) == nullptr) {
    return;
  }
  FFolder = Pattern;
  // Each temporary stream closes at the end of its statement, so both files are complete before a
  // client starts.
  std::ofstream(FFolder + "/odbcinst.ini") << "[Quillonar Test]\nDriver = " << QN_DRIVER_PATH << "\n";
  std::ofstream(FFolder + "/odbc.ini") << "[" << DataSource() << "]\nDriver = Quillonar Test\nServer = " << Server.Host
                                       << "\nPort = " << Server.Port << "\nDatabase = " << Server.Database
                                       << "\nUser ID = " << Server.Scram.User
                                       << "\nPassword = " << Server.Scram.Password << "\nSSL Mode = disable\n";
}

TClientConfig::~TClientConfig() {
  if (!FFolder.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }
}

std::string TClientConfig::ConnectionString() const {
  // The driver name must match the section written to odbcinst.ini. Braces let the password
  // contain a semicolon.
  return "DRIVER={Quillonar Test};Server=" + FServer.Host + ";Port=" + std::to_string(FServer.Port) +
         ";Database=" + FServer.Database + ";User ID=" + FServer.Scram.User + ";Password={" + FServer.Scram.Password +
         "};SSL Mode=disable";
}

std::vector<std::string> TClientConfig::Env() const {
  return {"ODBCSYSINI=" + FFolder, "ODBCINSTINI=odbcinst.ini", "ODBCINI=" + FFolder + "/odbc.ini", "LC_ALL=C.UTF-8"};
}

}  // namespace qn::test
