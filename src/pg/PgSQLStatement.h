// The protocol state of one statement: its names on the server, its parameter and column
// descriptions, fetch settings and the counters the server reports.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pg/PgSQLNet.h"
#include "sqltext/ParsedSQLType.h"

namespace qn {

class TRkTableInfo;
class TObjectType;
class TPgSQLProtocol;
class TPgSQLReadStream;

// TPgSQLItemDesc: one result column or statement parameter as the protocol describes it,
// with what the command or record set derives from it.
struct TPgSQLItemDesc {
  String FieldName;
  Cardinal TableOid = 0;
  SmallInt TableCol = 0;
  Cardinal TypeOid = 0;
  SmallInt TypeSize = 0;
  Integer TypeModifier = 0;
  // FormatCode: 0 text, 1 binary; also the format requested for the column in Bind.
  SmallInt FormatCode = 0;
  bool Described = false;
  Word DataType = 0;
  Word SubDataType = 0;
  Integer Length = 0;
  Integer Scale = 0;
  Integer Size = 0;
  bool Fixed = false;
  TObjectType *ObjectType = nullptr;  // not owned
  String ActualName;
  TRkTableInfo *TableInfo = nullptr;  // not owned
  bool IsAutoIncrement = false;
  String DefaultExpr;
  bool IsKey = false;
  bool Nullable = false;
  bool Required = false;
};
using TPgSQLItemDescs = std::vector<TPgSQLItemDesc>;

// TFetchFieldProc: consumes exactly Size bytes of one column value from Source (none for
// -1, the NULL marker) and stores it for row RowNo of the fetch block.
using TFetchFieldProc =
    std::function<void(TPgBufferProvider &Source, Integer Size, void *FetchBlock, Integer RowNo, Integer FieldNo)>;
// TBindParamProc: writes parameter ParamNo into a Bind message: Int32 length and the
// value bytes, or Int32 -1 for NULL.
using TBindParamProc = std::function<void(TPgSQLNet &Dest, Integer ParamNo, TPgSQLItemDesc &ItemDesc)>;

// TPgBatchResult: one statement's result of a text of several statements, read whole: its
// columns (none for a command without rows), its rows as received and its row count.
struct TPgBatchResult {
  TPgBatchResult();
  ~TPgBatchResult();
  TPgBatchResult(TPgBatchResult &&) noexcept;
  TPgBatchResult &operator=(TPgBatchResult &&) noexcept;

  TPgSQLItemDescs Fields;
  bool HasRows = false;  // a result set (its rows may be none)
  Integer RowsAffected = 0;
  String StmtType;
  Integer RowCount = 0;
  std::unique_ptr<TPgSQLReadStream> Rows;
};

class TPgSQLStatement {
 public:
  TPgSQLStatement();
  // A statement freed while the engine still reads its results is no longer referenced by
  // the engine.
  ~TPgSQLStatement();
  TPgSQLStatement(const TPgSQLStatement &) = delete;
  TPgSQLStatement &operator=(const TPgSQLStatement &) = delete;

  bool FetchAll() const noexcept { return FFetchAll; }
  void SetFetchAll(bool Value) noexcept { FFetchAll = Value; }
  Integer FetchRows() const noexcept { return FFetchSize; }
  void SetFetchRows(Integer Value) noexcept { FFetchSize = Value; }
  Integer PrefetchRows() const noexcept { return FPrefetchSize; }
  void SetPrefetchRows(Integer Value) noexcept { FPrefetchSize = Value; }
  bool Prepared() const noexcept { return FPrepared; }
  void SetPrepared(bool Value) noexcept { FPrepared = Value; }
  bool WithHold() const noexcept { return FWithHold; }
  void SetWithHold(bool Value) noexcept { FWithHold = Value; }
  // AcceptsCopyIn: the statement's query may start a COPY FROM STDIN that the caller feeds;
  // otherwise the engine refuses a copy the server starts.
  bool AcceptsCopyIn() const noexcept { return FAcceptsCopyIn; }
  void SetAcceptsCopyIn(bool Value) noexcept { FAcceptsCopyIn = Value; }

  bool SimpleQueryExecute() const noexcept { return FSimpleQueryExecute; }
  const String &StatementID() const noexcept { return FStatementID; }
  const String &StatementName() const noexcept { return FStatementName; }
  const String &PortalName() const noexcept { return FPortalName; }
  TParsedSQLType ParsedSQLType() const noexcept { return FParsedSQLType; }
  const String &FinalSQL() const noexcept { return FFinalSQL; }
  Integer ParamsCount() const noexcept { return FParamsCount; }
  TPgSQLItemDescs &Params() noexcept { return FParams; }
  Integer FieldsCount() const noexcept { return FFieldsCount; }
  TPgSQLItemDescs &Fields() noexcept { return FFields; }
  // TakeFields: the result columns another statement's description gave (the first
  // statement of a text that runs whole over the simple protocol).
  void TakeFields(const TPgSQLStatement &From) {
    FFields = From.FFields;
    FFieldsCount = From.FFieldsCount;
  }
  std::vector<Integer> &ParamTypes() noexcept { return FParamTypes; }
  // ReadStream: the rows read ahead for this statement (made on first use).
  TPgSQLReadStream &ReadStream();
  // ReadStreamIfMade: the stream when one was made, else null.
  TPgSQLReadStream *ReadStreamIfMade() const noexcept { return FReadStream.get(); }
  // BatchRows: the rows of a result of several statements waiting whole in the read
  // stream (-1: none); TakeBatchRows answers them once.
  Integer TakeBatchRows() noexcept {
    const Integer N = FBatchRows;
    FBatchRows = -1;
    return N;
  }
  bool HasBatchRows() const noexcept { return FBatchRows >= 0; }

 private:
  friend class TPgSQLProtocol;
  friend class TPgSQLProtocol30;
  friend class TPgSQLProtocol20;

  TPgSQLProtocol *FEngine = nullptr;  // the engine while this is its active statement

  bool FSimpleQueryExecute = false;
  String FStatementID;
  String FStatementName;
  String FPortalName;
  // FPortalOpen: a Bind made the named portal and nothing has closed it yet.
  bool FPortalOpen = false;
  // FSharesKeptName: the statement name is one the engine keeps for its text; the engine,
  // not this statement, closes it.
  bool FSharesKeptName = false;
  TParsedSQLType FParsedSQLType = TParsedSQLType::qtUnparsed;
  String FStmtType;
  Int64 FLastInsertOID = 0;
  Int64 FRowsAffected = 0;
  bool FFetchAll = true;
  Integer FFetchSize = 0;
  Integer FPrefetchSize = 0;
  bool FPrepared = false;
  bool FWithHold = false;
  bool FAcceptsCopyIn = false;
  bool FNoData = true;
  // FSuspended: the last round of rows stopped at its row limit, so the result may go on
  // (PortalSuspended, or a FETCH that returned every row it asked for).
  bool FSuspended = false;
  // FRoundLimit: the row count the last FETCH of a cursor asked for (0: all).
  Integer FRoundLimit = 0;
  // FSplitResults: the message loop stops after each CommandComplete (FResultDone), so the
  // results of a text of several statements come apart.
  bool FSplitResults = false;
  bool FResultDone = false;
  Integer FBatchRows = -1;
  Integer FParamsCount = 0;
  TPgSQLItemDescs FParams;
  Integer FFieldsCount = 0;
  TPgSQLItemDescs FFields;
  String FFinalSQL;
  std::vector<Integer> FParamTypes;
  std::unique_ptr<TPgSQLReadStream> FReadStream;
};

}  // namespace qn
