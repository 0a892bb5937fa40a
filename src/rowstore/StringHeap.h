// TStringHeap: reference-counted buffers for the variable-length values that record
// buffers point to. Small buffers are cut from 16 KB pages and recycled by 8-byte size
// class; large ones are allocated one by one. Clear drops every page at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/System.h"

namespace qn {

// Layout shared with the code that reads buffers: a 6-byte header before the address
// handed out holds the 32-bit capacity, then the 16-bit reference counter.
namespace StringHeapLayout {
constexpr Integer HeaderSize = 6;
constexpr Integer CapacityOffset = -6;
constexpr Integer RefCountOffset = -2;
constexpr Integer PageUsable = 16376;  // bytes of a page after its 8-byte link
constexpr Integer PageSize = PageUsable + 8;
constexpr Integer SmallSizeLimit = 2000;  // larger requests get their own block
constexpr Integer SmallClassCount = SmallSizeLimit / 8;
constexpr Integer MinBufSpace = 14;  // header plus the smallest class
constexpr Word RefCountFree = 100;   // counter of a buffer in a free list
constexpr Word RefCountOwned = 101;  // counter after NewBuf
}  // namespace StringHeapLayout

class TStringHeap {
 public:
  TStringHeap() = default;
  ~TStringHeap();
  TStringHeap(const TStringHeap &) = delete;
  TStringHeap &operator=(const TStringHeap &) = delete;

  // NewBuf: a buffer of at least Size bytes with one reference; nullptr for Size <= 0.
  // Throws EOutOfMemory when a page or large block cannot be allocated.
  void *NewBuf(Integer Size);
  // DisposeBuf: drops one reference, recycling or releasing the buffer with the last.
  // nullptr is ignored; a buffer that is not referenced fails with "DisposeBuf failed".
  void DisposeBuf(void *Buf);
  // AddRef: adds one reference; nullptr is ignored.
  void AddRef(void *Buf);
  // Clear: releases every page and empties the free lists. Large buffers stay with their
  // owners, who must dispose of them.
  void Clear();

  // AllocStr: a copy of Len bytes of Str plus a zero byte (Len < 0: up to the zero byte);
  // nullptr for a null Str.
  AnsiChar *AllocStr(const AnsiChar *Str, Integer Len = -1);
  // AllocTrimmedStr: as AllocStr without trailing zero and blank bytes; Len receives the
  // length kept.
  AnsiChar *AllocTrimmedStr(const AnsiChar *Str, Integer &Len);
  // AllocWideStr: as AllocStr for UTF-16, Len in characters.
  WideChar *AllocWideStr(const WideChar *Str, Integer Len = -1);
  // AllocTrimmedWideStr: as AllocTrimmedStr for UTF-16, Len in characters.
  WideChar *AllocTrimmedWideStr(const WideChar *Str, Integer &Len);

  bool Empty() const noexcept { return FEmpty; }
  bool SysGetMem() const noexcept { return FSysGetMem; }
  bool ThreadSafety() const noexcept { return FThreadSafety; }
  // SetThreadSafety: on creates the lock that NewBuf, DisposeBuf, AddRef and Clear then
  // take; off frees it.
  void SetThreadSafety(bool Value);

 private:
  class TLockScope;
  void NewPage();
  void PushFree(uint8_t *Buf, Integer Class) noexcept;

  std::array<uint8_t *, StringHeapLayout::SmallClassCount> FSmallTab{};
  Integer FFree = StringHeapLayout::PageUsable;
  uint8_t *FRoot = nullptr;
  bool FEmpty = true;
  bool FSysGetMem = false;
  bool FThreadSafety = false;
  std::unique_ptr<std::recursive_mutex> FThreadSafetyCS;
};

}  // namespace qn
