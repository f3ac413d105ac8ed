// Operations that build a table anew and move its files in (ALTER TABLE, optimise), or rename a
// table's files, ended by a kill at each change they make to the folder in turn (a write, a
// rename, a deletion, a creation; FsFaultEndsProcess on the change fault). The next look at the
// folder, in a fresh session, finds the table whole under one name with every row, memo and BLOB
// it held, or refuses it as needing a repair until the repair gives them all back; it checks
// sound, nothing of the cut operation is left in the folder, and the table takes the next
// optimise.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "platform/io/file_system.h"
#include "platform/io/string_list.h"

namespace kestrova::sql_tests {
namespace {

constexpr int32_t RowCount = 16;

// Row id's memo and BLOB; the id runs through both, so that a row reading another's shows.
std::string MemoOf(int32_t id) {
  std::string memo;
  while (memo.size() < static_cast<std::size_t>(10 + id * 13 % 150)) memo += "<memo " + std::to_string(id) + ">";
  return memo;
}

std::string PictureOf(int32_t id) {
  std::string picture;
  while (picture.size() < static_cast<std::size_t>(id * 29 % 300)) picture += "[pic " + std::to_string(id) + "]";
  return picture;
}

// What each row must hold: its name, memo and BLOB by id.
std::map<std::string, std::vector<std::string>> ExpectedRows() {
  std::map<std::string, std::vector<std::string>> rows;
  for (int32_t id = 1; id <= RowCount; ++id) {
    const std::string picture = PictureOf(id);
    rows[std::to_string(id)] = {"Name" + std::to_string(id % 7), MemoOf(id), picture.empty() ? "NULL" : picture};
  }
  return rows;
}

struct TOperation {
  const char* Name;
  // Run in the program that is killed, on its database.
  std::function<void(TDataDirectory&)> Run;
  // The table's name once the operation is done.
  const char* NewName = "T";
  // The program's session makes what it writes durable (ForceBufferFlush).
  bool Durable = false;
  // Its private folder, where the new table is built, lies on another file system, so that the
  // new files are copied beside the table.
  bool PrivateElsewhere = false;
};

void Optimise(TDataDirectory& directory, const char* index, bool noBackup) {
  TDataCursor cursor(&directory);
  cursor.SetTableName("T");
  cursor.SetExclusive(true);
  cursor.OptimizeTable(index, noBackup, false);
}

void RunStatement(TDataDirectory& directory, const std::string& text) {
  TQueryStatement statement(&directory);
  statement.PrepareStatement(text);
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
}

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> operations = {
      {"add a column", [](TDataDirectory& d) { RunStatement(d, "ALTER TABLE T ADD X INTEGER"); }},
      {"BLOB block size", [](TDataDirectory& d) { RunStatement(d, "ALTER TABLE T BLOB BLOCK SIZE 128"); }},
      {"redefine a column", [](TDataDirectory& d) { RunStatement(d, "ALTER TABLE T REDEFINE Name VARCHAR(30)"); }},
      {"optimise", [](TDataDirectory& d) { Optimise(d, "ByName", false); }},
      {"optimise without backup", [](TDataDirectory& d) { Optimise(d, "", true); }},
      {"optimise, durable", [](TDataDirectory& d) { Optimise(d, "ByName", false); }, "T", true},
      {"optimise, built on another file system", [](TDataDirectory& d) { Optimise(d, "ByName", false); }, "T",
       false, true},
      {"rename",
       [](TDataDirectory& d) {
         TDataCursor cursor(&d);
         cursor.SetTableName("T");
         cursor.RenameTable("T2");
       },
       "T2"},
      {"rename, durable",
       [](TDataDirectory& d) {
         TDataCursor cursor(&d);
         cursor.SetTableName("T");
         cursor.RenameTable("T2");
       },
       "T2", true},
  };
  return operations;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  return files;
}

void PutFolderFiles(const std::string& folder, const std::map<std::string, std::string>& files) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : files) std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

// A folder on another file system than the tests' temporary folder (the memory file system), or
// empty when there is none.
std::string FolderElsewhere(const std::string& near) {
  TFsStat here;
  TFsStat there;
  if (FsStat(near, here) != 0 || FsStat("/dev/shm", there) != 0 || here.Device == there.Device) return {};
  std::string pattern = "/dev/shm/kestrova-moves-XXXXXX";
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool HasJournal(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".JNL") return true;
  return false;
}

class KilledTableMovesTest : public TSelectTest {
 protected:
  // The table T with memos and BLOBs in 64-byte blocks, a primary and a secondary index, made
  // once in the fixture's folder and copied into each round's folder.
  void MakeTemplate() {
    CreateTable("T",
                {Field(1, "ID", dtInteger), Field(2, "Name", dtString, 20), Field(3, "Notes", dtBlob, 0, sbMemo),
                 Field(4, "Pic", dtBlob, 0, sbBinary)},
                IndexOn("", {1}, true), {IndexOn("ByName", {2}, false)}, 64);
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t id = 1; id <= RowCount; ++id) {
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &id, false, false);
      const std::string name = "Name" + std::to_string(id % 7);
      cursor.PutField(2, buffer.data(), name.c_str(), false, false);
      PutBlobText(cursor, buffer, 3, MemoOf(id));
      const std::string picture = PictureOf(id);
      if (!picture.empty()) PutBlobText(cursor, buffer, 4, picture);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  static void PutBlobText(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field, const std::string& text) {
    int32_t size = 0;
    cursor.OpenBlob(field, buffer.data(), 2, false, true, size);
    cursor.PutBlob(field, buffer.data(), 0, text.data(), static_cast<int32_t>(text.size()), false);
  }

  // A fresh folder holding the template's files.
  void CopyTemplate(const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* extension : {".DAT", ".IDX", ".BLB"})
      std::filesystem::copy_file(Temp.File(std::string("T") + extension), folder + "/T" + extension);
  }

  // Runs the operation in a child process, a program of its own, that ends at its change-th
  // change of the file system; its exit status (0 when the operation completed).
  int RunKilledAt(const TOperation& operation, const std::string& folder, const std::string& privateFolder,
                  uint64_t change) {
    return test_support::RunInChild([&] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(privateFolder);
      session.SetForceBufferFlush(operation.Durable);
      TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
      FsInjectFault(TFsFaultOperation::Change, change, FsFaultEndsProcess);
      operation.Run(*directory);
      FsClearFaults();
      session.CloseDataDirectory(directory, false);
      return 0;
    });
  }

  // The rows of the table as a fresh program reads them, repaired first when the open refuses
  // the table as needing it.
  std::map<std::string, std::vector<std::string>> ReadAfterKill(TDataDirectory& directory, const std::string& name) {
    std::map<std::string, std::vector<std::string>> rows;
    const auto read = [&] {
      TDataCursor cursor(&directory);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      rows.clear();
      for (const std::vector<std::string>& row : Rows(cursor)) rows[row[0]] = {row[1], row[2], row[3]};
      cursor.CloseCursor();
    };
    const TRaised raised = Raised(read);
    if (raised.Code == QORVEX_NEEDREPAIR) {
      TDataCursor repairer(&directory);
      repairer.SetTableName(name);
      repairer.SetExclusive(true);
      repairer.RepairTable(false, false, false, false, false);
      const TRaised again = Raised(read);
      EXPECT_EQ(again.Code, 0) << again.Message;
    } else {
      EXPECT_EQ(raised.Code, 0) << raised.Message;
    }
    return rows;
  }

  // Looks at the table as the next program does, in a child that ends at its change-th change;
  // its exit status (0 when it looked without being ended).
  int LookKilledAt(const std::string& folder, const std::string& privateFolder, uint64_t change) {
    return test_support::RunInChild([&] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(privateFolder);
      TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
      FsInjectFault(TFsFaultOperation::Change, change, FsFaultEndsProcess);
      for (const char* name : {"T", "T2"}) {
        if (!directory->DataTableExists(name, false)) continue;
        TDataCursor cursor(directory);
        cursor.SetTableName(name);
        Raised([&] { cursor.OpenCursor(); });
      }
      FsClearFaults();
      session.CloseDataDirectory(directory, false);
      return 0;
    });
  }

  // What the next program finds after the kill; returns whether the operation's result is there.
  // With optimise, the table then takes an optimise, which no file left behind may stop.
  bool CheckFolderAfterKill(const TOperation& operation, const std::string& folder, const std::string& privateFolder,
                            bool optimise = true) {
    TDataSession session(false);
    session.SetPrivateDirectory(privateFolder);
    TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
    TDataDirectory* own = Directory;
    Directory = directory;
    // The first look lists the tables: the table is listed once, under the name it is found by.
    TStringList listed;
    directory->ListTableNames(listed);
    const auto isListed = [&](const std::string& name) {
      int found = 0;
      for (int i = 0; i < listed.Count(); ++i) found += SameText(listed[i], name) ? 1 : 0;
      return found;
    };
    const int listedOld = isListed("T");
    const int listedNew = std::string(operation.NewName) != "T" ? isListed(operation.NewName) : 0;
    EXPECT_EQ(listedOld + listedNew, 1) << "the table listed under neither name, or both";
    const bool oldThere = directory->DataTableExists("T", false);
    const bool newThere = directory->DataTableExists(operation.NewName, false);
    std::string name = "T";
    if (std::string(operation.NewName) != "T") {
      // Under one name, never both, never neither.
      EXPECT_NE(oldThere, newThere);
      if (newThere) name = operation.NewName;
      const std::string other = newThere ? "T" : operation.NewName;
      TDataCursor missing(directory);
      missing.SetTableName(other);
      EXPECT_EQ(Raised([&] { missing.OpenCursor(); }).Code, QORVEX_OSENOENT);
    } else {
      EXPECT_TRUE(oldThere);
    }
    EXPECT_EQ(listedOld == 1, oldThere);
    EXPECT_TRUE(ReadAfterKill(*directory, name) == ExpectedRows()) << "rows lost or changed in " << name;
    EXPECT_EQ(CheckLog(name), "");
    // Nothing of the operation stays behind, and the table takes the next whole-table change.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string file = entry.path().filename().string();
      for (const char* extension : {".JNL", ".DNW", ".INW", ".BNW"})
        EXPECT_FALSE(file.ends_with(extension)) << file << " left behind";
    }
    if (optimise) {
      TDataCursor optimiser(directory);
      optimiser.SetTableName(name);
      optimiser.SetExclusive(true);
      const TRaised optimised = Raised([&] { optimiser.OptimizeTable("ByName", false, false); });
      EXPECT_EQ(optimised.Code, 0) << optimised.Message;
      EXPECT_TRUE(ReadAfterKill(*directory, name) == ExpectedRows()) << "rows lost by the next optimise";
    }
    Directory = own;
    session.CloseDataDirectory(directory, false);
    return name == operation.NewName;
  }
};

TEST_F(KilledTableMovesTest, AKillAtAnyChangeLeavesTheTableWholeUnderOneName) {
  MakeTemplate();
  const std::string folder = Temp.File("pool");
  const std::string elsewhere = FolderElsewhere(Temp.Path());
  for (const TOperation& operation : Operations()) {
    if (HasFailure()) break;
    if (operation.PrivateElsewhere && elsewhere.empty()) continue;
    SCOPED_TRACE(operation.Name);
    const std::string privateFolder = operation.PrivateElsewhere ? elsewhere : Temp.File("private");
    std::filesystem::create_directories(privateFolder);
    int kills = 0;
    int completedByTheNextLook = 0;
    for (uint64_t change = 1; !HasFailure(); ++change) {
      SCOPED_TRACE("change " + std::to_string(change));
      CopyTemplate(folder);
      const int status = RunKilledAt(operation, folder, privateFolder, change);
      if (status == 0) {
        EXPECT_TRUE(CheckFolderAfterKill(operation, folder, privateFolder));
        break;
      }
      ASSERT_EQ(status, FsFaultEndExitCode);
      ++kills;
      // Files a cut set leaves are what could stop the next change: it is tried where they lie.
      const bool journalLeft = HasJournal(folder);
      if (CheckFolderAfterKill(operation, folder, privateFolder, journalLeft) &&
          operation.NewName != std::string("T")) {
        ++completedByTheNextLook;
      }
      std::filesystem::remove_all(privateFolder);
      std::filesystem::create_directories(privateFolder);
    }
    EXPECT_GT(kills, 5);
    RecordProperty(std::string(operation.Name) + "_kills", kills);
    if (operation.NewName != std::string("T")) {
      EXPECT_GT(completedByTheNextLook, 0);
    }
  }
  if (!elsewhere.empty()) std::filesystem::remove_all(elsewhere);
}


// The next look at the table, which completes or takes back the cut moves, is itself ended at
// each of its changes: the look after it still finds the table whole under one name.
// Each case its own suite, so that they run side by side.
class KilledTableMovesLookTest : public KilledTableMovesTest {};
class FailedTableMovesTest : public KilledTableMovesTest {};

TEST_F(KilledTableMovesLookTest, ALookCutWhileItCompletesTheMovesLeavesThemForTheNextLook) {
  MakeTemplate();
  const std::string folder = Temp.File("pool");
  const std::string privateFolder = Temp.File("private");
  for (const TOperation& operation : Operations()) {
    if (operation.Name != std::string("add a column") && operation.Name != std::string("rename")) continue;
    SCOPED_TRACE(operation.Name);
    int lookKills = 0;
    for (uint64_t change = 1; !HasFailure(); ++change) {
      SCOPED_TRACE("change " + std::to_string(change));
      CopyTemplate(folder);
      std::filesystem::remove_all(privateFolder);
      std::filesystem::create_directories(privateFolder);
      const int status = RunKilledAt(operation, folder, privateFolder, change);
      if (status == 0) break;
      ASSERT_EQ(status, FsFaultEndExitCode);
      if (!HasJournal(folder)) continue;
      const std::map<std::string, std::string> cut = FolderFiles(folder);
      for (uint64_t lookChange = 1; !HasFailure(); ++lookChange) {
        SCOPED_TRACE("look's change " + std::to_string(lookChange));
        PutFolderFiles(folder, cut);
        const int looked = LookKilledAt(folder, privateFolder, lookChange);
        if (looked == 0) break;
        ASSERT_EQ(looked, FsFaultEndExitCode);
        ++lookKills;
        CheckFolderAfterKill(operation, folder, privateFolder, HasJournal(folder));
      }
    }
    EXPECT_GT(lookKills, 3);
  }
}

// A failure (a full disk) at each change of the operation: it raises and the table's files are
// as they were, under the old name; or the change struck was one the result does not need, and
// the result is there. Nothing of the operation is left behind either way.
TEST_F(FailedTableMovesTest, AFailureAtAnyChangeLeavesTheTableAsItWasOrDone) {
  MakeTemplate();
  const std::string folder = Temp.File("pool");
  const std::string privateFolder = Temp.File("private");
  std::filesystem::create_directories(privateFolder);
  for (const TOperation& operation : Operations()) {
    SCOPED_TRACE(operation.Name);
    int refusals = 0;
    for (uint64_t change = 1; !HasFailure(); ++change) {
      SCOPED_TRACE("change " + std::to_string(change));
      CopyTemplate(folder);
      const std::map<std::string, std::string> before = FolderFiles(folder);
      TRaised raised;
      bool struck = false;
      {
        TDataSession session(false);
        session.SetPrivateDirectory(privateFolder);
        session.SetForceBufferFlush(operation.Durable);
        TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
        FsInjectFault(TFsFaultOperation::Change, change, ENOSPC);
        raised = Raised([&] { operation.Run(*directory); });
        struck = FsFaultStruck(TFsFaultOperation::Change);
        FsClearFaults();
        session.CloseDataDirectory(directory, false);
      }
      if (raised.Code != 0) {
        ++refusals;
        EXPECT_TRUE(FolderFiles(folder) == before) << "the table changed: " << raised.Message;
      } else {
        EXPECT_TRUE(CheckFolderAfterKill(operation, folder, privateFolder, !struck));
      }
      for (const auto& entry : std::filesystem::directory_iterator(privateFolder))
        std::filesystem::remove(entry.path());
      if (!struck) break;
    }
    EXPECT_GT(refusals, 5);
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
