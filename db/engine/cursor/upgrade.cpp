// TDataCursor: upgrading tables of older file versions.
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

void TDataCursor::UpgradeTable(bool, bool) {
  RaiseNotAvailable("table upgrade is");
}
