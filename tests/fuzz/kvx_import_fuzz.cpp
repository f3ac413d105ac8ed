// Loads arbitrary bytes as a picks file, written to a file and loaded as the import loads one,
// and reads the record as the import does, for a tournament without and with the play-in game.
// Any outcome other than a clean refusal or a complete, consistent bracket (a crash, a sanitizer
// report, a hang, a record that passes with a pick that no bracket may hold) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../test_support/temp_directory.h"
#include "app/data/exchange_file.h"
#include "app/data/exchange_record.h"
#include "app/pool/bracket_model.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/exceptions.h"

namespace {

// The file each input is written to, in a folder of its own that goes when the run ends.
const std::string& InputFile() {
  static const kestrova::test_support::TTempDirectory folder("kvx-import-fuzz");
  static const std::string path = folder.File("input.KVX");
  return path;
}

void CheckRecord(TrvxMemTable& table) {
  for (const bool playIn : {false, true}) {
    for (const int32_t slot : {2, 34}) {
      kestrova::TExchangeValues values;
      std::string reason;
      try {
        reason = kestrova::ReadExchangeRecord(table, playIn, slot, values);
      } catch (const Exception&) {
        std::abort();  // the checks read only what they have made sure of
      }
      // A refusal quotes a bounded part of the file, whatever the file holds.
      if (reason.size() > 400) std::abort();
      if (!reason.empty()) continue;
      kestrova::TBracketPicks picks{};
      for (int32_t game = 0; game < kestrova::GameCount; ++game) {
        if (!values.Picks[static_cast<size_t>(game)]) std::abort();
        const int32_t pick = *values.Picks[static_cast<size_t>(game)];
        if (game > 0 && (pick < 1 || pick > 66)) std::abort();
        if (game == 0 && (playIn ? pick != 65 && pick != 66 : pick != -1)) std::abort();
        picks[static_cast<size_t>(game)] = pick;
      }
      if (!kestrova::BracketIsConsistent(picks, playIn, slot)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(InputFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TrvxBinaryStreamFormat format(nullptr);
  TrvxMemTable table(nullptr);
  kestrova::SetUpExchangeTable(table, format);
  bool holdsRecord = false;
  try {
    holdsRecord = kestrova::LoadExchangeFile(table, InputFile());
  } catch (const Exception& error) {
    if (error.Message().size() > 400) std::abort();
    return 0;
  }
  if (holdsRecord) CheckRecord(table);
  // The table is persistent: closed otherwise, it would write the file back.
  kestrova::CloseWithoutSaving(table);
  return 0;
}
