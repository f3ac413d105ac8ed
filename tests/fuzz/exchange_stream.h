// Bytes loaded as a picks file into a memory table, as the import's table takes them: the fuzz
// target of the import and the test of its corpus read every file the same way. Raises the
// stream's refusal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/io/memory_stream.h"

namespace kestrova::fuzz {

inline void LoadExchangeStream(const void* data, std::size_t size, TrvxBinaryStreamFormat& format,
                               TrvxMemTable& table) {
  TMemoryStream stream;
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  // As the import's table, it has a field of its own to open with; the stream's replace it.
  CreateFieldOfType(ftInteger, table, "Id")->SetDataSet(&table);
  table.Open();
  table.LoadFromStreamViaFormat(stream, &format);
}

}  // namespace kestrova::fuzz
