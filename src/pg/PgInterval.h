// TPgInterval: a PostgreSQL interval in the server's three independent parts: months,
// days and seconds (none is normalised into another, and each may have its own sign).
#pragma once

#include "pg/PgSharedObject.h"

namespace qn {

class TPgInterval : public TPgSharedObject {
 public:
  // The setters store the value and clear the null flag only when the value changes,
  // so writing 0 to a new interval leaves it null.
  Integer MonthsFull() const noexcept { return FMonths; }
  void SetMonthsFull(Integer Value) noexcept;
  Integer Days() const noexcept { return FDays; }
  void SetDays(Integer Value) noexcept;
  double SecondsFull() const noexcept { return FSeconds; }
  void SetSecondsFull(double Value) noexcept;

  // AsString: ConvertToString of the parts. Written: FromString; the parts change only
  // when the whole text reads.
  String AsString() const override;
  void SetAsString(StringView Value) override;
  void Assign(const TPgSharedObject &Source) override;
  // Compare: -1, 0 or 1 by months, then days, then seconds.
  Integer Compare(const TPgInterval &Value) const noexcept;

  // DecodeInterval: years and months of the months; hours, minutes, seconds and
  // microseconds of the seconds, each with the sign of its part. EConvertError
  // "Interval is out of range" when the hours do not fit 32 bits.
  void DecodeInterval(Integer &Years, Integer &Months, Integer &Days, Integer &Hours, Integer &Minutes,
                      Integer &Seconds, Integer &Microseconds) const;
  // EncodeInterval: the parts from the fields; the null flag is not touched.
  // EConvertError "Interval is out of range" when the months do not fit 32 bits.
  void EncodeInterval(Integer Years, Integer Months, Integer Days, Integer Hours, Integer Minutes, Integer Seconds,
                      Integer Microseconds);

  // ConvertToString: the server's postgres output style with plural unit words
  // ("1 years 2 mons 3 days 04:05:06.5"); a zero interval gives the empty text, and text
  // without a clock part ends in a blank.
  static String ConvertToString(Integer Months, Integer Days, double Seconds);
  // FromString: the postgres and postgres_verbose styles (without "ago"): numbers with
  // unit words, and a clock group h:m[:s[.f]]. Raises EConvertError "Invalid interval
  // string" for a sign inside a number, a negative minute, second or fraction part of
  // the clock group, more than two colons, and parts beyond 32 bits; malformed numbers
  // raise the integer conversion error. Unknown words are skipped.
  static void FromString(StringView Value, Integer &Months, Integer &Days, double &Seconds);

 private:
  Integer FMonths = 0;
  Integer FDays = 0;
  double FSeconds = 0;
};

}  // namespace qn
