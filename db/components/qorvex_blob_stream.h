// TQORVEXBlobStream, one BLOB field of a dataset's active record as a stream, for reading and
// writing memo, graphic and other BLOB fields. One thread, with the dataset.
#pragma once

#include <cstdint>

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
  // Requires: the position plus count stays within the engine's 32-bit BLOB offsets.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position before 0 or past 2,147,483,647 is refused (9998) and the position stays.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Cuts the BLOB at the position.
  void Truncate();
  int32_t GetBlobSize();
  // Ends the stream: a written BLOB marks its field modified and stays open in the record
  // buffer until the record is posted or cancelled; any other is released. Then the field's
  // change is announced. Raises what releasing raises. A stream whose record was posted or
  // cancelled while it lived touches neither the field nor the record buffer (which may hold
  // another record by now): it only lets go of its own use of the BLOB, quietly.
  void Close();

 private:
  void Open(TBlobStreamMode mode);
  // Notes the reference by which the record buffer names the BLOB now open there.
  void NoteOpenBlob();
  // Whether the record buffer still names the BLOB this stream opened; once the record is posted
  // or cancelled it no longer does, and every later use of the stream is refused (10030).
  bool RecordNamesBlob() const;
  void CheckRecordNamesBlob() const;
  void ReleaseBlobOfEndedRecord();
  void CheckStatus(uint16_t status) const;

  TBlobField* FField;
  TQORVEXDataSet* FDataSet = nullptr;
  uint8_t* FRecordBuffer = nullptr;
  int32_t FFieldNo = 0;
  bool FOpened = false;
  // The stream counted a use of the BLOB when it opened it (not when it found it open already).
  bool FHoldsUse = false;
  // Where the record buffer holds the field's reference, and the reference naming the open BLOB.
  int32_t FReferenceOffset = 0;
  int32_t FReference = 0;
  // The dataset's count of records posted or cancelled when the stream opened.
  uint32_t FRecordsEnded = 0;
  bool FModified = false;
  int32_t FPosition = 0;
  bool FClosed = false;
};
