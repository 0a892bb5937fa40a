// Base64 of RFC 4648 (standard alphabet).
#pragma once

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

class TBase64 {
 public:
  // Encode: the standard alphabet with "=" padding and no line breaks, as ASCII bytes.
  static TBytes Encode(const TBytes &Data);
  static TBytes Encode(const uint8_t *Data, size_t Count);
  // Decode: skips every character outside the alphabet (line breaks included) and stops at the
  // first "="; bits that do not make a whole byte at the end are dropped. Never throws for
  // content; the TBytes range form throws EArgumentOutOfRangeException for a bad range.
  static TBytes Decode(const TBytes &Data);
  static TBytes Decode(const TBytes &Data, size_t Offset, size_t Count);
  static TBytes Decode(const uint8_t *Data, size_t Count);
};

}  // namespace qn
