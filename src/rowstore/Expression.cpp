// The expression language of filters: recursive-descent parser and evaluator.
#include "rowstore/Expression.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "rowstore/Data.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "sqltext/BoolParser.h"

namespace qn {

using NT = TExpressionType;

namespace {

bool IsCalcField(const TFieldDesc *F) {
  return F != nullptr &&
         (F->FieldDescKind() == TFieldDescKind::fdkCalculated || F->FieldDescKind() == TFieldDescKind::fdkInternalCalc);
}

// The range test needs the enumerators from ntYear through ntTrimRight to stay contiguous and to
// hold nothing but functions; ntLower and ntUpper lie outside that run and are tested by name.
bool IsFunctionKind(NT T) { return T == NT::ntLower || T == NT::ntUpper || (T >= NT::ntYear && T <= NT::ntTrimRight); }

bool IsArithmetic(NT T) { return T >= NT::ntPlus && T <= NT::ntDiv; }

bool IsDateType(Word T) { return T == dtDate || T == dtTime || T == dtDateTime; }

}  // namespace

// TExpressionParser: one parse of a condition's text.
class TExpressionParser {
 public:
  explicit TExpressionParser(TCondition &Condition)
      : FCondition(Condition), FParser(TParser::Create<TBoolParser>(Condition.Text())) {}

  // One token of lookahead drives the whole parse: each rule is entered with its first token
  // already in FCode and returns with FCode on the token after it, which is why Next() must run
  // first here. Text left over after a complete expression is an error, so "A = 1 = 2" is
  // rejected: a comparison takes one operator and the second "=" is still waiting.
  TExpressionNode *Parse() {
    Next();
    TExpressionNode *Root = OrExpression();
    if (FCode != lexEnd) {
      Error();
    }
    return Root;
  }

 private:
  // Raises through the condition so that filters and constraints give their own message. The throw
  // keeps the [[noreturn]] promise, and the switch cases below that end in Error() rely on that
  // promise not to run into the next case.
  [[noreturn]] void Error() {
    FCondition.ExpressionError();
    throw Exception(u"Illegal expression");  // ExpressionError always raises
  }

  void Next() {
    FCode = FParser->GetNextToken();
    FLexem = FParser->Lexem();
  }
  bool AtSymbol(const char16_t *S) const { return FCode == lexSymbol && FLexem == S; }

  // Links the node into the condition's allocation list before anything can fail, so a parse that
  // throws halfway leaks nothing. Nodes are freed through NextAlloc and not through the operand
  // links, which is what lets two parents share one operand, as BETWEEN does.
  TExpressionNode *NewNode(NT Type, TExpressionNode *Left = nullptr, TExpressionNode *Right = nullptr) {
    auto *N = new TExpressionNode;
    N->NodeType = Type;
    N->LeftOperand = Left;
    N->RightOperand = Right;
    N->NextAlloc = FCondition.FFirstAlloc;
    FCondition.FFirstAlloc = N;
    return N;
  }
  TExpressionNode *ValueNode(Variant V) {
    TExpressionNode *N = NewNode(NT::ntValue);
    N->Value = std::move(V);
    return N;
  }
  // Resolves the name at parse time through the condition's GetField, which is how a field
  // constraint gets to accept an alias. The node keeps a bare pointer to the field description, so
  // the tree must not be evaluated after that description is gone.
  TExpressionNode *FieldNode(const String &Name) {
    TFieldDesc *F = FCondition.GetField(Name);
    if (F == nullptr) {
      throw Exception(u"Field " + Name + u" not found");
    }
    TExpressionNode *N = NewNode(NT::ntField);
    N->FieldDesc = F;
    return N;
  }

  // Precedence comes from the call chain: OR is loosest, then AND, comparisons, plus and minus,
  // and finally times and divide. "A = 1 OR B = 2 AND C = 3" therefore groups as A = 1 OR (B = 2
  // AND C = 3).
  TExpressionNode *OrExpression() {
    TExpressionNode *L = AndExpression();
    while (FCode == BoolLex::OR) {
      Next();
      L = NewNode(NT::ntOr, L, AndExpression());
    }
    return L;
  }

  TExpressionNode *AndExpression() {
    TExpressionNode *L = CompareExpression();
    while (FCode == BoolLex::AND) {
      Next();
      L = NewNode(NT::ntAnd, L, CompareExpression());
    }
    return L;
  }

  // Tokens that may open a BETWEEN bound where this is checked: a minus sign, a number or a
  // string. A field name or an opening bracket is refused there.
  bool IsBoundStart() const { return FCode == BoolLex::Minus || FCode == lexNumber || FCode == lexString; }

  TExpressionNode *CompareExpression() {
    TExpressionNode *L = MathExpression();
    if (FCode >= BoolLex::Equal && FCode <= BoolLex::NoEqual) {
      // The cast works because the comparison tokens from Equal to NoEqual have the same numeric
      // values as the matching node types; renumbering either enumeration alone would silently
      // swap operators.
      auto Type = static_cast<NT>(FCode);
      Next();
      return NewNode(Type, L, MathExpression());
    }
    switch (FCode) {
      case BoolLex::IS:
        Next();
        if (FCode == BoolLex::NULL_) {
          Next();
          // IS NULL has no node type of its own. It becomes an equality with a Null value, and
          // Operand hands that Null on unchanged, whereas Eval would turn it into false.
          return NewNode(NT::ntEqual, L, ValueNode(Variant::Null()));
        }
        if (FCode == BoolLex::NOT) {
          Next();
          if (FCode == BoolLex::NULL_) {
            Next();
            return NewNode(NT::ntNoEqual, L, ValueNode(Variant::Null()));
          }
        }
        Error();
      case BoolLex::LIKE:
        Next();
        return NewNode(NT::ntLike, L, MathExpression());
      case BoolLex::IN:
        Next();
        if (FCode != BoolLex::LeftBracket) {
          Error();
        }
        return NewNode(NT::ntIn, L, InList());
      case BoolLex::BETWEEN: {
        Next();
        TExpressionNode *Low = MathExpression();
        // The AND between the bounds is consumed here, before AndExpression can see it. "A BETWEEN
        // 1 AND 5 AND B = 2" thus becomes (A >= 1 AND A <= 5) AND B = 2.
        if (FCode != BoolLex::AND) {
          Error();
        }
        Next();
        if (!IsBoundStart()) {
          Error();
        }
        TExpressionNode *High = MathExpression();
        // L hangs under both comparisons, so it is evaluated twice when the first one holds. Code
        // that walks or frees the tree by its operands would meet it twice.
        return NewNode(NT::ntAnd, NewNode(NT::ntMoreEqual, L, Low), NewNode(NT::ntLessEqual, L, High));
      }
      case BoolLex::NOT:
        Next();
        if (FCode == BoolLex::LIKE) {
          Next();
          return NewNode(NT::ntNotLike, L, MathExpression());
        }
        if (FCode == BoolLex::IN) {
          Next();
          if (FCode != BoolLex::LeftBracket) {
            Error();
          }
          return NewNode(NT::ntNotIn, L, InList());
        }
        if (FCode == BoolLex::BETWEEN) {
          Next();
          if (!IsBoundStart()) {
            Error();
          }
          TExpressionNode *Low = MathExpression();
          if (FCode != BoolLex::AND) {
            Error();
          }
          Next();
          if (!IsBoundStart()) {
            Error();
          }
          TExpressionNode *High = MathExpression();
          // NOT BETWEEN 1 AND 5 turns into A < 1 OR A > 5. Ordering comparisons with a Null side
          // yield false, so a record whose A is Null satisfies neither BETWEEN nor NOT BETWEEN.
          return NewNode(NT::ntOr, NewNode(NT::ntLess, L, Low), NewNode(NT::ntMore, L, High));
        }
        Error();
      default:
        return L;
    }
  }

  // Looping and feeding L back in as the left operand makes the operators left-associative: 10 - 3
  // - 2 is (10 - 3) - 2 = 5, not 9. Term does the same for times and divide.
  TExpressionNode *MathExpression() {
    TExpressionNode *L = Term();
    while (FCode == BoolLex::Plus || FCode == BoolLex::Minus) {
      NT Type = FCode == BoolLex::Plus ? NT::ntPlus : NT::ntMinus;
      Next();
      L = NewNode(Type, L, Term());
    }
    return L;
  }

  TExpressionNode *Term() {
    TExpressionNode *L = Argument();
    while (FCode == BoolLex::Mul || FCode == BoolLex::Div) {
      NT Type = FCode == BoolLex::Mul ? NT::ntMul : NT::ntDiv;
      Next();
      L = NewNode(Type, L, Argument());
    }
    return L;
  }

  // Maps a token to its function node type; ntUnknown tells Argument that the token cannot start
  // an operand at all.
  static NT FunctionKind(Integer Code) {
    switch (Code) {
      case BoolLex::LOWER:
        return NT::ntLower;
      case BoolLex::UPPER:
        return NT::ntUpper;
      case BoolLex::YEAR:
        return NT::ntYear;
      case BoolLex::MONTH:
        return NT::ntMonth;
      case BoolLex::DAY:
        return NT::ntDay;
      case BoolLex::HOUR:
        return NT::ntHour;
      case BoolLex::MINUTE:
        return NT::ntMinute;
      case BoolLex::SECOND:
        return NT::ntSecond;
      case BoolLex::DATE:
        return NT::ntDate;
      case BoolLex::TIME:
        return NT::ntTime;
      case BoolLex::TRIM:
        return NT::ntTrim;
      case BoolLex::TRIMLEFT:
        return NT::ntTrimLeft;
      case BoolLex::TRIMRIGHT:
        return NT::ntTrimRight;
      default:
        return NT::ntUnknown;
    }
  }

  // Halves doubled quotes, so it''s becomes it's. Searching on from P + 1 keeps the surviving
  // quote from pairing with the next one: four quotes in a row shrink to two, not to one.
  static String Unquote(String S) {
    for (size_t P = S.find(u"''"); P != String::npos; P = S.find(u"''", P + 1)) {
      S.erase(P, 1);
    }
    return S;
  }

  // Tries a 64-bit integer first so that whole numbers stay exact; a fraction, or a whole number
  // beyond the Int64 range, falls back to double.
  Variant NumberValue(const String &Text) {
    Int64 I = 0;
    if (TryStrToInt64(Text, I)) {
      return Variant(I);
    }
    double D = 0;
    if (!TryStrToFloat(Text, D, DefaultFormatSettings())) {
      Error();
    }
    return Variant(D);
  }

  TExpressionNode *Argument() {
    switch (FCode) {
      case BoolLex::LeftBracket: {
        Next();
        TExpressionNode *N = OrExpression();
        if (FCode != BoolLex::RightBracket) {
          Error();
        }
        Next();
        return N;
      }
      case BoolLex::Minus:
        Next();
        if (FCode == BoolLex::LeftBracket || FCode == BoolLex::Plus || FCode == lexNumber || FCode == lexIdent) {
          TExpressionNode *MinusOne = ValueNode(Variant(static_cast<int8_t>(-1)));
          // Unary minus is built as a multiplication by -1, so -5 is the node -1 * 5 and the
          // evaluator needs no negation case. Recursing into Argument binds the sign tighter than
          // any binary operator.
          return NewNode(NT::ntMul, MinusOne, Argument());
        }
        Error();
      case BoolLex::Plus:
        Next();
        if (FCode == BoolLex::LeftBracket || FCode == BoolLex::Minus || FCode == BoolLex::Plus || FCode == lexNumber ||
            FCode == lexIdent) {
          return Argument();
        }
        Error();
      case BoolLex::LeftSquare: {
        // The scanner options must change before Next() reads the first token after "[", so that
        // blanks and quotes inside the brackets end up in the name, which is glued together from
        // several lexemes. They are switched back before the token after "]" is read.
        FParser->SetOmitBlank(false);
        FParser->SetOmitStringQuote(true);
        String Name;
        Next();
        while (FCode != lexEnd && FCode != BoolLex::RightSquare) {
          Name += FLexem;
          Next();
        }
        FParser->SetOmitBlank(true);
        FParser->SetOmitStringQuote(false);
        if (FCode == BoolLex::RightSquare) {
          Next();
        }
        return FieldNode(Name);
      }
      case BoolLex::FALSE_:
        Next();
        return ValueNode(Variant(false));
      case BoolLex::TRUE_:
        Next();
        return ValueNode(Variant(true));
      case BoolLex::NULL_:
        Next();
        return ValueNode(Variant::Null());
      case BoolLex::NOT:
        Next();
        // NOT takes just the next argument, not a whole comparison. "NOT A LIKE 'x%'" therefore
        // arrives as LIKE with a NOT node on its left, a shape that Operand and Match recognise
        // and treat as a negated LIKE.
        return NewNode(NT::ntNot, Argument());
      case BoolLex::GETDATE:
        Next();
        // The clock is read while parsing. The value is stored in the tree, so later evaluations
        // compare with the moment the expression was created.
        return ValueNode(Variant::FromDate(Now()));
      case lexString: {
        TExpressionNode *N = ValueNode(Variant(Unquote(FLexem)));
        Next();
        return N;
      }
      case lexNumber: {
        TExpressionNode *N = ValueNode(NumberValue(FLexem));
        Next();
        return N;
      }
      case lexIdent: {
        // The lexeme is copied because Next() overwrites FLexem. Dotted names are joined again
        // into one string, such as T.Name, before the lookup.
        String Name = FLexem;
        Next();
        while (AtSymbol(u".")) {
          Next();
          if (FCode != lexIdent) {
            Error();
          }
          Name += u"." + FLexem;
          Next();
        }
        return FieldNode(Name);
      }
      default:
        break;
    }
    const NT Function = FunctionKind(FCode);
    if (Function == NT::ntUnknown) {
      Error();
    }
    Next();
    if (FCode != BoolLex::LeftBracket) {
      Error();
    }
    Next();
    TExpressionNode *N;
    if (FCode == lexIdent) {
      N = FieldNode(FLexem);
    } else if (FCode == lexString) {
      N = ValueNode(Variant(Unquote(FLexem)));
    } else {
      Error();
    }
    Next();
    if (FCode != BoolLex::RightBracket) {
      Error();
    }
    Next();
    // A function is not the parent of its argument: it hangs as a marker in LeftOperand of the
    // field or value node, and that node is what the caller gets. LOWER(Name) is an ntField node
    // whose LeftOperand is ntLower. The evaluator looks for the marker with IsFunctionKind, so a
    // new function must be covered there too.
    N->LeftOperand = NewNode(Function);
    return N;
  }

  // InList: the list after the "(" of IN; numbers are read with "." as separator.
  TExpressionNode *InList() {
    // Puts the decimal separator back on every way out, including the exceptions thrown by
    // Error().
    struct TRestore {
      TBoolParser &P;
      WideChar Saved;
      ~TRestore() { P.SetDecSeparator(Saved); }
    } Restore{*FParser, FParser->DecSeparator()};
    FParser->SetDecSeparator(u'.');
    std::vector<Variant> Items;
    Next();
    while (FCode != BoolLex::RightBracket) {
      if (FCode == lexEnd) {
        Error();
      }
      if (AtSymbol(u",")) {
        Next();
        continue;
      }
      String Sign;
      if (FCode == BoolLex::Minus || FCode == BoolLex::Plus) {
        // The sign is put in front of the digits and converted together with them, so a negative
        // item is stored as a plain value and needs no multiplication node as in Argument. A plus
        // sign is dropped.
        Sign = FCode == BoolLex::Minus ? u"-" : u"";
        Next();
        if (FCode != lexNumber) {
          Error();
        }
      }
      if (FCode == lexNumber) {
        Items.push_back(NumberValue(Sign + FLexem));
      } else if (FCode == lexString) {
        Items.emplace_back(FLexem);
      } else {
        Error();
      }
      Next();
    }
    // An empty list is refused, so the array built below has at least one element.
    if (Items.empty()) {
      Error();
    }
    Next();
    return ValueNode(VarArrayOf(std::span<const Variant>(Items)));
  }

  TCondition &FCondition;
  std::unique_ptr<TBoolParser> FParser;
  // Code and text of the lookahead token; Next() replaces both together.
  Integer FCode = lexEnd;
  String FLexem;
};

// ---- Conditions ------------------------------------------------------------------------

TCondition::~TCondition() { FreeNodes(); }

TFieldDesc *TCondition::GetField(StringView FieldName) { return FData.FindField(FieldName); }

void TCondition::ExpressionError() { throw Exception(u"Illegal filter expression"); }

// Walks the allocation list and reads NextAlloc before deleting the node. FExpression points into
// the same list, so it is cleared as well; a second call finds nothing to do.
void TCondition::FreeNodes() noexcept {
  while (FFirstAlloc != nullptr) {
    TExpressionNode *N = FFirstAlloc;
    FFirstAlloc = N->NextAlloc;
    delete N;
  }
  FExpression = nullptr;
}

void TCondition::FreeExpression() { FreeNodes(); }

// Rebuilds the tree from the text. Blank text is valid and leaves a null expression, which the
// constraint checks treat as nothing to test. If parsing throws, the nodes made so far are freed
// and the exception goes on to the caller, so a half-built tree is never left behind.
void TCondition::CreateExpression() {
  FreeExpression();
  if (Trim(FText).empty()) {
    return;
  }
  try {
    TExpressionParser Parser(*this);
    TExpressionNode *Root = Parser.Parse();
    // Scanning the allocation list reaches the nodes without a recursive walk. The flag is set on
    // the root, so a calculated field deep inside the expression can be detected from the top node
    // alone.
    for (TExpressionNode *N = FFirstAlloc; N != nullptr; N = N->NextAlloc) {
      if (N->NodeType == NT::ntField && IsCalcField(N->FieldDesc)) {
        Root->UseCalculatedFields = true;
      }
    }
    FExpression = Root;
  } catch (...) {
    FreeExpression();
    throw;
  }
}

void TFilter::ExpressionError() { throw Exception(u"Illegal filter expression"); }

TConstraint::TConstraint(TData &Data, String Text, String ErrorMessage, bool UseCreateExpression)
    : TCondition(Data, std::move(Text)), FErrorMessage(std::move(ErrorMessage)) {
  if (UseCreateExpression) {
    TConstraint::CreateExpression();
  }
}

void TConstraint::CreateExpression() {
  FComplexConstraint = false;
  TCondition::CreateExpression();
}

void TConstraint::FreeExpression() {
  TCondition::FreeExpression();
  FComplexConstraint = false;
  FAlias.clear();
}

void TConstraint::ExpressionError() { throw Exception(u"Illegal constraint expression"); }

void TConstraint::ConstraintError() const { throw Exception(FErrorMessage); }

TFieldConstraint::TFieldConstraint(TData &Data, String Text, String ErrorMessage, TFieldDesc *Field,
                                   bool UseCreateExpression)
    : TConstraint(Data, std::move(Text), std::move(ErrorMessage), false), FField(Field) {
  if (UseCreateExpression) {
    TFieldConstraint::CreateExpression();
  }
}

// Looks for a real field first; naming any field other than the constrained one marks the
// constraint as complex. The first unknown name is adopted as an alias of the constrained field:
// in "VALUE > 0 AND VALUE < 10", with no field called VALUE, both mentions mean FField. A second,
// different unknown name gives nullptr, which the parser reports as a field not found.
TFieldDesc *TFieldConstraint::GetField(StringView FieldName) {
  if (TFieldDesc *F = FData.FindField(FieldName)) {
    if (FField == nullptr || AnsiCompareText(F->Name(), FField->Name()) != 0) {
      FComplexConstraint = true;
    }
    return F;
  }
  if (FAlias.empty()) {
    FAlias = String(FieldName);
    return FField;
  }
  return AnsiCompareText(FAlias, FieldName) == 0 ? FField : nullptr;
}

// ---- LIKE ------------------------------------------------------------------------------

namespace {

bool IsWild(WideChar C) { return C == u'%' || C == u'*'; }

// MatchFrom: 1 match, 0 no match, -1 S ran out (the caller's wildcard cannot help).
int MatchFrom(StringView S, size_t SI, StringView P, size_t PI) {
  while (PI < P.size()) {
    WideChar C = P[PI];
    if (IsWild(C)) {
      // Collapse a run of wildcards; at the end of the pattern they take the rest.
      while (PI < P.size() && IsWild(P[PI])) {
        ++PI;
      }
      if (PI == P.size()) {
        return 1;
      }
      for (;;) {
        int R = MatchFrom(S, SI, P, PI);
        if (R == 1) {
          return 1;
        }
        // Once the text has run out for the remaining pattern, starting further right leaves even
        // less of it. Passing -1 up stops the outer wildcards too and spares them hopeless
        // retries.
        if (R == -1 || SI >= S.size()) {
          return -1;
        }
        ++SI;
      }
    }
    if (SI >= S.size()) {
      return -1;
    }
    if (C == u'_') {
      ++SI;
      ++PI;
      continue;
    }
    // A backslash makes a following wildcard, underscore or backslash literal, so 50\% matches the
    // text 50%. Before any other character, or at the end of the pattern, it stands for itself.
    if (C == u'\\' && PI + 1 < P.size() && (IsWild(P[PI + 1]) || P[PI + 1] == u'_' || P[PI + 1] == u'\\')) {
      C = P[PI + 1];
      ++PI;
    }
    if (S[SI] != C) {
      return 0;
    }
    ++SI;
    ++PI;
  }
  // Text left over counts as 0 and not -1, because a wildcard further up may still absorb more of
  // it: "%a" on "aba" fails at the first "a" and succeeds at the last.
  return SI == S.size() ? 1 : 0;
}

}  // namespace

bool MatchLikePattern(StringView S, StringView P) { return MatchFrom(S, 0, P, 0) == 1; }

// ---- Evaluation ------------------------------------------------------------------------

namespace {

// Reduces a result to a yes or no: booleans as they are, numbers when they are not zero. Anything
// else, including Null and text, counts as false.
bool Truth(const Variant &V) {
  const Variant &D = V.Deref();
  if (D.VarType() == varBoolean) {
    return D.AsBoolean();
  }
  if (VarIsNumeric(D)) {
    return D.AsDouble() != 0;
  }
  return false;
}

// Walks one tree for one record. Eval gives the value of a node as a condition, where a missing
// value mostly becomes false; Operand gives the value of one side of an operator and keeps a
// field's or literal's Null, so that comparisons can see it.
class TEvaluator {
 public:
  TEvaluator(TData &Data, bool UseRollback, bool &CalcFieldUsed, TFieldDesc *ConstraintField, void *ValuePtr,
             Word ValueLen)
      : FData(Data), FUseRollback(UseRollback), FCalcFieldUsed(CalcFieldUsed), FConstraintField(ConstraintField),
        FValuePtr(ValuePtr), FValueLen(ValueLen) {}

  Variant Eval(TExpressionNode *Node) {
    QN_ASSERT(Node != nullptr, u"Assertion failure");
    switch (Node->NodeType) {
      case NT::ntEqual:
      case NT::ntNoEqual:
      case NT::ntLike:
      case NT::ntNotLike:
      case NT::ntIn:
      case NT::ntNotIn:
        return Variant(Match(Node));
      case NT::ntMore:
      case NT::ntLess:
      case NT::ntMoreEqual:
      case NT::ntLessEqual: {
        Variant L;
        Variant R;
        Operands(Node, L, R);
        if (L.IsNull() || R.IsNull()) {
          return Variant(false);
        }
        switch (Node->NodeType) {
          case NT::ntMore:
            return Variant(L > R);
          case NT::ntLess:
            return Variant(L < R);
          case NT::ntMoreEqual:
            return Variant(L >= R);
          default:
            return Variant(L <= R);
        }
      }
      case NT::ntPlus:
      case NT::ntMinus:
      case NT::ntMul:
      case NT::ntDiv: {
        Variant L;
        Variant R;
        Operands(Node, L, R);
        if (L.IsNull() || R.IsNull()) {
          // A Null operand normally makes the arithmetic false, but Null once a calculated field
          // has been read. The flag covers everything evaluated so far, not just this node.
          return FCalcFieldUsed ? Variant::Null() : Variant(false);
        }
        switch (Node->NodeType) {
          case NT::ntPlus:
            return L + R;
          case NT::ntMinus:
            return L - R;
          case NT::ntMul:
            return L * R;
          default: {
            // Division is done in floating point, so 7 / 2 gives 3.5. A zero divisor raises
            // nothing: 0 / 0 gives NaN, and other dividends give infinity with the sign of A.
            const double A = L.AsDouble();
            const double B = R.AsDouble();
            if (B == 0) {
              if (A == 0) {
                return Variant(std::numeric_limits<double>::quiet_NaN());
              }
              return Variant(A > 0 ? std::numeric_limits<double>::infinity()
                                   : -std::numeric_limits<double>::infinity());
            }
            return Variant(A / B);
          }
        }
      }
      case NT::ntAnd:
        // The right side is skipped when the left one decides the result, so its fields are not
        // read and cannot set FCalcFieldUsed.
        return Variant(Truth(Eval(Node->LeftOperand)) && Truth(Eval(Node->RightOperand)));
      case NT::ntOr:
        return Variant(Truth(Eval(Node->LeftOperand)) || Truth(Eval(Node->RightOperand)));
      case NT::ntNot:
        return Variant(!Truth(Eval(Node->LeftOperand)));
      case NT::ntField: {
        Variant V = FieldValue(*Node->FieldDesc);
        const bool HasFunction = Node->LeftOperand != nullptr && IsFunctionKind(Node->LeftOperand->NodeType);
        if (V.IsNull()) {
          return (HasFunction || IsCalcField(Node->FieldDesc)) ? Variant::Null() : Variant(false);
        }
        return HasFunction ? ApplyFunction(Node->LeftOperand->NodeType, V) : V;
      }
      case NT::ntValue: {
        if (Node->LeftOperand != nullptr && IsFunctionKind(Node->LeftOperand->NodeType) && !Node->Value.IsNull()) {
          return ApplyFunction(Node->LeftOperand->NodeType, Node->Value);
        }
        return Node->Value.IsNull() ? Variant(false) : Node->Value;
      }
      case NT::ntTrue:
        return Variant(true);
      case NT::ntFalse:
        return Variant(false);
      default:
        QN_ASSERT(false, u"Assertion failure");
        return Variant(false);
    }
  }

 private:
  Variant FieldValue(TFieldDesc &F) {
    if (IsCalcField(&F)) {
      FCalcFieldUsed = true;
    }
    Variant V;
    // When a proposed value is being checked, the constrained field comes from the caller's buffer
    // while other fields still come from the current record. With a null FValuePtr the record
    // supplies this field as well.
    if (&F == FConstraintField && FValuePtr != nullptr) {
      FData.GetMappedDataAsVariant(F, FValuePtr, FValueLen, V, false, true);
    } else {
      FData.GetMappedFieldAsVariant(F, FData.ExpressionRecBuf(), V, FUseRollback && F.IsBlob());
    }
    return V;
  }

  // Operand: the value of one side of a comparison, LIKE, IN or arithmetic node.
  Variant Operand(TExpressionNode *N, bool Left, NT Parent) {
    QN_ASSERT(N != nullptr, u"Assertion failure");
    Variant V;
    // Undoes the parser's shape for "NOT A LIKE ...": the value under the NOT is taken as the text
    // to match, and Match inverts the outcome instead.
    if (N->NodeType == NT::ntNot && Left && (Parent == NT::ntLike || Parent == NT::ntNotLike)) {
      V = Eval(N->LeftOperand);
    } else if (N->NodeType == NT::ntNot || IsArithmetic(N->NodeType)) {
      V = Eval(N);
    } else if (N->NodeType == NT::ntField) {
      V = FieldValue(*N->FieldDesc);
    } else if (N->NodeType == NT::ntValue) {
      V = N->Value;
    }
    if (!V.IsNull() && !V.IsEmpty() && N->LeftOperand != nullptr && IsFunctionKind(N->LeftOperand->NodeType) &&
        (N->NodeType == NT::ntField || N->NodeType == NT::ntValue)) {
      V = ApplyFunction(N->LeftOperand->NodeType, V);
    }
    return V;
  }

  static bool IsDateField(const TExpressionNode *N) {
    // A date field inside a function is excluded, since YEAR(D) gives a number and the text on the
    // other side must not be turned into a date.
    return N->NodeType == NT::ntField && IsDateType(N->FieldDesc->DataType()) &&
           (N->LeftOperand == nullptr || !IsFunctionKind(N->LeftOperand->NodeType));
  }

  static Variant TextToDate(const Variant &V) {
    TDateTime D = 0;
    if (TryStrToDateTime(VarToStr(V), D, DefaultFormatSettings())) {
      return Variant::FromDate(D);
    }
    return VarAsType(V, varDate);
  }

  Variant UpperText(const Variant &V) const { return VarIsStr(V) ? Variant(AnsiUpperCase(VarToStr(V))) : V; }

  // Prepares both sides for comparison. Text opposite a plain date field becomes a date first, so
  // that D > '...' compares in time order and not as strings. If the data ignores case, remaining
  // text is then upper-cased on both sides, item by item for an IN list.
  void Operands(TExpressionNode *Node, Variant &L, Variant &R) {
    L = Operand(Node->LeftOperand, true, Node->NodeType);
    R = Operand(Node->RightOperand, false, Node->NodeType);
    if (IsDateField(Node->LeftOperand) && VarIsStr(R)) {
      R = TextToDate(R);
    } else if (IsDateField(Node->RightOperand) && VarIsStr(L)) {
      L = TextToDate(L);
    }
    if (FData.FilterCaseInsensitive()) {
      L = UpperText(L);
      if (VarIsArray(R)) {
        const Integer Low = VarArrayLowBound(R, 1);
        const Integer High = VarArrayHighBound(R, 1);
        for (Integer I = Low; I <= High; ++I) {
          VarArrayPut(R, UpperText(VarArrayGet(R, {I})), {I});
        }
      } else {
        R = UpperText(R);
      }
    }
  }

  bool Equal(const TExpressionNode *LeftNode, const Variant &L, const Variant &E) const {
    if (LeftNode->NodeType == NT::ntField && LeftNode->FieldDesc->DataType() == dtBool) {
      // Nulls are settled before the conversion to boolean, so that IS NULL on a boolean field
      // does not confuse Null with false.
      if (L.IsNull() || E.IsNull()) {
        return L == E;
      }
      return L.AsBoolean() == E.AsBoolean();
    }
    if (L.VarType() == varDate && E.VarType() == varDate) {
      // Dates count days, so the factor turns the difference into milliseconds. Values that differ
      // by 0.4 ms round to 0 and are equal, which hides floating-point noise.
      return std::llround((L.AsDouble() - E.AsDouble()) * 86400000.0) == 0;
    }
    return L == E;
  }

  bool Match(TExpressionNode *Node) {
    Variant L;
    Variant R;
    Operands(Node, L, R);
    const NT Kind = Node->NodeType;
    const bool Like = Kind == NT::ntLike || Kind == NT::ntNotLike;
    const bool InvertLike = Like && Node->LeftOperand->NodeType == NT::ntNot;
    auto Test = [&](const Variant &E) {
      // Chooses between plain equality and pattern matching. Unless partial comparison is switched
      // off, a text left side is matched as a pattern even for =, <> and IN, so Name = 'A%'
      // accepts ABC; a date on the right still means equality. A left side that is not text uses
      // equality, except when the right side is text and the operator is not =. With partial
      // comparison off, only LIKE and NOT LIKE can still use patterns.
      const bool Equality = (FData.FilterNoPartialCompare() && !Like) ||
                            ((!VarIsStr(L) || E.VarType() == varDate) && (!VarIsStr(E) || Kind == NT::ntEqual));
      if (Equality) {
        return Equal(Node->LeftOperand, L, E);
      }
      const bool M = MatchLikePattern(VarToStr(L), VarToStr(E));
      return InvertLike ? !M : M;
    };
    bool Result = false;
    if ((Kind == NT::ntIn || Kind == NT::ntNotIn) && VarIsArray(R)) {
      const Integer Low = VarArrayLowBound(R, 1);
      const Integer High = VarArrayHighBound(R, 1);
      // Stops at the first item that matches. The negation below applies to the finished result,
      // so 3 NOT IN (1, 2) is true because no item matched.
      for (Integer I = Low; I <= High && !Result; ++I) {
        Result = Test(VarArrayGet(R, {I}));
      }
    } else {
      Result = Test(R);
    }
    if (Kind == NT::ntNoEqual || Kind == NT::ntNotLike || Kind == NT::ntNotIn) {
      Result = !Result;
    }
    return Result;
  }

  static TDateTime AsDate(const Variant &V, bool TimePart) {
    if (VarIsStr(V)) {
      return TimePart ? StrToTime(VarToStr(V), DefaultFormatSettings())
                      : StrToDate(VarToStr(V), DefaultFormatSettings());
    }
    return V.AsDateTime();
  }

  static Variant ApplyFunction(NT Function, const Variant &V) {
    switch (Function) {
      case NT::ntLower:
        return Variant(AnsiLowerCase(VarToStr(V)));
      case NT::ntUpper:
        return Variant(AnsiUpperCase(VarToStr(V)));
      case NT::ntYear:
      case NT::ntMonth:
      case NT::ntDay: {
        Word Y = 0, M = 0, D = 0;
        DecodeDate(AsDate(V, false), Y, M, D);
        return Variant(Function == NT::ntYear ? Y : Function == NT::ntMonth ? M : D);
      }
      case NT::ntHour:
      case NT::ntMinute:
      case NT::ntSecond: {
        Word H = 0, M = 0, S = 0, MS = 0;
        DecodeTime(AsDate(V, true), H, M, S, MS);
        return Variant(Function == NT::ntHour ? H : Function == NT::ntMinute ? M : S);
      }
      case NT::ntDate:
        return Variant::FromDate(std::trunc(AsDate(V, false)));
      case NT::ntTime: {
        const TDateTime T = AsDate(V, true);
        // Keeps the fraction of the day. Dates before the epoch are negative, so the sign is
        // removed: -1.25 gives 0.25, which is six in the morning.
        return Variant::FromDate(std::fabs(T - std::trunc(T)));
      }
      case NT::ntTrim:
        return Variant(Trim(VarToStr(V)));
      case NT::ntTrimLeft:
        return Variant(TrimLeft(VarToStr(V)));
      case NT::ntTrimRight:
        return Variant(TrimRight(VarToStr(V)));
      default:
        return V;
    }
  }

  TData &FData;
  bool FUseRollback;
  // Refers to the caller's variable. It is set to true but never reset here, so the caller has to
  // start it at false.
  bool &FCalcFieldUsed;
  TFieldDesc *FConstraintField;
  void *FValuePtr;
  Word FValueLen;
};

}  // namespace

// Unless a value buffer replaces the constrained field, fields are read from the record set by
// SetExpressionRecBuf, so that call must come first. Node must not be null.
Variant EvalExpression(TData &Data, TExpressionNode *Node, bool UseRollback, bool &CalcFieldUsed,
                       TFieldDesc *ConstraintField, void *ValuePtr, Word ValueLen) {
  TEvaluator E(Data, UseRollback, CalcFieldUsed, ConstraintField, ValuePtr, ValueLen);
  return E.Eval(Node);
}

bool ExpressionIsTrue(TData &Data, TExpressionNode *Node, bool UseRollback) {
  bool Calc = false;
  return Truth(EvalExpression(Data, Node, UseRollback, Calc));
}

void CheckConstraint(TData &Data, TFieldDesc &Field, void *RecBuf, void *ValuePtr, Word ValueLen,
                     TFieldConstraint &Constraint) {
  // The record is selected even when there is no expression to evaluate, so on return the data
  // refers to RecBuf in either case.
  Data.SetExpressionRecBuf(RecBuf);
  if (Constraint.Expression() == nullptr) {
    return;
  }
  bool Calc = false;
  if (!Truth(EvalExpression(Data, Constraint.Expression(), false, Calc, &Field, ValuePtr, ValueLen))) {
    Constraint.ConstraintError();
  }
}

// Tests the constraints in list order and stops at the first that fails, since ConstraintError
// throws. A Null field in a comparison such as A > 0 makes it false and so fails the constraint.
void CheckConstraints(TData &Data, void *RecBuf, TRkObjectList<TConstraint> &Constraints) {
  for (Integer I = 0; I < Constraints.Count(); ++I) {
    TConstraint &C = *Constraints[I];
    if (C.Expression() == nullptr) {
      continue;
    }
    Data.SetExpressionRecBuf(RecBuf);
    if (!ExpressionIsTrue(Data, C.Expression())) {
      C.ConstraintError();
    }
  }
}

}  // namespace qn
