// The message fuzz check on its seeds (well-formed answers and known faults) and on
// deterministic mutations of them.
#include <gtest/gtest.h>

#include <random>

#include "pg/support/PgFakeServer.h"
#include "pg/support/PgMessageFuzz.h"

namespace qn {
namespace {

using namespace test;

std::vector<std::string> Seeds() {
  return {
      QueryResult({"a", "b"}, {{"1", "x"}, {"2", std::string(70000, 'y')}}),
      ServerError("ERROR", "42P01", "missing") + ReadyForQuery(),
      ErrorFields('N', {{'S', "NOTICE"}, {'M', "n"}, {'P', "3"}}) + CommandComplete("INSERT 0 2") + ReadyForQuery(),
      PgMessage('I', "") + ReadyForQuery(),
      RowDescription({"a"}) + PgMessage('W', "?") + ReadyForQuery(),
      RowDescription({"a"}) + PgMessage('D', Int16BE(1) + Int32BE(100) + "abc"),
      ParameterStatus("TimeZone", "UTC") + PgMessage('A', Int32BE(1) + CStr("ch") + CStr("payload")) +
          PgMessage('s', "") + ReadyForQuery(),
      "r=ABCDxyz,s=QUJD,i=4096",
      // Messages out of place: rows after CommandComplete, an unasked copy, a function
      // result, a PortalSuspended, a zero byte inside a value, a count beyond 32 bits.
      RowDescription({"a"}) + TextRow({"1"}) + CommandComplete("SELECT 1") + TextRow({"2"}) + ReadyForQuery(),
      PgMessage('G', std::string(1, '\0') + Int16BE(0)) + ServerError("ERROR", "57014", "copy failed") +
          ReadyForQuery(),
      PgMessage('V', Int32BE(1) + "x") + ReadyForQuery(),
      PgMessage('1', "") + PgMessage('t', Int16BE(0)) + RowDescription({"a", "b"}) + PgMessage('2', "") +
          TextRow({"1", std::string("a\0b", 3)}) + TextRow({"2", "c"}) + PgMessage('s', "") + ReadyForQuery() +
          TextRow({"3", "d"}) + CommandComplete("SELECT 3") + ReadyForQuery(),
      PgMessage('2', "") + CommandComplete("UPDATE 4294967297") + ReadyForQuery(),
      // Function results: 4 bytes, 2 bytes, NULL, longer than the caller's buffer, a size
      // beyond the message, an error instead.
      PgMessage('V', Int32BE(4) + Int32BE(42)) + ReadyForQuery(),
      PgMessage('V', Int32BE(2) + std::string("\x01\x02", 2)) + ReadyForQuery(),
      PgMessage('V', Int32BE(-1)) + ReadyForQuery(),
      PgMessage('V', Int32BE(20) + std::string(20, 'z')) + ReadyForQuery(),
      PgMessage('V', Int32BE(1000) + "abc") + ReadyForQuery(),
      ServerError("ERROR", "42883", "function with OID 1234 does not exist") + ReadyForQuery(),
      // A COPY TO STDOUT: its rows and CopyDone are skipped to ReadyForQuery.
      PgMessage('H', std::string(1, '\0') + Int16BE(1) + Int16BE(0)) + PgMessage('d', "1\n") + PgMessage('d', "2\n") +
          PgMessage('c', "") + CommandComplete("COPY 2") + ReadyForQuery(),
      // Results of several statements: a count, rows, an empty result set.
      CommandComplete("INSERT 0 3") + RowDescription({"a", "b"}) + TextRow({"1", "x"}) + TextRow({"2", "y"}) +
          CommandComplete("SELECT 2") + RowDescription({"c"}) + CommandComplete("SELECT 0") + ReadyForQuery(),
  };
}

TEST(PgMessageFuzz, SeedsAndMutationsKeepTheRules) {
  std::mt19937 Random(12345);
  for (const std::string &Seed : Seeds()) {
    SCOPED_TRACE(Seed.substr(0, 40));
    EXPECT_EQ(CheckPgMessages(reinterpret_cast<const uint8_t *>(Seed.data()), Seed.size()), "");
    for (int I = 0; I < 40; ++I) {
      std::string M = Seed.substr(0, std::min<size_t>(Seed.size(), 2000));
      int Edits = 1 + static_cast<int>(Random() % 3);
      for (int E = 0; E < Edits && !M.empty(); ++E) {
        size_t At = Random() % M.size();
        switch (Random() % 3) {
          case 0:
            M[At] = static_cast<char>(Random());
            break;
          case 1:
            M.erase(At, 1 + Random() % 4);
            break;
          default:
            M.insert(At, 1, static_cast<char>(Random()));
        }
      }
      EXPECT_EQ(CheckPgMessages(reinterpret_cast<const uint8_t *>(M.data()), M.size()), "") << I;
    }
  }
}

}  // namespace
}  // namespace qn
