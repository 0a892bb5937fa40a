// The transport contract over a scripted fake: read-ahead, retrying write, close sequence
// and the asynchronous receive worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/RkVio.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

// TScriptedVio: receives come from a queue of chunks (each receive takes at most one chunk);
// an empty queue is end of stream, unless Blocking, when a receive waits for more.
class TScriptedVio : public TRkVio {
 public:
  // The call is made here, while the queue, its mutex and these overrides still exist. A base
  // destructor runs after they are gone, and its virtual calls would no longer reach this class.
  ~TScriptedVio() override { DestroyTransport(); }

  void Connect() override { TryConnect(); }

  // An empty chunk counts as an entry too: WaitForData then reports data, and the next receive
  // takes the entry and returns 0 bytes.
  void Push(const std::string &Chunk) {
    {
      std::lock_guard<std::mutex> L(FLock);
      FChunks.push_back(Chunk);
    }
    // Notifying after the lock is released lets the woken thread take the mutex at once.
    FCond.notify_all();
  }
  // ReceiveCount: how many receives reached the transport (safe while the worker reads).
  size_t ReceiveCount() {
    std::lock_guard<std::mutex> L(FLock);
    return ReceiveSizes.size();
  }
  // Arms one failure for the next ReadNoWait; a Code of 0 arms nothing. It does not notify, so a
  // thread already blocked in WaitForData notices only when a Push or an Abort wakes it or its
  // time-out ends.
  void FailNextReceive(Integer Code, const String &Text) {
    std::lock_guard<std::mutex> L(FLock);
    FFailCode = Code;
    FFailText = Text;
  }

  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override {
    std::unique_lock<std::mutex> L(FLock);
    // The size is recorded before the outcome is known, so failed and empty receives are counted
    // as well.
    ReceiveSizes.push_back(Count);
    ClearLastError();
    // An armed failure goes ahead of queued data and leaves the queue untouched. Clearing the code
    // makes the receive after it normal again.
    if (FFailCode != 0) {
      SetLastError(FFailText, FFailCode);
      FFailCode = 0;
      return 0;
    }
    if (FChunks.empty()) {
      return 0;
    }
    // Only the front chunk is served, even if Count has room for more. A 38-byte chunk read with
    // Count 16 gives 16 bytes and keeps 22 for the next receive.
    std::string &C = FChunks.front();
    Integer N = std::min<Integer>(Count, static_cast<Integer>(C.size()));
    std::memcpy(Buffer + Offset, C.data(), static_cast<size_t>(N));
    C.erase(0, static_cast<size_t>(N));
    // A used-up chunk must leave the queue, or WaitForData would go on reporting data that is not
    // there.
    if (C.empty()) {
      FChunks.pop_front();
    }
    return N;
  }

  // Sends counts each attempt, failed and stalled ones included. A stall returns 0 with the error
  // code clear, an error returns 0 with it set, and that code is how a caller tells them apart.
  Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) override {
    ++Sends;
    ClearLastError();
    if (WriteErrorCode != 0) {
      SetLastError(u"write failed", WriteErrorCode);
      return 0;
    }
    Integer N = std::min(Count, WriteLimit);
    if (WriteStalls > 0) {
      --WriteStalls;
      N = 0;
    }
    Written.append(reinterpret_cast<const char *>(Buffer) + Offset, static_cast<size_t>(N));
    return N;
  }

  // A negative time-out waits without limit. The result is true for data or an armed failure; a
  // wait ended by Abort or by the time-out alone returns false.
  bool WaitForData(Integer MillisecondsTimeout) override {
    std::unique_lock<std::mutex> L(FLock);
    auto Ready = [this] { return !FChunks.empty() || FFailCode != 0 || FWoken; };
    if (MillisecondsTimeout < 0) {
      FCond.wait(L, Ready);
    } else {
      FCond.wait_for(L, std::chrono::milliseconds(MillisecondsTimeout), Ready);
    }
    return !FChunks.empty() || FFailCode != 0;
  }

  void HalfClose() override { Steps.push_back("HalfClose"); }
  // The flag is set under the mutex, so a waiter cannot miss it between testing its condition and
  // going to sleep. The wake-up comes before the throw, so a waiting worker is released even when
  // this step fails.
  void Abort() override {
    Steps.push_back("Abort");
    {
      std::lock_guard<std::mutex> L(FLock);
      FWoken = true;
    }
    FCond.notify_all();
    if (AbortThrows) {
      throw Exception("abort failed");
    }
  }

  using TRkVio::Closing;

  // Holds the Count each receive asked for, not the bytes it got. The worker appends under FLock,
  // so a test that polls while it may be reading goes through ReceiveCount.
  std::vector<Integer> ReceiveSizes;
  std::vector<std::string> Steps;
  std::string Written;
  int Sends = 0;
  Integer WriteLimit = 1 << 30;
  // How many sends still answer 0 without an error; each stalled send uses up one.
  int WriteStalls = 0;
  Integer WriteErrorCode = 0;
  bool AbortThrows = false;

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<std::string> FChunks;
  Integer FFailCode = 0;
  String FFailText;
  // Never cleared once set: after an Abort, each later WaitForData returns without sleeping.
  bool FWoken = false;
};

// The string is sized to Count before the read and cut to the bytes received, so a short read
// shows up as a shorter string.
std::string ReadText(TRkVio &V, Integer Count) {
  std::string S(static_cast<size_t>(Count), '\0');
  Integer N = V.Read(reinterpret_cast<Byte *>(S.data()), 0, Count);
  S.resize(static_cast<size_t>(N));
  return S;
}

TEST(VioRead, SmallReadRefillsReadAheadOnce) {
  TScriptedVio V;
  V.Connect();
  V.Push(std::string(100, 'a'));
  EXPECT_EQ(ReadText(V, 5), std::string(5, 'a'));
  // A request for 5 bytes still asks the transport for a full read-ahead, which takes the whole
  // 100-byte chunk.
  ASSERT_EQ(V.ReceiveSizes, std::vector<Integer>{TRkVio::ReadAheadSize});
  EXPECT_EQ(ReadText(V, 95), std::string(95, 'a'));
  EXPECT_EQ(V.ReceiveSizes.size(), 1u) << "the 95 bytes come from the read-ahead";
}

TEST(VioRead, LargeReadBypassesReadAhead) {
  TScriptedVio V;
  V.Connect();
  V.Push(std::string(30, 'x'));
  ASSERT_EQ(ReadText(V, 20), std::string(20, 'x'));  // 10 stay in the read-ahead
  V.Push(std::string(3000, 'y'));
  V.Push(std::string(1086, 'z'));
  // The 10 buffered bytes go first, leaving 4096 - 10 = 4086 to ask for. That receive yields the
  // 3000-byte chunk, so the next asks for 4086 - 3000 = 1086.
  std::string S = ReadText(V, 4096);
  EXPECT_EQ(S, std::string(10, 'x') + std::string(3000, 'y') + std::string(1086, 'z'));
  // After the first refill: direct receives for the rest, sized to what is still missing.
  EXPECT_EQ(V.ReceiveSizes, (std::vector<Integer>{TRkVio::ReadAheadSize, 4086, 1086}));
}

TEST(VioRead, ShortReadAtEndOfStream) {
  TScriptedVio V;
  V.Connect();
  V.Push(std::string(40, 'p'));
  // The first receive brings 40 bytes and the next finds the queue empty. Zero bytes without an
  // error code means end of stream, so Read returns what it has.
  EXPECT_EQ(ReadText(V, 100).size(), 40u);
  EXPECT_EQ(V.LastErrorCode(), 0);
}

TEST(VioRead, RefillFailureStopsAtOnce) {
  TScriptedVio V;
  V.Connect();
  V.FailNextReceive(104, u"reset");
  // This chunk would satisfy a second receive, so the empty result and the single recorded receive
  // show that Read does not try again after an error.
  V.Push("later");
  EXPECT_EQ(ReadText(V, 10), "");
  EXPECT_EQ(V.ReceiveSizes.size(), 1u);
  EXPECT_EQ(V.LastErrorCode(), 104);
  EXPECT_EQ(V.LastError(), u"reset");
}

TEST(VioWrite, RetriesThreeIdleSendsWithTwoPauses) {
  TScriptedVio V;
  V.Connect();
  // More stalls than Write has attempts, so no send makes progress.
  V.WriteStalls = 100;
  const Byte Data[10] = {};
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(V.Write(Data, 0, 10), 0);
  auto Elapsed = std::chrono::steady_clock::now() - Start;
  EXPECT_EQ(V.Sends, 3);
  // The lower bound proves that Write pauses between sends; the upper one is wide so that a slow
  // machine does not fail the test.
  EXPECT_GE(Elapsed, 20ms);
  EXPECT_LT(Elapsed, 1s);
}

TEST(VioWrite, ProgressResetsIdleCountAndErrorStops) {
  struct TCase {
    const char *Name;
    Integer Limit;
    int Stalls;
    Integer ErrorCode;
    Integer Expected;
    int Sends;
  };
  // With a limit of 4 the sends carry 4, 4 and 2 bytes. With two stalls they carry 0, 0 and 10, so
  // the third send succeeds before idle sends end the write. The error row gives up after one
  // send.
  static const TCase Cases[] = {
      {"partial sends resume", 4, 0, 0, 10, 3},
      {"two stalls then all", 100, 2, 0, 10, 3},
      {"error code stops at once", 100, 0, 32, 0, 1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedVio V;
    V.Connect();
    V.WriteLimit = C.Limit;
    V.WriteStalls = C.Stalls;
    V.WriteErrorCode = C.ErrorCode;
    const Byte Data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(V.Write(Data, 0, 10), C.Expected);
    EXPECT_EQ(V.Sends, C.Sends);
    if (C.Expected == 10) {
      EXPECT_EQ(V.Written, "0123456789");
    }
  }
}

TEST(VioClose, FiresOnCloseOnceAndRunsStepsOnce) {
  TScriptedVio V;
  V.Connect();
  int Fired = 0;
  V.SetOnClose([&](TRkVio &Sender) {
    EXPECT_EQ(&Sender, &V);
    ++Fired;
  });
  EXPECT_TRUE(V.Connected());
  V.Close();
  V.Close();
  EXPECT_EQ(Fired, 1);
  EXPECT_EQ(V.Steps, (std::vector<std::string>{"HalfClose", "Abort"}));
  EXPECT_FALSE(V.Connected());
  // A new connect reopens; the next close runs again with a newly assigned handler.
  V.Connect();
  EXPECT_TRUE(V.Connected());
  // Adding 10 shows which handler ran: 1 + 10 = 11, while the first handler running again would
  // give 2.
  V.SetOnClose([&](TRkVio &) { Fired += 10; });
  V.Close();
  EXPECT_EQ(Fired, 11);
}

TEST(VioClose, FailingStepStillFiresOnCloseAndHandlerErrorsAreSwallowed) {
  TScriptedVio V;
  V.Connect();
  V.AbortThrows = true;
  int Fired = 0;
  V.SetOnClose([&](TRkVio &) {
    ++Fired;
    throw Exception("handler failed");
  });
  // The failure leaves Close only after OnClose has run, as the count below shows.
  EXPECT_THROW(V.Close(), Exception);
  EXPECT_EQ(Fired, 1);
}

TEST(VioTimeout, WritingTimeoutSetsReceiveThenConnectionTimeout) {
  // The overrides record the calls without passing them on, so the list shows both the order and
  // the value handed to each setter.
  struct TRecordingVio : TScriptedVio {
    void SetReceiveTimeout(Integer V) override { Calls.push_back("receive=" + std::to_string(V)); }
    void SetConnectionTimeout(Integer V) override { Calls.push_back("connection=" + std::to_string(V)); }
    std::vector<std::string> Calls;
  } V;
  V.SetTimeout(7);
  EXPECT_EQ(V.Calls, (std::vector<std::string>{"receive=7", "connection=7"}));
  EXPECT_EQ(V.GetTimeout(), 0) << "the base receive time-out reader answers 0";
}

// The asynchronous receive: the callback runs on the worker and completes with EndReceive.
class VioAsync : public ::testing::Test {
 protected:
  void SetUp() override { V.Connect(); }

  // WaitUntil: polls Cond for up to two seconds.
  template <class F>
  bool WaitUntil(F Cond) {
    // 200 rounds of 10 ms make the two seconds. Cond is called without a lock, so it must itself
    // lock whatever the worker writes.
    for (int I = 0; I < 200; ++I) {
      if (Cond()) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return Cond();
  }

  TScriptedVio V;
  TBytes Buffer = TBytes(64);
  // Guards Received and Threads, which the callbacks fill on the worker thread.
  std::mutex Lock;
  std::vector<Integer> Received;
  std::vector<std::thread::id> Threads;
};

TEST_F(VioAsync, CallbackRunsOnWorkerAndEndReceiveReadsIntoBuffer) {
  V.BeginReceive(
      Buffer, 4, 16,
      [&](const std::shared_ptr<INvAsyncResult> &R) {
        Integer N = V.EndReceive(R);
        std::lock_guard<std::mutex> L(Lock);
        Received.push_back(N);
        Threads.push_back(std::this_thread::get_id());
      },
      nullptr);
  // The queue is still empty, so the first receive is pending and a second one must be refused.
  // This has to come before the Push, which would let the first complete. The inner catch checks
  // the message and rethrows for EXPECT_THROW.
  EXPECT_THROW(
      {
        try {
          V.BeginReceive(
              Buffer, 0, 1, [](const std::shared_ptr<INvAsyncResult> &) {}, nullptr);
        } catch (const Exception &E) {
          EXPECT_EQ(E.Message(), u"Input/Output error");
          throw;
        }
      },
      Exception);
  V.Push("hello world, this is more than sixteen");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> L(Lock);
    return !Received.empty();
  }));
  {
    std::lock_guard<std::mutex> L(Lock);
    EXPECT_EQ(Received, std::vector<Integer>{16});
    EXPECT_NE(Threads[0], std::this_thread::get_id());
  }
  // Offset 4 and count 16 fill bytes 4 to 19 of the buffer.
  EXPECT_EQ(std::string(Buffer.begin() + 4, Buffer.begin() + 20), "hello world, thi");
  // The transport was asked for exactly 16 bytes, so the asynchronous path does not fill the
  // read-ahead.
  EXPECT_EQ(V.ReceiveSizes.back(), 16);
  // The worker is paused now: a second receive picks up the rest.
  V.BeginReceive(
      Buffer, 0, 64,
      [&](const std::shared_ptr<INvAsyncResult> &R) {
        Integer N = V.EndReceive(R);
        std::lock_guard<std::mutex> L(Lock);
        Received.push_back(N);
      },
      nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> L(Lock);
    return Received.size() == 2;
  }));
  // 64 bytes were asked for, but the chunk had only 38 - 16 = 22 left.
  EXPECT_EQ(Received[1], 22);
}

TEST_F(VioAsync, EndReceiveWithoutPendingReceiveFails) {
  EXPECT_THROW(V.EndReceive(nullptr), Exception);
  V.BeginReceive(
      Buffer, 0, 8, [&](const std::shared_ptr<INvAsyncResult> &R) { V.EndReceive(R); }, nullptr);
  V.Push("x");
  ASSERT_TRUE(WaitUntil([&] { return V.ReceiveCount() == 1; }));
  // The count rises inside ReadNoWait, before EndReceive has returned on the worker. The pause
  // gives it time to finish, so the next call finds no pending receive.
  std::this_thread::sleep_for(20ms);
  EXPECT_THROW(V.EndReceive(nullptr), Exception) << "the receive completed already";
}

TEST_F(VioAsync, FailedReceiveRaisesSocketExceptionUnlessClosing) {
  std::mutex M;
  std::string Outcome;
  V.BeginReceive(
      Buffer, 0, 8,
      [&](const std::shared_ptr<INvAsyncResult> &R) {
        std::string Got;
        try {
          V.EndReceive(R);
          Got = "no error";
        } catch (const SocketException &E) {
          Got = std::string(E.what()) + "/" + std::to_string(E.ErrorCode());
        }
        std::lock_guard<std::mutex> L(M);
        Outcome = Got;
      },
      nullptr);
  // Armed before the Push because arming does not wake the worker; the other order could let it
  // take the empty chunk as a normal receive.
  V.FailNextReceive(104, u"Connection reset");
  V.Push("");  // wakes the worker
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> L(M);
    return !Outcome.empty();
  }));
  EXPECT_EQ(Outcome, "Connection reset/104");
  // The failed receive ends the worker, which closes the transport.
  EXPECT_TRUE(WaitUntil([&] { return V.Closing(); }));
}

TEST_F(VioAsync, CloseFromInsideCallbackDoesNotWaitForItself) {
  std::atomic<bool> Returned{false};
  int Fired = 0;
  V.SetOnClose([&](TRkVio &) { ++Fired; });
  V.BeginReceive(
      Buffer, 0, 8,
      [&](const std::shared_ptr<INvAsyncResult> &) {
        // This runs on the worker thread. A Close that waited here for the worker to end would
        // never return, and Returned would stay false.
        V.Close();
        Returned = true;
      },
      nullptr);
  V.Push("data");
  ASSERT_TRUE(WaitUntil([&] { return Returned.load(); }));
  // Fired is a plain int: the worker changes it before storing Returned, and the test reads it
  // after loading Returned, which orders the two accesses.
  EXPECT_EQ(Fired, 1);
  V.Close();  // the owner's close now waits for the worker and frees it
  EXPECT_EQ(Fired, 1);
}

TEST_F(VioAsync, NonBlockingRaisesOnAsyncReceiveUntilPaused) {
  std::atomic<int> Events{0};
  V.SetOnAsyncReceive([&](TRkVio &Sender) {
    Byte B[4];
    Sender.ReadNoWait(B, 0, 4);  // consumes, so the event does not repeat
    ++Events;
  });
  V.SetNonBlocking(true);
  V.Push("abcd");
  ASSERT_TRUE(WaitUntil([&] { return Events.load() == 1; }));
  V.SetNonBlocking(false);
  V.Push("efgh");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Events.load(), 1) << "a paused worker raises nothing";
  // No new Push is needed: "efgh" stayed in the queue during the pause and raises the second
  // event.
  V.SetNonBlocking(true);
  ASSERT_TRUE(WaitUntil([&] { return Events.load() == 2; }));
}

TEST_F(VioAsync, StopAsyncEndsWorkerWhichClosesTransport) {
  std::atomic<int> Fired{0};
  V.SetOnClose([&](TRkVio &) { ++Fired; });
  // Starts the worker, so that StopAsync has something to end.
  V.BeginReceive(
      Buffer, 0, 8, [](const std::shared_ptr<INvAsyncResult> &) {}, nullptr);
  V.StopAsync();
  // StopAsync does not interrupt a worker already waiting for data: it ends when that wait
  // returns. Data arriving releases it whichever side of the wait the stop came.
  V.Push("x");
  ASSERT_TRUE(WaitUntil([&] { return Fired.load() == 1; }));
  EXPECT_TRUE(V.Closing());
}

}  // namespace
}  // namespace qn
