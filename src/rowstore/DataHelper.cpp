/*
 * Moves rows between a store and its caller through one buffer that is reused from row to row.
 * AllocBuffer must come first; to fill, repeat InitRecord, SetFieldValue and AppendRecord, and to
 * read, NextRecord and then GetFieldValue. FOwnsComplexFields ties these steps together: it is
 * true while the buffer alone holds value objects, which must then be freed before the buffer is
 * overwritten.
 */
#include "rowstore/DataHelper.h"

#include "rowstore/FieldDesc.h"

namespace qn {

TDataHelper::~TDataHelper() { ReleaseBuffer(); }

void TDataHelper::ReleaseBuffer() noexcept {
  if (FRecBuf != nullptr && FOwnsComplexFields) {
    try {
      FData.FreeComplexFields(FRecBuf, true);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the buffer goes in any case
    }
  }
  FOwnsComplexFields = false;
  TData::FreeRecBuf(FRecBuf);
  FRecBuf = nullptr;
}

void TDataHelper::AllocBuffer() {
  ReleaseBuffer();
  FRecBuf = FData.AllocRecBuf();
}

void TDataHelper::InitRecord() {
  QN_ASSERT(FRecBuf != nullptr, u"Record buffer is not allocated");
  if (FOwnsComplexFields) {
    FData.FreeComplexFields(FRecBuf, true);
    FOwnsComplexFields = false;
  }
  FData.InitRecord(FRecBuf);
  if (FData.HasComplexFields()) {
    FData.CreateComplexFields(FRecBuf, true);
    FOwnsComplexFields = true;
  }
}

void TDataHelper::AppendRecord() {
  QN_ASSERT(FRecBuf != nullptr, u"Record buffer is not allocated");
  FData.AppendRecord(FRecBuf);
  // The new row holds the value objects now, so freeing them from the buffer as well would release
  // them twice. InitRecord must run before the next row is filled.
  FOwnsComplexFields = false;
}

bool TDataHelper::NextRecord() {
  QN_ASSERT(FRecBuf != nullptr, u"Record buffer is not allocated");
  if (FOwnsComplexFields) {
    // The row read in brings its own references.
    FData.FreeComplexFields(FRecBuf, true);
    FOwnsComplexFields = false;
  }
  FData.GetNextRecord(FRecBuf);
  return !FData.GetEof();
}

TFieldDesc &TDataHelper::Field(Integer Index) const {
  QN_ASSERT(FRecBuf != nullptr, u"Record buffer is not allocated");
  return *FData.Fields()[Index - 1];
}

Variant TDataHelper::GetFieldValue(Integer Index) {
  Variant Value;
  FData.GetFieldAsVariant(Field(Index), FRecBuf, Value, false);
  return Value;
}

void TDataHelper::SetFieldValue(Integer Index, const Variant &Value) {
  FData.PutFieldAsVariant(Field(Index), FRecBuf, Value, false);
}

}  // namespace qn
