// The tables of this process that a failed write left out of step: a flush wrote some of their
// records or index pages and then failed, so the files hold part of a change that only a repair
// brings together again. Such a table takes no change until it is repaired. Marked by the data
// file's name, so that every session and every later open of the table in the process finds the
// mark. Any thread.
#pragma once

#include <string>

namespace kestrova {

// Names are compared as the open-file registry compares them: trimmed, ignoring letter case, and
// in their kind of file (disk or memory).
void MarkTableNeedingRepair(const std::string& dataFileName, bool inMemory);
void ClearTableNeedingRepair(const std::string& dataFileName, bool inMemory);
bool TableNeedsRepair(const std::string& dataFileName, bool inMemory);
// The mark goes with the table's files to their new name.
void MoveTableNeedingRepair(const std::string& dataFileName, const std::string& newDataFileName, bool inMemory);

}  // namespace kestrova
