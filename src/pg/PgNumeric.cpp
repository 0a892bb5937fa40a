#include "pg/PgNumeric.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/ListError.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

constexpr Integer GroupBase = 10000;
constexpr double ExactPowers[8] = {1.0, 1e4, 1e8, 1e12, 1e16, 1e20, 1e24, 1e28};
// Groups that AsFloat takes into account: more than a double can tell apart.
constexpr size_t FloatGroups = 8;

bool IsDigit(WideChar C) noexcept { return C >= u'0' && C <= u'9'; }

// Rounds down where plain division rounds toward zero: -1 gives -1 and -5 gives -2. SetAsString
// needs this when the first digit lies after the point.
Int64 FloorDiv4(Int64 Value) noexcept { return Value >= 0 ? Value / 4 : -((-Value + 3) / 4); }

[[noreturn]] void RaiseInvalidNumericValue() { throw EConvertError(u"Invalid numeric value"); }

// AppendGroups cuts decimal digits into groups of four; Digits.size() is a multiple of 4.
void AppendGroups(const AnsiString &Digits, TDigitArray &Groups) {
  for (size_t I = 0; I < Digits.size(); I += 4) {
    Word G = 0;
    for (size_t K = 0; K < 4; ++K) {
      G = static_cast<Word>(G * 10 + (Digits[I + K] - '0'));
    }
    Groups.push_back(G);
  }
}

// Groups after the first need their leading zeros: {1, 42} with weight 1 is 10042, not 142.
void AppendGroupText(String &Text, Word Group, bool Padded) {
  char Buf[8];
  const auto Res = std::to_chars(Buf, Buf + sizeof(Buf), static_cast<unsigned>(Group));
  const size_t Len = static_cast<size_t>(Res.ptr - Buf);
  if (Padded) {
    for (size_t I = Len; I < 4; ++I) {
      Text.push_back(u'0');
    }
  }
  for (size_t I = 0; I < Len; ++I) {
    Text.push_back(static_cast<WideChar>(Buf[I]));
  }
}

}  // namespace

TPgNumeric::TPgNumeric(Integer ADigitCount, Integer AWeight, Integer AScale, Integer ASign)
    : FWeight(AWeight), FSign(ASign), FScale(AScale) {
  if (ADigitCount < 0) {
    RaiseInvalidNumericValue();
  }
  SetDigitCount(static_cast<size_t>(ADigitCount));
  FIsNull = false;
}

TPgNumeric::TPgNumeric(Integer AWeight, Integer AScale, Integer ASign, const TDigitArray &ADigits)
    : FWeight(AWeight), FSign(ASign), FScale(AScale) {
  SetDigits(ADigits);
  FIsNull = false;
}

void TPgNumeric::SetDigitCount(size_t Count) {
  if (Count > static_cast<size_t>(MaxDigitCount)) {
    RaiseInvalidNumericValue();
  }
  FDigits.assign(Count, 0);
}

void TPgNumeric::SetDigits(const TDigitArray &Value) {
  if (Value.size() > static_cast<size_t>(MaxDigitCount)) {
    RaiseInvalidNumericValue();
  }
  FDigits = Value;
}

Word TPgNumeric::Digit(Integer Index) const {
  if (Index < 0 || Index >= DigitCount()) {
    RaiseListIndexError(Index);
  }
  return FDigits[static_cast<size_t>(Index)];
}

void TPgNumeric::SetDigit(Integer Index, Word Value) {
  if (Index < 0 || Index >= DigitCount()) {
    RaiseListIndexError(Index);
  }
  FDigits[static_cast<size_t>(Index)] = Value;
}

void TPgNumeric::Clear() noexcept {
  FDigits.clear();
  FWeight = 0;
  FSign = SignPositive;
  FScale = 0;
}

void TPgNumeric::Assign(const TPgSharedObject &Source) {
  TPgSharedObject::Assign(Source);
  if (const auto *N = dynamic_cast<const TPgNumeric *>(&Source)) {
    FDigits = N->FDigits;
    FWeight = N->FWeight;
    FSign = N->FSign;
    FScale = N->FScale;
  }
}

// Dropping a leading group lowers the weight with it, so {0, 15} with weight 1 becomes {15} with
// weight 0. The loop stops at weight 0, so 0.5 keeps its units group as {0, 5000}. Trailing groups
// go without a weight change, since places count from the front.
void TPgNumeric::Normalize() noexcept {
  size_t Lead = 0;
  while (Lead < FDigits.size() && FDigits[Lead] == 0 && FWeight > 0) {
    ++Lead;
    --FWeight;
  }
  FDigits.erase(FDigits.begin(), FDigits.begin() + static_cast<std::ptrdiff_t>(Lead));
  while (!FDigits.empty() && FDigits.back() == 0) {
    FDigits.pop_back();
  }
  // Zero gets one form, without a sign. A NaN or infinity must not come here, as it would turn
  // into 0.
  if (FDigits.empty()) {
    FSign = SignPositive;
    FWeight = 0;
  }
}

String TPgNumeric::AsString() const {
  if (FDigits.empty()) {
    if (FIsNull) {
      return String();
    }
    switch (FSign) {
      case SignNaN:
        return u"NaN";
      case SignPosInfinity:
        return u"Infinity";
      case SignNegInfinity:
        return u"-Infinity";
      default:
        return u"0";
    }
  }
  const Integer Count = DigitCount();
  auto GroupAt = [&](Int64 Power) -> Word {
    const Int64 Index = FWeight - Power;
    // Places outside the stored groups read as 0: trailing zero groups may have been dropped, and
    // a weight below -1 leaves a gap after the point.
    return Index >= 0 && Index < Count ? FDigits[static_cast<size_t>(Index)] : Word{0};
  };
  String Text;
  if (FSign != SignPositive) {
    Text.push_back(u'-');
  }
  if (FWeight < 0) {
    Text.push_back(u'0');
  } else {
    for (Int64 Power = FWeight; Power >= 0; --Power) {
      AppendGroupText(Text, GroupAt(Power), Power != FWeight);
    }
  }
  // The power of the last stored group; a negative one means there are groups after the point. For
  // {12, 5000} with weight 0 it is -1, the fraction text is 5000, and trimming leaves 12.5.
  const Int64 LastPower = static_cast<Int64>(FWeight) - Count + 1;
  if (LastPower < 0) {
    String Fraction;
    for (Int64 Power = -1; Power >= LastPower; --Power) {
      AppendGroupText(Fraction, GroupAt(Power), true);
    }
    while (!Fraction.empty() && Fraction.back() == u'0') {
      Fraction.pop_back();
    }
    if (!Fraction.empty()) {
      Text.push_back(DefaultFormatSettings().DecimalSeparator);
      Text += Fraction;
    }
  }
  return Text;
}

void TPgNumeric::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  if (Value == u"NaN" || Value == u"Infinity" || Value == u"-Infinity") {
    Clear();
    FSign = Value == u"NaN" ? SignNaN : (Value == u"Infinity" ? SignPosInfinity : SignNegInfinity);
    return;
  }
  auto Invalid = [Value]() { throw EConvertError(Format(u"Invalid NUMERIC string: '%s'", Value)); };
  const WideChar Separator = DefaultFormatSettings().DecimalSeparator;
  auto IsPoint = [Separator](WideChar C) { return C == u'.' || C == Separator; };
  const size_t N = Value.size();
  size_t P = 0;
  while (P < N && Value[P] == u' ') {
    ++P;
  }
  if (P >= N) {
    Invalid();
  }
  bool Negative = false;
  if (Value[P] == u'+' || Value[P] == u'-') {
    Negative = Value[P] == u'-';
    if (++P >= N) {
      Invalid();
    }
  }
  bool HavePoint = false;
  if (IsPoint(Value[P])) {
    HavePoint = true;
    if (++P >= N) {
      Invalid();
    }
  }
  if (!IsDigit(Value[P])) {
    Invalid();
  }
  // The digits are kept as written; their count is bounded before anything is stored.
  AnsiString Kept;
  Int64 IntDigits = 0;
  Int64 Scale = 0;
  for (; P < N; ++P) {
    const WideChar C = Value[P];
    if (IsDigit(C)) {
      if (Kept.size() >= MaxTextDigits) {
        Invalid();
      }
      Kept.push_back(static_cast<char>(C));
      ++(HavePoint ? Scale : IntDigits);
    } else if (IsPoint(C)) {
      if (HavePoint) {
        Invalid();
      }
      HavePoint = true;
    } else {
      break;
    }
  }
  Int64 Exponent = 0;
  if (P < N && (Value[P] == u'e' || Value[P] == u'E')) {
    const size_t Start = ++P;
    if (P >= N || !(IsDigit(Value[P]) || Value[P] == u'+' || Value[P] == u'-')) {
      Invalid();
    }
    ++P;
    while (P < N && IsDigit(Value[P])) {
      ++P;
    }
    const Integer E = StrToInt(Value.substr(Start, P - Start));
    if (E > MaxTextExponent || E < -MaxTextExponent) {
      Invalid();
    }
    Exponent = E;
  }
  while (P < N && Value[P] == u' ') {
    ++P;
  }
  if (P < N) {
    Invalid();
  }
  // J: the power of ten of the first kept digit; it sits at its place in its group.
  const Int64 J = IntDigits - 1 + Exponent;
  // For 12.5, J is 1, the weight 0, and two zeros go in front: 0012 5000. For 1.5e5, J is 5, the
  // weight 1, and the text 0015. The padding is at most three zeros, as J falls inside its group.
  const Int64 Weight = FloorDiv4(J);
  AnsiString Aligned(static_cast<size_t>((Weight + 1) * 4 - J - 1), '0');
  Aligned += Kept;
  Aligned.append((4 - Aligned.size() % 4) % 4, '0');
  TDigitArray Groups;
  AppendGroups(Aligned, Groups);
  if (Groups.size() > static_cast<size_t>(MaxDigitCount)) {
    RaiseInvalidNumericValue();
  }
  // Parsing into a temporary keeps a text rejected below from being stored in part.
  TPgNumeric Parsed;
  Parsed.FDigits = std::move(Groups);
  Parsed.FWeight = static_cast<Integer>(Weight);
  Parsed.Normalize();
  // The value's own text must read again: it may not need more digits than the input may have.
  if (Parsed.TextDigitCount() > MaxTextDigits) {
    // 1e999 needs 1000 digits and passes; 1e1000 needs 1001 and is refused, although its exponent
    // is within the limit.
    Invalid();
  }
  FDigits = std::move(Parsed.FDigits);
  FWeight = Parsed.FWeight;
  // The exponent moves the point: 1.25e1 has scale 1 and 5e-3 scale 3, while 1.5e5 would go below
  // 0 and is held there.
  FScale = static_cast<Integer>(std::max<Int64>(0, Scale - Exponent));
  FSign = FDigits.empty() || !Negative ? SignPositive : SignNegative;
}

// Expects a normalized value. {12, 5000} with weight 0 gives 2 for the 12, then 4 places less the
// three zeros AsString trims: 3 in all. With a negative weight, the 0 before the point counts as
// one.
size_t TPgNumeric::TextDigitCount() const noexcept {
  if (FDigits.empty()) {
    return 1;
  }
  size_t Count = 1;
  if (FWeight >= 0) {
    const Word First = FDigits[0];
    Count = (First >= 1000 ? 4 : First >= 100 ? 3 : First >= 10 ? 2 : 1) + 4 * static_cast<size_t>(FWeight);
  }
  const Int64 LastPower = static_cast<Int64>(FWeight) - DigitCount() + 1;
  if (LastPower < 0) {
    size_t Fraction = 4 * static_cast<size_t>(-LastPower);
    for (Word Last = FDigits.back(); Last % 10 == 0 && Fraction > 0; Last /= 10) {
      --Fraction;
    }
    Count += Fraction;
  }
  return Count;
}

double TPgNumeric::AsFloat() const {
  if (FDigits.empty()) {
    return 0.0;
  }
  const size_t Used = std::min(FDigits.size(), FloatGroups);
  double Acc = 0.0;
  for (size_t I = 0; I < Used; ++I) {
    Acc = Acc * GroupBase + FDigits[I];
  }
  // Acc holds the used groups as one whole number and E is the power of the last of them: {12,
  // 5000} with weight 0 gives 125000 and E = -1, hence 12.5.
  const Integer E = FWeight - static_cast<Integer>(Used) + 1;
  if (E >= 0 && E <= 7) {
    Acc *= ExactPowers[E];
  } else if (E < 0 && E >= -7) {
    // Multiplying by 1e-4 instead would bring in a second rounding error, since that factor has no
    // exact double.
    Acc /= ExactPowers[-E];
  } else {
    Acc *= std::pow(10.0, 4.0 * E);
  }
  return FSign != SignPositive ? -Acc : Acc;
}

// Whole digits are padded in front and fraction digits at the back, so that the point falls
// between two groups: 12 and 5 become 0012 and 5000. Without whole digits a zero group stands in,
// which makes the weight 0. The null flag is left to the callers.
void TPgNumeric::SetFromDecimal(const AnsiString &IntDigits, const AnsiString &FracDigits, bool Negative) {
  AnsiString Int(IntDigits.empty() ? 4 : (4 - IntDigits.size() % 4) % 4, '0');
  Int += IntDigits;
  AnsiString Frac = FracDigits;
  Frac.append((4 - Frac.size() % 4) % 4, '0');
  TDigitArray Groups;
  AppendGroups(Int, Groups);
  const size_t IntGroups = Groups.size();
  AppendGroups(Frac, Groups);
  if (Groups.size() > static_cast<size_t>(MaxDigitCount)) {
    RaiseInvalidNumericValue();
  }
  FDigits = std::move(Groups);
  FScale = static_cast<Integer>(FracDigits.size());
  FWeight = static_cast<Integer>(IntGroups) - 1;
  FSign = Negative ? SignNegative : SignPositive;
  Normalize();
}

void TPgNumeric::SetAsFloat(double Value) {
  FIsNull = false;
  if (std::isnan(Value) || std::isinf(Value)) {
    Clear();
    FSign = std::isnan(Value) ? SignNaN : (Value > 0 ? SignPosInfinity : SignNegInfinity);
    return;
  }
  if (Value == 0) {
    Clear();
    return;
  }
  // to_chars counts digits after the point, so one more is significant. With 15 digits 0.1 stays
  // 0.1, where 18 would show its binary tail; whole numbers get more, as 2^53 already takes 16.
  const bool Whole = Value == std::trunc(Value);
  char Buf[64];
  const auto Res =
      std::to_chars(Buf, Buf + sizeof(Buf), std::fabs(Value), std::chars_format::scientific, Whole ? 17 : 14);
  const AnsiStringView Text(Buf, static_cast<size_t>(Res.ptr - Buf));
  const size_t EPos = Text.find('e');
  AnsiString Digits;
  for (size_t I = 0; I < EPos; ++I) {
    if (Text[I] != '.') {
      Digits.push_back(Text[I]);
    }
  }
  // SetFromDecimal takes the scale from the fraction's length, so with these zeros left in, 12.5
  // would get scale 13 instead of 1.
  while (Digits.size() > 1 && Digits.back() == '0') {
    Digits.pop_back();
  }
  const Integer Exp = std::atoi(AnsiString(Text.substr(EPos + 1)).c_str());
  AnsiString IntPart;
  AnsiString FracPart;
  if (Exp >= 0) {
    // 12.5 is 125 with Exp 1, so two digits go before the point; 1200 is 12 with Exp 3 and is
    // filled up to four.
    const size_t IntCount = static_cast<size_t>(Exp) + 1;
    IntPart = Digits.substr(0, std::min(IntCount, Digits.size()));
    IntPart.append(IntCount - IntPart.size(), '0');
    if (Digits.size() > IntCount) {
      FracPart = Digits.substr(IntCount);
    }
  } else {
    // 0.05 is 5 with Exp -2: one zero, then the digit.
    FracPart.assign(static_cast<size_t>(-Exp - 1), '0');
    FracPart += Digits;
  }
  SetFromDecimal(IntPart, FracPart, Value < 0);
}

bool TPgNumeric::Magnitude(UInt64 &Value) const {
  Value = 0;
  const Integer Count = DigitCount();
  // Runs on to the units group even past the stored ones, so {15} with weight 1 yields 150000.
  // Groups after the point are not seen here; AsLargeint rejects them first.
  for (Int64 Index = 0; Index <= FWeight; ++Index) {
    const UInt64 G = Index < Count ? FDigits[static_cast<size_t>(Index)] : 0;
    if (Index >= Count && Value == 0) {
      break;  // nothing but zero groups: the value stays 0
    }
    // Tests Value * 10000 + G against the maximum in a rearranged form, before the multiplication
    // could wrap.
    if (Value > (std::numeric_limits<UInt64>::max() - G) / GroupBase) {
      return false;
    }
    Value = Value * GroupBase + G;
  }
  return true;
}

Int64 TPgNumeric::AsLargeint() const {
  if (FDigits.empty()) {
    return 0;
  }
  // True when the last group lies after the point, as in {12, 5000} with weight 0.
  if (DigitCount() - 1 > FWeight) {
    throw EConvertError(u"Cannot convert type");
  }
  UInt64 Mag = 0;
  const bool Negative = FSign != SignPositive;
  // The negative side reaches one further, to -2^63; the unsigned negation on return gets there
  // without signed overflow.
  const UInt64 Limit = Negative ? UInt64{1} << 63 : (UInt64{1} << 63) - 1;
  if (!Magnitude(Mag) || Mag > Limit) {
    throw EConvertError(Format(u"Value is out of range: %s", AsString()));
  }
  return Negative ? static_cast<Int64>(0 - Mag) : static_cast<Int64>(Mag);
}

Integer TPgNumeric::AsInteger() const {
  const Int64 V = AsLargeint();
  if (V < std::numeric_limits<Integer>::min() || V > std::numeric_limits<Integer>::max()) {
    throw EConvertError(Format(u"Value is out of range: %s", AsString()));
  }
  return static_cast<Integer>(V);
}

void TPgNumeric::SetAsLargeint(Int64 Value) {
  FIsNull = false;
  UInt64 Mag = Value < 0 ? 0 - static_cast<UInt64>(Value) : static_cast<UInt64>(Value);
  TDigitArray Groups;
  // Groups come off the low end: 1234567 gives 4567, then 123, stored as {123, 4567} with weight
  // 1. 150000 gives {15, 0}, and Normalize drops the zero group while the weight stays 1.
  do {
    Groups.insert(Groups.begin(), static_cast<Word>(Mag % GroupBase));
    Mag /= GroupBase;
  } while (Mag != 0);
  FWeight = static_cast<Integer>(Groups.size()) - 1;
  FDigits = std::move(Groups);
  FScale = 0;
  FSign = Value < 0 ? SignNegative : SignPositive;
  Normalize();
}

void TPgNumeric::SetAsInteger(Integer Value) { SetAsLargeint(Value); }

TBcd TPgNumeric::AsBCD() const {
  // Keeps the special names and the empty text of a null from reaching StrToBcd; they become 0.
  if (FDigits.empty()) {
    return StrToBcd(u"0");
  }
  return StrToBcd(AsString());
}

void TPgNumeric::SetAsBCD(const TBcd &Value) {
  const Integer Precision = Value.Precision;
  const Integer Places = Value.SignSpecialPlaces & BcdPlacesMask;
  // Precision is bounded before it limits the loop over Fraction, and more places than digits
  // would make IntCount wrap.
  if (Precision > BcdMaxDigits || Places > Precision) {
    RaiseInvalidNumericValue();
  }
  AnsiString Digits;
  for (Integer I = 0; I < Precision; ++I) {
    // Two digits share a byte, the first in the high half: 0x12 0x50 with precision 3 and one
    // place gives 125, split into 12 and 5.
    const Byte Pair = Value.Fraction[I / 2];
    const Integer D = I % 2 == 0 ? Pair >> 4 : Pair & 0x0F;
    if (D > 9) {
      RaiseInvalidNumericValue();
    }
    Digits.push_back(static_cast<char>('0' + D));
  }
  const size_t IntCount = static_cast<size_t>(Precision - Places);
  FIsNull = false;
  SetFromDecimal(Digits.substr(0, IntCount), Digits.substr(IntCount), (Value.SignSpecialPlaces & BcdNegativeBit) != 0);
}

Integer TPgNumeric::Compare(const TPgNumeric &Numeric1, const TPgNumeric &Numeric2) noexcept {
  if (Numeric1.IsNaN() || Numeric2.IsNaN()) {
    // This is above 0, so a caller that looks only at the result's sign must rule out NaN first.
    return SignNaN;
  }
  auto Positive = [](const TPgNumeric &N) { return N.FSign == SignPositive || N.FSign == SignPosInfinity; };
  const bool P1 = Positive(Numeric1);
  const bool P2 = Positive(Numeric2);
  if (P1 != P2) {
    return P1 ? 1 : -1;
  }
  const bool Inf1 = Numeric1.FSign == SignPosInfinity || Numeric1.FSign == SignNegInfinity;
  const bool Inf2 = Numeric2.FSign == SignPosInfinity || Numeric2.FSign == SignNegInfinity;
  // With a single infinity, Inf1 == P1 holds when the first value is +Infinity or the second is
  // -Infinity, and in both cases the first is greater.
  if (Inf1 || Inf2) {
    if (Inf1 && Inf2) {
      return 0;
    }
    // Same side: +Infinity above every positive value, -Infinity below every negative one.
    return (Inf1 == P1) ? 1 : -1;
  }
  auto Low = [](const TPgNumeric &N) { return static_cast<Int64>(N.FWeight) - N.DigitCount() + 1; };
  auto GroupAt = [](const TPgNumeric &N, Int64 Power) -> Word {
    const Int64 Index = N.FWeight - Power;
    return Index >= 0 && Index < N.DigitCount() ? N.FDigits[static_cast<size_t>(Index)] : Word{0};
  };
  const Int64 High = std::max<Int64>(Numeric1.FWeight, Numeric2.FWeight);
  const Int64 Lowest = std::min(Low(Numeric1), Low(Numeric2));
  // Groups are matched by power, not index, with missing ones as 0, so {15} and {15, 0}, both with
  // weight 1, are equal. 12.5 against 12 is decided at power -1, 5000 against 0; for two negative
  // values the result is reversed.
  for (Int64 Power = High; Power >= Lowest; --Power) {
    const Word G1 = GroupAt(Numeric1, Power);
    const Word G2 = GroupAt(Numeric2, Power);
    if (G1 != G2) {
      const Integer R = G1 > G2 ? 1 : -1;
      return P1 ? R : -R;
    }
  }
  return 0;
}

}  // namespace qn
