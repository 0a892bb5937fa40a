/*
 * Sends calls of one dynamically loaded function through an atomic pointer that starts at a
 * stand-by which throws. Loading and unloading change the handle, the pointer and the loaded flag
 * together under one mutex, while calls and the loaded query read their atomics without taking it.
 */
#include "session/MTSCall.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "runtime/SysUtils.h"

namespace qn {

namespace {

int32_t NotLinked(char *, char *, const TGUID *, uint32_t, void *, void **) {
  throw Exception(u"Function is not linked");
}

// The process-wide binding; unloaded when this library goes.
struct TDtcBinding {
  std::mutex Lock;
  std::atomic<TDtcGetTransactionManagerEx> Proc{NotLinked};
  void *Handle = nullptr;
  std::atomic<bool> Loaded{false};

  ~TDtcBinding() { Free(); }

  void Free() noexcept {
    std::lock_guard<std::mutex> Guard(Lock);
    if (!Loaded.load()) {
      return;
    }
    // The pointer returns to the stand-by before dlclose may unmap the code, so a call that reads
    // it from here on throws.
    Proc.store(NotLinked);
    dlclose(Handle);
    Handle = nullptr;
    Loaded.store(false);
  }
};

TDtcBinding &Binding() {
  static TDtcBinding B;
  return B;
}

}  // namespace

void LoadDtcLibrary(const char *LibraryName) {
  TDtcBinding &B = Binding();
  std::lock_guard<std::mutex> Guard(B.Lock);
  if (B.Loaded.load()) {
    return;
  }
  void *Handle = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    throw Exception("Can not find " + AnsiString(LibraryName));
  }
  B.Handle = Handle;
  if (void *Export = dlsym(Handle, "DtcGetTransactionManagerEx")) {
    B.Proc.store(reinterpret_cast<TDtcGetTransactionManagerEx>(Export));
  }
  // Set even when the export is absent, so later loads return at once and Free still closes the
  // handle.
  B.Loaded.store(true);
}

void FreeDtcLibrary() noexcept { Binding().Free(); }

bool DtcLibraryLoaded() noexcept { return Binding().Loaded.load(); }

int32_t DtcGetTransactionManagerEx(char *Host, char *TmName, const TGUID &Iid, uint32_t Options, void *ConfigParams,
                                   void **Object) {
  return Binding().Proc.load()(Host, TmName, &Iid, Options, ConfigParams, Object);
}

}  // namespace qn
