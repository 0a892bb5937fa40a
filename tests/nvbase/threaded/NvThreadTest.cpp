// The event processor, synchronous calls, timers and the interval thread, on real threads
// (also run under ThreadSanitizer). Waits end on events with generous bounds; the few
// "nothing happens" checks can only pass more easily on a slow machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nvbase/NvThread.h"
#include "runtime/Abort.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
constexpr Cardinal Generous = 20000;

// TLog: what ran, in order, and a way to wait for a count.
struct TLog {
  std::mutex M;
  std::condition_variable C;
  std::vector<int> Items;
  // Notifies under the lock: a waiter may free the log as soon as it sees the item.
  void Add(int V) {
    std::lock_guard<std::mutex> G(M);
    Items.push_back(V);
    C.notify_all();
  }
  bool WaitCount(size_t N) {
    std::unique_lock<std::mutex> L(M);
    return C.wait_for(L, std::chrono::milliseconds(Generous), [&] { return Items.size() >= N; });
  }
  std::vector<int> Snapshot() {
    std::lock_guard<std::mutex> G(M);
    return Items;
  }
};

// TProbe: an object whose method is queued; Id tells the runs apart.
struct TProbe {
  TLog *Log = nullptr;
  int Id = 0;
  TEvent *Gate = nullptr;  // when set, the run waits for it first
  void Run() {
    if (Gate != nullptr) {
      Gate->WaitFor(Generous);
    }
    Log->Add(Id);
  }
  TNvMethod Method() { return TNvMethod::Of<&TProbe::Run>(this); }
};

// Runs first in the file: nothing has started the process-wide processor yet.
TEST(NvAsyncEventProcessor, ProcessWideCallsBeforeTheFirstStart) {
  ASSERT_EQ(AsyncEventProcessor(), nullptr);
  TLog Log;
  TProbe P{&Log, 1};
  EXPECT_NO_THROW(RemoveAsyncEvent(P.Method()));
  try {
    QueueAsyncEvent(P.Method());
    FAIL() << "queued without a processor";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Async event processor must be started");
  }
  StartAsyncEventProcessor();
  TNvAsyncEventProcessor *First = AsyncEventProcessor();
  ASSERT_NE(First, nullptr);
  StartAsyncEventProcessor();
  EXPECT_EQ(AsyncEventProcessor(), First);
  QueueAsyncEvent(P.Method());
  EXPECT_TRUE(Log.WaitCount(1));
}

TEST(NvAsyncEventProcessor, RunsInQueueOrderOnceEachUntilStarted) {
  TNvAsyncEventProcessor Processor;
  TLog Log;
  TEvent Gate(true, false);
  TProbe Blocker{&Log, 0, &Gate};
  TProbe A{&Log, 1};
  TProbe B{&Log, 2};
  TProbe C{&Log, 3};
  Processor.HandleEventAsync(Blocker.Method());
  Processor.HandleEventAsync(A.Method());
  Processor.HandleEventAsync(B.Method());
  Processor.HandleEventAsync(A.Method());  // equal to a queued one: dropped
  Processor.HandleEventAsync(C.Method());
  Processor.HandleEventAsync(TNvMethod{});  // no code: ignored
  EXPECT_LE(Processor.EventCount(), 4u);
  Gate.SetEvent();
  ASSERT_TRUE(Log.WaitCount(4));
  // Queued again after it ran: runs again.
  Processor.HandleEventAsync(A.Method());
  ASSERT_TRUE(Log.WaitCount(5));
  EXPECT_EQ(Log.Snapshot(), (std::vector<int>{0, 1, 2, 3, 1}));
}

TEST(NvAsyncEventProcessor, QueueCapacityDoublesPastThirtyTwo) {
  TNvAsyncEventProcessor Processor;
  TLog Log;
  TEvent Gate(true, false);
  TProbe Blocker{&Log, -1, &Gate};
  Processor.HandleEventAsync(Blocker.Method());
  // Wait until the blocker runs, so the queue below holds exactly what is added.
  while (Processor.EventCount() != 0) {
    std::this_thread::yield();
  }
  std::vector<TProbe> Probes(33);
  for (int I = 0; I < 33; ++I) {
    Probes[static_cast<size_t>(I)] = TProbe{&Log, I};
  }
  for (int I = 0; I < 32; ++I) {
    Processor.HandleEventAsync(Probes[static_cast<size_t>(I)].Method());
  }
  EXPECT_EQ(Processor.QueueCapacity(), 32u);
  Processor.HandleEventAsync(Probes[32].Method());
  EXPECT_EQ(Processor.EventCount(), 33u);
  EXPECT_EQ(Processor.QueueCapacity(), 64u);
  Gate.SetEvent();
  ASSERT_TRUE(Log.WaitCount(34));
  std::vector<int> Expected{-1};
  for (int I = 0; I < 33; ++I) {
    Expected.push_back(I);
  }
  EXPECT_EQ(Log.Snapshot(), Expected);
}

// An event that disposes of itself, and one disposed of from another thread while it runs.
struct TSelfDisposer {
  TNvAsyncEventProcessor *Processor = nullptr;
  std::atomic<bool> Returned{false};
  std::atomic<bool> Raised{false};
  void Run() {
    try {
      Processor->DisposeAsyncEvent(TNvMethod::Of<&TSelfDisposer::Run>(this));
    } catch (...) {
      Raised = true;
    }
    Returned = true;
  }
};

struct TSlowEvent {
  TEvent Started{true, false};
  TEvent Release{true, false};
  std::atomic<bool> Done{false};
  void Run() {
    Started.SetEvent();
    Release.WaitFor(Generous);
    Done = true;
  }
  TNvMethod Method() { return TNvMethod::Of<&TSlowEvent::Run>(this); }
};

TEST(NvAsyncEventProcessor, DisposeWaitsForARunningEventExceptFromInsideIt) {
  TNvAsyncEventProcessor Processor;
  // A wrong wait from inside would end in "Timeout expired" instead of hanging the test.
  Processor.SetDisposeWaitLimit(2000);
  TSelfDisposer Self;
  Self.Processor = &Processor;
  Processor.HandleEventAsync(TNvMethod::Of<&TSelfDisposer::Run>(&Self));
  TSlowEvent Slow;
  TLog Log;
  TProbe Later{&Log, 7};
  Processor.HandleEventAsync(Slow.Method());
  Processor.HandleEventAsync(Later.Method());
  ASSERT_EQ(Slow.Started.WaitFor(Generous), TWaitResult::wrSignaled);
  EXPECT_TRUE(Self.Returned.load());
  EXPECT_FALSE(Self.Raised.load());
  // Disposing of a queued entry removes it; the running one is waited for.
  Processor.DisposeAsyncEvent(Later.Method());
  Processor.SetDisposeWaitLimit(Generous);
  std::thread Releaser([&] {
    std::this_thread::sleep_for(50ms);
    Slow.Release.SetEvent();
  });
  Processor.DisposeAsyncEvent(Slow.Method());
  EXPECT_TRUE(Slow.Done.load());
  Releaser.join();
  TProbe Marker{&Log, 8};
  Processor.HandleEventAsync(Marker.Method());
  ASSERT_TRUE(Log.WaitCount(1));
  EXPECT_EQ(Log.Snapshot(), (std::vector<int>{8}));
}

TEST(NvAsyncEventProcessor, DisposeOfALongRunningEventTimesOut) {
  TNvAsyncEventProcessor Processor;
  Processor.SetDisposeWaitLimit(100);
  TSlowEvent Slow;
  Processor.HandleEventAsync(Slow.Method());
  ASSERT_EQ(Slow.Started.WaitFor(Generous), TWaitResult::wrSignaled);
  try {
    Processor.DisposeAsyncEvent(Slow.Method());
    ADD_FAILURE() << "no time-out";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Timeout expired");
  }
  Slow.Release.SetEvent();
}

// TReports: what the exception hook received.
struct TReports {
  std::mutex M;
  std::vector<String> Messages;
  TNvExceptionHandler Old;
  TReports() {
    Old = SetNvExceptionHandler([this](const std::exception_ptr &E) {
      try {
        std::rethrow_exception(E);
      } catch (const Exception &X) {
        std::lock_guard<std::mutex> G(M);
        Messages.push_back(X.Message());
      } catch (...) {
        std::lock_guard<std::mutex> G(M);
        Messages.push_back(u"?");
      }
    });
  }
  ~TReports() { SetNvExceptionHandler(Old); }
  std::vector<String> Snapshot() {
    std::lock_guard<std::mutex> G(M);
    return Messages;
  }
};

struct TThrower {
  bool Silent = false;
  void Run() {
    if (Silent) {
      Abort();
    }
    throw Exception(u"event failed");
  }
};

TEST(NvAsyncEventProcessor, FailingEventsAreReportedAndTheQueueGoesOn) {
  TReports Reports;
  TNvAsyncEventProcessor Processor;
  TThrower Loud;
  TThrower Silent{true};
  TLog Log;
  TProbe After{&Log, 5};
  Processor.HandleEventAsync(TNvMethod::Of<&TThrower::Run>(&Silent));
  Processor.HandleEventAsync(TNvMethod::Of<&TThrower::Run>(&Loud));
  Processor.HandleEventAsync(After.Method());
  ASSERT_TRUE(Log.WaitCount(1));
  EXPECT_EQ(Reports.Snapshot(), (std::vector<String>{u"event failed"}));
}

TEST(NvSynchronizeEvent, RunsOnTheWorkerAndHandsBackItsException) {
  std::atomic<bool> OnWorker{false};
  std::thread::id Ran;
  SynchronizeEvent(std::function<void()>([&] {
    OnWorker = InMainThread();
    Ran = std::this_thread::get_id();
  }));
  EXPECT_TRUE(OnWorker.load());
  EXPECT_NE(Ran, std::this_thread::get_id());
  EXPECT_FALSE(InMainThread());
  try {
    SynchronizeEvent(std::function<void()>([] { throw Exception(u"sync failed"); }));
    ADD_FAILURE() << "no exception";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"sync failed");
  }
  // From the worker itself it runs at once (no wait for itself).
  TLog Log;
  struct TNested {
    TLog *Log;
    void Run() {
      SynchronizeEvent(std::function<void()>([this] { Log->Add(InMainThread() ? 1 : 0); }));
    }
  } Nested{&Log};
  QueueAsyncEvent(TNvMethod::Of<&TNested::Run>(&Nested));
  ASSERT_TRUE(Log.WaitCount(1));
  EXPECT_EQ(Log.Snapshot(), (std::vector<int>{1}));
}

// The worker is busy with an event that waits for the caller: the caller must not wait for
// good; after the bounded wait the call runs on the caller itself.
TEST(NvSynchronizeEvent, ABusyWorkerDoesNotHoldTheCallerForGood) {
  const Cardinal OldLimit = SetSynchronizeWaitLimit(200);
  StartAsyncEventProcessor();
  TSlowEvent Busy;
  QueueAsyncEvent(Busy.Method());
  ASSERT_EQ(Busy.Started.WaitFor(Generous), TWaitResult::wrSignaled);
  std::thread::id Ran;
  SynchronizeEvent(std::function<void()>([&] { Ran = std::this_thread::get_id(); }));
  const bool BusyStillRunning = !Busy.Done.load();
  Busy.Release.SetEvent();
  EXPECT_EQ(Ran, std::this_thread::get_id());
  EXPECT_TRUE(BusyStillRunning);
  RemoveAsyncEvent(Busy.Method());
  SetSynchronizeWaitLimit(OldLimit);
}

// TCountedEvent: frees are counted, so ownership by Notify shows.
std::atomic<int> GLiveEvents{0};
class TCountedEvent : public TNvAsyncEvent {
 public:
  TCountedEvent(TLog &Log, int Id) : FLog(Log), FId(Id) { ++GLiveEvents; }
  ~TCountedEvent() override { --GLiveEvents; }
  std::thread::id RanOn;

 protected:
  void Invoke() override { FLog.Add(InMainThread() ? FId + 100 : FId); }

 private:
  TLog &FLog;
  int FId;
};

TEST(NvAsyncEvent, NotifyRunsInEachModeAndFreesTheEvent) {
  StartAsyncEventProcessor();
  TLog Log;
  TNvAsyncEvent::Notify(std::make_unique<TCountedEvent>(Log, 1), TNvEventCallMode::ecDirectly);
  EXPECT_EQ(Log.Snapshot(), (std::vector<int>{1}));
  TNvAsyncEvent::Notify(std::make_unique<TCountedEvent>(Log, 2), TNvEventCallMode::ecSynchronous);
  EXPECT_EQ(Log.Snapshot(), (std::vector<int>{1, 102}));
  TNvAsyncEvent::Notify(std::make_unique<TCountedEvent>(Log, 3), TNvEventCallMode::ecAsynchronous);
  ASSERT_TRUE(Log.WaitCount(3));
  EXPECT_EQ(Log.Snapshot(), (std::vector<int>{1, 102, 103}));
  // The worker frees the queued event right after its run.
  for (int I = 0; I < 2000 && (GLiveEvents.load() != 0 || TNvAsyncEvent::PendingAsyncEventCount() != 0); ++I) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(GLiveEvents.load(), 0);
  EXPECT_EQ(TNvAsyncEvent::PendingAsyncEventCount(), 0u);
}

TEST(NvTimer, TicksOnTheWorkerWhileArmedAndStopsWhenDisabled) {
  TLog Log;
  {
    TNvTimer Timer;
    EXPECT_TRUE(Timer.Enabled());
    EXPECT_EQ(Timer.Interval(), 1000u);
    Timer.SetInterval(5);
    Timer.SetOnTimer([&](TNvTimer &) { Log.Add(InMainThread() ? 1 : 0); });
    ASSERT_TRUE(Log.WaitCount(3));
    Timer.SetEnabled(false);
    const size_t Stopped = Log.Snapshot().size();
    std::this_thread::sleep_for(100ms);
    // At most a tick already under way when it was disabled.
    EXPECT_LE(Log.Snapshot().size(), Stopped + 1);
    for (int V : Log.Snapshot()) {
      EXPECT_EQ(V, 1);
    }
    Timer.SetEnabled(true);
    ASSERT_TRUE(Log.WaitCount(Log.Snapshot().size() + 2));
  }
  // Destroyed: no tick reaches the freed timer (ASan would see it).
  std::this_thread::sleep_for(30ms);
}

TEST(NvTimer, ZeroIntervalOrNoHandlerNeverTicks) {
  std::atomic<int> Ticks{0};
  TNvTimer NoHandler;
  NoHandler.SetInterval(1);
  TNvTimer Zero;
  Zero.SetInterval(0);
  Zero.SetOnTimer([&](TNvTimer &) { ++Ticks; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Ticks.load(), 0);
}

TEST(NvIntervalThread, CallsAfterAQuietIntervalAndPropertyChangesRestartThePeriod) {
  TLog Log;
  TNvIntervalThread Thread;
  EXPECT_TRUE(Thread.Enabled());
  EXPECT_EQ(Thread.Interval(), 1000u);
  // A long period, changed twice: the changes wake the thread but must not call.
  Thread.SetInterval(60000);
  Thread.SetOnTimer([&](TNvIntervalThread &) { Log.Add(1); });
  Thread.SetInterval(59000);
  Thread.SetEnabled(false);
  Thread.SetEnabled(true);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Log.Snapshot().empty());
  Thread.SetInterval(10);
  ASSERT_TRUE(Log.WaitCount(2));
  EXPECT_FALSE(Thread.Finished());
}

TEST(NvIntervalThread, ZeroIntervalOrNoHandlerSleeps) {
  std::atomic<int> Calls{0};
  TNvIntervalThread NoHandler;
  NoHandler.SetInterval(1);
  TNvIntervalThread Zero;
  Zero.SetInterval(0);
  Zero.SetOnTimer([&](TNvIntervalThread &) { ++Calls; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Calls.load(), 0);
}

TEST(NvIntervalThread, AFailingHandlerIsReportedAndStopsTheThreadForGood) {
  TReports Reports;
  std::atomic<int> Calls{0};
  TNvIntervalThread Thread;
  Thread.SetInterval(5);
  Thread.SetOnTimer([&](TNvIntervalThread &) {
    ++Calls;
    throw Exception(u"keep-alive failed");
  });
  for (int I = 0; I < 4000 && !Thread.Finished(); ++I) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(Thread.Finished());
  Thread.SetInterval(6);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Calls.load(), 1);
  EXPECT_EQ(Reports.Snapshot(), (std::vector<String>{u"keep-alive failed"}));
}

TEST(NvIntervalProcessor, ForwardsToItsIntervalThread) {
  TLog Log;
  TNvIntervalProcessor Processor;
  Processor.SetInterval(5);
  EXPECT_EQ(Processor.Interval(), 5u);
  TNvIntervalProcessor *Seen = nullptr;
  std::mutex M;
  Processor.SetOnTimer([&](TNvIntervalProcessor &Sender) {
    {
      std::lock_guard<std::mutex> G(M);
      Seen = &Sender;
    }
    Log.Add(1);
  });
  ASSERT_TRUE(Log.WaitCount(1));
  Processor.SetEnabled(false);
  EXPECT_FALSE(Processor.Enabled());
  std::lock_guard<std::mutex> G(M);
  EXPECT_EQ(Seen, &Processor);
}

}  // namespace
}  // namespace qn
