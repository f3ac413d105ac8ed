// The reader of the configuration file "KVCONFIG.XML" (the tournament year, up to four download
// addresses, the team file's name and a message), and the check of a downloaded file's first
// bytes. User-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrova {

// The configuration's values, texts in Windows-1252. Index 0 of the URL arrays is unused.
struct TConfigValues {
  std::string ConfigYear;
  std::array<std::string, 5> ConfigUrl;
  int32_t ConfigUrlCount = 0;        // URL elements the last reading met
  std::array<bool, 5> ConfigUrlSet{};  // which URL elements the last reading met
  std::string TeamFileName;          // a bare file name, or empty
  std::string ConfigMessage;
};

// The largest configuration file the program reads, from the pool folder or downloaded.
inline constexpr int64_t ConfigFileByteLimit = 64 * 1024;

// How far a configuration file was read.
enum class TConfigReading {
  crComplete,    // to its end
  crDamaged,     // as far as it is sound (see the reason)
  crTooLarge,    // not at all: it is larger than ConfigFileByteLimit
  crUnreadable,  // not at all: it cannot be opened or read
};

// Reads an existing configuration file into values: empties the year, URLs 1-3, the message, the
// count and the set marks first (URL 4 and the team file name keep earlier values until the file
// gives new ones). A team file name with a directory part, "..", or a character that cannot stand
// in a file name is not taken and leaves TeamFileName empty. Reads as far as the file is sound;
// error receives why it was not read to its end (empty when it was).
TConfigReading ReadConfigFile(const std::string& fileName, TConfigValues& values, std::string& error);

// ReadConfigFile, true when the file was read to its end.
bool ReadConfigXml(const std::string& fileName, TConfigValues& values);

// The reading of ReadConfigXml over a document already in memory: the same emptying first, then
// every value the document gives; true when it was read to its end, else the reason in error when
// one is given.
bool ApplyConfigXml(const std::string& document, TConfigValues& values, std::string* error = nullptr);

// Whether a text can name a file of the working directory by itself: not empty, no directory part,
// not "." or "..", no ".." anywhere, no control character and none of : * ? " < > |.
bool IsBareFileName(const std::string& name);

// Whether the file's first bytes are exactly the prefix (at most 27 characters), reading no
// further than a line feed; false for a file that cannot be read.
bool FileBeginsWith(const std::string& fileName, const std::string& prefix);

// The first characters of a file as a message quotes them, in Windows-1252: at most ExcerptLength
// of them (then "..."), read as UTF-8 when they are UTF-8 and as Windows-1252 bytes otherwise,
// with line ends, tabs and other control characters as blanks and runs of blanks as one, so that
// the quote stays on one line. Empty for an empty file, or one that cannot be read.
std::string FileStartExcerpt(const std::string& fileName);

}  // namespace kestrova
