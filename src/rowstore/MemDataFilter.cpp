// TMemData: the filter text and the evaluation of its expression for the omit rule.
#include "rowstore/Expression.h"
#include "rowstore/MemDataStore.h"

namespace qn {

// Stores the filter text, compiles it at once if the data is active, and evaluates the resulting
// expression against the current settings; a clone ignores new text.
void TMemData::SetFilterText(StringView Value) {
  if (Cloned()) {
    return;
  }
  if (FFilterCondition == nullptr) {
    FFilterCondition = new TFilter(*this, String());
  }
  FFilterCondition->SetText(String(Value));
  if (FActive) {
    try {
      FFilterCondition->CreateExpression();
    } catch (...) {
      // The new text is already stored, so the filter state is refreshed even when compiling it
      // fails.
      FilterUpdated();
      throw;
    }
    FilterUpdated();
  }
}

String TMemData::GetFilterText() const { return FFilterCondition != nullptr ? FFilterCondition->Text() : String(); }

bool TMemData::FilterUsesCalcFields() const {
  return FFilterCondition != nullptr && FFilterCondition->Expression() != nullptr &&
         FFilterCondition->Expression()->UseCalculatedFields;
}

bool TMemData::FilterConditionHolds() {
  return ExpressionIsTrue(*this, FFilterCondition->Expression(), FFilterUseRollBack);
}

}  // namespace qn
