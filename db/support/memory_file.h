// TMemoryFile, a file of the open-file registry kept whole in one heap buffer: how in-memory
// tables are stored. It lives in the registry from its creation until it is deleted, so its
// contents outlast its handles. Any thread: operations hold the object's section.
#pragma once

#include <cstdint>
#include <memory>

#include "db/support/abstract_file.h"

class TMemoryFile : public TAbstractFile {
 public:
  // The buffer's capacity is a whole number of steps of this many bytes. It at least doubles
  // whenever it grows, so that a file written by many small appends is copied a bounded number
  // of times in all, and it never shrinks, except to nothing.
  static constexpr int32_t BufferStep = 4096;

  explicit TMemoryFile(const void* owner = nullptr);
  ~TMemoryFile() override;

  bool IsInMemory() const override { return true; }
  bool GetIdentity(TFileIdentity& identity) override;
  // Frees the contents, then opens a handle on the empty file.
  int32_t CreateNew() override;
  int32_t Read(int32_t handleId, void* buffer, int32_t count) override;
  // Bytes between the old end and a write beyond it read as zeros. A file cannot grow beyond
  // what a 32-bit buffer holds (-1 then, as when memory runs out).
  int32_t Write(int32_t handleId, const void* buffer, int32_t count) override;
  // The last handle's close drops the locked ranges, as closing a disk file's handle does: a lock
  // with no user left would keep every later user out.
  void Close(int32_t handleId) override;

  // The buffer as it stands (null while empty). Requires: Section held while it is used.
  uint8_t* GetFileBufferPtr() { return Buffer.get(); }

  std::unique_ptr<uint8_t[]> Buffer;
  // Capacity of Buffer, a multiple of BufferStep.
  int32_t BufferSize = 0;
  // The file's identity number: the process's in-memory files are numbered as they are created.
  uint64_t Number = 0;

 private:
  // Makes the buffer hold size bytes and zeroes the bytes from the current end up to from
  // (where a write begins), since a buffer that once held more keeps its old bytes. False when
  // memory runs out.
  bool Grow(int64_t size, int64_t from);
  // The capacity a growth to size asks for: size, or twice the capacity when that is more (and
  // a 32-bit size holds it). Requires: size > BufferSize.
  int64_t GrownCapacity(int64_t size) const;
};
