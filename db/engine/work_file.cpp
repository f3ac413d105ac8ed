#include "db/engine/work_file.h"

#include <cstdint>
#include <mutex>

#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

// The number the next disk work file's name is drawn from. The process never draws a name twice:
// the registry knows an open file by its name, also one whose name has gone from the directory.
std::mutex WorkNamesMutex;
uint64_t NextWorkName = 0;

}  // namespace

std::unique_ptr<TFileHandler> CreateWorkFile(const std::string& directory, const char* extension,
                                             bool inMemory, bool dropName) {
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
  int32_t handle = OSInvalidHandle;
  {
    const std::lock_guard<std::mutex> lock(WorkNamesMutex);
    handle = OSCreateTempFile(directory, extension, name, NextWorkName);
  }
  if (handle == OSInvalidHandle) RaiseError(OSLastNativeError(), {}, {}, {}, ToShortString(name));
  OSFileClose(handle);
  file->FileName = name;
  try {
    file->OpenFile();
  } catch (...) {
    OSFileDelete(name);
    throw;
  }
  // The open file needs its name no more. A name that cannot go goes at the close.
  if (dropName) FsUnlink(name);
  return file;
}

void DeleteWorkFile(std::unique_ptr<TFileHandler>& file) noexcept {
  if (!file) return;
  std::unique_ptr<TFileHandler> closing = std::move(file);
  try {
    closing->CloseFile();
    // A disk file went with its last close, or its name before: a file of that name now is
    // another program's. An in-memory one stays until it is deleted.
    if (closing->InMemory && closing->Exists()) closing->DeleteFile();
  } catch (...) {
    // A work file left behind is a temporary file of the private directory, not a fault of the
    // work it served.
  }
}

}  // namespace kestrova
