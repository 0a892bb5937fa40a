/*
 * Runs a fixed list of geometry texts, and damaged variants of them, through CheckPgGisText and
 * expects an empty answer, which stands for no broken rule. CheckAllReaders puts a one-byte reader
 * number before the text, so one text is tried once per reader. The test feeds it each seed whole,
 * then cut short, then with single characters replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gis/support/PgGisTextFuzz.h"

namespace qn {
namespace {

// CheckAllReaders: the check on Text under every reader.
void CheckAllReaders(const std::string &Text) {
  for (size_t Reader = 0; Reader < test::PgGisTextReaders(); ++Reader) {
    std::string In(1, static_cast<char>(Reader));
    In += Text;
    EXPECT_EQ(test::CheckPgGisText(reinterpret_cast<const uint8_t *>(In.data()), In.size()), "")
        << "reader " << Reader << ": " << Text;
  }
}

// Texts of every class, each also cut short at every length and with characters swapped
// for ones that matter to the reader.
TEST(PgGisTextFuzz, SeedCasesHoldTheRules) {
  const std::vector<std::string> Seeds = {
      "POINT(1 2)",
      "SRID=4326;POINT Z (1 2 3)",
      "POINTM EMPTY",
      "point(1e+20,-2.5E-7)",
      "1 2 3 4",
      "LINESTRING ZM (1 2 3 4,5 6 7 8)",
      "CIRCULARSTRING(0 0,1 1,2 0)",
      "TRIANGLE((0 0,0 1,1 0,0 0))",
      "(0 0,1 0,0 1,0 0)",
      "MULTIPOINT(0 0,(1 1))",
      "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))",
      "MULTILINESTRINGM((0 0 1,1 1 1),(2 2 2,3 3 3))",
      "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
      "TIN(((0 0 0,0 0 1,0 1 0,0 0 0)))",
      "POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 0 0)))",
      "COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1),LINEARRING(3 1,3 1))",
      "CURVEPOLYGON(COMPOUNDCURVE(CIRCULARSTRING(0 0,2 0,2 1),(2 1,0 0)),(1 1,3 3,3 1,1 1))",
      "MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))",
      "MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)),((10 10,14 12,11 10,10 10)))",
      "GEOMETRYCOLLECTION(POINT EMPTY,GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1)))",
      "0101000000000000000000F03F0000000000000040",
      "0107000000010000000104000020E610000000000000",
      "0104000000010000000101000000000000000000F87F000000000000F03F",
      "\"1\" \"2\"",
  };
  const std::string Swaps = "(),; E0\"Z";
  for (const std::string &Seed : Seeds) {
    CheckAllReaders(Seed);
    // Cut stops before the full length, as the whole seed was checked just above; Cut 0 leaves
    // nothing but the reader byte.
    for (size_t Cut = 0; Cut < Seed.size(); ++Cut) {
      CheckAllReaders(Seed.substr(0, Cut));
    }
    // Steps by three: the ten characters of "POINT(1 2)" are changed at 0, 3, 6 and 9, with nine
    // variants at each place.
    for (size_t Pos = 0; Pos < Seed.size(); Pos += 3) {
      for (const char C : Swaps) {
        std::string Changed = Seed;
        Changed[Pos] = C;
        CheckAllReaders(Changed);
      }
    }
  }
  // Input without even a reader byte must pass too.
  EXPECT_EQ(test::CheckPgGisText(nullptr, 0), "");
}

}  // namespace
}  // namespace qn
