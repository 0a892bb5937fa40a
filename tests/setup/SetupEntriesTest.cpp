// The login prompt's answer: the connection string the form builds must fit the caller's
// buffer with its terminator, or the call fails and leaves the buffer alone.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/SysUtils.h"
#include "setup/SetupEntries.h"

namespace qn {
namespace {

// Calls the setup function once with an ample buffer to learn the full answer and its length, then
// repeats the call with buffer lengths set around that length. The callback passed last decides
// how the form ends, so the test picks Ok or Cancel without a user. Buffers start filled with '#',
// which makes a cell the call never wrote stand out from one it did. The later cases compare
// against the first answer, so that first call has to succeed before they mean anything.
TEST(SetupConfigConnection, TheAnswerMustFitWithItsTerminator) {
  const String In = u"DRIVER={Quillonar};Server=h;Port=5440;Database=d;User ID=u;Password=pw";
  const auto Ok = [](TRedshiftConnectionForm &) { return TFormResult::Ok; };
  std::vector<SQLWCHAR> Big(1024, u'#');
  SQLSMALLINT Length = -1;
  ASSERT_TRUE(SetupConfigConnection(nullptr, reinterpret_cast<const SQLWCHAR *>(In.c_str()), Big.data(),
                                    static_cast<SQLSMALLINT>(Big.size()), &Length, Ok));
  ASSERT_GT(Length, 0);
  const String Answer(reinterpret_cast<const char16_t *>(Big.data()), static_cast<size_t>(Length));
  EXPECT_EQ(Big[static_cast<size_t>(Length)], 0);
  // Login mode always hands the password on (in its scrambled form).
  EXPECT_NE(Answer.find(u"Password="), String::npos) << StringToUtf8(Answer);

  struct {
    const char *What;
    SQLSMALLINT BufferLength;
    bool Fits;
  } Cases[] = {
      {"room for the text and its terminator", static_cast<SQLSMALLINT>(Length + 1), true},
      {"room for the text alone", Length, false},
      {"one character short", static_cast<SQLSMALLINT>(Length - 1), false},
      {"no room", 0, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    // Two cells more than the text: index Length takes the terminator, and index Length + 1 lies
    // beyond even the largest BufferLength passed, so a write past the stated size shows there.
    std::vector<SQLWCHAR> Out(static_cast<size_t>(Length) + 2, u'#');
    SQLSMALLINT Got = -1;
    EXPECT_EQ(SetupConfigConnection(nullptr, reinterpret_cast<const SQLWCHAR *>(In.c_str()), Out.data(), C.BufferLength,
                                    &Got, Ok) != 0,
              C.Fits);
    if (C.Fits) {
      EXPECT_EQ(Got, Length);
      EXPECT_EQ(String(reinterpret_cast<const char16_t *>(Out.data()), static_cast<size_t>(Got)), Answer);
      EXPECT_EQ(Out[static_cast<size_t>(Got)], 0);
      EXPECT_EQ(Out[static_cast<size_t>(Got) + 1], u'#');
    } else {
      // Got started at -1, so 0 proves that a failing call still sets the length.
      EXPECT_EQ(Got, 0);
      EXPECT_EQ(Out, std::vector<SQLWCHAR>(Out.size(), u'#')) << "the buffer is left as it was";
    }
  }

  // A cancelled form answers nothing.
  std::vector<SQLWCHAR> Out(Big.size(), u'#');
  SQLSMALLINT Got = -1;
  EXPECT_FALSE(SetupConfigConnection(nullptr, reinterpret_cast<const SQLWCHAR *>(In.c_str()), Out.data(),
                                     static_cast<SQLSMALLINT>(Out.size()), &Got,
                                     [](TRedshiftConnectionForm &) { return TFormResult::Cancel; }));
  EXPECT_EQ(Got, 0);
}

}  // namespace
}  // namespace qn
