/*
 * Sends the statements of a transaction block through one command and keeps the connection's
 * in-transaction flag in step with the transaction's own active flag. Starting raises the
 * connection's flag before its statement runs and takes it back on failure. Commit and Rollback
 * send their statement first and clear both flags only once it has succeeded. The savepoint calls
 * need an active transaction and change no flag.
 */
#include "pg/PgSQLTransaction.h"

#include "base/RkError.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Null for an empty list and for a first connection of another class, so callers test the result
// before they touch the flag.
TPgSQLConnection *FirstConnection(TRkConnections &Connections) {
  return Connections.Count() > 0 ? dynamic_cast<TPgSQLConnection *>(Connections.GetItems(0)) : nullptr;
}

}  // namespace

TPgSQLTransaction::~TPgSQLTransaction() = default;

String TPgSQLTransaction::StartTransactionSQL(TRkIsolationLevel Level, bool ReadOnly) {
  String SQL = u"BEGIN; SET TRANSACTION ISOLATION LEVEL ";
  switch (Level) {
    case TRkIsolationLevel::ilReadCommitted:
      SQL += u"READ COMMITTED";
      break;
    case TRkIsolationLevel::ilReadUnCommitted:
      SQL += u"READ UNCOMMITTED";
      break;
    case TRkIsolationLevel::ilRepeatableRead:
      SQL += u"REPEATABLE READ";
      break;
    case TRkIsolationLevel::ilIsolated:
    case TRkIsolationLevel::ilSnapshot:
      SQL += u"SERIALIZABLE";
      break;
    case TRkIsolationLevel::ilCustom:
      throw Exception(u"Unsupported transaction isolation level");
  }
  if (ReadOnly) {
    SQL += u" READ ONLY";
    // DEFERRABLE has an effect only on a serializable read-only transaction. ilSnapshot shares
    // SERIALIZABLE but goes without it, so its read-only start does not wait for a safe snapshot.
    if (Level == TRkIsolationLevel::ilIsolated) {
      SQL += u" DEFERRABLE";
    }
  }
  return SQL;
}

void TPgSQLTransaction::Run(const String &SQL) {
  // The command is kept for the later statements, so they go to the connection that was first in
  // the list at the first Run.
  if (!FCommand) {
    TRkConnection *Connection = FConnections.GetItems(0);
    FCommand = Connection->GetCommand();
  }
  FCommand->SetSQL(SQL);
  FCommand->Execute();
}

void TPgSQLTransaction::StartTransaction() {
  if (FConnections.Count() == 0) {
    throw Exception(u"There are no connections in the transaction");
  }
  TRkConnection *First = FConnections.GetItems(0);
  if (!First->GetConnected()) {
    throw Exception(u"One of the connections in the transaction is not active");
  }
  const String SQL = StartTransactionSQL(FIsolationLevel, FReadOnly);
  TPgSQLConnection *Pg = FirstConnection(FConnections);
  // Set before the statement runs, so the command does not start this transaction itself.
  if (Pg != nullptr) {
    Pg->SetInTransaction(true);
  }
  // Its SET of the isolation level changes nothing the connection's catalog cache keeps.
  struct TNeutral {
    TPgSQLProtocol *P;
    explicit TNeutral(TPgSQLProtocol *Protocol) : P(Protocol) {
      if (P != nullptr) {
        P->Lock();
        P->SetCatalogNeutral(true);
      }
    }
    ~TNeutral() {
      if (P != nullptr) {
        P->SetCatalogNeutral(false);
        P->Unlock();
      }
    }
    TNeutral(const TNeutral &) = delete;
    TNeutral &operator=(const TNeutral &) = delete;
  };
  try {
    TNeutral Neutral(Pg != nullptr ? Pg->GetProtocol() : nullptr);
    Run(SQL);
  } catch (...) {
    if (Pg != nullptr) {
      Pg->SetInTransaction(false);
    }
    throw;
  }
  FActive = true;
  FNativeTransaction = true;
}

void TPgSQLTransaction::Commit() {
  CheckActive();
  bool RolledBack = false;
  if (FNativeTransaction) {
    Run(u"COMMIT");
    // The server answers COMMIT of a failed transaction with a rollback, and no error.
    const auto *Command = dynamic_cast<const TPgSQLCommand *>(FCommand.get());
    RolledBack = Command != nullptr && SameText(Command->LastCommandTag(), u"ROLLBACK");
  }
  // Not reached when COMMIT raises. Both flags are cleared before the rolled-back error goes out,
  // because the server has ended the block either way.
  FActive = false;
  if (TPgSQLConnection *Pg = FirstConnection(FConnections)) {
    Pg->SetInTransaction(false);
  }
  if (RolledBack) {
    throw ERkTransactionRolledBack(0, u"The transaction was rolled back, not committed: a statement in it had failed");
  }
}

void TPgSQLTransaction::Rollback() {
  CheckActive();
  if (FNativeTransaction) {
    Run(u"ROLLBACK");
  }
  FActive = false;
  if (TPgSQLConnection *Pg = FirstConnection(FConnections)) {
    Pg->SetInTransaction(false);
  }
}

void TPgSQLTransaction::Savepoint(const String &Name) {
  CheckActive();
  Run(u"SAVEPOINT " + Name);
}

void TPgSQLTransaction::ReleaseSavepoint(const String &Name) {
  CheckActive();
  Run(u"RELEASE SAVEPOINT " + Name);
}

// The transaction stays active, and the savepoint itself survives on the server, so it can be
// rolled back to again.
void TPgSQLTransaction::RollbackToSavepoint(const String &Name) {
  CheckActive();
  Run(u"ROLLBACK TO SAVEPOINT " + Name);
}

}  // namespace qn
