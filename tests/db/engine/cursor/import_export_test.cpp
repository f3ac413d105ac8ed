// Import and export of delimited text: round trips of every field type with awkward values and
// delimiters, the edges of the import's 64 KiB window, and malformed files, each leaving the
// rows before it in the table with consistent indexes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/numeric_functions.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::engine_tests {
namespace {

// Fields of every type but the auto-increment; "Code" carries a unique secondary index.
std::vector<TFieldDefinition> TypesFields() {
  // The list's place and the field's position differ by one: fields[8] is position 9, "Amount".
  // Tests that pick columns straight from FieldDefinitions or ListOf count from 0 in the same way,
  // while PutText, PutValue and FieldAt take the position.
  std::vector<TFieldDefinition> fields = {
      Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Text", dtString, 40), Field(3, "Day", dtDate),
      Field(4, "Notes", dtBlob, 0, sbMemo),   Field(5, "Flag", dtBoolean),    Field(6, "Small", dtSmallInt),
      Field(7, "Code", dtInteger),            Field(8, "Ratio", dtFloat),     Field(9, "Amount", dtBCD, 0),
      Field(10, "Raw", dtBytes, 6),           Field(11, "Clock", dtTime),     Field(12, "Moment", dtTimeStamp),
      Field(13, "Count", dtWord),             Field(14, "Big", dtLargeInt),
  };
  // Two decimals are set after the list is built, and UpdateFieldDecimals then brings the
  // definition in line with them. The rounding test relies on this number of places.
  fields[8].Decimals = 2;
  UpdateFieldDecimals(fields[8]);
  return fields;
}

// One row as Fill stores it. An empty text leaves its field null, whereas the plain numbers and
// the flag are stored as they stand, so a default 0 is a real zero and not a null.
struct TRow {
  std::string Text;
  std::string Day;  // "yyyy-mm-dd", empty: null
  bool Flag = false;
  int16_t Small = 0;
  int32_t Code = 0;
  double Ratio = 0;
  std::string Amount;  // standard text
  std::string Raw;
  std::string Clock;   // "hh:mm:ss.zzz"
  std::string Moment;  // "yyyy-mm-dd hh:mm:ss.zzz"
  uint16_t Count = 0;
  int64_t Big = 0;
};

// Rows with the delimiters, both quotes, line breaks and blanks in their texts.
std::vector<TRow> AwkwardRows() {
  // The codes run from 1 to 7 without a repeat because "ByCode" is unique, and the amounts have at
  // most two decimals so that rounding leaves them alone. -9007199254740993 is one beyond 2^53 in
  // size, which a double cannot hold, so a detour through floating point would show. The sixth row
  // is null wherever its text is empty.
  return {
      {"plain", "2024-03-15", true, -32768, 1, 0.5, "12.25", "abc", "13:45:10.125", "2024-03-15 13:45:10.999", 65535,
       -9007199254740993LL},
      {"a,b;c\td|e", "0001-01-01", false, 32767, 2, -1.25e-7, "-0.01", "x,y", "00:00:00", "1899-12-30 00:00:00", 0,
       9223372036854775807LL},
      {"say \"hi\" it's", "9999-12-31", true, 0, 3, 123456789.125, "0", "q\"r", "23:59:59", "2000-02-29 23:59:59",
       1, 0},
      {"line\r\nbreak\rcr\nlf", "", false, -1, 4, 3.0, "99999.99", "", "", "", 7, -1},
      {"   leading and trailing   ", "1970-01-01", true, 5, 5, -2.75, "-12345.67", "'", "12:00:00",
       "1970-01-01 12:00:00", 2, 42},
      {"", "", false, 0, 6, 1e300, "", "", "", "", 0, 0},
      {"'\"'", "2024-01-01", false, 7, 7, 2.5, "1", " a ", "01:02:03", "2024-01-01 01:02:03", 3, 5},
  };
}

// Tests fill a table through Fill or a pool writer, pass it through a file, and compare stored
// bytes, index order or file text. Tables, files and cursors come from the base fixture, and
// helpers that return a cursor return a reference to one the fixture keeps.
class ImportExportTest : public TCursorTest {
 protected:
  // Makes an empty table with a unique primary index on the ID and the unique "ByCode" on field 7.
  // The creating cursor is local to this method, so a test opens its own cursor afterwards. Rows
  // must carry different codes, or the append breaks the unique index.
  void CreateTypes(const std::string& name) {
    std::vector<TFieldDefinition> fields = TypesFields();
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByCode", {7}, true);
    TDataCursor creator(&Directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 1,
                        indexes.data(), false, nullptr, {}, {}, false);
  }

  // Stores a value given as text by converting it to the field's type first. A failed ASSERT here
  // leaves this helper and not the calling test, so the test goes on with that field unset.
  void PutText(TDataCursor& cursor, uint8_t* record, int32_t position, const std::string& text, TDataType type) {
    // Returning before PutField keeps the null that InitRecord gave the field, which is how an
    // empty text in TRow comes to mean null.
    if (text.empty()) return;
    // The conversion works in place: this buffer holds the text first and the converted value
    // after. It is zeroed so that the text is terminated, which limits texts to 250 bytes.
    uint8_t value[251] = {};
    std::memcpy(value, text.data(), text.size());
    ASSERT_TRUE(ConvertExpression(dtString, static_cast<int32_t>(text.size()), 0, type,
                                  FieldAt(cursor, position).PhysicalSize, FieldAt(cursor, position).PhysicalDecimals,
                                  value))
        << text;
    cursor.PutField(position, record, value, false, false);
  }

  // PutField receives an address and no size, so T must have exactly the width in which the field
  // is stored. A wrong T would compile and still hand over the wrong bytes.
  template <typename T>
  void PutValue(TDataCursor& cursor, uint8_t* record, int32_t position, T value) {
    cursor.PutField(position, record, &value, false, false);
  }

  // Leaves out field 1, which numbers itself, and field 4, the memo, which stays null. Because the
  // IDs follow the order of appending, row i of the input is record i of what Records returns.
  void Fill(TDataCursor& cursor, const std::vector<TRow>& rows) {
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    for (const TRow& row : rows) {
      cursor.InitRecord(record.data());
      PutText(cursor, record.data(), 2, row.Text, dtString);
      PutText(cursor, record.data(), 3, row.Day, dtDate);
      // A flag is handed over as a 16-bit value, so the bool cannot be passed as it is: its
      // address would offer one byte where two are read.
      PutValue<uint16_t>(cursor, record.data(), 5, row.Flag ? 1 : 0);
      PutValue(cursor, record.data(), 6, row.Small);
      PutValue(cursor, record.data(), 7, row.Code);
      PutValue(cursor, record.data(), 8, row.Ratio);
      PutText(cursor, record.data(), 9, row.Amount, dtBCD);
      PutText(cursor, record.data(), 10, row.Raw, dtBytes);
      PutText(cursor, record.data(), 11, row.Clock, dtTime);
      PutText(cursor, record.data(), 12, row.Moment, dtTimeStamp);
      PutValue(cursor, record.data(), 13, row.Count);
      PutValue(cursor, record.data(), 14, row.Big);
      cursor.AppendRecord(record.data(), true);
    }
  }

  // Every record in primary-index order, without the record number and ID.
  static std::vector<std::vector<uint8_t>> Records(TDataCursor& cursor) {
    // Rows follow whichever index the cursor is on, so primary order holds as long as a caller
    // that switched the index has put it back, as CodesByIndex does.
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) records.emplace_back(record.begin() + FirstFieldOffset, record.end());
    return records;
  }

  // The bytes of one stored field (its null byte and value) of a record as Records gives it.
  static std::vector<uint8_t> FieldBytes(const std::vector<uint8_t>& record, const TFieldDefinition& field) {
    // The copied record begins at FirstFieldOffset, so that much is taken off the field's own
    // offset: a field stored right at FirstFieldOffset starts at byte 0 of the copy. Since the
    // null byte is included, a null and a stored zero compare as different.
    const auto from = record.begin() + static_cast<std::ptrdiff_t>(field.Offset - FirstFieldOffset);
    return std::vector<uint8_t>(from, from + 1 + field.PhysicalSize);
  }

  // The codes of the records in the order of the unique "ByCode" index: the index must agree
  // with the table.
  static std::vector<int32_t> CodesByIndex(TDataCursor& cursor) {
    // The index in use is remembered and put back at the end. Without that, a later Records or
    // PoolNames on the same cursor would read in code order, and comparisons by row number would
    // pair the wrong rows.
    const std::string index = cursor.IndexName;
    cursor.SetIndexName("ByCode");
    std::vector<int32_t> codes;
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t code = 0;
      bool isNull = false;
      cursor.GetField(7, record.data(), &code, isNull);
      codes.push_back(code);
    }
    cursor.SetIndexName(index);
    return codes;
  }

  // The pointers lead into the cursor's own definitions, so the list must not be used after that
  // cursor is gone. Entry 0 is field 1.
  std::vector<TFieldDefinition*> ListOf(TDataCursor& cursor) {
    std::vector<TFieldDefinition*> list;
    for (TFieldDefinition& field : cursor.FieldDefinitions) list.push_back(&field);
    return list;
  }

  // Writes the whole field list with fixed date and time formats. Import uses the same two
  // formats, and a change to one needs the same change in the other, or the round trips stop
  // matching.
  void Export(TDataCursor& cursor, const std::string& file, char delimiter, char decimal, bool names) {
    auto list = ListOf(cursor);
    cursor.ExportTable(file, delimiter, static_cast<uint16_t>(list.size()), list.data(), "yyyy-mm-dd", "hh:mm:ss.zzz",
                       decimal, names, false);
  }

  // With a names line the column count is passed as 0 and the columns come from the file. Without
  // one the list decides, so the file must hold its values in field order.
  void Import(TDataCursor& cursor, const std::string& file, char delimiter, char decimal, bool names) {
    auto list = ListOf(cursor);
    cursor.ImportTable(file, delimiter, names ? 0 : static_cast<uint16_t>(list.size()), list.data(), "yyyy-mm-dd",
                       "hh:mm:ss.zzz", decimal, names, false);
  }

  // Binary mode and the explicit length keep the bytes as given: line breaks are not translated,
  // and a zero byte inside the text reaches the file, which the malformed cases depend on.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = Temp.File(name);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return path;
  }

  std::string ReadFile(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty text as a file with nothing in it.
    if (in == nullptr) return {};
    std::string bytes;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), in)) > 0) bytes.append(chunk, got);
    std::fclose(in);
    return bytes;
  }

  // The pool table with the names, imported from the text with "," and the pool's four columns.
  TDataCursor& PoolWithImport(const std::string& name, const std::string& text) {
    CreatePool(name);
    TDataCursor& cursor = OpenCursor(name);
    const std::string path = WriteFile("pool.txt", text);
    auto list = ListOf(cursor);
    // A count of 4 without a names line maps the values by place to ID, Name, Points and Team.
    cursor.ImportTable(path, ',', 4, list.data(), "yyyy-mm-dd", "hh:mm:ss.zzz", '.', false, false);
    return cursor;
  }

  // A new pool table of that name and the only cursor of the fixture on it.
  TDataCursor& FreshPool(const std::string& name) {
    // References from earlier OpenCursor calls must not be used after this. Clearing first also
    // keeps the tests that loop over many cases from piling up open tables.
    Cursors.clear();
    CreatePool(name);
    return OpenCursor(name);
  }

  // Names come in the order of the cursor's current index. For a freshly opened pool that is the
  // order of import, which lets tests compare with the lines of the file.
  std::vector<std::string> PoolNames(TDataCursor& cursor) {
    std::vector<std::string> names;
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) names.push_back(NameOf(cursor, record.data()));
    return names;
  }
};

TEST_F(ImportExportTest, EveryTypeRoundTripsWithAwkwardValuesAndDelimiters) {
  CreateTypes("Source");
  TDataCursor& source = OpenCursor("Source");
  Fill(source, AwkwardRows());
  const auto expected = Records(source);
  // Checks the source before anything is compared with it: had Fill stored too few rows, the
  // copies could still agree with it and the test would pass on less than it claims.
  ASSERT_EQ(expected.size(), AwkwardRows().size());
  // In the last case the decimal character is the delimiter itself, so 0.5 is written as 0,5 and
  // survives the import only if the export puts it in quotes. The names line is switched on and
  // off as well, so both ways of finding the columns are used.
  const struct {
    char Delimiter;
    char Decimal;
    bool Names;
  } cases[] = {{',', '.', true}, {';', ',', false}, {'\t', '.', true}, {'|', ',', true}, {',', ',', false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string table = "Copy" + std::to_string(n++);
    CreateTypes(table);
    TDataCursor& copy = OpenCursor(table);
    const std::string file = Temp.File(table + ".txt");
    Export(source, file, c.Delimiter, c.Decimal, c.Names);
    Import(copy, file, c.Delimiter, c.Decimal, c.Names);
    auto got = Records(copy);
    ASSERT_EQ(got.size(), expected.size()) << ReadFile(file);
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (const TFieldDefinition& field : copy.FieldDefinitions) {
        // Fields without a place in the record have no bytes to compare, and their offset would
        // mean nothing to FieldBytes.
        if (!IsStoredField(field)) continue;
        EXPECT_EQ(FieldBytes(got[i], field), FieldBytes(expected[i], field))
            << "row " << i << " field " << field.Name.Get() << " delimiter " << int(c.Delimiter);
      }
    }
    // Equal records do not prove the index was kept. Reading through "ByCode" shows that the
    // import entered each row there too, in ascending order of code.
    EXPECT_EQ(CodesByIndex(copy), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  }
}

TEST_F(ImportExportTest, ExportQuotesEveryPieceThatHoldsADelimiterQuoteOrLineBreak) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    pool.Append({"a\"b", 7, "x,y"});
    pool.Append({"", -3, "plain"});
    // The writer has the table open exclusively, so it is closed and dropped before the second
    // cursor opens it. The enclosing block ends the reference along with the cursor it names.
    writer.CloseCursor();
    Cursors.pop_back();
  }
  TDataCursor& cursor = OpenCursor("Pool");
  const std::string file = Temp.File("pool.txt");
  auto list = ListOf(cursor);
  cursor.ExportTable(file, ',', 4, list.data(), "yyyy-mm-dd", "hh:mm:ss.zzz", '.', true, false);
  // Strings are quoted even when they hold nothing special, as "plain" shows, and a quote inside
  // is doubled: a"b becomes "a""b". The empty name leaves nothing between its delimiters, and the
  // numbers stand bare.
  EXPECT_EQ(ReadFile(file), "ID,Name,Points,Team\r\n1,\"a\"\"b\",7,\"x,y\"\r\n2,,-3,\"plain\"\r\n");
  // A number that holds the delimiter: a decimal comma with "," between the pieces.
  CreateTypes("Numbers");
  TDataCursor& numbers = OpenCursor("Numbers", true);
  std::vector<uint8_t> record(numbers.RecordBufferSize);
  numbers.InitRecord(record.data());
  PutValue(numbers, record.data(), 8, 1.5);
  PutValue(numbers, record.data(), 7, 9);
  numbers.AppendRecord(record.data(), true);
  // Entry 7 is field 8, "Ratio", and entry 6 is field 7, "Code". They are listed against the
  // table's order on purpose, since the columns must follow the list.
  std::vector<TFieldDefinition*> two = {&numbers.FieldDefinitions[7], &numbers.FieldDefinitions[6]};
  numbers.ExportTable(file, ',', 2, two.data(), "yyyy-mm-dd", "hh:mm:ss.zzz", ',', false, false);
  // 1.5 with a decimal comma is 1,5 and holds the delimiter, so this number is quoted while the 9
  // beside it is not.
  EXPECT_EQ(ReadFile(file), "\"1,5\",9\r\n");
}

TEST_F(ImportExportTest, ExportOfAnEmptyTableWritesAnEmptyFileAndReportsProgress) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  std::vector<uint16_t> reports;
  // The callback gets the vector's address back as its user value, so the vector has to live as
  // long as the cursor may report to it.
  cursor.SetExportProgressCallback(reinterpret_cast<intptr_t>(&reports),
                                   [](intptr_t user, TDataCursor*, uint16_t percent) {
                                     reinterpret_cast<std::vector<uint16_t>*>(user)->push_back(percent);
                                     return true;
                                   });
  // The file has contents beforehand, so reading it back empty proves that the export replaced it.
  // With no rows, not even the requested names line is written.
  const std::string file = WriteFile("old.txt", "old contents");
  auto list = ListOf(cursor);
  cursor.ExportTable(file, ',', 4, list.data(), "yyyy-mm-dd", "hh:mm:ss.zzz", '.', true, false);
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(reports, (std::vector<uint16_t>{100}));
}

TEST_F(ImportExportTest, RefusedArgumentsChangeNothing) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  auto list = ListOf(cursor);
  const std::string file = WriteFile("keep.txt", "a,1\r\n");
  // These characters are refused as delimiters because they already have a role in the text:
  // quotes enclose values, line breaks end rows, and a zero byte is an error in import data.
  for (char delimiter : {' ', '"', '\'', '\r', '\n', '\0'}) {
    EXPECT_EQ(RaisedCode([&] { cursor.ExportTable(file, delimiter, 4, list.data(), "", "", '.', false, false); }),
              QORVEX_EXPORTERROR);
    EXPECT_EQ(RaisedCode([&] { cursor.ImportTable(file, delimiter, 4, list.data(), "", "", '.', false, false); }),
              QORVEX_IMPORTERROR);
  }
  EXPECT_EQ(RaisedCode([&] { cursor.ExportTable(file, ',', 0, list.data(), "", "", '.', true, false); }),
            QORVEX_EXPORTERROR);
  // A count of 0 is wrong here because there is no names line to supply the columns. With a names
  // line the same 0 is the normal call, as Import makes it.
  EXPECT_EQ(RaisedCode([&] { cursor.ImportTable(file, ',', 0, list.data(), "", "", '.', false, false); }),
            QORVEX_IMPORTERROR);
  // The unchanged file shows that the export refuses its arguments before it opens the target for
  // writing, and the record count shows that no import got as far as adding its row.
  EXPECT_EQ(ReadFile(file), "a,1\r\n");
  EXPECT_EQ(cursor.GetRecordCount(), 0);
}

TEST_F(ImportExportTest, LinesOfEveryShapeImport) {
  // In order: a last line without a line break, bare line feeds, a blank line that adds no row, a
  // break inside quotes that stays in the value, a line with fewer values than columns, and no
  // text at all.
  const struct {
    std::string Text;
    std::vector<std::string> Names;
  } cases[] = {
      {"1,\"no line end\",3,\"t\"", {"no line end"}},
      {"1,a\n2,b\n", {"a", "b"}},
      {"1,a\r\n\r\n2,b\r\n", {"a", "b"}},
      {"1,\"two\r\nlines\"\r\n", {"two\r\nlines"}},
      {"1,short\r\n", {"short"}},
      {"", {}},
  };
  int n = 0;
  // Each case gets a table of its own, so the IDs starting at 1 in the texts do not collide with
  // rows of the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataCursor& cursor = PoolWithImport("Pool" + std::to_string(n++), c.Text);
    EXPECT_EQ(PoolNames(cursor), c.Names);
  }
}

TEST_F(ImportExportTest, AnEmptyFileReportsOneHundredOnce) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  std::vector<uint16_t> reports;
  cursor.SetImportProgressCallback(reinterpret_cast<intptr_t>(&reports),
                                   [](intptr_t user, TDataCursor*, uint16_t percent) {
                                     reinterpret_cast<std::vector<uint16_t>*>(user)->push_back(percent);
                                     return true;
                                   });
  auto list = ListOf(cursor);
  // No names line is asked for here, and an empty file is accepted with one final report instead
  // of an error.
  cursor.ImportTable(WriteFile("empty.txt", ""), ',', 4, list.data(), "", "", '.', false, false);
  EXPECT_EQ(reports, (std::vector<uint16_t>{100}));
}

// Lines around the window's end: a quoted line break across it, a carriage return as its last
// byte, a line ending exactly there, and lines longer than the window.
TEST_F(ImportExportTest, WindowEdgesLoseNothing) {
  // Must equal the size of the import's window. The offsets below are counted back from it, so
  // with another size the cases would still pass but no longer touch an edge.
  constexpr std::size_t window = 65536;
  // Rows of "n,name\r\n" padding up to an offset, then the line under test.
  auto padded = [](std::size_t upTo, int& count) {
    std::string text;
    count = 0;
    // Names differ: the pool's index on team and name is unique.
    while (text.size() + 40 < upTo) {
      // Number and filler together make 20 characters, so a row takes 25 bytes plus its digits:
      // row 7 is 26 bytes long, row 1000 is 29.
      const std::string number = std::to_string(++count);
      text += number + ",\"" + number + std::string(20 - number.size(), 'p') + "\"\r\n";
    }
    // The last row fills the gap exactly; the 5 stands for its comma, two quotes and line break.
    // For a padding end of 65533 the loop stops after 2297 rows at byte 65506, leaving 27 bytes:
    // 27 - 4 digits - 5 gives 18 letters. The loop's margin of 40 leaves at least 12 bytes, so
    // this unsigned subtraction cannot wrap here.
    const std::size_t rest = upTo - text.size() - std::to_string(count + 1).size() - 5;
    text += std::to_string(++count) + ",\"" + std::string(rest, 'q') + "\"\r\n";
    return text;
  };
  CreateTypes("Edge");
  const struct {
    std::size_t PaddingEnd;  // where the padding ends
    std::string Line;
    std::string Expected;
  } cases[] = {
      {window - 3, "1,\"ab\r\ncd\"\r\n", "ab\r\ncd"},  // quoted line break across the window's end
      {window - 3, "1,x\r\n", "x"},                    // the window's last byte a carriage return
      {window - 5, "1,x\r\n", "x"},                    // the line ends exactly at the window's end
      {10, "1,\"" + std::string(100000, 'L') + "\"\r\n", std::string(100000, 'L').substr(0, 20)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "Pool" + std::to_string(n++);
    TDataCursor& cursor = FreshPool(name);
    int count = 0;
    // An end of 40 or less means no padding: the line of 100,000 letters needs none, as it is
    // longer than the window wherever it starts.
    std::string text = c.PaddingEnd > 40 ? padded(c.PaddingEnd, count) : std::string();
    ASSERT_TRUE(c.PaddingEnd <= 40 || text.size() == c.PaddingEnd);
    // The line's leading 1 gives way to the next row number. The tail row behind it shows that
    // reading picks up at the right byte after the line under test.
    text += std::to_string(count + 1) + c.Line.substr(1) + std::to_string(count + 2) + ",tail\r\n";
    auto list = ListOf(cursor);
    // The first value goes to Points and not to the ID, which numbers itself. Reading in primary
    // order therefore gives the names in file order.
    std::vector<TFieldDefinition*> two = {list[2], list[1]};  // Points, Name
    cursor.ImportTable(WriteFile(name + ".txt", text), ',', 2, two.data(), "", "", '.', false, false);
    const auto names = PoolNames(cursor);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(count + 2));
    // Counting from 0, the entry after the padding rows is the line under test. A pool name keeps
    // 20 characters, so the long line comes back as its first 20 letters.
    EXPECT_EQ(names[static_cast<std::size_t>(count)], c.Expected);
    EXPECT_EQ(names.back(), "tail");
  }
}

TEST_F(ImportExportTest, MalformedInputRaisesAndKeepsTheRowsBefore) {
  const std::string goodRows = "1,\"first\",10,\"A\"\r\n2,\"second\",20,\"B\"\r\n";
  // As long as the import's window, so that a zero byte placed behind it lies beyond the first
  // window and the check is seen to cover later ones too.
  const std::string window(65536, ' ');
  // Texts with a zero byte are built with an explicit length, since a plain literal would end at
  // that byte. A field is named only when one value is bad; errors in a line's shape leave it
  // empty. Both good rows stay in the table after the error, so an import is not undone as a
  // whole.
  const struct {
    std::string Text;
    std::string Message;
    std::string Field;
    std::size_t RowsKept;
  } cases[] = {
      {goodRows + "3,\"open", "Missing double quote after 'open' in import data", "", 2},
      {goodRows + "3,'open\r\n", "Missing single quote after 'open\r\n' in import data", "", 2},
      {goodRows + "3,a\rb\r\n", "Missing line feed after carriage return in import data", "", 2},
      {goodRows + "3,a\r", "Missing line feed after carriage return in import data", "", 2},
      {goodRows + "3,a,1,x,5\r\n", "Invalid number of fields in import data", "", 2},
      {goodRows + "3,\"abc\"def,1\r\n", "Invalid data value in import data", "Name", 2},
      {goodRows + "3,x,1a\r\n", "Invalid data value in import data", "Points", 2},
      {goodRows + std::string("3,x\0,1\r\n", 8), "Embedded NULL (0x00) found in import data", "", 2},
      {std::string("\0", 1) + goodRows, "Embedded NULL (0x00) found in import data", "", 0},
      {goodRows + window + std::string("3,x\0\r\n", 6), "Embedded NULL (0x00) found in import data", "", 2},
      {goodRows + "3,\"" + std::string(1200000, 'L') + "\"\r\n", "Line too long in import data", "",
       2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "Pool" + std::to_string(n++);
    TDataCursor& cursor = FreshPool(name);
    auto list = ListOf(cursor);
    // Caught by hand instead of through RaisedCode because the message, field and table are
    // checked as well as the code.
    try {
      cursor.ImportTable(WriteFile(name + ".txt", c.Text), ',', 4, list.data(), "", "", '.', false, false);
      ADD_FAILURE() << "no error";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_IMPORTERROR);
      EXPECT_NE(error.ErrorMessage.find(c.Message), std::string::npos) << error.ErrorMessage;
      EXPECT_EQ(error.ErrorField, c.Field);
      EXPECT_EQ(error.ErrorTable, name);
    }
    // The first check counts rows by walking the index and the second asks the table for its
    // count. Both must agree, so a row abandoned halfway would show in one or the other.
    EXPECT_EQ(PoolNames(cursor).size(), c.RowsKept);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(c.RowsKept));
  }
}

TEST_F(ImportExportTest, ValuesOutOfRangeAndUnknownNamesNameTheirField) {
  CreateTypes("Types");
  TDataCursor& cursor = OpenCursor("Types");
  auto list = ListOf(cursor);
  // Code comes first and Small second, so in "2,70000" the code is fine and the 70000 is beyond
  // the 32767 a small integer can hold. The row is dropped whole, code 2 included.
  std::vector<TFieldDefinition*> small = {list[6], list[5]};  // Code, Small
  EXPECT_EQ(RaisedCode([&] {
              cursor.ImportTable(WriteFile("small.txt", "1,5\r\n2,70000\r\n"), ',', 2, small.data(), "", "", '.',
                                 false, false);
            }),
            QORVEX_IMPORTERROR);
  EXPECT_EQ(CodesByIndex(cursor), (std::vector<int32_t>{1}));
  // A names line with a name that is no field, and one of 1,025 names.
  EXPECT_EQ(RaisedCode([&] {
              cursor.ImportTable(WriteFile("unknown.txt", "Code,Nope\r\n3,1\r\n"), ',', 0, nullptr, "", "", '.', true,
                                 false);
            }),
            QORVEX_OUTOFRANGE);
  // One name plus 1,024 more makes 1,025. The repeated "Small" is a real field, so the error
  // raised is about the count and not about an unknown name.
  std::string names = "Code";
  for (int i = 0; i < 1024; ++i) names += ",Small";
  try {
    cursor.ImportTable(WriteFile("many.txt", names + "\r\n4,1\r\n"), ',', 0, nullptr, "", "", '.', true, false);
    ADD_FAILURE() << "no error";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_IMPORTERROR);
    EXPECT_NE(error.ErrorMessage.find("Invalid number of fields in import data"), std::string::npos);
  }
  // An empty names line.
  EXPECT_EQ(RaisedCode([&] {
              cursor.ImportTable(WriteFile("nonames.txt", "\r\n5,1\r\n"), ',', 0, nullptr, "", "", '.', true, false);
            }),
            QORVEX_IMPORTERROR);
  // A key that is already there ends the import with the key's error.
  EXPECT_EQ(RaisedCode([&] {
              cursor.ImportTable(WriteFile("dup.txt", "Code\r\n6\r\n1\r\n7\r\n"), ',', 0, nullptr, "", "", '.', true,
                                 false);
            }),
            QORVEX_KEYVIOL);
  // Code 6 was stored before the repeated 1 ended the import, and 7 was never reached. That 3, 4
  // and 5 are missing shows that the three files with bad names lines added nothing.
  EXPECT_EQ(CodesByIndex(cursor), (std::vector<int32_t>{1, 6}));
}

// An imported amount is stored rounded to its field's decimals, halves away from zero, as every
// value stored into a DECIMAL is: the record holds the field's places.
TEST_F(ImportExportTest, AnImportedAmountIsRoundedToItsFieldsDecimals) {
  CreateTypes("Types");
  TDataCursor& cursor = OpenCursor("Types");
  // 12.3456 goes up to 12.35, -0.005 lies halfway and moves away from zero to -0.01, and 0.0049
  // falls to 0. 922337203685477.5807 is the largest Currency value, and its rounded form .58 still
  // fits below that limit.
  cursor.ImportTable(WriteFile("amounts.txt", "Code,Amount\r\n1,12.3456\r\n2,-0.005\r\n3,0.0049\r\n4,"
                                              "922337203685477.5807\r\n5,2.5\r\n"),
                     ',', 0, nullptr, "", "", '.', true, false);
  const TFieldDefinition amount = FieldAt(cursor, 9);
  std::vector<std::string> stored;
  for (const std::vector<uint8_t>& record : Records(cursor)) {
    const std::vector<uint8_t> bytes = FieldBytes(record, amount);
    // The value begins one byte in, behind the null byte, where a TBcd need not be aligned, so it
    // is copied out instead of being read through a cast pointer.
    TBcd bcd;
    std::memcpy(&bcd, bytes.data() + 1, sizeof(bcd));
    // Checked apart from the text because CurrToStr drops trailing zeros: 2.5 must still be stored
    // with two places.
    EXPECT_EQ(BcdPlaces(bcd), 2);
    stored.push_back(CurrToStr(TBCDToCurr(bcd)));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"12.35", "-0.01", "0", "922337203685477.58", "2.5"}));
}

// Date-times at both ends of their range, with and without a time of day, are written as they
// are and read back as the same moment; before 1899-12-30 too, where the time of day lies below
// the day's own number.
TEST_F(ImportExportTest, DateTimesAtBothEndsComeBackAsTheSameMoment) {
  // Day and Clock often differ from the parts of Moment in the same row, so a value taken from the
  // wrong column would show up in the file's text.
  const struct {
    std::string Moment;
    std::string Day;
    std::string Clock;
  } cases[] = {
      {"0001-01-01 00:00:00.000", "0001-01-01", "00:00:00.000"},
      {"0001-01-01 10:00:00.000", "0001-01-02", "10:00:00.000"},
      {"0001-01-01 23:59:59.999", "0001-12-31", "23:59:59.999"},
      {"1899-12-29 06:00:00.000", "1899-12-29", "06:00:00.000"},
      {"1899-12-29 00:00:00.001", "1899-12-28", "00:00:00.001"},
      {"1899-12-30 00:00:00.000", "1899-12-30", "12:00:00.000"},
      {"1899-12-30 18:00:00.000", "1899-12-31", "18:00:00.000"},
      {"1900-01-01 10:00:00.000", "1900-01-01", "10:00:00.000"},
      {"9999-12-31 00:00:00.000", "9999-12-30", "00:00:00.000"},
      {"9999-12-31 23:59:59.999", "9999-12-31", "23:59:59.999"},
  };
  CreateTypes("Moments");
  TDataCursor& source = OpenCursor("Moments");
  std::vector<TRow> rows;
  for (const auto& c : cases) {
    TRow row;
    // Taken before the row is added, so the codes are 1 to 10 and match the i + 1 in the expected
    // text.
    row.Code = static_cast<int32_t>(rows.size()) + 1;
    row.Moment = c.Moment;
    row.Day = c.Day;
    row.Clock = c.Clock;
    rows.push_back(row);
  }
  Fill(source, rows);
  const std::string file = Temp.File("moments.txt");
  // Entries 6, 11, 2 and 10 are Code, Moment, Day and Clock; the names line and the values must
  // follow this order and not the table's.
  std::vector<TFieldDefinition*> columns = {&source.FieldDefinitions[6], &source.FieldDefinitions[11],
                                            &source.FieldDefinitions[2], &source.FieldDefinitions[10]};
  source.ExportTable(file, ',', 4, columns.data(), "yyyy-mm-dd", "hh:mm:ss.zzz", '.', true, false);
  std::string expected = "Code,Moment,Day,Clock\r\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    expected += std::to_string(i + 1) + "," + cases[i].Moment + "," + cases[i].Day + "," + cases[i].Clock + "\r\n";
  EXPECT_EQ(ReadFile(file), expected);
  CreateTypes("MomentsBack");
  TDataCursor& copy = OpenCursor("MomentsBack");
  copy.ImportTable(file, ',', 0, nullptr, "yyyy-mm-dd", "hh:mm:ss.zzz", '.', true, false);
  const auto want = Records(source);
  const auto got = Records(copy);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The definitions belong to the source but are used on the copy's records too. That works
    // because CreateTypes lays out both tables alike.
    for (const TFieldDefinition* field : columns)
      EXPECT_EQ(FieldBytes(got[i], *field), FieldBytes(want[i], *field)) << cases[i].Moment << " " << field->Name.Get();
  }
}

// An empty table exported with its names line writes an empty file; that file, read with a
// names line, has no line at all: nothing is added and nothing raised. A file holding only an
// empty line still has an empty names line.
TEST_F(ImportExportTest, AnEmptyExportImportsAsNothing) {
  CreateTypes("Empty");
  TDataCursor& empty = OpenCursor("Empty");
  const std::string file = Temp.File("empty.txt");
  Export(empty, file, ',', '.', true);
  ASSERT_EQ(ReadFile(file), "");
  CreateTypes("Target");
  TDataCursor& target = OpenCursor("Target");
  // One row is stored first, so that an import which emptied or altered the table would be noticed
  // as well as one that added to it.
  Fill(target, {AwkwardRows()[0]});
  const auto before = Records(target);
  for (bool names : {true, false}) {
    SCOPED_TRACE(names);
    EXPECT_NO_THROW(Import(target, file, ',', '.', names));
    EXPECT_EQ(Records(target), before);
  }
  // A lone line break is a line without names, which is an error, unlike the file without a line
  // above.
  EXPECT_EQ(RaisedCode([&] { Import(target, WriteFile("blank.txt", "\r\n"), ',', '.', true); }), QORVEX_IMPORTERROR);
  EXPECT_EQ(Records(target), before);
}

// Random tables of every field type, with nulls, delimiters, quotes, line breaks, accents and
// values at the ends of each type's range, written and read back with random delimiters,
// decimal characters and names lines: every value comes back as it was stored. Left out are
// what text cannot carry: the memo's content, and floats beyond 15 significant digits (the
// values drawn have at most 15).
TEST_F(ImportExportTest, RandomTablesOfEveryTypeRoundTrip) {
  // Fixed seeds make a failure repeatable: the trace names the seed, and the same build draws the
  // same table from it again.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives 0 to n - 1, so n must not be 0. A call to chance(3) built on it is true about once in
    // three.
    auto below = [&](uint64_t n) { return static_cast<int64_t>(random() % n); };
    auto chance = [&](int in) { return below(static_cast<uint64_t>(in)) == 0; };
    auto two = [](int64_t value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
    // Pads with zeros on the left, so 7 at width 3 becomes 007. The min keeps the unsigned
    // subtraction from wrapping when the number is already wider.
    auto digits = [](int64_t value, std::size_t width) {
      std::string text = std::to_string(value);
      return std::string(width - std::min(width, text.size()), '0') + text;
    };
    auto day = [&] {
      static const char* const ends[] = {"0001-01-01", "0001-01-02", "1899-12-29", "1899-12-30", "1899-12-31",
                                         "9999-12-31"};
      if (chance(3)) return std::string(ends[below(std::size(ends))]);
      // Days stop at 28 so that each month of each year has them and no drawn date is invalid.
      return digits(below(9999) + 1, 4) + "-" + two(below(12) + 1) + "-" + two(below(28) + 1);
    };
    auto clock = [&] {
      if (chance(4)) return std::string(chance(2) ? "00:00:00.000" : "23:59:59.999");
      return two(below(24)) + ":" + two(below(60)) + ":" + two(below(60)) + "." + digits(below(1000), 3);
    };
    auto text = [&](std::size_t most) {
      static const std::string pieces[] = {",", ";", "\t", "|", "\"", "'", "\r\n", "\r", "\n", " ", "\xE9", "\xFC",
                                           "a", "Z", "7", "."};
      std::string value;
      const auto length = static_cast<std::size_t>(below(most + 1));
      while (value.size() < length) {
        const std::string& piece = pieces[below(std::size(pieces))];
        // A piece may be two bytes, the carriage return with line feed, and where it would pass
        // the limit an x takes its place. The text can overshoot the drawn length by one byte but
        // not the limit, so it fits the field it is drawn for.
        if (value.size() + piece.size() <= most) value += piece;
        else value += 'x';
      }
      return value;
    };
    std::vector<TRow> rows;
    const int64_t count = below(25) + 1;
    for (int64_t i = 0; i < count; ++i) {
      TRow row;
      row.Text = text(40);
      row.Day = chance(6) ? "" : day();
      row.Flag = chance(2);
      row.Small = static_cast<int16_t>(random());
      // Steps of 3 from -20 give -20, -17, -14 and so on: negative and positive codes without a
      // repeat, as the unique index demands.
      row.Code = static_cast<int32_t>(i) * 3 - 20;
      char ratio[32];
      const double drawn = std::ldexp(static_cast<double>(random()) - 2147483648.0, static_cast<int>(below(400)) - 200);
      // The drawn number is written with 15 significant digits and read back, and that result is
      // what gets stored. The full draw could need more digits than the text carries and would
      // then differ after the import.
      const auto end = std::to_chars(ratio, ratio + sizeof(ratio), drawn, std::chars_format::general, 15).ptr;
      std::from_chars(ratio, end, row.Ratio);
      const int64_t cents = static_cast<int64_t>(random() % 2000000000) * (chance(2) ? -1 : 1) * (chance(2) ? 1000 : 1);
      // The sign is written by hand because whole-number division loses it for small amounts: -5
      // cents has 0 whole units, and must still become -0.05.
      row.Amount = chance(6) ? "" : std::string(cents < 0 ? "-" : "") + std::to_string(std::llabs(cents) / 100) + "." +
                                        two(std::llabs(cents) % 100);
      row.Raw = text(6);
      row.Clock = chance(6) ? "" : clock();
      row.Moment = chance(6) ? "" : day() + " " + clock();
      row.Count = static_cast<uint16_t>(random());
      row.Big = static_cast<int64_t>((static_cast<uint64_t>(random()) << 32) | random());
      rows.push_back(row);
    }
    static const char delimiters[] = {',', ';', '\t', '|'};
    const char delimiter = delimiters[below(std::size(delimiters))];
    // The comma can be drawn as both delimiter and decimal character, in which case numbers with
    // decimals depend on being quoted.
    const char decimal = chance(2) ? '.' : ',';
    const bool names = chance(2);
    const std::string name = "Random" + std::to_string(seed);
    CreateTypes(name);
    TDataCursor& source = OpenCursor(name);
    Fill(source, rows);
    // A memo in some rows: text leaves it out, and it must not disturb the values beside it.
    std::vector<uint8_t> record(source.RecordBufferSize);
    source.SetToBegin();
    while (source.GetNextRecord(record.data()) == 0) {
      if (!chance(2)) continue;
      ASSERT_EQ(source.GetCurrentRecord(record.data(), true), 0);
      const std::string memo = text(300);
      int32_t size = 0;
      // The memo is opened and written on the record buffer first, and ModifyRecord then stores
      // the record that refers to it.
      ASSERT_EQ(source.OpenBlob(4, record.data(), 2, false, true, size), 0);
      ASSERT_EQ(source.PutBlob(4, record.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false), 0);
      source.ModifyRecord(record.data(), true, false);
    }
    CreateTypes(name + "Back");
    TDataCursor& copy = OpenCursor(name + "Back");
    const std::string file = Temp.File(name + ".txt");
    Export(source, file, delimiter, decimal, names);
    Import(copy, file, delimiter, decimal, names);
    const auto want = Records(source);
    const auto got = Records(copy);
    ASSERT_EQ(got.size(), want.size()) << ReadFile(file);
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (const TFieldDefinition& field : copy.FieldDefinitions) {
        // The memo is skipped because the source rows may have one and the copies do not. The
        // fixed-value round trip can compare that field, since Fill leaves it null on both sides.
        if (!IsStoredField(field) || field.DataType == dtBlob) continue;
        EXPECT_EQ(FieldBytes(got[i], field), FieldBytes(want[i], field)) << "row " << i << " field " << field.Name.Get();
      }
    }
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
