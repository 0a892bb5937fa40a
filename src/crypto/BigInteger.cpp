/*
 * Wraps a libcrypto BIGNUM in a signed integer type: constructors build the number from machine
 * integers, big-endian bytes, text or BCD digits, and arithmetic writes into a new BIGNUM that the
 * returned object takes over. While a result is being computed a scoped pointer holds it, so a
 * thrown error wipes and frees it, and release() then passes ownership on. Members read their
 * operands through Handle(), which substitutes a shared zero once a value has been moved away.
 */
#include "crypto/BigInteger.h"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>

#include "crypto/internal.h"
#include "runtime/FMTBcd.h"

namespace qn {

using namespace crypto_detail;

namespace {

struct TBnCtxFree {
  void operator()(BN_CTX *P) const { BN_CTX_free(P); }
};
struct TBnFree {
  void operator()(BIGNUM *P) const { BN_clear_free(P); }
};
using TBnPtr = std::unique_ptr<BIGNUM, TBnFree>;

BIGNUM *NewBn() {
  BIGNUM *B = BN_secure_new();
  if (B == nullptr) {
    throw EOutOfMemory("Out of memory");
  }
  return B;
}

// Created on first use and kept for the life of the process; callers borrow the pointer and must
// not free it.
const BIGNUM *ZeroBn() {
  static const BIGNUM *const Zero = BN_new();
  return Zero;
}

void CheckRadix(Integer Radix) {
  if (Radix < 2 || Radix > 36) {
    throw EArgumentOutOfRangeException("Radix must be 2 to 36");
  }
}

// A non-digit yields 99, above the largest radix of 36, so the single test D >= Radix in Parse
// rejects foreign characters as well as digits too large for the radix, such as 'G' (16) in radix
// 16.
int DigitValue(char32_t C) {
  if (C >= '0' && C <= '9') {
    return static_cast<int>(C - '0');
  }
  if (C >= 'a' && C <= 'z') {
    return static_cast<int>(C - 'a' + 10);
  }
  if (C >= 'A' && C <= 'Z') {
    return static_cast<int>(C - 'A' + 10);
  }
  return 99;
}

// Accumulates the magnitude digit by digit and applies the sign last; the caller owns the result.
// In radix 16, "1F" gives 1, then 1 * 16 + 15 = 31.
template <class TChar>
BIGNUM *Parse(std::basic_string_view<TChar> Text, Integer Radix) {
  CheckRadix(Radix);
  TBnPtr B(NewBn());
  bool Negative = !Text.empty() && Text.front() == '-';
  if (Negative) {
    Text.remove_prefix(1);
  }
  // Tested after the sign is stripped, so a lone "-" is rejected like empty text.
  if (Text.empty()) {
    throw EConvertError("Big integer text has no digits");
  }
  for (TChar C : Text) {
    int D = DigitValue(static_cast<char32_t>(C));
    if (D >= Radix) {
      throw EConvertError("Big integer text has a character that is not a digit of its radix");
    }
    if (BN_mul_word(B.get(), static_cast<BN_ULONG>(Radix)) != 1 ||
        BN_add_word(B.get(), static_cast<BN_ULONG>(D)) != 1) {
      RaiseError("Big integer parsing");
    }
  }
  // libcrypto keeps zero unsigned, so "-0" becomes plain zero.
  BN_set_negative(B.get(), Negative ? 1 : 0);
  return B.release();
}

}  // namespace

TBigInteger::TBigInteger() : FValue(NewBn()) {}

TBigInteger::TBigInteger(Int64 Value) : FValue(NewBn()) {
  // Negating in unsigned arithmetic avoids signed overflow for the smallest Int64, whose magnitude
  // 2^63 has no positive Int64 counterpart.
  uint64_t Magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  static_assert(sizeof(BN_ULONG) == sizeof(uint64_t));
  if (BN_set_word(FValue, Magnitude) != 1) {
    // The destructor does not run for a constructor that throws, so the number must be freed here.
    BN_clear_free(FValue);
    RaiseError("Big integer creation");
  }
  BN_set_negative(FValue, Value < 0 ? 1 : 0);
}

TBigInteger::TBigInteger(const TBytes &Data) : TBigInteger(Data.data(), Data.size()) {}

TBigInteger::TBigInteger(const uint8_t *Data, size_t Count) : FValue(NewBn()) {
  // Guards FValue until construction succeeds; without the release() at the end the object would
  // keep a freed pointer.
  TBnPtr Owned(FValue);
  if (Count != 0 && BN_bin2bn(Data, ToInt(Count), FValue) == nullptr) {
    RaiseError("Big integer creation");
  }
  Owned.release();
}

TBigInteger::TBigInteger(AnsiStringView Value, Integer Radix) : FValue(Parse(Value, Radix)) {}

TBigInteger::TBigInteger(StringView Value, Integer Radix) : FValue(Parse(Value, Radix)) {}

TBigInteger::TBigInteger(const TBcd &Value) : FValue(NewBn()) {
  TBnPtr Owned(FValue);
  // Checked before the loop because Precision bounds the reads from Fraction.
  if (Value.Precision > BcdMaxDigits) {
    throw EConvertError("BCD precision exceeds 64 digits");
  }
  for (Integer I = 0; I < Value.Precision; ++I) {
    // Two digits share a byte, high nibble first: with Precision 3 the bytes 0x12 0x30 give 1, 2,
    // 3 and so 123, and the last low nibble is not read.
    Byte Pair = Value.Fraction[I / 2];
    Byte Digit = (I % 2 == 0) ? static_cast<Byte>(Pair >> 4) : static_cast<Byte>(Pair & 0x0F);
    if (Digit > 9) {
      throw EConvertError("Invalid BCD digit");
    }
    if (BN_mul_word(FValue, 10) != 1 || BN_add_word(FValue, Digit) != 1) {
      RaiseError("Big integer creation");
    }
  }
  Owned.release();
}

TBigInteger::TBigInteger(const TBigInteger &Other) : FValue(NewBn()) {
  if (BN_copy(FValue, Other.Handle()) == nullptr) {
    BN_clear_free(FValue);
    RaiseError("Big integer copy");
  }
}

TBigInteger::TBigInteger(TBigInteger &&Other) noexcept : FValue(Other.FValue) { Other.FValue = nullptr; }

// Copies first and swaps afterwards, so a failed copy leaves this object unchanged; the old number
// is wiped when Copy goes out of scope.
TBigInteger &TBigInteger::operator=(const TBigInteger &Other) {
  if (this != &Other) {
    TBigInteger Copy(Other);
    std::swap(FValue, Copy.FValue);
  }
  return *this;
}

// The previous number moves into Other and is wiped when Other is destroyed or releases it, not at
// once.
TBigInteger &TBigInteger::operator=(TBigInteger &&Other) noexcept {
  std::swap(FValue, Other.FValue);
  return *this;
}

TBigInteger::~TBigInteger() { BN_clear_free(FValue); }

const bignum_st *TBigInteger::Handle() const { return FValue != nullptr ? FValue : ZeroBn(); }

TBigInteger TBigInteger::ModPow(const TBigInteger &Exponent, const TBigInteger &Modulus) const {
  const BIGNUM *M = Modulus.Handle();
  const BIGNUM *E = Exponent.Handle();
  if (BN_is_negative(M) || BN_is_zero(M)) {
    throw EArgumentException("The modulus must be positive");
  }
  if (BN_is_negative(E)) {
    throw EArgumentException("The exponent must not be negative");
  }
  std::unique_ptr<BN_CTX, TBnCtxFree> Ctx(BN_CTX_secure_new_ex(LibCtx()));
  if (!Ctx) {
    throw EOutOfMemory("Out of memory");
  }
  TBnPtr Base(NewBn());
  TBnPtr Result(NewBn());
  // Reduces the base to 0 .. M-1 first, which also turns a negative base into its non-negative
  // residue: -3 mod 7 becomes 4.
  if (BN_nnmod(Base.get(), Handle(), M, Ctx.get()) != 1) {
    RaiseError("Modular exponentiation");
  }
  // Montgomery arithmetic needs an odd modulus, so an even one goes to the general routine, which
  // does not give the constant-time behaviour.
  int Ok = BN_is_odd(M) ? BN_mod_exp_mont_consttime(Result.get(), Base.get(), E, M, Ctx.get(), nullptr)
                        : BN_mod_exp(Result.get(), Base.get(), E, M, Ctx.get());
  if (Ok != 1) {
    RaiseError("Modular exponentiation");
  }
  return TBigInteger(Result.release());
}

TBigInteger TBigInteger::Add(const TBigInteger &Other) const {
  TBnPtr Result(NewBn());
  if (BN_add(Result.get(), Handle(), Other.Handle()) != 1) {
    RaiseError("Big integer addition");
  }
  return TBigInteger(Result.release());
}

TBigInteger TBigInteger::Subtract(const TBigInteger &Other) const {
  TBnPtr Result(NewBn());
  if (BN_sub(Result.get(), Handle(), Other.Handle()) != 1) {
    RaiseError("Big integer subtraction");
  }
  return TBigInteger(Result.release());
}

// The magnitude is shifted and the sign kept, so -5 shifted by 1 gives -2, not -3.
TBigInteger TBigInteger::ShiftRight(Integer Bits) const {
  if (Bits < 0) {
    throw EArgumentException("The shift must not be negative");
  }
  TBnPtr Result(NewBn());
  if (BN_rshift(Result.get(), Handle(), Bits) != 1) {
    RaiseError("Big integer shift");
  }
  return TBigInteger(Result.release());
}

bool TBigInteger::IsProbablePrime(Integer Rounds) const {
  if (Rounds < 1) {
    throw EArgumentException("A primality test needs at least one round");
  }
  const BIGNUM *N = Handle();
  if (BN_is_negative(N) || BN_cmp(N, BN_value_one()) <= 0) {
    return false;
  }
  // 2 and 3 are settled here because the range of bases, 2 .. N-2, is empty for them.
  if (BN_is_word(N, 2) || BN_is_word(N, 3)) {
    return true;
  }
  // Besides being composite, an even number would make the Montgomery set-up below fail.
  if (!BN_is_odd(N)) {
    return false;
  }
  std::unique_ptr<BN_CTX, TBnCtxFree> Ctx(BN_CTX_new_ex(LibCtx()));
  std::unique_ptr<BN_MONT_CTX, decltype(&BN_MONT_CTX_free)> Mont(BN_MONT_CTX_new(), &BN_MONT_CTX_free);
  if (!Ctx || !Mont || BN_MONT_CTX_set(Mont.get(), N, Ctx.get()) != 1) {
    RaiseError("Primality test");
  }
  // N - 1 = D * 2^S with D odd (Miller-Rabin, FIPS 186-5 B.3.1).
  TBnPtr NMinus1(NewBn()), D(NewBn()), Range(NewBn()), A(NewBn()), X(NewBn());
  if (BN_sub(NMinus1.get(), N, BN_value_one()) != 1 || !BN_copy(D.get(), NMinus1.get()) ||
      BN_sub(Range.get(), NMinus1.get(), BN_value_one()) != 1) {
    RaiseError("Primality test");
  }
  // Moves the factors of two out of N - 1. For N = 13, 12 becomes D = 3 and S = 2.
  int S = 0;
  while (!BN_is_odd(D.get())) {
    if (BN_rshift1(D.get(), D.get()) != 1) {
      RaiseError("Primality test");
    }
    ++S;
  }
  for (Integer Round = 0; Round < Rounds; ++Round) {
    // A random base in 2 .. N - 2.
    if (BN_priv_rand_range_ex(A.get(), Range.get(), 0, Ctx.get()) != 1 || BN_add_word(A.get(), 1) != 1) {
      RaiseError("Primality test");
    }
    // The draw covers 0 .. N-3 and the addition shifts it to 1 .. N-2. Base 1 would pass for every
    // N and prove nothing, so it is replaced by 2.
    if (BN_is_one(A.get()) && BN_set_word(A.get(), 2) != 1) {
      RaiseError("Primality test");
    }
    if (BN_mod_exp_mont(X.get(), A.get(), D.get(), N, Ctx.get(), Mont.get()) != 1) {
      RaiseError("Primality test");
    }
    // A^D equal to 1 or N-1 is what a prime may produce, so this base says nothing against N.
    if (BN_is_one(X.get()) || BN_cmp(X.get(), NMinus1.get()) == 0) {
      continue;
    }
    bool Witness = true;
    // Squares up to S-1 times looking for N-1. For N = 13 and A = 2, X starts at 8 and 64 mod 13 =
    // 12 clears Witness; for N = 9 and A = 2, X runs 2, 4, 7 and N is reported composite.
    for (int I = 1; I < S && Witness; ++I) {
      if (BN_mod_sqr(X.get(), X.get(), N, Ctx.get()) != 1) {
        RaiseError("Primality test");
      }
      if (BN_cmp(X.get(), NMinus1.get()) == 0) {
        Witness = false;
      } else if (BN_is_one(X.get())) {
        // Further squares of 1 stay 1, so N-1 can no longer appear and Witness stays set.
        break;
      }
    }
    if (Witness) {
      return false;
    }
  }
  return true;
}

Integer TBigInteger::BitCount() const { return BN_num_bits(Handle()); }

bool TBigInteger::IsOdd() const { return BN_is_odd(Handle()) != 0; }

bool TBigInteger::IsZero() const { return BN_is_zero(Handle()); }

bool TBigInteger::IsNegative() const { return BN_is_negative(Handle()) != 0; }

Integer TBigInteger::CompareTo(const TBigInteger &Other) const {
  int C = BN_cmp(Handle(), Other.Handle());
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

// The sign is not encoded: 256 and -256 both give the bytes 1, 0.
TBytes TBigInteger::GetBytes() const {
  int N = BN_num_bytes(Handle());
  TBytes Out(static_cast<size_t>(std::max(N, 1)), 0);
  if (N != 0) {
    BN_bn2bin(Handle(), Out.data());
  }
  return Out;
}

// A Count of 0 is accepted for zero and gives an empty array. With Count 4, the value 256 becomes
// 0, 0, 1, 0.
TBytes TBigInteger::GetBytes(Integer Count) const {
  if (Count < 0 || BN_num_bytes(Handle()) > Count) {
    throw EArgumentOutOfRangeException("The big integer does not fit the requested length");
  }
  TBytes Out(static_cast<size_t>(Count), 0);
  if (Count != 0 && BN_bn2binpad(Handle(), Out.data(), Count) != Count) {
    RaiseError("Big integer encoding");
  }
  return Out;
}

TBytes TBigInteger::GetBytesLE() const {
  int N = std::max(BN_num_bytes(Handle()), 1);
  TBytes Out(static_cast<size_t>(N), 0);
  if (BN_bn2lebinpad(Handle(), Out.data(), N) != N) {
    RaiseError("Big integer encoding");
  }
  return Out;
}

// Divides a copy by the radix repeatedly and collects remainders, lowest digit first, then
// reverses the text. The sign is appended before the reversal so that it ends up in front: -26 in
// radix 16 collects "A1-" and returns "-1A".
AnsiString TBigInteger::ToString(Integer Radix) const {
  CheckRadix(Radix);
  static const char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  TBnPtr V(BN_dup(Handle()));
  if (!V) {
    throw EOutOfMemory("Out of memory");
  }
  bool Negative = BN_is_negative(V.get()) != 0;
  BN_set_negative(V.get(), 0);
  AnsiString Out;
  // The test comes after the body so that zero still produces the digit "0".
  do {
    BN_ULONG D = BN_div_word(V.get(), static_cast<BN_ULONG>(Radix));
    // BN_div_word returns the remainder, or this all-ones value on failure, which would otherwise
    // index far outside Digits.
    if (D == static_cast<BN_ULONG>(-1)) {
      RaiseError("Big integer formatting");
    }
    Out.push_back(Digits[D]);
  } while (!BN_is_zero(V.get()));
  if (Negative) {
    Out.push_back('-');
  }
  std::reverse(Out.begin(), Out.end());
  return Out;
}

}  // namespace qn
