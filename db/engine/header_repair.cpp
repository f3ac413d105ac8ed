// The repair of the table files' headers, which table verification and repair run. Not built
// yet: each raises an engine error naming the table.
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/support/errors.h"

namespace {

[[noreturn]] void RaiseRepairNotAvailable(const TDataTable* table, const std::string& fileName) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, table != nullptr ? table->GetProperDataDirectoryName() : std::string(),
             table != nullptr ? table->TableName : fileName, {}, {}, "header repair is not available yet");
}

}  // namespace

bool TDataFile::RepairHeader(TDataCursor* /*cursor*/, bool /*verifyOnly*/) {
  RaiseRepairNotAvailable(Table, FileName);
}

bool TIndexFile::RepairHeader(TDataCursor* /*cursor*/, bool /*verifyOnly*/) {
  RaiseRepairNotAvailable(Table, FileName);
}

