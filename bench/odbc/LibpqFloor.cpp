// libpq-floor: the libpq client floor for odbc-bench's fetch cases. Reads a whole table in
// single-row mode as text, touches every value (its length; the first column is summed and
// checked) and prints one odbc-bench result line.
//
//   libpq-floor CASE TABLE      (connection parameters from $QN_BENCH_LIBPQ, password from
//                                $PGPASSWORD: neither shows in the process list)
#include <libpq-fe.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs one SELECT through libpq and measures it with a wall clock and the process's CPU time. Run
// connects, starts both clocks, sends the query in single-row mode and drains the results,
// counting rows, value bytes and the sum of the first column. The sum must match ids 1 to N,
// otherwise the line is printed with status=failed and the exit code is 1. Missing arguments or
// settings give exit code 2.
double CpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
         static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  // Linux reports ru_maxrss in KiB.
  return Usage.ru_maxrss;
}

int Run(const char *Case, const char *Table) {
  const char *Params = std::getenv("QN_BENCH_LIBPQ");
  if (Params == nullptr) {
    std::fprintf(stderr, "libpq-floor: set QN_BENCH_LIBPQ\n");
    return 2;
  }
  // PQfinish is needed even when the connection failed, since PQconnectdb still returns an object
  // to free.
  PGconn *Conn = PQconnectdb(Params);
  if (PQstatus(Conn) != CONNECTION_OK) {
    std::fprintf(stderr, "libpq-floor: %s", PQerrorMessage(Conn));
    PQfinish(Conn);
    return 1;
  }
  const std::string Sql = std::string("SELECT * FROM ") + Table;
  const double CpuStart = CpuSeconds();
  const auto Start = std::chrono::steady_clock::now();
  // Single-row mode can only be chosen right after the query is sent and before the first
  // PQgetResult.
  if (PQsendQuery(Conn, Sql.c_str()) == 0 || PQsetSingleRowMode(Conn) == 0) {
    std::fprintf(stderr, "libpq-floor: %s", PQerrorMessage(Conn));
    PQfinish(Conn);
    return 1;
  }
  int64_t Rows = 0, Sum = 0, Octets = 0;
  bool Failed = false;
  // PQgetResult must be called until it returns null, and each result must be cleared.
  while (PGresult *Res = PQgetResult(Conn)) {
    const ExecStatusType Status = PQresultStatus(Res);
    // Each row arrives as its own result with one tuple; a final PGRES_TUPLES_OK without rows ends
    // the set and needs no work.
    if (Status == PGRES_SINGLE_TUPLE) {
      const int Fields = PQnfields(Res);
      for (int F = 0; F < Fields; ++F) {
        Octets += PQgetlength(Res, 0, F);
      }
      Sum += std::strtoll(PQgetvalue(Res, 0, 0), nullptr, 10);
      ++Rows;
    } else if (Status != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "libpq-floor: %s", PQresultErrorMessage(Res));
      Failed = true;
    }
    PQclear(Res);
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  const double Cpu = CpuSeconds() - CpuStart;
  PQfinish(Conn);
  // For 4 rows the ids must add up to 4 * 5 / 2 = 10. An empty table passes with 0.
  if (!Failed && Sum != Rows * (Rows + 1) / 2) {
    std::fprintf(stderr, "libpq-floor: first column sums to %lld over %lld rows\n", static_cast<long long>(Sum),
                 static_cast<long long>(Rows));
    Failed = true;
  }
  std::printf(
      "case=%s rows=%lld seconds=%.4f cpu_seconds=%.4f rows_per_second=%.0f base_rss_mib=0 peak_rss_mib=%.1f "
      "octets=%lld status=%s\n",
      Case, static_cast<long long>(Rows), Seconds, Cpu, Seconds > 0 ? Rows / Seconds : 0.0, PeakRssKiB() / 1024.0,
      static_cast<long long>(Octets), Failed ? "failed" : "ok");
  return Failed ? 1 : 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: libpq-floor CASE TABLE\n");
    return 2;
  }
  return Run(Argv[1], Argv[2]);
}
