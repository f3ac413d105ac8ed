// Putting a stored row into edit state when another copy of the program may be editing it: the
// engine's refusal of a row locked elsewhere is told in the user's words. User-interface thread,
// as the dataset it edits.
#pragma once

#include <string>

class TDataSet;

namespace kestrova {

// Puts the table's current row into edit state. When another program holds the row, raises an
// EDatabaseError that says "<what> is open in another copy of Kestrova." (or "are open" when
// `plural`), asks to close it there and try again, and ends with the engine's own message; the
// row is then left as it was. Any other failure is raised as it stands.
void EditSharedRow(TDataSet& table, const std::string& what, bool plural = false);

}  // namespace kestrova
