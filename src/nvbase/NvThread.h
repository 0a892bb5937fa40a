// Running code later or elsewhere than the caller: one process-wide queue of asynchronous
// events served by a lazily started worker thread, which also stands in for the "main
// thread" (synchronous calls and component timers run on it), and a periodic interval thread.
//
// A library has no main thread that services a message queue. The worker takes that role:
// a synchronous call from another thread is handed to the worker, and when the worker has
// not started it within a bounded wait (it may be busy with an event that waits for the
// caller), the call runs directly on the caller instead, so no caller waits for good.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/NvCancellationToken.h"
#include "runtime/SyncObjs.h"
#include "runtime/SysUtils.h"

namespace qn {

// TNvEventCallMode: on which thread a component fires its events.
enum class TNvEventCallMode : uint8_t {
  ecAsynchronous = 0,  // queued to the process-wide event processor
  ecSynchronous = 1,   // run on the worker standing in for the main thread; the caller waits
  ecDirectly = 2       // run at once on the calling thread
};

// TNvMethod: a parameterless method pointer (code and object), compared by both.
using TNvMethod = TNotifyMethod;

// TNvExceptionHandler: receives an exception that escaped an event or a timer handler.
using TNvExceptionHandler = std::function<void(const std::exception_ptr &E)>;

// SetNvExceptionHandler: installs the hook that reports exceptions escaping events and timer
// handlers (an empty handler restores the default, one line on the error stream). EAbort is
// never reported. Answers the previous hook.
TNvExceptionHandler SetNvExceptionHandler(TNvExceptionHandler Handler);
// HandleNvException: reports E through the hook; never raises.
void HandleNvException(const std::exception_ptr &E) noexcept;

// InMainThread: the calling thread is the process-wide processor's worker.
bool InMainThread() noexcept;
// SynchronizeEvent: runs Method on the worker and returns when it has run, raising what it
// raised. On the worker itself it runs at once; when the worker has not taken the call
// within the synchronize wait limit, it is withdrawn and run on the calling thread.
void SynchronizeEvent(const TNvMethod &Method);
void SynchronizeEvent(const std::function<void()> &Proc);
// SetSynchronizeWaitLimit: milliseconds a synchronous call waits for the worker to take it
// (default 5000). Answers the previous value.
Cardinal SetSynchronizeWaitLimit(Cardinal Milliseconds) noexcept;

class TNvTimer;

// TNvAsyncEventProcessor: a de-duplicating FIFO of method pointers, run one at a time, in
// queue order, on the processor's own worker thread. The worker also serves synchronous
// calls and the timers attached to the processor.
class TNvAsyncEventProcessor {
 public:
  static constexpr size_t InitialCapacity = 32;
  // Default limit of the wait in DisposeAsyncEvent for a running event.
  static constexpr Cardinal DefaultDisposeWaitLimit = 30000;

  TNvAsyncEventProcessor();
  // Destroy: stops and joins the worker (after a running event ends); queued events are
  // dropped. Never call from the worker.
  ~TNvAsyncEventProcessor();
  TNvAsyncEventProcessor(const TNvAsyncEventProcessor &) = delete;
  TNvAsyncEventProcessor &operator=(const TNvAsyncEventProcessor &) = delete;

  // HandleEventAsync: appends Event unless an equal one is queued; a null code is ignored.
  void HandleEventAsync(const TNvMethod &Event);
  // DisposeAsyncEvent: removes the first equal queued entry; when Event is running on
  // another thread, waits until that run is over (raises "Timeout expired" after the
  // dispose wait limit). Returns at once when called from inside the running event.
  void DisposeAsyncEvent(const TNvMethod &Event);

  bool IsWorkerThread() const noexcept;
  size_t EventCount();
  size_t QueueCapacity();
  void SetDisposeWaitLimit(Cardinal Milliseconds);

 private:
  friend class TNvTimer;
  friend void SynchronizeEvent(const std::function<void()> &Proc);

  struct TSyncCall;
  struct TTimerEntry;

  void Execute();
  // ProcessEvent: takes the first queued event and runs it outside the lock.
  void ProcessEvent(std::unique_lock<std::mutex> &Lock);
  bool RunSynchronized(const std::function<void()> &Proc, Cardinal WaitLimit);
  void AttachTimer(TNvTimer *Timer);
  void DetachTimer(TNvTimer *Timer);
  void RearmTimer(TNvTimer *Timer, bool Armed, Cardinal Interval);

  std::mutex FEventListLock;
  std::condition_variable FAddListEvent;
  std::condition_variable FHandleEvent;
  std::vector<TNvMethod> FEventList;
  TNvMethod FProcessingEvent;
  std::thread::id FProcessingThreadId;
  UInt64 FProcessingSerial = 0;
  std::vector<std::shared_ptr<TSyncCall>> FSyncCalls;
  std::vector<std::shared_ptr<TTimerEntry>> FTimers;
  TNvTimer *FRunningTimer = nullptr;
  Cardinal FDisposeWaitLimit = DefaultDisposeWaitLimit;
  bool FTerminated = false;
  std::thread FEventHandlerThread;
};

// StartAsyncEventProcessor: creates the process-wide processor (and its worker) once.
// The processor lives for the rest of the process (threads may outlive an unload).
void StartAsyncEventProcessor();
// AsyncEventProcessor: the process-wide processor, or null before the first start.
TNvAsyncEventProcessor *AsyncEventProcessor() noexcept;
// QueueAsyncEvent: raises "Async event processor must be started" before the first start.
void QueueAsyncEvent(const TNvMethod &Event);
// RemoveAsyncEvent: DisposeAsyncEvent on the process-wide processor; nothing without one.
void RemoveAsyncEvent(const TNvMethod &Event);

// TNvAsyncEvent: one piece of work delivered in a call mode; Notify takes ownership and
// frees the event when it has run (or, queued, when the worker has run it).
class TNvAsyncEvent {
 public:
  virtual ~TNvAsyncEvent();
  TNvAsyncEvent(const TNvAsyncEvent &) = delete;
  TNvAsyncEvent &operator=(const TNvAsyncEvent &) = delete;

  // Notify: ecDirectly runs Invoke now; ecSynchronous through SynchronizeEvent;
  // ecAsynchronous queues it (the processor must have been started). Exceptions of a
  // direct or synchronous Invoke reach the caller; the event is freed in every case.
  static void Notify(std::unique_ptr<TNvAsyncEvent> Event, TNvEventCallMode Mode);

  TNvEventCallMode EventsCallMode() const noexcept { return FEventsCallMode; }
  // PendingAsyncEventCount: queued events not yet run and freed.
  static size_t PendingAsyncEventCount();

 protected:
  TNvAsyncEvent() = default;
  virtual void Invoke() = 0;

 private:
  static void RunQueued(void *Data);
  TNvEventCallMode FEventsCallMode = TNvEventCallMode::ecDirectly;
};

// TNvTimer: fires OnTimer every Interval milliseconds on the processor's worker (the
// process-wide one unless given) while Enabled, Interval > 0 and OnTimer is assigned.
class TNvTimer {
 public:
  using TTimerEvent = std::function<void(TNvTimer &Sender)>;

  explicit TNvTimer(TNvAsyncEventProcessor *Processor = nullptr);
  // Destroy: disarms the timer and waits until a tick running on another thread ends.
  virtual ~TNvTimer();
  TNvTimer(const TNvTimer &) = delete;
  TNvTimer &operator=(const TNvTimer &) = delete;

  bool Enabled();
  void SetEnabled(bool Value);
  Cardinal Interval();
  void SetInterval(Cardinal Value);
  void SetOnTimer(TTimerEvent Handler);

 protected:
  // Timer: calls OnTimer when enabled and assigned.
  virtual void Timer();

 private:
  friend class TNvAsyncEventProcessor;
  void UpdateTimer();

  TNvAsyncEventProcessor *FProcessor;
  std::mutex FLock;
  Cardinal FInterval = 1000;
  bool FEnabled = true;
  TTimerEvent FOnTimer;
};

// TNvIntervalThread: a thread that calls OnTimer once per Interval milliseconds of quiet;
// any property change restarts the period without a call. An exception escaping OnTimer is
// reported and ends the thread's loop for good.
class TNvIntervalThread {
 public:
  using TTimerEvent = std::function<void(TNvIntervalThread &Sender)>;

  TNvIntervalThread();
  // Destroy: stops and joins the thread; never call from inside OnTimer.
  ~TNvIntervalThread();
  TNvIntervalThread(const TNvIntervalThread &) = delete;
  TNvIntervalThread &operator=(const TNvIntervalThread &) = delete;

  bool Enabled();
  void SetEnabled(bool Value);
  Cardinal Interval();
  void SetInterval(Cardinal Value);
  void SetOnTimer(TTimerEvent Handler);
  // Finished: the loop has ended (terminated or stopped by an exception).
  bool Finished();

 private:
  void Execute();
  void Wake();  // with FLock held

  std::mutex FLock;
  std::condition_variable FIntervalEvent;
  bool FSignaled = false;
  bool FTerminated = false;
  bool FFinished = false;
  Cardinal FInterval = 1000;
  bool FEnabled = true;
  TTimerEvent FOnTimer;
  std::thread FThread;
};

// TNvIntervalProcessor: the periodic callback of the secure library. Without a window
// message loop only the thread form can fire, so it always uses a TNvIntervalThread.
class TNvIntervalProcessor {
 public:
  using TTimerEvent = std::function<void(TNvIntervalProcessor &Sender)>;

  TNvIntervalProcessor();
  ~TNvIntervalProcessor();
  TNvIntervalProcessor(const TNvIntervalProcessor &) = delete;
  TNvIntervalProcessor &operator=(const TNvIntervalProcessor &) = delete;

  bool Enabled() { return FIntervalThread->Enabled(); }
  void SetEnabled(bool Value) { FIntervalThread->SetEnabled(Value); }
  Cardinal Interval() { return FIntervalThread->Interval(); }
  void SetInterval(Cardinal Value) { FIntervalThread->SetInterval(Value); }
  void SetOnTimer(TTimerEvent Handler);

 private:
  std::unique_ptr<TNvIntervalThread> FIntervalThread;
};

}  // namespace qn
