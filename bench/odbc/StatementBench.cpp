// odbc-statements: what short statements cost through any driver reachable by the Driver
// Manager: the time per call and the round trips per call, counted by a relay between the
// driver and the server that reads the client's messages.
//
//   odbc-statements [--case NAME]... [--calls N]
//
// $QN_BENCH_CONNECT is the connection string with @HOST@ and @PORT@ where the server's
// address goes (the relay's is put there); $QN_BENCH_SERVER_HOST and $QN_BENCH_SERVER_PORT
// are the server's. Tables (made by scripts/bench-odbc): qn_bench_keyed (id INTEGER PRIMARY
// KEY, name VARCHAR(40), rows 1..1000 named "name-<id>") and qn_bench_rows (id, name), which
// the insert cases fill. Each result is one line: "case=NAME calls=N us_per_call=U
// round_trips_per_call=R messages_per_call=M status=ok".
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/PgCountingRelay.h"

namespace qn::bench {
namespace {

// Thrown by Check and ExpectRows and caught in Run around a single case, so one failing case does
// not stop the ones after it.
class EBench : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Widens char by char, so the text must be plain ASCII. The closing 0 lets callers pass SQL_NTS
// instead of a length.
std::vector<SQLWCHAR> Wide(std::string_view Ascii) {
  std::vector<SQLWCHAR> Out(Ascii.begin(), Ascii.end());
  Out.push_back(0);
  return Out;
}

// Diagnostic records are numbered from 1. At most four are read, each added as " [state] message",
// and the first failed read ends the list.
std::string Diagnostics(SQLSMALLINT Type, SQLHANDLE Handle) {
  std::string Out;
  for (SQLSMALLINT I = 1; I < 5; ++I) {
    SQLWCHAR State[6] = {0};
    SQLWCHAR Message[512] = {0};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(Type, Handle, I, State, &Native, Message, 512, &Length))) {
      break;
    }
    Out += " [";
    for (SQLWCHAR *P = State; *P != 0; ++P) {
      Out += static_cast<char>(*P);
    }
    Out += "] ";
    for (SQLWCHAR *P = Message; *P != 0; ++P) {
      // Anything outside ASCII becomes '?', so one UTF-16 unit always gives one printable byte.
      Out += *P < 0x80 ? static_cast<char>(*P) : '?';
    }
  }
  return Out;
}

// Success with info passes; SQL_NO_DATA does not, so a caller that accepts it must test for it
// first. Handle is the one holding the diagnostics: for an allocation that is the parent, such as
// Env for a new Dbc.
void Check(SQLRETURN R, SQLSMALLINT Type, SQLHANDLE Handle, const char *What) {
  if (!SQL_SUCCEEDED(R)) {
    throw EBench(std::string(What) + " returned " + std::to_string(R) + Diagnostics(Type, Handle));
  }
}

// The search resumes after the inserted text, so a To that contains From is not replaced again.
// From must not be empty, or the loop would never end.
std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

// Holds one statement handle per connection. Run makes a new one for each case, so parameter
// bindings and prepared statements never carry over to the next case.
struct TConnection {
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  SQLHSTMT Stmt = SQL_NULL_HSTMT;

  explicit TConnection(const std::string &Connect) {
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_HANDLE_ENV, Env, "SQLAllocHandle(ENV)");
    // The Driver Manager wants the version set before a connection handle is allocated. The value
    // travels in the pointer argument itself.
    Check(SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
          Env, "SQLSetEnvAttr");
    Check(SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_HANDLE_ENV, Env, "SQLAllocHandle(DBC)");
    std::vector<SQLWCHAR> Text = Wide(Connect);
    SQLSMALLINT OutLength = 0;
    Check(SQLDriverConnectW(Dbc, nullptr, Text.data(), SQL_NTS, nullptr, 0, &OutLength, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, Dbc, "SQLDriverConnectW");
    Check(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_HANDLE_DBC, Dbc, "SQLAllocHandle(STMT)");
  }
  ~TConnection() {
    // Handles go in reverse order of creation: the connection must be closed before its handle can
    // be freed, and the environment goes last.
    SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    SQLDisconnect(Dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TConnection(const TConnection &) = delete;
  TConnection &operator=(const TConnection &) = delete;

  // A SELECT leaves its cursor open on Stmt, so Drain has to follow before the next statement
  // runs.
  void Exec(const std::string &Sql) {
    std::vector<SQLWCHAR> Text = Wide(Sql);
    Check(SQLExecDirectW(Stmt, Text.data(), SQL_NTS), SQL_HANDLE_STMT, Stmt, "SQLExecDirectW");
  }
  // Bindings belong to the statement handle, not to the text, so parameters may be bound before or
  // after this call; the cases do both.
  void Prepare(const std::string &Sql) {
    std::vector<SQLWCHAR> Text = Wide(Sql);
    Check(SQLPrepareW(Stmt, Text.data(), SQL_NTS), SQL_HANDLE_STMT, Stmt, "SQLPrepareW");
  }
  // Drain: every row, then the cursor closed; the rows.
  int Drain() {
    int Rows = 0;
    SQLRETURN R;
    while ((R = SQLFetch(Stmt)) == SQL_SUCCESS || R == SQL_SUCCESS_WITH_INFO) {
      ++Rows;
    }
    // The loop ends on the end of the rows or on an error; only the error may throw.
    if (R != SQL_NO_DATA) {
      Check(R, SQL_HANDLE_STMT, Stmt, "SQLFetch");
    }
    // SQL_CLOSE drops the cursor but keeps the prepared text and the parameter bindings, which
    // lets prepared-select execute again without a new Setup.
    Check(SQLFreeStmt(Stmt, SQL_CLOSE), SQL_HANDLE_STMT, Stmt, "SQLFreeStmt(CLOSE)");
    return Rows;
  }
};

struct TCase {
  const char *Name;
  const char *What;
  // Setup runs once, untimed; Call is timed Calls times.
  std::function<void(TConnection &, int &)> Setup;
  // Must leave the statement ready for the same call again, with any cursor closed.
  std::function<void(TConnection &, int &)> Call;
};

// The driver reads bound buffers when a statement executes, not when they are bound. These
// therefore outlive every connection, and an insert case changes GId between calls without binding
// again.
SQLINTEGER GId = 0;
SQLLEN GIdLen = 0;
// Room for 40 characters and the terminator, matching the size 40 and buffer length 41 given when
// binding.
char GName[41] = "name-5";
SQLLEN GNameLen = SQL_NTS;

void BindIdName(TConnection &C) {
  Check(SQLBindParameter(C.Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &GId, 0, &GIdLen),
        SQL_HANDLE_STMT, C.Stmt, "SQLBindParameter(1)");
  Check(SQLBindParameter(C.Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, GName, 41, &GNameLen),
        SQL_HANDLE_STMT, C.Stmt, "SQLBindParameter(2)");
}

// Makes a wrong result fail the case, so no timing is printed for a query that found the wrong
// rows.
void ExpectRows(int Got, int Want, const char *What) {
  if (Got != Want) {
    throw EBench(std::string(What) + ": " + std::to_string(Got) + " rows, not " + std::to_string(Want));
  }
}

// Built on first use and shared by --list and Run; cases run in the order written here.
const std::vector<TCase> &Cases() {
  static const std::vector<TCase> All = {
      {"exec-insert-2", "SQLExecDirect of an INSERT with 2 parameters",
       [](TConnection &C, int &) { BindIdName(C); },
       [](TConnection &C, int &) {
         // Incremented before the insert, so the untimed call writes id 1 and 2000 timed calls
         // write 2 to 2001.
         ++GId;
         C.Exec("INSERT INTO qn_bench_rows (id, name) VALUES (?, ?)");
       }},
      {"exec-select-1", "SQLExecDirect of a SELECT with 1 text parameter on a keyed table",
       [](TConnection &C, int &) {
         Check(SQLBindParameter(C.Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, GName, 41, &GNameLen),
               SQL_HANDLE_STMT, C.Stmt, "SQLBindParameter");
       },
       [](TConnection &C, int &) {
         C.Exec("SELECT id, name FROM qn_bench_keyed WHERE name = ?");
         ExpectRows(C.Drain(), 1, "exec-select-1");
       }},
      {"prepared-select", "SQLPrepare once, SQLExecute of that SELECT again and again",
       [](TConnection &C, int &) {
         Check(SQLBindParameter(C.Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, GName, 41, &GNameLen),
               SQL_HANDLE_STMT, C.Stmt, "SQLBindParameter");
         C.Prepare("SELECT id, name FROM qn_bench_keyed WHERE name = ?");
       },
       [](TConnection &C, int &) {
         Check(SQLExecute(C.Stmt), SQL_HANDLE_STMT, C.Stmt, "SQLExecute");
         ExpectRows(C.Drain(), 1, "prepared-select");
       }},
      {"describe-param", "SQLDescribeParam on a prepared INSERT",
       [](TConnection &C, int &) { C.Prepare("INSERT INTO qn_bench_rows (id, name) VALUES (?, ?)"); },
       [](TConnection &C, int &) {
         SQLSMALLINT Type = 0, Digits = 0, Nullable = 0;
         SQLULEN Size = 0;
         Check(SQLDescribeParam(C.Stmt, 2, &Type, &Size, &Digits, &Nullable), SQL_HANDLE_STMT, C.Stmt,
               "SQLDescribeParam");
       }},
      {"tables", "SQLTables of one table",
       nullptr,
       [](TConnection &C, int &) {
         std::vector<SQLWCHAR> Name = Wide("qn_bench_keyed");
         std::vector<SQLWCHAR> Types = Wide("TABLE");
         // The table name is a search pattern in which '_' matches any one character, and no
         // schema is given. A second visible table that fits would break the expected count of 1.
         Check(SQLTablesW(C.Stmt, nullptr, 0, nullptr, 0, Name.data(), SQL_NTS, Types.data(), SQL_NTS),
               SQL_HANDLE_STMT, C.Stmt, "SQLTablesW");
         ExpectRows(C.Drain(), 1, "tables");
       }},
      {"columns", "SQLColumns of one table",
       nullptr,
       [](TConnection &C, int &) {
         std::vector<SQLWCHAR> Name = Wide("qn_bench_keyed");
         Check(SQLColumnsW(C.Stmt, nullptr, 0, nullptr, 0, Name.data(), SQL_NTS, nullptr, 0), SQL_HANDLE_STMT,
               C.Stmt, "SQLColumnsW");
         // Two rows, one for each column of the table: id and name.
         ExpectRows(C.Drain(), 2, "columns");
       }},
      {"pk-lookup", "SQLExecDirect of SELECT 1 FROM t WHERE id = 5",
       nullptr,
       [](TConnection &C, int &) {
         C.Exec("SELECT 1 FROM qn_bench_keyed WHERE id = 5");
         ExpectRows(C.Drain(), 1, "pk-lookup");
       }},
      {"prepared-insert-described", "prepare once, SQLDescribeParam, then SQLExecute again and again",
       [](TConnection &C, int &) {
         C.Prepare("INSERT INTO qn_bench_rows (id, name) VALUES (?, ?)");
         // Describing happens in Setup, so its traffic stays out of the timed executes.
         for (SQLUSMALLINT I = 1; I <= 2; ++I) {
           SQLSMALLINT Type = 0, Digits = 0, Nullable = 0;
           SQLULEN Size = 0;
           Check(SQLDescribeParam(C.Stmt, I, &Type, &Size, &Digits, &Nullable), SQL_HANDLE_STMT, C.Stmt,
                 "SQLDescribeParam");
         }
         BindIdName(C);
       },
       [](TConnection &C, int &) {
         ++GId;
         Check(SQLExecute(C.Stmt), SQL_HANDLE_STMT, C.Stmt, "SQLExecute");
       }},
  };
  return All;
}

int Run(const std::vector<std::string> &Names, int Calls) {
  const char *Connect = std::getenv("QN_BENCH_CONNECT");
  const char *Host = std::getenv("QN_BENCH_SERVER_HOST");
  const char *Port = std::getenv("QN_BENCH_SERVER_PORT");
  if (Connect == nullptr || Host == nullptr || Port == nullptr) {
    std::fprintf(stderr, "odbc-statements: QN_BENCH_CONNECT, QN_BENCH_SERVER_HOST and QN_BENCH_SERVER_PORT\n");
    return 2;
  }
  test::TPgCountingRelay Relay;
  std::string Error;
  // The relay must be started first, because its port goes into the connection string below.
  if (!Relay.Start(Host, static_cast<uint16_t>(std::atoi(Port)), Error)) {
    std::fprintf(stderr, "odbc-statements: relay: %s\n", Error.c_str());
    return 2;
  }
  const std::string Text =
      Replace(Replace(Connect, "@HOST@", "127.0.0.1"), "@PORT@", std::to_string(Relay.Port()));
  int Failures = 0;
  for (const TCase &Case : Cases()) {
    if (!Names.empty() && std::find(Names.begin(), Names.end(), Case.Name) == Names.end()) {
      continue;
    }
    try {
      TConnection C(Text);
      {
        // SQL_NO_DATA when the table is empty already.
        std::vector<SQLWCHAR> Delete = Wide("DELETE FROM qn_bench_rows");
        // Called directly rather than through Exec, which would throw on SQL_NO_DATA.
        SQLRETURN R = SQLExecDirectW(C.Stmt, Delete.data(), SQL_NTS);
        if (R != SQL_NO_DATA) {
          Check(R, SQL_HANDLE_STMT, C.Stmt, "DELETE");
        }
      }
      GId = 0;
      int State = 0;
      // Cases given nullptr hold an empty function, and calling that would throw.
      if (Case.Setup) {
        Case.Setup(C, State);
      }
      // One untimed call: what a text costs the first time is not what it costs all day.
      Case.Call(C, State);
      // Clears the counts left by connecting, the DELETE, Setup and the untimed call, so the
      // totals cover just the timed loop.
      Relay.Reset();
      auto Start = std::chrono::steady_clock::now();
      for (int I = 0; I < Calls; ++I) {
        Case.Call(C, State);
      }
      // The clock is read before the traffic is fetched and summed, which keeps that work out of
      // the time.
      const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      test::TPgTraffic T = Relay.Traffic();
      int Messages = 0;
      for (const auto &[Type, N] : T.Messages) {
        Messages += N;
      }
      // For 2000 calls in 0.5 s with 4000 waits this prints us_per_call=250.0 and
      // round_trips_per_call=2.00. The casts prevent integer division.
      std::printf("case=%s calls=%d us_per_call=%.1f round_trips_per_call=%.2f messages_per_call=%.2f status=ok\n",
                  Case.Name, Calls, Seconds * 1e6 / Calls, static_cast<double>(T.Waits) / Calls,
                  static_cast<double>(Messages) / Calls);
    } catch (const std::exception &E) {
      ++Failures;
      std::printf("case=%s calls=%d status=failed\n", Case.Name, Calls);
      std::fprintf(stderr, "odbc-statements: %s: %s\n", Case.Name, E.what());
    }
    // Shows each result as its case ends, even when stdout is a pipe or a file.
    std::fflush(stdout);
  }
  // 1 means at least one case failed; 2 is kept for bad arguments or a setup that let no case run.
  return Failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qn::bench

int main(int Argc, char **Argv) {
  std::vector<std::string> Names;
  int Calls = 2000;
  for (int I = 1; I < Argc; ++I) {
    std::string_view A = Argv[I];
    // An option given last without its value fails this test and ends in the usage message.
    if (A == "--case" && I + 1 < Argc) {
      Names.emplace_back(Argv[++I]);
    } else if (A == "--calls" && I + 1 < Argc) {
      Calls = std::atoi(Argv[++I]);
    } else if (A == "--list") {
      for (const auto &C : qn::bench::Cases()) {
        std::printf("%-28s %s\n", C.Name, C.What);
      }
      return 0;
    } else {
      std::fprintf(stderr, "usage: odbc-statements [--case NAME]... [--calls N] | --list\n");
      return 2;
    }
  }
  // Also catches text that is not a number, which atoi turns into 0. Run divides by Calls, so it
  // must be positive.
  if (Calls <= 0) {
    std::fprintf(stderr, "odbc-statements: --calls takes a positive count\n");
    return 2;
  }
  return qn::bench::Run(Names, Calls);
}
