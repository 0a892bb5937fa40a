// TBlockManager: allocates the row store's items in blocks, one heap allocation per
// block, with one free list across all blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Unaligned.h"
#include "rowstore/ItemHeader.h"
#include "runtime/System.h"

namespace qn {

// Byte offsets of the block header fields (packed, 20 bytes); slot i of a block starts
// at Size + i * (RecordSize + ItemHeaderLayout::Size).
namespace BlockHeaderLayout {
constexpr size_t ItemCount = 0;  // 16-bit unsigned
constexpr size_t UsedItems = 2;  // 16-bit unsigned
constexpr size_t Prev = 4;       // PBlockHeader
constexpr size_t Next = 12;      // PBlockHeader
constexpr size_t Size = 20;
}  // namespace BlockHeaderLayout

// TBlockHeader: raw bytes with accessors (alignment 1).
struct TBlockHeader {
  uint8_t Raw[BlockHeaderLayout::Size];

  Word ItemCount() const noexcept { return LoadUnaligned<Word>(Raw + BlockHeaderLayout::ItemCount); }
  void SetItemCount(Word V) noexcept { StoreUnaligned(Raw + BlockHeaderLayout::ItemCount, V); }
  Word UsedItems() const noexcept { return LoadUnaligned<Word>(Raw + BlockHeaderLayout::UsedItems); }
  void SetUsedItems(Word V) noexcept { StoreUnaligned(Raw + BlockHeaderLayout::UsedItems, V); }
  PBlockHeader Prev() const noexcept { return LoadUnaligned<PBlockHeader>(Raw + BlockHeaderLayout::Prev); }
  void SetPrev(PBlockHeader V) noexcept { StoreUnaligned(Raw + BlockHeaderLayout::Prev, V); }
  PBlockHeader Next() const noexcept { return LoadUnaligned<PBlockHeader>(Raw + BlockHeaderLayout::Next); }
  void SetNext(PBlockHeader V) noexcept { StoreUnaligned(Raw + BlockHeaderLayout::Next, V); }
};

static_assert(sizeof(TBlockHeader) == BlockHeaderLayout::Size);
static_assert(alignof(TBlockHeader) == 1);

class TBlockManager {
 public:
  TBlockManager() = default;
  ~TBlockManager();
  TBlockManager(const TBlockManager &) = delete;
  TBlockManager &operator=(const TBlockManager &) = delete;

  // AllocBlock: a block of ItemCount uninitialised slots, UsedItems 0. A stand-alone
  // block is not linked into the block list and is freed by its owner. Throws Exception
  // when the block would exceed 2147483647 bytes, EOutOfMemory when the heap refuses.
  void AllocBlock(PBlockHeader &Block, Word ItemCount, bool StandAloneBlock = false);
  // ReAllocBlock: replaces Block by a block of ItemCount slots at the same place in the
  // list; only the header is carried over (UsedItems 0), the caller rebuilds the slots.
  void ReAllocBlock(PBlockHeader &Block, Word ItemCount);
  // FreeBlock: unlinks (unless stand-alone) and releases the block.
  void FreeBlock(PBlockHeader Block, bool StandAloneBlock = false);
  // FreeAllBlocks: releases every listed block and empties the free list.
  void FreeAllBlocks();

  // AllocItem: hands out a free slot (adding a block of DefaultItemCount slots when none
  // is free) with its guard set to in-use; its links are left for the caller.
  void AllocItem(PItemHeader &Item);
  // FreeItem: returns the slot to the free list; the last item of a block releases the
  // block. A slot that is not in use fails with "Assertion failure".
  void FreeItem(PItemHeader Item);

  void PutRecord(PItemHeader Item, const void *Rec) const;
  void GetRecord(PItemHeader Item, void *Rec) const;
  static uint8_t *GetRecordPtr(PItemHeader Item) noexcept { return Item->RecordData(); }
  void CopyRecord(PItemHeader ItemSrc, PItemHeader ItemDest) const;

  // BlockSize: bytes of a block of ItemCount slots; throws when above 2147483647.
  size_t BlockSize(Word ItemCount) const;
  // SlotSize: bytes of one slot (item header and record).
  size_t SlotSize() const noexcept { return ItemHeaderLayout::Size + static_cast<size_t>(RecordSize); }
  // Slot: the item header of slot Index of Block.
  PItemHeader Slot(PBlockHeader Block, size_t Index) const noexcept {
    return reinterpret_cast<PItemHeader>(reinterpret_cast<uint8_t *>(Block) + BlockHeaderLayout::Size +
                                         Index * SlotSize());
  }

  Integer RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  Word DefaultItemCount = 25;

 private:
  void AddFreeBlock();
  void UnlinkFree(PItemHeader Item) noexcept;
};

}  // namespace qn
