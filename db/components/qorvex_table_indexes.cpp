// The table component's field and index definitions, index selection and index changes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/index_definition.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/text.h"
#include "platform/data/field_def.h"
#include "platform/io/strings.h"

using kestrova::WithRestore;

namespace {

constexpr char SNoTableName[] = "Missing table name.";
constexpr std::size_t MaxIndexNameLength = 30;

}  // namespace

// ---- Field definitions

void TQORVEXTable::InitFieldDefs() {
  if (Handle() != nullptr) {
    InternalInitFieldDefs();
    return;
  }
  if (FTableName.empty()) DatabaseError(SNoTableName, this);
  WithCursor(FieldListFlag, true, false, [&](TDataCursor& cursor) {
    FieldDefs().Clear();
    for (int32_t position = 1; position <= cursor.LogicalFieldCount; ++position) {
      TFieldDefinition definition;
      cursor.GetFieldDefinition(position, definition);
      if (definition.Hidden != 0) continue;
      AddFieldDefinition(definition, definition.Required != 0, position);
    }
  });
}

// ---- Index definitions

void TQORVEXTable::UpdateIndexDefs() {
  if (FIndexDefs->Updated()) return;
  SetDBFlag(IndexListFlag, true);
  WithRestore(
      [&] {
        if (!FieldDefs().Updated()) FieldDefs().Update();
        auto read = [&](TDataCursor& cursor) {
          FIndexDefs->Clear();
          const bool noPrimary = cursor.GetNoPrimaryIndex();
          const int32_t count = cursor.GetIndexCount();
          for (int32_t i = 0; i <= count; ++i) {
            if (i == kestrova::PrimaryIndexSlot && noPrimary) continue;
            TIndexDefinition definition;
            cursor.GetIndexDefinition(static_cast<uint8_t>(i), definition);
            std::string name;
            std::string fields;
            TIndexOptions options;
            DecodeIndexDefinition(definition, static_cast<uint8_t>(i), name, fields, options);
            FIndexDefs->Add(name, fields, options);
          }
        };
        if (TDataCursor* own = OwnCursor()) {
          read(*own);
        } else {
          std::unique_ptr<TDataCursor> cursor = GetTempCursor(true, false);
          WithRestore([&] { read(*cursor); }, [&] { FreeTempCursor(cursor); });
        }
        FIndexDefs->SetUpdated(true);
      },
      [&] { SetDBFlag(IndexListFlag, false); });
}

// A field number's name: the field definition that carries the number. Hidden fields and engine
// types without a field type have no definition; they are named as the engine names them, so a
// list never names a different field.
std::string TQORVEXTable::FieldNameOf(int fieldNo) {
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    if (FieldDefs().Items(i).FieldNo() == fieldNo) return FieldDefs().Items(i).Name();
  }
  TDataCursor* cursor = OwnCursor();
  if (cursor == nullptr) return {};
  TFieldDefinition definition;
  cursor->GetFieldDefinitionByNumber(fieldNo, definition);
  return definition.Name.Get();
}

void TQORVEXTable::DecodeIndexDefinition(const TIndexDefinition& definition, uint8_t indexNumber, std::string& name,
                                         std::string& fields, TIndexOptions& options) {
  name = definition.Name.Get();
  options = {};
  if (indexNumber == kestrova::PrimaryIndexSlot) options.Include(ixPrimary);
  if (definition.Descending != 0) options.Include(ixDescending);
  if (definition.CaseInsensitive != 0) options.Include(ixCaseInsensitive);
  if (definition.Unique != 0) options.Include(ixUnique);
  fields.clear();
  const int count = std::min<int>(definition.KeyFieldCount, kestrova::MaxKeyFields);
  for (int k = 0; k < count; ++k) {
    const std::string fieldName = FieldNameOf(definition.KeyFields[static_cast<std::size_t>(k)]);
    if (fieldName.empty()) continue;
    if (!fields.empty()) fields += ';';
    fields += fieldName;
  }
}

void TQORVEXTable::EncodeIndexDefinition(TIndexDefinition& definition, const std::string& name,
                                         const std::string& fields, TIndexOptions options) {
  EncodeIndex(definition, name, fields, options, icNone,
              [&](const std::string& fieldName) { return FieldDefs().Find(fieldName).FieldNo(); });
}

void TQORVEXTable::EncodeIndex(TIndexDefinition& definition, const std::string& name, const std::string& fields,
                               TIndexOptions options, TIndexCompression compression,
                               const std::function<int32_t(const std::string&)>& fieldNoOf) {
  definition = TIndexDefinition{};
  definition.Name.Set(name.substr(0, std::min(name.size(), MaxIndexNameLength)));
  const bool descending = options.Contains(ixDescending);
  definition.Descending = descending ? 1 : 0;
  definition.DescendingFields.fill(descending ? 1 : 0);
  definition.CaseInsensitive = options.Contains(ixCaseInsensitive) ? 1 : 0;
  definition.Unique = options.Contains(ixUnique) ? 1 : 0;
  definition.Compression = compression;
  int count = 0;
  std::size_t pos = 0;
  while (pos < fields.size()) {
    const std::string fieldName = ExtractFieldName(fields, pos);
    // Dropping the fields beyond the limit would make a unique index enforce less than asked.
    if (count == MaxIndexKeyFields) RaiseError(QORVEX_INDEXLIMIT, {}, {}, {}, FTableName, {}, name);
    definition.KeyFields[static_cast<std::size_t>(count)] = static_cast<uint16_t>(fieldNoOf(fieldName));
    ++count;
  }
  definition.KeyFieldCount = static_cast<uint8_t>(count);
}

// ---- Adding and deleting indexes

bool TQORVEXTable::IndexProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  auto* table = reinterpret_cast<TQORVEXTable*>(userData);
  if (table->OnIndexProgress) table->OnIndexProgress(*table, percent);
  return true;
}

// The open table's cursor after the browse-mode check, else an exclusive temporary one.
void TQORVEXTable::IndexOperation(const std::function<void(TDataCursor&)>& body) {
  SetDBFlag(IndexListFlag, true);
  WithRestore(
      [&] {
        if (Active()) {
          CheckBrowseMode();
          CursorPosChanged();
          body(*Handle());
          return;
        }
        std::unique_ptr<TDataCursor> cursor = GetTempCursor(true, true);
        WithRestore([&] { body(*cursor); }, [&] { FreeTempCursor(cursor); });
      },
      [&] {
        FIndexDefs->SetUpdated(false);
        SetDBFlag(IndexListFlag, false);
      });
}

void TQORVEXTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (!FieldDefs().Updated()) FieldDefs().Update();
  TIndexDefinition definition;
  EncodeIndexDefinition(definition, name, fields, options);
  try {
    IndexOperation([&](TDataCursor& cursor) {
      cursor.SetIndexProgressCallback(reinterpret_cast<intptr_t>(this), IndexProgress);
      const bool progress = static_cast<bool>(OnIndexProgress);
      if (options.Contains(ixPrimary)) {
        cursor.AddPrimaryIndex(definition, progress);
      } else {
        cursor.AddSecondaryIndex(definition, progress);
      }
    });
  } catch (...) {
    if (Active()) FollowIndexAddition();
    throw;
  }
  if (Active()) FollowIndexAddition();
}

// The open table's cursor keeps its index position and range through an index added; only a
// primary index added to a table without one turns its physical order into that index, whose
// bookmarks are keys: the record buffers are then rebuilt for them.
void TQORVEXTable::FollowIndexAddition() {
  if (Handle()->GetBookmarkSize() == BookmarkSize()) {
    GetIndexInfo();
    return;
  }
  AdoptCursorIndex();
  Resync({});
}

void TQORVEXTable::DeleteIndex(const std::string& name) {
  DeleteIndexes([&](TDataCursor& cursor) { cursor.DeleteIndex(ToShortString(name), true); });
}

void TQORVEXTable::DeleteAllIndexes() {
  DeleteIndexes([&](TDataCursor& cursor) { cursor.DeleteAllIndexes(); });
}

// Deleting an index puts the open table's cursor on the primary index (physical order without
// one), at its beginning and with no range; the table then reads as the cursor does, so that its
// index selection, range, key information and bookmarks name what the cursor reads.
void TQORVEXTable::DeleteIndexes(const std::function<void(TDataCursor&)>& body) {
  if (!Active()) {
    IndexOperation(body);
    return;
  }
  // Read after the browse-mode check, which an edit may leave through a post.
  std::string reading;
  uint8_t position = 0;
  bool cursorRanged = false;
  std::vector<uint8_t> rangeStart;
  std::vector<uint8_t> rangeEnd;
  bool changed = false;
  try {
    IndexOperation([&](TDataCursor& cursor) {
      reading = cursor.IndexName;
      position = cursor.IndexPosition;
      cursorRanged = cursor.RangeActive;
      if (Ranged()) {
        const std::size_t size = KeyBufferHeaderSize + static_cast<std::size_t>(GetRecordSize());
        rangeStart.assign(GetKeyBuffer(kiCurRangeStart), GetKeyBuffer(kiCurRangeStart) + size);
        rangeEnd.assign(GetKeyBuffer(kiCurRangeEnd), GetKeyBuffer(kiCurRangeEnd) + size);
      }
      try {
        body(cursor);
      } catch (...) {
        // A refusal changes nothing; a failure part way may have moved the cursor.
        changed = cursor.IndexPosition != position || cursor.RangeActive != cursorRanged;
        throw;
      }
      changed = true;
    });
  } catch (...) {
    if (changed) FollowIndexDeletion(reading, rangeStart, rangeEnd);
    throw;
  }
  FollowIndexDeletion(reading, rangeStart, rangeEnd);
}

void TQORVEXTable::FollowIndexDeletion(const std::string& reading, const std::vector<uint8_t>& rangeStart,
                                       const std::vector<uint8_t>& rangeEnd) {
  TDataCursor& cursor = *Handle();
  ForgetCursorRange();
  // The index the table read stays when it remains; the primary index is read again anyway.
  const bool remains = reading.empty() ? !cursor.GetNoPrimaryIndex() : cursor.IndexExists(reading);
  if (remains) {
    if (!reading.empty()) cursor.SetIndexName(reading);
  } else {
    FIndexSelection.clear();
    FIndexByFieldNames = false;
  }
  AdoptCursorIndex();
  if (remains && !rangeStart.empty()) {
    // The range the table had, applied again through the buffers a range is applied from; a
    // range being edited there is left as it was.
    const std::size_t size = rangeStart.size();
    std::vector<uint8_t> pendingStart(GetKeyBuffer(kiRangeStart), GetKeyBuffer(kiRangeStart) + size);
    std::vector<uint8_t> pendingEnd(GetKeyBuffer(kiRangeEnd), GetKeyBuffer(kiRangeEnd) + size);
    std::memcpy(GetKeyBuffer(kiRangeStart), rangeStart.data(), size);
    std::memcpy(GetKeyBuffer(kiRangeEnd), rangeEnd.data(), size);
    WithRestore([&] { SetCursorRange(); },
                [&] {
                  std::memcpy(GetKeyBuffer(kiRangeStart), pendingStart.data(), size);
                  std::memcpy(GetKeyBuffer(kiRangeEnd), pendingEnd.data(), size);
                });
  }
  CheckMasterRange();
  Resync({});
}

// ---- Index selection

void TQORVEXTable::CursorIndexFollowed(bool keysKept) {
  const bool chosen = FIndexByFieldNames ? keysKept : SameText(Trim(Handle()->IndexName), Trim(FIndexSelection));
  if (chosen) return;
  FIndexSelection.clear();
  FIndexByFieldNames = false;
}

void TQORVEXTable::DoBeforeClose() {
  TQORVEXDBDataSet::DoBeforeClose();
  try {
    FollowCursorIndexNow();
  } catch (const EQORVEXEngineError&) {
    // The close goes on; the choice stays, and the next open meets what failed here.
  }
}

std::string TQORVEXTable::IndexName() {
  FollowCursorIndexNow();
  return FIndexByFieldNames ? std::string{} : FIndexSelection;
}

std::string TQORVEXTable::IndexFieldNames() {
  FollowCursorIndexNow();
  return FIndexByFieldNames ? FIndexSelection : std::string{};
}

void TQORVEXTable::SetIndexName(const std::string& value) { SetIndex(value, false); }

void TQORVEXTable::SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }

std::string TQORVEXTable::GetIndexParams(const std::string& indexText, bool byFieldNames) {
  if (indexText.empty()) return {};
  FIndexDefs->Update();
  if (!byFieldNames) return indexText;
  return FIndexDefs->FindIndexForFields(indexText).Name();
}

void TQORVEXTable::SetIndex(const std::string& indexText, bool byFieldNames) {
  if (Active()) CheckBrowseMode();
  if (indexText == FIndexSelection && byFieldNames == FIndexByFieldNames) return;
  if (Active()) {
    SwitchToIndex(GetIndexParams(indexText, byFieldNames));
    CheckMasterRange();
  }
  FIndexSelection = indexText;
  FIndexByFieldNames = byFieldNames;
  if (Active()) Resync({});
}

void TQORVEXTable::GetIndexNames(TStrings& list) {
  FIndexDefs->Update();
  list.BeginUpdate();
  WithRestore(
      [&] {
        list.Clear();
        for (int i = 0; i < FIndexDefs->Count(); ++i) {
          const std::string& name = FIndexDefs->Items(i).Name();
          if (!name.empty()) list.Add(name);
        }
      },
      [&] { list.EndUpdate(); });
}
