// The server certificate's chain and strength through the real unixODBC Driver Manager,
// against side clusters of the test server that serve the fixture's test PKI: issuers that
// are no CA, CA files holding several certificates, weak keys, ECDSA and ChaCha20 over TLS
// 1.2, and an alert the server sends once a TLS 1.3 handshake is over; against openssl
// s_server serving chains made here (issuers' purposes, cross-signed roots), and against
// scripted servers: what the ClientHello offers, a server answering below TLS 1.2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "keys/support/OpensslTool.h"
#include "keys/support/TestPki.h"
#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "pg/support/PgFakeServer.h"
#include "runtime/SysUtils.h"
#include "tls/support/SServer.h"

namespace qn {
namespace {

// Relay: copies bytes both ways between Client and a new connection to Port on loopback
// until either side closes, the client sends its first TLS application-data record (its
// handshake is over), or ten seconds pass. The client's records go on whole, each through
// Change first when there is one.
void Relay(int Client, int Port, const std::function<void(std::string &Record)> &Change = nullptr) {
  const int Server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  if (connect(Server, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
    close(Server);
    return;
  }
  constexpr unsigned char kApplicationData = 23;
  std::string Pending;  // the client's bytes from the start of a record not yet passed
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool Open = true;
  while (Open && std::chrono::steady_clock::now() < Until) {
    pollfd Fds[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
    if (poll(Fds, 2, 50) <= 0) {
      continue;
    }
    for (int I = 0; I < 2 && Open; ++I) {
      if ((Fds[I].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char Buf[16384];
      const ssize_t N = recv(Fds[I].fd, Buf, sizeof Buf, 0);
      if (N <= 0) {
        Open = false;
        break;
      }
      if (I == 1) {
        Open = send(Client, Buf, static_cast<size_t>(N), MSG_NOSIGNAL) == N;
        continue;
      }
      Pending.append(Buf, static_cast<size_t>(N));
      while (Open && Pending.size() >= 5) {
        if (static_cast<unsigned char>(Pending[0]) == kApplicationData) {
          Open = false;
          break;
        }
        const size_t Length = (static_cast<unsigned char>(Pending[3]) << 8) | static_cast<unsigned char>(Pending[4]);
        if (Pending.size() < 5 + Length) {
          break;
        }
        std::string Record = Pending.substr(0, 5 + Length);
        Pending.erase(0, 5 + Length);
        if (Change) {
          Change(Record);
        }
        Open = send(Server, Record.data(), Record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Record.size());
      }
    }
  }
  close(Server);
}

class DriverManagerTlsChain : public test::TDriverManagerTest {
 protected:
  void SetUp() override {
    test::TDriverManagerTest::SetUp();
    if (!HasFatalFailure() && !IsSkipped() && Server().Tls.CA.empty()) {
      GTEST_SKIP() << "the test server runs without TLS";
    }
  }
  std::u16string Login(uint16_t Port, const std::string &Tail) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=localhost;Port=" +
                        std::to_string(Port) + ";Database=" + Server().Database + ";UID=" + Server().Scram.User +
                        ";PWD=" + Server().Scram.Password + ";Use SSL=true;" + Tail);
  }
  // SideMissing: true (a failure under CI) when the fixture started no side cluster on Port.
  bool SideMissing(uint16_t Port) const {
    if (Port != 0 && !Server().Tls.Pki.empty()) {
      return false;
    }
    const char *Ci = std::getenv("CI");
    EXPECT_FALSE(Ci != nullptr && std::string(Ci) == "true") << "the test server started no chain side clusters";
    return true;
  }
  // Bundle: ";SSL CA Cert=" and a PEM file holding the named files of the test PKI, in order.
  std::string Bundle(std::initializer_list<const char *> Names) {
    std::string Text;
    std::string FileName = "bundle";
    for (const char *Name : Names) {
      Text += Files.ReadText(std::string(Name) + ".pem");
      FileName += std::string("-") + Name;
    }
    Files.Write(FileName + ".pem", Text);
    return ";SSL CA Cert=" + Files.Path(FileName + ".pem");
  }
  // Holds: the session's own row of pg_stat_ssl meets Condition (a division by zero otherwise).
  bool Holds(const std::string &Condition) const {
    const test::TDm &Dm = test::TDm::Get();
    SQLHANDLE Stmt = nullptr;
    EXPECT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    const std::u16string Sql = Utf8ToString("SELECT 1 / (CASE WHEN " + Condition +
                                            " THEN 1 ELSE 0 END) FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    const SQLRETURN R =
        Dm.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    return SQL_SUCCEEDED(R);
  }

  struct TCase {
    const char *Name;
    uint16_t Port;
    std::string Tail;
    const char *Error;  // part of the 08001 refusal; nullptr: connects, encrypted
  };
  void Run(const std::initializer_list<TCase> &Cases, const std::string &Session = "ssl") {
    for (const TCase &C : Cases) {
      SCOPED_TRACE(C.Name);
      const SQLRETURN R = DriverConnect(Dbc, Login(C.Port, C.Tail));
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
      if (!SQL_SUCCEEDED(R)) {
        ADD_FAILURE() << Diag();
        continue;
      }
      EXPECT_TRUE(Holds(Session)) << Session;
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
    }
  }

  // CopyPki: the test PKI's certificates into Files, where Bundle reads them.
  void CopyPki() { ASSERT_TRUE(Files.Run("cp '" + Server().Tls.Pki + "'/*.pem .")); }

  test::TToolDir Files;
};

// A certificate signed by an ordinary server certificate of a trusted CA is a forgery,
// whatever the switches say: they excuse only what the server's own certificate says it is
// for. Every issuer must be a CA, with keyCertSign where it has a key usage, within the path
// length of the CAs above it.
TEST_F(DriverManagerTlsChain, IssuerMustBeACaWhateverTheSwitchesSay) {
  if (SideMissing(Server().Tls.ForgedPort) || SideMissing(Server().Tls.ChainedPort)) {
    GTEST_SKIP() << "no chain side clusters";
  }
  CopyPki();
  const uint16_t Forged = Server().Tls.ForgedPort;
  const uint16_t Chained = Server().Tls.ChainedPort;
  const std::string CA = ";SSL CA Cert=" + Server().Tls.CA;
  const std::string Constraints = ";Ignore Server Certificate Constraints=true";
  const std::string Every = Constraints + ";Ignore Server Certificate Validity=true" +
                            ";Ignore Server Certificate Insecurity=true";
  // the issuer's key usage lacks keyCertSign, or its basic constraints say it is no CA
  const char *KeyUsage = "key usage extension is not valid";
  const char *NoCA = "basic constraints of the certificate are not valid";
  Run({
      {"forged, verify-full", Forged, "SSL Mode=verify-full" + CA, KeyUsage},
      {"forged, verify-full, constraints excused", Forged, "SSL Mode=verify-full" + CA + Constraints, KeyUsage},
      {"forged, verify-full, every switch set", Forged, "SSL Mode=verify-full" + CA + Every, KeyUsage},
      {"forged, verify-ca, constraints excused", Forged, "SSL Mode=verify-ca" + CA + Constraints, KeyUsage},
      // require with the chain checked on request: there the switch is on by default
      {"forged, require, chain checked", Forged, "SSL Mode=require;Trust Server Certificate=false" + CA,
       KeyUsage},
      {"forged, require, chain checked, constraints excused", Forged,
       "SSL Mode=require;Trust Server Certificate=false" + CA + Constraints, KeyUsage},
      // the modes that do not judge the certificate take it, as they take any
      {"forged, require", Forged, "SSL Mode=require", nullptr},
      {"intermediate without keyCertSign", Chained,
       "SSL Mode=verify-full" + Bundle({"inter-nosign", "ca"}) + Constraints, KeyUsage},
      {"intermediate without the CA constraint", Chained,
       "SSL Mode=verify-ca" + Bundle({"inter-notca", "ca"}) + Constraints, NoCA},
      {"intermediate below a CA of path length 0", Chained,
       "SSL Mode=verify-full" + Bundle({"upper", "inter-deep", "ca"}) + Every, NoCA},
      {"sound intermediate", Chained, "SSL Mode=verify-full" + Bundle({"inter", "ca"}) + Constraints, nullptr},
  });
}

// SSL CA Cert is a bundle: every certificate of the file is a trust anchor or an intermediate
// for the chain, in any order; the chain still has to end at a root of the file.
TEST_F(DriverManagerTlsChain, EveryCertificateOfTheCAFileServesTheChain) {
  if (SideMissing(Server().Tls.ChainedPort)) {
    GTEST_SKIP() << "no chain side clusters";
  }
  CopyPki();
  const uint16_t Chained = Server().Tls.ChainedPort;
  Run({
      {"the right root last", Server().Port, "SSL Mode=verify-full" + Bundle({"other-ca", "ca"}), nullptr},
      {"intermediate and root after another root", Chained,
       "SSL Mode=verify-full" + Bundle({"other-ca", "inter", "ca"}), nullptr},
      {"root before the intermediate", Chained, "SSL Mode=verify-ca" + Bundle({"ca", "inter"}), nullptr},
      {"the root alone: the intermediate is missing", Chained, "SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA,
       "not trusted"},
      {"the intermediate without its root", Chained, "SSL Mode=verify-full" + Bundle({"inter"}), "not trusted"},
      {"roots that issued nothing", Chained, "SSL Mode=verify-full" + Bundle({"other-ca", "upper"}), "not trusted"},
  });
}

// A 1024-bit RSA key (served over TLS 1.2 with ECDHE-RSA-CHACHA20-POLY1305 only) is refused
// wherever the certificate is judged, whatever the switches; the modes that encrypt without
// judging reach the server over ChaCha20.
TEST_F(DriverManagerTlsChain, WeakServerKeyIsRefusedWhereTheCertificateIsJudged) {
  if (SideMissing(Server().Tls.WeakPort)) {
    GTEST_SKIP() << "no chain side clusters";
  }
  const uint16_t Weak = Server().Tls.WeakPort;
  const std::string CA = ";SSL CA Cert=" + Server().Tls.CA;
  const std::string Every =
      ";Ignore Server Certificate Constraints=true;Ignore Server Certificate Validity=true;"
      "Ignore Server Certificate Insecurity=true";
  Run({
      {"verify-ca", Weak, "SSL Mode=verify-ca" + CA, "2048"},
      {"verify-full, every switch set", Weak, "SSL Mode=verify-full" + CA + Every, "2048"},
      {"require, chain checked", Weak, "SSL Mode=require;Trust Server Certificate=false" + CA, "2048"},
      {"require", Weak, "SSL Mode=require", nullptr},
  },
      "version = 'TLSv1.2' AND cipher = 'ECDHE-RSA-CHACHA20-POLY1305'");
}

TEST_F(DriverManagerTlsChain, Tls12ServerWithAnEcdsaCertificateIsReached) {
  if (SideMissing(Server().Tls.EcdsaPort)) {
    GTEST_SKIP() << "no chain side clusters";
  }
  Run({
      {"verify-full", Server().Tls.EcdsaPort, "SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA, nullptr},
      {"require", Server().Tls.EcdsaPort, "SSL Mode=require", nullptr},
  },
      "version = 'TLSv1.2' AND cipher LIKE 'ECDHE-ECDSA-%'");
}

// Extension: the lines of the trace's ClientHello extension Name, up to the next extension.
std::string Extension(const std::string &Trace, const std::string &Name) {
  const size_t At = Trace.find("extension_type=" + Name + "(");
  if (At == std::string::npos) {
    return {};
  }
  const size_t End = Trace.find("extension_type=", At + 1);
  return Trace.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

// What the driver offers by default, as openssl s_server (behind a front that answers the
// SSL request) decodes the ClientHello: no 3DES suite, the ECDHE-ECDSA and ECDHE-RSA
// ChaCha20 ones; TLS 1.3 and 1.2 only, no draft version; no SHA-1 signature scheme; no
// binary curve.
TEST_F(DriverManagerTlsChain, DefaultOfferHoldsNoThreeDes) {
  test::TServer S(Files, {"-tls1_2", "-trace"});
  ASSERT_TRUE(S.Started()) << S.Output();
  test::TPgFakeServer Front([&S](test::TPgFakeConnection &Conn, int) {
    if (Conn.ReadStartupPacket().size() != 4) {
      return;
    }
    Conn.Send("S");
    Relay(Conn.Fd(), S.Port());
  });
  // The front ends the session once the handshake is over: the connect fails, in time.
  EXPECT_EQ(DriverConnect(Dbc, Login(static_cast<uint16_t>(Front.Port()), "SSL Mode=require;Connection Timeout=3")),
            SQL_ERROR);
  Front.Join();
  const std::string Trace = S.Output();
  ASSERT_NE(Trace.find("ClientHello"), std::string::npos) << Trace;
  EXPECT_EQ(Trace.find("3DES"), std::string::npos) << Trace;
  EXPECT_NE(Trace.find("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"), std::string::npos) << Trace;
  EXPECT_NE(Trace.find("TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"), std::string::npos) << Trace;
  EXPECT_NE(Trace.find("client_version=0x303 (TLS 1.2)"), std::string::npos) << Trace;

  const std::string Versions = Extension(Trace, "supported_versions");
  EXPECT_NE(Versions.find("TLS 1.3 (772)"), std::string::npos) << Versions;
  EXPECT_NE(Versions.find("TLS 1.2 (771)"), std::string::npos) << Versions;
  for (const char *Refused : {"(770)", "(769)", "(768)", "(32540)"}) {
    EXPECT_EQ(Versions.find(Refused), std::string::npos) << Refused << " in " << Versions;
  }
  const std::string Schemes = Extension(Trace, "signature_algorithms");
  EXPECT_NE(Schemes.find("rsa_pss_rsae_sha256 (0x0804)"), std::string::npos) << Trace;
  EXPECT_NE(Schemes.find("ecdsa_secp256r1_sha256 (0x0403)"), std::string::npos) << Schemes;
  for (const char *Refused : {"(0x0201)", "(0x0203)", "sha1", "SHA1"}) {
    EXPECT_EQ(Schemes.find(Refused), std::string::npos) << Refused << " in " << Schemes;
  }
  const std::string Groups = Extension(Trace, "supported_groups");
  EXPECT_NE(Groups.find("ecdh_x25519 (29)"), std::string::npos) << Trace;
  EXPECT_NE(Groups.find("secp256r1 (P-256) (23)"), std::string::npos) << Groups;
  EXPECT_EQ(Groups.find("sect"), std::string::npos) << Groups;
}

// RecvRecord: the next whole TLS record from Fd (header included), empty when the peer closes
// or nothing complete comes within five seconds.
std::string RecvRecord(int Fd) {
  std::string Record;
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t Want = 5;
  while (Record.size() < Want && std::chrono::steady_clock::now() < Until) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 50) <= 0) {
      continue;
    }
    char Buf[16384];
    const ssize_t N = recv(Fd, Buf, std::min(sizeof Buf, Want - Record.size()), 0);
    if (N <= 0) {
      return {};
    }
    Record.append(Buf, static_cast<size_t>(N));
    if (Record.size() == 5) {
      Want = 5 + ((static_cast<unsigned char>(Record[3]) << 8) | static_cast<unsigned char>(Record[4]));
    }
  }
  return Record.size() == Want ? Record : std::string();
}

// ServerHelloRecord: a ServerHello at Version, with suite 0xC013 (ECDHE-RSA-AES128-SHA, a
// suite of every TLS version the client offers), no session id, no extensions.
std::string ServerHelloRecord(uint16_t Version) {
  std::string Body;
  Body += static_cast<char>(Version >> 8);
  Body += static_cast<char>(Version & 0xFF);
  Body += std::string(32, '\x11');  // a random without a downgrade mark
  Body += std::string("\x00\xC0\x13\x00", 4);
  std::string Message = std::string("\x02\x00", 2) + static_cast<char>(Body.size() >> 8) +
                        static_cast<char>(Body.size() & 0xFF) + Body;
  return std::string("\x16\x03\x01", 3) + static_cast<char>(Message.size() >> 8) +
         static_cast<char>(Message.size() & 0xFF) + Message;
}

// A server that ignores supported_versions and answers with TLS 1.0 or 1.1 (or SSL 3.0) gets
// the protocol_version alert, and the connect a refusal naming both sides' versions; TLS
// 1.2 passes that point.
TEST_F(DriverManagerTlsChain, AServerAnsweringBelowTls12IsRefused) {
  struct TCase {
    const char *Name;
    uint16_t Version;
    const char *Error;  // nullptr: no protocol_version alert
  };
  const TCase Cases[] = {
      {"TLS 1.0", 0x0301, "the server answered with TLS 1.0, this client runs only TLS 1.2, TLS 1.3"},
      {"TLS 1.1", 0x0302, "the server answered with TLS 1.1, this client runs only TLS 1.2, TLS 1.3"},
      {"SSL 3.0", 0x0300, "the server answered with SSL 3.0"},
      {"TLS 1.2", 0x0303, nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Hello;
    std::string Answer;
    test::TPgFakeServer Front([&](test::TPgFakeConnection &Conn, int) {
      if (Conn.ReadStartupPacket().size() != 4) {
        return;
      }
      Conn.Send("S");
      Hello = RecvRecord(Conn.Fd());
      Conn.Send(ServerHelloRecord(C.Version));
      Answer = RecvRecord(Conn.Fd());
    });
    EXPECT_EQ(DriverConnect(Dbc, Login(static_cast<uint16_t>(Front.Port()), "SSL Mode=require;Connection Timeout=3")),
              SQL_ERROR);
    Front.Join();
    ASSERT_GT(Hello.size(), 11u);
    EXPECT_EQ(Hello.substr(9, 2), std::string("\x03\x03", 2)) << "the hello offers TLS 1.2 at most outside supported_versions";
    const bool VersionAlert = Answer.size() == 7 && Answer[0] == 21 && Answer[5] == 2 && Answer[6] == 70;
    const std::string Records = Diag();
    if (C.Error == nullptr) {
      EXPECT_FALSE(VersionAlert);
      EXPECT_EQ(Records.find("agree on the protocol version"), std::string::npos) << Records;
      continue;
    }
    EXPECT_TRUE(VersionAlert) << "the client answers with a fatal protocol_version alert; " << Answer.size() << " bytes";
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    EXPECT_NE(Records.find("The client and server could not agree on the protocol version to use"), std::string::npos)
        << Records;
    EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
  }
}

// Chains made here and sent by openssl s_server (behind a front that answers the SSL request
// and ends the session once the handshake is over, so a chain that passes ends in a lost
// connection, not a refusal of the certificate): an intermediate for client authentication
// only cannot vouch for a server; a root sent cross-signed by another root is the root itself
// where the CA file holds the self-signed root, however stale the cross certificate.
TEST_F(DriverManagerTlsChain, IssuersPurposeAndCrossSignedRoots) {
  test::TTestPki Pki(Files);
  const std::string Ca = test::kCaExt;
  const std::string Leaf = std::string(test::kLeafExt) + "subjectAltName=DNS:localhost\n";
  ASSERT_TRUE(Pki.Make("root", {"/O=Chain Test/CN=Chain Root", "", Ca}));
  ASSERT_TRUE(Pki.Make("other", {"/O=Chain Test/CN=Other Root", "", Ca}));
  test::TCertPlan Cross{"/O=Chain Test/CN=Chain Root", "other", Ca, "ec", "sha256", "20200101000000Z",
                        "20210101000000Z"};
  Cross.KeyFrom = "root";
  ASSERT_TRUE(Pki.Make("rootx", Cross));  // the root cross-signed, long expired
  ASSERT_TRUE(Pki.Make("inter", {"/O=Chain Test/CN=Chain Intermediate", "root", Ca}));
  ASSERT_TRUE(Pki.Make("inter-client", {"/O=Chain Test/CN=Client Intermediate", "root",
                                        Ca + "extendedKeyUsage=clientAuth\n"}));
  ASSERT_TRUE(Pki.Make("inter-both", {"/O=Chain Test/CN=Both Intermediate", "root",
                                      Ca + "extendedKeyUsage=serverAuth,clientAuth\n"}));
  for (const char *Issuer : {"inter", "inter-client", "inter-both"}) {
    ASSERT_TRUE(Pki.Make(std::string("leaf-") + Issuer, {"/CN=localhost", Issuer, Leaf}));
  }
  Files.Write("via-client.pem", Pki.Pem("inter-client"));
  Files.Write("via-both.pem", Pki.Pem("inter-both"));
  Files.Write("via-cross.pem", Pki.Pem("inter") + Pki.Pem("rootx"));
  ASSERT_TRUE(Files.Run("openssl x509 -in root.pem -outform DER -out root.der"));
  const std::string Root = ";SSL CA Cert=" + Files.Path("root.pem");
  const std::string RootDer = ";SSL CA Cert=" + Files.Path("root.der");
  const char *KeyUsage = "key usage extension is not valid";
  struct TCase {
    const char *Name;
    const char *Leaf;
    const char *Chain;
    std::string Tail;
    const char *Error;  // part of the 08001 refusal; nullptr: the chain passes
  };
  const TCase Cases[] = {
      {"intermediate for clientAuth only, verify-full", "leaf-inter-client", "via-client.pem",
       "SSL Mode=verify-full" + Root, KeyUsage},
      {"intermediate for clientAuth only, verify-ca, constraints excused", "leaf-inter-client", "via-client.pem",
       "SSL Mode=verify-ca;Ignore Server Certificate Constraints=true" + Root, KeyUsage},
      {"intermediate for serverAuth and clientAuth", "leaf-inter-both", "via-both.pem", "SSL Mode=verify-full" + Root,
       nullptr},
      {"expired cross-signed root, the root in the CA file", "leaf-inter", "via-cross.pem",
       "SSL Mode=verify-full" + Root, nullptr},
      {"expired cross-signed root, the root as a DER CA file", "leaf-inter", "via-cross.pem",
       "SSL Mode=verify-full" + RootDer, nullptr},
      {"expired cross-signed root, only its signer in the CA file", "leaf-inter", "via-cross.pem",
       "SSL Mode=verify-full;SSL CA Cert=" + Files.Path("other.pem"), "validity period"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TServer S(Files, {"-cert", Files.Path(std::string(C.Leaf) + ".pem"), "-key",
                            Files.Path(std::string(C.Leaf) + ".key"), "-cert_chain", Files.Path(C.Chain)});
    ASSERT_TRUE(S.Started()) << S.Output();
    test::TPgFakeServer Front([&S](test::TPgFakeConnection &Conn, int) {
      if (Conn.ReadStartupPacket().size() != 4) {
        return;
      }
      Conn.Send("S");
      Relay(Conn.Fd(), S.Port());
    });
    EXPECT_EQ(DriverConnect(Dbc, Login(static_cast<uint16_t>(Front.Port()), C.Tail + ";Connection Timeout=5")),
              SQL_ERROR);
    Front.Join();
    const std::string Records = Diag();
    if (C.Error != nullptr) {
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
      continue;
    }
    // the handshake is over when the front ends the session
    EXPECT_NE(Records.find("closed the connection"), std::string::npos) << Records;
    for (const char *Refusal : {"certificate", "Certificate", "trust"}) {
      EXPECT_EQ(Records.find(Refusal), std::string::npos) << Records;
    }
  }
}

// ListFirstScheme: Record, when it is the ClientHello, with Code in place of the first scheme
// of its signature_algorithms.
void ListFirstScheme(std::string &Record, uint16_t Code) {
  if (Record.size() < 5 + 4 + 35 || Record[0] != 22 || Record[5] != 1) {
    return;
  }
  auto At = [&Record](size_t Pos) { return static_cast<size_t>(static_cast<unsigned char>(Record[Pos])); };
  size_t Pos = 5 + 4 + 34;
  Pos += 1 + At(Pos);                         // session id
  Pos += 2 + ((At(Pos) << 8) | At(Pos + 1));  // suites
  Pos += 1 + At(Pos);                         // compression
  Pos += 2;                                   // the extensions' length
  while (Pos + 4 <= Record.size()) {
    const size_t Type = (At(Pos) << 8) | At(Pos + 1);
    const size_t Length = (At(Pos + 2) << 8) | At(Pos + 3);
    if (Type == 13 && Length >= 4 && Pos + 4 + Length <= Record.size()) {
      Record[Pos + 6] = static_cast<char>(Code >> 8);
      Record[Pos + 7] = static_cast<char>(Code & 0xFF);
      return;
    }
    Pos += 4 + Length;
  }
}

// A TLS 1.2 server that signs its key exchange with SHA-1 is refused at that message, in
// words: openssl s_server, held to SHA-1, is made to believe the hello listed it; told the
// truth (the hello as sent) it finds nothing to sign with.
TEST_F(DriverManagerTlsChain, AKeyExchangeSignedWithSha1IsRefused) {
  struct TCase {
    const char *Name;
    uint16_t Listed;  // 0: the hello as sent
    const char *Error;
  };
  const TCase Cases[] = {
      {"rsa_pkcs1_sha1", 0x0201, "the server signed its key exchange with rsa_pkcs1_sha1 (0x0201)"},
      {"the hello as sent", 0, nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TServer S(Files, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-sigalgs", "RSA+SHA1"});
    if (!S.Started() && S.Output().find("SSL_CONF_cmd") != std::string::npos) {
      GTEST_SKIP() << "the crypto policy keeps openssl s_server from signing with SHA-1: " << S.Output();
    }
    ASSERT_TRUE(S.Started()) << S.Output();
    test::TPgFakeServer Front([&S, &C](test::TPgFakeConnection &Conn, int) {
      if (Conn.ReadStartupPacket().size() != 4) {
        return;
      }
      Conn.Send("S");
      Relay(Conn.Fd(), S.Port(), [&C](std::string &Record) {
        if (C.Listed != 0) {
          ListFirstScheme(Record, C.Listed);
        }
      });
    });
    EXPECT_EQ(DriverConnect(Dbc, Login(static_cast<uint16_t>(Front.Port()), "SSL Mode=require;Connection Timeout=5")),
              SQL_ERROR);
    Front.Join();
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    if (C.Error != nullptr) {
      EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
      EXPECT_NE(Records.find("SHA-1 signatures are refused"), std::string::npos) << Records;
    } else {
      // the server's own refusal: no scheme in common
      EXPECT_EQ(Records.find("SHA-1"), std::string::npos) << Records;
      EXPECT_NE(S.Output().find("no shared signature algorithms"), std::string::npos) << S.Output();
    }
  }
}

// Under TLS 1.3 the server judges the client's certificate after the client's Finished: its
// alert ends the connect at once, named in words, long before Connection Timeout.
TEST_F(DriverManagerTlsChain, AlertAfterTheTls13HandshakeEndsTheConnectAtOnce) {
  ASSERT_TRUE(Files.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 2 "
                        "-subj /CN=" +
                        Server().Tls.CertUser + " >/dev/null 2>&1"));
  const std::string Text = "DRIVER={" + std::string(test::TestDriverName) + "};Server=localhost;Port=" +
                           std::to_string(Server().Port) + ";Database=" + Server().Database +
                           ";UID=" + Server().Tls.CertUser + ";Connection Timeout=60;Use SSL=true;" +
                           "SSL Mode=verify-full;SSL CA Cert=" + Server().Tls.CA + ";SSL Cert=" +
                           Files.Path("stranger.pem") + ";SSL Key=" + Files.Path("stranger.key");
  const auto Start = std::chrono::steady_clock::now();
  const SQLRETURN R = DriverConnect(Dbc, Utf8ToString(Text));
  const auto Took = std::chrono::steady_clock::now() - Start;
  ASSERT_EQ(R, SQL_ERROR);
  const std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
  EXPECT_NE(Records.find("failure alert: unknown CA"), std::string::npos) << Records;
  EXPECT_LT(Took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qn
