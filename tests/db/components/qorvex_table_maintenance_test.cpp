#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/data_header.h"
#include "db/support/errors.h"
#include "platform/io/memory_stream.h"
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

// ---------------------------------------------------------------------------------------------
// Whole-table operations on a table a running transaction holds.

// A row of the transaction tests' table by ID: V, Name, and (with BLOB columns) Notes and Pic.
struct TTransactionRow {
  int32_t V = 0;
  std::string Name;
  std::string Notes;
  std::string Pic;
  bool operator==(const TTransactionRow&) const = default;
};
using TTransactionRows = std::map<int32_t, TTransactionRow>;

void PrintTo(const TTransactionRow& row, std::ostream* out) {
  *out << "(" << row.V << ", " << row.Name << ", a memo of " << row.Notes.size() << " and a BLOB of "
       << row.Pic.size() << " bytes)";
}

// What the table holds as the model says: its rows and the names of its indexes.
struct TTransactionModel {
  TTransactionRows Rows;
  std::set<std::string> Indexes;
  bool operator==(const TTransactionModel&) const = default;
};

void PrintTo(const TTransactionModel& model, std::ostream* out) {
  *out << ::testing::PrintToString(model.Rows) << ", indexes " << ::testing::PrintToString(model.Indexes);
}

class QorvexTableMaintenanceInTransaction : public QorvexTableMaintenance {
 protected:
  // A new table (ID INTEGER primary key, V INTEGER indexed by "ByV", Name VARCHAR(30), and with
  // blobs Notes MEMO and Pic BLOB) of ten rows, their memos long enough for chains of blocks.
  std::string MakeTransactionTable(bool blobs) {
    const std::string name = "Held" + std::to_string(++FHeldTables);
    FBlobs = blobs;
    std::vector<TFieldDefinition> fields = {engine_tests::Field(1, "ID", dtInteger),
                                            engine_tests::Field(2, "V", dtInteger),
                                            engine_tests::Field(3, "Name", dtString, 30)};
    if (blobs) {
      fields.push_back(engine_tests::Field(4, "Notes", dtBlob, 0, sbMemo));
      fields.push_back(engine_tests::Field(5, "Pic", dtBlob, 0, sbBinary));
    }
    MakeTable(name, fields, {engine_tests::IndexOn("ByV", {2}, false)});
    Model = {};
    Model.Indexes = {"ByV"};
    TTable& table = Table(name);
    table.Open();
    for (int32_t id = 1; id <= 10; ++id) Append(table, id);
    table.Close();
    return name;
  }

  // Appends the row of the ID, as the model says it.
  void Append(TTable& table, int32_t id) {
    TTransactionRow row{id % 4, "N" + std::to_string(id), {}, {}};
    if (FBlobs) {
      row.Notes = std::string(600 + id, static_cast<char>('a' + id % 26));
      row.Pic = id % 2 == 0 ? std::string(40, static_cast<char>(id)) : std::string();
    }
    table.Append();
    table.FieldByName("ID").SetAsInteger(id);
    Store(table, row);
    table.Post();
    Model.Rows[id] = row;
  }

  void Store(TTable& table, const TTransactionRow& row) {
    table.FieldByName("V").SetAsInteger(row.V);
    table.FieldByName("Name").SetAsString(row.Name);
    if (!FBlobs) return;
    table.FieldByName("Notes").SetAsString(row.Notes);
    if (!row.Pic.empty()) table.FieldByName("Pic").SetAsString(row.Pic);
  }

  // An insert, a rewrite (with a longer memo) and a delete, through a shared table closed
  // again, so that only the transaction holds the table.
  void ChangeInTransaction(const std::string& name) {
    TTable& table = Table(name);
    table.Open();
    Append(table, 100);
    ASSERT_TRUE(table.Locate("ID", Variant(int32_t{3}), {}));
    TTransactionRow& rewritten = Model.Rows[3];
    rewritten.Name = "Rewritten";
    if (FBlobs) rewritten.Notes = std::string(1500, 'r');
    table.Edit();
    Store(table, rewritten);
    table.Post();
    ASSERT_TRUE(table.Locate("ID", Variant(int32_t{5}), {}));
    table.Delete();
    Model.Rows.erase(5);
    table.Close();
  }

  // The table's rows and index names as they stand.
  TTransactionModel Contents(const std::string& name, const std::string& databaseName = "POOL") {
    TTransactionModel contents;
    TTable& table = Table(name, databaseName);
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      TTransactionRow& row = contents.Rows[table.FieldByName("ID").AsInteger()];
      row.V = table.FieldByName("V").AsInteger();
      row.Name = table.FieldByName("Name").AsString();
      if (FBlobs) {
        row.Notes = table.FieldByName("Notes").AsString();
        row.Pic = table.FieldByName("Pic").AsString();
      }
    }
    table.Close();
    TStringList names;
    table.GetIndexNames(names);
    for (int i = 0; i < names.Count(); ++i) {
      if (!names.Strings(i).empty()) contents.Indexes.insert(names.Strings(i));
    }
    return contents;
  }

  // A whole-table operation and what it does when it takes part in the transaction.
  struct TCall {
    const char* What;
    // The code that refuses it; 0 when it takes part.
    uint16_t Refusal;
    // On an exclusive table component of the table, closed.
    std::function<void(TTable&)> Run;
    std::function<void(TTransactionModel&)> Effect;
  };

  // Each operation in a transaction on a new table, with and without BLOB columns, then
  // committed or rolled back: as the transaction's first use of the table (callFirst), or after
  // an insert, a rewrite and a delete in it; either way followed by one more insert.
  void RunEachCall(bool callFirst) {
    const std::string importFile = Temp.Path() + "/imported.txt";
    {
      std::ofstream out(importFile, std::ios::binary);
      out << "ID,V,Name\n300,3,Imported\n301,1,Imported too\n";
    }
    const auto none = [](TTransactionModel&) {};
    const TCall calls[] = {
        {"repair", QORVEX_TABLEOPEN, [](TTable& t) { t.RepairTable(false); }, none},
        {"repair with the indexes rebuilt", QORVEX_TABLEOPEN, [](TTable& t) { t.RepairTable(true); }, none},
        {"verify", QORVEX_TABLEOPEN, [](TTable& t) { t.VerifyTable(); }, none},
        {"empty", QORVEX_TABLEOPEN, [](TTable& t) { t.EmptyTable(); }, none},
        {"empty, open",
         QORVEX_TABLEOPEN,
         [](TTable& t) {
           t.Open();
           t.EmptyTable();
         },
         none},
        {"optimise", QORVEX_TABLEOPEN, [](TTable& t) { t.OptimizeTable("ByV", true); }, none},
        {"restructure", QORVEX_TABLEOPEN,
         [](TTable& t) { t.RestructureTable(0, 0, 2, 0, false, {}, "Changed", 512, -1, true); }, none},
        {"upgrade", QORVEX_TABLEOPEN, [](TTable& t) { t.UpgradeTable(); }, none},
        {"rename", QORVEX_TABLEOPEN, [](TTable& t) { t.RenameTable("Renamed"); }, none},
        {"delete", QORVEX_TABLEOPEN, [](TTable& t) { t.DeleteTable(); }, none},
        {"image read",
         QORVEX_TABLEOPEN,
         [](TTable& t) {
           t.Open();
           TMemoryStream image;
           t.SaveToStream(image);
         },
         none},
        {"image written",
         QORVEX_TABLEOPEN,
         [](TTable& t) {
           t.Open();
           TMemoryStream image;
           t.LoadFromStream(image);
         },
         none},
        {"index added", 0, [](TTable& t) { t.AddIndex("ByName", "Name", {}); },
         [](TTransactionModel& m) { m.Indexes.insert("ByName"); }},
        {"index added and read, open",
         0,
         [](TTable& t) {
           t.Open();
           t.AddIndex("ByName", "Name", {ixUnique});
           t.SetIndexName("ByName");
           t.First();
         },
         [](TTransactionModel& m) { m.Indexes.insert("ByName"); }},
        {"index deleted", 0, [](TTable& t) { t.DeleteIndex("ByV"); },
         [](TTransactionModel& m) { m.Indexes.erase("ByV"); }},
        {"every index deleted", 0, [](TTable& t) { t.DeleteAllIndexes(); },
         [](TTransactionModel& m) { m.Indexes.clear(); }},
        {"rows imported", 0,
         [&](TTable& t) { t.ImportTable(importFile, ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.'); },
         [](TTransactionModel& m) {
           m.Rows[300] = {3, "Imported", {}, {}};
           m.Rows[301] = {1, "Imported too", {}, {}};
         }},
        {"copied into memory", 0,
         [this](TTable& t) {
           // The copy holds the rows the transaction shows.
           t.CopyTable("Memory", t.TableName() + "Copy");
           EXPECT_EQ(Contents(t.TableName() + "Copy", "Memory").Rows, Model.Rows);
         },
         none},
    };
    for (const bool blobs : {false, true}) {
      for (const TCall& call : calls) {
        // Renaming or deleting opens no table: one the transaction has not used yet is none of
        // its own.
        const std::string_view what = call.What;
        if (callFirst && (what == "rename" || what == "delete")) continue;
        for (const bool commit : {true, false}) {
          SCOPED_TRACE(std::string(call.What) + (blobs ? ", with BLOBs" : "") +
                       (commit ? ", committed" : ", rolled back"));
          const std::string name = MakeTransactionTable(blobs);
          const TTransactionModel before = Model;
          Database->StartTransaction();
          if (!callFirst) ChangeInTransaction(name);
          TTable& table = Table(name);
          table.SetExclusive(true);
          EXPECT_EQ(RaisedCode([&] { call.Run(table); }), call.Refusal);
          if (table.Active()) table.Close();
          if (call.Refusal == 0) call.Effect(Model);
          if (callFirst) ChangeInTransaction(name);
          // The next change finds the table as the operation left it.
          TTable& writer = Table(name);
          writer.Open();
          Append(writer, 101);
          writer.Close();
          EXPECT_EQ(RaisedCode([&] { Table(name).VerifyTable(); }), QORVEX_TABLEOPEN);
          if (commit) {
            Database->Commit(false);
          } else {
            Database->Rollback();
            Model = before;
          }
          EXPECT_EQ(Contents(name), Model);
          EXPECT_TRUE(Table(name).VerifyTable());
        }
      }
    }
  }

  TTransactionModel Model;

 private:
  int FHeldTables = 0;
  bool FBlobs = false;
};

// Each whole-table operation on a table that a running transaction holds: those that work on
// the files are refused before they change anything (the files hold none of the transaction's
// changes, and a rollback could not undo them); the index changes and the operations that read
// or append rows take part in the transaction. A commit keeps all the transaction did, a
// rollback gives back the table as it was, and no later change meets a false error; the check
// refuses the table while the transaction holds it and finds it sound afterwards.
TEST_F(QorvexTableMaintenanceInTransaction, EachOperationAfterChangesTakesPartOrIsRefused) {
  RunEachCall(false);
}

// The same with the operation's exclusive table the transaction's first use of the table, whose
// changes then follow.
TEST_F(QorvexTableMaintenanceInTransaction, EachOperationAsTheFirstUseTakesPartOrIsRefused) {
  RunEachCall(true);
}

}  // namespace
}  // namespace kestrova::components_tests
