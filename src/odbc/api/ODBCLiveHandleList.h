// The process-wide registry of live handle objects, against which every entry point checks
// the handle it is given before touching it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sql.h>
#include <unordered_set>

#include "odbc/handles/ODBCObject.h"

namespace qn {

// TLiveHandleList: the set of live handle objects, looked up by address. A pointer that is
// not in the set is never dereferenced, so freed and foreign values are refused safely.
class TLiveHandleList {
 public:
  // Instance: the one list. It is built on first use and never destroyed, so neither the
  // order of static initialisation nor calls that arrive during process exit matter.
  static TLiveHandleList &Instance();

  void Add(TODBCObject *Obj);
  void Remove(TODBCObject *Obj) noexcept;
  Integer Count() const;

  // Find: the live object at Handle when it is a T (or derived from T), else nullptr.
  // Each thread remembers its last answer per T; it holds while no handle has been removed
  // since, so a run of calls on one statement takes neither the lock nor a cast.
  template <class T>
  T *Find(const void *Handle) const noexcept {
    if (Handle == nullptr) {
      return nullptr;
    }
    struct TLast {
      const void *Handle = nullptr;
      T *Obj = nullptr;
      uint64_t Generation = 0;
    };
    // Static TLS, as the driver's other thread-locals (see ODBC_Macros.cpp).
    [[gnu::tls_model("initial-exec")]] static thread_local TLast Last;
    if (Last.Handle == Handle && Last.Generation == FGeneration.load(std::memory_order_acquire)) {
      return Last.Obj;
    }
    try {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FItems.find(Handle) == FItems.end()) {
        return nullptr;
      }
      // Live, so the address is a TODBCObject handed out by Handle().
      T *Obj = dynamic_cast<T *>(static_cast<TODBCObject *>(const_cast<void *>(Handle)));
      if (Obj != nullptr) {
        Last = TLast{Handle, Obj, FGeneration.load(std::memory_order_relaxed)};
      }
      return Obj;
    } catch (...) {
      return nullptr;
    }
  }

 private:
  TLiveHandleList() = default;

  mutable std::mutex FLock;
  std::unordered_set<const void *> FItems;
  // Bumped (under FLock) by every Remove, so no thread's remembered answer outlives a handle.
  std::atomic<uint64_t> FGeneration{1};
};

// IsValidHandle: the object behind Handle when it is a live T, else nullptr. With
// ClearErrors its earlier diagnostics are cleared (outside the registry lock).
template <class T>
T *IsValidHandle(SQLHANDLE Handle, bool ClearErrors) noexcept {
  T *Obj = TLiveHandleList::Instance().Find<T>(Handle);
  if (Obj != nullptr && ClearErrors) {
    Obj->ClearErrors();
  }
  return Obj;
}

}  // namespace qn
