// RkTablesInfo: the tables named in a query's FROM clause with their aliases, and the
// columns of a parsed select list.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/RkObjectList.h"
#include "runtime/SysUtils.h"

namespace qn {

class TRkTablesInfo;

// TRkTableInfo: one table of a FROM clause. Index is its position in the owner, -1 until
// added. Setting the name or the alias rebuilds the owner's look-up list for it.
class TRkTableInfo {
 public:
  explicit TRkTableInfo(TRkTablesInfo *Owner) : FOwner(Owner) {}
  virtual ~TRkTableInfo() = default;
  TRkTableInfo(const TRkTableInfo &) = delete;
  TRkTableInfo &operator=(const TRkTableInfo &) = delete;

  const String &TableName() const { return FTableName; }
  void SetTableName(StringView Value);
  const String &TableAlias() const { return FTableAlias; }
  void SetTableAlias(StringView Value);
  // TableNameFull: the name as a dialect qualifies it; the base answers TableName and
  // ignores writes.
  virtual String GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(StringView) {}
  bool IsView() const { return FIsView; }
  void SetIsView(bool Value) { FIsView = Value; }
  Integer Index() const { return FIndex; }

 private:
  friend class TRkTablesInfo;

  TRkTablesInfo *FOwner;
  Integer FIndex = -1;
  String FTableName;
  String FTableAlias;
  bool FIsView = false;
};

// TRkTableInfoClass: creates an item of a table-info class for its owner.
using TRkTableInfoClass = std::unique_ptr<TRkTableInfo> (*)(TRkTablesInfo *Owner);

template <class T>
TRkTableInfoClass RkTableInfoClass() {
  return [](TRkTablesInfo *Owner) -> std::unique_ptr<TRkTableInfo> { return std::make_unique<T>(Owner); };
}

// TRkTablesInfo: owns its items. Names and aliases are looked up through two sorted lists
// that compare ignoring ASCII case unless CaseSensitive; between BeginUpdate and the last
// EndUpdate the lists are not rebuilt and look-ups scan the items instead.
class TRkTablesInfo {
 public:
  explicit TRkTablesInfo(TRkTableInfoClass TableInfoClass = RkTableInfoClass<TRkTableInfo>());
  virtual ~TRkTablesInfo() = default;
  TRkTablesInfo(const TRkTablesInfo &) = delete;
  TRkTablesInfo &operator=(const TRkTablesInfo &) = delete;

  // Add: a new item of TableInfoClass, appended; owned by the list.
  TRkTableInfo *Add();
  void Clear();
  virtual void BeginUpdate();
  virtual void EndUpdate();

  Integer IndexOf(const TRkTableInfo *TableInfo) const;
  Integer IndexByName(StringView TableName) const;
  Integer IndexByAlias(StringView TableAlias) const;
  TRkTableInfo *FindByName(StringView TableName) const;
  // FindByNameAndAlias: the first item named TableName whose alias is TableAlias, or that has
  // no alias when StrictCheckTableAlias is false; null when none.
  TRkTableInfo *FindByNameAndAlias(StringView TableName, StringView TableAlias, bool StrictCheckTableAlias) const;

  // GetItem: throws EListError "List index out of bounds (%d)" outside the list.
  TRkTableInfo *GetItem(Integer Index) const;
  TRkTableInfo *operator[](Integer Index) const { return GetItem(Index); }
  // SetItem: replaces the item at Index, freeing the old one. Out of range or null is
  // ignored (Value is freed); an item the list already holds is ignored and stays owned.
  void SetItem(Integer Index, std::unique_ptr<TRkTableInfo> Value);

  Integer Count() const { return static_cast<Integer>(FList.size()); }
  TRkTableInfoClass TableInfoClass() const { return FTableInfoClass; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);

 private:
  friend class TRkTableInfo;
  using TNameList = std::vector<std::pair<String, TRkTableInfo *>>;

  void RebuildNameList();
  void RebuildAliasList();
  void Rebuild(TNameList &List, bool Alias);
  Integer Lookup(const TNameList &List, StringView Key, bool Alias) const;
  bool Same(StringView A, StringView B) const;

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TRkTableInfo>> FList;
  Integer FUpdateCount = 0;
  TRkTableInfoClass FTableInfoClass;
  TNameList FTableNameList;
  TNameList FTableAliasList;
};

// TRkColumnInfo: one column of a select list. An expression keeps its text in Expr; a
// column keeps its name, its table prefix as written and its alias.
class TRkColumnInfo {
 public:
  String Name;
  String Table;
  Integer TableIndex = -1;
  String Expr;
  String Alias;
  bool Used = false;
  bool Described = false;
  bool Required = false;
  bool Nullable = false;
};

class TRkColumnsInfo : public TRkObjectList<TRkColumnInfo> {
 public:
  TRkColumnInfo *GetItem(Integer Index) const { return Items(Index); }
};

}  // namespace qn
