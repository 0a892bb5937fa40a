/*
 * Turns stream calls into HTTP requests to a script URL, told apart by the letter after "a=".
 * Connect runs a start request on a helper thread while test requests with the same id ask for the
 * session number, which later URLs carry as "port=". A read keeps an unfinished reply for the next
 * call, a write waits for the script's answer to each piece, and a background thread sends a
 * request when the tunnel has been idle for long. An exception in a read or write goes through
 * Fail, which closes the tunnel and keeps the text until the next Connect.
 */
#include "http/RkVioHttp.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <utility>

#include "base/RkFunctions.h"
#include "runtime/SyncObjs.h"

namespace qn {

namespace {

// Joins two numbers from 0 to 999999, for example "48213_907". The seed mixes the clock with
// random_device, so tunnels created at the same moment are unlikely to share an id.
String SessionIdentifier() {
  std::mt19937 Gen(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   std::random_device{}());
  std::uniform_int_distribution<int> D(0, 999999);
  const int A = D(Gen);
  const int B = D(Gen);
  return IntToStr(A) + u"_" + IntToStr(B);
}

String QueryValue(StringView Text) {
  // Host names are plain, but what comes from a connection string is encoded all the same.
  return TNvHttpWebRequest::FormEncode(Text);
}

}  // namespace

Cardinal TRkVioHttp::GetTickCountNow() noexcept { return GetTickCount(); }

String TRkVioHttp::NormaliseUrl(StringView Url) {
  String U = Trim(Url);
  // The size test comes first because size() - 4 would wrap round on a shorter text. An empty URL
  // stays empty, "host/tunnel" becomes "host/tunnel/" and "host/tunnel.php" is kept.
  const bool Php = U.size() >= 4 && U.compare(U.size() - 4, 4, u".php") == 0;
  if (!U.empty() && U.back() != u'/' && !Php) {
    U += u'/';
  }
  return U;
}

TRkVioHttp::TRkVioHttp(TRkIOHandler *IOHandler, const THttpOptions *HttpOptions, const TProxyOptions *ProxyOptions,
                       String Hostname, Integer Port, TIPVersion IPVersion)
    : FIOHandler(IOHandler), FIPVersion(IPVersion) {
  // The options are copied, so the caller's objects need not outlive the tunnel; a null pointer
  // leaves the defaults.
  if (HttpOptions != nullptr) {
    FHttpOptions.SetEnabled(HttpOptions->Enabled());
    FHttpOptions.SetUrl(HttpOptions->Url());
    FHttpOptions.SetUsername(HttpOptions->Username());
    FHttpOptions.SetPassword(HttpOptions->Password());
    FHttpOptions.SetTrustServerCertificate(HttpOptions->TrustServerCertificate());
    FHttpOptions.SetCA(HttpOptions->CA());
  }
  if (ProxyOptions != nullptr) {
    FProxyOptions = *ProxyOptions;
  }
  FUrl = NormaliseUrl(FHttpOptions.Url());
  // One id goes into both URLs, so that a test request can be matched to the start request it
  // belongs to.
  const String Id = SessionIdentifier();
  const String Target = u"&s=" + QueryValue(Hostname) + u"&p=" + IntToStr(Port) + u"&id=" + Id;
  FStartUrl = FUrl + u"?a=c" + Target + u"&port=0";
  FTestUrl = FUrl + u"?a=t" + Target;
}

TRkVioHttp::~TRkVioHttp() {
  try {
    Close();
  } catch (...) {
  }
  // Close returns early on a tunnel already closed, and cannot join when it ran on the keep-alive
  // thread itself. The thread is therefore stopped here again: destroying a std::thread that is
  // still joinable ends the process.
  StopKeepAlive();
  DestroyTransport();
}

void TRkVioHttp::SetIPVersion(TIPVersion Value) {
  if (!FClosed) {
    SetLastError(u"Cannot change TCP/IP version for the active connection", 0);
    throw SocketException("Cannot change TCP/IP version for the active connection");
  }
  FIPVersion = Value;
}

std::unique_ptr<TNvHttpWebRequest> TRkVioHttp::CreateRequest(const String &URL) const {
  auto R = std::make_unique<TNvHttpWebRequest>(URL);
  R->IOHandler = FIOHandler;
  R->IPVersion = FIPVersion;
  R->SetReadWriteTimeout(FReceiveTimeout);
  TNvHttpRequestHead &H = R->Head();
  H.ContentType = u"application/octet-stream";
  // Reads and polls repeat the same URL for the whole session, so a cached reply would deliver old
  // bytes again.
  H.CachePolicy.Level = TNvRequestCacheLevel::clNoCacheNoStore;
  H.Credentials.UserName = FHttpOptions.Username();
  H.Credentials.Password = FHttpOptions.Password();
  H.Proxy.Address = FProxyOptions.Hostname();
  // Port 0 means that none was set; the request then keeps its own proxy port.
  if (FProxyOptions.Port() != 0) {
    H.Proxy.Port = FProxyOptions.Port();
  }
  H.Proxy.SocksVersion = FProxyOptions.SocksVersion();
  H.Proxy.Credentials().UserName = FProxyOptions.Username();
  H.Proxy.Credentials().Password = FProxyOptions.Password();
  const bool Trust = FHttpOptions.TrustServerCertificate();
  R->SSLOptions.SetIgnoreServerCertificateValidity(Trust);
  R->SSLOptions.SetIgnoreServerCertificateConstraints(Trust);
  R->SSLOptions.SetTrustServerCertificate(Trust);
  if (!Trust) {
    // As under verify-full: the certificate must name the host of each attempt (DNS name or
    // address), a redirect's included.
    R->SSLOptions.SetCA(FHttpOptions.CA());
    R->BeforeSendRequest = [](TNvHttpWebRequest &Sender) {
      Sender.SSLOptions.SetIdentityDNSName(std::as_const(Sender).Head().HostName());
    };
  }
  return R;
}

// Needs the session number that a test reply stored in FPortID: with 40001 a poll ends in
// "?a=s&port=40001". The letters passed in are r to read, w to write, s to poll for data, l to
// keep alive and x to end.
String TRkVioHttp::ActionUrl(char Action) const {
  return FUrl + u"?a=" + static_cast<WideChar>(Action) + u"&port=" + IntToStr(FPortID.load());
}

void TRkVioHttp::CheckResponse(TNvHttpWebResponse &Response) {
  try {
    Byte Flag[3];
    Integer Got = 0;
    // One ReadBuffer call may return fewer bytes than asked for, so the flag is collected in a
    // loop. Exactly three bytes are taken, which leaves the payload for the caller.
    while (Got < 3) {
      const Integer N = Response.ReadBuffer(Flag, Got, 3 - Got);
      if (N <= 0) {
        break;
      }
      Got += N;
    }
    if (Got < 3) {
      throw HttpException("Invalid script response. Failed to read success flag");
    }
    const String Text = AsciiToString(AnsiStringView(reinterpret_cast<const char *>(Flag), 3));
    if (SameText(Text, u"OK:")) {
      return;
    }
    // After "ER:" the rest of the body is the message. With another start the three bytes belong
    // to the text: a body of "<html>" gives "HTTP script unknown error: <html>". At most 1024
    // further bytes are taken.
    String Msg = SameText(Text, u"ER:") ? String() : u"HTTP script unknown error: " + Text;
    Byte More[1024];
    Integer M = 0;
    while (M < 1024) {
      const Integer N = Response.ReadBuffer(More, M, 1024 - M);
      if (N <= 0) {
        break;
      }
      M += N;
    }
    Msg += Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(More), static_cast<size_t>(M)));
    throw HttpException(Msg.empty() ? String(u"HTTP script reported error") : Msg);
  } catch (...) {
    // An error from Close is swallowed here so that the throw below passes on the script's error.
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

void TRkVioHttp::ParseConnectResponse(const AnsiString &Payload) {
  const char *Bad = "Invalid HTTP script response on connection";
  if (Payload.size() < 4) {
    throw HttpException(Bad);
  }
  // The search starts at index 1, so a line break in front of the first number does not end it;
  // Trim removes it later. Both numbers need a line break after them, and what follows the second
  // is ignored.
  const size_t First = Payload.find('\n', 1);
  if (First == AnsiString::npos) {
    throw HttpException(Bad);
  }
  const size_t Second = Payload.find('\n', First + 1);
  if (Second == AnsiString::npos) {
    throw HttpException(Bad);
  }
  Integer Port = 0;
  Integer S = 0;
  if (!TryStrToInt(Trim(AsciiToString(Payload.substr(0, First))), Port) ||
      !TryStrToInt(Trim(AsciiToString(Payload.substr(First + 1, Second - First - 1))), S)) {
    throw HttpException(Bad);
  }
  FPortID = Port;
  const Integer R = FReceiveTimeout > 0 ? FReceiveTimeout : 7;
  // Keeps a margin of one receive time-out before the script's limit of S seconds, or half of S
  // when S is short. With R = 30, S = 300 gives 270 and S = 40 gives 20; S = 1 gives 0, which is
  // raised to 1.
  S = S > 2 * R ? S - R : S / 2;
  if (S <= 0) {
    S = 1;
  }
  // Above 2147483 seconds the product would overflow an Integer, so the largest value is used.
  FScriptNotificationTime = S > 2147483 ? 2147483647 : S * 1000;
}

std::unique_ptr<TNvHttpWebResponse> TRkVioHttp::GetScriptResponse(std::unique_ptr<TNvHttpWebRequest> &Request,
                                                                  bool RaisePending, Integer Timeout) {
  if (RaisePending) {
    RaiseThreadException();
  }
  // A negative Timeout keeps the receive time-out that CreateRequest has set.
  if (Timeout >= 0) {
    Request->SetReadWriteTimeout(Timeout);
  }
  auto Response = Request->GetResponse();
  CheckResponse(*Response);
  return Response;
}

void TRkVioHttp::RaiseThreadException() {
  std::unique_ptr<Exception> E;
  {
    std::lock_guard<std::mutex> Guard(FExceptionLock);
    // Moving the exception out under the lock reports it once, and the throw happens after the
    // lock is released. The message is carried over, as a SocketException or else an
    // HttpException.
    E = std::move(FThreadException);
  }
  if (E) {
    if (dynamic_cast<SocketException *>(E.get()) != nullptr) {
      throw SocketException(E->Message());
    }
    throw HttpException(E->Message());
  }
}

void TRkVioHttp::Connect() {
  TRkVio::TryConnect();
  ClearLastError();
  FFailure.clear();
  // 2147484 seconds would overflow in milliseconds. A time-out of 0 makes LeftMs return -1, which
  // the loops below take as no limit.
  const Integer T = FConnectionTimeout >= 2147484 ? 2147483647 : FConnectionTimeout * 1000;
  // The connection time-out bounds the whole connect, every attempt included.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(T);
  auto LeftMs = [&]() -> Int64 {
    return T == 0 ? -1 : std::max<Int64>(0, std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count());
  };
  bool Connected = false;
  String StartError;
  for (int Attempt = 0; Attempt < 3 && !Connected && LeftMs() != 0; ++Attempt) {
    FPortID = 0;
    auto Start = CreateRequest(FStartUrl);
    Start->SetReadWriteTimeout(FConnectionTimeout > 0 ? FConnectionTimeout : 30);
    TManualResetEvent Sent(false);
    std::atomic<bool> Finished{false};
    std::atomic<Integer> StartStatus{0};
    Start->OnConnected = [&Sent](TNvHttpWebRequest &) { Sent.SetEvent(); };
    TNvHttpWebRequest *StartPtr = Start.get();
    String ThreadError;
    // The start request blocks its thread while the script holds it, so the tests run on this one.
    // The thread uses locals of this attempt by reference and must be joined before they go out of
    // scope. Sent is also set at its end, or a failed start would leave the wait below without a
    // signal.
    std::thread Connector([&] {
      try {
        auto Resp = StartPtr->GetResponse();
        StartStatus = Resp->StatusNumber();
      } catch (const Exception &E) {
        StartStatus = StartPtr->StatusNumber();
        ThreadError = E.Message();
      } catch (...) {
      }
      try {
        StartPtr->Disconnect();
      } catch (...) {
      }
      Finished = true;
      Sent.SetEvent();
    });
    Sent.WaitFor(static_cast<Integer>(LeftMs()));
    while (LeftMs() != 0) {
      try {
        auto Test = CreateRequest(FTestUrl + u"&port=" + IntToStr(FPortID.load()));
        const Int64 Left = LeftMs();
        // The remaining time is rounded up to whole seconds: 2500 ms gives 3, and 30 ms gives 1.
        auto Resp =
            GetScriptResponse(Test, true, Left < 0 ? 1 : static_cast<Integer>(std::max<Int64>(1, (Left + 999) / 1000)));
        AnsiString Payload(64, '\0');
        Integer Got = 0;
        while (Got < 64) {
          const Integer N = Resp->ReadBuffer(reinterpret_cast<Byte *>(Payload.data()), Got, 64 - Got);
          if (N <= 0) {
            break;
          }
          Got += N;
        }
        Payload.resize(static_cast<size_t>(Got));
        ParseConnectResponse(Payload);
        Connected = true;
        break;
      } catch (...) {
      }
      // Once the start request has ended without a good test, more tests are pointless and the
      // next attempt begins. Its error text is kept unless the status was 200.
      if (Finished) {
        StartError = StartStatus == 200 ? String() : ThreadError;
        break;
      }
      Sleep(50);
    }
    if (!Connected) {
      // Ends a start request that may still be waiting for the script, so that the join can
      // return.
      StartPtr->Abort();
    }
    Connector.join();
  }
  if (!Connected) {
    String Msg = u"Cannot establish HTTP connection";
    if (!StartError.empty()) {
      Msg += u": " + StartError;
    }
    SetLastError(Msg, 0);
    throw HttpException(Msg);
  }
  FClosed = false;
  // Joins a thread left from an earlier session, since assigning to a joinable std::thread ends
  // the process. It also sets FTimerTerminated, which is why the flag is cleared afterwards.
  StopKeepAlive();
  {
    std::lock_guard<std::mutex> Guard(FTimerLock);
    FTimerTerminated = false;
  }
  ResetNotificationTimer();
  FTimerThread = std::thread([this] { KeepAliveLoop(); });
}

void TRkVioHttp::KeepAliveLoop() {
  const Cardinal Interval = static_cast<Cardinal>(FScriptNotificationTime);
  const Cardinal Step = std::max<Cardinal>(Interval / 10, 1);
  std::unique_lock<std::mutex> Lock(FTimerLock);
  while (!FTimerTerminated) {
    // Stops waiting one step early. With an interval of 270000 ms the step is 27000, so the
    // request goes out after about 243000 ms without traffic; each successful read, write or poll
    // starts the count again.
    while (!FTimerTerminated && GetTickInterval(FPreviousTimeout.load(), GetTickCount()) + Step < Interval) {
      FTimerEvent.wait_for(Lock, std::chrono::milliseconds(Step));
    }
    if (FTimerTerminated) {
      return;
    }
    // The lock must be free during the request: a bad reply makes CheckResponse call Close, and
    // StopKeepAlive takes the same lock on this thread.
    Lock.unlock();
    SendNotification();
    Lock.lock();
  }
}

void TRkVioHttp::SendNotification() {
  if (FClosed) {
    return;
  }
  try {
    auto R = CreateRequest(ActionUrl('l'));
    auto Resp = GetScriptResponse(R, false, 30);
  } catch (const SocketException &E) {
    std::lock_guard<std::mutex> Guard(FExceptionLock);
    // No caller is waiting for this error, so it is stored; on a tunnel still open, the next data
    // request or write raises it through RaiseThreadException.
    FThreadException = std::make_unique<SocketException>(E.Message());
  } catch (const Exception &E) {
    std::lock_guard<std::mutex> Guard(FExceptionLock);
    FThreadException = std::make_unique<HttpException>(E.Message());
  } catch (...) {
  }
  // Also done after a failure, so the next try comes after another interval and not at once.
  ResetNotificationTimer();
}

void TRkVioHttp::StopKeepAlive() {
  {
    std::lock_guard<std::mutex> Guard(FTimerLock);
    FTimerTerminated = true;
  }
  FTimerEvent.notify_all();
  // Close can run on the keep-alive thread after a bad reply, and a thread cannot join itself. It
  // then leaves its loop through FTimerTerminated and is joined by the destructor or the next
  // Connect.
  if (FTimerThread.joinable() && FTimerThread.get_id() != std::this_thread::get_id()) {
    FTimerThread.join();
  }
}

void TRkVioHttp::Fail(const String &Text) {
  FFailure = u"HTTP tunnel failed, the connection is closed: " + Text;
  SetLastError(FFailure, 0);
  try {
    Close();
  } catch (...) {
  }
}

// Serves bytes from one reply at a time. A reply with 5000 data bytes read with Count 4096 gives
// 4096 and is kept; the next call gives the other 904 and drops it. On an error the bytes already
// copied are still returned, and later calls return 0 with the failure text.
Integer TRkVioHttp::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  if (!FFailure.empty()) {
    SetLastError(FFailure, 0);
    return 0;
  }
  if (FClosed || Count == 0) {
    return 0;
  }
  ClearLastError();
  // The wait's limit holds for this read only: a read after a wait without one asks on.
  const bool Limited = FReadLimited;
  FReadLimited = false;
  Integer Result = 0;
  try {
    bool Rest = false;
    // A reply without data (the script waited in vain) asks again, within the wait's limit.
    while (Result == 0 && !FClosed) {
      if (!FLastReadResponse) {
        FLastReadRequest = CreateRequest(ActionUrl('r'));
        FLastReadResponse = GetScriptResponse(FLastReadRequest, true, -1);
        ResetNotificationTimer();
      }
      TNvHttpWebResponse &R = *FLastReadResponse;
      while (Result < Count) {
        const Integer N = R.ReadBuffer(Buffer, Offset + Result, Count - Result);
        if (N <= 0) {
          break;
        }
        Result += N;
      }
      // Without a known length, data that is ready at this moment is the sign that the reply goes
      // on.
      Rest = R.ContentLength() >= 0 ? R.ContentRead() < R.ContentLength() : R.WaitForData(0);
      if (Result == 0 && Rest) {
        throw SocketException("the read reply ended before its length");
      }
      if (!Rest) {
        FLastReadResponse.reset();
        FLastReadRequest.reset();
      }
      if (Result == 0 && Limited && std::chrono::steady_clock::now() >= FReadUntil) {
        // Nothing is lost: the stream goes on with the next read.
        SetLastError(u"The HTTP tunnel sent no data within the time limit", ETIMEDOUT);
        return 0;
      }
    }
    TNvHttpWebResponse *KeptResponse = FLastReadResponse.get();
    if (KeptResponse == nullptr) {
      return Result;
    }
    TNvHttpWebResponse &R = *KeptResponse;
    if (R.ContentLength() >= 0 && Result < Count && Rest) {
      // The body ended early: what the server sent after it is gone.
      throw SocketException("the read reply ended before its length");
    }
    if (!Rest) {
      FLastReadResponse.reset();
      FLastReadRequest.reset();
    }
  } catch (const Exception &E) {
    FLastReadResponse.reset();
    FLastReadRequest.reset();
    Fail(E.Message());
  }
  return Result;
}

Integer TRkVioHttp::WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) {
  if (!FFailure.empty()) {
    SetLastError(FFailure, 0);
    return 0;
  }
  if (FClosed || Count <= 0) {
    return 0;
  }
  Integer Result = 0;
  try {
    while (Result < Count) {
      // Each piece is a POST of its own, answered before the next is sent, which keeps the order:
      // 5000000 bytes go as 2097152, 2097152 and 805696. Result counts the confirmed pieces.
      const Integer Piece = std::min(Count - Result, MaxWritePiece);
      ClearLastError();
      RaiseThreadException();
      auto R = CreateRequest(ActionUrl('w'));
      R->Head().Method = TNvRequestMethod::rmPOST;
      R->Head().ContentLength = Piece;
      R->WriteBuffer(Buffer, Offset + Result, Piece);
      auto Resp = R->GetResponse();
      CheckResponse(*Resp);
      ResetNotificationTimer();
      Result += Piece;
    }
  } catch (const Exception &E) {
    // Whether the script passed on a piece that failed is unknown: the stream is broken.
    Fail(E.Message());
  }
  return Result;
}

// Polls until the script reports data. A negative limit waits without end, 0 sends no request, and
// a reply still being read counts as data.
bool TRkVioHttp::WaitForData(Integer MillisecondsTimeout) {
  if (FLastReadResponse) {
    return true;
  }
  if (MillisecondsTimeout == 0 || !FFailure.empty()) {
    return false;
  }
  // The wait ends at its time limit (a statement's Query Timeout), however long the script
  // holds each request; the read that follows keeps it.
  using Clock = std::chrono::steady_clock;
  const bool Limited = MillisecondsTimeout > 0;
  const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(Limited ? MillisecondsTimeout : 0);
  FReadLimited = Limited;
  FReadUntil = Until;
  auto OutOfTime = [&] { return Limited && Clock::now() >= Until; };
  while (!FClosed) {
    Integer WaitSeconds = 15;
    if (Limited) {
      const Int64 LeftMs = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count();
      if (LeftMs <= 0) {
        return false;
      }
      // The last request is shortened to fit the limit: of 20000 ms the first may take 15 seconds
      // and the next the remaining 5, while 2300 ms rounds up to 3.
      WaitSeconds = static_cast<Integer>(std::min<Int64>(15, (LeftMs + 999) / 1000));
    }
    try {
      auto R = CreateRequest(ActionUrl('s'));
      R->SetReadWriteTimeout(WaitSeconds);
      auto Resp = R->GetResponse();
      Byte Flag[3];
      Integer Got = 0;
      while (Got < 3) {
        const Integer N = Resp->ReadBuffer(Flag, Got, 3 - Got);
        if (N <= 0) {
          break;
        }
        Got += N;
      }
      if (Got < 3) {
        throw HttpException("Invalid script response. Failed to read success flag");
      }
      if (SameText(AsciiToString(AnsiStringView(reinterpret_cast<const char *>(Flag), 3)), u"OK:")) {
        break;
      }
    } catch (const HttpException &E) {
      if (OutOfTime()) {
        return false;
      }
      // Code 0 marks a bad script reply, not an HTTP status. True is returned after Fail so that
      // the caller goes on to read and gets the failure text; other errors lead to another poll.
      if (E.Code() == 0) {
        Fail(E.Message());
        return true;
      }
    } catch (...) {
      if (OutOfTime()) {
        return false;
      }
    }
  }
  if (FClosed) {
    return true;
  }
  ResetNotificationTimer();
  return true;
}

void TRkVioHttp::Close() {
  {
    std::lock_guard<std::mutex> Guard(FCloseLock);
    if (FClosed) {
      TRkVio::Close();
      return;
    }
    // The flag changes under the lock, so one caller alone sends the closing request. Both the
    // change and the unlocking must come before it: a bad reply makes CheckResponse call Close
    // again, which then returns early instead of looping or blocking on the lock.
    FClosed = true;
  }
  try {
    auto R = CreateRequest(ActionUrl('x'));
    auto Resp = GetScriptResponse(R, false, 1);
  } catch (...) {
  }
  TRkVio::Close();
  {
    std::lock_guard<std::mutex> Guard(FExceptionLock);
    FThreadException.reset();
  }
  StopKeepAlive();
  FLastReadResponse.reset();
  FLastReadRequest.reset();
}

}  // namespace qn
