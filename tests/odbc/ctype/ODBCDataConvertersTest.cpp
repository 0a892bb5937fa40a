// The converter table of the ODBC structure kinds, and the numeric and bit converters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "base/SharedObject.h"
#include "convert/ConverterManager.h"
#include "odbc/api/ODBCDriver.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "pg/PgDataTypeMap.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"
#include "runtime/FMTBcd.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// Holds only while the type codes of the ODBC structure kinds lie in one unbroken range from
// dtODBCDate to dtODBCIntervalMinuteToSecond. A kind numbered outside it would drop out of each
// count below.
bool IsODBCCode(Word Code) { return Code >= dtODBCDate && Code <= dtODBCIntervalMinuteToSecond; }

// Counts the entries with an ODBC kind on either side. A pair with ODBC kinds on both sides, such
// as one interval into another, counts once.
Integer ODBCEntries(const TConverterManager &Manager) {
  Integer Count = 0;
  for (const auto &Item : Manager.OnDemandConverters().Items()) {
    // The hash code is tested first, so that Value is followed only for slots with a nonzero code.
    if (Item.HashCode != 0 && (IsODBCCode(Item.Value->SourceDataType()) || IsODBCCode(Item.Value->DestDataType()))) {
      ++Count;
    }
  }
  return Count;
}

TEST(ODBCConverterTable, EntersExactlyTheTableOnce) {
  TConverterManager Manager;
  // A new manager may already hold entries of other kinds, so the total is compared as a
  // difference, while the ODBC count has to start from zero.
  const Integer Before = Manager.OnDemandConverters().Count();
  ASSERT_EQ(ODBCEntries(Manager), 0);
  TSQLODBCConverterManager::Instance().AddSQLODBCConvertersTo(Manager);
  EXPECT_EQ(ODBCEntries(Manager), ODBCConverterEntryCount);
  EXPECT_EQ(Manager.OnDemandConverters().Count() - Before, 830);
  // A second time stops at its first entry.
  EXPECT_THROW(TSQLODBCConverterManager::Instance().AddSQLODBCConvertersTo(Manager), EDataTypeMappingError);
  // The refused second call leaves the count as it was, so nothing was entered twice before the
  // exception.
  EXPECT_EQ(ODBCEntries(Manager), 830);
}

TEST(ODBCConverterTable, SpotChecks) {
  TConverterManager Manager;
  TSQLODBCConverterManager::Instance().AddSQLODBCConvertersTo(Manager);
  struct TCase {
    Word Source;
    Word Dest;
    bool Present;
  };
  // The lookup has a direction: dtUInt64 to dtODBCBit is found, but dtODBCBit to dtUInt64 is not.
  // The absent pairs matter as much as the present ones, for instance an interval kind to itself,
  // or an interval of two fields to a plain integer.
  static const TCase Cases[] = {
      {dtUInt64, dtODBCBit, true},
      {dtBlob, dtODBCBit, true},
      {dtODBCBit, dtUInt64, false},
      {dtODBCBit, dtBlob, false},
      {dtODBCIntervalDay, dtODBCIntervalDay, false},
      {dtODBCIntervalDay, dtODBCIntervalHour, true},
      {dtODBCIntervalYearToMonth, dtInt32, false},
      {dtODBCIntervalYear, dtInt32, true},
      {dtODBCGuid, dtWStr, true},
      {dtODBCNumeric, dtODBCNumeric, true},
      {dtODBCDecimal, dtODBCNumeric, true},
      {dtODBCIntervalSecond, dtCurrency, false},
      {dtODBCIntervalMinuteToSecond, dtODBCNumeric, false},
      {dtODBCDate, dtTime, false},
      {dtODBCTime, dtDate, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Source) + " -> " + std::to_string(Case.Dest));
    EXPECT_EQ(Manager.DetectOnDemandConverter(Case.Source, Case.Dest) != nullptr, Case.Present);
  }
  // Between two different interval kinds one procedure serves both directions, so get and put are
  // the same pointer.
  const auto *Day = Manager.DetectOnDemandConverter(dtODBCIntervalDay, dtODBCIntervalHour);
  EXPECT_EQ(Day->GetDataConverter(), &C::IntervalToInterval);
  EXPECT_EQ(Day->PutDataConverter(), &C::IntervalToInterval);
  // Get converts from the first kind of the pair to the second, and put converts back. For numeric
  // to currency that means NumericToFloat on the way out and FloatToNumeric on the way in.
  const auto *Currency = Manager.DetectOnDemandConverter(dtODBCNumeric, dtCurrency);
  EXPECT_EQ(Currency->GetDataConverter(), &C::NumericToFloat);
  EXPECT_EQ(Currency->PutDataConverter(), &C::FloatToNumeric);
  // With the plain type as the first kind the roles swap: get is now the procedure that fills the
  // interval.
  const auto *Back = Manager.DetectOnDemandConverter(dtInt8, dtODBCIntervalYear);
  EXPECT_EQ(Back->GetDataConverter(), &C::Int8ToInterval);
  EXPECT_EQ(Back->PutDataConverter(), &C::IntervalToInt8);
  // Size rules only on the decimal pairs, and for the bit only away from it.
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtODBCNumeric, dtBCD)->CalcLength(), &TSizeConverters::Size0);
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtFMTBCD, dtODBCIntervalDay)->CalcScale(), &TSizeConverters::Size0);
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtODBCBit, dtBCD)->CalcLength(), &TSizeConverters::Size0);
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtBCD, dtODBCBit)->CalcLength(), nullptr);
  EXPECT_EQ(Manager.DetectOnDemandConverter(dtODBCNumeric, dtInt32)->CalcLength(), nullptr);
  // The sum over the whole table catches a size rule added to or lost from a pair that the single
  // checks above don't name.
  Integer Sized = 0;
  for (const auto &Item : Manager.OnDemandConverters().Items()) {
    if (Item.HashCode != 0 && Item.Value->CalcLength() == &TSizeConverters::Size0 &&
        (IsODBCCode(Item.Value->SourceDataType()) || IsODBCCode(Item.Value->DestDataType()))) {
      ++Sized;
    }
  }
  EXPECT_EQ(Sized, 34);
}

// The PostgreSQL registry is shared, and entering the table twice into one manager throws, as the
// first test shows. Start-up therefore has to enter it once, however many environment classes are
// initialised.
TEST(ODBCConverterTable, StartUpEntersTheTableIntoThePostgreSQLRegistryOnce) {
  StartDriver();
  // A later start-up (another environment class, or the same again) adds nothing.
  InitDriver(TODBCRedshiftEnvironmentClass::Instance());
  const TConverterManager &Registry = PgConverterManager();
  EXPECT_EQ(ODBCEntries(Registry), 830);
  EXPECT_EQ(Registry.DetectOnDemandConverter(dtODBCNumeric, dtCurrency)->GetDataConverter(), &C::NumericToFloat);
  EXPECT_NE(Registry.DetectOnDemandConverter(dtODBCGuid, dtWStr), nullptr);
  EXPECT_NE(Registry.DetectOnDemandConverter(dtBlob, dtODBCBit), nullptr);
  EXPECT_EQ(Registry.DetectOnDemandConverter(dtODBCBit, dtBlob), nullptr);
  EXPECT_EQ(Registry.DetectOnDemandConverter(dtODBCIntervalDay, dtODBCIntervalDay), nullptr);
  EXPECT_EQ(Registry.DetectOnDemandConverter(dtODBCIntervalYearToMonth, dtInt32), nullptr);
  // Although the table isn't entered again, the later start-up still takes effect: the environment
  // class given to it is the one now registered.
  EXPECT_EQ(RegisteredEnvironmentClass(), &TODBCRedshiftEnvironmentClass::Instance());
}

// Runs the GUID step alone on an empty manager, so its 8 entries can be told apart from the 830 of
// the full table.
TEST(ODBCConverterTable, GuidTextPairsComeFromTheirOwnStep) {
  TConverterManager Manager;
  TSQLODBCConverterManager::Instance().AddODBCGuidConverters(Manager);
  EXPECT_EQ(ODBCEntries(Manager), 8);
  EXPECT_NE(Manager.DetectOnDemandConverter(dtExtWStr, dtODBCGuid), nullptr);
}

// ---- Numeric structures --------------------------------------------------------------

SQL_NUMERIC_STRUCT Numeric(UInt64 Magnitude, int Scale, bool Negative = false, UInt64 High = 0) {
  // Builds a structure whose value is Magnitude divided by 10^Scale, so Numeric(15, 1) is 1.5. The
  // sign field is 1 for positive and 0 for negative. High supplies bits 64 to 127 of the
  // magnitude.
  SQL_NUMERIC_STRUCT N{};
  N.precision = 38;
  N.scale = static_cast<SQLSCHAR>(Scale);
  N.sign = Negative ? 0 : 1;
  // The val array holds the magnitude with its lowest byte first, so copying two 64-bit halves in
  // this order relies on a little-endian machine.
  std::memcpy(N.val, &Magnitude, 8);
  std::memcpy(N.val + 8, &High, 8);
  return N;
}

// Reads only the lower 64 bits. A magnitude of 2^64 or more needs another check, such as the
// formatted text used for the 30-digit case below.
UInt64 Low(const SQL_NUMERIC_STRUCT &N) {
  UInt64 V;
  std::memcpy(&V, N.val, 8);
  return V;
}

TEST(ODBCNumeric, ParsesPlainDecimalText) {
  struct TCase {
    const char16_t *Text;
    int P;
    int Scale;
    S Status;
    UInt64 Magnitude;
    int Precision;
    int OutScale;
    int Sign;
  };
  // On success the precision and scale are the requested ones and the magnitude is padded to them:
  // "7" at scale 2 becomes 700. Otherwise they describe the digits taken before the stop: "1.2345"
  // at scale 2 gives magnitude 123 with precision 3 and scale 2. Blank text or a lone sign reads
  // as zero, and "-0" keeps its negative sign.
  static const TCase Cases[] = {
      {u"1.2345", 10, 2, S::csFractionTruncated, 123, 3, 2, 1},
      {u"123456", 5, 0, S::csValueOutOfRange, 12345, 5, 0, 1},
      {u"7", 10, 2, S::csSuccess, 700, 10, 2, 1},
      {u"", 10, 2, S::csSuccess, 0, 10, 2, 1},
      {u"   ", 10, 2, S::csSuccess, 0, 10, 2, 1},
      {u"+", 10, 2, S::csSuccess, 0, 10, 2, 1},
      {u" 12 ", 10, 0, S::csSuccess, 12, 10, 0, 1},
      {u"1 2", 10, 0, S::csInvalidNumericValue, 1, 1, 0, 1},
      {u"5.", 10, 2, S::csInvalidNumericValue, 5, 1, 0, 1},
      {u"1.2.3", 10, 2, S::csInvalidNumericValue, 12, 2, 1, 1},
      {u"1.2x", 10, 2, S::csInvalidNumericValue, 12, 2, 1, 1},
      // Digits past the scale are dropped, but the rest of the text must still be a number.
      {u"10.0.0.1", 10, 0, S::csInvalidNumericValue, 10, 2, 0, 1},
      {u"1.55x", 10, 1, S::csInvalidNumericValue, 15, 2, 1, 1},
      {u".5", 10, 1, S::csSuccess, 5, 10, 1, 1},
      {u"1,5", 10, 1, S::csSuccess, 15, 10, 1, 1},
      {u"-0", 10, 0, S::csSuccess, 0, 10, 0, 0},
      {u"-12.5", 10, 1, S::csSuccess, 125, 10, 1, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    SQL_NUMERIC_STRUCT N;
    EXPECT_EQ(C::ParseNumericText(Case.Text, N, Case.P, Case.Scale), Case.Status);
    EXPECT_EQ(Low(N), Case.Magnitude);
    EXPECT_EQ(N.precision, Case.Precision);
    EXPECT_EQ(N.scale, Case.OutScale);
    EXPECT_EQ(N.sign, Case.Sign);
  }
  // 128-bit overflow while scaling: 2^127 digits do not fit 38 places more.
  SQL_NUMERIC_STRUCT N;
  // This is 2^128 - 1, the largest magnitude that sixteen bytes hold. It has 39 digits, so a
  // precision of 60 keeps the digit limit out of play, and only the overflow of the next number
  // can cause its refusal.
  EXPECT_EQ(C::ParseNumericText(u"340282366920938463463374607431768211455", N, 60, 0), S::csSuccess);
  EXPECT_EQ(C::ParseNumericText(u"340282366920938463463374607431768211456", N, 60, 0), S::csValueOutOfRange);
}

TEST(ODBCNumeric, ToIntegers) {
  struct TCase {
    TConvertProcedure Proc;
    SQL_NUMERIC_STRUCT Source;
    bool Ignore;
    S Status;
    Int64 Value;
    size_t Size;
  };
  // Out of range gives the nearest limit for Int8 (200 becomes 127, or -128 when negative) but 0
  // in the 64-bit rows. The bool conversion keeps the low 16 bits, so 2 stays 2 and 65536 becomes
  // 0. The UInt64 maximum is listed as -1 because results are compared as Int64. In the last row
  // errors aren't ignored, so the destination keeps its preset pattern.
  const TCase Cases[] = {
      {C::NumericToInt8, Numeric(15, 1), true, S::csFractionTruncated, 1, 1},
      {C::NumericToInt8, Numeric(200, 0), true, S::csValueOutOfRange, 127, 1},
      {C::NumericToInt8, Numeric(200, 0, true), true, S::csValueOutOfRange, -128, 1},
      {C::NumericToInt64, Numeric(15, 1, true), true, S::csFractionTruncated, -1, 8},
      // 10^20 with scale 5: the magnitude limit comes before the scale.
      {C::NumericToInt64, Numeric(7766279631452241920ull, 5, false, 5), true, S::csValueOutOfRange, 0, 8},
      {C::NumericToUInt64, Numeric(~0ull, 0), true, S::csSuccess, -1, 8},
      {C::NumericToUInt64, Numeric(5, 1, true), true, S::csValueOutOfRange, 0, 8},
      {C::NumericToBool, Numeric(2, 0), true, S::csSuccess, 2, 2},
      {C::NumericToBool, Numeric(65536, 0), true, S::csSuccess, 0, 2},
      {C::NumericToUInt32, Numeric(1, 0, true), false, S::csValueOutOfRange, 0x55555555, 4},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(I);
    const auto &Case = Cases[I];
    // The preset pattern makes an untouched destination visible, and it is set afresh for each
    // case.
    Int64 Out = 0x55555555;
    SQL_NUMERIC_STRUCT Source = Case.Source;
    TConvertInfo CI;
    CI.Source = &Source;
    CI.Dest = &Out;
    CI.IgnoreConvertErrors = Case.Ignore;
    EXPECT_EQ(Case.Proc(CI), Case.Status);
    Int64 Got = 0;
    // Only the bytes that belong to the destination type are compared, since the rest still hold
    // the preset pattern. The 4-byte read is unsigned, while the 1 and 2-byte reads extend the
    // sign so that -128 compares equal.
    if (Case.Size == 8) {
      Got = Out;
    } else if (Case.Size == 4) {
      Got = static_cast<uint32_t>(Out);
    } else if (Case.Size == 2) {
      Got = static_cast<int16_t>(Out);
    } else {
      Got = static_cast<int8_t>(Out);
    }
    EXPECT_EQ(Got, Case.Value);
  }
}

TEST(ODBCNumeric, FromIntegersAndFloats) {
  SQL_NUMERIC_STRUCT N;
  int32_t I32 = 5;
  TConvertInfo CI;
  CI.Source = &I32;
  CI.Dest = &N;
  // The requested precision of 3 isn't used for integers: the result reports 38. The scale is
  // applied, so 5 at scale 2 is stored as 500.
  CI.DestLen = 3;
  CI.DestScale = 2;
  EXPECT_EQ(C::Int32ToNumeric(CI), S::csSuccess);
  EXPECT_EQ(N.precision, 38);
  EXPECT_EQ(N.scale, 2);
  EXPECT_EQ(Low(N), 500u);

  // At scale 20 this would need a magnitude of 9 * 10^38, which is more than 2^128, about 3.4 *
  // 10^38.
  Int64 Big = 9000000000000000000LL;
  CI.Source = &Big;
  CI.DestScale = 20;
  EXPECT_EQ(C::Int64ToNumeric(CI), S::csValueOutOfRange);

  // A 16-bit true is -1 and is converted as that number, which gives magnitude 1 with the negative
  // sign, not plain 1.
  int16_t True = -1;
  CI.Source = &True;
  CI.DestScale = 0;
  EXPECT_EQ(C::BoolToNumeric(CI), S::csSuccess);
  EXPECT_EQ(N.sign, 0);
  EXPECT_EQ(Low(N), 1u);

  struct TFloat {
    double Value;
    int P;
    int Scale;
    S Status;
    UInt64 Magnitude;
  };
  // 1e15 and 0.00005 are refused as invalid numbers and not as out of range, though both would fit
  // 38 digits. 999999999999999, just below 10^15, still converts exactly.
  static const TFloat Floats[] = {
      {1e15, 38, 0, S::csInvalidNumericValue, 0},
      {0.00005, 38, 5, S::csInvalidNumericValue, 0},
      {999999999999999.0, 15, 0, S::csSuccess, 999999999999999ull},
      {-2.5, 10, 1, S::csSuccess, 25},
  };
  for (const auto &F : Floats) {
    SCOPED_TRACE(F.Value);
    double V = F.Value;
    CI.Source = &V;
    CI.DestLen = F.P;
    CI.DestScale = F.Scale;
    CI.IgnoreConvertErrors = true;
    EXPECT_EQ(C::FloatToNumeric(CI), F.Status);
    if (F.Status == S::csSuccess) {
      EXPECT_EQ(Low(N), F.Magnitude);
      EXPECT_EQ(N.precision, F.P);
    }
  }
  // As a float, 0.1 is slightly more than one tenth, so cutting it at scale 2 reports a lost
  // fraction even though the magnitude 10 reads as 0.10.
  float Single = 0.1f;
  // The source has to be set again here, because it still points at the loop's local variable,
  // which no longer exists.
  CI.Source = &Single;
  CI.DestLen = 10;
  CI.DestScale = 2;
  EXPECT_EQ(C::SingleToNumeric(CI), S::csFractionTruncated);
  EXPECT_EQ(Low(N), 10u);

  // A BCD source is an Int64 that counts ten-thousandths, so -5000 at scale 1 becomes magnitude 5
  // with the negative sign.
  Int64 Bcd = -5000;  // -0.5
  CI.Source = &Bcd;
  CI.DestScale = 1;
  EXPECT_EQ(C::BCDToNumeric(CI), S::csSuccess);
  EXPECT_EQ(N.sign, 0);
  EXPECT_EQ(Low(N), 5u);

  // Scale 1 is still in force, and dropping the trailing zero of 1.50 counts as success because no
  // value is lost.
  TBcd Fmt = StrToBcd(u"1.50");
  CI.Source = &Fmt;
  EXPECT_EQ(C::FMTBCDToNumeric(CI), S::csSuccess);
  EXPECT_EQ(Low(N), 15u);
}

TEST(ODBCNumeric, NumericToNumericCutsAndPads) {
  SQL_NUMERIC_STRUCT Source = Numeric(150, 2);
  SQL_NUMERIC_STRUCT Dest;
  TConvertInfo CI;
  CI.Source = &Source;
  CI.Dest = &Dest;
  CI.DestLen = 10;
  CI.DestScale = 1;
  CI.IgnoreConvertErrors = true;
  // Going from scale 2 to scale 1 reports a cut fraction even though the dropped digit of 1.50 is
  // zero. The FMTBCD source above treats the same value as success.
  EXPECT_EQ(C::NumericToNumeric(CI), S::csFractionTruncated);
  EXPECT_EQ(Low(Dest), 15u);
  CI.DestScale = 3;
  EXPECT_EQ(C::NumericToNumeric(CI), S::csSuccess);
  EXPECT_EQ(Low(Dest), 1500u);
  EXPECT_EQ(Dest.scale, 3);
}

TEST(ODBCNumeric, TextOutput) {
  struct TCase {
    SQL_NUMERIC_STRUCT Source;
    Integer DestLen;
    bool Ignore;
    S Status;
    const char *Text;
  };
  // DestLen counts characters without the terminator: with 3, "123.45" is cut to "123" and a zero
  // follows it, so the buffer needs one more place. When errors aren't ignored, text that doesn't
  // fit leaves the buffer alone.
  const TCase Cases[] = {
      {Numeric(12345, 2, true), 20, false, S::csSuccess, "-123.45"},
      {Numeric(0, 2), 20, false, S::csSuccess, "0.00"},
      {Numeric(5, 3), 20, false, S::csSuccess, "0.005"},
      {Numeric(12345, 2), 3, true, S::csStringTruncated, "123"},
      {Numeric(12345, 2), 3, false, S::csStringTruncated, "untouched"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    char Buffer[32] = "untouched";
    SQL_NUMERIC_STRUCT Source = Case.Source;
    TConvertInfo CI;
    CI.Source = &Source;
    CI.Dest = Buffer;
    CI.DestLen = Case.DestLen;
    CI.IgnoreConvertErrors = Case.Ignore;
    EXPECT_EQ(C::NumericToAStr(CI), Case.Status);
    EXPECT_STREQ(Buffer, Case.Text);
  }
  // Into UTF-16 with the settings' separator.
  TFormatSettings Comma = DefaultFormatSettings();
  Comma.DecimalSeparator = u',';
  SQL_NUMERIC_STRUCT Source = Numeric(125, 1);
  WideChar Wide[16] = {};
  TConvertInfo CI;
  CI.Source = &Source;
  CI.Dest = Wide;
  // DestLen goes in as the room available, 15 characters plus the terminator in an array of 16,
  // and comes back as the length written, 4 for "12,5".
  CI.DestLen = 15;
  CI.FormatSettingsPtr = &Comma;
  EXPECT_EQ(C::NumericToWStr(CI), S::csSuccess);
  EXPECT_EQ(String(Wide), u"12,5");
  EXPECT_EQ(CI.DestLen, 4);
}

TEST(ODBCNumeric, SingleRangeAndBytes) {
  SQL_NUMERIC_STRUCT Source = Numeric(0, 0);
  // The largest magnitude, 2^128 - 1, lies beyond 3.4E38.
  ASSERT_EQ(C::ParseNumericText(u"340282366920938463463374607431768211455", Source, 40, 0), S::csSuccess);
  float Out = 0;
  TConvertInfo CI;
  CI.Source = &Source;
  CI.Dest = &Out;
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::NumericToSingle(CI), S::csValueOutOfRange);
  // With errors ignored, a value past the limit gives the limit itself, so the comparison can be
  // exact.
  EXPECT_EQ(Out, static_cast<float>(3.4E38));

  // The structure takes 19 bytes: precision, scale, sign and 16 for the magnitude. A source of 18
  // is therefore one short. With errors ignored those 18 are copied and the last destination byte
  // keeps 0xEE; otherwise nothing is copied.
  Byte Bytes[18];
  std::memset(Bytes, 7, sizeof(Bytes));
  Byte Dest[19];
  std::memset(Dest, 0xEE, sizeof(Dest));
  CI.Source = Bytes;
  CI.SourceLen = 18;
  CI.Dest = Dest;
  EXPECT_EQ(C::BytesToNumeric(CI), S::csInvalidBinaryValue);
  EXPECT_EQ(Dest[17], 7);
  EXPECT_EQ(Dest[18], 0xEE);
  CI.IgnoreConvertErrors = false;
  std::memset(Dest, 0xEE, sizeof(Dest));
  EXPECT_EQ(C::BytesToNumeric(CI), S::csInvalidBinaryValue);
  EXPECT_EQ(Dest[0], 0xEE);

  // To bytes: a destination shorter than the structure.
  SQL_NUMERIC_STRUCT N = Numeric(1, 0);
  Byte Short[10];
  CI.Source = &N;
  CI.Dest = Short;
  CI.DestLen = 10;
  CI.DestOffset = 0;
  EXPECT_EQ(C::NumericToBytes(CI), S::csBinaryTruncated);
}

TEST(ODBCNumeric, ToFloatAndDecimals) {
  SQL_NUMERIC_STRUCT Source = Numeric(12345, 2, true);
  double D = 0;
  TConvertInfo CI;
  CI.Source = &Source;
  CI.Dest = &D;
  EXPECT_EQ(C::NumericToFloat(CI), S::csSuccess);
  EXPECT_DOUBLE_EQ(D, -123.45);
  Int64 Bcd = 0;
  CI.Dest = &Bcd;
  EXPECT_EQ(C::NumericToBCD(CI), S::csSuccess);
  // The result counts ten-thousandths: -123.45 * 10000 is -1234500.
  EXPECT_EQ(Bcd, -1234500);
  TBcd Fmt{};
  CI.Dest = &Fmt;
  // Unlike the two conversions above, the FMTBCD one is given a precision and scale for its
  // result.
  CI.DestLen = 10;
  CI.DestScale = 2;
  EXPECT_EQ(C::NumericToFMTBCD(CI), S::csSuccess);
  EXPECT_EQ(BcdToStr(Fmt), u"-123.45");
}

TEST(ODBCNumeric, DecimalSourcesKeepTheirDigits) {
  struct TCase {
    const char16_t *Fmt;  // null: the BCD count below
    Int64 Count;
    int Scale;
    S Status;
    int Sign;
    UInt64 Magnitude;
  };
  // Zeros dropped at the end aren't a loss: "001.2300" at scale 2 is 123 with success, while
  // "0.125" loses its 5 and reports it. A zero comes out positive even from "-0.0", unlike the
  // text "-0" in the parser test. In the BCD rows 10001 means 1.0001, so scale 2 leaves 100.
  static const TCase Cases[] = {
      {u"0.00", 0, 2, S::csSuccess, 1, 0},
      {u"-0.0", 0, 0, S::csSuccess, 1, 0},
      {u"001.2300", 0, 2, S::csSuccess, 1, 123},
      {u"-12.5", 0, 1, S::csSuccess, 0, 125},
      {u"0.125", 0, 2, S::csFractionTruncated, 1, 12},
      {u"123456789012345678901234567890", 0, 0, S::csSuccess, 1, 0},
      {nullptr, 123450000, 0, S::csSuccess, 1, 12345},
      {nullptr, -5000, 1, S::csSuccess, 0, 5},
      {nullptr, 10001, 4, S::csSuccess, 1, 10001},
      {nullptr, 10001, 2, S::csFractionTruncated, 1, 100},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(I);
    const auto &Case = Cases[I];
    TBcd Fmt{};
    Int64 Count = Case.Count;
    SQL_NUMERIC_STRUCT N;
    TConvertInfo CI;
    CI.Dest = &N;
    CI.DestLen = 38;
    CI.DestScale = Case.Scale;
    CI.IgnoreConvertErrors = true;
    S Status;
    if (Case.Fmt != nullptr) {
      Fmt = StrToBcd(Case.Fmt);
      CI.Source = &Fmt;
      Status = C::FMTBCDToNumeric(CI);
    } else {
      CI.Source = &Count;
      Status = C::BCDToNumeric(CI);
    }
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(N.sign, Case.Sign);
    // Row 5 holds 30 digits, too many for the 64 bits that Low reads, so it is checked through its
    // text. The test goes by position: adding a row before it means changing this index. Rows
    // whose value really is zero still take the first branch.
    if (Case.Magnitude != 0 || I != 5) {
      EXPECT_EQ(Low(N), Case.Magnitude);
    } else {
      EXPECT_EQ(C::FormatNumericText(N, nullptr), u"123456789012345678901234567890");
    }
  }
}

// ---- Bits ----------------------------------------------------------------------------

TEST(ODBCBit, FromTheBit) {
  // The byte isn't reduced to 0 or 1 on the way to an integer, so 5 stays 5. For a bool, a nonzero
  // byte becomes -1.
  Byte Bit = 5;
  TConvertInfo CI;
  CI.Source = &Bit;
  int32_t I32 = 0;
  CI.Dest = &I32;
  EXPECT_EQ(C::BitToInt32(CI), S::csSuccess);
  EXPECT_EQ(I32, 5);
  int16_t Bool = 0;
  CI.Dest = &Bool;
  EXPECT_EQ(C::BitToBool(CI), S::csSuccess);
  EXPECT_EQ(Bool, -1);

  Bit = 1;
  char Text[8] = "xxxxxxx";
  CI.Dest = Text;
  CI.DestLen = 7;
  EXPECT_EQ(C::BitToAStr(CI), S::csSuccess);
  EXPECT_STREQ(Text, "1");
  // With no room even for one digit, the text stays as it was unless errors are ignored; then it
  // becomes an empty string.
  CI.DestLen = 0;
  EXPECT_EQ(C::BitToAStr(CI), S::csValueOverflow);
  EXPECT_STREQ(Text, "1");
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::BitToAStr(CI), S::csValueOverflow);
  EXPECT_STREQ(Text, "");

  TBcd Fmt{};
  CI.Dest = &Fmt;
  CI.DestLen = 5;
  CI.DestScale = 2;
  EXPECT_EQ(C::BitToFMTBCD(CI), S::csSuccess);
  EXPECT_EQ(BcdToStr(Fmt), u"1");
  // 100 needs three digits and only two are allowed, so with errors still ignored from above the
  // result is the largest two-digit number, 99.
  Bit = 100;
  CI.DestLen = 2;
  CI.DestScale = 0;
  EXPECT_EQ(C::BitToFMTBCD(CI), S::csValueOutOfRange);
  EXPECT_EQ(BcdToStr(Fmt), u"99");
}

TEST(ODBCBit, ToTheBit) {
  struct TCase {
    TConvertProcedure Proc;
    // Each value is held as a double so that one table serves all source kinds. The loop below
    // writes it out again in the width that the converter reads.
    double Value;  // stored in the source's kind below
    int Kind;      // 0 Int16, 1 Int64, 2 double, 3 BCD count
    bool Ignore;
    S Status;
    int Bit;
  };
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  // A number is a bit only as 0 or 1; between 0 and 2 its fraction is cut, anything else
  // is out of range and leaves the buffer (0x77) as it was.
  const TCase Cases[] = {
      {C::Int16ToBit, 256, 0, false, S::csValueOutOfRange, 0x77},
      {C::Int16ToBit, 1, 0, false, S::csSuccess, 1},
      {C::Int64ToBit, -1, 1, true, S::csValueOutOfRange, 0x77},
      {C::Int64ToBit, 1234567890, 1, true, S::csValueOutOfRange, 0x77},
      {C::BoolToBit, -1, 0, false, S::csSuccess, 1},
      {C::FloatToBit, 0.0, 2, false, S::csSuccess, 0},
      {C::FloatToBit, -0.0, 2, false, S::csSuccess, 0},
      {C::FloatToBit, 0.1, 2, false, S::csFractionTruncated, 0},
      {C::FloatToBit, 1.9, 2, false, S::csFractionTruncated, 1},
      {C::FloatToBit, 2.0, 2, false, S::csValueOutOfRange, 0x77},
      {C::FloatToBit, -0.1, 2, false, S::csValueOutOfRange, 0x77},
      {C::FloatToBit, NaN, 2, false, S::csValueOutOfRange, 0x77},
      {C::BCDToBit, 5000, 3, true, S::csFractionTruncated, 0},
      {C::BCDToBit, 10000, 3, false, S::csSuccess, 1},
      {C::BCDToBit, 20000, 3, false, S::csValueOutOfRange, 0x77},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(I);
    const auto &Case = Cases[I];
    // For the 16-bit kind only the first two bytes are filled, so a converter of that kind must
    // read no further.
    Byte Source[8];
    if (Case.Kind == 0) {
      const int16_t V = static_cast<int16_t>(Case.Value);
      std::memcpy(Source, &V, 2);
    } else if (Case.Kind == 1 || Case.Kind == 3) {
      const Int64 V = static_cast<Int64>(Case.Value);
      std::memcpy(Source, &V, 8);
    } else {
      std::memcpy(Source, &Case.Value, 8);
    }
    Byte Bit = 0x77;
    TConvertInfo CI;
    CI.Source = Source;
    CI.Dest = &Bit;
    CI.IgnoreConvertErrors = Case.Ignore;
    EXPECT_EQ(Case.Proc(CI), Case.Status);
    EXPECT_EQ(Bit, Case.Bit);
  }
}

TEST(ODBCBit, TextBytesBlobAndNumeric) {
  struct TText {
    const char *Text;
    S Status;
    int Bit;
  };
  // The two failures differ in what they leave behind. A number outside the range keeps the 0x77
  // in the buffer, while text that is no number sets the bit to 0, here with errors ignored.
  static const TText Texts[] = {
      {"  1 ", S::csSuccess, 1},
      {"0", S::csSuccess, 0},
      {"-1", S::csValueOutOfRange, 0x77},
      // Hexadecimal text is no numeric literal.
      {"$ff", S::csInvalidBooleanValue, 0},
      {"0x0", S::csInvalidBooleanValue, 0},
      {"", S::csInvalidBooleanValue, 0},
      {"true", S::csInvalidBooleanValue, 0},
      {"1.0", S::csSuccess, 1},
      {"0.5", S::csFractionTruncated, 0},
      {"1234567890", S::csValueOutOfRange, 0x77},
      {"2147483648", S::csValueOutOfRange, 0x77},
  };
  for (const auto &T : Texts) {
    SCOPED_TRACE(T.Text);
    Byte Bit = 0x77;
    TConvertInfo CI;
    CI.Source = const_cast<char *>(T.Text);
    CI.SourceLen = static_cast<Integer>(std::strlen(T.Text));
    CI.Dest = &Bit;
    CI.IgnoreConvertErrors = true;
    EXPECT_EQ(C::AStrToBit(CI), T.Status);
    EXPECT_EQ(Bit, T.Bit);
  }

  // A byte source has to be exactly one byte long, so two bytes and none are both refused. The 1
  // in the second byte doesn't reach the result.
  Byte Two[2] = {0, 1};
  Byte Bit = 0x77;
  TConvertInfo CI;
  CI.Source = Two;
  CI.SourceLen = 2;
  CI.Dest = &Bit;
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::BytesToBit(CI), S::csInvalidBinaryValue);
  EXPECT_EQ(Bit, 0);
  CI.SourceLen = 0;
  EXPECT_EQ(C::BytesToBit(CI), S::csInvalidBinaryValue);
  EXPECT_EQ(Bit, 0);

  TBlob *Blob = new TBlob();
  // The converter gets the address of the variable that holds the blob pointer, not the blob
  // itself. An empty blob is a valid 0, unlike an empty byte source.
  CI.Source = &Blob;
  EXPECT_EQ(C::BlobToBit(CI), S::csSuccess);
  EXPECT_EQ(Bit, 0);
  const Byte Three[3] = {7, 0, 0};
  // Three bytes are too many for a bit, yet with errors ignored the bit still becomes 1 from the
  // leading 7.
  Blob->Write(0, 3, Three);
  EXPECT_EQ(C::BlobToBit(CI), S::csInvalidBlobValue);
  EXPECT_EQ(Bit, 1);
  Blob->Release();
  // A null pointer in the slot isn't treated as an empty blob: the converter raises an assertion.
  TBlob *None = nullptr;
  CI.Source = &None;
  EXPECT_THROW(C::BlobToBit(CI), EAssertionFailed);

  // Here -0.5 is cut to 0 and reported as a lost fraction. The FMTBCD source below calls the same
  // value out of range and leaves the buffer alone.
  SQL_NUMERIC_STRUCT Half = Numeric(5, 1, true);
  CI.Source = &Half;
  Bit = 0x77;
  EXPECT_EQ(C::NumericToBit(CI), S::csFractionTruncated);
  EXPECT_EQ(Bit, 0);
  SQL_NUMERIC_STRUCT Huge = Numeric(1ull << 63, 0);
  CI.Source = &Huge;
  EXPECT_EQ(C::NumericToBit(CI), S::csValueOutOfRange);
  EXPECT_EQ(Bit, 0);

  struct TDecimal {
    const char16_t *Text;
    S Status;
    int Bit;
  };
  static const TDecimal Decimals[] = {
      {u"1000000000000000000000000000000", S::csValueOutOfRange, 0x77},
      {u"1", S::csSuccess, 1},
      {u"0.25", S::csFractionTruncated, 0},
      {u"1.5", S::csFractionTruncated, 1},
      {u"-0.5", S::csValueOutOfRange, 0x77},
      {u"2.00", S::csValueOutOfRange, 0x77},
  };
  for (const auto &D : Decimals) {
    SCOPED_TRACE(StringToUtf8(D.Text));
    TBcd Value = StrToBcd(D.Text);
    CI.Source = &Value;
    Bit = 0x77;
    EXPECT_EQ(C::FMTBCDToBit(CI), D.Status);
    EXPECT_EQ(Bit, D.Bit);
  }
}

TEST(ODBCBit, Variants) {
  TVariantObject *Object = new TVariantObject;
  // For variants both source and destination are the address of a slot that points to the object.
  // The same slot serves as the source first and as the destination later.
  void *Slot = Object;
  Byte Bit = 0x77;
  TConvertInfo CI;
  CI.Source = &Slot;
  CI.Dest = &Bit;
  CI.IgnoreConvertErrors = true;
  // A variant is judged by whether it is true and not by its range, so 256 gives 1, where the
  // Int16 converter refuses it.
  Object->SetValue(Variant(256));
  EXPECT_EQ(C::VariantToBit(CI), S::csSuccess);
  EXPECT_EQ(Bit, 1);
  Object->SetValue(Variant(u"letters"));
  EXPECT_EQ(C::VariantToBit(CI), S::csInvalidBooleanValue);
  EXPECT_EQ(Bit, 0);

  Byte Source = 200;
  TConvertInfo Out;
  Out.Source = &Source;
  Out.Dest = &Slot;
  // The existing object is filled in place, and the byte keeps its full value of 200 as varByte
  // instead of turning into a boolean.
  EXPECT_EQ(C::BitToVariant(Out), S::csSuccess);
  EXPECT_EQ(Object->Value().VarType(), varByte);
  EXPECT_EQ(Object->Value().AsInteger(), 200);
  Object->Release();
}

TEST(ODBCNumeric, WithIntervalsAndBits) {
  // Numeric 7 into a MINUTE interval, a fraction into DAY, a bit into SECOND.
  SQL_NUMERIC_STRUCT Seven = Numeric(75, 1, true);
  SQL_INTERVAL_STRUCT I;
  std::memset(&I, 0, sizeof(I));
  TConvertInfo CI;
  CI.Source = &Seven;
  CI.Dest = &I;
  // For intervals the scale field carries the interval type, 5 for MINUTE here. The source is
  // -7.5, so the minute field gets 7 and the fraction is lost. An interval marks negative with 1,
  // the reverse of the numeric structure.
  CI.DestScale = 5;
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::NumericToInterval(CI), S::csFractionTruncated);
  EXPECT_EQ(I.intval.day_second.minute, 7u);
  EXPECT_EQ(I.interval_sign, 1);
  EXPECT_EQ(static_cast<int>(I.interval_type), 5);
  CI.DestScale = 9;  // not a single field
  EXPECT_EQ(C::NumericToInterval(CI), S::csInvalidDataMapping);

  SQL_NUMERIC_STRUCT Back;
  TConvertInfo Up;
  // Reads the interval from the first call, so it also shows that the refused mapping left it
  // unchanged. The -7 minutes at scale 2 give magnitude 700 with sign 0.
  Up.Source = &I;
  Up.SourceScale = 5;
  Up.Dest = &Back;
  Up.DestLen = 10;
  Up.DestScale = 2;
  EXPECT_EQ(C::IntervalToNumeric(Up), S::csSuccess);
  EXPECT_EQ(Back.sign, 0);
  EXPECT_EQ(Low(Back), 700u);
  EXPECT_EQ(Back.scale, 2);

  Byte Bit = 3;
  TConvertInfo B;
  B.Source = &Bit;
  B.Dest = &I;
  B.DestScale = 6;
  EXPECT_EQ(C::BitToInterval(B), S::csSuccess);
  EXPECT_EQ(I.intval.day_second.second, 3u);
  // Type 7 spans two fields, so a single number can't fill it, and the structure keeps the type
  // from the call before.
  B.DestScale = 7;
  EXPECT_EQ(C::BitToInterval(B), S::csInvalidDataMapping);
  EXPECT_EQ(static_cast<int>(I.interval_type), 6);
  Byte Out = 0x77;
  TConvertInfo Down;
  Down.Source = &I;
  Down.SourceScale = 6;
  Down.Dest = &Out;
  // The 3 seconds still held give 1 with success: an interval counts as a bit by being nonzero,
  // while a plain number 3 would be out of range.
  EXPECT_EQ(C::IntervalToBit(Down), S::csSuccess);
  EXPECT_EQ(Out, 1);
}

}  // namespace
}  // namespace qn
