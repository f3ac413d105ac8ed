// TDataCursor: the guard checks of whole-table operations, the verification of a table's
// structure (which fills in the definitions' derived values), table creation, the comparison
// and renumbering of definitions for a restructure, and the field list of result cursors.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "db/engine/cursor/close_after_failure.h"
#include "db/engine/cursor/remote_items.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_keys.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "db/support/value_texts.h"
#include "db/support/word_lists.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

// Checks field and index definitions, completes them in place, and creates tables or lays out
// result records from them. CreateTable runs the guards first, then the verification, which
// rewrites the caller's arrays with trimmed names, offsets and key sizes, and only then hands
// those arrays to the directory. Fields are verified before indexes, because key sizes are worked
// out from the fields. SetFieldMapping reuses the field check without assigning offsets and places
// calculated fields behind the stored record. RaiseCursorError does not return, so the code after
// a failed check relies on that check having held.
constexpr int32_t MaxFieldNameLength = 30;
constexpr int32_t MaxSizedFieldSize = 250;
constexpr int32_t MaxOriginLength = 100;
// What follows 10031's message when a running transaction, not another user, refuses a call on
// the table's files.
constexpr char TransactionRefusalReason[] = "a transaction is running on its database";

bool IsSizedType(TDataType type) {
  return type == dtString || type == dtBytes || type == dtVarBytes;
}

// A name that may name a field or a secondary index: not empty once trimmed and starting with a
// letter.
bool IsValidName(const std::string& name) {
  // Only the first character is tested: " a-b" passes, "1st" and a name of blanks do not.
  const std::string upper = AnsiUpperCase(Trim(name));
  return !upper.empty() && IsAlpha(upper[0]);
}

// Whether a DECIMAL field's default, rounded to the field's decimals as it is stored, is a
// DECIMAL at all: 922337203685477.5807 is not once rounded to no decimals.
bool DefaultFitsDecimals(const TFieldDefinition& field) {
  const std::string text = field.DefaultValue.Get();
  // Other types and an empty default have nothing to round and pass.
  if (field.DataType != dtBCD || text.empty()) return true;
  try {
    // The result is dropped; the conversion runs only to see whether it throws. A text that is no
    // currency value at all ends in the same handler and gives false.
    CurrToTBCD(StrToAnsiCurr(text), field.Decimals);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The first definition with that field number, or null.
const TFieldDefinition* FindFieldByNumber(const TFieldDefinition* fields, int32_t count, uint16_t fieldNo) {
  for (int32_t i = 0; i < count; ++i) {
    if (fields[i].FieldNo == fieldNo) return &fields[i];
  }
  return nullptr;
}

// The key fields in use: the entries up to the first 0. gapAt receives the position (1-based) of
// a 0 that a non-zero entry follows, or 0.
int32_t TakenKeyFields(const TIndexDefinition& index, int32_t& gapAt) {
  // For the entries 3, 5, 0, 7 the result is 2 and gapAt becomes 3, the 1-based position of the 0
  // in front of the 7.
  int32_t taken = 0;
  while (taken < kestrova::MaxKeyFields && index.KeyFields[static_cast<std::size_t>(taken)] != 0) ++taken;
  gapAt = 0;
  // The entry at index taken is already known to be 0, so the search starts one further on. When
  // all the entries are in use the loop does not run and gapAt stays 0.
  for (int32_t i = taken + 1; i < kestrova::MaxKeyFields; ++i) {
    if (index.KeyFields[static_cast<std::size_t>(i)] != 0) {
      gapAt = taken + 1;
      break;
    }
  }
  return taken;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Guards.

void TDataCursor::CheckExclusive() const {
  if (!Exclusive) RaiseCursorError(QORVEX_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (ReadOnly) RaiseCursorError(QORVEX_OSEACCES);
}

void TDataCursor::CheckNoRepairNeeded() const {
  // A cursor without a table, or a remote one, passes unchecked.
  if (Table != nullptr && !GetIsRemote()) Table->CheckNoRepairNeeded();
}

void TDataCursor::CheckNotOpen() const {
  if (IsOpen) RaiseCursorError(QORVEX_TABLEOPEN);
}

void TDataCursor::CheckNotInTransaction() const {
  if (GetIsRemote()) return;
  // A cursor that has its table asks the table itself; before that, as when a whole-table
  // operation starts on a closed cursor, the directory is asked by name.
  const bool held =
      Table != nullptr ? Table->HeldByTransaction() : OwnDirectory().HoldsInTransaction(TableName, InMemory);
  if (held) RaiseTransactionRefusal();
}

// Asks the directory by name whether or not this cursor has a table of its own, unlike
// CheckNotInTransaction.
void TDataCursor::CheckNotHeldByTransaction() const {
  if (!GetIsRemote() && OwnDirectory().TransactionHoldsOpenTable(TableName, InMemory)) RaiseTransactionRefusal();
}

void TDataCursor::RaiseTransactionRefusal() const {
  // Nothing else may use the table: the reason says that the transaction is what refuses it.
  RaiseCursorError(QORVEX_TABLEOPEN, {}, {}, TransactionRefusalReason);
}

// ---------------------------------------------------------------------------------------------
// Verification.

void TDataCursor::VerifyStructureInformation(uint16_t languageId, uint16_t sortId, bool encrypted,
                                             const std::string& password, uint16_t blobBlockSize,
                                             int32_t lastAutoIncValue, uint16_t fieldCount, TFieldDefinition* fields,
                                             uint8_t indexCount, TIndexDefinition* indexes, bool allowNoPrimaryIndex,
                                             bool allowCalculatedFields) {
  // The password matters only for an encrypted table. Its length is counted without surrounding
  // blanks, and one made of blanks alone is refused.
  if (encrypted) {
    const std::string trimmed = Trim(password);
    if (trimmed.empty() || trimmed.size() > static_cast<std::size_t>(kestrova::MaxTablePasswordLength))
      RaiseCursorError(QORVEX_INVALIDPASSWORD);
  }
  // Language 0 needs no locale and skips the test.
  if (languageId != 0 && !OSValidLocale(OSLocaleID(languageId, sortId))) RaiseCursorError(QORVEX_CANNOTLOADLDDRV);
  if (fieldCount > MaxLogicalFields || lastAutoIncValue < -1) RaiseCursorError(QORVEX_FLDLIMIT);
  // indexCount counts secondary indexes only; the primary and the text index have slots of their
  // own and are not part of it.
  if (indexCount > kestrova::TextIndexSlot) RaiseCursorError(QORVEX_INDEXLIMIT);
  if (blobBlockSize < 64) RaiseCursorError(QORVEX_BLOBLIMIT);
  // This call must come first: the index check looks up fields by number and measures them, so the
  // numbers have to be unique and the sizes settled by then.
  VerifyFieldInformation(languageId, sortId, true, fieldCount, fields, allowCalculatedFields);
  VerifyIndexInformation(languageId, sortId, fieldCount, fields, indexCount, indexes, allowNoPrimaryIndex);
}

// Changes the definitions as it checks them, so after a raise the array may be partly rewritten.
// With assignOffsets false the fields are checked and sized but their offsets are left alone,
// which is what SetFieldMapping needs.
void TDataCursor::VerifyFieldInformation(uint16_t /*languageId*/, uint16_t /*sortId*/, bool assignOffsets,
                                         uint16_t fieldCount, TFieldDefinition* fields,
                                         bool allowCalculatedFields) {
  // Kept in 32 bits so that the limit test below sees the true sum before it is narrowed to the
  // 16-bit Offset.
  int32_t offset = kestrova::FirstFieldOffset;
  for (int32_t i = 0; i < fieldCount; ++i) {
    TFieldDefinition& field = fields[i];
    // The cut name is written back, so what is checked here is also what gets stored.
    field.Name.Set(Trim(field.Name.Get()).substr(0, MaxFieldNameLength));
    const std::string name = field.Name.Get();
    if (!IsValidName(name)) RaiseCursorError(QORVEX_INVALIDFIELDNAME, name);
    // Names further down the list are not cut yet. Two names that share their first 30 characters
    // are still caught, when the second one's turn comes and the first has already been cut.
    for (int32_t j = 0; j < fieldCount; ++j) {
      if (j != i && SameText(Trim(fields[j].Name.Get()), name)) RaiseCursorError(QORVEX_INVALIDFIELDNAME, name);
    }
    // Index definitions refer to fields by FieldNo and a lookup returns the first match, so a
    // repeated number would make the later field unreachable for a key.
    for (int32_t j = 0; j < fieldCount; ++j) {
      if (j != i && fields[j].FieldNo == field.FieldNo) RaiseCursorError(QORVEX_INVALIDFLDTYPE, name);
    }
    if (field.DataType == dtUnknown) RaiseCursorError(QORVEX_INVALIDFLDTYPE, name);
    // Sizes 1 to 250 pass for these types; 0 and 251 raise. For the other types a given size is no
    // error and is reset to 0.
    if (IsSizedType(field.DataType)) {
      if (field.Size < 1 || field.Size > MaxSizedFieldSize) RaiseCursorError(QORVEX_INVALIDFLDTYPE, name);
    } else {
      field.Size = 0;
    }
    for (const std::string& text : std::array<std::string, 3>{field.DefaultValue.Get(), field.MinValue.Get(), field.MaxValue.Get()}) {
      if (!VerifyExpression(text, field.DataType)) RaiseCursorError(QORVEX_INVALIDVCHKSTRUCT, name);
    }
    if (!DefaultFitsDecimals(field)) RaiseCursorError(QORVEX_INVALIDVCHKSTRUCT, name);
    if (field.Calculated != 0 && !allowCalculatedFields) RaiseCursorError(QORVEX_INVALIDFLDTYPE, name);
    // Only a DECIMAL field keeps the decimals it was given; this is settled before the derived
    // values are updated.
    if (field.DataType != dtBCD) field.Decimals = 0;
    // Both updates come before the layout below, which counts with the field's PhysicalSize.
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    // A calculated field has no place in the stored record; SetFieldMapping and
    // SetDefaultFieldMapping give it an offset behind that record.
    if (!assignOffsets || field.Calculated != 0) continue;
    // An auto-increment field reads the record's ID, which already has its place in the record, so
    // it takes no further room and offset does not move.
    if (kestrova::IsAutoIncField(field)) {
      field.Offset = kestrova::RecordIDOffset;
      continue;
    }
    // Offsets are 16-bit: a record past 65,535 bytes cannot be laid out at all.
    if (offset + field.PhysicalSize + 1 > kestrova::MaxRecordSize) RaiseCursorError(QORVEX_RECTOOBIG, name);
    field.Offset = static_cast<uint16_t>(offset);
    // Each field takes one byte more than its PhysicalSize. After fields of 4 and 21 bytes the
    // next one starts 5 + 22 = 27 bytes past the first.
    offset += field.PhysicalSize + 1;
  }
}

void TDataCursor::VerifyIndexInformation(uint16_t /*languageId*/, uint16_t /*sortId*/, uint16_t fieldCount,
                                         const TFieldDefinition* fields, uint8_t indexCount,
                                         TIndexDefinition* indexes, bool allowNoPrimaryIndex) {
  if (indexCount > kestrova::MaxSecondaryIndexSlot) RaiseCursorError(QORVEX_INDEXLIMIT);
  // Slot 0 is the primary index and the secondary ones follow from 1, so the loop runs indexCount
  // + 1 times.
  for (int32_t slot = 0; slot <= indexCount; ++slot) {
    TIndexDefinition& index = indexes[slot];
    if (slot == kestrova::PrimaryIndexSlot) {
      // Whatever the caller put here is replaced: the primary index has no name and is always
      // unique.
      index.Name.Set("");
      index.Unique = 1;
    } else {
      // Unlike a field name, an index name is trimmed but not cut to a length.
      const std::string name = Trim(index.Name.Get());
      index.Name.Set(name);
      if (!IsValidName(name)) RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, name);
      for (int32_t other = 1; other <= indexCount; ++other) {
        if (other != slot && SameText(Trim(indexes[other].Name.Get()), name))
          RaiseCursorError(QORVEX_INDEXEXISTS, {}, name);
      }
    }
    const std::string indexName = index.Name.Get();
    // Used in error messages only, since the primary index has an empty name.
    const std::string contextName = slot == kestrova::PrimaryIndexSlot ? std::string("Primary") : indexName;
    int32_t gapAt = 0;
    const int32_t listed = TakenKeyFields(index, gapAt);
    if (gapAt != 0) RaiseCursorError(QORVEX_INVALIDIDXDESC, "0", contextName);
    int32_t keySize = 0;
    // Counts the key fields really accepted, which can be fewer than those listed when the loop
    // below stops early.
    int32_t taken = 0;
    for (; taken < listed; ++taken) {
      const uint16_t fieldNo = index.KeyFields[static_cast<std::size_t>(taken)];
      const TFieldDefinition* field = FindFieldByNumber(fields, fieldCount, fieldNo);
      if (field == nullptr) {
        // Where a table may do without a primary index, a number that matches no field ends the
        // key instead of raising. Entries 2, 9 without a field 9 leave a key on field 2 alone; if
        // the first entry is unknown, the key is empty.
        if (slot == kestrova::PrimaryIndexSlot && allowNoPrimaryIndex) break;
        RaiseCursorError(QORVEX_INVALIDIDXDESC, IntToStr(fieldNo), contextName);
      }
      if (field->DataType == dtBlob) RaiseCursorError(QORVEX_SEARCHCOLREQD, field->Name.Get(), indexName);
      // Each key field adds one byte to its indexed size: fields of 10 and 4 bytes make 11 + 5 =
      // 16.
      keySize += GetIndexedSize(*field) + 1;
    }
    // An empty key is accepted for the primary index only, and only when the caller allows a table
    // without one.
    const bool mayBeEmpty = slot == kestrova::PrimaryIndexSlot && allowNoPrimaryIndex;
    if (keySize > kestrova::MaxKeyFieldsSize || (keySize == 0 && !mayBeEmpty))
      RaiseCursorError(QORVEX_INVALIDKEY, {}, indexName);
    // A key that is not unique is 4 bytes longer, so the 16 above become 20. They are added after
    // the limit test and do not count against MaxKeyFieldsSize.
    if (index.Unique == 0) keySize += 4;
    index.KeyFieldCount = static_cast<uint8_t>(taken);
    index.KeySize = static_cast<uint16_t>(keySize);
    // Page numbers that came in with the definition are dropped, so it refers to no existing
    // pages.
    index.RootPage = 0;
    index.NextFreePage = 0;
    index.DataRootPage = 0;
  }
  // The text index is checked whatever indexCount says, so the caller's array must reach as far as
  // TextIndexSlot even when no text index is wanted.
  TIndexDefinition& text = indexes[kestrova::TextIndexSlot];
  const std::string textName = text.Name.Get();
  int32_t gapAt = 0;
  const int32_t listed = TakenKeyFields(text, gapAt);
  if (gapAt != 0) RaiseCursorError(QORVEX_INVALIDIDXDESC, "0", textName);
  for (int32_t i = 0; i < listed; ++i) {
    const uint16_t fieldNo = text.KeyFields[static_cast<std::size_t>(i)];
    const TFieldDefinition* field = FindFieldByNumber(fields, fieldCount, fieldNo);
    // There is no leniency here as for the primary index: an unknown field number always raises.
    if (field == nullptr) RaiseCursorError(QORVEX_INVALIDIDXDESC, IntToStr(fieldNo), textName);
    if (field->DataType != dtString && !(field->DataType == dtBlob && field->SubType == sbMemo))
      RaiseCursorError(QORVEX_SEARCHCOLREQD, field->Name.Get(), textName);
  }
  // A count of 0 is valid and means that no field is text-indexed; the key size is fixed either
  // way.
  text.KeyFieldCount = static_cast<uint8_t>(listed);
  text.KeySize = kestrova::TextKeySize;
}

// ---------------------------------------------------------------------------------------------
// Creation.

namespace {

// The new table's text-index parameters: the defaults, with the stop words and each non-empty
// set given in their place; the cursor writes them when it closes.
// A new sorted stop-word list of the language, duplicates ignored.
std::unique_ptr<TLanguageStringList> NewStopWordList(uint16_t languageId, uint16_t sortId) {
  auto words = std::make_unique<TLanguageStringList>(languageId, sortId);
  // Both settings are made while the list is empty, so that every word added later passes through
  // them.
  words->SetSorted(true);
  words->SetDuplicates(dupIgnore);
  return words;
}

// The default stop words in the order of the language, sorted once per language and sort order
// and then only read: every table created without stop words of its own starts with them.
const TLanguageStringList& DefaultStopWords(uint16_t languageId, uint16_t sortId) {
  static std::mutex guard;
  static std::map<uint32_t, std::unique_ptr<const TLanguageStringList>> lists;
  // The language goes into the upper 16 bits and the sort order into the lower: 0x0409 and 1 give
  // 0x04090001, so no two pairs share a key.
  const uint32_t key = (static_cast<uint32_t>(languageId) << 16) | sortId;
  // Held while a missing list is built, so that threads asking for the same language at once do
  // not build it twice or change the map together.
  const std::lock_guard<std::mutex> lock(guard);
  auto found = lists.find(key);
  if (found == lists.end()) {
    std::unique_ptr<TLanguageStringList> words = NewStopWordList(languageId, sortId);
    // The call fills these two sets as well; only the words are kept here.
    TCharSet space;
    TCharSet include;
    GetDefaultTextIndexParams(*words, space, include);
    found = lists.emplace(key, std::move(words)).first;
  }
  // The reference stays good after the lock is released: entries are never removed or replaced,
  // and the list lives behind its own pointer.
  return *found->second;
}

// The new table's text-index parameters: the defaults, with the stop words and each non-empty
// set given in their place; the cursor writes them when it closes.
void SetCreatedTextIndexParams(TDataCursor& cursor, uint16_t languageId, uint16_t sortId,
                               const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                               const TCharSet& includeChars) {
  // An empty set stands for "use the default", so a caller cannot ask for a set with no characters
  // through this parameter.
  const TCharSet space = spaceChars != TCharSet{} ? spaceChars : GetDefaultTextIndexSpaceChars();
  const TCharSet include = includeChars != TCharSet{} ? includeChars : GetDefaultTextIndexIncludeChars();
  cursor.LanguageID = languageId;
  cursor.SortID = sortId;
  if (stopWords == nullptr) {
    cursor.SetTextIndexParams(&DefaultStopWords(languageId, sortId), space, include);
    return;
  }
  std::unique_ptr<TLanguageStringList> words = NewStopWordList(languageId, sortId);
  // The caller's list may follow another order or hold repeats; adding word by word brings it into
  // the new table's language order.
  for (int i = 0; i < stopWords->Count(); ++i) words->Add(stopWords->Strings(i));
  cursor.SetTextIndexParams(words.get(), space, include);
}

}  // namespace

// On success the cursor stays open only for a local table with OpenWhenCreated set; otherwise it
// is closed again. The fields and indexes arrays are modified, and indexes must hold all
// IndexSlotCount slots, not just indexCount of them.
void TDataCursor::CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                              uint16_t userMinorVersion, bool encrypted, const std::string& password,
                              const std::string& description, uint16_t blobBlockSize, uint16_t fieldCount,
                              TFieldDefinition* fields, uint8_t indexCount, TIndexDefinition* indexes,
                              bool allowNoPrimaryIndex, const TLanguageStringList* textIndexStopWords,
                              const TCharSet& textIndexSpaceChars, const TCharSet& textIndexIncludeChars,
                              bool overwrite) {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNotOpen();
  // Runs before the directory is asked for anything, so a bad structure leaves an existing table
  // untouched even with overwrite set. Calculated fields are refused here.
  VerifyStructureInformation(languageId, sortId, encrypted, password, blobBlockSize, 0, fieldCount, fields,
                             indexCount, indexes, allowNoPrimaryIndex, false);
  if (OwnDirectory().DataTableExists(TableName, InMemory) && !overwrite) RaiseCursorError(QORVEX_TABLEEXISTS);
  TDataTable* table = nullptr;
  const int16_t status = Directory->CreateDataTable(
      TableName, languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password, description,
      blobBlockSize, std::span<const TFieldDefinition>(fields, fieldCount), indexCount,
      std::span<const TIndexDefinition, kestrova::IndexSlotCount>(indexes, kestrova::IndexSlotCount),
      allowNoPrimaryIndex, InMemory, IsTemporary, table);
  // A negative status is an error code with its sign turned: -n raises n.
  if (status < 0) RaiseCursorError(static_cast<uint16_t>(-status));
  Table = table;
  IsOpen = true;
  // A temporary table left open goes with its last close, however that comes, as it would once
  // opened again by name; one closed by its creation stays until it is opened and closed again.
  if (OpenWhenCreated && IsTemporary && !InMemory && !GetIsRemote()) table->DeleteFilesWhenClosed();
  // The cursor already counts as open on the new table, so a failure from here on must close it
  // before the error goes on to the caller.
  try {
    // A remote table gets its text-index parameters as part of the request, while a local cursor
    // sets them on itself.
    if (GetIsRemote()) {
      TDataSession& session = RemoteSession();
      const kestrova::TRemoteStructure structure{languageId,    sortId,     userMajorVersion, userMinorVersion,
                                                encrypted,     password,   description,      blobBlockSize,
                                                fieldCount,    fields,     indexCount,       indexes};
      SendCursorRequest(REQUEST_CREATETABLE, [&] {
        kestrova::PackRemoteText(session, TableName);
        kestrova::PackRemoteFlag(session, InMemory);
        kestrova::PackRemoteFlag(session, IsTemporary);
        kestrova::PackRemoteStructure(*this, session, structure, textIndexStopWords, textIndexSpaceChars,
                                      textIndexIncludeChars);
        kestrova::PackRemoteFlag(session, allowNoPrimaryIndex);
        kestrova::PackRemoteFlag(session, overwrite);
      });
    } else {
      SetCreatedTextIndexParams(*this, languageId, sortId, textIndexStopWords, textIndexSpaceChars,
                                textIndexIncludeChars);
    }
  } catch (...) {
    kestrova::CloseAfterFailure(*this);
    throw;
  }
  // A remote cursor is closed below even when OpenWhenCreated is set.
  if (OpenWhenCreated && !GetIsRemote()) {
    OpenCreatedTable();
    return;
  }
  CloseCursor(false);
}

// ---------------------------------------------------------------------------------------------
// Comparing and renumbering definitions.

bool TDataCursor::FieldDefinitionHasChanged(const TFieldDefinition& oldDefinition,
                                            const TFieldDefinition& newDefinition) {
  // Name and Offset are not compared, so renaming a field or moving it within the record is no
  // change by itself. Size and Decimals count through their physical values.
  return oldDefinition.FieldNo != newDefinition.FieldNo || oldDefinition.DataType != newDefinition.DataType ||
         oldDefinition.SubType != newDefinition.SubType || oldDefinition.PhysicalSize != newDefinition.PhysicalSize ||
         oldDefinition.PhysicalDecimals != newDefinition.PhysicalDecimals ||
         oldDefinition.Required != newDefinition.Required || oldDefinition.CharCase != newDefinition.CharCase ||
         !SameText(oldDefinition.DefaultValue.Get(), newDefinition.DefaultValue.Get()) ||
         !SameText(oldDefinition.MinValue.Get(), newDefinition.MinValue.Get()) ||
         !SameText(oldDefinition.MaxValue.Get(), newDefinition.MaxValue.Get());
}

// The two sides are resolved differently: the new key fields are looked up by FieldNo in the given
// array, the old ones by position in the open table. The index name is not compared.
bool TDataCursor::IndexDefinitionHasChanged(const TIndexDefinition& oldDefinition,
                                            const TIndexDefinition& newDefinition, uint16_t fieldCount,
                                            const TFieldDefinition* fields) {
  if (oldDefinition.KeySize != newDefinition.KeySize || oldDefinition.KeyFieldCount != newDefinition.KeyFieldCount ||
      oldDefinition.Descending != newDefinition.Descending ||
      oldDefinition.CaseInsensitive != newDefinition.CaseInsensitive ||
      oldDefinition.Unique != newDefinition.Unique || oldDefinition.Compression != newDefinition.Compression)
    return true;
  // The key field counts were found equal above, so walking the new list alone misses no old
  // entry.
  for (std::size_t i = 0; i < kestrova::MaxKeyFields && newDefinition.KeyFields[i] != 0; ++i) {
    const uint16_t newNumber = newDefinition.KeyFields[i];
    const TFieldDefinition* field = FindFieldByNumber(fields, fieldCount, newNumber);
    // A number absent from the new fields is an error of the call, not a difference, and raises.
    if (field == nullptr) RaiseCursorError(QORVEX_OUTOFRANGE, IntToStr(newNumber));
    if (oldDefinition.KeyFields[i] != newNumber) return true;
    TFieldDefinition current;
    // A key field that the open table does not have counts as a change.
    if (!OpenTable().GetFieldDefinitionByPos(oldDefinition.KeyFields[i], current)) return true;
    // The same field number is not enough: if the field's own type or size differs, the index has
    // changed too.
    if (FieldDefinitionHasChanged(current, *field)) return true;
  }
  return false;
}

// Replaces each field number in the key by that field's position: if the field numbered 7 stands
// third, an entry 7 becomes 3. A number the table does not know stays as it is.
void TDataCursor::ResetIndexFieldNumbers(TIndexDefinition& definition) {
  TDataTable& table = OpenTable();
  for (std::size_t i = 0; i < kestrova::MaxKeyFields && definition.KeyFields[i] != 0; ++i) {
    TFieldDefinition field;
    if (table.GetFieldDefinitionByNumber(definition.KeyFields[i], field)) definition.KeyFields[i] = field.Position;
  }
}

// Indexes go first because their entries are looked up by the old field numbers. With fields
// numbered 1, 4, 2, a key on 4, 2 becomes 2, 3. Were the fields renumbered first, 4 would find
// nothing and 2 would find the wrong field.
void TDataCursor::ResetFieldNumbers() {
  TDataTable& table = OpenTable();
  const int32_t secondaryCount = table.GetIndexCount();
  for (int32_t slot = 0; slot <= kestrova::TextIndexSlot; ++slot) {
    // Skips the unused slots between the last secondary index and the text index.
    if (slot > secondaryCount && slot != kestrova::TextIndexSlot) continue;
    TIndexDefinition definition;
    table.GetIndexDefinition(slot, definition);
    ResetIndexFieldNumbers(definition);
    table.UpdateIndexDefinition(slot, definition);
  }
  for (int32_t position = 1; position <= table.GetFieldCount(); ++position) {
    TFieldDefinition field;
    table.GetFieldDefinitionByPos(position, field);
    field.FieldNo = static_cast<uint16_t>(position);
    table.UpdateFieldDefinitionByPos(position, field);
  }
}

// ---------------------------------------------------------------------------------------------
// The field list of a result cursor.

void TDataCursor::SetFieldMapping(uint16_t fieldCount, const TFieldDefinition* fields) {
  if (fieldCount > MaxLogicalFields) RaiseCursorError(QORVEX_FLDLIMIT);
  // The check rewrites names and sizes, so it works on a copy; a raise leaves the cursor's present
  // field list as it was.
  std::vector<TFieldDefinition> list(fields, fields + fieldCount);
  // Stored fields keep the offsets they came with, as these must match the table's records;
  // calculated fields are allowed here.
  VerifyFieldInformation(LanguageID, SortID, false, fieldCount, list.data(), true);
  // Calculated fields follow the stored record; the whole buffer is addressed by 16-bit offsets.
  int32_t bufferSize = Table != nullptr ? Table->GetRecordSize() : RecordBufferSize;
  bool calculated = false;
  for (TFieldDefinition& field : list) {
    if (field.Calculated == 0) continue;
    calculated = true;
    // With a stored record of 100 bytes, calculated fields of 8 and 20 bytes land at offsets 100
    // and 109 and the buffer grows to 130.
    if (bufferSize + field.PhysicalSize + 1 > kestrova::MaxRecordSize)
      RaiseCursorError(QORVEX_RECTOOBIG, field.Name.Get());
    field.Offset = static_cast<uint16_t>(bufferSize);
    bufferSize += field.PhysicalSize + 1;
  }
  // The cursor's members change only from here on, once each field has passed.
  FieldDefinitions = std::move(list);
  LogicalFieldCount = fieldCount;
  HasCalculatedFields = calculated;
  RecordBufferSize = static_cast<uint16_t>(bufferSize);
  // The current record's buffer has to grow along, or the calculated fields' offsets would lie
  // beyond its end.
  if (CurrentRecord) CurrentRecord->SetRecordSize(RecordBufferSize);
}

// Works directly on the field list the cursor already has, naming its own table as the origin of
// each field.
void TDataCursor::SetDefaultFieldMapping() {
  int32_t bufferSize = Table != nullptr ? Table->GetRecordSize() : RecordBufferSize;
  const TDataSession* session = Directory->Session;
  // In a server session the origin is given by database name; otherwise, also without a session,
  // by directory path.
  const std::string database = session != nullptr && session->ServerSession ? Directory->DatabaseName
                                                                              : Directory->DirectoryPath;
  bool calculated = false;
  for (TFieldDefinition& field : FieldDefinitions) {
    if (field.Calculated != 0) {
      calculated = true;
      if (bufferSize + field.PhysicalSize + 1 > kestrova::MaxRecordSize)
        RaiseCursorError(QORVEX_RECTOOBIG, field.Name.Get());
      field.Offset = static_cast<uint16_t>(bufferSize);
      bufferSize += field.PhysicalSize + 1;
    }
    // Table and field name are joined by a dot and cut to 100 characters together, so a long table
    // name can shorten the field's part.
    field.OriginName.Set((TableName + "." + field.Name.Get()).substr(0, MaxOriginLength));
    field.OriginFieldNo = field.FieldNo;
    field.OriginDatabase.Set(database.substr(0, MaxOriginLength));
  }
  HasCalculatedFields = calculated;
  RecordBufferSize = static_cast<uint16_t>(bufferSize);
  if (CurrentRecord) CurrentRecord->SetRecordSize(RecordBufferSize);
}
