/*
 * Orders SQL time stamps field by field, moves offset time stamps to UTC by minute and day steps,
 * and writes a time stamp as text by walking a date-time pattern. Offset stamps are shifted to UTC
 * first and then go through the same field comparison as plain ones. Formatting builds a
 * short-lived formatter that appends to the caller's string; patterns from the settings run
 * through the same loop, so the last letter seen and the AM/PM state carry over between the outer
 * and the inserted pattern.
 */
#include "base/RkTimeStamp.h"

#include <algorithm>

#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

Integer Sign(Integer V) noexcept { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// Fields are tested from the most to the least significant, so the first unequal one decides. The
// result is the raw difference: the years 2024 and 2021 give 3, whatever the later fields hold.
template <class T>
Integer FirstDifference(const T &A, const T &B) noexcept {
  if (A.Year != B.Year) {
    return Integer(A.Year) - Integer(B.Year);
  }
  if (A.Month != B.Month) {
    return Integer(A.Month) - Integer(B.Month);
  }
  if (A.Day != B.Day) {
    return Integer(A.Day) - Integer(B.Day);
  }
  if (A.Hour != B.Hour) {
    return Integer(A.Hour) - Integer(B.Hour);
  }
  if (A.Minute != B.Minute) {
    return Integer(A.Minute) - Integer(B.Minute);
  }
  if (A.Second != B.Second) {
    return Integer(A.Second) - Integer(B.Second);
  }
  // Compared instead of subtracted, so this field yields just -1 or 1 and no large difference has
  // to fit an Integer.
  if (A.Fractions != B.Fractions) {
    return A.Fractions < B.Fractions ? -1 : 1;
  }
  return 0;
}

// Carries into month and year: 31 December 2023 becomes 1 January 2024. The time fields stay as
// they are.
void NextDay(TSQLTimeStamp &T) noexcept {
  if (T.Day < DaysInAMonth(T.Year, T.Month)) {
    ++T.Day;
    return;
  }
  T.Day = 1;
  if (T.Month < 12) {
    ++T.Month;
    return;
  }
  T.Month = 1;
  ++T.Year;
}

void PrevDay(TSQLTimeStamp &T) noexcept {
  if (T.Day > 1) {
    --T.Day;
    return;
  }
  if (T.Month > 1) {
    --T.Month;
  } else {
    T.Month = 12;
    --T.Year;
  }
  // Set after month and year have changed, since the length needed is that of the new month: 1
  // March 2024 steps back to 29 February. The floor of 1 keeps Day from becoming 0.
  T.Day = std::max<Word>(DaysInAMonth(T.Year, T.Month), 1);
}

}  // namespace

Integer CompareSQLTimeStamps(const TSQLTimeStamp &A, const TSQLTimeStamp &B) noexcept {
  return Sign(FirstDifference(A, B));
}

TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset &Value) noexcept {
  TSQLTimeStamp T{Value.Year, Value.Month, Value.Day, Value.Hour, Value.Minute, Value.Second, Value.Fractions};
  if (Value.TimeZoneHour == 0 && Value.TimeZoneMinute == 0) {
    return T;
  }
  // A negative hour subtracts the minutes: -5 and 30 give -330. With hour 0 the minutes count as
  // they stand.
  const Integer Zone = Value.TimeZoneHour >= 0 ? Value.TimeZoneHour * 60 + Value.TimeZoneMinute
                                               : Value.TimeZoneHour * 60 - Value.TimeZoneMinute;
  // Local time minus the zone, in minutes from midnight of the local date. 01:00 at +02:00 gives
  // -60; one step back by a day makes it 1380, which is 23:00 of the day before. Seconds and
  // fractions need no change because a zone holds whole minutes.
  Integer M = Integer(T.Hour) * 60 + T.Minute - Zone;
  while (M < 0) {
    PrevDay(T);
    M += MinsPerDay;
  }
  while (M >= MinsPerDay) {
    NextDay(T);
    M -= MinsPerDay;
  }
  T.Hour = static_cast<Word>(M / 60);
  T.Minute = static_cast<Word>(M % 60);
  return T;
}

Integer CompareSQLTimeStampOffsets(const TSQLTimeStampOffset &A, const TSQLTimeStampOffset &B) noexcept {
  return FirstDifference(SQLTimeStampOffsetToUTC(A), SQLTimeStampOffsetToUTC(B));
}

// ---- Formatting -----------------------------------------------------------------------

namespace {

WideChar Upper(WideChar C) noexcept { return C >= u'a' && C <= u'z' ? static_cast<WideChar>(C - 32) : C; }

bool StartsWithNoCase(StringView S, size_t I, StringView What) noexcept {
  if (S.size() - I < What.size()) {
    return false;
  }
  for (size_t K = 0; K < What.size(); ++K) {
    if (Upper(S[I + K]) != What[K]) {
      return false;
    }
  }
  return true;
}

// Works for one call and holds references only, so the string, the stamp and the settings must
// outlive it.
class TStampFormatter {
 public:
  TStampFormatter(String &Out, const TSQLTimeStamp &T, const TFormatSettings &S) : FOut(Out), FT(T), FS(S) {}

  // Entry for the caller's pattern and for those inserted by C, T and long D runs. The depth limit
  // ends the recursion when a settings pattern refers to itself, such as a ShortDateFormat
  // containing "ddddd".
  void Append(StringView Format) {
    if (FLevel >= 2) {
      return;  // a pattern inserted by an inserted pattern is left out
    }
    ++FLevel;
    Run(Format);
    --FLevel;
  }

 private:
  // Digits are produced lowest first and then written in reverse. MinDigits pads but never cuts: 7
  // with 2 gives "07", and 2024 with 2 would give "2024".
  void Number(uint32_t V, size_t MinDigits) {
    WideChar Buf[12];
    size_t N = 0;
    do {
      Buf[N++] = static_cast<WideChar>(u'0' + V % 10);
      V /= 10;
    } while (V != 0);
    for (size_t K = N; K < MinDigits; ++K) {
      FOut += u'0';
    }
    while (N > 0) {
      FOut += Buf[--N];
    }
  }

  // DayOfWeek counts from 1 for Sunday, while the name arrays start at 0.
  size_t DayIndex() const { return static_cast<size_t>(DayOfWeek(EncodeDate(FT.Year, FT.Month, FT.Day)) - 1); }

  // Use12Hour: an AM/PM specifier was met before, or comes before the next unquoted H
  // or A of the rest of the pattern.
  bool Use12Hour(StringView F, size_t From) const {
    if (FSeenAmPm) {
      return true;
    }
    WideChar Quote = 0;
    for (size_t I = From; I < F.size(); ++I) {
      const WideChar C = F[I];
      if (Quote != 0) {
        if (C == Quote) {
          Quote = 0;
        }
        continue;
      }
      if (C == u'\'' || C == u'"') {
        Quote = C;
        continue;
      }
      const WideChar U = Upper(C);
      if (U == u'H') {
        // An hour takes its clock from the nearest marker: in "h h am/pm" the first hour stays on
        // 24 hours and the second uses 12.
        return false;
      }
      if (U == u'A') {
        return StartsWithNoCase(F, I, u"AM/PM") || StartsWithNoCase(F, I, u"A/P") || StartsWithNoCase(F, I, u"AMPM");
      }
    }
    return false;
  }

  void Run(StringView F) {
    size_t I = 0;
    while (I < F.size()) {
      const WideChar C = F[I];
      // A high surrogate and the unit after it are copied together, so neither is read as a
      // specifier.
      if (C >= 0xD800 && C <= 0xDBFF && I + 1 < F.size()) {
        FOut += C;
        FOut += F[I + 1];
        I += 2;
        continue;
      }
      WideChar Token = Upper(C);
      if (Token >= u'A' && Token <= u'Z') {
        // M means minutes when the last letter token was H: "hh:mm" works because the colon leaves
        // FLastToken alone. The token is then stored as N, so a further "mm" is the month again.
        if (Token == u'M' && FLastToken == u'H') {
          Token = u'N';
        }
        FLastToken = Token;
      }
      size_t Count = 1;
      while (I + Count < F.size() && Upper(F[I + Count]) == Upper(C)) {
        ++Count;
      }
      switch (Token) {
        case u'Y':
          if (Count <= 2) {
            Number(FT.Year % 100, 2);
          } else {
            Number(FT.Year, 4);
          }
          I += Count;
          break;
        case u'E':
          // No alternative calendar here: the era year is the Gregorian year.
          if (Count <= 2) {
            Number(FT.Year % 100, Count == 1 ? 1 : 2);
          } else {
            Number(FT.Year, 4);
          }
          I += Count;
          break;
        case u'G':
          FOut += u"AD";
          I += Count;
          break;
        case u'M':
          // Names exist for months 1 to 12 only; with any other month a run of three or more
          // letters writes nothing.
          if (Count <= 2) {
            Number(FT.Month, Count);
          } else if (FT.Month >= 1 && FT.Month <= 12) {
            FOut += Count == 3 ? FS.ShortMonthNames[FT.Month - 1] : FS.LongMonthNames[FT.Month - 1];
          }
          I += Count;
          break;
        case u'D':
          if (Count <= 2) {
            Number(FT.Day, Count);
          } else if (Count == 3) {
            FOut += FS.ShortDayNames[DayIndex()];
          } else if (Count == 4) {
            FOut += FS.LongDayNames[DayIndex()];
          } else {
            Append(Count == 5 ? FS.ShortDateFormat : FS.LongDateFormat);
          }
          I += Count;
          break;
        case u'H': {
          Word H = FT.Hour;
          // The search starts after the whole H run. On the 12-hour clock 0 becomes 12, 12 stays
          // and 15 becomes 3.
          if (Use12Hour(F, I + Count)) {
            H = H == 0 ? 12 : (H > 12 ? static_cast<Word>(H - 12) : H);
          }
          Number(H, std::min<size_t>(Count, 2));
          I += Count;
          break;
        }
        case u'N':
          Number(FT.Minute, std::min<size_t>(Count, 2));
          I += Count;
          break;
        case u'S':
          Number(FT.Second, std::min<size_t>(Count, 2));
          I += Count;
          break;
        case u'T':
          Append(Count == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat);
          I += Count;
          break;
        case u'Z': {
          // The nanoseconds as nine digits, cut to the number of letters (7 at most).
          const size_t Digits = std::min<size_t>(Count, 7);
          // Cut, not rounded: 5000000 nanoseconds become "005000000", so "zzz" prints "005".
          WideChar Nine[9];
          uint32_t V = FT.Fractions % 1000000000u;
          for (int K = 8; K >= 0; --K) {
            Nine[K] = static_cast<WideChar>(u'0' + V % 10);
            V /= 10;
          }
          FOut.append(Nine, Digits);
          I += Count;
          break;
        }
        case u'A':
          // The element's own length is used, since a run of equal letters does not span "AM/PM".
          I += AmPm(F, I);
          break;
        case u'C':
          Append(FS.ShortDateFormat);
          // A stamp at exact midnight prints the date alone.
          if (FT.Hour != 0 || FT.Minute != 0 || FT.Second != 0 || FT.Fractions != 0) {
            FOut += u' ';
            Append(FS.LongTimeFormat);
          }
          I += Count;
          break;
        case u'/':
          if (FS.DateSeparator != 0) {
            FOut += FS.DateSeparator;
          }
          ++I;
          break;
        case u':':
          if (FS.TimeSeparator != 0) {
            FOut += FS.TimeSeparator;
          }
          ++I;
          break;
        case u'\'':
        case u'"': {
          // Text runs to the next quote of the same kind, so the other kind can stand inside it;
          // without a closing quote it runs to the end of the pattern.
          size_t End = F.find(C, I + 1);
          if (End == StringView::npos) {
            End = F.size();
          }
          FOut.append(F.substr(I + 1, End - I - 1));
          I = End == F.size() ? End : End + 1;
          break;
        }
        default:
          FOut += C;
          ++I;
          break;
      }
    }
  }

  // AmPm: writes an AM/PM, A/P, AMPM, AAA or AAAA element at I; returns its length.
  size_t AmPm(StringView F, size_t I) {
    const bool Pm = FT.Hour >= 12;
    if (StartsWithNoCase(F, I, u"AM/PM")) {
      FSeenAmPm = true;
      // The letters come from the pattern, which keeps their case: "am/pm" at 15:00 writes "pm".
      FOut.append(F.substr(Pm ? I + 3 : I, 2));
      return 5;
    }
    if (StartsWithNoCase(F, I, u"A/P")) {
      FSeenAmPm = true;
      FOut += F[Pm ? I + 2 : I];
      return 3;
    }
    if (StartsWithNoCase(F, I, u"AMPM")) {
      FSeenAmPm = true;
      FOut += FT.Hour > 11 ? FS.TimePMString : FS.TimeAMString;
      return 4;
    }
    // Must be tested before AAA, which would match the first three letters and leave an A behind.
    if (StartsWithNoCase(F, I, u"AAAA")) {
      FOut += FS.LongDayNames[DayIndex()];
      return 4;
    }
    if (StartsWithNoCase(F, I, u"AAA")) {
      FOut += FS.ShortDayNames[DayIndex()];
      return 3;
    }
    FOut += F[I];
    return 1;
  }

  String &FOut;
  const TSQLTimeStamp &FT;
  const TFormatSettings &FS;
  int FLevel = 0;
  // Last letter token in upper case, with minutes stored as N; a space until a letter is met.
  WideChar FLastToken = u' ';
  // Once set it stays set, so later hours use the 12-hour clock, also those in inserted patterns.
  bool FSeenAmPm = false;
};

}  // namespace

void FormatSQLTimeStamp(String &Result, StringView Format, const TSQLTimeStamp &TimeStamp,
                        const TFormatSettings &Settings) {
  // Format must not view Result's own text, which is cleared before the pattern is read.
  Result.clear();
  Result.reserve(32);
  TStampFormatter Formatter(Result, TimeStamp, Settings);
  Formatter.Append(Format.empty() ? StringView(u"C") : Format);
}

}  // namespace qn
