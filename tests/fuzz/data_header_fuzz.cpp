// Opens arbitrary bytes as a table's data file (an in-memory file of the open-file registry)
// and then uses it: reads every record through the cache, builds a key of each field, takes the
// next free record and writes everything back. Every outcome other than success or an
// EQORVEXEngineError (a crash, a sanitizer report, a huge allocation, a hang) is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_keys.h"
#include "db/engine/record.h"
#include "db/support/file_handler.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

namespace {

constexpr char FileName[] = "FUZZ.DAT";
// Enough for the reads and keys of a large table without letting one input run for long.
constexpr int32_t MaxRecordsVisited = 2000;

struct TSupportLibrary {
  TSupportLibrary() { InitializeSupportFunctions(); }
  ~TSupportLibrary() { ExitSupportFunctions(); }
};

void UseTable(TDataTable& table) {
  TDataFile& file = *table.DataFile;
  file.OpenFile();
  const int32_t records = std::min(file.GetPhysicalRecordsUsed(), MaxRecordsVisited);
  uint8_t key[kestrova::MaxKeySize];
  for (int32_t n = 1; n <= records; ++n) {
    TRecord* record = nullptr;
    if (!file.GetRecord(nullptr, n, true, false, n % 3 == 0 ? -1 : 1, record)) continue;
    for (int32_t position = 1; position <= std::min(file.GetFieldCount(), 32); ++position) {
      TFieldDefinition field;
      file.GetFieldDefinitionByPos(position, field);
      TIndexDefinition index;
      index.KeyFieldCount = 1;
      index.CaseInsensitive = static_cast<uint8_t>(n % 2);
      index.DescendingFields[0] = static_cast<uint8_t>(position % 2);
      try {
        kestrova::MakeIndexKey(index, {&field, 1}, record->GetRecordBufferPtr(), file.GetRecordSize(),
                               file.GetLanguageID(), file.GetSortID(), key);
      } catch (const EQORVEXEngineError&) {
        // A definition that does not fit the record, or a language without a table.
      }
    }
    file.PutRecord(record);
  }
  TRecord* next = nullptr;
  if (file.GetNextFreeRecord(nullptr, next)) {
    next->SetIsDeleted(false);
    next->SetRecordID(file.GetNextFreeRecordID());
    file.PutRecord(next);
  }
  file.GetDescription();
  file.GetPassword();
  table.FlushBuffers(true, true, false, false, false);
  file.CheckForChanges();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSupportLibrary support;
  if (size > (1u << 24)) return 0;
  {
    TFileHandler writer;
    writer.InMemory = true;
    writer.FileName = FileName;
    writer.CreateFile();
    if (size > 0) writer.Write(data, static_cast<int32_t>(size));
    writer.CloseFile();
  }
  {
    TDataSession session(false);
    session.MaxTableDataBufferCount = 16;  // a small cache, so that records are evicted
    TDataDirectory directory(&session);
    TDataTable table(&directory);
    table.TableName = "Fuzz";
    table.InMemory = true;
    table.Exclusive = size % 2 == 0;
    table.DataFile->FileName = FileName;
    table.DataFile->InMemory = true;
    try {
      UseTable(table);
    } catch (const EQORVEXEngineError&) {
    }
  }
  TFileHandler remover;
  remover.InMemory = true;
  remover.FileName = FileName;
  remover.DeleteFile();
  return 0;
}
