/*
 * Checks the list of tables that a query names: look-up by name and alias, updates that put off
 * rebuilding the look-up lists, replacing and clearing items, and creating items of a given class.
 * AddTable fills a list, and the tests then ask it by index, name or alias, where -1 or null means
 * not found.
 */
#include <gtest/gtest.h>

#include "runtime/ListError.h"
#include "sqltext/RkTablesInfo.h"

namespace qn {
namespace {

// The list creates the item, so the pointer handed back is not for the caller to delete.
TRkTableInfo *AddTable(TRkTablesInfo &Info, StringView Name, StringView Alias) {
  TRkTableInfo *T = Info.Add();
  T->SetTableName(Name);
  T->SetTableAlias(Alias);
  return T;
}

TEST(RkTablesInfo, LooksUpByNameAndAliasIgnoringCaseUnlessCaseSensitive) {
  TRkTablesInfo Info;
  AddTable(Info, u"orders", u"o");
  AddTable(Info, u"Customers", u"");
  AddTable(Info, u"items", u"I");
  ASSERT_EQ(Info.Count(), 3);
  for (Integer I = 0; I < Info.Count(); ++I) {
    EXPECT_EQ(Info[I]->Index(), I);
    EXPECT_EQ(Info.IndexOf(Info[I]), I);
  }
  EXPECT_EQ(Info.IndexByName(u"CUSTOMERS"), 1);
  EXPECT_EQ(Info.IndexByName(u"items"), 2);
  EXPECT_EQ(Info.IndexByName(u"nothing"), -1);
  EXPECT_EQ(Info.IndexByAlias(u"i"), 2);
  EXPECT_EQ(Info.IndexByAlias(u"O"), 0);
  EXPECT_EQ(Info.FindByName(u"Orders"), Info[0]);
  EXPECT_EQ(Info.FindByName(u"x"), nullptr);

  // The items stay the same, but from here on case counts for names and aliases alike.
  Info.SetCaseSensitive(true);
  EXPECT_EQ(Info.IndexByName(u"CUSTOMERS"), -1);
  EXPECT_EQ(Info.IndexByName(u"Customers"), 1);
  EXPECT_EQ(Info.IndexByAlias(u"i"), -1);
  EXPECT_EQ(Info.FindByNameAndAlias(u"items", u"i", true), nullptr);
  EXPECT_EQ(Info.FindByNameAndAlias(u"items", u"I", true), Info[2]);

  // Renaming rebuilds the look-up list.
  Info[0]->SetTableName(u"sales");
  EXPECT_EQ(Info.IndexByName(u"orders"), -1);
  EXPECT_EQ(Info.IndexByName(u"sales"), 0);
  Info[2]->SetTableAlias(u"it");
  EXPECT_EQ(Info.IndexByAlias(u"it"), 2);
}

TEST(RkTablesInfo, UpdatesDeferTheListsAndLookupsScanMeanwhile) {
  TRkTablesInfo Info;
  Info.BeginUpdate();
  // Updates nest: after the first EndUpdate one is still open, and look-ups must give the right
  // answer in that state too.
  Info.BeginUpdate();
  AddTable(Info, u"b", u"");
  AddTable(Info, u"a", u"x");
  AddTable(Info, u"A", u"y");
  EXPECT_EQ(Info.IndexByName(u"a"), 1);  // the first match in list order
  EXPECT_EQ(Info.IndexByAlias(u"Y"), 2);
  Info.EndUpdate();
  EXPECT_EQ(Info.IndexByName(u"b"), 0);
  Info.EndUpdate();
  EXPECT_EQ(Info.IndexByName(u"b"), 0);
  Integer A = Info.IndexByName(u"a");
  // The names a and A are equal when case is ignored, and the rebuilt list need not keep the two
  // in list order, so either index is accepted.
  EXPECT_TRUE(A == 1 || A == 2) << A;
  EXPECT_EQ(Info.IndexByAlias(u"x"), 1);
}

TEST(RkTablesInfo, FindByNameAndAliasAcceptsAnItemWithoutAliasUnlessStrict) {
  TRkTablesInfo Info;
  AddTable(Info, u"t", u"");
  AddTable(Info, u"u", u"b");
  // When not strict, an item without an alias answers for any alias asked, but one whose alias
  // differs does not, as the last check shows.
  EXPECT_EQ(Info.FindByNameAndAlias(u"T", u"a", false), Info[0]);
  EXPECT_EQ(Info.FindByNameAndAlias(u"t", u"a", true), nullptr);
  EXPECT_EQ(Info.FindByNameAndAlias(u"t", u"", true), Info[0]);
  EXPECT_EQ(Info.FindByNameAndAlias(u"u", u"B", true), Info[1]);
  EXPECT_EQ(Info.FindByNameAndAlias(u"u", u"c", false), nullptr);
}

TEST(RkTablesInfo, ItemsOutOfRangeClearAndReplace) {
  TRkTablesInfo Info;
  AddTable(Info, u"t", u"");
  try {
    (void)Info.GetItem(1);
    FAIL() << "no exception";
  } catch (const EListError &E) {
    EXPECT_STREQ(E.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW((void)Info.GetItem(-1), EListError);

  auto Other = std::make_unique<TRkTableInfo>(nullptr);
  TRkTableInfo *Raw = Other.get();
  Info.SetItem(0, std::move(Other));
  Raw->SetTableName(u"v");  // the replacement belongs to the list now
  EXPECT_EQ(Info[0], Raw);
  EXPECT_EQ(Raw->Index(), 0);
  EXPECT_EQ(Info.IndexByName(u"v"), 0);
  Info.SetItem(0, std::unique_ptr<TRkTableInfo>(Raw));  // the same item: ignored
  // Index 5 lies outside a list of one item; SetItem ignores it, where GetItem raises.
  Info.SetItem(5, std::make_unique<TRkTableInfo>(nullptr));
  EXPECT_EQ(Info.Count(), 1);
  EXPECT_EQ(Info[0], Raw);

  Info.Clear();
  EXPECT_EQ(Info.Count(), 0);
  EXPECT_EQ(Info.IndexByName(u"v"), -1);
}

class TFullNameTable : public TRkTableInfo {
 public:
  using TRkTableInfo::TRkTableInfo;
  String GetTableNameFull() const override { return u"db." + TableName(); }
};

TEST(RkTablesInfo, CreatesItemsOfItsTableInfoClass) {
  // Add creates items of the class given here, so the override supplies the db. prefix; without a
  // class the full name is just t.
  TRkTablesInfo Info(RkTableInfoClass<TFullNameTable>());
  TRkTableInfo *T = AddTable(Info, u"t", u"");
  EXPECT_EQ(T->GetTableNameFull(), u"db.t");
  TRkTablesInfo Base;
  EXPECT_EQ(AddTable(Base, u"t", u"")->GetTableNameFull(), u"t");
}

}  // namespace
}  // namespace qn
