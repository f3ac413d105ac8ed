// TQORVEXBlobStream, one BLOB field of a dataset's active record as a stream, for reading and
// writing memo, graphic and other BLOB fields. One thread, with the dataset.
#pragma once

#include <cstdint>

#include "platform/data/data_set.h"
#include "platform/io/stream.h"

class TField;
class TQORVEXDataSet;

class TQORVEXBlobStream : public TStream {
 public:
  TQORVEXBlobStream(TField* field, TBlobStreamMode mode);
  ~TQORVEXBlobStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void Truncate();
  int32_t GetBlobSize();

 private:
  TField* FField;
  TQORVEXDataSet* FDataSet = nullptr;
  uint8_t* FRecordBuffer = nullptr;
  int32_t FFieldNo = 0;
  bool FOpened = false;
  bool FModified = false;
  int32_t FPosition = 0;
};
