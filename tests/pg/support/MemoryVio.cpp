/*
 * Hands out queued chunks as receives and collects what is written, and converts between bytes and
 * hexadecimal text for the tests. A receive does not cross a chunk boundary, and an optional write
 * limit simulates a connection that breaks partway.
 */
#include "pg/support/MemoryVio.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qn::test {

Integer TMemoryVio::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  ++FReceives;
  FLargestReceive = std::max(FLargestReceive, Count);
  if (FChunks.empty()) {
    // With the queue empty, a receive returns 0 and only now sets the error given to SetEndError.
    SetLastError(FEndText, FEndCode);
    return 0;
  }
  std::string &C = FChunks.front();
  size_t N = std::min(C.size(), static_cast<size_t>(Count));
  std::memcpy(Buffer + Offset, C.data(), N);
  C.erase(0, N);
  if (C.empty()) {
    FChunks.pop_front();
  }
  return static_cast<Integer>(N);
}

Integer TMemoryVio::WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) {
  Integer N = Count;
  if (FWriteLimit >= 0) {
    // The limit is on the running total: with limit 10 and 8 bytes written, a request for 5 takes
    // 2 and the next one fails.
    N = std::min<Integer>(Count, FWriteLimit - static_cast<Integer>(FWritten.size()));
    if (N <= 0) {
      SetLastError(u"Broken pipe", 32);
      return 0;
    }
  }
  FWritten.append(reinterpret_cast<const char *>(Buffer + Offset), static_cast<size_t>(N));
  return N;
}

Integer TMemoryVio::Write(const Byte *Buffer, Integer Offset, Integer Count) {
  ++FWrites;
  return TRkVio::Write(Buffer, Offset, Count);
}

std::string Hex(const std::string &Pairs) {
  std::string Out;
  int Nibble = -1;
  for (char C : Pairs) {
    int V;
    if (C >= '0' && C <= '9') {
      V = C - '0';
    } else if (C >= 'a' && C <= 'f') {
      V = C - 'a' + 10;
    } else if (C >= 'A' && C <= 'F') {
      V = C - 'A' + 10;
    } else if (C == ' ') {
      continue;
    } else {
      throw std::invalid_argument("not a hex pair");
    }
    // Nibble is -1 between pairs; "5" then "1" gives 5 * 16 + 1, the byte 0x51.
    if (Nibble < 0) {
      Nibble = V;
    } else {
      Out.push_back(static_cast<char>(Nibble * 16 + V));
      Nibble = -1;
    }
  }
  return Out;
}

std::string ToHex(const std::string &Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char C : Bytes) {
    if (!Out.empty()) {
      Out.push_back(' ');
    }
    Out.push_back(Digits[C >> 4]);
    Out.push_back(Digits[C & 15]);
  }
  return Out;
}

std::unique_ptr<TMemoryVio> FeedInChunks(const uint8_t *Data, size_t Size) {
  auto Vio = std::make_unique<TMemoryVio>();
  size_t Chunk = 1;
  // At advances by the old Chunk before Chunk grows: 7 bytes are cut as 1, 2, 3 and 1.
  for (size_t At = 0; At < Size; At += Chunk, ++Chunk) {
    Vio->Feed(std::string(reinterpret_cast<const char *>(Data) + At, std::min(Chunk, Size - At)));
  }
  return Vio;
}

}  // namespace qn::test
