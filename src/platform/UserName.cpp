/*
 * Looks up the effective user's name in the password database, growing the buffer until the entry
 * fits.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qn {

AnsiString GetLoginUserName() {
  long Hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buf(Hint > 0 ? static_cast<size_t>(Hint) : 1024);
  passwd Entry;
  passwd *Found = nullptr;
  for (;;) {
    int R = getpwuid_r(geteuid(), &Entry, Buf.data(), Buf.size(), &Found);
    // Doubles the buffer when the entry does not fit; from 1 MiB on it gives up and the name stays
    // empty.
    if (R == ERANGE && Buf.size() < (1u << 20)) {
      Buf.resize(Buf.size() * 2);
      continue;
    }
    break;
  }
  if (Found != nullptr && Found->pw_name != nullptr && *Found->pw_name != '\0') {
    return Found->pw_name;
  }
  return {};
}

}  // namespace qn
