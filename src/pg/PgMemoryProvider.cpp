/*
 * Decodes numbers, bytes and text from a span of memory, moving one shared position forward. Reads
 * that consume bytes go through Take, which checks the count before it moves, so a failed check
 * leaves the position where it was. Multi-byte numbers are put together most significant byte
 * first. Text is fetched by ReadStringAsBytes, where a negative count means up to the next zero
 * byte, and then decoded.
 */
#include "pg/PgMemoryProvider.h"

#include <bit>
#include <cstring>

#include "base/RkFunctions.h"
#include "pg/PgBufferConverter.h"
#include "runtime/SysUtils.h"

namespace qn {

const Byte *TPgMemoryBufferProvider::Take(Integer Count) {
  // Comparing with Remaining, rather than adding Count to FPos, leaves no sum that could overflow;
  // FPos never passes the end.
  if (Count < 0 || static_cast<size_t>(Count) > Remaining()) {
    TPgBufferConverter::ValueOutOfRange(
        u"08P01",
        Format(u"Malformed %s value from the server: a part runs past its end", {TFormatArg(AnsiString(FWhat))}));
  }
  const Byte *P = FBytes.data() + FPos;
  FPos += static_cast<size_t>(Count);
  return P;
}

std::span<const Byte> TPgMemoryBufferProvider::Peek(Integer Count) {
  const Byte *P = Take(Count);
  FPos -= static_cast<size_t>(Count);
  return {P, static_cast<size_t>(Count)};
}

Integer TPgMemoryBufferProvider::TerminatedLength() const {
  const void *Zero = std::memchr(FBytes.data() + FPos, 0, Remaining());
  if (Zero == nullptr) {
    TPgBufferConverter::ValueOutOfRange(u"08P01", Format(u"Malformed %s value from the server: a text without its end",
                                                         {TFormatArg(AnsiString(FWhat))}));
  }
  return static_cast<Integer>(static_cast<const Byte *>(Zero) - (FBytes.data() + FPos));
}

void TPgMemoryBufferProvider::ReadBytes(void *Buffer, Integer Offset, Integer Count) {
  if (Count <= 0) {
    return;
  }
  std::memcpy(static_cast<Byte *>(Buffer) + Offset, Take(Count), static_cast<size_t>(Count));
}

Byte TPgMemoryBufferProvider::ReadByte() { return *Take(1); }

Word TPgMemoryBufferProvider::ReadWord() {
  const Byte *P = Take(2);
  return static_cast<Word>((P[0] << 8) | P[1]);
}

Integer TPgMemoryBufferProvider::ReadInt32() {
  const Byte *P = Take(4);
  // Each byte is widened to Cardinal first; a leading byte of 0x80 or more would otherwise shift
  // into the sign bit of an int.
  return static_cast<Integer>((Cardinal(P[0]) << 24) | (Cardinal(P[1]) << 16) | (Cardinal(P[2]) << 8) | Cardinal(P[3]));
}

Int64 TPgMemoryBufferProvider::ReadInt64() {
  const Byte *P = Take(8);
  UInt64 V = 0;
  for (int I = 0; I < 8; ++I) {
    V = (V << 8) | P[I];
  }
  return static_cast<Int64>(V);
}

float TPgMemoryBufferProvider::ReadSingle() { return std::bit_cast<float>(static_cast<Cardinal>(ReadInt32())); }

double TPgMemoryBufferProvider::ReadDouble() { return std::bit_cast<double>(ReadInt64()); }

// Count is in and out: a negative one is replaced by the length found. The result is FScratch
// itself, which the next call overwrites, so callers use or copy it first.
const TBytes &TPgMemoryBufferProvider::ReadStringAsBytes(Integer &Count) {
  const bool Terminated = Count < 0;
  if (Terminated) {
    Count = TerminatedLength();
  }
  const Byte *P = Take(Count);
  FScratch.assign(P, P + Count);
  if (Terminated) {
    // Steps over the zero byte, which is in neither Count nor the result.
    Take(1);
  }
  return FScratch;
}

String TPgMemoryBufferProvider::ReadString(Integer Count) {
  const TBytes &B = ReadStringAsBytes(Count);
  return Count == 0 ? String() : Enc().GetWideString(B.data(), Count);
}

AnsiString TPgMemoryBufferProvider::ReadAnsiString() { return ReadAnsiString(-1); }

AnsiString TPgMemoryBufferProvider::ReadAnsiString(Integer Count) {
  const TBytes &B = ReadStringAsBytes(Count);
  return Count == 0 ? AnsiString() : Enc().GetAnsiString(B.data(), Count);
}

// Buffer needs room for the decoded text, not just Count bytes, and one byte more with AddNull.
Integer TPgMemoryBufferProvider::ReadAnsiString(void *Buffer, Integer Count, bool AddNull) {
  const AnsiString S = ReadAnsiString(Count);
  std::memcpy(Buffer, S.data(), S.size());
  if (AddNull) {
    static_cast<Byte *>(Buffer)[S.size()] = 0;
  }
  return static_cast<Integer>(S.size());
}

String TPgMemoryBufferProvider::ReadWideString() { return ReadString(-1); }

Integer TPgMemoryBufferProvider::ReadWideString(void *Buffer, Integer Count, bool AddNull) {
  const String S = ReadString(Count);
  const size_t Bytes = S.size() * sizeof(WideChar);
  std::memcpy(Buffer, S.data(), Bytes);
  if (AddNull) {
    std::memset(static_cast<Byte *>(Buffer) + Bytes, 0, sizeof(WideChar));
  }
  // A length in bytes, not characters, without the terminator.
  return static_cast<Integer>(Bytes);
}

}  // namespace qn
