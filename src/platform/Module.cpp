#include "platform/Module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace qn {

AnsiString GetThisModulePath() {
  Dl_info Info{};
  if (dladdr(reinterpret_cast<void *>(&GetThisModulePath), &Info) == 0 || Info.dli_fname == nullptr) {
    return AnsiString();
  }
  // The loader reports the name the module was opened by, which may be relative.
  char Resolved[PATH_MAX];
  if (realpath(Info.dli_fname, Resolved) != nullptr) {
    return AnsiString(Resolved);
  }
  return AnsiString(Info.dli_fname);
}

}  // namespace qn
