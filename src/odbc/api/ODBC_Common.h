// Settings shared by the whole ODBC layer.
#pragma once

#include "runtime/FormatSettings.h"

namespace qn {

// FixedFormatSettings: the process-wide English (United States) record with the ODBC
// layer's fixed separators and formats: decimal ".", thousands " ", date "-", time ":",
// short date "yyyy-mm-dd", long date "yyyy-mmm-dd", short time "hh:mm", long time
// "hh:mm:ss", and upper-case short month and day names and AM/PM texts. Connections take
// the groups whose regional option is off from it. Built on first use, never changed.
const TFormatSettings &FixedFormatSettings();

}  // namespace qn
