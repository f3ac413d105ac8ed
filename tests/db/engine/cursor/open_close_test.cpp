// Opening, sharing, cloning and closing cursors: the open flags, the password list and callback
// of encrypted tables, the properties of a closed cursor read from the table's header, and the
// callbacks that survive a close.
#include <gtest/gtest.h>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Counts its calls and adds the password on the call given (0: never), answering whether it did.
struct TPasswordAsker {
  int32_t Calls = 0;
  int32_t AddOnCall = 0;
  bool AnswerTrue = false;
  TDataSession* Session = nullptr;
  std::string Password;
};

bool AskPassword(intptr_t userData, TDataCursor* /*cursor*/) {
  auto& asker = *reinterpret_cast<TPasswordAsker*>(userData);
  ++asker.Calls;
  if (asker.Calls == asker.AddOnCall) {
    asker.Session->AddPassword(asker.Password);
    return true;
  }
  return asker.AnswerTrue;
}

bool Progress(intptr_t, TDataCursor*, uint16_t) { return true; }
bool Stepped(intptr_t, TDataCursor*, const std::string&, uint16_t) { return true; }
bool Log(intptr_t, TDataCursor*, const std::string&) { return true; }
bool Lost(intptr_t, TDataCursor*, uint8_t, const std::string&, bool&, bool&) { return true; }

}  // namespace

class CursorOpenTest : public TCursorTest {};

TEST_F(CursorOpenTest, OpenFlagsAreRefusedWhileOpenAndTheNameLosesPathAndExtension) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", false, false);
  cursor.SetTableName(Directory.DirectoryPath + "Sub/Pool.DAT");
  EXPECT_EQ(cursor.TableName, "Pool");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.IsOpen);
  for (auto set : std::vector<std::function<void()>>{
           [&] { cursor.SetExclusive(true); }, [&] { cursor.SetOverrideExclusive(true); },
           [&] { cursor.SetReadOnly(true); }, [&] { cursor.SetInMemory(true); },
           [&] { cursor.SetTableName("Other"); }, [&] { cursor.SetIsTemporary(true); },
           [&] { cursor.SetIsSourceTable(true); }}) {
    EXPECT_EQ(RaisedCode(set), QORVEX_TABLEOPEN);
  }
  // An unchanged value is no change.
  EXPECT_EQ(RaisedCode([&] { cursor.SetIsTemporary(false); }), 0);
  // Without an auto-increment field the setting stays.
  cursor.HasAutoIncField = false;
  cursor.SetSuppressAutoIncValues(true);
  EXPECT_FALSE(cursor.SuppressAutoIncValues);
  cursor.CloseCursor();
  cursor.CloseCursor();
  EXPECT_FALSE(cursor.IsOpen);
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

TEST_F(CursorOpenTest, CursorsShareOneTableAndTheLastCloseFreesIt) {
  CreatePool("Pool");
  TDataCursor& first = OpenCursor("Pool");
  TDataCursor& second = OpenCursor("Pool");
  ASSERT_EQ(first.Table, second.Table);
  EXPECT_EQ(first.Table->UseCount, 2);
  EXPECT_EQ(first.LogicalFieldCount, 4);
  EXPECT_TRUE(first.HasAutoIncField);
  EXPECT_EQ(first.FieldDefinitions[1].OriginName.Get(), "Pool.Name");
  first.CloseCursor();
  EXPECT_EQ(Directory.DataTables.size(), 1u);
  // An exclusive open of a table in use is refused and leaves the cursor closed.
  TDataCursor& exclusive = OpenCursor("Pool", true, false);
  EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), QORVEX_OSEACCES);
  EXPECT_FALSE(exclusive.IsOpen);
  EXPECT_EQ(exclusive.Table, nullptr);
  second.CloseCursor();
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

TEST_F(CursorOpenTest, TheCloneOfAnExclusiveCursorSharesItsTableAndStandsOnItsRecord) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    for (int32_t i = 0; i < 5; ++i) pool.Append({"N" + std::to_string(i), 10 * i, "T"});
    writer.CloseCursor();
  }
  TDataCursor& cursor = OpenCursor("Pool", true);
  cursor.SetIndexName("ByPoints");
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
  EXPECT_TRUE(clone->IsOpen);
  EXPECT_TRUE(clone->OverrideExclusive);
  EXPECT_EQ(clone->Table, cursor.Table);
  EXPECT_EQ(clone->IndexName, "ByPoints");
  EXPECT_EQ(clone->GetRecordNumber(), 2);
  EXPECT_EQ(clone->GetPhysicalRecordNumber(), cursor.GetPhysicalRecordNumber());
  clone.reset();
  EXPECT_EQ(cursor.Table->UseCount, 1);
}

TEST_F(CursorOpenTest, AnEncryptedTableNeedsItsPasswordFromTheListOrTheCallback) {
  CreatePool("Secret", 0, false, true, "opensesame", "The pool");
  struct TCase {
    const char* Name;
    bool Listed;
    bool WithCallback;
    int32_t AddOnCall;
    bool AnswerTrue;
    uint16_t Code;
    int32_t Calls;
  };
  const TCase cases[] = {
      {"listed", true, true, 0, false, 0, 0},
      {"no callback", false, false, 0, false, QORVEX_NOTSUFFTABLERIGHTS, 0},
      {"callback gives up", false, true, 0, false, QORVEX_NOTSUFFTABLERIGHTS, 1},
      {"added on the third call", false, true, 3, true, 0, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Session.DeleteAllPasswords();
    if (c.Listed) Session.AddPassword("opensesame");
    TPasswordAsker asker{0, c.AddOnCall, c.AnswerTrue, &Session, "opensesame"};
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Secret");
    if (c.WithCallback) cursor.SetPasswordCallback(reinterpret_cast<intptr_t>(&asker), AskPassword);
    EXPECT_EQ(RaisedCode([&] { cursor.OpenCursor(); }), c.Code);
    EXPECT_EQ(asker.Calls, c.Calls);
    EXPECT_EQ(cursor.IsOpen, c.Code == 0);
    if (c.Code == 0) {
      EXPECT_EQ(cursor.GetDescription(), "The pool");
    }
  }
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

TEST_F(CursorOpenTest, AClosedCursorReadsTheTablesPropertiesFromItsHeader) {
  CreatePool("Secret", GermanLanguage, false, true, "opensesame", "The pool");
  TDataCursor cursor(&Directory);
  cursor.SetTableName("Secret");
  EXPECT_EQ(RaisedCode([&] { cursor.GetDescription(); }), QORVEX_NOTSUFFTABLERIGHTS);
  TPasswordAsker asker{0, 1, false, &Session, "opensesame"};
  cursor.SetPasswordCallback(reinterpret_cast<intptr_t>(&asker), AskPassword);
  EXPECT_EQ(cursor.GetDescription(), "The pool");
  EXPECT_EQ(asker.Calls, 1);
  EXPECT_TRUE(cursor.GetEncrypted());
  EXPECT_EQ(cursor.GetPassword(), "opensesame");
  EXPECT_EQ(cursor.GetLanguageID(), GermanLanguage);
  EXPECT_EQ(cursor.GetUserMajorVersion(), 1);
  EXPECT_EQ(cursor.GetVersionNum(), VersionToStr(5));
  EXPECT_EQ(cursor.GetBlobBlockSize(), 512);
  EXPECT_EQ(asker.Calls, 1);
  EXPECT_FALSE(cursor.IsOpen);

  // A header that stores block size 0 reports 0 while closed, and 512 once open.
  TDataTable& plain = NewTable("Plain", true);
  Create(plain, LayOut({Field(1, "Value", dtInteger)}), false, {}, "as stored");
  plain.DataFile->CloseFile();
  TDataCursor closed(&Directory);
  closed.SetTableName("Plain");
  EXPECT_EQ(closed.GetBlobBlockSize(), 0);
  EXPECT_EQ(closed.GetDescription(), "as stored");
  EXPECT_EQ(closed.GetPassword(), "");
  EXPECT_FALSE(closed.GetEncrypted());
  EXPECT_EQ(RaisedCode([&] { TDataCursor missing(&Directory); missing.SetTableName("Missing");
                             missing.GetLastRecordID(); }),
            QORVEX_OSENOENT);
}

TEST_F(CursorOpenTest, CloseClearsEveryCallbackButTheUpgrades) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", false, false);
  cursor.SetPasswordCallback(1, [](intptr_t, TDataCursor*) { return false; });
  cursor.SetRepairProgressCallback(2, Stepped);
  cursor.SetRepairLogCallback(3, Log);
  cursor.SetUpgradeProgressCallback(4, Stepped);
  cursor.SetUpgradeLogCallback(5, Log);
  cursor.SetIndexProgressCallback(6, Progress);
  cursor.SetCopyProgressCallback(7, Progress);
  cursor.SetOptimizeProgressCallback(8, Progress);
  cursor.SetRestructureProgressCallback(9, Progress);
  cursor.SetDataLostCallback(10, Lost);
  cursor.SetImportProgressCallback(11, Progress);
  cursor.SetExportProgressCallback(12, Progress);
  cursor.SetBackupProgressCallback(13, Progress);
  cursor.SetRestoreProgressCallback(14, Progress);
  cursor.OpenCursor();
  cursor.CloseCursor();
  EXPECT_EQ(cursor.UpgradeProgressCallback.Function, &Stepped);
  EXPECT_EQ(cursor.UpgradeProgressCallback.UserData, 4);
  EXPECT_EQ(cursor.UpgradeLogCallback.Function, &Log);
  EXPECT_EQ(cursor.UpgradeLogCallback.UserData, 5);
  EXPECT_EQ(cursor.PasswordCallback.Function, nullptr);
  EXPECT_EQ(cursor.RepairLogCallback.UserData, 0);
  EXPECT_EQ(cursor.DataLostCallback.Function, nullptr);
  EXPECT_EQ(cursor.RestoreProgressCallback.Function, nullptr);
  EXPECT_EQ(cursor.LogicalFieldCount, 0);
}

TEST_F(CursorOpenTest, AFirstOpenRefusesADamagedHeader) {
  CreatePool("Pool");
  TDataTable& table = NewTable("Pool", true);
  // The record size of the header no longer matches its fields.
  std::string bytes = DiskBytes(table);
  ASSERT_GT(bytes.size(), 23u);
  bytes[21] = static_cast<char>(bytes[21] + 1);
  PutDiskBytes(table, bytes);
  Tables.clear();
  TDataCursor& cursor = OpenCursor("Pool", false, false);
  EXPECT_EQ(RaisedCode([&] { cursor.OpenCursor(); }), QORVEX_HEADERCORRUPT);
  EXPECT_FALSE(cursor.IsOpen);
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}
