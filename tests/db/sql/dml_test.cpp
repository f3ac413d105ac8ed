// INSERT, UPDATE and DELETE executed through statements on a local database: the values' checks
// and conversions, the rows each statement changes and reports, the own transaction committed
// every interval and rolled back on a failure, scripts with transactions, auto-increment values
// and BLOB values.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "test_support/bcd_record.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

class TDmlTest : public TSelectTest {
 protected:
  // A stored DECIMAL as it reads back, or what it holds when it does not read.
  static std::string DecimalText(const TBcd& bcd) {
    try {
      return CurrToStr(TBCDToCurr(bcd));
    } catch (const Exception&) {
      return "unreadable " + BcdToStr(bcd);
    }
  }

  // Runs the statement with one parameter of the type, its stored bytes given; rows, when given,
  // receives the rows of its result, sorted.
  TRaised RunWithParameter(const std::string& text, TDataType type, const std::string& bytes,
                           TRows* rows = nullptr) {
    return Raised([&] {
      TQueryStatement statement(Directory);
      statement.PrepareStatement(text);
      TFieldDefinition definition{};
      definition.DataType = type;
      definition.PhysicalSize = static_cast<uint16_t>(bytes.size());
      std::vector<uint8_t> slot(1 + bytes.size(), 1);
      std::memcpy(slot.data() + 1, bytes.data(), bytes.size());
      const TFieldDefinition* definitions[] = {&definition};
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 1, definitions, slot.data(), false);
      if (rows != nullptr && result != nullptr) *rows = Sorted(Rows(*result));
    });
  }

  // Runs the text (a script or one statement); rows receives the statement's rows affected.
  TRaised Run(const std::string& text, int32_t* rows = nullptr) {
    return Raised([&] {
      TQueryStatement statement(Directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      try {
        statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      } catch (...) {
        if (rows != nullptr) *rows = statement.RowsAffected;
        throw;
      }
      if (rows != nullptr) *rows = statement.RowsAffected;
    });
  }

  int32_t Exec(const std::string& text) {
    int32_t rows = -1;
    const TRaised raised = Run(text, &rows);
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    return rows;
  }

  TRows Select(const std::string& text) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(text);
    return Sorted(Rows(*Execute(statement)));
  }

  // The table's rows in physical order, each value as text.
  TRows Stored(const std::string& table) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    TRows rows = Rows(cursor);
    cursor.CloseCursor();
    return rows;
  }

  // Every record's stored bytes in physical order.
  std::vector<std::vector<uint8_t>> RecordBytes(const std::string& table) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) records.push_back(record);
    cursor.CloseCursor();
    return records;
  }

  // The contents of a BLOB column of every row, in physical order ("NULL" for none).
  std::vector<std::string> Blobs(const std::string& table, int32_t field) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> values;
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      bool isNull = true;
      cursor.GetField(field, record.data(), nullptr, isNull);
      if (isNull) {
        values.push_back("NULL");
        continue;
      }
      int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(field, record.data(), 0, false, false, size), 0);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      int32_t read = 0;
      if (size > 0) {
        EXPECT_EQ(cursor.GetBlob(field, record.data(), 0, bytes.data(), size, read, false), 0);
      }
      cursor.FreeBlob(field, record.data(), false, false);
      values.push_back(bytes);
    }
    cursor.CloseCursor();
    return values;
  }

  // Table N (A INTEGER, B INTEGER) holding A = B = 1 to count, with optional indexes.
  void Numbers(int count, const std::string& indexes = "") {
    Exec("CREATE TABLE N (A INTEGER, B INTEGER" + indexes + ")");
    std::vector<TRow> rows;
    for (int i = 1; i <= count; ++i) rows.push_back({i, i});
    Insert("N", rows);
  }

  static std::vector<std::string> Column(const TRows& rows, std::size_t column) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row[column]);
    return values;
  }
};

// ---------------------------------------------------------------------------------------------
// Values.

TEST_F(TDmlTest, InsertValuesAreCheckedAndConverted) {
  Exec("CREATE TABLE T (I INTEGER, S VARCHAR(10), D DATE, F FLOAT)");
  struct TCase {
    std::string Text;
    std::string Message;  // empty: succeeds
  };
  const std::vector<TCase> cases = {
      {"INSERT INTO T (I, S) VALUES (1)", "The number of values must match the number of table columns"},
      {"INSERT INTO T (I) VALUES (1, 2)", "The number of values must match the number of table columns"},
      {"INSERT INTO T (X) VALUES (1)",
       "Invalid column name 'X' or table correlation name '' specified in table columns"},
      {"INSERT INTO T (D) VALUES ('20/03/2008')",
       "Date, time, or timestamp expression expected, instead found '20/03/2008' in update values"},
      {"INSERT INTO T (I) VALUES ('abc')",
       "Type mismatch between column 'I' and constant 'abc' in update values"},
      {"INSERT INTO T (I, S, D, F) VALUES (7, 'seven', '2008-03-20', 2.5)", ""},
      {"INSERT INTO T (I, F) VALUES (2.0 * 4, 3)", ""},
      {"INSERT INTO T VALUES (NULL, NULL, NULL, NULL)", ""},
  };
  for (const TCase& item : cases) {
    int32_t rows = -1;
    const TRaised raised = Run(item.Text, &rows);
    if (item.Message.empty()) {
      EXPECT_EQ(raised.Code, 0) << item.Text << ": " << raised.Message;
      EXPECT_EQ(rows, 1) << item.Text;
    } else {
      EXPECT_EQ(raised.Code, QORVEX_SQLPARSE) << item.Text;
      EXPECT_NE(raised.Message.find(item.Message), std::string::npos) << item.Text << ": " << raised.Message;
    }
  }
  EXPECT_EQ(Select("SELECT I, S, F FROM T"),
            (TRows{{"7", "seven", "2.5"}, {"8", "NULL", "3"}, {"NULL", "NULL", "NULL"}}));
  // The date string was stored as that date.
  EXPECT_EQ(Select("SELECT I FROM T WHERE D = '2008-03-20'"), (TRows{{"7"}}));
  EXPECT_EQ(Select("SELECT I FROM T WHERE D > '2008-03-20'"), (TRows{}));
}

// A text cast to a BLOB holds the text's characters and no terminating zero, whether stored
// by INSERT or UPDATE, of a literal or a column, or read back through a SELECT.
TEST_F(TDmlTest, ATextCastToABlobHoldsItsCharactersAlone) {
  Exec("CREATE TABLE T (I INTEGER, S VARCHAR(60), B BLOB)");
  const std::string forty(40, 'x');
  Exec("INSERT INTO T (I, S, B) VALUES (1, 'abcd', CAST('abcd' AS BLOB))");
  Exec("INSERT INTO T (I, S, B) VALUES (2, '" + forty + "', CAST('" + forty + "' AS BLOB))");
  Exec("INSERT INTO T (I, S) VALUES (3, 'from a column')");
  Exec("UPDATE T SET B = CAST(S AS BLOB) WHERE I = 3");
  EXPECT_EQ(Blobs("T", 3), (std::vector<std::string>{"abcd", forty, "from a column"}));
  EXPECT_EQ(Select("SELECT CAST(S AS BLOB) FROM T WHERE I = 1"), (TRows{{"abcd"}}));
}

// A lone literal of a VALUES row is read without the operator levels, and stored without being
// evaluated; a comment after it takes it through the levels, and a function around it through
// evaluation. Each must store the same value, or fail with the same error as the others.
TEST_F(TDmlTest, ALiteralOfAValuesRowStoresWhatTheFullGrammarAndEvaluationStore) {
  Exec("CREATE TABLE T (I INTEGER, L LARGEINT, F FLOAT, S VARCHAR(20), B SMALLINT, D DATE)");
  const struct {
    const char* Column;
    const char* Literal;
  } cases[] = {
      {"I", "2147483647"},  {"I", "-2147483648"},   {"I", "0"},          {"I", "2147483648"},
      {"I", "1.5"},         {"L", "9223372036854775807"}, {"L", "-9223372036854775808"},
      {"L", "2147483648"},  {"F", "2e-3"},          {"F", "1E+10"},      {"F", ".5"},
      {"F", "1."},          {"F", "1e400"},         {"F", "99999999999999999999"},
      {"S", "'it''s'"},     {"S", "''"},            {"S", "'a, b)'"},    {"S", "'twenty-one characters'"},
      {"S", "NULL"},        {"B", "32767"},         {"B", "32768"},      {"I", "'abc'"},
      {"S", "12"},          {"I", "1e"},            {"D", "'2008-03-20'"}, {"F", "7"},
  };
  for (const auto& c : cases) {
    Exec("DELETE FROM T");
    const std::string insert = std::string("INSERT INTO T (") + c.Column + ") VALUES (";
    const TRaised fast = Run(insert + c.Literal + ")");
    const TRaised full = Run(insert + c.Literal + " /* */)");
    EXPECT_EQ(fast.Code, full.Code) << c.Column << " " << c.Literal;
    EXPECT_EQ(fast.Message, full.Message) << c.Column << " " << c.Literal;
    if (fast.Code != 0) continue;
    // COALESCE refuses a NULL (an empty text is one); every other value it gives back evaluated.
    const bool evaluated = Run(insert + "COALESCE(" + c.Literal + "))").Code == 0;
    const std::string literal = c.Literal;
    EXPECT_TRUE(evaluated || literal == "''" || literal == "NULL") << c.Column << " " << literal;
    const TRows rows = Stored("T");
    ASSERT_EQ(rows.size(), evaluated ? 3u : 2u) << c.Column << " " << c.Literal;
    for (const auto& row : rows) EXPECT_EQ(row, rows[0]) << c.Column << " " << c.Literal;
  }
}

TEST_F(TDmlTest, UpdateStoresDateStringsAndConvertsValues) {
  Exec("CREATE TABLE T (I INTEGER, D DATE, S VARCHAR(5))");
  Exec("INSERT INTO T VALUES (1, '2001-01-01', 'a')");
  EXPECT_EQ(Exec("UPDATE T SET D = '2008-03-20', S = I + 41"), 1);
  EXPECT_EQ(Select("SELECT I, S FROM T WHERE D = '2008-03-20'"), (TRows{{"1", "42"}}));
  const TRaised raised = Run("UPDATE T SET D = '2008-13-45'");
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  EXPECT_NE(raised.Message.find("Date, time, or timestamp expression expected, instead found '2008-13-45'"),
            std::string::npos)
      << raised.Message;
}

// A literal with a decimal point is read as a FLOAT, whose double keeps about 16 significant
// digits; stored into a DECIMAL column, alone or signed, it keeps the digits written, rounded to
// the column's scale. A MONEY column holds a double: it keeps the literal's double. Each value is
// stored by INSERT, and again by UPDATE over another value.
TEST_F(TDmlTest, ADecimalLiteralIsStoredWithTheDigitsWritten) {
  Exec("CREATE TABLE T (D DECIMAL(18,4), E DECIMAL(10,2), Z DECIMAL(6,0), M MONEY)");
  const struct {
    const char* Column;
    const char* Literal;
    const char* Stored;  // the stored amount's shortest text, or the double's for M
  } cases[] = {
      {"D", "9999999999999.9999", "9999999999999.9999"},
      {"D", "99999999999999.9999", "99999999999999.9999"},
      {"D", "-99999999999999.9999", "-99999999999999.9999"},
      {"D", "12345678901234.5678", "12345678901234.5678"},
      {"D", "- 12345678901234.5678", "-12345678901234.5678"},
      {"D", "+12345678901234.5678", "12345678901234.5678"},
      {"D", "-(-12345678901234.5678)", "12345678901234.5678"},
      {"D", "12345678901234.56785", "12345678901234.5679"},
      {"D", "-12345678901234.56785", "-12345678901234.5679"},
      {"D", "0.00015", "0.0002"},
      {"D", "1.00005", "1.0001"},
      {"D", "0.1234", "0.1234"},
      {"D", "1234567890123.4e1", "12345678901234"},
      {"D", "0.0", "0"},
      {"D", "-0.00004", "0"},
      {"E", "99999999.995", "100000000"},
      {"E", "12345678.125", "12345678.13"},
      {"E", "-0.125", "-0.13"},
      {"E", "1.005", "1.01"},
      {"Z", "2.5", "3"},
      {"Z", "-2.5", "-3"},
      {"Z", "99999.4999", "99999"},
      {"M", "9999999999999.9999", "10000000000000"},
      {"M", "0.1234", "0.1234"},
      {"M", "-12.5", "-12.5"},
  };
  const auto stored = [&](const char* column) {
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    std::string text = "no row";
    const int32_t field = column[0] == 'D' ? 1 : column[0] == 'E' ? 2 : column[0] == 'Z' ? 3 : 4;
    if (cursor.GetNextRecord(record.data()) == 0) {
      uint8_t value[64] = {};
      bool isNull = true;
      cursor.GetField(field, record.data(), value, isNull);
      if (isNull) {
        text = "NULL";
      } else if (field == 4) {
        double amount;
        std::memcpy(&amount, value, sizeof(amount));
        char digits[400];
        text.assign(digits, std::to_chars(digits, digits + sizeof(digits), amount, std::chars_format::fixed).ptr);
      } else {
        TBcd bcd;
        std::memcpy(&bcd, value, sizeof(bcd));
        text = CurrToStr(TBCDToCurr(bcd));
      }
    }
    cursor.CloseCursor();
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " = " + c.Literal);
    Exec("DELETE FROM T");
    EXPECT_EQ(Exec(std::string("INSERT INTO T (") + c.Column + ") VALUES (" + c.Literal + ")"), 1);
    EXPECT_EQ(stored(c.Column), c.Stored);
    EXPECT_EQ(Exec(std::string("UPDATE T SET ") + c.Column + " = 7"), 1);
    EXPECT_EQ(Exec(std::string("UPDATE T SET ") + c.Column + " = " + c.Literal), 1);
    EXPECT_EQ(stored(c.Column), c.Stored);
  }
  // An amount no DECIMAL holds is refused as before; a literal in an expression is a FLOAT.
  for (const char* literal : {"1e20", "-1e15", "922337203685477.58075"}) {
    const TRaised raised = Run(std::string("INSERT INTO T (D) VALUES (") + literal + ")");
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE) << literal;
    EXPECT_NE(raised.Message.find("Type mismatch between column D and constant value"), std::string::npos)
        << literal << ": " << raised.Message;
  }
  Exec("DELETE FROM T");
  Exec("INSERT INTO T (E) VALUES (1.5 * 2)");
  EXPECT_EQ(stored("E"), "3");
}

// The largest DECIMAL is the largest Currency amount, 922337203685477.5807, cut to the column's
// scale; the smallest is -922337203685477.5808, cut the same way. A literal that, rounded to the
// column's scale, lies past either end is refused by INSERT and UPDATE as an amount beyond any
// DECIMAL is; one at either end, or just inside, is stored and reads back as written. Each case
// of each scale (0 to 4, and 6, which a table made by the dataset components may have), as
// written and negated.
TEST_F(TDmlTest, ADecimalLiteralRoundedPastTheLargestDecimalIsRefused) {
  // Scales past 4 are made through the engine (SQL stops at 4), as the dataset components make them.
  std::vector<TFieldDefinition> fields;
  for (const int scale : {0, 1, 2, 3, 4, 6}) {
    fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), "D" + std::to_string(scale), dtBCD));
    fields.back().Decimals = static_cast<uint8_t>(scale);
  }
  CreateTable("T", fields);
  const struct {
    int Scale;
    const char* Literal;
    const char* Stored;  // nullptr: refused
    const char* StoredNegated;
  } cases[] = {
      {0, "922337203685477", "922337203685477", "-922337203685477"},
      {0, "922337203685477.4999", "922337203685477", "-922337203685477"},
      {0, "922337203685477.5", nullptr, nullptr},
      {0, "922337203685477.5807", nullptr, nullptr},
      {1, "922337203685477.5", "922337203685477.5", "-922337203685477.5"},
      {1, "922337203685477.5499", "922337203685477.5", "-922337203685477.5"},
      {1, "922337203685477.55", nullptr, nullptr},
      {1, "922337203685477.5807", nullptr, nullptr},
      {2, "922337203685477.58", "922337203685477.58", "-922337203685477.58"},
      {2, "922337203685477.5807", "922337203685477.58", "-922337203685477.58"},
      {2, "922337203685477.585", nullptr, nullptr},
      {3, "922337203685477.58", "922337203685477.58", "-922337203685477.58"},
      {3, "922337203685477.5804", "922337203685477.58", "-922337203685477.58"},
      {3, "922337203685477.5805", nullptr, nullptr},
      {3, "922337203685477.5807", nullptr, nullptr},
      {4, "922337203685477.5807", "922337203685477.5807", "-922337203685477.5807"},
      {4, "922337203685477.58074", "922337203685477.5807", "-922337203685477.5807"},
      {4, "922337203685477.5808", nullptr, "-922337203685477.5808"},
      {4, "922337203685477.58084", nullptr, "-922337203685477.5808"},
      {4, "922337203685477.58085", nullptr, nullptr},
      {6, "922337203685477.5807", "922337203685477.5807", "-922337203685477.5807"},
      {6, "922337203685477.5808", nullptr, "-922337203685477.5808"},
      {6, "922337203685477.58085", nullptr, nullptr},
  };
  const auto stored = [&](int scale) {
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    std::string text = "no row";
    if (cursor.GetNextRecord(record.data()) == 0) {
      uint8_t value[64] = {};
      bool isNull = true;
      // D0 to D4 are fields 1 to 5, D6 field 6.
      cursor.GetField(std::min(scale + 1, 6), record.data(), value, isNull);
      TBcd bcd;
      std::memcpy(&bcd, value, sizeof(bcd));
      text = isNull ? "NULL" : DecimalText(bcd);
    }
    cursor.CloseCursor();
    return text;
  };
  for (const auto& c : cases) {
    for (const bool negated : {false, true}) {
      const std::string literal = (negated ? "-" : "") + std::string(c.Literal);
      const char* expected = negated ? c.StoredNegated : c.Stored;
      const std::string column = "D" + std::to_string(c.Scale);
      SCOPED_TRACE(column + " = " + literal);
      // The statement stores the literal, or is refused and leaves the table as it was.
      const auto expectStored = [&](const std::string& statement, const std::string& kind, const char* before) {
        const TRaised raised = Run(statement);
        if (expected == nullptr) {
          EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
          EXPECT_NE(raised.Message.find("Type mismatch between column " + column + " and constant value " + literal +
                                        " in " + kind + " statement"),
                    std::string::npos)
              << raised.Message;
          EXPECT_EQ(stored(c.Scale), before);
        } else {
          EXPECT_EQ(raised.Code, 0) << raised.Message;
          EXPECT_EQ(stored(c.Scale), expected);
        }
      };
      Exec("DELETE FROM T");
      expectStored("INSERT INTO T (" + column + ") VALUES (" + literal + ")", "INSERT", "no row");
      Exec("DELETE FROM T");
      Exec("INSERT INTO T (" + column + ") VALUES (7)");
      expectStored("UPDATE T SET " + column + " = " + literal, "UPDATE", "7");
      if (expected != nullptr) {
        // The value stored reads as itself in an expression too.
        EXPECT_EQ(Select("SELECT CAST(" + column + " AS VARCHAR(30)), CAST(" + column + " AS FLOAT) IS NULL FROM T"),
                  (TRows{{expected, "0"}}));
      }
    }
  }
}

// The same edge reached by the other ways a value comes to a DECIMAL column: a text or a FLOAT
// column, a CAST, a parameter, INSERT ... SELECT, a column's default. A value that, rounded to
// the column's scale, lies past the largest or below the smallest DECIMAL is refused as any value
// that cannot be converted is (a CAST gives NULL); one just inside is stored. The FLOAT nearest to
// the smallest amount, -922337203685477.625, lies below it; the FLOAT -922337203685477.5 is that
// amount exactly, which no decimals round below the smallest.
TEST_F(TDmlTest, AValuePastTheLargestDecimalIsRefusedByEveryWayOfStoringIt) {
  Exec("CREATE TABLE T (id INTEGER, D0 DECIMAL(18,0), D4 DECIMAL(18,4), S VARCHAR(30), F FLOAT)");
  Exec("INSERT INTO T (id, S, F) VALUES (1, '922337203685477.5807', -922337203685477.5808)");
  Exec("INSERT INTO T (id, S, F) VALUES (2, '-922337203685477.4999', -922337203685477.375)");
  Exec("INSERT INTO T (id, F) VALUES (3, -922337203685477.5)");
  // The column's value as it reads, "NULL" for none, "unreadable" for a value that does not read.
  const auto column = [&](const std::string& name, int id) -> std::string {
    const TRows rows = Select("SELECT " + name + " IS NULL, CAST(" + name + " AS VARCHAR(30)) FROM T WHERE id = " +
                              std::to_string(id));
    if (rows.size() != 1) return "no row";
    if (rows[0][0] == "1") return "NULL";
    return rows[0][1] == "NULL" ? "unreadable" : rows[0][1];
  };
  const std::string text = "922337203685477.5807";
  std::string negative(sizeof(double), '\0');
  const double belowSmallest = -922337203685477.5808;
  std::memcpy(negative.data(), &belowSmallest, sizeof(double));
  const struct {
    const char* Name;
    std::function<TRaised()> Store;
    const char* Column;
    int Id;
    const char* Stored;  // nullptr: refused
  } cases[] = {
      {"UPDATE from a text", [&] { return Run("UPDATE T SET D0 = S WHERE id = 1"); }, "D0", 1, nullptr},
      {"UPDATE from a FLOAT", [&] { return Run("UPDATE T SET D4 = F WHERE id = 1"); }, "D4", 1, nullptr},
      {"INSERT ... SELECT of a text", [&] { return Run("INSERT INTO T (id, D0) SELECT 11, S FROM T WHERE id = 1"); },
       "D0", 11, nullptr},
      {"INSERT ... SELECT of a FLOAT", [&] { return Run("INSERT INTO T (id, D4) SELECT 12, F FROM T WHERE id = 1"); },
       "D4", 12, nullptr},
      {"a text parameter",
       [&] { return RunWithParameter("INSERT INTO T (id, D0) VALUES (13, ?)", dtString, text + '\0'); }, "D0", 13,
       nullptr},
      {"a FLOAT parameter",
       [&] { return RunWithParameter("INSERT INTO T (id, D4) VALUES (14, ?)", dtFloat, negative); }, "D4", 14,
       nullptr},
      {"UPDATE from a text just inside", [&] { return Run("UPDATE T SET D4 = S WHERE id = 2"); }, "D4", 2,
       "-922337203685477.4999"},
      {"UPDATE from a FLOAT just inside", [&] { return Run("UPDATE T SET D0 = F WHERE id = 2"); }, "D0", 2,
       "-922337203685477"},
      {"UPDATE from a FLOAT rounded below", [&] { return Run("UPDATE T SET D0 = F WHERE id = 3"); }, "D0", 3, nullptr},
      {"UPDATE from the same FLOAT kept whole", [&] { return Run("UPDATE T SET D4 = F WHERE id = 3"); }, "D4", 3,
       "-922337203685477.5"},
      {"INSERT ... SELECT of a text just inside",
       [&] { return Run("INSERT INTO T (id, D0) SELECT 21, S FROM T WHERE id = 2"); }, "D0", 21, "-922337203685477"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRaised raised = c.Store();
    if (c.Stored == nullptr) {
      EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
      EXPECT_EQ(raised.Message.find("Type mismatch between column " + std::string(c.Column) + " and constant value "),
                0u)
          << raised.Message;
      EXPECT_EQ(column(c.Column, c.Id), c.Id < 10 ? "NULL" : "no row");
    } else {
      EXPECT_EQ(raised.Code, 0) << raised.Message;
      EXPECT_EQ(column(c.Column, c.Id), c.Stored);
    }
  }
  // A CAST that no DECIMAL of its scale holds gives NULL, and NULL is stored.
  Exec("INSERT INTO T (id, D0) VALUES (31, CAST('" + text + "' AS DECIMAL(18,0)))");
  EXPECT_EQ(column("D0", 31), "NULL");
  Exec("INSERT INTO T (id, D0) VALUES (32, CAST('922337203685477.4999' AS DECIMAL(18,0)))");
  EXPECT_EQ(column("D0", 32), "922337203685477");
  // A default is stored with every row that gives no value: one past the range is refused at once.
  EXPECT_EQ(Run("CREATE TABLE D (id INTEGER, D0 DECIMAL(18,0) DEFAULT " + text + ")").Code, QORVEX_INVALIDVCHKSTRUCT);
  Exec("CREATE TABLE D (id INTEGER, D0 DECIMAL(18,0) DEFAULT 922337203685477.4999)");
  Exec("INSERT INTO D (id) VALUES (1)");
  EXPECT_EQ(Select("SELECT CAST(D0 AS VARCHAR(30)) FROM D"), (TRows{{"922337203685477"}}));
}

// A DECIMAL value stored into a DECIMAL column of a smaller scale is rounded to the column's
// scale, halves away from zero, as any other value stored into it is, by every way of storing it:
// it then reads, and compares, as the column shows it (12.3456 in a column of no decimals is 12,
// and equals 12). A value that the rounding carries past the largest or below the smallest
// DECIMAL is refused as one that cannot be converted (a CAST gives NULL). A value of no more
// decimals than the column's is stored as it stands.
TEST_F(TDmlTest, ADecimalOfALargerScaleIsRoundedToTheColumnsScaleByEveryWayOfStoringIt) {
  Exec("CREATE TABLE S (id INTEGER, D4 DECIMAL(18,4))");
  Exec("CREATE TABLE T (id INTEGER, D0 DECIMAL(18,0), D1 DECIMAL(18,1), D2 DECIMAL(18,2), D3 DECIMAL(18,3), "
       "D4 DECIMAL(18,4))");
  const struct {
    const char* Value;  // held by S.D4 and T.D4
    int Scale;          // of the column it is stored into
    const char* Stored;  // nullptr: refused
  } cases[] = {
      {"12.3456", 0, "12"},
      {"12.3456", 1, "12.3"},
      {"12.3456", 2, "12.35"},
      {"12.3456", 3, "12.346"},
      {"12.3456", 4, "12.3456"},
      {"-12.5", 0, "-13"},
      {"0.4999", 0, "0"},
      {"-0.005", 2, "-0.01"},
      {"0.0449", 1, "0"},
      {"922337203685477.4999", 0, "922337203685477"},
      {"-922337203685477.4999", 0, "-922337203685477"},
      {"922337203685477.5807", 2, "922337203685477.58"},
      {"-922337203685477.5808", 2, "-922337203685477.58"},
      {"-922337203685477.5808", 4, "-922337203685477.5808"},
      {"922337203685477.5", 0, nullptr},
      {"-922337203685477.5", 0, nullptr},
      {"922337203685477.5807", 1, nullptr},
      {"-922337203685477.5808", 3, nullptr},
  };
  // The column's value in the row as it reads, "NULL" for none, "no row" when there is no row.
  const auto stored = [&](const std::string& column, const std::string& row) -> std::string {
    const TRows rows = Select("SELECT " + column + " IS NULL, CAST(" + column + " AS VARCHAR(30)) FROM T WHERE " + row);
    if (rows.size() != 1) return "no row";
    return rows[0][0] == "1" ? "NULL" : rows[0][1];
  };
  for (const auto& c : cases) {
    const std::string column = "D" + std::to_string(c.Scale);
    const std::string value = c.Value;
    TBcd bcd = CurrToTBCD(StrToCurr(value), 4);
    const std::string parameter(reinterpret_cast<const char*>(&bcd), sizeof(bcd));
    const struct {
      const char* Name;
      std::function<TRaised()> Store;
      const char* Row;
      bool Updating;
    } ways[] = {
        {"UPDATE from a column", [&] { return Run("UPDATE T SET " + column + " = D4 WHERE id = 1"); }, "id = 1", true},
        {"UPDATE from a parameter",
         [&] { return RunWithParameter("UPDATE T SET " + column + " = ? WHERE id = 2", dtBCD, parameter); }, "id = 2",
         true},
        {"INSERT ... SELECT of the column",
         [&] { return Run("INSERT INTO T (" + column + ") SELECT D4 FROM S"); }, "id IS NULL", false},
        {"INSERT ... SELECT of a computed result",
         [&] { return Run("INSERT INTO T (id, " + column + ") SELECT id + 10, D4 FROM S"); }, "id = 11", false},
        {"INSERT of a CAST",
         [&] {
           return Run("INSERT INTO T (id, " + column + ") VALUES (21, CAST('" + value + "' AS DECIMAL(18,4)))");
         },
         "id = 21", false},
        {"INSERT of a parameter",
         [&] { return RunWithParameter("INSERT INTO T (id, " + column + ") VALUES (22, ?)", dtBCD, parameter); },
         "id = 22", false},
        {"INSERT of the literal",
         [&] { return Run("INSERT INTO T (id, " + column + ") VALUES (23, " + value + ")"); }, "id = 23", false},
        {"INSERT of an expression",
         [&] {
           return Run("INSERT INTO T (id, " + column + ") VALUES (24, CAST('" + value + "' AS DECIMAL(18,4)) * 1)");
         },
         "id = 24", false},
        {"UPDATE to the literal", [&] { return Run("UPDATE T SET " + column + " = " + value + " WHERE id = 3"); },
         "id = 3", true},
        {"UPDATE from an expression", [&] { return Run("UPDATE T SET " + column + " = D4 + 0 WHERE id = 4"); },
         "id = 4", true},
    };
    Exec("DELETE FROM S");
    Exec("DELETE FROM T");
    Exec("INSERT INTO S (id, D4) VALUES (1, " + value + ")");
    Exec("INSERT INTO T (id, D4) VALUES (1, " + value + ")");
    for (int id = 2; id <= 4; ++id) Exec("INSERT INTO T (id, D4) VALUES (" + std::to_string(id) + ", " + value + ")");
    for (const auto& way : ways) {
      SCOPED_TRACE(value + " into " + column + " by " + way.Name);
      const TRaised raised = way.Store();
      if (c.Stored == nullptr) {
        EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
        EXPECT_EQ(raised.Message.find("Type mismatch between column " + column + " and constant value "), 0u)
            << raised.Message;
        EXPECT_NE(raised.Message.find(way.Updating ? " in UPDATE statement" : " in INSERT statement"),
                  std::string::npos)
            << raised.Message;
        EXPECT_EQ(stored(column, way.Row), way.Updating ? "NULL" : "no row");
        continue;
      }
      EXPECT_EQ(raised.Code, 0) << raised.Message;
      EXPECT_EQ(stored(column, way.Row), c.Stored);
      EXPECT_EQ(Select("SELECT COUNT(*) FROM T WHERE " + std::string(way.Row) + " AND " + column + " = CAST('" +
                       c.Stored + "' AS DECIMAL(18,4))"),
                (TRows{{"1"}}));
    }
    // A CAST to the column's type rounds the same way; past the range it gives NULL.
    EXPECT_EQ(Select("SELECT CAST(CAST(D4 AS DECIMAL(18," + std::to_string(c.Scale) + ")) AS VARCHAR(30)) FROM S"),
              (TRows{{c.Stored == nullptr ? "NULL" : c.Stored}}))
        << value << " as a DECIMAL(18," << c.Scale << ")";
  }
}

// A DECIMAL parameter that needs no rounding to its column's scale is refused all the same when
// it lies past the largest or below the smallest DECIMAL (9007199254740992 of no places,
// 922337203685477.5808 of four), by INSERT and UPDATE as the literal is. The ends of the range are
// stored exactly and read, compute, convert and compare as themselves. A search for an amount past
// the range finds no row, and it computes nothing, with a DECIMAL and with a FLOAT alike (read as
// 0 it would equal a FLOAT 0).
TEST_F(TDmlTest, ADecimalParameterPastTheRangeIsRefusedThoughItNeedsNoRounding) {
  Exec("CREATE TABLE T (id INTEGER, D0 DECIMAL(18,0), D1 DECIMAL(18,1), D2 DECIMAL(18,2), D3 DECIMAL(18,3), "
       "D4 DECIMAL(18,4), FL FLOAT)");
  struct TCase {
    int Scale;   // of the column
    int Places;  // of the parameter
    bool Negative;
    std::string Digits;
    bool Stored;
  };
  std::vector<TCase> cases = {
      {0, 0, false, "9007199254740992", false},
      {4, 0, false, "922337203685478", false},
      {4, 0, true, "922337203685477", true},
      {2, 1, true, "9223372036854776", false},
      {2, 1, false, "9223372036854775", true},
  };
  // At each scale the largest and the smallest DECIMAL of as many places, and one unit of the last
  // place past each (none of those last digits is a 9).
  for (int scale = 0; scale <= 4; ++scale) {
    for (const bool negative : {false, true}) {
      std::string end = std::string(negative ? "9223372036854775808" : "9223372036854775807")
                            .substr(0, 15 + static_cast<std::size_t>(scale));
      cases.push_back({scale, scale, negative, end, true});
      ++end.back();
      cases.push_back({scale, scale, negative, end, false});
    }
  }
  Exec("INSERT INTO T (id, FL) VALUES (1, 0)");
  for (const TCase& c : cases) {
    const TBcd bcd = test_support::MakeBcd(static_cast<int>(c.Digits.size()), c.Places | (c.Negative ? 0x80 : 0),
                                           c.Digits);
    const std::string parameter(reinterpret_cast<const char*>(&bcd), sizeof(bcd));
    const std::string value = BcdToStr(bcd);
    const std::string column = "D" + std::to_string(c.Scale);
    SCOPED_TRACE(value + " of " + std::to_string(c.Places) + " places into " + column);
    Exec("DELETE FROM T WHERE id <> 1");
    Exec("UPDATE T SET " + column + " = 7");
    const TRaised inserted =
        RunWithParameter("INSERT INTO T (id, FL, " + column + ") VALUES (2, 0, ?)", dtBCD, parameter);
    const TRaised updated = RunWithParameter("UPDATE T SET " + column + " = ? WHERE id = 1", dtBCD, parameter);
    const auto search = [&](const std::string& condition) {
      TRows found;
      const TRaised raised = RunWithParameter("SELECT id FROM T WHERE " + condition, dtBCD, parameter, &found);
      EXPECT_EQ(raised.Code, 0) << condition << ": " << raised.Message;
      return found;
    };
    const TRows rows = Select("SELECT id, CAST(" + column + " AS VARCHAR(30)), CAST(" + column +
                              " AS FLOAT) IS NULL, (" + column + " + 0) IS NULL, " + column + " = FL, " + column +
                              " > 1 OR " + column + " < -1 FROM T");
    if (!c.Stored) {
      for (const TRaised& raised : {inserted, updated}) {
        EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
        EXPECT_EQ(raised.Message.find("Type mismatch between column " + column + " and constant value "), 0u)
            << raised.Message;
      }
      EXPECT_NE(inserted.Message.find(" in INSERT statement"), std::string::npos) << inserted.Message;
      EXPECT_NE(updated.Message.find(" in UPDATE statement"), std::string::npos) << updated.Message;
      EXPECT_EQ(rows, (TRows{{"1", "7", "0", "0", "0", "1"}}));
      EXPECT_EQ(search(column + " = ?"), TRows{});
      EXPECT_EQ(search("FL <= ?"), TRows{});
      EXPECT_EQ(search("(FL + ?) IS NULL"), (TRows{{"1"}}));
      continue;
    }
    EXPECT_EQ(inserted.Code, 0) << inserted.Message;
    EXPECT_EQ(updated.Code, 0) << updated.Message;
    EXPECT_EQ(rows, (TRows{{"1", value, "0", "0", "0", "1"}, {"2", value, "0", "0", "0", "1"}}));
    EXPECT_EQ(search(column + " = ?"), (TRows{{"1"}, {"2"}}));
    EXPECT_EQ(search("FL <= ?"), c.Negative ? TRows{} : (TRows{{"1"}, {"2"}}));
    EXPECT_EQ(search("(FL + ?) IS NULL"), TRows{});
  }
}

// A table restructured to a smaller scale of a DECIMAL column carries each value rounded to it; a
// value that the rounding would carry past the largest DECIMAL is a value the restructure cannot
// carry, and without anyone to ask it leaves the table as it was.
TEST_F(TDmlTest, ARestructureToASmallerScaleRoundsEveryValue) {
  Exec("CREATE TABLE R (id INTEGER, D DECIMAL(18,4))");
  const char* const values[] = {"12.3456", "-0.005", "0.4999", "922337203685477.4949", "-922337203685477.4949"};
  for (int i = 0; i < 5; ++i) Exec("INSERT INTO R (id, D) VALUES (" + std::to_string(i) + ", " + values[i] + ")");
  Exec("ALTER TABLE R REDEFINE D DECIMAL(18,2)");
  const TRows atTwo{{"0", "12.35"}, {"1", "-0.01"}, {"2", "0.5"}, {"3", "922337203685477.49"},
                    {"4", "-922337203685477.49"}};
  EXPECT_EQ(Select("SELECT id, CAST(D AS VARCHAR(30)) FROM R"), atTwo);
  EXPECT_EQ(Select("SELECT id FROM R WHERE D = 12.35 OR D = -0.01"), (TRows{{"0"}, {"1"}}));
  Exec("INSERT INTO R (id, D) VALUES (5, 922337203685477.5)");
  EXPECT_NE(Run("ALTER TABLE R REDEFINE D DECIMAL(18,0)").Code, 0);
  EXPECT_EQ(Select("SELECT id, CAST(D AS VARCHAR(30)) FROM R WHERE id < 5"), atTwo);
  Exec("DELETE FROM R WHERE id = 5");
  Exec("ALTER TABLE R REDEFINE D DECIMAL(18,0)");
  EXPECT_EQ(Select("SELECT id, CAST(D AS VARCHAR(30)) FROM R"),
            (TRows{{"0", "12"}, {"1", "0"}, {"2", "1"}, {"3", "922337203685477"}, {"4", "-922337203685477"}}));
}

// A FLOAT stored into a DECIMAL is the amount its exact binary value rounds to at the column's
// scale (through four decimals, as the comparison with a DECIMAL takes it), however large: a float
// that holds a value of the column's scale is stored exactly (922337203685477 once lost digits to a
// product taken in double precision and became 922337203685476.9664). The stored value equals the
// float where the float's amount has no more decimals than the column, as the FLOAT's index finds
// it; a float past the largest DECIMAL is refused.
TEST_F(TDmlTest, AFloatIsStoredAsTheAmountItsExactValueRoundsTo) {
  Exec("CREATE TABLE F (id INTEGER, fl FLOAT, D0 DECIMAL(18,0), D2 DECIMAL(18,2), D4 DECIMAL(18,4))");
  const struct {
    const char* Float;
    const char* Stored[3];  // into D0, D2, D4; nullptr: refused
  } cases[] = {
      {"922337203685477", {"922337203685477", "922337203685477", "922337203685477"}},
      {"-922337203685477", {"-922337203685477", "-922337203685477", "-922337203685477"}},
      {"-922337203685477.5", {nullptr, "-922337203685477.5", "-922337203685477.5"}},
      {"922337203685477.375", {"922337203685477", "922337203685477.38", "922337203685477.375"}},
      {"900719925474.0992", {"900719925474", "900719925474.1", "900719925474.0992"}},
      {"300000007183.1467", {"300000007183", "300000007183.15", "300000007183.1467"}},
      {"123456789.1234", {"123456789", "123456789.12", "123456789.1234"}},
      {"19.99", {"20", "19.99", "19.99"}},
      {"0.03125", {"0", "0.03", "0.0313"}},
      {"-0.03125", {"0", "-0.03", "-0.0313"}},
      {"922337203685477.625", {nullptr, nullptr, nullptr}},
      {"-922337203685477.625", {nullptr, nullptr, nullptr}},
  };
  const auto stored = [&](const std::string& column, int id) -> std::string {
    const TRows rows = Select("SELECT " + column + " IS NULL, CAST(" + column + " AS VARCHAR(30)) FROM F WHERE id = " +
                              std::to_string(id));
    if (rows.size() != 1) return "no row";
    return rows[0][0] == "1" ? "NULL" : rows[0][1];
  };
  for (const bool indexed : {false, true}) {
    if (indexed) Exec("CREATE INDEX ByFl ON F (fl)");
    for (const auto& c : cases) {
      Exec("DELETE FROM F");
      Exec(std::string("INSERT INTO F (id, fl) VALUES (1, ") + c.Float + ")");
      const double value = std::strtod(c.Float, nullptr);
      const std::string parameter(reinterpret_cast<const char*>(&value), sizeof(value));
      for (int i = 0; i < 3; ++i) {
        const int scale = i * 2;
        const std::string column = "D" + std::to_string(scale);
        SCOPED_TRACE(std::string(c.Float) + " into " + column + (indexed ? ", indexed" : ""));
        const char* expected = c.Stored[i];
        const struct {
          const char* Name;
          std::function<TRaised()> Store;
          int Id;
        } ways[] = {
            {"UPDATE", [&] { return Run("UPDATE F SET " + column + " = fl WHERE id = 1"); }, 1},
            {"INSERT ... SELECT",
             [&] { return Run("INSERT INTO F (id, " + column + ") SELECT 2, fl FROM F WHERE id = 1"); }, 2},
            {"a FLOAT parameter",
             [&] { return RunWithParameter("INSERT INTO F (id, " + column + ") VALUES (3, ?)", dtFloat, parameter); },
             3},
        };
        for (const auto& way : ways) {
          SCOPED_TRACE(way.Name);
          const TRaised raised = way.Store();
          EXPECT_EQ(raised.Code, expected == nullptr ? QORVEX_SQLPARSE : 0) << raised.Message;
          EXPECT_EQ(stored(column, way.Id), expected != nullptr ? expected : way.Id == 1 ? "NULL" : "no row");
        }
        EXPECT_EQ(Select("SELECT CAST(CAST(fl AS DECIMAL(18," + std::to_string(scale) +
                         ")) AS VARCHAR(30)) FROM F WHERE id = 1"),
                  (TRows{{expected != nullptr ? expected : "NULL"}}));
        // The stored value equals the float when it holds the float's amount whole, by the
        // comparison and by a join through the FLOAT's index.
        const bool equal = expected != nullptr && StrToCurr(expected) == StrToCurr(c.Stored[2]);
        const TRows row = equal ? TRows{{"1"}} : TRows{};
        EXPECT_EQ(Select("SELECT id FROM F WHERE id = 1 AND " + column + " = fl"), row);
        EXPECT_EQ(Select("SELECT b.id FROM F a JOIN F b ON b.fl = a." + column + " WHERE a.id = 1"), row);
        if (expected != nullptr) {
          EXPECT_EQ(Select("SELECT id FROM F WHERE fl = CAST('" + std::string(expected) + "' AS DECIMAL(18,4))"), row);
        }
        Exec("DELETE FROM F WHERE id > 1");
        Exec("UPDATE F SET " + column + " = NULL");
      }
    }
  }
}

TEST_F(TDmlTest, SetValuesSeeTheRowAsRead) {
  Exec("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
  Insert("T", {{1, 2, 0}, {3, 4, 0}});
  EXPECT_EQ(Exec("UPDATE T SET A = B, B = A, C = A + B"), 2);
  EXPECT_EQ(Select("SELECT A, B, C FROM T"), (TRows{{"2", "1", "3"}, {"4", "3", "7"}}));
}

// ---------------------------------------------------------------------------------------------
// UPDATE.

TEST_F(TDmlTest, UpdateOfItsOwnFilterColumnChangesEachRowOnce) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    Numbers(100);
    if (indexed) Exec("CREATE INDEX ByA ON N (A)");
    // Each row moves up past rows still to come; none is met again.
    EXPECT_EQ(Exec("UPDATE N SET A = A + 10 WHERE A < 50"), 49);
    std::vector<int> expected;
    for (int i = 1; i <= 100; ++i) expected.push_back(i < 50 ? i + 10 : i);
    std::vector<int> got;
    for (const auto& row : Stored("N")) got.push_back(std::stoi(row[0]));
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Exec("UPDATE N SET A = A * 1000 WHERE A >= 90"), 11);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM N WHERE A >= 90000"), (TRows{{"11"}}));
    // Moving rows down behind the walk meets none of them again either.
    EXPECT_EQ(Exec("UPDATE N SET A = A - 5000 WHERE A > 50000"), 11);
    EXPECT_EQ(Select("SELECT MIN(A), MAX(A) FROM N WHERE A > 1000"), (TRows{{"85000", "95000"}}));
    Exec("DROP TABLE N");
  }
}

TEST_F(TDmlTest, UpdateWithIndexedFilterOnAnotherColumn) {
  Numbers(200, ", PRIMARY KEY (A)");
  Exec("CREATE INDEX ByB ON N (B)");
  EXPECT_EQ(Exec("UPDATE N SET B = B + 500 WHERE B BETWEEN 10 AND 19"), 10);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM N WHERE B > 500"), (TRows{{"10"}}));
  EXPECT_EQ(Select("SELECT MIN(B), MAX(B) FROM N WHERE B > 200"), (TRows{{"510", "519"}}));
}

TEST_F(TDmlTest, UpdateThroughAJoinChangesARowOncePerCombinationAndCountsItOnce) {
  Exec("CREATE TABLE T (K INTEGER, N INTEGER)");
  Exec("CREATE TABLE U (K INTEGER, V INTEGER)");
  Insert("T", {{1, 10}, {2, 20}, {3, 30}});
  Insert("U", {{1, 5}, {1, 6}, {2, 7}, {2, 8}});
  EXPECT_EQ(Exec("UPDATE T SET N = N + 1 FROM T INNER JOIN U ON T.K = U.K"), 2);
  EXPECT_EQ(Select("SELECT K, N FROM T"), (TRows{{"1", "12"}, {"2", "22"}, {"3", "30"}}));
  // Values may read the joined table; targets may not name its columns.
  EXPECT_EQ(Exec("UPDATE T SET N = U.V FROM T INNER JOIN U ON T.K = U.K WHERE U.V = 8"), 1);
  EXPECT_EQ(Select("SELECT K, N FROM T"), (TRows{{"1", "12"}, {"2", "8"}, {"3", "30"}}));
  for (const char* text : {"UPDATE T SET V = 1 FROM T INNER JOIN U ON T.K = U.K",
                           "UPDATE T SET U.K = 1 FROM T INNER JOIN U ON T.K = U.K"}) {
    const TRaised raised = Run(text);
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE) << text;
    EXPECT_NE(raised.Message.find("does not belong to the table 'T' being changed"), std::string::npos)
        << raised.Message;
  }
  EXPECT_EQ(Select("SELECT K, V FROM U"), (TRows{{"1", "5"}, {"1", "6"}, {"2", "7"}, {"2", "8"}}));
  EXPECT_EQ(Run("UPDATE T SET * = 1").Code, QORVEX_SQLPARSE);
}

// ---------------------------------------------------------------------------------------------
// INSERT ... SELECT.

TEST_F(TDmlTest, InsertSelectOfItsOwnTableDoublesItOnce) {
  Numbers(300);
  EXPECT_EQ(Exec("INSERT INTO N SELECT * FROM N"), 300);
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(A) FROM N"), (TRows{{"600", "90300"}}));
  EXPECT_EQ(Exec("INSERT INTO N SELECT * FROM N WHERE A <= 10"), 20);
  EXPECT_EQ(Exec("INSERT INTO N (A, B) SELECT B + 1000, A FROM N WHERE A = 1"), 4);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM N"), (TRows{{"624"}}));
  EXPECT_EQ(Select("SELECT A FROM N WHERE A > 1000"), (TRows{{"1001"}, {"1001"}, {"1001"}, {"1001"}}));
}

TEST_F(TDmlTest, InsertSelectTakesGroupedResultsInTheirOwnTypes) {
  Exec("CREATE TABLE S (G INTEGER, V INTEGER)");
  Insert("S", {{1, 2000000000}, {1, 2000000000}, {2, 5}});
  Exec("CREATE TABLE R (G INTEGER, T LARGEINT, C INTEGER)");
  EXPECT_EQ(Exec("INSERT INTO R SELECT MAX(G), SUM(V), COUNT(*) FROM S"), 1);
  EXPECT_EQ(Select("SELECT G, T, C FROM R"), (TRows{{"2", "4000000005", "3"}}));
}

// Columns copied by INSERT ... SELECT from a live result (the source table's own rows) and from
// a result computed into a table of its own (COALESCE) are stored byte for byte as the rows
// inserted with the same values: every type, NULLs, empty, full-length and space-ended texts,
// and texts cut to a shorter target column as a literal is.
TEST_F(TDmlTest, InsertSelectStoresEachColumnTypeAsInsertingTheValueDoes) {
  const std::string columns =
      " (I INTEGER, L LARGEINT, F FLOAT, N DECIMAL(10,2), S VARCHAR(20), C CHAR(4), D DATE, T TIMESTAMP,"
      " W SMALLINT, B BOOLEAN, M MEMO)";
  for (const char* table : {"S", "P", "Q"}) Exec(std::string("CREATE TABLE ") + table + columns);
  const std::vector<std::string> rows = {
      "-2147483648, 9223372036854775807, 2.5, 12.25, 'nineteen characters', 'abcd', '2008-03-20',"
      " '2008-03-20 10:11:12', -32768, TRUE, 'memo text'",
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      "0, -1, -1e300, -0.01, '', 'a', '1899-12-31', '2000-01-01 00:00:00', 0, FALSE, ''",
      "1, 2, 3, 4, 'tail spaces   ', 'xy  ', NULL, NULL, 5, NULL, NULL",
  };
  for (const std::string& row : rows) Exec("INSERT INTO S VALUES (" + row + ")");
  EXPECT_EQ(Exec("INSERT INTO P SELECT * FROM S"), 4);
  EXPECT_EQ(Exec("INSERT INTO Q SELECT COALESCE(I), COALESCE(L), COALESCE(F), COALESCE(N), COALESCE(S),"
                 " COALESCE(C), COALESCE(D), COALESCE(T), COALESCE(W), COALESCE(B), M FROM S"),
            4);
  const auto stored = RecordBytes("S");
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(RecordBytes("P"), stored);
  EXPECT_EQ(RecordBytes("Q"), stored);
  EXPECT_EQ(Blobs("P", 11), Blobs("S", 11));
  EXPECT_EQ(Blobs("Q", 11), Blobs("S", 11));
  // From the target itself, read whole before the first row goes in.
  EXPECT_EQ(Exec("INSERT INTO P SELECT * FROM P"), 4);
  EXPECT_EQ(Select("SELECT COUNT(*), COUNT(I), MIN(L), MAX(L), COUNT(S) FROM P"),
            (TRows{{"8", "6", "-1", "9223372036854775807", "4"}}));
  // A text is cut to a shorter column of the same type as a literal is.
  Exec("CREATE TABLE U (C CHAR(4))");
  Exec("CREATE TABLE V (C CHAR(4))");
  EXPECT_EQ(Exec("INSERT INTO U SELECT S FROM S"), 4);
  for (const char* text : {"'nineteen characters'", "NULL", "''", "'tail spaces   '"}) {
    Exec(std::string("INSERT INTO V VALUES (") + text + ")");
  }
  EXPECT_EQ(RecordBytes("U"), RecordBytes("V"));
}

// A column whose type differs from its target's is converted: bare or inside a function, the
// same value, or the same error with no row stored.
TEST_F(TDmlTest, InsertSelectConvertsOtherTypesAsEvaluationDoes) {
  Exec("CREATE TABLE S (I INTEGER, F FLOAT, S VARCHAR(20), D DATE, L LARGEINT)");
  Exec("INSERT INTO S VALUES (7, 2.75, '12', '2008-03-20', 5000000000)");
  Exec("INSERT INTO S VALUES (NULL, NULL, NULL, NULL, NULL)");
  const struct {
    const char* Target;
    const char* Source;
  } cases[] = {
      {"LARGEINT", "I"}, {"FLOAT", "I"},      {"VARCHAR(10)", "I"}, {"INTEGER", "F"}, {"VARCHAR(3)", "F"},
      {"INTEGER", "S"},  {"FLOAT", "S"},      {"DATE", "S"},        {"VARCHAR(20)", "D"}, {"TIMESTAMP", "D"},
      {"INTEGER", "D"},  {"INTEGER", "L"},    {"SMALLINT", "I"},    {"BOOLEAN", "I"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " into " + c.Target);
    Exec(std::string("CREATE TABLE P (V ") + c.Target + ")");
    Exec(std::string("CREATE TABLE Q (V ") + c.Target + ")");
    int32_t bareRows = -1;
    int32_t evaluatedRows = -1;
    const TRaised bare = Run(std::string("INSERT INTO P SELECT ") + c.Source + " FROM S", &bareRows);
    const TRaised evaluated =
        Run(std::string("INSERT INTO Q SELECT COALESCE(") + c.Source + ") FROM S", &evaluatedRows);
    // The message names the value as written.
    std::string message = evaluated.Message;
    const std::string written = std::string("COALESCE(") + c.Source + ")";
    if (const std::size_t at = message.find(written); at != std::string::npos) message.replace(at, written.size(), c.Source);
    EXPECT_EQ(bare.Code, evaluated.Code);
    EXPECT_EQ(bare.Message, message);
    EXPECT_EQ(bareRows, evaluatedRows);
    EXPECT_EQ(RecordBytes("P"), RecordBytes("Q"));
    Exec("DROP TABLE P");
    Exec("DROP TABLE Q");
  }
}

// ---------------------------------------------------------------------------------------------
// DELETE.

TEST_F(TDmlTest, DeleteRemovesTheQualifyingRowsOfItsFirstTable) {
  Numbers(50, ", PRIMARY KEY (A)");
  Exec("CREATE TABLE U (K INTEGER)");
  Insert("U", {{3}, {4}, {4}});
  EXPECT_EQ(Exec("DELETE FROM N WHERE A > 40"), 10);
  EXPECT_EQ(Exec("DELETE FROM N WHERE B < 3"), 2);
  EXPECT_EQ(Exec("DELETE FROM N INNER JOIN U ON N.A = U.K"), 2);
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(A), MAX(A) FROM N"), (TRows{{"36", "5", "40"}}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U"), (TRows{{"3"}}));
  EXPECT_EQ(Exec("DELETE FROM N WHERE A = 999"), 0);
  EXPECT_EQ(Exec("DELETE FROM N"), 36);
  EXPECT_EQ(Stored("N"), TRows{});
}

// Statements in turn over a large table that is emptied and refilled row by row and a small one
// that grows: each statement's cursor covers its table with bitmaps that the one before left
// sized to another table. A bit left over from the other table, or from the rows a DELETE freed,
// would count a row twice or show one that is gone.
TEST_F(TDmlTest, EachStatementSeesOnlyItsTablesRowsWhateverTheStatementBeforeCovered) {
  Numbers(3000);
  Exec("CREATE TABLE S (K INTEGER)");
  const auto counted = [this](const std::string& table, const std::string& column) {
    return Select("SELECT COUNT(*), SUM(" + column + ") FROM " + table + " WHERE " + column + " > 0");
  };
  const auto expected = [](int count, int64_t sum) {
    return TRows{{std::to_string(count), count == 0 ? "NULL" : std::to_string(sum)}};
  };
  EXPECT_EQ(counted("N", "A"), expected(3000, int64_t{3000} * 3001 / 2));
  EXPECT_EQ(Exec("DELETE FROM N WHERE A > 1000"), 2000);
  int64_t smallSum = 0;
  for (int k = 1; k <= 70; ++k) {
    // The small table grows past word boundaries while the large one has just been read.
    Exec("INSERT INTO S VALUES (" + std::to_string(k) + ")");
    smallSum += k;
    ASSERT_EQ(counted("S", "K"), expected(k, smallSum)) << "after " << k << " rows";
    ASSERT_EQ(counted("N", "A"), expected(1000, int64_t{1000} * 1001 / 2));
  }
  EXPECT_EQ(Exec("DELETE FROM N"), 1000);
  int64_t refilledSum = 0;
  for (int i = 1; i <= 40; ++i) {
    // Each row lands in a record the DELETEs freed.
    Exec("INSERT INTO N VALUES (" + std::to_string(i * 7) + ", 1)");
    refilledSum += i * 7;
    ASSERT_EQ(counted("N", "A"), expected(i, refilledSum)) << "after " << i << " rows";
    ASSERT_EQ(counted("S", "K"), expected(70, smallSum));
  }
  EXPECT_EQ(Exec("DELETE FROM S WHERE K > 5"), 65);
  EXPECT_EQ(counted("S", "K"), expected(5, 15));
  EXPECT_EQ(Stored("N").size(), 40U);
}

// ---------------------------------------------------------------------------------------------
// Transactions and the commit interval.

// Row 500 of 1,000 meets a unique key's duplicate: what the interval committed before it stays.
TEST_F(TDmlTest, AFailingRowKeepsOnlyWhatTheIntervalCommitted) {
  struct TCase {
    std::string Options;
    int Kept;  // rows changed that stay
  };
  const std::vector<TCase> cases = {
      {" COMMIT INTERVAL 100", 400},
      {" COMMIT INTERVAL 7", 497},
      {" COMMIT INTERVAL 0", 0},
      {"", 0},  // the default interval is larger than 500 rows of this table
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Options);
    Numbers(1000);
    Exec("CREATE UNIQUE INDEX U ON N (B)");
    Insert("N", {{0, 100500}});
    int32_t rows = -1;
    const TRaised raised = Run("UPDATE N SET B = B + 100000 WHERE A > 0" + item.Options, &rows);
    EXPECT_EQ(raised.Code, QORVEX_KEYVIOL);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM N WHERE B > 100000 AND A > 0"),
              (TRows{{std::to_string(item.Kept)}}));
    if (item.Kept > 0) {
      EXPECT_EQ(Select("SELECT MAX(A) FROM N WHERE B > 100000 AND A > 0"),
                (TRows{{std::to_string(item.Kept)}}));
    }
    EXPECT_FALSE(Directory->InTransaction);
    // The same through INSERT ... SELECT into a table with the key.
    Exec("CREATE TABLE M (A INTEGER, B INTEGER)");
    Exec("CREATE UNIQUE INDEX V ON M (B)");
    Insert("M", {{0, 500}});
    EXPECT_EQ(Run("INSERT INTO M SELECT A, B FROM N WHERE A > 0" + item.Options, &rows).Code, QORVEX_KEYVIOL);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM M"), (TRows{{std::to_string(1 + item.Kept)}}));
    Exec("DROP TABLE M");
    Exec("DROP TABLE N");
  }
}

// A row another cursor holds for editing stops the statement: nothing of it stays, and the
// other cursor's lock is kept.
TEST_F(TDmlTest, ARowLockedElsewhereStopsTheUpdateAndRollsItBack) {
  Numbers(10);
  TDataCursor other(Directory);
  other.SetTableName("N");
  other.OpenCursor();
  std::vector<uint8_t> record(other.RecordBufferSize);
  other.SetToBegin();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(other.GetNextRecord(record.data()), 0);
  ASSERT_EQ(other.GetCurrentRecord(record.data(), true), 0);
  EXPECT_NE(Run("UPDATE N SET B = 0").Code, 0);
  EXPECT_NE(Run("DELETE FROM N").Code, 0);
  EXPECT_FALSE(Directory->InTransaction);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM N WHERE B = A"), (TRows{{"10"}}));
  EXPECT_TRUE(other.RecordIsLocked());
  other.CancelRecord();
  EXPECT_EQ(Exec("UPDATE N SET B = 0"), 10);
  other.CloseCursor();
}

TEST_F(TDmlTest, AnOuterTransactionIsLeftToItsOwner) {
  Numbers(20);
  // Without an interval the statement commits nothing of the caller's transaction.
  Exec("START TRANSACTION");
  EXPECT_TRUE(Directory->InTransaction);
  EXPECT_EQ(Exec("UPDATE N SET B = 0"), 20);
  EXPECT_TRUE(Directory->InTransaction);
  Exec("ROLLBACK");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM N WHERE B = 0"), (TRows{{"0"}}));
  // With an interval it commits the caller's transaction every so many rows, leaving it open.
  Exec("START TRANSACTION");
  EXPECT_EQ(Exec("DELETE FROM N WHERE A <= 15 COMMIT INTERVAL 5"), 15);
  EXPECT_TRUE(Directory->InTransaction);
  Exec("ROLLBACK");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM N"), (TRows{{"5"}}));
}

TEST_F(TDmlTest, AScriptReportsItsRowsAndARollbackTakesThemBack) {
  Exec("CREATE TABLE T (A INTEGER)");
  EXPECT_EQ(Exec("START TRANSACTION; INSERT INTO T VALUES (1); ROLLBACK; INSERT INTO T VALUES (2)"), 1);
  EXPECT_EQ(Select("SELECT A FROM T"), (TRows{{"2"}}));
  EXPECT_EQ(Exec("INSERT INTO T VALUES (3); INSERT INTO T SELECT * FROM T; UPDATE T SET A = A + 10"),
            1 + 2 + 4);
  EXPECT_EQ(Exec("INSERT INTO T VALUES (4); START TRANSACTION; DELETE FROM T WHERE A > 10; ROLLBACK"), 1);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), (TRows{{"5"}}));
  EXPECT_EQ(Exec("START TRANSACTION; DELETE FROM T WHERE A > 10; COMMIT"), 4);
  EXPECT_EQ(Select("SELECT A FROM T"), (TRows{{"4"}}));
}

// ---------------------------------------------------------------------------------------------
// Auto-increment values and BLOBs.

TEST_F(TDmlTest, NoAutoIncKeepsTheGivenNumbers) {
  Exec("CREATE TABLE T (ID AUTOINC, A INTEGER)");
  Exec("INSERT INTO T (A) VALUES (1)");
  Exec("INSERT INTO T (ID, A) VALUES (50, 2)");
  Exec("INSERT INTO T (ID, A) VALUES (40, 3) NOAUTOINC");
  EXPECT_EQ(Select("SELECT ID, A FROM T"), (TRows{{"1", "1"}, {"2", "2"}, {"40", "3"}}));
  // A number already used is a key violation, and nothing is added.
  EXPECT_EQ(Run("INSERT INTO T (ID, A) VALUES (40, 4) NOAUTOINC").Code, QORVEX_KEYVIOL);
  // Without NOAUTOINC the copies get new numbers, each its own.
  EXPECT_EQ(Exec("INSERT INTO T SELECT * FROM T"), 3);
  std::vector<std::string> ids = Column(Stored("T"), 0);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.size(), 6U);
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // An UPDATE changes the number only with NOAUTOINC.
  EXPECT_EQ(Exec("UPDATE T SET ID = 2000 WHERE ID = 1"), 1);
  EXPECT_EQ(Select("SELECT A FROM T WHERE ID = 1"), (TRows{{"1"}}));
  EXPECT_EQ(Exec("UPDATE T SET ID = ID + 1000 WHERE ID = 40 NOAUTOINC"), 1);
  EXPECT_EQ(Select("SELECT A FROM T WHERE ID = 1040"), (TRows{{"3"}}));
}

TEST_F(TDmlTest, BlobValuesAreWrittenWholeAndEmptiedByNull) {
  Exec("CREATE TABLE B (K INTEGER, M MEMO)");
  Exec("INSERT INTO B VALUES (1, 'first memo')");
  Exec("INSERT INTO B (K) VALUES (2)");
  EXPECT_EQ(Blobs("B", 2), (std::vector<std::string>{"first memo", "NULL"}));
  EXPECT_EQ(Exec("UPDATE B SET M = 'the second' WHERE K = 2"), 1);
  EXPECT_EQ(Exec("UPDATE B SET M = 'short' WHERE K = 1"), 1);
  EXPECT_EQ(Blobs("B", 2), (std::vector<std::string>{"short", "the second"}));
  EXPECT_EQ(Exec("UPDATE B SET M = NULL WHERE K = 1"), 1);
  // The BLOB is emptied, which reads as NULL.
  EXPECT_EQ(Blobs("B", 2)[0], "NULL");
  EXPECT_EQ(Select("SELECT K FROM B WHERE M IS NULL"), (TRows{{"1"}}));
  // Many rows copied through INSERT ... SELECT, more than a cursor holds open at once.
  Exec("CREATE TABLE C (K INTEGER, M MEMO)");
  for (int i = 0; i < 200; ++i)
    Exec("INSERT INTO C VALUES (" + std::to_string(i) + ", 'memo " + std::to_string(i) + "')");
  EXPECT_EQ(Exec("INSERT INTO B SELECT * FROM C WHERE K >= 0"), 200);
  EXPECT_EQ(Exec("INSERT INTO B SELECT K + 1000, M FROM C WHERE K < 100"), 100);
  const std::vector<std::string> copied = Blobs("B", 2);
  ASSERT_EQ(copied.size(), 302U);
  EXPECT_EQ(copied[2], "memo 0");
  EXPECT_EQ(copied[201], "memo 199");
  EXPECT_EQ(copied[301], "memo 99");
  // memo 1, 10 to 19 and 100 to 199, and in the second copy memo 1 and 10 to 19.
  EXPECT_EQ(Exec("DELETE FROM B WHERE M LIKE 'memo 1%'"), 111 + 11);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM B"), (TRows{{std::to_string(302 - 122)}}));
}

}  // namespace
}  // namespace kestrova::sql_tests
