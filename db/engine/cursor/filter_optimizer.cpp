// TDataCursor: the filter optimiser's side of the cursor: which conditions an index serves, what
// they are estimated to select and cost, the re-ordering of AND chains so that the cheapest
// condition goes first, the choice of an index for a field, the bounds of the keys whose first
// field holds a value, and the count of the entries between two keys.
#include <algorithm>
#include <array>
#include <cmath>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/cursor/filter_key_ranges.h"
#include "db/engine/cursor/handed_rating.h"
#include "db/engine/index_keys.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token.h"
#include "db/support/expr/filter_rewriting.h"

using kestrova::IsTreePageAt;
using kestrova::TPageHolder;

namespace {

// Sets the estimate and level of a node that an index can serve.
void RateServed(TExpToken& node, bool calculateCosts, bool costBased, int32_t estimate, int32_t keySize,
                int32_t recordCount) {
  if (!calculateCosts) {
    node.OptimizeLevel = olFull;
    return;
  }
  node.RecordEstimate = estimate;
  node.Cost = estimate * keySize;
  node.OptimizeLevel = olFull;
  if (costBased && estimate > static_cast<int32_t>(std::trunc(recordCount * 0.9))) {
    node.OptimizeLevel = olNone;
    node.OptimizeDeferred = true;
  }
}

void Promote(TExpToken& node) {
  node.OptimizeLevel = olFull;
  node.OptimizeDeferred = false;
}

// The rating handed over, if any: only the thread's own, and only for the next top-level rating.
struct THandedOver {
  const TDataCursor* Cursor = nullptr;
  const TExpToken* Tree = nullptr;
  bool CalculateCosts = false;
  bool CostBased = false;
};
thread_local THandedOver HandedOver;
// The cursor of the hand-over in force, and how many hand-overs the thread has begun.
thread_local const TDataCursor* HandedCursor = nullptr;
thread_local uint64_t HandOvers = 0;
// Set while a rating runs: the ratings of the nodes below it are not top-level ones.
thread_local int32_t RatingDepth = 0;

class TRatingDepth {
 public:
  TRatingDepth() { ++RatingDepth; }
  ~TRatingDepth() { --RatingDepth; }
  TRatingDepth(const TRatingDepth&) = delete;
  TRatingDepth& operator=(const TRatingDepth&) = delete;
};

}  // namespace

namespace kestrova {

THandedRating::THandedRating(const TDataCursor& cursor, const TExpToken& tree, bool calculateCosts, bool costBased) {
  HandedOver = {&cursor, &tree, calculateCosts, costBased};
  HandedCursor = &cursor;
  ++HandOvers;
}

THandedRating::~THandedRating() {
  HandedOver = {};
  HandedCursor = nullptr;
}

uint64_t HandOversBegun() { return HandOvers; }

bool HandedRightAfter(const TDataCursor& cursor, uint64_t begun) {
  return HandedCursor == &cursor && HandOvers == begun + 1;
}

bool TakeHandedRating(const TDataCursor& cursor, const TExpToken& tree, bool calculateCosts, bool costBased) {
  const THandedOver handed = HandedOver;
  HandedOver = {};
  return handed.Cursor == &cursor && handed.Tree == &tree && handed.CalculateCosts == calculateCosts &&
         handed.CostBased == costBased;
}

}  // namespace kestrova

bool TDataCursor::ChangeToIndexForField(uint16_t fieldNumber, bool caseInsensitive, bool anyCase) {
  TFieldDefinition field{};
  if (!GetPhysicalFieldDefinitionByNumber(fieldNumber, field)) return false;
  const uint8_t first = Table->GetNoPrimaryIndex() ? 1 : 0;
  for (uint8_t slot = first; slot <= GetIndexCount(); ++slot) {
    TIndexDefinition definition{};
    GetIndexDefinition(slot, definition);
    if (definition.KeyFields[0] != fieldNumber) continue;
    if (anyCase || (definition.CaseInsensitive != 0) == caseInsensitive || field.DataType != dtString) {
      InternalSetIndexPos(slot);
      return true;
    }
  }
  return false;
}

void TDataCursor::FillIndexBound(uint8_t* key, int32_t position, bool high) const {
  const int32_t size = std::min<int32_t>(KeySize, kestrova::MaxKeySize);
  position = std::max(position, 0);
  int32_t start = 0;
  for (int32_t i = 0; i < KeyFieldCount && start < size; ++i) {
    const TFieldDefinition& field = KeyFieldDefinitions[static_cast<std::size_t>(i)];
    const int32_t end = std::min(start + 1 + GetIndexedSize(field), size);
    // Without a language a descending index compares every byte reversed and a descending field
    // holds inverted bytes; with one each field is compared under its own direction.
    const bool reversed = Descending != 0 || (LanguageID != 0 && DescendingFields[static_cast<std::size_t>(i)] != 0);
    const bool highest = high != reversed;
    // Under a language the empty text (zero bytes) is the lowest and the last character of the
    // collation the highest.
    const uint8_t valueByte =
        !highest ? 0x00 : (LanguageID != 0 && field.DataType == dtString ? CollationMap[255] : 0xFF);
    for (int32_t at = std::max(position, start); at < end; ++at) key[at] = at == start ? (highest ? 0xFF : 0x00) : valueByte;
    start = end;
  }
  const uint8_t tail = (high != (Descending != 0)) ? 0xFF : 0x00;
  for (int32_t at = std::max(position, start); at < size; ++at) key[at] = tail;
}

void TDataCursor::BuildFieldBounds(const uint8_t* fieldKey, int32_t length, uint8_t* lowKey,
                                   uint8_t* highKey) const {
  length = std::clamp<int32_t>(length, 0, std::min<int32_t>(KeySize, kestrova::MaxKeySize));
  std::copy_n(fieldKey, length, lowKey);
  std::copy_n(fieldKey, length, highKey);
  FillIndexBound(lowKey, length, false);
  FillIndexBound(highKey, length, true);
}

TDataType TDataCursor::GetIndexFieldDataType(int32_t position) const {
  if (IndexPosition == TextIndexPosition) {
    if (position <= 3) return dtWord;
    return position <= 64 ? dtString : dtInteger;
  }
  int32_t start = 0;
  for (int32_t i = 0; i < KeyFieldCount; ++i) {
    const TFieldDefinition& field = KeyFieldDefinitions[static_cast<std::size_t>(i)];
    const int32_t end = start + 1 + GetIndexedSize(field);
    if (position <= end) return field.DataType;
    start = end;
  }
  return dtUnknown;
}

int32_t TDataCursor::CountIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, bool& restart) {
  if (CompareKeys(lowKey, highKey, KeySize) > 0) return 0;
  const int32_t firstNumber = GetIndexEdgeNumber(lowKey, true, restart);
  if (restart) return 0;
  const int32_t lastNumber = GetIndexEdgeNumber(highKey, false, restart);
  if (restart || firstNumber <= 0 || lastNumber <= 0) return 0;
  return std::max(lastNumber - firstNumber + 1, 0);
}

int32_t TDataCursor::GetOptimizationCount(TExpOperator op, const TExpToken& field, const TExpToken* value,
                                          int32_t compareLength) {
  // Counting reads index pages, which takes the table's read lock; rating a new filter or a
  // query's condition runs outside any reading operation, so the count gives the lock back
  // itself on every path.
  return ReadOperation(false, [&] {
    for (int32_t attempt = 0;; ++attempt) {
      bool restart = false;
      const int32_t count = kestrova::TFilterKeyRanges(*this).Count(op, field, value, compareLength, restart);
      if (!restart) return count;
      if (attempt >= kestrova::MaxFilterRestarts) RaiseCursorError(QORVEX_LOCKTIMEOUT);
    }
  });
}

TOptimizeLevel TDataCursor::GetExpressionOptimizeLevel(TExpToken& node, bool calculateCosts, bool costBased) {
  // The same tree rated a moment ago with the same arguments still holds that rating.
  if (RatingDepth == 0 && kestrova::TakeHandedRating(*this, node, calculateCosts, costBased)) return node.OptimizeLevel;
  const TRatingDepth depth;
  const uint8_t position = IndexPosition;
  try {
    node.OptimizeLevel = olNone;
    node.RecordEstimate = -1;
    node.Cost = -1;
    node.OptimizeDeferred = false;
    const int32_t recordCount = OpenTable().GetActualRecordCount();
    kestrova::TServedCondition served;
    if (node.NodeClass == enUNARY && (node.Operator == eoNOT || node.Operator == eoMINUS || node.Operator == eoPLUS) &&
        node.Left != nullptr) {
      GetExpressionOptimizeLevel(*node.Left, calculateCosts, costBased);
      node.OptimizeLevel = node.Left->OptimizeLevel;
      node.RecordEstimate = node.Left->RecordEstimate;
      node.Cost = node.Left->Cost;
    } else if (node.NodeClass == enBINARY && (node.Operator == eoAND || node.Operator == eoOR) && node.Left != nullptr &&
               node.Right != nullptr) {
      TExpToken& left = *node.Left;
      TExpToken& right = *node.Right;
      TOptimizeLevel g = GetExpressionOptimizeLevel(left, calculateCosts, costBased);
      TOptimizeLevel h = GetExpressionOptimizeLevel(right, calculateCosts, costBased);
      if (left.RecordEstimate >= 0 && right.RecordEstimate >= 0) {
        node.RecordEstimate = node.Operator == eoAND ? std::min(left.RecordEstimate, right.RecordEstimate)
                                                     : std::max(left.RecordEstimate, right.RecordEstimate);
      }
      node.Cost = left.Cost == -1 || right.Cost == -1 ? -1 : left.Cost + right.Cost;
      if (costBased) {
        if (g == olFull && h == olNone && right.OptimizeDeferred) {
          Promote(right);
          h = olFull;
        } else if (g == olNone && left.OptimizeDeferred && h == olFull) {
          Promote(left);
          g = olFull;
        }
      }
      if (node.Operator == eoOR) {
        node.OptimizeLevel = g == olFull && h == olFull ? olFull : olNone;
      } else if (g == olFull && h == olFull) {
        node.OptimizeLevel = olFull;
      } else if (g != olNone && h != olFull) {
        node.OptimizeLevel = olPartial;
      } else if (h != olNone) {
        // The index-served operand goes to the left, where it is evaluated first.
        node.OptimizeLevel = olPartial;
        ReverseBinaryTokens(node);
      }
    } else if (kestrova::FindServedCondition(*this, node, served)) {
      if (served.TextSearch || !calculateCosts) {
        // Without costs only the level counts: counting the keys of a range (a join filter's,
        // rebuilt for every driving row) would walk the index for an estimate nobody reads.
        node.OptimizeLevel = olFull;
      } else {
        int32_t estimate = 0;
        if (served.Values.empty()) {
          estimate = GetOptimizationCount(served.Operator, *served.Field, nullptr, served.CompareLength);
        } else if (node.Operator == eoBETWEEN || node.Operator == eoNOTBETWEEN) {
          estimate = std::min(GetOptimizationCount(eoLE, *served.Field, served.Values[1], 0),
                              GetOptimizationCount(eoGE, *served.Field, served.Values[0], 0));
        } else {
          estimate = -1;
          for (const TExpToken* value : served.Values) {
            const int32_t count = GetOptimizationCount(served.Operator, *served.Field, value, served.CompareLength);
            estimate = estimate < 0 ? count : std::min(estimate, count);
          }
        }
        RateServed(node, calculateCosts, costBased, estimate, KeySize, recordCount);
      }
    }
  } catch (...) {
    InternalSetIndexPos(position);
    throw;
  }
  InternalSetIndexPos(position);
  return node.OptimizeLevel;
}

TExpToken* TDataCursor::CompareCosts(TExpToken* a, TExpToken* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (a->Cost != -1 && b->Cost != -1) return b->Cost < a->Cost ? b : a;
  if ((a->OptimizeLevel == olNone && b->OptimizeLevel != olNone) ||
      (a->OptimizeLevel == olPartial && b->OptimizeLevel == olFull)) {
    return b;
  }
  return a;
}

TExpToken* TDataCursor::GetSmallestCost(TExpToken& parent, TExpToken& node) {
  node.Parent = &parent;
  node.Depth = parent.Depth + 1;
  if (node.NodeClass != enBINARY || node.Operator != eoAND || node.Left == nullptr || node.Right == nullptr) {
    return &node;
  }
  TExpToken* left = GetSmallestCost(node, *node.Left);
  TExpToken* right = GetSmallestCost(node, *node.Right);
  return CompareCosts(left, right);
}

void TDataCursor::RewriteExpression(TExpToken& node) {
  if (node.Depth == 0) node.Depth = 1;
  if (node.NodeClass != enBINARY || node.Operator != eoAND || node.Left == nullptr || node.Right == nullptr) return;
  TExpToken* leftMin = GetSmallestCost(node, *node.Left);
  TExpToken* rightMin = GetSmallestCost(node, *node.Right);
  TExpToken* best = CompareCosts(leftMin, rightMin);
  if (best == leftMin) {
    if (rightMin->Depth < leftMin->Depth) {
      SwitchTokens(*leftMin, *rightMin);
      ReverseBinaryTokens(node);
    }
  } else if (leftMin->Depth < rightMin->Depth && leftMin->Parent != rightMin->Parent) {
    SwitchTokens(*leftMin, *rightMin);
  } else {
    ReverseBinaryTokens(node);
  }
  node.Left->Depth = node.Depth + 1;
  node.Right->Depth = node.Depth + 1;
  RewriteExpression(*node.Left);
  RewriteExpression(*node.Right);
}

TOptimizeLevel TDataCursor::EvaluateOptimizeLevels(TOptimizeLevel a, TOptimizeLevel b) {
  if (a == olNone && b == olNone) return olNone;
  if (a == olFull && b == olFull) return olFull;
  return olPartial;
}
