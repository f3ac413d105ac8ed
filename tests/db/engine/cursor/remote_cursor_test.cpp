// Cursors of a remote session: a random run of opening, index changes, reads, finds, ranges,
// appends, changes and deletes through a small engine-backed server agrees with the same run on
// a local copy of the table; read-ahead; the server's callbacks and what a handler's exception
// does; replies that claim more than was asked; the static information under each server
// version; and frees over a connection that is gone. The random run takes a fixed seed; set
// KESTROVA_REMOTE_SEED to run another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_session.h"
#include "db/engine/filter.h"
#include "db/engine/remote_engine_server.h"
#include "db/engine/remote_protocol.h"
#include "db/engine/remote_test_server.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/expr/filter_rewriting.h"
#include "platform/base/exceptions.h"
#include "platform/io/tcp_client.h"

using namespace kestrova;
using namespace kestrova::engine_tests;
using namespace kestrova::remote_tests;

namespace {

// A remote session on 127.0.0.1 at the port, connected, in LAN mode or compressed.
std::unique_ptr<TDataSession> RemoteSessionAt(int port, bool lan, std::vector<std::string>* trace = nullptr) {
  // The settings are made before Connect, and the caller gets a session that is already connected.
  // If Connect raises, the unique_ptr destroys the session on the way out.
  auto session = std::make_unique<TDataSession>(false);
  session->IsRemote = true;
  session->IsLAN = lan;
  session->RemotePort = port;
  session->RemoteTimeOut = 20;
  if (trace != nullptr) {
    session->RemoteTrace = true;
    // The callback carries an integer for its context, so the vector's address travels as one and
    // is cast back for each line. The vector must therefore outlive the session's use of the
    // callback.
    session->SetTraceCallback(reinterpret_cast<intptr_t>(trace), [](intptr_t lines, const std::string& line) {
      reinterpret_cast<std::vector<std::string>*>(lines)->push_back(line);
      return true;
    });
  }
  session->Connect();
  return session;
}

int SentRequests(const std::vector<std::string>& trace, const std::string& name) {
  // The space after the name is part of the match, so a request whose name merely begins with this
  // one is not counted. Searching backward from position 0 tests just the start of the line.
  const std::string needle = "Send request - Code: " + name + " ";
  return static_cast<int>(std::count_if(trace.begin(), trace.end(),
                                        [&](const std::string& line) { return line.rfind(needle, 0) == 0; }));
}

int AllSentRequests(const std::vector<std::string>& trace) {
  // Matches on the prefix alone, whatever the request. Tests either clear the trace first or
  // compare the count before and after a call to show that nothing was sent.
  return static_cast<int>(std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
    return line.rfind("Send request - Code: ", 0) == 0;
  }));
}

class RemoteCursorTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    // This setting outlives the test, so TearDown puts the default back.
    RemoteSecondMilliseconds = 50;
  }
  void TearDown() override {
    // A scripted server has no answers left for the frees.
    if (Scripted != nullptr && RemoteSession != nullptr) RemoteSession->Disconnect();
    // The order runs from the dependent to what it depends on: cursors, then their directory, the
    // session, and last the server that answers the requests their closing may send. It also ends
    // the session before the fixture's Trace, which the trace callback writes to, is destroyed.
    RemoteCursors.clear();
    if (RemoteSession != nullptr && RemoteDatabase != nullptr) RemoteSession->CloseDataDirectory(RemoteDatabase, false);
    RemoteSession.reset();
    Server.reset();
    Scripted.reset();
    RemoteSecondMilliseconds = DefaultRemoteSecondMilliseconds;
    TcpClearFaults();
    TCursorTest::TearDown();
  }

  // The engine server over the fixture's directory, and a remote session with the database open.
  void StartServer(bool lan, int64_t version = 32700) {
    // The server serves the fixture's own directory, so tables created locally there are the ones
    // the remote session opens. The server must exist before the session, which needs its port.
    // Trace is not cleared here; a test that counts requests over several servers does that
    // itself.
    TEngineServerOptions options;
    options.Version = version;
    Server = std::make_unique<TEngineServer>(Temp.Path() + "/", options);
    RemoteSession = RemoteSessionAt(Server->Port(), lan, &Trace);
    RemoteDatabase = RemoteSession->OpenDataDirectory("Pool", "", false);
  }

  TDataCursor& RemoteCursor(const std::string& name) {
    // The cursor lives on the heap, so the returned reference stays good while the vector grows.
    // It ends when RemoteCursors is cleared.
    RemoteCursors.push_back(std::make_unique<TDataCursor>(RemoteDatabase));
    TDataCursor& cursor = *RemoteCursors.back();
    cursor.SetTableName(name);
    cursor.OpenCursor();
    return cursor;
  }

  std::unique_ptr<TEngineServer> Server;
  std::unique_ptr<TScriptedServer> Scripted;
  std::unique_ptr<TDataSession> RemoteSession;
  // A test that closes the directory itself sets this to null afterwards, so that TearDown does
  // not close it a second time.
  TDataDirectory* RemoteDatabase = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> RemoteCursors;
  std::vector<std::string> Trace;
};

// Sets fields 2, 3 and 4 and leaves the ID as InitRecord made it. The same buffer serves as a new
// record and as the probe or bound of a find or range. It is built for one cursor, so the twin
// steps make one on each side.
std::vector<uint8_t> RowBuffer(TDataCursor& cursor, const TPoolRow& row) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.InitRecord(buffer.data());
  cursor.PutField(2, buffer.data(), row.Name.c_str(), false, false);
  cursor.PutField(3, buffer.data(), &row.Points, false, false);
  cursor.PutField(4, buffer.data(), row.Team.c_str(), false, false);
  return buffer;
}

// What a read of the whole cursor in its order shows: each record's fields, and the status that
// ended the read.
std::vector<std::string> ReadAll(TDataCursor& cursor, bool backward) {
  // The list is one longer than the number of records read, since the final status is an entry
  // too: 12 rows give 13 lines. An error in the middle ends the list the same way and shows as a
  // different last line.
  std::vector<std::string> seen;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  if (backward) {
    cursor.SetToEnd();
  } else {
    cursor.SetToBegin();
  }
  for (;;) {
    const TCursorStatus status = backward ? cursor.GetPriorRecord(buffer.data()) : cursor.GetNextRecord(buffer.data());
    if (status != 0) {
      seen.push_back("status " + std::to_string(status));
      return seen;
    }
    // The record number is the server's slot; the fields and the ID are what both must agree on.
    seen.push_back(std::to_string(TDataCursor::GetRecordID(buffer.data())) + ":" +
                   std::string(reinterpret_cast<const char*>(buffer.data() + FirstFieldOffset),
                               cursor.RecordBufferSize - FirstFieldOffset));
  }
}

// ---------------------------------------------------------------------------------------------
// One run, two cursors.

// Runs the same step on both cursors and compares what they give: results, raised codes, the
// cursor's numbers and position flags.
class TTwin {
 public:
  // Both cursors are held by reference and must outlive the twin.
  TTwin(TDataCursor& remote, TDataCursor& local) : FRemote(remote), FLocal(local) {}

  template <typename TStep>
  void Step(const std::string& what, TStep step) {
    std::string remote;
    std::string local;
    // The step is called twice, remote first, so random choices must be made outside it or the two
    // sides would do different things. An error raised on both sides with the same code counts as
    // agreement, and the state compared afterwards must still match.
    const uint16_t remoteCode = RaisedCode([&] { remote = step(FRemote); });
    const uint16_t localCode = RaisedCode([&] { local = step(FLocal); });
    // A failed assertion returns from Step alone, not from the test, so a caller with many steps
    // has to look at HasFatalFailure itself.
    ASSERT_EQ(remoteCode, localCode) << what;
    ASSERT_EQ(remote, local) << what;
    ASSERT_EQ(FRemote.GetRecordCount(), FLocal.GetRecordCount()) << what;
    ASSERT_EQ(FRemote.Bof, FLocal.Bof) << what;
    ASSERT_EQ(FRemote.Eof, FLocal.Eof) << what;
    ASSERT_EQ(FRemote.IndexPosition, FLocal.IndexPosition) << what;
  }

 private:
  TDataCursor& FRemote;
  TDataCursor& FLocal;
};

TEST_F(RemoteCursorTest, ARandomRunThroughTheServerAgreesWithTheSameRunOnALocalCopy) {
  for (const bool lan : {true, false}) {
    SCOPED_TRACE(lan ? "LAN mode" : "compressed");
    // Cursors left over from the first mode are closed before their files are removed. Removing a
    // file that is not there does no harm, which covers the first pass.
    Cursors.clear();
    RemoteCursors.clear();
    for (const char* file : {"Pool.DAT", "Pool.IDX", "Copy/Pool.DAT", "Copy/Pool.IDX"})
      std::filesystem::remove(Temp.File(file));
    CreatePool("Pool");
    std::filesystem::create_directories(Temp.File("Copy"));
    // The copy is made while the table is still fresh, so both runs start from the same bytes.
    // copy_file refuses an existing target, hence the removal of the old copies above.
    std::filesystem::copy_file(Temp.File("Pool.DAT"), Temp.File("Copy/Pool.DAT"));
    std::filesystem::copy_file(Temp.File("Pool.IDX"), Temp.File("Copy/Pool.IDX"));
    TDataDirectory copy(&Session);
    copy.DirectoryPath = Temp.File("Copy") + "/";
    TDataCursor local(&copy);
    local.SetTableName("Pool");
    local.OpenCursor();
    StartServer(lan);
    TDataCursor& remote = RemoteCursor("Pool");
    // Fetching seven at a time lets the run's appends, changes and deletes fall between reads that
    // a fetched copy could still answer.
    remote.ReadAheadCount = 7;
    TTwin twin(remote, local);

    const char* seedText = std::getenv("KESTROVA_REMOTE_SEED");
    // Text that is not a number yields seed 0. The seed in use is part of the scoped trace, so a
    // failing run can be repeated.
    const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 33;
    std::mt19937 random(seed);
    // Gives 0 to n - 1. The generator's sequence is fixed by the C++ standard, and the plain
    // remainder keeps one seed's run the same on every library, which the standard distributions
    // do not promise.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    // Few names and teams over many appends make duplicate keys common, and Jones and jones differ
    // in case alone.
    const std::vector<std::string> names = {"Smith", "Jones", "jones", "Adams", "Baker", "Clark", "Young"};
    const std::vector<std::string> teams = {"Red", "Blue", "Green"};
    const std::vector<std::string> indexes = {"", "ByPoints", "ByTeamName", "ByName"};
    // Braces evaluate their items from left to right, so the name, points and team are drawn in a
    // fixed order. As function arguments the order could vary, and with it the run.
    auto randomRow = [&] { return TPoolRow{names[pick(7)], pick(50), teams[pick(3)]}; };
    for (int step = 0; step < 160; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + ", seed " + std::to_string(seed));
      // Nine outcomes, two of which append and one of which deletes, so the table tends to grow:
      // 160 steps give about 36 appends and 18 deletes.
      switch (pick(9)) {
        case 0:
        case 1: {
          const TPoolRow row = randomRow();
          twin.Step("append", [&](TDataCursor& cursor) {
            std::vector<uint8_t> buffer = RowBuffer(cursor, row);
            cursor.AppendRecord(buffer.data(), true);
            return std::string();
          });
          break;
        }
        case 2: {
          const TPoolRow row = randomRow();
          twin.Step("change", [&](TDataCursor& cursor) {
            std::vector<uint8_t> buffer(cursor.RecordBufferSize);
            // With no current record the step answers "none" in place of a change, and the other
            // cursor must find itself without one too.
            if (cursor.GetCurrentRecord(buffer.data(), false) != 0) return std::string("none");
            cursor.PutField(3, buffer.data(), &row.Points, false, false);
            cursor.PutField(4, buffer.data(), row.Team.c_str(), false, false);
            cursor.ModifyRecord(buffer.data(), true, true);
            return std::string();
          });
          break;
        }
        case 3:
          twin.Step("delete", [&](TDataCursor& cursor) {
            std::vector<uint8_t> buffer(cursor.RecordBufferSize);
            if (cursor.GetCurrentRecord(buffer.data(), false) != 0) return std::string("none");
            cursor.DeleteRecord(buffer.data(), true);
            return std::string();
          });
          break;
        case 4: {
          const std::string index = indexes[static_cast<std::size_t>(pick(4))];
          twin.Step("index " + index, [&](TDataCursor& cursor) {
            cursor.SetIndexName(index);
            return std::string();
          });
          break;
        }
        case 5: {
          // The direction is drawn here, before the step, so that both cursors read the same way.
          const bool backward = pick(2) == 0;
          twin.Step("read all", [&](TDataCursor& cursor) {
            std::string joined;
            for (const std::string& line : ReadAll(cursor, backward)) joined += line + "\n";
            return joined;
          });
          break;
        }
        case 6: {
          const TPoolRow row = randomRow();
          const bool nearest = pick(2) == 0;
          twin.Step("find", [&](TDataCursor& cursor) {
            std::vector<uint8_t> probe = RowBuffer(cursor, row);
            std::vector<uint8_t> found(cursor.RecordBufferSize);
            const bool hit = cursor.Find(false, probe.data(), 1, nearest, 0, found.data());
            // The record number is part of the result for a miss as well, so the two cursors must
            // also agree on where a failed or nearest find leaves them.
            return std::string(hit ? "hit " : "miss ") + std::to_string(cursor.GetRecordNumber());
          });
          break;
        }
        case 7: {
          const TPoolRow low = randomRow();
          const TPoolRow high = randomRow();
          // Both bounds are drawn even when the range is then reset. They are independent, so the
          // low one may lie above the high one; the two sides need only treat that alike.
          const bool reset = pick(3) == 0;
          twin.Step("range", [&](TDataCursor& cursor) {
            if (reset) {
              cursor.ResetRange();
              return std::string();
            }
            std::vector<uint8_t> begin = RowBuffer(cursor, low);
            std::vector<uint8_t> end = RowBuffer(cursor, high);
            cursor.SetRange(false, begin.data(), 1, end.data(), 1);
            return std::to_string(cursor.GetRecordCount());
          });
          break;
        }
        default:
          twin.Step("step", [&](TDataCursor& cursor) {
            std::vector<uint8_t> buffer(cursor.RecordBufferSize);
            // No repositioning comes first: the read goes on from wherever the previous step left
            // the cursor. The ID is compared even when the status is not 0.
            const TCursorStatus status = cursor.GetNextRecord(buffer.data());
            return std::to_string(status) + " " + std::to_string(TDataCursor::GetRecordID(buffer.data()));
          });
          break;
      }
      // Without this a failed step would be followed by the remaining ones, all run on cursors
      // that have already parted.
      if (HasFatalFailure()) return;
    }
    // The run did change the table, through both cursors alike.
    EXPECT_EQ(remote.GetPhysicalRecordsUsed(), local.GetPhysicalRecordsUsed());
    EXPECT_GT(remote.GetPhysicalRecordsUsed(), 5);
    // The thresholds lie well below the expected numbers, about 36 appends and 18 deletes or
    // finds, and guard against a run that agrees because it did little.
    EXPECT_GT(SentRequests(Trace, "REQUEST_APPENDRECORD"), 20);
    EXPECT_GT(SentRequests(Trace, "REQUEST_DELETERECORD"), 5);
    EXPECT_GT(SentRequests(Trace, "REQUEST_FIND"), 5);
    // The second mode starts its own server over the same directory, so everything remote is taken
    // down here, dependents first. Clearing the trace keeps the first mode's requests out of the
    // second mode's counts.
    RemoteCursors.clear();
    RemoteSession->CloseDataDirectory(RemoteDatabase, false);
    RemoteDatabase = nullptr;
    RemoteSession.reset();
    Server.reset();
    Trace.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Read-ahead.

TEST_F(RemoteCursorTest, TenAheadOverTwentyFiveRecordsTakeThreeRequestsAndAnotherRequestForcesAFreshOne) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool");
    for (int i = 0; i < 25; ++i) {
      std::vector<uint8_t> buffer = RowBuffer(writer, {"Row" + std::to_string(i), i, "Red"});
      writer.AppendRecord(buffer.data(), true);
    }
    // The local writer is closed before the server opens the table.
    Cursors.clear();
  }
  StartServer(true);
  TDataCursor& cursor = RemoteCursor("Pool");
  cursor.ReadAheadCount = 10;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  Trace.clear();
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0) << i;
    EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), i + 1);
    EXPECT_EQ(cursor.GetRecordNumber(), i + 1);
  }
  EXPECT_EQ(cursor.GetNextRecord(buffer.data()), QORVEX_EOF);
  // The 25 records come as 10, 10 and 5. The short third reply already tells the client that the
  // end is reached, so the 26th read, which returns QORVEX_EOF, needs no fourth request.
  EXPECT_EQ(SentRequests(Trace, "REQUEST_GETNEXTRECORD"), 3);
  // The read that meets the end clears the caller's buffer rather than leaving record 25 in it.
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));

  // A record request between two reads ends the copy: the next read asks again, from where the
  // client stands.
  cursor.SetToBegin();
  Trace.clear();
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  // The first read fetched up to ten records and the second came from that copy. The client stands
  // on record 2 while the server may be further on, so the answer must be record 2, and the next
  // read record 3 through a second fetch.
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), 2);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), 3);
  EXPECT_EQ(SentRequests(Trace, "REQUEST_GETNEXTRECORD"), 2);
  // A lock query keeps the copy.
  EXPECT_FALSE(cursor.TableIsLocked());
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  // Still 2: the read after the lock query was served from the records already fetched.
  EXPECT_EQ(SentRequests(Trace, "REQUEST_GETNEXTRECORD"), 2);
  EXPECT_EQ(cursor.GetLastRequestCode(), REQUEST_GETNEXTRECORD);
}

TEST_F(RemoteCursorTest, BlocksPositionsLocksAndTheTableImageWorkThroughTheServer) {
  CreatePool("Pool");
  StartServer(false);
  TDataCursor& cursor = RemoteCursor("Pool");
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> buffer = RowBuffer(cursor, {"Name" + std::to_string(i), 100 - i, i % 2 ? "Red" : "Blue"});
    cursor.AppendRecord(buffer.data(), true);
  }
  EXPECT_EQ(cursor.GetRecordCount(), 12);
  int32_t count = 5;
  std::vector<uint8_t> records(static_cast<std::size_t>(count) * cursor.RecordBufferSize);
  std::vector<uint8_t> bookmarks(static_cast<std::size_t>(count) * cursor.GetBookmarkSize());
  EXPECT_EQ(cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(count, 5);
  // The fifth record starts four record sizes into the block.
  EXPECT_EQ(TDataCursor::GetRecordID(records.data() + 4 * cursor.RecordBufferSize), 5);
  // Back to a bookmark of the block.
  const auto bookmarkSize = static_cast<std::size_t>(cursor.GetBookmarkSize());
  // Two bookmark sizes into the block lies the third bookmark, so the current record becomes the
  // one with ID 3.
  EXPECT_TRUE(cursor.SetToBookmark(std::span(bookmarks).subspan(2 * bookmarkSize, bookmarkSize), false, false));
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), 3);
  // Nothing has been deleted and no index is selected, so record number 7 is also the seventh row
  // appended, with ID 7.
  EXPECT_TRUE(cursor.SetToRecordNumber(7));
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), 7);
  // Locks live on the server; the client keeps its note of them.
  cursor.UserWriteLockTable();
  EXPECT_TRUE(cursor.TableIsLocked());
  cursor.UserWriteUnlockTable();
  EXPECT_FALSE(cursor.TableIsLocked());
  EXPECT_TRUE(cursor.UserLockSemaphore(3));
  EXPECT_TRUE(cursor.UserUnlockSemaphore(3));
  // The image of the server's table travels whole and comes back as the same table.
  cursor.BeginBufferLoad();
  // The size is asked for between the begin and the load, and the caller allocates from it.
  // LoadFromBuffer fills the caller's array from the table, and SaveToBuffer sends the array back
  // to it.
  const int32_t size = cursor.GetBufferSize();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> image(static_cast<std::size_t>(size));
  EXPECT_EQ(cursor.LoadFromBuffer(image.data(), 0, size), size);
  cursor.EndBufferLoad();
  cursor.BeginBufferSave();
  cursor.SaveToBuffer(image.data(), 0, size);
  cursor.EndBufferSave();
  EXPECT_EQ(cursor.GetRecordCount(), 12);
  // Twelve records and the closing status.
  EXPECT_EQ(ReadAll(cursor, false).size(), 13u);
}

// A bookmark kept across a change of index is shorter than the new index's: the client refuses
// it as a local cursor does and sends none of it, nor a byte past it. Each bookmark is a heap
// block of exactly its size, so that a read past it is a sanitizer's report.
TEST_F(RemoteCursorTest, ABookmarkOfAnotherIndexIsRefusedBeforeAnythingIsSent) {
  CreatePool("Pool");
  StartServer(true);
  TDataCursor& cursor = RemoteCursor("Pool");
  for (const char* name : {"Adams", "Baker", "Cole"}) {
    std::vector<uint8_t> buffer = RowBuffer(cursor, {name, 10, "Red"});
    cursor.AppendRecord(buffer.data(), true);
  }
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  // Sized by the bookmark of the order in use now, before ByName is selected.
  std::vector<uint8_t> kept(static_cast<std::size_t>(cursor.GetBookmarkSize()));
  cursor.GetBookmark(kept.data());
  cursor.SetIndexName("ByName");
  // The new bookmark is more than twice as long as the old one. Even the block of two old
  // bookmarks built below is then shorter than a single one of the new index, so the block calls
  // are tested with too few bytes as well.
  ASSERT_GT(static_cast<std::size_t>(cursor.GetBookmarkSize()), 2 * kept.size());
  std::vector<uint8_t> current(static_cast<std::size_t>(cursor.GetBookmarkSize()));
  cursor.GetBookmark(current.data());
  std::vector<uint8_t> block = kept;
  block.insert(block.end(), kept.begin(), kept.end());
  std::vector<uint8_t> records(2 * static_cast<std::size_t>(cursor.RecordBufferSize));
  std::vector<uint8_t> bookmarksRead(2 * current.size());
  std::vector<uint8_t> fieldData;
  // One flag byte and the field's width for each field, zero filled. The data has the full length
  // the update and add expect, which leaves the bookmark as the thing to be refused.
  for (const TFieldDefinition& field : cursor.FieldDefinitions) fieldData.resize(fieldData.size() + 1 + field.PhysicalSize);
  const struct {
    const char* What;
    std::function<void()> Call;
  } cases[] = {
      {"go to", [&] { cursor.SetToBookmark(kept, false, false); }},
      {"go to the nearest", [&] { cursor.SetToBookmark(kept, true, false); }},
      {"compare", [&] { cursor.CompareBookmarks(kept, current); }},
      {"read from a bookmark",
       [&] {
         int32_t count = 2;
         cursor.ReadBookmarkRecordBlock(0, kept, true, count, records.data(), bookmarksRead.data());
       }},
      {"refresh", [&] { cursor.RefreshRecordBlock(2, records.data(), block); }},
      {"delete",
       [&] {
         int32_t deleted = 0;
         cursor.DeleteRecordBlock(2, deleted, records.data(), block);
       }},
      {"update",
       [&] {
         int32_t count = 0;
         cursor.UpdateRecordBlock(count, fieldData.data(), records.data(), kept);
       }},
      {"add",
       [&] {
         int32_t count = 0;
         cursor.AddRecordBlock(count, fieldData.data(), records.data(), kept);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The count is taken before the call and compared after it, so the requests of the setup and
    // of earlier cases do not matter.
    const int sent = AllSentRequests(Trace);
    EXPECT_EQ(RaisedCode(c.Call), QORVEX_KEYORRECDELETED);
    EXPECT_EQ(AllSentRequests(Trace), sent);
  }
  EXPECT_EQ(cursor.GetRecordCount(), 3);
}

// What a local cursor over the table shows, read whole and closed again so the server may take
// the table exclusively.
std::vector<std::string> LocalRead(TDataDirectory& directory, const std::string& name) {
  // Raises when the table cannot be opened, which the callers use to show that a name is gone
  // after a rename or a delete. It reads the files in the directory the server serves, so it sees
  // what the server wrote, not what the client believes.
  TDataCursor cursor(&directory);
  cursor.SetTableName(name);
  cursor.OpenCursor();
  std::vector<std::string> seen = ReadAll(cursor, false);
  cursor.CloseCursor();
  return seen;
}

TEST_F(RemoteCursorTest, HeaderCopyOptimiseRenameEmptyAndDeleteRunOnTheServerAsTheyDoLocally) {
  CreatePool("Pool");
  StartServer(false);
  {
    TDataCursor& cursor = RemoteCursor("Pool");
    for (int i = 0; i < 12; ++i) {
      std::vector<uint8_t> buffer = RowBuffer(cursor, {"Name" + std::to_string(i), 50 - i, i % 3 ? "Red" : "Blue"});
      cursor.AppendRecord(buffer.data(), true);
    }
    // The copy keeps the source's rows and indexes; the server's database name is its directory.
    cursor.CopyTable("Pool", "Copy", true, false);
    EXPECT_EQ(cursor.GetRecordCount(), 12);
    cursor.CloseCursor();
  }
  const std::vector<std::string> rows = LocalRead(Directory, "Pool");
  // Asserted before the comparison, so that two lists that are both too short cannot pass as
  // equal. Twelve rows and the final status make 13.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(LocalRead(Directory, "Copy"), rows);

  // A table created through the server has the structure the same creation gives locally.
  {
    TPoolStructure structure = PoolStructure(false);
    TDataCursor creator(RemoteDatabase);
    creator.SetTableName("Made");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 2, 1, false, "", "Made remotely", 512, static_cast<uint16_t>(structure.Fields.size()),
                        structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, nullptr,
                        {}, {}, false);
    // The table exists from the call before, so the same creation again must bring back the
    // server's refusal under the code a local creation would raise.
    EXPECT_EQ(RaisedCode([&] {
                creator.CreateTable(0, 0, 2, 1, false, "", "", 512, static_cast<uint16_t>(structure.Fields.size()),
                                    structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true,
                                    nullptr, {}, {}, false);
              }),
              QORVEX_TABLEEXISTS);
    TDataCursor made(RemoteDatabase);
    made.SetTableName("Made");
    made.OpenCursor();
    // One row is added so that the restructure below has a record to keep.
    std::vector<uint8_t> buffer = RowBuffer(made, {"Made", 7, "Gold"});
    made.AppendRecord(buffer.data(), true);
    made.SetIndexName("ByTeamName");
    EXPECT_EQ(made.GetRecordCount(), 1);
    // Closed before the restructure, which asks for the table exclusively.
    made.CloseCursor();
    // Restructured through the server: the description changes and only the first secondary
    // index stays; the record is kept.
    TDataCursor reshaper(RemoteDatabase);
    reshaper.SetTableName("Made");
    reshaper.SetExclusive(true);
    reshaper.RestructureTable(0, 0, 2, 1, false, "", "Reshaped", 512, static_cast<uint16_t>(structure.Fields.size()),
                              structure.Fields.data(), 1, structure.Indexes.data(), true, -1, nullptr, {}, {}, true,
                              false, false);
    // A local cursor over the same files checks the result, independent of anything the remote
    // cursors hold.
    TDataCursor local(&Directory);
    local.SetTableName("Made");
    local.OpenCursor();
    TDataHeader header;
    local.GetDataHeader(header);
    EXPECT_EQ(static_cast<uint16_t>(header.UserMajorVersion), 2);
    EXPECT_EQ(local.GetRecordCount(), 1);
    EXPECT_EQ(local.FieldDefinitions.size(), structure.Fields.size());
    EXPECT_EQ(header.Description.Get(), "Reshaped");
    // The restructure was given 1 where the creation was given SecondaryCount, so one of the
    // secondary indexes is left.
    EXPECT_EQ(local.Table->GetIndexCount(), 1);
    local.CloseCursor();
  }

  // A closed cursor's header comes from the server as the local one reads it from the file.
  TDataCursor closed(RemoteDatabase);
  closed.SetTableName("Pool");
  TDataHeader remoteHeader;
  // The cursor has a name but was never opened. The two headers are compared byte for byte, so a
  // field that the transfer lost or altered would show.
  closed.GetDataHeader(remoteHeader);
  TDataCursor localClosed(&Directory);
  localClosed.SetTableName("Pool");
  TDataHeader localHeader;
  localClosed.GetDataHeader(localHeader);
  EXPECT_EQ(std::memcmp(&remoteHeader, &localHeader, DataHeaderSize), 0);

  TDataCursor copy(RemoteDatabase);
  copy.SetTableName("Copy");
  copy.SetExclusive(true);
  // Verifying and repairing a sound table, and upgrading one of the current version, answer as
  // they do locally.
  TDataCursor localCopy(&Directory);
  localCopy.SetTableName("Copy");
  localCopy.SetExclusive(true);
  for (const bool verifyOnly : {true, false}) {
    // Both cursors work on the same table, first verifying and then repairing. The rows are read
    // again below to show that neither side altered them.
    EXPECT_EQ(copy.RepairTable(verifyOnly, false, false, false, true),
              localCopy.RepairTable(verifyOnly, false, false, false, true));
  }
  // The codes are compared with each other rather than with a fixed one; what matters is that the
  // server's answer arrives as the local one does.
  EXPECT_EQ(RaisedCode([&] { copy.UpgradeTable(false, false); }),
            RaisedCode([&] { localCopy.UpgradeTable(false, false); }));
  EXPECT_EQ(LocalRead(Directory, "Copy"), rows);
  // The rows were appended with points falling from 50 to 39, so the order of ByPoints is the
  // reverse of the order of appending. The plain read must give the same lines all the same.
  copy.OptimizeTable("ByPoints", true, false);
  EXPECT_EQ(LocalRead(Directory, "Copy"), rows);
  copy.RenameTable("Moved");
  EXPECT_EQ(LocalRead(Directory, "Moved"), rows);
  // The old name can no longer be opened; 0 would mean that nothing was raised.
  EXPECT_NE(RaisedCode([&] { LocalRead(Directory, "Copy"); }), 0);

  TDataCursor moved(RemoteDatabase);
  moved.SetTableName("Moved");
  moved.SetExclusive(true);
  moved.OpenCursor();
  // The text-index parameters come from the server's table as a local cursor reads them.
  {
    TDataCursor local(&Directory);
    local.SetTableName("Pool");
    local.OpenCursor();
    local.GetTextIndexParams();
    moved.GetTextIndexParams();
    // Asserted, because the loop below indexes both lists by the local one's count.
    ASSERT_EQ(moved.StopWords.Count(), local.StopWords.Count());
    for (int i = 0; i < local.StopWords.Count(); ++i) EXPECT_EQ(moved.StopWords.Strings(i), local.StopWords.Strings(i));
    EXPECT_EQ(moved.SpaceChars, local.SpaceChars);
    EXPECT_EQ(moved.IncludeChars, local.IncludeChars);
    local.CloseCursor();
  }
  moved.EmptyTable();
  EXPECT_EQ(moved.GetRecordCount(), 0);
  moved.CloseCursor();
  // An empty table reads as a single line, the end status.
  EXPECT_EQ(LocalRead(Directory, "Moved"), std::vector<std::string>{"status " + std::to_string(QORVEX_EOF)});
  moved.DeleteTable();
  EXPECT_NE(RaisedCode([&] { LocalRead(Directory, "Moved"); }), 0);
  // The server's error comes back as the local one: the table is gone.
  EXPECT_EQ(RaisedCode([&] { moved.DeleteTable(); }), RaisedCode([&] {
              TDataCursor local(&Directory);
              local.SetTableName("Moved");
              local.DeleteTable();
            }));
}

// Reads in binary, so that line ends are compared as written. A file that cannot be opened gives
// an empty string, not an error.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RemoteCursorTest, ExportAndImportThroughTheServerWriteAndReadWhatALocalCursorDoes) {
  CreatePool("Pool");
  CreatePool("Back");
  StartServer(false);
  TDataCursor& cursor = RemoteCursor("Pool");
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> buffer = RowBuffer(cursor, {"Name" + std::to_string(i), 10 * i, "Green"});
    cursor.AppendRecord(buffer.data(), true);
  }
  // The list points into the cursor's own field definitions. Each cursor therefore needs its own
  // list, and the list is good while those definitions stay in place.
  auto listOf = [](TDataCursor& of) {
    std::vector<TFieldDefinition*> list;
    for (TFieldDefinition& field : of.FieldDefinitions) list.push_back(&field);
    return list;
  };
  const std::string remoteFile = Temp.Path() + "/remote.txt";
  const std::string localFile = Temp.Path() + "/local.txt";
  auto list = listOf(cursor);
  cursor.ExportTable(remoteFile, ';', static_cast<uint16_t>(list.size()), list.data(), "yyyy-mm-dd", "hh:mm:ss",
                     ',', true, false);
  {
    TDataCursor local(&Directory);
    local.SetTableName("Pool");
    local.OpenCursor();
    auto localList = listOf(local);
    local.ExportTable(localFile, ';', static_cast<uint16_t>(localList.size()), localList.data(), "yyyy-mm-dd",
                      "hh:mm:ss", ',', true, false);
    local.CloseCursor();
  }
  // Two files that were both missing or empty would compare equal, so the local one is checked for
  // content first.
  ASSERT_FALSE(FileText(localFile).empty());
  EXPECT_EQ(FileText(remoteFile), FileText(localFile));

  TDataCursor& back = RemoteCursor("Back");
  auto backList = listOf(back);
  // The import reads the file that the remote export wrote, so the rows make a round trip: out of
  // Pool, through text, into Back.
  back.ImportTable(remoteFile, ';', 0, backList.data(), "yyyy-mm-dd", "hh:mm:ss", ',', true, false);
  EXPECT_EQ(back.GetRecordCount(), 6);
  // The lines include the IDs, so the imported rows must have the same IDs and order as the
  // originals.
  EXPECT_EQ(ReadAll(back, false), ReadAll(cursor, false));
}

// ---------------------------------------------------------------------------------------------
// Index positions, replaced filters, record blocks, BLOBs and a discarded image: each run on a
// remote cursor and on a local cursor over a table of its own, the results compared.

TExpTokenTree CompiledFilter(TDataCursor& cursor, const char* text) {
  // The text is parsed, checked against the cursor's fields, and rebuilt as an expression that
  // reads field values through the cursor. The cursor's address is part of the result, so a tree
  // belongs to one cursor and must not be used after it. The parsed tree ends here; the caller
  // owns the one returned.
  TExpTokenTree parsed(cursor.ParseFilter(text));
  cursor.VerifyFilter(*parsed);
  return TExpTokenTree(BuildNextFilterExpression(*parsed, reinterpret_cast<intptr_t>(&cursor),
                                                 TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                                 cursor.SortID, false, false));
}

// Each line ends in a newline, so two lists that split the same text differently do not join to
// the same string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

class RemoteTwinTest : public RemoteCursorTest {
 protected:
  // The local side's own directory, beside the one the server serves.
  void SetUp() override {
    // The base comes first, as the local directory is made under its Temp path and on its Session.
    RemoteCursorTest::SetUp();
    std::filesystem::create_directories(Temp.File("Local"));
    LocalDatabase = std::make_unique<TDataDirectory>(&Session);
    LocalDatabase->DirectoryPath = Temp.File("Local") + "/";
  }
  void TearDown() override {
    // The local cursors were made over LocalDatabase and must end before it, and the directory
    // before the base fixture takes down what it was built on.
    LocalCursors.clear();
    LocalDatabase.reset();
    RemoteCursorTest::TearDown();
  }
  TDataCursor& LocalCursor(const std::string& name) {
    LocalCursors.push_back(std::make_unique<TDataCursor>(LocalDatabase.get()));
    TDataCursor& cursor = *LocalCursors.back();
    cursor.SetTableName(name);
    cursor.OpenCursor();
    return cursor;
  }
  void EndServer() {
    // Follows the order of the base TearDown, but may be called in the middle of a test: all is
    // reset to null, so StartServer can run again. The local cursors and the trace are left as
    // they are.
    RemoteCursors.clear();
    if (RemoteDatabase != nullptr) RemoteSession->CloseDataDirectory(RemoteDatabase, false);
    RemoteDatabase = nullptr;
    RemoteSession.reset();
    Server.reset();
  }

  std::unique_ptr<TDataDirectory> LocalDatabase;
  std::vector<std::unique_ptr<TDataCursor>> LocalCursors;
};

TEST_F(RemoteTwinTest, IndexPositionsAndReplacedFiltersSelectWhatTheyDoLocally) {
  CreatePool("Pool");
  CreatePoolTable(*LocalDatabase, "Pool");
  StartServer(false);
  TDataCursor& remote = RemoteCursor("Pool");
  TDataCursor& local = LocalCursor("Pool");
  TTwin twin(remote, local);
  // The points step through distinct values in a scattered order: 0, 37, 24, 11 and so on. Names
  // repeat after seven rows and teams mix, so the orders by points, by team and by ID differ from
  // one another.
  for (int i = 0; i < 20; ++i) {
    twin.Step("append", [&](TDataCursor& cursor) {
      std::vector<uint8_t> buffer =
          RowBuffer(cursor, {"Name" + std::to_string(i % 7), (i * 37) % 50, i % 3 ? "Red" : "Blue"});
      cursor.AppendRecord(buffer.data(), true);
      return std::string();
    });
  }
  // Index 1 comes up twice, the second time after position 0. Even positions are read backward and
  // odd ones forward; the index name is returned too, so both sides must map the number to the
  // same index.
  for (const uint8_t position : {2, 1, 3, 0, 1}) {
    twin.Step("position " + std::to_string(position), [&](TDataCursor& cursor) {
      cursor.SetIndexPos(position);
      return cursor.IndexName + "\n" + Joined(ReadAll(cursor, position % 2 == 0));
    });
  }
  // No particular code is asked for here, just the same outcome on both sides.
  twin.Step("a slot past the last", [&](TDataCursor& cursor) {
    cursor.SetIndexPos(7);
    return std::string();
  });
  // The filter's tree is replaced in place: the handle stays the caller's, the condition is new.
  std::map<TDataCursor*, TFilter*> filters;
  // Looking up a cursor for the first time creates a null entry, which AddFilter then fills
  // through the reference. Each cursor thus keeps a handle of its own for the later steps.
  twin.Step("filter", [&](TDataCursor& cursor) {
    cursor.AddFilter(0, "Points > 30", nullptr, false, nullptr, false, false, false, false, false,
                     filters[&cursor]);
    cursor.ActivateFilter(filters[&cursor]);
    return Joined(ReadAll(cursor, false));
  });
  for (const char* text : {"Points < 10", "Team = 'Red' and Points >= 20"}) {
    twin.Step(text, [&](TDataCursor& cursor) {
      // release() gives the tree up: the cursor owns it from here on, and the filter's handle
      // stays the same through both replacements.
      cursor.ResetFilter(CompiledFilter(cursor, text).release(), filters[&cursor]);
      return Joined(ReadAll(cursor, true));
    });
  }
  twin.Step("dropped", [&](TDataCursor& cursor) {
    cursor.DropFilter(filters[&cursor]);
    return Joined(ReadAll(cursor, false));
  });
  // A filter that is not there is refused before anything is sent.
  twin.Step("stray", [&](TDataCursor& cursor) {
    TExpTokenTree tree(CompiledFilter(cursor, "Points = 1"));
    // The filter was dropped in the step before, so the reset is refused. The tree is lent with
    // get() and remains the caller's, which frees it after the refusal.
    cursor.ResetFilter(tree.get(), filters[&cursor]);
    return std::string();
  });
  // The server selects by name only: physical order is refused with the position as context.
  EXPECT_EQ(RaisedCode([&] { remote.SetIndexPos(TDataCursor::PhysicalOrderPosition); }),
            QORVEX_INVALIDINDEXNAME);
  // One request per selection, three per replacement.
  Trace.clear();
  remote.SetIndexPos(2);
  EXPECT_EQ(SentRequests(Trace, "REQUEST_SETINDEXNAME"), 1);
  TFilter* filter = nullptr;
  remote.AddFilter(0, "Points > 30", nullptr, false, nullptr, false, false, false, false, false, filter);
  remote.ActivateFilter(filter);
  Trace.clear();
  remote.ResetFilter(CompiledFilter(remote, "Points > 40").release(), filter);
  // The replacement goes as adding the new filter, activating it and dropping the old one, counted
  // singly below.
  EXPECT_EQ(AllSentRequests(Trace), 3);
  EXPECT_EQ(SentRequests(Trace, "REQUEST_ADDEXPRFILTER"), 1);
  EXPECT_EQ(SentRequests(Trace, "REQUEST_ACTIVATEFILTER"), 1);
  EXPECT_EQ(SentRequests(Trace, "REQUEST_DROPFILTER"), 1);
}

// A field data block in the caller's form: the name, and each BLOB's length and a pointer to
// its bytes, which must outlive the block.
std::vector<uint8_t> FieldData(const TDataCursor& cursor, const std::string& name, const std::string& notes,
                               const std::string& photo, bool notesGiven = true) {
  std::vector<uint8_t> data;
  for (const TFieldDefinition& field : cursor.FieldDefinitions) {
    if (field.DataType != dtBlob) {
      data.push_back(1);
      std::vector<uint8_t> value(field.PhysicalSize, 0);
      // At most the width less one is copied, so the zero that ends the text is kept. Every field
      // that is not a BLOB gets the name.
      std::memcpy(value.data(), name.data(), std::min<std::size_t>(name.size(), value.size() - 1));
      data.insert(data.end(), value.begin(), value.end());
      continue;
    }
    const std::string& text = field.FieldNo == NotesField ? notes : photo;
    // A BLOB marked as not given still carries its length and pointer, so the layout of the block
    // is the same in either case.
    data.push_back(field.FieldNo == NotesField && !notesGiven ? 0 : 1);
    const auto length = static_cast<int32_t>(text.size());
    // The pointer is to the caller's string, not to a copy, so a temporary passed as notes or
    // photo would be gone before the block is used.
    const char* pointer = text.data();
    data.insert(data.end(), reinterpret_cast<const uint8_t*>(&length),
                reinterpret_cast<const uint8_t*>(&length) + 4);
    data.insert(data.end(), reinterpret_cast<const uint8_t*>(&pointer),
                reinterpret_cast<const uint8_t*>(&pointer) + sizeof(pointer));
  }
  return data;
}

// The whole content of a BLOB field of the record, opened and freed again.
std::string BlobOf(TDataCursor& cursor, uint8_t* record, int32_t field) {
  int32_t size = 0;
  // A failed open is returned as text and ends here, as there is nothing to free. Otherwise the
  // result is the status of the read and the bytes it gave, such as "0:hello".
  if (const uint16_t status = cursor.OpenBlob(field, record, 0, false, false, size))
    return "open " + std::to_string(status);
  std::string text(static_cast<std::size_t>(size), '\0');
  int32_t read = 0;
  const uint16_t status = cursor.GetBlob(field, record, 0, text.data(), size, read, false);
  // Matches the one open above. Opens are counted, so a BLOB that the caller already had open in
  // this record stays open.
  cursor.FreeBlob(field, record, false, false);
  return std::to_string(status) + ":" + text.substr(0, static_cast<std::size_t>(read));
}

// Skips the flag byte at the field's offset and reads up to the first zero, so the stored text
// must be zero terminated.
std::string BlobName(TDataCursor& cursor, const uint8_t* record) {
  return reinterpret_cast<const char*>(record + cursor.FieldDefinitions[0].Offset + 1);
}

// Every record in physical order: its name and both BLOBs.
std::string BlobRows(TDataCursor& cursor) {
  // Moves the cursor: it ends past the last record, so a step that needs a current record after
  // this must position again.
  std::string rows;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    rows += BlobName(cursor, buffer.data());
    rows += " [" + BlobOf(cursor, buffer.data(), NotesField) + "] [" +
            BlobOf(cursor, buffer.data(), PhotoField) + "]\n";
  }
  return rows;
}

TEST_F(RemoteTwinTest, RecordBlocksWithBlobsAddAndUpdateAsTheyDoLocally) {
  CreateBlobTable(Directory, "Notes");
  CreateBlobTable(*LocalDatabase, "Notes");
  StartServer(true);
  TDataCursor& remote = RemoteCursor("Notes");
  TDataCursor& local = LocalCursor("Notes");
  TTwin twin(remote, local);
  const std::string longText(700, 'n');
  // Each side has its own bookmark, overwritten by every add. After the loop it leads to Third,
  // the record that the two update steps work on.
  std::map<TDataCursor*, std::vector<uint8_t>> marks;
  auto result = [](TDataCursor& cursor, int32_t count, const std::vector<uint8_t>& record) {
    // Bytes 1 to 4 are a result code when the status byte is not 0. In a good record they are
    // reported as 0, and the name is given in place of the code.
    int32_t code = 0;
    std::memcpy(&code, record.data() + 1, sizeof(code));
    return std::to_string(count) + " " + std::to_string(record[0]) + " " +
           std::to_string(record[0] ? code : 0) + " " +
           (record[0] ? std::string() : BlobName(cursor, record.data()));
  };
  // The rows cover an empty BLOB, one of 700 bytes and one that begins with a zero byte. That last
  // one is built with its length, since as a plain C string it would end at once.
  for (const auto& [name, notes, photo] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"First", "short notes", ""},
           {"Second", longText, std::string("\0\1\2\3", 4)},
           {"Third", "", "x"}}) {
    // The structured bindings are captured by name through initialisers, as some compilers do not
    // take them with a plain reference capture.
    twin.Step("add " + name, [&, &name = name, &notes = notes, &photo = photo](TDataCursor& cursor) {
      std::vector<uint8_t> data = FieldData(cursor, name, notes, photo);
      std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
      std::vector<uint8_t>& mark = marks[&cursor];
      mark.assign(static_cast<std::size_t>(cursor.GetBookmarkSize()), 0);
      int32_t count = -1;
      cursor.AddRecordBlock(count, data.data(), record.data(), mark);
      return result(cursor, count, record) + BlobRows(cursor);
    });
  }
  // The last record added, changed through its bookmark; then the same once it is gone.
  for (const char* step : {"update", "update a deleted record"}) {
    twin.Step(step, [&](TDataCursor& cursor) {
      std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
      std::vector<uint8_t>& mark = marks[&cursor];
      // The second pass still reads the record before deleting it, so the update gets a genuine
      // image and bookmark of a record that no longer exists.
      if (std::string(step) != "update") {
        EXPECT_TRUE(cursor.SetToBookmark(mark, false, false));
        EXPECT_EQ(cursor.GetCurrentRecord(record.data()), 0);
        cursor.DeleteRecord(record.data(), true);
      } else {
        cursor.SetToBookmark(mark, false, false);
        cursor.GetCurrentRecord(record.data());
      }
      // A named string, because the data block holds a pointer to its bytes until the update is
      // done.
      const std::string notes = "new notes";
      // Notes is flagged as not given although a text is passed, and Photo gets 700 bytes. Both
      // sides must make the same of the flag.
      std::vector<uint8_t> data = FieldData(cursor, "Changed", notes, longText, false);
      int32_t count = -1;
      cursor.UpdateRecordBlock(count, data.data(), record.data(), mark);
      return result(cursor, count, record) + BlobRows(cursor);
    });
  }
  // A length that cannot be read marks the record as a local post does, and sends nothing.
  twin.Step("bad length", [&](TDataCursor& cursor) {
    const std::string none;
    std::vector<uint8_t> data = FieldData(cursor, "Bad", none, none);
    const int32_t negative = -4;
    // The length of the first BLOB lies behind the name's flag, the name's bytes and the BLOB's
    // own flag: with a name 21 bytes wide that is byte 23.
    std::memcpy(data.data() + 1 + cursor.FieldDefinitions[0].PhysicalSize + 1, &negative, sizeof(negative));
    std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
    std::vector<uint8_t> mark(static_cast<std::size_t>(cursor.GetBookmarkSize()), 0);
    int32_t count = -1;
    cursor.AddRecordBlock(count, data.data(), record.data(), mark);
    return result(cursor, count, record) + BlobRows(cursor);
  });
}

TEST_F(RemoteTwinTest, BlobsOpenReadChangeAndFreeAsTheyDoLocallyOnServersBeforeAndFrom311) {
  const std::string longText(500, 'q');
  for (const int64_t version : {31000, 31100, 32700}) {
    SCOPED_TRACE(version);
    // The tables of earlier versions remain in both directories, and their local cursors stay
    // open, so each version gets a name of its own.
    const std::string name = "Notes" + std::to_string(version);
    CreateBlobTable(Directory, name);
    CreateBlobTable(*LocalDatabase, name);
    StartServer(version != 31100, version);
    TDataCursor& remote = RemoteCursor(name);
    TDataCursor& local = LocalCursor(name);
    TTwin twin(remote, local);
    twin.Step("append", [&](TDataCursor& cursor) {
      std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
      cursor.InitRecord(buffer.data());
      cursor.PutField(NameField, buffer.data(), "Blobby", false, false);
      int32_t size = -1;
      // This open is made with true as its fifth argument, and the record's post then frees the
      // buffer; no free follows the append.
      EXPECT_EQ(cursor.OpenBlob(NotesField, buffer.data(), 1, false, true, size), 0);
      EXPECT_EQ(cursor.PutBlob(NotesField, buffer.data(), 0, longText.data(), 500, false), 0);
      // The BLOB is 500 bytes long at this point, so a write at 600 leaves a gap of 100 bytes.
      // Both sides must fill it alike, as BlobRows returns the whole content.
      EXPECT_EQ(cursor.PutBlob(NotesField, buffer.data(), 600, "end", 3, false), 0);
      EXPECT_EQ(cursor.OpenBlob(PhotoField, buffer.data(), 1, false, true, size), 0);
      EXPECT_EQ(cursor.PutBlob(PhotoField, buffer.data(), 0, "photo", 5, false), 0);
      cursor.AppendRecord(buffer.data(), true);
      return std::to_string(size) + BlobRows(cursor);
    });
    twin.Step("reads past the end", [&](TDataCursor& cursor) {
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      cursor.SetToBegin();
      EXPECT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(PhotoField, buffer.data(), 0, false, false, size), 0);
      // Opened twice, freed once: still open; the second free closes it.
      EXPECT_EQ(cursor.OpenBlob(PhotoField, buffer.data(), 0, false, false, size), 0);
      EXPECT_EQ(cursor.FreeBlob(PhotoField, buffer.data(), false, false), 0);
      // Before 3.11 the open buffers are the server's, which the client cannot see.
      auto state = [&] {
        // Returns the same empty text for both cursors of such a version, so the comparison rests
        // on the other values.
        if (version < 31100) return std::string();
        return std::string(cursor.ValidBlobHandle(PhotoField, buffer.data(), false) ? " open" : " closed");
      };
      std::string seen = std::to_string(size) + state();
      char bytes[8] = {};
      // The BLOB is the five bytes "photo". Eight are asked for each time: from 0 and 3 there are
      // five and two to give, 5 is exactly the end and 9 lies beyond it.
      for (const int32_t offset : {0, 3, 5, 9}) {
        int32_t read = -1;
        const uint16_t status = cursor.GetBlob(PhotoField, buffer.data(), offset, bytes, 8, read, false);
        int32_t length = 0;
        cursor.GetBlobSize(PhotoField, buffer.data(), length, false);
        seen += " " + std::to_string(status) + "/" + std::to_string(read) + "/" + std::to_string(length);
      }
      // The second free pairs with the second open, so the state returned below is the one after
      // the last user has gone.
      EXPECT_EQ(cursor.FreeBlob(PhotoField, buffer.data(), false, false), 0);
      return seen + state();
    });
    twin.Step("change and empty", [&](TDataCursor& cursor) {
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      cursor.SetToBegin();
      EXPECT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(NotesField, buffer.data(), 2, false, true, size), 0);
      // Twelve of the 500 letters stay, and the next call overwrites two of them from offset 2,
      // giving "qqXYqqqqqqqq". The write must not shorten what follows it.
      EXPECT_EQ(cursor.TruncateBlob(NotesField, buffer.data(), 12, false), 0);
      EXPECT_EQ(cursor.PutBlob(NotesField, buffer.data(), 2, "XY", 2, false), 0);
      EXPECT_EQ(cursor.OpenBlob(PhotoField, buffer.data(), 2, false, true, size), 0);
      EXPECT_EQ(cursor.TruncateBlob(PhotoField, buffer.data(), 0, false), 0);
      cursor.ModifyRecord(buffer.data(), true, true);
      std::string seen = BlobRows(cursor);
      cursor.SetToBegin();
      EXPECT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      // Fields are numbered from 1 and the definitions from 0, hence the subtraction. The byte at
      // the field's offset is its null flag, which shows whether cutting the BLOB to nothing
      // stored a null.
      const bool photoNull = buffer[cursor.FieldDefinitions[PhotoField - 1].Offset] == 0;
      return seen + (photoNull ? "photo null" : "photo set");
    });
    // A copy carries BLOBs of its own: read, changed and posted as a new record's, while the
    // original keeps its own; the copy's buffers go with its post.
    twin.Step("clone", [&](TDataCursor& cursor) {
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      cursor.SetToBegin();
      EXPECT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      std::vector<uint8_t> copy(cursor.RecordBufferSize);
      EXPECT_EQ(cursor.CloneCurrentRecord(copy.data()), 0);
      std::string seen = "[" + BlobOf(cursor, copy.data(), NotesField) + "]";
      EXPECT_EQ(cursor.PutBlob(NotesField, copy.data(), 0, "Copy", 4, false), 0);
      cursor.PutField(NameField, copy.data(), "Clone", false, false);
      cursor.AppendRecord(copy.data(), true);
      // The number of open buffers is taken after the post, so a buffer of the copy left behind
      // would show as a difference.
      return seen + std::to_string(cursor.BlobBuffers.size()) + "\n" + BlobRows(cursor);
    });
    twin.Step("delete", [&](TDataCursor& cursor) {
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      cursor.SetToBegin();
      EXPECT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      // A BLOB open in a copy of the record goes with the delete.
      std::vector<uint8_t> copy = buffer;
      int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(NotesField, copy.data(), 0, false, false, size), 0);
      // The delete gets the original buffer, while the BLOB was opened through the copy. The
      // buffer count returned shows whether it went as well.
      cursor.DeleteRecord(buffer.data(), true);
      return std::to_string(cursor.BlobBuffers.size()) + BlobRows(cursor);
    });
    // Each BLOB opened as the dataset's streams open it (not freed with the post), and freed by
    // the poster once the row is stored: more rows than a cursor holds BLOBs open, none left.
    twin.Step("appends freeing their BLOBs after the post", [&](TDataCursor& cursor) {
      constexpr int32_t Rows = 70;
      int32_t stored = 0;
      for (; stored < Rows; ++stored) {
        std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
        cursor.InitRecord(buffer.data());
        int32_t size = 0;
        uint16_t status = 0;
        for (const int32_t field : {NotesField, PhotoField}) {
          // After the first failure the remaining calls for the row are skipped, so the status
          // reported is that of the call that failed, with the row counted from 1.
          if (status == 0) status = cursor.OpenBlob(field, buffer.data(), 2, false, false, size);
          if (status == 0) status = cursor.PutBlob(field, buffer.data(), 0, "row", 3, false);
        }
        if (status != 0) return "row " + std::to_string(stored + 1) + ": " + std::to_string(status);
        cursor.AppendRecord(buffer.data(), true);
        // The BLOBs were opened with false as the fifth argument, so the post leaves them open and
        // they are freed here. Two a row over 70 rows make 140 opens, which would pile up if one
        // free were lost.
        for (const int32_t field : {NotesField, PhotoField}) cursor.FreeBlob(field, buffer.data(), false, false);
      }
      return std::to_string(stored) + " stored, " + std::to_string(cursor.BlobBuffers.size()) + " open";
    });
    if (version >= 31100) {
      // Reading, writing and sizes are the client's: only the opening and the last free ask.
      std::vector<uint8_t> buffer(remote.RecordBufferSize, 0);
      remote.InitRecord(buffer.data());
      // Everything up to here has been traced too, so the trace is emptied to count the four BLOB
      // calls alone. They must come to two requests.
      Trace.clear();
      int32_t size = 0;
      ASSERT_EQ(remote.OpenBlob(NotesField, buffer.data(), 1, false, false, size), 0);
      ASSERT_EQ(remote.PutBlob(NotesField, buffer.data(), 0, "abc", 3, false), 0);
      ASSERT_EQ(remote.GetBlobSize(NotesField, buffer.data(), size, false), 0);
      ASSERT_EQ(remote.FreeBlob(NotesField, buffer.data(), false, false), 0);
      EXPECT_EQ(SentRequests(Trace, "REQUEST_OPENBLOB"), 1);
      EXPECT_EQ(SentRequests(Trace, "REQUEST_FREEBLOB"), 1);
      EXPECT_EQ(AllSentRequests(Trace), 2);
      // The post frees the client's auto-free buffer, and its reply names no stored reference:
      // the same buffer posted again without a fresh read holds a handle the cursor no longer
      // has, and is refused before it reaches the server, which counts its handles apart.
      remote.PutField(NameField, buffer.data(), "Posted", false, false);
      ASSERT_EQ(remote.OpenBlob(PhotoField, buffer.data(), 1, false, true, size), 0);
      ASSERT_EQ(remote.PutBlob(PhotoField, buffer.data(), 0, "once", 4, false), 0);
      remote.AppendRecord(buffer.data(), true);
      // Read before the trace is cleared, since reading the rows sends requests of its own.
      const std::string stored = BlobRows(remote);
      Trace.clear();
      EXPECT_EQ(RaisedCode([&] { remote.ModifyRecord(buffer.data(), true, true); }), QORVEX_INVALIDBLOBHANDLE);
      EXPECT_EQ(AllSentRequests(Trace), 0);
      EXPECT_EQ(BlobRows(remote), stored);
    }
    // The next version needs a new server over the same directory.
    EndServer();
  }
}

TEST_F(RemoteTwinTest, ADiscardedImageLeavesTheServersTableAsItWasAndUnlocked) {
  CreatePool("Pool");
  StartServer(true);
  TDataCursor& cursor = RemoteCursor("Pool");
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> buffer = RowBuffer(cursor, {"Kept" + std::to_string(i), i, "Red"});
    cursor.AppendRecord(buffer.data(), true);
  }
  const std::vector<std::string> before = ReadAll(cursor, false);
  cursor.BeginBufferSave();
  // The bytes are no table image. They reach the server but must not reach the table, as the save
  // is discarded rather than ended.
  std::vector<uint8_t> junk(300, 0x5A);
  cursor.SaveToBuffer(junk.data(), 0, static_cast<int32_t>(junk.size()));
  Trace.clear();
  cursor.DiscardBufferSave();
  EXPECT_EQ(SentRequests(Trace, "REQUEST_ENDBUFFERLOAD"), 1);
  EXPECT_EQ(ReadAll(cursor, false), before);
  // Another cursor of the server writes: the image's lock is gone.
  TDataCursor& other = RemoteCursor("Pool");
  std::vector<uint8_t> buffer = RowBuffer(other, {"After", 9, "Blue"});
  other.AppendRecord(buffer.data(), true);
  // The four kept rows and the one just added.
  EXPECT_EQ(other.GetRecordCount(), 5);
}

// ---------------------------------------------------------------------------------------------
// Scripted replies: a cursor open on a scripted server.

class ScriptedCursorTest : public RemoteCursorTest {
 protected:
  // The pool table made locally gives the static and cursor information the script sends.
  void SetUp() override {
    RemoteCursorTest::SetUp();
    CreatePool("Pool");
    // The model stays open in Cursors for the whole test, and later code takes field definitions
    // from it.
    TDataCursor& model = OpenCursor("Pool");
    // Taken once in the form for 32700. Opening adapts it for an older version.
    Static = StaticInfoItems(model, 32700);
    Info = CursorInfoItems(model);
    RecordSize = model.RecordBufferSize;
  }

  // The steps that connect, open the database, create and open a cursor.
  std::vector<TStep> Opening(int64_t version = 32700) {
    std::vector<std::string> open = Static;
    // A server before 30800 does not send the first static item, so it is left out of the scripted
    // reply.
    if (version < 30800) open.erase(open.begin());
    open.insert(open.end(), Info.begin(), Info.end());
    open.push_back(Byte(0));
    // Four requests are answered before the test's own steps begin: connecting, opening the
    // directory, creating the cursor and opening it. Tests that count requests have to include
    // them.
    return {ConnectReply(1, version), Answer(REQUEST_OPENDATADIR, {I32(5)}, false),
            Answer(REQUEST_CREATECURSOR, {I32(9)}, false), Answer(REQUEST_OPENCURSOR, open, false)};
  }

  TDataCursor& Start(std::vector<TStep> script, int64_t version = 32700) {
    // The script follows the opening steps, and answers are given in that order, so the test must
    // make its calls in the same order. The cursor comes back open, with the next scripted step
    // waiting.
    std::vector<TStep> all = Opening(version);
    all.insert(all.end(), script.begin(), script.end());
    Scripted = std::make_unique<TScriptedServer>(std::move(all), false);
    RemoteSession = RemoteSessionAt(Scripted->Port(), true, &Trace);
    RemoteDatabase = RemoteSession->OpenDataDirectory("Pool", "", false);
    return RemoteCursor("Pool");
  }

  // A callback message of the kind with its items.
  static std::vector<uint8_t> Callback(uint8_t kind, std::vector<std::string> items) {
    // The kind goes in front of the items, as the first item of the message.
    items.insert(items.begin(), Byte(kind));
    return Frame(QORVEX_REMOTECALLBACK, items, false);
  }


  // These two fill the scripted reply to the open. A test about another table replaces them before
  // calling Start.
  std::vector<std::string> Static;
  std::vector<std::string> Info;
  int32_t RecordSize = 0;
};

struct TCallbackLog {
  std::vector<std::string> Lines;
};

TEST_F(ScriptedCursorTest, FortyProgressCallbacksAndALogLineArriveInOrderBeforeTheReply) {
  std::vector<std::vector<uint8_t>> messages;
  // The step text uses whole tens: 1 to 9 give "Step 0", 40 gives "Step 4". The first line logged
  // is therefore "Step 0 1" and the fortieth "Step 4 40".
  for (int i = 1; i <= 40; ++i) messages.push_back(Callback(2, {"Step " + std::to_string(i / 10), U16(static_cast<uint16_t>(i))}));
  messages.push_back(Callback(3, {"index rebuilt"}));
  // A callback of a kind the client does not know is passed over without an error, and the
  // messages behind it are still read.
  messages.push_back(Callback(99, {"ignored"}));
  // The actual reply comes last. Until it arrives the client is still inside SetToBegin, so the
  // log is complete when that call returns.
  messages.push_back(Frame(0, Info, false));
  TDataCursor& cursor = Start({AnswerMessages(REQUEST_SETTOBEGIN, messages)});
  TCallbackLog log;
  cursor.SetRepairProgressCallback(reinterpret_cast<intptr_t>(&log),
                                   [](intptr_t data, TDataCursor*, const std::string& step, uint16_t percent) {
                                     reinterpret_cast<TCallbackLog*>(data)->Lines.push_back(step + " " +
                                                                                           std::to_string(percent));
                                     return true;
                                   });
  cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&log), [](intptr_t data, TDataCursor*, const std::string& text) {
    reinterpret_cast<TCallbackLog*>(data)->Lines.push_back("log " + text);
    return true;
  });
  cursor.SetToBegin();
  // Forty progress lines and one log line; the message of kind 99 adds none.
  ASSERT_EQ(log.Lines.size(), 41u);
  EXPECT_EQ(log.Lines[0], "Step 0 1");
  EXPECT_EQ(log.Lines[39], "Step 4 40");
  EXPECT_EQ(log.Lines[40], "log index rebuilt");
  Scripted->Finish();
  EXPECT_EQ(Scripted->Failures(), std::vector<std::string>{});
}

TEST_F(ScriptedCursorTest, AnsweredCallbacksSendTheHandlersAnswers) {
  // One request grows into a chain. The server answers SetToEnd with a callback, the client's
  // answer of 0 is met with a second callback in place of a reply, and the answer to that one
  // finally brings the cursor information.
  TStep passwordAnswer = AnswerChecked(REQUEST_CALLBACKRESPONSE, {Byte(0)}, {}, false);
  passwordAnswer.Bytes = Callback(8, {Byte(2), "Points", Byte(1), Byte(0)});
  // The callback carries 1 and 0 in its last two items and the answer expected is 0 and 1, so a
  // client that merely sent the values back would fail.
  TStep lostAnswer = AnswerChecked(REQUEST_CALLBACKRESPONSE, {Byte(0), Byte(1)}, Info, false);
  TDataCursor& cursor = Start({AnswerMessages(REQUEST_SETTOEND, {Callback(0, {})}), passwordAnswer, lostAnswer});
  // No password callback: false. The data-lost handler stops the restructure and stops asking.
  cursor.SetDataLostCallback(0, [](intptr_t, TDataCursor*, uint8_t cause, const std::string& context,
                                   bool& continueRestructure, bool& stopAsking) {
    EXPECT_EQ(cause, 2);
    EXPECT_EQ(context, "Points");
    continueRestructure = false;
    stopAsking = true;
    return true;
  });
  cursor.SetToEnd();
  Scripted->Finish();
  EXPECT_EQ(Scripted->Failures(), std::vector<std::string>{});
}

TEST_F(ScriptedCursorTest, AHandlersExceptionDisconnectsAndIsRaisedWithoutARepeat) {
  TDataCursor& cursor = Start({AnswerMessages(REQUEST_SETTOBEGIN, {Callback(4, {U16(10)})})});
  // The return type is written out because the body raises and has no return statement to deduce
  // it from.
  cursor.SetIndexProgressCallback(0, [](intptr_t, TDataCursor*, uint16_t) -> bool {
    RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "stopped by the handler");
  });
  EXPECT_EQ(RaisedCode([&] { cursor.SetToBegin(); }), QORVEX_OSUNKNOWN);
  // The handler raised while the reply to SetToBegin was still outstanding. Dropping the
  // connection keeps a later request from reading that reply as its own.
  EXPECT_FALSE(RemoteSession->Connected);
  Scripted->Finish();
  EXPECT_EQ(Scripted->Failures(), std::vector<std::string>{});
  // The four opening requests and one SetToBegin. With a single connection this shows that the
  // client neither sent the request again nor reconnected.
  EXPECT_EQ(Scripted->Requests().size(), 5u);
  EXPECT_EQ(Scripted->Connections(), 1);
}

TEST_F(ScriptedCursorTest, RepliesThatClaimMoreThanWasAskedOrShortItemsAreBadReplies) {
  std::vector<std::string> block{U16(0)};
  block.insert(block.end(), Info.begin(), Info.end());
  // The reply claims three records and does carry three, while the call asks for two.
  block.push_back(I32(3));
  for (int i = 0; i < 3; ++i) block.push_back(std::string(static_cast<std::size_t>(RecordSize), '\0'));
  // A status takes two bytes; this one has one.
  std::vector<std::string> shortStatus{std::string(1, '\0')};
  shortStatus.insert(shortStatus.end(), Info.begin(), Info.end());
  std::vector<std::string> hugeInfo = Info;
  // The third item of the cursor information becomes negative, which the client must refuse rather
  // than take over.
  hugeInfo[2] = I32(-5);
  TDataCursor& cursor = Start({Answer(REQUEST_READRECORDBLOCK, block, false), Answer(REQUEST_SETTOCURSOR, shortStatus, false),
                               Answer(REQUEST_SETTOBEGIN, hugeInfo, false)});
  int32_t count = 2;
  // One byte more than the two records need. It must keep its 0xEE, which shows that the third
  // record was not written behind the caller's array.
  std::vector<uint8_t> records(2 * static_cast<std::size_t>(RecordSize) + 1, 0xEE);
  EXPECT_EQ(RaisedCode([&] { cursor.ReadRecordBlock(count, records.data()); }), QORVEX_UNCOMPRESS);
  EXPECT_EQ(records.back(), 0xEE);
  EXPECT_EQ(RaisedCode([&] { cursor.SetToDataCursor(cursor); }), QORVEX_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { cursor.SetToBegin(); }), QORVEX_UNCOMPRESS);
}

// The error a server sends for a cursor's request, kept by a caller that reports statuses and
// raised again by the cursor, says all the server said: the user it refused, the database, the
// server itself; the cursor adds only its table and the field it is given. A status the remote
// cursor raises names its server too.
TEST_F(ScriptedCursorTest, AServersErrorRaisedAgainKeepsWhatItNamed) {
  TDataCursor& cursor = Start(
      {Answer(REQUEST_SETTOBEGIN, ErrorContexts("bob", "Stock", "", "", "", ""), false, QORVEX_REMOTENOTAUTH)});
  // The exception_ptr keeps the error alive after its catch block, as a caller does that reports a
  // status first and raises later.
  std::exception_ptr raised;
  try {
    cursor.SetToBegin();
  } catch (const EQORVEXEngineError&) {
    raised = std::current_exception();
  }
  ASSERT_TRUE(raised);
  // Runs a call that must raise and hands back a copy of the error. A lambda that returns a value
  // cannot use ASSERT macros, so the case of nothing raised adds a failure and returns an error
  // with code 0.
  const auto again = [&](const std::function<void()>& raise) {
    try {
      raise();
    } catch (const EQORVEXEngineError& error) {
      return error;
    }
    ADD_FAILURE() << "nothing raised";
    return EQORVEXEngineError(0);
  };
  const EQORVEXEngineError refused = again([&] { cursor.RaiseCaught(raised, "Name"); });
  EXPECT_EQ(refused.ErrorCode, QORVEX_REMOTENOTAUTH);
  // The user and the database come from the server's reply. Neither is known to the cursor, so
  // they would be missing if the error were rebuilt from the cursor's own names.
  EXPECT_NE(refused.Message().find("The user 'bob' is not authorized to perform this operation with the database "
                                   "'Stock' on the database server at '127.0.0.1'"),
            std::string::npos)
      << refused.Message();
  EXPECT_EQ(refused.ErrorTable, "Pool");
  EXPECT_EQ(refused.ErrorField, "Name");
  // An exception of another type has no code of its own. It is raised as QORVEX_OSUNKNOWN with its
  // text kept as the message, and the field is still filled in.
  const EQORVEXEngineError other = again([&] {
    try {
      throw EConvertError("not a number");
    } catch (const EConvertError&) {
      cursor.RaiseCaught(std::current_exception(), "Points");
    }
  });
  EXPECT_EQ(other.ErrorCode, QORVEX_OSUNKNOWN);
  EXPECT_EQ(other.ErrorMessage, "not a number");
  EXPECT_EQ(other.ErrorField, "Points");
  // No reply is involved here: the cursor raises from a bare status, and the message must still
  // name the server.
  const EQORVEXEngineError status = again([&] { cursor.CheckStatus(QORVEX_REMOTECOMMLOST, {}); });
  EXPECT_NE(status.Message().find("The connection to the database server at '127.0.0.1' has been lost"),
            std::string::npos)
      << status.Message();
}

TEST_F(ScriptedCursorTest, AFilterHandleOrLevelOfAnotherWidthIsABadReplyAndAddsNoFilter) {
  // The first reply gives the handle two bytes instead of four. The second gives a proper handle
  // and then two bytes where the level takes one.
  TDataCursor& cursor = Start({Answer(REQUEST_ADDEXPRFILTER, {std::string(2, '\0'), Byte(0)}, false),
                               Answer(REQUEST_ADDEXPRFILTER, {I32(4), std::string(2, '\0')}, false)});
  for (int i = 0; i < 2; ++i) {
    TFilter* filter = nullptr;
    EXPECT_EQ(RaisedCode([&] {
                cursor.AddFilter(0, "Points > 3", nullptr, false, nullptr, false, false, false, false, false, filter);
              }),
              QORVEX_UNCOMPRESS);
    // The handle passed by reference stays null and the cursor's list stays empty, so a bad reply
    // leaves no half-made filter behind.
    EXPECT_EQ(filter, nullptr);
  }
  EXPECT_TRUE(cursor.FilterList.empty());
}

TEST_F(ScriptedCursorTest, ResultSetFieldsAreCheckedAndCarryCalculatedTreesFrom308) {
  TFieldDefinition points;
  // The model cursor opened in SetUp supplies a real definition, which the test then bends one
  // property at a time.
  Cursors.front()->GetFieldDefinition(3, points);
  TFieldDefinition calculated = points;
  calculated.Calculated = 1;
  calculated.FieldNo = 5;
  calculated.Name.Set("Twice");
  const std::string tree = "not a packed tree";
  // The field definitions follow the cursor information in an ordinary SetToBegin reply. They are
  // checked when UnpackResultSetFields is called, so each case below is a pair of calls.
  auto fieldsReply = [&](const std::vector<std::string>& fields) {
    std::vector<std::string> items = Info;
    items.insert(items.end(), fields.begin(), fields.end());
    return Answer(REQUEST_SETTOBEGIN, items, false);
  };
  auto bytes = [](const TFieldDefinition& field) {
    return std::string(reinterpret_cast<const char*>(&field), sizeof(field));
  };
  TFieldDefinition outside = points;
  outside.Offset = 60000;
  // One good field, then four bad replies: a field at offset 60000, outside the record; a count of
  // 2000 with no definitions behind it; a tree said to take 1,048,576 bytes where 17 follow; and a
  // tree of the right length that is not one.
  TDataCursor& cursor = Start({fieldsReply({U16(1), bytes(points)}), fieldsReply({U16(1), bytes(outside)}),
                               fieldsReply({U16(2000)}),
                               fieldsReply({U16(1), bytes(calculated), I32(1 << 20), tree}),
                               fieldsReply({U16(1), bytes(calculated), I32(static_cast<int32_t>(tree.size())), tree})});
  cursor.SetToBegin();
  cursor.UnpackResultSetFields();
  EXPECT_EQ(cursor.LogicalFieldCount, 1);
  cursor.SetToBegin();
  EXPECT_EQ(RaisedCode([&] { cursor.UnpackResultSetFields(); }), QORVEX_UNCOMPRESS);
  cursor.SetToBegin();
  EXPECT_EQ(RaisedCode([&] { cursor.UnpackResultSetFields(); }), QORVEX_UNCOMPRESS);
  cursor.SetToBegin();
  EXPECT_EQ(RaisedCode([&] { cursor.UnpackResultSetFields(); }), QORVEX_UNCOMPRESS);
  // A tree that does not unpack is refused as the tree reader refuses any.
  cursor.SetToBegin();
  EXPECT_EQ(RaisedCode([&] { cursor.UnpackResultSetFields(); }), QORVEX_REMOTEINVREQUEST);
  // Still the one field from the first reply: the refused ones did not replace it.
  EXPECT_EQ(cursor.LogicalFieldCount, 1);
}

TEST_F(ScriptedCursorTest, AServersDefinitionsThatLeaveTheRecordAreRefusedAtTheOpen) {
  std::vector<std::string> open = Static;
  TFieldDefinition name;
  // The fifth item of the static information holds a field definition. It is copied out, moved 400
  // bytes on and written back, so the rest of the reply stays as a server would send it.
  std::memcpy(&name, open[4].data(), sizeof(name));
  name.Offset = static_cast<uint16_t>(name.Offset + 400);
  open[4].assign(reinterpret_cast<const char*>(&name), sizeof(name));
  open.insert(open.end(), Info.begin(), Info.end());
  open.push_back(Byte(0));
  // The script ends with a close, because the client created the cursor on the server before it
  // refused the definitions and has to give it back. Start cannot be used here: it opens the
  // cursor itself, and the open is what must fail.
  Scripted = std::make_unique<TScriptedServer>(
      std::vector<TStep>{ConnectReply(1), Answer(REQUEST_OPENDATADIR, {I32(5)}, false),
                         Answer(REQUEST_CREATECURSOR, {I32(9)}, false), Answer(REQUEST_OPENCURSOR, open, false),
                         Answer(REQUEST_CLOSECURSOR, {}, false)},
      false);
  RemoteSession = RemoteSessionAt(Scripted->Port(), true);
  RemoteDatabase = RemoteSession->OpenDataDirectory("Pool", "", false);
  RemoteCursors.push_back(std::make_unique<TDataCursor>(RemoteDatabase));
  TDataCursor& cursor = *RemoteCursors.back();
  cursor.SetTableName("Pool");
  EXPECT_EQ(RaisedCode([&] { cursor.OpenCursor(); }), QORVEX_HEADERCORRUPT);
  // The refusal leaves the cursor closed, not half open with the definitions it rejected.
  EXPECT_FALSE(cursor.IsOpen);
}

// A record cloned on a server from 3.11 names the server's open buffers; the contents follow it.
TEST_F(ScriptedCursorTest, AClonedRecordsBlobsAreOpenedFromTheReplyAndCheckedAsTheyArrive) {
  CreateBlobTable(Directory, "Notes");
  TDataCursor& model = OpenCursor("Notes");
  // The scripted open now describes the Notes table. Start still asks for Pool by name, but the
  // cursor takes its structure from the reply.
  Static = StaticInfoItems(model, 32700);
  Info = CursorInfoItems(model);
  const TFieldDefinition notes = model.FieldDefinitions[NotesField - 1];
  const TFieldDefinition photo = model.FieldDefinitions[PhotoField - 1];
  // A copy whose Notes holds the reference given, Photo null; then the items that follow it.
  auto clone = [&](uint8_t notesPresent, int32_t notesReference, int32_t photoReference,
                   std::vector<std::string> after) {
    // The record starts as zeros, so Photo's flag byte stays 0, a null. Each BLOB field is its
    // flag followed by a four-byte reference, and the contents sent for open BLOBs come after the
    // record.
    std::string record(model.RecordBufferSize, '\0');
    record[notes.Offset] = static_cast<char>(notesPresent);
    std::memcpy(record.data() + notes.Offset + 1, &notesReference, 4);
    std::memcpy(record.data() + photo.Offset + 1, &photoReference, 4);
    std::vector<std::string> items{U16(0)};
    items.insert(items.end(), Info.begin(), Info.end());
    items.push_back(record);
    items.insert(items.end(), after.begin(), after.end());
    return Answer(REQUEST_CLONECURRECORD, items, false);
  };
  // A negative reference names a server buffer, -7 being buffer 7. The first reply is good; the
  // second gives size 10 for five bytes, the third a reference of 3 for a BLOB that is not null,
  // and the fourth no content at all.
  TDataCursor& cursor = Start({clone(1, -7, -8, {I32(5), "hello"}),
                               clone(1, -7, 0, {I32(10), "hello"}),
                               clone(1, 3, 0, {I32(5), "hello"}),
                               clone(1, -7, 0, {})});
  std::vector<uint8_t> copy(cursor.RecordBufferSize);
  ASSERT_EQ(cursor.CloneCurrentRecord(copy.data()), 0);
  // Notes is open on the client with the content sent, under the server's buffer 7; the empty
  // Photo the server holds open sends nothing and starts without a BLOB.
  ASSERT_EQ(cursor.BlobBuffers.size(), 1u);
  EXPECT_EQ(cursor.BlobBuffers[0]->RemoteHandle, 7);
  EXPECT_FALSE(cursor.BlobBuffers[0]->Modified);
  // This opens the BLOB a second time and frees it once, so it is still open afterwards and no
  // request has to be sent for either call.
  EXPECT_EQ(BlobOf(cursor, copy.data(), NotesField), "0:hello");
  int32_t photoReference = -1;
  std::memcpy(&photoReference, copy.data() + photo.Offset + 1, 4);
  EXPECT_EQ(photoReference, 0);
  // The script has no step for a free, so the buffers must go without a request. The next clone
  // then starts with none open.
  cursor.FreeAllBlobs(true, true);
  // A size beyond its item, a non-null BLOB that names no server buffer, a content missing.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RaisedCode([&] { cursor.CloneCurrentRecord(copy.data()); }), QORVEX_UNCOMPRESS);
    cursor.FreeAllBlobs(true, true);
  }
  Scripted->Finish();
  EXPECT_EQ(Scripted->Failures(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Server versions and a server that is gone.

TEST_F(RemoteCursorTest, TheStaticInformationComesAsEachServerVersionSendsIt) {
  CreatePool("Pool");
  // The versions lie on both sides of points where the static information changes, such as 30800,
  // from which one more item is sent.
  for (const int64_t version : {30400, 30500, 30600, 30800, 32700}) {
    SCOPED_TRACE(version);
    StartServer(true, version);
    TDataCursor& first = RemoteCursor("Pool");
    TDataCursor& second = RemoteCursor("Pool");
    std::vector<uint8_t> buffer = RowBuffer(first, {"Gate" + std::to_string(version), static_cast<int32_t>(version), "Red"});
    first.AppendRecord(buffer.data(), true);
    second.SetToBegin();
    ASSERT_EQ(second.GetNextRecord(buffer.data()), 0);
    // The table is made once and gains a row with each version, so the cursors are compared with
    // each other and not with a fixed number.
    EXPECT_EQ(second.GetRecordCount(), first.GetRecordCount());
    std::unique_ptr<TDataCursor> clone = second.CloneCursor();
    EXPECT_EQ(clone->GetRecordCount(), first.GetRecordCount());
    // The clone is not in RemoteCursors and has to be ended by hand before its directory is
    // closed.
    clone.reset();
    RemoteCursors.clear();
    RemoteSession->CloseDataDirectory(RemoteDatabase, false);
    RemoteDatabase = nullptr;
    RemoteSession.reset();
    Server.reset();
  }
}

TEST_F(RemoteCursorTest, FreesOverAConnectionThatIsGoneMakeNoConnectionAttempt) {
  CreatePool("Pool");
  StartServer(true);
  RemoteCursor("Pool");
  RemoteCursor("Pool");
  // The server goes first, so when the cursors and the directory are let go there is nobody to
  // answer a request to free them.
  Server.reset();
  RemoteSession->Disconnect();
  // Any connection attempt now would be refused and struck.
  TcpInjectFault(TTcpFaultOperation::Connect, 1, ECONNREFUSED);
  RemoteCursors.clear();
  RemoteSession->CloseDataDirectory(RemoteDatabase, false);
  RemoteDatabase = nullptr;
  // The injected fault waits for the first attempt to connect. That it was never struck proves
  // that none of the frees tried; TearDown clears it.
  EXPECT_FALSE(TcpFaultStruck(TTcpFaultOperation::Connect));
  EXPECT_FALSE(RemoteSession->Connected);
}

// A clone of a server's cursor kept past its database, closed on the server or with the whole
// session: the clone is closed with the database, later use is refused (10758) or answered as by a
// closed cursor, and its end sends nothing; the server serves the table on.
TEST_F(RemoteCursorTest, ACloneKeptPastItsDatabaseIsClosedWithIt) {
  CreatePool("Pool");
  for (const bool sessionEnds : {false, true}) {
    SCOPED_TRACE(sessionEnds ? "the session ended" : "the database closed");
    StartServer(true);
    TDataCursor& cursor = RemoteCursor("Pool");
    std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
    // This ends the original cursor. The clone is held apart and is meant to outlive the database.
    RemoteCursors.clear();
    if (sessionEnds) {
      RemoteSession.reset();
    } else {
      RemoteSession->CloseDataDirectory(RemoteDatabase, false);
    }
    // Either way the directory is gone and the pointer must not be used again, by this test or by
    // TearDown.
    RemoteDatabase = nullptr;
    EXPECT_FALSE(clone->IsOpen);
    // The clone has let go of its remote database, so later calls are refused on the client
    // instead of reaching for a directory that no longer exists.
    EXPECT_FALSE(clone->GetIsRemote());
    // A fixed size, so that the buffer does not depend on the record size of a cursor that is
    // already closed.
    std::vector<uint8_t> record(4096);
    EXPECT_EQ(RaisedCode([&] { clone->GetCurrentRecord(record.data()); }), QORVEX_NOTINITIALIZED);
    EXPECT_EQ(RaisedCode([&] { clone->OpenCursor(); }), QORVEX_NOTINITIALIZED);
    EXPECT_EQ(RaisedCode([&] { clone->CloneCursor(); }), QORVEX_NOTINITIALIZED);
    // Ended before a session is opened again. It must not disturb the server, which is why the
    // table is opened once more below.
    clone.reset();
    // In the pass that ended the session a new one is made; in the other the same session opens
    // the database again.
    if (RemoteSession == nullptr) {
      RemoteSession = RemoteSessionAt(Server->Port(), true, &Trace);
    }
    RemoteDatabase = RemoteSession->OpenDataDirectory("Pool", "", false);
    TDataCursor& again = RemoteCursor("Pool");
    // The table was created empty and nothing was added, so 0 is the right count; the point is
    // that the server still opens and serves it.
    EXPECT_EQ(again.GetRecordCount(), 0);
    RemoteCursors.clear();
    RemoteSession->CloseDataDirectory(RemoteDatabase, false);
    RemoteDatabase = nullptr;
    RemoteSession.reset();
    Server.reset();
  }
}

}  // namespace
