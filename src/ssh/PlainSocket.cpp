#include "ssh/PlainSocket.h"

#include <algorithm>

#include "base/RkError.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

constexpr size_t kReadChunk = 4096;

}  // namespace

TPlainSocket::TPlainSocket(TRkVio &Vio, TDataHandler &Handler) : FVio(Vio), FHandler(Handler) {
  FOldOnClose = FVio.OnClose();
  FVio.SetOnClose([this](TRkVio &Sender) {
    try {
      Close();
    } catch (...) {
      // The previous handler runs in any case.
    }
    if (FOldOnClose) {
      FOldOnClose(Sender);
    }
  });
}

TPlainSocket::~TPlainSocket() {
  try {
    Close();
    // Closing again joins the transport's receive worker, also when the worker itself ran
    // the first close, so no completion is left running over this object.
    FVio.Close();
  } catch (...) {
  }
}

void TPlainSocket::Write(std::span<const uint8_t> Data) {
  if (Data.empty()) {
    return;
  }
  const Integer Count = static_cast<Integer>(Data.size());
  if (FVio.Write(Data.data(), 0, Count) < Count) {
    throw SocketException(FVio.LastError(), FVio.LastErrorCode());
  }
}

void TPlainSocket::ReadExactly(size_t Count) {
  FDataPacket.CheckAndRealloc(Count);
  // Straight from the socket: the transport's buffered Read may take bytes ahead into a
  // buffer of its own, which the asynchronous receive (reading the socket) would then skip.
  size_t Got = 0;
  while (Got < Count) {
    WaitInTime();
    const Integer N = FVio.ReadNoWait(FDataPacket.Data.data(), static_cast<Integer>(FDataPacket.WriteOffset),
                                      static_cast<Integer>(Count - Got));
    if (N <= 0) {
      break;
    }
    FDataPacket.WriteOffset += static_cast<size_t>(N);
    Got += static_cast<size_t>(N);
  }
  if (Got < Count) {
    String Err = FVio.LastError();
    if (!Err.empty()) {
      throw SocketException(std::move(Err), FVio.LastErrorCode());
    }
    throw ENvError(TNvErrorCode::seSocketClosed);
  }
}

void TPlainSocket::WaitInTime() {
  if (!FHasDeadline) {
    return;
  }
  const Int64 LeftMs =
      std::chrono::ceil<std::chrono::milliseconds>(FDeadline - std::chrono::steady_clock::now()).count();
  if (LeftMs <= 0 || !FVio.WaitForData(static_cast<Integer>(std::min<Int64>(LeftMs, 2147483647)))) {
    throw ERkTimeoutError(0, u"Timeout expired: the SSH login did not end within its time limit");
  }
}

TDataPacket &TPlainSocket::SyncRead(Integer Count) {
  if (Count > 0) {
    ReadExactly(static_cast<size_t>(Count));
    return FDataPacket;
  }
  if (FDataPacket.HasUnreadData()) {
    return FDataPacket;
  }
  FDataPacket.CheckAndRealloc(kReadChunk);
  const Integer Room = static_cast<Integer>(FDataPacket.Data.size() - FDataPacket.WriteOffset);
  WaitInTime();
  const Integer N = FVio.ReadNoWait(FDataPacket.Data.data(), static_cast<Integer>(FDataPacket.WriteOffset), Room);
  if (N <= 0) {
    String Err = FVio.LastError();
    if (!Err.empty()) {
      throw SocketException(std::move(Err), FVio.LastErrorCode());
    }
    throw ENvError(TNvErrorCode::seSocketClosed);
  }
  FDataPacket.WriteOffset += static_cast<size_t>(N);
  return FDataPacket;
}

void TPlainSocket::RepeatAsyncRead() {
  FDataPacket.CheckAndRealloc(kReadChunk);
  const size_t Room = FDataPacket.Data.size() - FDataPacket.WriteOffset;
  FVio.BeginReceive(
      FDataPacket.Data, static_cast<Integer>(FDataPacket.WriteOffset), static_cast<Integer>(Room),
      [this](const std::shared_ptr<INvAsyncResult> &R) { ReceiveCompleted(R); }, nullptr);
}

void TPlainSocket::ReceiveCompleted(const std::shared_ptr<INvAsyncResult> &Result) {
  bool CloseNow = false;
  {
    std::lock_guard<std::recursive_mutex> L(FLock);
    if (FClosed) {
      return;
    }
    try {
      const Integer N = FVio.EndReceive(Result);
      if (N <= 0) {
        CloseNow = true;
      } else {
        FDataPacket.WriteOffset += static_cast<size_t>(N);
        Integer Need = 0;
        FHandler.OnData(FDataPacket, Need);
        // The rest of a started packet is read at once, before the next receive.
        while (Need > 0 && !FClosed) {
          if (static_cast<uint32_t>(Need) > ssh::MaxPacketSize) {
            throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidPacketSize), {Need},
                                      TNvErrorCode::seInvalidPacketSize);
          }
          ReadExactly(static_cast<size_t>(Need));
          FHandler.OnData(FDataPacket, Need);
        }
        if (FClosed || !FVio.Connected()) {
          CloseNow = true;
        } else {
          RepeatAsyncRead();
        }
      }
    } catch (const SocketException &) {
      CloseNow = true;
    } catch (...) {
      if (!FClosed) {
        FHandler.OnError(std::current_exception());
      }
      CloseNow = true;
    }
  }
  if (CloseNow) {
    Close();
  }
}

void TPlainSocket::Close() {
  if (FClosed.exchange(true)) {
    return;
  }
  try {
    FHandler.OnClosed();
  } catch (...) {
  }
  // Wakes a completion blocked in a read and, off the receive thread, waits for it.
  FVio.Close();
}

bool TPlainSocket::Closed() { return FClosed || !FVio.Connected(); }

}  // namespace qn
