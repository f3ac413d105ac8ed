// The table component's creating and restructuring of its table: the definitions handed to the
// engine, and the relays of the engine's restructure callbacks.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_table.h"
#include "db/components/restructure_field_defs.h"
#include "db/components/restructure_index_defs.h"
#include "db/engine/data_cursor.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/support/errors.h"
#include "db/support/language_string_list.h"
#include "db/support/word_lists.h"
#include "platform/base/text.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/data/fields.h"
#include "platform/io/strings.h"

using kestrova::WithRestore;

namespace {

// The table name is cut to this length before it reaches the cursor; a longer one is shortened,
// not refused.
constexpr std::size_t MaxNameLength = 255;
// Both field encoders cut names to this length, while key fields are looked up in the definition
// lists and not among the cut names.
constexpr std::size_t MaxFieldNameLength = 30;
constexpr std::size_t MaxFieldTextLength = 50;
// Only CreateTable uses this; a restructure passes on the block size its caller gives.
constexpr uint16_t DefaultBlobBlockSize = 512;

using TIndexSlots = std::array<TIndexDefinition, kestrova::IndexSlotCount>;

// Counts bytes: with length 30, a 40-byte name keeps its first 30, while a shorter or empty text
// comes back unchanged.
std::string Cut(const std::string& text, std::size_t length) {
  return text.substr(0, std::min(text.size(), length));
}

// Types whose size goes into the definition's Size. For the others PutFieldType leaves Size as the
// encoders' reset left it. ftBCD is not among them because its size is a number of decimals.
bool HasSize(TFieldType type) {
  return type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar;
}

// Type, subtype and size or decimals of a platform type.
void PutFieldType(TFieldDefinition& definition, TFieldType dataType, int size) {
  // Both maps are indexed by the platform type's value, so each type passed in needs an entry in
  // them.
  definition.DataType = static_cast<TDataType>(FldTypeMap[dataType]);
  definition.SubType = static_cast<TDataSubType>(FldSubTypeMap[dataType] & 0xFF);
  // Size is stored in a single byte, so the caller's size has to lie within 0 to 255.
  if (HasSize(dataType)) definition.Size = static_cast<uint8_t>(size);
  if (dataType == ftBCD) definition.Decimals = static_cast<uint8_t>(size);
}

// Raises the engine's limits before anything is built: fields, and secondary indexes besides a
// primary one listed first.
void CheckLimits(const std::string& tableName, int fieldCount, int indexCount, bool primaryFirst) {
  if (fieldCount > TDataCursor::MaxLogicalFields) RaiseError(QORVEX_FLDLIMIT, {}, {}, {}, tableName);
  // A primary index takes slot 0 and does not count against the secondary limit: with a limit of
  // N, N + 1 definitions pass when one is primary, and N when none is.
  if (indexCount - (primaryFirst ? 1 : 0) > kestrova::MaxSecondaryIndexSlot) {
    RaiseError(QORVEX_INDEXLIMIT, {}, {}, {}, tableName);
  }
}

// The index slots from the definitions in order: a primary one first takes slot 0, else slot 0
// stays zero (no primary index) and the definitions take the secondary slots. Gives the number
// of secondary indexes.
uint8_t FillIndexSlots(TIndexSlots& slots, const std::vector<TIndexDefinition>& definitions,
                       bool primaryFirst) {
  // Three definitions with a primary first fill slots 0, 1 and 2 and give 2; three without a
  // primary fill slots 1, 2 and 3 and give 3. CheckLimits has to run earlier, since it keeps these
  // writes at or below the last secondary slot.
  const std::size_t first = primaryFirst ? 0 : 1;
  for (std::size_t i = 0; i < definitions.size(); ++i) slots[first + i] = definitions[i];
  // primaryFirst must be false for an empty list, or the count would drop below zero; both callers
  // test the index count before they set it.
  return static_cast<uint8_t>(definitions.size() - (primaryFirst ? 1 : 0));
}

}  // namespace

// ---- Encoding

void TQORVEXTable::EncodeFieldDefinition(TFieldDefinition& definition, const std::string& name,
                                         TFieldType dataType, int size) {
  // The reset clears whatever a reused definition held. FieldNo and Required are not set here, so
  // CreateTable fills them in after the call.
  definition = TFieldDefinition{};
  definition.Name.Set(Cut(name, MaxFieldNameLength));
  PutFieldType(definition, dataType, size);
}

void TQORVEXTable::EncodeRestructureFieldDefinition(TFieldDefinition& definition, const std::string& name,
                                                    TFieldType dataType, int size, bool required,
                                                    const std::string& defaultValue,
                                                    const std::string& minValue, const std::string& maxValue,
                                                    const std::string& description, TFieldCharCase charCase,
                                                    int32_t fieldNo) {
  definition = TFieldDefinition{};
  definition.Name.Set(Cut(name, MaxFieldNameLength));
  // Only the low 16 bits of the number are kept, so field numbers must fit in 0 to 65535 to
  // survive unchanged.
  definition.FieldNo = static_cast<uint16_t>(fieldNo & 0xFFFF);
  PutFieldType(definition, dataType, size);
  definition.Required = required ? 1 : 0;
  // This text and the three after it are cut to 50 bytes without an error, so a longer default or
  // limit is stored shortened.
  definition.DefaultValue.Set(Cut(defaultValue, MaxFieldTextLength));
  definition.MinValue.Set(Cut(minValue, MaxFieldTextLength));
  definition.MaxValue.Set(Cut(maxValue, MaxFieldTextLength));
  definition.Description.Set(Cut(description, MaxFieldTextLength));
  definition.CharCase = charCase;
}

void TQORVEXTable::EncodeRestructureIndexDefinition(TIndexDefinition& definition, const std::string& name,
                                                    const std::string& fields, TIndexOptions options,
                                                    TIndexCompression compression) {
  // Key fields resolve to the FieldNo stored in RestructureFieldDefs, not to a place in the list.
  // CreateTable also comes through here for its text index, but passes no field names to look up.
  EncodeIndex(definition, name, fields, options, compression,
              [&](const std::string& fieldName) { return FRestructureFieldDefs->Find(fieldName).FieldNo(); });
}

// ---- The cursor of both operations

void TQORVEXTable::WithDefinitionCursor(const std::function<void(TDataCursor&)>& body) {
  // The flag is raised before DBHandle() is read and dropped only after the cursor is gone: the
  // cursor is a local of the first function, so it is destroyed before the restoring one runs,
  // also when body raises.
  SetDBFlag(InfoFlag, true);
  WithRestore(
      [&] {
        auto cursor = std::make_unique<TDataCursor>(DBHandle());
        cursor->SetTableName(Cut(FTableName, MaxNameLength));
        cursor->SetInMemory(FInMemory);
        // The component's own ReadOnly and Exclusive settings are passed over here, because
        // creating and restructuring need a writable cursor that has the table to itself.
        cursor->SetReadOnly(false);
        cursor->SetExclusive(true);
        body(*cursor);
      },
      [&] { SetDBFlag(InfoFlag, false); });
}

// ---- Creating

void TQORVEXTable::CreateTable() {
  CheckInactive();
  // Definitions already present win over the persistent fields. Those added here stay in FieldDefs
  // afterwards, so a second call uses them instead of reading the fields again.
  if (FieldDefs().Count() == 0) {
    for (int i = 0; i < Fields().Count(); ++i) {
      const TField& field = Fields()[i];
      // Calculated, lookup and other non-data fields have no stored column, so they must not
      // become definitions.
      if (field.FieldKind() != fkData) continue;
      FieldDefs().Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
  }
  const int fieldCount = FieldDefs().Count();
  const int indexCount = FIndexDefs->Count();
  // Stays -1 without a primary index; the loop stops at the first one found.
  int primaryAt = -1;
  for (int i = 0; i < indexCount && primaryAt < 0; ++i) {
    if (FIndexDefs->Items(i).Options().Contains(ixPrimary)) primaryAt = i;
  }
  // Checked before the reordering, so an exceeded limit leaves IndexDefs in the order it had.
  CheckLimits(FTableName, fieldCount, indexCount, primaryAt >= 0);
  // At 0 the primary index is already first, and at -1 there is none; neither case needs a new
  // order.
  if (primaryAt > 0) {
    // The new order is built in a separate list because its items are copied from FIndexDefs,
    // which is replaced only at the end. With P as primary, A, B, P, C becomes P, A, B, C, so the
    // secondary indexes keep their relative order.
    TIndexDefs ordered(nullptr);
    ordered.AddIndexDef().Assign(FIndexDefs->Items(primaryAt));
    for (int i = 0; i < indexCount; ++i) {
      if (i != primaryAt) ordered.AddIndexDef().Assign(FIndexDefs->Items(i));
    }
    FIndexDefs->Assign(ordered);
  }
  WithDefinitionCursor([&](TDataCursor& cursor) {
    std::vector<TFieldDefinition> fields(static_cast<std::size_t>(fieldCount));
    for (int i = 0; i < fieldCount; ++i) {
      const TFieldDef& fieldDef = FieldDefs().Items(i);
      TFieldDefinition& definition = fields[static_cast<std::size_t>(i)];
      EncodeFieldDefinition(definition, fieldDef.Name(), fieldDef.DataType(), fieldDef.Size());
      // Numbers start at 1 and follow the place in FieldDefs. The key field lookup below adds 1 to
      // Index() for the same reason; the two must change together.
      definition.FieldNo = static_cast<uint16_t>(i + 1);
      definition.Required = fieldDef.Required() ? 1 : 0;
    }
    TIndexSlots slots{};
    // The text index slot is filled even though no fields are given. The restructure encoder is
    // used because it lets the compression be chosen.
    EncodeRestructureIndexDefinition(slots[kestrova::TextIndexSlot], kestrova::TextIndexName, {}, {}, icFull);
    std::vector<TIndexDefinition> indexes(static_cast<std::size_t>(indexCount));
    for (int i = 0; i < indexCount; ++i) {
      const TIndexDef& indexDef = FIndexDefs->Items(i);
      // The new table numbers its fields by their places, whatever numbers the definitions
      // carried from elsewhere.
      EncodeIndex(indexes[static_cast<std::size_t>(i)], indexDef.Name(), indexDef.Fields(),
                  indexDef.Options(), icNone,
                  [&](const std::string& fieldName) { return FieldDefs().Find(fieldName).Index() + 1; });
    }
    // After the reordering, looking at the first item is enough to know whether slot 0 will be
    // used.
    const bool primaryFirst = indexCount > 0 && FIndexDefs->Items(0).Options().Contains(ixPrimary);
    const uint8_t secondaryCount = FillIndexSlots(slots, indexes, primaryFirst);
    // The field and slot pointers refer to locals of this function, so they are valid only during
    // the call.
    cursor.CreateTable(0, 0, 1, 0, false, {}, {}, DefaultBlobBlockSize, static_cast<uint16_t>(fieldCount),
                       fields.data(), secondaryCount, slots.data(), true, nullptr, {}, {}, false);
  });
}

// ---- Restructuring

void TQORVEXTable::RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                    uint16_t userMinorVersion, bool encrypt, const std::string& password,
                                    const std::string& description, uint16_t blobBlockSize,
                                    int32_t lastAutoIncValue, bool suppressBackups) {
  Restructure(languageId, sortId, userMajorVersion, userMinorVersion, encrypt, password, description,
              blobBlockSize, lastAutoIncValue, {}, nullptr, {}, {}, suppressBackups);
}

void TQORVEXTable::RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                    uint16_t userMinorVersion, bool encrypt, const std::string& password,
                                    const std::string& description, uint16_t blobBlockSize,
                                    int32_t lastAutoIncValue, const std::string& textIndexFields,
                                    const TStrings* textIndexStopWords,
                                    const std::string& textIndexSpaceChars,
                                    const std::string& textIndexIncludeChars, bool suppressBackups) {
  // The shorter overload ends in the same method with empty texts and a null stop-word list, so
  // Restructure has to accept those values as well as real ones.
  Restructure(languageId, sortId, userMajorVersion, userMinorVersion, encrypt, password, description,
              blobBlockSize, lastAutoIncValue, textIndexFields, textIndexStopWords, textIndexSpaceChars,
              textIndexIncludeChars, suppressBackups);
}

// Limits, ordering and encoding all come before the cursor exists, so too many indexes or an
// unknown key field raises before the engine is asked to change the table.
void TQORVEXTable::Restructure(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                               uint16_t userMinorVersion, bool encrypt, const std::string& password,
                               const std::string& description, uint16_t blobBlockSize,
                               int32_t lastAutoIncValue, const std::string& textIndexFields,
                               const TStrings* textIndexStopWords, const std::string& textIndexSpaceChars,
                               const std::string& textIndexIncludeChars, bool suppressBackups) {
  CheckInactive();
  TRestructureFieldDefs& fieldDefs = *FRestructureFieldDefs;
  TRestructureIndexDefs& indexDefs = *FRestructureIndexDefs;
  int primaryAt = -1;
  for (int i = 0; i < indexDefs.Count() && primaryAt < 0; ++i) {
    if (indexDefs.Items(i).Options().Contains(ixPrimary)) primaryAt = i;
  }
  CheckLimits(FTableName, fieldDefs.Count(), indexDefs.Count(), primaryAt >= 0);
  if (primaryAt > 0) {
    TRestructureIndexDefs ordered(this);
    // Compression is copied along with the other properties; leaving it out would lose each
    // index's setting whenever the primary one has to move.
    auto copy = [&](const TRestructureIndexDef& item) {
      ordered.Add(item.Name(), item.Fields(), item.Options(), item.Compression());
    };
    copy(indexDefs.Items(primaryAt));
    for (int i = 0; i < indexDefs.Count(); ++i) {
      if (i != primaryAt) copy(indexDefs.Items(i));
    }
    // The reordered list replaces the component's own and stays that way even if the restructure
    // fails later.
    indexDefs.Assign(ordered);
  }
  std::vector<TFieldDefinition> fields(static_cast<std::size_t>(fieldDefs.Count()));
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const TRestructureFieldDef& item = fieldDefs.Items(i);
    // Each item passes its own FieldNo, not its place: items numbered 3 and 1 stay 3 and 1 in that
    // order, and index keys refer to those same numbers.
    EncodeRestructureFieldDefinition(fields[static_cast<std::size_t>(i)], item.Name(), item.DataType(),
                                     item.Size(), item.Required(), item.DefaultValue(), item.MinValue(),
                                     item.MaxValue(), item.Description(), item.CharCase(), item.FieldNo());
  }
  TIndexSlots slots{};
  EncodeRestructureIndexDefinition(slots[kestrova::TextIndexSlot], kestrova::TextIndexName, textIndexFields,
                                   {}, icFull);
  std::vector<TIndexDefinition> indexes(static_cast<std::size_t>(indexDefs.Count()));
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const TRestructureIndexDef& item = indexDefs.Items(i);
    EncodeRestructureIndexDefinition(indexes[static_cast<std::size_t>(i)], item.Name(), item.Fields(),
                                     item.Options(), item.Compression());
  }
  const bool primaryFirst = indexDefs.Count() > 0 && indexDefs.Items(0).Options().Contains(ixPrimary);
  const uint8_t secondaryCount = FillIndexSlots(slots, indexes, primaryFirst);
  // A null list stays null, which keeps the table's stop words. An empty list is different: it
  // yields a real list with no words in it.
  std::unique_ptr<TLanguageStringList> stopWords;
  if (textIndexStopWords != nullptr) {
    stopWords = std::make_unique<TLanguageStringList>(languageId, sortId);
    for (int i = 0; i < textIndexStopWords->Count(); ++i) stopWords->Add(textIndexStopWords->Strings(i));
  }
  WithDefinitionCursor([&](TDataCursor& cursor) {
    // The callbacks are static, so the table travels as an integer and is cast back in each relay.
    // They must be set before RestructureTable runs, as it is what reports through them.
    cursor.SetRestructureProgressCallback(reinterpret_cast<intptr_t>(this), RestructureProgress);
    cursor.SetDataLostCallback(reinterpret_cast<intptr_t>(this), DataLost);
    // The database's session is preferred; DBSession() serves when no database component is
    // attached. The password callback belongs to the session class, so it gets this pointer and
    // not the table.
    TQORVEXSession* session = Database() != nullptr ? Database()->Session() : DBSession();
    cursor.SetPasswordCallback(reinterpret_cast<intptr_t>(session), TQORVEXSession::GetPasswordCallback);
    // The definitions, slots and stop words belong to the enclosing method and outlive this call.
    // The last two arguments tell the engine whether the progress and data-loss events have
    // handlers.
    cursor.RestructureTable(languageId, sortId, userMajorVersion, userMinorVersion, encrypt, password,
                            description, blobBlockSize, static_cast<uint16_t>(fields.size()), fields.data(),
                            secondaryCount, slots.data(), true, lastAutoIncValue, stopWords.get(),
                            StringToCharSet(textIndexSpaceChars), StringToCharSet(textIndexIncludeChars),
                            suppressBackups, static_cast<bool>(OnRestructureProgress),
                            static_cast<bool>(OnDataLost));
  });
}

// ---- Engine callbacks: the engine goes on whatever the events do, unless the data-lost event
// says to stop.

bool TQORVEXTable::RestructureProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  auto* table = reinterpret_cast<TQORVEXTable*>(userData);
  // Calling an empty std::function throws, so an event without a handler is skipped.
  if (table->OnRestructureProgress) table->OnRestructureProgress(*table, percent);
  return true;
}

bool TQORVEXTable::DataLost(intptr_t userData, TDataCursor*, uint8_t cause, const std::string& contextInfo,
                            bool& continueRestructure, bool& stopAsking) {
  auto* table = reinterpret_cast<TQORVEXTable*>(userData);
  if (table->OnDataLost) {
    // Both flags are passed on by reference, so what the handler sets goes straight back to the
    // engine. Without a handler they keep the values the engine gave them.
    table->OnDataLost(*table, static_cast<TDataLossCause>(cause), contextInfo, continueRestructure,
                      stopAsking);
  }
  // The result is true even when the handler wants to stop; that wish travels only through
  // continueRestructure.
  return true;
}
