// TDataCursor: importing and exporting delimited text.
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

void TDataCursor::ImportTable(const std::string&, char, int32_t) {
  RaiseNotAvailable("import is");
}

void TDataCursor::ExportTable(const std::string&, char, int32_t) {
  RaiseNotAvailable("export is");
}
