// Names of the columns that come in numbered rows: "Team12Name", "Region3Name", "r4p".
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The prefix, the number in decimal, then the suffix.
std::string NumberedColumn(std::string_view prefix, int number, std::string_view suffix);

}  // namespace kestrova
