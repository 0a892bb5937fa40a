// The PostgreSQL date and time values: TCustomPgTimeStamp and its classes TPgTimeStamp
// (timestamp and timestamptz), TPgDate (date) and TPgTime (time and timetz).
//
// They keep the server's model: a day number counted from 2000-01-01 and the time of
// day in microseconds, with positive and negative infinity (timestamps only), years
// before Christ and a time-zone offset. A value read with a zone is held in the local
// time of the machine. Fractions of a second passed to the Encode and Decode operations
// and in SQL time stamps are nanoseconds.
#pragma once

#include <limits>

#include "pg/PgClasses.h"
#include "pg/PgSharedObject.h"
#include "runtime/SqlTimSt.h"

namespace qn {

class TCustomPgTimeStamp : public TPgSharedObject {
 public:
  static constexpr Int64 PosInfinityTicks = std::numeric_limits<Int64>::max();
  static constexpr Int64 NegInfinityTicks = std::numeric_limits<Int64>::min();
  // NoTimeZone: the offset a parse reports for text without a zone.
  static constexpr Integer NoTimeZone = std::numeric_limits<Integer>::max();
  static constexpr Int64 TicksPerDay = 86400000000;
  // The day number of 2000-01-01 in the date-time count (days since 1899-12-30).
  static constexpr Integer PgEpochDateTime = 36526;
  // The date-time range values are clamped to: 0100-01-01 and 9999-12-31 23:59:59.999.
  static constexpr TDateTime MinDateTime = -657434.0;
  static constexpr TDateTime MaxDateTime = 2958465.99999;

  Integer Days() const noexcept { return FDays; }
  void SetDays(Integer Value) noexcept {
    FDays = Value;
    FIsNull = false;
  }
  Int64 Ticks() const noexcept { return FTicks; }
  void SetTicks(Int64 Value) noexcept {
    FTicks = Value;
    FIsNull = false;
  }
  bool HasTimeZone() const noexcept { return FHasTimeZone; }
  void SetHasTimeZone(bool Value) noexcept { FHasTimeZone = Value; }
  bool IsInfinity() const noexcept { return IsPosInfinity() || IsNegInfinity(); }
  bool IsPosInfinity() const noexcept { return FTicks == PosInfinityTicks; }
  bool IsNegInfinity() const noexcept { return FTicks == NegInfinityTicks; }
  // Setting either infinity stores its marker whatever the argument says.
  void SetIsInfinity(bool) noexcept { SetTicks(PosInfinityTicks); }
  void SetIsPosInfinity(bool) noexcept { SetTicks(PosInfinityTicks); }
  void SetIsNegInfinity(bool) noexcept { SetTicks(NegInfinityTicks); }

  // GetTimeZoneOffset: the offset the text form shows: 0 without a time zone, else the
  // local offset from UTC in seconds (at the value's own date-time here).
  virtual Integer GetTimeZoneOffset() const;

  virtual TDateTime AsDateTime() const = 0;
  virtual void SetAsDateTime(TDateTime Value) {
    (void)Value;
    FIsNull = false;
  }
  virtual TSQLTimeStamp AsSQLTimeStamp() const = 0;
  virtual void SetAsSQLTimeStamp(const TSQLTimeStamp &Value) {
    (void)Value;
    FIsNull = false;
  }
  // Assign: the null flag, days, ticks and the time-zone flag of another date or time.
  void Assign(const TPgSharedObject &Source) override;
  // Compare: -1, 0 or 1.
  virtual Integer Compare(const TCustomPgTimeStamp &Value) const = 0;

  // Decode / Encode: the calendar fields of FDays and FTicks. Encoding raises
  // EConvertError for a field out of range and does not touch the null flag.
  void DecodeDate(Integer &Year, Integer &Month, Integer &Day) const;
  void DecodeTime(Integer &Hour, Integer &Minute, Integer &Second, Integer &Nanoseconds) const;
  void DecodeDateTime(Integer &Year, Integer &Month, Integer &Day, Integer &Hour, Integer &Minute, Integer &Second,
                      Integer &Nanoseconds) const;
  void EncodeDate(Integer Year, Integer Month, Integer Day);
  void EncodeTime(Integer Hour, Integer Minute, Integer Second, Integer Nanoseconds);
  void EncodeDateTime(Integer Year, Integer Month, Integer Day, Integer Hour, Integer Minute, Integer Second,
                      Integer Nanoseconds);

  // DateToDays: the day number of a date (year -1 is 1 BC); raises EConvertError "Value
  // is either too large or too small for PgTimeStamp", "Month is out of range" or "Day
  // is out of range".
  static Integer DateToDays(Integer Year, Integer Month, Integer Day);
  // DaysToDate: the date of a day number of at least -2451545 (24 November 4714 BC,
  // else an assertion failure); years before Christ are negative (1 BC is -1).
  static void DaysToDate(Integer Days, Integer &Year, Integer &Month, Integer &Day);
  // TimeToTicks: raises EConvertError "Hour is out of range", "Minute ...", "Second ..."
  // or "Microsecond is out of range".
  static Int64 TimeToTicks(Integer Hour, Integer Minute, Integer Second, Integer Nanoseconds);
  static void TicksToTime(Int64 Ticks, Integer &Hour, Integer &Minute, Integer &Second, Integer &Nanoseconds);
  // AddSeconds: moves a day/tick pair by Seconds, carrying whole days.
  static void AddSeconds(Integer &Days, Int64 &Ticks, Int64 Seconds);

  // ConvertToString: "infinity" / "-infinity" for the markers; otherwise Format (empty:
  // "C") expanded with the process's settings, then with HasTimeZone the offset
  // (+05:30, -08, +00), and " BC" when a date field was written for a year before
  // Christ.
  static String ConvertToString(Integer Days, Int64 Ticks, bool HasTimeZone, Integer TimeZoneOffset, StringView Format);
  // FromString: reads date and/or time text: in the server's output of the given
  // DateStyle when UseDateStyle, else free-form in the process's settings (with AM/PM).
  // TimeZoneOffset is NoTimeZone unless the text names a zone. Raises EConvertError
  // "Invalid TIMESTAMP string", "Invalid DATE string" or "Invalid TIME string" for text
  // that does not read, and the range messages above.
  static void FromString(StringView Value, Integer &Days, Int64 &Ticks, Integer &TimeZoneOffset, bool DateUsed,
                         bool TimeUsed, bool UseDateStyle, TDateStyle DateStyle, TDateOrder DateOrder);

 protected:
  Integer FDays = 0;
  Int64 FTicks = 0;
  bool FHasTimeZone = false;
};

class TPgTimeStamp : public TCustomPgTimeStamp {
 public:
  // TimeZoneOffset: the zone the text carried (seconds east of UTC).
  Integer TimeZoneOffset() const noexcept { return FTimeZoneOffset; }
  void SetTimeZoneOffset(Integer Value) noexcept { FTimeZoneOffset = Value; }

  TDateTime AsDateTime() const override { return ToDateTime(FDays, FTicks); }
  void SetAsDateTime(TDateTime Value) override;
  // AsSQLTimeStamp: the fields, Fractions in nanoseconds; -infinity and years before
  // Christ give 0001-01-01 00:00:00, +infinity and years after 9999 give
  // 9999-12-31 23:59:59.999999999.
  TSQLTimeStamp AsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp &Value) override;
  String AsString() const override;
  void SetAsString(StringView Value) override;
  void Assign(const TPgSharedObject &Source) override;
  Integer Compare(const TCustomPgTimeStamp &Value) const override;

  static TDateTime ToDateTime(Integer Days, Int64 Ticks);
  static void FromDateTime(TDateTime Value, Integer &Days, Int64 &Ticks);
  static void FromSQLTimeStamp(const TSQLTimeStamp &Value, Integer &Days, Int64 &Ticks);
  static void ToSQLTimeStamp(Integer Days, Int64 Ticks, TSQLTimeStamp &Value);
  // FromString: a timestamp; text with a zone is moved from that zone into local time
  // and TimeZoneOffset gets the zone; text without one gets the local offset now.
  static void FromString(StringView Value, Integer &Days, Int64 &Ticks, Integer &TimeZoneOffset, TDateStyle DateStyle,
                         TDateOrder DateOrder);

 private:
  Integer FTimeZoneOffset = 0;
};

class TPgDate : public TCustomPgTimeStamp {
 public:
  Integer GetTimeZoneOffset() const override { return 0; }
  TDateTime AsDateTime() const override { return ToDateTime(FDays); }
  void SetAsDateTime(TDateTime Value) override;
  TSQLTimeStamp AsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp &Value) override;
  String AsString() const override;
  void SetAsString(StringView Value) override;
  Integer Compare(const TCustomPgTimeStamp &Value) const override;

  static TDateTime ToDateTime(Integer Days) noexcept;
  static void FromDateTime(TDateTime Value, Integer &Days);
  static void FromSQLTimeStamp(const TSQLTimeStamp &Value, Integer &Days);
  static String ConvertToString(Integer Days, StringView Format);
  static void FromString(StringView Value, Integer &Days, TDateStyle DateStyle, TDateOrder DateOrder);
};

class TPgTime : public TCustomPgTimeStamp {
 public:
  Integer TimeZoneOffset() const noexcept { return FTimeZoneOffset; }
  void SetTimeZoneOffset(Integer Value) noexcept { FTimeZoneOffset = Value; }

  // GetTimeZoneOffset: with a time zone, the local offset now.
  Integer GetTimeZoneOffset() const override;
  TDateTime AsDateTime() const override { return ToDateTime(FTicks); }
  void SetAsDateTime(TDateTime Value) override;
  TSQLTimeStamp AsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp &Value) override;
  String AsString() const override;
  void SetAsString(StringView Value) override;
  void Assign(const TPgSharedObject &Source) override;
  Integer Compare(const TCustomPgTimeStamp &Value) const override;

  static TDateTime ToDateTime(Int64 Ticks) noexcept;
  static void FromDateTime(TDateTime Value, Int64 &Ticks);
  static void FromSQLTimeStamp(const TSQLTimeStamp &Value, Int64 &Ticks);
  static String ConvertToString(Int64 Ticks, bool HasTimeZone, Integer TimeZoneOffset, StringView Format);
  // FromString: a time; text without a zone gets the local offset now when read
  // without a date style, NoTimeZone with one. The ticks are never shifted.
  static void FromString(StringView Value, Int64 &Ticks, Integer &TimeZoneOffset, TDateStyle DateStyle,
                         TDateOrder DateOrder);

 private:
  Integer FTimeZoneOffset = 0;
};

}  // namespace qn
