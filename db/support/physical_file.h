// TPhysicalFile, a disk file of the open-file registry: one operating-system handle per file and
// process, whatever the number of virtual handles on it. Any thread: operations hold the
// object's section.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/abstract_file.h"
#include "db/support/os_layer.h"

class TPhysicalFile : public TAbstractFile {
 public:
  explicit TPhysicalFile(const void* owner = nullptr);
  // Closes the operating-system handle when it is still open.
  ~TPhysicalFile() override;

  bool IsInMemory() const override { return false; }
  // Asked of the system through the open file: a disk file whose handles are all closed has none.
  bool GetIdentity(TFileIdentity& identity) override;
  // The size as the operating system has it; -1 when it cannot tell.
  int64_t GetFileSize() override;
  // Creates the disk file, or empties an existing one that no program holds, opened exclusively.
  int32_t CreateNew() override;
  // The first handle opens the disk file: exclusively or shared as Exclusive says, read-write
  // unless the file is read-only or the system allows only reading (ReadOnly is then set).
  int32_t Open() override;
  // The last handle closes the disk file, which releases its locks.
  void Close(int32_t handleId) override;
  // On disk; the name changes only when the disk file was renamed.
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  void SetDeleteOnClose() override;
  // Every handle keeps its own position: the shared operating-system handle is positioned under
  // the section before each transfer.
  int32_t Read(int32_t handleId, void* buffer, int32_t count) override;
  int32_t Write(int32_t handleId, const void* buffer, int32_t count) override;
  bool Flush() override;
  // The in-process list first (it refuses overlaps, the caller's own included), then the lock
  // between programs. A file opened read-only takes locks in the process only: its descriptor
  // cannot hold a lock that excludes writers.
  bool Lock(int64_t offset, int64_t length, bool shared = false) override;
  bool Unlock(int64_t offset, int64_t length) override;
  bool LockBytes(int64_t offset, int64_t count) override;
  bool UnlockBytes(int64_t offset, int64_t count) override;
  std::size_t UnlockByteRuns(const std::vector<std::pair<int64_t, int64_t>>& runs) override;

  int32_t OSHandle = OSInvalidHandle;

 private:
  // Whether this file's locks also reach other programs.
  bool LocksBetweenPrograms() const;
};
