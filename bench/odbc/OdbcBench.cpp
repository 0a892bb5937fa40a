// odbc-bench: an ODBC client measuring fetch, parameter-array and connect speed of any
// driver reachable through the Driver Manager. Every case runs in its own child process so
// the peak resident memory of one case does not hide another's.
//
//   odbc-bench [--case NAME]... [--rowset N]         run cases (all by default)
//   odbc-bench --list                                 name the cases
//   odbc-bench --floor NAME --rows N -- COMMAND...    time COMMAND (stdout to /dev/null)
//
// The connection string comes from $QN_BENCH_CONNECT (not the command line, where a password
// would show in the process list). Tables (made by scripts/bench-odbc): qn_bench_wide (ten
// columns, c_int4 = 1..N, c_int8 = 3 * c_int4, c_bool = even c_int4), qn_bench_narrow (two
// integers) and qn_bench_insert (the wide table's columns, rewritten by the insert cases).
// Each result is one line: "case=NAME rows=N seconds=S cpu_seconds=C rows_per_second=R
// base_rss_mib=B peak_rss_mib=P status=ok", where C is the client's user plus system time
// over the timed part (of the whole child process for a floor command).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qn::bench {
namespace {

// EBench: a failed ODBC call or a wrong result; ends the case with status=failed.
class EBench : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts UTF-8 to zero-terminated UTF-16 for the wide ODBC calls. The input must be well formed,
// as continuation bytes are not checked.
std::vector<SQLWCHAR> Wide(std::string_view Utf8) {
  std::vector<SQLWCHAR> Out;
  Out.reserve(Utf8.size() + 1);
  for (size_t I = 0; I < Utf8.size();) {
    auto C = static_cast<unsigned char>(Utf8[I]);
    uint32_t Code = C;
    size_t Extra = C < 0x80 ? 0 : C < 0xE0 ? 1 : C < 0xF0 ? 2 : 3;
    if (Extra > 0) {
      // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
      // further bytes. For C3 A9, C3 leaves 3, and adding A9 gives (3 << 6) | 0x29 = 0xE9.
      Code = C & (0x3F >> Extra);
    }
    // The bound on I + K keeps a sequence cut off at the end of the text from reading past it.
    for (size_t K = 1; K <= Extra && I + K < Utf8.size(); ++K) {
      Code = (Code << 6) | (static_cast<unsigned char>(Utf8[I + K]) & 0x3F);
    }
    I += Extra + 1;
    // Code points beyond the BMP become a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D
    // and DE00.
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Out.push_back(static_cast<SQLWCHAR>(0xD800 + (Code >> 10)));
      Out.push_back(static_cast<SQLWCHAR>(0xDC00 + (Code & 0x3FF)));
    } else {
      Out.push_back(static_cast<SQLWCHAR>(Code));
    }
  }
  Out.push_back(0);
  return Out;
}

// Narrow: diagnostics are ASCII in practice; anything else shows as '?'.
std::string Narrow(const SQLWCHAR *Text) {
  std::string Out;
  for (; *Text != 0; ++Text) {
    Out += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  }
  return Out;
}

// Joins up to nine diagnostic records of the handle as " [state] message". Records are numbered
// from 1, and the first call that does not succeed ends the list.
std::string Diagnostics(SQLSMALLINT Type, SQLHANDLE Handle) {
  std::string Out;
  for (SQLSMALLINT I = 1; I < 10; ++I) {
    SQLWCHAR State[6] = {0};
    SQLWCHAR Message[1024] = {0};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    SQLRETURN R = SQLGetDiagRecW(Type, Handle, I, State, &Native, Message, 1024, &Length);
    if (!SQL_SUCCEEDED(R)) {
      break;
    }
    Out += " [" + Narrow(State) + "] " + Narrow(Message);
  }
  return Out;
}

// Turns a failed call into EBench with the handle's diagnostics. SQL_SUCCESS_WITH_INFO passes, but
// SQL_NO_DATA does not, so fetch loops must test for it before calling this. Handle is the one
// that carries the diagnostics; for an allocation that is the parent, not the new handle.
void Check(SQLRETURN R, SQLSMALLINT Type, SQLHANDLE Handle, const char *What) {
  if (!SQL_SUCCEEDED(R)) {
    throw EBench(std::string(What) + " returned " + std::to_string(R) + Diagnostics(Type, Handle));
  }
}

long CurrentRssKiB() {
  long Pages = 0, Resident = 0;
  if (FILE *F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) {
      Resident = 0;
    }
    std::fclose(F);
  }
  // The second field of statm counts pages; with 4096-byte pages each counts as 4 KiB. A failed
  // read gives 0.
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKiB(int Who) {
  rusage Usage{};
  getrusage(Who, &Usage);
  // In KiB on Linux, like CurrentRssKiB, so the two can be printed side by side.
  return Usage.ru_maxrss;
}

double CpuSeconds(const rusage &Usage) {
  return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
         static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

double CpuSecondsSelf() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return CpuSeconds(Usage);
}

void PrintResult(const std::string &Name, int64_t Rows, double Seconds, double Cpu, long BaseKiB, long PeakKiB,
                 const char *Status) {
  std::printf(
      "case=%s rows=%lld seconds=%.4f cpu_seconds=%.4f rows_per_second=%.0f base_rss_mib=%.1f peak_rss_mib=%.1f "
      "status=%s\n",
      Name.c_str(), static_cast<long long>(Rows), Seconds, Cpu, Seconds > 0 ? Rows / Seconds : 0.0, BaseKiB / 1024.0,
      PeakKiB / 1024.0, Status);
  // Flushed at once so the line is out before another process writes to the same output.
  std::fflush(stdout);
}

// TSession: an environment and one connection for the case.
class TSession {
 public:
  explicit TSession(const std::string &Connect) : FConnect(Wide(Connect)) {
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv), SQL_HANDLE_ENV, FEnv, "SQLAllocHandle(ENV)");
    // The ODBC version has to be set before a connection handle can be allocated from the
    // environment.
    Check(SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
          FEnv, "SQLSetEnvAttr");
    Check(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_HANDLE_ENV, FEnv, "SQLAllocHandle(DBC)");
  }
  ~TSession() {
    // Handles go in reverse order of creation: statement, connection, environment. A connection
    // handle can be freed only after it has been disconnected.
    FreeStatement();
    if (FConnected) {
      SQLDisconnect(FDbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
  }
  TSession(const TSession &) = delete;
  TSession &operator=(const TSession &) = delete;

  void Connect() {
    SQLSMALLINT OutLength = 0;
    Check(SQLDriverConnectW(FDbc, nullptr, FConnect.data(), SQL_NTS, nullptr, 0, &OutLength, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, FDbc, "SQLDriverConnectW");
    FConnected = true;
  }
  void Disconnect() {
    // Drops the statement first, so FStmt does not keep a handle that the disconnect makes
    // invalid.
    FreeStatement();
    Check(SQLDisconnect(FDbc), SQL_HANDLE_DBC, FDbc, "SQLDisconnect");
    FConnected = false;
  }
  // Statement: a fresh statement handle (the previous one is freed).
  SQLHSTMT Statement() {
    // The session holds one statement at a time, so a handle returned earlier is invalid after
    // this call. Count calls this too.
    FreeStatement();
    Check(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt), SQL_HANDLE_DBC, FDbc, "SQLAllocHandle(STMT)");
    return FStmt;
  }
  void Exec(SQLHSTMT S, const std::string &Sql) {
    std::vector<SQLWCHAR> Text = Wide(Sql);
    Check(SQLExecDirectW(S, Text.data(), SQL_NTS), SQL_HANDLE_STMT, S, "SQLExecDirectW");
  }
  // Count: the single integer the query returns.
  int64_t Count(const std::string &Sql) {
    SQLHSTMT S = Statement();
    Exec(S, Sql);
    // A query without a row makes this throw, because SQL_NO_DATA is not a success.
    Check(SQLFetch(S), SQL_HANDLE_STMT, S, "SQLFetch(count)");
    SQLBIGINT Value = 0;
    SQLLEN Ind = 0;
    Check(SQLGetData(S, 1, SQL_C_SBIGINT, &Value, 0, &Ind), SQL_HANDLE_STMT, S, "SQLGetData(count)");
    Check(SQLCloseCursor(S), SQL_HANDLE_STMT, S, "SQLCloseCursor");
    return Value;
  }

 private:
  void FreeStatement() {
    if (FStmt != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
      // Reset so that a later call, such as the one in the destructor, does not free the handle
      // twice.
      FStmt = SQL_NULL_HSTMT;
    }
  }

  std::vector<SQLWCHAR> FConnect;
  SQLHENV FEnv = SQL_NULL_HENV;
  SQLHDBC FDbc = SQL_NULL_HDBC;
  SQLHSTMT FStmt = SQL_NULL_HSTMT;
  bool FConnected = false;
};

// The column order is shared by WideTyped and WideTextChars, and the checks pick columns 0, 1 and
// 8 by position. Change them together.
const char *const WideSelect =
    "SELECT c_int4, c_int8, c_numeric, c_float8, c_varchar32, c_varchar200, c_date, c_timestamp, c_bool, c_char8 "
    "FROM qn_bench_wide";
const char *const WideCount = "SELECT count(*) FROM qn_bench_wide";
const char *const NarrowSelect = "SELECT a, b FROM qn_bench_narrow";
const char *const NarrowCount = "SELECT count(*) FROM qn_bench_narrow";

// A bound column: C type and buffer length per row.
struct TColumn {
  SQLSMALLINT CType;
  SQLLEN Length;
};

// The wide table in its natural C types; as text, sized for four-byte UTF-8 characters.
const std::vector<TColumn> WideTyped = {
    {SQL_C_SLONG, sizeof(SQLINTEGER)},
    {SQL_C_SBIGINT, sizeof(SQLBIGINT)},
    {SQL_C_CHAR, 32},
    {SQL_C_DOUBLE, sizeof(double)},
    {SQL_C_CHAR, 32 * 4 + 1},
    {SQL_C_CHAR, 200 * 4 + 1},
    {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
    {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
    {SQL_C_BIT, 1},
    {SQL_C_CHAR, 8 * 4 + 1},
};
// Characters per column as text, terminator included.
const std::vector<SQLLEN> WideTextChars = {12, 21, 32, 32, 33, 201, 11, 30, 6, 9};

// Scales the character counts to bytes. Both text types come to four bytes per character, so
// c_int4 with 12 characters gets 48 bytes either way.
std::vector<TColumn> WideAsText(SQLSMALLINT CType) {
  std::vector<TColumn> Out;
  for (SQLLEN Chars : WideTextChars) {
    // UTF-16 needs two units for a character outside the BMP, UTF-8 up to four bytes.
    Out.push_back({CType, CType == SQL_C_WCHAR ? Chars * 2 * 2 : Chars * 4});
  }
  return Out;
}

// TRowset: bound buffers for RowsetSize rows, column-wise or row-wise.
class TRowset {
 public:
  // Lays out values and indicators in one buffer, with each part starting on a multiple of 8. For
  // two columns of 4 and 8 bytes, row-wise puts the values at 0 and 16, the indicators at 8 and
  // 24, and makes a row 32 bytes. Column-wise with 1000 rows puts the first values at 0, their
  // indicators at 4000 and the second column's values at 12000.
  TRowset(const std::vector<TColumn> &Columns, SQLULEN RowsetSize, bool RowWise)
      : FColumns(Columns), FRowsetSize(RowsetSize), FRowWise(RowWise) {
    size_t Offset = 0;
    for (const TColumn &C : FColumns) {
      size_t Value = static_cast<size_t>(C.Length);
      if (FRowWise) {
        FValueOffset.push_back(Offset);
        FIndOffset.push_back(Offset + Align(Value));
        Offset += Align(Value) + sizeof(SQLLEN);
      } else {
        // Column-wise, element i sits at i times the buffer length (the C type's size for
        // fixed-length types).
        FValueOffset.push_back(Offset);
        Offset += Align(Value * RowsetSize);
        FIndOffset.push_back(Offset);
        Offset += sizeof(SQLLEN) * RowsetSize;
      }
    }
    FRowSize = FRowWise ? Offset : 0;
    // Offset is the size of one row when row-wise, but already covers the whole rowset when
    // column-wise. The buffer must not be resized after Bind, which hands out pointers into it.
    FBuffer.assign(FRowWise ? Offset * RowsetSize : Offset, 0);
    FStatus.assign(RowsetSize, 0);
  }

  // Gives the driver addresses inside this object, so it must stay alive and unmoved while rows
  // are fetched on S.
  void Bind(SQLHSTMT S) {
    // The bind type is the row size in bytes for row-wise binding. The driver then steps both the
    // value and the indicator addresses by that amount for each row.
    Check(SQLSetStmtAttr(S, SQL_ATTR_ROW_BIND_TYPE,
                         reinterpret_cast<SQLPOINTER>(FRowWise ? FRowSize : SQL_BIND_BY_COLUMN), 0),
          SQL_HANDLE_STMT, S, "SQLSetStmtAttr(ROW_BIND_TYPE)");
    Check(SQLSetStmtAttr(S, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(FRowsetSize), 0), SQL_HANDLE_STMT, S,
          "SQLSetStmtAttr(ROW_ARRAY_SIZE)");
    Check(SQLSetStmtAttr(S, SQL_ATTR_ROW_STATUS_PTR, FStatus.data(), 0), SQL_HANDLE_STMT, S,
          "SQLSetStmtAttr(ROW_STATUS_PTR)");
    Check(SQLSetStmtAttr(S, SQL_ATTR_ROWS_FETCHED_PTR, &FFetched, 0), SQL_HANDLE_STMT, S,
          "SQLSetStmtAttr(ROWS_FETCHED_PTR)");
    for (size_t I = 0; I < FColumns.size(); ++I) {
      // ODBC numbers columns from 1, the vectors from 0.
      Check(SQLBindCol(S, static_cast<SQLUSMALLINT>(I + 1), FColumns[I].CType, FBuffer.data() + FValueOffset[I],
                       FColumns[I].Length, reinterpret_cast<SQLLEN *>(FBuffer.data() + FIndOffset[I])),
            SQL_HANDLE_STMT, S, "SQLBindCol");
    }
  }

  // Rows delivered by the last SQLFetch. The final rowset may be short, so loops must stop here
  // and not at the rowset size.
  SQLULEN Fetched() const { return FFetched; }
  const SQLUSMALLINT *Status() const { return FStatus.data(); }
  // Address of one value inside the buffer. Text columns step by their full buffer length, not by
  // the length of the text. Callers copy numbers out with memcpy instead of reading through a
  // typed pointer.
  template <class T>
  const T *Value(size_t Column, size_t Row) const {
    size_t Stride = FRowWise ? FRowSize : static_cast<size_t>(FColumns[Column].Length);
    return reinterpret_cast<const T *>(FBuffer.data() + FValueOffset[Column] + Row * Stride);
  }
  SQLLEN Indicator(size_t Column, size_t Row) const {
    // Column-wise indicators lie next to each other; row-wise they are one whole row apart.
    size_t Stride = FRowWise ? FRowSize : sizeof(SQLLEN);
    SQLLEN Ind;
    std::memcpy(&Ind, FBuffer.data() + FIndOffset[Column] + Row * Stride, sizeof Ind);
    return Ind;
  }

 private:
  // Rounds up to a multiple of 8, so 33 becomes 40 and 40 stays 40. This keeps every SQLLEN
  // indicator aligned within the buffer.
  static size_t Align(size_t N) { return (N + 7) & ~size_t(7); }

  std::vector<TColumn> FColumns;
  SQLULEN FRowsetSize;
  bool FRowWise;
  size_t FRowSize = 0;
  std::vector<size_t> FValueOffset;
  std::vector<size_t> FIndOffset;
  std::vector<unsigned char> FBuffer;
  std::vector<SQLUSMALLINT> FStatus;
  SQLULEN FFetched = 0;
};

// TChecker: every row of the wide table keeps c_int8 = 3 * c_int4 and c_bool = even c_int4,
// and the c_int4 values add up to 1 + ... + N. Cheap enough not to weigh on the timing.
class TChecker {
 public:
  // Counts a broken row instead of throwing, so the fetch runs to its end and Verify reports the
  // total. For Id = 6 the row must carry 18 and 1.
  void Row(int64_t Id, int64_t Int8, int Bool) {
    ++FRows;
    FSum += Id;
    if (Int8 != 3 * Id || Bool != (Id % 2 == 0 ? 1 : 0)) {
      ++FBad;
    }
  }
  // For text fetches, where only the id is parsed; the other columns are not compared.
  void IdOnly(int64_t Id) {
    ++FRows;
    FSum += Id;
  }
  // Marks a fault without counting a row, so a row can be reported here and still be passed to Row
  // or IdOnly.
  void Bad() { ++FBad; }
  int64_t Rows() const { return FRows; }
  // The count is checked first, then the values. The sum finds ids that repeat or are missing
  // although the count is right: ids 1, 2, 2, 4 add up to 9, not 10.
  void Verify(int64_t Expected) const {
    if (FRows != Expected) {
      throw EBench("fetched " + std::to_string(FRows) + " rows, the table holds " + std::to_string(Expected));
    }
    if (FBad != 0 || FSum != Expected * (Expected + 1) / 2) {
      throw EBench(std::to_string(FBad) + " rows with wrong values, id sum " + std::to_string(FSum));
    }
  }

 private:
  int64_t FRows = 0;
  int64_t FSum = 0;
  int64_t FBad = 0;
};

// Reads leading digits only and stops at the first other character. A negative length, as a null
// value reports, gives 0, and so does text starting with a sign. Used instead of strtoll because
// the length is known and the other overload needs the same logic for wide text.
int64_t ParseDigits(const char *Text, SQLLEN Length) {
  int64_t V = 0;
  for (SQLLEN I = 0; I < Length && Text[I] >= '0' && Text[I] <= '9'; ++I) {
    V = V * 10 + (Text[I] - '0');
  }
  return V;
}

int64_t ParseDigits(const SQLWCHAR *Text, SQLLEN Bytes) {
  int64_t V = 0;
  // The indicator counts bytes even for wide text, so it is halved to get units.
  for (SQLLEN I = 0; I < Bytes / 2 && Text[I] >= '0' && Text[I] <= '9'; ++I) {
    V = V * 10 + (Text[I] - '0');
  }
  return V;
}

// TOptions: the command line.
struct TOptions {
  std::string Connect;
  SQLULEN Rowset = 1000;
  int64_t InsertRows = 20000;
};

// FetchBound: the wide table through a bound rowset; Text != 0 binds every column as that
// text type.
int64_t FetchBound(TSession &Session, const TOptions &Options, bool RowWise, SQLSMALLINT Text, int64_t Expected) {
  // Text = 0 selects the typed columns, and also the stricter row check further down.
  std::vector<TColumn> Columns = Text == 0 ? WideTyped : WideAsText(Text);
  TRowset Rowset(Columns, Options.Rowset, RowWise);
  SQLHSTMT S = Session.Statement();
  // Bound before execution, so the driver already knows the rowset size when it runs the query.
  Rowset.Bind(S);
  Session.Exec(S, WideSelect);
  TChecker Checker;
  for (;;) {
    SQLRETURN R = SQLFetch(S);
    // Tested before Check, which would treat the normal end of the data as an error.
    if (R == SQL_NO_DATA) {
      break;
    }
    Check(R, SQL_HANDLE_STMT, S, "SQLFetch");
    for (SQLULEN Row = 0; Row < Rowset.Fetched(); ++Row) {
      // The indicator is -1 for null and 0 for an empty value. Neither may occur in c_int4, so
      // both mark the row as bad.
      if (Rowset.Status()[Row] != SQL_ROW_SUCCESS || Rowset.Indicator(0, Row) <= 0) {
        Checker.Bad();
      }
      if (Text == SQL_C_CHAR) {
        Checker.IdOnly(ParseDigits(Rowset.Value<char>(0, Row), Rowset.Indicator(0, Row)));
      } else if (Text == SQL_C_WCHAR) {
        Checker.IdOnly(ParseDigits(Rowset.Value<SQLWCHAR>(0, Row), Rowset.Indicator(0, Row)));
      } else {
        SQLINTEGER Id;
        SQLBIGINT Int8;
        // Copied through memcpy because the buffer is raw bytes.
        std::memcpy(&Id, Rowset.Value<unsigned char>(0, Row), sizeof Id);
        std::memcpy(&Int8, Rowset.Value<unsigned char>(1, Row), sizeof Int8);
        // Column 8 is c_bool, a single byte, so it can be read directly.
        Checker.Row(Id, Int8, *Rowset.Value<unsigned char>(8, Row));
      }
    }
  }
  Check(SQLCloseCursor(S), SQL_HANDLE_STMT, S, "SQLCloseCursor");
  // Runs inside the timed part, but only compares totals. The per-row work was done by Row or
  // IdOnly.
  Checker.Verify(Expected);
  return Checker.Rows();
}

int64_t FetchGetData(TSession &Session, int64_t Expected) {
  SQLHSTMT S = Session.Statement();
  Session.Exec(S, WideSelect);
  // Shared by the columns whose values are not checked; the longest of them, c_varchar200, needs
  // 801 bytes.
  std::vector<unsigned char> Buffer(1024);
  TChecker Checker;
  for (;;) {
    SQLRETURN R = SQLFetch(S);
    if (R == SQL_NO_DATA) {
      break;
    }
    Check(R, SQL_HANDLE_STMT, S, "SQLFetch");
    SQLINTEGER Id = 0;
    SQLBIGINT Int8 = 0;
    // Starts at 2, a value c_bool cannot have, so a column the driver did not write is counted as
    // bad.
    unsigned char Bool = 2;
    // Columns are read in ascending order, which is the only order ODBC requires a driver to
    // support for SQLGetData.
    for (size_t I = 0; I < WideTyped.size(); ++I) {
      // Columns 0, 1 and 8 go to the variables that Row checks, the others into the shared buffer.
      void *Target = I == 0   ? static_cast<void *>(&Id)
                     : I == 1 ? static_cast<void *>(&Int8)
                     : I == 8 ? static_cast<void *>(&Bool)
                              : static_cast<void *>(Buffer.data());
      SQLLEN Ind = 0;
      R = SQLGetData(S, static_cast<SQLUSMALLINT>(I + 1), WideTyped[I].CType, Target, WideTyped[I].Length, &Ind);
      Check(R, SQL_HANDLE_STMT, S, "SQLGetData");
      // No test column is null or empty, so an indicator of 0 or less means a wrong value.
      if (Ind <= 0) {
        Checker.Bad();
      }
    }
    Checker.Row(Id, Int8, Bool);
  }
  Check(SQLCloseCursor(S), SQL_HANDLE_STMT, S, "SQLCloseCursor");
  Checker.Verify(Expected);
  return Checker.Rows();
}

int64_t FetchNarrowGetData(TSession &Session, int64_t Expected) {
  SQLHSTMT S = Session.Statement();
  Session.Exec(S, NarrowSelect);
  TChecker Checker;
  for (;;) {
    SQLRETURN R = SQLFetch(S);
    if (R == SQL_NO_DATA) {
      break;
    }
    Check(R, SQL_HANDLE_STMT, S, "SQLFetch");
    SQLINTEGER A = 0, B = 0;
    SQLLEN IndA = 0, IndB = 0;
    Check(SQLGetData(S, 1, SQL_C_SLONG, &A, 0, &IndA), SQL_HANDLE_STMT, S, "SQLGetData");
    Check(SQLGetData(S, 2, SQL_C_SLONG, &B, 0, &IndB), SQL_HANDLE_STMT, S, "SQLGetData");
    if (IndA <= 0 || IndB <= 0) {
      Checker.Bad();
    }
    // Reuses the wide table's check for a table where b = 2 * a: with A = 5 and B = 10, 10 * 3 / 2
    // = 15 = 3 * 5. An odd B fails as well: 11 gives 16. The third argument is computed from A, so
    // it passes by construction. B is widened first so the product cannot overflow.
    Checker.Row(A, int64_t(B) * 3 / 2, A % 2 == 0 ? 1 : 0);
  }
  Check(SQLCloseCursor(S), SQL_HANDLE_STMT, S, "SQLCloseCursor");
  Checker.Verify(Expected);
  return Checker.Rows();
}

int64_t FetchNarrow(TSession &Session, const TOptions &Options, int64_t Expected) {
  // Both columns are fetched as 4-byte integers, column-wise, with the row count taken from the
  // options.
  TRowset Rowset({{SQL_C_SLONG, sizeof(SQLINTEGER)}, {SQL_C_SLONG, sizeof(SQLINTEGER)}}, Options.Rowset, false);
  SQLHSTMT S = Session.Statement();
  Rowset.Bind(S);
  Session.Exec(S, NarrowSelect);
  TChecker Checker;
  for (;;) {
    SQLRETURN R = SQLFetch(S);
    if (R == SQL_NO_DATA) {
      break;
    }
    Check(R, SQL_HANDLE_STMT, S, "SQLFetch");
    for (SQLULEN Row = 0; Row < Rowset.Fetched(); ++Row) {
      SQLINTEGER A, B;
      std::memcpy(&A, Rowset.Value<unsigned char>(0, Row), sizeof A);
      std::memcpy(&B, Rowset.Value<unsigned char>(1, Row), sizeof B);
      // Same mapping as in FetchNarrowGetData: the check passes only if B is twice A.
      Checker.Row(A, int64_t(B) * 3 / 2, A % 2 == 0 ? 1 : 0);
    }
  }
  Check(SQLCloseCursor(S), SQL_HANDLE_STMT, S, "SQLCloseCursor");
  Checker.Verify(Expected);
  return Checker.Rows();
}

// Insert: Rows rows of the wide table's shape through one prepared INSERT, Batch rows per
// SQLExecute (a parameter array when Batch > 1).
int64_t Insert(TSession &Session, int64_t Rows, SQLULEN Batch) {
  // One array per column. SQLBindParameter stores their addresses and the driver reads them at
  // each SQLExecute, so they must not be resized after binding.
  struct TParams {
    std::vector<SQLINTEGER> Int4;
    std::vector<SQLBIGINT> Int8;
    std::vector<char> Numeric;
    std::vector<double> Float8;
    std::vector<char> Varchar32;
    std::vector<char> Varchar200;
    std::vector<SQL_DATE_STRUCT> Date;
    std::vector<SQL_TIMESTAMP_STRUCT> Timestamp;
    std::vector<unsigned char> Bool;
    std::vector<char> Char8;
    std::vector<SQLLEN> Ind[10];
  } P;
  // Text buffers include the terminator: 33 for 32 characters, 201 for 200 and 9 for 8.
  constexpr SQLLEN NumericLen = 24, V32Len = 33, V200Len = 201, Char8Len = 9;
  P.Int4.resize(Batch);
  P.Int8.resize(Batch);
  P.Numeric.resize(Batch * NumericLen);
  P.Float8.resize(Batch);
  P.Varchar32.resize(Batch * V32Len);
  P.Varchar200.resize(Batch * V200Len);
  P.Date.resize(Batch);
  P.Timestamp.resize(Batch);
  P.Bool.resize(Batch);
  P.Char8.resize(Batch * Char8Len);
  for (auto &Ind : P.Ind) {
    Ind.assign(Batch, 0);
  }

  SQLHSTMT S = Session.Statement();
  std::vector<SQLWCHAR> Sql = Wide(
      "INSERT INTO qn_bench_insert (c_int4, c_int8, c_numeric, c_float8, c_varchar32, c_varchar200, c_date, "
      "c_timestamp, c_bool, c_char8) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Check(SQLPrepareW(S, Sql.data(), SQL_NTS), SQL_HANDLE_STMT, S, "SQLPrepareW");
  std::vector<SQLUSMALLINT> Status(Batch, 0);
  SQLULEN Processed = 0;
  // With one row per execute the array attributes are left at their defaults; Status and Processed
  // are then neither bound nor checked.
  if (Batch > 1) {
    Check(SQLSetStmtAttr(S, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
          SQL_HANDLE_STMT, S, "SQLSetStmtAttr(PARAM_BIND_TYPE)");
    Check(SQLSetStmtAttr(S, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Batch), 0), SQL_HANDLE_STMT, S,
          "SQLSetStmtAttr(PARAMSET_SIZE)");
    Check(SQLSetStmtAttr(S, SQL_ATTR_PARAM_STATUS_PTR, Status.data(), 0), SQL_HANDLE_STMT, S,
          "SQLSetStmtAttr(PARAM_STATUS_PTR)");
    Check(SQLSetStmtAttr(S, SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed, 0), SQL_HANDLE_STMT, S,
          "SQLSetStmtAttr(PARAMS_PROCESSED_PTR)");
  }
  // Length is the buffer size per row for text and 0 for fixed-size types; filling the indicators
  // depends on that difference.
  struct TBind {
    SQLSMALLINT CType, SqlType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    void *Data;
    SQLLEN Length;
  };
  const TBind Binds[10] = {
      {SQL_C_SLONG, SQL_INTEGER, 10, 0, P.Int4.data(), 0},
      {SQL_C_SBIGINT, SQL_BIGINT, 19, 0, P.Int8.data(), 0},
      {SQL_C_CHAR, SQL_NUMERIC, 18, 4, P.Numeric.data(), NumericLen},
      {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, P.Float8.data(), 0},
      {SQL_C_CHAR, SQL_VARCHAR, 32, 0, P.Varchar32.data(), V32Len},
      {SQL_C_CHAR, SQL_VARCHAR, 200, 0, P.Varchar200.data(), V200Len},
      {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, P.Date.data(), 0},
      {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, P.Timestamp.data(), 0},
      {SQL_C_BIT, SQL_BIT, 1, 0, P.Bool.data(), 0},
      {SQL_C_CHAR, SQL_CHAR, 8, 0, P.Char8.data(), Char8Len},
  };
  // The address bound here is that of the first row. For arrays the driver steps by Length for
  // text and by the size of the C type otherwise.
  for (SQLUSMALLINT I = 0; I < 10; ++I) {
    const TBind &B = Binds[I];
    Check(SQLBindParameter(S, I + 1, SQL_PARAM_INPUT, B.CType, B.SqlType, B.Size, B.Digits, B.Data, B.Length,
                           P.Ind[I].data()),
          SQL_HANDLE_STMT, S, "SQLBindParameter");
  }

  int64_t Done = 0;
  while (Done < Rows) {
    // Every batch but the last is full: 2500 rows with a batch of 1000 run as 1000, 1000 and 500.
    SQLULEN N = static_cast<SQLULEN>(std::min<int64_t>(Batch, Rows - Done));
    for (SQLULEN R = 0; R < N; ++R) {
      // Ids run from 1 without a gap across batches, so the second batch of 1000 starts at 1001.
      int64_t Id = Done + static_cast<int64_t>(R) + 1;
      P.Int4[R] = static_cast<SQLINTEGER>(Id);
      P.Int8[R] = Id * 3;
      // Builds a decimal with four places from two parts of the id: 12345 gives 12345 / 7 = 1763
      // and 12345 % 10000 = 2345, so "1763.2345".
      std::snprintf(&P.Numeric[R * NumericLen], NumericLen, "%llu.%04llu", static_cast<unsigned long long>(Id / 7),
                    static_cast<unsigned long long>(Id % 10000));
      P.Float8[R] = static_cast<double>(Id) * 0.5;
      // VerifyInserted rebuilds this text in SQL from c_int4, so both must use the same prefix.
      std::snprintf(&P.Varchar32[R * V32Len], V32Len, "name-%llu", static_cast<unsigned long long>(Id));
      // Pads the id with zeros to 96 digits, the length VerifyInserted looks for.
      std::snprintf(&P.Varchar200[R * V200Len], V200Len, "%0*llu", 96, static_cast<unsigned long long>(Id));
      // The day stays between 1 and 28, so it exists in every month.
      P.Date[R] = {static_cast<SQLSMALLINT>(2000 + Id % 20), static_cast<SQLUSMALLINT>(1 + Id % 12),
                   static_cast<SQLUSMALLINT>(1 + Id % 28)};
      // The last member is in nanoseconds: Id % 1000 milliseconds times 1000000, so it stays below
      // one second.
      P.Timestamp[R] = {2001,
                        static_cast<SQLUSMALLINT>(1 + Id % 12),
                        static_cast<SQLUSMALLINT>(1 + Id % 28),
                        static_cast<SQLUSMALLINT>(Id % 24),
                        static_cast<SQLUSMALLINT>(Id % 60),
                        static_cast<SQLUSMALLINT>(Id / 60 % 60),
                        static_cast<SQLUINTEGER>(Id % 1000) * 1000000};
      P.Bool[R] = Id % 2 == 0 ? 1 : 0;
      // One letter and seven digits fill the 8 characters exactly; the modulo keeps larger ids
      // from needing an eighth digit.
      std::snprintf(&P.Char8[R * Char8Len], Char8Len, "c%07llu", static_cast<unsigned long long>(Id % 10000000));
      for (size_t C = 0; C < 10; ++C) {
        // Text is sent as zero-terminated. For fixed-size types the driver takes the length from
        // the C type, and 0 only says that the value is not null.
        P.Ind[C][R] = Binds[C].Length > 0 ? SQL_NTS : 0;
      }
    }
    // Shrinks the set for a short last batch; otherwise the driver would send the old rows that
    // remain in the arrays again. This cannot happen with a batch of 1.
    if (N != Batch) {
      Check(SQLSetStmtAttr(S, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(N), 0), SQL_HANDLE_STMT, S,
            "SQLSetStmtAttr(PARAMSET_SIZE)");
    }
    Check(SQLExecute(S), SQL_HANDLE_STMT, S, "SQLExecute");
    if (Batch > 1) {
      // SQLExecute can succeed although some rows of an array were not handled, so the processed
      // count and each row's status are checked as well.
      if (Processed != N) {
        throw EBench("SQLExecute processed " + std::to_string(Processed) + " of " + std::to_string(N) + " rows");
      }
      for (SQLULEN R = 0; R < N; ++R) {
        if (Status[R] != SQL_PARAM_SUCCESS && Status[R] != SQL_PARAM_SUCCESS_WITH_INFO) {
          // Reports the row by its id, counted from 1 over all batches.
          throw EBench("row " + std::to_string(Done + R + 1) + " has parameter status " + std::to_string(Status[R]));
        }
      }
    }
    Done += static_cast<int64_t>(N);
  }
  return Done;
}

// Counts only the rows whose columns agree with each other, for example id 42 with 126, true and
// "name-42". It relies on the insert cases emptying the table first, since rows left over from an
// earlier run would be counted too.
int64_t VerifyInserted(TSession &Session, int64_t Rows) {
  int64_t Count = Session.Count(
      "SELECT count(*) FROM qn_bench_insert WHERE c_int8 = 3 * c_int4 AND c_bool = (c_int4 % 2 = 0) "
      "AND c_varchar32 = 'name-' || c_int4 AND length(c_varchar200) = 96");
  if (Count != Rows) {
    throw EBench("the table holds " + std::to_string(Count) + " well-formed rows of " + std::to_string(Rows));
  }
  return Count;
}

// TCase: Setup and the count query run untimed on the connected session (the count also
// warms the server's buffers for the scan); Run is timed and returns the rows it handled.
struct TCase {
  const char *Name;
  const char *What;
  const char *CountSql;  // the table's row count, passed to Run; or nullptr
  const char *SetupSql;  // run before the clock starts; or nullptr
  std::function<int64_t(TSession &, const TOptions &, int64_t Expected)> Run;
  bool Connects = false;  // the case connects by itself
};

// The order is that of --list and of a run without --case. Names starting with "insert-" have a
// fixed meaning: RunCase checks the inserted rows after them.
const std::vector<TCase> &Cases() {
  static const std::vector<TCase> List = {
      {"fetch-bound-column", "wide table, typed columns bound column-wise", WideCount, nullptr,
       [](TSession &S, const TOptions &O, int64_t N) { return FetchBound(S, O, false, 0, N); }},
      {"fetch-bound-row", "wide table, typed columns bound row-wise", WideCount, nullptr,
       [](TSession &S, const TOptions &O, int64_t N) { return FetchBound(S, O, true, 0, N); }},
      {"fetch-getdata", "wide table, SQLFetch + SQLGetData per column", WideCount, nullptr,
       [](TSession &S, const TOptions &, int64_t N) { return FetchGetData(S, N); }},
      {"fetch-char", "wide table, every column bound as SQL_C_CHAR", WideCount, nullptr,
       [](TSession &S, const TOptions &O, int64_t N) { return FetchBound(S, O, false, SQL_C_CHAR, N); }},
      {"fetch-wchar", "wide table, every column bound as SQL_C_WCHAR", WideCount, nullptr,
       [](TSession &S, const TOptions &O, int64_t N) { return FetchBound(S, O, false, SQL_C_WCHAR, N); }},
      {"fetch-narrow", "two-integer table bound column-wise", NarrowCount, nullptr,
       [](TSession &S, const TOptions &O, int64_t N) { return FetchNarrow(S, O, N); }},
      {"fetch-narrow-getdata", "two-integer table, SQLFetch + SQLGetData per column", NarrowCount, nullptr,
       [](TSession &S, const TOptions &, int64_t N) { return FetchNarrowGetData(S, N); }},
      {"insert-array-1000", "prepared INSERT, parameter arrays of 1000", nullptr, "TRUNCATE qn_bench_insert",
       [](TSession &S, const TOptions &O, int64_t) { return Insert(S, O.InsertRows, 1000); }},
      {"insert-array-1", "prepared INSERT, one row per execute", nullptr, "TRUNCATE qn_bench_insert",
       [](TSession &S, const TOptions &O, int64_t) { return Insert(S, O.InsertRows, 1); }},
      {"connect-100", "100 connect/disconnect cycles", nullptr, nullptr,
       [](TSession &S, const TOptions &, int64_t) {
         // The session is not connected beforehand, so each cycle includes the full login. The
         // handles for environment and connection are reused.
         for (int I = 0; I < 100; ++I) {
           S.Connect();
           S.Disconnect();
         }
         // Reported as rows, which makes rows_per_second the number of cycles per second.
         return int64_t(100);
       },
       true},
  };
  return List;
}

// Runs one case in the current process and prints its result line. A failure of any step, from
// allocating handles to the final check, arrives as an exception and becomes a line with
// status=failed and exit code 1.
int RunCase(const TCase &Case, const TOptions &Options) {
  long Base = 0;
  try {
    TSession Session(Options.Connect);
    if (!Case.Connects) {
      Session.Connect();
    }
    if (Case.SetupSql != nullptr) {
      Session.Exec(Session.Statement(), Case.SetupSql);
    }
    // Without a count query Run receives 0, which the insert and connect cases ignore.
    int64_t Expected = Case.CountSql != nullptr ? Session.Count(Case.CountSql) : 0;
    // Taken after connecting and counting, so the base already includes the loaded driver. For the
    // connect case it is taken before the first connection.
    Base = CurrentRssKiB();
    const double CpuStart = CpuSecondsSelf();
    auto Start = std::chrono::steady_clock::now();
    int64_t Rows = Case.Run(Session, Options, Expected);
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    const double Cpu = CpuSecondsSelf() - CpuStart;
    // Done after the clocks are read, so the check does not add to the time of the insert. A
    // mismatch throws, and the case is reported as failed.
    if (std::string_view(Case.Name).starts_with("insert-")) {
      VerifyInserted(Session, Rows);
    }
    PrintResult(Case.Name, Rows, Seconds, Cpu, Base, PeakRssKiB(RUSAGE_SELF), "ok");
    return 0;
  } catch (const std::exception &E) {
    std::fprintf(stderr, "odbc-bench: %s: %s\n", Case.Name, E.what());
    // Base is still 0 if the failure came before it was measured.
    PrintResult(Case.Name, 0, 0, 0, Base, PeakRssKiB(RUSAGE_SELF), "failed");
    return 1;
  }
}

// RunChild: Args run in a child process; returns its exit status. With Quiet the child's
// standard output goes to /dev/null, and Usage receives its resource usage.
int RunChild(const std::vector<std::string> &Args, bool Quiet, rusage *Usage) {
  std::vector<char *> Argv;
  for (const std::string &A : Args) {
    // execvp wants non-const pointers but does not change the text. They point into Args, which
    // must stay unchanged until the child has started.
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  // Output still buffered here would be copied into the child by fork and could be printed twice.
  std::fflush(stdout);
  pid_t Pid = fork();
  if (Pid < 0) {
    std::perror("odbc-bench: fork");
    return 1;
  }
  if (Pid == 0) {
    if (Quiet) {
      // If /dev/null cannot be opened, the command still runs, with its output visible.
      int Null = open("/dev/null", O_WRONLY);
      if (Null >= 0) {
        dup2(Null, STDOUT_FILENO);
        close(Null);
      }
    }
    // Returns only if the program could not be started.
    execvp(Argv[0], Argv.data());
    std::perror("odbc-bench: exec");
    // _exit skips the exit handlers and stream buffers copied from the parent. 127 is the shell's
    // code for a command that was not found.
    _exit(127);
  }
  int Status = 0;
  rusage Ignored{};
  // wait4 reports the usage of this one child, where getrusage would add up all children. A signal
  // can interrupt the wait, so it is repeated on EINTR.
  while (wait4(Pid, &Status, 0, Usage != nullptr ? Usage : &Ignored) < 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  // Follows the shell's convention: a child ended by signal 9 gives 137.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Times a whole command, process start and exit included. Rows is taken from the command line and
// not checked against what the command did; the base memory is printed as 0.
int Floor(const std::string &Name, int64_t Rows, const std::vector<std::string> &Command) {
  rusage Usage{};
  auto Start = std::chrono::steady_clock::now();
  int Status = RunChild(Command, true, &Usage);
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  PrintResult(Name, Rows, Seconds, CpuSeconds(Usage), 0, Usage.ru_maxrss, Status == 0 ? "ok" : "failed");
  return Status == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: odbc-bench [--case NAME]... [--rowset N] [--insert-rows N]\n"
               "       odbc-bench --list\n"
               "       odbc-bench --floor NAME --rows N -- COMMAND...\n"
               "The connection string is read from $QN_BENCH_CONNECT.\n");
  return 2;
}

// Runs in two roles. As parent it checks the options and starts itself once per selected case;
// with --child it runs a single case and returns. The floor mode is handled before either and
// needs no connection string. Exit code 2 means wrong usage or settings, 1 a failed case.
int Main(int Argc, char **Argv) {
  TOptions Options;
  std::vector<std::string> Selected;
  std::string FloorName;
  int64_t FloorRows = 0;
  std::vector<std::string> Command;
  bool Child = false;
  for (int I = 1; I < Argc; ++I) {
    std::string_view A = Argv[I];
    // An option that needs a value but stands last fails its test and falls through to the usage
    // text.
    bool HasValue = I + 1 < Argc;
    if (A == "--list") {
      for (const TCase &C : Cases()) {
        std::printf("%-20s %s\n", C.Name, C.What);
      }
      return 0;
    } else if (A == "--case" && HasValue) {
      Selected.emplace_back(Argv[++I]);
    } else if (A == "--child") {
      Child = true;
    } else if (A == "--rowset" && HasValue) {
      // Text that is not a number gives 0, which is rejected below.
      Options.Rowset = std::strtoull(Argv[++I], nullptr, 10);
    } else if (A == "--insert-rows" && HasValue) {
      Options.InsertRows = std::strtoll(Argv[++I], nullptr, 10);
    } else if (A == "--floor" && HasValue) {
      FloorName = Argv[++I];
    } else if (A == "--rows" && HasValue) {
      FloorRows = std::strtoll(Argv[++I], nullptr, 10);
    } else if (A == "--") {
      // Everything after "--" belongs to the command, even words that look like options here.
      Command.assign(Argv + I + 1, Argv + Argc);
      break;
    } else {
      return Usage();
    }
  }
  if (!FloorName.empty()) {
    return Command.empty() ? Usage() : Floor(FloorName, FloorRows, Command);
  }
  if (Options.Rowset == 0 || Options.InsertRows <= 0) {
    return Usage();
  }
  const char *Connect = std::getenv("QN_BENCH_CONNECT");
  if (Connect == nullptr || *Connect == 0) {
    std::fprintf(stderr, "odbc-bench: set QN_BENCH_CONNECT to a connection string\n");
    return 2;
  }
  Options.Connect = Connect;
  if (Selected.empty()) {
    for (const TCase &C : Cases()) {
      Selected.emplace_back(C.Name);
    }
  }
  // All names are checked before anything runs, so a misspelt last name does not surface after the
  // earlier cases have finished.
  for (const std::string &Name : Selected) {
    if (std::none_of(Cases().begin(), Cases().end(), [&](const TCase &C) { return Name == C.Name; })) {
      std::fprintf(stderr, "odbc-bench: no case %s (see --list)\n", Name.c_str());
      return 2;
    }
  }
  if (Child) {
    for (const TCase &C : Cases()) {
      // A child handles only the first selected name; the parent passes exactly one.
      if (Selected.front() == C.Name) {
        return RunCase(C, Options);
      }
    }
  }
  int Failed = 0;
  for (const std::string &Name : Selected) {
    // /proc/self/exe starts the same program again, whatever name or directory it was called from.
    // The connection string is not among the arguments; the child inherits it through the
    // environment.
    std::vector<std::string> Args = {"/proc/self/exe", "--child",
                                     "--case",         Name,
                                     "--rowset",       std::to_string(Options.Rowset),
                                     "--insert-rows",  std::to_string(Options.InsertRows)};
    if (RunChild(Args, false, nullptr) != 0) {
      // A failed case does not stop the ones after it; it only changes the exit code.
      ++Failed;
    }
  }
  return Failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qn::bench

int main(int Argc, char **Argv) { return qn::bench::Main(Argc, Argv); }
