/*
 * Converts bytes to Base64 text without line breaks, and back. Encoding turns three bytes into
 * four characters of kAlphabet; decoding looks characters up in kDecode, built from the same
 * alphabet at compile time, and gathers their six-bit values. The decoder skips characters outside
 * the alphabet, stops at the first = and does not report malformed text.
 */
#include "crypto/Base64.h"

#include <array>

#include "crypto/internal.h"

namespace qn {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> T{};
  for (auto &V : T) {
    V = kNotInAlphabet;
  }
  for (uint8_t I = 0; I < 64; ++I) {
    T[static_cast<uint8_t>(kAlphabet[I])] = I;
  }
  return T;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

TBytes TBase64::Encode(const TBytes &Data) { return Encode(Data.data(), Data.size()); }

TBytes TBase64::Encode(const uint8_t *Data, size_t Count) {
  TBytes Out;
  Out.reserve((Count + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 3 <= Count; I += 3) {
    uint32_t V = (uint32_t{Data[I]} << 16) | (uint32_t{Data[I + 1]} << 8) | Data[I + 2];
    Out.push_back(static_cast<uint8_t>(kAlphabet[V >> 18]));
    Out.push_back(static_cast<uint8_t>(kAlphabet[(V >> 12) & 63]));
    Out.push_back(static_cast<uint8_t>(kAlphabet[(V >> 6) & 63]));
    Out.push_back(static_cast<uint8_t>(kAlphabet[V & 63]));
  }
  size_t Rest = Count - I;
  // One left-over byte gives two characters and two =, two bytes give three characters and one =.
  // The single byte 77 becomes TQ==.
  if (Rest != 0) {
    uint32_t V = uint32_t{Data[I]} << 16;
    if (Rest == 2) {
      V |= uint32_t{Data[I + 1]} << 8;
    }
    Out.push_back(static_cast<uint8_t>(kAlphabet[V >> 18]));
    Out.push_back(static_cast<uint8_t>(kAlphabet[(V >> 12) & 63]));
    Out.push_back(Rest == 2 ? static_cast<uint8_t>(kAlphabet[(V >> 6) & 63]) : uint8_t{'='});
    Out.push_back('=');
  }
  return Out;
}

TBytes TBase64::Decode(const TBytes &Data) { return Decode(Data.data(), Data.size()); }

TBytes TBase64::Decode(const TBytes &Data, size_t Offset, size_t Count) {
  crypto_detail::CheckRange(Data.size(), Offset, Count);
  return Decode(Data.data() + Offset, Count);
}

TBytes TBase64::Decode(const uint8_t *Data, size_t Count) {
  TBytes Out;
  Out.reserve(Count / 4 * 3 + 3);
  uint32_t Bits = 0;
  int BitCount = 0;
  for (size_t I = 0; I < Count; ++I) {
    uint8_t C = Data[I];
    if (C == '=') {
      break;
    }
    uint8_t V = kDecode[C];
    if (V == kNotInAlphabet) {
      continue;
    }
    Bits = (Bits << 6) | V;
    BitCount += 6;
    // A byte goes out as soon as eight bits are held, and the mask keeps only the unused ones. TQ
    // brings 12 bits: one byte, 77, is written and the remaining 4 bits are dropped when the input
    // ends.
    if (BitCount >= 8) {
      BitCount -= 8;
      Out.push_back(static_cast<uint8_t>(Bits >> BitCount));
      Bits &= (1u << BitCount) - 1;
    }
  }
  return Out;
}

}  // namespace qn
