// TQORVEXBlobStream, one BLOB field of a dataset's active record as a stream, for reading and
// writing memo, graphic and other BLOB fields. One thread, with the dataset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/data/data_set.h"
#include "platform/io/stream.h"

class TBlobField;
class TField;
class TQORVEXDataSet;

class TQORVEXBlobStream : public TStream {
 public:
  // Opens the field's BLOB in the active record buffer (read, or read-write for the write
  // modes); bmWrite starts the BLOB empty. No active record: the stream stays closed and reads
  // and writes nothing.
  TQORVEXBlobStream(TField* field, TBlobStreamMode mode);
  // Runs Close when it has not run; a failure is reported, not raised.
  ~TQORVEXBlobStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Refused for a stream opened for reading. Requires: the position plus count stays within the
  // engine's 32-bit BLOB offsets.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position before 0 or past 2,147,483,647 is refused (9998) and the position stays.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Cuts the BLOB at the position; refused for a stream opened for reading.
  void Truncate();
  int32_t GetBlobSize();
  // Ends the stream: a written BLOB marks its field modified and stays open in the record
  // buffer until the record is posted or cancelled; any other is released. Then the field's
  // change is announced. Raises what releasing raises. A stream whose record ended while it
  // lived (posted, cancelled, deleted, its buffer freed) touches neither the field nor the
  // record buffer, which may hold another record by now or be gone: it only lets go of its own
  // use of the BLOB, quietly. Once the dataset closed its cursor it touches nothing of it.
  void Close();

  // ---- Told by the dataset (see TQORVEXDataSet::AddBlobStream)
  // The record ended: later use is refused, the end only gives back the stream's use.
  void LeaveRecord() { FRecordEnded = true; }
  // Whether the stream's record buffer lies within the size bytes at buffer.
  bool UsesBuffer(const uint8_t* buffer, std::size_t size) const;
  // The record buffer is about to go: the BLOB is given back through it now, while it lives.
  void LeaveBuffer();
  // The cursor closes, or the dataset ends; its BLOBs go with the cursor.
  void LeaveDataSet();

 private:
  void Open(TBlobStreamMode mode);
  // Notes the reference by which the record buffer names the BLOB now open there.
  void NoteOpenBlob();
  // Whether the record buffer still names the BLOB this stream opened; once the record ended it
  // no longer does, and every later use of the stream is refused (10030).
  bool RecordNamesBlob() const;
  void CheckRecordNamesBlob() const;
  void CheckWritable() const;
  void ReleaseBlobOfEndedRecord();
  // A call of the engine's: its status, and the error it raised, if it raised, which is raised
  // again as it was, naming what its raiser knew (the server of a lost connection, say).
  struct TCallStatus {
    uint16_t Code = 0;
    std::exception_ptr Raised;
  };
  template <typename TCall>
  static TCallStatus StatusOf(TCall call);
  void CheckStatus(uint16_t status) const;
  void CheckStatus(const TCallStatus& status) const;

  TBlobField* FField;
  // None once the dataset closed its cursor or ended.
  TQORVEXDataSet* FDataSet = nullptr;
  uint8_t* FRecordBuffer = nullptr;
  int32_t FFieldNo = 0;
  // Kept for the messages of a stream whose field and cursor went with its dataset's close.
  std::string FFieldName;
  std::string FTableName;
  TBlobStreamMode FMode;
  bool FOpened = false;
  // The stream counted a use of the BLOB when it opened it (not when it found it open already).
  bool FHoldsUse = false;
  // Where the record buffer holds the field's reference, and the reference naming the open BLOB.
  int32_t FReferenceOffset = 0;
  int32_t FReference = 0;
  bool FRecordEnded = false;
  bool FModified = false;
  int32_t FPosition = 0;
  bool FClosed = false;
};
