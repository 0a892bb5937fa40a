// Read-only sequences over chains of buffer segments.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/BaseExceptions.h"
#include "nvio/NvSequence.h"

namespace qn {
namespace {

// TChain: segments holding the given byte runs, linked in order; byte values count up
// from 0 across the chain so every position shows in the data.
struct TChain {
  // Owns the segments, while the links between them are plain pointers. Holding them by unique_ptr
  // keeps their addresses fixed when the vector grows, and the chain must outlive every sequence
  // built over it.
  std::vector<std::unique_ptr<TNvBufferSegment>> Segments;
  explicit TChain(std::initializer_list<Integer> Lengths) {
    Byte Next = 0;
    for (Integer L : Lengths) {
      auto S = std::make_unique<TNvBufferSegment>();
      // The pool rounds the size up, so a segment has more memory than L; SetLength below marks
      // how much of it counts as data.
      S->SetMemoryOwner(NvMemoryPool()->Rent(L));
      for (Integer I = 0; I < L; ++I) {
        S->AvailableMemory().Memory[I] = Next++;
      }
      S->SetLength(L);
      Segments.push_back(std::move(S));
    }
    for (size_t I = Segments.size() - 1; I-- > 0;) {
      Segments[I]->SetNext(Segments[I + 1].get());
    }
  }
  TNvBufferSegment *operator[](size_t I) const { return Segments[I].get(); }
};

// Walks the sequence as a consumer would: TryGet hands out the piece at P and moves P on until
// nothing is left. Lengths, if given, records how the bytes were split, which the joined result no
// longer shows.
std::vector<Byte> Pieces(const TNvReadOnlySequence &Seq, std::vector<Integer> *Lengths = nullptr) {
  std::vector<Byte> All;
  TNvSequencePosition P = Seq.StartPos();
  TNvMemoryRef M;
  while (Seq.TryGet(P, M)) {
    if (Lengths != nullptr) {
      Lengths->push_back(M.Length);
    }
    All.insert(All.end(), M.Data(), M.Data() + M.Length);
  }
  return All;
}

// The end is exclusive: Range(4, 18) holds 4 to 17.
std::vector<Byte> Range(Byte From, Byte To) {
  std::vector<Byte> R;
  for (int B = From; B < To; ++B) {
    R.push_back(static_cast<Byte>(B));
  }
  return R;
}

// Gives the text of an expected ArgumentException, or a marker if the call returns; other
// exception types pass through.
template <typename F>
String ArgumentMessage(F &&Call) {
  try {
    Call();
  } catch (const ArgumentException &E) {
    return E.Message();
  }
  return u"<no exception>";
}

TEST(NvReadOnlySequence, SingleSegment) {
  TChain C({20});
  TNvReadOnlySequence Seq(C[0], 3, C[0], 10);
  EXPECT_EQ(Seq.Length(), 7);
  EXPECT_TRUE(Seq.IsSingleSegment());
  EXPECT_FALSE(Seq.IsEmpty());
  EXPECT_EQ(Seq.First().Length, 7);
  EXPECT_EQ(Seq.First().Data()[0], 3);
  std::vector<Integer> Lengths;
  EXPECT_EQ(Pieces(Seq, &Lengths), Range(3, 10));
  EXPECT_EQ(Lengths, (std::vector<Integer>{7}));
  TNvSequencePosition Empty;
  // M starts with a pointer that is not null and is never read through, so the check below proves
  // that a failed TryGet clears it.
  TNvMemoryRef M{reinterpret_cast<Byte *>(&Lengths), 1, 1};
  EXPECT_FALSE(Seq.TryGet(Empty, M));
  EXPECT_EQ(M.Memory, nullptr);
  EXPECT_EQ(ArgumentMessage([&] { TNvReadOnlySequence(nullptr, 0, C[0], 1); }), u"");
  EXPECT_EQ(ArgumentMessage([&] { TNvReadOnlySequence(C[0], -1, C[0], 1); }), u"");
}

TEST(NvReadOnlySequence, AcrossSegmentsAndABrokenChain) {
  TChain C({10, 5, 8});
  TNvReadOnlySequence Seq(C[0], 4, C[2], 3);
  // The first segment gives 10 - 4 bytes, the middle one all 5 and the last one its first 3.
  EXPECT_EQ(Seq.Length(), 6 + 5 + 3);
  EXPECT_FALSE(Seq.IsSingleSegment());
  EXPECT_EQ(Seq.First().Length, 6);
  std::vector<Integer> Lengths;
  EXPECT_EQ(Pieces(Seq, &Lengths), Range(4, 18));
  EXPECT_EQ(Lengths, (std::vector<Integer>{6, 5, 3}));
  EXPECT_EQ(Seq.ToArray(), Range(4, 18));

  // The sequence keeps its end position, so a walk that runs out of segments before reaching it
  // must throw instead of returning short data.
  C[1]->SetNext(nullptr);
  try {
    Pieces(Seq);
    FAIL() << "walked a broken chain";
  } catch (const InvalidOperationException &E) {
    EXPECT_EQ(E.Message(), u"End position was not reached during enumeration");
  }
  EXPECT_THROW(Seq.ToArray(), InvalidOperationException);
}

TEST(NvReadOnlySequence, PositionsAndSearch) {
  TChain C({10, 5, 8});
  TNvReadOnlySequence Seq(C[0], 4, C[2], 3);
  EXPECT_EQ(Seq.GetPosition(0), Seq.StartPos());
  EXPECT_EQ(Seq.GetPosition(Seq.Length()), Seq.EndPos());
  EXPECT_EQ(ArgumentMessage([&] { Seq.GetPosition(Seq.Length() + 1); }), u"Offset");
  EXPECT_EQ(ArgumentMessage([&] { Seq.GetPosition(-1); }), u"Offset");
  // A boundary lands at the start of the next segment.
  EXPECT_EQ(Seq.GetPosition(6), (TNvSequencePosition{C[1], 0}));
  EXPECT_EQ(Seq.GetPosition(7), (TNvSequencePosition{C[1], 1}));
  // From offset 4 one byte is left in the 5-byte segment; the second step lands at offset 1 of the
  // next.
  EXPECT_EQ(Seq.GetPosition(2, TNvSequencePosition{C[1], 4}), (TNvSequencePosition{C[2], 1}));

  // The first segment holds 0 to 9, so byte 12 is at offset 2 of the second.
  EXPECT_EQ(Seq.PositionOf(12), (TNvSequencePosition{C[1], 2}));
  EXPECT_EQ(Seq.PositionOf(4), Seq.StartPos());
  // Bytes 3 and 18 do exist in the segments, just outside the sequence, so the search must respect
  // both ends.
  EXPECT_TRUE(Seq.PositionOf(3).IsEmpty());   // before the start
  EXPECT_TRUE(Seq.PositionOf(18).IsEmpty());  // after the end
}

TEST(NvReadOnlySequence, Slices) {
  TChain C({10, 5, 8});
  TNvReadOnlySequence Seq(C[0], 4, C[2], 3);  // bytes 4..17
  // Slices only point into the chain, so C has to stay alive while the table is used.
  struct TCase {
    const char *Name;
    TNvReadOnlySequence Slice;
    std::vector<Byte> Bytes;
  };
  const TCase Cases[] = {
      {"start count", Seq.Slice(2, 7), Range(6, 13)},
      {"whole", Seq.Slice(0), Range(4, 18)},
      {"from a number", Seq.Slice(9), Range(13, 18)},
      {"number to position", Seq.Slice(1, TNvSequencePosition{C[1], 3}), Range(5, 13)},
      {"position count", Seq.Slice(TNvSequencePosition{C[1], 1}, 4), Range(11, 15)},
      {"position to position", Seq.Slice(TNvSequencePosition{C[0], 8}, TNvSequencePosition{C[2], 1}), Range(8, 16)},
      {"from a position", Seq.Slice(TNvSequencePosition{C[2], 0}), Range(15, 18)},
      {"empty start is the start", Seq.Slice(TNvSequencePosition{}, 3), Range(4, 7)},
  };
  for (const TCase &T : Cases) {
    SCOPED_TRACE(T.Name);
    EXPECT_EQ(T.Slice.ToArray(), T.Bytes);
    EXPECT_EQ(T.Slice.Length(), static_cast<Int64>(T.Bytes.size()));
  }
  // A start on a boundary moves on; an end on a boundary stays behind.
  TNvReadOnlySequence AtBoundary = Seq.Slice(6, 5);
  // The first 6 bytes use up segment 0, so the start moves to segment 1. The end stays at its
  // offset 5 rather than offset 0 of segment 2, which keeps the slice in a single segment.
  EXPECT_EQ(AtBoundary.StartPos(), (TNvSequencePosition{C[1], 0}));
  EXPECT_EQ(AtBoundary.EndPos(), (TNvSequencePosition{C[1], 5}));
  EXPECT_TRUE(AtBoundary.IsSingleSegment());

  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(-1, 2); }), u"Start");
  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(1, -2); }), u"Count");
  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(-1, -2); }), u"Start, Count");
  // The sequence is 14 bytes long, so a start of 15 is out of range even with a count of 0.
  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(15, 0); }), u"Start");
  // The start is valid here, but 10 + 5 passes 14, so Count is blamed.
  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(10, 5); }), u"Count");
  // Offset 2 is valid in the segment but lies before the sequence's start at 4.
  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(TNvSequencePosition{C[0], 2}); }), u"Position out of range");
  EXPECT_EQ(ArgumentMessage([&] {
              Seq.Slice(TNvSequencePosition{C[2], 2}, TNvSequencePosition{C[1], 1});
            }),
            u"Position out of range");
  // The segment holds 8 bytes, but the sequence ends at offset 3 in it.
  EXPECT_EQ(ArgumentMessage([&] { Seq.Slice(TNvSequencePosition{C[2], 5}); }), u"Position out of range");
}

}  // namespace
}  // namespace qn
