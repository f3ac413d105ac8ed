// TRecord, one record of a data file held in memory: its buffer (status, record number or chain
// link, record ID, fields), its place in the record cache, and its sort key. Records belong to
// their data file's cache or to one caller at a time; used by the table's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TDataFile;

class TRecord {
 public:
  // Buffers grow in steps of this many bytes.
  static constexpr int32_t BufferStep = 64;

  // A zeroed record of the file's record size, numbered 0.
  explicit TRecord(TDataFile* file);
  // The same, made with its buffer in one block of the file's record arena (a table's cache
  // makes one for every record it holds).
  static std::unique_ptr<TRecord> Create(TDataFile* file);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;
  ~TRecord();
  // The record and the buffer that follows it go back to their arena as the one block they
  // were made in.
  static void operator delete(void* block) noexcept;
  // Made on the stack or by Create only.
  static void* operator new(std::size_t) = delete;

  // Zeroes the buffer, with newId takes the file's next record ID, stores the record number at
  // its place and clears the modified flag.
  void Initialize(bool newId);
  // Takes a record as the file holds it. The caller's buffer is unscrambled in place for an
  // encrypted table; a live record gets its own number whatever the bytes said.
  void Read(uint8_t* buffer);
  // Puts the record as the file holds it (scrambled for an encrypted table) into the caller's
  // buffer and clears the modified flag.
  void Write(uint8_t* buffer);
  // Stores a new number, for a live record also in its buffer.
  void SetRecordNumber(int32_t recordNumber);
  void SetIsDeleted(bool deleted);
  bool GetIsDeleted() const;
  void SetRecordID(int32_t id);
  int32_t GetRecordID() const;
  // The chain link of a deleted record (the next deleted record, 0 = end); 0 for a live one.
  void SetNextFreeRecord(int32_t recordNumber);
  int32_t GetNextFreeRecord() const;
  // Takes the fields (everything after the record ID) from a record buffer.
  void CopyRecordBuffer(const uint8_t* buffer);
  // Takes the other record's file, modified flag, number and as many bytes as both hold.
  void Copy(const TRecord& other);
  bool IsEqualTo(const TRecord& other) const;
  bool IsEqualToRecordBuffer(const uint8_t* buffer) const;
  // Inline, as the use count's steps: a walk sizes, takes and gives back a record per row.
  void SetRecordSize(uint16_t size) {
    if (size > RecordBufferSize || FirstFieldBytes > RecordBufferSize) GrowBuffer(size);
    RecordSize = size;
  }
  // The sort key's size; its buffer only ever grows.
  void SetSortKeySize(int32_t size);
  void IncUseCount() { ++UseCount; }
  // Stops at 0.
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }
  void ClearUseCount();
  uint8_t* GetRecordBufferPtr() { return RecordBuffer; }
  const uint8_t* GetRecordBufferPtr() const { return RecordBuffer; }
  uint8_t* GetSortKeyBufferPtr() { return SortKeyBuffer.get(); }

  // Not owned: the file owns its records, or lends them.
  TDataFile* File;
  bool Modified = false;
  // Set aside by the cache's eviction search as changed or held (see TNumberedCache).
  bool CacheParked = false;
  uint16_t UseCount = 0;
  int32_t RecordNumber = 0;
  // The buffer behind the record, or FGrownBuffer once the record size outgrew it.
  uint8_t* RecordBuffer = nullptr;
  int32_t RecordBufferSize = 0;
  uint16_t RecordSize = 0;
  std::unique_ptr<uint8_t[]> SortKeyBuffer;
  int32_t SortKeySize = 0;
  int32_t SortKeyBufferSize = 0;
  // The sorted run the record was read from.
  int32_t SortRun = 0;
  // Neighbours in the cache's most-recently-used list (towards the most and the least recent).
  TRecord* Prev = nullptr;
  TRecord* Next = nullptr;
  // The cached record numbered one more, when cached (see TNumberedCache).
  TRecord* HigherNumbered = nullptr;

 private:
  // The record's fixed part (status, number or link, ID), which the buffer always holds so that
  // they can be read and written whatever the size.
  static constexpr int32_t FirstFieldBytes = 9;

  // A record on `inlineSize` bytes of buffer that follow it in its own block.
  TRecord(TDataFile* file, int32_t inlineSize);
  // Grows the buffer to hold size bytes and the fixed part: zero-filled, the bytes held kept.
  void GrowBuffer(uint16_t size);

  std::unique_ptr<uint8_t[]> FGrownBuffer;
};
