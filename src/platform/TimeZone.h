// The host's time-zone rules in the form of a yearly rule record: a standard offset, a
// daylight offset and the two transition rules (month, weekday, occurrence, clock time).
// The process-wide provider can be replaced, so that tests pin the zone.
#pragma once

#include <atomic>
#include <memory>

#include "runtime/System.h"

namespace qn {

// TSystemTime: a date and time of day; in a transition rule, wMonth 1..12, wDayOfWeek
// 0 (Sunday) .. 6, wDay the occurrence in the month 1..4 or 5 for the last one, and the
// clock time at which the change happens (in the time that was in force before it).
struct TSystemTime {
  Word wYear = 0;
  Word wMonth = 0;
  Word wDayOfWeek = 0;
  Word wDay = 0;
  Word wHour = 0;
  Word wMinute = 0;
  Word wSecond = 0;
  Word wMilliseconds = 0;
};

// TTimeZoneInformation: UTC = local standard time + Bias (minutes); daylight time adds
// DaylightBias. DaylightDate.wMonth 0 means the zone has no daylight saving time.
struct TTimeZoneInformation {
  Integer Bias = 0;
  TSystemTime StandardDate;
  Integer StandardBias = 0;
  TSystemTime DaylightDate;
  Integer DaylightBias = 0;
};

enum class TTimeZoneId { Unknown, Standard, Daylight };

// TTimeZoneProvider: the zone's rules and whether daylight saving time is in effect now.
class TTimeZoneProvider {
 public:
  virtual ~TTimeZoneProvider() = default;
  virtual TTimeZoneId GetTimeZoneInformation(TTimeZoneInformation &Info) = 0;
};

// TSystemTimeZoneProvider: the rules of the current year read through localtime_r (so the
// TZ variable holds), recomputed when the year or the zone changes.
class TSystemTimeZoneProvider : public TTimeZoneProvider {
 public:
  TTimeZoneId GetTimeZoneInformation(TTimeZoneInformation &Info) override;
};

// TFixedTimeZoneProvider: always the given rules and state.
class TFixedTimeZoneProvider : public TTimeZoneProvider {
 public:
  TFixedTimeZoneProvider(const TTimeZoneInformation &Info, TTimeZoneId Id) : FInfo(Info), FId(Id) {}
  TTimeZoneId GetTimeZoneInformation(TTimeZoneInformation &Info) override {
    Info = FInfo;
    return FId;
  }

 private:
  TTimeZoneInformation FInfo;
  TTimeZoneId FId;
};

// GetTimeZoneProvider: the process-wide provider (the system one unless replaced).
std::shared_ptr<TTimeZoneProvider> GetTimeZoneProvider();
// SetTimeZoneProvider: replaces it; null restores the system provider. Bumps the
// generation so that cached rule records are read again.
void SetTimeZoneProvider(std::shared_ptr<TTimeZoneProvider> Provider);
// TimeZoneProviderGeneration: changes whenever the provider is replaced.
uint64_t TimeZoneProviderGeneration() noexcept;

}  // namespace qn
