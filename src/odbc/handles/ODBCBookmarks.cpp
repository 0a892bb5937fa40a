/*
 * Numbers rows by their position in a list whose slot 0 is a null placeholder; a hash map leads
 * back from row to number, so both must change together.
 */
#include "odbc/handles/ODBCBookmarks.h"

namespace qn {

void TODBCBookmarks::Clear() {
  FList.clear();
  FIndex.clear();
  FList.push_back(nullptr);
}

UInt64 TODBCBookmarks::GetBookmark(PItemHeader Item) {
  if (Item == nullptr) {
    return 0;
  }
  const auto [It, Added] = FIndex.try_emplace(Item, FList.size());
  if (Added) {
    try {
      FList.push_back(Item);
    } catch (...) {
      // Without this the map would keep a number that has no list slot.
      FIndex.erase(It);
      throw;
    }
  }
  return It->second;
}

void TODBCBookmarks::Forget(PItemHeader Item) noexcept {
  const auto It = FIndex.find(Item);
  if (It == FIndex.end()) {
    return;
  }
  FList[static_cast<size_t>(It->second)] = nullptr;
  FIndex.erase(It);
}

PItemHeader TODBCBookmarks::GetRecord(UInt64 Bookmark) const noexcept {
  return Bookmark < FList.size() ? FList[static_cast<size_t>(Bookmark)] : nullptr;
}

}  // namespace qn
