// The statement's state rules that the Driver Manager's own checks hide: which entry
// points each state refuses, and the cursor attributes before and after preparation.
#include <gtest/gtest.h>
#include <sqlext.h>

#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using S = TStatementState;

class TStatementStateRules : public ::testing::Test {
 protected:
  TStatementStateRules() {
    SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
    Stmt = TLiveHandleList::Instance().Find<TODBCStatement>(Env.Alloc(SQL_HANDLE_STMT, Dbc));
  }
  // Result: the call's code and the state it recorded ("" for none).
  static std::pair<SQLRETURN, std::string> Result(TODBCStatement &St, SQLRETURN R) {
    TODBCError E;
    St.GetErrorInfo(1, E);
    return {R, E.Code == TSQLState::ssSuccess ? std::string() : test::Utf8(SQLStateText(E.Code, 3))};
  }

  test::TTestEnvironment Env{test::ConnectedEnvironmentClass()};
  TODBCStatement *Stmt = nullptr;
};

TEST_F(TStatementStateRules, CursorAttributesAreRefusedAfterPreparationAndWithResults) {
  struct TCase {
    S State;
    SQLRETURN Expected;
    const char *Code;
  };
  const TCase Cases[] = {
      {S::ssInactive, SQL_SUCCESS, ""},      {S::ssSqlParsed, SQL_SUCCESS, ""},
      {S::ssPrepared, SQL_ERROR, "HY011"},   {S::ssNeedParamData, SQL_ERROR, "HY011"},
      {S::ssBoundParams, SQL_ERROR, "HY011"}, {S::ssExecuted, SQL_ERROR, "24000"},
      {S::ssFetching, SQL_ERROR, "24000"},   {S::ssFetched, SQL_ERROR, "24000"},
  };
  for (const TCase &C : Cases) {
    for (SQLINTEGER Attr : {SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CONCURRENCY, SQL_ATTR_CURSOR_SCROLLABLE,
                            SQL_ATTR_CURSOR_SENSITIVITY, SQL_ATTR_SIMULATE_CURSOR}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(C.State)) + " attribute " + std::to_string(Attr));
      Stmt->ClearErrors();
      Stmt->SetState(C.State);
      auto [R, Code] = Result(*Stmt, Stmt->SetStmtAttr(Attr, reinterpret_cast<SQLPOINTER>(SQLULEN{1})));
      EXPECT_EQ(R, C.Expected);
      EXPECT_EQ(Code, C.Code);
    }
  }
  // Other attributes take no notice of the state.
  Stmt->ClearErrors();
  Stmt->SetState(S::ssFetching);
  EXPECT_EQ(Stmt->SetStmtAttr(SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(SQLULEN{5})), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Stmt->MaxErrorCode(), TSQLState::ss01S02);
  EXPECT_EQ(Stmt->MaxRows(), 5u);
}

TEST_F(TStatementStateRules, EntryPointsRefuseTheStatesTheirTableNames) {
  // Each row: the state and what SQLExecute, SQLRowCount, SQLNumResultCols, SQLNumParams,
  // SQLCloseCursor and SQLPrepareW record there ("-" for a call that is admitted).
  struct TCase {
    S State;
    const char *Execute, *RowCount, *NumResultCols, *NumParams, *CloseCursor, *Prepare;
  };
  const TCase Cases[] = {
      {S::ssInactive, "HY010", "HY010", "HY010", "HY010", "24000", "-"},
      {S::ssNeedParamData, "HY010", "HY010", "HY010", "-", "24000", "-"},
      {S::ssParamDataAvailable, "HY010", "HY010", "HY010", "-", "24000", "-"},
      {S::ssNeedColumnData, "HY010", "HY010", "HY010", "-", "-", "24000"},
      {S::ssFetching, "24000", "-", "-", "-", "-", "24000"},
      {S::ssBoundColumns, "24000", "HY010", "-", "-", "-", "24000"},
      {S::ssFetched, "24000", "-", "-", "-", "-", "24000"},
      {S::ssExecuted, "-", "-", "-", "-", "24000", "-"},
      {S::ssPrepared, "-", "HY010", "-", "-", "24000", "-"},
  };
  SQLWCHAR Text[] = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'1', 0};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.State));
    struct TCall {
      const char *Name;
      const char *Expected;
      SQLRETURN (*Run)(TODBCStatement &St, SQLWCHAR *Text);
    };
    const TCall Calls[] = {
        {"SQLExecute", C.Execute, [](TODBCStatement &St, SQLWCHAR *) { return St.ApiExecute(); }},
        {"SQLRowCount", C.RowCount,
         [](TODBCStatement &St, SQLWCHAR *) {
           SQLLEN N = 0;
           return St.ApiRowCount(&N);
         }},
        {"SQLNumResultCols", C.NumResultCols,
         [](TODBCStatement &St, SQLWCHAR *) {
           SQLSMALLINT N = 0;
           return St.ApiNumResultCols(&N);
         }},
        {"SQLNumParams", C.NumParams,
         [](TODBCStatement &St, SQLWCHAR *) {
           SQLSMALLINT N = 0;
           return St.ApiNumParams(&N);
         }},
        {"SQLCloseCursor", C.CloseCursor, [](TODBCStatement &St, SQLWCHAR *) { return St.ApiCloseCursor(); }},
        {"SQLPrepareW", C.Prepare, [](TODBCStatement &St, SQLWCHAR *T) { return St.ApiPrepare(T, SQL_NTS); }},
    };
    for (const TCall &Call : Calls) {
      if (std::string(Call.Expected) == "-") {
        continue;  // admitted calls go on to the record set, which this statement lacks
      }
      SCOPED_TRACE(Call.Name);
      Stmt->ClearErrors();
      Stmt->SetState(C.State);
      auto [R, Code] = Result(*Stmt, Call.Run(*Stmt, Text));
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(Code, Call.Expected);
      EXPECT_EQ(Stmt->State(), C.State);  // a refused call changes nothing
    }
  }
}

TEST_F(TStatementStateRules, ApplicationDescriptorsAreReplacedOnlyByUsableOnes) {
  SQLHANDLE Dbc = Stmt->Connection().Handle();
  SQLHANDLE Explicit = Env.Alloc(SQL_HANDLE_DESC, Dbc);
  auto *Other = TLiveHandleList::Instance().Find<TODBCStatement>(Env.Alloc(SQL_HANDLE_STMT, Dbc));
  SQLHANDLE OtherDbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Foreign = Env.Alloc(SQL_HANDLE_DESC, OtherDbc);
  int NotAHandle = 0;
  struct TCase {
    const char *Name;
    SQLINTEGER Attr;
    SQLPOINTER Value;
    SQLRETURN Expected;
    const char *Code;
    SQLHANDLE InUse;  // the descriptor the statement uses afterwards
  };
  const TCase Cases[] = {
      {"explicit ARD", SQL_ATTR_APP_ROW_DESC, Explicit, SQL_SUCCESS, "", Explicit},
      {"null: back to the own ARD", SQL_ATTR_APP_ROW_DESC, nullptr, SQL_SUCCESS, "", Stmt->OrigARDs().Handle()},
      {"explicit APD", SQL_ATTR_APP_PARAM_DESC, Explicit, SQL_SUCCESS, "", Explicit},
      {"the own APD", SQL_ATTR_APP_PARAM_DESC, Stmt->OrigAPDs().Handle(), SQL_SUCCESS, "", Stmt->OrigAPDs().Handle()},
      {"another statement's ARD", SQL_ATTR_APP_ROW_DESC, Other->OrigARDs().Handle(), SQL_ERROR, "HY017",
       Stmt->OrigARDs().Handle()},
      {"the own IRD as ARD", SQL_ATTR_APP_ROW_DESC, Stmt->Ird().Handle(), SQL_ERROR, "HY017",
       Stmt->OrigARDs().Handle()},
      {"another connection's", SQL_ATTR_APP_ROW_DESC, Foreign, SQL_ERROR, "HY024", Stmt->OrigARDs().Handle()},
      {"no handle at all", SQL_ATTR_APP_ROW_DESC, &NotAHandle, SQL_ERROR, "HY024", Stmt->OrigARDs().Handle()},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Stmt->ClearErrors();
    auto [R, Code] = Result(*Stmt, Stmt->SetStmtAttr(C.Attr, C.Value));
    EXPECT_EQ(R, C.Expected);
    EXPECT_EQ(Code, C.Code);
    SQLHANDLE Read = nullptr;
    Stmt->ClearErrors();
    EXPECT_EQ(Stmt->GetStmtAttr(C.Attr, &Read), SQL_SUCCESS);
    EXPECT_EQ(Read, C.InUse);
  }
}

TEST_F(TStatementStateRules, FreeStmtOptionsUnbindAndResetWhatIsInUse) {
  Stmt->Ard().SetCount(3);
  Stmt->Ard().AllocBookmark();
  Stmt->Apd().SetCount(2);
  EXPECT_EQ(Stmt->ApiFreeStmt(SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Stmt->Ard().Count(), 0);
  EXPECT_EQ(Stmt->Ard().Bookmark(), nullptr);
  EXPECT_EQ(Stmt->Apd().Count(), 2);
  EXPECT_EQ(Stmt->ApiFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(Stmt->Apd().Count(), 0);
  // Closing a statement that has no text keeps it without: nothing becomes executable.
  EXPECT_EQ(Stmt->ApiFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(Stmt->State(), S::ssInactive);
  auto [R, Code] = Result(*Stmt, Stmt->ApiFreeStmt(4));
  EXPECT_EQ(R, SQL_ERROR);
  EXPECT_EQ(Code, "HY092");
}

}  // namespace
}  // namespace qn
