// TFilter, one filter of a cursor: an expression or a record callback, the bitmap of the records
// that pass it, and whether it takes part in the cursor's visible records. Owned by its cursor
// and used by the cursor's thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "db/support/qorvexcn.h"

class TDataCursor;
class TRecordsBitmap;

class TFilter {
 public:
  // A local cursor's filter takes a bitmap from the process-wide pool.
  TFilter(TDataCursor* cursor, bool ownsExpression, bool evaluateLast, bool calculateCosts, bool costBased,
          intptr_t userData, pFilterFunction callback);
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;
  // Gives the bitmap back to the pool.
  ~TFilter();

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }
  // Narrows the bitmap, which holds the candidate records, to those that pass; restart tells
  // that a read found the table changed. Not available yet.
  void Update(bool& restart);
  void UpdateRecord(int32_t recordNumber, const uint8_t* record);
  void DeleteRecord(int32_t recordNumber);

  // Not owned: the cursor owns its filters.
  TDataCursor* const Cursor;
  bool OwnsExpression = false;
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
};
