/*
 * Checks that a parameter marker in an SQL statement is traced back to the table column it is
 * assigned to or compared with, and that no column is given where the marker stands in an
 * expression, a subquery or a bare select list. Describe joins the marker search and the
 * candidate-table lookup into one string, so a table row needs just one comparison. A second test
 * runs the shared fuzz checks over broken statements.
 */
#include <gtest/gtest.h>

#include "odbc/dialect/ODBCMarkerColumns.h"
#include "odbc/support/MarkerColumnsFuzz.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// The column a marker stands for: "table.column" of its candidate tables, empty for none.
std::string Describe(const char16_t *SQL, Integer ParamNo) {
  TMarkerColumn Found;
  if (!FindMarkerColumn(SQL, ParamNo, Found)) {
    return "";
  }
  std::string Out;
  for (const TMarkerTable &T : CandidateTables(Found)) {
    if (!Out.empty()) {
      Out += ",";
    }
    // The schema is written just when the search gave one, so a bare t stays t while S.T shows as
    // s.t.
    Out += StringToUtf8(T.Schema.empty() ? T.Name : T.Schema + u"." + T.Name);
  }
  return Out + ":" + StringToUtf8(Found.Column);
}

TEST(MarkerColumnsTest, MarkersNamingAColumnAndMarkersThatDoNot) {
  // Markers count from 1 across the whole statement, not per row: in the S.T insert, marker 2
  // opens the second VALUES row and so falls under the first column. Unquoted names come back in
  // lower case, quoted ones as written. A column that could belong to several tables lists them,
  // as in t,u:v.
  static const struct {
    const char16_t *Sql;
    Integer ParamNo;
    const char *Want;
  } Cases[] = {
      {u"INSERT INTO t (a, b) VALUES (?, ?)", 2, "t:b"},
      {u"insert into S.T (\"Mixed\", b) values (?, 1), (?, ?)", 2, "s.t:Mixed"},
      {u"INSERT INTO t (a, b) VALUES (?, ?), (?, ?)", 4, "t:b"},
      {u"INSERT INTO t (a, b) VALUES (?, upper(?))", 2, ""},
      {u"INSERT INTO t (a) VALUES (?, ?)", 2, ""},
      {u"INSERT INTO t VALUES (?)", 1, ""},
      {u"UPDATE t SET a = ?, b = ? WHERE c = ?", 2, "t:b"},
      {u"UPDATE t SET a = ? WHERE c = ?", 2, "t:c"},
      {u"UPDATE t x SET a = a || ? WHERE x.c = ?", 1, ""},
      {u"UPDATE t x SET a = a || ? WHERE x.c = ?", 2, "t:c"},
      {u"DELETE FROM t WHERE ? = c AND d > 1", 1, "t:c"},
      {u"SELECT * FROM t WHERE a = ? AND b = ?", 2, "t:b"},
      {u"SELECT * FROM t a1 JOIN u a2 ON a1.k = a2.k WHERE a2.v = ?", 1, "u:v"},
      {u"SELECT * FROM t, u WHERE v = ?", 1, "t,u:v"},
      {u"SELECT * FROM t WHERE a + b = ?", 1, ""},
      {u"SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE c = ?)", 1, ""},
      {u"SELECT ?", 1, ""},
      {u"SELECT id FROM qn_sizes_x x WHERE x.s = ? AND ? = v", 1, "qn_sizes_x:s"},
      {u"SELECT id FROM qn_sizes_x x WHERE x.s = ? AND ? = v", 2, "qn_sizes_x:v"},
      {u"DELETE FROM qn_sizes_x WHERE s = ?", 1, "qn_sizes_x:s"},
      {u"SELECT '?' , a FROM t WHERE /* ? */ a = ?", 1, "t:a"},
      {u"SELECT * FROM t WHERE a = ?", 2, ""},
      {u"CREATE TABLE x AS SELECT * FROM t WHERE a = ?", 1, ""},
      {u"SELECT * FROM t WHERE a = '", 1, ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Sql));
    EXPECT_EQ(Describe(C.Sql, C.ParamNo), C.Want);
  }
}

// The fuzzer's rules hold on the seed texts: statements, cut statements and odd text.
TEST(MarkerColumnsTest, FuzzRulesHoldOnTheSeeds) {
  static const char16_t *Seeds[] = {
      u"INSERT INTO t (a, b) VALUES (?, ?)",
      u"INSERT INTO t (a, b) VALUES (?,",
      u"INSERT INTO (?) VALUES ?",
      u"UPDATE t SET a = ? WHERE b = ? AND c = ?",
      u"UPDATE SET = ?",
      u"DELETE FROM WHERE = ?",
      u"SELECT * FROM a.b.c.d WHERE x = ?",
      u"SELECT * FROM t JOIN ? ON ? = ?",
      u"? = ? = ?",
      u"\"",
      u"'?",
      u"SELECT * FROM t x, (SELECT 1) y WHERE y.z = ? AND x.z = ?",
      u"$$?$$ ?",
      u"SELECT ? FROM t WHERE t.=?",
  };
  for (const char16_t *Seed : Seeds) {
    SCOPED_TRACE(StringToUtf8(Seed));
    // An empty string is the checker's sign that no rule was broken.
    EXPECT_EQ(test::CheckMarkerColumns(Seed), "");
  }
}

}  // namespace
}  // namespace qn
