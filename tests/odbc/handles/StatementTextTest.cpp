// The statement's SQL text passes, catalog filters and rows per fetch, on a PostgreSQL
// statement whose connection answers the text questions as each test sets them.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCPostgreSQLStatement.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"
#include "session/RkProps.h"

namespace qn {
namespace {

using test::Utf8;

// A connection that answers the statement's questions from plain fields. Tests change
// VirtualSchema, TableauType and the minimum fetch rows between calls, and the statement under
// test picks the new answers up on its next pass.
class TTextConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;
  // True although the fixture never logs in, so code that asks sees an open connection.
  bool Connected() const override { return true; }
  bool IsVirtualCatalogRequired() const override { return VirtualCatalog; }
  bool IsVirtualSchemaRequired() const override { return VirtualSchema; }
  String GetVirtualSchemaName() const override { return u"public"; }
  // Empty until a test sets TableauType. A value alone changes nothing: the environment must also
  // be marked as a Tableau client.
  String GetVarcharCastReplacement() const override { return TableauType; }
  void SetMinFetchRows(Integer Value) { FMinFetchRows = Value; }

  bool VirtualCatalog = false;
  bool VirtualSchema = false;
  String TableauType;
};

// TTextStatement: the PostgreSQL statement with its rows-per-fetch rule in reach.
class TTextStatement : public TODBCPostgreSQLStatement {
 public:
  using TODBCPostgreSQLStatement::GetFetchRows;
  using TODBCPostgreSQLStatement::TODBCPostgreSQLStatement;
};

class TTextConnectionClass : public TODBCRedshiftConnectionClass {
 public:
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override {
    // The connection gets this class object by reference, which is why TTextEnvironmentClass keeps
    // it in a static.
    return std::make_unique<TTextConnection>(*this, Owner);
  }
  std::unique_ptr<TODBCStatement> CreateStatement(TODBCConnection &Owner) const override {
    // Builds the derived statement type, the type under which the fixture looks the handle up.
    return TODBCStatement::New<TTextStatement>(Owner);
  }
};

class TTextEnvironmentClass : public TODBCRedshiftEnvironmentClass {
 public:
  const TODBCConnectionClass &GetConnectionClass() const override {
    static const TTextConnectionClass Class;
    return Class;
  }
};

const TTextEnvironmentClass &TextEnvironmentClass() {
  static const TTextEnvironmentClass Class;
  return Class;
}

// Each test builds its own environment, connection and statement, so settings such as the Tableau
// mark do not reach the next test.
class TStatementText : public ::testing::Test {
 protected:
  // The handles come from the environment as an application would get them, connection before
  // statement; the live handle list then turns each into its object. Conn and Stmt are borrowed
  // pointers, never deleted here.
  TStatementText() {
    SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
    Conn = TLiveHandleList::Instance().Find<TTextConnection>(Dbc);
    Stmt = TLiveHandleList::Instance().Find<TTextStatement>(Env.Alloc(SQL_HANDLE_STMT, Dbc));
  }
  // Sent: the text SetSQL hands to the record set.
  std::string Sent(std::u16string_view SQL) {
    Stmt->SetSQL(SQL);
    return Utf8(Stmt->RecordSet().GetCommand().UserSQL());
  }

  test::TTestEnvironment Env{TextEnvironmentClass()};
  TTextConnection *Conn = nullptr;
  TTextStatement *Stmt = nullptr;
};

TEST_F(TStatementText, EscapesBracketsAndVirtualPrefixesAreRewritten) {
  struct TCase {
    std::u16string SQL;
    bool VirtualSchema;
    const char *Expected;
  };
  // RIGHT(s, n) becomes SUBSTR(s, LENGTH(s) - n + 1, n): for 'abcde' and 2 the start is 5 - 2 + 1
  // = 4, giving 'de'. Both arguments appear twice, so every marker of that statement is numbered,
  // while "SELECT ?, ?" keeps bare markers.
  const TCase Cases[] = {
      {u"  SELECT 1  ", false, "SELECT 1"},
      {u"SELECT {fn UCASE('a')}", false, "SELECT UPPER('a')"},
      {u"SELECT '{fn UCASE(1)}', [my col] FROM t", false, "SELECT '{fn UCASE(1)}', \"my col\" FROM t"},
      {u"SELECT a[1], [[x]] FROM t", false, "SELECT a[1], \"[x]\" FROM t"},
      // After a closing bracket, and inside a subscript or an array, "[" is a subscript.
      {u"SELECT (a)[1], f(x)[2][3], ARRAY[[1,2],[3]], [n] FROM t", false,
       "SELECT (a)[1], f(x)[2][3], ARRAY[[1,2],[3]], \"n\" FROM t"},
      // After a type name "[" makes an array type.
      {u"SELECT '{1,2}'::int[], '{}'::character varying[], CAST(x AS integer [ ]), '{a}'::text[1], [int] FROM t",
       false,
       "SELECT '{1,2}'::int[], '{}'::character varying[], CAST(x AS integer [ ]), '{a}'::text[1], \"int\" FROM t"},
      // Markers of a clause that moves or repeats its arguments carry their numbers.
      {u"SELECT ?, {fn RIGHT(?, ?)}, ?", false, "SELECT ?1, SUBSTR(?2, LENGTH(?2) -  ?3 + 1,  ?3), ?4"},
      {u"SELECT ?, {fn UCASE(?)}, '?', \\?", false, "SELECT ?1, UPPER(?2), '?', \\?"},
      {u"SELECT ?, ?", false, "SELECT ?, ?"},
      {u"SELECT {d '2024-01-02'}, [c]", false, "SELECT CAST( '2024-01-02' AS DATE), \"c\""},
      {u"SELECT * FROM public.t, \"Public\".u, public . v", true, "SELECT * FROM t, u, public . v"},
      {u"SELECT * FROM public.t", false, "SELECT * FROM public.t"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    // Set for every case because the connection is shared: a true left over from one case would
    // strip "public." in the next.
    Conn->VirtualSchema = C.VirtualSchema;
    EXPECT_EQ(Sent(C.SQL), C.Expected);
    EXPECT_EQ(Stmt->State(), TStatementState::ssSqlParsed);
  }
}

TEST_F(TStatementText, ProcedureCallsAreRecognisedAndRewritten) {
  struct TCase {
    std::u16string SQL;
    bool IsProc;
    bool HasResult;
    const char *Name;
    std::vector<std::u16string> Params;
    const char *Expected;
    Integer Markers;
  };
  // Arguments are split at the comma with their blanks kept, hence " 5". The marker before "=
  // call" sets HasResult and is not counted. Without the equals sign the text is no call: it stays
  // as written and its marker counts as an ordinary one.
  const TCase Cases[] = {
      {u"{call p(?, 5)}", true, false, "p", {u"?", u" 5"}, "SELECT * FROM p (?, 5)", 1},
      {u"{? = call s.p}", true, true, "s.p", {}, "SELECT * FROM s.p ()", 0},
      {u"{ CALL p}", true, false, "p", {}, "SELECT * FROM p ()", 0},
      {u"{? call p}", false, false, "", {}, "{? call p}", 1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    EXPECT_EQ(Sent(C.SQL), C.Expected);
    EXPECT_EQ(Stmt->IsStoredProc(), C.IsProc);
    EXPECT_EQ(Stmt->StoredProcHasResult(), C.HasResult);
    EXPECT_EQ(Utf8(Stmt->StoredProcName()), C.Name);
    EXPECT_EQ(Stmt->StoredProcParams(), C.Params);
    EXPECT_EQ(Stmt->ParamCount(), C.Markers);
    // The implementation parameter descriptor must hold one record per counted marker.
    EXPECT_EQ(Stmt->Ipd().Count(), C.Markers);
  }
}

TEST_F(TStatementText, TableauCastsGetTheReplacementType) {
  const char *Sql = "SELECT CAST(x AS VARCHAR(255)), CAST(y AS  varchar), x::VARCHAR, CAST(z AS VARCHAR(n))";
  Conn->TableauType = u"TEXT";
  EXPECT_EQ(Sent(Utf8ToString(Sql)), Sql);  // only for a Tableau client
  // The mark is on the environment, so the same statement sees it at its next SetSQL. A length
  // that is no number and the "::" form still stay untouched.
  Env.Object().MarkClient(TClientFlag::cfTableau);
  EXPECT_EQ(Sent(Utf8ToString(Sql)), "SELECT CAST(x AS TEXT), CAST(y AS  TEXT), x::VARCHAR, CAST(z AS VARCHAR(n))");
}

TEST_F(TStatementText, CatalogFiltersQuoteTheirValues) {
  struct TCase {
    bool MetadataID;
    TCompareOperator Operator;
    const char16_t *Value;
    const char *Expected;
  };
  // With the metadata id on, even coLike compares by equality in upper case, so "%" is an ordinary
  // character there. Blanks inside a value are kept.
  const TCase Cases[] = {
      {false, TCompareOperator::coLike, u"a'b%", "X = 1 AND TABLE_NAME LIKE 'a''b%'"},
      {true, TCompareOperator::coLike, u"a'b%", "X = 1 AND UPPER(TABLE_NAME) = 'A''B%'"},
      {false, TCompareOperator::coEqual, u" t ", "X = 1 AND TABLE_NAME = ' t '"},
      // A backslash would escape the closing quote on the server.
      {false, TCompareOperator::coEqual, u"x\\' OR 1=1 --", "X = 1 AND TABLE_NAME = 'x\\\\'' OR 1=1 --'"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Value));
    Stmt->SetMetadataID(C.MetadataID);
    // Starts with a condition in place, so that the joining " AND " is checked too.
    String Where = u"X = 1";
    Stmt->AddWhere(Where, u"TABLE_NAME", C.Value, C.Operator);
    EXPECT_EQ(Utf8(Where), C.Expected);
  }
}

TEST_F(TStatementText, RowsPerFetchFollowTheMinimumFetchRows) {
  struct TCase {
    Integer MinFetchRows;
    SQLULEN ArraySize;
    Integer Rows;
    Integer ReadAhead;
  };
  // A minimum above 25 is split into a first fetch of 25 and the rest as read-ahead: 200 gives 25
  // and 175, 26 gives 25 and 1. At 25 or less, or when the row array is larger than the minimum,
  // there is one fetch and -1 for no read-ahead.
  const TCase Cases[] = {
      {200, 1, 25, 175}, {10, 1, 10, -1}, {200, 500, 500, -1}, {0, 7, 7, -1}, {25, 1, 25, -1}, {26, 1, 25, 1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.MinFetchRows) + "/" + std::to_string(C.ArraySize));
    Conn->SetMinFetchRows(C.MinFetchRows);
    Stmt->Ard().ArraySize = C.ArraySize;
    EXPECT_EQ(Stmt->GetFetchRows(), C.Rows);
    EXPECT_EQ(Stmt->PrefetchRows(), C.ReadAhead);
  }
}

}  // namespace
}  // namespace qn
