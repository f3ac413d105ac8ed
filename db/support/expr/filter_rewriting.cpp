/*
 * Builds a second tree from a verified filter: an operand of a comparison, predicate or function
 * that names no column is evaluated once, and its constant takes the column's type when that loses
 * nothing. Rewrite recurses through the source, which stays untouched, and hands comparisons and
 * predicates to helpers that may turn a text match into a prefix compare. A float column compared
 * with a DECIMAL constant also gains a float range, built from the already rewritten comparison.
 * Trees are held by smart pointers while they grow and released as raw pointers that the caller
 * owns. The small functions at the end instead change an existing tree in place.
 */
#include "db/support/expr/filter_rewriting.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "db/support/expr/expression_functions.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/numeric_functions.h"
#include "platform/base/exceptions.h"

using kestrova::StoredText;
using kestrova::StoredValue;
using kestrova::TExpTokenTree;

namespace {

// The caller's settings, passed unchanged through the whole recursion. NoPartialCompare leaves a
// trailing "*" in the constant as an ordinary character.
struct TRewrite {
  intptr_t UserData;
  pEvaluateFieldCallback Callback;
  uint16_t LanguageId;
  uint16_t SortId;
  bool CaseInsensitive;
  bool NoPartialCompare;
};

// A range test on the enumeration: the comparison operators must stay declared together from eoEQ
// to eoLE, as an operator placed between them would count as a comparison too.
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }
bool IsIntegerType(TDataType t) { return t == dtSmallInt || t == dtWord || t == dtInteger || t == dtLargeInt; }

// Declared ahead because the operand and predicate helpers recurse into it.
TExpTokenTree Rewrite(const TExpToken& node, const TRewrite& r);

// columnSide supplies the target type, and op tells which way a fraction may be rounded for an
// integer column.
TExpTokenTree Constant(const TExpToken& columnSide, const TExpToken& constantSide, const TRewrite& r, TExpOperator op) {
  return TExpTokenTree(
      EvaluateConstant(columnSide, constantSide, r.UserData, r.Callback, r.LanguageId, r.SortId, op));
}

// An operand: rewritten when it refers to a column, else evaluated once into a constant.
TExpTokenTree Operand(const TExpToken& columnSide, const TExpToken& operand, const TRewrite& r, TExpOperator op) {
  // columnSide and op matter only to the constant; an operand that holds a column is rewritten
  // without being fitted to the other side's type.
  return ContainsFields(&operand) ? Rewrite(operand, r) : Constant(columnSide, operand, r, op);
}

// Removes the trailing run of the wildcard from a text constant; the length that remains, or 0
// (the whole value) when nothing was removed.
int32_t StripTrailing(TExpToken& constant, char wildcard) {
  std::string text(StoredText(constant));
  // With '*', "ab**" moves end from 4 to 2, so "ab" is stored and 2 returned.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == wildcard) --end;
  if (end == text.size()) return 0;
  text.resize(end);
  // The null flag is put back afterwards, so trimming changes the text alone whatever storing does
  // to the flag.
  const bool wasNull = constant.IsNull;
  kestrova::SetStoredText(constant, text);
  constant.IsNull = wasNull;
  return static_cast<int32_t>(end);
}

// The operators must also be equal, so two sides that each pass their own test but apply different
// operators do not count as a pair.
bool UpperOnBothSides(const TExpToken* column, const TExpToken* other) {
  return IsCaseInsensitiveField(column) && IsCaseInsensitiveToken(other) && column->Operator == other->Operator;
}

// The left operand acts as the column side. A constant expression on the left is therefore copied
// or rewritten, not evaluated, and the right one is not converted to a column's type through it.
void RewriteComparison(const TExpToken& node, TExpToken& result, const TRewrite& r) {
  if (UpperOnBothSides(node.Left, node.Right)) result.CaseInsensitive = true;
  result.Left = Rewrite(*node.Left, r).release();
  result.Right = Operand(*node.Left, *node.Right, r, node.Operator).release();
  TExpToken& right = *result.Right;
  if (right.NodeClass != enCONST || right.DataType != dtString || (node.Operator != eoEQ && node.Operator != eoNE)) {
    return;
  }
  // Tested before StripTrailing, which removes the very characters looked for here.
  const bool wildcard = EndsWithWildCard(StoredText(right), "*");
  if (!wildcard && !r.CaseInsensitive) return;
  // Now a text compare governed by CompareLength: name = 'smi*' ends up with the constant 'smi'
  // and length 3, while length 0 compares the whole value.
  result.NodeClass = enCOMPARE;
  result.CaseInsensitive = r.CaseInsensitive;
  // A prefix length only where a "*" was removed: without one the whole value is compared, so
  // 'smith' never matches "smithers".
  result.CompareLength = r.NoPartialCompare ? 0 : StripTrailing(right, '*');
}

void RewriteLike(const TExpToken& node, TExpToken& result, const TRewrite& r) {
  const TExpToken* value = node.GetArgumentExpToken(0);
  const TExpToken* pattern = node.GetArgumentExpToken(1);
  if (value == nullptr || pattern == nullptr) return;
  if (UpperOnBothSides(value, pattern)) result.CaseInsensitive = true;
  TExpTokenTree left = Rewrite(*value, r);
  TExpTokenTree right = Operand(*value, *pattern, r, eoEQ);
  // This view serves only the test below; StripTrailing then stores a new text in the same
  // constant, so it must not be read after that.
  const std::string_view text = right->DataType == dtString ? StoredText(*right) : std::string_view();
  // Only a pattern whose sole "%" run is at its end is a plain prefix: 'ab%' becomes an equality
  // over 2 characters, while 'a%b%', '%ab' and 'a_%' remain LIKE.
  if (right->DataType == dtString && EndsWithWildCard(text, "%") && text.find('_') == std::string_view::npos) {
    result.NodeClass = enCOMPARE;
    result.Operator = node.Operator == eoLIKE ? eoEQ : eoNE;
    // Has to come before right.release(), which leaves the smart pointer empty.
    result.CompareLength = StripTrailing(*right, '%');
    result.Left = left.release();
    result.Right = right.release();
    return;
  }
  result.Arguments.push_back(left.release());
  result.Arguments.push_back(right.release());
}

void RewritePredicate(const TExpToken& node, TExpToken& result, const TRewrite& r) {
  switch (node.Operator) {
    case eoLIKE:
    case eoNOTLIKE:
      return RewriteLike(node, result, r);
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      const TExpToken* value = node.GetArgumentExpToken(0);
      if (value == nullptr) return;
      // One flag covers the whole node, so a single list item or bound that fails the test clears
      // it for all of them.
      bool upper = IsCaseInsensitiveField(value);
      for (int32_t i = 1; i < node.GetArgumentCount(); ++i) upper = upper && UpperOnBothSides(value, node.Arguments[i]);
      result.CaseInsensitive = upper;
      result.Arguments.push_back(Rewrite(*value, r).release());
      const bool between = node.Operator == eoBETWEEN || node.Operator == eoNOTBETWEEN;
      for (int32_t i = 1; i < node.GetArgumentCount(); ++i) {
        const TExpToken* argument = node.Arguments[i];
        if (argument == nullptr) {
          // The empty place is kept because position carries meaning: in BETWEEN, argument 1 is
          // the low bound and 2 the high one.
          result.Arguments.push_back(nullptr);
          continue;
        }
        // Each bound rounds inwards for an integer column: BETWEEN 2.5 AND 7.5 becomes BETWEEN 3
        // AND 7, which also holds for NOT BETWEEN. IN items are equalities, so their fractions
        // stay as they are.
        const TExpOperator op = !between ? eoEQ : (i == 1 ? eoGE : eoLE);
        result.Arguments.push_back(Operand(*value, *argument, r, op).release());
      }
      return;
    }
    default:
      for (const TExpToken* argument : node.Arguments) {
        result.Arguments.push_back(argument == nullptr ? nullptr : Rewrite(*argument, r).release());
      }
      return;
  }
}

// Dispatches on the node class and returns a tree that shares no operand with the source. Node
// classes outside the four tested first are copied with everything below them, so nothing in them
// is evaluated.
TExpTokenTree Rewrite(const TExpToken& node, const TRewrite& r) {
  if (node.NodeClass != enUNARY && node.NodeClass != enBINARY && node.NodeClass != enFUNC &&
      node.NodeClass != enEXTBINARY) {
    return TExpTokenTree(CopyExpressionTokens(&node));
  }
  TExpTokenTree result = kestrova::NewExpToken();
  result->Copy(node);
  // Until each operand is rewritten the copy must not hold the source's operands.
  result->Left = result->Right = result->Third = nullptr;
  result->Arguments.clear();
  switch (node.NodeClass) {
    case enUNARY:
      if (node.Left != nullptr) result->Left = Rewrite(*node.Left, r).release();
      break;
    case enBINARY:
      if (node.Left == nullptr || node.Right == nullptr) break;
      if (IsComparison(node.Operator)) {
        RewriteComparison(node, *result, r);
        // The bounds come last because they need the right operand already evaluated. A comparison
        // that turned into enCOMPARE passes through unchanged, as only enBINARY is accepted there.
        return TExpTokenTree(WithMoneyBounds(result.release()));
      } else {
        // Both sides of AND, OR or arithmetic go through Rewrite and not Operand, so a constant
        // side such as 2 * 3 stays an expression here.
        result->Left = Rewrite(*node.Left, r).release();
        result->Right = Rewrite(*node.Right, r).release();
      }
      break;
    case enFUNC:
      for (const TExpToken* argument : node.Arguments) {
        // The argument is its own column side, so its constant is fitted to the type its own node
        // carries and not to that of some column nearby.
        result->Arguments.push_back(argument == nullptr ? nullptr : Operand(*argument, *argument, r, eoEQ).release());
      }
      break;
    // Only enEXTBINARY arrives here, because the test at the top has let no other class through.
    default:
      RewritePredicate(node, *result, r);
      break;
  }
  return result;
}

// The whole number a comparison with a fraction needs: col > 2.5 is col > 2, col >= 2.5 is
// col >= 3, col < 2.5 is col < 3, col <= 2.5 is col <= 2. Nothing for equality, which no whole
// number keeps.
bool WholeBound(TExpOperator op, long double value, int64_t& bound) {
  long double rounded;
  if (op == eoGT || op == eoLE) {
    // Floor, not truncation, matters below zero: col > -2.5 must become col > -3 to keep -2.
    rounded = std::floor(value);
  } else if (op == eoGE || op == eoLT) {
    rounded = std::ceil(value);
  } else {
    return false;
  }
  // The upper limit is excluded because 2^63 itself does not fit in int64_t. The test is written
  // as a negation so that NaN, which fails both comparisons, is rejected before the cast.
  if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L)) return false;
  bound = static_cast<int64_t>(rounded);
  return true;
}

// Meant for float and BCD values; any other type gives 0, so callers check the type first.
long double RealValue(const TExpToken& value) {
  if (value.DataType == dtFloat) return StoredValue<double>(value);
  if (value.DataType == dtBCD) {
    try {
      return static_cast<long double>(TBCDToCurr(StoredValue<TBcd>(value)).Scaled()) / 10000;
    } catch (const Exception&) {
      // NaN makes WholeBound fail, and the constant then keeps its BCD type.
      return std::nanl("");
    }
  }
  return 0;
}

// The money rule's amount of a float, in ten-thousandths, as the comparison with a DECIMAL value
// takes it. It never decreases as the float grows: the floats whose amount lies on one side of a
// value form a range.
long double AmountOf(double value) { return kestrova::FloatMoneyAmount(value); }

// The least float whose amount is at least the given one; nothing when none is found near the
// amount's own float (no finite float reaches it).
std::optional<double> LeastReaching(long double amount) {
  // Only a starting guess, half a ten-thousandth under the amount: 25000 starts at about 2.49995.
  // The two loops then walk float by float to the exact edge.
  double at = static_cast<double>((amount - 0.5L) / 10000.0L);
  constexpr int MaxSteps = 64;
  for (int step = 0; step < MaxSteps && std::isfinite(at) && AmountOf(at) < amount; ++step) {
    at = std::nextafter(at, HUGE_VAL);
  }
  // Past this point at is known to reach the amount, which the downward walk relies on.
  if (!std::isfinite(at) || AmountOf(at) < amount) return std::nullopt;
  for (int step = 0; step < MaxSteps; ++step) {
    const double below = std::nextafter(at, -HUGE_VAL);
    // The neighbour below falls short, so at is the least one; this holds because amounts never
    // decrease as floats grow.
    if (AmountOf(below) < amount) return at;
    at = below;
  }
  // Running out of steps is not an error: the caller keeps the plain comparison.
  return std::nullopt;
}

TExpTokenTree FloatConstant(double value) {
  TExpTokenTree constant = kestrova::NewExpToken();
  constant->NodeClass = enCONST;
  constant->DataType = dtFloat;
  constant->SetDataSize(static_cast<int32_t>(sizeof(double)));
  kestrova::SetStoredValue<double>(*constant, value);
  constant->IsNull = false;
  return constant;
}

// The node comes without operands; the caller attaches them and sets their Parent.
TExpTokenTree BooleanNode(TExpNodeClass nodeClass, TExpOperator op, const char* text) {
  TExpTokenTree node = kestrova::NewExpToken();
  node->NodeClass = nodeClass;
  node->Operator = op;
  node->Text = text;
  node->DataType = dtBoolean;
  node->SetDataSize(2);
  return node;
}

// The column between the two floats, at least the low one or at most the high one, each bound
// included: one range of the column's index.
TExpTokenTree FloatRange(const TExpToken& column, std::optional<double> low, std::optional<double> high) {
  // At least one bound must be given, since the one-sided branch reads high whenever low is
  // missing. The column is copied because the original stays in the comparison that the range is
  // joined to.
  if (low && high) {
    TExpTokenTree between = BooleanNode(enEXTBINARY, eoBETWEEN, "BETWEEN");
    // The order is that of BETWEEN's arguments: value, low, high.
    for (TExpToken* argument : {CopyExpressionTokens(&column), FloatConstant(*low).release(),
                                FloatConstant(*high).release()}) {
      argument->Parent = between.get();
      between->Arguments.push_back(argument);
    }
    return between;
  }
  TExpTokenTree comparison = low ? BooleanNode(enBINARY, eoGE, ">=") : BooleanNode(enBINARY, eoLE, "<=");
  comparison->Left = CopyExpressionTokens(&column);
  comparison->Right = FloatConstant(low ? *low : *high).release();
  comparison->Left->Parent = comparison->Right->Parent = comparison.get();
  return comparison;
}

}  // namespace

// Takes ownership of the comparison and returns either the same tree or an AND of a float range
// and that tree. For col = 2.5 the amount is 25000: the range runs from the least float whose
// amount reaches 25000 to the last one before 25001. Inequality is left out because it excludes a
// range instead of selecting one.
TExpToken* WithMoneyBounds(TExpToken* comparison) {
  TExpTokenTree tree(comparison);
  if (!tree || tree->NodeClass != enBINARY || !IsComparison(tree->Operator) || tree->Operator == eoNE) {
    return tree.release();
  }
  const TExpToken* column = tree->Left;
  const TExpToken* value = tree->Right;
  if (column == nullptr || value == nullptr || column->NodeClass != enFIELD || column->DataType != dtFloat ||
      value->NodeClass != enCONST || value->DataType != dtBCD || value->IsNull) {
    return tree.release();
  }
  long double amount;
  try {
    amount = static_cast<long double>(TBCDToCurr(StoredValue<TBcd>(*value)).Scaled());
  } catch (const Exception&) {
    return tree.release();
  }
  // Amounts are whole ten-thousandths: "at most amount" is "below amount + 1".
  const std::optional<double> reaching = LeastReaching(amount);
  const std::optional<double> beyond = LeastReaching(amount + 1);
  const TExpOperator op = tree->Operator;
  const bool lowBound = op == eoEQ || op == eoGE || op == eoGT;
  const bool highBound = op == eoEQ || op == eoLE || op == eoLT;
  // Strictly greater starts where the next amount starts, so for col > 2.5 the low bound is the
  // least float reaching 25001.
  const std::optional<double>& low = op == eoGT ? beyond : reaching;
  const std::optional<double>& above = op == eoLT ? reaching : beyond;
  // Only a bound the operator needs can stop the rewrite; a missing edge on the other side is
  // ignored.
  if ((lowBound && !low) || (highBound && !above)) return tree.release();
  // FloatRange includes its bounds, while above is the first float outside the range, so the high
  // bound is the float just before it.
  TExpTokenTree range = FloatRange(*column, lowBound ? low : std::nullopt,
                                   highBound ? std::optional(std::nextafter(*above, -HUGE_VAL)) : std::nullopt);
  // The comparison on the right: the evaluator reads it first, and a row it refuses is refused
  // without the bounds.
  TExpTokenTree both = BooleanNode(enBINARY, eoAND, "AND");
  both->Left = range.release();
  both->Right = tree.release();
  both->Left->Parent = both->Right->Parent = both.get();
  return both.release();
}

// The root goes straight to Rewrite, so even a filter without columns comes back as a tree and not
// as one evaluated constant. The caller owns the result.
TExpToken* BuildNextFilterExpression(const TExpToken& node, intptr_t userData, pEvaluateFieldCallback callback,
                                     uint16_t languageId, uint16_t sortId, bool caseInsensitive,
                                     bool noPartialCompare) {
  const TRewrite r{userData, callback, languageId, sortId, caseInsensitive, noPartialCompare};
  return Rewrite(node, r).release();
}

TExpToken* EvaluateConstant(const TExpToken& columnSide, const TExpToken& constantSide, intptr_t userData,
                            pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId, TExpOperator op) {
  TExpTokenTree value(EvaluateExpressionToken(constantSide, nullptr, userData, callback, languageId, sortId));
  // A null, a text or a value already of the column's type needs no conversion and is returned as
  // evaluated.
  if (value->IsNull || value->DataType == dtString || value->DataType == columnSide.DataType) return value.release();
  value->ResizeValueBuffer(static_cast<int32_t>(sizeof(TBcd)));  // the widest stored value is read below
  uint8_t converted[sizeof(TBcd)] = {};
  bool exact = false;
  // The result goes into a separate buffer, so the evaluated value is intact if the conversion
  // fails or loses something.
  bool converts = ConvertConstant(*value, value->ValueBuffer.get(), columnSide, converted, exact);
  if (!exact && IsIntegerType(columnSide.DataType) && (value->DataType == dtFloat || value->DataType == dtBCD)) {
    // A fraction: the comparison keeps its meaning with the nearest whole number on the right side.
    int64_t bound;
    TExpToken whole;
    whole.DataType = dtLargeInt;
    // For an integer column, col > 2.5 gives the bound 2, which must itself convert exactly to the
    // column's type. If no bound exists, exact stays false and the fraction is kept.
    if (WholeBound(op, RealValue(*value), bound)) {
      kestrova::SetStoredValue<int64_t>(whole, bound);
      converts = ConvertConstant(whole, whole.ValueBuffer.get(), columnSide, converted, exact);
    }
  }
  // Equality with a fraction, a value out of the column's range, a time of day dropped: the
  // constant keeps its own type, compared exactly by the evaluator.
  if (!converts || !exact) return value.release();
  value->DataType = columnSide.DataType;
  value->SubType = columnSide.SubType;
  value->SetDataSize(columnSide.DataSize);
  value->Scale = columnSide.Scale;
  // Sized after SetDataSize and right before the copy, so the buffer surely has room for all of
  // converted.
  value->ResizeValueBuffer(static_cast<int32_t>(sizeof(converted)));
  std::memset(value->ValueBuffer.get(), 0, static_cast<std::size_t>(value->ValueBufferSize));
  std::memcpy(value->ValueBuffer.get(), converted, sizeof(converted));
  return value.release();
}

// True when the first run of the wildcard is also the end of the text: "ab**" passes, "a*b*" and
// "*ab*" do not, nor does a text of wildcards alone. Only the first character of wildcard is used.
bool EndsWithWildCard(std::string_view text, std::string_view wildcard) {
  if (text.empty() || wildcard.empty() || text.front() == wildcard.front()) return false;
  const char w = wildcard.front();
  std::size_t at = text.find(w);
  if (at == std::string_view::npos) return false;
  while (at + 1 < text.size() && text[at + 1] == w) ++at;
  return at + 1 == text.size();
}

// Mirrors the operator for swapped operands and does not negate it: > becomes <, not <=. Equality
// and inequality are symmetric and stay. Used without swapping the operands, it changes the
// meaning.
void ReverseBinaryOperator(TExpToken& node) {
  switch (node.Operator) {
    case eoGT:
      node.Operator = eoLT;
      break;
    case eoLT:
      node.Operator = eoGT;
      break;
    case eoGE:
      node.Operator = eoLE;
      break;
    case eoLE:
      node.Operator = eoGE;
      break;
    default:
      break;
  }
}

// Both operands keep the same parent, so no Parent link needs changing.
void ReverseBinaryTokens(TExpToken& node) { std::swap(node.Left, node.Right); }

// Keeps a comparison's meaning: 5 < col becomes col > 5.
void ReverseBinaryTokenOperator(TExpToken& node) {
  ReverseBinaryOperator(node);
  ReverseBinaryTokens(node);
}

// Exchanges two subtrees between different parents; nodes without a parent or with a common one
// are left alone. Both must hang as Left or Right, since a node not found as Left is taken to be
// Right, and neither may contain the other, or the links would form a loop.
void SwitchTokens(TExpToken& a, TExpToken& b) {
  TExpToken* parentA = a.Parent;
  TExpToken* parentB = b.Parent;
  if (parentA == nullptr || parentB == nullptr || parentA == parentB) return;
  (parentA->Left == &a ? parentA->Left : parentA->Right) = &b;
  (parentB->Left == &b ? parentB->Left : parentB->Right) = &a;
  a.Parent = parentB;
  b.Parent = parentA;
}
