#include "pg/PgRow.h"

#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

[[noreturn]] void CannotConvert() { throw EConvertError(u"Cannot convert type"); }
[[noreturn]] void InvalidRow() { throw EConvertError(u"Invalid ROW string"); }

bool IsTextKind(Word DataType) noexcept {
  return DataType == dtAStr || DataType == dtWStr || DataType == dtExtAStr || DataType == dtExtWStr ||
         DataType == dtMemo || DataType == dtWideMemo || DataType == dtFixedChar || DataType == dtFixedWideChar;
}

bool IsIntegerKind(Word DataType) noexcept {
  return DataType == dtInt8 || DataType == dtInt16 || DataType == dtInt32 || DataType == dtInt64 ||
         DataType == dtUInt8 || DataType == dtUInt16 || DataType == dtUInt32;
}

bool NeedsQuotes(StringView Text) noexcept {
  if (Text.empty()) {
    return true;
  }
  for (WideChar C : Text) {
    // The reader takes a single quote as a quote too, so a value holding one is quoted.
    if (C == u' ' || C == u'"' || C == u'\'' || C == u'(' || C == u')' || C == u',' || C == u'\\') {
      return true;
    }
  }
  return false;
}

// DecimalInteger: an optional sign and decimal digits only (the server's integer text).
bool DecimalInteger(StringView Text, Int64 &Value) {
  size_t I = !Text.empty() && (Text[0] == u'-' || Text[0] == u'+') ? 1 : 0;
  if (I >= Text.size()) {
    return false;
  }
  for (size_t J = I; J < Text.size(); ++J) {
    if (Text[J] < u'0' || Text[J] > u'9') {
      return false;
    }
  }
  return TryStrToInt64(Text, Value);
}

}  // namespace

TPgRow::TPgRow(TPgRowType *RowType) { SetRowType(RowType); }

TPgRow::~TPgRow() {
  FreeSlots();
  if (FRowType != nullptr) {
    FRowType->Release();
  }
}

void TPgRow::FreeSlots() noexcept {
  for (TSlot &S : FSlots) {
    if (S.Row != nullptr) {
      try {
        S.Row->Release();
      } catch (...) {
        // A nested row is ours alone; its release cannot fail for a valid count.
      }
    }
  }
  FSlots.clear();
}

void TPgRow::SetRowType(TPgRowType *Value) {
  if (Value == FRowType) {
    return;
  }
  FreeSlots();
  if (Value != nullptr) {
    Value->AddRef();
  }
  if (FRowType != nullptr) {
    FRowType->Release();
  }
  FRowType = Value;
}

void TPgRow::RequireRowType() const {
  if (FRowType == nullptr) {
    throw Exception(u"Row type not set");
  }
}

std::vector<TPgRow::TSlot> &TPgRow::Slots() const {
  RequireRowType();
  if (FSlots.size() != static_cast<size_t>(FRowType->AttributeCount())) {
    FSlots.resize(static_cast<size_t>(FRowType->AttributeCount()));
  }
  return FSlots;
}

TPgRow &TPgRow::NestedRow(Integer Index) const {
  TSlot &S = Slots()[static_cast<size_t>(Index)];
  if (S.Row == nullptr) {
    auto *Type = dynamic_cast<TPgRowType *>(FRowType->Attributes(Index)->ObjectType());
    if (Type == nullptr) {
      CannotConvert();
    }
    S.Row = new TPgRow(Type);
  }
  return *S.Row;
}

std::pair<TPgRow *, Integer> TPgRow::Locate(StringView Name) const {
  RequireRowType();
  const TPgRow *Row = this;
  StringView Rest = Name;
  for (;;) {
    const size_t Dot = Rest.find(u'.');
    StringView Part = Rest.substr(0, Dot);
    while (!Part.empty() && Part.front() == u' ') {
      Part.remove_prefix(1);
    }
    Integer Index = -1;
    for (Integer I = 0; I < Row->FRowType->AttributeCount(); ++I) {
      if (SameText(Row->FRowType->Attributes(I)->Name(), Part)) {
        Index = I;
        break;
      }
    }
    if (Index < 0) {
      throw Exception(u"Attribute " + String(Name) + u" not found");
    }
    if (Dot == StringView::npos) {
      return {const_cast<TPgRow *>(Row), Index};
    }
    if (Row->FRowType->Attributes(Index)->DataType() != dtObject) {
      throw Exception(u"Attribute " + String(Name) + u" not found");
    }
    Row = &Row->NestedRow(Index);
    Rest = Rest.substr(Dot + 1);
  }
}

bool TPgRow::IsNull() const {
  if (FRowType == nullptr) {
    return true;
  }
  for (const TSlot &S : Slots()) {
    if (!S.Null) {
      return false;
    }
  }
  return true;
}

bool TPgRow::GetAttrIsNull(StringView Name) const {
  auto [Row, Index] = Locate(Name);
  return Row->Slots()[static_cast<size_t>(Index)].Null;
}

void TPgRow::SetAttrIsNull(StringView Name, bool Value) {
  auto [Row, Index] = Locate(Name);
  Row->SetNullAt(Index, Value);
}

void TPgRow::SetNullAt(Integer Index, bool Null) {
  TSlot &S = Slots()[static_cast<size_t>(Index)];
  S.Null = Null;
  if (Null) {
    S.Value = Variant();
    if (S.Row != nullptr) {
      S.Row->FreeSlots();
    }
  }
}

Variant TPgRow::GetAttrValue(StringView Name) const {
  auto [Row, Index] = Locate(Name);
  const TSlot &S = Row->Slots()[static_cast<size_t>(Index)];
  if (S.Null) {
    return Variant::Null();
  }
  if (Row->FRowType->Attributes(Index)->DataType() == dtObject) {
    return Variant(Row->NestedRow(Index).AsString());
  }
  return S.Value;
}

TPgRow *TPgRow::GetAsPgRow(StringView Name) const {
  auto [Row, Index] = Locate(Name);
  if (Row->FRowType->Attributes(Index)->DataType() != dtObject) {
    CannotConvert();
  }
  return &Row->NestedRow(Index);
}

void TPgRow::SetAttrValue(StringView Name, const Variant &Value) {
  auto [Row, Index] = Locate(Name);
  Row->SetValueAt(Index, Value);
}

void TPgRow::SetValueAt(Integer Index, const Variant &Value) {
  if (Value.IsNull() || Value.IsEmpty()) {
    SetNullAt(Index, true);
    return;
  }
  const TAttribute &A = *FRowType->Attributes(Index);
  TSlot &S = Slots()[static_cast<size_t>(Index)];
  const Word Kind = A.DataType();
  const bool IsText = Value.VarType() == varUString || Value.VarType() == varString;
  if (Kind == dtObject) {
    NestedRow(Index).SetAsString(Value.AsString());
  } else if (IsTextKind(Kind)) {
    String Text = Value.AsString();
    if (A.Length() > 0 && Text.size() > A.Length()) {
      Text.resize(A.Length());
    }
    S.Value = Variant(std::move(Text));
  } else if (IsIntegerKind(Kind)) {
    Int64 V = 0;
    if (IsText) {
      if (!DecimalInteger(Value.AsString(), V)) {
        CannotConvert();
      }
    } else {
      V = Value.AsInt64();
    }
    S.Value = Variant(V);
  } else if (Kind == dtFloat || Kind == dtSingle) {
    double V = 0;
    if (IsText) {
      if (!TryStrToFloat(Value.AsString(), V)) {
        CannotConvert();
      }
    } else {
      V = Value.AsDouble();
    }
    S.Value = Variant(V);
  } else if (Kind == dtBool) {
    bool V = false;
    if (IsText) {
      const String T = LowerCase(Value.AsString());
      if (T == u"t" || T == u"true" || T == u"1") {
        V = true;
      } else if (T != u"f" && T != u"false" && T != u"0") {
        CannotConvert();
      }
    } else {
      V = Value.AsBoolean();
    }
    S.Value = Variant(V);
  } else {
    // Other kinds keep the server's text form.
    S.Value = Variant(Value.AsString());
  }
  S.Null = false;
}

String TPgRow::TextAt(Integer Index) const {
  const TSlot &S = FSlots[static_cast<size_t>(Index)];
  const Word Kind = FRowType->Attributes(Index)->DataType();
  if (Kind == dtObject) {
    return NestedRow(Index).AsString();
  }
  if (Kind == dtBool) {
    return S.Value.AsBoolean() ? u"t" : u"f";
  }
  return S.Value.AsString();
}

String TPgRow::AsString() const {
  if (FRowType == nullptr) {
    return String();
  }
  std::vector<TSlot> &All = Slots();
  String Result;
  Result.reserve(1024);
  Result += u'(';
  for (size_t I = 0; I < All.size(); ++I) {
    if (I > 0) {
      Result += u',';
    }
    if (All[I].Null) {
      continue;
    }
    const String Text = TextAt(static_cast<Integer>(I));
    if (!NeedsQuotes(Text)) {
      Result += Text;
      continue;
    }
    Result += u'"';
    for (WideChar C : Text) {
      if (C == u'"' || C == u'\\') {
        Result += u'\\';
      }
      Result += C;
    }
    Result += u'"';
  }
  Result += u')';
  return Result;
}

void TPgRow::SetAsString(StringView Text) {
  if (Text.empty() && FRowType == nullptr) {
    return;
  }
  RequireRowType();
  const Integer Count = FRowType->AttributeCount();
  if (Count == 0) {
    return;
  }
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N && Text[I] == u' ') {
    ++I;
  }
  if (I >= N || Text[I] != u'(') {
    InvalidRow();
  }
  ++I;
  if (I >= N) {
    InvalidRow();
  }
  Integer Field = 0;
  bool Ended = false;
  while (!Ended) {
    if (Field >= Count) {
      InvalidRow();
    }
    String Acc;
    const size_t FieldStart = I;
    size_t Chunk = I;
    // The character that opened the quoted section, 0 outside one: only the same
    // character closes it, so a quoted value may hold the other one.
    WideChar Quote = 0;
    for (;;) {
      if (I >= N) {
        InvalidRow();
      }
      const WideChar C = Text[I];
      if (C == u'"' || C == u'\'') {
        if (I + 1 >= N) {
          InvalidRow();
        }
        if (Quote == 0) {
          Acc.append(Text.substr(Chunk, I - Chunk));
          Quote = C;
          Chunk = ++I;
          continue;
        }
        if (C == Quote) {
          Acc.append(Text.substr(Chunk, I - Chunk));
          if (Text[I + 1] == Quote) {
            Acc += Quote;
            I += 2;
          } else {
            Quote = 0;
            ++I;
          }
          Chunk = I;
          continue;
        }
        ++I;
        continue;
      }
      if (C == u'\\') {
        Acc.append(Text.substr(Chunk, I - Chunk));
        if (I + 1 >= N) {
          InvalidRow();
        }
        Chunk = ++I;  // the next character is taken as it is
        ++I;
        continue;
      }
      if (Quote == 0 && (C == u',' || C == u')')) {
        Acc.append(Text.substr(Chunk, I - Chunk));
        if (I == FieldStart) {
          SetNullAt(Field, true);
        } else {
          SetValueAt(Field, Variant(std::move(Acc)));
        }
        ++Field;
        ++I;
        Ended = C == u')';
        break;
      }
      ++I;
    }
  }
  while (I < N && Text[I] == u' ') {
    ++I;
  }
  if (I < N) {
    InvalidRow();
  }
  for (; Field < Count; ++Field) {
    SetNullAt(Field, true);
  }
}

}  // namespace qn
