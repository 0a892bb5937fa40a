// Converters between the ODBC interval structure and numbers, times and other interval
// kinds. The slots are the five 32-bit fields of the structure's union: year or day,
// month or hour, minute, second, fraction.
#include <cmath>
#include <cstring>

#include "base/RkFunctions.h"
#include "convert/ConverterRules.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// Merges the statuses of two steps: the enumerator with the greater value wins, so results depend
// on the declaration order of TConvertStatus. Callers start from csSuccess as the neutral value.
S Max(S A, S B) { return A > B ? A : B; }

// The values run from 1 to 13 without a gap because they index the table in FieldsOf and are cast
// straight into interval_type, where ODBC expects these same codes.
enum : Integer {
  kYear = 1,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kYearToMonth,
  kDayToHour,
  kDayToMinute,
  kDayToSecond,
  kHourToMinute,
  kHourToSecond,
  kMinuteToSecond
};

// Slot indexes 0..4 (slot 1..5).
struct TSlots {
  // Unsigned magnitudes; the sign of the whole interval sits apart in interval_sign. The first two
  // slots have two readings each, so a slot has no meaning without the kind.
  uint32_t V[5];
};

// Copies the union out as plain memory, so no code here has to pick the year-month or the
// day-second member before reading a field.
TSlots GetSlots(const SQL_INTERVAL_STRUCT &I) {
  TSlots Slots;
  // Stops the build if the union is not exactly five 32-bit fields; both memcpy helpers would
  // otherwise move the wrong bytes.
  static_assert(sizeof(I.intval) == sizeof(Slots.V));
  std::memcpy(Slots.V, &I.intval, sizeof(Slots.V));
  return Slots;
}

// Overwrites all five slots but leaves interval_type and interval_sign alone. A caller that wants
// to change one field must start from GetSlots.
void SetSlots(SQL_INTERVAL_STRUCT &I, const TSlots &Slots) { std::memcpy(&I.intval, Slots.V, sizeof(Slots.V)); }

// The slot of a single-field kind; -1 for any other kind.
int SingleSlot(Integer Kind) {
  switch (Kind) {
    case kYear:
    case kDay:
      return 0;
    case kMonth:
    case kHour:
      return 1;
    case kMinute:
      return 2;
    case kSecond:
      return 3;
    default:
      return -1;
  }
}

// Fields: year, month, day, hour, minute, second (with the fraction).
enum : unsigned { fY = 1, fM = 2, fD = 4, fH = 8, fN = 16, fS = 32 };

// Turns a kind into its set of fields, so that kinds can be compared with bit operations. Kind 13
// gives fN | fS; a kind outside 1 to 13 gives 0, which callers treat as having no usable field.
unsigned FieldsOf(Integer Kind) {
  static constexpr unsigned Fields[14] = {
      0, fY, fM, fD, fH, fN, fS, fY | fM, fD | fH, fD | fH | fN, fD | fH | fN | fS, fH | fN, fH | fN | fS, fN | fS};
  return Kind >= 1 && Kind <= 13 ? Fields[Kind] : 0;
}

// Expects exactly one field bit. The default branch stands for fS, and the fraction slot has no
// bit of its own, so whoever moves the seconds must move slot 4 as well.
int SlotOfField(unsigned Field) {
  switch (Field) {
    case fY:
    case fD:
      return 0;
    case fM:
    case fH:
      return 1;
    case fN:
      return 2;
    default:
      return 3;
  }
}

SQL_INTERVAL_STRUCT LoadInterval(const void *P) { return LoadValue<SQL_INTERVAL_STRUCT>(P); }

// For interval data the scale member carries the kind in its low byte. Higher bits are masked off,
// so 0x10A still means kind 10, day to second.
Integer SourceKind(const TConvertInfo &CI) { return CI.SourceScale & 0xFF; }
Integer DestKind(const TConvertInfo &CI) { return CI.DestScale & 0xFF; }

// Value into the destination interval (its other slots kept).
S ToInterval(TConvertInfo &CI, Int64 Value, bool Ignore) {
  // The destination is an input as well: its current bytes are loaded before the one slot is
  // replaced, so the buffer must already be initialised.
  SQL_INTERVAL_STRUCT I = LoadInterval(CI.Dest);
  const S Status = C::Int64ValueToInterval(Value, I, DestKind(CI), Ignore);
  // Without Ignore, a failed conversion leaves the destination untouched; with Ignore, the
  // adjusted value is stored and the status is still reported.
  if (Status == S::csSuccess || Ignore) {
    StoreValue(CI.Dest, I);
  }
  return Status;
}

// Reads the single field as a 64-bit count, limits it to Lo..Hi and stores it as T, so both bounds
// must fit T. For int8_t, 300 days gives csValueOutOfRange, and with errors ignored 127 is stored.
template <class T>
S NarrowFromInterval(TConvertInfo &CI, Int64 Lo, Int64 Hi) {
  Int64 V;
  const S First = C::IntervalToInt64Value(LoadInterval(CI.Source), SourceKind(CI), V);
  // Going on with ignored errors works because V is set even on failure: 0 for a kind without a
  // single slot, the whole seconds when only a fraction was dropped.
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  S Range = S::csSuccess;
  if (V < Lo || V > Hi) {
    Range = S::csValueOutOfRange;
    if (!CI.IgnoreConvertErrors) {
      return Range;
    }
    // The nearer bound replaces the value, so minus 5 years becomes 0 for an unsigned target.
    V = V < Lo ? Lo : Hi;
  }
  StoreValue(CI.Dest, static_cast<T>(V));
  return Max(First, Range);
}

// Milliseconds of the day of a time-bearing kind.
S IntervalMSecs(const SQL_INTERVAL_STRUCT &I, Integer Kind, Int64 &MSecs) {
  const TSlots Slots = GetSlots(I);
  uint32_t H = 0;
  uint32_t N = 0;
  uint32_t Sec = 0;
  uint32_t F = 0;
  const unsigned Fields = FieldsOf(Kind);
  // Cleared before the first return, so a caller that ignores the status reads midnight.
  MSecs = 0;
  // At least one clock field is needed. A day slot is not part of the result: in DAY TO SECOND, 2
  // days 03:00:00 gives 10800000, the same as 03:00:00 alone.
  if ((Fields & (fH | fN | fS)) == 0) {
    return S::csInvalidDataMapping;
  }
  if ((Fields & fH) != 0) {
    H = Slots.V[1] & 0xFFFF;
  }
  if ((Fields & fN) != 0) {
    N = Slots.V[2] & 0xFFFF;
  }
  if ((Fields & fS) != 0) {
    Sec = Slots.V[3] & 0xFFFF;
    F = Slots.V[4] & 0xFFFF;
  }
  // The result must be a time of day, so 24 hours is refused here. The fraction is taken as
  // milliseconds, hence its limit of 1000.
  if (H >= 24 || N >= 60 || Sec >= 60 || F >= 1000) {
    return S::csInvalidDateTimeValue;
  }
  // For example, 1:02:03 with fraction 4 gives 3600000 + 120000 + 3000 + 4 = 3723004.
  MSecs = H * 3600000LL + N * 60000LL + Sec * 1000LL + F;
  return S::csSuccess;
}

// The float and decimal sources: Value checked, then into the interval.
S DoubleToInterval(TConvertInfo &CI, double V) {
  S First = S::csSuccess;
  Int64 Whole = 0;
  // NaN and the ends of the 64-bit range are out of range (the cast would be undefined).
  if (!(V > -9223372036854775808.0 && V < 9223372036854775808.0)) {
    // Whole stays 0 on this path, so with errors ignored NaN or 1e30 is stored as 0 and not as the
    // largest value.
    First = S::csValueOutOfRange;
  } else {
    Whole = static_cast<Int64>(std::trunc(V));
    // Converting back shows whether anything was cut: 2.5 truncates to 2, which differs from 2.5,
    // while 2.0 passes.
    if (static_cast<double>(Whole) != V) {
      First = S::csFractionTruncated;
    }
  }
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  return Max(First, ToInterval(CI, Whole, CI.IgnoreConvertErrors));
}

// IntervalToFMTBCD goes through this text to obtain decimal digits. The 15 equals the number of
// decimal digits a double is sure to hold.
String DoubleText(double Value) {
  WideChar Buffer[FloatTextMax];
  const size_t Len = FloatToText(Buffer, Value, DefaultFormatSettings(), 15);
  return String(Buffer, Len);
}

// Serves both time targets: a datetime gets a double that counts milliseconds including the day
// part, a time gets 32-bit milliseconds of the day.
S IntervalToTimeStampKind(TConvertInfo &CI, bool AsDateTime) {
  Int64 MSecs;
  const S Status = IntervalMSecs(LoadInterval(CI.Source), SourceKind(CI), MSecs);
  if (Status != S::csSuccess && !CI.IgnoreConvertErrors) {
    return Status;
  }
  if (Status != S::csSuccess) {
    MSecs = 0;
  }
  if (AsDateTime) {
    // The day number is one that TimeStampToInterval accepts as having no date, so the value can
    // be converted back. The sum stays far below 2^53, so the double holds it exactly.
    StoreValue(CI.Dest, static_cast<double>(693594LL * MSecsPerDay64 + MSecs));
  } else {
    // The cast cannot lose anything, since IntervalMSecs yields at most 86399999.
    StoreValue(CI.Dest, static_cast<int32_t>(MSecs));
  }
  return Status;
}

// Common last step for time and datetime sources. The loaded destination serves only as a work
// copy: whenever it is stored, TimeStampToInterval has rewritten its slots, type and sign.
S StampToDestInterval(TConvertInfo &CI, const TTimeStamp &Stamp) {
  SQL_INTERVAL_STRUCT I = LoadInterval(CI.Dest);
  const S Status = C::TimeStampToInterval(Stamp, I, DestKind(CI), CI.IgnoreConvertErrors);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, I);
  }
  return Status;
}

}  // namespace

// ---- Value routines ------------------------------------------------------------------

TConvertStatus C::IntervalToInt64Value(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, Int64 &Value) {
  Value = 0;
  const int Slot = SingleSlot(Kind);
  if (Slot < 0) {
    return S::csInvalidDataMapping;
  }
  const TSlots Slots = GetSlots(Interval);
  S Status = S::csSuccess;
  // A fraction changes only the status, not the flow: 5 seconds with a fraction still yields 5,
  // and the caller decides whether to accept it.
  if (Kind == kSecond && Slots.V[4] != 0) {
    Status = S::csFractionTruncated;
  }
  // The slot is widened to 64 bits before the sign is applied, so even 4294967295 can be negated.
  Value = Slots.V[Slot];
  if (Interval.interval_sign == 1) {
    Value = -Value;
  }
  return Status;
}

TConvertStatus C::IntervalToDoubleValue(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, double &Value) {
  Value = 0;
  const int Slot = SingleSlot(Kind);
  if (Slot < 0) {
    return S::csInvalidDataMapping;
  }
  const TSlots Slots = GetSlots(Interval);
  Value = Slots.V[Slot];
  if (Kind == kSecond) {
    double F = Slots.V[4];
    // The fraction slot is read as the digits after the point and divided until it drops below 1:
    // 25 becomes 2.5, then 0.25. The test includes 1 so that a fraction of 1 becomes 0.1.
    while (F >= 1) {
      F /= 10;
    }
    Value += F;
  }
  if (Interval.interval_sign == 1) {
    Value = -Value;
  }
  return S::csSuccess;
}

TConvertStatus C::Int64ValueToInterval(Int64 Value, SQL_INTERVAL_STRUCT &Interval, Integer Kind, bool Ignore) {
  const bool Negative = Value < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest Int64, whose
  // positive counterpart does not fit a signed 64-bit integer.
  UInt64 Magnitude = Negative ? 0 - static_cast<UInt64>(Value) : static_cast<UInt64>(Value);
  S Status = S::csSuccess;
  if (Magnitude > 0xFFFFFFFFull) {
    Status = S::csValueOutOfRange;
    if (!Ignore) {
      return Status;
    }
    // With errors ignored, the largest value a 32-bit slot can hold is kept.
    Magnitude = 0xFFFFFFFFull;
  }
  // Starts from the existing slots because only one of them is replaced below.
  TSlots Slots = GetSlots(Interval);
  int Slot = SingleSlot(Kind);
  if (Slot < 0) {
    Status = S::csInvalidDataMapping;
    if (!Ignore) {
      return Status;
    }
    // With errors ignored, a kind that has no single slot still takes the number in the first
    // slot: 5 into year to month sets the years to 5.
    Slot = 0;
  }
  Slots.V[Slot] = static_cast<uint32_t>(Magnitude);
  SetSlots(Interval, Slots);
  Interval.interval_type = static_cast<SQLINTERVAL>(Kind);
  Interval.interval_sign = Negative ? 1 : 0;
  return Status;
}

TConvertStatus C::IntervalToTimeValue(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, TDateTime &Value) {
  Int64 MSecs;
  const S Status = IntervalMSecs(Interval, Kind, MSecs);
  // A time is a fraction of a day, so 06:00:00 gives 21600000 / 86400000 = 0.25. The cast comes
  // before the division, as integer division would always give 0.
  Value = Status == S::csSuccess ? static_cast<double>(MSecs) / MSecsPerDay64 : 0.0;
  return Status;
}

TConvertStatus C::TimeStampToInterval(const TTimeStamp &Stamp, SQL_INTERVAL_STRUCT &Interval, Integer Kind,
                                      bool Ignore) {
  S Status = S::csSuccess;
  // Only day 0 and day 693594 count as a plain time. Any other day would lose its date in an
  // interval, which is reported as csDataTruncated.
  if (Stamp.Date != 0 && Stamp.Date != 693594) {
    Status = S::csDataTruncated;
    if (!Ignore) {
      return Status;
    }
  }
  const Int64 M = Stamp.Time < 0 ? 0 : Stamp.Time;
  // Splits the milliseconds into clock fields: 3723004 gives 1 hour, 2 minutes, 3 seconds and 4
  // milliseconds.
  const uint32_t Hours = static_cast<uint32_t>((M / 60000) / 60);
  const uint32_t Minutes = static_cast<uint32_t>((M / 60000) % 60);
  const uint32_t Seconds = static_cast<uint32_t>((M % 60000) / 1000);
  const uint32_t MSecs = static_cast<uint32_t>(M % 1000);
  const unsigned Fields = FieldsOf(Kind);
  if ((Fields & (fH | fN | fS)) == 0) {
    Status = S::csInvalidDataMapping;
    if (!Ignore) {
      return Status;
    }
  } else {
    // A non-zero unit without a field in the target kind counts as lost: 01:30 into HOUR would
    // drop 30 minutes. Milliseconds are not part of this test, so dropping them alone gives no
    // status.
    const bool Lost = ((Fields & fH) == 0 && Hours != 0) || ((Fields & fN) == 0 && Minutes != 0) ||
                      ((Fields & fS) == 0 && Seconds != 0);
    if (Lost) {
      Status = Max(Status, S::csValueOutOfRange);
      if (!Ignore) {
        return Status;
      }
    }
  }
  // Starts from zero, unlike Int64ValueToInterval, so no old field survives. A kind without clock
  // fields therefore ends up all zero when errors are ignored.
  TSlots Slots{};
  if ((Fields & fH) != 0) {
    Slots.V[1] = Hours;
  }
  if ((Fields & fN) != 0) {
    Slots.V[2] = Minutes;
  }
  if ((Fields & fS) != 0) {
    Slots.V[3] = Seconds;
    Slots.V[4] = MSecs;
  }
  SetSlots(Interval, Slots);
  Interval.interval_type = static_cast<SQLINTERVAL>(Kind);
  Interval.interval_sign = 0;
  return Status;
}

// ---- From an interval ----------------------------------------------------------------

S C::IntervalToInt8(TConvertInfo &CI) { return NarrowFromInterval<int8_t>(CI, -128, 127); }
S C::IntervalToUInt8(TConvertInfo &CI) { return NarrowFromInterval<uint8_t>(CI, 0, 255); }
S C::IntervalToInt16(TConvertInfo &CI) { return NarrowFromInterval<int16_t>(CI, -32768, 32767); }
S C::IntervalToUInt16(TConvertInfo &CI) { return NarrowFromInterval<uint16_t>(CI, 0, 65535); }
S C::IntervalToInt32(TConvertInfo &CI) { return NarrowFromInterval<int32_t>(CI, INT32_MIN, INT32_MAX); }
S C::IntervalToUInt32(TConvertInfo &CI) { return NarrowFromInterval<uint32_t>(CI, 0, UINT32_MAX); }
S C::IntervalToInt64(TConvertInfo &CI) { return NarrowFromInterval<Int64>(CI, INT64_MIN, INT64_MAX); }
// The intermediate count is signed, which sets the upper bound. A 32-bit slot cannot reach it, so
// among single-field kinds only negative intervals fall out of range.
S C::IntervalToUInt64(TConvertInfo &CI) { return NarrowFromInterval<UInt64>(CI, 0, INT64_MAX); }

S C::IntervalToBool(TConvertInfo &CI) {
  Int64 V;
  const S Status = IntervalToInt64Value(LoadInterval(CI.Source), SourceKind(CI), V);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, static_cast<int16_t>(static_cast<uint16_t>(V & 0xFFFF)));
  }
  return Status;
}

S C::IntervalToNumeric(TConvertInfo &CI) {
  Int64 V;
  const S First = IntervalToInt64Value(LoadInterval(CI.Source), SourceKind(CI), V);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  SQL_NUMERIC_STRUCT N;
  // The destination is no interval here, so DestScale is passed on whole and not masked down to a
  // kind.
  const S Second = Int64ValueToNumeric(V, N, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors);
  StoreValue(CI.Dest, N);
  return Max(First, Second);
}

S C::IntervalToFloat(TConvertInfo &CI) {
  double V;
  const S Status = IntervalToDoubleValue(LoadInterval(CI.Source), SourceKind(CI), V);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, V);
  }
  return Status;
}

S C::IntervalToExtended(TConvertInfo &CI) { return IntervalToFloat(CI); }

S C::IntervalToSingle(TConvertInfo &CI) {
  double V;
  const S Status = IntervalToDoubleValue(LoadInterval(CI.Source), SourceKind(CI), V);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    // A float has 24 significant bits, so counts above 16777216 may be rounded: 16777217 is stored
    // as 16777216, and no status reports it.
    StoreValue(CI.Dest, static_cast<float>(V));
  }
  return Status;
}

S C::IntervalToBCD(TConvertInfo &CI) {
  double V;
  S Status = IntervalToDoubleValue(LoadInterval(CI.Source), SourceKind(CI), V);
  if (Status != S::csSuccess && !CI.IgnoreConvertErrors) {
    return Status;
  }
  // The largest whole amount whose count of ten-thousandths, built below as Whole * 10000, still
  // fits a signed 64-bit integer.
  constexpr double Bound = 922337203685477.0;
  if (V < -Bound || V > Bound) {
    if (!CI.IgnoreConvertErrors) {
      return S::csValueOutOfRange;
    }
    Status = Max(Status, S::csValueOutOfRange);
    V = V < 0 ? -Bound : Bound;
  }
  const double Whole = std::trunc(V);
  // Takes eight decimals, rounded to remove binary noise, to see whether more than four are in
  // use. 2.1234 gives 12340000, a multiple of 10000, and then Count 21234; 2.12345 gives 12345000
  // and is reported as truncated.
  const Int64 Frac = static_cast<Int64>(std::llround((V - Whole) * 1e8));
  if (Frac % 10000 != 0) {
    if (!CI.IgnoreConvertErrors) {
      return S::csFractionTruncated;
    }
    Status = Max(Status, S::csFractionTruncated);
  }
  const Int64 Count = static_cast<Int64>(Whole) * 10000 + Frac / 10000;
  const S Check = CheckedInt64ToBCD(Count, CI.Dest, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors);
  return Status != S::csSuccess ? Status : Check;
}

S C::IntervalToFMTBCD(TConvertInfo &CI) {
  double V;
  const S First = IntervalToDoubleValue(LoadInterval(CI.Source), SourceKind(CI), V);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  TBcd Bcd{};
  if (!TryStrToBcd(DoubleText(V), Bcd)) {
    Bcd = Int64ToBcd(0);
  }
  return Max(First, CheckedFMTBCDToFMTBCD(Bcd, CI.Dest, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors));
}

S C::IntervalToTime(TConvertInfo &CI) { return IntervalToTimeStampKind(CI, false); }
S C::IntervalToDateTime(TConvertInfo &CI) { return IntervalToTimeStampKind(CI, true); }

// 28 bytes are the whole structure: a 4-byte type, a 2-byte sign with 2 bytes of padding, and five
// 4-byte fields. Kind and sign travel with the raw bytes.
S C::IntervalToBytes(TConvertInfo &CI) { return WriteFixed(CI, dtBytes, CI.Source, 28); }
S C::IntervalToVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtVarBytes, CI.Source, 28); }
S C::IntervalToExtBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtBytes, CI.Source, 28); }
S C::IntervalToExtVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtVarBytes, CI.Source, 28); }

// Copies equal fields and never carries between units: 2 days into HOUR is a mapping error, not 48
// hours.
S C::IntervalToInterval(TConvertInfo &CI) {
  const SQL_INTERVAL_STRUCT Source = LoadInterval(CI.Source);
  SQL_INTERVAL_STRUCT Dest = LoadInterval(CI.Dest);
  const Integer SK = SourceKind(CI);
  const Integer DK = DestKind(CI);
  const unsigned SF = FieldsOf(SK);
  const unsigned DF = FieldsOf(DK);
  const TSlots From = GetSlots(Source);
  TSlots To{};
  S Status = S::csSuccess;
  if ((SF & DF) != 0) {
    // This pass looks for losses before anything is copied. A source field that the target lacks
    // matters only when it is non-zero, so 0 days 03:04 fits HOUR TO MINUTE but 1 day 03:04 does
    // not.
    for (unsigned F = fY; F <= fS; F <<= 1) {
      if ((SF & F) != 0 && (DF & F) == 0 && From.V[SlotOfField(F)] != 0) {
        Status = S::csValueOutOfRange;
        if (!CI.IgnoreConvertErrors) {
          return Status;
        }
      }
    }
    for (unsigned F = fY; F <= fS; F <<= 1) {
      if ((SF & F) != 0 && (DF & F) != 0) {
        To.V[SlotOfField(F)] = From.V[SlotOfField(F)];
        // The fraction has no field bit, so it has to follow the seconds explicitly.
        if (F == fS) {
          To.V[4] = From.V[4];
        }
      }
    }
  } else {
    Status = S::csInvalidDataMapping;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    // With no common field and errors ignored, the slot is copied by position: 3 years into DAY
    // becomes 3 days, with csInvalidDataMapping returned.
    const int Slot = SingleSlot(DK);
    if (Slot >= 0) {
      To.V[Slot] = From.V[Slot];
      if (DK == kSecond) {
        To.V[4] = From.V[4];
      }
    } else if (DK >= 1 && DK <= 13) {
      // A target of several fields keeps its previous slots here, while an unknown kind is left
      // with zeros.
      To = GetSlots(Dest);
    }
  }
  SetSlots(Dest, To);
  Dest.interval_type = static_cast<SQLINTERVAL>(DK);
  Dest.interval_sign = Source.interval_sign;
  StoreValue(CI.Dest, Dest);
  return Status;
}

// ---- To an interval ------------------------------------------------------------------

S C::Int8ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<int8_t>(CI.Source), false); }
// The sources of up to 32 bits pass false for Ignore. Their magnitude always fits a slot, so only
// a destination kind without a single field can fail, and then nothing is written.
S C::UInt8ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<uint8_t>(CI.Source), false); }
S C::Int16ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<int16_t>(CI.Source), false); }
S C::UInt16ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<uint16_t>(CI.Source), false); }
S C::Int32ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<int32_t>(CI.Source), false); }
S C::UInt32ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<uint32_t>(CI.Source), false); }
S C::BoolToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<int16_t>(CI.Source), false); }
S C::Int64ToInterval(TConvertInfo &CI) { return ToInterval(CI, LoadValue<Int64>(CI.Source), CI.IgnoreConvertErrors); }

S C::UInt64ToInterval(TConvertInfo &CI) {
  UInt64 V = LoadValue<UInt64>(CI.Source);
  S First = S::csSuccess;
  if (V > static_cast<UInt64>(INT64_MAX)) {
    First = S::csValueOutOfRange;
    if (!CI.IgnoreConvertErrors) {
      return First;
    }
    // A value above INT64_MAX cannot go through the signed path, so with errors ignored it is
    // replaced by 0.
    V = 0;
  }
  return Max(First, ToInterval(CI, static_cast<Int64>(V), false));
}

S C::FloatToInterval(TConvertInfo &CI) { return DoubleToInterval(CI, LoadValue<double>(CI.Source)); }
S C::ExtendedToInterval(TConvertInfo &CI) { return FloatToInterval(CI); }
S C::SingleToInterval(TConvertInfo &CI) {
  return DoubleToInterval(CI, static_cast<double>(LoadValue<float>(CI.Source)));
}

S C::BCDToInterval(TConvertInfo &CI) {
  const Int64 Count = LoadValue<Int64>(CI.Source);
  S First = S::csSuccess;
  // The source counts ten-thousandths: 25000 means 2.5 and has a remainder of 5000, so it is a
  // truncated fraction. The division below cuts toward zero, giving 2, or -2 for -25000.
  if (Count % 10000 != 0) {
    First = S::csFractionTruncated;
    if (!CI.IgnoreConvertErrors) {
      return First;
    }
  }
  return Max(First, ToInterval(CI, Count / 10000, CI.IgnoreConvertErrors));
}

S C::FMTBCDToInterval(TConvertInfo &CI) {
  const TBcd Bcd = LoadValue<TBcd>(CI.Source);
  S First = S::csSuccess;
  if (!BcdIsWholeNumber(Bcd)) {
    First = S::csFractionTruncated;
    if (!CI.IgnoreConvertErrors) {
      return First;
    }
  }
  TBcd Whole = Bcd;
  // The fraction is removed first because the next step goes through integer text, which has no
  // place for a decimal point.
  BcdNormalize(Bcd, Whole, Bcd.Precision, 0);
  // A whole part beyond 64 bits raises the integer conversion error to the caller.
  const Int64 V = StrToInt64(BcdToStr(Whole));
  return Max(First, ToInterval(CI, V, CI.IgnoreConvertErrors));
}

S C::TimeToInterval(TConvertInfo &CI) {
  TTimeStamp Stamp;
  // Marks the stamp as a plain time, so the date test in TimeStampToInterval does not report a
  // lost date.
  Stamp.Date = 693594;
  Stamp.Time = LoadValue<int32_t>(CI.Source);
  S First = S::csSuccess;
  if (Stamp.Time < 0) {
    First = S::csInvalidDateTimeValue;
    if (!CI.IgnoreConvertErrors) {
      return First;
    }
    Stamp.Time = 0;
  }
  return Max(First, StampToDestInterval(CI, Stamp));
}

S C::DateTimeToInterval(TConvertInfo &CI) {
  TTimeStamp Stamp;
  const S First = CheckedDateTimeToTimeStamp(LoadValue<double>(CI.Source), Stamp);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  // A value with a real date passes the first check but gets csDataTruncated from
  // TimeStampToInterval; Max lets the greater of the two statuses through.
  return Max(First, StampToDestInterval(CI, Stamp));
}

// Counterpart of the IntervalToBytes group: the same 28-byte image is read back, so writer and
// reader must agree on the structure's layout.
S C::BytesToInterval(TConvertInfo &CI) { return ReadFixed(CI, dtBytes, CI.Dest, 28); }
S C::VarBytesToInterval(TConvertInfo &CI) { return ReadFixed(CI, dtVarBytes, CI.Dest, 28); }
S C::ExtBytesToInterval(TConvertInfo &CI) { return ReadFixed(CI, dtExtBytes, CI.Dest, 28); }
S C::ExtVarBytesToInterval(TConvertInfo &CI) { return ReadFixed(CI, dtExtVarBytes, CI.Dest, 28); }

}  // namespace qn
