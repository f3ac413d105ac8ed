// The corpus of the ".KVX" import's fuzz target reaches every refusal of the import: the stream's
// own, a file without records, each check of the field list and each check of the picks, and it
// holds files the import takes, with and without the play-in game. A refusal no input reaches is
// a check the fuzz target starts too far from to explore.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "app/data/exchange_record.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/exceptions.h"
#include "fuzz/exchange_stream.h"

namespace kestrova {
namespace {

// The refusals, each known by a part of its message; the stream's are named by their own.
const std::map<std::string, std::string> Refusals = {
    {"stream: not a stream of this format", "Invalid stream format"},
    {"stream: cut short", "Stream read error"},
    {"stream: unknown field type", "Unknown field type"},
    {"stream: duplicate field name", "Duplicate field name"},
    {"stream: field name missing", "Field name missing"},
    {"stream: invalid field size", "Invalid field size"},
    {"no records", "no records"},
    {"field count", "fields where a bracket exchange file holds"},
    {"field name", "where a bracket exchange file has \""},
    {"field type", "where a bracket exchange file has Integer"},
    {"empty pick", "is empty"},
    {"play-in pick with the play-in game", "won by team 65 or 66"},
    {"play-in pick without the play-in game", "has no play-in game"},
    {"pick that is no team", "which is no team"},
    {"winner not from its feeder games", "did not play in that game"},
};

// What the import makes of one file for each kind of tournament the fuzz target tries: the
// refusal messages it gives, and whether it took the file with and without the play-in game.
struct TOutcome {
  std::set<std::string> Messages;
  bool TakenWithPlayIn = false;
  bool TakenWithoutPlayIn = false;
};

TOutcome Import(const std::string& bytes) {
  TOutcome outcome;
  TrvxBinaryStreamFormat format(nullptr);
  TrvxMemTable table(nullptr);
  try {
    fuzz::LoadExchangeStream(bytes.data(), bytes.size(), format, table);
  } catch (const Exception& error) {
    outcome.Messages.insert("stream: " + error.Message());
    return outcome;
  }
  if (!table.Active() || table.RecordCount() == 0) {
    outcome.Messages.insert("no records");
    return outcome;
  }
  for (const bool playIn : {false, true}) {
    for (const int32_t slot : {2, 34}) {
      TExchangeValues values;
      const std::string reason = ReadExchangeRecord(table, playIn, slot, values);
      if (!reason.empty())
        outcome.Messages.insert(reason);
      else
        (playIn ? outcome.TakenWithPlayIn : outcome.TakenWithoutPlayIn) = true;
    }
  }
  return outcome;
}

TEST(ExchangeImportCorpus, ReachesEveryRefusalAndTakesRealExports) {
  const std::filesystem::path corpus =
      std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/fuzz/corpus/kvx_import";
  std::set<std::string> messages;
  int takenWithPlayIn = 0;
  int takenWithoutPlayIn = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const TOutcome outcome = Import(bytes);
    messages.insert(outcome.Messages.begin(), outcome.Messages.end());
    takenWithPlayIn += outcome.TakenWithPlayIn;
    takenWithoutPlayIn += outcome.TakenWithoutPlayIn;
  }
  for (const auto& [refusal, part] : Refusals) {
    bool reached = false;
    for (const std::string& message : messages) reached = reached || message.find(part) != std::string::npos;
    EXPECT_TRUE(reached) << "no input of the corpus reaches the refusal: " << refusal;
  }
  EXPECT_GE(takenWithPlayIn, 4) << "real exports of brackets with the play-in game";
  EXPECT_GE(takenWithoutPlayIn, 4) << "real exports of brackets without it";
}

}  // namespace
}  // namespace kestrova
