#include "db/engine/filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/filter_key_ranges.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/index_keys.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/records_bitmap.h"

namespace kestrova {

namespace {

std::atomic<TFilterOptimizerMode> OptimizerMode{TFilterOptimizerMode::CostBased};

// A bitmap of the pool, given back on every exit.
class TPooledBitmap {
 public:
  explicit TPooledBitmap(const TRecordsBitmap& source) : FBitmap(GetNewRecordsBitmapInstance()) {
    FBitmap->Assign(source);
  }
  ~TPooledBitmap() { ReturnRecordsBitmapInstance(FBitmap); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;
  TRecordsBitmap& operator*() { return *FBitmap; }

 private:
  std::unique_ptr<TRecordsBitmap> FBitmap;
};

}  // namespace

void SetFilterOptimizerMode(TFilterOptimizerMode mode) { OptimizerMode = mode; }
TFilterOptimizerMode GetFilterOptimizerMode() { return OptimizerMode; }

}  // namespace kestrova

using kestrova::TFilterOptimizerMode;
using kestrova::TPooledBitmap;

TFilter::TFilter(TDataCursor* cursor, TExpToken* expression, bool ownsExpression, bool evaluateLast,
                 bool calculateCosts, bool costBased, intptr_t userData, pFilterFunction callback)
    : Cursor(cursor),
      OwnsExpression(ownsExpression),
      Expression(expression),
      UserData(userData),
      Callback(expression == nullptr ? callback : nullptr),
      IsCallback(expression == nullptr && callback != nullptr),
      EvaluateLast(evaluateLast),
      CalculateCosts(calculateCosts),
      CostBased(costBased) {
  if (cursor == nullptr || cursor->GetIsRemote()) return;
  if (Expression != nullptr) {
    try {
      if (kestrova::GetFilterOptimizerMode() == TFilterOptimizerMode::IndexAlways) {
        CalculateCosts = false;
        CostBased = false;
      }
      OptimizeLevel = cursor->GetExpressionOptimizeLevel(
          *Expression, CalculateCosts, CostBased && cursor->IsSourceTable && !cursor->IsResultSet);
      TDataCursor::RewriteExpression(*Expression);
    } catch (...) {
      if (OwnsExpression) FreeExpressionTokens(Expression);
      throw;
    }
  }
  Bitmap = GetNewRecordsBitmapInstance();
}

TFilter::~TFilter() {
  if (OwnsExpression) FreeExpressionTokens(Expression);
  ReturnRecordsBitmapInstance(Bitmap);
}

void TFilter::Update(bool& restart) {
  if (IsCallback || Expression == nullptr) {
    OptimizeLevel = olNone;
    BuildNonIndexedBitmap(*Bitmap, nullptr, eoAND, restart);
    return;
  }
  // Index walks answer for every record of the table; the candidates limit them again.
  TPooledBitmap candidates(*Bitmap);
  EvaluateFilter(*Bitmap, Expression, eoAND, restart);
  if (!restart) Bitmap->AndBits(*candidates);
}

void TFilter::UpdateRecord(int32_t recordNumber, const uint8_t* record) {
  if (!Bitmap) return;
  if (Bitmap->NumOfBits() < recordNumber) Bitmap->SetNumOfBits(recordNumber);
  Bitmap->SetBit(recordNumber);
  std::vector<uint8_t> copy(record, record + Cursor->RecordBufferSize);
  Cursor->EvaluateFilterForRecord(copy.data(), recordNumber, *Bitmap, Expression, UserData, Callback);
}

void TFilter::DeleteRecord(int32_t recordNumber) {
  if (Bitmap) Bitmap->ClearBit(recordNumber);
}

void TFilter::ResetFilterExpression(TExpToken* expression) {
  if (expression == nullptr) return;
  // Only a tree the filter owns is released: a caller's tree stays the caller's.
  if (OwnsExpression) FreeExpressionTokens(Expression);
  Expression = expression;
  if (Cursor != nullptr && !Cursor->GetIsRemote()) OptimizeLevel = Cursor->GetExpressionOptimizeLevel(*Expression, false, false);
}

TOptimizeLevel TFilter::GetCostOptimizeLevel(TOptimizeLevel level, int32_t cost, int32_t count) const {
  switch (kestrova::GetFilterOptimizerMode()) {
    case TFilterOptimizerMode::Off:
      return olNone;
    case TFilterOptimizerMode::IndexAlways:
      return level;
    case TFilterOptimizerMode::CostBased:
      break;
  }
  if (level != olNone && cost != -1 &&
      static_cast<int64_t>(cost) > static_cast<int64_t>(count) * Cursor->GetPhysicalRecordSize()) {
    return olNone;
  }
  return level;
}

void TFilter::EvaluateFilter(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator,
                             bool& restart) {
  if (bitmap.NumOfBits() == 0 || node == nullptr) return;
  EvaluateNode(bitmap, node, parentOperator, restart);
}

void TFilter::EvaluateNode(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator,
                           bool& restart) {
  // A condition without a field is the same for every record.
  if (!ContainsFields(node)) {
    TExpToken* result = EvaluateExpressionToken(*node, nullptr, reinterpret_cast<intptr_t>(Cursor),
                                                TDataCursor::EvaluateFilterFieldData, Cursor->LanguageID,
                                                Cursor->SortID);
    const bool passes = kestrova::StoredValue<uint16_t>(*result) != 0;
    ReturnExpTokenInstance(result);
    if (passes) {
      bitmap.SetBits();
    } else {
      bitmap.ClearBits();
    }
    return;
  }
  const TOptimizeLevel level = GetCostOptimizeLevel(node->OptimizeLevel, node->Cost, bitmap.GetTotalBitsSet());
  if (level == olNone || (node->NodeClass == enBINARY && node->Operator == eoOR &&
                          (node->OptimizeLevel != olFull ||
                           kestrova::GetFilterOptimizerMode() == TFilterOptimizerMode::Off))) {
    BuildNonIndexedBitmap(bitmap, node, parentOperator, restart);
    return;
  }
  if (node->NodeClass == enUNARY && node->Left != nullptr &&
      (node->Operator == eoNOT || node->Operator == eoMINUS || node->Operator == eoPLUS)) {
    TPooledBitmap operand(bitmap);
    EvaluateNode(*operand, node->Left, node->Operator, restart);
    if (restart) return;
    bitmap.Assign(*operand);
    if (node->Operator == eoNOT) bitmap.NotBits();
    return;
  }
  if (node->NodeClass == enBINARY && node->Operator == eoAND && node->Left != nullptr && node->Right != nullptr) {
    TPooledBitmap left(bitmap);
    EvaluateNode(*left, node->Left, eoAND, restart);
    if (restart) return;
    (*left).AndBits(bitmap);
    TPooledBitmap right(*left);
    EvaluateNode(*right, node->Right, eoAND, restart);
    if (restart) return;
    (*right).AndBits(*left);
    bitmap.Assign(*right);
    return;
  }
  if (node->NodeClass == enBINARY && node->Operator == eoOR && node->Left != nullptr && node->Right != nullptr) {
    TPooledBitmap left(bitmap);
    EvaluateNode(*left, node->Left, eoOR, restart);
    if (restart) return;
    TPooledBitmap right(*left);
    (*right).SetBits();
    EvaluateNode(*right, node->Right, eoOR, restart);
    if (restart) return;
    (*left).OrBits(*right);
    bitmap.Assign(*left);
    return;
  }
  if (!BuildServedBitmap(bitmap, *node, restart) && !restart) BuildNonIndexedBitmap(bitmap, node, parentOperator, restart);
}

bool TFilter::BuildServedBitmap(TRecordsBitmap& bitmap, const TExpToken& node, bool& restart) {
  // Each index-served condition walks the index it needs and leaves the cursor's own.
  const uint8_t position = Cursor->IndexPosition;
  bool served = false;
  try {
    kestrova::TServedCondition condition;
    if (kestrova::FindServedCondition(*Cursor, node, condition)) {
      if (condition.TextSearch) {
        const std::string_view words = kestrova::StoredText(*condition.Values.front());
        BuildTextSearchBitmap(bitmap, condition.Field->FieldNumber, words.data(), static_cast<int32_t>(words.size()),
                              restart);
      } else {
        kestrova::TFilterKeyRanges(*Cursor).Build(condition, bitmap, restart);
      }
      served = true;
    }
  } catch (...) {
    Cursor->InternalSetIndexPos(position);
    throw;
  }
  Cursor->InternalSetIndexPos(position);
  return served;
}

void TFilter::BuildNonIndexedBitmap(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator,
                                    bool& restart) {
  if (IsCallback) {
    Cursor->NavigateNonIndexedRecords(bitmap, nullptr, parentOperator, UserData, Callback, restart);
  } else {
    Cursor->NavigateNonIndexedRecords(bitmap, node, parentOperator, UserData, nullptr, restart);
  }
}

void TFilter::BuildIndexedBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken& /*field*/,
                                 const TExpToken* value, int32_t compareLength, bool& restart) {
  kestrova::TFilterKeyRanges(*Cursor).BuildComparison(bitmap, op, value, compareLength, restart);
}

void TFilter::BuildIndexedRangeBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken& field,
                                      const TExpToken& lowValue, const TExpToken& highValue, bool& restart) {
  kestrova::TServedCondition served;
  served.Field = &field;
  served.Between = true;
  served.Inverted = op == eoNOTBETWEEN;
  served.Values = {&lowValue, &highValue};
  kestrova::TFilterKeyRanges(*Cursor).Build(served, bitmap, restart);
}

void TFilter::BuildTextSearchBitmap(TRecordsBitmap& bitmap, uint16_t fieldNumber, const char* text, int32_t length,
                                    bool& restart) {
  const std::vector<std::string> words =
      Cursor->CreateWordsList(std::string_view(text, static_cast<std::size_t>(std::max(length, 0))));
  const uint8_t position = Cursor->IndexPosition;
  Cursor->InternalSetIndexPos(TDataCursor::TextIndexPosition);
  try {
    TPooledBitmap scratch(bitmap);
    for (const std::string& word : words) {
      // A stop word is in no record's key, and TEXTSEARCH does not ask for it: it narrows nothing.
      if (Cursor->IsTextStopWord(word)) continue;
      const bool prefix = !word.empty() && word.back() == '*';
      const std::string stem = prefix ? word.substr(0, word.size() - 1) : word;
      std::array<uint8_t, kestrova::MaxKeySize> key{};
      kestrova::MakeTextKey(fieldNumber, stem, 0, Cursor->LanguageID, Cursor->SortID, key.data());
      const int32_t length = 3 + (prefix ? static_cast<int32_t>(stem.size()) : kestrova::TextKeyWordSize);
      std::array<uint8_t, kestrova::MaxKeySize> low{};
      std::array<uint8_t, kestrova::MaxKeySize> high{};
      Cursor->BuildFieldBounds(key.data(), length, low.data(), high.data());
      Cursor->NavigateIndexedRecords(low.data(), high.data(), *scratch, restart);
      if (restart) break;
      bitmap.AndBits(*scratch);
    }
  } catch (...) {
    Cursor->InternalSetIndexPos(position);
    throw;
  }
  Cursor->InternalSetIndexPos(position);
}
