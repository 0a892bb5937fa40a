// TDataClass: the class-level operations of a row-store class. Field descriptors carry a
// pointer to the traits of the row store that created them and classify their data type
// through it; a database record set that keeps its own value kinds derives from this
// class, overrides the predicates and returns its traits from TData::DataClass.
#pragma once

#include "rowstore/MemData.h"
#include "runtime/System.h"

namespace qn {

class TDataClass {
 public:
  constexpr TDataClass() noexcept = default;
  virtual ~TDataClass() = default;
  TDataClass(const TDataClass &) = delete;
  TDataClass &operator=(const TDataClass &) = delete;

  // Instance: the traits of the base row store.
  static const TDataClass &Instance() noexcept;

  // GetBufferSize: the record bytes a field of DataType and declared length DataLen takes.
  virtual Integer GetBufferSize(Word DataType, Integer DataLen) const noexcept;
  // IsBlobDataType: the blob codes (dtBlob, dtMemo, dtWideMemo).
  virtual bool IsBlobDataType(Word DataType) const noexcept;
  // IsObjectDataType: no code of the base row store.
  virtual bool IsObjectDataType(Word DataType) const noexcept;
  // IsSharedObjectDataType: a blob or an object of this class.
  virtual bool IsSharedObjectDataType(Word DataType) const noexcept;
  // IsComplexDataType: a value kept outside the record that is created, copied and released
  // with it: the string-heap kinds, dtVariant and every shared object of this class.
  virtual bool IsComplexDataType(Word DataType) const noexcept;
  // HasValueLen: the field owns a 16-bit length word in front of its value.
  virtual bool HasValueLen(Word DataType) const noexcept;

  // GetDateFromBuf: the date-time number at Buf written to Date in the form Format (a
  // double for dfMSecs and dfDateTime, an Int32 for dfTime and dfDate). A number that has
  // no calendar date fails with EConvertError.
  virtual void GetDateFromBuf(const void *Buf, void *Date, bool HasParent, TDateFormat Format) const;
  // PutDateToBuf: the reverse; an unknown form stores 0.
  virtual void PutDateToBuf(void *Buf, const void *Date, bool HasParent, TDateFormat Format) const;
};

// TRecordSetClass: the row-store class a field descriptor belongs to.
using TRecordSetClass = const TDataClass *;

}  // namespace qn
