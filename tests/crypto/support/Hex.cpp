/*
 * Converts between hex text and bytes for the tests, throwing on malformed text so that a typo in
 * test data can't pass unnoticed.
 */
#include "crypto/support/Hex.h"

#include <stdexcept>

namespace qn::test {

namespace {

int Nibble(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  throw std::invalid_argument("bad hex digit in test data");
}

}  // namespace

TBytes Hex(std::string_view Text) {
  TBytes Out;
  // Holds the first digit of a pair; -1 means none is waiting.
  int High = -1;
  for (char C : Text) {
    if (C == ' ' || C == '\n') {
      continue;
    }
    int V = Nibble(C);
    if (High < 0) {
      High = V;
    } else {
      // "1f" gives 1 * 16 + 15 = 31.
      Out.push_back(static_cast<uint8_t>(High * 16 + V));
      High = -1;
    }
  }
  if (High >= 0) {
    throw std::invalid_argument("odd hex length in test data");
  }
  return Out;
}

std::string ToHex(const TBytes &Data) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : Data) {
    Out.push_back(Digits[B >> 4]);
    Out.push_back(Digits[B & 15]);
  }
  return Out;
}

TBytes Bytes(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }

}  // namespace qn::test
