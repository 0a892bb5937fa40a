/*
 * Turns the C library's local-time answers into a yearly rule record by sampling the year and
 * searching for the exact second of a change. GetTimeZoneInformation rebuilds the record under the
 * cache lock when its key differs, then copies it out. A separate slot holds the replaceable
 * provider and a generation counter. tzset has to run before the sampling, since localtime_r need
 * not read TZ itself.
 */
#include "platform/TimeZone.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qn {

namespace {

struct TZoneState {
  long Offset;  // seconds east of UTC
  bool Dst;
  bool operator==(const TZoneState &) const = default;
};

TZoneState StateAt(time_t T) {
  struct tm Local {};
  localtime_r(&T, &Local);
  return {Local.tm_gmtoff, Local.tm_isdst > 0};
}

time_t UtcOf(int Year, int Month, int Day) {
  struct tm U {};
  U.tm_year = Year - 1900;
  U.tm_mon = Month - 1;
  U.tm_mday = Day;
  return timegm(&U);
}

int DaysInMonth(int Year, int Month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && Leap ? 29 : Days[Month - 1];
}

// RuleOf: the transition rule of a change at UTC instant T, whose clock reading before the
// change is T + OldOffset.
TSystemTime RuleOf(time_t T, long OldOffset) {
  time_t Clock = T + OldOffset;
  struct tm C {};
  gmtime_r(&Clock, &C);
  TSystemTime R;
  R.wMonth = static_cast<Word>(C.tm_mon + 1);
  R.wDayOfWeek = static_cast<Word>(C.tm_wday);
  // The 8th gives (8 - 1) / 7 + 1 = 2. The 25th of a 31-day month gives 4, but 25 + 7 passes the
  // month's end, so it becomes 5.
  int Occurrence = (C.tm_mday - 1) / 7 + 1;
  if (C.tm_mday + 7 > DaysInMonth(C.tm_year + 1900, C.tm_mon + 1)) {
    Occurrence = 5;  // the last such weekday of the month
  }
  R.wDay = static_cast<Word>(Occurrence);
  R.wHour = static_cast<Word>(C.tm_hour);
  R.wMinute = static_cast<Word>(C.tm_min);
  R.wSecond = static_cast<Word>(C.tm_sec);
  return R;
}

// FirstChange: the first second in (From, To] whose state differs from From's.
time_t FirstChange(time_t From, time_t To) {
  // Needs different states at From and To. Halving keeps From on the old state and To on a
  // differing one; a 6-hour span takes at most 15 steps.
  TZoneState Before = StateAt(From);
  while (To - From > 1) {
    time_t Mid = From + (To - From) / 2;
    if (StateAt(Mid) == Before) {
      From = Mid;
    } else {
      To = Mid;
    }
  }
  return To;
}

// DeriveRules: the rule record of the zone in Year, from the changes between its first and
// last day.
TTimeZoneInformation DeriveRules(int Year, TZoneState Now) {
  TTimeZoneInformation Info;
  // A day's margin on both sides keeps the local New Year inside the span for offsets below 24
  // hours.
  const time_t Start = UtcOf(Year, 1, 1) - 86400;
  const time_t End = UtcOf(Year + 1, 1, 1) + 86400;
  constexpr time_t Step = 6 * 3600;
  bool HaveIn = false;
  bool HaveOut = false;
  time_t InAt = 0, OutAt = 0;
  TZoneState StdState{}, DstState{};
  TZoneState Prev = StateAt(Start);
  for (time_t T = Start + Step; T <= End; T += Step) {
    TZoneState Cur = StateAt(T);
    if (Cur == Prev) {
      continue;
    }
    time_t At = FirstChange(T - Step, T);
    TZoneState Before = StateAt(At - 1);
    TZoneState After = StateAt(At);
    // Only the first change in each direction counts, and a shift that leaves the daylight flag
    // alone is passed over. The two may come in either order, as in the southern hemisphere.
    if (After.Dst && !Before.Dst && !HaveIn) {
      HaveIn = true;
      InAt = At;
      StdState = Before;
      DstState = After;
    } else if (!After.Dst && Before.Dst && !HaveOut) {
      HaveOut = true;
      OutAt = At;
      StdState = After;
      DstState = Before;
    }
    Prev = Cur;
  }
  // Without both changes the record keeps wMonth 0 and takes the current offset: 19800 s east
  // gives Bias -330.
  if (!HaveIn || !HaveOut) {
    Info.Bias = static_cast<Integer>(-Now.Offset / 60);
    return Info;
  }
  Info.Bias = static_cast<Integer>(-StdState.Offset / 60);
  Info.DaylightBias = static_cast<Integer>(-(DstState.Offset - StdState.Offset) / 60);
  // Each rule takes the offset in force before its change: with 3600 and 7200 s, changes at 01:00
  // UTC read 02:00 and 03:00.
  Info.DaylightDate = RuleOf(InAt, StdState.Offset);
  Info.StandardDate = RuleOf(OutAt, DstState.Offset);
  return Info;
}

struct TSystemCache {
  std::mutex Lock;
  bool Valid = false;
  int Year = 0;
  std::string Tz;
  std::string Names[2];
  long TimeZone = 0;
  TTimeZoneInformation Info;
};

TSystemCache &SystemCache() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static TSystemCache *const Cache = new TSystemCache();
  return *Cache;
}

struct TProviderSlot {
  std::mutex Lock;
  std::shared_ptr<TTimeZoneProvider> Provider;
  std::atomic<uint64_t> Generation{1};
};

TProviderSlot &Slot() {
  static TProviderSlot *const S = new TProviderSlot();
  return *S;
}

}  // namespace

TTimeZoneId TSystemTimeZoneProvider::GetTimeZoneInformation(TTimeZoneInformation &Info) {
  TSystemCache &C = SystemCache();
  std::lock_guard Guard(C.Lock);
  // tzset picks up a changed TZ variable; the cached rules follow the zone's identity.
  tzset();
  time_t Now = time(nullptr);
  struct tm Local {};
  localtime_r(&Now, &Local);
  const char *TzEnv = std::getenv("TZ");
  std::string Tz = TzEnv != nullptr ? TzEnv : std::string("\x01");  // unset differs from ""
  int Year = Local.tm_year + 1900;
  // The zone can change while the TZ text stays the same, so the library's names and offset belong
  // to the key too.
  if (!C.Valid || C.Year != Year || C.Tz != Tz || C.Names[0] != tzname[0] || C.Names[1] != tzname[1] ||
      C.TimeZone != timezone) {
    C.Info = DeriveRules(Year, {Local.tm_gmtoff, Local.tm_isdst > 0});
    C.Valid = true;
    C.Year = Year;
    C.Tz = Tz;
    C.Names[0] = tzname[0];
    C.Names[1] = tzname[1];
    C.TimeZone = timezone;
  }
  Info = C.Info;
  if (Info.DaylightDate.wMonth == 0) {
    return TTimeZoneId::Unknown;
  }
  return Local.tm_isdst > 0 ? TTimeZoneId::Daylight : TTimeZoneId::Standard;
}

std::shared_ptr<TTimeZoneProvider> GetTimeZoneProvider() {
  TProviderSlot &S = Slot();
  std::lock_guard Guard(S.Lock);
  if (S.Provider == nullptr) {
    S.Provider = std::make_shared<TSystemTimeZoneProvider>();
  }
  return S.Provider;
}

void SetTimeZoneProvider(std::shared_ptr<TTimeZoneProvider> Provider) {
  TProviderSlot &S = Slot();
  std::lock_guard Guard(S.Lock);
  S.Provider = Provider != nullptr ? std::move(Provider) : std::make_shared<TSystemTimeZoneProvider>();
  // Counted up after the swap and under the lock, so a reader that sees the new number gets the
  // new provider or a later one.
  S.Generation.fetch_add(1);
}

uint64_t TimeZoneProviderGeneration() noexcept { return Slot().Generation.load(); }

}  // namespace qn
