// Reading every row of a dataset for a list or a grid without disturbing it: the scan moves the
// cursor from the first row to the last with the controls disabled and puts it back on the row
// it stood on. While a scan runs, the program's data-aware lists and grids ignore the events it
// causes, so two of them on one dataset never keep rescanning each other. User-interface thread.
#pragma once

#include <functional>

class TDataSet;

namespace kestrova {

// Requires: the dataset is open and browsing (a row being edited would be posted by moving).
// Calls row() once per row, in order, with the row current.
void ScanDataSet(TDataSet& dataSet, const std::function<void()>& row);

// A scan is running (its events are to be ignored by the lists and grids).
bool DataSetScanRunning();

// Runs a move of a dataset's cursor that changes no data (GotoBookmark, Locate) for a list or a
// grid: meanwhile the lists and grids take the dataset's change events as scrolls and read no
// rows again.
void MoveQuietly(const std::function<void()>& move);
// A quiet move is running.
bool DataSetMoveRunning();

}  // namespace kestrova
