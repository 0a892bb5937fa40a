// Errors of the zlib wrapper functions.
#pragma once

#include "runtime/SysUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(EZLibError, Exception)
QN_DECLARE_EXCEPTION(ECompressionError, EZLibError)
QN_DECLARE_EXCEPTION(EDecompressionError, EZLibError)

}  // namespace qn
