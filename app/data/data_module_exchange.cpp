// The bracket exchange: one player's bracket written to a ".KVX" file through memPicks and read
// back through memPicksImp, both saved and loaded by memPicksBinaryFormat.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/exchange_file.h"
#include "app/data/exchange_record.h"
#include "app/data/prompter.h"
#include "app/data/table_repair_messages.h"
#include "app/pool/exchange_check.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/io/file_system.h"

namespace {

std::optional<int32_t> ValueOf(const TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsInteger();
}

void SetValue(TField& field, const std::optional<int32_t>& value) {
  if (value) {
    field.SetAsInteger(*value);
  } else {
    field.Clear();
  }
}

}  // namespace

bool TdmodMain::ExportPicks() {
  TrvxMemTable& table = *memPicks;
  // 1. An empty table that writes nothing when it closes.
  table.SetPersistent(false);
  table.Close();
  table.Open();
  try {
    // 2. The record: Id 1 and the player's name.
    table.Append();
    table.FieldByName("Id").SetAsInteger(1);
    const std::string playerName = tblPlayers->FieldByName("Name").AsString();
    table.FieldByName("PlayerName").SetAsString(playerName);

    // 3. The tie-break as it stands and the saved picks; a bracket with a missing pick is not sent.
    kestrova::TExchangeValues values;
    values.TiePoints = ValueOf(tblPicks2->FieldByName("TiePoints"));
    bool blank = false;
    for (int32_t game = 0; game < kestrova::GameCount; ++game) {
      const std::optional<int32_t> pick = ValueOf(tblPicks2->FieldByName(kestrova::GameColumn(game)));
      if (game == 0 && !PlayInEnabled) {
        // Without the play-in game the field holds -1 whatever an old row keeps there.
        values.Picks[0] = -1;
        continue;
      }
      if (!pick || *pick < 1) blank = true;
      values.Picks[static_cast<size_t>(game)] = pick;
    }
    if (blank) {
      kestrova::CloseWithoutSaving(table);
      FPrompter.ShowWarning("Blank Pick detected -- please fill out ENTIRE bracket first!");
      return false;
    }
    // A damaged row would give a file that no organiser can import.
    const std::string reason = kestrova::CheckExchangeValues(values, PlayInEnabled, kestrova::PlayInSlotNumber(PlayInSlotLabel));
    if (!reason.empty()) {
      kestrova::CloseWithoutSaving(table);
      FPrompter.ShowWarning("This bracket cannot be exported: " + reason);
      return false;
    }
    SetValue(table.FieldByName("TiePoints"), values.TiePoints);
    for (int32_t game = 0; game < kestrova::GameCount; ++game) {
      SetValue(table.FieldByName(kestrova::ExchangeFieldOfGame(game)), values.Picks[static_cast<size_t>(game)]);
    }

    // 4. Closing the persistent table writes the file.
    table.Post();
    const std::string fileName = kestrova::ExportFileName(playerName);
    table.SetPersistentFile(fileName);
    table.SetPersistent(true);
    table.Close();
    table.SetPersistent(false);

    // 5. The file name as the user reads it.
    FPrompter.ShowMessage("File \"" + kestrova::FsPathAsText(fileName) +
                          "\" was created --\nSend this file to your Kestrova administrator.");
    return true;
  } catch (...) {
    kestrova::CloseWithoutSaving(table);
    throw;
  }
}

bool TdmodMain::ImportPicks(const std::string& path) {
  TrvxMemTable& table = *memPicksImp;
  // The path as the messages name it; the file is opened by path itself.
  const std::string shownPath = kestrova::FsPathAsText(path);
  bool rowTouched = false;
  try {
    // 1. Opening the persistent table reads the file and rebuilds the fields from it; 2. a file
    // without records (or no file at all) is refused.
    if (!kestrova::LoadExchangeFile(table, path)) {
      kestrova::CloseWithoutSaving(table);
      FPrompter.ShowError(kestrova::NoRecordsMessage + ("\"" + shownPath + "\""));
      return false;
    }

    // A file comes from another computer: only the exchange fields, and only a bracket of this
    // tournament, may reach the player's row.
    kestrova::TExchangeValues values;
    const std::string reason =
        kestrova::ReadExchangeRecord(table, PlayInEnabled, kestrova::PlayInSlotNumber(PlayInSlotLabel), values);
    if (!reason.empty()) throw Exception(reason);

    // 3. The picks go to the chosen player, whatever name the file carries.
    rowTouched = true;
    if (tblPicks2->State() != dsEdit && tblPicks2->State() != dsInsert) tblPicks2->Edit();
    tblPicks2->FieldByName("TourneyId").SetAsInteger(CurrentTourneyId);
    tblPicks2->FieldByName("PlayerId").SetAsInteger(tblPlayers->FieldByName("Id").AsInteger());
    tblPicks2->FieldByName("PlayerType").SetAsString(tblPlayers->FieldByName("TypeFlag").AsString());
    SetValue(tblPicks2->FieldByName("TiePoints"), values.TiePoints);
    for (int32_t game = 0; game < kestrova::GameCount; ++game) {
      SetValue(tblPicks2->FieldByName(kestrova::GameColumn(game)), values.Picks[static_cast<size_t>(game)]);
    }
    tblPicks2->Post();
    tblPicks2->Edit();
    kestrova::CloseWithoutSaving(table);
    FPrompter.ShowMessage("KVX File \"" + shownPath + "\" loaded successfully!");
    return true;
  } catch (const std::exception& error) {
    kestrova::CloseWithoutSaving(table);
    if (rowTouched) {
      // The row goes back to what it stores, ready for the editor again.
      try {
        tblPicks2->Cancel();
        tblPicks2->Edit();
      } catch (...) {
      }
    }
    // A brackets table another copy's cut save left is told as the rest of the program tells it,
    // with what mends it.
    const std::string repair = kestrova::NeedsRepairMessage(error);
    FPrompter.ShowError("IMPORT ERROR [" + shownPath + "]: " + (repair.empty() ? error.what() : repair));
    return false;
  }
}
