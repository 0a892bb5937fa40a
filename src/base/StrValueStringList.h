// TStrValueStringList: a list of text keys with text values (name/value pairs, headers).
#pragma once

#include <functional>
#include <vector>

#include "runtime/System.h"

namespace qn {

struct TStrValueItem {
  String Key;
  String Value;
};

// TStrValueStringList: keys compare case-insensitively for the ASCII letters only; lookup,
// sorting and the duplicate rule are those of TIntValueStringList. Changes fire OnUpdate
// unless a bulk update (BeginUpdate .. EndUpdate) is open; EndUpdate fires it once.
class TStrValueStringList {
 public:
  using TUpdateEvent = std::function<void(TStrValueStringList &Sender)>;

  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList &) = delete;
  TStrValueStringList &operator=(const TStrValueStringList &) = delete;
  virtual ~TStrValueStringList();

  // Add: as TIntValueStringList::Add, through Insert (so the key check runs).
  Integer Add(const String &Key, const String &Value);
  // Insert: runs CheckNewItem (a descendant may raise), inserts before Index, signals a change.
  void Insert(Integer Index, const String &Key, const String &Value);
  void Delete(Integer Index);
  // DeleteMarked: deletes, in one pass, every item whose entry in Marked is set (items
  // beyond Marked stay); signals one change.
  void DeleteMarked(const std::vector<bool> &Marked);
  // Remove: deletes the item with Key; nothing when absent.
  void Remove(StringView Key);
  void Clear();
  // Sort: sorts by key; signals nothing.
  void Sort();

  Integer IndexOf(StringView Key) const;
  // TryGetValue: true and the value when Key is present; false and an empty text otherwise.
  bool TryGetValue(StringView Key, String &Value) const;

  const String &Keys(Integer Index) const;
  const String &Values(Integer Index) const;
  // SetValues: replaces the value at Index and signals a change.
  void SetValues(Integer Index, const String &Value);
  // Names: the value of Key, empty when absent.
  String Names(StringView Key) const { return GetName(Key); }
  // SetNames: replaces the value of Key, or appends the pair at the end (not the sorted place).
  void SetNames(const String &Key, const String &Value) { SetName(Key, Value); }
  Integer Count() const noexcept { return static_cast<Integer>(FStrValueStrings.size()); }
  bool Sorted() const noexcept { return FSorted; }

  // AddStrings: inside one bulk update, Add of each line split at its first "=" (a line
  // without "=" gives an empty key and value).
  void AddStrings(const std::vector<String> &Lines);
  // AddStrings: inside one bulk update, Add of every pair of Source in its order.
  void AddStrings(const TStrValueStringList &Source);
  // Assign: inside one bulk update, Clear and then Add of every pair of Source.
  void Assign(const TStrValueStringList &Source) { Source.AssignTo(*this); }

  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();

  const TUpdateEvent &OnUpdate() const noexcept { return FOnUpdate; }
  void SetOnUpdate(TUpdateEvent Event) { FOnUpdate = std::move(Event); }

 protected:
  virtual void AssignTo(TStrValueStringList &Dest) const;
  virtual String GetName(StringView Key) const;
  virtual void SetName(const String &Key, const String &Value);
  // CheckNewItem: called before every insertion; empty here.
  virtual void CheckNewItem(const String &Key, const String &Value);
  // DoUpdate: fires OnUpdate.
  virtual void DoUpdate();
  // Changed: signals a change, which fires DoUpdate when no bulk update is open.
  void Changed();
  bool Find(StringView Key, Integer &Index) const;

 private:
  Integer CheckIndex(Integer Index) const;

  std::vector<TStrValueItem> FStrValueStrings;
  bool FSorted = false;
  Integer FUpdateCount = 0;
  TUpdateEvent FOnUpdate;
};

}  // namespace qn
