// Filter expressions of a row store: the parse tree, the parser of the expression
// language (comparisons, LIKE, IN, BETWEEN, arithmetic, functions) and its evaluation over
// the record the data's ExpressionRecBuf points at.
#pragma once

#include "base/RkObjectList.h"
#include "rowstore/Condition.h"
#include "runtime/Variants.h"

namespace qn {

class TData;
class TFieldDesc;

enum class TExpressionType : Byte {
  ntUnknown = 0,
  ntEqual = 1,
  ntMore = 2,
  ntLess = 3,
  ntMoreEqual = 4,
  ntLessEqual = 5,
  ntNoEqual = 6,
  ntAnd = 7,
  ntOr = 8,
  ntNot = 9,
  ntField = 10,
  ntValue = 11,
  ntTrue = 12,
  ntFalse = 13,
  ntLike = 14,
  ntNotLike = 15,
  ntIn = 16,
  ntNotIn = 17,
  ntLower = 18,
  ntUpper = 19,
  ntBetween = 20,
  ntNotBetween = 21,
  ntYear = 22,
  ntMonth = 23,
  ntDay = 24,
  ntHour = 25,
  ntMinute = 26,
  ntSecond = 27,
  ntDate = 28,
  ntTime = 29,
  ntTrim = 30,
  ntTrimLeft = 31,
  ntTrimRight = 32,
  ntPlus = 33,
  ntMinus = 34,
  ntMul = 35,
  ntDiv = 36,
  ntMatch = 37,
  ntGlob = 38,
  ntRegExp = 39,
  ntIsNull = 40,
  ntIsNotNull = 41,
};

// TExpressionNode: one node of a parse tree. A function applied to a field or value is
// that node's LeftOperand: a node of a function kind without operands.
class TExpressionNode {
 public:
  TExpressionNode *NextAlloc = nullptr;  // all nodes of one expression, for freeing
  TExpressionType NodeType = TExpressionType::ntUnknown;
  TExpressionNode *LeftOperand = nullptr;
  TExpressionNode *RightOperand = nullptr;
  TExpressionNode *NextOperand = nullptr;
  TFieldDesc *FieldDesc = nullptr;
  Variant Value;
  bool UseCalculatedFields = false;  // on the root: the expression reads a calculated field
};

// EvalExpression: the value of Node over Data's ExpressionRecBuf (blob values from their
// rollback copy with UseRollback). CalcFieldUsed is set when a calculated field was read.
// With a ConstraintField and a ValuePtr, that field reads the value being written.
Variant EvalExpression(TData &Data, TExpressionNode *Node, bool UseRollback, bool &CalcFieldUsed,
                       TFieldDesc *ConstraintField = nullptr, void *ValuePtr = nullptr, Word ValueLen = 0);
// ExpressionIsTrue: EvalExpression gives True.
bool ExpressionIsTrue(TData &Data, TExpressionNode *Node, bool UseRollback = false);

// CheckConstraint: the value about to be put into Field of RecBuf meets the field
// constraint; otherwise the constraint's error is raised.
void CheckConstraint(TData &Data, TFieldDesc &Field, void *RecBuf, void *ValuePtr, Word ValueLen,
                     TFieldConstraint &Constraint);
// CheckConstraints: RecBuf meets every constraint of the list, in list order.
void CheckConstraints(TData &Data, void *RecBuf, TRkObjectList<TConstraint> &Constraints);

// MatchLikePattern: S matches the LIKE pattern P ("%" and "*" any run, "_" one
// character, "\" escapes the next wildcard or backslash).
bool MatchLikePattern(StringView S, StringView P);

}  // namespace qn
