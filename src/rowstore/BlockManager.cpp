/*
 * Hands out fixed-size record slots carved from larger heap blocks and takes them back. Blocks
 * form one doubly linked list, while the free slots of the listed blocks form another that runs
 * across block borders. AllocItem pops the head of the free list, adding a block when it is empty,
 * and FreeItem pushes the slot back or releases a block whose last used slot goes. RecordSize
 * fixes the slot stride, so it must not change while blocks are held.
 */
#include "rowstore/BlockManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/SysUtils.h"

namespace qn {

namespace {

constexpr uint64_t MaxBlockSize = 2147483647;

PBlockHeader NewBlockMemory(size_t Size) {
  void *P = std::malloc(Size);
  if (P == nullptr) {
    throw EOutOfMemory("Out of memory");
  }
  return static_cast<PBlockHeader>(P);
}

}  // namespace

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

size_t TBlockManager::BlockSize(Word ItemCount) const {
  // A negative size would convert to a huge unsigned value in the sum below.
  QN_ASSERT(RecordSize >= 0, u"Assertion failure");
  // Always 64-bit: a wide record times many slots must not wrap into a short block.
  uint64_t Size = uint64_t{ItemCount} * (uint64_t(RecordSize) + ItemHeaderLayout::Size) + BlockHeaderLayout::Size;
  // For example, 65535 slots of 100000-byte records need over 6.5 billion bytes and throw here,
  // before any allocation.
  if (Size > MaxBlockSize) {
    throw Exception("Memory can't be allocated for " + std::to_string(ItemCount) + " rows, size of " +
                    std::to_string(RecordSize) + " each");
  }
  return static_cast<size_t>(Size);
}

// The new block becomes the list head. If the size check or the allocation throws, neither Block
// nor the list has changed.
void TBlockManager::AllocBlock(PBlockHeader &Block, Word ItemCount, bool StandAloneBlock) {
  PBlockHeader B = NewBlockMemory(BlockSize(ItemCount));
  B->SetItemCount(ItemCount);
  B->SetUsedItems(0);
  if (StandAloneBlock) {
    B->SetPrev(nullptr);
    B->SetNext(nullptr);
  } else {
    B->SetPrev(nullptr);
    B->SetNext(FirstBlock);
    if (FirstBlock != nullptr) {
      FirstBlock->SetPrev(B);
    }
    FirstBlock = B;
  }
  Block = B;
}

void TBlockManager::ReAllocBlock(PBlockHeader &Block, Word ItemCount) {
  PBlockHeader Old = Block;
  PBlockHeader B = NewBlockMemory(BlockSize(ItemCount));
  // This copies the old links too, so the neighbours can be pointed at the new block before the
  // old one is freed. The free list is not adjusted: no slot of the old block may still be on it.
  std::memcpy(B->Raw, Old->Raw, BlockHeaderLayout::Size);
  B->SetItemCount(ItemCount);
  B->SetUsedItems(0);
  if (B->Prev() != nullptr) {
    B->Prev()->SetNext(B);
  }
  if (B->Next() != nullptr) {
    B->Next()->SetPrev(B);
  }
  if (FirstBlock == Old) {
    FirstBlock = B;
  }
  std::free(Old);
  Block = B;
}

// Only the block list is mended here; slots on the free list must be unlinked beforehand, as
// FreeItem does.
void TBlockManager::FreeBlock(PBlockHeader Block, bool StandAloneBlock) {
  if (!StandAloneBlock) {
    if (Block == FirstBlock) {
      FirstBlock = Block->Next();
      if (FirstBlock != nullptr) {
        FirstBlock->SetPrev(nullptr);
      }
    } else {
      if (Block->Prev() != nullptr) {
        Block->Prev()->SetNext(Block->Next());
      }
      if (Block->Next() != nullptr) {
        Block->Next()->SetPrev(Block->Prev());
      }
    }
  }
  std::free(Block);
}

void TBlockManager::FreeAllBlocks() {
  while (FirstBlock != nullptr) {
    PBlockHeader Next = FirstBlock->Next();
    std::free(FirstBlock);
    FirstBlock = Next;
  }
  // The free slots lay inside the blocks just released, so the old head would dangle.
  FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader Block = nullptr;
  AllocBlock(Block, DefaultItemCount, false);
  // Each slot is pushed at the head, so the highest index is handed out first: 24, then 23, for 25
  // slots.
  for (size_t I = 0; I < DefaultItemCount; ++I) {
    PItemHeader Item = Slot(Block, I);
    Item->SetPrev(nullptr);
    Item->SetNext(FirstFree);
    Item->SetBlock(Block);
    Item->SetFlag(ItemFreeFlag);
    if (FirstFree != nullptr) {
      FirstFree->SetPrev(Item);
    }
    FirstFree = Item;
  }
}

void TBlockManager::UnlinkFree(PItemHeader Item) noexcept {
  PItemHeader Prev = Item->Prev();
  PItemHeader Next = Item->Next();
  if (Prev != nullptr) {
    Prev->SetNext(Next);
  } else {
    // No predecessor means Item is the head.
    FirstFree = Next;
  }
  if (Next != nullptr) {
    Next->SetPrev(Prev);
  }
}

void TBlockManager::AllocItem(PItemHeader &Item) {
  if (FirstFree == nullptr) {
    AddFreeBlock();
  }
  PItemHeader I = FirstFree;
  QN_ASSERT(I->Flag() == ItemFreeFlag, u"Assertion failure");
  I->SetFlag(ItemInUseFlag);
  FirstFree = I->Next();
  if (FirstFree != nullptr) {
    FirstFree->SetPrev(nullptr);
  }
  PBlockHeader Block = I->Block();
  Block->SetUsedItems(static_cast<Word>(Block->UsedItems() + 1));
  Item = I;
}

void TBlockManager::FreeItem(PItemHeader Item) {
  QN_ASSERT(Item->Flag() == ItemInUseFlag, u"Assertion failure");
  PBlockHeader Block = Item->Block();
  QN_ASSERT(Block->UsedItems() != 0, u"Assertion failure");
  Item->SetFlag(ItemFreeFlag);
  // With two items in use, the slot joins the free list and the count drops to 1; freeing the
  // other then releases the block.
  if (Block->UsedItems() != 1) {
    Item->SetPrev(nullptr);
    Item->SetNext(FirstFree);
    if (FirstFree != nullptr) {
      FirstFree->SetPrev(Item);
    }
    FirstFree = Item;
    Block->SetUsedItems(static_cast<Word>(Block->UsedItems() - 1));
    return;
  }
  // Last item in use: take the block's other slots off the free list and drop the block.
  const size_t Count = Block->ItemCount();
  // The whole block is checked before the first unlink, while the free list is still intact.
  for (size_t I = 0; I < Count; ++I) {
    PItemHeader Other = Slot(Block, I);
    if (Other != Item) {
      QN_ASSERT(Other->Flag() == ItemFreeFlag, u"Assertion failure");
    }
  }
  for (size_t I = 0; I < Count; ++I) {
    PItemHeader Other = Slot(Block, I);
    // Item was never put back on the free list, so its links must not be used to unlink it.
    if (Other != Item) {
      UnlinkFree(Other);
    }
  }
  FreeBlock(Block, false);
}

void TBlockManager::PutRecord(PItemHeader Item, const void *Rec) const {
  if (RecordSize > 0) {
    std::memcpy(Item->RecordData(), Rec, static_cast<size_t>(RecordSize));
  }
}

void TBlockManager::GetRecord(PItemHeader Item, void *Rec) const {
  if (RecordSize > 0) {
    std::memcpy(Rec, Item->RecordData(), static_cast<size_t>(RecordSize));
  }
}

void TBlockManager::CopyRecord(PItemHeader ItemSrc, PItemHeader ItemDest) const {
  if (RecordSize > 0) {
    // Unlike memcpy, memmove allows source and destination to be the same item.
    std::memmove(ItemDest->RecordData(), ItemSrc->RecordData(), static_cast<size_t>(RecordSize));
  }
}

}  // namespace qn
