// Expression objects of a row store: a filter text or a constraint with its parsed
// expression. A row store owns its filter condition and constraint lists through these
// bases; the expression parser and evaluator derive the concrete classes.
#pragma once

#include "runtime/System.h"

namespace qn {

class TData;
class TFieldDesc;
class TExpressionNode;

class TCondition {
 public:
  TCondition(TData &Data, String Text) : FData(Data), FText(std::move(Text)) {}
  // A derived class frees its expression in its own destructor.
  virtual ~TCondition() = default;
  TCondition(const TCondition &) = delete;
  TCondition &operator=(const TCondition &) = delete;

  TData &Data() const noexcept { return FData; }
  const String &Text() const noexcept { return FText; }
  void SetText(String Value) { FText = std::move(Value); }
  // Expression: the root of the parsed expression, nullptr before parsing or for a
  // blank text.
  TExpressionNode *Expression() const noexcept { return FExpression; }

  // CreateExpression: parses Text; a syntax error raises and leaves no expression.
  virtual void CreateExpression() = 0;
  // FreeExpression: frees the parsed expression (Expression becomes nullptr).
  virtual void FreeExpression() = 0;

 protected:
  TData &FData;
  TExpressionNode *FExpression = nullptr;
  String FText;
};

// TConstraint: a condition every record written must meet.
class TConstraint : public TCondition {
 public:
  TConstraint(TData &Data, String Text, String ErrorMessage)
      : TCondition(Data, std::move(Text)), FErrorMessage(std::move(ErrorMessage)) {}

  const String &ErrorMessage() const noexcept { return FErrorMessage; }
  // ComplexConstraint: the expression reads fields other than its own.
  bool ComplexConstraint() const noexcept { return FComplexConstraint; }

 protected:
  String FErrorMessage;
  String FAlias;
  bool FComplexConstraint = false;
};

// TFieldConstraint: a condition every value put into Field must meet.
class TFieldConstraint : public TConstraint {
 public:
  TFieldConstraint(TData &Data, String Text, String ErrorMessage, TFieldDesc *Field)
      : TConstraint(Data, std::move(Text), std::move(ErrorMessage)), FField(Field) {}

  TFieldDesc *Field() const noexcept { return FField; }

 protected:
  TFieldDesc *FField;
};

}  // namespace qn
