// The loader base: the order in which values may arrive, the table-name check, column
// look-up by name and its two numbered properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/SysUtils.h"
#include "session/RkLoader.h"
#include "session/RkProps.h"

namespace qn::test {
namespace {

// A database class that keeps what reaches it.
class TRecordingLoader : public TRkLoader {
 public:
  // Columns are numbered in the order they are added, so Id is column 0 and Name column 1; column
  // 2 is the first invalid number in the tests below. The table name lets Prepare pass its name
  // check.
  TRecordingLoader() {
    SetTableName(u"t");
    for (const char16_t *Name : {u"Id", u"Name"}) {
      auto C = CreateColumn();
      C->SetName(Name);
      // The column list takes over the column, so the name has to be set before this move.
      Columns().Add(std::move(C));
    }
  }
  std::vector<std::string> Seen;
  Integer Prepares = 0;
  bool Allowed = true;

 protected:
  void DoPrepare() override { ++Prepares; }
  // Writes the row first although the column comes first in the call: column 1 of row 2 is kept as
  // "2:1=x". A refused value leaves no entry here.
  void DoPutColumnData(Integer Col, Integer Row, const Variant &Value) override {
    Seen.push_back(std::to_string(Row) + ":" + std::to_string(Col) + "=" + StringToUtf8(VarToStr(Value)));
  }
  bool IsPutColumnDataAllowed() override { return Allowed; }
};

// Turns both outcomes into text so that a step can be compared with a single string. An exception
// of another kind passes through and fails the test.
std::string Refusal(TRkLoader &L, Integer Col, Integer Row) {
  try {
    L.PutColumnData(Col, Row, Variant(u"x"));
  } catch (const Exception &E) {
    return StringToUtf8(E.Message());
  }
  return "accepted";
}

TEST(RkLoader, ValuesArriveRowAfterRow) {
  TRecordingLoader L;
  L.Prepare();
  ASSERT_EQ(L.Prepares, 1);
  // Each step: column, row, what happens; rows are numbered from 1, columns from 0.
  static const struct {
    Integer Col;
    Integer Row;
    const char *Outcome;
  } Steps[] = {
      {0, 3, "Invalid row number"},
      {0, 0, "Invalid row number"},
      {0, 1, "accepted"},
      {1, 1, "accepted"},
      {0, 1, "accepted"},
      {0, 3, "Invalid row number"},
      {2, 2, "Invalid column number"},
      {-1, 2, "Invalid column number"},
      {1, 2, "accepted"},
      {0, 1, "Invalid row number"},
      {0, 2, "accepted"},
      {0, 3, "accepted"},
  };
  // The steps run on one loader, so each depends on the rows accepted before it. After row 1 a
  // value may go to row 1 again or to row 2, but not to row 3; once row 2 has begun, row 1 is
  // closed. A refused step does not move the row on.
  for (const auto &S : Steps) {
    SCOPED_TRACE(std::to_string(S.Col) + "," + std::to_string(S.Row));
    EXPECT_EQ(Refusal(L, S.Col, S.Row), S.Outcome);
  }
  EXPECT_EQ(L.Seen, (std::vector<std::string>{"1:0=x", "1:1=x", "1:0=x", "2:1=x", "2:0=x", "3:0=x"}));
  // LastRow counts from 0, so row 3 is reported as 2.
  EXPECT_EQ(L.LastRow(), 2);
  // A new preparation starts again at row 1.
  L.Prepare();
  EXPECT_EQ(Refusal(L, 0, 2), "Invalid row number");
  EXPECT_EQ(Refusal(L, 0, 1), "accepted");
}

TEST(RkLoader, ValuesOutsideTheDatabaseClassesTurnAreRefused) {
  TRecordingLoader L;
  L.Prepare();
  // Withdrawn after Prepare, so the refusal comes from the permission check and not from a missing
  // preparation.
  L.Allowed = false;
  EXPECT_EQ(Refusal(L, 0, 1), "The PutColumnData method must be called from the OnPutData event only");
  // -1 means that no row has begun; the refused value for row 1 did not start it.
  EXPECT_EQ(L.LastRow(), -1);
  EXPECT_TRUE(L.Seen.empty());
}

TEST(RkLoader, ADiscardedRowIsFilledAgain) {
  TRecordingLoader L;
  L.Prepare();
  ASSERT_EQ(Refusal(L, 0, 1), "accepted");
  ASSERT_EQ(Refusal(L, 0, 2), "accepted");
  // Takes LastRow back from 1 to 0, so row 2 is again the next row and row 3 is too far ahead.
  L.DiscardRow();
  EXPECT_EQ(L.LastRow(), 0);
  EXPECT_EQ(Refusal(L, 0, 3), "Invalid row number");
  EXPECT_EQ(Refusal(L, 0, 2), "accepted");
}

TEST(RkLoader, ABlankTableNameIsRefusedBeforeTheDatabaseClassIsAsked) {
  // A name of spaces or tabs counts as blank, just like an empty one.
  for (const char16_t *Name : {u"", u"   ", u"\t"}) {
    TRecordingLoader L;
    L.SetTableName(Name);
    try {
      L.Prepare();
      ADD_FAILURE() << "prepared";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"TableName must be defined");
    }
    // DoPrepare was not reached, so the name check comes first.
    EXPECT_EQ(L.Prepares, 0);
  }
}

TEST(RkLoader, ColumnsAreFoundByNameInAnyCase) {
  TRecordingLoader L;
  EXPECT_EQ(L.Columns().GetColumnIndexByName(u"ID"), 0);
  EXPECT_EQ(L.Columns().GetColumnIndexByName(u"name"), 1);
  EXPECT_EQ(L.Columns().GetColumnIndexByName(u"other"), -1);
  // The look-up returns the column held in the list, not a copy, hence the comparison of pointers.
  EXPECT_EQ(L.Columns().FindColumnByName(u"nAmE"), L.Columns().GetColumn(1));
  EXPECT_EQ(L.Columns().FindColumnByName(u"other"), nullptr);
  try {
    // Unlike FindColumnByName, which answers null, this look-up throws when the name is missing.
    L.Columns().GetColumnByName(u"other");
    ADD_FAILURE() << "found";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Invalid column name");
  }
}

TEST(RkLoader, QuoteNamesAndBlankValuesAreItsNumberedProperties) {
  TRecordingLoader L;
  EXPECT_FALSE(L.QuoteNames());
  EXPECT_TRUE(L.UseBlankValues());
  // Both properties are set to the opposite of their defaults, so reading them back shows the
  // stored value and not the default.
  EXPECT_TRUE(L.SetProp(prQuoteNames, Variant(true)));
  EXPECT_TRUE(L.SetProp(prUseBlankValues, Variant(false)));
  Variant V;
  ASSERT_TRUE(L.GetProp(prQuoteNames, V));
  EXPECT_TRUE(V.AsBoolean());
  ASSERT_TRUE(L.GetProp(prUseBlankValues, V));
  EXPECT_FALSE(V.AsBoolean());
  try {
    L.SetProp(12345, Variant(true));
    ADD_FAILURE() << "taken";
  } catch (const EAssertionFailed &E) {
    EXPECT_NE(E.Message().find(u"12345"), String::npos);
  }
}

}  // namespace
}  // namespace qn::test
