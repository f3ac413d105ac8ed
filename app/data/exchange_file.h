// The ".KVX" exchange file as the program reads it: the memory table it is loaded into, the load
// itself and the refusals the import can give. The data module's import, the import's fuzz target
// and the test of its corpus all load a file through here. One thread at a time, with the table.
#pragma once

#include <string>
#include <vector>

#include "app/pool/exchange_check.h"

class TrvxCustomStreamFormat;
class TrvxMemTable;

namespace kestrova {

// The first words of the import's message for a file that holds no record.
inline constexpr char NoRecordsMessage[] = "No valid records found in ";

// Gives a memory table without fields the exchange record's 67 persistent fields and the format
// its persistent file is written and read through, with no backup of a replaced file.
void SetUpExchangeTable(TrvxMemTable& table, TrvxCustomStreamFormat& format);

// Loads the exchange file at path (UTF-8) into a table set up by SetUpExchangeTable: the table is
// closed and opened again persistent on the file, which rebuilds its fields from the file's own.
// Whether the file holds a record; a missing file holds none. The stream format's refusal is
// raised, the table then closed and not persistent.
bool LoadExchangeFile(TrvxMemTable& table, const std::string& path);

// Closes a persistent table without writing its file, whatever state a failure left it in.
void CloseWithoutSaving(TrvxMemTable& table) noexcept;

// Every refusal the import can give, each known by a part of its message: the stream format's
// (by their own messages), a file without records, and the checks of the record.
const std::vector<TExchangeRefusal>& ExchangeImportRefusals();

}  // namespace kestrova
