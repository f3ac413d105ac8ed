// TDataCursor: the full-text index (slot 32), one key per distinct word of each text-indexed
// string or memo field of each record, kept in step with appends, changes and deletes; its
// verification and rebuild; and the word tests of TEXTSEARCH and TEXTOCCURS.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/index_keys.h"
#include "db/support/errors.h"
#include "db/support/word_lists.h"

using namespace kestrova;

namespace {

using TTextKey = std::array<uint8_t, TextKeySize>;
using TKeyBytes = std::array<uint8_t, MaxKeySize>;

// A field's value as InternalGetField gives it: at most 251 bytes, zeroes after the value.
using TValueBuffer = std::array<uint8_t, 251>;

// The keys of a text's distinct words that are not stop words, sorted by their bytes without
// repeats (two spellings the list keeps apart may upper-case to one key).
std::vector<TTextKey> TextKeys(TDataCursor& cursor, uint16_t fieldNumber, std::string_view text, int32_t recordId) {
  TLanguageStringList words;
  cursor.CreateWordsList(text, false, words);
  std::vector<TTextKey> keys;
  keys.reserve(static_cast<std::size_t>(words.Count()));
  for (int i = 0; i < words.Count(); ++i) {
    const std::string word = words.Strings(i);
    if (cursor.IsTextStopWord(word)) continue;
    TKeyBytes key{};
    MakeTextKey(fieldNumber, word, recordId, cursor.LanguageID, cursor.SortID, key.data());
    TTextKey textKey{};
    std::copy_n(key.begin(), TextKeySize, textKey.begin());
    keys.push_back(textKey);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The keys of a that are not in b (both sorted).
std::vector<TTextKey> KeysNotIn(const std::vector<TTextKey>& a, const std::vector<TTextKey>& b) {
  std::vector<TTextKey> result;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(result));
  return result;
}

// Applies removals then additions to slot 32 (current), recording each step in the cursor's
// journal; a step that fails takes back the steps of this call (the caller those before) before
// the error passes on.
void ApplyTextKeys(TDataCursor& cursor, const std::vector<TTextKey>& removed, const std::vector<TTextKey>& added,
                   int32_t recordNumber) {
  const std::size_t mark = cursor.TextKeySteps.size();
  try {
    TKeyBytes key{};
    for (const TTextKey& textKey : removed) {
      std::copy(textKey.begin(), textKey.end(), key.begin());
      cursor.RemoveIndexKey(key.data());
      cursor.TextKeySteps.push_back({false, recordNumber, textKey});
    }
    for (const TTextKey& textKey : added) {
      std::copy(textKey.begin(), textKey.end(), key.begin());
      cursor.AddIndexKey(key.data(), recordNumber);
      cursor.TextKeySteps.push_back({true, recordNumber, textKey});
    }
  } catch (...) {
    const TDataCursor::TTextKeySteps steps(cursor.TextKeySteps.begin() + static_cast<std::ptrdiff_t>(mark),
                                           cursor.TextKeySteps.end());
    cursor.TextKeySteps.resize(mark);
    try {
      cursor.UndoTextKeySteps(steps);
    } catch (...) {
      // The change's own error is the one to report.
    }
    throw;
  }
}

// The text-indexed fields of the table in key-field order: the list ends at the first 0, and a
// number no field carries is a damaged definition.
std::vector<TFieldDefinition> TextIndexedFields(TDataCursor& cursor) {
  TIndexDefinition text;
  cursor.GetIndexDefinition(TDataCursor::TextIndexPosition, text);
  std::vector<TFieldDefinition> fields;
  for (std::size_t i = 0; i < MaxKeyFields && text.KeyFields[i] != 0; ++i) {
    TFieldDefinition field;
    if (!cursor.GetPhysicalFieldDefinitionByNumber(text.KeyFields[i], field)) {
      cursor.CheckStatus(QORVEX_HEADERCORRUPT, {});
    }
    fields.push_back(field);
  }
  return fields;
}

bool IsMemo(const TFieldDefinition& field) {
  return field.DataType == dtBlob;
}

// The number a field's keys carry: its position on the cursor of a restructure, which numbers
// fields by position, else its field number.
uint16_t KeyFieldNumber(const TDataCursor& cursor, const TFieldDefinition& field) {
  return cursor.Restructuring ? field.Position : field.FieldNo;
}

// A string field's stored characters; empty for a null value.
std::string StringText(TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record, bool& isNull) {
  TValueBuffer value{};
  isNull = true;
  cursor.InternalGetField(field, record, value.data(), isNull);
  if (isNull) return {};
  const char* chars = reinterpret_cast<const char*>(value.data());
  return std::string(chars, strnlen(chars, std::min<std::size_t>(field.PhysicalSize, value.size())));
}

// The stored content of a memo field, opened and freed again (auto-free, physical numbering).
std::string StoredMemoText(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record) {
  if (record[field.Offset] == 0) return {};
  int32_t size = 0;
  cursor.CheckBlobStatus(cursor.OpenBlob(field.Position, record, 2, true, true, size), field.Name.Get());
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  int32_t countRead = 0;
  const uint16_t readStatus = size > 0 ? cursor.GetBlob(field.Position, record, 0, text.data(), size, countRead, true) : 0;
  const uint16_t freeStatus = cursor.FreeBlob(field.Position, record, true, true);
  cursor.CheckBlobStatus(readStatus, field.Name.Get());
  cursor.CheckBlobStatus(freeStatus, field.Name.Get());
  return text;
}

// The keys of a memo field's words in the cursor's modified open BLOB buffers of the field: now
// and as each buffer was opened. Several buffers of one field give the union of their words.
struct TMemoKeys {
  std::vector<TTextKey> Now;
  std::vector<TTextKey> Before;
};

TMemoKeys ModifiedMemoKeys(TDataCursor& cursor, const TFieldDefinition& field, uint16_t number, int32_t newId,
                           int32_t oldId) {
  const auto content = [](const std::vector<uint8_t>& bytes, int32_t size) {
    const std::size_t length = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(size, 0)));
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), length);
  };
  const auto join = [](std::vector<TTextKey>& into, const std::vector<TTextKey>& keys) {
    std::vector<TTextKey> joined;
    std::set_union(into.begin(), into.end(), keys.begin(), keys.end(), std::back_inserter(joined));
    into = std::move(joined);
  };
  TMemoKeys keys;
  for (const auto& buffer : cursor.BlobBuffers) {
    if (buffer->FieldNumber != field.FieldNo || !buffer->Modified) continue;
    join(keys.Now, TextKeys(cursor, number, content(buffer->Buffer, buffer->Size), newId));
    join(keys.Before, TextKeys(cursor, number, content(buffer->OldBuffer, buffer->OldSize), oldId));
  }
  return keys;
}

bool HasModifiedBuffer(const TDataCursor& cursor, const TFieldDefinition& field) {
  return std::any_of(cursor.BlobBuffers.begin(), cursor.BlobBuffers.end(), [&](const auto& buffer) {
    return buffer->FieldNumber == field.FieldNo && buffer->Modified;
  });
}

// Runs a record-level change on slot 32 with a fresh journal.
template <typename TBody>
void TextIndexChange(TDataCursor& cursor, const std::vector<TFieldDefinition>& fields, TBody body) {
  cursor.TextKeySteps.clear();
  if (fields.empty()) return;
  cursor.InternalSetIndexPos(TDataCursor::TextIndexPosition);
  try {
    body();
  } catch (...) {
    const TDataCursor::TTextKeySteps steps = std::move(cursor.TextKeySteps);
    cursor.TextKeySteps.clear();
    try {
      cursor.UndoTextKeySteps(steps);
    } catch (...) {
      // The change's own error is the one to report.
    }
    throw;
  }
}

// The keys of a record's words, added for an append or removed for a delete: a string field's
// from the record, a memo's from the modified buffers (their content, or the text as opened).
void ChangeRecordKeys(TDataCursor& cursor, const uint8_t* record, bool add) {
  const std::vector<TFieldDefinition> fields = TextIndexedFields(cursor);
  const int32_t recordId = TDataCursor::GetRecordID(record);
  const int32_t recordNumber = TDataCursor::GetRecordNo(record);
  TextIndexChange(cursor, fields, [&] {
    for (const TFieldDefinition& field : fields) {
      const uint16_t number = KeyFieldNumber(cursor, field);
      std::vector<TTextKey> keys;
      if (IsMemo(field)) {
        TMemoKeys memo = ModifiedMemoKeys(cursor, field, number, recordId, recordId);
        keys = add ? std::move(memo.Now) : std::move(memo.Before);
      } else {
        bool isNull = true;
        const std::string text = StringText(cursor, field, record, isNull);
        if (isNull) continue;
        keys = TextKeys(cursor, number, text, recordId);
      }
      if (add) {
        ApplyTextKeys(cursor, {}, keys, recordNumber);
      } else {
        ApplyTextKeys(cursor, keys, {}, recordNumber);
      }
    }
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Words.

void TDataCursor::CreateWordsList(std::string_view text, bool wildcards, TLanguageStringList& list) {
  GetTextIndexParams();
  list.SetLanguage(LanguageID, SortID);
  list.SetSorted(true);
  list.SetDuplicates(dupIgnore);
  BuildWordList(text, static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX)), list, SpaceChars,
                IncludeChars, true, wildcards);
}

std::vector<std::string> TDataCursor::CreateWordsList(std::string_view text) {
  TLanguageStringList list;
  CreateWordsList(text, true, list);
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
  return words;
}

bool TDataCursor::IsTextStopWord(const std::string& word) {
  GetTextIndexParams();
  int index = 0;
  return StopWords.Find(word, index);
}

bool TDataCursor::IsTextIndexed(uint16_t fieldNumber) const {
  if (fieldNumber == 0) return false;
  TIndexDefinition text;
  GetIndexDefinition(TextIndexPosition, text);
  for (std::size_t i = 0; i < MaxKeyFields && text.KeyFields[i] != 0; ++i) {
    if (text.KeyFields[i] == fieldNumber) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The keys of one field's text.

void TDataCursor::AddTextKeyValues(uint16_t fieldNumber, std::string_view text, int32_t recordId,
                                   int32_t recordNumber) {
  ApplyTextKeys(*this, {}, TextKeys(*this, fieldNumber, text, recordId), recordNumber);
}

void TDataCursor::RemoveTextKeyValues(uint16_t fieldNumber, std::string_view text, int32_t recordId,
                                      int32_t recordNumber) {
  ApplyTextKeys(*this, TextKeys(*this, fieldNumber, text, recordId), {}, recordNumber);
}

bool TDataCursor::ModifyTextKeyValues(uint16_t fieldNumber, std::string_view newText, std::string_view oldText,
                                      int32_t newRecordId, int32_t oldRecordId, int32_t recordNumber) {
  // Keys carry the record ID: with equal IDs the words in both texts keep their keys, with
  // different ones every key changes.
  const std::vector<TTextKey> newKeys = TextKeys(*this, fieldNumber, newText, newRecordId);
  const std::vector<TTextKey> oldKeys = TextKeys(*this, fieldNumber, oldText, oldRecordId);
  const std::vector<TTextKey> removed = KeysNotIn(oldKeys, newKeys);
  const std::vector<TTextKey> added = KeysNotIn(newKeys, oldKeys);
  ApplyTextKeys(*this, removed, added, recordNumber);
  return !removed.empty() || !added.empty();
}

bool TDataCursor::VerifyTextKeyValues(uint16_t fieldNumber, std::string_view text, int32_t recordId,
                                      int32_t recordNumber) {
  TKeyBytes key{};
  for (const TTextKey& textKey : TextKeys(*this, fieldNumber, text, recordId)) {
    std::copy(textKey.begin(), textKey.end(), key.begin());
    if (!VerifyIndexKey(key.data(), recordNumber)) return false;
  }
  return true;
}

void TDataCursor::UndoTextKeySteps(const TTextKeySteps& steps) {
  if (steps.empty()) return;
  InternalSetIndexPos(TextIndexPosition);
  TKeyBytes key{};
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    std::copy(step->Key.begin(), step->Key.end(), key.begin());
    if (step->Added) {
      RemoveIndexKey(key.data());
    } else {
      AddIndexKey(key.data(), step->RecordNumber);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The keys of a record.

void TDataCursor::AddTextIndexes(const uint8_t* record) {
  ChangeRecordKeys(*this, record, true);
}

bool TDataCursor::ModifyTextIndexes(const uint8_t* newRecord, const uint8_t* oldRecord) {
  const std::vector<TFieldDefinition> fields = TextIndexedFields(*this);
  const int32_t newId = GetRecordID(newRecord);
  const int32_t oldId = GetRecordID(oldRecord);
  const int32_t recordNumber = GetRecordNo(oldRecord);
  bool changed = false;
  TextIndexChange(*this, fields, [&] {
    for (const TFieldDefinition& field : fields) {
      const uint16_t number = KeyFieldNumber(*this, field);
      if (IsMemo(field) && newId != oldId && !HasModifiedBuffer(*this, field)) {
        // A memo that was not changed keeps its words, but its keys carry the record ID.
        std::vector<uint8_t> stored(oldRecord, oldRecord + RecordBufferSize);
        const std::string text = StoredMemoText(*this, field, stored.data());
        InternalSetIndexPos(TextIndexPosition);
        changed = ModifyTextKeyValues(number, text, text, newId, oldId, recordNumber) || changed;
        continue;
      }
      if (IsMemo(field)) {
        // A memo that was not changed keeps its keys.
        const TMemoKeys keys = ModifiedMemoKeys(*this, field, number, newId, oldId);
        const std::vector<TTextKey> removed = KeysNotIn(keys.Before, keys.Now);
        const std::vector<TTextKey> added = KeysNotIn(keys.Now, keys.Before);
        ApplyTextKeys(*this, removed, added, recordNumber);
        changed = changed || !removed.empty() || !added.empty();
        continue;
      }
      bool newNull = true;
      bool oldNull = true;
      const std::string newText = StringText(*this, field, newRecord, newNull);
      const std::string oldText = StringText(*this, field, oldRecord, oldNull);
      if (newNull && oldNull) continue;
      changed = ModifyTextKeyValues(number, newText, oldText, newId, oldId, recordNumber) || changed;
    }
  });
  return changed;
}

void TDataCursor::RemoveTextIndexes(const uint8_t* record) {
  ChangeRecordKeys(*this, record, false);
}

bool TDataCursor::VerifyTextIndexes(uint8_t* record) {
  const std::vector<TFieldDefinition> fields = TextIndexedFields(*this);
  if (fields.empty()) return true;
  InternalSetIndexPos(TextIndexPosition);
  const int32_t recordId = GetRecordID(record);
  const int32_t recordNumber = GetRecordNo(record);
  for (const TFieldDefinition& field : fields) {
    bool isNull = true;
    const std::string text = IsMemo(field) ? StoredMemoText(*this, field, record) : StringText(*this, field, record, isNull);
    // Opening a memo may have read pages of other slots: slot 32 is made current again.
    InternalSetIndexPos(TextIndexPosition);
    if (!VerifyTextKeyValues(KeyFieldNumber(*this, field), text, recordId, recordNumber)) return false;
  }
  return true;
}

void TDataCursor::CreateTextIndexes(uint8_t* record) {
  const std::vector<TFieldDefinition> fields = TextIndexedFields(*this);
  const int32_t recordId = GetRecordID(record);
  const int32_t recordNumber = GetRecordNo(record);
  TextIndexChange(*this, fields, [&] {
    for (const TFieldDefinition& field : fields) {
      bool isNull = true;
      const std::string text = IsMemo(field) ? StoredMemoText(*this, field, record) : StringText(*this, field, record, isNull);
      InternalSetIndexPos(TextIndexPosition);
      AddTextKeyValues(KeyFieldNumber(*this, field), text, recordId, recordNumber);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The word tests of the expression language.

bool TDataCursor::TextSearch(uint16_t /*fieldNumber*/, std::string_view searchText, std::string_view columnText) {
  TLanguageStringList search;
  TLanguageStringList value;
  CreateWordsList(searchText, true, search);
  CreateWordsList(columnText, false, value);
  for (int i = 0; i < search.Count(); ++i) {
    const std::string word = search.Strings(i);
    int index = 0;
    if (!word.empty() && word.back() == '*') {
      if (!value.FindPartial(word, index, static_cast<int>(word.size()) - 1)) return false;
    } else if (!IsTextStopWord(word) && !value.Find(word, index)) {
      return false;
    }
  }
  return true;
}

int32_t TDataCursor::TextOccurs(uint16_t /*fieldNumber*/, std::string_view searchText, std::string_view columnText) {
  TLanguageStringList search;
  TLanguageStringList value;
  CreateWordsList(searchText, true, search);
  CreateWordsList(columnText, false, value);
  int64_t total = 0;
  for (int i = 0; i < search.Count(); ++i) {
    const std::string word = search.Strings(i);
    int index = 0;
    if (!word.empty() && word.back() == '*') {
      const int count = static_cast<int>(word.size()) - 1;
      while (index < value.Count() && value.FindPartial(word, index, count)) {
        total += WordListValue(value, index);
        ++index;
      }
    } else if (!IsTextStopWord(word) && value.Find(word, index)) {
      total += WordListValue(value, index);
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
