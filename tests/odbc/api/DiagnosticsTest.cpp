// Diagnostic records: the state table, order, formatting, and the two reading functions.
#include <gtest/gtest.h>

#include <cstring>
#include <sqlext.h>

#include "odbc/api/ODBCDiagnostics.h"
#include "odbc/api/ODBCDriver.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using test::ConnectedEnvironmentClass;
using test::FromWide;
using test::TTestEnvironment;
using test::Utf8;

// The lookup result is dereferenced without a check, so the handle must still be in the live list;
// a freed handle would mean a null or stale object here.
TODBCObject &Obj(SQLHANDLE Handle) { return *TLiveHandleList::Instance().Find<TODBCObject>(Handle); }

// Pins sample rows of the state table. The enum value doubles as the table index and as the
// severity rank that the record order relies on, so inserting a state in the middle shifts the
// later ordinals and fails here.
TEST(SQLStates, TableOrdinalsCodesAndSeverity) {
  struct TCase {
    TSQLState State;
    Integer Ordinal;
    const char *Odbc3;
    const char *Odbc2;
    const char *Message;
  };
  // The rows include the places where the two ODBC versions differ (HY000 against S1000) and three
  // states whose table message is empty: 02000, 42S23 and HY108.
  const TCase Cases[] = {
      {TSQLState::ss01000, 1, "01000", "01000", "General warning"},
      {TSQLState::ss01001, 2, "01001", "01S04", "Cursor operation conflict"},
      {TSQLState::ss01S09, 14, "01S09", "01S09", "Invalid keyword"},
      {TSQLState::ss02000, 15, "02000", "02000", ""},
      {TSQLState::ss07009, 20, "07009", "S1002", "Invalid descriptor index"},
      {TSQLState::ss08001, 22, "08001", "08001", "Client unable to establish connection"},
      {TSQLState::ss22018, 37, "22018", "22005", "Invalid character value for cast specification"},
      {TSQLState::ss42000, 55, "42000", "37000", "Syntax error or access violation"},
      {TSQLState::ss42S23, 62, "42S23", "S0023", ""},
      {TSQLState::ssHY000, 64, "HY000", "S1000", "General error"},
      {TSQLState::ssHY007, 68, "HY007", "S1010", "Associated statement is not prepared"},
      {TSQLState::ssHY018, 79, "HY018", "70100", "Server declined cancel request"},
      {TSQLState::ssHY108, 99, "HY108", "S1108", ""},
      {TSQLState::ssHYC00, 103, "HYC00", "S1C00", "Optional feature not implemented"},
      {TSQLState::ssIM015, 120, "IM015", "IM015", "Corrupt file data source"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Odbc3);
    EXPECT_EQ(static_cast<Integer>(C.State), C.Ordinal);
    EXPECT_EQ(Utf8(SQLStateText(C.State, 3)), C.Odbc3);
    // 380 is the value of SQL_OV_ODBC3_80. It must select the same column as 3, so the version
    // test cannot be a plain comparison with 3.
    EXPECT_EQ(Utf8(SQLStateText(C.State, 380)), C.Odbc3);
    EXPECT_EQ(Utf8(SQLStateText(C.State, 2)), C.Odbc2);
    EXPECT_EQ(Utf8(SQLStateInfo(C.State).Message), C.Message);
  }
  EXPECT_EQ(ReturnCodeFromState(TSQLState::ssSuccess), SQL_SUCCESS);
  // The boundary between a warning and an error lies between ordinals 14 and 15: 01S09 still gives
  // success with info, while its neighbour 02000 already gives SQL_ERROR, not SQL_NO_DATA.
  EXPECT_EQ(ReturnCodeFromState(TSQLState::ss01S09), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ReturnCodeFromState(TSQLState::ss02000), SQL_ERROR);
  EXPECT_EQ(ReturnCodeFromState(TSQLState::ssIM015), SQL_ERROR);
}

// Records are added in mixed order and read back by descending state ordinal, with insertion order
// kept among equal states. Both HY000 records (ordinal 64) therefore come before 22003, and the
// 01004 warning, though added second, comes last.
TEST(Diagnostics, RecordsRunFromTheMostSevereStateEarliestFirst) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  TODBCEnvironment &E = Env.Object();
  E.AddError(TSQLState::ssHY000, u"first");
  // Added without a text, so its message comes from the state table, as the last entry of Expected
  // shows.
  E.AddError(TSQLState::ss01004);
  E.AddError(TSQLState::ssHY000, u"second");
  E.AddRowError(3, 2, TSQLState::ss22003, u"row");
  // The maximum goes by ordinal and not by age: the record added last is 22003, yet HY000 is
  // reported.
  EXPECT_EQ(E.MaxErrorCode(), TSQLState::ssHY000);
  EXPECT_EQ(E.ReturnCode(), SQL_ERROR);

  const char *Expected[] = {"[Mavrel][ODBC]first", "[Mavrel][ODBC]second", "[Mavrel][ODBC]row",
                            "[Mavrel][ODBC]String data, right-truncated"};
  ASSERT_EQ(E.ErrorCount(), 4);
  // Record numbers start at 1 while the array starts at 0, hence I - 1. The message in Rec already
  // carries the driver prefix, although AddError was given the bare text.
  for (Integer I = 1; I <= 4; ++I) {
    TODBCError Rec;
    ASSERT_TRUE(E.GetErrorInfo(I, Rec));
    EXPECT_EQ(Utf8(Rec.Msg), Expected[I - 1]);
  }
  TODBCError Rec;
  // Record 3 is the one from AddRowError(3, 2, ...), which takes the row first and the column
  // second.
  ASSERT_TRUE(E.GetErrorInfo(3, Rec));
  EXPECT_EQ(Rec.RowNo, 3);
  EXPECT_EQ(Rec.ColumnNo, 2);
  // With four records, 0, -1 and 5 lie just outside the valid range. A failed read must also reset
  // Rec, so that a caller never sees values of the record read before.
  for (Integer Bad : {0, -1, 5}) {
    // Refilled on each pass, so that the empty message below proves that this very call cleared
    // it.
    Rec.Msg = u"x";
    EXPECT_FALSE(E.GetErrorInfo(Bad, Rec));
    EXPECT_EQ(Rec.Code, TSQLState::ssSuccess);
    EXPECT_EQ(Rec.RowNo, -1);
    EXPECT_TRUE(Rec.Msg.empty());
  }
  E.ClearErrors();
  EXPECT_EQ(E.ErrorCount(), 0);
  // The return code is derived from the records held, so clearing them turns the earlier SQL_ERROR
  // back into SQL_SUCCESS.
  EXPECT_EQ(E.ReturnCode(), SQL_SUCCESS);
}

// A message of the server names the data source after the driver (the registered DBMS,
// whatever client was detected); a message of the driver's own names the driver alone.
TEST(Diagnostics, MessagesNameTheRegisteredDbmsWhateverClientWasDetected) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  // Marking the client changes the dialect's DBMS name for the whole environment, as the next
  // check shows. The prefix of the messages must not follow that change.
  Env.Object().MarkClient(TClientFlag::cfFileMaker);
  EXPECT_EQ(Utf8(Env.Object().ClassType().DialectDbmsName()), "MySQL");
  // The fields in order are row, column, state and text; -1 stands for no row and no column.
  TODBCError Rec{-1, -1, TSQLState::ssHY000, u"text"};
  EXPECT_EQ(Utf8(Obj(Dbc).FormatErrorMessage(Rec)), "[Mavrel][ODBC]text");
  Rec.FromServer = true;
  EXPECT_EQ(Utf8(Obj(Dbc).FormatErrorMessage(Rec)), "[Mavrel][ODBC][Redshift]text");
  // With an empty text the state's own table message is used. That wording is the driver's, so the
  // data source name disappears although FromServer is still set.
  Rec.Msg.clear();
  EXPECT_EQ(Utf8(Obj(Dbc).FormatErrorMessage(Rec)), "[Mavrel][ODBC]General error");
  // These states have no table message to fall back on, which leaves the bare driver prefix.
  for (TSQLState S : {TSQLState::ss02000, TSQLState::ss42S23, TSQLState::ssHY108}) {
    Rec.Code = S;
    EXPECT_EQ(Utf8(Obj(Dbc).FormatErrorMessage(Rec)), "[Mavrel][ODBC]");
  }
}

// Reads record RecNumber through SQLGetDiagRecW with a buffer of BufferLength characters.
struct TDiagRec {
  SQLRETURN Result;
  std::u16string State;
  std::u16string Message;
  // The length the call reported: the full message length in characters even when the text was
  // cut, or -99 if the call did not write it.
  SQLSMALLINT TextLength;
  SQLINTEGER Native;
};
// Fills the outputs with marker values before the call, so a test can tell written from untouched.
// BufferLength must not exceed 512, the size of the local array, because it is passed on
// unchanged.
TDiagRec ReadRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber = 1, SQLSMALLINT BufferLength = 512) {
  // Six places hold a five-character state and its terminator. The markers have no terminator, so
  // the array may be read as a string only after a successful call.
  SQLWCHAR State[6] = {'?', '?', '?', '?', '?', '?'};
  SQLWCHAR Message[512];
  // A call with BufferLength 0 returns success with info and Message is then still converted, so
  // it needs a terminator of its own.
  Message[0] = 0;
  SQLINTEGER Native = 12345;
  SQLSMALLINT TextLength = -99;
  TDiagRec R{};
  R.Result = OdbcGetDiagRec(HandleType, Handle, RecNumber, State, &Native, Message, BufferLength, &TextLength);
  if (R.Result == SQL_SUCCESS || R.Result == SQL_SUCCESS_WITH_INFO) {
    R.State = FromWide(State);
    R.Message = FromWide(Message);
  } else {
    EXPECT_EQ(Native, 12345);  // untouched without a record
  }
  R.TextLength = TextLength;
  R.Native = Native;
  return R;
}

// States are stored as enum values and turned into text only when read, so the same four records
// change their codes as the version in force changes. The connection's own behavior setting wins
// over the environment's version.
TEST(Diagnostics, StateTextsFollowTheHandlesOdbcVersion) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance(), SQL_OV_ODBC2);
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  auto &C = static_cast<TODBCConnection &>(Obj(Dbc));
  C.AddError(TSQLState::ss07009);
  C.AddError(TSQLState::ss08001);
  C.AddError(TSQLState::ss42000);
  C.AddError(TSQLState::ssHY000);
  // Both lists are in reading order, the reverse of the order of adding here: the ordinals are
  // HY000 64, 42000 55, 08001 22 and 07009 20.
  const char *Odbc2[] = {"S1000", "37000", "08001", "S1002"};
  const char *Odbc3[] = {"HY000", "42000", "08001", "07009"};
  for (SQLSMALLINT I = 1; I <= 4; ++I) {
    EXPECT_EQ(Utf8(ReadRec(SQL_HANDLE_DBC, Dbc, I).State), Odbc2[I - 1]);
  }
  C.SetBehavior(3);  // "ODBC Behavior" 3 on the connection
  for (SQLSMALLINT I = 1; I <= 4; ++I) {
    EXPECT_EQ(Utf8(ReadRec(SQL_HANDLE_DBC, Dbc, I).State), Odbc3[I - 1]);
  }
  // 1 is not an accepted behavior; 3 and 0 are.
  EXPECT_THROW(C.SetBehavior(1), Exception);
  // 0 drops the connection's own setting, so the change of the environment's version on the next
  // line reaches its records again.
  C.SetBehavior(0);
  Env.Object().SetAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80));
  EXPECT_EQ(Utf8(ReadRec(SQL_HANDLE_DBC, Dbc, 1).State), "HY000");
  Env.Object().AddError(TSQLState::ssHY010);
  EXPECT_EQ(Utf8(ReadRec(SQL_HANDLE_ENV, Env.Handle(), 1).State), "HY010");
}

// Checks buffer sizes around the exact fit, the error cases and their precedence, and finally that
// reading left the record list as it was.
TEST(Diagnostics, GetDiagRecReportsWithoutChangingTheRecords) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  // "[Mavrel][ODBC][Redshift]" is 24 characters; with "abcdef" the message has 30.
  TODBCError Server;
  Server.Code = TSQLState::ssHY000;
  Server.Msg = u"abcdef";
  Server.FromServer = true;
  Obj(Dbc).AddRecord(Server);

  // Room for 4 characters gives 3 and the terminator, "[Ma", while the reported length stays at
  // the full 30.
  TDiagRec R = ReadRec(SQL_HANDLE_DBC, Dbc, 1, 4);
  EXPECT_EQ(R.Result, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Utf8(R.Message), "[Ma");
  EXPECT_EQ(R.TextLength, 30);
  EXPECT_EQ(Utf8(R.State), "HY000");
  EXPECT_EQ(R.Native, 0);  // written: the driver's own records have no native code

  // 31 is the exact fit: 30 characters and the terminator. With 30 the last character has to go,
  // which makes it a truncation.
  R = ReadRec(SQL_HANDLE_DBC, Dbc, 1, 31);
  EXPECT_EQ(R.Result, SQL_SUCCESS);
  EXPECT_EQ(Utf8(R.Message), "[Mavrel][ODBC][Redshift]abcdef");
  EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, 1, 30).Result, SQL_SUCCESS_WITH_INFO);
  // A length of 0 counts as truncation, not as an error; only negative lengths are refused.
  EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, 1, 0).Result, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, 1, -1).Result, SQL_ERROR);

  // A null message buffer reports only the length; a negative length is refused all the same.
  SQLSMALLINT Length = 0;
  EXPECT_EQ(OdbcGetDiagRec(SQL_HANDLE_DBC, Dbc, 1, nullptr, nullptr, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, 30);
  EXPECT_EQ(OdbcGetDiagRec(SQL_HANDLE_DBC, Dbc, 1, nullptr, nullptr, nullptr, -3, &Length), SQL_ERROR);
  EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, 1, -3).Result, SQL_ERROR);
  // Record 2 does not exist, yet the answer is SQL_ERROR and not SQL_NO_DATA: the length is
  // checked before the record is looked up.
  EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, 2, -3).Result, SQL_ERROR);

  // Record numbers start at 1; past the last record there is no data.
  for (SQLSMALLINT Bad : {0, -1}) {
    EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, Bad).Result, SQL_ERROR);
  }
  EXPECT_EQ(ReadRec(SQL_HANDLE_DBC, Dbc, 2).Result, SQL_NO_DATA);
  // A live connection passed under the environment type is an invalid handle, whereas a handle
  // type the function does not take, as on the next line, is an error.
  EXPECT_EQ(ReadRec(SQL_HANDLE_ENV, Dbc).Result, SQL_INVALID_HANDLE);
  EXPECT_EQ(ReadRec(5, Dbc).Result, SQL_ERROR);
  // Nothing of this added or removed a record.
  EXPECT_EQ(Obj(Dbc).ErrorCount(), 1);
  EXPECT_EQ(Obj(Dbc).MaxErrorCode(), TSQLState::ssHY000);
}

// A state sent by the server goes out unchanged under both versions. Otherwise the first record,
// stored as HY000, would read S1000 under ODBC 2.
TEST(Diagnostics, ARecordWithTheServersStateReportsItAndItsNativeCode) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance(), SQL_OV_ODBC2);
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  TODBCError Server;
  Server.Code = TSQLState::ssHY000;
  Server.Msg = u"relation \"t\" does not exist";
  // Takes the place of the text for Code in what is reported; Code still decides the record's
  // rank, so HY000 keeps it ahead of the 01004 warning.
  Server.ServerState = u"42P01";
  Server.NativeError = 7;
  Server.FromServer = true;
  Obj(Dbc).AddRecord(Server);
  Obj(Dbc).AddError(TSQLState::ss01004);
  for (Integer Version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
    SCOPED_TRACE(Version);
    // This attribute carries its integer in the pointer argument itself, hence the casts through
    // intptr_t.
    Env.Object().SetAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(Version)));
    TDiagRec R = ReadRec(SQL_HANDLE_DBC, Dbc, 1);
    EXPECT_EQ(Utf8(R.State), "42P01");
    EXPECT_EQ(Utf8(R.Message), "[Mavrel][ODBC][Redshift]relation \"t\" does not exist");
    EXPECT_EQ(R.Native, 7);
    R = ReadRec(SQL_HANDLE_DBC, Dbc, 2);
    EXPECT_EQ(Utf8(R.State), "01004");
    EXPECT_EQ(R.Native, 0);
    SQLWCHAR State[6] = {};
    SQLSMALLINT Length = 0;
    // The field function counts its buffer in bytes, unlike the record function, which counts
    // characters; sizeof is therefore right here.
    EXPECT_EQ(OdbcGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_SQLSTATE, State, sizeof(State), &Length), SQL_SUCCESS);
    EXPECT_EQ(Utf8(FromWide(State)), "42P01");
    SQLINTEGER Native = 0;
    EXPECT_EQ(OdbcGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_NATIVE, &Native, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Native, 7);
  }
}

TEST(Diagnostics, GetDiagFieldHeaderAndRecordFields) {
  TTestEnvironment Env(ConnectedEnvironmentClass());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Stmt = Env.Alloc(SQL_HANDLE_STMT, Dbc);
  // Row 4 and column 7, with no native code set; the numeric checks further down read these values
  // back.
  TODBCError Server{4, 7, TSQLState::ss22003, u"bad value"};
  Server.FromServer = true;
  Obj(Stmt).AddRecord(Server);
  Obj(Stmt).AddError(TSQLState::ss01004);
  // A different state on the connection shows whether a read picked up the records of the wrong
  // handle.
  Obj(Dbc).AddError(TSQLState::ssHY010);

  // Reads one text field and checks result, length and content. Expected is null where the content
  // is not to be compared, because the '#' fill has no terminator if nothing was written.
  auto Text = [](SQLSMALLINT Type, SQLHANDLE H, SQLSMALLINT Rec, SQLSMALLINT Field, SQLSMALLINT BufferLength,
                 SQLRETURN ExpectedResult, const char *Expected, SQLSMALLINT ExpectedLength) {
    SQLWCHAR Buffer[128];
    std::fill(std::begin(Buffer), std::end(Buffer), SQLWCHAR('#'));
    SQLSMALLINT Length = -99;
    EXPECT_EQ(OdbcGetDiagField(Type, H, Rec, Field, Buffer, BufferLength, &Length), ExpectedResult);
    EXPECT_EQ(Length, ExpectedLength);
    if (Expected != nullptr) {
      EXPECT_EQ(Utf8(FromWide(Buffer)), Expected);
    }
  };
  {
    SCOPED_TRACE("texts, counted in bytes");
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SQLSTATE, 12, SQL_SUCCESS, "22003", 10);
    // 24 characters of prefix and 9 of text make 33, or 66 bytes at two bytes each. The terminator
    // is not counted.
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, 100, SQL_SUCCESS, "[Mavrel][ODBC][Redshift]bad value", 66);
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, 9, SQL_SUCCESS_WITH_INFO, "[Ma", 66);  // odd: one byte less
    // Two bytes hold just the terminator, so the result is an empty string.
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, 2, SQL_SUCCESS_WITH_INFO, "", 66);
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, 0, SQL_SUCCESS_WITH_INFO, nullptr, 66);
    // The call fails, but the full length has still been reported.
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, -2, SQL_ERROR, nullptr, 66);
    // Without a buffer too: a text field's length is checked before anything else.
    for (SQLSMALLINT Field : {SQL_DIAG_MESSAGE_TEXT, SQL_DIAG_SQLSTATE, SQL_DIAG_CLASS_ORIGIN}) {
      EXPECT_EQ(OdbcGetDiagField(SQL_HANDLE_STMT, Stmt, 1, Field, nullptr, -3, nullptr), SQL_ERROR) << Field;
    }
    // 14 characters of prefix and 28 of text make 42, or 84 bytes.
    Text(SQL_HANDLE_STMT, Stmt, 2, SQL_DIAG_MESSAGE_TEXT, 100, SQL_SUCCESS,
         "[Mavrel][ODBC]String data, right-truncated", 84);
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_CLASS_ORIGIN, 100, SQL_SUCCESS, "ODBC 3.0", 16);
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, 100, SQL_SUCCESS, "ODBC 3.0", 16);
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_CONNECTION_NAME, 100, SQL_SUCCESS, "", 0);
    Text(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SERVER_NAME, 100, SQL_SUCCESS, "", 0);
    // A header field, read with record number 0.
    Text(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, 100, SQL_SUCCESS, "", 0);
    Text(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_SQLSTATE, 12, SQL_SUCCESS, "HY010", 10);
  }

  // Reads one numeric field into a buffer filled with 0xEE. Size is the width the field must have,
  // 4 or 8 bytes; for refused calls it is not used.
  auto Number = [](SQLSMALLINT Type, SQLHANDLE H, SQLSMALLINT Rec, SQLSMALLINT Field, SQLRETURN ExpectedResult,
                   SQLLEN Expected, size_t Size) {
    unsigned char Buffer[16];
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    EXPECT_EQ(OdbcGetDiagField(Type, H, Rec, Field, Buffer, 0, nullptr), ExpectedResult);
    if (ExpectedResult != SQL_SUCCESS) {
      for (unsigned char B : Buffer) {
        EXPECT_EQ(B, 0xEE);  // nothing written
      }
      return;
    }
    SQLLEN Value = 0;
    // A 4-byte value goes through SQLINTEGER first, so that its sign survives the widening to
    // SQLLEN.
    if (Size == sizeof(SQLINTEGER)) {
      SQLINTEGER V = 0;
      std::memcpy(&V, Buffer, sizeof(V));
      Value = V;
    } else {
      std::memcpy(&Value, Buffer, sizeof(Value));
    }
    EXPECT_EQ(Value, Expected);
    // The byte just behind the value must be untouched, which catches a field written wider than
    // its type.
    EXPECT_EQ(Buffer[Size], 0xEE);
  };
  {
    SCOPED_TRACE("numbers");
    Number(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_NUMBER, SQL_SUCCESS, 2, 4);
    Number(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_ROW_COUNT, SQL_SUCCESS, -1, 8);
    Number(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_SUCCESS, 0, 8);
    Number(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_SUCCESS, 0, 4);
    Number(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_NATIVE, SQL_SUCCESS, 0, 4);
    Number(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_ROW_NUMBER, SQL_SUCCESS, 4, 8);
    Number(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_COLUMN_NUMBER, SQL_SUCCESS, 7, 4);
    // Record 2 came from AddError without a position, so its row number is -1.
    Number(SQL_HANDLE_STMT, Stmt, 2, SQL_DIAG_ROW_NUMBER, SQL_SUCCESS, -1, 8);
    Number(SQL_HANDLE_DBC, Dbc, 0, SQL_DIAG_NUMBER, SQL_SUCCESS, 1, 4);
  }
  {
    SCOPED_TRACE("refused");
    // The row counts and the function code belong to statements only; the other handle types
    // refuse them.
    Number(SQL_HANDLE_DBC, Dbc, 0, SQL_DIAG_ROW_COUNT, SQL_ERROR, 0, 0);
    Number(SQL_HANDLE_ENV, Env.Handle(), 0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_ERROR, 0, 0);
    Number(SQL_HANDLE_DBC, Dbc, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_ERROR, 0, 0);
    Number(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_RETURNCODE, SQL_ERROR, 0, 0);
    Number(SQL_HANDLE_STMT, Stmt, 1, 999, SQL_ERROR, 0, 0);
    Number(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_NATIVE, SQL_ERROR, 0, 0);  // record field, no record number
    // The statement has two records, so number 3 is past the end: no data, not an error.
    Number(SQL_HANDLE_STMT, Stmt, 3, SQL_DIAG_NATIVE, SQL_NO_DATA, 0, 0);
    Number(SQL_HANDLE_DBC, Stmt, 1, SQL_DIAG_NATIVE, SQL_INVALID_HANDLE, 0, 0);
    Number(0, Stmt, 1, SQL_DIAG_NATIVE, SQL_ERROR, 0, 0);
  }
  // An environment has no connection: empty names.
  Env.Object().AddError(TSQLState::ssHYC00);
  Text(SQL_HANDLE_ENV, Env.Handle(), 1, SQL_DIAG_CONNECTION_NAME, 100, SQL_SUCCESS, "", 0);
  Text(SQL_HANDLE_ENV, Env.Handle(), 1, SQL_DIAG_SERVER_NAME, 100, SQL_SUCCESS, "", 0);
  // None of the reads above, refused or not, added to or removed from the statement's two records.
  EXPECT_EQ(Obj(Stmt).ErrorCount(), 2);
}

}  // namespace
}  // namespace qn
