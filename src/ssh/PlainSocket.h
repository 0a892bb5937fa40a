// The connection's socket: the transport with the receive buffer, synchronous reads for the
// handshake and a self-renewing asynchronous read afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>

#include "net/RkVio.h"
#include "ssh/SSH2Packet.h"

namespace qn {

class TPlainSocket {
 public:
  // TPlainSocket: over Vio (not owned), feeding Handler (not owned). The transport's close
  // handler found here runs after this socket's own close.
  TPlainSocket(TRkVio &Vio, TDataHandler &Handler);
  // Destroy: closes the socket and the transport.
  ~TPlainSocket();
  TPlainSocket(const TPlainSocket &) = delete;
  TPlainSocket &operator=(const TPlainSocket &) = delete;

  // Write: one transport write; fewer bytes written raise SocketException with the
  // transport's last error.
  void Write(std::span<const uint8_t> Data);
  // SyncRead: Count <= 0: the buffer at once when it holds unread bytes, else one read of
  // what is there; Count > 0: reads until Count more bytes arrived. A read that brings
  // nothing raises SocketException (the transport's error) or ENvError seSocketClosed.
  TDataPacket &SyncRead(Integer Count);
  // RepeatAsyncRead: starts the chain of asynchronous receives on the transport's receive
  // thread; each completion hands the data to the handler and posts the next receive.
  void RepeatAsyncRead();
  // Close: once; the handler's OnClosed (its exceptions swallowed), then the transport.
  void Close();
  // Closed: the transport no longer reports itself connected, or Close has run.
  bool Closed();
  TDataPacket &Buffer() noexcept { return FDataPacket; }
  TRkVio &Vio() noexcept { return FVio; }
  // SetDeadline: the synchronous reads wait no later than Value (ERkTimeoutError then);
  // ClearDeadline removes it.
  void SetDeadline(std::chrono::steady_clock::time_point Value) noexcept {
    FDeadline = Value;
    FHasDeadline = true;
  }
  void ClearDeadline() noexcept { FHasDeadline = false; }

 private:
  void ReceiveCompleted(const std::shared_ptr<INvAsyncResult> &Result);
  void ReadExactly(size_t Count);
  // WaitInTime: before a synchronous read, data within the deadline (if one is set).
  void WaitInTime();

  TDataPacket FDataPacket;
  std::recursive_mutex FLock;
  TRkVio &FVio;
  TVioNotifyEvent FOldOnClose;
  TDataHandler &FHandler;
  std::atomic<bool> FClosed{false};
  bool FHasDeadline = false;
  std::chrono::steady_clock::time_point FDeadline;
};

}  // namespace qn
