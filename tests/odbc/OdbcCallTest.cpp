// The API frame: handle check, clearing, exception capture and return codes.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "core/RkError.h"
#include "odbc/ODBCRedshift.h"
#include "odbc/OdbcCall.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using test::TTestEnvironment;

// One row for each kind of exception and frame. Throw runs as the body of a call, and the
// remaining fields say what the frame must have recorded.
struct TThrowCase {
  const char *Name;
  TApiFrame Frame;
  std::function<void()> Throw;
  TSQLState State;  // ssSuccess: nothing recorded
  const char16_t *Message;
};

TEST(OdbcCall, MapsExceptionsByTypeAndFrame) {
  // An EODBCError keeps its own state in whichever frame it is thrown. For an ERkError the frame
  // decides: HY000 by default, 08001 while connecting, 25S01 at the end of a transaction. An
  // EConvertError stays HY000 even while connecting, so the connect rule is not for exceptions in
  // general.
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
    // If this record survived, the count below would be 2, or 1 in the freeing row, instead of 1
    // and 0.
    Env.Object().AddError(TSQLState::ss01000);  // cleared by the frame
    SQLRETURN R = OdbcCall(
        Env.Handle(), [&](TODBCEnvironment &) { C.Throw(); }, C.Frame);
    EXPECT_EQ(R, SQL_ERROR);
    TODBCError Rec;
    // A failure while freeing still returns SQL_ERROR but leaves no record to read.
    if (C.State == TSQLState::ssSuccess) {
      EXPECT_EQ(Env.Object().ErrorCount(), 0);
      continue;
    }
    ASSERT_EQ(Env.Object().ErrorCount(), 1);
    // Diagnostic records are numbered from 1.
    ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
    EXPECT_EQ(Rec.Code, C.State);
    // An exception without text gets the standard message of its state behind the short prefix.
    // One with text, such as "db", gets that text behind the longer prefix.
    String Expected = String(C.Message).empty() ? String(u"[Mavrel][ODBC]") + SQLStateInfo(C.State).Message
                                                : String(u"[Mavrel][ODBC][Redshift]") + C.Message;
    EXPECT_EQ(test::Utf8(Rec.Msg), test::Utf8(Expected));
  }
}

TEST(OdbcCall, ReturnCodeFollowsTheRecordedStatesUnlessTheBodyDecides) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  // Builds a body that records one state. S is captured by value because the inner lambda is used
  // after Add has returned.
  auto Add = [](TSQLState S) { return [S](TODBCEnvironment &E) { E.AddError(S); }; };
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &) {}), SQL_SUCCESS);
  EXPECT_EQ(OdbcCall(Env.Handle(), Add(TSQLState::ss01004)), SQL_SUCCESS_WITH_INFO);
  // 02000 alone does not become SQL_NO_DATA: a recorded 02000 counts as an error. A body that
  // means "no data" has to return that code itself, as the last of these calls does.
  EXPECT_EQ(OdbcCall(Env.Handle(), Add(TSQLState::ss02000)), SQL_ERROR);
  EXPECT_EQ(OdbcCall(Env.Handle(), Add(TSQLState::ssHY000)), SQL_ERROR);
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &) -> SQLRETURN { return SQL_NO_DATA; }), SQL_NO_DATA);

  // Reading diagnostics keeps them; every other frame starts from none.
  Env.Object().AddError(TSQLState::ss01S02);
  // The warning is left from before the call, and the empty body adds nothing, so the return code
  // comes from the kept record alone.
  EXPECT_EQ(OdbcCall(
                Env.Handle(), [](TODBCEnvironment &) {}, TApiFrame::Diagnostics),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Env.Object().ErrorCount(), 1);
  // The same empty body in a default frame: the old warning is cleared first, so the result is
  // plain success.
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &) {}), SQL_SUCCESS);
  EXPECT_EQ(Env.Object().ErrorCount(), 0);

  // The body's parameter type is the class the handle must have.
  bool Ran = false;
  // The handle is an environment, but the lambda takes a connection, so the call is refused before
  // the body runs.
  EXPECT_EQ(OdbcCall(Env.Handle(), [&](TODBCConnection &) { Ran = true; }), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcCallByType(SQL_HANDLE_DBC, Env.Handle(), [&](TODBCObject &) { Ran = true; }), SQL_INVALID_HANDLE);
  // A handle type that is not known at all gives SQL_ERROR, unlike a known type that does not
  // match the handle, which gives SQL_INVALID_HANDLE.
  EXPECT_EQ(OdbcCallByType(0, Env.Handle(), [&](TODBCObject &) { Ran = true; }), SQL_ERROR);
  EXPECT_FALSE(Ran);
  // The type code matches this time, so the body runs and gets the object through its base class.
  EXPECT_EQ(OdbcCallByType(SQL_HANDLE_ENV, Env.Handle(), [&](TODBCObject &) { Ran = true; }), SQL_SUCCESS);
  EXPECT_TRUE(Ran);
}

TEST(OdbcCall, NullOutputPointersAndUnsupportedFunctions) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  // The missing output pointer comes back as an ordinary HY000 record that names the argument, not
  // as a crash.
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &E) { E.GetAttr(SQL_ATTR_ODBC_VERSION, nullptr); }), SQL_ERROR);
  TODBCError Rec;
  ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
  EXPECT_EQ(Rec.Code, TSQLState::ssHY000);
  EXPECT_EQ(test::Utf8(Rec.Msg), "[Mavrel][ODBC][Redshift]Invalid null pointer for argument Value");

  // The frame clears the record of the previous call, so record 1 below belongs to this one. IM001
  // carries only the standard text and so has the short prefix.
  EXPECT_EQ(OdbcCall(Env.Handle(), [](TODBCEnvironment &E) { NotSupported(E); }), SQL_ERROR);
  ASSERT_TRUE(Env.Object().GetErrorInfo(1, Rec));
  EXPECT_EQ(Rec.Code, TSQLState::ssIM001);
  EXPECT_EQ(test::Utf8(Rec.Msg), "[Mavrel][ODBC]Driver does not support this function");
}

}  // namespace
}  // namespace qn
