// Received application data waiting for the application: one writer thread (the receiving
// protocol layer) appends, one reader thread takes it out, and a reader may wait with a
// time-out until enough has arrived.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "nvbase/NvUtils.h"
#include "runtime/SyncObjs.h"

namespace qn {

class TReceiveBuffer {
 public:
  using TNotifyEvent = std::function<void(TReceiveBuffer &Sender)>;

  // Create: an empty buffer of one chunk of ChunkSize bytes (at least 1).
  explicit TReceiveBuffer(Integer ChunkSize);
  ~TReceiveBuffer();
  TReceiveBuffer(const TReceiveBuffer &) = delete;
  TReceiveBuffer &operator=(const TReceiveBuffer &) = delete;

  // Write: appends Count bytes from Data + Offset, then calls OnReceiveData once. Count <= 0
  // does nothing. Writer thread only.
  void Write(const void *Data, Integer Offset, Integer Count);
  // Read: takes up to Count buffered bytes into Data + Offset without waiting (a null Data
  // discards them); answers how many. Reader thread only.
  Integer Read(void *Data, Integer Offset, Integer Count);
  // Read: moves every buffered byte to Stream; answers the count.
  Integer Read(TNvStream &Stream);
  // WaitForData: true once at least Count bytes are buffered. 0 never waits; otherwise
  // gives up after MillisecondsTimeout, or at once when the buffer is closed.
  bool WaitForData(Integer Count, Cardinal MillisecondsTimeout);
  // CloseBuffer: no more data will come; wakes a waiting reader. Writes are still taken and
  // reads still drain the buffer.
  void CloseBuffer();
  // GetByte: the byte Index positions after the read position; ENvError (seNotEnoughData)
  // when Index is not below DataLength.
  Byte GetByte(Integer Index);
  // SearchFromIndex: the offset from the read position of the first SearchByte at or after
  // Index, or -1.
  Integer SearchFromIndex(Byte SearchByte, Integer Index);

  Integer DataLength();
  Integer ChunkCount();
  void SetOnReceiveData(TNotifyEvent Handler);

 private:
  Integer DataLengthLocked() const noexcept;

  // Chunks: index 0 is written, the last entry is read.
  std::deque<std::unique_ptr<Byte[]>> FReceiveBuffer;
  Integer FReadPos = 0;
  Integer FWritePos = 0;
  const Integer FChunkSize;
  TEvent FevDataAvailable{true, false};
  std::recursive_mutex FLockEvent;
  // Guards the chunk list, both positions, the event's reset and FClosed; chunk bytes are
  // copied outside it (the reader never looks past FWritePos, the writer never below it).
  std::mutex FLockRW;
  bool FClosed = false;
  TNotifyEvent FOnReceiveData;
};

}  // namespace qn
