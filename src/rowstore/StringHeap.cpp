/*
 * Hands out reference-counted buffers cut from a linked chain of pages and builds the string
 * copies on top of them. A request is rounded up to an 8-byte class and served from that class's
 * free list first, then from the unused end of the newest page; sizes above 2000 bytes get a block
 * of their own. The links of the page chain and of the free lists are stored inside the managed
 * memory itself. Dropping the last reference puts a small buffer back on its list, while pages go
 * back to the system only in Clear.
 */
#include "rowstore/StringHeap.h"

#include <cstring>

#include "base/Unaligned.h"
#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"

namespace qn {

using namespace StringHeapLayout;

namespace {

// Leaves room for the header and the terminating zero, so Len + 1 + HeaderSize still fits a 32-bit
// Integer.
constexpr Integer MaxStrLen = 0x7FFFFFFF - HeaderSize - 1;

uint8_t *AllocOrThrow(size_t Size) {
  return static_cast<uint8_t *>(Marshal::AllocHGlobal(static_cast<NativeInt>(Size)));
}

// The first buffer of a page starts at byte 14, after the 8-byte link and the 6-byte header, so
// fields are not naturally aligned and go through the unaligned helpers.
Integer Capacity(const uint8_t *Buf) noexcept { return LoadUnaligned<Integer>(Buf + CapacityOffset); }
Word RefCount(const uint8_t *Buf) noexcept { return LoadUnaligned<Word>(Buf + RefCountOffset); }
void SetHeader(uint8_t *Buf, Integer Cap, Word Count) noexcept {
  StoreUnaligned(Buf + CapacityOffset, Cap);
  StoreUnaligned(Buf + RefCountOffset, Count);
}
// A free buffer keeps its list link in its own first 8 bytes, which the smallest class just holds.
// The header before it stays intact, so the capacity survives recycling.
uint8_t *NextFree(const uint8_t *Buf) noexcept { return LoadUnaligned<uint8_t *>(Buf); }

}  // namespace

// Takes the heap's lock in thread-safe mode only.
class TStringHeap::TLockScope {
 public:
  explicit TLockScope(TStringHeap &Heap) : FMutex(Heap.FThreadSafety ? Heap.FThreadSafetyCS.get() : nullptr) {
    if (FMutex != nullptr) {
      FMutex->lock();
    }
  }
  ~TLockScope() {
    if (FMutex != nullptr) {
      FMutex->unlock();
    }
  }
  TLockScope(const TLockScope &) = delete;
  TLockScope &operator=(const TLockScope &) = delete;

 private:
  std::recursive_mutex *FMutex;
};

TStringHeap::~TStringHeap() {
  // Clear may lock the mutex, so it has to run before the mutex is freed.
  Clear();
  FThreadSafetyCS.reset();
}

// Puts the new page at the head of the chain and restarts FFree, so space left in the previous
// page can no longer be reached through FFree. NewBuf deals with that tail before calling.
void TStringHeap::NewPage() {
  uint8_t *Page = AllocOrThrow(PageSize);
  StoreUnaligned(Page, FRoot);
  FRoot = Page;
  FFree = PageUsable;
}

// Class counts from 1, hence the index Class - 1. The link overwrites the first 8 bytes of the old
// contents.
void TStringHeap::PushFree(uint8_t *Buf, Integer Class) noexcept {
  StoreUnaligned(Buf, FSmallTab[Class - 1]);
  FSmallTab[Class - 1] = Buf;
}

void *TStringHeap::NewBuf(Integer Size) {
  if (Size <= 0) {
    return nullptr;
  }
  TLockScope Lock(*this);
  FEmpty = false;
  // Rounds up: 8 bytes give class 1, 9 give class 2 and 2000 give class 250. The 64-bit sum keeps
  // a size near the Integer limit from overflowing.
  const Integer Class = static_cast<Integer>((int64_t{Size} + 7) / 8);
  if (Class > SmallClassCount) {
    uint8_t *Block = AllocOrThrow(size_t(Size) + HeaderSize);
    FSysGetMem = true;
    uint8_t *Buf = Block + HeaderSize;
    // The capacity of a large block is the size asked for, above 2000, so DisposeBuf computes a
    // class beyond the table and frees the block directly.
    SetHeader(Buf, Size, RefCountOwned);
    return Buf;
  }
  if (uint8_t *Buf = FSmallTab[Class - 1]; Buf != nullptr) {
    FSmallTab[Class - 1] = NextFree(Buf);
    // The counter of a listed buffer is 100, so adding one gives the 101 of a single owner.
    StoreUnaligned<Word>(Buf + RefCountOffset, RefCount(Buf) + 1);
    return Buf;
  }
  const Integer Need = Class * 8 + HeaderSize;
  if (FRoot == nullptr) {
    NewPage();
  } else if (FFree < Need) {
    // The page tail becomes a free buffer of the largest class it holds.
    const Integer TailClass = (FFree - HeaderSize) / 8;
    // FFree is below Need here, so at most 2005, which makes the tail class at most 249 and a
    // valid table index.
    if (TailClass > 0) {
      uint8_t *Tail = FRoot + (PageUsable - FFree + 8) + HeaderSize;
      SetHeader(Tail, TailClass * 8, RefCountFree);
      PushFree(Tail, TailClass);
    }
    NewPage();
  }
  // FFree counts down from the page end. After one 24-byte buffer it is 16376 - 30 = 16346, so the
  // next header starts at 16376 - 16346 + 8 = 38.
  uint8_t *Buf = FRoot + (PageUsable - FFree + 8) + HeaderSize;
  Integer Cap = Class * 8;
  FFree -= Need;
  if (FFree < MinBufSpace) {
    // Too little left for another buffer: give it to this one when it stays small.
    const Integer Extra = FFree / 8 * 8;
    if (Cap + Extra <= SmallSizeLimit) {
      // With 13 bytes left, the buffer grows by 8. The larger capacity goes into the header, so
      // the buffer later returns to the larger class.
      Cap += Extra;
    }
    SetHeader(Buf, Cap, RefCountOwned);
    NewPage();
    return Buf;
  }
  SetHeader(Buf, Cap, RefCountOwned);
  return Buf;
}

void TStringHeap::DisposeBuf(void *Buf) {
  if (Buf == nullptr) {
    return;
  }
  TLockScope Lock(*this);
  auto *B = static_cast<uint8_t *>(Buf);
  const Word Count = RefCount(B);
  QN_ASSERT(Count > RefCountFree, u"DisposeBuf failed");
  // Dropping the last reference stores 100 here, the free mark that NewBuf expects on a listed
  // buffer.
  StoreUnaligned<Word>(B + RefCountOffset, Count - 1);
  if (Count != RefCountOwned) {
    return;
  }
  // The class comes from the stored capacity, not from the size once requested, because a buffer
  // may have absorbed the end of its page.
  const Integer Class = static_cast<Integer>((int64_t{Capacity(B)} + 7) / 8);
  QN_ASSERT(Class > 0, u"SmallTab in DisposeBuf failed");
  if (Class <= SmallClassCount) {
    PushFree(B, Class);
  } else {
    Marshal::FreeHGlobal(B - HeaderSize);
  }
}

void TStringHeap::AddRef(void *Buf) {
  if (Buf == nullptr) {
    return;
  }
  TLockScope Lock(*this);
  auto *B = static_cast<uint8_t *>(Buf);
  const Word Count = RefCount(B);
  QN_ASSERT(Count > RefCountFree, u"AddRefStr failed");
  StoreUnaligned<Word>(B + RefCountOffset, Count + 1);
}

void TStringHeap::Clear() {
  if (FEmpty) {
    return;
  }
  TLockScope Lock(*this);
  while (FRoot != nullptr) {
    // The link to the older page lies inside the page about to be freed, so it is read first.
    uint8_t *Prev = LoadUnaligned<uint8_t *>(FRoot);
    Marshal::FreeHGlobal(FRoot);
    FRoot = Prev;
  }
  FFree = PageUsable;
  // The lists point into the released pages and must be dropped with them; small buffers still
  // held by callers are invalid from here on.
  FSmallTab.fill(nullptr);
  FEmpty = true;
  FSysGetMem = false;
}

AnsiChar *TStringHeap::AllocStr(const AnsiChar *Str, Integer Len) {
  if (Str == nullptr) {
    return nullptr;
  }
  if (Len < 0) {
    Len = static_cast<Integer>(std::strlen(Str));
  }
  if (Len > MaxStrLen) {
    throw EOutOfMemory("Out of memory");
  }
  // Len + 1 is at least 1, so NewBuf does not return nullptr here; an empty string gets a buffer
  // with just the zero byte.
  auto *Buf = static_cast<AnsiChar *>(NewBuf(Len + 1));
  std::memcpy(Buf, Str, size_t(Len));
  Buf[Len] = 0;
  return Buf;
}

AnsiChar *TStringHeap::AllocTrimmedStr(const AnsiChar *Str, Integer &Len) {
  if (Str == nullptr) {
    return nullptr;
  }
  if (Len < 0) {
    Len = static_cast<Integer>(std::strlen(Str));
  }
  // Text of blanks alone ends with Len 0 and yields an empty string, not nullptr.
  while (Len > 0 && (Str[Len - 1] == 0 || Str[Len - 1] == ' ')) {
    --Len;
  }
  return AllocStr(Str, Len);
}

WideChar *TStringHeap::AllocWideStr(const WideChar *Str, Integer Len) {
  if (Str == nullptr) {
    return nullptr;
  }
  if (Len < 0) {
    Len = static_cast<Integer>(std::char_traits<WideChar>::length(Str));
  }
  // Keeps 2 * Len + 2 within MaxStrLen, so the byte count cannot overflow Integer.
  if (Len > MaxStrLen / 2 - 1) {
    throw EOutOfMemory("Out of memory");
  }
  auto *Buf = static_cast<WideChar *>(NewBuf(2 * Len + 2));
  std::memcpy(Buf, Str, size_t(Len) * 2);
  StoreUnaligned<WideChar>(reinterpret_cast<uint8_t *>(Buf) + size_t(Len) * 2, 0);
  return Buf;
}

WideChar *TStringHeap::AllocTrimmedWideStr(const WideChar *Str, Integer &Len) {
  if (Str == nullptr) {
    return nullptr;
  }
  if (Len < 0) {
    Len = static_cast<Integer>(std::char_traits<WideChar>::length(Str));
  }
  while (Len > 0) {
    WideChar C = LoadUnaligned<WideChar>(Str + (Len - 1));
    if (C != 0 && C != u' ') {
      break;
    }
    --Len;
  }
  return AllocWideStr(Str, Len);
}

// The flag is true only while the mutex exists: it is set after creation and cleared before
// release. The switch itself takes no lock, so it belongs where no other thread is using the heap.
void TStringHeap::SetThreadSafety(bool Value) {
  if (Value == FThreadSafety) {
    return;
  }
  if (Value) {
    QN_ASSERT(FThreadSafetyCS == nullptr, u"Assertion failure");
    FThreadSafetyCS = std::make_unique<std::recursive_mutex>();
    FThreadSafety = true;
  } else {
    FThreadSafety = false;
    FThreadSafetyCS.reset();
  }
}

}  // namespace qn
