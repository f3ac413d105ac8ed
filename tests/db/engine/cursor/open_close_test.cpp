// Opening, sharing, cloning and closing cursors: the open flags, the password list and callback
// of encrypted tables, the properties of a closed cursor read from the table's header, and the
// callbacks that survive a close.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Counts its calls and adds the password on the call given (0: never), answering whether it did.
struct TPasswordAsker {
  int32_t Calls = 0;
  // Calls is raised before it is compared, so the first call is number 1 and the default 0 can
  // never match.
  int32_t AddOnCall = 0;
  // The answer given on calls that add nothing. True claims there is something new to try, so the
  // open asks again; false ends the asking, and the open is refused.
  bool AnswerTrue = false;
  // The password goes into this session's list, not to the cursor, so the session must still exist
  // when the callback runs.
  TDataSession* Session = nullptr;
  std::string Password;
};

// userData carries the address of a TPasswordAsker, so the asker must outlive the cursor's use of
// the callback. With AddOnCall 3 and AnswerTrue true, calls 1 and 2 answer true without adding
// anything, and call 3 adds the password and answers true.
bool AskPassword(intptr_t userData, TDataCursor* /*cursor*/) {
  auto& asker = *reinterpret_cast<TPasswordAsker*>(userData);
  ++asker.Calls;
  if (asker.Calls == asker.AddOnCall) {
    asker.Session->AddPassword(asker.Password);
    return true;
  }
  return asker.AnswerTrue;
}

// These four differ only in signature, one for each kind of callback set below. They have names,
// unlike a lambda written in place, so that a test can compare the stored function pointer with
// the one it handed over.
bool Progress(intptr_t, TDataCursor*, uint16_t) { return true; }
bool Stepped(intptr_t, TDataCursor*, const std::string&, uint16_t) { return true; }
bool Log(intptr_t, TDataCursor*, const std::string&) { return true; }
bool Lost(intptr_t, TDataCursor*, uint8_t, const std::string&, bool&, bool&) { return true; }

}  // namespace

class CursorOpenTest : public TCursorTest {};

TEST_F(CursorOpenTest, OpenFlagsAreRefusedWhileOpenAndTheNameLosesPathAndExtension) {
  CreatePool("Pool");
  // The last argument false leaves the cursor closed, so its name and flags can still be set
  // before the explicit open.
  TDataCursor& cursor = OpenCursor("Pool", false, false);
  // The test makes no folder Sub. The open below succeeds because only the bare name is kept and
  // the table is looked up in the cursor's own database.
  cursor.SetTableName(Directory.DirectoryPath + "Sub/Pool.DAT");
  EXPECT_EQ(cursor.TableName, "Pool");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.IsOpen);
  // The values differ from what the cursor holds at this point, which matters: a setter given the
  // present value raises nothing, as the check after the loop shows, and would prove nothing here.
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
  // The second close has nothing left to release and must neither raise nor upset the directory's
  // list of tables.
  cursor.CloseCursor();
  EXPECT_FALSE(cursor.IsOpen);
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

TEST_F(CursorOpenTest, CursorsShareOneTableAndTheLastCloseFreesIt) {
  CreatePool("Pool");
  TDataCursor& first = OpenCursor("Pool");
  TDataCursor& second = OpenCursor("Pool");
  // Both cursors must point to the same table object; the count of 2 below is what later tells the
  // first close from the last.
  ASSERT_EQ(first.Table, second.Table);
  EXPECT_EQ(first.Table->UseCount, 2);
  EXPECT_EQ(first.LogicalFieldCount, 4);
  EXPECT_TRUE(first.HasAutoIncField);
  EXPECT_EQ(first.FieldDefinitions[1].OriginName.Get(), "Pool.Name");
  first.CloseCursor();
  // The first close takes the count from 2 to 1, so the table has to stay listed for the second
  // cursor.
  EXPECT_EQ(Directory.DataTables.size(), 1u);
  // An exclusive open of a table in use is refused and leaves the cursor closed.
  TDataCursor& exclusive = OpenCursor("Pool", true, false);
  EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), QORVEX_OSEACCES);
  EXPECT_FALSE(exclusive.IsOpen);
  // A refused open must leave no hold on the shared table. Otherwise the close of the second
  // cursor, next, would not be the last one and the directory would still list the table.
  EXPECT_EQ(exclusive.Table, nullptr);
  second.CloseCursor();
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

// A table counts at most MaxUseCount opens. The cursor that would open it past them is refused,
// naming the table, and stays closed: closing every open that was counted (and the refused
// cursor) leaves the table to the cursor that still holds it.
TEST_F(CursorOpenTest, ACursorPastTheTablesUseCeilingIsRefusedAndTheHolderKeepsTheTable) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool");
    // One stored row gives the holder something to read at the end, which shows that its table is
    // still usable and not merely listed.
    TPoolWriter(writer).Append({"N", 1, "T"});
    writer.CloseCursor();
  }
  TDataCursor& holder = OpenCursor("Pool");
  // This reference is good only while some open keeps the table alive; here the holder's open
  // does.
  TDataTable& table = *holder.Table;
  // The opens of other cursors, counted as each cursor's is, but one for the last cursor.
  const int32_t others = TDataTable::MaxUseCount - 2;
  // Opens the table directly instead of making a cursor for each use. The holder counts 1, this
  // loop adds MaxUseCount - 2, and the last cursor adds the final one, which lands exactly on
  // MaxUseCount.
  for (int32_t i = 0; i < others; ++i) table.OpenTable();
  TDataCursor& last = OpenCursor("Pool");
  EXPECT_EQ(table.UseCount, TDataTable::MaxUseCount);
  TDataCursor& refused = OpenCursor("Pool", false, false);
  // Caught by hand because the test also needs the table name in the error, not just its code.
  try {
    refused.OpenCursor();
    // Reached only if the open returned without raising. Without this line a granted open would
    // skip the handler and its checks unnoticed.
    ADD_FAILURE() << "the open past the ceiling was granted";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_TABLEUSELIMIT);
    EXPECT_EQ(error.ErrorTable, "Pool");
  }
  EXPECT_FALSE(refused.IsOpen);
  EXPECT_EQ(table.UseCount, TDataTable::MaxUseCount);
  // Pairs one for one with the direct opens above, bringing the count from MaxUseCount down to 2:
  // the holder and the last cursor.
  for (int32_t i = 0; i < others; ++i) table.CloseTable(false);
  last.CloseCursor();
  // The last cursor's close has just brought the count to 1. The refused cursor was never counted,
  // so closing it must take nothing off; one more decrement would free the table under the holder.
  refused.CloseCursor();
  // An ASSERT, since the lines below read through the table reference, which would dangle if the
  // table had been freed.
  ASSERT_EQ(Directory.DataTables.size(), 1u);
  EXPECT_EQ(table.UseCount, 1);
  EXPECT_TRUE(table.IsOpen);
  EXPECT_EQ(holder.GetRecordCount(), 1);
  holder.CloseCursor();
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

TEST_F(CursorOpenTest, TheCloneOfAnExclusiveCursorSharesItsTableAndStandsOnItsRecord) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    // Gives the rows N0 to N4 the points 0, 10, 20, 30 and 40.
    for (int32_t i = 0; i < 5; ++i) pool.Append({"N" + std::to_string(i), 10 * i, "T"});
    writer.CloseCursor();
  }
  TDataCursor& cursor = OpenCursor("Pool", true);
  // The index and the position are set before cloning so that the clone has a state of its own to
  // match; a freshly opened cursor would not show whether they were carried over.
  cursor.SetIndexName("ByPoints");
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
  EXPECT_TRUE(clone->IsOpen);
  // The original never set this flag. The clone carries it because it joins a table that is
  // already held exclusively, where an ordinary second open would conflict.
  EXPECT_TRUE(clone->OverrideExclusive);
  EXPECT_EQ(clone->Table, cursor.Table);
  EXPECT_EQ(clone->IndexName, "ByPoints");
  EXPECT_EQ(clone->GetRecordNumber(), 2);
  EXPECT_EQ(clone->GetPhysicalRecordNumber(), cursor.GetPhysicalRecordNumber());
  // The clone is destroyed without an explicit close, so the count of 1 below shows that its
  // destructor gives back its use of the table.
  clone.reset();
  EXPECT_EQ(cursor.Table->UseCount, 1);
}

TEST_F(CursorOpenTest, AnEncryptedTableNeedsItsPasswordFromTheListOrTheCallback) {
  // The arguments after the name are the language, a flag, the encryption flag, the password and
  // the description, as the properties read back in the next test bear out.
  CreatePool("Secret", 0, false, true, "opensesame", "The pool");
  struct TCase {
    const char* Name;
    bool Listed;
    bool WithCallback;
    int32_t AddOnCall;
    bool AnswerTrue;
    // The error code the open must raise, with 0 for an open that goes through; IsOpen is checked
    // against the same value.
    uint16_t Code;
    // How often the callback must have been asked. It stays 0 in the first case although a
    // callback is set, because the listed password is tried before anyone is asked.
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
    // The list belongs to the session and outlives the cursor. Without this, the password listed
    // in the first case would still be there and would open the table in the two cases that expect
    // a refusal.
    Session.DeleteAllPasswords();
    if (c.Listed) Session.AddPassword("opensesame");
    TPasswordAsker asker{0, c.AddOnCall, c.AnswerTrue, &Session, "opensesame"};
    // Declared after the asker, so it is destroyed before it and never holds the address of a dead
    // asker. Its destructor also closes the table, which is why the directory is empty after the
    // loop without any CloseCursor.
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
  // Reading the header of an encrypted table takes the password even when nothing is opened, and
  // at this point there is neither a listed password nor a callback.
  EXPECT_EQ(RaisedCode([&] { cursor.GetDescription(); }), QORVEX_NOTSUFFTABLERIGHTS);
  // AddOnCall is 1, so the first question adds the password and answers true, whatever AnswerTrue
  // says.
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
  // Still one call after all the reads above: the first question put the password into the
  // session's list, and the later properties find it there.
  EXPECT_EQ(asker.Calls, 1);
  EXPECT_FALSE(cursor.IsOpen);

  // A header that stores block size 0 reports 0 while closed, and 512 once open.
  TDataTable& plain = NewTable("Plain", true);
  Create(plain, LayOut({Field(1, "Value", dtInteger)}), false, {}, "as stored");
  // Closes the file the creating table object still has open, so that the closed cursor below goes
  // to the header on disk itself.
  plain.DataFile->CloseFile();
  TDataCursor closed(&Directory);
  closed.SetTableName("Plain");
  EXPECT_EQ(closed.GetBlobBlockSize(), 0);
  EXPECT_EQ(closed.GetDescription(), "as stored");
  EXPECT_EQ(closed.GetPassword(), "");
  EXPECT_FALSE(closed.GetEncrypted());
  // With no file to read from, the property must raise the operating system's not-found error
  // instead of returning a default such as 0.
  EXPECT_EQ(RaisedCode([&] { TDataCursor missing(&Directory); missing.SetTableName("Missing");
                             missing.GetLastRecordID(); }),
            QORVEX_OSENOENT);
}

TEST_F(CursorOpenTest, CloseClearsEveryCallbackButTheUpgrades) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", false, false);
  // The user data run from 1 to 14, one number per callback, so a setter that stored its value in
  // the wrong slot would show up in the checks below.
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
  // Function and user data are checked as a pair, since a callback that kept its function but lost
  // its user data would be called with the wrong context.
  EXPECT_EQ(cursor.UpgradeProgressCallback.Function, &Stepped);
  EXPECT_EQ(cursor.UpgradeProgressCallback.UserData, 4);
  EXPECT_EQ(cursor.UpgradeLogCallback.Function, &Log);
  EXPECT_EQ(cursor.UpgradeLogCallback.UserData, 5);
  EXPECT_EQ(cursor.PasswordCallback.Function, nullptr);
  EXPECT_EQ(cursor.RepairLogCallback.UserData, 0);
  EXPECT_EQ(cursor.DataLostCallback.Function, nullptr);
  EXPECT_EQ(cursor.RestoreProgressCallback.Function, nullptr);
  // The pool table has 4 logical fields while open; the close must drop the layout along with the
  // callbacks.
  EXPECT_EQ(cursor.LogicalFieldCount, 0);
}

TEST_F(CursorOpenTest, AFirstOpenRefusesADamagedHeader) {
  CreatePool("Pool");
  // This table object serves only to reach the file's bytes on disk; the cursor under test gets
  // its own through the directory.
  TDataTable& table = NewTable("Pool", true);
  // The record size of the header no longer matches its fields.
  std::string bytes = DiskBytes(table);
  // Guards the write to byte 21 below, which would run past the end of a file that is too short.
  ASSERT_GT(bytes.size(), 23u);
  // Adding one is sure to change the stored value whatever it was; writing a fixed number might
  // happen to match it and leave the header intact.
  bytes[21] = static_cast<char>(bytes[21] + 1);
  PutDiskBytes(table, bytes);
  // Drops the fixture's table objects so that the cursor's open is a first one that reads the
  // altered header from disk. The table reference must not be used from here on.
  Tables.clear();
  TDataCursor& cursor = OpenCursor("Pool", false, false);
  EXPECT_EQ(RaisedCode([&] { cursor.OpenCursor(); }), QORVEX_HEADERCORRUPT);
  EXPECT_FALSE(cursor.IsOpen);
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// A cursor kept past its database.

namespace {

// Room enough for any record, key or bookmark of the pool table.
struct TUseBuffers {
  // The buffers start zeroed and keep what earlier uses wrote. Two cursors can be compared only if
  // each has its own set and both go through the uses in the same order.
  std::vector<uint8_t> Record = std::vector<uint8_t>(65536, 0);
  std::vector<uint8_t> Other = std::vector<uint8_t>(65536, 0);
  std::vector<uint8_t> Key = std::vector<uint8_t>(MaxKeySize, 0);
};

// One thing a caller may do with a cursor it holds. NeedsDatabase: it names or opens a table of
// the cursor's database (on a closed cursor it reads the table's files).
struct TCursorUse {
  const char* Name;
  // Decides how the use is judged: true expects a refusal from the cursor whose database is gone,
  // false expects the same outcome as from a cursor closed on a living database.
  bool NeedsDatabase;
  // The folder is where a use may write a file; of the uses below only ExportTable takes it.
  std::function<void(TDataCursor&, TUseBuffers&, const std::string& folder)> Run;
};

// The uses run one after another on the same cursor, so the order counts: flags, names and buffers
// set by one are still there for the next. CreateTable, which renames the cursor to Created,
// therefore comes near the end, followed only by CloseCursor.
std::vector<TCursorUse> CursorUses() {
  using B = TUseBuffers;
  using S = const std::string&;
  std::vector<TCursorUse> uses = {
      {"SetToBegin", false, [](TDataCursor& c, B&, S) { c.SetToBegin(); }},
      {"SetToEnd", false, [](TDataCursor& c, B&, S) { c.SetToEnd(); }},
      {"GetNextRecord", false, [](TDataCursor& c, B& b, S) { c.GetNextRecord(b.Record.data()); }},
      {"GetPriorRecord", false, [](TDataCursor& c, B& b, S) { c.GetPriorRecord(b.Record.data()); }},
      {"GetCurrentRecord", false, [](TDataCursor& c, B& b, S) { c.GetCurrentRecord(b.Record.data()); }},
      {"GetCurrentRecord locked", false, [](TDataCursor& c, B& b, S) { c.GetCurrentRecord(b.Record.data(), true); }},
      {"CloneCurrentRecord", false, [](TDataCursor& c, B& b, S) { c.CloneCurrentRecord(b.Record.data()); }},
      {"SetToRecordNumber", false, [](TDataCursor& c, B&, S) { c.SetToRecordNumber(2); }},
      {"GetRecordCount", false, [](TDataCursor& c, B&, S) { c.GetRecordCount(); }},
      {"GetRecordNumber", false, [](TDataCursor& c, B&, S) { c.GetRecordNumber(); }},
      {"GetPhysicalRecordNumber", false, [](TDataCursor& c, B&, S) { c.GetPhysicalRecordNumber(); }},
      {"GetActualRecordCount", false, [](TDataCursor& c, B&, S) { c.GetActualRecordCount(); }},
      {"Refresh", false, [](TDataCursor& c, B&, S) { c.Refresh(); }},
      {"ReadRecordBlock", false,
       [](TDataCursor& c, B& b, S) {
         int32_t count = 3;
         c.ReadRecordBlock(count, b.Record.data());
       }},
      {"ReadFirstRecordBlock", false,
       [](TDataCursor& c, B& b, S) {
         int32_t count = 3;
         c.ReadFirstRecordBlock(count, b.Record.data(), b.Other.data());
       }},
      {"SetIndexName", false, [](TDataCursor& c, B&, S) { c.SetIndexName("ByName"); }},
      {"SetIndexPos", false, [](TDataCursor& c, B&, S) { c.SetIndexPos(0); }},
      {"Find", false, [](TDataCursor& c, B& b, S) { c.Find(false, b.Record.data(), 1, false, 0, nullptr); }},
      {"SetRange", false,
       [](TDataCursor& c, B& b, S) { c.SetRange(false, b.Record.data(), 1, b.Other.data(), 1); }},
      {"ResetRange", false, [](TDataCursor& c, B&, S) { c.ResetRange(); }},
      {"GetBookmarkSize", false, [](TDataCursor& c, B&, S) { c.GetBookmarkSize(); }},
      {"GetBookmark", false, [](TDataCursor& c, B& b, S) { c.GetBookmark(b.Key.data()); }},
      {"SetToBookmark", false,
       [](TDataCursor& c, B& b, S) {
         // The size is held at 0 or above before the cast. A negative size turned into size_t
         // would become huge and ask for more than the key buffer holds.
         c.SetToBookmark(std::span(b.Key).first(static_cast<std::size_t>(std::max(c.GetBookmarkSize(), 0))),
                         true, false);
       }},
      {"GetKeyValues", false,
       [](TDataCursor& c, B& b, S) { c.GetKeyValues(b.Record.data(), b.Key.data(), b.Record.data()); }},
      {"AddFilter", false,
       [](TDataCursor& c, B&, S) {
         TFilter* handle = nullptr;
         c.AddFilter(0, "Points > 5", nullptr, false, nullptr, false, true, true, false, false, handle);
       }},
      {"ActivateFilter", false, [](TDataCursor& c, B&, S) { c.ActivateFilter(nullptr); }},
      {"DeactivateFilter", false, [](TDataCursor& c, B&, S) { c.DeactivateFilter(nullptr); }},
      {"DropFilter", false, [](TDataCursor& c, B&, S) { c.DropFilter(nullptr); }},
      {"GetFilterOptimizeLevel", false, [](TDataCursor& c, B&, S) { c.GetFilterOptimizeLevel(); }},
      {"GetFieldDefinition", false,
       [](TDataCursor& c, B&, S) {
         TFieldDefinition definition;
         c.GetFieldDefinition(2, definition);
       }},
      {"FieldExists", false, [](TDataCursor& c, B&, S) { c.FieldExists("Name"); }},
      {"GetField", false,
       [](TDataCursor& c, B& b, S) {
         bool isNull = false;
         c.GetField(2, b.Record.data(), b.Other.data(), isNull);
       }},
      {"PutField", false, [](TDataCursor& c, B& b, S) { c.PutField(2, b.Record.data(), "Late", false, false); }},
      {"GetIndexCount", false, [](TDataCursor& c, B&, S) { c.GetIndexCount(); }},
      {"GetIndexDefinition", false,
       [](TDataCursor& c, B&, S) {
         TIndexDefinition definition;
         c.GetIndexDefinition(1, definition);
       }},
      {"GetPhysicalFieldCount", false, [](TDataCursor& c, B&, S) { c.GetPhysicalFieldCount(); }},
      {"InitRecord", false, [](TDataCursor& c, B& b, S) { c.InitRecord(b.Record.data()); }},
      {"AppendRecord", false, [](TDataCursor& c, B& b, S) { c.AppendRecord(b.Record.data(), true); }},
      {"ModifyRecord", false, [](TDataCursor& c, B& b, S) { c.ModifyRecord(b.Record.data(), true, true); }},
      {"DeleteRecord", false, [](TDataCursor& c, B& b, S) { c.DeleteRecord(b.Record.data(), true); }},
      {"CancelRecord", false, [](TDataCursor& c, B&, S) { c.CancelRecord(); }},
      {"OpenBlob", false,
       [](TDataCursor& c, B& b, S) {
         int32_t size = 0;
         c.OpenBlob(2, b.Record.data(), 1, false, false, size);
       }},
      {"GetBlobSize", false,
       [](TDataCursor& c, B& b, S) {
         int32_t size = 0;
         c.GetBlobSize(2, b.Record.data(), size, false);
       }},
      {"FreeBlob", false, [](TDataCursor& c, B& b, S) { c.FreeBlob(2, b.Record.data(), false, false); }},
      {"FreeAllBlobs", false, [](TDataCursor& c, B&, S) { c.FreeAllBlobs(); }},
      {"UserWriteLockTable", false, [](TDataCursor& c, B&, S) { c.UserWriteLockTable(); }},
      {"UserWriteUnlockTable", false, [](TDataCursor& c, B&, S) { c.UserWriteUnlockTable(); }},
      {"RecordIsLocked", false, [](TDataCursor& c, B&, S) { c.RecordIsLocked(); }},
      {"TableIsLocked", false, [](TDataCursor& c, B&, S) { c.TableIsLocked(); }},
      {"UserLockSemaphore", false, [](TDataCursor& c, B&, S) { c.UserLockSemaphore(1); }},
      {"GetProgressPercent", false, [](TDataCursor& c, B&, S) { c.GetProgressPercent(); }},
      {"GetRemoteEngineVersion", false, [](TDataCursor& c, B&, S) { c.GetRemoteEngineVersion(); }},
      {"GetProperDataDirectoryName", false, [](TDataCursor& c, B&, S) { c.GetProperDataDirectoryName(); }},
      {"GetPhysicalRecordsUsed", false, [](TDataCursor& c, B&, S) { c.GetPhysicalRecordsUsed(); }},
      {"GetDataFileSize", false, [](TDataCursor& c, B&, S) { c.GetDataFileSize(); }},
      {"GetBufferSize", false, [](TDataCursor& c, B&, S) { c.GetBufferSize(); }},
      {"BeginBufferLoad", false, [](TDataCursor& c, B&, S) { c.BeginBufferLoad(); }},
      {"FlushBuffers", false, [](TDataCursor& c, B&, S) { c.FlushBuffers(true, false, true, true, true); }},
      {"TransactionInProgress", false, [](TDataCursor& c, B&, S) { c.TransactionInProgress(); }},
      {"GetTextStopWords", false, [](TDataCursor& c, B&, S) { c.GetTextStopWords(); }},
      {"CopyTable", false, [](TDataCursor& c, B&, S) { c.CopyTable("", "Copied", false, false); }},
      {"EmptyTable", false, [](TDataCursor& c, B&, S) { c.EmptyTable(); }},
      {"DeleteIndex", false, [](TDataCursor& c, B&, S) { c.DeleteIndex("ByName", true); }},
      {"ExportTable", false, [](TDataCursor& c, B&, S folder) { c.ExportTable(folder + "/out.txt", ',', 0); }},
      {"OpenCursor", true, [](TDataCursor& c, B&, S) { c.OpenCursor(); }},
      {"CloneCursor", true, [](TDataCursor& c, B&, S) { c.CloneCursor(); }},
      {"GetLastRecordID", true, [](TDataCursor& c, B&, S) { c.GetLastRecordID(); }},
      {"GetVersionNum", true, [](TDataCursor& c, B&, S) { c.GetVersionNum(); }},
      {"GetDescription", true, [](TDataCursor& c, B&, S) { c.GetDescription(); }},
      {"RenameTable", true, [](TDataCursor& c, B&, S) { c.RenameTable("Renamed"); }},
      {"DeleteTable", true, [](TDataCursor& c, B&, S) { c.DeleteTable(); }},
      {"RepairTable", true, [](TDataCursor& c, B&, S) { c.RepairTable(true, false, false, false, false); }},
      {"UpgradeTable", true, [](TDataCursor& c, B&, S) { c.UpgradeTable(false, false); }},
      {"OptimizeTable", true,
       [](TDataCursor& c, B&, S) {
         // Stays set on the cursor for the uses after this one, as nothing in the list sets it
         // back.
         c.SetExclusive(true);
         c.OptimizeTable("", true, false);
       }},
      {"CreateTable", true,
       [](TDataCursor& c, B&, S) {
         // A local that must live through the call, since CreateTable is given pointers into its
         // field and index arrays.
         TPoolStructure structure = PoolStructure();
         c.SetTableName("Created");
         c.SetExclusive(true);
         c.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(structure.Fields.size()),
                       structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, nullptr,
                       {}, {}, false);
       }},
      {"CloseCursor", false, [](TDataCursor& c, B&, S) { c.CloseCursor(); }},
  };
  return uses;
}

// The engine error's code, 0 when the use went through.
uint16_t OutcomeOf(const std::function<void()>& use) {
  try {
    use();
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

}  // namespace

// A caller's cursor (a clone, here) kept past the last holder of its database, or past its
// session: the database closes it as it goes. From then on it acts as a closed cursor, refuses
// what would open or read a table of the gone database (10758), and ends without touching it.
TEST_F(CursorOpenTest, ACursorKeptPastItsDatabaseIsClosedWithItAndRefusesWhatNeedsIt) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    for (int32_t i = 0; i < 5; ++i) pool.Append({"N" + std::to_string(i), 10 * i, "T"});
    writer.CloseCursor();
  }
  // LastUseClosed closes the database while both cursors exist, OriginalFirst destroys the
  // original before that so the clone alone is left, and SessionEnded destroys the session with
  // both cursors still on its database.
  enum class TEnd { LastUseClosed, OriginalFirst, SessionEnded };
  for (const TEnd end : {TEnd::LastUseClosed, TEnd::OriginalFirst, TEnd::SessionEnded}) {
    SCOPED_TRACE(static_cast<int>(end));
    // A session of the test's own, apart from the fixture's, because it has to be ended while the
    // fixture's directory goes on to check the files.
    auto session = std::make_unique<TDataSession>(false);
    TDataDirectory* database = session->OpenDataDirectory("", Temp.Path(), false);
    auto original = std::make_unique<TDataCursor>(database);
    original->SetTableName("Pool");
    original->OpenCursor();
    // Index, filter and position give the clone state that the closing database has to take down
    // with it, beyond a bare open table.
    original->SetIndexName("ByPoints");
    TFilter* filter = nullptr;
    original->AddFilter(0, "Points > 5", nullptr, false, nullptr, false, true, true, false, false, filter);
    original->ActivateFilter(filter);
    ASSERT_TRUE(original->SetToRecordNumber(2));
    std::unique_ptr<TDataCursor> clone = original->CloneCursor();
    // Of the points 0, 10, 20, 30 and 40 the filter Points > 5 leaves four, so a count of 4 shows
    // that the clone took over the active filter; without it the count would be 5.
    ASSERT_EQ(clone->GetRecordCount(), 4);
    if (end == TEnd::OriginalFirst) original.reset();
    if (end == TEnd::SessionEnded) {
      // Ends the database along with the session, so the database pointer is dead afterwards and
      // the other branch must not run as well.
      session.reset();
    } else {
      session->CloseDataDirectory(database, false);
    }
    EXPECT_FALSE(clone->IsOpen);
    EXPECT_EQ(clone->Directory, nullptr);
    // The table is free again: nothing of it stays held.
    TDataCursor exclusive(&Directory);
    exclusive.SetTableName("Pool");
    exclusive.SetExclusive(true);
    // An exclusive open is refused while any use of the table remains, as an earlier test shows,
    // so code 0 here means that the clone's hold is really gone.
    EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), 0);
    exclusive.CloseCursor();
    // What a cursor closed on a living database does, use after use: a clone made alike.
    TDataCursor living(&Directory);
    living.SetTableName("Pool");
    living.OpenCursor();
    living.SetIndexName("ByPoints");
    TFilter* livingFilter = nullptr;
    living.AddFilter(0, "Points > 5", nullptr, false, nullptr, false, true, true, false, false, livingFilter);
    living.ActivateFilter(livingFilter);
    ASSERT_TRUE(living.SetToRecordNumber(2));
    // Built through the same steps as the clone under test, so that the living or lost database is
    // the one difference between the two when their outcomes are compared.
    std::unique_ptr<TDataCursor> closedClone = living.CloneCursor();
    living.CloseCursor();
    closedClone->CloseCursor();
    TDataCursor& closed = *closedClone;
    TUseBuffers cloneBuffers;
    TUseBuffers closedBuffers;
    for (const TCursorUse& use : CursorUses()) {
      SCOPED_TRACE(use.Name);
      // Run on the orphaned clone for every use, including those that would rename, delete or
      // create a table; the file checks at the end rely on these being refused.
      const uint16_t outcome = OutcomeOf([&] { use.Run(*clone, cloneBuffers, Temp.Path()); });
      if (use.NeedsDatabase) {
        // Any error code will do here, as the uses may fail for different reasons; the exact code
        // is checked after the loop for OpenCursor and CloneCursor.
        EXPECT_NE(outcome, 0);
        // The use is not repeated on the closed cursor, whose database is alive: RenameTable or
        // DeleteTable would really act there and take away the Pool table that the next round
        // needs.
        continue;
      }
      // Compares codes, not results: both cursors must go through, or both must fail with the same
      // error.
      EXPECT_EQ(outcome, OutcomeOf([&] { use.Run(closed, closedBuffers, Temp.Path()); }));
    }
    EXPECT_EQ(RaisedCode([&] { clone->OpenCursor(); }), QORVEX_NOTINITIALIZED);
    EXPECT_EQ(RaisedCode([&] { clone->CloneCursor(); }), QORVEX_NOTINITIALIZED);
    clone.reset();
    // Except in the OriginalFirst round, where it is already empty, this destroys a second cursor
    // that outlived its database, and that must end as quietly as the clone did.
    original.reset();
    // Nothing was renamed, deleted or created.
    EXPECT_TRUE(std::filesystem::exists(Temp.File("Pool.DAT")));
    EXPECT_FALSE(std::filesystem::exists(Temp.File("Renamed.DAT")));
    EXPECT_FALSE(std::filesystem::exists(Temp.File("Created.DAT")));
  }
}
