// The COPY loader against the parameter-array INSERT: a million rows of eight columns
// (int4, int8, float8, varchar(32), date, timestamp, bool, numeric(18,4)) into a table of
// the test server's plain role, in binary and in text COPY form, and as INSERTs of arrays
// of 1000 parameter rows inside one transaction. Uses the server of
// $QUILLONAR_TEST_SERVER_ENV, else starts one with the test fixture; skips when neither
// works. Run it from a release build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "BenchConnection.h"
#include "BenchServer.h"
#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLLoader.h"
#include "runtime/SqlTimSt.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

constexpr Integer RowCount = 1000000;
constexpr Integer ArrayRows = 1000;
constexpr Integer ColumnCount = 8;
const char *const Table = "qn_bench_load";

bench::TBenchServer &Server() {
  static bench::TBenchServer S("qn-bench-ld-");
  return S;
}

std::unique_ptr<TPgSQLConnection> Connect(const test::TTestServerEnv &E) { return bench::Connect(E, E.Plain, false); }

void NewTable(TPgSQLConnection &C) {
  C.ExecuteSQL(Utf8ToString(std::string("DROP TABLE IF EXISTS ") + Table));
  C.ExecuteSQL(Utf8ToString(std::string("CREATE TABLE ") + Table +
                            " (i4 int4, i8 int8, f float8, v32 varchar(32), d date, ts timestamp, b bool, "
                            "n numeric(18,4))"));
}

Variant Value(Integer Col, Integer I) {
  switch (Col) {
    case 0:
      return Variant(I);
    case 1:
      return Variant(static_cast<Int64>(I) * 1000003);
    case 2:
      return Variant(I / 8.0);
    case 3:
      return Variant(u"name-" + IntToStr(I));
    case 4:
      return Variant::FromDate(36526.0 + I % 10000);
    case 5: {
      const Integer S = I % 86400;
      return Variant(TSQLTimeStamp{2020, 1, static_cast<Word>(1 + I / 86400 % 28), static_cast<Word>(S / 3600),
                                   static_cast<Word>(S / 60 % 60), static_cast<Word>(S % 60), 0});
    }
    case 6:
      return Variant(I % 2 == 0);
    default:
      return Variant(I / 4.0);
  }
}

const Word Types[ColumnCount] = {dtInt32, dtInt64, dtFloat, dtWStr, dtDate, dtSQLTimeStamp, dtBool, dtFloat};

// EachRunOnAFreshTable: Load runs once per iteration on a table made again outside the
// timing, and the rows it answers are the items processed.
template <class TLoad>
void EachRunOnAFreshTable(benchmark::State &State, TLoad Load) {
  if (!Server().Env) {
    State.SkipWithError("no test server (install postgresql-15 or set QUILLONAR_TEST_SERVER_ENV)");
    return;
  }
  std::unique_ptr<TPgSQLConnection> C = Connect(*Server().Env);
  Int64 Rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    NewTable(*C);
    State.ResumeTiming();
    Rows += Load(*C);
  }
  State.SetItemsProcessed(Rows);
}

void BM_LoaderMillionRows(benchmark::State &State) {
  EachRunOnAFreshTable(State, [&](TPgSQLConnection &C) -> Int64 {
    TPgSQLLoader L;
    L.SetConnection(&C);
    L.SetTableName(Utf8ToString(Table));
    L.SetTextMode(State.range(0) != 0);
    L.CreateColumns();
    L.Prepare();
    for (Integer I = 1; I <= RowCount; ++I) {
      for (Integer Col = 0; Col < ColumnCount; ++Col) {
        L.PutColumnData(Col, I, Value(Col, I));
      }
    }
    L.DoLoad();
    L.Finish();
    return L.LoadedRows();
  });
}
BENCHMARK(BM_LoaderMillionRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ParamArrayInsertMillionRows(benchmark::State &State) {
  EachRunOnAFreshTable(State, [](TPgSQLConnection &C) -> Int64 {
    TPgSQLCommand Insert;
    Insert.SetConnection(&C);
    Insert.SetSQL(Utf8ToString(std::string("INSERT INTO ") + Table + " VALUES (:i4, :i8, :f, :v32, :d, :ts, :b, :n)"));
    TRkTransaction &T = C.GetInternalTransaction();
    T.StartTransaction();
    Int64 Rows = 0;
    for (Integer Base = 0; Base < RowCount; Base += ArrayRows) {
      for (Integer Col = 0; Col < ColumnCount; ++Col) {
        TParamDesc &P = *Insert.Params().Items(Col);
        P.SetDataType(Types[Col]);
        P.SetArraySize(ArrayRows);
        for (Integer R = 0; R < ArrayRows; ++R) {
          P.SetItemValue(R, Value(Col, Base + R + 1));
        }
      }
      Insert.ExecuteBatch(ArrayRows);
      Rows += Insert.RowsAffected();
    }
    T.Commit();
    return Rows;
  });
}
BENCHMARK(BM_ParamArrayInsertMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qn
