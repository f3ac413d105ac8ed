// TRecordStack, the free list of one data file's unused TRecord objects, so that the record
// cache recycles records instead of allocating them. Used by the table's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class TDataFile;
class TRecord;

class TRecordStack {
 public:
  // At most this many idle records are kept; more are destroyed.
  static constexpr std::size_t Capacity = 64;

  explicit TRecordStack(TDataFile* file);
  TRecordStack(const TRecordStack&) = delete;
  TRecordStack& operator=(const TRecordStack&) = delete;
  ~TRecordStack();

  // The most recently returned record, zeroed to the file's record size and numbered 0 with
  // no users, or a new one when none is idle.
  std::unique_ptr<TRecord> GetNewRecordInstance();
  // Keeps the record for reuse, or destroys it when the stack is full; the pointer is cleared.
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  void FreeAllRecords();
  // Forgets the idle records without destroying them: their arena frees them whole.
  void LetGoOfAll();
  std::size_t Count() const { return FRecords.size(); }

 private:
  TDataFile* FFile;
  std::vector<std::unique_ptr<TRecord>> FRecords;
};
