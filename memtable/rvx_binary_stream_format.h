// TrvxCustomBinaryStreamFormat and TrvxBinaryStreamFormat: the stream format that writes a
// memory table as tagged values (field definitions, index definitions, a data-type header and
// the records) and reads it back; the format of the picks exchange file. Everything read is
// checked before it reaches the table. Used by the thread that uses its table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "memtable/rvx_custom_stream_format.h"
#include "platform/base/enum_set.h"

class TReader;
class TWriter;

enum TrvxStreamFormatUsingIndexOption { sfSaveUsingIndex };
enum TrvxStreamFormatDataTypeHeaderOption { sfSaveDataTypeHeader, sfLoadDataTypeHeader };
using TrvxStreamFormatUsingIndex = kestrova::EnumSet<TrvxStreamFormatUsingIndexOption>;
using TrvxStreamFormatDataTypeHeader = kestrova::EnumSet<TrvxStreamFormatDataTypeHeaderOption>;

class TrvxCustomBinaryStreamFormat : public TrvxCustomStreamFormat {
 public:
  explicit TrvxCustomBinaryStreamFormat(TComponent* owner);
  ~TrvxCustomBinaryStreamFormat() override;

  std::string GetVersion() override { return "3.00"; }
  int32_t BufferSize() const { return FBufferSize; }
  // Values below 16384 are stored as 16384.
  void SetBufferSize(int32_t value) { FBufferSize = value < 16384 ? 16384 : value; }

  void BeforeSave(TrvxCustomMemTable& table) override;
  void SaveDef(TrvxCustomMemTable& table) override;
  void SaveData(TrvxCustomMemTable& table) override;
  void AfterSave(TrvxCustomMemTable& table) override;
  // Stream fields go to table fields by position, never by name.
  void DetermineLoadFieldIndex(TrvxCustomMemTable& table, const std::string& id, int32_t count,
                               int32_t position, int32_t& index,
                               TrvxDetermineLoadFieldsSituation situation) override;
  void BeforeLoad(TrvxCustomMemTable& table) override;
  void LoadDef(TrvxCustomMemTable& table) override;
  void LoadData(TrvxCustomMemTable& table) override;
  void AfterLoad(TrvxCustomMemTable& table) override;

  TrvxStreamFormatUsingIndex sfUsingIndex{sfSaveUsingIndex};
  TrvxStreamFormatDataTypeHeader sfDataTypeHeader{sfSaveDataTypeHeader, sfLoadDataTypeHeader};

 private:
  void WriteFieldValue(TField& field);
  void ReadFieldValue(TrvxCustomMemTable& table, TField& field);
  void SkipFieldValue(int32_t position);

  int32_t FBufferSize = 16384;
  std::unique_ptr<TWriter> FWriter;
  std::unique_ptr<TReader> FReader;
  int32_t FStreamVersion = 0;
  int64_t FStreamSize = 0;
  bool FIndexDefsLoaded = false;
  int32_t FRecordCounter = 0;
  // The type of each stream field as the data-type header gives it; empty without a header.
  std::vector<TFieldType> FHeaderTypes;
  bool FHeaderRead = false;
};

// The binary format with its properties published; no behaviour of its own.
class TrvxBinaryStreamFormat : public TrvxCustomBinaryStreamFormat {
 public:
  using TrvxCustomBinaryStreamFormat::TrvxCustomBinaryStreamFormat;
};
