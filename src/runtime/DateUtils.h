// Date and time: the date-time number (days since 1899-12-30, time of day as the
// fraction), the day-number/millisecond time stamp, calendar arithmetic in the
// proleptic Gregorian calendar (years 1 to 9999) and date-time text.
//
// Negative date-time numbers (before 1899-12-30) keep the date in the integer part
// and the time of day as the absolute value of the fraction: -1.25 is 1899-12-29 06:00.
#pragma once

#include "runtime/FormatSettings.h"
#include "runtime/System.h"

namespace qn {

// TTimeStamp: Time = milliseconds since midnight; Date = days with 0001-01-01 as day 1
// (1899-12-30 is day 693594).
struct TTimeStamp {
  Integer Time = 0;
  Integer Date = 0;
};

constexpr Integer MinDateTimeDay = 1;        // 0001-01-01
constexpr Integer MaxDateTimeDay = 3652059;  // 9999-12-31

bool IsLeapYear(Word Year) noexcept;
// DaysInAMonth: days of Month (1..12) in Year; 0 for a month out of range.
Word DaysInAMonth(Word Year, Word Month) noexcept;
// DaysInMonth: days of the month that DateTime falls in.
Word DaysInMonth(TDateTime DateTime) noexcept;

// TryEncodeDate: false unless 1 <= Year <= 9999, 1 <= Month <= 12 and Day is a day of
// that month. EncodeDate throws EConvertError "Invalid argument to date encode".
bool TryEncodeDate(Word Year, Word Month, Word Day, TDateTime &Date) noexcept;
TDateTime EncodeDate(Word Year, Word Month, Word Day);
// TryEncodeTime: false unless Hour < 24, Min < 60, Sec < 60 and MSec < 1000.
// EncodeTime throws EConvertError "Invalid argument to time encode".
bool TryEncodeTime(Word Hour, Word Min, Word Sec, Word MSec, TDateTime &Time) noexcept;
TDateTime EncodeTime(Word Hour, Word Min, Word Sec, Word MSec);
// TryEncodeDateTime / EncodeDateTime: date and time joined by the sign rule above.
bool TryEncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec, Word MSec,
                       TDateTime &Value) noexcept;
TDateTime EncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec, Word MSec);
// ComposeDateTime: Date + Time, or Date - Time when Date is negative.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) noexcept;

// DecodeDate: the calendar date of DateTime (milliseconds rounded as in
// DateTimeToTimeStamp); 0/0/0 for a value before 0001-01-01 or not a number.
void DecodeDate(TDateTime DateTime, Word &Year, Word &Month, Word &Day) noexcept;
// DecodeDateFully: also the day of the week (1 = Sunday); false when not a leap year.
bool DecodeDateFully(TDateTime DateTime, Word &Year, Word &Month, Word &Day, Word &DOW) noexcept;
void DecodeTime(TDateTime DateTime, Word &Hour, Word &Min, Word &Sec, Word &MSec) noexcept;
void DecodeDateTime(TDateTime DateTime, Word &Year, Word &Month, Word &Day, Word &Hour, Word &Min, Word &Sec,
                    Word &MSec) noexcept;
// DayOfWeek: 1 = Sunday .. 7 = Saturday.
Word DayOfWeek(TDateTime DateTime) noexcept;
// DateOf / TimeOf: the date at midnight; the time of day on 1899-12-30.
TDateTime DateOf(TDateTime DateTime) noexcept;
TDateTime TimeOf(TDateTime DateTime) noexcept;
// IncMonth: NumberOfMonths later (or earlier), the day cut to the end of the month;
// the time of day is kept. Throws EConvertError beyond years 1..9999.
TDateTime IncMonth(TDateTime DateTime, Integer NumberOfMonths = 1);

// DecodeDayNumber: the proleptic Gregorian date of day number DayNo (1 is 0001-01-01);
// DayNo must be at least 1. The same fields as DecodeDate of that day's date-time number.
void DecodeDayNumber(Integer DayNo, Word &Year, Word &Month, Word &Day) noexcept;

// TryDateTimeToTimeStamp: ms = DateTime * 86400000 rounded to nearest (halves to even),
// Date = 693594 + ms div 86400000, Time = |ms| mod 86400000. False for NaN, infinities
// and values whose day number does not fit 32 bits.
bool TryDateTimeToTimeStamp(TDateTime DateTime, TTimeStamp &Stamp) noexcept;
// DateTimeToTimeStamp: as above; throws EConvertError for those values.
TTimeStamp DateTimeToTimeStamp(TDateTime DateTime);
// TimeStampToDateTime: Date - 693594 plus Time / 86400000 (minus it when the day part is
// negative). Date <= 0 or Time < 0 throws EConvertError "'%d.%d' is not a valid timestamp".
TDateTime TimeStampToDateTime(const TTimeStamp &Stamp);
// MSecsToTimeStamp / TimeStampToMSecs: milliseconds counted from 0001-01-01 minus one day
// (Date * 86400000 + Time).
TTimeStamp MSecsToTimeStamp(double MSecs);
double TimeStampToMSecs(const TTimeStamp &Stamp);

// Now / Date / Time: the local clock (the host's time zone).
TDateTime Now();
TDateTime Date();
TDateTime Time();
Word CurrentYear();

// FormatDateTime: Pattern applied to DateTime (letters matched without case):
//   c = ShortDateFormat, then " " LongTimeFormat unless exactly midnight;
//   d, dd = day; ddd, dddd = short/long day name; ddddd, dddddd = Short/LongDateFormat;
//   e, ee = year; g, gg = era ("AD");
//   m, mm = month (minutes right after an hour field); mmm, mmmm = month names;
//   yy = 2-digit year; yyyy = year; h, hh = hour (12-hour when AM/PM, A/P or AMPM
//   follows before the next hour field); n, nn = minutes; s, ss = seconds;
//   z.. = milliseconds with min(count, 3) digits; t = ShortTimeFormat; tt = LongTimeFormat;
//   AM/PM, A/P (case as written), AMPM (TimeAMString/TimePMString); aaa, aaaa = day names;
//   "/" = DateSeparator; ":" = TimeSeparator; '...' and "..." copied; others copied.
// An inserted pattern is formatted in turn; a pattern it inserts is left out.
String FormatDateTime(StringView Pattern, TDateTime DateTime,
                      const TFormatSettings &Settings = DefaultFormatSettings());
// DateTimeToStr ("c"), DateToStr (ShortDateFormat), TimeToStr (LongTimeFormat).
String DateTimeToStr(TDateTime DateTime, const TFormatSettings &Settings = DefaultFormatSettings());
String DateToStr(TDateTime DateTime, const TFormatSettings &Settings = DefaultFormatSettings());
String TimeToStr(TDateTime DateTime, const TFormatSettings &Settings = DefaultFormatSettings());

// Date-time text: a date is two or three numbers separated by DateSeparator in the
// order of ShortDateFormat's d, m and y (two numbers are day and month of the current
// year); a one- or two-digit year goes into the TwoDigitYearCenturyWindow (the current
// century when it is 0). A time is hours [":" minutes [":" seconds [DecimalSeparator
// fraction]]], with TimeAMString/TimePMString or AM/PM before or after it making it a
// 12-hour time (1..12). Blanks may surround both parts. The values must be valid dates
// and clock times. The Try forms never throw; the others throw EConvertError
// "'%s' is not a valid date" / "... time" / "... date and time".
bool TryStrToDate(StringView S, TDateTime &Value, const TFormatSettings &Settings = DefaultFormatSettings());
bool TryStrToTime(StringView S, TDateTime &Value, const TFormatSettings &Settings = DefaultFormatSettings());
bool TryStrToDateTime(StringView S, TDateTime &Value, const TFormatSettings &Settings = DefaultFormatSettings());
TDateTime StrToDate(StringView S, const TFormatSettings &Settings = DefaultFormatSettings());
TDateTime StrToTime(StringView S, const TFormatSettings &Settings = DefaultFormatSettings());
TDateTime StrToDateTime(StringView S, const TFormatSettings &Settings = DefaultFormatSettings());

}  // namespace qn
