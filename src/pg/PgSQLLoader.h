// TPgSQLLoader: streams rows into a table with COPY ... FROM STDIN, in the binary COPY
// format or the text format, in CopyData messages of a configurable size.
#pragma once

#include <memory>
#include <vector>

#include "pg/PgSQLStatement.h"
#include "runtime/Variants.h"

namespace qn {

class TPgSQLConnection;
class TPgSQLProtocol30;
class TPgSQLNet;

// TPgSQLLoaderColumn: one target column; the name as given (normalised when the COPY is
// written) and the internal data type its values are written as.
struct TPgSQLLoaderColumn {
  Integer ActualFieldNo = -1;
  String Name;
  Word DataType = 0;
  Word SubDataType = 0;
};

class TPgSQLLoader {
 public:
  static constexpr Integer DefaultBufferSize = 8192;

  TPgSQLLoader();
  // The destructor fails a COPY that was prepared and not finished, so the server rolls
  // its rows back and the connection stays usable.
  ~TPgSQLLoader();
  TPgSQLLoader(const TPgSQLLoader &) = delete;
  TPgSQLLoader &operator=(const TPgSQLLoader &) = delete;

  // SetConnection: not owned; must outlive the load.
  void SetConnection(TPgSQLConnection *Value) noexcept { FConnection = Value; }
  void SetTableName(const String &Value) { FTableName = Value; }
  const String &TableName() const noexcept { return FTableName; }
  void SetQuoteNames(bool Value) noexcept { FQuoteNames = Value; }
  // SetUseBlankValues: a column not given in a row is NULL (true, the default), or repeats
  // its value of the previous row.
  void SetUseBlankValues(bool Value) noexcept { FUseBlankValues = Value; }
  // SetBufferSize: the bytes after which an open CopyData message is sent (at least 1).
  void SetBufferSize(Integer Value);
  Integer BufferSize() const noexcept { return FBufferSize; }
  void SetTextMode(bool Value) noexcept { FTextMode = Value; }
  bool IsTextMode() const noexcept { return FIsTextMode; }

  std::vector<TPgSQLLoaderColumn> &Columns() noexcept { return FColumns; }
  TPgSQLLoaderColumn &AddColumn(const String &Name, Word DataType, Word SubDataType = 0);
  // CreateColumns: the table's columns, read from an empty query of it (read-only fields
  // are left out).
  void CreateColumns();

  // Prepare: starts the COPY; the server then accepts rows. "TableName must be defined"
  // for a blank table name; refused on Redshift, which has no COPY FROM STDIN.
  void Prepare();
  // PutColumnData: the value of column Col (from 0) of row Row (from 1); Row is the row
  // being filled or the next one, which sends the row before it.
  void PutColumnData(Integer Col, Integer Row, const Variant &Value);
  // DoLoad: writes the row being filled, if any.
  void DoLoad();
  // Finish: ends the COPY (the end marker or the binary trailer, then CopyDone) and reads
  // the server's answer; a server error in the rows is raised here.
  void Finish();
  void Reset();
  // CopySQL: the COPY statement Prepare sends.
  String CopySQL(bool Binary);
  Integer LoadedRows() const noexcept { return FLoadedRows; }
  Integer CopyDataMessages() const noexcept { return FCopyDataMessages; }

 private:
  void CheckTableName() const;
  void OpenBlock();
  void CloseBlock();
  void WriteRow();
  TPgSQLProtocol30 &Protocol() const;

  TPgSQLConnection *FConnection = nullptr;
  String FTableName;
  std::vector<TPgSQLLoaderColumn> FColumns;
  std::vector<Variant> FRowValues;
  TPgSQLStatement FStmt;
  Integer FLastRow = -1;
  Integer FLoadedRows = 0;
  Integer FCopyDataMessages = 0;
  Integer FBufferSize = DefaultBufferSize;
  bool FQuoteNames = false;
  bool FUseBlankValues = true;
  bool FPrepared = false;
  bool FBlockOpened = false;
  bool FTextMode = false;
  bool FIsTextMode = false;
  TPgSQLNet *FNet = nullptr;
};

}  // namespace qn
