/*
 * Keeps the connections that take part in a transaction together with its settings and active
 * flag, and runs one transaction across them through a distributed-transaction coordinator. The
 * base class manages the shared state and leaves start, commit and rollback to a derived class.
 * The coordinator class begins the coordinator's transaction, marks itself active and then enlists
 * the connections in list order. Commit and rollback share one completion routine, which clears
 * that state before it calls the coordinator. The active flag also decides whether adding or
 * removing a connection reaches that connection at once.
 */
#include "session/RkTransaction.h"

#include <exception>

#include "runtime/SysUtils.h"
#include "session/MTSCall.h"
#include "session/RkConnection.h"
#include "session/RkProps.h"

namespace qn {

namespace {

[[noreturn]] void RaiseNotSupported() { throw Exception(u"Operation is not supported by the database"); }

}  // namespace

bool TRkTransaction::AddConnection(TRkConnection *Connection) {
  // Keeps the list free of duplicates, so the loops over it enlist a connection once per start.
  if (FConnections.IndexOf(Connection) >= 0) {
    return false;
  }
  FConnections.Add(Connection);
  return true;
}

bool TRkTransaction::RemoveConnection(TRkConnection *Connection) {
  if (FConnections.IndexOf(Connection) < 0) {
    return false;
  }
  FConnections.Remove(Connection);
  return true;
}

bool TRkTransaction::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prIsolationLevel:
      // The level travels as the enum's ordinal, so 0 is ilReadCommitted and 2 is
      // ilRepeatableRead; GetProp hands back the same number.
      FIsolationLevel = static_cast<TRkIsolationLevel>(Value.AsInteger());
      return true;
    case prTransactionReadOnly:
      FReadOnly = Value.AsBoolean();
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

bool TRkTransaction::GetProp(Integer Prop, Variant &Value) {
  switch (Prop) {
    case prIsolationLevel:
      Value = static_cast<Integer>(FIsolationLevel);
      return true;
    case prTransactionReadOnly:
      Value = FReadOnly;
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

void TRkTransaction::AssignConnect(TRkTransaction *Source) {
  // A null Source counts as no transaction. The connections, isolation level and read-only flag of
  // this object stay as they are.
  FActive = Source != nullptr && Source->GetInTransaction();
  if (FActive) {
    FNativeTransaction = false;
  }
}

void TRkTransaction::StartTransaction() { AssertFailed(u"Must be overrided", __FILE__, __LINE__); }
void TRkTransaction::Commit() { AssertFailed(u"Must be overrided", __FILE__, __LINE__); }
void TRkTransaction::Rollback() { AssertFailed(u"Must be overrided", __FILE__, __LINE__); }
void TRkTransaction::CommitRetaining() { RaiseNotSupported(); }
void TRkTransaction::RollbackRetaining() { RaiseNotSupported(); }
void TRkTransaction::Savepoint(const String &) { RaiseNotSupported(); }
void TRkTransaction::ReleaseSavepoint(const String &) { RaiseNotSupported(); }
void TRkTransaction::RollbackToSavepoint(const String &) { RaiseNotSupported(); }

void TRkTransaction::CheckActive() {
  // Asks the virtual GetInTransaction, not FActive, so a derived class that overrides it also
  // changes both checks.
  if (!GetInTransaction()) {
    throw Exception(u"Can't perform operation on inactive transaction");
  }
}

void TRkTransaction::CheckInactive() {
  if (GetInTransaction()) {
    throw Exception(u"Can't perform operation on active transaction");
  }
}

// ---- Distributed transaction ------------------------------------------------------------

namespace {

void CheckStatus(int32_t Status) {
  // Only negative codes are failures; zero and positive ones pass. The cast gives the plain 32-bit
  // pattern, so -2147467259 is reported as 80004005.
  if (Status < 0) {
    throw Exception(u"Distributed transaction coordinator error " + IntToHex(static_cast<uint32_t>(Status), 8));
  }
}

// The coordinator's isolation levels (ISOLATIONLEVEL_*).
int32_t CoordinatorIsolation(TRkIsolationLevel Level) {
  switch (Level) {
    case TRkIsolationLevel::ilReadCommitted:
      return 4096;
    case TRkIsolationLevel::ilReadUnCommitted:
      return 256;
    case TRkIsolationLevel::ilRepeatableRead:
      return 65536;
    case TRkIsolationLevel::ilIsolated:
      return 1048576;
    case TRkIsolationLevel::ilSnapshot:
    case TRkIsolationLevel::ilCustom:
      break;
  }
  // Reached by ilSnapshot and ilCustom. StartMTSTransaction maps the level before it calls
  // BeginTransaction, so nothing has to be undone.
  throw Exception(u"Transaction isolation level is not supported with MTS");
}

}  // namespace

TMTSTransaction::~TMTSTransaction() {
  // Set here only when a started transaction was never completed, because completion clears the
  // pointer.
  if (FTransaction != nullptr) {
    FTransaction->Vtbl->Release(FTransaction);
  }
  if (FDispenser != nullptr) {
    FDispenser->Vtbl->Release(FDispenser);
  }
}

bool TMTSTransaction::AddConnection(TRkConnection *Connection) {
  const bool Added = TRkTransaction::AddConnection(Connection);
  // An inactive transaction only records the connection; StartTransaction enlists it later.
  if (Added && FActive) {
    Connection->Enlist(this);
  }
  return Added;
}

bool TMTSTransaction::RemoveConnection(TRkConnection *Connection) {
  const bool Removed = TRkTransaction::RemoveConnection(Connection);
  // The connection has left the list by now, so a later completion does not take it out a second
  // time.
  if (Removed && FActive) {
    Connection->UnEnlist(this);
  }
  return Removed;
}

void TMTSTransaction::StartTransaction() {
  CheckInactive();
  // Checks the whole list before any coordinator work, so a closed connection is reported with
  // nothing to undo.
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    if (!FConnections.GetItems(I)->GetConnected()) {
      throw Exception(u"One of the connections in the transaction is not active");
    }
  }
  StartMTSTransaction();
  // Must be set before the enlistments: Rollback in the handler below calls CheckActive, which
  // would otherwise throw and leave the coordinator's transaction open.
  FActive = true;
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    try {
      FConnections.GetItems(I)->Enlist(this);
    } catch (...) {
      std::exception_ptr Failure = std::current_exception();
      try {
        Rollback();
      } catch (...) {
        // The enlistment's failure is the one to report.
      }
      std::rethrow_exception(Failure);
    }
  }
}

void TMTSTransaction::StartMTSTransaction() {
  LoadDtcLibrary();
  // The dispenser is fetched on the first start and kept for later ones until the destructor
  // releases it.
  if (FDispenser == nullptr) {
    void *Dispenser = nullptr;
    CheckStatus(DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &Dispenser));
    if (Dispenser == nullptr) {
      throw Exception(u"Distributed transaction coordinator error: no transaction dispenser");
    }
    FDispenser = static_cast<ITransactionDispenser *>(Dispenser);
  }
  const int32_t Level = CoordinatorIsolation(FIsolationLevel);
  ITransaction *Transaction = nullptr;
  CheckStatus(FDispenser->Vtbl->BeginTransaction(FDispenser, nullptr, Level, 0, nullptr, &Transaction));
  QN_ASSERT(Transaction != nullptr, u"Assertion failure");
  FTransaction = Transaction;
}

void TMTSTransaction::CompleteMTSTransaction(bool Commit) {
  QN_ASSERT(FTransaction != nullptr, u"Assertion failure");
  // Both fields are cleared before the coordinator is called, so the object is inactive and holds
  // no stale pointer whatever the outcome. The local pointer carries the reference to the Release
  // below.
  FActive = false;
  ITransaction *Transaction = FTransaction;
  FTransaction = nullptr;
  const int32_t Status =
      Commit ? Transaction->Vtbl->Commit(Transaction, 0, 0, 0) : Transaction->Vtbl->Abort(Transaction, nullptr, 0, 0);
  Transaction->Vtbl->Release(Transaction);
  // Checked only after Release, so a failing status does not leak the interface.
  CheckStatus(Status);
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    FConnections.GetItems(I)->UnEnlist(this);
  }
}

void TMTSTransaction::Commit() {
  CheckActive();
  CompleteMTSTransaction(true);
}

void TMTSTransaction::Rollback() {
  CheckActive();
  CompleteMTSTransaction(false);
}

void TMTSTransaction::Savepoint(const String &Name) {
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    FConnections.GetItems(I)->GetInternalTransaction().Savepoint(Name);
  }
}

void TMTSTransaction::ReleaseSavepoint(const String &Name) {
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    FConnections.GetItems(I)->GetInternalTransaction().ReleaseSavepoint(Name);
  }
}

void TMTSTransaction::RollbackToSavepoint(const String &Name) {
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    FConnections.GetItems(I)->GetInternalTransaction().RollbackToSavepoint(Name);
  }
}

}  // namespace qn
