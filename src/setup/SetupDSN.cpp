/*
 * Wraps the ODBC installer's wide-character functions in calls that take String and answer true or
 * false. BindEntryPoints looks the functions up by name and keeps them as pointers; each public
 * call asks GetLibrary() first and then tests its own pointer, so a missing function disables that
 * call alone. DSNExists does the most work of its own: it fetches the section names and searches
 * them.
 */
#include "setup/SetupDSN.h"

#include <dlfcn.h>

namespace qn {

namespace {

const String OdbcIni = u"odbc.ini";

// The cast copies nothing: the result points into S and is valid while S lives unchanged. It needs
// SQLWCHAR to be 16 bits wide, like char16_t.
const SQLWCHAR *W(const String &S) { return reinterpret_cast<const SQLWCHAR *>(S.c_str()); }

template <class F>
F Bind(void *Library, const char *Name) {
  // dlsym gives null for an unknown name, and that null is what the public calls test for.
  return reinterpret_cast<F>(dlsym(Library, Name));
}

}  // namespace

TSetupDSN::~TSetupDSN() = default;

void TSetupDSN::BindEntryPoints(void *Library) {
  TODBCDSN::BindEntryPoints(Library);
  FWriteDSNToIniW = Bind<TWriteDSNToIniW>(Library, "SQLWriteDSNToIniW");
  FRemoveDSNFromIniW = Bind<TRemoveDSNFromIniW>(Library, "SQLRemoveDSNFromIniW");
  FValidDSNW = Bind<TValidDSNW>(Library, "SQLValidDSNW");
  FWritePrivateProfileStringW = Bind<TWritePrivateProfileStringW>(Library, "SQLWritePrivateProfileStringW");
  FPostInstallerErrorW = Bind<TPostInstallerErrorW>(Library, "SQLPostInstallerErrorW");
  FGetProfile = Bind<TGetPrivateProfileStringW>(Library, "SQLGetPrivateProfileStringW");
}

bool TSetupDSN::CreateDSN(const String &Name, const String &Driver) {
  return GetLibrary() != nullptr && FWriteDSNToIniW != nullptr && FWriteDSNToIniW(W(Name), W(Driver)) != 0;
}

bool TSetupDSN::RemoveDSN(const String &Name) {
  return GetLibrary() != nullptr && FRemoveDSNFromIniW != nullptr && FRemoveDSNFromIniW(W(Name)) != 0;
}

bool TSetupDSN::SetDSNConnectionString(const String &Name, const String &Key, const String &Value) {
  return GetLibrary() != nullptr && FWritePrivateProfileStringW != nullptr &&
         FWritePrivateProfileStringW(W(Name), W(Key), W(Value), W(OdbcIni)) != 0;
}

bool TSetupDSN::CheckDSN(const String &Name) {
  return GetLibrary() != nullptr && FValidDSNW != nullptr && FValidDSNW(W(Name)) != 0;
}

bool TSetupDSN::DSNExists(const String &Name) {
  if (GetLibrary() == nullptr || FGetProfile == nullptr) {
    return false;
  }
  // The list of section names, each ended by a NUL.
  std::vector<SQLWCHAR> Buffer(65536, 0);
  const String Empty;
  int Count = FGetProfile(nullptr, nullptr, W(Empty), Buffer.data(), static_cast<int>(Buffer.size()), W(OdbcIni));
  if (Count <= 0) {
    return false;
  }
  String Sections(reinterpret_cast<const char16_t *>(Buffer.data()),
                  std::min(static_cast<size_t>(Count), Buffer.size()));
  size_t Pos = 0;
  while (Pos < Sections.size()) {
    size_t End = Sections.find(u'\0', Pos);
    if (End == String::npos) {
      End = Sections.size();
    }
    // Names are compared whole and with regard to case. An empty piece is skipped, so an empty
    // Name is not found.
    if (End > Pos && Sections.compare(Pos, End - Pos, Name) == 0) {
      return true;
    }
    Pos = End + 1;
  }
  return false;
}

void TSetupDSN::PostDSNError(unsigned ErrorCode, const String &ErrorMsg) {
  if (GetLibrary() != nullptr && FPostInstallerErrorW != nullptr) {
    FPostInstallerErrorW(ErrorCode, W(ErrorMsg));
  }
}

}  // namespace qn
