#include "app/data/program_settings.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace kestrova {

namespace {

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

TProgramSettings TProgramSettings::Load(const std::string& fileName) {
  TProgramSettings settings;
  std::ifstream file(fileName, std::ios::binary);
  std::string line;
  bool firstLine = true;
  while (file && std::getline(file, line)) {
    // Some editors begin a UTF-8 file with a byte-order mark, which is no part of its first line.
    if (firstLine && line.rfind(Utf8ByteOrderMark, 0) == 0) line.erase(0, Utf8ByteOrderMark.size());
    firstLine = false;
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (name == "WebAddress") settings.WebAddress = value;
    else if (name == "DownloadHost") settings.DownloadHost = value;
    else if (name == "RemoteHost") settings.RemoteHost = value;
    else if (name == "RemoteUserName") settings.RemoteUserName = value;
    else if (name == "RemotePassword") settings.RemotePassword = value;
    else if (name == "RemoteDatabase") settings.RemoteDatabase = value;
    else if (name == "HttpTimeoutSeconds") {
      // Only a whole number of seconds from 1 to a day replaces the default; anything else is a
      // line that cannot be read.
      int seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error == std::errc() && end == value.data() + value.size() && IsHttpTimeout(seconds))
        settings.HttpTimeoutSeconds = seconds;
    }
  }
  return settings;
}

}  // namespace kestrova
