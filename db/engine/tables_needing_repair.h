// The tables of this process that a failed write left out of step: a flush wrote some of their
// records or index pages and then failed, so the files hold part of a change that only a repair
// brings together again. Such a table takes no change until it is repaired. A mark names the
// table's data file itself, not a path to it: every session and every later open of the table in
// the process finds it, by whatever path reaches the file (a link, any spelling of its folders,
// another name after a rename), while a table whose files were made anew since (deleted and
// created again, created again over the old ones, replaced by other files) is another table.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/abstract_file.h"

namespace kestrova {

// A table as a mark names it: its data file, and the creation stamp of that file's header,
// which tells a table created again in the same file from the one marked.
struct TTableIdentity {
  TFileIdentity File;
  uint32_t Creation = 0;
};

// Whether any table is marked. Every change of every table asks first: with none marked, the
// answer costs no lock.
bool AnyTableNeedsRepair();
// dataFileName is a name that leads to the data file now. The mark holds a disk file open (see
// OSFileHold) for as long as it lasts, so that no file made later takes the marked one's identity.
void MarkTableNeedingRepair(const TTableIdentity& table, const std::string& dataFileName);
// Costs one lookup of the table's file, however many tables are marked: every change asks it.
bool TableNeedsRepair(const TTableIdentity& table);
// The marks of files that no name leads to any more (deleted, here or by another program) go, with
// their holds: a look at every marked file, for a table's open or creation, not for a change.
void ForgetMarksOfUnnamedFiles();
// Every mark of the file goes, whatever creation it names.
void ClearTableNeedingRepair(const TFileIdentity& file);
// The marks of a file go with it to the file that a move made of it, under newDataFileName: a
// rename across file systems copies the file.
void MoveTableNeedingRepair(const TFileIdentity& from, const TFileIdentity& to, const std::string& newDataFileName);

}  // namespace kestrova
