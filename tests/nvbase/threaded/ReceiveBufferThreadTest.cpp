// One writer thread and one reader thread on a receive buffer (also run under
// ThreadSanitizer): every byte arrives once and in order, waits end by data, time-out or
// close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nvbase/NvReceiveBuffer.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

Byte Pattern(size_t I) { return static_cast<Byte>((I * 131 + I / 251) & 0xFF); }

TEST(ReceiveBufferThreads, WriterAndReaderMoveEveryByteInOrder) {
  struct TCase {
    Integer ChunkSize;
    size_t Total;
    size_t WritePiece;
    Integer ReadPiece;
  };
  // Small chunks make the writer add and the reader free chunks all the time; pieces
  // straddle chunk borders.
  const TCase Cases[] = {{7, 20000, 5, 3}, {16, 50000, 33, 17}, {16384, 300000, 1000, 4096}, {64, 40000, 64, 64}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.ChunkSize);
    TReceiveBuffer Buffer(C.ChunkSize);
    std::atomic<size_t> Notified{0};
    Buffer.SetOnReceiveData([&](TReceiveBuffer &) { Notified.fetch_add(1); });
    std::vector<Byte> Source(C.Total);
    for (size_t I = 0; I < C.Total; ++I) {
      Source[I] = Pattern(I);
    }
    std::thread Writer([&] {
      for (size_t Sent = 0; Sent < C.Total;) {
        const size_t N = std::min(C.WritePiece, C.Total - Sent);
        Buffer.Write(Source.data(), static_cast<Integer>(Sent), static_cast<Integer>(N));
        Sent += N;
      }
      Buffer.CloseBuffer();
    });
    std::vector<Byte> Received;
    Received.reserve(C.Total);
    std::vector<Byte> Piece(static_cast<size_t>(C.ReadPiece));
    for (;;) {
      if (!Buffer.WaitForData(1, 5000)) {
        break;
      }
      const Integer N = Buffer.Read(Piece.data(), 0, C.ReadPiece);
      Received.insert(Received.end(), Piece.begin(), Piece.begin() + N);
    }
    Writer.join();
    // The close can overtake the last reads: drain what is left.
    for (Integer N; (N = Buffer.Read(Piece.data(), 0, C.ReadPiece)) > 0;) {
      Received.insert(Received.end(), Piece.begin(), Piece.begin() + N);
    }
    ASSERT_EQ(Received.size(), C.Total);
    EXPECT_TRUE(Received == Source);
    EXPECT_EQ(Buffer.DataLength(), 0);
    EXPECT_EQ(Notified.load(), (C.Total + C.WritePiece - 1) / C.WritePiece);
  }
}

TEST(ReceiveBufferThreads, WaitForDataEndsByDataTimeOutOrClose) {
  // A wait that data ends: the writer delivers 10 bytes in two steps after a pause.
  {
    TReceiveBuffer Buffer(4);
    std::thread Writer([&] {
      std::this_thread::sleep_for(50ms);
      const Byte Data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
      Buffer.Write(Data, 0, 6);
      std::this_thread::sleep_for(20ms);
      Buffer.Write(Data, 6, 4);
    });
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Buffer.WaitForData(10, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 4s);
    Writer.join();
    EXPECT_EQ(Buffer.DataLength(), 10);
  }
  // A wait that runs out: nobody writes enough.
  {
    TReceiveBuffer Buffer(16);
    const Byte One = 1;
    Buffer.Write(&One, 0, 1);
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Buffer.WaitForData(2, 150));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, 140ms);
  }
  // A wait that the close ends, long before its time-out.
  {
    TReceiveBuffer Buffer(16);
    std::atomic<bool> Result{true};
    std::thread Reader([&] { Result = Buffer.WaitForData(1, 20000); });
    std::this_thread::sleep_for(50ms);
    const auto Start = std::chrono::steady_clock::now();
    Buffer.CloseBuffer();
    Reader.join();
    EXPECT_FALSE(Result.load());
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  }
}

TEST(ReceiveBufferThreads, HandlerChangeWaitsForARunningHandler) {
  TReceiveBuffer Buffer(8);
  std::atomic<bool> InHandler{false};
  std::atomic<bool> HandlerDone{false};
  Buffer.SetOnReceiveData([&](TReceiveBuffer &) {
    InHandler = true;
    std::this_thread::sleep_for(100ms);
    HandlerDone = true;
  });
  std::thread Writer([&] {
    const Byte B = 7;
    Buffer.Write(&B, 0, 1);
  });
  while (!InHandler) {
    std::this_thread::sleep_for(1ms);
  }
  Buffer.SetOnReceiveData(nullptr);
  EXPECT_TRUE(HandlerDone.load());
  Writer.join();
}

}  // namespace
}  // namespace qn
