#include "http/NvCRLDownload.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/RkError.h"
#include "http/NvHttpRequest.h"
#include "http/NvHttpTypes.h"

namespace qn {

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void TimedOut(const String &Url) {
  throw ERkTimeoutError(0, u"The revocation list download from " + Url + u" took longer than the connection may");
}

// TDeadlineWatch: aborts Request once Until has passed, again and again until the download
// ends, so that a connect, a redirect's new connection and a slow body all end by Until.
class TDeadlineWatch {
 public:
  TDeadlineWatch(TNvHttpWebRequest &Request, TClock::time_point Until)
      : FThread([this, &Request, Until] { Run(Request, Until); }) {}
  ~TDeadlineWatch() {
    {
      std::lock_guard<std::mutex> G(FLock);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  TDeadlineWatch(const TDeadlineWatch &) = delete;
  TDeadlineWatch &operator=(const TDeadlineWatch &) = delete;

  bool Fired() const {
    std::lock_guard<std::mutex> G(FLock);
    return FFired;
  }

 private:
  void Run(TNvHttpWebRequest &Request, TClock::time_point Until) {
    std::unique_lock<std::mutex> L(FLock);
    if (FWake.wait_until(L, Until, [this] { return FDone; })) {
      return;
    }
    FFired = true;
    while (!FDone) {
      L.unlock();
      Request.Abort();
      L.lock();
      FWake.wait_for(L, std::chrono::milliseconds(20), [this] { return FDone; });
    }
  }

  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  bool FFired = false;
  std::thread FThread;  // last: starts once the fields above are built
};

// ReadBody: the whole body, refused once it grows past MaxCRLDownloadSize.
TBytes ReadBody(TNvHttpWebResponse &Response, const String &Url) {
  auto TooLarge = [&Url] {
    return HttpException(u"The revocation list at " + Url + u" is larger than " +
                         IntToStr(static_cast<Int64>(MaxCRLDownloadSize >> 20)) + u" MiB");
  };
  if (Response.ContentLength() > static_cast<Int64>(MaxCRLDownloadSize)) {
    throw TooLarge();
  }
  TBytes Body;
  if (Response.ContentLength() > 0) {
    Body.reserve(static_cast<size_t>(Response.ContentLength()));
  }
  constexpr size_t Piece = 65536;
  size_t Used = 0;
  for (;;) {
    // one byte beyond the ceiling tells a body that is too large
    if (Used + Piece > Body.size()) {
      Body.resize(std::min(Used + Piece, MaxCRLDownloadSize + 1));
    }
    if (Used == Body.size()) {
      throw TooLarge();
    }
    const Integer N =
        Response.ReadBuffer(Body.data(), static_cast<Integer>(Used), static_cast<Integer>(Body.size() - Used));
    if (N <= 0) {
      break;
    }
    Used += static_cast<size_t>(N);
  }
  Body.resize(Used);
  return Body;
}

std::unique_ptr<TNvCRL> Load(const String &CRLUrl, const TNvWebProxy *Proxy, const TNvCRLDownloadTime *Time) {
  TNvHttpWebRequest Request(CRLUrl);
  if (Proxy != nullptr) {
    Request.Head().Proxy.Assign(Proxy);
  }
  // an error page is not read: its size is the server's to choose
  std::set<Integer> Errors;
  for (Integer Status = 400; Status < 600; ++Status) {
    Errors.insert(Status);
  }
  Request.SetAllowedStatuses(std::move(Errors));
  std::unique_ptr<TDeadlineWatch> Watch;
  if (Time != nullptr) {
    Integer Seconds = 0;  // no limit
    if (Time->Until) {
      const auto Left = std::chrono::ceil<std::chrono::seconds>(*Time->Until - TClock::now()).count();
      if (Left <= 0) {
        TimedOut(CRLUrl);
      }
      Seconds = static_cast<Integer>(std::min<Int64>(Left, 2147483647));
    }
    Request.SetReadWriteTimeout(Seconds);
    // a retry's pause would outlast what is left
    Request.MaximumAutomaticReconnections = 0;

    if (Time->Until) {
      Watch = std::make_unique<TDeadlineWatch>(Request, *Time->Until);
    }
  }
  std::unique_ptr<TNvHttpWebResponse> Response;
  TBytes Body;
  try {
    Response = Request.GetResponse();
    if (Response->StatusNumber() != 200) {
      throw HttpException(Response->StatusNumber(), Response->StatusDescription());
    }
    Body = ReadBody(*Response, CRLUrl);
  } catch (const std::exception &) {
    if (Watch && Watch->Fired()) {
      TimedOut(CRLUrl);
    }
    throw;
  }
  if (Watch && Watch->Fired()) {
    TimedOut(CRLUrl);  // a body cut short by the abort is no list
  }
  Response.reset();
  Watch.reset();
  auto CRL = std::make_unique<TNvCRL>();
  // named as the cache and the storages keep it
  CRL->SetItemName(TNvCRLCache::HashedName(CRLUrl));
  CRL->ImportFrom(Body);
  return CRL;
}

}  // namespace

std::unique_ptr<TNvCRL> LoadCRLByHttp(const String &CRLUrl, const TNvWebProxy *Proxy) {
  return Load(CRLUrl, Proxy, nullptr);
}

std::unique_ptr<TNvCRL> LoadCRLByHttp(const String &CRLUrl, const TNvWebProxy *Proxy, const TNvCRLDownloadTime &Time) {
  return Load(CRLUrl, Proxy, &Time);
}

TNvCRLProvider HttpCRLProvider(const TNvWebProxy *Proxy, bool AllowLoadCRLByHttp, TNvObtainCRLEvent Fallback) {
  TNvCRLProvider P;
  P.Cache = &TNvCRLCache::Process();
  P.AllowLoadCRLByHttp = AllowLoadCRLByHttp;
  std::shared_ptr<TNvWebProxy> ProxyCopy;
  if (Proxy != nullptr) {
    ProxyCopy = std::make_shared<TNvWebProxy>();
    ProxyCopy->Assign(Proxy);
  }
  P.Loader = [ProxyCopy](const String &Url) { return LoadCRLByHttp(Url, ProxyCopy.get()); };
  P.OnObtainCRL = std::move(Fallback);
  return P;
}

}  // namespace qn
