// Writing and reading a memory table as tagged values. Every definition, count, status and
// value read is checked here, before the table is touched, so that a damaged or hostile file
// gets a read error and leaves the table as the framework restores it.
#include "memtable/rvx_binary_stream_format.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_utf16.h"
#include "memtable/rvxmembinarystreamformat.h"
#include "platform/base/currency.h"
#include "platform/base/exceptions.h"
#include "platform/data/bcd_field.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/data/field_factory.h"
#include "platform/data/fields.h"
#include "platform/data/index_def.h"
#include "platform/io/reader.h"
#include "platform/io/stream.h"
#include "platform/base/text.h"
#include "platform/base/text_excerpt.h"
#include "platform/data/wide_string_field.h"
#include "platform/io/writer.h"

namespace {

using kestrova::TBinaryValueKind;

[[noreturn]] void InvalidValue() { throw EReadError("Invalid property value"); }

// Stores a date-time read from the stream. The field decides what it can hold, so every value
// it gave the writer loads back: before 1899-12-30 a time of day lies below the day's own number
// (0001-01-01 10:00 is -693593.4167). One it cannot hold (not a number, a day beyond its day
// numbers) is a bad value of the stream.
void PutDateTime(TField& field, Extended value) {
  // Past this the value names no day; checked before the narrowing, which must not overflow.
  constexpr Extended Far = 1e12L;
  if (!(std::fabs(value) <= Far)) InvalidValue();
  try {
    field.SetAsDateTime(static_cast<double>(value));
  } catch (const EConvertError&) {
    InvalidValue();
  }
}

bool SizedType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
    case ftBCD:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

// One field definition as a stream carries it.
struct TStreamFieldDef {
  std::string Name;
  TFieldType Type = ftUnknown;
  int32_t Size = 0;
  std::string DisplayName;
  std::string EditMask;
  int32_t DisplayWidth = 0;
  bool Required = false;
  bool ReadOnly = false;
  TFieldKind Kind = fkData;
  std::string DefaultExpression;
};

struct TStreamIndexDef {
  std::string Fields;
  std::string DisplayName;
  TIndexOptions Options;
};

// Splits ";"-separated names, as index definitions list their fields.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (c == ';') {
      names.push_back(Trim(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  names.push_back(Trim(current));
  return names;
}

// Refuses an index definition that the table could not open with, before the table is touched,
// so that a refused stream leaves the table as it was: the same rules as the table's own
// indexes (a name and fields; each field, without its ":options", defined and indexable).
void CheckIndexDef(const TStreamIndexDef& def, const std::vector<TStreamFieldDef>& fieldDefs) {
  if (Trim(def.DisplayName).empty() || Trim(def.Fields).empty())
    throw EMemTableError("Missing Name or FieldNames in IndexDef!");
  for (const std::string& item : SplitNames(def.Fields)) {
    if (item.empty()) continue;
    // An item of options alone (":N") names no field: the index could not be built when the
    // table opens, after its fields were already replaced.
    const std::string name = Trim(item.substr(0, item.find(':')));
    const TStreamFieldDef* field = nullptr;
    for (const TStreamFieldDef& candidate : fieldDefs) {
      if (field == nullptr && SameText(candidate.Name, name)) field = &candidate;
    }
    if (field == nullptr) throw EMemTableError("Field '" + kestrova::TextExcerpt(name) + "' not found");
    if (field->Kind == fkAggregate || !rvxSupportedFieldTypes.Contains(field->Type) ||
        rvxBinaryTypes.Contains(field->Type)) {
      throw EMemTableError("Can't index on field " + kestrova::TextExcerpt(field->DisplayName));
    }
  }
}

}  // namespace

TrvxCustomBinaryStreamFormat::TrvxCustomBinaryStreamFormat(TComponent* owner) : TrvxCustomStreamFormat(owner) {}

TrvxCustomBinaryStreamFormat::~TrvxCustomBinaryStreamFormat() = default;

// ---------------------------------------------------------------------------------------------
// Saving

void TrvxCustomBinaryStreamFormat::BeforeSave(TrvxCustomMemTable& table) {
  TrvxCustomStreamFormat::BeforeSave(table);
  FWriter = std::make_unique<TWriter>(*WorkStream(), FBufferSize);
  FWriter->WriteSignature();
  FWriter->WriteInteger(kestrova::rvxBinaryStreamVersion);
}

void TrvxCustomBinaryStreamFormat::SaveDef(TrvxCustomMemTable& table) {
  TWriter& writer = *FWriter;
  writer.WriteListBegin();
  if (sfDef.Contains(sfSaveDef)) {
    for (int i = 0; i < table.FieldCount(); ++i) {
      if (FSaveFields[static_cast<std::size_t>(i)] < 0) continue;
      const TField& field = table.Fields().Fields(i);
      writer.WriteString(field.FieldName());
      writer.WriteString(kestrova::BinaryStreamTypeName(field.DataType()));
      writer.WriteInteger(SizedType(field.DataType()) || field.Size() != 0 ? field.Size() : 0);
      writer.WriteString(field.DisplayName());
      writer.WriteString(field.EditMask());
      writer.WriteInteger(field.DisplayWidth());
      writer.WriteBoolean(field.Required());
      writer.WriteBoolean(field.ReadOnly());
      writer.WriteString(sfFieldKind.Contains(sfSaveFieldKind) ? kestrova::BinaryStreamKindName(field.FieldKind())
                                                               : kestrova::BinaryStreamKindName(fkData));
      writer.WriteString(field.DefaultExpression());
    }
  }
  writer.WriteListEnd();
  writer.WriteListBegin();
  if (sfIndexDef.Contains(sfSaveIndexDef)) {
    TIndexDefs& defs = table.IndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const TIndexDef& def = defs[i];
      const TIndexOptions options = def.Options();
      writer.WriteString(def.Name());
      writer.WriteString(def.Fields());
      writer.WriteString(def.Name().empty() && options.Contains(ixPrimary) ? std::string("<Primary>")
                                                                            : def.Name());
      writer.WriteBoolean(options.Contains(ixDescending));
      writer.WriteBoolean(options.Contains(ixCaseInsensitive));
      writer.WriteBoolean(options.Contains(ixNonMaintained));
      writer.WriteBoolean(options.Contains(ixUnique));
    }
  }
  writer.WriteListEnd();
}

void TrvxCustomBinaryStreamFormat::WriteFieldValue(TField& field) {
  TWriter& writer = *FWriter;
  switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      writer.WriteInteger(field.AsInteger());
      break;
    case ftBoolean:
      writer.WriteBoolean(field.AsBoolean());
      break;
    case ftFloat:
      writer.WriteFloat(static_cast<Extended>(field.AsFloat()));
      break;
    case ftLargeint:
      // The 64-bit significand of the extended form holds every large integer exactly.
      writer.WriteFloat(static_cast<Extended>(field.AsLargeInt()));
      break;
    case ftCurrency:
    case ftBCD:
      writer.WriteFloat(static_cast<Extended>(field.AsCurrency().Scaled()) / 10000.0L);
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      writer.WriteFloat(static_cast<Extended>(field.AsDateTime()));
      break;
    case ftWideString: {
      auto* wide = dynamic_cast<TWideStringField*>(&field);
      writer.WriteString(wide != nullptr ? kestrova::Utf16ToUtf8(wide->AsWideString()) : field.AsString());
      break;
    }
    default:
      writer.WriteString(field.AsString());
      break;
  }
}

void TrvxCustomBinaryStreamFormat::SaveData(TrvxCustomMemTable& table) {
  TWriter& writer = *FWriter;
  std::vector<TField*> saved;
  for (int i = 0; i < table.FieldCount(); ++i) {
    if (FSaveFields[static_cast<std::size_t>(i)] >= 0) saved.push_back(&table.Fields().Fields(i));
  }
  if (sfDataTypeHeader.Contains(sfSaveDataTypeHeader)) {
    writer.WriteListBegin();
    writer.WriteInteger(static_cast<int32_t>(saved.size()));
    for (TField* field : saved) writer.WriteInteger(static_cast<int32_t>(field->DataType()));
    writer.WriteListEnd();
  }
  table.SetSavedCount(0);
  table.SetSavedCompletely(true);
  writer.WriteListBegin();
  TrvxCommon& store = table.GetCommon();
  TrvxIndex* index = table.GetCurIndex();
  const bool usingIndex = sfUsingIndex.Contains(sfSaveUsingIndex) && index != nullptr;
  // A copy: computing calculated fields and the events must not disturb the walk.
  const std::vector<PrvxRecord> records = usingIndex ? index->References().ToVector() : store.Records();
  const auto total = static_cast<int64_t>(records.size());
  for (int64_t q = 0; q < total; ++q) {
    if (table.SaveLimit() > 0 && table.SavedCount() >= table.SaveLimit()) {
      table.SetSavedCompletely(false);
      break;
    }
    if (q % 100 == 0) table.Progress(static_cast<int32_t>(q * 100 / total), mtpcSave);
    PrvxRecord record = records[static_cast<std::size_t>(q)];
    if (record == nullptr) continue;
    table.SetOverrideRecord(record);
    table.RecalcRecord(record);
    if (!table.FilterRecord(record, false)) continue;
    if (table.OnSaveRecord) {
      bool accept = true;
      table.OnSaveRecord(table, accept);
      if (!accept) continue;
    }
    if (!sfData.Contains(sfSaveData) && record->UpdateStatus == usUnmodified) continue;
    if (!sfDontFilterDeltas.Contains(sfSaveDontFilterDeltas) && record->UpdateStatus == usDeleted) {
      PrvxRecord oldest = record;
      while (oldest->PrevRecordVersion != nullptr) oldest = oldest->PrevRecordVersion;
      if (oldest->UpdateStatus == usInserted) continue;
    }
    writer.WriteListBegin();
    bool current = true;
    for (PrvxRecord version = record; version != nullptr;
         version = sfDeltas.Contains(sfSaveDeltas) ? version->PrevRecordVersion : nullptr) {
      table.SetOverrideRecord(version);
      writer.WriteInteger(static_cast<int32_t>(version->UpdateStatus));
      for (std::size_t f = 0; f < saved.size(); ++f) {
        TField& field = *saved[f];
        if (current && table.OnSaveField) table.OnSaveField(table, static_cast<int32_t>(f), &field);
        const bool isNull = field.IsNull();
        writer.WriteBoolean(isNull);
        if (!isNull) WriteFieldValue(field);
      }
      current = false;
    }
    writer.WriteListEnd();
    table.SetSavedCount(table.SavedCount() + 1);
  }
  table.SetOverrideRecord(nullptr);
  writer.WriteListEnd();
}

void TrvxCustomBinaryStreamFormat::AfterSave(TrvxCustomMemTable& table) {
  std::exception_ptr error;
  if (FWriter != nullptr) {
    // A write that fails here must still end the save: the framework unlocks the table below.
    try {
      FWriter->FlushBuffer();
    } catch (...) {
      error = std::current_exception();
    }
    FWriter.reset();
  }
  table.SetOverrideRecord(nullptr);
  try {
    TrvxCustomStreamFormat::AfterSave(table);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------------------------
// Loading

void TrvxCustomBinaryStreamFormat::DetermineLoadFieldIndex(TrvxCustomMemTable& /*table*/, const std::string& /*id*/,
                                                           int32_t /*count*/, int32_t position, int32_t& index,
                                                           TrvxDetermineLoadFieldsSituation /*situation*/) {
  index = position;
}

void TrvxCustomBinaryStreamFormat::BeforeLoad(TrvxCustomMemTable& table) {
  FReader.reset();
  FIndexDefsLoaded = false;
  FRecordCounter = 0;
  FHeaderTypes.clear();
  FHeaderRead = false;
  TrvxCustomStreamFormat::BeforeLoad(table);
  FStreamSize = WorkStream()->Size();
  FReader = std::make_unique<TReader>(*WorkStream(), FBufferSize);
  FReader->ReadSignature();
  if (FReader->NextValue() == vaList) {
    FStreamVersion = kestrova::rvxBinaryStreamVersionUnnumbered;
  } else {
    const int32_t version = FReader->ReadInteger();
    // Streams were never numbered below the unnumbered first version.
    if (version < kestrova::rvxBinaryStreamVersionUnnumbered) InvalidValue();
    FStreamVersion = std::min(version, kestrova::rvxBinaryStreamVersion);
  }
}

void TrvxCustomBinaryStreamFormat::LoadDef(TrvxCustomMemTable& table) {
  if (FStreamSize == 0) return;
  TReader& reader = *FReader;
  // The whole definition list is read and checked before the table is touched: a bad
  // definition must not leave the table closed and without fields.
  std::vector<TStreamFieldDef> fieldDefs;
  reader.ReadListBegin();
  while (!reader.EndOfList()) {
    TStreamFieldDef def;
    def.Name = reader.ReadString();
    const std::string typeName = reader.ReadString();
    def.Size = reader.ReadInteger();
    def.DisplayName = reader.ReadString();
    def.EditMask = reader.ReadString();
    def.DisplayWidth = reader.ReadInteger();
    def.Required = reader.ReadBoolean();
    def.ReadOnly = reader.ReadBoolean();
    std::string kindName = "Data";
    if (FStreamVersion >= 250) kindName = reader.ReadString();
    if (FStreamVersion >= 251) def.DefaultExpression = reader.ReadString();
    if (!kestrova::BinaryStreamTypeByName(typeName, def.Type) || !kestrova::BinaryStreamTypeLoadable(def.Type) ||
        !HasFieldClass(def.Type) || !rvxSupportedFieldTypes.Contains(def.Type)) {
      throw EMemTableError("Unknown field type (" + kestrova::TextExcerpt(typeName) + ")");
    }
    if (!kestrova::BinaryStreamKindByName(kindName, def.Kind)) def.Kind = fkData;
    if (sfDef.Contains(sfLoadDef)) {
      // Only fields that the rows hold can come from a stream: a calculated, lookup or
      // aggregate field needs set-up that a file cannot give.
      if (def.Kind != fkData && def.Kind != fkInternalCalc)
        throw EMemTableError("Field kind " + kestrova::TextExcerpt(kindName) + " cannot be loaded (" +
                             kestrova::TextExcerpt(def.Name) + ")");
      if (static_cast<int>(fieldDefs.size()) >= RVX_MAX_FIELDS)
        throw EMemTableError("Too many fielddefs. Please raise RVX_MAX_FIELDS value.");
      if (def.Name.empty()) throw EMemTableError("Field name missing");
      for (const TStreamFieldDef& other : fieldDefs) {
        if (SameText(other.Name, def.Name))
          throw EMemTableError("Duplicate field name '" + kestrova::TextExcerpt(def.Name) + "'");
      }
      if (!SizedType(def.Type) && !rvxBinaryTypes.Contains(def.Type) && !rvxStringTypes.Contains(def.Type))
        def.Size = 0;
      // A BCD field takes fewer decimals than its definition: the table is rebuilt with fields, so
      // a size only the field refuses would leave it without them.
      if (def.Size < 0 || def.Size > kestrova::rvxBinaryStreamMaxFieldSize || !ValidFieldSize(def.Type, def.Size) ||
          (def.Type == ftBCD && def.Size > TBCDField::MaxScale))
        throw EMemTableError("Invalid field size");
      if (def.DisplayWidth < 0) def.DisplayWidth = 0;
      fieldDefs.push_back(std::move(def));
    } else {
      // Dropped definitions still count: the records carry one value per field.
      if (fieldDefs.size() < static_cast<std::size_t>(RVX_MAX_FIELDS) + 1) fieldDefs.push_back(std::move(def));
    }
  }
  reader.ReadListEnd();

  std::vector<TStreamIndexDef> indexDefs;
  const bool takeIndexes = sfDef.Contains(sfLoadDef) && sfIndexDef.Contains(sfLoadIndexDef);
  if (FStreamVersion >= 200) {
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
      reader.ReadString();  // the index name; the display name names the definition
      TStreamIndexDef def;
      def.Fields = reader.ReadString();
      def.DisplayName = reader.ReadString();
      if (reader.ReadBoolean()) def.Options.Include(ixDescending);
      if (reader.ReadBoolean()) def.Options.Include(ixCaseInsensitive);
      if (reader.ReadBoolean()) def.Options.Include(ixNonMaintained);
      if (reader.ReadBoolean()) def.Options.Include(ixUnique);
      if (takeIndexes) {
        if (indexDefs.size() >= static_cast<std::size_t>(RVX_MAX_FIELDS))
          throw EMemTableError("Too many index definitions in the stream");
        for (const TStreamIndexDef& other : indexDefs) {
          if (SameText(other.DisplayName, def.DisplayName))
            throw EMemTableError("Duplicate index name '" + kestrova::TextExcerpt(def.DisplayName) + "'");
        }
        CheckIndexDef(def, fieldDefs);
        indexDefs.push_back(std::move(def));
      }
    }
    reader.ReadListEnd();
  }

  if (!sfDef.Contains(sfLoadDef) || fieldDefs.empty()) return;
  // From here the table is rebuilt; it is opened again whatever happens.
  std::exception_ptr error;
  try {
    table.Close();
    table.FieldDefs().Clear();
    table.RemoveAllFields();
    for (const TStreamFieldDef& def : fieldDefs) {
      TFieldDef& fieldDef = table.FieldDefs().Add(def.Name, def.Type, def.Size, def.Required);
      TField* field = CreateFieldForDef(fieldDef, table, &table, false);
      field->SetFieldKind(def.Kind);
      if (def.DisplayName != def.Name) field->SetDisplayLabel(def.DisplayName);
      field->SetEditMask(def.EditMask);
      field->SetReadOnly(def.ReadOnly);
      if (def.DisplayWidth != field->DisplayWidth()) field->SetDisplayWidth(def.DisplayWidth);
      field->SetDefaultExpression(def.DefaultExpression);
    }
    if (takeIndexes && !indexDefs.empty()) {
      table.DestroyIndexes();
      table.IndexDefs().Clear();
      FIndexDefsLoaded = true;
      for (const TStreamIndexDef& def : indexDefs) table.IndexDefs().Add(def.DisplayName, def.Fields, def.Options);
    }
  } catch (...) {
    error = std::current_exception();
  }
  try {
    table.Open();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

void TrvxCustomBinaryStreamFormat::ReadFieldValue(TrvxCustomMemTable& table, TField& field) {
  TReader& reader = *FReader;
  switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: {
      const int32_t value = reader.ReadInteger();
      field.SetAsInteger(value);
      if (field.DataType() == ftAutoInc && value > table.GetCommon().GetAutoIncMax())
        table.GetCommon().SetAutoIncMax(value);
      break;
    }
    case ftBoolean:
      field.SetAsBoolean(reader.ReadBoolean());
      break;
    case ftFloat: {
      const Extended value = reader.ReadFloat();
      field.SetAsFloat(static_cast<double>(value));
      break;
    }
    case ftLargeint: {
      const Extended value = reader.ReadFloat();
      if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L)) InvalidValue();
      field.SetAsLargeInt(static_cast<int64_t>(std::llroundl(value)));
      break;
    }
    case ftCurrency:
    case ftBCD: {
      // The whole part times 10,000 is exact, and the product of the part below one, under 10,000,
      // is rounded far finer than a ten-thousandth. The product of the whole value is rounded to
      // 64 bits, half a ten-thousandth or more from 2^62 ten-thousandths up: an amount written
      // there could read back one ten-thousandth off (589527314650221.064 as ...221.0639).
      const Extended value = reader.ReadFloat();
      const Extended whole = std::truncl(value);
      const Extended scaled = whole * 10000.0L + std::roundl((value - whole) * 10000.0L);
      // NaN, infinities and values beyond the currency's range have no scaled integer.
      if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) InvalidValue();
      field.SetAsCurrency(Currency::FromScaled(static_cast<int64_t>(scaled)));
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const Extended value = reader.ReadFloat();
      if (value == 0) {
        field.Clear();
      } else {
        PutDateTime(field, value);
      }
      break;
    }
    case ftWideString: {
      std::u16string text = kestrova::Utf8ToUtf16(reader.ReadString());
      // The same cut that a string gets: never more characters than the field holds.
      if (text.size() > static_cast<std::size_t>(std::max(field.Size(), 0)))
        text.resize(static_cast<std::size_t>(std::max(field.Size(), 0)));
      if (auto* wide = dynamic_cast<TWideStringField*>(&field)) {
        wide->SetAsWideString(text);
      } else {
        field.SetAsString(kestrova::Utf16ToAnsi(text));
      }
      break;
    }
    default:
      field.SetAsString(reader.ReadString());
      break;
  }
}

void TrvxCustomBinaryStreamFormat::SkipFieldValue(int32_t position) {
  TReader& reader = *FReader;
  if (!FHeaderRead) {
    // Without a header nothing says what the value is; it is skipped whole, whatever it is.
    reader.SkipValue();
    return;
  }
  // The header was checked to cover every position.
  switch (kestrova::BinaryStreamValueKind(FHeaderTypes[static_cast<std::size_t>(position)])) {
    case TBinaryValueKind::Integer:
      reader.ReadInteger();
      break;
    case TBinaryValueKind::Boolean:
      reader.ReadBoolean();
      break;
    case TBinaryValueKind::Float:
      reader.ReadFloat();
      break;
    case TBinaryValueKind::String:
      reader.ReadString();
      break;
  }
}

void TrvxCustomBinaryStreamFormat::LoadData(TrvxCustomMemTable& table) {
  if (FStreamSize == 0) return;
  // Rows read into a closed table would have no layout to hold their values.
  table.CheckActive();
  TReader& reader = *FReader;
  TrvxCommon& store = table.GetCommon();
  const TDataSetState savedState = table.SetTempState(dsInsert);
  PrvxRecord pending = nullptr;
  try {
    table.ResetAutoInc();
    const auto positions = static_cast<int32_t>(FLoadFields.size());
    if (sfDataTypeHeader.Contains(sfLoadDataTypeHeader)) {
      reader.ReadListBegin();
      const int32_t count = reader.ReadInteger();
      // One type per field that the records carry, no more and no fewer.
      if (count != positions) InvalidValue();
      for (int32_t i = 0; i < count; ++i) {
        const int32_t type = reader.ReadInteger();
        if (type < 0 || type >= FieldTypeCount) InvalidValue();
        FHeaderTypes.push_back(static_cast<TFieldType>(type));
      }
      reader.ReadListEnd();
      FHeaderRead = true;
    }
    table.SetLoadedCount(0);
    table.SetLoadedCompletely(true);
    reader.ReadListBegin();
    bool stopped = false;
    while (!reader.EndOfList()) {
      ++FRecordCounter;
      if (FRecordCounter % 100 == 0 && FStreamSize > 0)
        table.Progress(static_cast<int32_t>(reader.Position() * 100 / FStreamSize), mtpcLoad);
      if (table.LoadLimit() > 0 && table.LoadedCount() >= table.LoadLimit()) {
        table.SetLoadedCompletely(false);
        stopped = true;
        break;
      }
      pending = store._InternalAllocRecord();
      pending->Flag |= kestrova::rvxRecordOwned;
      PrvxRecord version = pending;
      table.SetOverrideRecord(version);
      const bool listed = FStreamVersion >= 230;
      if (listed) reader.ReadListBegin();
      bool first = true;
      for (;;) {
        if (listed) {
          const int32_t status = reader.ReadInteger();
          if (status < usUnmodified || status > usDeleted) InvalidValue();
          version->UpdateStatus = static_cast<TUpdateStatus>(status);
        }
        for (int32_t position = 0; position < positions; ++position) {
          const int32_t target = FLoadFields[static_cast<std::size_t>(position)];
          if (target >= 0) {
            TField& field = table.Fields().Fields(target);
            const bool isNull = FStreamVersion >= 249 && reader.ReadBoolean();
            if (isNull) {
              field.Clear();
            } else {
              ReadFieldValue(table, field);
            }
            if (first && table.OnLoadField) table.OnLoadField(table, position, &field);
          } else {
            const bool isNull = FStreamVersion >= 249 && reader.ReadBoolean();
            if (!isNull) SkipFieldValue(position);
          }
        }
        first = false;
        if (!listed || reader.EndOfList()) break;
        PrvxRecord older = store._InternalAllocRecord();
        older->Flag |= kestrova::rvxRecordOwned;
        version->PrevRecordVersion = older;
        version = older;
        table.SetOverrideRecord(version);
      }
      if (listed) reader.ReadListEnd();
      // The handler reads the newest version through the fields.
      table.SetOverrideRecord(pending);
      bool accept = true;
      if (table.OnLoadRecord) table.OnLoadRecord(table, accept);
      table.SetOverrideRecord(nullptr);
      if (accept) {
        PrvxRecord record = pending;
        const TUpdateStatus status = record->UpdateStatus;
        pending = nullptr;
        store.AppendRecord(record);
        // The stored status stays what the stream says, whatever the store's versioning does.
        record->UpdateStatus = status;
        record->Flag = kestrova::rvxRecordOwned;
        record->TransactionLevel = store.GetTransactionLevel();
        if (status == usDeleted) store.SetDeletedCount(store.GetDeletedCount() + 1);
        table.SetLoadedCount(table.LoadedCount() + 1);
      } else {
        store._InternalFreeRecord(pending, true, true);
        pending = nullptr;
      }
    }
    if (!stopped) reader.ReadListEnd();
  } catch (...) {
    table.SetOverrideRecord(nullptr);
    // The record being read was never appended: it goes, the complete ones stay.
    if (pending != nullptr) store._InternalFreeRecord(pending, true, true);
    table.RestoreState(savedState);
    throw;
  }
  table.RestoreState(savedState);
}

void TrvxCustomBinaryStreamFormat::AfterLoad(TrvxCustomMemTable& table) {
  FReader.reset();
  std::exception_ptr error;
  // The indexes are made before the framework restores the table, but a failure here must not
  // keep the framework from unlocking it and restoring its switches.
  if (FIndexDefsLoaded && table.Active()) {
    try {
      table.CreateIndexes();
    } catch (...) {
      error = std::current_exception();
    }
  }
  FIndexDefsLoaded = false;
  table.SetOverrideRecord(nullptr);
  try {
    TrvxCustomStreamFormat::AfterLoad(table);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  FHeaderTypes.clear();
  FHeaderRead = false;
  if (error) std::rethrow_exception(error);
}
