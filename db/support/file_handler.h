// TFileHandler, the engine's way to every file (table data, index and BLOB files, backups, work
// files): a virtual handle with its own position on the registry's shared file object, disk or in
// memory, raising engine errors for the registry's statuses. A handler is used by one thread at a
// time; the file object beneath it may be shared with other threads' handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/support/abstract_file.h"
#include "db/support/file_list.h"

class TFileHandler {
 public:
  // The owner is accepted for the engine's table-file classes and not kept.
  explicit TFileHandler(const void* owner = nullptr);
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;
  // Closes an open handler; never raises.
  virtual ~TFileHandler();

  // Opens FileName as InMemory, Exclusive and Temporary say; nothing when already open. Raises
  // 11010 when there is no such file and 11013 when the process holds it in a way that excludes
  // this opening (the file name is the table context of every error raised here).
  virtual void OpenFile();
  virtual void CloseFile();
  // Creates or empties FileName and opens it exclusively.
  virtual void CreateFile();
  // Requires: the handler is closed (another handle on the file makes it 11013).
  virtual void DeleteFile();
  // The open disk file goes when its last handle closes (see TAbstractFile::SetDeleteOnClose).
  void SetDeleteOnClose();
  virtual void RenameFile(const std::string& newName);
  // Copies this open file to a new file of its own kind, or replaces its contents with one;
  // nothing when the handler is closed. See TFileList for compress and the callback. Requires:
  // the caller does not hold this file's section (the registry's is entered first).
  virtual void CopyToFile(const std::string& destName, bool compress, intptr_t userData,
                          pCopyFileCallback callback, uint16_t step);
  virtual void CopyFromFile(const std::string& sourceName, bool compress, intptr_t userData,
                            pCopyFileCallback callback, uint16_t step);
  // Reads count bytes at the position; raises 9217 when the file is closed, when the read fails,
  // or when fewer bytes came and allowShort is false. The number of bytes read.
  virtual int32_t Read(void* buffer, int32_t count, bool allowShort = false);
  // Writes count bytes at the position (0 bytes cuts or extends the file there); raises 9218
  // unless all were written. BeforeWrite comes first.
  virtual int32_t Write(const void* buffer, int32_t count);
  // Writes count bytes at position, as Write. A write that fails after storing part of them is
  // made once more, whole, so that the bytes there are not left part old and part new: the
  // caller's records or pages then hold either; the failure is raised all the same. rewritten
  // tells whether that second write stored them, touched whether either stored any byte.
  // Requires: the handler's lock is held.
  void WriteWhole(int64_t position, const void* buffer, int32_t count, bool& rewritten);
  void WriteWhole(int64_t position, const void* buffer, int32_t count, bool& rewritten, bool& touched);
  // Raises 9218 when the file's data cannot be made durable; nothing when closed.
  virtual void Flush();
  // Whether a write or cut went through the handler since it was opened or last flushed: bytes
  // that the system may still hold in its buffers alone.
  bool WrittenSinceFlush() const { return FWrittenSinceFlush; }
  // Writes a header the caller set in memory (writeHeader); a failure puts the one before back
  // in memory (takeBack) and is raised: a header not written is not written later either.
  static void WriteHeaderOrTakeBack(const std::function<void()>& writeHeader, const std::function<void()>& takeBack);
  // The first count bytes of the file as stored: a header about to be replaced, which WriteStart
  // can put back. Raises 9217 when they cannot be read.
  std::vector<uint8_t> ReadStart(int32_t count);
  // Writes bytes over the start of the file, whole (see WriteWhole), with sync durably; raises
  // 9218 when they cannot be.
  void WriteStart(const std::vector<uint8_t>& bytes, bool sync);
  // Cuts the file at headerEnd, with sync making the cut durable: the second step of emptying a
  // file, after its emptied header is written. Cut only then, a failure at any step leaves the
  // bytes behind the header unused, never a header counting what the file no longer holds.
  void CutBehind(int64_t headerEnd, bool sync);

  // The new position (origin 0 start, 1 current, 2 end); 0 when closed, -1 when refused.
  int64_t Seek(int64_t offset, int32_t origin);
  int64_t GetPos();
  // Raises 9217 when the size cannot be had; the position is kept.
  int64_t GetSize();
  // Locks or unlocks the range; false when closed or refused. A shared lock is for read-lock
  // slots only (see TAbstractFile::Lock).
  bool LockRegion(int64_t offset, int64_t length, bool lock, bool shared = false);
  // A run of one-byte locks taken or released together (see TAbstractFile::LockBytes); false
  // when closed or refused.
  bool LockBytes(int64_t offset, int64_t count, bool lock);
  // Runs of one-byte locks released together (see TAbstractFile::UnlockByteRuns); the number
  // released, from the first.
  std::size_t UnlockByteRuns(const std::vector<std::pair<int64_t, int64_t>>& runs);
  void SetIsOpen(bool value);
  bool Exists();
  // Which file the handler reaches, however FileName spells it (see TFileIdentity): while open,
  // the file it has open, asked of the system once per open; while closed, the file the name
  // leads to now. False when there is none.
  bool GetIdentity(TFileIdentity& identity);
  // Hold the shared file object's section across a seek and the transfer after it; nothing when
  // closed. Requires: the registry is not entered while it is held.
  void LockFileHandler();
  void UnlockFileHandler();

  bool InMemory = false;
  // Not owned: the registry owns it.
  TAbstractFile* FileObject = nullptr;
  std::string FileName;
  int32_t HandleID = 0;
  bool Exclusive = false;
  bool OpenedReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool IsOpen = false;
  bool Temporary = false;

 protected:
  // Called before every write and cut through the handler; what it raises stops the write. The
  // table files note there that a table's files are about to change.
  virtual void BeforeWrite() {}
  // The registry, or 10758 when the support library has not been started.
  TFileList& Registry() const;
  // Raises the negated status with the file name as the table context.
  [[noreturn]] void RaiseStatus(int32_t status) const;
  [[noreturn]] void RaiseCode(uint16_t code) const;

 private:
  // The open file's identity, once asked.
  TFileIdentity FIdentity;
  bool FIdentityKnown = false;
  bool FWrittenSinceFlush = false;
};

namespace kestrova {

// Holds a file handler's shared file object section for a scope: across a seek and the transfer
// after it, so that no other user of the file object moves the position in between.
class THandlerLock {
 public:
  explicit THandlerLock(TFileHandler& handler) : FHandler(handler) { FHandler.LockFileHandler(); }
  ~THandlerLock() { FHandler.UnlockFileHandler(); }
  THandlerLock(const THandlerLock&) = delete;
  THandlerLock& operator=(const THandlerLock&) = delete;

 private:
  TFileHandler& FHandler;
};

}  // namespace kestrova

