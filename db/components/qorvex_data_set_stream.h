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
  TQORVEXDataSetStream(TDataCursor* cursor, TQORVEXDataSetStreamMode mode);
  ~TQORVEXDataSetStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void Truncate();
  int32_t GetMemoryTableSize();

 private:
  TDataCursor* FCursor;
  int32_t FPosition = 0;
  TQORVEXDataSetStreamMode FMode;
};
