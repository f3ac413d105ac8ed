// A table as a user meets it, in text to compare: its index definitions and its rows, each value
// as it reads (a string to its end, a BLOB whole, NULL apart from any value). Rows are sorted, so
// that two images are equal when the table holds the same rows under the same indexes, wherever
// its records stand in the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::fuzz {

// The first entry names the indexes; the rows follow, sorted. A table that cannot be opened is
// its error alone.
using TTableImage = std::vector<std::string>;

namespace image_detail {

inline std::string IndexesText(const TDataCursor& cursor) {
  std::string text = cursor.GetNoPrimaryIndex() ? "no primary;" : "";
  for (int32_t slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    if (slot == 0 && cursor.GetNoPrimaryIndex()) continue;
    TIndexDefinition definition;
    cursor.GetIndexDefinition(static_cast<uint8_t>(slot), definition);
    text += definition.Name.Get() + "(";
    for (int k = 0; k < definition.KeyFieldCount && k < kestrova::MaxKeyFields; ++k)
      text += std::to_string(definition.KeyFields[static_cast<std::size_t>(k)]) + ",";
    text += std::to_string(definition.Unique) + std::to_string(definition.Descending) +
            std::to_string(definition.CaseInsensitive) + ");";
  }
  return text;
}

inline std::string BlobText(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t field) {
  int32_t size = 0;
  if (cursor.OpenBlob(field, record.data(), 0, false, false, size) != 0) return "<unreadable>";
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  int32_t read = 0;
  if (size > 0 && cursor.GetBlob(field, record.data(), 0, bytes.data(), size, read, false) != 0) bytes = "<short>";
  cursor.FreeBlob(field, record.data(), false, false);
  return bytes;
}

inline std::string RowText(TDataCursor& cursor, std::vector<uint8_t>& record) {
  std::string row;
  for (int32_t field = 1; field <= cursor.LogicalFieldCount; ++field) {
    TFieldDefinition definition{};
    cursor.GetFieldDefinition(field, definition);
    // Room for any value the field reads into, a BLOB's reference included.
    std::vector<uint8_t> value(static_cast<std::size_t>(definition.PhysicalSize) + 64, 0);
    bool isNull = true;
    cursor.GetField(field, record.data(), value.data(), isNull);
    std::string text;
    if (isNull) {
      text = "NULL";
    } else if (definition.DataType == dtBlob) {
      text = "=" + BlobText(cursor, record, field);
    } else {
      const auto* bytes = reinterpret_cast<const char*>(value.data());
      const std::size_t size = definition.PhysicalSize;
      text = "=" + std::string(bytes, definition.DataType == dtString ? strnlen(bytes, size) : size);
    }
    row += std::to_string(text.size()) + ":" + text;
  }
  return row;
}

}  // namespace image_detail

// The image of the named table of the database, read in a cursor of its own.
inline TTableImage TableImage(TDataDirectory* directory, const std::string& name) {
  try {
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    TTableImage image = {image_detail::IndexesText(cursor)};
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) image.push_back(image_detail::RowText(cursor, record));
    cursor.CloseCursor();
    std::sort(image.begin() + 1, image.end());
    return image;
  } catch (const EQORVEXEngineError& error) {
    return {"error " + std::to_string(error.ErrorCode)};
  }
}

}  // namespace kestrova::fuzz
