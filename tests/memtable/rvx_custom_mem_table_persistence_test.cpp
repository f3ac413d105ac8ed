#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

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
