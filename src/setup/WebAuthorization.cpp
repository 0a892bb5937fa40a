/*
 * Runs a browser sign-in: it opens the sign-in address, receives the browser's redirect on a
 * loopback port and hands the query to a provider. TWebOAuthProvider owns a listening
 * TOAuthThread; the TOAuthThreadManager starts one TOAuthCallbackThread per admitted connection
 * and passes on the first usable query. Connection threads are detached and keep the manager alive
 * through shared pointers; the manager's lock guards the callback, the thread list and the link to
 * the listener. SendOAuthRequest is the outgoing half: it calls a web service and splits the reply
 * into name=value strings.
 */
#include "setup/WebAuthorization.h"

#include <netinet/in.h>

#include <chrono>
#include <utility>

#include "odbc/transport/ODBC_SSLIOHandler.h"
#include "setup/HelpUtils.h"

namespace qn {

namespace {

using namespace std::chrono_literals;

constexpr size_t ReadBlock = 16384;
// How often waits look whether they were asked to stop.
constexpr Integer TickMs = 100;
constexpr Integer ReadWriteTimeoutSeconds = 30;

const char16_t *const LoopbackAddress = u"127.0.0.1";

// IsLoopback: an IPv4 address in 127.0.0.0/8.
bool IsLoopback(const TSockAddrBlock &Addr) noexcept {
  if (Addr.Family() != AF_INET) {
    return false;
  }
  const auto *In = reinterpret_cast<const sockaddr_in *>(&Addr.Addr);
  return (ntohl(In->sin_addr.s_addr) >> 24) == 127;
}

// Judges by the first four bytes, so ReadRequest waits for four before asking; a shorter piece of
// a good request would come out as unknown.
TOAuthRequestType DetectType(const AnsiString &Bytes) {
  if (Bytes.compare(0, 4, "GET ") == 0) {
    return TOAuthRequestType::rtGET;
  }
  if (Bytes.compare(0, 4, "POST") == 0) {
    return TOAuthRequestType::rtPOST;
  }
  return TOAuthRequestType::rtUnknown;
}

// ContentLength: the value of the Content-Length header line; 0 when absent or not a number.
Int64 ContentLength(AnsiStringView Header) {
  // Starting at the first line end skips the request line. Each round then moves to the line end
  // before the next line, and npos ends the loop.
  size_t Start = Header.find('\n');
  while (Start != AnsiStringView::npos && Start + 1 < Header.size()) {
    const size_t LineStart = Start + 1;
    size_t End = Header.find('\n', LineStart);
    AnsiStringView Line =
        Header.substr(LineStart, End == AnsiStringView::npos ? AnsiStringView::npos : End - LineStart);
    const size_t Colon = Line.find(':');
    if (Colon != AnsiStringView::npos && SameText(TrimView(Line.substr(0, Colon)), AnsiStringView("content-length"))) {
      Int64 Value = 0;
      return TryStrToInt64(TrimView(Line.substr(Colon + 1)), Value) && Value > 0 ? Value : 0;
    }
    Start = End;
  }
  return 0;
}

String ReplaceAll(StringView Text, char16_t From, StringView To) {
  String R;
  for (char16_t C : Text) {
    if (C == From) {
      R += To;
    } else {
      R += C;
    }
  }
  return R;
}

// Keeps empty pieces and returns at least one: "a&&b" gives "a", "" and "b", and an empty text
// gives one empty string.
std::vector<String> Split(StringView Text, char16_t Delimiter) {
  std::vector<String> R;
  size_t Start = 0;
  for (;;) {
    const size_t At = Text.find(Delimiter, Start);
    R.emplace_back(Text.substr(Start, At == StringView::npos ? StringView::npos : At - Start));
    if (At == StringView::npos) {
      return R;
    }
    Start = At + 1;
  }
}

void WipeText(String &S) noexcept {
  // Writes through a volatile pointer have to be carried out; plain ones just before clear() could
  // be dropped as having no effect.
  volatile char16_t *P = S.data();
  for (size_t I = 0; I < S.size(); ++I) {
    P[I] = 0;
  }
  S.clear();
}

}  // namespace

// ---- Requests and connection threads ------------------------------------------------------

AnsiString TOAuthRequest::RequestLine() const {
  const size_t End = Bytes.find_first_of("\r\n");
  return Bytes.substr(0, End);
}

TOAuthCallbackThread::TOAuthCallbackThread(std::shared_ptr<TOAuthThreadManager> Manager, std::unique_ptr<TRkVioTcp> Vio,
                                           String WebRedirectUrl)
    : FThreadManager(std::move(Manager)), FVio(std::move(Vio)), FWebRedirectUrl(std::move(WebRedirectUrl)) {}

TOAuthCallbackThread::~TOAuthCallbackThread() {
  try {
    FVio.reset();
  } catch (...) {
  }
}

void TOAuthCallbackThread::Start() {
  // The captured shared pointer keeps this object alive until the detached thread is through, so a
  // shared_ptr must already own the object when Start is called. An exception leaving the thread
  // would end the process, hence the catch around Execute.
  std::thread([Self = shared_from_this()]() noexcept {
    try {
      Self->Execute();
    } catch (...) {
    }
    // Reached after a failed Execute too; a thread left in the list would go on taking one of the
    // limited places.
    Self->FThreadManager->RemoveCallbackThread(Self.get());
  }).detach();
}

void TOAuthCallbackThread::Terminate() {
  // The flag goes up before the close, so a wait broken off by the close finds the thread already
  // marked as ended.
  FTerminated = true;
  try {
    FVio->Close();
  } catch (...) {
  }
}

// Appends at most one block and tells whether the buffer grew. False covers a full buffer, a stop
// request, the deadline, a failed wait and a closed peer alike; ReadRequest judges by what has
// arrived.
bool TOAuthCallbackThread::ReadMore(AnsiString &Buffer) {
  if (Buffer.size() >= MaxRequestSize) {
    return false;
  }
  while (!Terminated() && std::chrono::steady_clock::now() < FDeadline) {
    bool Ready = false;
    try {
      // Waiting in slices of 100 ms lets the loop notice a stop request or the deadline while the
      // peer sends nothing.
      Ready = FVio->WaitForData(TickMs);
    } catch (const std::exception &) {
      return false;
    }
    if (!Ready) {
      continue;
    }
    const size_t Have = Buffer.size();
    Byte Block[ReadBlock];
    const Integer N = FVio->ReadNoWait(Block, 0, static_cast<Integer>(sizeof Block));
    if (N <= 0) {
      return false;  // the peer closed: what came is all there is
    }
    Buffer.append(reinterpret_cast<const char *>(Block), static_cast<size_t>(N));
    return Buffer.size() > Have;
  }
  return false;
}

// Reads up to the blank line that ends the header and then, for a POST, the announced number of
// body bytes. An early end leaves HeaderLength at 0, and a short or oversized body sets rtUnknown;
// Execute hands on neither.
TOAuthRequest TOAuthCallbackThread::ReadRequest() {
  TOAuthRequest R;
  AnsiString &B = R.Bytes;
  while (ReadMore(B)) {
    if (B.size() >= 4) {
      R.Type = DetectType(B);
      // Searched from the start again, since the four bytes may be split between two blocks. In
      // "GET / HTTP/1.1\r\n\r\n" they stand at 14, so HeaderLength becomes 18.
      const size_t End = B.find("\r\n\r\n");
      if (End != AnsiString::npos) {
        R.HeaderLength = End + 4;
      }
      if (R.Type == TOAuthRequestType::rtUnknown || R.HeaderLength != 0) {
        break;
      }
    }
  }
  if (R.Type == TOAuthRequestType::rtPOST && R.HeaderLength != 0) {
    const Int64 Length = ContentLength(AnsiStringView(B).substr(0, R.HeaderLength));
    // Tested before the sum below, so a huge announced length can neither overflow it nor keep the
    // thread reading.
    if (Length > static_cast<Int64>(MaxRequestSize)) {
      R.Type = TOAuthRequestType::rtUnknown;
      return R;
    }
    const size_t Want = R.HeaderLength + static_cast<size_t>(Length);
    while (B.size() < Want && ReadMore(B)) {
    }
    if (B.size() < Want) {
      R.Type = TOAuthRequestType::rtUnknown;  // cut short: not the request it announced
    } else {
      B.resize(Want);
    }
  }
  return R;
}

// "GET /cb?code=7#x HTTP/1.1" gives "code=7". A POST, a line without " HTTP/" or a target without
// "?" gives an empty string, which Execute does not hand on.
String TOAuthCallbackThread::ExtractQuery(const TOAuthRequest &Request) {
  if (Request.Type != TOAuthRequestType::rtGET) {
    return String();
  }
  // "GET target HTTP/1.1": the target's query, without a fragment.
  const String Line = Utf8ToString(Request.RequestLine());
  const size_t Begin = Line.find(u' ');
  const size_t End = Line.rfind(u" HTTP/");
  if (Begin == String::npos || End == String::npos || End <= Begin) {
    return String();
  }
  const String Target = Line.substr(Begin + 1, End - Begin - 1);
  const size_t Mark = Target.find(u'?');
  if (Mark == String::npos) {
    return String();
  }
  return Target.substr(Mark + 1,
                       Target.find(u'#', Mark) == String::npos ? String::npos : Target.find(u'#', Mark) - Mark - 1);
}

// Gives a maker instead of a thread: the manager calls it for each admitted connection, and
// make_shared provides the ownership that Start needs.
TOAuthCallbackThreadClass TOAuthCallbackThread::Class() {
  return [](std::shared_ptr<TOAuthThreadManager> Manager, std::unique_ptr<TRkVioTcp> Vio,
            const String &WebRedirectUrl) -> std::shared_ptr<TOAuthCallbackThread> {
    return std::make_shared<TOAuthCallbackThread>(std::move(Manager), std::move(Vio), WebRedirectUrl);
  };
}

// The header announces no length, so the browser takes the end of the connection as the end of the
// page. After 10 seconds the page leads on to the redirect address.
AnsiString TOAuthCallbackThread::ReplyPage(const String &WebRedirectUrl) {
  return "HTTP/1.1 200 OK\r\n\r\n<html><head><meta http-equiv='refresh' content='10;url=" +
         StringToUtf8(WebRedirectUrl) + "'></head><body>Please return to the application.</body></html>";
}

void TOAuthCallbackThread::SendReply() noexcept {
  try {
    const AnsiString Page = ReplyPage(FWebRedirectUrl);
    FVio->Write(reinterpret_cast<const Byte *>(Page.data()), 0, static_cast<Integer>(Page.size()));
    // Unread request bytes would make the close a reset that can destroy the reply in
    // flight: end the sending side and let the browser close first.
    FVio->HalfClose();
    Byte Sink[1024];
    // Bounds the wait for a browser that keeps its side open; what still comes in is read and
    // thrown away.
    const auto Until = std::chrono::steady_clock::now() + 1s;
    while (!Terminated() && std::chrono::steady_clock::now() < Until) {
      if (FVio->WaitForData(TickMs) && FVio->ReadNoWait(Sink, 0, static_cast<Integer>(sizeof Sink)) <= 0) {
        break;
      }
    }
  } catch (...) {
  }
}

void TOAuthCallbackThread::Execute() {
  // A peer that sends part of a request and waits must not hold its place for ever.
  FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(RequestTimeLimitSeconds);
  TOAuthRequest Request;
  try {
    Request = ReadRequest();
  } catch (const std::exception &) {
    Request = TOAuthRequest();
  }
  FRequestRead = true;
  // Requests that are not a complete GET or POST hand nothing on, so they cannot use up the
  // sign-in's one result.
  String Text;
  if (Request.Type != TOAuthRequestType::rtUnknown && Request.Bytes.size() > 3 && Request.HeaderLength != 0) {
    try {
      Text = ExtractQuery(Request);
    } catch (const std::exception &) {
      Text.clear();
    }
  }
  if (!Terminated() && !Text.empty()) {
    // The callback runs inside this call, so the page below goes out after the provider has
    // finished with the query.
    FThreadManager->ReturnQuery(Text);
  }
  SendReply();
  try {
    FVio->Close();
  } catch (...) {
  }
}

// ---- The manager --------------------------------------------------------------------------

void TOAuthThreadManager::SetCallbackProc(TOAuthCallbackProc CallbackProc) {
  std::lock_guard<std::recursive_mutex> L(FLock);
  FCallbackProc = std::move(CallbackProc);
}

// Gives the first query to the callback and drops later ones. The lock is held while the callback
// runs: other threads that need the manager wait, while the callback's own thread may come back in
// because the mutex is recursive.
void TOAuthThreadManager::ReturnQuery(const String &QueryStr) {
  std::lock_guard<std::recursive_mutex> L(FLock);
  if (FOAuthThread == nullptr || FOAuthThread->Terminated() || !FCallbackProc) {
    return;
  }
  TOAuthCallbackProc Proc = std::move(FCallbackProc);
  // A moved-from std::function need not be empty, so it is cleared explicitly; the test above then
  // turns a second query away.
  FCallbackProc = nullptr;
  try {
    Proc(QueryStr);
  } catch (...) {
  }
}

void TOAuthThreadManager::AddCallbackThread() {
  std::lock_guard<std::recursive_mutex> L(FLock);
  if (FOAuthThread == nullptr || FOAuthThread->Terminated()) {
    return;
  }
  TSocketHandle NewSd = InvalidSocketHandle;
  std::unique_ptr<TSockAddrBlock> From;
  FOAuthThread->ListenSocket().Accept(NewSd, From);
  // Only programs on this machine may answer the sign-in, and only so many at once. Idle
  // connections must not keep the browser's out: the oldest one still waiting makes room.
  if (From && IsLoopback(*From) && FCallbackThreadList.size() >= MaxCallbackThreads &&
      FCallbackThreadList.size() < 2 * MaxCallbackThreads) {
    // New threads are appended at the end, so the first one found still reading is the oldest.
    for (const std::shared_ptr<TOAuthCallbackThread> &Old : FCallbackThreadList) {
      if (Old->Reading()) {
        Old->Terminate();
        break;
      }
    }
  }
  // Ended threads stay listed until they remove themselves, so live ones are counted apart. If the
  // limit were 4 with four threads reading, the oldest would be ended, Open would be 3 and the
  // newcomer would become the fifth entry; at eight entries nobody is admitted.
  size_t Open = 0;
  for (const std::shared_ptr<TOAuthCallbackThread> &Each : FCallbackThreadList) {
    Open += Each->Terminated() ? 0 : 1;
  }
  if (!From || !IsLoopback(*From) || Open >= MaxCallbackThreads ||
      FCallbackThreadList.size() >= 2 * MaxCallbackThreads) {
    // Nothing owns the accepted socket yet, so it is closed by hand.
    CloseSocket(NewSd);
    return;
  }
  std::unique_ptr<TRkVioTcp> Vio = FOAuthThread->ListenSocket().CreateNew(NewSd, std::move(From));
  // lock() turns the manager's weak pointer to itself into a shared one, so the manager lives as
  // long as this thread needs it, even past the listener.
  std::shared_ptr<TOAuthCallbackThread> Thread = FCallbackThreadClass(FSelf.lock(), std::move(Vio), FWebRedirectUrl);
  FCallbackThreadList.push_back(Thread);
  Thread->Start();
}

void TOAuthThreadManager::RemoveCallbackThread(TOAuthCallbackThread *CallbackThread) {
  // Declared before the lock guard and therefore destroyed after it: if this is the last
  // reference, the connection is torn down with the lock already free.
  std::shared_ptr<TOAuthCallbackThread> Last;
  std::lock_guard<std::recursive_mutex> L(FLock);
  for (auto It = FCallbackThreadList.begin(); It != FCallbackThreadList.end(); ++It) {
    if (It->get() == CallbackThread) {
      Last = std::move(*It);
      FCallbackThreadList.erase(It);
      break;
    }
  }
}

Integer TOAuthThreadManager::CallbackThreadCount() {
  std::lock_guard<std::recursive_mutex> L(FLock);
  return static_cast<Integer>(FCallbackThreadList.size());
}

void TOAuthThreadManager::TerminateCallbackThreads() {
  {
    // The lock ends with this block, because the threads need it to remove themselves during the
    // wait below.
    std::lock_guard<std::recursive_mutex> L(FLock);
    FCallbackProc = nullptr;
    for (auto It = FCallbackThreadList.rbegin(); It != FCallbackThreadList.rend(); ++It) {
      (*It)->Terminate();
    }
  }
  // Waits 200 times 5 ms, about one second. A thread still running after that ends by itself,
  // holding the manager until then.
  for (int I = 0; I < 200 && CallbackThreadCount() > 0; ++I) {
    std::this_thread::sleep_for(5ms);
  }
}

void TOAuthThreadManager::Release() {
  std::lock_guard<std::recursive_mutex> L(FLock);
  // From here AddCallbackThread and ReturnQuery return at once, so a late connection thread does
  // not reach a destroyed listener.
  FOAuthThread = nullptr;
}

// ---- The listener -------------------------------------------------------------------------

std::unique_ptr<TOAuthThread> TOAuthThread::CreateInstance(StringView WebRedirectUrl, const std::vector<Integer> &Ports,
                                                           TOAuthCallbackThreadClass CallbackThreadClass) {
  std::unique_ptr<TOAuthThread> T(new TOAuthThread());
  T->FThreadManager = std::make_shared<TOAuthThreadManager>(String(WebRedirectUrl));
  T->FThreadManager->FSelf = T->FThreadManager;
  T->FThreadManager->FOAuthThread = T.get();
  T->FThreadManager->FCallbackThreadClass = CallbackThreadClass;
  T->FListenSocket = std::make_unique<TRkVioTcp>(nullptr, String(), LoopbackAddress, 0, TIPVersion::ivIPv4);
  // Bound to the loopback address itself: the default would be every interface.
  T->FListenSocket->SetBindAddress(LoopbackAddress);
  if (!T->BindPort(Ports)) {
    return nullptr;
  }
  T->FListenSocket->Listen(1);
  // Started last, when manager, socket and port are set. The raw pointer stays valid because the
  // destructor joins the thread.
  T->FThread = std::thread([P = T.get()] { P->Execute(); });
  return T;
}

// An empty list asks for port 0, which lets the system choose; otherwise the first port that binds
// is taken, in the order given. False means that none did, while other errors are thrown;
// FLocalPort is 0 in both cases.
bool TOAuthThread::BindPort(const std::vector<Integer> &Ports) {
  try {
    if (Ports.empty()) {
      FListenSocket->SetPort(0);
      FListenSocket->Bind();
    } else {
      bool Bound = false;
      for (Integer Port : Ports) {
        FListenSocket->SetPort(Port);
        if (FListenSocket->TryBind()) {
          Bound = true;
          break;
        }
      }
      if (!Bound) {
        FLocalPort = 0;
        return false;
      }
    }
    sockaddr_in Addr{};
    socklen_t Len = sizeof Addr;
    // Reads the port back from the socket, because after asking for port 0 the real number is
    // known only once the socket is bound.
    if (getsockname(FListenSocket->GetSocket(), reinterpret_cast<sockaddr *>(&Addr), &Len) != 0) {
      const int Code = SocketLastError();
      throw SocketException(Utf8ToString(SocketErrorText(Code)), Code);
    }
    FLocalPort = ntohs(Addr.sin_port);
    return true;
  } catch (...) {
    FLocalPort = 0;
    throw;
  }
}

// Execute uses the socket and the manager, so its thread is joined before either is let go.
// Release comes last, for connection threads that still hold the manager.
TOAuthThread::~TOAuthThread() {
  Terminate();
  if (FThread.joinable()) {
    FThread.join();
  }
  FListenSocket.reset();
  if (FThreadManager) {
    FThreadManager->Release();
  }
}

void TOAuthThread::Terminate() {
  // Set before the close, so that Execute takes an error caused by the close as the end and does
  // not try again.
  FTerminated = true;
  try {
    if (FListenSocket) {
      FListenSocket->Close();
    }
  } catch (...) {
  }
  if (FThreadManager) {
    FThreadManager->TerminateCallbackThreads();
  }
}

void TOAuthThread::Execute() {
  while (!Terminated()) {
    try {
      if (!FListenSocket->GetConnected()) {
        return;
      }
      if (FListenSocket->WaitForData(TickMs)) {
        FThreadManager->AddCallbackThread();
      }
    } catch (const std::exception &) {
      if (Terminated()) {
        return;
      }
      // A refused accept (a connection reset while queued) leaves the listener listening.
      std::this_thread::sleep_for(std::chrono::milliseconds(TickMs));
    }
  }
}

void TOAuthThread::StartOAuth(const String &OAuthUrl, TOAuthCallbackProc CallbackProc, const TUrlOpener &Opener) {
  // The callback is in place before the page opens, so even an immediate answer finds it. A
  // further start replaces a callback not yet used.
  FThreadManager->SetCallbackProc(std::move(CallbackProc));
  if (Opener) {
    Opener(OAuthUrl);
  } else {
    (void)XdgOpen(StringToUtf8(OAuthUrl));
  }
}

// ---- The provider -------------------------------------------------------------------------

String ParamValue(const std::vector<String> &Params, StringView Name) {
  for (const String &P : Params) {
    // The "=" must follow the name directly: "error" does not match "error_description=x", whose
    // next character is "_". The first match wins, and the value is returned without
    // percent-decoding.
    if (P.size() > Name.size() && P.compare(0, Name.size(), Name) == 0 && P[Name.size()] == u'=') {
      return P.substr(Name.size() + 1);
    }
  }
  return String();
}

TWebOAuthProvider::TWebOAuthProvider() {
  auto Tls = std::make_unique<TODBCSSLIOHandler>();
  // The web services all speak TLS 1.2 with forward-secret AEAD suites, over RSA or ECDSA
  // certificates; nothing older or weaker is offered.
  using A = TNvSSLCipherAlgorithm;
  Tls->Protocols = TNvSSLProtocols{TNvSSLProtocol::spTls12};
  Tls->CipherSuites = {A::caECDHE_ECDSA_AES_256_GCM_SHA384,       A::caECDHE_RSA_AES_256_GCM_SHA384,
                       A::caECDHE_ECDSA_AES_128_GCM_SHA256,       A::caECDHE_RSA_AES_128_GCM_SHA256,
                       A::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, A::caECDHE_RSA_CHACHA20_POLY1305_SHA256};
  FTlsHandler = std::move(Tls);
}

TWebOAuthProvider::~TWebOAuthProvider() {
  // The listener goes first, because its callback captures this provider.
  StopOAuth();
  WipeText(ProxyPassword);
}

void TWebOAuthProvider::StopOAuth() noexcept { FOAuthThread.reset(); }

Integer TWebOAuthProvider::LocalPort() const noexcept { return FOAuthThread ? FOAuthThread->LocalPort() : 0; }

TOAuthCallbackThreadClass TWebOAuthProvider::GetOAuthThreadClass() const { return TOAuthCallbackThread::Class(); }

String TWebOAuthProvider::GetWebRedirectUrlTemplate() const { return u"http://localhost:{port}"; }

String TWebOAuthProvider::GetResponseText(TNvHttpWebResponse &Response) { return Response.ReadAsString(); }

void TWebOAuthProvider::ShowMessage(const String &Text) {
  if (OnMessage) {
    OnMessage(Text);
  }
}

void TWebOAuthProvider::StartOAuth(StringView OAuthUrl, StringView WebRedirectUrl, const std::vector<Integer> &Ports) {
  FAuthResult.clear();
  if (AuthorizationType == TAuthorizationType::atInternal) {
    StartInternalAuthorization(OAuthUrl, WebRedirectUrl, Ports);
    return;
  }
  // A listener from an earlier start is reused with its port and redirect address, and the new
  // Ports and WebRedirectUrl are then not looked at. To change them, call StopOAuth first.
  if (!FOAuthThread) {
    FOAuthThread = TOAuthThread::CreateInstance(WebRedirectUrl, Ports, GetOAuthThreadClass());
    if (!FOAuthThread) {
      // No page is opened on this path; LocalPort() stays 0, which is how a caller can tell.
      return;
    }
  }
  String Local = GetWebRedirectUrlTemplate();
  const size_t At = Local.find(u"{port}");
  if (At != String::npos) {
    Local.replace(At, 6, IntToStr(FOAuthThread->LocalPort()));
  }
  // Only "%s" takes the address: the percent escapes a sign-in address holds stay as they are.
  String Address;
  for (size_t I = 0; I < OAuthUrl.size(); ++I) {
    // "a%3Ab%s" becomes "a%3Ab" followed by the local address. A "%" at the very end is copied as
    // it is, with nothing behind it to test.
    if (OAuthUrl[I] == u'%' && I + 1 < OAuthUrl.size() && (OAuthUrl[I + 1] == u's' || OAuthUrl[I + 1] == u'S')) {
      Address += Local;
      ++I;
    } else {
      Address += OAuthUrl[I];
    }
  }
  // The callback arrives on a connection thread, not on the caller's.
  FOAuthThread->StartOAuth(
      Address, [this](const String &QueryStr) { ProcessOAuthQuery(QueryStr); }, UrlOpener);
}

// Shows the error but stops nothing: ProcessOAuthQuery goes on to ProcessOAuthParams afterwards.
// "access_denied" is shown as "access denied".
void TWebOAuthProvider::CheckOAuthError(const std::vector<String> &CallbackParams) {
  const String Error = ParamValue(CallbackParams, u"error");
  if (Error.empty()) {
    return;
  }
  const String Text = ReplaceAll(Error, u'_', u" ");
  const String Description = ReplaceAll(ParamValue(CallbackParams, u"error_description"), u'+', u" ");
  ShowMessage(Description.empty() ? u"Authorization error: \r\n" + Text
                                  : u"Authorization error: " + Text + u"\r\n" + Description);
}

// Reports FAuthResult as it stands, without reading the parameters; StartOAuth empties it at the
// beginning.
void TWebOAuthProvider::ProcessOAuthParams(const std::vector<String> & /*CallbackParams*/) {
  if (OnAuthorization) {
    OnAuthorization(FAuthResult);
  }
}

String TWebOAuthProvider::ServerErrorText(const String &ServerMessage) {
  if (ServerMessage.find(u'{') == String::npos) {
    return String();
  }
  return ParamValue(ParseOAuthResponse(ServerMessage, false), u"error");
}

// Runs on a connection thread inside ReturnQuery, where no caller could show an error, so failures
// become messages. The outer catch also takes what a message handler throws.
void TWebOAuthProvider::ProcessOAuthQuery(const String &QueryStr) {
  try {
    const std::vector<String> Params = Split(QueryStr, u'&');
    CheckOAuthError(Params);
    try {
      ProcessOAuthParams(Params);
    } catch (const HttpException &E) {
      String Detail;
      // If the server's text cannot be parsed, the detail is lost but the original error is still
      // reported.
      try {
        Detail = ServerErrorText(E.ServerMessage());
      } catch (const std::exception &) {
        Detail.clear();
      }
      ShowMessage(Detail.empty() ? u"Authorization error: \r\n" + E.Message()
                                 : u"Authorization error: " + E.Message() + u"\r\n" + Detail);
    } catch (const Exception &E) {
      ShowMessage(u"Authorization error: \r\n" + E.Message());
    } catch (const std::exception &E) {
      ShowMessage(u"Authorization error: \r\n" + Utf8ToString(E.what()));
    }
  } catch (...) {
    // Nothing of the processing reaches the listener.
  }
}

void TWebOAuthProvider::PrepareTransport(TNvHttpWebRequest &Request) {
  // https needs the TLS I/O handler; plain http runs over TCP as it is.
  Request.IOHandler = IOHandler != nullptr ? IOHandler : FTlsHandler.get();
  // The certificate must name the host of each attempt: a redirect may lead elsewhere. A
  // request that began over TLS never goes on in clear: it may carry a login or an assertion.
  const bool Secure = SameText(Request.Head().Url().Scheme, u"https:");
  // Secure is fixed from the first address, while the head is read anew at each sending. A handler
  // set earlier is moved into this one and runs last, after the scheme check and the host name.
  Request.BeforeSendRequest = [Secure, Previous = std::move(Request.BeforeSendRequest)](TNvHttpWebRequest &Sender) {
    const TNvHttpRequestHead &Head = std::as_const(Sender).Head();
    if (Secure && !SameText(Head.Url().Scheme, u"https:")) {
      throw HttpException("A redirect from https to http is refused");
    }
    Sender.SSLOptions.SetIdentityDNSName(Head.HostName());
    if (Previous) {
      Previous(Sender);
    }
  };
}

// A status other than 200 leaves the text empty, and the result is then one empty string, in which
// ParamValue finds nothing. The caller sees no difference from an empty reply.
std::vector<String> TWebOAuthProvider::SendOAuthRequest(TNvRequestMethod Method, StringView AccessTokenUrl,
                                                        StringView RequestStr) {
  TRequestHeader Header;
  FillRequestHeader(Header);
  TNvHttpWebRequest Request(AccessTokenUrl);
  TNvHttpRequestHead &Head = Request.Head();
  // The proxy needs both a host and a port; with one of them missing, all proxy fields are left
  // unset.
  if (!Trim(ProxyHostName).empty() && ProxyPort != 0) {
    Head.Proxy.Address = Trim(ProxyHostName);
    Head.Proxy.Port = ProxyPort;
    Head.Proxy.Credentials().UserName = Trim(ProxyUserName);
    Head.Proxy.Credentials().Password = Trim(ProxyPassword);
  }
  Request.SetReadWriteTimeout(ReadWriteTimeoutSeconds);
  Head.Method = Method;
  Head.UserAgent = ProductName;
  Head.SetKeepAlive(false);
  if (!Header.Accept.empty()) {
    Head.Accept = Header.Accept;
  }
  if (!Header.ContentType.empty()) {
    Head.ContentType = Header.ContentType;
  }
  if (!Header.ApiVersion.empty()) {
    Head.Headers.Add(u"Api-Version", Header.ApiVersion);
  }
  Head.Credentials.UserName = Header.UserName;
  Head.Credentials.Password = Header.Password;
  if (Method == TNvRequestMethod::rmPOST) {
    const AnsiString Body = StringToUtf8(RequestStr);
    // Counts UTF-8 bytes, which can be more than the characters in RequestStr.
    Head.ContentLength = static_cast<Int64>(Body.size());
    Request.WriteBuffer(reinterpret_cast<const Byte *>(Body.data()), 0, static_cast<Integer>(Body.size()));
  }
  PrepareTransport(Request);
  std::unique_ptr<TNvHttpWebResponse> Response = Request.GetResponse();
  String Text;
  if (Response->StatusNumber() == 200) {
    Text = GetResponseText(*Response);
  }
  return ParseOAuthResponse(Text, true);
}

// Flattens JSON into query form so that ParamValue can read it: {"token":"ab","n":60} becomes
// "token=ab" and "n=60". Braces are simply dropped, so nested names end up on one level.
// RemoveSpaces takes spaces out of values as well as from between them.
std::vector<String> TWebOAuthProvider::ParseOAuthResponse(StringView ResponseStr, bool RemoveSpaces) {
  String Flat;
  for (char16_t C : ResponseStr) {
    if (C == u'{' || C == u'}' || C == u'"' || C == u'\r' || C == u'\n' || (RemoveSpaces && C == u' ')) {
      continue;
    }
    Flat += C == u',' ? u'&' : C == u':' ? u'=' : C;
  }
  return Split(Flat, u'&');
}

}  // namespace qn
