// Table verification and repair: an intact table, then one damage at a time to the data header
// and its definitions, the index header and its slots, records, keys and BLOB references. Each
// must be named by verification without a byte changing, mended by repair (or named as not
// fixable), and leave the records that survive as they were.
#include <algorithm>
#include <cstring>
#include <functional>

#include "db/engine/blob_file.h"
#include "db/engine/cursor/maintenance_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/index_header.h"
#include "db/engine/page.h"

namespace kestrova::engine_tests {
namespace {

constexpr char League[] = "LEAGUE";

class RepairTest : public TMaintenanceTest {
 protected:
  void SetUp() override {
    TMaintenanceTest::SetUp();
    CreateLeague(League, nullptr, WithTextIndex);
    FillLeague(League, 12, {4, 9});
    Original = Contents(League);
    ASSERT_EQ(Original.size(), 10u);
  }

  TRepairRun Repair(bool verifyOnly, bool force = false, bool fixSignatures = false) {
    return RepairNamed(League, verifyOnly, force, fixSignatures);
  }

  // Damage that keeps the open of verification and repair from reading the table: verification
  // answers false and repair refuses, both naming it, and no byte changes.
  void ExpectNamedAtOpenAndUnchanged() {
    const auto damaged = TableBytes(League);
    TRepairRun verified;
    EXPECT_EQ(RaisedCode([&] { verified = Repair(true); }), 0);
    EXPECT_FALSE(verified.Valid);
    EXPECT_TRUE(verified.Logged("cannot be read for verification: error 8961")) << verified.Text();
    TRepairRun repaired;
    EXPECT_EQ(RaisedCode([&] { repaired = Repair(false); }), 0);
    EXPECT_FALSE(repaired.Valid);
    EXPECT_TRUE(repaired.Logged("cannot be read for repair: error 8961, error cannot be fixed")) << repaired.Text();
    EXPECT_EQ(TableBytes(League), damaged);
  }

  void EditDataHeader(const std::function<void(TDataHeader&)>& edit) {
    std::string bytes = FileBytes("LEAGUE.DAT");
    TDataHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    edit(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    PutFileBytes("LEAGUE.DAT", bytes);
  }

  void EditField(int32_t position, const std::function<void(TFieldDefinition&)>& edit) {
    std::string bytes = FileBytes("LEAGUE.DAT");
    const std::size_t at = DataHeaderSize + static_cast<std::size_t>(FieldDefinitionSize) * (position - 1);
    TFieldDefinition field;
    std::memcpy(&field, bytes.data() + at, sizeof(field));
    edit(field);
    std::memcpy(bytes.data() + at, &field, sizeof(field));
    PutFileBytes("LEAGUE.DAT", bytes);
  }

  void EditIndexHeader(const std::function<void(TIndexHeader&)>& edit) {
    std::string bytes = FileBytes("LEAGUE.IDX");
    TIndexHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    edit(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    PutFileBytes("LEAGUE.IDX", bytes);
  }

  // The first byte of the page a slot's header entry names (its root, or its raw data chain).
  void EditIndexPage(int32_t slot, bool dataRoot, const std::function<void(uint8_t*)>& edit) {
    std::string bytes = FileBytes("LEAGUE.IDX");
    TIndexHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    const int32_t page = dataRoot ? header.Indexes[slot].DataRootPage : header.Indexes[slot].RootPage;
    ASSERT_GT(page, 0) << "slot " << slot << " has no such page";
    const auto at = static_cast<std::size_t>(page) * TPage::PageSize;
    ASSERT_LE(at + TPage::PageSize, bytes.size());
    edit(reinterpret_cast<uint8_t*>(bytes.data() + at));
    PutFileBytes("LEAGUE.IDX", bytes);
  }

  void EditBlobFile(const std::function<void(std::string&)>& edit) {
    std::string bytes = FileBytes("LEAGUE.BLB");
    edit(bytes);
    PutFileBytes("LEAGUE.BLB", bytes);
  }

  // The record at the physical slot, as stored.
  void EditRecord(int32_t recordNumber, const std::function<void(uint8_t*, const TDataCursor&)>& edit) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(League);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    const int32_t size = cursor.GetPhysicalRecordSize();
    const int32_t fields = cursor.GetPhysicalFieldCount();
    std::string bytes = FileBytes("LEAGUE.DAT");
    const std::size_t at = DataHeaderSize + static_cast<std::size_t>(FieldDefinitionSize) * fields +
                           static_cast<std::size_t>(size) * (recordNumber - 1);
    edit(reinterpret_cast<uint8_t*>(bytes.data() + at), cursor);
    cursor.CloseCursor();
    PutFileBytes("LEAGUE.DAT", bytes);
  }

  // The physical slot of the live record with the ID.
  int32_t SlotOf(int32_t id) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(League);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    int32_t found = 0;
    for (int32_t n = 1; n <= cursor.GetPhysicalRecordsUsed() && found == 0; ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(cursor.GetRecord(n, false, 1, record));
      if (TDataCursor::GetRecordID(record->GetRecordBufferPtr()) == id &&
          TDataCursor::GetRecordStatus(record->GetRecordBufferPtr()) == RecordLive)
        found = n;
      cursor.PutRecord(record);
    }
    cursor.CloseCursor();
    return found;
  }

  TLeagueContents Original;
  bool WithTextIndex = false;
};

// The plain league, and the league with a full-text index whose pages must survive the
// header repair's hold on the full-text slot.
class IntactRepairTest : public RepairTest, public ::testing::WithParamInterface<bool> {
 public:
  IntactRepairTest() { WithTextIndex = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(PlainAndTextIndexed, IntactRepairTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TextIndexed" : "Plain");
                         });

TEST_P(IntactRepairTest, AnIntactTableVerifiesWithItsTwoLinesAndRepairsToItself) {
  const auto before = TableBytes(League);
  const TRepairRun verified = Repair(true);
  EXPECT_TRUE(verified.Valid) << verified.Text();
  ASSERT_EQ(verified.Log.size(), 2u) << verified.Text();
  EXPECT_EQ(verified.Log[0].rfind("Verification of table LEAGUE started at ", 0), 0u);
  EXPECT_EQ(verified.Log[1].rfind("Verification of table LEAGUE completed at ", 0), 0u);
  EXPECT_EQ(TableBytes(League), before);
  EXPECT_EQ(verified.Steps.front(), "Verifying headers 0");
  EXPECT_NE(std::find(verified.Steps.begin(), verified.Steps.end(), "Verifying record and BLOB data 100"),
            verified.Steps.end());
  // A repair finds nothing to mend and leaves the table as sound as it found it.
  const TRepairRun repaired = Repair(false);
  EXPECT_TRUE(repaired.Valid) << repaired.Text();
  EXPECT_EQ(repaired.Log.size(), 2u) << repaired.Text();
  EXPECT_EQ(Contents(League), Original);
  EXPECT_TRUE(Repair(true).Valid);
  // A forced rebuild of an intact table logs no index line and still finds it valid.
  const TRepairRun forced = Repair(false, true);
  EXPECT_TRUE(forced.Valid) << forced.Text();
  EXPECT_EQ(forced.Log.size(), 2u) << forced.Text();
  EXPECT_NE(std::find(forced.Steps.begin(), forced.Steps.end(), "Rebuilding indexes 100"), forced.Steps.end());
  EXPECT_EQ(Contents(League), Original);
  EXPECT_TRUE(Repair(true).Valid);
}

// One damage per case: what verification must log, whether repair mends it, and the records
// that repair may lose (by ID) or whose BLOB it must clear.
struct TDamage {
  const char* What;
  std::function<void(RepairTest&)> Apply;
  const char* Expected;
  bool Fixable = true;
  std::vector<int32_t> Lost = {};
  std::vector<std::pair<int32_t, int32_t>> ClearedBlobs = {};
  // Records that repair gives a new ID: (old ID, new ID).
  std::vector<std::pair<int32_t, int32_t>> Moved = {};
};

class RepairMatrixTest : public RepairTest {
 public:
  // Name and Notes are text-indexed: every damage must leave the full-text index whole too.
  RepairMatrixTest() { WithTextIndex = true; }

  using RepairTest::EditDataHeader;
  using RepairTest::EditField;
  using RepairTest::EditIndexHeader;
  using RepairTest::EditIndexPage;
  using RepairTest::EditBlobFile;
  using RepairTest::EditRecord;
  using RepairTest::SlotOf;
  using TMaintenanceTest::FileBytes;
  using TMaintenanceTest::PutFileBytes;

  void Check(const TDamage& damage) {
    SCOPED_TRACE(damage.What);
    damage.Apply(*this);
    const auto damaged = TableBytes(League);
    const TRepairRun verified = Repair(true);
    EXPECT_FALSE(verified.Valid) << verified.Text();
    EXPECT_TRUE(verified.Logged(damage.Expected)) << verified.Text();
    EXPECT_EQ(TableBytes(League), damaged) << "verification changed the files";
    const TRepairRun repaired = Repair(false);
    EXPECT_FALSE(repaired.Valid) << repaired.Text();
    const TRepairRun after = Repair(true);
    EXPECT_EQ(after.Valid, damage.Fixable) << repaired.Text() << "--- after:\n" << after.Text();
    if (!damage.Fixable) return;
    TLeagueContents expected = Original;
    for (int32_t id : damage.Lost) expected.erase(id);
    for (const auto& [from, to] : damage.Moved) {
      expected[to] = expected.at(from);
      expected.erase(from);
    }
    for (const auto& [id, field] : damage.ClearedBlobs) {
      (field == LeagueNotes ? expected[id].Notes : expected[id].Photo).clear();
    }
    EXPECT_EQ(Contents(League), expected);
  }
};

std::vector<TDamage> DamageCases() {
  auto data = [](std::function<void(TDataHeader&)> edit) {
    return [edit](RepairTest& test) { static_cast<RepairMatrixTest&>(test).EditDataHeader(edit); };
  };
  auto field = [](int32_t position, std::function<void(TFieldDefinition&)> edit) {
    return [position, edit](RepairTest& test) { static_cast<RepairMatrixTest&>(test).EditField(position, edit); };
  };
  auto index = [](std::function<void(TIndexHeader&)> edit) {
    return [edit](RepairTest& test) { static_cast<RepairMatrixTest&>(test).EditIndexHeader(edit); };
  };
  auto record = [](int32_t id, std::function<void(uint8_t*, const TDataCursor&)> edit) {
    return [id, edit](RepairTest& test) {
      auto& matrix = static_cast<RepairMatrixTest&>(test);
      matrix.EditRecord(matrix.SlotOf(id), edit);
    };
  };
  auto blobReference = [](int32_t position, int32_t value) {
    return [position, value](uint8_t* bytes, const TDataCursor& cursor) {
      const TFieldDefinition& blob = cursor.FieldDefinitions[static_cast<std::size_t>(position) - 1];
      std::memcpy(bytes + blob.Offset + 1, &value, sizeof(value));
    };
  };
  auto pageType = [](int32_t slot, bool dataRoot, uint8_t type) {
    return [slot, dataRoot, type](RepairTest& test) {
      static_cast<RepairMatrixTest&>(test).EditIndexPage(slot, dataRoot, [type](uint8_t* page) { page[0] = type; });
    };
  };
  auto blob = [](std::function<void(std::string&)> edit) {
    return [edit](RepairTest& test) { static_cast<RepairMatrixTest&>(test).EditBlobFile(edit); };
  };
  // The BLOB header's free chain head and block counter, and a block's link to the next.
  auto putInt = [](std::string& bytes, std::size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
  auto blockAt = [](int32_t number) { return static_cast<std::size_t>(512 + (number - 1) * 64); };
  return {
      {"free chain into a live chain", blob([=](std::string& b) { putInt(b, 9, 1); }),
       "Invalid free block chain in BLOB file"},
      {"free blocks lost", blob([=](std::string& b) { putInt(b, 9, 0); }), "Invalid free block chain in BLOB file"},
      {"BLOB 2-cycle", blob([=](std::string& b) { putInt(b, blockAt(2) + 4, 1); }),
       "Recursive intra-block pointer in BLOB file for physical record # 1"},
      {"BLOB block counter", blob([=](std::string& b) { putInt(b, 13, 100000); }), "BLOB"},
      {"BLOB version", blob([](std::string& b) { b[8] = 4; }), "Invalid version number in BLOB header"},
      {"BLOB block counter below the blocks", blob([=](std::string& b) { putInt(b, 13, 3); }),
       "Physical BLOB block count not correct"},
      {"BLOB free block pointer past the file", blob([=](std::string& b) { putInt(b, 9, 99999); }),
       "Invalid free BLOB block pointer in header"},
      {"negative BLOB free block pointer", blob([=](std::string& b) { putInt(b, 9, -3); }),
       "Invalid free BLOB block pointer in header"},
      {"bytes after the last BLOB block", blob([](std::string& b) { b.append(10, '\x5a'); }),
       "BLOB blocks not aligned on even block size boundaries"},
      {"data version byte", data([](TDataHeader& h) { h.VersionNum = 3; }), "Invalid version number in table header"},
      {"data version byte of 0", data([](TDataHeader& h) { h.VersionNum = 0; }),
       "Invalid version number in table header"},
      {"first 9 bytes of the data header", data([](TDataHeader& h) {
         h.LastUpdateStamp = 0;
         h.BlobBlockSize = 0;
         h.WriteSign = 0;
         h.SortOutput = 0;
         h.VersionNum = 0;
       }),
       "Invalid version number in table header"},
      {"record count", data([](TDataHeader& h) { h.NextNewRecord = h.NextNewRecord + 5; }),
       "Physical record count not correct"},
      {"free record pointer", data([](TDataHeader& h) { h.NextFreeRecord = 9999; }),
       "Invalid next free record pointer"},
      {"last record ID", data([](TDataHeader& h) { h.LastRecordID = 2; }),
       "Invalid next available record ID (auto-increment)"},
      {"record size", data([](TDataHeader& h) { h.RecordSize = h.RecordSize + 1; }),
       "Invalid physical record length in table header"},
      {"BLOB field count", data([](TDataHeader& h) { h.BlobFieldCount = 1; }), "Invalid BLOB field count in table header"},
      {"blank field name", field(2, [](TFieldDefinition& f) { f.Name.Set(""); }),
       "Invalid field name (blank) for field # 2 in table header"},
      {"field name first character", field(3, [](TFieldDefinition& f) { f.Name.Set("3Points"); }),
       "Invalid field name (first character) for field 3Points"},
      {"duplicate field name", field(4, [](TFieldDefinition& f) { f.Name.Set("NAME"); }),
       "Invalid field name (duplicate) for field Name"},
      {"field offset", field(3, [](TFieldDefinition& f) { f.Offset = f.Offset + 3; }),
       "Invalid field offset for field Points"},
      {"field number", field(3, [](TFieldDefinition& f) { f.FieldNo = 9; }), "Invalid field number for field Points"},
      {"field decimals", field(3, [](TFieldDefinition& f) { f.Decimals = 2; }),
       "Invalid field decimals for field Points"},
      {"default value", field(3, [](TFieldDefinition& f) { f.DefaultValue.Set("abc"); }),
       "Invalid default value for field Points"},
      {"size of a number", field(3, [](TFieldDefinition& f) { f.Size = 7; }), "Invalid field length for field Points"},
      {"size byte of a text", field(2, [](TFieldDefinition& f) { f.Size = 30; }),
       "Invalid field length for field Name in table header (30)", false},
      {"unknown type", field(3, [](TFieldDefinition& f) { f.DataType = dtUnknown; }),
       "Invalid field data type (Unknown) for field Points", false},
      {"truncated record", [](RepairTest& test) {
         auto& matrix = static_cast<RepairMatrixTest&>(test);
         std::string bytes = matrix.FileBytes("LEAGUE.DAT");
         bytes.resize(bytes.size() - 10);
         matrix.PutFileBytes("LEAGUE.DAT", bytes);
       },
       "Physical records not aligned on even record size boundaries", true, {12}},
      {"index version byte", index([](TIndexHeader& h) { h.VersionNum = 4; }), "Invalid version number in index header"},
      {"index count", index([](TIndexHeader& h) { h.IndexCount = 200; }), "Invalid index count of 200 in index header"},
      {"page count", index([](TIndexHeader& h) { h.NextNewPage = 100000; }), "Invalid page count in index header"},
      {"record count of the index", index([](TIndexHeader& h) { h.RecordCount = 3; }),
       "Indexes do not match record data and are invalid"},
      {"index name", index([](TIndexHeader& h) { h.Indexes[1].Name.Set("1ByPoints"); }),
       "Invalid index name for index 1ByPoints"},
      {"duplicate index name", index([](TIndexHeader& h) { h.Indexes[3].Name.Set("BYPOINTS"); }),
       "Duplicate index name for index"},
      {"primary slot name", index([](TIndexHeader& h) { h.Indexes[0].Name.Set("Primary"); }),
       "Verification of table LEAGUE completed"},
      {"key size", index([](TIndexHeader& h) { h.Indexes[2].KeySize = 40; }), "Invalid key size of 40 for index ByTeamName"},
      {"key field count", index([](TIndexHeader& h) { h.Indexes[2].KeyFieldCount = 5; }),
       "Invalid key field count of 5 for index ByTeamName"},
      {"unknown key field", index([](TIndexHeader& h) { h.Indexes[1].KeyFields[0] = 77; }),
       "Invalid field number 77 in index ByPoints"},
      {"BLOB key field", index([](TIndexHeader& h) { h.Indexes[3].KeyFields[0] = 5; }),
       "Invalid field number 5 in index ByName"},
      {"BLOB key field of the primary index", index([](TIndexHeader& h) { h.Indexes[0].KeyFields[0] = 5; }),
       "Invalid field number 5 in index "},
      {"binary BLOB in the full-text index",
       index([](TIndexHeader& h) { h.Indexes[TextIndexSlot].KeyFields[1] = LeaguePhoto; }),
       "Invalid field number 6 in index Sys Text"},
      {"full-text key field count", index([](TIndexHeader& h) { h.Indexes[TextIndexSlot].KeyFieldCount = 7; }),
       "Invalid key field count of 7 for index Sys Text"},
      {"full-text root page", index([](TIndexHeader& h) { h.Indexes[TextIndexSlot].RootPage = 99999; }),
       "Invalid root page pointer for index Sys Text"},
      {"unknown page type", pageType(1, false, 9), "Indexes do not match record data and are invalid"},
      {"leaf root typed as a root with children", pageType(2, false, TPage::RootPageType),
       "Indexes do not match record data and are invalid"},
      {"tree root typed as a raw page", pageType(3, false, TPage::RawPageType),
       "Indexes do not match record data and are invalid"},
      {"primary root typed as a leaf below a root", pageType(0, false, TPage::LeafPageType),
       "Indexes do not match record data and are invalid"},
      {"full-text page type", pageType(TextIndexSlot, false, 9), "Indexes do not match record data and are invalid"},
      {"full-text root typed as a raw page", pageType(TextIndexSlot, false, TPage::RawPageType),
       "Indexes do not match record data and are invalid"},
      {"text parameters page typed as a leaf", pageType(TextIndexSlot, true, TPage::LeafPageType),
       "Invalid or corrupt text indexing parameters in index"},
      {"root page", index([](TIndexHeader& h) { h.Indexes[1].RootPage = 99999; }),
       "Invalid root page pointer for index ByPoints"},
      {"compression", index([](TIndexHeader& h) { h.Indexes[1].Compression = 9; }),
       "Invalid key compression of 9 for index ByPoints"},
      {"record ID 0", record(5, [](uint8_t* bytes, const TDataCursor&) { TDataCursor::PutRecordID(bytes, 0); }),
       "Logical record ID for physical record # 5 is invalid", true, {}, {}, {{5, 13}}},
      {"repeated record ID", record(6, [](uint8_t* bytes, const TDataCursor&) { TDataCursor::PutRecordID(bytes, 5); }),
       "Logical record ID for physical record # 6 is invalid", true, {}, {}, {{6, 13}}},
      {"duplicate unique key", record(7, [](uint8_t* bytes, const TDataCursor& cursor) {
         // Record 7 takes record 3's name and team, which ByTeamName keeps unique.
         const TFieldDefinition& name = cursor.FieldDefinitions[1];
         const TFieldDefinition& team = cursor.FieldDefinitions[3];
         std::memset(bytes + name.Offset + 1, 0, name.PhysicalSize);
         std::memcpy(bytes + name.Offset + 1, "Player3", 7);
         std::memset(bytes + team.Offset + 1, 0, team.PhysicalSize);
         std::memcpy(bytes + team.Offset + 1, "T3", 2);
       }),
       "Indexes do not match record data and are invalid", true, {7}},
      {"BLOB reference past the file", record(1, blobReference(LeagueNotes, 99999)),
       "Invalid BLOB offset into BLOB file for physical record #", true, {}, {{1, LeagueNotes}}},
      {"BLOB reference into another chain", record(2, blobReference(LeaguePhoto, 1)),
       "Invalid intra-block pointer in BLOB file for physical record # 2", true, {}, {{2, LeaguePhoto}}},
  };
}

TEST_F(RepairMatrixTest, EachDamageIsNamedByVerificationAndMendedByRepair) {
  const auto clean = TableBytes(League);
  for (const TDamage& damage : DamageCases()) {
    Check(damage);
    // The next case starts from the intact table.
    PutFileBytes("LEAGUE.DAT", clean[0]);
    PutFileBytes("LEAGUE.IDX", clean[1]);
    PutFileBytes("LEAGUE.BLB", clean[2]);
  }
}

// With signatures taken over (as an upgrade repairs), a reference into another record's chain
// would pass the chain check; the block belongs to the record that claimed it first.
TEST_F(RepairTest, ABlockTwoRecordsClaimStaysWithTheFirst) {
  int32_t notesBlock = 0;
  EditRecord(SlotOf(1), [&](uint8_t* bytes, const TDataCursor& cursor) {
    std::memcpy(&notesBlock, bytes + cursor.FieldDefinitions[LeagueNotes - 1].Offset + 1, sizeof(notesBlock));
  });
  ASSERT_GT(notesBlock, 0);
  EditRecord(SlotOf(2), [&](uint8_t* bytes, const TDataCursor& cursor) {
    std::memcpy(bytes + cursor.FieldDefinitions[LeaguePhoto - 1].Offset + 1, &notesBlock, sizeof(notesBlock));
  });
  const TRepairRun verified = Repair(true, false, true);
  EXPECT_FALSE(verified.Valid);
  EXPECT_TRUE(verified.Logged("Invalid intra-block pointer in BLOB file for physical record # 2")) << verified.Text();
  Repair(false, false, true);
  EXPECT_TRUE(Repair(true).Valid);
  TLeagueContents expected = Original;
  expected[2].Photo.clear();
  EXPECT_EQ(Contents(League), expected);
}

TEST_F(RepairTest, DuplicateFieldNamesGetANameThatPassesEveryRule) {
  EditField(4, [](TFieldDefinition& f) { f.Name.Set("NAME"); });
  Repair(false);
  TDataCursor cursor(&Directory);
  cursor.SetTableName(League);
  cursor.OpenCursor();
  EXPECT_EQ(cursor.FieldDefinitions[1].Name.Get(), "_2Name");
  EXPECT_EQ(cursor.FieldDefinitions[3].Name.Get(), "NAME");
}

TEST_F(RepairTest, AHeaderOfAnotherVersionIsRepairedOnlyWhenTheVersionIsAllThatIsWrong) {
  const auto clean = TableBytes(League);
  const std::pair<const char*, std::function<void()>> damages[] = {
      {"data header", [&] {
         EditDataHeader([](TDataHeader& h) {
           h.VersionNum = 4;
           h.RecordSize = h.RecordSize + 1;
         });
       }},
      {"BLOB header", [&] {
         EditBlobFile([](std::string& b) {
           b[8] = 4;
           const int32_t blocks = 100000;
           std::memcpy(b.data() + 13, &blocks, sizeof(blocks));
         });
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    damage();
    const auto damaged = TableBytes(League);
    TRepairRun run;
    EXPECT_EQ(RaisedCode([&] { run = Repair(false); }), QORVEX_OLDVERSION);
    EXPECT_EQ(TableBytes(League), damaged);
    PutFileBytes("LEAGUE.DAT", clean[0]);
    PutFileBytes("LEAGUE.IDX", clean[1]);
    PutFileBytes("LEAGUE.BLB", clean[2]);
  }
}

// An index file that lost its header (cut short of it, as a power cut can leave a file, or a
// header of zeros) holds nothing the records do not: verification names it, changing no byte, and
// repair makes the index file anew from the records, as the open makes a missing one (no index
// but the system ones), every record and BLOB as it was.
TEST_F(RepairMatrixTest, AnIndexFileThatLostItsHeaderIsMadeAnewFromTheRecords) {
  const auto clean = TableBytes(League);
  const std::pair<const char*, std::function<std::string(std::string)>> damages[] = {
      {"no bytes", [](const std::string&) { return std::string(); }},
      {"100 bytes", [](const std::string& bytes) { return bytes.substr(0, 100); }},
      {"half a header", [](const std::string& bytes) { return bytes.substr(0, IndexHeaderSize / 2); }},
      {"a header of zeros", [](std::string bytes) {
         std::fill_n(bytes.begin(), IndexHeaderSize, '\0');
         return bytes;
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    PutFileBytes("LEAGUE.IDX", damage(clean[1]));
    const auto damaged = TableBytes(League);
    const TRepairRun verified = Repair(true);
    EXPECT_FALSE(verified.Valid);
    EXPECT_TRUE(verified.Logged("Index header cannot be read, index definitions lost")) << verified.Text();
    EXPECT_EQ(TableBytes(League), damaged) << "verification changed the files";
    const TRepairRun repaired = Repair(false);
    EXPECT_TRUE(repaired.Logged("Index header cannot be read, index definitions lost, error fixed"))
        << repaired.Text();
    const TRepairRun after = Repair(true);
    EXPECT_TRUE(after.Valid) << after.Text();
    EXPECT_EQ(Contents(League), Original);
    TDataCursor cursor(&Directory);
    cursor.SetTableName(League);
    cursor.OpenCursor();
    EXPECT_TRUE(cursor.GetNoPrimaryIndex());
    EXPECT_EQ(cursor.GetIndexCount(), 0);
    cursor.CloseCursor();
    PutFileBytes("LEAGUE.DAT", clean[0]);
    PutFileBytes("LEAGUE.IDX", clean[1]);
    PutFileBytes("LEAGUE.BLB", clean[2]);
  }
}

// Damage that keeps even the open for verification from reading the table is a finding, not an
// error: verification answers false and repair refuses, both naming it, and nothing changes.
TEST_F(RepairTest, DefinitionsThatCannotBeReadAreRefused) {
  for (uint16_t count : {uint16_t{1025}, uint16_t{60000}}) {
    SCOPED_TRACE(count);
    EditDataHeader([count](TDataHeader& h) { h.FieldCount = count; });
    ExpectNamedAtOpenAndUnchanged();
  }
}

// A table that is not encrypted stores no password, and opening reads it as one whatever its
// password length byte holds: verification names that byte instead of refusing to read the
// table, and repair clears it, every record and index as they were.
TEST_F(RepairMatrixTest, ADamagedPasswordLengthIsNamedAndMended) {
  const auto clean = TableBytes(League);
  for (const int length : {1, 2, 3, 7, 14, 15, 16, 128, 255}) {
    const std::string expected = "Invalid password length of " + std::to_string(length) + " in table header";
    Check({expected.c_str(), [this, length](RepairTest&) {
             EditDataHeader([length](TDataHeader& h) { h.Password.Length = static_cast<uint8_t>(length); });
             // Opening reads it whole, without a password.
             EXPECT_EQ(Contents(League), Original);
           },
           expected.c_str()});
    const std::string repaired = FileBytes("LEAGUE.DAT");
    EXPECT_EQ(repaired[87], 0) << length;
    EXPECT_EQ(repaired[86], 0) << length;
    PutFileBytes("LEAGUE.DAT", clean[0]);
    PutFileBytes("LEAGUE.IDX", clean[1]);
    PutFileBytes("LEAGUE.BLB", clean[2]);
  }
}

// An Encrypted byte set on a table whose definitions read as they are stored contradicts the
// table: read as it stands it would have every file unscrambled into garbage. Verification names
// it and repair clears it, with a password length that came with it.
TEST_F(RepairMatrixTest, AnEncryptedByteOnATableWithoutAPasswordIsNamedAndMended) {
  const auto clean = TableBytes(League);
  struct TCase {
    int Encrypted;
    int Length;
    std::string Expected;
  };
  const TCase cases[] = {
      {1, 0, "Invalid encrypted flag of 1 in table header"},
      {2, 0, "Invalid encrypted flag of 2 in table header"},
      {255, 0, "Invalid encrypted flag of 255 in table header"},
      {2, 5, "Invalid password length of 5 in table header"},
  };
  for (const TCase& c : cases) {
    Check({c.Expected.c_str(), [this, c](RepairTest&) {
             EditDataHeader([c](TDataHeader& h) {
               h.Encrypted = static_cast<uint8_t>(c.Encrypted);
               h.Password.Length = static_cast<uint8_t>(c.Length);
             });
           },
           c.Expected.c_str()});
    const std::string repaired = FileBytes("LEAGUE.DAT");
    EXPECT_EQ(repaired[86], 0) << c.Expected;
    EXPECT_EQ(repaired[87], 0) << c.Expected;
    PutFileBytes("LEAGUE.DAT", clean[0]);
    PutFileBytes("LEAGUE.IDX", clean[1]);
    PutFileBytes("LEAGUE.BLB", clean[2]);
  }
  // Without a password no opening reads it: it says the header is damaged, not that the table
  // is of an older version.
  EditDataHeader([](TDataHeader& h) { h.Encrypted = 1; });
  EXPECT_EQ(RaisedCode([&] { Contents(League); }), QORVEX_HEADERCORRUPT);
  PutFileBytes("LEAGUE.DAT", clean[0]);
  // A table whose header is of an older version keeps the judgement of its version.
  EditDataHeader([](TDataHeader& h) {
    h.VersionNum = 4;
    h.Encrypted = 1;
  });
  const auto older = TableBytes(League);
  EXPECT_EQ(RaisedCode([&] { Repair(true); }), QORVEX_OLDVERSION);
  EXPECT_EQ(RaisedCode([&] { Repair(false); }), QORVEX_OLDVERSION);
  EXPECT_EQ(TableBytes(League), older);
}

// An encrypted table whose Encrypted byte is damaged still reads whole unscrambled, with its
// password: verification names the byte and repair puts it back, asking for the password as
// any opening does. Its password length lost, no password can open it: a finding, nothing
// changed.
TEST_F(RepairTest, ADamagedEncryptedByteOfAnEncryptedTableIsMendedWithItsPassword) {
  constexpr char Vault[] = "VAULT";
  Session.AddPassword("opensesame");
  CreateLeague(Vault, nullptr, true, "opensesame");
  FillLeague(Vault, 12, {4, 9});
  const TLeagueContents original = Contents(Vault);
  ASSERT_EQ(original, Original);
  const auto clean = TableBytes(Vault);
  auto editHeader = [&](const std::function<void(TDataHeader&)>& edit) {
    std::string bytes = clean[0];
    TDataHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    edit(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    PutFileBytes("VAULT.DAT", bytes);
  };
  for (const int stored : {0, 2, 9, 255}) {
    SCOPED_TRACE(stored);
    editHeader([stored](TDataHeader& h) { h.Encrypted = static_cast<uint8_t>(stored); });
    const auto damaged = TableBytes(Vault);
    const std::string expected = "Invalid encrypted flag of " + std::to_string(stored) + " in table header";
    // Without its password the table is not read, damaged or not.
    Session.DeleteAllPasswords();
    EXPECT_EQ(RaisedCode([&] { RepairNamed(Vault, true); }), QORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(RaisedCode([&] { RepairNamed(Vault, false); }), QORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(TableBytes(Vault), damaged);
    Session.AddPassword("opensesame");
    const TRepairRun verified = RepairNamed(Vault, true);
    EXPECT_FALSE(verified.Valid);
    EXPECT_TRUE(verified.Logged(expected)) << verified.Text();
    EXPECT_EQ(TableBytes(Vault), damaged);
    const TRepairRun repaired = RepairNamed(Vault, false);
    EXPECT_FALSE(repaired.Valid);
    EXPECT_TRUE(repaired.Logged(expected + ", error fixed")) << repaired.Text();
    const TRepairRun after = RepairNamed(Vault, true);
    EXPECT_TRUE(after.Valid) << after.Text();
    EXPECT_EQ(FileBytes("VAULT.DAT")[86], 1);
    EXPECT_EQ(Contents(Vault), original);
    PutFileBytes("VAULT.DAT", clean[0]);
    PutFileBytes("VAULT.IDX", clean[1]);
    PutFileBytes("VAULT.BLB", clean[2]);
  }
  editHeader([](TDataHeader& h) { h.Password.Length = 0; });
  const auto lost = TableBytes(Vault);
  EXPECT_EQ(RaisedCode([&] { Contents(Vault); }), QORVEX_HEADERCORRUPT);
  TRepairRun verified;
  EXPECT_EQ(RaisedCode([&] { verified = RepairNamed(Vault, true); }), 0);
  EXPECT_FALSE(verified.Valid);
  EXPECT_TRUE(verified.Logged("cannot be read for verification: error 8961")) << verified.Text();
  TRepairRun repaired;
  EXPECT_EQ(RaisedCode([&] { repaired = RepairNamed(Vault, false); }), 0);
  EXPECT_FALSE(repaired.Valid);
  EXPECT_TRUE(repaired.Logged("cannot be read for repair: error 8961, error cannot be fixed")) << repaired.Text();
  EXPECT_EQ(TableBytes(Vault), lost);
}

TEST_F(RepairTest, ALowLastRecordIdIsRaisedBeforeAnyRecordGetsANewId) {
  EditDataHeader([](TDataHeader& h) { h.LastRecordID = 1; });
  EditRecord(SlotOf(3), [](uint8_t* bytes, const TDataCursor&) { TDataCursor::PutRecordID(bytes, 0); });
  Repair(false);
  const TLeagueContents contents = Contents(League);
  ASSERT_EQ(contents.size(), Original.size());
  // Record 3 took an ID above every ID in use, none of the others changed.
  EXPECT_EQ(contents.count(13), 1u);
  EXPECT_EQ(contents.at(13), Original.at(3));
  for (const auto& [id, row] : Original) {
    if (id != 3) {
      EXPECT_EQ(contents.at(id), row);
    }
  }
  EXPECT_TRUE(Repair(true).Valid);
}

}  // namespace
}  // namespace kestrova::engine_tests
