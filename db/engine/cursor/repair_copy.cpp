// The copy a repair keeps of the table it works on; see repair_copy.h.
#include "db/engine/cursor/repair_copy.h"

#include "db/engine/blob_file.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/table_replacement.h"
#include "db/support/file_handler.h"

namespace kestrova {

namespace {

void CopyOpenFile(TFileHandler& file, const std::string& target) {
  // A copy is taken of what the file holds: nothing is written before it.
  file.CopyToFile(target, false, 0, nullptr, 0);
}

void RemoveIfThere(const std::string& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  if (file.Exists()) file.DeleteFile();
}

}  // namespace

TRepairCopy::TRepairCopy(TDataCursor& cursor) : FCursor(cursor) {
  TDataDirectory& directory = *cursor.Directory;
  const bool inMemory = cursor.InMemory;
  FName = directory.GetTempDataTableName(inMemory);
  try {
    const std::string path = directory.DirectoryPath + FName;
    TDataTable& table = *cursor.Table;
    CopyOpenFile(*table.DataFile, TableFileOf(path, TableFileExtensions[0]));
    // The free name is held by an empty index file: a table without one must not gain it.
    if (table.IndexFile && table.IndexFile->IsOpen) {
      CopyOpenFile(*table.IndexFile, TableFileOf(path, TableFileExtensions[1]));
    } else {
      RemoveIfThere(TableFileOf(path, TableFileExtensions[1]), inMemory);
    }
    if (table.BlobFile && table.BlobFile->IsOpen)
      CopyOpenFile(*table.BlobFile, TableFileOf(path, TableFileExtensions[2]));
  } catch (...) {
    Drop();
    throw;
  }
}

TRepairCopy::~TRepairCopy() { Drop(); }

void TRepairCopy::PutBack() {
  if (FName.empty()) return;
  TDataDirectory& directory = *FCursor.Directory;
  // The repaired files step aside under a free name of their own: the backup names may hold the
  // backups an optimise or a restructure kept, which a failed repair must not take.
  const std::string aside = directory.GetTempDataTableName(FCursor.InMemory);
  ReplaceTableFilesKeepingBackups(directory.DirectoryPath + FCursor.TableName, directory.DirectoryPath + FName,
                                  directory.DirectoryPath + aside, FCursor.InMemory, directory.GetForcedFlushes());
  FName.clear();
}

void TRepairCopy::Drop() noexcept {
  if (FName.empty()) return;
  // File by file: a copy cut short may lack its data file, and the name's reservation is an
  // index file of its own.
  for (const char* extension : TableFileExtensions) {
    try {
      RemoveIfThere(TableFileOf(FCursor.Directory->DirectoryPath + FName, extension), FCursor.InMemory);
    } catch (...) {
      // A file that cannot be deleted stays behind under its temporary name; the table is whole.
    }
  }
  FName.clear();
}

}  // namespace kestrova
