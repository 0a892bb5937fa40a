/*
 * Feeds one piece of arbitrary text to the parsers of the value types and returns a message when a
 * rule is broken. Numerics, timestamps and intervals that parse are written out and parsed again,
 * and the two results are compared; dates, times and geometric values are only watched for what
 * they raise. The checks share one Broken string: empty means nothing is wrong so far, and each
 * later stage starts only while it is empty.
 */
#include "pg/support/PgValueTextFuzz.h"

#include <cmath>
#include <exception>

#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgNumeric.h"
#include "pg/PgTimeStamp.h"
#include "runtime/SysUtils.h"

namespace qn::test {

namespace {

// Run: Func may fail only with a conversion error; anything else is reported.
template <class TFunc>
bool Run(const char *What, std::string &Broken, TFunc &&Func) {
  // False has two meanings that callers tell apart by Broken: still empty, the text was refused
  // with a conversion error, which is allowed for raw input; set, something else was raised.
  try {
    Func();
    return true;
  } catch (const EConvertError &) {
    return false;
  } catch (const std::exception &E) {
    Broken = std::string(What) + ": unexpected " + E.what();
  } catch (...) {
    Broken = std::string(What) + ": unexpected exception";
  }
  return false;
}

void CheckNumeric(const String &Text, std::string &Broken) {
  TPgNumeric N;
  if (!Run("numeric", Broken, [&] { N.SetAsString(Text); })) {
    return;
  }
  if (N.DigitCount() > TPgNumeric::MaxDigitCount) {
    Broken = "numeric: too many groups";
    return;
  }
  TPgNumeric Back;
  // A conversion error is a broken rule here, since the text came from AsString. After any other
  // exception Broken is already set, and the guards below skip the comparisons.
  if (!Run("numeric text form", Broken, [&] { Back.SetAsString(N.AsString()); }) && Broken.empty()) {
    Broken = "numeric: its own text does not read";
    return;
  }
  // NaN is matched by flag first, so Compare only ever sees two ordinary numbers.
  if (Broken.empty() && N.IsNaN() != Back.IsNaN()) {
    Broken = "numeric: NaN lost";
  } else if (Broken.empty() && !N.IsNaN() && TPgNumeric::Compare(N, Back) != 0) {
    Broken = "numeric: text form changes the value";
  }
  if (Broken.empty()) {
    (void)N.AsFloat();
  }
}

void CheckTimeStamp(const String &Text, TDateStyle Style, TDateOrder Order, std::string &Broken) {
  using TS = TCustomPgTimeStamp;
  Integer Days = 0;
  Int64 Ticks = 0;
  Integer Zone = 0;
  if (!Run("timestamp", Broken, [&] {
        TS::FromString(Text, Days, Ticks, Zone, true, true, Style != TDateStyle::dsUnknown, Style, Order);
      })) {
    return;
  }
  // The infinities are marker values in Ticks, not a time of day, so they leave before the range
  // check and the round trip.
  if (Ticks == TS::PosInfinityTicks || Ticks == TS::NegInfinityTicks) {
    return;
  }
  // A day's ticks run from 0 to TicksPerDay - 1; a value equal to TicksPerDay would belong to the
  // next day.
  if (Ticks < 0 || Ticks >= TS::TicksPerDay) {
    Broken = "timestamp: ticks outside the day";
    return;
  }
  // The pattern is fixed, year first with six fraction digits, so the second read uses ISO and YMD
  // whatever style and order the input was read with. It has no zone part, which is why only days
  // and ticks are compared.
  const String Written = TS::ConvertToString(Days, Ticks, false, 0, u"yyyy-mm-dd hh:nn:ss.zzzzzz");
  Integer Days2 = 0;
  Int64 Ticks2 = 0;
  Integer Zone2 = 0;
  if (!Run("timestamp text form", Broken, [&] {
        TS::FromString(Written, Days2, Ticks2, Zone2, true, true, true, TDateStyle::dsISO, TDateOrder::doYMD);
      })) {
    if (Broken.empty()) {
      Broken = "timestamp: its own text does not read: " + StringToUtf8(Written);
    }
    return;
  }
  if (Days2 != Days || Ticks2 != Ticks) {
    Broken = "timestamp: text form changes the value: " + StringToUtf8(Written);
  }
}

void CheckInterval(const String &Text, std::string &Broken) {
  Integer Months = 0;
  Integer Days = 0;
  double Seconds = 0;
  if (!Run("interval", Broken, [&] { TPgInterval::FromString(Text, Months, Days, Seconds); })) {
    return;
  }
  const String Written = TPgInterval::ConvertToString(Months, Days, Seconds);
  Integer Months2 = 0;
  Integer Days2 = 0;
  double Seconds2 = 0;
  if (!Run("interval text form", Broken, [&] { TPgInterval::FromString(Written, Months2, Days2, Seconds2); })) {
    if (Broken.empty()) {
      Broken = "interval: its own text does not read: " + StringToUtf8(Written);
    }
    return;
  }
  // Months and days must match exactly, while seconds may drift by a fixed part plus a relative
  // one: 1e-6 near zero, about 0.001001 at 1e9 seconds. The negated <= also reports a NaN
  // difference, which a plain > would let through.
  if (Months2 != Months || Days2 != Days || !(std::fabs(Seconds2 - Seconds) <= 1e-6 + 1e-12 * std::fabs(Seconds))) {
    Broken = "interval: text form changes the value: " + StringToUtf8(Written);
  }
}

}  // namespace

std::string CheckPgValueText(const uint8_t *Data, size_t Size) {
  const String Text = Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Data), Size));
  std::string Broken;
  CheckNumeric(Text, Broken);
  // The same text is tried under each pairing, as day and month order can change its meaning. The
  // dsUnknown row is the free-form read.
  const struct {
    TDateStyle Style;
    TDateOrder Order;
  } Styles[] = {{TDateStyle::dsUnknown, TDateOrder::doYMD}, {TDateStyle::dsISO, TDateOrder::doYMD},
                {TDateStyle::dsISO, TDateOrder::doDMY},     {TDateStyle::dsSQL, TDateOrder::doMDY},
                {TDateStyle::dsGerman, TDateOrder::doDMY},  {TDateStyle::dsPostgres, TDateOrder::doMDY}};
  for (const auto &S : Styles) {
    if (Broken.empty()) {
      CheckTimeStamp(Text, S.Style, S.Order, Broken);
    }
  }
  if (Broken.empty()) {
    CheckInterval(Text, Broken);
  }
  if (Broken.empty()) {
    TPgDate Date;
    TPgTime Time;
    // Run's result is ignored because refusing the text is fine; only Broken matters.
    Run("date", Broken, [&] { Date.SetAsString(Text); });
    if (Broken.empty()) {
      Run("time", Broken, [&] { Time.SetAsString(Text); });
    }
  }
  if (Broken.empty()) {
    TPgPoint Point;
    TPgPath Path;
    TPgPolygon Polygon;
    TPgCircle Circle;
    TPgLine Line;
    Run("point", Broken, [&] { Point.SetAsString(Text); });
    Run("path", Broken, [&] { Path.SetAsString(Text); });
    Run("polygon", Broken, [&] { Polygon.SetAsString(Text); });
    Run("circle", Broken, [&] { Circle.SetAsString(Text); });
    Run("line", Broken, [&] { Line.SetAsString(Text); });
    // Reached even when the text was refused, so AsString also has to cope with a path or circle
    // whose read failed.
    if (Broken.empty()) {
      (void)Path.AsString();
      (void)Circle.AsString();
    }
  }
  return Broken;
}

}  // namespace qn::test
