// The pipe with its writer and reader on two threads (also run under ThreadSanitizer):
// every byte arrives once and in order through back-pressure pauses, waits end by data,
// cancellation or completion, and callbacks reach the worker with their own exception copy.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/BaseExceptions.h"
#include "nvio/NvPipe.h"

namespace qn {
namespace {

constexpr Cardinal Generous = 20000;

Byte PatternByte(size_t I) { return static_cast<Byte>((I * 131 + I / 253) & 0xFF); }

TEST(NvPipeThreads, WriterAndReaderMoveEveryByteInOrder) {
  struct TCase {
    Integer MinimumSegmentSize;
    Int64 Pause;
    Int64 Resume;
    size_t Total;
  };
  // Small segments and thresholds pause and resume the writer all the time.
  const TCase Cases[] = {{64, -1, -1, 200000}, {4096, -1, -1, 1500000}, {4096, 0, 0, 500000}, {100, 300, 299, 50000}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.MinimumSegmentSize);
    TNvPipeOptions O;
    O.MinimumSegmentSize = C.MinimumSegmentSize;
    O.PauseWriterThreshold = C.Pause;
    O.ResumeWriterThreshold = C.Resume;
    TNvPipe Pipe(O);
    std::thread Writer([&] {
      size_t Sent = 0;
      size_t Step = 1;
      std::vector<Byte> Chunk;
      while (Sent < C.Total) {
        const size_t N = std::min<size_t>(C.Total - Sent, (Step * 997) % 9000 + 1);
        if (Step % 3 == 0) {
          Chunk.resize(N);
          for (size_t I = 0; I < N; ++I) {
            Chunk[I] = PatternByte(Sent + I);
          }
          Pipe.Writer().Write(TNvMemoryRef{Chunk.data(), 0, static_cast<Integer>(N)});
        } else {
          TNvMemoryRef M = Pipe.Writer().GetMemory(static_cast<Integer>(N));
          for (size_t I = 0; I < N; ++I) {
            M.Data()[I] = PatternByte(Sent + I);
          }
          Pipe.Writer().Advance(static_cast<Integer>(N));
          Pipe.Writer().Flush();
        }
        Sent += N;
        ++Step;
      }
      Pipe.Writer().Complete();
    });
    std::vector<Byte> Received;
    Received.reserve(C.Total);
    for (;;) {
      TNvReadResult R = Pipe.Reader().Read(Generous);
      const Int64 Len = R.Buffer ? R.Buffer->Length() : 0;
      // Keep a few bytes back while more may come: they are examined, not consumed.
      const Int64 Keep = R.IsCompleted ? 0 : std::min<Int64>(Len, 3);
      if (R.Buffer) {
        const TBytes Taken = R.Buffer->Slice(0, Len - Keep).ToArray();
        Received.insert(Received.end(), Taken.begin(), Taken.end());
        Pipe.Reader().AdvanceTo(R.Buffer->GetPosition(Len - Keep), R.Buffer->EndPos());
      } else {
        Pipe.Reader().AdvanceTo(TNvSequencePosition{});
      }
      if (R.IsCompleted) {
        break;
      }
    }
    Pipe.Reader().Complete();
    Writer.join();
    ASSERT_EQ(Received.size(), C.Total);
    for (size_t I = 0; I < C.Total; ++I) {
      if (Received[I] != PatternByte(I)) {
        FAIL() << "byte " << I;
      }
    }
  }
}

TEST(NvPipeThreads, AWaitingReadEndsByCancellationFromAnotherThread) {
  TNvPipe Pipe;
  std::thread Canceller([&] {
    // Before or during the reader's wait (nothing is committed), the read ends cancelled.
    Pipe.Reader().CancelPendingRead();
  });
  TNvReadResult R = Pipe.Reader().Read(Generous);
  Canceller.join();
  EXPECT_TRUE(R.IsCanceled);
  Pipe.Reader().AdvanceTo(TNvSequencePosition{});

  TNvCancellationToken Token;
  std::thread TokenCanceller([&] { Token.Cancel(); });
  // Before or during the wait: a cancelled token ends the read with its exception.
  try {
    (void)Pipe.Reader().Read(Generous, &Token);
    ADD_FAILURE() << "read not cancelled";
  } catch (const OperationCanceledException &E) {
    EXPECT_EQ(E.Message(), u"Operation canceled");
  }
  TokenCanceller.join();
}

TEST(NvPipeThreads, APausedFlushEndsWhenTheReaderCompletes) {
  TNvPipeOptions O;
  O.MinimumSegmentSize = 64;
  TNvPipe Pipe(O);  // pauses at 4096 unconsumed bytes
  std::atomic<bool> FlushReturned{false};
  TNvFlushResult Result;
  std::thread Writer([&] {
    std::vector<Byte> Data(5000, 1);
    Result = Pipe.Writer().Write(TNvMemoryRef{Data.data(), 0, 5000}, Generous);
    FlushReturned = true;
  });
  // The reader gives up without consuming: the writer's wait ends with completion.
  TNvReadResult R = Pipe.Reader().Read(Generous);
  ASSERT_NE(R.Buffer, nullptr);
  Pipe.Reader().Complete();
  Writer.join();
  EXPECT_TRUE(FlushReturned.load());
  EXPECT_TRUE(Result.IsCompleted);
}

TEST(NvPipeThreads, AsynchronousCallbacksRunOnTheWorkerWithACopyOfTheException) {
  TNvPipe Pipe;
  Pipe.SetEventsCallMode(TNvEventCallMode::ecAsynchronous);
  std::mutex M;
  TEvent Done(true, false);
  String Message;
  bool SameClass = false;
  bool OnWorker = false;
  Pipe.Reader().SetOnWriterCompleted([&](const std::exception_ptr &E) {
    std::lock_guard<std::mutex> G(M);
    OnWorker = InMainThread();
    try {
      std::rethrow_exception(E);
    } catch (const InvalidDataException &X) {
      SameClass = true;
      Message = X.Message();
    } catch (const Exception &X) {
      Message = X.Message();
    }
    Done.SetEvent();
  });
  Pipe.Writer().Complete(std::make_exception_ptr(InvalidDataException(u"record broken")));
  ASSERT_EQ(Done.WaitFor(Generous), TWaitResult::wrSignaled);
  std::lock_guard<std::mutex> G(M);
  EXPECT_TRUE(OnWorker);
  EXPECT_TRUE(SameClass);
  EXPECT_EQ(Message, u"record broken");
}

struct TResumeProbe {
  std::atomic<int> Calls{0};
  std::atomic<bool> OnWorker{false};
  TEvent Done{true, false};
  void Hit() {
    OnWorker = InMainThread();
    ++Calls;
    Done.SetEvent();
  }
};

TEST(NvPipeThreads, SynchronousResumeCallbackRunsOnTheWorker) {
  TNvPipe Pipe;
  Pipe.SetEventsCallMode(TNvEventCallMode::ecSynchronous);
  TResumeProbe Probe;
  Pipe.Reader().SetOnReadResumed(TNvMethod::Of<&TResumeProbe::Hit>(&Probe));
  std::thread Writer([&] {
    Byte B = 1;
    Pipe.Writer().Write(TNvMemoryRef{&B, 0, 1});
  });
  Writer.join();
  // Synchronous: it has run when the flush returned.
  EXPECT_EQ(Probe.Calls.load(), 1);
  EXPECT_TRUE(Probe.OnWorker.load());
}

}  // namespace
}  // namespace qn
