#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/io/file_stream.h"
#include "platform/io/file_system.h"
#include "test_support/temp_directory.h"

namespace {

using memtable_test::AddField;
using memtable_test::AddRow;
using kestrova::test_support::TTempDirectory;

class PersistenceTest : public ::testing::Test {
 protected:
  PersistenceTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 30);
    Table->SetPersistentFormat(Format.get());
    Table->SetPersistentFile(File);
  }
  ~PersistenceTest() override { kestrova::FsClearFaults(); }

  std::string FileBytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void PutFileBytes(const std::string& path, const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The names of the rows a file holds, in its order.
  std::vector<std::string> Loaded(const std::string& path) {
    TComponentPtr<TrvxMemTable> reader = MakeComponent<TrvxMemTable>();
    AddField(*reader, "X", ftInteger);
    reader->LoadFromFileViaFormat(path, Format.get());
    std::vector<std::string> rows;
    for (reader->First(); !reader->Eof(); reader->Next()) rows.push_back(reader->Fields().Fields(1).AsString());
    reader->Close();
    return rows;
  }

  static uint32_t ModeOf(const std::string& path) {
    kestrova::TFsStat info;
    EXPECT_EQ(kestrova::FsStat(path, info), 0) << path;
    return info.Mode & 07777;
  }

  TTempDirectory Dir;
  std::string File = Dir.Path() + "/Player_One.KVX";
  TComponentPtr<TrvxBinaryStreamFormat> Format = MakeComponent<TrvxBinaryStreamFormat>();
  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

TEST_F(PersistenceTest, CloseWritesTheFileAndOpenReadsItBack) {
  Table->Open();
  AddRow(*Table, {{"Id", 1}, {"Name", "Player One"}});
  Table->SetPersistent(true);
  Table->Close();
  EXPECT_TRUE(kestrova::FsExists(File));
  EXPECT_FALSE(kestrova::FsExists(Dir.Path() + "/Player_One.$$$"));

  TComponentPtr<TrvxMemTable> imported = MakeComponent<TrvxMemTable>();
  AddField(*imported, "X", ftInteger);
  imported->SetPersistentFormat(Format.get());
  imported->SetPersistentFile(File);
  imported->SetPersistent(true);
  imported->Open();
  ASSERT_EQ(imported->RecordCount(), 1);
  EXPECT_EQ(imported->Fields().Fields(1).AsString(), "Player One");
  EXPECT_TRUE(imported->Persistent());
  imported->SetPersistent(false);
  imported->Close();
}

// A rename that fails must not look like a completed save: the close fails, the table keeps
// its rows, and the rows wait in the temporary file.
TEST_F(PersistenceTest, FailedRenameIsReportedAndTheTableStaysOpen) {
  Table->Open();
  AddRow(*Table, {{"Id", 1}, {"Name", "Player One"}});
  Table->SetPersistent(true);
  kestrova::FsInjectFault(kestrova::TFsFaultOperation::Rename, 1, EIO);
  EXPECT_THROW(Table->Close(), EMemTableError);
  EXPECT_TRUE(Table->Active());
  EXPECT_EQ(Table->RecordCount(), 1);
  EXPECT_FALSE(Table->PersistentSaved());
  EXPECT_TRUE(kestrova::FsExists(Dir.Path() + "/Player_One.$$$"));
  EXPECT_FALSE(kestrova::FsExists(File));
  kestrova::FsClearFaults();
  Table->Close();
  EXPECT_TRUE(kestrova::FsExists(File));
}

// Every save of a table to a file over an earlier one (SaveToFile, SaveToFileViaFormat, an
// appending format, and the close-save with and without a backup) with each of its reads,
// writes, short writes, syncs, renames and changes of mode or owner failing in turn: the save
// raises naming the file saved to, the earlier file is there byte for byte with its mode, the
// close-save leaves the table open with its rows, and no file is left behind but, after a failed
// rename, the close-save's temporary one, which then holds the new rows whole. Cleared, the same
// save goes through and the file reads back with the new rows and the mode.
TEST_F(PersistenceTest, AFailedSaveLeavesTheEarlierFileWhole) {
  struct TSave {
    const char* What;
    bool Close;
    bool Backup;
    bool Append;
  };
  const TSave saves[] = {{"SaveToFile", false, false, false},
                         {"SaveToFile, appending", false, false, true},
                         {"close", true, false, false},
                         {"close with a backup", true, true, false}};
  struct TFault {
    const char* What;
    kestrova::TFsFaultOperation Operation;
    int Error;
    int64_t ShortBytes;
  };
  const TFault faults[] = {{"read", kestrova::TFsFaultOperation::Read, EIO, -1},
                           {"write", kestrova::TFsFaultOperation::Write, ENOSPC, -1},
                           {"short write", kestrova::TFsFaultOperation::Write, EIO, 7},
                           {"sync", kestrova::TFsFaultOperation::Sync, EIO, -1},
                           {"rename", kestrova::TFsFaultOperation::Rename, EIO, -1},
                           {"rename across file systems", kestrova::TFsFaultOperation::Rename, EXDEV, -1},
                           {"change of mode or owner", kestrova::TFsFaultOperation::Attributes, EIO, -1}};
  const std::string temporary = Dir.Path() + "/Player_One.$$$";
  const std::string backup = Dir.Path() + "/Player_One.BAK";
  Table->SetDefaultFormat(Format.get());
  Table->SetPersistentBackupExt(".BAK");
  Table->Open();
  AddRow(*Table, {{"Id", 1}, {"Name", "Player One"}});
  Table->SaveToFile(File);
  const std::string earlier = FileBytes(File);
  Table->Close();
  auto names = [&] {
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      present.insert(entry.path().filename().string());
    return present;
  };
  int struck = 0;
  for (const TSave& save : saves) {
    for (const TFault& fault : faults) {
      int struckHere = 0;
      for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(save.What) + ", " + fault.What + " " + std::to_string(nth));
        PutFileBytes(File, earlier);
        std::filesystem::permissions(File, std::filesystem::perms(0640));
        std::filesystem::remove(temporary);
        PutFileBytes(backup, "an older backup");
        Table->SetPersistent(false);
        Table->SetPersistentBackup(save.Backup);
        Format->sfAppend = save.Append ? TrvxStreamFormatAppend{sfSaveAppend} : TrvxStreamFormatAppend{};
        Table->Open();
        AddRow(*Table, {{"Id", 2}, {"Name", "Player Two"}});
        AddRow(*Table, {{"Id", 3}, {"Name", "Player Three"}});
        Table->SetPersistent(save.Close);
        kestrova::FsInjectFault(fault.Operation, nth, fault.Error, fault.ShortBytes);
        bool raised = false;
        std::string message;
        try {
          if (save.Close) {
            Table->Close();
          } else {
            Table->SaveToFile(File);
          }
        } catch (const Exception& error) {
          raised = true;
          message = error.Message();
        }
        const bool hit = kestrova::FsFaultStruck(fault.Operation);
        kestrova::FsClearFaults();
        EXPECT_EQ(ModeOf(File), 0640u);
        std::set<std::string> expected = {"Player_One.KVX", "Player_One.BAK"};
        if (!raised) {
          // Saved: the fault was not reached, or the save got past it (a rename across file
          // systems copies).
          EXPECT_EQ(Table->Active(), !save.Close);
          EXPECT_EQ(FileBytes(backup), save.Backup ? earlier : "an older backup");
          EXPECT_EQ(names(), expected);
          const std::string saved = FileBytes(File);
          if (save.Append) {
            EXPECT_EQ(saved.substr(0, earlier.size()), earlier);
          } else {
            EXPECT_EQ(Loaded(File), (std::vector<std::string>{"Player Two", "Player Three"}));
          }
          Table->SetPersistent(false);
          Table->Close();
          if (!hit) break;
          continue;
        }
        ++struck;
        ++struckHere;
        EXPECT_TRUE(hit);
        EXPECT_TRUE(FileBytes(File) == earlier);
        std::set<std::string> present = names();
        const bool renaming = fault.Operation == kestrova::TFsFaultOperation::Rename;
        if (save.Close) {
          EXPECT_TRUE(Table->Active());
          EXPECT_EQ(Table->RecordCount(), 2);
          EXPECT_FALSE(Table->PersistentSaved());
          // The rows wait in the temporary file once it was written whole; before, it goes.
          if (renaming) {
            EXPECT_EQ(Loaded(temporary), (std::vector<std::string>{"Player Two", "Player Three"}));
            EXPECT_EQ(present.erase("Player_One.$$$"), 1u);
          }
        }
        EXPECT_EQ(present, expected);
        // Until the new copy is complete its failures are the file's; the user never saw the
        // temporary name.
        if (!renaming) {
          EXPECT_NE(message.find("\"" + kestrova::FsPathAsText(File) + "\""), std::string::npos) << message;
          EXPECT_EQ(message.find(".$$$"), std::string::npos) << message;
          EXPECT_EQ(message.find(".tmp"), std::string::npos) << message;
        }
        const std::string kept = FileBytes(backup);
        EXPECT_TRUE(kept == "an older backup" || (save.Backup && kept == earlier));
        Table->SetPersistent(false);
        Table->Close();
      }
      // Every kind of call fails some save (only an append reads), the sync among them.
      if (fault.Operation != kestrova::TFsFaultOperation::Read || save.Append) {
        EXPECT_GT(struckHere, 0) << save.What << ", " << fault.What;
      }
    }
  }
  EXPECT_GT(struck, 20);
}

// A save to a name that a folder has, through a format and by the close: refused with an error
// naming it, the folder as it was, and nothing left beside it (the close-save writes its rows
// whole before the folder stops it); the close-save leaves the table open with its rows.
TEST_F(PersistenceTest, ASaveToAFoldersNameLeavesNoTemporaryFile) {
  std::filesystem::create_directory(File);
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "through a format");
    Table->SetPersistent(false);
    Table->Open();
    AddRow(*Table, {{"Id", 1}, {"Name", "Player One"}});
    std::string message = "<none>";
    try {
      if (close) {
        Table->SetPersistent(true);
        Table->Close();
      } else {
        Table->SaveToFileViaFormat(File, Format.get());
      }
    } catch (const Exception& error) {
      message = error.Message();
    }
    EXPECT_NE(message.find("\"" + kestrova::FsPathAsText(File) + "\". "), std::string::npos) << message;
    EXPECT_EQ(message.find(".$$$"), std::string::npos) << message;
    EXPECT_TRUE(Table->Active());
    EXPECT_EQ(Table->RecordCount(), 1);
    EXPECT_FALSE(Table->PersistentSaved());
    EXPECT_TRUE(std::filesystem::is_directory(File));
    EXPECT_TRUE(std::filesystem::is_empty(File));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), std::filesystem::directory_iterator()), 1);
    Table->SetPersistent(false);
    Table->Close();
  }
}

// Each save of a table to a file (through a format, appending, the close-save with and without a
// backup) over a file of mode 0600 or 0640, by its name or through links: the file the name leads
// to takes the new rows with its mode, owner and group, the links stay, and a backup is the
// earlier file beside it. A save to a new file gives it the mode a plain create gives.
TEST_F(PersistenceTest, EverySaveKeepsTheFilesModeAndFollowsItsLinks) {
  enum TSave { ViaFormat, Appending, Close, CloseWithBackup };
  const bool root = ::getuid() == 0;
  std::filesystem::create_directories(Dir.Path() + "/real");
  const std::string real = Dir.Path() + "/real/Player.KVX";
  const std::string link = Dir.Path() + "/Link.KVX";
  std::filesystem::create_symlink("Middle.KVX", link);
  std::filesystem::create_symlink("real/Player.KVX", Dir.Path() + "/Middle.KVX");
  Table->SetPersistentBackupExt(".BAK");
  auto save = [&](TSave kind, const std::string& path) {
    Table->SetPersistent(false);
    Table->SetPersistentBackup(kind == CloseWithBackup);
    Format->sfAppend = kind == Appending ? TrvxStreamFormatAppend{sfSaveAppend} : TrvxStreamFormatAppend{};
    Table->Open();
    AddRow(*Table, {{"Id", 2}, {"Name", "Player Two"}});
    if (kind == ViaFormat || kind == Appending) {
      Table->SaveToFileViaFormat(path, Format.get());
    } else {
      Table->SetPersistentFile(path);
      Table->SetPersistent(true);
    }
    Table->Close();
  };
  for (const TSave kind : {ViaFormat, Appending, Close, CloseWithBackup}) {
    for (const uint32_t mode : {0600u, 0640u}) {
      for (const bool throughLinks : {false, true}) {
        SCOPED_TRACE(std::to_string(kind) + ", mode " + std::to_string(mode) +
                     (throughLinks ? ", through links" : ""));
        const std::string file = throughLinks ? real : File;
        PutFileBytes(file, "earlier");
        if (root) {
          ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
        }
        std::filesystem::permissions(file, std::filesystem::perms(mode));
        save(kind, throughLinks ? link : File);
        kestrova::TFsStat info;
        ASSERT_EQ(kestrova::FsStat(file, info), 0);
        EXPECT_EQ(info.Mode & 07777, mode);
        if (root) {
          EXPECT_EQ(std::to_string(info.Owner) + ":" + std::to_string(info.Group), "4321:8765");
        }
        const std::string bytes = FileBytes(file);
        if (kind == Appending) {
          EXPECT_EQ(bytes.substr(0, 7), "earlier");
          EXPECT_GT(bytes.size(), 7u);
        } else {
          EXPECT_EQ(Loaded(file), std::vector<std::string>{"Player Two"});
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), "Middle.KVX");
        const std::string backup = file.substr(0, file.size() - 4) + ".BAK";
        EXPECT_EQ(FileBytes(backup), kind == CloseWithBackup ? "earlier" : "<missing>");
        std::filesystem::remove(backup);
        EXPECT_FALSE(kestrova::FsExists(file.substr(0, file.size() - 4) + ".$$$"));
      }
    }
    // A new file, by its name and through a link that leads nowhere yet.
    const mode_t mask = ::umask(027);
    std::filesystem::remove(File);
    std::filesystem::remove(real);
    save(kind, File);
    save(kind, link);
    ::umask(mask);
    EXPECT_EQ(ModeOf(File), 0640u);
    EXPECT_EQ(ModeOf(real), 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir.Path()))
    names.insert(entry.path().lexically_relative(Dir.Path()).string());
  EXPECT_EQ(names,
            (std::set<std::string>{"Link.KVX", "Middle.KVX", "Player_One.KVX", "real", "real/Player.KVX"}));
}

// A temporary file left by a close-save that failed is made anew, not written through: a link
// left at its name keeps leading to the file it named, untouched.
TEST_F(PersistenceTest, ATemporaryFileLeftBehindIsMadeAnew) {
  const std::string temporary = Dir.Path() + "/Player_One.$$$";
  const std::string elsewhere = Dir.Path() + "/Elsewhere.txt";
  PutFileBytes(elsewhere, "not ours");
  std::filesystem::create_symlink(elsewhere, temporary);
  Table->Open();
  AddRow(*Table, {{"Id", 1}, {"Name", "Player One"}});
  Table->SetPersistent(true);
  Table->Close();
  EXPECT_EQ(FileBytes(elsewhere), "not ours");
  EXPECT_EQ(Loaded(File), std::vector<std::string>{"Player One"});
  EXPECT_FALSE(std::filesystem::is_symlink(File));
  EXPECT_FALSE(kestrova::FsExists(temporary));
}

TEST_F(PersistenceTest, MissingFileOpensEmptyAndEmptyNameWritesNothing) {
  Table->SetPersistent(true);
  Table->Open();
  EXPECT_EQ(Table->RecordCount(), 0);
  Table->SetPersistentFile("");
  Table->Close();
  EXPECT_FALSE(kestrova::FsExists(File));
}

TEST_F(PersistenceTest, BackupKeepsThePreviousFile) {
  Table->SetPersistentBackup(true);
  Table->SetPersistentBackupExt(".BAK");
  Table->SetPersistent(true);
  Table->Open();
  Table->Close();
  Table->Open();
  Table->Close();
  EXPECT_TRUE(kestrova::FsExists(File));
  EXPECT_TRUE(kestrova::FsExists(Dir.Path() + "/Player_One.BAK"));
}

// A backup extension that is the file's own names the file itself: the close replaces it.
TEST_F(PersistenceTest, ABackupOfTheFilesOwnNameIsTheFileItself) {
  Table->SetPersistentBackup(true);
  Table->SetPersistentBackupExt(".KVX");
  Table->SetPersistent(true);
  Table->Open();
  Table->Close();
  Table->Open();
  AddRow(*Table, {{"Id", 1}, {"Name", "Player One"}});
  Table->Close();
  EXPECT_EQ(Loaded(File), std::vector<std::string>{"Player One"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), std::filesystem::directory_iterator()), 1);
}

// A corrupt persistent file fails the open with the format's error; Persistent stays set.
TEST_F(PersistenceTest, CorruptFileFailsTheOpenCleanly) {
  Table->Open();
  Table->SetPersistent(true);
  Table->Close();
  {
    TFileStream file(File, fmOpenReadWrite);
    file.WriteBuffer("XXXX", 4);
  }
  EXPECT_THROW(Table->Open(), EReadError);
  EXPECT_TRUE(Table->Persistent());
  Table->SetPersistent(false);
  Table->Close();
}

}  // namespace
