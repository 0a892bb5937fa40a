// The PostgreSQL lexer: escape strings, dollar quoting, identifier characters, keywords and
// type words, the clause order and the join keywords.
#include <gtest/gtest.h>

#include "pg/PgParser.h"

namespace qn {
namespace {

// Runs a text through a new parser and writes each lexem as a tag and its text, joined by blanks,
// so a test can compare a whole lexem sequence as one string. Codes without a tag here show their
// number: "a::int" gives "id:a 16:: 16:: 1122:INT", where the second colon of "16::" is the lexem
// itself.
std::string Lex(StringView Text, bool QuotedString = true, bool BackslashEscapes = false) {
  auto P = TParser::Create<TPgParser>(Text);
  P->SetQuotedString(QuotedString);
  P->SetBackslashEscapes(BackslashEscapes);
  std::string S;
  String L;
  Integer Guard = 0;
  // The guard ends the loop at the hundredth lexem, so a lexer that never reaches lexEnd fails a
  // comparison instead of hanging. At most 99 lexems are written; a longer test text would be cut
  // without notice.
  for (Integer Code; (Code = P->GetNext(L)) != lexEnd && ++Guard < 100;) {
    if (!S.empty()) {
      S += ' ';
    }
    switch (Code) {
      case lexIdent:
        S += "id:";
        break;
      case lexString:
        S += "str:";
        break;
      case lexNumber:
        S += "num:";
        break;
      case lexComment:
        S += "rem:";
        break;
      case lexSymbol:
        S += "sym:";
        break;
      default:
        S += std::to_string(Code) + ":";
        break;
    }
    S += StringToUtf8(L);
  }
  return S;
}

// In a plain string the backslash is an ordinary character, so 'a\' b' x closes at the second
// quote, b is an identifier, and the last quote opens a string that runs to the end of the text.
// An open string is still returned as a string lexem.
TEST(PgParser, StringsIdentifiersAndComments) {
  struct Case {
    const char16_t *Text;
    const char *Expected;
  };
  static const Case Cases[] = {
      // An escape string does not end at a quote after a backslash.
      {u"E'a\\'b' x", "id:E str:'a\\'b' id:x"},
      {u"e'a\\'b' x", "id:e str:'a\\'b' id:x"},
      {u"'a\\' b' x", "str:'a\\' id:b str:' x"},
      {u"E'a\\\\' x", "id:E str:'a\\\\' id:x"},
      {u"E'a\\\\\\'b' x", "id:E str:'a\\\\\\'b' id:x"},
      {u"E'it''s\\'' x", "id:E str:'it''s\\'' id:x"},
      {u"E'open\\'", "id:E str:'open\\'"},
      // An E that ends a longer word is no prefix.
      {u"typE'a\\' b'", "id:typE str:'a\\' id:b str:'"},
      {u"$$it's$$ x", "str:$$it's$$ id:x"},
      {u"$fn$ a $x$ ' $fn$, 1", "str:$fn$ a $x$ ' $fn$ 12:, num:1"},
      {u"$1 + $2", "sym:$ num:1 sym:+ sym:$ num:2"},
      {u"#tmp x$1 _a \u00e9t\u00e9 \u0416", "id:#tmp id:x$1 id:_a id:\u00e9t\u00e9 id:\u0416"},
      {u"\"My x\" /* c */ -- d", "id:\"My x\" rem:/* c */ rem:-- d"},
      {u"a::int", "id:a 16:: 16:: 1122:INT"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(Lex(C.Text), C.Expected);
  }
  // Without QuotedString a string lexem is its body.
  EXPECT_EQ(Lex(u"E'a\\'b' $q$c'd$q$", false), "id:E str:a\\'b str:c'd");
}

// With backslash escapes on, a plain string reads on past \' as an E string does. A doubled quote
// gives two string lexems here, 'a' and 'b' for 'a''b', while the E string in the test above keeps
// 'it''s\'' in one.
TEST(PgParser, PlainStringsOfAServerThatReadsBackslashesAsEscapes) {
  struct Case {
    const char16_t *Text;
    const char *Expected;
  };
  static const Case Cases[] = {
      {u"'a\\' b' x", "str:'a\\' b' id:x"},
      {u"'it\\'s ?', ?", "str:'it\\'s ?' 12:, 21:?"},
      {u"'a\\\\' ?", "str:'a\\\\' 21:?"},
      {u"'a''b' ?", "str:'a' str:'b' 21:?"},
      {u"E'a\\'b' ?", "id:E str:'a\\'b' 21:?"},
      {u"'open\\'", "str:'open\\'"},
      {u"'ends in a backslash\\", "str:'ends in a backslash\\"},
      // Quoted names and dollar quotes take no escapes.
      {u"\"a\\\" ? $$b\\$$ ?", "id:\"a\\\" 21:? str:$$b\\$$ 21:?"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(Lex(C.Text, true, true), C.Expected);
  }
}

TEST(PgParser, KeywordsAndTypeWords) {
  struct Case {
    const char16_t *Word;
    Integer Code;
  };
  static const Case Cases[] = {
      {u"select", lxSELECT},     {u"only", lxPgONLY},       {u"Call", lxPgCALL},   {u"CREATE", lxPgCREATE},
      {u"alter", lxPgALTER},     {u"between", lxPgBETWEEN}, {u"cross", lxPgCROSS}, {u"except", lxPgEXCEPT},
      {u"ilike", lxPgILIKE},     {u"like", lxPgLIKE},       {u"show", lxPgSHOW},   {u"window", lxPgWINDOW},
      {u"bigint", 1100},         {u"int8", 1101},           {u"precision", 1118},  {u"int", 1122},
      {u"pg_lsn", 1134},         {u"timestamptz", 1151},    {u"xml", 1156},        {u"varchar", 1113},
      {u"conflict", lxCONFLICT}, {u"float", lexIdent},      {u"only1", lexIdent},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Word));
    auto P = TParser::Create<TPgParser>(C.Word);
    String L;
    EXPECT_EQ(P->GetNext(L), C.Code);
    if (C.Code != lexIdent) {
      // Keywords and type words come back in upper case, so "Call" gives CALL. Identifiers keep
      // their case and are left out of this check.
      EXPECT_EQ(L, UpperCase(C.Word));
    }
    // Type words must have codes from 1100 up, and keywords and lexIdent codes below that.
    EXPECT_EQ(IsPgTypeLexem(C.Code), C.Code >= 1100);
  }
}

TEST(PgParser, ClauseOrderAndJoins) {
  auto P = TParser::Create<TPgParser>(u"");
  // Listed in clause order, because each entry is compared with the one before it; a new clause
  // has to go in at its place.
  static const Integer Order[] = {lxWHERE,    lxGROUP, lxHAVING, lxPgWINDOW, lxUNION, lxClause122,
                                  lxPgEXCEPT, lxORDER, lxLIMIT,  lxOFFSET,   lxFOR};
  for (size_t I = 0; I < std::size(Order); ++I) {
    EXPECT_TRUE(P->IsClauseLexem(Order[I]));
    if (I > 0) {
      EXPECT_EQ(P->CompareClauseLexems(Order[I], Order[I - 1]), 1) << I;
    }
  }
  EXPECT_FALSE(P->IsClauseLexem(lxMINUS));
  EXPECT_FALSE(P->IsClauseLexem(lxFROM));
  for (Integer Code : {lxJOIN, lxLEFT, lxRIGHT, lxFULL, lxINNER, lxOUTER, lxPgCROSS}) {
    EXPECT_TRUE(P->IsJoinLexem(Code)) << Code;
  }
  EXPECT_FALSE(P->IsJoinLexem(lxON));
}

TEST(PgParser, ClauseFunctionsUseTheOrderOfPostgreSQL) {
  const TSQLParserClass *Pg = SQLParserClass<TPgParser>();
  // LIMIT follows ORDER BY in PostgreSQL, so a new ORDER BY goes before it.
  EXPECT_EQ(SetOrderByFields(u"SELECT * FROM t LIMIT 5", u"a", Pg), u"SELECT * FROM t ORDER BY a LIMIT 5");
  // WINDOW has to count as a clause here, or the WHERE text would run on to the end of the
  // statement.
  EXPECT_EQ(GetWhereClause(u"SELECT * FROM t WHERE x = 'a' WINDOW w AS ()", Pg, true, u""), u"x = 'a'");
}

}  // namespace
}  // namespace qn
