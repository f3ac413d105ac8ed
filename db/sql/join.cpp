// The join: combining and mirroring its condition, and the filter through which the joined
// table's indexes answer the lookup for each driving row.
#include "db/sql/join.h"

#include "db/engine/data_cursor.h"
#include "db/sql/data_query.h"
#include "db/sql/expression_tables.h"
#include "db/sql/source_table.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/filter_rewriting.h"

using kestrova::TExpTokenTree;

namespace {

// IS NULL and IS NOT NULL: a comparison with the NULL constant on its right, the one side the
// type rules take it on (it has no type of its own to compare by). Either side of the join may
// hold the column, so it stays as it is.
bool IsNullTest(const TExpToken& node) {
  const TExpToken* right = node.Right;
  return right != nullptr && right->NodeClass == enCONST && right->IsNull && right->DataType == dtUnknown;
}

void FlipComparisons(TExpToken* node, int32_t depth) {
  if (node == nullptr || depth > kestrova::MaxExpressionDepth) return;
  if (kestrova::IsComparison(*node)) {
    if (!IsNullTest(*node)) ReverseBinaryTokenOperator(*node);
  } else if (node->NodeClass == enUNARY) {
    FlipComparisons(node->Left, depth + 1);
  } else if (node->NodeClass == enBINARY) {
    FlipComparisons(node->Left, depth + 1);
    FlipComparisons(node->Right, depth + 1);
  }
}

// A string column that compares without regard to case.
bool IsCaseInsensitiveText(const TExpToken& node) {
  return node.NodeClass == enFIELD && node.DataType == dtString && node.CaseInsensitive;
}

// A pool copy of the node alone, without its operands.
TExpTokenTree CopyNode(const TExpToken& node) {
  TExpTokenTree copy = kestrova::NewExpToken();
  copy->Copy(node);
  copy->Left = copy->Right = copy->Third = nullptr;
  copy->Arguments.clear();
  copy->Parent = nullptr;
  return copy;
}

}  // namespace

TJoin::TJoin(TSourceTable* drivingTable, TJoinType joinType, TExpTokenTree condition, TSourceTable* joinedTable)
    : DrivingTable(drivingTable), JoinType(joinType), JoinedTable(joinedTable), Condition(std::move(condition)) {
  // The condition may come out of a larger tree whose nodes go back to the pool.
  if (Condition) Condition->Parent = nullptr;
}

TJoin::~TJoin() {
  try {
    FreeJoinFilterHandle();
  } catch (...) {
    // A destructor must not throw; the cursor drops its filters when it closes.
  }
}

void TJoin::AddJoinTokens(TJoinType joinType, TExpTokenTree condition) {
  if (!condition) return;
  if (JoinType == jtNone) {
    JoinType = joinType;
    // A cross join's condition is replaced: it has none.
    Condition.reset();
  }
  kestrova::AddCondition(Condition, std::move(condition));
}

void TJoin::FlipJoinTokens() {
  if (JoinType != jtNone) FlipComparisons(Condition.get(), 0);
}

void TJoin::FreeJoinFilterHandle() {
  TFilter* filter = JoinFilter;
  JoinFilter = nullptr;
  if (filter != nullptr && JoinedTable != nullptr && JoinedTable->Cursor && JoinedTable->Cursor->IsOpen) {
    JoinedTable->Cursor->DropFilter(filter);
  }
  JoinFilterExpression.reset();
}

void TJoin::BuildJoinFilter() {
  TExpTokenTree expression;
  if (FilterParts.empty() && LateParts.empty()) {
    if (Condition) expression.reset(BuildNextJoinFilter(*Condition));
  } else {
    for (const TExpToken* part : FilterParts) {
      TExpTokenTree built(BuildNextJoinFilter(*part));
      // Parts are joined under AND, whatever joined them in the condition.
      built->Parent = nullptr;
      kestrova::AddCondition(expression, std::move(built));
    }
  }
  if (!expression) {
    // Every part waits for rows read below the joined table: nothing filters it.
    FreeJoinFilterHandle();
    return;
  }
  TDataCursor& cursor = *JoinedTable->Cursor;
  try {
    if (JoinFilter == nullptr) {
      cursor.AddFilter(0, nullptr, expression.get(), false, nullptr, true, false, false, false, false, JoinFilter);
      cursor.ActivateFilter(JoinFilter);
    } else {
      cursor.ResetFilter(expression.get(), JoinFilter);
    }
  } catch (...) {
    // Neither the new nor the old expression may stay behind a filter that outlives them.
    FreeJoinFilterHandle();
    throw;
  }
  JoinFilterExpression = std::move(expression);
}

bool TJoin::InitializeJoin() {
  if (JoinType != jtNone) BuildJoinFilter();
  return FirstCombination();
}

bool TJoin::RestartJoin() {
  if (JoinType != jtNone && FilterReadsOtherRows) BuildJoinFilter();
  return FirstCombination();
}

bool TJoin::FirstCombination() {
  bool found = JoinedTable->FirstRecordRead(JoinType);
  while (found && !LatePartsHold()) found = JoinedTable->NextRecordRead();
  if (found) return true;
  if (JoinType != jtLeftOuter) return false;
  JoinedTable->ShowNoRow();
  return true;
}

bool TJoin::NextCombination() {
  // An unmatched outer row was delivered once; it has no next combination.
  if (JoinedTable->AtEnd) return false;
  bool found = JoinedTable->NextRecordRead();
  while (found && !LatePartsHold()) found = JoinedTable->NextRecordRead();
  return found;
}

bool TJoin::LatePartsHold() const {
  TDataQuery& query = *DrivingTable->Query;
  for (const TExpToken* part : LateParts) {
    if (!kestrova::EvaluateCondition(*part, nullptr, reinterpret_cast<intptr_t>(&query),
                                     TDataQuery::EvaluateExpressionFieldData, TDataQuery::LocateExpressionFieldData,
                                     query.LanguageID, static_cast<uint16_t>(query.SortID), true)) {
      return false;
    }
  }
  return true;
}

TExpToken* TJoin::BuildNextJoinFilter(const TExpToken& node) const {
  if (node.NodeClass == enUNARY) {
    TExpTokenTree copy = CopyNode(node);
    if (node.Left != nullptr) {
      copy->Left = BuildNextJoinFilter(*node.Left);
      copy->Left->Parent = copy.get();
    }
    return copy.release();
  }
  if (node.NodeClass == enBINARY && !kestrova::IsComparison(node)) {
    TExpTokenTree copy = CopyNode(node);
    copy->Left = BuildNextJoinFilter(*node.Left);
    copy->Left->Parent = copy.get();
    copy->Right = BuildNextJoinFilter(*node.Right);
    copy->Right->Parent = copy.get();
    return copy.release();
  }
  if (!kestrova::IsComparison(node)) return BuildJoinedTableFilter(node);
  return BuildJoinComparison(node);
}

TExpToken* TJoin::BuildJoinedTableFilter(const TExpToken& node) const {
  TDataQuery& query = *DrivingTable->Query;
  TExpTokenTree own(WithOtherRowsAsValues(node));
  // The filter's column side stands on the left, as the optimiser and the rewriting expect.
  if (kestrova::IsComparison(*own) && !ContainsFields(own->Left) && ContainsFields(own->Right)) {
    ReverseBinaryTokenOperator(*own);
  }
  return BuildNextFilterExpression(*own, reinterpret_cast<intptr_t>(&query),
                                   TDataQuery::EvaluateExpressionFieldData, query.LanguageID,
                                   static_cast<uint16_t>(query.SortID), false, true);
}

TExpToken* TJoin::WithOtherRowsAsValues(const TExpToken& node) const {
  if (node.NodeClass == enFIELD) {
    auto* table = dynamic_cast<TSourceTable*>(node.SourceTable);
    if (table != nullptr && table != JoinedTable) {
      // The cursor filters the joined table's records alone: it would read this column at its
      // field number in them.
      TDataQuery& query = *DrivingTable->Query;
      return EvaluateExpressionToken(node, nullptr, reinterpret_cast<intptr_t>(&query),
                                     TDataQuery::EvaluateExpressionFieldData, query.LanguageID,
                                     static_cast<uint16_t>(query.SortID));
    }
  }
  TExpTokenTree copy = CopyNode(node);
  const auto own = [&](const TExpToken* operand) {
    if (operand == nullptr) return static_cast<TExpToken*>(nullptr);
    TExpToken* built = WithOtherRowsAsValues(*operand);
    built->Parent = copy.get();
    return built;
  };
  copy->Left = own(node.Left);
  copy->Right = own(node.Right);
  copy->Third = own(node.Third);
  for (const TExpToken* argument : node.Arguments) copy->Arguments.push_back(own(argument));
  return copy.release();
}

TExpToken* TJoin::BuildJoinComparison(const TExpToken& node) const {
  TDataQuery& query = *DrivingTable->Query;
  const auto user = reinterpret_cast<intptr_t>(&query);
  const auto sortId = static_cast<uint16_t>(query.SortID);
  auto folded = [&](const TExpToken& comparison) {
    return BuildNextFilterExpression(comparison, user, TDataQuery::EvaluateExpressionFieldData, query.LanguageID,
                                     sortId, false, true);
  };
  // A comparison of fixed values: both sides evaluated on the current rows.
  auto constants = [&](const TExpToken& comparison) {
    TExpTokenTree copy = CopyNode(comparison);
    copy->Left = EvaluateExpressionToken(*comparison.Left, nullptr, user, TDataQuery::EvaluateExpressionFieldData,
                                         query.LanguageID, sortId);
    copy->Right = EvaluateExpressionToken(*comparison.Right, nullptr, user, TDataQuery::EvaluateExpressionFieldData,
                                          query.LanguageID, sortId);
    copy->Left->Parent = copy->Right->Parent = copy.get();
    return copy.release();
  };
  bool leftSeveral = false;
  bool rightSeveral = false;
  TSourceTable* left = kestrova::TableOfColumns(node.Left, leftSeveral);
  TSourceTable* right = kestrova::TableOfColumns(node.Right, rightSeveral);
  // A side that reads several tables is no side of a join: its other tables' columns are values.
  if (leftSeveral || rightSeveral) return BuildJoinedTableFilter(node);
  if (left != nullptr && right != nullptr && left != right && (left == JoinedTable || right == JoinedTable)) {
    // The joined table's side becomes the filter's column; the driving side its value.
    const TExpToken& joinedSide = right == JoinedTable ? *node.Right : *node.Left;
    const TExpToken& drivingSide = right == JoinedTable ? *node.Left : *node.Right;
    TExpTokenTree copy = CopyNode(node);
    if (right == JoinedTable) ReverseBinaryOperator(*copy);
    copy->Left = BuildNextJoinFilter(joinedSide);
    // The value is made for the comparison as the filter reads it, the joined column first: a
    // fraction against a whole-number column moves to the bound of that reading (1.5 < i is i > 1).
    copy->Right = EvaluateConstant(joinedSide, drivingSide, user, TDataQuery::EvaluateExpressionFieldData,
                                   query.LanguageID, sortId, copy->Operator);
    copy->Left->Parent = copy->Right->Parent = copy.get();
    copy->CaseInsensitive = IsCaseInsensitiveText(joinedSide) && IsCaseInsensitiveText(drivingSide);
    // A DECIMAL value kept against a FLOAT column gets the bounds the column's index serves.
    return WithMoneyBounds(copy.release());
  }
  if (left != nullptr && right != nullptr) return left == JoinedTable && right == JoinedTable ? folded(node) : constants(node);
  TSourceTable* table = left != nullptr ? left : right;
  if (table == JoinedTable) {
    if (left != nullptr) return folded(node);
    TExpTokenTree mirrored(CopyExpressionTokens(&node));
    ReverseBinaryTokenOperator(*mirrored);
    return folded(*mirrored);
  }
  return constants(node);
}
