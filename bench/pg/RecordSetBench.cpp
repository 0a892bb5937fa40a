// The PostgreSQL record set end to end: SELECT * of a million-row table of ten columns
// (int4, int8, numeric(18,4), float8, varchar(32), varchar(200), date, timestamp, bool,
// char(8)) from the test server, every row walked forward-only, beside psql copying the
// same rows to /dev/null. Arg 0 is the block size; arg 1 reads inside a transaction
// (portal resumption) instead of with the background reader. Uses the server of
// $QUILLONAR_TEST_SERVER_ENV, else starts one with the test fixture; skips when neither
// works.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "BenchConnection.h"
#include "BenchServer.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

// Allocations made by any thread while the rows are walked (reported per row). The
// replaced operators pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long long> GAllocations{0};

void *operator new(size_t Size) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void *P = std::malloc(Size == 0 ? 1 : Size)) {
    return P;
  }
  throw std::bad_alloc();
}
void operator delete(void *P) noexcept { std::free(P); }
void operator delete(void *P, size_t) noexcept { std::free(P); }

namespace qn {
namespace {

constexpr Integer RowCount = 1000000;
const char *const Table = "qn_bench_rows";

bench::TBenchServer &Server() {
  static bench::TBenchServer S("qn-bench-rs-");
  return S;
}

std::unique_ptr<TPgSQLConnection> Connect(const test::TTestServerEnv &E) { return bench::Connect(E, E.Scram, true); }

// EnsureTable: the rows, written once per server.
bool EnsureTable(TPgSQLConnection &C) {
  auto R = std::make_unique<TPgSQLRecordSet>();
  R->SetConnection(&C);
  R->SetSQL(Utf8ToString(std::string("SELECT count(*) FROM pg_tables WHERE tablename = '") + Table + "'"));
  R->Open();
  R->GetNextRecord(nullptr);
  Variant V;
  R->GetFieldAsVariant(*R->Fields()[0], R->GetCurrentItem()->RecordData(), V);
  R->Close();
  if (V.AsInt64() > 0) {
    return true;
  }
  C.ExecuteSQL(Utf8ToString(std::string("CREATE TABLE ") + Table +
                            " (i4 int4, i8 int8, n numeric(18,4), f float8, v32 varchar(32), v200 varchar(200), "
                            "d date, ts timestamp, b bool, c8 char(8))"));
  C.ExecuteSQL(Utf8ToString(std::string("INSERT INTO ") + Table +
                            " SELECT g, g * 1000003::int8, g * 1.2345, g / 7.0, md5(g::text), repeat(md5(g::text), "
                            "1 + g % 5), DATE '2000-01-01' + g % 9000, TIMESTAMP '2000-01-01' + g * INTERVAL '1 "
                            "second', g % 2 = 0, 'c' || (g % 1000) FROM generate_series(1, 1000000) g"));
  return true;
}

void BM_RecordSetMillionRows(benchmark::State &State) {
  if (!Server().Env) {
    State.SkipWithError("no test server (install postgresql-15 or set QUILLONAR_TEST_SERVER_ENV)");
    return;
  }
  std::unique_ptr<TPgSQLConnection> C = Connect(*Server().Env);
  EnsureTable(*C);
  const bool InTransaction = State.range(1) != 0;
  Int64 Rows = 0;
  Int64 Check = 0;
  long long Allocations = 0;
  for (auto _ : State) {
    if (InTransaction) {
      C->GetInternalTransaction().StartTransaction();
    }
    TPgSQLRecordSet R;
    R.SetConnection(C.get());
    R.SetProp(prFetchAll, false);
    R.SetProp(prUniDirectional, true);
    R.SetProp(prFetchRows, static_cast<Integer>(State.range(0)));
    R.SetSQL(Utf8ToString(std::string("SELECT * FROM ") + Table));
    R.Open();
    const Integer Offset = R.Fields()[0]->DataOffset();
    const long long Before = GAllocations.load();
    for (R.GetNextRecord(nullptr); !R.Eof(); R.GetNextRecord(nullptr)) {
      Integer V;
      std::memcpy(&V, R.GetCurrentItem()->RecordData() + Offset, sizeof V);
      Check += V;
      ++Rows;
    }
    Allocations += GAllocations.load() - Before;
    R.Close();
    if (InTransaction) {
      C->GetInternalTransaction().Commit();
    }
  }
  benchmark::DoNotOptimize(Check);
  if (Rows != RowCount * static_cast<Int64>(State.iterations())) {
    State.SkipWithError("wrong row count");
  }
  State.SetItemsProcessed(Rows);
  State.counters["allocs_per_row"] = Rows > 0 ? static_cast<double>(Allocations) / static_cast<double>(Rows) : 0;
}
BENCHMARK(BM_RecordSetMillionRows)
    ->Args({25, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same rows through psql's COPY to /dev/null: the server's and the wire's share.
void BM_PsqlCopyMillionRows(benchmark::State &State) {
  if (!Server().Env) {
    State.SkipWithError("no test server");
    return;
  }
  const test::TTestServerEnv &E = *Server().Env;
  {
    std::unique_ptr<TPgSQLConnection> C = Connect(E);
    EnsureTable(*C);
  }
  ::setenv("PGPASSWORD", E.Scram.Password.c_str(), 1);
  const std::string Cmd = E.Psql + " -X -q -h " + E.Host + " -p " + std::to_string(E.Port) + " -U " + E.Scram.User +
                          " -d " + E.Database + " -c \"COPY (SELECT * FROM " + Table + ") TO STDOUT\" > /dev/null";
  for (auto _ : State) {
    if (std::system(Cmd.c_str()) != 0) {
      State.SkipWithError("psql failed");
      break;
    }
  }
  ::unsetenv("PGPASSWORD");
  State.SetItemsProcessed(State.iterations() * RowCount);
}
BENCHMARK(BM_PsqlCopyMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qn
