// TDataHelper: fills or reads a row store one row at a time through a single record
// buffer of its own.
#pragma once

#include "rowstore/Data.h"
#include "runtime/Variants.h"

namespace qn {

class TDataHelper {
 public:
  // TDataHelper: works on Data (not owned, must outlive the helper); no buffer yet.
  explicit TDataHelper(TData &Data) noexcept : FData(Data) {}
  // The buffer is released, with the outside values a filled row did not hand over.
  ~TDataHelper();
  TDataHelper(const TDataHelper &) = delete;
  TDataHelper &operator=(const TDataHelper &) = delete;

  // AllocBuffer: a new record buffer of the data's record size (a previous one released).
  void AllocBuffer();
  // InitRecord: every field of the buffer NULL; with complex fields their value objects,
  // blobs included, are created in it.
  void InitRecord();
  // AppendRecord: the buffer becomes a new last row of the data, which takes over its
  // value objects.
  void AppendRecord();
  // NextRecord: the data's next row read into the buffer; false once the data is at its end.
  bool NextRecord();
  // GetFieldValue / SetFieldValue: field Index (1-based, in the data's field list) of the
  // buffer; "List index out of bounds" outside the list.
  Variant GetFieldValue(Integer Index);
  void SetFieldValue(Integer Index, const Variant &Value);

  void *RecBuf() const noexcept { return FRecBuf; }
  TData &Data() const noexcept { return FData; }

 private:
  TFieldDesc &Field(Integer Index) const;
  void ReleaseBuffer() noexcept;

  TData &FData;
  void *FRecBuf = nullptr;
  // The buffer holds value objects that no row has taken over.
  bool FOwnsComplexFields = false;
};

}  // namespace qn
