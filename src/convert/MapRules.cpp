/*
 * Finds the mapping rule that fits a column by comparing its name, database type, length and scale
 * with an ordered list. AddRule checks a rule with the type catalogue, settles its format, and
 * only then appends and fills it. Both Detect methods scan from index 0 and return the first fit,
 * so the order of adding decides between overlapping rules. The pointers and references handed out
 * refer to rules the list still owns.
 */
#include "convert/MapRules.h"

#include "convert/ConverterManager.h"
#include "convert/DBTypeInfos.h"
#include "runtime/ListError.h"

namespace qn {

namespace {

// The type must be equal, and the range bounds are inclusive. An unknown column length or scale
// (-1) skips its range: with lengths 10 to 20, a rule accepts 10, 20 and -1 but refuses 9 and 21.
bool RuleMatches(const TMapRule &Rule, Integer DBType, Integer DBLength, Integer DBScale) {
  if (Rule.DBType() != DBType) {
    return false;
  }
  if (DBLength != -1 && ((Rule.DBLengthMin() != -1 && Rule.DBLengthMin() > DBLength) ||
                         (Rule.DBLengthMax() != -1 && Rule.DBLengthMax() < DBLength))) {
    return false;
  }
  if (DBScale != -1 && ((Rule.DBScaleMin() != -1 && Rule.DBScaleMin() > DBScale) ||
                        (Rule.DBScaleMax() != -1 && Rule.DBScaleMax() < DBScale))) {
    return false;
  }
  return true;
}

}  // namespace

void TRkMapRule::Assign(const TMapRule &Source) {
  TMapRule::Assign(Source);
  // A plain TMapRule source carries no kind, so FDataType then keeps its earlier value.
  if (const auto *Rk = dynamic_cast<const TRkMapRule *>(&Source)) {
    FDataType = Rk->FDataType;
  }
}

TMapRule &TMapRules::GetItem(Integer Index) const {
  // The sign is checked before the cast, which would turn -1 into a huge index.
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  return *FItems[static_cast<size_t>(Index)];
}

void TMapRules::SetItem(Integer Index, const TMapRule &Value) { GetItem(Index).Assign(Value); }

// NewItem is virtual, so a derived list stores its own rule class; the static casts in TRkMapRules
// depend on that. Rules are held by pointer, so a returned reference survives growth of the
// vector, but not Clear.
TMapRule &TMapRules::Add() {
  FItems.push_back(NewItem());
  return *FItems.back();
}

TRkMapRule *TRkMapRules::AddRule(StringView FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax,
                                 Integer DBScaleMin, Integer DBScaleMax, Word DataType, Integer FieldLength,
                                 Integer FieldScale, bool IgnoreErrors, StringView Format) {
  if (auto Error = DBTypeInfos().Check(DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldName.empty())) {
    if (FIgnoreInvalidRules) {
      return nullptr;
    }
    throw EInvalidDBTypeMapping(*Error);
  }
  // The default format may fail its assertion: take it before the list changes.
  const String RuleFormat = DefaultFormat(Format, DataType);
  auto &Rule = static_cast<TRkMapRule &>(Add());
  Rule.SetFieldName(FieldName);
  Rule.SetDBType(DBType);
  Rule.SetDBLengthMin(DBLengthMin);
  Rule.SetDBLengthMax(DBLengthMax);
  Rule.SetDBScaleMin(DBScaleMin);
  Rule.SetDBScaleMax(DBScaleMax);
  Rule.SetDataType(DataType);
  Rule.SetFieldLength(FieldLength);
  Rule.SetFieldScale(FieldScale);
  Rule.SetIgnoreErrors(IgnoreErrors);
  Rule.SetFormat(RuleFormat);
  return &Rule;
}

String TRkMapRules::DefaultFormat(StringView Format, Word DataType) const {
  if (!Format.empty()) {
    return String(Format);
  }
  // The converter manager is asked only for an empty format and a date or time kind, so rules of
  // other kinds can be added to a list that does not override GetConverterManager.
  switch (DataType) {
    case dtDate:
      return GetConverterManager().GetDefaultDateFormat();
    case dtTime:
      return GetConverterManager().GetDefaultTimeFormat();
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      return GetConverterManager().GetDefaultDateTimeFormat();
    default:
      return String();
  }
}

TRkMapRule *TRkMapRules::DetectFieldNameMapRule(StringView FieldName, Integer DBType, Integer DBLength,
                                                Integer DBScale) const {
  String Wanted;
  for (Integer I = 0; I < Count(); ++I) {
    TRkMapRule &Rule = GetItem(I);
    if (Rule.FieldName().empty()) {
      continue;
    }
    // The name is upper-cased once, when the first rule with a name turns up.
    if (Wanted.empty()) {
      Wanted = AnsiUpperCase(FieldName);
    }
    // A rule of type 0 is accepted on its name alone; its length and scale ranges are not looked
    // at.
    if (AnsiUpperCase(Rule.FieldName()) == Wanted &&
        (Rule.DBType() == 0 || RuleMatches(Rule, DBType, DBLength, DBScale))) {
      return &Rule;
    }
  }
  return nullptr;
}

TRkMapRule *TRkMapRules::DetectDBTypeMapRule(Integer DBType, Integer DBLength, Integer DBScale) const {
  for (Integer I = 0; I < Count(); ++I) {
    TRkMapRule &Rule = GetItem(I);
    // Without the test for 0, a column whose DBType is 0 would equal a rule that has no type set.
    if (Rule.DBType() != 0 && RuleMatches(Rule, DBType, DBLength, DBScale)) {
      return &Rule;
    }
  }
  return nullptr;
}

const TConverterManager &TRkMapRules::GetConverterManager() const {
  AssertFailed(u"GetConverterManager is not overridden", __FILE__, __LINE__);
}

}  // namespace qn
