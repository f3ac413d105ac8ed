#include "app/pool/config_reader.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstring>
#include <exception>
#include <string_view>

#include "app/pool/xml_text_scanner.h"
#include "platform/base/text.h"
#include "platform/base/text_excerpt.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

constexpr size_t FileNameMax = 255;
constexpr size_t PrefixMax = 27;
// What FileStartExcerpt reads of a file: far more than the characters it quotes take, so that
// white space before them (an HTML page's indentation, say) still leaves them in reach.
constexpr size_t StartRead = 4096;
constexpr const char* Subject = "The configuration file";

// Reads the whole file when it holds at most limit bytes.
TConfigReading ReadFileBytes(const std::string& fileName, int64_t limit, std::string& bytes, std::string& error) {
  int fd = -1;
  int rc = FsOpen(fileName, FsOpenReadOnly, fd);
  if (rc != 0) {
    error = std::string(Subject) + " cannot be read: " + std::strerror(rc);
    return TConfigReading::crUnreadable;
  }
  TFsDescriptor descriptor(fd);
  int64_t size = 0;
  rc = FsFileSize(descriptor.Get(), size);
  if (rc == 0 && size > limit) {
    error = std::string(Subject) + " is larger than " + std::to_string(limit) + " bytes.";
    return TConfigReading::crTooLarge;
  }
  if (rc == 0) {
    // One byte more than the limit shows a file that grew since its size was taken.
    bytes.resize(static_cast<size_t>(limit) + 1);
    size_t done = 0;
    rc = FsRead(descriptor.Get(), bytes.data(), bytes.size(), 0, done);
    bytes.resize(done);
  }
  if (rc != 0) {
    bytes.clear();
    error = std::string(Subject) + " cannot be read: " + std::strerror(rc);
    return TConfigReading::crUnreadable;
  }
  if (static_cast<int64_t>(bytes.size()) > limit) {
    bytes.clear();
    error = std::string(Subject) + " is larger than " + std::to_string(limit) + " bytes.";
    return TConfigReading::crTooLarge;
  }
  return TConfigReading::crComplete;
}

// The text of bytes that may end inside a character: UTF-8 when they are, else Windows-1252.
QString StartText(const std::string& bytes) {
  QStringDecoder utf8(QStringConverter::Utf8);
  // A character cut by the end of what was read is dropped: the decoder keeps it waiting.
  const QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromStdString(AnsiToUtf8(bytes));
}

// The text on one line: every control character a blank, runs of blanks one, none at either end.
QString OnOneLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool blank = u <= 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
    if (!blank) {
      line.append(c);
    } else if (!line.isEmpty() && !line.endsWith(u' ')) {
      line.append(u' ');
    }
  }
  if (line.endsWith(u' ')) line.chop(1);
  return line;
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

bool ApplyConfigXml(const std::string& document, TConfigValues& values, std::string* error) {
  ResetForReading(values);
  const TXmlScanOutcome outcome = ScanXmlDocument(document, [&values](const std::string& name, const std::string& text) {
    TakeValue(name, text, values);
  });
  if (error != nullptr) *error = XmlFaultMessage(Subject, outcome);
  return outcome.Complete();
}

TConfigReading ReadConfigFile(const std::string& fileName, TConfigValues& values, std::string& error) {
  error.clear();
  try {
    ResetForReading(values);
    std::string bytes;
    const TConfigReading reading = ReadFileBytes(fileName, ConfigFileByteLimit, bytes, error);
    if (reading != TConfigReading::crComplete) return reading;
    return ApplyConfigXml(bytes, values, &error) ? TConfigReading::crComplete : TConfigReading::crDamaged;
  } catch (const std::exception& failure) {
    error = std::string(Subject) + " cannot be read: " + failure.what();
    return TConfigReading::crUnreadable;
  }
}

bool ReadConfigXml(const std::string& fileName, TConfigValues& values) {
  std::string error;
  return ReadConfigFile(fileName, values, error) == TConfigReading::crComplete;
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

std::string FileStartExcerpt(const std::string& fileName) {
  int fd = -1;
  if (FsOpen(fileName, FsOpenReadOnly, fd) != 0) return {};
  TFsDescriptor descriptor(fd);
  std::string bytes(StartRead, '\0');
  size_t done = 0;
  if (FsRead(descriptor.Get(), bytes.data(), bytes.size(), 0, done) != 0) return {};
  bytes.resize(done);
  const QByteArray line = OnOneLine(StartText(bytes)).toUtf8();
  return Utf8ToAnsi(Utf8TextExcerpt(std::string_view(line.constData(), static_cast<size_t>(line.size()))));
}

}  // namespace kestrova
