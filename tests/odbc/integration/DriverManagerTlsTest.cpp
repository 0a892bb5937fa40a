// TLS to the test server (ssl = on, a certificate of the fixture's test CA) through the real
// unixODBC Driver Manager: what each SSL Mode does, the CA file as trust anchor, the host
// name check, and a login by client certificate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

class DriverManagerTls : public test::TDriverManagerTest {
 protected:
  void SetUp() override {
    test::TDriverManagerTest::SetUp();
    if (!HasFatalFailure() && !IsSkipped() && Server().Tls.CA.empty()) {
      GTEST_SKIP() << "the test server runs without TLS";
    }
  }
  std::u16string Login(const std::string &Host, const std::string &Tail) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=" + Host +
                        ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
                        ";UID=" + Server().Scram.User + ";PWD=" + Server().Scram.Password + ";" + Tail);
  }
  // Encrypted: the session's own row of pg_stat_ssl says TLS (a division by zero otherwise).
  bool Encrypted() const {
    const test::TDm &Dm = test::TDm::Get();
    SQLHANDLE Stmt = nullptr;
    EXPECT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    const std::u16string Sql =
        u"SELECT 1 / (CASE WHEN ssl THEN 1 ELSE 0 END) FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
    const SQLRETURN R =
        Dm.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    return SQL_SUCCEEDED(R);
  }
  // TlsVersionIs: the session's own row of pg_stat_ssl names that version.
  bool TlsVersionIs(const std::string &Version) const {
    const test::TDm &Dm = test::TDm::Get();
    SQLHANDLE Stmt = nullptr;
    EXPECT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    const std::u16string Sql = Utf8ToString("SELECT 1 / (CASE WHEN version = '" + Version +
                                            "' THEN 1 ELSE 0 END) FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    const SQLRETURN R =
        Dm.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    return SQL_SUCCEEDED(R);
  }
};

TEST_F(DriverManagerTls, EachSSLModeConnectsAsItsNameSays) {
  const std::string &CA = Server().Tls.CA;
  const std::string &OtherCA = Server().Tls.OtherCA;
  struct TCase {
    const char *Name;
    std::string Host;
    std::string Tail;
    bool Connects;
    bool Encrypted;
    const char *Error;  // part of the refusal
  };
  const TCase Cases[] = {
      {"disable", "127.0.0.1", "Use SSL=true;SSL Mode=disable", true, false, ""},
      {"allow: clear first", "127.0.0.1", "Use SSL=true;SSL Mode=allow", true, false, ""},
      {"prefer", "127.0.0.1", "Use SSL=true;SSL Mode=prefer", true, true, ""},
      {"require, no CA", "127.0.0.1", "Use SSL=true;SSL Mode=require", true, true, ""},
      {"require, chain checked on request", "127.0.0.1", "Use SSL=true;SSL Mode=require;Trust Server Certificate=false",
       false, false, "not trusted"},
      {"verify-ca with the CA file", "127.0.0.1", "Use SSL=true;SSL Mode=verify-ca;SSL CA Cert=" + CA, true, true, ""},
      {"verify-ca against the system store", "127.0.0.1", "Use SSL=true;SSL Mode=verify-ca", false, false,
       "not trusted"},
      {"verify-ca, a CA that issued nothing", "127.0.0.1", "Use SSL=true;SSL Mode=verify-ca;SSL CA Cert=" + OtherCA,
       false, false, ""},
      {"verify-ca ignores the host name", "127.0.0.1",
       "Use SSL=true;SSL Mode=verify-ca;Trust Server Certificate=true;SSL CA Cert=" + CA, true, true, ""},
      {"verify-full, host named in the certificate", "localhost", "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + CA,
       true, true, ""},
      {"verify-full, address not in the certificate", "127.0.0.1",
       "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + CA, false, false, "subject name"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const SQLRETURN R = DriverConnect(Dbc, Login(C.Host, C.Tail));
    if (!C.Connects) {
      EXPECT_EQ(R, SQL_ERROR);
      const std::string Records = Diag();
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
    EXPECT_EQ(Encrypted(), C.Encrypted);
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
}

TEST_F(DriverManagerTls, TheSessionRunsTls13WhereTheServerDoes) {
  // The test server runs TLS 1.2 and 1.3; the driver takes the higher one, with and without a
  // client certificate.
  const std::string Trusted = "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA;
  ASSERT_EQ(DriverConnect(Dbc, Login("localhost", Trusted)), SQL_SUCCESS) << Diag();
  EXPECT_TRUE(TlsVersionIs("TLSv1.3"));
  EXPECT_FALSE(TlsVersionIs("TLSv1.2"));
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  const std::string WithCertificate =
      "DRIVER={" + std::string(test::TestDriverName) + "};Server=localhost;Port=" + std::to_string(Server().Port) +
      ";Database=" + Server().Database + ";UID=" + Server().Tls.CertUser + ";" + Trusted +
      ";SSL Cert=" + Server().Tls.ClientCert + ";SSL Key=" + Server().Tls.ClientKey;
  ASSERT_EQ(DriverConnect(Dbc, Utf8ToString(WithCertificate)), SQL_SUCCESS) << Diag();
  EXPECT_TRUE(TlsVersionIs("TLSv1.3"));
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
}

TEST_F(DriverManagerTls, QueryTimeoutCancelsOverTls) {
  ASSERT_EQ(DriverConnect(Dbc, Login("localhost", "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA)),
            SQL_SUCCESS)
      << Diag();
  const test::TDm &Dm = test::TDm::Get();
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const std::u16string Sql = u"SELECT pg_sleep(30)";
  const auto Start = std::chrono::steady_clock::now();
  const SQLRETURN R =
      Dm.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
  const auto Took = std::chrono::steady_clock::now() - Start;
  EXPECT_EQ(R, SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, Stmt).substr(0, 6), "HYT00 ") << Diag(SQL_HANDLE_STMT, Stmt);
  // The cancel request reached the server over its own TLS connection: the sleep ended early.
  EXPECT_LT(Took, std::chrono::seconds(15));
  Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  // The live session is untouched by the cancel request's connection.
  EXPECT_TRUE(Encrypted());
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
}

TEST_F(DriverManagerTls, ClientCertificateLogsIn) {
  const std::string Base = "DRIVER={" + std::string(test::TestDriverName) +
                           "};Server=localhost;Port=" + std::to_string(Server().Port) +
                           ";Database=" + Server().Database + ";UID=" + Server().Tls.CertUser +
                           ";Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA;
  ASSERT_EQ(DriverConnect(Dbc, Utf8ToString(Base + ";SSL Cert=" + Server().Tls.ClientCert +
                                            ";SSL Key=" + Server().Tls.ClientKey)),
            SQL_SUCCESS)
      << Diag();
  EXPECT_TRUE(Encrypted());
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  // Without the certificate the server's pg_hba refuses the role.
  EXPECT_EQ(DriverConnect(Dbc, Utf8ToString(Base)), SQL_ERROR);
  EXPECT_EQ(Diag().substr(0, 6), "08001 ") << Diag();
}

}  // namespace
}  // namespace qn
