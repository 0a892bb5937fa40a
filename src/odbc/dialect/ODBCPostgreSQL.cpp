#include "odbc/dialect/ODBCPostgreSQL.h"

#include <algorithm>

#include "odbc/dialect/ODBC_PostgreSQLConnectionString.h"
#include "odbc/dialect/ODBC_PostgreSQLMacros.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "odbc/handles/ODBCProps.h"
#include "pg/PgClasses.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"
#include "session/RkTransaction.h"

namespace qn {

// The class objects are never destroyed: environments refer to them until process exit.

const TODBCPostgreSQLDriverInfo &TODBCPostgreSQLDriverInfo::Instance() {
  static const auto *Info = new TODBCPostgreSQLDriverInfo();
  return *Info;
}

const TODBCPostgreSQLEnvironmentClass &TODBCPostgreSQLEnvironmentClass::Instance() {
  static const auto *Class = new TODBCPostgreSQLEnvironmentClass();
  return *Class;
}

const TODBCConnectionClass &TODBCPostgreSQLEnvironmentClass::GetConnectionClass() const {
  return TODBCPostgreSQLConnectionClass::Instance();
}

const TODBCPostgreSQLConnectionClass &TODBCPostgreSQLConnectionClass::Instance() {
  static const auto *Class = new TODBCPostgreSQLConnectionClass();
  return *Class;
}

std::unique_ptr<TODBCConnection> TODBCPostgreSQLConnectionClass::Create(TODBCEnvironment &Owner) const {
  return std::make_unique<TODBCPostgreSQLConnection>(*this, Owner);
}

std::unique_ptr<TRkConnection> TODBCPostgreSQLConnectionClass::CreateRkConnection() const {
  return std::make_unique<TPgSQLConnection>();
}

std::unique_ptr<TODBCConnectionStringBuilder> TODBCPostgreSQLConnectionClass::CreateConnectionStringBuilder(
    TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
    TCheckConnectionStringParamDefValueMethod Check) const {
  return TConnectionStringBuilder::Create<TODBCPostgreSQLConnectionStringBuilder>(std::move(Get), std::move(Set),
                                                                                  std::move(Check));
}

TODBCMacrosClass TODBCPostgreSQLConnectionClass::GetMacrosClass() const {
  return ODBCMacrosClass<TODBCPostgreSQLMacros>();
}

TODBCPostgreSQLConnection::TODBCPostgreSQLConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner)
    : TODBCConnection(Class, Owner) {
  if (RkConnection() != nullptr) {
    Rk().SetProp(prIntervalAsString, true);
    Rk().SetProp(prEnablePgGis, false);
  }
  if (auto *Pg = dynamic_cast<TPgSQLConnection *>(RkConnection())) {
    // Notices (RAISE NOTICE, "does not exist, skipping", ...) are kept for the handle
    // whose call is running. This object owns the client connection, which therefore
    // never calls the handler after it is gone.
    Pg->SetOnNotice([this](TPgErrors &Notices) {
      for (Integer I = 0; I < Notices.Count(); ++I) {
        AddNotice(Notices.GetError(I).FullMessage());
      }
    });
  }
  FMinFetchRows = 200;
}

bool TODBCPostgreSQLConnection::ConnectionDead() const {
  if (TODBCConnection::ConnectionDead()) {
    return true;
  }
  const auto *Pg = dynamic_cast<const TPgSQLConnection *>(RkConnection());
  return Pg != nullptr && Pg->GetProtocol() != nullptr && Pg->GetProtocol()->IsBroken();
}

void TODBCPostgreSQLConnection::InitDataTypeMapRules() {
  TODBCConnection::InitDataTypeMapRules();
  if (RkConnection() == nullptr) {
    return;
  }
  TRkMapRules &Rules = Rk().DataTypeMap();
  auto Add = [&Rules](Word DBType, Integer LengthMin, Integer LengthMax, Integer ScaleMin, Integer ScaleMax,
                      Word DataType) {
    Rules.AddRule(StringView(), DBType, LengthMin, LengthMax, ScaleMin, ScaleMax, DataType, -1, -1, false,
                  StringView());
  };
  Add(dbPgNumeric, 1, 4, 0, 0, dtInt16);
  Add(dbPgNumeric, 5, 9, 0, 0, dtInt32);
  // A client that reads 64-bit integers wrongly gets these as numerics.
  Add(dbPgNumeric, 9, 18, 0, 0, Environment().ClientBehaviour().NumericForBigInt ? dtPgNumeric : dtInt64);
  Add(dbPgNumeric, 19, -1, 0, 0, dtPgNumeric);
  Add(dbPgNumeric, -1, -1, 1, 39, dtPgNumeric);
  Add(dbPgTimeStamp, -1, -1, -1, -1, dtSQLTimeStamp);
  Add(dbPgTimeStampWithTimeZone, -1, -1, -1, -1, dtSQLTimeStamp);
  const TStringTypesMode Mode = StringTypesMode();
  if (Mode == TStringTypesMode::stmAnsi || Mode == TStringTypesMode::stmUnicode) {
    const bool Unicode = Mode == TStringTypesMode::stmUnicode;
    // A character value without a declared length (a literal, an expression) has no fixed
    // room to hold it: it keeps the kind that takes any length.
    Add(dbPgCharacter, 1, -1, -1, -1, Unicode ? dtFixedWideChar : dtFixedChar);
    Add(dbPgCharacterVarying, 1, -1, -1, -1, Unicode ? dtWStr : dtAStr);
    Add(dbPgText, -1, -1, -1, -1, Unicode ? dtWideMemo : dtMemo);
  }
}

Variant TODBCPostgreSQLConnection::GetProp(Integer Code) {
  if (Code == prMinFetchRows) {
    return IntToStr(FMinFetchRows);
  }
  return TODBCConnection::GetProp(Code);
}

void TODBCPostgreSQLConnection::SetProp(Integer Code, const Variant &Value) {
  if (Code == prMinFetchRows) {
    FMinFetchRows = StrToInt(VarToStr(Value));
    return;
  }
  TODBCConnection::SetProp(Code, Value);
}

namespace {

bool DemandsTls(TPgSSLMode Mode) {
  return Mode == TPgSSLMode::smRequire || Mode == TPgSSLMode::smVerifyCA || Mode == TPgSSLMode::smVerifyFull;
}

}  // namespace

void TODBCPostgreSQLConnection::SetConnectionString(StringView Value) {
  TODBCConnection::SetConnectionString(Value);
  // What the text itself gives (the first pair of each keyword, as the builder read it),
  // apart from the defaults the builder filled in.
  FSSLModeGiven.clear();
  FUseSSLGiven.reset();
  FTlsRefusal.clear();
  FExplicitSSLKeys.clear();
  const TODBCConnectionStringBuilder &Builder = ConnectionStringBuilder();
  std::unique_ptr<TStrValueStringList> Pairs = Builder.Parse(Value, true);
  std::vector<Integer> Seen;
  for (Integer I = 0; I < Pairs->Count(); ++I) {
    const TConnectionStringParam *Param = Builder.FindParamByName(Pairs->Keys(I));
    const String Text = Trim(Pairs->Values(I));
    if (Param == nullptr || Text.empty() || std::find(Seen.begin(), Seen.end(), Param->Code()) != Seen.end()) {
      continue;
    }
    Seen.push_back(Param->Code());
    switch (Param->Code()) {
      case prSSLIgnoreServerCertificateValidity:
      case prSSLIgnoreServerCertificateConstraints:
      case prSSLTrustServerCertificate:
        FExplicitSSLKeys.push_back(Param->Code());
        break;
      case prSSLMode:
        FSSLModeGiven = Text;
        break;
      case prUseSSL:
        FUseSSLGiven = Param->GetAsVariant(Text).AsBoolean();
        break;
      default:
        break;
    }
  }
  if (RkConnection() == nullptr || GetProp(prSSLMode).IsNull() || GetProp(prSSLMode).IsEmpty()) {
    return;  // a session without TLS keywords
  }
  const auto Mode = static_cast<TPgSSLMode>(GetProp(prSSLMode).AsInteger());
  if (FSSLModeGiven.empty() && !FUseSSLGiven) {
    // Neither key: TLS first, in clear only when the server refuses TLS.
    SetProp(prSSLMode, Variant(static_cast<Integer>(TPgSSLMode::smPrefer)));
    SetProp(prUseSSL, Variant(true));
  } else if (!FSSLModeGiven.empty() && !FUseSSLGiven) {
    // A mode alone does what its name says.
    SetProp(prUseSSL, Variant(Mode != TPgSSLMode::smDisable));
  } else if (!FSSLModeGiven.empty() && FUseSSLGiven && !*FUseSSLGiven && DemandsTls(Mode)) {
    FTlsRefusal = u"SSL Mode=" + FSSLModeGiven +
                  u" demands an encrypted connection, but Use SSL=false turns encryption off: leave out "
                  u"Use SSL=false, or choose an SSL Mode that allows a connection in clear";
  }
}

void TODBCPostgreSQLConnection::Connect() {
  if (!FTlsRefusal.empty()) {
    AddError(TSQLState::ss08001, FTlsRefusal);
    return;
  }
  const Variant UseSSL = RkConnection() != nullptr ? GetProp(prUseSSL) : Variant();
  const Variant SSLMode = RkConnection() != nullptr ? GetProp(prSSLMode) : Variant();
  // A session that knows no TLS keywords (not a PostgreSQL one) has nothing to set.
  if (!UseSSL.IsNull() && !UseSSL.IsEmpty() && !SSLMode.IsNull() && !SSLMode.IsEmpty() && UseSSL.AsBoolean()) {
    auto Explicit = [this](Integer Code) {
      return std::find(FExplicitSSLKeys.begin(), FExplicitSSLKeys.end(), Code) != FExplicitSSLKeys.end();
    };
    const auto Mode = static_cast<TPgSSLMode>(SSLMode.AsInteger());
    if (Mode == TPgSSLMode::smVerifyCA || Mode == TPgSSLMode::smVerifyFull) {
      // The ignore switches default to on, which would let a verifying mode accept an expired
      // or misused certificate: verification checks them unless the text asks otherwise.
      if (!Explicit(prSSLIgnoreServerCertificateValidity)) {
        SetProp(prSSLIgnoreServerCertificateValidity, Variant(false));
      }
      if (!Explicit(prSSLIgnoreServerCertificateConstraints)) {
        SetProp(prSSLIgnoreServerCertificateConstraints, Variant(false));
      }
      SetProp(prSSLTrustServerCertificate, Variant(false));
    } else if (!Explicit(prSSLTrustServerCertificate)) {
      // The modes below verify-ca encrypt without judging the certificate, unless the text
      // sets Trust Server Certificate=false itself.
      SetProp(prSSLTrustServerCertificate, Variant(true));
    }
  }
  TODBCConnection::Connect();
}

bool TODBCPostgreSQLConnection::StartImplicitTransaction() {
  ReleaseStepSavepoint();
  if (TODBCConnection::InTransaction()) {
    if (!Rk().SupportsSavepoints()) {
      return false;
    }
    String Name = u"ODBC_" + UIntToStr(++FSavepointCount);
    Rk().GetInternalTransaction().Savepoint(Name);
    FSavepointName = std::move(Name);
    return true;
  }
  return TODBCConnection::StartImplicitTransaction();
}

void TODBCPostgreSQLConnection::ReleaseStepSavepoint() {
  if (FSavepointName.empty()) {
    return;
  }
  const String Name = std::move(FSavepointName);
  FSavepointName.clear();
  Rk().GetInternalTransaction().ReleaseSavepoint(Name);
}

void TODBCPostgreSQLConnection::CommitImplicitTransaction() {
  ReleaseStepSavepoint();
  TODBCConnection::CommitImplicitTransaction();
}

void TODBCPostgreSQLConnection::RollbackImplicitTransaction() {
  String Name = std::move(FSavepointName);
  FSavepointName.clear();
  if (!Name.empty()) {
    // Going back to a savepoint keeps it: released too, or every failed step would leave
    // one more level open.
    TRkTransaction &T = Rk().GetInternalTransaction();
    T.RollbackToSavepoint(Name);
    T.ReleaseSavepoint(Name);
  } else {
    TODBCConnection::RollbackImplicitTransaction();
  }
}

}  // namespace qn
