// The corpus of the ".KVX" import's fuzz target reaches every refusal the import lists as its own
// (the stream's, a file without records, each check of the field list and of the picks), each
// file loaded as the import loads one, and it holds files the import takes, with and without the
// play-in game. A refusal no input reaches is a check the fuzz target starts too far from to
// explore.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/data/exchange_file.h"
#include "app/data/exchange_record.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/exceptions.h"

namespace kestrova {
namespace {

// What the import makes of one file for each kind of tournament the fuzz target tries: the
// refusal messages it gives, and whether it took the file with and without the play-in game.
struct TOutcome {
  std::set<std::string> Messages;
  bool TakenWithPlayIn = false;
  bool TakenWithoutPlayIn = false;
};

TOutcome Import(const std::string& path) {
  TOutcome outcome;
  TrvxBinaryStreamFormat format(nullptr);
  TrvxMemTable table(nullptr);
  SetUpExchangeTable(table, format);
  bool holdsRecord = false;
  try {
    holdsRecord = LoadExchangeFile(table, path);
  } catch (const Exception& error) {
    outcome.Messages.insert(error.Message());
    return outcome;
  }
  if (!holdsRecord) {
    CloseWithoutSaving(table);
    outcome.Messages.insert(NoRecordsMessage + ("\"" + path + "\""));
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
  CloseWithoutSaving(table);
  return outcome;
}

TEST(ExchangeImportCorpus, ReachesEveryRefusalAndTakesRealExports) {
  const std::filesystem::path corpus =
      std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/fuzz/corpus/kvx_import";
  std::set<std::string> messages;
  int takenWithPlayIn = 0;
  int takenWithoutPlayIn = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const TOutcome outcome = Import(entry.path().string());
    messages.insert(outcome.Messages.begin(), outcome.Messages.end());
    takenWithPlayIn += outcome.TakenWithPlayIn;
    takenWithoutPlayIn += outcome.TakenWithoutPlayIn;
  }
  for (const TExchangeRefusal& refusal : ExchangeImportRefusals()) {
    bool reached = false;
    for (const std::string& message : messages) reached = reached || message.find(refusal.Mark) != std::string::npos;
    EXPECT_TRUE(reached) << "no input of the corpus reaches the refusal: " << refusal.Name;
  }
  // And every refusal met is one the import lists: a refusal added without it is named too.
  for (const std::string& message : messages) {
    bool listed = false;
    for (const TExchangeRefusal& refusal : ExchangeImportRefusals())
      listed = listed || message.find(refusal.Mark) != std::string::npos;
    EXPECT_TRUE(listed) << "the import does not list the refusal: " << message;
  }
  EXPECT_GE(takenWithPlayIn, 4) << "real exports of brackets with the play-in game";
  EXPECT_GE(takenWithoutPlayIn, 4) << "real exports of brackets without it";
}

}  // namespace
}  // namespace kestrova
