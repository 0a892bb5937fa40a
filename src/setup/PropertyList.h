// The form for unixODBC's setup-library property interface: every keyword the form shows,
// with its help text and, for a choice, its items.
#pragma once

#include <odbcinstext.h>

namespace qn {

// AppendFormProperties: appends one property per form field behind the last property of
// the list that starts at First; allocates with malloc as the installer frees them. Returns
// ODBCINST_SUCCESS, or ODBCINST_ERROR when First is null or memory runs out.
int AppendFormProperties(HODBCINSTPROPERTY First);

}  // namespace qn
