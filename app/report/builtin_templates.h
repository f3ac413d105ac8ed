// The six report templates built into the program (Qt resources) and the writing of the missing
// ones into the working directory: a file already there, perhaps the user's own edit, is never
// replaced. User-interface thread only.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

// "KVBracket.frf", "KVBracketN.frf", "KVPicks.frf", "KVPicksN.frf", "KVStandings.frf",
// "KVStandings2.frf".
const std::vector<std::string>& BuiltInTemplateNames();

// The built-in text of a template by its file name; empty when there is none by that name.
std::string BuiltInTemplateText(const std::string& fileName);

// Writes the built-in copy of fileName into folder unless a file of that name is there.
// True when the file exists afterwards (written now or before); false when it has no built-in
// copy or could not be written (an existing file is left as it is).
bool WriteMissingTemplate(const std::string& fileName, const std::string& folder = ".");

// The same for all six; returns how many were written now.
int WriteMissingTemplates(const std::string& folder = ".");

}  // namespace kestrova
