// The account name of the process, which stands in for the logged-on Windows user.
#pragma once

#include "runtime/System.h"

namespace qn {

// GetLoginUserName: the login name of the effective user from the password database
// (getpwuid_r); empty when the user has no entry.
AnsiString GetLoginUserName();

}  // namespace qn
