// TPgExtFieldsInfoThread: a worker thread that runs the extended field information query
// of a record set on a connection of its own, so that the query can overlap the main
// statement. The requester and the worker meet only through three events: a request is
// taken only while the worker is ready, and its outcome is read only once the result event
// is signalled.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "runtime/SyncObjs.h"
#include "sqltext/RkTablesInfo.h"

namespace qn {

class TPgSQLConnection;
class TRkRecordSet;

class TPgExtFieldsInfoThread {
 public:
  // TPgExtFieldsInfoThread: the worker starts at once and waits for a request. Connection
  // (owned) is connected by the first request when it is not connected yet.
  explicit TPgExtFieldsInfoThread(std::unique_ptr<TPgSQLConnection> Connection);
  // The worker is stopped after the query it may be running and joined; the record set
  // goes back to the connection, which is freed.
  ~TPgExtFieldsInfoThread();
  TPgExtFieldsInfoThread(const TPgExtFieldsInfoThread &) = delete;
  TPgExtFieldsInfoThread &operator=(const TPgExtFieldsInfoThread &) = delete;

  // Run: hands the worker the query of TablesInfo (copied); false, and nothing taken, while
  // a request is in progress (the worker is not ready).
  bool Run(const TRkTablesInfo &TablesInfo, bool DefaultValues, bool UseProtocol30);
  // WaitForResult: waits until the request has ended.
  void WaitForResult();
  // CheckLastError: raises the failure of the last request once (after WaitForResult).
  void CheckLastError();
  // RecordSet: the open result of the last request (after WaitForResult), or nullptr; owned
  // by the worker until Release.
  TRkRecordSet *RecordSet() const noexcept { return FRecordSet.get(); }
  // Release: after the request, the record set goes back to the connection and the worker
  // is ready again.
  void Release();
  // CloseConnection: after the request, the record set goes back and the connection is
  // closed.
  void CloseConnection();
  // Terminate: the worker ends after the query it may be running (any thread).
  void Terminate();
  bool Terminated() const noexcept { return FTerminated; }
  bool Ready() { return FReadyEvent.WaitFor(0) == TWaitResult::wrSignaled; }
  TPgSQLConnection &Connection() const noexcept { return *FConnection; }

 private:
  void Execute() noexcept;
  void RunQuery();
  void GiveBackRecordSet();

  TEvent FPauseEvent{true, false};
  TEvent FResultEvent{true, true};
  TEvent FReadyEvent{true, true};
  std::exception_ptr FLastError;
  std::unique_ptr<TPgSQLConnection> FConnection;
  std::unique_ptr<TRkRecordSet> FRecordSet;
  TRkTablesInfo FTablesInfo;
  String FLastSQL;
  bool FDefaultValues = false;
  bool FUseProtocol30 = false;
  std::atomic<bool> FTerminated{false};
  // Last: started once everything above is in place.
  std::thread FThread;
};

}  // namespace qn
