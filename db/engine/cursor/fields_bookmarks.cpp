// TDataCursor: bookmarks and positioning by bookmark, by another cursor and by a record
// buffer; the cursor's field and index definitions; field values; flushing the table.
#include <algorithm>
#include <cstring>
#include <string>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/os_layer.h"
#include "platform/base/text.h"

namespace {

// Puts a text into a string field's place (its null flag just before it): trailing blanks
// dropped, the field's case taken, cut to the field's size less its terminating zero, the rest of
// the place cleared; an empty text is NULL.
void PutStringField(const TFieldDefinition& definition, uint8_t* place, const char* chars, uint16_t languageId,
                    uint16_t sortId) {
  // The caller's text ends at its zero or at the field's size, whichever comes first, and may
  // be the field's own bytes: it is moved, not copied, before the rest is cleared.
  const auto size = static_cast<std::size_t>(std::max<int32_t>(definition.PhysicalSize, 0));
  std::size_t length = strnlen(chars, size);
  while (length > 0 && chars[length - 1] == ' ') --length;
  // The flag lies one byte ahead of the place, so a caller must pass a place that has its flag
  // byte in front of it, as InternalPutField does with record + offset + 1.
  uint8_t* indicator = place - 1;
  if (definition.CharCase == fcLowerCase || definition.CharCase == fcUpperCase) {
    // A case change may change the text's length.
    std::string text(chars, length);
    // The case change runs before the cut, because the changed text may take more bytes than the
    // original did.
    if (definition.CharCase == fcLowerCase) OSLowerString(languageId, sortId, text);
    if (definition.CharCase == fcUpperCase) OSUpperString(languageId, sortId, text);
    // With a PhysicalSize of 11, a text that grew to 12 bytes is cut to 10, and byte 10 keeps the
    // zero written by the clearing below.
    if (size > 0 && text.size() > size - 1) text.resize(size - 1);
    // The place can be cleared before the copy here, since text holds its own bytes even when
    // chars pointed into the place.
    std::memset(place, 0, size);
    std::memcpy(place, text.data(), text.size());
    *indicator = text.empty() ? 0 : 1;
    return;
  }
  // A text that fills the whole size without a zero still has to give up its last byte. With a
  // size of 11, strnlen gives 11, this makes it 10, and the clearing below writes the one
  // terminating zero.
  if (size > 0) length = std::min(length, size - 1);
  std::memmove(place, chars, length);
  // Zeroing the tail makes the stored bytes depend on the new text alone, so nothing of a longer
  // earlier value stays behind it.
  std::memset(place + length, 0, size - length);
  *indicator = length == 0 ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bookmarks.

void TDataCursor::GetBookmark(uint8_t* bookmark) const {
  // The form of a bookmark follows the current order: a 4-byte record number in physical order,
  // KeySize bytes of index key otherwise. This test comes before the remote one, so a remote
  // cursor in physical order gives its record number too.
  if (GetIsPhysicalNavigation()) {
    std::memcpy(bookmark, &PhysicalRecordNumber, sizeof(PhysicalRecordNumber));
    return;
  }
  // The key comes from the copy held in Bookmark, so no request is sent from here.
  if (GetIsRemote()) {
    std::memcpy(bookmark, Bookmark.data(), KeySize);
    return;
  }
  const uint8_t* entry = GetKeyEntryPtr();
  if (entry == nullptr) {
    // Without a current entry the bookmark is a key of KeySize zero bytes, so the caller's buffer
    // is filled on every path.
    std::memset(bookmark, 0, KeySize);
  } else {
    std::memcpy(bookmark, entry, KeySize);
  }
}

// Builds the bookmark from the given record instead of the cursor's position, in the same two
// forms as GetBookmark, and does not move the cursor.
void TDataCursor::GetRecordBookmark(const uint8_t* record, uint8_t* bookmark) const {
  if (GetIsPhysicalNavigation()) {
    const int32_t recordNumber = GetRecordNo(record);
    std::memcpy(bookmark, &recordNumber, sizeof(recordNumber));
    return;
  }
  // The key is built in a buffer of the largest key size and then KeySize bytes are copied out, so
  // the caller needs room for no more than one bookmark.
  std::array<uint8_t, kestrova::MaxKeySize> key{};
  GetKeyValues(record, key.data(), record);
  std::memcpy(bookmark, key.data(), KeySize);
}

void TDataCursor::ClearBookmark(uint8_t* bookmark) const {
  std::memset(bookmark, 0, static_cast<std::size_t>(GetBookmarkSize()));
}

void TDataCursor::CheckBookmarkSize(std::size_t size, int32_t count) const {
  // A negative count is taken as 0 and so expects an empty buffer. With 12-byte bookmarks, a count
  // of 3 expects exactly 36 bytes. Length is all that is compared here; SetToBookmark has its own
  // test for a bookmark of an index it has just left.
  const auto expected = static_cast<std::size_t>(std::max(count, 0)) * static_cast<std::size_t>(GetBookmarkSize());
  // A bookmark of another index, or of another table, may be shorter than the current key: its
  // comparison and its search would read past it.
  if (size != expected) RaiseCursorError(QORVEX_KEYORRECDELETED, {}, IndexName, "Bookmark is not of the current index");
}

int32_t TDataCursor::CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) const {
  CheckBookmarkSize(a.size());
  CheckBookmarkSize(b.size());
  if (GetIsPhysicalNavigation()) {
    // The numbers are copied out because a span of bytes promises no alignment for an int32_t.
    int32_t first;
    int32_t second;
    std::memcpy(&first, a.data(), sizeof(first));
    std::memcpy(&second, b.data(), sizeof(second));
    // Compared rather than subtracted, since the difference of two int32_t values can overflow.
    // Record 5 against record 9 gives -1.
    return first < second ? -1 : (first > second ? 1 : 0);
  }
  return CompareKeys(a.data(), b.data(), KeySize);
}

// With nearest set, the local path returns true wherever the cursor ends up. Without it, the
// result is true when the position reached has the same bookmark as the one asked for; on false
// the cursor has still moved.
bool TDataCursor::SetToBookmark(std::span<const uint8_t> bookmark, bool nearest, bool noDetection) {
  if (GetIsRemote()) {
    CheckBookmarkSize(bookmark.size());
    // The packing order is part of the request: the bookmark, then nearest, then noDetection, one
    // byte for each flag.
    const bool reached = RemoteFlag(REQUEST_SETTOBOOKMARK, [&] {
      Directory->Pack(bookmark.data(), GetBookmarkSize());
      const uint8_t flags[2] = {static_cast<uint8_t>(nearest ? 1 : 0), static_cast<uint8_t>(noDetection ? 1 : 0)};
      for (const uint8_t& flag : flags) Directory->Pack(&flag, 1);
    });
    UnpackCursorInfo();
    return reached;
  }
  // Must be read before ReadOperation starts, because the change detection in there can make the
  // cursor follow another index. If the count was 4 here and is 5 inside the lambda, the bookmark
  // belongs to the index that was left.
  const uint32_t followed = IndexFollowCount;
  return ReadOperation(!noDetection, [&] {
    // Checked once the cursor stands on the index it follows after a change found just now: a
    // bookmark of the index it left is refused, whatever its size.
    if (IndexFollowCount != followed) {
      RaiseCursorError(QORVEX_KEYORRECDELETED, {}, IndexName, "Bookmark is not of the current index");
    }
    CheckBookmarkSize(bookmark.size());
    if (GetIsPhysicalNavigation()) {
      int32_t recordNumber;
      std::memcpy(&recordNumber, bookmark.data(), sizeof(recordNumber));
      GotoPhysicalRecordNumber(recordNumber);
    } else {
      FindIndexKey(bookmark.data(), true, nearest);
    }
    // The comparison below comes after this refresh, so it judges the record the cursor finally
    // stands on, not the one the search alone arrived at.
    RefreshCurrentRecord(ForwardDirection);
    if (nearest) return true;
    std::array<uint8_t, kestrova::MaxKeySize> reached{};
    GetBookmark(reached.data());
    // CheckBookmarkSize has already matched bookmark.size() to the current order, so both spans
    // have the length CompareBookmarks demands.
    return CompareBookmarks(std::span(reached).first(bookmark.size()), bookmark) == 0;
  });
}

TCursorStatus TDataCursor::SetToDataCursor(TDataCursor& other) {
  if (GetIsRemote()) {
    // The request carries this cursor's position first, then the other cursor's handle and
    // position.
    return RemoteStatusAndInfo(REQUEST_SETTOCURSOR, [&] {
      PackPosition();
      Directory->Pack(&other.CursorHandle, sizeof(other.CursorHandle));
      other.PackPosition();
    });
  }
  return ReadOperation(true, [&]() -> TCursorStatus {
    TCursorStatus status = 0;
    if (GetIsPhysicalNavigation()) {
      const int32_t recordNumber = other.GetPhysicalRecordNumber();
      GotoPhysicalRecordNumber(recordNumber);
      // Record number 0 counts as not found even when this cursor's own number is 0 as well and
      // the two would compare equal.
      if (PhysicalRecordNumber != recordNumber || recordNumber == 0) status = QORVEX_RECNOTFOUND;
    } else {
      std::array<uint8_t, kestrova::MaxKeySize> key{};
      const uint8_t* record = other.GetCurrentRecordBuffer();
      // Leaves before any search or refresh, so an other cursor without a current record does not
      // make this one look for a key.
      if (record == nullptr) return QORVEX_RECNOTFOUND;
      // The key is made by this cursor from the other's record. The other's own bookmark is not
      // used, so the two may stand in different orders.
      GetKeyValues(record, key.data(), record);
      // The status is settled by the search itself, before the refresh. SetToRecordBuffer instead
      // compares after its refresh.
      if (!FindIndexKey(key.data(), false, false)) status = QORVEX_RECNOTFOUND;
    }
    RefreshCurrentRecord(ForwardDirection);
    return status;
  });
}

TCursorStatus TDataCursor::SetToRecordBuffer(const uint8_t* record, bool noDetection) {
  if (GetIsRemote()) {
    return RemoteStatusAndInfo(REQUEST_SETTORECBUF, [&] {
      // The whole record buffer is sent, so record must point to at least RecordBufferSize bytes.
      Directory->Pack(record, RecordBufferSize);
      const uint8_t flag = noDetection ? 1 : 0;
      Directory->Pack(&flag, 1);
    });
  }
  return ReadOperation(!noDetection, [&]() -> TCursorStatus {
    if (GetIsPhysicalNavigation()) {
      const int32_t recordNumber = GetRecordNo(record);
      GotoPhysicalRecordNumber(recordNumber);
      RefreshCurrentRecord(ForwardDirection);
      // Tested after the refresh, so a cursor that ended on another record reports not found
      // although it has moved.
      return PhysicalRecordNumber != recordNumber ? QORVEX_RECNOTFOUND : 0;
    }
    std::array<uint8_t, kestrova::MaxKeySize> key{};
    GetKeyValues(record, key.data(), record);
    // The search accepts the nearest key and its result is ignored. The comparison below decides
    // the status, so a missing record gives QORVEX_RECNOTFOUND with the cursor left near its
    // place.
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
  definition = LogicalFieldDefinition(fieldNo);
}

const TFieldDefinition& TDataCursor::LogicalFieldDefinition(int32_t fieldNo) const {
  // The same argument means two things. While a local cursor is restructuring it is matched
  // against FieldNo; otherwise it is a position counted from 1. With two fields numbered 1 and 3,
  // the argument 3 finds the second field in the first case and is out of range in the other.
  return Restructuring && !GetIsRemote() ? FieldDefinitionNumbered(fieldNo) : FieldDefinitionAtPos(fieldNo);
}

const TFieldDefinition& TDataCursor::FieldDefinitionAtPos(int32_t position) const {
  if (position < 1 || position > LogicalFieldCount) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(position));
  return FieldDefinitions[static_cast<std::size_t>(position - 1)];
}

const TFieldDefinition& TDataCursor::FieldDefinitionNumbered(int32_t fieldNo) const {
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (field.FieldNo == fieldNo) return field;
  }
  // No return follows, so this relies on RaiseCursorError not coming back to its caller.
  RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(fieldNo));
}

void TDataCursor::GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) {
  definition = FieldDefinitionAtPos(position);
}

void TDataCursor::UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition) {
  if (position < 1 || position > LogicalFieldCount) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(position));
  // The whole definition is replaced, its Offset included, and later field reads and writes follow
  // the new one. CheckFieldPlace tests that place at each access.
  FieldDefinitions[static_cast<std::size_t>(position - 1)] = definition;
}

void TDataCursor::GetFieldDefinitionByNumber(int32_t fieldNo, TFieldDefinition& definition) {
  definition = FieldDefinitionNumbered(fieldNo);
}

void TDataCursor::GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) {
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (SameText(field.Name.Get(), name)) {
      definition = field;
      return;
    }
  }
  // An unknown name raises and leaves definition untouched; FieldExists answers the same question
  // without raising.
  RaiseCursorError(QORVEX_OUTOFRANGE, name);
}

bool TDataCursor::FieldExists(const std::string& name) {
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (SameText(field.Name.Get(), name)) return true;
  }
  return false;
}

void TDataCursor::GetIndexDefinition(uint8_t slot, TIndexDefinition& definition) const {
  // Physical order has no index behind it, so the caller gets a default definition and the table
  // is not asked.
  if (slot == PhysicalOrderPosition) {
    definition = TIndexDefinition{};
    return;
  }
  OpenTable().GetIndexDefinition(slot, definition);
}

// ---------------------------------------------------------------------------------------------
// Field values.

void TDataCursor::GetField(int32_t fieldNo, const uint8_t* record, void* value, bool& isNull) {
  InternalGetField(LogicalFieldDefinition(fieldNo), record, value, isNull);
}

void TDataCursor::GetPhysicalField(int32_t fieldNo, const uint8_t* record, void* value, bool& isNull) {
  // Differs from GetField in taking the definition from the table's data file instead of the
  // cursor's own list.
  InternalGetField(PhysicalFieldDefinition(fieldNo), record, value, isNull);
}

void TDataCursor::PutField(int32_t fieldNo, uint8_t* record, const void* value, bool writeCalculated,
                           bool blobEmpty) {
  InternalPutField(LogicalFieldDefinition(fieldNo), record, value, writeCalculated, blobEmpty);
}

void TDataCursor::PutPhysicalField(int32_t fieldNo, uint8_t* record, const void* value, bool blobEmpty) {
  InternalPutField(PhysicalFieldDefinition(fieldNo), record, value, false, blobEmpty);
}

void TDataCursor::CheckFieldPlace(const TFieldDefinition& definition) const {
  // A definition names its place in the record buffer; one beyond the buffer is refused, never
  // followed.
  if (!kestrova::FieldPlaceFits(definition, RecordBufferSize))
    RaiseCursorError(QORVEX_OUTOFRANGE, definition.Name.Get());
}

void TDataCursor::InternalGetField(const TFieldDefinition& definition, const uint8_t* record, void* value,
                                   bool& isNull) {
  CheckFieldPlace(definition);
  const int32_t offset = definition.Offset;
  // An auto-increment field has no null flag: its 4 bytes begin at Offset itself. Other fields
  // keep the flag at Offset and the value from Offset + 1. With Offset 20 and PhysicalSize 8, the
  // flag is byte 20 and the value bytes 21 to 28.
  if (kestrova::IsAutoIncField(definition)) {
    isNull = false;
    if (value != nullptr) std::memcpy(value, record + offset, 4);
    return;
  }
  isNull = record[offset] == 0;
  // A caller that passes no value buffer asks just whether the field is NULL.
  if (value == nullptr) return;
  if (definition.DataType == dtBlob) {
    std::memcpy(value, record + offset + 1, 4);
    return;
  }
  // The bytes are copied for a NULL field too, so value needs room for PhysicalSize bytes and
  // isNull must be looked at before using them.
  std::memcpy(value, record + offset + 1, definition.PhysicalSize);
}

bool TDataCursor::LocateStoredField(uint8_t* record, const TExpToken& node, kestrova::TStoredField& field) const {
  if (record == nullptr) return false;
  const TFieldDefinition* found = OpenTable().DataFile->FindFieldDefinition(node.FieldNumber);
  // Auto-increment fields have no flag byte and a BLOB field holds just a reference, so neither
  // can be handed out as a flag followed by its value.
  if (found == nullptr || kestrova::IsAutoIncField(*found) || found->DataType == dtBlob) return false;
  // Points at the null flag, not at the value, and into the record itself: the result lasts no
  // longer than the record buffer.
  field.Bytes = record + found->Offset;
  field.Size = found->PhysicalSize;
  field.Type = found->DataType;
  return true;
}

bool TDataCursor::LocateFilterFieldData(intptr_t userData, uint8_t* record, const TExpToken& node,
                                        kestrova::TStoredField& field) {
  // userData must hold the address of a TDataCursor, passed as an integer.
  return reinterpret_cast<const TDataCursor*>(userData)->LocateStoredField(record, node, field);
}

void TDataCursor::InternalPutField(const TFieldDefinition& definition, uint8_t* record, const void* value,
                                   bool writeCalculated, bool blobEmpty) {
  // A write to a calculated field is dropped silently unless the caller asks for it.
  // PutPhysicalField passes false, so it cannot set one.
  if (definition.Calculated != 0 && !writeCalculated) return;
  CheckFieldPlace(definition);
  const int32_t offset = definition.Offset;
  const int32_t size = definition.PhysicalSize;
  uint8_t* indicator = record + offset;
  uint8_t* place = record + offset + 1;
  if (kestrova::IsAutoIncField(definition)) {
    // Without a value the number already in the record stays, as this field type has no flag to
    // mark NULL.
    if (value != nullptr) std::memcpy(record + offset, value, 4);
  } else if (value == nullptr) {
    *indicator = 0;
    std::memset(place, 0, definition.DataType == dtBlob ? 4 : size);
  } else if (definition.DataType == dtString) {
    PutStringField(definition, place, static_cast<const char*>(value), LanguageID, SortID);
  } else if (definition.DataType == dtBlob) {
    int32_t reference;
    std::memcpy(&reference, value, sizeof(reference));
    // The flag set next depends on the reference's sign. A reference of 57 makes the field not
    // NULL and 0 makes it NULL; -3 makes it NULL if blobEmpty is set and not NULL otherwise.
    std::memcpy(place, &reference, sizeof(reference));
    *indicator = reference > 0 || (reference < 0 && !blobEmpty) ? 1 : 0;
  } else if (definition.DataType == dtBoolean) {
    uint16_t flag;
    std::memcpy(&flag, value, sizeof(flag));
    flag = VerifyWordBool(flag);
    std::memcpy(place, &flag, sizeof(flag));
    *indicator = 1;
  } else {
    std::memcpy(place, value, size);
    *indicator = 1;
  }
  // Expression fields are worked out again after a stored field is put, since they may depend on
  // it. A write to a calculated field does not start this, so the value just put is not recomputed
  // at once.
  if (definition.Calculated == 0) CalculateExpressionFields(record);
}

// ---------------------------------------------------------------------------------------------
// Buffers.

void TDataCursor::FlushBuffers(bool forceWhenExclusive, bool adjustCaches, bool dataStamp, bool indexStamp,
                               bool blobStamp) {
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_FLUSHBUFFERS, [&] {
      // Five bytes, one for each flag, in the order of the parameters; the order is part of the
      // request.
      for (const bool flag : {forceWhenExclusive, adjustCaches, dataStamp, indexStamp, blobStamp}) {
        const uint8_t byte = flag ? 1 : 0;
        Directory->Pack(&byte, 1);
      }
    });
    return;
  }
  TDataTable& table = OpenTable();
  // An exclusive table's changes wait in its caches, and the BLOB chains they replaced that a
  // record on disk names stay out of use until a flush has written the records: when many wait,
  // the table is flushed now rather than its BLOB file left to grow.
  if (!Exclusive || forceWhenExclusive) {
    // Taken for a shared table, or for an exclusive one when the caller insists. Of the three
    // local branches, this is the one that uses adjustCaches.
    table.FlushBuffers(adjustCaches, dataStamp, indexStamp, blobStamp, false);
  } else if (table.ManyBlobChainsReleased()) {
    table.FlushToFreeBlobChains(dataStamp, indexStamp, blobStamp);
  } else {
    table.KeepChangesCached(dataStamp, indexStamp, blobStamp);
  }
  // The cursor's own change must not be taken for another program's.
  SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() {
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_FLUSHOSBUFFERS, [] {});
    return;
  }
  OpenTable().FlushOSBuffers();
}

void TDataCursor::FreeBuffers(bool adjust, bool reread) {
  OpenTable().FreeBuffers(adjust, reread);
}

bool TDataCursor::TransactionInProgress() const {
  return OpenTable().GetTransactionInProgress();
}

// ---------------------------------------------------------------------------------------------
// The table's own definitions.

void TDataCursor::GetPhysicalFieldDefinition(int32_t fieldNo, TFieldDefinition& definition) {
  // Chooses between field number and position by the same rule as LogicalFieldDefinition, so one
  // fieldNo can serve both the logical and the physical calls.
  const bool found = Restructuring && !GetIsRemote()
                         ? OpenTable().GetFieldDefinitionByNumber(static_cast<uint16_t>(fieldNo), definition)
                         : OpenTable().GetFieldDefinitionByPos(fieldNo, definition);
  if (!found) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(fieldNo));
}

const TFieldDefinition& TDataCursor::PhysicalFieldDefinition(int32_t fieldNo) {
  const TDataFile& file = *OpenTable().DataFile;
  // Gives a reference to the definition found, without a copy, whereas GetPhysicalFieldDefinition
  // fills the caller's own.
  const TFieldDefinition* found = Restructuring && !GetIsRemote()
                                      ? file.FindFieldDefinition(static_cast<uint16_t>(fieldNo))
                                      : file.FieldDefinitionAt(fieldNo);
  if (found == nullptr) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(fieldNo));
  return *found;
}

bool TDataCursor::GetPhysicalFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) {
  // Reports a missing field through the result and does not raise, unlike GetFieldDefinitionByPos
  // for the cursor's own fields.
  return OpenTable().GetFieldDefinitionByPos(position, definition);
}

bool TDataCursor::GetPhysicalFieldDefinitionByNumber(uint16_t fieldNo, TFieldDefinition& definition) {
  return OpenTable().GetFieldDefinitionByNumber(fieldNo, definition);
}

bool TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) {
  return OpenTable().GetFieldDefinitionByName(name, definition);
}

int32_t TDataCursor::GetPhysicalFieldNumber(const std::string& name) {
  return OpenTable().GetFieldNumber(name);
}

void TDataCursor::UpdatePhysicalFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition) {
  OpenTable().UpdateFieldDefinitionByPos(position, definition);
}

bool TDataCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& name, TFieldDefinition& definition) {
  TFieldDefinition logical;
  // An unknown logical name raises here, so a false result does not mean that the name is missing
  // from the cursor.
  GetFieldDefinitionByName(name, logical);
  // An OriginFieldNo of 0 marks a logical field with no table field to look up.
  if (logical.OriginFieldNo == 0) return false;
  // OriginFieldNo is used as a position in the table, not as a FieldNo: 3 asks for the field at
  // position 3.
  return OpenTable().GetFieldDefinitionByPos(logical.OriginFieldNo, definition);
}

void TDataCursor::GetKeyFields(uint8_t slot, TKeyFields& keyFields) const {
  OpenTable().GetKeyFields(slot, keyFields);
}

bool TDataCursor::GetNoPrimaryIndex() const {
  return OpenTable().GetNoPrimaryIndex();
}

void TDataCursor::SetIndexCount(int32_t count) {
  OpenTable().SetIndexCount(count);
}

void TDataCursor::SetNoPrimaryIndex(bool value) {
  OpenTable().SetNoPrimaryIndex(value);
}

int32_t TDataCursor::GetPhysicalRecordSize() const {
  // This is the size of the table's record; the place checks on a record buffer use
  // RecordBufferSize.
  return OpenTable().GetRecordSize();
}

int32_t TDataCursor::GetPhysicalFieldCount() const {
  // Counts the table's fields, while positions in the cursor's own list are bounded by
  // LogicalFieldCount.
  return OpenTable().GetFieldCount();
}

int32_t TDataCursor::GetBlobFieldCount() const {
  return OpenTable().GetBlobFieldCount();
}
