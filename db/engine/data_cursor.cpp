// TDataCursor: construction and destruction, the cursor's errors, the key comparison of its
// current index and its copy of a server reply.
#include "db/engine/data_cursor.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/index_keys.h"
#include "db/engine/page.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "db/support/records_bitmap.h"

namespace {

std::string_view KeyText(const uint8_t* key, int32_t count) {
  return std::string_view(reinterpret_cast<const char*>(key), static_cast<std::size_t>(count));
}

}  // namespace

TDataCursor::TDataCursor(TDataDirectory* directory, bool noRequest) : Directory(directory) {
  KeyFieldStore()[0] = TFieldDefinition{};
  StopWords.SetSorted(true);
  StopWords.SetDuplicates(dupIgnore);
  if (Directory != nullptr) Directory->AddDataCursor(this);
  if (!GetIsRemote()) {
    FilterBitmap = GetNewRecordsBitmapInstance();
    RangeBitmap = GetNewRecordsBitmapInstance();
    DeletedBitmap = GetNewRecordsBitmapInstance();
    return;
  }
  if (noRequest) return;
  try {
    SendCursorRequest(REQUEST_CREATECURSOR, [&] { Directory->Pack(&Directory->RemoteHandle, 4); }, false);
    if (Directory->Unpack(&CursorHandle, sizeof(CursorHandle)) != sizeof(CursorHandle))
      RaiseError(QORVEX_UNCOMPRESS);
  } catch (...) {
    Directory->RemoveDataCursor(this);
    throw;
  }
}

TDataCursor::~TDataCursor() {
  try {
    CloseCursor(true);
  } catch (...) {
    // The table is let go of before a close error is raised; nothing is left to do with it.
  }
  ReturnRecordsBitmapInstance(FilterBitmap);
  ReturnRecordsBitmapInstance(RangeBitmap);
  ReturnRecordsBitmapInstance(DeletedBitmap);
  if (GetIsRemote() && !IsResultSet && CursorHandle != 0) SendFreeRequest(REQUEST_FREECURSOR);
  FilterList.clear();
  if (Directory != nullptr) Directory->RemoveDataCursor(this);
}

void TDataCursor::LeaveDirectory() noexcept {
  // The database takes the cursor off its list before it calls; a statement cutting its result
  // loose from a database that stays does not.
  if (Directory != nullptr) Directory->RemoveDataCursor(this);
  try {
    // A server lets go of a database's cursors with the database; a session that ends is
    // disconnected by then.
    CloseCursor(true, false);
  } catch (...) {
    // The close's own error: the table is let go of before it is raised, or below.
  }
  // A close that failed before it let go of the table: the database frees the table next, so
  // the cursor drops what it held of it without touching it.
  if (Table != nullptr || IsOpen) {
    Table = nullptr;
    CurrentRecord.reset();
    CurrentPage.reset();
    try {
      ClearOpenState();
    } catch (...) {
    }
  }
  Directory = nullptr;
}

const TDataSession* TDataCursor::DirectorySession() const {
  return Directory != nullptr ? Directory->Session : nullptr;
}

void TDataCursor::RaiseNotInitialized() const {
  RaiseCursorError(QORVEX_NOTINITIALIZED);
}

bool TDataCursor::TableReadLocked() const {
  return Table != nullptr && Table->ReadLocked;
}

void TDataCursor::RaiseCursorError(uint16_t code, const std::string& field, const std::string& index,
                                   const std::string& message) const {
  const std::string database = Directory != nullptr ? Directory->GetProperDataDirectoryName() : std::string();
  const std::string server = GetIsRemote() ? Directory->Session->GetRemoteLocation() : std::string();
  RaiseError(code, server, {}, database, TableName, field, index, message);
}

void TDataCursor::RaiseNotAvailable(const char* what) const {
  RaiseCursorError(QORVEX_OSUNKNOWN, {}, {}, std::string(what) + " not available yet");
}

bool TDataCursor::KeysCompareAsBytes(bool& descending) const {
  if (IndexPosition == TextIndexPosition) return false;
  const bool deleted = IndexPosition == DeletedIndexPosition;
  descending = !deleted && Descending != 0;
  return deleted || LanguageID == 0;
}

int32_t TDataCursor::CompareKeys(const uint8_t* key1, const uint8_t* key2, int32_t length) const {
  if (length <= 0) return 0;
  bool descending = false;
  if (KeysCompareAsBytes(descending)) return CompareBytes(key1, key2, length, descending);
  if (IndexPosition == TextIndexPosition) {
    // Field marker and number, then the word under the table's language, then the record ID.
    constexpr int32_t wordStart = 3;
    constexpr int32_t idStart = wordStart + kestrova::TextKeyWordSize;
    int32_t result = CompareBytes(key1, key2, std::min(length, wordStart));
    if (result != 0 || length <= wordStart) return result;
    const int32_t words = std::min(length, idStart) - wordStart;
    result = OSCompareStrings(LanguageID, SortID, KeyText(key1 + wordStart, words),
                              KeyText(key2 + wordStart, words), words, false);
    if (result != 0 || length <= idStart) return result;
    return CompareBytes(key1 + idStart, key2 + idStart, length - idStart);
  }
  const bool indexDescending = Descending != 0;
  // With a language the key bytes stay ascending: each field is compared under the language and
  // its result reversed when the field or the whole index is descending.
  int32_t position = 0;
  for (int32_t i = 0; i < KeyFieldCount && i < kestrova::MaxKeyFields && position < length; ++i) {
    const TFieldDefinition& definition = KeyFieldDefinitions[static_cast<std::size_t>(i)];
    const int32_t size = GetIndexedSize(definition);
    const bool reversed = indexDescending || DescendingFields[static_cast<std::size_t>(i)] != 0;
    int32_t result;
    if (definition.DataType == dtString) {
      result = CompareBytes(key1 + position, key2 + position, 1, reversed);
      if (result != 0) return result;
      const int32_t count = std::min(size, length - position - 1);
      if (count > 0) {
        result = OSCompareStrings(LanguageID, SortID, KeyText(key1 + position + 1, count),
                                  KeyText(key2 + position + 1, count), count, false);
        if (result != 0) return reversed ? -result : result;
      }
      position += count + 1;
    } else {
      const int32_t count = std::min(size + 1, length - position);
      result = CompareBytes(key1 + position, key2 + position, count, reversed);
      if (result != 0) return result;
      position += count;
    }
  }
  if (position < length)
    return CompareBytes(key1 + position, key2 + position, length - position, indexDescending);
  return 0;
}

int32_t TDataCursor::LocalUnpack(void* destination, int32_t capacity) {
  const int64_t total = static_cast<int64_t>(LocalReplyBuffer.size());
  if (LocalReplyPosition < 0 || total - LocalReplyPosition < 4) RaiseError(QORVEX_UNCOMPRESS);
  int32_t length;
  std::memcpy(&length, LocalReplyBuffer.data() + LocalReplyPosition, sizeof(length));
  if (length < 0 || length > capacity || total - LocalReplyPosition - 4 < length)
    RaiseError(QORVEX_UNCOMPRESS);
  LocalReplyPosition += 4;
  if (length > 0) {
    std::memcpy(destination, LocalReplyBuffer.data() + LocalReplyPosition, static_cast<std::size_t>(length));
  }
  LocalReplyPosition += length;
  return length;
}
