// The process-wide catalogue of database types that mapping rules may name, filled
// by the database layers at start-up and afterwards only read.
#pragma once

#include <memory>

#include "base/RkObjectList.h"
#include "convert/RkDataTypeMap.h"

namespace qn {

// TDBTypeInfo: one database type: code (provider plus type number), name, and
// whether a rule may give a length or a scale range for it.
class TDBTypeInfo {
 public:
  TDBTypeInfo(Word DBType, String Name, bool Length, bool Scale)
      : FDBType(DBType), FName(std::move(Name)), FLength(Length), FScale(Scale) {}

  Word DBType() const { return FDBType; }
  // DBProvider: DBType rounded down to a multiple of 100 (513 gives 500).
  Word DBProvider() const { return static_cast<Word>(FDBType - FDBType % 100); }
  const String &Name() const { return FName; }
  bool Length() const { return FLength; }
  bool Scale() const { return FScale; }

 private:
  Word FDBType;
  String FName;
  bool FLength;
  bool FScale;
};

// TDBTypeInfos: an owning list of entries in the order of addition.
class TDBTypeInfos {
 public:
  // Add appends an entry unless one with DBType exists (the first registration stands).
  void Add(Word DBType, StringView Name, bool Length, bool Scale);
  // Delete removes and frees the entry at Index; raises EListError outside the list.
  void Delete(Integer Index);
  void Clear();
  Integer Count() const { return FTypeInfos.Count(); }
  // GetTypeInfo returns the entry at Index (owned by the list); raises EListError
  // outside the list.
  const TDBTypeInfo &GetTypeInfo(Integer Index) const { return *FTypeInfos.Items(Index); }

  // FindTypeInfo returns the first entry with DBType, or null.
  const TDBTypeInfo *FindTypeInfo(Word DBType) const;
  // FindTypeInfo returns the first entry of the provider (any provider for 0) whose
  // name equals Name, trimmed, without regard to case; null if none.
  const TDBTypeInfo *FindTypeInfo(StringView Name, Word DBProvider) const;

  // Check returns the error that the first problem of a rule for DBType with these
  // ranges gives, or null; the caller owns it and raises or drops it.
  std::unique_ptr<EInvalidDBTypeMapping> Check(Word DBType, Integer LengthMin, Integer LengthMax, Integer ScaleMin,
                                               Integer ScaleMax, bool IsDBTypeRequired) const;

 private:
  TRkObjectList<TDBTypeInfo> FTypeInfos;
};

// DBTypeInfos: the process-wide catalogue, created empty on first use.
TDBTypeInfos &DBTypeInfos();

}  // namespace qn
