// Reading dates, times and date-times from text, with the process's default settings or
// under the converter's format pattern.
#include <cmath>
#include <cstring>

#include "convert/DataConverters.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"

namespace qn {

namespace {

// The format settings the parses with a pattern use. Each such parse takes its own copy
// of the start-up record with the pattern and separator fields set, so no parse depends
// on what another (on any thread) used before it.
class TInternalFormatSettings {
 public:
  TInternalFormatSettings() {
    // Only these fields come from the process's settings; the rest stay empty or zero
    // (no month or day names, two-digit years in the current century).
    const TFormatSettings &Default = DefaultFormatSettings();
    FSettings.ThousandSeparator = 0;
    FSettings.ListSeparator = 0;
    FSettings.CurrencyString.clear();
    FSettings.CurrencyFormat = 0;
    FSettings.NegCurrFormat = 0;
    FSettings.CurrencyDecimals = 0;
    FSettings.LongDateFormat.clear();
    FSettings.ShortTimeFormat.clear();
    for (auto &Name : FSettings.ShortMonthNames) {
      Name.clear();
    }
    for (auto &Name : FSettings.LongMonthNames) {
      Name.clear();
    }
    for (auto &Name : FSettings.ShortDayNames) {
      Name.clear();
    }
    for (auto &Name : FSettings.LongDayNames) {
      Name.clear();
    }
    FSettings.TwoDigitYearCenturyWindow = 0;
    FSettings.ShortDateFormat = Default.ShortDateFormat;
    FSettings.LongTimeFormat = Default.LongTimeFormat;
    FSettings.DateSeparator = Default.DateSeparator;
    FSettings.TimeSeparator = Default.TimeSeparator;
    FSettings.DecimalSeparator = Default.DecimalSeparator;
    FSettings.TimeAMString = Default.TimeAMString;
    FSettings.TimePMString = Default.TimePMString;
  }

  // Rewrite returns the record set up for a parse with Format. DateFormat and TimeFormat are
  // null for the field the parse leaves at its start-up value. Each parse starts from the
  // start-up record, so no parse sees the pattern an earlier one (on any thread) left.
  TFormatSettings Rewrite(StringView Format, const StringView *DateFormat, const StringView *TimeFormat) const {
    TFormatSettings Settings = FSettings;
    if (DateFormat != nullptr) {
      Settings.ShortDateFormat.assign(*DateFormat);
    }
    if (TimeFormat != nullptr) {
      Settings.LongTimeFormat.assign(*TimeFormat);
    }
    Settings.DateSeparator = Format.find(u'-') != StringView::npos ? u'-' : u'.';
    Settings.DecimalSeparator = u'.';
    return Settings;
  }

 private:
  TFormatSettings FSettings;
};

TInternalFormatSettings &InternalFormatSettings() {
  static TInternalFormatSettings Instance;
  return Instance;
}

// Splits a date-time pattern at its first blank; without one, the time part is empty.
void SplitDateTimeFormat(StringView Format, StringView &DatePart, StringView &TimePart) {
  const size_t Blank = Format.find(u' ');
  if (Blank == StringView::npos) {
    DatePart = Format;
    TimePart = StringView();
  } else {
    DatePart = Format.substr(0, Blank);
    TimePart = Format.substr(Blank + 1);
  }
}

TFormatSettings FormatSettingsForDate(StringView Format) {
  return InternalFormatSettings().Rewrite(Format, &Format, nullptr);
}

TFormatSettings FormatSettingsForTime(StringView Format) {
  return InternalFormatSettings().Rewrite(Format, nullptr, &Format);
}

// The whole Format decides the separators; its parts go to the two patterns.
TFormatSettings FormatSettingsForDateTime(StringView Format) {
  StringView DatePart;
  StringView TimePart;
  SplitDateTimeFormat(Format, DatePart, TimePart);
  return InternalFormatSettings().Rewrite(Format, &DatePart, &TimePart);
}

// The fraction text of a time stamp read as nanoseconds: padded on the right with zeros
// to nine characters and read as a signed decimal integer. More than nine digits keep
// the first nine; a negative value or text that is not a decimal integer is refused.
bool FractionTextToNanoseconds(StringView Fraction, LongWord &Nanoseconds) {
  size_t Start = 0;
  bool Negative = false;
  if (!Fraction.empty() && (Fraction[0] == u'+' || Fraction[0] == u'-')) {
    Negative = Fraction[0] == u'-';
    Start = 1;
  }
  const StringView Digits = Fraction.substr(Start);
  if (Digits.empty() || Digits.find_first_not_of(u"0123456789") != StringView::npos) {
    return false;
  }
  // Start + digits padded to nine characters in all, at most nine digits read.
  const size_t Width = Start + Digits.size() < 9 ? 9 - Start : Digits.size();
  Int64 Value = 0;
  for (size_t I = 0; I < Width && I < 9; ++I) {
    Value = Value * 10 + (I < Digits.size() ? Digits[I] - u'0' : 0);
  }
  if (Negative && Value != 0) {
    return false;
  }
  Nanoseconds = static_cast<LongWord>(Value);
  return true;
}

// Fills the calendar fields of a parsed date-time number; false for a value that gives
// no valid calendar date.
bool DateTimeToFields(TDateTime Value, TSQLTimeStamp &Stamp) {
  Word MSec;
  DecodeDateTime(Value, Stamp.Year, Stamp.Month, Stamp.Day, Stamp.Hour, Stamp.Minute, Stamp.Second, MSec);
  return Stamp.Month >= 1 && Stamp.Month <= 12 && Stamp.Day >= 1 &&
         Stamp.Day <= DaysInAMonth(Stamp.Year, Stamp.Month) && Stamp.Hour <= 23 && Stamp.Minute < 60 &&
         Stamp.Second < 60;
}

// Locates the fraction of the seconds in date-time text read under Settings: the digits
// behind the decimal separator that follows hours, minutes and seconds. Returns the
// position of the separator, or npos.
size_t FindSecondsFraction(StringView Text, const TFormatSettings &Settings) {
  const size_t First = Text.find(Settings.TimeSeparator);
  if (First == StringView::npos) {
    return StringView::npos;
  }
  const size_t Second = Text.find(Settings.TimeSeparator, First + 1);
  if (Second == StringView::npos) {
    return StringView::npos;
  }
  size_t Pos = Second + 1;
  while (Pos < Text.size() && Text[Pos] >= u'0' && Text[Pos] <= u'9') {
    ++Pos;
  }
  if (Pos + 1 < Text.size() && Text[Pos] == Settings.DecimalSeparator && Text[Pos + 1] >= u'0' &&
      Text[Pos + 1] <= u'9') {
    return Pos;
  }
  return StringView::npos;
}

// SplitFractions: walks Text from its end. A blank or the time separator ends the walk
// without a fraction; at the decimal separator, the text splits there when a blank
// lies anywhere before it.
void SplitFractions(StringView Text, const TFormatSettings &Settings, StringView &DateTimeText,
                    StringView &FractionText, bool &HasFraction) {
  DateTimeText = Text;
  FractionText = StringView();
  HasFraction = false;
  for (size_t I = Text.size(); I-- > 0;) {
    const WideChar C = Text[I];
    if (C == u' ' || C == Settings.TimeSeparator) {
      return;
    }
    if (C == Settings.DecimalSeparator) {
      if (Text.substr(0, I).find(u' ') != StringView::npos) {
        DateTimeText = Text.substr(0, I);
        FractionText = Text.substr(I + 1);
        HasFraction = true;
      }
      return;
    }
  }
}

}  // namespace

bool TDataConverters::TryParseSQLTimeStamp(StringView Text, StringView Format, TSQLTimeStamp &Value) {
  if (Format.empty()) {
    const StringView T = TrimView(Text);
    const TFormatSettings &Settings = DefaultFormatSettings();
    // The parse reads whole seconds; the fraction becomes nanoseconds on its own, so
    // that .9999 s neither rounds into the next second nor loses digits.
    String Whole(T);
    LongWord Fractions = 0;
    const size_t Sep = FindSecondsFraction(T, Settings);
    if (Sep != StringView::npos) {
      size_t End = Sep + 1;
      while (End < T.size() && T[End] >= u'0' && T[End] <= u'9') {
        ++End;
      }
      FractionTextToNanoseconds(T.substr(Sep + 1, End - Sep - 1), Fractions);
      Whole.erase(Sep, End - Sep);
    }
    TDateTime DateTime;
    if (TryStrToDateTime(Whole, DateTime, Settings) && DateTimeToFields(DateTime, Value)) {
      Value.Fractions = Fractions;
      return true;
    }
    Value = TSQLTimeStamp{};
    return false;
  }

  const TFormatSettings Settings = FormatSettingsForDateTime(Format);
  StringView DateTimeText;
  StringView FractionText;
  bool HasFraction;
  SplitFractions(Text, Settings, DateTimeText, FractionText, HasFraction);
  LongWord Fractions = 0;
  if (HasFraction && !FractionTextToNanoseconds(FractionText, Fractions)) {
    Value = TSQLTimeStamp{};
    return false;
  }
  TDateTime DateTime;
  const bool Parsed = TryStrToDateTime(DateTimeText, DateTime, Settings) && DateTimeToFields(DateTime, Value);
  if (!Parsed) {
    Value = TSQLTimeStamp{};
  }
  Value.Fractions = Fractions;
  return Parsed;
}

bool TDataConverters::TryParseDate(StringView Text, StringView Format, TDateTime &Value) {
  if (Format.empty()) {
    return TryStrToDateTime(TrimView(Text), Value, DefaultFormatSettings());
  }
  return TryStrToDateTime(TrimView(Text), Value, FormatSettingsForDate(Format));
}

bool TDataConverters::TryParseTime(StringView Text, StringView Format, TDateTime &Value) {
  if (Format.empty()) {
    return TryStrToDateTime(TrimView(Text), Value, DefaultFormatSettings());
  }
  return TryStrToDateTime(TrimView(Text), Value, FormatSettingsForTime(Format));
}

bool TDataConverters::TryParseDateTime(StringView Text, StringView Format, TDateTime &Value) {
  if (Format.empty()) {
    return TryStrToDateTime(TrimView(Text), Value, DefaultFormatSettings());
  }
  return TryStrToDateTime(TrimView(Text), Value, FormatSettingsForDateTime(Format));
}

TConvertStatus TDataConverters::ParseDateValue(StringView Text, StringView Format, void *Dest, bool Ignore) {
  TDateTime Value = 0;
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (TryParseDate(Text, Format, Value)) {
    if (Value != std::trunc(Value)) {
      Status = TConvertStatus::csDataTruncated;  // a time of day was given
    }
  } else {
    if (!Ignore) {
      return TConvertStatus::csInvalidDateTimeValue;
    }
    Status = TConvertStatus::csInvalidDateTimeValue;
    Value = 0;
  }
  TTimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(Value, Stamp)) {
    Stamp = TTimeStamp{0, DateDelta};
  }
  std::memcpy(Dest, &Stamp.Date, sizeof(Stamp.Date));
  return Status;
}

TConvertStatus TDataConverters::ParseTimeValue(StringView Text, StringView Format, void *Dest, bool Ignore) {
  TDateTime Value = 0;
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (!TryParseTime(Text, Format, Value)) {
    if (!Ignore) {
      return TConvertStatus::csInvalidDateTimeValue;
    }
    Status = TConvertStatus::csInvalidDateTimeValue;
    Value = 0;
  }
  TTimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(Value, Stamp)) {
    Stamp = TTimeStamp{0, DateDelta};
  }
  std::memcpy(Dest, &Stamp.Time, sizeof(Stamp.Time));
  return Status;
}

}  // namespace qn
