// Composite values: the row text written and read (quoting, escapes, NULLs, empty texts,
// fields missing or too many), values by attribute kind, paths into nested rows, and the
// length of text attributes.
#include <gtest/gtest.h>

#include "rowstore/MemData.h"
#include "pg/PgRow.h"
#include "pg/support/PgRowTextFuzz.h"

namespace qn {
namespace {

void Add(TPgRowType &T, const char16_t *Name, Word Kind, Word Length = 0, TObjectType *Object = nullptr) {
  auto A = std::make_unique<TPgAttribute>();
  A->SetName(Name);
  A->SetDataType(Kind);
  A->SetLength(Length);
  A->SetAttributeNo(static_cast<Word>(T.AttributeCount() + 1));
  A->SetObjectType(Object);
  T.AddAttribute(std::move(A));
}

struct TTypes {
  TTypes() {
    Add(*Inner, u"x", dtInt32);
    Add(*Inner, u"label", dtWStr, 10);
    Add(*Outer, u"id", dtInt64);
    Add(*Outer, u"inner_part", dtObject, 0, Inner);
    Add(*Outer, u"flag", dtBool);
    Add(*Outer, u"note", dtWideMemo);
  }
  ~TTypes() {
    Outer->Release();
    Inner->Release();
  }
  TPgRowType *Inner = new TPgRowType(1);
  TPgRowType *Outer = new TPgRowType(2);
};

TEST(PgRow, WritesTheRowTextQuotingWhereNeeded) {
  TTypes T;
  TPgRow Row(T.Inner);
  EXPECT_TRUE(Row.IsNull());
  Row.SetAttrValue(u"x", Variant(Int64(1)));
  Row.SetAttrValue(u"label", Variant(String(u"hello you")));
  EXPECT_EQ(Row.AsString(), u"(1,\"hello you\")");
  Row.SetAttrIsNull(u"label", true);
  EXPECT_EQ(Row.AsString(), u"(1,)");
  Row.SetAttrValue(u"label", Variant(String()));
  EXPECT_EQ(Row.AsString(), u"(1,\"\")");
  Row.SetAttrValue(u"label", Variant(String(u"a\"b\\c")));
  EXPECT_EQ(Row.AsString(), u"(1,\"a\\\"b\\\\c\")");
  // The reader takes single quotes as quotes too: a value holding one is quoted.
  Row.SetAttrValue(u"label", Variant(String(u"it's")));
  EXPECT_EQ(Row.AsString(), u"(1,\"it's\")");
  // A text longer than the attribute is cut to its length.
  Row.SetAttrValue(u"LABEL", Variant(String(40, u'z')));
  EXPECT_EQ(Row.GetAttrValue(u"label").AsString(), String(10, u'z'));
  EXPECT_FALSE(Row.IsNull());
  EXPECT_EQ(TPgRow().AsString(), u"");
}

TEST(PgRow, ReadsRowTexts) {
  TTypes T;
  struct TCase {
    const char16_t *Text;
    const char16_t *X;      // nullptr: NULL
    const char16_t *Label;  // nullptr: NULL
  };
  const TCase Cases[] = {
      {u"(1,hello)", u"1", u"hello"},
      {u"(1,\"a\"\"b\")", u"1", u"a\"b"},
      {u"(1,a\\,b)", u"1", u"a,b"},
      {u"(1,\"it's\")", u"1", u"it's"},
      {u"(1,\" x \")", u"1", u" x "},
      {u"(1, x )", u"1", u" x "},
      {u"(,\"\")", nullptr, u""},
      {u"(7)", u"7", nullptr},
      {u"  (2,)  ", u"2", nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    TPgRow Row(T.Inner);
    Row.SetAttrValue(u"label", Variant(String(u"old")));
    Row.SetAsString(C.Text);
    EXPECT_EQ(Row.GetAttrIsNull(u"x"), C.X == nullptr);
    if (C.X != nullptr) {
      EXPECT_EQ(Row.GetAttrValue(u"x").AsInt64(), StrToInt64(C.X));
    }
    EXPECT_EQ(Row.GetAttrIsNull(u"label"), C.Label == nullptr);
    if (C.Label != nullptr) {
      EXPECT_EQ(Row.GetAttrValue(u"label").AsString(), C.Label);
    }
  }
  for (const char16_t *Bad : {u"1,2", u"(1,2,3)", u"(1,2) x", u"(1,\"open", u"(", u"(1,a\\", u"(1"}) {
    SCOPED_TRACE(StringToUtf8(Bad));
    TPgRow Row(T.Inner);
    EXPECT_THROW(Row.SetAsString(Bad), EConvertError);
  }
  TPgRow Row(T.Inner);
  EXPECT_THROW(Row.SetAsString(u"(x1,a)"), EConvertError) << "an integer attribute takes no letters";
}

TEST(PgRow, NestedRowsByPath) {
  TTypes T;
  TPgRow Row(T.Outer);
  Row.SetAsString(u"(5,\"(2,\"\"a b\"\")\",t,\"x\\\\y\")");
  EXPECT_EQ(Row.GetAttrValue(u"id").AsInt64(), 5);
  EXPECT_EQ(Row.GetAttrValue(u"inner_part.x").AsInt64(), 2);
  EXPECT_EQ(Row.GetAttrValue(u"INNER_PART. label").AsString(), u"a b");
  EXPECT_TRUE(Row.GetAttrValue(u"flag").AsBoolean());
  EXPECT_EQ(Row.GetAttrValue(u"note").AsString(), u"x\\y");
  EXPECT_EQ(Row.GetAsPgRow(u"inner_part")->AsString(), u"(2,\"a b\")");
  // Written back, the nested row is quoted with backslash escapes, and reads the same.
  const String Text = Row.AsString();
  EXPECT_EQ(Text, u"(5,\"(2,\\\"a b\\\")\",t,\"x\\\\y\")");
  TPgRow Copy(T.Outer);
  Copy.SetAsString(Text);
  EXPECT_EQ(Copy.AsString(), Text);
  Row.SetAttrValue(u"inner_part.label", Variant(String(u"c")));
  EXPECT_EQ(Row.GetAttrValue(u"inner_part").AsString(), u"(2,c)");

  EXPECT_THROW(Row.GetAttrValue(u"inner_part.missing"), Exception);
  EXPECT_THROW(Row.GetAttrValue(u"id.x"), Exception) << "an integer has no parts";
  EXPECT_THROW(Row.GetAsPgRow(u"id"), EConvertError);
  EXPECT_THROW(TPgRow().GetAttrValue(u"id"), Exception) << "no row type";
}

TEST(PgRow, RowTextFuzzSeedsAndMutationsKeepTheRules) {
  const std::vector<std::string> Seeds = {
      "(1,hello,\"(2,\"\"a b\"\")\",t)", "(,,,)", "( 1 ,\"x\\\\y\",\"(,)\",f)  ", "(-5,'q''r',(3,z),true)",
      "(1,\"a\\\"b\",\"(7,\\\"c,d\\\")\",)", "(9223372036854775807,,,)",
  };
  uint32_t State = 777;
  auto Next = [&] {
    State = State * 1103515245u + 12345u;
    return State >> 8;
  };
  for (const std::string &Seed : Seeds) {
    SCOPED_TRACE(Seed);
    EXPECT_EQ(test::CheckPgRowText(reinterpret_cast<const uint8_t *>(Seed.data()), Seed.size()), "");
    for (int I = 0; I < 200; ++I) {
      std::string M = Seed;
      for (int E = 0, Edits = 1 + static_cast<int>(Next() % 3); E < Edits && !M.empty(); ++E) {
        const size_t At = Next() % M.size();
        const char Pick[] = "(),\"'\\ a1";
        switch (Next() % 3) {
          case 0:
            M[At] = Pick[Next() % (sizeof(Pick) - 1)];
            break;
          case 1:
            M.erase(At, 1 + Next() % 3);
            break;
          default:
            M.insert(At, 1, Pick[Next() % (sizeof(Pick) - 1)]);
        }
      }
      EXPECT_EQ(test::CheckPgRowText(reinterpret_cast<const uint8_t *>(M.data()), M.size()), "") << M;
    }
  }
}

}  // namespace
}  // namespace qn
