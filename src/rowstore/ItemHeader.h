// Row item header: the packed 44-byte header in front of every record the row store
// keeps. The block manager uses the links, the block and the guard; the row store adds
// its own accessors over the same layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Unaligned.h"

namespace qn {

struct TBlockHeader;
using PBlockHeader = TBlockHeader *;
struct TItemHeader;
using PItemHeader = TItemHeader *;

// Byte offsets of the item header fields (packed, no padding).
namespace ItemHeaderLayout {
constexpr size_t Block = 0;          // PBlockHeader
constexpr size_t Prev = 8;           // PItemHeader
constexpr size_t Next = 16;          // PItemHeader
constexpr size_t Rollback = 24;      // PItemHeader
constexpr size_t Status = 32;        // 1 byte
constexpr size_t UpdateResult = 33;  // 1 byte
constexpr size_t Order = 34;         // 32-bit signed
constexpr size_t SavedOrder = 38;    // 32-bit signed
constexpr size_t Flag = 42;          // guard byte
constexpr size_t FilterResult = 43;  // 1 byte
constexpr size_t Size = 44;
}  // namespace ItemHeaderLayout

// Guard values of an item's Flag.
constexpr uint8_t ItemInUseFlag = 0xEE;
constexpr uint8_t ItemFreeFlag = 0xDD;

// TItemHeader: raw bytes with accessors; alignment 1, so an item may start anywhere in
// its block. The record data follows at ItemHeaderLayout::Size.
struct TItemHeader {
  uint8_t Raw[ItemHeaderLayout::Size];

  PBlockHeader Block() const noexcept { return LoadUnaligned<PBlockHeader>(Raw + ItemHeaderLayout::Block); }
  void SetBlock(PBlockHeader V) noexcept { StoreUnaligned(Raw + ItemHeaderLayout::Block, V); }
  PItemHeader Prev() const noexcept { return LoadUnaligned<PItemHeader>(Raw + ItemHeaderLayout::Prev); }
  void SetPrev(PItemHeader V) noexcept { StoreUnaligned(Raw + ItemHeaderLayout::Prev, V); }
  PItemHeader Next() const noexcept { return LoadUnaligned<PItemHeader>(Raw + ItemHeaderLayout::Next); }
  void SetNext(PItemHeader V) noexcept { StoreUnaligned(Raw + ItemHeaderLayout::Next, V); }
  PItemHeader Rollback() const noexcept { return LoadUnaligned<PItemHeader>(Raw + ItemHeaderLayout::Rollback); }
  void SetRollback(PItemHeader V) noexcept { StoreUnaligned(Raw + ItemHeaderLayout::Rollback, V); }
  uint8_t StatusByte() const noexcept { return Raw[ItemHeaderLayout::Status]; }
  void SetStatusByte(uint8_t V) noexcept { Raw[ItemHeaderLayout::Status] = V; }
  uint8_t UpdateResultByte() const noexcept { return Raw[ItemHeaderLayout::UpdateResult]; }
  void SetUpdateResultByte(uint8_t V) noexcept { Raw[ItemHeaderLayout::UpdateResult] = V; }
  int32_t Order() const noexcept { return LoadUnaligned<int32_t>(Raw + ItemHeaderLayout::Order); }
  void SetOrder(int32_t V) noexcept { StoreUnaligned(Raw + ItemHeaderLayout::Order, V); }
  int32_t SavedOrder() const noexcept { return LoadUnaligned<int32_t>(Raw + ItemHeaderLayout::SavedOrder); }
  void SetSavedOrder(int32_t V) noexcept { StoreUnaligned(Raw + ItemHeaderLayout::SavedOrder, V); }
  uint8_t FilterResultByte() const noexcept { return Raw[ItemHeaderLayout::FilterResult]; }
  void SetFilterResultByte(uint8_t V) noexcept { Raw[ItemHeaderLayout::FilterResult] = V; }
  uint8_t Flag() const noexcept { return Raw[ItemHeaderLayout::Flag]; }
  void SetFlag(uint8_t V) noexcept { Raw[ItemHeaderLayout::Flag] = V; }

  // RecordData: the record that follows the header.
  // (Addressed from the item, not from Raw: the record lies past the header's bytes.)
  uint8_t *RecordData() noexcept { return reinterpret_cast<uint8_t *>(this) + ItemHeaderLayout::Size; }
  const uint8_t *RecordData() const noexcept {
    return reinterpret_cast<const uint8_t *>(this) + ItemHeaderLayout::Size;
  }
};

static_assert(sizeof(TItemHeader) == ItemHeaderLayout::Size);
static_assert(alignof(TItemHeader) == 1);

}  // namespace qn
