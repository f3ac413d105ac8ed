// TrvxBlobStream: the stream through which a BLOB field (memo, graphic, binary) of a memory
// table is read and written. It holds a copy of the value of the table's active record; a
// stream that was written stores its bytes back into that record when it is freed. Used by
// the thread that uses the table; the store's lock is held while it is made and reads.
#pragma once

#include <cstdint>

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
  // change; a failure there goes to the application object, never out of the destructor.
  ~TrvxBlobStream() override;

  // Writing marks the stream modified, except in mode bmRead.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Empties the stream and the record's value (null).
  void Truncate();
  // Replaces the stream's bytes with the record's value (OnDecompressBlobStream may expand it)
  // and rewinds.
  void ReadBlobData();
  // Replaces the record's value with the stream's bytes (OnCompressBlobStream may pack them);
  // no bytes make the value null.
  void WriteBlobData();

  bool Modified() const { return FModified; }

 private:
  // Frees the work slot's block; the slot then holds no value of its own.
  void ReleaseWorkBlock();

  TBlobField* FField;
  TBlobStreamMode FMode;
  int32_t FFieldNo;
  TrvxCustomMemTable* FDataSet;
  PrvxRecord FWorkRecord = nullptr;
  // A variable-length slot: the state byte, then the block pointer.
  uint8_t* FWorkSlot = nullptr;
  PrvxRecord FTableRecord = nullptr;
  uint8_t* FTableSlot = nullptr;
  bool FModified = false;
};
