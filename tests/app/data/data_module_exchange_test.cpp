// The bracket exchange: export of a player's saved bracket to a ".KVX" file and its import into
// a player's bracket, with the files compared byte for byte with an encoder of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/data/data_module_fixture.h"
#include "app/kvx_file_encoder.h"
#include "db/engine/data_header.h"
#include "platform/io/file_system.h"

namespace kestrova::app_tests {
namespace {

using Bytes = std::vector<uint8_t>;

// Where a data file's header keeps the sign of a save under way.
constexpr std::size_t WriteSignOffset = offsetof(TDataHeader, WriteSign);

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TPicks ToPicks(const std::vector<int32_t>& picks) {
  TPicks result{};
  for (size_t i = 0; i < result.size(); ++i) result[i] = picks[i];
  return result;
}

Bytes Encoded(const std::string& name, std::optional<int32_t> tiePoints, const std::vector<int32_t>& picks) {
  TKvxEncoder encoder;
  encoder.Encode(KvxExchangeFields(), {KvxRecord(name, tiePoints, picks)});
  return encoder.Bytes;
}

class ExchangeTest : public TDataModuleTest {
 protected:
  // A tournament with one pool player whose bracket row is current in edit state, as the bracket
  // editor leaves it after the player was chosen.
  void Prepare(bool playIn, int32_t region, const std::string& playerName, std::optional<int32_t> tiePoints,
               const TPicks& picks) {
    TdmodMain& m = Start();
    OpenTables();
    TourneyId = AddTourney("Pool", {1, 1, 2, 3, 5, 7, 10}, playIn, region);
    m.AddPseudoPlayers(TourneyId);
    OpenTourney(TourneyId, playIn);
    PlayerId = AddPlayer(TourneyId, playerName);
    AddPicks(TourneyId, PlayerId, "P", picks);
    ChoosePlayer(PlayerId);
    if (tiePoints) {
      m.tblPicks2->FieldByName("TiePoints").SetAsInteger(*tiePoints);
      m.tblPicks2->Post();
      m.tblPicks2->Edit();
    }
  }

  // Makes the player the current row of Players and its bracket the current, edited row of Picks2.
  void ChoosePlayer(int32_t playerId) {
    TdmodMain& m = *Module;
    m.tblPlayers->SetFiltered(false);
    m.tblPlayers->SetFilter("Id = " + std::to_string(playerId));
    m.tblPlayers->SetFiltered(true);
    m.tblPlayers->First();
    if (m.tblPicks2->State() == dsEdit) m.tblPicks2->Cancel();
    m.tblPicks2->SetFiltered(false);
    m.tblPicks2->SetFilter("(TourneyId = " + std::to_string(TourneyId) + ") AND (PlayerId = " + std::to_string(playerId) +
                           ")");
    m.tblPicks2->SetFiltered(true);
    m.tblPicks2->First();
    ASSERT_FALSE(m.tblPicks2->Eof());
    m.tblPicks2->Edit();
  }

  // Every value of the current Picks2 row, as text.
  std::vector<std::string> RowValues() {
    std::vector<std::string> values;
    TQORVEXTable& table = *Module->tblPicks2;
    for (int i = 0; i < table.FieldCount(); ++i) {
      const TField& field = table.Fields()[i];
      values.push_back(field.IsNull() ? "(null)" : field.AsString());
    }
    return values;
  }

  // The stored row of the player, read by a query.
  std::vector<std::string> StoredRow(int32_t playerId) {
    const auto rows = Select("SELECT * FROM Picks2 WHERE PlayerId = " + std::to_string(playerId));
    return rows.empty() ? std::vector<std::string>{} : rows.front();
  }

  void ExpectWorkingSetsClosed() {
    EXPECT_FALSE(Module->memPicks->Active());
    EXPECT_FALSE(Module->memPicks->Persistent());
    EXPECT_FALSE(Module->memPicksImp->Active());
    EXPECT_FALSE(Module->memPicksImp->Persistent());
  }

  int32_t TourneyId = 0;
  int32_t PlayerId = 0;
};

// A seven-character name, a tie-break of 150 and no play-in game: 2920 bytes with the index list
// at 2565, the data-type header at 2567 and the records at 2705, one record of 213 bytes.
TEST_F(ExchangeTest, ExportOfTheKnownBracketIsByteForByte) {
  const std::vector<int32_t> picks = KvxBracket(false);
  Prepare(false, 1, "Abcdefg", 150, ToPicks(picks));
  ASSERT_TRUE(Module->ExportPicks());
  EXPECT_EQ(Prompter.Messages().back(),
            "File \"Abcdefg.KVX\" was created --\nSend this file to your Kestrova administrator.");
  const Bytes bytes = ReadFile(Pool.File("Abcdefg.KVX"));
  ASSERT_EQ(bytes.size(), 2920u);
  EXPECT_EQ(bytes, Encoded("Abcdefg", 150, picks));
  EXPECT_EQ((Bytes{bytes[2565], bytes[2566]}), (Bytes{0x01, 0x00}));
  EXPECT_EQ((Bytes{bytes[2567], bytes[2568], bytes[2569]}), (Bytes{0x01, 0x02, 67}));
  EXPECT_EQ(bytes[2705], 0x01);
  EXPECT_EQ(bytes[2706], 0x01);
  EXPECT_EQ(bytes[2706 + 212], 0x00);
  ExpectWorkingSetsClosed();
}

TEST_F(ExchangeTest, ExportOfAPlayInBracketIsByteForByte) {
  const std::vector<int32_t> picks = KvxBracket(true, 34);
  Prepare(true, 3, "Play In Fan", 77, ToPicks(picks));
  ASSERT_TRUE(Module->ExportPicks());
  EXPECT_EQ(ReadFile(Pool.File("Play_In_Fan.KVX")), Encoded("Play In Fan", 77, picks));
}

TEST_F(ExchangeTest, ExportWritesMinusOneWithoutPlayInWhateverTheRowHolds) {
  std::vector<int32_t> picks = KvxBracket(false);
  picks[0] = 0;  // an old row that never held -1
  Prepare(false, 1, "Abcdefg", 150, ToPicks(picks));
  ASSERT_TRUE(Module->ExportPicks());
  picks[0] = -1;
  EXPECT_EQ(ReadFile(Pool.File("Abcdefg.KVX")), Encoded("Abcdefg", 150, picks));
}

TEST_F(ExchangeTest, ExportWithABlankPickWritesNothing) {
  struct Case {
    bool PlayIn;
    int32_t Game;
  };
  for (const Case c : {Case{false, 63}, Case{false, 1}, Case{true, 0}}) {
    std::vector<int32_t> picks = KvxBracket(c.PlayIn);
    picks[static_cast<size_t>(c.Game)] = 0;
    Prepare(c.PlayIn, 1, "Blank", 10, ToPicks(picks));
    EXPECT_FALSE(Module->ExportPicks());
    EXPECT_EQ(Prompter.Messages().back(), "Blank Pick detected -- please fill out ENTIRE bracket first!");
    EXPECT_FALSE(std::filesystem::exists(Pool.File("Blank.KVX")));
    ExpectWorkingSetsClosed();
    Stop();
  }
}

TEST_F(ExchangeTest, ExportOfADamagedBracketIsRefused) {
  std::vector<int32_t> picks = KvxBracket(false);
  picks[40] = 3;  // a winner that never played in game 40
  Prepare(false, 1, "Damaged", 10, ToPicks(picks));
  EXPECT_FALSE(Module->ExportPicks());
  EXPECT_EQ(Prompter.Messages().back().rfind("This bracket cannot be exported: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(Pool.File("Damaged.KVX")));
}

TEST_F(ExchangeTest, ANameWithSlashesStaysInTheWorkingDirectory) {
  Prepare(false, 1, "../a/b c", 5, ToPicks(KvxBracket(false)));
  ASSERT_TRUE(Module->ExportPicks());
  EXPECT_TRUE(std::filesystem::exists(Pool.File(".._a_b_c.KVX")));
  EXPECT_EQ(Prompter.Messages().back(),
            "File \".._a_b_c.KVX\" was created --\nSend this file to your Kestrova administrator.");
}

TEST_F(ExchangeTest, AnAccentedNameGivesAUtf8FileNameThatImportsAgain) {
  Prepare(false, 1, "Jos\xE9", 5, ToPicks(KvxBracket(false)));
  ASSERT_TRUE(Module->ExportPicks());
  const std::string path = Pool.File("Jos\xC3\xA9.KVX");
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Prompter.Messages().back(),
            "File \"Jos\xE9.KVX\" was created --\nSend this file to your Kestrova administrator.");
  EXPECT_TRUE(Module->ImportPicks(path));
}

// A pool folder may be named in any script: export and import work there as anywhere, and the
// messages name the folder as far as their character set holds it, never its UTF-8 bytes read one
// by one.
TEST_F(ExchangeTest, APoolFolderNamedPastAsciiExportsAndImports) {
  const struct {
    const char* Folder;
    const char* Shown;
  } folders[] = {
      {"Caf\xC3\xA9 \xC3\xB6", "Caf\xE9 \xF6"},
      {"\xD1\x8E\xD0\xBB\xD0\xB8\xD1\x8F-\xE6\x9D\xB1", "?\?\?\?-?"},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.Shown);
    const std::string folder = Pool.File(f.Folder);
    std::filesystem::create_directory(folder);
    Stop();
    ::Session().SetActive(false);
    std::filesystem::current_path(folder);
    Prepare(false, 1, "Sender", 5, ToPicks(KvxBracket(false)));
    ASSERT_TRUE(Module->ExportPicks());
    EXPECT_EQ(ReadFile(folder + "/Sender.KVX"), Encoded("Sender", 5, KvxBracket(false)));
    const std::string shown = FsPathAsText(Pool.Path()) + "/" + f.Shown;
    EXPECT_TRUE(Module->ImportPicks(folder + "/Sender.KVX"));
    EXPECT_EQ(Prompter.Messages().back(), "KVX File \"" + shown + "/Sender.KVX\" loaded successfully!");
    EXPECT_FALSE(Module->ImportPicks(folder + "/Gone.KVX"));
    EXPECT_EQ(Prompter.Messages().back(), "No valid records found in \"" + shown + "/Gone.KVX\"");
    // A file the file system refuses is named alike by the import and by the system's reason.
    std::filesystem::create_directory(folder + "/Folder.KVX");
    EXPECT_FALSE(Module->ImportPicks(folder + "/Folder.KVX"));
    const std::string refusal = Prompter.Messages().back();
    EXPECT_EQ(refusal, "IMPORT ERROR [" + shown + "/Folder.KVX]: Cannot open file \"" + shown +
                           "/Folder.KVX\". Is a directory");
    ExpectWorkingSetsClosed();
  }
}

TEST_F(ExchangeTest, ASecondExportReplacesTheFile) {
  Prepare(false, 1, "Abcdefg", 150, ToPicks(KvxBracket(false)));
  ASSERT_TRUE(Module->ExportPicks());
  Module->tblPicks2->FieldByName("TiePoints").SetAsInteger(151);  // the edit counts, unposted
  ASSERT_TRUE(Module->ExportPicks());
  EXPECT_EQ(ReadFile(Pool.File("Abcdefg.KVX")), Encoded("Abcdefg", 151, KvxBracket(false)));
}

// An export over a player's file of mode 0600 or 0640 keeps the mode (and the owner and group,
// for a process that may give them); over a link it replaces the file the link leads to and
// keeps the link; a new file gets the mode a plain create gives.
TEST_F(ExchangeTest, AnExportKeepsTheFilesModeAndLink) {
  const std::vector<int32_t> picks = KvxBracket(false);
  Prepare(false, 1, "Abcdefg", 150, ToPicks(picks));
  const std::string path = Pool.File("Abcdefg.KVX");
  const std::string sent = Pool.File("sent/Abcdefg.KVX");
  std::filesystem::create_directories(Pool.File("sent"));
  const bool root = ::getuid() == 0;
  for (const bool throughLink : {false, true}) {
    if (throughLink) {
      std::filesystem::remove(path);
      std::filesystem::create_symlink("sent/Abcdefg.KVX", path);
    }
    const std::string file = throughLink ? sent : path;
    for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640)}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (throughLink ? ", through a link" : ""));
      WriteFile(file, Encoded("Abcdefg", 99, picks));
      if (root) {
        ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
      }
      std::filesystem::permissions(file, mode);
      ASSERT_TRUE(Module->ExportPicks());
      EXPECT_EQ(ReadFile(file), Encoded("Abcdefg", 150, picks));
      EXPECT_EQ(std::filesystem::status(file).permissions(), mode);
      TFsStat info;
      ASSERT_EQ(FsStat(file, info), 0);
      if (root) {
        EXPECT_EQ(std::to_string(info.Owner) + ":" + std::to_string(info.Group), "4321:8765");
      }
      EXPECT_EQ(std::filesystem::is_symlink(path), throughLink);
    }
  }
  EXPECT_EQ(std::filesystem::read_symlink(path), "sent/Abcdefg.KVX");
  std::filesystem::remove(path);
  const mode_t mask = ::umask(027);
  const bool exported = Module->ExportPicks();
  ::umask(mask);
  ASSERT_TRUE(exported);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST_F(ExchangeTest, ExportThenImportGivesTheSameRowForAnotherPlayer) {
  for (const bool playIn : {false, true}) {
    const std::vector<int32_t> picks = KvxBracket(playIn, 50);
    Prepare(playIn, 4, "Sender", std::nullopt, ToPicks(picks));
    ASSERT_TRUE(Module->ExportPicks());
    const int32_t other = AddPlayer(TourneyId, "Receiver");
    AddPicks(TourneyId, other, "P", TPicks{});
    ChoosePlayer(other);
    Module->tblPicks2->FieldByName("TiePoints").SetAsInteger(99);
    ASSERT_TRUE(Module->ImportPicks(Pool.File("Sender.KVX")));
    EXPECT_EQ(Prompter.Messages().back(),
              "KVX File \"" + FsPathAsText(Pool.File("Sender.KVX")) + "\" loaded successfully!");
    EXPECT_EQ(Module->tblPicks2->State(), dsEdit);
    const std::vector<std::string> stored = StoredRow(other);
    const std::vector<std::string> sent = StoredRow(PlayerId);
    ASSERT_EQ(stored.size(), sent.size());
    EXPECT_TRUE(Module->tblPicks2->FieldByName("TiePoints").IsNull());  // a null tie-break travels as null
    for (int game = 0; game < 64; ++game) {
      EXPECT_EQ(Module->tblPicks2->FieldByName("g" + std::to_string(game)).AsInteger(), picks[static_cast<size_t>(game)]);
    }
    EXPECT_EQ(Module->tblPicks2->FieldByName("PlayerId").AsInteger(), other);
    EXPECT_EQ(Module->tblPicks2->FieldByName("PlayerType").AsString(), "P");
    ExpectWorkingSetsClosed();
    Stop();
  }
}

TEST_F(ExchangeTest, AMissingFileHasNoRecords) {
  Prepare(false, 1, "Abcdefg", 150, ToPicks(KvxBracket(false)));
  EXPECT_FALSE(Module->ImportPicks(Pool.File("Gone.KVX")));
  EXPECT_EQ(Prompter.Messages().back(),
            "No valid records found in \"" + FsPathAsText(Pool.File("Gone.KVX")) + "\"");
  ExpectWorkingSetsClosed();
}

TEST_F(ExchangeTest, AFileWithoutRecordsHasNoRecords) {
  Prepare(false, 1, "Abcdefg", 150, ToPicks(KvxBracket(false)));
  TKvxEncoder encoder;
  encoder.Encode(KvxExchangeFields(), {});
  WriteFile(Pool.File("Empty.KVX"), encoder.Bytes);
  EXPECT_FALSE(Module->ImportPicks(Pool.File("Empty.KVX")));
  EXPECT_EQ(Prompter.Messages().back(),
            "No valid records found in \"" + FsPathAsText(Pool.File("Empty.KVX")) + "\"");
}

// Files that are no exchange file of this tournament are refused with the import's error message,
// and the player's row keeps every value, stored and pending.
TEST_F(ExchangeTest, BadFilesLeaveThePlayersRowAsItWas) {
  struct Case {
    const char* Name;
    Bytes File;
  };
  std::vector<Case> cases;
  const std::vector<int32_t> good = KvxBracket(false);
  auto withField = [&](const char* name, auto change) {
    std::vector<TKvxField> fields = KvxExchangeFields();
    std::vector<TKvxValue> record = KvxRecord("Other", 1, good);
    change(fields, record);
    TKvxEncoder encoder;
    encoder.Encode(fields, {record});
    cases.push_back({name, encoder.Bytes});
  };
  withField("PlayerId instead of a pick", [](auto& f, auto&) { f[10].Name = "PlayerId"; });
  withField("an extra field", [](auto& f, auto& r) {
    f.push_back({"TourneyId", "Integer", 0, 10, 3});
    r.push_back(TKvxValue::Int(5));
  });
  withField("a field less", [](auto& f, auto& r) {
    f.pop_back();
    r.pop_back();
  });
  withField("a pick as text", [](auto& f, auto& r) {
    f[20] = {f[20].Name, "String", 5, 5, 1};
    r[20] = TKvxValue::Str("17");
  });
  auto withPick = [&](const char* name, int game, std::optional<int32_t> pick) {
    std::vector<TKvxValue> record = KvxRecord("Other", 1, good);
    record[static_cast<size_t>(3 + game)] = pick ? TKvxValue::Int(*pick) : TKvxValue::Null();
    TKvxEncoder encoder;
    encoder.Encode(KvxExchangeFields(), {record});
    cases.push_back({name, encoder.Bytes});
  };
  withPick("pick 0", 5, 0);
  withPick("pick 67", 5, 67);
  withPick("pick -1", 40, -1);
  withPick("huge pick", 63, 100000);
  withPick("null pick", 63, std::nullopt);
  withPick("play-in pick without play-in", 0, 65);
  withPick("inconsistent first round", 5, 11);
  withPick("inconsistent final", 63, 33 + 16 + 16 - 2);
  const Bytes whole = Encoded("Other", 1, good);
  for (size_t cut : {size_t{0}, size_t{3}, size_t{7}, size_t{100}, size_t{2565}, size_t{2600}, size_t{2706}, size_t{2800},
                     whole.size() - 1}) {
    cases.push_back({"truncated", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))});
  }
  std::mt19937 random(40);
  for (int i = 0; i < 5; ++i) {
    Bytes noise(static_cast<size_t>(random() % 3000));
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    cases.push_back({"random bytes", noise});
    Bytes flipped = whole;
    for (int k = 0; k < 8; ++k) flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    cases.push_back({"flipped bytes", flipped});
  }

  std::vector<int32_t> mine = KvxBracket(false);
  mine[1] = 2;  // the row differs from every file
  mine[33] = 2;
  mine[49] = 2;
  mine[57] = 2;
  mine[61] = 2;
  mine[63] = 2;
  Prepare(false, 1, "Mine", 42, ToPicks(mine));
  Module->tblPicks2->FieldByName("TiePoints").SetAsInteger(43);  // pending
  const std::vector<std::string> before = RowValues();
  const std::vector<std::string> storedBefore = StoredRow(PlayerId);
  const std::string path = Pool.File("Bad.KVX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(path, c.File);
    Prompter.Shown.clear();
    const bool imported = Module->ImportPicks(path);
    ASSERT_EQ(Prompter.Messages().size(), 1u);
    const std::string message = Prompter.Messages().front();
    if (imported) {
      // A flipped byte may fall in the name or the tie-break: still a whole, consistent bracket.
      EXPECT_EQ(std::string(c.Name), "flipped bytes");
      Module->tblPicks2->Cancel();
      Module->tblPicks2->Edit();
      Exec("UPDATE Picks2 SET TiePoints = 42, g1 = 2, g33 = 2, g49 = 2, g57 = 2, g61 = 2, g63 = 2 WHERE PlayerId = " +
           std::to_string(PlayerId));
      ChoosePlayer(PlayerId);
      Module->tblPicks2->FieldByName("TiePoints").SetAsInteger(43);
      continue;
    }
    if (message.rfind("No valid records found in ", 0) != 0) {
      EXPECT_EQ(message.rfind("IMPORT ERROR [" + FsPathAsText(path) + "]: ", 0), 0u) << message;
    }
    EXPECT_EQ(RowValues(), before);
    EXPECT_EQ(StoredRow(PlayerId), storedBefore);
    EXPECT_EQ(Module->tblPicks2->State(), dsEdit);
    ExpectWorkingSetsClosed();
  }
}

TEST_F(ExchangeTest, AFileOfTheOtherKindOfTournamentIsRefused) {
  Prepare(true, 2, "Mine", 42, ToPicks(KvxBracket(true, 18)));
  WriteFile(Pool.File("NoPlayIn.KVX"), Encoded("Other", 1, KvxBracket(false)));
  EXPECT_FALSE(Module->ImportPicks(Pool.File("NoPlayIn.KVX")));
  EXPECT_EQ(Prompter.Messages().back().rfind("IMPORT ERROR [", 0), 0u);
  // A play-in bracket of another region: its play-in winner beat a team it never met.
  WriteFile(Pool.File("Region1.KVX"), Encoded("Other", 1, KvxBracket(true, 2)));
  EXPECT_FALSE(Module->ImportPicks(Pool.File("Region1.KVX")));
  WriteFile(Pool.File("Region2.KVX"), Encoded("Other", 1, KvxBracket(true, 18)));
  EXPECT_TRUE(Module->ImportPicks(Pool.File("Region2.KVX")));
}

// A file system that fails while the file is written leaves no file, memPicks neither open nor
// persistent, and nothing for the end of the run to write.
TEST_F(ExchangeTest, AnExportFailingMidwayWritesNoFileThenOrAtTheEnd) {
  for (const TFsFaultOperation operation : {TFsFaultOperation::Write, TFsFaultOperation::Rename}) {
    Prepare(false, 1, "Abcdefg", 150, ToPicks(KvxBracket(false)));
    FsInjectFault(operation, 1, EIO);
    EXPECT_ANY_THROW(Module->ExportPicks());
    FsClearFaults();
    ExpectWorkingSetsClosed();
    EXPECT_FALSE(std::filesystem::exists(Pool.File("Abcdefg.KVX")));
    Stop();
    EXPECT_FALSE(std::filesystem::exists(Pool.File("Abcdefg.KVX")));
  }
}

// An export over an earlier file of the player's name whose write, short write, sync, rename or
// change of mode fails: the error reaches the caller naming the player's file, the earlier file
// is there byte for byte with its mode, the temporary file stays only when its rename failed, and
// the export then goes through and keeps the mode. An export to a name that a folder has fails the
// same way and leaves the folder as it was.
TEST_F(ExchangeTest, AFailedExportLeavesTheEarlierFileWhole) {
  struct TFault {
    const char* What;
    TFsFaultOperation Operation;
    int Error;
    int64_t ShortBytes;
  };
  const TFault faults[] = {{"write", TFsFaultOperation::Write, ENOSPC, -1},
                           {"short write", TFsFaultOperation::Write, EIO, 7},
                           {"sync", TFsFaultOperation::Sync, EIO, -1},
                           {"rename", TFsFaultOperation::Rename, EIO, -1},
                           {"change of mode or owner", TFsFaultOperation::Attributes, EIO, -1}};
  const std::vector<int32_t> picks = KvxBracket(false);
  Prepare(false, 1, "Abcdefg", 150, ToPicks(picks));
  const std::string path = Pool.File("Abcdefg.KVX");
  const Bytes earlier = Encoded("Abcdefg", 99, picks);
  // The player's files in the pool folder: the file, and any temporary file left beside it.
  auto playerFiles = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Pool.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.find("Abcdefg") != std::string::npos) names.insert(name);
    }
    return names;
  };
  auto exportFailure = [&] {
    try {
      EXPECT_TRUE(Module->ExportPicks());
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  int struck = 0;
  for (const TFault& fault : faults) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(fault.What) + " " + std::to_string(nth));
      WriteFile(path, earlier);
      std::filesystem::permissions(path, std::filesystem::perms(0640));
      FsInjectFault(fault.Operation, nth, fault.Error, fault.ShortBytes);
      const std::string message = exportFailure();
      const bool raised = !message.empty();
      const bool hit = FsFaultStruck(fault.Operation);
      FsClearFaults();
      ExpectWorkingSetsClosed();
      EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
      if (!raised) {
        EXPECT_FALSE(hit);
        EXPECT_EQ(ReadFile(path), Encoded("Abcdefg", 150, picks));
        break;
      }
      ++struck;
      EXPECT_TRUE(ReadFile(path) == earlier);
      if (fault.Operation == TFsFaultOperation::Rename) {
        // The whole export waits under the temporary name; the next export replaces it.
        EXPECT_EQ(playerFiles(), (std::set<std::string>{"Abcdefg.$$$", "Abcdefg.KVX"}));
      } else {
        EXPECT_EQ(playerFiles(), std::set<std::string>{"Abcdefg.KVX"});
        EXPECT_NE(message.find("\"Abcdefg.KVX\". "), std::string::npos) << message;
      }
    }
  }
  EXPECT_GT(struck, 3);

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  const std::string message = exportFailure();
  EXPECT_EQ(message.rfind("Cannot write file \"Abcdefg.KVX\". ", 0), 0u) << message;
  ExpectWorkingSetsClosed();
  EXPECT_EQ(playerFiles(), std::set<std::string>{"Abcdefg.KVX"});
  EXPECT_TRUE(std::filesystem::is_empty(path));
}

// A row that cannot be stored after the file passed its checks: the error is shown, the row goes
// back to what it stores, and the editor can go on.
TEST_F(ExchangeTest, AnImportWhoseRowCannotBeStoredKeepsTheStoredRow) {
  Prepare(false, 1, "Mine", 42, ToPicks(KvxBracket(false)));
  WriteFile(Pool.File("Other.KVX"), Encoded("Other", 7, KvxBracket(false)));
  const std::vector<std::string> storedBefore = StoredRow(PlayerId);
  FsInjectFault(TFsFaultOperation::Write, 1, EIO);
  EXPECT_FALSE(Module->ImportPicks(Pool.File("Other.KVX")));
  const bool struck = FsFaultStruck(TFsFaultOperation::Write);
  FsClearFaults();
  ASSERT_TRUE(struck);
  const std::string refusal = Prompter.Messages().back();
  EXPECT_EQ(refusal.rfind("IMPORT ERROR [" + FsPathAsText(Pool.File("Other.KVX")) + "]: ", 0), 0u) << refusal;
  EXPECT_EQ(Module->tblPicks2->State(), dsEdit);
  EXPECT_EQ(Module->tblPicks2->FieldByName("TiePoints").AsInteger(), 42);
  ExpectWorkingSetsClosed();
  Module->tblPicks2->Cancel();
  EXPECT_EQ(StoredRow(PlayerId), storedBefore);
}

// The brackets table carries the sign another copy's save left when it was cut off: the import
// is refused with the program's words for it, which say what mends the table, and the row stays.
TEST_F(ExchangeTest, AnImportIntoATableAnotherCopyLeftCutIsRefusedWithWhatMendsIt) {
  Prepare(false, 1, "Mine", 42, ToPicks(KvxBracket(false)));
  WriteFile(Pool.File("Other.KVX"), Encoded("Other", 7, KvxBracket(false)));
  Bytes bytes = ReadFile(Pool.File("Picks2.DAT"));
  ASSERT_GT(bytes.size(), WriteSignOffset);
  bytes[WriteSignOffset] = 1;
  WriteFile(Pool.File("Picks2.DAT"), bytes);
  EXPECT_FALSE(Module->ImportPicks(Pool.File("Other.KVX")));
  const std::string refusal = Prompter.Messages().back();
  EXPECT_EQ(refusal.rfind("IMPORT ERROR [" + FsPathAsText(Pool.File("Other.KVX")) +
                              "]: The brackets table (Picks2) was not closed properly: ",
                          0),
            0u)
      << refusal;
  EXPECT_NE(refusal.find("start it again, which repairs the table"), std::string::npos) << refusal;
  EXPECT_EQ(Module->tblPicks2->FieldByName("TiePoints").AsInteger(), 42);
  Module->tblPicks2->Cancel();
}

TEST_F(ExchangeTest, AnImportThatFailsLeavesNothingToWriteAtTheEnd) {
  Prepare(false, 1, "Abcdefg", 150, ToPicks(KvxBracket(false)));
  const std::string path = Pool.File("Bad.KVX");
  Bytes bytes = Encoded("Other", 1, KvxBracket(false));
  bytes.resize(2700);
  WriteFile(path, bytes);
  EXPECT_FALSE(Module->ImportPicks(path));
  Stop();
  EXPECT_EQ(ReadFile(path), bytes);
}

}  // namespace
}  // namespace kestrova::app_tests
