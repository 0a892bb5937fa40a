// TThread: a thread object whose Execute runs on its own thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/SysUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(EThread, Exception)

// TThread. A C++ constructor cannot start the thread safely (the derived part is not
// built yet), so a thread starts with Start() after construction; CreateStarted builds
// and starts in one step. Ownership:
//  - normally the creator owns the object; destroying it terminates the thread and
//    waits for it. A derived class whose Execute uses its own members must stop the
//    thread in its own destructor (TerminateAndWait) before those members go away.
//  - with FreeOnTerminate set, the object is allocated with new, nobody else owns or
//    deletes it, and it deletes itself on its thread once Execute has returned;
//    WaitFor then throws EThread.
// An exception leaving Execute is kept in FatalException; OnTerminate runs on the
// thread itself after Execute (there is no main-thread queue here).
class TThread {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  template <typename T, typename... TArgs>
  static std::unique_ptr<T> CreateStarted(TArgs &&...Args) {
    auto P = std::make_unique<T>(std::forward<TArgs>(Args)...);
    P->Start();
    return P;
  }

  // Start: runs Execute on a new thread; throws EThread when already started or when
  // the system refuses a thread ("Thread creation error: %s").
  void Start();
  // Terminate: sets Terminated (Execute is expected to poll it) and calls TerminatedSet.
  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(); }
  bool Started() const noexcept { return FStarted; }
  bool Finished() const noexcept { return FFinished.load(); }
  // WaitFor: waits until Execute has returned and gives ReturnValue. Throws EThread for
  // a FreeOnTerminate thread or when called on the thread itself.
  Integer WaitFor();
  // TerminateAndWait: Terminate, then wait when the thread was started.
  void TerminateAndWait();

  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) noexcept { FFreeOnTerminate.store(Value); }
  Integer ReturnValue() const noexcept { return FReturnValue.load(); }
  std::exception_ptr FatalException() const noexcept;
  std::thread::id ThreadID() const noexcept { return FThreadID.load(); }

  std::function<void(TThread &)> OnTerminate;

 protected:
  virtual void Execute() = 0;
  // TerminatedSet: called by Terminate, for waking an Execute that sleeps on an event.
  virtual void TerminatedSet() {}
  void SetReturnValue(Integer Value) noexcept { FReturnValue.store(Value); }

 private:
  void Run();

  std::mutex FStartLock;  // orders the start against the thread reading FThread
  std::thread FThread;
  std::atomic<std::thread::id> FThreadID{};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<Integer> FReturnValue{0};
  bool FStarted = false;
  std::exception_ptr FFatalException;
};

}  // namespace qn
