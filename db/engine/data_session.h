// TDataSession, the root of the engine's objects: the settings that every table and cursor of
// the session follows, and the reading of a database server's reply. A session and everything
// it owns are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TDataSession {
 public:
  explicit TDataSession(bool serverSession);
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;
  virtual ~TDataSession();

  // Copies the next item of the server's reply (an int32 length, then that many bytes) into
  // destination, which holds capacity bytes, and returns its length. Raises 15002 when the
  // reply does not hold a whole item there or the item does not fit the destination.
  int32_t Unpack(void* destination, int32_t capacity);

  // Where work files and the files of temporary indexes go: PrivateDirectory, or
  // DefaultDirectory when that is empty.
  std::string GetPrivateDirectory() const;

  // The session works inside a database server for one of its clients.
  const bool ServerSession;
  // Every flush of a table also asks the operating system to write its file buffers.
  bool ForceBufferFlush = false;
  // Every read of a cursor takes the table's read lock, and so checks the update stamps.
  bool StrictChangeDetection = false;
  bool IsRemote = false;
  // Bytes of record cache per table, and the most records one table's cache holds.
  int32_t MaxTableDataBufferSize = 16384;
  int32_t MaxTableDataBufferCount = 8192;
  // Bytes of index page cache per index of a table: 8,192 per cached page.
  int32_t MaxTableIndexBufferSize = 16384;
  // The process's current directory, and the temporary directory, each ending in "/".
  std::string DefaultDirectory;
  std::string PrivateDirectory;
  // The reply being read and the position of its next item.
  std::vector<uint8_t> ReceiveBuffer;
  int32_t ReceivePosition = 0;
};
