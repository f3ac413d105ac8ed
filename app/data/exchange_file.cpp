/*
 * Sets up a memory table for exchange records, loads a file into it through the table's own
 * persistence, and gathers the refusals an import can give. SetUpExchangeTable has to run first,
 * because LoadExchangeFile relies on the format attached there. A load that returns, even with
 * false, leaves the table open and persistent on the file, so CloseWithoutSaving is the way to end
 * it without writing the file back.
 */
#include "app/data/exchange_file.h"

#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"

namespace kestrova {

namespace {

// The size of the player's name in the record, as Players.Name holds it.
constexpr int PlayerNameSize = 30;

// The stream format's refusals that a file can reach, by their own messages.
const std::vector<TExchangeRefusal>& StreamRefusals() {
  static const std::vector<TExchangeRefusal> refusals = {
      {"stream: not a stream of this format", "Invalid stream format"},
      {"stream: cut short", "Stream read error"},
      {"stream: unknown field type", "Unknown field type"},
      {"stream: duplicate field name", "Duplicate field name"},
      {"stream: field name missing", "Field name missing"},
      {"stream: invalid field size", "Invalid field size"},
  };
  return refusals;
}

}  // namespace

void SetUpExchangeTable(TrvxMemTable& table, TrvxCustomStreamFormat& format) {
  for (const TExchangeFieldInfo& info : ExchangeFields()) {
    TField* field = CreateFieldOfType(info.Type, table, info.Name);
    // Named after the table, as a stored field would be.
    field->SetName(table.Name() + info.Name);
    if (info.Type == ftString) field->SetSize(PlayerNameSize);
    field->SetDisplayWidth(info.Type == ftString ? PlayerNameSize : 10);
    field->SetDataSet(&table);
  }
  table.SetPersistentFormat(&format);
  table.SetPersistentBackup(false);
}

bool LoadExchangeFile(TrvxMemTable& table, const std::string& path) {
  try {
    // Persistence goes off before Close, so rows from an earlier load are not written to the file
    // they came from.
    table.SetPersistent(false);
    table.Close();
    table.SetPersistentFile(path);
    table.SetPersistent(true);
    table.Open();
    return table.RecordCount() > 0;
  } catch (...) {
    CloseWithoutSaving(table);
    throw;
  }
}

void CloseWithoutSaving(TrvxMemTable& table) noexcept {
  table.SetPersistent(false);
  // Cancel has a try of its own so that Close still runs when it fails.
  try {
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
  } catch (...) {
  }
  try {
    table.Close();
  } catch (...) {
  }
}

const std::vector<TExchangeRefusal>& ExchangeImportRefusals() {
  // Built once, on the first call, from a copy, so the stream list itself stays as it is.
  static const std::vector<TExchangeRefusal> refusals = [] {
    std::vector<TExchangeRefusal> all = StreamRefusals();
    all.push_back({"no records", NoRecordsMessage});
    const std::vector<TExchangeRefusal>& checks = ExchangeCheckRefusals();
    all.insert(all.end(), checks.begin(), checks.end());
    return all;
  }();
  return refusals;
}

}  // namespace kestrova
