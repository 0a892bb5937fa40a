// A web handler over bytes in memory: reads are served in pieces of given sizes, writes are
// recorded raw write by raw write.
#pragma once

#include <string>
#include <vector>

#include "http/RkWebHandler.h"

namespace qn::test {

class TMemoryWebHandler final : public TRkWebHandler {
 public:
  // Input is served in receives of at most the sizes in Pieces, cycling (empty: no limit).
  explicit TMemoryWebHandler(std::string Input = {}, std::vector<Integer> Pieces = {})
      : FInput(std::move(Input)), FPieces(std::move(Pieces)) {}

  Integer InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) override;
  bool IsValid() override { return !FAborted; }
  [[noreturn]] void RaiseLastError() override;
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(Integer MillisecondsTimeout) override;
  void Abort() override { FAborted = true; }

  // The raw writes in order, and the counts each ReadNoWait was asked for.
  std::vector<std::string> Writes;
  std::vector<Integer> ReadRequests;
  size_t Remaining() const noexcept { return FInput.size() - FPos; }

 private:
  std::string FInput;
  size_t FPos = 0;
  std::vector<Integer> FPieces;
  size_t FPiece = 0;
  bool FAborted = false;
};

}  // namespace qn::test
