// The in-memory row store: positions, adding, changing and removing rows against a model,
// record numbers, the record-number cache, bookmarks and freeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "rowstore/Blob.h"
#include "rowstore/MemDataStore.h"
#include "rowstore/StringHeap.h"
#include "support/TestMemData.h"

namespace qn::test {
namespace {

std::vector<TMemFieldSpec> IntText() { return {{u"ID", dtInt32}, {u"NAME", dtExtAStr, 20}}; }

TEST(MemDataStore, EmptyStoreNavigation) {
  TTestMemData D(IntText());
  D.Open();
  EXPECT_TRUE(D.Bof());
  EXPECT_TRUE(D.Eof());
  D.SetToBegin();
  D.GetNextRecord(nullptr);
  EXPECT_TRUE(D.Eof());
  EXPECT_EQ(D.GetCurrentItem(), nullptr);
  std::vector<uint8_t> Buf(size_t(D.RecordSize()), 0x5A);
  D.GetRecord(Buf.data());
  EXPECT_TRUE(std::all_of(Buf.begin(), Buf.end(), [](uint8_t B) { return B == 0x5A; }));
  D.SetRecordNo(1);
  EXPECT_EQ(D.GetCurrentItem(), nullptr);
}

TEST(MemDataStore, BofEofAndWalkBothWays) {
  TTestMemData D(IntText());
  D.Open();
  for (Integer I = 1; I <= 3; ++I) {
    D.Append(I, "row");
  }
  EXPECT_EQ(D.RecordCount(), 3);
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{1, 2, 3}));
  EXPECT_TRUE(D.Eof());
  std::vector<Integer> Back;
  for (D.GetPriorRecord(nullptr); !D.Bof(); D.GetPriorRecord(nullptr)) {
    Back.push_back(D.CurrentId());
    EXPECT_EQ(D.RecordNo(), D.CurrentId());
  }
  EXPECT_EQ(Back, (std::vector<Integer>{3, 2, 1}));
  // GetRecord at BOF leaves the buffer alone; after a step it copies the row.
  std::vector<uint8_t> Buf(size_t(D.RecordSize()), 0);
  D.GetNextRecord(Buf.data());
  Integer Id = 0;
  std::memcpy(&Id, Buf.data() + D.F(0).DataOffset(), sizeof(Id));
  EXPECT_EQ(Id, 1);
}

TEST(MemDataStore, DeletingTheOnlyRowLeavesBofAndEof) {
  TTestMemData D(IntText());
  D.Open();
  D.Append(7, "x");
  D.DeleteRecord();
  EXPECT_EQ(D.GetFirstItem(), nullptr);
  EXPECT_TRUE(D.Bof());
  EXPECT_TRUE(D.Eof());
  EXPECT_EQ(D.RecordCount(), 0);
}

// Every sequence of inserts, appends, updates and deletes keeps the visible rows in
// model order, numbered 1..RecordCount, reachable by SetRecordNo.
void CheckAgainstModel(TTestMemData &D, const std::vector<Integer> &Model, bool (*Keep)(Integer)) {
  std::vector<Integer> Visible;
  for (Integer Id : Model) {
    if (Keep == nullptr || Keep(Id)) {
      Visible.push_back(Id);
    }
  }
  ASSERT_EQ(D.RecordCount(), Integer(Visible.size()));
  Integer No = 0;
  for (PItemHeader I = D.GetFirstItem(); I != nullptr; I = I->Next()) {
    if (D.OmitRecord(I)) {
      continue;
    }
    ++No;
    ASSERT_EQ(I->Order() + D.RecordNoOffset(), No);
    ASSERT_EQ(D.IdOf(I), Visible[size_t(No - 1)]);
  }
  ASSERT_EQ(No, Integer(Visible.size()));
  ASSERT_EQ(D.VisibleIds(), Visible);
}

void RunModel(unsigned Seed, bool (*Keep)(Integer)) {
  SCOPED_TRACE(testing::Message() << "seed " << Seed << (Keep ? " filtered" : ""));
  TTestMemData D(IntText());
  if (Keep != nullptr) {
    D.SetFilterFunc([&D, Keep](void *Rec) {
      Integer Id = 0;
      std::memcpy(&Id, static_cast<uint8_t *>(Rec) + D.F(0).DataOffset(), sizeof(Id));
      return Keep(Id);
    });
  }
  D.Open();
  std::vector<Integer> Model;  // every row in list order
  std::mt19937 Rng(Seed);
  Integer NextId = 1;
  auto Pick = [&](Integer N) { return Integer(Rng() % unsigned(N)); };
  // Position on the Kth visible row of the model (1-based) with SetRecordNo.
  auto VisiblePos = [&](Integer K) {
    Integer Seen = 0;
    for (size_t P = 0; P < Model.size(); ++P) {
      if (Keep == nullptr || Keep(Model[P])) {
        if (++Seen == K) {
          return P;
        }
      }
    }
    return Model.size();
  };
  for (int Step = 0; Step < 400; ++Step) {
    const Integer Count = D.RecordCount();
    const Integer Op = Pick(5);
    if (Op == 0 || Count == 0) {
      D.Append(NextId, "a");
      Model.push_back(NextId++);
    } else {
      const Integer K = 1 + Pick(Count);
      D.SetRecordNo(K);
      ASSERT_NE(D.GetCurrentItem(), nullptr);
      const size_t P = VisiblePos(K);
      ASSERT_EQ(D.CurrentId(), Model[P]);
      if (Op == 1 || Op == 2) {
        D.Insert(NextId, "i");
        Model.insert(Model.begin() + std::ptrdiff_t(P), NextId++);
      } else if (Op == 3) {
        const Integer Id = NextId++;
        D.Update(Id, "u");
        Model[P] = Id;
      } else {
        D.DeleteRecord();
        Model.erase(Model.begin() + std::ptrdiff_t(P));
      }
    }
    CheckAgainstModel(D, Model, Keep);
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(MemDataStore, RandomOperationsMatchAListModel) {
  for (unsigned Seed : {1u, 2u, 3u, 4u}) {
    RunModel(Seed, nullptr);
  }
  for (unsigned Seed : {5u, 6u}) {
    RunModel(Seed, [](Integer Id) { return Id % 3 != 0; });
  }
}

TEST(MemDataStore, InsertInTheFirstHalfShiftsTheOffsetOnly) {
  TTestMemData D(IntText());
  D.Open();
  for (Integer I = 1; I <= 10; ++I) {
    D.Append(I, "r");
  }
  PItemHeader Last = D.GetLastItem();
  const Integer LastOrder = Last->Order();
  D.SetRecordNo(2);
  D.Insert(100, "n");
  EXPECT_EQ(D.RecordNoOffset(), 1);
  EXPECT_EQ(Last->Order(), LastOrder);
  EXPECT_EQ(D.RecordNo(), 2);
  D.SetRecordNo(11);
  EXPECT_EQ(D.CurrentId(), 10);
}

TEST(MemDataStore, SetRecordNoFetchesPastTheEnd) {
  TTestMemData D(IntText());
  D.Open();
  for (Integer I = 1; I <= 3; ++I) {
    D.Append(I, "r");
  }
  D.MoreRows = {4, 5};
  D.SetRecordNo(5);
  EXPECT_EQ(D.CurrentId(), 5);
  EXPECT_EQ(D.RecordCount(), 5);
  // Beyond every row: the position stays.
  D.SetRecordNo(9);
  EXPECT_EQ(D.CurrentId(), 5);
  EXPECT_GT(D.FetchCalls, 2);
  D.SetRecordNo(0);
  D.SetRecordNo(-3);
  EXPECT_EQ(D.CurrentId(), 5);
}

TEST(MemDataStore, RecordNumberCache) {
  TTestMemData D(IntText());
  D.Open();
  for (Integer I = 1; I <= 5; ++I) {
    D.Append(I, "r");
  }
  Integer Count = -1;
  D.PrepareRecNoCache(Count);
  EXPECT_EQ(Count, 5);
  D.SetRecordNo(4);
  EXPECT_EQ(D.CurrentId(), 4);
  D.SetRecordNo(6);
  EXPECT_EQ(D.GetCurrentItem(), nullptr);
  // A change empties it.
  D.SetRecordNo(1);
  D.DeleteRecord();
  EXPECT_TRUE(D.RecordNoCache().empty());
}

TEST(MemDataStore, Bookmarks) {
  TTestMemData D(IntText());
  D.Open();
  for (Integer I = 1; I <= 60; ++I) {
    D.Append(I, "r");
  }
  D.SetRecordNo(30);
  TRecBookmark B30;
  D.GetBookmark(B30);
  EXPECT_EQ(B30.Order, 30);
  D.SetRecordNo(40);
  TRecBookmark B40;
  D.GetBookmark(B40);
  EXPECT_TRUE(D.BookmarkValid(&B30));
  EXPECT_EQ(D.CompareBookmarks(&B30, &B40), -1);
  EXPECT_EQ(D.CompareBookmarks(&B40, &B30), 1);
  EXPECT_EQ(D.CompareBookmarks(&B30, &B30), 0);
  EXPECT_EQ(D.CompareBookmarks(&B30, nullptr), -1);
  EXPECT_EQ(D.CompareBookmarks(nullptr, &B30), 1);
  // Rows inserted before it: the bookmark still finds its row by the item.
  D.SetRecordNo(1);
  D.Insert(1000, "n");
  D.SetToBookmark(&B30);
  EXPECT_EQ(D.CurrentId(), 30);
  EXPECT_EQ(D.RecordNo(), 31);

  // A removed row's whole block goes; its bookmark falls back to the number.
  TRecBookmark BGone;
  D.SetRecordNo(2);
  D.GetBookmark(BGone);
  for (Integer I = 0; I < 30; ++I) {
    D.SetRecordNo(2);
    D.DeleteRecord();
  }
  D.SetToBookmark(&BGone);
  EXPECT_EQ(D.RecordNo(), 2);

  // After a refill, the item is ignored and the number positions.
  TRecBookmark BOld;
  D.SetRecordNo(3);
  D.GetBookmark(BOld);
  D.Close();
  D.Open();
  for (Integer I = 1; I <= 5; ++I) {
    D.Append(100 + I, "r");
  }
  D.SetToBookmark(&BOld);
  EXPECT_EQ(D.CurrentId(), 103);
}

TEST(MemDataStore, SetToItemRefusesAFreedItem) {
  TTestMemData D(IntText());
  D.Open();
  D.Append(1, "a");
  D.Append(2, "b");
  PItemHeader Second = D.GetLastItem();
  D.SetToItem(Second);
  D.DeleteRecord();
  // The block still holds the first row, so the slot is readable and marked free.
  EXPECT_FALSE(D.SetToItem(Second));
  EXPECT_FALSE(D.ItemIsValid(Second));
  EXPECT_TRUE(D.ItemIsValid(D.GetFirstItem()));
}

TEST(MemDataStore, PutRecordWithoutCurrentRowIsAnAssertion) {
  TTestMemData D(IntText());
  D.Open();
  std::vector<uint8_t> Rec(size_t(D.RecordSize()));
  D.FillRecord(Rec.data(), 1);
  EXPECT_THROW(D.PutRecord(Rec.data()), EAssertionFailed);
  EXPECT_THROW(D.UpdateRecord(Rec.data()), EAssertionFailed);
}

// FreeData releases outside values: string-heap texts through the heap, blobs row by row
// (the sanitizer reports any leak).
TEST(MemDataStore, FreeDataReleasesOutsideValues) {
  TTestMemData D({{u"ID", dtInt32}, {u"NAME", dtExtAStr, 20}, {u"DOC", dtBlob}});
  D.Open();
  for (Integer I = 0; I < 100; ++I) {
    std::vector<uint8_t> Rec(size_t(D.RecordSize()));
    D.FillRecord(Rec.data(), I, "some text");
    D.GetBlob(D.F(2), Rec.data())->SetAsAnsiString("blob value");
    D.AppendRecord(Rec.data());
  }
  D.SetRecordNo(50);
  D.DeleteRecord();
  EXPECT_EQ(D.RecordCount(), 99);
  D.Close();
  EXPECT_EQ(D.GetFirstItem(), nullptr);
}

TEST(MemDataStore, FreeDataVisitsRowsOnlyForValuesOutsideTheHeap) {
  TTestMemData Heap(IntText());
  Heap.Open();
  for (Integer I = 0; I < 50; ++I) {
    Heap.Append(I, "heap text");
  }
  Heap.FreeComplexCalls = 0;
  Heap.Close();
  EXPECT_EQ(Heap.FreeComplexCalls, 0);

  TTestMemData Blobs({{u"ID", dtInt32}, {u"DOC", dtBlob}});
  Blobs.Open();
  for (Integer I = 0; I < 50; ++I) {
    Blobs.Append(I);
  }
  Blobs.FreeComplexCalls = 0;
  Blobs.Close();
  EXPECT_GE(Blobs.FreeComplexCalls, 50);
}

TEST(MemDataStore, CloneSharesTheRows) {
  TTestMemData Source(IntText());
  Source.Open();
  for (Integer I = 1; I <= 30; ++I) {
    Source.Append(I, "r");
  }
  {
    TTestMemData Clone(IntText());
    Clone.BindData(&Source);
    EXPECT_EQ(Clone.RecordCount(), 30);
    EXPECT_EQ(Clone.VisibleIds(), Source.VisibleIds());
    Source.Append(31, "r");
    EXPECT_EQ(Clone.RecordCount(), 31);
    Clone.SetRecordNo(31);
    EXPECT_EQ(Clone.CurrentId(), 31);
  }
  // The clone gave everything back: the source still walks its rows.
  EXPECT_EQ(Source.VisibleIds().size(), 31u);
  TTestMemData Second(IntText());
  Second.BindData(&Source);
  Source.Close();  // closes the clone first
  EXPECT_FALSE(Second.Active());
}

// A post that takes the row out of the filter counts it out once and renumbers the rest.
TEST(MemDataStore, PostOfARowTheFilterNowHides) {
  TTestMemData D(IntText());
  D.SetFilterFunc([&D](void *Rec) {
    Integer Id = 0;
    std::memcpy(&Id, static_cast<uint8_t *>(Rec) + D.F(0).DataOffset(), sizeof(Id));
    return Id < 100;
  });
  D.Open();
  for (Integer I = 1; I <= 5; ++I) {
    D.Append(I, "some text");
  }
  D.SetRecordNo(2);
  std::vector<uint8_t> Rec(size_t(D.RecordSize()));
  D.GetRecord(Rec.data());
  // An edit buffer of its own (as an edit does), then the changed id.
  D.AddRefComplexFields(Rec.data(), false);
  Integer NewId = 200;
  D.PutField(D.F(0), Rec.data(), &NewId, sizeof(NewId), false);
  D.PostRecord(Rec.data());
  EXPECT_EQ(D.RecordCount(), 4);
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{1, 3, 4, 5}));
  D.SetRecordNo(4);
  EXPECT_EQ(D.CurrentId(), 5);
  // A post that keeps the row visible changes nothing in the count.
  D.SetRecordNo(1);
  D.GetRecord(Rec.data());
  D.AddRefComplexFields(Rec.data(), false);
  NewId = 50;
  D.PutField(D.F(0), Rec.data(), &NewId, sizeof(NewId), false);
  D.PostRecord(Rec.data());
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{50, 3, 4, 5}));
}

TEST(MemDataStore, FilterFunctionThatOmitsEverything) {
  TTestMemData D(IntText());
  D.Open();
  for (Integer I = 1; I <= 4; ++I) {
    D.Append(I, "r");
  }
  D.SetFilterFunc([](void *) { return false; });
  D.FilterUpdated();
  EXPECT_EQ(D.RecordCount(), 0);
  EXPECT_TRUE(D.Eof());
  EXPECT_TRUE(D.VisibleIds().empty());
}

}  // namespace
}  // namespace qn::test
