// Synchronisation objects: a re-entrant critical section, manual- and auto-reset
// events and the 32-bit millisecond tick counter.
#pragma once

#include <condition_variable>
#include <mutex>

#include "runtime/System.h"

namespace qn {

constexpr Cardinal INFINITE = 0xFFFFFFFFu;

enum class TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// TCriticalSection: re-entrant for the owning thread; each Enter needs one Leave.
// Also BasicLockable/Lockable, so std::lock_guard and std::unique_lock work on it.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection &) = delete;
  TCriticalSection &operator=(const TCriticalSection &) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  // TryEnter: true when the section was taken without waiting.
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

// TCriticalSectionGuard: holds a critical section for its lifetime.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection &Section) : FSection(Section) { FSection.Enter(); }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard &) = delete;
  TCriticalSectionGuard &operator=(const TCriticalSectionGuard &) = delete;

 private:
  TCriticalSection &FSection;
};

// TEvent: signalled or not. A manual-reset event stays signalled until ResetEvent and
// releases every waiter; an auto-reset event releases one waiter and resets itself.
class TEvent {
 public:
  explicit TEvent(bool ManualReset = true, bool InitialState = false)
      : FManualReset(ManualReset), FSignaled(InitialState) {}
  TEvent(const TEvent &) = delete;
  TEvent &operator=(const TEvent &) = delete;

  void SetEvent();
  void ResetEvent();
  // WaitFor: wrSignaled once the event is (or becomes) signalled within Timeout
  // milliseconds (INFINITE: no limit), else wrTimeout. 0 only tests the state.
  TWaitResult WaitFor(Cardinal Timeout = INFINITE);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FManualReset;
  bool FSignaled;
};

// GetTickCount: milliseconds of a monotonic clock, modulo 2^32 (wraps after ~49.7 days;
// subtract two counts as unsigned 32-bit values).
Cardinal GetTickCount() noexcept;
UInt64 GetTickCount64() noexcept;
// Sleep: suspends the calling thread for at least Milliseconds.
void Sleep(Cardinal Milliseconds);

}  // namespace qn
