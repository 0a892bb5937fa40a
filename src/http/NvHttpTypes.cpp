/*
 * Maps request methods to their words, and HTTP status numbers to and from TNvHttpStatusCode,
 * through two constant tables. Each table is indexed by the enum's ordinal, so its rows and the
 * enum must change together.
 */
#include "http/NvHttpTypes.h"

namespace qn {

namespace {

constexpr Integer StatusNumbers[] = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226, 507, 500, 411, 423, 508, 405,
    421, 301, 300, 207, 511, 204, 203, 406, 510, 404, 501, 304, 200, 206, 402, 308, 412, 428, 102, 407, 302, 307,
    303, 416, 413, 431, 408, 414, 205, 303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506, 0};
// Proves the row count only; two swapped rows would still compile.
static_assert(std::size(StatusNumbers) == static_cast<size_t>(TNvHttpStatusCode::scUnknown) + 1);

// The request methods in the order of TNvRequestMethod: the word and whether a request
// carries a body.
struct TMethodEntry {
  const char16_t *Text;
  bool SendsBody;
};
constexpr TMethodEntry Methods[] = {
    {u"GET", false},   {u"HEAD", false}, {u"OPTIONS", true},  {u"POST", true},  {u"PUT", true},
    {u"DELETE", true}, {u"TRACE", true}, {u"CONNECT", false}, {u"PATCH", true},
};
static_assert(std::size(Methods) == static_cast<size_t>(TNvRequestMethod::rmPATCH) + 1);

}  // namespace

String RequestMethodText(TNvRequestMethod Method) {
  const auto I = static_cast<size_t>(Method);
  return I < std::size(Methods) ? String(Methods[I].Text) : String();
}

bool MethodSendsBody(TNvRequestMethod Method) noexcept {
  const auto I = static_cast<size_t>(Method);
  return I < std::size(Methods) && Methods[I].SendsBody;
}

TNvHttpStatusCode StatusCodeOf(Integer Number) noexcept {
  if (Number == 0) {
    return TNvHttpStatusCode::scUnknown;
  }
  // The first match wins: 307 stands at rows 43 and 54, so it gives scRedirectKeepVerb and never
  // scTemporaryRedirect.
  for (size_t I = 0; I < std::size(StatusNumbers); ++I) {
    if (StatusNumbers[I] == Number) {
      return static_cast<TNvHttpStatusCode>(I);
    }
  }
  return TNvHttpStatusCode::scUnknown;
}

// Code must be a declared enumerator, since it indexes the table directly.
Integer StatusNumber(TNvHttpStatusCode Code) noexcept { return StatusNumbers[static_cast<size_t>(Code)]; }

}  // namespace qn
