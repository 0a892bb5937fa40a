// The time-zone table: case-insensitive look-up of names and abbreviations.
#include <gtest/gtest.h>

#include "pg/PgTimeZones.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// The size is pinned to an exact number, so adding or removing a table entry also means changing
// 669 here.
TEST(PgTimeZones, TableIsSortedWithEveryNameOnce) {
  EXPECT_EQ(TPgTimeZones::Count(), 669);
  EXPECT_TRUE(TPgTimeZones::IsSorted());
}

TEST(PgTimeZones, LooksUpNamesIgnoringCase) {
  // Offsets are seconds east of UTC: "-0930" is -(9 * 3600 + 30 * 60) = -34200. The Etc/GMT names
  // count the other way round, so Etc/GMT+5 gives -18000. Region names such as America/New_York
  // are expected at their daylight offset, -14400, while EST gives -18000.
  const struct {
    const char16_t *Name;
    Integer Offset;
  } Cases[] = {
      {u"utc", 0},
      {u"UTC", 0},
      {u"Utc", 0},
      {u"Zulu", 0},
      {u"Etc/UTC", 0},
      {u"LMT", 0},
      {u"EET", 7200},
      {u"CEST", 7200},
      {u"europe/berlin", 7200},
      {u"EDT", -14400},
      {u"America/New_York", -14400},
      {u"US/Eastern", -14400},
      {u"PST8PDT", -25200},
      {u"US/Pacific", -25200},
      {u"PDT", -25200},
      {u"Pacific/Marquesas", -34200},
      {u"-0930", -34200},
      {u"NDT", -9000},
      {u"Canada/Newfoundland", -9000},
      {u"+0545", 20700},
      {u"Asia/Kathmandu", 20700},
      {u"KMT", 7324},
      {u"Etc/GMT+5", -18000},
      {u"Etc/GMT+12", -43200},
      {u"Etc/GMT-14", 50400},
      {u"Pacific/Kiritimati", 50400},
      // Standard-time abbreviations carry their standard offsets.
      {u"PST", -28800},
      {u"CET", 3600},
      {u"MET", 3600},
      {u"WET", 0},
      {u"EST", -18000},
      {u"MST", -25200},
      {u"JST", 32400},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Name));
    // No case expects 12345, so a lookup that reports success without storing an offset fails the
    // comparison.
    Integer Offset = 12345;
    ASSERT_TRUE(TPgTimeZones::Lookup(C.Name, Offset));
    EXPECT_EQ(Offset, C.Offset);
  }
}

TEST(PgTimeZones, UnknownNamesAreNotFound) {
  // The trailing space and the extra X show that the whole name must match, with no trimming and
  // no match on a prefix.
  for (const char16_t *Name : {u"Z", u"UTC+1", u"", u"Mars/Olympus", u"Europe/Berlin ", u"CETX"}) {
    SCOPED_TRACE(StringToUtf8(Name));
    Integer Offset = 12345;
    EXPECT_FALSE(TPgTimeZones::Lookup(Name, Offset));
    // A failed lookup must leave the caller's variable as it was.
    EXPECT_EQ(Offset, 12345);
  }
}

}  // namespace
}  // namespace qn
