// The file of the shared object (or program) that holds this code.
#pragma once

#include "runtime/System.h"

namespace qn {

// GetThisModulePath: the full path of the module holding this code, found through dladdr;
// empty when the loader cannot tell.
AnsiString GetThisModulePath();

}  // namespace qn
