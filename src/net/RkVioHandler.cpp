/*
 * Forwards a transport's connect, read, write and time-out calls to a handler object, passing
 * along the handle that the handler's Connect returned. Until Connect has succeeded there is no
 * handle, and the data calls answer 0 or False without reaching the handler. The base handler
 * stores the connect limits itself and throws from the operations a descendant must supply. The
 * transport copies the options but borrows the handler.
 */
#include "net/RkVioHandler.h"

namespace qn {

namespace {

[[noreturn]] void NotOverriden() { throw EAssertionFailed("Not overriden in an inherited class"); }

}  // namespace

// ---------------------------------------------------------------------------------------
// TRkIOHandler

void TRkIOHandler::SetIsSecure(TRkIOHandle &, bool) {}
bool TRkIOHandler::GetIsSecure(TRkIOHandle &) { return false; }
void TRkIOHandler::Renegotiate(TRkIOHandle &) { NotOverriden(); }
String TRkIOHandler::GetHandlerType() { return {}; }

std::unique_ptr<TRkIOHandle> TRkIOHandler::Connect(const String &, Integer, THttpOptions *, TProxyOptions *,
                                                   TSSLOptions *, TSSHOptions *, TIPVersion) {
  NotOverriden();
}

void TRkIOHandler::Disconnect(TRkIOHandle &) { NotOverriden(); }
Integer TRkIOHandler::ReadNoWait(TRkIOHandle &, Byte *, Integer, Integer) { NotOverriden(); }
Integer TRkIOHandler::Read(TRkIOHandle &, Byte *, Integer, Integer) { NotOverriden(); }
Integer TRkIOHandler::Write(TRkIOHandle &, const Byte *, Integer, Integer) { NotOverriden(); }
bool TRkIOHandler::WaitForData(TRkIOHandle &, Integer) { NotOverriden(); }
Integer TRkIOHandler::GetTimeout(TRkIOHandle &) { NotOverriden(); }
void TRkIOHandler::SetTimeout(TRkIOHandle &, Integer) { NotOverriden(); }

void TRkIOHandler::SetConnectUntil(TConnectDeadline Value) noexcept {
  // The optional is flattened to one tick count so that it fits a single atomic; ConnectUntil
  // turns the smallest rep value back into nullopt.
  FConnectUntil =
      Value ? Value->time_since_epoch().count() : std::numeric_limits<std::chrono::steady_clock::rep>::min();
}

TRkIOHandler::TConnectDeadline TRkIOHandler::ConnectUntil() const noexcept {
  // One load feeds both the test and the result, so a SetConnectUntil on another thread in between
  // cannot mix two deadlines.
  const auto Ticks = FConnectUntil.load();
  if (Ticks == std::numeric_limits<std::chrono::steady_clock::rep>::min()) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(Ticks));
}

// ---------------------------------------------------------------------------------------
// TRkVioHandler

TRkVioHandler::TRkVioHandler(String Hostname, Integer Port, TRkIOHandler *IOHandler, const THttpOptions *HttpOptions,
                             const TProxyOptions *ProxyOptions, const TSSLOptions *SSLOptions,
                             const TSSHOptions *SSHOptions, TIPVersion IPVersion)
    : FIOHandler(IOHandler), FHostname(std::move(Hostname)), FPort(Port), FIPVersion(IPVersion) {
  if (FIOHandler == nullptr) {
    throw EAssertionFailed("The transport needs an I/O handler");
  }
  if (HttpOptions != nullptr) {
    FHttpOptions.Assign(HttpOptions);
  }
  if (ProxyOptions != nullptr) {
    FProxyOptions.Assign(ProxyOptions);
  }
  if (SSLOptions != nullptr) {
    FSSLOptions.Assign(SSLOptions);
  }
  if (SSHOptions != nullptr) {
    FSSHOptions.Assign(SSHOptions);
  }
}

TRkVioHandler::~TRkVioHandler() {
  // DestroyTransport has to run while FHandle is still set and before the base destructor starts,
  // since from there virtual calls no longer reach the overrides of this class.
  DestroyTransport();
  FHandle.reset();
}

Integer TRkVioHandler::GetTimeout() { return FHandle ? FIOHandler->GetTimeout(*FHandle) : FTimeout; }

void TRkVioHandler::SetTimeout(Integer Value) {
  // With a handle the value goes to that connection alone and FTimeout stays as it was for the
  // next Connect: 30 set before connecting and 60 afterwards reconnects with 30.
  if (FHandle) {
    FIOHandler->SetTimeout(*FHandle, Value);
  } else {
    FTimeout = Value;
  }
}

Integer TRkVioHandler::GetReceiveTimeout() { return GetTimeout(); }
void TRkVioHandler::SetReceiveTimeout(Integer Value) { SetTimeout(Value); }

void TRkVioHandler::Connect() {
  TRkVio::TryConnect();
  // The old handle goes first, so if the handler's Connect throws, the transport is left without a
  // handle rather than with a stale one.
  FHandle.reset();
  FIOHandler->SetConnectTimeout(FTimeout);
  // An explicit deadline wins over the time-out. Without one, FTimeout = 15 gives a deadline 15
  // seconds from now, and 0 stores nullopt, which clears the deadline a previous Connect left in
  // the handler.
  if (FConnectUntil) {
    FIOHandler->SetConnectUntil(FConnectUntil);
  } else if (FTimeout > 0) {
    FIOHandler->SetConnectUntil(std::chrono::steady_clock::now() + std::chrono::seconds(FTimeout));
  } else {
    FIOHandler->SetConnectUntil(std::nullopt);
  }
  FHandle =
      FIOHandler->Connect(FHostname, FPort, &FHttpOptions, &FProxyOptions, &FSSLOptions, &FSSHOptions, FIPVersion);
  if (FHandle && FTimeout > 0) {
    FIOHandler->SetTimeout(*FHandle, FTimeout);
  }
}

void TRkVioHandler::Close() {
  if (FHandle) {
    // The handle object stays in FHandle after this, so later calls still go to the handler until
    // Connect replaces it or the destructor frees it.
    FIOHandler->Disconnect(*FHandle);
  }
}

Integer TRkVioHandler::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  return FHandle ? FIOHandler->ReadNoWait(*FHandle, Buffer, Offset, Count) : 0;
}

Integer TRkVioHandler::WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) {
  return FHandle ? FIOHandler->Write(*FHandle, Buffer, Offset, Count) : 0;
}

Integer TRkVioHandler::Read(Byte *Buffer, Integer Offset, Integer Count) {
  // Runs the base class's read rather than the handler's own Read, while ReadNoWait and both
  // writes go straight to the handler.
  return FHandle ? TRkVio::Read(Buffer, Offset, Count) : 0;
}

Integer TRkVioHandler::Write(const Byte *Buffer, Integer Offset, Integer Count) {
  return FHandle ? FIOHandler->Write(*FHandle, Buffer, Offset, Count) : 0;
}

bool TRkVioHandler::WaitForData(Integer MillisecondsTimeout) {
  return FHandle ? FIOHandler->WaitForData(*FHandle, MillisecondsTimeout) : false;
}

std::shared_ptr<INvAsyncResult> TRkVioHandler::BeginReceive(TBytes &, Integer, Integer, AsyncCallback, void *) {
  throw Exception("Input/Output error");
}

Integer TRkVioHandler::EndReceive(const std::shared_ptr<INvAsyncResult> &) { throw Exception("Input/Output error"); }

bool TRkVioHandler::IsSecure() { return FHandle ? FIOHandler->GetIsSecure(*FHandle) : false; }

void TRkVioHandler::SetIsSecure(bool Value) {
  if (FHandle) {
    FIOHandler->SetIsSecure(*FHandle, Value);
  }
}

void TRkVioHandler::Renegotiate() {
  if (FHandle) {
    FIOHandler->Renegotiate(*FHandle);
  }
}

}  // namespace qn
