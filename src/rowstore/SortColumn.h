// Sort columns of a row store and the options of every field comparison.
#pragma once

#include "base/EnumSet.h"
#include "runtime/System.h"

namespace qn {

class TFieldDesc;

// TCompareOption: how one field value compares with another.
enum class TCompareOption : Byte {
  coCaseInsensitive = 0,  // text ignores case
  coPartialKey = 1,       // the value only has to match the beginning of the field
  coPartialCompare = 2,   // the value only has to occur somewhere in the field
  coOrdinalCompare = 3,   // text and bytes by code value
  coInvertNullOrder = 4,  // NULL sorts after values
};
using TCompareOptions = TEnumSet<TCompareOption>;

// TSortType: the comparison kind of a sort column.
enum class TSortType : Byte { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// TSortColumn: one field of a row store's sort order.
class TSortColumn {
 public:
  TFieldDesc *FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = TSortType::stCaseSensitive;
  bool UseForRangeStart = false;
  bool UseForRangeEnd = false;
};

}  // namespace qn
