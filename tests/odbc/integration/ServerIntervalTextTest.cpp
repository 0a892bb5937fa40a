// Intervals as the test server writes them, read into the ODBC interval structure the
// way a text column meets an interval buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "odbc/ctype/ODBCDataConverters.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"

namespace qn {
namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// Has the test server print interval literals as text and feeds each text to the driver's
// text-to-interval conversion. One SELECT fetches all the cases as columns; its output is split at
// the bars, and each piece is converted to the kind its case names and compared field by field.
class TServerIntervalTextTest : public test::TTestServerTest {};

TEST_F(TServerIntervalTextTest, ServerOutputReadsIntoEachKind) {
  struct TCase {
    const char *Sql;  // one interval literal of the server
    int Kind;
    int Sign;
    // Fields in memory order: day, hour, minute, second, fraction, or year and month in the first
    // two. Converted to months (kind 2), 1 year 2 months is 12 + 2 = 14 in slot 2; 100 hours 30
    // minutes in minutes to seconds (kind 13) is 6030 in slot 3.
    uint32_t Slots[5];
  };
  static const TCase Cases[] = {
      {"INTERVAL '1 year 2 months'", 7, 0, {1, 2, 0, 0, 0}},
      {"INTERVAL '1 year 2 months'", 2, 0, {0, 14, 0, 0, 0}},
      {"INTERVAL '3 days 04:05:06.5'", 10, 0, {3, 4, 5, 6, 5}},
      {"INTERVAL '-1 second'", 6, 1, {0, 0, 0, 1, 0}},
      {"INTERVAL '-3 days'", 3, 1, {3, 0, 0, 0, 0}},
      {"INTERVAL '100 hours 30 minutes'", 13, 0, {0, 0, 6030, 0, 0}},
      {"INTERVAL '-1 year -2 months'", 7, 1, {1, 2, 0, 0, 0}},
  };
  std::string Sql = "SELECT ";
  for (size_t K = 0; K < std::size(Cases); ++K) {
    Sql += (K == 0 ? "" : ", ");
    Sql += Cases[K].Sql;
  }
  const test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, Sql);
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  std::vector<std::string> Texts;
  std::stringstream Out(R.Out);
  for (std::string Item; std::getline(Out, Item, '|');) {
    Texts.push_back(Item);
  }
  ASSERT_EQ(Texts.size(), std::size(Cases)) << R.Out;
  for (size_t K = 0; K < std::size(Cases); ++K) {
    const TCase &Case = Cases[K];
    SCOPED_TRACE(Texts[K] + " kind " + std::to_string(Case.Kind));
    String Text = Utf8ToString(Texts[K]);
    SQL_INTERVAL_STRUCT I;
    // Zeroed so that a field the converter leaves alone compares as 0, not as stack garbage.
    std::memset(&I, 0, sizeof(I));
    TConvertInfo CI;
    CI.Source = Text.data();
    CI.SourceLen = static_cast<Integer>(Text.size());
    CI.Dest = &I;
    // The wanted interval kind travels in the scale field.
    CI.DestScale = Case.Kind;
    ASSERT_EQ(C::WStrToInterval(CI), S::csSuccess);
    EXPECT_EQ(static_cast<int>(I.interval_type), Case.Kind);
    EXPECT_EQ(I.interval_sign, Case.Sign);
    uint32_t Slots[5];
    std::memcpy(Slots, &I.intval, sizeof(Slots));
    for (int Slot = 0; Slot < 5; ++Slot) {
      EXPECT_EQ(Slots[Slot], Case.Slots[Slot]) << "slot " << Slot + 1;
    }
  }
}

}  // namespace
}  // namespace qn
