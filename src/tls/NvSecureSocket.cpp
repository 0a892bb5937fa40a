/*
 * Carries application bytes either straight over a transport or through a TLS controller,
 * depending on the IsSecure flag. TCustomSecureConnection holds the shared logic. Starting TLS
 * creates the controller, connects its callbacks to the virtual raw send, receive and wait
 * methods, and runs the handshake under a deadline. After that, Send and Read pass through the
 * controller, which calls back for raw bytes. TSecureSocket supplies those raw methods from a
 * TRkVio it owns, and TSecureConnection from caller-supplied handlers. Both drop the old
 * controller on Connect, so that a new connection gets a new handshake.
 */
#include "tls/NvSecureSocket.h"

#include <algorithm>
#include <chrono>

#include "base/RkError.h"
#include "net/RkVioTcp.h"
#include "tls/NvSocketController.h"

namespace qn {

namespace {

using E = TNvErrorCode;
// Does double duty as the largest time-out in milliseconds and as the mark for no time limit,
// which THandshakeScope tests for.
constexpr Integer kNoLimit = 2147483647;

// Multiplies in 64 bits so that large values cannot overflow: 30 gives 30000, while 2147484 would
// give 2147484000 and is cut to kNoLimit.
Integer TimeoutMs(Integer Seconds) {
  return static_cast<Integer>(std::min<Int64>(static_cast<Int64>(Seconds) * 1000, kNoLimit));
}

}  // namespace

// ---- TCustomSecureConnection ---------------------------------------------------------------

TCustomSecureConnection::~TCustomSecureConnection() = default;

// The time-out belongs to SetTimeout, so the value in force is saved before AssignTo overwrites
// all of FOptions and is put back afterwards.
void TCustomSecureConnection::SetOptions(const TNvSecurityOptions &Value) {
  const Integer Timeout = FOptions.Timeout;
  Value.AssignTo(FOptions);
  FOptions.Timeout = Timeout;
}

// Zero means no limit. It becomes kNoLimit seconds in FTimeout, and TimeoutMs caps that to
// kNoLimit milliseconds in FOptions, so the handshake is then not timed. FTimeout stays in seconds
// and FOptions.Timeout is in milliseconds.
void TCustomSecureConnection::SetTimeout(Integer Value) {
  FTimeout = Value == 0 ? kNoLimit : Value;
  FOptions.Timeout = TimeoutMs(FTimeout);
}

void TCustomSecureConnection::FreeController() noexcept {
  try {
    FController.reset();
  } catch (...) {
    // the controller's close swallows its errors; nothing to report on the way out
  }
}

// The event is stored even without a controller, and DoStartTLS calls this method again to attach
// it to the one it creates. The handler holds its own copy of the event, so replacing
// FOnAsyncReceive does not change a handler already attached.
void TCustomSecureConnection::SetOnAsyncReceive(TNvNotifyEvent Event) {
  FOnAsyncReceive = std::move(Event);
  if (!FController) {
    return;
  }
  if (FOnAsyncReceive) {
    FController->SetAfterReceiveAppData([Event = FOnAsyncReceive](TReceiveBuffer &) { Event(); });
  } else {
    FController->SetAfterReceiveAppData(nullptr);
  }
}

// An existing controller is restarted, not replaced, so a caller that needs a new session must
// free it first, as both Connect methods do. The callbacks capture this, which means the
// controller must not outlive the connection.
void TCustomSecureConnection::DoStartTLS() {
  if (FController) {
    FController->ReStart();
    return;
  }
  SetLastException(nullptr);
  if (!FLayerClass) {
    throw ENvError(E::seInvalidInputArgs);
  }
  // Records are pulled on the reading thread unless the controller arms a receive thread.
  FOptions.AsyncReadMode = false;
  FController = CreateController(FLayerClass);
  FController->OnSendDataToRemote = [this](const uint8_t *Data, Integer Offset, Integer Count) {
    DoSendDataToRemote(Data, Offset, Count);
  };
  FController->OnReceiveDataFromRemote = [this](uint8_t *Data, Integer Offset, Integer Count) -> Integer {
    // The flag is set only while a THandshakeScope lives, so reads after the handshake go to the
    // transport without this wait.
    if (FHandshaking) {
      WaitForHandshakeData();
    }
    return DoReceiveDataFromRemote(Data, Offset, Count);
  };
  FController->OnWaitForDataFromRemote = [this](Integer Ms) { return DoWaitForRawData(Ms); };
  FController->SetOnClose([this] { DoControllerClose(); });
  SetOnAsyncReceive(FOnAsyncReceive);
  try {
    // The scope sits inside the try block, so a failed handshake has already cleared FHandshaking
    // when the handler below runs.
    THandshakeScope Scope(*this);
    FController->StartTLS();
  } catch (...) {
    SetLastException(std::current_exception());
    // With the close handler removed first, freeing the controller cannot call DoControllerClose.
    // The exception is stored before that and then passed on to the caller.
    FController->SetOnClose(nullptr);
    FreeController();
    throw;
  }
}

// Fixes one end time for the whole handshake. A time-out of zero, below zero or kNoLimit sets no
// limit of its own. If FHandshakeDeadline is set, the earlier of the two ends counts, or the
// deadline alone when there is no time-out: with 30000 ms and a deadline 10 seconds away, the
// handshake gets 10 seconds.
TCustomSecureConnection::THandshakeScope::THandshakeScope(TCustomSecureConnection &Owner) : FOwner(Owner) {
  FOwner.FHandshakeUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOwner.FOptions.Timeout);
  FOwner.FHandshaking = FOwner.FOptions.Timeout > 0 && FOwner.FOptions.Timeout < kNoLimit;
  if (FOwner.FHandshakeDeadline) {
    FOwner.FHandshakeUntil =
        FOwner.FHandshaking ? std::min(FOwner.FHandshakeUntil, *FOwner.FHandshakeDeadline) : *FOwner.FHandshakeDeadline;
    FOwner.FHandshaking = true;
  }
}

TCustomSecureConnection::THandshakeScope::~THandshakeScope() { FOwner.FHandshaking = false; }

void TCustomSecureConnection::WaitForHandshakeData() {
  // The time-out bounds the whole handshake: a peer that keeps sending records which move
  // nothing on (HelloRequests, warning alerts) cannot hold the connect past it.
  const Int64 LeftMs =
      std::chrono::ceil<std::chrono::milliseconds>(FHandshakeUntil - std::chrono::steady_clock::now()).count();
  if (LeftMs <= 0 || !DoWaitForRawData(static_cast<Integer>(std::min<Int64>(LeftMs, kNoLimit)))) {
    throw ERkTimeoutError(0, u"Timeout expired: the TLS handshake did not end within the connection time-out");
  }
}

std::unique_ptr<TSecureController> TCustomSecureConnection::CreateController(const THandshakeLayerClass &LayerClass) {
  return std::make_unique<TSecureController>(FOptions, LayerClass);
}

// On a live connection the handshake runs before the flag changes, so if it throws, the connection
// still counts as not secure. Without a connection only the flag is set, and Connect starts TLS
// later.
void TCustomSecureConnection::SetIsSecure(bool Value) {
  if (Value == FIsSecure) {
    return;
  }
  if (Value && Connected()) {
    DoStartTLS();
  }
  if (!Value) {
    DoStopTLS();
  }
  FIsSecure = Value;
}

Integer TCustomSecureConnection::Send(const uint8_t *Buffer, Integer Offset, Integer Count) {
  if (!FIsSecure) {
    DoSendDataToRemote(Buffer, Offset, Count);
    return Count;
  }
  SetLastException(nullptr);
  if (!FController || !Connected()) {
    throw SocketException(u"Socket error");
  }
  try {
    FController->WriteData(Buffer, Offset, Count);
  } catch (...) {
    SetLastException(std::current_exception());
    throw;
  }
  return Count;
}

// An orderly or abrupt close by the peer comes back as 0, yet the exception stays readable through
// LastException. Other errors are stored and thrown again.
Integer TCustomSecureConnection::ReadNoWait(uint8_t *Buffer, Integer Offset, Integer Count) {
  if (!FIsSecure) {
    return DoReceiveDataFromRemote(Buffer, Offset, Count);
  }
  SetLastException(nullptr);
  if (!FController) {
    return 0;
  }
  try {
    return FController->ReadData(Buffer, Offset, Count);
  } catch (const ENvError &Error) {
    SetLastException(std::current_exception());
    if (Error.ErrorCode() == E::seConnectionClosed) {
      // The peer closed, in the middle of a record or not: the end of the data.
      return 0;
    }
    throw;
  } catch (...) {
    SetLastException(std::current_exception());
    throw;
  }
}

// Collects up to Count bytes over several reads and may return fewer. For Count 100, reads of 60
// and 40 return 100, while 60 followed by 0 returns 60. The time is checked only after a read that
// brought data, so it stops further reads but does not interrupt one in progress.
Integer TCustomSecureConnection::Read(uint8_t *Buffer, Integer Offset, Integer Count) {
  const auto Start = std::chrono::steady_clock::now();
  Integer Total = 0;
  while (Count > 0) {
    const Integer N = ReadNoWait(Buffer, Offset, Count);
    if (N <= 0) {
      break;
    }
    Total += N;
    Offset += N;
    Count -= N;
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    if (Elapsed > FOptions.Timeout) {
      break;
    }
  }
  return Total;
}

// Decrypted data and an ended connection are checked first, because bytes already taken off the
// transport would not make a raw wait succeed. The raw wait at the end serves plain connections
// and controllers in neither of the two modes above it.
bool TCustomSecureConnection::WaitForData(Integer MillisecondsTimeout) {
  if (FIsSecure && FController) {
    // An ended connection is readable, as a closed socket is: the next read reports the end
    // at once instead of a caller waiting (or spinning) for data that cannot come.
    if (FController->Available() > 0 || FController->IsDisposed()) {
      return true;
    }
    if (FOptions.AsyncReadMode) {
      // The receive thread takes the raw bytes; what counts is what it has decrypted.
      return FController->WaitForData(
                 1, MillisecondsTimeout < 0 ? INFINITE : static_cast<Cardinal>(MillisecondsTimeout)) ||
             FController->IsDisposed();
    }
    if (FController->ReaderPulls()) {
      // Raw bytes may be a record that holds no data (a ticket, a key update): what counts
      // is data decrypted within the time.
      return FController->PullForData(MillisecondsTimeout);
    }
  }
  return DoWaitForRawData(MillisecondsTimeout);
}

void TCustomSecureConnection::QueueRenegotiate() {
  if (!FController || !Connected()) {
    throw ENvError(E::seConnectionNotSecure);
  }
  FController->QueueRenegotiate();
}

void TCustomSecureConnection::ShutDown() noexcept {
  try {
    if (FController && Connected()) {
      FController->Shutdown();
    }
  } catch (...) {
    // best effort: the peer may be gone
  }
}

bool TCustomSecureConnection::HasData() { return FController && FController->Available() > 0; }

Integer TCustomSecureConnection::Available() { return FController ? FController->Available() : 0; }

// Null until DoStartTLS has created a controller, and again after FreeController.
TNvSSLSessionInfo *TCustomSecureConnection::SessionInfo() const {
  return FController ? &FController->SessionInfo() : nullptr;
}

// An error stored here takes precedence. Otherwise the controller's own is fetched and kept, so
// later calls return the same one until SetLastException replaces it.
std::exception_ptr TCustomSecureConnection::LastException() {
  std::lock_guard<std::mutex> Guard(FExceptionLock);
  if (!FLastException && FController) {
    FLastException = FController->GetLastException();
  }
  return FLastException;
}

void TCustomSecureConnection::SetLastException(std::exception_ptr E) {
  std::lock_guard<std::mutex> Guard(FExceptionLock);
  FLastException = std::move(E);
}

// ---- TSecureSocket -------------------------------------------------------------------------

TSecureSocket::TSecureSocket(std::unique_ptr<TRkVio> Vio) : FVio(std::move(Vio)) {
  if (!FVio) {
    throw ENvError(E::seInvalidInputArgs);
  }
}

TSecureSocket::~TSecureSocket() {
  try {
    Close();
  } catch (...) {
    // the transport is released below whatever happened
  }
  // Must happen in this destructor: the controller holds a raw pointer to FVio and its callbacks
  // reach this class's overrides, and both are gone by the time the base destructor runs.
  FreeController();
}

// The transport gets Value as given, zero included, while the base class converts it for FOptions.
void TSecureSocket::SetTimeout(Integer Value) {
  TCustomSecureConnection::SetTimeout(Value);
  FVio->SetTimeout(Value);
}

void TSecureSocket::EndController() {
  if (Controller() == nullptr) {
    return;
  }
  if (FVio->Connected()) {
    // Disarms the receive; a running callback finishes first.
    FVio->SetNonBlocking(false);
  } else {
    // Joins a receive thread that has ended the transport.
    FVio->Close();
  }
  FreeController();
}

std::unique_ptr<TSecureController> TSecureSocket::CreateController(const THandshakeLayerClass &LayerClass) {
  // The receive-thread choice is made at creation, so an event counts towards it only if it was
  // set before TLS starts.
  return std::make_unique<TSecureSocketController>(Options(), LayerClass, FVio.get(),
                                                   FReceiveThread || HasOnAsyncReceive());
}

void TSecureSocket::DoControllerClose() { FVio->Close(); }

void TSecureSocket::DoStopTLS() {
  // The receive thread would otherwise keep taking the raw bytes the reader now wants.
  FVio->SetNonBlocking(false);
}

// For a plain connection with nothing stored, the transport's error text is wrapped in a
// SocketException and kept. The base call has released FExceptionLock by then, which matters
// because SetLastException locks it again and the mutex is not recursive.
std::exception_ptr TSecureSocket::LastException() {
  std::exception_ptr E = TCustomSecureConnection::LastException();
  if (E || IsSecure()) {
    return E;
  }
  const String Text = FVio->LastError();
  if (Text.empty()) {
    return nullptr;
  }
  E = std::make_exception_ptr(SocketException(Text, FVio->LastErrorCode()));
  SetLastException(E);
  return E;
}

void TSecureSocket::DoStartTLS() {
  // The handshake reads on this thread: the receive thread must not take its bytes.
  FVio->SetNonBlocking(false);
  TCustomSecureConnection::DoStartTLS();
}

// A transport that is already connected is kept, and only the TLS layer is built anew.
void TSecureSocket::Connect() {
  EndController();
  SetLastException(nullptr);
  if (!FVio->Connected()) {
    FVio->Connect();
  }
  if (IsSecure()) {
    DoStartTLS();
  }
}

void TSecureSocket::Close() {
  SetLastException(nullptr);
  try {
    if (Controller() != nullptr) {
      // Its end closes the transport, which joins the receive thread.
      Controller()->Close();
    }
    FVio->Close();
  } catch (...) {
    SetLastException(std::current_exception());
    throw;
  }
}

bool TSecureSocket::Connected() { return FVio->Connected(); }

void TSecureSocket::ShutDown() noexcept {
  if (IsSecure()) {
    TCustomSecureConnection::ShutDown();
    return;
  }
  try {
    if (auto *Tcp = dynamic_cast<TRkVioTcp *>(FVio.get()); Tcp != nullptr && Tcp->Connected()) {
      Tcp->ShutDown(2);
    }
  } catch (...) {
    // best effort
  }
}

// Write may take only part of the data, so the loop goes on until all is sent: of 1000 bytes with
// 600 taken, the next call starts 600 further on with 400 left. A result of zero counts as
// failure, which also prevents endless looping.
void TSecureSocket::DoSendDataToRemote(const uint8_t *Data, Integer Offset, Integer Count) {
  while (Count > 0) {
    const Integer N = FVio->Write(Data, Offset, Count);
    if (N <= 0) {
      const String Text = FVio->LastError();
      if (!Text.empty()) {
        throw SocketException(Text, FVio->LastErrorCode());
      }
      throw ENvError(E::seCannotWriteSocketData);
    }
    Offset += N;
    Count -= N;
  }
}

Integer TSecureSocket::DoReceiveDataFromRemote(uint8_t *Data, Integer Offset, Integer Count) {
  const Integer N = FVio->ReadNoWait(Data, Offset, Count);
  // Only a secure connection turns a transport error into an exception here. A plain caller gets
  // the result as it is and can ask LastException for the cause.
  if (N <= 0 && IsSecure()) {
    const String Text = FVio->LastError();
    if (!Text.empty()) {
      throw SocketException(Text, FVio->LastErrorCode());
    }
  }
  return N;
}

bool TSecureSocket::DoWaitForRawData(Integer MillisecondsTimeout) { return FVio->WaitForData(MillisecondsTimeout); }

// Options apply to TCP only; with another transport the call does nothing, and the address and
// port getters below return an empty string or 0.
void TSecureSocket::SetSocketOption(Integer OptionLevel, Integer OptionName, Integer OptionValue) {
  if (auto *Tcp = dynamic_cast<TRkVioTcp *>(FVio.get())) {
    Tcp->SetSocketOption(OptionLevel, OptionName, OptionValue);
  }
}

String TSecureSocket::GetLocalIP() {
  auto *Tcp = dynamic_cast<TRkVioTcp *>(FVio.get());
  return Tcp != nullptr ? Tcp->GetLocalIP() : String();
}

Integer TSecureSocket::GetLocalPort() {
  auto *Tcp = dynamic_cast<TRkVioTcp *>(FVio.get());
  return Tcp != nullptr ? Tcp->GetLocalPort() : 0;
}

String TSecureSocket::GetRemoteIP() {
  auto *Tcp = dynamic_cast<TRkVioTcp *>(FVio.get());
  return Tcp != nullptr ? Tcp->GetRemoteIP() : String();
}

Integer TSecureSocket::GetRemotePort() {
  auto *Tcp = dynamic_cast<TRkVioTcp *>(FVio.get());
  return Tcp != nullptr ? Tcp->GetRemotePort() : 0;
}

// ---- TSecureConnection ---------------------------------------------------------------------

TSecureConnection::TSecureConnection(TNvReceiveDataEvent OnReceive, TNvSendDataEvent OnSend, TWaitEvent OnWait)
    : FOnReceive(std::move(OnReceive)), FOnSend(std::move(OnSend)), FOnWait(std::move(OnWait)) {}

// The controller is freed while the handlers and this class's overrides still exist, since its
// callbacks lead to them.
TSecureConnection::~TSecureConnection() {
  FConnected = false;
  FreeController();
}

void TSecureConnection::Connect() {
  FreeController();
  SetLastException(nullptr);
  FConnected = true;
  if (IsSecure()) {
    DoStartTLS();
  }
}

void TSecureConnection::Close() {
  SetLastException(nullptr);
  FConnected = false;
  if (Controller() != nullptr) {
    // The close was asked for by the owner, so the handler is removed and DoControllerClose is not
    // called for it.
    Controller()->SetOnClose(nullptr);
    Controller()->Close();
  }
}

void TSecureConnection::DoSendDataToRemote(const uint8_t *Data, Integer Offset, Integer Count) {
  if (!FOnSend) {
    throw ENvError(Format(NvErrorMessage(E::seEventHandlerNotDefined), String(u"OnSendDataToTarget")));
  }
  FOnSend(Data, Offset, Count);
}

Integer TSecureConnection::DoReceiveDataFromRemote(uint8_t *Data, Integer Offset, Integer Count) {
  if (!FOnReceive) {
    throw ENvError(Format(NvErrorMessage(E::seEventHandlerNotDefined), String(u"OnReceiveDataFromSource")));
  }
  return FOnReceive(Data, Offset, Count);
}

// Without a wait handler the data counts as ready and any waiting falls to FOnReceive. The
// handshake deadline is then checked only before each read and cannot cut one short.
bool TSecureConnection::DoWaitForRawData(Integer MillisecondsTimeout) {
  return FOnWait ? FOnWait(MillisecondsTimeout) : true;
}

}  // namespace qn
