// Index field names of the row store: parsing and its errors, sorting by relinking,
// sorted insert and update, and the way back to the first order.
#include <gtest/gtest.h>

#include "rowstore/MemDataStore.h"
#include "support/TestMemData.h"

namespace qn::test {
namespace {

class MemDataSort : public testing::Test {
 protected:
  TTestMemData D{{{u"ID", dtInt32}, {u"NAME", dtAStr, 20}, {u"Order Date", dtInt32}, {u"date", dtInt32}}};
  void SetUp() override { D.Open(); }
  void Fill(std::initializer_list<std::pair<Integer, const char *>> Rows) {
    for (const auto &[Id, Name] : Rows) {
      D.Append(Id, Name);
    }
  }
  std::vector<Integer> Ids() {
    std::vector<Integer> R;
    for (PItemHeader I = D.GetFirstItem(); I != nullptr; I = I->Next()) {
      R.push_back(D.IdOf(I));
    }
    return R;
  }
};

TEST_F(MemDataSort, ParsesNamesAndModifiers) {
  struct TCase {
    const char16_t *Names;
    size_t Count;
    bool Desc0;
    TSortType Type0;
    const char16_t *Field0;
  };
  static const TCase Cases[] = {
      {u"NAME", 1, false, TSortType::stCaseSensitive, u"NAME"},
      {u"NAME DESC CIS; ID", 2, true, TSortType::stCaseInsensitive, u"NAME"},
      {u"name asc bin, id desc", 2, false, TSortType::stBinary, u"NAME"},
      {u"[Order Date] BIN", 1, false, TSortType::stBinary, u"Order Date"},
      {u"'NAME' DESC", 1, true, TSortType::stCaseSensitive, u"NAME"},
      {u"\"ID\"", 1, false, TSortType::stCaseSensitive, u"ID"},
      {u"NAME;;ID", 2, false, TSortType::stCaseSensitive, u"NAME"},
      {u"date", 1, false, TSortType::stCaseSensitive, u"date"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Names));
    D.SetIndexFieldNames(u"");
    D.SetIndexFieldNames(C.Names);
    ASSERT_EQ(size_t(D.IndexFieldCount()), C.Count);
    EXPECT_EQ(D.GetIndexField(0).DescendingOrder, C.Desc0);
    EXPECT_EQ(D.GetIndexField(0).SortType, C.Type0);
    EXPECT_EQ(D.GetIndexField(0).FieldDesc->Name(), C.Field0);
  }
}

TEST_F(MemDataSort, RefusesBadNames) {
  struct TCase {
    const char16_t *Names;
    const char16_t *Message;
  };
  static const TCase Cases[] = {
      {u"NAME DESC DESC", u"Invalid IndexFieldNames format!"},
      {u"NAME CS BIN", u"Invalid IndexFieldNames format!"},
      {u"NAME UP", u"Invalid IndexFieldNames format!"},
      {u"NAME 5", u"Invalid IndexFieldNames format!"},
      {u"NAME = ID", u"Invalid IndexFieldNames format!"},
      {u"(NAME)", u"Invalid IndexFieldNames format!"},
      {u"MISSING", u"Field MISSING not found"},
      {u"ID; 'X'", u"Field 'X' not found"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Names));
    try {
      D.SetIndexFieldNames(C.Names);
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    D.SetIndexFieldNames(u"");
  }
}

TEST_F(MemDataSort, SortsAndRestoresTheFirstOrder) {
  Fill({{3, "bob"}, {1, "Carl"}, {4, "alice"}, {2, "Bob"}, {5, "dave"}});
  D.SetIndexFieldNames(u"NAME");
  // Case-sensitive text orders by letter first, the lower case before the capital.
  EXPECT_EQ(Ids(), (std::vector<Integer>{4, 3, 2, 1, 5}));
  D.SetIndexFieldNames(u"NAME DESC");
  EXPECT_EQ(Ids(), (std::vector<Integer>{5, 1, 2, 3, 4}));
  D.SetIndexFieldNames(u"NAME CIS, ID DESC");
  EXPECT_EQ(Ids(), (std::vector<Integer>{4, 3, 2, 1, 5}));
  // Record numbers follow the list.
  D.SetRecordNo(1);
  EXPECT_EQ(D.CurrentId(), 4);
  D.SetRecordNo(5);
  EXPECT_EQ(D.CurrentId(), 5);
  // Rows added while sorted come last when the first order returns.
  D.Append(0, "aaron");
  EXPECT_EQ(Ids().front(), 0);
  D.SetIndexFieldNames(u"");
  EXPECT_EQ(Ids(), (std::vector<Integer>{3, 1, 4, 2, 5, 0}));
  EXPECT_EQ(D.VisibleIds(), Ids());
}

TEST_F(MemDataSort, EqualRowsKeepTheirOrderAndNewOnesStayBeside) {
  for (Integer I = 0; I < 40; ++I) {
    D.Append(I, I % 2 == 0 ? "even" : "odd");
  }
  D.SetIndexFieldNames(u"NAME");
  std::vector<Integer> Expected;
  for (Integer I = 0; I < 40; I += 2) {
    Expected.push_back(I);
  }
  for (Integer I = 1; I < 40; I += 2) {
    Expected.push_back(I);
  }
  EXPECT_EQ(Ids(), Expected);
  // An equal row inserted among its equals does not pass them.
  D.SetRecordNo(5);
  D.Insert(100, "even");
  auto After = Ids();
  EXPECT_EQ(After[4], 100);
  // Inserted at the end, it moves back to the last of its equals.
  D.Append(101, "even");
  After = Ids();
  EXPECT_EQ(After[21], 101);
  EXPECT_EQ(After[22], 1);
  // Inserted at the front, it moves forward up to the first of its equals.
  D.SetToBegin();
  D.Insert(102, "odd");
  After = Ids();
  EXPECT_EQ(After[22], 102);
  EXPECT_EQ(After[23], 1);
  EXPECT_EQ(D.VisibleIds(), Ids());
}

TEST_F(MemDataSort, UpdateMovesTheRowAndRenumbers) {
  Fill({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
  D.SetIndexFieldNames(u"NAME");
  D.SetRecordNo(1);
  D.Update(1, "z");
  EXPECT_EQ(Ids(), (std::vector<Integer>{2, 3, 4, 1}));
  EXPECT_EQ(D.RecordNo(), 4);
  D.SetRecordNo(3);
  D.Update(4, "0");
  EXPECT_EQ(Ids(), (std::vector<Integer>{4, 2, 3, 1}));
  EXPECT_EQ(D.RecordNo(), 1);
}

TEST_F(MemDataSort, NullsFirstAscendingLastDescending) {
  Fill({{1, "b"}, {2, ""}, {3, "a"}});  // an empty text is stored as NULL by FillRecord
  D.SetIndexFieldNames(u"NAME");
  EXPECT_EQ(Ids(), (std::vector<Integer>{2, 3, 1}));
  D.SetIndexFieldNames(u"NAME DESC");
  EXPECT_EQ(Ids(), (std::vector<Integer>{1, 3, 2}));
}

TEST_F(MemDataSort, NamesOnAClosedStoreAreParsedWhenFieldsAre) {
  D.Close();
  D.SetIndexFieldNames(u"ID DESC");
  EXPECT_EQ(D.IndexFieldCount(), 0);
  D.Open();
  EXPECT_EQ(D.IndexFieldCount(), 1);
  Fill({{1, "x"}, {3, "y"}, {2, "z"}});
  EXPECT_EQ(Ids(), (std::vector<Integer>{3, 2, 1}));
}

}  // namespace
}  // namespace qn::test
