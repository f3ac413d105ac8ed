/*
 * Recycles a data file's records last in, first out, resetting each one on its way out rather than
 * on its return.
 */
#include "db/engine/record_stack.h"

#include "db/engine/data_file.h"
#include "db/engine/record.h"

TRecordStack::TRecordStack(TDataFile* file) : FFile(file) {}

// Defined here because destroying the vector needs TRecord complete, and the header only declares
// it.
TRecordStack::~TRecordStack() = default;

std::unique_ptr<TRecord> TRecordStack::GetNewRecordInstance() {
  if (FRecords.empty()) return TRecord::Create(FFile);
  std::unique_ptr<TRecord> record = std::move(FRecords.back());
  FRecords.pop_back();
  record->SetRecordSize(static_cast<uint16_t>(FFile->GetRecordSize()));
  record->RecordNumber = 0;
  record->Initialize(false);
  record->ClearUseCount();
  record->Prev = nullptr;
  record->Next = nullptr;
  return record;
}

void TRecordStack::ReturnRecordInstance(std::unique_ptr<TRecord>& record) {
  if (!record) return;
  // Only the file's own records are kept: the close counts every idle one as made by the file.
  if (FRecords.size() < Capacity && FFile->GetRecordArena().Made(record.get())) {
    FRecords.push_back(std::move(record));
  }
  // After the move above the pointer is already null; otherwise this destroys the record.
  record.reset();
}

void TRecordStack::FreeAllRecords() {
  FRecords.clear();
}

void TRecordStack::LetGoOfAll() {
  // Release skips the destructors, so the clear below drops only null pointers.
  for (std::unique_ptr<TRecord>& record : FRecords) static_cast<void>(record.release());
  FRecords.clear();
}
