// What the program tells the organiser about a pool table that a crash, a power cut or a copy of
// the program stopped while it saved left needing repair: the notice that start-up repaired it,
// what to do when it could not be repaired, and what to do when a running copy is refused a
// change to such a table. Texts are Windows-1252; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kestrova {

// Whether an engine error code says that a table's files are out of step with one another (a
// header, an index or a memo that does not match the records, a file cut short, a header whose
// version byte was lost, or the sign of a write that was cut), which a repair mends.
bool IsTableDamage(uint16_t code);

// The table as the organiser knows it: what it holds and its name on disk, as in
// "players table (PLAYERS)". fileName is the table's name as the program opens it ("PLAYERS.DAT").
std::string TableDescription(const std::string& fileName);

// Start-up repaired the table and goes on.
std::string TableRepairedNotice(const std::string& fileName);
// Start-up could not repair the table (why: reason) and ends.
std::string TableNotRepairedMessage(const std::string& fileName, const std::string& reason);

// The message for an error that refused a running copy because a table needs repair, with the
// database's own message after it; empty for any other error.
std::string NeedsRepairMessage(const std::exception& error);

}  // namespace kestrova
