// UTF-8 and UTF-16 conversions of the core's utility functions.
#include <cstring>

#include "base/RkFunctions.h"

namespace qn {

namespace {

// Takes one UTF-16 unit or three UTF-8 bytes; the counting functions rely on it like on any other
// character.
constexpr char32_t kReplacement = 0xFFFD;

// NextUtf8: the code point at P, advancing P past it. An ill-formed subsequence (the longest
// prefix of a valid sequence, or one byte) gives U+FFFD.
char32_t NextUtf8(const uint8_t *&P, const uint8_t *End) noexcept {
  // P must not be at End: the first byte is read unchecked.
  uint8_t B = *P++;
  if (B < 0x80) {
    return B;
  }
  size_t Len;
  char32_t C;
  uint8_t Lo = 0x80;
  uint8_t Hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms.
  if (B >= 0xC2 && B <= 0xDF) {
    Len = 2, C = B & 0x1F;
  } else if (B >= 0xE0 && B <= 0xEF) {
    Len = 3, C = B & 0x0F;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    Lo = B == 0xE0 ? 0xA0 : 0x80;
    Hi = B == 0xED ? 0x9F : 0xBF;
  } else if (B >= 0xF0 && B <= 0xF4) {
    Len = 4, C = B & 0x07;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    Lo = B == 0xF0 ? 0x90 : 0x80;
    Hi = B == 0xF4 ? 0x8F : 0xBF;
  } else {
    return kReplacement;
  }
  for (size_t J = 1; J < Len; ++J) {
    if (P == End) {
      return kReplacement;
    }
    uint8_t T = *P;
    // The offending byte is not consumed, so it is decoded afresh: E2 82 41 gives U+FFFD and then
    // "A".
    if (J == 1 ? (T < Lo || T > Hi) : (T & 0xC0) != 0x80) {
      return kReplacement;
    }
    // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    C = (C << 6) | (T & 0x3F);
    ++P;
  }
  return C;
}

// NextUtf16: the code point at P, advancing P; an unpaired surrogate gives U+FFFD.
char32_t NextUtf16(const WideChar *&P, const WideChar *End) noexcept {
  char32_t C = *P++;
  if (C >= 0xD800 && C <= 0xDBFF) {
    if (P != End && *P >= 0xDC00 && *P <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((C - 0xD800) << 10) + (*P++ - 0xDC00);
    }
    return kReplacement;
  }
  if (C >= 0xDC00 && C <= 0xDFFF) {
    return kReplacement;
  }
  return C;
}

// Must agree with the number of bytes PutUtf8 writes, since buffers are sized from it.
constexpr size_t Utf8Size(char32_t C) noexcept { return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4; }

inline uint8_t *PutUtf8(uint8_t *D, char32_t C) noexcept {
  if (C < 0x80) {
    *D++ = static_cast<uint8_t>(C);
  } else if (C < 0x800) {
    *D++ = static_cast<uint8_t>(0xC0 | (C >> 6));
    *D++ = static_cast<uint8_t>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    *D++ = static_cast<uint8_t>(0xE0 | (C >> 12));
    *D++ = static_cast<uint8_t>(0x80 | ((C >> 6) & 0x3F));
    *D++ = static_cast<uint8_t>(0x80 | (C & 0x3F));
  } else {
    *D++ = static_cast<uint8_t>(0xF0 | (C >> 18));
    *D++ = static_cast<uint8_t>(0x80 | ((C >> 12) & 0x3F));
    *D++ = static_cast<uint8_t>(0x80 | ((C >> 6) & 0x3F));
    *D++ = static_cast<uint8_t>(0x80 | (C & 0x3F));
  }
  return D;
}

inline WideChar *PutUtf16(WideChar *D, char32_t C) noexcept {
  if (C < 0x10000) {
    *D++ = static_cast<WideChar>(C);
  } else {
    // The 20 bits left are split in two halves: 0x1F600 becomes 0xF600 and then D83D DE00.
    C -= 0x10000;
    *D++ = static_cast<WideChar>(0xD800 + (C >> 10));
    *D++ = static_cast<WideChar>(0xDC00 + (C & 0x3FF));
  }
  return D;
}

}  // namespace

namespace {

// AsciiUnits: whether the four UTF-16 units at P are all ASCII.
bool AsciiUnits(const WideChar *P) noexcept {
  uint64_t Word;
  // Copied with memcpy because P need not be aligned for a 64-bit read.
  std::memcpy(&Word, P, sizeof Word);
  // The mask covers the bits above the low seven in each unit, so the result does not depend on
  // byte order.
  return (Word & 0xFF80FF80FF80FF80ULL) == 0;
}

// AsciiBytes: whether the eight bytes at P are all ASCII.
bool AsciiBytes(const uint8_t *P) noexcept {
  uint64_t Word;
  std::memcpy(&Word, P, sizeof Word);
  return (Word & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Follows the same steps as Utf8Encode, so the count is exact for ill-formed input too: an
// unpaired surrogate counts as three bytes.
size_t Utf8ByteCount(const WideChar *Source, size_t Count) noexcept {
  size_t N = 0;
  const WideChar *End = Source + Count;
  while (Source != End) {
    // ASCII, four units at a time: a byte each.
    while (End - Source >= 4 && AsciiUnits(Source)) {
      N += 4;
      Source += 4;
    }
    // The fast loop may stop exactly at End, where reading *Source would go past the text.
    if (Source == End) {
      break;
    }
    if (*Source < 0x80) {
      ++N;
      ++Source;
      continue;
    }
    N += Utf8Size(NextUtf16(Source, End));
  }
  return N;
}

// Dest must have room for Utf8ByteCount bytes; no terminator is written.
size_t Utf8Encode(const WideChar *Source, size_t Count, uint8_t *Dest) noexcept {
  uint8_t *D = Dest;
  const WideChar *End = Source + Count;
  while (Source != End) {
    // Plain ASCII runs are copied without decoding, four units at a time.
    while (End - Source >= 4 && AsciiUnits(Source)) {
      D[0] = static_cast<uint8_t>(Source[0]);
      D[1] = static_cast<uint8_t>(Source[1]);
      D[2] = static_cast<uint8_t>(Source[2]);
      D[3] = static_cast<uint8_t>(Source[3]);
      D += 4;
      Source += 4;
    }
    if (Source == End) {
      break;
    }
    if (*Source < 0x80) {
      *D++ = static_cast<uint8_t>(*Source++);
      continue;
    }
    D = PutUtf8(D, NextUtf16(Source, End));
  }
  return static_cast<size_t>(D - Dest);
}

// Counts through the same decoder as Utf8Decode, so the two agree, with one unit for each U+FFFD.
size_t Utf16UnitCount(const uint8_t *Source, size_t Count) noexcept {
  size_t N = 0;
  const uint8_t *End = Source + Count;
  while (Source != End) {
    // ASCII, eight bytes at a time: a unit each.
    while (End - Source >= 8 && AsciiBytes(Source)) {
      N += 8;
      Source += 8;
    }
    if (Source == End) {
      break;
    }
    if (*Source < 0x80) {
      ++N;
      ++Source;
      continue;
    }
    N += NextUtf8(Source, End) >= 0x10000 ? 2 : 1;
  }
  return N;
}

// No byte yields more than one unit, as four bytes make at most two, so Count units in Dest are
// always enough. No terminator is written.
size_t Utf8Decode(const uint8_t *Source, size_t Count, WideChar *Dest) noexcept {
  WideChar *D = Dest;
  const uint8_t *End = Source + Count;
  while (Source != End) {
    // Runs of ASCII, eight bytes at a time.
    while (End - Source >= 8 && AsciiBytes(Source)) {
      for (int I = 0; I < 8; ++I) {
        D[I] = Source[I];
      }
      D += 8;
      Source += 8;
    }
    if (Source == End) {
      break;
    }
    if (*Source < 0x80) {
      *D++ = *Source++;
      continue;
    }
    D = PutUtf16(D, NextUtf8(Source, End));
  }
  return static_cast<size_t>(D - Dest);
}

// With a null Dest the result is the size without a terminator; after a conversion it includes the
// terminator. 0 means a null Source or a text that does not fit, and then nothing is written.
Cardinal UnicodeToUtf8Buf(char *Dest, Cardinal MaxDestBytes, const WideChar *Source, Cardinal SourceChars) noexcept {
  if (Source == nullptr) {
    return 0;
  }
  size_t Needed = Utf8ByteCount(Source, SourceChars);
  if (Dest == nullptr) {
    return static_cast<Cardinal>(Needed);
  }
  // The test for 0 matters for an empty text: Needed - 1 below would wrap.
  if (Needed > MaxDestBytes || MaxDestBytes == 0) {
    return 0;
  }
  auto *D = reinterpret_cast<uint8_t *>(Dest);
  Utf8Encode(Source, SourceChars, D);
  if (Needed < MaxDestBytes) {
    D[Needed] = 0;
    return static_cast<Cardinal>(Needed + 1);
  }
  // The text fills Dest: drop its last character whole to make room for the terminator.
  size_t I = Needed - 1;
  // Steps back over continuation bytes to the lead byte: "a€" in a 4-byte Dest goes from index 3
  // to 1, leaving "a" and the terminator, and returns 2.
  while (I > 0 && (D[I] & 0xC0) == 0x80) {
    --I;
  }
  D[I] = 0;
  return static_cast<Cardinal>(I + 1);
}

Cardinal Utf8ToUnicodeBuf(WideChar *Dest, Cardinal MaxDestChars, const char *Source, Cardinal SourceBytes) noexcept {
  if (Source == nullptr) {
    return 0;
  }
  const auto *S = reinterpret_cast<const uint8_t *>(Source);
  size_t Needed = Utf16UnitCount(S, SourceBytes);
  // Unlike in UnicodeToUtf8Buf, a capacity of 0 also asks for the size.
  if (Dest == nullptr || MaxDestChars == 0) {
    return static_cast<Cardinal>(Needed);
  }
  if (Needed > MaxDestChars) {
    return 0;
  }
  Utf8Decode(S, SourceBytes, Dest);
  if (Needed < MaxDestChars) {
    Dest[Needed] = 0;
    return static_cast<Cardinal>(Needed + 1);
  }
  size_t I = Needed - 1;
  // The text fills Dest, so its last unit gives way to the terminator; a surrogate pair goes
  // whole, so no lone half remains.
  if (I > 0 && Dest[I] >= 0xDC00 && Dest[I] <= 0xDFFF && Dest[I - 1] >= 0xD800 && Dest[I - 1] <= 0xDBFF) {
    --I;
  }
  Dest[I] = 0;
  return static_cast<Cardinal>(I + 1);
}

AnsiString UnicodeToUtf8Str(StringView S) {
  AnsiString Result(Utf8ByteCount(S.data(), S.size()), '\0');
  Utf8Encode(S.data(), S.size(), reinterpret_cast<uint8_t *>(Result.data()));
  return Result;
}

String Utf8ToWideStr(AnsiStringView S) {
  const auto *P = reinterpret_cast<const uint8_t *>(S.data());
  // One unit per byte is the upper bound; the resize then cuts to the units written.
  String Result(S.size(), u'\0');
  Result.resize(Utf8Decode(P, S.size(), Result.data()));
  return Result;
}

// Both directions read the bytes as UTF-8, so well-formed text comes back unchanged and ill-formed
// parts become U+FFFD.
AnsiString AnsiToUtf8Str(AnsiStringView S) { return UnicodeToUtf8Str(Utf8ToWideStr(S)); }

AnsiString Utf8ToAnsiStr(AnsiStringView S) { return UnicodeToUtf8Str(Utf8ToWideStr(S)); }

// Counts the bytes at the end of the buffer that start a sequence but do not finish it, or 0. It
// looks back for the last lead byte and compares the length it announces with what is present.
Integer GetUtf8TailLength(const void *Buffer, Integer Count) noexcept {
  if (Buffer == nullptr || Count <= 0) {
    return 0;
  }
  const auto *P = static_cast<const uint8_t *>(Buffer);
  // Six bytes suffice, as that is the longest length a lead byte can announce here.
  for (Integer I = Count - 1; I >= 0 && I >= Count - 6; --I) {
    uint8_t B = P[I];
    if (B < 0x80) {
      return 0;
    }
    if ((B & 0xC0) == 0x80) {
      continue;
    }
    Integer Announced;
    if ((B & 0xE0) == 0xC0) {
      Announced = 2;
    } else if ((B & 0xF0) == 0xE0) {
      Announced = 3;
    } else if ((B & 0xF8) == 0xF0) {
      Announced = 4;
    } else if ((B & 0xFC) == 0xF8) {
      Announced = 5;
    } else if ((B & 0xFE) == 0xFC) {
      Announced = 6;
    } else {
      return 0;
    }
    Integer Present = Count - I;
    // E2 82 at the end has 2 of 3 bytes and gives 2; with AC added the sequence is complete and
    // gives 0.
    return Present < Announced ? Present : 0;
  }
  return 0;
}

// Index counts from 1, so S[Index] is the unit after the one asked for. CharLength is set only on
// success; an Index on the low half of a pair throws.
Integer GetUtf32Char(StringView S, Integer Index, Integer &CharLength) {
  const Integer Len = static_cast<Integer>(S.size());
  if (Index < 1 || Index > Len) {
    throw EArgumentOutOfRangeException("String index out of range (" + std::to_string(Index) +
                                       ").  Must be >= 1 and <= " + std::to_string(Len));
  }
  char32_t C = S[Index - 1];
  if (C >= 0xD800 && C <= 0xDBFF) {
    if (Index == Len || S[Index] < 0xDC00 || S[Index] > 0xDFFF) {
      throw EArgumentOutOfRangeException("High surrogate char without a following low surrogate char at index: " +
                                         std::to_string(Index) + ". Check that the string is encoded properly");
    }
    CharLength = 2;
    return static_cast<Integer>((C - 0xD800) * 0x400 + (S[Index] - 0xDC00) + 0x10000);
  }
  if (C >= 0xDC00 && C <= 0xDFFF) {
    throw EArgumentOutOfRangeException("Low surrogate char without a preceding high surrogate char at index: " +
                                       std::to_string(Index) + ". Check that the string is encoded properly");
  }
  CharLength = 1;
  return static_cast<Integer>(C);
}

void SwapBytes16(void *Buffer, Integer Count) noexcept {
  auto *P = static_cast<uint8_t *>(Buffer);
  // The last byte of an odd Count has no partner and stays in place.
  for (Integer I = 0; I + 1 < Count; I += 2) {
    std::swap(P[I], P[I + 1]);
  }
}

void CopySwapBytes16(const void *Source, void *Dest, Integer Count) noexcept {
  const auto *S = static_cast<const uint8_t *>(Source);
  auto *D = static_cast<uint8_t *>(Dest);
  for (Integer I = 0; I + 1 < Count; I += 2) {
    // Held in A so that the swap also works when Source and Dest are the same buffer.
    uint8_t A = S[I];
    D[I] = S[I + 1];
    D[I + 1] = A;
  }
  // An odd last byte is copied unswapped, so Dest receives all Count bytes.
  if (Count > 0 && Count % 2 == 1) {
    D[Count - 1] = S[Count - 1];
  }
}

}  // namespace qn
