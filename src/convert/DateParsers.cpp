// Reading dates, times and date-times from text, with the process's default settings or
// under the converter's format pattern.
#include <cmath>
#include <cstring>
#include <mutex>

#include "convert/DataConverters.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"

namespace qn {

namespace {

// The format settings the parses with a pattern use. Each such parse rewrites the
// pattern and separator fields and keeps what the previous parse left in the others;
// the rewrite and the snapshot the parse reads are taken under one lock, so threads do
// not see each other's half-written record.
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

  // Rewrite sets the fields for a parse with Format and returns the record as it then
  // stands. DateFormat and TimeFormat are null for the field the parse leaves alone.
  TFormatSettings Rewrite(StringView Format, const StringView *DateFormat,
                          const StringView *TimeFormat) {
    std::lock_guard<std::mutex> Lock(FLock);
    if (DateFormat != nullptr) {
      FSettings.ShortDateFormat.assign(*DateFormat);
    }
    if (TimeFormat != nullptr) {
      FSettings.LongTimeFormat.assign(*TimeFormat);
    }
    FSettings.DateSeparator = Format.find(u'-') != StringView::npos ? u'-' : u'.';
    FSettings.DecimalSeparator = u'.';
    return FSettings;
  }

 private:
  std::mutex FLock;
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

}  // namespace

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

TConvertStatus TDataConverters::ParseDateValue(StringView Text, StringView Format, void *Dest,
                                               bool Ignore) {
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

TConvertStatus TDataConverters::ParseTimeValue(StringView Text, StringView Format, void *Dest,
                                               bool Ignore) {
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
