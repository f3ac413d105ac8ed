// TDataCursor: operations on whole tables (headers, delete, rename, empty, optimise, copy) and
// the progress and log reports of long operations.
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/index_header.h"
#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"

namespace {

constexpr uint8_t CurrentDataVersion = 5;

}  // namespace

void TDataCursor::GetDataHeader(TDataHeader& header) {
  if (Table != nullptr) {
    Table->GetDataHeader(header);
    return;
  }
  if (GetIsRemote()) RaiseNotAvailable("reading a table's header from a server is");
  ReadClosedDataHeader(header);
  if (header.VersionNum != CurrentDataVersion) {
    // An older table shows only its version, which tells the caller to upgrade it.
    const uint8_t version = header.VersionNum;
    header = TDataHeader{};
    header.VersionNum = version;
    return;
  }
  if (header.Encrypted != 0) {
    std::string password = header.Password.Get();
    if (!password.empty()) DecryptBuffer(password.data(), password.size(), TScramblerSeeds::GetTextSeeds());
    CheckTablePassword(password);
  }
}

void TDataCursor::ReadClosedDataHeader(TDataHeader& header) {
  TFileHandler file;
  file.FileName = Directory->DirectoryPath + EnsureFileExt(TableName, TDataDirectory::TableExtension,
                                                           TDataDirectory::TableExtension);
  file.InMemory = InMemory;
  file.OpenFile();
  header = TDataHeader{};
  try {
    file.LockFileHandler();
    try {
      if (file.Seek(0, 0) != 0) RaiseCursorError(QORVEX_READERR);
      // A file shorter than a header reads as a header of no version.
      file.Read(&header, kestrova::DataHeaderSize, true);
    } catch (...) {
      file.UnlockFileHandler();
      throw;
    }
    file.UnlockFileHandler();
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
}

void TDataCursor::GetIndexHeader(TIndexHeader& header) {
  if (Table != nullptr) Table->GetIndexHeader(header);
}

void TDataCursor::DeleteTable() {
  RaiseNotAvailable("deleting a table is");
}

void TDataCursor::RenameTable(const std::string&) {
  RaiseNotAvailable("renaming a table is");
}

void TDataCursor::EmptyTable() {
  RaiseNotAvailable("emptying a table is");
}

void TDataCursor::OptimizeTable(const std::string&, bool, bool) {
  RaiseNotAvailable("optimising a table is");
}

void TDataCursor::CopyTable(const std::string&, const std::string&, bool, bool) {
  RaiseNotAvailable("copying a table is");
}

void TDataCursor::CheckCallbacks(intptr_t userData) {
  for (intptr_t* slot :
       {&PasswordCallback.UserData, &RepairProgressCallback.UserData, &RepairLogCallback.UserData,
        &UpgradeProgressCallback.UserData, &UpgradeLogCallback.UserData, &IndexProgressCallback.UserData,
        &CopyProgressCallback.UserData, &OptimizeProgressCallback.UserData, &RestructureProgressCallback.UserData,
        &DataLostCallback.UserData, &ImportProgressCallback.UserData, &ExportProgressCallback.UserData,
        &BackupProgressCallback.UserData, &RestoreProgressCallback.UserData}) {
    *slot = userData;
  }
}

void TDataCursor::DoIndexProgress(uint16_t percent) {
  if (IndexProgressCallback.Function != nullptr)
    IndexProgressCallback.Function(IndexProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRepairLog(const std::string& text) {
  if (RepairLogCallback.Function != nullptr) RepairLogCallback.Function(RepairLogCallback.UserData, this, text);
}

void TDataCursor::DoCopyProgress(uint16_t percent) {
  if (CopyProgressCallback.Function != nullptr) CopyProgressCallback.Function(CopyProgressCallback.UserData, this, percent);
}

void TDataCursor::DoOptimizeProgress(uint16_t percent) {
  if (OptimizeProgressCallback.Function != nullptr)
    OptimizeProgressCallback.Function(OptimizeProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRestructureProgress(uint16_t percent) {
  if (RestructureProgressCallback.Function != nullptr)
    RestructureProgressCallback.Function(RestructureProgressCallback.UserData, this, percent);
}

void TDataCursor::DoImportProgress(uint16_t percent) {
  if (ImportProgressCallback.Function != nullptr)
    ImportProgressCallback.Function(ImportProgressCallback.UserData, this, percent);
}

void TDataCursor::DoExportProgress(uint16_t percent) {
  if (ExportProgressCallback.Function != nullptr)
    ExportProgressCallback.Function(ExportProgressCallback.UserData, this, percent);
}

void TDataCursor::DoBackupProgress(uint16_t percent) {
  if (BackupProgressCallback.Function != nullptr)
    BackupProgressCallback.Function(BackupProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRestoreProgress(uint16_t percent) {
  if (RestoreProgressCallback.Function != nullptr)
    RestoreProgressCallback.Function(RestoreProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRepairProgress(const std::string& step, uint16_t percent) {
  if (RepairProgressCallback.Function != nullptr)
    RepairProgressCallback.Function(RepairProgressCallback.UserData, this, step, percent);
}

void TDataCursor::DoUpgradeProgress(const std::string& step, uint16_t percent) {
  if (UpgradeProgressCallback.Function != nullptr)
    UpgradeProgressCallback.Function(UpgradeProgressCallback.UserData, this, step, percent);
}

void TDataCursor::DoUpgradeLog(const std::string& text) {
  if (UpgradeLogCallback.Function != nullptr) UpgradeLogCallback.Function(UpgradeLogCallback.UserData, this, text);
}

void TDataCursor::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueRestructure,
                             bool& stopAsking) {
  if (DataLostCallback.Function != nullptr)
    DataLostCallback.Function(DataLostCallback.UserData, this, cause, contextInfo, continueRestructure, stopAsking);
}

void TDataCursor::UpdateDataHeader(const std::string& password, const std::string& description, int32_t lastRecordId,
                                   uint16_t userMajorVersion, uint16_t userMinorVersion) {
  OpenTable().UpdateDataHeader(password, description, lastRecordId, userMajorVersion, userMinorVersion);
}

void TDataCursor::InternalBackupTable() {
  RaiseNotAvailable("backing up a table is");
}
