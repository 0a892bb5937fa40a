/*
 * Checks the table returned by CommonConverterPairs and how a newly built TConverterManager serves
 * it through DetectOnDemandConverter. The first two tests work together: the counts fix how many
 * destinations a source kind has, and the exclusion rules fix which ones it may not have. The
 * others sort the pairs by size function, count the uses of the plain copy converters and look up
 * pairs that must have no entry. Adding or dropping a pair therefore means updating totals in more
 * than one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "convert/CommonConverterPairs.h"
#include "convert/ConverterManager.h"
#include "convert/DataConverters.h"

namespace qn {
namespace {

using TKinds = std::set<Word>;

// Together with dtBool, dtVariant and dtGuid these groups hold 33 kinds, the same 33 that appear
// as sources in the counts of RegistryHoldsEveryPairOnce.
const TKinds Integers = {dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64};
const TKinds Floats = {dtSingle, dtFloat, dtCurrency, dtExtended};
const TKinds Decimals = {dtBCD, dtFMTBCD};
const TKinds DateTimes = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset};
const TKinds Texts = {dtAStr, dtExtAStr, dtWStr, dtExtWStr};
const TKinds ByteKinds = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};
const TKinds Lobs = {dtBlob, dtMemo, dtWideMemo};

bool In(const TKinds &Set, Word Kind) { return Set.count(Kind) != 0; }

// dtBool belongs here because the exclusions for numeric sources and destinations hold for it too.
bool IsNumeric(Word Kind) { return Kind == dtBool || In(Integers, Kind) || In(Floats, Kind) || In(Decimals, Kind); }

const TOnDemandConverter *Find(const TConverterManager &M, Word S, Word D) { return M.DetectOnDemandConverter(S, D); }

TEST(CommonConverterPairs, RegistryHoldsEveryPairOnce) {
  const auto Pairs = CommonConverterPairs();
  ASSERT_EQ(Pairs.size(), CommonConverterPairCount);
  std::set<std::pair<Word, Word>> Keys;
  std::map<Word, int> PerSource;
  for (const auto &P : Pairs) {
    // emplace returns false in second when the key already exists, so a repeated pair fails here
    // even if the total is right.
    EXPECT_TRUE(Keys.emplace(P.SourceType, P.DestType).second) << P.SourceType << "->" << P.DestType;
    ++PerSource[P.SourceType];
  }
  // Destinations per source kind.
  const std::map<Word, int> Expected = {
      {dtBool, 22},        {dtInt8, 22},     {dtUInt8, 22},    {dtInt16, 22},        {dtUInt16, 22},
      {dtInt32, 22},       {dtUInt32, 22},   {dtInt64, 22},    {dtUInt64, 22},       {dtSingle, 22},
      {dtFloat, 22},       {dtCurrency, 22}, {dtExtended, 22}, {dtBCD, 23},          {dtFMTBCD, 23},
      {dtDate, 11},        {dtTime, 11},     {dtDateTime, 12}, {dtSQLTimeStamp, 12}, {dtSQLTimeStampOffset, 12},
      {dtAStr, 29},        {dtWStr, 29},     {dtExtAStr, 29},  {dtExtWStr, 29},      {dtMemo, 29},
      {dtWideMemo, 29},    {dtBlob, 30},     {dtBytes, 31},    {dtVarBytes, 31},     {dtExtBytes, 31},
      {dtExtVarBytes, 31}, {dtVariant, 27},  {dtGuid, 7},
  };
  // The counts agree with the exclusions in UnreachedKinds. dtInt8 starts from 33 kinds and loses
  // itself, five date-time kinds, dtExtBytes, three lobs and dtGuid, which leaves 22; dtBCD may
  // convert to itself and so has 23. Comparing whole maps also catches a source kind that was
  // added or lost.
  EXPECT_EQ(PerSource, Expected);

  TConverterManager Manager;
  // The expected counts per source add up to this same 752, and the manager must hold them
  // straight from construction.
  EXPECT_EQ(Manager.OnDemandConverters().Count(), 752);
  EXPECT_EQ(Manager.FetchConverters().Count(), 0);
  for (const auto &P : Pairs) {
    const TOnDemandConverter *C = Find(Manager, P.SourceType, P.DestType);
    // This has to be a fatal assertion because the next lines dereference the result.
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->CalcLength(), P.CalcLength);
    EXPECT_EQ(C->CalcScale(), P.CalcScale);
    EXPECT_EQ(C->GetDataConverter(), P.GetDataConverter);
    EXPECT_EQ(C->PutDataConverter(), P.PutDataConverter);
  }
}

// The kinds a source does not reach.
TEST(CommonConverterPairs, UnreachedKinds) {
  for (const auto &P : CommonConverterPairs()) {
    const Word S = P.SourceType;
    const Word D = P.DestType;
    SCOPED_TRACE(testing::Message() << S << "->" << D);
    // Only decimal, text and byte kinds may convert to themselves, so at most ten pairs have equal
    // ends.
    EXPECT_TRUE(S != D || In(Decimals, S) || In(Texts, S) || In(ByteKinds, S));
    EXPECT_FALSE((S == dtDate && D == dtTime) || (S == dtTime && D == dtDate));
    // These checks work one way: they prove that a destination is absent, while the exact counts
    // in the test above show that none of the remaining ones is missing.
    if (IsNumeric(S)) {
      EXPECT_FALSE(In(DateTimes, D) || D == dtExtBytes || In(Lobs, D) || D == dtGuid);
    }
    if (In(DateTimes, S)) {
      EXPECT_FALSE(IsNumeric(D) || D == dtExtBytes || In(Lobs, D) || D == dtGuid);
    }
    if (In(Texts, S)) {
      EXPECT_FALSE(D == dtExtBytes || In(Lobs, D));
    }
    // Memo and text sources both reach 29 kinds, but not the same ones: a memo loses itself,
    // dtBlob, dtVariant and dtGuid, a text kind loses dtExtBytes and the three lobs.
    if (S == dtMemo || S == dtWideMemo) {
      EXPECT_FALSE(D == dtBlob || D == dtVariant || D == dtGuid);
    }
    if (S == dtBlob) {
      EXPECT_FALSE(D == dtExtBytes || D == dtGuid);
    }
    if (In(ByteKinds, S)) {
      EXPECT_FALSE(D == dtMemo || D == dtWideMemo);
    }
    if (S == dtVariant) {
      EXPECT_FALSE(D == dtExtBytes || In(Lobs, D) || D == dtGuid);
    }
  }
}

TEST(CommonConverterPairs, SizeFunctions) {
  std::map<std::pair<TCalcSizeFunc, TCalcSizeFunc>, int> Classes;
  for (const auto &P : CommonConverterPairs()) {
    ++Classes[{P.CalcLength, P.CalcScale}];
  }
  using S = TSizeConverters;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Classes[{&S::Size0, &S::Size0}]), 42);
  EXPECT_EQ((Classes[{&S::CopySize, &S::CopySize}]), 4);
  EXPECT_EQ((Classes[{&S::CopySize, nullptr}]), 46);
  EXPECT_EQ((Classes[{&S::SizeX2, nullptr}]), 6);
  EXPECT_EQ((Classes[{&S::SizeDiv2, nullptr}]), 8);
  EXPECT_EQ((Classes[{&S::GuidSize, nullptr}]), 15);
  // The remaining 631 pairs have no size function at all.
  EXPECT_EQ((Classes[{nullptr, nullptr}]), 752 - 42 - 4 - 46 - 6 - 8 - 15);
  // The lookups above can add only their own seven keys, so a larger map means some pair uses a
  // combination not listed here.
  EXPECT_EQ(Classes.size(), 7u);

  TConverterManager M;
  struct Case {
    Word Source, Dest;
    TCalcSizeFunc Length, Scale;
  };
  // Direction matters: dtWStr to dtBytes uses SizeX2, while dtBytes to dtWStr uses SizeDiv2.
  static const Case Cases[] = {
      {dtInt8, dtAStr, nullptr, nullptr},
      {dtCurrency, dtBCD, &S::Size0, &S::Size0},
      {dtExtVarBytes, dtFMTBCD, &S::Size0, &S::Size0},
      {dtMemo, dtBCD, nullptr, nullptr},
      {dtVariant, dtBCD, nullptr, nullptr},
      {dtFMTBCD, dtBCD, &S::CopySize, &S::CopySize},
      {dtAStr, dtAStr, &S::CopySize, nullptr},
      {dtBytes, dtExtBytes, &S::CopySize, nullptr},
      {dtExtAStr, dtExtVarBytes, &S::CopySize, nullptr},
      {dtWStr, dtBytes, &S::SizeX2, nullptr},
      {dtExtWStr, dtExtWStr, &S::CopySize, nullptr},
      {dtBytes, dtWStr, &S::SizeDiv2, nullptr},
      {dtGuid, dtBytes, &S::GuidSize, nullptr},
      {dtBytes, dtGuid, &S::GuidSize, nullptr},
      {dtExtWStr, dtGuid, &S::GuidSize, nullptr},
      {dtBytes, dtBlob, nullptr, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Source << "->" << C.Dest);
    const TOnDemandConverter *P = Find(M, C.Source, C.Dest);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->CalcLength(), C.Length);
    EXPECT_EQ(P->CalcScale(), C.Scale);
  }
}

TEST(CommonConverterPairs, CopyConverterPairs) {
  TConverterManager M;
  struct Case {
    Word Source, Dest;
    TConvertProcedure Get, Put;
  };
  static const Case Cases[] = {
      {dtCurrency, dtFloat, &TDataConverters::CopyInt64, &TDataConverters::CopyInt64},
      {dtFloat, dtCurrency, &TDataConverters::CopyInt64, &TDataConverters::CopyInt64},
      {dtMemo, dtWideMemo, &TDataConverters::CopyPtr, &TDataConverters::CopyPtr},
      {dtWideMemo, dtMemo, &TDataConverters::CopyPtr, &TDataConverters::CopyPtr},
      {dtBlob, dtMemo, &TDataConverters::CopyPtr, &TDataConverters::CopyPtr},
      {dtBlob, dtWideMemo, &TDataConverters::CopyPtr, &TDataConverters::CopyPtr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Source << "->" << C.Dest);
    const TOnDemandConverter *P = Find(M, C.Source, C.Dest);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->GetDataConverter(), C.Get);
    EXPECT_EQ(P->PutDataConverter(), C.Put);
  }
  // No other pair uses the copy converters.
  int CopyUses = 0;
  for (const auto &P : CommonConverterPairs()) {
    // Each slot counts separately, so a pair that copies on both get and put adds two; the six
    // pairs above make the 12 expected below.
    for (TConvertProcedure F : {P.GetDataConverter, P.PutDataConverter}) {
      if (F == &TDataConverters::CopyInt64 || F == &TDataConverters::CopyPtr || F == &TDataConverters::CopyByte ||
          F == &TDataConverters::CopyInt16 || F == &TDataConverters::CopyInt32) {
        ++CopyUses;
      }
    }
  }
  EXPECT_EQ(CopyUses, 12);
}

TEST(CommonConverterPairs, AbsentPairs) {
  TConverterManager M;
  // Mixes excluded destinations, same-kind pairs outside the groups that allow them, and kinds
  // such as dtFixedChar that have no entry in the directions tried.
  static const std::pair<Word, Word> Absent[] = {
      {dtInt8, dtExtBytes},  {dtInt8, dtMemo},      {dtDate, dtInt32},  {dtMemo, dtVariant},
      {dtInt8, dtInt8},      {dtMemo, dtMemo},      {dtDate, dtTime},   {dtVariant, dtVariant},
      {dtGuid, dtGuid},      {dtBool, dtBool},      {dtBlob, dtBlob},   {dtAStr, dtExtBytes},
      {dtFixedChar, dtAStr}, {dtAStr, dtFixedChar}, {dtObject, dtAStr}, {dtCursor, dtAStr},
  };
  for (auto [S, D] : Absent) {
    SCOPED_TRACE(testing::Message() << S << "->" << D);
    EXPECT_EQ(Find(M, S, D), nullptr);
  }
  // An absent pair may exist in reverse: dtInt8 to dtExtBytes has no entry, but dtExtBytes to
  // dtInt8 does. These two lookups also show that the nulls above do not come from an empty
  // manager.
  EXPECT_NE(Find(M, dtExtBytes, dtInt8), nullptr);
  EXPECT_NE(Find(M, dtAStr, dtAStr), nullptr);
}

}  // namespace
}  // namespace qn
