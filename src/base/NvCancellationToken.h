// TNvCancellationToken: lets one thread abandon another's blocking operation.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/System.h"

namespace qn {

// TNotifyMethod: a callback without arguments, comparable by code and object like a method
// pointer, so that it can be unregistered. Of<&T::Method>(Obj) binds a member function.
struct TNotifyMethod {
  void (*Code)(void *Data) = nullptr;
  void *Data = nullptr;

  template <auto Method, class T>
  static TNotifyMethod Of(T *Obj) noexcept {
    return {[](void *Self) { (static_cast<T *>(Self)->*Method)(); }, Obj};
  }
  void operator()() const { Code(Data); }
  bool operator==(const TNotifyMethod &) const = default;
};

enum class TNvCancellationTokenState { ctsInited, ctsNotifying, ctsCanceled };

// TNvCancellationToken: shared between the thread that blocks and the thread that cancels.
// Callbacks run outside the lock, on the thread that calls Cancel (or Register, once
// cancelled), so a callback may call Unregister or IsCancellationRequested.
class TNvCancellationToken {
 public:
  TNvCancellationToken() = default;
  TNvCancellationToken(const TNvCancellationToken &) = delete;
  TNvCancellationToken &operator=(const TNvCancellationToken &) = delete;
  ~TNvCancellationToken();

  // ReInit: back to not cancelled, callbacks forgotten, event reset.
  void ReInit();
  // Cancel: only the first call acts: wakes Delay, then runs the callbacks in registration
  // order. Exceptions of the Exception family are collected and raised afterwards as one
  // AggregateException; any other exception leaves at once.
  void Cancel();
  bool IsCancellationRequested() const;
  // ThrowIfCancellationRequested: raises OperationCanceledException "Operation canceled".
  void ThrowIfCancellationRequested() const;
  // Delay: waits up to Timeout ms (0xFFFFFFFF: no limit); raises "Operation canceled" when
  // cancellation comes first or was already requested.
  void Delay(Cardinal Timeout);
  bool CanBeCanceled() const noexcept { return true; }
  // Register: runs Event at once when cancellation was requested; otherwise adds it unless
  // an equal entry is there. A null code does nothing.
  void Register(const TNotifyMethod &Event);
  // Unregister: removes the first equal entry, keeping the order of the others.
  void Unregister(const TNotifyMethod &Event);

  TNvCancellationTokenState State() const;

 private:
  mutable std::recursive_mutex FLock;
  std::condition_variable_any FWaiterSignal;
  bool FWaiter = false;  // the manual-reset event, guarded by FLock
  TNvCancellationTokenState FState = TNvCancellationTokenState::ctsInited;
  std::vector<TNotifyMethod> FOnCancelEventList;
};

}  // namespace qn
