// A property target for connection-string builders: numbered properties kept in a map, with
// every assignment logged. A property never set reads as Null.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "session/RkConnectionString.h"

namespace qn::test {

// Readers of the values a builder passes (empty/zero when the kind differs).
inline bool IsBoolOf(const Variant &V) { return VarType(V) == varBoolean; }
inline String TextOf(const Variant &V) { return VarIsStr(V) ? V.AsString() : String(); }
inline Int64 IntOf(const Variant &V) { return VarIsOrdinal(V) && !IsBoolOf(V) ? V.AsInt64() : 0; }
inline bool BoolOf(const Variant &V) { return IsBoolOf(V) && V.AsBoolean(); }
inline bool IsNullOf(const Variant &V) { return VarIsNull(V); }

class TPropertyTarget {
 public:
  Variant GetProp(Integer Code) const {
    auto It = FValues.find(Code);
    return It == FValues.end() ? Variant::Null() : It->second;
  }
  void SetProp(Integer Code, const Variant &Value) {
    if (OnSet) {
      OnSet(Code, Value);
    }
    FValues[Code] = Value;
    Log.push_back(Code);
  }
  TGetConnectionStringParamMethod Getter() {
    return [this](Integer Code) { return GetProp(Code); };
  }
  TSetConnectionStringParamMethod Setter() {
    return [this](Integer Code, const Variant &Value) { SetProp(Code, Value); };
  }
  // Set: a value placed directly, as the target's own code would.
  void Set(Integer Code, const Variant &Value) { FValues[Code] = Value; }
  bool Has(Integer Code) const { return FValues.count(Code) != 0; }

  // OnSet: runs before a value is stored; it may throw to refuse the value.
  std::function<void(Integer, const Variant &)> OnSet;
  std::vector<Integer> Log;

 private:
  std::map<Integer, Variant> FValues;
};

}  // namespace qn::test
