// The file stream errors of the run time.
#pragma once

#include "runtime/SysUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(EStreamError, Exception)
// EFCreateError: "Cannot create file "<name>". <system message>".
QN_DECLARE_EXCEPTION(EFCreateError, EStreamError)
// EFOpenError: "Cannot open file "<name>". <system message>".
QN_DECLARE_EXCEPTION(EFOpenError, EStreamError)

}  // namespace qn
