// The text forms of the date and time values: the scanner that reads the server's
// output and free-form text, and the formatter that writes them.
#include <charconv>

#include "pg/PgTimeStamp.h"
#include "pg/PgTimeZones.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// The scanner skips the space character alone. A tab or line break is left in place and makes the
// text invalid.
constexpr WideChar Blank = u' ';

bool IsDigit(WideChar C) noexcept { return C >= u'0' && C <= u'9'; }
bool IsLetter(WideChar C) noexcept { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }
WideChar Upper(WideChar C) noexcept { return C >= u'a' && C <= u'z' ? static_cast<WideChar>(C - 32) : C; }

// StartsWithText: S holds Word at P, compared without regard to ASCII case.
bool StartsWithText(StringView S, size_t P, StringView Word) noexcept {
  // An empty Word never matches, so an empty locale AM or PM string cannot count as found. P is
  // compared with the size before the subtraction because the unsigned difference would wrap for a
  // position past the end.
  if (Word.empty() || P > S.size() || S.size() - P < Word.size()) {
    return false;
  }
  for (size_t I = 0; I < Word.size(); ++I) {
    if (Upper(S[P + I]) != Upper(Word[I])) {
      return false;
    }
  }
  return true;
}

// A view of the text and a position in it. Scanning steps that fail may leave P moved, so a caller
// that wants to try something else saves P first and puts it back.
struct TScanner {
  StringView S;
  size_t P = 0;

  bool AtEnd() const noexcept { return P >= S.size(); }
  bool Peek(WideChar C) const noexcept { return P < S.size() && S[P] == C; }
  void SkipBlanks() noexcept {
    while (P < S.size() && S[P] == Blank) {
      ++P;
    }
  }
  // ReadNumber: one or more digits read by the run time's integer conversion, which
  // raises for a run too long for 32 bits. False, nothing consumed, without a digit.
  bool ReadNumber(Integer &Value, size_t &Count) {
    size_t Q = P;
    while (Q < S.size() && IsDigit(S[Q])) {
      ++Q;
    }
    if (Q == P) {
      return false;
    }
    // The conversion runs before P moves, so when it raises the position still stands at the first
    // digit.
    Value = StrToInt(S.substr(P, Q - P));
    Count = Q - P;
    P = Q;
    return true;
  }
  bool ReadNumber(Integer &Value) {
    size_t Count = 0;
    return ReadNumber(Value, Count);
  }
};

// The defaults form a valid month and day, so a text without a date passes the range checks of the
// date-style branch in FromString.
struct TDateFields {
  Integer Year = 0;
  Integer Month = 1;
  Integer Day = 1;
};

// Zone starts as NoTimeZone and not as 0, because 0 is a real offset that a text can name.
struct TTimeFields {
  Integer Hour = 0;
  Integer Minute = 0;
  Integer Second = 0;
  Integer Nanoseconds = 0;
  Integer Zone = TCustomPgTimeStamp::NoTimeZone;
};

// Month must be 1 to 12, since it indexes the table; FromString checks it first. February has 29
// days in 2000 (divisible by 400) and 28 in 1900 (divisible by 100 only).
Integer DaysOfMonth(Integer Year, Integer Month) noexcept {
  static constexpr Integer Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
  return Month == 2 && Leap ? 29 : Days[Month - 1];
}

// The first of the letters D, E, Y or M in the short date format decides: "dd.mm.yyyy" gives day
// first, "yyyy-mm-dd" year first. A format with none of them counts as month first.
TDateOrder LocaleDateOrder(const TFormatSettings &Settings) noexcept {
  for (WideChar C : Settings.ShortDateFormat) {
    switch (Upper(C)) {
      case u'D':
        return TDateOrder::doDMY;
      case u'E':
      case u'Y':
        return TDateOrder::doYMD;
      case u'M':
        return TDateOrder::doMDY;
      default:
        break;
    }
  }
  return TDateOrder::doMDY;
}

// MonthItem: a month given as a number (at most two characters) or as an English
// abbreviation.
Integer MonthItem(StringView Item) {
  if (Item.size() <= 2) {
    return StrToInt(Item);
  }
  static constexpr const char16_t *Names[12] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                                u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
  for (Integer I = 0; I < 12; ++I) {
    // The abbreviation must be the whole item. "May" and "MAY" give 5, while "June" raises, and
    // the exception passes through ScanDate instead of becoming a false result.
    if (Item.size() == 3 && StartsWithText(Item, 0, Names[I])) {
      return I + 1;
    }
  }
  throw EConvertError(u"Month is out of range");
}

// ScanDate reads number, separator, number or month, separator, number. The caller
// restores the position when it fails.
bool ScanDate(TScanner &Sc, bool UseDateStyle, TDateStyle Style, TDateOrder Order, const TFormatSettings &Settings,
              TDateFields &Date) {
  Integer N1 = 0;
  size_t Digits1 = 0;
  Sc.SkipBlanks();
  if (!Sc.ReadNumber(N1, Digits1)) {
    return false;
  }
  // With a date style the style fixes the separator and the caller's order stands. In free-form
  // text, four digits followed directly by "-" are read as year-month-day whatever the locale
  // says, so "2024-05-06" reads everywhere; other text follows the locale's separator and order.
  WideChar Sep;
  if (UseDateStyle) {
    Sep = Style == TDateStyle::dsSQL ? u'/' : (Style == TDateStyle::dsGerman ? u'.' : u'-');
  } else if (Digits1 == 4 && Sc.Peek(u'-')) {
    Sep = u'-';
    Order = TDateOrder::doYMD;
  } else {
    Sep = Settings.DateSeparator;
    Order = LocaleDateOrder(Settings);
  }
  Sc.SkipBlanks();
  if (!Sc.Peek(Sep)) {
    return false;
  }
  ++Sc.P;
  // The middle item is everything up to the next separator, trimmed. That lets it be a month name
  // or have blanks around it, as in "06 - May - 2024".
  const size_t Next = Sc.S.find(Sep, Sc.P);
  if (Next == StringView::npos) {
    return false;
  }
  const String Item = Trim(Sc.S.substr(Sc.P, Next - Sc.P));
  Sc.P = Next + 1;
  Integer N3 = 0;
  size_t Digits3 = 0;
  Sc.SkipBlanks();
  if (!Sc.ReadNumber(N3, Digits3)) {
    return false;
  }
  // The digits as typed are counted, not the value: "24" is given a century below, but "0024"
  // stays the year 24.
  size_t YearDigits = Digits3;
  switch (Order) {
    case TDateOrder::doMDY:
      // In this order the middle item is the day, so it must be a number; the other orders pass it
      // to MonthItem, which also takes names.
      Date = {N3, N1, StrToInt(Item)};
      break;
    case TDateOrder::doYMD:
      Date = {N1, MonthItem(Item), N3};
      YearDigits = Digits1;
      break;
    case TDateOrder::doDMY:
    case TDateOrder::doShowTime:
    case TDateOrder::doHideTime:
      Date = {N3, MonthItem(Item), N1};
      break;
  }
  if (YearDigits <= 2) {
    if (UseDateStyle) {
      // Server text pivots at 70: 69 becomes 2069 and 70 becomes 1970.
      Date.Year += Date.Year < 70 ? 2000 : 1900;
    } else {
      const Integer Window = Settings.TwoDigitYearCenturyWindow;
      // The window puts a short year into the hundred years that start at Earliest. With the
      // current year 2024 and a window of 50, Earliest is 1974: 80 becomes 1980, while 30 first
      // becomes 1930, lies before 1974 and moves on to 2030. A window of 0 keeps the current
      // century.
      const Integer Earliest = static_cast<Integer>(CurrentYear()) - Window;
      Date.Year += Earliest / 100 * 100;
      if (Window > 0 && Date.Year < Earliest) {
        Date.Year += 100;
      }
    }
  }
  // One separator after the last number is accepted, for locales that write "06.05.2024.".
  if (Sc.Peek(Settings.DateSeparator)) {
    ++Sc.P;
  }
  return true;
}

// MatchAmPm: the locale AM word or "AM" gives 0, the PM word or "PM" 12. A word that
// runs on into further letters ("America/...") does not count.
bool MatchAmPm(TScanner &Sc, const TFormatSettings &Settings, Integer &Adjust) {
  const struct {
    StringView Word;
    Integer Adjust;
  } Words[] = {{Settings.TimeAMString, 0}, {u"AM", 0}, {Settings.TimePMString, 12}, {u"PM", 12}};
  for (const auto &W : Words) {
    if (StartsWithText(Sc.S, Sc.P, W.Word)) {
      const size_t End = Sc.P + W.Word.size();
      // A rejected word does not end the search. With the locale word "a" and the text "am", the
      // first entry fails because "m" follows, and the "AM" entry then matches.
      if (End < Sc.S.size() && IsLetter(Sc.S[End])) {
        continue;
      }
      Sc.P = End;
      Adjust = W.Adjust;
      return true;
    }
  }
  return false;
}

// On failure the skipped blanks are given back, so the position is the same as before the call.
bool MatchAmPmAfterBlanks(TScanner &Sc, const TFormatSettings &Settings, Integer &Adjust) {
  const size_t Save = Sc.P;
  Sc.SkipBlanks();
  if (MatchAmPm(Sc, Settings, Adjust)) {
    return true;
  }
  Sc.P = Save;
  return false;
}

// ReadNumericZone: after "+" or "-", hours[:minutes[:seconds]], or 1 to 6 digits read as
// hh, hhmm or hhmmss (ISO 8601). An offset of more than a day, or minutes or seconds
// of 60 or more, do not read.
bool ReadNumericZone(TScanner &Sc, WideChar TimeSep, Integer &Zone) {
  // The caller must have seen the sign at Sc.P; it is read here without a check.
  const bool Negative = Sc.S[Sc.P] == u'-';
  ++Sc.P;
  const size_t Start = Sc.P;
  while (Sc.P < Sc.S.size() && IsDigit(Sc.S[Sc.P])) {
    ++Sc.P;
  }
  const size_t Count = Sc.P - Start;
  // The limit of six digits also keeps the sum in DigitsAt far inside 32 bits.
  if (Count == 0 || Count > 6) {
    return false;
  }
  auto DigitsAt = [&](size_t From, size_t N) {
    Integer V = 0;
    for (size_t I = From; I < From + N; ++I) {
      V = V * 10 + (Sc.S[I] - u'0');
    }
    return V;
  };
  Integer H = 0;
  Integer M = 0;
  Integer S = 0;
  if (Sc.Peek(TimeSep)) {
    H = DigitsAt(Start, Count);
    ++Sc.P;
    if (!Sc.ReadNumber(M)) {
      return false;
    }
    if (Sc.Peek(TimeSep)) {
      ++Sc.P;
      if (!Sc.ReadNumber(S)) {
        return false;
      }
    }
  } else {
    // Minutes and seconds take two digits each from the right and the hour gets the rest, so odd
    // counts have a one-digit hour: "530" is 5:30, "0530" is 05:30 and "53000" is 5:30:00.
    const size_t HourDigits = Count <= 2 ? Count : (Count <= 4 ? Count - 2 : Count - 4);
    H = DigitsAt(Start, HourDigits);
    if (Count > 2) {
      M = DigitsAt(Start + HourDigits, 2);
    }
    if (Count > 4) {
      S = DigitsAt(Start + HourDigits + 2, 2);
    }
  }
  // The single limits come first, so the products are computed on small numbers only; M and S may
  // be as large as ReadNumber allows. Exactly 24 hours (86400) passes, 24:01 does not.
  if (H > 24 || M > 59 || S > 59 || H * 3600 + M * 60 + S > 86400) {
    return false;
  }
  const Integer Seconds = H * 3600 + M * 60 + S;
  // East of UTC is positive: "+05:30" gives 19800 and "-08" gives -28800.
  Zone = Negative ? -Seconds : Seconds;
  return true;
}

// ScanTime reads [AM/PM] hour[:minute[:second[.fraction]]] [AM/PM] [zone] [AM/PM]; the
// AM/PM words and the locale separators only in locale mode. The caller restores the
// position when it fails.
bool ScanTime(TScanner &Sc, bool Locale, const TFormatSettings &Settings, TTimeFields &Time) {
  Time = TTimeFields{};
  // -1 means that no AM/PM word has been seen yet. 0 and 12 are the hours that a found word adds.
  Integer Adjust = -1;
  Sc.SkipBlanks();
  if (Locale && MatchAmPm(Sc, Settings, Adjust)) {
    Sc.SkipBlanks();
  }
  if (!Sc.ReadNumber(Time.Hour)) {
    return false;
  }
  const WideChar TimeSep = Locale ? Settings.TimeSeparator : u':';
  const WideChar DecimalSep = Locale ? Settings.DecimalSeparator : u'.';
  if (Sc.Peek(TimeSep)) {
    ++Sc.P;
    if (!Sc.ReadNumber(Time.Minute)) {
      return false;
    }
    if (Sc.Peek(TimeSep)) {
      ++Sc.P;
      if (!Sc.ReadNumber(Time.Second)) {
        return false;
      }
      // A point is accepted beside the locale's decimal separator.
      if (Sc.Peek(DecimalSep) || Sc.Peek(u'.')) {
        ++Sc.P;
        size_t Count = 0;
        Integer Nanos = 0;
        while (Sc.P < Sc.S.size() && IsDigit(Sc.S[Sc.P])) {
          // Digits after the ninth are consumed but dropped, so the fraction is cut and not
          // rounded, and Nanos stays below 1000000000. The loop further down pads short fractions:
          // ".5" becomes 500000000.
          if (Count < 9) {
            Nanos = Nanos * 10 + (Sc.S[Sc.P] - u'0');
          }
          ++Count;
          ++Sc.P;
        }
        if (Count == 0) {
          return false;
        }
        for (size_t I = Count; I < 9; ++I) {
          Nanos *= 10;
        }
        Time.Nanoseconds = Nanos;
      }
    }
  }
  // This must come before the zone, or the "PM" of "5:30 PM +02" would be looked up as a zone
  // name.
  if (Locale && Adjust < 0) {
    MatchAmPmAfterBlanks(Sc, Settings, Adjust);
  }
  const size_t Save = Sc.P;
  Sc.SkipBlanks();
  if (Sc.Peek(u'+') || Sc.Peek(u'-')) {
    if (!ReadNumericZone(Sc, TimeSep, Time.Zone)) {
      return false;
    }
  } else if (!Sc.AtEnd()) {
    // A zone name runs to the next blank. If the lookup does not know it, the position goes back
    // to before the blanks and the word is left to the caller, which may find "BC" or "AD" there.
    const size_t End = Sc.S.find(Blank, Sc.P);
    const StringView Name = Sc.S.substr(Sc.P, End == StringView::npos ? StringView::npos : End - Sc.P);
    Integer Offset = 0;
    if (TPgTimeZones::Lookup(Name, Offset)) {
      Time.Zone = Offset;
      Sc.P += Name.size();
    } else {
      Sc.P = Save;
    }
  } else {
    Sc.P = Save;
  }
  // Here the word may follow the zone, as in "5:30 +02 PM". It is tried only if none was found
  // before, so a second word stays unread and the caller refuses the text.
  if (Locale && Adjust < 0) {
    MatchAmPmAfterBlanks(Sc, Settings, Adjust);
  }
  if (Adjust >= 0) {
    if (Time.Hour < 1 || Time.Hour > 12) {
      return false;
    }
    // The remainder turns 12 into 0 before the adjustment: 12 AM is 0, 12 PM is 12 and 5 PM is 17.
    // Hours outside 1 to 12 do not go with an AM/PM word.
    Time.Hour = Time.Hour % 12 + Adjust;
  }
  return true;
}

}  // namespace

void TCustomPgTimeStamp::FromString(StringView Value, Integer &Days, Int64 &Ticks, Integer &TimeZoneOffset,
                                    bool DateUsed, bool TimeUsed, bool UseDateStyle, TDateStyle DateStyle,
                                    TDateOrder DateOrder) {
  const TFormatSettings &Settings = DefaultFormatSettings();
  auto Invalid = [DateUsed, TimeUsed]() {
    throw EConvertError(DateUsed && TimeUsed ? u"Invalid TIMESTAMP string"
                                             : (TimeUsed ? u"Invalid TIME string" : u"Invalid DATE string"));
  };
  // Set before anything can return, so that an infinity also reports no zone. Days and Ticks, in
  // contrast, are written only once the text has been read in full.
  TimeZoneOffset = NoTimeZone;
  TScanner Sc{Value};
  Sc.SkipBlanks();
  if (Sc.AtEnd()) {
    Invalid();
  }
  // Infinity exists for timestamps only. The word may have a sign, and nothing but blanks may
  // follow it. If the word is not there, the scan starts again at position 0 below, which undoes
  // the step over the sign.
  if (DateUsed && TimeUsed) {
    const bool Negative = Sc.Peek(u'-');
    if (Negative || Sc.Peek(u'+')) {
      ++Sc.P;
    }
    if (StartsWithText(Value, Sc.P, u"INFINITY")) {
      Sc.P += 8;
      Sc.SkipBlanks();
      if (!Sc.AtEnd()) {
        Invalid();
      }
      Ticks = Negative ? NegInfinityTicks : PosInfinityTicks;
      Days = 0;
      return;
    }
  }
  Sc.P = 0;
  TDateFields Date;
  TTimeFields Time;
  bool DateFound = false;
  bool TimeFound = false;
  size_t Save = 0;
  if (!UseDateStyle) {
    if (DateUsed) {
      DateFound = ScanDate(Sc, false, DateStyle, DateOrder, Settings, Date);
      if (!DateFound) {
        Sc.P = Save;
      }
    }
    // After a failed date scan the time is tried from the start of the text, so a timestamp may be
    // a time alone (its day is then 0, 2000-01-01) or a date alone (its ticks are then 0).
    if (TimeUsed && !Sc.AtEnd()) {
      Save = Sc.P;
      TimeFound = ScanTime(Sc, true, Settings, Time);
      if (!TimeFound) {
        Sc.P = Save;
        // A failed ScanTime may have filled some fields already, so they are cleared together with
        // the position.
        Time = TTimeFields{};
      }
    }
    if (!DateFound && !TimeFound) {
      Invalid();
    }
  } else {
    // The date is scanned even when the caller wants only a time; DateFound below then ignores it.
    // For "12:30:00" the scan stops at the colon and the position returns to 0.
    const bool DateScanned = ScanDate(Sc, true, DateStyle, DateOrder, Settings, Date);
    if (!DateScanned) {
      Sc.P = Save;
      Date = TDateFields{};
    }
    const bool TextLeft = !Sc.AtEnd();
    if (TextLeft) {
      Save = Sc.P;
      // A failure here is not yet an error. In "0044-03-15 BC" the time scan finds no hour, the
      // position goes back and the time stays zero, and the era check below takes "BC". Other
      // remaining text is refused at the end.
      if (!ScanTime(Sc, false, Settings, Time)) {
        Sc.P = Save;
        Time = TTimeFields{};
      }
    }
    // The server's own output: hour, minute and second may reach their upper bound
    // here and are refused only when the value is stored.
    if (Date.Month < 1 || Date.Month > 12) {
      throw EConvertError(u"Month is out of range");
    }
    // The month must have passed its check first, because DaysOfMonth uses it as an index.
    if (Date.Day < 1 || Date.Day > DaysOfMonth(Date.Year, Date.Month)) {
      throw EConvertError(u"Day is out of range");
    }
    if (Time.Hour < 0 || Time.Hour > 24) {
      throw EConvertError(u"Hour is out of range");
    }
    if (Time.Minute < 0 || Time.Minute > 60) {
      throw EConvertError(u"Minute is out of range");
    }
    if (Time.Second < 0 || Time.Second > 60) {
      throw EConvertError(u"Second is out of range");
    }
    if (Time.Nanoseconds < 0) {
      throw EConvertError(u"MilliSecond is out of range");
    }
    DateFound = DateUsed && DateScanned;
    TimeFound = TimeUsed && TextLeft;
  }
  if (!Sc.AtEnd() && DateFound) {
    Save = Sc.P;
    Sc.SkipBlanks();
    if (StartsWithText(Value, Sc.P, u"BC")) {
      // Years before Christ are held as negative numbers without a year 0: "0044-03-15 BC" gives
      // -44, the form DateToDays expects.
      Date.Year = -Date.Year;
      Sc.P += 2;
    } else if (StartsWithText(Value, Sc.P, u"AD")) {
      Sc.P += 2;
    } else {
      Sc.P = Save;
    }
  }
  Sc.SkipBlanks();
  // This is where text that no scan consumed is refused, such as the tail of "2024-05-06 xyz".
  if (!Sc.AtEnd()) {
    Invalid();
  }
  // Both conversions can raise, so they go into locals first and the caller's Days and Ticks
  // change only when both succeed. For free-form text these are the range checks.
  const Integer D = DateFound ? DateToDays(Date.Year, Date.Month, Date.Day) : 0;
  const Int64 T = TimeFound ? TimeToTicks(Time.Hour, Time.Minute, Time.Second, Time.Nanoseconds) : 0;
  Days = D;
  Ticks = T;
  TimeZoneOffset = Time.Zone;
}

// ---- Formatter --------------------------------------------------------------------------

namespace {

// Width is a minimum: 7 with width 2 gives "07", but 12024 with width 4 is written in full.
void AppendNumber(String &Out, Int64 Value, size_t Width) {
  if (Value < 0) {
    Out.push_back(u'-');
    Value = -Value;
  }
  char Buf[24];
  const auto Res = std::to_chars(Buf, Buf + sizeof(Buf), static_cast<UInt64>(Value));
  const size_t Len = static_cast<size_t>(Res.ptr - Buf);
  for (size_t I = Len; I < Width; ++I) {
    Out.push_back(u'0');
  }
  for (size_t I = 0; I < Len; ++I) {
    Out.push_back(static_cast<WideChar>(Buf[I]));
  }
}

// Expands one format for one value. The time is split at once, the date only when a date field
// asks for it, and FDateUsed afterwards tells ConvertToString whether an era mark may be needed.
// The settings are held by reference and must outlive the object.
class TFormatter {
 public:
  TFormatter(Integer Days, Int64 Ticks, const TFormatSettings &Settings) : FDays(Days), FSettings(Settings) {
    TCustomPgTimeStamp::TicksToTime(Ticks, FHour, FMinute, FSecond, FNanoseconds);
    FOut.reserve(128);
  }

  // Run expands Format; a locale format named inside an expanded one writes nothing.
  void Run(StringView Format, int Level);

  String &Out() noexcept { return FOut; }
  bool DateUsed() const noexcept { return FDateUsed; }
  Integer Year() const noexcept { return FYear; }

 private:
  // The date is decoded at most once. Formats with no date field never reach DaysToDate, which
  // accepts a limited range of days. Day names come from FDays directly, so a day name alone does
  // not count as a date field.
  void EnsureDate() {
    if (!FDateDecoded) {
      TCustomPgTimeStamp::DaysToDate(FDays, FYear, FMonth, FDay);
      FDateDecoded = true;
    }
    FDateUsed = true;
  }
  Integer DayOfWeekIndex() const noexcept {
    // Day 0, 2000-01-01, was a Saturday: (0 - 1) % 7 is -1 in C++, and adding 7 gives 6. Day 1
    // gives 0, Sunday.
    Integer R = (FDays - 1) % 7;
    if (R < 0) {
      R += 7;
    }
    return R;  // 0 = Sunday
  }
  // Only the outer format may expand a locale format. This stops endless recursion when a locale
  // format names itself or another one.
  void Expand(StringView Format, int Level) {
    if (Level == 0) {
      Run(Format, 1);
    }
  }
  static bool TwelveHourAhead(StringView Format, size_t From) noexcept;

  Integer FDays;
  const TFormatSettings &FSettings;
  Integer FHour = 0;
  Integer FMinute = 0;
  Integer FSecond = 0;
  Integer FNanoseconds = 0;
  Integer FYear = 0;
  Integer FMonth = 0;
  Integer FDay = 0;
  bool FDateDecoded = false;
  bool FDateUsed = false;
  bool FAmPmWritten = false;
  String FOut;
};

// Tells whether an AM/PM marker comes after an hour field and before the next one, so that the
// hour is written in 12-hour form before the marker is reached. Quoted text is skipped, and the
// first unquoted "A" decides.
bool TFormatter::TwelveHourAhead(StringView Format, size_t From) noexcept {
  for (size_t I = From; I < Format.size(); ++I) {
    const WideChar C = Format[I];
    if (C == u'\'' || C == u'"') {
      const size_t End = Format.find(C, I + 1);
      if (End == StringView::npos) {
        return false;
      }
      I = End;
      continue;
    }
    const WideChar U = Upper(C);
    if (U == u'H') {
      return false;
    }
    if (U == u'A') {
      return StartsWithText(Format, I, u"AM/PM") || StartsWithText(Format, I, u"A/P") ||
             StartsWithText(Format, I, u"AMPM");
    }
  }
  return false;
}

void TFormatter::Run(StringView Format, int Level) {
  // Only letter fields update LastToken; quoted text, separators and other characters skip the
  // assignment at the end of the loop. So in "hh:mm" the "mm" still sees H before it.
  WideChar LastToken = 0;
  size_t I = 0;
  while (I < Format.size()) {
    const WideChar C = Format[I];
    if (C == u'\'' || C == u'"') {
      const size_t End = Format.find(C, I + 1);
      // Without a closing quote, the rest of the format is copied as literal text.
      const size_t Stop = End == StringView::npos ? Format.size() : End;
      FOut.append(Format.substr(I + 1, Stop - I - 1));
      I = End == StringView::npos ? Format.size() : End + 1;
      continue;
    }
    if (C == u'/' || C == u':') {
      const WideChar Sep = C == u'/' ? FSettings.DateSeparator : FSettings.TimeSeparator;
      if (Sep != 0) {
        FOut.push_back(Sep);
      }
      ++I;
      continue;
    }
    if (!IsLetter(C)) {
      FOut.push_back(C);
      ++I;
      continue;
    }
    const WideChar U = Upper(C);
    size_t Count = 1;
    while (I + Count < Format.size() && Upper(Format[I + Count]) == U) {
      ++Count;
    }
    const bool Noon = FHour >= 12;
    switch (U) {
      case u'A':
        if (StartsWithText(Format, I, u"AM/PM")) {
          // The marker is copied from the format, which keeps its case: "am/pm" at 15:00 writes
          // "pm". Count is then set to the marker's length, so that the loop steps over all of it.
          FOut.append(Format.substr(Noon ? I + 3 : I, 2));
          FAmPmWritten = true;
          Count = 5;
        } else if (StartsWithText(Format, I, u"A/P")) {
          FOut.push_back(Format[Noon ? I + 2 : I]);
          FAmPmWritten = true;
          Count = 3;
        } else if (StartsWithText(Format, I, u"AMPM")) {
          FOut.append(Noon ? FSettings.TimePMString : FSettings.TimeAMString);
          FAmPmWritten = true;
          Count = 4;
        } else if (Count >= 3) {
          FOut.append(Count >= 4 ? FSettings.LongDayNames[DayOfWeekIndex()]
                                 : FSettings.ShortDayNames[DayOfWeekIndex()]);
        } else {
          FOut.append(Format.substr(I, Count));
        }
        break;
      case u'Y':
        EnsureDate();
        if (Count <= 2) {
          // Years before Christ are written without a sign; ConvertToString adds " BC" at the end.
          AppendNumber(FOut, (FYear < 0 ? -FYear : FYear) % 100, 2);
        } else {
          AppendNumber(FOut, FYear < 0 ? -FYear : FYear, 4);
        }
        break;
      case u'M':
        // M directly after an hour field means minutes, otherwise the month: "hh:mm" ends in
        // minutes, "yyyy-mm" in the month.
        if (LastToken == u'H') {
          AppendNumber(FOut, FMinute, Count > 2 ? 2 : Count);
        } else {
          EnsureDate();
          if (Count <= 2) {
            AppendNumber(FOut, FMonth, Count);
          } else {
            FOut.append(Count == 3 ? FSettings.ShortMonthNames[FMonth - 1] : FSettings.LongMonthNames[FMonth - 1]);
          }
        }
        break;
      case u'D':
        if (Count <= 2) {
          EnsureDate();
          AppendNumber(FOut, FDay, Count);
        } else if (Count == 3) {
          FOut.append(FSettings.ShortDayNames[DayOfWeekIndex()]);
        } else if (Count == 4) {
          FOut.append(FSettings.LongDayNames[DayOfWeekIndex()]);
        } else {
          Expand(Count == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat, Level);
        }
        break;
      case u'H': {
        Integer Hour = FHour;
        if (FAmPmWritten || TwelveHourAhead(Format, I + Count)) {
          // Hours 0 and 12 both become 12, and 15 becomes 3.
          Hour = Hour % 12 == 0 ? 12 : Hour % 12;
        }
        AppendNumber(FOut, Hour, Count > 2 ? 2 : Count);
        break;
      }
      case u'N':
        AppendNumber(FOut, FMinute, Count > 2 ? 2 : Count);
        break;
      case u'S':
        AppendNumber(FOut, FSecond, Count > 2 ? 2 : Count);
        break;
      case u'Z':
        // The value is in whole microseconds; four or more letters pad it to six digits, so
        // 1500000 nanoseconds give "001500".
        AppendNumber(FOut, FNanoseconds / 1000, Count > 3 ? 6 : Count);
        break;
      case u'T':
        Expand(Count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, Level);
        break;
      case u'C':
        // Both parts run at level 1, so a locale format that contains "c" writes nothing for it.
        if (Level == 0) {
          Run(FSettings.ShortDateFormat, 1);
          FOut.push_back(u' ');
          Run(FSettings.LongTimeFormat, 1);
        }
        break;
      default:
        FOut.append(Format.substr(I, Count));
        break;
    }
    LastToken = U;
    I += Count;
  }
}

constexpr StringView IsoDateFormat = u"YYYY-MM-DD";
// ConvertToString compares with these two formats exactly, including case; "yyyy-mm-dd" takes the
// general path. A change to either format needs the same change in FormatIso, which writes the
// fields by hand.
constexpr StringView IsoStampFormat = u"YYYY-MM-DD HH:NN:SS.ZZZZZZ";

// PutDigits: Value at P as AppendNumber writes it (a sign, then the decimal digits
// zero-padded to Width); answers the end.
WideChar *PutDigits(WideChar *P, Int64 Signed, size_t Width) noexcept {
  if (Signed < 0) {
    *P++ = u'-';
  }
  // The negation is done in unsigned arithmetic, because the magnitude of the smallest Int64 does
  // not fit an Int64. Digits has 20 places, the length of the largest UInt64.
  UInt64 Value = Signed < 0 ? 0 - static_cast<UInt64>(Signed) : static_cast<UInt64>(Signed);
  WideChar Digits[20];
  size_t Len = 0;
  do {
    Digits[Len++] = static_cast<WideChar>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (size_t I = Len; I < Width; ++I) {
    *P++ = u'0';
  }
  while (Len > 0) {
    *P++ = Digits[--Len];
  }
  return P;
}

// FormatIso: the text the formatter writes for IsoDateFormat (WithTime false) or
// IsoStampFormat, without walking the format; Year is the calendar year.
String FormatIso(Integer Days, Int64 Ticks, bool WithTime, const TFormatSettings &Settings, Integer &Year) {
  // The longest text, with a ten-digit year, stays well below 64 characters.
  WideChar Buf[64];
  WideChar *P = Buf;
  Integer Month = 0;
  Integer Day = 0;
  TCustomPgTimeStamp::DaysToDate(Days, Year, Month, Day);
  P = PutDigits(P, Year < 0 ? -static_cast<Int64>(Year) : Year, 4);
  *P++ = u'-';
  P = PutDigits(P, Month, 2);
  *P++ = u'-';
  P = PutDigits(P, Day, 2);
  if (WithTime) {
    Integer Hour = 0;
    Integer Minute = 0;
    Integer Second = 0;
    Integer Nanoseconds = 0;
    TCustomPgTimeStamp::TicksToTime(Ticks, Hour, Minute, Second, Nanoseconds);
    *P++ = u' ';
    P = PutDigits(P, Hour, 2);
    // A separator of 0 is left out, as Run does for ":".
    if (Settings.TimeSeparator != 0) {
      *P++ = Settings.TimeSeparator;
    }
    P = PutDigits(P, Minute, 2);
    if (Settings.TimeSeparator != 0) {
      *P++ = Settings.TimeSeparator;
    }
    P = PutDigits(P, Second, 2);
    *P++ = u'.';
    P = PutDigits(P, Nanoseconds / 1000, 6);
  }
  return String(Buf, static_cast<size_t>(P - Buf));
}

}  // namespace

String TCustomPgTimeStamp::ConvertToString(Integer Days, Int64 Ticks, bool HasTimeZone, Integer TimeZoneOffset,
                                           StringView Format) {
  // The markers are tested before anything is decoded, since they are not times of day. Days, zone
  // and format are ignored for them.
  if (Ticks == PosInfinityTicks) {
    return u"infinity";
  }
  if (Ticks == NegInfinityTicks) {
    return u"-infinity";
  }
  const TFormatSettings &Settings = DefaultFormatSettings();
  String Out;
  bool DateUsed = true;
  Integer Year = 0;
  // The forms literals are written in go straight to text.
  if (Format == IsoDateFormat || Format == IsoStampFormat) {
    Out = FormatIso(Days, Ticks, Format == IsoStampFormat, Settings, Year);
  } else {
    TFormatter F(Days, Ticks, Settings);
    F.Run(Format.empty() ? StringView(u"C") : Format, 0);
    // Only the text is moved out of the formatter; its date flag and year can still be read
    // afterwards.
    Out = std::move(F.Out());
    DateUsed = F.DateUsed();
    Year = F.Year();
  }
  if (HasTimeZone) {
    // The offset is widened before the sign is dropped, so the negation cannot overflow. -19800
    // gives "-", then 19800 / 3600 = 05 and 1800 / 60 = 30: "-05:30".
    const Int64 Offset = TimeZoneOffset < 0 ? -static_cast<Int64>(TimeZoneOffset) : TimeZoneOffset;
    Out.push_back(TimeZoneOffset < 0 ? u'-' : u'+');
    AppendNumber(Out, Offset / 3600, 2);
    const Int64 Minutes = Offset % 3600 / 60;
    const Int64 Seconds = Offset % 60;
    // Zero minutes are still written when there are seconds, or the seconds would read as minutes:
    // 18020 gives "+05:00:20".
    if (Minutes != 0 || Seconds != 0) {
      Out.push_back(Settings.TimeSeparator);
      AppendNumber(Out, Minutes, 2);
    }
    if (Seconds != 0) {
      Out.push_back(Settings.TimeSeparator);
      AppendNumber(Out, Seconds, 2);
    }
  }
  // The era comes after the zone, the order in which FromString reads them back. A format without
  // a date field gets none.
  if (DateUsed && Year < 0) {
    Out.append(u" BC");
  }
  return Out;
}

}  // namespace qn
