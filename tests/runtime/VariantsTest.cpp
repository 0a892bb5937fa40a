/*
 * Pins down how Variant values convert, compare, calculate and index, and how BCD numbers and SQL
 * time stamps are read and printed. Values enter through constructors or factories and leave
 * through the As readers, VarAsType or the operators. A failed conversion is either a cast error,
 * when the type or text cannot be read as the target, or an overflow, when the value does not fit.
 * Currency is carried as an integer count of ten-thousandths and dates as days, with the time as
 * the fraction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "runtime/DateUtils.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

// Outcome of a reader as text: the value, "CAST" (EVariantTypeCastError) or "OVER"
// (EVariantOverflowError).
template <typename F>
std::string Outcome(F &&Read) {
  // Turning the result into text lets one table hold the expectations for readers of different
  // types. An exception of another kind is not caught here and fails the running test.
  try {
    return StringToUtf8(Read());
  } catch (const EVariantOverflowError &) {
    return "OVER";
  } catch (const EVariantTypeCastError &) {
    return "CAST";
  }
}

// Uses the default format settings, so the separator is a point. Text that StrToBcd cannot read
// throws EConvertError.
Variant Bcd(const char16_t *Text) { return Variant(StrToBcd(Text)); }

TEST(Variant, TypeCodes) {
  // Most rows give the code as a number, so a changed constant shows up. Flags are added to the
  // element type: 0x2011 is the array flag 0x2000 with byte 0x11, and 0x200C is an array of
  // variants. Both int64_t and long long must give 20, although they are distinct types on some
  // platforms.
  struct Case {
    Variant V;
    TVarType Type;
  } Cases[] = {
      {Variant(), 0},
      {Variant::Null(), 1},
      {Variant(int16_t(1)), 2},
      {Variant(1), 3},
      {Variant(1.0f), 4},
      {Variant(1.0), 5},
      {Variant::FromCurrency(1), 6},
      {Variant::FromDate(1), 7},
      {Variant::FromOleStr(u"x"), 8},
      {Variant(true), 11},
      {Variant(int8_t(1)), 16},
      {Variant(uint8_t(1)), 17},
      {Variant(uint16_t(1)), 18},
      {Variant(1u), 19},
      {Variant(int64_t(1)), 20},
      {Variant(1LL), 20},
      {Variant(uint64_t(1)), 21},
      {Variant("x"), 0x100},
      {Variant(u"x"), 0x102},
      {Variant(TBytes{1, 2}), 0x2011},
      {VarArrayOf({1, 2}), 0x200C},
      {Variant::FromPointer(nullptr), 0x4000},
      {Variant(TSQLTimeStamp{}), varSQLTimeStamp},
      {Variant(TSQLTimeStampOffset{}), varSQLTimeStampOffset},
      {Bcd(u"1"), varFMTBcd},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(VarTypeAsText(C.Type)));
    EXPECT_EQ(VarType(C.V), C.Type);
  }
  EXPECT_EQ(VarTypeAsText(varArray | varByte), u"Array Byte");
  EXPECT_EQ(VarTypeAsText(varByRef | varInteger), u"ByRef Integer");
  // A code without a name is shown as a dollar sign and four hex digits.
  EXPECT_EQ(VarTypeAsText(0x0FFE), u"$0FFE");
}

TEST(Variant, Readers) {
  // Serves twice: as a time stamp value, and as a target for the pointer row, whose address is
  // never read as a value.
  TSQLTimeStamp TS{2021, 3, 4, 6, 0, 0, 0};
  // Integer readers round halves to the even neighbour: 2.5 gives 2, 3.5 gives 4, -1.5 gives -2.
  // The same holds for currency, numeric text and BCD, so 12.5 gives 12. A date rounds as well:
  // 44259.75 becomes 44260 and not the day it lies in.
  struct Case {
    const char *Name;
    // Text is trimmed for the number readers but returned unchanged by AsString. "$FF" is
    // understood by the integer readers alone, and the words true and false by the integer and
    // boolean ones.
    Variant V;
    // Negative numbers overflow AsUInt64, but True, which is -1, keeps its bits and gives
    // 18446744073709551615. In the other direction, the largest UInt64 reads as -1 through AsInt64
    // and overflows AsInteger. The text "True" gives 1, unlike the boolean True.
    const char *Int32, *Int64, *UInt64, *Double, *Bool, *Text;
  } Cases[] = {
      {"empty", Variant(), "0", "0", "0", "0", "F", ""},
      {"null", Variant::Null(), "CAST", "CAST", "CAST", "CAST", "CAST", "CAST"},
      {"smallint", Variant(int16_t(-5)), "-5", "-5", "OVER", "-5", "T", "-5"},
      {"int32 min", Variant(INT32_MIN), "-2147483648", "-2147483648", "OVER", "-2147483648", "T", "-2147483648"},
      {"int64 2^40", Variant(int64_t(1) << 40), "OVER", "1099511627776", "1099511627776", "1099511627776", "T",
       "1099511627776"},
      {"uint64 max", Variant(UINT64_MAX), "OVER", "-1", "18446744073709551615", "1.84467440737096E19", "T",
       "18446744073709551615"},
      {"longword max", Variant(UINT32_MAX), "OVER", "4294967295", "4294967295", "4294967295", "T", "4294967295"},
      {"double 2.5", Variant(2.5), "2", "2", "2", "2.5", "T", "2.5"},
      {"double 3.5", Variant(3.5), "4", "4", "4", "3.5", "T", "3.5"},
      {"double -1.5", Variant(-1.5), "-2", "-2", "OVER", "-1.5", "T", "-1.5"},
      {"double 3e10", Variant(3e10), "OVER", "30000000000", "30000000000", "30000000000", "T", "30000000000"},
      {"double 1e19", Variant(1e19), "OVER", "OVER", "OVER", "1E19", "T", "1E19"},
      {"double nan", Variant(std::nan("")), "OVER", "OVER", "OVER", "NAN", "T", "NAN"},
      {"double 0", Variant(0.0), "0", "0", "0", "0", "F", "0"},
      {"single 0.1", Variant(0.1f), "0", "0", "0", "0.100000001490116", "T", "0.100000001490116"},
      {"currency 1.2345", Variant::FromCurrency(12345), "1", "1", "1", "1.2345", "T", "1.2345"},
      {"currency 2.5", Variant::FromCurrency(25000), "2", "2", "2", "2.5", "T", "2.5"},
      {"currency -0.5", Variant::FromCurrency(-5000), "0", "0", "0", "-0.5", "T", "-0.5"},
      {"currency min", Variant::FromCurrency(INT64_MIN), "OVER", "-922337203685478", "OVER", "-922337203685478", "T",
       "-922337203685477.5808"},
      {"date", Variant::FromDate(44259.75), "44260", "44260", "44260", "44259.75", "T", "2021-03-04 18:00:00"},
      {"true", Variant(true), "-1", "-1", "18446744073709551615", "-1", "T", "True"},
      {"false", Variant(false), "0", "0", "0", "0", "F", "False"},
      {"text 42", Variant(u"42"), "42", "42", "42", "42", "T", "42"},
      {"text 2.5", Variant(u" 2.5 "), "2", "2", "2", "2.5", "T", " 2.5 "},
      {"text hex", Variant(u"$FF"), "255", "255", "255", "CAST", "CAST", "$FF"},
      {"text True", Variant(u"True"), "1", "1", "1", "CAST", "T", "True"},
      {"text false", Variant(u"false"), "0", "0", "0", "CAST", "F", "false"},
      {"text abc", Variant(u"abc"), "CAST", "CAST", "CAST", "CAST", "CAST", "abc"},
      {"text 3e9", Variant(u"3000000000"), "OVER", "3000000000", "3000000000", "3000000000", "T", "3000000000"},
      {"text -1", Variant(u"-1"), "-1", "-1", "OVER", "-1", "T", "-1"},
      {"text big", Variant(u"99999999999999999999"), "OVER", "OVER", "OVER", "1E20", "T", "99999999999999999999"},
      {"utf8", Variant("caf\xC3\xA9"), "CAST", "CAST", "CAST", "CAST", "CAST", "caf\xC3\xA9"},
      {"olestr", Variant::FromOleStr(u"7"), "7", "7", "7", "7", "T", "7"},
      {"bcd 12.5", Bcd(u"12.5"), "12", "12", "12", "12.5", "T", "12.5"},
      {"bcd 0.000", Bcd(u"0.000"), "0", "0", "0", "0", "F", "0"},
      {"sql time stamp", Variant(TS), "44259", "44259", "44259", "44259.25", "CAST", "2021-03-04 06:00:00"},
      {"array", VarArrayOf({1}), "CAST", "CAST", "CAST", "CAST", "CAST", "CAST"},
      {"pointer", Variant::FromPointer(&TS), "CAST", "CAST", "CAST", "CAST", "CAST", "CAST"},
  };
  // Doubles print with 15 significant digits, which is why a Single of 0.1 shows its widened value
  // 0.100000001490116. NaN overflows the integer readers yet counts as true, since it is not zero.
  // 1E19 overflows even AsUInt64, although it lies below 2^64.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Variant &V = C.V;
    EXPECT_EQ(Outcome([&] { return IntToStr(V.AsInteger()); }), C.Int32);
    EXPECT_EQ(Outcome([&] { return IntToStr(V.AsInt64()); }), C.Int64);
    EXPECT_EQ(Outcome([&] { return UIntToStr(V.AsUInt64()); }), C.UInt64);
    EXPECT_EQ(Outcome([&] { return FloatToStr(V.AsDouble()); }), C.Double);
    EXPECT_EQ(Outcome([&] { return String(V.AsBoolean() ? u"T" : u"F"); }), C.Bool);
    EXPECT_EQ(Outcome([&] { return V.AsString(); }), C.Text);
    // VarToStr is AsString except that Null gives "".
    EXPECT_EQ(Outcome([&] { return VarToStr(V); }), V.IsNull() ? "" : C.Text);
  }
}

TEST(Variant, ConversionErrorTexts) {
  // The calls are wrapped so that they throw inside the loop's try block and not while the table
  // is being built. Text "300" to Byte reports an overflow and not a cast error, because the text
  // is a readable number that is merely too large. A target type that is not supported gets a
  // message without type names.
  struct Case {
    std::function<void()> Call;
    const char16_t *Message;
  } Cases[] = {
      {[] { (void)Variant::Null().AsInteger(); }, u"Could not convert variant of type (Null) into type (Integer)"},
      {[] { (void)Variant(u"abc").AsDouble(); },
       u"Could not convert variant of type (UnicodeString) into type (Double)"},
      {[] { (void)Variant("abc").AsInt64(); }, u"Could not convert variant of type (String) into type (Int64)"},
      {[] { (void)Variant(int64_t(1) << 40).AsInteger(); },
       u"Overflow while converting variant of type (Int64) into type (Integer)"},
      {[] { (void)VarAsType(Variant(u"300"), varByte); },
       u"Overflow while converting variant of type (UnicodeString) into type (Byte)"},
      {[] { (void)VarAsType(Variant(-1), varLongWord); },
       u"Overflow while converting variant of type (Integer) into type (LongWord)"},
      {[] { (void)VarArrayOf({1}).AsBoolean(); },
       u"Could not convert variant of type (Array Variant) into type (Boolean)"},
      {[] { (void)Variant::FromPointer(nullptr).AsString(); },
       u"Could not convert variant of type (ByRef Empty) into type (UnicodeString)"},
      {[] { (void)VarAsType(Variant(1), varDispatch); }, u"Invalid variant type conversion"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Message));
    try {
      C.Call();
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const EVariantError &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(Variant, VarAsTypeAndOtherReaders) {
  EXPECT_EQ(VarType(VarAsType(Variant(u"12"), varSmallint)), varSmallint);
  EXPECT_EQ(VarAsType(Variant(u"12"), varSmallint).AsInteger(), 12);
  EXPECT_EQ(VarAsType(Variant(2.5), varUString).AsString(), u"2.5");
  EXPECT_EQ(VarAsType(Variant(u"x\u00E9"), varString).AsAnsiString(), "x\xC3\xA9");
  // 1.5 times 10000 gives 15000, the scaled integer that AsCurrency returns.
  EXPECT_EQ(VarAsType(Variant(1.5), varCurrency).AsCurrency(), 15000);
  // Six o'clock is a quarter of a day, hence 44259 + 0.25.
  EXPECT_EQ(VarAsType(Variant(u"2021-03-04 06:00"), varDate).AsDouble(), 44259.25);
  EXPECT_EQ(VarAsType(Variant(u"1.25"), varFMTBcd).AsString(), u"1.25");
  // The largest Single is about 3.4e38, so 1e39 does not fit.
  EXPECT_THROW(VarAsType(Variant(1e39), varSingle), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::Null(), varInteger), EVariantTypeCastError);
  EXPECT_TRUE(VarAsType(Variant(1), varNull).IsNull());

  EXPECT_EQ(Variant(3).AsCurrency(), 30000);
  // Digits past the fourth place are rounded: 12345.6 becomes 12346, and -12345.4 below becomes
  // -12345.
  EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
  EXPECT_EQ(Variant(-1.23454).AsCurrency(), -12345);
  // The value fits an Int64, but not once it is multiplied by 10000.
  EXPECT_THROW((void)Variant(INT64_MAX).AsCurrency(), EVariantOverflowError);
  EXPECT_EQ(Variant(u"1.5").AsBcd().SignSpecialPlaces, 1);
  // All twenty digits survive, which a detour through a double would not allow.
  EXPECT_EQ(BcdToStr(Variant(UINT64_MAX).AsBcd()), u"18446744073709551615");
  EXPECT_EQ(BcdToStr(Variant::FromCurrency(-12345).AsBcd()), u"-1.2345");
  // The BCD takes the short decimal form of the double and not its exact binary expansion.
  EXPECT_EQ(BcdToStr(Variant(0.1).AsBcd()), u"0.1");

  TSQLTimeStamp TS = Variant::FromDate(EncodeDateTime(2021, 3, 4, 10, 20, 30, 400)).AsSQLTimeStamp();
  EXPECT_EQ(TS, (TSQLTimeStamp{2021, 3, 4, 10, 20, 30, 400000000}));
  // Day 0 is 1899-12-30 and 0001-01-01 is day -693593, so this date lies before year 1.
  EXPECT_THROW((void)Variant::FromDate(-700000).AsSQLTimeStamp(), EVariantOverflowError);
  TSQLTimeStampOffset TO{2021, 3, 4, 10, 20, 30, 0, 5, 30};
  EXPECT_EQ(Variant(TO).AsString(), u"2021-03-04 10:20:30 +05:30");
  // The offset is dropped without shifting the clock time. In the other direction, a stamp without
  // a zone gets the offset hour 0.
  EXPECT_EQ(Variant(TO).AsSQLTimeStamp(), (TSQLTimeStamp{2021, 3, 4, 10, 20, 30, 0}));
  EXPECT_EQ(Variant(TS).AsSQLTimeStampOffset().TimeZoneHour, 0);
}

TEST(Variant, ByReference) {
  Integer X = 5;
  // Holds the address of X and not its value, so the later change to 6 is seen through R. X has to
  // outlive R.
  Variant R = Variant::ByRef(varInteger, &X);
  EXPECT_EQ(VarType(R), varByRef | varInteger);
  EXPECT_EQ(R.AsInteger(), 5);
  X = 6;
  EXPECT_EQ(VarToStr(R), u"6");
  EXPECT_TRUE(VarIsNumeric(R));

  Variant Inner(u"text");
  // A reference to a variant is looked through: type queries, text and comparison act on Inner.
  Variant RV = Variant::ByRef(varVariant, &Inner);
  EXPECT_TRUE(VarIsStr(RV));
  EXPECT_EQ(VarToStr(RV), u"text");
  EXPECT_TRUE(RV == Variant(u"text"));

  int Object = 0;
  Variant P = Variant::FromPointer(&Object);
  EXPECT_EQ(P.AsPointer(), &Object);
  // A variant that holds no pointer gives nullptr here instead of throwing.
  EXPECT_EQ(Variant(1).AsPointer(), nullptr);
  EXPECT_THROW(Variant::ByRef(varDispatch, &Object), EVariantError);
}

TEST(Variant, Ordering) {
  using R = TVariantRelationship;
  // Null equals only Null and sorts before the other values, while Empty equals both 0 and "".
  // Text against a number compares as numbers, so "10" is greater than 9; text against text goes
  // by character code, so "a" (97) is greater than "B" (66).
  struct Case {
    const char *Name;
    Variant A, B;
    // Whole numbers must not be compared as doubles: INT64_MAX and INT64_MAX - 1 would both become
    // 2^63. Nor may the bits decide: the largest UInt64 has the same 64 bits as -1 and still has
    // to be greater.
    R Want;
  } Cases[] = {
      {"null null", Variant::Null(), Variant::Null(), R::vrEqual},
      {"null first", Variant::Null(), Variant(1), R::vrLessThan},
      {"null last", Variant(u""), Variant::Null(), R::vrGreaterThan},
      {"empty zero", Variant(), Variant(0), R::vrEqual},
      {"empty text", Variant(), Variant(u""), R::vrEqual},
      {"int double", Variant(1), Variant(1.0), R::vrEqual},
      {"int less", Variant(2), Variant(2.5), R::vrLessThan},
      {"text number", Variant(u"10"), Variant(9), R::vrGreaterThan},
      {"text text", Variant(u"abc"), Variant(u"abd"), R::vrLessThan},
      {"text ordinal", Variant(u"a"), Variant(u"B"), R::vrGreaterThan},
      {"ansi unicode", Variant("\xC3\xA9"), Variant(u"\u00E9"), R::vrEqual},
      {"uint64 big", Variant(UINT64_MAX), Variant(INT64_MAX), R::vrGreaterThan},
      {"uint64 vs negative", Variant(UINT64_MAX), Variant(-1), R::vrGreaterThan},
      {"int64 exact", Variant(INT64_MAX), Variant(INT64_MAX - 1), R::vrGreaterThan},
      {"currency double", Variant::FromCurrency(15000), Variant(1.5), R::vrEqual},
      {"bool", Variant(true), Variant(-1), R::vrEqual},
      {"date double", Variant::FromDate(2.5), Variant(2.5), R::vrEqual},
      {"nan", Variant(std::nan("")), Variant(std::nan("")), R::vrNotEqual},
      {"bcd", Bcd(u"1.50"), Bcd(u"1.5"), R::vrEqual},
      {"bcd less", Bcd(u"-10"), Bcd(u"-9.99"), R::vrLessThan},
      {"bcd int", Bcd(u"2"), Variant(3), R::vrLessThan},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(VarCompareValue(C.A, C.B), C.Want);
    EXPECT_EQ(C.A == C.B, C.Want == R::vrEqual);
    EXPECT_EQ(C.A < C.B, C.Want == R::vrLessThan);
    // For NaN the relation is vrNotEqual, so ==, < and >= are all false. This is why >= cannot be
    // taken as the opposite of <.
    EXPECT_EQ(C.A >= C.B, C.Want == R::vrGreaterThan || C.Want == R::vrEqual);
  }
  // Text that is not a number has no order against one, so the comparison throws.
  EXPECT_THROW(VarCompareValue(Variant(u"abc"), Variant(1)), EVariantTypeCastError);
  EXPECT_THROW(VarCompareValue(VarArrayOf({1}), Variant(1)), EVariantTypeCastError);
}

TEST(Variant, Arithmetic) {
  // Integer results widen when needed: 300 * 300 = 90000 does not fit 16 bits and becomes Integer,
  // INT32_MAX + 1 becomes Int64, and INT64_MAX + 1 becomes Double. Plus joins two texts, but text
  // with a number, or minus between texts, calculates in Double.
  struct Case {
    const char *Name;
    Variant Result;
    // Currency times currency has to lose one scale factor: 15000 * 15000 / 10000 = 22500, which
    // is 2.25. A date plus a number stays a date, while the difference of two dates is a plain
    // count of days. Null makes the whole result Null, and Empty counts as 0.
    TVarType Type;
    const char16_t *Text;
  } Cases[] = {
      {"int add", Variant(1) + Variant(2), varInteger, u"3"},
      {"int promotes", Variant(INT32_MAX) + Variant(1), varInt64, u"2147483648"},
      {"int64 overflow", Variant(INT64_MAX) + Variant(1), varDouble, u"9.22337203685478E18"},
      {"int mul", Variant(int16_t(300)) * Variant(int16_t(300)), varInteger, u"90000"},
      {"text concat", Variant(u"a") + Variant(u"b"), varUString, u"ab"},
      {"ansi concat", Variant("a") + Variant("b"), varString, u"ab"},
      {"text number", Variant(u"2") + Variant(3), varDouble, u"5"},
      {"text minus", Variant(u"2") - Variant(u"0.5"), varDouble, u"1.5"},
      {"null", Variant::Null() + Variant(1), varNull, u""},
      {"currency", Variant::FromCurrency(15000) + Variant(1), varCurrency, u"2.5"},
      {"currency mul", Variant::FromCurrency(15000) * Variant::FromCurrency(15000), varCurrency, u"2.25"},
      {"date plus", Variant::FromDate(EncodeDate(2021, 3, 4)) + Variant(1), varDate, u"2021-03-05"},
      {"date diff", Variant::FromDate(10) - Variant::FromDate(7.5), varDouble, u"2.5"},
      {"double", Variant(2) * Variant(3.5), varDouble, u"7"},
      {"empty", Variant() + Variant(4), varInteger, u"4"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(VarType(C.Result), C.Type);
    EXPECT_EQ(VarToStr(C.Result), C.Text);
  }
  EXPECT_THROW(Variant(u"x") * Variant(2), EVariantTypeCastError);
}

TEST(Variant, Arrays) {
  // Bounds come as pairs of low and high, both inclusive, so this array has the elements 1, 2 and
  // 3.
  Variant A = VarArrayCreate({1, 3}, varInteger);
  EXPECT_EQ(VarType(A), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(A), 1);
  EXPECT_EQ(VarArrayLowBound(A, 1), 1);
  EXPECT_EQ(VarArrayHighBound(A, 1), 3);
  EXPECT_EQ(VarType(VarArrayGet(A, {2})), varInteger);
  // The value is converted to the element type on the way in: the text "7" is stored as an
  // Integer, and text that is no number throws below.
  VarArrayPut(A, Variant(u"7"), {2});
  EXPECT_EQ(VarType(VarArrayGet(A, {2})), varInteger);
  EXPECT_EQ(VarArrayGet(A, {2}).AsInteger(), 7);
  EXPECT_THROW(VarArrayGet(A, {4}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(A, {0}), EVariantBadIndexError);
  // The number of indices has to match the number of dimensions, even when each index alone would
  // be in range.
  EXPECT_THROW(VarArrayGet(A, {1, 1}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayPut(A, Variant(u"x"), {1}), EVariantTypeCastError);

  // Copies are deep.
  Variant B = A;
  VarArrayPut(B, Variant(9), {2});
  EXPECT_EQ(VarArrayGet(A, {2}).AsInteger(), 7);
  EXPECT_EQ(VarArrayGet(B, {2}).AsInteger(), 9);

  // The second argument is the new high bound and not a count. The low bound and the old elements
  // stay, and new elements start at zero.
  VarArrayRedim(A, 5);
  EXPECT_EQ(VarArrayHighBound(A, 1), 5);
  EXPECT_EQ(VarArrayGet(A, {2}).AsInteger(), 7);
  EXPECT_EQ(VarArrayGet(A, {5}).AsInteger(), 0);

  Variant Bytes(TBytes{1, 2, 255});
  // Arrays made from bytes start at 0, so three bytes end at index 2.
  EXPECT_EQ(VarArrayHighBound(Bytes, 1), 2);
  ASSERT_NE(Bytes.Array(), nullptr);
  EXPECT_EQ(Bytes.Array()->Bytes, (TBytes{1, 2, 255}));
  VarArrayPut(Bytes, Variant(7), {0});
  EXPECT_EQ(VarArrayGet(Bytes, {0}).AsInteger(), 7);
  // A byte element takes 255 at most. The value is refused and not cut to its low bits.
  EXPECT_THROW(VarArrayPut(Bytes, Variant(256), {0}), EVariantOverflowError);
  // A high bound one below the low bound gives an empty array; the pair {5, 2} further down is
  // rejected.
  Variant Empty = VarArrayCreate({0, -1}, varByte);
  EXPECT_EQ(VarArrayHighBound(Empty, 1), -1);
  EXPECT_TRUE(Empty.Array()->Bytes.empty());

  // Two dimensions, 1 to 2 and 0 to 1. Elements of type variant start as Empty and may each hold
  // another type.
  Variant M = VarArrayCreate({1, 2, 0, 1}, varVariant);
  EXPECT_EQ(VarArrayDimCount(M), 2);
  VarArrayPut(M, Variant(u"x"), {2, 1});
  EXPECT_EQ(VarToStr(VarArrayGet(M, {2, 1})), u"x");
  EXPECT_TRUE(VarIsEmpty(VarArrayGet(M, {1, 1})));
  EXPECT_EQ(VarArrayHighBound(M, 2), 1);

  // The array counts from 0, so three values end at index 2, and a Null element stays Null.
  Variant Of = VarArrayOf({1, u"a", Variant::Null()});
  EXPECT_EQ(VarArrayHighBound(Of, 1), 2);
  EXPECT_TRUE(VarIsNull(VarArrayGet(Of, {2})));
  EXPECT_TRUE(VarIsArray(Of));

  // Asking for the dimension count of a plain value is allowed and gives 0, whereas asking for its
  // bounds throws.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  try {
    VarArrayLowBound(Variant(1), 1);
    FAIL();
  } catch (const EVariantError &E) {
    EXPECT_EQ(E.Message(), u"Variant is not an array");
  }
  // Dimensions count from 1 and A has one, so 2 is out of range.
  EXPECT_THROW(VarArrayHighBound(A, 2), EVariantBadIndexError);
  // A single number is not a complete pair of bounds.
  EXPECT_THROW(VarArrayCreate({1}, varInteger), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({5, 2}, varInteger), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({0, 1}, varDispatch), EVariantArrayCreateError);
}

TEST(Variant, KindQueries) {
  EXPECT_TRUE(VarIsStr(Variant("a")));
  EXPECT_TRUE(VarIsStr(Variant::FromOleStr(u"a")));
  EXPECT_FALSE(VarIsStr(Variant(1)));
  // The answer depends on the type and not on whether the value would convert: True is numeric,
  // but a date and the text "1" are not.
  EXPECT_TRUE(VarIsNumeric(Variant(true)));
  EXPECT_TRUE(VarIsNumeric(Variant::FromCurrency(1)));
  EXPECT_TRUE(VarIsNumeric(Bcd(u"1")));
  EXPECT_FALSE(VarIsNumeric(Variant::FromDate(1)));
  EXPECT_FALSE(VarIsNumeric(Variant(u"1")));
  EXPECT_TRUE(VarIsOrdinal(Variant(UINT64_MAX)));
  EXPECT_FALSE(VarIsOrdinal(Variant(1.0)));
  EXPECT_TRUE(VarIsEmpty(Variant()));
  EXPECT_TRUE(VarIsNull(Variant::Null()));
  // The default stands in for Null, where VarToStr would give "".
  EXPECT_EQ(VarToStrDef(Variant::Null(), u"-"), u"-");
  Variant V(u"x");
  V.Clear();
  EXPECT_TRUE(VarIsClear(V));
  Variant Moved(u"y");
  // Only the target is checked, so nothing here relies on what the moved-from variant holds.
  Variant To = std::move(Moved);
  EXPECT_EQ(VarToStr(To), u"y");
}

TEST(FMTBcd, TextInAndOut) {
  // Zeros that add nothing are dropped on both ends, and a negative zero loses its sign. Digits on
  // one side of the point are enough, but a lone point is not. Blanks around the number are
  // accepted, a blank after the sign is not, and exponents are refused.
  struct Case {
    const char16_t *In;
    const char16_t *Out;  // nullptr: unreadable
  } Cases[] = {
      {u"12.500", u"12.5"}, {u"0.05", u"0.05"},  {u"-0.000", u"0"}, {u"  -123  ", u"-123"}, {u"000123.4500", u"123.45"},
      {u".5", u"0.5"},      {u"5.", u"5"},       {u"+7", u"7"},     {u"0", u"0"},           {u"", nullptr},
      {u".", nullptr},      {u"1.2.3", nullptr}, {u"1,5", nullptr}, {u"1e5", nullptr},      {u"- 1", nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.In));
    TBcd B{};
    // Stops here on a mismatch, since B holds a result worth printing only after a successful
    // read.
    ASSERT_EQ(TryStrToBcd(C.In, B), C.Out != nullptr);
    if (C.Out) {
      EXPECT_EQ(BcdToStr(B), C.Out);
    }
  }
  TBcd B{};
  // 64 digits are the most a TBcd takes.
  EXPECT_TRUE(TryStrToBcd(String(64, u'9'), B));
  EXPECT_EQ(B.Precision, 64);
  EXPECT_FALSE(TryStrToBcd(String(65, u'9'), B));
  // Decimal places have a lower limit of their own: 63 are accepted, while 64 fail although that
  // many digits would fit.
  EXPECT_TRUE(TryStrToBcd(u"0." + String(63, u'1'), B));
  EXPECT_FALSE(TryStrToBcd(u"0." + String(64, u'1'), B));
  EXPECT_EQ(BcdToStr(TBcd{}), u"0");
  TFormatSettings Comma;
  Comma.DecimalSeparator = u',';
  // The same settings are needed for reading and writing; under the default ones "1,5" is
  // unreadable, as the table shows.
  EXPECT_EQ(BcdToStr(StrToBcd(u"1,25", Comma), Comma), u"1,25");
  try {
    StrToBcd(u"x");
    FAIL();
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"'x' is not a valid BCD value");
  }

  // Layout: two digits per byte, first digit high; sign bit 7, places in the low bits.
  B = StrToBcd(u"-12.345");
  // The five digits 12345 fill two and a half bytes, 0x12 0x34 0x50, with the spare low half left
  // at 0. The sign byte is 0x80 for minus plus 3 places, which makes 0x83.
  EXPECT_EQ(B.Precision, 5);
  EXPECT_EQ(B.SignSpecialPlaces, 0x83);
  EXPECT_EQ(B.Fraction[0], 0x12);
  EXPECT_EQ(B.Fraction[1], 0x34);
  EXPECT_EQ(B.Fraction[2], 0x50);
}

TEST(FMTBcd, NumbersAndOrder) {
  // A double is taken with 15 significant digits and written out without an exponent, so
  // 123456789012345678 ends in 346000.
  struct Case {
    double V;
    const char16_t *Text;
  } Cases[] = {{0.1, u"0.1"},
               {1e20, u"100000000000000000000"},
               {1.5e-7, u"0.00000015"},
               {static_cast<double>(0.1f), u"0.100000001490116"},
               {-2.5, u"-2.5"},
               {123456789012345678.0, u"123456789012346000"},
               {0, u"0"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(BcdToStr(DoubleToBcd(C.V)), C.Text);
  }
  // 1e70 would need 71 digits.
  EXPECT_THROW(DoubleToBcd(1e70), EConvertError);
  EXPECT_THROW(DoubleToBcd(std::nan("")), EConvertError);
  EXPECT_EQ(BcdToDouble(StrToBcd(u"0.1")), 0.1);
  // INT64_MIN has no positive counterpart in 64 bits, so plain negation cannot yield its digits.
  EXPECT_EQ(BcdToStr(Int64ToBcd(INT64_MIN)), u"-9223372036854775808");
  // Equal values compare equal whatever zeros they were written with.
  EXPECT_EQ(BcdCompare(StrToBcd(u"1.50"), StrToBcd(u"001.5")), 0);
  EXPECT_EQ(BcdCompare(StrToBcd(u"-1"), StrToBcd(u"0.5")), -1);
  EXPECT_EQ(BcdCompare(StrToBcd(u"10"), StrToBcd(u"9.99")), 1);
  // Between two negatives the larger magnitude is the smaller number.
  EXPECT_EQ(BcdCompare(StrToBcd(u"-10"), StrToBcd(u"-9")), -1);
  EXPECT_EQ(BcdCompare(StrToBcd(u"-0"), StrToBcd(u"0.00")), 0);
}

TEST(SqlTimeStamp, ConversionsAndText) {
  // Fractions counts billionths of a second, so 500000000 is half a second. Trailing zeros are
  // left out of the text, and the point goes too when the fraction is 0.
  TSQLTimeStamp TS{2021, 3, 4, 10, 20, 30, 500000000};
  EXPECT_EQ(SQLTimeStampToDateTime(TS), EncodeDateTime(2021, 3, 4, 10, 20, 30, 500));
  EXPECT_EQ(SQLTimeStampToStr(TS), u"2021-03-04 10:20:30.5");
  TS.Fractions = 123456789;
  EXPECT_EQ(SQLTimeStampToStr(TS), u"2021-03-04 10:20:30.123456789");
  TS.Fractions = 0;
  EXPECT_EQ(SQLTimeStampToStr(TS), u"2021-03-04 10:20:30");
  // A stamp with all fields zero stands for day 0, although month 0 and day 0 form no calendar
  // date.
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{}), 0.0);
  // 2021 is not a leap year. The next line goes one past the largest fraction, 999999999.
  EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{2021, 2, 29, 0, 0, 0, 0}), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{2021, 1, 1, 0, 0, 0, 1000000000}), EConvertError);
  // The sign applies to the day alone and the fraction counts forward: day -1 is 1899-12-29, and
  // 0.25 is six in the morning.
  EXPECT_EQ(DateTimeToSQLTimeStamp(-1.25), (TSQLTimeStamp{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_EQ(DateTimeToSQLTimeStamp(EncodeDateTime(1, 1, 1, 0, 0, 0, 1)), (TSQLTimeStamp{1, 1, 1, 0, 0, 0, 1000000}));
  // Half a day into day -693594, the day before 0001-01-01, so no year can be given.
  EXPECT_THROW(DateTimeToSQLTimeStamp(-693594.5), EConvertError);
  EXPECT_EQ(SQLTimeStampOffsetToStr(TSQLTimeStampOffset{2021, 3, 4, 1, 2, 3, 0, -3, 0}), u"2021-03-04 01:02:03 -03:00");
  // With an hour of 0 the minus can only come from the minutes, so the sign has to be worked out
  // from both fields.
  EXPECT_EQ(SQLTimeStampOffsetToStr(TSQLTimeStampOffset{2021, 3, 4, 1, 2, 3, 0, 0, -30}),
            u"2021-03-04 01:02:03 -00:30");
}

}  // namespace
}  // namespace qn
