// TPgNumeric: a PostgreSQL numeric value held exactly, in the server's own form:
// base-10,000 digit groups with a weight, a sign and a display scale, or one of the
// special values NaN, +Infinity and -Infinity.
#pragma once

#include <vector>

#include "pg/PgSharedObject.h"
#include "runtime/FMTBcd.h"

namespace qn {

using TDigitArray = std::vector<Word>;

class TPgNumeric : public TPgSharedObject {
 public:
  static constexpr Integer SignPositive = 0;
  static constexpr Integer SignNegative = 0x4000;
  static constexpr Integer SignNaN = 0xC000;
  static constexpr Integer SignPosInfinity = 0xD000;
  static constexpr Integer SignNegInfinity = 0xF000;
  // MaxDigitCount: the most groups a value holds (1,024 decimal digits); more raises
  // EConvertError "Invalid numeric value".
  static constexpr Integer MaxDigitCount = 256;
  // The text form accepts at most MaxTextDigits digits and an exponent of at most
  // MaxTextExponent either way (as the server does), for a value whose own text form
  // has at most MaxTextDigits digits.
  static constexpr size_t MaxTextDigits = 1000;
  static constexpr Integer MaxTextExponent = 1000;

  // A new value is null, without groups, weight, sign and scale 0.
  TPgNumeric() = default;
  explicit TPgNumeric(StringView Value) { SetAsString(Value); }
  explicit TPgNumeric(double Value) { SetAsFloat(Value); }
  explicit TPgNumeric(Int64 Value) { SetAsLargeint(Value); }
  // ADigitCount groups of 0, to be filled through SetDigit; not null.
  TPgNumeric(Integer ADigitCount, Integer AWeight, Integer AScale, Integer ASign);
  // The groups copied from ADigits; not null.
  TPgNumeric(Integer AWeight, Integer AScale, Integer ASign, const TDigitArray &ADigits);

  // Clear: no groups, weight, sign and scale 0; the null flag is kept.
  void Clear() noexcept;

  void Assign(const TPgSharedObject &Source) override;

  // AsString: "NaN", "Infinity", "-Infinity", "0" for a value without groups, the empty
  // text for a null one; otherwise the decimal text with the process's decimal
  // separator and no trailing fraction zeros. Written: the server's numeric text
  // (blanks around it, a sign, digits with one decimal point, an exponent); anything
  // else raises EConvertError "Invalid NUMERIC string: '%s'".
  String AsString() const override;
  void SetAsString(StringView Value) override;

  // AsFloat: the nearest double (0 for the special values). Written: the value with 15
  // significant digits (18 for a whole number); NaN and the infinities become the
  // special values.
  double AsFloat() const;
  void SetAsFloat(double Value);
  // AsLargeint / AsInteger: the whole number; a fraction raises EConvertError "Cannot
  // convert type", a value beyond the type's range "Value is out of range: %s".
  Int64 AsLargeint() const;
  void SetAsLargeint(Int64 Value);
  Integer AsInteger() const;
  void SetAsInteger(Integer Value);
  // AsBCD: the packed decimal of the text form (at most 64 digits, else EConvertError).
  // Written from a packed decimal; an invalid record raises EConvertError.
  TBcd AsBCD() const;
  void SetAsBCD(const TBcd &Value);

  Integer DigitCount() const noexcept { return static_cast<Integer>(FDigits.size()); }
  const TDigitArray &Digits() const noexcept { return FDigits; }
  void SetDigits(const TDigitArray &Value);
  // Digit / SetDigit: the group at Index (0 = most significant); EListError outside.
  Word Digit(Integer Index) const;
  void SetDigit(Integer Index, Word Value);
  Integer Weight() const noexcept { return FWeight; }
  void SetWeight(Integer Value) noexcept { FWeight = Value; }
  Integer Sign() const noexcept { return FSign; }
  void SetSign(Integer Value) noexcept { FSign = Value; }
  Integer Scale() const noexcept { return FScale; }
  void SetScale(Integer Value) noexcept { FScale = Value; }
  bool IsNaN() const noexcept { return FSign == SignNaN; }
  bool IsInfinity() const noexcept { return FSign == SignPosInfinity; }
  bool IsNegInfinity() const noexcept { return FSign == SignNegInfinity; }

  // Compare: -1, 0 or 1 by numeric order; SignNaN (49152) when either is NaN.
  static Integer Compare(const TPgNumeric &Numeric1, const TPgNumeric &Numeric2) noexcept;

 private:
  void SetDigitCount(size_t Count);
  // Normalize: drops zero groups before the units group and at the end; a value left
  // without groups gets sign and weight 0.
  void Normalize() noexcept;
  // SetFromDecimal: groups from decimal digits around the point (IntDigits before it,
  // FracDigits after it); the scale becomes the count of FracDigits.
  void SetFromDecimal(const AnsiString &IntDigits, const AnsiString &FracDigits, bool Negative);
  // TextDigitCount: the digits AsString writes.
  size_t TextDigitCount() const noexcept;
  // Magnitude: the whole number as an unsigned value; false when it does not fit 64 bits.
  bool Magnitude(UInt64 &Value) const;

  Integer FWeight = 0;
  Integer FSign = SignPositive;
  Integer FScale = 0;
  TDigitArray FDigits;
};

}  // namespace qn
