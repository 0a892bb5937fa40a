// Composite values: the row text written and read (quoting, escapes, NULLs, empty texts,
// fields missing or too many), values by attribute kind, paths into nested rows, and the
// length of text attributes; the buffer the row store reads attribute fields from, the
// value objects of attributes, copies, and the binary form of a row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "pg/PgBinaryConverter.h"
#include "pg/PgError.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgMemoryProvider.h"
#include "pg/PgNumeric.h"
#include "pg/PgRow.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgTimeStamp.h"
#include "pg/support/PgRowBinaryFuzz.h"
#include "pg/support/PgRowTextFuzz.h"
#include "rowstore/Blob.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemData.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"

namespace qn {
namespace {

void Add(TPgRowType &T, const char16_t *Name, Word Kind, Word Length = 0, TObjectType *Object = nullptr,
         Word SubKind = 0) {
  auto A = std::make_unique<TPgAttribute>();
  A->SetName(Name);
  A->SetDataType(Kind);
  A->SetSubDataType(SubKind);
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
    Inner->LayOut();
    Outer->LayOut();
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
      {u"(1,hello)", u"1", u"hello"}, {u"(1,\"a\"\"b\")", u"1", u"a\"b"},
      {u"(1,a\\,b)", u"1", u"a,b"},   {u"(1,\"it's\")", u"1", u"it's"},
      {u"(1,\" x \")", u"1", u" x "}, {u"(1, x )", u"1", u" x "},
      {u"(,\"\")", nullptr, u""},     {u"(7)", u"7", nullptr},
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
      "(1,hello,\"(2,\"\"a b\"\")\",t)",     "(,,,)",
      "( 1 ,\"x\\\\y\",\"(,)\",f)  ",        "(-5,'q''r',(3,z),true)",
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

// TAllKinds: a row type with one attribute of each kind a row keeps, and a nested row.
struct TAllKinds {
  TAllKinds() {
    Add(*Inner, u"x", dtInt32);
    Add(*Inner, u"label", dtWStr, 10);
    Inner->LayOut();
    Add(*Type, u"i2", dtInt16);
    Add(*Type, u"i4", dtInt32);
    Add(*Type, u"i8", dtInt64);
    Add(*Type, u"f", dtFloat);
    Add(*Type, u"b", dtBool);
    Add(*Type, u"money", dtCurrency);
    Add(*Type, u"bcd", dtBCD, 0, nullptr, dtPgNumeric);
    Add(*Type, u"fmt", dtFMTBCD, 0, nullptr, dtPgNumeric);
    Add(*Type, u"d", dtDate);
    Add(*Type, u"t", dtTime);
    Add(*Type, u"ts", dtDateTime);
    Add(*Type, u"a", dtAStr, 10);
    Add(*Type, u"w", dtWStr, 10);
    Add(*Type, u"xa", dtExtAStr, 40);
    Add(*Type, u"xw", dtExtWStr, 40);
    Add(*Type, u"memo", dtWideMemo);
    Add(*Type, u"bytes", dtBlob);
    Add(*Type, u"num", dtPgNumeric, 0, nullptr, dtPgNumeric);
    Add(*Type, u"pd", dtPgDate);
    Add(*Type, u"iv", dtPgInterval);
    Add(*Type, u"pt", dtPgPoint);
    Add(*Type, u"r", dtObject, 0, Inner);
    Add(*Type, u"cur", dtCursor, 63);
    Add(*Type, u"g", dtGuid, 38);
    Type->LayOut();
  }
  ~TAllKinds() {
    Type->Release();
    Inner->Release();
  }
  // Fill: a value in every attribute, each as the server writes it.
  void Fill(TPgRow &Row) const {
    for (const auto &[Name, Text] : Texts) {
      Row.SetAttrValue(Name, Variant(String(Text)));
    }
  }
  TPgRowType *Inner = new TPgRowType(1);
  TPgRowType *Type = new TPgRowType(2);
  const std::vector<std::pair<const char16_t *, const char16_t *>> Texts = {
      {u"i2", u" -12 "},
      {u"i4", u"42"},
      {u"i8", u"9223372036854775807"},
      {u"f", u"1.5"},
      {u"b", u"t"},
      {u"money", u"$1,234.56"},
      {u"bcd", u"12.3456"},
      {u"fmt", u"123.456789"},
      {u"d", u"2024-02-29"},
      {u"t", u"13:45:10"},
      {u"ts", u"2024-02-29 13:45:10"},
      {u"a", u"hello"},
      {u"w", u"h\u00e9llo"},
      {u"xa", u"a text kept aside"},
      {u"xw", u"w\u00e9de text kept aside"},
      {u"memo", u"line (1), \"q\""},
      {u"bytes", u"\\x01ff"},
      {u"num", u"123.4500"},
      {u"pd", u"2024-02-29"},
      {u"iv", u"1 day 02:00:00"},
      {u"pt", u"(1,2)"},
      {u"r", u"(2,\"a b\")"},
      {u"cur", u"portal_1"},
      {u"g", u"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
  };
};

// Each attribute takes the server's text of its kind and answers it by kind; the row text
// made of them reads back as the same row.
TEST(PgRow, EachKindTakesTheServersTextAndAnswersByKind) {
  TAllKinds K;
  TPgRow Row(K.Type);
  EXPECT_TRUE(Row.IsNull());
  K.Fill(Row);
  EXPECT_EQ(Row.GetAttrValue(u"i2").AsInteger(), -12) << "blanks around a number are read past";
  EXPECT_EQ(Row.GetAttrValue(u"i4").AsInteger(), 42);
  EXPECT_EQ(Row.GetAttrValue(u"i8").AsInt64(), 9223372036854775807LL);
  EXPECT_EQ(Row.GetAttrValue(u"f").AsDouble(), 1.5);
  EXPECT_TRUE(Row.GetAttrValue(u"b").AsBoolean());
  EXPECT_EQ(Row.GetAttrValue(u"money").VarType(), varCurrency);
  EXPECT_EQ(Row.GetAttrValue(u"money").AsCurrency(), 12345600);
  EXPECT_EQ(Row.GetAttrValue(u"bcd").AsCurrency(), 123456);
  EXPECT_EQ(Row.GetAttrValue(u"fmt").VarType(), varFMTBcd);
  EXPECT_EQ(BcdToStr(Row.GetAttrValue(u"fmt").AsBcd()), u"123.456789");
  EXPECT_EQ(Row.GetAttrValue(u"d").VarType(), varDate);
  EXPECT_EQ(Row.GetAttrValue(u"d").AsDateTime(), EncodeDate(2024, 2, 29));
  EXPECT_NEAR(Row.GetAttrValue(u"t").AsDateTime() * 86400.0, 13 * 3600 + 45 * 60 + 10, 1e-6);
  EXPECT_NEAR(Row.GetAttrValue(u"ts").AsDateTime(), EncodeDate(2024, 2, 29) + (13 * 3600 + 45 * 60 + 10) / 86400.0,
              1e-9);
  EXPECT_EQ(Row.GetAttrValue(u"a").VarType(), varString);
  EXPECT_EQ(Row.GetAttrValue(u"a").AsString(), u"hello");
  EXPECT_EQ(Row.GetAttrValue(u"w").AsString(), u"h\u00e9llo");
  EXPECT_EQ(Row.GetAttrValue(u"xa").AsString(), u"a text kept aside");
  EXPECT_EQ(Row.GetAttrValue(u"xw").AsString(), u"w\u00e9de text kept aside");
  EXPECT_EQ(Row.GetAttrValue(u"memo").AsString(), u"line (1), \"q\"");
  TBlob &Bytes = dynamic_cast<TBlob &>(*TSharedObject::FromVariant(Row.AttrValueEx(u"bytes", true)));
  EXPECT_EQ(Bytes.AsBytes(), (TBytes{0x01, 0xFF})) << "bytea text is decoded";
  EXPECT_EQ(Row.GetAttrValue(u"num").AsString(), u"123.45");
  EXPECT_EQ(Row.GetAttrValue(u"pd").AsString(), u"2024-02-29");
  EXPECT_EQ(Row.GetAttrValue(u"iv").AsString(), u"1 days 02:00:00");
  EXPECT_EQ(Row.GetAttrValue(u"pt").AsString(), u"(1,2)");
  EXPECT_EQ(Row.GetAttrValue(u"r.label").AsString(), u"a b");
  EXPECT_EQ(Row.GetAttrValue(u"r").AsString(), u"(2,\"a b\")");
  EXPECT_EQ(Row.GetAttrAsString(u"i4"), u"42");
  EXPECT_EQ(Row.GetAttrValue(u"g").AsString(), u"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_FALSE(Row.IsNull());

  const String Text = Row.AsString();
  TPgRow Again(K.Type);
  Again.SetAsString(Text);
  EXPECT_EQ(Again.AsString(), Text);
  EXPECT_EQ(Again.GetAttrValue(u"money").AsCurrency(), 12345600);
  EXPECT_EQ(Again.GetAttrValue(u"d").AsDateTime(), EncodeDate(2024, 2, 29));

  // A date-time variant kept by a date attribute reads back unchanged.
  const TDateTime When = EncodeDate(1999, 12, 31);
  Row.SetAttrValue(u"d", Variant::FromDate(When));
  EXPECT_EQ(Row.GetAttrValue(u"d").AsDateTime(), When);
  // Numbers out of their kind's range and text no kind reads are refused.
  EXPECT_THROW(Row.SetAttrValue(u"i2", Variant(String(u"40000"))), EConvertError);
  EXPECT_THROW(Row.SetAttrValue(u"i2", Variant(Integer(40000))), EConvertError);
  EXPECT_THROW(Row.SetAttrValue(u"b", Variant(String(u"maybe"))), EConvertError);
  EXPECT_THROW(Row.SetAttrValue(u"d", Variant(String(u"yesterday-ish"))), EConvertError);
  EXPECT_EQ(Row.GetAttrValue(u"i2").AsInteger(), -12) << "a refused value leaves the old one";
}

// The raw attribute access the row store reads and writes child fields with: texts as
// their characters and length (UTF-16 units), other kinds as their slot, the null byte of
// each attribute after the slots; written dates, times and date-times come in the time
// stamp forms of the row store.
TEST(PgRow, RowStoreReadsAndWritesAttributeSlots) {
  TAllKinds K;
  TPgRow Row(K.Type);
  auto *Buf = static_cast<uint8_t *>(Row.Buffer());
  const TAttribute &I4 = *K.Type->GetAttribute(u"i4");
  EXPECT_EQ(K.Type->BufferSize(), K.Type->Size() + K.Type->AttributeCount());
  EXPECT_EQ(Buf[K.Type->Size() + I4.AttributeNo() - 1], 255);
  Row.SetAttrValue(u"i4", Variant(Integer(42)));
  EXPECT_EQ(Buf[K.Type->Size() + I4.AttributeNo() - 1], 0);

  void *Ptr = nullptr;
  Word Len = 0;
  bool Blank = true;
  bool Native = false;
  Row.GetAttributeValue(u"i4", Ptr, Len, Blank, Native);
  EXPECT_FALSE(Blank);
  EXPECT_TRUE(Native);
  EXPECT_EQ(Ptr, Buf + I4.Offset());
  EXPECT_EQ(Marshal::ReadInt32(Ptr), 42);

  Row.SetAttrValue(u"w", Variant(String(u"h\u00e9llo")));
  Row.GetAttributeValue(u"w", Ptr, Len, Blank, Native);
  ASSERT_EQ(Len, 5) << "UTF-16 units, as the row store counts them";
  EXPECT_EQ(std::memcmp(Ptr, u"h\u00e9llo", 10), 0);
  Row.SetAttrValue(u"xw", Variant(String(u"aside")));
  Row.GetAttributeValue(u"xw", Ptr, Len, Blank, Native);
  ASSERT_EQ(Len, 5);
  EXPECT_EQ(std::memcmp(Marshal::ReadIntPtr(Ptr), u"aside", 12), 0) << "the address of the text and its zero";

  // Written by the row store: day numbers, milliseconds of the day, milliseconds.
  const TDateTime Day = EncodeDate(2024, 2, 29);
  const Integer DayNo = DateTimeToTimeStamp(Day).Date;
  Row.PutAttributeValue(u"d", &DayNo, 4);
  EXPECT_EQ(Row.GetAttrValue(u"d").AsDateTime(), Day);
  const Integer Ms = (13 * 3600 + 45 * 60 + 10) * 1000;
  Row.PutAttributeValue(u"t", &Ms, 4);
  EXPECT_NEAR(Row.GetAttrValue(u"t").AsDateTime() * 86400.0, Ms / 1000.0, 1e-6);
  const double Stamp = TimeStampToMSecs(DateTimeToTimeStamp(Day + 0.5));
  Row.PutAttributeValue(u"ts", &Stamp, 8);
  EXPECT_NEAR(Row.GetAttrValue(u"ts").AsDateTime(), Day + 0.5, 1e-9);

  // Texts are cut to the attribute's length in characters; a character outside the
  // Basic Multilingual Plane counts once and is never split.
  struct TCase {
    const char16_t *Given;
    const char16_t *Kept;
    const char16_t *KeptAsUtf8;  // in ten bytes, no sequence split
  };
  const TCase Cases[] = {
      {u"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", u"abcdefghij", u"abcdefghij"},
      {u"abcdefghi\U0001D11Exyz", u"abcdefghi\U0001D11E", u"abcdefghi"},
      {u"\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E!",
       u"\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E\U0001D11E",
       u"\U0001D11E\U0001D11E"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Given));
    const String Given(C.Given);
    Row.PutAttributeValue(u"w", Given.data(), static_cast<Word>(Given.size()));
    EXPECT_EQ(Row.GetAttrValue(u"w").AsString(), C.Kept);
    Row.PutAttributeValue(u"xw", Given.data(), static_cast<Word>(Given.size()));
    EXPECT_EQ(Row.GetAttrValue(u"xw").AsString(), Given) << "forty characters fit";
    Row.SetAttrValue(u"a", Variant(Given));
    EXPECT_EQ(Row.GetAttrValue(u"a").AsString(), C.KeptAsUtf8);
  }

  // No value: NULL, except a blob that holds data; a blob set NULL is emptied.
  Row.PutAttributeValue(u"i4", nullptr, 0);
  EXPECT_TRUE(Row.GetAttrIsNull(u"i4"));
  Row.SetAttrValue(u"memo", Variant(String(u"kept")));
  Row.PutAttributeValue(u"memo", nullptr, 0);
  EXPECT_FALSE(Row.GetAttrIsNull(u"memo"));
  Row.SetAttrIsNull(u"memo", true);
  EXPECT_TRUE(Row.GetAttrIsNull(u"memo"));
  Row.GetAttributeValue(u"memo", Ptr, Len, Blank, Native);
  EXPECT_TRUE(Blank);
  auto *Memo = dynamic_cast<TBlob *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(Ptr)));
  ASSERT_NE(Memo, nullptr);
  EXPECT_EQ(Memo->Size(), 0u);

  // A value object handed over by reference is kept in place of the row's own.
  auto *Mine = new TPgDate;
  Mine->SetDays(1);
  void *Handle = Mine->GCHandle();
  Row.PutAttributeValue(u"pd", &Handle, 8);
  EXPECT_EQ(Row.GetAsPgDate(u"pd"), Mine);
  EXPECT_EQ(Mine->RefCount(), 2);
  Mine->Release();
}

// The value objects of attributes: each getter needs its kind, a setter makes the row
// keep the object it is given (one reference more) and the old one go.
TEST(PgRow, TypedAccessorsAnswerTheObjectsOfTheirKind) {
  TAllKinds K;
  TPgRow Row(K.Type);
  K.Fill(Row);
  ASSERT_NE(Row.GetAsPgDate(u"pd"), nullptr);
  EXPECT_EQ(Row.GetAsPgDate(u"pd")->AsString(), u"2024-02-29");
  EXPECT_EQ(Row.GetAsPgInterval(u"iv")->Days(), 1);
  EXPECT_EQ(Row.GetAsPgPoint(u"pt")->Y(), 2);
  EXPECT_EQ(Row.GetAsPgRow(u"r")->GetAttrValue(u"x").AsInteger(), 2);
  EXPECT_EQ(Row.GetAsPgRow(u"r")->RowType(), K.Inner);
  // The wrong kind, also for the kinds next to each other.
  const std::vector<std::pair<const char *, std::function<void()>>> Wrong = {
      {"date of an integer", [&] { Row.GetAsPgDate(u"i4"); }},
      {"date of a date-time number", [&] { Row.GetAsPgDate(u"d"); }},
      {"interval of a date", [&] { Row.GetAsPgInterval(u"pd"); }},
      {"time stamp of a date", [&] { Row.GetAsPgTimeStamp(u"pd"); }},
      {"box of a point", [&] { Row.GetAsPgBox(u"pt"); }},
      {"row of a text", [&] { Row.GetAsPgRow(u"w"); }},
      {"cursor of a row", [&] { Row.GetAsPgCursor(u"r"); }},
      {"large object of a memo", [&] { Row.GetAsPgLargeObject(u"memo"); }},
      {"setting a date into an interval", [&] { Row.SetAsPgInterval(u"pd", nullptr); }},
  };
  for (const auto &[What, Call] : Wrong) {
    SCOPED_TRACE(What);
    try {
      Call();
      ADD_FAILURE() << "no error";
    } catch (const EConvertError &E) {
      EXPECT_EQ(E.Message(), u"Cannot convert type");
    }
  }
  EXPECT_THROW(Row.GetAsPgDate(u"missing"), Exception);

  TPgDate *Old = Row.GetAsPgDate(u"pd");
  Old->AddRef();
  auto *Mine = new TPgDate;
  Mine->SetAsString(u"1999-12-31");
  Row.SetAsPgDate(u"pd", Mine);
  EXPECT_EQ(Row.GetAsPgDate(u"pd"), Mine);
  EXPECT_EQ(Mine->RefCount(), 2);
  EXPECT_EQ(Old->RefCount(), 1) << "the row let its own go";
  Old->Release();
  EXPECT_EQ(Row.GetAttrValue(u"pd").AsString(), u"1999-12-31");
  Row.SetAsPgDate(u"pd", nullptr);
  EXPECT_TRUE(Row.GetAttrIsNull(u"pd"));
  Mine->Release();

  // A nested row handed over is kept, and written as part of the row.
  auto *Nested = new TPgRow(K.Inner);
  Nested->SetAsString(u"(9,z)");
  Row.SetAsPgRow(u"r", Nested);
  Nested->Release();
  EXPECT_EQ(Row.GetAttrValue(u"r.x").AsInteger(), 9);
  // Setting a value through a path makes the rows on the way not null.
  Row.SetAttrIsNull(u"r", true);
  EXPECT_TRUE(Row.GetAttrIsNull(u"r.x")) << "a NULL row shows no attribute values";
  Row.SetAttrValue(u"r.x", Variant(Integer(3)));
  EXPECT_FALSE(Row.GetAttrIsNull(u"r"));
  EXPECT_EQ(Row.GetAttrValue(u"r").AsString(), u"(3,)");
}

// A copy has values of its own: texts kept aside are copied with their lengths, nested
// rows and value objects are assigned, not shared.
TEST(PgRow, AssignCopiesEveryValue) {
  TAllKinds K;
  TPgRow Row(K.Type);
  K.Fill(Row);
  TPgRow Copy(K.Type);
  Copy.Assign(Row);
  EXPECT_EQ(Copy.AsString(), Row.AsString());
  void *From = nullptr;
  void *To = nullptr;
  Word FromLen = 0;
  Word ToLen = 0;
  bool Blank = false;
  bool Native = false;
  Row.GetAttributeValue(u"xw", From, FromLen, Blank, Native);
  Copy.GetAttributeValue(u"xw", To, ToLen, Blank, Native);
  EXPECT_EQ(ToLen, FromLen);
  EXPECT_NE(Marshal::ReadIntPtr(To), Marshal::ReadIntPtr(From)) << "a text of its own";
  EXPECT_NE(Copy.GetAsPgRow(u"r"), Row.GetAsPgRow(u"r"));
  EXPECT_NE(Copy.GetAsPgDate(u"pd"), Row.GetAsPgDate(u"pd"));
  auto *Cursor = dynamic_cast<TPgRefCursor *>(Copy.GetAsPgCursor(u"cur"));
  ASSERT_NE(Cursor, nullptr);
  EXPECT_NE(Cursor, Row.GetAsPgCursor(u"cur")) << "a cursor of its own, not the source's shared";
  EXPECT_EQ(Cursor->CursorName(), u"portal_1");

  const String Before = Copy.AsString();
  Row.SetAttrValue(u"xw", Variant(String(u"changed")));
  Row.SetAttrValue(u"r.label", Variant(String(u"changed")));
  Row.SetAttrValue(u"memo", Variant(String(u"changed")));
  Row.GetAsPgDate(u"pd")->SetAsString(u"2001-01-01");
  Row.SetAttrIsNull(u"i4", true);
  EXPECT_EQ(Copy.AsString(), Before);

  // A row without values copied: the copy has none either.
  Row.SetAttrIsNull(u"r", true);
  Copy.GetAsPgRow(u"r")->Assign(*Row.GetAsPgRow(u"r"));
  EXPECT_TRUE(Copy.GetAsPgRow(u"r")->IsNull());
  EXPECT_FALSE(Copy.GetAsPgRow(u"r")->HasBuffer());

  TPgRow Other(K.Inner);
  EXPECT_THROW(Copy.Assign(Other), EAssertionFailed) << "rows of different types";
}

// TBinaryRow: the binary form of a composite value: the attribute count, then type OID,
// length and bytes of each attribute (length -1: NULL).
class TBinaryRow {
 public:
  explicit TBinaryRow(Integer Count) { Int32(Count); }
  TBinaryRow &Null(Cardinal Oid) {
    Int32(static_cast<Integer>(Oid));
    Int32(-1);
    return *this;
  }
  TBinaryRow &Value(Cardinal Oid, const TBytes &Bytes) {
    Int32(static_cast<Integer>(Oid));
    Int32(static_cast<Integer>(Bytes.size()));
    B.insert(B.end(), Bytes.begin(), Bytes.end());
    return *this;
  }
  TBinaryRow &Raw(const TBytes &Bytes) {
    B.insert(B.end(), Bytes.begin(), Bytes.end());
    return *this;
  }
  static TBytes Be(UInt64 V, int Width) {
    TBytes Out;
    for (int I = Width - 1; I >= 0; --I) {
      Out.push_back(static_cast<Byte>(V >> (8 * I)));
    }
    return Out;
  }
  static TBytes Text(const char *S) { return TBytes(S, S + std::strlen(S)); }
  const TBytes &Bytes() const noexcept { return B; }

 private:
  void Int32(Integer V) {
    const TBytes X = Be(static_cast<Cardinal>(V), 4);
    B.insert(B.end(), X.begin(), X.end());
  }
  TBytes B;
};

// ReadBinary: Bytes read as the binary value of a composite column into Row.
void ReadBinary(TPgRow &Row, const TBytes &Bytes) {
  TPgMemoryBufferProvider Source(Bytes, nullptr, "test");
  uint8_t Slot[sizeof(void *)];
  Marshal::WriteIntPtr(Slot, Row.GCHandle());
  Integer Size = static_cast<Integer>(Bytes.size());
  TPgBinaryConverter::ReadValue(Source, Size, Slot, dtObject, 0, false, TPgWireSettings());
}

TBytes InnerBinary(Integer X, const char *Label) {
  TBinaryRow Inner(2);
  Inner.Value(23, TBinaryRow::Be(static_cast<Cardinal>(X), 4));
  if (Label == nullptr) {
    Inner.Null(1043);
  } else {
    Inner.Value(1043, TBinaryRow::Text(Label));
  }
  return Inner.Bytes();
}

// The binary form of a row, nested rows included, read into the row's slots; every count
// and length is checked against the bytes there are.
TEST(PgRow, ReadsTheBinaryForm) {
  TTypes T;
  TPgRow Row(T.Outer);
  TBinaryRow Bin(4);
  Bin.Value(20, TBinaryRow::Be(5, 8))
      .Value(77777, InnerBinary(2, "a b"))
      .Value(16, {1})
      .Value(25, TBinaryRow::Text("x\xc3\xa9y"));
  ReadBinary(Row, Bin.Bytes());
  EXPECT_EQ(Row.GetAttrValue(u"id").AsInt64(), 5);
  EXPECT_EQ(Row.GetAttrValue(u"inner_part.x").AsInteger(), 2);
  EXPECT_EQ(Row.GetAttrValue(u"inner_part.label").AsString(), u"a b");
  EXPECT_TRUE(Row.GetAttrValue(u"flag").AsBoolean());
  EXPECT_EQ(Row.GetAttrValue(u"note").AsString(), u"x\u00e9y");
  EXPECT_EQ(Row.AsString(), u"(5,\"(2,\\\"a b\\\")\",t,x\u00e9y)");

  // NULLs; a label of ten characters outside the Basic Multilingual Plane still fits.
  TBinaryRow Nulls(4);
  Nulls.Null(20)
      .Value(77777, InnerBinary(3,
                                "\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e"
                                "\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e"
                                "\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e"))
      .Null(16)
      .Null(25);
  ReadBinary(Row, Nulls.Bytes());
  EXPECT_TRUE(Row.GetAttrIsNull(u"id"));
  EXPECT_TRUE(Row.GetAttrIsNull(u"note"));
  EXPECT_EQ(Row.GetAttrValue(u"inner_part.label").AsString().size(), 20u);

  struct TBad {
    const char *What;
    TBytes Bytes;
  };
  const TBytes Good = Bin.Bytes();
  TBytes Trailing = Good;
  Trailing.push_back(0);
  TBytes Cut(Good.begin(), Good.end() - 1);
  const TBad Bad[] = {
      {"more attributes than the type has", TBinaryRow(5).Raw(TBytes(Good.begin() + 4, Good.end())).Bytes()},
      {"fewer attributes than the type has", TBinaryRow(3).Raw(TBytes(Good.begin() + 4, Good.end())).Bytes()},
      {"a byte after the last attribute", Trailing},
      {"the last value cut short", Cut},
      {"no attribute count", {0, 0}},
      {"a length past the end", TBinaryRow(4).Raw(TBinaryRow::Be(20, 4)).Raw(TBinaryRow::Be(1000, 4)).Bytes()},
      {"a length below -1", TBinaryRow(4).Raw(TBinaryRow::Be(20, 4)).Raw(TBinaryRow::Be(0xFFFFFFFE, 4)).Bytes()},
      {"an integer of three bytes", TBinaryRow(4).Value(20, TBinaryRow::Be(5, 3)).Bytes()},
      {"a nested row with too many attributes",
       TBinaryRow(4).Value(20, TBinaryRow::Be(5, 8)).Value(1, TBinaryRow(3).Bytes()).Bytes()},
      {"a label longer than its type holds",
       TBinaryRow(4).Value(20, TBinaryRow::Be(5, 8)).Value(1, InnerBinary(1, "abcdefghijklmnopqrstu")).Bytes()},
  };
  for (const TBad &B : Bad) {
    SCOPED_TRACE(B.What);
    TPgRow Fresh(T.Outer);
    try {
      ReadBinary(Fresh, B.Bytes);
      ADD_FAILURE() << "read";
    } catch (const EPgError &E) {
      EXPECT_EQ(E.ErrorCode(), u"08P01") << StringToUtf8(E.Message());
    }
  }
}

TEST(PgRow, BinaryFormFuzzSeedsAndMutationsKeepTheRules) {
  uint32_t State = 4242;
  auto Next = [&] {
    State = State * 1103515245u + 12345u;
    return State >> 8;
  };
  for (const TBytes &Seed : test::PgRowBinarySeeds()) {
    EXPECT_EQ(test::CheckPgRowBinary(Seed.data(), Seed.size()), "");
    for (int I = 0; I < 300; ++I) {
      TBytes M = Seed;
      for (int E = 0, Edits = 1 + static_cast<int>(Next() % 3); E < Edits && !M.empty(); ++E) {
        const size_t At = Next() % M.size();
        switch (Next() % 4) {
          case 0:
            M[At] = static_cast<Byte>(Next());
            break;
          case 1:
            M.erase(M.begin() + static_cast<ptrdiff_t>(At));
            break;
          case 2:
            M.insert(M.begin() + static_cast<ptrdiff_t>(At), static_cast<Byte>(Next()));
            break;
          default:
            M[At] = Next() % 2 == 0 ? 0xFF : 0x00;
        }
      }
      EXPECT_EQ(test::CheckPgRowBinary(M.data(), M.size()), "");
    }
  }
}

}  // namespace
}  // namespace qn
