// The PostgreSQL error class: severity words, old-style texts, the integer code and the
// two classifications.
#include <gtest/gtest.h>

#include "pg/PgError.h"

namespace qn {
namespace {

// Checks how PostgreSQL error reports are turned into EPgError objects and judged. Severity words
// are matched exactly, and old-style texts are split into a severity and a message. The error
// object keeps the SQLSTATE as text beside an integer form, and the fatal and key violation tests
// read the severity and the code. The list of notices owns the errors added to it.
TEST(PgError, SeverityWordsAreExact) {
  struct TCase {
    const char16_t *Word;
    TPgSeverity Severity;
  };
  const TCase Cases[] = {
      {u"ERROR", TPgSeverity::sError},     {u"FATAL", TPgSeverity::sFatal},   {u"PANIC", TPgSeverity::sPanic},
      {u"WARNING", TPgSeverity::sWarning}, {u"NOTICE", TPgSeverity::sNotice}, {u"DEBUG", TPgSeverity::sDebug},
      {u"INFO", TPgSeverity::sInfo},       {u"LOG", TPgSeverity::sLog},       {u"error", TPgSeverity::sUnknown},
      {u"FEHLER", TPgSeverity::sUnknown},  {u"", TPgSeverity::sUnknown},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Word));
    EXPECT_EQ(SeverityOfWord(C.Word), C.Severity);
  }
}

TEST(PgError, SplitsOldStyleTexts) {
  struct TCase {
    const char16_t *Text;
    TPgSeverity Severity;
    const char16_t *Message;
  };
  // The split is at the first colon and trims both sides, so " ERROR : a: b " keeps "a: b". Text
  // without a colon counts as an error and stays whole, while an unknown word before a colon gives
  // sUnknown and is dropped.
  const TCase Cases[] = {
      {u"FATAL:  sorry, too many clients already\n", TPgSeverity::sFatal, u"sorry, too many clients already"},
      {u" ERROR : a: b ", TPgSeverity::sError, u"a: b"},
      {u"  no colon at all  ", TPgSeverity::sError, u"no colon at all"},
      {u"Oops: x", TPgSeverity::sUnknown, u"x"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    // Starts with a severity that no row expects, so a call that left it untouched would fail the
    // check.
    TPgSeverity S = TPgSeverity::sLog;
    EXPECT_EQ(SplitSeverity(C.Text, S), C.Message);
    EXPECT_EQ(S, C.Severity);
  }
}

TEST(PgError, IntegerCodeIsTheDecimalSqlState) {
  struct TCase {
    const char16_t *SqlState;
    Integer Code;
  };
  // A code with a letter gives 0, and so does a run of digits too large for Integer.
  const TCase Cases[] = {{u"42704", 42704}, {u"28P01", 0}, {u"42P01", 0},      {u"", 0},
                         {u"x1234", 0},     {u"00000", 0}, {u"99999999999", 0}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SqlState));
    EPgError E(TPgSeverity::sError, C.SqlState, u"m", u"", u"", u"", u"", u"", 0, 0);
    EXPECT_EQ(E.IntErrorCode(), C.Code);
    // The derived class hides ErrorCode with one that returns text; the cast reaches the base
    // class's integer version.
    EXPECT_EQ(static_cast<const ERkError &>(E).ErrorCode(), C.Code);
    EXPECT_EQ(E.ErrorCode(), C.SqlState);
  }
  // Built from an integer code, the text form is derived from it, and the empty message stays
  // empty.
  EPgError Transport(TPgSeverity::sFatal, 10054, u"");
  EXPECT_EQ(Transport.ErrorCode(), u"10054");
  EXPECT_EQ(Transport.IntErrorCode(), 10054);
  EXPECT_TRUE(Transport.Message().empty());
  EPgError Plain(TPgSeverity::sError, u"No SQL statement provided");
  EXPECT_EQ(Plain.IntErrorCode(), 0);
  EXPECT_TRUE(Plain.ErrorCode().empty());
}

TEST(PgError, FatalAndKeyViolation) {
  for (TPgSeverity S :
       {TPgSeverity::sError, TPgSeverity::sFatal, TPgSeverity::sPanic, TPgSeverity::sWarning, TPgSeverity::sUnknown}) {
    EXPECT_EQ(EPgError(S, u"m").IsFatalError(), S == TPgSeverity::sFatal || S == TPgSeverity::sPanic);
  }
  auto Code = [](const char16_t *C) { return EPgError(TPgSeverity::sError, C, u"", u"", u"", u"", u"", u"", 0, 0); };
  // 23505 is the SQLSTATE for a unique violation; the foreign key violation 23503 does not count.
  EXPECT_TRUE(Code(u"23505").IsKeyViolation());
  EXPECT_FALSE(Code(u"23503").IsKeyViolation());
  EXPECT_FALSE(Code(u"").IsKeyViolation());
}

TEST(PgError, NoticeListOwnsAndIndexes) {
  TPgErrors L;
  L.Add(std::make_unique<EPgError>(TPgSeverity::sNotice, u"one"));
  L.Add(std::make_unique<EPgError>(TPgSeverity::sWarning, u"two"));
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L.GetError(1).Message(), u"two");
  // Indexes start at 0, so with two errors 2 is the first one out of range.
  EXPECT_THROW(L.GetError(2), EArgumentOutOfRangeException);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
}

}  // namespace
}  // namespace qn
