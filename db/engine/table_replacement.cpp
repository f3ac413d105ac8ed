// Replacing a table's files by moves that can be undone; see table_replacement.h.
#include "db/engine/table_replacement.h"

#include <array>
#include <vector>

#include "db/engine/table_file_moves.h"
#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"
#include "platform/io/file_replacement.h"
#include "platform/io/file_system.h"

namespace kestrova {

std::string TableFileOf(const std::string& tablePath, const char* extension) {
  return EnsureFileExt(tablePath, TableFileExtensions[0], extension);
}

namespace {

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
      MoveTableFile(move->To, move->From, inMemory);
    } catch (...) {
    }
  }
}

// In memory, where no kill can leave anything behind: the table's files step aside under
// asideNames, the new files move in, and without keepAside the old ones then go.
void MoveInMemoryFiles(const std::string& tablePath, const std::string& newTablePath,
                       const std::array<std::string, 3>& asideNames, bool keepAside) {
  constexpr bool inMemory = true;
  std::vector<TMove> moves;
  std::vector<std::string> backups;
  try {
    for (std::size_t i = 0; i < TableFileExtensions.size(); ++i) {
      const std::string current = TableFileOf(tablePath, TableFileExtensions[i]);
      if (!TableFileExists(current, inMemory)) continue;
      // A move never replaces a file, so an older file of the name goes first.
      const std::string& backup = asideNames[i];
      if (TableFileExists(backup, inMemory)) RemoveTableFile(backup, inMemory);
      MoveTableFile(current, backup, inMemory);
      moves.push_back({current, backup});
      backups.push_back(backup);
    }
    for (const char* extension : TableFileExtensions) {
      const std::string built = TableFileOf(newTablePath, extension);
      if (!TableFileExists(built, inMemory)) continue;
      const std::string target = TableFileOf(tablePath, extension);
      MoveTableFile(built, target, inMemory);
      moves.push_back({built, target});
    }
  } catch (...) {
    UndoMoves(moves, inMemory);
    throw;
  }
  if (keepAside) return;
  for (const std::string& backup : backups) {
    try {
      RemoveTableFile(backup, inMemory);
    } catch (...) {
      // The new table is in place; a backup left behind is replaced by the next one.
    }
  }
}

// The rebuilt files take the mode, owner and group of the files they replace (a file the table
// gains, those of its data file), as every file the program saves anew does: a rebuild must not
// open a table kept private to other users. Done before anything moves, so that a refusal leaves
// the table as it was.
void GiveTableAttributes(const std::string& tablePath, const std::string& newTablePath) {
  const std::string dataFile = TableFileOf(tablePath, TableFileExtensions[0]);
  for (const char* extension : TableFileExtensions) {
    const std::string built = TableFileOf(newTablePath, extension);
    if (!TableFileExists(built, false)) continue;
    std::string replaced = TableFileOf(tablePath, extension);
    if (!TableFileExists(replaced, false)) replaced = dataFile;
    int fd = -1;
    int result = FsOpen(built, FsOpenReadOnly, fd);
    const TFsDescriptor file(fd);
    if (result == 0) result = GiveAttributesOf(replaced, file.Get());
    if (result != 0) RaiseError(QORVEX_OSEACCES, {}, {}, {}, ToShortString(built), {}, {}, FsErrorMessage(result));
  }
}

// On disk, as one set of moves with its journal. The table's files step aside under asideNames
// (the data file first: once it has moved, the set is decided), the new files wait under the
// staging names and move in last to first (the data file last: the table exists again only when
// it is whole).
void MoveInDiskFiles(const std::string& tablePath, const std::string& newTablePath,
                     const std::array<std::string, 3>& asideNames, bool keepAside, bool durable) {
  constexpr bool inMemory = false;
  RecoverTableFileMoves(tablePath, inMemory);
  GiveTableAttributes(tablePath, newTablePath);
  for (std::size_t i = 0; i < TableFileExtensions.size(); ++i) {
    // A move never replaces a file, so an older file of the name goes first.
    if (TableFileExists(TableFileOf(tablePath, TableFileExtensions[i]), inMemory) &&
        TableFileExists(asideNames[i], inMemory)) {
      RemoveTableFile(asideNames[i], inMemory);
    }
  }
  TTableFileMoves moves({tablePath}, durable);
  for (std::size_t i = 0; i < TableFileExtensions.size(); ++i) {
    const std::string built = TableFileOf(newTablePath, TableFileExtensions[i]);
    if (!TableFileExists(built, inMemory)) continue;
    const std::string staging = TableFileOf(tablePath, TableStagingExtensions[i]);
    // What a set cut before it began left under the name.
    if (TableFileExists(staging, inMemory)) RemoveTableFile(staging, inMemory);
    moves.AddStaged(built, staging);
  }
  for (std::size_t i = 0; i < TableFileExtensions.size(); ++i) {
    moves.AddMove(TableFileOf(tablePath, TableFileExtensions[i]), asideNames[i], !keepAside);
  }
  for (std::size_t i = TableFileExtensions.size(); i-- > 0;) {
    if (!TableFileExists(TableFileOf(newTablePath, TableFileExtensions[i]), inMemory)) continue;
    moves.AddMoveFromStaging(TableFileOf(tablePath, TableStagingExtensions[i]),
                             TableFileOf(tablePath, TableFileExtensions[i]));
  }
  moves.Run();
}

void MoveInNewFiles(const std::string& tablePath, const std::string& newTablePath, bool inMemory,
                    const std::array<std::string, 3>& asideNames, bool keepAside, bool durable) {
  if (inMemory) {
    MoveInMemoryFiles(tablePath, newTablePath, asideNames, keepAside);
  } else {
    MoveInDiskFiles(tablePath, newTablePath, asideNames, keepAside, durable);
  }
}

}  // namespace

void ReplaceTableFiles(const std::string& tablePath, const std::string& newTablePath, bool inMemory,
                       bool keepBackup, bool durable) {
  std::array<std::string, 3> backups;
  for (std::size_t i = 0; i < backups.size(); ++i) backups[i] = TableFileOf(tablePath, TableBackupExtensions[i]);
  MoveInNewFiles(tablePath, newTablePath, inMemory, backups, keepBackup, durable);
}

void ReplaceTableFilesKeepingBackups(const std::string& tablePath, const std::string& newTablePath,
                                     const std::string& asidePath, bool inMemory, bool durable) {
  std::array<std::string, 3> aside;
  for (std::size_t i = 0; i < aside.size(); ++i) {
    aside[i] = TableFileOf(asidePath, TableFileExtensions[i]);
    // A file that reserved the name goes first, so that a failed move leaves nothing behind.
    if (TableFileExists(aside[i], inMemory)) RemoveTableFile(aside[i], inMemory);
  }
  MoveInNewFiles(tablePath, newTablePath, inMemory, aside, false, durable);
}

}  // namespace kestrova
