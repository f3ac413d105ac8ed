#include "db/support/expr/simple_conditions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "db/support/expr/binary_operators.h"
#include "db/support/expr/expression_type_rules.h"
#include "db/support/expr/stored_values.h"
#include "db/support/expr/working_nodes.h"
#include "db/support/string_functions.h"

namespace kestrova {

namespace {

// The columns one record's test has loaded, each once: a condition naming a column twice
// (a range) reads it once.
constexpr std::size_t MaxLoadedColumns = 4;

struct TLoadedColumn {
  const TExpToken* Column = nullptr;
  // Read in place when Stored.Bytes is set, otherwise the working node the callback filled.
  TStoredField Stored;
  TWorkingNode Value;
};

struct TRecordContext {
  uint8_t* RecordBuffer;
  intptr_t UserData;
  pEvaluateFieldCallback Callback;
  pLocateFieldCallback Locate;
  uint16_t LanguageId;
  uint16_t SortId;
  std::array<TLoadedColumn, MaxLoadedColumns> Loaded{};
  std::size_t LoadedCount = 0;
};

// An operand's value: a node that holds it (a constant, or a column the callback loaded), or
// the stored bytes of a column read in place, which read exactly as the callback's copy of them
// would: the value bytes followed by zeros, all zeros for NULL, a text up to its first zero.
class TValue {
 public:
  explicit TValue(const TExpToken& node) : FNode(&node), FType(node.DataType) {}
  TValue(const TStoredField& stored, TDataType type) : FStored(&stored), FType(type) {}

  const TExpToken* Node() const { return FNode; }
  TDataType Type() const { return FType; }
  bool IsNull() const { return FNode != nullptr ? FNode->IsNull : FStored->Bytes[0] == 0; }

  int64_t Integer() const {
    if (FNode != nullptr) return IntegerOf(*FNode);
    switch (FType) {
      case dtSmallInt:
        return Stored<int16_t>();
      case dtWord:
        return Stored<uint16_t>();
      case dtInteger:
      case dtDate:
      case dtTime:
        return Stored<int32_t>();
      default:
        return Stored<int64_t>();
    }
  }

  long double Real() const {
    if (FType != dtFloat) return static_cast<long double>(Integer());
    return FNode != nullptr ? StoredValue<double>(*FNode) : Stored<double>();
  }

  std::string_view Text() const {
    if (FNode != nullptr) return StoredText(*FNode);
    if (FStored->Bytes[0] == 0) return {};
    const auto* chars = reinterpret_cast<const char*>(FStored->Bytes + 1);
    return std::string_view(chars, strnlen(chars, static_cast<std::size_t>(std::max(FStored->Size, 0))));
  }

 private:
  template <class T>
  T Stored() const {
    if (FStored->Bytes[0] != 0 && FStored->Size >= static_cast<int32_t>(sizeof(T))) {
      T whole;
      std::memcpy(&whole, FStored->Bytes + 1, sizeof(T));
      return whole;
    }
    unsigned char bytes[sizeof(T)] = {};
    if (FStored->Bytes[0] != 0) {
      std::memcpy(bytes, FStored->Bytes + 1, std::min<std::size_t>(sizeof(T), std::max(FStored->Size, 0)));
    }
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  const TExpToken* FNode = nullptr;
  const TStoredField* FStored = nullptr;
  TDataType FType;
};

bool IsLeaf(const TExpToken& node) {
  return node.Left == nullptr && node.Right == nullptr && node.Third == nullptr && node.Arguments.empty();
}

bool IsConstantLeaf(const TExpToken& node) {
  return node.NodeClass == enCONST && IsLeaf(node);
}

bool IsFieldLeaf(const TExpToken& node) {
  return node.NodeClass == enFIELD && IsLeaf(node);
}

bool IsIntegerType(TDataType type) {
  return type == dtSmallInt || type == dtWord || type == dtInteger || type == dtLargeInt;
}

bool IsPlainNumber(TDataType type) {
  return IsIntegerType(type) || type == dtFloat;
}

bool IsComparison(TExpOperator op) {
  return op >= eoEQ && op <= eoLE;
}

// A column or a constant that is not NULL, of a type compared without conversion rules.
bool IsNumericOperand(const TExpToken& node) {
  if (!IsPlainNumber(node.DataType)) return false;
  return IsFieldLeaf(node) || (IsConstantLeaf(node) && !node.IsNull);
}

bool IsSimpleComparison(const TExpToken& node) {
  if (node.NodeClass != enBINARY || !IsComparison(node.Operator)) return false;
  if (node.Left == nullptr || node.Right == nullptr || node.Third != nullptr || !node.Arguments.empty())
    return false;
  const TExpToken& left = *node.Left;
  const TExpToken& right = *node.Right;
  if (!IsNumericOperand(left) || !IsNumericOperand(right)) return false;
  // One side a column, the other a constant.
  return IsFieldLeaf(left) != IsFieldLeaf(right);
}

bool IsSimpleLike(const TExpToken& node) {
  if (node.NodeClass != enEXTBINARY || (node.Operator != eoLIKE && node.Operator != eoNOTLIKE)) return false;
  if (node.GetArgumentCount() != 2) return false;
  const TExpToken* value = node.GetArgumentExpToken(0);
  const TExpToken* pattern = node.GetArgumentExpToken(1);
  return value != nullptr && pattern != nullptr && IsFieldLeaf(*value) && value->DataType == dtString &&
         IsConstantLeaf(*pattern);
}

bool IsSimple(const TExpToken& node, int32_t depth) {
  // A node flagged NULL would give a NULL value; its value is left to the general evaluation.
  if (depth > MaxExpressionDepth || node.IsNull) return false;
  if (node.NodeClass == enBINARY && (node.Operator == eoAND || node.Operator == eoOR)) {
    return node.Left != nullptr && node.Right != nullptr && IsSimple(*node.Left, depth + 1) &&
           IsSimple(*node.Right, depth + 1);
  }
  if (node.NodeClass == enUNARY && node.Operator == eoNOT) {
    return node.Left != nullptr && IsSimple(*node.Left, depth + 1);
  }
  return IsSimpleComparison(node) || IsSimpleLike(node);
}

// Readies a working node as a copy of the column's node for the callback: every member a
// callback reads (number, type, size, scale, table, names, null flag), no operands, and the
// value buffer at the column's size with its first bytes. Callbacks fill the value they report,
// so the rest of the buffer is never read.
void ReadyColumnNode(TExpToken& node, const TExpToken& column) {
  const int32_t step = ValueBufferStep;
  const int32_t wanted = (std::max(column.ValueBufferSize, 0) + step - 1) / step * step;
  if (node.ValueBufferSize != wanted) {
    node.ResizeValueBuffer(0);
    node.ResizeValueBuffer(wanted);
  }
  const int32_t head = std::min(wanted, 16);
  if (head > 0) {
    std::memset(node.ValueBuffer.get(), 0, static_cast<std::size_t>(head));
    std::memcpy(node.ValueBuffer.get(), column.ValueBuffer.get(),
                static_cast<std::size_t>(std::min(head, column.ValueBufferSize)));
  }
  node.NodeClass = column.NodeClass;
  node.Operator = column.Operator;
  node.ColumnName = column.ColumnName;
  node.TableName = column.TableName;
  node.FieldNumber = column.FieldNumber;
  node.SourceTable = column.SourceTable;
  node.SubQuery = column.SubQuery;
  node.IsNull = column.IsNull;
  node.IsParameter = column.IsParameter;
  node.QuotedColumn = column.QuotedColumn;
  node.DataType = column.DataType;
  node.SubType = column.SubType;
  node.DataSize = column.DataSize;
  node.Scale = column.Scale;
  node.Parent = column.Parent;
  node.Left = node.Right = node.Third = nullptr;
  node.Arguments.clear();
}

// Columns load the same value when they name the same column of the same table the same way.
bool SameColumn(const TExpToken& a, const TExpToken& b) {
  return a.FieldNumber == b.FieldNumber && a.SourceTable == b.SourceTable && a.DataType == b.DataType &&
         a.SubType == b.SubType && a.DataSize == b.DataSize && a.Scale == b.Scale &&
         a.QuotedColumn == b.QuotedColumn && a.ColumnName == b.ColumnName && a.TableName == b.TableName;
}

// Whether a column read in place reads as the callback's copy would: a stored field of the
// column's own type, numeric or text.
bool ReadsInPlace(const TExpToken& column, const TStoredField& stored) {
  return stored.Bytes != nullptr && stored.Type == column.DataType &&
         (IsPlainNumber(column.DataType) || column.DataType == dtString);
}

// A column's value as the general evaluation loads it, loaded once per record: read in place
// where the companion locates it, otherwise a working node filled by the callback.
TValue LoadColumn(const TExpToken& column, TRecordContext& c) {
  for (std::size_t i = 0; i < c.LoadedCount; ++i) {
    const TLoadedColumn& loaded = c.Loaded[i];
    if (loaded.Column == &column || SameColumn(*loaded.Column, column)) {
      return loaded.Stored.Bytes != nullptr ? TValue(loaded.Stored, column.DataType) : TValue(*loaded.Value);
    }
  }
  TLoadedColumn& slot = c.Loaded[c.LoadedCount < MaxLoadedColumns ? c.LoadedCount++ : MaxLoadedColumns - 1];
  slot.Column = &column;
  slot.Stored = TStoredField{};
  if (c.Locate != nullptr && c.Locate(c.UserData, c.RecordBuffer, column, slot.Stored) &&
      ReadsInPlace(column, slot.Stored)) {
    return TValue(slot.Stored, column.DataType);
  }
  slot.Stored = TStoredField{};
  TWorkingNode value = TakeWorkingNode();
  ReadyColumnNode(*value, column);
  c.Callback(c.UserData, c.RecordBuffer, *value);
  slot.Value = std::move(value);
  return TValue(*slot.Value);
}

// A plan's constant number, read once from its node exactly as TValue reads it.
class TConstantNumber {
 public:
  explicit TConstantNumber(const TSimpleConditionPlan::TStep& step) : FStep(step) {}

  TDataType Type() const { return FStep.ConstantType; }
  bool IsNull() const { return false; }
  int64_t Integer() const { return FStep.ConstantInteger; }
  long double Real() const { return FStep.ConstantReal; }

 private:
  const TSimpleConditionPlan::TStep& FStep;
};

// The comparison of two plain numbers as the general evaluation decides it: a NULL equals only a
// NULL and is in no order with a number. Operands are TValue or TConstantNumber.
template <class TLeft, class TRight>
bool NumbersCompare(TExpOperator op, const TLeft& left, const TRight& right) {
  const bool leftNull = left.IsNull();
  const bool rightNull = right.IsNull();
  if (leftNull || rightNull) {
    if (op == eoEQ || op == eoNE) return (leftNull == rightNull) == (op == eoEQ);
    if (leftNull != rightNull) return false;
  }
  if (IsIntegerType(left.Type()) && IsIntegerType(right.Type())) {
    return OrderHolds(op, Order(left.Integer(), right.Integer()));
  }
  return OrderHolds(op, Order(left.Real(), right.Real()));
}

// The comparison as the general evaluation decides it, for values whose types it compares
// directly; any other pair goes through the general operator on a node of its own.
bool CompareValues(const TExpToken& node, const TValue& left, const TValue& right, const TRecordContext& c) {
  const TExpOperator op = node.Operator;
  if (IsPlainNumber(left.Type()) && IsPlainNumber(right.Type())) return NumbersCompare(op, left, right);
  // Only a callback changes a value's type: both values are nodes here.
  TWorkingNode result = TakeWorkingNode();
  result->ResetFrom(node);
  result->Left = result->Right = nullptr;
  result->Arguments.clear();
  UpdateBinaryToken(*result, *left.Node(), *right.Node());
  EvaluateBinary(op, *left.Node(), *right.Node(), *result, c.LanguageId, c.SortId);
  return StoredValue<uint16_t>(*result) != 0;
}

bool ComparisonHolds(const TExpToken& node, TRecordContext& c) {
  const TExpToken& leftNode = *node.Left;
  const TExpToken& rightNode = *node.Right;
  // The left operand is loaded first, as the general evaluation does.
  if (IsFieldLeaf(leftNode)) return CompareValues(node, LoadColumn(leftNode, c), TValue(rightNode), c);
  return CompareValues(node, TValue(leftNode), LoadColumn(rightNode, c), c);
}

// Whether the text matches the pattern with characters compared as they are: a pattern that is a
// plain text with at most a leading and a trailing '%' is a search, anything else the general match.
// Requires: neither holds a zero byte. Both come from readers that already end a text at its first
// zero; ending them again here cost a second scan of every row's text.
bool MatchesExactly(std::string_view text, std::string_view pattern) {
  std::string_view body = pattern;
  const bool anyStart = !body.empty() && body.front() == '%';
  if (anyStart) body.remove_prefix(1);
  const bool anyEnd = !body.empty() && body.back() == '%';
  if (anyEnd) body.remove_suffix(1);
  if (body.find_first_of("%_") != std::string_view::npos) return LikeString(0, 0, text, pattern);
  if (anyStart && anyEnd) return text.find(body) != std::string_view::npos;
  if (anyStart) return text.ends_with(body);
  if (anyEnd) return text.starts_with(body);
  return text == body;
}

// A LIKE or NOT LIKE of the value against the pattern, decided as the general evaluation does.
bool LikeDecided(const TExpToken& node, const TValue& value, const TExpToken& pattern, uint16_t languageId,
                 uint16_t sortId) {
  bool like = false;
  if (!value.IsNull() && !pattern.IsNull) {
    // Without a language the characters compare as they are.
    like = languageId == 0 ? MatchesExactly(value.Text(), StoredText(pattern))
                           : LikeString(languageId, sortId, value.Text(), StoredText(pattern));
  }
  return node.Operator == eoNOTLIKE ? !like : like;
}

bool LikeHolds(const TExpToken& node, TRecordContext& c) {
  const TValue value = LoadColumn(*node.GetArgumentExpToken(0), c);
  const TExpToken& pattern = *node.GetArgumentExpToken(1);
  return LikeDecided(node, value, pattern, c.LanguageId, c.SortId);
}

bool Holds(const TExpToken& node, TRecordContext& c) {
  if (node.NodeClass == enBINARY && node.Operator == eoAND) {
    // The right operand first; the left one only when the right does not decide.
    return Holds(*node.Right, c) && Holds(*node.Left, c);
  }
  if (node.NodeClass == enBINARY && node.Operator == eoOR)
    return Holds(*node.Right, c) || Holds(*node.Left, c);
  if (node.NodeClass == enUNARY) return !Holds(*node.Left, c);
  if (node.NodeClass == enEXTBINARY) return LikeHolds(node, c);
  return ComparisonHolds(node, c);
}

// The decision of a condition whose columns all read in place, made in the one walk that also
// checks its forms: the truth, or Undecided as soon as a node is not of the simple forms or a
// column is not located. Nothing has been loaded through the callback then, and locating reads
// nothing, so the caller's other ways start as if this one had not been tried. An operand the
// walk skips (the left one of an AND or OR the right decides) is skipped by the general
// evaluation too, whatever it holds.
constexpr int Undecided = -1;

struct TInPlaceContext {
  uint8_t* RecordBuffer;
  intptr_t UserData;
  pLocateFieldCallback Locate;
  uint16_t LanguageId;
  uint16_t SortId;
};

// The place of a column read in place for a record, or false when it is not located or does not
// read as the callback's copy would.
bool LocateInPlace(const TExpToken& column, const TInPlaceContext& c, TStoredField& stored) {
  return c.Locate(c.UserData, c.RecordBuffer, column, stored) && ReadsInPlace(column, stored);
}

// A comparison of a column read in place with a constant (a TValue or a TConstantNumber), as
// CompareValues decides it.
template <class TConstant>
int CompareInPlace(TExpOperator op, const TExpToken& column, TDataType type, bool columnLeft,
                   const TConstant& constant, const TInPlaceContext& c) {
  TStoredField stored;
  if (!LocateInPlace(column, c, stored)) return Undecided;
  const TValue value(stored, type);
  return columnLeft ? NumbersCompare(op, value, constant) : NumbersCompare(op, constant, value);
}

int LikeInPlace(const TExpToken& node, const TExpToken& column, TDataType type, const TExpToken& pattern,
                const TInPlaceContext& c) {
  TStoredField stored;
  if (!LocateInPlace(column, c, stored)) return Undecided;
  return LikeDecided(node, TValue(stored, type), pattern, c.LanguageId, c.SortId);
}

int DecideComparisonInPlace(const TExpToken& node, const TInPlaceContext& c) {
  if (!IsSimpleComparison(node)) return Undecided;
  const bool columnLeft = IsFieldLeaf(*node.Left);
  const TExpToken& column = columnLeft ? *node.Left : *node.Right;
  return CompareInPlace(node.Operator, column, column.DataType, columnLeft,
                        TValue(columnLeft ? *node.Right : *node.Left), c);
}

int DecideLikeInPlace(const TExpToken& node, const TInPlaceContext& c) {
  if (!IsSimpleLike(node)) return Undecided;
  const TExpToken& column = *node.GetArgumentExpToken(0);
  return LikeInPlace(node, column, column.DataType, *node.GetArgumentExpToken(1), c);
}

int DecideInPlace(const TExpToken& node, const TInPlaceContext& c, int32_t depth) {
  if (depth > MaxExpressionDepth || node.IsNull) return Undecided;
  if (node.NodeClass == enBINARY && (node.Operator == eoAND || node.Operator == eoOR)) {
    if (node.Left == nullptr || node.Right == nullptr) return Undecided;
    const int right = DecideInPlace(*node.Right, c, depth + 1);
    if (right == Undecided) return Undecided;
    // The right operand decides an AND that it fails and an OR that it passes.
    if ((right != 0) == (node.Operator == eoOR)) return right;
    return DecideInPlace(*node.Left, c, depth + 1);
  }
  if (node.NodeClass == enUNARY && node.Operator == eoNOT) {
    if (node.Left == nullptr) return Undecided;
    const int operand = DecideInPlace(*node.Left, c, depth + 1);
    return operand == Undecided ? Undecided : !operand;
  }
  if (node.NodeClass == enEXTBINARY) return DecideLikeInPlace(node, c);
  return DecideComparisonInPlace(node, c);
}

using TStep = TSimpleConditionPlan::TStep;

// Lays out the steps of a simple tree whose truth leads to onTrue and whose falsehood to onFalse;
// the step its test starts with.
int32_t AddSteps(std::vector<TStep>& steps, const TExpToken& node, int32_t onTrue, int32_t onFalse) {
  if (node.NodeClass == enBINARY && node.Operator == eoAND) {
    // The right operand first; only its truth leads on to the left one.
    return AddSteps(steps, *node.Right, AddSteps(steps, *node.Left, onTrue, onFalse), onFalse);
  }
  if (node.NodeClass == enBINARY && node.Operator == eoOR) {
    return AddSteps(steps, *node.Right, onTrue, AddSteps(steps, *node.Left, onTrue, onFalse));
  }
  if (node.NodeClass == enUNARY) return AddSteps(steps, *node.Left, onFalse, onTrue);
  TStep step;
  step.Operator = node.Operator;
  step.IfTrue = onTrue;
  step.IfFalse = onFalse;
  if (node.NodeClass == enEXTBINARY) {
    step.Kind = TStep::Like;
    step.Node = &node;
    step.Column = node.GetArgumentExpToken(0);
    step.Pattern = node.GetArgumentExpToken(1);
  } else {
    step.Kind = TStep::Compare;
    step.ColumnLeft = IsFieldLeaf(*node.Left);
    step.Column = step.ColumnLeft ? node.Left : node.Right;
    const TValue constant(step.ColumnLeft ? *node.Right : *node.Left);
    step.ConstantType = constant.Type();
    step.ConstantInteger = IsIntegerType(constant.Type()) ? constant.Integer() : 0;
    step.ConstantReal = constant.Real();
  }
  step.ColumnType = step.Column->DataType;
  steps.push_back(step);
  return static_cast<int32_t>(steps.size()) - 1;
}

int DecideStep(const TStep& step, const TInPlaceContext& c) {
  if (step.Kind == TStep::Like) return LikeInPlace(*step.Node, *step.Column, step.ColumnType, *step.Pattern, c);
  return CompareInPlace(step.Operator, *step.Column, step.ColumnType, step.ColumnLeft, TConstantNumber(step), c);
}

}  // namespace

bool TSimpleConditionPlan::Build(const TExpToken& node) {
  FSteps.clear();
  FEntry = TStep::Holds;
  if (!IsSimpleCondition(node)) return false;
  FEntry = AddSteps(FSteps, node, TStep::Holds, TStep::Fails);
  return true;
}

int TSimpleConditionPlan::Decide(uint8_t* recordBuffer, intptr_t userData, pLocateFieldCallback locate,
                                 uint16_t languageId, uint16_t sortId) const {
  if (FSteps.empty() || locate == nullptr) return Undecided;
  const TInPlaceContext context{recordBuffer, userData, locate, languageId, sortId};
  int32_t at = FEntry;
  while (at >= 0) {
    const TStep& step = FSteps[static_cast<std::size_t>(at)];
    const int decided = DecideStep(step, context);
    if (decided == Undecided) return Undecided;
    at = decided != 0 ? step.IfTrue : step.IfFalse;
  }
  return at == TStep::Holds ? 1 : 0;
}

int DecideConditionInPlace(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                           pLocateFieldCallback locate, uint16_t languageId, uint16_t sortId) {
  if (locate == nullptr) return Undecided;
  return DecideInPlace(node, TInPlaceContext{recordBuffer, userData, locate, languageId, sortId}, 0);
}

bool IsSimpleCondition(const TExpToken& node) {
  return IsSimple(node, 0);
}

bool SimpleConditionHolds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                          pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId) {
  return SimpleConditionHolds(node, recordBuffer, userData, callback, nullptr, languageId, sortId);
}

bool SimpleConditionHolds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                          pEvaluateFieldCallback callback, pLocateFieldCallback locate, uint16_t languageId,
                          uint16_t sortId) {
  TRecordContext context{recordBuffer, userData, callback, locate, languageId, sortId};
  return Holds(node, context);
}

}  // namespace kestrova
