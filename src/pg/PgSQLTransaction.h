// TPgSQLTransaction: a transaction block on the first connection of its list, run with
// plain BEGIN / COMMIT / ROLLBACK / SAVEPOINT statements over the simple query protocol.
#pragma once

#include <memory>

#include "session/RkTransaction.h"

namespace qn {

class TRkCommand;

class TPgSQLTransaction : public TRkTransaction {
 public:
  TPgSQLTransaction() = default;
  ~TPgSQLTransaction() override;

  // StartTransaction: "BEGIN; SET TRANSACTION ISOLATION LEVEL ..." with the level and the
  // read-only switch. Raises for an empty list, an unconnected first connection and
  // ilCustom; a server refusal leaves the transaction inactive.
  void StartTransaction() override;
  // Commit / Rollback: "Can't perform operation on inactive transaction" unless active;
  // a taken-over transaction sends nothing. A failed statement leaves it active. A commit
  // the server carried out as a rollback ends it and raises ERkTransactionRolledBack.
  void Commit() override;
  void Rollback() override;
  // Savepoint operations: Name goes into the statement as given.
  void Savepoint(const String &Name) override;
  void ReleaseSavepoint(const String &Name) override;
  void RollbackToSavepoint(const String &Name) override;

  // StartTransactionSQL: the statement StartTransaction sends for a level.
  static String StartTransactionSQL(TRkIsolationLevel Level, bool ReadOnly);

 private:
  void Run(const String &SQL);

  std::unique_ptr<TRkCommand> FCommand;
};

}  // namespace qn
