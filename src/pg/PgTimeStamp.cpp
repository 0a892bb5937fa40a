/*
 * Converts PostgreSQL dates, times and timestamps to and from calendar fields, TDateTime,
 * TSQLTimeStamp and text. A value is a day number counted from 2000-01-01 plus microsecond ticks
 * within the day; dates use the first, times the second, timestamps both. The static routines do
 * the arithmetic, and the getters and setters of the three classes apply them to the shared FDays
 * and FTicks fields. An infinite timestamp is a reserved tick value, so it has to be recognised
 * before ticks are decoded, shifted or compared.
 */
#include "pg/PgTimeStamp.h"

#include <cmath>

#include "base/RkFunctions.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// One tick is a microsecond; these factors must agree with TicksPerDay, which carries ticks over
// into days.
constexpr Int64 TicksPerHour = 3600000000;
constexpr Int64 TicksPerMinute = 60000000;
constexpr Int64 TicksPerSecond = 1000000;
// The Julian day of 2000-01-01.
constexpr Int64 PgEpochJulianDay = 2451545;
constexpr Integer MinDays = -2451545;  // 4714-11-24 BC
constexpr Integer MaxYear = 5874898;   // first year that is refused

// IsLeapYear: the Gregorian rule on the astronomical year (0 is 1 BC, -4 is 5 BC).
bool IsLeap(Int64 Year) noexcept { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// Month indexes the table unchecked, so it must already be 1 to 12; DateToDays tests it first.
// Year is the astronomical year, as IsLeap needs.
Integer DaysOfMonth(Int64 Year, Integer Month) noexcept {
  static constexpr Integer Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeap(Year) ? 29 : Days[Month - 1];
}

// NaN fails both comparisons and comes back unchanged.
TDateTime Clamp(TDateTime Value) noexcept {
  if (Value < TCustomPgTimeStamp::MinDateTime) {
    return TCustomPgTimeStamp::MinDateTime;
  }
  if (Value > TCustomPgTimeStamp::MaxDateTime) {
    return TCustomPgTimeStamp::MaxDateTime;
  }
  return Value;
}

TSQLTimeStamp MinSQLTimeStamp() noexcept { return TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}; }
TSQLTimeStamp MaxSQLTimeStamp() noexcept { return TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999999999}; }

}  // namespace

// ---- Calendar -----------------------------------------------------------------------

Integer TCustomPgTimeStamp::DateToDays(Integer Year, Integer Month, Integer Day) {
  // BC years come in as negative numbers with no year 0 between the eras, so they move up by one:
  // -1 (1 BC) becomes 0 and -4713 becomes -4712. This makes the leap year rule and the division
  // below run evenly across the era change.
  Int64 Y = Year < 0 ? static_cast<Int64>(Year) + 1 : Year;
  // The earliest date let through is 24 November of astronomical year -4713, which is day MinDays;
  // DaysToDate asserts the same bound.
  if (!(Y >= -4712 || (Y == -4713 && (Month > 11 || (Month == 11 && Day > 23)))) || Y >= MaxYear) {
    throw EConvertError(u"Value is either too large or too small for PgTimeStamp");
  }
  if (Month < 1 || Month > 12) {
    throw EConvertError(u"Month is out of range");
  }
  if (Day < 1 || Day > DaysOfMonth(Y, Month)) {
    throw EConvertError(u"Day is out of range");
  }
  Int64 M;
  // January and February count as months 14 and 15 of the year before, which puts the leap day at
  // the end of the counted year. The 4800 year shift keeps Y positive (87 at the least), because
  // integer division rounds toward zero and would give wrong leap counts for negative years.
  if (Month > 2) {
    Y += 4800;
    M = Month + 1;
  } else {
    Y += 4799;
    M = Month + 13;
  }
  // 7834 * M / 256 yields the cumulative month lengths, and the last constant makes 2000-01-01 day
  // 0. For that date Y is 6799 and M is 14: 2481635 + 1699 + 16 - 67 + 428 + 1 - 2483712 = 0.
  const Int64 Days = 365 * Y + Y / 4 + Y / 400 - Y / 100 + 7834 * M / 256 + Day - 2483712;
  return static_cast<Integer>(Days);
}

// The inverse of DateToDays: it peels off 400-year and then 4-year cycles on a calendar whose year
// starts in March. Day 0 gives 2000-01-01, and years before 1 AD come out negative with no year 0.
void TCustomPgTimeStamp::DaysToDate(Integer Days, Integer &Year, Integer &Month, Integer &Day) {
  QN_ASSERT(Days >= MinDays, u"Day number before the first day of the calendar");
  Int64 J = static_cast<Int64>(Days) + PgEpochJulianDay + 32044;
  Int64 Q = J / 146097;
  // Adds back the leap days that century years skip, three in each 400 years (146097 days), so
  // that from here four years are always 1461 days.
  J = J + 60 + 3 * Q + ((J - 146097 * Q) * 4 + 3) / 146097;
  Q = J / 1461;
  J = J - 1461 * Q;
  Int64 Y = J * 4 / 1461;
  // Turns the day within the year into a March-based count offset by 123, from which the month and
  // day are split. For day 0, J becomes 429, Q is 14, the day is 429 - 428 = 1 and the month is
  // (14 + 10) % 12 + 1 = 1.
  J = (Y != 0 ? (J + 305) % 365 : (J + 306) % 366) + 123;
  Y = Y + 4 * Q - 4800;
  Q = J * 2141 / 65536;
  Day = static_cast<Integer>(J - 7834 * Q / 256);
  Month = static_cast<Integer>((Q + 10) % 12 + 1);
  // Undoes the year shift of DateToDays: astronomical 0 is returned as -1, that is 1 BC.
  Year = static_cast<Integer>(Y <= 0 ? Y - 1 : Y);
}

Int64 TCustomPgTimeStamp::TimeToTicks(Integer Hour, Integer Minute, Integer Second, Integer Nanoseconds) {
  if (Hour < 0 || Hour > 23) {
    throw EConvertError(u"Hour is out of range");
  }
  if (Minute < 0 || Minute > 59) {
    throw EConvertError(u"Minute is out of range");
  }
  if (Second < 0 || Second > 59) {
    throw EConvertError(u"Second is out of range");
  }
  // Digits below a microsecond are cut, not rounded: 123456789 nanoseconds become 123456 ticks.
  const Integer Micro = Nanoseconds / 1000;
  if (Micro < 0 || Micro > 999999) {
    throw EConvertError(u"Microsecond is out of range");
  }
  return (static_cast<Int64>(Hour) * 3600 + Minute * 60 + Second) * TicksPerSecond + Micro;
}

// Expects ticks of one ordinary day. The infinity markers are not recognised here, so callers must
// deal with them first.
void TCustomPgTimeStamp::TicksToTime(Int64 Ticks, Integer &Hour, Integer &Minute, Integer &Second,
                                     Integer &Nanoseconds) {
  Hour = static_cast<Integer>(Ticks / TicksPerHour);
  const Int64 Rest = Ticks % TicksPerHour;
  Minute = static_cast<Integer>(Rest / TicksPerMinute);
  const Int64 Micro = Rest % TicksPerMinute;
  Second = static_cast<Integer>(Micro / TicksPerSecond);
  Nanoseconds = static_cast<Integer>(Micro % TicksPerSecond * 1000);
}

// Moves a day and tick pair by a signed number of seconds and brings the ticks back into 0 up to
// TicksPerDay, carrying whole days into Days.
void TCustomPgTimeStamp::AddSeconds(Integer &Days, Int64 &Ticks, Int64 Seconds) {
  Int64 T = Ticks + Seconds * TicksPerSecond;
  Int64 Carry = T / TicksPerDay;
  T %= TicksPerDay;
  // Division rounds toward zero, so a negative remainder has to borrow a day. 01:00 minus 7200
  // seconds gives -3600000000 ticks, which becomes 23:00 on the day before.
  if (T < 0) {
    T += TicksPerDay;
    --Carry;
  }
  Days = static_cast<Integer>(Days + Carry);
  Ticks = T;
}

// ---- TCustomPgTimeStamp ---------------------------------------------------------------

Integer TCustomPgTimeStamp::GetTimeZoneOffset() const {
  // The offset is looked up for the moment the value holds, since daylight saving can make it
  // differ from today's.
  return FHasTimeZone ? GetUtcOffsetOfLocalTime(AsDateTime(), true) : 0;
}

void TCustomPgTimeStamp::Assign(const TPgSharedObject &Source) {
  TPgSharedObject::Assign(Source);
  // Calendar fields are taken over from any timestamp kind; the stored zone offset is copied by
  // the overrides, and only between objects of the same class.
  if (const auto *T = dynamic_cast<const TCustomPgTimeStamp *>(&Source)) {
    FDays = T->FDays;
    FTicks = T->FTicks;
    FHasTimeZone = T->FHasTimeZone;
  }
}

void TCustomPgTimeStamp::DecodeDate(Integer &Year, Integer &Month, Integer &Day) const {
  DaysToDate(FDays, Year, Month, Day);
}

void TCustomPgTimeStamp::DecodeTime(Integer &Hour, Integer &Minute, Integer &Second, Integer &Nanoseconds) const {
  TicksToTime(FTicks, Hour, Minute, Second, Nanoseconds);
}

void TCustomPgTimeStamp::DecodeDateTime(Integer &Year, Integer &Month, Integer &Day, Integer &Hour, Integer &Minute,
                                        Integer &Second, Integer &Nanoseconds) const {
  DecodeDate(Year, Month, Day);
  DecodeTime(Hour, Minute, Second, Nanoseconds);
}

void TCustomPgTimeStamp::EncodeDate(Integer Year, Integer Month, Integer Day) { FDays = DateToDays(Year, Month, Day); }

void TCustomPgTimeStamp::EncodeTime(Integer Hour, Integer Minute, Integer Second, Integer Nanoseconds) {
  FTicks = TimeToTicks(Hour, Minute, Second, Nanoseconds);
}

void TCustomPgTimeStamp::EncodeDateTime(Integer Year, Integer Month, Integer Day, Integer Hour, Integer Minute,
                                        Integer Second, Integer Nanoseconds) {
  // Both conversions may throw, so the day number waits in a local until the time is accepted; a
  // refused date or time leaves the value as it was.
  const Integer Days = DateToDays(Year, Month, Day);
  FTicks = TimeToTicks(Hour, Minute, Second, Nanoseconds);
  FDays = Days;
}

// ---- TPgTimeStamp ---------------------------------------------------------------------

TDateTime TPgTimeStamp::ToDateTime(Integer Days, Int64 Ticks) {
  // The infinity markers map to the ends of the TDateTime range, so they can't be told apart from
  // clamped finite values afterwards.
  if (Ticks == PosInfinityTicks) {
    return MaxDateTime;
  }
  if (Ticks == NegInfinityTicks) {
    return MinDateTime;
  }
  return Clamp(AddDateTime(PgEpochDateTime, Days + static_cast<double>(Ticks) / TicksPerDay));
}

void TPgTimeStamp::FromDateTime(TDateTime Value, Integer &Days, Int64 &Ticks) {
  const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
  Days = Stamp.Date - DateDelta - PgEpochDateTime;
  // TTimeStamp counts milliseconds since midnight, so a value that arrives as TDateTime has no
  // finer precision than that.
  Ticks = static_cast<Int64>(Stamp.Time) * 1000;
}

void TPgTimeStamp::FromSQLTimeStamp(const TSQLTimeStamp &Value, Integer &Days, Int64 &Ticks) {
  const Integer D = DateToDays(Value.Year, Value.Month, Value.Day);
  Ticks = TimeToTicks(Value.Hour, Value.Minute, Value.Second, static_cast<Integer>(Value.Fractions));
  Days = D;
}

// The fields of TSQLTimeStamp are unsigned, so a BC year would wrap; AsSQLTimeStamp sorts out
// infinities and years outside 1 to 9999 before calling.
void TPgTimeStamp::ToSQLTimeStamp(Integer Days, Int64 Ticks, TSQLTimeStamp &Value) {
  Integer Y, M, D, H, N, S, F;
  DaysToDate(Days, Y, M, D);
  TicksToTime(Ticks, H, N, S, F);
  Value = TSQLTimeStamp{static_cast<Word>(Y), static_cast<Word>(M), static_cast<Word>(D),    static_cast<Word>(H),
                        static_cast<Word>(N), static_cast<Word>(S), static_cast<LongWord>(F)};
}

void TPgTimeStamp::SetAsDateTime(TDateTime Value) {
  TCustomPgTimeStamp::SetAsDateTime(Value);
  FromDateTime(Value, FDays, FTicks);
}

TSQLTimeStamp TPgTimeStamp::AsSQLTimeStamp() const {
  if (IsNegInfinity()) {
    return MinSQLTimeStamp();
  }
  if (IsPosInfinity()) {
    return MaxSQLTimeStamp();
  }
  Integer Y, M, D;
  DaysToDate(FDays, Y, M, D);
  if (Y < 0) {
    return MinSQLTimeStamp();
  }
  if (Y > 9999) {
    return MaxSQLTimeStamp();
  }
  TSQLTimeStamp Value{};
  ToSQLTimeStamp(FDays, FTicks, Value);
  return Value;
}

void TPgTimeStamp::SetAsSQLTimeStamp(const TSQLTimeStamp &Value) {
  TCustomPgTimeStamp::SetAsSQLTimeStamp(Value);
  FromSQLTimeStamp(Value, FDays, FTicks);
}

String TPgTimeStamp::AsString() const {
  return ConvertToString(FDays, FTicks, FHasTimeZone, GetTimeZoneOffset(), StringView());
}

void TPgTimeStamp::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  FromString(Value, FDays, FTicks, FTimeZoneOffset, TDateStyle::dsUnknown, TDateOrder::doYMD);
}

void TPgTimeStamp::Assign(const TPgSharedObject &Source) {
  TCustomPgTimeStamp::Assign(Source);
  if (const auto *T = dynamic_cast<const TPgTimeStamp *>(&Source)) {
    FTimeZoneOffset = T->FTimeZoneOffset;
  }
}

// Infinities are settled first, because they are marked in the ticks and their day numbers must
// not decide the order. Two equal infinities compare as 0, and zone flags and offsets play no
// part.
Integer TPgTimeStamp::Compare(const TCustomPgTimeStamp &Value) const {
  if (IsPosInfinity() || Value.IsPosInfinity()) {
    return IsPosInfinity() == Value.IsPosInfinity() ? 0 : (IsPosInfinity() ? 1 : -1);
  }
  if (IsNegInfinity() || Value.IsNegInfinity()) {
    return IsNegInfinity() == Value.IsNegInfinity() ? 0 : (IsNegInfinity() ? -1 : 1);
  }
  if (FDays != Value.Days()) {
    return FDays < Value.Days() ? -1 : 1;
  }
  if (FTicks != Value.Ticks()) {
    return FTicks < Value.Ticks() ? -1 : 1;
  }
  return 0;
}

// Text with a zone is shifted to local time; text without one is kept as written and gets the
// current local offset. The results are assigned last, so text that raises an error leaves the
// outputs untouched.
void TPgTimeStamp::FromString(StringView Value, Integer &Days, Int64 &Ticks, Integer &TimeZoneOffset,
                              TDateStyle DateStyle, TDateOrder DateOrder) {
  Integer D = 0;
  Int64 T = 0;
  Integer Zone = NoTimeZone;
  TCustomPgTimeStamp::FromString(Value, D, T, Zone, true, true, DateStyle != TDateStyle::dsUnknown, DateStyle,
                                 DateOrder);
  if (Zone == NoTimeZone) {
    Zone = GetUtcOffsetOfLocalTime(Now(), true);
  } else if (T != PosInfinityTicks && T != NegInfinityTicks) {
    // Adds the local offset and takes away the one in the text. 12:00 with offset 18000 on a
    // machine at 3600 moves by -14400 seconds to 08:00. Infinities are left out because the shift
    // would destroy their marker. TimeZoneOffset still reports the offset from the text.
    AddSeconds(D, T, static_cast<Int64>(GetUtcOffsetOfLocalTime(ToDateTime(D, T), true)) - Zone);
  }
  Days = D;
  Ticks = T;
  TimeZoneOffset = Zone;
}

// ---- TPgDate --------------------------------------------------------------------------

TDateTime TPgDate::ToDateTime(Integer Days) noexcept {
  // 36526 is the TDateTime of 2000-01-01, so day 0 gives 36526.
  return Clamp((static_cast<double>(Days) * 10000 + 365260000.0) / 10000);
}

void TPgDate::FromDateTime(TDateTime Value, Integer &Days) {
  const double Day = std::trunc(Value);
  // Written as a negated test so that NaN is refused too. The lower bound leaves room for
  // subtracting the epoch without overflowing Integer.
  if (!(Day > -2147483648.0 + PgEpochDateTime && Day < 2147483647.0)) {
    throw EConvertError(Format(u"'%s' is not a valid timestamp", FloatToStr(Value)));
  }
  Days = static_cast<Integer>(Day) - PgEpochDateTime;
}

void TPgDate::FromSQLTimeStamp(const TSQLTimeStamp &Value, Integer &Days) {
  Days = DateToDays(Value.Year, Value.Month, Value.Day);
}

void TPgDate::SetAsDateTime(TDateTime Value) {
  TCustomPgTimeStamp::SetAsDateTime(Value);
  FromDateTime(Value, FDays);
}

TSQLTimeStamp TPgDate::AsSQLTimeStamp() const {
  Integer Y, M, D;
  DaysToDate(FDays, Y, M, D);
  if (Y < 0) {
    return MinSQLTimeStamp();
  }
  if (Y > 9999) {
    // Unlike the timestamp limit, the date limit has a zero time part.
    return TSQLTimeStamp{9999, 12, 31, 0, 0, 0, 0};
  }
  return TSQLTimeStamp{static_cast<Word>(Y), static_cast<Word>(M), static_cast<Word>(D), 0, 0, 0, 0};
}

void TPgDate::SetAsSQLTimeStamp(const TSQLTimeStamp &Value) {
  TCustomPgTimeStamp::SetAsSQLTimeStamp(Value);
  FromSQLTimeStamp(Value, FDays);
}

String TPgDate::ConvertToString(Integer Days, StringView Format) {
  return TCustomPgTimeStamp::ConvertToString(Days, 0, false, 0, Format);
}

String TPgDate::AsString() const { return ConvertToString(FDays, DefaultFormatSettings().ShortDateFormat); }

void TPgDate::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  FromString(Value, FDays, TDateStyle::dsUnknown, TDateOrder::doYMD);
}

// Only days count, so a date equals a timestamp at any hour of that day.
Integer TPgDate::Compare(const TCustomPgTimeStamp &Value) const {
  return FDays == Value.Days() ? 0 : (FDays < Value.Days() ? -1 : 1);
}

void TPgDate::FromString(StringView Value, Integer &Days, TDateStyle DateStyle, TDateOrder DateOrder) {
  Int64 Ticks = 0;
  Integer Zone = NoTimeZone;
  TCustomPgTimeStamp::FromString(Value, Days, Ticks, Zone, true, false, DateStyle != TDateStyle::dsUnknown, DateStyle,
                                 DateOrder);
}

// ---- TPgTime --------------------------------------------------------------------------

TDateTime TPgTime::ToDateTime(Int64 Ticks) noexcept { return static_cast<double>(Ticks) / TicksPerDay; }

void TPgTime::FromDateTime(TDateTime Value, Int64 &Ticks) {
  // The part after the point counts forward from midnight even in negative TDateTime values, hence
  // the absolute value: both 1.25 and -1.25 mean 06:00, or 21600000000 ticks. An infinite input
  // turns into NaN here and is refused below.
  const double Fraction = std::fabs(Value - std::trunc(Value));
  if (std::isnan(Fraction)) {
    throw EConvertError(Format(u"'%s' is not a valid timestamp", FloatToStr(Value)));
  }
  Ticks = std::llround(Fraction * static_cast<double>(TicksPerDay));
}

void TPgTime::FromSQLTimeStamp(const TSQLTimeStamp &Value, Int64 &Ticks) {
  Ticks = TimeToTicks(Value.Hour, Value.Minute, Value.Second, static_cast<Integer>(Value.Fractions));
}

// A time has no date of its own, so the offset in force now is used.
Integer TPgTime::GetTimeZoneOffset() const { return FHasTimeZone ? GetUtcOffsetOfLocalTime(Now(), true) : 0; }

void TPgTime::SetAsDateTime(TDateTime Value) {
  TCustomPgTimeStamp::SetAsDateTime(Value);
  FromDateTime(Value, FTicks);
}

TSQLTimeStamp TPgTime::AsSQLTimeStamp() const {
  Integer H, N, S, F;
  TicksToTime(FTicks, H, N, S, F);
  return TSQLTimeStamp{
      0, 0, 0, static_cast<Word>(H), static_cast<Word>(N), static_cast<Word>(S), static_cast<LongWord>(F)};
}

void TPgTime::SetAsSQLTimeStamp(const TSQLTimeStamp &Value) {
  TCustomPgTimeStamp::SetAsSQLTimeStamp(Value);
  FromSQLTimeStamp(Value, FTicks);
}

String TPgTime::ConvertToString(Int64 Ticks, bool HasTimeZone, Integer TimeZoneOffset, StringView Format) {
  return TCustomPgTimeStamp::ConvertToString(0, Ticks, HasTimeZone, TimeZoneOffset, Format);
}

String TPgTime::AsString() const {
  return ConvertToString(FTicks, FHasTimeZone, GetTimeZoneOffset(), DefaultFormatSettings().LongTimeFormat);
}

void TPgTime::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  FromString(Value, FTicks, FTimeZoneOffset, TDateStyle::dsUnknown, TDateOrder::doYMD);
}

void TPgTime::Assign(const TPgSharedObject &Source) {
  TCustomPgTimeStamp::Assign(Source);
  if (const auto *T = dynamic_cast<const TPgTime *>(&Source)) {
    FTimeZoneOffset = T->FTimeZoneOffset;
  }
}

Integer TPgTime::Compare(const TCustomPgTimeStamp &Value) const {
  return FTicks == Value.Ticks() ? 0 : (FTicks < Value.Ticks() ? -1 : 1);
}

// The ticks stay as written and are not shifted to local time, unlike in TPgTimeStamp; the zone is
// only reported beside them.
void TPgTime::FromString(StringView Value, Int64 &Ticks, Integer &TimeZoneOffset, TDateStyle DateStyle,
                         TDateOrder DateOrder) {
  Integer Days = 0;
  Int64 T = 0;
  Integer Zone = NoTimeZone;
  const bool UseDateStyle = DateStyle != TDateStyle::dsUnknown;
  TCustomPgTimeStamp::FromString(Value, Days, T, Zone, false, true, UseDateStyle, DateStyle, DateOrder);
  // The local offset is filled in only when no date style was given. With an explicit style the
  // caller gets NoTimeZone back and can see that the text had no zone.
  if (Zone == NoTimeZone && !UseDateStyle) {
    Zone = GetUtcOffsetOfLocalTime(Now(), true);
  }
  Ticks = T;
  TimeZoneOffset = Zone;
}

}  // namespace qn
