/*
 * Tests the cancellation token's callbacks, state and waiting, and the exception that gathers
 * callback failures. TListener stands in for a client: it counts its calls, notes the thread it
 * ran on and can be told to throw. Most tests register listeners, call Cancel and then read those
 * counters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/BaseExceptions.h"
#include "base/NvCancellationToken.h"

namespace qn {
namespace {

struct TListener {
  TNvCancellationToken *Token = nullptr;
  int Calls = 0;
  std::thread::id Thread;
  const char *Failure = nullptr;
  bool FailWithArgument = false;

  void OnCancel() {
    ++Calls;
    // Lets a test tell whether a callback ran on the cancelling or the registering thread.
    Thread = std::this_thread::get_id();
    if (Failure != nullptr) {
      // Two exception types, so that the aggregate test can check that each failure keeps its own.
      if (FailWithArgument) {
        throw ArgumentException(Failure);
      }
      throw InvalidDataException(Failure);
    }
  }
  // Removes its own entry while Cancel is still running the callbacks.
  void Unhook() {
    ++Calls;
    Token->Unregister(TNotifyMethod::Of<&TListener::Unhook>(this));
  }
  // Builds a new value at each call, so duplicate detection and Unregister have to compare the
  // bound object and function.
  TNotifyMethod Method() { return TNotifyMethod::Of<&TListener::OnCancel>(this); }
};

TEST(CancellationToken, CallbacksRunOnceInOrderAndLateOnesRunAtOnce) {
  TNvCancellationToken Token;
  TListener A, B, Late, Self;
  Self.Token = &Token;
  Token.Register(A.Method());
  Token.Register(B.Method());
  Token.Register(B.Method());  // an equal entry is not added again
  Token.Register(TNotifyMethod::Of<&TListener::Unhook>(&Self));
  // An empty method is accepted, and the later Cancel must cope with it.
  Token.Register(TNotifyMethod{});
  EXPECT_FALSE(Token.IsCancellationRequested());
  Token.ThrowIfCancellationRequested();

  Token.Cancel();
  EXPECT_EQ(A.Calls, 1);
  EXPECT_EQ(B.Calls, 1);
  EXPECT_EQ(Self.Calls, 1);  // a callback may touch the token without deadlock
  EXPECT_EQ(Token.State(), TNvCancellationTokenState::ctsCanceled);
  Token.Cancel();  // the second Cancel runs nothing
  EXPECT_EQ(A.Calls, 1);

  // The token is already cancelled, so the callback runs inside Register itself.
  std::thread Other([&] { Token.Register(Late.Method()); });
  // Read before join, since a joined thread object no longer reports its id.
  std::thread::id OtherId = Other.get_id();
  Other.join();
  EXPECT_EQ(Late.Calls, 1);
  EXPECT_EQ(Late.Thread, OtherId);  // on the registering thread

  try {
    Token.ThrowIfCancellationRequested();
    ADD_FAILURE();
  } catch (const OperationCanceledException &E) {
    EXPECT_STREQ(E.what(), "Operation canceled");
  }

  Token.ReInit();
  EXPECT_FALSE(Token.IsCancellationRequested());
  Token.Cancel();
  EXPECT_EQ(A.Calls, 1);  // ReInit forgot the callbacks
}

TEST(CancellationToken, RegisterTwiceUnregisterOnceLeavesNoEntry) {
  TNvCancellationToken Token;
  TListener A, B;
  Token.Register(A.Method());
  Token.Register(B.Method());
  Token.Register(A.Method());
  Token.Unregister(A.Method());
  Token.Unregister(A.Method());  // absent: nothing
  Token.Cancel();
  EXPECT_EQ(A.Calls, 0);
  EXPECT_EQ(B.Calls, 1);
}

// Mid stands between two failing listeners to show that one failure does not stop the rest. Cancel
// throws only after all three have run, with the messages joined in registration order.
TEST(CancellationToken, FailingCallbacksAreCollected) {
  TNvCancellationToken Token;
  TListener A, Mid, B;
  A.Failure = "A";
  A.FailWithArgument = true;
  B.Failure = "B";
  Token.Register(A.Method());
  Token.Register(Mid.Method());
  Token.Register(B.Method());
  try {
    Token.Cancel();
    ADD_FAILURE() << "no aggregate";
  } catch (const AggregateException &E) {
    EXPECT_EQ(E.Message(), u"A\r\nB");
    ASSERT_EQ(E.Exceptions().size(), 2u);
    // The casts succeed only if the original exception objects were kept rather than copied into a
    // base type.
    EXPECT_NE(dynamic_cast<const ArgumentException *>(E.Exceptions()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const InvalidDataException *>(E.Exceptions()[1].get()), nullptr);
  }
  EXPECT_EQ(A.Calls + Mid.Calls + B.Calls, 3);
  // The token counts as cancelled even though Cancel threw.
  EXPECT_EQ(Token.State(), TNvCancellationTokenState::ctsCanceled);
}

TEST(CancellationToken, DelayWakesOnCancelFromAnotherThread) {
  TNvCancellationToken Token;
  auto Start = std::chrono::steady_clock::now();
  std::thread Canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Token.Cancel();
  });
  // EXPECT, not ASSERT: on failure the test must still reach join, as destroying a joinable thread
  // ends the process. The delay is far longer than the 10 seconds allowed below, so waiting it out
  // would fail.
  EXPECT_THROW(Token.Delay(20000), OperationCanceledException);
  Canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
  EXPECT_THROW(Token.Delay(0), OperationCanceledException);  // already cancelled

  TNvCancellationToken Quiet;
  Quiet.Delay(1);  // a plain time-out returns normally
  EXPECT_TRUE(Quiet.CanBeCanceled());
}

// Empty messages add no separator either: four entries, two of them empty, give just "x\r\ny".
TEST(AggregateException, SkipsEmptyMessages) {
  AggregateException::TExceptions List = {std::make_shared<Exception>(u""), std::make_shared<Exception>(u"x"),
                                          std::make_shared<Exception>(u""), std::make_shared<Exception>(u"y")};
  EXPECT_EQ(AggregateException(List).Message(), u"x\r\ny");
  EXPECT_EQ(ArgumentException().Message(), u"");
  EXPECT_EQ(InvalidOperationException("busy").Message(), u"busy");
}

}  // namespace
}  // namespace qn
