// Shared by the engine's tests: a fixture that starts the support library in a fresh temporary
// directory and builds the chain session - database - table that a data file lives in, with
// helpers that make field definitions and tables. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/qorvexen.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/io/file_system.h"
#include "test_support/temp_directory.h"

namespace kestrova::engine_tests {

// The code of the engine error that body raises, 0 when it raises none.
inline uint16_t RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// The whole of a file's bytes, nothing when it cannot be opened; read past the engine.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), in)) > 0) bytes.append(chunk, got);
  std::fclose(in);
  return bytes;
}

// Replaces a file's bytes past the engine, as damage or another program would.
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// A file-system fault that a sweep strikes at each call in turn: every kind of call failing,
// and a write that stores only its first bytes.
struct TSweptFault {
  const char* What;
  TFsFaultOperation Operation;
  int64_t ShortBytes;
};
inline constexpr TSweptFault SweptFaults[] = {{"read", TFsFaultOperation::Read, -1},
                                              {"write", TFsFaultOperation::Write, -1},
                                              {"short write", TFsFaultOperation::Write, 7},
                                              {"sync", TFsFaultOperation::Sync, -1}};

// A definition with its width filled in; offsets come from LayOut.
inline TFieldDefinition Field(uint16_t fieldNo, const std::string& name, TDataType type, uint8_t size = 0,
                              TDataSubType subType = sbNone) {
  TFieldDefinition field;
  field.FieldNo = fieldNo;
  field.Name.Set(name);
  field.DataType = type;
  field.SubType = subType;
  field.Size = size;
  UpdateFieldSize(field);
  UpdateFieldDecimals(field);
  return field;
}

// Gives every field its offset as a table creator does: stored fields one after another from
// byte 9, the auto-increment field at the record ID.
inline std::vector<TFieldDefinition> LayOut(std::vector<TFieldDefinition> fields) {
  uint16_t offset = FirstFieldOffset;
  for (TFieldDefinition& field : fields) {
    if (IsAutoIncField(field)) {
      field.Offset = RecordIDOffset;
    } else if (IsStoredField(field)) {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.PhysicalSize + 1);
    }
  }
  return fields;
}

class TEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeSupportFunctions();
    Directory.DirectoryPath = Temp.Path() + "/";
  }

  void TearDown() override {
    FsClearFaults();
    Tables.clear();
    ExitSupportFunctions();
  }

  // A closed table named name in the fixture's database (in memory when asked).
  TDataTable& NewTable(const std::string& name, bool exclusive = true, bool inMemory = false) {
    Tables.push_back(std::make_unique<TDataTable>(&Directory));
    TDataTable& table = *Tables.back();
    table.TableName = name;
    table.Exclusive = exclusive;
    table.InMemory = inMemory;
    table.DataFile->FileName = Temp.File(name + ".DAT");
    table.DataFile->InMemory = inMemory;
    table.DataFile->Exclusive = exclusive;
    table.IndexFile->FileName = Temp.File(name + ".IDX");
    table.IndexFile->InMemory = inMemory;
    table.IndexFile->Exclusive = exclusive;
    return table;
  }

  // Creates the table's data file with the fields and writes its header and definitions.
  TDataFile& Create(TDataTable& table, const std::vector<TFieldDefinition>& fields, bool encrypted = false,
                    const std::string& password = {}, const std::string& description = {}) {
    TDataFile& file = *table.DataFile;
    file.CreateDataFile(0, 0, 1, 2, encrypted, password, description, 0, fields);
    file.WriteHeader(false);
    file.WriteFields();
    return file;
  }

  // The whole disk file of a table as the system has it.
  std::string DiskBytes(const TDataTable& table) const {
    return ReadWholeFile(table.DataFile->FileName).value_or("");
  }

  void PutDiskBytes(const TDataTable& table, const std::string& bytes) {
    WriteWholeFile(table.DataFile->FileName, bytes);
  }

  test_support::TTempDirectory Temp{"kestrova-engine"};
  TDataSession Session{false};
  TDataDirectory Directory{&Session};
  std::vector<std::unique_ptr<TDataTable>> Tables;
};

}  // namespace kestrova::engine_tests
