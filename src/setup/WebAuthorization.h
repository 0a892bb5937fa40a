// The browser sign-in's generic half: a small HTTP listener on the IPv4 loopback address that
// receives the browser's request after the identity provider sent it on, hands what the
// request carries once to the provider and answers the browser with a page that sends it on;
// and the provider base, which starts the listener, opens the sign-in page, reports errors,
// sends follow-up HTTP requests and turns their answers into name=value pairs.
//
// Threads: the listener thread, one short-lived thread per accepted connection, and the
// caller's. The manager's lock guards the list of connection threads, the result procedure
// and the listener reference; a result is processed on its connection thread with that lock
// held, so stopping the listener waits until a result being processed has been handed over.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/NvHttpRequest.h"
#include "net/RkVioTcp.h"

namespace qn {

enum class TAuthorizationType : uint8_t { atExternal = 0, atInternal = 1 };
enum class TOAuthRequestType : uint8_t { rtUnknown = 0, rtGET = 1, rtPOST = 2 };

// TAuthorizationEvent: receives the provider's result text.
using TAuthorizationEvent = std::function<void(const String &ResponseStr)>;
// TOAuthCallbackProc: the result procedure the listener hands a request's text to.
using TOAuthCallbackProc = std::function<void(const String &QueryStr)>;
// TOAuthMessageEvent: shows an error of the sign-in to the user.
using TOAuthMessageEvent = std::function<void(const String &Text)>;
// TUrlOpener: opens an address in the user's browser.
using TUrlOpener = std::function<void(const String &Url)>;

// TRequestHeader: header values of a follow-up request; empty ones are not sent.
struct TRequestHeader {
  String Accept;
  String ApiVersion;
  String ContentType;
  String Password;
  String UserName;
};

// TOAuthRequest: one request as a connection thread read it.
struct TOAuthRequest {
  TOAuthRequestType Type = TOAuthRequestType::rtUnknown;
  AnsiString Bytes;
  // HeaderLength: the bytes up to and including the empty line; 0 when it was not found.
  size_t HeaderLength = 0;
  // Body: the bytes behind the header (empty without one).
  AnsiString Body() const { return HeaderLength == 0 ? AnsiString() : Bytes.substr(HeaderLength); }
  // RequestLine: the first line without its line end.
  AnsiString RequestLine() const;
};

class TOAuthThread;
class TOAuthThreadManager;
class TOAuthCallbackThread;

// TOAuthCallbackThreadClass: makes the connection thread of a listener (not yet started).
using TOAuthCallbackThreadClass = std::shared_ptr<TOAuthCallbackThread> (*)(
    std::shared_ptr<TOAuthThreadManager> Manager, std::unique_ptr<TRkVioTcp> Vio, const String &WebRedirectUrl);

// TOAuthCallbackThread: serves one accepted connection on its own thread, which keeps the
// object alive until it has ended.
class TOAuthCallbackThread : public std::enable_shared_from_this<TOAuthCallbackThread> {
 public:
  // Requests above this size are not read on and hand nothing on.
  static constexpr size_t MaxRequestSize = 4 * 1024 * 1024;
  // A request not complete this long after its connection was accepted hands nothing on.
  static constexpr Integer RequestTimeLimitSeconds = 10;

  TOAuthCallbackThread(std::shared_ptr<TOAuthThreadManager> Manager, std::unique_ptr<TRkVioTcp> Vio,
                       String WebRedirectUrl);
  virtual ~TOAuthCallbackThread();
  TOAuthCallbackThread(const TOAuthCallbackThread &) = delete;
  TOAuthCallbackThread &operator=(const TOAuthCallbackThread &) = delete;

  // Start: runs the connection on a thread of its own.
  void Start();
  // Terminate: closes the connection, which ends a read waiting for data.
  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(); }
  // Reading: the connection is still waiting for its request.
  bool Reading() const noexcept { return !FRequestRead.load() && !Terminated(); }

  // ExtractQuery: the text to hand on from a complete GET or POST request; empty hands
  // nothing on. Base: the query of the request line's target without its "?".
  virtual String ExtractQuery(const TOAuthRequest &Request);
  // ReplyPage: what the browser gets back, whatever the request was.
  static AnsiString ReplyPage(const String &WebRedirectUrl);
  // Class: makes connection threads of this class.
  static TOAuthCallbackThreadClass Class();

 private:
  void Execute();
  TOAuthRequest ReadRequest();
  // ReadMore: waits for and appends the next bytes; false once the peer closed, the thread
  // was terminated or the request grew too large.
  bool ReadMore(AnsiString &Buffer);
  void SendReply() noexcept;

  std::shared_ptr<TOAuthThreadManager> FThreadManager;
  std::unique_ptr<TRkVioTcp> FVio;
  String FWebRedirectUrl;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FRequestRead{false};
  std::chrono::steady_clock::time_point FDeadline;
};

// TOAuthThreadManager: shared by the listener and its connection threads; lives until the
// listener has released it and the last connection thread has ended.
class TOAuthThreadManager {
 public:
  // With this many connections open, a new one closes the oldest still waiting for its
  // request; when none is waiting, the new one is closed at once.
  static constexpr size_t MaxCallbackThreads = 16;

  explicit TOAuthThreadManager(String WebRedirectUrl) : FWebRedirectUrl(std::move(WebRedirectUrl)) {}

  void SetCallbackProc(TOAuthCallbackProc CallbackProc);
  // ReturnQuery: while the listener is set and running and a procedure is stored, calls it
  // with QueryStr and clears it (also when it raises): one sign-in yields one result.
  void ReturnQuery(const String &QueryStr);
  // AddCallbackThread: accepts one connection and starts its thread. A connection from an
  // address other than loopback is closed at once; beyond MaxCallbackThreads see there.
  void AddCallbackThread();
  void RemoveCallbackThread(TOAuthCallbackThread *CallbackThread);
  // TerminateCallbackThreads: clears the procedure, terminates every connection thread and
  // waits up to about one second for them to end.
  void TerminateCallbackThreads();
  // Release: the listener lets go of the manager.
  void Release();
  Integer CallbackThreadCount();

 private:
  friend class TOAuthThread;

  std::recursive_mutex FLock;
  TOAuthThread *FOAuthThread = nullptr;
  TOAuthCallbackThreadClass FCallbackThreadClass = nullptr;
  std::weak_ptr<TOAuthThreadManager> FSelf;
  std::vector<std::shared_ptr<TOAuthCallbackThread>> FCallbackThreadList;
  TOAuthCallbackProc FCallbackProc;
  String FWebRedirectUrl;
};

// TOAuthThread: the listener. Freeing it stops it: the listening socket closes, the
// connection threads are asked to end and the listener thread is joined.
class TOAuthThread {
 public:
  // CreateInstance: a running listener on the IPv4 loopback address: on a port the system
  // picks when Ports is empty, otherwise on the first of Ports that can be bound; null when
  // none can. A socket failure with empty Ports raises SocketException.
  static std::unique_ptr<TOAuthThread> CreateInstance(StringView WebRedirectUrl, const std::vector<Integer> &Ports,
                                                      TOAuthCallbackThreadClass CallbackThreadClass);
  ~TOAuthThread();
  TOAuthThread(const TOAuthThread &) = delete;
  TOAuthThread &operator=(const TOAuthThread &) = delete;

  // StartOAuth: stores CallbackProc as the result procedure and opens OAuthUrl with Opener.
  void StartOAuth(const String &OAuthUrl, TOAuthCallbackProc CallbackProc, const TUrlOpener &Opener);
  Integer LocalPort() const noexcept { return FLocalPort; }
  TRkVioTcp &ListenSocket() noexcept { return *FListenSocket; }
  bool Terminated() const noexcept { return FTerminated.load(); }
  // Terminate: closes the listening socket and ends the connection threads.
  void Terminate();

 private:
  TOAuthThread() = default;
  bool BindPort(const std::vector<Integer> &Ports);
  void Execute();

  Integer FLocalPort = 0;
  std::unique_ptr<TRkVioTcp> FListenSocket;
  std::shared_ptr<TOAuthThreadManager> FThreadManager;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// ParamValue: the value of the first "Name=value" string of Params (case-sensitive name), or
// empty.
String ParamValue(const std::vector<String> &Params, StringView Name);

// TWebOAuthProvider: starts a sign-in in the browser and processes its result. Descendants
// fill the request header, the internal sign-in and the processing of the result.
class TWebOAuthProvider {
 public:
  TWebOAuthProvider();
  // ~TWebOAuthProvider: stops a sign-in still waiting. A descendant whose processing uses
  // fields of its own calls StopOAuth in its destructor, before those fields go.
  virtual ~TWebOAuthProvider();
  TWebOAuthProvider(const TWebOAuthProvider &) = delete;
  TWebOAuthProvider &operator=(const TWebOAuthProvider &) = delete;

  // StartOAuth: starts a sign-in: the listener (once per provider) on one of Ports, then
  // OAuthUrl opened with every "%s" replaced by the local redirect address. No port free:
  // nothing happens.
  void StartOAuth(StringView OAuthUrl, StringView WebRedirectUrl, const std::vector<Integer> &Ports);
  // StopOAuth: stops the listener; a result being processed is finished first.
  void StopOAuth() noexcept;
  // ProcessOAuthQuery: the result procedure: splits QueryStr at "&", checks for an error,
  // processes the parameters; every failure is shown through OnMessage, never passed on.
  void ProcessOAuthQuery(const String &QueryStr);
  // SendOAuthRequest: one follow-up request; the answer as name=value strings. HTTP
  // statuses of 400 and more raise HttpException.
  std::vector<String> SendOAuthRequest(TNvRequestMethod Method, StringView AccessTokenUrl, StringView RequestStr);
  // ParseOAuthResponse: base: a flat reading of a JSON object.
  virtual std::vector<String> ParseOAuthResponse(StringView ResponseStr, bool RemoveSpaces);

  const String &AuthResult() const noexcept { return FAuthResult; }
  // LocalPort: the listener's port; 0 before a sign-in started one.
  Integer LocalPort() const noexcept;

  String ProductName;
  String ProxyHostName;
  Integer ProxyPort = 0;
  String ProxyUserName;
  String ProxyPassword;
  TAuthorizationType AuthorizationType = TAuthorizationType::atExternal;
  TAuthorizationEvent OnAuthorization;
  TOAuthMessageEvent OnMessage;
  // UrlOpener: how the sign-in page is opened; the desktop's opener when empty.
  TUrlOpener UrlOpener;
  // IOHandler: runs TLS for the https requests (not owned). Without one they run over the
  // provider's own TLS client: TLS 1.2, the system's trusted CAs, the host name checked.
  TRkIOHandler *IOHandler = nullptr;

 protected:
  virtual TOAuthCallbackThreadClass GetOAuthThreadClass() const;
  // GetWebRedirectUrlTemplate: "http://localhost:{port}".
  virtual String GetWebRedirectUrlTemplate() const;
  virtual void FillRequestHeader(TRequestHeader &Header) = 0;
  virtual void StartInternalAuthorization(StringView OAuthUrl, StringView WebRedirectUrl,
                                          const std::vector<Integer> &Ports) = 0;
  // GetResponseText: base: the body as text.
  virtual String GetResponseText(TNvHttpWebResponse &Response);
  // CheckOAuthError: base: shows an "error" parameter with its "error_description".
  virtual void CheckOAuthError(const std::vector<String> &CallbackParams);
  // ProcessOAuthParams: base: raises OnAuthorization with AuthResult.
  virtual void ProcessOAuthParams(const std::vector<String> &CallbackParams);
  // ServerErrorText: what a refusing server said in its body, for the second line of the
  // message; base: the "error" field of a JSON body.
  virtual String ServerErrorText(const String &ServerMessage);
  // PrepareTransport: the one place that chooses how a follow-up request travels: plain TCP
  // for http, the TLS I/O handler for https, whose certificate must name the host asked for
  // (after a redirect, the new one); an https request is not redirected to http.
  virtual void PrepareTransport(TNvHttpWebRequest &Request);
  void ShowMessage(const String &Text);

  String FAuthResult;

 private:
  std::unique_ptr<TRkIOHandler> FTlsHandler;
  std::unique_ptr<TOAuthThread> FOAuthThread;
};

}  // namespace qn
