// Bound fetch through the Driver Manager: 10^6 rows of a 10-column table (int4, int8,
// numeric(18,4), float8, varchar(32), varchar(200), date, timestamp, bool, char(8)) read
// forward-only with a rowset of 1000 and every column bound column-wise. Reports rows per
// second, heap allocations per row (counted through operator new) and the growth of the
// resident set while the rows are read. Uses the server of $QUILLONAR_TEST_SERVER_ENV, else
// starts one with the test fixture; skips when neither works.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>
#include <vector>

#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace {

// Measures a bound fetch from the client's side and counts the heap allocations it causes. The
// replaced operator new bumps one global counter, which the benchmark reads after the first rowset
// and again at the end of the fetch. TBenchServer finds or starts a server and creates the table;
// TDm writes a private driver registration and loads the ODBC functions at run time. Both are
// function-local statics, set up on first use and kept for later calls, and the benchmark skips if
// either is unusable.
std::atomic<long long> GAllocations{0};

}  // namespace

// Every allocation of the process, the driver's included, passes here.
void *operator new(std::size_t Size) {
  // Relaxed order is enough, because only the total matters and the counter orders no other data.
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, but operator new must return a non-null pointer even for size 0, so
  // one byte is requested.
  if (void *P = std::malloc(Size == 0 ? 1 : Size)) {
    return P;
  }
  throw std::bad_alloc();
}
// The pair above is malloc-based, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *P) noexcept { std::free(P); }
void operator delete(void *P, std::size_t) noexcept { std::free(P); }
#pragma GCC diagnostic pop

namespace qn {
namespace {

// Must equal the upper bound of generate_series in the table's query, as each iteration compares
// the rows it saw with this number.
constexpr long long RowCount = 1000000;
constexpr SQLULEN Rowset = 1000;
const char *const Table = "qn_fetch_bench_10col";

// Climbs from the source path to the top of the tree: FetchBench.cpp to bench/fetch, to bench, to
// the root. The source tree must therefore still be in place when the benchmark runs.
std::string Fixture() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tests/fixtures/redshift-server")
      .string();
}

class TBenchServer {
 public:
  TBenchServer() {
    std::string Error;
    bool Missing = false;
    Env = test::LoadTestServerEnv(Error, Missing);
    // A server is started only if the loader reports the settings as missing. Any other load
    // failure leaves Env empty, and the benchmark skips.
    if (!Env && Missing) {
      std::error_code Ec;
      // The process id keeps the directories of concurrent runs apart.
      Dir = std::filesystem::temp_directory_path(Ec) / ("qn-bench-fetch-" + std::to_string(::getpid()));
      if (std::system((Fixture() + " start " + Dir.string() + " >/dev/null 2>&1").c_str()) != 0) {
        return;
      }
      // Set before the settings are loaded again, so the destructor stops the server even if that
      // load fails.
      Started = true;
      ::setenv("QUILLONAR_TEST_SERVER_ENV", (Dir / "server.env").c_str(), 1);
      Env = test::LoadTestServerEnv(Error, Missing);
    }
    if (Env) {
      // An existing table is kept as it is, so only the first run against a server pays for
      // creating the rows. Ready stays false if psql exits with an error.
      const test::TPsqlResult R = test::RunPsql(
          *Env, Env->Scram,
          std::string("CREATE TABLE IF NOT EXISTS ") + Table +
              " AS SELECT g::int4 AS i4, g::int8 * 1000 AS i8, (g / 7.0)::numeric(18,4) AS n, g * 1.5::float8 AS f8,"
              " ('name' || g)::varchar(32) AS v32, repeat('x', 50 + g % 100)::varchar(200) AS v200,"
              " date '2000-01-01' + g % 5000 AS d, timestamp '2000-01-01' + g * interval '1 second' AS ts,"
              " g % 2 = 0 AS b, ('c' || g % 1000)::char(8) AS c8 FROM generate_series(1, 1000000) g");
      Ready = R.ExitCode == 0;
    }
  }
  ~TBenchServer() {
    // Only a server started here is stopped. Its directory is removed after the stop command has
    // returned.
    if (Started) {
      [[maybe_unused]] int Rc = std::system((Fixture() + " stop " + Dir.string() + " >/dev/null 2>&1").c_str());
      std::error_code Ec;
      std::filesystem::remove_all(Dir, Ec);
    }
  }
  std::optional<test::TTestServerEnv> Env;
  bool Ready = false;

 private:
  std::filesystem::path Dir;
  bool Started = false;
};

TBenchServer &Server() {
  // Built on the first call and destroyed at normal process exit, which is when a started server
  // is stopped.
  static TBenchServer S;
  return S;
}

// TDm: the Driver Manager with the driver registered in a private odbcinst.ini.
struct TDm {
  TDm() {
    // mkdtemp replaces the six X characters in place, so Pattern holds the real folder name
    // afterwards. If it fails, Library stays null and the benchmark skips.
    std::string Pattern = (std::filesystem::temp_directory_path() / "qn-fetch-bench-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      return;
    }
    Folder = Pattern;
    // The temporary streams close at the end of each statement, so both files are complete before
    // the Driver Manager is loaded.
    std::ofstream(Folder / "odbcinst.ini") << "[Quillonar Bench]\nDriver = " << QN_DRIVER_PATH << "\n";
    std::ofstream(Folder / "odbc.ini") << "";
    ::setenv("ODBCSYSINI", Folder.c_str(), 1);
    ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
    ::setenv("ODBCINI", (Folder / "odbc.ini").c_str(), 1);
    // Loaded after the environment variables are set, so the library finds the private files from
    // its first use. RTLD_LOCAL keeps its symbols out of the global lookup scope.
    Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) {
      return;
    }
// The member has the same name as the ODBC function and hides it, so ::Name is needed to reach the
// header's declaration for the type.
#define QN_LOAD(Name) Name = reinterpret_cast<decltype(&::Name)>(dlsym(Library, #Name));
    QN_LOAD(SQLAllocHandle)
    QN_LOAD(SQLFreeHandle)
    QN_LOAD(SQLSetEnvAttr)
    QN_LOAD(SQLDriverConnectW)
    QN_LOAD(SQLDisconnect)
    QN_LOAD(SQLExecDirectW)
    QN_LOAD(SQLSetStmtAttrW)
    QN_LOAD(SQLBindCol)
    QN_LOAD(SQLFetch)
    QN_LOAD(SQLFreeStmt)
#undef QN_LOAD
  }
  ~TDm() {
    std::error_code Ec;
    std::filesystem::remove_all(Folder, Ec);
  }
  std::filesystem::path Folder;
  void *Library = nullptr;
// Declares a null pointer member with the exact type of the ODBC function. A function listed here
// also needs its QN_LOAD line in the constructor.
#define QN_FUNCTION(Name) decltype(&::Name) Name = nullptr;
  QN_FUNCTION(SQLAllocHandle)
  QN_FUNCTION(SQLFreeHandle)
  QN_FUNCTION(SQLSetEnvAttr)
  QN_FUNCTION(SQLDriverConnectW)
  QN_FUNCTION(SQLDisconnect)
  QN_FUNCTION(SQLExecDirectW)
  QN_FUNCTION(SQLSetStmtAttrW)
  QN_FUNCTION(SQLBindCol)
  QN_FUNCTION(SQLFetch)
  QN_FUNCTION(SQLFreeStmt)
#undef QN_FUNCTION
};

// Widens one byte to one unit, which is right for ASCII text, and appends the terminator that
// SQL_NTS relies on.
std::vector<SQLWCHAR> Wide(const std::string &Text) {
  std::vector<SQLWCHAR> Out(Text.begin(), Text.end());
  Out.push_back(0);
  return Out;
}

long ResidentKiB() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.rfind("VmRSS:", 0) == 0) {
      // Skips the 6 characters of "VmRSS:"; atol then passes over the blanks and stops at the
      // unit, so "VmRSS:  2048 kB" gives 2048.
      return std::atol(Line.c_str() + 6);
    }
  }
  return 0;
}

// TColumns: column-wise buffers for one rowset of the ten columns.
struct TColumns {
  std::vector<SQLINTEGER> I4 = std::vector<SQLINTEGER>(Rowset);
  std::vector<SQLBIGINT> I8 = std::vector<SQLBIGINT>(Rowset);
  std::vector<double> N = std::vector<double>(Rowset);
  std::vector<double> F8 = std::vector<double>(Rowset);
  // Room for 32 characters and a terminator per row.
  std::vector<char> V32 = std::vector<char>(Rowset * 33);
  std::vector<char> V200 = std::vector<char>(Rowset * 201);
  std::vector<SQL_DATE_STRUCT> D = std::vector<SQL_DATE_STRUCT>(Rowset);
  std::vector<SQL_TIMESTAMP_STRUCT> Ts = std::vector<SQL_TIMESTAMP_STRUCT>(Rowset);
  std::vector<unsigned char> B = std::vector<unsigned char>(Rowset);
  std::vector<char> C8 = std::vector<char>(Rowset * 9);
  // Ten runs of Rowset indicators, one per column; column k, counted from 0, starts at k * Rowset.
  std::vector<SQLLEN> Ind = std::vector<SQLLEN>(Rowset * 10);
};

void BM_BoundFetchTenColumns(benchmark::State &State) {
  if (!Server().Env || !Server().Ready) {
    State.SkipWithError("no test server (install postgresql-15 or set QUILLONAR_TEST_SERVER_ENV)");
    return;
  }
  // Created only once a server is known to be available.
  static TDm Dm;
  if (Dm.Library == nullptr || Dm.SQLFetch == nullptr) {
    State.SkipWithError("no Driver Manager (Debian package unixodbc)");
    return;
  }
  const test::TTestServerEnv &E = *Server().Env;
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  Dm.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
  Dm.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Dm.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
  std::vector<SQLWCHAR> Conn =
      Wide("DRIVER={Quillonar Bench};Server=" + E.Host + ";Port=" + std::to_string(E.Port) + ";Database=" + E.Database +
           ";User ID=" + E.Scram.User + ";Password=" + E.Scram.Password + ";SSL Mode=disable");
  if (!SQL_SUCCEEDED(
          Dm.SQLDriverConnectW(Dbc, nullptr, Conn.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    State.SkipWithError("connect failed");
    return;
  }
  TColumns C;
  long long Rows = 0;
  long long Allocations = 0;
  long GrowthKiB = 0;
  for (auto _ : State) {
    SQLHANDLE Stmt = nullptr;
    Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
    SQLULEN Fetched = 0;
    Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Rowset), 0);
    // The driver writes to Fetched on every SQLFetch, so the variable must outlive the fetch loop.
    Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0);
    std::vector<SQLWCHAR> Sql = Wide(std::string("SELECT * FROM ") + Table);
    if (!SQL_SUCCEEDED(Dm.SQLExecDirectW(Stmt, Sql.data(), SQL_NTS))) {
      State.SkipWithError("query failed");
      break;
    }
    // Columns are bound after execution but before the first fetch, which is when the driver needs
    // the addresses.
    SQLLEN *Ind = C.Ind.data();
    Dm.SQLBindCol(Stmt, 1, SQL_C_SLONG, C.I4.data(), 0, Ind);
    Dm.SQLBindCol(Stmt, 2, SQL_C_SBIGINT, C.I8.data(), 0, Ind + Rowset);
    Dm.SQLBindCol(Stmt, 3, SQL_C_DOUBLE, C.N.data(), 0, Ind + 2 * Rowset);
    Dm.SQLBindCol(Stmt, 4, SQL_C_DOUBLE, C.F8.data(), 0, Ind + 3 * Rowset);
    Dm.SQLBindCol(Stmt, 5, SQL_C_CHAR, C.V32.data(), 33, Ind + 4 * Rowset);
    Dm.SQLBindCol(Stmt, 6, SQL_C_CHAR, C.V200.data(), 201, Ind + 5 * Rowset);
    Dm.SQLBindCol(Stmt, 7, SQL_C_TYPE_DATE, C.D.data(), 0, Ind + 6 * Rowset);
    Dm.SQLBindCol(Stmt, 8, SQL_C_TYPE_TIMESTAMP, C.Ts.data(), 0, Ind + 7 * Rowset);
    Dm.SQLBindCol(Stmt, 9, SQL_C_BIT, C.B.data(), 0, Ind + 8 * Rowset);
    Dm.SQLBindCol(Stmt, 10, SQL_C_CHAR, C.C8.data(), 9, Ind + 9 * Rowset);
    long long Seen = 0;
    long long Check = 0;
    long Start = 0;
    long long AllocStart = 0;
    for (;;) {
      const SQLRETURN R = Dm.SQLFetch(Stmt);
      if (R == SQL_NO_DATA) {
        break;
      }
      if (!SQL_SUCCEEDED(R)) {
        State.SkipWithError("fetch failed");
        break;
      }
      if (Seen == 0) {
        // Measured from the first rowset on: the blocks and buffers of the first are set up.
        Start = ResidentKiB();
        AllocStart = GAllocations.load();
      }
      Seen += static_cast<long long>(Fetched);
      // Sums the first id of each rowset, so the fetched data is used.
      Check += C.I4[0];
    }
    Allocations += GAllocations.load() - AllocStart;
    // Keeps the largest growth over all iterations, whereas Allocations adds up.
    GrowthKiB = std::max(GrowthKiB, ResidentKiB() - Start);
    benchmark::DoNotOptimize(Check);
    Rows += Seen;
    // Also catches a fetch loop that ended early.
    if (Seen != RowCount) {
      State.SkipWithError("wrong row count");
    }
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  }
  // A rate counter is divided by the elapsed time, which is wall time because of UseRealTime.
  State.counters["rows/s"] = benchmark::Counter(static_cast<double>(Rows), benchmark::Counter::kIsRate);
  State.counters["allocs/row"] = Rows > 0 ? static_cast<double>(Allocations) / static_cast<double>(Rows) : 0;
  State.counters["rss_growth_MiB"] = static_cast<double>(GrowthKiB) / 1024.0;
  Dm.SQLDisconnect(Dbc);
  Dm.SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
  Dm.SQLFreeHandle(SQL_HANDLE_ENV, Env);
}

// Wall time is used because the client also waits for the server, and such waiting does not show
// in its CPU time.
BENCHMARK(BM_BoundFetchTenColumns)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace qn
