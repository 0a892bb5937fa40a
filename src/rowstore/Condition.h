// Expression objects of a row store: a filter text or a constraint with its parsed
// expression. A row store owns its filter condition and constraint lists through these
// bases. The parser and the evaluator of the expression language are in
// rowstore/Expression.h; a condition parses its text with them unless a derived class
// replaces CreateExpression.
#pragma once

#include "runtime/System.h"

namespace qn {

class TData;
class TFieldDesc;
class TExpressionNode;
class TExpressionParser;

class TCondition {
 public:
  TCondition(TData &Data, String Text) : FData(Data), FText(std::move(Text)) {}
  // ~TCondition: frees the nodes the parser allocated.
  virtual ~TCondition();
  TCondition(const TCondition &) = delete;
  TCondition &operator=(const TCondition &) = delete;

  TData &Data() const noexcept { return FData; }
  const String &Text() const noexcept { return FText; }
  void SetText(String Value) { FText = std::move(Value); }
  // Expression: the root of the parsed expression, nullptr before parsing or for a
  // blank text.
  TExpressionNode *Expression() const noexcept { return FExpression; }

  // CreateExpression: parses Text (a blank text gives no expression). A syntax error
  // raises ExpressionError, an unknown field "Field %s not found"; no tree is left.
  virtual void CreateExpression();
  // FreeExpression: frees the parsed expression (Expression becomes nullptr).
  virtual void FreeExpression();

 protected:
  friend class TExpressionParser;
  // ExpressionError: raises the class's syntax error.
  [[noreturn]] virtual void ExpressionError();
  // GetField: the field a name in the text stands for (FindField of the data), or nullptr.
  virtual TFieldDesc *GetField(StringView FieldName);
  void FreeNodes() noexcept;

  TData &FData;
  TExpressionNode *FExpression = nullptr;
  TExpressionNode *FFirstAlloc = nullptr;  // every node of the expression, for freeing
  String FText;
};

// TFilter: a filter text; syntax errors are "Illegal filter expression".
class TFilter : public TCondition {
 public:
  using TCondition::TCondition;

 protected:
  [[noreturn]] void ExpressionError() override;
};

// TConstraint: a condition every record written must meet.
class TConstraint : public TCondition {
 public:
  // TConstraint: parses at once when UseCreateExpression is set.
  TConstraint(TData &Data, String Text, String ErrorMessage, bool UseCreateExpression = false);

  const String &ErrorMessage() const noexcept { return FErrorMessage; }
  // ComplexConstraint: the expression reads fields other than its own.
  bool ComplexConstraint() const noexcept { return FComplexConstraint; }

  void CreateExpression() override;
  void FreeExpression() override;
  // ConstraintError: raises the general exception with ErrorMessage.
  [[noreturn]] void ConstraintError() const;

 protected:
  [[noreturn]] void ExpressionError() override;

  String FErrorMessage;
  String FAlias;
  bool FComplexConstraint = false;
};

// TFieldConstraint: a condition every value put into Field must meet. Its text may name
// the field by an alias: the first unknown name met.
class TFieldConstraint : public TConstraint {
 public:
  TFieldConstraint(TData &Data, String Text, String ErrorMessage, TFieldDesc *Field, bool UseCreateExpression = false);

  TFieldDesc *Field() const noexcept { return FField; }

 protected:
  TFieldDesc *GetField(StringView FieldName) override;

  TFieldDesc *FField;
};

}  // namespace qn
