/*
 * Sets up the keywords of a PostgreSQL connection string in two layers, the ODBC ones in this
 * builder and the server's own in an extension builder, and checks that the sign-in pair is
 * present.
 */
#include "odbc/dialect/ODBC_PostgreSQLConnectionString.h"

#include "odbc/dialect/ODBCPgServerKeywords.h"
#include "odbc/handles/ODBCProps.h"

namespace qn {

void TODBCPostgreSQLConnectionStringBuilder::Construct(TGetConnectionStringParamMethod GetPropMethod,
                                                       TSetConnectionStringParamMethod SetPropMethod) {
  TODBCConnectionStringBuilder::Construct(std::move(GetPropMethod), std::move(SetPropMethod));
  // Both callbacks have been moved into the base call above, so they must not be used from here
  // on.
  SetExtStringBuilderClass(ConnectionStringBuilderClass<TPgConnectionStringBuilder>());
}

void TODBCPostgreSQLConnectionStringBuilder::InitParams() {
  TODBCConnectionStringBuilder::InitParams();
  AddParam(TConnectionStringParamPriotity::ppNormal, u"MinFetchRows", {}, prMinFetchRows,
           TConnectionStringParamType::ptInteger, Variant(Integer(200)));
  SetParamRange(prMinFetchRows, 0, MaxCountValue);
}

bool TODBCPostgreSQLConnectionStringBuilder::CheckRequiredParams() {
  static constexpr Integer Required[] = {prUsername, prPassword};
  return CheckRequiredCodes(Required);
}

}  // namespace qn
