// An in-memory transport for the message-buffer and engine tests: receives come from a
// queue of chunks (one chunk, or part of it, per receive, so refill boundaries fall where a
// test puts them) and every write is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/RkVio.h"

namespace qn::test {

class TMemoryVio : public TRkVio {
 public:
  TMemoryVio() = default;
  ~TMemoryVio() override { DestroyTransport(); }

  // Feed: one more receive chunk.
  void Feed(const std::string &Bytes) { FChunks.push_back(Bytes); }
  // SetEndError: what LastError / LastErrorCode say once the chunks are used up.
  void SetEndError(const String &Text, Integer Code) {
    FEndText = Text;
    FEndCode = Code;
  }
  // SetWriteLimit: writes stop after this many bytes in total (a short write), -1: no limit.
  void SetWriteLimit(Integer Limit) { FWriteLimit = Limit; }

  void Connect() override {}
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(const Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(Integer) override { return !FChunks.empty(); }

  // Written: all bytes written so far; Writes: the number of Write calls; Receives: the
  // number of ReadNoWait calls and the largest count asked for.
  const std::string &Written() const { return FWritten; }
  int Writes() const { return FWrites; }
  int Receives() const { return FReceives; }
  Integer LargestReceive() const { return FLargestReceive; }
  size_t PendingChunks() const { return FChunks.size(); }

 private:
  std::deque<std::string> FChunks;
  std::string FWritten;
  String FEndText;
  Integer FEndCode = 0;
  Integer FWriteLimit = -1;
  int FWrites = 0;
  int FReceives = 0;
  Integer FLargestReceive = 0;
};

// Hex: the bytes of a text of hexadecimal pairs ("51 00 0a"; blanks ignored).
std::string Hex(const std::string &Pairs);
// ToHex: lower-case pairs separated by blanks.
std::string ToHex(const std::string &Bytes);

// FeedInChunks: a transport whose receives are 1, 2, 3, ... bytes of Data, so that refill
// boundaries fall everywhere.
std::unique_ptr<TMemoryVio> FeedInChunks(const uint8_t *Data, size_t Size);

}  // namespace qn::test
