// Reads arbitrary bytes as a team file, as the program reads a file downloaded from outside. Any
// outcome other than a list of values or a clean refusal (a crash, a sanitizer report, a hang) is
// a fault; an accepted file must hold only the team columns, each value within its column's size
// and a play-in region of 1 to 4, and a refused one must hand out nothing and say why in a short
// message. Memory must stay within a small multiple of the input, whatever entities it declares:
// run the fuzzer with -rss_limit_mb (see docs/architecture.md) to hold it to that.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/pool/team_file_reader.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<kestrova::TTeamFileValue> values;
  std::string error;
  const bool accepted = kestrova::ReadTeamFile(bytes, values, error);
  if (!accepted) {
    // A refusal quotes a bounded part of the file, whatever the file holds.
    Check(values.empty() && !error.empty() && error.size() < 400);
    Check(error.rfind("The team file", 0) == 0);
    return 0;
  }
  Check(error.empty());
  for (const auto& value : values) {
    int columnSize = 0;
    Check(kestrova::TeamFileColumn(value.Column, columnSize) == value.Column);
    if (columnSize == 0) {
      Check(value.Value.size() == 1 && value.Value[0] >= '1' && value.Value[0] <= '4');
    } else {
      Check(!value.Value.empty() && value.Value.size() <= static_cast<size_t>(columnSize));
    }
  }
  return 0;
}
