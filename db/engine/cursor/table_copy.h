// TTableCopy: one table's records, in the order of the source cursor, copied into a new table of
// the same fields: the rewrite of optimise, the copy into another database, and a statement's
// result moved out of memory. The caller's thread owns both cursors.
#pragma once

#include <cstdint>
#include <vector>

#include "db/engine/cursor/progress_report.h"
#include "db/engine/data_cursor.h"

namespace kestrova {

// Record IDs are kept, and the target's next record ID becomes the source's.
class TTableCopy {
 public:
  // asCopy: the fields a caller sees (hidden fields left out, calculated ones made stored) and
  // only the permanent indexes, when withIndexes; otherwise the table's own fields and indexes.
  TTableCopy(TDataCursor& source, TDataCursor& target, bool asCopy, bool withIndexes)
      : FSource(source), FTarget(target), FAsCopy(asCopy), FWithIndexes(withIndexes) {}

  // Creates the target table (replacing one of that name) with the target cursor's settings and
  // opens it to take the records.
  void Create();
  // Takes the open target as it is, a table of the source's own fields in their order, to take
  // the records in place of Create.
  void TakeTarget();
  // Copies every visible record from the first in the source's order, reporting its progress
  // when given a report.
  void Run(TProgressReport* progress);

 private:
  // Where a field's value may be copied as the record holds it: a number, date or time of the same
  // width in both tables, which reading and putting the field would copy unchanged.
  struct TPlainField {
    int32_t SourceOffset = 0;
    int32_t TargetOffset = 0;
    int32_t Size = 0;
  };

  // Sorts the target's fields into plain ones and those that go through the cursors.
  void PlanFields();
  void CopyRecord(std::vector<uint8_t>& from, std::vector<uint8_t>& to);

  TDataCursor& FSource;
  TDataCursor& FTarget;
  const bool FAsCopy;
  const bool FWithIndexes;
  // The source position of each target field, target position n in element n - 1.
  std::vector<int32_t> FPositions;
  std::vector<TPlainField> FPlainFields;
  // The target positions of the fields read and put through the cursors.
  std::vector<int32_t> FOtherFields;
};

}  // namespace kestrova
