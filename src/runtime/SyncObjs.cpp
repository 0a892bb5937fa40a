/*
 * Implements an event as a flag guarded by a mutex with a condition variable, plus tick counts and
 * sleep. Setting the event changes the flag and wakes waiters, which test the flag again under the
 * lock.
 */
#include "runtime/SyncObjs.h"

#include <chrono>
#include <thread>

namespace qn {

void TEvent::SetEvent() {
  // Notify under the lock: a released waiter may destroy the event at once.
  std::lock_guard<std::mutex> Lock(FMutex);
  FSignaled = true;
  if (FManualReset) {
    FCondition.notify_all();
  } else {
    FCondition.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> Lock(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(Cardinal Timeout) {
  std::unique_lock<std::mutex> Lock(FMutex);
  auto Ready = [this] { return FSignaled; };
  if (Timeout == INFINITE) {
    FCondition.wait(Lock, Ready);
  } else if (!FCondition.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready)) {
    return TWaitResult::wrTimeout;
  }
  // Cleared under the lock that saw the flag set, so one SetEvent lets a single waiter through an
  // auto-reset event.
  if (!FManualReset) {
    FSignaled = false;
  }
  return TWaitResult::wrSignaled;
}

UInt64 GetTickCount64() noexcept {
  using namespace std::chrono;
  return static_cast<UInt64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Cardinal GetTickCount() noexcept { return static_cast<Cardinal>(GetTickCount64()); }

void Sleep(Cardinal Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

}  // namespace qn
