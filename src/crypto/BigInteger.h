// Arbitrary-precision integers for public-key arithmetic, over libcrypto's BIGNUM.
#pragma once

#include <compare>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

struct bignum_st;

namespace qn {

struct TBcd;

// TBigInteger: an immutable signed integer of any size with value semantics. Memory that
// held a value is wiped when the value goes (exponents are secrets).
class TBigInteger {
 public:
  // TBigInteger: zero.
  TBigInteger();
  explicit TBigInteger(Int64 Value);
  // TBigInteger: the unsigned big-endian magnitude in Data (empty means zero).
  explicit TBigInteger(const TBytes &Data);
  TBigInteger(const uint8_t *Data, size_t Count);
  // TBigInteger: parses text in Radix 2 to 36 (letters in either case), with an optional
  // leading "-". Throws EConvertError for empty text or a character that is not a digit of
  // the radix, EArgumentOutOfRangeException for a radix outside 2..36.
  TBigInteger(AnsiStringView Value, Integer Radix);
  TBigInteger(StringView Value, Integer Radix);
  // TBigInteger: the non-negative integer formed by the first Precision digits of a BCD value
  // (sign and decimal places ignored). Throws EConvertError for a nibble that is not a decimal
  // digit or a precision above 64.
  explicit TBigInteger(const TBcd &Value);

  TBigInteger(const TBigInteger &Other);
  TBigInteger(TBigInteger &&Other) noexcept;
  TBigInteger &operator=(const TBigInteger &Other);
  TBigInteger &operator=(TBigInteger &&Other) noexcept;
  ~TBigInteger();

  // ModPow: Self^Exponent mod Modulus, in 0 .. Modulus-1. Runs in constant time for an odd
  // modulus (every Diffie-Hellman group and RSA modulus), so secret exponents do not leak
  // through timing. Throws EArgumentException for a negative exponent or a modulus below 1.
  TBigInteger ModPow(const TBigInteger &Exponent, const TBigInteger &Modulus) const;

  // Add / Subtract: Self + Other and Self - Other (new values).
  TBigInteger Add(const TBigInteger &Other) const;
  TBigInteger Subtract(const TBigInteger &Other) const;
  // ShiftRight: Self divided by 2^Bits, rounded toward zero; Bits below 0 raises
  // EArgumentException.
  TBigInteger ShiftRight(Integer Bits) const;
  // IsProbablePrime: Miller-Rabin with Rounds random bases (a composite passes with a
  // chance of at most 4^-Rounds); Rounds below 1 raises EArgumentException. Numbers below
  // 2 are not prime.
  bool IsProbablePrime(Integer Rounds) const;

  // BitCount: significant bits of the magnitude (0 for zero).
  Integer BitCount() const;
  bool IsOdd() const;
  bool IsZero() const;
  bool IsNegative() const;

  // CompareTo: -1, 0 or 1 as Self is less than, equal to or greater than Other.
  Integer CompareTo(const TBigInteger &Other) const;
  bool Equals(const TBigInteger &Other) const { return CompareTo(Other) == 0; }
  bool Greater(const TBigInteger &Other) const { return CompareTo(Other) > 0; }
  bool GreaterOrEqual(const TBigInteger &Other) const { return CompareTo(Other) >= 0; }
  bool Less(const TBigInteger &Other) const { return CompareTo(Other) < 0; }
  bool LessOrEqual(const TBigInteger &Other) const { return CompareTo(Other) <= 0; }
  friend bool operator==(const TBigInteger &A, const TBigInteger &B) { return A.CompareTo(B) == 0; }
  friend std::strong_ordering operator<=>(const TBigInteger &A, const TBigInteger &B) { return A.CompareTo(B) <=> 0; }

  // GetBytes: the minimal big-endian magnitude (one zero byte for zero).
  TBytes GetBytes() const;
  // GetBytes: exactly Count big-endian bytes, zero-padded on the left. Throws
  // EArgumentOutOfRangeException when the magnitude needs more.
  TBytes GetBytes(Integer Count) const;
  // GetBytesLE: the minimal little-endian magnitude (one zero byte for zero).
  TBytes GetBytesLE() const;
  // ToString: the value in Radix 2 to 36, letters in upper case, "-" for negative values.
  AnsiString ToString(Integer Radix = 10) const;

  // Handle: the underlying BIGNUM, for arithmetic done directly with libcrypto.
  const bignum_st *Handle() const;

 private:
  explicit TBigInteger(bignum_st *Owned) : FValue(Owned) {}
  bignum_st *FValue;  // null only in a moved-from object, which reads as zero
};

}  // namespace qn
