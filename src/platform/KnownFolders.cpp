/*
 * Finds per-user folders from the environment, with the password database as fallback, and
 * remembers the process's folder at load time. XdgFolder joins the helpers: an absolute variable
 * wins, otherwise the fallback path is appended to the home folder, and an empty result means no
 * home was found.
 */
#include "platform/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qn {

namespace {

AnsiString HomeFolder() {
  const char *Home = std::getenv("HOME");
  if (Home != nullptr && Home[0] == '/') {
    return Home;
  }
  long Hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; the search then starts with 1024 bytes. ERANGE
  // doubles the buffer until it has reached 1 MiB.
  std::vector<char> Buf(Hint > 0 ? static_cast<size_t>(Hint) : 1024);
  passwd Entry;
  passwd *Found = nullptr;
  for (;;) {
    int R = getpwuid_r(geteuid(), &Entry, Buf.data(), Buf.size(), &Found);
    if (R == ERANGE && Buf.size() < (1u << 20)) {
      Buf.resize(Buf.size() * 2);
      continue;
    }
    break;
  }
  if (Found != nullptr && Found->pw_dir != nullptr && Found->pw_dir[0] == '/') {
    return Found->pw_dir;
  }
  return {};
}

AnsiString WithoutTrailingSlash(AnsiString S) {
  // The size test keeps the root "/" itself.
  while (S.size() > 1 && S.back() == '/') {
    S.pop_back();
  }
  return S;
}

AnsiString CurrentFolder() {
  std::vector<char> Buf(4096);
  for (;;) {
    if (getcwd(Buf.data(), Buf.size()) != nullptr) {
      return Buf.data();
    }
    // Only ERANGE is cured by a larger buffer; a removed folder, for one, gives ENOENT.
    if (errno != ERANGE || Buf.size() >= (1u << 20)) {
      return {};
    }
    Buf.resize(Buf.size() * 2);
  }
}

// Read while the library's static objects are built, that is when it is loaded.
const AnsiString GStartupFolder = CurrentFolder();

// XdgFolder: $Variable when absolute, else the home folder and Fallback, then "/Quillonar".
AnsiString XdgFolder(const char *Variable, const char *Fallback) {
  const char *Xdg = std::getenv(Variable);
  AnsiString Base;
  if (Xdg != nullptr && Xdg[0] == '/') {
    Base = WithoutTrailingSlash(Xdg);
  } else {
    const AnsiString Home = HomeFolder();
    if (Home.empty()) {
      return {};
    }
    Base = WithoutTrailingSlash(Home) + Fallback;
  }
  // XDG_DATA_HOME=/ thus gives "/Quillonar", not "//Quillonar".
  if (Base == "/") {
    Base.clear();
  }
  return Base + "/Quillonar";
}

}  // namespace

AnsiString UserAppDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

AnsiString UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

const AnsiString &StartupFolder() { return GStartupFolder; }

}  // namespace qn
