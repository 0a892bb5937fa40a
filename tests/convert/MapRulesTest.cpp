/*
 * Tests the rule list that maps a database type or a field name to the data type a field should
 * get. The suite registers three database types once, and each test fills its own list through
 * AddRule, which checks the rule and returns a pointer to the stored one. The tests then read
 * rules back by index or through the two Detect methods, where list order decides between rules
 * that match. Copying over a stored rule and refusing bad ones, by exception or by a null result,
 * are covered as well.
 */
#include <gtest/gtest.h>

#include "convert/ConverterManager.h"
#include "convert/DBTypeInfos.h"
#include "convert/MapRules.h"

namespace qn {
namespace {

// Supplies fixed format strings, so DefaultFormats can compare exact text whatever the regional
// settings of the machine.
class DateFormatManager : public TConverterManager {
 public:
  String GetDefaultDateFormat() const override { return u"yyyy-mm-dd"; }
  String GetDefaultTimeFormat() const override { return u"hh:nn:ss"; }
  String GetDefaultDateTimeFormat() const override { return u"yyyy-mm-dd hh:nn:ss"; }
};

// A rule list of a database layer: names its registry.
class TestMapRules : public TRkMapRules {
 public:
  const TConverterManager &GetConverterManager() const override {
    // The method returns a reference, so the manager has to outlive the call. A static local is
    // built on first use and then shared by every list of this class.
    static const DateFormatManager Manager;
    return Manager;
  }
};

class MapRulesTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The two flags decide whether a rule may restrict
  // length and scale: 505 has both off and is refused such limits in InvalidRules, while 513 has
  // both on and takes them throughout.
  static void SetUpTestSuite() {
    DBTypeInfos().Add(505, u"Integer", false, false);
    DBTypeInfos().Add(513, u"Numeric", true, true);
    DBTypeInfos().Add(514, u"Real", false, false);
  }
  // gtest builds a new fixture object for each test, so every test starts with an empty list and
  // default settings.
  TestMapRules Rules;
};

TEST_F(MapRulesTest, NewListDefaults) {
  EXPECT_TRUE(Rules.Enabled());
  EXPECT_FALSE(Rules.IgnoreInvalidRules());
  EXPECT_EQ(Rules.Count(), 0);
  TRkMapRules Base;
  EXPECT_TRUE(Base.Enabled());
  EXPECT_EQ(Base.Count(), 0);
  // In a fresh rule -1 means "not specified" for lengths and scales, because 0 is a real value
  // there; for the two type codes 0 means none.
  const TRkMapRule Rule;
  EXPECT_EQ(Rule.DBType(), 0);
  EXPECT_EQ(Rule.DBLengthMin(), -1);
  EXPECT_EQ(Rule.DBLengthMax(), -1);
  EXPECT_EQ(Rule.DBScaleMin(), -1);
  EXPECT_EQ(Rule.DBScaleMax(), -1);
  EXPECT_EQ(Rule.FieldLength(), -1);
  EXPECT_EQ(Rule.FieldScale(), -1);
  EXPECT_EQ(Rule.DataType(), 0);
  EXPECT_FALSE(Rule.IgnoreErrors());
  EXPECT_TRUE(Rule.FieldName().empty());
  EXPECT_TRUE(Rule.Format().empty());
}

TEST_F(MapRulesTest, AddRuleSetsEveryField) {
  TRkMapRule *Rule = Rules.AddRule(u"", 513, 1, 4, 0, 0, dtInt16, 10, 2, true, u"#0");
  ASSERT_NE(Rule, nullptr);
  EXPECT_EQ(Rules.Count(), 1);
  // Compares addresses: AddRule hands out the stored rule itself, not a copy.
  EXPECT_EQ(&Rules.GetItem(0), Rule);
  EXPECT_EQ(Rule->DBType(), 513);
  // The provider is not an argument of AddRule; the rule reports 500 for database type 513.
  EXPECT_EQ(Rule->DBProvider(), 500);
  EXPECT_EQ(Rule->DBLengthMin(), 1);
  EXPECT_EQ(Rule->DBLengthMax(), 4);
  EXPECT_EQ(Rule->DBScaleMin(), 0);
  EXPECT_EQ(Rule->DBScaleMax(), 0);
  EXPECT_EQ(Rule->DataType(), dtInt16);
  EXPECT_EQ(Rule->FieldLength(), 10);
  EXPECT_EQ(Rule->FieldScale(), 2);
  EXPECT_TRUE(Rule->IgnoreErrors());
  EXPECT_EQ(Rule->Format(), u"#0");
}

// Each case runs with IgnoreInvalidRules off and on. A bad rule raises EInvalidDBTypeMapping in
// the first run and yields null in the second, and in both the list must stay empty.
TEST_F(MapRulesTest, InvalidRules) {
  struct Case {
    const char16_t *FieldName;
    Word DBType;
    Integer LMin;
    Integer SMax;
    const char16_t *Message;  // null: accepted
  };
  // The first two rows differ only in the name: a rule needs a database type or a field name, so
  // type 0 passes once PRICE is given. Type 505 allows neither limit, so a minimum length of 1 or
  // a maximum scale of 2 is enough to refuse the rule.
  static const Case Cases[] = {
      {u"", 0, -1, -1, u"Database type is not defined"},
      {u"PRICE", 0, -1, -1, nullptr},
      {u"", 999, -1, -1, u"Unsupported database type: 999"},
      {u"", 505, 1, -1, u"Length can't be specified for the \"Integer\" database type"},
      {u"", 505, -1, 2, u"Scale can't be specified for the \"Integer\" database type"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Message ? C.Message : u"accepted"));
    for (bool Ignore : {false, true}) {
      // A new list per run keeps the expected counts at exactly 0 or 1.
      TestMapRules List;
      List.SetIgnoreInvalidRules(Ignore);
      if (C.Message == nullptr) {
        EXPECT_NE(List.AddRule(C.FieldName, C.DBType, C.LMin, -1, -1, C.SMax, dtInt32, -1, -1, false, u""), nullptr);
        EXPECT_EQ(List.Count(), 1);
      } else if (Ignore) {
        EXPECT_EQ(List.AddRule(C.FieldName, C.DBType, C.LMin, -1, -1, C.SMax, dtInt32, -1, -1, false, u""), nullptr);
        EXPECT_EQ(List.Count(), 0);
      } else {
        try {
          List.AddRule(C.FieldName, C.DBType, C.LMin, -1, -1, C.SMax, dtInt32, -1, -1, false, u"");
          ADD_FAILURE() << "accepted";
        } catch (const EInvalidDBTypeMapping &E) {
          EXPECT_EQ(E.Message(), C.Message);
        }
        EXPECT_EQ(List.Count(), 0);
      }
    }
  }
}

TEST_F(MapRulesTest, DefaultFormats) {
  struct Case {
    Word DataType;
    const char16_t *Given;
    const char16_t *Expected;
  };
  static const Case Cases[] = {
      {dtDate, u"", u"yyyy-mm-dd"},
      {dtTime, u"", u"hh:nn:ss"},
      {dtDateTime, u"", u"yyyy-mm-dd hh:nn:ss"},
      {dtSQLTimeStamp, u"", u"yyyy-mm-dd hh:nn:ss"},
      {dtSQLTimeStampOffset, u"", u"yyyy-mm-dd hh:nn:ss"},
      {dtDate, u"dd.mm.yyyy", u"dd.mm.yyyy"},
      {dtInt32, u"", u""},
      {dtAStr, u"x", u"x"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.DataType);
    // The rules pile up on type 505 during the loop, so the check uses the returned pointer; a
    // lookup by type would keep finding the first one.
    TRkMapRule *Rule = Rules.AddRule(u"", 505, -1, -1, -1, -1, C.DataType, -1, -1, false, C.Given);
    ASSERT_NE(Rule, nullptr);
    EXPECT_EQ(Rule->Format(), C.Expected);
  }
  // The base list names no registry: a date rule without a format fails its
  // assertion and adds nothing; other rules do not need the registry.
  TRkMapRules Base;
  EXPECT_THROW(Base.AddRule(u"", 505, -1, -1, -1, -1, dtDate, -1, -1, false, u""), EAssertionFailed);
  EXPECT_EQ(Base.Count(), 0);
  EXPECT_NE(Base.AddRule(u"", 505, -1, -1, -1, -1, dtInt64, -1, -1, false, u""), nullptr);
  // A format is given, so no default has to be fetched and even the base list accepts a date rule.
  EXPECT_NE(Base.AddRule(u"", 505, -1, -1, -1, -1, dtDate, -1, -1, false, u"yyyy"), nullptr);
}

// Rules are tried in the order they were added and the first match wins. Bounds are inclusive, and
// a bound of -1 sets no limit.
TEST_F(MapRulesTest, DetectByDatabaseType) {
  Rules.AddRule(u"", 513, 5, 9, -1, -1, dtInt32, -1, -1, false, u"");
  Rules.AddRule(u"", 513, 1, 6, -1, -1, dtInt16, -1, -1, false, u"");  // overlaps
  Rules.AddRule(u"", 513, -1, -1, 1, 2, dtFloat, -1, -1, false, u"");
  Rules.AddRule(u"PRICE", 505, -1, -1, -1, -1, dtBCD, -1, -1, false, u"");
  struct Case {
    // A Length or Scale of -1 is unknown and passes any range.
    Integer DBType, Length, Scale;
    Word Expected;  // the rule's DataType, 0 for none
  };
  // Length 6 fits both 5..9 and 1..6, so the earlier dtInt32 rule wins, while 4 fits only the
  // second. Length 10 fails both and falls to the scale rule, which takes scale 1 but not 3.
  // Length 0 is a real length outside both ranges, unlike -1, which already satisfies the first
  // rule.
  static const Case Cases[] = {
      {513, 5, -1, dtInt32},
      {513, 9, 0, dtInt32},
      {513, 6, 3, dtInt32},
      {513, 4, -1, dtInt16},
      {513, 10, 1, dtFloat},
      {513, 10, 3, 0},
      {513, -1, -1, dtInt32},
      {513, -1, 2, dtInt32},
      {513, 0, -1, dtFloat},
      // The field name plays no part here.
      {505, 4, 0, dtBCD},
      {514, -1, -1, 0},
      {0, -1, -1, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.DBType << " " << C.Length << " " << C.Scale);
    TRkMapRule *Rule = Rules.DetectDBTypeMapRule(C.DBType, C.Length, C.Scale);
    if (C.Expected == 0) {
      EXPECT_EQ(Rule, nullptr);
    } else {
      ASSERT_NE(Rule, nullptr);
      EXPECT_EQ(Rule->DataType(), C.Expected);
    }
  }
}

// Names match without regard to case, accented letters included. The nameless dtFloat rule is
// never chosen here, not even for an empty name.
TEST_F(MapRulesTest, DetectByFieldName) {
  Rules.AddRule(u"", 513, -1, -1, -1, -1, dtFloat, -1, -1, false, u"");
  Rules.AddRule(u"PRICE", 0, -1, -1, -1, -1, dtBCD, -1, -1, false, u"");
  Rules.AddRule(u"Qty", 513, 1, 4, -1, -1, dtInt16, -1, -1, false, u"");
  Rules.AddRule(u"qty", 0, -1, -1, -1, -1, dtInt64, -1, -1, false, u"");
  Rules.AddRule(u"\u00C9t\u00E9", 0, -1, -1, -1, -1, dtWStr, -1, -1, false, u"");
  struct Case {
    const char16_t *Name;
    Integer DBType, Length;
    Word Expected;
  };
  // A rule with type 0 accepts any database type, so "price" matches even with 999. For "qty" the
  // dtInt16 rule needs type 513 and length 1..4: length 5 or type 505 fails it, and the search
  // goes on to the dtInt64 rule.
  static const Case Cases[] = {
      {u"price", 999, 7, dtBCD},  {u"PRICE", 0, -1, dtBCD},         {u" price", 513, 7, 0},  // no trimming
      {u"QTY", 513, 3, dtInt16},  {u"qty", 513, 5, dtInt64},  // range fails: the next rule
      {u"qty", 505, -1, dtInt64}, {u"\u00E9T\u00C9", 1, 1, dtWStr}, {u"other", 513, 1, 0},  {u"", 513, 1, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Name));
    TRkMapRule *Rule = Rules.DetectFieldNameMapRule(C.Name, C.DBType, C.Length, -1);
    if (C.Expected == 0) {
      EXPECT_EQ(Rule, nullptr);
    } else {
      ASSERT_NE(Rule, nullptr);
      EXPECT_EQ(Rule->DataType(), C.Expected);
    }
  }
}

TEST_F(MapRulesTest, DuplicatesAreKeptAndTheFirstWins) {
  TRkMapRule *First = Rules.AddRule(u"", 505, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
  Rules.AddRule(u"", 505, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
  EXPECT_EQ(Rules.Count(), 2);
  // Both rules have the same content, so only the address shows which one was found.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(505, -1, -1), First);
  Rules.Clear();
  EXPECT_EQ(Rules.Count(), 0);
  EXPECT_EQ(Rules.DetectDBTypeMapRule(505, -1, -1), nullptr);
}

// SetItem overwrites the fields of the stored rule and keeps the object, so pointers from AddRule
// stay valid.
TEST_F(MapRulesTest, ItemsCopyIntoTheExistingRule) {
  TRkMapRule *Target = Rules.AddRule(u"A", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
  TRkMapRule Source;
  Source.SetFieldName(u"B");
  Source.SetDBType(513);
  Source.SetDBLengthMin(1);
  Source.SetDBLengthMax(2);
  Source.SetDBScaleMin(3);
  Source.SetDBScaleMax(4);
  Source.SetFieldLength(5);
  Source.SetFieldScale(6);
  Source.SetFormat(u"f");
  Source.SetIgnoreErrors(true);
  Source.SetDataType(dtFloat);
  Rules.SetItem(0, Source);
  EXPECT_EQ(&Rules.GetItem(0), Target);
  EXPECT_EQ(Target->FieldName(), u"B");
  EXPECT_EQ(Target->DBType(), 513);
  EXPECT_EQ(Target->DBLengthMin(), 1);
  EXPECT_EQ(Target->DBLengthMax(), 2);
  EXPECT_EQ(Target->DBScaleMin(), 3);
  EXPECT_EQ(Target->DBScaleMax(), 4);
  EXPECT_EQ(Target->FieldLength(), 5);
  EXPECT_EQ(Target->FieldScale(), 6);
  EXPECT_EQ(Target->Format(), u"f");
  EXPECT_TRUE(Target->IgnoreErrors());
  EXPECT_EQ(Target->DataType(), dtFloat);

  // A plain rule carries no DataType: the target keeps its own.
  TMapRule Plain;
  Plain.SetFieldName(u"C");
  Rules.SetItem(0, Plain);
  EXPECT_EQ(Target->FieldName(), u"C");
  // Unset fields are copied too: the default 0 of Plain replaces 513.
  EXPECT_EQ(Target->DBType(), 0);
  EXPECT_EQ(Target->DataType(), dtFloat);
  EXPECT_THROW(Rules.GetItem(1), EListError);
}

}  // namespace
}  // namespace qn
