// TFileList, the process-wide open-file registry: one file object per name and kind (disk or
// in memory), shared by every handler of the process, so that each file is opened once per
// process. Any thread: every operation holds the registry's re-entrant section, which is always
// entered before a file object's section, never after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/support/abstract_file.h"
#include "platform/base/critical_section.h"

class TStrings;

// Progress of a file copy: the caller's user value and the percentage done. The copy ignores
// the result.
using pCopyFileCallback = bool (*)(intptr_t userData, uint16_t percentDone);

// Every operation returns a status: 0 or more on success, the negated engine error code on
// failure. Names are compared after trimming blanks and control characters, ignoring letter case;
// entries keep the trimmed name.
class TFileList {
 public:
  // A copy moves this many bytes of the source at a time.
  static constexpr int32_t CopyChunkSize = 65536;

  TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;
  // Frees every file object: disk files are closed, in-memory files are gone. Requires: no
  // handler still holds one of them.
  virtual ~TFileList();

  // Creates the file, or empties it, and opens it exclusively; the new handle id. Refused
  // (-11013) while the file has open handles in the process.
  int32_t CreateFile(const std::string& name, bool inMemory, bool temporary, TAbstractFile*& fileObject);
  // Opens a handle on the file; the new handle id. Refused (-11013) when the file is open in the
  // process and either side asks for exclusive use; an in-memory file that does not exist gives
  // -11010.
  int32_t OpenFile(const std::string& name, bool inMemory, TAbstractFile*& fileObject,
                   bool& readOnlyAttribute, bool& readOnly, bool exclusive, bool temporary);
  // Closes the handle. The last close frees a disk file's object; an in-memory file stays with
  // its contents until it is deleted.
  int32_t CloseFile(TAbstractFile* fileObject, bool inMemory, int32_t handleId);
  // Refused (-11013) while the file has open handles in the process, and (-13060) when a file of
  // that kind is registered under the new name.
  int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
  // Refused (-11013) while the file has open handles in the process.
  int32_t DeleteFile(const std::string& name, bool inMemory);
  bool FileExists(const std::string& name, bool inMemory);
  // Which file the name leads to (see TFileIdentity): the registered file of that name, or the
  // disk file the name leads to; false when there is none.
  bool GetIdentity(const std::string& name, bool inMemory, TFileIdentity& identity);
  // Clears the list and adds the names, without directory, of the files that match the pattern:
  // disk files through the operating system, registered in-memory files by their full name with
  // "*" as the only wildcard.
  void GetFileNames(bool inMemory, const std::string& pattern, bool withExtensions, TStrings& list);

  // Copies the whole file, read through the handle from its start, into a new file of the given
  // kind and name. With compress, each chunk is written as its compressed length (4 bytes, low
  // byte first) followed by the zlib stream of the chunk, so that CopyFromFile with compress can
  // restore it. A failed copy returns its code (-9217 reading, -9218 writing, -15001 or -15002
  // compressing) and leaves no destination behind. The callback, when given, is called with the
  // percentage done whenever it has grown by step since the last call.
  int32_t CopyToFile(TAbstractFile* fileObject, int32_t handleId, bool destInMemory,
                     const std::string& destName, bool compress, intptr_t userData,
                     pCopyFileCallback callback, uint16_t step);
  // Replaces the contents of the file behind the handle with the whole of the named file, which
  // is opened exclusively for the copy; with compress the source is a compressed copy, which is
  // expanded. A copy that fails after it began to write leaves the file empty, never
  // half-replaced.
  int32_t CopyFromFile(TAbstractFile* fileObject, int32_t handleId, bool sourceInMemory,
                       const std::string& sourceName, bool compress, intptr_t userData,
                       pCopyFileCallback callback, uint16_t step);

  void LockFileList();
  void UnlockFileList();

  TCriticalSection Section;
  std::vector<std::unique_ptr<TAbstractFile>> Files;

 private:
  enum class TCopyForm { Plain, Compress, Expand };

  // The registered entry of the kind whose name is the same, or nullptr.
  TAbstractFile* Find(const std::string& name, bool inMemory) const;
  void Unregister(TAbstractFile* fileObject);
  // Moves the whole source, from its start, to the destination's position; a status.
  int32_t CopyChunks(TAbstractFile& source, int32_t sourceHandle, TAbstractFile& dest, int32_t destHandle,
                     TCopyForm form, intptr_t userData, pCopyFileCallback callback, uint16_t step,
                     bool& wroteAny);
};

namespace kestrova {

// The process's one registry; null before InitializeSupportFunctions and after
// ExitSupportFunctions.
TFileList* FileRegistry();
// Made and freed by the support library's start and stop; a second call of either does nothing.
void CreateFileRegistry();
void FreeFileRegistry();

}  // namespace kestrova
