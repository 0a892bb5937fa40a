/*
 * Checks time stamps in three ways: turning a local time with a zone offset into UTC, ordering two
 * stamps, and writing a stamp through a format pattern. Each test walks a table of rows, and the
 * small builders below keep a row on one line. The UTC test turns results into text first, so a
 * failure shows the whole stamp, while the pattern test compares the formatted string directly.
 * The formatting rows share one settings object, on which their expected separators and inserted
 * date and time patterns depend.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/RkTimeStamp.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

TSQLTimeStamp Stamp(Word Y, Word Mo, Word D, Word H = 0, Word Mi = 0, Word S = 0, LongWord F = 0) {
  return TSQLTimeStamp{Y, Mo, D, H, Mi, S, F};
}

TSQLTimeStampOffset Offset(const TSQLTimeStamp &T, SmallInt ZH, SmallInt ZM) {
  return TSQLTimeStampOffset{T.Year, T.Month, T.Day, T.Hour, T.Minute, T.Second, T.Fractions, ZH, ZM};
}

// The fraction is printed as a plain integer without padding, so Fractions 7 gives ".7" and does
// not mean seven tenths.
std::string Str(const TSQLTimeStamp &T) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%04u-%02u-%02u %02u:%02u:%02u.%u", T.Year, T.Month, T.Day, T.Hour, T.Minute, T.Second,
                T.Fractions);
  return Buf;
}

TEST(RkTimeStampTest, OffsetToUtcAcrossDayMonthAndYearEnds) {
  struct Case {
    TSQLTimeStamp Local;
    SmallInt ZH, ZM;
    const char *Utc;
  };
  // UTC is the local time minus the offset, and the sign of ZH also governs ZM. With -5 and 30 the
  // offset is -05:30, so 22:00 becomes 22:00 + 5:30 = 03:30 on the next day.
  static const Case Cases[] = {
      {Stamp(2021, 3, 4, 23, 30, 5, 7), 2, 0, "2021-03-04 21:30:05.7"},
      {Stamp(2021, 3, 4, 0, 15), 1, 0, "2021-03-03 23:15:00.0"},
      {Stamp(2021, 3, 1, 0, 15), 1, 0, "2021-02-28 23:15:00.0"},
      {Stamp(2020, 3, 1, 0, 15), 1, 0, "2020-02-29 23:15:00.0"},
      {Stamp(2021, 1, 1, 1, 0), 5, 30, "2020-12-31 19:30:00.0"},
      {Stamp(2020, 12, 31, 22, 0), -5, 30, "2021-01-01 03:30:00.0"},
      {Stamp(2021, 4, 30, 20, 45), -3, 15, "2021-05-01 00:00:00.0"},
      {Stamp(2021, 6, 1, 12, 0), 0, 30, "2021-06-01 11:30:00.0"},  // +00:30
      {Stamp(2021, 6, 1, 12, 0), 0, 0, "2021-06-01 12:00:00.0"},
      {Stamp(2021, 6, 1, 12, 0), 14, 0, "2021-05-31 22:00:00.0"},
      {Stamp(2021, 6, 1, 1, 0), 30, 0, "2021-05-30 19:00:00.0"},  // unchecked hours beyond a day
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Str(C.Local) + " " + std::to_string(C.ZH) + ":" + std::to_string(C.ZM));
    EXPECT_EQ(Str(SQLTimeStampOffsetToUTC(Offset(C.Local, C.ZH, C.ZM))), C.Utc);
  }
}

TEST(RkTimeStampTest, Comparisons) {
  struct Case {
    TSQLTimeStamp A, B;
    Integer Expected;
  };
  // The last row needs an unsigned comparison: 4000000000 does not fit a signed 32-bit integer and
  // would look smaller than 1.
  static const Case Cases[] = {
      {Stamp(2021, 1, 1), Stamp(2021, 1, 1), 0},
      {Stamp(2020, 12, 31), Stamp(2021, 1, 1), -1},
      {Stamp(2021, 1, 1, 0, 0, 0, 2), Stamp(2021, 1, 1, 0, 0, 0, 1), 1},
      {Stamp(2021, 1, 1, 10), Stamp(2021, 1, 1, 9, 59), 1},
      {Stamp(2021, 1, 1, 0, 0, 0, 4000000000u), Stamp(2021, 1, 1, 0, 0, 0, 1), 1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Str(C.A) + " vs " + Str(C.B));
    EXPECT_EQ(CompareSQLTimeStamps(C.A, C.B), C.Expected);
    EXPECT_EQ(CompareSQLTimeStamps(C.B, C.A), -C.Expected);
  }
  // The same instant in two zones is equal; the order follows UTC, not the fields.
  auto Noon = Offset(Stamp(2021, 6, 1, 12, 0), 2, 0);
  auto TenUtc = Offset(Stamp(2021, 6, 1, 10, 0), 0, 0);
  auto Later = Offset(Stamp(2021, 6, 1, 11, 0), 0, 0);
  // 12:00 at +02:00 is 10:00 UTC. Later has the smaller hour field, 11 against 12, yet is one hour
  // after Noon.
  EXPECT_EQ(CompareSQLTimeStampOffsets(Noon, TenUtc), 0);
  EXPECT_LT(CompareSQLTimeStampOffsets(Noon, Later), 0);
  EXPECT_GT(CompareSQLTimeStampOffsets(Later, Noon), 0);
}

TEST(RkTimeStampTest, FormatPatterns) {
  TFormatSettings S;
  S.ShortDateFormat = u"yyyy/mm/dd";
  S.LongTimeFormat = u"hh:nn:ss";
  S.ShortTimeFormat = u"h:nn";
  S.LongDateFormat = u"dddd d mmmm yyyy";
  S.DateSeparator = u'.';
  struct Case {
    const char16_t *Pattern;
    TSQLTimeStamp T;
    const char16_t *Expected;
  };
  const TSQLTimeStamp Day = Stamp(2021, 3, 4, 15, 7, 9, 123456789);
  // Fractions count billionths of a second, so 5000000 gives "005" for zzz. Digits are cut, not
  // rounded: 123456789 ends as 1234567, not 1234568.
  static const Case Cases[] = {
      {u"hh:mm", Day, u"15:07"},  // mm after hh is minutes
      {u"mm", Day, u"03"},
      {u"h AM/PM", Stamp(2021, 3, 4, 0, 30), u"12 AM"},
      {u"h am/pm", Day, u"3 pm"},
      {u"h a/p", Stamp(2021, 3, 4, 11), u"11 a"},
      {u"hh AMPM", Day, u"03 PM"},
      {u"AM/PM h", Day, u"PM 3"},         // a specifier met before
      {u"hh 'AM/PM'", Day, u"15 AM/PM"},  // quoted: not a specifier
      {u"zzz", Stamp(2021, 1, 1, 0, 0, 0, 5000000), u"005"},
      {u"zzz", Stamp(2021, 1, 1, 0, 0, 0, 5), u"000"},
      {u"z", Day, u"1"},
      {u"zzzzzzzzz", Day, u"1234567"},  // at most seven digits
      {u"yy yyyy y", Stamp(5, 1, 1), u"05 0005 05"},
      {u"d dd ddd dddd", Day, u"4 04 Thu Thursday"},
      {u"m mm mmm mmmm", Day, u"3 03 Mar March"},
      {u"n nn s ss", Day, u"7 07 9 09"},
      {u"ddddd", Day, u"2021.03.04"},
      {u"dddddd", Day, u"Thursday 4 March 2021"},
      {u"c", Day, u"2021.03.04 15:07:09"},
      {u"", Stamp(2021, 3, 4), u"2021.03.04"},  // no time part at midnight
      {u"C", Stamp(2021, 3, 4, 0, 0, 0, 1), u"2021.03.04 00:00:00"},
      {u"t|tt", Day, u"15:07|15:07:09"},
      {u"aaa aaaa", Day, u"Thu Thursday"},
      {u"e ee eee g", Stamp(2005, 1, 1), u"5 05 2005 AD"},
      {u"yyyy\"-x-\"mm", Day, u"2021-x-03"},
      {u"hh\U0001F600nn", Day, u"15\U0001F60007"},
      {u"dd/mm:yy", Day, u"04.03:21"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Pattern));
    // The old text shows that the formatter replaces Out and does not append to it.
    String Out = u"stale";
    FormatSQLTimeStamp(Out, C.Pattern, C.T, S);
    EXPECT_EQ(Out, C.Expected);
  }
  // Inserted patterns nest one level only.
  TFormatSettings Nested = S;
  // The short date pattern names itself here. The inner ddddd writes nothing, which leaves the
  // brackets and keeps the expansion finite.
  Nested.ShortDateFormat = u"[ddddd]";
  String Out;
  FormatSQLTimeStamp(Out, u"ddddd", Day, Nested);
  EXPECT_EQ(Out, u"[]");
  // Separators set to zero write nothing.
  Nested.DateSeparator = 0;
  Nested.TimeSeparator = 0;
  FormatSQLTimeStamp(Out, u"yy/mm hh:nn", Day, Nested);
  EXPECT_EQ(Out, u"2103 1507");
  // Day names need a valid date.
  EXPECT_THROW(FormatSQLTimeStamp(Out, u"dddd", Stamp(2021, 2, 30), S), EConvertError);
  // Plain number fields are written without a calendar check, so February 30 passes.
  FormatSQLTimeStamp(Out, u"yyyy-mm-dd", Stamp(2021, 2, 30), S);
  EXPECT_EQ(Out, u"2021-02-30");
}

}  // namespace
}  // namespace qn
