// Time-zone offsets over the process-wide zone rules.
#include <cmath>
#include <limits>
#include <mutex>

#include "base/RkFunctions.h"
#include "platform/TimeZone.h"
#include "runtime/DateUtils.h"

namespace qn {

namespace {

// Stands for "no such transition". It must be tested with isnan, because every ordered comparison
// with NaN is false.
constexpr TDateTime kNaN = std::numeric_limits<double>::quiet_NaN();

// The process-wide copy of the zone's rules. Readers take a copy under the lock, so a
// refresh by GetCurrentUtcOffset on another thread never tears the record.
struct TZoneRecord {
  std::mutex Lock;
  bool Loaded = false;
  // Provider generation under which Info was read; a different current value makes CurrentRules
  // read again.
  uint64_t Generation = 0;
  TTimeZoneInformation Info;
};

TZoneRecord &Record() {
  // Never deleted, so the record stays usable while other statics are destroyed at exit.
  static TZoneRecord *const R = new TZoneRecord();
  return *R;
}

// Refresh: reads the rules from the provider; Record().Lock is held.
TTimeZoneId Refresh(TZoneRecord &R) {
  // Read before the rules: if the provider changes in between, the stored number is already out of
  // date and the next CurrentRules call refreshes again.
  uint64_t Generation = TimeZoneProviderGeneration();
  TTimeZoneInformation Info;
  TTimeZoneId Id = GetTimeZoneProvider()->GetTimeZoneInformation(Info);
  R.Info = Info;
  R.Generation = Generation;
  R.Loaded = true;
  return Id;
}

TTimeZoneInformation CurrentRules() {
  TZoneRecord &R = Record();
  std::lock_guard Guard(R.Lock);
  if (!R.Loaded || R.Generation != TimeZoneProviderGeneration()) {
    Refresh(R);
  }
  return R.Info;
}

void DaylightPeriod(const TTimeZoneInformation &Info, Integer Year, TDateTime &DaylightStart, TDateTime &StandardStart,
                    bool ConsiderDaylight) {
  DaylightStart = kNaN;
  StandardStart = kNaN;
  // Both results stay NaN when daylight time is not wanted or the zone has no daylight rule,
  // marked by month 0.
  if (!ConsiderDaylight || Info.DaylightDate.wMonth == 0) {
    return;
  }
  const TSystemTime &D = Info.DaylightDate;
  const TSystemTime &S = Info.StandardDate;
  DaylightStart =
      GetTransitionDate(Year, D.wMonth, D.wDayOfWeek, D.wDay, D.wHour, D.wMinute, D.wSecond, D.wMilliseconds);
  StandardStart =
      GetTransitionDate(Year, S.wMonth, S.wDayOfWeek, S.wDay, S.wHour, S.wMinute, S.wSecond, S.wMilliseconds);
}

// InPeriod: Value lies in [Start, End), the period wrapping the year end when End < Start.
bool InPeriod(TDateTime Value, TDateTime Start, TDateTime End) {
  // A period from October to April has End before Start; a January value then passes by Value <
  // End.
  if (End < Start) {
    return Value >= Start || Value < End;
  }
  return Value >= Start && Value < End;
}

Integer YearOf(TDateTime Value) {
  Word Y, M, D;
  DecodeDate(Value, Y, M, D);
  return Y;
}

// The % operator keeps the sign of X: -5 % 7 is -5, which the added 7 turns into 2.
Integer Mod7(Integer X) { return ((X % 7) + 7) % 7; }

}  // namespace

TDateTime GetTransitionDate(Integer Year, Integer Month, Integer DayOfWeek, Integer Occurrence, Integer Hour,
                            Integer Minute, Integer Second, Integer MilliSecond) noexcept {
  if (Month < 1 || Month > 12 || Year < 1 || Year > 9999) {
    return kNaN;
  }
  TDateTime Day;
  // Above 4 means the last such weekday: counting Sunday as 0, 31 October 2023 is a Tuesday, so
  // the last Sunday lies 2 days back, on the 29th.
  if (Occurrence > 4) {
    if (!TryEncodeDate(static_cast<Word>(Year), static_cast<Word>(Month),
                       DaysInAMonth(static_cast<Word>(Year), static_cast<Word>(Month)), Day)) {
      return kNaN;
    }
    Integer W = qn::DayOfWeek(Day) - 1;
    Day -= Mod7(W - DayOfWeek);
  } else {
    if (!TryEncodeDate(static_cast<Word>(Year), static_cast<Word>(Month), 1, Day)) {
      return kNaN;
    }
    Integer F = qn::DayOfWeek(Day) - 1;
    // 1 March 2024 is a Friday (5), so the second Sunday is 2 + 7 days on, on the 10th.
    Day += Mod7(DayOfWeek - F) + 7 * (Occurrence - 1);
  }
  // Computed, not encoded, so that a rule at 24:00 still has a time.
  TDateTime Time = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MilliSecond) / MSecsPerDay;
  return ComposeDateTime(Day, Time);
}

void GetDaylightPeriod(Integer Year, TDateTime &DaylightStart, TDateTime &StandardStart, bool ConsiderDaylight) {
  DaylightPeriod(CurrentRules(), Year, DaylightStart, StandardStart, ConsiderDaylight);
}

Integer GetUtcOffsetOfUtcTime(TDateTime Value, bool ConsiderDaylight) {
  const TTimeZoneInformation Info = CurrentRules();
  // Bias is the minutes to add to local time to reach UTC, hence the minus: -60 gives an offset of
  // 3600 seconds.
  const Integer Offset = -Info.Bias;
  TDateTime DaylightStart, StandardStart;
  DaylightPeriod(Info, YearOf(Value), DaylightStart, StandardStart, ConsiderDaylight);
  if (std::isnan(DaylightStart) || std::isnan(StandardStart)) {
    return 60 * Offset;
  }
  // The rules are in local clock time, the start in standard and the end in daylight time, so each
  // gets its own bias. With both biases -60, a start at 02:00 and an end at 03:00 both become
  // 01:00 UTC.
  TDateTime Start = DaylightStart + Info.Bias / 1440.0;
  TDateTime End = StandardStart + (Info.Bias + Info.DaylightBias) / 1440.0;
  return InPeriod(Value, Start, End) ? 60 * (Offset - Info.DaylightBias) : 60 * Offset;
}

Integer GetUtcOffsetOfLocalTime(TDateTime Value, bool ConsiderDaylight) {
  const TTimeZoneInformation Info = CurrentRules();
  const Integer Offset = -Info.Bias;
  TDateTime DaylightStart, StandardStart;
  DaylightPeriod(Info, YearOf(Value), DaylightStart, StandardStart, ConsiderDaylight);
  if (std::isnan(DaylightStart) || std::isnan(StandardStart)) {
    return 60 * Offset;
  }
  // From the first clock time after the change forward to the change back.
  TDateTime Start = DaylightStart - Info.DaylightBias / 1440.0;
  // Clock times skipped by the change forward get the standard offset; those repeated before the
  // change back get the daylight offset.
  return InPeriod(Value, Start, StandardStart) ? 60 * (Offset - Info.DaylightBias) : 60 * Offset;
}

// In a negative date-time the fraction still counts forward from midnight, so plain addition would
// go wrong. A is such a date, B a signed duration: -1.25 (06:00) plus 0.5 gives -1.75 (18:00), and
// minus 0.5 gives -2.75.
TDateTime AddDateTime(TDateTime A, TDateTime B) noexcept {
  double Days = std::trunc(A) + std::trunc(B);
  double Fraction = std::fabs(A - std::trunc(A)) + (B - std::trunc(B));
  if (Fraction < 0) {
    Days -= 1;
    Fraction += 1;
  } else if (Fraction >= 1) {
    Days += 1;
    Fraction -= 1;
  }
  return Days >= 0 ? Days + Fraction : Days - Fraction;
}

TDateTime AddDateTimeClamped(TDateTime A, TDateTime B) noexcept {
  TDateTime R = AddDateTime(A, B);
  return R < MinClampedDateTime ? MinClampedDateTime : R;
}

TDateTime UtcToLocalDateTime(TDateTime Value, bool ConsiderDaylight) {
  return AddDateTimeClamped(Value, GetUtcOffsetOfUtcTime(Value, ConsiderDaylight) / 86400.0);
}

// Reads the rules anew on each call, because whether daylight time applies now comes from the
// provider's answer and is not stored. The lock is held until the result is computed from R.Info.
Integer GetCurrentUtcOffset() {
  TZoneRecord &R = Record();
  std::lock_guard Guard(R.Lock);
  TTimeZoneId Id = Refresh(R);
  return Id == TTimeZoneId::Daylight ? -(R.Info.Bias + R.Info.DaylightBias) : -R.Info.Bias;
}

}  // namespace qn
