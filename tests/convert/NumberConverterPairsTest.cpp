#include <gtest/gtest.h>

#include <set>

#include "convert/CommonConverterPairs.h"
#include "convert/DataConverters.h"
#include "convert/support/ConverterTestSupport.h"

namespace qn {
namespace {

using namespace qn::test;

// The numeric and Boolean kinds: their converters are the get converters of their
// pairs and the put converters of the pairs that lead to them.
const std::set<Word> NumberKinds = {dtBool,   dtInt8,   dtUInt8, dtInt16,    dtUInt16,   dtInt32, dtUInt32, dtInt64,
                                    dtUInt64, dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD,   dtFMTBCD};

TEST(NumberConverterPairs, EveryPairOfANumberKindHasItsConverter) {
  int Converters = 0;
  std::set<TConvertProcedure> Distinct;
  for (const auto &P : CommonConverterPairs()) {
    SCOPED_TRACE(testing::Message() << KindName(P.SourceType) << "->" << KindName(P.DestType));
    if (NumberKinds.count(P.SourceType) != 0) {
      EXPECT_NE(P.GetDataConverter, nullptr);
      Distinct.insert(P.GetDataConverter);
      ++Converters;
    }
    if (NumberKinds.count(P.DestType) != 0) {
      EXPECT_NE(P.PutDataConverter, nullptr);
      Distinct.insert(P.PutDataConverter);
      ++Converters;
    }
  }
  EXPECT_GT(Converters, 0);
  // Every one of the 353 converters from these kinds serves some pair; the copy
  // between Float and Currency is the only other one met here.
  Distinct.erase(&TDataConverters::CopyInt64);
  EXPECT_EQ(Distinct.size(), 353u);
}

TEST(NumberConverterPairs, NamedExceptions) {
  const TOnDemandConverter *P = Registry().DetectOnDemandConverter(dtCurrency, dtBCD);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->GetDataConverter(), &TDataConverters::CurrencyToBCD);
  EXPECT_EQ(P->PutDataConverter(), &TDataConverters::BCDToFloat);
  P = Registry().DetectOnDemandConverter(dtInt8, dtCurrency);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->GetDataConverter(), &TDataConverters::Int8ToFloat);
  EXPECT_EQ(P->PutDataConverter(), &TDataConverters::FloatToInt8);
  P = Registry().DetectOnDemandConverter(dtExtBytes, dtBool);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->PutDataConverter(), &TDataConverters::BoolToExtBytes);
  P = Registry().DetectOnDemandConverter(dtWideMemo, dtFMTBCD);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->PutDataConverter(), &TDataConverters::FMTBCDToWideMemo);
  P = Registry().DetectOnDemandConverter(dtBlob, dtUInt64);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->PutDataConverter(), &TDataConverters::UInt64ToBlob);
}

}  // namespace
}  // namespace qn
