#include "db/engine/data_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/remote_test_server.h"
#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/sql_services.h"
#include "platform/io/string_list.h"
#include "test_support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// The list's texts in byte order.
std::vector<std::string> Names(const TStrings& list) {
  // Uppercase letters sort before lowercase ones, so an expected list has to be written as
  // "Teams", "players". Sorting makes the comparison independent of the order in which the names
  // were listed.
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves exactly one byte in the file, so a later size of 1 proves that nobody emptied or replaced
// it. An existing file is truncated first.
void Touch(const std::string& fileName) {
  std::ofstream(fileName, std::ios::binary) << "x";
}

// The first part of every temporary name of the calling thread.
std::string ThreadPrefix() {
  // Keeps at most five digits of the thread's number: 1234567 gives "12345" and 321 gives "321".
  // The value belongs to the calling thread, so a test has to call this on the same thread that
  // asks for the temporary name.
  return std::to_string(std::llabs(static_cast<long long>(::gettid()))).substr(0, 5);
}

// Gives each test its own directory and a client session; the tests of a server's session replace
// Session with one built with true. Session is created while the fixture is constructed, which is
// before SetUp runs.
class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeSupportFunctions(); }
  // The session goes first because freeing it also frees its databases and tables, which must
  // still find the support functions initialized. A test may already have reset the session; a
  // second reset does nothing.
  void TearDown() override {
    Session.reset();
    ExitSupportFunctions();
  }

  // A database on the test's own directory.
  TDataDirectory& OpenTemp() { return *Session->OpenDataDirectory("DATA", Temp.Path(), false); }

  // A table object listed in the database as cursors leave it, without its files.
  TDataTable& ListTable(TDataDirectory& directory, const std::string& name, uint16_t useCount, bool exclusive,
                        bool inMemory = false) {
    // The database owns the table. The returned reference survives later additions, since the list
    // moves pointers and not the tables, but it dangles as soon as a close, commit or rollback
    // frees the table.
    directory.DataTables.push_back(std::make_unique<TDataTable>(&directory));
    TDataTable& table = *directory.DataTables.back();
    table.TableName = name;
    table.UseCount = useCount;
    table.Exclusive = exclusive;
    table.InMemory = inMemory;
    return table;
  }

  // Declared before Session, so that the directory is destroyed after it.
  kestrova::test_support::TTempDirectory Temp{"kestrova-directory"};
  std::unique_ptr<TDataSession> Session = std::make_unique<TDataSession>(false);
};

// ---------------------------------------------------------------------------------------------
// Opening and sharing databases.

TEST_F(DataDirectoryTest, MemoryOpenedTwiceIsOneObjectUsedTwice) {
  // The second name differs in letter case and in surrounding blanks, and still finds the first
  // object.
  TDataDirectory* first = Session->OpenDataDirectory("Memory", "", false);
  TDataDirectory* second = Session->OpenDataDirectory(" MEMORY ", "", false);
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->UseCount, 2);
  EXPECT_TRUE(first->GetIsMemory());
  EXPECT_EQ(first->DirectoryPath, "");
  EXPECT_EQ(Session->DataDirectories.size(), 1u);
  // One of two uses goes, so the object is still there to be read on the next line.
  Session->CloseDataDirectory(first, false);
  EXPECT_EQ(first->UseCount, 1);
  EXPECT_TRUE(Session->GetHasOpenDirectories());
  // The last use goes and the database with it. From here on only the session may be asked, not
  // the pointer.
  Session->CloseDataDirectory(first, false);
  EXPECT_FALSE(Session->GetHasOpenDirectories());
}

TEST_F(DataDirectoryTest, ADiskDatabaseWithoutDirectoryLiesInTheDefaultDirectory) {
  // A directory of blanks counts as none given.
  TDataDirectory* directory = Session->OpenDataDirectory("DATA_NCAA", "   ", false);
  EXPECT_EQ(directory->DirectoryPath, Session->DefaultDirectory);
  EXPECT_EQ(directory->DatabaseName, "DATA_NCAA");
  EXPECT_FALSE(directory->GetIsMemory());
  EXPECT_EQ(directory->GetProperDataDirectoryName(), Session->DefaultDirectory);
}

// The directory identifies a disk database, not its name. Surrounding blanks, letter case and a
// trailing slash are ignored in the comparison, so four openings under four names end in one
// object with a use count of 4.
TEST_F(DataDirectoryTest, PathsDifferingInCaseOrBlanksAreOneDatabaseNamedByItsFirstOpener) {
  const struct {
    const char* Name;
    const char* Directory;
  } opens[] = {
      {"First", "/srv/Pool/Data"},
      {"Second", "  /srv/Pool/Data/  "},
      {"third", "/SRV/POOL/DATA"},
      {"Fourth", "\t/srv/pool/data/"},
  };
  TDataDirectory* shared = nullptr;
  for (const auto& open : opens) {
    TDataDirectory* directory = Session->OpenDataDirectory(open.Name, open.Directory, false);
    if (shared == nullptr) shared = directory;
    EXPECT_EQ(directory, shared) << open.Name;
  }
  EXPECT_EQ(shared->DatabaseName, "First");
  // The first opener's spelling stays, with a closing slash added: "/srv/Pool/Data" becomes
  // "/srv/Pool/Data/".
  EXPECT_EQ(shared->DirectoryPath, "/srv/Pool/Data/");
  EXPECT_EQ(shared->UseCount, 4);
  // An equal name does not help when the directory differs, and a path that merely begins like the
  // shared one is a different directory.
  EXPECT_NE(Session->OpenDataDirectory("First", "/srv/Pool/Data2", false), shared);
  EXPECT_EQ(Session->DataDirectories.size(), 2u);
}

TEST_F(DataDirectoryTest, TheMemoryDatabaseAndADiskDatabaseNeverShare) {
  // A memory database may be given a directory too, and it is kept in the usual form with a
  // closing slash. Being in memory still separates it from a disk database on the very same path.
  TDataDirectory* memory = Session->OpenDataDirectory("Memory", "/srv/pool", false);
  EXPECT_EQ(memory->DirectoryPath, "/srv/pool/");
  TDataDirectory* disk = Session->OpenDataDirectory("DATA", "/srv/pool", false);
  EXPECT_NE(memory, disk);
  EXPECT_FALSE(disk->GetIsMemory());
  EXPECT_EQ(Session->OpenDataDirectory("memory", "/SRV/POOL/", false), memory);
}

TEST_F(DataDirectoryTest, ClosingIgnoresNullForeignAndUnusedDatabases) {
  TDataDirectory* directory = Session->OpenDataDirectory("DATA", Temp.Path(), false);
  Session->CloseDataDirectory(nullptr, false);
  // Built for the session but never entered in its list. The use count of 1 would drop to 0 if the
  // close went by the pointer without looking it up.
  TDataDirectory foreign(Session.get());
  foreign.UseCount = 1;
  Session->CloseDataDirectory(&foreign, false);
  EXPECT_EQ(foreign.UseCount, 1);
  // A listed database that nobody uses: closing must neither count below zero nor remove it.
  directory->UseCount = 0;
  Session->CloseDataDirectory(directory, false);
  ASSERT_EQ(Session->DataDirectories.size(), 1u);
  EXPECT_EQ(directory->UseCount, 0);
}

TEST_F(DataDirectoryTest, ARemoteClientOnlyDatabaseIsSharedByNameWithoutTheServer) {
  Session->IsRemote = true;
  // Nothing listens on this port, so an opening that succeeds proves that the server was not
  // contacted.
  Session->RemotePort = kestrova::remote_tests::ClosedLoopbackPort();
  TDataDirectory* result = Session->OpenDataDirectory("Remote_Query", "/ignored", true);
  // A database opened with true as the last argument has no directory, even though one was passed,
  // and no handle on the server. Its name is what identifies it, again without regard to case and
  // blanks.
  EXPECT_EQ(result->DirectoryPath, "");
  EXPECT_EQ(result->RemoteHandle, 0);
  EXPECT_EQ(result->GetProperDataDirectoryName(), "Remote_Query");
  EXPECT_EQ(Session->OpenDataDirectory(" remote_query ", "", true), result);
  EXPECT_EQ(result->UseCount, 2);
  // Any other database needs the server, which cannot be reached here.
  EXPECT_THROW(Session->OpenDataDirectory("Pool", "", false), EQORVEXEngineError);
  // The failed opening must not leave a half-made entry in the list.
  EXPECT_EQ(Session->DataDirectories.size(), 1u);
  Session->CloseDataDirectory(result, true);
  Session->CloseDataDirectory(result, true);
  EXPECT_FALSE(Session->GetHasOpenDirectories());
}

TEST_F(DataDirectoryTest, ClosingTheLastUseOfARemoteDatabaseIgnoresTheServersFailure) {
  Session->IsRemote = true;
  Session->RemotePort = kestrova::remote_tests::ClosedLoopbackPort();
  // Opened with true, which needs no server, and closed with false. The unreachable server's
  // failure must stay inside the close, or the session could not drop its databases once the
  // connection is lost.
  TDataDirectory* directory = Session->OpenDataDirectory("Pool", "", true);
  EXPECT_NO_THROW(Session->CloseDataDirectory(directory, false));
  EXPECT_FALSE(Session->GetHasOpenDirectories());
}

// A database counts at most MaxUseCount uses. The open past them is refused, naming the database,
// and counts nothing: closing every open the session granted leaves the database to the use that
// still holds it, whole and usable, instead of freeing it under that use.
TEST_F(DataDirectoryTest, AnOpenPastTheUseCeilingIsRefusedAndTheHolderKeepsItsDatabase) {
  // Gives the database one table to list at the end, as proof that it still works.
  Touch(Temp.File("Teams.DAT"));
  TDataDirectory* held = &OpenTemp();
  int32_t granted = 0;
  // The holder already has one use, so MaxUseCount - 1 further openings reach the ceiling exactly.
  for (; granted < TDataDirectory::MaxUseCount - 1; ++granted) ASSERT_EQ(&OpenTemp(), held);
  EXPECT_EQ(held->UseCount, TDataDirectory::MaxUseCount);
  try {
    OpenTemp();
    // Reached only if the opening was wrongly granted; counting it keeps the number of closes
    // below equal to the number of openings.
    ++granted;
    ADD_FAILURE() << "the open past the ceiling was granted";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_DATABASEUSELIMIT);
    EXPECT_EQ(error.ErrorDatabase, held->GetProperDataDirectoryName());
  }
  EXPECT_EQ(held->UseCount, TDataDirectory::MaxUseCount);
  // Closes just the granted openings: MaxUseCount less MaxUseCount - 1 leaves the holder's single
  // use.
  for (int32_t i = 0; i < granted; ++i) Session->CloseDataDirectory(held, false);
  ASSERT_EQ(Session->DataDirectories.size(), 1u);
  EXPECT_EQ(held->UseCount, 1);
  TStringList list;
  held->ListTableNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Teams"}));
  Session->CloseDataDirectory(held, false);
  EXPECT_FALSE(Session->GetHasOpenDirectories());
}

// Two uses and an unused table are still there when the session is destroyed, and it must free
// them regardless of the counts.
TEST_F(DataDirectoryTest, TheSessionFreesItsDatabasesWhateverTheirUse) {
  TDataDirectory* directory = Session->OpenDataDirectory("DATA", Temp.Path(), false);
  Session->OpenDataDirectory("DATA", Temp.Path(), false);
  ListTable(*directory, "Teams", 0, false);
  Session.reset();  // the sanitizer sees anything left behind
}

// ---------------------------------------------------------------------------------------------
// Listing and testing tables.

TEST_F(DataDirectoryTest, DiskTablesAreTheDataFilesListedWithoutExtension) {
  // The extension counts in either letter case. Index files, other files and a directory that
  // happens to end in ".DAT" are left out.
  Touch(Temp.File("Teams.DAT"));
  Touch(Temp.File("players.dat"));
  Touch(Temp.File("Teams.IDX"));
  Touch(Temp.File("Notes.TXT"));
  fs::create_directory(Temp.File("Folder.DAT"));
  TStringList list;
  // An entry from before the call has to disappear: the listing replaces the list's content
  // instead of adding to it.
  list.Add("stale");
  OpenTemp().ListTableNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Teams", "players"}));
}

// Memory files stay registered after their handler has closed them and gone out of scope, which is
// why the listing finds them. Two of the three are data files, so two names are expected.
TEST_F(DataDirectoryTest, MemoryTablesAreTheRegisteredMemoryFiles) {
  for (const char* name : {"Standings.DAT", "Standings.IDX", "Rows.DAT"}) {
    TFileHandler file;
    file.InMemory = true;
    file.FileName = name;
    file.CreateFile();
    file.CloseFile();
  }
  // A disk file must not leak into the listing of the memory database.
  Touch(Temp.File("Disk.DAT"));
  TStringList list;
  Session->OpenDataDirectory("Memory", "", false)->ListTableNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Rows", "Standings"}));
  // The files do not go with the session's objects here, so the test removes them itself, or they
  // would show up in later listings. The expectation above does not end the test when it fails, so
  // this runs in that case too.
  for (const char* name : {"Standings.DAT", "Standings.IDX", "Rows.DAT"}) {
    TFileHandler file;
    file.InMemory = true;
    file.FileName = name;
    file.DeleteFile();
  }
}

TEST_F(DataDirectoryTest, ATableExistsWhenOpenOrWhenItsDataFileExists) {
  TDataDirectory& directory = OpenTemp();
  Touch(Temp.File("Teams.DAT"));
  // Neither of these two has a file, so they can be found only through the list of open tables.
  ListTable(directory, "Picks2", 1, false);
  ListTable(directory, "Work", 1, true, true);
  const struct {
    const char* Name;
    bool InMemory;
    bool Exists;
  } cases[] = {
      {"Teams", false, true},  {"TEAMS.dat", false, true},    {"Teams", true, false},
      {"Picks2", false, true}, {" picks2.DAT ", false, true}, {"Picks2", true, false},
      {"Work", true, true},    {"Work", false, false},        {"Players", false, false},
  };
  // Blanks, letter case and the extension are ignored, so " picks2.DAT " finds Picks2. The memory
  // flag has to match: Teams and Picks2 do not exist in memory, nor does Work on disk.
  for (const auto& c : cases) EXPECT_EQ(directory.DataTableExists(c.Name, c.InMemory), c.Exists) << c.Name;
}

// ---------------------------------------------------------------------------------------------
// Temporary table names.

TEST_F(DataDirectoryTest, TemporaryNamesAreThreadPrefixCounterAndExtensionAndTheNameIsReserved) {
  TDataDirectory& directory = OpenTemp();
  const std::string prefix = ThreadPrefix();
  const std::string first = directory.GetTempDataTableName(false);
  EXPECT_EQ(first, prefix + "0.DAT");
  // The name's index file exists from now on, so no other program is handed the name; the table
  // itself does not exist yet, so that it can be created without replacing anything.
  const std::string reserved = Temp.File(prefix + "0.IDX");
  EXPECT_TRUE(fs::is_regular_file(reserved));
  EXPECT_EQ(fs::file_size(reserved), 0u);
  EXPECT_FALSE(directory.DataTableExists(first, false));
  // Number 0 is taken by the reservation just made, so the second call goes on to 1.
  EXPECT_EQ(directory.GetTempDataTableName(false), prefix + "1.DAT");
}

// Takes the numbers 0 to 5 in different ways, so that each obstacle has to be recognized for the
// answer to be 6. None of the obstacles may be altered on the way.
TEST_F(DataDirectoryTest, TemporaryNamesSkipNamesAnotherProgramTook) {
  TDataDirectory& directory = OpenTemp();
  const std::string prefix = ThreadPrefix();
  // An existing table, in another letter case, and an open one.
  Touch(Temp.File(prefix + "0.dat"));
  // Number 1 has no file at all; the open table object alone makes the name taken.
  ListTable(directory, prefix + "1", 1, false);
  // Names another program reserved: its index file, in another letter case; a dangling symbolic
  // link, which must not be followed; a directory.
  Touch(Temp.File(prefix + "2.idx"));
  fs::create_symlink(Temp.File("elsewhere"), Temp.File(prefix + "3.IDX"));
  fs::create_directory(Temp.File(prefix + "4.IDX"));
  // A table that appeared between the test and the create.
  fs::create_symlink(Temp.File("elsewhere.DAT"), Temp.File(prefix + "5.DAT"));
  fs::create_symlink(Temp.File("elsewhere.IDX"), Temp.File(prefix + "5.IDX"));
  // The existence test follows the dangling link and finds nothing, so number 5 passes it and can
  // be turned down only when the index file is created.
  EXPECT_FALSE(directory.DataTableExists(prefix + "5.DAT", false));
  EXPECT_EQ(directory.GetTempDataTableName(false), prefix + "6.DAT");
  // A create that followed a link would have made the link's target appear.
  EXPECT_FALSE(fs::exists(Temp.File("elsewhere")));
  EXPECT_FALSE(fs::exists(Temp.File("elsewhere.IDX")));
  // Both files still hold their one byte, so trying their numbers did not empty them.
  EXPECT_EQ(fs::file_size(Temp.File(prefix + "0.dat")), 1u);
  EXPECT_EQ(fs::file_size(Temp.File(prefix + "2.idx")), 1u);
}

TEST_F(DataDirectoryTest, TemporaryNamesOfAnotherThreadUseItsOwnPrefix) {
  TDataDirectory& directory = OpenTemp();
  std::string name;
  std::string prefix;
  std::thread worker([&] {
    // The prefix is taken on the worker, because the main thread's would be another thread's
    // number.
    prefix = ThreadPrefix();
    name = directory.GetTempDataTableName(false);
  });
  // The strings may be read only after the join, which also ends the worker's use of the database.
  worker.join();
  EXPECT_EQ(name, prefix + "0.DAT");
}

// In memory nothing reserves a name: the call looks for the first number without a table, and
// until somebody creates that table it returns the same name again. The registered file takes
// number 0, so both calls give 1.
TEST_F(DataDirectoryTest, MemoryTemporaryNamesCreateNoFile) {
  TDataDirectory* memory = Session->OpenDataDirectory("Memory", "", false);
  const std::string prefix = ThreadPrefix();
  {
    TFileHandler file;
    file.InMemory = true;
    file.FileName = prefix + "0.DAT";
    file.CreateFile();
    file.CloseFile();
  }
  EXPECT_EQ(memory->GetTempDataTableName(true), prefix + "1.DAT");
  EXPECT_EQ(memory->GetTempDataTableName(true), prefix + "1.DAT");
  // The memory file outlives its handler's scope, so a new handler with the same name deletes it.
  TFileHandler file;
  file.InMemory = true;
  file.FileName = prefix + "0.DAT";
  file.DeleteFile();
}

TEST_F(DataDirectoryTest, ATemporaryNameTooLongForAShortStringIsRefused) {
  TDataDirectory& directory = OpenTemp();
  // The path alone has 252 characters. Together with "0.DAT" and even a one-digit prefix it comes
  // to 258, more than the 255 a short string holds.
  directory.DirectoryPath = "/" + std::string(250, 'd') + "/";
  try {
    directory.GetTempDataTableName(false);
    FAIL() << "no error raised";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_OSENOENT);
  }
}

TEST_F(DataDirectoryTest, ATemporaryNameInADirectoryThatCannotHoldItRaisesTheSystemsError) {
  TDataDirectory& directory = OpenTemp();
  // The missing directory is a different failure from a name already taken: counting on would
  // never end it. The error therefore names the first attempt, number 0, and the directory is not
  // created.
  directory.DirectoryPath = Temp.File("missing") + "/";
  try {
    directory.GetTempDataTableName(false);
    FAIL() << "no error raised";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_OSENOENT);
    EXPECT_EQ(GetErrorContext(3), ThreadPrefix() + "0.DAT");
    EXPECT_FALSE(fs::exists(Temp.File("missing")));
  }
}

// ---------------------------------------------------------------------------------------------
// Sharing tables among the session's cursors.

TEST_F(DataDirectoryTest, ConflictingUsesOfAnOpenTableAreRefused) {
  // One table is open shared and the other exclusively. Opening, creating, renaming and deleting
  // are each refused while such a use stands, and names are matched without regard to case and
  // blanks.
  TDataDirectory& directory = OpenTemp();
  TDataTable& shared = ListTable(directory, "Picks2", 1, false);
  TDataTable& exclusive = ListTable(directory, "Teams", 1, true);
  std::vector<TIndexDefinition> indexes(kestrova::IndexSlotCount);
  const std::span<const TIndexDefinition, kestrova::IndexSlotCount> slots(indexes.data(),
                                                                          kestrova::IndexSlotCount);
  TDataTable* table = nullptr;
  // Table calls report failure as a negative return value, so the expected code is negated.
  const int16_t denied = -static_cast<int16_t>(QORVEX_OSEACCES);
  EXPECT_EQ(directory.OpenDataTable(" picks2 ", table, true, true, false, false, false, false, false),
            denied);
  EXPECT_EQ(directory.OpenDataTable("Teams", table, true, false, false, false, false, false, false), denied);
  EXPECT_EQ(directory.CreateDataTable("PICKS2", 0, 0, 0, 0, false, "", "", 512, {}, 0, slots, false, false,
                                      false, table),
            denied);
  EXPECT_EQ(directory.RenameDataTable("Teams", "Teams2", false, false), denied);
  EXPECT_EQ(directory.DeleteDataTable("picks2", false), denied);
  // A refusal hands out no table, changes no use count and adds nothing to the list.
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(shared.UseCount, 1);
  EXPECT_EQ(exclusive.UseCount, 1);
  EXPECT_EQ(directory.DataTables.size(), 2u);
}

TEST_F(DataDirectoryTest, ATableHeldByATransactionCannotBeCreatedAgain) {
  TDataDirectory& directory = OpenTemp();
  // Nobody uses this table any more; the transaction alone keeps it in the list and blocks its
  // name.
  TDataTable& held = ListTable(directory, "Picks2", 0, false);
  held.TransactionInProgress = true;
  std::vector<TIndexDefinition> indexes(kestrova::IndexSlotCount);
  TDataTable* table = nullptr;
  EXPECT_EQ(directory.CreateDataTable("Picks2", 0, 0, 0, 0, false, "", "", 512, {}, 0,
                                      std::span<const TIndexDefinition, kestrova::IndexSlotCount>(
                                          indexes.data(), kestrova::IndexSlotCount),
                                      false, false, false, table),
            -static_cast<int16_t>(QORVEX_OSEACCES));
  // Undoes the flag set by hand, so that the session is torn down with an ordinary unused table.
  held.TransactionInProgress = false;
}

TEST_F(DataDirectoryTest, ClosingATableTheDatabaseDoesNotHoldChangesNothing) {
  TDataDirectory& directory = OpenTemp();
  TDataTable& listed = ListTable(directory, "Teams", 1, false);
  // Belongs to this database by its constructor argument but is missing from the list, and the
  // list decides. A null pointer gets the same answer.
  TDataTable foreign(&directory);
  foreign.UseCount = 1;
  EXPECT_EQ(directory.CloseDataTable(&foreign, true, false, false), -static_cast<int16_t>(QORVEX_OSENOENT));
  EXPECT_EQ(directory.CloseDataTable(nullptr, true, false, false), -static_cast<int16_t>(QORVEX_OSENOENT));
  EXPECT_EQ(foreign.UseCount, 1);
  EXPECT_EQ(listed.UseCount, 1);
  EXPECT_EQ(directory.DataTables.size(), 1u);
}

TEST_F(DataDirectoryTest, AnUnusedTableIsFreedAtCloseUnlessATransactionHoldsIt) {
  TDataDirectory& directory = OpenTemp();
  TDataTable& held = ListTable(directory, "Held", 0, false);
  held.TransactionInProgress = true;
  held.ClientUseCount = 2;
  TDataTable& unused = ListTable(directory, "Unused", 0, false);
  // The table is freed here, so its reference must not be used afterwards. Only the held one
  // remains listed.
  EXPECT_EQ(directory.CloseDataTable(&unused, true, false, false), 0);
  ASSERT_EQ(directory.DataTables.size(), 1u);
  // A result-set cursor does not count as a client use.
  EXPECT_EQ(directory.CloseDataTable(&held, true, true, false), 0);
  EXPECT_EQ(held.ClientUseCount, 2);
  // This close counts as a client's and takes the count from 2 to 1, while the transaction still
  // keeps the table listed.
  EXPECT_EQ(directory.CloseDataTable(&held, true, false, false), 0);
  EXPECT_EQ(held.ClientUseCount, 1);
  EXPECT_EQ(directory.DataTables.size(), 1u);
  held.TransactionInProgress = false;
}

// ---------------------------------------------------------------------------------------------
// Transactions.

TEST_F(DataDirectoryTest, ACommitEndsTheDatabasesTransactionAndFreesUnusedTables) {
  TDataDirectory& directory = OpenTemp();
  directory.StartTransaction(false);
  EXPECT_TRUE(directory.InTransaction);
  // Starting again while a transaction runs does not nest: the single commit below ends it.
  directory.StartTransaction(false);
  EXPECT_TRUE(directory.InTransaction);
  ListTable(directory, "Unused", 0, false);
  TDataTable& used = ListTable(directory, "Used", 1, false);
  directory.CommitTransaction(false, false, false);
  EXPECT_FALSE(directory.InTransaction);
  ASSERT_EQ(directory.DataTables.size(), 1u);
  EXPECT_EQ(directory.DataTables[0].get(), &used);
  // With its last use gone the table is freed by the rollback, even though no transaction is
  // running by then. The reference dangles after that call.
  used.UseCount = 0;
  directory.RollbackTransaction(false);
  EXPECT_FALSE(directory.InTransaction);
  EXPECT_TRUE(directory.DataTables.empty());
}

// ---------------------------------------------------------------------------------------------
// A server's session: cursors and statements registered with the database.

class TFakeStatement : public TQueryStatementBase {
 public:
  // Registers itself on construction, as the database expects of a statement. The counter lives
  // outside the object, so a test can still read it after the statement is gone.
  TFakeStatement(TDataDirectory& directory, int& freed) : FDirectory(directory), FFreed(freed) {
    FDirectory.AddQueryStatement(this);
  }
  ~TFakeStatement() override {
    ++FFreed;
    // A statement that was cut loose must not call the database again, because the database may be
    // gone and the reference with it.
    if (Left == 0) FDirectory.RemoveQueryStatement(this);
  }
  std::unique_ptr<TDataQueryBase> CreateDataQuery() override { return nullptr; }
  int32_t AddDataQuery(std::unique_ptr<TDataQueryBase>) override { return 0; }
  void AddParameter(TExpToken*) override {}
  void CheckCallbacks(intptr_t userData) noexcept override { UserData = userData; }
  void LeaveDirectory() noexcept override { ++Left; }

  intptr_t UserData = 0;
  int Left = 0;

 private:
  TDataDirectory& FDirectory;
  int& FFreed;
};

TEST_F(DataDirectoryTest, AServersDatabaseKeepsItsStatementsAndFreesThemWithItself) {
  // The new session is built first, then the assignment destroys the client session from the
  // fixture.
  Session = std::make_unique<TDataSession>(true);
  TDataDirectory* directory = Session->OpenDataDirectory("Pool", Temp.Path(), false);
  // A server's database goes by its name, not by its directory.
  EXPECT_EQ(directory->GetProperDataDirectoryName(), "Pool");
  int freed = 0;
  auto gone = std::make_unique<TFakeStatement>(*directory, freed);
  // Handed over to the database, which frees them.
  TFakeStatement* kept1 = std::make_unique<TFakeStatement>(*directory, freed).release();
  TFakeStatement* kept2 = std::make_unique<TFakeStatement>(*directory, freed).release();
  EXPECT_EQ(directory->QueryStatements.size(), 3u);
  // Destroyed by the test while the database lives, so it takes itself off the list: three
  // statements become two.
  gone.reset();
  EXPECT_EQ(directory->QueryStatements.size(), 2u);
  Session->CheckCallbacks(42);
  EXPECT_EQ(kept1->UserData, 42);
  EXPECT_EQ(kept2->UserData, 42);
  Session->CloseDataDirectory(directory, false);
  // One was freed by the test and two by the database. The pointers to the kept ones dangle now.
  EXPECT_EQ(freed, 3);
}

// A client's statements belong to the client: its database renews none of their callbacks and
// frees none of them, but cuts loose those still registered when it goes.
TEST_F(DataDirectoryTest, AClientsDatabaseCutsItsStatementsLooseAndFreesNone) {
  Session = std::make_unique<TDataSession>(false);
  TDataDirectory* directory = Session->OpenDataDirectory({}, Temp.Path(), false);
  int freed = 0;
  {
    TFakeStatement statement(*directory, freed);
    EXPECT_EQ(directory->QueryStatements.size(), 1u);
    Session->CheckCallbacks(42);
    // A client's database passes no callback renewal on, so the value keeps its initial 0.
    EXPECT_EQ(statement.UserData, 0);
  }
  EXPECT_EQ(freed, 1);
  EXPECT_TRUE(directory->QueryStatements.empty());
  auto kept = std::make_unique<TFakeStatement>(*directory, freed);
  auto alsoKept = std::make_unique<TFakeStatement>(*directory, freed);
  Session->CloseDataDirectory(directory, false);
  // Still 1 from the statement in the block above. The two kept ones are destroyed at the end of
  // the test, after the database, and skip the removal because Left is 1.
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(kept->Left, 1);
  EXPECT_EQ(alsoKept->Left, 1);
}

}  // namespace
