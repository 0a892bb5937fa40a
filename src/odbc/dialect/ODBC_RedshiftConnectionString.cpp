/*
 * Adds the Redshift sign-in keywords to the PostgreSQL connection-string builder. Construct runs
 * the base setup and then names the class of the extension builder; InitParams registers the base
 * parameters first and its own after them. The authentication keyword takes its values from
 * RedshiftAuthenticationTypeInfo, and IsSecretParam widens the base's set of secret codes by one.
 */
#include "odbc/dialect/ODBC_RedshiftConnectionString.h"

#include "odbc/dialect/ODBCRsServerKeywords.h"
#include "odbc/handles/ODBCProps.h"

namespace qn {

// The table is a function-local static, so the address InitParams hands to AddParam stays valid
// while connections are being made.
const TEnumTypeInfo &RedshiftAuthenticationTypeInfo() {
  // A mistyped sign-in method must not quietly sign in another way.
  static const TEnumTypeInfo Info{u"TRedshiftAuthentication",
                                  {u"raDefault", u"raPingOneBrowserBased"},
                                  {{u"Default", 0}, {u"PingOneBrowserBased", 1}},
                                  true};
  return Info;
}

void TODBCRedshiftConnectionStringBuilder::Construct(TGetConnectionStringParamMethod GetPropMethod,
                                                     TSetConnectionStringParamMethod SetPropMethod) {
  TODBCPostgreSQLConnectionStringBuilder::Construct(std::move(GetPropMethod), std::move(SetPropMethod));
  SetExtStringBuilderClass(ConnectionStringBuilderClass<TRsConnectionStringBuilder>());
}

void TODBCRedshiftConnectionStringBuilder::InitParams() {
  using enum TConnectionStringParamPriotity;
  using enum TConnectionStringParamType;
  TODBCPostgreSQLConnectionStringBuilder::InitParams();
  const Variant Empty(u"");
  // The default 0 is the value of Default in the type information, so leaving the keyword out
  // selects raDefault.
  AddParam(ppNormal, u"Authentication", {u"Authentication Method"}, prAuthentication, ptEnumeration,
           Variant(Integer(0)), &RedshiftAuthenticationTypeInfo(), u"ra");
  AddParam(ppNormal, u"InitiateSSOURL", {u"Initiate SSO URL"}, prInitiateSSOURL, ptString, Empty);
  AddParam(ppNormal, u"AWSAccountID", {u"AWS Account ID"}, prAWSAccountID, ptString, Empty);
  AddParam(ppNormal, u"CallbackPort", {u"Callback Port"}, prCallbackPort, ptInteger, Variant(Integer(7890)));
  // The range is attached by parameter code, so this call has to follow the AddParam that
  // introduces prCallbackPort.
  SetParamRange(prCallbackPort, 0, MaxPortNumber);
  AddParam(ppNormal, u"IAMProvider", {u"IAM Provider"}, prIAMProvider, ptString, Empty);
  AddParam(ppNormal, u"IAMRole", {u"IAM Role"}, prIAMRole, ptString, Empty);
  AddParam(ppNormal, u"IAMUserID", {u"IAM User ID"}, prIAMUserID, ptString, Empty);
  AddParam(ppNormal, u"IAMPassword", {u"IAM Password"}, prIAMPassword, ptString, Empty);
  AddParam(ppNormal, u"SaveIAMPassword", {u"Save IAM Password"}, prSaveIAMPassword, ptBoolean, Variant(true));
}

bool TODBCRedshiftConnectionStringBuilder::IsSecretParam(Integer Code) const {
  return TODBCPostgreSQLConnectionStringBuilder::IsSecretParam(Code) || Code == prIAMPassword;
}

}  // namespace qn
