// EAbort: the silent exception that ends an operation without an error to report.
#pragma once

#include "runtime/SysUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(EAbort, Exception)

// Abort: raises EAbort "Operation aborted".
[[noreturn]] inline void Abort() { throw EAbort(u"Operation aborted"); }

}  // namespace qn
