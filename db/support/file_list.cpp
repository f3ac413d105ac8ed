/*
 * Keeps the process's list of file objects, at most one for a name and kind (disk or memory), and
 * decides who may open, create, rename or delete them. Calls look a file up by name, check its
 * open count and sharing mode, and answer with a handle number or a negated error code. CloseFile
 * drops a disk object at its last close, while a memory file stays listed so that it can be opened
 * again. The list is guarded by one section, which the copy methods enter and then enter again
 * through the open, create and close calls they make, so it has to be re-entrant. Whole-file
 * copies run chunk by chunk under that section, optionally packing or unpacking, and empty a
 * destination they could not complete.
 */
#include "db/support/file_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "db/support/compression.h"
#include "db/support/errors.h"
#include "db/support/memory_file.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "db/support/physical_file.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/byte_order.h"
#include "platform/io/file_system.h"
#include "platform/io/strings.h"
#include "platform/base/text.h"

namespace {

// Negating the code keeps errors apart from handle numbers and from 0 for success, so callers need
// to test only for a value below zero.
constexpr int32_t Status(uint16_t code) {
  return -static_cast<int32_t>(code);
}

// A compressed chunk of CopyChunkSize bytes never takes more than this (zlib adds a few bytes per
// 16 KB at worst); a longer length read back can only come from a damaged copy.
constexpr int32_t MaxCompressedChunk = 2 * TFileList::CopyChunkSize;
// Bytes of the little-endian length that precedes each packed chunk in a compressed copy; changing
// it makes existing copies unreadable.
constexpr int32_t ChunkLengthSize = 4;

// Names pass through here both when stored and when looked up, so blanks around a name cannot
// produce a second entry for the same file.
std::string RegisteredName(const std::string& name) {
  return ToShortString(Trim(name));
}

// The first argument is taken as it was stored, already in registered form; only the name asked
// for is converted. Letter case does not count.
bool SameName(const std::string& registered, const std::string& name) {
  return SameText(registered, RegisteredName(name));
}

std::unique_ptr<TAbstractFile> MakeFile(bool inMemory) {
  if (inMemory) return std::make_unique<TMemoryFile>();
  return std::make_unique<TPhysicalFile>();
}

// Keeps the error number of a failure across the clean-up after it, so that the error raised
// from the status still names the system's reason.
class TErrnoKeeper {
 public:
  TErrnoKeeper() : FError(errno) {}
  TErrnoKeeper(const TErrnoKeeper&) = delete;
  TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;
  ~TErrnoKeeper() { errno = FError; }

 private:
  int FError;
};

std::mutex RegistryMutex;
std::unique_ptr<TFileList> Registry;
// Read without the mutex by FileRegistry; the release store that publishes it pairs with the
// acquire load there, so a thread that sees the pointer also sees a finished registry.
std::atomic<TFileList*> RegistryPointer{nullptr};

}  // namespace

TFileList::TFileList() = default;

TFileList::~TFileList() = default;

// The kind is part of the key, so a memory file and a disk file may share a name. The pointer
// stays valid only as long as the entry does, so callers hold the section while using it.
TAbstractFile* TFileList::Find(const std::string& name, bool inMemory) const {
  for (const auto& file : Files) {
    if (file->IsInMemory() == inMemory && SameName(file->FileName, name)) return file.get();
  }
  return nullptr;
}

// The list owns its objects, so this also destroys the file object; the caller's pointer must not
// be used afterwards.
void TFileList::Unregister(TAbstractFile* fileObject) {
  std::erase_if(Files, [&](const std::unique_ptr<TAbstractFile>& file) { return file.get() == fileObject; });
}

int32_t TFileList::CreateFile(const std::string& name, bool inMemory, bool temporary,
                              TAbstractFile*& fileObject) {
  std::lock_guard<TCriticalSection> lock(Section);
  fileObject = nullptr;
  // An entry with no open handles is reused, as with a memory file that was closed earlier. While
  // any handle is open the creation is refused, because it would empty the file beneath its users.
  if (TAbstractFile* found = Find(name, inMemory)) {
    if (found->OpenCount > 0) return Status(QORVEX_OSEACCES);
    found->Exclusive = true;
    found->Temporary = temporary;
    const int32_t result = found->CreateNew();
    if (result >= 0) fileObject = found;
    return result;
  }
  std::unique_ptr<TAbstractFile> file = MakeFile(inMemory);
  file->FileName = RegisteredName(name);
  file->Exclusive = true;
  file->Temporary = temporary;
  // Registered only after the creation succeeded; on failure the new object is destroyed on return
  // and the list is unchanged.
  const int32_t result = file->CreateNew();
  if (result < 0) return result;
  fileObject = file.get();
  Files.push_back(std::move(file));
  return result;
}

int32_t TFileList::OpenFile(const std::string& name, bool inMemory, TAbstractFile*& fileObject,
                            bool& readOnlyAttribute, bool& readOnly, bool exclusive, bool temporary) {
  std::lock_guard<TCriticalSection> lock(Section);
  fileObject = nullptr;
  TAbstractFile* file = Find(name, inMemory);
  int32_t result = 0;
  if (file != nullptr) {
    if (file->OpenCount > 0) {
      // Either side can rule out sharing: a file opened exclusively refuses any further opening,
      // and one opened shared refuses an exclusive request.
      if (file->Exclusive || exclusive) return Status(QORVEX_OSEACCES);
    } else {
      // The first opening sets the mode for those that join it; Exclusive and Temporary of a later
      // opening do not alter the object.
      file->Exclusive = exclusive;
      file->Temporary = temporary;
    }
    result = file->Open();
    if (result < 0) return result;
  } else {
    // A memory file has no existence outside this list, so an unlisted name is a missing file,
    // whereas a disk file may simply not have been opened yet.
    if (inMemory) return Status(QORVEX_OSENOENT);
    std::unique_ptr<TAbstractFile> created = MakeFile(false);
    created->FileName = RegisteredName(name);
    created->Exclusive = exclusive;
    created->Temporary = temporary;
    result = created->Open();
    if (result < 0) return result;
    // The plain pointer is taken before ownership moves into the list, since created is empty
    // afterwards.
    file = created.get();
    Files.push_back(std::move(created));
  }
  fileObject = file;
  readOnly = file->ReadOnly;
  readOnlyAttribute = file->ReadOnlyAttribute;
  return result;
}

int32_t TFileList::CloseFile(TAbstractFile* fileObject, bool inMemory, int32_t handleId) {
  std::lock_guard<TCriticalSection> lock(Section);
  // Searches by address without following the pointer, so an object that has already left the list
  // is answered with a status instead of being touched.
  const auto it = std::find_if(Files.begin(), Files.end(), [&](const std::unique_ptr<TAbstractFile>& file) {
    return file.get() == fileObject && file->IsInMemory() == inMemory;
  });
  if (it == Files.end() || (*it)->OpenCount == 0) return Status(QORVEX_OSENOENT);
  TAbstractFile* file = it->get();
  file->Close(handleId);
  // The disk object can go because its contents live on in the file system and the next opening
  // makes a new one. A memory object holds the contents itself, so its entry is kept for a later
  // opening.
  if (file->OpenCount == 0) {
    if (inMemory) {
      if (file->Temporary) file->Delete();
    } else {
      Unregister(file);
    }
  }
  return 0;
}

int32_t TFileList::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
  std::lock_guard<TCriticalSection> lock(Section);
  TAbstractFile* file = Find(name, inMemory);
  if (file != nullptr && file->OpenCount > 0) return Status(QORVEX_OSEACCES);
  // Two entries of one name could never both be found again; renaming to another letter case of
  // the same name is allowed.
  TAbstractFile* target = Find(newName, inMemory);
  if (target != nullptr && target != file) return Status(QORVEX_TABLEEXISTS);
  // Renaming the listed object itself keeps the entry and the name it is found by in step.
  if (file != nullptr) return file->Rename(RegisteredName(newName));
  if (inMemory) return Status(QORVEX_OSENOENT);
  // A disk file that is not listed is renamed through an object that lives for this call alone and
  // never enters the list.
  TPhysicalFile transient;
  transient.FileName = RegisteredName(name);
  return transient.Rename(RegisteredName(newName));
}

int32_t TFileList::DeleteFile(const std::string& name, bool inMemory) {
  std::lock_guard<TCriticalSection> lock(Section);
  TAbstractFile* file = Find(name, inMemory);
  if (file != nullptr) {
    if (file->OpenCount > 0) return Status(QORVEX_OSEACCES);
    file->Delete();
    Unregister(file);
    return 0;
  }
  if (inMemory) return Status(QORVEX_OSENOENT);
  TPhysicalFile transient;
  transient.FileName = RegisteredName(name);
  return transient.Delete();
}

bool TFileList::FileExists(const std::string& name, bool inMemory) {
  std::lock_guard<TCriticalSection> lock(Section);
  // A listed file counts as existing without the disk being asked; only an unlisted disk name goes
  // to the file system.
  if (Find(name, inMemory) != nullptr) return true;
  return !inMemory && OSFileExists(RegisteredName(name));
}

bool TFileList::GetIdentity(const std::string& name, bool inMemory, TFileIdentity& identity) {
  std::lock_guard<TCriticalSection> lock(Section);
  TAbstractFile* file = Find(name, inMemory);
  // A listed disk object that cannot tell its identity falls through to a lookup by name; for a
  // memory file there is no such second way.
  if (file != nullptr && file->GetIdentity(identity)) return true;
  if (inMemory) return false;
  identity.InMemory = false;
  return OSFileNameIdentity(RegisteredName(name), identity.Device, identity.Number);
}

void TFileList::GetFileNames(bool inMemory, const std::string& pattern, bool withExtensions, TStrings& list) {
  std::lock_guard<TCriticalSection> lock(Section);
  list.Clear();
  if (!inMemory) {
    std::vector<std::string> names;
    OSListFiles(names, pattern, withExtensions);
    for (const std::string& name : names) list.Add(name);
    return;
  }
  for (const auto& file : Files) {
    // The pattern is matched against the whole registered name, while the list receives just the
    // base name, with or without its extension.
    if (!file->IsInMemory() || !MatchString(file->FileName, pattern, false, "")) continue;
    const std::string name = kestrova::FsBaseName(file->FileName);
    list.Add(withExtensions ? name : ExtractFileRoot(name, ""));
  }
}

int32_t TFileList::CopyToFile(TAbstractFile* fileObject, int32_t handleId, bool destInMemory,
                              const std::string& destName, bool compress, intptr_t userData,
                              pCopyFileCallback callback, uint16_t step) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (fileObject == nullptr) return Status(QORVEX_OSEBADF);
  TAbstractFile* dest = nullptr;
  // Copying an open file onto itself is refused here, before anything is emptied: the source is
  // listed with an open handle, and CreateFile turns such a name down.
  const int32_t destHandle = CreateFile(destName, destInMemory, false, dest);
  if (destHandle < 0) return destHandle;
  bool wroteAny = false;
  // The copy moves the source handle's own position, which is at the end of the file after a
  // complete copy; callers have to seek again before using it.
  int32_t status =
      CopyChunks(*fileObject, handleId, *dest, destHandle, compress ? TCopyForm::Compress : TCopyForm::Plain,
                 userData, callback, step, wroteAny);
  // A copy is complete only once the system holds it: some file systems report a full disk
  // only when the data is flushed.
  if (status >= 0 && !dest->Flush()) status = Status(QORVEX_WRITEERR);
  if (status < 0) {
    TErrnoKeeper keep;
    // Emptied first, so that a destination that cannot be deleted cannot pass for a copy.
    dest->Seek(destHandle, 0, 0);
    dest->Write(destHandle, nullptr, 0);
    dest->Close(destHandle);
    // Delete needs the object and Unregister destroys it, so the order cannot be swapped.
    dest->Delete();
    Unregister(dest);
    return status;
  }
  dest->Close(destHandle);
  return 0;
}

int32_t TFileList::CopyFromFile(TAbstractFile* fileObject, int32_t handleId, bool sourceInMemory,
                                const std::string& sourceName, bool compress, intptr_t userData,
                                pCopyFileCallback callback, uint16_t step) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (fileObject == nullptr) return Status(QORVEX_OSEBADF);
  TAbstractFile* source = nullptr;
  bool readOnlyAttribute = false;
  bool readOnly = false;
  // Asks for the source exclusively, so the copy is refused while any other handle of this process
  // has it open; this also stops a file from being copied from itself.
  const int32_t sourceHandle =
      OpenFile(sourceName, sourceInMemory, source, readOnlyAttribute, readOnly, true, false);
  if (sourceHandle < 0) return sourceHandle;
  bool wroteAny = false;
  int32_t status = fileObject->Seek(handleId, 0, 0) == 0 ? 0 : Status(QORVEX_WRITEERR);
  if (status >= 0) {
    status = CopyChunks(*source, sourceHandle, *fileObject, handleId,
                        compress ? TCopyForm::Expand : TCopyForm::Plain, userData, callback, step, wroteAny);
  }
  // The file becomes the source exactly: bytes of its old contents beyond the copy are cut off.
  if (status >= 0 && fileObject->Write(handleId, nullptr, 0) != 0) status = Status(QORVEX_WRITEERR);
  {
    TErrnoKeeper keep;
    // Once a write was attempted the old contents may be partly overwritten, so the file is
    // emptied rather than left as a mixture. If the copy failed before that, as when the source's
    // first chunk cannot be read, the old contents are still whole and are kept.
    if (status < 0 && wroteAny) {
      fileObject->Seek(handleId, 0, 0);
      fileObject->Write(handleId, nullptr, 0);
    }
    // Closed within the keeper's scope, so closing the source cannot replace the error number of
    // the failure either.
    CloseFile(source, sourceInMemory, sourceHandle);
  }
  return status < 0 ? status : 0;
}

// A plain copy moves the bytes as they are. A compressing one writes, for each chunk of at most
// CopyChunkSize bytes, a 4-byte length and then the packed bytes; an expanding one reads that
// sequence back. An empty source skips the loop, so it succeeds with nothing written and no
// progress call.
int32_t TFileList::CopyChunks(TAbstractFile& source, int32_t sourceHandle, TAbstractFile& dest,
                              int32_t destHandle, TCopyForm form, intptr_t userData,
                              pCopyFileCallback callback, uint16_t step, bool& wroteAny) {
  wroteAny = false;
  const int64_t size = source.Seek(sourceHandle, 0, 2);
  if (size < 0 || source.Seek(sourceHandle, 0, 0) != 0) return Status(QORVEX_READERR);
  try {
    std::vector<uint8_t> buffer(CopyChunkSize);
    std::vector<uint8_t> packed;
    auto readExactly = [&](void* into, int32_t count) {
      return source.Read(sourceHandle, into, count) == count;
    };
    auto write = [&](const void* from, int32_t count) {
      // Set before the write, since one that fails may still have stored some of its bytes.
      wroteAny = true;
      return dest.Write(destHandle, from, count) == count;
    };
    int64_t done = 0;
    int32_t lastReported = 0;
    // The size is taken once: a file that shrinks meanwhile fails the copy rather than ending it
    // early as if it were complete.
    while (done < size) {
      if (form == TCopyForm::Expand) {
        uint8_t lengthBytes[ChunkLengthSize];
        // Fewer than four bytes left, say 3, cannot hold a length: the data is damaged, which is
        // reported differently from a read that failed.
        if (size - done < ChunkLengthSize) return Status(QORVEX_UNCOMPRESS);
        if (!readExactly(lengthBytes, ChunkLengthSize)) return Status(QORVEX_READERR);
        const uint32_t length = kestrova::GetLittleEndian<uint32_t>(lengthBytes);
        // Checked before the buffer is sized, so a damaged length cannot cause a huge allocation.
        // Stored bytes 10 27 00 00 give a length of 10000, accepted only if at least 10000 bytes
        // follow the prefix.
        if (length == 0 || length > static_cast<uint32_t>(MaxCompressedChunk) ||
            static_cast<int64_t>(length) > size - done - ChunkLengthSize) {
          return Status(QORVEX_UNCOMPRESS);
        }
        packed.resize(length);
        if (!readExactly(packed.data(), static_cast<int32_t>(length))) return Status(QORVEX_READERR);
        const std::vector<uint8_t> chunk = DecompressBuffer(packed.data(), length, 0, CopyChunkSize);
        if (!write(chunk.data(), static_cast<int32_t>(chunk.size()))) return Status(QORVEX_WRITEERR);
        // Progress counts source bytes, prefix included, so done reaches size exactly after the
        // last chunk.
        done += ChunkLengthSize + static_cast<int64_t>(length);
      } else {
        const auto count = static_cast<int32_t>(std::min<int64_t>(CopyChunkSize, size - done));
        if (!readExactly(buffer.data(), count)) return Status(QORVEX_READERR);
        if (form == TCopyForm::Compress) {
          const std::vector<uint8_t> chunk = CompressBuffer(buffer.data(), static_cast<size_t>(count));
          // Refuses to write a chunk that expanding would later reject by the same limit.
          if (chunk.size() > static_cast<size_t>(MaxCompressedChunk)) return Status(QORVEX_COMPRESS);
          packed.resize(ChunkLengthSize + chunk.size());
          kestrova::PutLittleEndian(packed.data(), static_cast<uint32_t>(chunk.size()));
          std::copy(chunk.begin(), chunk.end(), packed.begin() + ChunkLengthSize);
          if (!write(packed.data(), static_cast<int32_t>(packed.size()))) return Status(QORVEX_WRITEERR);
        } else if (!write(buffer.data(), count)) {
          return Status(QORVEX_WRITEERR);
        }
        done += count;
      }
      if (callback != nullptr) {
        const auto percent =
            static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(size) * 100.0);
        // With a step of 10, chunks ending at 4, 9 and 13 percent cause one call, with 13, and the
        // next comes at 23 or more; the last call may therefore be below 100. A step of 0 calls
        // after each chunk. The callback runs with the registry's section entered, so other
        // threads' registry calls wait for it.
        if (percent >= lastReported + step) {
          callback(userData, static_cast<uint16_t>(percent));
          lastReported = percent;
        }
      }
    }
  } catch (const EQORVEXEngineError& error) {
    // Packing and unpacking report by raising; turning that into a status lets the calling copy
    // method go on to its clean-up of the destination.
    return Status(error.ErrorCode);
  } catch (const std::bad_alloc&) {
    return Status(QORVEX_OSENOMEM);
  }
  return 0;
}

void TFileList::LockFileList() {
  // Lets a caller keep the list unchanged across several calls; each entry needs its own
  // UnlockFileList from the same thread.
  Section.Enter();
}

void TFileList::UnlockFileList() {
  Section.Leave();
}

namespace kestrova {

TFileList* FileRegistry() {
  // Null before the registry is created and after it is freed, so callers must test the result.
  return RegistryPointer.load(std::memory_order_acquire);
}

void CreateFileRegistry() {
  std::lock_guard<std::mutex> lock(RegistryMutex);
  // A repeated call keeps the existing registry, with its open files, instead of replacing it.
  if (Registry) return;
  Registry = std::make_unique<TFileList>();
  RegistryPointer.store(Registry.get(), std::memory_order_release);
}

void FreeFileRegistry() {
  std::lock_guard<std::mutex> lock(RegistryMutex);
  // The pointer is withdrawn before the object is destroyed, so later callers get null. A caller
  // that fetched it earlier still holds the old address, so file work has to have ended by now.
  RegistryPointer.store(nullptr, std::memory_order_release);
  Registry.reset();
}

}  // namespace kestrova
