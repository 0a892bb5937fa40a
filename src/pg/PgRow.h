// TPgRow: a value of a composite (row) type: one slot per attribute of its row type, read
// and written by attribute name (also along paths into nested rows), and converted to and
// from the server's row text, a parenthesised, comma-separated list of attribute values.
#pragma once

#include <vector>

#include "base/SharedObject.h"
#include "pg/PgType.h"

namespace qn {

class TPgRow : public TSharedObject {
 public:
  // TPgRow: holds one reference of RowType (none: set one before use).
  explicit TPgRow(TPgRowType *RowType = nullptr);
  ~TPgRow() override;

  TPgRowType *RowType() const noexcept { return FRowType; }
  // SetRowType: another type drops every value.
  void SetRowType(TPgRowType *Value);

  // IsNull: no row type, or every attribute null.
  bool IsNull() const;
  bool GetAttrIsNull(StringView Name) const;
  void SetAttrIsNull(StringView Name, bool Value);
  // GetAttrValue: a Null variant for a null attribute; integers, floats and Booleans by
  // their kind; a nested row as its row text; other values as text.
  Variant GetAttrValue(StringView Name) const;
  // SetAttrValue: Null or Empty makes the attribute null; text values are converted by the
  // attribute's kind, texts cut to its length; a nested row takes its row text.
  void SetAttrValue(StringView Name, const Variant &Value);
  // GetAsPgRow: the nested row of a composite attribute ("Cannot convert type" for
  // another kind).
  TPgRow *GetAsPgRow(StringView Name) const;

  // AsString: the row text; empty without a row type.
  String AsString() const;
  // SetAsString: reads a row text ("Invalid ROW string" when malformed; the fields before
  // the fault keep their values). Attributes without a field become null.
  void SetAsString(StringView Text);

 private:
  struct TSlot {
    bool Null = true;
    Variant Value;
    TPgRow *Row = nullptr;  // the nested row of a composite attribute (owned)
  };

  void RequireRowType() const;
  void FreeSlots() noexcept;
  std::vector<TSlot> &Slots() const;
  // Locate: the row that holds the attribute Name ends in, and its index there.
  std::pair<TPgRow *, Integer> Locate(StringView Name) const;
  TPgRow &NestedRow(Integer Index) const;
  void SetValueAt(Integer Index, const Variant &Value);
  void SetNullAt(Integer Index, bool Null);
  String TextAt(Integer Index) const;

  TPgRowType *FRowType = nullptr;
  mutable std::vector<TSlot> FSlots;
};

}  // namespace qn
