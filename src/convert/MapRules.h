// Data-type mapping rules: a column with a given name, or of a given database type
// within length and scale ranges, is delivered as a given kind with a given length,
// scale and format. Rules are kept per connection and per record set.
#pragma once

#include <memory>
#include <vector>

#include "convert/RkDataTypeMap.h"

namespace qn {

class TConverterManager;

// TMapRule: what a rule matches and how the mapped field is shaped. -1 in a range
// bound leaves it open; -1 in FieldLength or FieldScale lets the registry derive it.
class TMapRule {
 public:
  TMapRule() = default;
  virtual ~TMapRule() = default;
  TMapRule(const TMapRule &) = default;
  TMapRule &operator=(const TMapRule &) = default;

  // Assign copies every field of Source onto this rule.
  virtual void Assign(const TMapRule &Source) { *this = Source; }

  const String &FieldName() const { return FFieldName; }
  void SetFieldName(StringView Value) { FFieldName.assign(Value); }
  Word DBType() const { return FDBType; }
  void SetDBType(Word Value) { FDBType = Value; }
  // DBProvider: DBType rounded down to a multiple of 100.
  Word DBProvider() const { return static_cast<Word>(FDBType - FDBType % 100); }
  Integer DBLengthMin() const { return FDBLengthMin; }
  void SetDBLengthMin(Integer Value) { FDBLengthMin = Value; }
  Integer DBLengthMax() const { return FDBLengthMax; }
  void SetDBLengthMax(Integer Value) { FDBLengthMax = Value; }
  Integer DBScaleMin() const { return FDBScaleMin; }
  void SetDBScaleMin(Integer Value) { FDBScaleMin = Value; }
  Integer DBScaleMax() const { return FDBScaleMax; }
  void SetDBScaleMax(Integer Value) { FDBScaleMax = Value; }
  Integer FieldLength() const { return FFieldLength; }
  void SetFieldLength(Integer Value) { FFieldLength = Value; }
  Integer FieldScale() const { return FFieldScale; }
  void SetFieldScale(Integer Value) { FFieldScale = Value; }
  const String &Format() const { return FFormat; }
  void SetFormat(StringView Value) { FFormat.assign(Value); }
  bool IgnoreErrors() const { return FIgnoreErrors; }
  void SetIgnoreErrors(bool Value) { FIgnoreErrors = Value; }

 private:
  String FFieldName;
  Word FDBType = 0;
  Integer FDBLengthMin = -1;
  Integer FDBLengthMax = -1;
  Integer FDBScaleMin = -1;
  Integer FDBScaleMax = -1;
  Integer FFieldLength = -1;
  Integer FFieldScale = -1;
  String FFormat;
  bool FIgnoreErrors = false;
};

// TRkMapRule: a rule that also names the kind (DataType) to deliver the field as.
class TRkMapRule : public TMapRule {
 public:
  // Assign copies the base fields, and DataType when Source is a TRkMapRule.
  void Assign(const TMapRule &Source) override;

  Word DataType() const { return FDataType; }
  void SetDataType(Word Value) { FDataType = Value; }

 private:
  Word FDataType = 0;
};

// TMapRules: an ordered, owning collection of rules.
class TMapRules {
 public:
  TMapRules() = default;
  virtual ~TMapRules() = default;
  TMapRules(const TMapRules &) = delete;
  TMapRules &operator=(const TMapRules &) = delete;

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // GetItem returns the rule at Index, owned by the collection; raises EListError
  // outside the list.
  TMapRule &GetItem(Integer Index) const;
  // SetItem copies Value into the existing rule at Index.
  void SetItem(Integer Index, const TMapRule &Value);
  // Add appends a new rule of the collection's item class and returns it.
  TMapRule &Add();
  void Clear() { FItems.clear(); }

 protected:
  // NewItem creates an empty rule of the collection's item class.
  virtual std::unique_ptr<TMapRule> NewItem() const { return std::make_unique<TMapRule>(); }

 private:
  std::vector<std::unique_ptr<TMapRule>> FItems;
};

// TRkMapRules: the rule list of a connection or record set. Enabled (default true)
// says whether the record set applies the rules; IgnoreInvalidRules (default false)
// drops rules the type catalogue refuses instead of raising.
class TRkMapRules : public TMapRules {
 public:
  TRkMapRules() = default;

  TRkMapRule &GetItem(Integer Index) const { return static_cast<TRkMapRule &>(TMapRules::GetItem(Index)); }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool IgnoreInvalidRules() const { return FIgnoreInvalidRules; }
  void SetIgnoreInvalidRules(bool Value) { FIgnoreInvalidRules = Value; }

  // AddRule checks the rule against the type catalogue (a database type is required
  // when FieldName is empty) and appends it. An invalid rule raises
  // EInvalidDBTypeMapping, or returns null with IgnoreInvalidRules; the list is then
  // unchanged. An empty Format gets the registry's default for date and time kinds.
  TRkMapRule *AddRule(StringView FieldName, Word DBType, Integer DBLengthMin, Integer DBLengthMax, Integer DBScaleMin,
                      Integer DBScaleMax, Word DataType, Integer FieldLength, Integer FieldScale, bool IgnoreErrors,
                      StringView Format);

  // DetectFieldNameMapRule returns the first rule for FieldName (without regard to
  // case) whose database type is 0 or matches DBType, DBLength and DBScale; or null.
  TRkMapRule *DetectFieldNameMapRule(StringView FieldName, Integer DBType, Integer DBLength, Integer DBScale) const;
  // DetectDBTypeMapRule returns the first rule with a database type that matches
  // DBType, DBLength and DBScale (-1: any); or null.
  TRkMapRule *DetectDBTypeMapRule(Integer DBType, Integer DBLength, Integer DBScale) const;

  // GetConverterManager: the registry whose default formats the rules use. A rule
  // list of a database layer overrides it; the base fails an assertion.
  virtual const TConverterManager &GetConverterManager() const;

 protected:
  std::unique_ptr<TMapRule> NewItem() const override { return std::make_unique<TRkMapRule>(); }

 private:
  String DefaultFormat(StringView Format, Word DataType) const;

  bool FEnabled = true;
  bool FIgnoreInvalidRules = false;
};

}  // namespace qn
