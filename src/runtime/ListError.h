// The run time's list-index error, raised by the lists for an index outside their range.
#pragma once

#include <string>

#include "runtime/SysUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(EListError, Exception)

// RaiseListIndexError: throws EListError "List index out of bounds (Index)".
[[noreturn]] inline void RaiseListIndexError(Integer Index) {
  throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

}  // namespace qn
