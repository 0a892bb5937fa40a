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
  // Ping: Sync; with ProcessResponse, reads the ReadyForQuery it causes.
  void Ping(bool ProcessResponse) override;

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
  void SendPasswordMessage(const void *Data, size_t Count, bool AddNull);
  // DefaultUserName: the account name in the form user@domain.
  String DefaultUserName();

  std::unique_ptr<TRkNTLMAuth> FNTLMAuth;
};

}  // namespace qn
