// TRkLoader: the database-neutral base of a bulk loader. It describes the target table's
// columns, checks the order in which values arrive (row after row, each row's columns in
// any order) and leaves the transfer to a database class (DoPrepare, DoPutColumnData,
// DoLoad, Finish).
#pragma once

#include <memory>

#include "base/RkObjectList.h"
#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TFieldDesc;
class TRkConnection;
class TRkRecordSet;
class TRkTransaction;

// Loader property ids.
constexpr Integer prUseBlankValues = 95;

// TRkLoaderColumn: one column of the target table.
class TRkLoaderColumn {
 public:
  TRkLoaderColumn() = default;
  virtual ~TRkLoaderColumn() = default;
  TRkLoaderColumn(const TRkLoaderColumn &) = delete;
  TRkLoaderColumn &operator=(const TRkLoaderColumn &) = delete;

  // UpdateDataType: stores the data type; a database class may map it.
  virtual void UpdateDataType(Word Value) { FDataType = Value; }

  // ActualFieldNo: the column's field number in the table, -1 until known.
  Integer ActualFieldNo() const noexcept { return FActualFieldNo; }
  void SetActualFieldNo(Integer Value) noexcept { FActualFieldNo = Value; }
  const String &Name() const noexcept { return FName; }
  void SetName(String Value) { FName = std::move(Value); }
  Word DataType() const noexcept { return FDataType; }
  void SetDataType(Word Value) { UpdateDataType(Value); }
  Word SubDataType() const noexcept { return FSubDataType; }
  void SetSubDataType(Word Value) noexcept { FSubDataType = Value; }
  Integer Size() const noexcept { return FSize; }
  void SetSize(Integer Value) noexcept { FSize = Value; }
  Integer DataSize() const noexcept { return FDataSize; }
  void SetDataSize(Integer Value) noexcept { FDataSize = Value; }
  Integer Precision() const noexcept { return FPrecision; }
  void SetPrecision(Integer Value) noexcept { FPrecision = Value; }
  Integer Scale() const noexcept { return FScale; }
  void SetScale(Integer Value) noexcept { FScale = Value; }

 protected:
  Integer FActualFieldNo = -1;
  String FName;
  Word FDataType = 0;
  Word FSubDataType = 0;
  Integer FSize = 0;
  Integer FDataSize = 0;
  Integer FPrecision = 0;
  Integer FScale = 0;
};

// TRkLoaderColumns: the columns in table order; owns them.
class TRkLoaderColumns : public TRkObjectList<TRkLoaderColumn> {
 public:
  // GetColumnIndexByName: the first column whose name equals Name, both upper-cased with
  // the Unicode letter rules; -1 when none.
  Integer GetColumnIndexByName(StringView Name) const;
  // FindColumnByName: the column, or nullptr.
  TRkLoaderColumn *FindColumnByName(StringView Name) const;
  // GetColumnByName: the column, or Exception "Invalid column name".
  TRkLoaderColumn *GetColumnByName(StringView Name) const;
  TRkLoaderColumn *GetColumn(Integer Index) const { return Items(Index); }
  void SetColumn(Integer Index, std::unique_ptr<TRkLoaderColumn> Value) { Put(Index, std::move(Value)); }
};

class TRkLoader {
 public:
  TRkLoader();
  virtual ~TRkLoader();
  TRkLoader(const TRkLoader &) = delete;
  TRkLoader &operator=(const TRkLoader &) = delete;

  // SetConnection / SetTransaction: not owned; they must outlive the loader's use.
  virtual void SetConnection(TRkConnection *Value) { FConnection = Value; }
  virtual void SetTransaction(TRkTransaction *Value) { FTransaction = Value; }
  TRkConnection *Connection() const noexcept { return FConnection; }
  TRkTransaction *Transaction() const noexcept { return FTransaction; }
  const String &TableName() const noexcept { return FTableName; }
  void SetTableName(String Value) { FTableName = std::move(Value); }
  TRkLoaderColumns &Columns() noexcept { return FColumns; }
  const TRkLoaderColumns &Columns() const noexcept { return FColumns; }
  bool QuoteNames() const noexcept { return FQuoteNames; }
  void SetQuoteNames(bool Value) noexcept { FQuoteNames = Value; }
  // UseBlankValues: a column not given in a row is NULL (true, the default), or keeps its
  // value of the row before.
  bool UseBlankValues() const noexcept { return FUseBlankValues; }
  void SetUseBlankValues(bool Value) noexcept { FUseBlankValues = Value; }
  Integer LastRow() const noexcept { return FLastRow; }
  Integer LoadedRows() const noexcept { return FLoadedRows; }

  // SetProp / GetProp: prQuoteNames and prUseBlankValues (Booleans); any other id fails an
  // assertion whose text is the id, and nothing changes.
  virtual bool SetProp(Integer Prop, const Variant &Value);
  virtual bool GetProp(Integer Prop, Variant &Value);

  // Prepare: "TableName must be defined" for a blank table name; the counters reset, then
  // the database class prepares the transfer. The base ignores RecordCount.
  virtual void Prepare();
  virtual void Prepare(Integer RecordCount);
  // Reset: no row filled and none handed over.
  virtual void Reset();
  virtual void DoLoad() {}
  virtual void Finish() {}
  // PutColumnData: the value of column Col (from 0) of row Row (from 1). Row must be the row
  // being filled or the next one; "Invalid column number", "Invalid row number", or "The
  // PutColumnData method must be called from the OnPutData event only" when the database
  // class does not take values now. Nothing changes when a check fails.
  virtual void PutColumnData(Integer Col, Integer Row, const Variant &Value);

  // CreateColumns: Columns rebuilt from an empty query of the table (read-only fields left
  // out while SkipReadOnlyFieldDescs is on).
  void CreateColumns();
  // CheckColumnsInfo: columns whose field number is unknown take the number of the table's
  // field of the same name.
  void CheckColumnsInfo();
  // DiscardRow: the row being filled is dropped when it has not been handed over.
  void DiscardRow();
  bool SkipReadOnlyFieldDescs() const noexcept { return FSkipReadOnlyFieldDescs; }
  void SetSkipReadOnlyFieldDescs(bool Value) noexcept { FSkipReadOnlyFieldDescs = Value; }

 protected:
  // CreateColumn: a new column of the class the database uses.
  virtual std::unique_ptr<TRkLoaderColumn> CreateColumn() const { return std::make_unique<TRkLoaderColumn>(); }
  // FillColumn: name, field number and types from Field; precision and scale for the
  // integer, floating, currency and BCD types, size and data size for every other type.
  virtual void FillColumn(TRkLoaderColumn &Column, const TFieldDesc &Field);
  virtual void DoPrepare() {}
  virtual void DoPutColumnData(Integer, Integer, const Variant &) {}
  virtual bool IsPutColumnDataAllowed() { return true; }
  void CheckTableName() const;
  // AddRefVariantObject / ReleaseVariantObject: one reference more or less on the shared
  // object a value holds by reference; nothing for other values.
  void AddRefVariantObject(const Variant &Value);
  static void ReleaseVariantObject(const Variant &Value);
  bool ObjectReleaseNeeded() const noexcept { return FObjectReleaseNeeded; }

  TRkConnection *FConnection = nullptr;
  TRkTransaction *FTransaction = nullptr;
  String FTableName;
  TRkLoaderColumns FColumns;
  Integer FLastRow = -1;
  Integer FLoadedRows = 0;
  bool FSkipReadOnlyFieldDescs = true;
  bool FObjectReleaseNeeded = false;
  bool FQuoteNames = false;
  bool FUseBlankValues = true;

 private:
  // OpenEmptyQuery: a record set of the connection's class opened on the table with no rows.
  std::unique_ptr<TRkRecordSet> OpenEmptyQuery();
};

}  // namespace qn
