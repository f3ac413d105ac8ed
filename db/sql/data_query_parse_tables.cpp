// The grammar of CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE, DROP INDEX and the three
// transaction statements.
#include <cstring>
#include <limits>

#include "db/sql/data_query.h"
#include "db/sql/parser_context.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/string_functions.h"
#include "db/support/word_lists.h"
#include "platform/base/text.h"
#include "platform/io/string_list.h"

using kestrova::TExpTokenTree;

namespace {

// These are the token kinds ParseColumnOptions takes as a literal after DEFAULT, MIN and MAX,
// besides the CURRENT_ words.
constexpr uint8_t tkString = TExpressionParser::tkString;
constexpr uint8_t tkDoubleString = TExpressionParser::tkDoubleString;
constexpr uint8_t tkInteger = TExpressionParser::tkInteger;
constexpr uint8_t tkFloat = TExpressionParser::tkFloat;

constexpr char ColumnContext[] = "table column";

// Columns of the expressions that are evaluated while parsing: there are none to read.
bool NoColumns(intptr_t, TExpToken&) { return false; }

// The text of an evaluated value: a string as it stands, anything else converted to one.
std::string ValueText(const TExpToken& value) {
  // A null value and an empty string both come back as empty text, so callers cannot tell them
  // apart.
  if (value.IsNull) return {};
  if (value.DataType == dtString) {
    // The length is the smallest of the declared size, the buffer size and the distance to the
    // first zero byte. With a size of 10, a buffer of 11 and "the" followed by a zero, the result
    // has 3 characters. A negative size counts as 0.
    const auto size = static_cast<std::size_t>(std::max(value.DataSize, 0));
    const char* bytes = reinterpret_cast<const char*>(value.ValueBuffer.get());
    return std::string(bytes, strnlen(bytes, std::min(size, static_cast<std::size_t>(value.ValueBufferSize))));
  }
  // Other types are converted by evaluating the value into a string token with a declared size of
  // 256, whose buffer then bounds the scan for the end of the text.
  TExpTokenTree text = kestrova::NewExpToken();
  text->DataType = dtString;
  text->SetDataSize(256);
  EvaluateExpression(*text, value);
  if (text->IsNull) return {};
  const char* bytes = reinterpret_cast<const char*>(text->ValueBuffer.get());
  return std::string(bytes, strnlen(bytes, static_cast<std::size_t>(text->ValueBufferSize)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared pieces

void TDataQuery::ParseTargetTable(std::string_view leadIn) {
  // CREATE TABLE, CREATE INDEX, ALTER TABLE and DROP TABLE share this step; DROP INDEX reads its
  // own name because table and index are written together there. MEMORY is taken as a prefix, so a
  // table name still has to follow it.
  if (!Parser().TokenIsSymbolOrString()) FailFound(leadIn);
  if (Keyword("MEMORY")) {
    IntoMemory = true;
    Next();
  }
  TargetTableName = ToShortString(ParseTableName(leadIn));
}

TExpTokenTree TDataQuery::ParseCreateColumnExpression(TCreateField& field, bool typeRequired) {
  TExpressionParser& parser = Parser();
  const kestrova::TParserContext named(parser, ColumnContext);
  // The mark is set before the name is parsed so that ExpressionAsString can later return the text
  // from this point on.
  parser.MarkExpressionLiteral();
  TExpTokenTree token(parser.ParseExpression8({}));
  if (!token) RaiseSqlError("Table column name is empty");
  parser.ParseDataTypeExpression(*token, {}, !typeRequired);
  // An unknown type means that none was written, which is possible when typeRequired is false;
  // there is then nothing to verify. The check uses TargetTableName, so the table has to be parsed
  // before its columns.
  if (token->DataType != dtUnknown) {
    VerifyDataTypeToken(QORVEX_SQLPARSE, {}, TargetTableName, *token, ColumnContext);
  }
  // Taken after the data type has been read, so the text covers the type as well as the name.
  field.ExpressionText = ToShortString(parser.ExpressionAsString());
  return token;
}

void TDataQuery::ParseColumnItem(TCreateField& field, bool typeRequired, bool alter) {
  field.Expression = ParseCreateColumnExpression(field, typeRequired);
  // After REDEFINE A, a further word that is not an option keyword is the new name. An option
  // added to ParseColumnOptions has to be added to this list too, or it would be read as a rename
  // when it comes first.
  if (field.RedefineColumn && Parser().TokenIsSymbolOrString() &&
      !AnyKeyword({"AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"})) {
    // REDEFINE old new: the column is renamed.
    field.PriorExpression = std::move(field.Expression);
    // The old name's tree was moved away just above, because this call replaces both Expression
    // and ExpressionText with those of the new name. The type stays optional, so a rename can
    // leave it out.
    field.Expression = ParseCreateColumnExpression(field, false);
  }
  // A dropped column takes no options, and a comma means that this item has none.
  if (!field.DropColumn && !Parser().CheckToken(',')) ParseColumnOptions(field, alter);
  // Runs last, when the name, type and options are in place.
  field.BuildFieldInfo(0);
}

// Options are read in one fixed order, each at most once: NOT NULL written after DEFAULT is not
// picked up here. The Given flags take the value of alter, so they stay false for CREATE TABLE
// and, for ALTER TABLE, mark which attributes the statement mentions.
void TDataQuery::ParseColumnOptions(TCreateField& field, bool alter) {
  if (alter && Keyword("AT")) {
    Next();
    // The limits passed to ParseInteger match the field's type, so the cast cannot cut the number.
    field.Position = static_cast<uint16_t>(ParseInteger("Integer value expected after AT keyword, instead found '", 0,
                                                        std::numeric_limits<uint16_t>::max()));
  }
  if (Keyword("DESCRIPTION")) {
    Next();
    field.Description = ToShortString(Parser().TokenAsString());
    field.DescriptionGiven = alter;
    Next();
  }
  if (Keyword("NOT")) {
    Next();
    ExpectKeyword("NULL", "NULL keyword expected after NOT keyword, instead found '");
    field.Required = true;
    field.RequiredGiven = alter;
  }
  // A value: CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, a string or a number, kept as text.
  auto value = [this](std::string& target, bool& given, bool alterItem, const std::string& leadIn) {
    // The CURRENT_ words are stored by name and not evaluated: DEFAULT CURRENT_DATE keeps the word
    // itself, just as DEFAULT 5 keeps the text 5.
    const bool moment = AnyKeyword({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"});
    const TExpressionParser& parser = Parser();
    if (!moment && !parser.CheckToken(tkString) && !parser.CheckToken(tkDoubleString) &&
        !parser.CheckToken(tkInteger) && !parser.CheckToken(tkFloat)) {
      FailFound(leadIn);
    }
    // The text belongs to the current token, so it is copied before Next moves on.
    target = ToShortString(parser.TokenAsString());
    given = alterItem;
    Next();
  };
  if (Keyword("DEFAULT")) {
    Next();
    value(field.DefaultValue, field.DefaultGiven, alter,
          "Default expression expected after DEFAULT keyword, instead found '");
  }
  if (Keyword("MIN") || Keyword("MINIMUM")) {
    Next();
    value(field.MinimumValue, field.MinimumGiven, alter,
          "Minimum expression expected after MIN or MINIMUM keyword, instead found '");
  }
  if (Keyword("MAX") || Keyword("MAXIMUM")) {
    Next();
    value(field.MaximumValue, field.MaximumGiven, alter,
          "Maximum expression expected after MAX or MAXIMUM keyword, instead found '");
  }
  if (Keyword("CHARCASE")) {
    Next();
    if (Keyword("UPPER")) {
      field.CharCase = 2;
    } else if (Keyword("LOWER")) {
      field.CharCase = 1;
    } else if (Keyword("NOCHANGE")) {
      field.CharCase = 0;
    } else {
      FailFound("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    }
    // NOCHANGE stores 0, so the flag is what shows an ALTER TABLE that the clause was written.
    field.CharCaseGiven = alter;
    Next();
  }
}

// These words stand before PRIMARY KEY or INDEX, in the order uniqueness, direction, case: CREATE
// UNIQUE DESC NOCASE INDEX sets all three fields. ASC is read past without storing anything, as
// ascending is simply Descending left unset.
void TDataQuery::ParseIndexAttributes(TCreateIndex& index) {
  if (Keyword("UNIQUE")) {
    index.Unique = true;
    Next();
  }
  if (Keyword("ASC") || Keyword("ASCENDING")) {
    Next();
  } else if (Keyword("DESC") || Keyword("DESCENDING")) {
    index.Descending = true;
    Next();
  }
  if (Keyword("NOCASE")) {
    index.NoCase = true;
    Next();
  }
}

void TDataQuery::ParsePrimaryKeyItem(TCreateIndex& index) {
  // The constraint's name is stepped over and not kept, so nothing later can refer to it.
  if (Keyword("CONSTRAINT")) {
    Next();
    Next();  // the constraint's name
  }
  ParseIndexAttributes(index);
  ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
  ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
  ParseIndexFields(index, true, "Left parentheses expected, instead found '",
                   "Right parentheses expected, instead found '");
  ParseIndexCompression(index);
}

// Reads one or more columns between parentheses. The caller supplies both messages, since the same
// list serves primary keys, plain indexes and text indexes.
void TDataQuery::ParseIndexFields(TCreateIndex& index, bool checkCorrelationNames, std::string_view leftLeadIn,
                                  std::string_view rightLeadIn) {
  ExpectToken('(', leftLeadIn);
  ParseCreateIndexFieldExpression(index, checkCorrelationNames);
  while (Parser().CheckToken(',')) {
    Next();
    ParseCreateIndexFieldExpression(index, checkCorrelationNames);
  }
  ExpectToken(')', rightLeadIn);
  // Called once, after the closing parenthesis, when Fields holds the complete list.
  index.BuildFieldsList();
}

void TDataQuery::ParseCreateIndexFieldExpression(TCreateIndex& index, bool checkCorrelationNames) {
  TExpTokenTree token = ParseEmbedded("index column", "Index column name is empty", 8, {}, index.ExpressionText);
  // For primary keys and plain indexes a column written T.A is refused, because its TableName is
  // filled. A text index passes false and lets the prefix through.
  if (checkCorrelationNames && !token->TableName.empty()) {
    RaiseSqlError("Invalid use of table correlation name '" + token->TableName + "'" +
                  " specified in indexed columns");
  }
  index.Fields.push_back(std::move(token));
}

// The clause is optional, and without it Compression keeps the value it had. The numbers do not
// follow the order of the branches: NONE is 0, DUPBYTE 1, TRAILBYTE 2 and FULL 3.
void TDataQuery::ParseIndexCompression(TCreateIndex& index) {
  if (!Keyword("COMPRESS")) return;
  Next();
  if (Keyword("FULL")) {
    index.Compression = 3;
  } else if (Keyword("DUPBYTE")) {
    index.Compression = 1;
  } else if (Keyword("TRAILBYTE")) {
    index.Compression = 2;
  } else if (Keyword("NONE")) {
    index.Compression = 0;
  } else {
    FailFound("FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
  }
  // One step serves whichever word matched above; the failing branch does not get here.
  Next();
}

// ---------------------------------------------------------------------------------------------
// Table options

std::string TDataQuery::ParseCreateStopWordsExpression(const std::string& context, const std::string& emptyText) {
  std::string text;
  // Despite its name this also reads the SPACE CHARS and INCLUDE CHARS values. The expression is
  // parsed, verified and evaluated on the spot, without tables or columns, so the caller receives
  // finished text. Level 5 admits an additive expression, not just a single literal.
  TExpTokenTree tree = ParseEmbedded(context, emptyText, 5, {}, text);
  // Verification comes before evaluation. NoColumns answers false for whatever column is looked
  // up, which keeps the value independent of table data.
  VerifyExpressionToken(QORVEX_SQLPARSE, {}, TargetTableName, context, *tree, nullptr, 0, NoColumns, false, false);
  TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, 0, nullptr, 0, 0));
  return ValueText(*value);
}

void TDataQuery::ParseTextIndex() {
  Next();  // TEXT
  ExpectKeyword("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
  TextIndex = std::make_unique<TCreateIndex>(this);
  ParseIndexFields(*TextIndex, false, "Left parentheses expected after TEXTINDEX keyword, instead found '",
                   "Right parentheses expected after TEXT INDEX clause, instead found '");
  // The three lists that follow are optional but ordered: stop words, space characters, then
  // included characters.
  if (Keyword("STOP")) {
    Next();
    ExpectKeyword("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
    TStringList words;
    StringToList(ParseCreateStopWordsExpression("stop words", "Stop words are empty"), words);
    // A written list replaces the former one instead of adding to it.
    StopWords.clear();
    for (int i = 0; i < words.Count(); ++i) StopWords.push_back(words.Strings(i));
    // Set whatever the number of words, so that an empty list can be told from a missing clause.
    StopWordsGiven = true;
  }
  if (Keyword("SPACE")) {
    Next();
    ExpectKeyword("CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
    SpaceChars = StringToCharSet(ParseCreateStopWordsExpression("character set", "Character set is empty"));
  }
  if (Keyword("INCLUDE")) {
    Next();
    ExpectKeyword("CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
    IncludeChars = StringToCharSet(ParseCreateStopWordsExpression("character set", "Character set is empty"));
  }
}

void TDataQuery::ParseDescription() {
  Next();  // DESCRIPTION
  Description = ToShortString(Parser().TokenAsString());
  DescriptionGiven = true;
  Next();
}

void TDataQuery::ParseBlobBlockSize() {
  Next();  // BLOB
  ExpectKeyword("BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
  ExpectKeyword("SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
  // The limit of 32767 keeps the cast to 16 bits exact.
  BlobBlockSize = static_cast<int16_t>(ParseInteger("Integer value expected after SIZE keyword, instead found '", 0,
                                                    std::numeric_limits<int16_t>::max()));
  BlobBlockSizeGiven = true;
}

void TDataQuery::ParseUserVersion() {
  Next();  // USER
  // Tested before Next, because Keyword looks at the current token; the result then picks both the
  // message and the pair of members to fill.
  const bool major = Keyword("MAJOR");
  if (!major && !Keyword("MINOR")) FailFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
  Next();
  ExpectKeyword("VERSION", major ? "VERSION keyword expected after MAJOR keyword, instead found '"
                                 : "VERSION keyword expected after MINOR keyword, instead found '");
  const auto version = static_cast<int16_t>(ParseInteger("Integer value expected after VERSION keyword, instead found '",
                                                         0, std::numeric_limits<int16_t>::max()));
  if (major) {
    UserMajorVersion = version;
    UserMajorVersionGiven = true;
  } else {
    UserMinorVersion = version;
    UserMinorVersionGiven = true;
  }
}

void TDataQuery::ParseLastAutoInc() {
  Next();  // LAST
  ExpectKeyword("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
  ParseCreateAutoIncExpression();
}

// An integer constant with an optional sign. The whole additive expression is read, so that
// "5 + 1" is refused here rather than at the next clause.
void TDataQuery::ParseCreateAutoIncExpression() {
  std::string text;
  TExpTokenTree tree = ParseEmbedded("next auto-increment number", "Next auto-increment number is empty", 5, {}, text);
  const TExpToken* constant = tree.get();
  bool negative = false;
  // A signed number arrives as a unary node above the constant. For -5 the sign is noted and Left
  // leads to the 5. One sign is unwrapped, so a second unary node underneath fails the constant
  // test below.
  if (constant->NodeClass == enUNARY && (constant->Operator == eoPLUS || constant->Operator == eoMINUS)) {
    negative = constant->Operator == eoMINUS;
    constant = constant->Left;
  }
  // The null test has to come first, as Left may have been empty.
  if (constant == nullptr || constant->NodeClass != enCONST || constant->DataType != dtInteger ||
      constant->IsParameter || constant->IsNull) {
    RaiseSqlError("Integer constant expected after AUTOINC keyword, instead found '" + text + "'");
  }
  // Widened to 64 bits so that the negation itself cannot overflow.
  const int64_t value = kestrova::StoredValue<int32_t>(*constant);
  LastAutoInc = static_cast<int32_t>(negative ? -value : value);
}

void TDataQuery::ParseNoBackup() {
  Next();  // NOBACKUP
  NoBackup = true;
}

// CREATE TABLE and ALTER TABLE share this sequence, with NOBACKUP kept for ALTER. Each clause is
// tried once in this order, so one written too early or too late stays unread and meets whatever
// the caller expects next.
void TDataQuery::ParseTableOptions(bool alter) {
  if (Keyword("TEXT")) ParseTextIndex();
  if (Keyword("DESCRIPTION")) ParseDescription();
  if (Keyword("BLOB")) ParseBlobBlockSize();
  if (Keyword("LANGUAGE")) ParseLanguage();
  if (Keyword("ENCRYPTED")) ParseEncrypted();
  // Two rounds allow the major and the minor version in either order, each with its own USER
  // keyword.
  for (int i = 0; i < 2 && Keyword("USER"); ++i) ParseUserVersion();
  if (Keyword("LAST")) ParseLastAutoInc();
  if (alter && Keyword("NOBACKUP")) ParseNoBackup();
}

void TDataQuery::ParseCreateTableExtensions() { ParseTableOptions(false); }

void TDataQuery::ParseAlterTableExtensions() { ParseTableOptions(true); }

// ---------------------------------------------------------------------------------------------
// Statements

void TDataQuery::ParseCreateTableQuery() {
  Next();  // TABLE
  ParseIfNotExists();
  ParseTargetTable("Table name expected after CREATE TABLE keywords, instead found '");
  // This parenthesis encloses the columns, the primary key and the table options alike, which is
  // why its partner is expected after ParseCreateTableExtensions.
  ExpectToken('(', "Left parentheses expected before list of table columns, instead found '");
  // These are the words that can open a primary key item: CONSTRAINT, PRIMARY and those read first
  // by ParseIndexAttributes. A new attribute there needs an entry here and in the same list of
  // ParseAlterTableQuery.
  const std::initializer_list<std::string_view> keyStart = {"CONSTRAINT", "PRIMARY",    "UNIQUE", "ASC",
                                                            "ASCENDING",  "DESC", "DESCENDING", "NOCASE"};
  // The test runs again after each comma. In (A INTEGER, PRIMARY KEY (A)) the comma after A is
  // consumed, PRIMARY then ends the loop, and the key is read below. Without these checks the word
  // would be parsed as a column name.
  while (!AnyKeyword(keyStart) &&
         !AnyKeyword({"TEXT", "DESCRIPTION", "BLOB", "LANGUAGE", "ENCRYPTED", "USER"}) && !Parser().CheckToken(')')) {
    CreateFields.push_back(std::make_unique<TCreateField>(this));
    ParseColumnItem(*CreateFields.back(), true, false);
    if (!Parser().CheckToken(',')) break;
    Next();
  }
  if (AnyKeyword(keyStart)) {
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    ParsePrimaryKeyItem(*CreateIndexes.back());
  }
  ParseCreateTableExtensions();
  ExpectToken(')', "Right parentheses expected after CREATE TABLE statement, instead found '");
  ParseTerm();
}

void TDataQuery::ParseCreateIndexQuery() {
  CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
  TCreateIndex& index = *CreateIndexes.back();
  // There is no Next before this: the current token is already the word after CREATE, either an
  // attribute or INDEX itself.
  ParseIndexAttributes(index);
  ExpectKeyword("INDEX", "INDEX keyword expected, instead found '");
  ParseIfNotExists();
  if (!Parser().TokenIsSymbolOrString()) FailFound("Index name expected after INDEX keyword, instead found '");
  index.IndexName = ToShortString(Parser().TokenAsString());
  Next();
  ExpectKeyword("ON", "ON keyword expected after index name, instead found '");
  ParseTargetTable("Table name expected after ON keyword, instead found '");
  ParseIndexFields(index, true, "Left parentheses expected, instead found '",
                   "Right parentheses expected, instead found '");
  ParseIndexCompression(index);
  ParseTerm();
}

void TDataQuery::ParseAlterTableQuery() {
  Next();  // TABLE
  ParseTargetTable("Table name expected after ALTER TABLE keywords, instead found '");
  const std::initializer_list<std::string_view> keyStart = {"CONSTRAINT", "PRIMARY",    "UNIQUE", "ASC",
                                                            "ASCENDING",  "DESC", "DESCENDING", "NOCASE"};
  // Items are separated by commas, each with its own verb, as in ADD A INTEGER, DROP B. The first
  // item without a following comma ends the loop, and the table options come after it.
  while (AnyKeyword({"ADD", "REDEFINE", "DROP"})) {
    // Both verbs are tested before Next steps past them; when neither matches, the verb is
    // REDEFINE.
    const bool add = Keyword("ADD");
    const bool drop = Keyword("DROP");
    Next();
    // DROP looks for CONSTRAINT and PRIMARY alone, not the whole of keyStart, because a key being
    // dropped is written without attributes. Another word, such as UNIQUE, is read as the name of
    // a column to drop.
    if (drop && (Keyword("CONSTRAINT") || Keyword("PRIMARY"))) {
      if (Keyword("CONSTRAINT")) {
        Next();
        Next();  // the constraint's name
      }
      ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
      ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
      CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
      // An index entry with this flag and no fields stands for removing the primary key.
      CreateIndexes.back()->DropColumn = true;
    } else if (!drop && AnyKeyword(keyStart)) {
      CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
      TCreateIndex& index = *CreateIndexes.back();
      index.AddColumn = add;
      index.RedefineColumn = !add;
      ParsePrimaryKeyItem(index);
    } else {
      if (Keyword("COLUMN")) Next();
      CreateFields.push_back(std::make_unique<TCreateField>(this));
      TCreateField& field = *CreateFields.back();
      // The flags have to be set before ParseColumnItem, which reads RedefineColumn to allow a
      // second name and DropColumn to skip the options. Exactly one of the three is true.
      field.AddColumn = add;
      field.RedefineColumn = !add && !drop;
      field.DropColumn = drop;
      // A type is demanded for ADD alone: REDEFINE may change just an option, and DROP needs no
      // more than the name.
      ParseColumnItem(field, add, true);
    }
    if (!Parser().CheckToken(',')) break;
    Next();
  }
  ParseAlterTableExtensions();
  ParseTerm();
}

void TDataQuery::ParseDropTableQuery() {
  Next();  // TABLE
  ParseIfExists();
  ParseTargetTable("Table name expected after DROP TABLE keywords, instead found '");
  ParseTerm();
}

void TDataQuery::ParseDropIndexQuery() {
  static constexpr char LeadIn[] = "Table name expected after DROP INDEX keywords, instead found '";
  Next();  // INDEX
  ParseIfExists();
  if (!Parser().TokenIsSymbolOrString()) FailFound(LeadIn);
  if (Keyword("MEMORY")) {
    IntoMemory = true;
    Next();
    if (!Parser().TokenIsSymbolOrString()) FailFound(LeadIn);
  }
  // For T.IX this call sets the table to T and the index to IX.
  ParseDropIndexExpression();
  if (Parser().CheckToken('\\')) {
    // The first name was a directory: the table and index follow it.
    const std::string directory = TargetIndexName;
    Next();
    if (!Parser().TokenIsSymbolOrString()) FailFound(LeadIn);
    // The second call overwrites both target names, hence the copy of the directory above. For
    // data\T.IX the first pass leaves data as the index name, this one gives T and IX, and the
    // table finally becomes data\T.
    ParseDropIndexExpression();
    TargetTableName = ToShortString(directory + "\\" + TargetTableName);
  }
  ParseTerm();
}

void TDataQuery::ParseDropIndexExpression() {
  std::string text;
  TExpTokenTree token = ParseEmbedded("index name expression", "Index name expression is empty", 8, {}, text);
  TargetTableName = token->TableName;
  // A plain name parses as a field and sits in ColumnName; a quoted one is a constant and sits in
  // Text. With no table prefix TargetTableName comes out empty.
  TargetIndexName = ToShortString(token->NodeClass == enFIELD ? token->ColumnName : token->Text);
}

void TDataQuery::ParseStartTransaction() {
  Next();  // TRANSACTION
  ParseTerm();
}

void TDataQuery::ParseRollbackTransaction() {
  Next();  // ROLLBACK
  // WORK is optional and changes nothing; it is just stepped over.
  if (Keyword("WORK")) Next();
  ParseTerm();
}

void TDataQuery::ParseCommitTransaction() {
  Next();  // COMMIT
  if (Keyword("WORK")) Next();
  // FLUSH is looked for after the optional WORK, and it sets the same member as the COMMIT clause
  // of INSERT, UPDATE and DELETE.
  if (Keyword("FLUSH")) {
    CommitFlush = true;
    Next();
  }
  ParseTerm();
}
