#include "http/NvHttpTypes.h"

namespace qn {

namespace {

constexpr Integer StatusNumbers[] = {202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226, 507,
                                     500, 411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404, 501,
                                     304, 200, 206, 402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431, 408,
                                     414, 205, 303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506, 0};
static_assert(std::size(StatusNumbers) == static_cast<size_t>(TNvHttpStatusCode::scUnknown) + 1);

}  // namespace

String RequestMethodText(TNvRequestMethod Method) {
  switch (Method) {
    case TNvRequestMethod::rmGET:
      return u"GET";
    case TNvRequestMethod::rmHEAD:
      return u"HEAD";
    case TNvRequestMethod::rmOPTIONS:
      return u"OPTIONS";
    case TNvRequestMethod::rmPOST:
      return u"POST";
    case TNvRequestMethod::rmPUT:
      return u"PUT";
    case TNvRequestMethod::rmDELETE:
      return u"DELETE";
    case TNvRequestMethod::rmTRACE:
      return u"TRACE";
    case TNvRequestMethod::rmCONNECT:
      return u"CONNECT";
    case TNvRequestMethod::rmPATCH:
      return u"PATCH";
  }
  return String();
}

bool MethodSendsBody(TNvRequestMethod Method) noexcept {
  switch (Method) {
    case TNvRequestMethod::rmOPTIONS:
    case TNvRequestMethod::rmPOST:
    case TNvRequestMethod::rmPUT:
    case TNvRequestMethod::rmDELETE:
    case TNvRequestMethod::rmTRACE:
    case TNvRequestMethod::rmPATCH:
      return true;
    case TNvRequestMethod::rmGET:
    case TNvRequestMethod::rmHEAD:
    case TNvRequestMethod::rmCONNECT:
      return false;
  }
  return false;
}

TNvHttpStatusCode StatusCodeOf(Integer Number) noexcept {
  if (Number == 0) {
    return TNvHttpStatusCode::scUnknown;
  }
  for (size_t I = 0; I < std::size(StatusNumbers); ++I) {
    if (StatusNumbers[I] == Number) {
      return static_cast<TNvHttpStatusCode>(I);
    }
  }
  return TNvHttpStatusCode::scUnknown;
}

Integer StatusNumber(TNvHttpStatusCode Code) noexcept { return StatusNumbers[static_cast<size_t>(Code)]; }

}  // namespace qn
