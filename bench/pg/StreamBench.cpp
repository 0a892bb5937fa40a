// The fetch path end to end: a million rows of three columns from the test server through
// the engine, with the background reader filling the stream (arg 1) or rows read straight
// from the network (arg 0). Uses the server of $QUILLONAR_TEST_SERVER_ENV, else starts one
// with the test fixture; skips when neither works.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "BenchServer.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

constexpr Int64 RowCount = 1000000;
const char16_t *const StreamSQL = u"SELECT g, g * 2, md5(g::text) FROM generate_series(1, 1000000) g";

bench::TBenchServer &Server() {
  static bench::TBenchServer S("qn-bench-pg-");
  return S;
}

void BM_StreamMillionRows(benchmark::State &State) {
  if (!Server().Env) {
    State.SkipWithError("no test server (install postgresql-15 or set QUILLONAR_TEST_SERVER_ENV)");
    return;
  }
  const test::TTestServerEnv &E = *Server().Env;
  TPgSQLProtocol30 P;
  P.Connect(Utf8ToString(E.Host), E.Port, 15, Utf8ToString(E.Database), Utf8ToString(E.Scram.User),
            Utf8ToString(E.Scram.Password), String(), TIPVersion::ivIPv4);
  const bool ReadAhead = State.range(0) != 0;
  Int64 Bytes = 0;
  Int64 Rows = 0;
  Int64 Check = 0;
  auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer No) {
    Integer N = Size;
    const TBytes &B = Src.ReadStringAsBytes(N);
    Bytes += N;
    if (No == 0) {
      ++Rows;
      Check += B[0];
    }
  };
  for (auto _ : State) {
    TPgSQLStatement S;
    P.Lock();
    P.PrepareStmt(S, StreamSQL, TParsedSQLType::qtSelect, {});
    P.BindExecutePreparedStmt(S, nullptr, true);
    if (ReadAhead) {
      P.FetchStmt(S, 100, 0, nullptr, Take);
      TPgSQLReadStream &Stream = S.ReadStream();
      Stream.Reset(&P);
      P.Reader().Run(Stream);
      while (Stream.FetchStmt(P, 1000, nullptr, Take) == 1000) {
      }
      P.UnPrepareStmt(S);
    } else {
      while (!TPgSQLProtocol::NoData(S)) {
        P.FetchStmt(S, 1000, 0, nullptr, Take);
      }
    }
    P.Unlock();
  }
  benchmark::DoNotOptimize(Check);
  if (Rows != RowCount * static_cast<Int64>(State.iterations())) {
    State.SkipWithError("wrong row count");
  }
  State.SetItemsProcessed(Rows);
  State.SetBytesProcessed(Bytes);
  P.Disconnect();
}
BENCHMARK(BM_StreamMillionRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qn
