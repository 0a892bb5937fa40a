// The PostgreSQL command's text handling: marker rewrite into "$n" with the parameter
// list and positions, statement typing, the protocol choice; the transaction statement
// texts and their failures without a server; date-style parsing and connection settings.
#include <gtest/gtest.h>

#include <limits>

#include "pg/PgProps.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLTransaction.h"
#include "rowstore/MemData.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "session/RkProps.h"

namespace qn {
namespace {

// Feeds SQL text, property values and date-style strings to commands, transactions and connections
// that are never opened, and compares what comes back. Setting a command's text rewrites the
// markers and fills both Params, one entry per parameter, and ParamsInfo, one entry per marker
// occurrence. The batch and literal builders then work from that parsed text and the values stored
// in Params, so their tests set the SQL first, then types and values, and ask for the built text
// last. Tables of cases use SCOPED_TRACE to name the row that failed.
std::string Utf8(const String &S) { return StringToUtf8(S); }

// Named markers match without regard to case, so :a and :A share $1. Unnamed ones get generated
// names from a count of their own: in '? + :x, ?' the last marker is the third parameter but is
// named p2. Quoted strings, quoted identifiers, dollar-quoted text, comments and :: casts are
// passed over, and \? leaves a plain ? for operators.
TEST(PgSQLCommand, MarkersBecomeNumberedPlaceholders) {
  struct TCase {
    const char16_t *SQL;
    const char16_t *Expected;
    std::vector<String> Params;
  };
  // ?3 alone creates p1 and p2 as well, so the list reaches the number written. 0 and 99999 are
  // not accepted as parameter numbers: in '?0, ?99999' each ? is an ordinary marker and the digits
  // stay as text, so $2 followed by 0 reads $20, and $3 followed by 99999 reads $399999.
  const TCase Cases[] = {
      {u"SELECT :a, :b, :A", u"SELECT $1, $2, $1", {u"a", u"b"}},
      {u"SELECT ?, ?", u"SELECT $1, $2", {u"p1", u"p2"}},
      {u"SELECT ? + :x, ?", u"SELECT $1 + $2, $3", {u"p1", u"x", u"p2"}},
      {u"SELECT :\"Mixed Name\"", u"SELECT $1", {u"Mixed Name"}},
      {u"SELECT :a::int, 1::text", u"SELECT $1::int, 1::text", {u"a"}},
      {u"SELECT (:a)::numeric, x::my_type", u"SELECT ($1)::numeric, x::my_type", {u"a"}},
      {u"SELECT '?', ':a', \"?x\"", u"SELECT '?', ':a', \"?x\"", {}},
      {u"SELECT $$ :a ? $$, $t$ ? $t$", u"SELECT $$ :a ? $$, $t$ ? $t$", {}},
      {u"SELECT 1 -- :a ?\n, /* ? :b */ 2", u"SELECT 1 -- :a ?\n, /* ? :b */ 2", {}},
      {u"SELECT data \\? 'k', ?", u"SELECT data ? 'k', $1", {u"p1"}},
      {u"SELECT E'\\\\' || :a", u"SELECT E'\\\\' || $1", {u"a"}},
      {u"SELECT 1 \\", u"SELECT 1 \\", {}},
      {u"SELECT :select", u"SELECT $1", {u"select"}},
      // A numbered marker is its parameter's, as often as it is written.
      {u"SELECT ?2, ?1 || ?2", u"SELECT $2, $1 || $2", {u"p1", u"p2"}},
      {u"SELECT ?3", u"SELECT $3", {u"p1", u"p2", u"p3"}},
      {u"SELECT ? 1, ?0, ?99999", u"SELECT $1 1, $20, $399999", {u"p1", u"p2", u"p3"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TPgSQLCommand Command;
    Command.SetSQL(C.SQL);
    EXPECT_EQ(Utf8(Command.SQL()), Utf8(C.Expected));
    ASSERT_EQ(Command.Params().Count(), static_cast<Integer>(C.Params.size()));
    for (size_t I = 0; I < C.Params.size(); ++I) {
      EXPECT_EQ(Utf8(Command.Params().Items(static_cast<Integer>(I))->GetName()), Utf8(C.Params[I]));
    }
  }
}

// Positions refer to the rewritten text, count from one, and the end is exclusive. The first $1
// follows 17 characters, so it starts at 18 and ends at 20, and the check takes substr(17, 2).
TEST(PgSQLCommand, PositionsPointAtThePlaceholders) {
  TPgSQLCommand Command;
  Command.SetSQL(u"UPDATE t SET a = :a WHERE b = :a AND c = ?");
  const String &SQL = Command.SQL();
  EXPECT_EQ(Utf8(SQL), "UPDATE t SET a = $1 WHERE b = $1 AND c = $2");
  ASSERT_EQ(Command.ParamsInfo().Count(), 3);
  const char *Texts[] = {"$1", "$1", "$2"};
  for (Integer I = 0; I < 3; ++I) {
    const TDAParamInfo &Info = *Command.ParamsInfo().Items(I);
    SCOPED_TRACE(I);
    EXPECT_EQ(Utf8(SQL.substr(static_cast<size_t>(Info.StartPosition - 1),
                              static_cast<size_t>(Info.EndPosition - Info.StartPosition))),
              Texts[I]);
    // There are three occurrences but two parameters: the first two occurrences point at a, the
    // third at the unnamed p1.
    EXPECT_EQ(Info.ParamRef, Command.Params().Items(I == 2 ? 1 : 0));
  }
}

// With prDistinctParams off, a repeated name makes a second parameter. Switching it back on has to
// start from the text as it was set, with its markers, since the rewritten '$1, $2' no longer
// shows that both came from :a.
TEST(PgSQLCommand, WithoutDistinctParamsEveryMarkerIsItsOwn) {
  TPgSQLCommand Command;
  Command.SetProp(prDistinctParams, false);
  Command.SetSQL(u"SELECT :a, :a");
  EXPECT_EQ(Utf8(Command.SQL()), "SELECT $1, $2");
  EXPECT_EQ(Command.Params().Count(), 2);
  Command.SetProp(prDistinctParams, true);
  EXPECT_EQ(Utf8(Command.SQL()), "SELECT $1, $1") << "the text is parsed again";
}

// Markers are found in one pass whatever their number (each of 65,535 names is looked
// up in constant time: a scan of the names before it would take hours here), and a
// statement with more parameters than Parse and Bind can count is refused before
// anything is sent.
TEST(PgSQLCommand, ManyMarkersAreReadInOnePassUpToTheProtocolLimit) {
  constexpr Integer Limit = TPgSQLCommand::MaxParameterCount;
  auto Markers = [](Integer Count, const std::string &Prefix, bool Numbered) {
    std::string SQL = "SELECT ";
    for (Integer I = 1; I <= Count; ++I) {
      SQL += (I > 1 ? "," : "") + Prefix + (Numbered ? std::to_string(I) : std::string());
    }
    return Utf8ToString(SQL);
  };
  {
    TPgSQLCommand Command;
    // The two extra markers repeat known names, :N65535 in another case, so they add occurrences
    // but no parameters and the count stays exactly at the limit.
    Command.SetSQL(Markers(Limit, ":n", true) + u",:N65535,:n1");
    EXPECT_EQ(Command.Params().Count(), Limit);
    EXPECT_EQ(Command.ParamsInfo().Count(), Limit + 2);
    const std::string SQL = Utf8(Command.SQL());
    EXPECT_EQ(SQL.substr(SQL.size() - 23), "$65534,$65535,$65535,$1");
    EXPECT_EQ(Utf8(Command.Params().Items(Limit - 1)->GetName()), "n65535");
  }
  TPgSQLCommand Command;
  try {
    Command.SetSQL(Markers(Limit + 1, "?", false));
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"The statement has more than 65535 parameters, the most the server's protocol can carry");
  }
}

// The type depends on more than the first word: RETURNING and ON CONFLICT each select a variant of
// their own, and for WITH the statement after the list of subqueries decides, past nested brackets
// such as (SELECT (2)). SHOW counts as a select, and SET ends as qtUnknown.
TEST(PgSQLCommand, StatementTypes) {
  struct TCase {
    const char16_t *SQL;
    TParsedSQLType Type;
  };
  const TCase Cases[] = {
      {u"select a from t", TParsedSQLType::qtSelect},
      {u"INSERT INTO t VALUES (:a)", TParsedSQLType::qtInsert},
      {u"INSERT INTO t VALUES (1) RETURNING id", TParsedSQLType::qtInsertReturning},
      {u"INSERT INTO t VALUES (1) ON CONFLICT (a) DO NOTHING", TParsedSQLType::qtInsertOnConflict},
      {u"INSERT INTO t VALUES (1) ON CONFLICT (a) DO UPDATE SET b = 1 RETURNING a",
       TParsedSQLType::qtInsertOnConflictReturning},
      {u"UPDATE t SET a = 1 RETURNING a", TParsedSQLType::qtUpdateReturning},
      {u"DELETE FROM t RETURNING a", TParsedSQLType::qtDeleteReturning},
      {u"WITH x AS (SELECT 1), y AS (SELECT (2)) INSERT INTO t SELECT * FROM x", TParsedSQLType::qtInsert},
      {u"WITH x AS (SELECT 1) SELECT * FROM x", TParsedSQLType::qtSelect},
      {u"SHOW datestyle", TParsedSQLType::qtSelect},
      {u"CALL p(1)", TParsedSQLType::qtCallProc},
      {u"EXECUTE plan1", TParsedSQLType::qtExecuteBlock},
      {u"SET search_path TO public", TParsedSQLType::qtUnknown},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TPgSQLCommand Command;
    Command.SetSQL(C.SQL);
    EXPECT_EQ(Command.ParsedSQLType(), C.Type);
  }
}

// Bracket positions count from one in the rewritten text and mark the VALUES list, not the column
// list (a, b) before it, the inner (1) or the conflict target (a) after it. Hence the left
// position minus one is the index of the opening bracket, and the right position used as an index
// is the first character after the closing one.
TEST(PgSQLCommand, BracketsBeforeOnConflict) {
  TPgSQLCommand Command;
  Command.SetSQL(u"INSERT INTO t (a, b) VALUES (:a, (1)) ON CONFLICT (a) DO NOTHING");
  const String &SQL = Command.SQL();
  ASSERT_GT(Command.LeftmostBracket(), 0);
  EXPECT_EQ(Utf8(SQL.substr(static_cast<size_t>(Command.LeftmostBracket() - 1))).substr(0, 4), "($1,");
  EXPECT_EQ(SQL[static_cast<size_t>(Command.RightmostBracket() - 1)], u')');
  EXPECT_EQ(Utf8(SQL.substr(static_cast<size_t>(Command.RightmostBracket()))), " ON CONFLICT (a) DO NOTHING");
}

// The choice rests on the connection's settings, the statement and prSimpleQueryExecute, so no
// open connection is needed. The Redshift connection at protocol 3 keeps application statements on
// the extended protocol, while the plain one sends UPDATE and EXECUTE without parameters as simple
// queries. SELECT stays extended on both, and the flag turns the Redshift one simple.
TEST(PgSQLCommand, ProtocolChoice) {
  TPgSQLConnection Redshift;
  Redshift.SetProp(prRedshiftConnection, true);
  Redshift.SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
  TPgSQLConnection Plain;
  struct TCase {
    const char *Name;
    TPgSQLConnection *Connection;
    const char16_t *SQL;
    bool Internal;
    bool Simple;
  };
  const TCase Cases[] = {
      {"redshift application select", &Redshift, u"SELECT 1", false, false},
      {"redshift application update", &Redshift, u"UPDATE t SET a = 1", false, false},
      {"redshift internal", &Redshift, u"SELECT 1", true, true},
      {"plain select", &Plain, u"SELECT 1", false, false},
      {"plain update", &Plain, u"UPDATE t SET a = 1", false, true},
      {"plain execute", &Plain, u"EXECUTE p", false, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgSQLCommand Command;
    Command.SetConnection(C.Connection);
    if (C.Internal) {
      Command.SetProp(prSimpleQueryExecute, true);
    }
    Command.SetSQL(C.SQL);
    EXPECT_EQ(Command.UseSimpleProtocol(), C.Simple);
  }
}

// StartTransactionSQL needs no transaction object, only the level and the read-only flag.
// ilSnapshot and ilIsolated both map to SERIALIZABLE, but of these rows only ilIsolated with
// read-only adds DEFERRABLE; PostgreSQL gives that word an effect only in serializable read-only
// transactions.
TEST(PgSQLTransaction, StatementTexts) {
  struct TCase {
    TRkIsolationLevel Level;
    bool ReadOnly;
    const char *Expected;
  };
  const TCase Cases[] = {
      {TRkIsolationLevel::ilReadCommitted, false, "BEGIN; SET TRANSACTION ISOLATION LEVEL READ COMMITTED"},
      {TRkIsolationLevel::ilReadUnCommitted, false, "BEGIN; SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"},
      {TRkIsolationLevel::ilRepeatableRead, true, "BEGIN; SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"},
      {TRkIsolationLevel::ilSnapshot, true, "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE READ ONLY"},
      {TRkIsolationLevel::ilIsolated, true, "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE READ ONLY DEFERRABLE"},
      {TRkIsolationLevel::ilIsolated, false, "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Expected);
    EXPECT_EQ(Utf8(TPgSQLTransaction::StartTransactionSQL(C.Level, C.ReadOnly)), C.Expected);
  }
  try {
    TPgSQLTransaction::StartTransactionSQL(TRkIsolationLevel::ilCustom, false);
    ADD_FAILURE();
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "Unsupported transaction isolation level");
  }
}

TEST(PgSQLTransaction, FailuresWithoutAServer) {
  // Returns the message of an Exception raised by Fn, or 'no error' so that a call which succeeds
  // shows up as a mismatch. Exceptions of other types pass through and fail the test.
  auto Message = [](auto &&Fn) {
    try {
      Fn();
    } catch (const Exception &E) {
      return Utf8(E.Message());
    }
    return std::string("no error");
  };
  TPgSQLTransaction Empty;
  EXPECT_EQ(Message([&] { Empty.StartTransaction(); }), "There are no connections in the transaction");
  EXPECT_EQ(Message([&] { Empty.Commit(); }), "Can't perform operation on inactive transaction");
  EXPECT_EQ(Message([&] { Empty.Savepoint(u"s"); }), "Can't perform operation on inactive transaction");
  TPgSQLConnection Connection;
  // The internal transaction already holds its connection, so the empty-list message gives way to
  // the one for a connection that is not open.
  EXPECT_EQ(Message([&] { Connection.GetInternalTransaction().StartTransaction(); }),
            "One of the connections in the transaction is not active");
  EXPECT_FALSE(Connection.GetInTransaction());

  TMTSTransaction Distributed;
  // With no connection added, the distributed transaction gets as far as looking for xolehlp.dll.
  // Adding a closed connection changes the message, which shows that the connections are checked
  // before the library is looked for.
  EXPECT_EQ(Message([&] { Distributed.StartTransaction(); }), "Can not find xolehlp.dll");
  Distributed.AddConnection(&Connection);
  EXPECT_EQ(Message([&] { Distributed.StartTransaction(); }),
            "One of the connections in the transaction is not active");
  EXPECT_EQ(Message([&] { Distributed.Commit(); }), "Can't perform operation on inactive transaction");
}

// SetProp and GetProp return true for the ids used here, and an unknown id raises an assertion
// failure rather than returning false. AddConnection and RemoveConnection report whether the list
// changed, so a duplicate add and a second remove give false.
TEST(PgSQLTransaction, BaseProperties) {
  TPgSQLTransaction T;
  EXPECT_TRUE(T.SetProp(prIsolationLevel, static_cast<Integer>(TRkIsolationLevel::ilRepeatableRead)));
  EXPECT_TRUE(T.SetProp(prTransactionReadOnly, true));
  Variant V;
  EXPECT_TRUE(T.GetProp(prIsolationLevel, V));
  EXPECT_EQ(V.AsInteger(), static_cast<Integer>(TRkIsolationLevel::ilRepeatableRead));
  EXPECT_TRUE(T.ReadOnly());
  EXPECT_THROW(T.SetProp(12345, true), EAssertionFailed);
  TPgSQLConnection A;
  EXPECT_TRUE(T.AddConnection(&A));
  EXPECT_FALSE(T.AddConnection(&A));
  EXPECT_TRUE(T.RemoveConnection(&A));
  EXPECT_FALSE(T.RemoveConnection(&A));
  EXPECT_THROW(T.CommitRetaining(), Exception);
}

// The second word is not simply taken as the order. Both ISO rows give YMD whatever they name, and
// POSTGRES turns YMD into MDY. A missing order falls back by style: MDY for SQL, DMY for GERMAN
// and REDWOOD. An unknown style still has its order read.
TEST(PgSQLConnection, DateStyles) {
  struct TCase {
    const char16_t *Text;
    TDateStyle Style;
    TDateOrder Order;
  };
  const TCase Cases[] = {
      {u"SQL, DMY", TDateStyle::dsSQL, TDateOrder::doDMY},
      {u"SQL", TDateStyle::dsSQL, TDateOrder::doMDY},
      {u"GERMAN", TDateStyle::dsGerman, TDateOrder::doDMY},
      {u"ISO, DMY", TDateStyle::dsISO, TDateOrder::doYMD},
      {u"ISO, MDY", TDateStyle::dsISO, TDateOrder::doYMD},
      {u"POSTGRES, YMD", TDateStyle::dsPostgres, TDateOrder::doMDY},
      {u"POSTGRES, DMY", TDateStyle::dsPostgres, TDateOrder::doDMY},
      {u"REDWOOD, SHOW_TIME", TDateStyle::dsRedwood, TDateOrder::doShowTime},
      {u"REDWOOD", TDateStyle::dsRedwood, TDateOrder::doDMY},
      {u"ODD, MDY", TDateStyle::dsUnknown, TDateOrder::doMDY},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    TDateStyle Style{};
    TDateOrder Order{};
    ParseDateStyle(C.Text, Style, Order);
    EXPECT_EQ(Style, C.Style);
    EXPECT_EQ(Order, C.Order);
  }
}

TEST(PgSQLConnection, SettingsOfARedshiftConnection) {
  TPgSQLConnection C;
  // The default port follows the server kind: 5432, then 5439 for Redshift, then 8812 for QuestDB,
  // which wins when both flags are set. An explicit port such as 6000 overrides the default.
  EXPECT_EQ(C.EffectivePort(), 5432);
  C.SetProp(prRedshiftConnection, true);
  EXPECT_EQ(C.EffectivePort(), 5439);
  C.SetProp(prQuestDBConnection, true);
  EXPECT_EQ(C.EffectivePort(), 8812);
  C.SetProp(prQuestDBConnection, false);
  C.SetProp(prPort, 6000);
  EXPECT_EQ(C.EffectivePort(), 6000);

  // The Redshift flag, still set, decides the next results: protocol 2 is read as 3, Unicode
  // cannot be switched off again, and a schema option is dropped.
  C.SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv20));
  EXPECT_EQ(C.GetProtocolVersion(), TProtocolVersion::pv30);
  C.SetProp(prUseUnicode, true);
  C.SetProp(prUseUnicode, false);
  EXPECT_TRUE(C.UseUnicode());
  C.SetProp(prSchema, u"other");
  EXPECT_TRUE(C.Schema().empty());
  C.SetProp(prCharset, u"  UTF8 ");
  Variant V;
  C.GetProp(prCharset, V);
  EXPECT_EQ(Utf8(V.AsString()), "UTF8");

  // Precision and scale are parsed while the property is set: spaces around the numbers and an
  // empty string are accepted, and a part that is no number raises EConvertError.
  C.SetProp(prBCDPrecision, u" 18 , 4 ");
  C.SetProp(prBCDPrecision, u"");
  EXPECT_THROW(C.SetProp(prBCDPrecision, u"x,1"), EConvertError);
  EXPECT_EQ(Utf8(C.GetClientVersion()), "8.0 Direct");
  EXPECT_FALSE(C.CanChangeDatabase());
  try {
    C.GetCurrentSchema();
    ADD_FAILURE();
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "Operation is not allowed when the connection is closed");
  }
}

namespace qn {
namespace {

// TBatchCommand: the chunk size is asked of the command itself.
struct TBatchCommand : TPgSQLCommand {
  using TPgSQLCommand::GetBatchIters;
};

// A chunk may not need more than 65535 placeholders. Three parameters allow 65535 / 3 = 21845
// rows: 12500 is 100000 halved three times, the first such value that fits, and 30000 is halved
// once. 21846 is one row over and is cut to 21845 instead of to half. A statement without
// parameters is bounded too, so 70000 gives 35000.
TEST(PgSQLCommand, BatchChunkSizes) {
  struct TCase {
    const char16_t *SQL;
    Integer Iters;
    Integer Expected;
  };
  const TCase Cases[] = {
      {u"INSERT INTO t VALUES (:a, :b, :c)", 100000, 12500}, {u"INSERT INTO t VALUES (:a, :b, :c)", 30000, 15000},
      {u"INSERT INTO t VALUES (:a, :b, :c)", 21846, 21845},  {u"INSERT INTO t VALUES (:a, :b, :c)", 1000, 1000},
      {u"INSERT INTO t VALUES (:a)", 65535, 65535},          {u"INSERT INTO t VALUES (1)", 70000, 35000},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL) + " x " + std::to_string(C.Iters));
    TBatchCommand Command;
    Command.SetSQL(C.SQL);
    EXPECT_EQ(Command.GetBatchIters(C.Iters), C.Expected);
  }
}

// Placeholders keep counting from row to row: with two parameters the third row takes $5 and $6. A
// VALUES list with markers gives statements joined by semicolons with none at the end, and a
// RETURNING clause goes with each row; the brackets in upper(x) do not count as the end of the
// values. Statements repeated whole end in a semicolon each, and a SELECT gives an empty text.
TEST(PgSQLCommand, BatchStatements) {
  struct TCase {
    const char16_t *SQL;
    bool ValuesAsText;
    Integer Count;
    const char16_t *Expected;
  };
  // Without a server of 8.2 or later (a Redshift server reports 8.0) the rows of an
  // INSERT become statements of their own.
  const TCase Cases[] = {
      {u"INSERT INTO t (a, b) VALUES (:a, :b)", false, 3,
       u"INSERT INTO t (a, b) VALUES ($1, $2);INSERT INTO t (a, b) VALUES ($3, $4);"
       u"INSERT INTO t (a, b) VALUES ($5, $6)"},
      {u"  INSERT INTO t VALUES (:a) RETURNING id", false, 2,
       u"INSERT INTO t VALUES ($1) RETURNING id;INSERT INTO t VALUES ($2) RETURNING id"},
      {u"INSERT INTO t (a, b) VALUES (:a, :b)", true, 2,
       u"INSERT INTO t (a, b) VALUES ('1', 'o''ne');INSERT INTO t (a, b) VALUES ('-2', null)"},
      // Without a list of values the statement repeats, its markers filled.
      {u"INSERT INTO t (a, b) SELECT :a, :b", true, 2,
       u"INSERT INTO t (a, b) SELECT '1', 'o''ne';INSERT INTO t (a, b) SELECT '-2', null;"},
      {u"INSERT INTO t SELECT f(:a), :b", false, 2, u"INSERT INTO t SELECT f($1), $2;INSERT INTO t SELECT f($3), $4;"},
      {u"UPDATE t SET a = :a WHERE b = :b", false, 2,
       u"UPDATE t SET a = $1 WHERE b = $2;UPDATE t SET a = $3 WHERE b = $4;"},
      {u"UPDATE t SET a = :a WHERE b = :b", true, 2,
       u"UPDATE t SET a = '1' WHERE b = 'o''ne';UPDATE t SET a = '-2' WHERE b = null;"},
      {u"INSERT INTO t VALUES (1);", false, 2, u"INSERT INTO t VALUES (1);INSERT INTO t VALUES (1);"},
      {u"INSERT INTO t VALUES (:a) RETURNING upper(x)", false, 2,
       u"INSERT INTO t VALUES ($1) RETURNING upper(x);INSERT INTO t VALUES ($2) RETURNING upper(x)"},
      {u"SELECT :a FROM t", false, 2, u""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TPgSQLCommand Command;
    Command.SetSQL(C.SQL);
    // The first parameter is an integer array, 1 then -2; a second one is text, o'ne then NULL.
    // The values appear only in the cases with ValuesAsText set. Elsewhere the row count drives
    // the numbering, which is why three rows work with arrays of two.
    for (Integer I = 0; I < Command.Params().Count(); ++I) {
      TParamDesc &P = *Command.Params().Items(I);
      P.SetDataType(I == 0 ? dtInt32 : dtWStr);
      P.SetArraySize(2);
      if (I == 0) {
        P.SetItemValue(0, 1);
        P.SetItemValue(1, -2);
      } else {
        P.SetItemValue(0, u"o'ne");
        P.SetItemNull(1, true);
      }
    }
    EXPECT_EQ(Utf8(Command.BuildBatchSQL(C.ValuesAsText, C.Count, 0)), Utf8(C.Expected));
  }
}

}  // namespace
}  // namespace qn

// The literal text of every value kind the parameter paths hand over, edge values included,
// in a batch of three rows (the value, a NULL, the value again) and in a single statement.
TEST(PgSQLCommand, LiteralTextOfEveryValueKind) {
  // One value has two expected texts because the builders treat integers differently: a batch row
  // quotes them, while a single statement writes them bare and puts brackets round negative ones.
  // The brackets matter in PostgreSQL, where a cast binds tighter than a minus sign and -- starts
  // a comment.
  struct TCase {
    Word DataType;
    Word SubDataType;
    // The smallest 32-bit and 64-bit values are written as a subtraction in the table, because C++
    // reads the minus sign apart from the digits, and the digits alone do not fit the signed type.
    Variant Value;
    const char *Batch;   // the value in a batch row (integers quoted)
    const char *Single;  // the value in a single statement
  };
  // Built from text, since a double holds about 17 significant digits and would lose the tail of
  // this 26-digit value.
  TBcd Big = StrToBcd(u"-12345678901234567890.000123");
  TBcd Small = StrToBcd(u"0.0001");
  // Non-ASCII text is written as the octal of its UTF-8 bytes, U+00E9 as \303\251, and control
  // characters likewise, tab as \011. Byte arrays are escaped twice, so byte 0 gives two
  // backslashes and 000, and byte 92 gives four backslashes. NaN and infinity are quoted because
  // SQL has no bare number for them. Currency counts ten-thousandths: -12345678 is -1234.5678.
  // Nanoseconds are cut to six digits, not rounded; rounding 999999999 would carry 9999-12-31 into
  // the next year.
  const TCase Cases[] = {
      {dtWStr, 0, Variant(u"plain"), "'plain'", "'plain'"},
      {dtWStr, 0, Variant(u""), "''", "''"},
      {dtWStr, 0, Variant(u"o'ne"), "'o''ne'", "'o''ne'"},
      {dtWStr, 0, Variant(u"back\\slash"), "'back\\\\slash'", "'back\\\\slash'"},
      {dtWStr, 0, Variant(u"'\\''\\\\"), "'''\\\\''''\\\\\\\\'", "'''\\\\''''\\\\\\\\'"},
      {dtWStr, 0, Variant(u"-- not a comment"), "'-- not a comment'", "'-- not a comment'"},
      {dtWStr, 0, Variant(u"caf\u00e9 \u20ac \U0001F600 o'k \\"),
       "'caf\\303\\251 \\342\\202\\254 \\360\\237\\230\\200 o''k \\\\'",
       "'caf\\303\\251 \\342\\202\\254 \\360\\237\\230\\200 o''k \\\\'"},
      {dtWStr, 0, Variant(u"tab\tline\nend\r"), "'tab\\011line\\012end\\015'", "'tab\\011line\\012end\\015'"},
      {dtAStr, 0, Variant("ansi 'q' \\"), "'ansi ''q'' \\\\'", "'ansi ''q'' \\\\'"},
      {dtAStr, 0, Variant("caf\xc3\xa9"), "'caf\\303\\251'", "'caf\\303\\251'"},
      {dtInt8, 0, Variant(-128), "'-128'", "(-128)"},
      {dtInt16, 0, Variant(-32768), "'-32768'", "(-32768)"},
      {dtInt32, 0, Variant(2147483647), "'2147483647'", "2147483647"},
      {dtInt32, 0, Variant(-2147483647 - 1), "'-2147483648'", "(-2147483648)"},
      {dtInt32, 0, Variant(0), "'0'", "0"},
      {dtInt64, 0, Variant(Int64(-9223372036854775807LL - 1)), "'-9223372036854775808'", "(-9223372036854775808)"},
      {dtInt64, 0, Variant(Int64(9223372036854775807LL)), "'9223372036854775807'", "9223372036854775807"},
      {dtUInt8, 0, Variant(255), "'255'", "255"},
      {dtUInt16, 0, Variant(65535), "'65535'", "65535"},
      {dtUInt32, 0, Variant(Int64(4294967295LL)), "'4294967295'", "4294967295"},
      {dtFloat, 0, Variant(0.1), "0.1", "0.1"},
      {dtFloat, 0, Variant(-2.5e-300), "(-2.5e-300)", "(-2.5e-300)"},
      {dtFloat, 0, Variant(5e-324), "5e-324", "5e-324"},
      {dtFloat, 0, Variant(1.7976931348623157e308), "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {dtFloat, 0, Variant(-0.0), "(-0)", "(-0)"},
      {dtFloat, 0, Variant(std::numeric_limits<double>::quiet_NaN()), "'NaN'", "'NaN'"},
      {dtFloat, 0, Variant(-std::numeric_limits<double>::infinity()), "'-Infinity'", "'-Infinity'"},
      {dtSingle, 0, Variant(1.5), "1.5", "1.5"},
      {dtBCD, 0, Variant::FromCurrency(-12345678), "(-1234.5678)", "(-1234.5678)"},
      {dtBCD, 0, Variant::FromCurrency(10000), "1", "1"},
      {dtFMTBCD, 0, Variant(Big), "(-12345678901234567890.000123)", "(-12345678901234567890.000123)"},
      {dtFMTBCD, 0, Variant(Small), "0.0001", "0.0001"},
      {dtDate, 0, Variant::FromDate(EncodeDate(2024, 2, 29)), "'2024-02-29'", "'2024-02-29'"},
      {dtDate, 0, Variant::FromDate(EncodeDate(1, 1, 1)), "'0001-01-01'", "'0001-01-01'"},
      {dtTime, 0, Variant::FromDate(EncodeTime(23, 59, 59, 999)), "'23:59:59.999000'", "'23:59:59.999000'"},
      {dtSQLTimeStamp, 0, Variant(TSQLTimeStamp{1999, 12, 31, 23, 59, 59, 123456000}), "'1999-12-31 23:59:59.123456'",
       "'1999-12-31 23:59:59.123456'"},
      {dtSQLTimeStamp, 0, Variant(TSQLTimeStamp{2000, 1, 1, 0, 0, 0, 0}), "'2000-01-01 00:00:00.000000'",
       "'2000-01-01 00:00:00.000000'"},
      {dtSQLTimeStamp, 0, Variant(TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999999999}), "'9999-12-31 23:59:59.999999'",
       "'9999-12-31 23:59:59.999999'"},
      {dtDateTime, 0, Variant::FromDate(EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)), "'2001-02-03 04:05:06.007000'",
       "'2001-02-03 04:05:06.007000'"},
      {dtBool, 0, Variant(true), "'t'", "'t'"},
      {dtBool, 0, Variant(false), "'f'", "'f'"},
      {dtGuid, 0, Variant(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"), "'{01234567-89AB-CDEF-0123-456789ABCDEF}'",
       "'{01234567-89AB-CDEF-0123-456789ABCDEF}'"},
      {dtBytes, 0, Variant(TBytes{0, 39, 92, 255, 65}), "'\\\\000''\\\\\\\\\\\\377A'", "'\\\\000''\\\\\\\\\\\\377A'"},
      {dtVarBytes, 0, Variant(TBytes{}), "''", "''"},
      {dtMemo, 0, Variant(u"memo 'x' \\"), "'memo ''x'' \\\\'", "'memo ''x'' \\\\'"},
      {dtWideMemo, 0, Variant(u"wide \u00e9 'x'"), "'wide \\303\\251 ''x'''", "'wide \\303\\251 ''x'''"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE("case " + std::to_string(&C - Cases) + ", kind " + std::to_string(C.DataType));
    TPgSQLCommand Batch;
    Batch.SetSQL(u"INSERT INTO t VALUES (:a)");
    TParamDesc &P = *Batch.Params().Items(0);
    P.SetDataType(C.DataType);
    P.SetSubDataType(C.SubDataType);
    P.SetArraySize(3);
    P.SetItemValue(0, C.Value);
    // The NULL between two equal values shows that a null row does not disturb the one after it.
    P.SetItemNull(1, true);
    P.SetItemValue(2, C.Value);
    const std::string Row = std::string("INSERT INTO t VALUES (") + C.Batch + ")";
    EXPECT_EQ(Utf8(Batch.BuildBatchSQL(true, 3, 0)), Row + ";INSERT INTO t VALUES (null);" + Row);

    TPgSQLCommand Single;
    // The literal after the marker checks that the text behind a replaced placeholder is kept,
    // even when the value is longer than $1.
    Single.SetSQL(u"SELECT :a, 'x'");
    TParamDesc &S = *Single.Params().Items(0);
    S.SetDataType(C.DataType);
    S.SetSubDataType(C.SubDataType);
    S.SetValue(C.Value);
    EXPECT_EQ(Utf8(Single.GetSQLWithValues()), std::string("SELECT ") + C.Single + ", 'x'");
  }
}

}  // namespace
}  // namespace qn
