/*
 * Follows a command from its text to a batch run. Setting the text scans it for markers, rewrites
 * them as "?", and fills a parameter list and a parallel list of placeholder records; the
 * statement type comes from the same scan or from a later check. ExecuteBatch then checks that
 * type and the array sizes, decides whether it needs a transaction or a savepoint, and hands the
 * text to a second command it creates once and keeps. The fake connection logs the steps it is
 * asked for, so the batch tests compare whole sequences and not just results.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rowstore/MemData.h"
#include "session/RkCommand.h"
#include "session/support/RkAccessFakes.h"

namespace qn {
namespace {

using test::TFakeCommand;
using test::TFakeConnection;
using test::TFakeRecordSet;
using test::TLog;

std::vector<String> NamesOf(TRkCommand &C) {
  std::vector<String> Names;
  for (Integer I = 0; I < C.Params().Count(); ++I) {
    Names.push_back(C.Params().GetItems(I)->GetName());
  }
  return Names;
}

// Every placeholder record points at a "?" of the text sent and at its parameter.
void ExpectPlaceholders(TRkCommand &C) {
  const String &SQL = C.SQL();
  for (Integer I = 0; I < C.ParamsInfo().Count(); ++I) {
    SCOPED_TRACE(I);
    const TDAParamInfo &Info = *C.ParamsInfo().GetItem(I);
    // Positions start at 1 and the end is exclusive. In "INSERT INTO t VALUES (?,?)" the first
    // record covers 23 to 24 and the second 25 to 26, hence the minus one when indexing the
    // string.
    ASSERT_GE(Info.StartPosition, 1);
    ASSERT_LE(static_cast<size_t>(Info.StartPosition), SQL.size());
    EXPECT_EQ(SQL[static_cast<size_t>(Info.StartPosition - 1)], u'?');
    EXPECT_EQ(Info.EndPosition, Info.StartPosition + 1);
    EXPECT_EQ(Info.ParamRef, C.Params().GetItems(I));
    EXPECT_EQ(Info.ParamName, C.Params().GetItems(I)->GetName());
    // The builder belongs to the parsing step; a pointer left in the record would outlive it.
    EXPECT_EQ(Info.SB, nullptr);
  }
}

TEST(RkCommand, TextWithoutMarkersIsSentUnchanged) {
  TFakeCommand C;
  C.SetSQL(u"SELECT a FROM t WHERE b = 'x'");
  EXPECT_EQ(C.SQL(), u"SELECT a FROM t WHERE b = 'x'");
  EXPECT_EQ(C.UserSQL(), C.SQL());
  // With no marker to replace, the text is not classified yet. ParseSQLType or the check made by
  // ExecuteBatch does that later.
  EXPECT_EQ(C.ParsedSQLType(), TParsedSQLType::qtUnparsed);
  EXPECT_EQ(C.Params().Count(), 0);
}

TEST(RkCommand, ParseSQLFindsMarkers) {
  struct TCase {
    const char16_t *SQL;
    const char16_t *Sent;
    std::vector<String> Names;
    TParsedSQLType Type;
  };
  // A "?" is named p plus its zero-based place among the markers, so after :A it becomes p1, not
  // p0. Markers inside strings, comments and quoted identifiers stay text, as does the "::" cast.
  // A name keeps its case unless it is a keyword: :from comes back as FROM. Quotes around a name
  // are removed, which lets it contain a blank.
  const TCase Cases[] = {
      {u"SELECT * FROM t WHERE a = :A AND b = ?",
       u"SELECT * FROM t WHERE a = ? AND b = ?",
       {u"A", u"p1"},
       TParsedSQLType::qtSelect},
      {u"SELECT a::int FROM t WHERE b = :x", u"SELECT a::int FROM t WHERE b = ?", {u"x"}, TParsedSQLType::qtSelect},
      {u"SELECT ':a', '?' FROM t -- :c ?\nWHERE x = :d",
       u"SELECT ':a', '?' FROM t -- :c ?\nWHERE x = ?",
       {u"d"},
       TParsedSQLType::qtSelect},
      {u"/* :a ? */SELECT ?", u"/* :a ? */SELECT ?", {u"p0"}, TParsedSQLType::qtSelect},
      {u"SELECT \"a:b\", \"?\" FROM t", u"SELECT \"a:b\", \"?\" FROM t", {}, TParsedSQLType::qtSelect},
      {u"SELECT :\"My Param\", :\"b\"", u"SELECT ?, ?", {u"My Param", u"b"}, TParsedSQLType::qtSelect},
      {u"UPDATE t SET a = :MixedCase, b = :from",
       u"UPDATE t SET a = ?, b = ?",
       {u"MixedCase", u"FROM"},
       TParsedSQLType::qtUpdate},
      {u"INSERT INTO t VALUES (?,?)", u"INSERT INTO t VALUES (?,?)", {u"p0", u"p1"}, TParsedSQLType::qtInsert},
      {u"DELETE FROM t WHERE a = :1 OR b = :2nd",
       u"DELETE FROM t WHERE a = ? OR b = ?",
       {u"1", u"2nd"},
       TParsedSQLType::qtDelete},
      {u"SELECT :@v", u"SELECT ?", {u"@v"}, TParsedSQLType::qtSelect},
      {u"BEGIN x := 1; END", u"BEGIN x := 1; END", {}, TParsedSQLType::qtUnknown},
      {u"(SELECT 1) UNION SELECT :z", u"(SELECT 1) UNION SELECT ?", {u"z"}, TParsedSQLType::qtSelect},
      {u"INSERT INTO t VALUES (:a) RETURNING id",
       u"INSERT INTO t VALUES (?) RETURNING id",
       {u"a"},
       TParsedSQLType::qtInsertReturning},
      {u"UPDATE t SET a = ? RETURNING a",
       u"UPDATE t SET a = ? RETURNING a",
       {u"p0"},
       TParsedSQLType::qtUpdateReturning},
      {u"FETCH ALL FROM :c", u"FETCH ALL FROM ?", {u"c"}, TParsedSQLType::qtCursor},
      {u"a ? b", u"a ? b", {u"p0"}, TParsedSQLType::qtUnknown},
  };
  TFakeConnection Conn;
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(test::Utf8(Case.SQL));
    TFakeCommand C;
    C.SetConnection(&Conn);
    // SetSQL scans at once, so the connection is attached first.
    C.SetSQL(Case.SQL);
    EXPECT_EQ(C.SQL(), Case.Sent);
    EXPECT_EQ(NamesOf(C), Case.Names);
    EXPECT_EQ(C.ParamsInfo().Count(), static_cast<Integer>(Case.Names.size()));
    EXPECT_EQ(C.ParsedSQLType(), Case.Type);
    ExpectPlaceholders(C);
    for (Integer I = 0; I < C.Params().Count(); ++I) {
      // The parameters point back to the command that owns the list.
      EXPECT_EQ(C.Params().GetItems(I)->GetCommand(), &C);
    }
  }
}

// A dialect that keeps a marker glued to a name before it ("a:b") as text and notes
// where each placeholder was written.
class THookedCommand : public TFakeCommand {
 public:
  std::vector<std::pair<Integer, Integer>> Asked;  // code after, code before
  std::vector<Integer> Written;                    // builder length after each placeholder

 protected:
  bool IsMarkerLiteral(Integer Code, Integer PrevCode) override {
    Asked.emplace_back(Code, PrevCode);
    // Returning true leaves the marker in the text and creates no parameter. Only an identifier
    // directly before it counts: in ", :c" the previous code is a blank, so :c is still replaced.
    return PrevCode == lexIdent;
  }
  void AfterParseParam(WideStringBuilder &Builder, TSQLParser &, TParamDesc *Param) override {
    EXPECT_NE(Param, nullptr);
    // Called once the "?" has been written, so the length equals its position counted from 1. In
    // the test below, "SELECT a:b, ?" is 13 characters long, giving 13 for the first placeholder.
    Written.push_back(Builder.Length());
  }
};

TEST(RkCommand, DialectHooksSeeEveryMarker) {
  THookedCommand C;
  C.SetSQL(u"SELECT a:b, :c, x::int FROM t WHERE y = ?");
  EXPECT_EQ(C.SQL(), u"SELECT a:b, ?, x::int FROM t WHERE y = ?");
  // Markers left as text still use up a number: a:b is 0, :c is 1, the cast is 2, so the "?"
  // becomes p3.
  EXPECT_EQ(NamesOf(C), (std::vector<String>{u"c", u"p3"}));
  // The second ":" of "::" is read as the lexem after the first marker and never asked about.
  EXPECT_EQ(C.Asked,
            (std::vector<std::pair<Integer, Integer>>{{lexIdent, lexIdent}, {lexIdent, lexBlank}, {lexEnd, lexBlank}}));
  EXPECT_EQ(C.Written, (std::vector<Integer>{13, 40}));
  ExpectPlaceholders(C);
}

TEST(RkCommand, ParseSQLWithoutParameterListRenamesMarkers) {
  TFakeCommand C;
  // With no list to fill, the call just returns the rewritten text with the given prefix before
  // the names. The "?" comes second and becomes $p1, and the quoted one is untouched.
  String Out = C.ParseSQL(u"SELECT :a, ?, '?' FROM t", nullptr, u"$");
  EXPECT_EQ(Out, u"SELECT $a, $p1, '?' FROM t");
  // The command's own lists must not change when ParseSQL is used this way.
  EXPECT_EQ(C.Params().Count(), 0);
  EXPECT_EQ(C.ParamsInfo().Count(), 0);
}

TEST(RkCommand, DisabledScanSendsTheTextAsGiven) {
  TFakeCommand C;
  // Has to come before SetSQL, since the scan runs as the text is set.
  EXPECT_TRUE(C.SetProp(prDisableParamScan, true));
  C.SetSQL(u"SELECT :a, ?");
  EXPECT_EQ(C.SQL(), u"SELECT :a, ?");
  EXPECT_EQ(C.Params().Count(), 0);
  EXPECT_EQ(C.ParsedSQLType(), TParsedSQLType::qtUnparsed);
  Variant V;
  C.GetProp(prDisableParamScan, V);
  EXPECT_TRUE(V.AsBoolean());
}

TEST(RkCommand, WithoutScanMarkersTakeTheExistingParameters) {
  TFakeCommand C;
  C.SetSQL(u"SELECT :a, :b");
  // Kept to prove that the next text reuses this very parameter object instead of creating
  // another.
  TParamDesc *A = C.Params().GetItems(0);
  EXPECT_TRUE(C.SetProp(prScanParams, false));
  C.SetSQL(u"SELECT :x, :y, :z");
  ASSERT_EQ(C.Params().Count(), 2);  // kept
  EXPECT_EQ(C.Params().GetItems(0), A);
  ASSERT_EQ(C.ParamsInfo().Count(), 3);
  EXPECT_EQ(C.ParamsInfo().GetItem(0)->ParamRef, A);
  // The record takes its name from the new text while the parameter it points to is still the one
  // created for :a. Markers are matched to parameters by position here, not by name.
  EXPECT_EQ(C.ParamsInfo().GetItem(0)->ParamName, u"x");
  EXPECT_EQ(C.ParamsInfo().GetItem(2)->ParamRef, nullptr);  // more markers than parameters

  // Switching the scan back on parses the text again.
  EXPECT_TRUE(C.SetProp(prScanParams, true));
  EXPECT_EQ(NamesOf(C), (std::vector<String>{u"x", u"y", u"z"}));
  Variant V;
  C.GetProp(prScanParams, V);
  EXPECT_TRUE(V.AsBoolean());
}

TEST(RkCommand, ParseSQLTypeByLeadingKeyword) {
  struct TCase {
    const char16_t *SQL;
    TParsedSQLType Type;
  };
  // A SELECT without a FROM of its own is a qtSelectProc, and a FROM inside parentheses does not
  // change that. INTO is different: it makes the statement qtSelectInto even inside a subquery.
  // Leading blanks and comments are skipped, and the keyword may be in either case.
  const TCase Cases[] = {
      {u"DELETE FROM t", TParsedSQLType::qtDelete},
      {u"  insert into t values (1)", TParsedSQLType::qtInsert},
      {u"INSERT INTO t VALUES (1) RETURNING id", TParsedSQLType::qtInsertReturning},
      {u"UPDATE t SET a = 1", TParsedSQLType::qtUpdate},
      {u"UPDATE t SET a = 1 RETURNING a", TParsedSQLType::qtUpdateReturning},
      {u"WITH q AS (SELECT 1) SELECT * FROM q", TParsedSQLType::qtSelect},
      {u"SELECT a FROM t", TParsedSQLType::qtSelect},
      {u"SELECT 1", TParsedSQLType::qtSelectProc},
      {u"SELECT (SELECT a FROM t)", TParsedSQLType::qtSelectProc},
      {u"SELECT a INTO n FROM t", TParsedSQLType::qtSelectInto},
      {u"SELECT a FROM t WHERE b IN (SELECT c INTO d)", TParsedSQLType::qtSelectInto},
      {u"/* note */ -- line\n SELECT a FROM t", TParsedSQLType::qtSelect},
      {u"FETCH NEXT FROM c", TParsedSQLType::qtCursor},
      {u"CREATE TABLE t (a int)", TParsedSQLType::qtUnknown},
      {u"", TParsedSQLType::qtUnknown},
  };
  TFakeConnection Conn;
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(test::Utf8(Case.SQL));
    TFakeCommand C;
    C.SetConnection(&Conn);
    // Classifies the text without storing it in the command. The result can be finer than that of
    // the marker scan, which reports "SELECT ?" as qtSelect, while "SELECT 1" here is
    // qtSelectProc.
    C.ParseSQLType(Case.SQL);
    EXPECT_EQ(C.ParsedSQLType(), Case.Type);
  }
}

TEST(RkCommand, ClassOperations) {
  try {
    // The base class has no parser of its own; a concrete command must supply one. Just the start
    // of the message is compared.
    TRkCommand::GetParserClass();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(E.Message().rfind(u"Must be overrided (", 0), 0u);
  }
  // dtWideMemo is itself allowed and the next code up is not, so the limit is inclusive. Code 0,
  // the type of a new descriptor, passes as well.
  EXPECT_TRUE(TRkCommand::IsAllowedArrayType(dtWideMemo));
  EXPECT_TRUE(TRkCommand::IsAllowedArrayType(0));
  EXPECT_FALSE(TRkCommand::IsAllowedArrayType(dtWideMemo + 1));
  EXPECT_EQ(RkCommandClass<TFakeCommand>().GetParserClass(), SQLParserClass<TSQLParser>());

  TFakeCommand C;
  EXPECT_EQ(C.GetCursor(), nullptr);
  EXPECT_EQ(C.GetTransaction(), nullptr);
  try {
    // Even a null cursor is refused, so passing nullptr is no quiet way to reset a command that
    // does not support cursors.
    C.SetCursor(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Operation is not supported by the database");
  }
  // Without a connection the command makes its own dialect object.
  EXPECT_TRUE(C.GetSQLInfo().DetectReturningSQLType());
  // Two calls must return the same object: it is created once and kept, so a reference from an
  // earlier call stays usable.
  EXPECT_EQ(&C.GetSQLInfo(), &C.GetSQLInfo());
}

TEST(RkCommand, PropertyTable) {
  TFakeCommand C;
  Variant V;
  EXPECT_TRUE(C.GetProp(29, V));
  EXPECT_TRUE(V.AsBoolean());
  for (Integer Id : {32, 40, 92}) {
    SCOPED_TRACE(Id);
    EXPECT_TRUE(C.GetProp(Id, V));
    EXPECT_FALSE(V.AsBoolean());
  }
  EXPECT_TRUE(C.GetProp(prCommandTimeout, V));
  EXPECT_EQ(V.AsInteger(), 0);
  EXPECT_TRUE(C.GetProp(prParamsProcessed, V));
  EXPECT_EQ(V.AsInteger(), 0);
  // These ids accept a write without asserting. The read that follows shows that acceptance does
  // not mean the value is kept.
  for (Integer Id : {29, 31, 88, 89, 92}) {
    SCOPED_TRACE(Id);
    EXPECT_TRUE(C.SetProp(Id, 123));
  }
  EXPECT_TRUE(C.GetProp(prParamsProcessed, V));
  EXPECT_EQ(V.AsInteger(), 0);  // accepted and ignored
  EXPECT_TRUE(C.SetProp(prQuoteNames, true));
  C.GetProp(prQuoteNames, V);
  EXPECT_TRUE(V.AsBoolean());
  EXPECT_TRUE(C.SetProp(prBatchIters, 7));
  EXPECT_TRUE(C.SetProp(prBatchOffset, 3));
  EXPECT_EQ(C.BatchIters(), 7);
  EXPECT_EQ(C.BatchOffset(), 3);
  for (Integer Id : {prAutoCommit, prCompressBlobMode, prEnableBCD, prEnableFMTBCD}) {
    EXPECT_TRUE(C.SetProp(Id, 1));
  }
  C.SetSQL(u"SELECT 1");  // resets the batch counters
  EXPECT_EQ(C.BatchIters(), 1);
  EXPECT_EQ(C.BatchOffset(), 0);

  // Ids outside the table, including those only one direction handles.
  struct TCase {
    Integer Id;
    bool Set;
  };
  // Set selects the direction tried. Ids 32 and 40 were read successfully above and yet must
  // assert on a write, so support for one direction says nothing about the other.
  const TCase Unknown[] = {{5, false}, {18, false}, {93, false}, {32, true}, {40, true}, {1, true}, {99, false}};
  for (const TCase &U : Unknown) {
    SCOPED_TRACE(U.Id);
    try {
      U.Set ? C.SetProp(U.Id, 1) : C.GetProp(U.Id, V);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed &E) {
      // The message must begin with the number of the refused id; what follows the parenthesis is
      // not compared.
      EXPECT_EQ(E.Message().rfind(IntToStr(U.Id) + u" (", 0), 0u) << test::Utf8(E.Message());
    }
  }
}

// A command whose parameters hold Rows rows, on a fake connection.
struct TBatchFixture {
  // Declared before the command so that it is destroyed after it: the command holds a pointer to
  // this connection.
  TFakeConnection Conn;
  TFakeCommand Cmd;
  explicit TBatchFixture(Integer Rows = 10, const char16_t *SQL = u"INSERT INTO t VALUES (:a, :b)") {
    Cmd.SetConnection(&Conn);
    Cmd.SetSQL(SQL);
    // Runs after SetSQL because the parameters do not exist before the scan. For a text without
    // markers the loop does nothing and Rows has no effect.
    for (Integer I = 0; I < Cmd.Params().Count(); ++I) {
      Cmd.Params().GetItems(I)->SetArraySize(Rows);
    }
  }
};

// Compares the whole message. As ADD_FAILURE does not throw, a call that succeeds is reported once
// and not caught below.
void ExpectMessage(const std::function<void()> &Call, StringView Message) {
  try {
    Call();
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), Message);
  }
}

TEST(RkCommand, BatchRefusesOtherStatementsAndShortArrays) {
  for (const char16_t *SQL : {u"SELECT :a FROM t", u"CREATE TABLE t (a int)", u"SELECT 1"}) {
    SCOPED_TRACE(test::Utf8(SQL));
    TBatchFixture F(10, SQL);
    ExpectMessage([&] { F.Cmd.ExecuteBatch(2, 0); }, u"The SQL statement is not allowable for a bulk operation");
  }
  // Walks the enumeration by number, so it depends on the declaration order: a type inserted
  // between these two ends is expected to be refused as well.
  for (Integer T = static_cast<Integer>(TParsedSQLType::qtExecuteBlock);
       T <= static_cast<Integer>(TParsedSQLType::qtInsertOnConflictReturning); ++T) {
    SCOPED_TRACE(T);
    TBatchFixture F;
    // Overrides the type of an INSERT that would otherwise be accepted, so the refusal can come
    // from the type alone.
    F.Cmd.SetParsedSQLType(static_cast<TParsedSQLType>(T));
    ExpectMessage([&] { F.Cmd.ExecuteBatch(2, 0); }, u"The SQL statement is not allowable for a bulk operation");
  }

  TBatchFixture F(5);
  // The first batch needs 10 rows of 5. The second asks for 4, which would fit by itself, but
  // starting at offset 2 it needs 6, so the offset must be part of the check.
  ExpectMessage([&] { F.Cmd.ExecuteBatch(10, 0); }, u"Invalid batch parameters count");
  ExpectMessage([&] { F.Cmd.ExecuteBatch(4, 2); }, u"Invalid batch parameters count");
  EXPECT_TRUE(F.Conn.Log.empty());  // nothing ran
  // Both checks come before the batch command is created, so a refused batch leaves nothing
  // behind.
  EXPECT_EQ(F.Cmd.GetBatchCommand(), nullptr);

  // A text classified only by the batch check: no markers, so still unparsed before.
  TBatchFixture G(1, u"DELETE FROM t");
  EXPECT_EQ(G.Cmd.ParsedSQLType(), TParsedSQLType::qtUnparsed);
  // The text has no parameters, so no array can be too short and 3 iterations pass.
  EXPECT_NO_THROW(G.Cmd.ExecuteBatch(3, 0));
  EXPECT_EQ(G.Cmd.ParsedSQLType(), TParsedSQLType::qtDelete);
}

TEST(RkCommand, BatchTransactionDecisions) {
  struct TCase {
    const char *Name;
    bool Active;
    bool NeedsTransaction;
    bool NeedsSavepoint;
    bool Split;
    bool Fail;
    std::vector<std::string> Steps;  // "execute" for the batch statement; "savepoint" for ours
    bool ActiveAfter;
    bool Savepoints = true;  // the connection supports them
  };
  // Outside a transaction, the need for one or a split batch opens one, which is committed on
  // success and rolled back on failure; the wish for a savepoint alone does nothing. Inside one,
  // the need for a transaction is already met, while a savepoint or a split batch sets a savepoint
  // that is released or rolled back to. Either way, a transaction that was open beforehand stays
  // open.
  const TCase Cases[] = {
      {"plain", false, false, false, false, false, {"execute"}, false},
      {"plain failure", false, false, false, false, true, {"execute"}, false},
      {"own transaction", false, true, false, false, false, {"start", "execute", "commit"}, false},
      {"own transaction failure", false, true, false, false, true, {"start", "execute", "rollback"}, false},
      {"split", false, false, false, true, false, {"start", "execute", "commit"}, false},
      {"split failure", false, false, false, true, true, {"start", "execute", "rollback"}, false},
      {"savepoint outside a transaction", false, false, true, false, false, {"execute"}, false},
      {"savepoint failure outside a transaction", false, false, true, false, true, {"execute"}, false},
      {"inside", true, false, false, false, false, {"execute"}, true},
      {"inside failure", true, false, false, false, true, {"execute"}, true},
      {"inside, needs transaction", true, true, false, false, true, {"execute"}, true},
      {"savepoint", true, false, true, false, false, {"savepoint", "execute", "release"}, true},
      {"savepoint failure", true, false, true, false, true, {"savepoint", "execute", "rollback to"}, true},
      {"split inside", true, false, false, true, false, {"savepoint", "execute", "release"}, true},
      {"split inside failure", true, false, false, true, true, {"savepoint", "execute", "rollback to"}, true},
      // Without savepoints a failure inside leaves the transaction to the caller.
      {"no savepoints", true, false, true, true, false, {"execute"}, true, false},
      {"no savepoints, failure", true, false, true, true, true, {"execute"}, true, false},
      {"no savepoints, split outside", false, false, false, true, true, {"start", "execute", "rollback"}, false, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBatchFixture F;
    F.Conn.Transaction().SetActive(C.Active);
    F.Conn.FailExecute = C.Fail;
    F.Conn.Savepoints = C.Savepoints;
    // Makes the fake connection probe the transaction's lock while the batch runs; the answer is
    // read from LockFree below.
    F.Conn.ProbeLock = true;
    F.Cmd.NeedsTransaction = C.NeedsTransaction;
    F.Cmd.NeedsSavepoint = C.NeedsSavepoint;
    // A batch of 6 rows at 2 rows a statement has to be split, and a failure partway would leave
    // some rows applied. That is why a split batch asks for a transaction or savepoint by itself.
    F.Cmd.RowsPerStatement = C.Split ? 2 : 0;
    std::vector<bool> After;
    // Collects the results in a vector rather than a flag, so that a handler called twice or not
    // at all is noticed.
    F.Cmd.SetAfterExecute([&](bool Ok) { After.push_back(Ok); });

    if (C.Fail) {
      ExpectMessage([&] { F.Cmd.ExecuteBatch(6, 1); }, u"execute failed");
    } else {
      // Six rows from offset 1 need 7 rows, within the 10 the fixture provides, so the size check
      // does not interfere.
      F.Cmd.ExecuteBatch(6, 1);
    }

    // The name differs from one command to another, so the expected log lines are put together at
    // run time.
    const std::string Savepoint = test::Utf8(F.Cmd.BatchSavepointName());
    std::vector<std::string> Expected;
    for (const std::string &S : C.Steps) {
      if (S == "execute") {
        Expected.push_back("execute INSERT INTO t VALUES (?, ?) iters=6 offset=1");
      } else if (S == "savepoint" || S == "rollback to" || S == "release") {
        Expected.push_back(S + " " + Savepoint);
      } else {
        Expected.push_back(S);
      }
    }
    // Comparing the whole log also catches surplus steps, such as a commit of a transaction the
    // caller opened.
    EXPECT_EQ(F.Conn.Log, Expected);
    EXPECT_EQ(F.Conn.Transaction().Active(), C.ActiveAfter);
    // The handler runs exactly once, and on failure too, with false, although the exception still
    // reaches the caller.
    EXPECT_EQ(After, std::vector<bool>{!C.Fail});
    // The open transaction is held for the batch; a new one is not.
    EXPECT_EQ(F.Conn.LockFree, !C.Active);
    // The lock has to be given back on the failing paths as well, or other threads would stay shut
    // out of the transaction.
    EXPECT_TRUE(F.Conn.Transaction().LockFreeForOthers());
  }
}

TEST(RkCommand, FailingUndoKeepsTheBatchError) {
  TBatchFixture F;
  F.Conn.Transaction().SetActive(true);
  // The batch fails first and then the rollback to its savepoint fails too. The caller must see
  // the first error, since it names the cause, and the lock must still be released.
  F.Conn.Transaction().FailRollback = true;
  F.Conn.FailExecute = true;
  F.Cmd.NeedsSavepoint = true;
  ExpectMessage([&] { F.Cmd.ExecuteBatch(2, 0); }, u"execute failed");
  EXPECT_TRUE(F.Conn.Transaction().LockFreeForOthers());
}

TEST(RkCommand, BatchCommandAndSavepointName) {
  TBatchFixture F;
  // Set before the first batch, because the batch command is created during ExecuteBatch and is
  // expected to take this setting over.
  F.Cmd.SetTrimFixedChar(true);
  F.Cmd.ExecuteBatch(2, 0);
  TRkCommand *Batch = F.Cmd.GetBatchCommand();
  ASSERT_NE(Batch, nullptr);
  EXPECT_EQ(Batch->GetBatchOwner(), &F.Cmd);
  EXPECT_EQ(Batch->GetConnection(), &F.Conn);
  EXPECT_TRUE(Batch->TrimFixedChar());
  EXPECT_EQ(Batch->SQL(), F.Cmd.SQL());  // sent as prepared by the owner, not parsed again
  // The batch command has no parameters of its own; the arrays stay with the owner that
  // GetBatchOwner returns.
  EXPECT_EQ(Batch->Params().Count(), 0);
  Variant V;
  Batch->GetProp(prDisableParamScan, V);
  EXPECT_TRUE(V.AsBoolean());
  EXPECT_EQ(F.Cmd.BatchIters(), 1);  // the owner's counters stay
  F.Cmd.ExecuteBatch(3, 4);
  EXPECT_EQ(F.Cmd.GetBatchCommand(), Batch);  // created once
  // The reused command takes the new count and offset on each run; the values 2 and 0 of the first
  // batch must not linger.
  EXPECT_EQ(Batch->BatchIters(), 3);
  EXPECT_EQ(Batch->BatchOffset(), 4);

  // Unprepare reaches a prepared batch command.
  Batch->Prepare();
  EXPECT_TRUE(Batch->GetPrepared());
  // The owner was not prepared itself, so this also shows that Unprepare passes the call on
  // regardless of the owner's own state.
  F.Cmd.Unprepare();
  EXPECT_FALSE(Batch->GetPrepared());
  EXPECT_EQ(F.Cmd.GetCursorState(), TCursorState::csInactive);

  const String Name = F.Cmd.BatchSavepointName();
  // Thirteen characters of prefix and sixteen upper-case hexadecimal digits, 29 in all.
  ASSERT_EQ(Name.size(), 13u + 16u);
  EXPECT_EQ(Name.substr(0, 13), u"SAVEPOINT_BU_");
  for (WideChar Ch : Name.substr(13)) {
    EXPECT_TRUE((Ch >= u'0' && Ch <= u'9') || (Ch >= u'A' && Ch <= u'F'));
  }
  // The name must stay the same for the life of the command, because release and rollback have to
  // name the savepoint that was set. It must differ between commands so that two of them in one
  // transaction do not use the same savepoint.
  EXPECT_EQ(F.Cmd.BatchSavepointName(), Name);
  TFakeCommand Other;
  EXPECT_NE(Other.BatchSavepointName(), Name);
}

}  // namespace
}  // namespace qn
