// Memory references and the block pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/BaseExceptions.h"
#include "nvio/NvMemory.h"

namespace qn {
namespace {

// Tests the block pool, the helper for memory references, buffer segments and the segment stack,
// with no state kept between tests. The pool tests each build their own TNvMemoryPool, so spare
// counts start at zero and block addresses can be compared. ArgumentMessage turns an expected
// ArgumentException into its text, so one comparison shows both that the call threw and why; any
// other exception escapes and fails the test.
template <typename F>
String ArgumentMessage(F &&Call) {
  try {
    Call();
  } catch (const ArgumentException &E) {
    return E.Message();
  }
  return u"<no exception>";
}

TEST(NvMemoryPool, SizeClassesAndOversizedBlocks) {
  TNvMemoryPool Pool;
  struct TCase {
    Integer Asked;
    Integer Got;
  };
  // Requests round up to the classes 4096, 16384, 32768 and 65536: 4097 already needs the second.
  // Above the largest class the block has exactly the size asked for, as with 70000.
  const TCase Cases[] = {{1, 4096},      {0, 4096},      {4096, 4096},  {4097, 16384},
                         {16385, 32768}, {65536, 65536}, {70000, 70000}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Asked);
    TNvMemoryPiece P = Pool.Rent(C.Asked);
    ASSERT_NE(P.Memory, nullptr);
    EXPECT_EQ(P.Size, C.Got);
    // Returning inside the loop lets the three smallest requests reuse one block, so class 0 ends
    // with one spare, not three.
    Pool.Return(P);
  }
  // The oversized block was freed, the class blocks kept.
  EXPECT_EQ(Pool.SpareCount(0), 1);
  EXPECT_EQ(Pool.SpareCount(1), 1);
  EXPECT_EQ(Pool.SpareCount(2), 1);
  EXPECT_EQ(Pool.SpareCount(3), 1);
  Pool.Return(TNvMemoryPiece{});  // null memory: nothing
}

TEST(NvMemoryPool, KeepsAtMostSixtyFourSpareBlocksPerClass) {
  TNvMemoryPool Pool;
  std::vector<TNvMemoryPiece> Pieces;
  // All 65 are rented before the first return, otherwise the same block would go round and the
  // limit would not be reached.
  for (int I = 0; I < 65; ++I) {
    Pieces.push_back(Pool.Rent(100));
  }
  for (const TNvMemoryPiece &P : Pieces) {
    Pool.Return(P);
  }
  EXPECT_EQ(Pool.SpareCount(0), 64);
  // The most recently kept one comes back first.
  TNvMemoryPiece Again = Pool.Rent(1);
  // Pieces[64] found the class full, so Pieces[63] was the last one kept.
  EXPECT_EQ(Again.Memory, Pieces[63].Memory);
  Pool.Return(Again);
}

// A block that carried one connection's bytes must reach the next renter zeroed.
TEST(NvMemoryPool, ReturnedBlocksAreWipedBeforeReuse) {
  TNvMemoryPool Pool;
  for (Integer Size : {4096, 65536}) {
    SCOPED_TRACE(Size);
    TNvMemoryPiece P = Pool.Rent(Size);
    std::memset(P.Memory, 0xA5, static_cast<size_t>(P.Size));
    Pool.Return(P);
    TNvMemoryPiece Q = Pool.Rent(Size);
    // The same address proves reuse; without it a fresh block could pass the zero check.
    ASSERT_EQ(Q.Memory, P.Memory);
    const std::vector<Byte> Zero(static_cast<size_t>(Q.Size), 0);
    EXPECT_EQ(std::memcmp(Q.Memory, Zero.data(), Zero.size()), 0);
    Pool.Return(Q);
  }
}

TEST(NvMemoryRefHelper, SearchSliceAndCopy) {
  Byte Data[] = {9, 1, 2, 3, 4, 5, 6, 7};
  // The 9 before and the 7 after the reference must stay out of reach of searches and slices.
  const TNvMemoryRef R{Data, 1, 6};  // 1 2 3 4 5 6
  EXPECT_EQ(TNvMemoryRefHelper::PosOf(R, 3), 2);
  EXPECT_EQ(TNvMemoryRefHelper::PosOf(R, 9), -1);
  EXPECT_EQ(TNvMemoryRefHelper::PosOf(R, 7), -1);  // just past the reference
  EXPECT_EQ(TNvMemoryRefHelper::PosOf(TNvMemoryRef{}, 0), -1);
  // Searches 3 elements from index 2 (3 4 5) for the value 5; the result counts from that start,
  // so 2 and not 4.
  EXPECT_EQ(TNvMemoryRefHelper::PosOf(R, 2, 3, 5), 2);
  EXPECT_EQ(TNvMemoryRefHelper::PosOf(R, 2, 2, 5), -1);

  const TNvMemoryRef S = TNvMemoryRefHelper::Slice(R, 2, 3);
  EXPECT_EQ(S.Offset, 3);
  EXPECT_EQ(S.Length, 3);
  EXPECT_EQ(S.Data()[0], 3);
  const TNvMemoryRef End = TNvMemoryRefHelper::Slice(R, 6);
  EXPECT_EQ(End.Length, 0);
  EXPECT_EQ(End.Offset, 7);
  EXPECT_EQ(ArgumentMessage([&] { TNvMemoryRefHelper::Slice(R, 7); }), u"Offset");
  EXPECT_EQ(ArgumentMessage([&] { TNvMemoryRefHelper::Slice(R, 2, 5); }), u"Offset");

  Byte Out[4] = {0, 0, 0, 0};
  const TNvMemoryRef Short{Out, 0, 2};
  EXPECT_EQ(ArgumentMessage([&] { TNvMemoryRefHelper::CopyTo(S, Short); }), u"Destination too short");
  // The length is checked before the first byte is copied.
  EXPECT_EQ(Out[0], 0);
  EXPECT_EQ(ArgumentMessage([&] { TNvMemoryRefHelper::CopyTo(TNvMemoryRef{}, Short); }), u"Memory");
  TNvMemoryRefHelper::CopyTo(S, TNvMemoryRef{Out, 1, 3});
  EXPECT_EQ((std::vector<Byte>(Out, Out + 4)), (std::vector<Byte>{0, 3, 4, 5}));
  Byte Raw[2];
  TNvMemoryRefHelper::CopyTo(R, 4, Raw, 2);
  EXPECT_EQ(Raw[0], 5);
  EXPECT_EQ(Raw[1], 6);
}

TEST(NvBufferSegment, LengthNextAndRunningOffsets) {
  TNvBufferSegment A;
  TNvBufferSegment B;
  TNvBufferSegment C;
  for (TNvBufferSegment *S : {&A, &B, &C}) {
    S->SetMemoryOwner(NvMemoryPool()->Rent(1));
  }
  A.SetLength(100);
  B.SetLength(50);
  EXPECT_EQ(A.WritableCount(), 4096 - 100);
  EXPECT_EQ(A.Memory().Length, 100);
  EXPECT_EQ(A.AvailableMemory().Length, 4096);
  EXPECT_EQ(ArgumentMessage([&] { A.SetLength(4097); }), u"");
  B.SetNext(&C);
  A.SetNext(&B);
  // B was linked to C first, so linking A must renumber the whole chain: C starts at 100 + 50.
  EXPECT_EQ(B.StartingOffset(), 100);
  EXPECT_EQ(C.StartingOffset(), 150);
  // Running offsets give (150 + 5) - (0 + 10) = 145 without adding up the segments between.
  EXPECT_EQ(TNvBufferSegment::GetLength(&A, 10, &C, 5), 145);
  EXPECT_EQ(TNvBufferSegment::GetLength(20, &B, 50), 130);
  A.ResetMemory();
  EXPECT_EQ(A.Next(), nullptr);
  EXPECT_EQ(A.Length(), 0);
  EXPECT_EQ(A.AvailableMemory().Memory, nullptr);
}

TEST(NvBufferSegmentStack, PushPopAndGrowth) {
  TNvBufferSegmentStack Stack(1);
  EXPECT_EQ(Stack.Capacity(), 4);
  for (int I = 0; I < 5; ++I) {
    Stack.Push(new TNvBufferSegment);
  }
  EXPECT_EQ(Stack.Capacity(), 8);
  TNvBufferSegment *S = nullptr;
  ASSERT_TRUE(Stack.TryPop(S));
  delete S;
  EXPECT_EQ(Stack.Count(), 4);
  TNvBufferSegmentStack Empty(16);
  // S still holds the old pointer here, so the null below shows that a failed pop clears it.
  EXPECT_FALSE(Empty.TryPop(S));
  EXPECT_EQ(S, nullptr);
}

}  // namespace
}  // namespace qn
