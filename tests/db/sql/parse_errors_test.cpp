// Bad SQL of every statement kind: each text fails at its first wrong token with code 11949 and
// the exact detail text, and frees everything it had parsed.
#include <string>
#include <vector>

#include "db/sql/sql_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

// Feeds malformed SQL to the parser and checks the error that comes back. Each row pairs a text
// with the detail it must produce; Cases builds the table once, and the first test runs every row
// through ParseError, comparing code and detail. The other tests cover what a row cannot express:
// the wording of the thrown exception itself, the cut applied to very long details, and errors
// checked just by their code and the context they name. The tests share no state they change, so
// they can run in any order or alone.
struct TCase {
  const char* Sql;
  // Compared character for character, so odd spacing counts too: the rows expecting "VALUES or
  // SELECT  keyword" need both blanks, and tidying them would make those rows fail. An empty
  // string is a marker, not an expected text: it says the SQL must parse without error. It must
  // not be null, because the loop builds a std::string from it.
  const char* Message;
};

// Shared by the four UPDATE rows whose first FROM source is not the updated table: another name (T
// against U), a correlation name on one side (T against T X), different correlation names (T Y
// against T AS X), and a MEMORY qualifier on one side. With FROM T, T the first source does match,
// so that row expects the duplicate name error instead. The rows keep pointers into this string,
// so it has to stay const and live as long as the table.
const std::string UpdateMismatch =
    "The first source table specified in FROM clause must match the table being updated in the UPDATE statement";
const std::string Table = "CREATE TABLE T (A INTEGER ";

// Returns the whole table by reference; the rows are grouped by statement kind. To add a case,
// work out which token the parser can no longer accept, not which one looks wrong. In SELECT A B
// the B is taken as a name for the column, so the complaint is about the missing FROM, and the end
// of the text is quoted as ''.
const std::vector<TCase>& Cases() {
  // A function-local static is filled on the first call, which comes from a running test, so
  // UpdateMismatch is already constructed when its c_str() is taken. The lambda lets the rows be
  // built in a local list while the finished vector stays const.
  static const std::vector<TCase> cases = [] {
    // Some rows look alike but pin different rules. FULL after a single table is accepted, as the
    // empty message shows, FULL X fails at X, and FULL after a completed join is refused as
    // unsupported. A sign is a token of its own, so INTERVAL -1 is reported at '-'. A number out
    // of range is reported like a wrong token: TOP 4294967296, which is 2 to the power of 32, gets
    // the same text as TOP X. LAST AUTOINC 5 + 1 quotes the whole expression, since a constant is
    // required there.
    std::vector<TCase> list = {
        // Dispatch
        {"", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
        {"FETCH T", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'FETCH'"},
        {"[SELECT] * FROM T",
         "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'SELECT'"},
        {";", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ';'"},
        {"(INSERT", "SELECT keyword expected, instead found 'INSERT'"},
        {"CREATE VIEW V",
         "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found 'VIEW'"},
        {"ALTER INDEX I", "TABLE keyword expected, instead found 'INDEX'"},
        {"DROP VIEW V", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
        {"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
        // SELECT
        {"SELECT A AS 1 FROM T", "Symbol or string expected after AS keyword, instead found '1'"},
        {"SELECT A X.( FROM T", "Symbol or string expected after table correlation name, instead found '('"},
        {"SELECT A B", "FROM keyword expected, instead found ''"},
        {"SELECT * FROM 1", "Table name expected after FROM keyword, instead found '1'"},
        {"SELECT * FROM MEMORY", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT * FROM D\\", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT * FROM T AS 5", "Symbol or string expected after AS keyword, instead found '5'"},
        {"SELECT * FROM T INNER U", "JOIN keyword expected after INNER keyword, instead found 'U'"},
        {"SELECT * FROM T LEFT OUTER U", "JOIN keyword expected after LEFT or OUTER keyword, instead found 'U'"},
        {"SELECT * FROM T RIGHT U", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'U'"},
        {"SELECT * FROM T JOIN 5", "Table name expected after JOIN keyword, instead found '5'"},
        {"SELECT * FROM T JOIN U X WHERE A = 1", "ON keyword expected in JOIN clause, instead found 'WHERE'"},
        {"SELECT * FROM T JOIN U ON T.A = U.A FULL",
         "Full outer joins are currently not supported in SQL SELECT statements"},
        {"SELECT * FROM T LEFT JOIN U ON T.A = U.A FULL JOIN V ON U.A = V.A",
         "Full outer joins are currently not supported in SQL SELECT statements"},
        {"SELECT * FROM (T JOIN U ON T.A = U.A", "Mismatched join parentheses"},
        {"SELECT * FROM ((T JOIN U ON T.A = U.A) JOIN V ON U.A = V.A", "Mismatched join parentheses"},
        {"SELECT * FROM T GROUP A", "BY keyword expected after GROUP keyword, instead found 'A'"},
        {"SELECT * FROM T GROUP BY +", "Column name or column number expected in GROUP BY clause, instead found '+'"},
        {"SELECT * FROM T ORDER A", "BY keyword expected after ORDER keyword, instead found 'A'"},
        {"SELECT * FROM T ORDER BY (", "Column name or column number expected in ORDER BY clause, instead found '('"},
        {"SELECT * FROM T ORDER BY 99999", "Column name or column number expected in ORDER BY clause, instead found '99999'"},
        {"SELECT * FROM T TOP X", "Integer value expected after TOP keyword, instead found 'X'"},
        {"SELECT * FROM T TOP 4294967296", "Integer value expected after TOP keyword, instead found '4294967296'"},
        {"SELECT * FROM T WITH X", "LOCKS keyword expected after WITH keyword, instead found 'X'"},
        {"SELECT * FROM T LANGUAGE 'Klingon'", "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
        {"SELECT * FROM T LANGUAGE 'ANSI Standard' SORT 'Phone'",
         "Invalid sort constant 'Phone' specified after SORT keyword"},
        {"SELECT * FROM T ENCRYPTED 'x'", "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
        {"(SELECT * FROM T", "Right parentheses expected after SELECT statement, instead found ''"},
        {"SELECT * FROM T UNION DELETE FROM T", "SELECT keyword expected, instead found 'DELETE'"},
        {"SELECT * FROM T ORDER BY A UNION SELECT * FROM U",
         "You cannot use an ORDER BY clause within a UNIONed query"},
        {"SELECT * FROM T X Y", "End of SELECT statement expected, instead found 'Y'"},
        {"SELECT * FROM T FULL", ""},
        {"SELECT * FROM T FULL X", "End of SELECT statement expected, instead found 'X'"},
        {"SELECT * FROM (T) X", "End of SELECT statement expected, instead found ')'"},
        {"SELECT * INTO 5 FROM T", "Result table name expected in INTO clause, instead found '5'"},
        {"SELECT * FROM T WHERE A IN (SELECT B INTO X FROM U)",
         "The INTO clause can only be used with the master query"},
        {"SELECT * FROM T UNION SELECT * INTO X FROM U", "The INTO clause can only be used with the master query"},
        {"SELECT SUM(MAX(A)) FROM T", "Aggregate functions cannot be nested"},
        {"SELECT SUM(A) + 1 FROM T", "Aggregate functions cannot be used within expressions"},
        {"SELECT * FROM T, T", "Duplicate table correlation name 'T' found in source tables"},
        {"SELECT * FROM T JOIN T ON A = B", "Duplicate table correlation name 'T' found in source tables"},
        {"SELECT * FROM T X, U X", "Duplicate table correlation name 'X' found in source tables"},
        {"SELECT * FROM D1\\T, D2\\T.DAT", "Duplicate table correlation name 'T' found in source tables"},
        // Expression errors carry the context they occurred in
        {"SELECT * FROM T WHERE", "Unknown or unexpected symbol '' found in WHERE clause"},
        {"SELECT", "Unknown or unexpected symbol '' found in source column expression"},
        {"SELECT ? FROM T", "Parameters are not allowed in source column expression"},
        {"SELECT * FROM T GROUP BY A HAVING A = ?", "Parameters are not allowed in HAVING clause"},
        {"SELECT * FROM T JOIN U ON SUM(A) = 1", "Aggregate functions are not allowed in JOIN clause"},
        {"SELECT * FROM T JOIN U ON A IN (SELECT B FROM V)", "Sub-select queries are not allowed in JOIN clause"},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE", "Unknown or unexpected symbol '' found in WHERE clause"},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U", "Expected right parentheses for IN operator, instead found '' in WHERE clause"},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U ORDER BY B UNION SELECT C FROM V)",
         "You cannot use an ORDER BY clause within a UNIONed query"},
        // INSERT
        {"INSERT T VALUES (1)", "INTO keyword expected, instead found 'T'"},
        {"INSERT INTO 5", "Table name expected after INTO clause, instead found '5'"},
        {"INSERT INTO MEMORY 5", "Table name expected after INTO keyword, instead found '5'"},
        {"INSERT INTO T (A B) VALUES (1)", "Right parentheses expected after list of table columns, instead found 'B'"},
        {"INSERT INTO T VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
        {"INSERT INTO T VALUES (1 2)", "Right parentheses expected after list of values, instead found '2'"},
        {"INSERT INTO T X Y", "VALUES or SELECT  keyword expected, instead found 'Y'"},
        {"INSERT INTO T AS X VALUES (1)", "VALUES or SELECT  keyword expected, instead found 'X'"},
        {"INSERT INTO T VALUES (1) COMMIT X",
         "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'X'"},
        {"INSERT INTO T VALUES (1) COMMIT INTERVAL X", "Integer value expected after INTERVAL keyword, instead found 'X'"},
        {"INSERT INTO T VALUES (1) X", "End of INSERT statement expected, instead found 'X'"},
        {"INSERT INTO T (SELECT * FROM U", "Right parentheses expected after SELECT statement, instead found ''"},
        {"INSERT INTO T (A) VALUES (SUM(A))", "Aggregate functions are not allowed in value expression"},
        {"INSERT INTO T (?) VALUES (1)", "Parameters are not allowed in table column"},
        {"INSERT INTO T (A) VALUES (", "Unknown or unexpected symbol '' found in value expression"},
        // UPDATE
        {"UPDATE 5 SET A = 1", "Table name expected, instead found '5'"},
        {"UPDATE T A = 1", "SET keyword expected, instead found '='"},
        {"UPDATE T SET A 1", "Assignment (=) operator expected after column name, instead found '1'"},
        {"UPDATE T SET A + 1 = 1", "Assignment (=) operator expected after column name, instead found '+'"},
        {"UPDATE T SET A = 1 COMMIT", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
        {"UPDATE T SET A = 1 COMMIT; COMMIT",
         "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ';'"},
        {"UPDATE T SET A = 1 X", "End of UPDATE statement expected, instead found 'X'"},
        {"UPDATE T SET A =", "Unknown or unexpected symbol '' found in value expression"},
        {"UPDATE T SET A = 1 FROM U", UpdateMismatch.c_str()},
        {"UPDATE T SET A = 1 FROM T X", UpdateMismatch.c_str()},
        {"UPDATE T Y SET A = 1 FROM T AS X", UpdateMismatch.c_str()},
        {"UPDATE T SET A = 1 FROM MEMORY T", UpdateMismatch.c_str()},
        {"UPDATE T SET A = 1 FROM T, T", "Duplicate table correlation name 'T' found in source tables"},
        // DELETE
        {"DELETE T", "FROM keyword expected, instead found 'T'"},
        {"DELETE FROM T WHERE A = 1 X", "End of DELETE statement expected, instead found 'X'"},
        {"DELETE FROM T COMMIT INTERVAL -1", "Integer value expected after INTERVAL keyword, instead found '-'"},
        // CREATE TABLE
        {"CREATE TABLE 5", "Table name expected after CREATE TABLE keywords, instead found '5'"},
        {"CREATE TABLE MEMORY (A INTEGER)", "Table name expected after CREATE TABLE keywords, instead found '('"},
        {"CREATE TABLE IF X", "NOT keyword expected after IF keyword, instead found 'X'"},
        {"CREATE TABLE IF NOT X", "EXISTS keyword expected after NOT keyword, instead found 'X'"},
        {"CREATE TABLE T A INTEGER", "Left parentheses expected before list of table columns, instead found 'A'"},
        {"CREATE TABLE T (A)", "SQL data type keyword expected, instead found ')' in table column"},
        {"CREATE TABLE T (A INTEGER DEFAULT -1)", "Default expression expected after DEFAULT keyword, instead found '-'"},
        {"CREATE TABLE T (A INTEGER MIN X)", "Minimum expression expected after MIN or MINIMUM keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER MAXIMUM X)",
         "Maximum expression expected after MAX or MAXIMUM keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER NOT X)", "NULL keyword expected after NOT keyword, instead found 'X'"},
        {"CREATE TABLE T (A CHAR(10) CHARCASE X)",
         "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER PRIMARY X)", "KEY keyword expected after PRIMARY keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER UNIQUE KEY (A))", "PRIMARY keyword expected, instead found 'KEY'"},
        {"CREATE TABLE T (A INTEGER PRIMARY KEY A)", "Left parentheses expected, instead found 'A'"},
        {"CREATE TABLE T (A INTEGER PRIMARY KEY (A B))", "Right parentheses expected, instead found 'B'"},
        {"CREATE TABLE T (A INTEGER PRIMARY KEY (T.A))",
         "Invalid use of table correlation name 'T' specified in indexed columns"},
        {"CREATE TABLE T (A INTEGER PRIMARY KEY (A) COMPRESS X)",
         "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER PRIMARY KEY (A), DESCRIPTION 'x')",
         "Right parentheses expected after CREATE TABLE statement, instead found ','"},
        {"CREATE TABLE T (A INTEGER TEXT X)", "INDEX keyword expected after TEXT keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX A)",
         "Left parentheses expected after TEXTINDEX keyword, instead found 'A'"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX (A B))",
         "Right parentheses expected after TEXT INDEX clause, instead found 'B'"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX (A) STOP X)",
         "WORDS keyword expected after STOP keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX (A) SPACE X)",
         "CHARS keyword expected after SPACE keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX (A) INCLUDE X)",
         "CHARS keyword expected after INCLUDE keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX (A) STOP WORDS)",
         "Unknown or unexpected symbol ')' found in stop words"},
        {"CREATE TABLE T (A INTEGER TEXT INDEX (A) SPACE CHARS)",
         "Unknown or unexpected symbol ')' found in character set"},
        {"CREATE TABLE T (A INTEGER BLOB X)", "BLOCK keyword expected after BLOB keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER BLOB BLOCK X)", "SIZE keyword expected after BLOCK keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER BLOB BLOCK SIZE 70000)",
         "Integer value expected after SIZE keyword, instead found '70000'"},
        {"CREATE TABLE T (A INTEGER USER X)", "MAJOR or MINOR keyword expected after USER keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER USER MAJOR X)", "VERSION keyword expected after MAJOR keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER USER MINOR X)", "VERSION keyword expected after MINOR keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER USER MAJOR VERSION X)",
         "Integer value expected after VERSION keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER USER MAJOR VERSION 40000)",
         "Integer value expected after VERSION keyword, instead found '40000'"},
        {"CREATE TABLE T (A INTEGER LAST X)", "AUTOINC keyword expected after LAST keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER LAST AUTOINC 5 + 1)",
         "Integer constant expected after AUTOINC keyword, instead found '5 + 1'"},
        {"CREATE TABLE T (A INTEGER LAST AUTOINC X)",
         "Integer constant expected after AUTOINC keyword, instead found 'X'"},
        {"CREATE TABLE T (A INTEGER LAST AUTOINC 1.5)",
         "Integer constant expected after AUTOINC keyword, instead found '1.5'"},
        {"CREATE TABLE T (A INTEGER LAST AUTOINC)",
         "Unknown or unexpected symbol ')' found in next auto-increment number"},
        {"CREATE TABLE T (A INTEGER", "Right parentheses expected after CREATE TABLE statement, instead found ''"},
        {"CREATE TABLE T (A INTEGER) X", "End of CREATE TABLE statement expected, instead found 'X'"},
        {"CREATE TABLE T (Text CHAR(10))", "INDEX keyword expected after TEXT keyword, instead found 'CHAR'"},
        {"CREATE TABLE T (A INTEGER, LAST AUTOINC 5)",
         "Right parentheses expected after CREATE TABLE statement, instead found '5'"},
        // CREATE INDEX
        {"CREATE UNIQUE X", "INDEX keyword expected, instead found 'X'"},
        {"CREATE INDEX 5", "Index name expected after INDEX keyword, instead found '5'"},
        {"CREATE INDEX I T", "ON keyword expected after index name, instead found 'T'"},
        {"CREATE INDEX I ON 5", "Table name expected after ON keyword, instead found '5'"},
        {"CREATE INDEX I ON T (A) X", "End of CREATE INDEX statement expected, instead found 'X'"},
        // ALTER TABLE
        {"ALTER TABLE 5", "Table name expected after ALTER TABLE keywords, instead found '5'"},
        {"ALTER TABLE T ADD A INTEGER, B INTEGER", "End of ALTER TABLE statement expected, instead found 'B'"},
        {"ALTER TABLE T ADD A", "SQL data type keyword expected, instead found '' in table column"},
        {"ALTER TABLE T ADD A INTEGER AT X", "Integer value expected after AT keyword, instead found 'X'"},
        {"ALTER TABLE T DROP CONSTRAINT C KEY", "PRIMARY keyword expected, instead found 'KEY'"},
        {"ALTER TABLE T DROP PRIMARY X", "KEY keyword expected after PRIMARY keyword, instead found 'X'"},
        // DROP
        {"DROP TABLE 5", "Table name expected after DROP TABLE keywords, instead found '5'"},
        {"DROP TABLE IF X", "EXISTS keyword expected after IF keyword, instead found 'X'"},
        {"DROP INDEX 5", "Table name expected after DROP INDEX keywords, instead found '5'"},
        {"DROP INDEX MEMORY 5", "Table name expected after DROP INDEX keywords, instead found '5'"},
        {"DROP INDEX D\\5", "Table name expected after DROP INDEX keywords, instead found '5'"},
        {"DROP INDEX T.I X", "End of DROP INDEX statement expected, instead found 'X'"},
        // Transactions
        {"START TRANSACTION X", "End of START TRANSACTION statement expected, instead found 'X'"},
        {"ROLLBACK WORK X", "End of ROLLBACK statement expected, instead found 'X'"},
        {"COMMIT WORK FLUSH X", "End of COMMIT statement expected, instead found 'X'"},
    };
    // Handing the list over by value is harmless to the rows: they hold plain pointers to string
    // literals or to UpdateMismatch, neither of which moves with the vector.
    return list;
  }();
  // The static lives until the program ends, so a caller may keep this reference and iterate over
  // it without copying the rows.
  return cases;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own, by which they
// can be filtered and reported.
class TParseErrorsTest : public TSqlTest {};

// Walks the table with EXPECT checks rather than ASSERT ones, so a failing row does not hide the
// rows after it and one run lists every mismatch. A change to a parser message therefore shows all
// the rows it touches at once.
TEST_F(TParseErrorsTest, EachBadTextFailsAtItsFirstWrongTokenWithTheExactText) {
  for (const TCase& item : Cases()) {
    // ParseError returns the outcome as a value instead of letting the exception out, so a row
    // that raises and a row that parses can be handled in the same loop.
    const TRaised raised = ParseError(item.Sql);
    // Rows marked with an empty message take the opposite check. SELECT * FROM T FULL is such a
    // row: it stands beside its failing neighbours to show where the accepted text ends.
    if (std::string(item.Message).empty()) {
      // Code 0 stands for nothing raised. The message is streamed as well, so that an unexpected
      // error can be read straight from the test output.
      EXPECT_EQ(raised.Code, 0) << item.Sql << ": " << raised.Message;
      // Without this the row would go on to the checks below, which demand the parse error code
      // and would fail for SQL that is meant to parse.
      continue;
    }
    // Checked apart from the text, because the right wording under another code would still
    // mislead callers that branch on the code. Rows that reject a valid but unsupported construct,
    // such as a full outer join, must carry this same code.
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE) << item.Sql;
    // This compares contents, not addresses, because the raised message is a string object while
    // the expected one is a C string.
    EXPECT_EQ(raised.Message, item.Message) << item.Sql;
  }
}

// Checks the exception as a caller of the engine sees it. The table compares the bare detail,
// whereas what() must show that detail behind the "SQL error - " prefix, so a lost prefix would be
// noticed here and not in the table.
TEST_F(TParseErrorsTest, AnEngineErrorShowsAsAnSqlError) {
  // Parse is used here in place of ParseError because it lets the exception through, and the
  // exception object is what this test examines. An exception of an unrelated type is not caught
  // below and reaches GoogleTest, which by default reports it as a failure.
  try {
    // X is accepted as the correlation name of T, which leaves Y as the token that cannot be
    // placed.
    Parse("SELECT * FROM T X Y");
    // Reached just when Parse returns normally; without it the test would pass silently if the
    // text were ever accepted.
    FAIL();
  } catch (const EQORVEXEngineError& error) {
    // Searches for a part of the text, so whatever what() puts before or after it is left open.
    // The pattern stops ahead of the quoted token, whose exact form the table already checks.
    EXPECT_NE(std::string(error.what()).find("SQL error - End of SELECT statement expected"), std::string::npos)
        << error.what();
  }
}

// The detail quotes the offending token, so its length depends on the input. This pins the upper
// limit and shows that the beginning, which says what was expected, survives the cut.
TEST_F(TParseErrorsTest, LongDetailTextsAreCutTo255Characters) {
  // Long enough to pass the limit with certainty: the words up to and including the opening quote
  // take 49 characters, so with 300 letters and the closing quote the full detail would be 350.
  const std::string name(300, 'Q');
  // The X is needed to take the place of the correlation name. Without it the long name would
  // itself be accepted there and no error would follow.
  const TRaised raised = ParseError("SELECT * FROM T X " + name);
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  // An exact size, not an upper bound, so cutting too early fails as well. Of the 255 characters
  // 49 are the fixed words, which leaves room for 206 of the 300 letters and none for the closing
  // quote.
  EXPECT_EQ(raised.Message.size(), 255u);
  // Searching backwards from position 0 can match at the very start or not at all, which makes
  // this a prefix test. The three letters at the end show that the token itself is quoted, not
  // just the words before it.
  EXPECT_EQ(raised.Message.rfind("End of SELECT statement expected, instead found 'QQQ", 0), 0u);
}

// Covers texts whose tokens come in an acceptable order but whose content is refused. The checks
// look for the code and the trailing context, leaving the rest of the wording free.
TEST_F(TParseErrorsTest, VerifiedColumnTypesReportTheTableColumnContext) {
  // The length is what is wrong here: the table has a row with CHAR(10) in the same position, and
  // that one gets past the type and fails later, at the word after CHARCASE.
  const TRaised raised = ParseError("CREATE TABLE T (A CHAR(300))");
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  EXPECT_NE(raised.Message.find("in table column"), std::string::npos) << raised.Message;
  // Here something does follow STOP WORDS, but it is a column name. The table holds the companion
  // case with nothing after the keywords, which fails at the parenthesis and names the same
  // context.
  const TRaised words = ParseError("CREATE TABLE T (A INTEGER TEXT INDEX (A) STOP WORDS A)");
  EXPECT_EQ(words.Code, QORVEX_SQLPARSE);
  // The context must be the inner one: the error arises within a CREATE TABLE statement, yet it
  // has to name the stop words and not the table column of the case above.
  EXPECT_NE(words.Message.find("in stop words"), std::string::npos) << words.Message;
}

}  // namespace
}  // namespace kestrova::sql_tests
