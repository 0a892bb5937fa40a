// The table of time-zone names and abbreviations that date and time text may carry
// instead of a numeric offset. Constant data: lookups need no lock.
#pragma once

#include "runtime/System.h"

namespace qn {

class TPgTimeZones {
 public:
  // Lookup: the offset (seconds east of UTC) of the entry named Name, compared without
  // regard to ASCII case; false when the table has no such name. The whole text is the
  // name: "UTC+1" is not found.
  static bool Lookup(StringView Name, Integer &Offset) noexcept;
  // Count: the number of names; IsSorted: the table is in lookup order, each name once.
  static Integer Count() noexcept;
  static bool IsSorted() noexcept;
};

}  // namespace qn
