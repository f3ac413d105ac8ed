// The checks of the data and index headers that a table's first opening runs: a sound table
// passes, and each broken rule gives its code.
#include <gtest/gtest.h>

#include <functional>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_file.h"
#include "db/engine/index_file.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

// Runs CheckHeader of an open table's data and index files against headers broken in memory. Each
// test first shows that the sound table passes, then breaks one rule at a time and puts the header
// back, so that a code can only come from the rule just broken.
class HeaderChecksTest : public TCursorTest {
 protected:
  // The pool table with three rows, open exclusively on its own.
  TDataTable& OpenPool() {
    CreatePool("Pool");
    {
      // The rows go in through a cursor that is closed again before the table is opened below,
      // since both ask for the table exclusively.
      TDataCursor& writer = OpenCursor("Pool", true);
      TPoolWriter pool(writer);
      for (int32_t i = 1; i <= 3; ++i) pool.Append({"P" + std::to_string(i), i, "T"});
      writer.CloseCursor();
    }
    // Opened through the directory and not a cursor, so each test has to hand the table back with
    // CloseDataTable at its end.
    TDataTable* table = nullptr;
    EXPECT_EQ(Directory.OpenDataTable("Pool", table, true, true, false, false, false, false, false), 0);
    return *table;
  }
};

TEST_F(HeaderChecksTest, EachBrokenDataHeaderRuleGivesItsCode) {
  TDataTable& table = OpenPool();
  TDataFile& file = *table.DataFile;
  EXPECT_EQ(RaisedCode([&] { file.CheckHeader(); }), 0);
  struct TCase {
    const char* Name;
    std::function<void()> Break;
    uint16_t Code;
  };
  // The getter fills a copy, so a changed definition counts only once UpdateFieldDefinitionByPos
  // has put it back. The two helpers below work in the same way.
  auto renameField = [&](int32_t position, const std::string& name) {
    TFieldDefinition field;
    file.GetFieldDefinitionByPos(position, field);
    field.Name.Set(name);
    file.UpdateFieldDefinitionByPos(position, field);
  };
  auto numberField = [&](int32_t position, uint16_t number) {
    TFieldDefinition field;
    file.GetFieldDefinitionByPos(position, field);
    field.FieldNo = number;
    file.UpdateFieldDefinitionByPos(position, field);
  };
  auto defaultOf = [&](int32_t position, const std::string& text) {
    TFieldDefinition field;
    file.GetFieldDefinitionByPos(position, field);
    field.DefaultValue.Set(text);
    file.UpdateFieldDefinitionByPos(position, field);
  };
  // The pool holds records 1 to 3, so a free-record head of 4 is the first number past them. Field
  // 3 holds a number: the default "many" is refused there and "12" passes, which shows that the
  // check reads the text and does not refuse defaults as such.
  const TCase cases[] = {
      {"another version", [&] { file.Header.VersionNum = 4; }, QORVEX_OLDVERSION},
      {"a language not installed", [&] { file.Header.LanguageID = 0x7F7F; }, QORVEX_CANNOTLOADLDDRV},
      {"a record size one too large", [&] { file.Header.RecordSize = file.Header.RecordSize + 1; },
       QORVEX_HEADERCORRUPT},
      {"a record count past the file", [&] { file.Header.NextNewRecord = file.Header.NextNewRecord + 1; },
       QORVEX_HEADERCORRUPT},
      {"a free-record head past the records", [&] { file.Header.NextFreeRecord = 4; }, QORVEX_HEADERCORRUPT},
      {"a field name starting with a digit", [&] { renameField(2, "2Name"); }, QORVEX_HEADERCORRUPT},
      {"two fields of one name", [&] { renameField(4, "name"); }, QORVEX_HEADERCORRUPT},
      {"a field number out of place", [&] { numberField(3, 9); }, QORVEX_HEADERCORRUPT},
      {"a default that is no number", [&] { defaultOf(3, "many"); }, QORVEX_HEADERCORRUPT},
      {"a default that is a number", [&] { defaultOf(3, "12"); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Header and field definitions are saved apart because a case may change either. Without both
    // restored, a broken name would still be there in the next case and give its code for the
    // wrong reason.
    const TDataHeader header = file.Header;
    std::vector<TFieldDefinition> fields;
    for (int32_t position = 1; position <= file.GetFieldCount(); ++position) {
      fields.emplace_back();
      file.GetFieldDefinitionByPos(position, fields.back());
    }
    c.Break();
    EXPECT_EQ(RaisedCode([&] { file.CheckHeader(); }), c.Code);
    file.Header = header;
    // Positions count from 1 and the saved vector from 0, hence the position less one.
    for (int32_t position = 1; position <= file.GetFieldCount(); ++position)
      file.UpdateFieldDefinitionByPos(position, fields[static_cast<std::size_t>(position - 1)]);
  }
  Directory.CloseDataTable(&table, true, false, false);
}

TEST_F(HeaderChecksTest, EachBrokenIndexHeaderRuleGivesItsCode) {
  TDataTable& table = OpenPool();
  TIndexFile& file = *table.IndexFile;
  EXPECT_EQ(RaisedCode([&] { file.CheckHeader(); }), 0);
  struct TCase {
    const char* Name;
    std::function<void(TIndexHeader&)> Break;
    uint16_t Code;
  };
  // Slot 0 is the primary index, which must be unique and have no name; the secondaries follow
  // from slot 1, and TextIndexSlot holds the text index. A key field of 0 ends the list, so a 3
  // set behind an empty place is a gap, and a 0 in the first place leaves a secondary without
  // fields. The text index is refused on field 3, a number, and accepted on field 2, a string.
  const TCase cases[] = {
      {"another version", [](TIndexHeader& h) { h.VersionNum = 4; }, QORVEX_OLDVERSION},
      {"a secondary name starting with a digit", [](TIndexHeader& h) { h.Indexes[2].Name.Set("2Team"); },
       QORVEX_HEADERCORRUPT},
      {"two secondaries of one name", [](TIndexHeader& h) { h.Indexes[3].Name.Set("BYPOINTS"); },
       QORVEX_HEADERCORRUPT},
      {"a named primary index", [](TIndexHeader& h) { h.Indexes[0].Name.Set("Primary"); }, QORVEX_HEADERCORRUPT},
      {"a primary index that is not unique", [](TIndexHeader& h) { h.Indexes[0].Unique = 0; },
       QORVEX_HEADERCORRUPT},
      {"a gap in the key fields", [](TIndexHeader& h) { h.Indexes[2].KeyFields[3] = 3; }, QORVEX_HEADERCORRUPT},
      {"a key field the table lacks", [](TIndexHeader& h) { h.Indexes[1].KeyFields[0] = 9; },
       QORVEX_HEADERCORRUPT},
      {"a secondary without key fields", [](TIndexHeader& h) { h.Indexes[3].KeyFields[0] = 0; },
       QORVEX_HEADERCORRUPT},
      {"a root page past the file", [](TIndexHeader& h) { h.Indexes[1].RootPage = 1000; }, QORVEX_HEADERCORRUPT},
      {"a text index on a number", [](TIndexHeader& h) { h.Indexes[TextIndexSlot].KeyFields[0] = 3; },
       QORVEX_HEADERCORRUPT},
      {"a text index on a string", [](TIndexHeader& h) { h.Indexes[TextIndexSlot].KeyFields[0] = 2; }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The slots are part of the header here, so this one copy restores every case.
    const TIndexHeader header = file.Header;
    c.Break(file.Header);
    EXPECT_EQ(RaisedCode([&] { file.CheckHeader(); }), c.Code);
    file.Header = header;
  }
  Directory.CloseDataTable(&table, true, false, false);
}
