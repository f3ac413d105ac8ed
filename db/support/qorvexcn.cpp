/*
 * Turns table format codes into text by array lookup.
 */
#include "db/support/qorvexcn.h"

#include <array>

std::string VersionToStr(uint8_t version) {
  // Indexed by the TableVersion codes, so order matters: 4 gives "2.00".
  static constexpr std::array<const char*, 6> Texts = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  if (version >= Texts.size()) return {};
  return Texts[version];
}
