// Write buffering, line reading and buffered reads of the web handler.
#include <gtest/gtest.h>

#include "http/support/MemoryWebHandler.h"

namespace qn {
namespace {

using test::TMemoryWebHandler;

std::vector<size_t> WriteSizes(const TMemoryWebHandler &H) {
  std::vector<size_t> R;
  // Writes holds one entry for each write that reached the transport, so the sizes show where the
  // handler cut the data.
  for (const auto &W : H.Writes) {
    R.push_back(W.size());
  }
  return R;
}

TEST(WebHandler, WriteBufferingGathersSmallWrites) {
  struct Case {
    const char *Name;
    std::vector<Integer> Writes;
    std::vector<size_t> RawBeforeEnd;
    std::vector<size_t> RawAfterEnd;
  };
  // The buffer holds 16384 bytes. In the first row 100 + 16300 = 16400 sends a full buffer and
  // keeps 16, and 50 more make 66. In the third, 10 bytes leave room for 16374 of the 30760, and
  // the remaining 14386 go straight out. In the fourth the remaining 14326 are few enough to be
  // kept until buffering ends.
  const Case Cases[] = {
      {"fill and spill", {100, 16300, 50}, {16384}, {16384, 66}},
      {"large write on empty buffer goes through", {20000}, {20000}, {20000}},
      {"large rest after a full buffer goes through", {10, 30760}, {16384, 14386}, {16384, 14386}},
      {"rest below the limit is kept", {10, 30700}, {16384}, {16384, 14326}},
      {"nothing waiting", {}, {}, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryWebHandler *H = new TMemoryWebHandler;
    H->BeginWriteBuffering();
    std::string All;
    for (Integer N : C.Writes) {
      std::string Data(static_cast<size_t>(N), '\0');
      for (size_t I = 0; I < Data.size(); ++I) {
        // The alphabet pattern runs on across the writes by way of All.size(), so lost, repeated
        // or swapped pieces show up when the joined text is compared. A lost full buffer shifts it
        // by 16384 mod 26 = 4 letters.
        Data[I] = static_cast<char>('a' + (All.size() + I) % 26);
      }
      EXPECT_EQ(H->Write(reinterpret_cast<const Byte *>(Data.data()), 0, N), N);
      All += Data;
    }
    EXPECT_EQ(WriteSizes(*H), C.RawBeforeEnd);
    // Ending the buffering sends what is still waiting. With nothing waiting it must not add an
    // empty write, which the second, third and fifth rows check.
    H->EndWriteBuffering();
    EXPECT_EQ(WriteSizes(*H), C.RawAfterEnd);
    std::string Joined;
    for (const auto &W : H->Writes) {
      Joined += W;
    }
    EXPECT_EQ(Joined, All);
    TRkWebHandler::Release(H);
  }
}

TEST(WebHandler, WritesGoStraightThroughWithoutBuffering) {
  auto *H = new TMemoryWebHandler;
  H->WriteLine(u"GET / HTTP/1.1");
  H->Write(TBytes{'x', 'y'});
  ASSERT_EQ(H->Writes.size(), 2u);
  // The text and its CR LF leave in one write, not two.
  EXPECT_EQ(H->Writes[0], "GET / HTTP/1.1\r\n");
  EXPECT_EQ(H->Writes[1], "xy");
  TRkWebHandler::Release(H);
}

TEST(WebHandler, ReadLineNeedsCrLf) {
  struct Case {
    const char *Name;
    std::string Input;
    std::vector<Integer> Pieces;
    std::string First;
    size_t LeftBuffered;  // bytes still buffered after the first line
  };
  // In the first row the 8 bytes left are the second line with its CR LF. With pieces of 4, 1 and
  // 1 the line is complete after the second receive, so the x has not been fetched and nothing is
  // left over.
  const Case Cases[] = {
      {"two lines", "first\r\nsecond\r\n", {}, "first", 8},
      {"lone LF and CR do not end a line", "a\nb\rc\r\nrest", {}, "a\nb\rc", 4},
      {"CR and LF in different receives", "abc\r\nx", {4, 1, 1}, "abc", 0},
      {"byte by byte", "hello\r\n", {1}, "hello", 0},
      {"empty line", "\r\nnext", {}, "", 4},
      {"LF before CR", "x\n\r\n", {}, "x\n", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto *H = new TMemoryWebHandler(C.Input, C.Pieces);
    EXPECT_EQ(H->ReadLineBytes(), C.First);
    EXPECT_EQ(static_cast<size_t>(H->BufferedCount()), C.LeftBuffered);
    TRkWebHandler::Release(H);
  }
  // The second line stays whole in the buffer and is read without a receive.
  auto *H = new TMemoryWebHandler("first\r\nsecond\r\n");
  H->ReadLine();
  // The number of receives so far. If it has not moved after the second ReadLine, that line came
  // out of the buffer alone.
  const size_t Receives = H->ReadRequests.size();
  EXPECT_EQ(StringToUtf8(H->ReadLine()), "second");
  EXPECT_EQ(H->ReadRequests.size(), Receives);
  TRkWebHandler::Release(H);
}

TEST(WebHandler, ReadLineFailures) {
  {
    // A peer that never sends CR LF: refused at the limit, the buffer never far beyond it.
    auto *H = new TMemoryWebHandler(std::string(TRkWebHandler::MaxLineSize + 100000, 'x'), {65536});
    try {
      H->ReadLineBytes();
      // ADD_FAILURE lets the test run on to the Release below, where FAIL would return at once and
      // leave the handler allocated.
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_STREQ(E.what(), "Read string is too large to process");
    }
    // The peer offers 100000 bytes beyond the limit, but the buffer may overshoot it by one read
    // step at most.
    EXPECT_LE(H->BufferedCount(), TRkWebHandler::MaxLineSize + TRkWebHandler::ReadBufferStep);
    TRkWebHandler::Release(H);
  }
  {
    // One byte short of the limit still reads as a line.
    std::string Line(TRkWebHandler::MaxLineSize - 2, 'y');
    // The text and its CR LF come to exactly MaxLineSize bytes together. The returned line leaves
    // the CR LF out.
    auto *H = new TMemoryWebHandler(Line + "\r\n", {65536});
    EXPECT_EQ(H->ReadLineBytes().size(), Line.size());
    TRkWebHandler::Release(H);
  }
  {
    auto *H = new TMemoryWebHandler("no end");
    // Input that ends before CR LF is an error and not a shorter line.
    EXPECT_THROW(H->ReadLineBytes(), SocketException);
    TRkWebHandler::Release(H);
  }
  {
    auto *H = new TMemoryWebHandler("line\r\n");
    // After Abort even a complete line is not handed out: the result is empty and no exception is
    // thrown.
    H->Abort();
    EXPECT_EQ(H->ReadLineBytes(), "");
    TRkWebHandler::Release(H);
  }
  {
    TNvCancellationToken Token;
    // The token is cancelled before the read begins, so the read must throw although bytes are
    // there to be received.
    Token.Cancel();
    auto *H = new TMemoryWebHandler("partial", {3});
    EXPECT_THROW(H->ReadLineBytes(&Token), OperationCanceledException);
    TRkWebHandler::Release(H);
  }
}

TEST(WebHandler, ReadsPreferTheBuffer) {
  {
    // 4096 bytes with nothing buffered: straight into the caller's buffer.
    auto *H = new TMemoryWebHandler(std::string(10000, 'a'));
    std::vector<Byte> Out(4096);
    EXPECT_EQ(H->Read(Out.data(), 0, 4096), 4096);
    ASSERT_EQ(H->ReadRequests.size(), 1u);
    EXPECT_EQ(H->ReadRequests[0], 4096);
    EXPECT_EQ(H->BufferedCount(), 0);
    TRkWebHandler::Release(H);
  }
  {
    // 100 bytes: the read buffer is filled first and keeps the rest.
    auto *H = new TMemoryWebHandler(std::string(10000, 'b'));
    std::vector<Byte> Out(100);
    EXPECT_EQ(H->Read(Out.data(), 0, 100), 100);
    ASSERT_EQ(H->ReadRequests.size(), 1u);
    // The transport was asked for a whole ReadBufferStep and not for the 100 bytes wanted. It
    // delivered all 10000, so 10000 - 100 = 9900 stay buffered.
    EXPECT_EQ(H->ReadRequests[0], TRkWebHandler::ReadBufferStep);
    EXPECT_EQ(H->BufferedCount(), 9900);
    // A null destination skips bytes: 9000 of the 9900 are dropped without another receive.
    EXPECT_EQ(H->Read(nullptr, 0, 9000), 9000);
    EXPECT_EQ(H->BufferedCount(), 900);
    EXPECT_EQ(H->ReadRequests.size(), 1u);
    TRkWebHandler::Release(H);
  }
  {
    // CheckForDataOnSource(10, -1) reads once without waiting and may answer fewer.
    auto *H = new TMemoryWebHandler("abcdefghijklmnop", {4});
    EXPECT_EQ(H->CheckForDataOnSource(10, -1), 4);
    EXPECT_EQ(H->ReadRequests.size(), 1u);
    // With 4 bytes already buffered the call just reports them and does not go to the transport
    // again.
    EXPECT_EQ(H->CheckForDataOnSource(-1, -1), 4);
    EXPECT_EQ(H->ReadRequests.size(), 1u);
    // Buffered bytes come first, then one more receive for the rest.
    std::vector<Byte> Out(6);
    EXPECT_EQ(H->Read(Out.data(), 0, 6), 6);
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "abcdef");
    TRkWebHandler::Release(H);
  }
  {
    auto *H = new TMemoryWebHandler("xyz");
    TNvBytesStream Stream;
    // Reading into a stream stops at the end of the data: 3 of the 10 bytes asked for, then 0,
    // with no exception.
    EXPECT_EQ(H->Read(&Stream, 10), 3);
    EXPECT_EQ(Stream.Text(), "xyz");
    EXPECT_EQ(H->Read(&Stream, 10), 0);
    TRkWebHandler::Release(H);
  }
}

TEST(WebHandler, ReferenceCounting) {
  auto *H = new TMemoryWebHandler;
  // A new handler already carries its creator's reference, so it needs a Release of its own and no
  // AddRef before it.
  EXPECT_EQ(H->RefCount(), 1);
  H->AddRef();
  TRkWebHandler::Release(H);
  EXPECT_EQ(H->RefCount(), 1);
  TRkWebHandler::Release(H);  // freed (ASan reports a leak otherwise)
  TRkWebHandler::Release(nullptr);
}

}  // namespace
}  // namespace qn
