// HTTP dates (RFC 9110 section 5.6.7): the preferred IMF-fixdate form is written; the
// RFC 850 and asctime forms are read as well.
#include "base/RkFunctions.h"
#include "runtime/DateUtils.h"

namespace qn {

namespace {

constexpr const char16_t *kDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const char16_t *kMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Month abbreviations accepted on input, by month; searched row by row.
constexpr const char16_t *kMonthTable[7][12] = {
    {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN", u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"},
    {u"ENO", u"FBRO", u"MZO", u"AB", u"", u"", u"", u"AGTO", u"SBRE", u"OBRE", u"NBRE", u"DBRE"},
    {u"JANV", u"F\u00C9V", u"MARS", u"AVR", u"MAI", u"JUIN", u"JUIL", u"AO\u00DB", u"", u"", u"", u"D\u00C9C"},
    {u"", u"F\u00C9VR", u"", u"", u"", u"", u"JUI", u"AO\u00DBT", u"", u"", u"", u""},
    {u"", u"", u"MRZ", u"", u"", u"", u"", u"", u"", u"OKT", u"", u"DEZ"},
    {u"", u"", u"MRT", u"", u"MEI", u"", u"", u"", u"", u"", u"", u""},
    {u"", u"", u"", u"", u"MAJ", u"JUNE", u"JULY", u"AVG", u"SEPT", u"", u"", u""},
};

// Trimming the rest keeps runs of blanks from producing empty tokens, as in the asctime form "Nov
// 6", where a one-digit day is padded.
String CutToken(String &S, StringView Delimiter) {
  String Token = CutFirstToken(S, Delimiter);
  S = TrimLeft(S);
  return Token;
}

bool IsInteger(StringView S, Integer &Value) { return TryStrToInt(S, Value); }

}  // namespace

// The whole text must match a three-letter name, so "Sunday" gives 0; TryParseHttpDate therefore
// passes just the first three characters.
Integer DayOfWeekByName(StringView S) {
  for (Integer I = 0; I < 7; ++I) {
    if (AnsiSameText(S, kDayNames[I])) {
      return I + 1;
    }
  }
  return 0;
}

Integer MonthByName(StringView S) {
  if (S.empty()) {
    return 0;
  }
  for (const auto &Row : kMonthTable) {
    for (Integer M = 0; M < 12; ++M) {
      // Empty slots in the table are skipped. The match is on the whole text, so "January" gives 0
      // while "June" is found in the last row.
      if (Row[M][0] != 0 && AnsiSameText(S, Row[M])) {
        return M + 1;
      }
    }
  }
  return 0;
}

// Day and month names come from the fixed English tables, so the text doesn't follow the locale.
String DateTimeToHttpDate(TDateTime Value) {
  Word Year, Month, Day, Hour, Min, Sec, MSec;
  DecodeDateTime(Value, Year, Month, Day, Hour, Min, Sec, MSec);
  Word Dow = DayOfWeek(Value);
  QN_ASSERT(Dow >= 1 && Dow <= 7, u"DateTimeToHttpDate: day of the week");
  QN_ASSERT(Month >= 1 && Month <= 12, u"DateTimeToHttpDate: month");
  String S = kDayNames[Dow - 1];
  S += u", ";
  S += TwoDigitText(Day);
  S += u' ';
  S += kMonthNames[Month - 1];
  S += u' ';
  S += IntToStr(Year);
  S += u' ';
  S += TwoDigitText(Hour);
  S += u':';
  S += TwoDigitText(Min);
  S += u':';
  S += TwoDigitText(Sec);
  S += u" GMT";
  return S;
}

// Consumes Text from the left: day name, day and month in either order, year, then the time. A
// failure can leave Text partly consumed, so a caller that still needs the original must keep a
// copy.
bool TryParseHttpDate(String &Text, TDateTime &Value) {
  Value = 0;
  Text = Trim(Text);
  if (Text.empty()) {
    return false;
  }
  try {
    // A leading day name ("Sun," "Sunday," "Sun") is skipped.
    if (DayOfWeekByName(StringView(Text).substr(0, 3)) != 0) {
      // "Sun,06 Nov 1994" has no blank after the comma; without one the cut below would remove the
      // day number along with the name.
      if (Text.size() >= 5 && Text[3] == u',' && Text[4] != u' ') {
        Text.insert(4, u" ");
      }
      CutToken(Text, u" ");
    }
    // RFC 850 separates the date by "-", the other forms by blanks.
    size_t Blank = Text.find(u' ');
    // The search starts at 1 so that a leading minus isn't taken for a separator. Only a dash
    // before the first blank counts, which leaves later ones, as in a zone offset, without effect.
    size_t Dash = Text.find(u'-', 1);
    const String Separator = Dash != String::npos && Dash < Blank ? u"-" : u" ";
    Integer Day = 1;
    Integer Month;
    Integer N;
    if (MonthByName(GetFirstToken(Text, Separator)) == 0) {
      // A day that isn't a number is still consumed, and Day stays 1.
      if (IsInteger(CutToken(Text, Separator), N)) {
        Day = N;
      }
      Month = MonthByName(CutToken(Text, Separator));
    } else {
      Month = MonthByName(CutToken(Text, Separator));
      if (IsInteger(CutToken(Text, Separator), N)) {
        Day = N;
      }
    }
    // asctime puts the time before the year: set it aside and put it back.
    String YearText = CutToken(Text, u" ");
    Integer Year;
    if (!IsInteger(YearText, Year)) {
      // For "08:49:37 1994" the first token is no number, so "1994" becomes the year and Text is
      // rebuilt with the time in front, as the other forms have it.
      String TimeText = YearText;
      YearText = CutToken(Text, u" ");
      if (!IsInteger(YearText, Year)) {
        Value = 0;
        return false;
      }
      Text = TimeText + u" " + Text;
    }
    // The length of the text decides, not the value: "94" gives 1994, "49" gives 2049, "100" gives
    // 2000, and "0094" stays 94.
    if (YearText.size() == 2) {
      Year += Year < 50 ? 2000 : 1900;
    } else if (YearText.size() == 3) {
      Year += 1900;
    }
    // An unknown month arrives here as 0 and is refused. The ranges are tested before the casts to
    // Word, which would wrap larger numbers into plausible ones.
    if (Year < 1 || Year > 9999 || Month < 1 || Day < 1 || Day > 31 ||
        !TryEncodeDate(static_cast<Word>(Year), static_cast<Word>(Month), static_cast<Word>(Day), Value)) {
      Value = 0;
      return false;
    }
    bool Morning = false;
    bool Afternoon = false;
    // The marker is matched in upper case only, and whatever follows it is cut off with it.
    size_t P = Text.find(u"AM");
    if (P != String::npos) {
      Morning = true;
      Text.resize(P);
    } else if ((P = Text.find(u"PM")) != String::npos) {
      Afternoon = true;
      Text.resize(P);
    }
    Blank = Text.find(u' ');
    size_t Dot = Text.find(u'.');
    const String TimeSeparator = Dot != String::npos && Dot < Blank ? u"." : u":";
    // Without a time separator the date stands alone at midnight, and the remaining text is handed
    // back as the rest.
    if (Text.find(TimeSeparator) != String::npos) {
      String TimeText = CutFirstToken(Text, u" ");
      // Missing or unreadable parts count as 0: "08:49" leaves TimeText empty after the minutes,
      // so the seconds are 0.
      Integer Hour = StrToIntDef(CutFirstToken(TimeText, TimeSeparator), 0);
      Integer Min = StrToIntDef(CutFirstToken(TimeText, TimeSeparator), 0);
      Integer Sec = StrToIntDef(TimeText, 0);
      // On the 12-hour clock 12 AM becomes hour 0, 12 PM stays 12 and 1 PM becomes 13.
      if (Morning && Hour == 12) {
        Hour = 0;
      } else if (Afternoon && Hour < 12) {
        Hour += 12;
      }
      TDateTime Time;
      if (Hour < 0 || Min < 0 || Sec < 0 || Hour > 65535 || Min > 65535 || Sec > 65535 ||
          !TryEncodeTime(static_cast<Word>(Hour), static_cast<Word>(Min), static_cast<Word>(Sec), 0, Time)) {
        Value = 0;
        return false;
      }
      // Before 1899-12-30 the day number is negative but the time still counts as a magnitude, so
      // 06:00 on day -2 is -2.25 and the time must be subtracted.
      Value = Value >= 0 ? Value + Time : Value - Time;
    }
    Text = TrimLeft(Text);
    return true;
  } catch (const std::exception &) {
    Value = 0;
    return false;
  }
}

TDateTime HttpDateToDateTime(StringView Text) {
  String S(Text);
  TDateTime Value;
  // The 0 returned on failure is also the value of midnight on 1899-12-30; use TryParseHttpDate
  // where the two must be told apart.
  return TryParseHttpDate(S, Value) ? Value : 0;
}

}  // namespace qn
