// The CREATE, ALTER, DROP and transaction grammar: column and index items, table options, and
// the application's own schema statements.
#include <string>

#include "db/sql/sql_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

// Feeds SQL text to the fixture's parse helper and checks the parsed statement field by field; the
// tests shown look at the parse tree and at parse errors, not at tables. Each successful parse
// yields a statement whose MasterQuery holds the kind, the target names, the option values and the
// lists CreateFields and CreateIndexes, which the tests read by position, in the order the SQL
// names the items. The statement object must stay alive while references into its query are used,
// so tests that make several checks hold it in a local. Size checks use ASSERT where indexing
// follows, so a short list ends the test before an out-of-range access.
class TTablesParserTest : public TSqlTest {};

TEST_F(TTablesParserTest, TheApplicationsAlterTableAddsEightColumns) {
  const char* names[] = {"BonusMode",     "Bonus1Enabled", "Bonus2Enabled", "Bonus3Enabled",
                         "Bonus4Enabled", "Bonus5Enabled", "Bonus6Enabled", "BonusFlatPoints"};
  std::string sql = "ALTER TABLE Tourneys ";
  // The separator is left out only for the first item, so the text runs "ADD BonusMode INTEGER
  // DEFAULT 0, ADD Bonus1Enabled INTEGER DEFAULT 0" and so on, with ADD repeated for each column.
  for (int i = 0; i < 8; ++i) sql += std::string(i == 0 ? "" : ", ") + "ADD " + names[i] + " INTEGER DEFAULT 0";
  auto statement = Parse(sql);
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.StatementKind, skAlterTable);
  EXPECT_EQ(query.TargetTableName, "Tourneys");
  ASSERT_EQ(query.CreateFields.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const TCreateField& field = *query.CreateFields[i];
    EXPECT_EQ(field.FieldName, names[i]);
    EXPECT_TRUE(field.AddColumn);
    EXPECT_EQ(field.DataType, dtInteger);
    // The default is kept as text, even for an integer column.
    EXPECT_EQ(field.DefaultValue, "0");
    EXPECT_TRUE(field.DefaultGiven);
  }
}

TEST_F(TTablesParserTest, CreateTableReadsColumnsKeyAndOptions) {
  // The key, the text index and the table options all stand inside the column parentheses, with no
  // comma after the last column. The doubled backslash is C++ escaping; the parser sees D\T.
  auto statement = Parse(
      "CREATE TABLE IF NOT EXISTS MEMORY D\\T ([Text] CHAR(20) DESCRIPTION 'the text' NOT NULL DEFAULT 'x' "
      "CHARCASE UPPER, \"User\" DECIMAL(10, 2) MIN 0 MAXIMUM 99.5, Stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
      "Notes MEMO CONSTRAINT PK UNIQUE DESC NOCASE PRIMARY KEY ([Text], 'User') COMPRESS FULL "
      "TEXT INDEX (Notes) STOP WORDS 'a an' + ' the' SPACE CHARS ' -' INCLUDE CHARS '_' DESCRIPTION 'Table' "
      "BLOB BLOCK SIZE 1024 LANGUAGE 'ANSI Standard' ENCRYPTED WITH 'secret' USER MINOR VERSION 3 "
      "USER MAJOR VERSION 2 LAST AUTOINC -5)");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.StatementKind, skCreateTable);
  EXPECT_TRUE(query.IfNotExists);
  EXPECT_TRUE(query.IntoMemory);
  EXPECT_EQ(query.TargetTableName, "D\\T");
  ASSERT_EQ(query.CreateFields.size(), 4u);
  const TCreateField& text = *query.CreateFields[0];
  EXPECT_EQ(text.FieldName, "Text");
  EXPECT_EQ(text.DataType, dtString);
  EXPECT_EQ(text.Size, 20);
  EXPECT_EQ(text.Description, "the text");
  // In CREATE TABLE the column's description is stored but its Given flag stays false; the ALTER
  // TABLE test below expects the flag to be true.
  EXPECT_FALSE(text.DescriptionGiven);
  EXPECT_TRUE(text.Required);
  EXPECT_EQ(text.DefaultValue, "x");
  // UPPER is stored as 2; LOWER, in the ALTER TABLE test, as 1.
  EXPECT_EQ(text.CharCase, 2);
  const TCreateField& user = *query.CreateFields[1];
  EXPECT_EQ(user.FieldName, "User");
  EXPECT_EQ(user.DataType, dtBCD);
  // From DECIMAL(10, 2) the second number becomes the scale.
  EXPECT_EQ(user.Scale, 2);
  // MIN and MAXIMUM show the short and long spellings of the limits, and both values are kept as
  // text.
  EXPECT_EQ(user.MinimumValue, "0");
  EXPECT_EQ(user.MaximumValue, "99.5");
  EXPECT_EQ(query.CreateFields[2]->DefaultValue, "CURRENT_TIMESTAMP");
  EXPECT_EQ(query.CreateFields[3]->DataSubType, sbMemo);
  // The primary key is stored as an index entry. The text index is held apart in TextIndex, so
  // this count is 1, not 2.
  ASSERT_EQ(query.CreateIndexes.size(), 1u);
  const TCreateIndex& key = *query.CreateIndexes[0];
  EXPECT_TRUE(key.Unique);
  EXPECT_TRUE(key.Descending);
  EXPECT_TRUE(key.NoCase);
  EXPECT_EQ(key.Compression, 3);
  ASSERT_EQ(key.FieldNames.size(), 2u);
  EXPECT_EQ(key.FieldNames[0], "Text");
  // A single-quoted 'User' is accepted as a column name in the key list and loses its quotes.
  EXPECT_EQ(key.FieldNames[1], "User");
  ASSERT_NE(query.TextIndex, nullptr);
  EXPECT_EQ(query.TextIndex->FieldNames.at(0), "Notes");
  EXPECT_TRUE(query.StopWordsGiven);
  // The two literals are joined before they are split into words: 'a an' + ' the' gives "a an
  // the", hence three entries with "the" last. Without the leading space in the second literal the
  // join would read "a anthe".
  ASSERT_EQ(query.StopWords.size(), 3u);
  EXPECT_EQ(query.StopWords[2], "the");
  EXPECT_TRUE(query.SpaceChars.Contains('-'));
  EXPECT_TRUE(query.IncludeChars.Contains('_'));
  EXPECT_EQ(query.Description, "Table");
  EXPECT_EQ(query.BlobBlockSize, 1024);
  EXPECT_TRUE(query.LanguageGiven);
  EXPECT_TRUE(query.Encrypted);
  EXPECT_EQ(query.Password, "secret");
  EXPECT_EQ(query.UserMajorVersion, 2);
  EXPECT_EQ(query.UserMinorVersion, 3);
  EXPECT_EQ(query.LastAutoInc, -5);
}

TEST_F(TTablesParserTest, ABareKeywordEndsTheColumnList) {
  // Bracketed, the word is a column; bare, it starts the TEXT INDEX option.
  EXPECT_EQ(Parse("CREATE TABLE T ([Text] CHAR(10))")->MasterQuery->CreateFields.at(0)->FieldName, "Text");
  EXPECT_EQ(Parse("CREATE TABLE T (\"Text\" CHAR(10))")->MasterQuery->CreateFields.at(0)->FieldName, "Text");
  // The error is raised at the parenthesis after CHAR, not at Description itself, because the bare
  // word was already taken as the start of an option.
  EXPECT_EQ(ParseError("CREATE TABLE T (A INTEGER, Description CHAR(10))").Message,
            "Right parentheses expected after CREATE TABLE statement, instead found '('");
  // After a ",", LAST is a column named LAST of type AUTOINC.
  auto last = Parse("CREATE TABLE T (A INTEGER, LAST AUTOINC)");
  ASSERT_EQ(last->MasterQuery->CreateFields.size(), 2u);
  EXPECT_EQ(last->MasterQuery->CreateFields[1]->FieldName, "LAST");
  EXPECT_EQ(last->MasterQuery->CreateFields[1]->DataSubType, sbAutoInc);
}

TEST_F(TTablesParserTest, LastAutoIncTakesASignedIntegerConstant) {
  // With no comma before LAST the words are the table option, and the number after AUTOINC is its
  // value.
  EXPECT_EQ(Parse("CREATE TABLE T (A INTEGER LAST AUTOINC 7)")->MasterQuery->LastAutoInc, 7);
  EXPECT_EQ(Parse("CREATE TABLE T (A INTEGER LAST AUTOINC +7)")->MasterQuery->LastAutoInc, 7);
  // ALTER TABLE accepts options without any column item, and another option may follow the signed
  // number.
  EXPECT_EQ(Parse("ALTER TABLE T LAST AUTOINC -5 NOBACKUP")->MasterQuery->LastAutoInc, -5);
}

TEST_F(TTablesParserTest, CreateIndexReadsItsAttributes) {
  auto nocase = Parse("CREATE NOCASE INDEX I ON T (A)");
  const TCreateIndex& first = *nocase->MasterQuery->CreateIndexes.at(0);
  EXPECT_EQ(nocase->MasterQuery->StatementKind, skCreateIndex);
  EXPECT_TRUE(first.NoCase);
  EXPECT_FALSE(first.Descending);
  EXPECT_FALSE(first.Unique);
  EXPECT_EQ(first.IndexName, "I");
  EXPECT_EQ(nocase->MasterQuery->TargetTableName, "T");
  // Covers the optional parts together: two modifiers before INDEX, a quoted name containing a
  // space, MEMORY before the table, and a closing semicolon.
  auto unique = Parse("CREATE UNIQUE DESC INDEX IF NOT EXISTS 'My Index' ON MEMORY T (A, B) COMPRESS DUPBYTE;");
  const TCreateIndex& second = *unique->MasterQuery->CreateIndexes.at(0);
  EXPECT_TRUE(second.Unique);
  EXPECT_TRUE(second.Descending);
  EXPECT_EQ(second.IndexName, "My Index");
  // DUPBYTE is stored as 1, where FULL in the CREATE TABLE test gives 3.
  EXPECT_EQ(second.Compression, 1);
  EXPECT_TRUE(unique->MasterQuery->IfNotExists);
  EXPECT_TRUE(unique->MasterQuery->IntoMemory);
  EXPECT_EQ(second.FieldNames.size(), 2u);
}

TEST_F(TTablesParserTest, AlterTableItemsAddRedefineAndDrop) {
  auto statement = Parse(
      "ALTER TABLE T ADD COLUMN A CHAR(5) AT 2 DESCRIPTION 'd' NOT NULL, REDEFINE B C INTEGER CHARCASE LOWER, "
      "REDEFINE D CHAR(9), DROP E INTEGER, DROP CONSTRAINT K PRIMARY KEY, ADD PRIMARY KEY (A) COMPRESS NONE, "
      "REDEFINE UNIQUE PRIMARY KEY (A, C) DESCRIPTION 'new' NOBACKUP");
  const TDataQuery& query = *statement->MasterQuery;
  // The column items are A, B, D and E; the three primary key items go to CreateIndexes instead,
  // so each list keeps its own order.
  ASSERT_EQ(query.CreateFields.size(), 4u);
  const TCreateField& add = *query.CreateFields[0];
  EXPECT_TRUE(add.AddColumn);
  EXPECT_EQ(add.Position, 2);
  EXPECT_TRUE(add.DescriptionGiven);
  EXPECT_TRUE(add.RequiredGiven);
  const TCreateField& rename = *query.CreateFields[1];
  EXPECT_TRUE(rename.RedefineColumn);
  // Two names before the type mean a rename: FieldName keeps the existing name B and NewFieldName
  // takes C.
  EXPECT_EQ(rename.FieldName, "B");
  EXPECT_EQ(rename.NewFieldName, "C");
  EXPECT_EQ(rename.DataType, dtInteger);
  EXPECT_EQ(rename.CharCase, 1);
  EXPECT_TRUE(rename.CharCaseGiven);
  EXPECT_EQ(query.CreateFields[2]->FieldName, "D");
  // With one name before the type, CHAR is read as the type and not as a new name, so NewFieldName
  // stays empty.
  EXPECT_EQ(query.CreateFields[2]->NewFieldName, "");
  EXPECT_EQ(query.CreateFields[2]->Size, 9);
  EXPECT_TRUE(query.CreateFields[3]->DropColumn);
  ASSERT_EQ(query.CreateIndexes.size(), 3u);
  // The key entries reuse the column flags for drop, add and redefine, in statement order.
  EXPECT_TRUE(query.CreateIndexes[0]->DropColumn);
  EXPECT_TRUE(query.CreateIndexes[1]->AddColumn);
  EXPECT_TRUE(query.CreateIndexes[2]->RedefineColumn);
  EXPECT_TRUE(query.CreateIndexes[2]->Unique);
  EXPECT_EQ(query.Description, "new");
  EXPECT_TRUE(query.NoBackup);
  EXPECT_EQ(ParseError("ALTER TABLE T DESCRIPTION 'only options'").Code, 0);
}

TEST_F(TTablesParserTest, DropStatementsNameTablesAndIndexes) {
  auto table = Parse("DROP TABLE IF EXISTS MEMORY D\\T");
  EXPECT_EQ(table->MasterQuery->StatementKind, skDropTable);
  EXPECT_TRUE(table->MasterQuery->IfExists);
  EXPECT_TRUE(table->MasterQuery->IntoMemory);
  EXPECT_EQ(table->MasterQuery->TargetTableName, "D\\T");
  auto primary = Parse("DROP INDEX T.PRIMARY");
  EXPECT_EQ(primary->MasterQuery->TargetTableName, "T");
  // PRIMARY after the dot is taken as an ordinary index name and kept as text.
  EXPECT_EQ(primary->MasterQuery->TargetIndexName, "PRIMARY");
  auto bare = Parse("DROP INDEX IF EXISTS Idx");
  // Without a dot the whole name is the index and the table name is left empty.
  EXPECT_EQ(bare->MasterQuery->TargetTableName, "");
  EXPECT_EQ(bare->MasterQuery->TargetIndexName, "Idx");
  EXPECT_TRUE(bare->MasterQuery->IfExists);
  auto path = Parse("DROP INDEX MEMORY dir\\T.I");
  // The dot separates table from index, while the backslash stays within the table name: dir\T.I
  // gives dir\T and I.
  EXPECT_EQ(path->MasterQuery->TargetTableName, "dir\\T");
  EXPECT_EQ(path->MasterQuery->TargetIndexName, "I");
  EXPECT_TRUE(path->MasterQuery->IntoMemory);
}

TEST_F(TTablesParserTest, TransactionStatements) {
  EXPECT_EQ(Parse("START TRANSACTION")->MasterQuery->StatementKind, skStartTransaction);
  // WORK and the closing semicolon are accepted and leave the statement kind a plain rollback.
  EXPECT_EQ(Parse("ROLLBACK WORK;")->MasterQuery->StatementKind, skRollback);
  auto commit = Parse("COMMIT FLUSH");
  EXPECT_EQ(commit->MasterQuery->StatementKind, skCommit);
  EXPECT_TRUE(commit->MasterQuery->CommitFlush);
}

}  // namespace
}  // namespace kestrova::sql_tests
