// Revocation lists fetched from the "http" distribution points of certificates.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "keys/CRLCache.h"

namespace qn {

class TNvWebProxy;

// The largest list body read: the lists of the busiest public CAs stay well below it, and a
// body without end cannot fill the memory.
constexpr size_t MaxCRLDownloadSize = size_t{16} << 20;

// TNvCRLDownloadTime: how long one download may take: until Until, or without limit when
// Until is empty.
struct TNvCRLDownloadTime {
  std::optional<std::chrono::steady_clock::time_point> Until;
};

// LoadCRLByHttp: GETs CRLUrl (redirects followed) through Proxy when given, and reads the
// body as a list, PEM or DER. The form without Time waits at most 15 seconds for each read;
// with Time the whole download, connect and body included, ends by Time.Until (without
// limit when Time.Until is empty). An answer other than 200, a connection failure or a
// time-out raises the transport's error (HttpException for a status, ERkTimeoutError when
// Time.Until passes); a body larger than MaxCRLDownloadSize raises HttpException before it
// is read further; a body that is not a list raises ENvError(seWrongCRLContext). The caller
// owns the list, named by the URL's hashed name (TNvCRLCache::HashedName).
std::unique_ptr<TNvCRL> LoadCRLByHttp(const String &CRLUrl, const TNvWebProxy *Proxy = nullptr);
std::unique_ptr<TNvCRL> LoadCRLByHttp(const String &CRLUrl, const TNvWebProxy *Proxy, const TNvCRLDownloadTime &Time);

// HttpCRLProvider: the provider over the process's cache that downloads through
// LoadCRLByHttp, with Fallback asked when that gives nothing.
TNvCRLProvider HttpCRLProvider(const TNvWebProxy *Proxy = nullptr, bool AllowLoadCRLByHttp = true,
                               TNvObtainCRLEvent Fallback = {});

}  // namespace qn
