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

// Keeps one statement on a connection from the test environment. The tests set the state directly
// with SetState and call the statement's own methods, so no SQL has to run to reach a state.
class TStatementStateRules : public ::testing::Test {
 protected:
  TStatementStateRules() {
    SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
    // Find turns the handle from Alloc into the object behind it. Stmt is a plain pointer, and the
    // fixture does not delete it.
    Stmt = TLiveHandleList::Instance().Find<TODBCStatement>(Env.Alloc(SQL_HANDLE_STMT, Dbc));
  }
  // Result: the call's code and the state it recorded ("" for none).
  static std::pair<SQLRETURN, std::string> Result(TODBCStatement &St, SQLRETURN R) {
    // The call under test is an argument, so it has finished before the first record is read here.
    // Without a record, E keeps its initial code and the text is empty. Only the first record is
    // looked at, so records of earlier calls must be cleared beforehand.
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
  // The states fall into three groups: before preparation the attributes are accepted, from
  // preparation until execution they give HY011, and from ssExecuted on they give 24000.
  const TCase Cases[] = {
      {S::ssInactive, SQL_SUCCESS, ""},       {S::ssSqlParsed, SQL_SUCCESS, ""},
      {S::ssPrepared, SQL_ERROR, "HY011"},    {S::ssNeedParamData, SQL_ERROR, "HY011"},
      {S::ssBoundParams, SQL_ERROR, "HY011"}, {S::ssExecuted, SQL_ERROR, "24000"},
      {S::ssFetching, SQL_ERROR, "24000"},    {S::ssFetched, SQL_ERROR, "24000"},
  };
  for (const TCase &C : Cases) {
    for (SQLINTEGER Attr : {SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CONCURRENCY, SQL_ATTR_CURSOR_SCROLLABLE,
                            SQL_ATTR_CURSOR_SENSITIVITY, SQL_ATTR_SIMULATE_CURSOR}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(C.State)) + " attribute " + std::to_string(Attr));
      Stmt->ClearErrors();
      // The state is forced again for every attribute, and the errors are cleared before it, so no
      // attribute's outcome depends on the one tried before.
      Stmt->SetState(C.State);
      // The value 1 is valid for all five attributes, for instance SQL_CONCUR_READ_ONLY or
      // SQL_SCROLLABLE, so a refusal can come only from the state.
      auto [R, Code] = Result(*Stmt, Stmt->SetStmtAttr(Attr, reinterpret_cast<SQLPOINTER>(SQLULEN{1})));
      EXPECT_EQ(R, C.Expected);
      EXPECT_EQ(Code, C.Code);
    }
  }
  // Other attributes take no notice of the state.
  Stmt->ClearErrors();
  Stmt->SetState(S::ssFetching);
  // While a result is open the new limit is taken but answered with the warning 01S02. It is not
  // replaced: MaxRows gives the 5 just set.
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
  // 24000 appears for opposite reasons: SQLCloseCursor gives it where no cursor is open,
  // SQLExecute and SQLPrepareW where one still is. ssBoundColumns differs from ssFetching and
  // ssFetched in one cell only: it refuses SQLRowCount with HY010.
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
  // The calls take a pointer to non-const text, so this is a local array and not a literal. The
  // final 0 ends it for SQL_NTS.
  SQLWCHAR Text[] = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'1', 0};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.State));
    struct TCall {
      const char *Name;
      const char *Expected;
      // A plain function pointer is enough because the lambdas capture nothing. Output variables
      // such as N therefore live inside each lambda, and all of them receive the text although
      // only SQLPrepareW uses it.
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
      // The state is set before each call and not once for the row, so a call that wrongly changed
      // it could not distort the next one.
      Stmt->SetState(C.State);
      auto [R, Code] = Result(*Stmt, Call.Run(*Stmt, Text));
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(Code, Call.Expected);
      EXPECT_EQ(Stmt->State(), C.State);  // a refused call changes nothing
    }
  }
}

// The cases run in order on one statement and build on each other, and each one reads the
// attribute back to see which descriptor is in use.
TEST_F(TStatementStateRules, ApplicationDescriptorsAreReplacedOnlyByUsableOnes) {
  SQLHANDLE Dbc = Stmt->Connection().Handle();
  // Explicit belongs to the connection of the statement under test, as does the statement Other,
  // while Foreign belongs to a second connection. This separates a refusal for the wrong kind of
  // descriptor from one for the wrong connection.
  SQLHANDLE Explicit = Env.Alloc(SQL_HANDLE_DESC, Dbc);
  auto *Other = TLiveHandleList::Instance().Find<TODBCStatement>(Env.Alloc(SQL_HANDLE_STMT, Dbc));
  SQLHANDLE OtherDbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Foreign = Env.Alloc(SQL_HANDLE_DESC, OtherDbc);
  // The address of this int is not null but is no handle the driver gave out, so it must be
  // refused by lookup.
  int NotAHandle = 0;
  struct TCase {
    const char *Name;
    SQLINTEGER Attr;
    SQLPOINTER Value;
    SQLRETURN Expected;
    const char *Code;
    SQLHANDLE InUse;  // the descriptor the statement uses afterwards
  };
  // The order matters: the second row puts the own ARD back, and the refused rows after it expect
  // to find that ARD still in use. Descriptors that belong to a statement are refused with HY017,
  // except the statement's own one for the same role. A handle that is unknown or belongs to
  // another connection gives HY024.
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
    // The record of a refused set is cleared before reading, so that the read starts without
    // errors.
    Stmt->ClearErrors();
    EXPECT_EQ(Stmt->GetStmtAttr(C.Attr, &Read), SQL_SUCCESS);
    EXPECT_EQ(Read, C.InUse);
  }
}

TEST_F(TStatementStateRules, FreeStmtOptionsUnbindAndResetWhatIsInUse) {
  // Both application descriptors get records, and the ARD a bookmark as well, so that each option
  // can be seen to clear its own side.
  Stmt->Ard().SetCount(3);
  Stmt->Ard().AllocBookmark();
  Stmt->Apd().SetCount(2);
  EXPECT_EQ(Stmt->ApiFreeStmt(SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Stmt->Ard().Count(), 0);
  EXPECT_EQ(Stmt->Ard().Bookmark(), nullptr);
  // Unbinding concerns the columns only: the two parameter records stay until SQL_RESET_PARAMS.
  EXPECT_EQ(Stmt->Apd().Count(), 2);
  EXPECT_EQ(Stmt->ApiFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(Stmt->Apd().Count(), 0);
  // Closing a statement that has no text keeps it without: nothing becomes executable.
  EXPECT_EQ(Stmt->ApiFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(Stmt->State(), S::ssInactive);
  // The known options run from 0 to 3 (SQL_CLOSE, SQL_DROP, SQL_UNBIND, SQL_RESET_PARAMS), so 4 is
  // the first value past them. The calls above succeeded, so the first record belongs to this one.
  auto [R, Code] = Result(*Stmt, Stmt->ApiFreeStmt(4));
  EXPECT_EQ(R, SQL_ERROR);
  EXPECT_EQ(Code, "HY092");
}

TEST_F(TStatementStateRules, EveryAttributeRoundTripsOrIsRefusedInEachState) {
  // Each row: the attribute and the value set, what setting it records before preparation,
  // once prepared, executed without a result, and with an open result ("" for success,
  // "01S02" for success with that warning, any other state for an error), and what reading
  // it back gives after a set that was taken and after a refused one (Echo: the value set;
  // NoWrite: the call succeeds without writing; Fails: reading records ReadState; Own...:
  // the statement's own descriptor). The query timeout lives on the record set, which this
  // statement lacks: the Driver Manager tests read it back.
  constexpr SQLLEN Echo = -1, NoWrite = -2, Fails = -3, OwnArd = -4, OwnApd = -5, OwnIrd = -6, OwnIpd = -7;
  // Attributes that hold a pointer get this address as their value. It is compared as a number
  // when read back; the buffer's contents are not looked at.
  SQLULEN Buffer[4] = {};
  const auto Address = reinterpret_cast<SQLULEN>(&Buffer[0]);
  struct TCase {
    const char *Name;
    SQLINTEGER Attr;
    SQLULEN Value;
    // Indexed together with the States array below, so the two must keep the same order.
    const char *Codes[4];        // inactive, prepared, executed, fetching
    SQLLEN Read;                 // after a set that was taken
    // Needed only where some state refuses the set. A refused row may still leave it out when 0 is
    // the right answer: "cursor type" does so, because SQL_CURSOR_FORWARD_ONLY is 0.
    SQLLEN Default = 0;          // after a refused set
    const char *ReadState = "";  // with Fails
  };
  // Rows with HY024 first and then HY011 and 24000 show that the state is judged before the value:
  // a bad value is reported as such only before preparation. "use bookmarks out of range" gives
  // HY024 in every state, as no state rule applies to it. 01S02 covers two outcomes: "max length"
  // and "concurrency lock" read back a substitute, while "max rows" keeps the value that was set.
  const TCase Cases[] = {
      {"max rows", SQL_ATTR_MAX_ROWS, 7, {"", "", "", "01S02"}, Echo},
      {"noscan", SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, {"", "", "", ""}, NoWrite},
      {"max length", SQL_ATTR_MAX_LENGTH, 10, {"01S02", "01S02", "01S02", "01S02"}, 0},
      {"async on",
       SQL_ATTR_ASYNC_ENABLE,
       SQL_ASYNC_ENABLE_ON,
       {"HYC00", "HYC00", "HYC00", "HYC00"},
       0,
       SQL_ASYNC_ENABLE_OFF},
      {"async off", SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, {"", "", "", ""}, SQL_ASYNC_ENABLE_OFF},
      {"row bind type", SQL_ATTR_ROW_BIND_TYPE, 16, {"", "", "", ""}, Echo},
      {"cursor type", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, {"", "HY011", "24000", "24000"}, Echo},
      {"cursor type out of range",
       SQL_ATTR_CURSOR_TYPE,
       9,
       {"HY024", "HY011", "24000", "24000"},
       0,
       SQL_CURSOR_FORWARD_ONLY},
      {"concurrency values",
       SQL_ATTR_CONCURRENCY,
       SQL_CONCUR_VALUES,
       {"", "HY011", "24000", "24000"},
       Echo,
       SQL_CONCUR_READ_ONLY},
      // Rows are found by their values, never locked nor versioned.
      {"concurrency lock",
       SQL_ATTR_CONCURRENCY,
       SQL_CONCUR_LOCK,
       {"01S02", "HY011", "24000", "24000"},
       SQL_CONCUR_VALUES,
       SQL_CONCUR_READ_ONLY},
      {"concurrency row versions",
       SQL_ATTR_CONCURRENCY,
       SQL_CONCUR_ROWVER,
       {"01S02", "HY011", "24000", "24000"},
       SQL_CONCUR_VALUES,
       SQL_CONCUR_READ_ONLY},
      {"concurrency out of range",
       SQL_ATTR_CONCURRENCY,
       5,
       {"HY024", "HY011", "24000", "24000"},
       0,
       SQL_CONCUR_READ_ONLY},
      {"keyset size", SQL_ATTR_KEYSET_SIZE, 5, {"HYC00", "HYC00", "HYC00", "HYC00"}, 0, 0},
      {"rowset size", SQL_ROWSET_SIZE, 4, {"", "", "", ""}, Echo},
      {"simulate cursor", SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, {"", "HY011", "24000", "24000"}, NoWrite, NoWrite},
      {"retrieve data off", SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, {"", "", "", ""}, Echo},
      {"retrieve data other", SQL_ATTR_RETRIEVE_DATA, 7, {"", "", "", ""}, SQL_RD_OFF},
      {"use bookmarks", SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, {"", "", "", ""}, Echo},
      {"use bookmarks out of range", SQL_ATTR_USE_BOOKMARKS, 3, {"HY024", "HY024", "HY024", "HY024"}, 0, SQL_UB_OFF},
      {"get bookmark", SQL_GET_BOOKMARK, 1, {"HYC00", "HYC00", "HYC00", "HYC00"}, Fails, Fails, "HYC00"},
      {"row number", SQL_ATTR_ROW_NUMBER, 1, {"HYC00", "HYC00", "HYC00", "HYC00"}, Fails, Fails, "24000"},
      {"auto ipd", SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE, {"HYC00", "HYC00", "HYC00", "HYC00"}, 0, SQL_FALSE},
      {"fetch bookmark pointer", SQL_ATTR_FETCH_BOOKMARK_PTR, Address, {"", "", "", ""}, Echo},
      {"param bind offset", SQL_ATTR_PARAM_BIND_OFFSET_PTR, Address, {"", "", "", ""}, Echo},
      {"param bind type", SQL_ATTR_PARAM_BIND_TYPE, 24, {"", "", "", ""}, Echo},
      {"param operations", SQL_ATTR_PARAM_OPERATION_PTR, Address, {"", "", "", ""}, Echo},
      {"param status", SQL_ATTR_PARAM_STATUS_PTR, Address, {"", "", "", ""}, Echo},
      {"params processed", SQL_ATTR_PARAMS_PROCESSED_PTR, Address, {"", "", "", ""}, Echo},
      {"paramset size", SQL_ATTR_PARAMSET_SIZE, 3, {"", "", "", ""}, Echo},
      {"row bind offset", SQL_ATTR_ROW_BIND_OFFSET_PTR, Address, {"", "", "", ""}, Echo},
      {"row operations", SQL_ATTR_ROW_OPERATION_PTR, Address, {"", "", "", ""}, Echo},
      {"row status", SQL_ATTR_ROW_STATUS_PTR, Address, {"", "", "", ""}, Echo},
      {"rows fetched", SQL_ATTR_ROWS_FETCHED_PTR, Address, {"", "", "", ""}, Echo},
      {"row array size", SQL_ATTR_ROW_ARRAY_SIZE, 20, {"", "", "", ""}, Echo},
      {"1227", 1227, 1, {"", "", "", ""}, Fails, Fails, "HYC00"},
      {"1228", 1228, 1, {"", "", "", ""}, Fails, Fails, "HYC00"},
      {"1230", 1230, 1, {"", "", "", ""}, NoWrite},
      {"own ARD", SQL_ATTR_APP_ROW_DESC, 0, {"", "", "", ""}, OwnArd},
      {"own APD", SQL_ATTR_APP_PARAM_DESC, 0, {"", "", "", ""}, OwnApd},
      {"IRD", SQL_ATTR_IMP_ROW_DESC, 0, {"HY017", "HY017", "HY017", "HY017"}, OwnIrd, OwnIrd},
      {"IPD", SQL_ATTR_IMP_PARAM_DESC, 0, {"HY017", "HY017", "HY017", "HY017"}, OwnIpd, OwnIpd},
      {"metadata id", SQL_ATTR_METADATA_ID, SQL_TRUE, {"", "", "", ""}, Echo},
      {"scrollable", SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, {"", "HY011", "24000", "24000"}, Echo},
      {"scrollable out of range",
       SQL_ATTR_CURSOR_SCROLLABLE,
       5,
       {"HY024", "HY011", "24000", "24000"},
       0,
       SQL_NONSCROLLABLE},
      {"sensitivity",
       SQL_ATTR_CURSOR_SENSITIVITY,
       SQL_SENSITIVE,
       {"", "HY011", "24000", "24000"},
       Echo,
       SQL_INSENSITIVE},
      {"sensitivity out of range",
       SQL_ATTR_CURSOR_SENSITIVITY,
       7,
       {"HY024", "HY011", "24000", "24000"},
       0,
       SQL_INSENSITIVE},
      {"unknown", 12345, 1, {"HYC00", "HYC00", "HYC00", "HYC00"}, Fails, Fails, "HYC00"},
  };
  // One state for each column of Codes, in the same order.
  const S States[] = {S::ssInactive, S::ssPrepared, S::ssExecuted, S::ssFetching};
  SQLHANDLE Dbc = Stmt->Connection().Handle();
  for (const TCase &C : Cases) {
    for (size_t I = 0; I < std::size(States); ++I) {
      SCOPED_TRACE(std::string(C.Name) + " in state " + std::to_string(static_cast<int>(States[I])));
      // A new statement is made for each attribute and state, so a refused set can be checked
      // against untouched defaults and no earlier case leaves a value behind.
      auto *St = TLiveHandleList::Instance().Find<TODBCStatement>(Env.Alloc(SQL_HANDLE_STMT, Dbc));
      St->SetState(States[I]);
      const std::string Code = C.Codes[I];
      auto [R, Recorded] = Result(*St, St->SetStmtAttr(C.Attr, reinterpret_cast<SQLPOINTER>(C.Value)));
      EXPECT_EQ(Recorded, Code);
      // The return code follows from the recorded state: none means success, 01S02 success with
      // information, any other an error.
      EXPECT_EQ(R, Code.empty() ? SQL_SUCCESS : Code == "01S02" ? SQL_SUCCESS_WITH_INFO : SQL_ERROR);
      St->ClearErrors();
      // The start value marks a read that succeeds without writing: for NoWrite it must still be
      // there afterwards.
      SQLULEN Read = 0xDEAD;
      auto [ReadR, ReadCode] = Result(*St, St->GetStmtAttr(C.Attr, &Read));
      const bool Taken = Code.empty() || Code == "01S02";
      // A warning counts as taken. For "concurrency lock" the inactive state gives 01S02, so Read
      // applies and SQL_CONCUR_VALUES is expected; the prepared state gives HY011, so Default
      // applies and SQL_CONCUR_READ_ONLY is expected.
      SQLLEN Expected = Taken ? C.Read : C.Default;
      // This marker is handled first, since the checks below require the read to succeed.
      if (Expected == Fails) {
        EXPECT_EQ(ReadR, SQL_ERROR);
        EXPECT_EQ(ReadCode, C.ReadState);
        continue;
      }
      EXPECT_EQ(ReadR, SQL_SUCCESS);
      EXPECT_EQ(ReadCode, "");
      // Echo is replaced by the value of the case before the switch, so it is compared in the
      // default branch like an ordinary number.
      if (Expected == Echo) {
        Expected = static_cast<SQLLEN>(C.Value);
      }
      // The markers are negative, so they cannot be confused with the small values from the table,
      // which are zero or more. The descriptor handles are compared here and not in the table
      // because each new statement has its own.
      switch (Expected) {
        case NoWrite:
          EXPECT_EQ(Read, SQLULEN{0xDEAD});
          break;
        case OwnArd:
          EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Read), St->OrigARDs().Handle());
          break;
        case OwnApd:
          EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Read), St->OrigAPDs().Handle());
          break;
        case OwnIrd:
          EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Read), St->Ird().Handle());
          break;
        case OwnIpd:
          EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Read), St->Ipd().Handle());
          break;
        default:
          EXPECT_EQ(static_cast<SQLLEN>(Read), Expected);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace qn
