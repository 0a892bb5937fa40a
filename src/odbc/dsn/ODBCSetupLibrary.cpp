/*
 * Builds the setup library's path from the driver's path by editing the file name alone.
 */
#include "odbc/dsn/ODBCSetupLibrary.h"

namespace qn {

AnsiString SetupLibraryPath(AnsiStringView DriverPath) {
  const size_t Slash = DriverPath.rfind('/');
  const size_t NameStart = Slash == AnsiStringView::npos ? 0 : Slash + 1;
  AnsiString Path(DriverPath);
  // Searching from NameStart skips folder dots: "/opt/v1.2/libq.so" becomes
  // "/opt/v1.2/libqSetup.so".
  const size_t Dot = Path.find('.', NameStart);
  if (Dot == AnsiString::npos) {
    return Path + "Setup";
  }
  Path.insert(Dot, "Setup");
  return Path;
}

}  // namespace qn
