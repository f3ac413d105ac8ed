// Imports arbitrary bytes as delimited text: the first byte is the delimiter, the rest goes
// through the import scanner to its end and is then imported as a file into a small in-memory
// table, made anew for every input. Success, or the import's error with the rows read before it kept and the table's index
// agreeing with them, is the only outcome; a crash, a sanitizer report or any other error is a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/support/errors.h"
#include "db/support/expr/import_parser.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

namespace {

struct TSupportLibrary {
  TSupportLibrary() { InitializeSupportFunctions(); }
  ~TSupportLibrary() { ExitSupportFunctions(); }
};

TFieldDefinition Field(uint16_t number, const char* name, TDataType type, uint8_t size = 0,
                       TDataSubType subType = sbNone) {
  TFieldDefinition field;
  field.FieldNo = number;
  field.Name.Set(name);
  field.DataType = type;
  field.SubType = subType;
  field.Size = size;
  UpdateFieldSize(field);
  UpdateFieldDecimals(field);
  return field;
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "import fuzz: %s\n", what);
  std::abort();
}

// Scans the whole text: the scanner's own error is the only one it may raise.
void ScanAll(std::string_view text, char delimiter) {
  TImportParser parser;
  parser.Delimiter = delimiter;
  parser.ErrorCode = QORVEX_IMPORTERROR;
  parser.ContextName = "import data";
  parser.SetExpression(text);
  try {
    int32_t last = -1;
    while (parser.NextToken() != TImportParser::tkEndOfText) {
      Check(parser.GetEndPos() > last, "the scanner did not move");
      last = parser.GetEndPos();
      parser.TokenAsString();
    }
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == QORVEX_IMPORTERROR, "the scanner raised another error");
  }
}

void ImportFile(const std::string& path, char delimiter) {
  TDataSession session(false);
  TDataDirectory directory(&session);
  directory.DirectoryPath = std::filesystem::path(path).parent_path().string() + "/";
  std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 12),
                                          Field(3, "Points", dtSmallInt), Field(4, "Day", dtDate),
                                          Field(5, "Ratio", dtFloat), Field(6, "Flag", dtBoolean)};
  std::vector<TIndexDefinition> indexes(33);
  indexes[0].Name.Set("");
  indexes[0].Unique = 1;
  indexes[0].KeyFields[0] = 1;
  TDataCursor creator(&directory);
  creator.SetTableName("ImportFuzz");
  creator.SetInMemory(true);
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                      indexes.data(), false, nullptr, {}, {}, true);
  TDataCursor cursor(&directory);
  cursor.SetTableName("ImportFuzz");
  cursor.SetInMemory(true);
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  std::vector<TFieldDefinition*> list;
  for (TFieldDefinition& field : cursor.FieldDefinitions) list.push_back(&field);
  // A build without record editing has nothing to import into.
  std::vector<uint8_t> probe(cursor.RecordBufferSize);
  try {
    cursor.InitRecord(probe.data());
  } catch (const EQORVEXEngineError& error) {
    if (error.ErrorCode == QORVEX_OSUNKNOWN) return;
    throw;
  }
  try {
    cursor.ImportTable(path, delimiter, static_cast<uint16_t>(list.size() - 1), list.data() + 1, "yyyy-mm-dd",
                       "hh:nn:ss", ',', false, false);
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == QORVEX_IMPORTERROR, "the import raised another error");
  }
  // The rows appended stay, and the index walks exactly over them.
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  int32_t seen = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) ++seen;
  Check(seen == cursor.GetRecordCount(), "the index does not agree with the table");
  cursor.CloseCursor();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSupportLibrary support;
  if (size == 0 || size > (1u << 21)) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ScanAll(text, delimiter);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kestrova-import-fuzz-" + std::to_string(getpid()) + ".txt")).string();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    ImportFile(path, delimiter);
  }
  std::filesystem::remove(path);
  return 0;
}
