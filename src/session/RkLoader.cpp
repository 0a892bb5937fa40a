/*
 * Keeps the column list of a bulk load's target table and checks the order in which values reach
 * the database class. CreateColumns and CheckColumnsInfo learn the table's fields from a query
 * that returns no rows. Prepare resets the row counters, so a new load starts at row 1 again, and
 * PutColumnData checks column, row and timing before it passes a value to DoPutColumnData.
 * FLastRow, the zero-based row being filled, and FLoadedRows carry the progress between these
 * calls.
 */
#include "session/RkLoader.h"

#include "base/SharedObject.h"
#include "rowstore/FieldDesc.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"

namespace qn {

namespace {

// RecordSetCloser: closes the loader's description query at the end of a scope.
class TRecordSetCloser {
 public:
  explicit TRecordSetCloser(TRkRecordSet &R) : FR(R) {}
  ~TRecordSetCloser() {
    // A destructor is noexcept by default, so an exception leaving Close would end the program.
    try {
      FR.Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the description is what was asked for
    }
  }
  TRecordSetCloser(const TRecordSetCloser &) = delete;
  TRecordSetCloser &operator=(const TRecordSetCloser &) = delete;

 private:
  TRkRecordSet &FR;
};

}  // namespace

// ---- TRkLoaderColumns ------------------------------------------------------------------

Integer TRkLoaderColumns::GetColumnIndexByName(StringView Name) const {
  const String Wanted = AnsiUpperCase(Name);
  for (Integer I = 0; I < Count(); ++I) {
    const TRkLoaderColumn *C = Items(I);
    // An empty slot is skipped, and of two names that differ only in case the lower index wins.
    if (C != nullptr && AnsiUpperCase(C->Name()) == Wanted) {
      return I;
    }
  }
  return -1;
}

TRkLoaderColumn *TRkLoaderColumns::FindColumnByName(StringView Name) const {
  const Integer I = GetColumnIndexByName(Name);
  return I < 0 ? nullptr : Items(I);
}

TRkLoaderColumn *TRkLoaderColumns::GetColumnByName(StringView Name) const {
  TRkLoaderColumn *C = FindColumnByName(Name);
  if (C == nullptr) {
    throw Exception(u"Invalid column name");
  }
  return C;
}

// ---- TRkLoader -------------------------------------------------------------------------

TRkLoader::TRkLoader() = default;
TRkLoader::~TRkLoader() = default;

bool TRkLoader::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prQuoteNames:
      FQuoteNames = Value.AsBoolean();
      return true;
    case prUseBlankValues:
      FUseBlankValues = Value.AsBoolean();
      return true;
    default:
      // Nothing is returned after this call, so AssertFailed must not come back.
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

bool TRkLoader::GetProp(Integer Prop, Variant &Value) {
  switch (Prop) {
    case prQuoteNames:
      Value = FQuoteNames;
      return true;
    case prUseBlankValues:
      Value = FUseBlankValues;
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

void TRkLoader::CheckTableName() const {
  if (Trim(FTableName).empty()) {
    throw Exception(u"TableName must be defined");
  }
}

void TRkLoader::Prepare() {
  FObjectReleaseNeeded = false;
  CheckTableName();
  Reset();
  DoPrepare();
}

// Goes through the virtual Prepare(), so a class that overrides only that one is reached here too.
void TRkLoader::Prepare(Integer) { Prepare(); }

void TRkLoader::Reset() {
  FLastRow = -1;
  FLoadedRows = 0;
}

void TRkLoader::DiscardRow() {
  // With FLoadedRows 2, a third row in progress has FLastRow 2, which drops to 1, so row 3 can be
  // filled afresh. With FLastRow 1 the row has been handed over and stays.
  if (FLastRow >= FLoadedRows) {
    --FLastRow;
  }
}

void TRkLoader::PutColumnData(Integer Col, Integer Row, const Variant &Value) {
  if (Col < 0 || Col >= FColumns.Count()) {
    throw Exception(u"Invalid column number");
  }
  // FLastRow counts from 0 and Row from 1, so the current row is FLastRow + 1 and the next
  // FLastRow + 2. At the start FLastRow is -1, which admits row 1 alone.
  if (Row < 1 || (Row != FLastRow + 1 && Row != FLastRow + 2)) {
    throw Exception(u"Invalid row number");
  }
  if (!IsPutColumnDataAllowed()) {
    throw Exception(u"The PutColumnData method must be called from the OnPutData event only");
  }
  FLastRow = Row - 1;
  DoPutColumnData(Col, Row, Value);
}

std::unique_ptr<TRkRecordSet> TRkLoader::OpenEmptyQuery() {
  CheckTableName();
  if (FConnection == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  std::unique_ptr<TRkRecordSet> R = FConnection->ClassType().GetRecordSetClass()();
  R->SetConnection(FConnection);
  R->SetTransaction(FTransaction);
  R->SetProp(prFetchAll, true);
  // The name as given: it may be qualified or quoted.
  R->SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
  R->Open();
  return R;
}

void TRkLoader::CreateColumns() {
  CheckTableName();
  FColumns.Clear();
  std::unique_ptr<TRkRecordSet> R = OpenEmptyQuery();
  // Declared after R and so destroyed first: the query is closed while the record set still
  // exists, also when FillColumn throws.
  TRecordSetCloser Closer(*R);
  for (Integer I = 0; I < R->Fields().Count(); ++I) {
    const TFieldDesc &F = *R->Fields()[I];
    if (F.ReadOnly() && FSkipReadOnlyFieldDescs) {
      continue;
    }
    std::unique_ptr<TRkLoaderColumn> C = CreateColumn();
    FillColumn(*C, F);
    FColumns.Add(std::move(C));
  }
}

void TRkLoader::FillColumn(TRkLoaderColumn &Column, const TFieldDesc &Field) {
  Column.SetActualFieldNo(Field.ActualFieldNo());
  Column.SetName(Field.Name());
  Column.SetDataType(Field.DataType());
  Column.SetSubDataType(Field.SubDataType());
  // Read from Field, not Column, because SetDataType runs through the virtual UpdateDataType,
  // which may store another type.
  const Word T = Field.DataType();
  // Integers, floating types and the currency and BCD types carry precision and scale; the
  // extended floating type (17) is sized like the others.
  const bool Numeric = (T >= dtInt8 && T < dtExtended) || (T >= dtCurrency && T <= dtFMTBCD);
  if (Numeric) {
    Column.SetPrecision(Field.Length());
    Column.SetScale(Field.Scale());
  } else {
    Column.SetSize(Field.Length());
    Column.SetDataSize(Field.Size());
  }
}

void TRkLoader::CheckColumnsInfo() {
  std::unique_ptr<TRkRecordSet> R = OpenEmptyQuery();
  TRecordSetCloser Closer(*R);
  for (Integer I = 0; I < FColumns.Count(); ++I) {
    TRkLoaderColumn *C = FColumns.Items(I);
    if (C == nullptr || C->ActualFieldNo() >= 0) {
      continue;
    }
    // A column whose name is not found keeps its negative number.
    if (const TFieldDesc *F = R->FindField(C->Name())) {
      C->SetActualFieldNo(F->ActualFieldNo());
    }
  }
}

void TRkLoader::AddRefVariantObject(const Variant &Value) {
  if (Value.VarType() != varByRef) {
    return;
  }
  if (TSharedObject *Obj = TSharedObject::FromVariant(Value)) {
    Obj->AddRef();
    // Set only when a reference was really taken; the next Prepare clears it.
    FObjectReleaseNeeded = true;
  }
}

void TRkLoader::ReleaseVariantObject(const Variant &Value) {
  if (Value.VarType() != varByRef) {
    return;
  }
  ReleaseObject(TSharedObject::FromVariant(Value));
}

}  // namespace qn
