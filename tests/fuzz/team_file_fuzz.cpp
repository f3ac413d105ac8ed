// Reads arbitrary bytes as a team file, as the program reads a file downloaded from outside. Any
// outcome other than a list of values or a clean refusal (a crash, a sanitizer report, a hang) is
// a fault; an accepted file must hold only the team columns, each value within its column's size
// and a play-in region of 1 to 4, and a refused one must hand out nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pool/team_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<kestrova::TTeamFileValue> values;
  std::string error;
  const bool accepted = kestrova::ReadTeamFile(bytes, values, error);
  if (!accepted) {
    // A refusal quotes a bounded part of the file, whatever the file holds.
    if (!values.empty() || error.empty() || error.size() > 400) std::abort();
    return 0;
  }
  for (const auto& value : values) {
    int columnSize = 0;
    if (kestrova::TeamFileColumn(value.Column, columnSize) != value.Column) std::abort();
    if (columnSize == 0) {
      if (value.Value.size() != 1 || value.Value[0] < '1' || value.Value[0] > '4') std::abort();
    } else if (value.Value.empty() || value.Value.size() > static_cast<size_t>(columnSize)) {
      std::abort();
    }
  }
  return 0;
}
