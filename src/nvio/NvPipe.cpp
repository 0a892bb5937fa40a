/*
 * Moves bytes from a writer to a reader through a linked chain of segments whose state is guarded
 * by one mutex. The writer fills the block at FWritingHead; Commit then moves FReadTail up to the
 * written end, and only bytes before that tail reach a reader's sequence. Flush and Read test the
 * state bits under the lock, wait on an event outside it, and finish in GetResult. A successful
 * read has to be closed with AdvanceTo, which recycles consumed segments and lets a paused writer
 * go on. Callbacks are taken from their slots under the lock but run after it is released.
 * Segments are freed once both sides have completed, and Reset works only after that.
 */
#include "nvio/NvPipe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/BaseExceptions.h"
#include "net/RkVio.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// The pipe's callbacks when they are not called directly.
class TNvExecMethodAsyncEvent final : public TNvAsyncEvent {
 public:
  TNvExecMethodAsyncEvent(TNvPipe *Owner, const TNvMethod &Method) : FOwner(Owner), FMethod(Method) {}

 protected:
  void Invoke() override { FMethod(); }

 private:
  [[maybe_unused]] TNvPipe *FOwner;
  TNvMethod FMethod;
};

class TNvExecWithExceptionAsyncEvent final : public TNvAsyncEvent {
 public:
  TNvExecWithExceptionAsyncEvent(TNvPipe *Owner, TNvCompletionEvent Event, std::exception_ptr E)
      : FOwner(Owner), FEvent(std::move(Event)), FException(std::move(E)) {}

 protected:
  void Invoke() override { FEvent(FException); }

 private:
  [[maybe_unused]] TNvPipe *FOwner;
  TNvCompletionEvent FEvent;
  std::exception_ptr FException;
};

// Empties the slot as it reads it, so a resume callback runs once per registration. Callers do
// this under FLock and pass the copy to Fire afterwards; an empty copy is ignored there.
TNvMethod Take(TNvMethod &Slot) noexcept {
  const TNvMethod M = Slot;
  Slot = TNvMethod{};
  return M;
}

// Widening to Int64 keeps a Cardinal above 2147483647 from turning negative in the message.
String TimedOut(const char16_t *Fmt, Cardinal Timeout) { return Format(Fmt, static_cast<Int64>(Timeout)); }

}  // namespace

// ---- TNvPipe -------------------------------------------------------------------------------

TNvPipe::TNvPipe(const TNvPipeOptions &Options)
    : FMinimumSegmentSize(Options.MinimumSegmentSize < 1 ? 1 : Options.MinimumSegmentSize),
      FPauseWriterThreshold(Options.PauseWriterThreshold == -1 ? Int64(FMinimumSegmentSize) * 64
                                                               : Options.PauseWriterThreshold),
      FResumeWriterThreshold(Options.ResumeWriterThreshold == -1 ? Int64(FMinimumSegmentSize) * 16
                                                                 : Options.ResumeWriterThreshold) {
  RegisterTransportExceptionClasses();
}

TNvPipe::~TNvPipe() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    ReleaseSegments();
  }
  FReaderAwaiter.SetEvent();
  FWriterAwaiter.SetEvent();
}

// Counts committed bytes that the reader has not examined yet. AdvanceTo lowers the count by
// examined bytes, so bytes that were examined but kept are no longer included.
Int64 TNvPipe::Length() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FUnconsumedCount;
}

TNvEventCallMode TNvPipe::EventsCallMode() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEventsCallMode;
}

void TNvPipe::SetEventsCallMode(TNvEventCallMode Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  FEventsCallMode = Value;
}

Integer TNvPipe::SpareSegmentCount() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FBufferSegmentPool.Count();
}

void TNvPipe::Reset() {
  std::lock_guard<std::mutex> Guard(FLock);
  // FDisposed is set by ReleaseSegments, so the segment pointers are already null here and only
  // the states, counters and events need their starting values. The completion callbacks stay
  // registered for the next run.
  if (!FDisposed) {
    throw InvalidOperationException(u"Both reader and writer has to be completed to be able to reset the pipe");
  }
  FOnCompleteReaderException = nullptr;
  FOnCompleteWriterException = nullptr;
  FReaderCancellationToken = nullptr;
  FWriterCancellationToken = nullptr;
  // The reader starts out waiting with its event unset, while the writer starts out running with
  // its event set. State bit and event must change together, as GetResult rejects a wake-up whose
  // state still says waiting.
  FReaderState = sAwaiting;
  FReaderAwaiter.ResetEvent();
  FWriterState = 0;
  FWriterAwaiter.SetEvent();
  FOnReaderResumed = TNvMethod{};
  FOnWriterResumed = TNvMethod{};
  FStateOperations = 0;
  FReadHeadOffset = 0;
  FReadTailOffset = 0;
  FLastExaminedOffset = -1;
  FUnconsumedCount = 0;
  FUnflushedCount = 0;
  FWritingHeadBufferedCount = 0;
  FDisposed = false;
}

void TNvPipe::CheckWriterNotCompleted() {
  if ((FWriterState & sComplited) != 0) {
    throw InvalidOperationException(u"Writing is not allowed after writer was completed");
  }
}

void TNvPipe::CheckReaderNotCompleted() {
  if ((FReaderState & sComplited) != 0) {
    throw InvalidOperationException(u"Reading is not allowed after reader was completed");
  }
}

TNvBufferSegment *TNvPipe::AllocateSegment(Integer SizeHint) {
  TNvMemoryPool *Pool = NvMemoryPool();
  if (Pool == nullptr) {
    throw InvalidOperationException(u"Internal Error");
  }
  TNvBufferSegment *Segment = nullptr;
  if (!FBufferSegmentPool.TryPop(Segment)) {
    Segment = new TNvBufferSegment;
  }
  try {
    // A larger hint wins over the minimum: with 4096 configured, a hint of 100 asks for 4096 and a
    // hint of 10000 asks for 10000.
    Segment->SetMemoryOwner(Pool->Rent(std::max(FMinimumSegmentSize, SizeHint)));
  } catch (...) {
    // The segment is not linked into the chain yet, so nothing else would free it when renting
    // fails.
    delete Segment;
    throw;
  }
  FWritingMemory = Segment->AvailableMemory();
  return Segment;
}

// Makes FWritingMemory hold at least SizeHint bytes, and at least one. It keeps the current block
// if there is room, links a new one behind it if not, and starts a new chain when there is no
// writing head. Call it with FLock held.
void TNvPipe::EnsureWritingHead(Integer SizeHint) {
  if ((FStateOperations & soWriting) != 0 && FWritingMemory.Length > 0 && FWritingMemory.Length >= SizeHint) {
    return;
  }
  FStateOperations |= soWriting;
  if (FWritingHead != nullptr) {
    if (FWritingMemory.Length == 0 || FWritingMemory.Length < SizeHint) {
      // The filled length has to be fixed before the writer leaves the block, because readers take
      // the Length of each segment before the last as its end. The bytes still stay out of reach
      // until Commit moves the read tail.
      FWritingHead->SetLength(FWritingHead->Length() + FWritingHeadBufferedCount);
      FWritingHeadBufferedCount = 0;
      TNvBufferSegment *Segment = AllocateSegment(SizeHint);
      FWritingHead->SetNext(Segment);
      FWritingHead = Segment;
    }
    return;
  }
  TNvBufferSegment *Segment = AllocateSegment(SizeHint);
  FReadHead = Segment;
  FReadTail = Segment;
  FWritingHead = Segment;
  // A new chain counts its positions from zero again, so the examined offset must restart with it.
  // Otherwise AdvanceTo would compare indexes from two different chains.
  FReadHeadOffset = 0;
  FReadTailOffset = 0;
  FLastExaminedOffset = 0;
}

// Publishes the advanced bytes and wakes the reader. It answers false when nothing was advanced,
// and then the reader goes on waiting. Call it with FLock held.
bool TNvPipe::Commit() {
  FStateOperations &= static_cast<uint8_t>(~soWriting);
  if (FUnflushedCount == 0) {
    return false;
  }
  FWritingHead->SetLength(FWritingHead->Length() + FWritingHeadBufferedCount);
  FReadTail = FWritingHead;
  FReadTailOffset = FWritingHead->Length();
  const Int64 Before = FUnconsumedCount;
  FUnconsumedCount += FUnflushedCount;
  // Pauses only when this commit crosses the threshold: with a limit of 262144, going from 260000
  // to 264096 pauses the writer. A completed reader would never resume it, so no pause starts
  // then.
  if (FPauseWriterThreshold > 0 && Before < FPauseWriterThreshold && FUnconsumedCount >= FPauseWriterThreshold &&
      (FReaderState & sComplited) == 0) {
    FWriterState |= sAwaiting;
    FWriterAwaiter.ResetEvent();
  }
  FUnflushedCount = 0;
  FWritingHeadBufferedCount = 0;
  FReaderState &= static_cast<uint8_t>(~sAwaiting);
  FReaderAwaiter.SetEvent();
  return true;
}

// Reports a cancellation once, by clearing its bit, and hands over the reader's exception once.
// The exception goes out through PeerError so that the caller can rethrow it after releasing the
// lock.
TNvFlushResult TNvPipe::FormFlushResult(std::exception_ptr &PeerError) {
  TNvFlushResult R;
  R.IsCanceled = (FWriterState & sCanceled) != 0;
  FWriterState &= static_cast<uint8_t>(~sCanceled);
  R.IsCompleted = (FReaderState & sComplited) != 0;
  if (R.IsCompleted && FOnCompleteReaderException) {
    PeerError = FOnCompleteReaderException;
    FOnCompleteReaderException = nullptr;  // the caller owns it now
  }
  return R;
}

bool TNvPipe::FormReadResult(TNvReadResult &Result, std::exception_ptr &PeerError) {
  Result.IsCanceled = (FReaderState & sCanceled) != 0;
  FReaderState &= static_cast<uint8_t>(~sCanceled);
  Result.IsCompleted = (FWriterState & sComplited) != 0;
  // The writer's exception comes before any data: even if committed bytes are still unread, this
  // read delivers the exception and no buffer.
  if (Result.IsCompleted && FOnCompleteWriterException) {
    PeerError = FOnCompleteWriterException;
    FOnCompleteWriterException = nullptr;
    return false;
  }
  // A normal read stays open until AdvanceTo or Complete clears soReading, so a second read before
  // that is refused. A canceled read sets soTryReading instead, which does not block the next one.
  if ((FStateOperations & soReading) != 0) {
    throw InvalidOperationException(u"Reading is already in progress");
  }
  Result.Buffer = FReadHead == nullptr
                      ? nullptr
                      : std::make_unique<TNvReadOnlySequence>(FReadHead, FReadHeadOffset, FReadTail, FReadTailOffset);
  FStateOperations |= Result.IsCanceled ? soTryReading : soReading;
  return true;
}

void TNvPipe::ReturnSegment(TNvBufferSegment *Segment) {
  Segment->ResetMemory();
  // At most MaxSpareSegments idle segments are kept for AllocateSegment; further ones are deleted
  // so that a burst does not hold on to them.
  if (FBufferSegmentPool.Count() < MaxSpareSegments) {
    FBufferSegmentPool.Push(Segment);
  } else {
    delete Segment;
  }
}

// Frees the whole chain, with FLock held by the caller. FDisposed makes a second call harmless, as
// when the destructor runs after both sides completed. Sequences hold plain pointers to these
// segments, so none may be used afterwards.
void TNvPipe::ReleaseSegments() {
  if (FDisposed) {
    return;
  }
  FDisposed = true;
  std::vector<TNvBufferSegment *> All;
  for (TNvBufferSegment *S = FReadHead != nullptr ? FReadHead : FReadTail; S != nullptr; S = S->Next()) {
    All.push_back(S);
  }
  // The tail or the writing head may not be reachable from the read head. Adding them only when
  // they are not in the list yet keeps a segment from being deleted twice.
  for (TNvBufferSegment *S : {FReadTail, FWritingHead}) {
    if (S != nullptr && std::find(All.begin(), All.end(), S) == All.end()) {
      All.push_back(S);
    }
  }
  for (TNvBufferSegment *S : All) {
    S->ResetMemory();
    delete S;
  }
  FReadHead = nullptr;
  FReadTail = nullptr;
  FWritingHead = nullptr;
  FWritingMemory = TNvMemoryRef{};
  FLastExaminedOffset = -1;
}

// Must be called without FLock: EventsCallMode locks that non-recursive mutex itself, and a direct
// callback may call back into the pipe.
void TNvPipe::Fire(const TNvMethod &Method) {
  if (Method.Code == nullptr) {
    return;
  }
  const TNvEventCallMode Mode = EventsCallMode();
  if (Mode == TNvEventCallMode::ecDirectly) {
    Method();
    return;
  }
  if (Mode == TNvEventCallMode::ecAsynchronous) {
    StartAsyncEventProcessor();
  }
  TNvAsyncEvent::Notify(std::make_unique<TNvExecMethodAsyncEvent>(this, Method), Mode);
}

void TNvPipe::FireCompletion(const TNvCompletionEvent &Event, const std::exception_ptr &E) {
  const TNvEventCallMode Mode = EventsCallMode();
  if (Mode == TNvEventCallMode::ecDirectly) {
    Event(E);
    return;
  }
  if (Mode == TNvEventCallMode::ecAsynchronous) {
    StartAsyncEventProcessor();
  }
  // The other thread gets its own copy; the pipe's object stays with the pipe.
  TNvAsyncEvent::Notify(std::make_unique<TNvExecWithExceptionAsyncEvent>(this, Event, RecreateException(E)), Mode);
}

// ---- TNvPipeWriter -------------------------------------------------------------------------

TNvMemoryRef TNvPipeWriter::GetMemory(Integer SizeHint) {
  std::lock_guard<std::mutex> Guard(FPipe.FLock);
  FPipe.CheckWriterNotCompleted();
  if (SizeHint < 0) {
    throw ArgumentException(u"SizeHint");
  }
  // An unflushed block with enough room is handed out again, starting after the bytes already
  // advanced.
  FPipe.EnsureWritingHead(SizeHint);
  return FPipe.FWritingMemory;
}

void TNvPipeWriter::Advance(Integer Count) {
  std::lock_guard<std::mutex> Guard(FPipe.FLock);
  // The unsigned comparison also rejects negative counts, since -1 becomes 4294967295 and exceeds
  // the remaining length.
  if (static_cast<Cardinal>(Count) > static_cast<Cardinal>(FPipe.FWritingMemory.Length)) {
    throw ArgumentException(u"Count");
  }
  FPipe.FWritingMemory.Offset += Count;
  FPipe.FWritingMemory.Length -= Count;
  FPipe.FUnflushedCount += Count;
  FPipe.FWritingHeadBufferedCount += Count;
}

// Commits first and only then decides whether to wait, so a timeout or a cancellation does not
// take back the bytes already handed to the reader.
TNvFlushResult TNvPipeWriter::Flush(Cardinal MillisecondsTimeout, TNvCancellationToken *CancellationToken) {
  TNvMethod Resumed;
  TNvFlushResult Result;
  std::exception_ptr PeerError;
  bool MustWait;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if (FPipe.Commit()) {
      Resumed = Take(FPipe.FOnReaderResumed);
    }
    MustWait = (FPipe.FWriterState & TNvPipe::sAwaiting) != 0 && (FPipe.FWriterState & TNvPipe::sCanceled) == 0;
    if (MustWait) {
      FPipe.FWriterCancellationToken = CancellationToken;
    } else if (CancellationToken == nullptr || !CancellationToken->IsCancellationRequested()) {
      Result = FPipe.FormFlushResult(PeerError);
    }
  }
  // The reader is told before anything can throw, because its data is committed whatever becomes
  // of this flush.
  FPipe.Fire(Resumed);
  if (CancellationToken != nullptr) {
    CancellationToken->ThrowIfCancellationRequested();
  }
  if (!MustWait) {
    if (PeerError) {
      std::rethrow_exception(PeerError);
    }
    return Result;
  }
  if (CancellationToken != nullptr) {
    // Canceling the token runs CancelPendingFlush, which sets the event; GetResult then
    // unregisters the token and throws for it.
    CancellationToken->Register(TNvMethod::Of<&TNvPipeWriter::CancelPendingFlush>(this));
  }
  // If the reader resumed the writer after the lock was released, the event is already set and the
  // wait ends at once.
  if (FPipe.FWriterAwaiter.WaitFor(MillisecondsTimeout) != TWaitResult::wrSignaled) {
    throw OperationCanceledException(TimedOut(u"The writing timed out after %d milliseconds", MillisecondsTimeout));
  }
  return GetResult();
}

TNvFlushResult TNvPipeWriter::GetResult() {
  TNvCancellationToken *Token;
  TNvFlushResult Result;
  std::exception_ptr PeerError;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if ((FPipe.FWriterState & TNvPipe::sAwaiting) != 0 && (FPipe.FWriterState & TNvPipe::sCanceled) == 0) {
      throw InvalidOperationException(u"Can not GetResult unless awaiter is completed");
    }
    Token = FPipe.FWriterCancellationToken;
    // The token is taken out under the lock, then unregistered and checked outside it.
    FPipe.FWriterCancellationToken = nullptr;
    Result = FPipe.FormFlushResult(PeerError);
  }
  if (Token != nullptr) {
    Token->Unregister(TNvMethod::Of<&TNvPipeWriter::CancelPendingFlush>(this));
    Token->ThrowIfCancellationRequested();
  }
  if (PeerError) {
    std::rethrow_exception(PeerError);
  }
  return Result;
}

// Copies all of Source under one lock and publishes it with a single Flush, so the reader does not
// see part of a write. The thresholds are checked only in that flush, so one large write can go
// far beyond the pause limit. An empty Source copies nothing but still flushes.
TNvFlushResult TNvPipeWriter::Write(const TNvMemoryRef &Source, Cardinal MillisecondsTimeout,
                                    TNvCancellationToken *CancellationToken) {
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    FPipe.CheckWriterNotCompleted();
    FPipe.EnsureWritingHead(0);
    const Byte *From = Source.Data();
    Integer Rest = Source.Length;
    while (Rest > 0) {
      // With blocks of 4096 bytes and an empty first block, 10000 bytes are copied as 4096, 4096
      // and 1808.
      const Integer N = std::min(Rest, FPipe.FWritingMemory.Length);
      std::memcpy(FPipe.FWritingMemory.Data(), From, static_cast<size_t>(N));
      FPipe.FWritingMemory.Offset += N;
      FPipe.FWritingMemory.Length -= N;
      FPipe.FUnflushedCount += N;
      FPipe.FWritingHeadBufferedCount += N;
      From += N;
      Rest -= N;
      // A new block is linked only if bytes are left, so a write that exactly fills a block does
      // not leave an empty one behind it.
      if (Rest > 0) {
        FPipe.FWritingHead->SetLength(FPipe.FWritingHead->Length() + FPipe.FWritingHeadBufferedCount);
        FPipe.FWritingHeadBufferedCount = 0;
        TNvBufferSegment *Segment = FPipe.AllocateSegment(0);
        FPipe.FWritingHead->SetNext(Segment);
        FPipe.FWritingHead = Segment;
      }
    }
  }
  return Flush(MillisecondsTimeout, CancellationToken);
}

// Can be called from another thread or by a token. With no flush waiting, the bit remains and the
// next result formed reports IsCanceled.
void TNvPipeWriter::CancelPendingFlush() {
  TNvMethod Resumed;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    FPipe.FWriterState |= TNvPipe::sCanceled;
    FPipe.FWriterAwaiter.SetEvent();
    Resumed = Take(FPipe.FOnWriterResumed);
  }
  FPipe.Fire(Resumed);
}

void TNvPipeWriter::Complete(std::exception_ptr E) {
  TNvMethod ReaderResumed;
  TNvCompletionEvent Callback;
  std::exception_ptr CallbackError;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    // Bytes that were advanced but not flushed are still delivered to the reader.
    FPipe.Commit();
    FPipe.FOnCompleteWriterException = std::move(E);
    FPipe.FWriterState |= TNvPipe::sComplited;
    // The reader is woken even without new data, so that it can see IsCompleted instead of waiting
    // for a commit that will not come.
    FPipe.FReaderState &= static_cast<uint8_t>(~TNvPipe::sAwaiting);
    FPipe.FReaderAwaiter.SetEvent();
    // The side that completes last frees the segments; until then the reader can still drain what
    // was committed.
    if ((FPipe.FReaderState & TNvPipe::sComplited) != 0) {
      FPipe.ReleaseSegments();
    }
    // With a callback registered, the exception goes to the callback alone and later reads do not
    // throw it. Without one it stays here for the next read.
    if (FPipe.FOnWriterCompleted) {
      Callback = FPipe.FOnWriterCompleted;
      CallbackError = FPipe.FOnCompleteWriterException;
      FPipe.FOnCompleteWriterException = nullptr;
    }
    ReaderResumed = Take(FPipe.FOnReaderResumed);
  }
  if (Callback) {
    FPipe.FireCompletion(Callback, CallbackError);
  }
  FPipe.Fire(ReaderResumed);
}

// Keeps the callback only while the writer is paused and not canceled; otherwise there is nothing
// to wait for and it fires right away. There is one slot, so a later call replaces an earlier
// callback.
void TNvPipeWriter::SetOnFlushResumed(const TNvMethod &Event) {
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if ((FPipe.FWriterState & TNvPipe::sAwaiting) != 0 && (FPipe.FWriterState & TNvPipe::sCanceled) == 0) {
      FPipe.FOnWriterResumed = Event;
      return;
    }
  }
  FPipe.Fire(Event);
}

void TNvPipeWriter::SetOnReaderCompleted(const TNvCompletionEvent &Event) {
  if (!Event) {
    throw ArgumentException(u"Event");
  }
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if ((FPipe.FReaderState & TNvPipe::sComplited) == 0) {
      FPipe.FOnReaderCompleted = Event;
      return;
    }
  }
  FPipe.FireCompletion(Event, nullptr);
}

// ---- TNvPipeReader -------------------------------------------------------------------------

bool TNvPipeReader::TryRead(TNvReadResult &ReadResult) {
  ReadResult = TNvReadResult();
  std::exception_ptr PeerError;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    FPipe.CheckReaderNotCompleted();
    if ((FPipe.FReaderState & TNvPipe::sAwaiting) != 0 && (FPipe.FReaderState & TNvPipe::sCanceled) == 0) {
      return false;
    }
    if (FPipe.FormReadResult(ReadResult, PeerError)) {
      return true;
    }
  }
  // Reached only when FormReadResult answered false, which means PeerError holds the writer's
  // exception.
  std::rethrow_exception(PeerError);
}

TNvReadResult TNvPipeReader::Read(Cardinal MillisecondsTimeout, TNvCancellationToken *CancellationToken) {
  if (CancellationToken != nullptr) {
    CancellationToken->ThrowIfCancellationRequested();
  }
  TNvReadResult Result;
  std::exception_ptr PeerError;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    FPipe.CheckReaderNotCompleted();
    if ((FPipe.FReaderState & TNvPipe::sAwaiting) == 0 || (FPipe.FReaderState & TNvPipe::sCanceled) != 0) {
      if (FPipe.FormReadResult(Result, PeerError)) {
        return Result;
      }
    } else {
      // The token is stored only on the path that waits, where GetResult will take it out again.
      FPipe.FReaderCancellationToken = CancellationToken;
    }
  }
  if (PeerError) {
    std::rethrow_exception(PeerError);
  }
  if (CancellationToken != nullptr) {
    CancellationToken->Register(TNvMethod::Of<&TNvPipeReader::CancelPendingRead>(this));
  }
  if (FPipe.FReaderAwaiter.WaitFor(MillisecondsTimeout) != TWaitResult::wrSignaled) {
    throw OperationCanceledException(TimedOut(u"The reading timed out after %d milliseconds", MillisecondsTimeout));
  }
  return GetResult();
}

// Turns a wake-up into a result. Read calls it after its wait, and it throws if the reader is
// still waiting for data.
TNvReadResult TNvPipeReader::GetResult() {
  TNvCancellationToken *Token;
  TNvReadResult Result;
  std::exception_ptr PeerError;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if ((FPipe.FReaderState & TNvPipe::sAwaiting) != 0 && (FPipe.FReaderState & TNvPipe::sCanceled) == 0) {
      throw InvalidOperationException(u"Can not GetResult unless awaiter is completed");
    }
    Token = FPipe.FReaderCancellationToken;
    FPipe.FReaderCancellationToken = nullptr;
    FPipe.FormReadResult(Result, PeerError);
  }
  if (Token != nullptr) {
    Token->Unregister(TNvMethod::Of<&TNvPipeReader::CancelPendingRead>(this));
    Token->ThrowIfCancellationRequested();
  }
  if (PeerError) {
    std::rethrow_exception(PeerError);
  }
  return Result;
}

void TNvPipeReader::AdvanceTo(const TNvSequencePosition &Consumed) { AdvanceTo(Consumed, Consumed); }

// Consumed decides which memory is given back, while Examined drives back-pressure and the next
// wait. A reader holding 100 bytes of an incomplete message passes the start as Consumed and the
// end as Examined: the bytes stay, and the next Read waits for more.
void TNvPipeReader::AdvanceTo(const TNvSequencePosition &Consumed, const TNvSequencePosition &Examined) {
  TNvMethod WriterResumed;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    FPipe.CheckReaderNotCompleted();
    // The positions may lie in different segments, so they are compared by index in the chain
    // rather than by offset.
    if (Consumed.Obj != nullptr && Examined.Obj != nullptr &&
        Examined.Obj->StartingOffset() + Examined.Int < Consumed.Obj->StartingOffset() + Consumed.Int) {
      throw InvalidOperationException(u"The examined position must be greater than or equal to the consumed position");
    }
    const bool ExaminedAll = Examined.Obj == FPipe.FReadTail && Examined.Int == FPipe.FReadTailOffset;
    if (Examined.Obj != nullptr && FPipe.FLastExaminedOffset >= 0) {
      const Int64 ExaminedIndex = Examined.Obj->StartingOffset() + Examined.Int;
      // Only bytes not examined before are subtracted: if the last index was 100 and the new one
      // is 160, a count of 100 drops to 40.
      const Int64 Newly = ExaminedIndex - FPipe.FLastExaminedOffset;
      if (Newly < 0 || Newly > FPipe.FUnconsumedCount) {
        throw InvalidOperationException(u"The examined position cannot be less than the previously examined position");
      }
      const Int64 Before = FPipe.FUnconsumedCount;
      FPipe.FUnconsumedCount -= Newly;
      FPipe.FLastExaminedOffset = ExaminedIndex;
      // The writer is resumed only when the count falls through the threshold, for example from
      // 70000 to 60000 with a limit of 65536.
      if (Before >= FPipe.FResumeWriterThreshold && FPipe.FUnconsumedCount < FPipe.FResumeWriterThreshold) {
        FPipe.FWriterState &= static_cast<uint8_t>(~TNvPipe::sAwaiting);
        FPipe.FWriterAwaiter.SetEvent();
        WriterResumed = Take(FPipe.FOnWriterResumed);
      }
    }
    std::vector<TNvBufferSegment *> ToReturn;
    if (Consumed.Obj != nullptr) {
      if (FPipe.FReadHead == nullptr) {
        throw InvalidOperationException(u"The PipeReader has already advanced past the provided position");
      }
      TNvBufferSegment *const OldHead = FPipe.FReadHead;
      // ReturnEnd is the first segment to keep; everything from the old head up to it is recycled
      // below.
      TNvBufferSegment *ReturnEnd = Consumed.Obj;
      TNvBufferSegment *const C = Consumed.Obj;
      auto MoveHeadPast = [&] {
        TNvBufferSegment *Next = C->Next();
        // When the writer has already moved on to the next block, the tail follows to its start,
        // so the readable range is empty until the next commit.
        if (FPipe.FReadTail == C) {
          FPipe.FReadTail = Next;
          FPipe.FReadTailOffset = 0;
        }
        FPipe.FReadHead = Next;
        FPipe.FReadHeadOffset = 0;
        ReturnEnd = Next;
      };
      if (Consumed.Int < C->Length()) {
        FPipe.FReadHead = C;
        FPipe.FReadHeadOffset = Consumed.Int;
      } else if (C != FPipe.FWritingHead) {
        // The block is fully read and the writer has left it, so it can be recycled.
        MoveHeadPast();
      } else if (FPipe.FWritingHeadBufferedCount > 0) {
        FPipe.FReadHead = C;
        FPipe.FReadHeadOffset = Consumed.Int;
      } else if ((FPipe.FStateOperations & TNvPipe::soWriting) != 0) {
        // The writer is filling this block: keep it and restart its running offsets.
        FPipe.FLastExaminedOffset = FPipe.FReadTailOffset;
        C->SetStartingOffset(0);
        FPipe.FReadHead = C;
        FPipe.FReadHeadOffset = Consumed.Int;
      } else {
        // Everything is read and the writer is idle, so the last block goes back too. Clearing the
        // writing head and its memory makes the next write start a new chain instead of using a
        // recycled block.
        FPipe.FWritingHead = nullptr;
        FPipe.FWritingMemory = TNvMemoryRef{};
        MoveHeadPast();
      }
      for (TNvBufferSegment *S = OldHead; S != nullptr && S != ReturnEnd; S = S->Next()) {
        ToReturn.push_back(S);
      }
    }
    // Once all committed bytes were examined, the next read must wait for a commit. After the
    // writer completed none will come, so the reader is left ready and sees IsCompleted.
    if (ExaminedAll && (FPipe.FWriterState & TNvPipe::sComplited) == 0) {
      FPipe.FReaderState |= TNvPipe::sAwaiting;
      FPipe.FReaderAwaiter.ResetEvent();
    }
    for (TNvBufferSegment *S : ToReturn) {
      FPipe.ReturnSegment(S);
    }
    if ((FPipe.FStateOperations & (TNvPipe::soReading | TNvPipe::soTryReading)) == 0) {
      throw InvalidOperationException(u"No reading operation to complete");
    }
    FPipe.FStateOperations &= static_cast<uint8_t>(~(TNvPipe::soReading | TNvPipe::soTryReading));
  }
  FPipe.Fire(WriterResumed);
}

// The bit outlives the wait: if no read is pending, the next read returns at once with IsCanceled.
void TNvPipeReader::CancelPendingRead() {
  TNvMethod Resumed;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    FPipe.FReaderState |= TNvPipe::sCanceled;
    FPipe.FReaderAwaiter.SetEvent();
    Resumed = Take(FPipe.FOnReaderResumed);
  }
  FPipe.Fire(Resumed);
}

void TNvPipeReader::Complete(std::exception_ptr E) {
  TNvMethod WriterResumed;
  TNvCompletionEvent Callback;
  std::exception_ptr CallbackError;
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    // Completing also closes an open read, so no AdvanceTo is needed first.
    if ((FPipe.FStateOperations & TNvPipe::soReading) != 0) {
      FPipe.FStateOperations &= static_cast<uint8_t>(~(TNvPipe::soReading | TNvPipe::soTryReading));
    }
    FPipe.FOnCompleteReaderException = std::move(E);
    FPipe.FReaderState |= TNvPipe::sComplited;
    // A paused writer is released, since nobody will examine bytes any more. It may go on writing
    // and learns of the completion from IsCompleted in its flush results.
    FPipe.FWriterState &= static_cast<uint8_t>(~TNvPipe::sAwaiting);
    FPipe.FWriterAwaiter.SetEvent();
    if ((FPipe.FWriterState & TNvPipe::sComplited) != 0) {
      FPipe.ReleaseSegments();
    }
    if (FPipe.FOnReaderCompleted) {
      Callback = FPipe.FOnReaderCompleted;
      CallbackError = FPipe.FOnCompleteReaderException;
      FPipe.FOnCompleteReaderException = nullptr;
    }
    WriterResumed = Take(FPipe.FOnWriterResumed);
  }
  if (Callback) {
    FPipe.FireCompletion(Callback, CallbackError);
  }
  FPipe.Fire(WriterResumed);
}

// Fires at once if data, a cancellation or a completion is already there; otherwise the callback
// is kept until the next commit, cancel or completion takes it.
void TNvPipeReader::SetOnReadResumed(const TNvMethod &Event) {
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if ((FPipe.FReaderState & TNvPipe::sAwaiting) != 0 && (FPipe.FReaderState & TNvPipe::sCanceled) == 0) {
      FPipe.FOnReaderResumed = Event;
      return;
    }
  }
  FPipe.Fire(Event);
}

void TNvPipeReader::SetOnWriterCompleted(const TNvCompletionEvent &Event) {
  if (!Event) {
    throw ArgumentException(u"Event");
  }
  {
    std::lock_guard<std::mutex> Guard(FPipe.FLock);
    if ((FPipe.FWriterState & TNvPipe::sComplited) == 0) {
      FPipe.FOnWriterCompleted = Event;
      return;
    }
  }
  FPipe.FireCompletion(Event, nullptr);
}

}  // namespace qn
