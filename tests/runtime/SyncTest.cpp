/*
 * Runs real threads against the lock, the event, the tick counter and the thread base class.
 * Sleeps give other threads time to block, and a join or timed wait comes before shared results
 * are read for the last time. The three TThread subclasses each end in their own way: woken out of
 * an endless wait, left through an exception, or deleted by the thread itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "runtime/Classes.h"
#include "runtime/SyncObjs.h"

namespace qn {
namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection CS;
  CS.Enter();
  ASSERT_TRUE(CS.TryEnter());  // the owner enters again
  // The probe needs a thread of its own: the lock is reentrant, so TryEnter on the owning thread
  // would succeed and prove nothing. It leaves again on success, so the lock is as it was before
  // the probe.
  auto OtherTry = [&] {
    bool Got = false;
    std::thread T([&] {
      Got = CS.TryEnter();
      if (Got) {
        CS.Leave();
      }
    });
    T.join();
    return Got;
  };
  EXPECT_FALSE(OtherTry());
  CS.Leave();
  EXPECT_FALSE(OtherTry());  // still held once
  CS.Leave();
  EXPECT_TRUE(OtherTry());
  {
    TCriticalSectionGuard G(CS);
    EXPECT_FALSE(OtherTry());
  }
  EXPECT_TRUE(OtherTry());

  // Counting under the lock from several threads loses nothing.
  int Counter = 0;
  // Counter is a plain int, so the lock alone keeps increments from being lost: 4 threads times
  // 10000 must give 40000.
  std::thread Ts[4];
  for (auto &T : Ts) {
    T = std::thread([&] {
      for (int I = 0; I < 10000; ++I) {
        std::lock_guard<TCriticalSection> L(CS);
        ++Counter;
      }
    });
  }
  for (auto &T : Ts) {
    T.join();
  }
  EXPECT_EQ(Counter, 40000);
}

TEST(Event, ManualAndAutoReset) {
  // The arguments are manual reset, then initial state. This event starts unsignalled and stays
  // set until ResetEvent.
  TEvent Manual(true, false);
  EXPECT_EQ(Manual.WaitFor(0), TWaitResult::wrTimeout);
  Manual.SetEvent();
  EXPECT_EQ(Manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(Manual.WaitFor(0), TWaitResult::wrSignaled);  // stays signalled
  Manual.ResetEvent();
  Cardinal Start = GetTickCount();
  EXPECT_EQ(Manual.WaitFor(50), TWaitResult::wrTimeout);
  EXPECT_GE(GetTickCount() - Start, 45u);

  TEvent Auto(false, true);
  EXPECT_EQ(Auto.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(Auto.WaitFor(0), TWaitResult::wrTimeout);  // reset by the first wait

  // One SetEvent of an auto-reset event releases exactly one of two waiters.
  std::atomic<int> Released{0};
  // Auto is unsignalled here, as the first wait above consumed its initial signal. The waiter that
  // misses the one SetEvent runs into its own timeout and adds nothing.
  std::thread W1([&] {
    if (Auto.WaitFor(2000) == TWaitResult::wrSignaled) {
      ++Released;
    }
  });
  std::thread W2([&] {
    if (Auto.WaitFor(300) == TWaitResult::wrSignaled) {
      ++Released;
    }
  });
  Sleep(50);
  Auto.SetEvent();
  W2.join();
  W1.join();
  EXPECT_EQ(Released.load(), 1);

  // A manual-reset event wakes a waiter blocked without a limit.
  TEvent Go(true, false);
  std::atomic<bool> Woke{false};
  std::thread W([&] {
    Go.WaitFor(INFINITE);
    Woke = true;
  });
  Sleep(20);
  EXPECT_FALSE(Woke.load());
  Go.SetEvent();
  W.join();
  EXPECT_TRUE(Woke.load());
}

TEST(TickCount, AdvancesMonotonically) {
  Cardinal A = GetTickCount();
  Sleep(30);
  Cardinal B = GetTickCount();
  EXPECT_GE(static_cast<Cardinal>(B - A), 25u);
  EXPECT_LT(static_cast<Cardinal>(B - A), 5000u);
  // The 64-bit count is cut to Cardinal before B is subtracted, so its low part has to continue
  // the 32-bit counter.
  EXPECT_EQ(static_cast<Cardinal>(GetTickCount64()) - B < 5000u, true);
}

class TWorker : public TThread {
 public:
  // Stops the thread while Wake and Loops still exist and TerminatedSet still dispatches to this
  // class. Leaving this to the base destructor would be too late for both.
  ~TWorker() override { TerminateAndWait(); }
  // Auto-reset, so a SetEvent that comes before Execute reaches its wait is kept and ends that
  // wait at once.
  TEvent Wake{false, false};
  std::atomic<int> Loops{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++Loops;
      Wake.WaitFor(INFINITE);
    }
    SetReturnValue(42);
  }
  // Without this, Execute would stay in its endless wait and never see the terminated flag.
  void TerminatedSet() override { Wake.SetEvent(); }
};

TEST(Thread, RunsTerminatesAndWaits) {
  auto T = TThread::CreateStarted<TWorker>();
  EXPECT_TRUE(T->Started());
  EXPECT_THROW(T->Start(), EThread);
  // Leaves the loop once Execute has begun, so the checks below meet a running thread.
  while (T->Loops.load() == 0) {
    Sleep(1);
  }
  EXPECT_FALSE(T->Finished());
  T->Terminate();  // wakes the sleeping Execute through TerminatedSet
  EXPECT_EQ(T->WaitFor(), 42);
  EXPECT_TRUE(T->Finished());
  EXPECT_EQ(T->FatalException(), nullptr);

  // Destroying a running thread stops it first.
  auto Running = TThread::CreateStarted<TWorker>();
  Running.reset();
}

class TThrower : public TThread {
 protected:
  void Execute() override { throw std::runtime_error("boom"); }
};

TEST(Thread, KeepsTheFatalException) {
  TThrower T;
  bool Called = false;
  T.OnTerminate = [&](TThread &Self) { Called = &Self == &T; };
  // Started by hand, since OnTerminate has to be set before the thread can finish.
  T.Start();
  T.WaitFor();
  EXPECT_TRUE(Called);
  ASSERT_NE(T.FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(T.FatalException()), std::runtime_error);
}

class TSelfFreeing : public TThread {
 public:
  TSelfFreeing(TEvent &Done, std::atomic<bool> &Destroyed) : FDone(Done), FDestroyed(Destroyed) {
    SetFreeOnTerminate(true);
  }
  ~TSelfFreeing() override {
    // The flag is set before the event, so whoever is released by FDone finds it true. Both are
    // references to objects outside this one and outlive it.
    FDestroyed = true;
    FDone.SetEvent();
  }

 protected:
  void Execute() override {}

 private:
  TEvent &FDone;
  std::atomic<bool> &FDestroyed;
};

TEST(Thread, FreeOnTerminateDeletesItself) {
  TEvent Done(true, false);
  std::atomic<bool> Destroyed{false};
  auto *T = new TSelfFreeing(Done, Destroyed);
  // Checked before Start: afterwards the thread may delete itself at any moment and T must not be
  // touched.
  EXPECT_THROW(T->WaitFor(), EThread);
  T->Start();
  ASSERT_EQ(Done.WaitFor(5000), TWaitResult::wrSignaled);
  EXPECT_TRUE(Destroyed.load());
}

}  // namespace
}  // namespace qn
