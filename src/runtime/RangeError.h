// The run time's range error, raised for an index outside an array's bounds.
#pragma once

#include "runtime/SysUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(ERangeError, Exception)

}  // namespace qn
