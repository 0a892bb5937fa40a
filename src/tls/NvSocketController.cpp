#include "tls/NvSocketController.h"

namespace qn {

namespace {

using E = TNvErrorCode;

}  // namespace

TSecureSocketController::TSecureSocketController(TNvSecurityOptions &Options,
                                                 const THandshakeLayerClass &HandshakeLayerClass, TRkVio *Vio,
                                                 bool ReceiveThread)
    : TSecureController(Options, HandshakeLayerClass), FVio(Vio), FReceiveThread(ReceiveThread) {
  if (FVio == nullptr) {
    throw ENvError(E::seInvalidInputArgs);
  }
}

TSecureSocketController::~TSecureSocketController() {
  try {
    // Disarms the receive and waits for a callback that is running (a no-op once the
    // transport's worker has ended).
    FVio->SetNonBlocking(false);
  } catch (...) {
    // the transport may be half gone; nothing to report from a destructor
  }
}

void TSecureSocketController::StartTLS() {
  Options().AsyncReadMode = FReceiveThread;
  SetReaderPulls(!FReceiveThread);
  try {
    TSecureController::StartTLS();
    if (!FReceiveThread) {
      // Records that came with the handshake's last flight wait for the first read.
      return;
    }
    if (ReceiveMessage().Unread() > 0) {
      // Records that came with the handshake's last flight would otherwise wait for the
      // next bytes from the peer.
      AfterProcessing(ProcessReceivedAndFlush());
    } else {
      BeginReceive();
    }
  } catch (...) {
    Dispose(std::current_exception());
    throw;
  }
}

void TSecureSocketController::BeginReceive() {
  TRecordMessage &M = ReceiveMessage();
  M.CheckAndRealloc(kReceiveChunk);
  FVio->BeginReceive(
      M.Fragment, M.WriteOffset, kReceiveChunk,
      [this](const std::shared_ptr<INvAsyncResult> &Result) { AsyncReceiveCallback(Result); }, nullptr);
}

void TSecureSocketController::AsyncReceiveCallback(const std::shared_ptr<INvAsyncResult> &AsyncResult) {
  try {
    const Integer N = FVio->EndReceive(AsyncResult);
    if (N <= 0) {
      // The peer closed the transport.
      Dispose(nullptr);
      return;
    }
    ReceiveMessage().WriteOffset += N;
    AfterProcessing(ProcessReceivedAndHandOff());
  } catch (...) {
    // Reported by the application's next read, write or GetLastException.
    Dispose(std::current_exception());
  }
}

void TSecureSocketController::AfterProcessing(Integer Status) {
  if (Status == kRecordsClosed) {
    // Nothing may follow the peer's close_notify.
    if (ReceiveMessage().Unread() > 0) {
      throw ENvError(E::seDataSentAfterShutdown);
    }
    if (!Options().DisableCloseSocketOnShutdownAlert) {
      Dispose(nullptr);
    }
  }
  if (IsDisposed()) {
    return;
  }
  if (Status == kRecordsClosed) {
    FVio->StopAsync();
    return;
  }
  BeginReceive();
}

}  // namespace qn
