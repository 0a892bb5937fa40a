// Helpers of the converters: checked narrowing, scale checks, value validation and
// text normalisation.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "convert/DataConverters.h"
#include "runtime/FormatSettings.h"

namespace qn {

namespace {

// Entry s is 10^(4 - s): the step a dtBCD value must be a multiple of with s decimals.
constexpr Integer ScaleDivisors[4] = {10000, 1000, 100, 10};

// Callers test the result for a negative value, so -1 marks a non-digit while 0 stays a real
// digit.
int HexDigitValue(WideChar C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  return -1;
}

// Dest is written by memcpy, so it needs no alignment. A value out of range leaves Dest untouched
// unless Ignore is set; then the nearest limit is stored, yet the status still reports the error:
// 300 as int8_t stores 127 and returns csValueOutOfRange.
template <class T>
TConvertStatus CheckedNarrow(Int64 Value, void *Dest, bool Ignore) {
  constexpr Int64 Min = std::numeric_limits<T>::min();
  // Holds only for a T whose maximum fits Int64; an unsigned 64-bit T would turn into -1 here and
  // reject every value.
  constexpr Int64 Max = static_cast<Int64>(std::numeric_limits<T>::max());
  T Result;
  if (Value >= Min && Value <= Max) {
    Result = static_cast<T>(Value);
    std::memcpy(Dest, &Result, sizeof(T));
    return TConvertStatus::csSuccess;
  }
  if (Ignore) {
    // The value is already known to be out of range, so its sign alone picks the limit: -5 as
    // uint8_t becomes 0.
    Result = Value > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    std::memcpy(Dest, &Result, sizeof(T));
  }
  return TConvertStatus::csValueOutOfRange;
}

}  // namespace

TConvertStatus TDataConverters::CheckedInt64ToInt8(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<int8_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToUInt8(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<uint8_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToInt16(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<int16_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToUInt16(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<uint16_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToInt32(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<int32_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToUInt32(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<uint32_t>(Value, Dest, Ignore);
}

// Value counts ten-thousandths, so 1.2345 arrives as 12345. With Scale 2 the divisor is 100 and
// the remainder 45 fails the check; Ignore then stores 12300 but keeps the error status.
TConvertStatus TDataConverters::CheckedInt64ToBCD(Int64 Value, void *Dest, Integer Precision, Integer Scale,
                                                  bool Ignore) {
  // Precision and Scale both zero mean no check at all, while a Scale of zero with a Precision
  // demands whole numbers. The upper bound also keeps Scale inside the four-entry table; four or
  // more decimals can't lose anything.
  if ((Precision > 0 || Scale > 0) && Scale >= 0 && Scale <= 3) {
    const Int64 Divisor = ScaleDivisors[Scale];
    if (Value % Divisor != 0) {
      if (Ignore) {
        const Int64 Cut = (Value / Divisor) * Divisor;  // toward zero
        std::memcpy(Dest, &Cut, sizeof(Cut));
      }
      return TConvertStatus::csInvalidValueScale;
    }
  }
  std::memcpy(Dest, &Value, sizeof(Value));
  return TConvertStatus::csSuccess;
}

// Digit pairs become bytes in the order they are written, with no group swapped: text starting
// {01020304-0506 gives 01 02 03 04 05 06. With Ignore, a Dest under 16 bytes is zero-filled and
// counts as success.
TConvertStatus TDataConverters::GuidTextToBytes(const void *Source, Integer SourceLen, void *Dest, Integer DestLen,
                                                bool Ignore) {
  if (DestLen < 16) {
    if (!Ignore) {
      return TConvertStatus::csBinaryTruncated;
    }
    if (DestLen > 0) {
      std::memset(Dest, 0, static_cast<size_t>(DestLen));
    }
    return TConvertStatus::csSuccess;
  }
  const auto *Text8 = static_cast<const char *>(Source);
  const size_t Len = SourceLen < 0 ? std::strlen(Text8) : static_cast<size_t>(SourceLen);
  String Text = Utf8ToString(AnsiStringView(Text8, Len));
  if (!Text.empty() && Text[0] == u'{') {
    // 36 characters are the 32 digits and four dashes, which leaves the closing brace behind.
    Text = Text.substr(1, 36);
  }
  std::erase(Text, u'-');
  Byte Bytes[16] = {};
  // The second half of the bound stops before a lone last digit. Bytes not reached, here or after
  // a bad pair, stay zero.
  for (size_t I = 0; I < 16 && 2 * I + 1 < Text.size(); ++I) {
    const int High = HexDigitValue(Text[2 * I]);
    const int Low = HexDigitValue(Text[2 * I + 1]);
    if (High < 0 || Low < 0) {
      break;
    }
    Bytes[I] = static_cast<Byte>(High << 4 | Low);
  }
  std::memcpy(Dest, Bytes, sizeof(Bytes));
  return TConvertStatus::csSuccess;
}

// Accepts a GUID with or without braces and writes the braced form as 8-bit text. Dest must have
// room for 39 bytes, since BufferToAStr adds a terminating zero behind the 38 characters.
TConvertStatus TDataConverters::ParseGuidValue(StringView Text, Integer &SourceLen, void *Dest, Integer &DestLen,
                                               bool Ignore) {
  static constexpr char16_t ZeroGuid[] = u"{00000000-0000-0000-0000-000000000000}";
  String T = Trim(Text);
  if (T.size() > 1) {
    if (T.front() != u'{') {
      T.insert(T.begin(), u'{');
    }
    if (T.back() != u'}') {
      T.push_back(u'}');
    }
  }
  // The closing brace needs no test, because the step above has ensured it for any text of this
  // size. The dash positions count the opening brace as 0.
  bool Valid = T.size() == 38 && T[0] == u'{';
  for (size_t I = 1; Valid && I <= 36; ++I) {
    Valid = (I == 9 || I == 14 || I == 19 || I == 24) ? T[I] == u'-' : HexDigitValue(T[I]) >= 0;
  }
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (!Valid) {
    // Leaves before Dest, SourceLen or DestLen is changed.
    if (!Ignore) {
      return TConvertStatus::csInvalidGUIDValue;
    }
    Status = TConvertStatus::csInvalidGUIDValue;
    T = ZeroGuid;
  }
  const AnsiString T8 = StringToUtf8(T);
  SourceLen = static_cast<Integer>(T8.size());
  DestLen = 38;
  const TConvertStatus Written = BufferToAStr(T8.data(), 0, SourceLen, Dest, 0, DestLen, Ignore);
  // A replaced GUID must still be reported, so the earlier error wins over the successful copy.
  return Status != TConvertStatus::csSuccess ? Status : Written;
}

// Source is in milliseconds and is split into whole days and the rest: two days plus 1500 ms gives
// Date 2 and Time 1500.
TConvertStatus TDataConverters::CheckedDateTimeToTimeStamp(double Source, TTimeStamp &Dest) {
  // Whole milliseconds, halves to even. A value whose day number leaves 32 bits (or
  // that is not a number) has no time stamp: it gets the substitute day, as a negative
  // one does.
  const double MSecs = std::nearbyint(Source);
  constexpr double Limit = static_cast<double>(std::numeric_limits<Integer>::max()) * MSecsPerDay;
  // Written as a negated range because every comparison with NaN is false. It must come before the
  // cast, which is undefined for NaN and for values beyond Int64.
  if (!(MSecs > -Limit && MSecs < Limit)) {
    Dest.Date = DateDelta;
    Dest.Time = 0;
    return TConvertStatus::csInvalidDateTimeValue;
  }
  const auto Whole = static_cast<Int64>(MSecs);
  TConvertStatus Status = TConvertStatus::csSuccess;
  Dest.Date = static_cast<Integer>(Whole / MSecsPerDay);
  Dest.Time = static_cast<Integer>(Whole % MSecsPerDay);
  // Division truncates toward zero and the remainder takes the sign of the dividend, so -1 ms
  // gives Date 0 and Time -1. That is why each part is checked and replaced separately.
  if (Dest.Date < 0) {
    Dest.Date = DateDelta;
    Status = TConvertStatus::csInvalidDateTimeValue;
  }
  if (Dest.Time < 0) {
    Dest.Time = 0;
    Status = TConvertStatus::csInvalidDateTimeValue;
  }
  return Status;
}

namespace {

// The fields of the date-time number 0.0.
constexpr TSQLTimeStamp ZeroDateTimeStamp = {1899, 12, 30, 0, 0, 0, 0};

// An all-zero date is accepted with any valid time, but a partly filled one is not. 2023-02-29
// fails on the day count, and a second of 60 is refused.
bool IsValidStamp(Word Year, Word Month, Word Day, Word Hour, Word Minute, Word Second) {
  if (Year == 0 && Month == 0 && Day == 0 && Hour == 0 && Minute == 0 && Second == 0) {
    return true;
  }
  // The month range is tested first, so DaysInAMonth is only asked about months 1 to 12.
  if ((Year != 0 || Month != 0 || Day != 0) &&
      (Year == 0 || Month < 1 || Month > 12 || Day == 0 || Day > DaysInAMonth(Year, Month))) {
    return false;
  }
  return Hour <= 23 && Minute <= 59 && Second <= 59;
}

}  // namespace

TConvertStatus TDataConverters::ValidateSQLTimeStamp(const TSQLTimeStamp &Source, TSQLTimeStamp &Dest) {
  // Source isn't read again after this copy, so both parameters may name the same object.
  Dest = Source;
  if (IsValidStamp(Dest.Year, Dest.Month, Dest.Day, Dest.Hour, Dest.Minute, Dest.Second)) {
    return TConvertStatus::csSuccess;
  }
  Dest = ZeroDateTimeStamp;
  return TConvertStatus::csInvalidSQLTimeStampValue;
}

TConvertStatus TDataConverters::ValidateSQLTimeStampOffset(const TSQLTimeStampOffset &Source,
                                                           TSQLTimeStampOffset &Dest) {
  Dest = Source;
  if (!IsValidStamp(Dest.Year, Dest.Month, Dest.Day, Dest.Hour, Dest.Minute, Dest.Second)) {
    // Only the date and time fields are replaced; the zone fields keep what Source held.
    Dest.Year = ZeroDateTimeStamp.Year;
    Dest.Month = ZeroDateTimeStamp.Month;
    Dest.Day = ZeroDateTimeStamp.Day;
    Dest.Hour = 0;
    Dest.Minute = 0;
    Dest.Second = 0;
    Dest.Fractions = 0;
    return TConvertStatus::csInvalidSQLTimeStampValue;
  }
  if (Dest.TimeZoneMinute < 0 || Dest.TimeZoneMinute > 59) {
    Dest.TimeZoneMinute = 0;
    return TConvertStatus::csInvalidSQLTimeStampValue;
  }
  return TConvertStatus::csSuccess;
}

// The offset is the one GetCurrentUtcOffset returns at the time of the call; the date in Source
// has no influence on it.
void TDataConverters::SQLTimeStampToLocalOffset(const TSQLTimeStamp &Source, TSQLTimeStampOffset &Dest) {
  const Integer Minutes = GetCurrentUtcOffset();
  Dest.Year = Source.Year;
  Dest.Month = Source.Month;
  Dest.Day = Source.Day;
  Dest.Hour = Source.Hour;
  Dest.Minute = Source.Minute;
  Dest.Second = Source.Second;
  Dest.Fractions = Source.Fractions;
  Dest.TimeZoneHour = static_cast<SmallInt>(Minutes / 60);  // toward zero
  // The minute is taken from the absolute value to stay within the 0 to 59 that
  // ValidateSQLTimeStampOffset accepts: -210 gives hour -3 and minute 30.
  Dest.TimeZoneMinute = static_cast<SmallInt>((Minutes < 0 ? -Minutes : Minutes) % 60);
}

void TDataConverters::ChangeDecimalSeparator(String &Num) {
  ChangeDecimalSeparator(Num, DefaultFormatSettings().DecimalSeparator);
}

// Replaces only the first comma or dot, so Num must carry no thousands separators: 1,234.5 would
// have its comma changed and its dot kept. Text with neither stays as it is.
void TDataConverters::ChangeDecimalSeparator(String &Num, WideChar NewDecimalSeparator) {
  const size_t Pos = Num.find_first_of(u",.");
  if (Pos != String::npos) {
    Num[Pos] = NewDecimalSeparator;
  }
}

}  // namespace qn
