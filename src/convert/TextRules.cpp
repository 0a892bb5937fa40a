// Reading numbers, Booleans and dates from 8-bit and UTF-16 text.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>

#include "base/RkFunctions.h"
#include "convert/ConverterRules.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"

namespace qn {

namespace {

constexpr auto OK = TConvertStatus::csSuccess;
// Both powers are exact as doubles, while the largest Int64 and UInt64 are not, so the upper ends
// are tested with "<" against these.
constexpr double TwoPow63 = 9223372036854775808.0;
constexpr double TwoPow64 = 18446744073709551616.0;
// Slightly below the largest finite float, so a double within the bound narrows to a finite value.
constexpr double SingleBound = 3.4e38;

// Relies on the numeric order of the statuses: csSuccess is 0, so a failure outlasts it, and of
// two failures the one later in the message table is kept.
TConvertStatus Larger(TConvertStatus A, TConvertStatus B) { return A > B ? A : B; }

template <class C>
using TView = std::basic_string_view<C>;

// Literal: the text of the code unit's width (ASCII only).
template <class C>
constexpr TView<C> Literal(AnsiStringView Ansi, StringView Wide) {
  if constexpr (sizeof(C) == 1) {
    return Ansi;
  } else {
    return Wide;
  }
}

// Narrows an Int64 to the destination's own width through the checked stores. dtUInt64 must not
// come here: IntegerRule stores it itself, and the default branch asserts dtInt64.
TConvertStatus StoreCheckedInteger(TConvertInfo &CI, Word DestKind, Int64 Value) {
  const bool Ignore = CI.IgnoreConvertErrors;
  switch (DestKind) {
    case dtInt8:
      return TConverterRules::CheckedInt64ToInt8(Value, CI.Dest, Ignore);
    case dtUInt8:
      return TConverterRules::CheckedInt64ToUInt8(Value, CI.Dest, Ignore);
    case dtInt16:
      return TConverterRules::CheckedInt64ToInt16(Value, CI.Dest, Ignore);
    case dtUInt16:
      return TConverterRules::CheckedInt64ToUInt16(Value, CI.Dest, Ignore);
    case dtInt32:
      return TConverterRules::CheckedInt64ToInt32(Value, CI.Dest, Ignore);
    case dtUInt32:
      return TConverterRules::CheckedInt64ToUInt32(Value, CI.Dest, Ignore);
    default:
      QN_ASSERT(DestKind == dtInt64, u"Assertion failure");
      StoreValue(CI.Dest, Value);
      return OK;
  }
}

// IsWholeNumberText: an optional sign and decimal digits alone.
template <class C>
bool IsWholeNumberText(TView<C> T) {
  const size_t From = !T.empty() && (T[0] == C('+') || T[0] == C('-')) ? 1 : 0;
  // The size test refuses a lone sign and the empty text; all_of alone would accept their empty
  // range of digits.
  return T.size() > From && std::all_of(T.begin() + static_cast<std::ptrdiff_t>(From), T.end(),
                                        [](C Ch) { return Ch >= C('0') && Ch <= C('9'); });
}

// IsHexadecimalForm: "$1F", "x1F" or "0x1F", with or without a sign: the integer reader
// takes them, but a value's text in an application or a column is a decimal number.
template <class C>
bool IsHexadecimalForm(TView<C> T) {
  const size_t I = !T.empty() && (T[0] == C('+') || T[0] == C('-')) ? 1 : 0;
  if (I < T.size() && (T[I] == C('$') || T[I] == C('x') || T[I] == C('X'))) {
    return true;
  }
  return I + 1 < T.size() && T[I] == C('0') && (T[I + 1] == C('x') || T[I + 1] == C('X'));
}

// Tries the integer reader first and falls back to a double for texts such as "12.7", which gives
// 12 with csFractionTruncated. Without IgnoreConvertErrors a failed status returns before Dest is
// touched; with it, the truncated number or 0 is stored and the status still returned.
template <class C>
TConvertStatus IntegerRule(TConvertInfo &CI, Word DestKind, TView<C> Text) {
  const TView<C> T = TrimView(Text);
  const bool Unsigned = DestKind == dtUInt64;
  TConvertStatus Status = OK;
  Int64 Value = 0;
  UInt64 UValue = 0;
  if (IsHexadecimalForm(T)) {
    Status = TConvertStatus::csInvalidIntegerValue;
  } else if (!(Unsigned ? TryStrToUInt64(T, UValue) : TryStrToInt64(T, Value))) {
    double Number;
    // Clears whatever the failed read left behind, so the invalid and out-of-range paths store 0
    // when errors are ignored.
    UValue = 0;
    Value = 0;
    // For example, "-9223372036854775809" rounds to exactly -2^63 as a double, which the range
    // test below would accept.
    if (IsWholeNumberText(T)) {
      // Digits past 64 bits: as a double the nearest bound would pass for the value.
      Status = TConvertStatus::csValueOutOfRange;
    } else if (!TryStrToFloat(T, Number, DefaultFormatSettings())) {
      Status = TConvertStatus::csInvalidIntegerValue;
    } else if (Unsigned ? !(Number >= 0 && Number < TwoPow64) : !(Number >= -TwoPow63 && Number < TwoPow63)) {
      // The comparisons are negated so that a NaN also lands here; it must not reach the integer
      // casts, which are undefined for values the type cannot hold.
      Status = TConvertStatus::csValueOutOfRange;
    } else {
      // Truncation is towards zero, so -12.7 becomes -12.
      const double Whole = std::trunc(Number);
      if (Unsigned) {
        UValue = static_cast<UInt64>(Whole);
      } else {
        Value = static_cast<Int64>(Whole);
      }
      if (Whole != Number) {
        Status = TConvertStatus::csFractionTruncated;
      }
    }
  }
  if (Status != OK && !CI.IgnoreConvertErrors) {
    return Status;
  }
  if (Unsigned) {
    StoreValue(CI.Dest, UValue);
    return Status;
  }
  // Two failures can meet here when errors are ignored: a lost fraction, and a whole part too wide
  // for the destination. The higher one is reported; without Ignore, Status is csSuccess at this
  // point and the store's result decides.
  return Larger(Status, StoreCheckedInteger(CI, DestKind, Value));
}

// The text with its first "," or "." made the default decimal separator, trimmed.
template <class C>
TView<C> NormalisedNumber(TView<C> Text, TScratchText<C> &Scratch) {
  // Works on a copy because the caller's text is read-only. The returned view points into Scratch,
  // which must therefore outlive it.
  C *Copy = Scratch.Resize(Text.size());
  std::copy(Text.begin(), Text.end(), Copy);
  // Only the first mark is changed, and it counts as a decimal separator, not as a thousands
  // separator: with "." as the default, "1,234" reads as 1.234.
  const size_t Pos = Scratch.View().find_first_of(Literal<C>(",.", u",."));
  if (Pos != TView<C>::npos) {
    const WideChar Separator = DefaultFormatSettings().DecimalSeparator;
    // A separator beyond ASCII does not fit one 8-bit code unit, so "." stands in for it there.
    Copy[Pos] = sizeof(C) == 1 && Separator >= 0x80 ? C('.') : static_cast<C>(Separator);
  }
  return TrimView(Scratch.View());
}

// Writes a float for dtSingle and a double for any other kind, on the error paths too, so the
// width always matches the destination slot.
template <class C>
TConvertStatus FloatRule(TConvertInfo &CI, Word DestKind, TView<C> Text) {
  TScratchText<C> Scratch;
  double Number;
  if (!TryStrToFloat(NormalisedNumber(Text, Scratch), Number, DefaultFormatSettings())) {
    if (CI.IgnoreConvertErrors) {
      if (DestKind == dtSingle) {
        StoreValue(CI.Dest, 0.0f);
      } else {
        StoreValue(CI.Dest, 0.0);
      }
    }
    return TConvertStatus::csInvalidNumericValue;
  }
  if (DestKind != dtSingle) {
    StoreValue(CI.Dest, Number);
    return OK;
  }
  // With errors ignored, an excessive number is clamped to the bound of its sign instead of
  // becoming 0: 1e39 is stored as 3.4e38 and -1e39 as -3.4e38.
  if (Number < -SingleBound || Number > SingleBound) {
    if (CI.IgnoreConvertErrors) {
      StoreValue(CI.Dest, static_cast<float>(Number < 0 ? -SingleBound : SingleBound));
    }
    return TConvertStatus::csValueOutOfRange;
  }
  StoreValue(CI.Dest, static_cast<float>(Number));
  return OK;
}

TBcd ZeroBcd(Byte Precision, Byte Places) {
  TBcd Zero{};
  Zero.Precision = Precision;
  // The sign shares this byte with the number of places, so a plain count leaves the zero
  // positive.
  Zero.SignSpecialPlaces = Places;
  return Zero;
}

bool IsDecimalDigit(WideChar C) { return C >= u'0' && C <= u'9'; }

// ReadBcdText: T (normalised and trimmed) as a TBcd: an optional sign, digits with one
// decimal separator, an optional exponent of "E" or "e", a sign and digits. The empty
// text and every zero read as zero of precision 10 with 2 places.
bool ReadBcdText(StringView T, TBcd &Value) {
  const TFormatSettings &Settings = DefaultFormatSettings();
  bool Read;
  const size_t E = T.find_first_of(u"Ee");
  // Tested first because an empty text has no exponent either and would otherwise go to
  // TryStrToBcd.
  if (T.empty()) {
    Read = true;
    Value = ZeroBcd(10, 2);
  } else if (E == StringView::npos) {
    Read = TryStrToBcd(T, Value, Settings);
  } else {
    // Move the decimal separator by the exponent and read the plain digits.
    const StringView ExpText = T.substr(E + 1);
    size_t I = 0;
    bool NegativeExp = false;
    if (I < ExpText.size() && (ExpText[I] == u'+' || ExpText[I] == u'-')) {
      NegativeExp = ExpText[I] == u'-';
      ++I;
    }
    // An exponent mark without digits, as in "1E" or "1E+", is refused.
    if (I == ExpText.size()) {
      return false;
    }
    Integer Exponent = 0;
    for (; I < ExpText.size(); ++I) {
      // Checking before the multiplication keeps Exponent from overflowing: it can reach at most
      // 1000 * 10 + 9 = 10009 before the next digit is refused.
      if (!IsDecimalDigit(ExpText[I]) || Exponent > 1000) {
        return false;
      }
      Exponent = Exponent * 10 + (ExpText[I] - u'0');
    }
    if (NegativeExp) {
      Exponent = -Exponent;
    }
    StringView Mantissa = T.substr(0, E);
    String Plain;
    // The sign goes to the output first, so the loop below meets only digits and one separator and
    // refuses a second sign.
    if (!Mantissa.empty() && (Mantissa[0] == u'+' || Mantissa[0] == u'-')) {
      Plain += Mantissa[0];
      Mantissa.remove_prefix(1);
    }
    String Digits;
    // -1 means that no separator has been seen; afterwards this is the number of digits before it,
    // which also makes a second separator fail.
    Integer IntDigits = -1;
    for (size_t J = 0; J < Mantissa.size(); ++J) {
      if (IsDecimalDigit(Mantissa[J])) {
        Digits += Mantissa[J];
      } else if (Mantissa[J] == Settings.DecimalSeparator && IntDigits < 0) {
        IntDigits = static_cast<Integer>(Digits.size());
      } else {
        return false;
      }
    }
    // Bounding the exponent also bounds the zeros padded below.
    if (Digits.empty() || Exponent > BcdMaxDigits || Exponent < -BcdMaxDigits) {
      return false;
    }
    if (IntDigits < 0) {
      IntDigits = static_cast<Integer>(Digits.size());
    }
    // The separator moves by the exponent: "12.5E-3" has the digits "125" and 2 - 3 = -1 integer
    // digits, and becomes "0.0125".
    IntDigits += Exponent;
    const auto Count = static_cast<Integer>(Digits.size());
    if (IntDigits <= 0) {
      Plain += u'0';
      Plain += Settings.DecimalSeparator;
      Plain.append(static_cast<size_t>(-IntDigits), u'0');
      Plain += Digits;
    } else if (IntDigits >= Count) {
      // The separator falls at or behind the last digit, so zeros fill the gap and none is
      // written: "12.5E2" has 4 integer digits of 3 present and gives "1250".
      Plain += Digits;
      Plain.append(static_cast<size_t>(IntDigits - Count), u'0');
    } else {
      // The separator falls between the digits: "1.25E1" gives "12.5".
      Plain.append(Digits, 0, static_cast<size_t>(IntDigits));
      Plain += Settings.DecimalSeparator;
      Plain.append(Digits, static_cast<size_t>(IntDigits));
    }
    Read = TryStrToBcd(Plain, Value, Settings);
  }
  // Gives all zeros one form, so "-0.000" keeps neither its sign nor its three places.
  if (Read && BcdIsZero(Value)) {
    Value = ZeroBcd(10, 2);
  }
  return Read;
}

// DestLen and DestScale are handed on as the limits of the target field; any kind but dtBCD is
// stored as FMTBCD.
TConvertStatus StoreBcd(TConvertInfo &CI, Word DestKind, const TBcd &Value) {
  if (DestKind == dtBCD) {
    return TConverterRules::CheckedFMTBCDToBCD(Value, CI.Dest, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors);
  }
  return TConverterRules::CheckedFMTBCDToFMTBCD(Value, CI.Dest, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors);
}

// Scratch holds the text that ReadBcdText looks at, so it lives for the whole call.
TConvertStatus BcdRule(TConvertInfo &CI, Word DestKind, StringView Text) {
  TWideScratch Scratch;
  TBcd Value;
  if (ReadBcdText(NormalisedNumber(Text, Scratch), Value)) {
    return StoreBcd(CI, DestKind, Value);
  }
  if (!CI.IgnoreConvertErrors) {
    return TConvertStatus::csInvalidNumericValue;
  }
  // An unreadable text is stored as zero under the field's own limits, and the higher of the two
  // statuses is returned.
  return Larger(TConvertStatus::csInvalidNumericValue, StoreBcd(CI, DestKind, ZeroBcd(8, 2)));
}

// ServerBoolWord: the words PostgreSQL's boolean input takes, in either case: a prefix of
// true, false, yes or no, "on", or a prefix of "off" of two letters or more.
template <class C>
bool ServerBoolWord(TView<C> T, bool &Value) {
  if (T.empty()) {
    return false;
  }
  const auto IsPrefixOf = [T](std::string_view Word) {
    if (T.size() > Word.size()) {
      return false;
    }
    for (size_t I = 0; I < T.size(); ++I) {
      const C Ch = T[I];
      // Lowers ASCII letters by hand, which works for both code unit widths and depends on no
      // locale.
      const C Lower = Ch >= C('A') && Ch <= C('Z') ? static_cast<C>(Ch + (C('a') - C('A'))) : Ch;
      if (Lower != static_cast<C>(Word[I])) {
        return false;
      }
    }
    return true;
  };
  // "on" and "off" need two letters because "o" would fit both; so "o" is refused, "of" is false
  // and "t" is true.
  for (const auto &[Word, Result, MinLength] : {std::tuple<std::string_view, bool, size_t>{"true", true, 1},
                                                {"false", false, 1},
                                                {"yes", true, 1},
                                                {"no", false, 1},
                                                {"on", true, 2},
                                                {"off", false, 2}}) {
    if (T.size() >= MinLength && IsPrefixOf(Word)) {
      Value = Result;
      return true;
    }
  }
  return false;
}

// Numbers are tried before words, and every number other than zero is true, "2" and "0.5"
// included. The text is not normalised here, so a fraction needs the default decimal separator.
template <class C>
TConvertStatus BoolRule(TConvertInfo &CI, TView<C> Text) {
  const TView<C> T = TrimView(Text);
  double Number;
  bool Value;
  if (TryStrToFloat(T, Number, DefaultFormatSettings())) {
    Value = Number != 0;
  } else if (!ServerBoolWord(T, Value)) {
    if (CI.IgnoreConvertErrors) {
      StoreValue(CI.Dest, static_cast<SmallInt>(0));
    }
    return TConvertStatus::csInvalidBooleanValue;
  }
  // True is stored as -1, all 16 bits set, and not as 1.
  StoreValue(CI.Dest, static_cast<SmallInt>(Value ? -1 : 0));
  return OK;
}

// The fields of the date-time number 0.0.
constexpr TSQLTimeStamp ZeroDateTimeStamp = {1899, 12, 30, 0, 0, 0, 0};

}  // namespace

// The public overloads only pick the template's code unit width, so the 8-bit and UTF-16 texts
// follow the same rules.
TConvertStatus TextToInteger(TConvertInfo &CI, Word DestKind, AnsiStringView Text) {
  return IntegerRule(CI, DestKind, Text);
}

TConvertStatus TextToInteger(TConvertInfo &CI, Word DestKind, StringView Text) {
  return IntegerRule(CI, DestKind, Text);
}

TConvertStatus TextToFloat(TConvertInfo &CI, Word DestKind, AnsiStringView Text) {
  return FloatRule(CI, DestKind, Text);
}

TConvertStatus TextToFloat(TConvertInfo &CI, Word DestKind, StringView Text) { return FloatRule(CI, DestKind, Text); }

TConvertStatus TextToBcd(TConvertInfo &CI, Word DestKind, AnsiStringView Text) {
  // The BCD reader takes UTF-16 only. Wide backs the widened text and must stay alive until
  // BcdRule returns.
  TWideScratch Wide;
  return BcdRule(CI, DestKind, Widen(Text, Wide));
}

TConvertStatus TextToBcd(TConvertInfo &CI, Word DestKind, StringView Text) { return BcdRule(CI, DestKind, Text); }

TConvertStatus TextToBool(TConvertInfo &CI, AnsiStringView Text) { return BoolRule(CI, Text); }

TConvertStatus TextToBool(TConvertInfo &CI, StringView Text) { return BoolRule(CI, Text); }

// Stricter than TextToBool about numbers: only "1" and "0" count, so "2" and "1.0" are refused.
// Value is left unchanged when the result is false.
bool ServerBooleanText(StringView Text, bool &Value) {
  const StringView T = TrimView(Text);
  if (T == u"1" || T == u"0") {
    Value = T == u"1";
    return true;
  }
  return ServerBoolWord(T, Value);
}

// Parses by one format, short date, a space and long time, for every destination kind, taken from
// the caller's settings or else the defaults. What is stored after a failed parse differs between
// the kinds.
TConvertStatus TextToDateKind(TConvertInfo &CI, Word DestKind, StringView Text) {
  const TFormatSettings &Settings = CI.FormatSettingsPtr != nullptr ? *CI.FormatSettingsPtr : DefaultFormatSettings();
  String Format = Settings.ShortDateFormat;
  Format += u' ';
  Format += Settings.LongTimeFormat;
  const bool Ignore = CI.IgnoreConvertErrors;
  switch (DestKind) {
    case dtDate:
      return TConverterRules::ParseDateValue(Text, Format, CI.Dest, Ignore);
    case dtTime:
      return TConverterRules::ParseTimeValue(Text, Format, CI.Dest, Ignore);
    case dtDateTime: {
      TConvertStatus Status = OK;
      TDateTime Value;
      if (!TConverterRules::TryParseDateTime(Text, Format, Value)) {
        if (!Ignore) {
          return TConvertStatus::csInvalidDateTimeValue;
        }
        Status = TConvertStatus::csInvalidDateTimeValue;
        // Date-time number 0 stands for 1899-12-30 00:00, the substitute for unreadable text.
        Value = 0;
      }
      TTimeStamp Stamp;
      if (!TryDateTimeToTimeStamp(Value, Stamp)) {
        Stamp = {0, DateDelta};
      }
      // Stored as a count of milliseconds: 06:00 on day D is D * 86400000 + 21600000. Up to the
      // year 9999 that stays far below 2^53, so the double is exact.
      StoreValue(CI.Dest, static_cast<double>(Stamp.Date) * MSecsPerDay64 + Stamp.Time);
      return Status;
    }
    case dtSQLTimeStamp: {
      // The parse goes straight to the destination: a failed one leaves what it left.
      TSQLTimeStamp Stamp{};
      if (TConverterRules::TryParseSQLTimeStamp(Text, Format, Stamp)) {
        StoreValue(CI.Dest, Stamp);
        return OK;
      }
      // Dest is written even without Ignore, unlike in the dtDateTime and offset cases, so a
      // caller must go by the status and not by an unchanged slot.
      StoreValue(CI.Dest, Ignore ? ZeroDateTimeStamp : Stamp);
      return TConvertStatus::csInvalidDateTimeValue;
    }
    default: {
      QN_ASSERT(DestKind == dtSQLTimeStampOffset, u"Assertion failure");
      TConvertStatus Status = OK;
      TSQLTimeStamp Stamp{};
      if (!TConverterRules::TryParseSQLTimeStamp(Text, Format, Stamp)) {
        if (!Ignore) {
          return TConvertStatus::csInvalidDateTimeValue;
        }
        Status = TConvertStatus::csInvalidDateTimeValue;
        Stamp = ZeroDateTimeStamp;
      }
      // No zone is read from the text, and the local one is not applied.
      const TSQLTimeStampOffset Dest = {Stamp.Year,   Stamp.Month,     Stamp.Day, Stamp.Hour, Stamp.Minute,
                                        Stamp.Second, Stamp.Fractions, 0,         0};
      // The two trailing zeros make the zone +00:00, with the clock fields exactly as parsed.
      StoreValue(CI.Dest, Dest);
      return Status;
    }
  }
}

}  // namespace qn
