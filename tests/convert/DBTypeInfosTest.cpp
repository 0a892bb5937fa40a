/*
 * Checks the catalogue of database types: registering them, finding them by code or by name, and
 * validating length and scale bounds against what a type allows. Each test fills its own local
 * catalogue, so the one shared by the process stays untouched. Entries keep the order in which
 * they were added, and that order settles both repeated codes and names shared by several
 * providers.
 */
#include <gtest/gtest.h>

#include "convert/DBTypeInfos.h"

namespace qn {
namespace {

// A catalogue as the PostgreSQL layer fills it (a few of its names).
void FillCatalogue(TDBTypeInfos &Infos) {
  // The two flags say whether the type accepts a length and a scale, in that order. The provider
  // is the code rounded down to a hundred: 513 belongs to 500 and 120 to 100.
  Infos.Add(501, u"Character Varying", true, false);
  Infos.Add(505, u"Integer", false, false);
  Infos.Add(513, u"Numeric", true, true);
  Infos.Add(120, u"Numeric", true, true);  // another provider
}

TEST(DBTypeInfos, AddKeepsTheFirstRegistration) {
  TDBTypeInfos Infos;
  FillCatalogue(Infos);
  // A repeated code is ignored without an error, so the name and flags of the first registration
  // remain and the count stays at 4.
  Infos.Add(513, u"Decimal", false, false);
  ASSERT_EQ(Infos.Count(), 4);
  const TDBTypeInfo *Info = Infos.FindTypeInfo(513);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Name(), u"Numeric");
  EXPECT_TRUE(Info->Length());
  EXPECT_EQ(Info->DBProvider(), 500);
  EXPECT_EQ(Infos.GetTypeInfo(0).DBType(), 501);
  EXPECT_EQ(Infos.GetTypeInfo(3).DBProvider(), 100);
  EXPECT_EQ(Infos.FindTypeInfo(999), nullptr);

  Infos.Delete(0);
  EXPECT_EQ(Infos.Count(), 3);
  EXPECT_EQ(Infos.FindTypeInfo(501), nullptr);
  // After the deletion the valid indexes are 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(Infos.GetTypeInfo(3), EListError);
  Infos.Clear();
  EXPECT_EQ(Infos.Count(), 0);
}

TEST(DBTypeInfos, FindByName) {
  TDBTypeInfos Infos;
  FillCatalogue(Infos);
  struct Case {
    const char16_t *Name;
    Word Provider;
    Word Expected;  // 0: not found
  };
  // Outer blanks and case are ignored, but inner blanks count. Provider 0 searches all providers
  // and takes the earliest match, so "NUMERIC" gives 513 and not 120.
  static const Case Cases[] = {
      {u"  numeric\t", 500, 513},       {u"numeric", 100, 120},        {u"NUMERIC", 0, 513},  {u"numeric", 200, 0},
      {u"character varying", 500, 501}, {u"charactervarying", 500, 0}, {u"Integer ", 0, 505}, {u"", 0, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Name));
    const TDBTypeInfo *Info = Infos.FindTypeInfo(StringView(C.Name), C.Provider);
    if (C.Expected == 0) {
      EXPECT_EQ(Info, nullptr);
    } else {
      ASSERT_NE(Info, nullptr);
      EXPECT_EQ(Info->DBType(), C.Expected);
    }
  }
  // Non-ASCII names compare without regard to case as well.
  Infos.Add(530, u"\u00C9t\u00E9", false, false);
  const TDBTypeInfo *Info = Infos.FindTypeInfo(StringView(u"\u00E9T\u00C9"), 500);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->DBType(), 530);
}

TEST(DBTypeInfos, Check) {
  TDBTypeInfos Infos;
  FillCatalogue(Infos);
  struct Case {
    Word DBType;
    Integer LMin, LMax, SMin, SMax;
    bool Required;
    const char16_t *Message;  // null: accepted
  };
  // A bound counts as specified when it differs from -1, so a scale minimum of 0 is already
  // refused for 501. Code 0 is accepted when no type is required, even with bounds given, but an
  // unknown code such as 999 is refused either way.
  static const Case Cases[] = {
      {0, -1, -1, -1, -1, true, u"Database type is not defined"},
      {0, -1, -1, -1, -1, false, nullptr},
      {0, 1, 5, 0, 0, false, nullptr},
      {999, -1, -1, -1, -1, false, u"Unsupported database type: 999"},
      {505, 1, -1, -1, -1, true, u"Length can't be specified for the \"Integer\" database type"},
      {505, -1, 4, -1, -1, true, u"Length can't be specified for the \"Integer\" database type"},
      {505, -1, -1, -1, 2, true, u"Scale can't be specified for the \"Integer\" database type"},
      {505, -1, -1, -1, -1, true, nullptr},
      // The length problem is reported first.
      {505, 1, 1, 1, 1, true, u"Length can't be specified for the \"Integer\" database type"},
      {501, 1, 10, -1, -1, true, nullptr},
      {501, 1, 10, 0, -1, true, u"Scale can't be specified for the \"Character Varying\" database type"},
      {513, 1, 4, 0, 0, true, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.DBType << " " << C.LMin << ".." << C.LMax << " " << C.SMin << ".." << C.SMax);
    // The problem is returned as an error object and not thrown; null means the bounds are
    // accepted.
    auto Error = Infos.Check(C.DBType, C.LMin, C.LMax, C.SMin, C.SMax, C.Required);
    if (C.Message == nullptr) {
      EXPECT_EQ(Error, nullptr);
    } else {
      ASSERT_NE(Error, nullptr);
      EXPECT_EQ(Error->Message(), C.Message);
    }
  }
}

TEST(DBTypeInfos, ProcessCatalogueIsOneInstance) { EXPECT_EQ(&DBTypeInfos(), &DBTypeInfos()); }

}  // namespace
}  // namespace qn
