// A one-way byte pipe between one writer thread and one reader thread, built from pooled
// blocks: the writer asks for memory, fills it, advances, and flushes (commits); the reader
// gets everything committed as a read-only sequence and reports how far it consumed and
// examined. Back-pressure pauses the writer above one threshold of unconsumed bytes and
// resumes it below another; either side can cancel a pending wait or complete, optionally
// with an exception the other side receives.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "base/NvCancellationToken.h"
#include "nvbase/NvThread.h"
#include "nvio/NvMemory.h"
#include "nvio/NvSequence.h"
#include "runtime/SyncObjs.h"

namespace qn {

struct TNvPipeOptions {
  Integer MinimumSegmentSize = 4096;
  // -1: MinimumSegmentSize x 64 (pause) and x 16 (resume); 0: no back-pressure.
  Int64 PauseWriterThreshold = -1;
  Int64 ResumeWriterThreshold = -1;
};

struct TNvReadResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
  // Null when the pipe holds no segment.
  std::unique_ptr<TNvReadOnlySequence> Buffer;
};

struct TNvFlushResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
};

// TNvCompletionEvent: told that the other side completed, with its exception or null.
using TNvCompletionEvent = std::function<void(const std::exception_ptr &E)>;

class TNvPipe;

class TNvPipeWriter {
 public:
  explicit TNvPipeWriter(TNvPipe &Pipe) : FPipe(Pipe) {}
  // GetMemory: writable memory of at least SizeHint bytes (at least 1).
  TNvMemoryRef GetMemory(Integer SizeHint = 0);
  // Advance: Count bytes of the memory from GetMemory were written.
  void Advance(Integer Count);
  // Flush: commits what was advanced; waits while back-pressure pauses the writer.
  TNvFlushResult Flush(Cardinal MillisecondsTimeout = INFINITE, TNvCancellationToken *CancellationToken = nullptr);
  // Write: copies Source into the pipe, then flushes.
  TNvFlushResult Write(const TNvMemoryRef &Source, Cardinal MillisecondsTimeout = INFINITE,
                       TNvCancellationToken *CancellationToken = nullptr);
  TNvFlushResult GetResult();
  void CancelPendingFlush();
  void Complete(std::exception_ptr E = nullptr);
  void SetOnFlushResumed(const TNvMethod &Event);
  void SetOnReaderCompleted(const TNvCompletionEvent &Event);

 private:
  TNvPipe &FPipe;
};

class TNvPipeReader {
 public:
  explicit TNvPipeReader(TNvPipe &Pipe) : FPipe(Pipe) {}
  // TryRead: false when nothing committed waits and no cancellation is pending.
  bool TryRead(TNvReadResult &ReadResult);
  // Read: TryRead, waiting when it would answer false.
  TNvReadResult Read(Cardinal MillisecondsTimeout = INFINITE, TNvCancellationToken *CancellationToken = nullptr);
  TNvReadResult GetResult();
  void AdvanceTo(const TNvSequencePosition &Consumed);
  void AdvanceTo(const TNvSequencePosition &Consumed, const TNvSequencePosition &Examined);
  void CancelPendingRead();
  void Complete(std::exception_ptr E = nullptr);
  void SetOnReadResumed(const TNvMethod &Event);
  void SetOnWriterCompleted(const TNvCompletionEvent &Event);

 private:
  TNvPipe &FPipe;
};

class TNvPipe {
 public:
  static constexpr Integer MaxSpareSegments = 256;

  explicit TNvPipe(const TNvPipeOptions &Options = TNvPipeOptions());
  ~TNvPipe();
  TNvPipe(const TNvPipe &) = delete;
  TNvPipe &operator=(const TNvPipe &) = delete;

  // Reset: makes a pipe whose both sides completed usable again.
  void Reset();

  TNvPipeReader &Reader() noexcept { return FReader; }
  TNvPipeWriter &Writer() noexcept { return FWriter; }
  Int64 Length();
  TNvEventCallMode EventsCallMode();
  void SetEventsCallMode(TNvEventCallMode Value);
  Int64 PauseWriterThreshold() const noexcept { return FPauseWriterThreshold; }
  Int64 ResumeWriterThreshold() const noexcept { return FResumeWriterThreshold; }
  Integer SpareSegmentCount();

 private:
  friend class TNvPipeWriter;
  friend class TNvPipeReader;

  enum : uint8_t { sAwaiting = 1, sCanceled = 2, sComplited = 4 };
  enum : uint8_t { soReading = 1, soTryReading = 2, soWriting = 4 };

  void EnsureWritingHead(Integer SizeHint);
  TNvBufferSegment *AllocateSegment(Integer SizeHint);
  bool Commit();
  TNvFlushResult FormFlushResult(std::exception_ptr &PeerError);
  // FormReadResult: answers false when the writer's exception was taken (no read starts).
  bool FormReadResult(TNvReadResult &Result, std::exception_ptr &PeerError);
  void ReturnSegment(TNvBufferSegment *Segment);
  void ReleaseSegments();
  void CheckWriterNotCompleted();
  void CheckReaderNotCompleted();
  void Fire(const TNvMethod &Method);
  void FireCompletion(const TNvCompletionEvent &Event, const std::exception_ptr &E);

  bool FDisposed = false;
  TNvEventCallMode FEventsCallMode = TNvEventCallMode::ecDirectly;
  std::mutex FLock;
  Integer FMinimumSegmentSize;
  Int64 FPauseWriterThreshold;
  Int64 FResumeWriterThreshold;
  TNvCancellationToken *FReaderCancellationToken = nullptr;
  TNvCancellationToken *FWriterCancellationToken = nullptr;
  uint8_t FReaderState = sAwaiting;
  uint8_t FWriterState = 0;
  TNvMethod FOnReaderResumed;
  TNvMethod FOnWriterResumed;
  TEvent FReaderAwaiter{true, false};
  TEvent FWriterAwaiter{true, true};
  TNvCompletionEvent FOnReaderCompleted;
  TNvCompletionEvent FOnWriterCompleted;
  std::exception_ptr FOnCompleteReaderException;
  std::exception_ptr FOnCompleteWriterException;
  uint8_t FStateOperations = 0;
  TNvPipeReader FReader{*this};
  TNvPipeWriter FWriter{*this};
  Int64 FUnconsumedCount = 0;
  Int64 FUnflushedCount = 0;
  Int64 FLastExaminedOffset = -1;
  TNvBufferSegmentStack FBufferSegmentPool{16};
  TNvBufferSegment *FReadHead = nullptr;
  Integer FReadHeadOffset = 0;
  TNvBufferSegment *FReadTail = nullptr;
  Integer FReadTailOffset = 0;
  TNvBufferSegment *FWritingHead = nullptr;
  TNvMemoryRef FWritingMemory;
  Integer FWritingHeadBufferedCount = 0;
};

}  // namespace qn
