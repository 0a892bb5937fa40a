/*
 * Runs one query at a time on a background thread, with events instead of a lock guarding the
 * shared fields. A request goes through Run, WaitForResult, CheckLastError, RecordSet and Release,
 * in that order. Between Run and the result event the fields belong to the worker, afterwards to
 * the requester.
 */
#include "pg/PgExtFieldsInfoThread.h"

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"

namespace qn {

TPgExtFieldsInfoThread::TPgExtFieldsInfoThread(std::unique_ptr<TPgSQLConnection> Connection)
    : FConnection(std::move(Connection)) {
  QN_ASSERT(FConnection != nullptr, u"The worker needs a connection");
  // Started in the body, after the check, because Execute uses the members at once.
  FThread = std::thread([this] { Execute(); });
}

TPgExtFieldsInfoThread::~TPgExtFieldsInfoThread() {
  // The join must come before the record set is touched, since a running query still uses it.
  Terminate();
  if (FThread.joinable()) {
    FThread.join();
  }
  try {
    GiveBackRecordSet();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the connection goes next
  }
  FRecordSet.reset();
}

bool TPgExtFieldsInfoThread::Run(const TRkTablesInfo &TablesInfo, bool DefaultValues, bool UseProtocol30) {
  // Test and reset are separate steps, so requests must come from one thread at a time.
  if (FReadyEvent.WaitFor(0) != TWaitResult::wrSignaled) {
    return false;
  }
  FReadyEvent.ResetEvent();
  // Must precede the pause event, or WaitForResult could return on the previous request's signal.
  FResultEvent.ResetEvent();
  // The worker waits for the pause event: nothing here is shared until it is set.
  FTablesInfo.Clear();
  FTablesInfo.SetCaseSensitive(TablesInfo.CaseSensitive());
  for (Integer I = 0; I < TablesInfo.Count(); ++I) {
    TRkTableInfo *T = FTablesInfo.Add();
    T->SetTableName(TablesInfo[I]->TableName());
    T->SetTableAlias(TablesInfo[I]->TableAlias());
  }
  FDefaultValues = DefaultValues;
  FUseProtocol30 = UseProtocol30;
  FPauseEvent.SetEvent();
  return true;
}

void TPgExtFieldsInfoThread::WaitForResult() { FResultEvent.WaitFor(INFINITE); }

void TPgExtFieldsInfoThread::CheckLastError() {
  if (FLastError) {
    std::exception_ptr E = std::move(FLastError);
    FLastError = nullptr;
    std::rethrow_exception(E);
  }
}

void TPgExtFieldsInfoThread::GiveBackRecordSet() {
  if (FRecordSet != nullptr) {
    FConnection->ReleaseRecordSet(FRecordSet);
    FRecordSet.reset();
  }
}

void TPgExtFieldsInfoThread::Release() {
  FResultEvent.WaitFor(INFINITE);
  GiveBackRecordSet();
  // Signalled last: a new request may start as soon as this is set.
  FReadyEvent.SetEvent();
}

void TPgExtFieldsInfoThread::CloseConnection() {
  FResultEvent.WaitFor(INFINITE);
  GiveBackRecordSet();
  // The worker does not become ready here; Release is still needed. The next request connects
  // again.
  FConnection->Disconnect();
}

void TPgExtFieldsInfoThread::Terminate() {
  // Set before the event, so the woken worker sees it.
  FTerminated = true;
  FPauseEvent.SetEvent();
}

void TPgExtFieldsInfoThread::Execute() noexcept {
  for (;;) {
    FPauseEvent.WaitFor(INFINITE);
    // Reset before the flag is read, so a Terminate arriving in between is not lost.
    FPauseEvent.ResetEvent();
    if (FTerminated) {
      break;
    }
    try {
      RunQuery();
    } catch (...) {
      // Kept for the requester; nothing leaves the thread.
      FLastError = std::current_exception();
    }
    // Signalled after success and failure alike, once FLastError is in place.
    FResultEvent.SetEvent();
  }
  // A requester waiting for a request the stop cut short is not left waiting.
  FResultEvent.SetEvent();
}

void TPgExtFieldsInfoThread::RunQuery() {
  if (!FConnection->GetConnected()) {
    FConnection->Connect(String());
  }
  const String SQL = TPgSQLRecordSet::BuildExtFieldsInfoSQL(FConnection->GetSQLInfo(), FTablesInfo,
                                                            FConnection->VersionIsEqualOrHigher(8, 1),
                                                            FConnection->VersionIsEqualOrHigher(10, 0));
  if (FRecordSet != nullptr) {
    FRecordSet->Close();
    if (SQL != FLastSQL) {
      FRecordSet->SetSQL(SQL);
    }
  } else {
    FRecordSet = FConnection->GetRecordSet();
    FRecordSet->SetProp(prFetchAll, true);
    FRecordSet->SetProp(prOIDAsInt, true);
    FRecordSet->SetSQL(SQL);
  }
  FLastSQL = SQL;
  try {
    FRecordSet->Open();
  } catch (...) {
    try {
      GiveBackRecordSet();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the query's failure is the one kept
    }
    // Still set if giving it back threw; it has to go before the connection is closed. The next
    // request then connects afresh.
    FRecordSet.reset();
    FConnection->Disconnect();
    throw;
  }
}

}  // namespace qn
