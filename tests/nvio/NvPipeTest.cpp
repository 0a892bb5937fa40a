// The pipe on one thread: commit and read, positions, back-pressure, cancellation,
// completion and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/BaseExceptions.h"
#include "nvio/NvPipe.h"

namespace qn {
namespace {

// Drives a pipe from a single thread, so nothing else can end a wait: each call has to answer at
// once, time out or throw. Bytes are placed in memory from GetMemory, counted by Advance and
// committed by Flush, Write or Complete; TryRead then lends them out as a sequence, and AdvanceTo
// ends that read and says what was consumed and what was only examined. Callbacks run inside the
// call that triggers them, which is why counters are checked right after it. MessageOf turns an
// expected exception into its text, while other types escape and fail the test.
template <typename TEx, typename F>
String MessageOf(F &&Call) {
  try {
    Call();
  } catch (const TEx &E) {
    return E.Message();
  }
  return u"<no exception>";
}

// Leaves the bytes advanced but uncommitted, so the caller decides whether Flush, Write or
// Complete makes them visible. GetMemory may hand out more than the hint, hence the check for at
// least that length.
void WriteBytes(TNvPipeWriter &W, const std::vector<Byte> &Bytes) {
  TNvMemoryRef M = W.GetMemory(static_cast<Integer>(Bytes.size()));
  ASSERT_GE(M.Length, static_cast<Integer>(Bytes.size()));
  std::memcpy(M.Data(), Bytes.data(), Bytes.size());
  W.Advance(static_cast<Integer>(Bytes.size()));
}

std::vector<Byte> Pattern(size_t N, size_t Seed = 0) {
  std::vector<Byte> V(N);
  for (size_t I = 0; I < N; ++I) {
    // I * 7 alone repeats every 256 bytes; adding I >> 8 shifts each following run by one (index 0
    // gives 0, index 256 gives 1), so a block swapped with its neighbour shows up.
    V[I] = static_cast<Byte>((I + Seed) * 7 + (I >> 8));
  }
  return V;
}

// Counts callback hits. Method() binds this very instance, so the counter must be alive whenever
// the callback fires.
struct TCounter {
  int Calls = 0;
  void Hit() { ++Calls; }
  TNvMethod Method() { return TNvMethod::Of<&TCounter::Hit>(this); }
};

TEST(NvPipe, CommittedBytesReachTheReaderAndAdvanceEmptiesIt) {
  TNvPipe Pipe;
  TNvReadResult R;
  // A failed TryRead opens no read operation: no AdvanceTo is owed, and TryRead may be called
  // again.
  EXPECT_FALSE(Pipe.Reader().TryRead(R));
  EXPECT_EQ(R.Buffer, nullptr);
  WriteBytes(Pipe.Writer(), {1, 2, 3});
  // Advanced but not flushed: not visible yet.
  EXPECT_FALSE(Pipe.Reader().TryRead(R));
  TNvFlushResult F = Pipe.Writer().Flush();
  EXPECT_FALSE(F.IsCompleted);
  EXPECT_FALSE(F.IsCanceled);
  EXPECT_EQ(Pipe.Length(), 3);
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  ASSERT_NE(R.Buffer, nullptr);
  EXPECT_EQ(R.Buffer->ToArray(), (std::vector<Byte>{1, 2, 3}));
  // Consume one, examine everything: the rest stays, the reader waits for more.
  Pipe.Reader().AdvanceTo(R.Buffer->GetPosition(1), R.Buffer->EndPos());
  EXPECT_FALSE(Pipe.Reader().TryRead(R));
  WriteBytes(Pipe.Writer(), {4});
  Pipe.Writer().Flush();
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  // The new commit lies beyond the examined position and wakes the read; the unconsumed 2 and 3
  // come again in front of it.
  EXPECT_EQ(R.Buffer->ToArray(), (std::vector<Byte>{2, 3, 4}));
  Pipe.Reader().AdvanceTo(R.Buffer->EndPos());
  EXPECT_EQ(Pipe.Length(), 0);
  EXPECT_FALSE(Pipe.Reader().TryRead(R));
}

TEST(NvPipe, ReadOperationsMustPairWithAdvance) {
  TNvPipe Pipe;
  WriteBytes(Pipe.Writer(), {1});
  Pipe.Writer().Flush();
  TNvReadResult R;
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  TNvReadResult Again;
  // The refused second call leaves the first read open, so R can still be advanced below.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Reader().TryRead(Again); }),
            u"Reading is already in progress");
  // Nothing is consumed and nothing counts as examined, so the same byte can be read again at
  // once. Examining up to the end would make the next TryRead fail until more data came.
  Pipe.Reader().AdvanceTo(R.Buffer->StartPos());
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Reader().AdvanceTo(TNvSequencePosition{}); }),
            u"No reading operation to complete");
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  EXPECT_EQ(
      MessageOf<InvalidOperationException>([&] { Pipe.Reader().AdvanceTo(R.Buffer->EndPos(), R.Buffer->StartPos()); }),
      u"The examined position must be greater than or equal to the consumed position");
}

TEST(NvPipe, ArgumentsAndStatesAreChecked) {
  TNvPipe Pipe;
  EXPECT_EQ(MessageOf<ArgumentException>([&] { Pipe.Writer().GetMemory(-1); }), u"SizeHint");
  TNvMemoryRef M = Pipe.Writer().GetMemory(10);
  // The limit is the memory handed out, which may be longer than the 10 bytes asked for, so the
  // test goes one past M.Length.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { Pipe.Writer().Advance(M.Length + 1); }), u"Count");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { Pipe.Writer().Advance(-1); }), u"Count");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { Pipe.Writer().SetOnReaderCompleted(nullptr); }), u"Event");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Reset(); }),
            u"Both reader and writer has to be completed to be able to reset the pipe");
  // From here only the writer is completed; the reader's own check is reached after its separate
  // Complete.
  Pipe.Writer().Complete();
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Writer().GetMemory(); }),
            u"Writing is not allowed after writer was completed");
  Pipe.Reader().Complete();
  TNvReadResult R;
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Reader().TryRead(R); }),
            u"Reading is not allowed after reader was completed");
}

TEST(NvPipe, FlushWithNothingAdvancedReturnsAtOnceWithoutWakingTheReader) {
  TNvPipe Pipe;
  TCounter Resumed;
  Pipe.Reader().SetOnReadResumed(Resumed.Method());
  EXPECT_EQ(Resumed.Calls, 0);  // stored: the reader waits for data
  TNvFlushResult F = Pipe.Writer().Flush();
  EXPECT_FALSE(F.IsCompleted);
  EXPECT_EQ(Resumed.Calls, 0);
  WriteBytes(Pipe.Writer(), {5});
  Pipe.Writer().Flush();
  // The commit fires the callback and drops it, so the next flush finds nothing to call until it
  // is registered again.
  EXPECT_EQ(Resumed.Calls, 1);
  // Once per registration.
  WriteBytes(Pipe.Writer(), {6});
  Pipe.Writer().Flush();
  EXPECT_EQ(Resumed.Calls, 1);
  // Registered while data waits: fired at once.
  Pipe.Reader().SetOnReadResumed(Resumed.Method());
  EXPECT_EQ(Resumed.Calls, 2);
  Pipe.Reader().Complete();
  // Once the reader has completed, even a flush with nothing advanced reports it.
  EXPECT_TRUE(Pipe.Writer().Flush().IsCompleted);
}

TEST(NvPipe, CancelPendingReadAnswersOnceWithWhatIsCommitted) {
  TNvPipe Pipe;
  // No read is waiting, so the request is remembered and the next TryRead succeeds without data.
  Pipe.Reader().CancelPendingRead();
  TNvReadResult R;
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  EXPECT_TRUE(R.IsCanceled);
  EXPECT_EQ(R.Buffer, nullptr);
  // A cancelled read without a buffer is still an open read and must be ended; the empty position
  // consumes nothing.
  Pipe.Reader().AdvanceTo(TNvSequencePosition{});
  EXPECT_FALSE(Pipe.Reader().TryRead(R));

  WriteBytes(Pipe.Writer(), {1, 2});
  Pipe.Writer().Flush();
  TNvReadResult First;
  ASSERT_TRUE(Pipe.Reader().TryRead(First));
  // Examining everything makes sure that only the cancellation can let the next TryRead succeed.
  Pipe.Reader().AdvanceTo(First.Buffer->StartPos(), First.Buffer->EndPos());
  Pipe.Reader().CancelPendingRead();
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  EXPECT_TRUE(R.IsCanceled);
  ASSERT_NE(R.Buffer, nullptr);
  EXPECT_EQ(R.Buffer->ToArray(), (std::vector<Byte>{1, 2}));
  Pipe.Reader().AdvanceTo(R.Buffer->StartPos(), R.Buffer->EndPos());
  EXPECT_FALSE(Pipe.Reader().TryRead(R));
}

TEST(NvPipe, DefaultThresholdsPauseAndResumeTheWriter) {
  TNvPipe Pipe;
  EXPECT_EQ(Pipe.PauseWriterThreshold(), 262144);
  EXPECT_EQ(Pipe.ResumeWriterThreshold(), 65536);
  const std::vector<Byte> Block = Pattern(65536);
  // Three blocks make 196608 bytes, still below the pause threshold of 262144, so these writes
  // return without waiting.
  for (int I = 0; I < 3; ++I) {
    Pipe.Writer().Write(TNvMemoryRef{const_cast<Byte *>(Block.data()), 0, 65536});
  }
  // The fourth block reaches the threshold: the flush waits, here until its time-out.
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] {
              Pipe.Writer().Write(TNvMemoryRef{const_cast<Byte *>(Block.data()), 0, 65536}, 20);
            }),
            u"The writing timed out after 20 milliseconds");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Writer().GetResult(); }),
            u"Can not GetResult unless awaiter is completed");
  TCounter Resumed;
  // The writer is still paused, so the callback is stored instead of fired.
  Pipe.Writer().SetOnFlushResumed(Resumed.Method());
  EXPECT_EQ(Resumed.Calls, 0);
  TNvReadResult R;
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  // The write that timed out had already committed its block: only the wait was given up, so
  // repeating the write would send the bytes twice.
  EXPECT_EQ(R.Buffer->Length(), 262144);
  // Down to exactly 65536 unconsumed: still paused.
  Pipe.Reader().AdvanceTo(R.Buffer->GetPosition(262144 - 65536));
  EXPECT_EQ(Resumed.Calls, 0);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Pipe.Writer().GetResult(); }),
            u"Can not GetResult unless awaiter is completed");
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  // One more byte leaves 65535, the first count below the resume threshold. That completes the
  // pending flush, fires the callback and makes GetResult legal.
  Pipe.Reader().AdvanceTo(R.Buffer->GetPosition(1));
  EXPECT_EQ(Resumed.Calls, 1);
  EXPECT_FALSE(Pipe.Writer().GetResult().IsCanceled);
  // With a time-out of 0 this flush would throw if the writer were still paused.
  EXPECT_FALSE(Pipe.Writer().Flush(0).IsCompleted);
}

TEST(NvPipe, ZeroThresholdsNeverPause) {
  TNvPipeOptions O;
  O.PauseWriterThreshold = 0;
  O.ResumeWriterThreshold = 0;
  TNvPipe Pipe(O);
  const std::vector<Byte> Block = Pattern(100000);
  // The 1200000 bytes go far beyond the default threshold, and the time-out of 0 turns any pause
  // into an exception.
  for (int I = 0; I < 12; ++I) {
    EXPECT_FALSE(Pipe.Writer().Write(TNvMemoryRef{const_cast<Byte *>(Block.data()), 0, 100000}, 0).IsCanceled);
  }
  EXPECT_EQ(Pipe.Length(), 1200000);
}

TEST(NvPipe, CancelPendingFlushIsReportedOnce) {
  TNvPipe Pipe;
  // Nothing is pending yet; the request is kept for the next flush, which uses it up.
  Pipe.Writer().CancelPendingFlush();
  EXPECT_TRUE(Pipe.Writer().Flush().IsCanceled);
  EXPECT_FALSE(Pipe.Writer().Flush().IsCanceled);
}

TEST(NvPipe, WriterCompletionReachesTheReaderWithOrWithoutAnException) {
  {
    TNvPipe Pipe;
    WriteBytes(Pipe.Writer(), {1, 2});
    Pipe.Writer().Complete();  // commits too
    TNvReadResult R;
    ASSERT_TRUE(Pipe.Reader().TryRead(R));
    EXPECT_TRUE(R.IsCompleted);
    EXPECT_EQ(R.Buffer->ToArray(), (std::vector<Byte>{1, 2}));
    Pipe.Reader().AdvanceTo(R.Buffer->EndPos());
    // A completed writer never leaves the reader waiting.
    EXPECT_TRUE(Pipe.Reader().TryRead(R));
    EXPECT_TRUE(R.IsCompleted);
  }
  {
    TNvPipe Pipe;
    Pipe.Writer().Complete(std::make_exception_ptr(InvalidDataException(u"bad record")));
    TNvReadResult R;
    // The throwing TryRead opens no read, so the next call needs no AdvanceTo before it.
    EXPECT_EQ(MessageOf<InvalidDataException>([&] { Pipe.Reader().TryRead(R); }), u"bad record");
    // The reader took the exception over: the next result only reports completion.
    ASSERT_TRUE(Pipe.Reader().TryRead(R));
    EXPECT_TRUE(R.IsCompleted);
  }
  {
    TNvPipe Pipe;
    Pipe.Reader().Complete(std::make_exception_ptr(OperationCanceledException(u"reader gone")));
    // The same rule in the other direction: the writer gets the reader's exception once, then
    // plain completion.
    EXPECT_EQ(MessageOf<OperationCanceledException>([&] { Pipe.Writer().Flush(); }), u"reader gone");
    EXPECT_TRUE(Pipe.Writer().Flush().IsCompleted);
  }
}

TEST(NvPipe, CompletionCallbacksGetTheExceptionDirectly) {
  TNvPipe Pipe;
  std::vector<String> Seen;
  // Rethrowing is how the handler gets at the message; its catch by the base class Exception
  // accepts the InvalidDataException passed in below.
  Pipe.Reader().SetOnWriterCompleted([&](const std::exception_ptr &E) {
    try {
      std::rethrow_exception(E);
    } catch (const Exception &X) {
      Seen.push_back(X.Message());
    }
  });
  Pipe.Writer().Complete(std::make_exception_ptr(InvalidDataException(u"writer failed")));
  EXPECT_EQ(Seen, (std::vector<String>{u"writer failed"}));
  // The callback consumed it: the next read does not raise it again.
  TNvReadResult R;
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  EXPECT_TRUE(R.IsCompleted);
  // Registered after the reader completed: fired at once without an exception.
  Pipe.Reader().AdvanceTo(TNvSequencePosition{});
  Pipe.Reader().Complete();
  bool Fired = false;
  // Fired becomes true only if the handler ran and got a null exception pointer, so one flag
  // checks both.
  Pipe.Writer().SetOnReaderCompleted([&](const std::exception_ptr &E) { Fired = E == nullptr; });
  EXPECT_TRUE(Fired);
}

TEST(NvPipe, WriteSpansSegmentsAfterBytesAdvancedBeforeIt) {
  TNvPipe Pipe;
  // The other seed makes the head differ from the start of Big, so lost or swapped bytes cannot go
  // unnoticed.
  const std::vector<Byte> Head = Pattern(10, 99);
  WriteBytes(Pipe.Writer(), Head);
  const std::vector<Byte> Big = Pattern(10000);
  // The ten bytes advanced earlier are committed together with this block and stay in front of it:
  // 10 + 10000 = 10010.
  Pipe.Writer().Write(TNvMemoryRef{const_cast<Byte *>(Big.data()), 0, 10000});
  TNvReadResult R;
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  std::vector<Byte> Expected = Head;
  Expected.insert(Expected.end(), Big.begin(), Big.end());
  EXPECT_EQ(R.Buffer->ToArray(), Expected);
  EXPECT_FALSE(R.Buffer->IsSingleSegment());
  EXPECT_EQ(R.Buffer->Length(), 10010);
  // Every segment consumed goes back to the spare stack for the next writes.
  Pipe.Reader().AdvanceTo(R.Buffer->EndPos());
  EXPECT_GE(Pipe.SpareSegmentCount(), 2);
}

TEST(NvPipe, ResetAfterBothSidesCompletedAcceptsWritesAgain) {
  TNvPipe Pipe;
  WriteBytes(Pipe.Writer(), {1, 2, 3});
  Pipe.Writer().Flush();
  Pipe.Writer().Complete();
  Pipe.Reader().Complete();
  Pipe.Reset();
  EXPECT_EQ(Pipe.Length(), 0);
  TNvReadResult R;
  // False shows that Reset dropped the unread 1, 2, 3 and the writer's completion too; a completed
  // writer would have made TryRead succeed.
  EXPECT_FALSE(Pipe.Reader().TryRead(R));
  WriteBytes(Pipe.Writer(), {9});
  Pipe.Writer().Flush();
  ASSERT_TRUE(Pipe.Reader().TryRead(R));
  EXPECT_EQ(R.Buffer->ToArray(), (std::vector<Byte>{9}));
  EXPECT_FALSE(R.IsCompleted);
}

TEST(NvPipe, ReadTimesOutAndHonoursACancelledToken) {
  TNvPipe Pipe;
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { Pipe.Reader().Read(10); }),
            u"The reading timed out after 10 milliseconds");
  TNvCancellationToken Token;
  Token.Cancel();
  // INFINITE rules out a time-out, so only the token can end this read; it is cancelled
  // beforehand, and the call does not hang.
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { Pipe.Reader().Read(INFINITE, &Token); }),
            u"Operation canceled");
}

}  // namespace
}  // namespace qn
