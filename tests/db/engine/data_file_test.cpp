/*
 * Checks the data file of a table: a 127-byte header, 768 bytes for each field definition, then
 * records of one fixed size, numbered from 1. Tests fetch records from the cache with GetRecord,
 * change them and hand them back with PutRecord; the changes reach the disk with a flush. Results
 * are then compared with the raw bytes or with what a reopened file reports. Damage is simulated
 * by changing single bytes at known offsets, in the file, in cached records or in a server's
 * reply, and the tests expect a specific error and an unchanged state.
 */
#include "db/engine/data_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/support/scrambler.h"
#include "engine_test_support.h"
#include "platform/base/date_time.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Id (auto-increment), Name string 20, Amount integer, Price BCD, Notes BLOB: 80-byte records.
std::vector<TFieldDefinition> SampleFields() {
  // Name comes first in the record's field area: its flag is byte 9 and its text starts at byte
  // 10. The helpers below rely on these two offsets.
  return LayOut({Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 20),
                 Field(3, "Amount", dtInteger), Field(4, "Price", dtBCD),
                 Field(5, "Notes", dtBlob, 0, sbMemo)});
}
// A lead of 9 bytes, then a flag byte with each stored field: 22 for Name, 5 for Amount, 35 for
// Price and 9 for Notes make 80. The auto-increment Id adds nothing.
constexpr int32_t SampleRecordSize = 80;
// Where the first record begins: 127 + 3840 = 3967. Record n starts at 3967 + (n - 1) * 80.
constexpr int32_t SampleFieldsEnd = 127 + 5 * 768;

// Works on records through the cache without a cursor, passing null in its place. Each helper
// returns the record it fetched, because a record that is not put back keeps a use count.
class DataFileTest : public TEngineTest {
 protected:
  // Appends a live record with a new ID and the name, written into the cache as modified.
  int32_t Append(TDataFile& file, const std::string& name) {
    // The number one past the last record gives a fresh slot, which Initialize(true) turns into a
    // live record with its own ID.
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(nullptr, file.Header.NextNewRecord, false, false, 1, record));
    record->Initialize(true);
    // The zeroed buffer leaves the other fields without a value and ends the name with a zero
    // byte. A name may have at most 20 characters, or it would run into the next field.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(file.GetRecordSize()), 0);
    buffer[9] = 1;
    std::memcpy(&buffer[10], name.data(), name.size());
    record->CopyRecordBuffer(buffer.data());
    // Read while the record is still held; after PutRecord the pointer must not be used.
    const int32_t number = record->RecordNumber;
    file.PutRecord(record);
    return number;
  }

  // The name stored in a record, read through the cache.
  std::string NameOf(TDataFile& file, int32_t recordNumber) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(nullptr, recordNumber, false, false, 1, record));
    // Copies up to the first zero byte, before the record and its buffer go back to the cache.
    const std::string name(reinterpret_cast<const char*>(record->GetRecordBufferPtr() + 10));
    file.PutRecord(record);
    return name;
  }

  // Marks the record deleted and makes it the head of the chain of free slots; the former head
  // becomes its link. A failed assertion leaves this helper, not the calling test.
  void Delete(TDataFile& file, int32_t recordNumber) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, recordNumber, false, false, 1, record));
    file.SetNextFreeRecord(*record);
    file.PutRecord(record);
  }

  // Takes a slot as an insertion would, from the chain first and otherwise behind the last record.
  // Clearing the deleted mark makes it live, so the next call moves on to another slot.
  int32_t NextFree(TDataFile& file) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetNextFreeRecord(nullptr, record));
    const int32_t number = record->RecordNumber;
    record->SetIsDeleted(false);
    file.PutRecord(record);
    return number;
  }

  // Writes the cached records and the header to disk. Until then DiskBytes still shows the earlier
  // state.
  void Flush(TDataTable& table) { table.FlushBuffers(false, false, false, false, false); }

  // The table closed and opened again.
  TDataFile& Reopen(TDataTable& table) {
    // The same data file object is used again, so references to it stay valid, but its header and
    // definitions come from the disk afterwards.
    table.DataFile->CloseFile();
    table.DataFile->OpenFile();
    return *table.DataFile;
  }
};

TEST_F(DataFileTest, NewTableHoldsOnlyItsHeaderAndDefinitions) {
  TDataTable& table = NewTable("Entries");
  TDataFile& file = Create(table, SampleFields());
  EXPECT_EQ(DiskBytes(table).size(), static_cast<std::size_t>(SampleFieldsEnd));
  EXPECT_EQ(file.GetFileSize(), SampleFieldsEnd);
  // The next new record is 1 when there are none, since records are counted from 1.
  EXPECT_EQ(file.Header.NextNewRecord, 1);
  EXPECT_EQ(file.GetPhysicalRecordsUsed(), 0);
  EXPECT_EQ(file.GetRecordSize(), SampleRecordSize);
  EXPECT_EQ(file.GetBlobFieldCount(), 1);
  EXPECT_EQ(file.GetVersionNum(), 5);
}

// Derives the size from a 9-byte lead plus one flag byte and the physical size of each stored
// field. An integer adds 1 + 4, a string its length and a closing zero byte, so 250 characters add
// 252. Bytes need no closing zero and add 251.
TEST_F(DataFileTest, RecordSizeCountsStoredFieldsOnly) {
  struct TCase {
    const char* Name;
    std::vector<TFieldDefinition> Fields;
    int32_t RecordSize;
  };
  TFieldDefinition calculated = Field(2, "Total", dtFloat);
  // A calculated field has no place in the record: 9 + 5 for the integer gives 14, with nothing
  // for the second field.
  calculated.Calculated = 1;
  const TCase cases[] = {
      {"auto-increment only", LayOut({Field(1, "Id", dtInteger, 0, sbAutoInc)}), 9},
      {"calculated left out", LayOut({Field(1, "Amount", dtInteger), calculated}), 14},
      {"longest string", LayOut({Field(1, "Text", dtString, 250)}), 9 + 252},
      {"longest bytes", LayOut({Field(1, "Raw", dtBytes, 250)}), 9 + 251},
      {"BCD", LayOut({Field(1, "Money", dtBCD)}), 9 + 35},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataFile& file = Create(NewTable("Size" + std::to_string(++n)), c.Fields);
    EXPECT_EQ(file.GetRecordSize(), c.RecordSize);
  }
}

TEST_F(DataFileTest, CreationRefusesWhatATableCannotHold) {
  // One more than the 1,024 fields a table can have; the BLOB fields below likewise exceed their
  // limit of 128 by one.
  std::vector<TFieldDefinition> tooMany(1025, Field(1, "F", dtSmallInt));
  std::vector<TFieldDefinition> blobs;
  for (uint16_t i = 1; i <= 129; ++i) blobs.push_back(Field(i, "B" + std::to_string(i), dtBlob));
  std::vector<TFieldDefinition> wide;
  // 261 strings need 9 + 261 * 252 = 65,781 bytes, more than the 16-bit record size in the header
  // can express.
  for (uint16_t i = 1; i <= 261; ++i) wide.push_back(Field(i, "S" + std::to_string(i), dtString, 250));
  struct TCase {
    const char* Name;
    std::vector<TFieldDefinition> Fields;
    uint16_t Code;
  } cases[] = {{"fields", tooMany, QORVEX_FLDLIMIT},
               {"BLOB fields", blobs, QORVEX_BLOBLIMIT},
               {"record size", LayOut(wide), QORVEX_RECTOOBIG}};
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataTable& table = NewTable(c.Name);
    EXPECT_EQ(RaisedCode([&] { table.DataFile->CreateDataFile(0, 0, 0, 0, false, {}, {}, 0, c.Fields); }),
              c.Code);
    // A refused creation must leave neither an open file nor one on disk, where it would block the
    // name.
    EXPECT_FALSE(table.DataFile->IsOpen);
    EXPECT_FALSE(FsExists(table.DataFile->FileName));
  }
  // No password could ever open an encrypted table made without one.
  TDataTable& secret = NewTable("Secret");
  EXPECT_EQ(RaisedCode([&] { secret.DataFile->CreateDataFile(0, 0, 0, 0, true, {}, {}, 0, SampleFields()); }),
            QORVEX_INVALIDPASSWORD);
  EXPECT_FALSE(secret.DataFile->IsOpen);
  EXPECT_FALSE(FsExists(secret.DataFile->FileName));
  // The widest table that fits: 260 strings of 250 and a smaller one.
  wide.resize(260);
  // The last string adds 1 + 4 + 1 bytes, so the record has 9 + 65,520 + 6 = 65,535, the largest
  // value of 16 bits.
  wide.push_back(Field(261, "Last", dtString, 4));
  EXPECT_EQ(Create(NewTable("Widest"), LayOut(wide)).GetRecordSize(), 9 + 260 * 252 + 6);
}

// Sets a value in many properties of the definitions, so that a property lost on the way to the
// disk or back shows up in the byte comparison.
TEST_F(DataFileTest, HeaderDefinitionsAndRecordsSurviveReopening) {
  std::vector<TFieldDefinition> fields = SampleFields();
  fields[1].Description.Set("Who entered");
  fields[1].Required = 1;
  fields[1].CharCase = fcUpperCase;
  fields[1].DefaultValue.Set("NOBODY");
  fields[2].MinValue.Set("0");
  fields[2].MaxValue.Set("1000");
  fields[3].Decimals = 2;
  UpdateFieldDecimals(fields[3]);
  fields[4].Hidden = 1;
  fields[4].OriginName.Set("Entries.Notes");
  fields[4].OriginFieldNo = 5;
  fields[4].OriginDatabase.Set("/data/pool");
  TDataTable& table = NewTable("Entries");
  TDataFile& file = *table.DataFile;
  // The table is not encrypted, so the password given here is dropped and reads as empty later.
  file.CreateDataFile(1033, 1, 3, 4, false, "ignored", "Pool entries", 1024, fields);
  const double before = Now();
  Append(file, "Alice");
  Append(file, "Bob");
  Append(file, "Carol");
  Flush(table);
  const std::string disk = DiskBytes(table);
  // Three records follow the definitions: 3967 + 240 = 4207 bytes.
  ASSERT_EQ(disk.size(), static_cast<std::size_t>(SampleFieldsEnd + 3 * SampleRecordSize));
  // The definitions reach the file whole, as given.
  EXPECT_EQ(std::memcmp(disk.data() + 127, fields.data(), 5 * 768), 0);

  TDataFile& again = Reopen(table);
  EXPECT_EQ(again.GetLanguageID(), 1033);
  EXPECT_EQ(again.GetSortID(), 1);
  EXPECT_EQ(again.GetUserMajorVersion(), 3);
  EXPECT_EQ(again.GetUserMinorVersion(), 4);
  EXPECT_EQ(again.GetDescription(), "Pool entries");
  EXPECT_EQ(again.GetPassword(), "");
  EXPECT_EQ(again.GetBlobBlockSize(), 1024);
  EXPECT_EQ(again.GetLastRecordID(), 3);
  EXPECT_EQ(again.GetPhysicalRecordsUsed(), 3);
  EXPECT_EQ(again.GetLastUpdateStamp(), 1);
  EXPECT_EQ(again.Header.EngineVersion, 32700);
  EXPECT_FALSE(again.GetEncrypted());
  // Allows one second on either side, as a day has 86,400 of them.
  EXPECT_GE(again.GetLastUpdated(), before - 1.0 / 86400);
  EXPECT_LE(again.GetLastUpdated(), Now() + 1.0 / 86400);
  // Stored minus, not plus, the day number of the platform's day zero.
  EXPECT_NEAR(again.Header.LastUpdated, before - 693594.0, 1.0);
  for (int32_t position = 1; position <= 5; ++position) {
    TFieldDefinition read;
    ASSERT_TRUE(again.GetFieldDefinitionByPos(position, read));
    EXPECT_EQ(std::memcmp(&read, &fields[static_cast<std::size_t>(position - 1)], sizeof(read)), 0)
        << position;
  }
  EXPECT_EQ(NameOf(again, 1), "Alice");
  EXPECT_EQ(NameOf(again, 3), "Carol");
  TRecord* record = nullptr;
  ASSERT_TRUE(again.GetRecord(nullptr, 2, false, false, 1, record));
  // IDs follow the order of appending, so the second record has ID 2.
  EXPECT_EQ(record->GetRecordID(), 2);
  again.PutRecord(record);
}

// Follows the update stamp through each way of writing. An unforced write of an unchanged header
// leaves it at 1, a forced one makes it 2, marking the header changed makes it 3, and the write
// that follows stores 4. The stamp has to move with each real write, since it is how others
// sharing the file can notice a change.
TEST_F(DataFileTest, WriteHeaderWritesOnlyWhenChangedOrForced) {
  TDataTable& table = NewTable("Stamps");
  TDataFile& file = Create(table, SampleFields());
  EXPECT_EQ(file.GetLastUpdateStamp(), 1);
  EXPECT_FALSE(file.WriteHeader(false));
  EXPECT_EQ(file.GetLastUpdateStamp(), 1);
  // Cleared by hand so that the write can be seen to set it again.
  table.HeadersWritten = false;
  EXPECT_TRUE(file.WriteHeader(true));
  EXPECT_EQ(file.GetLastUpdateStamp(), 2);
  EXPECT_TRUE(table.HeadersWritten);
  file.UpdateHeaderStamp();
  EXPECT_EQ(file.GetLastUpdateStamp(), 3);
  EXPECT_TRUE(file.WriteHeader(false));
  EXPECT_EQ(Reopen(table).GetLastUpdateStamp(), 4);
  // During a transaction a flush only moves the stamp in memory.
  table.TransactionInProgress = true;
  Append(*table.DataFile, "Pending");
  table.FlushBuffers(false, true, false, false, false);
  EXPECT_EQ(table.DataFile->GetLastUpdateStamp(), 5);
  // The stamp has moved to 5, but the file still ends behind the definitions: the pending record
  // is in the cache alone.
  EXPECT_EQ(DiskBytes(table).size(), static_cast<std::size_t>(SampleFieldsEnd));
  table.TransactionInProgress = false;
  // Outside the transaction the same cached record is written, together with a header carrying
  // stamp 6.
  table.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table.DataFile->GetLastUpdateStamp(), 6);
  EXPECT_EQ(DiskBytes(table).size(), static_cast<std::size_t>(SampleFieldsEnd + SampleRecordSize));
}

// Headers that cannot describe their file raise the engine's corruption error when opened, and
// leave the file closed. What a cut creation left (no bytes, or definitions behind a header never
// written) is no table: the open says so as for a missing file.
TEST_F(DataFileTest, CorruptHeadersRaiseTheCorruptionError) {
  TDataTable& source = NewTable("Source");
  TDataFile& file = Create(source, SampleFields());
  Append(file, "Alice");
  Append(file, "Bob");
  Flush(source);
  // The bytes are taken after the close, so they form a complete table with two records for every
  // case to start from.
  file.CloseFile();
  const std::string good = DiskBytes(source);
  // A table with definitions and no records, where a field count that is too high has no record
  // bytes behind it to be mistaken for definitions.
  const std::string empty = [&] {
    TDataTable& blank = NewTable("Blank");
    Create(blank, SampleFields()).CloseFile();
    return DiskBytes(blank);
  }();
  // Works on a copy, so the good bytes stay as they are. The type of the value decides how many
  // bytes are replaced, which is why the cases spell it out: uint16_t for the counts at 21 and 23,
  // int32_t for the record numbers at 9 and 13.
  const auto with = [](std::string bytes, std::size_t offset, auto value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
    return bytes;
  };
  const auto headerZeroed = [](std::string bytes) {
    std::fill_n(bytes.begin(), DataHeaderSize, '\0');
    return bytes;
  };
  // Offsets address the header: version at 8, chain head at 9, next new record at 13, record size
  // at 21, field count at 23, encryption at 86, password length at 87. Six definitions would need
  // 127 + 4608 = 4735 bytes where there are 3967. A next new record of 4 claims three records
  // where two exist, and a chain head of 3 lies past them. Behind a zeroed header, definitions
  // alone count as a missing table, but records make it a table of an older version.
  struct TCase {
    const char* Name;
    std::string Bytes;
    uint16_t Code;
  } cases[] = {
      {"record size 0", with(good, 21, uint16_t{0}), QORVEX_HEADERCORRUPT},
      {"record size 8", with(good, 21, uint16_t{8}), QORVEX_HEADERCORRUPT},
      {"1,025 fields", with(good, 23, uint16_t{1025}), QORVEX_HEADERCORRUPT},
      {"65,535 fields", with(good, 23, uint16_t{65535}), QORVEX_HEADERCORRUPT},
      {"definitions past the file", with(empty, 23, uint16_t{6}), QORVEX_HEADERCORRUPT},
      {"records past the file", with(good, 13, int32_t{4}), QORVEX_HEADERCORRUPT},
      {"record count beyond the limit", with(good, 13, int32_t{200000002}), QORVEX_HEADERCORRUPT},
      {"next new record 0", with(good, 13, int32_t{0}), QORVEX_HEADERCORRUPT},
      {"next new record negative", with(good, 13, int32_t{INT32_MIN}), QORVEX_HEADERCORRUPT},
      {"chain head past the records", with(good, 9, int32_t{3}), QORVEX_HEADERCORRUPT},
      {"chain head negative", with(good, 9, int32_t{-1}), QORVEX_HEADERCORRUPT},
      {"shorter than a header", good.substr(0, 100), QORVEX_HEADERCORRUPT},
      {"empty file", std::string(), QORVEX_OSENOENT},
      {"definitions behind a header of zeros", headerZeroed(empty), QORVEX_OSENOENT},
      {"records behind a header of zeros", headerZeroed(good), QORVEX_OLDVERSION},
      {"older version", with(good, 8, uint8_t{4}), QORVEX_OLDVERSION},
      // Encrypted without a password: no password opens it, whatever the byte's value.
      {"encrypted without a password", with(good, 86, uint8_t{1}), QORVEX_HEADERCORRUPT},
      {"encrypted byte 255 without a password", with(good, 86, uint8_t{255}), QORVEX_HEADERCORRUPT},
      // A password length in a table that is not encrypted is read past: the table reads whole.
      {"password length of a plain table", with(good, 87, uint8_t{3}), 0},
      {"good", good, 0},
      {"extra bytes after the records", good + "xyz", 0},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataTable& table = NewTable("Damaged");
    PutDiskBytes(table, c.Bytes);
    try {
      table.DataFile->OpenFile();
      // A file that opens must be a case with code 0, and reading the second record shows that the
      // layout was understood too.
      EXPECT_EQ(c.Code, 0);
      EXPECT_EQ(NameOf(*table.DataFile, 2), "Bob");
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, c.Code);
      // A missing table is reported with its file name, as the file system's errors are; damage is
      // reported with the table's name and its database.
      if (c.Code == QORVEX_OSENOENT) {
        EXPECT_EQ(error.ErrorTable, table.DataFile->FileName);
      } else {
        EXPECT_EQ(error.ErrorTable, "Damaged");
        EXPECT_EQ(error.ErrorDatabase, Temp.Path() + "/");
      }
      EXPECT_FALSE(table.DataFile->IsOpen);
    }
    table.DataFile->CloseFile();
    // Drops the table object, so the next case starts with a fresh one under the same name.
    Tables.pop_back();
  }
}

TEST_F(DataFileTest, EncryptedTableScramblesDefinitionsRecordsAndTexts) {
  TDataTable& table = NewTable("Secret");
  const std::vector<TFieldDefinition> fields = SampleFields();
  TDataFile& file = *table.DataFile;
  // A password keeps its first 15 characters, here "a password long".
  file.CreateDataFile(1033, 0, 0, 0, true, "a password longer than fifteen", "Pool entries", 0, fields);
  Append(file, "Alice");
  Flush(table);
  std::string disk = DiskBytes(table);
  ASSERT_EQ(disk.size(), static_cast<std::size_t>(SampleFieldsEnd + SampleRecordSize));
  TDataHeader header;
  std::memcpy(&header, disk.data(), sizeof(header));
  // Counters, layout and language stay plain.
  EXPECT_EQ(header.LanguageID, 1033);
  EXPECT_EQ(header.RecordSize, SampleRecordSize);
  EXPECT_EQ(header.NextNewRecord, 2);
  EXPECT_EQ(header.LastRecordID, 1);
  EXPECT_EQ(header.Encrypted, 1);
  // The texts keep their length bytes, their characters are scrambled and nothing follows them.
  ASSERT_EQ(header.Password.Length, 15);
  EXPECT_NE(header.Password.Get(), "a password long");
  // Unscrambles the 15 characters in place, in this copy of the header. Texts use seeds of their
  // own, while definitions and records share the table's.
  DecryptBuffer(header.Password.Chars, 15, TScramblerSeeds::GetTextSeeds());
  EXPECT_EQ(header.Password.Get(), "a password long");
  ASSERT_EQ(header.Description.Length, 12);
  EXPECT_NE(header.Description.Get(), "Pool entries");
  // The unused rest stays zero, so scrambling covers just the 12 characters in use.
  for (std::size_t i = 12; i < 50; ++i) EXPECT_EQ(header.Description.Chars[i], 0);
  // Definitions as one buffer, each record by itself.
  std::string definitions = disk.substr(127, 5 * 768);
  EXPECT_NE(std::memcmp(definitions.data(), fields.data(), definitions.size()), 0);
  // All 3840 bytes have to be passed in one call, as they were scrambled. Each record, in
  // contrast, is a buffer of its own and can be read without its neighbors.
  DecryptBuffer(definitions.data(), definitions.size(), TScramblerSeeds::GetTableSeeds());
  EXPECT_EQ(std::memcmp(definitions.data(), fields.data(), definitions.size()), 0);
  std::string record = disk.substr(static_cast<std::size_t>(SampleFieldsEnd));
  EXPECT_EQ(record.find("Alice"), std::string::npos);
  DecryptBuffer(record.data(), record.size(), TScramblerSeeds::GetTableSeeds());
  // The name sits at byte 10 of the record, as in an unencrypted table.
  EXPECT_EQ(record.substr(10, 5), "Alice");

  TDataFile& again = Reopen(table);
  EXPECT_TRUE(again.GetEncrypted());
  EXPECT_EQ(again.GetPassword(), "a password long");
  EXPECT_EQ(again.GetDescription(), "Pool entries");
  EXPECT_EQ(NameOf(again, 1), "Alice");
  TFieldDefinition name;
  // Found in spite of the different letter case, which shows that the definitions were unscrambled
  // on opening.
  ASSERT_TRUE(again.GetFieldDefinitionByName("NAME", name));
  EXPECT_EQ(name.Size, 20);

  again.UpdateHeader("new", "Renamed", 40, 7, 8);
  EXPECT_EQ(again.GetPassword(), "new");
  EXPECT_EQ(again.GetDescription(), "Renamed");
  EXPECT_EQ(again.GetLastRecordID(), 40);
  EXPECT_EQ(again.GetUserMajorVersion(), 7);
  // The header in memory keeps the scrambled text; GetPassword unscrambles it on the way out.
  EXPECT_NE(again.Header.Password.Get(), "new");
  // The password can be changed, never taken away from an encrypted table.
  EXPECT_EQ(RaisedCode([&] { again.UpdateHeader("", "Emptied", 41, 7, 8); }), QORVEX_INVALIDPASSWORD);
  EXPECT_EQ(again.GetPassword(), "new");
  // The refusal comes before any change, so the description and the last ID passed along with the
  // empty password are not taken over either.
  EXPECT_EQ(again.GetDescription(), "Renamed");
  EXPECT_EQ(again.GetLastRecordID(), 40);
}

TEST_F(DataFileTest, PlainTableStoresNoPassword) {
  TDataFile& file = Create(NewTable("Plain"), SampleFields(), false, "secret", "Text");
  EXPECT_EQ(file.Header.Password.Length, 0);
  EXPECT_EQ(file.GetPassword(), "");
  EXPECT_EQ(file.Header.Description.Get(), "Text");
  // Changing the header later must not bring a password into an unencrypted table by another way.
  file.UpdateHeader("secret", "Other", 0, 0, 0);
  EXPECT_EQ(file.Header.Password.Length, 0);
  EXPECT_EQ(file.GetDescription(), "Other");
}

// Deleting 5 and then 9 makes the chain 9, 5, end. With a primary index insertions take 9, then 5,
// then the new slot 11. Without one the chain is ignored and both insertions go to the end, as 11
// and 12.
TEST_F(DataFileTest, DeletedSlotsAreReusedLastInFirstOutOnlyWithAPrimaryIndex) {
  for (const bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "primary index" : "no primary index");
    TDataTable& table = NewTable(primary ? "Keyed" : "Heap");
    table.SetNoPrimaryIndex(!primary);
    TDataFile& file = Create(table, SampleFields());
    for (int i = 1; i <= 10; ++i) Append(file, "r" + std::to_string(i));
    Delete(file, 5);
    Delete(file, 9);
    // The chain has to survive on disk: the head in the header and each link in its deleted
    // record.
    Flush(table);
    TDataFile& again = Reopen(table);
    if (primary) {
      EXPECT_EQ(again.GetNextFreeRecordNumber(), 9);
      EXPECT_EQ(NextFree(again), 9);
      EXPECT_EQ(NextFree(again), 5);
      EXPECT_EQ(again.Header.NextFreeRecord, 0);
      EXPECT_EQ(NextFree(again), 11);
    } else {
      EXPECT_EQ(NextFree(again), 11);
      EXPECT_EQ(NextFree(again), 12);
    }
    // A live record beside the reused slots is untouched.
    EXPECT_EQ(NameOf(again, 10), "r10");
  }
}

TEST_F(DataFileTest, DamagedChainNeverLeadsAnInsertionOverALiveRecord) {
  TDataTable& table = NewTable("Chain");
  TDataFile& file = Create(table, SampleFields());
  for (int i = 1; i <= 4; ++i) Append(file, "r" + std::to_string(i));
  Delete(file, 2);
  TRecord* deleted = nullptr;
  // Keeps record 2 in the cache, so that changing its link below changes what the next insertion
  // reads.
  ASSERT_TRUE(file.GetRecord(nullptr, 2, false, false, 1, deleted));

  // Four records exist, with record 2 deleted. A head of 3 would hand out a live record, 7 and 9
  // lie past the end, a link from 2 to itself would hand out the same slot again and again, and a
  // negative number is no record.
  struct TCase {
    const char* Name;
    int32_t Head;
    int32_t Link;
  } cases[] = {{"head on a live record", 3, 0},
               {"head past the records", 7, 0},
               {"link past the records", 2, 9},
               {"link to itself", 2, 2},
               {"negative link", 2, -4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    file.Header.NextFreeRecord = c.Head;
    deleted->SetNextFreeRecord(c.Link);
    TRecord* record = nullptr;
    EXPECT_EQ(RaisedCode([&] { file.GetNextFreeRecord(nullptr, record); }), QORVEX_FILECORRUPT);
    // A refused insertion takes nothing: the damaged head stays, and no new slot is used in its
    // place.
    EXPECT_EQ(file.Header.NextFreeRecord, c.Head);
    EXPECT_EQ(file.Header.NextNewRecord, 5);
  }
  file.PutRecord(deleted);
  EXPECT_EQ(NameOf(file, 3), "r3");
  // The record's use count is back where it was: nobody holds it.
  TRecord* live = nullptr;
  ASSERT_TRUE(file.GetRecord(nullptr, 3, false, false, 1, live));
  // The single use is the one just taken. A higher count would mean that a refused insertion had
  // kept its hold.
  EXPECT_EQ(live->UseCount, 1);
  file.PutRecord(live);
}

TEST_F(DataFileTest, RecordIdsAreNeverHandedOutTwice) {
  TDataFile& file = Create(NewTable("Ids"), SampleFields());
  EXPECT_EQ(file.GetNextFreeRecordID(), 1);
  // The next ID is then the largest one, and the call after it must fail instead of wrapping
  // around to IDs already in use.
  file.SetNextFreeRecordID(MaxRecordID - 1);
  EXPECT_EQ(file.GetNextFreeRecordID(), MaxRecordID);
  EXPECT_EQ(RaisedCode([&] { file.GetNextFreeRecordID(); }), QORVEX_FLDLIMIT);
  EXPECT_EQ(file.GetLastRecordID(), MaxRecordID);
  // Appending a record that would need an ID fails before anything is taken.
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecord(nullptr, 1, false, false, 1, record));
  EXPECT_EQ(RaisedCode([&] { record->Initialize(true); }), QORVEX_FLDLIMIT);
  file.PutRecord(record);
  // BLOB signatures only tag a record's BLOB blocks: they start again at 1.
  file.Header.LastBlobSignature = MaxRecordID;
  // At the same limit a signature wraps to 1, where a record ID is refused.
  EXPECT_EQ(file.GetNextFreeBlobSignature(), 1);
  EXPECT_EQ(file.GetNextFreeBlobSignature(), 2);
}

TEST_F(DataFileTest, LiveRecordsReadWithTheirTrueNumber) {
  TDataTable& table = NewTable("Numbers");
  TDataFile& file = Create(table, SampleFields());
  Append(file, "a");
  Append(file, "b");
  Append(file, "c");
  Delete(file, 3);
  Flush(table);
  file.CloseFile();
  std::string disk = DiskBytes(table);
  const int32_t wrong = 99;
  // Overwrites the number stored at byte 1 of record 2, at 3967 + 80 + 1 = 4048.
  std::memcpy(&disk[SampleFieldsEnd + SampleRecordSize + 1], &wrong, 4);
  PutDiskBytes(table, disk);
  file.OpenFile();
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecord(nullptr, 2, false, false, 1, record));
  int32_t number = 0;
  std::memcpy(&number, record->GetRecordBufferPtr() + 1, 4);
  // The number follows from the record's place in the file, so the damaged 99 is replaced on
  // reading.
  EXPECT_EQ(number, 2);
  file.PutRecord(record);
  // A deleted record keeps its chain link there.
  ASSERT_TRUE(file.GetRecord(nullptr, 3, false, false, 1, record));
  // The same four bytes hold the link in a deleted record. Putting the record's own number there
  // would turn the end of the chain, 0, into a link from 3 to itself.
  EXPECT_EQ(record->GetNextFreeRecord(), 0);
  EXPECT_TRUE(record->GetIsDeleted());
  file.PutRecord(record);
}

TEST_F(DataFileTest, LookupsFillInThePosition) {
  std::vector<TFieldDefinition> fields = SampleFields();
  // Stores a position that fits no field. Lookups by number and by name must replace it with the
  // true one, while the lookup by position returns the definition as stored, with 77.
  for (TFieldDefinition& field : fields) field.Position = 77;
  TDataFile& file = Create(NewTable("Lookups"), fields);
  TFieldDefinition found;
  ASSERT_TRUE(file.GetFieldDefinitionByNumber(3, found));
  EXPECT_EQ(found.Name.Get(), "Amount");
  EXPECT_EQ(found.Position, 3);
  ASSERT_TRUE(file.GetFieldDefinitionByName("aMoUnT", found));
  EXPECT_EQ(found.Position, 3);
  EXPECT_EQ(file.GetFieldNumber("price"), 4);
  EXPECT_EQ(file.GetFieldNumber("Missing"), 0);
  // A failed lookup returns false and leaves the caller's definition alone; 0 and 6 are the
  // positions just outside 1 to 5.
  TFieldDefinition untouched = Field(9, "Untouched", dtWord);
  EXPECT_FALSE(file.GetFieldDefinitionByName("Missing", untouched));
  EXPECT_FALSE(file.GetFieldDefinitionByNumber(6, untouched));
  EXPECT_FALSE(file.GetFieldDefinitionByPos(0, untouched));
  EXPECT_FALSE(file.GetFieldDefinitionByPos(6, untouched));
  EXPECT_EQ(untouched.Name.Get(), "Untouched");
  ASSERT_TRUE(file.GetFieldDefinitionByPos(2, found));
  EXPECT_EQ(found.Position, 77);
}

TEST_F(DataFileTest, UpdatingADefinitionNeverChangesItsLayout) {
  TDataTable& table = NewTable("Update");
  TDataFile& file = Create(table, SampleFields());
  // Differs from the stored integer field in type, offset and letter-case rule as well. Records
  // already in the file are read by the stored type, size and offset, so those have to stay.
  TFieldDefinition changed = Field(12, "Total", dtFloat);
  changed.SubType = sbMoney;
  changed.Offset = 40;
  changed.CharCase = fcLowerCase;
  changed.Required = 1;
  changed.Description.Set("Sum");
  changed.MinValue.Set("1");
  changed.MaxValue.Set("2");
  changed.DefaultValue.Set("1.5");
  file.UpdateFieldDefinitionByPos(3, changed);
  // The update changes the definitions in memory and marks them; WriteFields brings them to disk,
  // which the reopened file confirms.
  EXPECT_TRUE(file.FieldsModified);
  EXPECT_TRUE(file.WriteFields());
  TFieldDefinition stored;
  ASSERT_TRUE(Reopen(table).GetFieldDefinitionByPos(3, stored));
  EXPECT_EQ(stored.FieldNo, 12);
  EXPECT_EQ(stored.Name.Get(), "Total");
  EXPECT_EQ(stored.SubType, sbMoney);
  EXPECT_EQ(stored.Required, 1);
  EXPECT_EQ(stored.Description.Get(), "Sum");
  EXPECT_EQ(stored.MinValue.Get(), "1");
  EXPECT_EQ(stored.MaxValue.Get(), "2");
  EXPECT_EQ(stored.DefaultValue.Get(), "1.5");
  EXPECT_EQ(stored.DataType, dtInteger);
  EXPECT_EQ(stored.PhysicalSize, 4);
  EXPECT_EQ(stored.Offset, SampleFields()[2].Offset);
  // The letter-case rule passed in is not taken over for this integer field.
  EXPECT_EQ(stored.CharCase, fcNoChange);
}

TEST_F(DataFileTest, ClearHeaderEmptiesTheTable) {
  TDataTable& table = NewTable("Clear");
  TDataFile& file = Create(table, SampleFields());
  Append(file, "a");
  Append(file, "b");
  Delete(file, 1);
  Flush(table);
  // The cached records go first, so none of them can be written back or read after the file has
  // been cut to its definitions.
  file.FreeRecordBuffers();
  file.ClearHeader();
  EXPECT_EQ(DiskBytes(table).size(), static_cast<std::size_t>(SampleFieldsEnd));
  EXPECT_EQ(file.Header.NextNewRecord, 1);
  EXPECT_EQ(file.Header.NextFreeRecord, 0);
  EXPECT_EQ(file.GetLastRecordID(), 0);
  // IDs and the stamp start over at 0. The cleared header counts as changed, so the unforced write
  // below stores it.
  EXPECT_EQ(file.GetLastUpdateStamp(), 0);
  EXPECT_TRUE(file.WriteHeader(false));
  EXPECT_EQ(Reopen(table).GetPhysicalRecordsUsed(), 0);
}

// Two tables on one file play two programs that share it.
TEST_F(DataFileTest, ReadLockFindsAnotherWritersChangesAndDropsTheCache) {
  TDataTable& writer = NewTable("Shared", false);
  Create(writer, SampleFields());
  // A new file is open exclusively; the writer shares it from here on.
  TDataFile& file = Reopen(writer);
  Append(file, "a");
  Append(file, "b");
  Flush(writer);
  TDataTable& reader = NewTable("Shared", false);
  reader.DataFile->OpenFile();
  TDataCursor cursor(&Directory);
  // The cursor lets GetRecord take a read lock for it, which calls without a cursor do not ask
  // for.
  cursor.Table = &reader;
  EXPECT_EQ(NameOf(*reader.DataFile, 1), "a");
  EXPECT_EQ(reader.DataFile->GetCachedRecordCount(), 1);

  Append(file, "c");
  writer.FlushBuffers(false, true, false, false, false);
  TRecord* record = nullptr;
  // Record 2 is not cached, so the call takes the read lock and finds the header changed. It drops
  // the cache and returns false without a record, because what the caller knew about the table may
  // no longer hold; the caller has to start again.
  EXPECT_FALSE(reader.DataFile->GetRecord(&cursor, 2, false, false, 1, record));
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(reader.DataFile->GetCachedRecordCount(), 0);
  // The header was read again under the lock and counts the third record.
  EXPECT_EQ(reader.DataFile->GetPhysicalRecordsUsed(), 3);
  // The read lock is held now: the next miss reads.
  ASSERT_TRUE(reader.DataFile->GetRecord(&cursor, 3, false, false, 1, record));
  EXPECT_STREQ(reinterpret_cast<const char*>(record->GetRecordBufferPtr() + 10), "c");
  reader.DataFile->PutRecord(record);
  cursor.ReadUnlockTable();
  EXPECT_FALSE(reader.ReadLocked);
  // Without a change the lock finds nothing.
  EXPECT_FALSE(reader.ReadLockTable());
  reader.ReadUnlockTable();
  // A header that changes the record layout under the reader is refused.
  file.Header.RecordSize = 90;
  file.WriteHeader(true);
  // The reader's buffers are sized for 80-byte records, so it cannot go on with a header that says
  // 90.
  EXPECT_EQ(RaisedCode([&] { reader.DataFile->CheckForChanges(); }), QORVEX_HEADERCORRUPT);
  // Puts the true size back, so that the file ends up with a header matching its records.
  file.Header.RecordSize = SampleRecordSize;
  file.WriteHeader(true);
}

TEST_F(DataFileTest, ServerTableInformationIsUnpackedFromTheReply) {
  TDataTable& source = NewTable("Source");
  const std::vector<TFieldDefinition> fields = SampleFields();
  TDataFile& sourceFile = Create(source, fields, false, {}, "From the server");
  std::vector<uint8_t> reply;
  // Appends one item as the reply carries it: a 4-byte length, then that many bytes. The header
  // thus takes 131 bytes and a definition 772.
  const auto item = [&reply](const void* bytes, int32_t length) {
    const auto* length4 = reinterpret_cast<const uint8_t*>(&length);
    reply.insert(reply.end(), length4, length4 + 4);
    reply.insert(reply.end(), static_cast<const uint8_t*>(bytes),
                 static_cast<const uint8_t*>(bytes) + length);
  };
  item(&sourceFile.Header, 127);
  for (const TFieldDefinition& field : fields) item(&field, 768);
  const int32_t count = 41;
  const int32_t lastId = 77;
  const double updated = 45000.5;
  item(&count, 4);
  item(&lastId, 4);
  item(&updated, 8);

  TDataTable& remote = NewTable("Remote");
  // Static and variable information are read from one buffer with a running position, so the
  // static part has to be unpacked first.
  Session.ReceiveBuffer = reply;
  remote.DataFile->UnpackStaticTableInfo();
  remote.DataFile->UnpackVariableTableInfo();
  EXPECT_EQ(remote.DataFile->GetFieldCount(), 5);
  EXPECT_EQ(remote.DataFile->GetDescription(), "From the server");
  TFieldDefinition price;
  ASSERT_TRUE(remote.DataFile->GetFieldDefinitionByName("Price", price));
  EXPECT_EQ(price.PhysicalSize, 34);
  EXPECT_EQ(remote.DataFile->GetPhysicalRecordsUsed(), 41);
  EXPECT_EQ(remote.DataFile->GetLastRecordID(), 77);
  EXPECT_DOUBLE_EQ(remote.DataFile->GetLastUpdated(), updated);
  // Nothing is left, so another read of the reply fails cleanly.
  EXPECT_EQ(RaisedCode([&] { remote.DataFile->UnpackVariableTableInfo(); }), QORVEX_UNCOMPRESS);

  // The same variable information from a cursor's copy of a reply.
  TDataCursor cursor(&Directory);
  // Takes the last 28 bytes: three lengths of 4 bytes each, the count, the last ID and the 8-byte
  // time.
  cursor.LocalReplyBuffer.assign(reply.end() - (3 * 4 + 4 + 4 + 8), reply.end());
  const int32_t others = 5;
  // Skips the first item's length and changes the record count from 41 to 5, which tells the
  // cursor's copy from the session's reply.
  std::memcpy(cursor.LocalReplyBuffer.data() + 4, &others, 4);
  remote.DataFile->LocalUnpackVariableTableInfo(cursor);
  EXPECT_EQ(remote.DataFile->GetPhysicalRecordsUsed(), 5);

  // A reply cut short, an item that claims more than it has, a damaged count.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint16_t Code;
  } cases[] = {
      {"cut in a definition", std::vector<uint8_t>(reply.begin(), reply.begin() + 131 + 772 * 2 + 100),
       QORVEX_UNCOMPRESS},
      {"header item too long",
       [&] {
         std::vector<uint8_t> bytes = reply;
         const int32_t huge = 1 << 30;
         std::memcpy(bytes.data(), &huge, 4);
         return bytes;
       }(),
       QORVEX_UNCOMPRESS},
      {"1,025 fields",
       [&] {
         std::vector<uint8_t> bytes = reply;
         const uint16_t fieldCount = 1025;
         // The field count is at byte 23 of the header, behind the item's own 4-byte length.
         std::memcpy(bytes.data() + 4 + 23, &fieldCount, 2);
         return bytes;
       }(),
       QORVEX_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataTable& damaged = NewTable("Damaged");
    Session.ReceiveBuffer = c.Bytes;
    // The earlier reads left the position at the end of the previous reply, so a new buffer has to
    // start at 0 again.
    Session.ReceivePosition = 0;
    EXPECT_EQ(RaisedCode([&] { damaged.DataFile->UnpackStaticTableInfo(); }), c.Code);
    // A reply that fails halfway leaves no definitions behind, not even those that were read
    // whole.
    EXPECT_EQ(damaged.DataFile->GetFieldCount(), 0);
  }
  cursor.LocalReplyBuffer.clear();
  const int32_t negative = -2;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&negative);
  // Builds three items with correct lengths, so that the reply is refused for its value, a record
  // count of -2, and not for its form. The 8-byte item gets 4 zero bytes to fill it up.
  for (const int32_t length : {4, 4, 8}) {
    const auto* length4 = reinterpret_cast<const uint8_t*>(&length);
    cursor.LocalReplyBuffer.insert(cursor.LocalReplyBuffer.end(), length4, length4 + 4);
    cursor.LocalReplyBuffer.insert(cursor.LocalReplyBuffer.end(), bytes, bytes + 4);
    if (length == 8) cursor.LocalReplyBuffer.insert(cursor.LocalReplyBuffer.end(), 4, 0);
  }
  // The cursor's copy was read to its end above, so its position is set back by hand too.
  cursor.LocalReplyPosition = 0;
  EXPECT_EQ(RaisedCode([&] { remote.DataFile->LocalUnpackVariableTableInfo(cursor); }), QORVEX_HEADERCORRUPT);
}

}  // namespace
