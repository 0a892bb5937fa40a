// The API frame: handle check, clearing, exception capture and return codes.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "base/RkError.h"
#include "net/RkVio.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCDriver.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"
#include "pg/PgError.h"

namespace qn {
namespace {

using test::TTestEnvironment;

struct TThrowCase {
  const char *Name;
  TApiFrame Frame;
  std::function<void()> Throw;
  TSQLState State;  // ssSuccess: nothing recorded
  // In the first test an empty text stands for the state's standard message from SQLStateInfo, and
  // the driver's tag is added before comparing. In the second test this is the complete message,
  // tag included.
  const char16_t *Message;
};

// The body of each call does nothing but throw, so the record and the return code come from
// OdbcCall alone. What is recorded depends on the exception's type and on the frame together.
TEST(OdbcCall, MapsExceptionsByTypeAndFrame) {
  // An EODBCError keeps its state in either frame tried. An ERkError becomes HY000 by default,
  // 08001 in a connect and 25S01 at the end of a transaction. The EConvertError row shows that a
  // connect does not turn every exception into 08001. Exceptions from outside the Exception family
  // are caught too, even a thrown int.
  const TThrowCase Cases[] = {
      {"own state", TApiFrame::Default, [] { throw EODBCError(TSQLState::ssHY024, u"bad"); }, TSQLState::ssHY024,
       u"bad"},
      {"own state wins in a connect", TApiFrame::Connect, [] { throw EODBCError(TSQLState::ss28000); },
       TSQLState::ss28000, u""},
      {"data-access error", TApiFrame::Default, [] { throw ERkError(7, u"db"); }, TSQLState::ssHY000, u"db"},
      {"data-access error in a connect", TApiFrame::Connect, [] { throw ERkError(7, u"db"); }, TSQLState::ss08001,
       u"db"},
      {"other error in a connect", TApiFrame::Connect, [] { throw EConvertError(u"conv"); }, TSQLState::ssHY000,
       u"conv"},
      {"end of transaction", TApiFrame::EndTran, [] { throw ERkError(1, u"tx"); }, TSQLState::ss25S01, u"tx"},
      {"allocation", TApiFrame::AllocHandle, [] { throw Exception(u"alloc"); }, TSQLState::ssHY013, u"alloc"},
      {"freeing", TApiFrame::FreeHandle, [] { throw Exception(u"free"); }, TSQLState::ssSuccess, u""},
      {"out of memory", TApiFrame::Default, [] { throw std::bad_alloc(); }, TSQLState::ssHY000, u"Out of memory"},
      {"standard exception", TApiFrame::Default, [] { throw std::runtime_error("boom \xC3\xA9"); }, TSQLState::ssHY000,
       u"boom \u00E9"},
      {"anything else", TApiFrame::Default, [] { throw 42; }, TSQLState::ssHY000, u"Unknown exception"},
  };
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  for (const TThrowCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Env.Object().AddError(TSQLState::ss01000);  // cleared by the frame
    SQLRETURN R = OdbcCall(
        Env.Handle(), [&](TODBCEnvironment &) { C.Throw(); }, C.Frame);
    EXPECT_EQ(R, SQL_ERROR);
    TODBCError Rec;
    if (C.State == TSQLState::ssSuccess) {
      // Freeing reports SQL_ERROR but leaves no record. The zero also shows that the 01000 added
      // above is gone.
      EXPECT_EQ(Env.Object().ErrorCount(), 0);
      continue;
    }
    // A warning left from before the call would make this two. The check must stop the test, since
    // record 1 is read next.
    ASSERT_EQ(Env.Object().ErrorCount(), 1);
    ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
    EXPECT_EQ(Rec.Code, C.State);
    // Each of these the driver raises itself: its tag alone.
    String Expected =
        String(u"[Mavrel][ODBC]") + (String(C.Message).empty() ? SQLStateInfo(C.State).Message : C.Message);
    EXPECT_EQ(test::Utf8(Rec.Msg), test::Utf8(Expected));
  }
}

// A check of the driver's own that fails reaches the application in words, without the
// source location it carries; the driver's own refusals of a value or a call keep their
// state and the driver's tag alone, while the server's errors keep the data source's.
TEST(OdbcCall, OwnFailuresCarryWordsAndTheDriversTagAlone) {
  // The file name and the number given to AssertFailed must not appear in the message, just its
  // words in parentheses. A bare "Assertion failure" adds no parentheses, and the prefix "Internal
  // error: " is taken off. The two 22003 rows share a state but not a tag: EPgError::Own gets the
  // driver's tag alone, the error built with a severity also gets [Redshift]. An own refusal in a
  // connect stays 22007 and does not become 08001.
  const TThrowCase Cases[] = {
      {"failed check", TApiFrame::Default,
       [] { AssertFailed(u"The slot holds no blob", "/build/src/convert/BlobBuffers.cpp", 17); }, TSQLState::ssHY000,
       u"[Mavrel][ODBC]The driver could not complete the call because of an internal error (The slot holds no "
       u"blob)"},
      {"bare failed check", TApiFrame::Default, [] { throw EAssertionFailed("Assertion failure"); }, TSQLState::ssHY000,
       u"[Mavrel][ODBC]The driver could not complete the call because of an internal error"},
      {"named internal error", TApiFrame::Default,
       [] { throw EAssertionFailed("Internal error: the statement has no record set class"); }, TSQLState::ssHY000,
       u"[Mavrel][ODBC]The driver could not complete the call because of an internal error (the statement has no "
       u"record set class)"},
      {"own value refusal", TApiFrame::Default, [] { throw EPgError::Own(u"22003", u"Numeric value out of range: x"); },
       TSQLState::ss22003, u"[Mavrel][ODBC]Numeric value out of range: x"},
      {"own refusal in a connect", TApiFrame::Connect, [] { throw EPgError::Own(u"22007", u"bad date"); },
       TSQLState::ss22007, u"[Mavrel][ODBC]bad date"},
      {"own refused call", TApiFrame::Default, [] { throw EPgError::Own(u"HYC00", u"no such call"); },
       TSQLState::ssHYC00, u"[Mavrel][ODBC]no such call"},
      {"driver state of a value", TApiFrame::Default, [] { throw EODBCError(TSQLState::ss22018, u"not a number"); },
       TSQLState::ss22018, u"[Mavrel][ODBC]not a number"},
      {"server error", TApiFrame::Default,
       [] { throw EPgError(TPgSeverity::sError, u"22003", u"integer out of range", u"", u"", u"", u"", u"", 0, 0); },
       TSQLState::ss22003, u"[Mavrel][ODBC][Redshift]integer out of range"},
  };
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  for (const TThrowCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(OdbcCall(
                  Env.Handle(), [&](TODBCEnvironment &) { C.Throw(); }, C.Frame),
              SQL_ERROR);
    // The environment is shared by all rows, so one record also means that the previous row's
    // error was cleared.
    ASSERT_EQ(Env.Object().ErrorCount(), 1);
    TODBCError Rec;
    ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
    EXPECT_EQ(Rec.Code, C.State);
    EXPECT_EQ(test::Utf8(Rec.Msg), test::Utf8(C.Message));
  }
}

// A body that returns nothing leaves the return code to the records: none gives success, a warning
// gives success with info, an error gives SQL_ERROR. A body that returns an SQLRETURN sets the
// code itself.
TEST(OdbcCall, ReturnCodeFollowsTheRecordedStatesUnlessTheBodyDecides) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  // Add builds a body that records one state. The inner lambda copies S, because Add has returned
  // by the time the body runs.
  auto Add = [](TSQLState S) { return [S](TODBCEnvironment &E) { E.AddError(S); }; };
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &) {}), SQL_SUCCESS);
  EXPECT_EQ(OdbcCall(Env.Handle(), Add(TSQLState::ss01004)), SQL_SUCCESS_WITH_INFO);
  // Recording 02000 counts as an error. To report no data, a body has to return SQL_NO_DATA, as
  // two lines below.
  EXPECT_EQ(OdbcCall(Env.Handle(), Add(TSQLState::ss02000)), SQL_ERROR);
  EXPECT_EQ(OdbcCall(Env.Handle(), Add(TSQLState::ssHY000)), SQL_ERROR);
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &) -> SQLRETURN { return SQL_NO_DATA; }), SQL_NO_DATA);

  // Reading diagnostics keeps them; every other frame starts from none.
  Env.Object().AddError(TSQLState::ss01S02);
  EXPECT_EQ(OdbcCall(
                Env.Handle(), [](TODBCEnvironment &) {}, TApiFrame::Diagnostics),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Env.Object().ErrorCount(), 1);
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &) {}), SQL_SUCCESS);
  EXPECT_EQ(Env.Object().ErrorCount(), 0);

  // The body's parameter type is the class the handle must have.
  bool Ran = false;
  // The handle is live but belongs to an environment, so asking for a connection is refused before
  // the body runs.
  EXPECT_EQ(OdbcCall(Env.Handle(), [&](TODBCConnection &) { Ran = true; }), SQL_INVALID_HANDLE);
  // A body that takes the base class TODBCObject does not say which kind of handle is meant, so
  // OdbcCallByType checks the handle type it is given.
  EXPECT_EQ(OdbcCallByType(SQL_HANDLE_DBC, Env.Handle(), [&](TODBCObject &) { Ran = true; }), SQL_INVALID_HANDLE);
  // Zero is no handle type at all, and that gives SQL_ERROR, not SQL_INVALID_HANDLE.
  EXPECT_EQ(OdbcCallByType(0, Env.Handle(), [&](TODBCObject &) { Ran = true; }), SQL_ERROR);
  // This must stay ahead of the next call, which does run its body and sets the flag.
  EXPECT_FALSE(Ran);
  EXPECT_EQ(OdbcCallByType(SQL_HANDLE_ENV, Env.Handle(), [&](TODBCObject &) { Ran = true; }), SQL_SUCCESS);
  EXPECT_TRUE(Ran);
}

// Builds an error the way a server sends it, with a state. The cases that construct EPgError
// directly without a state stand for failures noticed on the driver's side, and these expect no
// data source tag.
EPgError ServerError(TPgSeverity Severity, const char16_t *State, const char16_t *Msg, const char16_t *Detail = u"",
                     const char16_t *Hint = u"") {
  return EPgError(Severity, State, Msg, Detail, Hint, u"", u"", u"", 0, 0);
}

// One row gives the exception to throw, the handle to throw it on, and what an application then
// finds in the record and in the connection.
struct TServerCase {
  const char *Name;
  TApiFrame Frame;
  bool OnEnvironment;
  std::function<void()> Throw;
  const char *State;  // as an ODBC 3 application reads it
  const char *Message;
  SQLINTEGER Native;
  bool Dead;        // the connection reports itself dead afterwards
  bool FromServer;  // the server's words, with the data source's tag
};

TEST(OdbcCall, ServerErrorsKeepTheServersStateAndALostSessionIs08S01) {
  // An sError keeps the server's state, and the "4x2" row, not being five characters, falls back
  // to HY000. On a connection in the default or end-of-transaction frame, an sFatal or a
  // SocketException becomes 08S01 and marks the session dead. Two fatal rows differ: a refused
  // login is 08001, and a commit on the environment is 25S01, both with the connection not dead.
  // Detail and hint follow the message on lines of their own. The native error is the number
  // carried by a transport or socket error, such as 104 or 32.
  const TServerCase Cases[] = {
      {"not null", TApiFrame::Default, false,
       [] {
         throw ServerError(TPgSeverity::sError, u"23502", u"null value in column \"id\"",
                           u"Failing row contains (null).");
       },
       "23502", "null value in column \"id\"\nDETAIL: Failing row contains (null).", 0, false, true},
      {"syntax, with a hint", TApiFrame::Default, false,
       [] { throw ServerError(TPgSeverity::sError, u"42601", u"syntax error", u"", u"Add a comma."); }, "42601",
       "syntax error\nHINT: Add a comma.", 0, false, true},
      {"a state of the table", TApiFrame::Default, false,
       [] { throw ServerError(TPgSeverity::sError, u"22012", u"division by zero"); }, "22012", "division by zero", 0,
       false, true},
      {"serialization", TApiFrame::Default, false,
       [] { throw ServerError(TPgSeverity::sError, u"40001", u"could not serialize access"); }, "40001",
       "could not serialize access", 0, false, true},
      {"an error with a warning's class", TApiFrame::Default, false,
       [] { throw ServerError(TPgSeverity::sError, u"01007", u"raised"); }, "01007", "raised", 0, false, true},
      {"no state from the server", TApiFrame::Default, false,
       [] { throw EPgError(TPgSeverity::sError, u"No SQL statement provided"); }, "HY000", "No SQL statement provided",
       0, false, false},
      {"a malformed state", TApiFrame::Default, false, [] { throw ServerError(TPgSeverity::sError, u"4x2", u"odd"); },
       "HY000", "odd", 0, false, true},
      {"backend terminated", TApiFrame::Default, false,
       [] { throw ServerError(TPgSeverity::sFatal, u"57P01", u"terminating connection due to administrator command"); },
       "08S01", "terminating connection due to administrator command", 0, true, true},
      {"transport failure", TApiFrame::Default, false,
       [] { throw EPgError(TPgSeverity::sFatal, 104, u"Connection reset by peer"); }, "08S01",
       "Connection reset by peer", 104, true, false},
      {"socket failure", TApiFrame::Default, false, [] { throw SocketException(u"Broken pipe", 32); }, "08S01",
       "Broken pipe", 32, true, false},
      {"commit on a connection", TApiFrame::EndTran, false,
       [] { throw ServerError(TPgSeverity::sError, u"40001", u"could not serialize access"); }, "40001",
       "could not serialize access", 0, false, true},
      {"commit on a lost connection", TApiFrame::EndTran, false,
       [] { throw EPgError(TPgSeverity::sFatal, 0, u"The server forcibly closed the connection"); }, "08S01",
       "The server forcibly closed the connection", 0, true, false},
      {"commit of the environment", TApiFrame::EndTran, true,
       [] { throw ServerError(TPgSeverity::sFatal, u"57P01", u"terminating"); }, "25S01", "terminating", 0, false,
       true},
      {"a refused login", TApiFrame::Connect, false,
       [] { throw ServerError(TPgSeverity::sFatal, u"28P01", u"password authentication failed"); }, "08001",
       "password authentication failed", 0, false, true},
  };
  TTestEnvironment Env(test::ConnectedEnvironmentClass());
  for (const TServerCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each row gets a connection of its own, so a session marked dead by one row cannot influence
    // the next.
    SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
    auto &Connection = *TLiveHandleList::Instance().Find<TODBCConnection>(Dbc);
    // The record is expected on the object the call was made on, which is the environment in one
    // row. The dead flag is still read from the connection.
    TODBCObject &Target = C.OnEnvironment ? static_cast<TODBCObject &>(Env.Object()) : Connection;
    // The target's class is known only at run time, so the call goes by handle type and the body
    // takes the base class.
    SQLRETURN R = OdbcCallByType(
        C.OnEnvironment ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, Target.Handle(), [&](TODBCObject &) { C.Throw(); }, C.Frame);
    EXPECT_EQ(R, SQL_ERROR);
    TODBCError Rec;
    ASSERT_EQ(Target.ErrorCount(), 1);
    ASSERT_TRUE(Target.GetErrorInfo(1, Rec));
    // The two versions differ just for HY000, the table's one state starting with H, which an ODBC
    // 2 application reads as S1000.
    EXPECT_EQ(test::Utf8(RecordStateText(Rec, SQL_OV_ODBC3)), C.State);
    // Server states are the SQL standard's: an ODBC 2 application reads the same code.
    EXPECT_EQ(test::Utf8(RecordStateText(Rec, SQL_OV_ODBC2)), C.State[0] == 'H' ? "S1000" : C.State);
    EXPECT_EQ(test::Utf8(Rec.Msg),
              std::string(C.FromServer ? "[Mavrel][ODBC][Redshift]" : "[Mavrel][ODBC]") + C.Message);
    EXPECT_EQ(Rec.NativeError, C.Native);
    // The 01007 row is the reason for this check: its class is that of a warning, but the server
    // raised it as an error, so the recorded code must still count as one.
    EXPECT_TRUE(IsErrorState(Rec.Code));
    // The start value 99 is neither SQL_CD_TRUE nor SQL_CD_FALSE, so a GetAttr that wrote nothing
    // would fail the comparison.
    SQLUINTEGER Dead = 99;
    Connection.GetAttr(SQL_ATTR_CONNECTION_DEAD, &Dead, 0, nullptr);
    EXPECT_EQ(Dead, C.Dead ? SQL_CD_TRUE : SQL_CD_FALSE);
    // Freeing has to succeed for a connection marked dead too.
    EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  }
}

TEST(OdbcCall, NullOutputPointersAndUnsupportedFunctions) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  // A null output pointer must end as an ordinary HY009 record that names the argument, with the
  // call returning SQL_ERROR.
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &E) { E.GetAttr(SQL_ATTR_ODBC_VERSION, nullptr); }), SQL_ERROR);
  TODBCError Rec;
  ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
  EXPECT_EQ(Rec.Code, TSQLState::ssHY009);
  EXPECT_EQ(test::Utf8(Rec.Msg), "[Mavrel][ODBC]Invalid null pointer for argument Value");

  // NotSupported leaves its record on the object passed to it. The frame drops the HY009 from the
  // call before, so record 1 is now IM001.
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &E) { NotSupported(E); }), SQL_ERROR);
  ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
  EXPECT_EQ(Rec.Code, TSQLState::ssIM001);
  EXPECT_EQ(test::Utf8(Rec.Msg), "[Mavrel][ODBC]Driver does not support this function");
}

}  // namespace
}  // namespace qn
