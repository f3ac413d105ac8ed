// TDataCursor: restructuring a table, its data carried over and its losses reported. Three ways,
// the cheapest that serves: a full copy into a new table that then takes the old one's place,
// a rebuild of the changed indexes in place, or new definitions and header alone.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/blob_copy.h"
#include "db/engine/cursor/close_after_failure.h"
#include "db/engine/cursor/progress_report.h"
#include "db/engine/cursor/remote_items.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/engine/table_replacement.h"
#include "db/engine/table_settings.h"
#include "db/support/errors.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/word_lists.h"

namespace {

using TKey = std::array<uint8_t, kestrova::MaxKeySize>;

// The new table's settings as the caller gave them, after the structure checks.
struct TNewStructure : kestrova::TTableSettings {
  uint16_t FieldCount = 0;
  // The array stays the caller's; this holds only a pointer, so it must outlive the call. Each
  // entry's FieldNo is the number of the old field whose values it takes over.
  TFieldDefinition* Fields = nullptr;
  uint8_t IndexCount = 0;
  // Indexed by slot, also the caller's: 0 for the primary index, 1 to IndexCount for the others,
  // and the text index in its own slot. The full copy reads IndexSlotCount entries from it, so a
  // shorter array must not be given.
  TIndexDefinition* Indexes = nullptr;
  bool AllowNoPrimaryIndex = false;
  // RestructureTable fills this in after the open: a caller's -1 becomes the table's last record
  // ID, any other value is taken as given.
  int32_t LastAutoIncValue = -1;
  TLanguageStringList StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool NoBackup = false;
};

// The data-lost questions of one restructure. Without a callback nobody can agree to lose data:
// a dropped field goes on (dropping it is what the caller asked for), any other loss stops the
// restructure and leaves the table as it was.
class TLossQuestions {
 public:
  explicit TLossQuestions(TDataCursor& cursor) : FCursor(cursor) {}

  // Whether the restructure goes on after a loss of the cause.
  bool Ask(TDataLossCause cause, const std::string& context) {
    // Once the callback has asked not to be asked again, its last answer stands for every later
    // loss, whatever the cause.
    if (FStopAsking) return FContinue;
    // FStopAsking stays false on this path, so each loss is judged by its own cause: a dropped
    // field passes, and a later key violation in the same run still stops it.
    if (FCursor.DataLostCallback.Function == nullptr) {
      FContinue = cause == dlFieldDeletion;
      if (!FContinue) {
        // Kept so that the caller can undo its work first and only then raise the loss through
        // RaiseUnansweredLoss.
        FUnansweredCause = cause;
        FUnansweredContext = context;
      }
      return FContinue;
    }
    // The answer is reset to yes before each question, so an earlier answer does not carry over
    // and a callback that leaves it alone agrees to the loss.
    FContinue = true;
    FCursor.DoDataLost(static_cast<uint8_t>(cause), context, FContinue, FStopAsking);
    return FContinue;
  }

  bool StopAsking() const { return FStopAsking; }
  // The cause that stopped the restructure without anyone being asked.
  std::optional<TDataLossCause> UnansweredCause() const { return FUnansweredCause; }
  const std::string& UnansweredContext() const { return FUnansweredContext; }

 private:
  TDataCursor& FCursor;
  bool FContinue = true;
  bool FStopAsking = false;
  std::optional<TDataLossCause> FUnansweredCause;
  std::string FUnansweredContext;
};

// The engine's data-lost cause of an error met while a record was written.
TDataLossCause CauseOfWriteError(uint16_t code) {
  // The three validity errors share one cause; the exact code is kept apart as the write error, so
  // that RaiseUnansweredLoss can still tell a minimum from a maximum or a required field.
  switch (code) {
    case QORVEX_KEYVIOL:
      return dlKeyViolation;
    case QORVEX_MINVALERR:
    case QORVEX_MAXVALERR:
    case QORVEX_REQDERR:
      return dlValidityCheckFail;
    default:
      return dlUnknown;
  }
}

// The name that goes with the cause: an index for a key violation, a field for a failed validity
// check, nothing for the rest. RaiseUnansweredLoss puts it in the matching place of its error.
std::string ContextOfWriteError(const EQORVEXEngineError& error) {
  switch (CauseOfWriteError(error.ErrorCode)) {
    case dlKeyViolation:
      return error.ErrorIndex;
    case dlValidityCheckFail:
      return error.ErrorField;
    default:
      return {};
  }
}

// A text index counts as defined when it covers at least one field; an empty definition in the
// text slot means the table has none.
bool TextIndexDefined(const TIndexDefinition& definition) { return definition.KeyFieldCount != 0; }

// Finds where an old field went, as an index from 0, or -1 when it was dropped. With new fields
// whose FieldNo are 3 and 1, old field 3 gives 0, old field 1 gives 1 and old field 2 gives -1.
// Stored positions count from 1, so callers add one.
int32_t FindNewField(const TNewStructure& structure, uint16_t oldFieldNo) {
  for (int32_t i = 0; i < structure.FieldCount; ++i)
    if (structure.Fields[i].FieldNo == oldFieldNo) return i;
  return -1;
}


}  // namespace

// ---------------------------------------------------------------------------------------------
// The restructure's record copy and its work cursor.

namespace kestrova {

// Carries the records of an open old cursor into the open cursor of the new table.
class TRestructureCopy {
 public:
  TRestructureCopy(TDataCursor& oldCursor, TDataCursor& newCursor, const TNewStructure& structure,
                   TLossQuestions& questions)
      : FOld(oldCursor),
        FNew(newCursor),
        FStructure(structure),
        FQuestions(questions),
        FProgress(oldCursor, &TDataCursor::DoRestructureProgress) {
    // The old definitions are read once, in position order, so that entry i of FOldFields is the
    // field at position i + 1 for every record.
    TDataTable& table = *FOld.Table;
    for (int32_t position = 1; position <= table.GetFieldCount(); ++position) {
      TFieldDefinition field;
      table.GetFieldDefinitionByPos(position, field);
      FOldFields.push_back(field);
    }
  }

  // False when a question stopped the copy.
  bool Run() {
    // The walk goes by physical record number, from 1 to the last one used, so it meets deleted
    // records too; the status test below leaves them out.
    const int32_t total = FOld.GetPhysicalRecordsUsed();
    for (int32_t recordNumber = 1; recordNumber <= total; ++recordNumber) {
      TRecord* stored = nullptr;
      if (!FOld.GetRecord(recordNumber, false, TDataCursor::ForwardDirection, stored) || stored == nullptr)
        continue;
      // The record is copied out so that the cursor's own buffer can be given back before any
      // field is converted or any question is asked.
      std::vector<uint8_t> oldRecord(stored->GetRecordBufferPtr(),
                                     stored->GetRecordBufferPtr() + FOld.GetPhysicalRecordSize());
      FOld.PutRecord(stored);
      // Only the physical part was copied; the rest of the working buffer is filled with zeros up
      // to the size the cursor's record calls expect.
      oldRecord.resize(std::max<std::size_t>(oldRecord.size(), FOld.RecordBufferSize), 0);
      bool goOn = true;
      if (TDataCursor::GetRecordStatus(oldRecord.data()) == kestrova::RecordLive) goOn = CopyRecord(oldRecord);
      // Runs before the stop is acted on, so the old cursor's BLOBs opened for this record are
      // released whether the copy goes on or not.
      FOld.FreeAllBlobs();
      if (!goOn) return false;
      FProgress.Update(recordNumber, total);
    }
    return true;
  }

  // 100, unless that was the last figure reported.
  void FinishProgress() { FProgress.Finish(); }

  // Stays 0 when no record was appended; the caller takes the larger of this and the requested
  // last ID.
  int32_t HighestId() const { return FHighestId; }

 private:
  bool CopyRecord(std::vector<uint8_t>& oldRecord) {
    std::vector<uint8_t> newRecord(FNew.RecordBufferSize, 0);
    // Fields that no old field maps to keep what this sets, as do fields whose old value is null.
    FNew.InitRecord(newRecord.data());
    // Set only when an old field supplies the value of an auto-increment field; while it is empty,
    // Append uses the old record's ID.
    std::optional<int32_t> carriedId;
    for (std::size_t i = 0; i < FOldFields.size(); ++i) {
      const TFieldDefinition& oldField = FOldFields[i];
      const int32_t target = FindNewField(FStructure, oldField.FieldNo);
      bool goOn = true;
      if (target < 0) {
        // This is asked for each dropped field of each live record, until the callback asks to
        // stop being asked.
        goOn = FQuestions.Ask(dlFieldDeletion, oldField.Name.Get());
      } else {
        goOn = CarryField(static_cast<int32_t>(i) + 1, oldField, target, oldRecord, newRecord, carriedId);
      }
      if (!goOn) {
        // The append that would have taken over the new record's BLOBs will not happen, so those
        // already copied are released here.
        FNew.FreeAllBlobs();
        return false;
      }
    }
    return Append(oldRecord, newRecord, carriedId);
  }

  // The value of one old field into the new record; false when a question stopped the copy.
  bool CarryField(int32_t oldPosition, const TFieldDefinition& oldField, int32_t target,
                  std::vector<uint8_t>& oldRecord, std::vector<uint8_t>& newRecord,
                  std::optional<int32_t>& carriedId) {
    // The new cursor's definitions are in the order of the structure's fields, so the index from
    // FindNewField serves for both; calls that want a position get target + 1.
    const TFieldDefinition& newField = FNew.FieldDefinitions[static_cast<std::size_t>(target)];
    const std::string newName = newField.Name.Get();
    // ConvertExpression works in place, so this one buffer receives the old value and is then
    // turned into the new type.
    std::array<uint8_t, ConversionBufferSize> value{};
    bool isNull = false;
    if (oldField.DataType == dtBlob) {
      // For a BLOB this read serves only the null test; the contents travel from cursor to cursor
      // below.
      FOld.GetPhysicalField(oldPosition, oldRecord.data(), value.data(), isNull);
      if (isNull) return true;
      // A BLOB goes only into another BLOB. If the loss is accepted, the new field stays as
      // InitRecord left it and the record is still carried.
      if (newField.DataType != dtBlob) return FQuestions.Ask(dlFieldConversion, newName);
      // The new BLOB is freed by the append that posts it.
      kestrova::CopyBlobBetweenCursors(FOld, oldPosition, oldRecord.data(), FNew, target + 1, newRecord.data(),
                                       {.PhysicalNumbering = true, .TargetOpenMode = 2, .TargetAutoFree = true},
                                       newName);
      return true;
    }
    FOld.GetPhysicalField(oldPosition, oldRecord.data(), value.data(), isNull);
    if (kestrova::IsAutoIncField(newField)) {
      // The carried value becomes the record's ID: it must name one record only.
      int32_t id = 0;
      // Whatever the old type, the value is brought to a four-byte integer, the form of a record
      // ID. A null skips the conversion and counts as not converted.
      bool converted = !isNull && ConvertExpression(oldField.DataType, oldField.PhysicalSize,
                                                    oldField.PhysicalDecimals, dtInteger, 4, 0, value.data());
      if (converted) std::memcpy(&id, value.data(), sizeof(id));
      // An ID must be above zero and not yet taken in this copy. If two records both hold 5, the
      // first becomes record 5 and the second raises the question; when it is accepted, that
      // record goes on with its old ID.
      if (!converted || id <= 0 || FUsedIds.count(id) != 0) {
        // The record keeps its own ID, which the append refuses if another record has it.
        return FQuestions.Ask(dlFieldConversion, newName);
      }
      // The value is not put into the field here: it reaches the new record as its ID, in Append.
      carriedId = id;
      return true;
    }
    if (isNull) return true;
    // Sizes and decimals go in with the types, so the same call also handles a field that keeps
    // its type but changes its length or precision.
    if (!ConvertExpression(oldField.DataType, oldField.PhysicalSize, oldField.PhysicalDecimals, newField.DataType,
                           newField.PhysicalSize, newField.PhysicalDecimals, value.data())) {
      if (!FQuestions.Ask(dlFieldConversion, newName)) return false;
      // Clears whatever the failed conversion left in the buffer, since a type other than text is
      // stored from it just below.
      value.fill(0);
      // A text that could not be carried stays empty (null); other types take zero.
      if (newField.DataType == dtString) return true;
    }
    FNew.InternalPutField(newField, newRecord.data(), value.data(), false, false);
    return true;
  }

  // Appends the new record; false when a question stopped the copy.
  bool Append(const std::vector<uint8_t>& oldRecord, std::vector<uint8_t>& newRecord,
              std::optional<int32_t> carriedId) {
    // A carried auto-increment value wins over the record's old ID: an old record 7 whose field
    // held 12 is appended as 12, and without a carried value it stays 7.
    const int32_t id = carriedId.value_or(TDataCursor::GetRecordID(oldRecord.data()));
    TDataCursor::PutRecordID(newRecord.data(), id);
    try {
      FNew.AppendRecord(newRecord.data(), false);
    } catch (const EQORVEXEngineError& error) {
      // The refused record's BLOBs are released before the question, so they cannot be left over
      // for the next record.
      FNew.FreeAllBlobs();
      if (!FQuestions.Ask(CauseOfWriteError(error.ErrorCode), ContextOfWriteError(error))) {
        // Noted only when the copy stops here; a refused record whose loss was accepted is left
        // out, and the copy goes on with the next one.
        FLastWriteError = error.ErrorCode;
        return false;
      }
      return true;
    }
    // The ID is read back from the buffer after the append, so the set and the highest value
    // follow what the record holds then. Refused records never get here, so their IDs stay free.
    const int32_t stored = TDataCursor::GetRecordID(newRecord.data());
    FUsedIds.insert(stored);
    FHighestId = std::max(FHighestId, stored);
    return true;
  }

 public:
  // Zero unless an append stopped the copy; a stop at a dropped field or a failed conversion
  // leaves it at zero.
  uint16_t LastWriteError() const { return FLastWriteError; }

 private:
  TDataCursor& FOld;
  TDataCursor& FNew;
  const TNewStructure& FStructure;
  TLossQuestions& FQuestions;
  std::vector<TFieldDefinition> FOldFields;
  // The IDs of the records appended so far, against which carried auto-increment values are
  // checked for repeats.
  std::set<int32_t> FUsedIds;
  int32_t FHighestId = 0;
  uint16_t FLastWriteError = 0;
  TProgressReport FProgress;
};

}  // namespace kestrova

namespace {

using kestrova::TRestructureCopy;

// The full-text parameters the new table takes: the given ones where given, else the table's.
void ChooseTextParams(TDataCursor& cursor, TNewStructure& structure, const TLanguageStringList* stopWords,
                      const TCharSet& spaceChars, const TCharSet& includeChars, bool& changed) {
  // Language, sorting and the rule for duplicates are set before any word goes in, so the words
  // are ordered and repeats dropped as they are added.
  structure.StopWords.SetLanguage(structure.LanguageID, structure.SortID);
  structure.StopWords.SetSorted(true);
  structure.StopWords.SetDuplicates(dupIgnore);
  // Must come before the cursor's stop words and character sets are read, both as fallbacks and
  // for the comparison at the end.
  cursor.GetTextIndexParams();
  // A null list keeps the table's words, whereas an empty list is a real request for none.
  structure.StopWords.AddStrings(stopWords != nullptr ? *stopWords : cursor.StopWords);
  // A set without characters counts as not given, so passing one keeps the table's own set.
  structure.SpaceChars = spaceChars != TCharSet{} ? spaceChars : cursor.SpaceChars;
  structure.IncludeChars = includeChars != TCharSet{} ? includeChars : cursor.IncludeChars;
  // Compares what was chosen with what the table has, so giving the same parameters again does not
  // count as a change.
  changed = !CompareTStrings(structure.LanguageID, structure.SortID, &structure.StopWords, &cursor.StopWords) ||
            structure.SpaceChars != cursor.SpaceChars || structure.IncludeChars != cursor.IncludeChars;
}

// True when nothing would be passed on; the full copy then hands CreateTable a null list and empty
// sets.
bool DefaultTextParams(const TNewStructure& structure) {
  return structure.StopWords.Count() == 0 && structure.SpaceChars == TCharSet{} &&
         structure.IncludeChars == TCharSet{};
}

enum class TRestructureWay { FullCopy, IndexRebuild, HeaderOnly };

// Tests run from the dearest way to the cheapest, and the first difference decides. Each later
// test may therefore rely on the earlier ones having found no change, such as equal field counts
// before the fields are compared one by one.
TRestructureWay ChooseWay(TDataCursor& cursor, const TNewStructure& structure, bool textParamsChanged) {
  TDataTable& table = *cursor.Table;
  if (structure.Encrypted != table.GetEncrypted() || structure.BlobBlockSize != table.GetBlobBlockSize() ||
      structure.LanguageID != table.GetLanguageID() || structure.SortID != table.GetSortID() ||
      structure.FieldCount != table.GetFieldCount())
    return TRestructureWay::FullCopy;
  for (int32_t position = 1; position <= structure.FieldCount; ++position) {
    TFieldDefinition current;
    table.GetFieldDefinitionByPos(position, current);
    if (TDataCursor::FieldDefinitionHasChanged(current, structure.Fields[position - 1]))
      return TRestructureWay::FullCopy;
  }
  // With the counts equal from here on, the slot loop below can run to the new count and read both
  // sides.
  if (structure.IndexCount != table.GetIndexCount() || textParamsChanged) return TRestructureWay::IndexRebuild;
  const bool hasPrimary = !table.GetNoPrimaryIndex();
  // Slot 0 is skipped below when the table has no primary index, so a primary index being added
  // has to be caught here.
  if (!hasPrimary && structure.Indexes[0].KeyFieldCount != 0) return TRestructureWay::IndexRebuild;
  for (int32_t slot = 0; slot <= structure.IndexCount; ++slot) {
    if (slot == 0 && !hasPrimary) continue;
    TIndexDefinition current;
    table.GetIndexDefinition(slot, current);
    if (cursor.IndexDefinitionHasChanged(current, structure.Indexes[slot], structure.FieldCount, structure.Fields))
      return TRestructureWay::IndexRebuild;
  }
  TIndexDefinition currentText;
  table.GetIndexDefinition(kestrova::TextIndexSlot, currentText);
  // The text index is compared with the fixed text key size instead of the one stored in the slot.
  currentText.KeySize = kestrova::TextKeySize;
  // The slot keeps its own compression whatever the caller's definition says.
  currentText.Compression = structure.Indexes[kestrova::TextIndexSlot].Compression;
  if (cursor.IndexDefinitionHasChanged(currentText, structure.Indexes[kestrova::TextIndexSlot],
                                       structure.FieldCount, structure.Fields))
    return TRestructureWay::IndexRebuild;
  return TRestructureWay::HeaderOnly;
}

// Stores the new field definitions by position, the index definitions of slots 0 to the index
// count (keeping each slot's pages) and the header's texts and numbers.
void StoreDefinitionsAndHeader(TDataCursor& cursor, const TNewStructure& structure, int32_t lastAutoInc) {
  TDataTable& table = *cursor.Table;
  for (int32_t position = 1; position <= structure.FieldCount; ++position) {
    table.UpdateFieldDefinitionByPos(position, structure.Fields[position - 1]);
  }
  // Slot 0 is included even when there is no primary index; the text slot lies outside this range
  // and is not touched here.
  for (int32_t slot = 0; slot <= structure.IndexCount; ++slot) {
    TIndexDefinition definition = structure.Indexes[slot];
    // Key fields end at the first zero. They arrive as field numbers and are stored as positions:
    // with new fields whose FieldNo are 3 and 1, a key on field 3 is stored as 1 and a key on
    // field 1 as 2.
    for (std::size_t i = 0; i < kestrova::MaxKeyFields && definition.KeyFields[i] != 0; ++i) {
      const int32_t position = FindNewField(structure, definition.KeyFields[i]);
      if (position >= 0) definition.KeyFields[i] = static_cast<uint16_t>(position + 1);
    }
    // Name and key fields are laid over the slot's current definition, so its pages and everything
    // else in it survive the update.
    TIndexDefinition current;
    table.GetIndexDefinition(slot, current);
    current.Name = definition.Name;
    current.KeyFields = definition.KeyFields;
    table.UpdateIndexDefinition(slot, current);
  }
  // The last ID can be raised but never lowered: asking for 50 on a table whose last ID is 80
  // stores 80, since a lower figure could hand out an ID already in use.
  const int32_t lastId = std::max(lastAutoInc, table.GetLastRecordID());
  cursor.UpdateDataHeader(structure.Password, structure.Description, lastId, structure.UserMajorVersion,
                          structure.UserMinorVersion);
}

// The work database of the new table: in memory under the process's id for an in-memory table,
// otherwise the session's private directory.
TDataDirectory* OpenWorkDirectory(TDataDirectory& directory, bool inMemory) {
  TDataSession* session = directory.Session;
  // Without a session there is no work database; the caller then builds the new table in the
  // cursor's own directory.
  if (session == nullptr) return nullptr;
  if (inMemory) {
    std::string processId;
    session->DoGetProcessID(processId);
    return session->OpenDataDirectory(TDataDirectory::MemoryDatabaseName, processId, true);
  }
  return session->OpenDataDirectory({}, session->GetPrivateDirectory(), true);
}

}  // namespace

// Raises the loss that stopped a restructure nobody could be asked about; the table is as it was.
[[noreturn]] void RaiseUnansweredLoss(TDataCursor& cursor, TDataLossCause cause, const std::string& context,
                                      uint16_t writeError) {
  const std::string database = cursor.Directory->GetProperDataDirectoryName();
  // The context is passed as a field name for conversion and validity losses and as an index name
  // for a key violation. The stop's own error code is preferred where there is one, with a general
  // code where writeError is zero.
  switch (cause) {
    case dlFieldConversion:
      RaiseError(QORVEX_INVALIDFLDTYPE, {}, {}, database, cursor.TableName, context, {},
                 "a value cannot be carried over; the table is unchanged");
    case dlKeyViolation:
      RaiseError(QORVEX_KEYVIOL, {}, {}, database, cursor.TableName, {}, context);
    case dlValidityCheckFail:
      RaiseError(writeError != 0 ? writeError : QORVEX_REQDERR, {}, {}, database, cursor.TableName, context);
    default:
      RaiseError(writeError != 0 ? writeError : QORVEX_OSUNKNOWN, {}, {}, database, cursor.TableName, {}, {},
                 "a record cannot be carried over; the table is unchanged");
  }
}

// Deletes a table the restructure made and no longer needs; never raises.
void DropWorkTable(TDataDirectory& directory, const std::string& name, bool inMemory) {
  // Errors are swallowed because this also runs while another error is being handled, and that one
  // is what the caller has to see.
  try {
    directory.DeleteDataTable(name, inMemory);
  } catch (...) {
  }
}

// The full copy: a new table built in the work database, the records carried over, and the new
// table's files put in the old one's place only once it is complete. The cursor is closed at the
// end.
void RestructureByCopy(TDataCursor& cursor, TNewStructure& structure) {
  TDataSession* session = cursor.Directory->Session;
  TDataDirectory* work = OpenWorkDirectory(*cursor.Directory, cursor.InMemory);
  TDataDirectory& workDirectory = work != nullptr ? *work : *cursor.Directory;
  bool passwordAdded = false;
  std::string newName;
  bool created = false;
  // Undoes only what this call did: a password the session already had stays, and the directory is
  // closed only if it was opened here. Every way out runs it exactly once.
  auto cleanUp = [&] {
    if (passwordAdded) session->DeletePassword(structure.Password);
    if (work != nullptr) session->CloseDataDirectory(work, true);
  };
  try {
    TLossQuestions questions(cursor);
    bool completed = false;
    uint16_t writeError = 0;
    {
      // The new cursor lives in a block of its own, so it is closed and gone before the files are
      // moved or deleted.
      TDataCursor fresh(&workDirectory);
      newName = workDirectory.GetTempDataTableName(cursor.InMemory);
      fresh.SetTableName(newName);
      fresh.SetExclusive(true);
      fresh.SetInMemory(cursor.InMemory);
      // CreateTable gets copies of the definitions, because the record copy still needs the old
      // field numbers in structure.Fields to find where each value goes.
      std::vector<TFieldDefinition> fields(structure.Fields, structure.Fields + structure.FieldCount);
      std::vector<TIndexDefinition> indexes(structure.Indexes, structure.Indexes + kestrova::IndexSlotCount);
      const bool defaults = DefaultTextParams(structure);
      // Set before the creation, so that a table left half made by a failure is dropped too.
      created = true;
      fresh.CreateTable(structure.LanguageID, structure.SortID, structure.UserMajorVersion,
                        structure.UserMinorVersion, structure.Encrypted, structure.Password, structure.Description,
                        structure.BlobBlockSize, structure.FieldCount, fields.data(), structure.IndexCount,
                        indexes.data(), structure.AllowNoPrimaryIndex, defaults ? nullptr : &structure.StopWords,
                        defaults ? TCharSet{} : structure.SpaceChars, defaults ? TCharSet{} : structure.IncludeChars,
                        true);
      // The new table is opened through the session, which must know the password of an encrypted
      // table. It is added only when missing, and cleanUp then takes it away again.
      if (structure.Encrypted && session != nullptr && !session->CheckForPassword(structure.Password)) {
        session->AddPassword(structure.Password);
        passwordAdded = true;
      }
      fresh.Restructuring = true;
      fresh.OpenCursor();
      // Carried records bring their own IDs, so the new table must not number them itself while
      // the copy runs.
      fresh.SetSuppressAutoIncValues(true);
      fresh.SetIndexPos(TDataCursor::PhysicalOrderPosition);
      TRestructureCopy copy(cursor, fresh, structure, questions);
      completed = copy.Run();
      // Taken now because the copy object ends with this block, while the error is raised only
      // after both tables are closed.
      writeError = copy.LastWriteError();
      copy.FinishProgress();
      if (completed) {
        fresh.ResetFieldNumbers();
        // Later appends never hand out an ID a carried record holds.
        fresh.SetNextFreeRecordID(std::max(structure.LastAutoIncValue, copy.HighestId()));
      }
      fresh.CloseCursor(false);
    }
    // The old table is closed whether or not the copy finished: its files cannot be replaced while
    // it is open, and the caller expects a closed cursor.
    cursor.CloseCursor(false);
    if (completed) {
      // Backups are kept unless the caller declined them; an in-memory table gets none.
      kestrova::ReplaceTableFiles(cursor.Directory->DirectoryPath + cursor.TableName,
                                  workDirectory.DirectoryPath + newName, cursor.InMemory,
                                  !structure.NoBackup && !cursor.InMemory, cursor.Directory->GetForcedFlushes());
    } else {
      DropWorkTable(workDirectory, newName, cursor.InMemory);
    }
    // By now the new files have either taken the table's place or been dropped, so the error
    // raised below must not drop them again. If the replacement itself fails, this line is not
    // reached and the handler removes the work table.
    created = false;
    // When the callback was asked and said no, there is no unanswered cause and the call ends
    // without an error, the old table still in place.
    if (!completed && questions.UnansweredCause())
      RaiseUnansweredLoss(cursor, *questions.UnansweredCause(), questions.UnansweredContext(), writeError);
  } catch (...) {
    // The drop comes before cleanUp, which closes the directory it needs.
    if (created) DropWorkTable(workDirectory, newName, cursor.InMemory);
    cleanUp();
    throw;
  }
  cleanUp();
}

// The definition of a slot with its key fields named by their new positions, as the table
// stores them.
TIndexDefinition MappedIndex(const TNewStructure& structure, int32_t slot) {
  // Works on a copy: the structure keeps its field numbers, which the later comparisons and
  // StoreDefinitionsAndHeader still read.
  TIndexDefinition definition = structure.Indexes[slot];
  for (std::size_t i = 0; i < kestrova::MaxKeyFields && definition.KeyFields[i] != 0; ++i) {
    const int32_t position = FindNewField(structure, definition.KeyFields[i]);
    if (position >= 0) definition.KeyFields[i] = static_cast<uint16_t>(position + 1);
  }
  return definition;
}

// The slots whose keys a record needs, in order; slot 0 only with a primary index.
std::vector<uint8_t> KeySlotsOf(TDataCursor& cursor) {
  // The text slot is not part of this list; callers deal with the text index separately.
  std::vector<uint8_t> slots;
  if (!cursor.GetNoPrimaryIndex()) slots.push_back(kestrova::PrimaryIndexSlot);
  for (int32_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) slots.push_back(static_cast<uint8_t>(slot));
  return slots;
}

// Installs the changed definitions, marking the slots to build, as the new structure asks.
void InstallIndexDefinitions(TDataCursor& cursor, const TNewStructure& structure, bool textParamsChanged,
                             std::array<bool, kestrova::IndexSlotCount>& marked) {
  TDataTable& table = *cursor.Table;
  // Read before any change, because the surplus and new slots below are both measured against the
  // old count.
  const int32_t current = table.GetIndexCount();
  // Surplus slots go from the top down, so removing one does not shift those still to be removed:
  // from 5 indexes to 3, slot 5 goes first and then slot 4.
  for (int32_t slot = current; slot > structure.IndexCount; --slot)
    cursor.DeleteIndexByPos(static_cast<uint8_t>(slot), true);
  // The count is raised before the new slots are defined. From 2 indexes to 4, slots 4 and 3 are
  // then set and marked for building.
  if (structure.IndexCount > current) cursor.SetIndexCount(structure.IndexCount);
  for (int32_t slot = structure.IndexCount; slot > current; --slot) {
    cursor.SetIndexDefinition(static_cast<uint8_t>(slot), MappedIndex(structure, slot));
    marked[static_cast<std::size_t>(slot)] = true;
  }
  // These are the slots present both before and after, and only those whose definition differs are
  // cleared and built again; the rest keep their keys.
  for (int32_t slot = 0; slot <= std::min(current, static_cast<int32_t>(structure.IndexCount)); ++slot) {
    TIndexDefinition now;
    table.GetIndexDefinition(slot, now);
    const TIndexDefinition& wanted = structure.Indexes[slot];
    bool changed = false;
    bool wantsIndex = true;
    if (slot == kestrova::PrimaryIndexSlot) {
      const bool hasPrimary = !table.GetNoPrimaryIndex();
      wantsIndex = wanted.KeyFieldCount != 0;
      // The primary index has changed when it appears or disappears, or when it is there before
      // and after with another definition.
      changed = hasPrimary != wantsIndex ||
                (wantsIndex && cursor.IndexDefinitionHasChanged(now, wanted, structure.FieldCount, structure.Fields));
    } else {
      changed = cursor.IndexDefinitionHasChanged(now, wanted, structure.FieldCount, structure.Fields);
    }
    if (!changed) continue;
    // A primary index that is being removed is cleared but not marked, since there is nothing to
    // build for it.
    marked[static_cast<std::size_t>(slot)] = wantsIndex;
    cursor.DeleteIndexByPos(static_cast<uint8_t>(slot), false);
    cursor.SetIndexDefinition(static_cast<uint8_t>(slot), MappedIndex(structure, slot));
    if (slot == kestrova::PrimaryIndexSlot) table.SetNoPrimaryIndex(!wantsIndex);
  }
  TIndexDefinition text;
  table.GetIndexDefinition(kestrova::TextIndexSlot, text);
  text.KeySize = kestrova::TextKeySize;
  text.Compression = structure.Indexes[kestrova::TextIndexSlot].Compression;
  if (textParamsChanged || cursor.IndexDefinitionHasChanged(text, structure.Indexes[kestrova::TextIndexSlot],
                                                            structure.FieldCount, structure.Fields)) {
    // Changed parameters force the text index to be emptied even if its definition is the same,
    // and it is built again only if the new structure has one.
    marked[kestrova::TextIndexSlot] = TextIndexDefined(structure.Indexes[kestrova::TextIndexSlot]);
    cursor.DeleteIndexByPos(kestrova::TextIndexSlot, false);
    cursor.SetIndexDefinition(kestrova::TextIndexSlot, MappedIndex(structure, kestrova::TextIndexSlot));
    cursor.SetTextIndexParams(&structure.StopWords, structure.SpaceChars, structure.IncludeChars);
  }
  cursor.SetIndexCount(structure.IndexCount);
}

// A record the rebuild leaves out, and the slot that refused it (255: another error).
struct TRefusedRecord {
  // A copy of the record as it was read, which RemoveDuplicateRecord later works on and writes
  // back.
  std::vector<uint8_t> Record;
  uint8_t Slot = 0;
};

// Adds every live record's keys to the marked slots. A record a slot refuses receives none of
// them and is taken out once the rebuild is complete. False when a question stopped it.
bool AddMarkedKeys(TDataCursor& cursor, const std::array<bool, kestrova::IndexSlotCount>& marked,
                   TLossQuestions& questions, std::vector<TRefusedRecord>& refused, uint16_t& writeError) {
  // Of the slots the table now has, only the marked ones are filled; the untouched indexes already
  // hold their keys.
  std::vector<uint8_t> slots;
  for (uint8_t slot : KeySlotsOf(cursor))
    if (marked[slot]) slots.push_back(slot);
  const bool text = marked[kestrova::TextIndexSlot];
  // Nothing to build, as when indexes were only dropped: the records need not be read at all.
  if (slots.empty() && !text) return true;
  const int32_t total = cursor.GetPhysicalRecordsUsed();
  kestrova::TProgressReport progress(cursor, &TDataCursor::DoRestructureProgress);
  TKey key{};
  for (int32_t recordNumber = 1; recordNumber <= total; ++recordNumber) {
    TRecord* stored = nullptr;
    if (!cursor.GetRecord(recordNumber, false, TDataCursor::ForwardDirection, stored) || stored == nullptr) continue;
    std::vector<uint8_t> record(stored->GetRecordBufferPtr(), stored->GetRecordBufferPtr() + cursor.RecordBufferSize);
    cursor.PutRecord(stored);
    if (TDataCursor::GetRecordStatus(record.data()) != kestrova::RecordLive) continue;
    // Stands for no particular slot until a key check fails, so an error of another kind is not
    // blamed on an index.
    uint8_t refusing = TDataCursor::PhysicalOrderPosition;
    try {
      // All marked slots are checked before any key is added, so a violation in the last one
      // leaves nothing in the first. Records come in physical order: if 3 and 8 share a unique
      // key, 3 keeps it and 8 is refused.
      for (uint8_t slot : slots) {
        cursor.InternalSetIndexPos(slot);
        cursor.GetKeyValues(record.data(), key.data(), record.data());
        if (cursor.CheckForKeyViolation(key.data())) {
          refusing = slot;
          // Raising here sends the violation through the same handler as any other engine error,
          // where the question is asked.
          cursor.RaiseKeyViolationError();
        }
      }
      for (uint8_t slot : slots) {
        cursor.InternalSetIndexPos(slot);
        cursor.GetKeyValues(record.data(), key.data(), record.data());
        cursor.AddIndexKey(key.data(), recordNumber);
      }
      if (text) cursor.CreateTextIndexes(record.data());
    } catch (const EQORVEXEngineError& error) {
      if (!questions.Ask(CauseOfWriteError(error.ErrorCode), ContextOfWriteError(error))) {
        writeError = error.ErrorCode;
        return false;
      }
      // The record is only noted: it stays in the table until every index is built, so a later
      // stop has no deleted record to bring back.
      refused.push_back({std::move(record), refusing});
    }
    progress.Update(recordNumber, total);
  }
  progress.Finish();
  return true;
}

// The index rebuild in place: the index file is backed up first and comes back when the rebuild
// stops. Refused records leave the table only after every index is complete.
void RestructureIndexes(TDataCursor& cursor, const TNewStructure& structure, bool textParamsChanged) {
  TDataTable& table = *cursor.Table;
  // Read before the definitions are installed, since that changes whether the table has a primary
  // index.
  const bool hadPrimary = !table.GetNoPrimaryIndex();
  // Taken before the first change and outside the try block: if the backup itself fails, there is
  // nothing to restore.
  cursor.InternalBackupIndex();
  TLossQuestions questions(cursor);
  std::vector<TRefusedRecord> refused;
  uint16_t writeError = 0;
  bool completed = false;
  try {
    std::array<bool, kestrova::IndexSlotCount> marked{};
    InstallIndexDefinitions(cursor, structure, textParamsChanged, marked);
    // A table without records has no keys to add, so its rebuild is complete as soon as the
    // definitions are in place.
    completed = table.GetActualRecordCount() == 0 || AddMarkedKeys(cursor, marked, questions, refused, writeError);
    if (completed) {
      // Needed only when the table gains a primary index, and done before the refused records are
      // deleted below.
      if (!hadPrimary && !table.GetNoPrimaryIndex()) cursor.ChainDeletedRecords();
      for (TRefusedRecord& record : refused) cursor.RemoveDuplicateRecord(record.Record.data(), record.Slot);
      // Names, key positions and the header are stored only once the keys are in and the refused
      // records are out; the flush after it writes all of it together.
      StoreDefinitionsAndHeader(cursor, structure, structure.LastAutoIncValue);
      cursor.FlushBuffers(true, false, true, true, true);
    }
  } catch (...) {
    // The restore has a handler of its own, so a second failure cannot replace the error that is
    // rethrown below.
    try {
      cursor.InternalRestoreIndex(false, true);
      cursor.FreeBuffers(false, true);
    } catch (...) {
      // The rebuild's error is the one to report.
    }
    throw;
  }
  if (completed) {
    // The first argument says that the rebuilt index stands; on the paths where the rebuild
    // stopped it is false and the backup comes back.
    cursor.InternalRestoreIndex(true, structure.NoBackup);
    return;
  }
  cursor.InternalRestoreIndex(false, true);
  cursor.FreeBuffers(false, true);
  // A loss the callback declined leaves no cause here, so the method returns normally with the old
  // indexes restored, and RestructureTable closes the cursor.
  if (questions.UnansweredCause())
    RaiseUnansweredLoss(cursor, *questions.UnansweredCause(), questions.UnansweredContext(), writeError);
}

// ---------------------------------------------------------------------------------------------
// The three ways.

void TDataCursor::RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                   uint16_t userMinorVersion, bool encrypted, const std::string& password,
                                   const std::string& description, uint16_t blobBlockSize, uint16_t fieldCount,
                                   TFieldDefinition* fields, uint8_t indexCount, TIndexDefinition* indexes,
                                   bool allowNoPrimaryIndex, int32_t lastAutoIncValue,
                                   const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                   const TCharSet& includeChars, bool noBackup, bool reportProgress,
                                   bool reportDataLoss) {
  if (GetIsRemote()) {
    // The server restructures; its progress and data-lost questions come as callbacks.
    TDataSession& session = RemoteSession();
    const kestrova::TRemoteStructure structure{languageId, sortId,     userMajorVersion, userMinorVersion,
                                              encrypted,  password,   description,      blobBlockSize,
                                              fieldCount, fields,     indexCount,       indexes};
    // The server reads these values one after another, so their order and types are part of the
    // request and must not change on one side alone.
    SendCursorRequest(REQUEST_RESTRUCTURETABLE, [&] {
      kestrova::PackRemoteText(session, TableName);
      kestrova::PackRemoteFlag(session, InMemory);
      kestrova::PackRemoteStructure(*this, session, structure, stopWords, spaceChars, includeChars);
      kestrova::PackRemoteFlag(session, allowNoPrimaryIndex);
      // A -1 is sent as it is: here it is not turned into the table's last ID, as the local path
      // does.
      session.Pack(&lastAutoIncValue, sizeof(lastAutoIncValue));
      for (const bool flag : {noBackup, reportProgress, reportDataLoss}) kestrova::PackRemoteFlag(session, flag);
    });
    return;
  }
  // The method opens and closes the table itself, so it must start closed; these checks and the
  // structure check all come before the open, and a refusal leaves nothing to undo.
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  CheckNotInTransaction();
  VerifyStructureInformation(languageId, sortId, encrypted, password, blobBlockSize, lastAutoIncValue, fieldCount,
                             fields, indexCount, indexes, allowNoPrimaryIndex, false);
  TNewStructure structure;
  structure.LanguageID = languageId;
  structure.SortID = sortId;
  structure.UserMajorVersion = userMajorVersion;
  structure.UserMinorVersion = userMinorVersion;
  structure.Encrypted = encrypted;
  structure.Password = password;
  structure.Description = description;
  structure.BlobBlockSize = blobBlockSize;
  structure.FieldCount = fieldCount;
  structure.Fields = fields;
  structure.IndexCount = indexCount;
  structure.Indexes = indexes;
  structure.AllowNoPrimaryIndex = allowNoPrimaryIndex;
  structure.NoBackup = noBackup;
  OpenCursor();
  try {
    // Inside the try block, so that a table refused here is closed again by the handler below.
    CheckNoRepairNeeded();
    structure.LastAutoIncValue = lastAutoIncValue == -1 ? GetLastRecordID() : lastAutoIncValue;
    bool textParamsChanged = false;
    // Needs the open table and the structure's language and sort order, and must come before
    // ChooseWay, which treats changed parameters as a reason to rebuild the indexes.
    ChooseTextParams(*this, structure, stopWords, spaceChars, includeChars, textParamsChanged);
    switch (ChooseWay(*this, structure, textParamsChanged)) {
      case TRestructureWay::FullCopy:
        RestructureByCopy(*this, structure);
        // The full copy has already closed the cursor; the other two ways leave it open and reach
        // the close at the end.
        return;
      case TRestructureWay::IndexRebuild:
        RestructureIndexes(*this, structure, textParamsChanged);
        break;
      case TRestructureWay::HeaderOnly:
        StoreDefinitionsAndHeader(*this, structure, structure.LastAutoIncValue);
        break;
    }
  } catch (...) {
    kestrova::CloseAfterFailure(*this);
    throw;
  }
  CloseCursor(false);
}

// ---------------------------------------------------------------------------------------------
// A record an index rebuild refused.

void TDataCursor::RemoveDuplicateRecord(uint8_t* record, uint8_t slot) {
  const int32_t recordNumber = GetRecordNo(record);
  TKey key{};
  for (uint8_t keySlot : KeySlotsOf(*this)) {
    // In the refusing slot the key belongs to the record that got there first, so it must stay.
    // When no key slot refused the record, none is skipped here.
    if (keySlot == slot) continue;
    InternalSetIndexPos(keySlot);
    GetKeyValues(record, key.data(), record);
    // A rebuilt slot never received the refused record's key.
    if (VerifyIndexKey(key.data(), recordNumber)) RemoveIndexKey(key.data());
  }
  TIndexDefinition text;
  GetIndexDefinition(TextIndexPosition, text);
  // The text entries are removed only if the record has them, and not when the text index itself
  // is the slot named as refusing.
  if (slot != TextIndexPosition && TextIndexDefined(text) && VerifyTextIndexes(record)) RemoveTextIndexes(record);
  InternalSetIndexPos(DeletedIndexPosition);
  TKey liveKey{};
  TKey deletedKey{};
  // The deleted index is updated by swapping one key for another, so both are built from the same
  // record: one with the live status, one with the deleted status. The status is set back to live
  // before the next steps.
  GetDeletedKeyValues(record, liveKey.data(), record);
  PutRecordStatus(record, kestrova::RecordDeleted);
  GetDeletedKeyValues(record, deletedKey.data(), record);
  PutRecordStatus(record, kestrova::RecordLive);
  UpdateIndexKey(liveKey.data(), deletedKey.data(), recordNumber);
  // Goes down by one for each refused record, so the count matches the live records that are left.
  DecActualRecordCount();
  // The BLOB steps work on this copy of the record, so they must be finished before it is written
  // over the stored one below.
  if (GetBlobFieldCount() > 0) {
    DeleteAllBlobs(record);
    UpdateBlobSignatures(record, true);
    FlushBlobBuffers();
    UpdateBlobBlocks(record, true);
    FreeAllBlobs(false, false);
    ReleaseReplacedBlobs();
  }
  TRecord* stored = nullptr;
  // The stored record is fetched only now, after the index and BLOB work; if it cannot be had, the
  // error reaches RestructureIndexes, which brings the old index file back.
  if (!GetRecord(recordNumber, false, ForwardDirection, stored)) RaiseCursorError(QORVEX_LOCKTIMEOUT);
  // Only the physical part goes back, since the working buffer may be longer than what the table
  // stores.
  std::memcpy(stored->GetRecordBufferPtr(), record, static_cast<std::size_t>(GetPhysicalRecordSize()));
  SetNextFreeRecord(*stored);
  // The record is marked as changed before it is given back, so that its new contents count as
  // something to write.
  stored->Modified = true;
  PutRecord(stored);
}
