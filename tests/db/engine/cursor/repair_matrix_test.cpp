// Table verification and repair on a league large enough for trees of several levels: one
// damage at a time to the leaf pages of each index (links to the page itself, to an earlier
// page, to nothing and past the file; key counts one higher and one lower), to the settings of
// unused and system index slots, to field definitions and to header values. Each case is read,
// verified, repaired, verified and read again, every step under a watch that ends the program
// when the step does not end: a damaged table must never make a walk go round for ever.
// Verification must name the damage without changing a byte; repair must give back every
// record with its ID and contents, or say the table cannot be fixed and leave it as it was.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "db/engine/cursor/maintenance_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/index_header.h"
#include "db/engine/page.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::engine_tests {
namespace {

constexpr char Big[] = "BIGLEAGUE";
constexpr int32_t BigRows = 1400;

// Ends the test program when the step it watches has not ended within its limit: a hang fails
// the run instead of blocking it.
class TStepWatch {
 public:
  explicit TStepWatch(std::string step) : FStep(std::move(step)) {
    FThread = std::thread([this] {
      std::unique_lock<std::mutex> lock(FMutex);
      if (!FDone.wait_for(lock, std::chrono::seconds(120), [this] { return FEnded; })) {
        std::fprintf(stderr, "The step \"%s\" did not end: a walk goes round for ever\n", FStep.c_str());
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~TStepWatch() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FEnded = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  TStepWatch(const TStepWatch&) = delete;
  TStepWatch& operator=(const TStepWatch&) = delete;

 private:
  std::string FStep;
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FEnded = false;
  std::thread FThread;
};

// The orders a reader may ask for: the primary index, the three secondary ones and physical
// order (which walks the record-slot index).
const std::vector<int32_t> Orders = {0, 1, 2, 3, TDataCursor::PhysicalOrderPosition};

class RepairMatrixOfTreesTest : public TMaintenanceTest {
 public:
  void SetUp() override {
    TMaintenanceTest::SetUp();
    CreateLeague(Big);
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Big);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    for (int32_t i = 1; i <= BigRows; ++i) {
      TLeagueRow row = LeagueRow(i);
      // A few BLOBs are enough: the trees are what these cases damage.
      if (i % 40 != 0) {
        row.Notes.clear();
        row.Photo.clear();
      }
      AppendLeagueRow(cursor, row);
    }
    cursor.CloseCursor();
    FillLeague(Big, 0, {7, 300, 301, 555});
    Original = Contents(Big);
    ASSERT_EQ(Original.size(), static_cast<std::size_t>(BigRows - 4));
    Clean = TableBytes(Big);
  }

  void Restore() {
    PutFileBytes(std::string(Big) + ".DAT", Clean[0]);
    PutFileBytes(std::string(Big) + ".IDX", Clean[1]);
    PutFileBytes(std::string(Big) + ".BLB", Clean[2]);
  }

  TIndexHeader IndexHeader() const {
    TIndexHeader header;
    std::memcpy(&header, FileBytes(std::string(Big) + ".IDX").data(), sizeof(header));
    return header;
  }

  // The leaves of the slot's tree from the left, found by descending along first entries and
  // following the right links of the intact file.
  std::vector<int32_t> Leaves(int32_t slot) const {
    const std::string bytes = FileBytes(std::string(Big) + ".IDX");
    const TIndexHeader header = IndexHeader();
    const int32_t keySize = header.Indexes[slot].KeySize;
    int32_t number = header.Indexes[slot].RootPage;
    auto page = [&](int32_t n) { return reinterpret_cast<const uint8_t*>(bytes.data()) + int64_t{n} * TPage::PageSize; };
    for (int32_t depth = 0; depth < 10 && number != 0; ++depth) {
      const uint8_t type = page(number)[0];
      if (type == TPage::LeafPageType || type == TPage::RootLeafPageType) break;
      // Pages with children store their entries whole: the first child follows the first key.
      std::memcpy(&number, page(number) + TPage::HeaderSize + keySize, sizeof(number));
    }
    std::vector<int32_t> leaves;
    for (int32_t guard = 0; number != 0 && guard < 10000; ++guard) {
      leaves.push_back(number);
      std::memcpy(&number, page(number) + 7, sizeof(number));
    }
    return leaves;
  }

  void EditPage(int32_t number, const std::function<void(uint8_t*)>& edit) {
    std::string bytes = FileBytes(std::string(Big) + ".IDX");
    edit(reinterpret_cast<uint8_t*>(bytes.data()) + int64_t{number} * TPage::PageSize);
    PutFileBytes(std::string(Big) + ".IDX", bytes);
  }

  void EditIndexHeader(const std::function<void(TIndexHeader&)>& edit) {
    std::string bytes = FileBytes(std::string(Big) + ".IDX");
    TIndexHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    edit(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    PutFileBytes(std::string(Big) + ".IDX", bytes);
  }

  void EditDataHeader(const std::function<void(TDataHeader&)>& edit) {
    std::string bytes = FileBytes(std::string(Big) + ".DAT");
    TDataHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    edit(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    PutFileBytes(std::string(Big) + ".DAT", bytes);
  }

  void EditField(int32_t position, const std::function<void(TFieldDefinition&)>& edit) {
    std::string bytes = FileBytes(std::string(Big) + ".DAT");
    const std::size_t at = DataHeaderSize + static_cast<std::size_t>(FieldDefinitionSize) * (position - 1);
    TFieldDefinition field;
    std::memcpy(&field, bytes.data() + at, sizeof(field));
    edit(field);
    std::memcpy(bytes.data() + at, &field, sizeof(field));
    PutFileBytes(std::string(Big) + ".DAT", bytes);
  }

  // The IDs in one order, read until the end, the first error or more records than the file
  // could hold; nullopt when the table does not open.
  std::optional<std::vector<int32_t>> ReadOrder(int32_t order) {
    std::vector<int32_t> ids;
    try {
      TDataCursor cursor(&Directory);
      cursor.SetTableName(Big);
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      try {
        cursor.SetIndexPos(static_cast<uint8_t>(order));
        cursor.SetToBegin();
        std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
        while (ids.size() <= static_cast<std::size_t>(BigRows) * 2 && cursor.GetNextRecord(buffer.data()) == 0)
          ids.push_back(TDataCursor::GetRecordID(buffer.data()));
      } catch (const EQORVEXEngineError&) {
        // Damage may be refused; it must not hang or crash.
      }
      cursor.CloseCursor();
    } catch (const EQORVEXEngineError&) {
      return std::nullopt;
    }
    return ids;
  }

  void ReadEveryOrder(const std::string& when) {
    for (int32_t order : Orders) {
      TStepWatch watch(when + ", reading in order " + std::to_string(order));
      ReadOrder(order);
    }
  }

  // Verification or repair of the league, its log kept where a raised error leaves it.
  TRepairRun RepairBig(bool verifyOnly) {
    LastLog = TRepairRun{};
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Big);
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&LastLog),
                                [](intptr_t user, TDataCursor*, const std::string& text) {
                                  reinterpret_cast<TRepairRun*>(user)->Log.push_back(text);
                                  return true;
                                });
    cursor.SetRepairProgressCallback(reinterpret_cast<intptr_t>(&LastLog),
                                     [](intptr_t user, TDataCursor*, const std::string& step, uint16_t percent) {
                                       reinterpret_cast<TRepairRun*>(user)->Steps.push_back(step + " " +
                                                                                           std::to_string(percent));
                                       return true;
                                     });
    LastLog.Valid = cursor.RepairTable(verifyOnly, false, false, false, false);
    return LastLog;
  }

  TLeagueContents Original;
  std::array<std::string, 3> Clean;
  TRepairRun LastLog;
};

// Where two league contents part: empty when they agree.
std::string Difference(const TLeagueContents& actual, const TLeagueContents& expected) {
  if (actual == expected) return {};
  std::string text = std::to_string(actual.size()) + " records instead of " + std::to_string(expected.size());
  for (const auto& [id, row] : expected) {
    const auto found = actual.find(id);
    if (found == actual.end()) return text + "; record " + std::to_string(id) + " is missing";
    if (!(found->second == row)) return text + "; record " + std::to_string(id) + " changed";
  }
  return text + "; records were added";
}

struct TTreeDamage {
  std::string What;
  std::function<void(RepairMatrixOfTreesTest&)> Apply;
  // A part of the line verification must log.
  std::string Expected;
};

// Runs one case through the five steps. A repair that cannot fix the table must leave it as
// it was; one that did must give back every record in every order.
void RunCase(RepairMatrixOfTreesTest& test, const TTreeDamage& damage,
             const std::function<TRepairRun(bool)>& repair, const std::function<std::array<std::string, 3>()>& bytes,
             const std::function<void(const std::string&)>& read, const std::function<void()>& checkWhole) {
  SCOPED_TRACE(damage.What);
  // Damage a verification or repair can name is answered in its log, never raised.
  auto run = [&](bool verifyOnly, const char* step) {
    TRepairRun result;
    try {
      result = repair(verifyOnly);
    } catch (const EQORVEXEngineError& error) {
      ADD_FAILURE() << step << " raised " << error.ErrorCode << " after logging:\n" << test.LastLog.Text();
    }
    return result;
  };
  damage.Apply(test);
  const auto damaged = bytes();
  read(damage.What + ", before repair");
  TRepairRun verified;
  {
    TStepWatch watch(damage.What + ", verification");
    verified = run(true, "verification");
  }
  EXPECT_FALSE(verified.Valid) << verified.Text();
  EXPECT_TRUE(verified.Logged(damage.Expected)) << "expected \"" << damage.Expected << "\" in:\n" << verified.Text();
  EXPECT_EQ(bytes(), damaged) << "verification changed the files";
  TRepairRun repaired;
  {
    TStepWatch watch(damage.What + ", repair");
    repaired = run(false, "repair");
  }
  EXPECT_FALSE(repaired.Valid) << repaired.Text();
  if (repaired.Logged("cannot be fixed") && bytes() == damaged) {
    // Refused whole: the table is as it was and still named as damaged.
    EXPECT_FALSE(run(true, "verification after a refused repair").Valid);
    return;
  }
  TRepairRun after;
  {
    TStepWatch watch(damage.What + ", verification after repair");
    after = run(true, "verification after repair");
  }
  EXPECT_TRUE(after.Valid) << "repair:\n" << repaired.Text() << "--- after:\n" << after.Text();
  read(damage.What + ", after repair");
  checkWhole();
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- repair of %s:\n%s", damage.What.c_str(), repaired.Text().c_str());
}

std::vector<TTreeDamage> LeafDamages(const RepairMatrixOfTreesTest& probe) {
  std::vector<TTreeDamage> cases;
  const TIndexHeader header = probe.IndexHeader();
  const int32_t past = header.NextNewPage + 5;
  const int32_t nextNew = header.NextNewPage;
  for (int32_t slot : {0, 1, 2, 3, static_cast<int32_t>(DeletedIndexSlot)}) {
    const std::vector<int32_t> leaves = probe.Leaves(slot);
    if (leaves.size() < 3) {
      ADD_FAILURE() << "slot " << slot << " has only " << leaves.size() << " leaves";
      continue;
    }
    const std::string at = "slot " + std::to_string(slot) + ": ";
    auto link = [](int32_t page, int32_t offset, int32_t value) {
      return [=](RepairMatrixOfTreesTest& test) {
        test.EditPage(page, [=](uint8_t* bytes) {
          std::memcpy(bytes + offset, &value, sizeof(value));
        });
      };
    };
    auto count = [](int32_t page, int32_t delta) {
      return [=](RepairMatrixOfTreesTest& test) {
        test.EditPage(page, [=](uint8_t* bytes) {
          uint16_t keys = 0;
          std::memcpy(&keys, bytes + 1, sizeof(keys));
          keys = static_cast<uint16_t>(keys + delta);
          std::memcpy(bytes + 1, &keys, sizeof(keys));
        });
      };
    };
    constexpr int32_t Left = 3;
    constexpr int32_t Right = 7;
    cases.push_back({at + "right link to itself", link(leaves[1], Right, leaves[1]), "Invalid page structure in"});
    cases.push_back({at + "right link to an earlier leaf", link(leaves[2], Right, leaves[0]), "Invalid page structure in"});
    cases.push_back({at + "right link of 0", link(leaves[0], Right, 0), "Invalid page structure in"});
    cases.push_back({at + "right link past the file", link(leaves[0], Right, past), "Invalid page structure in"});
    cases.push_back({at + "right link to the next new page", link(leaves[0], Right, nextNew), "Invalid page structure in"});
    cases.push_back({at + "left link to itself", link(leaves[1], Left, leaves[1]), "Invalid page structure in"});
    cases.push_back({at + "key count one higher", count(leaves[1], 1), "ndex"});
    cases.push_back({at + "key count one lower", count(leaves[1], -1), "ndex"});
  }
  return cases;
}

TEST_F(RepairMatrixOfTreesTest, DamagedLeafChainsNeverHangAndRepairGivesBackEveryRecord) {
  const std::vector<TTreeDamage> cases = LeafDamages(*this);
  ASSERT_FALSE(cases.empty());
  for (const TTreeDamage& damage : cases) {
    RunCase(
        *this, damage, [&](bool verifyOnly) { return RepairBig(verifyOnly); },
        [&] { return TableBytes(Big); }, [&](const std::string& when) { ReadEveryOrder(when); },
        [&] {
          EXPECT_EQ(Difference(Contents(Big), Original), "");
          for (int32_t order : Orders) {
            const auto ids = ReadOrder(order);
            ASSERT_TRUE(ids.has_value());
            EXPECT_EQ(ids->size(), Original.size()) << "order " << order;
          }
        });
    Restore();
  }
}

TEST_F(RepairMatrixOfTreesTest, DamagedDefinitionsAreNamedAndNeverCostARecord) {
  auto index = [](std::function<void(TIndexHeader&)> edit) {
    return [edit](RepairMatrixOfTreesTest& test) { test.EditIndexHeader(edit); };
  };
  auto data = [](std::function<void(TDataHeader&)> edit) {
    return [edit](RepairMatrixOfTreesTest& test) { test.EditDataHeader(edit); };
  };
  auto field = [](int32_t position, std::function<void(TFieldDefinition&)> edit) {
    return [position, edit](RepairMatrixOfTreesTest& test) {
      test.EditField(position, edit);
    };
  };
  const std::vector<TTreeDamage> cases = {
      {"key size of an unused slot", index([](TIndexHeader& h) { h.Indexes[10].KeySize = 600; }), "unused index slot 10"},
      {"compression of an unused slot", index([](TIndexHeader& h) { h.Indexes[12].Compression = 9; }),
       "unused index slot 12"},
      {"key field count of an unused slot", index([](TIndexHeader& h) { h.Indexes[20].KeyFieldCount = 40; }),
       "unused index slot 20"},
      {"key size of the record-slot index", index([](TIndexHeader& h) { h.Indexes[DeletedIndexSlot].KeySize = 9; }),
       "Invalid key size of 9 for index Sys Deleted"},
      {"compression of the record-slot index",
       index([](TIndexHeader& h) { h.Indexes[DeletedIndexSlot].Compression = 2; }),
       "Invalid key compression of 2 for index Sys Deleted"},
      {"key size of the full-text slot", index([](TIndexHeader& h) { h.Indexes[TextIndexSlot].KeySize = 12; }),
       "Invalid key size of 12 for index Sys Text"},
      {"page count of INT32_MIN", index([](TIndexHeader& h) { h.NextNewPage = INT32_MIN; }),
       "Invalid page count in index header"},
      {"negative page count", index([](TIndexHeader& h) { h.NextNewPage = -7; }), "Invalid page count in index header"},
      {"key field count of the primary index", index([](TIndexHeader& h) { h.Indexes[0].KeyFieldCount = 3; }),
       "Invalid key field count of 3 for index"},
      {"key size of the primary index", index([](TIndexHeader& h) { h.Indexes[0].KeySize = 11; }),
       "Invalid key size of 11 for index"},
      {"unknown key field of the primary index", index([](TIndexHeader& h) { h.Indexes[0].KeyFields[0] = 77; }),
       "Invalid field number 77 in index"},
      {"primary key field naming a field of repeated values",
       index([](TIndexHeader& h) { h.Indexes[0].KeyFields[0] = 3; }), "Indexes do not match"},
      {"calculated flag on a stored number", field(3, [](TFieldDefinition& f) { f.Calculated = 1; }),
       "Invalid calculated flag for field Points"},
      {"calculated flag on a stored text", field(2, [](TFieldDefinition& f) { f.Calculated = 1; }),
       "Invalid calculated flag for field Name"},
      {"physical size of a field", field(3, [](TFieldDefinition& f) { f.PhysicalSize = 9; }),
       "Invalid field physical size for field Points"},
      {"field number", field(2, [](TFieldDefinition& f) { f.FieldNo = 7; }), "Invalid field number for field Name"},
      {"field count of 0", data([](TDataHeader& h) { h.FieldCount = 0; }), "field count"},
      {"field count of 1", data([](TDataHeader& h) { h.FieldCount = 1; }), "field count"},
      {"field count of 2", data([](TDataHeader& h) { h.FieldCount = 2; }), "field count"},
      // Nothing agrees with the definitions: the record size is not theirs, no stored layout
      // holds, and the definitions after the counted ones do not lay out the record size.
      {"field count and record size", data([](TDataHeader& h) {
         h.FieldCount = 2;
         h.RecordSize = h.RecordSize + 3;
       }),
       "Invalid physical record length in table header"},
  };
  for (const TTreeDamage& damage : cases) {
    RunCase(
        *this, damage, [&](bool verifyOnly) { return RepairBig(verifyOnly); },
        [&] { return TableBytes(Big); }, [&](const std::string& when) { ReadEveryOrder(when); },
        [&] {
          // Every record keeps its ID and contents.
          EXPECT_EQ(Difference(Contents(Big), Original), "");
        });
    Restore();
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
