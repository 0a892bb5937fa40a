#include "http/NvCRLDownload.h"

#include <memory>

#include "http/NvHttpRequest.h"
#include "http/NvHttpTypes.h"

namespace qn {

std::unique_ptr<TNvCRL> LoadCRLByHttp(const String &CRLUrl, const TNvWebProxy *Proxy) {
  TNvHttpWebRequest Request(CRLUrl);
  if (Proxy != nullptr) {
    Request.Head().Proxy.Assign(Proxy);
  }
  std::unique_ptr<TNvHttpWebResponse> Response = Request.GetResponse();
  if (Response->StatusNumber() != 200) {
    throw HttpException(Response->StatusNumber(), Response->StatusDescription());
  }
  const TBytes Body = Response->ReadAsBytes();
  auto CRL = std::make_unique<TNvCRL>();
  // named as the cache and the storages keep it
  CRL->SetItemName(TNvCRLCache::HashedName(CRLUrl));
  CRL->ImportFrom(Body);
  return CRL;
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
