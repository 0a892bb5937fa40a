/*
 * Runs callbacks on background threads. TNvAsyncEventProcessor has one worker that serves
 * synchronized calls, queued events and timer ticks, all guarded by FEventListLock, which it
 * releases while a callback runs. TNvAsyncEvent::Notify sends an event through the process-wide
 * processor or invokes it in place, and TNvTimer registers itself with a processor for its ticks.
 * TNvIntervalThread instead owns a thread for a single periodic handler, and TNvIntervalProcessor
 * wraps one. Exceptions from queued events and from both kinds of tick go to HandleNvException,
 * while those of a synchronized call return to its caller.
 */
#include "nvbase/NvThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "runtime/Abort.h"

namespace qn {

using TClock = std::chrono::steady_clock;

// ---- Exception reporting -------------------------------------------------------------

namespace {

std::mutex &HandlerLock() {
  // Allocated and not freed, so a worker still running at process exit finds a live lock; the
  // other function-local statics here follow the same rule.
  static std::mutex *Lock = new std::mutex;
  return *Lock;
}

TNvExceptionHandler &HandlerSlot() {
  static TNvExceptionHandler *Slot = new TNvExceptionHandler;
  return *Slot;
}

std::atomic<Cardinal> GSynchronizeWaitLimit{5000};

}  // namespace

// Returns the previous handler so that a caller can restore it later. An empty handler brings back
// the output to stderr.
TNvExceptionHandler SetNvExceptionHandler(TNvExceptionHandler Handler) {
  std::lock_guard<std::mutex> Guard(HandlerLock());
  TNvExceptionHandler Old = std::move(HandlerSlot());
  HandlerSlot() = std::move(Handler);
  return Old;
}

// Rethrows the exception to learn its type: EAbort is dropped without a report, anything else goes
// to the installed handler or, without one, to stderr. It is noexcept because workers call it from
// their catch blocks.
void HandleNvException(const std::exception_ptr &E) noexcept {
  if (!E) {
    return;
  }
  try {
    std::rethrow_exception(E);
  } catch (const EAbort &) {
    return;  // the silent exception
  } catch (...) {
  }
  try {
    TNvExceptionHandler Handler;
    {
      std::lock_guard<std::mutex> Guard(HandlerLock());
      // Copied so that the handler runs without the lock and may itself call
      // SetNvExceptionHandler.
      Handler = HandlerSlot();
    }
    if (Handler) {
      Handler(E);
      return;
    }
    try {
      std::rethrow_exception(E);
    } catch (const std::exception &X) {
      std::fprintf(stderr, "%s\n", X.what());
    } catch (...) {
      std::fprintf(stderr, "Unknown exception\n");
    }
  } catch (...) {
    // A failing report must not end the worker.
  }
}

Cardinal SetSynchronizeWaitLimit(Cardinal Milliseconds) noexcept {
  return GSynchronizeWaitLimit.exchange(Milliseconds);
}

// ---- Event processor -----------------------------------------------------------------

struct TNvAsyncEventProcessor::TSyncCall {
  // A call moves from Queued to Running to Done, with each change made under FEventListLock. It
  // can be withdrawn only while Queued.
  enum class TState : uint8_t { Queued, Running, Done };
  // Points at the caller's own function, which stays alive because RunSynchronized does not return
  // while the call is queued or running.
  const std::function<void()> *Proc = nullptr;
  TState State = TState::Queued;
  std::exception_ptr Error;
};

struct TNvAsyncEventProcessor::TTimerEntry {
  TNvTimer *Timer = nullptr;
  bool Armed = false;
  Cardinal Interval = 0;
  TClock::time_point Due;
};

TNvAsyncEventProcessor::TNvAsyncEventProcessor() {
  // Done before the thread starts, so the worker does not see the list being set up.
  FEventList.reserve(InitialCapacity);
  FEventHandlerThread = std::thread([this] { Execute(); });
}

// The worker finishes the callback it is in and leaves what is still queued unrun. Must not be
// called on the worker itself, since a thread cannot join itself.
TNvAsyncEventProcessor::~TNvAsyncEventProcessor() {
  {
    std::lock_guard<std::mutex> Guard(FEventListLock);
    FTerminated = true;
  }
  FAddListEvent.notify_all();
  if (FEventHandlerThread.joinable()) {
    FEventHandlerThread.join();
  }
}

bool TNvAsyncEventProcessor::IsWorkerThread() const noexcept {
  return FEventHandlerThread.get_id() == std::this_thread::get_id();
}

size_t TNvAsyncEventProcessor::EventCount() {
  std::lock_guard<std::mutex> Guard(FEventListLock);
  return FEventList.size();
}

size_t TNvAsyncEventProcessor::QueueCapacity() {
  std::lock_guard<std::mutex> Guard(FEventListLock);
  return FEventList.capacity();
}

void TNvAsyncEventProcessor::SetDisposeWaitLimit(Cardinal Milliseconds) {
  std::lock_guard<std::mutex> Guard(FEventListLock);
  FDisposeWaitLimit = Milliseconds;
}

void TNvAsyncEventProcessor::HandleEventAsync(const TNvMethod &Event) {
  if (Event.Code == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(FEventListLock);
    // An event waiting in the list is not queued twice. One that is running has already left the
    // list, so it can queue itself again.
    if (std::find(FEventList.begin(), FEventList.end(), Event) != FEventList.end()) {
      return;
    }
    if (FEventList.size() == FEventList.capacity()) {
      FEventList.reserve(FEventList.capacity() * 2);
    }
    FEventList.push_back(Event);
  }
  FAddListEvent.notify_all();
}

// Removes a queued event and, if it is running on the worker, waits for that run to end. After a
// normal return from another thread, the run that was in progress is over.
void TNvAsyncEventProcessor::DisposeAsyncEvent(const TNvMethod &Event) {
  std::unique_lock<std::mutex> Lock(FEventListLock);
  auto It = std::find(FEventList.begin(), FEventList.end(), Event);
  if (It != FEventList.end()) {
    FEventList.erase(It);
  }
  // The thread test lets an event dispose of itself from inside its own run, where waiting would
  // block until the time-out.
  if (Event.Code == nullptr || !(FProcessingEvent == Event) || FProcessingThreadId == std::this_thread::get_id()) {
    return;
  }
  // Wait for this run only; the lock is released while waiting, so the event may queue
  // others.
  const UInt64 Serial = FProcessingSerial;
  // The serial number covers an event that is queued again and restarts before this thread wakes:
  // the event compares equal, but the number has moved on.
  const bool Over = FHandleEvent.wait_for(Lock, std::chrono::milliseconds(FDisposeWaitLimit),
                                          [&] { return FProcessingSerial != Serial || !(FProcessingEvent == Event); });
  if (!Over) {
    // The event is still running when this is raised, so the caller must not free what it uses.
    throw Exception(u"Timeout expired");
  }
}

// Expects the lock to be held and returns with it held, but releases it while the event runs. The
// list may therefore have changed when it returns.
void TNvAsyncEventProcessor::ProcessEvent(std::unique_lock<std::mutex> &Lock) {
  if (FEventList.empty()) {
    return;
  }
  // Recorded under the same lock that takes the event off the list, so DisposeAsyncEvent finds it
  // in one place or the other.
  FProcessingEvent = FEventList.front();
  FEventList.erase(FEventList.begin());
  FProcessingThreadId = std::this_thread::get_id();
  ++FProcessingSerial;
  const TNvMethod Event = FProcessingEvent;
  Lock.unlock();
  try {
    Event();
  } catch (...) {
    HandleNvException(std::current_exception());
  }
  Lock.lock();
  FProcessingEvent = TNvMethod{};
  FProcessingThreadId = std::thread::id();
  FHandleEvent.notify_all();
}

// Takes one item per pass: synchronized calls first, then events, and timers when both lists are
// empty. Each pass starts again from the top, so a stop request or a more urgent item is noticed
// between callbacks.
void TNvAsyncEventProcessor::Execute() {
  std::unique_lock<std::mutex> Lock(FEventListLock);
  while (!FTerminated) {
    if (!FSyncCalls.empty()) {
      std::shared_ptr<TSyncCall> Call = FSyncCalls.front();
      FSyncCalls.erase(FSyncCalls.begin());
      Call->State = TSyncCall::TState::Running;
      // Ends the caller's timed wait, after which it waits for Done without a limit.
      FHandleEvent.notify_all();
      Lock.unlock();
      std::exception_ptr Error;
      try {
        (*Call->Proc)();
      } catch (...) {
        // Kept for the waiting caller, which rethrows it, instead of being reported here.
        Error = std::current_exception();
      }
      Lock.lock();
      Call->Error = Error;
      Call->State = TSyncCall::TState::Done;
      FHandleEvent.notify_all();
      continue;
    }
    if (!FEventList.empty()) {
      ProcessEvent(Lock);
      continue;
    }
    std::shared_ptr<TTimerEntry> Next;
    for (const auto &Entry : FTimers) {
      if (Entry->Armed && (!Next || Entry->Due < Next->Due)) {
        Next = Entry;
      }
    }
    if (!Next) {
      FAddListEvent.wait(Lock);
      continue;
    }
    const TClock::time_point Now = TClock::now();
    if (Now < Next->Due) {
      // Any notification ends this wait early, and the next pass works out anew which timer is due
      // first.
      FAddListEvent.wait_until(Lock, Next->Due);
      continue;
    }
    // Counted from now, not from the old due time, so missed ticks are not made up: an interval of
    // 100 that was due at 1000 but noticed at 1030 is next due at 1130. Setting it before the tick
    // also lets a handler's own RearmTimer take effect.
    Next->Due = Now + std::chrono::milliseconds(Next->Interval);
    TNvTimer *Timer = Next->Timer;
    // Marks the timer as in use before the lock is released, which is what DetachTimer waits on.
    FRunningTimer = Timer;
    Lock.unlock();
    try {
      Timer->Timer();
    } catch (...) {
      HandleNvException(std::current_exception());
    }
    Lock.lock();
    FRunningTimer = nullptr;
    FHandleEvent.notify_all();
  }
}

// Runs Proc on the worker and waits for it. False means that Proc has not run and will not, so the
// caller is free to run it itself. On the worker's own thread it would wait out the whole limit,
// because no other thread could take the call.
bool TNvAsyncEventProcessor::RunSynchronized(const std::function<void()> &Proc, Cardinal WaitLimit) {
  auto Call = std::make_shared<TSyncCall>();
  Call->Proc = &Proc;
  std::unique_lock<std::mutex> Lock(FEventListLock);
  if (FTerminated) {
    return false;
  }
  FSyncCalls.push_back(Call);
  FAddListEvent.notify_all();
  const bool Taken = FHandleEvent.wait_for(Lock, std::chrono::milliseconds(WaitLimit),
                                           [&] { return Call->State != TSyncCall::TState::Queued; });
  if (!Taken) {
    // The lock is held from the state check to this removal, so the worker cannot take the call in
    // between.
    FSyncCalls.erase(std::find(FSyncCalls.begin(), FSyncCalls.end(), Call));
    return false;
  }
  // The worker runs it now: waiting for its end waits for a thread that exists.
  FHandleEvent.wait(Lock, [&] { return Call->State == TSyncCall::TState::Done; });
  if (Call->Error) {
    std::rethrow_exception(Call->Error);
  }
  return true;
}

void TNvAsyncEventProcessor::AttachTimer(TNvTimer *Timer) {
  auto Entry = std::make_shared<TTimerEntry>();
  Entry->Timer = Timer;
  std::lock_guard<std::mutex> Guard(FEventListLock);
  // The entry starts disarmed, so the worker need not be woken until RearmTimer is called.
  FTimers.push_back(std::move(Entry));
}

void TNvAsyncEventProcessor::DetachTimer(TNvTimer *Timer) {
  std::unique_lock<std::mutex> Lock(FEventListLock);
  // Once the entry is gone no new tick can start, which leaves at most the one in progress to wait
  // for. A timer destroyed in its own tick skips that wait.
  std::erase_if(FTimers, [&](const std::shared_ptr<TTimerEntry> &E) { return E->Timer == Timer; });
  if (!IsWorkerThread()) {
    // A tick in progress still uses the timer.
    FHandleEvent.wait(Lock, [&] { return FRunningTimer != Timer; });
  }
}

void TNvAsyncEventProcessor::RearmTimer(TNvTimer *Timer, bool Armed, Cardinal Interval) {
  {
    std::lock_guard<std::mutex> Guard(FEventListLock);
    for (const auto &Entry : FTimers) {
      if (Entry->Timer == Timer) {
        Entry->Armed = Armed;
        Entry->Interval = Interval;
        // Starts a full period from now, whatever was left of the old one. The worker is then
        // woken because its current wait may end too late.
        Entry->Due = TClock::now() + std::chrono::milliseconds(Interval);
      }
    }
  }
  FAddListEvent.notify_all();
}

// ---- Process-wide functions ------------------------------------------------------------

namespace {

std::atomic<TNvAsyncEventProcessor *> GProcessor{nullptr};

std::mutex &CreationLock() {
  static std::mutex *Lock = new std::mutex;
  return *Lock;
}

std::mutex &PendingLock() {
  static std::mutex *Lock = new std::mutex;
  return *Lock;
}

std::vector<TNvAsyncEvent *> &PendingList() {
  static auto *List = new std::vector<TNvAsyncEvent *>;
  return *List;
}

void RemovePending(TNvAsyncEvent *Event) {
  std::lock_guard<std::mutex> Guard(PendingLock());
  auto &List = PendingList();
  auto It = std::find(List.begin(), List.end(), Event);
  if (It != List.end()) {
    List.erase(It);
  }
}

}  // namespace

void StartAsyncEventProcessor() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees a constructed processor. The second test under the lock keeps two first callers from
  // creating two.
  if (GProcessor.load(std::memory_order_acquire) != nullptr) {
    return;
  }
  std::lock_guard<std::mutex> Guard(CreationLock());
  if (GProcessor.load(std::memory_order_relaxed) == nullptr) {
    // Kept for the life of the process: its worker may be running an event at exit.
    GProcessor.store(new TNvAsyncEventProcessor, std::memory_order_release);
  }
}

TNvAsyncEventProcessor *AsyncEventProcessor() noexcept { return GProcessor.load(std::memory_order_acquire); }

void QueueAsyncEvent(const TNvMethod &Event) {
  TNvAsyncEventProcessor *P = AsyncEventProcessor();
  if (P == nullptr) {
    throw Exception(u"Async event processor must be started");
  }
  P->HandleEventAsync(Event);
}

void RemoveAsyncEvent(const TNvMethod &Event) {
  if (TNvAsyncEventProcessor *P = AsyncEventProcessor()) {
    P->DisposeAsyncEvent(Event);
  }
}

// The worker of the process-wide processor plays the part of the main thread here; before it is
// started, the answer is false on every thread.
bool InMainThread() noexcept {
  TNvAsyncEventProcessor *P = AsyncEventProcessor();
  return P != nullptr && P->IsWorkerThread();
}

void SynchronizeEvent(const std::function<void()> &Proc) {
  if (InMainThread()) {
    Proc();
    return;
  }
  StartAsyncEventProcessor();
  // If the worker does not take the call within the limit, Proc runs on the calling thread
  // instead, possibly at the same time as a callback on the worker.
  if (!AsyncEventProcessor()->RunSynchronized(Proc, GSynchronizeWaitLimit.load())) {
    Proc();
  }
}

void SynchronizeEvent(const TNvMethod &Method) {
  if (Method.Code == nullptr) {
    return;
  }
  SynchronizeEvent(std::function<void()>([&] { Method(); }));
}

// ---- TNvAsyncEvent -------------------------------------------------------------------------

TNvAsyncEvent::~TNvAsyncEvent() {
  // Other modes do not enter the queue, so there is nothing to take out.
  if (FEventsCallMode == TNvEventCallMode::ecAsynchronous) {
    try {
      RemoveAsyncEvent(TNvMethod{&RunQueued, this});
    } catch (...) {
      // Only the worker frees a queued event, from inside its own run: nothing to wait for.
    }
  }
}

void TNvAsyncEvent::RunQueued(void *Data) {
  auto *Event = static_cast<TNvAsyncEvent *>(Data);
  // A guard object, so the event is unlisted and freed even when Invoke throws; the exception then
  // travels on to ProcessEvent, which reports it.
  struct TFinish {
    TNvAsyncEvent *E;
    ~TFinish() {
      RemovePending(E);
      delete E;
    }
  } Finish{Event};
  Event->Invoke();
}

void TNvAsyncEvent::Notify(std::unique_ptr<TNvAsyncEvent> Event, TNvEventCallMode Mode) {
  if (!Event) {
    return;
  }
  Event->FEventsCallMode = Mode;
  switch (Mode) {
    case TNvEventCallMode::ecAsynchronous: {
      TNvAsyncEvent *E = Event.get();
      {
        std::lock_guard<std::mutex> Guard(PendingLock());
        // Listed before queueing, because the worker may run and delete the event before
        // QueueAsyncEvent returns. For the same reason E must not be used after that call
        // succeeds.
        PendingList().push_back(E);
      }
      try {
        QueueAsyncEvent(TNvMethod{&RunQueued, E});
      } catch (...) {
        // Event still owns the object on this path, so it is freed as the exception leaves.
        RemovePending(E);
        throw;
      }
      (void)Event.release();  // the queue owns it now
      return;
    }
    case TNvEventCallMode::ecSynchronous:
      // The reference capture holds because SynchronizeEvent returns only after the call has
      // finished; Event is freed after that.
      SynchronizeEvent(std::function<void()>([&] { Event->Invoke(); }));
      return;
    case TNvEventCallMode::ecDirectly:
      Event->Invoke();
      return;
  }
}

size_t TNvAsyncEvent::PendingAsyncEventCount() {
  std::lock_guard<std::mutex> Guard(PendingLock());
  return PendingList().size();
}

// ---- TNvTimer ----------------------------------------------------------------------------

TNvTimer::TNvTimer(TNvAsyncEventProcessor *Processor) : FProcessor(Processor) {
  if (FProcessor == nullptr) {
    StartAsyncEventProcessor();
    FProcessor = AsyncEventProcessor();
  }
  FProcessor->AttachTimer(this);
}

// Blocks until a tick in progress has ended, unless it is called from the worker itself.
TNvTimer::~TNvTimer() { FProcessor->DetachTimer(this); }

bool TNvTimer::Enabled() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEnabled;
}

void TNvTimer::SetEnabled(bool Value) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // Setting the same value leaves the running period alone, whereas SetOnTimer restarts it each
    // time.
    if (FEnabled == Value) {
      return;
    }
    FEnabled = Value;
  }
  UpdateTimer();
}

Cardinal TNvTimer::Interval() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FInterval;
}

void TNvTimer::SetInterval(Cardinal Value) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FInterval == Value) {
      return;
    }
    FInterval = Value;
  }
  UpdateTimer();
}

void TNvTimer::SetOnTimer(TTimerEvent Handler) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FOnTimer = std::move(Handler);
  }
  UpdateTimer();
}

// Computes the armed state under FLock but calls RearmTimer after releasing it, so FLock and the
// processor's lock are not held together. Setters must release FLock before they call this, as it
// takes the lock again.
void TNvTimer::UpdateTimer() {
  bool Armed;
  Cardinal Interval;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // An interval of 0 disarms the timer; otherwise it would be due again at once after each tick.
    Armed = FInterval != 0 && FEnabled && FOnTimer;
    Interval = FInterval;
  }
  FProcessor->RearmTimer(this, Armed, Interval);
}

void TNvTimer::Timer() {
  TTimerEvent Handler;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // The timer may have been disabled after the worker chose it but before this call.
    if (!FEnabled) {
      return;
    }
    Handler = FOnTimer;
  }
  if (Handler) {
    Handler(*this);
  }
}

// ---- TNvIntervalThread -------------------------------------------------------------------

TNvIntervalThread::TNvIntervalThread() {
  FThread = std::thread([this] { Execute(); });
}

// Sets the flags under the lock, so the thread cannot miss them between its test and its wait,
// then joins it. Must not run inside the handler, which is on the thread being joined.
TNvIntervalThread::~TNvIntervalThread() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FTerminated = true;
    FEnabled = false;
    FSignaled = true;
  }
  FIntervalEvent.notify_all();
  if (FThread.joinable()) {
    FThread.join();
  }
}

// Expects FLock to be held. Does nothing while the thread could not tick anyway.
void TNvIntervalThread::Wake() {
  if (FInterval != 0 && FEnabled && FOnTimer) {
    FSignaled = true;
    FIntervalEvent.notify_all();
  }
}

bool TNvIntervalThread::Enabled() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEnabled;
}

void TNvIntervalThread::SetEnabled(bool Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FEnabled != Value) {
    FEnabled = Value;
    // Disabling must also end a running wait, so the next period starts afresh.
    FSignaled = true;
    FIntervalEvent.notify_all();
  }
}

Cardinal TNvIntervalThread::Interval() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FInterval;
}

void TNvIntervalThread::SetInterval(Cardinal Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FInterval != Value) {
    FInterval = Value;
    Wake();
  }
}

void TNvIntervalThread::SetOnTimer(TTimerEvent Handler) {
  std::lock_guard<std::mutex> Guard(FLock);
  FOnTimer = std::move(Handler);
  Wake();
}

bool TNvIntervalThread::Finished() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FFinished;
}

void TNvIntervalThread::Execute() {
  std::unique_lock<std::mutex> Lock(FLock);
  while (!FTerminated) {
    if (FInterval != 0 && FEnabled && FOnTimer) {
      // True means a setting changed, so no tick happens and the wait starts again. With an
      // interval of 100, changing it to 50 after 30 ms gives a tick at about 80 ms.
      const bool Woken = FIntervalEvent.wait_for(Lock, std::chrono::milliseconds(FInterval), [&] { return FSignaled; });
      if (!Woken && FEnabled && FOnTimer && !FTerminated) {
        TTimerEvent Handler = FOnTimer;
        // Released so that the handler can use the setters. The next wait begins after it returns,
        // so an interval of 100 and a handler of 30 ms give ticks about 130 ms apart.
        Lock.unlock();
        bool Failed = false;
        try {
          Handler(*this);
        } catch (...) {
          HandleNvException(std::current_exception());
          Failed = true;
        }
        Lock.lock();
        if (Failed) {
          break;  // a failing handler stops the thread for good
        }
      }
    } else {
      // With no interval, no handler or not enabled, the thread sleeps until a setter or the
      // destructor signals it.
      FIntervalEvent.wait(Lock, [&] { return FSignaled; });
    }
    FSignaled = false;
  }
  FFinished = true;
}

// ---- TNvIntervalProcessor ------------------------------------------------------------------

TNvIntervalProcessor::TNvIntervalProcessor() : FIntervalThread(std::make_unique<TNvIntervalThread>()) {}

TNvIntervalProcessor::~TNvIntervalProcessor() = default;

void TNvIntervalProcessor::SetOnTimer(TTimerEvent Handler) {
  if (!Handler) {
    // An empty handler is passed on as empty; wrapped in the lambda below it would look set and
    // throw when called.
    FIntervalThread->SetOnTimer(nullptr);
    return;
  }
  // Replaces the inner thread with this object as the sender that the handler receives.
  FIntervalThread->SetOnTimer([this, H = std::move(Handler)](TNvIntervalThread &) { H(*this); });
}

}  // namespace qn
