#include "odbc/api/ODBCLiveHandleList.h"

namespace qn {

TLiveHandleList &TLiveHandleList::Instance() {
  // Deliberately never freed: a late call during process exit still finds a valid list.
  static TLiveHandleList *List = new TLiveHandleList();
  return *List;
}

void TLiveHandleList::Add(TODBCObject *Obj) {
  std::lock_guard<std::mutex> Guard(FLock);
  FItems.insert(static_cast<const void *>(Obj));
}

void TLiveHandleList::Remove(TODBCObject *Obj) noexcept {
  try {
    std::lock_guard<std::mutex> Guard(FLock);
    FItems.erase(static_cast<const void *>(Obj));
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
  } catch (...) {
    // A lock failure leaves nothing to undo.
  }
}

Integer TLiveHandleList::Count() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return static_cast<Integer>(FItems.size());
}

}  // namespace qn
