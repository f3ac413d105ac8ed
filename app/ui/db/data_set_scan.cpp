/*
 * Walks a dataset and restores its cursor, keeping depth counters that listeners can query
 * meanwhile.
 */
#include "app/ui/db/data_set_scan.h"

#include "platform/data/data_set.h"

namespace kestrova {

namespace {

// Depths, not flags: a nested scan ending takes 2 to 1, so the outer still counts as running.
int ScanDepth = 0;
int MoveDepth = 0;

}  // namespace

bool DataSetScanRunning() { return ScanDepth > 0; }

bool DataSetMoveRunning() { return MoveDepth > 0; }

void MoveQuietly(const std::function<void()>& move) {
  ++MoveDepth;
  try {
    move();
  } catch (...) {
    --MoveDepth;
    throw;
  }
  --MoveDepth;
}

void ScanDataSet(TDataSet& dataSet, const std::function<void()>& row) {
  ++ScanDepth;
  const TBookmark mark = dataSet.GetBookmark();
  dataSet.DisableControls();
  try {
    try {
      dataSet.First();
      while (!dataSet.Eof()) {
        row();
        dataSet.Next();
      }
    } catch (...) {
      if (!mark.empty() && dataSet.BookmarkValid(mark)) dataSet.GotoBookmark(mark);
      throw;
    }
    if (!mark.empty() && dataSet.BookmarkValid(mark)) {
      dataSet.GotoBookmark(mark);
    } else {
      // The marked row is gone, or there was no mark.
      dataSet.First();
    }
  } catch (...) {
    dataSet.EnableControls();
    --ScanDepth;
    throw;
  }
  // Enabled before the depth falls, so events this releases still count as the scan's.
  dataSet.EnableControls();
  --ScanDepth;
}

}  // namespace kestrova
