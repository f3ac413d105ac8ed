// TDataCursor: upgrading tables of older file versions (0 to 4) to the current one. Every new
// file is built complete under a work name first; only then do the old files become the upgrade
// backups (".DUP", ".IUP", ".BUP") and the new ones take the table's names. A repair then
// rebuilds the indexes and stamps the BLOB blocks with the signatures the records now hold.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/cursor/remote_items.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_header.h"
#include "db/engine/table_replacement.h"
#include "db/support/errors.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/file_handler.h"
#include "db/support/language_settings.h"
#include "db/support/numeric_functions.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"
#include "db/support/value_texts.h"
#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"

namespace {

using kestrova::GetLittleEndian;
using kestrova::PutLittleEndian;
using kestrova::TableBackupExtensions;
using kestrova::TableFileExists;
using kestrova::TableFileExtensions;
using kestrova::TableFileOf;

// Stamped into the new data header and compared with the stored version in UpgradeTable; the index
// and BLOB files carry version constants of their own.
constexpr uint8_t CurrentVersion = 5;
constexpr int32_t OldShortDefinitionSize = 265;
// With slots of 76 bytes from byte 14, slots 0 to 32 fit whole: 14 + 33 * 76 = 2522. A slot 33
// would end at 2598, past the header.
constexpr int32_t OldIndexHeaderSize = 2560;
constexpr int32_t OldIndexSlotSize = 76;
constexpr int32_t OldIndexSlotsOffset = 14;
constexpr int64_t UpgradedEngineVersion = 32700;  // 3.27 as a currency value
// Old BCD fields held an 8-byte integer, whatever size the current BCD value takes.
constexpr int32_t OldCompSize = 8;
constexpr int32_t MaxExpressionText = 50;

// The upgrade backups of the table's three files.
constexpr std::array<const char*, 3> UpgradeExtensions = {".DUP", ".IUP", ".BUP"};

// One field of the old table: its current definition and where its value lies in an old record.
struct TOldField {
  TFieldDefinition Definition;
  int32_t OldOffset = 0;
  int32_t OldWidth = 0;  // the bytes after the null byte
  // Taken from the stored physical decimals from version 3 on, from the plain decimals before
  // that; ConvertRecord passes it to the BCD conversion.
  int32_t BcdScale = 0;
};

// The lock spans the seek and the read, because both work on the handler's one file position. It
// is released before an error is passed on, so a failed read leaves no lock behind.
void ReadAt(TFileHandler& file, int64_t offset, void* buffer, int32_t count) {
  file.LockFileHandler();
  try {
    if (file.Seek(offset, 0) != offset) RaiseError(QORVEX_READERR, {}, {}, {}, file.FileName);
    file.Read(buffer, count);
  } catch (...) {
    file.UnlockFileHandler();
    throw;
  }
  file.UnlockFileHandler();
}

// The same pairing as in ReadAt: nothing else that takes the lock can move the position between
// the seek and the write.
void WriteAt(TFileHandler& file, int64_t offset, const void* buffer, int32_t count) {
  file.LockFileHandler();
  try {
    if (file.Seek(offset, 0) != offset) RaiseError(QORVEX_WRITEERR, {}, {}, {}, file.FileName);
    file.Write(buffer, count);
  } catch (...) {
    file.UnlockFileHandler();
    throw;
  }
  file.UnlockFileHandler();
}

// An old BLOB reference was the byte offset of its first block; the current one is its number.
int32_t BlockNumberOf(int32_t position, int32_t blockSize) {
  // Zero or a negative value means no block and becomes 0. With 512-byte blocks, a position right
  // after the BLOB header gives 0 / 512 + 1 = 1, and one 512 bytes further gives 2.
  if (position <= 0) return 0;
  return (position - kestrova::BlobHeaderSize) / blockSize + 1;
}

// Percentages in the session's steps, through the upgrade's stepped progress callback.
class TUpgradeProgress {
 public:
  TUpgradeProgress(TDataCursor& cursor, std::string step, int64_t total)
      : FCursor(cursor), FStep(std::move(step)), FTotal(total) {}

  // Reports only when the percentage has grown by the session's step, which counts as at least 1.
  // With a total of 200 and a step of 5, count 1 reports 0%, counts 2 to 9 are silent and count 10
  // reports 5%.
  void Done(int64_t count) {
    const auto percent = static_cast<uint16_t>(FTotal <= 0 ? 100 : count * 100 / FTotal);
    const int32_t step = std::max<int32_t>(FCursor.GetProgressPercent(), 1);
    if (FReported >= 0 && percent < FReported + step) return;
    FReported = percent;
    FCursor.DoUpgradeProgress(FStep, percent);
  }

  void Finish() {
    // Done can swallow the end: with a total of 10 and a step of 15 it reports 10, 30, 50, 70 and
    // 90, and 100 falls short of 105. A total of zero never reaches Done from the loops, so its
    // only report comes from here.
    if (FReported != 100) FCursor.DoUpgradeProgress(FStep, 100);
  }

 private:
  TDataCursor& FCursor;
  std::string FStep;
  int64_t FTotal;
  int32_t FReported = -1;
};

}  // namespace

namespace kestrova {

// The conversion of one table, file by file, into new files under a work name.
class TTableUpgrade {
 public:
  // The header is copied, but the cursor and the old data file are held by reference: both must
  // outlive this object, and the file must already be open. The caller closes it.
  TTableUpgrade(TDataCursor& cursor, const TDataHeader& header, TFileHandler& oldData)
      : FCursor(cursor), FHeader(header), FOldData(oldData) {
    FVersion = header.VersionNum;
    FEncrypted = header.Encrypted != 0;
    const int32_t blockSize = header.BlobBlockSize;
    // A header without a block size means 512 bytes; every conversion from position to block
    // number divides by this value.
    FBlockSize = blockSize == 0 ? 512 : blockSize;
  }

  void Run(const std::string& tablePath, const std::string& workPath, bool inMemory) {
    FInMemory = inMemory;
    // Must come first: it fills the field list, the record sizes, the record count and the BLOB
    // field count that the later steps rely on.
    ReadOldFields();
    WriteDataFile(TableFileOf(workPath, TableFileExtensions[0]));
    const std::string oldIndex = TableFileOf(tablePath, TableFileExtensions[1]);
    const std::string newIndex = TableFileOf(workPath, TableFileExtensions[1]);
    if (TableFileExists(oldIndex, inMemory)) {
      WriteIndexFile(oldIndex, newIndex);
    } else if (TableFileExists(newIndex, inMemory)) {
      // The empty file that reserved the work name must not become the table's index file.
      TFileHandler reserved;
      reserved.FileName = newIndex;
      reserved.InMemory = inMemory;
      reserved.DeleteFile();
    }
    const std::string oldBlob = TableFileOf(tablePath, TableFileExtensions[2]);
    // A BLOB file is converted only if some field can refer to it; the count is known since
    // ReadOldFields.
    if (FBlobFieldCount > 0 && TableFileExists(oldBlob, inMemory))
      WriteBlobFile(oldBlob, TableFileOf(workPath, TableFileExtensions[2]));
  }

 private:
  std::string TableName() const { return FCursor.TableName; }
  std::string VersionText() const { return VersionToStr(CurrentVersion); }
  void Log(const std::string& text) { FCursor.DoUpgradeLog(text); }

  [[noreturn]] void Corrupt(const std::string& what) const {
    RaiseError(QORVEX_HEADERCORRUPT, {}, {}, FCursor.Directory->GetProperDataDirectoryName(), FCursor.TableName,
               {}, {}, what);
  }

  // Works in place and does nothing for a plain table, so the upgraded files are encrypted exactly
  // when the old header says so. After the call the buffer is fit only for writing.
  void Scramble(void* buffer, std::size_t length) const {
    if (FEncrypted) EncryptBuffer(buffer, length, TScramblerSeeds::GetTableSeeds());
  }

  // ---- Data file: header, field definitions, records.

  int32_t OldDefinitionSize() const { return FVersion >= 3 ? FieldDefinitionSize : OldShortDefinitionSize; }

  // Checks the header's counts against the real file size before anything is allocated or read
  // from them, then lays the fields out anew one after the other. Nothing is written here, so a
  // corrupt table fails before the new data file is created.
  void ReadOldFields() {
    const int32_t fieldCount = FHeader.FieldCount;
    if (fieldCount < 1 || fieldCount > MaxFieldCount) Corrupt("field count");
    FOldRecordSize = FHeader.RecordSize;
    // NextNewRecord is one past the last record slot, so an empty table holds 1 and yields a count
    // of 0.
    if (FOldRecordSize < FirstFieldOffset || FHeader.NextNewRecord < 1) Corrupt("record size or count");
    FRecordCount = FHeader.NextNewRecord - 1;
    const int64_t definitionsSize = int64_t{fieldCount} * OldDefinitionSize();
    FRecordsStart = DataHeaderSize + definitionsSize;
    // Computed in 64 bits, since count times size can exceed 32. Once this holds, each record that
    // WriteRecords reads lies inside the old file.
    if (FRecordsStart + int64_t{FRecordCount} * FOldRecordSize > FOldData.GetSize()) Corrupt("file size");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(definitionsSize));
    ReadAt(FOldData, DataHeaderSize, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (FEncrypted) {
      // Version 3 scrambled its definitions with a 16-bit length.
      const std::size_t length = FVersion == 3 ? bytes.size() % 65536 : bytes.size();
      // For 70,000 bytes of version 3 definitions only the first 70,000 - 65,536 = 4,464 are
      // decrypted; the rest is used as read.
      DecryptBuffer(bytes.data(), length, TScramblerSeeds::GetTableSeeds());
    }
    TUpgradeProgress progress(FCursor, "Upgrading field definitions for " + TableName(), fieldCount);
    // Stays in force to the end of the method, so ConvertDefinition rewrites the expression texts
    // under the table's own language and sort order.
    TLanguageSettingsScope language(FHeader.LanguageID, FHeader.SortID);
    // Each field takes one null byte plus its physical size. Fields of 4 and 20 bytes start at
    // FirstFieldOffset and 5 bytes after it, and the record ends 26 bytes after it.
    int32_t offset = FirstFieldOffset;
    for (int32_t i = 0; i < fieldCount; ++i) {
      TOldField field = ConvertDefinition(bytes.data() + static_cast<std::size_t>(i) * OldDefinitionSize());
      // An auto-increment field has no room of its own: it points at the record ID, moves no later
      // field and is skipped by ConvertRecord, so its old offset needs no check.
      if (IsAutoIncField(field.Definition)) {
        field.Definition.Offset = RecordIDOffset;
      } else {
        field.Definition.Offset = static_cast<uint16_t>(offset);
        offset += field.Definition.PhysicalSize + 1;
        if (offset > MaxRecordSize) RaiseError(QORVEX_RECTOOBIG, {}, {}, {}, TableName(), field.Definition.Name.Get());
        // Null byte and value must both lie inside the old record, because ConvertRecord reads
        // them without checking again.
        if (field.OldOffset < FirstFieldOffset || field.OldOffset + 1 + field.OldWidth > FOldRecordSize)
          Corrupt("offset of field " + field.Definition.Name.Get());
      }
      if (field.Definition.DataType == dtBlob) ++FBlobFieldCount;
      if (field.Definition.DataType == dtBCD && field.BcdScale > kestrova::MaxBcdScale)
        Corrupt("scale of field " + field.Definition.Name.Get());
      FFields.push_back(field);
      progress.Done(i + 1);
    }
    progress.Finish();
    // The running offset now stands just past the last field, which is the length of a new record.
    FNewRecordSize = offset;
  }

  // Takes over what describes the field and leaves the new offset to ReadOldFields. Where the
  // value lay in the old record is kept beside the definition, since the two layouts differ.
  TOldField ConvertDefinition(const uint8_t* old) const {
    TOldField field;
    TFieldDefinition& definition = field.Definition;
    if (FVersion >= 3) {
      TFieldDefinition stored;
      // Copied rather than cast, as the bytes come from a plain buffer with no promise of
      // alignment.
      std::memcpy(&stored, old, sizeof(stored));
      definition.FieldNo = stored.FieldNo;
      definition.Name = stored.Name;
      definition.Description = stored.Description;
      definition.DataType = stored.DataType;
      definition.SubType = stored.SubType;
      definition.Size = stored.Size;
      definition.Decimals = stored.Decimals;
      definition.Required = stored.Required;
      // Taken over from version 4 only; for older tables the member keeps its initial value.
      if (FVersion == 4) definition.CharCase = stored.CharCase;
      definition.MinValue = stored.MinValue;
      definition.MaxValue = stored.MaxValue;
      definition.DefaultValue = stored.DefaultValue;
      field.OldOffset = stored.Offset;
      field.BcdScale = stored.PhysicalDecimals;
      field.OldWidth = stored.PhysicalSize;
    } else {
      definition.FieldNo = GetLittleEndian<uint16_t>(old);
      // The source offsets belong to the old layout, but the lengths are those of the current
      // members. Changing a text type in TFieldDefinition would therefore change what is read
      // here.
      std::memcpy(&definition.Name, old + 2, sizeof(definition.Name));
      std::memcpy(&definition.Description, old + 33, sizeof(definition.Description));
      definition.DataType = static_cast<TDataType>(old[84]);
      definition.SubType = static_cast<TDataSubType>(old[85]);
      definition.Size = old[86];
      definition.Decimals = old[87];
      field.OldOffset = GetLittleEndian<uint16_t>(old + 88);
      definition.Required = old[90];
      std::memcpy(&definition.MinValue, old + 92, sizeof(definition.MinValue));
      std::memcpy(&definition.MaxValue, old + 143, sizeof(definition.MaxValue));
      std::memcpy(&definition.DefaultValue, old + 194, sizeof(definition.DefaultValue));
      // Taken before UpdateFieldDecimals runs on the definition, so the scale is the one the old
      // table stored.
      field.BcdScale = definition.Decimals;
    }
    // The physical size was not copied from the old definition, and both the width below and the
    // offsets in ReadOldFields use it. These calls must therefore come before either.
    UpdateFieldSize(definition);
    UpdateFieldDecimals(definition);
    // What an old record holds after the null byte.
    if (definition.DataType == dtBlob) {
      // Version 4 stored a 4-byte position and a 4-byte signature; earlier versions stored the
      // position alone.
      field.OldWidth = FVersion == 4 ? 8 : 4;
    } else if (definition.DataType == dtBCD) {
      field.OldWidth = OldCompSize;
    } else {
      // Other types keep their stored form, so ConvertRecord can copy them byte for byte.
      field.OldWidth = definition.PhysicalSize;
    }
    auto convertText = [&](auto& text) {
      // The cut to 50 comes after the conversion, since converting may change the length of the
      // text.
      text.Set(ConvertExpressionToAnsi(text.Get(), definition.DataType).substr(0, MaxExpressionText));
    };
    convertText(definition.MinValue);
    convertText(definition.MaxValue);
    convertText(definition.DefaultValue);
    return field;
  }

  // Writes header, definitions and records back to back. On an error it only closes the file;
  // UpgradeTable deletes whatever exists under the work name.
  void WriteDataFile(const std::string& name) {
    TFileHandler file;
    file.FileName = name;
    file.InMemory = FInMemory;
    file.CreateFile();
    try {
      // Starts from the old header, so whatever is not set below carries over, including the
      // encryption flag and the stored password.
      TDataHeader header = FHeader;
      header.VersionNum = CurrentVersion;
      header.RecordSize = static_cast<uint16_t>(FNewRecordSize);
      header.EngineVersion = UpgradedEngineVersion;
      header.HeaderModified = 0;
      // Records before version 4 have no signatures, so ConvertRecord numbers them from 1. The
      // header must hold the last number that can be given: 2 BLOB fields and 3 records make 6.
      if (FVersion < 4) header.LastBlobSignature = FBlobFieldCount * FRecordCount;
      // The header itself is written unscrambled: UpgradeTable reads its version and encryption
      // flag before it decrypts anything.
      WriteAt(file, 0, &header, DataHeaderSize);
      std::vector<TFieldDefinition> definitions;
      for (const TOldField& field : FFields) definitions.push_back(field.Definition);
      const auto size = static_cast<int32_t>(definitions.size() * sizeof(TFieldDefinition));
      std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
      std::memcpy(bytes.data(), definitions.data(), bytes.size());
      Scramble(bytes.data(), bytes.size());
      WriteAt(file, DataHeaderSize, bytes.data(), size);
      Log("Field definitions of " + TableName() + " upgraded to latest table version " + VersionText());
      WriteRecords(file, DataHeaderSize + int64_t{size});
    } catch (...) {
      file.CloseFile();
      throw;
    }
    file.CloseFile();
  }

  // Converts every slot in order, without looking at whether it is in use, so each record keeps
  // its number. The signature formula in ConvertRecord depends on that number.
  void WriteRecords(TFileHandler& file, int64_t start) {
    TUpgradeProgress progress(FCursor, "Upgrading records for " + TableName(), FRecordCount);
    std::vector<uint8_t> old(static_cast<std::size_t>(FOldRecordSize));
    std::vector<uint8_t> record(static_cast<std::size_t>(FNewRecordSize));
    for (int32_t n = 1; n <= FRecordCount; ++n) {
      ReadAt(FOldData, FRecordsStart + int64_t{n - 1} * FOldRecordSize, old.data(), FOldRecordSize);
      if (FEncrypted) DecryptBuffer(old.data(), old.size(), TScramblerSeeds::GetTableSeeds());
      // The buffer is reused for each record; without clearing it, bytes that no field writes
      // would keep the previous record's data.
      std::fill(record.begin(), record.end(), 0);
      ConvertRecord(n, old.data(), record.data());
      // Each record is scrambled as a buffer of its own, matching the way the old ones are
      // decrypted above.
      Scramble(record.data(), record.size());
      WriteAt(file, start + int64_t{n - 1} * FNewRecordSize, record.data(), FNewRecordSize);
      progress.Done(n);
    }
    progress.Finish();
    Log(IntToStr(FRecordCount) + " records of " + TableName() + " upgraded to latest table version " +
        VersionText());
  }

  void ConvertRecord(int32_t recordNumber, const uint8_t* old, uint8_t* record) const {
    // The fixed part in front of the fields goes over unchanged.
    std::memcpy(record, old, FirstFieldOffset);
    int32_t blobOrdinal = 0;
    for (const TOldField& field : FFields) {
      const TFieldDefinition& definition = field.Definition;
      if (IsAutoIncField(definition)) continue;
      const uint8_t* from = old + field.OldOffset;
      uint8_t* to = record + definition.Offset;
      to[0] = from[0];
      if (definition.DataType == dtBlob) {
        // Counted for null and empty BLOBs too, so that a field's signature depends only on its
        // place and never clashes with another's.
        ++blobOrdinal;
        const int32_t block = BlockNumberOf(GetLittleEndian<int32_t>(from + 1), FBlockSize);
        PutLittleEndian<int32_t>(to + 1, block);
        // Version 4 keeps its stored signature. Before that, with 2 BLOB fields, record 3 gets (3
        // - 1) * 2 + 1 = 5 for the first and 6 for the second; record 4 goes on with 7.
        const int32_t signature = FVersion == 4 ? GetLittleEndian<int32_t>(from + 5)
                                                : (recordNumber - 1) * FBlobFieldCount + blobOrdinal;
        PutLittleEndian<int32_t>(to + 5, signature);
      } else if (definition.DataType == dtBCD) {
        const TBcd value = CurrToTBCD(CompToCurr(GetLittleEndian<int64_t>(from + 1)), field.BcdScale);
        // The smaller of the two sizes is copied, so the value cannot run into the next field.
        std::memcpy(to + 1, &value, std::min<std::size_t>(sizeof(value), definition.PhysicalSize));
      } else {
        std::memcpy(to + 1, from + 1, definition.PhysicalSize);
      }
    }
  }

  // ---- Index file: definitions only; no page is carried over, the repair builds them.

  void WriteIndexFile(const std::string& oldName, const std::string& name) {
    TFileHandler old;
    old.FileName = oldName;
    old.InMemory = FInMemory;
    old.OpenFile();
    TIndexHeader header;
    try {
      // From version 3 on, the header already has the current layout and can be read as a struct;
      // older ones are taken apart by byte position. Both ways return it decrypted.
      header = FVersion >= 3 ? ReadCurrentIndexHeader(old) : ReadShortIndexHeader(old);
    } catch (...) {
      old.CloseFile();
      throw;
    }
    old.CloseFile();
    // Every page link names a page of the old file.
    header.VersionNum = kestrova::CurrentIndexVersion;
    // The new file is a header with no pages, so page numbering starts again at 1.
    header.NextNewPage = 1;
    header.RecordCount = 0;
    header.HeaderModified = 0;
    // Runs over the whole array, not just the slots in use, so no slot can still point at an old
    // page.
    for (TIndexDefinition& slot : header.Indexes) {
      slot.RootPage = 0;
      slot.NextFreePage = 0;
      slot.DataRootPage = 0;
    }
    Scramble(&header, sizeof(header));
    TFileHandler file;
    file.FileName = name;
    file.InMemory = FInMemory;
    file.CreateFile();
    try {
      WriteAt(file, 0, &header, kestrova::IndexHeaderSize);
    } catch (...) {
      file.CloseFile();
      throw;
    }
    file.CloseFile();
  }

  TIndexHeader ReadCurrentIndexHeader(TFileHandler& old) {
    if (old.GetSize() < kestrova::IndexHeaderSize) Corrupt("index header");
    TIndexHeader header;
    ReadAt(old, 0, &header, kestrova::IndexHeaderSize);
    if (FEncrypted) DecryptBuffer(&header, sizeof(header), TScramblerSeeds::GetTableSeeds());
    // Rejects a count beyond the slots for secondary indexes, before the header is written out
    // again.
    if (header.IndexCount > kestrova::MaxSecondaryIndexSlot) Corrupt("index count");
    Log("Index header of " + TableName() + " upgraded to latest table version " + VersionText());
    return header;
  }

  // Rebuilds a current header from the short layout. Members not set here keep the initial values
  // of TIndexHeader and TIndexDefinition.
  TIndexHeader ReadShortIndexHeader(TFileHandler& old) {
    if (old.GetSize() < OldIndexHeaderSize) Corrupt("index header");
    std::vector<uint8_t> bytes(OldIndexHeaderSize);
    ReadAt(old, 0, bytes.data(), OldIndexHeaderSize);
    if (FEncrypted) DecryptBuffer(bytes.data(), bytes.size(), TScramblerSeeds::GetTableSeeds());
    TIndexHeader header;
    header.LastUpdateStamp = GetLittleEndian<int32_t>(bytes.data());
    header.IndexCount = bytes[13];
    // A count past the last slot would read slots the header does not have.
    if (header.IndexCount > kestrova::MaxSecondaryIndexSlot) Corrupt("index count");
    TUpgradeProgress progress(FCursor, "Upgrading index definitions for " + TableName(), header.IndexCount + 1);
    // Runs up to and including IndexCount, because slot 0 comes on top of the counted indexes. A
    // count of 2 reads slots 0, 1 and 2 at bytes 14, 90 and 166.
    for (int32_t slot = 0; slot <= header.IndexCount; ++slot) {
      const uint8_t* old = bytes.data() + OldIndexSlotsOffset + slot * OldIndexSlotSize;
      TIndexDefinition& definition = header.Indexes[slot];
      std::memcpy(&definition.Name, old, sizeof(definition.Name));
      definition.KeySize = old[31];
      definition.Descending = old[32];
      definition.CaseInsensitive = old[33];
      definition.Unique = old[34];
      definition.KeyFieldCount = old[35];
      if (definition.KeyFieldCount > kestrova::MaxKeyFields) Corrupt("key field count");
      // The short layout has one direction for the whole index; the current one also has a
      // direction per key field, so each takes the same value.
      definition.DescendingFields.fill(definition.Descending);
      for (int32_t k = 0; k < kestrova::MaxKeyFields; ++k)
        definition.KeyFields[static_cast<std::size_t>(k)] = GetLittleEndian<uint16_t>(old + 36 + 2 * k);
      progress.Done(slot + 1);
    }
    progress.Finish();
    // The system slots every current index file has.
    TIndexDefinition& deleted = header.Indexes[kestrova::DeletedIndexSlot];
    deleted.Name.Set(kestrova::DeletedIndexName);
    deleted.KeySize = kestrova::DeletedKeySize;
    deleted.Compression = kestrova::DeletedIndexCompression;
    TIndexDefinition& text = header.Indexes[kestrova::TextIndexSlot];
    text.Name.Set(kestrova::TextIndexName);
    text.KeySize = kestrova::TextKeySize;
    text.Compression = kestrova::TextIndexCompression;
    Log("Index definitions of " + TableName() + " upgraded to latest table version " + VersionText());
    return header;
  }

  // ---- BLOB file: header and blocks, links turned from byte offsets into block numbers.

  void WriteBlobFile(const std::string& oldName, const std::string& name) {
    TFileHandler old;
    old.FileName = oldName;
    old.InMemory = FInMemory;
    old.OpenFile();
    TFileHandler file;
    file.FileName = name;
    file.InMemory = FInMemory;
    try {
      if (old.GetSize() < kestrova::BlobHeaderSize) Corrupt("BLOB header");
      // The block must be larger than its header, or the unsigned data size in CopyBlocks would
      // wrap around to a huge number.
      if (FBlockSize <= kestrova::BlockHeaderSize) Corrupt("BLOB block size");
      TBlobHeader header;
      ReadAt(old, 0, &header, kestrova::BlobHeaderSize);
      if (FEncrypted) DecryptBuffer(&header, sizeof(header), TScramblerSeeds::GetTableSeeds());
      header.VersionNum = kestrova::CurrentBlobVersion;
      header.NextFreeBlock = BlockNumberOf(header.NextFreeBlock, FBlockSize);
      // The old value is the position just past the last block. Three blocks of 512 bytes put it
      // 1536 bytes after the header, which becomes number 4 and so 3 blocks below. Zero stays 0,
      // and the count is then held at 0.
      header.NextNewBlock = BlockNumberOf(header.NextNewBlock, FBlockSize);
      header.HeaderModified = 0;
      const int32_t blocks = std::max(header.NextNewBlock - 1, 0);
      // Ensures that every block CopyBlocks is about to read lies inside the old file.
      if (kestrova::BlobHeaderSize + int64_t{blocks} * FBlockSize > old.GetSize()) Corrupt("BLOB file size");
      Log("BLOB header of " + TableName() + " upgraded to latest table version " + VersionText());
      // The block count had to be taken before this, as the header's numbers may be unreadable
      // from here on.
      Scramble(&header, sizeof(header));
      file.CreateFile();
      WriteAt(file, 0, &header, kestrova::BlobHeaderSize);
      CopyBlocks(old, file, blocks);
    } catch (...) {
      old.CloseFile();
      file.CloseFile();
      throw;
    }
    old.CloseFile();
    file.CloseFile();
  }

  // Each block is written at the offset it was read from, so the numbers worked out from old
  // positions match the new file. Only the links change here.
  void CopyBlocks(TFileHandler& old, TFileHandler& file, int32_t blocks) {
    TUpgradeProgress progress(FCursor, "Upgrading BLOB blocks for " + TableName(), blocks);
    std::vector<uint8_t> block(static_cast<std::size_t>(FBlockSize));
    const std::size_t dataSize = block.size() - kestrova::BlockHeaderSize;
    for (int32_t n = 1; n <= blocks; ++n) {
      const int64_t at = kestrova::BlobHeaderSize + int64_t{n - 1} * FBlockSize;
      ReadAt(old, at, block.data(), FBlockSize);
      // Header and data are scrambled as two buffers, as the current blocks are.
      if (FEncrypted) {
        DecryptBuffer(block.data(), kestrova::BlockHeaderSize, TScramblerSeeds::GetTableSeeds());
        DecryptBuffer(block.data() + kestrova::BlockHeaderSize, dataSize, TScramblerSeeds::GetTableSeeds());
      }
      // The two links are the 4-byte values at bytes 0 and 4 of the block header. A value that is
      // not positive names no block and is left alone.
      for (int32_t link = 0; link < 2; ++link) {
        const int32_t position = GetLittleEndian<int32_t>(block.data() + 4 * link);
        if (position > 0) PutLittleEndian<int32_t>(block.data() + 4 * link, BlockNumberOf(position, FBlockSize));
      }
      if (FEncrypted) {
        EncryptBuffer(block.data(), kestrova::BlockHeaderSize, TScramblerSeeds::GetTableSeeds());
        EncryptBuffer(block.data() + kestrova::BlockHeaderSize, dataSize, TScramblerSeeds::GetTableSeeds());
      }
      WriteAt(file, at, block.data(), FBlockSize);
      progress.Done(n);
    }
    progress.Finish();
    Log(IntToStr(blocks) + " BLOB blocks of " + TableName() + " upgraded to latest table version " +
        VersionText());
  }

  // Used for the log and progress callbacks and for the names given in errors.
  TDataCursor& FCursor;
  TDataHeader FHeader;
  TFileHandler& FOldData;
  uint8_t FVersion = 0;
  bool FEncrypted = false;
  bool FInMemory = false;
  int32_t FBlockSize = 512;
  int32_t FOldRecordSize = 0;
  int32_t FNewRecordSize = 0;
  // Counts record slots, not records in use.
  int32_t FRecordCount = 0;
  int64_t FRecordsStart = 0;
  // Decides whether a BLOB file is converted at all and how far apart the signatures of two
  // records lie.
  int32_t FBlobFieldCount = 0;
  std::vector<TOldField> FFields;
};

}  // namespace kestrova

namespace {

// The old files, now under the replacement's backup names, take the upgrade's backup names; an
// older upgrade backup goes first. In memory nothing is kept.
void KeepUpgradeBackups(const std::string& tablePath, bool inMemory) {
  // The three extension arrays run in the same order (data, index, BLOB), so one index pairs each
  // backup with its new name. If a kind has no backup, for instance with no BLOB file, an upgrade
  // backup of that kind from before stays.
  for (std::size_t i = 0; i < TableFileExtensions.size(); ++i) {
    const std::string backup = TableFileOf(tablePath, TableBackupExtensions[i]);
    if (!TableFileExists(backup, inMemory)) continue;
    const std::string kept = TableFileOf(tablePath, UpgradeExtensions[i]);
    TFileHandler file;
    file.InMemory = inMemory;
    // The name is freed before the rename, so that an earlier upgrade's file is not in its way.
    if (TableFileExists(kept, inMemory)) {
      file.FileName = kept;
      file.DeleteFile();
    }
    file.FileName = backup;
    file.RenameFile(kept);
  }
}

std::string NowText() { return AnsiDateTimeToStr(Now(), true); }

// The repair of the new table where it was built, before it takes the old one's place: it builds
// every index, stamps the BLOB blocks with the signatures the records now hold and sets the
// free-record chain and the next record ID. Its reports arrive as the upgrade's.
void RepairUpgradedTable(TDataCursor& cursor, TDataDirectory& workDirectory, const std::string& workTable,
                         bool reportProgress, bool reportLog) {
  TDataCursor repairer(&workDirectory);
  repairer.SetTableName(workTable);
  repairer.SetExclusive(true);
  repairer.SetInMemory(cursor.InMemory);
  // The new header still holds the old password and encryption flag, so the repairer gets the
  // cursor's own way of asking for the password.
  repairer.SetPasswordCallback(cursor.PasswordCallback.UserData, cursor.PasswordCallback.Function);
  // The cursor's address travels as the callback's user data. It stays valid because the repair
  // runs to its end inside this call.
  repairer.SetRepairProgressCallback(reinterpret_cast<intptr_t>(&cursor), TDataCursor::RepairProgressBridge);
  repairer.SetRepairLogCallback(reinterpret_cast<intptr_t>(&cursor), TDataCursor::RepairLogBridge);
  repairer.RepairTable(false, true, reportProgress, reportLog, true);
}

}  // namespace

// Locally, the table is converted under a work name, repaired there and only then swapped in. Up
// to the swap, a failure leaves the old files as they were, and the handler removes the work
// files.
void TDataCursor::UpgradeTable(bool reportProgress, bool reportLog) {
  if (GetIsRemote()) {
    // The server does the whole upgrade; its progress and log lines come as callbacks.
    TDataSession& session = RemoteSession();
    SendCursorRequest(REQUEST_UPGRADETABLE, [&] {
      kestrova::PackRemoteText(session, TableName);
      // The order of the flags is part of the request: in-memory, progress, log.
      for (const bool flag : {InMemory, reportProgress, reportLog}) kestrova::PackRemoteFlag(session, flag);
    });
    return;
  }
  CheckNotOpen();
  CheckNotInTransaction();
  const std::string tablePath = OwnDirectory().DirectoryPath + TableName;
  TFileHandler data;
  data.FileName = TableFileOf(tablePath, TableFileExtensions[0]);
  data.InMemory = InMemory;
  data.OpenFile();
  TDataSession* session = Directory->Session;
  TDataDirectory* work = nullptr;
  std::string workName;
  // Clears the pointer after closing, so a second call does nothing. It closes only a directory
  // that was opened here, never the cursor's own.
  auto closeWork = [&] {
    if (work != nullptr && session != nullptr) session->CloseDataDirectory(work, true);
    work = nullptr;
  };
  try {
    TDataHeader header;
    if (data.GetSize() < kestrova::DataHeaderSize) RaiseCursorError(QORVEX_HEADERCORRUPT);
    ReadAt(data, 0, &header, kestrova::DataHeaderSize);
    const std::string version = VersionToStr(CurrentVersion);
    // Nothing has been written yet, so a table that needs no upgrade is only closed and logged;
    // the call returns without an error.
    if (header.VersionNum == CurrentVersion) {
      data.CloseFile();
      DoUpgradeLog(TableName + " is already at the highest table version of " + version + ", upgrade aborted");
      return;
    }
    if (header.VersionNum > CurrentVersion) {
      data.CloseFile();
      DoUpgradeLog(TableName +
                   " is already at a higher table version then the current engine version, upgrade aborted");
      return;
    }
    // The stored password is scrambled with the text seeds, not the table seeds used for the
    // contents. The check comes before any new file is made, so a refusal leaves nothing to clean
    // up.
    if (header.Encrypted != 0) {
      std::string password = header.Password.Get();
      DecryptBuffer(password.data(), password.size(), TScramblerSeeds::GetTextSeeds());
      CheckTablePassword(password);
    }
    DoUpgradeLog("Upgrade of table " + TableName + " to version " + version + " started at " + NowText());
    if (session != nullptr) {
      // A table on disk is built in the session's private directory. An in-memory table, or a
      // cursor without a session, is built in its own directory.
      work = InMemory ? nullptr : session->OpenDataDirectory({}, session->GetPrivateDirectory(), true);
    }
    TDataDirectory& workDirectory = work != nullptr ? *work : *Directory;
    const std::string workTable = workDirectory.GetTempDataTableName(InMemory);
    // Set before any conversion starts: a name that is not empty tells the handler below that
    // there are work files to delete.
    workName = workDirectory.DirectoryPath + workTable;
    kestrova::TTableUpgrade upgrade(*this, header, data);
    upgrade.Run(tablePath, workName, InMemory);
    // Closed before the swap, which has to rename this very file.
    data.CloseFile();
    // Runs while the old table is still in place, so a failed repair costs only the work files.
    RepairUpgradedTable(*this, workDirectory, workTable, reportProgress, reportLog);
    kestrova::ReplaceTableFiles(tablePath, workName, InMemory, !InMemory, OwnDirectory().GetForcedFlushes());
    // The work files have now become the table. With the name cleared, an error while renaming the
    // backups no longer triggers the deletion.
    workName.clear();
    if (!InMemory) KeepUpgradeBackups(tablePath, InMemory);
  } catch (...) {
    data.CloseFile();
    // The work database first: a table the failed repair left open goes with it.
    closeWork();
    if (!workName.empty()) {
      for (const char* extension : TableFileExtensions) {
        // Each file has its own guard, so one that cannot be deleted neither stops the others nor
        // replaces the error that is rethrown below.
        try {
          TFileHandler leftover;
          leftover.FileName = TableFileOf(workName, extension);
          leftover.InMemory = InMemory;
          if (leftover.Exists()) leftover.DeleteFile();
        } catch (...) {
        }
      }
    }
    throw;
  }
  closeWork();
  DoUpgradeLog("Upgrade of table " + TableName + " to version " + VersionToStr(CurrentVersion) + " completed at " +
               NowText());
}
