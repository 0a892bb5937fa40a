// The process-wide registry of live handle objects, against which every entry point checks
// the handle it is given before touching it.
#pragma once

#include <sql.h>

#include <mutex>
#include <unordered_set>

#include "odbc/ODBCObject.h"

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
  template <class T>
  T *Find(const void *Handle) const noexcept {
    if (Handle == nullptr) {
      return nullptr;
    }
    try {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FItems.find(Handle) == FItems.end()) {
        return nullptr;
      }
      // Live, so the address is a TODBCObject handed out by Handle().
      return dynamic_cast<T *>(static_cast<TODBCObject *>(const_cast<void *>(Handle)));
    } catch (...) {
      return nullptr;
    }
  }

 private:
  TLiveHandleList() = default;

  mutable std::mutex FLock;
  std::unordered_set<const void *> FItems;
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
