// Private helpers of the ssh area. Not included outside src/ssh.
#pragma once

#include "nvbase/NvConsts.h"

namespace qn::ssh_detail {

// NvError: an ENvError with its own text (taken as it is) and a code.
inline ENvError NvError(const String &Msg, TNvErrorCode Code) { return ENvError::CreateFmt(u"%s", {Msg}, Code); }

}  // namespace qn::ssh_detail
