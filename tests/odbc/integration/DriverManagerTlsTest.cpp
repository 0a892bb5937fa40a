// TLS to the test server (ssl = on, a certificate of the fixture's test CA) through the real
// unixODBC Driver Manager: what each SSL Mode does, the CA file as trust anchor, the host
// name check, a login by client certificate, and a query ended by a time-out or a cancel
// from another thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
  std::u16string Login(const std::string &Host, const std::string &Tail, uint16_t Port = 0) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=" + Host +
                        ";Port=" + std::to_string(Port != 0 ? Port : Server().Port) + ";Database=" + Server().Database +
                        ";UID=" + Server().Scram.User + ";PWD=" + Server().Scram.Password + ";" + Tail);
  }
  // LoginAs: a role that needs no password, on the main server.
  std::u16string LoginAs(const std::string &User, const std::string &Tail) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=localhost;Port=" +
                        std::to_string(Server().Port) + ";Database=" + Server().Database + ";UID=" + User + ";" + Tail);
  }
  // SideMissing: true (a failure under CI) when the fixture started no side cluster on Port.
  bool SideMissing(uint16_t Port) const {
    if (Port != 0) {
      return false;
    }
    const char *Ci = std::getenv("CI");
    EXPECT_FALSE(Ci != nullptr && std::string(Ci) == "true") << "the test server started no side clusters";
    return true;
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
       "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + CA, false, false,
       "The certificate subject name is not complies the server DNS name: server certificate for \"localhost\" "
       "does not match host name \"127.0.0.1\""},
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

// The login the server refuses is tried once more the other way only where the mode takes
// both: allow goes on with TLS after a refusal in clear, prefer in clear after a refusal over
// TLS; disable never tries TLS, the modes that demand it never go on in clear.
TEST_F(DriverManagerTls, RefusedLoginIsTriedAgainOnlyAsTheModeAllows) {
  const std::string &SslOnly = Server().Tls.CertUser;     // hostssl only
  const std::string &ClearOnly = Server().Tls.NoSslUser;  // hostnossl only
  if (SideMissing(ClearOnly.empty() ? 0 : Server().Port)) {
    GTEST_SKIP() << "the test server has no role for logins in clear only";
  }
  const std::string Files = ";SSL Cert=" + Server().Tls.ClientCert + ";SSL Key=" + Server().Tls.ClientKey;
  const std::string CA = ";SSL CA Cert=" + Server().Tls.CA;
  struct TCase {
    const char *Name;
    const std::string &User;
    std::string Tail;
    bool Connects;
    bool Encrypted;
    const char *Error;  // part of the refusal
  };
  const TCase Cases[] = {
      {"disable, a login over TLS only", SslOnly, "SSL Mode=disable" + Files, false, false, "no encryption"},
      {"allow, a login over TLS only", SslOnly, "SSL Mode=allow" + Files, true, true, ""},
      {"prefer, a login in clear only", ClearOnly, "SSL Mode=prefer", true, false, ""},
      {"prefer, a login over TLS only", SslOnly, "SSL Mode=prefer" + Files, true, true, ""},
      {"disable, a login in clear only", ClearOnly, "SSL Mode=disable", true, false, ""},
      {"allow, a login in clear only", ClearOnly, "SSL Mode=allow", true, false, ""},
      {"require, a login in clear only", ClearOnly, "SSL Mode=require", false, false, "SSL encryption"},
      {"verify-full, a login in clear only", ClearOnly, "SSL Mode=verify-full" + CA, false, false, "SSL encryption"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const SQLRETURN R = DriverConnect(Dbc, LoginAs(C.User, "Use SSL=true;" + C.Tail));
    if (!C.Connects) {
      EXPECT_EQ(R, SQL_ERROR);
      if (SQL_SUCCEEDED(R)) {
        Disconnect(Dbc);
        continue;
      }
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

// The client key file: its owner's alone (as libpq and OpenSSH ask), a regular file, and no
// larger than a key file can be; the refusals come at once, without reading the file whole.
TEST_F(DriverManagerTls, ClientKeyFileOpenToOthersDeviceOrOutsizedIsRefused) {
  char Pattern[] = "/tmp/qn-tlskey-XXXXXX";
  ASSERT_NE(mkdtemp(Pattern), nullptr);
  const std::string Dir = Pattern;
  struct TRemove {
    std::string Dir;
    ~TRemove() { std::filesystem::remove_all(Dir); }
  } Remove{Dir};
  auto KeyCopy = [&](const std::string &Name, mode_t Mode) {
    const std::string Path = Dir + "/" + Name;
    std::filesystem::copy_file(Server().Tls.ClientKey, Path);
    EXPECT_EQ(chmod(Path.c_str(), Mode), 0);
    return Path;
  };
  const std::string Huge = Dir + "/huge.key";
  std::ofstream(Huge).close();
  ASSERT_EQ(truncate(Huge.c_str(), off_t{256} << 20), 0);  // sparse: no room on the disk
  ASSERT_EQ(chmod(Huge.c_str(), 0600), 0);
  struct TCase {
    const char *Name;
    std::string Key;
    const char *Error;  // nullptr: logs in
  };
  const TCase Cases[] = {
      {"owner only", KeyCopy("owner.key", 0600), nullptr},
      {"readable by everyone", KeyCopy("everyone.key", 0644), "chmod 600"},
      {"writable by the group", KeyCopy("group.key", 0660), "chmod 600"},
      {"a device", "/dev/zero", "not a regular file"},
      {"256 MiB", Huge, "larger than 1 MiB"},
  };
  const std::string Base = "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA +
                           ";SSL Cert=" + Server().Tls.ClientCert + ";SSL Key=";
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Start = std::chrono::steady_clock::now();
    const SQLRETURN R = DriverConnect(Dbc, LoginAs(Server().Tls.CertUser, Base + C.Key));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    if (C.Error == nullptr) {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
      EXPECT_TRUE(Encrypted());
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
      continue;
    }
    EXPECT_EQ(R, SQL_ERROR);
    if (SQL_SUCCEEDED(R)) {
      Disconnect(Dbc);
      continue;
    }
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
    EXPECT_NE(Records.find(C.Key), std::string::npos) << Records;
  }
}

// A certificate or key file the driver cannot use ends the connect as an unreachable server
// would (08001), naming the file, before anything is sent.
TEST_F(DriverManagerTls, AMissingOrUnusableCertificateFileIsNamed) {
  char Pattern[] = "/tmp/qn-tlsfile-XXXXXX";
  ASSERT_NE(mkdtemp(Pattern), nullptr);
  const std::string Dir = Pattern;
  struct TRemove {
    std::string Dir;
    ~TRemove() { std::filesystem::remove_all(Dir); }
  } Remove{Dir};
  const std::string Text = Dir + "/not-a-certificate.pem";
  std::ofstream(Text) << "no certificate here\n";
  const std::string Folder = Dir + "/a-folder.pem";
  std::filesystem::create_directory(Folder);
  const std::string Missing = Dir + "/missing.pem";
  const std::string CA = ";SSL CA Cert=" + Server().Tls.CA;
  const std::string Client = ";SSL Cert=" + Server().Tls.ClientCert + ";SSL Key=" + Server().Tls.ClientKey;
  struct TCase {
    const char *Name;
    std::string Tail;
    std::string File;  // named in the refusal
  };
  const TCase Cases[] = {
      {"CA file missing", ";SSL CA Cert=" + Missing, Missing},
      {"CA file a folder", ";SSL CA Cert=" + Folder, Folder},
      {"CA file without a certificate", ";SSL CA Cert=" + Text, Text},
      {"key file missing", CA + ";SSL Cert=" + Server().Tls.ClientCert + ";SSL Key=" + Missing, Missing},
      {"certificate file missing", CA + ";SSL Cert=" + Missing + ";SSL Key=" + Server().Tls.ClientKey, Missing},
      {"certificate file without a certificate", CA + ";SSL Cert=" + Text + ";SSL Key=" + Server().Tls.ClientKey,
       Text},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const SQLRETURN R = DriverConnect(Dbc, LoginAs(Server().Tls.CertUser, "Use SSL=true;SSL Mode=verify-full" + C.Tail));
    EXPECT_EQ(R, SQL_ERROR);
    if (SQL_SUCCEEDED(R)) {
      Disconnect(Dbc);
      continue;
    }
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    EXPECT_NE(Records.find(C.File), std::string::npos) << Records;
  }
  // the same files, sound, log in
  ASSERT_EQ(DriverConnect(Dbc, LoginAs(Server().Tls.CertUser, "Use SSL=true;SSL Mode=verify-full" + CA + Client)),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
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

// A real PostgreSQL with ssl = off answers "N" to the SSL request: the modes that demand
// encryption refuse it, given alone or with Use SSL=true; the others, and a connection string
// without any TLS key, carry on in clear.
TEST_F(DriverManagerTls, ServerWithoutTlsIsRefusedOnlyWhereEncryptionIsDemanded) {
  if (SideMissing(Server().Tls.ClearPort)) {
    GTEST_SKIP() << "no side cluster without TLS";
  }
  const std::string &CA = Server().Tls.CA;
  struct TCase {
    const char *Mode;
    std::string Tail;
    bool Connects;
  };
  const TCase Cases[] = {
      {"disable", "Use SSL=true;SSL Mode=disable", true},
      {"allow", "Use SSL=true;SSL Mode=allow", true},
      {"prefer", "Use SSL=true;SSL Mode=prefer", true},
      {"require", "Use SSL=true;SSL Mode=require", false},
      {"verify-ca", "Use SSL=true;SSL Mode=verify-ca;SSL CA Cert=" + CA, false},
      {"verify-full", "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + CA, false},
      {"no TLS key", "", true},
      {"require alone", "SSL Mode=require", false},
      {"sslmode=verify-full alone", "sslmode=verify-full;SSL CA Cert=" + CA, false},
      {"the first SSL Mode wins", "SSL Mode=require;SSL Mode=allow", false},
      {"the first Use SSL wins", "Use SSL=true;UseSSL=false", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Mode);
    const SQLRETURN R = DriverConnect(Dbc, Login("localhost", C.Tail, Server().Tls.ClearPort));
    if (!C.Connects) {
      EXPECT_EQ(R, SQL_ERROR);
      if (SQL_SUCCEEDED(R)) {
        Disconnect(Dbc);
        continue;
      }
      const std::string Records = Diag();
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find("SSL connection is not allowed"), std::string::npos) << Records;
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
    EXPECT_FALSE(Encrypted());
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
}

// Under verify-ca and verify-full an expired certificate and one not made for a server are
// refused, although both chain to the trusted CA, unless the connection string itself sets
// the switch that covers the fault; a switch never excuses the other fault.
TEST_F(DriverManagerTls, ExpiredOrMisusedCertificateIsRefusedUnlessTheStringExcusesIt) {
  if (SideMissing(Server().Tls.ExpiredPort) || SideMissing(Server().Tls.MisusedPort)) {
    GTEST_SKIP() << "no side clusters with faulty certificates";
  }
  const std::string CA = ";SSL CA Cert=" + Server().Tls.CA;
  const std::string Validity = ";Ignore Server Certificate Validity=true";
  const std::string Constraints = ";Ignore Server Certificate Constraints=true";
  const uint16_t Expired = Server().Tls.ExpiredPort;
  const uint16_t Misused = Server().Tls.MisusedPort;
  struct TCase {
    const char *Name;
    uint16_t Port;
    std::string Tail;
    const char *Error;  // nullptr: connects, encrypted
  };
  const TCase Cases[] = {
      {"expired, verify-ca", Expired, "SSL Mode=verify-ca" + CA, "validity period"},
      {"expired, verify-full", Expired, "SSL Mode=verify-full" + CA, "validity period"},
      {"expired, verify-full, validity excused", Expired, "SSL Mode=verify-full" + CA + Validity, nullptr},
      {"expired, verify-ca, validity excused", Expired, "SSL Mode=verify-ca" + CA + Validity, nullptr},
      {"expired, constraints excused", Expired, "SSL Mode=verify-full" + CA + Constraints, "validity period"},
      {"expired, validity switch off", Expired,
       "SSL Mode=verify-full" + CA + ";Ignore Server Certificate Validity=false", "validity period"},
      // Text appended later undoes nothing: the first pair of a keyword, under any name, wins.
      {"expired, a later synonym excuses nothing", Expired,
       "SSL Mode=verify-full" + CA +
           ";Ignore Server Certificate Validity=false;SSLIgnoreServerCertificateValidity=true",
       "validity period"},
      {"expired, a later mode does not judge less", Expired, "sslmode=verify-full" + CA + ";SSL Mode=require",
       "validity period"},
      {"misused, verify-ca", Misused, "SSL Mode=verify-ca" + CA, "key usage"},
      {"misused, verify-full", Misused, "SSL Mode=verify-full" + CA, "key usage"},
      {"misused, verify-full, constraints excused", Misused, "SSL Mode=verify-full" + CA + Constraints, nullptr},
      {"misused, verify-ca, constraints excused", Misused, "SSL Mode=verify-ca" + CA + Constraints, nullptr},
      {"misused, validity excused", Misused, "SSL Mode=verify-full" + CA + Validity, "key usage"},
      // Modes that do not judge the certificate take either.
      {"expired, require", Expired, "SSL Mode=require", nullptr},
      {"misused, prefer", Misused, "SSL Mode=prefer", nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const SQLRETURN R = DriverConnect(Dbc, Login("localhost", "Use SSL=true;" + C.Tail, C.Port));
    if (C.Error != nullptr) {
      EXPECT_EQ(R, SQL_ERROR);
      if (SQL_SUCCEEDED(R)) {
        Disconnect(Dbc);
        continue;
      }
      const std::string Records = Diag();
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
    EXPECT_TRUE(Encrypted());
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
}

// The revocation list comes from the http point the certificate names; no switch of the
// connection string excuses a revoked certificate, while the modes that do not judge the
// certificate take it.
TEST_F(DriverManagerTls, RevokedCertificateIsRefusedUnderVerification) {
  if (SideMissing(Server().Tls.RevokedPort)) {
    GTEST_SKIP() << "no side cluster with a revoked certificate";
  }
  const std::string CA = ";SSL CA Cert=" + Server().Tls.CA;
  struct TCase {
    const char *Name;
    std::string Tail;
    bool Connects;
  };
  const TCase Cases[] = {
      {"verify-ca", "SSL Mode=verify-ca" + CA, false},
      {"verify-full", "SSL Mode=verify-full" + CA, false},
      {"verify-full, every switch set",
       "SSL Mode=verify-full" + CA +
           ";Ignore Server Certificate Validity=true;Ignore Server Certificate Constraints=true;"
           "Ignore Server Certificate Insecurity=true",
       false},
      {"require", "SSL Mode=require", true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const SQLRETURN R = DriverConnect(Dbc, Login("localhost", "Use SSL=true;" + C.Tail, Server().Tls.RevokedPort));
    if (!C.Connects) {
      EXPECT_EQ(R, SQL_ERROR);
      if (SQL_SUCCEEDED(R)) {
        Disconnect(Dbc);
        continue;
      }
      const std::string Records = Diag();
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find("revoked"), std::string::npos) << Records;
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
    EXPECT_TRUE(Encrypted());
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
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

// SQLCancel from another thread while the statement's thread waits for its answer over TLS:
// the cancel request goes over a connection of its own, the waiting read takes the server's
// error at once, and the session goes on.
TEST_F(DriverManagerTls, CancelFromAnotherThreadEndsAQueryOverTls) {
  const std::string Tail = "Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA;
  ASSERT_EQ(DriverConnect(Dbc, Login("localhost", Tail)), SQL_SUCCESS) << Diag();
  const test::TDm &Dm = test::TDm::Get();
  SQLHANDLE Watcher = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Watcher), SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(Watcher, Login("localhost", Tail)), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Watcher);
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  const std::string Marker = "qn_tls_cancel_" + std::to_string(getpid());
  const std::u16string Sql = Utf8ToString("SELECT pg_sleep(60), '" + Marker + "'");
  std::atomic<SQLRETURN> Result{SQL_SUCCESS};
  std::atomic<bool> Done{false};
  std::thread Runner([&] {
    Result = Dm.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
    Done = true;
  });
  // The watcher's query divides by zero until the server runs the sleep.
  const std::u16string Seen = Utf8ToString(
      "SELECT 1 / (SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + Marker +
      "%' AND pid <> pg_backend_pid())::int");
  bool Sleeping = false;
  for (int I = 0; I < 200 && !Sleeping && !Done; ++I) {
    SQLHANDLE Probe = nullptr;
    ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Watcher, &Probe), SQL_SUCCESS);
    Sleeping = SQL_SUCCEEDED(
        Dm.SQLExecDirectW(Probe, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Seen.c_str())), SQL_NTS));
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Probe);
    if (!Sleeping) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(Sleeping);
  const auto Cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(Dm.SQLCancel(Stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Stmt);
  Runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Cancelled, std::chrono::seconds(15));
  EXPECT_EQ(Result.load(), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, Stmt).substr(0, 6), "HY008 ") << Diag(SQL_HANDLE_STMT, Stmt);
  Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  EXPECT_TRUE(Encrypted());
  EXPECT_EQ(Disconnect(Watcher), SQL_SUCCESS);
  Dm.SQLFreeHandle(SQL_HANDLE_DBC, Watcher);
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
