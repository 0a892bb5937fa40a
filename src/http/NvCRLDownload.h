// Revocation lists fetched from the "http" distribution points of certificates.
#pragma once

#include <memory>

#include "keys/CRLCache.h"

namespace qn {

class TNvWebProxy;

// LoadCRLByHttp: GETs CRLUrl (15-second time-out, redirects followed) through Proxy when
// given, and reads the body as a list, PEM or DER. An answer other than 200, a connection
// failure or a time-out raises the transport's error (HttpException for a status); a body
// that is not a list raises ENvError(seWrongCRLContext). The caller owns the list, named by
// the URL's hashed name (TNvCRLCache::HashedName).
std::unique_ptr<TNvCRL> LoadCRLByHttp(const String &CRLUrl, const TNvWebProxy *Proxy = nullptr);

// HttpCRLProvider: the provider over the process's cache that downloads through
// LoadCRLByHttp, with Fallback asked when that gives nothing.
TNvCRLProvider HttpCRLProvider(const TNvWebProxy *Proxy = nullptr, bool AllowLoadCRLByHttp = true,
                               TNvObtainCRLEvent Fallback = {});

}  // namespace qn
