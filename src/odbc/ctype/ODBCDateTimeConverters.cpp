// Converters of the ODBC date, time and GUID structures.
//
// Text is read with the caller's format settings themselves (or a copy made on the
// call's stack), never through a shared record that parses rewrite: conversions on
// different connections and threads cannot disturb each other.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/RkFunctions.h"
#include "convert/ConverterRules.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "runtime/FormatSettings.h"
#include "runtime/Guid.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// Day number of 1899-12-30 when 0001-01-01 is day 1. A TDateTime counts days from that date, so
// adding this constant turns its whole part into the day number held by TTimeStamp.Date and the
// Date kind, and subtracting it goes back.
constexpr Integer DayOf18991230 = 693594;

// Keeps the higher of two statuses, so the order of the TConvertStatus enumerators decides which
// trouble a converter reports when two steps both have some.
S Max(S A, S B) { return A > B ? A : B; }

// Hands out a reference, not a copy. A caller that needs other separators must copy the record
// first, as ReadDateTimeText does.
const TFormatSettings &SettingsOf(const TConvertInfo &CI) {
  return CI.FormatSettingsPtr != nullptr ? *CI.FormatSettingsPtr : DefaultFormatSettings();
}

// An all-zero structure counts as an empty date and gives value 0 with csSuccess. A date that
// cannot be encoded also leaves 0, which callers store or format as the fallback under
// IgnoreConvertErrors; value 0 is 1899-12-30.
S ReadDate(const SQL_DATE_STRUCT &D, TDateTime &Value) {
  Value = 0;
  if (D.year == 0 && D.month == 0 && D.day == 0) {
    return S::csSuccess;
  }
  if (!TryEncodeDate(static_cast<Word>(D.year), D.month, D.day, Value)) {
    Value = 0;
    return S::csInvalidDateTimeValue;
  }
  return S::csSuccess;
}

// Seconds stop at 59, so a leap second of 60 is refused. On failure MSecs stays 0, which makes
// midnight the fallback. For example 01:02:03 gives 3600000 + 120000 + 3000 = 3723000.
S ReadTime(const SQL_TIME_STRUCT &T, Int64 &MSecs) {
  MSecs = 0;
  if (T.hour > 23 || T.minute > 59 || T.second > 59) {
    return S::csInvalidDateTimeValue;
  }
  MSecs = T.hour * 3600000LL + T.minute * 60000LL + T.second * 1000LL;
  return S::csSuccess;
}

// Only the date part of Value counts. The fallback value 0 comes out as 1899-12-30, not as an
// all-zero structure, so an empty date does not survive a trip through a TDateTime.
SQL_DATE_STRUCT DateFields(TDateTime Value) {
  Word Y;
  Word M;
  Word D;
  DecodeDate(Value, Y, M, D);
  SQL_DATE_STRUCT Result;
  Result.year = static_cast<SQLSMALLINT>(Y);
  Result.month = M;
  Result.day = D;
  return Result;
}

// Needs a value from 0 up to but not including one day: the hours are not reduced modulo 24, so
// the caller must do that. Milliseconds below a second are cut off. For example 3723456 gives hour
// 1, minute 62 % 60 = 2 and second 3723 % 60 = 3.
SQL_TIME_STRUCT TimeFields(Int64 MSecsOfDay) {
  SQL_TIME_STRUCT Result;
  Result.hour = static_cast<SQLUSMALLINT>(MSecsOfDay / 3600000);
  Result.minute = static_cast<SQLUSMALLINT>(MSecsOfDay / 60000 % 60);
  Result.second = static_cast<SQLUSMALLINT>(MSecsOfDay / 1000 % 60);
  return Result;
}

// ReadDateTimeText: Text under the pattern "ShortDateFormat LongTimeFormat" of the
// settings, with "-" as the date separator when that pattern holds one (else ".") and
// "." as the decimal separator. The caller's settings are used as they stand when they
// agree; otherwise a private copy is adjusted.
bool ReadDateTimeText(const TConvertInfo &CI, StringView Text, TDateTime &Value) {
  const TFormatSettings &Settings = SettingsOf(CI);
  const bool Dash =
      Settings.ShortDateFormat.find(u'-') != String::npos || Settings.LongTimeFormat.find(u'-') != String::npos;
  const WideChar DateSeparator = Dash ? u'-' : u'.';
  const StringView Trimmed = TrimView(Text);
  if (Settings.DateSeparator == DateSeparator && Settings.DecimalSeparator == u'.') {
    return TryStrToDateTime(Trimmed, Value, Settings);
  }
  // The copy keeps the caller's record untouched, since other conversions may be reading it at the
  // same moment. It is made only when a separator differs, which spares the usual call the cost of
  // copying the format strings.
  TFormatSettings Own = Settings;
  Own.DateSeparator = DateSeparator;
  Own.DecimalSeparator = u'.';
  return TryStrToDateTime(Trimmed, Value, Own);
}

// Milliseconds of the day and day offset of a date-time value.
void SplitDateTime(TDateTime Value, Int64 &Days, Int64 &MSecs) {
  // Going through a stamp gives whole milliseconds instead of a binary fraction, so callers can
  // test the time part with exact integer arithmetic. For example 1.5 gives day 1 and 43200000
  // milliseconds.
  TTimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(Value, Stamp)) {
    Days = 0;
    MSecs = 0;
    return;
  }
  Days = Stamp.Date - DayOf18991230;
  MSecs = Stamp.Time;
}

// Under IgnoreConvertErrors an unreadable date is still written, as the text of value 0, and the
// status of the read is kept. Without it nothing is written.
S DateToText(TConvertInfo &CI, Word Kind) {
  TDateTime Value;
  const S First = ReadDate(LoadValue<SQL_DATE_STRUCT>(CI.Source), Value);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  const TFormatSettings &Settings = SettingsOf(CI);
  const String Text = FormatDateTime(Settings.ShortDateFormat, Value, Settings);
  // Reading and writing can both report trouble, for instance an invalid date whose fallback text
  // is also too long for the destination; the higher status is returned.
  return Max(First, C::WriteText(CI, Kind, StringView(Text), S::csStringTruncated));
}

S TimeToText(TConvertInfo &CI, Word Kind) {
  Int64 MSecs;
  const S First = ReadTime(LoadValue<SQL_TIME_STRUCT>(CI.Source), MSecs);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  const TFormatSettings &Settings = SettingsOf(CI);
  // The formatter takes a time as a fraction of a day, so 43200000 milliseconds become 0.5. The
  // cast must come before the division, as an integer division would turn every time of day into
  // 0.
  const String Text = FormatDateTime(Settings.LongTimeFormat, static_cast<double>(MSecs) / MSecsPerDay64, Settings);
  return Max(First, C::WriteText(CI, Kind, StringView(Text), S::csStringTruncated));
}

S TextToDate(TConvertInfo &CI, Word Kind) {
  // Text may point into Scratch, so Scratch has to live until the parse is done.
  TWideScratch Scratch;
  const StringView Text = C::SourceText(CI, Kind, Scratch);
  TDateTime Value;
  S Status = S::csSuccess;
  if (!ReadDateTimeText(CI, Text, Value)) {
    if (!CI.IgnoreConvertErrors) {
      return S::csInvalidDateTimeValue;
    }
    Status = S::csInvalidDateTimeValue;
    // The fallback has no time part, so the check below adds no truncation status and 1899-12-30
    // is stored.
    Value = 0;
  }
  Int64 Days;
  Int64 MSecs;
  SplitDateTime(Value, Days, MSecs);
  // A date structure has no room for a time of day. Any time other than midnight is therefore a
  // loss: it stops the conversion, or under IgnoreConvertErrors is dropped and reported.
  if (MSecs != 0) {
    if (!CI.IgnoreConvertErrors) {
      return Max(Status, S::csDataTruncated);
    }
    Status = Max(Status, S::csDataTruncated);
  }
  StoreValue(CI.Dest, DateFields(Value));
  return Status;
}

S TextToTime(TConvertInfo &CI, Word Kind) {
  TWideScratch Scratch;
  const StringView Text = C::SourceText(CI, Kind, Scratch);
  TDateTime Value;
  S Status = S::csSuccess;
  if (!ReadDateTimeText(CI, Text, Value)) {
    if (!CI.IgnoreConvertErrors) {
      return S::csInvalidDateTimeValue;
    }
    Status = S::csInvalidDateTimeValue;
    // The fallback is midnight: the split below gives 0 milliseconds, and 00:00:00 is stored with
    // csInvalidDateTimeValue.
    Value = 0;
  }
  Int64 Days;
  Int64 MSecs;
  SplitDateTime(Value, Days, MSecs);
  // A date part is dropped as a time has none; only a fraction of a second is lost.
  if (MSecs % 1000 != 0) {
    // For example 45015250 milliseconds is 12:30:15 and a rest of 250. Without IgnoreConvertErrors
    // that rest refuses the value; with it 12:30:15 is stored and the loss reported.
    if (!CI.IgnoreConvertErrors) {
      return Max(Status, S::csDataTruncated);
    }
    Status = Max(Status, S::csDataTruncated);
  }
  StoreValue(CI.Dest, TimeFields(MSecs));
  return Status;
}

// The first step from a DateTime kind value: its stamp, checked.
S DateTimeStamp(const TConvertInfo &CI, TTimeStamp &Stamp) {
  // A DateTime kind value is a double that counts milliseconds, day number times MSecsPerDay64
  // plus the time of day; it is not a TDateTime, which counts days. Callers go on with Stamp after
  // a failure when errors are ignored.
  return TConverterRules::CheckedDateTimeToTimeStamp(LoadValue<double>(CI.Source), Stamp);
}

// The braced form has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all, and the buffer
// also holds the terminating zero. Data1 to Data3 print as numbers; Data4 prints byte by byte, its
// first two bytes forming the fourth group.
AnsiString GuidText(const SQLGUID &G) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}",
                static_cast<unsigned>(G.Data1), G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3],
                G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return AnsiString(Buffer, 38);
}

S GuidToText(TConvertInfo &CI, Word Kind) {
  const AnsiString Text = GuidText(LoadValue<SQLGUID>(CI.Source));
  return C::WriteText(CI, Kind, AnsiStringView(Text), S::csStringTruncated);
}

S TextToGuid(TConvertInfo &CI, Word Kind) {
  TWideScratch Scratch;
  const StringView Text = C::SourceText(CI, Kind, Scratch);
  SQLGUID Guid;
  const S Status = C::ParseODBCGuidText(Text, Guid, CI.IgnoreConvertErrors);
  // Guid starts uninitialised and the parser fills it only on success or under Ignore, so this
  // condition must match the parser's rule or stray stack bytes would be stored.
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, Guid);
  }
  return Status;
}

// Cuts every character up to and including U+0020 at both ends, so tabs, line ends and zero
// characters go too. The result is a view into Text; a text of blanks only gives an empty view.
StringView TrimBlanksAndControls(StringView Text) {
  size_t B = 0;
  size_t E = Text.size();
  while (B < E && Text[B] <= u' ') {
    ++B;
  }
  while (E > B && Text[E - 1] <= u' ') {
    --E;
  }
  return Text.substr(B, E - B);
}

}  // namespace

TConvertStatus C::ParseODBCGuidText(StringView Text, SQLGUID &Guid, bool Ignore) {
  const StringView Trimmed = TrimBlanksAndControls(Text);
  // No text longer than the braced form can be one; the braces are added in place.
  WideChar Work[40];
  size_t Len = 0;
  TGUID Parsed;
  bool Valid = false;
  // This bound keeps the writes inside Work: 38 characters plus two added braces fill exactly its
  // 40.
  if (Trimmed.size() <= 38) {
    // Each brace is added only where it is missing. The size test comes first because front and
    // back must not be called on an empty view; a text of one character or none goes to the parser
    // unchanged.
    if (Trimmed.size() > 1 && Trimmed.front() != u'{') {
      Work[Len++] = u'{';
    }
    std::memcpy(Work + Len, Trimmed.data(), Trimmed.size() * sizeof(WideChar));
    Len += Trimmed.size();
    if (Trimmed.size() > 1 && Trimmed.back() != u'}') {
      Work[Len++] = u'}';
    }
    Valid = TryStrToGuid(TrimBlanksAndControls(StringView(Work, Len)), Parsed);
  }
  if (Valid) {
    static_assert(sizeof(Parsed) == sizeof(Guid));
    std::memcpy(&Guid, &Parsed, sizeof(Guid));
    return S::csSuccess;
  }
  if (Ignore) {
    std::memset(&Guid, 0, sizeof(Guid));
  }
  return S::csInvalidGUIDValue;
}

// ---- Date structure ------------------------------------------------------------------

S C::ODBCDateToDate(TConvertInfo &CI) {
  TDateTime Value;
  const S Status = ReadDate(LoadValue<SQL_DATE_STRUCT>(CI.Source), Value);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    // The Date kind is a 32-bit day number. For example 2000-01-01 is 36526 as a TDateTime and is
    // stored as 36526 + 693594 = 730120.
    StoreValue(CI.Dest, static_cast<int32_t>(std::trunc(Value)) + DayOf18991230);
  }
  return Status;
}

S C::ODBCDateToDateTime(TConvertInfo &CI) {
  TDateTime Value;
  const S Status = ReadDate(LoadValue<SQL_DATE_STRUCT>(CI.Source), Value);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    // The product needs 64 bits: day 730120 times 86400000 is 63082368000000. That is still far
    // below 2^53, so the double holds it exactly.
    const Int64 Day = static_cast<Int64>(std::trunc(Value)) + DayOf18991230;
    StoreValue(CI.Dest, static_cast<double>(Day * MSecsPerDay64));
  }
  return Status;
}

S C::ODBCDateToSQLTimeStamp(TConvertInfo &CI) {
  const SQL_DATE_STRUCT D = LoadValue<SQL_DATE_STRUCT>(CI.Source);
  // The braces zero the time fields, which the date structure cannot supply. The date fields go
  // across without a calendar check, so an all-zero date stays all zero here instead of becoming
  // 1899-12-30.
  TSQLTimeStamp Stamp{};
  Stamp.Year = D.year;
  Stamp.Month = D.month;
  Stamp.Day = D.day;
  StoreValue(CI.Dest, Stamp);
  return S::csSuccess;
}

S C::ODBCDateToAStr(TConvertInfo &CI) { return DateToText(CI, dtAStr); }
S C::ODBCDateToWStr(TConvertInfo &CI) { return DateToText(CI, dtWStr); }
S C::ODBCDateToExtAStr(TConvertInfo &CI) { return DateToText(CI, dtExtAStr); }
S C::ODBCDateToExtWStr(TConvertInfo &CI) { return DateToText(CI, dtExtWStr); }
// The byte kinds take the structure's memory as it stands, three 16-bit fields in the machine's
// byte order, with no check that they form a date.
S C::ODBCDateToBytes(TConvertInfo &CI) { return WriteFixed(CI, dtBytes, CI.Source, 6); }
S C::ODBCDateToVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtVarBytes, CI.Source, 6); }
S C::ODBCDateToExtBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtBytes, CI.Source, 6); }
S C::ODBCDateToExtVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtVarBytes, CI.Source, 6); }

S C::DateToODBCDate(TConvertInfo &CI) {
  TTimeStamp Stamp;
  Stamp.Date = LoadValue<int32_t>(CI.Source);
  Stamp.Time = 0;
  if (Stamp.Date > 0) {
    // The day number names the date: no round trip through a date-time number.
    Word Y;
    Word M;
    Word D;
    DecodeDayNumber(Stamp.Date, Y, M, D);
    SQL_DATE_STRUCT Result;
    Result.year = static_cast<SQLSMALLINT>(Y);
    Result.month = M;
    Result.day = D;
    StoreValue(CI.Dest, Result);
    return S::csSuccess;
  }
  // A day number of 0 or below raises the conversion error to the caller.
  StoreValue(CI.Dest, DateFields(TimeStampToDateTime(Stamp)));
  return S::csSuccess;
}

S C::DateTimeToODBCDate(TConvertInfo &CI) {
  TTimeStamp Stamp;
  S Status = DateTimeStamp(CI, Stamp);
  if (Status != S::csSuccess && !CI.IgnoreConvertErrors) {
    return Status;
  }
  // This call comes before the time check on purpose of order: a stamp that names no valid day
  // raises here, even when its time part would otherwise have returned csDataTruncated.
  const TDateTime Value = TimeStampToDateTime(Stamp);
  if (Stamp.Time != 0) {
    if (!CI.IgnoreConvertErrors) {
      return S::csDataTruncated;
    }
    Status = Max(Status, S::csDataTruncated);
  }
  StoreValue(CI.Dest, DateFields(Value));
  return Status;
}

S C::SQLTimeStampToODBCDate(TConvertInfo &CI) {
  const TSQLTimeStamp Stamp = LoadValue<TSQLTimeStamp>(CI.Source);
  S Status = S::csSuccess;
  // The time of day is lost: data truncated, not out of range.
  if (Stamp.Hour != 0 || Stamp.Minute != 0 || Stamp.Second != 0 || Stamp.Fractions != 0) {
    if (!CI.IgnoreConvertErrors) {
      return S::csDataTruncated;
    }
    Status = S::csDataTruncated;
  }
  // The fields are copied one by one rather than through a TDateTime, so an all-zero date arrives
  // as all zero.
  SQL_DATE_STRUCT D;
  D.year = Stamp.Year;
  D.month = Stamp.Month;
  D.day = Stamp.Day;
  StoreValue(CI.Dest, D);
  return Status;
}

S C::AStrToODBCDate(TConvertInfo &CI) { return TextToDate(CI, dtAStr); }
S C::WStrToODBCDate(TConvertInfo &CI) { return TextToDate(CI, dtWStr); }
S C::ExtAStrToODBCDate(TConvertInfo &CI) { return TextToDate(CI, dtExtAStr); }
S C::ExtWStrToODBCDate(TConvertInfo &CI) { return TextToDate(CI, dtExtWStr); }
// The source must be exactly the 6 bytes that ODBCDateToBytes writes. They go straight into the
// destination and are not checked as a date.
S C::BytesToODBCDate(TConvertInfo &CI) { return ReadFixed(CI, dtBytes, CI.Dest, 6); }
S C::VarBytesToODBCDate(TConvertInfo &CI) { return ReadFixed(CI, dtVarBytes, CI.Dest, 6); }
S C::ExtBytesToODBCDate(TConvertInfo &CI) { return ReadFixed(CI, dtExtBytes, CI.Dest, 6); }
S C::ExtVarBytesToODBCDate(TConvertInfo &CI) { return ReadFixed(CI, dtExtVarBytes, CI.Dest, 6); }

// ---- Time structure ------------------------------------------------------------------

S C::ODBCTimeToTime(TConvertInfo &CI) {
  Int64 MSecs;
  const S Status = ReadTime(LoadValue<SQL_TIME_STRUCT>(CI.Source), MSecs);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    // The Time kind holds milliseconds since midnight. The largest value ReadTime lets through,
    // 23:59:59, is 86399000 and fits 32 bits.
    StoreValue(CI.Dest, static_cast<int32_t>(MSecs));
  }
  return Status;
}

S C::ODBCTimeToDateTime(TConvertInfo &CI) {
  Int64 MSecs;
  const S Status = ReadTime(LoadValue<SQL_TIME_STRUCT>(CI.Source), MSecs);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    // A time without a date is placed on 1899-12-30, day 0 of a TDateTime. Midnight is therefore
    // stored as 693594 * 86400000 = 59926521600000, not as 0.
    StoreValue(CI.Dest, static_cast<double>(DayOf18991230 * MSecsPerDay64 + MSecs));
  }
  return Status;
}

S C::ODBCTimeToSQLTimeStamp(TConvertInfo &CI) {
  const SQL_TIME_STRUCT T = LoadValue<SQL_TIME_STRUCT>(CI.Source);
  // The date fields stay zero here, whereas ODBCTimeToDateTime supplies 1899-12-30.
  TSQLTimeStamp Stamp{};
  Stamp.Hour = T.hour;
  Stamp.Minute = T.minute;
  Stamp.Second = T.second;
  StoreValue(CI.Dest, Stamp);
  return S::csSuccess;
}

S C::ODBCTimeToAStr(TConvertInfo &CI) { return TimeToText(CI, dtAStr); }
S C::ODBCTimeToWStr(TConvertInfo &CI) { return TimeToText(CI, dtWStr); }
S C::ODBCTimeToExtAStr(TConvertInfo &CI) { return TimeToText(CI, dtExtAStr); }
S C::ODBCTimeToExtWStr(TConvertInfo &CI) { return TimeToText(CI, dtExtWStr); }
S C::ODBCTimeToBytes(TConvertInfo &CI) { return WriteFixed(CI, dtBytes, CI.Source, 6); }
S C::ODBCTimeToVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtVarBytes, CI.Source, 6); }
S C::ODBCTimeToExtBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtBytes, CI.Source, 6); }
S C::ODBCTimeToExtVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtVarBytes, CI.Source, 6); }

S C::TimeToODBCTime(TConvertInfo &CI) {
  TTimeStamp Stamp;
  // A valid day is supplied so that only the time can make the check below fail.
  Stamp.Date = DayOf18991230;
  Stamp.Time = LoadValue<int32_t>(CI.Source);
  // A negative time raises the conversion error to the caller.
  (void)TimeStampToDateTime(Stamp);
  S Status = S::csSuccess;
  if (Stamp.Time >= MSecsPerDay64) {
    if (!CI.IgnoreConvertErrors) {
      return S::csDataTruncated;
    }
    Status = S::csDataTruncated;
  }
  // The remainder meets the range TimeFields needs. For example 90000000 milliseconds is 25 hours;
  // under IgnoreConvertErrors it is stored as 01:00:00 with csDataTruncated.
  StoreValue(CI.Dest, TimeFields(Stamp.Time % MSecsPerDay64));
  return Status;
}

S C::DateTimeToODBCTime(TConvertInfo &CI) {
  TTimeStamp Stamp;
  S Status = DateTimeStamp(CI, Stamp);
  if (Status != S::csSuccess && !CI.IgnoreConvertErrors) {
    return Status;
  }
  (void)TimeStampToDateTime(Stamp);  // day 0 raises the conversion error
  // The date is dropped as a time has none; only a fraction of a second is lost.
  if (Stamp.Time % 1000 != 0) {
    if (!CI.IgnoreConvertErrors) {
      return S::csDataTruncated;
    }
    Status = Max(Status, S::csDataTruncated);
  }
  StoreValue(CI.Dest, TimeFields(Stamp.Time));
  return Status;
}

S C::SQLTimeStampToODBCTime(TConvertInfo &CI) {
  const TSQLTimeStamp Stamp = LoadValue<TSQLTimeStamp>(CI.Source);
  S Status = S::csSuccess;
  // The date is dropped as a time has none; only a fraction of a second is lost.
  if (Stamp.Fractions != 0) {
    if (!CI.IgnoreConvertErrors) {
      return S::csDataTruncated;
    }
    Status = S::csDataTruncated;
  }
  SQL_TIME_STRUCT T;
  T.hour = Stamp.Hour;
  T.minute = Stamp.Minute;
  T.second = Stamp.Second;
  StoreValue(CI.Dest, T);
  return Status;
}

S C::AStrToODBCTime(TConvertInfo &CI) { return TextToTime(CI, dtAStr); }
S C::WStrToODBCTime(TConvertInfo &CI) { return TextToTime(CI, dtWStr); }
S C::ExtAStrToODBCTime(TConvertInfo &CI) { return TextToTime(CI, dtExtAStr); }
S C::ExtWStrToODBCTime(TConvertInfo &CI) { return TextToTime(CI, dtExtWStr); }
S C::BytesToODBCTime(TConvertInfo &CI) { return ReadFixed(CI, dtBytes, CI.Dest, 6); }
S C::VarBytesToODBCTime(TConvertInfo &CI) { return ReadFixed(CI, dtVarBytes, CI.Dest, 6); }
S C::ExtBytesToODBCTime(TConvertInfo &CI) { return ReadFixed(CI, dtExtBytes, CI.Dest, 6); }
S C::ExtVarBytesToODBCTime(TConvertInfo &CI) { return ReadFixed(CI, dtExtVarBytes, CI.Dest, 6); }

// ---- GUID structure ------------------------------------------------------------------

S C::ODBCGuidToAStr(TConvertInfo &CI) { return GuidToText(CI, dtAStr); }
S C::ODBCGuidToWStr(TConvertInfo &CI) { return GuidToText(CI, dtWStr); }
S C::ODBCGuidToExtAStr(TConvertInfo &CI) { return GuidToText(CI, dtExtAStr); }
S C::ODBCGuidToExtWStr(TConvertInfo &CI) { return GuidToText(CI, dtExtWStr); }
S C::ODBCGuidToGuid(TConvertInfo &CI) {
  // The Guid kind is held as its 38-character braced text, so the caller's DestLen is replaced by
  // that length before the text goes out as a dtAStr value. The destination must have room for it.
  CI.DestLen = 38;
  return GuidToText(CI, dtAStr);
}
// The 16 bytes are the structure's memory. On a little-endian machine the bytes of Data1 to Data3
// therefore stand in reverse order to the digits GuidText prints.
S C::ODBCGuidToBytes(TConvertInfo &CI) { return WriteFixed(CI, dtBytes, CI.Source, 16); }
S C::ODBCGuidToVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtVarBytes, CI.Source, 16); }
S C::ODBCGuidToExtBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtBytes, CI.Source, 16); }
S C::ODBCGuidToExtVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtVarBytes, CI.Source, 16); }

S C::AStrToODBCGuid(TConvertInfo &CI) { return TextToGuid(CI, dtAStr); }
S C::WStrToODBCGuid(TConvertInfo &CI) { return TextToGuid(CI, dtWStr); }
S C::ExtAStrToODBCGuid(TConvertInfo &CI) { return TextToGuid(CI, dtExtAStr); }
S C::ExtWStrToODBCGuid(TConvertInfo &CI) { return TextToGuid(CI, dtExtWStr); }
// The counterpart of ODBCGuidToGuid: the Guid kind is read as dtAStr text, so SourceLen must give
// its length.
S C::GuidToODBCGuid(TConvertInfo &CI) { return TextToGuid(CI, dtAStr); }
// Exactly 16 bytes are expected, in the order ODBCGuidToBytes writes them; any 16 bytes form a
// GUID, so only the length can be wrong.
S C::BytesToODBCGuid(TConvertInfo &CI) { return ReadFixed(CI, dtBytes, CI.Dest, 16); }
S C::VarBytesToODBCGuid(TConvertInfo &CI) { return ReadFixed(CI, dtVarBytes, CI.Dest, 16); }
S C::ExtBytesToODBCGuid(TConvertInfo &CI) { return ReadFixed(CI, dtExtBytes, CI.Dest, 16); }
S C::ExtVarBytesToODBCGuid(TConvertInfo &CI) { return ReadFixed(CI, dtExtVarBytes, CI.Dest, 16); }

}  // namespace qn
