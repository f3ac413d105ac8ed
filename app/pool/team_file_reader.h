// The reader of the team file: an XML document with root Teams whose elements fill the teams row
// (team names, records, region names and the play-in region). The whole file is read and checked
// before anything is handed out, so a caller applies all of its values or none. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// The largest team file the program takes, read from the pool folder or downloaded.
inline constexpr int64_t TeamFileByteLimit = 1024 * 1024;

// One value of a team file: the teams column it fills (spelled as the column is) and its text in
// Windows-1252, already cut to the column's size.
struct TTeamFileValue {
  std::string Column;
  std::string Value;
};

// The column an element may fill, spelled as the column is ("team1name" gives "Team1Name"), with
// its size in characters (20, 5 or 15; 0 for PlayInRegion, a number); empty when the element is
// none of Team1Name-Team66Name, T1Rec-T66Rec, Region1Name-Region4Name and PlayInRegion.
std::string TeamFileColumn(const std::string& elementName, int& size);

// Reads a team file's bytes into values, in document order. Refuses the whole file (false, with
// the reason in error and values empty) when its root is not Teams, when a text stands under any
// other element than the columns above (the root itself included), when PlayInRegion is not 1
// to 4, when it is not in the encoding it names, when it is not well formed, when it declares an
// entity with markup in its text, when it refers to an external entity (nothing outside the file
// is read), or when its entity references would expand past the reader's bound; a refusal for
// the encoding or the XML names a line. Time and memory grow with the file's length, whatever it
// holds.
bool ReadTeamFile(const std::string& bytes, std::vector<TTeamFileValue>& values, std::string& error);

// The bytes of the team file at path (a bare name is looked up in the working directory whatever
// its letter case; UTF-8, as the file system spells names). False, with the reason in error, when
// the name is empty, the file is missing or unreadable, or it is larger than TeamFileByteLimit.
bool LoadTeamFileBytes(const std::string& path, std::string& bytes, std::string& error);

}  // namespace kestrova
