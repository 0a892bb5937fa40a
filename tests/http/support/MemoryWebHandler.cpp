/*
 * Replaces the network with a string that is read from a moving position and a list that stores
 * each write. Abort makes further reads return 0, whatever input is left.
 */
#include "http/support/MemoryWebHandler.h"

#include <algorithm>
#include <cstring>

namespace qn::test {

Integer TMemoryWebHandler::InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) {
  Writes.emplace_back(reinterpret_cast<const char *>(Buffer) + Offset, static_cast<size_t>(Count));
  return Count;
}

void TMemoryWebHandler::RaiseLastError() { throw SocketException("connection closed by the test peer"); }

Integer TMemoryWebHandler::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  ReadRequests.push_back(Count);
  if (FAborted || Count <= 0 || FPos >= FInput.size()) {
    return 0;
  }
  size_t N = std::min(static_cast<size_t>(Count), FInput.size() - FPos);
  if (!FPieces.empty()) {
    // FPiece moves only when bytes are served. Pieces 9, 4096, 3 with requests of 100 give 9, 100,
    // 3 while input lasts. A size below 1 becomes 1, since 0 would look like the end.
    const Integer Piece = FPieces[FPiece++ % FPieces.size()];
    N = std::min(N, static_cast<size_t>(std::max(Piece, 1)));
  }
  std::memcpy(Buffer + Offset, FInput.data() + FPos, N);
  FPos += N;
  return static_cast<Integer>(N);
}

bool TMemoryWebHandler::WaitForData(Integer MillisecondsTimeout) {
  return TRkWebHandler::WaitForData(MillisecondsTimeout) || (!FAborted && FPos < FInput.size());
}

}  // namespace qn::test
