// Replacing a table's files: the moves, backups, and a fault at every move leaving the old table
// whole under its name and the new one whole under its own.
#include "db/engine/table_replacement.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "engine_test_support.h"

namespace kestrova::engine_tests {
namespace {

// The files of one table by extension, each with its contents.
using TFileSet = std::map<std::string, std::string>;

class TableReplacementTest : public TEngineTest {
 protected:
  void Write(const std::string& name, const std::string& bytes) { WriteWholeFile(Temp.File(name), bytes); }

  std::optional<std::string> Read(const std::string& name) const { return ReadWholeFile(Temp.File(name)); }

  void WriteSet(const std::string& table, const TFileSet& files) {
    for (const auto& [extension, bytes] : files) Write(table + extension, bytes);
  }

  // The set found under the name, over every table and backup extension.
  TFileSet ReadSet(const std::string& table, bool backups = false) const {
    TFileSet found;
    const char* extensions[] = {".DAT", ".IDX", ".BLB"};
    const char* backupExtensions[] = {".DBK", ".IBK", ".BBK"};
    for (int i = 0; i < 3; ++i) {
      const char* extension = backups ? backupExtensions[i] : extensions[i];
      if (auto bytes = Read(table + extension)) found[extensions[i]] = *bytes;
    }
    return found;
  }

  void Replace(bool keepBackup) {
    ReplaceTableFiles(Temp.File("TEAMS"), Temp.File("TMP1.DAT"), false, keepBackup, false);
  }

  const TFileSet OldSet{{".DAT", "old data"}, {".IDX", "old index"}, {".BLB", "old blobs"}};
  const TFileSet NewSet{{".DAT", std::string(70'000, 'd')}, {".IDX", "new index"}, {".BLB", "new blobs"}};
};

TEST_F(TableReplacementTest, MovesTheNewFilesInAndKeepsOrDropsTheBackups) {
  struct Case {
    TFileSet Old;
    TFileSet New;
    bool KeepBackup;
  };
  const TFileSet oldWithoutBlobs{{".DAT", "old data"}, {".IDX", "old index"}};
  const TFileSet newWithoutBlobs{{".DAT", "new data"}, {".IDX", "new index"}};
  const Case cases[] = {{OldSet, NewSet, false},
                        {OldSet, NewSet, true},
                        {oldWithoutBlobs, NewSet, true},  // a BLOB field was added
                        {OldSet, newWithoutBlobs, false},  // the BLOB fields were dropped
                        {OldSet, newWithoutBlobs, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.KeepBackup);
    WriteSet("TEAMS", c.Old);
    WriteSet("TMP1", c.New);
    Write("TEAMS.DBK", "an older backup");
    Replace(c.KeepBackup);
    EXPECT_EQ(ReadSet("TEAMS"), c.New);
    EXPECT_TRUE(ReadSet("TMP1").empty());
    if (c.KeepBackup) {
      EXPECT_EQ(ReadSet("TEAMS", true), c.Old);
    } else {
      EXPECT_TRUE(ReadSet("TEAMS", true).empty());
    }
    for (const char* name : {"TEAMS.DAT", "TEAMS.IDX", "TEAMS.BLB", "TEAMS.DBK", "TEAMS.IBK", "TEAMS.BBK"})
      std::remove(Temp.File(name).c_str());
  }
}

// Every rename of a replacement (the new files' to their staging names, the old files' to the
// backup names and the new files' in) is struck in turn, as a plain failure and as
// a copy across file systems that fails part-way; so is every change of any kind. Either the
// error is raised, the table holds its old files and the new table its new ones, so that the next
// attempt starts from the same state, and no journal or staged file stays behind; or the change
// struck was one the new table does not need (a backup's deletion, the journal's removal), and
// the new table is in place.
TEST_F(TableReplacementTest, AFaultAtAnyMoveLeavesBothTablesWhole) {
  struct Fault {
    TFsFaultOperation Operation;
    int Error;
    std::optional<TFsFaultOperation> CopyFault;
  };
  const Fault faults[] = {{TFsFaultOperation::Rename, EIO, std::nullopt},
                          {TFsFaultOperation::Rename, ENOSPC, std::nullopt},
                          {TFsFaultOperation::Rename, EXDEV, TFsFaultOperation::Write},
                          {TFsFaultOperation::Rename, EXDEV, TFsFaultOperation::Sync},
                          {TFsFaultOperation::Rename, EXDEV, TFsFaultOperation::Read},
                          {TFsFaultOperation::Change, ENOSPC, std::nullopt}};
  const char* leftovers[] = {"TEAMS.JNL", "TEAMS.DNW", "TEAMS.INW", "TEAMS.BNW"};
  for (const Fault& fault : faults) {
    int refusals = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth) + ", error " + std::to_string(fault.Error));
      for (const auto& entry : std::filesystem::directory_iterator(Temp.Path())) std::filesystem::remove(entry.path());
      WriteSet("TEAMS", OldSet);
      WriteSet("TMP1", NewSet);
      FsInjectFault(fault.Operation, static_cast<uint64_t>(nth), fault.Error);
      // The copy's own fault strikes the first transfer of that kind after the rename fault; the
      // journal's one write comes before every rename.
      if (fault.CopyFault) FsInjectFault(*fault.CopyFault, *fault.CopyFault == TFsFaultOperation::Write ? 2 : 1, EIO);
      const uint16_t raised = RaisedCode([&] { Replace(false); });
      const bool struck = FsFaultStruck(fault.Operation);
      FsClearFaults();
      if (raised == 0) {
        EXPECT_TRUE(ReadSet("TEAMS") == NewSet);
        if (!struck) break;
        continue;
      }
      ++refusals;
      EXPECT_TRUE(ReadSet("TEAMS") == OldSet);
      EXPECT_TRUE(ReadSet("TMP1") == NewSet);
      EXPECT_TRUE(ReadSet("TEAMS", true).empty());
      for (const char* leftover : leftovers) EXPECT_FALSE(Read(leftover).has_value()) << leftover;
    }
    // At least the nine renames refuse: three to the staging names, three out and three in.
    EXPECT_GE(refusals, 9);
  }
}

TEST_F(TableReplacementTest, AMoveAcrossFileSystemsCopiesTheFiles) {
  WriteSet("TEAMS", OldSet);
  WriteSet("TMP1", NewSet);
  FsInjectFault(TFsFaultOperation::Rename, 2, EXDEV);  // the first move to a staging name: the big data file
  Replace(false);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Rename));
  EXPECT_EQ(ReadSet("TEAMS"), NewSet);
  EXPECT_TRUE(ReadSet("TMP1").empty());
}

TEST_F(TableReplacementTest, InMemoryTablesAreReplacedInTheRegistry) {
  const auto makeMemoryFile = [](const std::string& name, const std::string& bytes) {
    TFileHandler file;
    file.FileName = name;
    file.InMemory = true;
    file.CreateFile();
    file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    file.CloseFile();
  };
  const auto readMemoryFile = [](const std::string& name) -> std::optional<std::string> {
    TFileHandler file;
    file.FileName = name;
    file.InMemory = true;
    if (!file.Exists()) return std::nullopt;
    file.OpenFile();
    std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
    file.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    file.CloseFile();
    return bytes;
  };
  makeMemoryFile("TEAMS.DAT", "old data");
  makeMemoryFile("TEAMS.IDX", "old index");
  makeMemoryFile("TMP1.DAT", "new data");
  makeMemoryFile("TMP1.IDX", "new index");
  ReplaceTableFiles("TEAMS", "TMP1.DAT", true, true, false);
  EXPECT_EQ(readMemoryFile("TEAMS.DAT"), "new data");
  EXPECT_EQ(readMemoryFile("TEAMS.IDX"), "new index");
  EXPECT_EQ(readMemoryFile("TEAMS.DBK"), "old data");
  EXPECT_EQ(readMemoryFile("TEAMS.IBK"), "old index");
  EXPECT_FALSE(readMemoryFile("TMP1.DAT").has_value());
}

}  // namespace
}  // namespace kestrova::engine_tests
