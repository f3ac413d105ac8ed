// TrvxBlobStream: the stream through which a BLOB field (memo, graphic, binary) of a memory
// table is read and written. It holds a copy of the value of the table's active record; a
// stream that was written stores its bytes back into that record when it is freed. Used by
// the thread that uses the table; the store's lock is held while it is made and reads.
#pragma once

#include <cstdint>
#include <string>

#include "memtable/rvxmemtable.h"
#include "platform/data/data_set.h"
#include "platform/io/memory_stream.h"

class TBlobField;
class TrvxCustomMemTable;

class TrvxBlobStream : public TMemoryStream {
 public:
  // Raises EInvalidCast for a field that is not a BLOB field of a memory table. A writing mode
  // raises the database errors "Field %s is read only" (unless the table ignores read-only
  // fields) and "Dataset is not in edit mode." outside the edit and insert states. Mode bmWrite
  // starts empty; the others read the value.
  TrvxBlobStream(TField* field, TBlobStreamMode mode);
  // A written stream stores its bytes, marks the field modified and tells the table of the
  // change; a failure there goes to the application object, never out of the destructor. A
  // stream whose record has ended touches nothing.
  ~TrvxBlobStream() override;

  // Writing marks the stream modified, except in mode bmRead, whose bytes are never stored.
  // Once the record has ended, a writing mode refuses (EMemTableError naming the field).
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Empties the stream and, in a writing mode, the record's value (null); refused as Write.
  void Truncate();
  // Replaces the stream's bytes with the record's value (OnDecompressBlobStream may expand it)
  // and rewinds. Refused once the stream no longer has its record.
  void ReadBlobData();
  // Replaces the record's value with the stream's bytes (OnCompressBlobStream may pack them);
  // no bytes make the value null. Refused once the stream no longer has its record.
  void WriteBlobData();

  bool Modified() const { return FModified; }

 private:
  friend class TrvxCustomMemTable;

  // Frees the work slot's block; the slot then holds no value of its own.
  void ReleaseWorkBlock();
  // Called by the table as the record ends: from then on the stream reaches neither the record,
  // nor the field, nor the table.
  void LeaveRecord() noexcept;
  // Called by the table as it posts the record: the bytes written so far go into it, as at the
  // stream's end.
  void StoreInRecord();
  [[noreturn]] void RaiseRecordGone() const;

  TBlobField* FField;
  TBlobStreamMode FMode;
  int32_t FFieldNo;
  // For messages once the field may be gone.
  std::string FFieldName;
  TrvxCustomMemTable* FDataSet;
  // The record the stream reads and writes; null once the stream let go of it. The stored row
  // behind it is looked up when needed, since it may go while the record lives.
  PrvxRecord FWorkRecord = nullptr;
  // A variable-length slot: the state byte, then the block pointer.
  uint8_t* FWorkSlot = nullptr;
  // The record is the table's override record rather than one of its buffers.
  bool FOnOverrideRecord = false;
  // The stream let go of its record: a reading stream once it has read the value, a writing one
  // when the record ended (posted, cancelled, deleted, the table closed or gone).
  bool FRecordLeft = false;
  // The table lists the stream (see TrvxCustomMemTable::EndBlobStreams).
  bool FListed = false;
  bool FModified = false;
};
