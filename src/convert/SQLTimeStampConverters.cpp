// Converters from SQL time stamps without a zone (dtSQLTimeStamp, local time) and with
// one (dtSQLTimeStampOffset).
#include "base/RkFunctions.h"
#include "base/RkTimeStamp.h"
#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "runtime/DateUtils.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

constexpr auto OK = TConvertStatus::csSuccess;

TSQLTimeStamp FieldsOf(const TSQLTimeStampOffset &Stamp) {
  return {Stamp.Year, Stamp.Month, Stamp.Day, Stamp.Hour, Stamp.Minute, Stamp.Second, Stamp.Fractions};
}

bool IsBlank(const TSQLTimeStamp &S) {
  return S.Year == 0 && S.Month == 0 && S.Day == 0 && S.Hour == 0 && S.Minute == 0 && S.Second == 0 && S.Fractions == 0;
}

// The zone of an offset stamp in minutes east of UTC; the minutes take the sign of a
// negative hour.
Integer ZoneMinutes(const TSQLTimeStampOffset &S) {
  return S.TimeZoneHour >= 0 ? S.TimeZoneHour * 60 + S.TimeZoneMinute : S.TimeZoneHour * 60 - S.TimeZoneMinute;
}

// The time stamp of a stamp: a blank one is 1899-12-30 00:00; nanoseconds below a
// millisecond are dropped. A stamp outside the calendar (a zero date with a time, a year
// beyond 9999, a second's fraction of a whole second or more) raises EConvertError.
TTimeStamp StampOf(const TSQLTimeStamp &S) {
  if (IsBlank(S)) {
    return {0, DateDelta};
  }
  if (S.Year < 1 || S.Year > 9999 || S.Month < 1 || S.Month > 12 || S.Day < 1 ||
      S.Day > DaysInAMonth(S.Year, S.Month)) {
    throw EConvertError(u"Invalid argument to date encode");
  }
  if (S.Hour > 23 || S.Minute > 59 || S.Second > 59 || S.Fractions >= 1000000000) {
    throw EConvertError(u"Invalid argument to time encode");
  }
  const Integer Time = ((S.Hour * 60 + S.Minute) * 60 + S.Second) * 1000 + static_cast<Integer>(S.Fractions / 1000000);
  return {Time, DateToDayNumber(S.Year, S.Month, S.Day)};
}

// The local stamp of an offset stamp: its instant moved from its own zone to the local
// offset now, exactly to the millisecond; the nanoseconds are kept.
TSQLTimeStamp LocalStamp(const TSQLTimeStampOffset &S) {
  const TTimeStamp Stamp = StampOf(FieldsOf(S));
  const Int64 Move = static_cast<Int64>(GetCurrentUtcOffset() - ZoneMinutes(S)) * 60000;
  const Int64 MSecs = static_cast<Int64>(Stamp.Date) * MSecsPerDay64 + Stamp.Time + Move;
  Int64 Day = MSecs / MSecsPerDay64;
  Int64 Time = MSecs % MSecsPerDay64;
  if (Time < 0) {
    Time += MSecsPerDay64;
    --Day;
  }
  // A move across 0001-01-01 has no date: TimeStampFields raises for day 0 and below.
  TSQLTimeStamp Result = TimeStampFields({static_cast<Integer>(Time), static_cast<Integer>(Day > 0 ? Day : 0)});
  Result.Fractions = S.Fractions;
  return Result;
}

enum class TStampTarget : uint8_t { stDate, stTime, stDateTime, stVariant };

// A stamp as a day number, a time of day, a date-time or a date variant: an invalid
// stamp stands for 1899-12-30 00:00 with csInvalidSQLTimeStampValue, a part the target
// cannot hold is lost with csDataTruncated; either is written only with Ignore.
TConvertStatus StampToValue(TConvertInfo &CI, const TSQLTimeStamp &Source, TStampTarget Target) {
  TSQLTimeStamp Valid;
  TConvertStatus Status = TConverterRules::ValidateSQLTimeStamp(Source, Valid);
  const TTimeStamp T = Status == OK ? StampOf(Valid) : TTimeStamp{0, DateDelta};
  if (Status == OK) {
    if ((Target == TStampTarget::stDate && T.Time != 0) ||
        (Target == TStampTarget::stTime && T.Date != 0 && T.Date != DateDelta)) {
      Status = TConvertStatus::csDataTruncated;
    }
  }
  if (Status != OK && !CI.IgnoreConvertErrors) {
    return Status;
  }
  switch (Target) {
    case TStampTarget::stDate:
      StoreValue(CI.Dest, T.Date);
      break;
    case TStampTarget::stTime:
      StoreValue(CI.Dest, T.Time);
      break;
    case TStampTarget::stDateTime:
      StoreValue(CI.Dest, static_cast<double>(T.Date) * MSecsPerDay64 + T.Time);
      break;
    case TStampTarget::stVariant:
      VariantInSlot(CI.Dest).SetValue(Variant::FromDate(TimeStampToDateTime(T)));
      break;
  }
  return Status;
}

TConvertStatus StampToOffset(TConvertInfo &CI) {
  TSQLTimeStamp Valid;
  const TConvertStatus Status = TConverterRules::ValidateSQLTimeStamp(LoadValue<TSQLTimeStamp>(CI.Source), Valid);
  if (Status != OK && !CI.IgnoreConvertErrors) {
    return Status;
  }
  TSQLTimeStampOffset Dest;
  TConverterRules::SQLTimeStampToLocalOffset(Valid, Dest);
  StoreValue(CI.Dest, Dest);
  return Status;
}

TConvertStatus OffsetToStamp(TConvertInfo &CI) {
  TSQLTimeStampOffset Valid;
  const TConvertStatus Status =
      TConverterRules::ValidateSQLTimeStampOffset(LoadValue<TSQLTimeStampOffset>(CI.Source), Valid);
  if (Status != OK && !CI.IgnoreConvertErrors) {
    return Status;
  }
  StoreValue(CI.Dest, LocalStamp(Valid));
  return Status;
}

TConvertStatus OffsetToVariant(TConvertInfo &CI) {
  TSQLTimeStampOffset Valid;
  const TConvertStatus Status =
      TConverterRules::ValidateSQLTimeStampOffset(LoadValue<TSQLTimeStampOffset>(CI.Source), Valid);
  if (Status != OK) {
    if (CI.IgnoreConvertErrors) {
      VariantInSlot(CI.Dest).SetValue(Variant::FromDate(0.0));
    }
    return Status;
  }
  const TDateTime Value = TimeStampToDateTime(StampOf(LocalStamp(Valid)));
  VariantInSlot(CI.Dest).SetValue(Variant::FromDate(Value));
  return Status;
}

// Appends N, at least two digits.
void AppendTwoDigits(String &Text, Integer N) {
  const String Digits = IntToStr(N);
  if (Digits.size() == 1) {
    Text += u'0';
  }
  Text += Digits;
}

// The text of a stamp, printed field by field as it stands (not validated, an offset
// stamp in its own zone): the fitted Format or "c" under the caller's settings; at
// midnight the midnight time appended; SourceScale digits of the nanoseconds; the zone.
TConvertStatus StampToText(TConvertInfo &CI, const TSQLTimeStamp &Fields, const TSQLTimeStampOffset *Zone,
                           TTextTarget Target) {
  const StringView Format = FitDateFormat(CI.Format, CI.DestLen);
  const TFormatSettings &Settings = CI.FormatSettingsPtr != nullptr ? *CI.FormatSettingsPtr : DefaultFormatSettings();
  String Text;
  FormatSQLTimeStamp(Text, Format, Fields, Settings);
  if (Fields.Hour == 0 && Fields.Minute == 0 && Fields.Second == 0 && Fields.Fractions == 0) {
    Text += u' ';
    if (!Settings.LongTimeFormat.empty()) {
      Text += FormatDateTime(Settings.LongTimeFormat, 0.0, Settings);
    }
  }
  if (CI.SourceScale > 0) {
    String Digits = UIntToStr(Fields.Fractions);
    if (Digits.size() < 9) {
      Digits.insert(0, 9 - Digits.size(), u'0');
    }
    Text += u'.';
    Text.append(Digits, 0, CI.SourceScale < 9 ? static_cast<size_t>(CI.SourceScale) : 9);
  }
  if (Zone != nullptr) {
    Text += Zone->TimeZoneHour >= 0 ? u" +" : u" -";
    AppendTwoDigits(Text, Zone->TimeZoneHour >= 0 ? Zone->TimeZoneHour : -Zone->TimeZoneHour);
    Text += u':';
    AppendTwoDigits(Text, Zone->TimeZoneMinute);
  }
  return WriteValueText(CI, Target, Text, OK);
}

TConvertStatus StampText(TConvertInfo &CI, TTextTarget Target) {
  return StampToText(CI, LoadValue<TSQLTimeStamp>(CI.Source), nullptr, Target);
}

TConvertStatus OffsetText(TConvertInfo &CI, TTextTarget Target) {
  const auto Stamp = LoadValue<TSQLTimeStampOffset>(CI.Source);
  return StampToText(CI, FieldsOf(Stamp), &Stamp, Target);
}

TConvertStatus StampValue(TConvertInfo &CI, TStampTarget Target) {
  return StampToValue(CI, LoadValue<TSQLTimeStamp>(CI.Source), Target);
}

// An offset stamp is moved to local time first, without checks of its own.
TConvertStatus OffsetValue(TConvertInfo &CI, TStampTarget Target) {
  return StampToValue(CI, LocalStamp(LoadValue<TSQLTimeStampOffset>(CI.Source)), Target);
}

}  // namespace

// The byte and blob targets take the stored stamp unchecked.
#define QN_STAMP_BYTES_TARGET(Kind, Target)                                           \
  TConvertStatus TDataConverters::Kind##To##Target(TConvertInfo &ConvertInfo) {       \
    return TConverterRules::FixedToBytes(ConvertInfo, dt##Target, ConvertInfo.Source, \
                                         static_cast<Integer>(sizeof(T##Kind)));      \
  }

#define QN_STAMP_BYTES_TARGETS(Kind)       \
  QN_STAMP_BYTES_TARGET(Kind, Bytes)       \
  QN_STAMP_BYTES_TARGET(Kind, VarBytes)    \
  QN_STAMP_BYTES_TARGET(Kind, ExtBytes)    \
  QN_STAMP_BYTES_TARGET(Kind, ExtVarBytes) \
  QN_STAMP_BYTES_TARGET(Kind, Blob)

QN_STAMP_BYTES_TARGETS(SQLTimeStamp)
QN_STAMP_BYTES_TARGETS(SQLTimeStampOffset)

// ---- dtSQLTimeStamp -------------------------------------------------------------------

TConvertStatus TDataConverters::SQLTimeStampToDate(TConvertInfo &CI) { return StampValue(CI, TStampTarget::stDate); }
TConvertStatus TDataConverters::SQLTimeStampToTime(TConvertInfo &CI) { return StampValue(CI, TStampTarget::stTime); }
TConvertStatus TDataConverters::SQLTimeStampToDateTime(TConvertInfo &CI) {
  return StampValue(CI, TStampTarget::stDateTime);
}
TConvertStatus TDataConverters::SQLTimeStampToSQLTimeStampOffset(TConvertInfo &CI) { return StampToOffset(CI); }
TConvertStatus TDataConverters::SQLTimeStampToAStr(TConvertInfo &CI) { return StampText(CI, TTextTarget::AStr); }
TConvertStatus TDataConverters::SQLTimeStampToWStr(TConvertInfo &CI) { return StampText(CI, TTextTarget::WStr); }
TConvertStatus TDataConverters::SQLTimeStampToExtAStr(TConvertInfo &CI) { return StampText(CI, TTextTarget::ExtAStr); }
TConvertStatus TDataConverters::SQLTimeStampToExtWStr(TConvertInfo &CI) { return StampText(CI, TTextTarget::ExtWStr); }
TConvertStatus TDataConverters::SQLTimeStampToMemo(TConvertInfo &CI) { return StampText(CI, TTextTarget::Memo); }
TConvertStatus TDataConverters::SQLTimeStampToWideMemo(TConvertInfo &CI) {
  return StampText(CI, TTextTarget::WideMemo);
}
TConvertStatus TDataConverters::SQLTimeStampToVariant(TConvertInfo &CI) {
  return StampValue(CI, TStampTarget::stVariant);
}

// ---- dtSQLTimeStampOffset -------------------------------------------------------------

TConvertStatus TDataConverters::SQLTimeStampOffsetToDate(TConvertInfo &CI) {
  return OffsetValue(CI, TStampTarget::stDate);
}
TConvertStatus TDataConverters::SQLTimeStampOffsetToTime(TConvertInfo &CI) {
  return OffsetValue(CI, TStampTarget::stTime);
}
TConvertStatus TDataConverters::SQLTimeStampOffsetToDateTime(TConvertInfo &CI) {
  return OffsetValue(CI, TStampTarget::stDateTime);
}
TConvertStatus TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(TConvertInfo &CI) { return OffsetToStamp(CI); }
TConvertStatus TDataConverters::SQLTimeStampOffsetToAStr(TConvertInfo &CI) { return OffsetText(CI, TTextTarget::AStr); }
TConvertStatus TDataConverters::SQLTimeStampOffsetToWStr(TConvertInfo &CI) { return OffsetText(CI, TTextTarget::WStr); }
TConvertStatus TDataConverters::SQLTimeStampOffsetToExtAStr(TConvertInfo &CI) {
  return OffsetText(CI, TTextTarget::ExtAStr);
}
TConvertStatus TDataConverters::SQLTimeStampOffsetToExtWStr(TConvertInfo &CI) {
  return OffsetText(CI, TTextTarget::ExtWStr);
}
TConvertStatus TDataConverters::SQLTimeStampOffsetToMemo(TConvertInfo &CI) { return OffsetText(CI, TTextTarget::Memo); }
TConvertStatus TDataConverters::SQLTimeStampOffsetToWideMemo(TConvertInfo &CI) {
  return OffsetText(CI, TTextTarget::WideMemo);
}
TConvertStatus TDataConverters::SQLTimeStampOffsetToVariant(TConvertInfo &CI) { return OffsetToVariant(CI); }

}  // namespace qn
