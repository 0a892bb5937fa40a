// The HTTP tunnel transport: a byte stream carried by requests to a tunnel script on a web
// server, which holds the real TCP connection to the database server. A write is a POST of
// the bytes, a read a GET whose body holds them; control requests start, test, poll, keep
// alive and end the session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "http/NvHttpRequest.h"
#include "net/RkVioOptions.h"

namespace qn {

class TRkVioHttp final : public TRkVio {
 public:
  // The largest piece one write request carries.
  static constexpr Integer MaxWritePiece = 2097152;

  // TRkVioHttp: builds the URLs; no traffic. IOHandler (may be null, not owned) runs TLS for
  // an "https:" script URL.
  TRkVioHttp(TRkIOHandler *IOHandler, const THttpOptions *HttpOptions, const TProxyOptions *ProxyOptions,
             String Hostname, Integer Port, TIPVersion IPVersion);
  ~TRkVioHttp() override;

  Integer GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(Integer Value) override { FConnectionTimeout = Value; }
  Integer GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(Integer Value) override { FSendTimeout = Value; }
  Integer GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(Integer Value) override { FReceiveTimeout = Value; }
  bool GetConnected() override { return !FClosed; }
  void Connect() override;
  void Close() override;
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(const Byte *Buffer, Integer Offset, Integer Count) override {
    return WriteNoWait(Buffer, Offset, Count);
  }
  bool WaitForData(Integer MillisecondsTimeout) override;

  TIPVersion IPVersion() const noexcept { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);

  // For tests: the normalised script URL, the session number and the keep-alive interval.
  const String &Url() const noexcept { return FUrl; }
  const String &StartUrl() const noexcept { return FStartUrl; }
  Integer PortID() const noexcept { return FPortID; }
  Integer ScriptNotificationTime() const noexcept { return FScriptNotificationTime; }
  // ParseConnectResponse: the session number and keep-alive interval from a test reply's
  // payload (after the flag); raises HttpException on a malformed reply.
  void ParseConnectResponse(const AnsiString &Payload);
  // NormaliseUrl: trimmed, with "/" appended unless it ends in "/" or ".php".
  static String NormaliseUrl(StringView Url);

 private:
  std::unique_ptr<TNvHttpWebRequest> CreateRequest(const String &URL) const;
  String ActionUrl(char Action) const;
  std::unique_ptr<TNvHttpWebResponse> GetScriptResponse(std::unique_ptr<TNvHttpWebRequest> &Request, bool RaisePending,
                                                        Integer Timeout);
  // CheckResponse: consumes the "OK:" flag or raises the script's error (closing the tunnel).
  void CheckResponse(TNvHttpWebResponse &Response);
  void RaiseThreadException();
  void ResetNotificationTimer() noexcept { FPreviousTimeout = GetTickCountNow(); }
  void SendNotification();
  void KeepAliveLoop();
  void StopKeepAlive();
  // Fail: the tunnel's byte stream can no longer be trusted (bytes may be lost): it is
  // closed and every later operation reports Text.
  void Fail(const String &Text);
  static Cardinal GetTickCountNow() noexcept;

  TRkIOHandler *FIOHandler;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  String FUrl;
  String FStartUrl;
  String FTestUrl;
  std::atomic<Integer> FPortID{0};
  std::atomic<bool> FClosed{true};
  std::mutex FCloseLock;
  std::unique_ptr<TNvHttpWebRequest> FLastReadRequest;
  std::unique_ptr<TNvHttpWebResponse> FLastReadResponse;
  // The end of the wait WaitForData was last given; the next read asks again on empty
  // replies only until then.
  bool FReadLimited = false;
  std::chrono::steady_clock::time_point FReadUntil;
  Integer FConnectionTimeout = 30;
  Integer FSendTimeout = 0;
  Integer FReceiveTimeout = 30;
  Integer FScriptNotificationTime = 0;
  std::mutex FExceptionLock;
  std::unique_ptr<Exception> FThreadException;
  String FFailure;
  TIPVersion FIPVersion;
  std::atomic<Cardinal> FPreviousTimeout{0};
  std::mutex FTimerLock;
  std::condition_variable FTimerEvent;
  bool FTimerTerminated = false;
  std::thread FTimerThread;
};

}  // namespace qn
