/*
 * Logs the work asked of the fakes and raises the failures a test has switched on. Entries from
 * transaction, command and record set go to a TFakeConnection's Log, so one list shows their
 * order. Each entry precedes its failure check, so a failed call is logged too.
 */
#include "session/support/RkAccessFakes.h"

#include <thread>

namespace qn::test {

namespace {

TFakeConnection *FakeOf(TRkConnection *Connection) { return static_cast<TFakeConnection *>(Connection); }

}  // namespace

void TFakeTransaction::Note(const std::string &Entry) {
  // Before a connection has joined, the entry is dropped.
  if (FConnections.Count() > 0) {
    FakeOf(FConnections.GetItems(0))->Log.push_back(Entry);
  }
}

bool TFakeTransaction::LockFreeForOthers() {
  bool Free = false;
  // The lock is re-entrant, so only another thread can tell whether it is held.
  std::thread Other([&] {
    if (FLock.TryEnter()) {
      Free = true;
      FLock.Leave();
    }
  });
  // Free is written by the other thread, so it may be read only after the join.
  Other.join();
  return Free;
}

void TFakeCommand::Execute() {
  TFakeConnection *C = FakeOf(GetConnection());
  C->Log.push_back("execute " + Utf8(SQL()) + " iters=" + std::to_string(BatchIters()) +
                   " offset=" + std::to_string(BatchOffset()));
  if (C->ProbeLock) {
    C->LockFree = C->Transaction().LockFreeForOthers();
  }
  if (C->FailExecute) {
    throw Exception(u"execute failed");
  }
}

void TFakeRecordSet::InternalOpen(bool) {
  TFakeConnection *C = FakeOf(FConnection);
  C->Log.push_back("open " + Utf8(FSQL));
  if (C->FailOpen) {
    throw Exception(u"open failed");
  }
  FRows = C->Rows;
  FOpen = true;
}

void TFakeRecordSet::InternalClose() {
  TFakeConnection *C = FakeOf(FConnection);
  C->Log.push_back("close");
  // Cleared before the throw: a failed close still leaves the set closed.
  FOpen = false;
  if (C->FailClose) {
    throw Exception(u"close failed");
  }
}

}  // namespace qn::test
