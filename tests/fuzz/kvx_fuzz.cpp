// Loads arbitrary bytes into a memory table through the binary stream format, as an organiser
// loads a picks file sent from outside. Any outcome other than a loaded table or a clean error
// (a crash, a sanitizer report, a huge allocation, a hang) is a fault, and after every input the
// table must be open, unlocked and in its browse state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/io/memory_stream.h"
#include "platform/io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TrvxBinaryStreamFormat format(nullptr);
  TrvxMemTable table(nullptr);
  TField* field = CreateFieldOfType(ftInteger, table, "Id");
  field->SetDataSet(&table);
  table.Open();
  TMemoryStream stream;
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  try {
    table.LoadFromStreamViaFormat(stream, &format);
  } catch (const Exception&) {
  }
  // Checked before the table is touched again: a table left closed must be reported as such,
  // not fail later in a walk or a save.
  if (!(table.Active() && table.GetTableState() == mtstBrowse && !table.ControlsDisabled() &&
        table.EnableIndexes() && table.Indexes().Count() > 0)) {
    std::abort();
  }
  bool usable = true;
  // Walking every row reads every loaded value back.
  for (table.First(); !table.Eof(); table.Next()) {
    for (int i = 0; i < table.FieldCount(); ++i) {
      try {
        (void)table.Fields().Fields(i).AsString();
      } catch (const Exception&) {
      }
    }
  }
  // Saving goes through the store's lock and the format again: it must not find either held.
  TMemoryStream saved;
  try {
    table.SaveToStreamViaFormat(saved, &format);
  } catch (const Exception&) {
    usable = false;
  }
  if (!usable) std::abort();
  table.Close();
  return 0;
}
