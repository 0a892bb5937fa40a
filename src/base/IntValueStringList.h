// TIntValueStringList: a list of text keys with integer values (keyword and lexem tables).
#pragma once

#include <vector>

#include "runtime/System.h"

namespace qn {

struct TIntValueItem {
  String Key;
  Integer Value = 0;
};

// TIntValueStringList: keys compare case-insensitively for the ASCII letters only. Unsorted,
// lookups scan from the start and duplicates are allowed; after Sort lookups bisect and Add
// refuses a key already present. Changed() runs after every insertion, deletion, Clear and Sort.
class TIntValueStringList {
 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList &) = delete;
  TIntValueStringList &operator=(const TIntValueStringList &) = delete;
  virtual ~TIntValueStringList() = default;

  // Add: appends (unsorted) or inserts at the sorted place; returns the index. On a sorted
  // list an existing key raises Exception 'String "Key" is already in the list'.
  Integer Add(const String &Key, Integer Value);
  // Insert: inserts before Index (0 .. Count) without consulting the sorted flag.
  void Insert(Integer Index, const String &Key, Integer Value);
  void Delete(Integer Index);
  void Clear();
  void Sort();

  // IndexOf: the index of Key, -1 when absent.
  Integer IndexOf(StringView Key) const;
  // TryGetValue: true and the value when Key is present; false and 0 otherwise.
  bool TryGetValue(StringView Key, Integer &Value) const;
  // Assign: Clear, then Add of every pair of Source in its order.
  void Assign(const TIntValueStringList &Source);

  const String &Keys(Integer Index) const;
  Integer Values(Integer Index) const;
  // SetValues: changes the value in place, without notification.
  void SetValues(Integer Index, Integer Value);
  Integer Count() const noexcept { return static_cast<Integer>(FCodeStrings.size()); }
  bool Sorted() const noexcept { return FSorted; }

 protected:
  // Changed: called after the list's content or order changed; empty here.
  virtual void Changed() {}
  // Find: true with the key's index, or false with the insertion point when sorted.
  bool Find(StringView Key, Integer &Index) const;

 private:
  Integer CheckIndex(Integer Index) const;

  std::vector<TIntValueItem> FCodeStrings;
  bool FSorted = false;
};

}  // namespace qn
