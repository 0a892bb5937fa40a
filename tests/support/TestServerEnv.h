#pragma once

// The PostgreSQL server posing as Redshift that ctest starts for integration tests
// (tests/fixtures/redshift-server), as described by the env file it writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qn::test {

// A login role of the test server.
struct TTestRole {
  std::string User;
  std::string Password;
};

struct TTestServerEnv {
  std::string Host;  // always a loopback address
  uint16_t Port = 0;
  std::string Database;
  TTestRole Scram;          // scram-sha-256 in pg_hba.conf
  TTestRole Md5;            // md5; its stored secret is an md5 hash
  TTestRole Password;       // password (clear text)
  TTestRole Plain;          // scram-sha-256, without the compat schema: a plain PostgreSQL server
  std::string Psql;         // path of the PostgreSQL 15 client
  std::string ServerLog;    // the server's log: connections and every statement
  std::string GisDatabase;  // the plain role's database with PostGIS; empty without PostGIS
  // The server's TLS: files of the test CA that signed its certificate, and the login that
  // needs a client certificate; all empty when the server runs without TLS.
  struct {
    std::string CertUser;    // hostssl with clientcert=verify-full, no password
    std::string NoSslUser;   // hostnossl, no password: refused over TLS, taken in clear
    std::string CA;          // PEM of the CA that issued the server and client certificates
    std::string OtherCA;     // PEM of a CA that issued nothing of the server's
    std::string ServerCert;  // PEM of the server certificate: subject ST, O, CN=localhost
    std::string ClientCert;  // PEM of CertUser's certificate
    std::string ClientKey;   // its private key
    // Side clusters on the same host where the scram role logs in without a password: one
    // with TLS off (it answers "N" to the SSL request), one serving an expired certificate
    // of CA and one a certificate of CA for client authentication only; 0 when absent.
    uint16_t ClearPort = 0;
    uint16_t ExpiredPort = 0;
    uint16_t MisusedPort = 0;
    // One serving a certificate of CA that CA's revocation list (served on loopback at the
    // address the certificate names) revokes.
    uint16_t RevokedPort = 0;
    // The folder of the chain tests' certificates (forged.pem, inter*.pem, upper.pem, ...)
    // and the side clusters serving them: a leaf signed by a non-CA server certificate of CA
    // (sent with it), a leaf of an intermediate CA (sent alone), a 1024-bit RSA key over TLS
    // 1.2 with ECDHE-RSA-CHACHA20-POLY1305 only, and an ECDSA key over TLS 1.2.
    std::string Pki;
    uint16_t ForgedPort = 0;
    uint16_t ChainedPort = 0;
    uint16_t WeakPort = 0;
    uint16_t EcdsaPort = 0;
  } Tls;
};

// ParseTestServerEnv returns the environment described by Text (lines KEY=VALUE, VALUE a
// shell word of bare and single-quoted parts; empty and '#' lines are skipped, unknown keys
// ignored), or nullopt with Error set when a line is malformed or a key is missing.
// QN_GIS_DATABASE and the TLS keys may be missing or empty; a side port present is a valid port.
std::optional<TTestServerEnv> ParseTestServerEnv(std::string_view Text, std::string &Error);

// LoadTestServerEnv reads the env file named by $QUILLONAR_TEST_SERVER_ENV. Returns nullopt
// with Error set when the variable is unset, the file is missing or it does not parse;
// Missing tells the first two cases (no server was started) from a broken file.
std::optional<TTestServerEnv> LoadTestServerEnv(std::string &Error, bool &Missing);

// TTestServerTest is a fixture for tests that need the server. SetUp skips the test when no
// server was started (the message names the package to install), fails it instead under
// CI=true, and always fails it when the env file is broken.
class TTestServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  const TTestServerEnv &Server() const { return *FServer; }

 private:
  std::optional<TTestServerEnv> FServer;
};

}  // namespace qn::test
