/*
 * Lets one thread cancel work that another is waiting on or has registered callbacks for. Cancel
 * moves the state on from ctsInited, wakes Delay and runs the registered callbacks, gathering
 * their failures into one exception. The state, the wait flag and the callback list share one
 * lock, which is released while callbacks run. Until ReInit, a cancelled token makes Delay raise
 * and Register call its event directly.
 */
#include "base/NvCancellationToken.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <typeinfo>

#include "base/BaseExceptions.h"

namespace qn {

namespace {

constexpr Cardinal kInfinite = 0xFFFFFFFFu;

[[noreturn]] void RaiseCanceled() { throw OperationCanceledException("Operation canceled"); }

// CopyForAggregate: a new exception with E's message, of E's own class for the classes the
// callers tell apart, of the base class otherwise.
std::shared_ptr<const Exception> CopyForAggregate(const Exception &E) {
  // The comparisons match the exact dynamic class, so an exception of a class derived from
  // ArgumentException is copied as a plain Exception.
  const std::type_info &T = typeid(E);
  if (T == typeid(ArgumentException)) {
    return std::make_shared<ArgumentException>(E.Message());
  }
  if (T == typeid(InvalidDataException)) {
    return std::make_shared<InvalidDataException>(E.Message());
  }
  if (T == typeid(InvalidOperationException)) {
    return std::make_shared<InvalidOperationException>(E.Message());
  }
  if (T == typeid(JSONException)) {
    return std::make_shared<JSONException>(E.Message());
  }
  if (T == typeid(OperationCanceledException)) {
    return std::make_shared<OperationCanceledException>(E.Message());
  }
  return std::make_shared<Exception>(E.Message());
}

}  // namespace

TNvCancellationToken::~TNvCancellationToken() {
  std::lock_guard Guard(FLock);
  FWaiter = true;
  FWaiterSignal.notify_all();
}

void TNvCancellationToken::ReInit() {
  std::lock_guard Guard(FLock);
  FState = TNvCancellationTokenState::ctsInited;
  FOnCancelEventList.clear();
  FWaiter = false;
}

void TNvCancellationToken::Cancel() {
  std::vector<TNotifyMethod> Callbacks;
  {
    std::lock_guard Guard(FLock);
    if (FState != TNvCancellationTokenState::ctsInited) {
      return;
    }
    // The flag and the new state are set under one hold of the lock, so a woken Delay can't see
    // the flag without also seeing that the state has left ctsInited.
    FWaiter = true;
    FWaiterSignal.notify_all();
    FState = TNvCancellationTokenState::ctsNotifying;
    // Taking the whole list lets the loop run unlocked while callbacks call Unregister. A callback
    // already taken here still runs even if it is unregistered meanwhile.
    Callbacks.swap(FOnCancelEventList);
  }
  AggregateException::TExceptions Failures;
  for (const TNotifyMethod &Callback : Callbacks) {
    try {
      Callback();
    } catch (const Exception &E) {
      Failures.push_back(CopyForAggregate(E));
    }
  }
  {
    std::lock_guard Guard(FLock);
    FState = TNvCancellationTokenState::ctsCanceled;
  }
  if (!Failures.empty()) {
    throw AggregateException(std::move(Failures));
  }
}

TNvCancellationTokenState TNvCancellationToken::State() const {
  std::lock_guard Guard(FLock);
  return FState;
}

// True from ctsNotifying on, so callbacks already see the cancellation while Cancel is still
// running them.
bool TNvCancellationToken::IsCancellationRequested() const { return State() != TNvCancellationTokenState::ctsInited; }

void TNvCancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) {
    RaiseCanceled();
  }
}

void TNvCancellationToken::Delay(Cardinal Timeout) {
  ThrowIfCancellationRequested();
  // If Cancel runs between the check above and this lock, FWaiter is already true: the wait ends
  // at once and the state test below raises.
  std::unique_lock Guard(FLock);
  bool Signalled;
  if (Timeout == kInfinite) {
    FWaiterSignal.wait(Guard, [&] { return FWaiter; });
    Signalled = true;
  } else {
    // Returns the predicate's final value, so false means the time ran out without a signal and
    // Delay returns normally.
    Signalled = FWaiterSignal.wait_for(Guard, std::chrono::milliseconds(Timeout), [&] { return FWaiter; });
  }
  if (!Signalled) {
    return;
  }
  if (FState != TNvCancellationTokenState::ctsInited) {
    RaiseCanceled();
  }
  // A signal left over from an earlier use.
  FWaiter = false;
}

void TNvCancellationToken::Register(const TNotifyMethod &Event) {
  if (Event.Code == nullptr) {
    return;
  }
  {
    // Testing the state and adding the event under one lock means that Cancel either finds the
    // event in the list or has already changed the state, in which case it runs below. It can't be
    // missed in between.
    std::lock_guard Guard(FLock);
    if (FState == TNvCancellationTokenState::ctsInited) {
      if (std::find(FOnCancelEventList.begin(), FOnCancelEventList.end(), Event) == FOnCancelEventList.end()) {
        FOnCancelEventList.push_back(Event);
      }
      return;
    }
  }
  // Reached only once cancellation was requested, with the lock already released by the block
  // above; an exception from the event goes straight to the caller.
  Event();
}

void TNvCancellationToken::Unregister(const TNotifyMethod &Event) {
  if (Event.Code == nullptr) {
    return;
  }
  std::lock_guard Guard(FLock);
  auto It = std::find(FOnCancelEventList.begin(), FOnCancelEventList.end(), Event);
  if (It != FOnCancelEventList.end()) {
    FOnCancelEventList.erase(It);
  }
}

}  // namespace qn
