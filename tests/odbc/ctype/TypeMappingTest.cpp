// The tables between C types, SQL types and internal codes, by ODBC version, the default
// buffer sizes, and the fixed format settings.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/api/ODBC_Common.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/support/DescTestSupport.h"
#include "rowstore/MemData.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::TDescFixture;

// The tests of both conversions from internal codes pass this value to require that it is refused
// and not mapped to some ODBC type.
constexpr Word dtPgFirstCode = 100;  // the PostgreSQL layer's own codes start here

// Two results are not ordinary type codes: 0 for SQL_C_DEFAULT and -1 for a code that is no C
// type, so callers must keep them apart. Interval codes move by a fixed distance of 59:
// SQL_C_INTERVAL_YEAR is 101 and becomes 160, and SQL_C_INTERVAL_MINUTE_TO_SECOND is 113 and
// becomes 172. That is why 100 and 114 are the first codes outside the range on either side.
TEST(TypeMapping, CTypesToInternalTypes) {
  static const struct {
    Integer CType;
    Integer Internal;
  } Cases[] = {
      {SQL_C_CHAR, dtAStr},
      {SQL_C_WCHAR, dtWStr},
      {SQL_C_NUMERIC, dtODBCNumeric},
      {SQL_C_LONG, dtInt32},
      {SQL_C_SLONG, dtInt32},
      {SQL_C_ULONG, dtUInt32},
      {SQL_C_SHORT, dtInt16},
      {SQL_C_SSHORT, dtInt16},
      {SQL_C_USHORT, dtUInt16},
      {SQL_C_TINYINT, dtInt8},
      {SQL_C_STINYINT, dtInt8},
      {SQL_C_UTINYINT, dtUInt8},
      {SQL_C_SBIGINT, dtInt64},
      {SQL_BIGINT, dtInt64},
      {SQL_C_UBIGINT, dtUInt64},
      {SQL_C_FLOAT, dtSingle},
      {SQL_C_DOUBLE, dtFloat},
      {SQL_C_BIT, dtODBCBit},
      {SQL_C_BINARY, dtBytes},
      {SQL_C_GUID, dtODBCGuid},
      {SQL_C_DATE, dtODBCDate},
      {SQL_C_TYPE_DATE, dtODBCDate},
      {SQL_C_TIME, dtODBCTime},
      {SQL_C_TYPE_TIME, dtODBCTime},
      {SQL_C_TIMESTAMP, dtSQLTimeStamp},
      {SQL_C_TYPE_TIMESTAMP, dtSQLTimeStamp},
      {SQL_C_INTERVAL_YEAR, 160},
      {SQL_C_INTERVAL_DAY_TO_HOUR, 167},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, 172},
      {SQL_C_DEFAULT, 0},
      // No C type of that code: SQL_DECIMAL, SQL_VARCHAR, SQL_WVARCHAR, SQL_C_TCHAR-like
      // gaps and the ends of the interval range.
      {SQL_DECIMAL, -1},
      {SQL_VARCHAR, -1},
      {SQL_WVARCHAR, -1},
      {100, -1},
      {114, -1},
      {90, -1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.CType);
    EXPECT_EQ(TODBCDescriptors::ConvertCTypeToInternalType(C.CType), C.Internal);
  }
}

// This is not the inverse of the C type table, since many internal codes share one C type.
// Integers come back as the codes with an explicit sign, so SQL_C_LONG becomes dtInt32 and returns
// as SQL_C_SLONG. Extended and currency values are delivered as doubles, and the BCD and decimal
// codes as SQL_C_NUMERIC.
TEST(TypeMapping, InternalTypesToDefaultCTypes) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  static const struct {
    Word Internal;
    SmallInt CType;
  } Cases[] = {
      {dtAStr, SQL_C_CHAR},
      {dtExtAStr, SQL_C_CHAR},
      {dtFixedChar, SQL_C_CHAR},
      {dtMemo, SQL_C_CHAR},
      {dtWStr, SQL_C_WCHAR},
      {dtExtWStr, SQL_C_WCHAR},
      {dtFixedWideChar, SQL_C_WCHAR},
      {dtWideMemo, SQL_C_WCHAR},
      {dtInt8, SQL_C_STINYINT},
      {dtInt16, SQL_C_SSHORT},
      {dtInt32, SQL_C_SLONG},
      {dtInt64, SQL_C_SBIGINT},
      {dtUInt8, SQL_C_UTINYINT},
      {dtUInt16, SQL_C_USHORT},
      {dtUInt32, SQL_C_ULONG},
      {dtUInt64, SQL_C_UBIGINT},
      {dtSingle, SQL_C_FLOAT},
      {dtFloat, SQL_C_DOUBLE},
      {dtExtended, SQL_C_DOUBLE},
      {dtCurrency, SQL_C_DOUBLE},
      {dtBCD, SQL_C_NUMERIC},
      {dtFMTBCD, SQL_C_NUMERIC},
      {dtODBCNumeric, SQL_C_NUMERIC},
      {dtODBCDecimal, SQL_C_NUMERIC},
      {dtDate, SQL_C_TYPE_DATE},
      {dtODBCDate, SQL_C_TYPE_DATE},
      {dtTime, SQL_C_TYPE_TIME},
      {dtODBCTime, SQL_C_TYPE_TIME},
      {dtDateTime, SQL_C_TYPE_TIMESTAMP},
      {dtSQLTimeStamp, SQL_C_TYPE_TIMESTAMP},
      {dtSQLTimeStampOffset, SQL_C_TYPE_TIMESTAMP},
      {dtBool, SQL_C_BIT},
      {dtODBCBit, SQL_C_BIT},
      {dtBytes, SQL_C_BINARY},
      {dtVarBytes, SQL_C_BINARY},
      {dtExtVarBytes, SQL_C_BINARY},
      {dtBlob, SQL_C_BINARY},
      {dtGuid, SQL_C_GUID},
      {dtODBCGuid, SQL_C_GUID},
      {160, SQL_C_INTERVAL_YEAR},
      {172, SQL_C_INTERVAL_MINUTE_TO_SECOND},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Internal);
    EXPECT_EQ(D->ConvertInternalTypeToCType(C.Internal, 0), C.CType);
    EXPECT_EQ(D->ConvertInternalTypeToCType(C.Internal, dtFixedChar), C.CType);  // the sub-type is ignored
  }
  // Codes without a C type must throw and not fall back to some default. 159 and 173 are the
  // neighbours of the interval range. 0 is refused as well, although SQL_C_DEFAULT converts to it,
  // so a caller has to resolve the default type before converting back.
  for (Word Internal : {Word(0), dtExtBytes, dtVariant, dtObject, Word(36), dtArray, Word(38), dtCursor, dtPgFirstCode,
                        Word(159), Word(173)}) {
    SCOPED_TRACE(Internal);
    // The message is compared as well as the type of the exception, which EXPECT_THROW would not
    // do.
    try {
      D->ConvertInternalTypeToCType(Internal, 0);
      ADD_FAILURE() << "no exception";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"Internal error: invalid internal data type");
    }
  }
}

// Internal codes for fixed-length text keep the length rule in the sub-type: SQL_CHAR and
// SQL_VARCHAR both give dtAStr, and dtFixedChar in the sub-type marks the first. This table must
// stay apart from the C type table because the two share numbers. SQL_NUMERIC and SQL_C_NUMERIC
// are both 2, yet the first gives dtFMTBCD and the second dtODBCNumeric.
TEST(TypeMapping, ConciseTypesToInternalTypes) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  static const struct {
    Integer Concise;
    Integer Internal;
    Word SubType;
  } Cases[] = {
      {SQL_UNKNOWN_TYPE, 0, 0},
      {SQL_CHAR, dtAStr, dtFixedChar},
      {SQL_VARCHAR, dtAStr, 0},
      {SQL_LONGVARCHAR, dtMemo, 0},
      {SQL_WCHAR, dtWStr, dtFixedWideChar},
      {SQL_WVARCHAR, dtWStr, 0},
      {SQL_WLONGVARCHAR, dtWideMemo, 0},
      {SQL_NUMERIC, dtFMTBCD, 0},
      {SQL_DECIMAL, dtFMTBCD, 0},
      {SQL_INTEGER, dtInt32, 0},
      {SQL_SMALLINT, dtInt16, 0},
      {SQL_TINYINT, dtInt8, 0},
      {SQL_BIGINT, dtInt64, 0},
      {SQL_FLOAT, dtFloat, 0},
      {SQL_DOUBLE, dtFloat, 0},
      {SQL_REAL, dtSingle, 0},
      {SQL_BIT, dtBool, 0},
      {SQL_BINARY, dtBytes, 0},
      {SQL_VARBINARY, dtVarBytes, 0},
      {SQL_LONGVARBINARY, dtBlob, 0},
      {SQL_GUID, dtGuid, 0},
      {SQL_DATE, dtDate, 0},
      {SQL_TYPE_DATE, dtDate, 0},
      {SQL_TIME, dtTime, 0},
      {SQL_TYPE_TIME, dtTime, 0},
      {SQL_TIMESTAMP, dtSQLTimeStamp, 0},
      {SQL_TYPE_TIMESTAMP, dtSQLTimeStamp, 0},
      {SQL_INTERVAL_YEAR, 160, 0},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 172, 0},
      {SQL_C_SLONG, -1, 0},
      {SQL_C_DEFAULT, -1, 0},
      {-150, -1, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Concise);
    // Both outputs start with a value that no row expects, so a path that returns without setting
    // one of them fails, also for unknown codes, which must give -1 and sub-type 0.
    Integer Internal = 12345;
    Word SubType = 12345;
    D->ConvertConciseTypeToInternalType(C.Concise, Internal, SubType);
    EXPECT_EQ(Internal, C.Internal);
    EXPECT_EQ(SubType, C.SubType);
  }
}

// The two expected columns differ only for date and time types. The sub-type picks the narrower
// SQL type: a fixed sub-type turns VARCHAR into CHAR, dtBytes turns VARBINARY into BINARY, and
// dtSingle turns DOUBLE into REAL. Some details do not survive a round trip: unsigned integers get
// the SQL code of the same width, SQL_NUMERIC goes to dtFMTBCD and returns as SQL_DECIMAL, and
// SQL_FLOAT returns as SQL_DOUBLE.
TEST(TypeMapping, InternalTypesToConciseTypesByVersion) {
  static const struct {
    Word Internal;
    Word SubType;
    SmallInt Odbc3;
    SmallInt Odbc2;
  } Cases[] = {
      {dtAStr, 0, SQL_VARCHAR, SQL_VARCHAR},
      {dtAStr, dtFixedChar, SQL_CHAR, SQL_CHAR},
      {dtExtAStr, dtFixedChar, SQL_CHAR, SQL_CHAR},
      {dtFixedChar, 0, SQL_CHAR, SQL_CHAR},
      {dtWStr, 0, SQL_WVARCHAR, SQL_WVARCHAR},
      {dtExtWStr, dtFixedWideChar, SQL_WCHAR, SQL_WCHAR},
      {dtWStr, dtFixedChar, SQL_WCHAR, SQL_WCHAR},  // either fixed sub-type counts
      {dtFixedWideChar, 0, SQL_WCHAR, SQL_WCHAR},
      {dtInt8, 0, SQL_TINYINT, SQL_TINYINT},
      {dtUInt8, 0, SQL_TINYINT, SQL_TINYINT},
      {dtUInt16, 0, SQL_SMALLINT, SQL_SMALLINT},
      {dtUInt32, 0, SQL_INTEGER, SQL_INTEGER},
      {dtUInt64, 0, SQL_BIGINT, SQL_BIGINT},
      {dtSingle, 0, SQL_REAL, SQL_REAL},
      {dtFloat, 0, SQL_DOUBLE, SQL_DOUBLE},
      {dtFloat, dtSingle, SQL_REAL, SQL_REAL},
      {dtExtended, 0, SQL_DOUBLE, SQL_DOUBLE},
      {dtCurrency, 0, SQL_DOUBLE, SQL_DOUBLE},
      {dtBCD, 0, SQL_DECIMAL, SQL_DECIMAL},
      {dtFMTBCD, 0, SQL_DECIMAL, SQL_DECIMAL},
      {dtODBCDecimal, 0, SQL_DECIMAL, SQL_DECIMAL},
      {dtODBCNumeric, 0, SQL_NUMERIC, SQL_NUMERIC},
      {dtDate, 0, SQL_TYPE_DATE, SQL_DATE},
      {dtODBCDate, 0, SQL_TYPE_DATE, SQL_DATE},
      {dtTime, 0, SQL_TYPE_TIME, SQL_TIME},
      {dtODBCTime, 0, SQL_TYPE_TIME, SQL_TIME},
      {dtDateTime, 0, SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP},
      {dtSQLTimeStamp, 0, SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP},
      {dtSQLTimeStampOffset, 0, SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP},
      {dtBool, 0, SQL_BIT, SQL_BIT},
      {dtODBCBit, 0, SQL_BIT, SQL_BIT},
      {dtBytes, 0, SQL_BINARY, SQL_BINARY},
      {dtVarBytes, 0, SQL_VARBINARY, SQL_VARBINARY},
      {dtVarBytes, dtBytes, SQL_BINARY, SQL_BINARY},
      {dtExtVarBytes, dtBytes, SQL_BINARY, SQL_BINARY},
      {dtExtVarBytes, 0, SQL_VARBINARY, SQL_VARBINARY},
      {dtBlob, 0, SQL_LONGVARBINARY, SQL_LONGVARBINARY},
      {dtMemo, 0, SQL_LONGVARCHAR, SQL_LONGVARCHAR},
      {dtWideMemo, 0, SQL_WLONGVARCHAR, SQL_WLONGVARCHAR},
      {dtGuid, 0, SQL_GUID, SQL_GUID},
      {dtODBCGuid, 0, SQL_GUID, SQL_GUID},
      {160, 0, SQL_INTERVAL_YEAR, SQL_INTERVAL_YEAR},
      {172, 0, SQL_INTERVAL_MINUTE_TO_SECOND, SQL_INTERVAL_MINUTE_TO_SECOND},
  };
  // The version is given to the fixture when it is built, so each version needs its own fixture
  // and descriptors. ODBC 3.80 must answer as ODBC 3 does, so a test for equality with
  // SQL_OV_ODBC3 alone would break it.
  for (Integer Version : {SQL_OV_ODBC2, SQL_OV_ODBC3, SQL_OV_ODBC3_80}) {
    TDescFixture Fx(Version);
    auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIRD);
    for (const auto &C : Cases) {
      SCOPED_TRACE(testing::Message() << "version " << Version << ", internal " << C.Internal << "/" << C.SubType);
      EXPECT_EQ(D->ConvertInternalTypeToConciseType(C.Internal, C.SubType),
                Version == SQL_OV_ODBC2 ? C.Odbc2 : C.Odbc3);
      // The default C type of a date-time column is the ODBC 3 code for every version.
      if (C.Internal == dtDateTime) {
        EXPECT_EQ(D->ConvertInternalTypeToCType(C.Internal, C.SubType), SQL_C_TYPE_TIMESTAMP);
      }
    }
    // The refusal does not depend on the version. These codes have no SQL type, so the call must
    // throw and not return SQL_UNKNOWN_TYPE.
    for (Word Internal : {Word(0), dtExtBytes, dtVariant, dtCursor, dtPgFirstCode}) {
      SCOPED_TRACE(Internal);
      EXPECT_THROW(D->ConvertInternalTypeToConciseType(Internal, 0), Exception);
    }
  }
}

// The conversion works in both directions: either code of a date or time type yields the one that
// the version uses. Under ODBC 2, SQL_TYPE_DATE (91) becomes SQL_DATE (9), and under ODBC 3, 9
// becomes 91. Applying it twice therefore changes nothing more.
TEST(TypeMapping, DateTimeCodesFollowTheEnvironmentVersion) {
  // Codes outside the date and time types pass through unchanged, including 0 and the intervals,
  // which have the same code in every version.
  static const SmallInt Others[] = {SQL_CHAR, SQL_INTEGER, SQL_INTERVAL_YEAR, SQL_GUID, 0};
  for (Integer Version : {SQL_OV_ODBC2, SQL_OV_ODBC3, SQL_OV_ODBC3_80}) {
    SCOPED_TRACE(Version);
    TDescFixture Fx(Version);
    auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
    const bool Odbc2 = Version == SQL_OV_ODBC2;
    EXPECT_EQ(D->GetConciseTypeByVer(SQL_TYPE_DATE), Odbc2 ? SQL_DATE : SQL_TYPE_DATE);
    EXPECT_EQ(D->GetConciseTypeByVer(SQL_TYPE_TIME), Odbc2 ? SQL_TIME : SQL_TYPE_TIME);
    EXPECT_EQ(D->GetConciseTypeByVer(SQL_TYPE_TIMESTAMP), Odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(D->GetConciseTypeByVer(SQL_DATE), Odbc2 ? SQL_DATE : SQL_TYPE_DATE);
    EXPECT_EQ(D->GetConciseTypeByVer(SQL_TIME), Odbc2 ? SQL_TIME : SQL_TYPE_TIME);
    EXPECT_EQ(D->GetConciseTypeByVer(SQL_TIMESTAMP), Odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
    for (SmallInt Code : Others) {
      EXPECT_EQ(D->GetConciseTypeByVer(Code), Code);
    }
  }
}

// A date, time or interval type splits into a verbose type and a sub-code. For intervals the
// sub-code is the concise code less 100, so SQL_INTERVAL_DAY_TO_SECOND, 110, gives 10. Other
// codes, such as 114 just past the intervals, are their own verbose type with a Null sub-code. The
// verbose result must not be passed in again as a concise type: SQL_INTERVAL and SQL_TIME are both
// 10, so an interval would come back as a time.
TEST(TypeMapping, ConciseTypesToVerboseTypesAndSubCodes) {
  static const struct {
    SmallInt Concise;
    SmallInt Verbose;
    Integer SubCode;  // -1: Null
  } Cases[] = {
      {SQL_DATE, SQL_DATETIME, 1},
      {SQL_TYPE_DATE, SQL_DATETIME, 1},
      {SQL_TIME, SQL_DATETIME, 2},
      {SQL_TYPE_TIME, SQL_DATETIME, 2},
      {SQL_TIMESTAMP, SQL_DATETIME, 3},
      {SQL_TYPE_TIMESTAMP, SQL_DATETIME, 3},
      {SQL_INTERVAL_YEAR, SQL_INTERVAL, 1},
      {SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, 10},
      {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_INTERVAL, 13},
      {SQL_VARCHAR, SQL_VARCHAR, -1},
      {SQL_DECIMAL, SQL_DECIMAL, -1},
      {SQL_WLONGVARCHAR, SQL_WLONGVARCHAR, -1},
      {114, 114, -1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Concise);
    // The text shows whether the call sets the sub-code to Null itself or merely leaves the
    // variable alone.
    Variant SubType(u"unset");
    EXPECT_EQ(TODBCDescriptors::ConvertConciseTypeToSqlType(C.Concise, SubType), C.Verbose);
    if (C.SubCode < 0) {
      EXPECT_TRUE(SubType.IsNull());
    } else {
      EXPECT_EQ(SubType.AsInteger(), C.SubCode);
    }
  }
}

// The sizes are those of the ODBC C structures. A numeric is precision, scale and sign in one byte
// each plus 16 bytes of value, 19 in all. A timestamp is six 16-bit fields and a 32-bit fraction,
// 16 in all. SQL_FLOAT is a double of 8 bytes, unlike SQL_C_FLOAT with 4. The result 0 means that
// the type implies no size, as for text and binary data, so the caller must supply the length.
TEST(TypeMapping, DefaultBufferSizes) {
  static const struct {
    Integer Type;
    Integer Size;
  } Cases[] = {
      {SQL_C_NUMERIC, 19},
      {SQL_DECIMAL, 19},
      {SQL_C_TIMESTAMP, 16},
      {SQL_C_TYPE_TIMESTAMP, 16},
      {SQL_C_GUID, 16},
      {SQL_C_INTERVAL_YEAR, 28},
      {SQL_C_INTERVAL_DAY_TO_SECOND, 28},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, 28},
      {SQL_C_DOUBLE, 8},
      {SQL_FLOAT, 8},
      {SQL_C_SBIGINT, 8},
      {SQL_C_UBIGINT, 8},
      {SQL_BIGINT, 8},
      {SQL_C_DATE, 6},
      {SQL_C_TIME, 6},
      {SQL_C_TYPE_DATE, 6},
      {SQL_C_TYPE_TIME, 6},
      {SQL_C_LONG, 4},
      {SQL_C_FLOAT, 4},
      {SQL_C_SLONG, 4},
      {SQL_C_ULONG, 4},
      {SQL_C_SHORT, 2},
      {SQL_C_SSHORT, 2},
      {SQL_C_USHORT, 2},
      {SQL_C_TINYINT, 1},
      {SQL_C_BIT, 1},
      {SQL_C_STINYINT, 1},
      {SQL_C_UTINYINT, 1},
      {SQL_C_CHAR, 0},
      {SQL_C_WCHAR, 0},
      {SQL_C_BINARY, 0},
      {SQL_C_DEFAULT, 0},
      {SQL_VARCHAR, 0},
      {SQL_LONGVARBINARY, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Type);
    EXPECT_EQ(TODBCDescriptors::GetDefBufferSize(C.Type), C.Size);
  }
}

TEST(TypeMapping, FixedFormatSettings) {
  const TFormatSettings &S = FixedFormatSettings();
  // Each call returns the same object, so a change made through it would reach every user of the
  // settings.
  EXPECT_EQ(&S, &FixedFormatSettings());
  EXPECT_EQ(S.DecimalSeparator, u'.');
  EXPECT_EQ(S.ThousandSeparator, u' ');
  EXPECT_EQ(S.DateSeparator, u'-');
  EXPECT_EQ(S.TimeSeparator, u':');
  // The name arrays count from 0, with January and Sunday first. Short names are in capitals and
  // long names are not, which shows in the formatted dates below.
  EXPECT_EQ(S.ShortMonthNames[0], u"JAN");
  EXPECT_EQ(S.ShortMonthNames[11], u"DEC");
  EXPECT_EQ(S.LongMonthNames[2], u"March");
  EXPECT_EQ(S.ShortDayNames[0], u"SUN");
  EXPECT_EQ(S.LongDayNames[3], u"Wednesday");
  EXPECT_EQ(S.TimeAMString, u"AM");
  EXPECT_EQ(S.TimePMString, u"PM");
  EXPECT_EQ(S.CurrencyString, u"$");

  // A date-time counts days, with the time as a fraction of a day, so the two parts can be added.
  // The one-digit hour, minute and second show that the formats pad with zeros.
  const TDateTime When = EncodeDate(2024, 3, 27) + EncodeTime(7, 5, 9, 0);
  EXPECT_EQ(FormatDateTime(S.ShortDateFormat, When, S), u"2024-03-27");
  // The long date uses the short month name, so it depends on the capitals in ShortMonthNames.
  EXPECT_EQ(FormatDateTime(S.LongDateFormat, When, S), u"2024-MAR-27");
  EXPECT_EQ(FormatDateTime(S.ShortTimeFormat, When, S), u"07:05");
  EXPECT_EQ(FormatDateTime(S.LongTimeFormat, When, S), u"07:05:09");
}

}  // namespace
}  // namespace qn
