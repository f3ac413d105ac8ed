// What a creation cut off before its last write leaves of a table's data file. A creation writes
// the data file's header last (TDataTable::WriteCreatedFiles): until then the file holds no bytes,
// or a header of zeros with the table's field definitions behind it and nothing more. Such a file
// holds no record, so nothing is lost when it counts as no table: a creation takes its place, and
// an open finds no table there. Any other data file, however damaged its header, is a table: one
// that holds records is for the repair to mend, never for a creation to replace. Any thread.
#pragma once

#include <string>

namespace kestrova {

// Whether the data file at path holds only what a cut creation leaves. False when there is no
// such file or it cannot be read: what cannot be looked at is never taken for no table.
bool IsUnfinishedCreation(const std::string& path);

}  // namespace kestrova
