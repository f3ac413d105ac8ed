// Replacing a table's files by moves that can be undone; see table_replacement.h.
#include "db/engine/table_replacement.h"

#include <array>
#include <vector>

#include "db/support/file_handler.h"
#include "db/support/string_functions.h"

namespace kestrova {
namespace {

constexpr std::array<const char*, 3> TableExtensions = {".DAT", ".IDX", ".BLB"};
constexpr std::array<const char*, 3> BackupExtensions = {".DBK", ".IBK", ".BBK"};

std::string FileOf(const std::string& tablePath, const char* extension) {
  return EnsureFileExt(tablePath, TableExtensions[0], extension);
}

bool FileExists(const std::string& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  return file.Exists();
}

void MoveFile(const std::string& from, const std::string& to, bool inMemory) {
  TFileHandler file;
  file.FileName = from;
  file.InMemory = inMemory;
  file.RenameFile(to);
}

void RemoveFile(const std::string& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  file.DeleteFile();
}

// One move done, remembered so that it can be undone.
struct TMove {
  std::string From;
  std::string To;
};

// Undoes the moves in reverse order. A move that cannot be undone is skipped so that the others
// still go back; the caller raises the error that started the undo.
void UndoMoves(const std::vector<TMove>& moves, bool inMemory) {
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    try {
      MoveFile(move->To, move->From, inMemory);
    } catch (...) {
    }
  }
}

}  // namespace

void ReplaceTableFiles(const std::string& tablePath, const std::string& newTablePath, bool inMemory,
                       bool keepBackup) {
  std::vector<TMove> moves;
  std::vector<std::string> backups;
  try {
    for (std::size_t i = 0; i < TableExtensions.size(); ++i) {
      const std::string current = FileOf(tablePath, TableExtensions[i]);
      if (!FileExists(current, inMemory)) continue;
      // A move never replaces a file, so an older backup goes first.
      const std::string backup = FileOf(tablePath, BackupExtensions[i]);
      if (FileExists(backup, inMemory)) RemoveFile(backup, inMemory);
      MoveFile(current, backup, inMemory);
      moves.push_back({current, backup});
      backups.push_back(backup);
    }
    for (const char* extension : TableExtensions) {
      const std::string built = FileOf(newTablePath, extension);
      if (!FileExists(built, inMemory)) continue;
      const std::string target = FileOf(tablePath, extension);
      MoveFile(built, target, inMemory);
      moves.push_back({built, target});
    }
  } catch (...) {
    UndoMoves(moves, inMemory);
    throw;
  }
  if (keepBackup) return;
  for (const std::string& backup : backups) {
    try {
      RemoveFile(backup, inMemory);
    } catch (...) {
      // The new table is in place; a backup left behind is replaced by the next one.
    }
  }
}

}  // namespace kestrova
