// TFilter, one filter of a cursor: an expression or a record callback, the bitmap of the records
// that pass it, and whether it takes part in the cursor's visible records; with the set-wise
// evaluation that serves conditions from indexes where it can. Owned by its cursor and used by
// the cursor's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/support/qorvexcn.h"

class TDataCursor;
class TExpToken;
class TRecordsBitmap;

namespace kestrova {

// How filters use indexes: never (every condition read record by record, for tests and
// benchmarks), wherever an index serves a condition (no cost rules), or by estimated costs.
enum class TFilterOptimizerMode : uint8_t { Off, IndexAlways, CostBased };
void SetFilterOptimizerMode(TFilterOptimizerMode mode);
TFilterOptimizerMode GetFilterOptimizerMode();

// An index-served condition that passes at least one record in this many, on a walk in file
// order, waits to be tested on the records met, like a condition no index serves: the walk's
// first rows then come at once, and reading the records that pass touches nearly every block of
// the file anyway. Counts and positions asked for later still take its records from the index.
inline constexpr int64_t BroadConditionShare = 16;

// How often a bitmap build starts again after other programs changed the table before the
// filter gives up with 10249.
inline constexpr int32_t MaxFilterRestarts = 100;

}  // namespace kestrova

class TFilter {
 public:
  // An expression filter on a local cursor is rated and re-ordered by the optimiser; a local
  // cursor's filter takes a bitmap from the process-wide pool.
  TFilter(TDataCursor* cursor, TExpToken* expression, bool ownsExpression, bool evaluateLast, bool calculateCosts,
          bool costBased, intptr_t userData, pFilterFunction callback);
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;
  // Releases an owned expression and gives the bitmap back to the pool.
  ~TFilter();

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }
  // Narrows the bitmap, which holds the candidate records, to those that pass; restart tells
  // that a read found the table changed.
  void Update(bool& restart);
  void UpdateRecord(int32_t recordNumber, const uint8_t* record);
  void DeleteRecord(int32_t recordNumber);

  // Conditions of the filter's top AND chain that no index serves may wait until the cursor
  // meets their records: the bitmap then holds the records that pass the rest, and Undecided
  // those of them whose waiting conditions are not tested yet.
  bool HasUndecided() const { return Undecided != nullptr; }
  bool IsUndecided(int32_t recordNumber) const;
  // Tests the waiting conditions on the record (its bytes as stored, read only); a record that
  // fails leaves the bitmap. Whether it passes.
  bool DecideRecord(uint8_t* record, int32_t recordNumber);
  // Tests every undecided record, in file order; restart tells that a read found the table changed.
  void DecideAll(bool& restart);
  // Forgets the waiting conditions; the bitmap then means nothing until the next Update.
  void ForgetUndecided();
  // Takes a new tree in place of the old (released only when owned) and rates it.
  void ResetFilterExpression(TExpToken* expression);

  // The bitmap holds the candidates on entry and those that pass on return.
  void EvaluateFilter(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator, bool& restart);
  void BuildNonIndexedBitmap(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator,
                             bool& restart);
  // The entries of the index the caller chose that the comparison of the field with the value
  // (nullptr: a blank test) selects.
  void BuildIndexedBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken& field, const TExpToken* value,
                          int32_t compareLength, bool& restart);
  void BuildIndexedRangeBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken& field,
                               const TExpToken& lowValue, const TExpToken& highValue, bool& restart);
  // The records whose field contains every word of the text, through the full-text index.
  void BuildTextSearchBitmap(TRecordsBitmap& bitmap, uint16_t fieldNumber, const char* text, int32_t length,
                             bool& restart);
  // The level to use for a node whose candidates are count records: none when reading them is
  // cheaper than the index walk.
  TOptimizeLevel GetCostOptimizeLevel(TOptimizeLevel level, int32_t cost, int32_t count) const;

  // Not owned: the cursor owns its filters.
  TDataCursor* const Cursor;
  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;
  intptr_t UserData = 0;
  pFilterFunction Callback = nullptr;
  std::unique_ptr<TRecordsBitmap> Bitmap;
  bool Active = false;
  bool IsCallback = false;
  TOptimizeLevel OptimizeLevel = olNone;
  bool EvaluateLast = false;
  bool CalculateCosts = false;
  bool CostBased = false;
  int32_t RemoteHandle = 0;
  // The waiting conditions (nodes of Expression) and their undecided records.
  std::vector<const TExpToken*> Deferred;
  std::unique_ptr<TRecordsBitmap> Undecided;

 private:
  // Leaves the node to be tested when its records are met, when the update allows that and the
  // node lies on the top AND chain; false when it must be evaluated now.
  bool DeferNode(const TExpToken& node);
  // Leaves an index-served condition of the top AND chain that passes a broad share of the table
  // to be tested on the records met; false when it is built from its index now.
  bool DefersBroadCondition(const TExpToken& node);
  void EvaluateNode(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator, bool& restart);
  // Builds the node's records from the index that serves it; false when none does.
  bool BuildServedBitmap(TRecordsBitmap& bitmap, const TExpToken& node, bool& restart);
  // An AND chain with two or more range conditions that one index serves: those are answered by
  // one walk of their ranges' overlap, and the other conditions narrow the result in chain
  // order. False (nothing evaluated) when no index serves two of them.
  bool EvaluateRangeOverlap(TRecordsBitmap& bitmap, const TExpToken& node, bool& restart);

  // Set while Update may leave conditions waiting, and while the node evaluated lies on the top
  // AND chain, where the result is the candidates narrowed by each condition in turn.
  bool FMayDefer = false;
  bool FOnAndChain = false;
};
