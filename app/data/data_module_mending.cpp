// The start-up's look at the pool's tables: a table whose files a crash, a power cut or a copy of
// the program stopped while it saved left out of step is repaired before anything reads it, and
// the organiser is told which table it was; one that cannot be repaired ends the start with a
// message that says what to do.
#include <exception>
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/data/table_repair_messages.h"
#include "db/components/qorvex_table.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/exceptions.h"

namespace {

// Opens the table and reads its first row, which is where the damage of a cut write shows: the
// engine's sign of the cut, a header that counts records the file does not hold, an index that
// cannot be read. True when the table opened; damage is raised; any other failure (a table held
// by another program, a missing file) is left for the main window's open to show.
bool OpensSound(TQORVEXTable& table) {
  try {
    table.Open();
    table.First();
    table.Close();
    return true;
  } catch (const EQORVEXEngineError& error) {
    try {
      table.Close();
    } catch (...) {
    }
    if (kestrova::IsTableDamage(error.ErrorCode)) throw;
    return false;
  }
}

}  // namespace

void TdmodMain::MendDamagedTables() {
  for (TQORVEXTable* table : {tblTourneys, tblPlayers, tblTeams, tblPicks2}) MendIfDamaged(*table);
}

void TdmodMain::MendIfDamaged(TQORVEXTable& table) {
  try {
    OpensSound(table);
    return;
  } catch (const EQORVEXEngineError&) {
  }
  // The repair holds the table exclusively: it fails while another program has the table open.
  // The indexes are built again from the records, since an index a cut write left behind may
  // name records that are not there or miss some that are.
  std::string reason;
  try {
    table.RepairTable(true);
    if (OpensSound(table)) {
      FPrompter.ShowWarning(kestrova::TableRepairedNotice(table.TableName()));
      return;
    }
  } catch (const std::exception& error) {
    reason = error.what();
  }
  throw Exception(kestrova::TableNotRepairedMessage(table.TableName(), reason));
}
