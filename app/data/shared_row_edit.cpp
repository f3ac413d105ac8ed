#include "app/data/shared_row_edit.h"

#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/exceptions.h"
#include "platform/data/data_set.h"

namespace kestrova {

void EditSharedRow(TDataSet& table, const std::string& what, bool plural) {
  try {
    table.Edit();
  } catch (const EQORVEXEngineError& error) {
    if (error.ErrorCode != QORVEX_RECLOCKFAILED) throw;
    // The engine names a table and "another user"; the user knows a window in another copy.
    throw EDatabaseError(what + (plural ? " are" : " is") +
                         " open in another copy of Kestrova. Close it there and try again.\n\n" + error.what());
  }
}

}  // namespace kestrova
