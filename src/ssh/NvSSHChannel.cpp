/*
 * Opens one SSH channel over a client's connection and gives blocking reads and writes on it, plus
 * events. Connect picks the kind of channel, installs the callbacks, publishes the result in
 * FStream and waits for the server's answer. Each I/O method takes its own shared pointer through
 * Stream(), so a disconnect on another thread cannot free the channel under it. Arriving data goes
 * from the protocol channel to TReceiveHook, then DispatchAsyncReceive, then CallAsyncReceive.
 * FLock guards FStream, FLockEvents the two asynchronous handlers, and the hook's own lock the
 * link back to this object.
 */
#include "ssh/NvSSHChannel.h"

#include <limits>

#include "runtime/Abort.h"
#include "runtime/SyncObjs.h"
#include "ssh/NvSSHClient.h"

namespace qn {

// Counts itself in Running under the lock, then calls the owner with the lock released, so other
// threads can enter the hook meanwhile. The raised count is what keeps Target alive, because
// Withdraw does not return until it is back to 0.
void TNvSSHChannel::TReceiveHook::Dispatch() noexcept {
  TNvSSHChannel *Target;
  {
    std::lock_guard<std::mutex> G(Lock);
    Target = Owner;
    if (Target == nullptr) {
      return;
    }
    ++Running;
  }
  Target->DispatchAsyncReceive();
  {
    std::lock_guard<std::mutex> G(Lock);
    --Running;
  }
  Done.notify_all();
}

void TNvSSHChannel::TReceiveHook::Left() noexcept {
  TNvSSHChannel *Target;
  {
    std::lock_guard<std::mutex> G(Lock);
    Target = Owner;
    if (Target == nullptr) {
      return;
    }
    ++Running;
  }
  // The exception must stop here: it would otherwise end the process at the noexcept boundary, and
  // Running would never be lowered.
  try {
    Target->ChannelLeft();
  } catch (...) {
    HandleNvException(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> G(Lock);
    --Running;
  }
  Done.notify_all();
}

void TNvSSHChannel::ChannelLeft() {
  if (OnDisconnect) {
    OnDisconnect(*this);
  }
  if (AfterChannelDisconnect) {
    AfterChannelDisconnect(*this, FChannelInfo);
  }
}

void TNvSSHChannel::DataFromClient(const void *Buffer, Integer Count) {
  if (OnDataFromClient && Count > 0) {
    OnDataFromClient(*this, FChannelInfo, std::span<const Byte>(static_cast<const Byte *>(Buffer), Count));
  }
}

// Splits at the first "=" only, so "A=b=c" sends the name A with the value "b=c", and "=x" is
// skipped for its empty name.
void TNvSSHChannel::SendEnvironment(TSsh2Channel &Channel) {
  for (const String &Line : FEnvironment) {
    const size_t Eq = Line.find(u'=');
    const String Name = Trim(Eq == String::npos ? Line : Line.substr(0, Eq));
    const String Value = Eq == String::npos ? String() : Trim(Line.substr(Eq + 1));
    if (!Name.empty()) {
      Channel.SendEnvironmentVariable(Name, Value);
    }
  }
}

// Clearing Owner turns later calls away, and the wait lets those already inside finish. It must
// not be reached from a handler that Dispatch or Left is running on the same thread: Running would
// stay at 1 and the wait would never end.
void TNvSSHChannel::TReceiveHook::Withdraw() noexcept {
  std::unique_lock<std::mutex> L(Lock);
  Owner = nullptr;
  Done.wait(L, [&] { return Running == 0; });
}

TNvSSHChannel::TNvSSHChannel() : FHook(std::make_shared<TReceiveHook>()) {
  FHook->Owner = this;
  TNvSSHChannelInfoUtils::SetSSHChannel(FChannelInfo, this);
}

TNvSSHChannel::~TNvSSHChannel() {
  // Withdrawing comes first, so the disconnects below can no longer fire OnDisconnect or
  // AfterChannelDisconnect on an object being destroyed.
  FHook->Withdraw();
  try {
    SetClient(nullptr);
    // SetClient returns early when no client is set, so the stream is closed here for that case;
    // after a full SetClient this finds FStream empty and does nothing.
    DoDisconnect();
  } catch (...) {
  }
  try {
    // The receive side no longer calls in (withdrawn above); a notification still queued
    // must not run on a freed channel, and one running elsewhere is waited for.
    RemoveAsyncEvent(TNotifyMethod::Of<&TNvSSHChannel::CallAsyncReceive>(this));
  } catch (...) {
  }
}

// As in the destination setters, the comparison comes first, so assigning the present value to an
// open channel does not raise.
void TNvSSHChannel::SetEventsCallMode(TNvEventCallMode Value) {
  if (Value != FEventsCallMode) {
    CheckInactive();
    FEventsCallMode = Value;
  }
}

void TNvSSHChannel::SetOnAsyncReceive(TAsyncReceiveEvent Handler) {
  // Worked out before the move below, which leaves Handler unusable for the test.
  const bool Queued = Handler && FEventsCallMode == TNvEventCallMode::ecAsynchronous;
  {
    std::lock_guard<std::mutex> G(FLockEvents);
    FOnAsyncReceive = std::move(Handler);
  }
  if (Queued) {
    StartAsyncEventProcessor();
  }
}

void TNvSSHChannel::SetOnAsyncError(TAsyncErrorEvent Handler) {
  std::lock_guard<std::mutex> G(FLockEvents);
  FOnAsyncError = std::move(Handler);
}

// FLockEvents is released before delivery because CallAsyncReceive takes it again; in ecDirectly
// mode that happens on this same thread, and the mutex is not recursive.
void TNvSSHChannel::DispatchAsyncReceive() noexcept {
  {
    std::lock_guard<std::mutex> G(FLockEvents);
    if (!FOnAsyncReceive) {
      return;
    }
  }
  try {
    switch (FEventsCallMode) {
      case TNvEventCallMode::ecAsynchronous:
        QueueAsyncEvent(TNotifyMethod::Of<&TNvSSHChannel::CallAsyncReceive>(this));
        break;
      case TNvEventCallMode::ecSynchronous:
        SynchronizeEvent(TNotifyMethod::Of<&TNvSSHChannel::CallAsyncReceive>(this));
        break;
      case TNvEventCallMode::ecDirectly:
        CallAsyncReceive();
        break;
    }
  } catch (...) {
    // The receiving thread carries the whole connection: report, never unwind it.
    HandleNvException(std::current_exception());
  }
}

void TNvSSHChannel::CallAsyncReceive() {
  TAsyncReceiveEvent Handler;
  TAsyncErrorEvent OnError;
  {
    std::lock_guard<std::mutex> G(FLockEvents);
    // Copies are taken so that a handler can replace either handler while it runs, without a
    // deadlock and without destroying the function being executed.
    Handler = FOnAsyncReceive;
    OnError = FOnAsyncError;
  }
  if (!Handler) {
    return;
  }
  // Nothing of the channel is touched after the handler: it may free the channel.
  try {
    Handler(*this);
  } catch (const EAbort &) {
    // a silent abort ends the handler and nothing else
  } catch (const std::exception &E) {
    if (OnError) {
      try {
        OnError(*this, E);
      } catch (...) {
        HandleNvException(std::current_exception());
      }
    }
  }
}

void TNvSSHChannel::CheckInactive() {
  if (Connected()) {
    throw ENvError(TNvErrorCode::seClientOpened);
  }
}

// The old client forgets the channel before the stream is closed and the pointer changes, so at no
// time do two clients list it.
void TNvSSHChannel::SetClient(TNvSSHClient *Value) {
  if (Value == FClient) {
    return;
  }
  if (FClient != nullptr) {
    FClient->UnregisterChannel(this);
  }
  DoDisconnect();
  FClient = Value;
  if (FClient != nullptr) {
    FClient->RegisterChannel(this);
  }
}

// Unlike SetClient this does not call back into the client to unregister. Errors in closing are
// dropped so that FClient is cleared in every case.
void TNvSSHChannel::DetachClient() {
  try {
    DoDisconnect();
  } catch (...) {
  }
  FClient = nullptr;
}

void TNvSSHChannel::SetDestHost(const String &Value) {
  if (Value != FDestHost) {
    CheckInactive();
    FDestHost = Value;
  }
}

void TNvSSHChannel::SetDestPort(Integer Value) {
  if (Value != FDestPort) {
    CheckInactive();
    FDestPort = Value;
  }
}

// Turns seconds into milliseconds in 64 bits, then clamps: 30 gives 30000, a negative timeout
// gives 0, and 3000000 would give 3000000000, which a 32-bit Integer cannot hold, so its maximum
// is returned. Callers that cast the result back to Integer rely on this.
Cardinal TNvSSHChannel::WaitLimit() const noexcept {
  const Int64 Ms = static_cast<Int64>(FTimeout) * 1000;
  if (Ms > std::numeric_limits<Integer>::max()) {
    return static_cast<Cardinal>(std::numeric_limits<Integer>::max());
  }
  return Ms < 0 ? 0 : static_cast<Cardinal>(Ms);
}

void TNvSSHChannel::SetTimeout(Integer Value) {
  FTimeout = Value;
  if (auto S = Stream()) {
    S->SetTimeout(static_cast<Integer>(WaitLimit()));
  }
}

std::shared_ptr<TSsh2Channel> TNvSSHChannel::Stream() {
  std::lock_guard<std::mutex> G(FLock);
  return FStream;
}

// Ended means that no more will arrive; bytes already buffered may still be waiting, which is why
// the readers go on to Read after this test.
bool TNvSSHChannel::ReceiveEnded(TSsh2Channel &C) { return C.IsEOF() || C.IsClosed(); }

bool TNvSSHChannel::Connected() {
  auto S = Stream();
  return S && S->Ready() && !S->IsClosed();
}

void TNvSSHChannel::Connect() {
  if (Connected()) {
    return;
  }
  // Fires before the client is checked, so the handler can still assign one.
  if (OnConnect) {
    OnConnect(*this);
  }
  if (FClient == nullptr) {
    throw ENvError(TNvErrorCode::seClientNotDefined);
  }
  FClient->Connect();
  // Connected() was false above, but FStream may still hold a channel that has closed; it is
  // disposed of before a new one is made.
  DoDisconnect();
  // Without a stored request, only an empty host together with port -1 means a session; an empty
  // host with port 0 still takes the ForwardPort branch below. This is read here because the
  // request is cleared before the channel is made.
  const bool Session = FChannelRequest ? FChannelRequest->ChannelType == TNvChannelType::ctSession
                                       : FDestHost.empty() && FDestPort == -1;
  TNvSSHChannelInfoUtils::SetClientInfo(FChannelInfo, &FClient->ClientInfo());
  TNvSSHChannelInfoUtils::SetDestHost(FChannelInfo, FDestHost);
  TNvSSHChannelInfoUtils::SetDestPort(FChannelInfo, FDestPort);
  TNvSSHChannelInfoUtils::SetRemote(
      FChannelInfo, FChannelRequest && FChannelRequest->ChannelType == TNvChannelType::ctForwardedRemoteToLocal);
  TNvSSHChannelInfoUtils::SetIsSession(FChannelInfo, Session);
  bool Direct = false;
  if (BeforeChannelConnect) {
    BeforeChannelConnect(*this, FChannelInfo, Direct);
  }
  TNvSSHChannelInfoUtils::SetDirect(FChannelInfo, Direct);
  std::shared_ptr<TSsh2Channel> Channel;
  {
    // The connection stays while the channel is made and enters its table (a flow's thread
    // may open while another disconnects the client); once in, the connection's end
    // detaches it.
    std::lock_guard<std::recursive_mutex> G(FClient->FLockConnection);
    TSsh2Connection *Connection = FClient->Connected() ? FClient->Connection() : nullptr;
    if (Connection == nullptr) {
      throw ENvError(TNvErrorCode::seConnectionNotDefined);
    }
    if (FChannelRequest) {
      // Copied and cleared before confirming, so a request is used once even when ConfirmChannel
      // raises.
      const TChannelRequest Request = *FChannelRequest;
      FChannelRequest.reset();
      Channel = Connection->ConfirmChannel(Request);
    } else if (!FDestHost.empty() || FDestPort != -1) {
      // The originator is this side's loopback end, as a forwarding client would name it.
      Channel = Connection->ForwardPort(FDestHost, FDestPort, u"127.0.0.1", 4000);
    } else {
      Channel = Connection->OpenSession();
    }
  }
  Channel->SetTimeout(static_cast<Integer>(WaitLimit()));
  // The processor's thread lives as long as the process: only a channel that is to queue
  // notifications starts it.
  bool Notifies;
  {
    std::lock_guard<std::mutex> G(FLockEvents);
    Notifies = static_cast<bool>(FOnAsyncReceive);
  }
  if (Notifies && FEventsCallMode == TNvEventCallMode::ecAsynchronous) {
    StartAsyncEventProcessor();
  }
  // The callbacks hold the hook, not this object, so one that comes after the destructor finds
  // Owner null and returns.
  Channel->SetOnReceiveData([Hook = FHook](TReceiveBuffer &) { Hook->Dispatch(); });
  Channel->SetOnDisconnect([Hook = FHook](TSsh2Channel &) { Hook->Left(); });
  {
    std::lock_guard<std::mutex> G(FLock);
    // Published before the wait, so that Disconnect on another thread can close a channel still
    // being opened, and the failure paths below can close it through DoDisconnect.
    FStream = Channel;
  }
  if (!Channel->WaitForReady(WaitLimit())) {
    DoDisconnect();
    throw ENvError(TNvErrorCode::seConnectionTimeout);
  }
  if (!Channel->Ready()) {
    // The reason is fetched before DoDisconnect disposes of the channel.
    const String Why = Channel->ErrorMsg();
    DoDisconnect();
    throw ENvError::CreateFmt(Why.empty() ? NvErrorMessage(TNvErrorCode::seOpenChannelError) : Why, {},
                              TNvErrorCode::seOpenChannelError);
  }
  SendEnvironment(*Channel);
}

void TNvSSHChannel::SetChannelRequest(const TChannelRequest &Request) {
  CheckInactive();
  FChannelRequest = Request;
}

void TNvSSHChannel::Disconnect() { DoDisconnect(); }

void TNvSSHChannel::SendEOF() {
  if (auto S = Stream(); S && S->Ready() && !S->IsClosed()) {
    S->SendEOF();
  }
}

void TNvSSHChannel::Shutdown(Cardinal Milliseconds) {
  if (auto S = Stream(); S && S->Ready() && !S->IsClosed()) {
    try {
      S->SendEOF();
      const Cardinal Start = GetTickCount();
      // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
      // is 32 ms. With Milliseconds 0 the loop is skipped and the channel closes right after the
      // end of file.
      while (!ReceiveEnded(*S) && GetTickCount() - Start < Milliseconds) {
        // A null buffer discards what has arrived; the wait after it is cut into 50 ms slices so
        // that the deadline and the end of data are checked again.
        S->Read(nullptr, std::numeric_limits<Integer>::max());
        S->Readable(std::numeric_limits<Integer>::max(), 50);
      }
    } catch (const Exception &) {
      // the session failed meanwhile: nothing more to wait for
    }
  }
  DoDisconnect();
}

// Moving the pointer out under FLock means that of several concurrent callers just one closes the
// channel. Close and Dispose run after the lock is released, so a handler that calls Connected()
// meanwhile does not block on it.
void TNvSSHChannel::DoDisconnect() {
  std::shared_ptr<TSsh2Channel> S;
  {
    std::lock_guard<std::mutex> G(FLock);
    S = std::move(FStream);
    FStream.reset();
  }
  if (!S) {
    return;
  }
  try {
    if (!S->IsClosed()) {
      S->Close();
    }
  } catch (const SocketException &) {
  }
  S->Dispose();
}

// Waits only when fewer than Count bytes are buffered and more can come: asked for 100 with 40
// buffered after the server's end of file, it returns 40 at once. A null Buffer raises even when
// Count is 0.
Integer TNvSSHChannel::ReadBuffer(void *Buffer, Integer Count) {
  if (Buffer == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  auto S = Stream();
  if (!S || Count <= 0) {
    return 0;
  }
  if (S->DataLength() < Count && !ReceiveEnded(*S)) {
    S->Readable(Count, WaitLimit());
  }
  const Integer N = S->Read(Buffer, Count);
  DataFromClient(Buffer, N);
  return N;
}

// Despite its name this can block for up to WaitLimit when nothing is buffered; with even one byte
// there it returns immediately.
Integer TNvSSHChannel::ReadNoWait(void *Buffer, Integer Count) {
  if (Buffer == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  auto S = Stream();
  if (!S || Count <= 0) {
    return 0;
  }
  if (S->DataLength() == 0 && !ReceiveEnded(*S)) {
    S->Readable(1, WaitLimit());
  }
  const Integer N = S->Read(Buffer, Count);
  DataFromClient(Buffer, N);
  return N;
}

Integer TNvSSHChannel::SkipBuffer(Integer Count) {
  auto S = Stream();
  if (!S || Count <= 0) {
    return 0;
  }
  if (S->DataLength() == 0 && !ReceiveEnded(*S)) {
    S->Readable(1, WaitLimit());
  }
  // The null buffer drops the bytes, and OnDataFromClient is not told of them.
  return S->Read(nullptr, Count);
}

String TNvSSHChannel::ReadString() {
  const Integer Waiting = InCount();
  if (Waiting <= 0) {
    return {};
  }
  AnsiString Bytes(static_cast<size_t>(Waiting), '\0');
  // Asks for no more than was already buffered, so ReadBuffer normally has no wait; the resize
  // trims the text if another reader took some bytes in between.
  Bytes.resize(static_cast<size_t>(ReadBuffer(Bytes.data(), Waiting)));
  return Utf8ToString(Bytes);
}

void TNvSSHChannel::WriteString(const String &Text) {
  const AnsiString Bytes = StringToUtf8(Text);
  // Empty text does not raise: 0 bytes sent is not less than 0.
  if (WriteBuffer(Bytes.data(), static_cast<Integer>(Bytes.size())) < static_cast<Integer>(Bytes.size())) {
    throw ENvError(TNvErrorCode::seCannotSendData);
  }
}

Integer TNvSSHChannel::GetRemainedWindowSize() {
  auto S = Stream();
  return S ? S->GetRemainedWindowSize() : 0;
}

Cardinal TNvSSHChannel::ExitStatusCode() {
  auto S = Stream();
  return S ? S->ExitStatusCode() : 0;
}

Integer TNvSSHChannel::WriteBuffer(const void *Buffer, Integer Count) {
  if (Buffer == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  auto S = Stream();
  if (!S || !S->Ready() || S->IsClosed() || Count <= 0) {
    return 0;
  }
  // The handler sees all Count bytes before sending, even if Transmit then reports fewer.
  if (OnDataToClient) {
    OnDataToClient(*this, FChannelInfo, std::span<const Byte>(static_cast<const Byte *>(Buffer), Count));
  }
  return S->Transmit(std::span<const uint8_t>(static_cast<const uint8_t *>(Buffer), static_cast<size_t>(Count)));
}

bool TNvSSHChannel::DataEnded() {
  auto S = Stream();
  return !S || ReceiveEnded(*S);
}

bool TNvSSHChannel::Readable(Integer DataLen, Cardinal Milliseconds) {
  auto S = Stream();
  if (!S) {
    return false;
  }
  // Tested before the end of data, so bytes buffered ahead of the server's close still count as
  // readable.
  if (S->DataLength() >= DataLen) {
    return true;
  }
  if (ReceiveEnded(*S) || Milliseconds == 0) {
    return false;
  }
  return S->Readable(DataLen, Milliseconds);
}

Integer TNvSSHChannel::InCount() {
  auto S = Stream();
  return S ? S->DataLength() : 0;
}

// Refusing null here lets Read and WriteBuffer use FChannel unchecked; the channel must outlive
// the stream.
TNvSSHStream::TNvSSHStream(TNvSSHChannel *Channel) : FChannel(Channel) {
  if (FChannel == nullptr) {
    throw ENvError(TNvErrorCode::seNotDirectChannel);
  }
}

Int64 TNvSSHStream::Size() const { throw Exception(u"SetSize not implemented"); }
Int64 TNvSSHStream::Position() const { throw Exception(u"Seek not implemented"); }
void TNvSSHStream::SetPosition(Int64) { throw Exception(u"Seek not implemented"); }

void TNvSSHStream::WriteBuffer(const void *Buffer, Integer Count) {
  // A closed channel takes 0 bytes, so any nonzero Count raises there, while a Count of 0 passes.
  if (FChannel->WriteBuffer(Buffer, Count) != Count) {
    throw ENvError(TNvErrorCode::seCannotSendData);
  }
}

}  // namespace qn
