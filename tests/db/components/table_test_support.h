// Shared by the table and query component tests: a table component that exposes its protected
// lookup steps, and a fixture with an open directory database "POOL" whose pool tables are
// written straight through engine cursors. Test threads only.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "components_test_support.h"
#include "db/components/qorvex_table.h"

namespace kestrova::components_tests {

class TTable : public TQORVEXTable {
 public:
  using TQORVEXTable::TQORVEXTable;
  using TQORVEXTable::GetLookupCursor;
  using TQORVEXTable::UpdateCursorPos;
};

// Another user of a table: a cursor of a second engine session of this process, open on it.
struct TOtherUser {
  TOtherUser(const std::string& directoryPath, const std::string& tableName) {
    Directory.DirectoryPath = directoryPath;
    Cursor.SetTableName(tableName);
  }
  TDataSession Session{false};
  TDataDirectory Directory{&Session};
  TDataCursor Cursor{&Directory};
};

class TTableTest : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    Database = &NewDatabase("POOL");
    Database->Open();
  }

  // A new pool table with the rows; its name.
  std::string Pool(const std::vector<TPoolRow>& rows) {
    const std::string name = "Pool" + std::to_string(++FTables);
    CreatePool(*Database->Handle(), name, rows);
    return name;
  }

  TTable& Table(const std::string& tableName, const std::string& databaseName = "POOL") {
    auto* table = CreateComponent<TTable>(*Owner);
    table->SetDatabaseName(databaseName);
    table->SetTableName(tableName);
    return *table;
  }

  // The IDs of the visible rows, first to last; the position is left at the end.
  static std::vector<int32_t> Ids(TQORVEXTable& table) {
    std::vector<int32_t> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID").AsInteger());
    return ids;
  }

  // A new table of that name in "POOL" with the fields, a unique primary index on the first and
  // the secondary indexes.
  void MakeTable(const std::string& name, std::vector<TFieldDefinition> fields,
                 const std::vector<TIndexDefinition>& secondaries = {}) {
    std::array<TIndexDefinition, kestrova::IndexSlotCount> indexes{};
    indexes[0] = engine_tests::IndexOn("", {1}, true);
    std::copy(secondaries.begin(), secondaries.end(), indexes.begin() + 1);
    TDataCursor creator(Database->Handle());
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(),
                        static_cast<uint8_t>(secondaries.size()), indexes.data(), true, nullptr, {}, {},
                        false);
  }

  TQORVEXDatabase* Database = nullptr;

 private:
  int FTables = 0;
};

}  // namespace kestrova::components_tests
