// Reading the record of a loaded ".KVX" exchange table: its fields and values are checked before
// any of them may reach a player's bracket. Used by the data module's import and by the import's
// fuzz target. One thread at a time, with the table.
#pragma once

#include <cstdint>
#include <string>

#include "app/pool/exchange_check.h"

class TDataSet;

namespace kestrova {

// The number of the play-in region's 16-seed slot from the bracket editor's label name
// ("TeamText2", "TeamText18", "TeamText34", "TeamText50"); 2 for anything else.
int32_t PlayInSlotNumber(const std::string& slotLabel);

// Takes the first record of an open table that a file was loaded into. Empty when the table has
// exactly the exchange fields and the record is a complete, consistent bracket for the tournament;
// otherwise the reason, and values are not to be used. Requires: the table holds a record.
std::string ReadExchangeRecord(TDataSet& table, bool playInEnabled, int32_t playInSlot, TExchangeValues& values);

}  // namespace kestrova
