/*
 * Implements the shared half of a transport: buffered reads, retried writes, closing, and a worker
 * thread that reports waiting data. The worker sleeps on an event while paused; while armed it
 * waits for data and runs the stored callback under its own lock. EndReceive disarms it and does
 * the actual read on the calling thread. Callbacks may take FEvClose while the worker's lock is
 * held, so code here must let go of FEvClose before calling Restart, Pause or HasCallback, or
 * joining the worker.
 */
#include "net/RkVio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qn {

namespace {

const char *const SIOError = "Input/Output error";

// Every program with a transport can re-raise its errors on another thread.
const bool GTransportExceptionsRegistered = (RegisterTransportExceptionClasses(), true);

}  // namespace

// ---------------------------------------------------------------------------------------
// TManualResetEvent

void TManualResetEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> L(FMutex);
    FSet = true;
  }
  FCond.notify_all();
}

void TManualResetEvent::ResetEvent() {
  std::lock_guard<std::mutex> L(FMutex);
  FSet = false;
}

bool TManualResetEvent::WaitFor(Integer MillisecondsTimeout) {
  std::unique_lock<std::mutex> L(FMutex);
  if (MillisecondsTimeout < 0) {
    // The predicate covers spurious wake-ups and an event that was set before the wait began.
    FCond.wait(L, [this] { return FSet; });
    return true;
  }
  return FCond.wait_for(L, std::chrono::milliseconds(MillisecondsTimeout), [this] { return FSet; });
}

// ---------------------------------------------------------------------------------------
// TAsyncThread

TAsyncThread::TAsyncThread() = default;

TAsyncThread::~TAsyncThread() {
  Terminate();
  if (FThread.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program, so this case detaches.
    if (IsCurrentThread()) {
      FThread.detach();
    } else {
      FThread.join();
    }
  }
}

void TAsyncThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

void TAsyncThread::Restart(TRkVio *Vio, AsyncCallback CallbackProc, TBytes *Buffer, Integer Offset, Integer Size) {
  // The worker holds this lock while its callback runs, so another thread waits here for that
  // callback to end. The lock is recursive, which lets the callback itself re-arm the worker.
  std::lock_guard<std::recursive_mutex> L(FLock);
  FVio = Vio;
  FCallbackProc = std::move(CallbackProc);
  FBuffer = Buffer;
  FOffset = Offset;
  FSize = Size;
  // Set under the lock, as Pause resets it: the event never stays set without a callback.
  FResumedEvent.SetEvent();
}

void TAsyncThread::Pause() {
  // Reset before waiting for the lock, so the worker goes to sleep after a callback that is still
  // running instead of starting another round.
  FResumedEvent.ResetEvent();
  std::lock_guard<std::recursive_mutex> L(FLock);
  FCallbackProc = nullptr;
  // A callback that was running may have re-armed the worker before it let go of the lock;
  // an event left set without a callback would make the worker spin on waiting data.
  FResumedEvent.ResetEvent();
}

void TAsyncThread::Terminate() {
  // The flag must be set before the event: a worker woken first could pass its Terminated check
  // and then block in WaitForData without limit.
  FTerminated = true;
  FResumedEvent.SetEvent();
}

void TAsyncThread::WaitFor() {
  if (FThread.joinable() && !IsCurrentThread()) {
    FThread.join();
  }
}

bool TAsyncThread::HasCallback() {
  std::lock_guard<std::recursive_mutex> L(FLock);
  return static_cast<bool>(FCallbackProc);
}

// ---------------------------------------------------------------------------------------
// TAsyncReceiveThread

void TAsyncReceiveThread::Create(std::shared_ptr<TAsyncThread> &Addr, TRkVio *Vio, AsyncCallback CallbackProc,
                                 TBytes *Buffer, Integer Offset, Integer Size) {
  std::shared_ptr<TAsyncReceiveThread> T(new TAsyncReceiveThread());
  // The request is stored without the worker's lock: no thread runs yet, and the caller
  // holds the transport's lock, which the worker's callbacks take inside the worker's.
  T->FVio = Vio;
  T->FCallbackProc = std::move(CallbackProc);
  T->FBuffer = Buffer;
  T->FOffset = Offset;
  T->FSize = Size;
  T->FResumedEvent.SetEvent();
  TAsyncReceiveThread *Raw = T.get();
  // Published before the thread starts, because a callback may run at once and look the worker up
  // through Addr. Raw stays valid since Addr now owns the object.
  Addr = std::move(T);
  Raw->Start();
}

TAsyncReceiveThread::~TAsyncReceiveThread() {
  // The thread must end here, while the derived part still exists, because it runs this class's
  // Execute.
  Terminate();
  WaitFor();
}

void TAsyncReceiveThread::Execute() {
  try {
    while (!Terminated()) {
      if (!FResumedEvent.WaitFor(-1) || Terminated()) {
        continue;
      }
      if (!FVio->WaitForData(-1) || Terminated()) {
        // A transport that can no longer deliver would make this loop spin.
        if (!Terminated() && !FVio->GetConnected()) {
          break;
        }
        continue;
      }
      std::lock_guard<std::recursive_mutex> L(FLock);
      // Checked again under the lock, since Pause may have cleared the callback after the event or
      // the data woke this thread.
      if (FCallbackProc) {
        // Called through a copy: the callback may call EndReceive, whose Pause clears
        // FCallbackProc and would destroy the function while it runs.
        AsyncCallback Callback = FCallbackProc;
        Callback(nullptr);
      }
    }
  } catch (...) {
    // Any failure ends the worker; the transport is closed below.
  }
  try {
    // On this thread the base Close skips the join, so the worker object stays in FReceiveThread
    // until another thread removes it.
    FVio->Close();
  } catch (...) {
  }
  {
    std::lock_guard<std::recursive_mutex> L(FLock);
    FCallbackProc = nullptr;
  }
  // Set last, after the final use of FVio: BeginReceive and SetNonBlocking take it as leave to
  // replace this worker.
  FFinished = true;
}

// ---------------------------------------------------------------------------------------
// TRkVio

TRkVio::TRkVio() = default;

TRkVio::~TRkVio() {
  // Concrete transports have already closed through DestroyTransport; this only makes sure
  // no worker outlives the object.
  std::shared_ptr<TAsyncThread> W;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    W = std::move(FReceiveThread);
  }
  W.reset();
}

void TRkVio::DestroyTransport() noexcept {
  try {
    Close();
  } catch (...) {
  }
  std::shared_ptr<TAsyncThread> W;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    W = std::move(FReceiveThread);
  }
  // Dropped outside FEvClose, because releasing the last reference joins the worker, which may
  // need that lock to finish.
  W.reset();
}

Integer TRkVio::GetTimeout() { return GetReceiveTimeout(); }

void TRkVio::SetTimeout(Integer Value) {
  SetReceiveTimeout(Value);
  SetConnectionTimeout(Value);
}

// The base keeps no time-outs: the getters answer 0 and the setters ignore their value.
Integer TRkVio::GetConnectionTimeout() { return 0; }
void TRkVio::SetConnectionTimeout(Integer) {}
Integer TRkVio::GetSendTimeout() { return 0; }
void TRkVio::SetSendTimeout(Integer) {}
Integer TRkVio::GetReceiveTimeout() { return 0; }
void TRkVio::SetReceiveTimeout(Integer) {}

bool TRkVio::GetConnected() { return !Closing(); }

bool TRkVio::Closing() const {
  std::lock_guard<std::recursive_mutex> L(FEvClose);
  return FClosing;
}

void TRkVio::HalfClose() {}
void TRkVio::Abort() {}

Integer TRkVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

bool TRkVio::TryConnect() {
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    FClosing = false;
  }
  // Bytes left over from an earlier connection must not be served to readers of the next one.
  FBufferLen = 0;
  FBufferPos = 0;
  FBuffer.assign(ReadAheadSize, 0);
  return false;
}

String TRkVio::LastError() const {
  std::lock_guard<std::mutex> L(FErrorLock);
  return FLastError;
}

void TRkVio::SetLastError(String Text, Integer Code) {
  std::lock_guard<std::mutex> L(FErrorLock);
  FLastError = std::move(Text);
  FLastErrorCode = Code;
}

void TRkVio::ClearLastError() {
  std::lock_guard<std::mutex> L(FErrorLock);
  FLastError.clear();
  FLastErrorCode = 0;
}

std::shared_ptr<TAsyncThread> TRkVio::Worker() const {
  std::lock_guard<std::recursive_mutex> L(FEvClose);
  return FReceiveThread;
}

void TRkVio::WaitForWorker() {
  std::shared_ptr<TAsyncThread> W;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    if (!FReceiveThread || FReceiveThread->IsCurrentThread()) {
      return;
    }
    // Moving the pointer out under the lock leaves one caller to join; a concurrent Close finds it
    // null and does not wait.
    W = std::move(FReceiveThread);
  }
  W->Terminate();
  W->WaitFor();
}

void TRkVio::FireOnClose() noexcept {
  TVioNotifyEvent Handler;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    // Taken out under the lock so that it fires once, and called after the lock is released so
    // that it may use the transport or set a new handler.
    Handler = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (Handler) {
    try {
      Handler(*this);
    } catch (...) {
    }
  }
}

void TRkVio::Close() {
  bool First;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    // Only the call that flips FClosing shuts the channel down; later ones go straight to the
    // worker and the handler.
    First = !FClosing;
    FClosing = true;
  }
  if (First) {
    try {
      HalfClose();
      if (std::shared_ptr<TAsyncThread> W = Worker()) {
        // Terminated before Abort, so a worker whose data wait ends with the channel already finds
        // the flag set.
        W->Terminate();
      }
      Abort();
    } catch (...) {
      // A failing shutdown still ends the worker and reports the close before the error goes on to
      // the caller.
      WaitForWorker();
      FireOnClose();
      throw;
    }
  }
  WaitForWorker();
  FireOnClose();
}

Integer TRkVio::Read(Byte *Buffer, Integer Offset, Integer Count) {
  Integer Result = 0;
  // Copies what the read-ahead can supply and advances Offset, Result and Count, which the steps
  // below go on using. For example, with 4 bytes buffered and 10 wanted, it copies 4 and leaves
  // Count at 6; a refill that brings 3 leaves 3 for the direct loop.
  auto ServeReadAhead = [&] {
    if (FBufferPos < FBufferLen && Count > 0) {
      Integer N = std::min(FBufferLen - FBufferPos, Count);
      std::memcpy(Buffer + Offset, FBuffer.data() + FBufferPos, static_cast<size_t>(N));
      Offset += N;
      Result += N;
      Count -= N;
      FBufferPos += N;
      if (FBufferPos == FBufferLen) {
        FBufferPos = 0;
        FBufferLen = 0;
      }
    }
  };
  if (Count <= 0) {
    return 0;
  }
  ServeReadAhead();
  if (Count == 0) {
    return Result;
  }
  // The read-ahead is empty here.
  if (Count < DirectReadThreshold) {
    // Allocated here as well, in case the base TryConnect has not run.
    if (FBuffer.size() < static_cast<size_t>(ReadAheadSize)) {
      FBuffer.assign(ReadAheadSize, 0);
    }
    FBufferPos = 0;
    FBufferLen = std::max<Integer>(0, ReadNoWait(FBuffer.data(), 0, ReadAheadSize));
    // A refill that failed with a code ends the read with the bytes served so far. Without a code,
    // the direct loop still tries another receive.
    if (FBufferLen == 0 && LastErrorCode() != 0) {
      return Result;
    }
    ServeReadAhead();
  }
  while (Count > 0) {
    Integer N = ReadNoWait(Buffer, Offset, Count);
    if (N <= 0) {
      break;
    }
    Result += N;
    Offset += N;
    Count -= N;
  }
  return Result;
}

Integer TRkVio::Write(const Byte *Buffer, Integer Offset, Integer Count) {
  Integer Result = 0;
  int Idle = 3;
  while (Count > 0) {
    Integer N = WriteNoWait(Buffer, Offset, Count);
    if (N > 0) {
      Offset += N;
      Result += N;
      Count -= N;
      Idle = 3;
      continue;
    }
    if (LastErrorCode() != 0) {
      break;
    }
    // Three empty sends in a row give up after two pauses, about 20 ms; any progress sets the
    // count back to 3.
    if (--Idle == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Result;
}

// A transport that keeps this version gets the error from the base GetAvailable too, while a
// receive worker catches it, closes the transport and ends.
bool TRkVio::WaitForData(Integer) { throw EAssertionFailed("WaitForData is not implemented by this transport"); }

std::shared_ptr<INvAsyncResult> TRkVio::BeginReceive(TBytes &Buffer, Integer Offset, Integer Size,
                                                     AsyncCallback Callback, void * /*State*/) {
  std::shared_ptr<TAsyncThread> W;
  // Declared outside the locked block so that the finished worker is joined only after FEvClose is
  // released.
  std::shared_ptr<TAsyncThread> Ended;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    if (FReceiveThread && FReceiveThread->Finished()) {
      // The worker of an earlier connection has ended; a fresh one takes over.
      Ended = std::move(FReceiveThread);
    }
    if (!FReceiveThread) {
      TAsyncReceiveThread::Create(FReceiveThread, this, std::move(Callback), &Buffer, Offset, Size);
      return nullptr;
    }
    W = FReceiveThread;
  }
  if (W->HasCallback()) {
    throw Exception(SIOError);
  }
  W->Restart(this, std::move(Callback), &Buffer, Offset, Size);
  return nullptr;
}

Integer TRkVio::EndReceive(const std::shared_ptr<INvAsyncResult> & /*AsyncResult*/) {
  std::shared_ptr<TAsyncThread> W = Worker();
  if (W == nullptr || !W->HasCallback()) {
    throw Exception(SIOError);
  }
  // Disarmed before reading, so the worker does not report the same bytes again. Pause clears only
  // the callback; the buffer, offset and size remain readable below.
  W->Pause();
  Integer N = 0;
  if (GetConnected()) {
    TBytes *Buf = W->Buffer();
    Integer Offset = W->Offset();
    Integer Size = W->Size();
    // Never read past the caller's array, whatever the request said.
    if (Buf != nullptr && Offset >= 0 && Size > 0 && static_cast<size_t>(Offset) <= Buf->size()) {
      // With a 64-byte buffer, Offset 10 and Size 100, the request is cut to 54 bytes.
      Size =
          static_cast<Integer>(std::min<size_t>(static_cast<size_t>(Size), Buf->size() - static_cast<size_t>(Offset)));
      if (Size > 0) {
        N = ReadNoWait(Buf->data(), Offset, Size);
      }
    }
  }
  if (N <= 0) {
    // Getting nothing, which includes a request with no buffer or no room, ends the worker, and it
    // closes the transport on its way out.
    W->Terminate();
    String Err = LastError();
    if (!Err.empty() && !Closing()) {
      throw SocketException(std::move(Err), LastErrorCode());
    }
  }
  return N;
}

void TRkVio::StopAsync() {
  if (std::shared_ptr<TAsyncThread> W = Worker()) {
    // Does not wait: a worker inside WaitForData notices only when that call returns.
    W->Terminate();
  }
}

void TRkVio::AsyncReceiveProc() {
  TVioNotifyEvent Handler;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    // Copied so that the handler runs without FEvClose and may replace itself through
    // SetOnAsyncReceive.
    Handler = FOnAsyncReceive;
  }
  if (Handler) {
    Handler(*this);
  }
}

void TRkVio::SetNonBlocking(bool Value) {
  std::shared_ptr<TAsyncThread> W;
  std::shared_ptr<TAsyncThread> Ended;
  {
    std::lock_guard<std::recursive_mutex> L(FEvClose);
    bool Changed = Value != FNonBlocking;
    FNonBlocking = Value;
    // Switching on twice changes nothing, while switching off always goes on to pause the worker.
    if (Value && !Changed) {
      return;
    }
    if (Value && FReceiveThread && FReceiveThread->Finished()) {
      Ended = std::move(FReceiveThread);
    }
    if (Value && !FReceiveThread) {
      // No buffer is given because the callback only notifies. Nothing here pauses the worker
      // afterwards, so the handler is called again for as long as data is waiting.
      TAsyncReceiveThread::Create(
          FReceiveThread, this, [this](const std::shared_ptr<INvAsyncResult> &) { AsyncReceiveProc(); }, nullptr, 0, 0);
      return;
    }
    W = FReceiveThread;
  }
  if (!W) {
    return;
  }
  if (Value) {
    W->Restart(
        this, [this](const std::shared_ptr<INvAsyncResult> &) { AsyncReceiveProc(); }, nullptr, 0, 0);
  } else {
    W->Pause();
  }
}

void TRkVio::SetOnAsyncReceive(TVioNotifyEvent Handler) {
  std::lock_guard<std::recursive_mutex> L(FEvClose);
  FOnAsyncReceive = std::move(Handler);
}

void TRkVio::SetOnClose(TVioNotifyEvent Handler) {
  std::lock_guard<std::recursive_mutex> L(FEvClose);
  FOnClose = std::move(Handler);
}

// Empty once the handler has fired, until a new one is set.
TVioNotifyEvent TRkVio::OnClose() const {
  std::lock_guard<std::recursive_mutex> L(FEvClose);
  return FOnClose;
}

}  // namespace qn
