// Upgrading tables of older file versions. Each old table is written by the test in the old
// layout (versions 0-2 with their short definitions and index header, 3 without BLOB signatures,
// 4 with them; plain and scrambled; BCD, BLOB and auto-increment fields) from a current table of
// the same structure, so that the upgraded files can be compared with the current ones byte for
// byte, and the upgraded table's values, BLOBs and indexes with the rows it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/work_directory_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/index_header.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/scrambler.h"
#include "platform/base/byte_order.h"
#include "platform/io/file_system.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Turns a current table into one of an older version, runs UpgradeTable on it and compares the
// outcome with the starting point. CreateModel makes the table, fills Fields and Expected and
// returns the files' contents; WriteOldTable, with WriteOldIndex and WriteOldBlob, lays them out
// as the chosen version did. ReadCurrent then gives the upgraded table as bytes, ReadRows as
// values and ExpectIndexes as index walks. Pos, ReadRows and ExpectIndexes depend on Fields and
// Expected, so CreateModel has to run before them. The later tests use the same helpers for
// refused upgrades, damaged files and injected file faults.
constexpr int32_t RowCount = 9;
// Compared with the record ID. Row 5 lies between live rows and has both a memo and a photo, as 5
// divides by neither 4 nor 3, so its deletion frees BLOBs of both fields.
constexpr int32_t DeletedRow = 5;
// Small enough that the longer BLOBs need several linked blocks: the 180 bytes of Notes in row 9
// cannot fit into two blocks of 64.
constexpr uint16_t BlockSize = 64;

// A file that is missing or cannot be opened gives an empty string and no error, so callers that
// index into the result must know the file is there or check the size first.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates first: an old file can be shorter than the current one it replaces, and a leftover
// tail would otherwise look like extra records.
void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same call scrambles and unscrambles, so each change to scrambled bytes is made between two
// calls. Both calls must cover the same piece: the definitions as one run, each record, index
// header, BLOB header and block header on its own.
void Mix(void* bytes, std::size_t length, bool encrypted) {
  if (encrypted) EncryptBuffer(bytes, length, TScramblerSeeds::GetTableSeeds());
}

// A row of the model table as the test reads it back.
struct TModelRow {
  // The defaulted comparison covers all five members, so a new member has to be filled by both
  // RowFor and ReadRows or the rows will not match.
  std::string Name;
  int64_t Amount = 0;  // scaled by 10,000
  int32_t Score = 0;
  std::string Notes;
  std::string Photo;
  bool operator==(const TModelRow&) const = default;
};

// Name becomes the suffix of the generated test's name. Blobs decides whether the model table gets
// the Notes and Photo fields, and with them a .BLB file.
struct TUpgradeCase {
  const char* Name;
  uint8_t Version;
  bool Encrypted;
  bool Blobs;
};

// The current files of the model table, unscrambled, as the upgrade must give them back.
struct TCurrentTable {
  // Copied as it stands in the file: the data header is not passed through Mix, since its
  // Encrypted flag is what tells whether the rest is scrambled.
  TDataHeader Header;
  std::vector<TFieldDefinition> Fields;
  std::vector<std::string> Records;
  // Index and Blob hold the bytes just as they are on disk, scrambled if the table is;
  // WriteOldIndex and WriteOldBlob unscramble the headers they change. Blob stays empty for a
  // table without a .BLB file.
  std::string Index;
  std::string Blob;
};

class UpgradeTest : public TWorkDirectoryTest {
 protected:
  // The field numbers run without gaps, so Score is field 4 without BLOBs and field 6 with them.
  // ID, Name and Amount keep numbers 1 to 3 either way, which lets other methods use 2 and 3
  // directly but makes them look Score up by name.
  static std::vector<TFieldDefinition> ModelFields(bool blobs) {
    TFieldDefinition amount = Field(3, "Amount", dtBCD);
    amount.Decimals = 2;
    UpdateFieldDecimals(amount);
    std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 20),
                                            amount};
    if (blobs) {
      fields.push_back(Field(4, "Notes", dtBlob, 0, sbMemo));
      fields.push_back(Field(5, "Photo", dtBlob, 0, sbBinary));
    }
    fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), "Score", dtInteger));
    return fields;
  }

  // Returns the field number counted from 1, or 0 when the model has no such field; the BLOB loops
  // use the 0 to skip Notes and Photo in a table without them.
  int32_t Pos(const std::string& name) const {
    for (std::size_t i = 0; i < Fields.size(); ++i)
      if (Fields[i].Name.Get() == name) return static_cast<int32_t>(i) + 1;
    return 0;
  }

  // Gives each row values that follow from its number alone. Row 1 is "Row9" with -17500 (-1.75)
  // and Score 7; row 2 is "Row8" with -5000 (-0.50) and Score 4. Names run against the IDs and the
  // nine Scores all differ, so the three indexes have different orders.
  static TModelRow RowFor(int32_t i, bool blobs) {
    TModelRow row;
    row.Name = "Row" + std::to_string(10 - i);
    // Each amount is a multiple of 100 in units of 1/10,000, so it has at most two decimals and
    // survives the conversion to the field's two decimals and back without rounding.
    row.Amount = i * 12500 - 30000;
    row.Score = (i * 37) % 10;
    if (blobs) {
      // Rows 4 and 8 have no memo and rows 3, 6 and 9 no photo, so empty BLOB fields are upgraded
      // too. No row up to 9 lacks both.
      if (i % 4 != 0) row.Notes = std::string(static_cast<std::size_t>(i * 20), static_cast<char>('a' + i));
      if (i % 3 != 0) row.Photo = std::string(static_cast<std::size_t>(i * 9), static_cast<char>(i));
    }
    return row;
  }

  // Creates the model table through the engine with its rows (one deleted), and returns its files.
  TCurrentTable CreateModel(const std::string& name, bool encrypted, bool blobs) {
    // Kept in the fixture because Pos searches it; it has to be set before the first call of Pos,
    // which comes with the ByScore index below.
    Fields = ModelFields(blobs);
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByName", {2}, false);
    indexes[2] = IndexOn("ByScore", {static_cast<uint16_t>(Pos("Score"))}, false, true);
    {
      TDataCursor creator(&Directory);
      creator.SetTableName(name);
      creator.SetExclusive(true);
      // The 2 is the highest index slot in use, not the number of definitions: slot 0 holds the
      // index on ID, and slots 1 and 2 hold ByName and ByScore.
      creator.CreateTable(0, 0, 1, 0, encrypted, encrypted ? "secret" : "", "model", BlockSize,
                          static_cast<uint16_t>(Fields.size()), Fields.data(), 2, indexes.data(), true, nullptr, {},
                          {}, false);
    }
    // Added for plain models as well and kept by the session, so a test that wants the password
    // asked for has to remove it again.
    Session.AddPassword("secret");
    TDataCursor& cursor = OpenCursor(name, true);
    Expected.clear();
    for (int32_t i = 1; i <= RowCount; ++i) {
      const TModelRow row = RowFor(i, blobs);
      std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
      cursor.InitRecord(buffer.data());
      cursor.PutField(2, buffer.data(), row.Name.c_str(), false, false);
      const TBcd amount = CurrToTBCD(Currency::FromScaled(row.Amount), 2);
      cursor.PutField(3, buffer.data(), &amount, false, false);
      cursor.PutField(Pos("Score"), buffer.data(), &row.Score, false, false);
      for (auto [field, content] : {std::pair{Pos("Notes"), row.Notes}, std::pair{Pos("Photo"), row.Photo}}) {
        // Skips a field the model does not have and leaves an empty BLOB as InitRecord set it,
        // without opening it.
        if (field == 0 || content.empty()) continue;
        int32_t size = 0;
        EXPECT_EQ(cursor.OpenBlob(field, buffer.data(), 2, false, true, size), 0);
        EXPECT_EQ(cursor.PutBlob(field, buffer.data(), 0, content.data(), static_cast<int32_t>(content.size()), false),
                  0);
      }
      cursor.AppendRecord(buffer.data(), false);
      // The ID is read from the buffer after the append, so Expected is keyed by the number the
      // engine gave the record and not by the loop counter.
      Expected[TDataCursor::GetRecordID(buffer.data())] = row;
    }
    // One deleted record among them, with its BLOBs freed.
    cursor.CloseCursor();
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    // Looks for the record by its ID and stops right after the deletion, as the scan has nothing
    // more to do. Expected loses the row at the same time, leaving eight live rows.
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordID(buffer.data()) != DeletedRow) continue;
      cursor.DeleteRecord(buffer.data(), false);
      Expected.erase(DeletedRow);
      break;
    }
    cursor.CloseCursor();
    // The cursors are released before the files are read directly, past the engine.
    Cursors.clear();
    return ReadCurrent(name);
  }

  // Reads the files without the engine, by the current layout: header, definitions, then records
  // of RecordSize bytes. It serves both for the model before the rewrite and for the upgraded
  // table, so the two results can be compared member by member.
  TCurrentTable ReadCurrent(const std::string& name) {
    TCurrentTable table;
    const std::string data = ReadFile(Temp.File(name + ".DAT"));
    std::memcpy(&table.Header, data.data(), DataHeaderSize);
    const bool encrypted = table.Header.Encrypted != 0;
    const int32_t fieldCount = table.Header.FieldCount;
    std::string definitions = data.substr(DataHeaderSize, static_cast<std::size_t>(fieldCount) * FieldDefinitionSize);
    Mix(definitions.data(), definitions.size(), encrypted);
    table.Fields.resize(static_cast<std::size_t>(fieldCount));
    std::memcpy(table.Fields.data(), definitions.data(), definitions.size());
    const std::size_t start = DataHeaderSize + definitions.size();
    // Records are numbered from 1 and NextNewRecord is the first number not yet used, so the loop
    // also takes the deleted record. Record 3 starts two record sizes after the definitions.
    for (int32_t n = 1; n < table.Header.NextNewRecord; ++n) {
      std::string record = data.substr(start + static_cast<std::size_t>(n - 1) * table.Header.RecordSize,
                                       table.Header.RecordSize);
      Mix(record.data(), record.size(), encrypted);
      table.Records.push_back(record);
    }
    table.Index = ReadFile(Temp.File(name + ".IDX"));
    if (std::filesystem::exists(Temp.File(name + ".BLB"))) table.Blob = ReadFile(Temp.File(name + ".BLB"));
    return table;
  }

  // Bytes of a field's value in the old record, without the flag byte before it. A BLOB reference
  // was a 4-byte position, with a 4-byte signature after it from version 4; a BCD value was an
  // 8-byte scaled integer; other types kept their present width.
  static int32_t OldWidth(const TFieldDefinition& field, uint8_t version) {
    switch (field.DataType) {
      case dtBlob:
        return version == 4 ? 8 : 4;
      case dtBCD:
        return 8;
      default:
        return field.PhysicalSize;
    }
  }

  // Old files point to a BLOB block by its byte position, current ones by its number from 1. Block
  // 1 lies right after the BLOB header and block 3 another 128 bytes on. Zero, which stands for no
  // block, stays zero.
  static int32_t Position(int32_t block) { return block <= 0 ? 0 : BlobHeaderSize + (block - 1) * BlockSize; }

  // Rewrites the model table's files in the old layout of the version.
  void WriteOldTable(const std::string& name, const TCurrentTable& current, uint8_t version) {
    const bool encrypted = current.Header.Encrypted != 0;
    std::vector<int32_t> oldOffsets;
    int32_t offset = FirstFieldOffset;
    for (const TFieldDefinition& field : current.Fields) {
      // The auto-increment field takes no room of its own in the record: its value is the record
      // ID, so its definition points there and the running offset does not move.
      if (IsAutoIncField(field)) {
        oldOffsets.push_back(RecordIDOffset);
        continue;
      }
      oldOffsets.push_back(offset);
      // The extra byte is the flag in front of each value. An Amount field at offset p thus puts
      // the next field at p + 9 in the old layout.
      offset += OldWidth(field, version) + 1;
    }
    const int32_t oldRecordSize = offset;
    // The header.
    TDataHeader header = current.Header;
    header.VersionNum = version;
    header.RecordSize = static_cast<uint16_t>(oldRecordSize);
    header.EngineVersion = 0;
    // Versions below 4 have no signatures, so the counter starts from nothing and the upgrade has
    // to number the BLOBs itself.
    if (version < 4) header.LastBlobSignature = 0;
    std::string file(reinterpret_cast<const char*>(&header), DataHeaderSize);
    // The definitions.
    std::string definitions;
    for (std::size_t i = 0; i < current.Fields.size(); ++i) {
      const TFieldDefinition& field = current.Fields[i];
      // Version 3 already has the long definition, so only the width and offset differ from the
      // current one. Members not copied here stay zero.
      if (version >= 3) {
        TFieldDefinition old{};
        old.FieldNo = field.FieldNo;
        old.Name = field.Name;
        old.DataType = field.DataType;
        old.SubType = field.SubType;
        old.Size = field.Size;
        old.Decimals = field.Decimals;
        old.PhysicalSize = static_cast<uint8_t>(OldWidth(field, version));
        old.PhysicalDecimals = field.PhysicalDecimals;
        old.Offset = static_cast<uint16_t>(oldOffsets[i]);
        definitions.append(reinterpret_cast<const char*>(&old), sizeof(old));
      } else {
        // The short definition has 265 bytes and no physical size: the upgrade has to work the
        // widths out from type and size. Size is a single byte here, which is enough for the
        // model's longest, 20.
        std::string old(265, '\0');
        PutLittleEndian<uint16_t>(reinterpret_cast<uint8_t*>(old.data()), field.FieldNo);
        std::memcpy(old.data() + 2, &field.Name, sizeof(field.Name));
        old[84] = static_cast<char>(field.DataType);
        old[85] = static_cast<char>(field.SubType);
        old[86] = static_cast<char>(field.Size);
        old[87] = static_cast<char>(field.Decimals);
        PutLittleEndian<uint16_t>(reinterpret_cast<uint8_t*>(old.data()) + 88, static_cast<uint16_t>(oldOffsets[i]));
        definitions += old;
      }
    }
    Mix(definitions.data(), definitions.size(), encrypted);
    file += definitions;
    // The records.
    for (const std::string& record : current.Records) {
      std::string old(static_cast<std::size_t>(oldRecordSize), '\0');
      // The bytes in front of the first field, the record ID among them, are the same in both
      // layouts and are copied whole. That is also why the auto-increment field is skipped below.
      std::memcpy(old.data(), record.data(), FirstFieldOffset);
      for (std::size_t i = 0; i < current.Fields.size(); ++i) {
        const TFieldDefinition& field = current.Fields[i];
        if (IsAutoIncField(field)) continue;
        const auto* from = reinterpret_cast<const uint8_t*>(record.data()) + field.Offset;
        auto* to = reinterpret_cast<uint8_t*>(old.data()) + oldOffsets[i];
        to[0] = from[0];
        if (field.DataType == dtBlob) {
          // The block number becomes a byte position. The signature follows only in version 4; in
          // older versions the next field's flag byte already stands at that place.
          PutLittleEndian<int32_t>(to + 1, Position(GetLittleEndian<int32_t>(from + 1)));
          if (version == 4) std::memcpy(to + 5, from + 5, 4);
        } else if (field.DataType == dtBCD) {
          TBcd bcd;
          std::memcpy(&bcd, from + 1, sizeof(bcd));
          // A flag of 0 marks a null value, which is stored as 0 without converting the bytes
          // behind it. Otherwise the old value is the amount times 100: -1.75 becomes -175.
          PutLittleEndian<int64_t>(to + 1, from[0] == 0 ? 0 : CurrToComp(TBCDToCurr(bcd), 2));
        } else {
          std::memcpy(to + 1, from + 1, field.PhysicalSize);
        }
      }
      // Each record is scrambled by itself, as ReadCurrent unscrambles them one at a time;
      // scrambling the whole run at once would give other bytes.
      Mix(old.data(), old.size(), encrypted);
      file += old;
    }
    WriteFile(Temp.File(name + ".DAT"), file);
    WriteOldIndex(name, current, version, encrypted);
    if (!current.Blob.empty()) WriteOldBlob(name, current, version, encrypted);
  }

  // From version 3 on only the version number in the header is changed. Below that the short
  // header is built from the current one, with the same three index definitions but no pages
  // behind it.
  void WriteOldIndex(const std::string& name, const TCurrentTable& current, uint8_t version, bool encrypted) {
    TIndexHeader header;
    std::memcpy(&header, current.Index.data(), sizeof(header));
    Mix(&header, sizeof(header), encrypted);
    if (version >= 3) {
      // The pages stay in the file; the upgrade must not carry any of them over.
      header.VersionNum = version;
      Mix(&header, sizeof(header), encrypted);
      std::string file = current.Index;
      std::memcpy(file.data(), &header, sizeof(header));
      WriteFile(Temp.File(name + ".IDX"), file);
      return;
    }
    // The short header has a fixed length: 31 slots of 76 bytes from offset 14 end at 2370, and
    // the rest stays zero. Slot 2, ByScore, starts at 166.
    std::string old(2560, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(old.data());
    PutLittleEndian<int32_t>(bytes, header.LastUpdateStamp);
    bytes[13] = header.IndexCount;
    // IndexCount leaves out slot 0, so the last slot is included in the loop.
    for (int32_t slot = 0; slot <= header.IndexCount; ++slot) {
      const TIndexDefinition& definition = header.Indexes[slot];
      uint8_t* to = bytes + 14 + slot * 76;
      std::memcpy(to, &definition.Name, sizeof(definition.Name));
      // One byte holds the key size here. The key fields begin at 36 with two bytes each, so
      // sixteen of them end just where the root page number starts at 68.
      to[31] = static_cast<uint8_t>(static_cast<uint16_t>(definition.KeySize));
      to[32] = definition.Descending;
      to[33] = definition.CaseInsensitive;
      to[34] = definition.Unique;
      to[35] = definition.KeyFieldCount;
      for (int32_t k = 0; k < MaxKeyFields; ++k)
        PutLittleEndian<uint16_t>(to + 36 + 2 * k, definition.KeyFields[static_cast<std::size_t>(k)]);
      // The file written here ends with its header and has no page 77, so an upgrade that kept the
      // old root instead of building the index from the records would fail ExpectIndexes.
      PutLittleEndian<int32_t>(to + 68, 77);  // a root page of the old file
    }
    Mix(old.data(), old.size(), encrypted);
    WriteFile(Temp.File(name + ".IDX"), old);
  }

  // Changes numbers into positions in place, so the file keeps its length and the BLOB contents
  // are not touched. Only the BLOB header and the block headers are unscrambled and scrambled
  // again.
  void WriteOldBlob(const std::string& name, const TCurrentTable& current, uint8_t version, bool encrypted) {
    std::string file = current.Blob;
    TBlobHeader header;
    std::memcpy(&header, file.data(), sizeof(header));
    Mix(&header, sizeof(header), encrypted);
    // Taken before NextNewBlock is turned into a byte position two steps further on; afterwards it
    // would no longer tell how many blocks there are.
    const int32_t blocks = header.NextNewBlock - 1;
    header.VersionNum = version;
    header.NextFreeBlock = Position(header.NextFreeBlock);
    header.NextNewBlock = Position(header.NextNewBlock);
    Mix(&header, sizeof(header), encrypted);
    std::memcpy(file.data(), &header, sizeof(header));
    for (int32_t n = 1; n <= blocks; ++n) {
      auto* block = reinterpret_cast<uint8_t*>(file.data()) + Position(n);
      Mix(block, BlockHeaderSize, encrypted);
      // The first two numbers of a block header are links to other blocks. An end of chain, 0,
      // stays 0 through Position, while a link to block 2 becomes the position 64 bytes after the
      // BLOB header.
      for (int32_t link = 0; link < 2; ++link)
        PutLittleEndian<int32_t>(block + 4 * link, Position(GetLittleEndian<int32_t>(block + 4 * link)));
      if (version < 4) PutLittleEndian<int32_t>(block + 10, 0);
      Mix(block, BlockHeaderSize, encrypted);
    }
    WriteFile(Temp.File(name + ".BLB"), file);
  }

  // The rows of the upgraded table, read through a cursor, with their BLOBs.
  std::map<int32_t, TModelRow> ReadRows(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    // Physical order makes the result independent of the indexes, which ExpectIndexes checks by
    // themselves. The map sorts the rows by ID in any case.
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    std::map<int32_t, TModelRow> rows;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TModelRow row;
      bool isNull = false;
      char text[32] = {};
      cursor.GetField(2, buffer.data(), text, isNull);
      row.Name = text;
      TBcd amount;
      cursor.GetField(3, buffer.data(), &amount, isNull);
      row.Amount = TBCDToCurr(amount).Scaled();
      cursor.GetField(Pos("Score"), buffer.data(), &row.Score, isNull);
      for (auto [field, target] : {std::pair{Pos("Notes"), &row.Notes}, std::pair{Pos("Photo"), &row.Photo}}) {
        if (field == 0) continue;
        int32_t size = 0;
        EXPECT_EQ(cursor.OpenBlob(field, buffer.data(), 0, false, false, size), 0);
        // Sized by what OpenBlob reports, so an empty BLOB gives an empty string, the same as
        // RowFor leaves for it, and GetBlob is not called.
        target->assign(static_cast<std::size_t>(size), '\0');
        int32_t got = 0;
        if (size > 0) {
          EXPECT_EQ(cursor.GetBlob(field, buffer.data(), 0, target->data(), size, got, false), 0);
        }
        cursor.FreeBlob(field, buffer.data(), false, false);
      }
      rows[TDataCursor::GetRecordID(buffer.data())] = row;
    }
    return rows;
  }

  bool Exists(const std::string& name, const char* extension) const {
    return std::filesystem::exists(Temp.File(name + extension));
  }

  // Every index walks every live record, in its order.
  void ExpectIndexes(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetActualRecordCount(), static_cast<int32_t>(Expected.size()));
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    // Runs up to and including GetIndexCount, since slot 0 is not part of that count. Each slot
    // has to reach as many records as Expected has; the order is compared for slot 0, whose key is
    // the ID.
    for (uint8_t slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
      cursor.SetIndexPos(slot);
      cursor.SetToBegin();
      std::vector<int32_t> ids;
      while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(TDataCursor::GetRecordID(buffer.data()));
      EXPECT_EQ(ids.size(), Expected.size()) << "index slot " << int{slot};
      if (slot == 0) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      }
    }
  }

  std::vector<TFieldDefinition> Fields;
  std::map<int32_t, TModelRow> Expected;
};

// The callback's user data is the address of the test's vector, which has to outlive the cursor
// that calls back.
bool LogLine(intptr_t userData, TDataCursor*, const std::string& text) {
  reinterpret_cast<std::vector<std::string>*>(userData)->push_back(text);
  return true;
}

// Progress comes with a percentage; only the report of 100 is kept, so the list names the steps
// that were finished.
bool StepLine(intptr_t userData, TDataCursor*, const std::string& step, uint16_t percent) {
  if (percent == 100) reinterpret_cast<std::vector<std::string>*>(userData)->push_back(step);
  return true;
}

// Stands for a user who gives no password.
bool DeclinePassword(intptr_t, TDataCursor*) { return false; }

class UpgradeCaseTest : public UpgradeTest, public ::testing::WithParamInterface<TUpgradeCase> {};

TEST_P(UpgradeCaseTest, GivesBackTheCurrentFilesValuesBlobsAndIndexes) {
  const TUpgradeCase& test = GetParam();
  const std::string name = "Old";
  const TCurrentTable current = CreateModel(name, test.Encrypted, test.Blobs);
  WriteOldTable(name, current, test.Version);
  const std::string oldData = ReadFile(Temp.File(name + ".DAT"));
  const std::string oldIndex = ReadFile(Temp.File(name + ".IDX"));
  const std::string oldBlob = test.Blobs ? ReadFile(Temp.File(name + ".BLB")) : std::string();

  std::vector<std::string> log;
  std::vector<std::string> steps;
  uint16_t raised = 0;
  {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetUpgradeLogCallback(reinterpret_cast<intptr_t>(&log), LogLine);
    cursor.SetUpgradeProgressCallback(reinterpret_cast<intptr_t>(&steps), StepLine);
    // The error code is kept instead of ending the test, so the backups and the new files are
    // still compared first; the later ASSERT on raised then stops before the table is opened.
    try {
      cursor.UpgradeTable(true, true);
    } catch (const EQORVEXEngineError& error) {
      raised = error.ErrorCode;
    }
  }
  // The old files are the upgrade backups, byte for byte.
  EXPECT_EQ(ReadFile(Temp.File(name + ".DUP")), oldData);
  EXPECT_EQ(ReadFile(Temp.File(name + ".IUP")), oldIndex);
  EXPECT_EQ(Exists(name, ".BUP"), test.Blobs);
  if (test.Blobs) {
    EXPECT_EQ(ReadFile(Temp.File(name + ".BUP")), oldBlob);
  }
  EXPECT_FALSE(Exists(name, ".DBK"));
  // The work directory has to be empty again, so no temporary file of the upgrade is left there.
  EXPECT_TRUE(std::filesystem::is_empty(WorkPath));

  // Before the repair the new data file is the current one but for what the old format lacked.
  TCurrentTable upgraded = ReadCurrent(name);
  EXPECT_EQ(upgraded.Header.VersionNum, 5);
  EXPECT_EQ(uint16_t{upgraded.Header.RecordSize}, uint16_t{current.Header.RecordSize});
  EXPECT_EQ(int64_t{upgraded.Header.EngineVersion}, 32700);
  const int32_t blobFields = test.Blobs ? 2 : 0;
  const int32_t lastSignature = current.Header.LastBlobSignature;
  // Old tables without signatures get one for each BLOB field of each stored record, empty BLOBs
  // and the deleted record included: 2 * 9 = 18 for the model, and 0 without BLOB fields. Version
  // 4 keeps its counter.
  EXPECT_EQ(int32_t{upgraded.Header.LastBlobSignature},
            test.Version < 4 ? blobFields * (current.Header.NextNewRecord - 1) : lastSignature);
  ASSERT_EQ(upgraded.Fields.size(), current.Fields.size());
  for (std::size_t i = 0; i < current.Fields.size(); ++i) {
    EXPECT_EQ(uint16_t{upgraded.Fields[i].Offset}, uint16_t{current.Fields[i].Offset});
    EXPECT_EQ(upgraded.Fields[i].PhysicalSize, current.Fields[i].PhysicalSize);
    EXPECT_EQ(upgraded.Fields[i].Name.Get(), current.Fields[i].Name.Get());
  }
  ASSERT_EQ(upgraded.Records.size(), current.Records.size());
  for (std::size_t n = 0; n < current.Records.size(); ++n) {
    std::string expected = current.Records[n];
    if (test.Version < 4) {
      // Signatures by record and BLOB field: record 1 gets 1 and 2, record 2 3 and 4.
      int32_t k = 0;
      for (const TFieldDefinition& field : current.Fields) {
        if (field.DataType != dtBlob) continue;
        ++k;
        // The signature lies after the flag byte and the 4-byte block number, hence the 5. For the
        // ninth record n is 8, which gives 17 and 18, the last being the header's
        // LastBlobSignature.
        PutLittleEndian<int32_t>(reinterpret_cast<uint8_t*>(expected.data()) + field.Offset + 5,
                                 static_cast<int32_t>(n) * blobFields + k);
      }
    }
    EXPECT_EQ(upgraded.Records[n], expected) << "record " << n + 1;
  }
  ASSERT_EQ(raised, 0);
  EXPECT_EQ(ReadRows(name), Expected);
  ExpectIndexes(name);
  // Guards front and back below, and asks for separate lines at the start and the end.
  ASSERT_GE(log.size(), 2U);
  EXPECT_EQ(log.front().rfind("Upgrade of table Old to version ", 0), 0U);
  EXPECT_NE(log.back().find(" completed at "), std::string::npos);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Upgrading records for Old"), steps.end());
  // Only versions 0 to 2 have the short index definitions, so the step must appear for them and
  // must be absent for 3 and 4.
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "Upgrading index definitions for Old") != steps.end(),
            test.Version < 3);
}

// Covers versions 0 to 4, with the scrambled form tried on both the long and the short
// definitions. The names become parts of test names, so they have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpgradeCaseTest,
    ::testing::Values(TUpgradeCase{"V4Blobs", 4, false, true}, TUpgradeCase{"V4Scrambled", 4, true, true},
                      TUpgradeCase{"V3Blobs", 3, false, true}, TUpgradeCase{"V3Scrambled", 3, true, true},
                      TUpgradeCase{"V2Blobs", 2, false, true}, TUpgradeCase{"V1Scrambled", 1, true, false},
                      TUpgradeCase{"V0Plain", 0, false, false}),
    [](const ::testing::TestParamInfo<TUpgradeCase>& info) { return std::string(info.param.Name); });

TEST_F(UpgradeTest, ACurrentOrNewerTableIsOnlyLogged) {
  CreatePool("Now");
  for (const auto& [version, text] :
       {std::pair<uint8_t, std::string>{5, "Now is already at the highest table version of "},
        std::pair<uint8_t, std::string>{6, "Now is already at a higher table version then the current engine "
                                           "version, upgrade aborted"}}) {
    std::string data = ReadFile(Temp.File("Now.DAT"));
    // Byte 8 of the data header is the version. 5 is the one the engine writes, so the first round
    // leaves the file as it was and the second makes it look newer.
    data[8] = static_cast<char>(version);
    WriteFile(Temp.File("Now.DAT"), data);
    std::vector<std::string> log;
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Now");
    cursor.SetUpgradeLogCallback(reinterpret_cast<intptr_t>(&log), LogLine);
    cursor.UpgradeTable(false, true);
    ASSERT_EQ(log.size(), 1U);
    // Compares the start of the message letter for letter, so the expected text must follow the
    // engine's spelling exactly.
    EXPECT_EQ(log[0].rfind(text, 0), 0U) << log[0];
    EXPECT_EQ(ReadFile(Temp.File("Now.DAT")), data);
    EXPECT_FALSE(Exists("Now", ".DUP"));
  }
}

TEST_F(UpgradeTest, AScrambledTableAsksForItsPasswordAndDecliningChangesNothing) {
  const TCurrentTable current = CreateModel("Locked", true, false);
  WriteOldTable("Locked", current, 3);
  // CreateModel left the password with the session, and with it the table would open without
  // asking.
  Session.DeleteAllPasswords();
  const std::string data = ReadFile(Temp.File("Locked.DAT"));
  TDataCursor cursor(&Directory);
  cursor.SetTableName("Locked");
  cursor.SetPasswordCallback(0, DeclinePassword);
  EXPECT_EQ(RaisedCode([&] { cursor.UpgradeTable(false, false); }), QORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(ReadFile(Temp.File("Locked.DAT")), data);
  EXPECT_FALSE(Exists("Locked", ".DUP"));
}

TEST_F(UpgradeTest, DamagedOldCountsAndOffsetsAreRefusedAndChangeNothing) {
  const TCurrentTable current = CreateModel("Bad", false, true);
  struct TDamage {
    const char* Name;
    uint8_t Version;
    std::function<void(std::string& data, std::string& index)> Apply;
  };
  // The damages are written at fixed byte offsets, which works because this model is not
  // scrambled.
  const std::size_t firstDefinition = DataHeaderSize;
  const std::vector<TDamage> damages = {
      {"index count above 30, version 4", 4, [](std::string&, std::string& index) { index[13] = 31; }},
      {"index count above 30, version 2", 2, [](std::string&, std::string& index) { index[13] = 40; }},
      {"key field count above 16", 1, [](std::string&, std::string& index) { index[14 + 35] = 17; }},
      {"field offset past the record, version 4", 4,
       [&](std::string& data, std::string&) {
         // Skips the first definition, ID, and overwrites the offset of the second, Name, which
         // the long definition keeps at byte 90.
         PutLittleEndian<uint16_t>(reinterpret_cast<uint8_t*>(data.data()) + firstDefinition + 768 + 90, 60000);
       }},
      {"field offset past the record, version 0", 0,
       [&](std::string& data, std::string&) {
         // The same field in the short layout: definitions are 265 bytes apart and the offset is
         // at byte 88, where WriteOldTable puts it.
         PutLittleEndian<uint16_t>(reinterpret_cast<uint8_t*>(data.data()) + firstDefinition + 265 + 88, 4000);
       }},
      {"record count past the file", 3,
       [](std::string& data, std::string&) { PutLittleEndian<int32_t>(reinterpret_cast<uint8_t*>(data.data()) + 13, 900); }},
      {"field count zero", 3, [](std::string& data, std::string&) { PutLittleEndian<uint16_t>(reinterpret_cast<uint8_t*>(data.data()) + 23, 0); }},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    // Writes all the files anew for each damage, so one case does not carry over into the next.
    WriteOldTable("Bad", current, damage.Version);
    std::string data = ReadFile(Temp.File("Bad.DAT"));
    std::string index = ReadFile(Temp.File("Bad.IDX"));
    damage.Apply(data, index);
    WriteFile(Temp.File("Bad.DAT"), data);
    WriteFile(Temp.File("Bad.IDX"), index);
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Bad");
    EXPECT_EQ(RaisedCode([&] { cursor.UpgradeTable(false, false); }), QORVEX_HEADERCORRUPT);
    // Compared with the damaged bytes, not the ones before the damage: a refused upgrade must
    // leave the files exactly as it found them.
    EXPECT_EQ(ReadFile(Temp.File("Bad.DAT")), data);
    EXPECT_EQ(ReadFile(Temp.File("Bad.IDX")), index);
    EXPECT_FALSE(Exists("Bad", ".DUP"));
    EXPECT_TRUE(std::filesystem::is_empty(WorkPath));
  }
}

// Repeats the upgrade with the first, second, third and further operation of a kind failing, until
// one run ends without reaching the fault. After each run the .DAT file must be either the
// complete old table or a complete new one.
TEST_F(UpgradeTest, AFaultAtEachRenameCopyAndWriteLeavesTheOldOrTheNewTableWhole) {
  const TCurrentTable current = CreateModel("Model", false, true);
  struct TKind {
    TFsFaultOperation Operation;
    int Error;
  };
  // EXDEV is the error for a rename between file systems. It can be got round by copying, so an
  // upgrade that meets it may still succeed; the other two errors must be reported.
  for (const TKind& kind : {TKind{TFsFaultOperation::Rename, EIO}, TKind{TFsFaultOperation::Rename, EXDEV},
                            TKind{TFsFaultOperation::Write, ENOSPC}}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind.Operation)) + "/" + std::to_string(kind.Error) + " #" +
                   std::to_string(nth));
      // Clears what the round before left, backups included. Removing a file that does not exist
      // is no error.
      for (const char* extension : {".DAT", ".IDX", ".BLB", ".DUP", ".IUP", ".BUP", ".DBK", ".IBK", ".BBK"})
        std::filesystem::remove(Temp.File(std::string("Model") + extension));
      WriteOldTable("Model", current, 4);
      const std::string oldData = ReadFile(Temp.File("Model.DAT"));
      // Set only after the old files are written and cleared before anything is read back, so the
      // fault can strike nothing but the upgrade.
      FsInjectFault(kind.Operation, nth, kind.Error);
      uint16_t raised = 0;
      {
        TDataCursor cursor(&Directory);
        cursor.SetTableName("Model");
        try {
          cursor.UpgradeTable(false, false);
        } catch (const EQORVEXEngineError& error) {
          raised = error.ErrorCode;
        }
      }
      const bool struck = FsFaultStruck(kind.Operation);
      FsClearFaults();
      const std::string data = ReadFile(Temp.File("Model.DAT"));
      // A missing file reads as empty, so this also requires that some .DAT file stands under the
      // table's name after every fault, and it protects the access to byte 8.
      ASSERT_GE(data.size(), 9U);
      // The version byte tells which table is there: 4 means the old one, allowed only when the
      // fault struck and an error was raised. The new table can also come with an error, if the
      // fault struck after it was in place.
      if (data[8] == 4) {
        // The old table is whole under its names; a retry upgrades it.
        EXPECT_EQ(data, oldData);
        EXPECT_TRUE(struck);
        EXPECT_NE(raised, 0);
      } else {
        // The new table is whole: every value, BLOB and index is there.
        EXPECT_EQ(ReadRows("Model"), Expected);
        ExpectIndexes("Model");
      }
      EXPECT_TRUE(std::filesystem::is_empty(WorkPath));
      if (struck && kind.Error != EXDEV) {
        EXPECT_NE(raised, 0) << "a struck fault was reported as success";
      }
      // The fault was not reached, so the upgrade has fewer than nth operations of this kind and
      // every one of them has been tried. The limit of 200 below keeps the loop from running
      // without end.
      if (!struck) break;
      ASSERT_LT(nth, 200U);
    }
  }
}

}  // namespace

