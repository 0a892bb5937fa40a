// TGUID: a 16-byte globally unique identifier in its record form.
#pragma once

#include <cstring>

#include "runtime/System.h"

namespace qn {

// TGUID: D1..D3 in machine byte order, D4 as bytes; text form
// {D1-D2-D3-D4[0]D4[1]-D4[2..7]} in hexadecimal.
struct TGUID {
  Cardinal D1;
  Word D2;
  Word D3;
  Byte D4[8];
};

static_assert(sizeof(TGUID) == 16);

}  // namespace qn
