/*
 * Converts SQL time-stamp records to and from date-time numbers and renders them as text. The
 * offset forms drop their zone and go through the plain record, so date checks and text layout
 * live in one place. Conversion to a number is checked by the Try form, and the throwing form
 * turns its false into EConvertError.
 */
#include "runtime/SqlTimSt.h"

#include <cstdlib>
#include <cstring>

#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

bool operator==(const TSQLTimeStamp &A, const TSQLTimeStamp &B) noexcept {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour && A.Minute == B.Minute &&
         A.Second == B.Second && A.Fractions == B.Fractions;
}

// Compares fields, not instants: 12:00 +00:00 and 14:00 +02:00 are the same moment but unequal
// here.
bool operator==(const TSQLTimeStampOffset &A, const TSQLTimeStampOffset &B) noexcept {
  return SQLTimeStampOffsetToSQLTimeStamp(A) == SQLTimeStampOffsetToSQLTimeStamp(B) &&
         A.TimeZoneHour == B.TimeZoneHour && A.TimeZoneMinute == B.TimeZoneMinute;
}

bool TrySQLTimeStampToDateTime(const TSQLTimeStamp &V, TDateTime &Result) noexcept {
  // This test must come before the year check, which would refuse Year 0. A time without a date,
  // such as 12:00:00 with a zero date, is not all zero and fails below.
  if (V.Year == 0 && V.Month == 0 && V.Day == 0 && V.Hour == 0 && V.Minute == 0 && V.Second == 0 && V.Fractions == 0) {
    Result = 0;
    return true;
  }
  // The fraction bound keeps the milliseconds passed on in 0..999: 999999999 / 1000000 is 999, cut
  // and not rounded.
  if (V.Year < 1 || V.Fractions >= 1000000000u) {
    return false;
  }
  return TryEncodeDateTime(static_cast<Word>(V.Year), V.Month, V.Day, V.Hour, V.Minute, V.Second,
                           static_cast<Word>(V.Fractions / 1000000), Result);
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp &Value) {
  TDateTime D;
  if (!TrySQLTimeStampToDateTime(Value, D)) {
    throw EConvertError(String(SysConst::SDateEncodeError));
  }
  return D;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime DateTime) {
  TTimeStamp TS = DateTimeToTimeStamp(DateTime);
  // The range is tested before decoding, so a day outside the calendar range never reaches the
  // field split.
  if (TS.Date < MinDateTimeDay || TS.Date > MaxDateTimeDay) {
    throw EConvertError(Format(SysConst::SInvalidDateTime, FloatToStr(DateTime)));
  }
  Word Y, M, D, H, N, S, Ms;
  DecodeDateTime(DateTime, Y, M, D, H, N, S, Ms);
  TSQLTimeStamp R{};
  R.Year = Y;
  R.Month = M;
  R.Day = D;
  R.Hour = H;
  R.Minute = N;
  R.Second = S;
  R.Fractions = static_cast<Cardinal>(Ms) * 1000000u;
  return R;
}

TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset &V) noexcept {
  TSQLTimeStamp R{};
  R.Year = V.Year;
  R.Month = V.Month;
  R.Day = V.Day;
  R.Hour = V.Hour;
  R.Minute = V.Minute;
  R.Second = V.Second;
  R.Fractions = V.Fractions;
  return R;
}

TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp &V, SmallInt TimeZoneHour,
                                                     SmallInt TimeZoneMinute) noexcept {
  TSQLTimeStampOffset R{};
  R.Year = V.Year;
  R.Month = V.Month;
  R.Day = V.Day;
  R.Hour = V.Hour;
  R.Minute = V.Minute;
  R.Second = V.Second;
  R.Fractions = V.Fractions;
  R.TimeZoneHour = TimeZoneHour;
  R.TimeZoneMinute = TimeZoneMinute;
  return R;
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset &Value) {
  return SQLTimeStampToDateTime(SQLTimeStampOffsetToSQLTimeStamp(Value));
}

namespace {

// Appends exactly two digits; higher ones are dropped, so 7 gives "07" and 123 gives "23".
void Append2(String &Out, unsigned V) {
  Out.push_back(static_cast<char16_t>(u'0' + V / 10 % 10));
  Out.push_back(static_cast<char16_t>(u'0' + V % 10));
}

}  // namespace

String SQLTimeStampToStr(const TSQLTimeStamp &V) {
  const TFormatSettings &FS = DefaultFormatSettings();
  String Out;
  unsigned Year = V.Year;
  Append2(Out, Year / 100);
  Append2(Out, Year % 100);
  Out.push_back(FS.DateSeparator);
  Append2(Out, V.Month);
  Out.push_back(FS.DateSeparator);
  Append2(Out, V.Day);
  Out.push_back(u' ');
  Append2(Out, V.Hour);
  Out.push_back(FS.TimeSeparator);
  Append2(Out, V.Minute);
  Out.push_back(FS.TimeSeparator);
  Append2(Out, V.Second);
  if (V.Fractions >= 1000000000u) {
    // Not a valid fraction: shown as it stands.
    Out.push_back(FS.DecimalSeparator);
    Out += UIntToStr(V.Fractions);
  } else if (V.Fractions != 0) {
    // Filled from the right so that leading zeros stay: 5000 ns becomes "000005000" and prints as
    // ".000005".
    char16_t Digits[9];
    Cardinal F = V.Fractions;
    for (int I = 8; I >= 0; --I) {
      Digits[I] = static_cast<char16_t>(u'0' + F % 10);
      F /= 10;
    }
    size_t N = 9;
    // Stops without a bounds test because Fractions is not 0 here, so at least one digit differs
    // from '0'.
    while (Digits[N - 1] == u'0') {
      --N;
    }
    Out.push_back(FS.DecimalSeparator);
    Out.append(Digits, N);
  }
  return Out;
}

String SQLTimeStampOffsetToStr(const TSQLTimeStampOffset &V) {
  String Out = SQLTimeStampToStr(SQLTimeStampOffsetToSQLTimeStamp(V));
  // With a zero hour the minutes alone carry the sign: 0 and -30 print as " -00:30".
  bool Negative = V.TimeZoneHour < 0 || (V.TimeZoneHour == 0 && V.TimeZoneMinute < 0);
  Out += Negative ? u" -" : u" +";
  Append2(Out, static_cast<unsigned>(std::abs(V.TimeZoneHour)));
  Out.push_back(DefaultFormatSettings().TimeSeparator);
  Append2(Out, static_cast<unsigned>(std::abs(V.TimeZoneMinute)));
  return Out;
}

}  // namespace qn
