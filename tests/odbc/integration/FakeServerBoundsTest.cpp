// What a server can make a statement collect, through the real Driver Manager against the
// fake server: a flood of notices keeps the first records and counts the rest, a rowset far
// larger than its result costs memory only for the rows that came, and a rowset of cut values
// posts one 01004. Time and the live heap are measured while each call runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run time's count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "odbc/handles/ODBCObject.h"
#include "odbc/support/FakeServerFixture.h"

namespace qn {
namespace {

using namespace test;

// LiveKiB: the memory in use: the live heap under the sanitizer (freed blocks wait in its
// quarantine), the resident size otherwise.
long LiveKiB() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.rfind("VmRSS:", 0) == 0) {
      return std::atol(Line.c_str() + 6);
    }
  }
  return 0L;
#endif
}

// TPeakWatch: the most memory in use while it lives, above what was in use at its start.
class TPeakWatch {
 public:
  TPeakWatch() : FStart(LiveKiB()), FPeak(FStart) {
    FThread = std::thread([this] {
      while (!FStop.load()) {
        const long Now = LiveKiB();
        if (Now > FPeak.load()) {
          FPeak.store(Now);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~TPeakWatch() { Stop(); }
  // Stop: the growth in KiB.
  long Stop() {
    if (FThread.joinable()) {
      FStop.store(true);
      FThread.join();
    }
    return FPeak.load() - FStart;
  }

 private:
  long FStart;
  std::atomic<long> FPeak;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class TFakeServerBoundsTest : public TFakeServerTest {
 protected:
  void SetUp() override {
    TFakeServerTest::SetUp();
    GetDiagFieldW = Dm.Get<decltype(&::SQLGetDiagFieldW)>("SQLGetDiagFieldW");
    BindCol = Dm.Get<decltype(&::SQLBindCol)>("SQLBindCol");
  }
  SQLINTEGER RecordCount() const {
    SQLINTEGER N = -1;
    GetDiagFieldW(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_NUMBER, &N, 0, nullptr);
    return N;
  }
  // Record: "STATE message" of record I (from 1).
  std::string Record(SQLSMALLINT I) const {
    SQLWCHAR State[6] = {0};
    SQLWCHAR Text[512] = {0};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    if (!SQL_SUCCEEDED(GetDiagRecW(SQL_HANDLE_STMT, Stmt, I, State, &Native, Text, 512, &Length))) {
      return "(none)";
    }
    return Utf8(FromWide(State)) + " " + Utf8(FromWide(Text));
  }
  void SetAttr(SQLINTEGER Attribute, SQLULEN Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(SetStmtAttrW(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0))) << StmtDiag();
  }
  void SetAttrPtr(SQLINTEGER Attribute, void *Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(SetStmtAttrW(Stmt, Attribute, Value, 0))) << StmtDiag();
  }

  decltype(&::SQLGetDiagFieldW) GetDiagFieldW = nullptr;
  decltype(&::SQLBindCol) BindCol = nullptr;
};

std::string Notices(int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) {
    Out += ErrorFields('N', {{'S', "NOTICE"}, {'V', "NOTICE"}, {'C', "00000"}, {'M', "notice " + std::to_string(I)}});
  }
  return Out;
}

// A statement that raises fifty thousand notices ends in linear time and bounded memory:
// the handle keeps the first records and one more that counts the rest. An error after the
// notices is still the first record the application reads.
TEST_F(TFakeServerBoundsTest, AFloodOfNoticesKeepsTheFirstRecordsAndCountsTheRest) {
  constexpr int Count = 50000;
  const auto Kept = static_cast<SQLINTEGER>(MaxDiagRecords);
  struct TCase {
    const char *Name;
    std::string Tail;
    SQLRETURN Expected;
    std::string First;
  };
  const TCase Cases[] = {
      {"rows follow", TextRow({"1"}) + CommandComplete("SELECT 1"), SQL_SUCCESS_WITH_INFO, "01000 "},
      {"an error follows", ServerError("ERROR", "22012", "division by zero"), SQL_ERROR, "22012 "},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeAnswer Noisy = TFakeAnswer::Result({"a"}, {});
    Noisy.Raw = Notices(Count) + C.Tail;
    TFakeServer Server(Responder(Noisy));
    ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
    const Clock::time_point Start = Clock::now();
    TPeakWatch Watch;
    EXPECT_EQ(Exec("SELECT bad"), C.Expected);
    const long Growth = Watch.Stop();
    EXPECT_LT(SecondsSince(Start), 60.0);
    EXPECT_LT(Growth, 16L * 1024) << "KiB";
    ASSERT_EQ(RecordCount(), Kept + 1);
    EXPECT_EQ(Record(1).substr(0, 6), C.First) << Record(1);
    const std::string Kept0 = C.Expected == SQL_ERROR ? Record(2) : Record(1);
    EXPECT_NE(Kept0.find("notice 0"), std::string::npos) << Kept0;
    EXPECT_EQ(Record(static_cast<SQLSMALLINT>(Kept + 1)).substr(0, 6), "01000 ");
    const int Counted = Count - Kept + (C.Expected == SQL_ERROR ? 1 : 0);
    EXPECT_NE(Record(static_cast<SQLSMALLINT>(Kept + 1))
                  .find(std::to_string(Counted) + " more diagnostic records were not kept"),
              std::string::npos)
        << Record(static_cast<SQLSMALLINT>(Kept + 1));
    if (C.Expected != SQL_ERROR) {
      EXPECT_EQ(Fetch(Stmt), SQL_SUCCESS) << StmtDiag();
      EXPECT_EQ(RecordCount(), 0) << "a new call starts with no record";
      CloseCursor(Stmt);
    }
    EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello");
    Finish(Server);
  }
}

// An application that asks for a rowset of twenty million rows of a result of three gets
// its three rows; memory is spent on the rows that came, not on the rows asked for.
TEST_F(TFakeServerBoundsTest, ARowsetFarLargerThanTheResultCostsOnlyTheRowsThatCame) {
  TFakeServer Server(
      Responder(TFakeAnswer::Result({"a"}, {{std::string("1")}, {std::string("2")}, {std::string("3")}})));
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 20000000);
  SQLULEN Fetched = 0;
  SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched);
  ASSERT_EQ(Exec("SELECT bad"), SQL_SUCCESS) << StmtDiag();
  SQLINTEGER Values[3] = {};
  ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, Values, 0, nullptr), SQL_SUCCESS) << StmtDiag();
  TPeakWatch Watch;
  ASSERT_EQ(Fetch(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_LT(Watch.Stop(), 64L * 1024) << "KiB";
  EXPECT_EQ(Fetched, 3u);
  EXPECT_EQ(Values[0], 1);
  EXPECT_EQ(Values[2], 3);
  EXPECT_EQ(Fetch(Stmt), SQL_NO_DATA) << StmtDiag();
  CloseCursor(Stmt);
  Finish(Server);
}

// A bulk reader with a short text buffer (turbodbc's way): every value of every rowset is
// cut, and each fetch posts one 01004, on the first row cut; the row statuses name the rows.
TEST_F(TFakeServerBoundsTest, ARowsetOfCutValuesPostsOne01004) {
  constexpr int Total = 20000;
  constexpr int Rowset = 4000;
  std::vector<std::vector<std::optional<std::string>>> Rows;
  for (int I = 0; I < Total; ++I) {
    Rows.push_back({std::string(100, static_cast<char>('a' + I % 26))});
  }
  TFakeServer Server(Responder(TFakeAnswer::Result({"t"}, Rows)));
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Rowset);
  std::vector<SQLUSMALLINT> Status(Rowset);
  SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Status.data());
  ASSERT_EQ(Exec("SELECT bad"), SQL_SUCCESS) << StmtDiag();
  std::vector<char> Text(static_cast<size_t>(Rowset) * 11);
  std::vector<SQLLEN> Length(Rowset);
  ASSERT_EQ(BindCol(Stmt, 1, SQL_C_CHAR, Text.data(), 11, Length.data()), SQL_SUCCESS) << StmtDiag();
  const Clock::time_point Start = Clock::now();
  int Read = 0;
  for (;;) {
    const SQLRETURN R = Fetch(Stmt);
    if (R == SQL_NO_DATA) {
      break;
    }
    ASSERT_EQ(R, SQL_SUCCESS_WITH_INFO) << StmtDiag();
    ASSERT_EQ(RecordCount(), 1);
    EXPECT_EQ(Record(1).substr(0, 6), "01004 ");
    SQLLEN Row = 0;
    GetDiagFieldW(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr);
    EXPECT_EQ(Row, 1);
    EXPECT_TRUE(
        std::all_of(Status.begin(), Status.end(), [](SQLUSMALLINT S) { return S == SQL_ROW_SUCCESS_WITH_INFO; }));
    EXPECT_EQ(Length[Rowset - 1], 100);
    EXPECT_EQ(std::string(&Text[10 * 11], 10), std::string(10, static_cast<char>('a' + (Read + 10) % 26)));
    Read += Rowset;
  }
  EXPECT_EQ(Read, Total);
  EXPECT_LT(SecondsSince(Start), 20.0);
  CloseCursor(Stmt);
  Finish(Server);
}

}  // namespace
}  // namespace qn
