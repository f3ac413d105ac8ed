// Table verification and repair on a league large enough for trees of several levels: one
// damage at a time to the leaf pages of each index (links to the page itself, to an earlier
// page, to nothing and past the file; key counts one higher and one lower), to the settings of
// unused and system index slots, to field definitions and to header values. Each case is read,
// verified, repaired, verified and read again, every step under a watch that ends the program
// when the step does not end: a damaged table must never make a walk go round for ever.
// Verification must name the damage without changing a byte; repair must give back every
// record with its ID and contents, or say the table cannot be fixed and leave it as it was.
#include <algorithm>
#include <chrono>
#include <cstddef>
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

struct TTreeDamage;

class RepairMatrixOfTreesTest : public TMaintenanceTest {
 public:
  void SetUp() override {
    TMaintenanceTest::SetUp();
    CreateLeague(Big, nullptr, TextIndexed);
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Big);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    for (int32_t i = 1; i <= Rows; ++i) {
      TLeagueRow row = LeagueRow(i);
      // A few BLOBs are enough: the trees are what these cases damage.
      if (i % BlobEvery != 0) {
        row.Notes.clear();
        row.Photo.clear();
      }
      AppendLeagueRow(cursor, row);
    }
    cursor.CloseCursor();
    FillLeague(Big, 0, {7, 300, 301, 555});
    Original = Contents(Big);
    ASSERT_EQ(Original.size(), static_cast<std::size_t>(Rows - 4));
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

  void EditFile(const std::string& name, const std::function<void(std::string&)>& edit) {
    std::string bytes = FileBytes(name);
    edit(bytes);
    PutFileBytes(name, bytes);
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
    LastReadRaised = false;
    try {
      TDataCursor cursor(&Directory);
      cursor.SetTableName(Big);
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      try {
        cursor.SetIndexPos(static_cast<uint8_t>(order));
        cursor.SetToBegin();
        std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
        while (ids.size() <= static_cast<std::size_t>(Rows) * 2 && cursor.GetNextRecord(buffer.data()) == 0)
          ids.push_back(TDataCursor::GetRecordID(buffer.data()));
      } catch (const EQORVEXEngineError&) {
        // Damage may be refused; it must not hang or crash.
        LastReadRaised = true;
      }
      cursor.CloseCursor();
    } catch (const EQORVEXEngineError&) {
      return std::nullopt;
    }
    return ids;
  }

  // A read that ends without an error has met every record once: damage that would hide
  // records or show some twice is refused instead.
  void ReadEveryOrder(const std::string& when) {
    for (int32_t order : Orders) {
      std::optional<std::vector<int32_t>> ids;
      {
        TStepWatch watch(when + ", reading in order " + std::to_string(order));
        ids = ReadOrder(order);
      }
      if (DemandWholeReads && ids.has_value() && !LastReadRaised) {
        EXPECT_EQ(ids->size(), Original.size()) << when << ", order " << order << ": a read ended early or late";
      }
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

  // The league's size, whether Name and Notes are text-indexed, and every how many records
  // one keeps its BLOBs; set by a fixture before SetUp.
  int32_t Rows = BigRows;
  bool TextIndexed = false;
  int32_t BlobEvery = 40;
  TLeagueContents Original;
  std::array<std::string, 3> Clean;
  TRepairRun LastLog;
  bool LastReadRaised = false;
  // Whether ReadEveryOrder demands every record of a read that ends without an error.
  bool DemandWholeReads = true;

  void RunWholeOrdersCase(const TTreeDamage& damage, bool readsMustNotRaise);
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
  // Whether a read before repair must give every record or raise: a lost link or a key count one
  // off must not end a walk early or late.
  bool WholeBeforeRepair = false;
};

// Damage writing width bytes of value at offset of the index page.
std::function<void(RepairMatrixOfTreesTest&)> PageBytesDamage(int32_t page, int32_t offset, int32_t width,
                                                              int32_t value) {
  return [=](RepairMatrixOfTreesTest& test) {
    test.EditPage(page, [=](uint8_t* bytes) { std::memcpy(bytes + offset, &value, static_cast<std::size_t>(width)); });
  };
}

// Damage moving the index page's key count by delta.
std::function<void(RepairMatrixOfTreesTest&)> KeyCountDamage(int32_t page, int32_t delta) {
  return [=](RepairMatrixOfTreesTest& test) {
    test.EditPage(page, [=](uint8_t* bytes) {
      uint16_t keys = 0;
      std::memcpy(&keys, bytes + 1, sizeof(keys));
      keys = static_cast<uint16_t>(keys + delta);
      std::memcpy(bytes + 1, &keys, sizeof(keys));
    });
  };
}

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
  test.DemandWholeReads = damage.WholeBeforeRepair;
  read(damage.What + ", before repair");
  test.DemandWholeReads = true;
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
    auto link = [](int32_t page, int32_t offset, int32_t value) { return PageBytesDamage(page, offset, 4, value); };
    constexpr int32_t Left = 3;
    constexpr int32_t Right = 7;
    const std::string Tree = "Invalid page structure in";
    cases.push_back({at + "right link to itself", link(leaves[1], Right, leaves[1]), Tree, true});
    cases.push_back({at + "right link to an earlier leaf", link(leaves[2], Right, leaves[0]), Tree, true});
    cases.push_back({at + "right link of 0", link(leaves[0], Right, 0), Tree, true});
    cases.push_back({at + "right link of 0 in the middle", link(leaves[leaves.size() / 2], Right, 0), Tree, true});
    cases.push_back({at + "right link past the file", link(leaves[0], Right, past), Tree, true});
    cases.push_back({at + "right link to the next new page", link(leaves[0], Right, nextNew), Tree, true});
    cases.push_back({at + "left link to itself", link(leaves[1], Left, leaves[1]), Tree, true});
    // The zeros after a leaf's entries and its record numbers tell a count one off on the walk.
    cases.push_back({at + "key count one higher", KeyCountDamage(leaves[1], 1), "ndex", true});
    cases.push_back({at + "key count one lower", KeyCountDamage(leaves[1], -1), "ndex", true});
  }
  return cases;
}

// Runs a case on the big table whose repair, when it fixes anything, gives back every record with
// its contents in every order; readsMustNotRaise: no read of an order may end in an error either.
void RepairMatrixOfTreesTest::RunWholeOrdersCase(const TTreeDamage& damage, bool readsMustNotRaise) {
  RunCase(
      *this, damage, [&](bool verifyOnly) { return RepairBig(verifyOnly); }, [&] { return TableBytes(Big); },
      [&](const std::string& when) { ReadEveryOrder(when); },
      [&] {
        EXPECT_EQ(Difference(Contents(Big), Original), "");
        for (int32_t order : Orders) {
          const auto ids = ReadOrder(order);
          ASSERT_TRUE(ids.has_value());
          if (readsMustNotRaise) {
            EXPECT_FALSE(LastReadRaised) << "order " << order;
          }
          EXPECT_EQ(ids->size(), Original.size()) << "order " << order;
        }
      });
}

TEST_F(RepairMatrixOfTreesTest, DamagedLeafChainsNeverHangAndRepairGivesBackEveryRecord) {
  const std::vector<TTreeDamage> cases = LeafDamages(*this);
  ASSERT_FALSE(cases.empty());
  for (const TTreeDamage& damage : cases) {
    RunWholeOrdersCase(damage, false);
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

// A lowered index count leaves live indexes past it, where a removed index leaves its definition
// too; an unloadable language leaves every text key without its order. Verification names each
// without raising; repair takes the count back with every index in every order, and refuses the
// language, leaving the files as they were.
TEST_F(RepairMatrixOfTreesTest, ALoweredIndexCountAndAnUnloadableLanguageAreNamedAndLoseNothing) {
  auto index = [](std::function<void(TIndexHeader&)> edit) {
    return [edit](RepairMatrixOfTreesTest& test) { test.EditIndexHeader(edit); };
  };
  auto data = [](std::function<void(TDataHeader&)> edit) {
    return [edit](RepairMatrixOfTreesTest& test) { test.EditDataHeader(edit); };
  };
  const std::vector<TTreeDamage> cases = {
      {"index count 3 -> 2", index([](TIndexHeader& h) { h.IndexCount = 2; }), "Invalid index count of 2"},
      {"index count 3 -> 1", index([](TIndexHeader& h) { h.IndexCount = 1; }), "Invalid index count of 1"},
      {"index count 3 -> 0", index([](TIndexHeader& h) { h.IndexCount = 0; }), "Invalid index count of 0"},
      {"language ID that cannot be loaded", data([](TDataHeader& h) { h.LanguageID = 0x7E7E; }),
       "Invalid language ID of 32382"},
      {"sort ID that cannot be loaded with a language", data([](TDataHeader& h) {
         h.LanguageID = 0x7E7E;
         h.SortID = 0x4242;
       }),
       "Invalid language ID of 32382 (sort ID 16962)"},
  };
  for (const TTreeDamage& damage : cases) {
    RunWholeOrdersCase(damage, true);
    if (damage.What.find("index count") != std::string::npos) {
      EXPECT_EQ(IndexHeader().IndexCount, 3) << damage.What;
    }
    Restore();
  }
}

// A table whose indexes were removed keeps their definitions past the count, without pages: it
// is sound, and stays so through verification and repair.
TEST_F(RepairMatrixOfTreesTest, RemovedIndexesPastTheCountAreNoDamage) {
  {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Big);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    cursor.DeleteIndexByPos(3, true);
    cursor.DeleteIndexByPos(1, true);
    cursor.CloseCursor();
  }
  const auto before = TableBytes(Big);
  const TRepairRun verified = RepairBig(true);
  EXPECT_TRUE(verified.Valid) << verified.Text();
  const TRepairRun repaired = RepairBig(false);
  EXPECT_TRUE(repaired.Valid) << repaired.Text();
  EXPECT_EQ(IndexHeader().IndexCount, 1);
  EXPECT_EQ(Difference(Contents(Big), Original), "");
}

// A refusal the rebuild finds late, after the header step mended slot 2's settings and the
// record pass gave a record whose ID is 0 a new one: two records share their key in the unique
// index whose definition had to be mended, so the repair refuses, and none of its earlier fixes
// may stay written.
TEST_F(RepairMatrixOfTreesTest, ARefusalFoundByTheRebuildLeavesNoEarlierFixWritten) {
  EditIndexHeader([](TIndexHeader& h) { h.Indexes[2].Compression = 9; });
  EditFile(std::string(Big) + ".DAT", [](std::string& bytes) {
    TDataHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    TFieldDefinition name;
    std::memcpy(&name, bytes.data() + DataHeaderSize + FieldDefinitionSize, sizeof(name));
    const std::size_t first = DataHeaderSize + static_cast<std::size_t>(FieldDefinitionSize) * header.FieldCount;
    auto record = [&](int32_t n) {
      return reinterpret_cast<uint8_t*>(bytes.data()) + first + static_cast<std::size_t>(n - 1) * header.RecordSize;
    };
    // Records 1 and 5 play for one team: with one name they share their key in ByTeamName.
    std::memcpy(record(5) + name.Offset, record(1) + name.Offset, static_cast<std::size_t>(name.PhysicalSize) + 1);
    TDataCursor::PutRecordID(record(9), 0);
  });
  const auto damaged = TableBytes(Big);
  TRepairRun repaired;
  {
    TStepWatch watch("a refusal found by the rebuild");
    repaired = RepairBig(false);
  }
  EXPECT_FALSE(repaired.Valid);
  EXPECT_TRUE(repaired.Logged("Logical record ID for physical record # 9")) << repaired.Text();
  EXPECT_TRUE(repaired.Logged("error cannot be fixed")) << repaired.Text();
  EXPECT_TRUE(repaired.Logged("No change kept")) << repaired.Text();
  EXPECT_EQ(TableBytes(Big), damaged) << "the refused repair left fixes written";
}

// The sweep of one damage at a time over a league of 1,350 records with three secondary indexes,
// a full-text index and two BLOB fields: every member of the data header, of each field
// definition and of the index slots in use (and of an unused one), every field of the leaf pages
// at the start, middle and end of each tree. Each case must hold every rule: no step hangs or
// crashes; reads end with every record or an error; verification and repair give one verdict
// and raise nothing they can name; a repair that answers true changed nothing; a refusal leaves
// the files as they were; otherwise every record comes back with its ID and contents and a
// second verification finds the table sound. The suite runs every twentieth case; with
// KESTROVA_REPAIR_SWEEP=full it runs them all.
std::string Changes(const std::array<std::string, 3>& before, const std::array<std::string, 3>& after);

// The files without their update stamps, the time of the last header write and the engine
// version that wrote it, which every header write renews.
std::array<std::string, 3> Unstamped(std::array<std::string, 3> files) {
  auto clear = [](std::string& bytes, std::size_t at, std::size_t count) {
    if (bytes.size() >= at + count) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, '\0');
  };
  for (std::string& bytes : files) clear(bytes, 0, 4);
  clear(files[0], offsetof(TDataHeader, LastUpdated), sizeof(double));
  clear(files[0], offsetof(TDataHeader, EngineVersion), sizeof(int64_t));
  return files;
}

class RepairSweepTest : public RepairMatrixOfTreesTest {
 public:
  RepairSweepTest() {
    Rows = 1350;
    TextIndexed = true;
    BlobEvery = 9;
  }

  // The steps of the current case that could not even open the table, with their errors.
  std::vector<std::string> Unreadable;

  // Where verification or repair raised: acceptable only when the table cannot even be opened
  // for them, which their log names. A language that cannot be loaded is named in the log.
  std::string Raised(const EQORVEXEngineError& error, const char* step) {
    if (error.ErrorCode != QORVEX_CANNOTLOADLDDRV && LastLog.Logged("cannot be read for")) {
      Unreadable.push_back(std::string(step) + " " + std::to_string(error.ErrorCode));
      return {};
    }
    return std::string(step) + " raised " + std::to_string(error.ErrorCode);
  }

  // The rules one case breaks, empty when it holds them all.
  std::vector<std::string> Sweep(const TTreeDamage& damage) {
    std::vector<std::string> broken;
    damage.Apply(*this);
    const auto damaged = TableBytes(Big);
    DemandWholeReads = false;
    for (int32_t order : Orders) {
      TStepWatch watch(damage.What + ", reading in order " + std::to_string(order));
      const auto ids = ReadOrder(order);
      if (damage.WholeBeforeRepair && ids.has_value() && !LastReadRaised && ids->size() != Original.size())
        broken.push_back("order " + std::to_string(order) + " read " + std::to_string(ids->size()) +
                         " records without an error");
    }
    DemandWholeReads = true;
    auto run = [&](bool verifyOnly, const char* step, bool& raised) {
      TStepWatch watch(damage.What + ", " + step);
      raised = false;
      try {
        return RepairBig(verifyOnly);
      } catch (const EQORVEXEngineError& error) {
        raised = true;
        const std::string text = Raised(error, step);
        if (!text.empty()) broken.push_back(text + " after logging: " + LastLog.Text());
      }
      return TRepairRun{};
    };
    bool raised = false;
    const TRepairRun verified = run(true, "verification", raised);
    if (raised) return broken;
    if (TableBytes(Big) != damaged) broken.push_back("verification changed the files:" + Changes(damaged, TableBytes(Big)));
    if (verified.Valid) {
      // Damage verification finds harmless must be harmless.
      std::string difference;
      try {
        difference = Difference(Contents(Big), Original);
      } catch (const EQORVEXEngineError& error) {
        difference = "reading raised " + std::to_string(error.ErrorCode);
      }
      if (!difference.empty()) broken.push_back("verification found the table sound, yet " + difference);
    }
    const TRepairRun repaired = run(false, "repair", raised);
    if (raised) {
      if (TableBytes(Big) != damaged) broken.push_back("a repair that raised changed the files");
      return broken;
    }
    if (repaired.Valid != verified.Valid)
      broken.push_back(std::string("verification says ") + (verified.Valid ? "sound" : "damaged") +
                       ", repair says " + (repaired.Valid ? "sound" : "damaged") + ":\n" + verified.Text() +
                       "--- repair:\n" + repaired.Text());
    if (repaired.Valid && Unstamped(TableBytes(Big)) != Unstamped(damaged)) broken.push_back("a repair that answered true changed the files:" + Changes(damaged, TableBytes(Big)));
    if (repaired.Logged("cannot be fixed")) {
      if (TableBytes(Big) != damaged) broken.push_back("a refused repair changed the files:\n" + repaired.Text());
      return broken;
    }
    const TRepairRun after = run(true, "verification after repair", raised);
    if (raised) return broken;
    if (!after.Valid) broken.push_back("verification after repair:\n" + after.Text() + "--- repair:\n" + repaired.Text());
    std::string difference;
    try {
      difference = Difference(Contents(Big), Original);
    } catch (const EQORVEXEngineError& error) {
      difference = "reading raised " + std::to_string(error.ErrorCode);
    }
    if (!difference.empty()) broken.push_back("after repair " + difference + ":\n" + repaired.Text());
    for (int32_t order : Orders) {
      std::optional<std::vector<int32_t>> ids;
      {
        TStepWatch watch(damage.What + ", after repair, reading in order " + std::to_string(order));
        ids = ReadOrder(order);
      }
      // An index whose definition repair had to remove is no order any more; the records stay.
      if (LastReadRaised && repaired.Logged("index removed")) continue;
      if (!ids.has_value() || LastReadRaised || ids->size() != Original.size())
        broken.push_back("after repair order " + std::to_string(order) + " does not read every record:\n" +
                         repaired.Text());
    }
    return broken;
  }
};

// Where the table's files part from what they were: the first bytes that differ in each.
std::string Changes(const std::array<std::string, 3>& before, const std::array<std::string, 3>& after) {
  static const char* const Names[] = {".DAT", ".IDX", ".BLB"};
  std::string text;
  for (std::size_t file = 0; file < before.size(); ++file) {
    if (before[file] == after[file]) continue;
    text += std::string(" ") + Names[file] + " (" + std::to_string(before[file].size()) + " -> " +
            std::to_string(after[file].size()) + " bytes) at";
    int32_t shown = 0;
    for (std::size_t at = 0; at < std::min(before[file].size(), after[file].size()) && shown < 6; ++at) {
      if (before[file][at] == after[file][at]) continue;
      text += " " + std::to_string(at);
      ++shown;
    }
  }
  return text;
}

// A member of a file header: where it lies in the file and how wide it is.
struct TMember {
  std::string Name;
  std::size_t Offset;
  int32_t Width;
};

// The values one member is damaged with: 0, one up, one down, all bits set and the top bit
// flipped, each differing from the member's value.
std::vector<uint64_t> DamagedValues(uint64_t value, int32_t width) {
  const uint64_t mask = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  const uint64_t top = uint64_t{1} << (8 * width - 1);
  std::vector<uint64_t> values;
  for (uint64_t candidate : {uint64_t{0}, value + 1, value - 1, mask, value ^ top}) {
    candidate &= mask;
    if (candidate != value && std::find(values.begin(), values.end(), candidate) == values.end())
      values.push_back(candidate);
  }
  return values;
}

std::vector<TTreeDamage> MemberDamages(const std::string& file, const std::string& bytes,
                                       const std::vector<TMember>& members) {
  std::vector<TTreeDamage> cases;
  for (const TMember& member : members) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + member.Offset, static_cast<std::size_t>(member.Width));
    for (uint64_t damaged : DamagedValues(value, member.Width)) {
      cases.push_back({member.Name + " " + std::to_string(value) + " -> " + std::to_string(damaged),
                       [file, member, damaged](RepairMatrixOfTreesTest& test) {
                         test.EditFile(file, [&](std::string& bytes) {
                           std::memcpy(bytes.data() + member.Offset, &damaged, static_cast<std::size_t>(member.Width));
                         });
                       },
                       "", false});
    }
  }
  return cases;
}

std::vector<TMember> DataMembers(int32_t fieldCount) {
  std::vector<TMember> members = {
      {"data header BlobBlockSize", offsetof(TDataHeader, BlobBlockSize), 2},
      {"data header VersionNum", offsetof(TDataHeader, VersionNum), 1},
      {"data header NextFreeRecord", offsetof(TDataHeader, NextFreeRecord), 4},
      {"data header NextNewRecord", offsetof(TDataHeader, NextNewRecord), 4},
      {"data header LastRecordID", offsetof(TDataHeader, LastRecordID), 4},
      {"data header RecordSize", offsetof(TDataHeader, RecordSize), 2},
      {"data header FieldCount", offsetof(TDataHeader, FieldCount), 2},
      {"data header BlobFieldCount", offsetof(TDataHeader, BlobFieldCount), 2},
      {"data header Encrypted", offsetof(TDataHeader, Encrypted), 1},
      {"data header LanguageID", offsetof(TDataHeader, LanguageID), 2},
      {"data header SortID", offsetof(TDataHeader, SortID), 2},
      {"data header LastBlobSignature", offsetof(TDataHeader, LastBlobSignature), 4},
      {"data header EngineVersion", offsetof(TDataHeader, EngineVersion), 8},
  };
  for (int32_t position = 1; position <= fieldCount; ++position) {
    const std::size_t at = DataHeaderSize + static_cast<std::size_t>(FieldDefinitionSize) * (position - 1);
    const std::string name = "field " + std::to_string(position) + " ";
    for (const TMember& member : std::vector<TMember>{
             {"FieldNo", offsetof(TFieldDefinition, FieldNo), 2},
             {"Name length", offsetof(TFieldDefinition, Name), 1},
             {"DataType", offsetof(TFieldDefinition, DataType), 1},
             {"SubType", offsetof(TFieldDefinition, SubType), 1},
             {"Size", offsetof(TFieldDefinition, Size), 1},
             {"Decimals", offsetof(TFieldDefinition, Decimals), 1},
             {"PhysicalSize", offsetof(TFieldDefinition, PhysicalSize), 1},
             {"PhysicalDecimals", offsetof(TFieldDefinition, PhysicalDecimals), 1},
             {"Offset", offsetof(TFieldDefinition, Offset), 2},
             {"Required", offsetof(TFieldDefinition, Required), 1},
             {"Calculated", offsetof(TFieldDefinition, Calculated), 1},
         })
      members.push_back({name + member.Name, at + member.Offset, member.Width});
  }
  return members;
}

std::vector<TMember> IndexMembers() {
  std::vector<TMember> members = {
      {"index header VersionNum", offsetof(TIndexHeader, VersionNum), 1},
      {"index header NextNewPage", offsetof(TIndexHeader, NextNewPage), 4},
      {"index header IndexCount", offsetof(TIndexHeader, IndexCount), 1},
      {"index header RecordCount", offsetof(TIndexHeader, RecordCount), 4},
      {"index header NoPrimaryIndex", offsetof(TIndexHeader, NoPrimaryIndex), 1},
  };
  for (int32_t slot : {0, 1, 2, 3, 10, DeletedIndexSlot, TextIndexSlot}) {
    const std::size_t at = offsetof(TIndexHeader, Indexes) + sizeof(TIndexDefinition) * static_cast<std::size_t>(slot);
    const std::string name = "index slot " + std::to_string(slot) + " ";
    for (const TMember& member : std::vector<TMember>{
             {"Name length", offsetof(TIndexDefinition, Name), 1},
             {"KeySize", offsetof(TIndexDefinition, KeySize), 2},
             {"Descending", offsetof(TIndexDefinition, Descending), 1},
             {"CaseInsensitive", offsetof(TIndexDefinition, CaseInsensitive), 1},
             {"Unique", offsetof(TIndexDefinition, Unique), 1},
             {"Compression", offsetof(TIndexDefinition, Compression), 1},
             {"KeyFieldCount", offsetof(TIndexDefinition, KeyFieldCount), 1},
             {"DescendingFields", offsetof(TIndexDefinition, DescendingFields), 1},
             {"KeyFields[0]", offsetof(TIndexDefinition, KeyFields), 1},
             {"KeyFields[1]", offsetof(TIndexDefinition, KeyFields) + 1, 1},
             {"RootPage", offsetof(TIndexDefinition, RootPage), 4},
             {"NextFreePage", offsetof(TIndexDefinition, NextFreePage), 4},
             {"DataRootPage", offsetof(TIndexDefinition, DataRootPage), 4},
             {"IndexFlag", offsetof(TIndexDefinition, IndexFlag), 1},
             {"Temporary", offsetof(TIndexDefinition, Temporary), 1},
         })
      members.push_back({name + member.Name, at + member.Offset, member.Width});
  }
  return members;
}

// Every field of the first, a middle and the last leaf of each tree: its type, its key count one
// up and one down, and each link to the page itself, an earlier leaf, 0 and past the file.
std::vector<TTreeDamage> PageDamages(const RepairMatrixOfTreesTest& probe) {
  std::vector<TTreeDamage> cases;
  const TIndexHeader header = probe.IndexHeader();
  const int32_t past = header.NextNewPage + 5;
  for (int32_t slot : {0, 1, 2, 3, DeletedIndexSlot, TextIndexSlot}) {
    const std::vector<int32_t> leaves = probe.Leaves(slot);
    if (leaves.size() < 3) {
      ADD_FAILURE() << "slot " << slot << " has only " << leaves.size() << " leaves";
      continue;
    }
    for (std::size_t which : {std::size_t{0}, leaves.size() / 2, leaves.size() - 1}) {
      const int32_t page = leaves[which];
      const int32_t earlier = leaves[which == 0 ? 0 : which - 1];
      const std::string at = "slot " + std::to_string(slot) + " leaf " + std::to_string(which) + " (page " +
                             std::to_string(page) + "): ";
      auto edit = [page](int32_t offset, int32_t width, int32_t value) {
        return PageBytesDamage(page, offset, width, value);
      };
      constexpr int32_t Left = 3;
      constexpr int32_t Right = 7;
      cases.push_back({at + "page type of an inner page", edit(0, 1, TPage::InnerPageType), "", false});
      cases.push_back({at + "key count one higher", KeyCountDamage(page, 1), "", true});
      cases.push_back({at + "key count one lower", KeyCountDamage(page, -1), "", true});
      for (const auto& [side, offset] : {std::pair<const char*, int32_t>{"right", Right}, {"left", Left}}) {
        // Forward reads follow the right links only.
        const bool forward = offset == Right;
        cases.push_back({at + side + " link to itself", edit(offset, 4, page), "", forward});
        if (earlier != page) cases.push_back({at + side + " link to an earlier leaf", edit(offset, 4, earlier), "", forward});
        cases.push_back({at + side + " link of 0", edit(offset, 4, 0), "", forward});
        cases.push_back({at + side + " link past the file", edit(offset, 4, past), "", forward});
      }
    }
  }
  return cases;
}

TEST_F(RepairSweepTest, EveryDamageOfOneMemberOrPageFieldKeepsEveryRule) {
  std::vector<TTreeDamage> cases = PageDamages(*this);
  for (TTreeDamage& damage : MemberDamages(std::string(Big) + ".DAT", Clean[0], DataMembers(6)))
    cases.push_back(std::move(damage));
  for (TTreeDamage& damage : MemberDamages(std::string(Big) + ".IDX", Clean[1], IndexMembers()))
    cases.push_back(std::move(damage));
  // KESTROVA_REPAIR_SWEEP=full runs every case; any other value runs the cases whose name holds it.
  const char* mode = std::getenv("KESTROVA_REPAIR_SWEEP");
  const std::string only = mode != nullptr && std::string(mode) != "full" ? mode : "";
  const std::size_t step = mode != nullptr ? 1 : 20;
  std::size_t run = 0;
  std::vector<std::string> findings;
  std::string unreadable;
  for (std::size_t i = 0; i < cases.size(); i += step) {
    if (!only.empty() && cases[i].What.find(only) == std::string::npos) continue;
    ++run;
    Unreadable.clear();
    for (const std::string& broken : Sweep(cases[i])) findings.push_back(cases[i].What + ": " + broken);
    if (!Unreadable.empty()) unreadable += cases[i].What + " (" + Unreadable.front() + "); ";
    Restore();
  }
  // The damage that keeps a table from being opened even for verification and repair.
  RecordProperty("refused at the open for verification or repair", unreadable);
  std::string text;
  for (const std::string& finding : findings) text += finding + "\n";
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings in " << run << " of " << cases.size()
                                << " cases:\n" << text;
}

}  // namespace
}  // namespace kestrova::engine_tests
