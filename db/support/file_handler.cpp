/*
 * Gives one user a virtual handle on a file object that belongs to the process-wide registry, and
 * turns the registry's negative statuses into raised engine errors. Opening and creating go by
 * name through the registry and yield a file object and a handle number; reads, writes, seeks and
 * range locks then go straight to that object with that number. The position belongs to the
 * handle, so a transfer is a seek followed by a read or write, and the object's section has to be
 * held across the two. Closing hands the handle back to the registry and resets the fields, after
 * which reads and writes raise while seeks, flushes and lock calls do nothing or report failure.
 */
#include "db/support/file_handler.h"

#include "db/support/abstract_file.h"
#include "db/support/errors.h"

TFileHandler::TFileHandler(const void* /*owner*/) {}

TFileHandler::~TFileHandler() {
  try {
    // Named with its class because an override in a derived class no longer runs once that part is
    // destroyed. FileObject is tested as well as IsOpen, so a handle is given back even if just
    // one of the two is set.
    if (IsOpen || FileObject != nullptr) TFileHandler::CloseFile();
  } catch (...) {
    // A destructor must not raise; closing a handle reports nothing anyway.
  }
}

void TFileHandler::OpenFile() {
  if (IsOpen) return;
  TFileList& registry = Registry();
  ReadOnlyAttribute = false;
  TAbstractFile* file = nullptr;
  bool readOnlyAttribute = false;
  bool readOnly = false;
  // The open itself finds the name; only a refused one asks whether the file is there at all,
  // so that a missing file (or a directory) is reported as missing whatever the open met.
  const int32_t handle =
      registry.OpenFile(FileName, InMemory, file, readOnlyAttribute, readOnly, Exclusive, Temporary);
  if (handle < 0) {
    if (!registry.FileExists(FileName, InMemory)) RaiseCode(QORVEX_OSENOENT);
    RaiseStatus(handle);
  }
  // The fields change only after the registry has granted the handle, so a refused open leaves the
  // handler closed. The cached identity and the written mark belong to the previous opening and
  // start afresh.
  FileObject = file;
  HandleID = handle;
  FIdentityKnown = false;
  FWrittenSinceFlush = false;
  OpenedReadOnly = readOnly;
  ReadOnlyAttribute = readOnlyAttribute;
  IsOpen = true;
}

void TFileHandler::CloseFile() {
  // The registry may already have been freed at shutdown, and its file objects with it; then there
  // is nothing to give back and only the fields are reset. Its status is ignored, so the handler
  // ends up closed whatever the registry answers.
  if (HandleID > 0 && FileObject != nullptr) {
    if (TFileList* registry = kestrova::FileRegistry()) registry->CloseFile(FileObject, InMemory, HandleID);
  }
  FileObject = nullptr;
  HandleID = 0;
  FIdentityKnown = false;
  FWrittenSinceFlush = false;
  IsOpen = false;
}

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  const int32_t handle = Registry().CreateFile(FileName, InMemory, Temporary, file);
  if (handle < 0) RaiseStatus(handle);
  FileObject = file;
  HandleID = handle;
  FIdentityKnown = false;
  FWrittenSinceFlush = false;
  OpenedReadOnly = false;
  ReadOnlyAttribute = false;
  IsOpen = true;
}

bool TFileHandler::GetIdentity(TFileIdentity& identity) {
  if (FileObject == nullptr) return Registry().GetIdentity(FileName, InMemory, identity);
  // A failed query leaves the mark false, so the next call asks the system again; a successful one
  // is kept until the handler is opened, created or closed.
  if (!FIdentityKnown) FIdentityKnown = FileObject->GetIdentity(FIdentity);
  identity = FIdentity;
  return FIdentityKnown;
}

void TFileHandler::DeleteFile() {
  const int32_t status = Registry().DeleteFile(FileName, InMemory);
  if (status < 0) RaiseStatus(status);
}

void TFileHandler::SetDeleteOnClose() {
  if (FileObject != nullptr) FileObject->SetDeleteOnClose();
}

void TFileHandler::RenameFile(const std::string& newName) {
  const int32_t status = Registry().RenameFile(FileName, InMemory, newName);
  if (status < 0) RaiseStatus(status);
  // The new name is taken over only after the rename succeeded, so a raised error still names the
  // file as it is.
  FileName = newName;
}

void TFileHandler::CopyToFile(const std::string& destName, bool compress, intptr_t userData,
                              pCopyFileCallback callback, uint16_t step) {
  if (!IsOpen || FileObject == nullptr) return;
  const int32_t status =
      Registry().CopyToFile(FileObject, HandleID, InMemory, destName, compress, userData, callback, step);
  if (status < 0) RaiseStatus(status);
}

void TFileHandler::CopyFromFile(const std::string& sourceName, bool compress, intptr_t userData,
                                pCopyFileCallback callback, uint16_t step) {
  if (!IsOpen || FileObject == nullptr) return;
  const int32_t status =
      Registry().CopyFromFile(FileObject, HandleID, InMemory, sourceName, compress, userData, callback, step);
  if (status < 0) RaiseStatus(status);
}

int32_t TFileHandler::Read(void* buffer, int32_t count, bool allowShort) {
  if (FileObject == nullptr) RaiseCode(QORVEX_READERR);
  const int32_t done = FileObject->Read(HandleID, buffer, count);
  // A failed read is never a short one, whatever the caller allows.
  if (done < 0 || (done != count && !allowShort)) RaiseCode(QORVEX_READERR);
  return done;
}

int32_t TFileHandler::Write(const void* buffer, int32_t count) {
  if (FileObject == nullptr) RaiseCode(QORVEX_WRITEERR);
  // Runs before the written mark is set and before the first byte goes out, so an error raised
  // here leaves both file and mark as they were.
  BeforeWrite();
  // Before the write: one that fails may have stored part of its bytes.
  FWrittenSinceFlush = true;
  const int32_t done = FileObject->Write(HandleID, buffer, count);
  // A cut passes a count of 0 and so expects 0 back; a negative result fails this test just as a
  // short write does.
  if (done != count) RaiseCode(QORVEX_WRITEERR);
  return done;
}

void TFileHandler::WriteWhole(int64_t position, const void* buffer, int32_t count, bool& rewritten) {
  bool touched = false;
  WriteWhole(position, buffer, count, rewritten, touched);
}

void TFileHandler::WriteWhole(int64_t position, const void* buffer, int32_t count, bool& rewritten, bool& touched) {
  rewritten = false;
  touched = false;
  // Nothing has been written if the seek is refused, so both flags stay false and there is nothing
  // to repair.
  if (Seek(position, 0) != position) RaiseCode(QORVEX_WRITEERR);
  try {
    // For 512 bytes at position 4096, a write that stores 200 and fails leaves the position at
    // 4296. That differs from 4096, so touched is set and all 512 bytes are written again from
    // 4096. Had no byte been stored, or had BeforeWrite raised, the position would still be 4096
    // and no second attempt is made.
    Write(buffer, count);
  } catch (...) {
    // The position moved on by the bytes the failed write stored.
    if (Seek(0, 1) != position) {
      touched = true;
      try {
        if (Seek(position, 0) == position) {
          Write(buffer, count);
          rewritten = true;
        }
      } catch (...) {
      }
    }
    // Raises the first write's error again; one from the second attempt was swallowed above, and
    // the caller learns of that attempt through rewritten alone.
    throw;
  }
}

void TFileHandler::WriteHeaderOrTakeBack(const std::function<void()>& writeHeader,
                                         const std::function<void()>& takeBack) {
  try {
    writeHeader();
  } catch (...) {
    // Runs before the error travels on, so the caller's memory holds the earlier header again by
    // the time anyone handles the failure.
    takeBack();
    throw;
  }
}

std::vector<uint8_t> TFileHandler::ReadStart(int32_t count) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  kestrova::THandlerLock lock(*this);
  if (Seek(0, 0) != 0) RaiseCode(QORVEX_READERR);
  // Short reads are not allowed here, so a file with fewer than count bytes raises instead of
  // returning a vector padded with zeros.
  Read(bytes.data(), count);
  return bytes;
}

void TFileHandler::WriteStart(const std::vector<uint8_t>& bytes, bool sync) {
  {
    // The inner scope holds the section for the seek and the write and gives it up before the
    // flush.
    kestrova::THandlerLock lock(*this);
    bool rewritten = false;
    WriteWhole(0, bytes.data(), static_cast<int32_t>(bytes.size()), rewritten);
  }
  if (sync) Flush();
}

void TFileHandler::CutBehind(int64_t headerEnd, bool sync) {
  {
    kestrova::THandlerLock lock(*this);
    if (Seek(headerEnd, 0) != headerEnd) RaiseCode(QORVEX_WRITEERR);
    // A write of no bytes at the position just set is what cuts the file there.
    Write(nullptr, 0);
  }
  if (sync) Flush();
}

void TFileHandler::Flush() {
  if (FileObject == nullptr) return;
  if (!FileObject->Flush()) RaiseCode(QORVEX_WRITEERR);
  // Cleared only after the flush succeeded; a failed one leaves the handler marked as having
  // unflushed writes.
  FWrittenSinceFlush = false;
}

int64_t TFileHandler::Seek(int64_t offset, int32_t origin) {
  if (FileObject == nullptr) return 0;
  return FileObject->Seek(HandleID, offset, origin);
}

int64_t TFileHandler::GetPos() {
  return Seek(0, 1);
}

int64_t TFileHandler::GetSize() {
  const int64_t position = GetPos();
  const int64_t size = Seek(0, 2);
  // The position is put back before the size is checked, so a caller that handles the error
  // continues where it was. The three seeks move the handle, so they must not interleave with a
  // transfer on it.
  Seek(position, 0);
  if (size < 0) RaiseCode(QORVEX_READERR);
  return size;
}

bool TFileHandler::LockRegion(int64_t offset, int64_t length, bool lock, bool shared) {
  if (FileObject == nullptr) return false;
  // The shared choice matters for locking alone; releasing a range takes no such argument.
  return lock ? FileObject->Lock(offset, length, shared) : FileObject->Unlock(offset, length);
}

bool TFileHandler::LockBytes(int64_t offset, int64_t count, bool lock) {
  if (FileObject == nullptr) return false;
  return lock ? FileObject->LockBytes(offset, count) : FileObject->UnlockBytes(offset, count);
}

std::size_t TFileHandler::UnlockByteRuns(const std::vector<std::pair<int64_t, int64_t>>& runs) {
  return FileObject == nullptr ? 0 : FileObject->UnlockByteRuns(runs);
}

void TFileHandler::SetIsOpen(bool value) {
  if (value == IsOpen) return;
  if (value) {
    OpenFile();
  } else {
    CloseFile();
  }
}

bool TFileHandler::Exists() {
  return Registry().FileExists(FileName, InMemory);
}

void TFileHandler::LockFileHandler() {
  // Enter and leave both look at FileObject, so the handler must not be opened or closed between
  // them: a close would clear the pointer and the matching leave would be skipped, with the
  // section still entered.
  if (FileObject != nullptr) FileObject->Section.Enter();
}

void TFileHandler::UnlockFileHandler() {
  if (FileObject != nullptr) FileObject->Section.Leave();
}

TFileList& TFileHandler::Registry() const {
  TFileList* registry = kestrova::FileRegistry();
  if (registry == nullptr) RaiseError(QORVEX_NOTINITIALIZED);
  return *registry;
}

void TFileHandler::RaiseStatus(int32_t status) const {
  // Statuses are negated error codes, so -11013 raises 11013; callers must pass a negative one.
  RaiseCode(static_cast<uint16_t>(-status));
}

void TFileHandler::RaiseCode(uint16_t code) const {
  RaiseError(code, {}, {}, {}, FileName);
}
