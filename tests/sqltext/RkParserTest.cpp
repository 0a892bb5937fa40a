/*
 * Checks the SQL lexer and the clause functions that take a parser class, using tables of input
 * and expected output. Lex builds a parser through MakeParser, pulls lexems until lexEnd and hands
 * back code and text pairs, which Show prints when a comparison fails. Other tests drive a parser
 * by hand to look at positions, lines, brackets and clause order. The clause tests pass a parser
 * class with the query, either the shared SQL or that of TLimitParser. The last tests run the fuzz
 * check and look at quoted names.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "sqltext/RkParser.h"
#include "sqltext/support/SqlLexerFuzz.h"

namespace qn {
namespace {

using Lexems = std::vector<std::pair<Integer, String>>;

enum class Kind { Base, SQL };

// The defaults drop blanks, return comments and upper-case keywords, so a row with {} tests that
// set. MakeParser applies all five values; tests that call TParser::Create directly depend on the
// parser's own defaults instead.
struct Options {
  bool OmitBlank = true;
  bool OmitComment = false;
  bool Uppered = true;
  bool QuotedString = false;
  bool DollarQuoting = false;
};

std::unique_ptr<TParser> MakeParser(Kind K, StringView Text, const Options &O) {
  std::unique_ptr<TParser> P;
  if (K == Kind::SQL) {
    P = TParser::Create<TSQLParser>(Text);
  } else {
    P = TParser::Create<TParser>(Text);
  }
  P->SetOmitBlank(O.OmitBlank);
  P->SetOmitComment(O.OmitComment);
  P->SetUppered(O.Uppered);
  P->SetQuotedString(O.QuotedString);
  P->SetDollarQuoting(O.DollarQuoting);
  return P;
}

Lexems Lex(Kind K, StringView Text, const Options &O = {}) {
  auto P = MakeParser(K, Text, O);
  Lexems Out;
  String L;
  for (Integer Code; (Code = P->GetNext(L)) != lexEnd;) {
    Out.emplace_back(Code, L);
    // The 101st lexem counts as a parser that no longer advances; the break keeps such a failure
    // from hanging the run.
    if (Out.size() > 100) {
      ADD_FAILURE() << "no end";
      break;
    }
  }
  return Out;
}

std::string Show(const Lexems &L) {
  std::string S;
  for (const auto &[Code, Text] : L) {
    S += "(" + std::to_string(Code) + " '" + StringToUtf8(Text) + "') ";
  }
  return S;
}

struct LexCase {
  const char *Name;
  Kind K;
  const char16_t *Text;
  Options O;
  Lexems Expected;
};

TEST(RkParser, LexemsOfEachKind) {
  Options NoUpper;
  NoUpper.Uppered = false;
  Options Comments;  // comments returned (the default)
  Options NoComments;
  NoComments.OmitComment = true;
  Options Quoted;
  Quoted.QuotedString = true;
  Options Blanks;
  Blanks.OmitBlank = false;
  Options Dollar;
  Dollar.DollarQuoting = true;
  Options DollarQuoted = Dollar;
  DollarQuoted.QuotedString = true;

  // Literal numbers pin keyword and symbol codes, so renumbering a table breaks these rows. A
  // number takes a point only once and only when a digit follows: 1.2.3 gives 1.2, code 14 for the
  // point, then 3, while 7. gives 7 and the point. In 'it''s' the doubled quote ends one string
  // and starts the next, giving it and s.
  static const std::vector<LexCase> Cases = {
      {"keywords upper-cased",
       Kind::SQL,
       u"select a from t",
       {},
       {{147, u"SELECT"}, {lexIdent, u"a"}, {116, u"FROM"}, {lexIdent, u"t"}}},
      {"keywords keep case",
       Kind::SQL,
       u"select a from t",
       NoUpper,
       {{147, u"select"}, {lexIdent, u"a"}, {116, u"from"}, {lexIdent, u"t"}}},
      {"base keywords",
       Kind::Base,
       u"a and not b Or c",
       {},
       {{lexIdent, u"a"}, {lxAND, u"AND"}, {lxNOT, u"NOT"}, {lexIdent, u"b"}, {lxOR, u"OR"}, {lexIdent, u"c"}}},
      {"SQL keyword codes",
       Kind::SQL,
       u"with x as (values 1) conflict and",
       {},
       {{156, u"WITH"},
        {lexIdent, u"x"},
        {102, u"AS"},
        {8, u"("},
        {157, u"VALUES"},
        {lexNumber, u"1"},
        {9, u")"},
        {161, u"CONFLICT"},
        {101, u"AND"}}},
      {"SQL line comment",
       Kind::SQL,
       u"a -- c d\nb",
       Comments,
       {{lexIdent, u"a"}, {lexComment, u"-- c d"}, {lexIdent, u"b"}}},
      {"SQL comment skipped",
       Kind::SQL,
       u"a -- c\r\nb /* x */ c",
       NoComments,
       {{lexIdent, u"a"}, {lexIdent, u"b"}, {lexIdent, u"c"}}},
      {"single hyphen is a symbol",
       Kind::SQL,
       u"a - b -c",
       {},
       {{lexIdent, u"a"}, {lexSymbol, u"-"}, {lexIdent, u"b"}, {lexSymbol, u"-"}, {lexIdent, u"c"}}},
      {"base line comment",
       Kind::Base,
       u"a // c\nb / c",
       {},
       {{lexIdent, u"a"}, {lexComment, u"// c"}, {lexIdent, u"b"}, {15, u"/"}, {lexIdent, u"c"}}},
      {"SQL has no // comment", Kind::SQL, u"a//b", {}, {{lexIdent, u"a"}, {15, u"/"}, {15, u"/"}, {lexIdent, u"b"}}},
      {"slash star slash is a comment", Kind::SQL, u"/*/x", {}, {{lexComment, u"/*/"}, {lexIdent, u"x"}}},
      {"unterminated block comment", Kind::SQL, u"a /* b\n c", {}, {{lexIdent, u"a"}, {lexComment, u"/* b\n c"}}},
      {"numbers",
       Kind::SQL,
       u"12.5 7. 1.2.3",
       {},
       {{lexNumber, u"12.5"}, {lexNumber, u"7"}, {14, u"."}, {lexNumber, u"1.2"}, {14, u"."}, {lexNumber, u"3"}}},
      {"no sign or exponent", Kind::SQL, u"1e5", {}, {{lexNumber, u"1"}, {lexIdent, u"e5"}}},
      {"SQL identifiers with # and $",
       Kind::SQL,
       u"#tmp $x a$b _c",
       {},
       {{lexIdent, u"#tmp"}, {lexIdent, u"$x"}, {lexIdent, u"a$b"}, {lexIdent, u"_c"}}},
      {"base: $ continues an identifier only",
       Kind::Base,
       u"a$b $c #d",
       {},
       {{lexIdent, u"a$b"}, {4, u"$"}, {lexIdent, u"c"}, {3, u"#"}, {lexIdent, u"d"}}},
      {"non-ASCII letters",
       Kind::SQL,
       u"caf\u00e9 \u0436\u0443\u043a",
       {},
       {{lexIdent, u"caf\u00e9"}, {lexIdent, u"\u0436\u0443\u043a"}}},
      {"doubled quote gives two strings", Kind::SQL, u"'it''s'", {}, {{lexString, u"it"}, {lexString, u"s"}}},
      {"quoted strings keep quotes", Kind::SQL, u"'it''s'", Quoted, {{lexString, u"'it'"}, {lexString, u"'s'"}}},
      {"unterminated string", Kind::SQL, u"x 'abc", {}, {{lexIdent, u"x"}, {lexString, u"abc"}}},
      {"base double-quoted string", Kind::Base, u"\"a b\" 'c'", {}, {{lexString, u"a b"}, {lexString, u"c"}}},
      {"quoted identifier is no keyword",
       Kind::SQL,
       u"\"select\" \"a b\"",
       {},
       {{lexIdent, u"\"select\""}, {lexIdent, u"\"a b\""}}},
      {"symbols outside the list",
       Kind::SQL,
       u"a<b{c}",
       {},
       {{lexIdent, u"a"}, {lexSymbol, u"<"}, {lexIdent, u"b"}, {lexSymbol, u"{"}, {lexIdent, u"c"}, {lexSymbol, u"}"}}},
      {"base symbol codes",
       Kind::Base,
       u"!<=>[`",
       {},
       {{1, u"!"}, {18, u"<"}, {19, u"="}, {20, u">"}, {23, u"["}, {28, u"`"}}},
      {"blanks returned",
       Kind::SQL,
       u"a \t\r\n b",
       Blanks,
       {{lexIdent, u"a"}, {lexBlank, u" \t\r\n "}, {lexIdent, u"b"}}},
      {"dollar quote, empty tag", Kind::Base, u"$$a$b$$ x", Dollar, {{lexString, u"a$b"}, {lexIdent, u"x"}}},
      {"dollar quote keeps tags when quoted", Kind::Base, u"$$a$b$$", DollarQuoted, {{lexString, u"$$a$b$$"}}},
      {"dollar quote with tag", Kind::Base, u"$q$ it's $x$ $q$;", Dollar, {{lexString, u" it's $x$ "}, {17, u";"}}},
      {"dollar quote unterminated", Kind::Base, u"$q$abc", Dollar, {{lexString, u"abc"}}},
      {"dollar and digit is no quote", Kind::Base, u"$1", Dollar, {{4, u"$"}, {lexNumber, u"1"}}},
  };
  for (const LexCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Lexems Got = Lex(C.K, C.Text, C.O);
    EXPECT_EQ(Got, C.Expected) << Show(Got);
  }
}

// A list with multi-character symbols shows the longest match.
TEST(RkParser, LongestSymbolMatchWins) {
  TLexemList Symbols;
  for (auto [Key, Code] : std::initializer_list<std::pair<const char16_t *, Integer>>{
           {u"<", 1}, {u"<=", 2}, {u"<>", 3}, {u"=", 4}, {u"<=>", 5}}) {
    Symbols.Add(Key, Code);
  }
  Symbols.Sort();
  auto P = TParser::Create<TParser>(u"a<=b<>c<d<=>e<!");
  P->SetSymbolLexems(&Symbols);
  Lexems Got;
  String L;
  for (Integer Code; (Code = P->GetNext(L)) != lexEnd;) {
    Got.emplace_back(Code, L);
  }
  // At <=> the shorter < and <= fit too, yet code 5 wins. At the end <! is not in the list, so <
  // gives 1 and the unlisted ! comes out as lexSymbol.
  Lexems Expected = {{lexIdent, u"a"}, {2, u"<="},  {lexIdent, u"b"}, {3, u"<>"}, {lexIdent, u"c"}, {1, u"<"},
                     {lexIdent, u"d"}, {5, u"<=>"}, {lexIdent, u"e"}, {1, u"<"},  {lexSymbol, u"!"}};
  EXPECT_EQ(Got, Expected) << Show(Got);
}

TEST(RkParser, UnknownSymbolRaisesAndKeepsPosition) {
  struct Row {
    WideChar Ch;
    const char16_t *Hex;
  };
  static const Row Rows[] = {{0x00, u"0000"}, {0x01, u"0001"}, {0x1F, u"001F"}, {0x0B, u"000B"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Hex));
    String Text = u"ab";
    // Appended as a character, since a zero inside a plain literal would end the text there.
    Text += R.Ch;
    Text += u"c";
    auto P = TParser::Create<TSQLParser>(Text);
    EXPECT_EQ(P->GetNextToken(), lexIdent);
    try {
      P->GetNextToken();
      ADD_FAILURE() << "no exception";
    } catch (const Exception &E) {
      // The message holds the code as four hex digits, two blanks and the character itself;
      // String(1, R.Ch) keeps even a zero character in the expected text.
      EXPECT_EQ(E.Message(), u"Parser: The unknown symbol $" + String(R.Hex) + u"  '" + String(1, R.Ch) + u"'");
      // Still 2, the index of the unknown character: the failed call has not moved past it.
      EXPECT_EQ(P->CurrPos(), 2);
    }
  }
}

TEST(RkParser, LinesColumnsAndBack) {
  // Positions count from 0: a is at 0, the first break takes 1 and 2, the two blanks 3 and 4, and
  // bb 5 and 6. The numbers checked below follow from this.
  auto P = TParser::Create<TSQLParser>(u"a\r\n  bb /* x\ny */ c\n'd\ne' f");
  EXPECT_EQ(P->GetNextToken(), lexIdent);
  EXPECT_EQ(P->CurrLine(), 0);
  EXPECT_EQ(P->GetNextToken(), lexIdent);  // bb
  EXPECT_EQ(P->Lexem(), u"bb");
  EXPECT_EQ(P->CurrLine(), 1);
  EXPECT_EQ(P->PrevLine(), 0);
  // CurrPos is 7, just past bb, and the second line starts at 3, so the column is 7 - 3 = 4.
  EXPECT_EQ(P->CurrCol(), 4);
  EXPECT_EQ(P->PrevPos(), 1);
  EXPECT_EQ(P->CurrPos(), 7);
  // Back undoes one step, the line count included, so the same lexem can be read again.
  P->Back();
  EXPECT_EQ(P->CurrLine(), 0);
  EXPECT_EQ(P->GetNextToken(), lexIdent);  // bb again
  EXPECT_EQ(P->Lexem(), u"bb");
  EXPECT_EQ(P->CurrLine(), 1);
  EXPECT_EQ(P->GetNextToken(), lexComment);
  EXPECT_EQ(P->CurrLine(), 2);             // the break inside the block comment counts
  EXPECT_EQ(P->GetNextToken(), lexIdent);  // c
  EXPECT_EQ(P->CurrLine(), 2);
  EXPECT_EQ(P->GetNextToken(), lexString);  // a break inside a string does not count
  EXPECT_EQ(P->CurrLine(), 3);
  EXPECT_EQ(P->GetNextToken(), lexIdent);  // f
  EXPECT_EQ(P->CurrLine(), 3);
  EXPECT_EQ(P->GetNextToken(), lexEnd);
  P->ToBegin();
  EXPECT_EQ(P->Token(), lexBlank);
  EXPECT_EQ(P->CurrLine(), 0);
  EXPECT_EQ(P->GetNextToken(), lexIdent);
}

TEST(RkParser, ToLexemTracksBrackets) {
  auto P = TParser::Create<TSQLParser>(u"a (select 1) select b");
  // With true, lexems inside brackets are passed over, so the search stops at the second select
  // and the next lexem is b. With false, as below, the inner select matches and the number
  // follows.
  EXPECT_EQ(P->ToLexem(lxSELECT, true), lxSELECT);
  EXPECT_EQ(P->GetNextToken(), lexIdent);
  EXPECT_EQ(P->Lexem(), u"b");

  // ToLexem goes on from the current position, so a search of the whole text first returns to the
  // start.
  P->ToBegin();
  EXPECT_EQ(P->ToLexem(lxSELECT, false), lxSELECT);
  EXPECT_EQ(P->GetNextToken(), lexNumber);

  P->ToBegin();
  EXPECT_EQ(P->ToLexem(lxWHERE, true), lexEnd);

  auto Q = TParser::Create<TSQLParser>(u"x (from y) where ) from");
  static constexpr Integer Codes[] = {lxFROM, lxWHERE};
  EXPECT_EQ(Q->ToLexem(Codes, true), lxWHERE);
  // A closing bracket without its opening one ends the search, so a scan begun inside brackets
  // does not run out of them; the last from is not reached.
  EXPECT_EQ(Q->ToLexem(Codes, true), lxRightBracket);
}

TEST(RkParser, SQLParserClassTests) {
  auto P = TParser::Create<TSQLParser>(u"");
  // The result gives the order of two clauses: 1 when the first comes later, -1 when it comes
  // earlier, 0 when they are equal. FROM is not in the clause list, so comparing it gives -2.
  EXPECT_EQ(P->CompareClauseLexems(lxORDER, lxWHERE), 1);
  EXPECT_EQ(P->CompareClauseLexems(lxWHERE, lxGROUP), -1);
  EXPECT_EQ(P->CompareClauseLexems(lxUNION, lxUNION), 0);
  EXPECT_EQ(P->CompareClauseLexems(lxFROM, lxWHERE), -2);
  EXPECT_TRUE(P->IsClauseLexem(lxClause122));
  EXPECT_FALSE(P->IsClauseLexem(lxFROM));
  EXPECT_TRUE(P->IsJoinLexem(lxOUTER));
  EXPECT_FALSE(P->IsJoinLexem(lxON));
  EXPECT_TRUE(P->IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(P->IsMacroAllowed(lexString));
  EXPECT_EQ(P->GetSymbolByCode(17), u";");
  EXPECT_EQ(P->GetSymbolByCode(1), u"");
  const TSQLParserClass *C = SQLParserClass<TSQLParser>();
  EXPECT_TRUE(C->IsFunctionOrConst(u"NULL"));
  EXPECT_FALSE(C->IsFunctionOrConst(u"NOW"));
  // Changing the number of entries in either shared table means changing these counts.
  EXPECT_EQ(SQLKeywordLexems().Count(), 51);
  EXPECT_EQ(BaseSymbolLexems().Count(), 28);
}

TEST(RkParser, LexemListIndexFollowsChanges) {
  TLexemList L;
  L.Add(u"BETA", 2);
  L.Add(u"ALPHA", 1);
  L.Sort();
  // The list was filled as BETA, ALPHA and then sorted, so the index comes from IndexOf and not
  // from a literal. Case does not matter to FindLexem: alpha finds ALPHA.
  EXPECT_EQ(L.FindLexem(u"alpha"), L.IndexOf(u"ALPHA"));
  EXPECT_EQ(L.FindLexem(u"GAMMA"), -1);
  EXPECT_EQ(L.MaxLength(), 5);
  L.Add(u"EPSILON", 5);  // drops the index
  // EPSILON has seven letters against five in ALPHA, so a length kept from before the Add would
  // show up as 5.
  EXPECT_EQ(L.MaxLength(), 7);
  EXPECT_GE(L.FindLexem(u"Epsilon"), 0);
  EXPECT_EQ(L.GetIndex(8), nullptr);

  // The shared tables are built once and read from many threads.
  std::vector<std::thread> Threads;
  std::atomic<int> Found{0};
  for (int I = 0; I < 4; ++I) {
    Threads.emplace_back([&] {
      auto P = TParser::Create<TSQLParser>(u"select x from y where z");
      int N = 0;
      for (Integer C; (C = P->GetNextToken()) != lexEnd;) {
        // Only codes above zero count: the keywords select, from and where, but not the
        // identifiers x, y and z. Four threads make 4 * 3 = 12.
        N += C > 0 ? 1 : 0;
      }
      Found += N;
    });
  }
  // Found is complete only after the joins, and a thread still joinable when its object is
  // destroyed would terminate the program.
  for (auto &T : Threads) {
    T.join();
  }
  EXPECT_EQ(Found.load(), 12);
}

// A dialect whose clause order puts LIMIT after ORDER.
class TLimitParser : public TSQLParser {
  friend class TParser;

 public:
  void InitParser() override {
    TSQLParser::InitParser();
    // Static, because FClauses keeps only the address.
    static const TClauseList Clauses{lxWHERE, lxGROUP, lxHAVING, lxUNION, lxORDER, lxLIMIT};
    FClauses = &Clauses;
  }
  static bool IsNumericMacroNameAllowed() { return false; }
  static bool IsFunctionOrConst(StringView) { return false; }
  static bool IsQuasiColumn(StringView) { return false; }

 protected:
  TLimitParser() = default;
};

// The parser class that the clause tests pass on; the SQL member in their rows is the query text,
// not this pointer.
const TSQLParserClass *SQL = SQLParserClass<TSQLParser>();

struct ClauseCase {
  const char16_t *SQL;
  const char16_t *Expected;
  bool OmitComment = true;
};

TEST(RkParser, GetWhereClause) {
  // The clause is the text after WHERE up to the next clause, the semicolon or the end, without
  // the blanks around it. Only the outer query counts: a WHERE in a bracketed select or a WITH
  // part is ignored, and UNION ends the search. &WHERE is no keyword here because & is passed as
  // the last argument.
  static const ClauseCase Cases[] = {
      {u"SELECT * FROM t WHERE a = 1 ORDER BY b", u"a = 1"},
      {u"select * from t where a = 1 group by a", u"a = 1"},
      {u"SELECT * FROM (SELECT * FROM u WHERE x = 1) s", u""},
      {u"SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE c = 1)", u"a IN (SELECT b FROM u WHERE c = 1)"},
      {u"WITH c AS (SELECT * FROM u WHERE x = 1) SELECT * FROM c WHERE y = 2", u"y = 2"},
      {u"SELECT * FROM t WHERE a = 1;", u"a = 1"},
      {u"SELECT * FROM t /* WHERE x */ WHERE a = 1", u"a = 1"},
      {u"SELECT * FROM t -- WHERE x\nWHERE a = 1", u"a = 1", false},
      {u"SELECT * FROM t &WHERE", u""},
      {u"SELECT a FROM t UNION SELECT a FROM u WHERE x = 1", u""},
      {u"INSERT INTO t VALUES (1)", u""},
      {u"SELECT * FROM t", u""},
  };
  for (const ClauseCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SQL));
    EXPECT_EQ(StringToUtf8(GetWhereClause(C.SQL, SQL, C.OmitComment, u"&")), StringToUtf8(C.Expected));
  }
  EXPECT_EQ(GetFromClause(u"SELECT a FROM t, u WHERE x", SQL, true, u"&"), u"t, u");
}

TEST(RkParser, AddWhereCondition) {
  // An existing condition is put in brackets, since AND binds tighter than OR: a=1 OR b=2 becomes
  // (a=1 OR b=2) AND x=1. After a line comment a break is written first, or the closing bracket
  // would become part of the comment. Without a WHERE, one goes on a new line, before ORDER BY or
  // the semicolon. The INSERT stays as it is.
  static const ClauseCase Cases[] = {
      {u"SELECT * FROM t", u"SELECT * FROM t\r\nWHERE x=1 "},
      {u"SELECT * FROM t ORDER BY a", u"SELECT * FROM t\r\nWHERE x=1  ORDER BY a"},
      {u"SELECT * FROM t WHERE a=1", u"SELECT * FROM t WHERE (a=1) AND x=1 "},
      {u"SELECT * FROM t WHERE a=1 OR b=2 ORDER BY b", u"SELECT * FROM t WHERE (a=1 OR b=2) AND x=1  ORDER BY b"},
      {u"SELECT * FROM t WHERE a=1;", u"SELECT * FROM t WHERE (a=1) AND x=1 ;"},
      {u"SELECT * FROM t;", u"SELECT * FROM t\r\nWHERE x=1 ;"},
      {u"SELECT * FROM t WHERE a=1 -- note", u"SELECT * FROM t WHERE (a=1 -- note\r\n) AND x=1 ", false},
      {u"SELECT * FROM t -- note", u"SELECT * FROM t -- note\r\nWHERE x=1 ", false},
      {u"WITH c AS (SELECT 1 WHERE 1=1) SELECT * FROM c",
       u"WITH c AS (SELECT 1 WHERE 1=1) SELECT * FROM c\r\nWHERE x=1 "},
      {u"SELECT * FROM (SELECT * FROM u WHERE y=2) s", u"SELECT * FROM (SELECT * FROM u WHERE y=2) s\r\nWHERE x=1 "},
      {u"SELECT * FROM t WHERE", u"SELECT * FROM t WHERE x=1"},
      {u"SELECT * FROM t &WHERE", u"SELECT * FROM t &WHERE\r\nWHERE x=1 "},
      {u"INSERT INTO t VALUES (1)", u"INSERT INTO t VALUES (1)"},
  };
  for (const ClauseCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SQL));
    EXPECT_EQ(StringToUtf8(AddWhereCondition(C.SQL, u"x=1", SQL, C.OmitComment, u"&")), StringToUtf8(C.Expected));
  }
  EXPECT_EQ(AddWhereCondition(u"SELECT * FROM t", u"  ", SQL, true, u"&"), u"SELECT * FROM t");
}

TEST(RkParser, SetWhereCondition) {
  // Here the old condition is replaced, not joined: a=1 goes and x=1 takes its place, while ORDER
  // BY or the semicolon stays. Without a WHERE the result is the same as from AddWhereCondition,
  // and the UPDATE is returned unchanged.
  static const ClauseCase Cases[] = {
      {u"SELECT * FROM t WHERE a=1 ORDER BY b", u"SELECT * FROM t WHERE  x=1 ORDER BY b"},
      {u"SELECT * FROM t WHERE a=1;", u"SELECT * FROM t WHERE  x=1;"},
      {u"SELECT * FROM t", u"SELECT * FROM t\r\nWHERE x=1 "},
      {u"SELECT * FROM t WHERE", u"SELECT * FROM t WHERE x=1"},
      {u"UPDATE t SET a=1", u"UPDATE t SET a=1"},
  };
  for (const ClauseCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SQL));
    EXPECT_EQ(StringToUtf8(SetWhereCondition(C.SQL, u"x=1", SQL, C.OmitComment, u"&")), StringToUtf8(C.Expected));
  }
  // An empty condition keeps the WHERE that is there; it does not remove it.
  EXPECT_EQ(SetWhereCondition(u"SELECT * FROM t WHERE a=1", u"", SQL, true, u"&"), u"SELECT * FROM t WHERE a=1");
}

TEST(RkParser, SetOrderByFields) {
  struct Row {
    const char16_t *SQL;
    const char16_t *Fields;
    const char16_t *Expected;
    const TSQLParserClass *Class = SQLParserClass<TSQLParser>();
  };
  // Fields are separated by semicolons and written with commas: b;c gives ORDER BY b,c. Empty
  // fields remove the clause together with the blank or break before it. In a query of several
  // lines the new clause gets its own line, indented by two. It goes before a closing semicolon, a
  // trailing comment or, for TLimitParser, LIMIT. Only the outer ORDER BY changes, and the DELETE
  // is left alone.
  static const Row Rows[] = {
      {u"SELECT * FROM t ORDER BY a", u"b;c", u"SELECT * FROM t ORDER BY b,c"},
      {u"SELECT * FROM t ORDER BY a", u"", u"SELECT * FROM t"},
      {u"SELECT * FROM t\r\nORDER BY a, b DESC", u"", u"SELECT * FROM t"},
      {u"SELECT * FROM t", u"b", u"SELECT * FROM t ORDER BY b"},
      {u"SELECT * FROM t", u"", u"SELECT * FROM t"},
      {u"SELECT * FROM t;", u"b", u"SELECT * FROM t ORDER BY b;"},
      {u"SELECT * FROM t ; ", u"b", u"SELECT * FROM t ORDER BY b ; "},
      {u"SELECT * FROM t ORDER BY a DESC;", u"b", u"SELECT * FROM t ORDER BY b;"},
      {u"SELECT * FROM t ORDER BY a;", u"", u"SELECT * FROM t;"},
      {u"SELECT *\r\nFROM t", u"b", u"SELECT *\r\nFROM t\r\n  ORDER BY b"},
      {u"SELECT * FROM (SELECT * FROM u ORDER BY x) s", u"b",
       u"SELECT * FROM (SELECT * FROM u ORDER BY x) s ORDER BY b"},
      {u"SELECT * FROM t ORDER BY CASE WHEN a THEN 1 ELSE 2 END, c", u"", u"SELECT * FROM t"},
      {u"SELECT * FROM t ORDER BY a FOR UPDATE", u"", u"SELECT * FROM t FOR UPDATE"},
      {u"SELECT * FROM t ORDER BY a FOR UPDATE", u"b", u"SELECT * FROM t ORDER BY b FOR UPDATE"},
      {u"WITH c AS (SELECT * FROM u ORDER BY x) SELECT * FROM c ORDER BY y", u"",
       u"WITH c AS (SELECT * FROM u ORDER BY x) SELECT * FROM c"},
      {u"SELECT a FROM t UNION SELECT a FROM u", u"a", u"SELECT a FROM t UNION SELECT a FROM u ORDER BY a"},
      {u"SELECT * FROM t -- c", u"b", u"SELECT * FROM t ORDER BY b -- c"},
      {u"SELECT * FROM t LIMIT 5", u"a", u"SELECT * FROM t ORDER BY a LIMIT 5", SQLParserClass<TLimitParser>()},
      {u"SELECT * FROM t ORDER BY b LIMIT 5", u"", u"SELECT * FROM t LIMIT 5", SQLParserClass<TLimitParser>()},
      {u"DELETE FROM t", u"a", u"DELETE FROM t"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.SQL));
    EXPECT_EQ(StringToUtf8(SetOrderByFields(R.SQL, R.Fields, R.Class)), StringToUtf8(R.Expected));
  }
}

// The fuzzer's check on its seeds and on mixtures of the characters that matter.
TEST(RkParser, FuzzCheckHoldsOnSeeds) {
  // The last seed is given its length, since it holds a zero character that would otherwise end
  // it.
  const String Seeds[] = {
      u"WITH c AS (SELECT 1) SELECT * FROM c WHERE a = 'x''y' ORDER BY b; -- end",
      u"select $$a$b$$, \"q\"\"\", /* c */ 1.2.3 from t where (a) order by case when x then 1 end",
      u"SELECT * FROM t /* unterminated",
      u"SELECT 'unterminated",
      u"$tag$ body $tag",
      String(u"a\0b", 3),
  };
  for (const String &S : Seeds) {
    SCOPED_TRACE(StringToUtf8(S));
    EXPECT_EQ(test::CheckSqlLexer(S), "");
  }
  static const char16_t Alphabet[] = u"SELECT FROM WHERE ORDER BY ( ) ' \" -- /* */ $ ; \n a 1 .";
  // A fixed start makes the strings the same on each run, so a failure can be repeated.
  uint32_t State = 12345;
  for (int N = 0; N < 300; ++N) {
    String S;
    for (int I = 0; I < 30; ++I) {
      State = State * 1103515245U + 12345U;
      // The upper half of State is used because the low bits of such a generator repeat after
      // short periods. The minus one leaves out the literal's closing zero.
      S += Alphabet[(State >> 16) % (sizeof(Alphabet) / sizeof(Alphabet[0]) - 1)];
    }
    SCOPED_TRACE(StringToUtf8(S));
    ASSERT_EQ(test::CheckSqlLexer(S), "");
  }
}

// A quoted name holds a quote as two quotes: the name is one lexem whatever it holds, so a
// table named with a quote and a blank is one table.
TEST(RkParser, QuotedNameWithDoubledQuotesIsOneLexem) {
  struct TCase {
    const char16_t *SQL;
    const char16_t *From;
  };
  // Inside the outer quotes two quotes stand for one, so four in a row are a table whose name is a
  // single quote. In the third row three quotes follow x: two stand for one and the third ends the
  // name, so the comma separates two tables.
  static const TCase Cases[] = {
      {u"SELECT * FROM \"a \"\"Q\"\" b\" WHERE x = 1", u"\"a \"\"Q\"\" b\""},
      {u"SELECT * FROM \"\"\"\" WHERE x = 1", u"\"\"\"\""},
      {u"SELECT * FROM \"x\"\"\" , \"y\" WHERE x = 1", u"\"x\"\"\" , \"y\""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SQL));
    EXPECT_EQ(StringToUtf8(GetFromClause(C.SQL, SQL, true, u"&")), StringToUtf8(C.From));
    auto P = TParser::Create<TSQLParser>(C.SQL);
    Integer Idents = 0;
    String Lexem;
    for (Integer Code = P->GetNext(Lexem); Code != lexEnd; Code = P->GetNext(Lexem)) {
      Idents += Code == lexIdent && Lexem.front() == u'"' ? 1 : 0;
    }
    // Compares addresses, which works because C refers to the row itself; the third row alone
    // names two tables.
    EXPECT_EQ(Idents, C.SQL == Cases[2].SQL ? 2 : 1);
  }
}

}  // namespace
}  // namespace qn
