// Request methods, status codes and the exception of the HTTP client.
#pragma once

#include "runtime/SysUtils.h"

namespace qn {

enum class TNvRequestMethod : uint8_t {
  rmGET,
  rmHEAD,
  rmOPTIONS,
  rmPOST,
  rmPUT,
  rmDELETE,
  rmTRACE,
  rmCONNECT,
  rmPATCH
};

// RequestMethodText: "GET", "HEAD", ...
String RequestMethodText(TNvRequestMethod Method);
// MethodSendsBody: OPTIONS, POST, PUT, DELETE, TRACE and PATCH carry a body.
bool MethodSendsBody(TNvRequestMethod Method) noexcept;

// TNvHttpStatusCode: the known statuses in their fixed order (ordinal 0 to 64).
enum class TNvHttpStatusCode : uint8_t {
  scAccepted,
  scAlreadyReported,
  scBadGateway,
  scBadRequest,
  scConflict,
  scContinue,
  scCreated,
  scEarlyHints,
  scExpectationFailed,
  scFailedDependency,
  scForbidden,
  scFound,
  scGatewayTimeout,
  scGone,
  scHttpVersionNotSupported,
  scIMUsed,
  scInsufficientStorage,
  scInternalServerError,
  scLengthRequired,
  scLocked,
  scLoopDetected,
  scMethodNotAllowed,
  scMisdirectedRequest,
  scMovedPermanently,
  scMultipleChoices,
  scMultiStatus,
  scNetworkAuthenticationRequired,
  scNoContent,
  scNonAuthoritativeInformation,
  scNotAcceptable,
  scNotExtended,
  scNotFound,
  scNotImplemented,
  scNotModified,
  scOK,
  scPartialContent,
  scPaymentRequired,
  scPermanentRedirect,
  scPreconditionFailed,
  scPreconditionRequired,
  scProcessing,
  scProxyAuthenticationRequired,
  scRedirect,
  scRedirectKeepVerb,
  scRedirectMethod,
  scRequestedRangeNotSatisfiable,
  scRequestEntityTooLarge,
  scRequestHeaderFieldsTooLarge,
  scRequestTimeout,
  scRequestUriTooLong,
  scResetContent,
  scSeeOther,
  scServiceUnavailable,
  scSwitchingProtocols,
  scTemporaryRedirect,
  scTooManyRequests,
  scUnauthorized,
  scUnavailableForLegalReasons,
  scUnprocessableEntity,
  scUnsupportedMediaType,
  scUnused,
  scUpgradeRequired,
  scUseProxy,
  scVariantAlsoNegotiates,
  scUnknown
};

// StatusCodeOf: the first value carrying the number (302 is scFound); scUnknown when none.
TNvHttpStatusCode StatusCodeOf(Integer Number) noexcept;
// StatusNumber: the number a value stands for (0 for scUnknown).
Integer StatusNumber(TNvHttpStatusCode Code) noexcept;

// HttpException: a failure of the HTTP client with the HTTP status (0 when none) and the
// server's text.
class HttpException : public Exception {
 public:
  explicit HttpException(String Msg) : Exception(std::move(Msg)) {}
  explicit HttpException(const char *Msg) : Exception(Msg) {}
  HttpException(Integer AStatusCode, String Msg, String AServerMessage = String())
      : Exception(std::move(Msg)), FStatusCode(AStatusCode), FServerMessage(std::move(AServerMessage)) {}
  HttpException(TNvHttpStatusCode AStatusCode, String Msg) : HttpException(StatusNumber(AStatusCode), std::move(Msg)) {}

  Integer Code() const noexcept { return FStatusCode; }
  TNvHttpStatusCode StatusCode() const noexcept { return StatusCodeOf(FStatusCode); }
  const String &ServerMessage() const noexcept { return FServerMessage; }

 private:
  Integer FStatusCode = 0;
  String FServerMessage;
};

}  // namespace qn
