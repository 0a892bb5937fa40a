#include "session/RkTransaction.h"

#include "session/RkConnection.h"
#include "session/RkProps.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

[[noreturn]] void RaiseNotSupported() { throw Exception(u"Operation is not supported by the database"); }

}  // namespace

bool TRkTransaction::AddConnection(TRkConnection *Connection) {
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
  if (!GetInTransaction()) {
    throw Exception(u"Can't perform operation on inactive transaction");
  }
}

void TRkTransaction::CheckInactive() {
  if (GetInTransaction()) {
    throw Exception(u"Can't perform operation on active transaction");
  }
}

void TMTSTransaction::StartTransaction() {
  CheckInactive();
  for (Integer I = 0; I < FConnections.Count(); ++I) {
    if (!FConnections.GetItems(I)->GetConnected()) {
      throw Exception(u"One of the connections in the transaction is not active");
    }
  }
  // The coordinator's helper library does not exist here.
  throw Exception(u"Can not find xolehlp.dll");
}

void TMTSTransaction::Commit() {
  CheckActive();
  FActive = false;
}

void TMTSTransaction::Rollback() {
  CheckActive();
  FActive = false;
}

}  // namespace qn
