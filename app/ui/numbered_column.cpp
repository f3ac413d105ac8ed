#include "app/ui/numbered_column.h"

namespace kestrova {

// Out of line and built by appending: g++ 12 at -O3, inlining "r" + std::to_string(n) + "p",
// reports a copy of a size past any object that never happens.
std::string NumberedColumn(std::string_view prefix, int number, std::string_view suffix) {
  std::string name(prefix);
  name.append(std::to_string(number)).append(suffix);
  return name;
}

}  // namespace kestrova
