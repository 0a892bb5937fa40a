// The converters from dtBCD (the number x 10^4 in 64 bits) and dtFMTBCD (TBcd).
#include <charconv>

#include "convert/NumberTargets.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

constexpr Int64 BcdScale = 10000;

// Integer targets: a value out of the target's range is reported as such (its bound
// stored with Ignore) even when it had a fraction too; otherwise a lost fraction gives
// csFractionTruncated and the cut value is stored only with Ignore.
template <class TTarget, class V>
TConvertStatus StoreWholePart(V Whole, bool Fraction, void *Dest, bool Ignore) {
  // std::in_range compares by mathematical value, so a negative Int64 is not mistaken for a large
  // unsigned number. 300.5 for a uint8_t target ends here as out of range, before its fraction is
  // looked at.
  if (!std::in_range<TTarget>(Whole)) {
    return TNumberTargets::StoreInteger<TTarget>(Whole, Dest, Ignore);
  }
  if (Fraction && !Ignore) {
    return TConvertStatus::csFractionTruncated;
  }
  TNumberTargets::Store<TTarget>(Dest, static_cast<TTarget>(Whole));
  return Fraction ? TConvertStatus::csFractionTruncated : TConvertStatus::csSuccess;
}

struct TBCDSource : TNumberTargets {
  static Int64 Value(const TConvertInfo &C) { return Load<Int64>(C.Source); }

  template <class TTarget>
  static TConvertStatus ToInteger(TConvertInfo &C) {
    const Int64 B = Value(C);
    // Division and remainder both cut towards zero: -12.5 is held as -125000, which gives -12 and
    // a remainder of -5000.
    return StoreWholePart<TTarget>(B / BcdScale, B % BcdScale != 0, C.Dest, C.IgnoreConvertErrors);
  }

  template <class TFloat>
  static TConvertStatus ToFloat(TConvertInfo &C) {
    // The largest magnitude, about 9.2e14, fits a float, so no range status is needed; digits
    // beyond the target's precision are rounded away.
    Store<TFloat>(C.Dest, static_cast<TFloat>(static_cast<double>(Value(C)) / 1e4));
    return TConvertStatus::csSuccess;
  }

  static TConvertStatus ToBCD(TConvertInfo &C) { return FitBCD(Value(C), C); }

  // The integer text of B read as a TBcd, then four more places: an odd digit count
  // gets one trailing zero decimal first, zero is ten digits with two places, and
  // leading zeros make up for places beyond the digits (5 gives 0.00050).
  static TConvertStatus ToFMTBCD(TConvertInfo &C) {
    const Int64 B = Value(C);
    // Negating in unsigned arithmetic gives 2^63 for the lowest Int64, where a signed negation
    // would overflow.
    const UInt64 Magnitude = B < 0 ? UInt64{0} - static_cast<UInt64>(B) : static_cast<UInt64>(B);
    char Digits[22];
    Integer Precision;
    Integer Places;
    Integer Count = 0;
    if (B == 0) {
      // Count stays 0, so no digit is written and the zeroed Fraction supplies all ten, six of
      // them decimals once 4 is added below.
      Precision = 10;
      Places = 2;
    } else {
      // A magnitude up to 2^63 has at most 19 digits, which leaves room in the buffer for the
      // padding zero.
      Count = static_cast<Integer>(std::to_chars(Digits, Digits + 20, Magnitude).ptr - Digits);
      Precision = Count;
      Places = 0;
      if (Count % 2 != 0) {
        // The extra zero is counted as a decimal, so the value stays the same: 12345 (1.2345)
        // becomes 123450 with 1 + 4 = 5 places.
        Digits[Count] = '0';
        Precision = ++Count;
        Places = 1;
      }
    }
    Places += 4;
    // For B = 5 the digits are "50" with 5 places, so Lead is 3 and the precision becomes 5.
    const Integer Lead = Precision < Places ? Places - Precision : 0;
    TBcd W{};
    W.Precision = static_cast<Byte>(Precision + Lead);
    W.SignSpecialPlaces = static_cast<Byte>(Places | (B < 0 ? BcdNegativeBit : 0));
    for (Integer I = 0; I < Count; ++I) {
      const Integer K = Lead + I;
      const auto D = static_cast<Byte>(Digits[I] - '0');
      // The first digit of each pair goes to the high half of the byte. Combining with |= relies
      // on W starting zeroed, which also supplies the leading zeros.
      W.Fraction[K / 2] |= static_cast<Byte>(K % 2 == 0 ? D << 4 : D);
    }
    return FitFMTBCD(W, C);
  }

  // The whole part decides: 0.5 is false (with csFractionTruncated).
  static TConvertStatus ToBool(TConvertInfo &C) {
    const Int64 B = Value(C);
    // Without Ignore a fraction is refused before anything is stored, so the destination keeps its
    // old value.
    if (B % BcdScale != 0 && !C.IgnoreConvertErrors) {
      return TConvertStatus::csFractionTruncated;
    }
    Store<SmallInt>(C.Dest, B / BcdScale != 0 ? SmallInt{-1} : SmallInt{0});
    return B % BcdScale != 0 ? TConvertStatus::csFractionTruncated : TConvertStatus::csSuccess;
  }

  // Up to four decimals, trailing zeros dropped, then at least SourceScale decimals.
  template <Word Kind>
  static TConvertStatus ToText(TConvertInfo &C) {
    const Int64 B = Value(C);
    const WideChar Separator = Settings(C).DecimalSeparator;
    TNumberText Text;
    if (B % BcdScale == 0) {
      AppendInteger(Text, B / BcdScale);
    } else {
      const UInt64 Magnitude = B < 0 ? UInt64{0} - static_cast<UInt64>(B) : static_cast<UInt64>(B);
      // The sign is written separately because the whole part can lose it: -0.5 is -5000, whose
      // quotient is plain 0.
      if (B < 0) {
        Text.Append(u'-');
      }
      AppendDecimal(Text, Magnitude / BcdScale);
      Text.Append(Separator);
      UInt64 Decimals = Magnitude % BcdScale;
      Integer Count = 4;
      // Ends because the remainder is not zero in this branch. For 1.25 the decimals 2500 shrink
      // to 25 and Count drops from 4 to 2.
      while (Decimals % 10 == 0) {
        Decimals /= 10;
        --Count;
      }
      // Digits are taken from the thousands down, which keeps zeros after the separator: 0.05 has
      // remainder 500 and Count 2, giving "0" and then "5".
      for (UInt64 Unit = 1000; Count > 0; Unit /= 10, --Count) {
        Text.Append(static_cast<WideChar>(u'0' + (Magnitude % BcdScale / Unit) % 10));
      }
    }
    FillDecimals(Text, C.SourceScale, Separator);
    return StoreNumberText(Kind, C, Text.View());
  }

  template <Word Kind>
  static TConvertStatus ToBytes(TConvertInfo &C) {
    // The bytes are those of the scaled integer as it lies in memory, not its decimal text.
    return StoreBytes(Kind, C, C.Source, sizeof(Int64));
  }

  static TConvertStatus ToVariant(TConvertInfo &C) {
    // The variant receives a double, so a scaled number beyond 2^53 in magnitude may lose its last
    // decimals.
    StoreVariant(C, Variant(static_cast<double>(Value(C)) / 1e4));
    return TConvertStatus::csSuccess;
  }
};

// TBcdDigits: a TBcd source read digit by digit; Valid is false for a TBcd that breaks
// its layout (more than 64 digits, more places than digits, a nibble above 9).
struct TBcdDigits {
  const TBcd &Bcd;
  Integer Precision;
  Integer Places;
  bool Negative;
  // To be checked before any reader is used: when it is false, Digits may be unfilled and
  // Precision may exceed the array.
  bool Valid;
  Byte Digits[BcdMaxDigits];

  // Members initialise in declaration order, so Precision and Places are ready when Valid compares
  // them. Moving Valid ahead of them would make it read unset values.
  explicit TBcdDigits(const TBcd &B)
      : Bcd(B), Precision(B.Precision), Places(B.SignSpecialPlaces & BcdPlacesMask),
        Negative((B.SignSpecialPlaces & BcdNegativeBit) != 0),
        Valid(B.Precision <= BcdMaxDigits && (B.Precision == 0 || Places <= Precision)) {
    // Keeps IntegerDigits at 0 instead of negative, so the loops over whole digits and decimals
    // have nothing to visit.
    if (Precision == 0) {
      Places = 0;  // a zero, whatever its places say
    }
    // Unpacked once: every reader below walks the digits, some more than once.
    const Integer Count = Valid ? Precision : 0;
    Byte Bad = 0;
    // Each byte holds two digits. Bad collects the result over the whole loop, and Valid takes it
    // at the end.
    for (Integer I = 0; I + 1 < Count; I += 2) {
      const Byte B = Bcd.Fraction[I / 2];
      Digits[I] = static_cast<Byte>(B >> 4);
      Digits[I + 1] = static_cast<Byte>(B & 0x0F);
      Bad |= static_cast<Byte>(Digits[I] > 9 || Digits[I + 1] > 9);
    }
    // An odd precision leaves one digit in the high half of its last byte; the low half is not
    // examined. With precision 5 that is the high half of byte 2.
    if (Count % 2 != 0) {
      Digits[Count - 1] = static_cast<Byte>(Bcd.Fraction[(Count - 1) / 2] >> 4);
      Bad |= static_cast<Byte>(Digits[Count - 1] > 9);
    }
    Valid = Valid && Bad == 0;
  }

  Integer Digit(Integer I) const { return Digits[I]; }
  // With precision 5 and 2 places, digits 0 to 2 are the whole part and digits 3 and 4 the
  // decimals.
  Integer IntegerDigits() const { return Precision - Places; }

  // Looks for a non-zero decimal, not just for places, so 12.00 converts to an integer without a
  // truncation status.
  bool HasFraction() const {
    for (Integer I = IntegerDigits(); I < Precision; ++I) {
      if (Digit(I) != 0) {
        return true;
      }
    }
    return false;
  }

  // WholePart: the integer part's magnitude; false when it is beyond 64 bits.
  bool WholePart(UInt64 &Magnitude) const {
    Magnitude = 0;
    for (Integer I = 0; I < IntegerDigits(); ++I) {
      const auto D = static_cast<UInt64>(Digit(I));
      // Tests before multiplying, so the product cannot wrap. At 1844674407370955161 a next digit
      // of 5 still fits and gives the largest UInt64, while 6 is refused.
      if (Magnitude > (std::numeric_limits<UInt64>::max() - D) / 10) {
        return false;
      }
      Magnitude = Magnitude * 10 + D;
    }
    return true;
  }

  // AppendText: the decimal text with Separator: trailing zero decimals and leading
  // zeros dropped (one "0" stays before a separator), no "-" for zero.
  void AppendText(TNumberText &Text, WideChar Separator) const {
    // First and Last bound the digits to print. For 0012050 with 3 places First stops at 2 and
    // Last at 6, giving 12.05.
    Integer First = 0;
    while (First < IntegerDigits() && Digit(First) == 0) {
      ++First;
    }
    Integer Last = Precision;
    while (Last > IntegerDigits() && Digit(Last - 1) == 0) {
      --Last;
    }
    if (Negative && (First < IntegerDigits() || Last > IntegerDigits())) {
      Text.Append(u'-');
    }
    // Covers both a whole part of zeros and a number with no whole digits, such as the single
    // digit 5 with 1 place.
    if (First == IntegerDigits()) {
      Text.Append(u'0');
    }
    for (Integer I = First; I < IntegerDigits(); ++I) {
      Text.Append(static_cast<WideChar>(u'0' + Digit(I)));
    }
    if (Last > IntegerDigits()) {
      Text.Append(Separator);
      for (Integer I = IntegerDigits(); I < Last; ++I) {
        Text.Append(static_cast<WideChar>(u'0' + Digit(I)));
      }
    }
  }

  // ToDouble: the nearest double.
  double ToDouble() const {
    char Buf[BcdMaxDigits + 4];  // "-0", the digits and a point
    Integer N = 0;
    if (Negative) {
      Buf[N++] = '-';
    }
    // The leading zero does not alter the value and gives the parser a digit even when Precision
    // is 0.
    Buf[N++] = '0';
    for (Integer I = 0; I < Precision; ++I) {
      if (I == IntegerDigits()) {
        Buf[N++] = '.';
      }
      Buf[N++] = static_cast<char>('0' + Digit(I));
    }
    double Result = 0;
    // std::from_chars ignores the locale, so the point written above is right whatever separator
    // the settings use. At most 64 digits cannot exceed a double's range.
    std::from_chars(Buf, Buf + N, Result);
    return Result;
  }
};

// The rules that unpack digits check Valid first and return csInvalidNumericValue with the
// destination untouched. ToBytes copies the source without that check.
struct TFMTBCDSource : TNumberTargets {
  static TBcd Value(const TConvertInfo &C) { return Load<TBcd>(C.Source); }

  template <class TTarget>
  static TConvertStatus ToInteger(TConvertInfo &C) {
    const TBcd B = Value(C);
    const TBcdDigits D(B);
    if (!D.Valid) {
      return TConvertStatus::csInvalidNumericValue;
    }
    const bool Fraction = D.HasFraction();
    UInt64 Magnitude;
    // Beyond 64 bits, or below -2^63: the bound on the value's side.
    if (!D.WholePart(Magnitude) || (D.Negative && Magnitude > (UInt64{1} << 63))) {
      if (C.IgnoreConvertErrors) {
        // For -10^30 an int8_t target receives -128 and an unsigned target 0, its lowest value.
        Store<TTarget>(C.Dest, D.Negative ? std::numeric_limits<TTarget>::min() : std::numeric_limits<TTarget>::max());
      }
      return TConvertStatus::csValueOutOfRange;
    }
    // Values that are not negative stay unsigned, so a whole part up to 2^64 - 1 can reach a
    // UInt64 target. Negative numbers whose whole part is 0, such as -0.5, take this path too.
    if (!D.Negative || Magnitude == 0) {
      return StoreWholePart<TTarget>(Magnitude, Fraction, C.Dest, C.IgnoreConvertErrors);
    }
    // Subtracting in UInt64 and then casting also yields -2^63, which has no positive Int64
    // counterpart.
    return StoreWholePart<TTarget>(static_cast<Int64>(UInt64{0} - Magnitude), Fraction, C.Dest, C.IgnoreConvertErrors);
  }

  template <class TFloat>
  static TConvertStatus ToFloat(TConvertInfo &C) {
    const TBcd B = Value(C);
    const TBcdDigits D(B);
    if (!D.Valid) {
      return TConvertStatus::csInvalidNumericValue;
    }
    // Up to 64 digits can go beyond a float's range of about 3.4e38 but not a double's, so only
    // the float branch can report a range status.
    if constexpr (std::is_same_v<TFloat, float>) {
      return DoubleToSingle(D.ToDouble(), C.Dest, C.IgnoreConvertErrors);
    } else {
      Store<double>(C.Dest, D.ToDouble());
      return TConvertStatus::csSuccess;
    }
  }

  static TConvertStatus ToBCD(TConvertInfo &C) {
    return CheckedFMTBCDToBCD(Value(C), C.Dest, C.DestLen, C.DestScale, C.IgnoreConvertErrors);
  }

  static TConvertStatus ToFMTBCD(TConvertInfo &C) { return FitFMTBCD(Value(C), C); }

  // The whole part decides, however large it is.
  static TConvertStatus ToBool(TConvertInfo &C) {
    const TBcd B = Value(C);
    const TBcdDigits D(B);
    if (!D.Valid) {
      return TConvertStatus::csInvalidNumericValue;
    }
    const bool Fraction = D.HasFraction();
    if (Fraction && !C.IgnoreConvertErrors) {
      return TConvertStatus::csFractionTruncated;
    }
    bool True = false;
    // Walks the digits because WholePart gives up on numbers beyond 64 bits; one non-zero digit is
    // enough.
    for (Integer I = 0; I < D.IntegerDigits() && !True; ++I) {
      True = D.Digit(I) != 0;
    }
    Store<SmallInt>(C.Dest, True ? SmallInt{-1} : SmallInt{0});
    return Fraction ? TConvertStatus::csFractionTruncated : TConvertStatus::csSuccess;
  }

  template <Word Kind>
  static TConvertStatus ToText(TConvertInfo &C) {
    const TBcd B = Value(C);
    const TBcdDigits D(B);
    if (!D.Valid) {
      return TConvertStatus::csInvalidNumericValue;
    }
    const WideChar Separator = Settings(C).DecimalSeparator;
    TNumberText Text;
    D.AppendText(Text, Separator);
    FillDecimals(Text, C.SourceScale, Separator);
    return StoreNumberText(Kind, C, Text.View());
  }

  // The 34 bytes of the TBcd as they are.
  template <Word Kind>
  static TConvertStatus ToBytes(TConvertInfo &C) {
    return StoreBytes(Kind, C, C.Source, sizeof(TBcd));
  }

  static TConvertStatus ToVariant(TConvertInfo &C) {
    const TBcd B = Value(C);
    const TBcdDigits D(B);
    if (!D.Valid) {
      return TConvertStatus::csInvalidNumericValue;
    }
    // A double keeps about 15 to 17 significant digits, so a longer TBcd is rounded in the
    // variant.
    StoreVariant(C, Variant(D.ToDouble()));
    return TConvertStatus::csSuccess;
  }
};

}  // namespace

// Rule is a single macro argument, so a template argument list with a comma in it would be split
// and not compile.
#define QN_DECIMAL_RULE(Name, Source, Rule) \
  TConvertStatus TDataConverters::Name(TConvertInfo &ConvertInfo) { return Source::Rule(ConvertInfo); }

// Each row defines one TDataConverters member by pasting Kind onto the target name: BCD with
// ToInt8 gives BCDToInt8, which calls TBCDSource::ToInteger<int8_t>. The Extended row uses the
// double rule, so it writes a double.
#define QN_DECIMAL_SOURCE(Kind, Source)                                \
  QN_DECIMAL_RULE(Kind##ToInt8, Source, ToInteger<int8_t>)             \
  QN_DECIMAL_RULE(Kind##ToUInt8, Source, ToInteger<uint8_t>)           \
  QN_DECIMAL_RULE(Kind##ToInt16, Source, ToInteger<int16_t>)           \
  QN_DECIMAL_RULE(Kind##ToUInt16, Source, ToInteger<uint16_t>)         \
  QN_DECIMAL_RULE(Kind##ToInt32, Source, ToInteger<int32_t>)           \
  QN_DECIMAL_RULE(Kind##ToUInt32, Source, ToInteger<uint32_t>)         \
  QN_DECIMAL_RULE(Kind##ToInt64, Source, ToInteger<Int64>)             \
  QN_DECIMAL_RULE(Kind##ToUInt64, Source, ToInteger<UInt64>)           \
  QN_DECIMAL_RULE(Kind##ToSingle, Source, ToFloat<float>)              \
  QN_DECIMAL_RULE(Kind##ToFloat, Source, ToFloat<double>)              \
  QN_DECIMAL_RULE(Kind##ToExtended, Source, ToFloat<double>)           \
  QN_DECIMAL_RULE(Kind##ToBCD, Source, ToBCD)                          \
  QN_DECIMAL_RULE(Kind##ToFMTBCD, Source, ToFMTBCD)                    \
  QN_DECIMAL_RULE(Kind##ToBool, Source, ToBool)                        \
  QN_DECIMAL_RULE(Kind##ToAStr, Source, ToText<dtAStr>)                \
  QN_DECIMAL_RULE(Kind##ToWStr, Source, ToText<dtWStr>)                \
  QN_DECIMAL_RULE(Kind##ToExtAStr, Source, ToText<dtExtAStr>)          \
  QN_DECIMAL_RULE(Kind##ToExtWStr, Source, ToText<dtExtWStr>)          \
  QN_DECIMAL_RULE(Kind##ToMemo, Source, ToText<dtMemo>)                \
  QN_DECIMAL_RULE(Kind##ToWideMemo, Source, ToText<dtWideMemo>)        \
  QN_DECIMAL_RULE(Kind##ToBytes, Source, ToBytes<dtBytes>)             \
  QN_DECIMAL_RULE(Kind##ToVarBytes, Source, ToBytes<dtVarBytes>)       \
  QN_DECIMAL_RULE(Kind##ToExtBytes, Source, ToBytes<dtExtBytes>)       \
  QN_DECIMAL_RULE(Kind##ToExtVarBytes, Source, ToBytes<dtExtVarBytes>) \
  QN_DECIMAL_RULE(Kind##ToBlob, Source, ToBytes<dtBlob>)               \
  QN_DECIMAL_RULE(Kind##ToVariant, Source, ToVariant)

// Both sources must offer the same set of rule names, since one table is expanded for each of
// them.
QN_DECIMAL_SOURCE(BCD, TBCDSource)
QN_DECIMAL_SOURCE(FMTBCD, TFMTBCDSource)

#undef QN_DECIMAL_SOURCE
#undef QN_DECIMAL_RULE

}  // namespace qn
