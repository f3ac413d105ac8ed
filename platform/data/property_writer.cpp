#include "platform/data/property_writer.h"

#include <cstdint>
#include <limits>

#include "platform/data/component.h"
#include "platform/io/binary_value.h"
#include "platform/io/memory_stream.h"
#include "platform/io/stream.h"
#include "platform/io/writer.h"

void TPropertyWriter::WriteProperties(TComponent& component) {
  component.DefineProperties(*this);
  FWriter.WriteListEnd();
}

// A property name is a length byte and the bytes, without a tag, so that a reader tells it
// from the vaNull that ends the list by its first byte alone.
void TPropertyWriter::WritePropName(const std::string& name) {
  if (name.empty() || name.size() > std::numeric_limits<std::uint8_t>::max()) {
    throw EWriteError("Invalid property name");
  }
  const auto length = static_cast<std::uint8_t>(name.size());
  FWriter.Write(&length, 1);
  FWriter.Write(name.data(), static_cast<std::int64_t>(name.size()));
}

void TPropertyWriter::DefineProperty(const std::string& name, const TReaderProc&,
                                     const TWriterProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  WritePropName(name);
  writeData(FWriter);
}

void TPropertyWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&,
                                           const TStreamProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  // The length goes before the bytes, so the value is gathered whole first.
  TMemoryStream data;
  writeData(data);
  if (data.Size() > std::numeric_limits<std::int32_t>::max()) throw EWriteError("Stream write error");
  WritePropName(name);
  kestrova::WriteBinaryValue(FWriter, data.Memory(), data.Size());
}
