/*
 * Finds the column behind a parameter marker by matching token patterns, without building a syntax
 * tree. FindMarkerColumn turns the text into a token list, and TMarkerScan locates the marker,
 * chooses a route by the statement's first keyword, collects the tables and then inspects the
 * tokens around the marker. Blanks and comments have to be gone by then, because neighbours are
 * addressed by fixed distances. A statement outside the known patterns yields false. For a column
 * that was found, CandidateTables narrows the tables by its qualifier.
 */
#include "odbc/dialect/ODBCMarkerColumns.h"

#include <memory>

#include "pg/PgParser.h"
#include "pg/PgSQLInfo.h"

namespace qn {

namespace {

struct TToken {
  Integer Code;
  String Text;
};

// Type names have lexeme codes of their own, so they are admitted too; otherwise a column named
// like a type would not be recognised.
bool IsName(const TToken &T) { return T.Code == lexIdent || IsPgTypeLexem(T.Code); }

bool IsAnd(Integer Code) { return Code == lxAND || Code == lxSQLAND; }

bool IsOr(Integer Code) { return Code == lxOR || Code == lxSQLOR; }

// NameOf: an identifier as the server folds it.
String NameOf(const TToken &T) {
  if (PgSQLInfo().IsQuoted(T.Text)) {
    return PgSQLInfo().UnQuote(T.Text);
  }
  String Out = T.Text;
  // Only the letters A to Z are folded; other characters keep their form. My_Col becomes my_col.
  for (char16_t &C : Out) {
    if (C >= u'A' && C <= u'Z') {
      C = static_cast<char16_t>(C - u'A' + u'a');
    }
  }
  return Out;
}

class TMarkerScan {
 public:
  explicit TMarkerScan(std::vector<TToken> Tokens) : FTokens(std::move(Tokens)) {}

  bool Find(Integer ParamNo, TMarkerColumn &Found) {
    if (FTokens.empty()) {
      return false;
    }
    Integer Marker = 0;
    size_t At = 0;
    for (; At < FTokens.size(); ++At) {
      // The count advances only on marker tokens, since the code is compared first; At stops on
      // the marker with number ParamNo.
      if (FTokens[At].Code == lxQuestion && ++Marker == ParamNo) {
        break;
      }
    }
    if (At == FTokens.size()) {
      return false;
    }
    const Integer First = FTokens[0].Code;
    if (First == lxINSERT) {
      return FindInsertColumn(At, Found);
    }
    if (First == lxUPDATE) {
      size_t P = 1;
      if (Code(P) == lxPgONLY) {
        ++P;
      }
      // The updated table is read here because no FROM precedes it; the FROM scan further down may
      // add more tables after it.
      if (!ReadTable(P, Found.Tables)) {
        return false;
      }
    } else if (First == lxDELETE) {
      size_t P = 1;
      if (Code(P) != lxFROM) {
        return false;
      }
      ++P;
      if (Code(P) == lxPgONLY) {
        ++P;
      }
      if (!ReadTable(P, Found.Tables)) {
        return false;
      }
      return FindComparedColumn(At, Found);
    } else if (First != lxSELECT) {
      return false;
    }
    // Reached by SELECT and UPDATE; DELETE has returned with its one target table.
    ReadFromTables(Found.Tables);
    return !Found.Tables.empty() && FindComparedColumn(At, Found);
  }

 private:
  // An index past the end reads as lexEnd, so callers can look ahead without a bounds check of
  // their own.
  Integer Code(size_t I) const { return I < FTokens.size() ? FTokens[I].Code : lexEnd; }

  // ReadQualifiedName: name[.name[.name]] at P; the last two parts are schema and name.
  bool ReadQualifiedName(size_t &P, String &Schema, String &Name) const {
    std::vector<String> Parts;
    while (P < FTokens.size() && IsName(FTokens[P])) {
      Parts.push_back(NameOf(FTokens[P]));
      ++P;
      if (Code(P) != lxPoint) {
        break;
      }
      ++P;
    }
    // In db.s.t the schema is s and the name t; the first part is read but not kept. P has moved
    // even when this fails.
    if (Parts.empty() || Parts.size() > 3) {
      return false;
    }
    Name = Parts.back();
    Schema = Parts.size() >= 2 ? Parts[Parts.size() - 2] : String();
    return true;
  }

  // ReadTable: a table name and its alias at P.
  bool ReadTable(size_t &P, std::vector<TMarkerTable> &Tables) const {
    TMarkerTable T;
    if (!ReadQualifiedName(P, T.Schema, T.Name)) {
      return false;
    }
    if (Code(P) == lxAS) {
      ++P;
      if (P >= FTokens.size() || !IsName(FTokens[P])) {
        return false;
      }
      T.Alias = NameOf(FTokens[P++]);
    } else if (Code(P) == lexIdent) {
      T.Alias = NameOf(FTokens[P++]);
    }
    Tables.push_back(std::move(T));
    return true;
  }

  // ReadFromTables: the tables of the FROM clause at the statement's own level.
  void ReadFromTables(std::vector<TMarkerTable> &Tables) const {
    Integer Depth = 0;
    bool InFrom = false;
    bool Expect = false;
    // The loop has no step of its own because ReadTable moves P past a whole table reference;
    // every other path must advance P itself.
    for (size_t P = 0; P < FTokens.size();) {
      const Integer C = FTokens[P].Code;
      if (C == lxLeftBracket) {
        ++Depth;
        // A bracket where a table was expected opens a subquery or a group, whose contents are
        // skipped and add no table.
        Expect = false;
        ++P;
        continue;
      }
      if (C == lxRightBracket) {
        --Depth;
        ++P;
        continue;
      }
      if (Depth != 0) {
        ++P;
        continue;
      }
      if (Expect && IsName(FTokens[P])) {
        Expect = false;
        if (!ReadTable(P, Tables)) {
          ++P;
        }
        continue;
      }
      Expect = false;
      if (C == lxFROM) {
        InFrom = true;
        Expect = true;
      } else if (C == lxJOIN) {
        InFrom = true;
        Expect = true;
      } else if (C == lxComma && InFrom) {
        // A comma introduces a table only inside the FROM list; those of a select list or of ORDER
        // BY do not count.
        Expect = true;
      } else if (C == lxON || C == lxWHERE || C == lxGROUP || C == lxORDER || C == lxHAVING || C == lxLIMIT ||
                 C == lxUNION || C == lxSET) {
        InFrom = false;
      }
      ++P;
    }
  }

  // Depth of the token at At.
  Integer DepthAt(size_t At) const {
    Integer Depth = 0;
    for (size_t P = 0; P < At; ++P) {
      if (FTokens[P].Code == lxLeftBracket) {
        ++Depth;
      } else if (FTokens[P].Code == lxRightBracket) {
        --Depth;
      }
    }
    return Depth;
  }

  // The token before a comparison must be one of these, which ensures that the column is the whole
  // left operand: in "a + b = ?" the token before b is a plus, so b is not reported. The comma
  // serves SET lists.
  bool StartsCondition(size_t P) const {
    const Integer C = Code(P);
    return C == lxWHERE || C == lxSET || C == lxON || C == lxComma || C == lxWHEN || IsAnd(C) || IsOr(C);
  }

  // Counterpart of StartsCondition for the token after a comparison: "a = ? + 1" is refused,
  // because the marker is only part of the value.
  bool EndsCondition(size_t P) const {
    const Integer C = Code(P);
    return C == lexEnd || C == lxSemicolon || C == lxComma || C == lxRightBracket || IsAnd(C) || IsOr(C) ||
           C == lxORDER || C == lxGROUP || C == lxLIMIT || C == lxOFFSET || C == lxWHERE || C == lxTHEN;
  }

  // FindComparedColumn: "column = ?" or "? = column" at the statement's own level.
  bool FindComparedColumn(size_t At, TMarkerColumn &Found) const {
    // Inside brackets the column could belong to a subquery, whose tables ReadFromTables leaves
    // out. A plain "(a = ?)" is refused as well.
    if (DepthAt(At) != 0) {
      return false;
    }
    // [qualifier .] column = ?
    if (At >= 3 && Code(At - 1) == lxEqual && IsName(FTokens[At - 2]) && EndsCondition(At + 1)) {
      // Begin moves back to the first token of the column reference. In "DELETE FROM t WHERE t.id
      // = ?" the marker is token 8; Begin goes from 6 to 4, and token 3 is the WHERE that is
      // required.
      size_t Begin = At - 2;
      if (Begin >= 2 && Code(Begin - 1) == lxPoint && IsName(FTokens[Begin - 2])) {
        Found.Qualifier = NameOf(FTokens[Begin - 2]);
        Begin -= 2;
      }
      if (Begin >= 1 && StartsCondition(Begin - 1)) {
        Found.Column = NameOf(FTokens[At - 2]);
        return true;
      }
      // The qualifier was stored before the leading token was checked, so a failed match has to
      // take it back.
      Found.Qualifier.clear();
      return false;
    }
    // ? = [qualifier .] column
    if (At >= 1 && StartsCondition(At - 1) && Code(At + 1) == lxEqual && At + 2 < FTokens.size() &&
        IsName(FTokens[At + 2])) {
      // The first name read is provisional: if a point and another name follow, it turns out to be
      // the qualifier and End moves past both.
      size_t End = At + 3;
      String Column = NameOf(FTokens[At + 2]);
      if (Code(End) == lxPoint && End + 1 < FTokens.size() && IsName(FTokens[End + 1])) {
        Found.Qualifier = Column;
        Column = NameOf(FTokens[End + 1]);
        End += 2;
      }
      if (EndsCondition(End)) {
        Found.Column = std::move(Column);
        return true;
      }
      Found.Qualifier.clear();
    }
    return false;
  }

  // FindInsertColumn: INSERT INTO t [AS a] (c1, c2, ...) VALUES (v1, v2, ...)[, (...)].
  bool FindInsertColumn(size_t At, TMarkerColumn &Found) const {
    size_t P = 1;
    if (Code(P) != lxINTO) {
      return false;
    }
    ++P;
    if (!ReadTable(P, Found.Tables) || Code(P) != lxLeftBracket) {
      return false;
    }
    ++P;
    std::vector<String> Columns;
    while (P < FTokens.size() && IsName(FTokens[P])) {
      Columns.push_back(NameOf(FTokens[P]));
      ++P;
      if (Code(P) == lxComma) {
        ++P;
      } else {
        break;
      }
    }
    // The column list must close and be followed directly by VALUES; INSERT ... SELECT, or an
    // insert without a column list, gives no column.
    if (Code(P) != lxRightBracket || Code(P + 1) != lxVALUES) {
      return false;
    }
    P += 2;
    Integer Depth = 0;
    size_t Item = 0;
    for (; P < FTokens.size() && P <= At; ++P) {
      const Integer C = FTokens[P].Code;
      if (C == lxLeftBracket) {
        if (++Depth == 1) {
          // Each row starts again at the first column. With (c1, c2) VALUES (1, ?), (?, 2) the
          // second marker has Item 0 and stands for c1.
          Item = 0;
        }
      } else if (C == lxRightBracket) {
        --Depth;
      } else if (C == lxComma && Depth == 1) {
        // Only commas directly inside the row separate items; those in a nested call such as f(a,
        // b) lie deeper and are not counted.
        ++Item;
      } else if (Depth == 0 && C != lxComma) {
        return false;  // VALUES lists only, up to the marker
      }
    }
    const Integer Before = Code(At - 1);
    const Integer After = Code(At + 1);
    // The marker must be an entire item, with a bracket or comma on both sides. The last test
    // keeps the index valid when a row has more values than there are columns.
    if (Depth != 1 || (Before != lxLeftBracket && Before != lxComma) || (After != lxComma && After != lxRightBracket) ||
        Item >= Columns.size()) {
      return false;
    }
    Found.Column = Columns[Item];
    return true;
  }

  std::vector<TToken> FTokens;
};

}  // namespace

bool FindMarkerColumn(StringView SQL, Integer ParamNo, TMarkerColumn &Found) noexcept {
  Found = TMarkerColumn();
  if (ParamNo < 1) {
    return false;
  }
  // The function is noexcept, so an exception leaving it would end the process; lexer and
  // allocation failures are both turned into false.
  try {
    auto Parser = TParser::Create<TPgParser>(SQL);
    Parser->SetOmitBlank(true);
    Parser->SetOmitComment(true);
    std::vector<TToken> Tokens;
    String Lexem;
    for (Integer C; (C = Parser->GetNext(Lexem)) != lexEnd;) {
      if (C == lexBlank || C == lexComment) {
        continue;
      }
      Tokens.push_back({C, Lexem});
    }
    TMarkerScan Scan(std::move(Tokens));
    if (!Scan.Find(ParamNo, Found)) {
      // Find may have stored tables before it gave up; they must not reach the caller along with
      // false.
      Found = TMarkerColumn();
      return false;
    }
    return true;
  } catch (...) {  // a text the lexer cannot read names no column
    Found = TMarkerColumn();
    return false;
  }
}

std::vector<TMarkerTable> CandidateTables(const TMarkerColumn &Found) {
  if (Found.Qualifier.empty()) {
    return Found.Tables;
  }
  std::vector<TMarkerTable> Out;
  for (const TMarkerTable &T : Found.Tables) {
    // An alias hides the table's own name: for "orders o" the qualifier o matches and orders does
    // not. If no table matches, the result is empty.
    if (T.Alias.empty() ? T.Name == Found.Qualifier : T.Alias == Found.Qualifier) {
      Out.push_back(T);
    }
  }
  return Out;
}

}  // namespace qn
