// Whole-driver scenarios through the real unixODBC Driver Manager: a result of ten million
// rows read with bound columns while the memory the process holds stays flat.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "odbc/support/DmStatementFixture.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes in live blocks.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qn {
namespace {

struct TDmBind {
  decltype(&::SQLBindCol) SQLBindCol = nullptr;
  static const TDmBind &Get() {
    static const TDmBind *B = [] {
      auto *D = new TDmBind();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
      if (Library != nullptr) {
        D->SQLBindCol = reinterpret_cast<decltype(&::SQLBindCol)>(dlsym(Library, "SQLBindCol"));
      }
      return D;
    }();
    return *B;
  }
};

// HeldKiB: the heap the process holds now, in KiB. Under AddressSanitizer freed blocks wait in
// its quarantine (and count in the resident set), so its own count of live blocks is taken.
long HeldKiB() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 M = mallinfo2();
  return static_cast<long>((M.uordblks + M.hblkhd) / 1024);
#endif
}

// ResidentKiB: the process's resident set now (VmRSS), in KiB.
long ResidentKiB() {
  std::ifstream In("/proc/self/status");
  for (std::string Line; std::getline(In, Line);) {
    if (Line.starts_with("VmRSS:")) {
      return std::atol(Line.c_str() + 6);
    }
  }
  return -1;
}

class EndToEndTest : public test::TDmStatementTest {};

TEST_F(EndToEndTest, TenMillionRowsReadInFlatMemory) {
  const TDmBind &B = TDmBind::Get();
  ASSERT_NE(B.SQLBindCol, nullptr);
  constexpr long long Rows = 10'000'000;
  constexpr SQLULEN Block = 1000;
  // Holding the result would take well over 120 MB (three 4-byte values a row before any
  // per-row cost); reading it in rounds keeps the growth to the buffers of a round or two.
  constexpr long GrowthLimitKiB = 16 * 1024;

  ASSERT_TRUE(SQL_SUCCEEDED(
      Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(Block)), 0)))
      << Diag();
  SQLULEN Fetched = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0))) << Diag();
  SQLINTEGER Id[Block], Twice[Block], Rest[Block];
  SQLLEN IdInd[Block], TwiceInd[Block], RestInd[Block];
  ASSERT_EQ(B.SQLBindCol(Stmt, 1, SQL_C_SLONG, Id, 0, IdInd), SQL_SUCCESS) << Diag();
  ASSERT_EQ(B.SQLBindCol(Stmt, 2, SQL_C_SLONG, Twice, 0, TwiceInd), SQL_SUCCESS) << Diag();
  ASSERT_EQ(B.SQLBindCol(Stmt, 3, SQL_C_SLONG, Rest, 0, RestInd), SQL_SUCCESS) << Diag();

  const long Before = HeldKiB();
  const long ResidentBefore = ResidentKiB();
  ASSERT_GT(Before, 0);
  ASSERT_TRUE(
      SQL_SUCCEEDED(ExecDirect(u"SELECT g, g % 1000000000 * 2, g % 7 FROM generate_series(1, 10000000) AS s(g)")))
      << Diag();
  long Peak = HeldKiB();
  long ResidentPeak = ResidentKiB();
  long long Count = 0;
  long long Sum = 0;
  long long Expected = 1;
  bool InOrder = true;
  SQLRETURN Rc;
  while ((Rc = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
    for (SQLULEN I = 0; I < Fetched; ++I, ++Expected) {
      InOrder = InOrder && Id[I] == Expected && Twice[I] == Id[I] * 2 && Rest[I] == Id[I] % 7 && IdInd[I] == 4 &&
                TwiceInd[I] == 4 && RestInd[I] == 4;
      Sum += Id[I];
    }
    Count += static_cast<long long>(Fetched);
    if (Count % 100'000 == 0) {
      Peak = std::max(Peak, HeldKiB());
      ResidentPeak = std::max(ResidentPeak, ResidentKiB());
    }
  }
  EXPECT_EQ(Rc, SQL_NO_DATA) << Diag();
  EXPECT_EQ(Count, Rows);
  EXPECT_EQ(Sum, Rows * (Rows + 1) / 2);
  EXPECT_TRUE(InOrder) << "a row came out of order or with a wrong value before row " << Expected;
  EXPECT_LT(Peak - Before, GrowthLimitKiB) << "the heap grew from " << Before << " KiB to " << Peak << " KiB";
  std::printf("heap held: %ld KiB before, %ld KiB at the peak; resident set: %ld KiB before, %ld KiB at the peak\n",
              Before, Peak, ResidentBefore, ResidentPeak);
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
}

}  // namespace
}  // namespace qn
