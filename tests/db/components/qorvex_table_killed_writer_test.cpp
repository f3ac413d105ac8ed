// Writers killed part way through their changes through the table component: another program (a
// child process) appends, edits and deletes rows with a memo and a binary BLOB on a shared table,
// and empties it, in and out of transactions. It is killed at a random moment, reporting each
// change or commit that returned through a pipe, or ends at each write of a change in turn, as a
// program killed there would. The next open through the component then finds the table sound
// with every change that returned, or refuses it as needing a repair (8964, naming it) until the
// component's repair, after which it is sound with every change that returned; no row reads
// another row's values. A writer killed with every change returned leaves nothing to repair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components_test_support.h"
#include "db/components/qorvex_table.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"

namespace kestrova::components_tests {
namespace {

// Rounds of each writer killed at random; raise by hand (KESTROVA_KILL_ROUNDS) for a longer run.
int KillRounds() {
  if (const char* rounds = std::getenv("KESTROVA_KILL_ROUNDS")) return std::max(1, std::atoi(rounds));
  return 2;
}

// ---- The changes: step s of a writer is one post, deletion or emptying, the same in every run ----

enum class TChange { Append, Edit, Delete, Empty };

struct TStep {
  TChange Change;
  int32_t Id = 0;
};

// Step s appends row s, gives an earlier row new values, deletes one, or (seldom, and never in a
// transaction, which refuses it) empties the table.
TStep StepOf(int step) {
  if (step % 29 == 28) return {TChange::Empty};
  switch (step % 4) {
    case 2:
      return {TChange::Edit, step % 8 == 2 ? step - 1 : step - 6};
    case 3:
      return {TChange::Delete, step - 11};
    default:
      return {TChange::Append, step};
  }
}

// The values of row id as step version wrote them: each runs the row's id through it, so a row
// that reads another row's memo or BLOB shows. Lengths run from none to several 64-byte blocks.
std::string NameOf(int32_t id, int version) { return "N" + std::to_string(id) + "." + std::to_string(version); }

std::string MemoOf(int32_t id, int version) {
  const std::size_t length = static_cast<std::size_t>(5 + (id * 37 + version * 101) % 300);
  std::string memo;
  while (memo.size() < length) memo += "<" + std::to_string(id) + "." + std::to_string(version) + ">";
  memo.resize(length);
  return memo;
}

std::string PhotoOf(int32_t id, int version) {
  const std::size_t length = static_cast<std::size_t>((id * 53 + version * 29) % 260);
  std::string photo;
  for (std::size_t i = 0; photo.size() < length; ++i) {
    photo += static_cast<char>(id & 0xFF);
    photo += static_cast<char>(i * 7 + static_cast<std::size_t>(version));
  }
  photo.resize(length);
  return photo;
}

// Each row's id to the step that last wrote it.
using TRows = std::map<int32_t, int>;

// The rows after step; inTransaction for a step made in a transaction.
void Apply(TRows& rows, int step, bool inTransaction) {
  const TStep s = StepOf(step);
  switch (s.Change) {
    case TChange::Append:
      rows[s.Id] = step;
      break;
    case TChange::Edit:
      if (rows.count(s.Id) != 0) rows[s.Id] = step;
      break;
    case TChange::Delete:
      rows.erase(s.Id);
      break;
    case TChange::Empty:
      if (!inTransaction) rows.clear();
      break;
  }
}

// ---- The writer: a program of its own on the folder, through the table component ----

class TComponentWriter {
 public:
  explicit TComponentWriter(const std::string& folder) {
    FOwner = MakeComponent<TComponent>();
    auto* session = CreateComponent<TQORVEXSession>(*FOwner);
    session->SetSessionName("Writer");
    session->Open();
    FDatabase = CreateComponent<TQORVEXDatabase>(*FOwner);
    FDatabase->SetSessionName("Writer");
    FDatabase->SetDatabaseName("WRITER");
    FDatabase->SetDirectory(folder);
    FDatabase->Open();
    FTable = CreateComponent<TQORVEXTable>(*FOwner);
    FTable->SetSessionName("Writer");
    FTable->SetDatabaseName("WRITER");
    FTable->SetTableName("T");
    FTable->Open();
  }

  // Makes steps first to first + count - 1, perTransaction of them committed together (0: each
  // on its own), and writes one byte to out for each step that returned (for a transaction, each
  // of its steps once it is committed).
  void Run(int first, int count, int perTransaction, int out) {
    for (int step = first; step < first + count; ++step) {
      if (perTransaction > 0 && (step - first) % perTransaction == 0) FDatabase->StartTransaction();
      Make(step);
      int acknowledged = perTransaction == 0 ? 1 : 0;
      if (perTransaction > 0 && (step - first + 1) % perTransaction == 0) {
        FDatabase->Commit();
        acknowledged = perTransaction;
      }
      for (int i = 0; i < acknowledged && out >= 0; ++i) {
        const char byte = 1;
        if (::write(out, &byte, 1) != 1) ::_exit(97);
      }
    }
  }

 private:
  void Make(int step) {
    TQORVEXTable& table = *FTable;
    const TStep s = StepOf(step);
    switch (s.Change) {
      case TChange::Append:
        table.Append();
        table.FieldByName("ID").SetAsInteger(s.Id);
        Set(s.Id, step);
        table.Post();
        break;
      case TChange::Edit:
        if (!table.FindKey({Variant(s.Id)})) break;
        table.Edit();
        Set(s.Id, step);
        table.Post();
        break;
      case TChange::Delete:
        if (table.FindKey({Variant(s.Id)})) table.Delete();
        break;
      case TChange::Empty:
        if (FDatabase->InTransaction()) break;
        // The emptying needs the table to itself: closed, it takes it exclusively for the while.
        table.Close();
        table.EmptyTable();
        table.Open();
        break;
    }
  }

  void Set(int32_t id, int version) {
    TQORVEXTable& table = *FTable;
    table.FieldByName("Name").SetAsString(NameOf(id, version));
    table.FieldByName("Notes").SetAsString(MemoOf(id, version));
    table.FieldByName("Photo").SetAsString(PhotoOf(id, version));
  }

  TComponentPtr<TComponent> FOwner;
  TQORVEXDatabase* FDatabase = nullptr;
  TQORVEXTable* FTable = nullptr;
};

// A child process inherits this program's engine: it starts its own before anything else.
void FreshEngine() {
  ExitSupportFunctions();
  InitializeSupportFunctions();
}

// Steps 1 to 12 leave rows 1 (as step 2 wrote it), 4, 5, 8, 9 (as step 10 wrote it) and 12.
constexpr int SeedSteps = 12;

class QorvexTableKilledWriter : public TComponentsTest {
 protected:
  // A fresh folder with the table T: ID (the primary index), Name (the index "ByName"), Notes (a
  // memo) and Photo (a binary BLOB), in 64-byte BLOB blocks; the database "KILLED<n>" over it.
  void NewFolder(const std::string& name) {
    Folder = Temp.Path() + "/" + name;
    ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
    Database = &NewDatabase("KILLED" + std::to_string(++FFolders));
    Database->SetDirectory(Folder);
    Database->Open();
    std::vector<TFieldDefinition> fields = {
        engine_tests::Field(1, "ID", dtInteger), engine_tests::Field(2, "Name", dtString, 20),
        engine_tests::Field(3, "Notes", dtBlob, 0, sbMemo), engine_tests::Field(4, "Photo", dtBlob, 0, sbBinary)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = engine_tests::IndexOn("", {1}, true);
    indexes[1] = engine_tests::IndexOn("ByName", {2}, false);
    TDataCursor creator(Database->Handle());
    creator.SetTableName("T");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(fields.size()), fields.data(), 1,
                        indexes.data(), true, nullptr, {}, {}, false);
  }

  // A new folder whose table a child process gave steps 1 to SeedSteps; the rows they leave.
  TRows SeededFolder(const std::string& name) {
    NewFolder(name);
    EXPECT_EQ(test_support::RunInChild([&] {
                FreshEngine();
                TComponentWriter(Folder).Run(1, SeedSteps, 0, -1);
                return 0;
              }),
              0);
    TRows seeded;
    for (int step = 1; step <= SeedSteps; ++step) Apply(seeded, step, false);
    return seeded;
  }

  std::string FileBytes(const char* name) const {
    return engine_tests::ReadWholeFile(Folder + "/" + name).value_or("");
  }

  // The rows as the next open through the component reads them, each checked to hold the values
  // of one version of its own; repaired first through the component when the open refuses the
  // table as needing it (counted in repaired). The table's own check finds it sound after.
  TRows OpenAfterKill(int& repaired) {
    TRows rows;
    auto* table = CreateComponent<TQORVEXTable>(*Owner);
    table->SetDatabaseName(Database->DatabaseName());
    table->SetTableName("T");
    try {
      table->Open();
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.Message();
      EXPECT_EQ(error.ErrorTable, "T") << error.Message();
      ++repaired;
      table->RepairTable(false);
      table->Open();
    }
    for (table->First(); !table->Eof(); table->Next()) {
      const int32_t id = table->FieldByName("ID").AsInteger();
      const std::string name = table->FieldByName("Name").AsString();
      const std::size_t dot = name.find('.');
      const int version = dot == std::string::npos ? -1 : std::atoi(name.c_str() + dot + 1);
      EXPECT_EQ(name, NameOf(id, version)) << "row " << id;
      EXPECT_EQ(table->FieldByName("Notes").AsString(), MemoOf(id, version)) << "row " << id << " reads another memo";
      EXPECT_EQ(table->FieldByName("Photo").AsString(), PhotoOf(id, version)) << "row " << id << " reads another BLOB";
      rows[id] = version;
    }
    table->Close();
    EXPECT_EQ(Findings(*table), "") << "not sound after the open";
    FreeComponent(table);
    return rows;
  }

  // The table's own check through the component: its findings, empty when sound.
  static std::string Findings(TQORVEXTable& table) {
    std::string log;
    table.OnVerifyLog = [&log](TDataSet&, const std::string& text) {
      if (text.find("Verification of table") == std::string::npos) log += text + "; ";
    };
    const bool sound = table.VerifyTable();
    table.OnVerifyLog = nullptr;
    return sound ? std::string() : log;
  }

  // Every row as the steps that returned left it (sure); a row that the steps under way when the
  // writer died touch as any of them left it, there or not; no row that was never written.
  static void ExpectReturnedChanges(const TRows& rows, const TRows& sure, const std::vector<int>& underWay,
                                    bool inTransaction) {
    // Each row's possible states: a version, or -1 for none.
    std::map<int32_t, std::set<int>> possible;
    std::set<int32_t> ids;
    for (const auto& entry : sure) ids.insert(entry.first);
    for (const auto& entry : rows) ids.insert(entry.first);
    auto note = [&](const TRows& state) {
      for (int32_t id : ids) possible[id].insert(state.count(id) != 0 ? state.at(id) : -1);
    };
    note(sure);
    TRows maybe = sure;
    for (int step : underWay) {
      Apply(maybe, step, inTransaction);
      note(maybe);
    }
    for (int32_t id : ids) {
      const int found = rows.count(id) != 0 ? rows.at(id) : -1;
      EXPECT_EQ(possible[id].count(found), 1u)
          << "row " << id << " reads version " << found << "; returned: " << (sure.count(id) != 0 ? sure.at(id) : -1);
    }
  }

  std::string Folder;
  TQORVEXDatabase* Database = nullptr;

 private:
  int FFolders = 0;
};

// ---- Killed at random, by SIGKILL, in runs of steps that go on from one kill to the next ----

struct TWriter {
  const char* Name;
  // Steps committed together in one transaction; 0 = each change on its own.
  int PerTransaction;
};

constexpr TWriter Writers[] = {{"changes", 0}, {"transactions", 3}};
// A whole number of transactions: a writer at rest has none open.
constexpr int StepsPerRun = 36;

class QorvexTableKilledRuns : public QorvexTableKilledWriter {
 protected:
  // A fresh folder for runs that start from step 1.
  void NewRuns(const std::string& name) {
    NewFolder(name);
    FKnown.clear();
    FAcknowledged = 0;
  }

  // Runs the writer from the step after the last one known in a child process, killed by SIGKILL
  // after it acknowledged a random number of steps and a random pause more, or at rest (once
  // every step returned, the table open); then checks the next open.
  void KillOnce(const TWriter& writer, bool atRest, uint32_t seed, int& repaired) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int first = FAcknowledged + 1;
    std::mt19937 random(seed);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::alarm(60);
      FreshEngine();
      try {
        TComponentWriter child(Folder);
        child.Run(first, StepsPerRun, writer.PerTransaction, fds[1]);
        // Every change returned: one byte more, and the table stays open, as in a program that
        // waits for its user.
        const char byte = 1;
        if (::write(fds[1], &byte, 1) != 1) ::_exit(97);
        ::pause();
      } catch (...) {
        ::_exit(98);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    const int killAfter = atRest ? StepsPerRun + 1 : static_cast<int>(random() % 12);
    int seen = 0;
    char byte = 0;
    while (seen < killAfter && ::read(fds[0], &byte, 1) == 1) ++seen;
    if (!atRest) std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &byte, 1) == 1) ++seen;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    if (atRest) {
      ASSERT_EQ(seen, StepsPerRun + 1) << "the writer did not make every change";
    }
    // The byte past the last step says that every step returned (a quick writer can get there
    // before a kill at random too).
    seen = std::min(seen, StepsPerRun);
    const int acknowledged = FAcknowledged + seen;
    const int last = std::min(acknowledged + std::max(writer.PerTransaction, 1), first + StepsPerRun - 1);
    const bool inTransaction = writer.PerTransaction > 0;
    TRows sure = FKnown;
    for (int step = first; step <= acknowledged; ++step) Apply(sure, step, inTransaction);
    std::vector<int> underWay;
    for (int step = acknowledged + 1; step <= last; ++step) underWay.push_back(step);
    const int before = repaired;
    const TRows rows = OpenAfterKill(repaired);
    if (atRest) {
      EXPECT_EQ(repaired, before) << "a writer killed at rest left a table to repair";
    }
    ExpectReturnedChanges(rows, sure, underWay, inTransaction);
    // The steps under way when the writer died are over: the next run goes on after them.
    FKnown = rows;
    FAcknowledged = last;
  }

 private:
  TRows FKnown;
  int FAcknowledged = 0;
};

TEST_F(QorvexTableKilledRuns, AWriterKilledAtRandomLeavesEveryReturnedChangeOrARefusalThatARepairEnds) {
  for (const TWriter& writer : Writers) {
    SCOPED_TRACE(writer.Name);
    NewRuns(std::string("random-") + writer.Name);
    int repaired = 0;
    for (int round = 0; round < KillRounds() && !HasFailure(); ++round) {
      SCOPED_TRACE(round);
      KillOnce(writer, false, 1000u + static_cast<uint32_t>(round) * 7919u, repaired);
    }
  }
}

TEST_F(QorvexTableKilledRuns, AWriterKilledAtRestLeavesATableThatOpensWithNoRepair) {
  for (const TWriter& writer : Writers) {
    SCOPED_TRACE(writer.Name);
    NewRuns(std::string("rest-") + writer.Name);
    int repaired = 0;
    KillOnce(writer, true, 1, repaired);
  }
}

// ---- Ended at each write of one change in turn ----

struct TChangeCase {
  const char* Name;
  // One after another.
  std::vector<int> Steps;
  bool InTransaction;
};

// Step 14 edits row 8, step 15 deletes row 4, step 28 empties the table, step 13 appends row 13.
// An append alone writes what an edit does (new BLOB chains, the record, index keys) but frees
// no chain: it ends at its writes in the transaction.
const TChangeCase ChangeCases[] = {{"an edit", {14}, false},
                                   {"a deletion", {15}, false},
                                   {"an emptying", {28}, false},
                                   {"a transaction of an append, an edit and a deletion", {13, 14, 15}, true}};

// The change made in a child process on the folder, which ends at its write-th write of a file
// (FsFaultEndsProcess); its exit status (0 when the change returned).
int MakeChangeEndedAt(const std::string& folder, const TChangeCase& change, uint64_t write) {
  return test_support::RunInChild([&] {
    FreshEngine();
    TComponentWriter child(folder);
    FsInjectFault(TFsFaultOperation::Write, write, FsFaultEndsProcess);
    const int count = static_cast<int>(change.Steps.size());
    if (change.InTransaction) {
      child.Run(change.Steps.front(), count, count, -1);
    } else {
      for (int step : change.Steps) child.Run(step, 1, 0, -1);
    }
    FsClearFaults();
    return 0;
  });
}

TEST_F(QorvexTableKilledWriter, EachWriteOfAChangeEndsWithItWholeOrUndoneOrARefusalThatARepairEnds) {
  const TRows seeded = SeededFolder("each-write");
  ASSERT_FALSE(HasFailure()) << "the folder was not seeded";
  const char* names[] = {"T.DAT", "T.IDX", "T.BLB"};
  std::map<std::string, std::string> clean;
  for (const char* name : names) clean[name] = FileBytes(name);
  int signedCuts = 0;
  for (const TChangeCase& change : ChangeCases) {
    TRows after = seeded;
    for (int step : change.Steps) Apply(after, step, change.InTransaction);
    for (uint64_t write = 1;; ++write) {
      SCOPED_TRACE(std::string(change.Name) + " ended at write " + std::to_string(write));
      for (const auto& [name, bytes] : clean) engine_tests::WriteWholeFile(Folder + "/" + name, bytes);
      const int status = MakeChangeEndedAt(Folder, change, write);
      ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
      bool changed = false;
      for (const char* name : names) changed = changed || FileBytes(name) != clean[name];
      const std::string data = FileBytes("T.DAT");
      ASSERT_GT(data.size(), 6u);
      const bool sign = data[6] != 0;
      int repaired = 0;
      const TRows rows = OpenAfterKill(repaired);
      if (status == 0) {
        EXPECT_FALSE(sign) << "a change that returned leaves the sign clear";
        EXPECT_EQ(repaired, 0);
        EXPECT_EQ(rows, after);
        break;
      }
      if (changed && sign) ++signedCuts;
      // Files changed with no sign hold the change whole (a kill after its last signed write,
      // while the BLOB blocks it no longer names are freed): they open with no repair.
      if (changed && !sign) {
        EXPECT_EQ(repaired, 0) << "files changed in part with no sign";
        EXPECT_EQ(rows, after) << "files changed in part with no sign";
      }
      if (!changed) {
        EXPECT_EQ(rows, seeded);
      }
      ExpectReturnedChanges(rows, seeded, change.Steps, change.InTransaction);
      ASSERT_LT(write, 100u);
    }
  }
  EXPECT_GT(signedCuts, 0) << "no write left the sign: the test proves nothing";
}

// A program that has the table open through the component learns of another program's cut at
// its next change: each post and deletion is refused as needing a repair, naming the table, and
// so is a read that reaches the files the cut left; closed, the table is refused at every open
// until the repair, which finds it sound.
TEST_F(QorvexTableKilledWriter, AProgramWithTheTableOpenIsRefusedEveryChangeAfterAnotherWasCutOff) {
  const TRows seeded = SeededFolder("open-elsewhere");
  ASSERT_FALSE(HasFailure()) << "the folder was not seeded";
  auto* table = CreateComponent<TQORVEXTable>(*Owner);
  table->SetDatabaseName(Database->DatabaseName());
  table->SetTableName("T");
  table->Open();
  // The edit's first write is the sign's; its second writes part of the change.
  ASSERT_EQ(MakeChangeEndedAt(Folder, ChangeCases[0], 2), FsFaultEndExitCode);
  auto expectRefused = [&](const char* what, const std::function<void()>& change) {
    SCOPED_TRACE(what);
    try {
      change();
      ADD_FAILURE() << "a change built on a table another program left cut off";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.Message();
      EXPECT_EQ(error.ErrorTable, "T") << error.Message();
    }
    if (table->State() != dsBrowse) table->Cancel();
  };
  expectRefused("an append", [&] {
    table->Append();
    table->FieldByName("ID").SetAsInteger(100);
    table->FieldByName("Name").SetAsString(NameOf(100, 100));
    table->Post();
  });
  expectRefused("an edit", [&] {
    ASSERT_TRUE(table->FindKey({Variant(5)}));
    table->Edit();
    table->FieldByName("Notes").SetAsString(MemoOf(5, 100));
    table->Post();
  });
  expectRefused("a deletion", [&] {
    ASSERT_TRUE(table->FindKey({Variant(12)}));
    table->Delete();
  });
  // What the caches hold was read before the cut; anything else is refused.
  try {
    for (table->First(); !table->Eof(); table->Next()) {
    }
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.Message();
  }
  table->Close();
  for (const char* open : {"an open", "the open after it"}) {
    SCOPED_TRACE(open);
    try {
      table->Open();
      ADD_FAILURE() << "a table another program left cut off opened";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.Message();
      EXPECT_EQ(error.ErrorTable, "T") << error.Message();
    }
    table->Close();
  }
  table->RepairTable(false);
  EXPECT_EQ(Findings(*table), "");
  FreeComponent(table);
  int repaired = 0;
  const TRows rows = OpenAfterKill(repaired);
  EXPECT_EQ(repaired, 0) << "the repair ended the refusal";
  ExpectReturnedChanges(rows, seeded, ChangeCases[0].Steps, false);
  EXPECT_EQ(engine_tests::ReadWholeFile(Folder + "/T.DAT").value_or("").at(6), 0) << "the repair clears the sign";
}

}  // namespace
}  // namespace kestrova::components_tests
