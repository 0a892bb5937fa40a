/*
 * Tests ParseTestServerEnv on text in memory, so neither a file nor a server is needed. The inputs
 * come from one complete sample: rows append lines that override or extend it, or replace one
 * piece of it. Most checks are tables of named cases, with SCOPED_TRACE showing the row in a
 * failure.
 */
#include <gtest/gtest.h>

#include "support/TestServerEnv.h"

namespace qn::test {
namespace {

const std::string FullFile =
    "QN_PGHOST='127.0.0.1'\n"
    "QN_PGPORT='25432'\n"
    "QN_PGDATABASE='qn_test'\n"
    "QN_SCRAM_USER='qn_scram'\n"
    "QN_SCRAM_PASSWORD='s1'\n"
    "QN_MD5_USER='qn_md5'\n"
    "QN_MD5_PASSWORD='m1'\n"
    "QN_PASSWORD_USER='qn_password'\n"
    "QN_PASSWORD_PASSWORD='p1'\n"
    "QN_PLAIN_USER='qn_plain'\n"
    "QN_PLAIN_PASSWORD='n1'\n"
    "QN_PSQL='/usr/lib/postgresql/15/bin/psql'\n"
    "QN_SERVER_LOG='/tmp/x/server.log'\n";

TEST(TestServerEnv, ParsesTheFixturesFile) {
  std::string Error;
  // The comment and the empty line in front must be skipped and not taken for malformed
  // assignments.
  const auto Env = ParseTestServerEnv("# written by redshift-server\n\n" + FullFile, Error);
  ASSERT_TRUE(Env) << Error;
  EXPECT_EQ(Env->Host, "127.0.0.1");
  EXPECT_EQ(Env->Port, 25432);
  EXPECT_EQ(Env->Database, "qn_test");
  EXPECT_EQ(Env->Scram.User, "qn_scram");
  EXPECT_EQ(Env->Scram.Password, "s1");
  EXPECT_EQ(Env->Md5.User, "qn_md5");
  EXPECT_EQ(Env->Md5.Password, "m1");
  EXPECT_EQ(Env->Password.User, "qn_password");
  EXPECT_EQ(Env->Password.Password, "p1");
  EXPECT_EQ(Env->Plain.User, "qn_plain");
  EXPECT_EQ(Env->Plain.Password, "n1");
  EXPECT_EQ(Env->Psql, "/usr/lib/postgresql/15/bin/psql");
  EXPECT_EQ(Env->ServerLog, "/tmp/x/server.log");
  // Without PostGIS the fixture writes no geometry database.
  EXPECT_EQ(Env->GisDatabase, "");
  for (const char *Line : {"QN_GIS_DATABASE=''\n", "QN_GIS_DATABASE='qn_gis'\n"}) {
    SCOPED_TRACE(Line);
    const auto WithGis = ParseTestServerEnv(FullFile + Line, Error);
    ASSERT_TRUE(WithGis) << Error;
    // The expected value is derived from the line itself: a key that is present but empty must
    // read the same as an absent one.
    EXPECT_EQ(WithGis->GisDatabase, std::string(Line).find("qn_gis") == std::string::npos ? "" : "qn_gis");
  }
}

TEST(TestServerEnv, UnquotesShellWordsAndRefusesWhatItCannotRead) {
  // The last assignment of a key wins, as in the shell.
  struct Case {
    const char *Name;
    // Appended after FullFile, so it replaces the password s1 set there.
    std::string Line;
    const char *Password;  // nullptr: the file is refused
  } Cases[] = {
      {"bare", "QN_SCRAM_PASSWORD=abc", "abc"},
      {"quoted blank", "QN_SCRAM_PASSWORD='a b'", "a b"},
      {"embedded quote", R"(QN_SCRAM_PASSWORD='it'\''s')", "it's"},
      {"trailing backslash", R"(QN_SCRAM_PASSWORD=a\)", nullptr},
      {"quote joined", "QN_SCRAM_PASSWORD='it'\"'\"'s'", nullptr},
      {"mixed parts", "QN_SCRAM_PASSWORD=a'$b'c", "a$bc"},
      {"crlf", "QN_SCRAM_PASSWORD='x'\r", "x"},
      {"unterminated", "QN_SCRAM_PASSWORD='abc", nullptr},
      {"expansion", "QN_SCRAM_PASSWORD=$HOME", nullptr},
      {"blank outside quotes", "QN_SCRAM_PASSWORD=a b", nullptr},
      {"no equals", "QN_SCRAM_PASSWORD", nullptr},
      {"bad key", "QN-X='1'", nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Error;
    // The newline added here turns the \r of the crlf row into a full CRLF ending.
    const auto Env = ParseTestServerEnv(FullFile + C.Line + "\n", Error);
    if (C.Password == nullptr) {
      EXPECT_FALSE(Env);
      // Checks that the appended line is the one blamed, and so that the sample before it was
      // accepted.
      EXPECT_NE(Error.find("line 14"), std::string::npos) << Error;
    } else {
      // Must be fatal, since the next line dereferences Env.
      ASSERT_TRUE(Env) << Error;
      EXPECT_EQ(Env->Scram.Password, C.Password);
    }
  }
}

TEST(TestServerEnv, RefusesMissingKeysAndBadPorts) {
  struct Case {
    const char *Name;
    // The first match of From in FullFile is replaced by To. The missing key row includes the
    // newline, so the whole line goes; the port rows match only the quoted value.
    std::string From;
    std::string To;
    const char *Error;
  } Cases[] = {
      {"missing key", "QN_MD5_USER='qn_md5'\n", "", "missing QN_MD5_USER"},
      {"empty value", "QN_PSQL='/usr/lib/postgresql/15/bin/psql'", "QN_PSQL=''", "missing QN_PSQL"},
      {"port zero", "'25432'", "'0'", "bad QN_PGPORT '0'"},
      {"port too big", "'25432'", "'65536'", "bad QN_PGPORT '65536'"},
      {"port not a number", "'25432'", "'25x'", "bad QN_PGPORT '25x'"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Text = FullFile;
    const size_t At = Text.find(C.From);
    // Guards against a row that no longer fits FullFile: replace would throw on npos.
    ASSERT_NE(At, std::string::npos);
    Text.replace(At, C.From.size(), C.To);
    std::string Error;
    EXPECT_FALSE(ParseTestServerEnv(Text, Error));
    // Compared as a whole, since the text must name the key and, for a port, show the refused
    // value. 65536 is the first number too large for a port, and 25x starts with a valid one.
    EXPECT_EQ(Error, C.Error);
  }
}

TEST(TestServerEnv, ReadsTheSideClusterPorts) {
  struct Case {
    const char *Name;
    std::string Lines;
    // Expected ports, 0 where the cluster is absent. They are not compared in a row that expects
    // an error.
    uint16_t Clear, Expired, Misused, Revoked;
    const char *Error;  // nullptr: read
  } Cases[] = {
      {"absent", "", 0, 0, 0, 0, nullptr},
      {"all three",
       "QN_CLEAR_PGPORT='25433'\nQN_TLS_EXPIRED_PGPORT='25434'\nQN_TLS_MISUSED_PGPORT='25435'\n"
       "QN_TLS_REVOKED_PGPORT='25436'\n",
       25433, 25434, 25435, 25436, nullptr},
      {"empty is absent", "QN_CLEAR_PGPORT=''\n", 0, 0, 0, 0, nullptr},
      {"bad port", "QN_TLS_MISUSED_PGPORT='70000'\n", 0, 0, 0, 0, "bad QN_TLS_MISUSED_PGPORT '70000'"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Error;
    const auto Env = ParseTestServerEnv(FullFile + C.Lines, Error);
    if (C.Error != nullptr) {
      EXPECT_FALSE(Env);
      EXPECT_EQ(Error, C.Error);
      // A refused file has no Env, so the port checks below cannot run. The 70000 row shows that
      // one bad optional port is enough for that.
      continue;
    }
    ASSERT_TRUE(Env) << Error;
    EXPECT_EQ(Env->Tls.ClearPort, C.Clear);
    EXPECT_EQ(Env->Tls.ExpiredPort, C.Expired);
    EXPECT_EQ(Env->Tls.MisusedPort, C.Misused);
    EXPECT_EQ(Env->Tls.RevokedPort, C.Revoked);
  }
}

}  // namespace
}  // namespace qn::test
