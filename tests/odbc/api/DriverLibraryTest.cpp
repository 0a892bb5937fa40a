// The driver library itself: its dynamic symbol table, and its entry points called
// directly, the way the Driver Manager calls them (and the paths the Driver Manager hides).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <odbcinst.h>
#include <set>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/support/OdbcTestSupport.h"

namespace qn {
namespace {

using test::FromWide;
using test::TLoadedLibrary;
using test::Utf8;
using test::Wide;

// Every symbol the library must export, and nothing else.
const std::set<std::string> &ExpectedExports() {
  // Built once, on the first call, and shared by reference. It holds 59 names that are wide or
  // take no text, and 31 ANSI ones.
  static const std::set<std::string> Names = {
      "SQLAllocHandle",
      "SQLBindCol",
      "SQLBindParameter",
      "SQLBulkOperations",
      "SQLCancel",
      "SQLCloseCursor",
      "SQLColAttributeW",
      "SQLColumnPrivilegesW",
      "SQLColumnsW",
      "SQLConnectW",
      "SQLCopyDesc",
      "SQLDescribeColW",
      "SQLDescribeParam",
      "SQLDisconnect",
      "SQLDriverConnectW",
      "SQLEndTran",
      "SQLExecDirectW",
      "SQLExecute",
      "SQLExtendedFetch",
      "SQLFetch",
      "SQLFetchScroll",
      "SQLForeignKeysW",
      "SQLFreeHandle",
      "SQLFreeStmt",
      "SQLGetConnectAttrW",
      "SQLGetCursorNameW",
      "SQLGetData",
      "SQLGetDescFieldW",
      "SQLGetDescRecW",
      "SQLGetDiagFieldW",
      "SQLGetDiagRecW",
      "SQLGetEnvAttr",
      "SQLGetFunctions",
      "SQLGetInfoW",
      "SQLGetStmtAttrW",
      "SQLGetTypeInfoW",
      "SQLMoreResults",
      "SQLNativeSqlW",
      "SQLNumParams",
      "SQLNumResultCols",
      "SQLParamData",
      "SQLPrepareW",
      "SQLPrimaryKeysW",
      "SQLProcedureColumnsW",
      "SQLProceduresW",
      "SQLPutData",
      "SQLRowCount",
      "SQLSetConnectAttrW",
      "SQLSetCursorNameW",
      "SQLSetDescFieldW",
      "SQLSetDescRec",
      "SQLSetEnvAttr",
      "SQLSetPos",
      "SQLSetStmtAttrW",
      "SQLSpecialColumnsW",
      "SQLStatisticsW",
      "SQLTablePrivilegesW",
      "SQLTablesW",
      "ConfigDSNW",
      // The ANSI forms of the ones that take or return text.
      "SQLColAttribute",
      "SQLColumnPrivileges",
      "SQLColumns",
      "SQLConnect",
      "SQLDescribeCol",
      "SQLDriverConnect",
      "SQLExecDirect",
      "SQLForeignKeys",
      "SQLGetConnectAttr",
      "SQLGetCursorName",
      "SQLGetDescField",
      "SQLGetDescRec",
      "SQLGetDiagField",
      "SQLGetDiagRec",
      "SQLGetInfo",
      "SQLGetStmtAttr",
      "SQLGetTypeInfo",
      "SQLNativeSql",
      "SQLPrepare",
      "SQLPrimaryKeys",
      "SQLProcedureColumns",
      "SQLProcedures",
      "SQLSetConnectAttr",
      "SQLSetCursorName",
      "SQLSetDescField",
      "SQLSetStmtAttr",
      "SQLSpecialColumns",
      "SQLStatistics",
      "SQLTablePrivileges",
      "SQLTables",
      "ConfigDSN",
  };
  return Names;
}

TEST(DriverExports, ExactlyTheOdbcEntryPoints) {
  // A set drops duplicates, so a name listed twice shows up here as a count below 90. Adding an
  // entry point means changing this number, the set, the matching macro list and the version
  // script together.
  ASSERT_EQ(ExpectedExports().size(), 90u);
  // Lists only the symbols the library itself defines; the ones it imports from other libraries
  // would otherwise count as exports.
  std::string Command = std::string("nm -D --defined-only ") + QN_DRIVER_PATH;
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::set<std::string> Exported;
  char Line[512];
  while (fgets(Line, sizeof(Line), Pipe) != nullptr) {
    std::istringstream In(Line);
    std::string Address, Kind, Name;
    // A symbol line has three words: address, kind and name. Lines with fewer are skipped.
    if (In >> Address >> Kind >> Name) {
      // nm may append a symbol version, so "SQLFetch@@V1" becomes "SQLFetch". Without an '@' find
      // returns npos, and substr then keeps the whole name.
      Exported.insert(Name.substr(0, Name.find('@')));
    }
  }
  // A non-zero exit status means nm failed, which would otherwise show up only as a puzzling
  // difference between the sets.
  ASSERT_EQ(pclose(Pipe), 0) << Command;
  EXPECT_EQ(Exported, ExpectedExports());

  // The version script names the same list.
  std::ifstream Map(QN_DRIVER_EXPORTS_FILE);
  ASSERT_TRUE(Map.good());
  std::set<std::string> Listed;
  std::string Word;
  bool Global = false;
  // The script is read word by word, so a name and its semicolon must stand together, as in
  // "SQLFetch;", with white space between entries.
  while (Map >> Word) {
    if (Word == "global:") {
      Global = true;
    } else if (Word == "local:") {
      Global = false;
    } else if (Global && Word.back() == ';') {
      Listed.insert(Word.substr(0, Word.size() - 1));
    }
  }
  EXPECT_EQ(Listed, ExpectedExports());
}

// A list of names that applies the macro X to each one. TDriver expands it twice, to declare the
// function pointers and to check them, so both always cover the same names. The ANSI list below
// works the same way.
#define QN_DRIVER_FUNCTIONS(X)                                                                                   \
  X(SQLAllocHandle)                                                                                              \
  X(SQLBindCol)                                                                                                  \
  X(SQLBindParameter)                                                                                            \
  X(SQLBulkOperations) X(SQLCancel) X(SQLCloseCursor) X(SQLColAttributeW) X(SQLColumnPrivilegesW) X(SQLColumnsW) \
      X(SQLConnectW) X(SQLCopyDesc) X(SQLDescribeColW) X(SQLDescribeParam) X(SQLDisconnect) X(SQLDriverConnectW) \
          X(SQLEndTran) X(SQLExecDirectW) X(SQLExecute) X(SQLExtendedFetch) X(SQLFetch) X(SQLFetchScroll)        \
              X(SQLForeignKeysW) X(SQLFreeHandle) X(SQLFreeStmt) X(SQLGetConnectAttrW) X(SQLGetCursorNameW)      \
                  X(SQLGetData) X(SQLGetDescFieldW) X(SQLGetDescRecW) X(SQLGetDiagFieldW) X(SQLGetDiagRecW)      \
                      X(SQLGetEnvAttr) X(SQLGetFunctions) X(SQLGetInfoW) X(SQLGetStmtAttrW) X(SQLGetTypeInfoW)   \
                          X(SQLMoreResults) X(SQLNativeSqlW) X(SQLNumParams) X(SQLNumResultCols) X(SQLParamData) \
                              X(SQLPrepareW) X(SQLPrimaryKeysW) X(SQLProcedureColumnsW) X(SQLProceduresW)        \
                                  X(SQLPutData) X(SQLRowCount) X(SQLSetConnectAttrW) X(SQLSetCursorNameW)        \
                                      X(SQLSetDescFieldW) X(SQLSetDescRec) X(SQLSetEnvAttr) X(SQLSetPos)         \
                                          X(SQLSetStmtAttrW) X(SQLSpecialColumnsW) X(SQLStatisticsW)             \
                                              X(SQLTablePrivilegesW) X(SQLTablesW) X(ConfigDSNW)

// The ANSI forms.
#define QN_DRIVER_ANSI_FUNCTIONS(X)                                                                                    \
  X(SQLColAttribute)                                                                                                   \
  X(SQLColumnPrivileges)                                                                                               \
  X(SQLColumns) X(SQLConnect) X(SQLDescribeCol) X(SQLDriverConnect) X(SQLExecDirect) X(SQLForeignKeys)                 \
      X(SQLGetConnectAttr) X(SQLGetCursorName) X(SQLGetDescField) X(SQLGetDescRec) X(SQLGetDiagField) X(SQLGetDiagRec) \
          X(SQLGetInfo) X(SQLGetStmtAttr) X(SQLGetTypeInfo) X(SQLNativeSql) X(SQLPrepare) X(SQLPrimaryKeys)            \
              X(SQLProcedureColumns) X(SQLProcedures) X(SQLSetConnectAttr) X(SQLSetCursorName) X(SQLSetDescField)      \
                  X(SQLSetStmtAttr) X(SQLSpecialColumns) X(SQLStatistics) X(SQLTablePrivileges) X(SQLTables)           \
                      X(ConfigDSN)

// TDriver: the library loaded privately, with its entry points.
struct TDriver {
  // Must stay the first member: the function pointers below are initialized from it in declaration
  // order. RTLD_LOCAL keeps the driver's symbols out of the global scope, where they share their
  // names with the Driver Manager's functions, and RTLD_NOW makes an unresolved symbol fail at
  // load time rather than at the first call.
  TLoadedLibrary Lib{QN_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL};
// Declares a pointer member named after the function. SQLFetch, for example, becomes a member
// SQLFetch looked up as "SQLFetch". The type comes from the ODBC headers, and the leading :: is
// needed because the member hides the global name. decltype does not evaluate its operand, so no
// reference to the global function arises.
#define QN_MEMBER(Name) decltype(&::Name) Name = Lib.Get<decltype(&::Name)>(#Name);
  // From here on, a plain SQL... name inside this struct means the loaded pointer and not the
  // global function.
  QN_DRIVER_FUNCTIONS(QN_MEMBER)
  QN_DRIVER_ANSI_FUNCTIONS(QN_MEMBER)
#undef QN_MEMBER

  bool Complete() const {
    // Starts from the load result and stays true only if no pointer is null, so one missing symbol
    // is enough to return false.
    bool All = Lib.Loaded();
#define QN_CHECK(Name) All = All && Name != nullptr;
    QN_DRIVER_FUNCTIONS(QN_CHECK)
    QN_DRIVER_ANSI_FUNCTIONS(QN_CHECK)
#undef QN_CHECK
    return All;
  }

  // Diag: record RecNumber of a handle as "STATE message", or "" for no record.
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle, SQLSMALLINT RecNumber = 1) const {
    // Zero-filled, so both arrays are terminated strings whatever the call writes. The message
    // size passed below, 512, is in characters.
    SQLWCHAR State[6] = {0};
    SQLWCHAR Message[512] = {0};
    SQLSMALLINT Length = 0;
    // This calls the driver's own function through the member pointer, past the Driver Manager. No
    // native code is asked for.
    SQLRETURN R = SQLGetDiagRecW(Type, Handle, RecNumber, State, nullptr, Message, 512, &Length);
    if (R == SQL_NO_DATA) {
      return "";
    }
    // Plain success is expected, so a message too long for the buffer fails the test instead of
    // being compared in its cut form.
    EXPECT_EQ(R, SQL_SUCCESS);
    return Utf8(FromWide(State)) + " " + Utf8(FromWide(Message));
  }
};

// Gives each test its own load of the driver and one environment that has no ODBC version yet. A
// test calls SetVersion before it allocates connections, and frees those connections itself before
// TearDown releases the environment.
class DriverCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp at once, so the calls through function pointers below are
    // reached only when all of them are present. Env is then still null, and TearDown has nothing
    // to free.
    ASSERT_TRUE(D.Lib.Loaded()) << D.Lib.Error();
    ASSERT_TRUE(D.Complete());
    ASSERT_EQ(D.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
  }
  void TearDown() override {
    if (Env != nullptr) {
      EXPECT_EQ(D.SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    }
  }
  // The assertion ends only this helper; the calling test runs on after a failure. The version
  // travels in the pointer argument itself.
  void SetVersion(intptr_t Version) {
    ASSERT_EQ(D.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(Version), 0), SQL_SUCCESS);
  }
  // Needs a version on the environment, otherwise the driver refuses the allocation. The caller
  // owns the handle and has to free it.
  SQLHANDLE NewConnection() {
    SQLHANDLE Dbc = nullptr;
    EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
    return Dbc;
  }

  // Destroyed with the fixture, after TearDown has run, so the library is still there when the
  // environment is freed.
  TDriver D;
  // Null until SetUp has allocated it; TearDown uses that to decide whether there is anything to
  // free.
  SQLHANDLE Env = nullptr;
};

// Walks through the conditions for an allocation in order: a version first, then a connection
// handle, then an open connection for statements and descriptors.
TEST_F(DriverCalls, AllocationRules) {
  SQLHANDLE Dbc = nullptr;
  // No version is set yet, so a connection is refused with a sequence error and the output stays
  // null.
  EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_ERROR);
  EXPECT_EQ(Dbc, nullptr);
  // Without a version the environment reads as ODBC 2.
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "S1010 [Mavrel][ODBC]Function sequence error");
  SetVersion(SQL_OV_ODBC3);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "");  // the successful call cleared it
  EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_DBC, Env, nullptr), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "HY009 [Mavrel][ODBC]Invalid use of null pointer");
  Dbc = NewConnection();
  ASSERT_NE(Dbc, nullptr);

  // Both kinds need an open connection. The second pass still finds a single record, because each
  // call replaces the records of the one before.
  for (SQLSMALLINT Type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    SCOPED_TRACE(Type);
    SQLHANDLE Out = nullptr;
    EXPECT_EQ(D.SQLAllocHandle(Type, Dbc, &Out), SQL_ERROR);
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc), "08003 [Mavrel][ODBC]Connection not open");
    EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc, 2), "");
  }
  SQLHANDLE Out = nullptr;
  // Three ways to fail: a live handle of the wrong kind is an invalid handle, while an unsupported
  // handle type and a null output pointer are errors.
  EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_STMT, Env, &Out), SQL_INVALID_HANDLE);
  EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_SENV, Env, &Out), SQL_ERROR);
  EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
  EXPECT_EQ(D.SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
}

// Every failing call here is followed by a look at its record, so each message belongs to the call
// right above it; the driver clears the old records when a new call starts.
TEST_F(DriverCalls, EnvironmentAttributesAndDiagnosticTexts) {
  SetVersion(SQL_OV_ODBC3);
  SQLINTEGER Value = 0;
  EXPECT_EQ(D.SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_OV_ODBC3);
  // 4 is not a version the driver accepts. The read that follows shows that the refused value did
  // not replace the old one.
  EXPECT_EQ(D.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "HY024 [Mavrel][ODBC]Invalid attribute value");
  EXPECT_EQ(D.SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_OV_ODBC3);
  EXPECT_EQ(D.SQLGetEnvAttr(Env, SQL_ATTR_OUTPUT_NTS, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_TRUE);
  EXPECT_EQ(D.SQLSetEnvAttr(Env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "HYC00 [Mavrel][ODBC]Optional feature not implemented");

  // A null output pointer is caught, not written through; the driver's own check names the
  // driver alone.
  EXPECT_EQ(D.SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "HY009 [Mavrel][ODBC]Invalid null pointer for argument Value");

  // ODBC 2 codes once the application asks for ODBC 2.
  SetVersion(SQL_OV_ODBC2);
  // An attribute number the driver does not know gives the same state as an unsupported one, here
  // in its ODBC 2 spelling, S1C00 for HYC00.
  EXPECT_EQ(D.SQLGetEnvAttr(Env, 4711, &Value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "S1C00 [Mavrel][ODBC]Optional feature not implemented");
  EXPECT_EQ(D.SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "S1009 [Mavrel][ODBC]Invalid null pointer for argument Value");

  // Reading truncates by the rules and never adds a record.
  SQLWCHAR Message[8];
  SQLSMALLINT Length = 0;
  // This buffer is counted in characters: 4 give "[Ma" and the terminator. The full message has 14
  // characters of prefix and 39 of text, 53 in all.
  EXPECT_EQ(D.SQLGetDiagRecW(SQL_HANDLE_ENV, Env, 1, nullptr, nullptr, Message, 4, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Utf8(FromWide(Message)), "[Ma");
  EXPECT_EQ(Length, 53);
  // This one is counted in bytes: the odd 7 is rounded down to 6, which is 3 characters, so "[M"
  // and the terminator. The length is 53 times 2, or 106.
  EXPECT_EQ(D.SQLGetDiagFieldW(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_MESSAGE_TEXT, Message, 7, &Length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Utf8(FromWide(Message)), "[M");
  EXPECT_EQ(Length, 106);
  SQLINTEGER Count = 0;
  // Still one record, the one from the failed SQLGetEnvAttr: the two truncated reads added none.
  EXPECT_EQ(D.SQLGetDiagFieldW(SQL_HANDLE_ENV, Env, 0, SQL_DIAG_NUMBER, &Count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Count, 1);
  // The row count is a statement field, so an environment refuses it.
  EXPECT_EQ(D.SQLGetDiagFieldW(SQL_HANDLE_ENV, Env, 0, SQL_DIAG_ROW_COUNT, &Count, 0, nullptr), SQL_ERROR);
}

// The client is recognized from the sequence of its information calls. The result is kept on the
// environment, so both connections change their answer together, and the order of the calls in
// this test matters.
TEST_F(DriverCalls, GetInfoThroughTheExportedEntryPoint) {
  SetVersion(SQL_OV_ODBC3);
  SQLHANDLE Dbc = NewConnection();
  SQLHANDLE Other = NewConnection();
  SQLWCHAR Text[64];
  SQLSMALLINT Length = 0;
  SQLUINTEGER Value = 0;
  // FileMaker's first calls; the last one already answers with FileMaker's DBMS name.
  for (SQLUSMALLINT Type : {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR}) {
    EXPECT_EQ(D.SQLGetInfoW(Dbc, Type, &Value, sizeof(Value), &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, 2);
  }
  for (SQLUSMALLINT Type : {SQL_GETDATA_EXTENSIONS, SQL_TIMEDATE_FUNCTIONS, SQL_MAX_STATEMENT_LEN}) {
    EXPECT_EQ(D.SQLGetInfoW(Dbc, Type, &Value, sizeof(Value), &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, 4);
  }
  // Asked on the second connection while the sequence on the first is not yet complete, so the
  // registered name is still the answer.
  EXPECT_EQ(D.SQLGetInfoW(Other, SQL_DBMS_NAME, Text, sizeof(Text), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Text)), "Redshift");
  // This request completes the sequence on the first connection and already gets the changed name.
  EXPECT_EQ(D.SQLGetInfoW(Dbc, SQL_DBMS_NAME, Text, sizeof(Text), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Text)), "MySQL");
  // The same question on the second connection now gets the changed name too, though that
  // connection never made the sequence itself.
  EXPECT_EQ(D.SQLGetInfoW(Other, SQL_DBMS_NAME, Text, sizeof(Text), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Text)), "MySQL");

  // 10 bytes hold 4 characters and the terminator, "ALL,". The length reported is that of the
  // whole list, 1110 bytes or 555 characters.
  EXPECT_EQ(D.SQLGetInfoW(Dbc, SQL_KEYWORDS, Text, 10, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Utf8(FromWide(Text)), "ALL,");
  EXPECT_EQ(Length, 1110);
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc).substr(0, 5), "01004");
  EXPECT_EQ(D.SQLGetInfoW(Dbc, SQL_DRIVER_HLIB, &Value, sizeof(Value), &Length), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc).substr(0, 5), "HYC00");
  EXPECT_EQ(D.SQLFreeHandle(SQL_HANDLE_DBC, Other), SQL_SUCCESS);
  EXPECT_EQ(D.SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
}

// Covers what a connection answers before it is open: information, supported functions, attributes
// and transactions, and then the failures of the connect calls themselves.
TEST_F(DriverCalls, ConnectionAnswersWithoutAServer) {
  SetVersion(SQL_OV_ODBC3);
  SQLHANDLE Dbc = NewConnection();

  SQLWCHAR Text[64];
  SQLSMALLINT Length = 0;
  EXPECT_EQ(D.SQLGetInfoW(Dbc, SQL_DRIVER_VER, Text, sizeof(Text), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Text)), "03.04.0100");
  // Ten characters at two bytes each; the terminator is not counted.
  EXPECT_EQ(Length, 20);
  EXPECT_EQ(D.SQLGetInfoW(Dbc, SQL_DRIVER_NAME, Text, sizeof(Text), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Text)), "libQuillonar.so");
  EXPECT_EQ(D.SQLGetInfoW(Dbc, SQL_DRIVER_ODBC_VER, Text, sizeof(Text), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Text)), "03.51");

  SQLUSMALLINT Supported = 0;
  // The function is exported but counts as unsupported, so the export list and these answers must
  // not be derived from each other.
  EXPECT_EQ(D.SQLGetFunctions(Dbc, SQL_API_SQLGETCURSORNAME, &Supported), SQL_SUCCESS);
  EXPECT_EQ(Supported, SQL_FALSE);  // it answers IM001
  EXPECT_EQ(D.SQLGetFunctions(Dbc, SQL_API_SQLSETPOS, &Supported), SQL_SUCCESS);
  EXPECT_EQ(Supported, SQL_TRUE);
  // An id that stands for no function of the driver is answered with false, not with an error.
  EXPECT_EQ(D.SQLGetFunctions(Dbc, 500, &Supported), SQL_SUCCESS);
  EXPECT_EQ(Supported, SQL_FALSE);
  // Prefilled with ones, so a bit found clear afterwards was really cleared by the driver.
  std::vector<SQLUSMALLINT> Bitmap(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0xFFFF);
  EXPECT_EQ(D.SQLGetFunctions(Dbc, SQL_API_ODBC3_ALL_FUNCTIONS, Bitmap.data()), SQL_SUCCESS);
  // In this bitmap id 17 sits in word 17 / 16 = 1 at bit 17 % 16 = 1, which is the mask 2. It is
  // the id of SQLGetCursorName, matching the single query above.
  EXPECT_EQ(Bitmap[1] & 2, 0);  // id 17
  EXPECT_TRUE(SQL_FUNC_EXISTS(Bitmap.data(), SQL_API_SQLALLOCHANDLE));
  // The older form has one element per function id for the ids below 100, and is therefore indexed
  // directly.
  std::vector<SQLUSMALLINT> Array(100, 0xFFFF);
  EXPECT_EQ(D.SQLGetFunctions(Dbc, SQL_API_ALL_FUNCTIONS, Array.data()), SQL_SUCCESS);
  EXPECT_EQ(Array[SQL_API_SQLCOLATTRIBUTE], SQL_FALSE);
  EXPECT_EQ(Array[SQL_API_SQLGETCURSORNAME], SQL_FALSE);
  EXPECT_EQ(Array[SQL_API_SQLSETPOS], SQL_TRUE);

  // Functions that come later answer through the frame: IM001 on the handle.
  std::vector<SQLWCHAR> ConnStr = Wide(u"DRIVER=Quillonar;SERVER=127.0.0.1");
  // A real attempt to connect to the local machine. The check relies on no server there accepting
  // it, and expects 08001.
  EXPECT_EQ(D.SQLDriverConnectW(Dbc, nullptr, ConnStr.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc).substr(0, 6), "08001 ");
  // Disconnecting what is not connected succeeds.
  EXPECT_EQ(D.SQLDisconnect(Dbc), SQL_SUCCESS);
  // The successful call also cleared the 08001 record left by the failed connect.
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc), "");
  // What the Driver Manager never lets through: the connection state before a connect,
  // SQL_AA_TRUE refused without a record, ending a transaction that is not there, and
  // SQLEndTran on a handle type it does not take.
  SQLUINTEGER Dead = 0;
  EXPECT_EQ(D.SQLGetConnectAttrW(Dbc, SQL_ATTR_CONNECTION_DEAD, &Dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  EXPECT_EQ(D.SQLSetConnectAttrW(Dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), 0), SQL_ERROR);
  // The refusal leaves no record behind, so the application sees SQL_ERROR with nothing to read.
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc), "");
  EXPECT_EQ(D.SQLSetConnectAttrW(Dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_FALSE), 0), SQL_SUCCESS);
  EXPECT_EQ(D.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(D.SQLEndTran(SQL_HANDLE_STMT, Dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc), "");
  // A negative output length is refused before any connect is tried.
  SQLWCHAR Out[16];
  SQLSMALLINT OutLength = 0;
  // The output length is the argument at fault, so the state is HY090. The check for 08001 below
  // confirms that the connection string, which failed to connect above, was not tried again.
  EXPECT_EQ(D.SQLDriverConnectW(Dbc, nullptr, ConnStr.data(), SQL_NTS, Out, -1, &OutLength, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc).substr(0, 6), "HY090 ");
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc).find("08001"), std::string::npos);
  // A data source through SQLConnectW with the installer library loaded: IM002 when the
  // driver's reader does not find it.
  std::vector<SQLWCHAR> Missing = Wide(u"NoSuchQuillonarDSN");
  EXPECT_EQ(D.SQLConnectW(Dbc, Missing.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(D.Diag(SQL_HANDLE_DBC, Dbc).substr(0, 6), "IM002 ");

  // Both requests return 0, the installer interface's FALSE: one without a driver name, one with a
  // driver and attributes.
  EXPECT_EQ(D.ConfigDSNW(nullptr, ODBC_ADD_DSN, nullptr, nullptr), 0);
  // The temporary vectors live until the end of the full expression, so the pointers from data()
  // are valid during the call.
  EXPECT_EQ(D.ConfigDSNW(nullptr, ODBC_REMOVE_DSN, Wide(u"Quillonar").data(), Wide(u"DSN=x").data()), 0);
  EXPECT_EQ(D.SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
}

// Passes five bad handles to the entry points: two freed ones, foreign memory, null, and a live
// environment where another kind is expected. The driver has to decide from its list of live
// handles, before it touches the memory behind the pointer or the other arguments.
TEST_F(DriverCalls, EveryEntryPointRefusesFreedAndForeignHandles) {
  SetVersion(SQL_OV_ODBC3);
  // Freed before the second environment is allocated, and no allocation succeeds after that, so no
  // new handle can take over a freed address and make it valid again.
  SQLHANDLE Freed = NewConnection();
  ASSERT_EQ(D.SQLFreeHandle(SQL_HANDLE_DBC, Freed), SQL_SUCCESS);
  SQLHANDLE FreedEnv = nullptr;
  ASSERT_EQ(D.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FreedEnv), SQL_SUCCESS);
  ASSERT_EQ(D.SQLFreeHandle(SQL_HANDLE_ENV, FreedEnv), SQL_SUCCESS);
  // Memory that looks like anything but a handle; never read by the driver.
  alignas(16) static unsigned char Foreign[256];
  // A recognizable fill in place of an object: code that took this memory for a handle would read
  // 0x5A bytes as its fields.
  std::memset(Foreign, 0x5A, sizeof(Foreign));

  std::vector<SQLWCHAR> T = Wide(u"x");
  SQLWCHAR *S = T.data();
  SQLWCHAR Buf[16];
  SQLCHAR A[32] = "x";
  // These outputs are shared by many calls, some even twice within one call. That works because a
  // refused call has no reason to write to them.
  SQLSMALLINT Small = 0;
  SQLINTEGER Int = 0;
  SQLLEN Len = 0;
  SQLULEN ULen = 0;
  SQLUSMALLINT Word = 0;
  SQLPOINTER Ptr = nullptr;
  SQLHANDLE Out = nullptr;
  const TDriver &F = D;
  for (SQLHANDLE H : {Freed, FreedEnv, static_cast<SQLHANDLE>(Foreign), SQLHANDLE(nullptr), Env}) {
    // The live environment needs its own treatment below, since some calls are valid for it.
    const bool IsEnv = H == Env;  // a live handle of the wrong kind
    SCOPED_TRACE(IsEnv ? "environment" : "dead");
    // The elements of a braced list are evaluated from left to right, so the index in a failure
    // message counts the calls in the order written here, starting at 0 with SQLBindCol. A new
    // call in the middle shifts the numbers after it.
    std::vector<SQLRETURN> R = {
        F.SQLBindCol(H, 1, SQL_C_CHAR, Buf, 16, &Len),
        F.SQLBindParameter(H, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, Buf, 16, &Len),
        F.SQLBulkOperations(H, SQL_ADD),
        F.SQLCancel(H),
        F.SQLCloseCursor(H),
        F.SQLColAttributeW(H, 1, SQL_DESC_NAME, Buf, 16, &Small, &Len),
        F.SQLColumnPrivilegesW(H, S, 1, S, 1, S, 1, S, 1),
        F.SQLColumnsW(H, S, 1, S, 1, S, 1, S, 1),
        F.SQLConnectW(H, S, 1, S, 1, S, 1),
        F.SQLCopyDesc(H, H),
        F.SQLDescribeColW(H, 1, Buf, 16, &Small, &Small, &ULen, &Small, &Small),
        F.SQLDescribeParam(H, 1, &Small, &ULen, &Small, &Small),
        F.SQLDisconnect(H),
        F.SQLDriverConnectW(H, nullptr, S, 1, Buf, 16, &Small, SQL_DRIVER_NOPROMPT),
        F.SQLEndTran(SQL_HANDLE_DBC, H, SQL_COMMIT),
        F.SQLExecDirectW(H, S, 1),
        F.SQLExecute(H),
        F.SQLExtendedFetch(H, SQL_FETCH_NEXT, 0, &ULen, &Word),
        F.SQLFetch(H),
        F.SQLFetchScroll(H, SQL_FETCH_NEXT, 0),
        F.SQLForeignKeysW(H, S, 1, S, 1, S, 1, S, 1, S, 1, S, 1),
        F.SQLFreeStmt(H, SQL_CLOSE),
        F.SQLGetConnectAttrW(H, SQL_ATTR_AUTOCOMMIT, &Int, 4, &Int),
        F.SQLGetCursorNameW(H, Buf, 16, &Small),
        F.SQLGetData(H, 1, SQL_C_CHAR, Buf, 16, &Len),
        F.SQLGetDescFieldW(H, 1, SQL_DESC_TYPE, &Small, 2, &Int),
        F.SQLGetDescRecW(H, 1, Buf, 16, &Small, &Small, &Small, &Len, &Small, &Small, &Small),
        F.SQLGetFunctions(H, SQL_API_SQLFETCH, &Word),
        F.SQLGetInfoW(H, SQL_DRIVER_VER, Buf, 32, &Small),
        F.SQLGetStmtAttrW(H, SQL_ATTR_ROW_ARRAY_SIZE, &Len, 8, &Int),
        F.SQLGetTypeInfoW(H, SQL_ALL_TYPES),
        F.SQLMoreResults(H),
        F.SQLNativeSqlW(H, S, 1, Buf, 16, &Int),
        F.SQLNumParams(H, &Small),
        F.SQLNumResultCols(H, &Small),
        F.SQLParamData(H, &Ptr),
        F.SQLPrepareW(H, S, 1),
        F.SQLPrimaryKeysW(H, S, 1, S, 1, S, 1),
        F.SQLProcedureColumnsW(H, S, 1, S, 1, S, 1, S, 1),
        F.SQLProceduresW(H, S, 1, S, 1, S, 1),
        F.SQLPutData(H, Buf, 1),
        F.SQLRowCount(H, &Len),
        F.SQLSetConnectAttrW(H, SQL_ATTR_AUTOCOMMIT, nullptr, 0),
        F.SQLSetCursorNameW(H, S, 1),
        F.SQLSetDescFieldW(H, 1, SQL_DESC_TYPE, nullptr, 0),
        F.SQLSetDescRec(H, 1, SQL_CHAR, 0, 1, 0, 0, Buf, &Len, &Len),
        F.SQLSetPos(H, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE),
        F.SQLSetStmtAttrW(H, SQL_ATTR_ROW_ARRAY_SIZE, nullptr, 0),
        F.SQLSpecialColumnsW(H, SQL_BEST_ROWID, S, 1, S, 1, S, 1, SQL_SCOPE_SESSION, SQL_NULLABLE),
        F.SQLStatisticsW(H, S, 1, S, 1, S, 1, SQL_INDEX_ALL, SQL_QUICK),
        F.SQLTablePrivilegesW(H, S, 1, S, 1, S, 1),
        F.SQLTablesW(H, S, 1, S, 1, S, 1, S, 1),
        F.SQLAllocHandle(SQL_HANDLE_STMT, H, &Out),
        F.SQLFreeHandle(SQL_HANDLE_STMT, H),
        F.SQLFreeHandle(SQL_HANDLE_DESC, H),
        F.SQLGetDiagRecW(SQL_HANDLE_DBC, H, 1, Buf, &Int, Buf, 16, &Small),
        F.SQLGetDiagFieldW(SQL_HANDLE_STMT, H, 1, SQL_DIAG_SQLSTATE, Buf, 16, &Small),
        // The ANSI forms.
        F.SQLColAttribute(H, 1, SQL_DESC_NAME, A, 16, &Small, &Len),
        F.SQLColumnPrivileges(H, A, 1, A, 1, A, 1, A, 1),
        F.SQLColumns(H, A, 1, A, 1, A, 1, A, 1),
        F.SQLConnect(H, A, 1, A, 1, A, 1),
        F.SQLDescribeCol(H, 1, A, 16, &Small, &Small, &ULen, &Small, &Small),
        F.SQLDriverConnect(H, nullptr, A, 1, A, 16, &Small, SQL_DRIVER_NOPROMPT),
        F.SQLExecDirect(H, A, 1),
        F.SQLForeignKeys(H, A, 1, A, 1, A, 1, A, 1, A, 1, A, 1),
        F.SQLGetConnectAttr(H, SQL_ATTR_CURRENT_CATALOG, A, 16, &Int),
        F.SQLGetCursorName(H, A, 16, &Small),
        F.SQLGetDescField(H, 1, SQL_DESC_NAME, A, 16, &Int),
        F.SQLGetDescRec(H, 1, A, 16, &Small, &Small, &Small, &Len, &Small, &Small, &Small),
        F.SQLGetInfo(H, SQL_DRIVER_VER, A, 16, &Small),
        F.SQLGetStmtAttr(H, SQL_ATTR_ROW_ARRAY_SIZE, &Len, 8, &Int),
        F.SQLGetTypeInfo(H, SQL_ALL_TYPES),
        F.SQLNativeSql(H, A, 1, A, 16, &Int),
        F.SQLPrepare(H, A, 1),
        F.SQLPrimaryKeys(H, A, 1, A, 1, A, 1),
        F.SQLProcedureColumns(H, A, 1, A, 1, A, 1, A, 1),
        F.SQLProcedures(H, A, 1, A, 1, A, 1),
        F.SQLSetConnectAttr(H, SQL_ATTR_CURRENT_CATALOG, A, 1),
        F.SQLSetCursorName(H, A, 1),
        F.SQLSetDescField(H, 1, SQL_DESC_NAME, A, 1),
        F.SQLSetStmtAttr(H, SQL_ATTR_ROW_ARRAY_SIZE, nullptr, 0),
        F.SQLSpecialColumns(H, SQL_BEST_ROWID, A, 1, A, 1, A, 1, SQL_SCOPE_SESSION, SQL_NULLABLE),
        F.SQLStatistics(H, A, 1, A, 1, A, 1, SQL_INDEX_ALL, SQL_QUICK),
        F.SQLTablePrivileges(H, A, 1, A, 1, A, 1),
        F.SQLTables(H, A, 1, A, 1, A, 1, A, 1),
        F.SQLGetDiagRec(SQL_HANDLE_DBC, H, 1, A, &Int, A, 16, &Small),
        F.SQLGetDiagField(SQL_HANDLE_STMT, H, 1, SQL_DIAG_SQLSTATE, A, 16, &Small),
    };
    // For the live environment these calls would be legitimate: the first would create a
    // connection, and the second would free the handle that TearDown still has to release. They
    // are made only with the four dead handles.
    if (!IsEnv) {
      R.push_back(F.SQLAllocHandle(SQL_HANDLE_DBC, H, &Out));
      R.push_back(F.SQLFreeHandle(SQL_HANDLE_ENV, H));
      R.push_back(F.SQLFreeHandle(SQL_HANDLE_DBC, H));
      R.push_back(F.SQLGetEnvAttr(H, SQL_ATTR_ODBC_VERSION, &Int, 4, &Int));
      R.push_back(F.SQLSetEnvAttr(H, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
      R.push_back(F.SQLEndTran(SQL_HANDLE_ENV, H, SQL_COMMIT));
      R.push_back(F.SQLGetDiagRecW(SQL_HANDLE_ENV, H, 1, Buf, &Int, Buf, 16, &Small));
    }
    for (size_t I = 0; I < R.size(); ++I) {
      EXPECT_EQ(R[I], SQL_INVALID_HANDLE) << "call " << I;
    }
    // None of the refused allocations may have stored a handle.
    EXPECT_EQ(Out, nullptr);
  }
  // Nothing was recorded on the live environment either.
  EXPECT_EQ(D.Diag(SQL_HANDLE_ENV, Env), "");
}

}  // namespace
}  // namespace qn
