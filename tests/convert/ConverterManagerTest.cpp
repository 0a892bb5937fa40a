/*
 * Checks the hash tables that hold converters under a pair of type codes, from the hash function
 * up to the manager that keeps one table for fetch converters and one for on-demand converters.
 * Entries are handed over through unique_ptr and lookups give back raw pointers, so a pointer must
 * not be used after its table is cleared. On-demand entries are matched by source and destination
 * code alone; fetch entries also carry length and scale ranges, and the order of adding decides
 * between overlapping ones. The manager tests repeat these rules through its own calls, starting
 * from 752 on-demand pairs present from construction.
 */
#include <gtest/gtest.h>

#include "convert/ConverterManager.h"
#include "convert/DataConverters.h"

namespace qn {
namespace {

// Two separate functions let a test tell by address whether the get and put converters kept their
// places. The tests here compare only the addresses, so the statuses returned don't matter.
TConvertStatus Dummy(TConvertInfo &) { return TConvertStatus::csSuccess; }
TConvertStatus OtherDummy(TConvertInfo &) { return TConvertStatus::csValueOverflow; }

std::unique_ptr<TOnDemandConverter> Pair(Word Source, Word Dest) {
  return std::make_unique<TOnDemandConverter>(Source, Dest, &Dummy, &OtherDummy, &TSizeConverters::CopySize, nullptr);
}

// Bounds run length minimum, length maximum, scale minimum, scale maximum, and -1 leaves a bound
// open. Dest is part of the lookup key, while Internal is payload that shows which entry a lookup
// picked.
std::unique_ptr<TFetchConverter> Fetch(Word DBType, Integer LMin, Integer LMax, Integer SMin, Integer SMax, Word Dest,
                                       Word Internal) {
  return std::make_unique<TFetchConverter>(DBType, LMin, LMax, SMin, SMax, Dest, Internal, nullptr, nullptr);
}

// A stored hash code of 0 marks a free slot, so a key must never hash to 0. For (1, 0) the terms
// are 1 ^ 64 ^ 4096 = 4161, and plus one gives 4162. The key (0, 0) is a special case: its terms
// are all 0, yet the result is 43 and not 1.
TEST(ConverterKeyHash, StoredCodes) {
  EXPECT_EQ(ConverterKeyHash(0, 0), 43);
  EXPECT_EQ(ConverterKeyHash(1, 0), 4162);
  // (a ^ b) ^ b<<3 ^ a<<6 ^ b<<9 ^ a<<12, plus one.
  EXPECT_EQ(ConverterKeyHash(0, 1), (1 ^ 8 ^ 512) + 1);
  // Equal codes cancel in a ^ b, which leaves the four shifted terms. The highest shift reaches
  // bit 27, so adding one can't overflow a 32-bit Integer.
  EXPECT_EQ(
      ConverterKeyHash(0xFFFF, 0xFFFF),
      static_cast<Integer>((((0xFFFFu << 3) ^ (0xFFFFu << 6) ^ (0xFFFFu << 9) ^ (0xFFFFu << 12)) & 0x7FFFFFFFu) + 1));
  for (Word A : {Word(0), Word(1), Word(500), Word(0xFFFF)}) {
    for (Word B : {Word(0), Word(3), Word(172), Word(0xFFFF)}) {
      EXPECT_GT(ConverterKeyHash(A, B), 0);
    }
  }
}

TEST(ConverterDictionary, CapacityFromRequest) {
  struct Case {
    Integer Requested;
    Integer Slots;
  };
  // Slot counts are powers of two, at least 4 once anything is requested, and keep the request
  // within three quarters of the slots: 6 of 8 fits, 7 needs 16. Growth starts at half, though, so
  // a request of 3 gives 4 slots with a threshold of 2 and the third entry still makes the table
  // grow.
  static const Case Cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 8}, {5, 8}, {6, 8}, {7, 16}, {256, 512}, {2048, 4096}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Requested);
    TOnDemandConverterDictionary Table(C.Requested);
    EXPECT_EQ(Table.Capacity(), C.Slots);
    EXPECT_EQ(Table.GrowThreshold(), C.Slots / 2);
    EXPECT_EQ(Table.Count(), 0);
  }
  try {
    TOnDemandConverterDictionary Table(-1);
    FAIL() << "negative capacity accepted";
  } catch (const EDataTypeMappingError &E) {
    EXPECT_EQ(E.Message(), u"List capacity out of bounds");
  }
}

// The threshold is tested before an entry goes in: the second entry brings the count to 2 in 4
// slots without growth, and the third finds the threshold of 2 reached and moves everything to 8
// slots.
TEST(ConverterDictionary, GrowsWhenHalfFull) {
  TOnDemandConverterDictionary Table;
  EXPECT_EQ(Table.Capacity(), 0);
  EXPECT_EQ(Table.FindItem(7, 1), nullptr);  // empty table: no slot at all
  Table.Add(Pair(1, 2));
  EXPECT_EQ(Table.Capacity(), 4);
  EXPECT_EQ(Table.GrowThreshold(), 2);
  Table.Add(Pair(2, 3));
  EXPECT_EQ(Table.Capacity(), 4);
  Table.Add(Pair(3, 4));
  EXPECT_EQ(Table.Capacity(), 8);
  EXPECT_EQ(Table.GrowThreshold(), 4);
  EXPECT_EQ(Table.Count(), 3);
  // Every entry survives the rebuild under its stored hash code.
  for (Word S = 1; S <= 3; ++S) {
    const TOnDemandConverter *Found = Table.FindItem(S, static_cast<Word>(S + 1));
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->SourceDataType(), S);
  }
  // Free slots are skipped by their zero hash code before Value is touched, as they hold no
  // converter to dereference.
  for (const auto &Item : Table.Items()) {
    if (Item.HashCode != 0) {
      EXPECT_EQ(Item.HashCode, ConverterKeyHash(Item.Value->SourceDataType(), Item.Value->DestDataType()));
    }
  }
}

TEST(ConverterDictionary, DuplicateRejected) {
  TOnDemandConverterDictionary Table(0);
  Table.Add(Pair(7, 1));
  try {
    Table.Add(Pair(7, 1));
    FAIL() << "duplicate accepted";
  } catch (const EDataTypeMappingError &E) {
    EXPECT_EQ(E.Message(), u"List does not allow duplicates");
  }
  // The refused entry must leave the count as it was, or the table would grow too early.
  EXPECT_EQ(Table.Count(), 1);
  // (1, 7) is a different key.
  Table.Add(Pair(1, 7));
  EXPECT_EQ(Table.Count(), 2);
}

// Clearing gives up the slots as well as the entries, including the capacity requested at
// construction. The next add therefore starts again at 4 slots, like the first add to a default
// table.
TEST(ConverterDictionary, ClearEmptiesAndAllowsNewEntries) {
  TOnDemandConverterDictionary Table(16);
  Table.Add(Pair(3, 9));
  Table.Clear();
  EXPECT_EQ(Table.Count(), 0);
  EXPECT_EQ(Table.Capacity(), 0);
  EXPECT_EQ(Table.GrowThreshold(), 0);
  EXPECT_EQ(Table.FindItem(3, 9), nullptr);
  Table.Add(Pair(3, 9));
  EXPECT_EQ(Table.Capacity(), 4);
  EXPECT_NE(Table.FindItem(3, 9), nullptr);
}

TEST(ConverterDictionary, CollidingKeysProbeOn) {
  // Keys whose home slots coincide in a small table stay distinct.
  TOnDemandConverterDictionary Table(0);
  std::vector<std::pair<Word, Word>> Keys;
  // A is different in each key, so none is a duplicate even where B repeats, as it does for A = 1
  // and A = 18, both with B = 3.
  for (Word A = 1; A < 40; ++A) {
    Keys.emplace_back(A, static_cast<Word>(A * 3 % 17));
  }
  for (auto [A, B] : Keys) {
    Table.Add(Pair(A, B));
  }
  EXPECT_EQ(Table.Count(), static_cast<Integer>(Keys.size()));
  // The 39 entries need at least 78 slots to stay within half, which with powers of two means 128.
  // The free half also ends the search for an absent key such as (40, 1).
  EXPECT_LE(Table.Count(), Table.Capacity() / 2);
  for (auto [A, B] : Keys) {
    const TOnDemandConverter *Found = Table.FindItem(A, B);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->SourceDataType(), A);
    EXPECT_EQ(Found->DestDataType(), B);
  }
  EXPECT_EQ(Table.FindItem(40, 1), nullptr);
}

// One database type can map to different internal kinds depending on length. A lookup value of -1
// matches any range, while 0 is an ordinary length and falls below the minimum of 1. The requested
// destination must match exactly, so asking for dtInt32 finds nothing although an entry has that
// as its internal kind.
TEST(FetchConverterDictionary, RangesAndOrder) {
  TFetchConverterDictionary Table(4);
  Table.Add(Fetch(513, 1, 4, -1, -1, dtInt16, dtInt16));
  Table.Add(Fetch(513, 5, 9, -1, -1, dtInt16, dtInt32));
  struct Case {
    Integer Length;
    Integer Scale;
    Word Expected;  // internal kind, 0 for none
  };
  static const Case Cases[] = {
      {5, -1, dtInt32}, {9, 0, dtInt32},   {4, 2, dtInt16},
      {1, -1, dtInt16}, {-1, -1, dtInt16},  // any range: the one added first
      {10, -1, 0},      {0, -1, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Length);
    const TFetchConverter *Found = Table.FindItem(513, C.Length, C.Scale, dtInt16);
    if (C.Expected == 0) {
      EXPECT_EQ(Found, nullptr);
    } else {
      ASSERT_NE(Found, nullptr);
      EXPECT_EQ(Found->InternalDataType(), C.Expected);
    }
  }
  EXPECT_EQ(Table.FindItem(513, 5, -1, dtInt32), nullptr);
  EXPECT_EQ(Table.FindItem(514, 5, -1, dtInt16), nullptr);

  // Same key and bounds: a duplicate; other bounds: a new entry.
  EXPECT_THROW(Table.Add(Fetch(513, 1, 4, -1, -1, dtInt16, dtFloat)), EDataTypeMappingError);
  // This range overlaps the first entry, which is allowed: only identical bounds under the same
  // key count as a duplicate, whatever the internal kind.
  Table.Add(Fetch(513, 1, 4, 0, 2, dtInt16, dtFloat));
  EXPECT_EQ(Table.Count(), 3);
}

// The narrow entry goes in before the catch-all, because the first match wins. Scale 2 lies in
// 1..3 and gives dtFloat, scales 0 and 4 fall through to dtBCD, and an unknown scale of -1 fits
// the narrow entry and so gives dtFloat too.
TEST(FetchConverterDictionary, OpenBoundsAndScale) {
  TFetchConverterDictionary Table;
  Table.Add(Fetch(513, -1, -1, 1, 3, dtFloat, dtFloat));
  Table.Add(Fetch(513, -1, -1, -1, -1, dtFloat, dtBCD));
  struct Case {
    Integer Length;
    Integer Scale;
    Word Expected;
  };
  static const Case Cases[] = {
      {100000, 2, dtFloat}, {0, 1, dtFloat}, {7, 3, dtFloat}, {7, -1, dtFloat},
      {7, 0, dtBCD},        {7, 4, dtBCD},   {-1, 99, dtBCD},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Length << "," << C.Scale);
    const TFetchConverter *Found = Table.FindItem(513, C.Length, C.Scale, dtFloat);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->InternalDataType(), C.Expected);
  }
}

TEST(OnDemandConverterDictionary, Clones) {
  TOnDemandConverterDictionary Table(0);
  Table.Add(Pair(3, 3));
  Table.Add(Pair(3, 9));
  Table.Add(Pair(9, 3));
  Table.Add(Pair(1, 2));

  Table.CloneSourceConverter(1, 2, 5);
  const TOnDemandConverter *Copy = Table.FindItem(5, 2);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->GetDataConverter(), &Dummy);
  EXPECT_EQ(Copy->PutDataConverter(), &OtherDummy);
  EXPECT_EQ(Copy->CalcLength(), &TSizeConverters::CopySize);
  EXPECT_EQ(Copy->CalcScale(), nullptr);
  Table.CloneDestConverter(1, 2, 6);
  EXPECT_NE(Table.FindItem(1, 6), nullptr);
  Table.CloneSourceConverter(1, 77, 8);  // no such pair: nothing happens
  EXPECT_EQ(Table.Count(), 6);

  // Three pairs contain 3, and each yields one copy, taking the count from 6 to 9. When the source
  // matches, only the source is replaced, which is why (3, 3) produces no (3, 200).
  Table.CloneConverters(3, 200);
  EXPECT_EQ(Table.Count(), 9);
  EXPECT_NE(Table.FindItem(200, 3), nullptr);  // (3, 3) becomes (200, 3)
  EXPECT_NE(Table.FindItem(200, 9), nullptr);
  EXPECT_NE(Table.FindItem(9, 200), nullptr);
  EXPECT_EQ(Table.FindItem(3, 200), nullptr);
  EXPECT_NE(Table.FindItem(3, 3), nullptr);  // the originals stay
}

// Cloning is not undone on failure: a caller that catches the exception keeps the copies made up
// to that point.
TEST(OnDemandConverterDictionary, CloneStopsAtDuplicate) {
  TOnDemandConverterDictionary Table(0);
  Table.Add(Pair(4, 1));
  Table.Add(Pair(4, 2));
  Table.Add(Pair(4, 3));
  Table.Add(Pair(50, 2));  // the copy of (4, 2) collides with it
  // The copies are added in slot order of their originals; those ahead of the
  // duplicate stay, those behind it are never added.
  std::vector<Word> Order;
  // The order has to be read before the clone call. Four entries fill half of 8 slots, so a fifth
  // makes the table grow and can move the originals to other slots.
  for (const auto &Item : Table.Items()) {
    if (Item.HashCode != 0 && Item.Value->SourceDataType() == 4) {
      Order.push_back(Item.Value->DestDataType());
    }
  }
  ASSERT_EQ(Order.size(), 3u);
  const Integer Before = Table.Count();
  EXPECT_THROW(Table.CloneConverters(4, 50), EDataTypeMappingError);
  bool BeforeDuplicate = true;
  Integer Added = 0;
  for (Word D : Order) {
    if (D == 2) {
      BeforeDuplicate = false;
      continue;
    }
    SCOPED_TRACE(D);
    EXPECT_EQ(Table.FindItem(50, D) != nullptr, BeforeDuplicate);
    Added += BeforeDuplicate ? 1 : 0;
  }
  EXPECT_EQ(Table.Count(), Before + Added);
}

class TestManager : public TConverterManager {
 public:
  String GetDefaultDateFormat() const override { return u"yyyy-mm-dd"; }
  Word GetDBProvider() const override { return 500; }
};

TEST(ConverterManager, NewRegistry) {
  TConverterManager Manager;
  EXPECT_EQ(Manager.FetchConverters().Capacity(), 512);
  EXPECT_EQ(Manager.OnDemandConverters().Capacity(), 4096);
  EXPECT_EQ(Manager.FetchConverters().Count(), 0);
  EXPECT_EQ(Manager.OnDemandConverters().Count(), 752);
  EXPECT_EQ(Manager.GetDefaultDateFormat(), u"");
  EXPECT_EQ(Manager.GetDefaultTimeFormat(), u"");
  EXPECT_EQ(Manager.GetDefaultDateTimeFormat(), u"");
  EXPECT_EQ(Manager.GetDBProvider(), 0);

  // Calls through the base reference show that the overrides are reached virtually and that a
  // derived manager starts with the same built-in pairs.
  TestManager Derived;
  const TConverterManager &Base = Derived;
  EXPECT_EQ(Base.GetDefaultDateFormat(), u"yyyy-mm-dd");
  EXPECT_EQ(Base.GetDBProvider(), 500);
  EXPECT_EQ(Base.OnDemandConverters().Count(), 752);
}

// The short overloads leave all four bounds at -1, and an omitted internal kind defaults to the
// destination kind. Where both are given, the destination comes first and is the one a lookup must
// name, so 502 is found under dtAStr but not under dtWStr.
TEST(ConverterManager, FetchConverterOverloads) {
  TConverterManager Manager;
  Manager.AddFetchConverter(501, dtInt32);
  Manager.AddFetchConverter(502, dtAStr, dtWStr, &TSizeConverters::SizeX2, &TSizeConverters::Size0);
  Manager.AddFetchConverter(503, 1, 4, 0, 0, dtInt16);
  Manager.AddFetchConverter(503, 5, 9, 0, 0, dtInt16, dtInt32, &TSizeConverters::CopySize, nullptr);
  Manager.AddFetchConverter(Fetch(504, -1, -1, -1, -1, dtFloat, dtBCD));

  const TFetchConverter *F = Manager.DetectFetchConverter(501, 10, 3, dtInt32);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->DBLengthMin(), -1);
  EXPECT_EQ(F->DBLengthMax(), -1);
  EXPECT_EQ(F->DBScaleMin(), -1);
  EXPECT_EQ(F->DBScaleMax(), -1);
  EXPECT_EQ(F->DestDataType(), dtInt32);
  EXPECT_EQ(F->InternalDataType(), dtInt32);
  EXPECT_EQ(F->CalcLength(), nullptr);

  F = Manager.DetectFetchConverter(502, 10, -1, dtAStr);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->DestDataType(), dtAStr);
  EXPECT_EQ(F->InternalDataType(), dtWStr);
  EXPECT_EQ(F->CalcLength(), &TSizeConverters::SizeX2);
  EXPECT_EQ(F->CalcScale(), &TSizeConverters::Size0);
  EXPECT_EQ(Manager.DetectFetchConverter(502, 10, -1, dtWStr), nullptr);

  F = Manager.DetectFetchConverter(503, 3, 0, dtInt16);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->InternalDataType(), dtInt16);
  EXPECT_EQ(F->DBLengthMax(), 4);
  F = Manager.DetectFetchConverter(503, 7, 0, dtInt16);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->InternalDataType(), dtInt32);
  EXPECT_EQ(F->CalcLength(), &TSizeConverters::CopySize);
  EXPECT_EQ(Manager.DetectFetchConverter(503, 7, 1, dtInt16), nullptr);

  F = Manager.DetectFetchConverter(504, -1, -1, dtFloat);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->InternalDataType(), dtBCD);

  EXPECT_THROW(Manager.AddFetchConverter(501, dtInt32), EDataTypeMappingError);
  EXPECT_EQ(Manager.FetchConverters().Count(), 5);

  // F points to an entry that this call removes, so it must not be read from here on. The
  // on-demand table is separate and keeps its 752 pairs.
  Manager.ClearFetchMappers();
  EXPECT_EQ(Manager.FetchConverters().Count(), 0);
  EXPECT_EQ(Manager.DetectFetchConverter(501, 10, 3, dtInt32), nullptr);
  EXPECT_EQ(Manager.OnDemandConverters().Count(), 752);
}

TEST(ConverterManager, OnDemandAddCloneAndClear) {
  TConverterManager Manager;
  Manager.AddOnDemandConverter(150, dtAStr, &Dummy, &OtherDummy, &TSizeConverters::Size20, nullptr);
  const TOnDemandConverter *C = Manager.DetectOnDemandConverter(150, dtAStr);
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->GetDataConverter(), &Dummy);
  EXPECT_EQ(C->PutDataConverter(), &OtherDummy);
  EXPECT_EQ(C->CalcLength(), &TSizeConverters::Size20);
  // A common pair is already there.
  EXPECT_THROW(Manager.AddOnDemandConverter(Pair(dtInt8, dtAStr)), EDataTypeMappingError);

  Manager.CloneOnDemandSourceConverter(150, dtAStr, 151);
  Manager.CloneOnDemandDestConverter(150, dtAStr, 152);
  EXPECT_NE(Manager.DetectOnDemandConverter(151, dtAStr), nullptr);
  EXPECT_NE(Manager.DetectOnDemandConverter(150, 152), nullptr);

  // Every pair with dtWStr on either side gets a copy with 200 in its place.
  Integer WStrPairs = 0;
  // A pair with dtWStr on both sides is counted once, matching the single copy (200, dtWStr) it
  // gets.
  for (const auto &Item : Manager.OnDemandConverters().Items()) {
    if (Item.HashCode != 0 && (Item.Value->SourceDataType() == dtWStr || Item.Value->DestDataType() == dtWStr)) {
      ++WStrPairs;
    }
  }
  const Integer Before = Manager.OnDemandConverters().Count();
  Manager.CloneOnDemandConverters(dtWStr, 200);
  EXPECT_EQ(Manager.OnDemandConverters().Count(), Before + WStrPairs);
  EXPECT_NE(Manager.DetectOnDemandConverter(200, dtWStr), nullptr);
  EXPECT_NE(Manager.DetectOnDemandConverter(200, dtInt8), nullptr);
  EXPECT_NE(Manager.DetectOnDemandConverter(dtInt8, 200), nullptr);
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtWStr, 200), nullptr);

  // Clearing also removes the built-in pairs and nothing restores them, so the dtInt8 to dtAStr
  // pair refused as a duplicate above can now be added.
  Manager.ClearOnDemandConverters();
  EXPECT_EQ(Manager.OnDemandConverters().Count(), 0);
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtInt8, dtAStr), nullptr);
  EXPECT_EQ(Manager.DetectOnDemandConverter(150, dtAStr), nullptr);
  Manager.AddOnDemandConverter(Pair(dtInt8, dtAStr));
  EXPECT_NE(Manager.DetectOnDemandConverter(dtInt8, dtAStr), nullptr);
}

}  // namespace
}  // namespace qn
