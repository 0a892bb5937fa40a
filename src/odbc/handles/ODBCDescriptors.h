// The descriptor handle object: its header fields, its records and the type mapping
// between C types, SQL types and internal data-type codes.
#pragma once

#include <cstdint>
#include <memory>
#include <sql.h>
#include <sqlext.h>
#include <type_traits>
#include <vector>

#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCObject.h"

namespace qn {

class TFieldDesc;
class TODBCConnection;
class TODBCDescCatalog;
class TODBCDescConnection;
class TODBCDescriptors;
class TODBCStatement;
class Variant;

// TODBCDescriptorType: the kind of a descriptor.
enum class TODBCDescriptorType : uint8_t { dtCustom = 0, dtARD = 1, dtAPD = 2, dtIRD = 3, dtIPD = 4 };

// TIRDescClass: creates the implementation row records of a descriptor.
using TIRDescClass = std::unique_ptr<TIRDesc> (*)(TODBCDescriptors *Owner);

// TODBCDescriptorsClass: a descriptor type; the connection class names the one its
// descriptors are made of.
class TODBCDescriptorsClass {
 public:
  virtual ~TODBCDescriptorsClass() = default;
  static const TODBCDescriptorsClass &Instance();
  // Create: a new descriptor of this class, not registered.
  virtual std::unique_ptr<TODBCDescriptors> Create(TODBCConnection &Owner, TODBCDescriptorType DescType) const;
};

// TODBCDescriptors: an ODBC descriptor handle. Its parent is always the connection, also
// for the four descriptors a statement creates for itself (allocated automatically);
// dtCustom descriptors are allocated by the application. It owns its records, numbered
// from 1, and the bookmark record (ODBC record 0) apart from them.
class TODBCDescriptors : public TODBCObject {
 public:
  // TODBCDescriptors: no records, array size 1. A kind outside the enumeration throws
  // "Internal error: invalid Descriptor type".
  TODBCDescriptors(TODBCConnection &Owner, TODBCDescriptorType DescType);
  // ~TODBCDescriptors: an explicitly allocated descriptor first returns every statement
  // of the connection that uses it as ARD or APD to the statement's own.
  ~TODBCDescriptors() override;

  // ClassName: the class's name, for internal error messages.
  virtual String ClassName() const { return u"TODBCDescriptors"; }

  TODBCDescriptorType DescType() const noexcept { return FDescType; }
  // AllocType: SQL_DESC_ALLOC_USER for dtCustom, SQL_DESC_ALLOC_AUTO otherwise.
  SQLSMALLINT AllocType() const noexcept { return FAllocType; }
  TODBCConnection &Connection() const noexcept;
  // Statement: the owning statement of an IRD or IPD, else nullptr.
  TODBCStatement *Statement() const noexcept { return FStatement; }
  void SetStatement(TODBCStatement *Value) noexcept { FStatement = Value; }

  // ---- Records ----
  Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }
  // SetCount: records above Value are freed from the top down; new places get new
  // records of the descriptor's kind. Existing records keep their contents.
  void SetCount(Integer Value);
  // GetItem: record Index (1 to Count); another index throws "Internal error: invalid
  // Descriptor index".
  TODBCBaseDescriptor &GetItem(Integer Index) const;
  // GetAppItem / GetIPItem / GetIRItem: GetItem as the record class of the descriptor's
  // kind; EAssertionFailed when the descriptor is of another kind.
  TAppDesc &GetAppItem(Integer Index) const;
  TIPDesc &GetIPItem(Integer Index) const;
  TIRDesc &GetIRItem(Integer Index) const;

  // Bookmark: the bookmark record, nullptr when there is none.
  TODBCBaseDescriptor *Bookmark() const noexcept { return FBookmark.get(); }
  // SetBookmark: replaces (and frees) the bookmark record.
  void SetBookmark(std::unique_ptr<TODBCBaseDescriptor> Value) noexcept { FBookmark = std::move(Value); }
  // AllocBookmark: creates the bookmark record unless there is one: an application record
  // on an ARD, a bookmark row record on an IRD. Any other kind throws "<class name>:
  // Internal error".
  void AllocBookmark();
  void ReleaseBookmark() noexcept { FBookmark.reset(); }

  // SetArraySize: the parameter array size of an APD: every record of a fixed-size type
  // takes its value size as octet length, and its array indicators are resized to Value
  // and zeroed when their size differs; then ArraySize becomes Value.
  void SetArraySize(SQLULEN Value);

  // Assign: the copy behind SQLCopyDesc: the header fields and then every record; the
  // records are new records of this descriptor's kind, each filled with its Assign. False
  // (with the records copied so far kept) when a record refuses its copy. The bookmark
  // record is not copied.
  bool Assign(const TODBCDescriptors &Source);

  // ---- Limits and hooks ----
  // GetMaxPrecision / GetMaxScale: the largest precision and scale the consistency check
  // accepts.
  virtual SmallInt GetMaxPrecision() const { return 64; }
  virtual SmallInt GetMaxScale() const { return 32; }
  // AdjustParamType: called when a parameter record resolves its internal type.
  virtual void AdjustParamType(TODBCStatement *Statement, Integer &InternalType, Word &InternalSubType) const;
  // GetFieldSubType: the sub-type under which a result field is reported.
  virtual Word GetFieldSubType(const TFieldDesc &FieldDesc) const;
  virtual TIRDescClass GetIRDescClass() const;

  // ---- Type mapping ----
  // ConvertCTypeToInternalType: the internal code of a C type (SQL_C_DEFAULT: 0); -1 when
  // the C type has no mapping.
  static Integer ConvertCTypeToInternalType(Integer CType) noexcept;
  // ConvertInternalTypeToCType: the default C type of an internal code (the ODBC 3
  // date and time codes whatever the version); throws "Internal error: invalid internal
  // data type" for a code without a mapping.
  virtual SmallInt ConvertInternalTypeToCType(Word InternalType, Word InternalSubType) const;
  // ConvertConciseTypeToInternalType: InternalType -1 when the SQL type has no mapping.
  virtual void ConvertConciseTypeToInternalType(Integer ConciseType, Integer &InternalType,
                                                Word &InternalSubType) const;
  // ConvertInternalTypeToConciseType: the concise SQL type of an internal code, date and
  // time codes in the application's version; throws "Internal error: invalid internal
  // data type" for a code without a mapping.
  virtual SmallInt ConvertInternalTypeToConciseType(Word InternalType, Word InternalSubType) const;
  // GetConciseTypeByVer: the date and time codes of the version the application set on the
  // environment.
  SmallInt GetConciseTypeByVer(SmallInt ConciseType) const;
  // ConvertConciseTypeToSqlType: the verbose type; SubType is the sub-code, or Null for a
  // type without one.
  static SmallInt ConvertConciseTypeToSqlType(SmallInt ConciseType, Variant &SubType);
  // GetDefBufferSize: the byte size of a fixed-size type's value, 0 for the others.
  static Integer GetDefBufferSize(Integer ConciseType) noexcept;

  // ---- Neighbours ----
  // Catalog: the connection's catalog object. DescConnection: the connection as the
  // records use it. Both throw EAssertionFailed when the connection has no catalog.
  TODBCDescCatalog &Catalog() const;
  TODBCDescConnection &DescConnection() const;

  // ---- Header fields ----
  SQLULEN RowsetSize = 1;
  SQLULEN ArraySize = 1;                   // SQL_DESC_ARRAY_SIZE
  SQLUSMALLINT *ArrayStatusPtr = nullptr;  // SQL_DESC_ARRAY_STATUS_PTR
  SQLLEN *BindOffsetPtr = nullptr;         // SQL_DESC_BIND_OFFSET_PTR
  SQLLEN BindType = 0;                     // SQL_DESC_BIND_TYPE: 0 column-wise, else the row size
  SQLULEN *RowsProcessedPtr = nullptr;     // SQL_DESC_ROWS_PROCESSED_PTR

 private:
  std::unique_ptr<TODBCBaseDescriptor> CreateRecord();
  void ResetStatementsUsingThis() noexcept;

  TODBCDescriptorType FDescType;
  SQLSMALLINT FAllocType;
  TODBCStatement *FStatement = nullptr;
  std::vector<std::unique_ptr<TODBCBaseDescriptor>> FItems;
  std::unique_ptr<TODBCBaseDescriptor> FBookmark;
};

inline void TAppDesc::GetRowPointers(SQLULEN Row, SQLPOINTER &Data, SQLLEN *&Indicator,
                                     SQLLEN *&OctetLength) const noexcept {
  const SQLLEN BindType = FOwner != nullptr ? FOwner->BindType : 0;
  SQLULEN Extra = 0;
  if (FOwner != nullptr && FOwner->BindOffsetPtr != nullptr) {
    Extra = static_cast<SQLULEN>(*FOwner->BindOffsetPtr);
  }
  // Unsigned arithmetic: an absurd row or step wraps instead of overflowing; the offset
  // applies to bound buffers only, a null pointer stays null.
  const SQLULEN DataSkip = static_cast<SQLULEN>(BindType != 0 ? BindType : GetOctetLength());
  const SQLULEN IndSkip = static_cast<SQLULEN>(BindType != 0 ? BindType : static_cast<SQLLEN>(sizeof(SQLLEN)));
  const SQLULEN DataOffset = Row * DataSkip + Extra;
  const SQLULEN IndOffset = Row * IndSkip + Extra;
  const auto At = [](auto *Base, SQLULEN Offset) {
    using T = std::remove_pointer_t<decltype(Base)>;
    return Base == nullptr ? nullptr : reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(Base) + Offset);
  };
  Data = At(FDataPtr, DataOffset);
  Indicator = At(FIndicatorPtr, IndOffset);
  OctetLength = At(FOctetLengthPtr, IndOffset);
}

}  // namespace qn
