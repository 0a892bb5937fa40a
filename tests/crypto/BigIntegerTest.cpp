/*
 * Pins down the big integer's behaviour through fixed values: text and byte forms, comparison,
 * modular powers, BCD input, copying and moving, and the arithmetic and primality tests. Many
 * checks are tables whose rows carry a name for the failure trace. Values are signed, but the byte
 * forms and the bit count see only the magnitude, and several tests hold that line.
 */
#include <gtest/gtest.h>

#include <climits>

#include "crypto/BigInteger.h"
#include "runtime/FMTBcd.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

// Reads hexadecimal text, for operands too long for an Int64 literal.
TBigInteger H(const char *Text) { return TBigInteger(AnsiStringView(Text), 16); }

TEST(BigInteger, ConstructorsAndTextForms) {
  struct {
    const char *Name;
    TBigInteger Value;
    const char *Decimal;
    const char *Hex;
  } Cases[] = {
      {"default", TBigInteger(), "0", "0"},
      {"int64 zero", TBigInteger(Int64{0}), "0", "0"},
      {"int64 -1", TBigInteger(Int64{-1}), "-1", "-1"},
      {"int64 max", TBigInteger(INT64_MAX), "9223372036854775807", "7FFFFFFFFFFFFFFF"},
      {"int64 min", TBigInteger(INT64_MIN), "-9223372036854775808", "-8000000000000000"},
      {"bytes with leading zeros", TBigInteger(Hex("0000 0102")), "258", "102"},
      {"bytes never negative", TBigInteger(Hex("ff")), "255", "FF"},
      {"empty bytes", TBigInteger(TBytes()), "0", "0"},
      {"decimal 2^64", TBigInteger(AnsiStringView("18446744073709551616"), 10), "18446744073709551616",
       "10000000000000000"},
      {"lowercase hex", H("7fffffffffffffffffffffffffffffff"), "170141183460469231731687303715884105727",
       "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {"negative hex", H("-ff"), "-255", "-FF"},
      {"radix 36 UTF-16", TBigInteger(StringView(u"zz9ZZ"), 36), "60432479", "39A205F"},
      {"leading zero digits", TBigInteger(AnsiStringView("000123"), 10), "123", "7B"},
  };
  // Output is in capitals without leading zeros, whatever the input looked like. Digits above 9
  // are read in either case: "zz9ZZ" in radix 36 is 35*36^4 + 35*36^3 + 9*36^2 + 35*36 + 35 =
  // 60432479.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Value.ToString(), C.Decimal);
    EXPECT_EQ(C.Value.ToString(16), C.Hex);
  }
  // 2^62 is 4 * 8^20, hence a 4 followed by 20 zeros in octal.
  EXPECT_EQ(TBigInteger(Int64{-(Int64{1} << 62)}).ToString(8), "-400000000000000000000");
  EXPECT_EQ(TBigInteger(Int64{5}).ToString(2), "101");
}

TEST(BigInteger, BadTextAndRadixAreRejected) {
  // Parsing is strict: blanks, a plus sign, a "0x" prefix and a sign without digits all fail, and
  // empty text is not read as zero.
  const char *BadHex[] = {"", "-", "12G4", " 12", "12 ", "0x12", "+12"};
  for (const char *T : BadHex) {
    SCOPED_TRACE(T);
    EXPECT_THROW(TBigInteger(AnsiStringView(T), 16), EConvertError);
  }
  // 9 is a digit, but not in radix 8; each digit is checked against the radix in use.
  EXPECT_THROW(TBigInteger(AnsiStringView("19"), 8), EConvertError);
  // A bad radix is an argument error, distinct from the conversion error for bad text. Radix 37
  // fails here, while 36 works in the table of the test above.
  EXPECT_THROW(TBigInteger(AnsiStringView("1"), 1), EArgumentOutOfRangeException);
  EXPECT_THROW(TBigInteger(AnsiStringView("1"), 37), EArgumentOutOfRangeException);
  EXPECT_THROW(TBigInteger(Int64{1}).ToString(0), EArgumentOutOfRangeException);
  // A non-ASCII UTF-16 character is not a digit.
  EXPECT_THROW(TBigInteger(StringView(u"1\u0661"), 10), EConvertError);
}

TEST(BigInteger, ByteForms) {
  struct {
    const char *Name;
    TBigInteger Value;
    const char *BigEndian;
    const char *LittleEndian;
  } Cases[] = {
      {"zero", TBigInteger(), "00", "00"},
      {"one byte", TBigInteger(Int64{0x7f}), "7f", "7f"},
      {"high bit set, no sign byte", TBigInteger(Int64{0x80}), "80", "80"},
      {"two bytes", TBigInteger(Int64{0x0102}), "0102", "0201"},
      {"negative gives the magnitude", TBigInteger(Int64{-0x0102}), "0102", "0201"},
      {"long", H("0102030405060708090a0b0c0d0e0f10"), "0102030405060708090a0b0c0d0e0f10",
       "100f0e0d0c0b0a090807060504030201"},
  };
  // Without a length the result is the shortest form, except that zero still takes one byte. No
  // sign byte is added for a set high bit, and the sign of a negative value is lost.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ToHex(C.Value.GetBytes()), C.BigEndian);
    EXPECT_EQ(ToHex(C.Value.GetBytesLE()), C.LittleEndian);
  }
  TBigInteger V(Int64{0x0102});
  // A given length pads with zeros in front. One that is too small throws instead of cutting off
  // high bytes.
  EXPECT_EQ(ToHex(V.GetBytes(4)), "00000102");
  EXPECT_EQ(ToHex(V.GetBytes(2)), "0102");
  EXPECT_THROW(V.GetBytes(1), EArgumentOutOfRangeException);
  EXPECT_THROW(V.GetBytes(-1), EArgumentOutOfRangeException);
  // Zero needs no bytes at all, so length 0 is accepted here and gives an empty array, unlike the
  // call without a length.
  EXPECT_EQ(TBigInteger().GetBytes(0), TBytes());
  EXPECT_EQ(ToHex(TBigInteger().GetBytes(3)), "000000");
  // Bytes round-trip through the constructor.
  TBytes Raw = Hex("00ff00ff00ff00ff00ff00ff00ff00ff00ff");
  // The length must be passed because Raw starts with a zero byte, which the shortest form would
  // drop.
  EXPECT_EQ(TBigInteger(Raw).GetBytes(static_cast<Integer>(Raw.size())), Raw);
}

TEST(BigInteger, BitCountAndComparisons) {
  struct {
    TBigInteger Value;
    Integer Bits;
  } Bits[] = {
      {TBigInteger(), 0},           {TBigInteger(Int64{1}), 1},    {TBigInteger(Int64{255}), 8},
      {TBigInteger(Int64{256}), 9}, {TBigInteger(Int64{-256}), 9}, {H("80000000000000000000000000000000"), 128}};
  // The count is that of the magnitude: 255 needs 8 bits, 256 and -256 both need 9, and zero has
  // none.
  for (const auto &C : Bits) {
    SCOPED_TRACE(C.Value.ToString());
    EXPECT_EQ(C.Value.BitCount(), C.Bits);
  }

  struct {
    TBigInteger A;
    TBigInteger B;
    Integer Order;
  } Pairs[] = {
      {TBigInteger(), TBigInteger(Int64{0}), 0},           {TBigInteger(Int64{1}), TBigInteger(Int64{2}), -1},
      {TBigInteger(Int64{-5}), TBigInteger(Int64{3}), -1}, {TBigInteger(Int64{-5}), TBigInteger(Int64{-6}), 1},
      {H("10000000000000000"), TBigInteger(INT64_MAX), 1}, {TBigInteger(Hex("00000102")), TBigInteger(Int64{0x102}), 0},
  };
  for (const auto &P : Pairs) {
    SCOPED_TRACE(P.A.ToString() + " vs " + P.B.ToString());
    // The result must be exactly -1, 0 or 1, not just have the right sign. The swapped call below
    // must give the opposite.
    EXPECT_EQ(P.A.CompareTo(P.B), P.Order);
    EXPECT_EQ(P.B.CompareTo(P.A), -P.Order);
    EXPECT_EQ(P.A.Equals(P.B), P.Order == 0);
    EXPECT_EQ(P.A.Greater(P.B), P.Order > 0);
    EXPECT_EQ(P.A.GreaterOrEqual(P.B), P.Order >= 0);
    EXPECT_EQ(P.A.Less(P.B), P.Order < 0);
    EXPECT_EQ(P.A.LessOrEqual(P.B), P.Order <= 0);
    EXPECT_EQ(P.A == P.B, P.Order == 0);
    EXPECT_EQ(P.A < P.B, P.Order < 0);
  }
  EXPECT_TRUE(TBigInteger().IsZero());
  EXPECT_FALSE(TBigInteger(Int64{-1}).IsZero());
  EXPECT_TRUE(TBigInteger(Int64{-1}).IsNegative());
  EXPECT_FALSE(TBigInteger(Hex("ff")).IsNegative());
}

TEST(BigInteger, ModPow) {
  // A leading 1 and 130 digits F make 1 + 130 * 4 = 521 one bits, which is 2^521 - 1.
  const TBigInteger M521 = TBigInteger(AnsiStringView("1" + std::string(130, 'F')), 16);
  struct {
    const char *Name;
    TBigInteger Base;
    TBigInteger Exponent;
    TBigInteger Modulus;
    const char *Result;  // hex
  } Cases[] = {
      {"textbook", TBigInteger(Int64{4}), TBigInteger(Int64{13}), TBigInteger(Int64{497}), "1BD"},
      {"zero exponent", TBigInteger(Int64{3}), TBigInteger(), TBigInteger(Int64{7}), "1"},
      {"modulus one", TBigInteger(Int64{3}), TBigInteger(Int64{5}), TBigInteger(Int64{1}), "0"},
      {"zero base", TBigInteger(), TBigInteger(Int64{5}), TBigInteger(Int64{7}), "0"},
      {"negative base", TBigInteger(Int64{-2}), TBigInteger(Int64{3}), TBigInteger(Int64{5}), "2"},
      {"base above modulus", TBigInteger(Int64{500}), TBigInteger(Int64{13}), TBigInteger(Int64{497}), "1BC"},
      {"even modulus", TBigInteger(Int64{3}), TBigInteger(Int64{5}), TBigInteger(Int64{16}), "3"},
      {"even power-of-two modulus", H("ABCDEF"), H("123456789"),
       TBigInteger(AnsiStringView("1" + std::string(50, '0')), 16),
       "B2168C807873C4B5C32C620B2691AA63130A7F40C3AFE4A16F"},
      {"prime 2^255-19", H("10001"), H("DEADBEEFCAFEBABE1234"),
       H("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED"),
       "36AD988BF4F0A50D4A1C68CF3AE4F84E862FA8CE4B045FAA988888CCD9641688"},
      {"Fermat on 2^127-1", TBigInteger(Int64{3}), H("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"),
       H("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), "1"},
  };
  // The result lies between 0 and the modulus less one, also for a negative base: (-2)^3 = -8
  // gives 2 modulo 5. A base above the modulus is reduced: 500 becomes 3, and 3^13 modulo 497 is
  // 444, or 1BC. Modulus 1 leaves only 0. The even moduli matter because Montgomery reduction, a
  // usual fast method, works for odd ones only.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Base.ModPow(C.Exponent, C.Modulus).ToString(16), C.Result);
  }

  // A Diffie-Hellman agreement over the Mersenne prime 2^521-1.
  TBigInteger G(Int64{3});
  TBigInteger X =
      H("1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF"
        "1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF");
  TBigInteger Y =
      H("FEDCBA0987654321FEDCBA0987654321FEDCBA0987654321FEDCBA0987654321"
        "FEDCBA0987654321FEDCBA0987654321FEDCBA0987654321");
  // Both orders compute G^(X*Y) modulo the prime, so the two sides must agree.
  TBigInteger Shared1 = G.ModPow(X, M521).ModPow(Y, M521);
  TBigInteger Shared2 = G.ModPow(Y, M521).ModPow(X, M521);
  EXPECT_EQ(Shared1, Shared2);
  // The fixed value catches an arithmetic error that would distort both sides alike and still
  // leave them equal.
  EXPECT_EQ(Shared1.ToString(16),
            "C9CFCC3F9DEB8913FCEDDF1FDEF71DB10D2002A75502AB1D042EA681F33D205EE16F6FFD71B69EDCD7CD2A3939ACD90F6EA7FF6750"
            "2648AD4B87A266748C60F64C");

  // A zero or negative modulus and a negative exponent are refused; no modular inverse is tried
  // for the latter.
  EXPECT_THROW(G.ModPow(X, TBigInteger()), EArgumentException);
  EXPECT_THROW(G.ModPow(X, TBigInteger(Int64{-7})), EArgumentException);
  EXPECT_THROW(G.ModPow(TBigInteger(Int64{-1}), M521), EArgumentException);
}

TEST(BigInteger, FromBcdTakesTheFirstPrecisionDigits) {
  // Builds a BCD value from packed bytes with two digits each, the high nibble first. Precision is
  // set separately, so a row can claim fewer or more digits than its bytes hold.
  auto Bcd = [](Byte Precision, Byte SignPlaces, std::initializer_list<Byte> Pairs) {
    TBcd B;
    B.Precision = Precision;
    B.SignSpecialPlaces = SignPlaces;
    size_t I = 0;
    for (Byte P : Pairs) {
      B.Fraction[I++] = P;
    }
    return B;
  };
  struct {
    const char *Name;
    TBcd Value;
    const char *Decimal;
    const char *LittleEndian;
  } Cases[] = {
      {"zero precision", Bcd(0, 0, {0x12}), "0", "00"},
      {"odd precision uses the high nibble", Bcd(5, 0, {0x12, 0x34, 0x5F}), "12345", "3930"},
      {"sign and places ignored", Bcd(4, BcdNegativeBit | 2, {0x12, 0x34}), "1234", "d204"},
      {"leading zeros", Bcd(6, 0, {0x00, 0x00, 0x07}), "7", "07"},
  };
  // Only the first Precision digits count: with precision 5 the bytes 12 34 5F give 12345, and the
  // F is never judged as a digit. That value is 0x3039, so its little-endian bytes are 39 30. The
  // sign and the decimal places are ignored, so what would be -12.34 reads as 1234.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBigInteger V(C.Value);
    EXPECT_EQ(V.ToString(), C.Decimal);
    EXPECT_EQ(ToHex(V.GetBytesLE()), C.LittleEndian);
  }
  // The largest case: 64 digits, two to a byte, all nines.
  TBcd Max;
  Max.Precision = 64;
  for (auto &P : Max.Fraction) {
    P = 0x99;
  }
  EXPECT_EQ(TBigInteger(Max).ToString(), std::string(64, '9'));
  // Here the nibble A lies within the precision and is rejected, unlike the F beyond it in the
  // table above. Precision 65 fails because it exceeds the 64-digit limit.
  EXPECT_THROW(TBigInteger(Bcd(2, 0, {0x1A})), EConvertError);
  EXPECT_THROW(TBigInteger(Bcd(65, 0, {})), EConvertError);
}

TEST(BigInteger, CopyAndMoveKeepValues) {
  TBigInteger A(Int64{12345});
  // B is copied before A is moved from, so its value must survive both the move and the later
  // assignments.
  TBigInteger B = A;
  TBigInteger C = std::move(A);
  EXPECT_EQ(B.ToString(), "12345");
  EXPECT_EQ(C.ToString(), "12345");
  EXPECT_TRUE(A.IsZero());  // NOLINT(bugprone-use-after-move): a moved-from value reads as zero
  // A moved-from value is a full zero, with the same one-byte form as a default one, and can be
  // assigned again.
  EXPECT_EQ(A.GetBytes(), TBytes{0});
  A = B;
  EXPECT_EQ(A, B);
  // Assigning to B must leave A alone, although A was just copied from it; copies do not share
  // changes.
  B = TBigInteger(Int64{7});
  EXPECT_EQ(B.ToString(), "7");
  EXPECT_EQ(A.ToString(), "12345");
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(BigInteger, AdditionSubtractionShiftAndPrimality) {
  const TBigInteger A(AnsiStringView("123456789012345678901234567890"), 10);
  const TBigInteger B(987654321);
  EXPECT_EQ(A.Add(B).Subtract(B), A);
  // B is far smaller than A, so this passes through a negative intermediate and adds operands of
  // opposite sign.
  EXPECT_EQ(B.Subtract(A).Add(A), B);
  EXPECT_TRUE(B.Subtract(A).IsNegative());
  // The bit shifted out is dropped: 1025 / 2 gives 512. Shifting by more bits than the value has
  // gives zero, and a negative count throws instead of shifting left.
  EXPECT_EQ(TBigInteger(1025).ShiftRight(1), TBigInteger(512));
  EXPECT_EQ(A.ShiftRight(200), TBigInteger());
  EXPECT_THROW(A.ShiftRight(-1), EArgumentException);
  EXPECT_TRUE(TBigInteger(1025).IsOdd());
  EXPECT_FALSE(TBigInteger(1024).IsOdd());
  struct TCase {
    Int64 Value;
    bool Prime;
  };
  // 561, 41041 and 825265 are Carmichael numbers, which fool the Fermat test.
  const TCase Cases[] = {{-7, false},    {0, false},      {1, false},    {2, true},          {3, true},
                         {4, false},     {5, true},       {9, false},    {97, true},         {561, false},
                         {41041, false}, {825265, false}, {65537, true}, {2147483647, true}, {2147483649, false}};
  // Values below 2 are never prime, and 2 is the one even prime. The last two are 2^31 - 1, which
  // is prime, and 2^31 + 1, which is divisible by 3.
  for (const TCase &C : Cases) {
    EXPECT_EQ(TBigInteger(C.Value).IsProbablePrime(8), C.Prime) << C.Value;
  }
  // 2^127 - 1 is prime; 2^128 + 1 is not.
  const TBigInteger M127 = TBigInteger(AnsiStringView("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), 16);
  EXPECT_TRUE(M127.IsProbablePrime(16));
  // (2^127 - 1) * 2 + 3 = 2^128 + 1, built by addition from the prime above.
  EXPECT_FALSE(M127.Add(M127).Add(TBigInteger(3)).IsProbablePrime(16));
  // The argument must be positive; with 0 the call throws rather than giving an answer without a
  // test.
  EXPECT_THROW(M127.IsProbablePrime(0), EArgumentException);
}

}  // namespace
}  // namespace qn
