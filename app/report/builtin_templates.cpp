#include "app/report/builtin_templates.h"

#include <QFile>

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/io/file_system.h"

// The resources live in a static library; naming them keeps the linker from dropping them.
// Q_INIT_RESOURCE must be used outside any namespace.
static void InitTemplateResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(templates);
    return true;
  }();
  (void)done;
}

namespace {

using namespace kestrova;

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool WriteWhole(int fd, const std::string& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    std::size_t done = 0;
    if (FsWrite(fd, bytes.data() + offset, bytes.size() - offset, static_cast<int64_t>(offset), done) != 0 ||
        done == 0) {
      return false;
    }
    offset += done;
  }
  return FsSync(fd) == 0;
}

}  // namespace

namespace kestrova {

const std::vector<std::string>& BuiltInTemplateNames() {
  static const std::vector<std::string> names = {"KVBracket.frf", "KVBracketN.frf",  "KVPicks.frf",
                                                 "KVPicksN.frf",  "KVStandings.frf", "KVStandings2.frf"};
  return names;
}

std::string BuiltInTemplateText(const std::string& fileName) {
  InitTemplateResources();
  for (const std::string& name : BuiltInTemplateNames()) {
    if (name != fileName) continue;
    QFile file(QStringLiteral(":/report_templates/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }
  return {};
}

bool WriteMissingTemplate(const std::string& fileName, const std::string& folder) {
  const std::string path = JoinPath(folder, fileName);
  if (FsExists(path)) return true;
  const std::string text = BuiltInTemplateText(fileName);
  if (text.empty()) return false;
  // Written whole under a name of its own, then renamed into place: a rename never replaces, so
  // a file that appeared meanwhile stays as it is, and a half-written template is never seen.
  static std::atomic<int> counter{0};
  const std::string temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
  int fd = -1;
  if (FsOpen(temp, FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd) != 0) return false;
  const bool written = WriteWhole(fd, text);
  const bool closed = FsClose(fd) == 0;
  if (!written || !closed) {
    FsUnlink(temp);
    return false;
  }
  if (FsRename(temp, path) != 0) {
    FsUnlink(temp);
    return FsExists(path);
  }
  return true;
}

int WriteMissingTemplates(const std::string& folder) {
  int written = 0;
  for (const std::string& name : BuiltInTemplateNames()) {
    if (!FsExists(JoinPath(folder, name)) && WriteMissingTemplate(name, folder)) ++written;
  }
  return written;
}

}  // namespace kestrova
