// The conditions of a filter that an index serves, and the record bitmaps of the entries of the
// cursor's current index that such a condition selects, under the expression language's own
// rules (a NULL text is the empty text; other NULLs compare false). Used by the filter
// optimiser and TFilter on the cursor's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "db/support/qorvexcn.h"

class TDataCursor;
class TExpToken;
class TRecordsBitmap;

namespace kestrova {

// A condition that an index can serve: the operator on the field's values (eoISBLANK and
// eoNOTBLANK for comparisons with a NULL constant; eoEQ for lists), its constants in order (one
// for a comparison, the list values, or the low and high bound), a prefix length, and whether
// the selected entries are inverted (eoNE, eoNOTIN, eoNOTBETWEEN).
struct TServedCondition {
  TExpOperator Operator = eoNOTDEFINED;
  const TExpToken* Field = nullptr;
  std::vector<const TExpToken*> Values;
  int32_t CompareLength = 0;
  bool Between = false;
  bool Inverted = false;
  bool CaseInsensitive = false;
  bool AnyCase = false;
  bool TextSearch = false;
};

// Whether an index serves the node; when it does, fills served and makes that index the cursor's
// current one (the caller restores the position).
bool FindServedCondition(TDataCursor& cursor, const TExpToken& node, TServedCondition& served);

// Whether a served condition is one key range less some keys of single values, so that the
// conditions of one index and-ed together can be answered by one walk of the ranges' overlap.
bool IsMergeableRange(const TDataCursor& cursor, const TServedCondition& served);

class TFilterKeyRanges {
 public:
  explicit TFilterKeyRanges(TDataCursor& cursor) : FCursor(cursor) {}

  // The records whose entry in the current index passes the condition; bitmap is resized to the
  // table's slots by the caller. restart: a page fetch found the table changed.
  void Build(const TServedCondition& served, TRecordsBitmap& bitmap, bool& restart);
  // The entries that op with the value (nullptr or a NULL constant: a blank test) selects.
  void BuildComparison(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken* value, int32_t compareLength,
                       bool& restart);
  // The records that pass every one of the conditions (IsMergeableRange, all served by the
  // current index): the overlap of their key ranges is walked once, whatever each range's size.
  void BuildOverlap(const std::vector<const TServedCondition*>& conditions, TRecordsBitmap& bitmap, bool& restart);
  // Estimates op with the value: the entries of its main key range.
  int32_t Count(TExpOperator op, const TExpToken& field, const TExpToken* value, int32_t compareLength,
                bool& restart);

 private:
  // The first key field's indicator and prepared value of the constant (NULL for nullptr).
  int32_t PrepareFieldKey(const TExpToken* value, uint8_t* fieldKey) const;
  // The main key range of the operator: EQ its value, GE and GT from the value on in value
  // order, LE and LT up to it (NULLs, which sort as the lowest values, included).
  void MainRange(TExpOperator op, const TExpToken* value, int32_t compareLength, uint8_t* low, uint8_t* high) const;
  void Scan(TExpOperator op, const TExpToken* value, int32_t compareLength, TRecordsBitmap& bitmap, bool& restart);
  // Clears in bitmap the records whose keys lie in both [low, high] and [limitLow, limitHigh].
  void ClearKeys(const uint8_t* low, const uint8_t* high, const uint8_t* limitLow, const uint8_t* limitHigh,
                 TRecordsBitmap& bitmap, bool& restart);

  TDataCursor& FCursor;
};

}  // namespace kestrova
