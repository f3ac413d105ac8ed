// TQORVEXDataSetStream, the engine's image of a whole open table (its data, index and BLOB files
// in one buffer) as a stream: read to copy a table out, written to replace its contents. One
// thread, with the table's cursor.
#pragma once

#include <cstdint>

#include "platform/io/stream.h"

class TDataCursor;

enum TQORVEXDataSetStreamMode : uint8_t { msRead = 0, msWrite = 1 };

class TQORVEXDataSetStream : public TStream {
 public:
  // Takes the table's locks: read locks to build the image (msRead), the write lock for a new
  // image that starts empty (msWrite).
  TQORVEXDataSetStream(TDataCursor* cursor, TQORVEXDataSetStreamMode mode);
  // Finishes a stream not yet finished: a written image replaces the table, unless the stream
  // is freed while an exception unwinds (a copy that failed), when it is discarded. A failure
  // here is reported, not raised; call Finish to have it raised.
  ~TQORVEXDataSetStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Requires: the position plus count stays within the engine's 32-bit image offsets.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position before 0 or past 2,147,483,647 is refused (10029) and the position stays.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Cuts the image at the position.
  void Truncate();
  int32_t GetMemoryTableSize();
  // Ends the stream and releases the table's locks. msWrite: the image becomes the table's
  // contents (an empty image empties it). Raises what the engine raises; the locks go either way.
  void Finish();
  // msWrite: ends the stream leaving the table as it was; msRead: as Finish.
  void Discard();

 private:
  void End(bool discard);

  TDataCursor* FCursor;
  int32_t FPosition = 0;
  TQORVEXDataSetStreamMode FMode;
  bool FFinished = false;
  // Exceptions in flight at construction: more at destruction means the stream is unwound.
  int FUncaught = 0;
};
