// Converters from day numbers (dtDate), milliseconds of the day (dtTime) and date-time
// milliseconds (dtDateTime).
#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "runtime/DateUtils.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// Turns a stored day number, time of day or date-time into the other column types: date-time,
// timestamp records, text, raw bytes and Variant. Apart from the byte targets, each conversion
// first reads its source through ReadDateSource into one time stamp plus a status, so the targets
// need not know how the source was stored. A bad source normally stops the conversion before the
// destination is written; with IgnoreConvertErrors the substitute value is stored and the status
// is still returned. The TDataConverters members at the end only pick a source kind and a target
// and hold no logic of their own.
constexpr auto OK = TConvertStatus::csSuccess;

// Tells the shared helpers how Source is stored: dkDate and dkTime as a 32-bit Integer, dkDateTime
// as a double.
enum class TDateKind : uint8_t { dkDate, dkTime, dkDateTime };

// The time stamp of a source value and the status of reading it. An invalid day number
// or time of day gives the substitute 1899-12-30 00:00:00; a date-time has its negative
// parts replaced.
struct TDateSource {
  // Brace initialisers below give the time first and the date second.
  TTimeStamp Stamp;
  TConvertStatus Status = OK;
};

// Stamp is filled even when Status reports a failure, because callers that ignore errors go on to
// store it.
TDateSource ReadDateSource(TDateKind Kind, const void *Source) {
  TDateSource Result;
  switch (Kind) {
    case TDateKind::dkDate: {
      const auto Day = LoadValue<Integer>(Source);
      // Day numbers start at 1, so 0 and negatives are refused: Day 0 gives {0, DateDelta} with
      // csInvalidDateTimeValue, Day 5 gives {0, 5} with OK.
      Result.Stamp = {0, Day > 0 ? Day : DateDelta};
      Result.Status = Day > 0 ? OK : TConvertStatus::csInvalidDateTimeValue;
      break;
    }
    case TDateKind::dkTime: {
      const auto MSecs = LoadValue<Integer>(Source);
      // Zero is a valid time, midnight, hence >= here where the day test uses >. The date is
      // DateDelta in both cases, which DateTimeToPart later recognises as an empty date.
      Result.Stamp = {MSecs >= 0 ? MSecs : 0, DateDelta};
      Result.Status = MSecs >= 0 ? OK : TConvertStatus::csInvalidDateTimeValue;
      break;
    }
    case TDateKind::dkDateTime:
      Result.Status = TConverterRules::CheckedDateTimeToTimeStamp(LoadValue<double>(Source), Result.Stamp);
      break;
  }
  return Result;
}

// Must match the types ReadDateSource loads, since ToBytes copies this many bytes from Source.
Integer SourceSize(TDateKind Kind) { return Kind == TDateKind::dkDateTime ? 8 : 4; }

TConvertStatus ToDateTime(TConvertInfo &CI, TDateKind Kind) {
  const TDateSource V = ReadDateSource(Kind, CI.Source);
  if (V.Status != OK && !CI.IgnoreConvertErrors) {
    return V.Status;
  }
  // The day is made a double before the multiplication: from day 25 on, the milliseconds no longer
  // fit a signed 32-bit integer. Day 2 with time 1000 gives 2 * 86400000 + 1000 = 172801000.
  StoreValue(CI.Dest, static_cast<double>(V.Stamp.Date) * MSecsPerDay64 + V.Stamp.Time);
  return V.Status;
}

// The day number or the time of day of a date-time; the other part, when it is not
// empty, is lost with csDataTruncated.
TConvertStatus DateTimeToPart(TConvertInfo &CI, bool DatePart) {
  const TDateSource V = ReadDateSource(TDateKind::dkDateTime, CI.Source);
  // A read failure takes precedence; the check for a lost part runs only on a value that was read
  // cleanly.
  TConvertStatus Status = V.Status;
  if (Status == OK) {
    // Both 0 and DateDelta count as an empty date. A dtTime value widened by ToDateTime carries
    // DateDelta, so it can be turned back into a time without csDataTruncated.
    const bool Lost = DatePart ? V.Stamp.Time != 0 : V.Stamp.Date != 0 && V.Stamp.Date != DateDelta;
    if (Lost) {
      Status = TConvertStatus::csDataTruncated;
    }
  }
  if (Status != OK && !CI.IgnoreConvertErrors) {
    return Status;
  }
  // Reached with a bad status only when errors are ignored; the requested part is then stored and
  // the caller still learns of the loss.
  StoreValue(CI.Dest, DatePart ? V.Stamp.Date : V.Stamp.Time);
  return Status;
}

TConvertStatus ToSQLTimeStamp(TConvertInfo &CI, TDateKind Kind, bool WithZone) {
  const TDateSource V = ReadDateSource(Kind, CI.Source);
  if (V.Status != OK && !CI.IgnoreConvertErrors) {
    return V.Status;
  }
  // A source of kind dkTime has the date DateDelta, so its record shows 1899-12-30 beside the
  // time.
  const TSQLTimeStamp Fields = TimeStampFields(V.Stamp);
  // The two targets are different record types, so the flag also decides how many bytes are
  // written to Dest.
  if (WithZone) {
    TSQLTimeStampOffset Local;
    TConverterRules::SQLTimeStampToLocalOffset(Fields, Local);
    StoreValue(CI.Dest, Local);
  } else {
    StoreValue(CI.Dest, Fields);
  }
  return V.Status;
}

TConvertStatus ToVariant(TConvertInfo &CI, TDateKind Kind) {
  const TDateSource V = ReadDateSource(Kind, CI.Source);
  if (V.Status != OK && !CI.IgnoreConvertErrors) {
    return V.Status;
  }
  // The Variant receives a TDateTime, which counts days with the time as a fraction, and not the
  // millisecond count that ToDateTime stores.
  VariantInSlot(CI.Dest).SetValue(Variant::FromDate(TimeStampToDateTime(V.Stamp)));
  return V.Status;
}

// Copies the stored bytes without going through ReadDateSource, so a day number of 0 raises no
// csInvalidDateTimeValue here.
TConvertStatus ToBytes(TConvertInfo &CI, TDateKind Kind, Word DestKind) {
  return TConverterRules::FixedToBytes(CI, DestKind, CI.Source, SourceSize(Kind));
}

// The text of a value: the fitted Format under the default settings, or the kind's
// default pattern of the caller's settings; a date-time at midnight gets the midnight
// time appended, and SourceScale digits of its milliseconds.
TConvertStatus ToText(TConvertInfo &CI, TDateKind Kind, TTextTarget Target) {
  const TDateSource V = ReadDateSource(Kind, CI.Source);
  const StringView Format = FitDateFormat(CI.Format, CI.DestLen);
  // Unlike the other targets, this one does not test IgnoreConvertErrors itself: an invalid source
  // passes empty text and its status to WriteValueText.
  if (V.Status != OK) {
    return WriteValueText(CI, Target, StringView(), V.Status);
  }
  const TFormatSettings &Settings = CI.FormatSettingsPtr != nullptr ? *CI.FormatSettingsPtr : DefaultFormatSettings();
  const TDateTime Value = TimeStampToDateTime(V.Stamp);
  String Text;
  if (!Format.empty()) {
    // An explicit Format is rendered with the default settings even when the caller supplied
    // others; those still shape the midnight time added below.
    Text = FormatDateTime(Format, Value, DefaultFormatSettings());
  } else {
    // The pattern "c" means short date followed by long time, and FormatDateTime leaves the time
    // out at midnight. That is why the next block adds it.
    const StringView Pattern = Kind == TDateKind::dkDate   ? StringView(Settings.ShortDateFormat)
                               : Kind == TDateKind::dkTime ? StringView(Settings.LongTimeFormat)
                                                           : StringView(u"c");
    Text = FormatDateTime(Pattern, Value, Settings);
  }
  if (Kind == TDateKind::dkDateTime) {
    // The test does not look at which branch built Text, so a value rendered by an explicit Format
    // gets the midnight time too. With an empty LongTimeFormat only the space is added.
    if (V.Stamp.Time == 0) {
      Text += u' ';
      if (!Settings.LongTimeFormat.empty()) {
        Text += FormatDateTime(Settings.LongTimeFormat, 0.0, Settings);
      }
    }
    if (CI.SourceScale > 0) {
      // The digits are cut, not rounded: 78 ms gives '0', '7', '8', so SourceScale 2 appends
      // ".07". A scale above 3 still yields three digits, with no zero padding.
      const Integer MSec = V.Stamp.Time % 1000;
      const WideChar Digits[3] = {static_cast<WideChar>(u'0' + MSec / 100),
                                  static_cast<WideChar>(u'0' + MSec / 10 % 10),
                                  static_cast<WideChar>(u'0' + MSec % 10)};
      Text += u'.';
      Text.append(Digits, CI.SourceScale < 3 ? static_cast<size_t>(CI.SourceScale) : 3);
    }
  }
  return WriteValueText(CI, Target, Text, OK);
}

// Short names that keep the one-line forwarders below readable.
constexpr auto dkDate = TDateKind::dkDate;
constexpr auto dkTime = TDateKind::dkTime;
constexpr auto dkDateTime = TDateKind::dkDateTime;

}  // namespace

// ---- dtDate ---------------------------------------------------------------------------

TConvertStatus TDataConverters::DateToDateTime(TConvertInfo &CI) { return ToDateTime(CI, dkDate); }
// The last argument is WithZone: false stores the plain record, true the one with the local
// offset.
TConvertStatus TDataConverters::DateToSQLTimeStamp(TConvertInfo &CI) { return ToSQLTimeStamp(CI, dkDate, false); }
TConvertStatus TDataConverters::DateToSQLTimeStampOffset(TConvertInfo &CI) { return ToSQLTimeStamp(CI, dkDate, true); }
TConvertStatus TDataConverters::DateToAStr(TConvertInfo &CI) { return ToText(CI, dkDate, TTextTarget::AStr); }
TConvertStatus TDataConverters::DateToWStr(TConvertInfo &CI) { return ToText(CI, dkDate, TTextTarget::WStr); }
TConvertStatus TDataConverters::DateToExtAStr(TConvertInfo &CI) { return ToText(CI, dkDate, TTextTarget::ExtAStr); }
TConvertStatus TDataConverters::DateToExtWStr(TConvertInfo &CI) { return ToText(CI, dkDate, TTextTarget::ExtWStr); }
TConvertStatus TDataConverters::DateToMemo(TConvertInfo &CI) { return ToText(CI, dkDate, TTextTarget::Memo); }
TConvertStatus TDataConverters::DateToWideMemo(TConvertInfo &CI) { return ToText(CI, dkDate, TTextTarget::WideMemo); }
// The dt constant passed on selects the layout FixedToBytes writes; the four source bytes are the
// same for all five byte targets of a date.
TConvertStatus TDataConverters::DateToBytes(TConvertInfo &CI) { return ToBytes(CI, dkDate, dtBytes); }
TConvertStatus TDataConverters::DateToVarBytes(TConvertInfo &CI) { return ToBytes(CI, dkDate, dtVarBytes); }
TConvertStatus TDataConverters::DateToExtBytes(TConvertInfo &CI) { return ToBytes(CI, dkDate, dtExtBytes); }
TConvertStatus TDataConverters::DateToExtVarBytes(TConvertInfo &CI) { return ToBytes(CI, dkDate, dtExtVarBytes); }
TConvertStatus TDataConverters::DateToVariant(TConvertInfo &CI) { return ToVariant(CI, dkDate); }
TConvertStatus TDataConverters::DateToBlob(TConvertInfo &CI) { return ToBytes(CI, dkDate, dtBlob); }

// ---- dtTime ---------------------------------------------------------------------------

TConvertStatus TDataConverters::TimeToDateTime(TConvertInfo &CI) { return ToDateTime(CI, dkTime); }
// The stored record is a full timestamp, with the substitute date filling the day fields.
TConvertStatus TDataConverters::TimeToSQLTimeStamp(TConvertInfo &CI) { return ToSQLTimeStamp(CI, dkTime, false); }
TConvertStatus TDataConverters::TimeToSQLTimeStampOffset(TConvertInfo &CI) { return ToSQLTimeStamp(CI, dkTime, true); }
TConvertStatus TDataConverters::TimeToAStr(TConvertInfo &CI) { return ToText(CI, dkTime, TTextTarget::AStr); }
TConvertStatus TDataConverters::TimeToWStr(TConvertInfo &CI) { return ToText(CI, dkTime, TTextTarget::WStr); }
TConvertStatus TDataConverters::TimeToExtAStr(TConvertInfo &CI) { return ToText(CI, dkTime, TTextTarget::ExtAStr); }
TConvertStatus TDataConverters::TimeToExtWStr(TConvertInfo &CI) { return ToText(CI, dkTime, TTextTarget::ExtWStr); }
TConvertStatus TDataConverters::TimeToMemo(TConvertInfo &CI) { return ToText(CI, dkTime, TTextTarget::Memo); }
TConvertStatus TDataConverters::TimeToWideMemo(TConvertInfo &CI) { return ToText(CI, dkTime, TTextTarget::WideMemo); }
// Four bytes again, holding the milliseconds of the day as stored.
TConvertStatus TDataConverters::TimeToBytes(TConvertInfo &CI) { return ToBytes(CI, dkTime, dtBytes); }
TConvertStatus TDataConverters::TimeToVarBytes(TConvertInfo &CI) { return ToBytes(CI, dkTime, dtVarBytes); }
TConvertStatus TDataConverters::TimeToExtBytes(TConvertInfo &CI) { return ToBytes(CI, dkTime, dtExtBytes); }
TConvertStatus TDataConverters::TimeToExtVarBytes(TConvertInfo &CI) { return ToBytes(CI, dkTime, dtExtVarBytes); }
TConvertStatus TDataConverters::TimeToVariant(TConvertInfo &CI) { return ToVariant(CI, dkTime); }
TConvertStatus TDataConverters::TimeToBlob(TConvertInfo &CI) { return ToBytes(CI, dkTime, dtBlob); }

// ---- dtDateTime -----------------------------------------------------------------------

TConvertStatus TDataConverters::DateTimeToDate(TConvertInfo &CI) { return DateTimeToPart(CI, true); }
TConvertStatus TDataConverters::DateTimeToTime(TConvertInfo &CI) { return DateTimeToPart(CI, false); }
TConvertStatus TDataConverters::DateTimeToSQLTimeStamp(TConvertInfo &CI) {
  return ToSQLTimeStamp(CI, dkDateTime, false);
}
TConvertStatus TDataConverters::DateTimeToSQLTimeStampOffset(TConvertInfo &CI) {
  return ToSQLTimeStamp(CI, dkDateTime, true);
}
// Of the three source kinds, only this one uses SourceScale and the midnight suffix in ToText.
TConvertStatus TDataConverters::DateTimeToAStr(TConvertInfo &CI) { return ToText(CI, dkDateTime, TTextTarget::AStr); }
TConvertStatus TDataConverters::DateTimeToWStr(TConvertInfo &CI) { return ToText(CI, dkDateTime, TTextTarget::WStr); }
TConvertStatus TDataConverters::DateTimeToExtAStr(TConvertInfo &CI) {
  return ToText(CI, dkDateTime, TTextTarget::ExtAStr);
}
TConvertStatus TDataConverters::DateTimeToExtWStr(TConvertInfo &CI) {
  return ToText(CI, dkDateTime, TTextTarget::ExtWStr);
}
TConvertStatus TDataConverters::DateTimeToMemo(TConvertInfo &CI) { return ToText(CI, dkDateTime, TTextTarget::Memo); }
TConvertStatus TDataConverters::DateTimeToWideMemo(TConvertInfo &CI) {
  return ToText(CI, dkDateTime, TTextTarget::WideMemo);
}
// Eight bytes here, the double exactly as stored.
TConvertStatus TDataConverters::DateTimeToBytes(TConvertInfo &CI) { return ToBytes(CI, dkDateTime, dtBytes); }
TConvertStatus TDataConverters::DateTimeToVarBytes(TConvertInfo &CI) { return ToBytes(CI, dkDateTime, dtVarBytes); }
TConvertStatus TDataConverters::DateTimeToExtBytes(TConvertInfo &CI) { return ToBytes(CI, dkDateTime, dtExtBytes); }
TConvertStatus TDataConverters::DateTimeToExtVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, dkDateTime, dtExtVarBytes);
}
TConvertStatus TDataConverters::DateTimeToVariant(TConvertInfo &CI) { return ToVariant(CI, dkDateTime); }
TConvertStatus TDataConverters::DateTimeToBlob(TConvertInfo &CI) { return ToBytes(CI, dkDateTime, dtBlob); }

}  // namespace qn
