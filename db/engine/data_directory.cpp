#include "db/engine/data_directory.h"

#include "db/engine/data_session.h"

TDataDirectory::TDataDirectory(TDataSession* session) : Session(session) {}

TDataDirectory::~TDataDirectory() = default;

std::string TDataDirectory::GetProperDataDirectoryName() const {
  if (Session != nullptr && (Session->IsRemote || Session->ServerSession)) return DatabaseName;
  return DirectoryPath;
}
