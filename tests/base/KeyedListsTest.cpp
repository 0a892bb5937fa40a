#include <gtest/gtest.h>

#include <memory>

#include "base/IntValueStringList.h"
#include "base/RkError.h"
#include "base/RkObjectList.h"
#include "base/StrValueStringList.h"
#include "runtime/ListError.h"

namespace qn {
namespace {

TEST(RkError, CarriesCodeAndMessage) {
  try {
    throw ERkError(42, u"broken \u00E9");
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"broken \u00E9");
    const auto *R = dynamic_cast<const ERkError *>(&E);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->ErrorCode(), 42);
  }
}

// An object that records its destruction.
struct TTracked {
  explicit TTracked(int &Freed) : FFreed(Freed) {}
  ~TTracked() { ++FFreed; }
  int &FFreed;
};

TEST(RkObjectList, FreesDeletedItemsButNotExtractedOnes) {
  int Freed = 0;
  auto *Extracted = new TTracked(Freed);
  {
    TRkObjectList<TTracked> List;
    auto *A = new TTracked(Freed);
    List.Add(A);
    List.Add(Extracted);
    List.Add(new TTracked(Freed));
    List.Add(new TTracked(Freed));
    EXPECT_EQ(List.Count(), 4);

    List.Delete(0);
    EXPECT_EQ(Freed, 1);
    std::unique_ptr<TTracked> Own = List.Extract(Extracted);
    EXPECT_EQ(Own.get(), Extracted);
    EXPECT_EQ(Freed, 1);
    Own.release();

    EXPECT_EQ(List.Remove(A), -1);     // already gone
    List.Put(0, new TTracked(Freed));  // replaces and frees the old item
    EXPECT_EQ(Freed, 2);
    List.SetCount(1);
    EXPECT_EQ(Freed, 3);
    EXPECT_THROW(List.Items(1), EListError);
    EXPECT_THROW(List.Delete(-1), EListError);
  }
  EXPECT_EQ(Freed, 4);  // destroying the list frees what is left
  delete Extracted;
}

TEST(IntValueStringList, SortedBisectionAndDuplicates) {
  TIntValueStringList List;
  List.Add(u"OR", 31);
  List.Add(u"AND", 29);
  List.Add(u"NOT", 30);
  List.Sort();
  EXPECT_EQ(List.IndexOf(u"and"), 0);
  EXPECT_EQ(List.IndexOf(u"Not"), 1);
  EXPECT_EQ(List.IndexOf(u"XOR"), -1);
  try {
    List.Add(u"Or", 5);
    FAIL() << "duplicate accepted";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"String \"Or\" is already in the list");
  }
  EXPECT_EQ(List.Count(), 3);
  // A new key goes to its sorted place.
  EXPECT_EQ(List.Add(u"LIKE", 7), 1);
  EXPECT_EQ(List.Keys(1), u"LIKE");
  Integer V = -1;
  EXPECT_TRUE(List.TryGetValue(u"like", V));
  EXPECT_EQ(V, 7);
  EXPECT_FALSE(List.TryGetValue(u"between", V));
  EXPECT_EQ(V, 0);
}

TEST(IntValueStringList, ComparesOnlyAsciiLettersWithoutCase) {
  TIntValueStringList List;
  List.Add(u"\u00E9t\u00E9", 1);
  List.Add(u"_", 2);  // code 95: after the upper-case letters
  List.Add(u"a", 3);
  List.Sort();
  EXPECT_EQ(List.Keys(0), u"a");
  EXPECT_EQ(List.Keys(1), u"_");
  EXPECT_EQ(List.IndexOf(u"\u00C9T\u00C9"), -1);  // non-ASCII letters keep their case
  EXPECT_EQ(List.IndexOf(u"\u00E9T\u00E9"), 2);
}

// A list that counts its change notifications, as the lexem tables do.
class TCountingList : public TIntValueStringList {
 public:
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

TEST(IntValueStringList, UnsortedKeepsDuplicatesAndNotifies) {
  TCountingList List;
  List.Add(u"k", 1);
  List.Add(u"K", 2);
  EXPECT_EQ(List.IndexOf(u"k"), 0);
  List.Insert(0, u"z", 3);
  List.SetValues(0, 9);  // in place, no notification
  EXPECT_EQ(List.Values(0), 9);
  List.Delete(0);
  List.Sort();
  List.Clear();
  EXPECT_EQ(List.Changes, 6);
  EXPECT_THROW(List.Insert(1, u"x", 1), EListError);

  // Assign keeps the source order into an unsorted list; the sorted one stays sorted.
  TIntValueStringList Source;
  TIntValueStringList Copy;
  Source.Add(u"b", 1);
  Source.Add(u"a", 2);
  Copy.Assign(Source);
  ASSERT_EQ(Copy.Count(), 2);
  EXPECT_EQ(Copy.Keys(0), u"b");
  List.Assign(Source);
  EXPECT_EQ(List.Keys(0), u"a");
}

TEST(StrValueStringList, AddStringsSplitsLinesInOneUpdate) {
  TStrValueStringList List;
  int Updates = 0;
  List.SetOnUpdate([&](TStrValueStringList &Sender) {
    EXPECT_EQ(&Sender, &List);
    ++Updates;
  });
  List.AddStrings(std::vector<String>{u"a=1", u"b", u"c=x=y"});
  EXPECT_EQ(Updates, 1);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Keys(0), u"a");
  EXPECT_EQ(List.Values(0), u"1");
  EXPECT_EQ(List.Keys(1), u"");
  EXPECT_EQ(List.Values(1), u"");
  EXPECT_EQ(List.Keys(2), u"c");
  EXPECT_EQ(List.Values(2), u"x=y");

  String V = u"junk";
  EXPECT_FALSE(List.TryGetValue(u"zz", V));
  EXPECT_EQ(V, u"");
  EXPECT_EQ(List.Names(u"C"), u"x=y");
  EXPECT_EQ(List.Names(u"missing"), u"");
}

TEST(StrValueStringList, NamesWriteAppendsAbsentKeyAtTheEnd) {
  TStrValueStringList List;
  List.Add(u"b", u"1");
  List.Add(u"d", u"2");
  List.Sort();
  List.SetNames(u"a", u"v");
  EXPECT_EQ(List.Keys(2), u"a");
  EXPECT_EQ(List.Values(2), u"v");
  List.SetNames(u"B", u"new");
  EXPECT_EQ(List.Values(0), u"new");
  List.Remove(u"D");
  List.Remove(u"none");
  EXPECT_EQ(List.Count(), 2);
}

// A list that refuses some keys, as the request-header collection does.
class TCheckedList : public TStrValueStringList {
 protected:
  void CheckNewItem(const String &Key, const String &) override {
    if (Key.find(u':') != String::npos) {
      throw Exception("bad key");
    }
  }
};

TEST(StrValueStringList, KeyCheckGuardsEveryInsertion) {
  TCheckedList List;
  List.Add(u"ok", u"1");
  EXPECT_THROW(List.Add(u"a:b", u"2"), Exception);
  EXPECT_THROW(List.SetNames(u"c:d", u"3"), Exception);
  EXPECT_EQ(List.Count(), 1);
}

TEST(StrValueStringList, AssignAndDestructionNotifications) {
  int Updates = 0;
  TStrValueStringList Source;
  Source.Add(u"x", u"1");
  Source.Add(u"y", u"2");
  {
    TStrValueStringList Dest;
    Dest.Add(u"old", u"0");
    Dest.SetOnUpdate([&](TStrValueStringList &) { ++Updates; });
    Dest.Assign(Source);
    EXPECT_EQ(Updates, 1);
    ASSERT_EQ(Dest.Count(), 2);
    EXPECT_EQ(Dest.Keys(1), u"y");
    Dest.SetValues(0, u"9");
    EXPECT_EQ(Updates, 2);
    Dest.BeginUpdate();
    Dest.Delete(0);
    Dest.Clear();
    EXPECT_EQ(Updates, 2);
    Dest.EndUpdate();
    EXPECT_EQ(Updates, 3);
    Dest.Add(u"z", u"3");
    Updates = 0;
  }
  EXPECT_EQ(Updates, 0);  // destroying the list fires nothing
}

}  // namespace
}  // namespace qn
