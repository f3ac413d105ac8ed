#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/engine/data_header.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

class QorvexTableMaintenance : public TTableTest {
 protected:
  std::string FileBytes(const std::string& name) const {
    std::ifstream in(Temp.Path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void PutFileBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Temp.Path() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Two faults a repair names and mends: the record count and the last auto-increment number.
  void DamageHeader(const std::string& tableName) {
    std::string bytes = FileBytes(tableName + ".DAT");
    TDataHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    header.NextNewRecord = header.NextNewRecord + 5;
    header.LastRecordID = 1;
    std::memcpy(bytes.data(), &header, sizeof(header));
    PutFileBytes(tableName + ".DAT", bytes);
  }

  // The visible rows' names in primary-key order.
  static std::vector<std::string> Names(TQORVEXTable& table) {
    std::vector<std::string> names;
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("Name").AsString());
    table.Close();
    return names;
  }
};

TEST_F(QorvexTableMaintenance, ClosedOnlyOperationsRefuseAnOpenTableAndChangeNothing) {
  TTable& table = Table(Pool(Rows(4)));
  const std::vector<std::string> before = Names(table);
  const std::string name = table.TableName();
  const struct {
    const char* what;
    std::function<void()> operation;
  } operations[] = {
      {"delete", [&] { table.DeleteTable(); }},
      {"rename", [&] { table.RenameTable("Renamed"); }},
      {"optimise", [&] { table.OptimizeTable("ByName", true); }},
      {"verify", [&] { table.VerifyTable(); }},
      {"repair", [&] { table.RepairTable(true); }},
      {"upgrade", [&] { table.UpgradeTable(); }},
  };
  table.Open();
  for (const auto& c : operations) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(RaisedMessage(c.operation).find("Cannot perform this operation on an open dataset"),
              std::string::npos);
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.TableName(), name);
    EXPECT_EQ(table.RecordCount(), 4);
  }
  table.Close();
  EXPECT_EQ(Names(table), before);
  EXPECT_FALSE(Table("Renamed").Exists());
}

TEST_F(QorvexTableMaintenance, VerifyingASoundTableAnswersTrueAndCallsNoEvent) {
  TTable& table = Table(Pool(Rows(5)));
  int events = 0;
  table.OnRepairLog = [&](TDataSet&, const std::string&) { ++events; };
  table.OnRepairProgress = [&](TDataSet&, const std::string&, uint16_t) { ++events; };
  table.OnOptimizeProgress = [&](TDataSet&, uint16_t) { ++events; };
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_EQ(events, 0);
  // With the verify events assigned the steps arrive, and the table is still sound.
  std::vector<uint16_t> percents;
  table.OnVerifyProgress = [&](TDataSet& sender, const std::string&, uint16_t percent) {
    EXPECT_EQ(&sender, &table);
    percents.push_back(percent);
  };
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(events, 0);
}

TEST_F(QorvexTableMaintenance, RepairDeliversEachLogLineAsOneEvent) {
  const std::string engineSide = Pool(Rows(6));
  const std::string componentSide = Pool(Rows(6));
  DamageHeader(engineSide);
  DamageHeader(componentSide);
  // What the engine itself logs for the damage.
  std::vector<std::string> lines;
  {
    TDataCursor cursor(Database->Handle());
    cursor.SetTableName(engineSide);
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&lines),
                                [](intptr_t data, TDataCursor*, const std::string& text) {
                                  reinterpret_cast<std::vector<std::string>*>(data)->push_back(text);
                                  return true;
                                });
    cursor.RepairTable(false, false, false, true, false);
  }
  ASSERT_GE(lines.size(), 2u);

  TTable& table = Table(componentSide);
  std::vector<std::string> events;
  table.OnRepairLog = [&](TDataSet&, const std::string& text) { events.push_back(text); };
  EXPECT_FALSE(table.VerifyTable());
  EXPECT_TRUE(events.empty());
  table.RepairTable(false);
  // The same lines but for the table's name and the times of day.
  auto normalised = [](std::vector<std::string> texts, const std::string& tableName) {
    for (std::string& text : texts) {
      const std::size_t name = text.find(tableName);
      if (name != std::string::npos) text.replace(name, tableName.size(), "<table>");
      const std::size_t time = text.find(" at ");
      if (time != std::string::npos) text.resize(time);
    }
    return texts;
  };
  EXPECT_EQ(normalised(events, componentSide), normalised(lines, engineSide));
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_EQ(Names(table).size(), 6u);
}

TEST_F(QorvexTableMaintenance, RenameChangesTableNameOnlyAfterSuccess) {
  TTable& table = Table(Pool(Rows(3)));
  const std::string taken = Pool(Rows(1));
  const std::string name = table.TableName();
  EXPECT_NE(RaisedCode([&] { table.RenameTable(taken); }), 0);
  EXPECT_EQ(table.TableName(), name);
  EXPECT_EQ(Names(table).size(), 3u);
  table.RenameTable("Moved");
  EXPECT_EQ(table.TableName(), "Moved");
  EXPECT_EQ(Names(table).size(), 3u);
  EXPECT_FALSE(Table(name).Exists());
  // Deleting removes the files; a second delete is the engine's missing table.
  table.DeleteTable();
  EXPECT_FALSE(table.Exists());
  EXPECT_NE(RaisedCode([&] { table.DeleteTable(); }), 0);
  EXPECT_EQ(table.TableName(), "Moved");
}

TEST_F(QorvexTableMaintenance, EmptyTableOpenAndClosed) {
  TTable& closed = Table(Pool(Rows(5)));
  closed.EmptyTable();
  EXPECT_FALSE(closed.Active());
  EXPECT_TRUE(Names(closed).empty());

  TTable& open = Table(Pool(Rows(5)));
  open.SetExclusive(true);
  open.Open();
  open.Next();
  open.EmptyTable();
  EXPECT_TRUE(open.Active());
  EXPECT_TRUE(open.Eof());
  EXPECT_TRUE(open.Bof());
  EXPECT_EQ(open.RecordCount(), 0);
  open.Append();
  open.FieldByName("Name").SetAsString("Fresh");
  open.Post();
  open.First();
  EXPECT_EQ(open.FieldByName("Name").AsString(), "Fresh");
  EXPECT_EQ(open.RecordCount(), 1);
  open.Close();

  // A table others share cannot be emptied through an exclusive temporary cursor.
  TTable& shared = Table(Pool(Rows(2)));
  TOtherUser other(Database->Handle()->DirectoryPath, shared.TableName());
  other.Cursor.OpenCursor();
  EXPECT_NE(RaisedCode([&] { shared.EmptyTable(); }), 0);
  other.Cursor.CloseCursor();
  EXPECT_EQ(Names(shared).size(), 2u);
}

TEST_F(QorvexTableMaintenance, CopyTableIntoMemoryAndOptimise) {
  TTable& table = Table(Pool(Rows(7)));
  const std::vector<std::string> before = Names(table);
  std::vector<uint16_t> percents;
  table.OnCopyProgress = [&](TDataSet&, uint16_t percent) { percents.push_back(percent); };
  table.CopyTable("Memory", "Copied");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  TTable& copy = Table("Copied", "Memory");
  EXPECT_EQ(Names(copy), before);
  copy.IndexDefs().Update();
  EXPECT_EQ(copy.IndexDefs().Count(), 4);
  // From an open table, into its own database.
  table.Open();
  table.CopyTable("", "Twin");
  EXPECT_TRUE(table.Active());
  table.Close();
  EXPECT_EQ(Names(Table("Twin")), before);

  table.OptimizeTable("ByName", true);
  EXPECT_EQ(Names(table), before);
  EXPECT_TRUE(table.VerifyTable());
  table.UpgradeTable();
  EXPECT_EQ(Names(table), before);
}

TEST_F(QorvexTableMaintenance, ExportAndImportRoundTrip) {
  TTable& table = Table(Pool(Rows(4)));
  const std::vector<std::string> before = Names(table);
  const std::string file = Temp.Path() + "/pool.txt";
  TStringList fields;
  fields.Add("Name");
  fields.Add("Points");
  fields.Add("Team");
  table.ExportTable(file, ',', true, &fields, "yyyy-mm-dd", "hh:nn:ss", '.');
  table.EmptyTable();
  EXPECT_TRUE(Names(table).empty());
  table.ImportTable(file, ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  std::vector<std::string> after = Names(table);
  std::sort(after.begin(), after.end());
  std::vector<std::string> expected = before;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  // Into an open table: the shown records follow.
  TTable& open = Table(Pool({}));
  open.Open();
  EXPECT_TRUE(open.Eof());
  open.ImportTable(file, ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(open.RecordCount(), 4);
  EXPECT_FALSE(open.Eof());
  open.Close();
}

// An empty table exported with its names line gives an empty file, which has no line at all:
// imported with a names line, into a closed table or an open one, it adds nothing and raises
// nothing.
TEST_F(QorvexTableMaintenance, AnEmptyExportImportsAsNothing) {
  TTable& empty = Table(Pool({}));
  const std::string file = Temp.Path() + "/empty.txt";
  TStringList fields;
  fields.Add("Name");
  fields.Add("Points");
  empty.ExportTable(file, ',', true, &fields, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(FileBytes("empty.txt"), "");
  TTable& target = Table(Pool(Rows(2)));
  const std::vector<std::string> before = Names(target);
  EXPECT_NO_THROW(target.ImportTable(file, ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.'));
  EXPECT_EQ(Names(target), before);
  target.Open();
  EXPECT_NO_THROW(target.ImportTable(file, ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.'));
  EXPECT_EQ(target.RecordCount(), 2);
  target.Close();
}

}  // namespace
}  // namespace kestrova::components_tests
