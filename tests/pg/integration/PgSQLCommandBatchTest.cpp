// Batch execution of the PostgreSQL command against the real server: on a Redshift
// connection the rows go as INSERT statements with literal values in one simple query; on
// a plain server a multi-row INSERT is prepared once per chunk size with bound values;
// UPDATE batches repeat the statement; a failing row leaves none of the batch.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string Utf8(const String &S) { return StringToUtf8(S); }

// Each test opens its own connection through Make, so the temp tables it creates belong to that
// session and a name can be used again by another test. Commands are filled row by row through
// Fill, results are read back through Query on the same session, and LogOf shows what really went
// over the wire.
class PgCommandBatch : public test::TTestServerTest {
 protected:
  // Both kinds talk to the same server; the flag picks the role to log in with and, for Redshift,
  // the extra properties. Every property is set before Connect, which opens the session with them.
  // The caller owns the connection.
  std::unique_ptr<TPgSQLConnection> Make(bool Redshift) {
    const test::TTestRole &Role = Redshift ? Server().Scram : Server().Plain;
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Role.User));
    C->SetPassword(Utf8ToString(Role.Password));
    C->SetProp(prUseUnicode, true);
    if (Redshift) {
      C->SetProp(prRedshiftConnection, true);
      C->SetProp(prCharset, u"UTF8");
      C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    }
    C->Connect(String());
    return C;
  }

  // Fill: parameter I gets the rows of column I (Null items are SQL NULL).
  static void Fill(TPgSQLCommand &C, const std::vector<Word> &Types, const std::vector<std::vector<Variant>> &Rows) {
    // Turns rows into one array per parameter: {{1, "a"}, {2, "b"}} gives parameter 0 the items 1
    // and 2 and parameter 1 the items "a" and "b". Types follow the order of the markers in the
    // SQL, and each row needs at least as many values as there are types, since the index is not
    // checked.
    for (size_t I = 0; I < Types.size(); ++I) {
      TParamDesc &P = *C.Params().Items(static_cast<Integer>(I));
      P.SetDataType(Types[I]);
      // The size comes before the items, because the loop below writes indexes 0 to Rows.size() -
      // 1. Filling the same command again with fewer rows also shrinks the array, which the check
      // for too many rows relies on.
      P.SetArraySize(static_cast<Integer>(Rows.size()));
      for (size_t R = 0; R < Rows.size(); ++R) {
        if (Rows[R][I].IsNull()) {
          P.SetItemNull(static_cast<Integer>(R), true);
        } else {
          P.SetItemValue(static_cast<Integer>(R), Rows[R][I]);
        }
      }
    }
  }

  // Query: the single text value of SQL, read through an output parameter.
  static String Query(TPgSQLConnection &C, const String &SQL) {
    TPgSQLCommand Q;
    Q.SetConnection(&C);
    Q.SetSQL(SQL);
    // The SQL has no marker for this parameter, so it is added by hand and takes the first column
    // of the result; its name plays no part in the text.
    TParamDesc *Out = Q.AddParam();
    Out->SetName(u"out");
    Out->SetDataType(dtWStr);
    Out->SetParamType(TParamDirection::pdOutput);
    Q.Execute();
    return Out->GetNull() ? String(u"<null>") : Out->GetValue().AsString();
  }

  // LogOf: the lines the server logged for a backend from Part on, once there is one (the
  // log is written asynchronously). A process id comes back on a busy machine: only the
  // last session with it counts.
  std::vector<std::string> LogOf(Integer Pid, const std::string &Part) {
    std::vector<std::string> Result;
    // Rereads the whole log up to 200 times with 50 ms between attempts, so about ten seconds pass
    // before an empty result comes back. The loop stops at the first attempt that finds a line and
    // does not wait for later ones; a caller that needs a complete list must first wait for
    // something logged after it.
    for (int Attempt = 0; Attempt < 200 && Result.empty(); ++Attempt) {
      if (Attempt > 0) {
        std::this_thread::sleep_for(50ms);
      }
      std::ifstream In(Server().ServerLog);
      std::string Line;
      // The brackets keep process 123 from matching the lines of process 1234.
      const std::string Tag = "[" + std::to_string(Pid) + "]";
      while (std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        if (Line.find("LOG:  connection received") != std::string::npos) {
          Result.clear();
        } else if (Line.find(Part) != std::string::npos) {
          // Cutting the line at Part drops the log prefix, so callers can compare the statement
          // text exactly.
          Result.push_back(Line.substr(Line.find(Part)));
        }
      }
    }
    return Result;
  }
};

TEST_F(PgCommandBatch, RedshiftRowsGoAsLiteralInsertsInOneQuery) {
  auto C = Make(true);
  C->ExecuteSQL(u"CREATE TEMP TABLE b(id int NOT NULL, v text, f float8, n int8)");
  // The command keeps using the connection it is given, so it is declared after the connection and
  // destroyed before it.
  TPgSQLCommand Insert;
  Insert.SetConnection(C.get());
  Insert.SetSQL(u"INSERT INTO b VALUES (:id, :v, :f, :n)");
  const double Max = std::numeric_limits<double>::max();
  // The rows cover the forms a literal can take: quotes and backslashes in text, the ends of the
  // int64 and double ranges, NULL, and an empty string that must stay different from NULL.
  Fill(Insert, {dtInt32, dtWStr, dtFloat, dtInt64},
       {{Variant(1), Variant(u"it's; DROP TABLE b; --"), Variant(0.1), Variant(std::numeric_limits<Int64>::min())},
        {Variant(2), Variant(u"back\\slash\\"), Variant(-Max), Variant(std::numeric_limits<Int64>::max())},
        {Variant(3), Variant::Null(), Variant::Null(), Variant::Null()},
        {Variant(4), Variant(u""), Variant(1e-300), Variant(-1)}});
  Insert.ExecuteBatch(4);
  EXPECT_EQ(Insert.RowsAffected(), 4);
  EXPECT_EQ(Insert.ParamsProcessed(), 4);
  // string_agg skips NULL, hence the coalesce for row 3. Row 4 holds an empty string, so the
  // expected text ends in a bar with nothing after it.
  EXPECT_EQ(Utf8(Query(*C, u"SELECT string_agg(coalesce(v, '<null>'), '|' ORDER BY id) FROM b")),
            "it's; DROP TABLE b; --|back\\slash\\|<null>|");
  // Each half has its own coalesce because joining NULL with || makes the whole item NULL, and
  // string_agg would then drop the row.
  EXPECT_EQ(Utf8(Query(*C,
                       u"SELECT string_agg(coalesce(f::text, '-') || '/' || coalesce(n::text, '-'), '|' "
                       u"ORDER BY id) FROM b")),
            "0.1/-9223372036854775808|-1.7976931348623157e+308/9223372036854775807|-/-|1e-300/-1");
  const auto Sent = LogOf(C->GetProcessID(), "INSERT INTO b VALUES");
  ASSERT_EQ(Sent.size(), 1u) << "one simple query";
  // Integers go in quotes, a negative double in brackets and a positive one bare. Each backslash
  // of the value is doubled on the wire, which takes four in the C++ text; the query above read
  // back a single one.
  EXPECT_EQ(Sent[0],
            "INSERT INTO b VALUES ('1', 'it''s; DROP TABLE b; --', 0.1, '-9223372036854775808');"
            "INSERT INTO b VALUES ('2', 'back\\\\slash\\\\', (-1.7976931348623157e+308), '9223372036854775807');"
            "INSERT INTO b VALUES ('3', null, null, null);"
            "INSERT INTO b VALUES ('4', '', 1e-300, '-1')");

  // Repeated statements, summed.
  TPgSQLCommand Update;
  Update.SetConnection(C.get());
  Update.SetSQL(u"UPDATE b SET v = :v WHERE id >= :id");
  // The columns follow the markers in the text, so v comes first and id second.
  Fill(Update, {dtWStr, dtInt32}, {{Variant(u"x"), Variant(3)}, {Variant(u"y"), Variant(1)}});
  Update.ExecuteBatch(2);
  // The first statement changes ids 3 and 4, the second all four rows: 2 + 4 = 6. Running them in
  // the other order would leave "yyxx" in the table instead of "yyyy".
  EXPECT_EQ(Update.RowsAffected(), 6);
  EXPECT_EQ(Utf8(Query(*C, u"SELECT string_agg(v, '' ORDER BY id) FROM b")), "yyyy");

  // A row the table refuses leaves none of the batch behind.
  Fill(Insert, {dtInt32, dtWStr, dtFloat, dtInt64},
       {{Variant(5), Variant(u"a"), Variant(1.0), Variant(1)},
        {Variant::Null(), Variant(u"b"), Variant(2.0), Variant(2)}});
  // Row 5 is valid, but the second row breaks NOT NULL on id. Row 5 has to go with it, so the
  // count below stays at 4.
  EXPECT_THROW(Insert.ExecuteBatch(2), EPgError);
  EXPECT_EQ(Insert.RowsAffected(), 0);
  EXPECT_EQ(Utf8(Query(*C, u"SELECT count(*) FROM b")), "4");
  // More rows than the parameters hold.
  try {
    // The last Fill left arrays of two items, so a third row has no values.
    Insert.ExecuteBatch(3);
    ADD_FAILURE() << "executed";
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "Invalid batch parameters count");
  }
}

TEST_F(PgCommandBatch, PlainServerPreparesOneMultiRowInsertPerChunkSize) {
  auto C = Make(false);
  C->ExecuteSQL(u"CREATE TEMP TABLE pb(a int, b text)");
  TPgSQLCommand Insert;
  Insert.SetConnection(C.get());
  Insert.SetSQL(u"INSERT INTO pb (a, b) VALUES (:a, :b)");
  Fill(Insert, {dtInt32, dtWStr},
       {{Variant(1), Variant(u"o'ne")}, {Variant(2), Variant::Null()}, {Variant(3), Variant(u"th\\ree")}});
  Insert.Prepare();
  Insert.ExecuteBatch(3);
  EXPECT_EQ(Insert.RowsAffected(), 3);
  // The multi-row statement lives in a separate command inside Insert. The pointer is taken once
  // and used for all later checks, so the test also relies on that command object staying the same
  // across batches.
  auto *Batch = dynamic_cast<TPgSQLCommand *>(Insert.GetBatchCommand());
  ASSERT_NE(Batch, nullptr);
  // Markers are numbered on through the rows: with two columns, row R counted from 0 gets $(2R +
  // 1) and $(2R + 2), so the third row has $5 and $6.
  EXPECT_EQ(Utf8(Batch->SQL()), "INSERT INTO pb (a, b) VALUES ($1, $2),($3, $4),($5, $6)");
  ASSERT_TRUE(Batch->GetPrepared());
  const TPgSQLStatement *First = Batch->Statement();
  Insert.ExecuteBatch(3);
  EXPECT_EQ(Batch->Statement(), First) << "a batch of the same size reuses the statement";
  // Two rows starting at index 1, which are the rows with a = 2 and a = 3. The new row count needs
  // a different text, so the statement is built again with two groups.
  Insert.ExecuteBatch(2, 1);
  EXPECT_EQ(Utf8(Batch->SQL()), "INSERT INTO pb (a, b) VALUES ($1, $2),($3, $4)");
  EXPECT_EQ(Insert.RowsAffected(), 2);
  // Row 1 went in with the two full batches, rows 2 and 3 also with the partial one: two, three
  // and three copies.
  EXPECT_EQ(Utf8(Query(*C, u"SELECT string_agg(a || ':' || coalesce(b, '-'), ',' ORDER BY a, b) FROM pb")),
            "1:o'ne,1:o'ne,2:-,2:-,2:-,3:th\\ree,3:th\\ree,3:th\\ree");
  // Unpreparing the outer command must reach the inner batch command as well.
  Insert.Unprepare();
  EXPECT_FALSE(Batch->GetPrepared());
}

TEST_F(PgCommandBatch, ASplitBatchInAnOpenTransactionUsesASavepointOnlyWhereTheServerHasThem) {
  // Ten markers a row: 65535 markers a statement take 6553 rows, so 7000 rows go in chunks.
  constexpr Integer Rows = 7000;
  constexpr Integer Columns = 10;
  std::vector<std::vector<Variant>> Values(Rows, std::vector<Variant>(Columns));
  for (Integer R = 0; R < Rows; ++R) {
    for (Integer K = 0; K < Columns; ++K) {
      // Every cell gets its own number, row 2 column 3 being 23; the largest is 69999, which fits
      // an int column.
      Values[static_cast<size_t>(R)][static_cast<size_t>(K)] = Variant(R * Columns + K);
    }
  }
  for (const bool Redshift : {false, true}) {
    SCOPED_TRACE(Redshift ? "Redshift" : "PostgreSQL");
    auto C = Make(Redshift);
    C->ExecuteSQL(
        u"CREATE TEMP TABLE sb(a0 int, a1 int, a2 int, a3 int, a4 int, a5 int, a6 int, a7 int, a8 int, "
        u"a9 int)");
    TPgSQLCommand Insert;
    Insert.SetConnection(C.get());
    Insert.SetSQL(u"INSERT INTO sb VALUES (:a0, :a1, :a2, :a3, :a4, :a5, :a6, :a7, :a8, :a9)");
    Fill(Insert, std::vector<Word>(Columns, dtInt32), Values);
    TRkTransaction &T = C->GetInternalTransaction();
    // The transaction is opened before the batch, so the batch runs inside work it does not own
    // and may not commit or roll back as a whole.
    T.StartTransaction();
    Insert.ExecuteBatch(Rows);
    EXPECT_EQ(Insert.RowsAffected(), Rows);
    // This statement only marks the end of the batch in the log. The backend logs its statements
    // in order, so once this line can be read, the savepoint lines before it can be too.
    C->ExecuteSQL(u"SELECT 'qn-split-batch-done'");
    T.Commit();
    // Column a9 holds 10R + 9, so the sum is 10 * (6999 * 7000 / 2) + 9 * 7000 = 245028000; a
    // chunk lost or sent twice would change both numbers.
    EXPECT_EQ(Utf8(Query(*C, u"SELECT count(*) || '/' || sum(a9) FROM sb")), "7000/245028000");
    // What went to the server about savepoints, in order, once the batch is in the log.
    ASSERT_FALSE(LogOf(C->GetProcessID(), "qn-split-batch-done").empty());
    std::vector<std::string> Savepoints;
    for (const std::string &Line : LogOf(C->GetProcessID(), "statement: ")) {
      if (Line.find("SAVEPOINT") != std::string::npos) {
        // "statement: " is 11 characters long and LogOf starts each line with it. Taking the text
        // from there up to the savepoint's name leaves just the command, such as "RELEASE
        // SAVEPOINT ".
        Savepoints.push_back(Line.substr(11, Line.find("SAVEPOINT_BU_") - 11));
      }
    }
    if (Redshift) {
      EXPECT_EQ(Savepoints, std::vector<std::string>{});
    } else {
      // One pair is expected for the whole batch, not one for each chunk.
      EXPECT_EQ(Savepoints, (std::vector<std::string>{"SAVEPOINT ", "RELEASE SAVEPOINT "}));
    }
    C->Disconnect();
  }
}

TEST_F(PgCommandBatch, ReturnedValuesOfEveryRowReachTheOutputParameter) {
  for (bool Redshift : {true, false}) {
    SCOPED_TRACE(Redshift ? "redshift" : "plain");
    auto C = Make(Redshift);
    C->ExecuteSQL(u"CREATE TEMP TABLE rr(id int, v text)");
    TPgSQLCommand Insert;
    Insert.SetConnection(C.get());
    Insert.SetSQL(u"INSERT INTO rr VALUES (:id, :v) RETURNING id * 10, upper(v)");
    Fill(Insert, {dtInt32, dtWStr},
         {{Variant(1), Variant(u"a")}, {Variant(2), Variant(u"b")}, {Variant(3), Variant(u"c")}});
    // Output parameters are added after the two inputs and take the RETURNING columns in the order
    // they were added. Each needs an array as long as the batch, one item for each inserted row.
    TParamDesc *Tens = Insert.AddParam();
    Tens->SetName(u"tens");
    Tens->SetDataType(dtInt32);
    Tens->SetParamType(TParamDirection::pdOutput);
    Tens->SetArraySize(3);
    TParamDesc *Upper = Insert.AddParam();
    Upper->SetName(u"upper");
    Upper->SetDataType(dtWStr);
    Upper->SetParamType(TParamDirection::pdOutput);
    Upper->SetArraySize(3);
    Insert.ExecuteBatch(3);
    EXPECT_EQ(Insert.RowsAffected(), 3);
    for (Integer R = 0; R < 3; ++R) {
      SCOPED_TRACE(R);
      EXPECT_EQ(Tens->GetItemValue(R).AsInteger(), (R + 1) * 10);
      EXPECT_EQ(Utf8(Upper->GetItemValue(R).AsString()), std::string(1, static_cast<char>('A' + R)));
    }
  }
}

TEST_F(PgCommandBatch, UnreadResultsOfABatchAreDrained) {
  auto C = Make(true);
  C->ExecuteSQL(u"CREATE TEMP TABLE ur(id int)");
  TPgSQLCommand Insert;
  Insert.SetConnection(C.get());
  Insert.SetSQL(u"INSERT INTO ur VALUES (:id) RETURNING id");
  Fill(Insert, {dtInt32}, {{Variant(1)}, {Variant(2)}, {Variant(3)}});
  // The command has no output parameter, so nobody reads the three returned rows. The batch itself
  // must clear them off the connection, or the statements below would meet leftover results.
  Insert.ExecuteBatch(3);
  EXPECT_EQ(Insert.RowsAffected(), 3);
  C->ExecuteSQL(u"SELECT 1; SELECT 2");
  EXPECT_EQ(Utf8(Query(*C, u"SELECT count(*) FROM ur")), "3") << "the engine is ready again";
}

TEST_F(PgCommandBatch, ARecordSetRunsParameterArraysAsBatches) {
  auto C = Make(true);
  C->ExecuteSQL(u"CREATE TEMP TABLE rb(a int, b text)");
  TPgSQLRecordSet R;
  R.SetConnection(C.get());
  R.SetSQL(u"INSERT INTO rb VALUES (:a, :b)");
  // The record set hands out its command as a base type; the cast relies on a PostgreSQL record
  // set creating a PostgreSQL command.
  auto &Command = static_cast<TPgSQLCommand &>(R.GetCommand());
  std::vector<std::vector<Variant>> Rows;
  for (Integer I = 0; I < 1000; ++I) {
    Rows.push_back({Variant(I), Variant(u"row '" + IntToStr(I) + u"'")});
  }
  Fill(Command, {dtInt32, dtWStr}, Rows);
  for (Integer Round = 0; Round < 2; ++Round) {
    R.ExecCommand(1000, 0);
    EXPECT_EQ(Command.RowsAffected(), 1000);
  }
  // The second argument is the first row to use, so this sends rows 990 to 999 from the arrays
  // that are still filled.
  R.ExecCommand(10, 990);
  EXPECT_EQ(Command.RowsAffected(), 10);
  // 1000 + 1000 + 10 rows, but only 1000 different values of a, since every round repeats rows of
  // the same arrays.
  EXPECT_EQ(Utf8(Query(*C, u"SELECT count(*) || '/' || count(DISTINCT a) || '/' || max(b) FROM rb")),
            "2010/1000/row '999'");
}

}  // namespace
}  // namespace qn
