/*
 * Tests an allocator that carves fixed-size record slots out of larger blocks and keeps the unused
 * ones on a free list. A block starts with a 20-byte header, and each slot has a 44-byte header in
 * front of its record. AllocItem and FreeItem drive the free list and create or release blocks as
 * needed, while the later tests handle blocks directly, as a list with its newest entry first.
 * Broken flags and sizes beyond the limit must raise errors rather than damage the lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "rowstore/BlockManager.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

size_t CountBlocks(const TBlockManager &M) {
  size_t N = 0;
  for (PBlockHeader B = M.FirstBlock; B != nullptr; B = B->Next()) {
    ++N;
  }
  return N;
}

// Counts the free list and checks on the way that each back link names the previous slot and each
// flag says free.
size_t CountFree(const TBlockManager &M) {
  size_t N = 0;
  PItemHeader Prev = nullptr;
  for (PItemHeader I = M.FirstFree; I != nullptr; I = I->Next()) {
    EXPECT_EQ(I->Prev(), Prev);
    EXPECT_EQ(I->Flag(), ItemFreeFlag);
    Prev = I;
    ++N;
  }
  return N;
}

TEST(BlockManagerTest, HandsOutItemsFromOnDemandBlocks) {
  TBlockManager M;
  M.RecordSize = 12;
  // 25 is the number of slots in a block made on demand, so these items fill exactly one.
  std::vector<PItemHeader> Items(25);
  for (auto &I : Items) {
    M.AllocItem(I);
  }
  ASSERT_EQ(CountBlocks(M), 1u);
  PBlockHeader B = M.FirstBlock;
  EXPECT_EQ(B->ItemCount(), 25);
  EXPECT_EQ(B->UsedItems(), 25);
  EXPECT_EQ(M.FirstFree, nullptr);
  // The last slot is handed out first; slots follow the packed 20 + i * (44 + 12) layout.
  for (size_t K = 0; K < 25; ++K) {
    SCOPED_TRACE(K);
    // K = 0 gives 20 + 24 * 56 = 1364, the last slot, and K = 24 gives 20, right behind the block
    // header.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Items[K]), reinterpret_cast<uint8_t *>(B) + 20 + (24 - K) * 56);
    EXPECT_EQ(Items[K]->Block(), B);
    EXPECT_EQ(Items[K]->Flag(), ItemInUseFlag);
    EXPECT_EQ(TBlockManager::GetRecordPtr(Items[K]), reinterpret_cast<uint8_t *>(Items[K]) + 44);
  }
  PItemHeader Extra = nullptr;
  // The 26th item needs a new block, which goes to the head of the list and leaves 24 slots free.
  M.AllocItem(Extra);
  EXPECT_EQ(CountBlocks(M), 2u);
  EXPECT_EQ(Extra->Block(), M.FirstBlock);
  EXPECT_EQ(CountFree(M), 24u);
}

TEST(BlockManagerTest, EmptyBlockIsReleasedInAnyFreeOrder) {
  std::mt19937 Rng(7);
  for (int Round = 0; Round < 5; ++Round) {
    SCOPED_TRACE(Round);
    TBlockManager M;
    M.RecordSize = 3;
    std::vector<PItemHeader> First(25), Second(10);
    for (auto &I : First) {
      M.AllocItem(I);
    }
    for (auto &I : Second) {
      M.AllocItem(I);
    }
    ASSERT_EQ(CountBlocks(M), 2u);
    // Two blocks have 50 slots, of which 35 are taken.
    ASSERT_EQ(CountFree(M), 15u);
    std::shuffle(First.begin(), First.end(), Rng);
    // Stops one short, so the first block is kept alive by a single item and its 24 free slots
    // join the 15.
    for (size_t K = 0; K + 1 < First.size(); ++K) {
      M.FreeItem(First[K]);
    }
    EXPECT_EQ(CountBlocks(M), 2u);
    EXPECT_EQ(CountFree(M), 15u + 24u);
    // Releasing the block must also take its free slots off the list, wherever the shuffled order
    // put them, or the list would point into freed memory.
    M.FreeItem(First.back());
    EXPECT_EQ(CountBlocks(M), 1u);
    EXPECT_EQ(CountFree(M), 15u);
    // Every free slot left belongs to the surviving block.
    for (PItemHeader I = M.FirstFree; I != nullptr; I = I->Next()) {
      EXPECT_EQ(I->Block(), M.FirstBlock);
    }
    std::shuffle(Second.begin(), Second.end(), Rng);
    for (auto I : Second) {
      M.FreeItem(I);
    }
    EXPECT_EQ(CountBlocks(M), 0u);
    EXPECT_EQ(M.FirstFree, nullptr);
  }
}

TEST(BlockManagerTest, GuardFailuresAreConsistencyErrors) {
  TBlockManager M;
  M.RecordSize = 0;
  PItemHeader A = nullptr, B = nullptr;
  M.AllocItem(A);
  M.AllocItem(B);
  M.FreeItem(A);
  EXPECT_THROW(M.FreeItem(A), EAssertionFailed);  // double free
  // 25 slots less two allocated plus one freed; the refused second free added nothing.
  EXPECT_EQ(CountFree(M), 24u);
  // A corrupted free-list head is refused rather than handed out.
  M.FirstFree->SetFlag(0);
  PItemHeader C = nullptr;
  try {
    M.AllocItem(C);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed &E) {
    const std::string What = E.what();
    EXPECT_EQ(What.rfind("Assertion failure (", 0), 0u) << What;
    EXPECT_NE(What.find("BlockManager.cpp, line "), std::string::npos) << What;
  }
  M.FirstFree->SetFlag(ItemFreeFlag);
  // Freeing the last item of a block whose other slot is marked in use is refused too.
  B->Block()->SetUsedItems(1);
  // The head of the free list is A's slot, freed last, so the two items of the test contradict
  // each other here.
  M.FirstFree->SetFlag(ItemInUseFlag);
  EXPECT_THROW(M.FreeItem(B), EAssertionFailed);
  M.FirstFree->SetFlag(ItemFreeFlag);
}

TEST(BlockManagerTest, RecordSizeZeroGivesBareHeaders) {
  TBlockManager M;
  M.RecordSize = 0;
  PItemHeader A = nullptr, B = nullptr;
  M.AllocItem(A);
  M.AllocItem(B);
  // Slots are handed out from the end, so A lies one bare header above B.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(A) - reinterpret_cast<uint8_t *>(B), 44);
  EXPECT_EQ(M.BlockSize(25), 20u + 25u * 44u);
  // With no record bytes to copy, a null source is accepted.
  M.PutRecord(A, nullptr);
  M.CopyRecord(A, B);
}

TEST(BlockManagerTest, RecordsAreCopiedInAndOut) {
  TBlockManager M;
  M.RecordSize = 9;
  PItemHeader A = nullptr, B = nullptr;
  M.AllocItem(A);
  M.AllocItem(B);
  const uint8_t In[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  M.PutRecord(A, In);
  M.CopyRecord(A, B);
  uint8_t Out[9] = {};
  M.GetRecord(B, Out);
  EXPECT_EQ(std::memcmp(In, Out, 9), 0);
  EXPECT_EQ(std::memcmp(TBlockManager::GetRecordPtr(A), In, 9), 0);
}

TEST(BlockManagerTest, BlockSizeIsComputedIn64Bits) {
  struct Case {
    Word Items;
    // The limit is 2147483647 bytes with headers. 201 rows of 10683954 need 201 * 10683998 + 20 =
    // 2147483618 and fit; one byte more per row adds 201 and does not. A single row of 2147483647
    // - 64 reaches the limit exactly.
    Integer RecordSize;
    bool Fits;
  };
  // 100 rows of 50 MB: 32-bit arithmetic would wrap to 705 MB; 200 rows is no longer special.
  static const Case Cases[] = {
      {200, 10'000'000, true}, {100, 50'000'000, false},   {201, 10'683'954, true},    {201, 10'683'955, false},
      {65535, 32724, true},    {65535, 0x7FFFFFFF, false}, {1, 2147483647 - 64, true}, {1, 2147483647 - 63, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Items) + " x " + std::to_string(C.RecordSize));
    TBlockManager M;
    M.RecordSize = C.RecordSize;
    if (C.Fits) {
      EXPECT_EQ(M.BlockSize(C.Items), uint64_t{C.Items} * (uint64_t(C.RecordSize) + 44) + 20);
      continue;
    }
    try {
      PBlockHeader B = nullptr;
      M.AllocBlock(B, C.Items);
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed &) {
      ADD_FAILURE() << "wrong class";
    } catch (const Exception &E) {
      EXPECT_EQ(std::string(E.what()), "Memory can't be allocated for " + std::to_string(C.Items) + " rows, size of " +
                                           std::to_string(C.RecordSize) + " each");
    }
    // The size is refused before anything is linked into the list.
    EXPECT_EQ(M.FirstBlock, nullptr);
  }
}

TEST(BlockManagerTest, FetchBlocksAreLinkedReplacedAndFreed) {
  TBlockManager M;
  M.RecordSize = 16;
  PBlockHeader A = nullptr, B = nullptr, C = nullptr, Lone = nullptr;
  M.AllocBlock(A, 10);
  M.AllocBlock(B, 10);
  M.AllocBlock(C, 10);
  // The last argument keeps the block off the list, so the head checked below is still C.
  M.AllocBlock(Lone, 4, true);
  EXPECT_EQ(Lone->Prev(), nullptr);
  EXPECT_EQ(Lone->Next(), nullptr);
  ASSERT_EQ(M.FirstBlock, C);
  EXPECT_EQ(C->Next(), B);
  EXPECT_EQ(B->Prev(), C);
  EXPECT_EQ(B->Next(), A);
  EXPECT_EQ(A->Prev(), B);
  // Set only to show that the count starts again at 0 after the reallocation.
  B->SetUsedItems(7);
  // ReAllocBlock keeps the list position; only the header carries over.
  M.ReAllocBlock(B, 40);
  EXPECT_EQ(B->ItemCount(), 40);
  EXPECT_EQ(B->UsedItems(), 0);
  EXPECT_EQ(C->Next(), B);
  EXPECT_EQ(A->Prev(), B);
  // Here the block is the head, so FirstBlock has to follow it to its new address as well as B's
  // back link.
  M.ReAllocBlock(C, 2);
  EXPECT_EQ(M.FirstBlock, C);
  EXPECT_EQ(B->Prev(), C);
  // The database record set sets up its own slots and frees blocks directly.
  M.FreeBlock(B);
  EXPECT_EQ(C->Next(), A);
  EXPECT_EQ(A->Prev(), C);
  M.FreeBlock(C);
  EXPECT_EQ(M.FirstBlock, A);
  EXPECT_EQ(A->Prev(), nullptr);
  M.FreeAllBlocks();
  EXPECT_EQ(M.FirstBlock, nullptr);
  // FreeAllBlocks walks the list, so an unlisted block must be freed on its own, with the same
  // flag it was allocated with.
  M.FreeBlock(Lone, true);
}

}  // namespace
}  // namespace qn
