// The data-access connection a PostgreSQL benchmark measures through.
#pragma once

#include <memory>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

namespace qn::bench {

// Connect: a connection to the server of E as Role, Unicode text in UTF-8 and auto-commit;
// Redshift makes it a Redshift connection on protocol 3.
inline std::unique_ptr<TPgSQLConnection> Connect(const test::TTestServerEnv &E, const test::TTestRole &Role,
                                                 bool Redshift) {
  auto C = std::make_unique<TPgSQLConnection>();
  C->SetServer(Utf8ToString(E.Host));
  C->SetProp(prPort, static_cast<Integer>(E.Port));
  C->SetProp(prDatabase, Utf8ToString(E.Database));
  C->SetUsername(Utf8ToString(Role.User));
  C->SetPassword(Utf8ToString(Role.Password));
  if (Redshift) {
    C->SetProp(prRedshiftConnection, true);
  }
  C->SetProp(prUseUnicode, true);
  C->SetProp(prCharset, u"UTF8");
  if (Redshift) {
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
  }
  C->SetProp(prAutoCommit, true);
  C->Connect(String());
  return C;
}

}  // namespace qn::bench
