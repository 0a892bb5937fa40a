/*
 * Stores an interval as independent months, days and seconds and converts it to and from text and
 * calendar fields. FromString scans the text once, keeping one pending number until a following
 * character shows its unit, and ConvertToString writes the three parts back with their signs.
 * SetAsString parses into locals before touching the stored parts. DecodeInterval and
 * EncodeInterval split and join the parts without moving anything between months, days and
 * seconds.
 */
#include "pg/PgInterval.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

bool IsDigit(WideChar C) noexcept { return C >= u'0' && C <= u'9'; }

// 24 characters hold the longest Int64 with its sign, so the conversion result needs no check.
void AppendInt(String &Out, Int64 Value) {
  char Buf[24];
  const auto Res = std::to_chars(Buf, Buf + sizeof(Buf), Value);
  for (const char *P = Buf; P < Res.ptr; ++P) {
    Out.push_back(static_cast<WideChar>(*P));
  }
}

// AppendWhole writes a whole, non-negative number of any size with at least two digits.
void AppendWhole(String &Out, double Value) {
  // The largest double has 309 integer digits, so fixed notation fits.
  char Buf[400];
  const auto Res = std::to_chars(Buf, Buf + sizeof(Buf), Value, std::chars_format::fixed, 0);
  if (Res.ptr - Buf < 2) {
    Out.push_back(u'0');
  }
  for (const char *P = Buf; P < Res.ptr; ++P) {
    Out.push_back(static_cast<WideChar>(*P));
  }
}

[[noreturn]] void RaiseInvalidInterval() { throw EConvertError(u"Invalid interval string"); }
[[noreturn]] void RaiseOutOfRange() { throw EConvertError(u"Interval is out of range"); }

}  // namespace

void TPgInterval::SetMonthsFull(Integer Value) noexcept {
  if (Value != FMonths) {
    FMonths = Value;
    FIsNull = false;
  }
}

void TPgInterval::SetDays(Integer Value) noexcept {
  if (Value != FDays) {
    FDays = Value;
    FIsNull = false;
  }
}

void TPgInterval::SetSecondsFull(double Value) noexcept {
  if (Value != FSeconds) {
    FSeconds = Value;
    FIsNull = false;
  }
}

String TPgInterval::AsString() const { return ConvertToString(FMonths, FDays, FSeconds); }

void TPgInterval::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  Integer Months = 0;
  Integer Days = 0;
  double Seconds = 0;
  // Parsing goes to locals, since an exception here must not leave some parts new and others old.
  FromString(Value, Months, Days, Seconds);
  FMonths = Months;
  FDays = Days;
  FSeconds = Seconds;
}

// The base part is taken from any source, the three values only from another interval.
void TPgInterval::Assign(const TPgSharedObject &Source) {
  TPgSharedObject::Assign(Source);
  if (const auto *I = dynamic_cast<const TPgInterval *>(&Source)) {
    FMonths = I->FMonths;
    FDays = I->FDays;
    FSeconds = I->FSeconds;
  }
}

// The first differing part decides, with no conversion between units: 1 month ranks above 0 months
// and 40 days. The null flag is not considered.
Integer TPgInterval::Compare(const TPgInterval &Value) const noexcept {
  if (FMonths != Value.FMonths) {
    return FMonths < Value.FMonths ? -1 : 1;
  }
  if (FDays != Value.FDays) {
    return FDays < Value.FDays ? -1 : 1;
  }
  if (FSeconds != Value.FSeconds) {
    return FSeconds < Value.FSeconds ? -1 : 1;
  }
  return 0;
}

void TPgInterval::DecodeInterval(Integer &Years, Integer &Months, Integer &Days, Integer &Hours, Integer &Minutes,
                                 Integer &Seconds, Integer &Microseconds) const {
  double Whole = std::trunc(FSeconds);
  // At this bound the hours are about 1.94 billion, which fits 32 bits. The negated test also
  // rejects NaN, for which a plain >= would be false.
  if (!(std::fabs(Whole) < 7.0e12)) {
    RaiseOutOfRange();
  }
  // 1.9999999 seconds leaves a fraction that rounds to 1000000 microseconds, so it becomes 2
  // seconds and 0.
  Int64 Micro = std::llround((FSeconds - Whole) * 1e6);
  if (Micro == 1000000 || Micro == -1000000) {  // rounds to a whole second: carry it
    Whole += Micro > 0 ? 1 : -1;
    Micro = 0;
  }
  const Int64 W = static_cast<Int64>(Whole);
  // Integer division truncates toward zero, so signs carry over: -14 months give -1 year and -2
  // months, and -3661 seconds give -1 in each clock field.
  Years = FMonths / 12;
  Months = FMonths % 12;
  Days = FDays;
  Hours = static_cast<Integer>(W / 3600);
  Minutes = static_cast<Integer>(W % 3600 / 60);
  Seconds = static_cast<Integer>(W % 60);
  Microseconds = static_cast<Integer>(Micro);
}

void TPgInterval::EncodeInterval(Integer Years, Integer Months, Integer Days, Integer Hours, Integer Minutes,
                                 Integer Seconds, Integer Microseconds) {
  // Computed in 64 bits so that large years cannot overflow before the range check, which comes
  // before any part is stored.
  const Int64 AllMonths = static_cast<Int64>(Years) * 12 + Months;
  if (AllMonths < std::numeric_limits<Integer>::min() || AllMonths > std::numeric_limits<Integer>::max()) {
    RaiseOutOfRange();
  }
  FMonths = static_cast<Integer>(AllMonths);
  FDays = Days;
  // Hours and minutes are multiplied as doubles because 1000000 hours already exceed 32 bits of
  // seconds. Fields need not be normalised: 90 minutes simply add 5400.
  FSeconds = static_cast<double>(Hours) * 3600 + static_cast<double>(Minutes) * 60 + Seconds + Microseconds / 1e6;
}

// Years and months carry their own signs, so -14 months read "-1 years -2 mons ". Each unit word
// ends in a blank that separates it from the next part.
String TPgInterval::ConvertToString(Integer Months, Integer Days, double Seconds) {
  String Out;
  const Integer Years = Months / 12;
  const Integer Mons = Months % 12;
  if (Years != 0) {
    AppendInt(Out, Years);
    Out += u" years ";
  }
  if (Mons != 0) {
    AppendInt(Out, Mons);
    Out += u" mons ";
  }
  if (Days != 0) {
    // An explicit plus marks the change of sign after negative months, as in "-1 mons +3 days ".
    if (Months < 0 && Days > 0) {
      Out.push_back(u'+');
    }
    AppendInt(Out, Days);
    Out += u" days ";
  }
  if (Seconds == 0) {
    return Out;
  }
  // The clock has one sign in front and is then built from the absolute value. A plus follows a
  // negative part before it: "-1 days +02:00:00".
  if (Seconds < 0) {
    Out.push_back(u'-');
  } else if (Days < 0 || (Days == 0 && Months < 0)) {
    Out.push_back(u'+');
  }
  const double Abs = std::fabs(Seconds);
  double Whole = std::trunc(Abs);
  // The fraction to six decimals; one that rounds up to a whole second is carried.
  char Frac[32];
  const auto Res = std::to_chars(Frac, Frac + sizeof(Frac), Abs - Whole, std::chars_format::fixed, 6);
  AnsiString Decimals;
  // A normal result such as "0.500000" has eight characters. A leading 1 means the fraction
  // rounded up: 59.9999999 gives "1.000000", so Whole becomes 60 before the split and prints as
  // 00:01:00.
  if (Res.ec == std::errc() && Res.ptr - Frac == 8) {
    if (Frac[0] == '1') {
      Whole += 1;
    } else {
      Decimals.assign(Frac + 2, 6);
      while (!Decimals.empty() && Decimals.back() == '0') {
        Decimals.pop_back();
      }
    }
  }
  // The split stays in doubles because the hours may exceed an integer type.
  const double Hours = std::floor(Whole / 3600);
  const double Rest = Whole - Hours * 3600;
  const double Minutes = std::floor(Rest / 60);
  AppendWhole(Out, Hours);
  Out.push_back(u':');
  AppendWhole(Out, Minutes);
  Out.push_back(u':');
  AppendWhole(Out, Rest - Minutes * 60);
  if (!Decimals.empty()) {
    Out.push_back(u'.');
    for (char C : Decimals) {
      Out.push_back(static_cast<WideChar>(C));
    }
  }
  return Out;
}

// "1 years 2 mons 3 days 04:05:06.5" gives 12 + 2 = 14 months, 3 days, and a clock of 14400 + 300
// + 6 + 0.5 = 14706.5 seconds. Clock and unit seconds are summed apart because the leading sign of
// a clock group covers the whole group.
void TPgInterval::FromString(StringView Value, Integer &Months, Integer &Days, double &Seconds) {
  constexpr size_t None = StringView::npos;
  Int64 AllMonths = 0;
  Int64 AllDays = 0;
  double Clock = 0;
  double UnitSeconds = 0;
  double Micro = 0;
  bool NegativeClock = false;
  Integer Colons = 0;
  size_t Start = None;  // the pending number
  size_t End = None;    // its end, once a character that is not part of it came
  WideChar Last = 0;    // the last non-blank character outside numbers
  const size_t N = Value.size();

  auto Text = [&]() { return Value.substr(Start, (End == None ? N : End) - Start); };
  auto Number = [&]() -> Int64 { return StrToInt(Text()); };
  auto Negative = [&]() { return Value[Start] == u'-'; };
  // Running totals are checked after each addition, so the narrowing casts at the end keep their
  // value.
  auto Fits = [](Int64 V) {
    if (V < std::numeric_limits<Integer>::min() || V > std::numeric_limits<Integer>::max()) {
      RaiseInvalidInterval();
    }
  };
  auto Lower = [](WideChar C) { return C >= u'A' && C <= u'Z' ? static_cast<WideChar>(C + 32) : C; };

  for (size_t I = 0; I < N; ++I) {
    const WideChar C = Value[I];
    if (IsDigit(C) || C == u'+' || C == u'-') {
      if (Start == None) {
        Start = I;
        // End stays unset while the number's characters continue; the first other character fixes
        // it, so blanks before a unit are not part of the number.
        End = None;
      } else if (!IsDigit(C)) {
        RaiseInvalidInterval();
      }
      continue;
    }
    if (Start != None && End == None) {
      End = I;
    }
    if (C == u' ') {
      continue;
    }
    // Letters after a consumed number land here, so the rest of a unit word, such as "ears" in
    // "years", has no effect.
    if (Start == None) {
      Last = C;
      continue;
    }
    bool Applied = true;
    switch (Lower(C)) {
      case u'.':
        // A point closes the whole seconds; the digits after it are handled once the scan ends.
        if (Negative()) {
          RaiseInvalidInterval();
        }
        Clock += static_cast<double>(Number());
        break;
      case u':':
        ++Colons;
        if (Colons == 1) {
          // The sign is read from the text, not the value, because "-00:30:00" has zero hours yet
          // must give -1800.
          Clock = std::fabs(static_cast<double>(Number())) * 3600;
          NegativeClock = Negative();
        } else if (Colons == 2) {
          if (Negative()) {
            RaiseInvalidInterval();
          }
          Clock += static_cast<double>(Number()) * 60;
        } else {
          RaiseInvalidInterval();
        }
        break;
      case u'd':
        AllDays += Number();
        Fits(AllDays);
        break;
      case u'h':
        UnitSeconds += static_cast<double>(Number()) * 3600;
        break;
      case u'm':
        // One letter is not enough for m: "mil" means milliseconds, "mic" microseconds, other "mi"
        // words minutes, and the rest months. A bare "m" therefore counts as months.
        if (I + 1 < N && Lower(Value[I + 1]) == u'i') {
          const WideChar Third = I + 2 < N ? Lower(Value[I + 2]) : 0;
          if (Third == u'l') {
            Micro += static_cast<double>(Number()) * 1000;
          } else if (Third == u'c') {
            Micro += static_cast<double>(Number());
          } else {
            UnitSeconds += static_cast<double>(Number()) * 60;
          }
        } else {
          AllMonths += Number();
          Fits(AllMonths);
        }
        break;
      case u's':
        UnitSeconds += static_cast<double>(Number());
        break;
      case u'w':
        AllDays += Number() * 7;
        Fits(AllDays);
        break;
      case u'y':
        AllMonths += Number() * 12;
        Fits(AllMonths);
        break;
      default:
        Applied = false;  // the number waits for a unit letter further on
        break;
    }
    Last = C;
    if (Applied) {
      Start = None;
      End = None;
    }
  }
  // Text can end with a number no later character has claimed; Last and Colons tell what it is.
  if (Start != None) {
    if (Last == u'.') {
      if (Negative()) {
        RaiseInvalidInterval();
      }
      // The digits are read as a decimal fraction to keep leading zeros: "05" means 0.05. The
      // separator must be the process's own because this StrToFloat call uses the default
      // settings.
      String Fraction(u"0");
      Fraction.push_back(DefaultFormatSettings().DecimalSeparator);
      Fraction.append(Text());
      Clock += StrToFloat(Fraction);
    } else if (Colons == 0) {
      Clock += std::fabs(static_cast<double>(Number()));
      NegativeClock = Negative();
    } else {
      if (Negative()) {
        RaiseInvalidInterval();
      }
      // After one colon the last number is minutes, after two seconds: "04:05" gives 14400 + 300 =
      // 14700.
      Clock += static_cast<double>(Number()) * (Colons == 1 ? 60 : 1);
    }
  }
  Months = static_cast<Integer>(AllMonths);
  Days = static_cast<Integer>(AllDays);
  // The clock's sign leaves unit words alone: "1 hour -00:30" gives 3600 - 1800 = 1800.
  Seconds = UnitSeconds + (NegativeClock ? -Clock : Clock) + Micro / 1000000;
}

}  // namespace qn
