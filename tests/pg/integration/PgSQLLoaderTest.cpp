// The COPY loader against the real server (plain role: Redshift has no COPY FROM STDIN):
// rows of many types in binary and text form compared with the same rows built by the
// server itself, CopyData messages of the block size, a failed load that leaves the
// connection usable, and the refusal on a Redshift connection.
#include <gtest/gtest.h>

#include <fstream>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLLoader.h"
#include "rowstore/MemData.h"
#include "runtime/SqlTimSt.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

// Loads rows into a PostgreSQL table through the COPY loader and checks the result from outside,
// with psql queries run in a separate session. The fixture opens the connection and keeps two
// matching row generators, one in SQL and one in C++, so the server itself can compare what was
// loaded with what it built. A load runs in a fixed order: columns are created or added, Prepare,
// PutColumnData row by row, DoLoad, then Finish. Tables carry the process id in their names, and
// each test drops its own at the end.
class PgLoader : public test::TTestServerTest {
 protected:
  // Opens a connection with the plain role, or with the Scram role plus the Redshift flag and
  // protocol 3.0. All properties are set before Connect, and the caller owns the connected object.
  std::unique_ptr<TPgSQLConnection> Make(bool Redshift) {
    const test::TTestRole &Role = Redshift ? Server().Scram : Server().Plain;
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Role.User));
    C->SetPassword(Utf8ToString(Role.Password));
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    if (Redshift) {
      C->SetProp(prRedshiftConnection, true);
      C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    }
    C->Connect(String());
    return C;
  }

  // Runs SQL as the plain role outside the loader's connection, so it sees only what that
  // connection has committed. A failing script is recorded as a test failure but does not stop the
  // test; the output is still returned.
  std::string Psql(const std::string &SQL) {
    const test::TPsqlResult R = test::RunPsql(Server(), Server().Plain, SQL);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  }

  // The order here is a contract: the case numbers in Value, the select list of ReferenceRows and
  // the column list expected from CopySQL all follow it.
  static constexpr const char *Columns =
      "(id int4, s int2, b int8, f float8, ok bool, t text, v varchar(20), d date, ts timestamp, "
      "n numeric(12,2), by bytea)";

  // The rows the server builds from i, the loader's reference.
  static std::string ReferenceRows(const std::string &Table, int Rows) {
    // Each expression must give the same value as the matching case of Value. For i = 300 the
    // bytea is built from hex 2c, 01 and 005c, the same bytes as 44, 1, 0, 92 there. The text
    // holds a tab, a backslash, a newline and a quote, since the first three need escaping in
    // COPY's text form.
    return "INSERT INTO " + Table +
           " SELECT i, (i % 30000 - 15000)::int2, i::int8 * 1000003, i / 8.0, i % 3 = 0, "
           "CASE WHEN i % 7 = 0 THEN NULL ELSE E'r\\t\\\\\\n''\\u00e9\\u20ac' || i END, 'v' || i, "
           "date '2000-01-01' + i % 10000, timestamp '2020-01-01' + make_interval(secs => i % 86400) + "
           "make_interval(days => i / 86400 % 28), (i / 4.0)::numeric(12,2), "
           "decode(lpad(to_hex(i & 255), 2, '0') || lpad(to_hex((i >> 8) & 255), 2, '0') || '005c', 'hex') "
           "FROM generate_series(1, " +
           std::to_string(Rows) + ") i";
  }

  // Row numbers start at 1 and columns at 0, and a row is filled completely before the next
  // begins. DoLoad comes after the last value, and Finish ends the COPY, so server errors can
  // surface as late as that call.
  static void Load(TPgSQLLoader &L, int Rows) {
    L.Prepare();
    for (int i = 1; i <= Rows; ++i) {
      const Integer ColCount = L.Columns().Count();
      for (Integer Col = 0; Col < ColCount; ++Col) {
        L.PutColumnData(Col, i, Value(Col, i));
      }
    }
    L.DoLoad();
    L.Finish();
  }

  // The C++ twin of ReferenceRows: the value of column Col in row i, with the column's position in
  // the table as the case number.
  static Variant Value(Integer Col, int i) {
    switch (Col) {
      case 0:
        return Variant(static_cast<Integer>(i));
      case 1:
        // The result stays inside int2: row 1 gives -14999, row 29999 gives 14999 and row 30000
        // wraps to -15000.
        return Variant(static_cast<int16_t>(i % 30000 - 15000));
      case 2:
        // The cast comes before the multiplication because row 30000 gives 30000090000, which does
        // not fit in 32 bits.
        return Variant(static_cast<Int64>(i) * 1000003);
      case 3:
        // Eighths are exact in binary floating point, so the comparison with the server's float8
        // needs no tolerance.
        return Variant(i / 8.0);
      case 4:
        return Variant(i % 3 == 0);
      case 5:
        return i % 7 == 0 ? Variant::Null() : Variant(u"r\t\\\n'\u00e9\u20ac" + IntToStr(i));
      case 6:
        return Variant(u"v" + IntToStr(i));
      case 7:
        // 36526 is 2000-01-01 on this scale, the start date used in the SQL.
        return Variant::FromDate(36526.0 + i % 10000);  // days since 1899-12-30
      case 8: {
        // Splits the second of the day into clock fields: row 3661 becomes 01:01:01. The day moves
        // on only after 86400 rows, so a load of 30000 rows stays on 1 January.
        const int Sec = i % 86400;
        TSQLTimeStamp T{2020,
                        1,
                        static_cast<Word>(1 + i / 86400 % 28),
                        static_cast<Word>(Sec / 3600),
                        static_cast<Word>(Sec / 60 % 60),
                        static_cast<Word>(Sec % 60),
                        0};
        return Variant(T);
      }
      case 9:
        // Quarters need at most two decimals, so numeric(12,2) stores them without rounding.
        return Variant(i / 4.0);
      default: {
        // The zero byte and the backslash (92) are there on purpose: one would cut a value handled
        // as a C string, the other is special in COPY's text form.
        TBytes B = {static_cast<uint8_t>(i & 255), static_cast<uint8_t>((i >> 8) & 255), 0, 92};
        return Variant(B);
      }
    }
  }
};

TEST_F(PgLoader, BinaryAndTextLoadsEqualTheServersOwnRows) {
  constexpr int Rows = 30000;
  auto C = Make(false);
  const std::string Suffix = std::to_string(getpid());
  const std::string Ref = "ld_ref_" + Suffix;
  Psql("DROP TABLE IF EXISTS " + Ref + "; CREATE TABLE " + Ref + " " + Columns + "; " + ReferenceRows(Ref, Rows));
  // Both forms use the same connection and the same reference table, so the second pass also shows
  // that a finished load leaves the connection ready for another.
  for (bool Text : {false, true}) {
    SCOPED_TRACE(Text ? "text" : "binary");
    const std::string T = std::string(Text ? "ld_text_" : "ld_bin_") + Suffix;
    Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T + " " + Columns);
    TPgSQLLoader L;
    L.SetConnection(C.get());
    L.SetTableName(Utf8ToString(T));
    L.SetTextMode(Text);
    L.CreateColumns();
    ASSERT_EQ(L.Columns().Count(), 11);
    // CopySQL takes true for the binary form, hence the negation.
    EXPECT_EQ(L.CopySQL(!Text), Utf8ToString("COPY " + std::string(Text ? "" : "BINARY ") + T +
                                             "(id, s, b, f, ok, t, v, d, ts, n, by) FROM STDIN"));
    Load(L, Rows);
    EXPECT_EQ(L.LoadedRows(), Rows);
    EXPECT_EQ(L.IsTextMode(), Text);
    // Full blocks of at least the block size: far fewer messages than rows.
    EXPECT_GT(L.CopyDataMessages(), 10);
    // With 30000 rows the limit is 1500 messages, so sending one message per row would fail here.
    EXPECT_LT(L.CopyDataMessages(), Rows / 20);
    EXPECT_EQ(Psql("SELECT count(*) FROM " + T), std::to_string(Rows));
    // EXCEPT ALL counts duplicates and treats NULLs as equal. It finds only rows missing from its
    // right side, so the query runs in both directions.
    EXPECT_EQ(Psql("SELECT count(*) FROM (SELECT * FROM " + Ref + " EXCEPT ALL SELECT * FROM " + T + ") x"), "0");
    EXPECT_EQ(Psql("SELECT count(*) FROM (SELECT * FROM " + T + " EXCEPT ALL SELECT * FROM " + Ref + ") x"), "0");
    // Every seventh row has a NULL text: 30000 / 7 gives 4285.
    EXPECT_EQ(Psql("SELECT count(*) FROM " + T + " WHERE t IS NULL"), std::to_string(Rows / 7));
    Psql("DROP TABLE " + T);
  }
  Psql("DROP TABLE " + Ref);
}

TEST_F(PgLoader, RowOrderChecksAndBlankValues) {
  auto C = Make(false);
  const std::string T = "ld_order_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T + " (a int, b text)");
  // Column b is left out of row 2. With blank values it becomes NULL; without them it keeps the
  // "x" of row 1.
  for (bool Blank : {true, false}) {
    SCOPED_TRACE(Blank ? "blank values" : "repeated values");
    Psql("TRUNCATE " + T);
    TPgSQLLoader L;
    L.SetConnection(C.get());
    L.SetTableName(Utf8ToString(T));
    L.SetUseBlankValues(Blank);
    L.CreateColumns();
    EXPECT_THROW(L.PutColumnData(0, 1, Variant(1)), Exception) << "not prepared";
    L.Prepare();
    L.PutColumnData(0, 1, Variant(1));
    L.PutColumnData(1, 1, Variant(u"x"));
    try {
      // Rows may only follow one another without gaps. The refusal does not spoil the load, since
      // row 2 is still accepted below.
      L.PutColumnData(0, 3, Variant(3));
      ADD_FAILURE() << "row 3 after row 1";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"Invalid row number");
    }
    try {
      // Column numbers are zero-based, so a table of two columns ends at 1.
      L.PutColumnData(2, 2, Variant(3));
      ADD_FAILURE() << "column 2 of 2";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"Invalid column number");
    }
    L.PutColumnData(0, 2, Variant(2));  // b not given
    L.DoLoad();
    L.Finish();
    EXPECT_EQ(Psql("SELECT string_agg(a || ':' || coalesce(b, 'NULL'), ',' ORDER BY a) FROM " + T),
              Blank ? "1:x,2:NULL" : "1:x,2:x");
  }
  TPgSQLLoader Blank;
  Blank.SetConnection(C.get());
  // A name made only of spaces counts as no name, and Prepare reports it.
  Blank.SetTableName(u"   ");
  try {
    Blank.Prepare();
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"TableName must be defined");
  }
  Psql("DROP TABLE " + T);
}

// A text-mode load writes a column a row leaves unset as NULL, whatever its type: never
// the type's zero or an empty text.
TEST_F(PgLoader, TextModeStoresNullForColumnsARowLeavesUnset) {
  auto C = Make(false);
  const std::string T = "ld_unset_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T +
       " (id int, i int, t text, v varchar(10), ok bool, d date, n numeric(6,2), f float8, by bytea)");
  TPgSQLLoader L;
  L.SetConnection(C.get());
  L.SetTableName(Utf8ToString(T));
  L.SetTextMode(true);
  L.CreateColumns();
  ASSERT_EQ(L.Columns().Count(), 9);
  L.Prepare();
  // Entry n - 1 belongs to column n, because column 0 is the id and is always given.
  const Variant Full[] = {Variant(7),   Variant(u"x"), Variant(u"y"),        Variant(true), Variant::FromDate(36526.0),
                          Variant(1.5), Variant(2.5),  Variant(TBytes{1, 2})};
  // Row 1 gives every column; row 2 only its id; row n + 2 leaves column n unset.
  const int Rows = 2 + static_cast<int>(std::size(Full));
  for (int Row = 1; Row <= Rows; ++Row) {
    L.PutColumnData(0, Row, Variant(Row));
    for (Integer Col = 1; Col < 9; ++Col) {
      // Row 5 skips column 3, which is v, and so shows "f,f,t,f,f,f,f,f" in the result. Row 2
      // matches neither condition and gets no value besides its id.
      if (Row == 1 || (Row > 2 && Row - 2 != Col)) {
        L.PutColumnData(Col, Row, Full[Col - 1]);
      }
    }
  }
  L.DoLoad();
  L.Finish();
  // concat_ws prints booleans as t and f, which gives one flag per column in table order.
  const std::string Nulls =
      "concat_ws(',', i IS NULL, t IS NULL, v IS NULL, ok IS NULL, d IS NULL, n IS NULL, "
      "f IS NULL, by IS NULL)";
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || " + Nulls + ", ' ' ORDER BY id) FROM " + T),
            "1:f,f,f,f,f,f,f,f 2:t,t,t,t,t,t,t,t 3:t,f,f,f,f,f,f,f 4:f,t,f,f,f,f,f,f 5:f,f,t,f,f,f,f,f "
            "6:f,f,f,t,f,f,f,f 7:f,f,f,f,t,f,f,f 8:f,f,f,f,f,t,f,f 9:f,f,f,f,f,f,t,f 10:f,f,f,f,f,f,f,t");
  Psql("DROP TABLE " + T);
}

// The columns come from the table: numbers carry precision and scale, other types their
// length and buffer size; a column added by hand learns its field number by name.
TEST_F(PgLoader, ColumnsDescribeTheTable) {
  auto C = Make(false);
  const std::string T = "ld_cols_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T + " (n numeric(12,2), v varchar(20), i int4, d float8)");
  TPgSQLLoader L;
  L.SetConnection(C.get());
  L.SetTableName(Utf8ToString(T));
  L.CreateColumns();
  ASSERT_EQ(L.Columns().Count(), 4);
  // The table's column is n; looking it up as N shows that names match regardless of case.
  const TRkLoaderColumn &N = *L.Columns().GetColumnByName(u"N");
  EXPECT_EQ(N.ActualFieldNo(), 0);
  EXPECT_EQ(N.Precision(), 12);
  EXPECT_EQ(N.Scale(), 2);
  EXPECT_EQ(N.Size(), 0);
  const TRkLoaderColumn &V = *L.Columns().GetColumnByName(u"v");
  EXPECT_EQ(V.ActualFieldNo(), 1);
  EXPECT_EQ(V.Size(), 20);
  EXPECT_GE(V.DataSize(), 21);
  EXPECT_EQ(V.Precision(), 0);
  for (const char16_t *Name : {u"i", u"d"}) {
    const TRkLoaderColumn &Num = *L.Columns().GetColumnByName(Name);
    EXPECT_EQ(Num.Size(), 0) << StringToUtf8(Name);
    EXPECT_EQ(Num.DataSize(), 0) << StringToUtf8(Name);
  }
  TPgSQLLoader Hand;
  Hand.SetConnection(C.get());
  Hand.SetTableName(Utf8ToString(T));
  Hand.AddColumn(u"d", dtFloat);
  Hand.AddColumn(u"missing", dtInt32);
  Hand.CheckColumnsInfo();
  // The hand-made list has its own order: d is first in it but is field 3 of the table. A name the
  // table lacks gets -1 instead of an error.
  EXPECT_EQ(Hand.Columns().GetColumn(0)->ActualFieldNo(), 3);
  EXPECT_EQ(Hand.Columns().GetColumn(1)->ActualFieldNo(), -1);
  Psql("DROP TABLE " + T);
}

TEST_F(PgLoader, FailedAndAbandonedLoadsLeaveTheConnectionUsable) {
  auto C = Make(false);
  const std::string T = "ld_fail_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T + " (a int NOT NULL)");
  {
    TPgSQLLoader L;
    L.SetConnection(C.get());
    L.SetTableName(Utf8ToString(T));
    L.SetTextMode(true);
    L.CreateColumns();
    L.Prepare();
    L.PutColumnData(0, 1, Variant(1));
    // The client accepts the NULL; the NOT NULL constraint is checked by the server, so the error
    // arrives in Finish. 23502 is the SQLSTATE for a not-null violation.
    L.PutColumnData(0, 2, Variant::Null());
    L.DoLoad();
    try {
      L.Finish();
      ADD_FAILURE() << "no error";
    } catch (const EPgError &E) {
      EXPECT_EQ(E.ErrorCode(), u"23502") << StringToUtf8(E.Message());
    }
  }
  {
    // The inner scope matters: the loader's destructor has to run before the protocol state is
    // checked below.
    TPgSQLLoader L;
    L.SetConnection(C.get());
    L.SetTableName(Utf8ToString(T));
    L.CreateColumns();
    L.Prepare();
    L.PutColumnData(0, 1, Variant(5));
    L.PutColumnData(0, 2, Variant(6));
    // Given up before Finish: the server rolls the rows back.
  }
  EXPECT_EQ(C->GetProtocol()->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  C->ExecuteSQL(u"INSERT INTO " + Utf8ToString(T) + u" VALUES (7)");
  // Only 7 remains. Row 1 of the failed load is gone together with the bad row, because COPY is a
  // single statement, and 5 and 6 went with the abandoned one.
  EXPECT_EQ(Psql("SELECT string_agg(a::text, ',') FROM " + T), "7");
  Psql("DROP TABLE " + T);
}

TEST_F(PgLoader, RedshiftConnectionsAreRefusedBeforeAnythingIsSent) {
  auto C = Make(true);
  TPgSQLLoader L;
  L.SetConnection(C.get());
  L.SetTableName(u"anything");
  // The column is added by hand because the table does not exist; Prepare has to refuse before
  // that matters.
  L.AddColumn(u"a", 0);
  try {
    L.Prepare();
    ADD_FAILURE() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.Message(), u"COPY FROM STDIN is not supported by Redshift");
  }
  // The refusal leaves the session in order, so an ordinary query still runs.
  C->ExecuteSQL(u"SELECT 1");
}

}  // namespace
}  // namespace qn
