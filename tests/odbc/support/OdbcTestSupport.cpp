/*
 * Copies text between UTF-16 and SQLWCHAR arrays unit by unit, without recoding, and wraps dlopen
 * so that a failed load is kept as an error text instead of being thrown.
 */
#include "OdbcTestSupport.h"

#include <dlfcn.h>

namespace qn::test {

std::vector<SQLWCHAR> Wide(std::u16string_view Text) {
  std::vector<SQLWCHAR> Out(Text.begin(), Text.end());
  Out.push_back(0);
  return Out;
}

std::u16string FromWide(const SQLWCHAR *Text) {
  std::u16string Out;
  // A null pointer gives an empty text, as a lone terminator does.
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out.push_back(static_cast<char16_t>(*Text));
  }
  return Out;
}

std::string Utf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t C : Text) {
    // The test texts are ASCII; anything else shows as '?'.
    Out.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  }
  return Out;
}

TLoadedLibrary::TLoadedLibrary(const char *Path, int Flags) {
  FHandle = dlopen(Path, Flags);
  if (FHandle == nullptr) {
    const char *Msg = dlerror();
    FError = Msg != nullptr ? Msg : "dlopen failed";
  }
}

TLoadedLibrary::~TLoadedLibrary() {
  if (FHandle != nullptr) {
    dlclose(FHandle);
  }
}

// On Linux a null handle is RTLD_DEFAULT, so dlsym would search the whole process instead of
// failing.
void *TLoadedLibrary::Symbol(const char *Name) const { return FHandle != nullptr ? dlsym(FHandle, Name) : nullptr; }

}  // namespace qn::test
