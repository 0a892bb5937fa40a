/*
 * Tests a heap that cuts small string buffers from pages and recycles them by size class, while
 * buffers over 2000 bytes are allocated singly. A buffer has a 6-byte header in front of it,
 * holding capacity and reference count, which the tests read directly to follow its state.
 * Disposing lowers the count, and the last reference puts a small buffer on the free list of its
 * class. Page tests depend on exact sizes and order of requests, because addresses and leftovers
 * follow from them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Unaligned.h"
#include "rowstore/StringHeap.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// The header is a 4-byte capacity at -6 and a 2-byte count at -2. Buffers need not be aligned for
// an Integer, hence the unaligned load.
Integer Cap(const void *Buf) { return LoadUnaligned<Integer>(static_cast<const uint8_t *>(Buf) - 6); }
// The count is offset by 100: 100 means free, 101 one reference.
Word Refs(const void *Buf) { return LoadUnaligned<Word>(static_cast<const uint8_t *>(Buf) - 2); }

TEST(StringHeapTest, SizeClassesAndLargeBuffers) {
  struct Case {
    Integer Size;
    Integer Capacity;  // 0: nil
    bool Large;
  };
  // Small sizes round up to a multiple of 8, so 1993 becomes 2000; from 2001 on the capacity is
  // exact.
  static const Case Cases[] = {
      {-5, 0, false},      {0, 0, false},       {1, 8, false},      {8, 8, false},          {9, 16, false},
      {1993, 2000, false}, {2000, 2000, false}, {2001, 2001, true}, {100000, 100000, true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Size);
    // A fresh heap per row, because SysGetMem stays set once a large buffer has been requested.
    TStringHeap H;
    void *B = H.NewBuf(C.Size);
    if (C.Capacity == 0) {
      EXPECT_EQ(B, nullptr);
      EXPECT_TRUE(H.Empty());
      continue;
    }
    ASSERT_NE(B, nullptr);
    EXPECT_FALSE(H.Empty());
    EXPECT_EQ(Cap(B), C.Capacity);
    EXPECT_EQ(Refs(B), 101);
    EXPECT_EQ(H.SysGetMem(), C.Large);
    std::memset(B, 0xAB, size_t(C.Size));
    H.DisposeBuf(B);
  }
}

TEST(StringHeapTest, RecyclesByClassAndCountsReferences) {
  TStringHeap H;
  void *A = H.NewBuf(8);
  void *Other = H.NewBuf(16);
  H.DisposeBuf(A);
  // The header stays readable after disposal because a small buffer remains part of its page.
  EXPECT_EQ(Refs(A), 100);
  EXPECT_EQ(H.NewBuf(1), A);  // same class reuses the freed buffer
  EXPECT_EQ(Refs(A), 101);
  H.AddRef(A);
  EXPECT_EQ(Refs(A), 102);
  H.DisposeBuf(A);
  EXPECT_NE(H.NewBuf(3), A);  // still referenced once: not recycled
  H.DisposeBuf(A);
  EXPECT_EQ(Refs(A), 100);
  try {
    // The count is already 100, so another disposal must throw instead of putting the buffer on
    // the free list twice.
    H.DisposeBuf(A);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed &E) {
    const std::string What = E.what();
    EXPECT_EQ(What.rfind("DisposeBuf failed (", 0), 0u) << What;
    EXPECT_NE(What.find("StringHeap.cpp, line "), std::string::npos) << What;
  }
  try {
    H.AddRef(A);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(std::string(E.what()).rfind("AddRefStr failed", 0), 0u) << E.what();
  }
  // A header with capacity 0 was never handed out by a heap.
  StoreUnaligned<Integer>(static_cast<uint8_t *>(Other) - 6, 0);
  try {
    H.DisposeBuf(Other);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(std::string(E.what()).rfind("SmallTab in DisposeBuf failed", 0), 0u) << E.what();
  }
  H.DisposeBuf(nullptr);
  H.AddRef(nullptr);
}

TEST(StringHeapTest, PageTailBecomesAFreeBuffer) {
  TStringHeap H;
  // A 100-byte request takes 104 + 6 bytes: 148 fit into the 16376 usable bytes of a
  // page and leave 96, which the 149th request turns into a free 88-byte buffer.
  std::vector<uint8_t *> Bufs;
  for (int I = 0; I < 148; ++I) {
    Bufs.push_back(static_cast<uint8_t *>(H.NewBuf(100)));
    ASSERT_EQ(Cap(Bufs.back()), 104);
  }
  for (size_t I = 1; I < Bufs.size(); ++I) {
    ASSERT_EQ(Bufs[I] - Bufs[I - 1], 110);
  }
  // The next header would start right after the last buffer's 104 bytes, so the tail's data begins
  // 6 bytes further on.
  uint8_t *TailData = Bufs.back() + 104 + 6;
  uint8_t *Next = static_cast<uint8_t *>(H.NewBuf(100));
  EXPECT_NE(Next, TailData);
  // Of the 96 bytes left, 6 go to the header and 90 round down to 88, which serves requests of 81
  // to 88.
  void *Tail = H.NewBuf(81);  // class 11
  EXPECT_EQ(Tail, TailData);
  EXPECT_EQ(Cap(Tail), 88);
  EXPECT_EQ(Refs(Tail), 101);
  EXPECT_EQ(static_cast<uint8_t *>(H.NewBuf(100)) - Next, 110);  // the new page goes on
}

TEST(StringHeapTest, RemainderTooSmallForABufferJoinsTheLastOne) {
  TStringHeap H;
  // 16376 = 8 * 2046 + 8: after eight 2000-byte buffers (8 * 2006 = 16048) 328 bytes are
  // left; a 312-byte buffer (318 with header) leaves 10, so it grows to 320.
  for (int I = 0; I < 8; ++I) {
    H.NewBuf(2000);
  }
  void *B = H.NewBuf(312);
  // The 10 spare bytes cannot hold a header and 8 bytes of data (14), and 312 + 10 rounds down to
  // 320.
  EXPECT_EQ(Cap(B), 320);
  void *C = H.NewBuf(8);  // starts the fresh page
  EXPECT_EQ(Cap(C), 8);
  H.DisposeBuf(B);
  EXPECT_EQ(H.NewBuf(313), B);  // recycled in the class of its real capacity
}

TEST(StringHeapTest, ClearResetsTheHeap) {
  TStringHeap H;
  void *Large = H.NewBuf(5000);
  H.NewBuf(10);
  // Leaves a buffer on the free list, so the 24-byte request after Clear would get a stale pointer
  // if the list survived.
  H.DisposeBuf(H.NewBuf(24));
  EXPECT_TRUE(H.SysGetMem());
  H.Clear();
  EXPECT_TRUE(H.Empty());
  EXPECT_FALSE(H.SysGetMem());
  void *Fresh = H.NewBuf(24);  // free lists are empty: cut from a fresh page
  EXPECT_EQ(Cap(Fresh), 24);
  EXPECT_EQ(Refs(Fresh), 101);
  H.DisposeBuf(Large);  // large buffers outlive Clear and are disposed by their owner
  H.Clear();
  H.Clear();
}

TEST(StringHeapTest, StringCopies) {
  TStringHeap H;
  EXPECT_EQ(H.AllocStr(nullptr, 3), nullptr);
  AnsiChar *S = H.AllocStr("hello");
  EXPECT_STREQ(S, "hello");
  EXPECT_EQ(Cap(S), 8);
  AnsiChar *Part = H.AllocStr("hello", 2);
  EXPECT_STREQ(Part, "he");
  // An empty text still gets a buffer with its terminator, unlike a null one, so the two stay
  // distinguishable.
  AnsiChar *Empty = H.AllocStr("", 0);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty[0], 0);

  struct Case {
    const char *Text;
    Integer Len;
    const char *Expected;
  };
  static const Case Trim[] = {
      {"ab  ", 4, "ab"}, {"a b\0\0 ", 6, "a b"}, {"   ", 3, ""}, {"x", 1, "x"}, {"ab  ", -1, "ab"},
  };
  for (const auto &C : Trim) {
    SCOPED_TRACE(C.Expected);
    // Len is passed by reference: it goes in as the length, or -1 to measure the text, and comes
    // back trimmed.
    Integer Len = C.Len;
    AnsiChar *T = H.AllocTrimmedStr(C.Text, Len);
    EXPECT_EQ(Len, Integer(std::strlen(C.Expected)));
    EXPECT_STREQ(T, C.Expected);
  }

  EXPECT_EQ(H.AllocWideStr(nullptr), nullptr);
  WideChar *W = H.AllocWideStr(u"wide");
  EXPECT_EQ(String(W), u"wide");
  EXPECT_EQ(Cap(W), 16);  // 2 * 4 + 2 = 10 bytes, class 2
  WideChar *WPart = H.AllocWideStr(u"wide", 1);
  EXPECT_EQ(String(WPart), u"w");
  Integer WLen = 6;
  WideChar *WT = H.AllocTrimmedWideStr(u"a b \0 ", WLen);
  EXPECT_EQ(WLen, 3);
  EXPECT_EQ(String(WT), u"a b");
}

TEST(StringHeapTest, ThreadSafeModeSerialisesUse) {
  TStringHeap H;
  // Switched on before the threads start and off only after they have joined, so the mode does not
  // change while the heap is shared.
  H.SetThreadSafety(true);
  EXPECT_TRUE(H.ThreadSafety());
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&H, T] {
      for (int I = 0; I < 2000; ++I) {
        // Sizes run from 1 to 300, so the threads keep competing for the same classes and free
        // lists.
        void *B = H.NewBuf(1 + (I * 7 + T) % 300);
        H.AddRef(B);
        H.DisposeBuf(B);
        // The second call returns the last reference (102, 101, 100). A damaged count would make
        // it throw, and an exception leaving a thread ends the program.
        H.DisposeBuf(B);
      }
    });
  }
  for (auto &T : Threads) {
    T.join();
  }
  H.SetThreadSafety(false);
  EXPECT_FALSE(H.ThreadSafety());
}

}  // namespace
}  // namespace qn
