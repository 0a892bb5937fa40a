/*
 * Checks how the row store orders values, both between two records and between a loose value and a
 * field. Most tests build a small table, call Ready, fill a record and compare the sign of the
 * result with a literal. CompareFieldValue takes the value in the form its type has inside a
 * record, so variants, blobs and length-prefixed bytes are first stored in a record and passed by
 * address. The tests also pin which failures are conversion errors and which are internal
 * assertions.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "base/RkNumeric.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "rowstore/support/TestData.h"
#include "runtime/FMTBcd.h"
#include "runtime/Guid.h"

namespace qn {
namespace {

using test::PutText;
using test::PutValue;
using test::PutWide;
using test::TFieldSpec;
using test::TRec;
using test::TTestData;

constexpr TCompareOptions None{};
const TCompareOptions CI{TCompareOption::coCaseInsensitive};
const TCompareOptions Ordinal{TCompareOption::coOrdinalCompare};
const TCompareOptions PartialKey{TCompareOption::coPartialKey};
const TCompareOptions PartialCompare{TCompareOption::coPartialCompare};

// Reduces a result to -1, 0 or 1, so that tests using it depend on the direction of the order and
// not on the size of the number returned.
int Sign(Integer V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

TEST(DataCompareTest, NullsSortFirstUnlessInverted) {
  TTestData D({{u"I", dtInt32}});
  D.Ready();
  // Both records start with the field NULL, which gives the NULL against NULL case before anything
  // is written. Two NULLs are equal whichever way the NULL order runs.
  TRec A(D), B(D);
  TFieldDesc &F = D.F(0);
  const TCompareOptions Invert{TCompareOption::coInvertNullOrder};
  EXPECT_EQ(D.CompareFields(A, B, F, None, false), 0);
  EXPECT_EQ(D.CompareFields(A, B, F, Invert, false), 0);
  PutValue(D, F, B, Integer(5));
  EXPECT_EQ(D.CompareFields(A, B, F, None, false), -1);
  EXPECT_EQ(D.CompareFields(A, B, F, Invert, false), 1);
  EXPECT_EQ(D.CompareFields(B, A, F, None, false), 1);
  EXPECT_EQ(D.CompareFields(B, A, F, Invert, false), -1);
  // With both sides filled the ordinary number order applies: -5 is below 5, and swapping the
  // records swaps the sign.
  PutValue(D, F, A, Integer(-5));
  EXPECT_EQ(D.CompareFields(A, B, F, None, true), -1);
  EXPECT_EQ(D.CompareFields(B, A, F, None, false), 1);
}

// Text rules, the same for 8-bit and UTF-16 fields (value first, field second).
TEST(DataCompareTest, TextRules) {
  struct Case {
    const char *Value;
    const char *Field;
    TCompareOptions Options;
    int Expected;  // sign
  };
  // A positive sign means that the value sorts after the field. Partial key accepts a value that
  // is a prefix of the field, so "ab" matches "abc" but "ab" against "a" gives 1 because the value
  // is longer. Partial compare accepts a match at any position, as "bc" in "abc". Ordinal goes by
  // character code: 'a' is 0x61 and 'A' is 0x41, so "abc" comes after "ABC".
  const Case Cases[] = {
      {"abc", "ABC", None, -1},  // lower case first, but not equal
      {"abc", "ABC", CI, 0},
      {"abc", "ABC", Ordinal, 1},
      {"B", "a", None, 1},
      {"B", "a", Ordinal, -1},  // by code: B before a
      {"ab", "abc", None, -1},
      {"ab", "abc", PartialKey, 0},
      {"ab", "a", PartialKey, 1},
      {"AB", "abc", PartialKey + TCompareOption::coCaseInsensitive, 0},
      {"bc", "abc", PartialCompare, 0},
      {"x", "abc", PartialCompare, 1},
      {"BC", "abc", PartialCompare + TCompareOption::coCaseInsensitive, 0},
      {"\xC3\xA9", "\xC3\x89", CI, 0},  // é against É: case folding beyond ASCII
      {"\xC3\xA9", "f", None, 1},       // é after f: by code point, not by byte of a locale
      {"", "", None, 0},
  };
  for (Word Type : {dtAStr, dtExtAStr, dtWStr, dtExtWStr}) {
    for (const auto &C : Cases) {
      SCOPED_TRACE(std::string(C.Value) + " / " + C.Field + " type " + std::to_string(Type));
      TTestData D({{u"S", Type, 10}});
      D.Ready();
      TRec R(D);
      TFieldDesc &F = D.F(0);
      const bool Wide = Type == dtWStr || Type == dtExtWStr;
      if (Wide) {
        PutWide(D, F, R, Utf8ToString(C.Field));
        const String V = Utf8ToString(C.Value);
        // The length counts UTF-16 units here, while the 8-bit branch passes bytes: an é is 1 in
        // this call and 2 in the other.
        EXPECT_EQ(Sign(D.CompareFieldValue(V.c_str(), Word(V.size()), dtWStr, F, R, C.Options, false)), C.Expected);
      } else {
        PutText(D, F, R, C.Field);
        EXPECT_EQ(Sign(D.CompareFieldValue(C.Value, Word(std::strlen(C.Value)), dtAStr, F, R, C.Options, false)),
                  C.Expected);
      }
    }
  }
}

TEST(DataCompareTest, TextOrderDoesNotFollowTheHostLocale) {
  TTestData D({{u"S", dtAStr, 10}});
  D.Ready();
  TRec R(D);
  PutText(D, D.F(0), R, "b");
  const Integer Before = D.CompareFieldValue("a", 1, dtAStr, D.F(0), R, None, false);
  const char *Old = std::setlocale(LC_ALL, nullptr);
  // The name has to be copied at once, because the string returned by setlocale may be overwritten
  // by the next call to it.
  const std::string Saved = Old != nullptr ? Old : "C";
  // The second name is tried only when the first is not installed. On a host with neither, the
  // comparison under a changed locale is skipped and only the literal check at the end remains.
  if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr || std::setlocale(LC_ALL, "en_US.UTF-8") != nullptr) {
    EXPECT_EQ(D.CompareFieldValue("a", 1, dtAStr, D.F(0), R, None, false), Before);
  }
  // The locale belongs to the whole process, so it is put back before other tests run.
  std::setlocale(LC_ALL, Saved.c_str());
  EXPECT_EQ(Before, -1);
}

TEST(DataCompareTest, TrimmedTextAndTextOfOtherTypes) {
  TTestData D({{u"S", dtAStr, 10},
               {u"I", dtInt32},
               {u"BCD", dtBCD},
               {u"G", dtGuid, 38},
               {u"W", dtWStr, 10},
               {u"FMT", dtFMTBCD}});
  D.Ready();
  TRec R(D);
  PutText(D, D.F(0), R, "ab  ");
  EXPECT_NE(D.CompareFieldValue("ab", 2, dtAStr, D.F(0), R, None, false), 0);
  D.SetTrimVarChar(true);
  // Both sides lose their trailing spaces: the value "ab " and the stored "ab  " meet as "ab".
  EXPECT_EQ(D.CompareFieldValue("ab ", 3, dtAStr, D.F(0), R, None, false), 0);
  D.SetTrimVarChar(false);
  // A number field compares as its decimal text.
  PutValue(D, D.F(1), R, Integer(-42));
  EXPECT_EQ(D.CompareFieldValue("-42", 3, dtAStr, D.F(1), R, None, false), 0);
  EXPECT_EQ(D.CompareFieldValue("-4", 0, dtAStr, D.F(1), R, PartialKey, false), 0);
  // A dtBCD field holds an integer scaled by 10000, so 15000 is 1.5 and has to compare equal to
  // that text without trailing zeros.
  PutValue(D, D.F(2), R, Int64(15000));
  EXPECT_EQ(D.CompareFieldValue("1.5", 3, dtAStr, D.F(2), R, None, false), 0);
  Marshal::Write(R.Bytes() + D.F(5).DataOffset(), 0, StrToBcd(u"0.25"));
  EXPECT_EQ(D.CompareFieldValue("0.25", 4, dtAStr, D.F(5), R, None, false), 0);
  // GUID text compares without case.
  PutText(D, D.F(3), R, "{ABCDEF00-0000-0000-0000-000000000000}");
  EXPECT_EQ(D.CompareFieldValue("{abcdef00-0000-0000-0000-000000000000}", 38, dtGuid, D.F(3), R, None, false), 0);
  // 8-bit values against UTF-16 fields and the other way round.
  PutWide(D, D.F(4), R, u"\u00E9t\u00E9");
  // The length is the UTF-8 byte count, 2 + 1 + 2 = 5, although the field holds only three UTF-16
  // units. The two sides must be brought to one encoding before they are compared.
  EXPECT_EQ(D.CompareFieldValue("\xC3\xA9t\xC3\xA9", 5, dtAStr, D.F(4), R, None, false), 0);
  const String Wide = u"ab  ";
  EXPECT_EQ(D.CompareFieldValue(Wide.c_str(), 4, dtWStr, D.F(0), R, None, false), 0);
  EXPECT_EQ(D.CompareFieldValue(u"-42", 3, dtWStr, D.F(1), R, None, false), 0);
  // A UTF-16 value has no rule against a GUID field.
  EXPECT_THROW(D.CompareFieldValue(u"x", 1, dtWStr, D.F(3), R, None, false), EConvertError);
}

TEST(DataCompareTest, TextAgainstAFieldWithoutTextFails) {
  TTestData D({{u"B", dtBytes, 4}});
  D.Ready();
  TRec R(D);
  PutText(D, D.F(0), R, "ab");
  try {
    D.CompareFieldValue("ab", 2, dtAStr, D.F(0), R, None, false);
    // Reached only when the comparison returns normally; the handler below then checks the message
    // as well as the exception type.
    FAIL();
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"Cannot convert type");
  }
}

TEST(DataCompareTest, BinaryRules) {
  struct Case {
    TBytes Value, Field;
    Word Type;
    TCompareOptions Options;
    int Expected;
  };
  // A value of two bytes in a field of three can start at offset 0 or 1, and the first row matches
  // at 1, so a search that stopped one place early would miss it. For dtBytes the missing tail of
  // the shorter side counts as zeros: {1, 0, 0} equals {1}, but {1, 0} is below {1, 2}.
  const Case Cases[] = {
      {{2, 3}, {1, 2, 3}, dtVarBytes, PartialCompare, 0},  // at the last possible offset
      {{1, 2, 3}, {1, 2, 3}, dtVarBytes, PartialCompare, 0},
      {{4}, {1, 2, 3}, dtVarBytes, PartialCompare, 1},
      {{1, 2, 3, 4}, {1, 2, 3}, dtVarBytes, PartialCompare, 1},
      {{1, 2}, {1, 2, 3}, dtVarBytes, PartialKey, 0},
      {{1, 2, 3}, {1, 2}, dtVarBytes, PartialKey, 1},
      {{1, 2}, {1, 2, 3}, dtVarBytes, None, -1},
      {{1, 3}, {1, 2, 3}, dtVarBytes, None, 1},
      {{0x80}, {0x7F}, dtVarBytes, None, 1},  // unsigned
      {{1, 0, 0}, {1}, dtBytes, None, 0},     // trailing zeros of the longer side dropped
      {{1, 0}, {1, 2}, dtBytes, None, -1},
      {{1}, {1, 0, 0}, dtBytes, None, 0},
      {{1, 2}, {1, 2}, dtExtVarBytes, None, 0},
      {{1, 2}, {1, 3}, dtExtVarBytes, None, -1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Value.size()) + "/" + std::to_string(C.Field.size()) + " " + std::to_string(C.Type));
    TTestData D({{u"B", C.Type, 8}});
    D.Ready();
    TRec R(D);
    TFieldDesc &F = D.F(0);
    if (C.Type == dtBytes) {
      D.PutField(F, R, const_cast<uint8_t *>(C.Field.data()), Word(C.Field.size()), false);
      EXPECT_EQ(Sign(D.CompareFieldValue(C.Value.data(), Word(C.Value.size()), dtBytes, F, R, C.Options, false)),
                C.Expected);
    } else {
      // The variable-length kinds expect a two-byte length in front of the data, low byte first.
      // The second byte can stay 0 because the sizes in the table are far below 256.
      TBytes In{uint8_t(C.Field.size()), 0};
      In.insert(In.end(), C.Field.begin(), C.Field.end());
      D.PutField(F, R, In.data(), Word(In.size()), false);
      // The value in the record form of the same type.
      TTestData VD({{u"B", C.Type, 8}});
      VD.Ready();
      TRec VR(VD);
      TBytes VIn{uint8_t(C.Value.size()), 0};
      VIn.insert(VIn.end(), C.Value.begin(), C.Value.end());
      VD.PutField(VD.F(0), VR, VIn.data(), Word(VIn.size()), false);
      // The address points past the length word, so the length is passed separately and leaves the
      // two prefix bytes out.
      EXPECT_EQ(Sign(D.CompareFieldValue(VR.Bytes() + VD.F(0).DataOffset(), Word(C.Value.size()), C.Type, F, R,
                                         C.Options, false)),
                C.Expected);
    }
  }
}

TEST(DataCompareTest, NumbersDatesAndDecimals) {
  TTestData D({{u"I8", dtInt8},
               {u"U8", dtUInt8},
               {u"U64", dtUInt64},
               {u"BCD", dtBCD},
               {u"FMT", dtFMTBCD},
               {u"DT", dtDateTime},
               {u"F", dtFloat},
               {u"TS", dtSQLTimeStamp},
               {u"TSO", dtSQLTimeStampOffset},
               {u"B", dtBool},
               {u"N", dtODBCNumeric},
               {u"OD", dtODBCDate}});
  D.Ready();
  TRec R(D);
  // Values are written straight into the record bytes without touching the NULL state, so the
  // results below rest on the stored data alone.
  auto Raw = [&](Integer I) { return R.Bytes() + D.F(I).DataOffset(); };
  // The types used here have a fixed size, so the length is passed as 0 and the type code tells
  // how many bytes are read. The sign is that of the value against the field.
  auto Cmp = [&](Integer I, const auto &V, Word Type) {
    return Sign(D.CompareFieldValue(&V, 0, Type, D.F(I), R, None, false));
  };
  Marshal::WriteInt8(Raw(0), -1);
  EXPECT_EQ(Cmp(0, ShortInt(1), dtInt8), 1);
  // Read as unsigned the byte is 255, so 1 is smaller. A signed reading would make it -1 and
  // reverse the result; the 64-bit field below has its top bit set for the same reason.
  Marshal::WriteByte(Raw(1), 0xFF);
  EXPECT_EQ(Cmp(1, Byte(1), dtUInt8), -1);
  Marshal::WriteUInt64(Raw(2), 0x8000000000000000ULL);
  EXPECT_EQ(Cmp(2, UInt64(1), dtUInt64), -1);
  Marshal::WriteInt64(Raw(3), 15000);
  EXPECT_EQ(Cmp(3, Int64(15000), dtBCD), 0);
  EXPECT_EQ(Cmp(3, Int64(15001), dtBCD), 1);
  Marshal::Write(Raw(4), 0, StrToBcd(u"0.25"));
  EXPECT_EQ(Cmp(4, StrToBcd(u"0.5"), dtFMTBCD), 1);
  EXPECT_EQ(Cmp(4, StrToBcd(u"-0.5"), dtFMTBCD), -1);
  EXPECT_EQ(Cmp(4, StrToBcd(u"0.250"), dtFMTBCD), 0);
  const double When = 45000.5;
  Marshal::WriteDouble(Raw(5), When);
  // 1e-8 day is 0.864 ms and counts as equal, while the 2e-8 day on the next line is 1.728 ms and
  // counts as later.
  EXPECT_EQ(Cmp(5, When + 1e-8, dtDateTime), 0);  // under a millisecond apart
  EXPECT_EQ(Cmp(5, When + 2e-8, dtDateTime), 1);
  EXPECT_EQ(Cmp(5, When - 1e-8, dtFloat), 0);  // a float against a date field uses the tolerance too
  Marshal::WriteDouble(Raw(6), When);
  EXPECT_EQ(Cmp(6, When + 1e-8, dtFloat), 1);  // a float field compares exactly
  const TSQLTimeStamp TS{2024, 5, 6, 7, 8, 9, 10};
  Marshal::Write(Raw(7), 0, TS);
  TSQLTimeStamp Later = TS;
  Later.Fractions = 11;
  EXPECT_EQ(Cmp(7, Later, dtSQLTimeStamp), 1);
  EXPECT_EQ(Cmp(7, TS, dtSQLTimeStamp), 0);
  // 10:00 at +02:00 is the instant 09:00 at +01:00.
  Marshal::Write(Raw(8), 0, TSQLTimeStampOffset{2024, 1, 1, 9, 0, 0, 0, 1, 0});
  EXPECT_EQ(Cmp(8, TSQLTimeStampOffset{2024, 1, 1, 10, 0, 0, 0, 2, 0}, dtSQLTimeStampOffset), 0);
  // 10:00 at offset zero is two hours after the stored instant, which is 08:00 in UTC, so the
  // offset has to be applied before the fields are compared.
  EXPECT_EQ(Cmp(8, TSQLTimeStampOffset{2024, 1, 1, 10, 0, 0, 0, 0, 0}, dtSQLTimeStampOffset), 1);
  Marshal::WriteInt16(Raw(9), -1);
  // Any nonzero number is true, so the stored -1 equals 1 even though the bits differ.
  EXPECT_EQ(Cmp(9, SmallInt(1), dtBool), 0);
  EXPECT_EQ(Cmp(9, SmallInt(0), dtBool), -1);
  TSQLNumericStruct A{}, B{};
  BcdToSqlNumeric(A, StrToBcd(u"1.5"));
  BcdToSqlNumeric(B, StrToBcd(u"1.25"));
  Marshal::Write(Raw(10), 0, B);
  // The operands have different numbers of decimals. Comparing the bare digits, 15 against 125,
  // would put them in the wrong order, so the scale has to take part.
  EXPECT_EQ(Cmp(10, A, dtODBCNumeric), 1);
  const Word Date[3] = {2024, 3, 1};
  std::memcpy(Raw(11), Date, 6);
  const Word Same[3] = {2024, 3, 1};
  const Word Earlier[3] = {2024, 2, 29};
  EXPECT_EQ(Cmp(11, Same, dtODBCDate), 0);
  // The month decides before the day: February 29 is earlier than March 1 although 29 is more than
  // 1.
  EXPECT_EQ(Cmp(11, Earlier, dtODBCDate), -1);
}

// The sign is reversed in this type: it is the field against the value. A value with 0x10 in its
// first member against a field with 0x20 gives 1, whatever the later members hold, and a
// difference in the very last byte still counts. Callers that expect value against field must
// allow for this.
TEST(DataCompareTest, GuidStructuresCompareFieldFirst) {
  TTestData D({{u"G", dtODBCGuid}});
  D.Ready();
  TRec R(D);
  TGUID Field{0x20, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0}};
  Marshal::Write(R.Bytes(), 0, Field);
  const TGUID Smaller{0x10, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(D.CompareFieldValue(&Smaller, 16, dtODBCGuid, D.F(0), R, None, false), 1);
  TGUID Data4 = Field;
  Data4.D4[7] = 1;
  EXPECT_EQ(D.CompareFieldValue(&Data4, 16, dtODBCGuid, D.F(0), R, None, false), -1);
  EXPECT_EQ(D.CompareFieldValue(&Field, 16, dtODBCGuid, D.F(0), R, None, false), 0);
}

TEST(DataCompareTest, VariantRules) {
  struct Case {
    Variant Value, Field;
    int Expected;
  };
  // Numbers of different types compare by amount, so 3 is above 2.5 and an Integer 2 equals an
  // Int64 2. As soon as one side is text both are text: "10" is below "9" because '1' comes before
  // '9'. NULL is below everything it meets here.
  const Case Cases[] = {
      {TBytes{1, 2}, TBytes{1, 3}, -1},     {TBytes{1, 2}, TBytes{1, 2}, 0},
      {TBytes{1, 2, 3}, TBytes{1, 2}, 1},  // the field has fewer elements
      {TBytes{1}, Variant::Null(), 1},      {Variant::Null(), TBytes{1}, -1},
      {TBytes{1}, Variant(5), 1},  // ordered by type code: the array's is the larger
      {Variant(3), Variant(2.5), 1},        {Variant(2), Variant(Int64(2)), 0},
      {Variant(u"b"), Variant(u"a"), 1},    {Variant(u"10"), Variant(9), -1},  // text against a number compares as text
      {Variant(u"ABC"), Variant("abc"), 1}, {Variant::Null(), Variant(1), -1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(VarTypeAsText(C.Value.VarType()) + u" / " + VarTypeAsText(C.Field.VarType())));
    TTestData D({{u"V", dtVariant}});
    D.Ready();
    TRec Field(D), Value(D);
    // PutField empties the Variant it is given, so each side is copied first and the constant
    // table stays intact.
    Variant FieldCopy = C.Field;
    Variant ValueCopy = C.Value;
    D.PutField(D.F(0), Field, &FieldCopy, 0, false);
    D.PutField(D.F(0), Value, &ValueCopy, 0, false);
    EXPECT_EQ(Sign(D.CompareFieldValue(Value.Bytes() + D.F(0).DataOffset(), 0, dtVariant, D.F(0), Field, None, false)),
              C.Expected);
  }
}

TEST(DataCompareTest, BlobValuesCompareAsText) {
  TTestData D({{u"M", dtMemo}, {u"S", dtAStr, 10}, {u"W", dtWideMemo}});
  D.Ready();
  TRec R(D);
  PutText(D, D.F(1), R, "memo");
  D.PutFieldAsVariant(D.F(0), R, "memo");
  D.PutFieldAsVariant(D.F(2), R, "MEMO");
  // What is passed is the address of the blob reference in the record, and the comparison fetches
  // the text through it. The 8-bit field can then be compared with a narrow or a wide memo alike.
  void *M = R.Bytes() + D.F(0).DataOffset();
  void *W = R.Bytes() + D.F(2).DataOffset();
  EXPECT_EQ(D.CompareFieldValue(M, 0, dtMemo, D.F(1), R, None, false), 0);
  EXPECT_NE(D.CompareFieldValue(W, 0, dtWideMemo, D.F(1), R, None, false), 0);
  EXPECT_EQ(D.CompareFieldValue(W, 0, dtWideMemo, D.F(1), R, CI, false), 0);
}

// The value type is chosen by the calling code, so one without a rule raises an assertion. A known
// value type that does not suit the field raises EConvertError instead, as in the tests above.
TEST(DataCompareTest, AValueTypeWithoutARuleIsAnInternalError) {
  TTestData D({{u"I", dtInt32}});
  D.Ready();
  TRec R(D);
  const double X = 1;
  EXPECT_THROW(D.CompareFieldValue(&X, 0, dtExtended, D.F(0), R, None, false), EAssertionFailed);
  EXPECT_THROW(D.CompareFieldValue(&X, 0, dtExtBytes, D.F(0), R, None, false), EAssertionFailed);
}

TEST(DataCompareTest, SortOptionsOfTheSortTypes) {
  // No fields are defined and Ready is not called, because the options depend on the sort column
  // alone. An untouched column yields the empty set.
  TTestData D;
  TSortColumn C;
  EXPECT_TRUE(D.GetSortOptions(C).Empty());
  C.SortType = TSortType::stCaseInsensitive;
  EXPECT_EQ(D.GetSortOptions(C), CI);
  C.SortType = TSortType::stBinary;
  EXPECT_EQ(D.GetSortOptions(C), Ordinal);
}

}  // namespace
}  // namespace qn
