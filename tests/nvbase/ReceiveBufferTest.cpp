// The receive buffer's chunk bookkeeping on one thread.
#include <gtest/gtest.h>

#include <vector>

#include "nvbase/NvReceiveBuffer.h"

namespace qn {
namespace {

// As 7 is odd, any 256 neighbouring bytes all differ, so data shifted by a few positions does not
// compare equal.
std::vector<Byte> Bytes(size_t N, size_t Seed = 0) {
  std::vector<Byte> R(N);
  for (size_t I = 0; I < N; ++I) {
    R[I] = static_cast<Byte>((I + Seed) * 7);
  }
  return R;
}

TEST(ReceiveBuffer, ChunksAreAddedAndReused) {
  TReceiveBuffer B(16);
  const auto Data = Bytes(16);
  B.Write(Data.data(), 0, 16);
  EXPECT_EQ(B.ChunkCount(), 1);  // exactly one chunk's worth fills it without a new one
  EXPECT_EQ(B.DataLength(), 16);
  const Byte One = 1;
  B.Write(&One, 0, 1);
  EXPECT_EQ(B.ChunkCount(), 2);
  std::vector<Byte> Out(17);
  // The read crosses from the first chunk into the second. The drained first chunk is then
  // dropped, which leaves one.
  EXPECT_EQ(B.Read(Out.data(), 0, 17), 17);
  EXPECT_EQ(std::vector<Byte>(Out.begin(), Out.begin() + 16), Data);
  EXPECT_EQ(Out[16], 1);
  EXPECT_EQ(B.ChunkCount(), 1);

  // Draining a single full chunk keeps it and starts it over.
  TReceiveBuffer Full(8);
  const auto Eight = Bytes(8, 3);
  Full.Write(Eight.data(), 0, 8);
  EXPECT_EQ(Full.Read(Out.data(), 0, 8), 8);
  EXPECT_EQ(Full.DataLength(), 0);
  Full.Write(Eight.data(), 0, 8);
  EXPECT_EQ(Full.ChunkCount(), 1);
  EXPECT_EQ(Full.DataLength(), 8);
}

TEST(ReceiveBuffer, LengthAcrossChunksAndPartialReads) {
  TReceiveBuffer B(16384);
  // Three full chunks and five bytes in a fourth.
  const auto Data = Bytes(3 * 16384 + 5);
  B.Write(Data.data(), 0, static_cast<Integer>(Data.size()));
  EXPECT_EQ(B.ChunkCount(), 4);
  std::vector<Byte> Out(16384 + 2);
  // Empties the first chunk and takes two bytes of the second: 49157 - 16386 leaves 32771, which
  // is 2 * 16384 + 3.
  EXPECT_EQ(B.Read(Out.data(), 0, 16384 + 2), 16384 + 2);
  EXPECT_EQ(B.DataLength(), 2 * 16384 + 3);
  EXPECT_EQ(B.ChunkCount(), 3);
  // Indexes count from the first unread byte, so the last valid one is DataLength() - 1.
  EXPECT_EQ(B.GetByte(0), Data[16384 + 2]);
  EXPECT_EQ(B.GetByte(2 * 16384 + 2), Data.back());
  try {
    B.GetByte(B.DataLength());
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seNotEnoughData);
    EXPECT_EQ(E.Message(), u"There is no enough data to read");
  }
  TNvBytesStream S;
  EXPECT_EQ(B.Read(S), 2 * 16384 + 3);
  EXPECT_TRUE(std::equal(S.Bytes().begin(), S.Bytes().end(), Data.begin() + 16384 + 2));
  EXPECT_EQ(B.DataLength(), 0);
}

TEST(ReceiveBuffer, DiscardSearchAndWaits) {
  TReceiveBuffer B(4);
  const Byte Data[6] = {'a', 'b', '\n', 'c', 'd', '\n'};
  // With chunks of four bytes, the second LF lies in the second chunk, so the search at index 3
  // has to cross over.
  B.Write(Data, 0, 6);
  EXPECT_EQ(B.SearchFromIndex('\n', 0), 2);
  EXPECT_EQ(B.SearchFromIndex('\n', 3), 5);
  EXPECT_EQ(B.SearchFromIndex('x', 0), -1);
  EXPECT_TRUE(B.WaitForData(6, 0));
  EXPECT_FALSE(B.WaitForData(7, 0));
  // A null destination discards the bytes but still returns their number.
  EXPECT_EQ(B.Read(nullptr, 0, 2), 2);
  EXPECT_EQ(B.DataLength(), 4);
  // Asking for more than is there takes what is left.
  EXPECT_EQ(B.Read(nullptr, 0, 10), 4);
  EXPECT_EQ(B.DataLength(), 0);
  // Counts of zero or less add nothing.
  B.Write(Data, 0, 0);
  B.Write(Data, 0, -1);
  EXPECT_EQ(B.DataLength(), 0);

  B.CloseBuffer();
  // The long limit would stall the test visibly if closing did not end the wait.
  EXPECT_FALSE(B.WaitForData(1, 60000));  // closed and empty: at once
  B.Write(Data, 0, 3);                    // still taken after the close
  EXPECT_TRUE(B.WaitForData(3, 60000));
}

}  // namespace
}  // namespace qn
