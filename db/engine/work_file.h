// Work files: temporary files of the engine's own in the session's private directory (the pages
// of temporary indexes, the runs of the record sort), on disk or in memory as their table is.
// Used by the thread that owns the table they serve.
#pragma once

#include <memory>
#include <string>

class TFileHandler;

namespace kestrova {

// Creates and opens, exclusively, a new work file in directory with the extension: on disk
// under a name no other file has (it goes at its last close), or in memory under a name no
// in-memory file has. With dropName a disk file's name goes from the directory as soon as the
// file is open, so that a program cut off before the close leaves nothing behind: for a work
// file never opened again by its name. Raises the operating system's error when it cannot be
// made.
std::unique_ptr<TFileHandler> CreateWorkFile(const std::string& directory, const char* extension,
                                             bool inMemory, bool dropName = false);
// Closes the work file and removes it; never raises. The pointer is cleared.
void DeleteWorkFile(std::unique_ptr<TFileHandler>& file) noexcept;

}  // namespace kestrova
