// Helpers for the odbc tests: wide text in SQLWCHAR buffers and a loaded shared library.
#pragma once

#include <sql.h>
#include <string>
#include <vector>

namespace qn::test {

// Wide: the text as a zero-terminated SQLWCHAR array.
std::vector<SQLWCHAR> Wide(std::u16string_view Text);
// FromWide: the zero-terminated text at Text.
std::u16string FromWide(const SQLWCHAR *Text);
// Utf8: for readable assertion messages.
std::string Utf8(std::u16string_view Text);

// TLoadedLibrary: a dlopen handle, closed on destruction.
class TLoadedLibrary {
 public:
  explicit TLoadedLibrary(const char *Path, int Flags);
  ~TLoadedLibrary();
  TLoadedLibrary(const TLoadedLibrary &) = delete;
  TLoadedLibrary &operator=(const TLoadedLibrary &) = delete;

  bool Loaded() const { return FHandle != nullptr; }
  const std::string &Error() const { return FError; }
  void *Symbol(const char *Name) const;
  // Get: the symbol Name as a function pointer of type F, or nullptr.
  template <class F>
  F Get(const char *Name) const {
    return reinterpret_cast<F>(Symbol(Name));
  }

 private:
  void *FHandle = nullptr;
  std::string FError;
};

}  // namespace qn::test
