/*
 * Converts between TDateTime, a floating-point day count whose fraction is the time of day, and
 * calendar fields, time stamps and text. Decoding goes through TryDateTimeToTimeStamp, which
 * rounds once to whole milliseconds so that the date and time parts agree; encoding joins a
 * checked date and a checked time in ComposeDateTime. Formatting splits the value once and walks a
 * pattern, expanding patterns from the settings one level deep. Parsing moves one scanner over the
 * text, guided by the order and separators of the settings.
 */
#include "runtime/DateUtils.h"

#include <cmath>
#include <ctime>

#include "runtime/SysUtils.h"

namespace qn {

namespace {

// The second row serves leap years. Months count from 1, so the column is Month - 1.
constexpr Word kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Day number (0001-01-01 = 1) of a valid date.
Integer DayNumber(Word Year, Word Month, Word Day) noexcept {
  const Word *Days = kMonthDays[IsLeapYear(Year) ? 1 : 0];
  Integer N = Day;
  for (Word M = 1; M < Month; ++M) {
    N += Days[M - 1];
  }
  // Counts the days of the full years before this one, then adds the day of the year. For
  // 2000-03-01, Y is 1999: 729635 + 499 - 19 + 4 + 61 = 730180.
  Integer Y = Year - 1;
  return Y * 365 + Y / 4 - Y / 100 + Y / 400 + N;
}

// Calendar date of a day number >= 1.
void DayNumberToDate(Integer N, Word &Year, Word &Month, Word &Day) noexcept {
  // Works on a zero-based count and peels off blocks of 400, 100, 4 and 1 years, which have
  // 146097, 36524, 1461 and 365 days.
  Integer D = N - 1;
  Integer Y = 1;
  Y += 400 * (D / 146097);
  D %= 146097;
  Integer I = D / 36524;
  // The last day of a 400-year block would start a fifth century. Day 146097 has D = 146096 and
  // 146096 / 36524 = 4; holding it at 3 leads to 0400-12-31.
  if (I == 4) {
    I = 3;
  }
  Y += 100 * I;
  D -= I * 36524;
  Y += 4 * (D / 1461);
  D %= 1461;
  I = D / 365;
  // The same happens on the last day of a leap year: day 1461 has D = 1460 and 1460 / 365 = 4, but
  // it is 0004-12-31.
  if (I == 4) {
    I = 3;
  }
  Y += I;
  D -= I * 365;
  const Word *Days = kMonthDays[IsLeapYear(static_cast<Word>(Y)) ? 1 : 0];
  Word M = 1;
  // D is now the zero-based day of the year; whole months are taken off until the rest fits in
  // month M.
  while (D >= Days[M - 1]) {
    D -= Days[M - 1];
    ++M;
  }
  Year = static_cast<Word>(Y);
  Month = M;
  Day = static_cast<Word>(D + 1);
}

// Year, Month, Day and DOW stay 0 when the value has no date from year 1 on; DOW otherwise runs
// from 1 for Sunday to 7. The time fields can be set even without a date.
struct TDateTimeParts {
  Word Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0, DOW = 0;
};

TDateTimeParts Split(TDateTime DateTime) noexcept {
  TDateTimeParts P;
  TTimeStamp TS;
  // NaN, an infinity or a day out of Integer range gives all zeros, not an error.
  if (!TryDateTimeToTimeStamp(DateTime, TS)) {
    return P;
  }
  if (TS.Date > 0) {
    DayNumberToDate(TS.Date, P.Year, P.Month, P.Day);
    // Day 1 is a Monday and gives 1 % 7 + 1 = 2. For 2000-01-01, day 730120, the remainder is 6
    // and DOW is 7, a Saturday.
    P.DOW = static_cast<Word>(TS.Date % 7 + 1);
  }
  Integer T = TS.Time;
  P.Hour = static_cast<Word>(T / 3600000);
  P.Min = static_cast<Word>(T / 60000 % 60);
  P.Sec = static_cast<Word>(T / 1000 % 60);
  P.MSec = static_cast<Word>(T % 1000);
  return P;
}

}  // namespace

void DecodeDayNumber(Integer DayNo, Word &Year, Word &Month, Word &Day) noexcept {
  DayNumberToDate(DayNo, Year, Month, Day);
}

// Thus 2000 is a leap year and 1900 is not.
bool IsLeapYear(Word Year) noexcept { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

Word DaysInAMonth(Word Year, Word Month) noexcept {
  if (Month < 1 || Month > 12) {
    return 0;
  }
  return kMonthDays[IsLeapYear(Year) ? 1 : 0][Month - 1];
}

Word DaysInMonth(TDateTime DateTime) noexcept {
  Word Y, M, D;
  DecodeDate(DateTime, Y, M, D);
  // A value without a date decodes to month 0, for which DaysInAMonth returns 0.
  return DaysInAMonth(Y, M);
}

bool TryEncodeDate(Word Year, Word Month, Word Day, TDateTime &Date) noexcept {
  // The day is checked against the real month length, so 2023-02-29 is refused. Date keeps its old
  // value on failure.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInAMonth(Year, Month)) {
    return false;
  }
  // Shifts the origin from 0001-01-01 to the TDateTime zero day; earlier dates come out negative.
  Date = static_cast<TDateTime>(DayNumber(Year, Month, Day) - DateDelta);
  return true;
}

TDateTime EncodeDate(Word Year, Word Month, Word Day) {
  TDateTime D;
  if (!TryEncodeDate(Year, Month, Day, D)) {
    throw EConvertError(String(SysConst::SDateEncodeError));
  }
  return D;
}

bool TryEncodeTime(Word Hour, Word Min, Word Sec, Word MSec, TDateTime &Time) noexcept {
  if (Hour >= 24 || Min >= 60 || Sec >= 60 || MSec >= 1000) {
    return false;
  }
  // For 18:00 this is 64800000 ms divided by the 86400000 of a day, 0.75. The largest sum,
  // 86399999, fits an int.
  Time = static_cast<TDateTime>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(Word Hour, Word Min, Word Sec, Word MSec) {
  TDateTime T;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, T)) {
    throw EConvertError(String(SysConst::STimeEncodeError));
  }
  return T;
}

// The time is a magnitude, so before day zero it moves the value away from zero: day -2 at 06:00
// is -2.25, not -1.75. TryDateTimeToTimeStamp reads it back by the same rule.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) noexcept { return Date < 0 ? Date - Time : Date + Time; }

bool TryEncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec, Word MSec,
                       TDateTime &Value) noexcept {
  TDateTime D, T;
  // Both halves must pass before Value is written.
  if (!TryEncodeDate(Year, Month, Day, D) || !TryEncodeTime(Hour, Min, Sec, MSec, T)) {
    return false;
  }
  Value = ComposeDateTime(D, T);
  return true;
}

TDateTime EncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec, Word MSec) {
  return ComposeDateTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Min, Sec, MSec));
}

void DecodeDate(TDateTime DateTime, Word &Year, Word &Month, Word &Day) noexcept {
  TDateTimeParts P = Split(DateTime);
  Year = P.Year;
  Month = P.Month;
  Day = P.Day;
}

bool DecodeDateFully(TDateTime DateTime, Word &Year, Word &Month, Word &Day, Word &DOW) noexcept {
  TDateTimeParts P = Split(DateTime);
  Year = P.Year;
  Month = P.Month;
  Day = P.Day;
  DOW = P.DOW;
  // The result tells whether the year is a leap year, not whether decoding worked; a value without
  // a date gives zeros and false.
  return P.Year != 0 && IsLeapYear(P.Year);
}

void DecodeTime(TDateTime DateTime, Word &Hour, Word &Min, Word &Sec, Word &MSec) noexcept {
  TDateTimeParts P = Split(DateTime);
  Hour = P.Hour;
  Min = P.Min;
  Sec = P.Sec;
  MSec = P.MSec;
}

void DecodeDateTime(TDateTime DateTime, Word &Year, Word &Month, Word &Day, Word &Hour, Word &Min, Word &Sec,
                    Word &MSec) noexcept {
  TDateTimeParts P = Split(DateTime);
  Year = P.Year;
  Month = P.Month;
  Day = P.Day;
  Hour = P.Hour;
  Min = P.Min;
  Sec = P.Sec;
  MSec = P.MSec;
}

Word DayOfWeek(TDateTime DateTime) noexcept { return Split(DateTime).DOW; }

// Takes the day after rounding to milliseconds, so a value less than half a millisecond before
// midnight belongs to the next day. A value that cannot be converted comes back unchanged.
TDateTime DateOf(TDateTime DateTime) noexcept {
  TTimeStamp TS;
  if (!TryDateTimeToTimeStamp(DateTime, TS)) {
    return DateTime;
  }
  return static_cast<TDateTime>(TS.Date - DateDelta);
}

TDateTime TimeOf(TDateTime DateTime) noexcept {
  TTimeStamp TS;
  if (!TryDateTimeToTimeStamp(DateTime, TS)) {
    return DateTime;
  }
  // The result is not negative for a converted value: -2.25 gives 0.25.
  return static_cast<TDateTime>(TS.Time) / MSecsPerDay;
}

TDateTime IncMonth(TDateTime DateTime, Integer NumberOfMonths) {
  TTimeStamp TS = DateTimeToTimeStamp(DateTime);
  if (TS.Date <= 0) {
    throw EConvertError(String(SysConst::SDateEncodeError));
  }
  Word Y, M, D;
  DayNumberToDate(TS.Date, Y, M, D);
  // Counts months from zero in 64 bits, so a large step cannot overflow. For 2024-01-31 plus one
  // month this is 24289, which is year 2024 and remainder 1, February.
  Int64 Months = static_cast<Int64>(Y) * 12 + (M - 1) + NumberOfMonths;
  // 12 stands for January of year 1 and 120000 for January of year 10000, so the result stays
  // within years 1 to 9999.
  if (Months < 12 || Months >= 10000 * 12) {
    throw EConvertError(String(SysConst::SDateEncodeError));
  }
  auto NewY = static_cast<Word>(Months / 12);
  auto NewM = static_cast<Word>(Months % 12 + 1);
  // Clamps to the end of a shorter month: January 31 becomes February 29 in 2024. The time of day
  // is carried over unchanged.
  Word NewD = std::min(D, DaysInAMonth(NewY, NewM));
  TTimeStamp Out{TS.Time, DayNumber(NewY, NewM, NewD)};
  return TimeStampToDateTime(Out);
}

bool TryDateTimeToTimeStamp(TDateTime DateTime, TTimeStamp &Stamp) noexcept {
  if (!std::isfinite(DateTime)) {
    return false;
  }
  // Rounding the whole value first lets a carry reach the date: 23:59:59.9996 becomes 00:00 of the
  // next day and not hour 24.
  double Ms = std::nearbyint(DateTime * MSecsPerDay);  // default rounding: halves to even
  double Days = std::trunc(Ms / MSecsPerDay);
  // Tested in floating point before the casts below, since converting an out-of-range double to an
  // integer is undefined.
  if (Days + DateDelta < -2147483648.0 || Days + DateDelta > 2147483647.0) {
    return false;
  }
  auto IMs = static_cast<Int64>(Ms);
  Stamp.Date = static_cast<Integer>(DateDelta + IMs / MSecsPerDay);
  // The time comes from the magnitude, while the day division truncates toward zero: -1.25 is
  // -108000000 ms, so day -1 at 21600000 ms, 06:00.
  Stamp.Time = static_cast<Integer>((IMs < 0 ? -IMs : IMs) % MSecsPerDay);
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime DateTime) {
  TTimeStamp TS;
  if (!TryDateTimeToTimeStamp(DateTime, TS)) {
    throw EConvertError(Format(SysConst::SInvalidDateTime, FloatToStr(DateTime)));
  }
  return TS;
}

TDateTime TimeStampToDateTime(const TTimeStamp &Stamp) {
  // Stricter than the opposite conversion, which can deliver a Date of zero or less.
  if (Stamp.Time < 0 || Stamp.Date <= 0) {
    throw EConvertError(Format(SysConst::SInvalidTimeStamp, Stamp.Date, Stamp.Time));
  }
  auto D = static_cast<double>(Stamp.Date - DateDelta);
  double T = static_cast<double>(Stamp.Time) / MSecsPerDay;
  // Applies the sign rule of ComposeDateTime.
  return D < 0 ? D - T : D + T;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  if (!std::isfinite(MSecs) || std::fabs(MSecs) / MSecsPerDay > 2147483647.0) {
    throw EConvertError(Format(SysConst::SInvalidDateTime, FloatToStr(MSecs)));
  }
  // Drops any fraction of a millisecond, then splits by day: 86400001.9 gives Date 1 and Time 1. A
  // negative count leaves a negative Time, as -1 gives Date 0 and Time -1.
  auto Ms = static_cast<Int64>(std::trunc(MSecs));
  TTimeStamp TS;
  TS.Date = static_cast<Integer>(Ms / MSecsPerDay);
  TS.Time = static_cast<Integer>(Ms % MSecsPerDay);
  return TS;
}

double TimeStampToMSecs(const TTimeStamp &Stamp) { return static_cast<double>(Stamp.Date) * MSecsPerDay + Stamp.Time; }

TDateTime Now() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  tm Local{};
  time_t Secs = Ts.tv_sec;
  localtime_r(&Secs, &Local);
  TDateTime D = 0, T = 0;
  // tm_year counts from 1900 and tm_mon from 0. If an encoding fails, its part stays 0.
  TryEncodeDate(static_cast<Word>(Local.tm_year + 1900), static_cast<Word>(Local.tm_mon + 1),
                static_cast<Word>(Local.tm_mday), D);
  // tm_sec can be 60 in a leap second, which TryEncodeTime would refuse, so it is held at 59.
  TryEncodeTime(static_cast<Word>(Local.tm_hour), static_cast<Word>(Local.tm_min),
                static_cast<Word>(std::min(Local.tm_sec, 59)), static_cast<Word>(Ts.tv_nsec / 1000000), T);
  return ComposeDateTime(D, T);
}

// Date and Time each read the clock, so a pair of calls around midnight can mix two days; use a
// single Now when both parts are needed.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

Word CurrentYear() {
  Word Y, M, D;
  DecodeDate(Now(), Y, M, D);
  return Y;
}

// ---- Text out ----------------------------------------------------------------

namespace {

// Collects digits from the last to the first and then writes them in reverse. MinDigits only pads
// and does not cut: 7 with 2 gives 07, 2024 with 2 stays 2024. The do loop makes zero print one
// digit.
void AppendNumber(String &Out, unsigned Value, int MinDigits) {
  char16_t Buf[12];
  int N = 0;
  do {
    Buf[N++] = static_cast<char16_t>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (int I = N; I < MinDigits; ++I) {
    Out.push_back(u'0');
  }
  while (N > 0) {
    Out.push_back(Buf[--N]);
  }
}

bool StartsWithNoCase(StringView S, size_t I, StringView What) {
  return S.size() - I >= What.size() && SameText(S.substr(I, What.size()), What);
}

// Whether a 12-hour marker follows position I before the next hour field.
bool TwelveHourFollows(StringView P, size_t I) {
  for (; I < P.size(); ++I) {
    char16_t C = P[I];
    // Quoted text is skipped, so a marker or an h inside it does not count. A quote left open ends
    // the search.
    if (C == u'\'' || C == u'"') {
      size_t E = P.find(C, I + 1);
      if (E == P.npos) {
        return false;
      }
      I = E;
    } else if (C == u'h' || C == u'H') {
      // Each hour field looks only as far as the next one: in "hh hh am/pm" the first is on the
      // 24-hour clock and the second on the 12-hour clock.
      return false;
    } else if (C == u'a' || C == u'A') {
      if (StartsWithNoCase(P, I, u"am/pm") || StartsWithNoCase(P, I, u"a/p") || StartsWithNoCase(P, I, u"ampm")) {
        return true;
      }
    }
  }
  return false;
}

void FormatInto(String &Out, StringView P, const TDateTimeParts &V, bool Midnight, const TFormatSettings &FS,
                int Depth) {
  // Patterns from the settings are expanded only at the top level. A ShortDateFormat that itself
  // holds "c" or "ddddd" then adds nothing for it, where it would otherwise recurse without end.
  auto Insert = [&](StringView Inner) {
    if (Depth == 0) {
      FormatInto(Out, Inner, V, Midnight, FS, Depth + 1);
    }
  };
  char16_t LastToken = 0;
  bool Use12 = false;
  size_t I = 0;
  while (I < P.size()) {
    char16_t C = P[I];
    char16_t L = static_cast<char16_t>(C >= u'A' && C <= u'Z' ? C + 32 : C);
    size_t Count = 1;
    auto Run = [&] {
      // Setting bit 0x20 folds letters to lower case, so "DDdd" is one run of four.
      while (I + Count < P.size() && (P[I + Count] | 0x20) == L) {
        ++Count;
      }
    };
    switch (L) {
      case u'c':
        Insert(FS.ShortDateFormat);
        // At exactly midnight "c" shows the date alone, without the blank and the time.
        if (!Midnight && Depth == 0) {
          Out.push_back(u' ');
          Insert(FS.LongTimeFormat);
        }
        ++I;
        break;
      case u'd':
        Run();
        if (Count <= 2) {
          AppendNumber(Out, V.Day, static_cast<int>(Count));
        } else if (Count == 3) {
          // DOW 0 marks a value without a date; it prints nothing instead of indexing before the
          // array.
          Out += V.DOW ? StringView(FS.ShortDayNames[V.DOW - 1]) : StringView();
        } else if (Count == 4) {
          Out += V.DOW ? StringView(FS.LongDayNames[V.DOW - 1]) : StringView();
        } else if (Count == 5) {
          Insert(FS.ShortDateFormat);
        } else {
          Insert(FS.LongDateFormat);
        }
        I += Count;
        break;
      case u'e':
        Run();
        // Two or more letters pad to two digits but keep the full year, unlike "yy" below.
        AppendNumber(Out, V.Year, static_cast<int>(std::min<size_t>(Count, 2)));
        I += Count;
        break;
      case u'g':
        Run();
        Out += u"AD";
        I += Count;
        break;
      case u'm':
        Run();
        // An m whose previous letter token was h means minutes: "hh:mm" prints minutes, "dd.mm"
        // the month.
        if (LastToken == u'h' && Count <= 2) {
          AppendNumber(Out, V.Min, static_cast<int>(Count));
        } else if (Count <= 2) {
          AppendNumber(Out, V.Month, static_cast<int>(Count));
        } else if (V.Month != 0) {
          Out += Count == 3 ? FS.ShortMonthNames[V.Month - 1] : FS.LongMonthNames[V.Month - 1];
        }
        I += Count;
        break;
      case u'y':
        Run();
        if (Count <= 2) {
          // The year 2005 prints as 05 here and as 2005 with three or more letters.
          AppendNumber(Out, V.Year % 100, 2);
        } else {
          AppendNumber(Out, V.Year, 4);
        }
        I += Count;
        break;
      case u'h': {
        Run();
        Use12 = TwelveHourFollows(P, I + Count);
        unsigned H = V.Hour;
        if (Use12) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          H = H % 12 == 0 ? 12 : H % 12;
        }
        AppendNumber(Out, H, Count >= 2 ? 2 : 1);
        I += Count;
        break;
      }
      case u'n':
        Run();
        AppendNumber(Out, V.Min, Count >= 2 ? 2 : 1);
        I += Count;
        break;
      case u's':
        Run();
        AppendNumber(Out, V.Sec, Count >= 2 ? 2 : 1);
        I += Count;
        break;
      case u'z':
        Run();
        // For 7 ms, "z" prints 7 and "zzz" prints 007; longer runs pad no further.
        AppendNumber(Out, V.MSec, static_cast<int>(std::min<size_t>(Count, 3)));
        I += Count;
        break;
      case u't':
        Run();
        Insert(Count == 1 ? StringView(FS.ShortTimeFormat) : StringView(FS.LongTimeFormat));
        I += Count;
        break;
      case u'a':
        // The first two forms copy the marker from the pattern and so keep its letter case, while
        // "ampm" takes the strings of the settings. "aaaa" is tested before "aaa", which would
        // match it too.
        if (StartsWithNoCase(P, I, u"am/pm")) {
          Out += V.Hour < 12 ? P.substr(I, 2) : P.substr(I + 3, 2);
          I += 5;
        } else if (StartsWithNoCase(P, I, u"a/p")) {
          Out += V.Hour < 12 ? P.substr(I, 1) : P.substr(I + 2, 1);
          I += 3;
        } else if (StartsWithNoCase(P, I, u"ampm")) {
          Out += V.Hour < 12 ? FS.TimeAMString : FS.TimePMString;
          I += 4;
        } else if (StartsWithNoCase(P, I, u"aaaa")) {
          Out += V.DOW ? StringView(FS.LongDayNames[V.DOW - 1]) : StringView();
          I += 4;
        } else if (StartsWithNoCase(P, I, u"aaa")) {
          Out += V.DOW ? StringView(FS.ShortDayNames[V.DOW - 1]) : StringView();
          I += 3;
        } else {
          Out.push_back(C);
          ++I;
        }
        break;
      case u'/':
        if (FS.DateSeparator != 0) {
          Out.push_back(FS.DateSeparator);
        }
        ++I;
        break;
      case u':':
        if (FS.TimeSeparator != 0) {
          Out.push_back(FS.TimeSeparator);
        }
        ++I;
        break;
      case u'\'':
      case u'"': {
        size_t E = P.find(C, I + 1);
        if (E == P.npos) {
          E = P.size();
        }
        Out.append(P.substr(I + 1, E - I - 1));
        I = E + 1;
        break;
      }
      default:
        Out.push_back(C);
        ++I;
        break;
    }
    // Only letters are remembered, so a separator or quoted text between h and m does not turn
    // minutes into a month.
    if (L >= u'a' && L <= u'z') {
      LastToken = L;
    }
  }
}

}  // namespace

String FormatDateTime(StringView Pattern, TDateTime DateTime, const TFormatSettings &Settings) {
  TDateTimeParts V = Split(DateTime);
  bool Midnight = V.Hour == 0 && V.Min == 0 && V.Sec == 0 && V.MSec == 0;
  String Out;
  FormatInto(Out, Pattern.empty() ? StringView(u"c") : Pattern, V, Midnight, Settings, 0);
  return Out;
}

String DateTimeToStr(TDateTime DateTime, const TFormatSettings &Settings) {
  return FormatDateTime(u"c", DateTime, Settings);
}

// Five d's expand to ShortDateFormat in FormatInto; in TimeToStr "tt" likewise expands to
// LongTimeFormat.
String DateToStr(TDateTime DateTime, const TFormatSettings &Settings) {
  return FormatDateTime(u"ddddd", DateTime, Settings);
}

String TimeToStr(TDateTime DateTime, const TFormatSettings &Settings) {
  return FormatDateTime(u"tt", DateTime, Settings);
}

// ---- Text in -----------------------------------------------------------------

namespace {

enum class TDateOrder : uint8_t { MDY, DMY, YMD };

// The first d, m or y in the format decides the order: "yyyy-mm-dd" gives YMD. A format with none
// of them counts as MDY.
TDateOrder GetDateOrder(StringView Fmt) {
  for (char16_t C : Fmt) {
    switch (C | 0x20) {
      case u'd':
        return TDateOrder::DMY;
      case u'y':
        return TDateOrder::YMD;
      case u'm':
        return TDateOrder::MDY;
      default:
        break;
    }
  }
  return TDateOrder::MDY;
}

// The cursor shared by the scan functions. Char, Number and AmPm skip blanks first, and Pos can
// have moved even when they fail, so a second attempt from the start has to reset it.
struct TScanner {
  StringView S;
  size_t Pos = 0;

  void SkipBlanks() {
    while (Pos < S.size() && S[Pos] == u' ') {
      ++Pos;
    }
  }
  bool AtEnd() const { return Pos >= S.size(); }
  bool Char(WideChar C) {
    SkipBlanks();
    // A separator set to 0 does not match anything.
    if (C != 0 && Pos < S.size() && S[Pos] == C) {
      ++Pos;
      return true;
    }
    return false;
  }
  // Up to four digits; Digits receives their count.
  bool Number(Word &Value, int &Digits) {
    SkipBlanks();
    size_t Start = Pos;
    unsigned V = 0;
    while (Pos < S.size() && S[Pos] >= u'0' && S[Pos] <= u'9' && Pos - Start < 4) {
      V = V * 10 + (S[Pos] - u'0');
      ++Pos;
    }
    Digits = static_cast<int>(Pos - Start);
    // A fifth digit makes the number fail, so "20245" is not read as 2024 followed by 5.
    if (Digits == 0 || (Pos < S.size() && S[Pos] >= u'0' && S[Pos] <= u'9')) {
      return false;
    }
    Value = static_cast<Word>(V);
    return true;
  }
  // A 12-hour marker at the current position: 0 none, 1 AM, 2 PM.
  int AmPm(const TFormatSettings &FS) {
    SkipBlanks();
    StringView Rest = S.substr(Pos);
    auto Try = [&](StringView W, int Result) {
      if (!W.empty() && Rest.size() >= W.size() && AnsiSameText(Rest.substr(0, W.size()), W)) {
        Pos += W.size();
        return Result;
      }
      return 0;
    };
    // The markers of the settings take precedence over plain AM and PM; Try ignores an empty one,
    // which would otherwise match everywhere.
    if (int R = Try(FS.TimeAMString, 1)) {
      return R;
    }
    if (int R = Try(FS.TimePMString, 2)) {
      return R;
    }
    if (int R = Try(u"AM", 1)) {
      return R;
    }
    return Try(u"PM", 2);
  }
};

bool ScanDate(TScanner &Sc, const TFormatSettings &FS, TDateTime &Out) {
  Word N1, N2, N3 = 0;
  int L1, L2, L3 = 0;
  if (!Sc.Number(N1, L1) || !Sc.Char(FS.DateSeparator) || !Sc.Number(N2, L2)) {
    return false;
  }
  bool Three = false;
  if (Sc.Char(FS.DateSeparator)) {
    if (!Sc.Number(N3, L3)) {
      return false;
    }
    Three = true;
  }
  Word Y, M, D;
  int YearDigits = 4;
  TDateOrder Order = GetDateOrder(FS.ShortDateFormat);
  // Two numbers are a day and month of the current year. "3/4" is 3 April for DMY and March 4 for
  // the other two orders.
  if (!Three) {
    Y = CurrentYear();
    if (Order == TDateOrder::DMY) {
      D = N1, M = N2;
    } else {
      M = N1, D = N2;
    }
  } else {
    switch (Order) {
      case TDateOrder::MDY:
        M = N1, D = N2, Y = N3, YearDigits = L3;
        break;
      case TDateOrder::DMY:
        D = N1, M = N2, Y = N3, YearDigits = L3;
        break;
      case TDateOrder::YMD:
        Y = N1, M = N2, D = N3, YearDigits = L1;
        break;
    }
    // The digits typed decide, not the value: "24" gets a century, "0024" stays year 24.
    if (YearDigits <= 2) {
      Word Now = CurrentYear();
      if (FS.TwoDigitYearCenturyWindow > 0) {
        // Picks the year within the 100 years from Base on. With 2024 and a window of 50, Base is
        // 1974: 80 becomes 1980, while 30 gives 1930, below Base, and so becomes 2030.
        int Base = Now - FS.TwoDigitYearCenturyWindow;
        int Year = Y + Base / 100 * 100;
        if (Year < Base) {
          Year += 100;
        }
        Y = static_cast<Word>(Year);
      } else {
        Y = static_cast<Word>(Y + Now / 100 * 100);
      }
    }
  }
  // No range was checked so far; TryEncodeDate rejects a month 13 or a day the month lacks.
  return TryEncodeDate(Y, M, D, Out);
}

bool ScanTime(TScanner &Sc, const TFormatSettings &FS, TDateTime &Out) {
  // The marker may stand before the time or, tried again below, after it.
  int Marker = Sc.AmPm(FS);
  Word H, M = 0, S = 0, Ms = 0;
  int L;
  if (!Sc.Number(H, L)) {
    return false;
  }
  // Minutes and seconds are optional and stay 0, so "7 PM" is 19:00.
  if (Sc.Char(FS.TimeSeparator)) {
    if (!Sc.Number(M, L)) {
      return false;
    }
    if (Sc.Char(FS.TimeSeparator)) {
      if (!Sc.Number(S, L)) {
        return false;
      }
      if (Sc.Char(FS.DecimalSeparator)) {
        // The fraction of a second; digits beyond milliseconds are dropped.
        size_t Start = Sc.Pos;
        unsigned V = 0;
        while (Sc.Pos < Sc.S.size() && Sc.S[Sc.Pos] >= u'0' && Sc.S[Sc.Pos] <= u'9') {
          if (Sc.Pos - Start < 3) {
            V = V * 10 + (Sc.S[Sc.Pos] - u'0');
          }
          ++Sc.Pos;
        }
        size_t N = Sc.Pos - Start;
        if (N == 0) {
          return false;
        }
        // Scales a short fraction to milliseconds: ".5" has V = 5 and becomes 500, ".25" becomes
        // 250.
        for (size_t I = N; I < 3; ++I) {
          V *= 10;
        }
        Ms = static_cast<Word>(V);
      }
    }
  }
  if (Marker == 0) {
    Marker = Sc.AmPm(FS);
  }
  if (Marker != 0) {
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15,
    // and "15 PM" is refused.
    if (H < 1 || H > 12) {
      return false;
    }
    H = static_cast<Word>(H % 12 + (Marker == 2 ? 12 : 0));
  }
  return TryEncodeTime(H, M, S, Ms, Out);
}

enum class TParseKind : uint8_t { Date, Time, DateTime };

bool ParseDateTime(StringView Text, TParseKind Kind, const TFormatSettings &FS, TDateTime &Value) {
  TScanner Sc{Text, 0};
  TDateTime D = 0, T = 0;
  if (Kind != TParseKind::Time) {
    if (ScanDate(Sc, FS, D)) {
      Sc.SkipBlanks();
      // A date with nothing after it is accepted and means midnight; anything that follows must
      // scan as a time.
      if (Kind == TParseKind::DateTime && !Sc.AtEnd() && !ScanTime(Sc, FS, T)) {
        return false;
      }
    } else if (Kind == TParseKind::Date) {
      return false;
    } else {
      // Text that is no date is read again from the start as a time alone. D is still 0, as a
      // failed ScanDate does not write it, so the result is just the fraction of a day.
      Sc.Pos = 0;
      if (!ScanTime(Sc, FS, T)) {
        return false;
      }
    }
  } else if (!ScanTime(Sc, FS, T)) {
    return false;
  }
  Sc.SkipBlanks();
  // Text left over after the parts makes the whole parse fail, and Value is not touched.
  if (!Sc.AtEnd()) {
    return false;
  }
  Value = ComposeDateTime(D, T);
  return true;
}

}  // namespace

bool TryStrToDate(StringView S, TDateTime &Value, const TFormatSettings &Settings) {
  return ParseDateTime(S, TParseKind::Date, Settings, Value);
}

bool TryStrToTime(StringView S, TDateTime &Value, const TFormatSettings &Settings) {
  return ParseDateTime(S, TParseKind::Time, Settings, Value);
}

bool TryStrToDateTime(StringView S, TDateTime &Value, const TFormatSettings &Settings) {
  return ParseDateTime(S, TParseKind::DateTime, Settings, Value);
}

// The throwing forms differ from the Try forms only in passing the rejected text to an
// EConvertError.
TDateTime StrToDate(StringView S, const TFormatSettings &Settings) {
  TDateTime V;
  if (!TryStrToDate(S, V, Settings)) {
    throw EConvertError(Format(SysConst::SInvalidDate, S));
  }
  return V;
}

TDateTime StrToTime(StringView S, const TFormatSettings &Settings) {
  TDateTime V;
  if (!TryStrToTime(S, V, Settings)) {
    throw EConvertError(Format(SysConst::SInvalidTime, S));
  }
  return V;
}

TDateTime StrToDateTime(StringView S, const TFormatSettings &Settings) {
  TDateTime V;
  if (!TryStrToDateTime(S, V, Settings)) {
    throw EConvertError(Format(SysConst::SInvalidDateTime, S));
  }
  return V;
}

}  // namespace qn
