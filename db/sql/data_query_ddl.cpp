// The table-defining statements: CREATE TABLE and INDEX, ALTER TABLE, DROP TABLE and INDEX. Each
// turns the query's column and index items into the engine's field and index definitions and
// calls one table operation of the result cursor that preparation set up. Every name is checked
// before the engine is called, so a statement that fails on its own items changes nothing.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/engine/table_settings.h"
#include "db/sql/create_field.h"
#include "db/sql/create_index.h"
#include "db/sql/data_query.h"
#include "db/support/errors.h"
#include "db/support/language_string_list.h"
#include "platform/base/text.h"

namespace {

// The most columns a table holds, and so the most field definitions a statement hands over.
constexpr std::size_t MaxFieldSlots = 1024;
constexpr std::size_t MaxNameLength = 30;
constexpr std::size_t MaxTextLength = 50;

using TFieldSlots = std::vector<TFieldDefinition>;
using TIndexSlots = std::array<TIndexDefinition, kestrova::IndexSlotCount>;
using kestrova::TTableSettings;

[[noreturn]] void RaiseDdlError(const std::string& detail) {
  RaiseError(QORVEX_SQLPARSE, {}, {}, {}, {}, {}, {}, ToShortString(detail));
}

bool IsSizedColumn(uint8_t type) {
  return type == dtString || type == dtBytes || type == dtVarBytes;
}

// The type part of a column item: its type, subtype and size or decimals.
void PutColumnType(const TCreateField& item, TFieldDefinition& definition) {
  definition.DataType = static_cast<TDataType>(item.DataType);
  definition.SubType = static_cast<TDataSubType>(item.DataSubType);
  definition.Size = IsSizedColumn(item.DataType) ? item.Size : 0;
  definition.Decimals = item.DataType == dtBCD ? item.Scale : 0;
}

// A new column's whole definition (CREATE TABLE, ALTER ... ADD).
TFieldDefinition NewColumnDefinition(const TCreateField& item, uint16_t fieldNumber) {
  TFieldDefinition definition{};
  definition.FieldNo = fieldNumber;
  definition.Name.Set(item.FieldName.substr(0, MaxNameLength));
  definition.Description.Set(item.Description.substr(0, MaxTextLength));
  PutColumnType(item, definition);
  definition.Required = item.Required ? 1 : 0;
  definition.CharCase = item.CharCase;
  definition.DefaultValue.Set(item.DefaultValue.substr(0, MaxTextLength));
  definition.MinValue.Set(item.MinimumValue.substr(0, MaxTextLength));
  definition.MaxValue.Set(item.MaximumValue.substr(0, MaxTextLength));
  return definition;
}

// A REDEFINE changes only what its item wrote; the field number stays.
void RedefineColumn(const TCreateField& item, TFieldDefinition& definition) {
  if (item.DataType != dtUnknown) PutColumnType(item, definition);
  if (!item.NewFieldName.empty()) definition.Name.Set(item.NewFieldName.substr(0, MaxNameLength));
  if (item.DescriptionGiven) definition.Description.Set(item.Description.substr(0, MaxTextLength));
  if (item.CharCaseGiven) definition.CharCase = item.CharCase;
  if (item.RequiredGiven) definition.Required = item.Required ? 1 : 0;
  if (item.DefaultGiven) definition.DefaultValue.Set(item.DefaultValue.substr(0, MaxTextLength));
  if (item.MinimumGiven) definition.MinValue.Set(item.MinimumValue.substr(0, MaxTextLength));
  if (item.MaximumGiven) definition.MaxValue.Set(item.MaximumValue.substr(0, MaxTextLength));
}

// The place (from 0) of the named column among the first count slots; -1 when absent.
int32_t FindColumn(const TFieldSlots& fields, std::size_t count, const std::string& name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (SameText(fields[i].Name.Get(), name)) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string InvalidFieldText(const std::string& column, const std::string& suffix) {
  return "Invalid field name '" + column + "'" + suffix;
}

std::string IndexSuffix(const std::string& indexName) {
  return " specified for index '" + indexName + "'";
}

// The key's field numbers, each column looked up by name; a key passing the definition's 16
// column slots is refused here, before its columns would be cut.
template <typename TLookup>
void PutKeyFields(const TCreateIndex& item, const std::string& indexName, const std::string& suffix,
                  TIndexDefinition& definition, TLookup lookup) {
  if (item.FieldNames.size() > static_cast<std::size_t>(kestrova::MaxKeyFields)) {
    RaiseDdlError("Too many columns (" + std::to_string(item.FieldNames.size()) + ") specified for index '" +
                  indexName + "', at most " + std::to_string(kestrova::MaxKeyFields) + " are allowed");
  }
  definition.KeyFieldCount = static_cast<uint8_t>(item.FieldNames.size());
  for (std::size_t i = 0; i < item.FieldNames.size(); ++i) {
    const int32_t number = lookup(item.FieldNames[i]);
    if (number <= 0) RaiseDdlError(InvalidFieldText(item.FieldNames[i], suffix));
    definition.KeyFields[i] = static_cast<uint16_t>(number);
  }
}

// An index item's definition, its columns found by lookup (a field number, 0 when absent).
template <typename TLookup>
TIndexDefinition IndexDefinition(TCreateIndex& item, const std::string& name, TLookup lookup) {
  item.BuildFieldsList();
  TIndexDefinition definition{};
  definition.Name.Set(name.substr(0, MaxNameLength));
  definition.Unique = item.Unique ? 1 : 0;
  definition.Descending = item.Descending ? 1 : 0;
  definition.DescendingFields.fill(definition.Descending);
  definition.CaseInsensitive = item.NoCase ? 1 : 0;
  definition.Compression = item.Compression;
  PutKeyFields(item, name, IndexSuffix(item.IndexName), definition, lookup);
  return definition;
}

template <typename TLookup>
TIndexDefinition TextIndexDefinition(TCreateIndex& item, TLookup lookup) {
  item.BuildFieldsList();
  TIndexDefinition definition{};
  definition.Name.Set(kestrova::TextIndexName);
  definition.Compression = kestrova::TextIndexCompression;
  PutKeyFields(item, kestrova::TextIndexName, " specified for text index", definition, lookup);
  return definition;
}

// Looks a column up among the first count slots by name, giving its field number.
auto SlotLookup(const TFieldSlots& fields, const std::size_t& count) {
  return [&fields, &count](const std::string& name) {
    const int32_t place = FindColumn(fields, count, name);
    return place < 0 ? 0 : static_cast<int32_t>(fields[static_cast<std::size_t>(place)].FieldNo);
  };
}

void FillStopWords(const std::vector<std::string>& words, TLanguageStringList& list) {
  for (const std::string& word : words) list.Add(word);
}

// Closes the cursor whatever happened; the statement's own error is the one reported.
class TCursorCloser {
 public:
  explicit TCursorCloser(TDataCursor& cursor) : FCursor(cursor) {}
  ~TCursorCloser() {
    try {
      if (FCursor.IsOpen) FCursor.CloseCursor(false);
    } catch (...) {
      // Closing after a failure must not hide it.
    }
  }
  TCursorCloser(const TCursorCloser&) = delete;
  TCursorCloser& operator=(const TCursorCloser&) = delete;

 private:
  TDataCursor& FCursor;
};

// The field slots after one ALTER column item.
class TColumnChanges {
 public:
  TColumnChanges(TFieldSlots& fields, std::size_t& count, uint16_t& highestNumber)
      : FFields(fields), FCount(count), FHighest(highestNumber) {}

  void Apply(const TCreateField& item) {
    if (item.AddColumn) {
      Add(item);
    } else if (item.RedefineColumn) {
      Redefine(item);
    } else if (item.DropColumn) {
      Drop(item);
    }
  }

 private:
  void Add(const TCreateField& item) {
    if (FCount >= MaxFieldSlots) {
      RaiseDdlError("Too many columns: at most " + std::to_string(MaxFieldSlots) + " are allowed");
    }
    // A position past the new column count would leave a gap in the structure.
    if (item.Position > FCount + 1) {
      RaiseDdlError("Invalid position " + std::to_string(item.Position) + " specified for column " +
                    item.FieldName);
    }
    ++FHighest;
    const TFieldDefinition definition = NewColumnDefinition(item, FHighest);
    const std::size_t place = item.Position == 0 ? FCount : item.Position - 1u;
    FFields.insert(FFields.begin() + static_cast<std::ptrdiff_t>(place), definition);
    FFields.pop_back();
    ++FCount;
  }

  void Redefine(const TCreateField& item) {
    const std::size_t from = Find(item.FieldName);
    TFieldDefinition definition = FFields[from];
    RedefineColumn(item, definition);
    FFields[from] = definition;
    if (item.Position == 0) return;
    const std::size_t to = std::min<std::size_t>(item.Position, FCount) - 1;
    Move(from, to);
  }

  void Drop(const TCreateField& item) {
    const std::size_t at = Find(item.FieldName);
    FFields.erase(FFields.begin() + static_cast<std::ptrdiff_t>(at));
    FFields.emplace_back();
    --FCount;
  }

  std::size_t Find(const std::string& name) const {
    const int32_t place = FindColumn(FFields, FCount, name);
    if (place < 0) RaiseDdlError("Column " + name + " not found");
    return static_cast<std::size_t>(place);
  }

  void Move(std::size_t from, std::size_t to) {
    const auto begin = FFields.begin();
    if (from < to) {
      std::rotate(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(from) + 1,
                  begin + static_cast<std::ptrdiff_t>(to) + 1);
    } else if (to < from) {
      std::rotate(begin + static_cast<std::ptrdiff_t>(to), begin + static_cast<std::ptrdiff_t>(from),
                  begin + static_cast<std::ptrdiff_t>(from) + 1);
    }
  }

  TFieldSlots& FFields;
  std::size_t& FCount;
  uint16_t& FHighest;
};

// The result cursor as every statement here needs it: exclusive, kept, not a result set.
void PrepareDefinitionCursor(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  cursor.SetExclusive(true);
  cursor.SetInMemory(query.IntoMemory);
  cursor.SetIsTemporary(false);
  cursor.SetIsResultSet(false);
}

void OpenDefinitionCursor(TDataQuery& query) {
  query.ResultCursor->SetPasswordCallback(reinterpret_cast<intptr_t>(&query), TDataQuery::PasswordNeeded);
  query.ResultCursor->OpenCursor(false);
}

// Runs after the creation, so that the first row gets the next number; a table whose number
// cannot be set is taken away again.
void SetCreatedLastAutoInc(TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  try {
    OpenDefinitionCursor(query);
    TCursorCloser closer(cursor);
    cursor.SetNextFreeRecordID(query.LastAutoInc);
  } catch (...) {
    try {
      if (cursor.IsOpen) cursor.CloseCursor(false);
      cursor.DeleteTable();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
}

// The open table's settings but where the statement wrote its own.
TTableSettings AlterTableSettings(const TDataQuery& query) {
  TDataCursor& cursor = *query.ResultCursor;
  TTableSettings settings;
  settings.Encrypted = query.EncryptionGiven ? query.Encrypted : cursor.GetEncrypted();
  settings.Password = query.EncryptionGiven ? query.Password : cursor.GetPassword();
  settings.LanguageID = query.LanguageGiven ? query.LanguageID : cursor.GetLanguageID();
  settings.SortID = query.SortGiven ? static_cast<uint16_t>(query.SortID) : cursor.GetSortID();
  settings.BlobBlockSize =
      query.BlobBlockSizeGiven ? static_cast<uint16_t>(query.BlobBlockSize) : cursor.GetBlobBlockSize();
  settings.Description = query.DescriptionGiven ? query.Description : cursor.GetDescription();
  settings.UserMajorVersion = query.UserMajorVersionGiven ? static_cast<uint16_t>(query.UserMajorVersion)
                                                          : cursor.GetUserMajorVersion();
  settings.UserMinorVersion = query.UserMinorVersionGiven ? static_cast<uint16_t>(query.UserMinorVersion)
                                                          : cursor.GetUserMinorVersion();
  return settings;
}

// What an ALTER TABLE hands to the restructure: the table's structure with the items applied.
struct TAlteredStructure {
  TFieldSlots Fields = TFieldSlots(MaxFieldSlots);
  std::size_t Count = 0;
  TIndexSlots Indexes{};
  uint8_t SecondaryCount = 0;
  TTableSettings Settings;
};

// The open table's columns in order, then each column item applied to them.
void AlterColumns(TDataQuery& query, TAlteredStructure& altered) {
  TDataCursor& cursor = *query.ResultCursor;
  uint16_t highestNumber = 0;
  TFieldDefinition field{};
  while (altered.Count < MaxFieldSlots &&
         cursor.GetPhysicalFieldDefinitionByPos(static_cast<int32_t>(altered.Count) + 1, field)) {
    altered.Fields[altered.Count++] = field;
    highestNumber = std::max<uint16_t>(highestNumber, field.FieldNo);
  }
  TColumnChanges changes(altered.Fields, altered.Count, highestNumber);
  for (const auto& item : query.CreateFields) {
    item->BuildFieldInfo(0);
    changes.Apply(*item);
  }
}

// The open table's indexes, then the primary key and text-index items applied, their columns
// looked up among the altered columns.
void AlterIndexes(TDataQuery& query, TAlteredStructure& altered) {
  TDataCursor& cursor = *query.ResultCursor;
  TIndexSlots& indexes = altered.Indexes;
  // Slot 31, the index of record slots, belongs to the table and is never handed over.
  altered.SecondaryCount =
      static_cast<uint8_t>(std::min<int32_t>(cursor.GetIndexCount(), kestrova::MaxSecondaryIndexSlot));
  if (!cursor.GetNoPrimaryIndex()) cursor.GetIndexDefinition(kestrova::PrimaryIndexSlot, indexes[0]);
  for (uint8_t slot = 1; slot <= altered.SecondaryCount; ++slot)
    cursor.GetIndexDefinition(slot, indexes[slot]);
  const auto lookup = SlotLookup(altered.Fields, altered.Count);
  bool primaryDropped = false;
  for (const auto& item : query.CreateIndexes) {
    if (item->DropColumn) {
      indexes[kestrova::PrimaryIndexSlot] = TIndexDefinition{};
      primaryDropped = true;
      continue;
    }
    if (item->AddColumn && !cursor.GetNoPrimaryIndex() && !primaryDropped) {
      RaiseDdlError("Cannot REDEFINE the primary key using the ADD keyword");
    }
    indexes[kestrova::PrimaryIndexSlot] = IndexDefinition(*item, {}, lookup);
  }
  cursor.GetIndexDefinition(kestrova::TextIndexSlot, indexes[kestrova::TextIndexSlot]);
  if (query.TextIndex) indexes[kestrova::TextIndexSlot] = TextIndexDefinition(*query.TextIndex, lookup);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CREATE TABLE.

void TDataQuery::ExecuteCreateTableQuery() {
  PrepareDefinitionCursor(*this);
  TFieldSlots fields(MaxFieldSlots);
  std::size_t count = 0;
  if (CreateFields.size() > MaxFieldSlots) {
    RaiseDdlError("Too many columns: at most " + std::to_string(MaxFieldSlots) + " are allowed");
  }
  for (const auto& item : CreateFields) {
    ++count;
    item->BuildFieldInfo(static_cast<uint16_t>(count));
    fields[count - 1] = NewColumnDefinition(*item, static_cast<uint16_t>(count));
  }
  TIndexSlots indexes{};
  if (!CreateIndexes.empty()) {
    // The primary key has no name: a constraint name is not kept.
    indexes[kestrova::PrimaryIndexSlot] =
        IndexDefinition(*CreateIndexes.front(), {}, SlotLookup(fields, count));
  }
  if (TextIndex)
    indexes[kestrova::TextIndexSlot] = TextIndexDefinition(*TextIndex, SlotLookup(fields, count));
  // The first row of the new table gets the next number after it.
  if (LastAutoInc < -1) RaiseDdlError("Invalid last auto-increment number " + std::to_string(LastAutoInc));
  if (IfNotExists && ResultDirectory->DataTableExists(ResultCursor->TableName, IntoMemory)) return;
  TLanguageStringList stopWords(LanguageID, static_cast<uint16_t>(SortID));
  FillStopWords(StopWords, stopWords);
  ResultCursor->CreateTable(LanguageID, static_cast<uint16_t>(SortID),
                            static_cast<uint16_t>(UserMajorVersion), static_cast<uint16_t>(UserMinorVersion),
                            Encrypted, Password, Description, static_cast<uint16_t>(BlobBlockSize),
                            static_cast<uint16_t>(count), fields.data(), 0, indexes.data(), true,
                            StopWordsGiven ? &stopWords : nullptr, SpaceChars, IncludeChars, false);
  if (LastAutoInc > 0) SetCreatedLastAutoInc(*this);
}

// ---------------------------------------------------------------------------------------------
// CREATE INDEX.

void TDataQuery::ExecuteCreateIndexQuery() {
  PrepareDefinitionCursor(*this);
  OpenDefinitionCursor(*this);
  TCursorCloser closer(*ResultCursor);
  TDataCursor& cursor = *ResultCursor;
  TCreateIndex& item = *CreateIndexes.front();
  TIndexDefinition definition = IndexDefinition(item, item.IndexName, [&cursor](const std::string& name) {
    TFieldDefinition field{};
    for (int32_t position = 1; cursor.GetPhysicalFieldDefinitionByPos(position, field); ++position) {
      if (SameText(field.Name.Get(), name)) return static_cast<int32_t>(field.FieldNo);
    }
    return 0;
  });
  if (IfNotExists && cursor.IndexExists(item.IndexName)) return;
  cursor.AddSecondaryIndex(definition, false);
}

// ---------------------------------------------------------------------------------------------
// ALTER TABLE.

void TDataQuery::ExecuteAlterTableQuery() {
  TAlteredStructure altered;
  PrepareDefinitionCursor(*this);
  OpenDefinitionCursor(*this);
  {
    TCursorCloser closer(*ResultCursor);
    altered.Settings = AlterTableSettings(*this);
    AlterColumns(*this, altered);
    AlterIndexes(*this, altered);
  }
  const TTableSettings& settings = altered.Settings;
  PrepareDefinitionCursor(*this);
  TLanguageStringList stopWords(settings.LanguageID, settings.SortID);
  FillStopWords(StopWords, stopWords);
  const TCharSet none{};
  // No data-lost callback: the engine then refuses every loss but a dropped column, and the
  // table stays as it was.
  ResultCursor->RestructureTable(
      settings.LanguageID, settings.SortID, settings.UserMajorVersion, settings.UserMinorVersion,
      settings.Encrypted, settings.Password, settings.Description, settings.BlobBlockSize,
      static_cast<uint16_t>(altered.Count), altered.Fields.data(), altered.SecondaryCount,
      altered.Indexes.data(), true, LastAutoInc, StopWordsGiven ? &stopWords : nullptr,
      StopWordsGiven ? SpaceChars : none, StopWordsGiven ? IncludeChars : none, NoBackup, false, false);
}

// ---------------------------------------------------------------------------------------------
// DROP TABLE and DROP INDEX.

void TDataQuery::ExecuteDropTableQuery() {
  PrepareDefinitionCursor(*this);
  if (IfExists && !ResultDirectory->DataTableExists(ResultCursor->TableName, IntoMemory)) return;
  ResultCursor->SetPasswordCallback(reinterpret_cast<intptr_t>(this), PasswordNeeded);
  ResultCursor->DeleteTable();
}

void TDataQuery::ExecuteDropIndexQuery() {
  PrepareDefinitionCursor(*this);
  OpenDefinitionCursor(*this);
  TCursorCloser closer(*ResultCursor);
  TDataCursor& cursor = *ResultCursor;
  if (SameText(TargetIndexName, "PRIMARY")) {
    if (IfExists && cursor.GetNoPrimaryIndex()) return;
    cursor.DeleteIndex({}, true);
    return;
  }
  if (IfExists && !cursor.IndexExists(TargetIndexName)) return;
  cursor.DeleteIndex(TargetIndexName, true);
}
