// Shared by the table lock and transaction tests: a fixture with a table on disk and a second
// user of it, played either by another program (a child process that reopens the files) or by
// another session of this process. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/blob_file.h"
#include "engine_test_support.h"
#include "index_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::engine_tests {

enum class TPeer { Program, Session };

inline std::string PeerName(const ::testing::TestParamInfo<TPeer>& info) {
  return info.param == TPeer::Program ? "AnotherProgram" : "AnotherSession";
}

class TTableLockTest : public TEngineTest {
 protected:
  // Small enough that a refused lock is reported at once, as a test needs.
  static constexpr uint8_t Retries = 2;
  static constexpr uint16_t Wait = 1;

  void SetUp() override {
    TEngineTest::SetUp();
    InternalLockAttempts = 3;
    InternalLockWaitMilliseconds = 1;
    Session.LockRetries = Retries;
    Session.LockWait = Wait;
  }

  void TearDown() override {
    Opened.clear();
    InternalLockAttempts = DefaultInternalLockAttempts;
    InternalLockWaitMilliseconds = DefaultInternalLockWaitMilliseconds;
    TEngineTest::TearDown();
  }

  static std::vector<TFieldDefinition> PoolFields(bool withBlob) {
    std::vector<TFieldDefinition> fields = {Field(1, "Entrant", dtString, 20), Field(2, "Points", dtInteger)};
    if (withBlob) fields.push_back(Field(3, "Notes", dtBlob, 0, sbMemo));
    return LayOut(fields);
  }

  // Creates the table with records records and closes it again.
  void CreateOnDisk(const std::string& name, int32_t records = 1, bool withBlob = false) {
    TDataTable table(&Directory);
    table.TableName = name;
    table.Exclusive = true;
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    const std::vector<TFieldDefinition> fields = PoolFields(withBlob);
    table.CreateTable(0, 0, 1, 0, false, {}, {}, 0, fields, 0, indexes, false);
    for (int32_t i = 0; i < records; ++i) AppendRecord(table, static_cast<uint8_t>(i + 1));
    table.FlushBuffers(false, true, true, true, false);
    table.CloseTable(false);
  }

  // Opens the table through a table object of this fixture's session.
  TDataTable& OpenShared(const std::string& name, bool exclusive = false) {
    Opened.push_back(std::make_unique<TDataTable>(&Directory));
    TDataTable& table = *Opened.back();
    table.TableName = name;
    table.Exclusive = exclusive;
    table.OpenTable();
    return table;
  }

  static void AppendRecord(TDataTable& table, uint8_t mark) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.DataFile->GetNextFreeRecord(nullptr, record));
    record->GetRecordBufferPtr()[FirstFieldOffset] = 1;
    record->GetRecordBufferPtr()[FirstFieldOffset + 1] = mark;
    record->Modified = true;
    table.DataFile->PutRecord(record);
  }

  // Runs body as another user of the table: in a child process that starts its own engine and
  // opens the files itself, or on a table object of a second session of this process. The
  // table is opened (exclusively when asked) unless open is false. body's result, 98 when it
  // raised, 97 when the opening raised.
  int RunPeer(TPeer peer, const std::string& name, const std::function<int(TDataTable&)>& body,
              bool open = true, bool exclusive = false) {
    const std::string path = Directory.DirectoryPath;
    auto play = [&]() -> int {
      TDataSession session(false);
      session.LockRetries = Retries;
      session.LockWait = Wait;
      TDataDirectory directory(&session);
      directory.DirectoryPath = path;
      TDataTable table(&directory);
      table.TableName = name;
      table.Exclusive = exclusive;
      if (open) {
        try {
          table.OpenTable();
        } catch (const EQORVEXEngineError&) {
          return 97;
        }
      }
      try {
        return body(table);
      } catch (const EQORVEXEngineError& error) {
        // The code in the exit status would be cut to 8 bits; tests compare whole codes.
        LastPeerError = error.ErrorCode;
        return 98;
      }
    };
    if (peer == TPeer::Session) return play();
    return test_support::RunInChild([&] {
      // The parent's descriptors (and their locks) are the parent's: this program opens its own.
      ExitSupportFunctions();
      InitializeSupportFunctions();
      return play();
    });
  }

  // The code a peer raised, as its exit status: 0 none, 1 the expected one, 2 another one.
  static int Expect(uint16_t expected, const std::function<void()>& body) {
    const uint16_t code = RaisedCode(body);
    return code == 0 ? 0 : (code == expected ? 1 : 2);
  }

  std::vector<std::unique_ptr<TDataTable>> Opened;
  uint16_t LastPeerError = 0;
};

}  // namespace kestrova::engine_tests
