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
  TWorkingNode Value;
};

struct TRecordContext {
  uint8_t* RecordBuffer;
  intptr_t UserData;
  pEvaluateFieldCallback Callback;
  uint16_t LanguageId;
  uint16_t SortId;
  std::array<TLoadedColumn, MaxLoadedColumns> Loaded{};
  std::size_t LoadedCount = 0;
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

// A column's value as the general evaluation loads it: a working node filled by the callback,
// loaded once per record.
const TExpToken& LoadColumn(const TExpToken& column, TRecordContext& c) {
  for (std::size_t i = 0; i < c.LoadedCount; ++i) {
    const TExpToken* loaded = c.Loaded[i].Column;
    if (loaded == &column || SameColumn(*loaded, column)) return *c.Loaded[i].Value;
  }
  TWorkingNode value = TakeWorkingNode();
  ReadyColumnNode(*value, column);
  c.Callback(c.UserData, c.RecordBuffer, *value);
  TLoadedColumn& slot = c.Loaded[c.LoadedCount < MaxLoadedColumns ? c.LoadedCount++ : MaxLoadedColumns - 1];
  slot.Column = &column;
  slot.Value = std::move(value);
  return *slot.Value;
}

long double RealOf(const TExpToken& node) {
  if (node.DataType == dtFloat) return StoredValue<double>(node);
  return static_cast<long double>(IntegerOf(node));
}

// The comparison as the general evaluation decides it, for values whose types it compares
// directly; any other pair goes through the general operator on a node of its own.
bool CompareValues(const TExpToken& node, const TExpToken& left, const TExpToken& right, TRecordContext& c) {
  const TExpOperator op = node.Operator;
  if (IsPlainNumber(left.DataType) && IsPlainNumber(right.DataType)) {
    if (left.IsNull || right.IsNull) {
      if (op == eoEQ || op == eoNE) return (left.IsNull == right.IsNull) == (op == eoEQ);
      if (left.IsNull != right.IsNull) return false;
    }
    if (IsIntegerType(left.DataType) && IsIntegerType(right.DataType)) {
      return OrderHolds(op, Order(IntegerOf(left), IntegerOf(right)));
    }
    return OrderHolds(op, Order(RealOf(left), RealOf(right)));
  }
  TWorkingNode result = TakeWorkingNode();
  result->ResetFrom(node);
  result->Left = result->Right = nullptr;
  result->Arguments.clear();
  UpdateBinaryToken(*result, left, right);
  EvaluateBinary(op, left, right, *result, c.LanguageId, c.SortId);
  return StoredValue<uint16_t>(*result) != 0;
}

bool ComparisonHolds(const TExpToken& node, TRecordContext& c) {
  const TExpToken& leftNode = *node.Left;
  const TExpToken& rightNode = *node.Right;
  // The left operand is loaded first, as the general evaluation does.
  if (IsFieldLeaf(leftNode)) {
    const TExpToken& left = LoadColumn(leftNode, c);
    return CompareValues(node, left, rightNode, c);
  }
  const TExpToken& right = LoadColumn(rightNode, c);
  return CompareValues(node, leftNode, right, c);
}

std::string_view UpToZero(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Whether the text matches the pattern with characters compared as they are: a pattern that is a
// plain text with at most a leading and a trailing '%' is a search, anything else the general match.
bool MatchesExactly(std::string_view text, std::string_view pattern) {
  text = UpToZero(text);
  std::string_view body = UpToZero(pattern);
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

bool LikeHolds(const TExpToken& node, TRecordContext& c) {
  const TExpToken* value = &LoadColumn(*node.GetArgumentExpToken(0), c);
  const TExpToken& pattern = *node.GetArgumentExpToken(1);
  bool like = false;
  if (!value->IsNull && !pattern.IsNull) {
    // Without a language the characters compare as they are.
    like = c.LanguageId == 0 ? MatchesExactly(StoredText(*value), StoredText(pattern))
                             : LikeString(c.LanguageId, c.SortId, StoredText(*value), StoredText(pattern));
  }
  return node.Operator == eoNOTLIKE ? !like : like;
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

}  // namespace

bool IsSimpleCondition(const TExpToken& node) {
  return IsSimple(node, 0);
}

bool SimpleConditionHolds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                          pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId) {
  TRecordContext context{recordBuffer, userData, callback, languageId, sortId};
  return Holds(node, context);
}

}  // namespace kestrova
