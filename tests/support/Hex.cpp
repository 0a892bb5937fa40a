/*
 * Turns hexadecimal test text into bytes and back. The parser carries a half-read byte from one
 * character to the next, so spacing may fall anywhere, even inside a pair.
 */
#include "support/Hex.h"

#include <stdexcept>

namespace qn::test {

namespace {
int Digit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  throw std::invalid_argument("not a hexadecimal digit");
}
}  // namespace

TBytes Hex(std::string_view Text) {
  TBytes Out;
  int High = -1;
  for (char C : Text) {
    if (C == ' ' || C == '\n') {
      continue;
    }
    const int D = Digit(C);
    // High is -1 between bytes and otherwise holds the first digit: for "4f" it is 4, then 4 * 16
    // + 15 gives 79.
    if (High < 0) {
      High = D;
    } else {
      Out.push_back(static_cast<uint8_t>(High * 16 + D));
      High = -1;
    }
  }
  if (High >= 0) {
    throw std::invalid_argument("odd number of hexadecimal digits");
  }
  return Out;
}

std::string ToHex(std::span<const uint8_t> Data) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : Data) {
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

TBytes Bytes(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }

}  // namespace qn::test
