// Replacing a table's files: the moves, backups, and a fault at every move leaving the old table
// whole under its name and the new one whole under its own.
#include "db/engine/table_replacement.h"

#include <cerrno>
#include <cstdio>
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
    ReplaceTableFiles(Temp.File("TEAMS"), Temp.File("TMP1.DAT"), false, keepBackup);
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

// Every move of a replacement is struck in turn, as a plain failure and as a copy across file
// systems that fails part-way: the error is raised, the table holds its old files and the new
// table its new ones, so that the next attempt starts from the same state.
TEST_F(TableReplacementTest, AFaultAtAnyMoveLeavesBothTablesWhole) {
  struct Fault {
    int RenameError;
    std::optional<TFsFaultOperation> CopyFault;
  };
  const Fault faults[] = {{EIO, std::nullopt},
                          {ENOSPC, std::nullopt},
                          {EXDEV, TFsFaultOperation::Write},
                          {EXDEV, TFsFaultOperation::Sync},
                          {EXDEV, TFsFaultOperation::Read}};
  // Three moves to backup names and three moves in.
  constexpr int MovesPerReplacement = 6;
  for (const Fault& fault : faults) {
    for (int nth = 1; nth <= MovesPerReplacement; ++nth) {
      SCOPED_TRACE("move " + std::to_string(nth) + ", error " + std::to_string(fault.RenameError));
      WriteSet("TEAMS", OldSet);
      WriteSet("TMP1", NewSet);
      FsInjectFault(TFsFaultOperation::Rename, static_cast<uint64_t>(nth), fault.RenameError);
      // The copy's own fault strikes the first transfer of that kind after the rename fault.
      if (fault.CopyFault) FsInjectFault(*fault.CopyFault, 1, EIO);
      EXPECT_NE(RaisedCode([&] { Replace(false); }), 0);
      EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Rename));
      FsClearFaults();
      EXPECT_EQ(ReadSet("TEAMS"), OldSet);
      EXPECT_EQ(ReadSet("TMP1"), NewSet);
      EXPECT_TRUE(ReadSet("TEAMS", true).empty());
    }
  }
}

TEST_F(TableReplacementTest, AMoveAcrossFileSystemsCopiesTheFiles) {
  WriteSet("TEAMS", OldSet);
  WriteSet("TMP1", NewSet);
  FsInjectFault(TFsFaultOperation::Rename, 4, EXDEV);  // the first move in: the big data file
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
  ReplaceTableFiles("TEAMS", "TMP1.DAT", true, true);
  EXPECT_EQ(readMemoryFile("TEAMS.DAT"), "new data");
  EXPECT_EQ(readMemoryFile("TEAMS.IDX"), "new index");
  EXPECT_EQ(readMemoryFile("TEAMS.DBK"), "old data");
  EXPECT_EQ(readMemoryFile("TEAMS.IBK"), "old index");
  EXPECT_FALSE(readMemoryFile("TMP1.DAT").has_value());
}

}  // namespace
}  // namespace kestrova::engine_tests
