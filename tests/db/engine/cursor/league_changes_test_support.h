// Shared by the tests that change the league table as a program would and then look at what a
// failure left: appends, edits and deletes of rows by ID with their memos, and an import of two
// rows, each saying what it means the rows to be. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/cursor/maintenance_test_support.h"

namespace kestrova::engine_tests {

class TLeagueChangeTest : public TMaintenanceTest {
 protected:
  // Puts back the table's files as they were taken (TableBytes). The table is deleted through the
  // database first, as a copy of the files put in its place replaces them: nothing the process
  // knew of the files it replaces stays with the name. A table without BLOB fields has no BLOB file.
  void RestoreTable(const std::string& name, const std::array<std::string, 3>& bytes) {
    ASSERT_EQ(Directory.DeleteDataTable(name, false), 0);
    PutFileBytes(name + ".DAT", bytes[0]);
    PutFileBytes(name + ".IDX", bytes[1]);
    if (!bytes[2].empty()) PutFileBytes(name + ".BLB", bytes[2]);
  }

  // Whether a new cursor finds the table needing a repair.
  bool NeedsRepair(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    const bool needed = cursor.Table->NeedsRepair();
    cursor.CloseCursor();
    return needed;
  }

  static std::vector<uint8_t> FindRow(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordID(buffer.data()) == id) return buffer;
    }
    ADD_FAILURE() << "no row " << id;
    return buffer;
  }

  // Each change puts what it means to leave into after before it runs.
  static void Append(TDataCursor& cursor, const TLeagueRow& row, TLeagueContents& after) {
    after[cursor.GetLastRecordID() + 1] = row;
    try {
      AppendLeagueRow(cursor, row);
    } catch (...) {
      cursor.FreeAllBlobs();
      throw;
    }
  }

  // Gives the row the name and, unless notes is null, the memo (empty: none).
  static void Edit(TDataCursor& cursor, int32_t id, const std::string& name, const std::string* notes,
                   TLeagueContents& after) {
    std::vector<uint8_t> buffer = FindRow(cursor, id);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    cursor.PutField(2, buffer.data(), name.c_str(), false, false);
    if (notes != nullptr) {
      int32_t size = 0;
      ASSERT_EQ(cursor.OpenBlob(LeagueNotes, buffer.data(), 2, false, true, size), 0);
      ASSERT_EQ(cursor.TruncateBlob(LeagueNotes, buffer.data(), 0, false), 0);
      ASSERT_EQ(cursor.PutBlob(LeagueNotes, buffer.data(), 0, notes->data(), static_cast<int32_t>(notes->size()),
                               false),
                0);
    }
    after[id].Name = name;
    if (notes != nullptr) after[id].Notes = *notes;
    try {
      cursor.ModifyRecord(buffer.data(), true, false);
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs();
      throw;
    }
    cursor.FreeAllBlobs();
  }

  // Imports two rows (name, points, team) from a text file.
  void Import(TDataCursor& cursor, TLeagueContents& after) {
    const std::string path = Temp.File("rows.txt");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << "Imported1,4,T9\r\nImported2,5,T8\r\n";
    }
    const int32_t id = cursor.GetLastRecordID();
    after[id + 1] = {"Imported1", 4, "T9", "", ""};
    after[id + 2] = {"Imported2", 5, "T8", "", ""};
    TFieldDefinition* fields[] = {&cursor.FieldDefinitions[1], &cursor.FieldDefinitions[2], &cursor.FieldDefinitions[3]};
    cursor.ImportTable(path, ',', 3, fields, "yyyy-mm-dd", "hh:mm:ss.zzz", '.', false, false);
  }

  static void Delete(TDataCursor& cursor, int32_t id, TLeagueContents& after) {
    std::vector<uint8_t> buffer = FindRow(cursor, id);
    after.erase(id);
    cursor.DeleteRecord(buffer.data(), false);
  }

  // What a change made while a fault was set came to.
  struct TStruckChange {
    uint16_t Code = 0;  // the engine error it raised, 0 for none
    bool Struck = false;
  };

  // Makes the change on the open cursor while the fault strikes the k-th call of its kind: in a
  // transaction, committed with forced flushes as force says, when inTransaction; an exclusive
  // table writes its changes as it closes. What prepare does (in the transaction) comes before
  // the fault is set. The faults are cleared afterwards, and what the failure left open, the
  // transaction and the cursor, is ended.
  TStruckChange StrikeChange(TDataCursor& cursor, bool exclusive, bool inTransaction, bool force,
                             const TSweptFault& fault, uint64_t k, const std::function<void()>& change,
                             const std::function<void()>& prepare = {}) {
    TStruckChange outcome;
    if (prepare) {
      if (inTransaction) Directory.StartTransaction(false);
      prepare();
    }
    FsInjectFault(fault.Operation, k, EIO, fault.ShortBytes);
    outcome.Code = RaisedCode([&] {
      if (inTransaction && !prepare) Directory.StartTransaction(false);
      change();
      if (inTransaction) Directory.CommitTransaction(true, force, false);
      if (exclusive) cursor.CloseCursor();
    });
    outcome.Struck = FsFaultStruck(fault.Operation);
    FsClearFaults();
    if (Directory.InTransaction) Directory.RollbackTransaction(false);
    try {
      cursor.CloseCursor();
    } catch (const EQORVEXEngineError&) {
    }
    return outcome;
  }

  // The changes of the transaction the fault tests strike: two memos made longer, a row deleted
  // and a row appended with a memo of many blocks.
  static void TransactionChanges(TDataCursor& cursor, TLeagueContents& after) {
    const std::string longNotes(700, 'u');
    Edit(cursor, 1, "U", &longNotes, after);
    Edit(cursor, 2, "U", &longNotes, after);
    Delete(cursor, 5, after);
    TLeagueRow row = LeagueRow(14);
    row.Notes = std::string(900, 'n');
    Append(cursor, row, after);
  }
};

}  // namespace kestrova::engine_tests
