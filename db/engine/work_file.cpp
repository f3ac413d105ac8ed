#include "db/engine/work_file.h"

#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

namespace kestrova {

std::unique_ptr<TFileHandler> CreateWorkFile(const std::string& directory, const char* extension,
                                             bool inMemory) {
  auto file = std::make_unique<TFileHandler>();
  file->InMemory = inMemory;
  file->Exclusive = true;
  file->Temporary = true;
  if (inMemory) {
    file->FileName = GetTempFileName(directory, extension, true);
    file->CreateFile();
    return file;
  }
  // Made with a name nobody else has, so that no other program's file is ever taken over; it
  // goes away at its last close.
  std::string name;
  const int32_t handle = OSCreateTempFile(directory, extension, name);
  if (handle == OSInvalidHandle) RaiseError(OSLastNativeError(), {}, {}, {}, ToShortString(name));
  OSFileClose(handle);
  file->FileName = name;
  try {
    file->OpenFile();
  } catch (...) {
    OSFileDelete(name);
    throw;
  }
  return file;
}

void DeleteWorkFile(std::unique_ptr<TFileHandler>& file) noexcept {
  if (!file) return;
  std::unique_ptr<TFileHandler> closing = std::move(file);
  try {
    closing->CloseFile();
    // A disk file went with its last close; an in-memory one stays until it is deleted.
    if (closing->Exists()) closing->DeleteFile();
  } catch (...) {
    // A work file left behind is a temporary file of the private directory, not a fault of the
    // work it served.
  }
}

}  // namespace kestrova
