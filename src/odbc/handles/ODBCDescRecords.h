// The records of a descriptor: application records (the application's buffers and their
// C types), implementation parameter records (the SQL types of parameters) and
// implementation row records (read-only views of result columns, the bookmark column
// among them).
#pragma once

#include <memory>
#include <sql.h>
#include <sqlext.h>

#include "runtime/System.h"

namespace qn {

class TFieldDesc;
class TODBCDescriptors;
class TOnDemandConverter;
struct TODBCDescTypeInfo;

// InternalTypeUnresolved: the internal type of an implementation parameter record whose
// SQL type has not been turned into an internal code yet.
constexpr Word InternalTypeUnresolved = 255;

// TODBCBaseDescriptor: one record of a descriptor; its owner is the descriptor that
// created it (nullptr for a stand-alone record).
class TODBCBaseDescriptor {
 public:
  explicit TODBCBaseDescriptor(TODBCDescriptors *Owner) noexcept : FOwner(Owner) {}
  virtual ~TODBCBaseDescriptor() = default;
  TODBCBaseDescriptor(const TODBCBaseDescriptor &) = delete;
  TODBCBaseDescriptor &operator=(const TODBCBaseDescriptor &) = delete;

  TODBCDescriptors *Owner() const noexcept { return FOwner; }

  // Assign: copies what this kind of record takes from Source; false when the copy makes
  // the record inconsistent. The base copies nothing.
  virtual bool Assign(const TODBCBaseDescriptor &Source);

  virtual SmallInt GetConciseType() const = 0;
  virtual SmallInt GetDatetimeIntervalCode() const = 0;
  virtual SQLLEN GetLength() const = 0;
  virtual Integer GetNumPrecRadix() const = 0;
  virtual SQLLEN GetOctetLength() const = 0;
  virtual SmallInt GetPrecision() const = 0;
  virtual SmallInt GetScale() const = 0;
  virtual bool GetSigned() const = 0;
  virtual Integer GetDatetimeIntervalPrecision() const = 0;
  virtual SmallInt GetType() const = 0;

  // GetUnsigned: SQL_TRUE for an unsigned record, else SQL_FALSE.
  SmallInt GetUnsigned() const { return GetSigned() ? SQL_FALSE : SQL_TRUE; }
  // GetColumnSize: the column size the connection's catalog object gives for this record's
  // concise type, length, scale and signedness; a negative answer gives 0. Throws
  // EAssertionFailed without an owner whose connection has a catalog object.
  SQLLEN GetColumnSize() const;

 protected:
  TODBCDescriptors *FOwner;
};

// TODBCDescriptor: a record whose fields are stored. Every setter that changes a stored
// field first calls Modified, which unbinds an application record.
class TODBCDescriptor : public TODBCBaseDescriptor {
 public:
  explicit TODBCDescriptor(TODBCDescriptors *Owner) noexcept : TODBCBaseDescriptor(Owner) {}

  // Assign: the length (through SetLength), then precision, scale, interval precision,
  // sub-code and type stored as Source reads them, without defaults; true.
  bool Assign(const TODBCBaseDescriptor &Source) override;

  SmallInt GetConciseType() const override;
  SmallInt GetDatetimeIntervalCode() const override { return FDatetimeIntervalCode; }
  SQLLEN GetLength() const override;
  Integer GetNumPrecRadix() const override;
  SQLLEN GetOctetLength() const override;
  SmallInt GetPrecision() const override;
  SmallInt GetScale() const override;
  bool GetSigned() const override;
  Integer GetDatetimeIntervalPrecision() const override;
  SmallInt GetType() const override { return FType; }

  // SetType: the verbose type with its defaults (lengths, precision, scale); nothing
  // happens when Value is the current type, unless it is SQL_C_DEFAULT.
  void SetType(SmallInt Value);
  // SetConciseType: a date/time or interval code becomes its verbose type and sub-code.
  void SetConciseType(SmallInt Value);
  void SetDatetimeIntervalCode(SmallInt Value);
  // SetLength / SetOctetLength: store one length; the other is derived from it.
  void SetLength(SQLLEN Value);
  virtual void SetOctetLength(SQLLEN Value);
  // SetExtendedLength: both lengths at once.
  void SetExtendedLength(SQLLEN Length, SQLLEN OctetLength);
  // SetPrecision / SetScale / SetDatetimeIntervalPrecision: ignored for the types that
  // do not carry the field.
  void SetPrecision(SmallInt Value);
  void SetScale(SmallInt Value);
  void SetDatetimeIntervalPrecision(Integer Value);

  Word GetInternalType() const noexcept { return FInternalType; }
  Word GetInternalSubType() const noexcept { return FInternalSubType; }
  // SetInternalType: stores the codes and computes DefLength.
  void SetInternalType(Word InternalType, Word InternalSubType);
  // DefLength: the size of one value in the buffer (characters for text, without the
  // terminator; never negative).
  SQLLEN DefLength() const noexcept { return FDefLength; }

  // CheckType: whether Value may be stored as the verbose type.
  bool CheckType(SmallInt Value) const;
  // CheckConciseType: whether this kind of record takes Value as its concise type.
  virtual bool CheckConciseType(SmallInt Value) const = 0;
  // IsConsistent: the check ODBC requires when a data pointer is set: an acceptable type,
  // and precision and scale within the descriptor's limits.
  bool IsConsistent() const;
  // SetDataPtr: the consistency check; false when the record is inconsistent.
  virtual bool SetDataPtr(SQLPOINTER Value);

 protected:
  // Modified: called before any stored field changes.
  virtual void Modified() {}

  SQLLEN FDefLength = 0;
  SmallInt FType = SQL_C_DEFAULT;
  SmallInt FDatetimeIntervalCode = 0;
  SQLLEN FLength = -1;      // -1: derived from the octet length
  SQLLEN FOctetLength = 0;  // -1: derived from the length
  SmallInt FPrecision = 0;
  SmallInt FScale = 0;
  Integer FDatetimeIntervalPrecision = 0;
  Word FInternalType = 0;
  Word FInternalSubType = 0;
};

// TAppDesc: a record of an ARD, an APD or an explicitly allocated descriptor.
class TAppDesc final : public TODBCDescriptor {
 public:
  explicit TAppDesc(TODBCDescriptors *Owner) noexcept : TODBCDescriptor(Owner) {}

  // Assign: the stored fields; from an application record also its indicator and
  // octet-length pointers; the data pointer (Source's, or nullptr from any other kind)
  // goes through SetDataPtr, which gives the result.
  bool Assign(const TODBCBaseDescriptor &Source) override;
  // CheckConciseType: the C types the driver accepts.
  bool CheckConciseType(SmallInt Value) const override;
  // SetDataPtr: a record that already has a data pointer, or nullptr outside an APD, takes
  // Value unchecked; otherwise the consistency check and the C type's internal code must
  // pass, and the internal type is set from the C type. False leaves the pointer as it
  // was.
  bool SetDataPtr(SQLPOINTER Value) override;
  // SetOctetLength: a fixed-size C type takes its own size instead of Value.
  void SetOctetLength(SQLLEN Value) override;
  // SetFixedOctetLength: the octet length of a fixed-size value, stored without unbinding
  // (the value size of a parameter array element).
  void SetFixedOctetLength(SQLLEN Value) noexcept {
    FOctetLength = Value;
    FLength = -1;
  }

  SQLPOINTER DataPtr() const noexcept { return FDataPtr; }
  SQLLEN *IndicatorPtr() const noexcept { return FIndicatorPtr; }
  void SetIndicatorPtr(SQLLEN *Value) noexcept { FIndicatorPtr = Value; }
  SQLLEN *OctetLengthPtr() const noexcept { return FOctetLengthPtr; }
  void SetOctetLengthPtr(SQLLEN *Value) noexcept { FOctetLengthPtr = Value; }
  // Changed: set at creation and by every change; the statement clears it once it has
  // planned the conversion of the column or parameter.
  bool Changed() const noexcept { return FChanged; }
  void SetChanged(bool Value) noexcept { FChanged = Value; }

  // Row addressing in arrays of rows (rows from 0): the step between rows is the bind
  // type (the row size of row-wise binding) when set, else the octet length for data and
  // one SQLLEN for indicators; the value at the descriptor's bind offset pointer is added.
  // A null pointer stays null.
  SQLLEN GetRowDataSkip() const;
  SQLLEN GetRowIndSkip() const;
  SQLPOINTER GetDataPtrByRow(SQLULEN Row) const;
  SQLLEN *GetIndicatorPtrByRow(SQLULEN Row) const;
  SQLLEN *GetOctetLengthPtrByRow(SQLULEN Row) const;
  // GetRowPointers: the three of Row at once, as the three calls above give them (inline,
  // beside the descriptor list, for the fetch's per-value step).
  inline void GetRowPointers(SQLULEN Row, SQLPOINTER &Data, SQLLEN *&Indicator, SQLLEN *&OctetLength) const noexcept;

  // ArrayIndicators: one byte per row of a parameter array, kept by the statement.
  TBytes ArrayIndicators;

 protected:
  // Modified: clears the data pointer and marks the record changed.
  void Modified() override;

 private:
  SQLLEN RowOffset(SQLULEN Row, SQLLEN Step) const;

  bool FChanged = true;
  SQLPOINTER FDataPtr = nullptr;
  SQLLEN *FIndicatorPtr = nullptr;
  SQLLEN *FOctetLengthPtr = nullptr;
};

// TIPDesc: a record of an implementation parameter descriptor.
class TIPDesc final : public TODBCDescriptor {
 public:
  explicit TIPDesc(TODBCDescriptors *Owner) noexcept;

  // Assign: the stored fields; the name and parameter type of a parameter record, or the
  // column name of a row record; then SetDataPtr(nullptr) resolves the type and gives the
  // result.
  bool Assign(const TODBCBaseDescriptor &Source) override;
  // CheckConciseType: the SQL types the driver accepts.
  bool CheckConciseType(SmallInt Value) const override;
  // SetDataPtr: Value is not kept. Resolves the internal type from the SQL type once
  // (consistency check, or SQL_UNKNOWN_TYPE); false when that fails.
  bool SetDataPtr(SQLPOINTER Value) override;

  // BindParameter: the parameter's description as SQLBindParameter gives it: parameter
  // type and concise type, then precision and scale (NUMERIC, DECIMAL, FLOAT, REAL,
  // DOUBLE), precision (the integers), both lengths (CHAR, VARCHAR: ColumnSize and
  // BufferLength), or the length and, for the types with fractional seconds, the
  // precision DecimalDigits. A DecimalDigits outside 0 to the descriptor's largest scale
  // for a type that takes a scale throws EODBCError HY104 before anything changes.
  void BindParameter(SmallInt InputOutputType, SmallInt ParameterType, SQLULEN ColumnSize, SmallInt DecimalDigits,
                     SQLLEN BufferLength);

  const String &GetName() const noexcept { return FName; }
  void SetName(String Value) { FName = std::move(Value); }
  SmallInt GetParameterType() const noexcept { return FParameterType; }
  void SetParameterType(SmallInt Value);
  // GetUnnamed: SQL_UNNAMED for an empty name. SetUnnamed: SQL_UNNAMED clears the name;
  // other values are ignored.
  SmallInt GetUnnamed() const noexcept { return FName.empty() ? SQL_UNNAMED : SQL_NAMED; }
  void SetUnnamed(SmallInt Value);
  SmallInt GetNullable() const noexcept { return SQL_NULLABLE; }
  SmallInt GetRowver() const noexcept { return 0; }
  SmallInt GetFixedPrecScale() const;
  // From the type-information row of the record's type (looked up once).
  String GetTypeName() const;
  String GetLocalTypeName() const;
  Integer GetCaseSensitive() const;

  // OnDemandConverter: the converter the statement chose for the parameter (not owned).
  const TOnDemandConverter *OnDemandConverter() const noexcept { return FOnDemandConverter; }
  void SetOnDemandConverter(const TOnDemandConverter *Value) noexcept { FOnDemandConverter = Value; }
  // TmpData: the block that receives the converted value; released by every change.
  TBytes &TmpData() noexcept { return FTmpData; }

 protected:
  // Modified: forgets the type-information row and the resolved internal type, and
  // releases the value block.
  void Modified() override;

 private:
  Integer TypeInfoIndex() const;
  TODBCDescTypeInfo TypeInfo() const;

  mutable Integer FTypeInfoIndex = -1;
  String FName;
  SmallInt FParameterType = 0;
  const TOnDemandConverter *FOnDemandConverter = nullptr;
  TBytes FTmpData;
};

// TIRDesc: a record of an implementation row descriptor; every field is computed from the
// field description of the result column it points at.
class TIRDesc : public TODBCBaseDescriptor {
 public:
  explicit TIRDesc(TODBCDescriptors *Owner) noexcept : TODBCBaseDescriptor(Owner) {}

  TFieldDesc *FieldDesc() const noexcept { return FFieldDesc; }
  // SetFieldDesc: points the record at a field (not owned). The cached type-information
  // row is dropped, since the field may describe another type.
  void SetFieldDesc(TFieldDesc *Value) noexcept;

  SmallInt GetConciseType() const override;
  SmallInt GetDatetimeIntervalCode() const override;
  SQLLEN GetLength() const override;
  Integer GetNumPrecRadix() const override;
  SQLLEN GetOctetLength() const override;
  SmallInt GetPrecision() const override;
  SmallInt GetScale() const override;
  bool GetSigned() const override;
  Integer GetDatetimeIntervalPrecision() const override;
  SmallInt GetType() const override;

  virtual Integer GetDisplaySize() const;
  virtual SmallInt GetFixedPrecScale() const;
  virtual Integer GetAutoUniqueValue() const;
  virtual String GetName() const;
  String GetLabel() const { return GetName(); }
  virtual String GetBaseColumnName() const;
  virtual SmallInt GetUnnamed() const;
  virtual SmallInt GetNullable() const;
  virtual SmallInt GetUpdatable() const;
  SmallInt GetRowver() const { return 0; }
  // The table, schema and catalog of the column's table, unquoted; an empty schema or
  // catalog part gives the connection's current one; all empty without table
  // information.
  virtual String GetTableName() const;
  String GetBaseTableName() const { return GetTableName(); }
  virtual String GetSchemaName() const;
  virtual String GetCatalogName() const;
  // From the type-information row of the column's type (looked up once per field).
  virtual String GetTypeName() const;
  virtual String GetLocalTypeName() const;
  virtual String GetLiteralPrefix() const;
  virtual String GetLiteralSuffix() const;
  virtual Integer GetCaseSensitive() const;
  virtual SmallInt GetSearchable() const;

 protected:
  // Field: the field description; EAssertionFailed when there is none.
  const TFieldDesc &Field() const;

 private:
  enum class TTablePart : Byte { tpName, tpSchema, tpCatalog };
  String TablePart(TTablePart Part) const;
  Integer TypeInfoIndex() const;
  TODBCDescTypeInfo TypeInfo() const;

  TFieldDesc *FFieldDesc = nullptr;
  mutable Integer FTypeInfoIndex = -1;
};

// TIBookmarkDesc: the row record of the bookmark column: a fixed 8-byte SQL_BINARY value
// without name, table or type information.
class TIBookmarkDesc final : public TIRDesc {
 public:
  explicit TIBookmarkDesc(TODBCDescriptors *Owner) noexcept : TIRDesc(Owner) {}

  SmallInt GetConciseType() const override { return SQL_BINARY; }
  SmallInt GetDatetimeIntervalCode() const override { return 0; }
  SQLLEN GetLength() const override { return BookmarkLength; }
  Integer GetNumPrecRadix() const override { return 0; }
  SQLLEN GetOctetLength() const override { return BookmarkLength; }
  SmallInt GetPrecision() const override { return 0; }
  SmallInt GetScale() const override { return 0; }
  bool GetSigned() const override { return false; }
  Integer GetDatetimeIntervalPrecision() const override { return 0; }
  SmallInt GetType() const override { return SQL_BINARY; }

  SmallInt GetFixedPrecScale() const override { return SQL_FALSE; }
  Integer GetAutoUniqueValue() const override { return SQL_FALSE; }
  String GetName() const override { return String(); }
  String GetBaseColumnName() const override { return String(); }
  SmallInt GetUnnamed() const override { return SQL_UNNAMED; }
  SmallInt GetNullable() const override { return SQL_NO_NULLS; }
  SmallInt GetUpdatable() const override { return SQL_ATTR_READONLY; }
  String GetTableName() const override { return String(); }
  String GetSchemaName() const override { return String(); }
  String GetCatalogName() const override { return String(); }
  String GetTypeName() const override { return String(); }
  String GetLocalTypeName() const override { return String(); }
  String GetLiteralPrefix() const override { return String(); }
  String GetLiteralSuffix() const override { return String(); }
  Integer GetCaseSensitive() const override { return SQL_FALSE; }
  SmallInt GetSearchable() const override { return 0; }

 private:
  static constexpr SQLLEN BookmarkLength = 8;
};

}  // namespace qn
