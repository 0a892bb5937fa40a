// TRkCommand: the database-neutral command: SQL text as given and as sent, parameters and
// where their placeholders stand, the statement type, array (batch) execution and the
// numbered command properties. A database layer derives the working class.
#pragma once

#include <functional>
#include <memory>

#include "base/SharedObject.h"
#include "base/StringBuilder.h"
#include "rowstore/CompressedBlob.h"
#include "runtime/System.h"
#include "runtime/Variants.h"
#include "session/ParamDesc.h"
#include "sqltext/ParsedSQLType.h"
#include "sqltext/RkParser.h"
#include "sqltext/RkTablesInfo.h"
#include "sqltext/SQLInfo.h"

namespace qn {

class TRkCommand;
class TRkConnection;
class TRkMapRules;
class TRkTransaction;

enum class TCommandType : uint8_t { ctUnknown, ctStatement, ctCursor };

enum class TCursorState : uint8_t {
  csInactive,
  csOpen,
  csParsed,
  csPrepared,
  csBound,
  csExecuteFetchAll,
  csExecuting,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};

// TRkCursor: a server cursor held as a shared value; database layers derive their own.
class TRkCursor : public TSharedObject {};

using TBoolProc = std::function<void(bool Success)>;
using TReadParamsProc = std::function<void()>;

// Class references: how a command class creates its parameter descriptors and the
// mapping rules of its connection.
using TParamDescClass = std::unique_ptr<TParamDesc> (*)();
using TRkMapRulesClass = std::unique_ptr<TRkMapRules> (*)();

template <class T>
TParamDescClass ParamDescClass() {
  return []() -> std::unique_ptr<TParamDesc> { return std::make_unique<T>(); };
}

template <class T>
TRkMapRulesClass RkMapRulesClass() {
  return []() -> std::unique_ptr<TRkMapRules> { return std::make_unique<T>(); };
}

// TRkCommandClass: the class reference of a command class: its constructor (null for an
// abstract class) and its class operations, usable without an instance.
struct TRkCommandClass {
  std::unique_ptr<TRkCommand> (*Create)();
  TRkTableInfoClass (*GetTableInfoClass)();
  TSQLInfoClass (*GetSQLInfoClass)();
  const TSQLParserClass *(*GetParserClass)();
  TParamDescClass (*GetParamDescClass)();
  TRkMapRulesClass (*GetMapRulesClass)();
  bool (*IsAllowedArrayType)(Word DataType);
};

// RkCommandClass<T>: the class reference of T, from T's static class operations (the
// nearest declared in T's chain). T's constructor passes it to the base.
template <class T>
const TRkCommandClass &RkCommandClass() {
  static const TRkCommandClass Class{[]() -> std::unique_ptr<TRkCommand> {
                                       if constexpr (std::is_abstract_v<T>) {
                                         return nullptr;
                                       } else {
                                         return std::make_unique<T>();
                                       }
                                     },
                                     &T::GetTableInfoClass,
                                     &T::GetSQLInfoClass,
                                     &T::GetParserClass,
                                     &T::GetParamDescClass,
                                     &T::GetMapRulesClass,
                                     &T::IsAllowedArrayType};
  return Class;
}

class TRkCommand {
 public:
  explicit TRkCommand(const TRkCommandClass &Class);
  virtual ~TRkCommand();
  TRkCommand(const TRkCommand &) = delete;
  TRkCommand &operator=(const TRkCommand &) = delete;

  // Class operations of the base.
  static TRkTableInfoClass GetTableInfoClass();
  static TSQLInfoClass GetSQLInfoClass();
  // GetParserClass: the dialect's parser; the base fails an assertion "Must be overrided".
  static const TSQLParserClass *GetParserClass();
  static TParamDescClass GetParamDescClass();
  static TRkMapRulesClass GetMapRulesClass();
  // IsAllowedArrayType: True for the internal data types up to dtWideMemo (0 to 33).
  static bool IsAllowedArrayType(Word DataType);

  const TRkCommandClass &ClassType() const noexcept { return *FClass; }

  virtual void Prepare();
  // Unprepare: the cursor becomes inactive; a prepared batch command is unprepared too.
  virtual void Unprepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  // ExecuteBatch: executes the statement for Iters parameter rows from row Offset. Only
  // INSERT, UPDATE and DELETE (with RETURNING) qualify; the first parameter must hold at
  // least Iters + Offset rows. A batch that the dialect splits, or that needs it, runs in a
  // transaction of its own or, inside an open one, behind a savepoint (released after
  // success) where the connection supports them; a failure undoes the batch's rows that way
  // and reaches the caller unchanged.
  virtual void ExecuteBatch(Integer Iters = 1, Integer Offset = 0);
  virtual void Close() {}
  virtual void SetConnection(TRkConnection *Value) { FConnection = Value; }
  virtual void SetTransaction(TRkTransaction *) {}
  virtual TRkTransaction *GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState Value) = 0;
  // SetSQL: stores the text, resets the batch counters and the statement type, and finds
  // the parameter markers (unless the scan is disabled).
  virtual void SetSQL(const String &Value);
  // SetSQLKeepingParams: SetSQL without rebuilding the parameters: each marker of Value
  // takes the parameter at its position.
  void SetSQLKeepingParams(const String &Value);
  // SetFinalSQL: the text to send, as given (its markers and their occurrences are the
  // caller's); the text as written stays.
  void SetFinalSQL(const String &Value) { FSQL = Value; }
  // ParseSQL: SQL with its ":name" and "?" markers replaced by "?" placeholders (or, with
  // no Params, by RenamePrefix followed by the name); records one placeholder occurrence
  // per marker and, with prScanParams, rebuilds Params from the markers. Markers inside
  // literals, quoted names and comments are not seen; "::" stays text.
  virtual String ParseSQL(StringView SQL, TParamDescs *Params, StringView RenamePrefix);
  virtual void ParseSQLType() { ParseSQLType(FSQL); }
  // ParseSQLType: classifies SQL by its leading keyword into FParsedSQLType.
  virtual void ParseSQLType(StringView SQL);
  virtual bool IsValidBatchSQL();
  virtual String CreateProcCall(const String &Name, bool NeedDescribe, bool IsQuery) = 0;
  virtual bool ForceCreateSPParams() { return false; }
  // AddParam: a new descriptor of the command's class, appended to the parameters.
  virtual TParamDesc *AddParam();
  virtual TRkCursor *GetCursor() { return nullptr; }
  // SetCursor: "Operation is not supported by the database".
  virtual void SetCursor(TRkCursor *Value);
  // SetProp / GetProp: True for the ids the command handles; any other id fails an
  // assertion whose text is the id.
  virtual bool SetProp(Integer Prop, const Variant &Value);
  virtual bool GetProp(Integer Prop, Variant &Value);
  virtual void BreakExec() {}

  TRkConnection *GetConnection() const noexcept { return FConnection; }
  // GetSQLInfo: the connection's dialect object, or the command's own without one.
  const TSQLInfo &GetSQLInfo();
  void ParseSQL() { FSQL = ParseSQL(FUserSQL, &FParams, u""); }
  void ClearParams() { FParams.Clear(); }
  // AddParamPosition: records one placeholder occurrence.
  void AddParamPosition(StringView Name, Integer StartPosition, Integer EndPosition, TParamDesc *Param);
  TRkCommand *GetBatchCommand() const noexcept { return FBatchCommand.get(); }
  TRkCommand *GetBatchOwner() const noexcept { return FBatchOwner; }

  const String &SQL() const noexcept { return FSQL; }
  const String &UserSQL() const noexcept { return FUserSQL; }
  TParsedSQLType ParsedSQLType() const noexcept { return FParsedSQLType; }
  TCommandType CommandType() const noexcept { return FCommandType; }
  void SetCommandType(TCommandType Value) noexcept { FCommandType = Value; }
  TParamDescs &Params() noexcept { return FParams; }
  TDAParamsInfo &ParamsInfo() noexcept { return FParamsInfo; }
  Integer BatchIters() const noexcept { return FBatchIters; }
  Integer BatchOffset() const noexcept { return FBatchOffset; }
  Integer LastBatchIters() const noexcept { return FLastBatchIters; }
  Integer ParamsProcessed() const noexcept { return FParamsProcessed; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  void SetTrimFixedChar(bool Value) noexcept { FTrimFixedChar = Value; }
  void SetAfterExecute(TBoolProc Value) { FAfterExecute = std::move(Value); }
  void SetReadParams(TReadParamsProc Value) { FReadParams = std::move(Value); }
  void *Component() const noexcept { return FComponent; }
  void SetComponent(void *Value) noexcept { FComponent = Value; }

 protected:
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // AfterParseParam: called by ParseSQL right after it wrote a placeholder.
  virtual void AfterParseParam(WideStringBuilder &, TSQLParser &, TParamDesc *) {}
  // IsMarkerLiteral: with the code of the lexem after a marker and of the lexem before
  // it, whether the marker is text rather than a parameter.
  virtual bool IsMarkerLiteral(Integer, Integer) { return false; }
  virtual void CreateBatchCommand();
  // GetBatchSQL: the text for Iters rows from row Offset.
  virtual String GetBatchSQL(Integer, Integer) { return FSQL; }
  // GetBatchIters: the rows one statement of the dialect can take.
  virtual Integer GetBatchIters(Integer Iters) { return Iters; }
  virtual bool NeedsBatchTransaction() { return false; }
  virtual bool NeedsBatchSavepoint() { return false; }
  // InternalExecuteBatch: runs the rows on the batch command.
  virtual void InternalExecuteBatch(Integer Iters, Integer Offset);
  // BatchSavepointName: the savepoint of this command's batches.
  String BatchSavepointName() const;

  const TRkCommandClass *FClass;
  std::unique_ptr<TSQLInfo> FSQLInfo;
  TRkCommand *FBatchOwner = nullptr;
  std::unique_ptr<TRkCommand> FBatchCommand;
  void *FComponent = nullptr;
  TRkConnection *FConnection = nullptr;
  TCommandType FCommandType = TCommandType::ctUnknown;
  String FSQL;
  String FUserSQL;
  TParsedSQLType FParsedSQLType = TParsedSQLType::qtUnparsed;
  TParamDescs FParams;
  TDAParamsInfo FParamsInfo;
  bool FAutoCommit = false;
  TBoolProc FAfterExecute;
  bool FScanParams = true;
  bool FDisableParamScan = false;
  bool FQuoteNames = false;
  bool FTrimFixedChar = false;
  TCompressBlobMode FCompressBlob = TCompressBlobMode::cbNone;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  TReadParamsProc FReadParams;
  Integer FBatchIters = 1;
  Integer FBatchOffset = 0;
  Integer FLastBatchIters = 0;
  Integer FParamsProcessed = 0;
  bool FExecuting = false;
};

}  // namespace qn
