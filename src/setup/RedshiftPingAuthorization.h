// The PingOne browser sign-in for Amazon Redshift: PingOne posts a SAML response to the
// loopback listener; the exchange trades the assertion at the AWS Security Token Service
// (AssumeRoleWithSAML) for temporary AWS credentials, asks the Amazon Redshift API with them
// for temporary database credentials (GetClusterCredentials, a query request presigned with
// AWS Signature Version 4) and hands "IAMUserID=...;IAMPassword=..." to the form.
#pragma once

#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "setup/WebAuthorization.h"

namespace qn {

enum class TRedshiftAuthStage : uint8_t { asPing = 0, asAws = 1 };

// TAwsEndpoints: scheme, host and port of the two services; "{region}" in the Redshift
// address takes the cluster's region. Tests point them at servers of their own.
struct TAwsEndpoints {
  String SecurityTokenService = u"https://sts.amazonaws.com";
  String Redshift = u"https://redshift.{region}.amazonaws.com";
};

// TAwsCredentials: temporary AWS credentials; wiped when freed.
struct TAwsCredentials {
  String AccessKeyId;
  String SecretAccessKey;
  String SessionToken;
  TAwsCredentials() = default;
  TAwsCredentials(const TAwsCredentials &) = default;
  TAwsCredentials &operator=(const TAwsCredentials &) = default;
  ~TAwsCredentials();
};

// AwsUriEncode: the URI encoding of AWS Signature Version 4: the unreserved characters of
// RFC 3986 (section 2.3: letters, digits, "-", ".", "_", "~") stay, every other byte of the
// UTF-8 form becomes "%" and two upper-case hexadecimal digits (a blank is "%20").
String AwsUriEncode(StringView Text);

// FormDecode: an application/x-www-form-urlencoded value as text ("+" is a blank; a "%"
// without two hexadecimal digits stays).
String FormDecode(StringView Text);

// SigV4SigningKey: HMAC-SHA-256 chained from "AWS4" + SecretAccessKey over the date
// (YYYYMMDD), the region, the service and "aws4_request".
TBytes SigV4SigningKey(StringView SecretAccessKey, StringView Date, StringView Region, StringView Service);

// SigV4PresignedQuery: the query of a GET to "/" on Host presigned at Time (UTC) for Service
// in Region: Params (names and values unencoded) with the X-Amz-* parameters, every name and
// value AwsUriEncoded, sorted by name, "&X-Amz-Signature=..." last. The signed header is host.
String SigV4PresignedQuery(std::vector<std::pair<String, String>> Params, StringView Host, StringView Region,
                           StringView Service, const TAwsCredentials &Credentials, std::time_t Time,
                           Integer ExpiresSeconds);

// TPingAuthCallbackThread: hands on a POSTed form body from its SAMLResponse field on;
// anything else (a GET, a body without that field) hands nothing on.
class TPingAuthCallbackThread final : public TOAuthCallbackThread {
 public:
  using TOAuthCallbackThread::TOAuthCallbackThread;
  String ExtractQuery(const TOAuthRequest &Request) override;
  static TOAuthCallbackThreadClass Class();
};

class TPingAuthProvider final : public TWebOAuthProvider {
 public:
  TPingAuthProvider() = default;
  ~TPingAuthProvider() override;

  // SetRedshiftServerName: the cluster is the first label of Name, the region the label just
  // before ".redshift."; each empty when missing.
  void SetRedshiftServerName(StringView Name);
  const String &RedshiftCluster() const noexcept { return FRedshiftCluster; }
  const String &RedshiftRegion() const noexcept { return FRedshiftRegion; }
  TRedshiftAuthStage AuthStage() const noexcept { return FAuthStage; }

  // ParseOAuthResponse: stage asAws: the AccessKeyId, SecretAccessKey, SessionToken, DbUser
  // and DbPassword elements of an XML answer as name=value; stage asPing: "PingAuthURI=" +
  // the text. Raises XmlException for a broken XML answer.
  std::vector<String> ParseOAuthResponse(StringView ResponseStr, bool RemoveSpaces) override;
  // RedshiftHost: the host (with a port when the address has one) of the Redshift endpoint.
  String RedshiftHost() const;

  String PingIdUserName;
  String PingIdPassword;
  String AwsAccountId;
  String AwsProviderName;
  String AwsRoleName;
  String RedshiftUserName;
  String RedshiftDatabaseName;
  TAwsEndpoints Endpoints;
  // Clock: the signing time; the system clock when empty.
  std::function<std::time_t()> Clock;

 protected:
  TOAuthCallbackThreadClass GetOAuthThreadClass() const override;
  void FillRequestHeader(TRequestHeader &Header) override;
  void StartInternalAuthorization(StringView OAuthUrl, StringView WebRedirectUrl,
                                  const std::vector<Integer> &Ports) override;
  String GetResponseText(TNvHttpWebResponse &Response) override;
  void CheckOAuthError(const std::vector<String> &CallbackParams) override;
  void ProcessOAuthParams(const std::vector<String> &CallbackParams) override;
  // ServerErrorText: "Code: Message" of an AWS error answer.
  String ServerErrorText(const String &ServerMessage) override;

 private:
  String FRedshiftCluster;
  String FRedshiftRegion;
  TRedshiftAuthStage FAuthStage = TRedshiftAuthStage::asAws;
};

}  // namespace qn
