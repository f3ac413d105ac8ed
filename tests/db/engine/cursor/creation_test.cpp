// Verifying table structures (the derived values filled in and the first fault's code),
// creating tables through a cursor, and the field list of result cursors.
#include <gtest/gtest.h>

#include <functional>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/index_file.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

// Checks table structures at three stages: verified without creating anything, written to disk by
// CreateTable and opened again, and extended with calculated fields on an open cursor. The
// verification tests go through Verify, which changes one aspect of a valid pool structure and
// reports the resulting code. The creation tests then compare what a reopened cursor reports, or
// the bytes on disk, with what was asked for. A creating cursor must be exclusive, and creation
// leaves it closed, so these tests open the table separately.
class CursorCreationTest : public TCursorTest {
 protected:
  // Verifies the pool structure after change changed it: the code raised, 0 for none.
  uint16_t Verify(const std::function<void(TPoolStructure&, bool& encrypted, std::string& password,
                                           uint16_t& blobBlockSize)>& change,
                  TPoolStructure* result = nullptr) {
    // Each call starts from a fresh valid structure, so a change made by one case cannot affect
    // the next.
    TPoolStructure structure = PoolStructure();
    bool encrypted = false;
    std::string password;
    uint16_t blobBlockSize = 512;
    change(structure, encrypted, password, blobBlockSize);
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Verified");
    const uint16_t code = RaisedCode([&] {
      cursor.VerifyStructureInformation(0, 0, encrypted, password, blobBlockSize, 0,
                                        static_cast<uint16_t>(structure.Fields.size()), structure.Fields.data(),
                                        structure.SecondaryCount, structure.Indexes.data(), true, false);
    });
    // Verification writes the derived values into the structure in place, so the copy is taken
    // afterwards; it is made even when a code was raised.
    if (result != nullptr) *result = structure;
    return code;
  }
};

// The three changes are values that verification must overwrite: a name padded with blanks, a size
// on a field whose type takes none, and an offset that is not the caller's to choose.
TEST_F(CursorCreationTest, VerificationFillsInTheDerivedValues) {
  TPoolStructure structure;
  ASSERT_EQ(Verify([](TPoolStructure& s, bool&, std::string&, uint16_t&) {
              s.Fields[1].Name.Set("  Name  ");
              s.Fields[2].Size = 7;
              s.Fields[0].Offset = 99;
            },
                   &structure),
            0);
  EXPECT_EQ(structure.Fields[1].Name.Get(), "Name");
  EXPECT_EQ(structure.Fields[2].Size, 0);
  // The first field is the record ID, which has its own place ahead of the other fields; the
  // second field is therefore the one at FirstFieldOffset.
  EXPECT_EQ(structure.Fields[0].Offset, RecordIDOffset);
  EXPECT_EQ(structure.Fields[1].Offset, FirstFieldOffset);
  // A field takes its value plus one byte: Name is 21 + 1 = 22 bytes, Points 4 + 1 = 5, so the
  // fourth field starts 27 bytes after the second.
  EXPECT_EQ(structure.Fields[2].Offset, FirstFieldOffset + 21 + 1);
  EXPECT_EQ(structure.Fields[3].Offset, FirstFieldOffset + 22 + 5);
  // Unique: key fields only; not unique: the record ID follows.
  EXPECT_EQ(structure.Indexes[0].KeySize, 4 + 1);
  // The same integer field gives 5 bytes in a unique index and 9 here, where the 4 bytes of the
  // record ID keep equal values apart.
  EXPECT_EQ(structure.Indexes[1].KeySize, 4 + 1 + 4);
  // Two key fields add up to 12 + 22 = 34 bytes, with no record ID behind them.
  EXPECT_EQ(structure.Indexes[2].KeySize, 11 + 1 + 21 + 1);
  EXPECT_EQ(structure.Indexes[2].KeyFieldCount, 2);
  EXPECT_EQ(structure.Indexes[0].Unique, 1);
  // The text index has a fixed key size, not one summed from its key fields.
  EXPECT_EQ(structure.Indexes[TextIndexSlot].KeySize, TextKeySize);
}

TEST_F(CursorCreationTest, EachInvalidStructureGivesItsCode) {
  using TChange = std::function<void(TPoolStructure&, bool&, std::string&, uint16_t&)>;
  // A code of 0 means that the changed structure is accepted.
  struct TCase {
    const char* Name;
    TChange Change;
    uint16_t Code;
  };
  // Several cases mark a limit from one or both sides: a password of 15 characters passes and one
  // of 16 fails, while a string field fails at 0 and at 251. Names are compared without regard to
  // case, so "NAME" clashes with Name and "bypoints" with ByPoints.
  const TCase cases[] = {
      {"password of 16", [](auto&, bool& e, std::string& p, auto&) { e = true; p = std::string(16, 'x'); },
       QORVEX_INVALIDPASSWORD},
      {"password of blanks", [](auto&, bool& e, std::string& p, auto&) { e = true; p = "   "; },
       QORVEX_INVALIDPASSWORD},
      {"password of 15", [](auto&, bool& e, std::string& p, auto&) { e = true; p = std::string(15, 'x'); }, 0},
      {"block size 63", [](auto&, auto&, auto&, uint16_t& b) { b = 63; }, QORVEX_BLOBLIMIT},
      {"name of 31 is cut", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[1].Name.Set(std::string(31, 'A')); },
       0},
      {"name starting with a digit",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[1].Name.Set("1Name"); }, QORVEX_INVALIDFIELDNAME},
      {"names differing in case", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[3].Name.Set("NAME"); },
       QORVEX_INVALIDFIELDNAME},
      {"empty name", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[3].Name.Set("  "); },
       QORVEX_INVALIDFIELDNAME},
      {"duplicate field number", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[3].FieldNo = 2; },
       QORVEX_INVALIDFLDTYPE},
      {"no data type", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[2].DataType = dtUnknown; },
       QORVEX_INVALIDFLDTYPE},
      {"string of 251", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[1].Size = 251; },
       QORVEX_INVALIDFLDTYPE},
      {"string of 0", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[1].Size = 0; }, QORVEX_INVALIDFLDTYPE},
      {"calculated field", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[2].Calculated = 1; },
       QORVEX_INVALIDFLDTYPE},
      {"invalid default", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[2].DefaultValue.Set("ten"); },
       QORVEX_INVALIDVCHKSTRUCT},
      {"invalid maximum", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[2].MaxValue.Set("1.5"); },
       QORVEX_INVALIDVCHKSTRUCT},
      {"valid minimum", [](TPoolStructure& s, auto&, auto&, auto&) { s.Fields[2].MinValue.Set("-3"); }, 0},
      {"31 secondary indexes", [](TPoolStructure& s, auto&, auto&, auto&) { s.SecondaryCount = 31; },
       QORVEX_INDEXLIMIT},
      {"secondary without key fields",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[3] = IndexOn("Empty", {}, false); },
       QORVEX_INVALIDKEY},
      {"secondary without name", [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[3].Name.Set(" "); },
       QORVEX_INVALIDINDEXNAME},
      {"two secondaries of one name",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[3].Name.Set("bypoints"); }, QORVEX_INDEXEXISTS},
      {"a gap in the key fields",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[2] = IndexOn("Gap", {1, 0, 3}, true); },
       QORVEX_INVALIDIDXDESC},
      {"an unknown key field",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[2] = IndexOn("Unknown", {9}, true); },
       QORVEX_INVALIDIDXDESC},
      {"a BLOB key field",
       [](TPoolStructure& s, auto&, auto&, auto&) {
         // The memo is a valid field in itself, and Verify passes the grown field count, so the
         // code comes from using it as a key.
         s.Fields.push_back(Field(5, "Notes", dtBlob, 0, sbMemo));
         s.Indexes[2] = IndexOn("Blob", {5}, true);
       },
       QORVEX_SEARCHCOLREQD},
      {"a key of 523 bytes",
       [](TPoolStructure& s, auto&, auto&, auto&) {
         // Each string is within the length a field may have, so only the combined key is too
         // long.
         s.Fields = {Field(1, "A", dtString, 250), Field(2, "B", dtString, 250), Field(3, "C", dtString, 18)};
         // The pool's indexes were laid out for the fields just replaced; clearing them and the
         // secondary count leaves the long primary key as the one thing to refuse.
         s.Indexes = {};
         s.Indexes[0] = IndexOn("", {1, 2, 3}, true);
         s.SecondaryCount = 0;
       },
       QORVEX_INVALIDKEY},
      {"a text index on a number",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[TextIndexSlot] = IndexOn("Sys Text", {3}, false); },
       QORVEX_SEARCHCOLREQD},
      {"a primary index without key fields",
       [](TPoolStructure& s, auto&, auto&, auto&) { s.Indexes[0] = TIndexDefinition{}; }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Verify(c.Change), c.Code);
  }
}

TEST_F(CursorCreationTest, ATableIsCreatedWithItsIndexesAndThenClosed) {
  CreatePool("Pool", GermanLanguage, false, true, "opensesame", "Office pool");
  // The directory holds no open table once creation is over, so the cursor below really opens the
  // files.
  EXPECT_EQ(Directory.DataTables.size(), 0u);
  // The table is encrypted and the open takes no password, so the session must know it beforehand.
  Session.AddPassword("opensesame");
  TDataCursor& cursor = OpenCursor("Pool");
  EXPECT_EQ(cursor.GetIndexCount(), 3);
  EXPECT_EQ(cursor.GetLanguageID(), GermanLanguage);
  EXPECT_EQ(cursor.GetDescription(), "Office pool");
  EXPECT_TRUE(cursor.GetEncrypted());
  TIndexDefinition definition;
  // Positions match the slots of the structure: position 2 is the index of two key fields at
  // Indexes[2].
  cursor.GetIndexDefinition(2, definition);
  EXPECT_EQ(definition.Name.Get(), "ByTeamName");
  EXPECT_EQ(definition.KeyFieldCount, 2);
  // The definition still holds the values of ByTeamName, so a key size of 0 shows that the call
  // overwrote it for physical order, which has no key.
  cursor.GetIndexDefinition(TDataCursor::PhysicalOrderPosition, definition);
  EXPECT_EQ(definition.KeySize, 0);
  EXPECT_FALSE(cursor.Table->GetNoPrimaryIndex());
  EXPECT_EQ(cursor.GetRecordCount(), 0);
}

TEST_F(CursorCreationTest, CreatingOverAnExistingTableWithoutOverwriteChangesNothing) {
  CreatePool("Pool");
  // This table object serves to find the files, so that their bytes can be compared before and
  // after.
  TDataTable& files = NewTable("Pool", true);
  const std::string data = DiskBytes(files);
  auto indexBytes = [&] { return ReadWholeFile(files.IndexFile->FileName).value_or(""); };
  const std::string index = indexBytes();
  // A missing index file also reads as an empty string, and comparing two empty strings would
  // prove nothing.
  ASSERT_FALSE(data.empty());
  ASSERT_FALSE(index.empty());
  TPoolStructure structure = PoolStructure();
  TDataCursor cursor(&Directory);
  cursor.SetTableName("Pool");
  cursor.SetExclusive(true);
  // The refused and the successful creation differ in the overwrite flag alone.
  auto create = [&](bool overwrite) {
    cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(structure.Fields.size()),
                       structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, nullptr,
                       {}, {}, overwrite);
  };
  EXPECT_EQ(RaisedCode([&] { create(false); }), QORVEX_TABLEEXISTS);
  EXPECT_EQ(DiskBytes(files), data);
  EXPECT_EQ(indexBytes(), index);
  // A refused creation must not leave the cursor open, since the same cursor creates again below.
  EXPECT_FALSE(cursor.IsOpen);
  // A shared cursor may not create; nor may a read-only one.
  TDataCursor shared(&Directory);
  // No table has this name, so the refusal can only come from the missing exclusive access.
  shared.SetTableName("Other");
  EXPECT_EQ(RaisedCode([&] {
              shared.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(structure.Fields.size()),
                                 structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true,
                                 nullptr, {}, {}, false);
            }),
            QORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(RaisedCode([&] { create(true); }), 0);
  EXPECT_EQ(Directory.DataTables.size(), 0u);
}

TEST_F(CursorCreationTest, TextIndexParametersGivenAtCreationAreTheTablesOwn) {
  TPoolStructure structure = PoolStructure();
  TDataCursor cursor(&Directory);
  cursor.SetTableName("Texts");
  cursor.SetExclusive(true);
  // A set holding just the blank is easily told from a default when it is read back.
  TCharSet spaces;
  spaces.Include(' ');
  cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(structure.Fields.size()),
                     structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, nullptr,
                     spaces, {}, false);
  EXPECT_TRUE(Directory.DataTableExists("Texts", false));
  // Exclusive access was needed for creating; reading the parameters back works on a shared
  // cursor.
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetTextSpaceChars(), spaces);
  // The creation call supplies only the space characters, and the table still comes with 22 stop
  // words.
  EXPECT_EQ(cursor.GetTextStopWords().Count(), 22);
  cursor.CloseCursor(false);
}

// Calculated fields are refused in a table's structure but allowed in a cursor's field list, where
// they lie behind the stored record.
TEST_F(CursorCreationTest, CalculatedFieldsFollowTheRecordUpToItsLimit) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  // Taken before the mapping, as this size is also the offset at which the first calculated field
  // must start.
  const int32_t recordSize = cursor.RecordBufferSize;
  std::vector<TFieldDefinition> fields = cursor.FieldDefinitions;
  TFieldDefinition calculated = Field(5, "Total", dtInteger);
  calculated.Calculated = 1;
  fields.push_back(calculated);
  cursor.SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
  EXPECT_TRUE(cursor.HasCalculatedFields);
  EXPECT_EQ(cursor.FieldDefinitions[4].Offset, recordSize);
  // The integer adds its 4 bytes and the one byte that goes with each field.
  EXPECT_EQ(cursor.RecordBufferSize, recordSize + 5);
  // A buffer past 65,535 bytes would wrap its 16-bit offsets: refused, the list unchanged.
  std::vector<TFieldDefinition> many = cursor.FieldDefinitions;
  // The 270 strings of 250 characters need at least 67,500 bytes, which is past the limit whatever
  // the record itself takes.
  for (uint16_t n = 6; n < 6 + 270; ++n) {
    TFieldDefinition wide = Field(n, "Wide" + std::to_string(n), dtString, 250);
    wide.Calculated = 1;
    many.push_back(wide);
  }
  EXPECT_EQ(RaisedCode([&] { cursor.SetFieldMapping(static_cast<uint16_t>(many.size()), many.data()); }),
            QORVEX_RECTOOBIG);
  // The values are those of the mapping with five fields, so the size is checked before the cursor
  // takes over anything from the new list.
  EXPECT_EQ(cursor.LogicalFieldCount, 5);
  EXPECT_EQ(cursor.RecordBufferSize, recordSize + 5);
}
