// The statement kinds' names and rights.
#include "db/sql/qorvexsq.h"

#include <array>

namespace {

struct TKindInfo {
  const char* Name;
  uint8_t Right;
};

// Indexed by TStatementKind, so rows must follow the enum's order. A kind added without a row
// would get a null name and right 0, which means read.
constexpr std::array<TKindInfo, StatementKindCount> Kinds{{
    {"UNKNOWN", kestrova::NoRight},
    {"SELECT", 0},
    {"INSERT", 1},
    {"UPDATE", 2},
    {"DELETE", 3},
    {"CREATE TABLE", 4},
    {"ALTER TABLE", 5},
    {"DROP TABLE", 6},
    {"CREATE INDEX", 4},
    {"DROP INDEX", 6},
    {"START TRANSACTION", kestrova::NoRight},
    {"ROLLBACK", kestrova::NoRight},
    {"COMMIT", kestrova::NoRight},
}};

}  // namespace

std::string InternalStatementTypeToString(uint8_t kind) {
  return kind < Kinds.size() ? Kinds[kind].Name : Kinds[0].Name;
}

// A kind of 13 or more gets the same answer as skNone.
uint8_t StatementKindRight(uint8_t kind) { return kind < Kinds.size() ? Kinds[kind].Right : kestrova::NoRight; }
