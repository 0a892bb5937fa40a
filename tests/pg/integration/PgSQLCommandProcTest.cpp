// Routine calls of the PostgreSQL command against the real server: the calling SQL built
// from the catalogue's signature, the result and OUT values in their parameters, call
// escapes with literal arguments, overloads, procedures on the plain server, and the
// not-found message.
#include <gtest/gtest.h>

#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "rowstore/Blob.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

// Every test opens its own connection, creates its routines with CREATE OR REPLACE so that it can
// run again on the same database, and lets CreateProcCall turn a routine name into a call and a
// parameter list. It compares the text and the parameter names, fills the inputs, executes, and
// reads the answer back from the same list. Parameters are mostly reached by index, so their order
// is part of what is checked. The routine bodies are small sums or constants, which lets a wrong
// binding show as a wrong value.
std::string Utf8(const String &S) { return StringToUtf8(S); }

class PgCommandProc : public test::TTestServerTest {
 protected:
  // Returns a connection that is already open. The flag picks the role and the properties
  // together, because a connection refuses a server of the other kind. The properties are set
  // before Connect, which uses them to open the session.
  std::unique_ptr<TPgSQLConnection> Make(bool Redshift) {
    const test::TTestRole &Role = Redshift ? Server().Scram : Server().Plain;
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Role.User));
    C->SetPassword(Utf8ToString(Role.Password));
    C->SetProp(prIntervalAsString, true);
    C->SetProp(prUseUnicode, true);
    if (Redshift) {
      C->SetProp(prRedshiftConnection, true);
      C->SetProp(prCharset, u"UTF8");
      C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    }
    C->Connect(String());
    return C;
  }

  // Keeps list order, so a comparison fails on a swapped parameter as well as on a missing one.
  static std::vector<std::string> Names(TPgSQLCommand &C) {
    std::vector<std::string> Result;
    for (Integer I = 0; I < C.Params().Count(); ++I) {
      Result.push_back(Utf8(C.Params().Items(I)->GetName()));
    }
    return Result;
  }
};

TEST_F(PgCommandProc, FunctionResultArrivesInTheResultParameter) {
  auto C = Make(true);
  // The second argument's name holds a blank, so the body refers to it as $2, and the parameter
  // made from it is called second_arg.
  C->ExecuteSQL(
      u"CREATE OR REPLACE FUNCTION qn_cmd_add(a int, \"second arg\" int) RETURNS int AS 'SELECT a + $2' "
      u"LANGUAGE sql");
  TPgSQLCommand Command;
  Command.SetConnection(C.get());
  // The returned text carries :name markers for the user, while SQL() holds the same call with the
  // numbered markers.
  const String User = Command.CreateProcCall(u"qn_cmd_add", true, false);
  EXPECT_EQ(Utf8(User), "SELECT qn_cmd_add(:a, :second_arg)");
  EXPECT_EQ(Utf8(Command.SQL()), "SELECT qn_cmd_add($1, $2)");
  // The function result comes first in the list but has no marker in the text, so the inputs start
  // at index 1.
  EXPECT_EQ(Names(Command), (std::vector<std::string>{"result", "a", "second_arg"}));
  EXPECT_EQ(Command.Params().Items(0)->GetParamType(), TParamDirection::pdResult);
  Command.Params().ParamByName(u"a")->SetValue(40);
  Command.Params().ParamByName(u"second_arg")->SetValue(2);
  Command.Execute();
  EXPECT_EQ(Command.Params().Items(0)->GetValue().AsInteger(), 42);

  // A call escape: the literal argument is copied, its parameter dropped.
  TPgSQLCommand Escape;
  Escape.SetConnection(C.get());
  bool HasOut = false;
  // The list gives one entry per argument: "?" keeps a as $1, and " 42 " is trimmed and written
  // into the text. HasOut comes back true although no argument is OUT, because the result counts
  // as output.
  Escape.CreateProcCall(u"qn_cmd_add", {u"?", u" 42 "}, HasOut);
  EXPECT_TRUE(HasOut);
  EXPECT_EQ(Utf8(Escape.SQL()), "SELECT qn_cmd_add($1, 42)");
  EXPECT_EQ(Names(Escape), (std::vector<std::string>{"result", "a"}));
  // Index 1 is a, behind the result: -50 + 42 gives -8.
  Escape.Params().Items(1)->SetValue(-50);
  Escape.Execute();
  EXPECT_EQ(Escape.Params().Items(0)->GetValue().AsInteger(), -8);
}

TEST_F(PgCommandProc, OverloadsAndTheNotFoundMessage) {
  auto C = Make(true);
  C->ExecuteSQL(u"CREATE OR REPLACE FUNCTION qn_cmd_over(a int) RETURNS text AS 'SELECT ''int''' LANGUAGE sql");
  C->ExecuteSQL(
      u"CREATE OR REPLACE FUNCTION qn_cmd_over(a text, b text) RETURNS text AS 'SELECT ''text''' LANGUAGE sql");
  // The catalogue's order decides which is the first; both are reachable and distinct.
  std::vector<size_t> Counts;
  // The suffix after the colon picks the overload, counted from 1. Neither x nor 0 is a usable
  // number, so both fall back to the first.
  for (const char16_t *Name : {u"qn_cmd_over", u"qn_cmd_over:2", u"qn_cmd_over:x", u"qn_cmd_over:0"}) {
    SCOPED_TRACE(Utf8(Name));
    TPgSQLCommand Command;
    Command.SetConnection(C.get());
    Command.CreateProcCall(Name, true, false);
    Counts.push_back(static_cast<size_t>(Command.Params().Count()));
  }
  // One overload gives 2 parameters and the other 3, the result included. Only the difference is
  // checked, since either may come first.
  EXPECT_NE(Counts[0], Counts[1]);
  EXPECT_EQ(Counts[2], Counts[0]) << "a colon and no number calls the first";
  EXPECT_EQ(Counts[3], Counts[0]);

  TPgSQLCommand Missing;
  Missing.SetConnection(C.get());
  try {
    Missing.CreateProcCall(u"qn_cmd_missing", true, false);
    ADD_FAILURE() << "found";
  } catch (const Exception &E) {
    // The name was given without a schema, and the message shows the one that was searched, with
    // both parts quoted.
    EXPECT_EQ(Utf8(E.Message()), "Stored procedure \"public\".\"qn_cmd_missing\" not found");
  }
  // Names reach the catalogue query as escaped literals.
  try {
    // Left unescaped, the quote would end the literal and the OR would make the condition true for
    // any routine, so the lookup would find something.
    Missing.CreateProcCall(u"x' OR ''='", true, false);
    ADD_FAILURE() << "found";
  } catch (const Exception &E) {
    EXPECT_NE(Utf8(E.Message()).find("not found"), std::string::npos) << Utf8(E.Message());
  }
}

TEST_F(PgCommandProc, OutArgumentsAndProceduresOnAPlainServer) {
  auto C = Make(false);
  C->ExecuteSQL(
      u"CREATE OR REPLACE FUNCTION qn_cmd_split(IN x int, OUT half int, OUT label text) AS "
      u"'SELECT x / 2, ''n'' || x' LANGUAGE sql");
  TPgSQLCommand Function;
  Function.SetConnection(C.get());
  Function.CreateProcCall(u"qn_cmd_split", true, false);
  // OUT arguments do not appear in the call. They come back as columns, and SELECT * FROM spreads
  // them so that each fills its own parameter; there is no separate result parameter here.
  EXPECT_EQ(Utf8(Function.SQL()), "SELECT * FROM qn_cmd_split($1)");
  EXPECT_EQ(Names(Function), (std::vector<std::string>{"x", "half", "label"}));
  Function.Params().Items(0)->SetValue(9);
  Function.Execute();
  // Integer division: 9 / 2 is 4.
  EXPECT_EQ(Function.Params().Items(1)->GetValue().AsInteger(), 4);
  // A text argument is a text blob parameter.
  EXPECT_EQ(Function.Params().Items(2)->GetDataType(), dtWideMemo);
  auto *Label = dynamic_cast<TBlob *>(Function.Params().Items(2)->GetObject());
  // Fatal on purpose, as the next line dereferences the pointer.
  ASSERT_NE(Label, nullptr);
  EXPECT_EQ(Utf8(Label->AsWideString()), "n9");

  C->ExecuteSQL(u"CREATE OR REPLACE PROCEDURE qn_cmd_proc(IN a int, INOUT b int) AS 'SELECT a * 10 + b' LANGUAGE sql");
  TPgSQLCommand Procedure;
  Procedure.SetConnection(C.get());
  const String User = Procedure.CreateProcCall(u"qn_cmd_proc", true, false);
  EXPECT_EQ(Utf8(User), "CALL qn_cmd_proc(:a, :b)");
  // Unlike OUT arguments of a function, an INOUT argument has a marker in the call and is also
  // filled from the returned row.
  EXPECT_EQ(Utf8(Procedure.SQL()), "CALL qn_cmd_proc($1, $2)");
  EXPECT_EQ(Procedure.ParsedSQLType(), TParsedSQLType::qtCallProc);
  Procedure.Params().Items(0)->SetValue(4);
  Procedure.Params().Items(1)->SetValue(2);
  Procedure.Execute();
  // 4 * 10 + 2 is 42, which replaces the 2 that was sent in b.
  EXPECT_EQ(Procedure.Params().Items(1)->GetValue().AsInteger(), 42);

  // An output parameter that cannot take the returned column.
  TPgSQLCommand Mismatch;
  Mismatch.SetConnection(C.get());
  Mismatch.CreateProcCall(u"qn_cmd_split", true, false);
  Mismatch.Params().Items(0)->SetValue(1);
  // The half column is an int, so a date type on its parameter cannot take it and Execute fails,
  // naming the parameter.
  Mismatch.Params().Items(1)->SetDataType(dtPgDate);
  try {
    Mismatch.Execute();
    ADD_FAILURE() << "executed";
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "DataType of half output parameter does not correspond to the type returned by query");
  }
  EXPECT_EQ(Utf8(C->GetCurrentSchema()), "public") << "the connection goes on working";
}

}  // namespace
}  // namespace qn
