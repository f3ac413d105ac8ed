// The repair of the data and index files' headers that table verification and repair run: each
// walks the rules of the header checks, logs every fault through the cursor and, unless it only
// verifies, corrects what can be corrected. Also the version rule of the repair open.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/header_rules.h"
#include "db/engine/index_file.h"
#include "db/engine/index_keys.h"
#include "db/engine/page.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"
#include "db/support/file_handler.h"
#include "db/support/os_layer.h"

using namespace kestrova;

namespace {

constexpr char InTableHeader[] = " in table header";
constexpr char InTableHeaderFixed[] = " in table header, error fixed";
constexpr char InTableHeaderNotFixable[] = " in table header, error cannot be fixed";
constexpr char ErrorFixed[] = ", error fixed";

// The findings of one header: each goes to the cursor's repair log and makes the header unsound.
class THeaderLog {
 public:
  THeaderLog(TDataCursor* cursor, bool verifyOnly) : FCursor(cursor), VerifyOnly(verifyOnly) {}

  void Report(const std::string& text) {
    FSound = false;
    if (FCursor != nullptr) FCursor->DoRepairLog(text);
  }
  // The text with the ending of the mode: verifying, or repairing.
  void Report(const std::string& text, const std::string& verifying, const std::string& repairing) {
    Report(text + (VerifyOnly ? verifying : repairing));
  }
  // A fault that needs no line of its own.
  void MarkUnsound() { FSound = false; }
  bool Sound() const { return FSound; }

 private:
  TDataCursor* FCursor;
  bool FSound = true;

 public:
  const bool VerifyOnly;
};

std::string CutName(std::string name) {
  if (name.size() > static_cast<std::size_t>(MaxHeaderNameLength)) name.resize(MaxHeaderNameLength);
  return name;
}

// Puts "_" in front of the name until no other entry's trimmed name equals it (at most a
// name's length of tries: a name of 30 "_" is taken by no sound entry). taken(name) tells
// whether another entry holds it.
template <typename TTaken>
std::string UnderscoredName(std::string name, TTaken taken) {
  name = CutName("_" + name);
  for (int32_t tries = 0; tries < MaxHeaderNameLength && taken(name); ++tries) name = CutName("_" + name);
  return name;
}

// Whether the stored offsets and record size describe a record on their own: the fields that
// are not the auto-increment field one after another from byte 9, each taking at least a value
// byte and its null byte, up to the record size, and the records area a whole number of
// records. Then a type or size byte that disagrees is what is damaged, not the offsets.
bool StoredLayoutHolds(const std::vector<TFieldDefinition>& fields, int32_t recordSize, int64_t recordsBytes) {
  if (recordSize < FirstFieldOffset || recordSize > MaxRecordSize || recordsBytes < 0 ||
      recordsBytes % recordSize != 0)
    return false;
  int32_t expected = FirstFieldOffset;
  bool first = true;
  for (const TFieldDefinition& field : fields) {
    if (IsAutoIncField(field)) continue;
    const int32_t offset = field.Offset;
    if (first ? offset != FirstFieldOffset : offset < expected) return false;
    first = false;
    expected = offset + 2;
  }
  return first ? recordSize == FirstFieldOffset : recordSize >= expected;
}

// The bytes a field takes in the stored layout: to the next field's offset, or to the record
// size for the last one.
int32_t StoredSpan(const std::vector<TFieldDefinition>& fields, std::size_t index, int32_t recordSize) {
  for (std::size_t next = index + 1; next < fields.size(); ++next) {
    if (!IsAutoIncField(fields[next])) return fields[next].Offset - fields[index].Offset;
  }
  return recordSize - fields[index].Offset;
}


// The first count field definitions as the file stores them, whatever the header counts; fewer
// when the file ends first.
std::vector<TFieldDefinition> ReadStoredDefinitions(TDataFile& file, int32_t count) {
  const int64_t available = std::max<int64_t>(file.GetSize() - DataHeaderSize, 0) / FieldDefinitionSize;
  count = static_cast<int32_t>(std::min<int64_t>({count, available, MaxFieldCount}));
  std::vector<TFieldDefinition> fields(static_cast<std::size_t>(std::max(count, 0)));
  if (fields.empty()) return fields;
  const int32_t size = FieldDefinitionSize * count;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
  {
    THandlerLock lock(file);
    if (file.Seek(DataHeaderSize, 0) != DataHeaderSize) return {};
    file.Read(buffer.data(), size);
  }
  if (file.GetEncrypted()) DecryptBuffer(buffer.data(), buffer.size(), TScramblerSeeds::GetTableSeeds());
  std::memcpy(fields.data(), buffer.data(), buffer.size());
  return fields;
}

// The field count that the stored definitions, the record size and the record count agree on
// above the header's own, or 0: every definition up to it reads as one at its place, they lay
// out the stored record size, and the bytes after them are the counted records exactly.
int32_t RecoverFieldCount(TDataFile& file, const TDataHeader& header, int64_t fileSize) {
  const int64_t fitting = std::max<int64_t>(fileSize - DataHeaderSize, 0) / FieldDefinitionSize;
  const int32_t most = static_cast<int32_t>(std::min<int64_t>(fitting, MaxFieldCount));
  if (most <= header.FieldCount || header.RecordSize < FirstFieldOffset || header.NextNewRecord < 1) return 0;
  const std::vector<TFieldDefinition> stored = ReadStoredDefinitions(file, most);
  int64_t size = FirstFieldOffset;
  for (int32_t count = 1; count <= static_cast<int32_t>(stored.size()); ++count) {
    TFieldDefinition field = stored[static_cast<std::size_t>(count) - 1];
    if (!DefinitionAtPlace(field, count)) return 0;
    UpdateFieldSize(field);
    if (!IsAutoIncField(field)) size += field.PhysicalSize + 1;
    if (count <= header.FieldCount || size != header.RecordSize) continue;
    const int64_t bytes = fileSize - DataHeaderSize - int64_t{FieldDefinitionSize} * count;
    if (bytes >= 0 && bytes % size == 0 && bytes / size + 1 == header.NextNewRecord) return count;
  }
  return 0;
}

// The BLOB file's blocks are of the size this header names: a size damaged upwards counts more
// blocks than the file holds, and the BLOB header's repair would cut the file to it and lose
// every BLOB. The size the counted blocks fill exactly is taken back.
// The least block size a table is created with.
constexpr int64_t MinBlobBlockSize = 64;

void CheckBlobBlockSize(TDataFile& file, THeaderLog& log, bool repair) {
  if (file.Table == nullptr || !file.Table->BlobFile || !file.Table->BlobFile->IsOpen) return;
  TBlobFile& blob = *file.Table->BlobFile;
  const int64_t bytes = blob.GetSize() - BlobHeaderSize;
  const int64_t counted = blob.GetPhysicalBlocksUsed();
  const int64_t stated = file.GetBlobBlockSize();
  if (counted < 1 || bytes < 0) return;
  const int64_t fitting = bytes % counted == 0 ? bytes / counted : 0;
  if (fitting < MinBlobBlockSize || fitting > UINT16_MAX || fitting == stated) return;
  // A size too small to be made, one that counts more blocks than the file holds, or one the
  // file is no whole number of blocks of while the counted blocks fill it exactly.
  const bool damaged = stated < MinBlobBlockSize || counted * stated > bytes || bytes % stated != 0;
  if (!damaged) return;
  log.Report("Invalid BLOB block size of " + std::to_string(stated) + " in table header", "", ErrorFixed);
  if (!repair) return;
  file.Header.BlobBlockSize = static_cast<uint16_t>(fitting);
  blob.SetBlockSize(static_cast<int32_t>(fitting));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The data file.

bool TDataFile::StoredDefinitionsRead(bool unscrambled) {
  const int32_t count = Header.FieldCount;
  if (count < 1) return false;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(FieldDefinitionSize) * count);
  {
    THandlerLock lock(*this);
    if (Seek(DataHeaderSize, 0) != DataHeaderSize) RaiseDataError(QORVEX_READERR);
    Read(buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  if (unscrambled) DecryptBuffer(buffer.data(), buffer.size(), TScramblerSeeds::GetTableSeeds());
  std::vector<TFieldDefinition> fields(static_cast<std::size_t>(count));
  std::memcpy(fields.data(), buffer.data(), buffer.size());
  for (int32_t position = 1; position <= count; ++position) {
    if (!DefinitionAtPlace(fields[static_cast<std::size_t>(position) - 1], position)) return false;
  }
  return true;
}

void TDataFile::TakeEncryptionForRepair() {
  // Only a header of this version says for sure what its other fields mean; an older table
  // keeps the judgement of its version.
  if (Header.VersionNum != CurrentTableVersion) return;
  // An encrypted table always has a password, an unencrypted one never.
  const bool hasPassword = Header.Password.Length != 0;
  if (Header.Encrypted == (hasPassword ? 1 : 0)) return;
  // Scrambled definitions read as definitions at their places by chance practically never:
  // the reading in which they do is the table's own.
  const bool asStored = StoredDefinitionsRead(false);
  const bool unscrambled = StoredDefinitionsRead(true);
  uint8_t taken = 0;
  if (asStored && !unscrambled) {
    taken = 0;
  } else if (unscrambled && !asStored && hasPassword) {
    taken = 1;
  } else {
    // Neither reading holds, or the password that would open the table is lost.
    RaiseDataError(QORVEX_HEADERCORRUPT);
  }
  if (taken == Header.Encrypted) return;
  StoredEncrypted = Header.Encrypted;
  Header.Encrypted = taken;
}

void TDataFile::CheckRepairableVersion() {
  const uint8_t stored = Header.VersionNum;
  if (stored == CurrentTableVersion) return;
  Header.VersionNum = CurrentTableVersion;
  try {
    CheckHeader();
  } catch (const EQORVEXEngineError&) {
    Header.VersionNum = stored;
    RaiseDataError(QORVEX_OLDVERSION);
  }
  Header.VersionNum = stored;
}

bool TDataFile::RepairHeader(TDataCursor* cursor, bool verifyOnly) {
  THeaderLog log(cursor, verifyOnly);
  const bool repair = !verifyOnly;
  if (Header.VersionNum != CurrentTableVersion)
    log.Report("Invalid version number in table header", "", ErrorFixed);
  // The open took the byte as the definitions read; the header in memory holds that value.
  if (StoredEncrypted >= 0)
    log.Report("Invalid encrypted flag of " + std::to_string(StoredEncrypted) + " in table header", "", ErrorFixed);
  // A table that is not encrypted stores no password: a length there is a damaged byte.
  if (Header.Encrypted == 0 && Header.Password.Length != 0) {
    log.Report("Invalid password length of " + std::to_string(Header.Password.Length) + " in table header", "",
               ErrorFixed);
    if (repair) Header.Password.Set({});
  }
  // The language orders every text key and nothing else in the files names it: one that cannot
  // be loaded cannot be told back, and a guess would order the keys another way.
  if (Header.LanguageID != 0 && !OSValidLocale(OSLocaleID(Header.LanguageID, Header.SortID))) {
    log.Report("Invalid language ID of " + std::to_string(Header.LanguageID) + " (sort ID " +
                   std::to_string(Header.SortID) + ")",
               InTableHeader, InTableHeaderNotFixable);
    if (repair) return false;
  }
  const TDataHeader headerBefore = Header;
  std::vector<TFieldDefinition> fields = FFieldDefinitions;
  int32_t fieldCount = Header.FieldCount;
  const int64_t fileSize = GetSize();
  auto laidOutSize = [](const std::vector<TFieldDefinition>& definitions) {
    int64_t size = FirstFieldOffset;
    for (TFieldDefinition field : definitions) {
      UpdateFieldSize(field);
      if (!IsAutoIncField(field)) size += field.PhysicalSize + 1;
    }
    return size;
  };
  // Whether records of the size fill the file after the definitions exactly as the header
  // counts them.
  auto recordsFit = [&](int64_t size, int32_t definitions) {
    const int64_t bytes = fileSize - DataHeaderSize - int64_t{FieldDefinitionSize} * definitions;
    return size >= FirstFieldOffset && bytes >= 0 && bytes % size == 0 && bytes / size + 1 == Header.NextNewRecord;
  };
  int64_t laidOut = laidOutSize(fields);
  if (laidOut != Header.RecordSize && !recordsFit(laidOut, fieldCount)) {
    // A field count too low reads the first definitions as all there is and the rest as
    // records; the definitions that follow, the record size and the record count tell.
    const int32_t recovered = RecoverFieldCount(*this, Header, fileSize);
    if (recovered > fieldCount) {
      log.Report("Invalid field count of " + std::to_string(fieldCount) + " in table header", "", ErrorFixed);
      fieldCount = recovered;
      fields = ReadStoredDefinitions(*this, recovered);
      laidOut = laidOutSize(fields);
    }
  }
  const int64_t fixedPart = DataHeaderSize + int64_t{FieldDefinitionSize} * fieldCount;
  const int64_t recordsBytes = fileSize - fixedPart;
  const std::size_t count = fields.size();
  // A damaged offset leaves the record size that the types and sizes give; a damaged type or
  // size changes it. Only then, and only when the stored layout holds, is it kept.
  const bool keepLayout = laidOut != Header.RecordSize && StoredLayoutHolds(fields, Header.RecordSize, recordsBytes);
  // Definitions that neither lay out the stored record size, nor leave a stored layout that
  // holds, nor give records that fill the file as counted contradict the records: rewriting the
  // record size from them would turn every record into garbage.
  if (laidOut != Header.RecordSize && !keepLayout && !recordsFit(laidOut, fieldCount)) {
    log.Report("Invalid physical record length in table header", "", ", error cannot be fixed");
    if (repair) return false;
  }
  int32_t offset = FirstFieldOffset;
  // The definitions as repair leaves them, worked out when verifying too: both name the same.
  std::vector<TFieldDefinition> proposed = fields;
  for (std::size_t index = 0; index < count; ++index) {
    TFieldDefinition field = fields[index];
    const int32_t position = static_cast<int32_t>(index) + 1;
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    const bool physicalSizeWrong =
        fields[index].PhysicalSize != field.PhysicalSize || fields[index].PhysicalDecimals != field.PhysicalDecimals;
    std::string name = field.Name.Get();
    auto nameTaken = [&](const std::string& candidate) {
      for (std::size_t other = 0; other < count; ++other) {
        if (other != index && SameText(Trim(fields[other].Name.Get()), Trim(candidate))) return true;
      }
      return false;
    };
    if (Trim(name).empty()) {
      log.Report("Invalid field name (blank) for field # " + std::to_string(field.FieldNo), InTableHeader,
                 InTableHeaderFixed);
      name = "Repaired_Fld" + std::to_string(field.FieldNo);
    } else if (!StartsWithLetter(name)) {
      log.Report("Invalid field name (first character) for field " + name, InTableHeader, InTableHeaderFixed);
      name = CutName("_" + name);
    }
    if (name.size() > static_cast<std::size_t>(MaxHeaderNameLength)) {
      log.Report("Invalid field name (too long) for field " + name, InTableHeader, InTableHeaderFixed);
      name = CutName(name);
    }
    if (nameTaken(name)) {
      log.Report("Invalid field name (duplicate) for field " + name, InTableHeader, InTableHeaderFixed);
      // Its number and name after a "_", which keeps the name a name.
      name = UnderscoredName(std::to_string(field.FieldNo) + name, nameTaken);
    }
    const bool autoInc = IsAutoIncField(field);
    const bool spanAgrees = autoInc || !keepLayout ||
                            field.PhysicalSize + 1 == StoredSpan(fields, index, Header.RecordSize);
    if (field.DataType == dtUnknown) {
      log.Report("Invalid field data type (Unknown) for field " + name, InTableHeader, InTableHeaderNotFixable);
    } else if (!spanAgrees) {
      // The records hold the field where the stored offsets say; a size taken from a damaged
      // byte would move every field after it.
      log.Report("Invalid field length for field " + name + " in table header (" + std::to_string(field.Size),
                 ")", "), error cannot be fixed");
    } else if (IsSizedType(field.DataType) && field.Size == 0) {
      log.Report("Invalid field length for field " + name + " in table header (0", ")", "), error cannot be fixed");
    } else if (IsSizedType(field.DataType) && field.Size > MaxSizedFieldSize) {
      log.Report("Invalid field length for field " + name + " in table header (" + std::to_string(field.Size), ")",
                 "), error fixed");
      field.Size = MaxSizedFieldSize;
      UpdateFieldSize(field);
    } else if (!IsSizedType(field.DataType) && field.Size != 0) {
      log.Report("Invalid field length for field " + name, InTableHeader, InTableHeaderFixed);
      field.Size = 0;
      UpdateFieldSize(field);
    }
    const std::array<std::pair<decltype(field.DefaultValue)*, const char*>, 3> limits = {
        {{&field.DefaultValue, "Invalid default value for field "},
         {&field.MinValue, "Invalid minimum value for field "},
         {&field.MaxValue, "Invalid maximum value for field "}}};
    for (const auto& [text, message] : limits) {
      if (VerifyExpression(text->Get(), field.DataType)) continue;
      log.Report(message + name, InTableHeader, InTableHeaderFixed);
      text->Set({});
    }
    if (physicalSizeWrong) log.Report("Invalid field physical size for field " + name, InTableHeader, InTableHeaderFixed);
    // Calculated fields live in cursors only: a stored one carrying the flag would be left out
    // of the record layout and of every key.
    if (field.Calculated != 0) {
      log.Report("Invalid calculated flag for field " + name, InTableHeader, InTableHeaderFixed);
      field.Calculated = 0;
    }
    if (field.Decimals != 0 && field.DataType != dtBCD) {
      log.Report("Invalid field decimals for field " + name, InTableHeader, InTableHeaderFixed);
      field.Decimals = 0;
    }
    if (!keepLayout) {
      const int32_t expected = autoInc ? RecordIDOffset : offset;
      if (field.Offset != expected) {
        log.Report("Invalid field offset for field " + name, InTableHeader, InTableHeaderFixed);
        field.Offset = static_cast<uint16_t>(std::min(expected, MaxRecordSize));
      }
    }
    if (!autoInc) offset += field.PhysicalSize + 1;
    if (field.FieldNo != position) {
      log.Report("Invalid field number for field " + name, InTableHeader, InTableHeaderFixed);
      field.FieldNo = static_cast<uint16_t>(position);
    }
    field.Name.Set(name);
    proposed[index] = field;
    if (repair) fields[index] = field;
  }
  const int32_t recordSize = keepLayout ? static_cast<int32_t>(Header.RecordSize) : offset;
  if (Header.RecordSize != recordSize) {
    log.Report("Invalid physical record length in table header", "", ErrorFixed);
    if (repair) Header.RecordSize = static_cast<uint16_t>(std::min(recordSize, MaxRecordSize));
  }
  // The rest is counted in records of the size the header now has (or, verifying, would have).
  const int32_t size = std::clamp(recordSize, FirstFieldOffset, MaxRecordSize);
  int64_t bytes = std::max<int64_t>(recordsBytes, 0);
  if (bytes % size != 0) {
    log.Report("Physical records not aligned on even record size boundaries", "", ErrorFixed);
    if (repair) {
      bytes -= bytes % size;
      {
        THandlerLock lock(*this);
        if (Seek(fixedPart + bytes, 0) != fixedPart + bytes) RaiseDataError(QORVEX_WRITEERR);
        Write(nullptr, 0);
      }
      if (Session().ForceBufferFlush) Flush();
    }
  }
  const int64_t records = std::min<int64_t>(bytes / size, MaxPhysicalRecords);
  if (Header.NextNewRecord != records + 1) {
    log.Report("Physical record count not correct", "", ErrorFixed);
    if (repair) Header.NextNewRecord = static_cast<int32_t>(records + 1);
  }
  if (Header.NextFreeRecord < 0 || Header.NextFreeRecord > records) {
    log.Report("Invalid next free record pointer", "", ErrorFixed);
    if (repair) Header.NextFreeRecord = 0;
  }
  const auto blobFields = std::count_if(fields.begin(), fields.end(),
                                        [](const TFieldDefinition& field) { return field.DataType == dtBlob; });
  if (Header.BlobFieldCount != blobFields) {
    log.Report("Invalid BLOB field count in table header", "", ErrorFixed);
    if (repair) Header.BlobFieldCount = static_cast<uint16_t>(blobFields);
  }
  CheckBlobBlockSize(*this, log, repair);
  // Whatever else the steps above change is named too: a repair that rewrites the header is
  // never reported as finding it sound, and verification names what repair would rewrite.
  bool fieldsChanged = proposed.size() != FFieldDefinitions.size();
  for (std::size_t index = 0; !fieldsChanged && index < proposed.size(); ++index) {
    TFieldDefinition a = proposed[index];
    TFieldDefinition b = FFieldDefinitions[index];
    a.Position = b.Position = 0;
    a.Expression = b.Expression = 0;
    fieldsChanged = std::memcmp(&a, &b, sizeof(a)) != 0;
  }
  bool headerChanged = Header.VersionNum != CurrentTableVersion || Header.FieldCount != fieldCount;
  if (repair) {
    Header.VersionNum = CurrentTableVersion;
    Header.FieldCount = static_cast<uint16_t>(fieldCount);
    // The free record chain is rebuilt by the table repair.
    TDataHeader compared = Header;
    compared.NextFreeRecord = headerBefore.NextFreeRecord;
    compared.HeaderModified = headerBefore.HeaderModified;
    headerChanged = std::memcmp(&compared, &headerBefore, sizeof(compared)) != 0;
  }
  if (log.Sound() && (fieldsChanged || headerChanged)) log.Report("Invalid settings in table header", "", ErrorFixed);
  if (repair) {
    FFieldDefinitions = std::move(fields);
    FieldsChanged();
    // The table repair chains the deleted records again.
    Header.NextFreeRecord = 0;
    Header.HeaderModified = 1;
    FieldsModified = true;
    // Cached records may be of the old size.
    FreeRecordBuffers();
    ResetRecordCache();
  }
  return log.Sound();
}

// ---------------------------------------------------------------------------------------------
// The index file.

bool TIndexFile::TakeHeaderForRepair(TIndexHeader& stored) {
  if (stored.IndexCount > MaxSecondaryIndexSlot) {
    StoredIndexCount = stored.IndexCount;
    stored.IndexCount = static_cast<uint8_t>(MaxSecondaryIndexSlot);
  }
  StoredTemporarySlots = 0;
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    TIndexDefinition& definition = stored.Indexes[slot];
    if (definition.Temporary != 0) StoredTemporarySlots |= uint64_t{1} << slot;
    definition.Temporary = 0;
  }
  if (stored.VersionNum == CurrentIndexVersion) return true;
  // Another version is taken only when it is the one thing wrong.
  const TIndexHeader kept = Header;
  Header = stored;
  Header.VersionNum = CurrentIndexVersion;
  bool sound = StoredIndexCount < 0;
  try {
    CheckHeaderLimits(Header);
    CheckHeader();
  } catch (const EQORVEXEngineError&) {
    sound = false;
  }
  Header = kept;
  return sound;
}

namespace {

// The walk of one slot's key fields (rules 4 to 7 of the index header). fieldOf answers the
// definition of a field number that the slot may hold as a key field.
struct TKeyFieldWalk {
  int32_t KeyBytes = 0;
  int32_t Entries = 0;
  // A slot 0 without a primary index that holds a known first field.
  bool PrimaryFlagWrong = false;
};

}  // namespace

bool TIndexFile::RepairHeader(TDataCursor* cursor, bool verifyOnly) {
  THeaderLog log(cursor, verifyOnly);
  const bool repair = !verifyOnly;
  const TIndexHeader before = Header;
  // The header of a new file stands in for the lost one: that is the finding, not its page count.
  const bool lost = HeaderLost;
  if (lost) log.Report("Index header cannot be read, index definitions lost", "", ErrorFixed);
  if (repair) HeaderLost = false;
  if (Header.VersionNum != CurrentIndexVersion) log.Report("Invalid version number in index header", "", ErrorFixed);
  if (StoredIndexCount >= 0) {
    log.Report("Invalid index count of " + std::to_string(StoredIndexCount) + " in index header", "", ErrorFixed);
    if (repair) StoredIndexCount = -1;
  }
  // Pages counted past the end of the file cannot be read; the rebuild of the indexes starts
  // them again.
  if (!lost && (int64_t{Header.NextNewPage} < 1 || int64_t{Header.NextNewPage} * TPage::PageSize > GetSize()))
    log.Report("Invalid page count in index header", "", ErrorFixed);
  auto fieldOf = [&](uint16_t fieldNo, TFieldDefinition& field) {
    return fieldNo != 0 && Table != nullptr && Table->DataFile->GetFieldDefinitionByNumber(fieldNo, field);
  };
  const int32_t count = Header.IndexCount;
  auto walkKeyFields = [&](int32_t slot, TIndexDefinition& definition, const std::string& name) {
    TKeyFieldWalk walk;
    const bool textSlot = slot == TextIndexSlot;
    const bool noPrimary = slot == PrimaryIndexSlot && Header.NoPrimaryIndex != 0;
    int32_t place = 0;
    while (place < MaxKeyFields) {
      const uint16_t entry = definition.KeyFields[static_cast<std::size_t>(place)];
      TFieldDefinition field;
      const bool known = fieldOf(entry, field) &&
                         (textSlot ? field.DataType == dtString || (field.DataType == dtBlob && field.SubType == sbMemo)
                                   : field.DataType != dtBlob);
      if (noPrimary) {
        // A table without a primary index ends slot 0 at its first unknown entry.
        if (known && place == 0) walk.PrimaryFlagWrong = true;
        if (!known) break;
      } else if (entry == 0) {
        bool gap = false;
        for (int32_t later = place + 1; later < MaxKeyFields; ++later)
          gap = gap || definition.KeyFields[static_cast<std::size_t>(later)] != 0;
        if (!gap) break;
      }
      if (!noPrimary && !known) {
        log.Report("Invalid field number " + std::to_string(entry) + " in index " + name, "",
                   ", error fixed and field removed from index");
        if (repair) {
          for (int32_t i = place; i + 1 < MaxKeyFields; ++i)
            definition.KeyFields[static_cast<std::size_t>(i)] = definition.KeyFields[static_cast<std::size_t>(i) + 1];
          definition.KeyFields[MaxKeyFields - 1] = 0;
          continue;
        }
        ++place;
        continue;
      }
      walk.KeyBytes += GetIndexedSize(field) + 1;
      ++walk.Entries;
      ++place;
    }
    return walk;
  };
  auto checkCountAndPages = [&](TIndexDefinition& definition, const std::string& name, int32_t entries) {
    if (definition.KeyFieldCount != entries) {
      log.Report("Invalid key field count of " + std::to_string(definition.KeyFieldCount) + " for index " + name, "",
                 ErrorFixed);
      if (repair) definition.KeyFieldCount = static_cast<uint8_t>(entries);
    }
    if (definition.Compression > 3) {
      log.Report("Invalid key compression of " + std::to_string(definition.Compression) + " for index " + name, "",
                 ErrorFixed);
      if (repair) definition.Compression = 0;
    }
    const std::array<std::pair<int32_t, const char*>, 3> pages = {
        {{definition.RootPage, "Invalid root page pointer for index "},
         {definition.NextFreePage, "Invalid free page pointer for index "},
         {definition.DataRootPage, "Invalid data root page pointer for index "}}};
    for (const auto& [page, message] : pages) {
      if (!CheckPageNumber(page)) log.Report(message + name);
    }
  };
  // A stored name repair would write back otherwise (its length byte counting padding, say):
  // verification names it as repair does.
  bool namesRewritten = false;
  auto rewrites = [](const auto& stored, const std::string& name) {
    auto written = stored;
    written.Set(name);
    return std::memcmp(&written, &stored, sizeof(written)) != 0;
  };
  for (int32_t slot = 0; slot <= count; ++slot) {
    TIndexDefinition& definition = Header.Indexes[slot];
    definition.RepairFlag = 0;
    std::string name = Trim(definition.Name.Get());
    if (slot == PrimaryIndexSlot) {
      if (!name.empty() || (Header.NoPrimaryIndex == 0 && definition.Unique == 0)) {
        log.MarkUnsound();
        if (repair) {
          definition.Name.Set({});
          if (Header.NoPrimaryIndex == 0) definition.Unique = 1;
        }
        name.clear();
      }
    } else {
      auto nameTaken = [&](const std::string& candidate) {
        for (int32_t other = 1; other <= count; ++other) {
          if (other != slot && SameText(Trim(Header.Indexes[other].Name.Get()), Trim(candidate))) return true;
        }
        return false;
      };
      if (!StartsWithLetter(name)) {
        log.Report("Invalid index name for index " + name, "", ErrorFixed);
        name = CutName("_" + name);
      }
      if (nameTaken(name)) {
        log.Report("Duplicate index name for index " + name, "", ErrorFixed);
        name = UnderscoredName(name, nameTaken);
      }
      namesRewritten = namesRewritten || rewrites(definition.Name, name);
      if (repair) definition.Name.Set(name);
    }
    const TKeyFieldWalk walk = walkKeyFields(slot, definition, name);
    if (walk.PrimaryFlagWrong) {
      log.Report("Invalid internal primary index flag in header", "", ErrorFixed);
      if (repair) Header.NoPrimaryIndex = 0;
    }
    const bool noPrimary = slot == PrimaryIndexSlot && Header.NoPrimaryIndex != 0 && !walk.PrimaryFlagWrong;
    bool removed = false;
    if (walk.KeyBytes > MaxKeyFieldsSize || (walk.KeyBytes == 0 && slot != PrimaryIndexSlot)) {
      log.Report("Invalid key size of " + std::to_string(walk.KeyBytes) + " for index " + name, "",
                 ", error fixed and index removed");
      definition.RepairFlag = 1;
      removed = true;
    } else if (walk.KeyBytes == 0 && slot == PrimaryIndexSlot && Header.NoPrimaryIndex == 0) {
      log.Report("Invalid internal primary index flag in header", "", ErrorFixed);
      // Setting the flag clears slot 0.
      if (repair) SetNoPrimaryIndex(true);
      continue;
    }
    if (!removed) {
      const int32_t keySize = walk.KeyBytes + (definition.Unique != 0 || noPrimary ? 0 : 4);
      if (definition.KeySize != keySize) {
        log.Report("Invalid key size of " + std::to_string(definition.KeySize) + " for index " + name, "", ErrorFixed);
        if (repair) definition.KeySize = static_cast<uint16_t>(keySize);
      }
    }
    checkCountAndPages(definition, name, walk.Entries);
    if ((StoredTemporarySlots >> slot & 1) != 0)
      log.Report("Invalid temporary flag for index " + (slot == PrimaryIndexSlot ? std::string("(primary)") : name), "",
                 ErrorFixed);
  }
  TIndexDefinition& text = Header.Indexes[TextIndexSlot];
  const std::string textName = TextIndexName;
  const TKeyFieldWalk textWalk = walkKeyFields(TextIndexSlot, text, textName);
  checkCountAndPages(text, textName, textWalk.Entries);
  // Slots past the index count hold no index, but the open checks their settings all the
  // same: one it would refuse is cleared.
  for (int32_t slot = count + 1; slot <= MaxSecondaryIndexSlot; ++slot) {
    TIndexDefinition& unused = Header.Indexes[slot];
    if (IndexDefinitionIsSound(slot, unused) && (StoredTemporarySlots >> slot & 1) == 0) continue;
    log.Report("Invalid settings in unused index slot " + std::to_string(slot) + " in index header", "", ErrorFixed);
    if (repair) ClearIndexDefinition(unused);
  }
  // The system slots have fixed settings; repair puts them back, and says so.
  TIndexDefinition& deleted = Header.Indexes[DeletedIndexSlot];
  const std::string deletedName = DeletedIndexName;
  if (Trim(deleted.Name.Get()) != deletedName || Trim(text.Name.Get()) != textName)
    log.Report("Invalid system index name in index header", "", ErrorFixed);
  namesRewritten = namesRewritten || rewrites(deleted.Name, deletedName) || rewrites(text.Name, textName);
  if (deleted.KeySize != DeletedKeySize)
    log.Report("Invalid key size of " + std::to_string(deleted.KeySize) + " for index " + deletedName, "", ErrorFixed);
  if (deleted.Compression != DeletedIndexCompression)
    log.Report("Invalid key compression of " + std::to_string(deleted.Compression) + " for index " + deletedName, "",
               ErrorFixed);
  if (deleted.KeyFieldCount != 0 || KeyFieldsWithoutGap(deleted) != 0)
    log.Report("Invalid key field count of " + std::to_string(deleted.KeyFieldCount) + " for index " + deletedName, "",
               ErrorFixed);
  if (text.KeySize != TextKeySize)
    log.Report("Invalid key size of " + std::to_string(text.KeySize) + " for index " + textName, "", ErrorFixed);
  if (text.Compression != TextIndexCompression && text.Compression <= 3)
    log.Report("Invalid key compression of " + std::to_string(text.Compression) + " for index " + textName, "",
               ErrorFixed);
  for (int32_t slot : {DeletedIndexSlot, TextIndexSlot}) {
    if ((StoredTemporarySlots >> slot & 1) != 0)
      log.Report("Invalid temporary flag for index " + (slot == TextIndexSlot ? textName : deletedName), "", ErrorFixed);
  }
  if (repair) {
    StoredTemporarySlots = 0;
    for (int32_t slot = Header.IndexCount; slot >= 1; --slot) {
      if (Header.Indexes[slot].RepairFlag != 0) DeleteIndex(slot, true);
    }
    for (TIndexDefinition& definition : Header.Indexes) definition.RepairFlag = 0;
    TIndexDefinition& deleted = Header.Indexes[DeletedIndexSlot];
    deleted.Name.Set(DeletedIndexName);
    deleted.KeySize = DeletedKeySize;
    deleted.Compression = DeletedIndexCompression;
    deleted.KeyFieldCount = 0;
    deleted.KeyFields = TKeyFields{};
    text.Name.Set(TextIndexName);
    text.KeySize = TextKeySize;
    text.Compression = TextIndexCompression;
    Header.VersionNum = CurrentIndexVersion;
    MarkModified();
    // Whatever else the steps above changed is named too: a repair that rewrote the header is
    // never reported as finding it sound.
    TIndexHeader compared = Header;
    compared.HeaderModified = before.HeaderModified;
    for (int32_t slot = 0; slot < IndexSlotCount; ++slot)
      compared.Indexes[slot].RepairFlag = before.Indexes[slot].RepairFlag;
    if (log.Sound() && std::memcmp(&compared, &before, sizeof(compared)) != 0)
      log.Report("Invalid settings in index header, error fixed");
  } else if (log.Sound() && namesRewritten) {
    log.Report("Invalid settings in index header");
  }
  return log.Sound();
}
