#include "app/pool/team_file_reader.h"

#include <cstddef>
#include <cstring>

#include "app/pool/xml_text_scanner.h"
#include "platform/base/text_excerpt.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

constexpr int TeamNameSize = 20;
constexpr int RecordSize = 5;
constexpr int RegionNameSize = 15;
// The most of one text the reader keeps: more than the longest column holds, and enough to quote
// the start of a bad value and show that it goes on.
constexpr size_t TeamFileTextLimit = ExcerptLength + 1;
constexpr const char* Subject = "The team file";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
  return true;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  const size_t start = text.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i)
    if (UpperAscii(text[start + i]) != UpperAscii(suffix[i])) return false;
  return true;
}

// The number between prefix and suffix when it is written plainly (no sign, no leading zero) and
// lies in 1..highest; 0 otherwise.
int NumberBetween(const std::string& name, const std::string& prefix, const std::string& suffix, int highest) {
  if (name.size() <= prefix.size() + suffix.size()) return 0;
  if (!StartsWithNoCase(name, prefix) || !EndsWithNoCase(name, suffix)) return 0;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= highest ? number : 0;
}

// Why a scanned team file is refused; empty when it is not. A file of another kind is named as such
// whatever else is wrong with it; a file that stops being readable before its root is refused for
// what stopped it, and only a document without any element has no root.
std::string TeamFileRefusal(const TXmlScanOutcome& outcome, const std::string& badValue) {
  if (outcome.Root.empty()) {
    if (!outcome.MayHoldElement) return std::string(Subject) + " has no root element Teams.";
    return XmlFaultMessage(Subject, outcome);
  }
  if (outcome.Root != "Teams")
    return std::string(Subject) + "'s root element is '" + TextExcerpt(outcome.Root) + "', not 'Teams'.";
  if (!badValue.empty()) return badValue;
  return XmlFaultMessage(Subject, outcome);
}

}  // namespace

std::string TeamFileColumn(const std::string& elementName, int& size) {
  size = 0;
  if (int n = NumberBetween(elementName, "Team", "Name", 66)) {
    size = TeamNameSize;
    return "Team" + std::to_string(n) + "Name";
  }
  if (int n = NumberBetween(elementName, "T", "Rec", 66)) {
    size = RecordSize;
    return "T" + std::to_string(n) + "Rec";
  }
  if (int n = NumberBetween(elementName, "Region", "Name", 4)) {
    size = RegionNameSize;
    return "Region" + std::to_string(n) + "Name";
  }
  if (elementName.size() == 12 && StartsWithNoCase(elementName, "PlayInRegion")) return "PlayInRegion";
  return {};
}

bool ReadTeamFile(const std::string& bytes, std::vector<TTeamFileValue>& values, std::string& error) {
  values.clear();
  error.clear();
  std::vector<TTeamFileValue> read;
  std::string refusal;
  const auto takeText = [&](const std::string& tagName, const std::string& text) {
    if (!refusal.empty()) return;
    int size = 0;
    std::string column = TeamFileColumn(tagName, size);
    if (column.empty()) {
      refusal = "The team file holds the element '" + TextExcerpt(tagName) +
                "', which is not a team name, record, region name or play-in region.";
      return;
    }
    std::string value = text;
    if (column == "PlayInRegion") {
      if (value.size() != 1 || value[0] < '1' || value[0] > '4') {
        refusal = "The team file's PlayInRegion is '" + TextExcerpt(value) + "'; it must be 1, 2, 3 or 4.";
        return;
      }
    } else if (value.size() > static_cast<size_t>(size)) {
      value.resize(static_cast<size_t>(size));
    }
    read.push_back({std::move(column), std::move(value)});
  };
  const TXmlScanOutcome outcome = ScanXmlDocument(bytes, takeText, TeamFileTextLimit);
  error = TeamFileRefusal(outcome, refusal);
  if (!error.empty()) return false;
  values = std::move(read);
  return true;
}

bool LoadTeamFileBytes(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  error.clear();
  if (path.empty()) {
    error = "The configuration names no team file.";
    return false;
  }
  std::string actual;
  FsLookupName(path, actual);
  int fd = -1;
  if (const int rc = FsOpen(actual, FsOpenReadOnly, fd); rc != 0) {
    error = "Cannot read the team file \"" + TextExcerpt(FsPathAsText(path)) + "\": " + std::strerror(rc);
    return false;
  }
  TFsDescriptor file(fd);
  int64_t size = 0;
  if (const int rc = FsFileSize(file.Get(), size); rc != 0) {
    error = "Cannot read the team file \"" + TextExcerpt(FsPathAsText(path)) + "\": " + std::strerror(rc);
    return false;
  }
  if (size > TeamFileByteLimit) {
    error = "The team file \"" + TextExcerpt(FsPathAsText(path)) + "\" is larger than " +
            std::to_string(TeamFileByteLimit) + " bytes.";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  if (const int rc = FsRead(file.Get(), bytes.data(), bytes.size(), 0, done); rc != 0) {
    bytes.clear();
    error = "Cannot read the team file \"" + TextExcerpt(FsPathAsText(path)) + "\": " + std::strerror(rc);
    return false;
  }
  bytes.resize(done);
  return true;
}

}  // namespace kestrova
