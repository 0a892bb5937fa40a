// TODBCBookmarks: the bookmark numbers a statement hands out for the rows of its result.
#pragma once

#include <unordered_map>
#include <vector>

#include "rowstore/ItemHeader.h"
#include "runtime/System.h"

namespace qn {

// TODBCBookmarks: bookmark n names the n-th distinct row asked for; 0 names no row. A row
// keeps its number for as long as the list lives. Numbers are looked up through a hash
// map, so handing out a bookmark costs the same however many rows were seen.
class TODBCBookmarks {
 public:
  TODBCBookmarks() { Clear(); }

  // Clear: forgets every row; the next row asked for gets 1 again.
  void Clear();
  // GetBookmark: the number of Item, appended to the list when it has none yet. A null
  // Item gives 0.
  UInt64 GetBookmark(PItemHeader Item);
  // Forget: a row deleted: its number names no row from now on, and a new row the store
  // puts where it was gets a number of its own.
  void Forget(PItemHeader Item) noexcept;
  // GetRecord: the row of Bookmark; nullptr for 0 and for a number not handed out.
  PItemHeader GetRecord(UInt64 Bookmark) const noexcept;
  // Count: the numbers handed out plus the none entry.
  size_t Count() const noexcept { return FList.size(); }

 private:
  std::vector<PItemHeader> FList;
  std::unordered_map<PItemHeader, UInt64> FIndex;
};

}  // namespace qn
