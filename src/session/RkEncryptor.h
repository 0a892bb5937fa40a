// Method types through which values are handed to a field-value encryptor.
#pragma once

#include <functional>

#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

// TEncryptionMethod: encrypts Length bytes at Data, which hold a value of the internal
// data type DataType; returns the encrypted value in the form that suits DataType and sets
// Length to its length. A Length of 0 on return means the plain value is to be kept.
using TEncryptionMethod = std::function<Variant(const void *Data, Word DataType, Cardinal &Length)>;

}  // namespace qn
