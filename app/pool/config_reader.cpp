#include "app/pool/config_reader.h"

#include <algorithm>
#include <exception>

#include "app/pool/xml_text_scanner.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

// Far beyond any configuration file; a larger one is read as far as this.
constexpr size_t ConfigFileReadLimit = 16u << 20;
constexpr size_t FileNameMax = 255;
constexpr size_t PrefixMax = 27;

// Reads up to limit bytes of the file; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& fileName, size_t limit, std::string& bytes) {
  int fd = -1;
  if (FsOpen(fileName, FsOpenReadOnly, fd) != 0) return false;
  TFsDescriptor descriptor(fd);
  bytes.clear();
  constexpr size_t ChunkSize = 64 * 1024;
  while (bytes.size() < limit) {
    const size_t want = std::min(ChunkSize, limit - bytes.size());
    const size_t before = bytes.size();
    bytes.resize(before + want);
    size_t done = 0;
    if (FsRead(descriptor.Get(), bytes.data() + before, want, static_cast<int64_t>(before), done) != 0) {
      return false;
    }
    bytes.resize(before + done);
    if (done < want) break;
  }
  return true;
}

void ResetForReading(TConfigValues& values) {
  values.ConfigYear.clear();
  for (int32_t k = 1; k <= 3; ++k) values.ConfigUrl[k].clear();
  values.ConfigMessage.clear();
  values.ConfigUrlCount = 0;
  values.ConfigUrlSet.fill(false);
}

void TakeValue(const std::string& name, const std::string& text, TConfigValues& values) {
  if (name == "YEAR") {
    values.ConfigYear = text;
  } else if (name.size() == 4 && name.compare(0, 3, "URL") == 0 && name[3] >= '1' && name[3] <= '4') {
    const int32_t k = name[3] - '0';
    values.ConfigUrl[k] = text;
    values.ConfigUrlSet[k] = true;
    ++values.ConfigUrlCount;
  } else if (name == "TEAMFILE") {
    // The name comes from a downloaded file and is opened and replaced in the working directory:
    // anything that could reach another folder is refused outright.
    values.TeamFileName = IsBareFileName(text) ? text : std::string();
  } else if (name == "MESSAGE") {
    values.ConfigMessage = text;
  }
}

}  // namespace

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name.size() > FileNameMax || name == ".") return false;
  if (name.find("..") != std::string::npos) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool ApplyConfigXml(const std::string& document, TConfigValues& values) {
  ResetForReading(values);
  return ScanXmlTextParts(document, [&values](const std::string& name, const std::string& text) {
    TakeValue(name, text, values);
  });
}

bool ReadConfigXml(const std::string& fileName, TConfigValues& values) {
  try {
    ResetForReading(values);
    std::string bytes;
    if (!ReadFileBytes(fileName, ConfigFileReadLimit, bytes)) return false;
    return ApplyConfigXml(bytes, values);
  } catch (const std::exception&) {
    return false;
  }
}

bool FileBeginsWith(const std::string& fileName, const std::string& prefix) {
  if (prefix.size() > PrefixMax) return false;
  try {
    int fd = -1;
    if (FsOpen(fileName, FsOpenReadOnly, fd) != 0) return false;
    TFsDescriptor descriptor(fd);
    std::string head(prefix.size(), '\0');
    size_t done = 0;
    if (FsRead(descriptor.Get(), head.data(), head.size(), 0, done) != 0) return false;
    head.resize(done);
    // Reading stops after a line feed, as a line-oriented read would.
    const size_t lineFeed = head.find('\n');
    if (lineFeed != std::string::npos) head.resize(lineFeed + 1);
    return head == prefix;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kestrova
