// Shared by the cursor tests of operations built on record editing: whether this build can
// append and change records through a cursor yet, a fixture that writes the pool table's rows
// through the cursor's own editing and reads them back, and another program's cursor on a
// table for the tests that play one in a child process. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::engine_tests {

inline bool CanEditRecords(TDataCursor& cursor) {
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  try {
    cursor.InitRecord(record.data());
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode != QORVEX_OSUNKNOWN;
  }
  return true;
}

// The pool table's rows written and read through a cursor, as a caller of the engine does.
class TEditingTest : public TCursorTest {
 protected:
  // A new record of the row, defaults first.
  static std::vector<uint8_t> Buffer(TDataCursor& cursor, const TPoolRow& row) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.InitRecord(buffer.data());
    Fill(cursor, buffer, row);
    return buffer;
  }

  static void Fill(TDataCursor& cursor, std::vector<uint8_t>& buffer, const TPoolRow& row) {
    cursor.PutField(2, buffer.data(), row.Name.c_str(), false, false);
    cursor.PutField(3, buffer.data(), &row.Points, false, false);
    cursor.PutField(4, buffer.data(), row.Team.c_str(), false, false);
  }

  static TPoolRow RowOf(TDataCursor& cursor, const uint8_t* record) {
    TPoolRow row;
    char text[32] = {};
    bool isNull = false;
    cursor.GetField(2, record, text, isNull);
    row.Name = text;
    cursor.GetField(3, record, &row.Points, isNull);
    std::fill(std::begin(text), std::end(text), '\0');
    cursor.GetField(4, record, text, isNull);
    row.Team = text;
    return row;
  }

  // Appends the row, the record locked as an edit does unless told otherwise; its record ID.
  static int32_t Append(TDataCursor& cursor, const TPoolRow& row, bool lock = true) {
    std::vector<uint8_t> buffer = Buffer(cursor, row);
    cursor.AppendRecord(buffer.data(), lock);
    return TDataCursor::GetRecordID(buffer.data());
  }

  // Stands on the record with the ID, read in primary order; its buffer.
  static std::vector<uint8_t> GoTo(TDataCursor& cursor, int32_t id) {
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordID(buffer.data()) == id) return buffer;
    }
    ADD_FAILURE() << "no record " << id;
    return buffer;
  }

  // The bytes of one of the table folder's files.
  std::string FileBytes(const std::string& name) const { return ReadWholeFile(Temp.File(name)).value_or(""); }

  // Every used record slot's bytes by record number, live or deleted, read past the cursor's
  // order and filters; false when one cannot be read (the table changed under the check).
  static bool ReadAllSlots(TDataCursor& cursor, std::map<int32_t, std::vector<uint8_t>>& slots) {
    for (int32_t number = 1; number <= cursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      if (!cursor.GetRecord(number, false, 1, record)) return false;
      slots[number] = std::vector<uint8_t>(record->GetRecordBufferPtr(),
                                           record->GetRecordBufferPtr() + cursor.RecordBufferSize);
      cursor.PutRecord(record);
    }
    return true;
  }
};

// The pool table with four rows written through a cursor: Adams 10 and Baker 20 of the Owls, Cole
// 30 and Dunn 40 of the Bears; no cursor is left open on it.
class TFourRowPoolTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    CreatePool("Pool");
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    for (const TPoolRow& row : {TPoolRow{"Adams", 10, "Owls"}, TPoolRow{"Baker", 20, "Owls"},
                                TPoolRow{"Cole", 30, "Bears"}, TPoolRow{"Dunn", 40, "Bears"}})
      pool.Append(row);
    writer.CloseCursor();
    Cursors.pop_back();
  }
};

// A child process inherits the parent's engine state: it starts its own before anything else.
struct TFreshEngine {
  TFreshEngine() {
    ExitSupportFunctions();
    InitializeSupportFunctions();
  }
};

// Another program's cursor, made in a child process (see test_support::RunInChild): a fresh
// engine, a session that tries a refused lock once and briefly, and the table opened shared.
class TOtherProgramCursor : private TFreshEngine {
 public:
  TOtherProgramCursor(const std::string& directoryPath, const std::string& tableName) {
    Session.LockRetries = 1;
    Session.LockWait = 1;
    Directory.DirectoryPath = directoryPath;
    Cursor.SetTableName(tableName);
    Cursor.OpenCursor();
  }
  TOtherProgramCursor(const TOtherProgramCursor&) = delete;
  TOtherProgramCursor& operator=(const TOtherProgramCursor&) = delete;

  TDataSession Session{false};
  TDataDirectory Directory{&Session};
  TDataCursor Cursor{&Directory};
};

}  // namespace kestrova::engine_tests
