/*
 * Converts between text and binary values (hex, unsigned 64-bit numbers, GUIDs), hashes strings,
 * and adds small numeric, token and module-path helpers. The functions keep no state between
 * calls. The Try parsers clear their output first and report bad text through their result;
 * StrToUInt64 wraps one of them and raises instead. CutFirstToken consumes its argument, so
 * repeated calls walk through a text, while GetFirstToken only looks at the start.
 */
#include "base/RkFunctions.h"

#include <iterator>

#include "platform/Module.h"
#include "runtime/SyncObjs.h"

namespace qn {

// ---- Hexadecimal text ----------------------------------------------------------------

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

String BytesToHex(const TBytes &Bytes) {
  String Result(Bytes.size() * 2, u'\0');
  for (size_t I = 0; I < Bytes.size(); ++I) {
    Result[2 * I] = static_cast<WideChar>(kHexDigits[Bytes[I] >> 4]);
    Result[2 * I + 1] = static_cast<WideChar>(kHexDigits[Bytes[I] & 0x0F]);
  }
  return Result;
}

String BytesToHexDelimited(const TBytes &Bytes, StringView Delimiter) {
  if (Delimiter.empty()) {
    throw Exception("Invalid input arguments");
  }
  // An empty array must leave here, since size() * 3 - 1 below would wrap round to a huge length.
  if (Bytes.empty()) {
    return String();
  }
  // The string is prefilled with the delimiter and the loop writes only the digit pairs over it:
  // two bytes make 5 characters, with position 2 left as the separator.
  String Result(Bytes.size() * 3 - 1, Delimiter[0]);
  for (size_t I = 0; I < Bytes.size(); ++I) {
    Result[3 * I] = static_cast<WideChar>(kHexDigits[Bytes[I] >> 4]);
    Result[3 * I + 1] = static_cast<WideChar>(kHexDigits[Bytes[I] & 0x0F]);
  }
  return Result;
}

TBytes HexToBytes(StringView Text) {
  // Characters "0" (48) to "f" (102) are accepted; those between the digit groups count 0.
  auto InRange = [](WideChar C) { return C >= u'0' && C <= u'f'; };
  auto Digit = [](WideChar C) -> uint8_t {
    if (C >= u'0' && C <= u'9') {
      return static_cast<uint8_t>(C - u'0');
    }
    if (C >= u'A' && C <= u'F') {
      return static_cast<uint8_t>(C - u'A' + 10);
    }
    if (C >= u'a' && C <= u'f') {
      return static_cast<uint8_t>(C - u'a' + 10);
    }
    return 0;
  };
  // Sized for the full text up front, so an early stop leaves zero bytes at the end and the length
  // still follows from the text alone.
  TBytes Result((Text.size() + 1) / 2, 0);
  size_t Pos = 0;
  size_t Out = 0;
  if (Text.size() % 2 == 1) {
    if (!InRange(Text[0])) {
      return Result;
    }
    Result[Out++] = Digit(Text[0]);
    Pos = 1;
  }
  // Both characters of a pair must be in range; a bad second one also discards the first, so
  // "12a-" gives the bytes 12 00.
  for (; Pos + 1 < Text.size(); Pos += 2) {
    WideChar Hi = Text[Pos];
    WideChar Lo = Text[Pos + 1];
    if (!InRange(Hi) || !InRange(Lo)) {
      break;
    }
    Result[Out++] = static_cast<uint8_t>(Digit(Hi) << 4 | Digit(Lo));
  }
  return Result;
}

// ---- String hash ---------------------------------------------------------------------

namespace {

// K must be 1 to 31, because a shift by 32 bits is undefined for a 32-bit value.
constexpr uint32_t Rot(uint32_t X, int K) { return (X << K) | (X >> (32 - K)); }

// The mix and final steps of Bob Jenkins' lookup3 (public domain, 2006).
inline void Mix(uint32_t &A, uint32_t &B, uint32_t &C) {
  // Each step reads words changed by the steps before it, so neither the order nor the rotation
  // counts can change without changing every hash of a longer text.
  A -= C, A ^= Rot(C, 4), C += B;
  B -= A, B ^= Rot(A, 6), A += C;
  C -= B, C ^= Rot(B, 8), B += A;
  A -= C, A ^= Rot(C, 16), C += B;
  B -= A, B ^= Rot(A, 19), A += C;
  C -= B, C ^= Rot(B, 4), B += A;
}

inline void Final(uint32_t &A, uint32_t &B, uint32_t &C) {
  C ^= B, C -= Rot(B, 14);
  A ^= C, A -= Rot(C, 11);
  B ^= A, B -= Rot(A, 25);
  C ^= B, C -= Rot(B, 16);
  A ^= C, A -= Rot(C, 4);
  B ^= A, B -= Rot(A, 14);
  C ^= B, C -= Rot(B, 24);
}

}  // namespace

Cardinal HashString(StringView S, Cardinal InitVal) noexcept {
  // The hashed bytes are the code units in little-endian order, so each 32-bit word of the
  // input is a pair of code units, the first in the low half.
  const size_t Bytes = S.size() * 2;
  uint32_t A = 0xdeadbeefU + static_cast<uint32_t>(4 * Bytes) + InitVal;
  uint32_t B = A;
  uint32_t C = A;
  // An empty text returns the start value unmixed, so its hash depends on InitVal alone.
  if (Bytes == 0) {
    return C;
  }
  // Units past the end read as zero, which lets the tail be added without a case for each length.
  // Texts that differ only in trailing zero units still start from different states, because the
  // length is part of the start value.
  auto Unit = [&](size_t I) -> uint32_t { return I < S.size() ? S[I] : 0; };
  auto Word = [&](size_t I) -> uint32_t { return Unit(I) | Unit(I + 1) << 16; };
  size_t Pos = 0;
  size_t Left = Bytes;
  // The test is "more than 12", so a last full block goes to Final and not to Mix: 6 characters
  // skip the loop, 7 run it once and leave 2 bytes.
  while (Left > 12) {
    A += Word(Pos);
    B += Word(Pos + 2);
    C += Word(Pos + 4);
    Mix(A, B, C);
    Pos += 6;
    Left -= 12;
  }
  // The last 1 to 12 bytes, missing ones counting as zero.
  A += Word(Pos);
  B += Word(Pos + 2);
  C += Word(Pos + 4);
  Final(A, B, C);
  return C;
}

// ---- Unsigned 64-bit text ------------------------------------------------------------

bool TryStrToUInt64(StringView S, UInt64 &Value) noexcept {
  Value = 0;
  size_t I = 0;
  const size_t N = S.size();
  while (I < N && S[I] == u' ') {
    ++I;
  }
  bool Negative = false;
  if (I < N && (S[I] == u'+' || S[I] == u'-')) {
    Negative = S[I] == u'-';
    ++I;
  }
  bool Hex = false;
  if (I < N && (S[I] == u'$' || S[I] == u'x' || S[I] == u'X')) {
    Hex = true;
    ++I;
  } else if (I + 1 < N && S[I] == u'0' && (S[I + 1] == u'x' || S[I + 1] == u'X')) {
    Hex = true;
    I += 2;
  }
  // Catches blank text, a lone sign and a bare prefix such as "0x", none of which has a digit.
  if (I == N) {
    return false;
  }
  const UInt64 Base = Hex ? 16 : 10;
  UInt64 Result = 0;
  for (; I < N; ++I) {
    WideChar C = S[I];
    UInt64 D;
    if (C >= u'0' && C <= u'9') {
      D = C - u'0';
    } else if (Hex && C >= u'a' && C <= u'f') {
      D = C - u'a' + 10;
    } else if (Hex && C >= u'A' && C <= u'F') {
      D = C - u'A' + 10;
    } else {
      return false;
    }
    // Tested before multiplying, as the product itself could wrap. With 1844674407370955161 read
    // so far, a final 5 passes and gives the largest value, while a 6 lowers the limit to
    // 1844674407370955160 and fails.
    if (Result > (UINT64_MAX - D) / Base) {
      return false;
    }
    Result = Result * Base + D;
  }
  if (Negative && Result != 0) {
    return false;
  }
  Value = Result;
  return true;
}

UInt64 StrToUInt64(StringView S) {
  UInt64 Value;
  if (!TryStrToUInt64(S, Value)) {
    String Msg = u"''";
    Msg.append(S);
    Msg.append(u"'' is not a valid integer value");
    throw EConvertError(std::move(Msg));
  }
  return Value;
}

// ---- Events --------------------------------------------------------------------------

std::unique_ptr<TEvent> CreateSyncEvent(bool InitialState) {
  // Condition-variable events cannot be refused by the system; only memory can run out.
  return std::make_unique<TEvent>(true, InitialState);
}

// ---- GUID text -----------------------------------------------------------------------

bool TryStrToGuid(StringView S, TGUID &Guid) noexcept {
  Guid = TGUID{};
  // The length is tested first, which makes every fixed index used below valid.
  if (S.size() != 38 || S[0] != u'{' || S[37] != u'}' || S[9] != u'-' || S[14] != u'-' || S[19] != u'-' ||
      S[24] != u'-') {
    return false;
  }
  // Hex reads Count digits from Pos; false on a non-digit.
  auto Hex = [&](size_t Pos, size_t Count, uint64_t &Value) {
    Value = 0;
    for (size_t I = Pos; I < Pos + Count; ++I) {
      WideChar C = S[I];
      uint64_t D;
      if (C >= u'0' && C <= u'9') {
        D = C - u'0';
      } else if (C >= u'a' && C <= u'f') {
        D = C - u'a' + 10;
      } else if (C >= u'A' && C <= u'F') {
        D = C - u'A' + 10;
      } else {
        return false;
      }
      Value = Value << 4 | D;
    }
    return true;
  };
  uint64_t D1, D2, D3, B;
  TGUID G{};
  if (!Hex(1, 8, D1) || !Hex(10, 4, D2) || !Hex(15, 4, D3)) {
    return false;
  }
  // Start of each of the last eight bytes in the text. The first two pairs form the fourth group;
  // the jump from 22 to 25 steps over the dash at 24.
  static constexpr size_t BytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t I = 0; I < 8; ++I) {
    if (!Hex(BytePos[I], 2, B)) {
      return false;
    }
    G.D4[I] = static_cast<Byte>(B);
  }
  G.D1 = static_cast<Cardinal>(D1);
  G.D2 = static_cast<Word>(D2);
  G.D3 = static_cast<Word>(D3);
  // Copied out only once every group has parsed, so a failure part way leaves Guid zero.
  Guid = G;
  return true;
}

// ---- Small helpers -------------------------------------------------------------------

Integer GetMaxDivisor(Integer Value, Integer Limit) noexcept {
  // Primes are tried from the largest down, and one is repeated while it still divides and fits.
  // The result need not be the largest possible divisor: Value 60 with Limit 20 takes 5, then 3,
  // then refuses 2 because 30 is too much, and returns 15 although 20 divides 60.
  static constexpr Integer Primes[] = {7, 5, 3, 2};
  Integer Result = 1;
  size_t P = 0;
  while (Value > 1 && P < std::size(Primes)) {
    Integer Prime = Primes[P];
    if (Value % Prime == 0) {
      // The product is formed in 64 bits, so it can't overflow before it is compared with Limit.
      Int64 Candidate = static_cast<Int64>(Result) * Prime;
      if (Candidate < Limit) {
        Result = static_cast<Integer>(Candidate);
        Value /= Prime;
        continue;
      }
      if (Candidate == Limit) {
        return Limit;
      }
    }
    ++P;
  }
  return Result;
}

double Power10(Cardinal N) noexcept {
  static constexpr double Table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  double Result = 1;
  // Larger exponents are split into factors of 1e18: N = 40 multiplies twice and ends with
  // Table[4]. Above 308 the result is infinity.
  while (N > 18) {
    Result *= 1e18;
    N -= 18;
  }
  return Result * Table[N];
}

String TwoDigitText(Integer N) {
  String S = AsciiToString(std::to_string(N));
  return N < 10 ? u"0" + S : S;
}

// Text that starts with the delimiter yields an empty token. Delimiter must not be empty in a loop
// that runs until S is empty: it would match at 0 and remove nothing.
String CutFirstToken(String &S, StringView Delimiter) {
  size_t P = S.find(Delimiter);
  if (P == String::npos) {
    String Result = std::move(S);
    // A moved-from string has no specified content, so the promised empty S needs this explicit
    // clear.
    S.clear();
    return Result;
  }
  String Result = S.substr(0, P);
  S.erase(0, P + Delimiter.size());
  return Result;
}

String GetFirstToken(StringView S, StringView Delimiter) {
  size_t P = S.find(Delimiter);
  return String(P == StringView::npos ? S : S.substr(0, P));
}

String GetModuleFileNameOnly() {
  AnsiString Path = GetThisModulePath();
  size_t P = Path.rfind('/');
  return Utf8ToString(P == AnsiString::npos ? Path : Path.substr(P + 1));
}

String GetModuleFolder() {
  AnsiString Path = GetThisModulePath();
  size_t P = Path.rfind('/');
  // A path without a slash gives "./", so a file name can be appended in either case.
  return Utf8ToString(P == AnsiString::npos ? AnsiString("./") : Path.substr(0, P + 1));
}

}  // namespace qn
