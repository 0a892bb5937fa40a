// Protocol 3.0: message framing, the startup message, the readers of errors, row and
// parameter descriptions, notifications and data rows, and the authentication answers.
#pragma once

#include "net/RkSspi.h"
#include "pg/PgSQLProtocol.h"

namespace qn {

class TPgSQLProtocol30 : public TPgSQLProtocol {
 public:
  static constexpr Integer ProtocolVersion = 196608;  // 3.0

  // Sspi: the security functions of integrated authentication; null means the system's.
  explicit TPgSQLProtocol30(TSecurityFunctions *Sspi = nullptr);
  ~TPgSQLProtocol30() override;

  void BeginMessage(AnsiChar Type) override;
  void EndMessage() override;
  Integer ReadMessageLength() override;
  std::unique_ptr<EPgError> ReadError(bool IsError, bool UseClientEncoding) override;
  // SendStartupMessage: protocol 3.0, "user" (the login name when UserName is empty),
  // "database" (also when empty) and "application_name" when given; flushed at once.
  void SendStartupMessage(const String &Database, const String &UserName, const String &ApplicationName) override;
  void ReadRowDescription() override;
  void ReadParameterDescription() override;
  void ReadNotification() override;
  void ReadDataRow(TPgSQLStatement &Stmt, Integer RowNo, void *FetchBlock,
                   const TFetchFieldProc &FetchFieldProc) override;
  bool IsReaderSupported() override { return true; }
  // CloseStmt: the simple path closes its cursor; a prepared statement is released by
  // UnPrepareStmt.
  void CloseStmt(TPgSQLStatement &Stmt) override;
  // Ping: waits for the read-ahead to stop, then Sync; with ProcessResponse, reads the
  // ReadyForQuery it causes.
  void Ping(bool ProcessResponse) override;

  // ---- Extended query. Each request goes out as one write; the answers are read in order.
  // PrepareStmt: Parse and Describe under a name kept for the text and parameter types,
  // so a text prepared before costs no round trip; other statements that return rows are
  // only described here (closed again at once) and parsed anew by each
  // BindExecutePreparedStmt with IsCursor. A failed prepare leaves the statement without
  // names.
  void PrepareStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType,
                   const std::vector<Integer> &ParamTypes) override;
  // UnPrepareStmt: closes the portal, and the statement unless the engine keeps it, with
  // the next request; never raises.
  void UnPrepareStmt(TPgSQLStatement &Stmt) override;
  // BindPreparedStmt: closes the portal and binds it anew. A BindParamProc that raises
  // leaves nothing to send.
  void BindPreparedStmt(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc) override;
  // ExecutePreparedStmt: Execute of the bound portal with the statement's row limit (all
  // rows for a fetch-all statement); stops at the first row or at the end of the result.
  void ExecutePreparedStmt(TPgSQLStatement &Stmt) override;
  void ExecuteRound(TPgSQLStatement &Stmt, Integer MaxRows) override;
  void BindExecutePreparedStmt(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc, bool IsCursor) override;
  // ParseBindExecuteStmt: Parse and Describe under the name kept for the text, Bind and
  // Execute in the same request (only Bind and Execute for a text kept already).
  void ParseBindExecuteStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType) override;
  void ReExecuteStmt(TPgSQLStatement &Stmt) override;
  // FetchStmt: after the last row the portal, and a statement the engine does not keep,
  // are closed with the next request, and a cursor the engine declared is closed.
  Integer FetchStmt(TPgSQLStatement &Stmt, Integer Rows, Integer PrefetchedRows, void *FetchBlock,
                    const TFetchFieldProc &FetchFieldProc) override;
  // ReadDataRowToStream: hands the announced DataRow's columns, as received, to Stream.
  void ReadDataRowToStream(TPgSQLStatement &Stmt, TPgSQLReadStream &Stream) override;

  // CallServerFunc: a FunctionCall message, all arguments and the result in binary.
  void CallServerFunc(Integer FuncOID, const TPgSQLFuncParams &InParams, TPgSQLFuncParam &OutParam) override;

  // ---- COPY FROM STDIN, once the server has answered CopyInResponse.
  // BeginCopyDataBlock: opens a CopyData message; the caller writes the row bytes into the
  // answered buffer, then EndCopyDataBlock closes and sends it.
  TPgSQLNet &BeginCopyDataBlock();
  void EndCopyDataBlock();
  // PutCopyEnd: CopyDone, then reads the end of the COPY up to ReadyForQuery (a server
  // error in the rows is raised here).
  void PutCopyEnd();
  // PutCopyFail: CopyFail with Reason (a message left open is dropped first), then reads to
  // ReadyForQuery; the server's error that answers it is not raised.
  void PutCopyFail(const String &Reason);

  // Message writers: each appends one message; nothing is sent until a flush.
  void WriteParse(const String &StatementName, const String &SQL, const std::vector<Integer> &ParamTypes);
  void WriteDescribeStatement(const String &StatementName);
  void WriteBind(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc);
  void WriteExecute(const String &PortalName, Integer MaxRows);
  void WriteClosePortal(const String &PortalName);
  void WriteCloseStatement(const String &StatementName);
  void WriteFlush();
  void WriteSync();

  // ComputeMD5Password: "md5" + hex(md5(hex(md5(Password + UserName)) + Salt)), UTF-8.
  static TBytes ComputeMD5Password(const String &UserName, const String &Password, const TBytes &Salt);

 protected:
  void SendPassword(const String &Password) override;
  void SendCryptPassword(const String &Password, std::span<const uint8_t> Salt) override;
  void SendMD5Password(const String &UserName, const String &Password, std::span<const uint8_t> Salt) override;
  void SendSASLInitialResponse(const TPgScramSha256 &Scram) override;
  void SendSASLResponse(const AnsiString &ClientFinal) override;
  void StartSSPI() override;
  void ContinueSSPI(std::span<const uint8_t> ServerToken) override;

 private:
  // SyncAndWait: Sync, send, and run the message loop until a handler stops it.
  void SyncAndWait();
  // WritePendingCloses: the queued Close messages, ahead of the request being written
  // (held back while a failed transaction block would refuse the request anyway).
  void WritePendingCloses();
  bool WriteClosesAhead() override;
  // NewNames: a new identifier and the statement and portal names made from it.
  void NewNames(TPgSQLStatement &Stmt);
  static void ClearNames(TPgSQLStatement &Stmt) noexcept;
  // ReleaseOnServer: closes the statement's portal and statement and forgets the names.
  void ReleaseOnServer(TPgSQLStatement &Stmt);
  void WriteFormatCodes(const TPgSQLItemDescs &Items);
  void SendPasswordMessage(const void *Data, size_t Count, bool AddNull);
  // DefaultUserName: the account name in the form user@domain.
  String DefaultUserName();

  std::unique_ptr<TRkNTLMAuth> FNTLMAuth;
  // FRowBody: a DataRow's columns, checked here before they go to the stream in one write.
  std::vector<Byte> FRowBody;
};

}  // namespace qn
