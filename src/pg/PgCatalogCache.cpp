/*
 * Sorts command tags by their effect on the catalog and keeps catalog answers in three containers
 * under one mutex and one generation number. The generation handed to a store must be the one read
 * before the server was asked: if Sync has moved to another number meanwhile, the late answer is
 * dropped. Lookups copy their result out while the lock is held, so callers never hold a reference
 * into a container that another call may clear.
 */
#include "pg/PgCatalogCache.h"

#include <array>
#include <string_view>

namespace qn {

TPgCommandTagKind ClassifyCommandTag(std::span<const uint8_t> Tag) noexcept {
  size_t End = 0;
  while (End < Tag.size() && Tag[End] != ' ') {
    ++End;
  }
  // A view into Tag, bounded by End, so the tag needs no closing zero. "DROP TABLE" gives "DROP";
  // an empty tag gives an empty word and ends as tkOther.
  const std::string_view Word(reinterpret_cast<const char *>(Tag.data()), End);
  // CALL and DO run code that may do any of it. CREATE TABLE AS and SELECT INTO answer
  // "SELECT": a table they make is new to the cache by its OID.
  static constexpr std::array<std::string_view, 10> Catalog{"CREATE", "ALTER", "DROP",  "TRUNCATE", "SET",
                                                            "RESET",  "DISCARD", "CALL", "DO",       "IMPORT"};
  for (std::string_view W : Catalog) {
    if (Word == W) {
      return TPgCommandTagKind::tkCatalog;
    }
  }
  return Word == "ROLLBACK" ? TPgCommandTagKind::tkRollback : TPgCommandTagKind::tkOther;
}

void TPgCatalogCache::Sync(UInt64 Generation) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Any difference counts, a lower number too.
  if (Generation != FGeneration) {
    FTables.clear();
    FAbsent.clear();
    FValues.clear();
    FGeneration = Generation;
  }
}

// FGeneration stays as it is, so stores carrying the current number are still accepted afterwards.
void TPgCatalogCache::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FTables.clear();
  FAbsent.clear();
  FValues.clear();
}

UInt64 TPgCatalogCache::Generation() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FGeneration;
}

bool TPgCatalogCache::FindTable(const String &Key, TPgExtInfoRows &Rows) const {
  std::lock_guard<std::mutex> Guard(FLock);
  auto It = FTables.find(Key);
  if (It == FTables.end()) {
    // Rows is left untouched on a miss.
    return false;
  }
  Rows = It->second;
  return true;
}

void TPgCatalogCache::StoreTable(const String &Key, TPgExtInfoRows Rows, UInt64 Generation) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Generation != FGeneration) {
    return;
  }
  // Replacing a kept key adds no entry, so only a new key empties a full map: the 4097th key ends
  // up alone in it.
  if (FTables.size() >= MaxEntries && FTables.find(Key) == FTables.end()) {
    FTables.clear();
  }
  FTables[Key] = std::move(Rows);
}

bool TPgCatalogCache::IsAbsent(Int64 TableOid, Integer AttNum) const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FAbsent.count({TableOid, AttNum}) != 0;
}

void TPgCatalogCache::MarkAbsent(Int64 TableOid, Integer AttNum, UInt64 Generation) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Generation != FGeneration) {
    return;
  }
  if (FAbsent.size() >= MaxEntries) {
    FAbsent.clear();
  }
  FAbsent.insert({TableOid, AttNum});
}

bool TPgCatalogCache::FindValue(const String &Key, String &Value) const {
  std::lock_guard<std::mutex> Guard(FLock);
  auto It = FValues.find(Key);
  if (It == FValues.end()) {
    return false;
  }
  Value = It->second;
  return true;
}

void TPgCatalogCache::StoreValue(const String &Key, const String &Value, UInt64 Generation) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Generation != FGeneration) {
    return;
  }
  // Counted apart from tables and absent columns, so filling this map costs them nothing.
  if (FValues.size() >= MaxEntries && FValues.find(Key) == FValues.end()) {
    FValues.clear();
  }
  FValues[Key] = Value;
}

}  // namespace qn
