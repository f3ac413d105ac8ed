/*
 * Builds and keeps the bitmap of records that pass a cursor's filter, given as an expression tree
 * or a callback. Update takes the set bits of Bitmap as candidates and walks the tree: conditions
 * an index serves become key range walks, the rest are tested by reading records. Some conditions
 * on the outermost AND chain may wait instead: their nodes stay in Deferred and the records they
 * concern in Undecided, until DecideRecord tests one record or DecideAll settles them together. A
 * restart flag set on the way ends each step early, and the bitmaps of that pass are then
 * unfinished.
 */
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

// Shared by all filters and read again at each evaluation, so a change also reaches filters that
// already exist; only what their constructors derived from the mode stays as it was.
std::atomic<TFilterOptimizerMode> OptimizerMode{TFilterOptimizerMode::CostBased};

// A bitmap of the pool, given back on every exit.
class TPooledBitmap {
 public:
  // Works on a copy, so that a walk can change bits freely while the source still holds the
  // candidates to combine the result with.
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

// Clears a flag for the evaluation of a node's operands, and gives the old value back after.
class TFlagOff {
 public:
  // The old value is read before the flag is cleared. Only a reference is kept, so the flag must
  // outlive this object; nested instances restore in reverse order and end at the outermost value.
  explicit TFlagOff(bool& flag) : FFlag(flag), FSaved(flag) { FFlag = false; }
  ~TFlagOff() { FFlag = FSaved; }
  bool Saved() const { return FSaved; }
  TFlagOff(const TFlagOff&) = delete;
  TFlagOff& operator=(const TFlagOff&) = delete;

 private:
  bool& FFlag;
  const bool FSaved;
};

// Whether a condition reads nothing but the fields of the record in hand: no BLOB (opened
// through the cursor's BLOB buffers), no user function, no field of another source.
bool ReadsOnlyTheRecord(const TExpToken& root, const TDataCursor* cursor) {
  // An explicit stack, so a deep tree costs no call depth. The visiting order does not matter,
  // since a single offending node settles the answer; absent operands are pushed as null and
  // skipped.
  std::vector<const TExpToken*> pending{&root};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enUDF) return false;
    // A field without a SourceTable counts as the cursor's own. DecideRecord has only that
    // cursor's record buffer to offer, so a field of another source could not be tested there.
    if (node->NodeClass == enFIELD &&
        (node->DataType == dtBlob || (node->SourceTable != nullptr && node->SourceTable != cursor))) {
      return false;
    }
    pending.insert(pending.end(), {node->Left, node->Right, node->Third});
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
  }
  return true;
}

}  // namespace

// The operands of an AND chain in order, whatever its grouping.
void CollectAndChain(const TExpToken& node, std::vector<const TExpToken*>& leaves) {
  std::vector<const TExpToken*> pending{&node};
  while (!pending.empty()) {
    const TExpToken* at = pending.back();
    pending.pop_back();
    if (at->NodeClass == enBINARY && at->Operator == eoAND && at->Left != nullptr && at->Right != nullptr) {
      // The right operand is pushed first so that the left is popped first: both (a AND b) AND c
      // and a AND (b AND c) give the leaves a, b, c. An AND lacking an operand is itself a leaf.
      pending.push_back(at->Right);
      pending.push_back(at->Left);
    } else {
      leaves.push_back(at);
    }
  }
}

void SetFilterOptimizerMode(TFilterOptimizerMode mode) { OptimizerMode = mode; }
TFilterOptimizerMode GetFilterOptimizerMode() { return OptimizerMode; }

}  // namespace kestrova

using kestrova::TFilterOptimizerMode;
using kestrova::TFlagOff;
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
  // Without a local cursor the filter gets no Bitmap, and UpdateRecord and DeleteRecord then do
  // nothing.
  if (cursor == nullptr || cursor->GetIsRemote()) return;
  if (Expression != nullptr) {
    try {
      if (kestrova::GetFilterOptimizerMode() == TFilterOptimizerMode::IndexAlways) {
        CalculateCosts = false;
        CostBased = false;
      }
      // Costs are weighed only for a cursor on a source table that is not a result set, whatever
      // the caller asked for, and not at all in the IndexAlways mode.
      OptimizeLevel = cursor->GetExpressionOptimizeLevel(
          *Expression, CalculateCosts, CostBased && cursor->IsSourceTable && !cursor->IsResultSet);
      TDataCursor::RewriteExpression(*Expression);
    } catch (...) {
      // The destructor does not run for a constructor that throws, so an owned tree has to be
      // released here.
      if (OwnsExpression) FreeExpressionTokens(Expression);
      throw;
    }
  }
  Bitmap = GetNewRecordsBitmapInstance();
}

TFilter::~TFilter() {
  // The waiting conditions are nodes of the expression: they go first.
  ForgetUndecided();
  if (OwnsExpression) FreeExpressionTokens(Expression);
  ReturnRecordsBitmapInstance(Bitmap);
}

// Bitmap is both input and output: the bits set on entry are the candidates, and the result is a
// subset of them. After a restart its content is unfinished and must not be used as the answer.
void TFilter::Update(bool& restart) {
  ForgetUndecided();
  if (IsCallback || Expression == nullptr) {
    OptimizeLevel = olNone;
    BuildNonIndexedBitmap(*Bitmap, nullptr, eoAND, restart);
    return;
  }
  // Index walks answer for every record of the table; the candidates limit them again.
  TPooledBitmap candidates(*Bitmap);
  // Both flags hold only during this evaluation. Outside it DeferNode refuses, so no condition is
  // put off without Undecided being built afterwards.
  FMayDefer = Cursor->MayDeferFilterRecords();
  FOnAndChain = true;
  try {
    EvaluateFilter(*Bitmap, Expression, eoAND, restart);
  } catch (...) {
    FMayDefer = false;
    FOnAndChain = false;
    ForgetUndecided();
    throw;
  }
  FMayDefer = false;
  FOnAndChain = false;
  if (restart) {
    ForgetUndecided();
    return;
  }
  Bitmap->AndBits(*candidates);
  // With nothing deferred the bitmap is final, and Undecided stays null, which makes IsUndecided
  // answer false for every record.
  if (Deferred.empty()) return;
  // Every record left has passed the conditions evaluated so far and still owes the deferred ones.
  // If the indexes leave 40 of 1000 candidates, those 40 are set in both bitmaps, and Undecided
  // starts as a copy of Bitmap.
  Undecided = GetNewRecordsBitmapInstance();
  Undecided->Assign(*Bitmap);
}

bool TFilter::DefersBroadCondition(const TExpToken& node) {
  // Only a walk in file order meets the records at the cost of a read of the table: in an index's
  // order each one tested would be a read of its own.
  if (!FMayDefer || node.RecordEstimate < 0 || !Cursor->GetIsPhysicalNavigation()) return false;
  const int64_t records = Cursor->GetActualRecordCount();
  // The product is taken in 64 bits so that it cannot overflow. Were the share 4, in a table of
  // 1000 records an estimate of 250 gives 1000 and the condition waits, while 249 gives 996 and
  // its index is walked.
  if (int64_t{node.RecordEstimate} * kestrova::BroadConditionShare < records) return false;
  // EvaluateNode has cleared the flag by now and asks here only if it was set before. DeferNode
  // tests it, so it is raised for that one call and then put back.
  const bool onChain = FOnAndChain;
  FOnAndChain = true;
  const bool deferred = DeferNode(node);
  FOnAndChain = onChain;
  return deferred;
}

// True means the caller leaves its bitmap as it is: the condition narrows nothing yet. Deferred
// keeps a bare pointer to the node, so the tree must live until ForgetUndecided.
bool TFilter::DeferNode(const TExpToken& node) {
  if (!FMayDefer || !FOnAndChain || !kestrova::ReadsOnlyTheRecord(node, Cursor)) return false;
  Deferred.push_back(&node);
  return true;
}

bool TFilter::IsUndecided(int32_t recordNumber) const {
  return Undecided != nullptr && Undecided->IsBitSet(recordNumber);
}

// To be called only for a record that IsUndecided reports, since Undecided is used without a test.
// The first failing condition ends the loop; a record that passes them all simply keeps its bit in
// Bitmap.
bool TFilter::DecideRecord(uint8_t* record, int32_t recordNumber) {
  bool passes = true;
  for (const TExpToken* node : Deferred) {
    passes = kestrova::EvaluateCondition(*node, record, reinterpret_cast<intptr_t>(Cursor),
                                         TDataCursor::EvaluateFilterFieldData, Cursor->LanguageID, Cursor->SortID);
    if (!passes) break;
  }
  // Decided only once every test ran: an error leaves the record to be tested again.
  Undecided->ClearBit(recordNumber);
  if (!passes) Bitmap->ClearBit(recordNumber);
  return passes;
}

// Works on copies until the last steps, so a restart or an error leaves Bitmap and Undecided as
// they were and the records still undecided.
void TFilter::DecideAll(bool& restart) {
  if (!Undecided) return;
  TPooledBitmap passing(*Undecided);
  const bool indexes = kestrova::GetFilterOptimizerMode() != TFilterOptimizerMode::Off;
  for (const TExpToken* node : Deferred) {
    // All of them at once: an index that serves the condition answers without reading a record.
    TPooledBitmap served(*passing);
    if (indexes && BuildServedBitmap(*served, *node, restart)) {
      if (restart) return;
      (*passing).AndBits(*served);
      // Each condition narrows the same set, so the next one starts from the records that passed
      // all those before it.
      continue;
    }
    if (restart) return;
    Cursor->NavigateNonIndexedRecords(*passing, node, eoAND, UserData, nullptr, restart);
    if (restart) return;
  }
  // The undecided records are all in the bitmap: they leave it, and those that pass come back.
  Bitmap->XorBits(*Undecided);
  // With Bitmap {1,2,5,9}, Undecided {2,5,9} and passing {5}, the XOR leaves {1} and the OR gives
  // {1,5}. This relies on every undecided record being set in Bitmap too.
  Bitmap->OrBits(*passing);
  ForgetUndecided();
}

// Bitmap is not touched: records still undecided keep their bits as if they had passed. Callers
// therefore have the final bits in place already, or are about to rebuild or discard them.
void TFilter::ForgetUndecided() {
  Deferred.clear();
  if (Undecided) ReturnRecordsBitmapInstance(Undecided);
}

void TFilter::UpdateRecord(int32_t recordNumber, const uint8_t* record) {
  if (!Bitmap) return;
  // A record added since the last Update may lie past the end: number 101 grows a bitmap of 100
  // bits to 101.
  if (Bitmap->NumOfBits() < recordNumber) Bitmap->SetNumOfBits(recordNumber);
  Bitmap->SetBit(recordNumber);
  // The whole expression is tested here: the record is decided.
  if (Undecided) Undecided->ClearBit(recordNumber);
  // The record is const here, so the evaluation gets a buffer of its own. The caller's must hold
  // at least RecordBufferSize bytes.
  std::vector<uint8_t> copy(record, record + Cursor->RecordBufferSize);
  Cursor->EvaluateFilterForRecord(copy.data(), recordNumber, *Bitmap, Expression, UserData, Callback);
}

void TFilter::DeleteRecord(int32_t recordNumber) {
  if (Bitmap) Bitmap->ClearBit(recordNumber);
  // Both bits must go: one left in Undecided alone would be set again in Bitmap by the XOR in
  // DecideAll, and the deleted record would come back.
  if (Undecided) Undecided->ClearBit(recordNumber);
}

void TFilter::ResetFilterExpression(TExpToken* expression) {
  if (expression == nullptr) return;
  // Deferred points into the old tree, so it is emptied before that tree is released. Bitmap still
  // answers for the old expression until the next Update.
  ForgetUndecided();
  // Only a tree the filter owns is released: a caller's tree stays the caller's.
  if (OwnsExpression) FreeExpressionTokens(Expression);
  // OwnsExpression keeps the value given at construction, so the new tree comes under the same
  // ownership as the old one.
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
  // The index is given up when its cost exceeds the size of the candidate records. At 200 bytes a
  // record, a cost of 50000 is too much for 100 candidates (20000) but not for 300 (60000). A cost
  // of -1 is not weighed.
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

// The bitmap comes in with the candidates and goes out with the records that pass, but it may also
// hold records that were no candidates. Callers on an AND and Update itself mask the result again
// for that reason.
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
      // Sets every bit, those of non-candidates included; the masking above takes these out again.
      bitmap.SetBits();
    } else {
      bitmap.ClearBits();
    }
    return;
  }
  // The candidates are counted only when a cost is weighed against them.
  const bool weighed = node->OptimizeLevel != olNone && node->Cost != -1 &&
                       kestrova::GetFilterOptimizerMode() == TFilterOptimizerMode::CostBased;
  const TOptimizeLevel level =
      GetCostOptimizeLevel(node->OptimizeLevel, node->Cost, weighed ? bitmap.GetTotalBitsSet() : 0);
  // An OR is split only when it is optimized in full. Otherwise one side would need the records
  // read anyway, so the whole OR is tested on each record in one go.
  if (level == olNone || (node->NodeClass == enBINARY && node->Operator == eoOR &&
                          (node->OptimizeLevel != olFull ||
                           kestrova::GetFilterOptimizerMode() == TFilterOptimizerMode::Off))) {
    if (!DeferNode(*node)) BuildNonIndexedBitmap(bitmap, node, parentOperator, restart);
    return;
  }
  const bool andNode = node->NodeClass == enBINARY && node->Operator == eoAND;
  // Below anything but an AND the result is combined otherwise: no condition there may wait.
  const TFlagOff offChain(FOnAndChain);
  // An AND hands the flag on as it found it. In a AND (b OR c), a may wait but b and c may not: a
  // waiting condition leaves its candidates set as if they passed, which a NOT would turn into
  // failures and an OR would accept for good.
  if (andNode) FOnAndChain = offChain.Saved();
  if (node->NodeClass == enUNARY && node->Left != nullptr &&
      (node->Operator == eoNOT || node->Operator == eoMINUS || node->Operator == eoPLUS)) {
    TPooledBitmap operand(bitmap);
    EvaluateNode(*operand, node->Left, node->Operator, restart);
    if (restart) return;
    bitmap.Assign(*operand);
    // The flip also sets records that were no candidates: of four records with candidates {1,2,3}
    // and operand {2}, it gives {1,3,4}, and 4 goes when the caller masks the result.
    if (node->Operator == eoNOT) bitmap.NotBits();
    return;
  }
  if (andNode && node->Left != nullptr && node->Right != nullptr) {
    // True also covers a restart met on the way; in both cases the operands need no evaluation of
    // their own.
    if (EvaluateRangeOverlap(bitmap, *node, restart)) return;
    TPooledBitmap left(bitmap);
    EvaluateNode(*left, node->Left, eoAND, restart);
    if (restart) return;
    (*left).AndBits(bitmap);
    // The right side sees only what the left one kept, and its cost is weighed against that
    // smaller count. If 10 of 1000 records of 200 bytes remain, the limit falls from 200000 to
    // 2000, and an index walk costing 5000 gives way to reading the records.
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
    // All records are candidates here, because those the left side rejected are the very ones the
    // right side may still accept.
    EvaluateNode(*right, node->Right, eoOR, restart);
    if (restart) return;
    (*left).OrBits(*right);
    bitmap.Assign(*left);
    return;
  }
  if (offChain.Saved() && DefersBroadCondition(*node)) return;
  if (BuildServedBitmap(bitmap, *node, restart) || restart) return;
  // Reached when the node was rated as served by an index but none was found for it. DeferNode
  // needs the flag as it was before this node cleared it.
  FOnAndChain = offChain.Saved();
  if (!DeferNode(*node)) BuildNonIndexedBitmap(bitmap, node, parentOperator, restart);
}

// Merges range conditions of one AND chain that use the same index. For x >= 10 AND x <= 20,
// separate walks would cover everything from 10 up and everything to 20; one walk over the overlap
// covers 10 to 20. False leaves the bitmap unchanged for the ordinary evaluation.
bool TFilter::EvaluateRangeOverlap(TRecordsBitmap& bitmap, const TExpToken& node, bool& restart) {
  std::vector<const TExpToken*> leaves;
  kestrova::CollectAndChain(node, leaves);
  if (leaves.size() < 2) return false;
  const uint8_t position = Cursor->IndexPosition;
  std::vector<kestrova::TServedCondition> served(leaves.size());
  std::vector<uint8_t> indexes(leaves.size(), 0);
  try {
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      if (kestrova::FindServedCondition(*Cursor, *leaves[i], served[i]) &&
          kestrova::IsMergeableRange(*Cursor, served[i])) {
        // FindServedCondition leaves the cursor on the index it found. The position is stored plus
        // one, so that 0 can mean that the condition has no mergeable range.
        indexes[i] = static_cast<uint8_t>(Cursor->IndexPosition + 1);
      }
    }
    // The first index that serves two of the conditions answers them together.
    uint8_t chosen = 0;
    for (std::size_t i = 0; i < leaves.size() && chosen == 0; ++i) {
      // Indexes {3,1,1,3} choose 3, the first one found twice. The two conditions on 1 are then
      // evaluated singly below.
      if (indexes[i] != 0 && std::count(indexes.begin(), indexes.end(), indexes[i]) > 1) chosen = indexes[i];
    }
    if (chosen == 0) {
      Cursor->InternalSetIndexPos(position);
      return false;
    }
    std::vector<const kestrova::TServedCondition*> group;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      // The group points into served, which must not be resized until the walk is over.
      if (indexes[i] == chosen) group.push_back(&served[i]);
    }
    Cursor->InternalSetIndexPos(static_cast<uint8_t>(chosen - 1));
    TPooledBitmap overlap(bitmap);
    kestrova::TFilterKeyRanges(*Cursor).BuildOverlap(group, *overlap, restart);
    // Restored before the restart is looked at, so that this way out also leaves the cursor on its
    // own index.
    Cursor->InternalSetIndexPos(position);
    if (restart) return true;
    bitmap.AndBits(*overlap);
    for (std::size_t i = 0; i < leaves.size() && !restart; ++i) {
      if (indexes[i] == chosen) continue;
      TPooledBitmap part(bitmap);
      // A leaf may be deferred here as well; part then equals bitmap, and nothing is narrowed for
      // now.
      EvaluateNode(*part, leaves[i], eoAND, restart);
      if (restart) return true;
      (*part).AndBits(bitmap);
      bitmap.Assign(*part);
    }
  } catch (...) {
    Cursor->InternalSetIndexPos(position);
    throw;
  }
  return true;
}

// False means that no index serves the condition and the bitmap is unchanged. True with restart
// set means that the walk was cut short, so callers have to look at both.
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

// Unlike BuildServedBitmap, this does not save or restore the cursor's index position.
void TFilter::BuildIndexedBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken& /*field*/,
                                 const TExpToken* value, int32_t compareLength, bool& restart) {
  kestrova::TFilterKeyRanges(*Cursor).BuildComparison(bitmap, op, value, compareLength, restart);
}

void TFilter::BuildIndexedRangeBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken& field,
                                      const TExpToken& lowValue, const TExpToken& highValue, bool& restart) {
  kestrova::TServedCondition served;
  served.Field = &field;
  served.Between = true;
  // Any operator other than eoNOTBETWEEN is taken as a plain BETWEEN.
  served.Inverted = op == eoNOTBETWEEN;
  served.Values = {&lowValue, &highValue};
  kestrova::TFilterKeyRanges(*Cursor).Build(served, bitmap, restart);
}

// A record must contain every word, so each word's walk is ANDed in. A text with no words, or with
// stop words only, leaves the bitmap as it came.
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
      // Three bytes precede the word in the key. For data* the bounds compare 3 + 4 = 7 bytes and
      // so take in every word starting with data; a whole word is compared over the full word
      // width.
      const int32_t length = 3 + (prefix ? static_cast<int32_t>(stem.size()) : kestrova::TextKeyWordSize);
      std::array<uint8_t, kestrova::MaxKeySize> low{};
      std::array<uint8_t, kestrova::MaxKeySize> high{};
      Cursor->BuildFieldBounds(key.data(), length, low.data(), high.data());
      Cursor->NavigateIndexedRecords(low.data(), high.data(), *scratch, restart);
      // Leaves the loop rather than the method, so that the index position is still restored
      // below.
      if (restart) break;
      bitmap.AndBits(*scratch);
    }
  } catch (...) {
    Cursor->InternalSetIndexPos(position);
    throw;
  }
  Cursor->InternalSetIndexPos(position);
}
