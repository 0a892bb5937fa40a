// The test server must look like Redshift to the driver: checked with the real PostgreSQL
// client, so a fault in the fixture cannot hide behind a fault in the driver.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn::test {
namespace {

constexpr const char *RedshiftVersion =
    "PostgreSQL 8.0.2 on i686-pc-linux-gnu, compiled by GCC gcc (GCC) 3.4.2 20041017 "
    "(Red Hat 3.4.2-6.fc3), Redshift 1.0.77467";

// Authentication request codes (PostgreSQL protocol 3.0, message AuthenticationXXX).
constexpr int32_t AuthCleartextPassword = 3;
constexpr int32_t AuthMd5Password = 5;
constexpr int32_t AuthSasl = 10;

struct TRoleCase {
  const char *Name;
  TTestRole TTestServerEnv::*Role;
  int32_t RequestCode;     // what the server asks for first
  const char *Mechanisms;  // SASL mechanisms offered, comma-separated
  bool PosesAsRedshift;
};

constexpr TRoleCase Roles[] = {
    {"scram", &TTestServerEnv::Scram, AuthSasl, "SCRAM-SHA-256", true},
    {"md5", &TTestServerEnv::Md5, AuthMd5Password, "", true},
    {"password", &TTestServerEnv::Password, AuthCleartextPassword, "", true},
    {"plain", &TTestServerEnv::Plain, AuthSasl, "SCRAM-SHA-256", false},
};

struct TAuthRequest {
  int32_t Code = -1;
  std::string Mechanisms;
  std::string Error;
};

void PutInt32(std::string &Out, uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) {
    Out.push_back(static_cast<char>((V >> Shift) & 0xFF));
  }
}

uint32_t GetInt32(const unsigned char *P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

// FirstAuthRequest sends a startup message for User and returns the server's first
// authentication request. psql cannot tell which exchange it went through, and the server
// log names the pg_hba.conf method even when md5 silently becomes SCRAM, so ask the wire.
TAuthRequest FirstAuthRequest(const TTestServerEnv &Server, const std::string &User) {
  TAuthRequest Result;
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(Server.Port);
  if (::inet_pton(AF_INET, Server.Host.c_str(), &Addr.sin_addr) != 1) {
    Result.Error = "not an IPv4 address: " + Server.Host;
    return Result;
  }
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    Result.Error = "socket failed";
    return Result;
  }
  const timeval Timeout{10, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof Timeout);

  std::string Body;
  PutInt32(Body, 196608);  // protocol 3.0
  for (const std::string &S : {std::string("user"), User, std::string("database"), Server.Database}) {
    Body.append(S).push_back('\0');
  }
  Body.push_back('\0');
  std::string Startup;
  PutInt32(Startup, static_cast<uint32_t>(Body.size() + 4));
  Startup += Body;

  std::string In;
  if (::connect(Fd, reinterpret_cast<const sockaddr *>(&Addr), sizeof Addr) != 0 ||
      ::send(Fd, Startup.data(), Startup.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Startup.size())) {
    Result.Error = "cannot reach the server";
  } else {
    // One message: type byte, then a length that counts itself.
    size_t Want = 5;
    while (In.size() < Want) {
      char Buffer[512];
      const ssize_t Got = ::recv(Fd, Buffer, sizeof Buffer, 0);
      if (Got <= 0) {
        Result.Error = "connection closed early";
        break;
      }
      In.append(Buffer, static_cast<size_t>(Got));
      if (In.size() >= 5) {
        const uint32_t Len = GetInt32(reinterpret_cast<const unsigned char *>(In.data()) + 1);
        if (Len < 4 || Len > 4096) {
          Result.Error = "bad message length";
          break;
        }
        Want = 1 + size_t(Len);
      }
    }
  }
  ::close(Fd);
  if (!Result.Error.empty()) {
    return Result;
  }
  if (In[0] != 'R' || In.size() < 9) {
    Result.Error = "not an authentication request: " + In.substr(5);
    return Result;
  }
  Result.Code = static_cast<int32_t>(GetInt32(reinterpret_cast<const unsigned char *>(In.data()) + 5));
  // SASL: the mechanism names, each NUL-terminated, then an empty name.
  for (size_t Pos = 9; Result.Code == AuthSasl && Pos < In.size() && In[Pos] != '\0';) {
    const size_t End = In.find('\0', Pos);
    if (End == std::string::npos) {
      break;
    }
    Result.Mechanisms += (Result.Mechanisms.empty() ? "" : ",") + In.substr(Pos, End - Pos);
    Pos = End + 1;
  }
  return Result;
}

class ServerPose : public TTestServerTest {
 protected:
  // Query runs Sql as Role and returns its output, failing the test when psql fails.
  std::string Query(const TTestRole &Role, const std::string &Sql) {
    const TPsqlResult R = RunPsql(Server(), Role, Sql);
    EXPECT_EQ(R.ExitCode, 0) << Sql << "\n" << R.Err;
    return R.Out;
  }
};

TEST_F(ServerPose, VersionNamesRedshiftExceptForThePlainRole) {
  for (const auto &C : Roles) {
    SCOPED_TRACE(C.Name);
    const std::string Version = Query(Server().*C.Role, "SELECT VERSION()");
    if (C.PosesAsRedshift) {
      EXPECT_EQ(Version, RedshiftVersion);
    } else {
      EXPECT_EQ(Version.find("Redshift"), std::string::npos) << Version;
      EXPECT_EQ(Version.rfind("PostgreSQL 15.", 0), 0u) << Version;
    }
  }
}

TEST_F(ServerPose, EachRoleIsAskedForItsMethodAndOnlyItsPasswordLogsIn) {
  for (const auto &C : Roles) {
    SCOPED_TRACE(C.Name);
    const TTestRole &Role = Server().*C.Role;
    const TAuthRequest Request = FirstAuthRequest(Server(), Role.User);
    ASSERT_EQ(Request.Error, "");
    EXPECT_EQ(Request.Code, C.RequestCode);
    EXPECT_EQ(Request.Mechanisms, C.Mechanisms);

    EXPECT_EQ(Query(Role, "SELECT current_user"), Role.User);
    TTestRole Wrong = Role;
    Wrong.Password += "x";
    const TPsqlResult R = RunPsql(Server(), Wrong, "SELECT 1");
    EXPECT_NE(R.ExitCode, 0);
    EXPECT_NE(R.Err.find("password authentication failed for user \"" + Role.User + "\""), std::string::npos) << R.Err;
  }
}

TEST_F(ServerPose, BackslashInLiteralIsAnEscape) {
  struct Case {
    const char *Sql;
    const char *Out;
  } Cases[] = {
      {R"(SELECT 'a\tb')", "a\tb"},   {R"(SELECT 'it\'s')", "it's"}, {R"(SELECT length('\\'))", "1"},
      {R"(SELECT 'x\\y')", R"(x\y)"}, {R"(SELECT 'a''b')", "a'b"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sql);
    const TPsqlResult R = RunPsql(Server(), Server().Scram, C.Sql);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, C.Out);
    // Redshift does not warn about escapes; neither may the pose.
    EXPECT_EQ(R.Err, "");
  }
}

TEST_F(ServerPose, SessionLooksLikeRedshift) {
  struct Case {
    const char *Sql;
    const char *Out;
  } Cases[] = {
      {"SHOW DateStyle", "ISO, MDY"},
      {"SHOW TimeZone", "UTC"},
      {"SHOW server_encoding", "UTF8"},
      {"SELECT timestamptz '2001-02-03 04:05:06+02'", "2001-02-03 02:05:06+00"},
      // The compat schema must not become the current schema: catalog queries filter on it.
      {"SELECT current_schema()", "public"},
      // Tests create their own tables in public.
      {"BEGIN; CREATE TABLE qn_pose_probe (i int); INSERT INTO qn_pose_probe VALUES (7);"
       " SELECT i FROM qn_pose_probe; ROLLBACK",
       "7"},
  };
  for (const auto &Role : Roles) {
    if (!Role.PosesAsRedshift) {
      continue;
    }
    for (const auto &C : Cases) {
      SCOPED_TRACE(std::string(Role.Name) + ": " + C.Sql);
      EXPECT_EQ(Query(Server().*Role.Role, C.Sql), C.Out);
    }
  }
}

TEST_F(ServerPose, RedshiftRolesHaveNoSavepoints) {
  // Without the refusal, RELEASE and ROLLBACK TO of an unknown savepoint would still fail,
  // but with "does not exist": the message tells the two apart.
  struct Case {
    const char *Sql;
    const char *Refusal;
  } Cases[] = {
      {"BEGIN; SAVEPOINT a; COMMIT", "SAVEPOINT is not supported"},
      {"BEGIN; RELEASE SAVEPOINT a; COMMIT", "RELEASE SAVEPOINT is not supported"},
      {"BEGIN; RELEASE a; COMMIT", "RELEASE SAVEPOINT is not supported"},
      {"BEGIN; ROLLBACK TO SAVEPOINT a; COMMIT", "ROLLBACK TO SAVEPOINT is not supported"},
      {"BEGIN; ROLLBACK TO a; COMMIT", "ROLLBACK TO SAVEPOINT is not supported"},
  };
  for (const auto &Role : Roles) {
    if (!Role.PosesAsRedshift) {
      continue;
    }
    for (const auto &C : Cases) {
      SCOPED_TRACE(std::string(Role.Name) + ": " + C.Sql);
      const TPsqlResult R = RunPsql(Server(), Server().*Role.Role, C.Sql);
      EXPECT_NE(R.ExitCode, 0) << R.Out;
      EXPECT_NE(R.Err.find(std::string("ERROR:  ") + C.Refusal), std::string::npos) << R.Err;
    }
  }
  // The plain PostgreSQL role keeps them.
  EXPECT_EQ(Query(Server().Plain,
                  "BEGIN; CREATE TABLE qn_pose_savepoints (i int); SAVEPOINT a;"
                  " INSERT INTO qn_pose_savepoints VALUES (1); RELEASE SAVEPOINT a; SAVEPOINT b;"
                  " INSERT INTO qn_pose_savepoints VALUES (2); ROLLBACK TO SAVEPOINT b; RELEASE b;"
                  " SELECT string_agg(i::text, ',') FROM qn_pose_savepoints; ROLLBACK"),
            "1");
}

TEST_F(ServerPose, RedshiftRolesKnowCurrentSchemaOnlyAsAFunction) {
  // Wherever the bare keyword stands (select list, condition, subquery, common table), the
  // Redshift roles get the error; the call with parentheses keeps working for every role.
  const char *Refused[] = {
      "SELECT current_schema",
      "SELECT 1 WHERE 'public' = current_schema",
      "SELECT (SELECT current_catalog)",
      "WITH s AS (SELECT current_schema AS n) SELECT n FROM s",
      "SELECT count(*) FROM pg_namespace WHERE nspname IN (SELECT current_schema)",
  };
  for (const auto &Role : Roles) {
    SCOPED_TRACE(Role.Name);
    EXPECT_EQ(Query(Server().*Role.Role, "SELECT current_schema() = 'public'"), "t");
    for (const char *Sql : Refused) {
      SCOPED_TRACE(Sql);
      const TPsqlResult R = RunPsql(Server(), Server().*Role.Role, Sql);
      if (Role.PosesAsRedshift) {
        EXPECT_NE(R.ExitCode, 0) << R.Out;
        EXPECT_NE(R.Err.find("ERROR:  column \"current_"), std::string::npos) << R.Err;
      } else {
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
      }
    }
  }
}

// Redshift has neither bytea nor uuid: a query of the Redshift roles naming either fails, in
// whichever statement of a text it stands, and texts of many statements are judged one
// statement at a time (a parameter array sent as one text of many INSERTs stays quick).
TEST_F(ServerPose, RedshiftRolesHaveNoByteaOrUuid) {
  const char *Refused[] = {
      "SELECT CAST('ab' AS bytea)",
      "SELECT 1; SELECT 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid",
      "SELECT 1 WHERE 'x'::bytea IS NULL; SELECT 2",
  };
  // As many statements as one psql argument holds: judging the whole text for each of them
  // would take minutes.
  std::string Many = "SELECT 0";
  for (int I = 0; I < 11000; ++I) {
    Many += "; SELECT 1";
  }
  Many += "; SELECT 11000";
  for (const auto &Role : Roles) {
    SCOPED_TRACE(Role.Name);
    EXPECT_EQ(Query(Server().*Role.Role, "SELECT length(CAST('ab' AS varchar))"), "2");
    for (const char *Sql : Refused) {
      SCOPED_TRACE(Sql);
      const TPsqlResult R = RunPsql(Server(), Server().*Role.Role, Sql);
      if (Role.PosesAsRedshift) {
        EXPECT_NE(R.ExitCode, 0) << R.Out;
        EXPECT_NE(R.Err.find("ERROR:  type \""), std::string::npos) << R.Err;
      } else {
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
      }
    }
    const auto Start = std::chrono::steady_clock::now();
    const std::string Out = Query(Server().*Role.Role, Many);
    EXPECT_EQ(Out.substr(Out.rfind('\n') + 1), "11000");
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
  }
}

// Redshift's pg_proc_info has its own pg_proc's columns (PostgreSQL 8.0's: no oid, no kind
// beyond its own) plus prooid, prokind 'p' or 'f', proargmodes and proallargtypes.
TEST_F(ServerPose, ProcInfoHasRedshiftsColumnsOnly) {
  const TTestRole &Role = Server().Scram;
  EXPECT_EQ(Query(Role,
                  "SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = "
                  "'pg_proc_info'::regclass AND attnum > 0"),
            "prooid,proname,pronamespace,proowner,prolang,proisagg,prosecdef,proisstrict,proretset,provolatile,"
            "pronargs,prorettype,proargtypes,proargnames,prosrc,probin,proacl,prokind,proargmodes,proallargtypes");
  EXPECT_EQ(Query(Role, "SELECT count(*) FROM pg_proc_info WHERE prokind NOT IN ('f', 'p')"), "0");
  EXPECT_EQ(
      Query(Role, "SELECT prokind::text || ' ' || proisagg::text FROM pg_proc_info WHERE proname = 'count' LIMIT 1"),
      "f true");
  const TPsqlResult R = RunPsql(Server(), Role, "SELECT p.oid FROM pg_proc_info p LIMIT 1");
  EXPECT_NE(R.ExitCode, 0) << R.Out;
}

}  // namespace
}  // namespace qn::test
