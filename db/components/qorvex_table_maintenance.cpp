// The table component's whole-table operations (emptying, deleting, renaming, copying,
// optimising, verifying, repairing, upgrading, importing and exporting) and the relays of their
// engine callbacks to the component's events.
#include <algorithm>
#include <vector>

#include "db/components/qorvex_table.h"
#include "db/engine/data_cursor.h"
#include "platform/io/strings.h"

namespace {

// Runs operations on a whole table by passing WithCursor a short action that calls the engine's
// cursor. Where an operation reports progress or log lines, the action first registers static
// relays with this table's address as user data, then starts the work. The relays turn that
// address back into the table and raise the matching event. Most operations insist on a closed
// table; emptying, copying, importing and exporting also accept an open one.
constexpr std::size_t MaxNameLength = 255;

// Limits a name to 255 bytes: one of 300 loses its last 45, and a shorter one passes unchanged. No
// error is raised for the cut.
std::string Cut(const std::string& text) {
  return text.substr(0, std::min(text.size(), MaxNameLength));
}

// A null list and an empty one give the same empty result, so callers may leave the field names
// out. The strings are copied in list order.
std::vector<std::string> Names(const TStrings* list) {
  std::vector<std::string> names;
  if (list == nullptr) return names;
  names.reserve(static_cast<std::size_t>(list->Count()));
  for (int i = 0; i < list->Count(); ++i) names.push_back(list->Strings(i));
  return names;
}

// Valid only for user data made from a TQORVEXTable pointer, as each registration here does with
// this. The table must stay alive while the engine can still call back.
TQORVEXTable& TableOf(intptr_t userData) {
  return *reinterpret_cast<TQORVEXTable*>(userData);
}

}  // namespace

// ---- Operations. Each holds the database for its own duration and runs on the open dataset's
// cursor or a temporary one opened as the operation needs (WithCursor).

void TQORVEXTable::EmptyTable() {
  if (Active()) {
    // A pending edit is settled first, while the record it belongs to still exists.
    CheckBrowseMode();
    WithCursor(InfoFlag, true, true, [](TDataCursor& cursor) { cursor.EmptyTable(); });
    // The shown records are gone: the attached controls show the empty table.
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // A closed table has no record buffers to clear and no controls to notify, so the engine call is
  // enough.
  WithCursor(InfoFlag, true, true, [](TDataCursor& cursor) { cursor.EmptyTable(); });
}

void TQORVEXTable::DeleteTable() {
  CheckInactive();
  // The second argument is false in the operations that demand a closed table, and true in those
  // that also run on an open one.
  WithCursor(InfoFlag, false, true, [](TDataCursor& cursor) { cursor.DeleteTable(); });
}

void TQORVEXTable::RenameTable(const std::string& newTableName) {
  CheckInactive();
  const std::string name = Cut(newTableName);
  WithCursor(InfoFlag, false, true, [&](TDataCursor& cursor) { cursor.RenameTable(name); });
  // Set only after the engine has renamed the table, so a failure leaves the component on the old
  // name. The name was cut once above, so the stored name is the one the engine was given.
  FTableName = name;
}

void TQORVEXTable::CopyTable(const std::string& destDatabaseName, const std::string& destTableName) {
  WithCursor(InfoFlag, true, false, [&](TDataCursor& cursor) {
    // The callback is registered before the copy starts, since the copy calls it while running.
    // The last argument of CopyTable tells the engine whether an event is assigned at that moment.
    cursor.SetCopyProgressCallback(reinterpret_cast<intptr_t>(this), CopyProgress);
    cursor.CopyTable(Cut(destDatabaseName), Cut(destTableName), true, static_cast<bool>(OnCopyProgress));
  });
}

void TQORVEXTable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups) {
  CheckInactive();
  WithCursor(InfoFlag, false, true, [&](TDataCursor& cursor) {
    cursor.SetOptimizeProgressCallback(reinterpret_cast<intptr_t>(this), OptimizeProgress);
    cursor.OptimizeTable(Cut(optimizeIndexName), suppressBackups, static_cast<bool>(OnOptimizeProgress));
  });
}

bool TQORVEXTable::VerifyTable() {
  CheckInactive();
  bool sound = false;
  WithCursor(InfoFlag, false, true, [&](TDataCursor& cursor) {
    // Verifying and repairing share the engine's RepairTable. The first argument is true here and
    // false in the repair, and the last is always false here, so verifying never asks for an index
    // rebuild. Separate relays keep the two sets of events apart.
    cursor.SetRepairProgressCallback(reinterpret_cast<intptr_t>(this), VerifyProgress);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(this), VerifyLog);
    sound = cursor.RepairTable(true, false, static_cast<bool>(OnVerifyProgress),
                               static_cast<bool>(OnVerifyLog), false);
  });
  return sound;
}

bool TQORVEXTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  // The action fills this in by reference, because WithCursor's own result is not used. An
  // exception leaves the method before any value is returned.
  bool sound = false;
  WithCursor(InfoFlag, false, true, [&](TDataCursor& cursor) {
    cursor.SetRepairProgressCallback(reinterpret_cast<intptr_t>(this), RepairProgress);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(this), RepairLog);
    // The event tests tell the engine which reports are wanted. The caller's forceIndexRebuild
    // goes through unchanged as the last argument.
    sound = cursor.RepairTable(false, false, static_cast<bool>(OnRepairProgress),
                               static_cast<bool>(OnRepairLog), forceIndexRebuild);
  });
  return sound;
}

void TQORVEXTable::UpgradeTable() {
  CheckInactive();
  WithCursor(InfoFlag, false, true, [&](TDataCursor& cursor) {
    // Progress and log relays are registered separately, so either event can be assigned without
    // the other.
    cursor.SetUpgradeProgressCallback(reinterpret_cast<intptr_t>(this), UpgradeProgress);
    cursor.SetUpgradeLogCallback(reinterpret_cast<intptr_t>(this), UpgradeLog);
    cursor.UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  });
}

void TQORVEXTable::ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                               const TStrings* fieldNames, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  WithCursor(InfoFlag, true, false, [&](TDataCursor& cursor) {
    // The field names are copied into a vector for the call, so the import does not work on the
    // caller's list. A null list arrives as an empty vector.
    ImportData(&cursor, fileName, delimiter, readHeaders, Names(fieldNames), dateFormat, timeFormat,
               decimalSeparator);
  });
}

void TQORVEXTable::ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                               const TStrings* fieldNames, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  WithCursor(InfoFlag, true, false, [&](TDataCursor& cursor) {
    // The export takes the same arguments as the import, with writeHeaders in place of
    // readHeaders, so the same settings can serve both directions.
    ExportData(&cursor, fileName, delimiter, writeHeaders, Names(fieldNames), dateFormat, timeFormat,
               decimalSeparator);
  });
}

// ---- Relays: the engine goes on whatever the events do.

bool TQORVEXTable::CopyProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  TQORVEXTable& table = TableOf(userData);
  // The event is tested again here because it may be unassigned, and calling an empty handler
  // would fail. The other relays follow the same pattern.
  if (table.OnCopyProgress) table.OnCopyProgress(table, percent);
  return true;
}

bool TQORVEXTable::OptimizeProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  TQORVEXTable& table = TableOf(userData);
  if (table.OnOptimizeProgress) table.OnOptimizeProgress(table, percent);
  return true;
}

bool TQORVEXTable::VerifyProgress(intptr_t userData, TDataCursor*, const std::string& step,
                                  uint16_t percent) {
  TQORVEXTable& table = TableOf(userData);
  // The step text and the percentage reach the handler as the engine gave them; nothing is scaled
  // or limited here.
  if (table.OnVerifyProgress) table.OnVerifyProgress(table, step, percent);
  return true;
}

bool TQORVEXTable::VerifyLog(intptr_t userData, TDataCursor*, const std::string& logMessage) {
  TQORVEXTable& table = TableOf(userData);
  if (table.OnVerifyLog) table.OnVerifyLog(table, logMessage);
  return true;
}

bool TQORVEXTable::RepairProgress(intptr_t userData, TDataCursor*, const std::string& step,
                                  uint16_t percent) {
  TQORVEXTable& table = TableOf(userData);
  if (table.OnRepairProgress) table.OnRepairProgress(table, step, percent);
  return true;
}

bool TQORVEXTable::RepairLog(intptr_t userData, TDataCursor*, const std::string& logMessage) {
  TQORVEXTable& table = TableOf(userData);
  // Each message is passed on at once and not stored, so a handler that wants the whole log must
  // collect it.
  if (table.OnRepairLog) table.OnRepairLog(table, logMessage);
  return true;
}

bool TQORVEXTable::UpgradeProgress(intptr_t userData, TDataCursor*, const std::string& step,
                                   uint16_t percent) {
  TQORVEXTable& table = TableOf(userData);
  if (table.OnUpgradeProgress) table.OnUpgradeProgress(table, step, percent);
  return true;
}

bool TQORVEXTable::UpgradeLog(intptr_t userData, TDataCursor*, const std::string& logMessage) {
  TQORVEXTable& table = TableOf(userData);
  if (table.OnUpgradeLog) table.OnUpgradeLog(table, logMessage);
  return true;
}
