// The statement kinds a command classifies its SQL text into.
#pragma once

#include <cstdint>

namespace qn {

enum class TParsedSQLType : uint8_t {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtCursor = 3,
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtInsertReturning = 7,
  qtUpdateReturning = 8,
  qtExecuteBlock = 9,
  qtCreate = 10,
  qtDrop = 11,
  qtCallProc = 12,
  qtSelectProc = 13,
  qtSelectInto = 14,
  qtDeleteReturning = 15,
  qtInsertOnConflict = 16,
  qtUpdateOrInsert = 17,
  qtInsertOnConflictReturning = 18,
};

}  // namespace qn
