// TPgSQLCommand: the PostgreSQL command: rewrites ":name" and "?" markers into "$n",
// classifies statements, chooses between the simple and the extended query protocol and
// runs statements through its connection's protocol engine.
#pragma once

#include <atomic>
#include <memory>

#include "core/RkCommand.h"
#include "pg/PgSQLStatement.h"

namespace qn {

class TPgSQLConnection;
class TPgSQLProtocol;
class TPgSQLRecordSet;

// TProtocolVersion: the protocol a connection speaks (pvAuto: 3.0) or a command forces.
enum class TProtocolVersion : uint8_t { pv20 = 0, pv30 = 1, pvAuto = 2 };

class TPgSQLCommand : public TRkCommand {
 public:
  TPgSQLCommand();
  ~TPgSQLCommand() override;

  static TSQLInfoClass GetSQLInfoClass();
  static const TSQLParserClass *GetParserClass();
  // GetMapRulesClass: the PostgreSQL rules, whose registry holds the driver's converters.
  static TRkMapRulesClass GetMapRulesClass();

  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return FCursorState > TCursorState::csParsed; }
  // Execute: runs the statement once; a server error goes through the connection's
  // error handling. Starts the connection's internal transaction first when AutoCommit is
  // off and the statement changes data.
  void Execute() override;
  void Close() override;
  void SetConnection(TRkConnection *Value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState Value) override { FCursorState = Value; }
  // ParseSQL: SQL with each marker replaced by "$n"; with DistinctParams one number per
  // distinct name (case-insensitive). "\?" stands for a literal "?"; markers inside
  // strings, dollar-quoted bodies, quoted names and comments are not seen; "::" stays.
  String ParseSQL(StringView SQL, TParamDescs *Params, StringView RenamePrefix) override;
  void ParseSQLType(StringView SQL) override;
  using TRkCommand::ParseSQLType;
  String CreateProcCall(const String &Name, bool NeedDescribe, bool IsQuery) override;
  bool ForceCreateSPParams() override { return true; }
  bool SetProp(Integer Prop, const Variant &Value) override;
  bool GetProp(Integer Prop, Variant &Value) override;
  // BreakExec: asks the server to cancel the running statement (any thread).
  void BreakExec() override;

  // UseSimpleProtocol: whether the statement goes out as a simple query.
  bool UseSimpleProtocol();
  TPgSQLConnection *PgConnection() const noexcept { return FPgConnection; }
  Integer RowsAffected() const noexcept { return FRowsAffected; }
  Int64 LastInsertOID() const noexcept { return FLastInsertOID; }
  Integer LeftmostBracket() const noexcept { return FLeftmostBracket; }
  Integer RightmostBracket() const noexcept { return FRightmostBracket; }

  // ---- What the owning record set reads and sets.
  // Statement: the statement of the current preparation (null when unprepared).
  TPgSQLStatement *Statement() const noexcept { return FStmt.get(); }
  TPgSQLRecordSet *RecordSet() const noexcept { return FRecordSet; }
  void SetRecordSet(TPgSQLRecordSet *Value) noexcept { FRecordSet = Value; }
  bool FieldsAsText() const noexcept { return FFieldsAsText; }
  bool OIDAsInt() const noexcept { return FOIDAsInt; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
  bool ChosenSimpleProtocol() const noexcept { return FUseSimpleProtocol; }
  TProtocolVersion ForcedProtocol() const noexcept { return FForcedProtocol; }
  // CanUseReader: the rows of the statement may be read ahead in the background: a
  // SELECT of a record set that reads forward (or any on Redshift), outside a
  // transaction, on an engine with a reader.
  bool CanUseReader();
  // GetFieldFormatCode: the wire format (0 text, 1 binary) asked for a result column of
  // an internal kind.
  SmallInt GetFieldFormatCode(Word DataType);

 private:
  TPgSQLProtocol &GetProtocol();
  void InternalExecute();

  TPgSQLConnection *FPgConnection = nullptr;
  TPgSQLRecordSet *FRecordSet = nullptr;
  Integer FCommandTimeout = 0;
  bool FOIDAsInt = false;
  bool FFieldsAsText = false;
  bool FUseParamTypes = false;
  bool FDistinctParams = true;
  TProtocolVersion FForcedProtocol = TProtocolVersion::pvAuto;
  bool FUseSimpleProtocol = false;
  Int64 FLastInsertOID = 0;
  Integer FRowsAffected = 0;
  Integer FLeftmostBracket = 0;
  Integer FRightmostBracket = 0;
  // Read by BreakExec from another thread.
  std::atomic<TCursorState> FCursorState{TCursorState::csInactive};
  std::unique_ptr<TPgSQLStatement> FStmt;
};

}  // namespace qn
