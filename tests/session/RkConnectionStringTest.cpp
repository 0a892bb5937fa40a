/*
 * Checks how a connection string builder turns text into property values and back. Reading splits
 * the text into keyword and value pairs, converts values by the kind registered for their keyword
 * and passes them to the setter of a property target; writing fetches values through the getter
 * and emits those that differ from their defaults. Two small builders register their keywords in
 * InitParams, and one of them also serves as an extension of the other. The target logs the codes
 * it is given, which lets the tests check the order of calls as well as the final values.
 */
#include <gtest/gtest.h>

#include "session/RkConnectionString.h"
#include "session/support/PropertyTarget.h"

namespace qn {
namespace {

using test::BoolOf;
using test::IntOf;
using test::IsNullOf;
using test::TextOf;
using test::TPropertyTarget;
using enum TConnectionStringParamPriotity;
using enum TConnectionStringParamType;

// The function-local static keeps one object at one address until the program ends, so the pointer
// given to AddParam cannot dangle. Ordinals follow the list: 0 is tmOne, 2 is tmThree.
const TEnumTypeInfo &ModeInfo() {
  static const TEnumTypeInfo Info{u"TTestMode", {u"tmOne", u"tmTwo", u"tmThree"}, {}, false};
  return Info;
}

// These codes identify the properties in the getter and setter calls. They must differ within a
// builder, since a repeated code replaces the earlier keyword; cExtra + 1 is used as well, so 501
// has to stay free.
constexpr Integer cServer = 3;
constexpr Integer cPassword = 2;
constexpr Integer cPort = 25;
constexpr Integer cFlag = 40;
constexpr Integer cMode = 41;
constexpr Integer cFirst = 100;
constexpr Integer cTimeout = 4;
constexpr Integer cExtra = 500;

// Covers each value kind used here and three priorities. The friend declaration lets the base's
// Create reach the protected constructor, and the using declaration makes SetExtStringBuilderClass
// callable from the tests.
class TTestBuilder : public TConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 public:
  using TConnectionStringBuilder::SetExtStringBuilderClass;

 protected:
  TTestBuilder() = default;
  // The order of these calls matters: defaults are applied in it, and keywords of equal priority
  // are written in it. Moving a line changes the expected logs and texts below.
  void InitParams() override {
    AddParam(ppNormal, u"Server", {u"Host", u"Data Source"}, cServer, ptString, Variant(u""));
    AddParam(ppNormal, u"Password", {u"PWD"}, cPassword, ptString, Variant(u""));
    // Zero is a skip value: it is left out of the written text although it differs from the
    // default 5432.
    AddParamWithSkipValues(ppNormal, u"Port", {}, cPort, ptInteger, Variant(Integer(5432)), {Variant(Integer(0))});
    AddParam(ppNormal, u"Flag", {}, cFlag, ptBoolean, Variant(false));
    // The last argument is the prefix that may be left off in the text, so both "Three" and
    // "tmThree" read as ordinal 2, and writing gives "Three".
    AddParam(ppNormal, u"Mode", {}, cMode, ptEnumeration, Variant(Integer(0)), &ModeInfo(), u"tm");
    // A Null default means there is nothing to reset to, so this property keeps its value when a
    // new text does not mention it.
    AddParam(ppHighest, u"First", {}, cFirst, ptString, Variant::Null());
    AddParam(ppLow, u"Timeout", {}, cTimeout, ptInteger, Variant(Integer(15)));
  }
};

// A second builder class: a registration with an existing code replaces that keyword.
class TExtBuilder : public TRkConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 protected:
  TExtBuilder() = default;
  void InitParams() override {
    AddParam(ppNormal, u"Extra", {u"Additional"}, cExtra, ptString, Variant(u"none"));
    AddParam(ppNormal, u"Old", {}, cExtra + 1, ptString, Variant(u""));
    AddParam(ppNormal, u"New", {}, cExtra + 1, ptInteger, Variant(Integer(7)));
  }
};

// Target has to stay declared before Builder: members are initialized in that order, and the
// builder's initializer takes the getter and setter from Target. Destruction runs in reverse, so
// the builder goes first.
struct Fixture {
  TPropertyTarget Target;
  std::unique_ptr<TTestBuilder> Builder =
      TConnectionStringBuilder::Create<TTestBuilder>(Target.Getter(), Target.Setter());
};

using Pairs = std::vector<std::pair<String, String>>;

// Walks by index rather than looking names up, which keeps the order of the pairs and any repeated
// names.
Pairs ToPairs(const TStrValueStringList &L) {
  Pairs P;
  for (Integer I = 0; I < L.Count(); ++I) {
    P.emplace_back(L.Keys(I), L.Values(I));
  }
  return P;
}

// The brackets make empty values and outer blanks visible in a failure message, as in [a=][b= x].
std::string Show(const Pairs &P) {
  std::string S;
  for (const auto &[K, V] : P) {
    S += "[" + StringToUtf8(K) + "=" + StringToUtf8(V) + "]";
  }
  return S;
}

// Returns a marker text when nothing is thrown, so a missing error shows up as a failed comparison
// with the expected message. Exceptions not derived from Exception pass through and fail the test.
String MessageOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const Exception &E) {
    return E.Message();
  }
  return u"<no exception>";
}

// A name ends at the first '=' or ';', and that one character is consumed. Hence "a;b=1" gives a
// the value "b=1", while a second '=' as in "a=x=y" is plain text.
TEST(ConnectionStringBuilder, ParseRules) {
  struct Row {
    const char16_t *Text;
    Pairs Expected;
  };
  // Quotes hold a semicolon inside the value, but they are removed, and doubled ones halved, just
  // when they enclose the whole value. In the middle of a value or left unclosed they stay as
  // written.
  static const Row Rows[] = {
      {u"A=1;;B=2", {{u"A", u"1"}, {u"B", u"2"}}},
      {u"  a = b c ; d=e;  ", {{u"a", u"b c"}, {u"d", u"e"}}},
      {u"a;b=1", {{u"a", u"b=1"}}},
      {u"a", {{u"a", u""}}},
      {u"a=1;b", {{u"a", u"1"}, {u"b", u""}}},
      {u"a=x=y", {{u"a", u"x=y"}}},
      {u"a=\"x;y=z\";b=2", {{u"a", u"x;y=z"}, {u"b", u"2"}}},
      {u"a=\"he said \"\"hi\"\"\"", {{u"a", u"he said \"hi\""}}},
      {u"a=\"unclosed;b=2", {{u"a", u"\"unclosed;b=2"}}},
      {u"a=p\"q;r\"s", {{u"a", u"p\"q;r\"s"}}},
      // Blanks inside quotes belong to the value.
      {u"a=\"  padded  \"", {{u"a", u"  padded  "}}},
      // Values are data: the lexer's words and comments do not apply.
      {u"Database=or;x=And;y=NOT", {{u"Database", u"or"}, {u"x", u"And"}, {u"y", u"NOT"}}},
      {u"a=x/*;b=2*/", {{u"a", u"x/*"}, {u"b", u"2*/"}}},
      {u"a=x//y;b=-- z", {{u"a", u"x//y"}, {u"b", u"-- z"}}},
      {u"a=1;a=2", {{u"a", u"1"}, {u"a", u"2"}}},
      // Braces mean nothing to the base builder.
      {u"a={x;y}", {{u"a", u"{x"}, {u"y}", u""}}},
      {u"caf\u00e9=\u00fcml\u00e4ut", {{u"caf\u00e9", u"\u00fcml\u00e4ut"}}},
  };
  Fixture F;
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    // Passing true admits repeated names, which the row "a=1;a=2" needs; both pairs then come back
    // in text order.
    Pairs Got = ToPairs(*F.Builder->Parse(R.Text, true));
    EXPECT_EQ(Got, R.Expected) << Show(Got);
  }
}

// A name made of blanks counts as missing. Names are compared without regard to case, so A repeats
// a, and the message quotes the second spelling.
TEST(ConnectionStringBuilder, ParseFailures) {
  struct Row {
    const char16_t *Text;
    bool AllowDuplicate;
    const char16_t *Message;
  };
  static const Row Rows[] = {
      {u"=1", true, u"Connection parameter name missing"},
      {u"   =1", true, u"Connection parameter name missing"},
      {u"a=1; =2", true, u"Connection parameter name missing"},
      {u"a=1;A=2", false, u"Connection parameter can't be added twice: A"},
      {u"a=x\u0001y", true, u"Parser: The unknown symbol $0001  '\u0001'"},
  };
  // One builder serves all rows, so a failed Parse must leave it able to parse the next text.
  Fixture F;
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    EXPECT_EQ(MessageOf([&] { F.Builder->Parse(R.Text, R.AllowDuplicate); }), R.Message);
  }
}

// The nine pairs and six defaults lead to thirteen setter calls, because the repeated Server and
// Password are dropped. Timeout opens the text yet is set last, as its priority outranks its
// position.
TEST(ConnectionStringBuilder, ReadsByPriorityThenTextOrder) {
  Fixture F;
  F.Builder->SetConnectionString(u"Timeout=3;Host=a;First=f;Server=b;PWD=p1;Password=p2;Port=1;Mode=two;Flag=1");
  // The first pair of a keyword wins, a synonym counting as the keyword (SQLDriverConnect's
  // rule): text appended later cannot undo it.
  EXPECT_EQ(TextOf(F.Target.GetProp(cServer)), u"a");
  EXPECT_EQ(TextOf(F.Target.GetProp(cPassword)), u"p1");
  EXPECT_EQ(IntOf(F.Target.GetProp(cPort)), 1);
  EXPECT_EQ(IntOf(F.Target.GetProp(cMode)), 1);
  EXPECT_TRUE(BoolOf(F.Target.GetProp(cFlag)));
  // Defaults first (registration order, First has none), then the highest priority, the
  // normal ones in text order (the later Server and Password never set), and the low one last.
  std::vector<Integer> Expected = {cServer, cPassword, cPort, cFlag, cMode, cTimeout, cFirst,
                                   cServer, cPassword, cPort, cMode, cFlag, cTimeout};
  EXPECT_EQ(F.Target.Log, Expected);
}

// Boolean words and enumeration names match in any case. An unknown enumeration name raises no
// error and reads as ordinal 0, unlike a malformed integer, which is rejected.
TEST(ConnectionStringBuilder, ValueConversions) {
  struct Row {
    const char16_t *Text;
    Integer Code;
    Int64 Int;
    bool IsBool;
  };
  static const Row Rows[] = {
      {u"Flag=TRUE", cFlag, 1, true},     {u"Flag=false", cFlag, 0, true},  {u"Flag=0", cFlag, 0, true},
      {u"Flag=1", cFlag, 1, true},        {u"Mode=Three", cMode, 2, false}, {u"Mode=tmTwo", cMode, 1, false},
      {u"Mode=TMTHREE", cMode, 2, false}, {u"Mode=bogus", cMode, 0, false}, {u"Port=-7", cPort, -7, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    Fixture F;
    F.Builder->SetConnectionString(R.Text);
    Variant V = F.Target.GetProp(R.Code);
    // The flag chooses the reader, so booleans are compared as 1 or 0 in the same column as the
    // integers.
    EXPECT_EQ(R.IsBool ? Int64(BoolOf(V)) : IntOf(V), R.Int);
  }
}

// The message shows the registered spelling, so "flag=maybe" is reported as Flag=maybe. With two
// unknown names the first one in the text is reported.
TEST(ConnectionStringBuilder, ReadFailures) {
  struct Row {
    const char16_t *Text;
    const char16_t *Message;
  };
  static const Row Rows[] = {
      {u"Port=abc", u"Invalid connection parameter or value:\r\n  Port=abc\r\n'abc' is not a valid integer value"},
      {u"flag=maybe",
       u"Invalid connection parameter or value:\r\n  Flag=maybe\r\n'maybe' is not a valid boolean "
       u"value; accepted values are: true, false, 1, 0"},
      // Numbers other than 1 and 0 are a mistake, not a switch.
      {u"Flag=-2.5",
       u"Invalid connection parameter or value:\r\n  Flag=-2.5\r\n'-2.5' is not a valid boolean "
       u"value; accepted values are: true, false, 1, 0"},
      {u"Flag=2",
       u"Invalid connection parameter or value:\r\n  Flag=2\r\n'2' is not a valid boolean value; "
       u"accepted values are: true, false, 1, 0"},
      {u"Server=x;Nope=1;Other=2", u"Connection parameter name is unknown: Nope"},
      {u"Server=refused", u"Invalid connection parameter or value:\r\n  Server=refused\r\nrefused by the target"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    Fixture F;
    // Makes the target itself throw for one value. The builder must wrap an error from the setter
    // in the same message as a failed conversion, with the inner text on the last line.
    F.Target.OnSet = [](Integer, const Variant &V) {
      if (TextOf(V) == u"refused") {
        throw EConvertError(u"refused by the target");
      }
    };
    EXPECT_EQ(MessageOf([&] { F.Builder->SetConnectionString(R.Text); }), R.Message);
  }
}

TEST(ConnectionStringBuilder, FailedSetRestoresPreviousValues) {
  Fixture F;
  F.Builder->SetConnectionString(u"Server=a;Port=1;Flag=True");
  // Server precedes Port in the text and would already hold "b" when "oops" fails, and the
  // unmentioned Flag would be back at False. All three must return to their earlier values.
  EXPECT_THROW(F.Builder->SetConnectionString(u"Server=b;Port=oops"), EConnectionStringError);
  EXPECT_EQ(TextOf(F.Target.GetProp(cServer)), u"a");
  EXPECT_EQ(IntOf(F.Target.GetProp(cPort)), 1);
  EXPECT_TRUE(BoolOf(F.Target.GetProp(cFlag)));
  EXPECT_EQ(F.Builder->ConnectionString(), u"Server=a;Port=1;Flag=True");

  // The same text again changes nothing.
  F.Target.Log.clear();
  F.Builder->SetConnectionString(u"Server=a;Port=1;Flag=True");
  // An empty log means that not even the defaults were applied again.
  EXPECT_TRUE(F.Target.Log.empty());
}

TEST(ConnectionStringBuilder, EmptyTextResetsDefaults) {
  Fixture F;
  F.Builder->SetConnectionString(u"First=x;Server=s;Port=9");
  // Without pairs the pass over the defaults still runs, so Port goes from 9 back to 5432.
  F.Builder->SetConnectionString(u"");
  EXPECT_EQ(TextOf(F.Target.GetProp(cServer)), u"");
  EXPECT_EQ(IntOf(F.Target.GetProp(cPort)), 5432);
  EXPECT_EQ(IntOf(F.Target.GetProp(cTimeout)), 15);
  EXPECT_EQ(TextOf(F.Target.GetProp(cFirst)), u"x");  // no default: kept
}

TEST(ConnectionStringBuilder, WritesNonDefaultValuesQuotedWhereNeeded) {
  Fixture F;
  EXPECT_EQ(F.Builder->ConnectionString(), u"");  // nothing set: every value Null
  F.Builder->SetConnectionString(u"");
  EXPECT_EQ(F.Builder->ConnectionString(), u"");  // every value at its default
  F.Target.Set(cPort, Variant(Integer(0)));       // a skip value
  F.Target.Set(cMode, Variant(Integer(2)));
  F.Target.Set(cFlag, Variant(true));
  F.Target.Set(cFirst, Variant(u"1st"));
  F.Target.Set(cTimeout, Variant(Integer(30)));
  F.Target.Set(cServer, Variant(u"a;b=c"));
  // The order comes from priority and registration, not from the order of the Set calls above.
  // Server is quoted because a bare semicolon would end its value.
  EXPECT_EQ(F.Builder->ConnectionString(), u"First=1st;Server=\"a;b=c\";Flag=True;Mode=Three;Timeout=30");
  F.Target.Set(cPort, Variant(u""));  // an empty text of a non-string kind is not written
  F.Target.Set(cMode, Variant(Integer(0)));
  EXPECT_EQ(F.Builder->ConnectionString(), u"First=1st;Server=\"a;b=c\";Flag=True;Timeout=30");
}

TEST(ConnectionStringBuilder, WrittenValuesReadBackUnchanged) {
  // Each value strains the quoting in some way: separators, outer blanks, quotes at either end,
  // comment marks. A value of two quotes, written bare, would read back as empty.
  const String Values[] = {u"plain",      u"a;b",       u"x=y",           u"\"quoted\"", u"\"",
                           u"say \"hi\"", u"  blank  ", u"\ttab",         u"{braced}",   u"a\"b;c",
                           u"or",         u"x/*y",      u"\u00e9t\u00e9", u"\"\"",       u"end\""};
  for (const String &V : Values) {
    SCOPED_TRACE(StringToUtf8(V));
    Fixture F;
    F.Target.Set(cServer, Variant(V));
    String Text = F.Builder->ConnectionString();
    // A second target and builder ensure that the value can arrive through the text alone.
    Fixture G;
    G.Builder->SetConnectionString(Text);
    EXPECT_EQ(TextOf(G.Target.GetProp(cServer)), V) << StringToUtf8(Text);
  }
}

// An Empty value is an error, whereas Null just means unset and is not written. Calling
// GetAsString directly with Null does fail, so a caller has to filter it out first.
TEST(ConnectionStringBuilder, WriteFailures) {
  struct Row {
    Variant Value;
    const char16_t *Inner;
  };
  const Row Rows[] = {
      {Variant(), u"Value can't be Empty"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Inner));
    Fixture F;
    F.Target.Set(cPort, R.Value);
    EXPECT_EQ(MessageOf([&] { F.Builder->ConnectionString(); }),
              String(u"Internal error\r\nConnection parameter: Port\r\n") + R.Inner);
  }
  Fixture F;
  F.Target.Set(cPort, Variant(1.5));
  EXPECT_EQ(MessageOf([&] { F.Builder->ConnectionString(); }),
            u"Internal error\r\nConnection parameter: Port\r\nCould not convert into ordinal value");
  EXPECT_EQ(MessageOf([&] { F.Builder->FindParamByName(u"port")->GetAsString(Variant::Null()); }),
            u"Value can't be Null");
  // Port must be valid again before Flag is tried, because it is registered earlier and its error
  // would be reported instead. The same holds for Flag before Mode.
  F.Target.Set(cPort, Variant(Integer(1)));
  F.Target.Set(cFlag, Variant(Integer(3)));
  EXPECT_EQ(MessageOf([&] { F.Builder->ConnectionString(); }),
            u"Internal error\r\nConnection parameter: Flag\r\nCould not convert into boolean value");
  F.Target.Set(cFlag, Variant(false));
  // The valid ordinals are 0 to 2, so 9 has no name to write.
  F.Target.Set(cMode, Variant(Integer(9)));
  EXPECT_EQ(MessageOf([&] { F.Builder->ConnectionString(); }),
            u"Internal error\r\nConnection parameter: Mode\r\nCould not convert into enumeration");
}

TEST(ConnectionStringBuilder, ExtensionBuilderSharesTextAndHooks) {
  Fixture F;
  F.Builder->SetExtStringBuilderClass(ConnectionStringBuilderClass<TExtBuilder>());
  ASSERT_NE(F.Builder->ExtStringBuilder(), nullptr);
  EXPECT_EQ(F.Builder->ExtStringBuilder()->ParamCount(), 2);  // "New" replaced "Old"
  EXPECT_EQ(F.Builder->FindParamByName(u"additional")->Code(), cExtra);
  EXPECT_EQ(F.Builder->FindParamByCode(cExtra + 1)->Name(), u"New");
  EXPECT_EQ(F.Builder->FindParamByName(u"Old"), nullptr);
  std::vector<const TConnectionStringParam *> All = F.Builder->GetFullParamList();
  // Seven keywords of the main builder come first, followed by the two of the extension.
  ASSERT_EQ(All.size(), 9U);
  EXPECT_EQ(All.front()->Name(), u"Server");
  EXPECT_EQ(All.back()->Name(), u"New");

  // Hooks set on the main builder reach the extension.
  auto Reverse = [](Integer, const String &V) { return String(V.rbegin(), V.rend()); };
  F.Builder->SetDecryptMethod(Reverse);
  F.Builder->SetEncryptMethod(Reverse);
  F.Builder->SetConnectionString(u"Additional=cba;Server=zyx;New=8");
  EXPECT_EQ(TextOf(F.Target.GetProp(cExtra)), u"abc");
  EXPECT_EQ(TextOf(F.Target.GetProp(cServer)), u"xyz");
  EXPECT_EQ(IntOf(F.Target.GetProp(cExtra + 1)), 8);
  EXPECT_EQ(F.Builder->ConnectionString(), u"Server=zyx;Extra=cba;New=8");
  // Extra is known to the extension and passes; a name is reported as unknown when neither builder
  // has it.
  EXPECT_EQ(MessageOf([&] { F.Builder->SetConnectionString(u"Extra=1;Unknown=2"); }),
            u"Connection parameter name is unknown: Unknown");

  // Setting the same class keeps the extension; none removes it.
  TConnectionStringBuilder *Ext = F.Builder->ExtStringBuilder();
  F.Builder->SetExtStringBuilderClassProp(ConnectionStringBuilderClass<TExtBuilder>());
  EXPECT_EQ(F.Builder->ExtStringBuilder(), Ext);
  F.Builder->SetExtStringBuilderClassProp(nullptr);
  EXPECT_EQ(F.Builder->ExtStringBuilder(), nullptr);
}

TEST(ConnectionStringBuilder, RkBuilderIgnoresNothingItRegisters) {
  TPropertyTarget Target;
  auto B = TConnectionStringBuilder::Create<TExtBuilder>(Target.Getter(), Target.Setter());
  B->SetConnectionString(u"Extra=x");
  EXPECT_EQ(TextOf(Target.GetProp(cExtra)), u"x");
  // No keyword carries code 502, so neither a default nor a value reaches it and the target still
  // answers Null.
  EXPECT_TRUE(IsNullOf(Target.GetProp(cExtra + 2)));
}

}  // namespace
}  // namespace qn
