// The Driver Manager fixture of the fake-server scenarios: connects the driver to a fake
// server and runs statements on one statement handle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "odbc/support/DriverManagerFixture.h"
#include "pg/support/PgFakeScenario.h"
#include "runtime/SysUtils.h"

namespace qn::test {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

class TFakeServerTest : public TDriverManagerTest {
 protected:
  void SetUp() override {
    TDriverManagerTest::SetUp();
    ExecDirectW = Dm.Get<decltype(&::SQLExecDirectW)>("SQLExecDirectW");
    Fetch = Dm.Get<decltype(&::SQLFetch)>("SQLFetch");
    GetData = Dm.Get<decltype(&::SQLGetData)>("SQLGetData");
    RowCount = Dm.Get<decltype(&::SQLRowCount)>("SQLRowCount");
    SetStmtAttrW = Dm.Get<decltype(&::SQLSetStmtAttrW)>("SQLSetStmtAttrW");
    CloseCursor = Dm.Get<decltype(&::SQLCloseCursor)>("SQLCloseCursor");
  }
  void TearDown() override {
    if (Stmt != nullptr) {
      FreeHandle(SQL_HANDLE_STMT, Stmt);
    }
    TDriverManagerTest::TearDown();
  }

  // Connect: to the fake server on Port, with Extra appended to the connection string.
  SQLRETURN Connect(int Port, const std::string &Extra = std::string()) {
    std::string Text = "DRIVER={" + std::string(TestDriverName) + "};Server=127.0.0.1;Port=" + std::to_string(Port) +
                       ";Database=db;User ID=user;Password=secret;SSL Mode=disable" + Extra;
    SQLRETURN R = DriverConnect(Dbc, Utf8ToString(Text));
    if (SQL_SUCCEEDED(R)) {
      AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
    }
    return R;
  }
  SQLRETURN Exec(const std::string &SQL) {
    std::vector<SQLWCHAR> W = Wide(Utf8ToString(SQL));
    return ExecDirectW(Stmt, W.data(), SQL_NTS);
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  // Finish: frees the statement, disconnects and waits for the server's script.
  void Finish(TFakeServer &Server) {
    if (Stmt != nullptr) {
      FreeHandle(SQL_HANDLE_STMT, Stmt);
      Stmt = nullptr;
    }
    Disconnect(Dbc);
    Server.Server.Join();
    EXPECT_EQ(Server.Server.Error(), "");
  }
  // FirstValue: the first column of the first row as text ("<error ...>" on failure).
  std::string FirstValue(const std::string &SQL) {
    if (!SQL_SUCCEEDED(Exec(SQL)) || !SQL_SUCCEEDED(Fetch(Stmt))) {
      return "<error " + StmtDiag() + ">";
    }
    char Buf[256] = {0};
    SQLLEN Len = 0;
    SQLRETURN R = GetData(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len);
    CloseCursor(Stmt);
    return SQL_SUCCEEDED(R) ? std::string(Buf, static_cast<size_t>(std::max<SQLLEN>(Len, 0))) : "<error>";
  }

  decltype(&::SQLExecDirectW) ExecDirectW = nullptr;
  decltype(&::SQLFetch) Fetch = nullptr;
  decltype(&::SQLGetData) GetData = nullptr;
  decltype(&::SQLRowCount) RowCount = nullptr;
  decltype(&::SQLSetStmtAttrW) SetStmtAttrW = nullptr;
  decltype(&::SQLCloseCursor) CloseCursor = nullptr;
  SQLHANDLE Stmt = nullptr;
};

// Hello: the query every scenario checks the session with afterwards.
inline std::optional<TFakeAnswer> Hello(const std::string &SQL) {
  if (SQL == "SELECT 'hello'") {
    return TFakeAnswer::Result({"a"}, {{std::string("hello")}});
  }
  return std::nullopt;
}

// Responder: Answer for the SQL text "SELECT bad", Hello otherwise.
inline TFakeSession::TResponder Responder(const TFakeAnswer &Answer) {
  return [Answer](const std::string &SQL) -> std::optional<TFakeAnswer> {
    if (SQL == "SELECT bad") {
      return Answer;
    }
    return Hello(SQL);
  };
}

}  // namespace qn::test
