/*
 * Builds the Redshift side of the driver on top of the PostgreSQL classes. The connection class is
 * the factory: it makes the ODBC connection, the PostgreSQL-protocol connection below it, the
 * keyword builder and the macros. The ODBC connection keeps the sign-in settings in its own fields
 * through SetProp and GetProp and hands other codes to the PostgreSQL base. SetConnectionString
 * runs the base first, then reads those fields and pushes forced values down to the protocol
 * connection, so what it sets wins over the string. NoPromptRefusal reads the same fields, while
 * ServerVersion asks the protocol connection.
 */
#include "odbc/dialect/ODBCRedshift.h"

#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "odbc/dialect/ODBC_RedshiftMacros.h"
#include "odbc/handles/ODBCProps.h"
#include "odbc/transport/ODBCTransportFactory.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"
#include "session/RkProps.h"

namespace qn {

const TODBCRedshiftDriverInfo &TODBCRedshiftDriverInfo::Instance() {
  // Created on the first call and never deleted, so the reference stays valid even while other
  // static objects are destroyed at exit. The two Instance methods below follow the same pattern.
  static const auto *Info = new TODBCRedshiftDriverInfo();
  return *Info;
}

const TODBCRedshiftEnvironmentClass &TODBCRedshiftEnvironmentClass::Instance() {
  static const auto *Class = new TODBCRedshiftEnvironmentClass();
  return *Class;
}

const TODBCRedshiftConnectionClass &TODBCRedshiftConnectionClass::Instance() {
  static const auto *Class = new TODBCRedshiftConnectionClass();
  return *Class;
}

std::unique_ptr<TODBCConnection> TODBCRedshiftConnectionClass::Create(TODBCEnvironment &Owner) const {
  return std::make_unique<TODBCRedshiftConnection>(*this, Owner);
}

std::unique_ptr<TRkConnection> TODBCRedshiftConnectionClass::CreateRkConnection() const {
  // Runs for every connection made here, so Install has to tolerate repeated calls.
  TODBCTransportFactory::Install();
  auto Connection = std::make_unique<TPgSQLConnection>();
  // Marked before the pointer is handed out, so no caller gets hold of an unmarked connection.
  Connection->SetProp(prRedshiftConnection, true);
  return Connection;
}

std::unique_ptr<TODBCConnectionStringBuilder> TODBCRedshiftConnectionClass::CreateConnectionStringBuilder(
    TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
    TCheckConnectionStringParamDefValueMethod Check) const {
  return TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(std::move(Get), std::move(Set),
                                                                                std::move(Check));
}

TODBCMacrosClass TODBCRedshiftConnectionClass::GetMacrosClass() const { return ODBCMacrosClass<TODBCRedshiftMacros>(); }

void TODBCRedshiftConnection::InitDataTypeMapRules() {
  TODBCPostgreSQLConnection::InitDataTypeMapRules();
  // The rule lives in the protocol connection's type map, so without that connection there is
  // nothing to add it to. It joins the map after the base's rules.
  if (RkConnection() != nullptr) {
    Rk().DataTypeMap().AddRule(StringView(), dbPgReal, -1, -1, -1, -1, dtSingle, 0, 0, false, StringView());
  }
}

namespace {

constexpr Integer ProtocolVersion30 = 1;  // TProtocolVersion pv30

// Text that is no integer, the empty text included, counts as 0. Shorter numbers are padded on the
// left and longer ones kept: "5" gives "05", "" gives "00" and "12345" stays as it is.
String TwoDigits(StringView Part) {
  Integer Value = 0;
  if (!TryStrToInt(Part, Value)) {
    Value = 0;
  }
  String Text = IntToStr(Value);
  if (Text.size() < 2) {
    Text.insert(0, 2 - Text.size(), u'0');
  }
  return Text;
}

}  // namespace

String FormatRedshiftServerVersion(StringView FullVersion, StringView ShortVersion) {
  constexpr StringView Marker = u"Redshift";
  StringView Rest = ShortVersion;
  if (size_t At = FullVersion.find(Marker); At != StringView::npos) {
    // The extra 1 steps over the character after the marker. The min keeps the start inside the
    // text when FullVersion ends right at the marker, where substr would otherwise throw.
    Rest = FullVersion.substr(std::min(FullVersion.size(), At + Marker.size() + 1));
  }
  String Result;
  for (int I = 0; I < 3; ++I) {
    size_t Dot = Rest.find(u'.');
    StringView Part = Rest.substr(0, Dot);
    Rest = Dot == StringView::npos ? StringView() : Rest.substr(Dot + 1);
    if (I > 0) {
      Result += u'.';
    }
    Result += TwoDigits(Part);
  }
  return Result;
}

Variant TODBCRedshiftConnection::GetProp(Integer Code) {
  switch (Code) {
    case prAuthentication:
      // Goes out as the enum's position, 0 or 1, and SetProp tests for that same 1. Reordering the
      // enum would break the round trip.
      return static_cast<Integer>(FAuthentication);
    case prInitiateSSOURL:
      return FInitiateSsoUrl;
    case prAWSAccountID:
      return FAwsAccountId;
    case prIAMProvider:
      return FIamProvider;
    case prIAMRole:
      return FIamRole;
    case prIAMUserID:
      return FIamUserId;
    case prIAMPassword:
      return FIamPassword;
    case prSaveIAMPassword:
      return FSaveIamPassword;
    case prCallbackPort:
      return FCallbackPort;
    default:
      return TODBCPostgreSQLConnection::GetProp(Code);
  }
}

void TODBCRedshiftConnection::SetProp(Integer Code, const Variant &Value) {
  switch (Code) {
    case prAuthentication:
      // A number other than 1 means raDefault, so the field cannot hold a value outside the enum.
      FAuthentication =
          Value.AsInteger() == 1 ? TRedshiftAuthentication::raPingOneBrowserBased : TRedshiftAuthentication::raDefault;
      break;
    case prInitiateSSOURL:
      FInitiateSsoUrl = VarToStr(Value);
      break;
    case prAWSAccountID:
      FAwsAccountId = VarToStr(Value);
      break;
    case prIAMProvider:
      FIamProvider = VarToStr(Value);
      break;
    case prIAMRole:
      FIamRole = VarToStr(Value);
      break;
    case prIAMUserID:
      FIamUserId = VarToStr(Value);
      break;
    case prIAMPassword:
      FIamPassword = VarToStr(Value);
      break;
    case prSaveIAMPassword:
      FSaveIamPassword = Value.AsBoolean();
      break;
    case prCallbackPort:
      FCallbackPort = Value.AsInteger();
      break;
    default:
      TODBCPostgreSQLConnection::SetProp(Code, Value);
      break;
  }
}

void TODBCRedshiftConnection::SetConnectionString(StringView Value) {
  // Must come first: the values set below have to replace whatever the string gave, and the tests
  // on FAuthentication need the fields of the new string.
  TODBCPostgreSQLConnection::SetConnectionString(Value);
  if (RkConnection() == nullptr) {
    return;
  }
  TRkConnection &C = Rk();
  C.SetProp(prCharset, String(u"UTF8"));
  C.SetProp(prProtocolVersion, ProtocolVersion30);
  if (FAuthentication == TRedshiftAuthentication::raPingOneBrowserBased) {
    // Browser sign-in logs in with the IAM pair, which replaces a user name and password set
    // before.
    C.SetProp(prUsername, FIamUserId);
    C.SetProp(prPassword, FIamPassword);
    C.SetProp(prUseSSL, true);
    // The sign-in's credentials never travel in clear: a mode that may log in in clear is
    // refused rather than overridden, so the user learns the setting is not in force.
    if (SSLModeGiven().empty()) {
      C.SetProp(prSSLMode, static_cast<Integer>(TPgSSLMode::smRequire));
    } else {
      // The mode was named explicitly, so it is left as it is. The three modes tested here can end
      // in an unencrypted connection and record a refusal text; require, verify-ca and verify-full
      // pass without one.
      const auto Mode = static_cast<TPgSSLMode>(GetProp(prSSLMode).AsInteger());
      if (Mode == TPgSSLMode::smDisable || Mode == TPgSSLMode::smAllow || Mode == TPgSSLMode::smPrefer) {
        SetTlsRefusal(u"Authentication=PingOneBrowserBased sends the sign-in over TLS, but SSL Mode=" + SSLModeGiven() +
                      u" allows a connection in clear: choose require, verify-ca or verify-full");
      }
    }
  }
}

String TODBCRedshiftConnection::NoPromptRefusal() const {
  // An empty result means no objection. A user name of blanks counts as missing, because it is
  // trimmed before the test.
  if (FAuthentication == TRedshiftAuthentication::raPingOneBrowserBased && Trim(FIamUserId).empty()) {
    return u"Browser sign-in (Authentication=PingOneBrowserBased) needs a prompt: no IAMUserID is given and the "
           u"connect allows no prompt";
  }
  return String();
}

String TODBCRedshiftConnection::ServerVersion() const {
  TRkConnection *C = RkConnection();
  // The version is read from a live connection, so before connecting the answer is empty rather
  // than "00.00.00".
  if (C == nullptr || !C->GetConnected()) {
    return String();
  }
  return FormatRedshiftServerVersion(C->GetServerVersionFull(), C->GetServerVersion());
}

}  // namespace qn
