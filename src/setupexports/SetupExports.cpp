// The setup library's exported entry points: the installer's ConfigDSNW (and its ANSI
// form), the driver's login prompt ConfigConnectionW and unixODBC's property list.
#include <odbcinstext.h>

#include <cstring>
#include <odbcinst.h>

#include "runtime/SysUtils.h"
#include "setup/PropertyList.h"
#include "setup/SetupEntries.h"

#define QN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qn;

namespace {

// WideList: a UTF-8 list of NUL-ended strings (ended by an empty one) as UTF-16.
std::u16string WideList(const char *List) {
  std::u16string Out;
  for (const char *P = List; P != nullptr && *P != '\0'; P += std::strlen(P) + 1) {
    Out += Utf8ToString(P);
    Out.push_back(u'\0');
  }
  Out.push_back(u'\0');
  return Out;
}

}  // namespace

QN_EXPORT BOOL INSTAPI ConfigDSNW(HWND hwndParent, WORD fRequest, LPCWSTR lpszDriver, LPCWSTR lpszAttributes) {
  return SetupConfigDSN(hwndParent, fRequest, lpszDriver, lpszAttributes);
}

QN_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
  try {
    const std::u16string Driver = Utf8ToString(lpszDriver != nullptr ? lpszDriver : "");
    const std::u16string Attributes = WideList(lpszAttributes);
    return SetupConfigDSN(hwndParent, fRequest, reinterpret_cast<const SQLWCHAR *>(Driver.c_str()),
                          reinterpret_cast<const SQLWCHAR *>(Attributes.c_str()));
  } catch (...) {
    return 0;
  }
}

QN_EXPORT BOOL INSTAPI ConfigConnectionW(HWND hwndParent, const SQLWCHAR *InConnectionString,
                                         SQLWCHAR *OutConnectionString, SQLSMALLINT BufferLength,
                                         SQLSMALLINT *OutLength) {
  return SetupConfigConnection(hwndParent, InConnectionString, OutConnectionString, BufferLength, OutLength);
}

QN_EXPORT int INSTAPI ODBCINSTGetProperties(HODBCINSTPROPERTY hLastProperty) {
  return AppendFormProperties(hLastProperty);
}
