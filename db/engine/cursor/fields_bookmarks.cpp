// TDataCursor: bookmarks and positioning by bookmark, by another cursor and by a record
// buffer; the cursor's field and index definitions; field values; flushing the table.
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "platform/base/text.h"

// ---------------------------------------------------------------------------------------------
// Bookmarks.

void TDataCursor::GetBookmark(uint8_t* bookmark) const {
  if (GetIsPhysicalNavigation()) {
    std::memcpy(bookmark, &PhysicalRecordNumber, sizeof(PhysicalRecordNumber));
    return;
  }
  if (GetIsRemote()) {
    std::memcpy(bookmark, Bookmark.data(), KeySize);
    return;
  }
  const uint8_t* entry = GetKeyEntryPtr();
  if (entry == nullptr) {
    std::memset(bookmark, 0, KeySize);
  } else {
    std::memcpy(bookmark, entry, KeySize);
  }
}

void TDataCursor::ClearBookmark(uint8_t* bookmark) const {
  std::memset(bookmark, 0, static_cast<std::size_t>(GetBookmarkSize()));
}

int32_t TDataCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  if (GetIsPhysicalNavigation()) {
    int32_t first;
    int32_t second;
    std::memcpy(&first, a, sizeof(first));
    std::memcpy(&second, b, sizeof(second));
    return first < second ? -1 : (first > second ? 1 : 0);
  }
  return CompareKeys(a, b, KeySize);
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmark, bool nearest, bool noDetection) {
  if (GetIsRemote()) RaiseNotAvailable("positioning by bookmark on a server is");
  return ReadOperation(!noDetection, [&] {
    if (GetIsPhysicalNavigation()) {
      int32_t recordNumber;
      std::memcpy(&recordNumber, bookmark, sizeof(recordNumber));
      GotoPhysicalRecordNumber(recordNumber);
    } else {
      FindIndexKey(bookmark, true, nearest);
    }
    RefreshCurrentRecord(ForwardDirection);
    if (nearest) return true;
    std::array<uint8_t, kestrova::MaxKeySize> reached{};
    GetBookmark(reached.data());
    return CompareBookmarks(reached.data(), bookmark) == 0;
  });
}

TCursorStatus TDataCursor::SetToDataCursor(TDataCursor& other) {
  if (GetIsRemote()) RaiseNotAvailable("positioning on another cursor on a server is");
  return ReadOperation(true, [&]() -> TCursorStatus {
    TCursorStatus status = 0;
    if (GetIsPhysicalNavigation()) {
      const int32_t recordNumber = other.GetPhysicalRecordNumber();
      GotoPhysicalRecordNumber(recordNumber);
      if (PhysicalRecordNumber != recordNumber || recordNumber == 0) status = QORVEX_RECNOTFOUND;
    } else {
      std::array<uint8_t, kestrova::MaxKeySize> key{};
      const uint8_t* record = other.GetCurrentRecordBuffer();
      if (record == nullptr) return QORVEX_RECNOTFOUND;
      GetKeyValues(record, key.data(), record);
      if (!FindIndexKey(key.data(), false, false)) status = QORVEX_RECNOTFOUND;
    }
    RefreshCurrentRecord(ForwardDirection);
    return status;
  });
}

TCursorStatus TDataCursor::SetToRecordBuffer(const uint8_t* record, bool noDetection) {
  if (GetIsRemote()) RaiseNotAvailable("positioning on a record buffer on a server is");
  return ReadOperation(!noDetection, [&]() -> TCursorStatus {
    if (GetIsPhysicalNavigation()) {
      const int32_t recordNumber = GetRecordNo(record);
      GotoPhysicalRecordNumber(recordNumber);
      RefreshCurrentRecord(ForwardDirection);
      return PhysicalRecordNumber != recordNumber ? QORVEX_RECNOTFOUND : 0;
    }
    std::array<uint8_t, kestrova::MaxKeySize> key{};
    GetKeyValues(record, key.data(), record);
    FindIndexKey(key.data(), true, true);
    RefreshCurrentRecord(ForwardDirection);
    std::array<uint8_t, kestrova::MaxKeySize> reached{};
    GetBookmark(reached.data());
    return CompareKeys(reached.data(), key.data(), KeySize) != 0 ? QORVEX_RECNOTFOUND : 0;
  });
}

// ---------------------------------------------------------------------------------------------
// Definitions.

void TDataCursor::GetFieldDefinition(int32_t fieldNo, TFieldDefinition& definition) {
  if (Restructuring && !GetIsRemote()) {
    GetFieldDefinitionByNumber(fieldNo, definition);
  } else {
    GetFieldDefinitionByPos(fieldNo, definition);
  }
}

void TDataCursor::GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) {
  if (position < 1 || position > LogicalFieldCount) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(position));
  definition = FieldDefinitions[static_cast<std::size_t>(position - 1)];
}

void TDataCursor::UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition) {
  if (position < 1 || position > LogicalFieldCount) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(position));
  FieldDefinitions[static_cast<std::size_t>(position - 1)] = definition;
}

void TDataCursor::GetFieldDefinitionByNumber(int32_t fieldNo, TFieldDefinition& definition) {
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (field.FieldNo == fieldNo) {
      definition = field;
      return;
    }
  }
  RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(fieldNo));
}

void TDataCursor::GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) {
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (SameText(field.Name.Get(), name)) {
      definition = field;
      return;
    }
  }
  RaiseCursorError(QORVEX_OUTOFRANGE, name);
}

bool TDataCursor::FieldExists(const std::string& name) {
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (SameText(field.Name.Get(), name)) return true;
  }
  return false;
}

void TDataCursor::GetIndexDefinition(uint8_t slot, TIndexDefinition& definition) const {
  if (slot == PhysicalOrderPosition) {
    definition = TIndexDefinition{};
    return;
  }
  OpenTable().GetIndexDefinition(slot, definition);
}

// ---------------------------------------------------------------------------------------------
// Field values.

void TDataCursor::GetField(int32_t, const uint8_t*, void*, bool&) {
  RaiseNotAvailable("reading field values is");
}

void TDataCursor::GetPhysicalField(int32_t, const uint8_t*, void*, bool&) {
  RaiseNotAvailable("reading field values is");
}

void TDataCursor::PutField(int32_t, uint8_t*, const void*, bool, bool) {
  RaiseNotAvailable("writing field values is");
}

void TDataCursor::PutPhysicalField(int32_t, uint8_t*, const void*, bool) {
  RaiseNotAvailable("writing field values is");
}

void TDataCursor::InternalGetField(const TFieldDefinition&, const uint8_t*, void*, bool&) {
  RaiseNotAvailable("reading field values is");
}

void TDataCursor::InternalPutField(const TFieldDefinition&, uint8_t*, const void*, bool, bool) {
  RaiseNotAvailable("writing field values is");
}

void TDataCursor::CalculateExpressionFields(uint8_t* /*record*/) {
  if (!HasCalculatedFields) return;
  RaiseNotAvailable("calculated fields are");
}

// ---------------------------------------------------------------------------------------------
// Buffers.

void TDataCursor::FlushBuffers(bool forceWhenExclusive, bool adjustCaches, bool dataStamp, bool indexStamp,
                               bool blobStamp) {
  if (GetIsRemote()) RaiseNotAvailable("flushing a table on a server is");
  TDataTable& table = OpenTable();
  if (!Exclusive || forceWhenExclusive) {
    table.FlushBuffers(adjustCaches, dataStamp, indexStamp, blobStamp, false);
  } else {
    table.UpdateHeaderStamps(dataStamp, indexStamp, blobStamp);
  }
  // The cursor's own change must not be taken for another program's.
  SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() {
  if (GetIsRemote()) RaiseNotAvailable("flushing a table on a server is");
  OpenTable().FlushOSBuffers();
}

void TDataCursor::FreeBuffers(bool adjust, bool reread) {
  OpenTable().FreeBuffers(adjust, reread);
}

bool TDataCursor::TransactionInProgress() const {
  return OpenTable().GetTransactionInProgress();
}
