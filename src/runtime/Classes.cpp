/*
 * Runs an object's Execute on its own std::thread and settles who joins, detaches or deletes it.
 * Start launches Run, which calls Execute, then OnTerminate, then marks the thread finished and
 * may delete the object. FStartLock holds Run back until FThread is stored, and exceptions from
 * either call are kept in FFatalException.
 */
#include "runtime/Classes.h"

#include <system_error>

namespace qn {

TThread::TThread() = default;

TThread::~TThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();  // deleted from its own thread (OnTerminate, say)
    } else {
      Terminate();
      FThread.join();
    }
  }
}

void TThread::Start() {
  if (FStarted) {
    throw EThread(u"Cannot call Start on a running or finished thread");
  }
  FStarted = true;
  try {
    std::lock_guard<std::mutex> Lock(FStartLock);
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error &E) {
    // Reset so that Start can be tried again after the system refused a thread.
    FStarted = false;
    throw EThread(Format(u"Thread creation error: %s", E.what()));
  }
}

void TThread::Run() {
  { std::lock_guard<std::mutex> Lock(FStartLock); }  // Start has stored FThread
  FThreadID.store(std::this_thread::get_id());
  try {
    // A Terminate that came earlier skips Execute, yet OnTerminate still runs.
    if (!Terminated()) {
      Execute();
    }
  } catch (...) {
    FFatalException = std::current_exception();
  }
  if (OnTerminate) {
    try {
      OnTerminate(*this);
    } catch (...) {
      // The first exception wins; one from OnTerminate is kept only when Execute threw none.
      if (!FFatalException) {
        FFatalException = std::current_exception();
      }
    }
  }
  FFinished.store(true);
  if (FFreeOnTerminate.load()) {
    {
      // Detaching leaves the destructor nothing to join, and the inner block releases the mutex
      // before the delete destroys it.
      std::lock_guard<std::mutex> Lock(FStartLock);
      FThread.detach();
    }
    delete this;
  }
}

void TThread::Terminate() {
  FTerminated.store(true);
  TerminatedSet();
}

Integer TThread::WaitFor() {
  if (FFreeOnTerminate.load()) {
    throw EThread(u"Cannot wait for a thread that frees itself");
  }
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      throw EThread(u"A thread cannot wait for itself");
    }
    FThread.join();
  }
  return FReturnValue.load();
}

void TThread::TerminateAndWait() {
  Terminate();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
    FThread.join();
  }
}

std::exception_ptr TThread::FatalException() const noexcept {
  // Set by the thread before Finished becomes true.
  return FFinished.load() ? FFatalException : nullptr;
}

}  // namespace qn
