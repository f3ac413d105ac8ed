// The record sort of a data file, which the query engine runs on its own result tables. Not
// built yet: it raises an engine error naming the table.
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"

void TDataFile::SortRecordBuffers(int32_t /*fieldCount*/, std::span<const TFieldDefinition* const> /*fields*/,
                                  bool /*caseInsensitive*/, bool /*removeDuplicates*/, intptr_t /*userData*/,
                                  bool /*grouping*/, pSortCallback /*groupCallback*/, bool /*finishing*/,
                                  pSortCallback /*finishCallback*/, bool /*filtering*/,
                                  pSortCallback /*filterCallback*/, int32_t /*maxRecords*/) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, GetProperDataDirectoryName(), GetTableName(), {}, {},
             "record sorting is not available yet");
}
