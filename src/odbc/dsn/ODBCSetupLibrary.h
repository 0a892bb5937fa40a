// What the driver uses of its setup library: the login prompt entry point and where the
// library is found. The setup library itself is a deliverable of its own.
#pragma once

#include <sql.h>

#include "runtime/System.h"

namespace qn {

// TConfigConnectionW: the setup library's login prompt. Sets *OutLength to 0, shows the
// login dialog filled from InConnectionString (zero-terminated) and waits; on OK, when the
// resulting connection string is shorter than BufferLength characters, copies it with a
// terminator to OutConnectionString, stores its length in *OutLength and returns TRUE. On
// Cancel, or when the text does not fit, returns FALSE and copies nothing.
using TConfigConnectionW = BOOL (*)(HWND Parent, const SQLWCHAR *InConnectionString, SQLWCHAR *OutConnectionString,
                                    SQLSMALLINT BufferLength, SQLSMALLINT *OutLength);

inline constexpr const char *ConfigConnectionWName = "ConfigConnectionW";
// The buffer, in characters, the driver hands to the prompt.
inline constexpr SQLSMALLINT LoginPromptBufferLength = 4096;

// SetupLibraryPath: the setup library beside the driver: the driver's file name with its
// first "." replaced by "Setup." ("libQuillonar.so" -> "libQuillonarSetup.so"), in the
// driver's folder. Dots in folder names are left alone; a name without a dot gets
// "Setup" appended.
AnsiString SetupLibraryPath(AnsiStringView DriverPath);

}  // namespace qn
