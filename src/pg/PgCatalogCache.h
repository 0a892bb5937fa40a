// TPgCatalogCache: what the driver's own catalog queries answered on one connection (the
// extended field information of tables, single values such as the type of a column),
// kept until the connection changes the catalog or the search path, or closes, so that a
// statement run again asks the server nothing it was told before.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/SysUtils.h"

namespace qn {

// TPgExtInfoRow: one row of the extended field information query, by position: attname,
// idx, attnotnull, adsrc, indisprimary, oid, attnum, ident, is_generated.
struct TPgExtInfoRow {
  String AttName;
  Integer Idx = -1;
  bool NotNull = false;
  String Default;
  bool Primary = false;
  Int64 TableOid = 0;
  Integer AttNum = 0;
  String Ident;
  bool Generated = false;
};

using TPgExtInfoRows = std::vector<TPgExtInfoRow>;

// TPgCommandTagKind: what a command's completion tag tells about the catalog.
enum class TPgCommandTagKind : uint8_t {
  tkOther,
  tkCatalog,   // the catalog or the search path may have changed (CREATE, ALTER, SET, ...)
  tkRollback,  // a rollback: undoes such changes made inside the transaction
};

// ClassifyCommandTag: the kind of the completion tag Tag (its first word decides; ASCII).
TPgCommandTagKind ClassifyCommandTag(std::span<const uint8_t> Tag) noexcept;

class TPgCatalogCache {
 public:
  // Sync: everything forgotten when Generation is not the one the answers were kept at.
  void Sync(UInt64 Generation);
  void Clear();
  UInt64 Generation() const;

  // FindTable: the rows kept for the table Key; false when none are kept.
  bool FindTable(const String &Key, TPgExtInfoRows &Rows) const;
  // StoreTable: Rows kept for Key, unless the catalog changed since Generation.
  void StoreTable(const String &Key, TPgExtInfoRows Rows, UInt64 Generation);
  // IsAbsent / MarkAbsent: a column (table OID and number) a fresh query did not find.
  bool IsAbsent(Int64 TableOid, Integer AttNum) const;
  void MarkAbsent(Int64 TableOid, Integer AttNum, UInt64 Generation);

  // FindValue / StoreValue: a single answer kept under Key.
  bool FindValue(const String &Key, String &Value) const;
  void StoreValue(const String &Key, const String &Value, UInt64 Generation);

 private:
  // Past this many entries of a kind the oldest answers all go: a session that reads ever
  // new tables keeps a bounded cache.
  static constexpr size_t MaxEntries = 4096;
  mutable std::mutex FLock;
  UInt64 FGeneration = 0;
  std::unordered_map<String, TPgExtInfoRows> FTables;
  std::set<std::pair<Int64, Integer>> FAbsent;
  std::unordered_map<String, String> FValues;
};

}  // namespace qn
