// The SQL engine's shared definitions: the statement kinds with their names and the database
// right each needs. Constant data; any thread.
#pragma once

#include <cstdint>
#include <string>

// The kind of a parsed statement (8 bits, held by TDataQuery and TQueryStatement).
enum TStatementKind : uint8_t {
  skNone,
  skSelect,
  skInsert,
  skUpdate,
  skDelete,
  skCreateTable,
  skAlterTable,
  skDropTable,
  skCreateIndex,
  skDropIndex,
  skStartTransaction,
  skRollback,
  skCommit,
};
inline constexpr int StatementKindCount = skCommit + 1;

namespace kestrova {

// The database right a statement kind needs (0 read, 1 insert, 2 update, 3 delete, 4 create,
// 5 alter, 6 drop), or NoRight for the kinds that need none.
inline constexpr uint8_t NoRight = 0xFF;

}  // namespace kestrova

// The name messages use for a kind: "SELECT", "CREATE TABLE", ...; "UNKNOWN" for 0 and any
// value out of range.
std::string InternalStatementTypeToString(uint8_t kind);
// The right the kind needs, or kestrova::NoRight.
uint8_t StatementKindRight(uint8_t kind);
