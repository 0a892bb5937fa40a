// Filter expressions: the grammar, its errors and the evaluation over rows of a store.
#include <gtest/gtest.h>

#include <cmath>

#include "rowstore/Expression.h"
#include "runtime/DateUtils.h"
#include "support/TestMemData.h"

namespace qn::test {
namespace {

// Every test gets a fresh store with the same six rows, and an expected result is the list of IDs
// that a filter leaves visible. A change to a row or its place therefore affects many case tables
// below.
class FilterExpression : public testing::Test {
 protected:
  // Fields are reached by position: F(2) is QTY, F(3) AMOUNT and F(4) the name with a space, which
  // filter text has to put in brackets.
  TTestMemData D{
      {{u"ID", dtInt32}, {u"NAME", dtAStr, 20}, {u"QTY", dtInt32}, {u"AMOUNT", dtFloat}, {u"Order Date", dtInt32}}};
  void SetUp() override {
    D.Open();
    struct TRow {
      Integer Id;
      const char *Name;
      Integer Qty;
      double Amount;
      Integer OrderDate;
    };
    // The names are picked to tell rules apart: "a_b" and "A%" hold wildcard characters as plain
    // data, and "bob" and "Bob" differ only in case. NAN is just a marker for a missing AMOUNT.
    static const TRow Rows[] = {{1, "a_b", 1, 10.0, 7}, {2, "ab", 5, 0.0, 3}, {3, "bob", 0, -3.0, 5},
                                {4, "yes", 6, 2.5, 9},  {5, "A%", 3, NAN, 6}, {6, "Bob", -2, 1.0, 1}};
    for (const TRow &R : Rows) {
      std::vector<uint8_t> Rec(size_t(D.RecordSize()));
      D.FillRecord(Rec.data(), R.Id, R.Name);
      D.PutFieldAsVariant(D.F(2), Rec.data(), Variant(R.Qty));
      // A NAN amount is not written at all, so row 5 is the one row that AMOUNT IS NULL selects.
      if (!std::isnan(R.Amount)) {
        D.PutFieldAsVariant(D.F(3), Rec.data(), Variant(R.Amount));
      }
      D.PutFieldAsVariant(D.F(4), Rec.data(), Variant(R.OrderDate));
      D.AppendRecord(Rec.data());
    }
  }
};

TEST_F(FilterExpression, KeepsTheRowsTheTextSelects) {
  struct TCase {
    const char16_t *Text;
    std::vector<Integer> Kept;
  };
  // In LIKE 'a\_%' the escaped underscore is literal, so "ab" drops out. With = and IN a trailing
  // % compares by prefix: LOWER(NAME) = 'a%' keeps "a_b", "ab" and "A%". Dividing by zero raises
  // no error: 10.0, 2.5 and 1.0 pass the > 0 test, while 0.0, -3.0 and the NULL do not. A
  // comparison with NULL keeps no row.
  static const TCase Cases[] = {
      {u"", {1, 2, 3, 4, 5, 6}},
      {u"   ", {1, 2, 3, 4, 5, 6}},
      {u"QTY BETWEEN 1 AND 5", {1, 2, 5}},
      {u"QTY NOT BETWEEN 1 AND 5", {3, 4, 6}},
      {u"NAME LIKE 'a\\_%'", {1}},
      {u"NAME LIKE '%o%'", {3, 6}},
      {u"NOT NAME LIKE '%o%'", {1, 2, 4, 5}},
      {u"NAME NOT LIKE 'a%'", {3, 4, 5, 6}},
      {u"NAME IN ('x', 'y%')", {4}},
      {u"NAME NOT IN ('ab', 'bob')", {1, 4, 5, 6}},
      {u"ID IN (1, 3, -2)", {1, 3}},
      {u"NAME = 'A%'", {5}},
      {u"NAME <> 'A%'", {1, 2, 3, 4, 6}},
      {u"AMOUNT / 0 > 0", {1, 4, 6}},
      {u"QTY > NULL", {}},
      {u"-QTY < 0", {1, 2, 4, 5}},
      {u"UPPER(NAME) = 'BOB'", {3, 6}},
      {u"LOWER(NAME) = 'a%'", {1, 2, 5}},
      {u"[Order Date] > 5", {1, 4, 5}},
      {u"QTY >= 3 AND NOT (ID = 4)", {2, 5}},
      {u"ID = 1 OR ID = 6", {1, 6}},
      {u"AMOUNT IS NULL", {5}},
      {u"AMOUNT IS NOT NULL", {1, 2, 3, 4, 6}},
      {u"QTY * 2 + 1 = 11", {2}},
      {u"(QTY - 1) * 2 = 4", {5}},
      {u"ID <= 2 OR NAME = \"bob\"", {1, 2, 3}},
      {u"AMOUNT > 2", {1, 4}},
      {u"TRUE", {1, 2, 3, 4, 5, 6}},
      {u"FALSE OR ID = 2", {2}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    // The same store serves all cases, so each new text has to replace the previous filter
    // completely.
    D.SetFilterText(C.Text);
    EXPECT_EQ(D.VisibleIds(), C.Kept);
    // RecordCount follows the filter too: it gives the rows kept, not the six stored.
    EXPECT_EQ(D.RecordCount(), Integer(C.Kept.size()));
  }
}

TEST_F(FilterExpression, CompareOptions) {
  // Without partial compare the % is an ordinary character, and row 5 still matches because its
  // NAME is exactly "A%".
  D.SetFilterNoPartialCompare(true);
  D.SetFilterText(u"NAME = 'A%'");
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{5}));
  D.SetFilterNoPartialCompare(false);
  // Ignoring case lets 'bob' match both "bob" and "Bob"; no UPPER or LOWER is needed in the text.
  D.SetFilterCaseInsensitive(true);
  D.SetFilterText(u"NAME = 'bob'");
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{3, 6}));
}

// Syntax errors share one message, while an unknown field is named in its own, without the
// brackets it was written in.
TEST_F(FilterExpression, ErrorsLeaveNoExpression) {
  struct TCase {
    const char16_t *Text;
    const char16_t *Message;
  };
  static const TCase Cases[] = {
      {u"ID = 1 AND", u"Illegal filter expression"}, {u"ID IN ()", u"Illegal filter expression"},
      {u"ID IN 1", u"Illegal filter expression"},    {u"ID IS 5", u"Illegal filter expression"},
      {u"ID NOT 5", u"Illegal filter expression"},   {u"ID = (1", u"Illegal filter expression"},
      {u"NAME LIKE", u"Illegal filter expression"},  {u"ID = 1 2", u"Illegal filter expression"},
      {u"- 'x' = ID", u"Illegal filter expression"}, {u"UPPER(1) = ID", u"Illegal filter expression"},
      {u"NOPE = 1", u"Field NOPE not found"},        {u"[No Such] = 1", u"Field No Such not found"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    try {
      D.SetFilterText(C.Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // A refused text must leave neither a partial expression nor a filter behind, so all six rows
    // count again before the next case runs.
    EXPECT_EQ(D.FilterCondition()->Expression(), nullptr);
    EXPECT_EQ(D.RecordCount(), 6);
  }
}

TEST(LikePattern, Matches) {
  struct TCase {
    const char16_t *S;
    const char16_t *P;
    bool Match;
  };
  // The pattern must cover the whole text, so "ab" does not match "abc". Both % and * stand for
  // any run, even an empty one, and _ for exactly one character. A backslash makes %, _ or another
  // backslash literal, but before x it stands for itself. "%abd" on "abcabd" needs the matcher to
  // go back: the first "ab" is followed by c, so the % must take in "abc".
  static const TCase Cases[] = {
      {u"abc", u"abc", true},     {u"abc", u"ab", false},     {u"abc", u"a%", true},      {u"abc", u"%c", true},
      {u"abc", u"*b*", true},     {u"abc", u"a_c", true},     {u"ac", u"a_c", false},     {u"", u"%", true},
      {u"", u"_", false},         {u"a_b", u"a\\_b", true},   {u"axb", u"a\\_b", false},  {u"a%", u"a\\%", true},
      {u"a\\", u"a\\\\", true},   {u"a\\x", u"a\\x", true},   {u"abcabd", u"%abd", true}, {u"ABC", u"abc", false},
      {u"aaa", u"%a%a%a%", true}, {u"aa", u"%a%a%a%", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(String(C.S) + u" ~ " + C.P));
    EXPECT_EQ(MatchLikePattern(C.S, C.P), C.Match);
  }
}

}  // namespace
}  // namespace qn::test

namespace qn::test {
namespace {

TEST_F(FilterExpression, FieldConstraintChecksTheValueBeingWritten) {
  // VALUE is no field of the store. In a field constraint such an unknown name stands for the
  // value of the field it is bound to, here QTY.
  TFieldConstraint C(D, u"VALUE BETWEEN 1 AND 10", u"QTY out of range", &D.F(2), true);
  EXPECT_FALSE(C.ComplexConstraint());
  std::vector<uint8_t> Rec(size_t(D.RecordSize()));
  D.FillRecord(Rec.data(), 1);
  Integer Good = 5;
  Integer Bad = 11;
  // The value to check is passed by pointer and size, apart from the record. Thus 5 passes and 11
  // fails although the test never puts either into Rec.
  EXPECT_NO_THROW(CheckConstraint(D, D.F(2), Rec.data(), &Good, sizeof(Good), C));
  try {
    CheckConstraint(D, D.F(2), Rec.data(), &Bad, sizeof(Bad), C);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"QTY out of range");
  }
  // Another field of the record makes it a complex constraint; a second unknown name fails.
  TFieldConstraint Own(D, u"qty > 0", u"m", &D.F(2), true);
  // The bound field may also be called by its own name, in any case, without making the constraint
  // complex.
  EXPECT_FALSE(Own.ComplexConstraint());
  TFieldConstraint Complex(D, u"QTY > ID", u"m", &D.F(2), true);
  EXPECT_TRUE(Complex.ComplexConstraint());
  EXPECT_THROW(TFieldConstraint(D, u"A = B", u"m", &D.F(2), true), Exception);
  try {
    // The text is parsed in the constructor, so a bad one fails there, with a message that differs
    // from the filter's.
    TConstraint Broken(D, u"ID = ", u"m", true);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Illegal constraint expression");
  }
}

TEST_F(FilterExpression, RecordConstraintsInListOrder) {
  TRkObjectList<TConstraint> List;
  // Each constraint is handed over as a unique_ptr, so the list owns it from here on.
  List.Add(std::make_unique<TConstraint>(D, u"ID > 0", u"id", true));
  List.Add(std::make_unique<TConstraint>(D, u"QTY < 3", u"qty", true));
  std::vector<uint8_t> Rec(size_t(D.RecordSize()));
  D.FillRecord(Rec.data(), 7);
  D.PutFieldAsVariant(D.F(2), Rec.data(), Variant(2));
  EXPECT_NO_THROW(CheckConstraints(D, Rec.data(), List));
  // QTY 4 breaks QTY < 3 while ID 7 still satisfies ID > 0, so the error must carry the message of
  // the second constraint.
  D.PutFieldAsVariant(D.F(2), Rec.data(), Variant(4));
  try {
    CheckConstraints(D, Rec.data(), List);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"qty");
  }
}

}  // namespace
}  // namespace qn::test

namespace qn::test {
namespace {

TEST(FilterDates, TextAgainstADateFieldAndDateFunctions) {
  TTestMemData D({{u"ID", dtInt32}, {u"D", dtDateTime}});
  D.Open();
  const Word Dates[][3] = {{2020, 1, 10}, {2020, 2, 20}, {2021, 2, 1}};
  for (Integer I = 0; I < 3; ++I) {
    std::vector<uint8_t> Rec(size_t(D.RecordSize()));
    D.FillRecord(Rec.data(), I + 1);
    // The fraction 0.5 of a day is noon, which is why HOUR(D) = 12 keeps all three rows and the
    // equality case has to spell out 12:00:00.
    D.PutFieldAsVariant(D.F(1), Rec.data(), Variant::FromDate(EncodeDate(Dates[I][0], Dates[I][1], Dates[I][2]) + 0.5));
    D.AppendRecord(Rec.data());
  }
  struct TCase {
    const char16_t *Text;
    std::vector<Integer> Kept;
  };
  // Text compared with a date field is read as a date, on either side of the operator.
  // '2020-01-15' lies after row 1 (10 January) and before rows 2 and 3.
  static const TCase Cases[] = {
      {u"D > '2020-01-15'", {2, 3}}, {u"'2020-02-20 12:00:00' = D", {2}},
      {u"YEAR(D) = 2020", {1, 2}},   {u"MONTH(D) = 2", {2, 3}},
      {u"DAY(D) = 1", {3}},          {u"HOUR(D) = 12", {1, 2, 3}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    D.SetFilterText(C.Text);
    EXPECT_EQ(D.VisibleIds(), C.Kept);
  }
  try {
    D.SetFilterText(u"D > 'not a date'");
    // Reading the rows belongs inside the try block: the test accepts the error either when the
    // text is set or when rows are evaluated.
    D.VisibleIds();
    ADD_FAILURE() << "no error";
  } catch (const Exception &) {
  }
}

}  // namespace
}  // namespace qn::test
