// Writers killed part way through their statements: another program (a child process) changes a
// table with memos through SQL, in and out of transactions, and reports each statement or commit
// that returned through a pipe; it is killed, at a random moment or at a chosen write of its
// files. The next open then finds the table sound with every change that returned, or refuses
// it as needing a repair (8964, naming it) until the repair, after which it is sound with every
// change that returned and no row reads another row's memo.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/sql/select_test_support.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"

namespace kestrova::sql_tests {
namespace {

// Rounds of each kind of writer; raise by hand (KESTROVA_KILL_ROUNDS) for a longer run.
int KillRounds() {
  if (const char* rounds = std::getenv("KESTROVA_KILL_ROUNDS")) return std::max(1, std::atoi(rounds));
  return 4;
}

// A memo of row id in version v, of the given length: its own id runs through it, so that a row
// reading another row's memo shows.
std::string MemoOfLength(int id, int version, std::size_t length) {
  std::string memo;
  while (memo.size() < length) memo += "<" + std::to_string(id) + "." + std::to_string(version) + ">";
  memo.resize(length);
  return memo;
}

// The memo of row id in version v. Lengths vary from a few bytes to several 64-byte blocks.
std::string Memo(int id, int version) {
  return MemoOfLength(id, version, static_cast<std::size_t>(5 + (id * 37 + version * 101) % 400));
}

// One statement of the writer, or several committed together; the steps it makes are numbered
// from 1, and step s inserts row s and rewrites the memo of row s - 2 (when s > 2 and s is odd).
std::vector<std::string> StepStatements(int step) {
  std::vector<std::string> texts = {"INSERT INTO T VALUES (" + std::to_string(step) + ", 'N" + std::to_string(step) +
                                    "', '" + Memo(step, 0) + "')"};
  if (step > 2 && step % 2 == 1)
    texts.push_back("UPDATE T SET Notes = '" + Memo(step - 2, 1) + "', Name = 'U' WHERE ID = " +
                    std::to_string(step - 2));
  return texts;
}

// Each row as steps first to last leave the rows: ID to memo.
std::map<std::string, std::string> Model(int last, std::map<std::string, std::string> rows = {}, int first = 1) {
  for (int step = first; step <= last; ++step) {
    rows[std::to_string(step)] = Memo(step, 0);
    if (step > 2 && step % 2 == 1) rows[std::to_string(step - 2)] = Memo(step - 2, 1);
  }
  return rows;
}

enum class TKill { AtRandom, AtWrite };

struct TWriter {
  const char* Name;
  // Steps committed together in one transaction; 0 = each statement on its own.
  int PerTransaction;
  // Through a cursor of its own on the table opened exclusively, with caches small enough that
  // they make room by writing between flushes; outside transactions a flush after every
  // StepsPerFlush steps acknowledges them.
  bool Exclusive = false;
};

constexpr int StepsPerFlush = 3;
constexpr TWriter Writers[] = {
    {"statements", 0}, {"transactions", 3}, {"exclusive", 0, true}, {"exclusive transactions", 3, true}};
constexpr int StepsPerRun = 40;

// Steps acknowledged together.
int StepsPerAcknowledgement(const TWriter& writer) {
  if (writer.PerTransaction > 0) return writer.PerTransaction;
  return writer.Exclusive ? StepsPerFlush : 1;
}

// The exclusive writer's caches: a few records, pages and blocks.
void UseSmallCaches(TDataSession& session) {
  session.MaxTableDataBufferSize = 512;
  session.MaxTableDataBufferCount = 4;
  session.MaxTableIndexBufferSize = 2048;
  session.MaxTableBlobBufferSize = 512;
  session.MaxTableBlobBufferCount = 4;
}

// Step s through a cursor on T, as StepStatements writes it through SQL.
void WriteStepThroughCursor(TDataCursor& cursor, int step) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  auto putMemo = [&](const std::string& memo) {
    int32_t size = 0;
    cursor.OpenBlob(3, buffer.data(), 2, false, true, size);
    cursor.TruncateBlob(3, buffer.data(), 0, false);
    cursor.PutBlob(3, buffer.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false);
  };
  cursor.InitRecord(buffer.data());
  const int32_t id = step;
  const std::string name = "N" + std::to_string(step);
  cursor.PutField(1, buffer.data(), &id, false, false);
  cursor.PutField(2, buffer.data(), name.c_str(), false, false);
  putMemo(Memo(step, 0));
  cursor.AppendRecord(buffer.data(), false);
  if (step > 2 && step % 2 == 1) {
    const int32_t edited = step - 2;
    cursor.InitRecord(buffer.data());
    cursor.PutField(1, buffer.data(), &edited, false, false);
    if (!cursor.Find(false, buffer.data(), 1, false, 0, buffer.data())) throw std::runtime_error("row not found");
    cursor.GetCurrentRecord(buffer.data(), true);
    putMemo(Memo(edited, 1));
    cursor.PutField(2, buffer.data(), "U", false, false);
    cursor.ModifyRecord(buffer.data(), true, false);
  }
}

std::string FileBytes(const std::string& path) {
  return engine_tests::ReadWholeFile(path).value_or("");
}

// T's files by name.
using TTableFiles = std::map<std::string, std::string>;

class TKilledWriterTest : public TSelectTest {
 protected:
  // The error that opening the table by name raises, for use or for repair; 0 when it opens.
  uint16_t OpenCode(const std::string& name, bool forRepair) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(forRepair);
    return Raised([&] {
             if (forRepair) cursor.RepairTable(false, false, false, false, false);
             else cursor.OpenCursor();
           }).Code;
  }

  // The folder of the table the writers change, and its rows as the last open found them.
  std::string Folder;
  std::map<std::string, std::string> Known;

  // The table T with its memos in a full-text index: a repair that builds the indexes again
  // writes the index's parameters as it closes.
  void CreateTextIndexedMemoTable() {
    ExecStatement(
        "CREATE TABLE T (ID INTEGER, Name VARCHAR(20), Notes MEMO, PRIMARY KEY (ID) TEXT INDEX (Notes))");
  }

  // T's files as the database leaves them once it has let go of them.
  TTableFiles SavedFiles() {
    Session.CloseDataDirectory(Directory, false);
    Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
    TTableFiles files;
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB"}) files[name] = FileBytes(Temp.File(name));
    return files;
  }

  // T's files put back as saved, under a database opened anew, which knows nothing of them.
  void PutBack(const TTableFiles& files) {
    Session.CloseDataDirectory(Directory, false);
    for (const auto& [name, bytes] : files) engine_tests::WriteWholeFile(Temp.File(name), bytes);
    Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
  }

  // Whether T's data file carries the sign of a write cut off.
  bool CarriesWriteSign() { return FileBytes(Temp.File("T.DAT")).at(6) != 0; }

  // Starts the writer in a child process; it writes one byte to the pipe for each step that
  // returned. With a write given, the child ends at that write of its files, as a program killed
  // there (see FsFaultEndsProcess).
  pid_t StartWriter(const TWriter& writer, int firstStep, uint64_t failingWrite, int pipeOut) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const std::string path = Folder;
    ExitSupportFunctions();
    InitializeSupportFunctions();
    int code = 0;
    try {
      TDataSession session(false);
      if (writer.Exclusive) UseSmallCaches(session);
      TDataDirectory* directory = session.OpenDataDirectory({}, path, false);
      std::unique_ptr<TDataCursor> exclusive;
      if (writer.Exclusive) {
        exclusive = std::make_unique<TDataCursor>(directory);
        exclusive->SetTableName("T");
        exclusive->SetExclusive(true);
        exclusive->OpenCursor();
      }
      if (failingWrite > 0) FsInjectFault(TFsFaultOperation::Write, failingWrite, FsFaultEndsProcess);
      auto run = [&](const std::string& text) {
        TQueryStatement statement(directory);
        statement.PrepareStatement(text);
        TDataCursor* result = nullptr;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      };
      const int perAcknowledgement = StepsPerAcknowledgement(writer);
      for (int step = firstStep; step < firstStep + StepsPerRun; ++step) {
        const bool opens = writer.PerTransaction > 0 && (step - firstStep) % writer.PerTransaction == 0;
        const bool ends = (step - firstStep + 1) % perAcknowledgement == 0;
        if (opens) directory->StartTransaction(false);
        if (exclusive) {
          WriteStepThroughCursor(*exclusive, step);
        } else {
          for (const std::string& text : StepStatements(step)) run(text);
        }
        if (ends && writer.PerTransaction > 0) directory->CommitTransaction(true, false, false);
        if (ends && exclusive && writer.PerTransaction == 0) exclusive->FlushBuffers(true, false, true, true, true);
        const int acknowledged = ends ? perAcknowledgement : 0;
        for (int i = 0; i < acknowledged; ++i) {
          const char byte = 1;
          if (::write(pipeOut, &byte, 1) != 1) ::_exit(97);
        }
      }
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }

  // The rows read as the next open reads them, repaired first when the open refuses the table as
  // needing it (counted in repaired); an open refused for anything else fails the test.
  std::map<std::string, std::string> OpenAfterKill(int& repaired) {
    std::map<std::string, std::string> rows;
    const TRaised raised = Raised([&] { rows = Contents(); });
    if (raised.Code == 0) {
      EXPECT_EQ(CheckLog("T"), "") << "opened without a repair, yet not sound";
      return rows;
    }
    EXPECT_EQ(raised.Code, QORVEX_NEEDREPAIR) << raised.Message;
    ++repaired;
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.RepairTable(false, false, false, false, false);
    EXPECT_EQ(CheckLog("T"), "") << "repaired, yet not sound";
    const TRaised again = Raised([&] { rows = Contents(); });
    EXPECT_EQ(again.Code, 0) << again.Message;
    return rows;
  }

  std::map<std::string, std::string> Contents() {
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    std::map<std::string, std::string> rows;
    for (const std::vector<std::string>& row : Rows(cursor)) rows[row[0]] = row[2];
    cursor.CloseCursor();
    return rows;
  }

  // Every step acknowledged is there as it was written; the one under way when the writer died
  // may be there or not, or in part; no row reads another's memo.
  void ExpectAcknowledged(const std::map<std::string, std::string>& rows, int firstStep, int acknowledged,
                          int inFlightUpTo) {
    const std::map<std::string, std::string> sure = Model(acknowledged, Known, firstStep);
    const std::map<std::string, std::string> maybe = Model(inFlightUpTo, Known, firstStep);
    for (const auto& [id, memo] : sure) {
      const auto found = rows.find(id);
      ASSERT_NE(found, rows.end()) << "acknowledged row " << id << " lost";
      const bool same = found->second == memo || found->second == maybe.at(id);
      EXPECT_TRUE(same) << "row " << id << " reads " << found->second.substr(0, 40);
    }
    for (const auto& [id, memo] : rows) {
      const auto own = maybe.find(id);
      ASSERT_NE(own, maybe.end()) << "row " << id << " never written";
      const int number = std::stoi(id);
      EXPECT_TRUE(memo == Memo(number, 0) || memo == Memo(number, 1))
          << "row " << id << " reads another memo: " << memo.substr(0, 40);
    }
  }

  // Runs one writer killed as kill says (for AtWrite, at its write-th write; for AtRandom,
  // after it acknowledged some steps and a random pause more), then checks the next open. The
  // number of steps acknowledged.
  int KillOnce(const TWriter& writer, TKill kill, uint64_t seedOrWrite, int& repaired, int& acknowledged) {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return 0;
    }
    const int firstStep = acknowledged + 1;
    std::mt19937 random(static_cast<uint32_t>(seedOrWrite));
    const pid_t pid = StartWriter(writer, firstStep, kill == TKill::AtWrite ? seedOrWrite : 0, fds[1]);
    ::close(fds[1]);
    int seen = 0;
    const int killAfter = static_cast<int>(random() % 12);
    char byte = 0;
    if (kill == TKill::AtRandom) {
      while (seen < killAfter && ::read(fds[0], &byte, 1) == 1) ++seen;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      ::kill(pid, SIGKILL);
    }
    while (::read(fds[0], &byte, 1) == 1) ++seen;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (kill == TKill::AtWrite) {
      EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == FsFaultEndExitCode || WEXITSTATUS(status) == 0))
          << status;
    }
    acknowledged += seen;
    const int inFlight = std::min(acknowledged + StepsPerAcknowledgement(writer), firstStep + StepsPerRun - 1);
    const std::map<std::string, std::string> rows = OpenAfterKill(repaired);
    ExpectAcknowledged(rows, firstStep, acknowledged, inFlight);
    Known = rows;
    // Whatever the in-flight step left, the next run goes on after it.
    int highest = acknowledged;
    for (const auto& entry : rows) highest = std::max(highest, std::stoi(entry.first));
    acknowledged = std::max(acknowledged, highest);
    return seen;
  }
};

TEST_F(TKilledWriterTest, AWriterKilledAtRandomLeavesEveryAcknowledgedChangeOrARefusalThatARepairEnds) {
  for (const TWriter& writer : Writers) {
    SCOPED_TRACE(writer.Name);
    InOwnFolder("kestrova-killed", [&](const std::string& path) {
      Folder = path;
      Known.clear();
      CreateMemoTable();
      int acknowledged = 0;
      int repaired = 0;
      for (int round = 0; round < KillRounds() && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        KillOnce(writer, TKill::AtRandom, 1000u + static_cast<uint64_t>(round) * 7919u, repaired, acknowledged);
      }
      RecordProperty(std::string(writer.Name) + "_repaired", repaired);
    });
  }
}

// The kill lands on each write of the files in turn, from the first one of a run on.
TEST_F(TKilledWriterTest, AWriterStoppedAtEachWriteLeavesEveryAcknowledgedChangeOrARefusalThatARepairEnds) {
  for (const TWriter& writer : Writers) {
    SCOPED_TRACE(writer.Name);
    InOwnFolder("kestrova-stopped", [&](const std::string& path) {
      Folder = path;
      Known.clear();
      CreateMemoTable();
      int acknowledged = 0;
      int repaired = 0;
      // Writes of the first statements or commits, 4 apart: each lands on another write of a
      // flush (work files of the statements count too).
      for (uint64_t write = 1; write <= static_cast<uint64_t>(12 * KillRounds()) && !HasFailure(); write += 4) {
        SCOPED_TRACE(write);
        KillOnce(writer, TKill::AtWrite, write, repaired, acknowledged);
      }
      EXPECT_GT(repaired, 0) << "no write left the table to a repair";
    });
  }
}

// Runs the statements in a child process on the folder, committed together when inTransaction,
// which ends at its write-th write of a file when write > 0 (FsFaultEndsProcess); its exit status
// (0 when it ran every statement).
int RunKilledAt(const std::string& folder, const std::vector<std::string>& texts, uint64_t write,
                bool inTransaction = false) {
  return test_support::RunInChild([&] {
    ExitSupportFunctions();
    InitializeSupportFunctions();
    TDataSession session(false);
    TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
    if (write > 0) FsInjectFault(TFsFaultOperation::Write, write, FsFaultEndsProcess);
    if (inTransaction) directory->StartTransaction(false);
    for (const std::string& text : texts) {
      TQueryStatement statement(directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    }
    if (inTransaction) directory->CommitTransaction(true, false, false);
    FsClearFaults();
    return 0;
  });
}

// A change killed between any two of its writes leaves the files as they were or carrying the
// write sign: never changed in part with nothing to say so.
TEST_F(TKilledWriterTest, EveryWriteOfAChangeBeforeItsLastLeavesTheSign) {
  CreateMemoTable();
  ExecStatement("INSERT INTO T VALUES (1, 'A', '" + Memo(1, 0) + "')");
  ExecStatement("INSERT INTO T VALUES (2, 'B', '" + Memo(2, 0) + "')");
  const TTableFiles clean = SavedFiles();
  const std::vector<std::string> changes = {"INSERT INTO T VALUES (3, 'C', '" + Memo(3, 0) + "')",
                                            "UPDATE T SET Notes = '" + Memo(1, 1) + "' WHERE ID = 1",
                                            "DELETE FROM T WHERE ID = 2"};
  int signed_ = 0;
  for (const std::string& change : changes) {
    for (uint64_t write = 1;; ++write) {
      SCOPED_TRACE(change.substr(0, 20) + " at write " + std::to_string(write));
      PutBack(clean);
      const int status = RunKilledAt(Temp.Path(), {change}, write);
      ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
      bool changed = false;
      for (const auto& [name, bytes] : clean) changed = changed || FileBytes(Temp.File(name)) != bytes;
      const std::string data = FileBytes(Temp.File("T.DAT"));
      ASSERT_GT(data.size(), 6u);
      if (status == 0) {
        EXPECT_EQ(data[6], 0) << "a change that returned leaves the sign clear";
        EXPECT_EQ(CheckLog("T"), "");
        break;
      }
      if (changed && data[6] == 1) ++signed_;
      int repaired = 0;
      const std::map<std::string, std::string> rows = OpenAfterKill(repaired);
      // Files changed with no sign hold the change whole, the BLOB blocks it no longer names
      // freed too: they open with no repair, and sound.
      if (changed && data[6] == 0) {
        EXPECT_EQ(repaired, 0) << "files changed in part with no sign";
      }
      EXPECT_TRUE(rows.count("1") == 1 && (rows.at("1") == Memo(1, 0) || rows.at("1") == Memo(1, 1)));
      for (const auto& [id, memo] : rows) EXPECT_TRUE(memo == Memo(std::stoi(id), 0) || memo == Memo(std::stoi(id), 1));
      ASSERT_LT(write, 100u);
    }
  }
  EXPECT_GT(signed_, 0);
}

// The blocks the BLOB file's header counts, in use or on the free chain.
int32_t BlobBlocksCounted(const std::string& path) {
  const std::string bytes = FileBytes(path);
  TBlobHeader header;
  if (bytes.size() < sizeof header) return -1;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header.NextNewBlock - 1;
}

// A change whose flush frees the memo chains it replaced or deleted.
struct TFreeingChange {
  const char* What;
  bool InTransaction;
  std::vector<std::string> Texts;
  // Row ID to its memo once the change is whole; the rows not named keep theirs.
  std::map<std::string, std::string> Changed;
  std::vector<std::string> Deleted;
};

// A kill at each write of a change that lets memo chains go, those that free them included: the
// next open finds the table sound, or refuses it until the repair (a kill before the change's last
// write, which clears the write sign), after which it is sound. Every row reads its own memo, and
// where the change is whole, new memos as long as those it let go of take the blocks it freed:
// the BLOB file counts no more blocks after them.
TEST_F(TKilledWriterTest, AKillWhileReleasedChainsAreFreedLeavesASoundTableThatReusesTheirBlocks) {
  const std::vector<TFreeingChange> changes = {
      {"one memo replaced", false, {"UPDATE T SET Notes = 'short' WHERE ID = 6"}, {{"6", "short"}}, {}},
      {"memos replaced and a row deleted in one transaction",
       true,
       {"UPDATE T SET Notes = '" + Memo(2, 1) + "' WHERE ID = 2", "UPDATE T SET Notes = 'x' WHERE ID = 4",
        "UPDATE T SET Notes = '" + Memo(6, 1) + "' WHERE ID = 6", "DELETE FROM T WHERE ID = 7"},
       {{"2", Memo(2, 1)}, {"4", "x"}, {"6", Memo(6, 1)}},
       {"7"}},
  };
  CreateMemoTable();
  std::map<std::string, std::string> before;
  for (int id = 1; id <= 8; ++id) {
    before[std::to_string(id)] = Memo(id, 0);
    ExecStatement("INSERT INTO T VALUES (" + std::to_string(id) + ", 'N', '" + Memo(id, 0) + "')");
  }
  const TTableFiles clean = SavedFiles();
  for (const TFreeingChange& change : changes) {
    std::map<std::string, std::string> after = before;
    for (const auto& [id, memo] : change.Changed) after[id] = memo;
    for (const std::string& id : change.Deleted) after.erase(id);
    int wholeAndKilled = 0;
    for (uint64_t write = 1;; ++write) {
      SCOPED_TRACE(std::string(change.What) + ", killed at write " + std::to_string(write));
      PutBack(clean);
      const int status = RunKilledAt(Temp.Path(), change.Texts, write, change.InTransaction);
      ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
      int repaired = 0;
      const std::map<std::string, std::string> rows = OpenAfterKill(repaired);
      for (const auto& [id, memo] : rows) {
        const bool own = memo == before.at(id) || (after.count(id) == 1 && memo == after.at(id));
        EXPECT_TRUE(own) << "row " << id << " reads " << memo.substr(0, 40);
      }
      for (const auto& entry : after) EXPECT_EQ(rows.count(entry.first), 1u) << "row " << entry.first << " lost";
      if (rows == after) {
        if (status != 0) ++wholeAndKilled;
        const int32_t counted = BlobBlocksCounted(Temp.File("T.BLB"));
        std::map<std::string, std::string> next = after;
        for (const auto& [id, memo] : before) {
          if (after.count(id) == 1 && after.at(id) == memo) continue;
          const int newId = 100 + std::stoi(id);
          next[std::to_string(newId)] = MemoOfLength(newId, 0, memo.size());
          ExecStatement("INSERT INTO T VALUES (" + std::to_string(newId) + ", 'R', '" +
                        next[std::to_string(newId)] + "')");
        }
        EXPECT_EQ(BlobBlocksCounted(Temp.File("T.BLB")), counted) << "the freed blocks were not taken again";
        EXPECT_EQ(Contents(), next);
        EXPECT_EQ(CheckLog("T"), "");
      }
      if (status == 0 || HasFailure()) break;
      ASSERT_LT(write, 100u);
    }
    // The freeing's writes come after the records': kills there found the change whole.
    EXPECT_GE(wholeAndKilled, 2) << "no kill landed while the chains were freed";
  }
}

// An exclusive table whose full caches make room by writing between its flushes carries the sign
// from the first of those writes on, and its flush clears it: a kill in between is known at the
// next open however long the writer goes on.
TEST_F(TKilledWriterTest, AnExclusiveTableCarriesTheSignFromItsFirstWriteBetweenFlushesToTheFlush) {
  CreateMemoTable();
  Session.CloseDataDirectory(Directory, false);
  UseSmallCaches(Session);
  Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
  const auto sign = [&] { return FileBytes(Temp.File("T.DAT")).at(6); };
  TDataCursor cursor(Directory);
  cursor.SetTableName("T");
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string before = FileBytes(Temp.File("T.DAT"));
    int step = round * 20 + 1;
    // Until the caches write, the files are as the last flush left them.
    while (FileBytes(Temp.File("T.DAT")) == before && step <= round * 20 + 20) WriteStepThroughCursor(cursor, step++);
    ASSERT_LE(step, round * 20 + 20) << "the caches never made room";
    EXPECT_EQ(sign(), 1);
    for (; step <= round * 20 + 20; ++step) WriteStepThroughCursor(cursor, step);
    EXPECT_EQ(sign(), 1);
    cursor.FlushBuffers(true, false, true, true, true);
    EXPECT_EQ(sign(), 0);
  }
  WriteStepThroughCursor(cursor, 41);
  cursor.CloseCursor();
  EXPECT_EQ(sign(), 0);
  EXPECT_EQ(CheckLog("T"), "");
  EXPECT_EQ(Contents(), Model(41));
}

// A program that has the table open learns of another program's cut at its next change: it is
// refused as a table needing repair, and so is its next read from the files, which would read
// them out of step.
TEST_F(TKilledWriterTest, AProgramWithTheTableOpenIsRefusedItsNextChangeAfterAnotherWasCutOff) {
  CreateMemoTable();
  ExecStatement("INSERT INTO T VALUES (1, 'A', '" + Memo(1, 0) + "')");
  // Opened anew, as a program that did not create it opens it: shared.
  Session.CloseDataDirectory(Directory, false);
  Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
  TDataCursor holder(Directory);
  holder.SetTableName("T");
  holder.OpenCursor();
  // The first write is the sign's; the second writes part of the change.
  ASSERT_EQ(RunKilledAt(Temp.Path(), {"INSERT INTO T VALUES (2, 'B', '" + Memo(2, 0) + "')"}, 2),
            FsFaultEndExitCode);
  {
    TQueryStatement statement(Directory);
    try {
      statement.PrepareStatement("INSERT INTO T VALUES (3, 'C', 'c')");
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      ADD_FAILURE() << "a change built on a table another program left cut off";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.Message();
      EXPECT_EQ(error.ErrorTable, "T");
    }
  }
  EXPECT_EQ(Raised([&] { Rows(holder); }).Code, QORVEX_NEEDREPAIR);
  holder.CloseCursor();
  // The sign stays on its files, and this program's repair ends it.
  EXPECT_EQ(FileBytes(Temp.File("T.DAT"))[6], 1);
  TDataCursor repairer(Directory);
  repairer.SetTableName("T");
  repairer.SetExclusive(true);
  repairer.RepairTable(false, false, false, false, false);
  EXPECT_EQ(CheckLog("T"), "");
  EXPECT_EQ(Contents().at("1"), Memo(1, 0));
  ExecStatement("INSERT INTO T VALUES (3, 'C', 'c')");
}

// A commit to a text-indexed table ended at each of its writes in turn. Where the files carry the
// sign of the cut, every open of this program is refused, the second as the first, and the repair
// this program then runs completes, as one in a program of its own would: the table checks sound
// with every row written before the commit, each reading its own memo, and takes the next change.
TEST_F(TKilledWriterTest, ATextIndexedTableACutLeftIsRefusedAtEveryOpenAndRepairedByTheProgramRefused) {
  constexpr int Seeded = 6;
  CreateTextIndexedMemoTable();
  for (int step = 1; step <= Seeded; ++step) {
    for (const std::string& text : StepStatements(step)) ExecStatement(text);
  }
  Known = Model(Seeded);
  std::vector<std::string> commit;
  for (int step = Seeded + 1; step <= Seeded + 3; ++step) {
    for (const std::string& text : StepStatements(step)) commit.push_back(text);
  }
  const TTableFiles clean = SavedFiles();
  int repaired = 0;
  int rebuilt = 0;
  for (uint64_t write = 1;; ++write) {
    SCOPED_TRACE("ended at write " + std::to_string(write));
    ASSERT_LT(write, 200u);
    PutBack(clean);
    const int status = RunKilledAt(Temp.Path(), commit, write, true);
    ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
    if (status == 0) break;
    if (!CarriesWriteSign()) continue;
    for (const char* open : {"first open", "second open"}) {
      const TRaised raised = Raised([&] { Contents(); });
      EXPECT_EQ(raised.Code, QORVEX_NEEDREPAIR) << open << ": " << raised.Message;
    }
    std::string log;
    TDataCursor repairer(Directory);
    repairer.SetTableName("T");
    repairer.SetExclusive(true);
    repairer.SetRepairLogCallback(reinterpret_cast<intptr_t>(&log),
                                  [](intptr_t user, TDataCursor*, const std::string& text) {
                                    *reinterpret_cast<std::string*>(user) += text + "; ";
                                    return true;
                                  });
    const TRaised repair = Raised([&] { repairer.RepairTable(false, false, false, true, false); });
    ASSERT_EQ(repair.Code, 0) << repair.Message << " after " << log;
    ++repaired;
    if (log.find("starting to fix indexes") != std::string::npos) ++rebuilt;
    EXPECT_EQ(CheckLog("T"), "") << "repaired: " << log;
    ExpectAcknowledged(Contents(), Seeded + 1, Seeded, Seeded + 3);
    ExecStatement("INSERT INTO T VALUES (100, 'X', 'x')");
  }
  EXPECT_GT(repaired, 0);
  EXPECT_GT(rebuilt, 0) << "no cut left the indexes to be built again";
}

// A program that has the table open while another program's commit is ended at each of its writes
// in turn. Where the cut left its sign, every pass of the holder is refused with 8964, the later
// passes as the first: its caches hold a few records and blocks, so each pass reads from the files,
// and finds the sign under the read lock. No pass reads a row with another row's memo.
TEST_F(TKilledWriterTest, AProgramHoldingTheTableOpenIsRefusedEveryReadThatFindsACutWritersSign) {
  constexpr int Seeded = 12;
  CreateMemoTable();
  for (int step = 1; step <= Seeded; ++step) ExecStatement(StepStatements(step).front());
  // Every memo rewritten in one commit: its flush writes many blocks, records and pages.
  std::vector<std::string> commit;
  for (int id = 1; id <= Seeded; ++id) {
    commit.push_back("UPDATE T SET Notes = '" + Memo(id, 1) + "' WHERE ID = " + std::to_string(id));
  }
  const TTableFiles clean = SavedFiles();
  UseSmallCaches(Session);
  int refusedPasses = 0;
  for (uint64_t write = 1;; ++write) {
    SCOPED_TRACE("ended at write " + std::to_string(write));
    ASSERT_LT(write, 400u);
    PutBack(clean);
    TDataCursor holder(Directory);
    holder.SetTableName("T");
    holder.OpenCursor();
    EXPECT_EQ(Rows(holder).size(), static_cast<std::size_t>(Seeded));
    const int status = RunKilledAt(Temp.Path(), commit, write, true);
    ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
    const bool cut = status != 0 && CarriesWriteSign();
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<std::vector<std::string>> rows;
      const TRaised raised = Raised([&] { rows = Rows(holder); });
      EXPECT_EQ(raised.Code, cut ? QORVEX_NEEDREPAIR : 0) << "pass " << pass << ": " << raised.Message;
      if (raised.Code == QORVEX_NEEDREPAIR) ++refusedPasses;
      for (const std::vector<std::string>& row : rows) {
        const int id = std::stoi(row[0]);
        EXPECT_TRUE(row[2] == Memo(id, 0) || row[2] == Memo(id, 1))
            << "row " << id << " reads " << row[2].substr(0, 40);
      }
    }
    holder.CloseCursor();
    // The program keeps a closed table's caches for its next open, which is refused all the same.
    TDataCursor again(Directory);
    again.SetTableName("T");
    const TRaised reopened = Raised([&] { again.OpenCursor(); });
    EXPECT_EQ(reopened.Code, cut ? QORVEX_NEEDREPAIR : 0) << reopened.Message;
    again.CloseCursor();
    if (status == 0 || HasFailure()) break;
  }
  EXPECT_GT(refusedPasses, 0);
}

// A program that read the table and closes it after another program's change was cut, reading
// nothing more: the caches it keeps for its next open were read before the cut, and that open,
// the later ones too, is refused all the same.
TEST_F(TKilledWriterTest, AnOpenOfATableKeptAcrossACutIsRefused) {
  CreateMemoTable();
  ExecStatement("INSERT INTO T VALUES (1, 'A', '" + Memo(1, 0) + "')");
  PutBack(SavedFiles());
  TDataCursor holder(Directory);
  holder.SetTableName("T");
  holder.OpenCursor();
  EXPECT_EQ(Rows(holder).size(), 1u);
  ASSERT_EQ(RunKilledAt(Temp.Path(), {"INSERT INTO T VALUES (2, 'B', '" + Memo(2, 0) + "')"}, 2),
            FsFaultEndExitCode);
  holder.CloseCursor();
  for (const char* open : {"first open", "second open"}) {
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    const TRaised raised = Raised([&] { cursor.OpenCursor(); });
    EXPECT_EQ(raised.Code, QORVEX_NEEDREPAIR) << open << ": " << raised.Message;
  }
}

// A writer killed between its changes, every one of them returned, leaves nothing to repair.
TEST_F(TKilledWriterTest, AWriterKilledAtRestLeavesATableThatOpensWithNoRepair) {
  CreateMemoTable();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  const std::string folder = Temp.Path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ExitSupportFunctions();
    InitializeSupportFunctions();
    TDataSession session(false);
    TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
    for (int step = 1; step <= 5; ++step) {
      for (const std::string& text : StepStatements(step)) {
        TQueryStatement statement(directory);
        statement.PrepareStatement(text);
        TDataCursor* result = nullptr;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      }
    }
    // The table stays open, as in a program that waits for its user.
    TDataCursor open(directory);
    open.SetTableName("T");
    open.OpenCursor();
    const char byte = 1;
    if (::write(fds[1], &byte, 1) != 1) ::_exit(97);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  char byte = 0;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  int repaired = 0;
  const std::map<std::string, std::string> rows = OpenAfterKill(repaired);
  EXPECT_EQ(repaired, 0);
  EXPECT_EQ(rows, Model(5));
}

// A creation killed at any of its writes leaves the whole table or none: CREATE TABLE IF NOT
// EXISTS then gives a table that takes rows.
TEST_F(TKilledWriterTest, ACreationKilledAtAnyWriteLeavesTheWholeTableOrNone) {
  const std::string create =
      "CREATE TABLE IF NOT EXISTS P (ID INTEGER, Name VARCHAR(20), Notes MEMO, PRIMARY KEY (ID))";
  for (uint64_t write = 1;; ++write) {
    SCOPED_TRACE(write);
    std::string folder;
    int status = 0;
    InOwnFolder("kestrova-creation", [&](const std::string& path) {
      folder = path;
      status = RunKilledAt(path, {create}, write);
      ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
      // No table is no table to an open by name either.
      if (!Directory->DataTableExists("P", false)) {
        EXPECT_EQ(OpenCode("P", false), QORVEX_OSENOENT);
      }
      ExecStatement(create);
      ExecStatement("INSERT INTO P VALUES (1, 'A', 'memo')");
      EXPECT_EQ(SelectSorted("SELECT ID, Name, Notes FROM P"),
                (std::vector<std::vector<std::string>>{{"1", "A", "memo"}}));
      EXPECT_EQ(CheckLog("P"), "");
    });
    if (status == 0 || HasFailure()) break;
    ASSERT_LT(write, 50u);
  }
}

// What a creation cut before its last write leaves, the definitions behind a header it never
// wrote, is no table to the database, to an open by name and to the repair, until a creation
// makes the table anew; also where the definitions are scrambled, as an encrypted table's are.
TEST_F(TKilledWriterTest, WhatACutCreationLeftIsNoTableUntilCreatedAnew) {
  Session.AddPassword("secret");
  for (const char* encryption : {"", " ENCRYPTED WITH 'secret'"}) {
    SCOPED_TRACE(encryption);
    const std::string create =
        "CREATE TABLE IF NOT EXISTS P (ID INTEGER, Name VARCHAR(20), Notes MEMO, PRIMARY KEY (ID)" +
        std::string(encryption) + ")";
    InOwnFolder("kestrova-cut-creation", [&](const std::string& path) {
      ExecStatement(create);
      std::string data = engine_tests::ReadWholeFile(path + "/P.DAT").value_or("");
      ASSERT_GT(data.size(), static_cast<std::size_t>(DataHeaderSize));
      std::fill_n(data.begin(), DataHeaderSize, '\0');
      engine_tests::WriteWholeFile(path + "/P.DAT", data);
      EXPECT_FALSE(Directory->DataTableExists("P", false));
      for (const bool repair : {false, true}) EXPECT_EQ(OpenCode("P", repair), QORVEX_OSENOENT) << repair;
      ExecStatement(create);
      ExecStatement("INSERT INTO P VALUES (1, 'A', 'memo')");
      EXPECT_EQ(SelectSorted("SELECT ID, Name, Notes FROM P"),
                (std::vector<std::vector<std::string>>{{"1", "A", "memo"}}));
      EXPECT_EQ(CheckLog("P"), "");
    });
  }
}

// Files an earlier version left when killed in the middle of a creation: a data file of no
// bytes, with or without an index file of none, holds no table, and the creation makes it anew.
TEST_F(TKilledWriterTest, AnEmptyDataFileIsNoTableAndIsCreatedAnew) {
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex);
    InOwnFolder("kestrova-empty", [&](const std::string& path) {
      engine_tests::WriteWholeFile(path + "/TOURNEYS.DAT", "");
      if (withIndex) engine_tests::WriteWholeFile(path + "/TOURNEYS.IDX", "");
      EXPECT_FALSE(Directory->DataTableExists("TOURNEYS", false));
      ExecStatement("CREATE TABLE IF NOT EXISTS TOURNEYS (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
      ExecStatement("INSERT INTO TOURNEYS VALUES (1, 'East')");
      EXPECT_EQ(SelectSorted("SELECT ID, Name FROM TOURNEYS"), (std::vector<std::vector<std::string>>{{"1", "East"}}));
      EXPECT_TRUE(Directory->DataTableExists("TOURNEYS", false));
      // A table that holds a header is a table: IF NOT EXISTS leaves it be.
      ExecStatement("CREATE TABLE IF NOT EXISTS TOURNEYS (ID INTEGER, PRIMARY KEY (ID))");
      EXPECT_EQ(SelectSorted("SELECT ID, Name FROM TOURNEYS"), (std::vector<std::vector<std::string>>{{"1", "East"}}));
    });
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
