// TPgSQLLoader: streams rows into a table with COPY ... FROM STDIN, in the binary COPY
// format or the text format, in CopyData messages of a configurable size. The loader base
// checks the order of the values; this class writes them.
#pragma once

#include <memory>
#include <vector>

#include "pg/PgSQLStatement.h"
#include "runtime/Variants.h"
#include "session/RkLoader.h"

namespace qn {

class TPgSQLConnection;
class TPgSQLProtocol30;
class TPgSQLNet;

// Loader property ids of the PostgreSQL loader.
constexpr Integer prBufferSize = 1025;
constexpr Integer prTextMode = 1026;

// TPgSQLLoaderColumn: one target column; the name as given (normalised when the COPY is
// written) and the internal data type its values are written as.
class TPgSQLLoaderColumn : public TRkLoaderColumn {};

class TPgSQLLoader : public TRkLoader {
 public:
  static constexpr Integer DefaultBufferSize = 8192;

  TPgSQLLoader();
  // The destructor fails a COPY that was prepared and not finished, so the server rolls
  // its rows back and the connection stays usable.
  ~TPgSQLLoader() override;

  // SetConnection: a PostgreSQL connection (another kind leaves the loader without one).
  void SetConnection(TRkConnection *Value) override;
  void SetConnection(TPgSQLConnection *Value);
  // SetBufferSize: the bytes after which an open CopyData message is sent (at least 1).
  void SetBufferSize(Integer Value);
  Integer BufferSize() const noexcept { return FBufferSize; }
  void SetTextMode(bool Value) noexcept { FTextMode = Value; }
  bool IsTextMode() const noexcept { return FIsTextMode; }
  // SetProp / GetProp: prBufferSize and prTextMode here, the others in the base.
  bool SetProp(Integer Prop, const Variant &Value) override;
  bool GetProp(Integer Prop, Variant &Value) override;

  TRkLoaderColumn &AddColumn(const String &Name, Word DataType, Word SubDataType = 0);

  // Prepare: starts the COPY; the server then accepts rows. "TableName must be defined"
  // for a blank table name; refused on Redshift, which has no COPY FROM STDIN.
  void Prepare() override;
  using TRkLoader::Prepare;
  // PutColumnData: as the base; a value of the row after the one being filled sends that
  // row first.
  void PutColumnData(Integer Col, Integer Row, const Variant &Value) override;
  // DoLoad: writes the row being filled, if any.
  void DoLoad() override;
  // Finish: ends the COPY (the end marker or the binary trailer, then CopyDone) and reads
  // the server's answer; a server error in the rows is raised here.
  void Finish() override;
  void Reset() override;
  // CopySQL: the COPY statement Prepare sends.
  String CopySQL(bool Binary);
  Integer CopyDataMessages() const noexcept { return FCopyDataMessages; }

 protected:
  std::unique_ptr<TRkLoaderColumn> CreateColumn() const override { return std::make_unique<TPgSQLLoaderColumn>(); }
  void DoPrepare() override;
  void DoPutColumnData(Integer Col, Integer Row, const Variant &Value) override;
  bool IsPutColumnDataAllowed() override { return !FRowValues.empty(); }

 private:
  void OpenBlock();
  void CloseBlock();
  void WriteRow();
  TPgSQLProtocol30 &Protocol() const;

  TPgSQLConnection *FPgConnection = nullptr;
  std::vector<Variant> FRowValues;
  TPgSQLStatement FStmt;
  Integer FCopyDataMessages = 0;
  Integer FBufferSize = DefaultBufferSize;
  bool FPrepared = false;
  bool FBlockOpened = false;
  bool FTextMode = false;
  bool FIsTextMode = false;
  TPgSQLNet *FNet = nullptr;
};

}  // namespace qn
