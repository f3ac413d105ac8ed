// The grammar of INSERT, UPDATE and DELETE.
#include <algorithm>
#include <limits>

#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

using kestrova::TExpTokenTree;

namespace {

// A quoted text written as a target column names that column.
void MakeQuotedColumn(TExpToken& token) {
  // Nothing but a string constant is converted. A parameter is left alone even when its node is a
  // string constant, since its text is not a name.
  if (token.NodeClass != enCONST || token.DataType != dtString || token.IsParameter) return;
  token.ColumnName = ToShortString(token.Text);
  // An empty text stops here: the token stays a constant and does not become a field with an empty
  // name.
  if (token.Text.empty()) return;
  // The literal's type, subtype, size and scale are copied aside while the node is still a
  // constant, so the field node keeps a record of what was written.
  token.ConstantDataType = token.DataType;
  token.ConstantSubType = token.SubType;
  token.ConstantDataSize = static_cast<uint32_t>(token.DataSize);
  token.ConstantScale = token.Scale;
  token.NodeClass = enFIELD;
  token.QuotedColumn = true;
}

}  // namespace

// Reads the table, an optional alias, an optional column list, then VALUES or SELECT, then the
// trailing clauses. UpdateFields and UpdateValues are filled in written order, so a listed column
// meets its value by position. Without a list, one "*" field stands against however many values
// follow.
void TDataQuery::ParseInsertQuery() {
  RequestLive = true;
  Next();  // INSERT
  ExpectKeyword("INTO", "INTO keyword expected, instead found '");
  if (!Parser().TokenIsSymbolOrString()) FailFound("Table name expected after INTO clause, instead found '");
  TSourceTable& table = AddSourceTableOf();
  ParseTableReference(table, "Table name expected after INTO keyword, instead found '");
  table.OutputOrder = NextOutputOrder();
  // VALUES and SELECT are excluded because the alias has no introducing word: in INSERT INTO T
  // VALUES (1) the word VALUES would otherwise become the alias.
  if (Parser().TokenIsSymbolOrString() && !Keyword("VALUES") && !Keyword("SELECT")) {
    table.SetAliasName(Parser().TokenAsString());
    Next();
  }
  bool selectInParens = false;
  // An opening parenthesis may start a column list or a bracketed SELECT, and the word after it
  // decides. For SELECT the parenthesis is consumed here and the word is left for the branch
  // further down.
  if (Parser().CheckToken('(')) {
    Next();
    selectInParens = Keyword("SELECT");
    if (!selectInParens) {
      do {
        // On the first round the list is empty and no token is skipped; on later rounds the
        // current token is the comma that kept the loop going.
        if (!UpdateFields.empty()) Next();
        UpdateFields.push_back(std::make_unique<TUpdateField>(this));
        ParseInsertColumnExpression(*UpdateFields.back());
      } while (Parser().CheckToken(','));
      ExpectToken(')', "Right parentheses expected after list of table columns, instead found '");
    }
  }
  // This also covers the bracketed SELECT, which fills no column list. From here on UpdateFields
  // holds at least one entry.
  if (UpdateFields.empty()) {
    UpdateFields.push_back(std::make_unique<TUpdateField>(this));
    UpdateFields.back()->ColumnName = "*";
  }
  if (Keyword("VALUES") && !selectInParens) {
    Next();
    ExpectToken('(', "Left parentheses expected after VALUES keyword, instead found '");
    // A row of a few values then costs one allocation of the list, not one per doubling.
    UpdateValues.reserve(std::max<std::size_t>(UpdateFields.size(), 8));
    do {
      if (!UpdateValues.empty()) Next();
      UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
      ParseInsertValueExpression(*UpdateValues.back());
    } while (Parser().CheckToken(','));
    ExpectToken(')', "Right parentheses expected after list of values, instead found '");
  } else if (Keyword("SELECT")) {
    InsertFromSelect = true;
    // The raw pointer has to be taken before the move, which leaves the local pointer null. The
    // nested query is handed to Statement before it is parsed.
    auto select = std::make_unique<TDataQuery>(Statement);
    InsertSelectQuery = select.get();
    Statement->AddDataQuery(std::move(select));
    InsertSelectQuery->RequestLive = true;
    InsertSelectQuery->ParseQuery(true, false, nullptr);
    // "INSERT INTO T (SELECT ...)": the parenthesis opened before SELECT closes after it.
    if (selectInParens) ExpectToken(')', "Right parentheses expected after SELECT statement, instead found '");
  } else {
    FailFound("VALUES or SELECT  keyword expected, instead found '");
  }
  // A NOAUTOINC or COMMIT clause still standing here is recorded on the INSERT, not on the nested
  // SELECT.
  ParseInsertExtensions();
  ParseTerm();
}

// Each round of the SET loop adds one field and one value, so the two lists stay equal in length
// and pair by index: SET A = 1, B = 2 gives two of each. The target table is added before FROM is
// read, because ParseUpdateFromClause compares against it.
void TDataQuery::ParseUpdateQuery() {
  RequestLive = true;
  Next();  // UPDATE
  if (!Parser().TokenIsSymbolOrString()) FailFound("Table name expected, instead found '");
  TSourceTable& table = AddSourceTableOf();
  ParseTableReference(table, "Table name expected, instead found '");
  table.OutputOrder = NextOutputOrder();
  // SET is passed as a stop word so that UPDATE T SET A = 1 does not read it as the table's alias.
  ParseCorrelationName(table, {"SET"});
  ExpectKeyword("SET", "SET keyword expected, instead found '");
  do {
    if (!UpdateFields.empty()) Next();
    UpdateFields.push_back(std::make_unique<TUpdateField>(this));
    ParseUpdateColumnExpression(*UpdateFields.back());
    ExpectToken('=', "Assignment (=) operator expected after column name, instead found '");
    UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
    ParseUpdateValueExpression(*UpdateValues.back());
  } while (Parser().CheckToken(','));
  if (Keyword("FROM")) ParseUpdateFromClause();
  if (Keyword("WHERE")) ParseWhere();
  ParseUpdateExtensions();
  ParseTerm();
}

// The first FROM table is the updated table again: it must name it (path and ".DAT" aside) under
// its own correlation name, and it is not added a second time.
void TDataQuery::ParseUpdateFromClause() {
  static constexpr char Mismatch[] =
      "The first source table specified in FROM clause must match the table being updated in the UPDATE statement";
  const std::initializer_list<std::string_view> stopWords = {"LEFT",     "RIGHT",  "INNER", "JOIN",
                                                             "WHERE",    "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"};
  Next();  // FROM
  // ParseUpdateQuery has already added the updated table, so the list has a first entry to compare
  // with.
  TSourceTable& target = *SourceTables.front();
  const int32_t openParens = ParseJoinLeftParens();
  if (Keyword("MEMORY")) {
    if (!target.InMemory) RaiseSqlError(Mismatch);
    Next();
  }
  const std::string name = ParseTableName("Table name expected after FROM keyword, instead found '");
  // The path and extension are dropped before comparing, so a table written as data\Orders.DAT is
  // matched as Orders.
  const std::string bare = StripFilePathAndExtension(ConvertSlashes(name), ".DAT");
  if (!SameText(bare, target.TableName)) RaiseSqlError(Mismatch);
  std::string alias;
  // Leaving the alias out is accepted; the comparison is made just when one was written.
  if (ParseOptionalCorrelationName(alias, stopWords) && !SameText(alias, target.AliasName)) RaiseSqlError(Mismatch);
  ParseJoins(openParens);
  while (Parser().CheckToken(',')) {
    // Tables after a comma are new sources and go through ParseSourceTable, unlike the first name,
    // which was merely checked.
    MultipleSourceTables = true;
    Next();
    ParseSourceTable(stopWords);
  }
}

void TDataQuery::ParseDeleteQuery() {
  RequestLive = true;
  Next();  // DELETE
  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  // The stop words are those that may follow a table name, kept from being read as aliases.
  // NOAUTOINC is absent because ParseDeleteExtensions has no such clause.
  ParseSourceTables({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"});
  if (Keyword("WHERE")) ParseWhere();
  ParseDeleteExtensions();
  ParseTerm();
}

void TDataQuery::ParseTargetColumn(TUpdateField& field, TExpTokenTree tree) {
  // The conversion has to come first, since it fills the ColumnName copied below, and the tree is
  // moved last because it is read until then. A column written T.A gives alias T and column A.
  MakeQuotedColumn(*tree);
  field.TableAlias = tree->TableName;
  field.ColumnName = tree->ColumnName;
  field.Expression = std::move(tree);
}

void TDataQuery::ParseInsertColumnExpression(TUpdateField& field) {
  TExpTokenTree tree = ParseEmbedded("table column", "Table column name is empty", 1, {}, field.ExpressionText);
  ParseTargetColumn(field, std::move(tree));
}

void TDataQuery::ParseUpdateColumnExpression(TUpdateField& field) {
  // Level 8, against 1 for an INSERT column, matters because '=' comes next: the column has to end
  // before it, as ParseUpdateQuery expects that token itself.
  TExpTokenTree tree = ParseEmbedded("table column", "Table column name is empty", 8, {}, field.ExpressionText);
  ParseTargetColumn(field, std::move(tree));
}

void TDataQuery::ParseInsertValueExpression(TUpdateValue& value) {
  value.Expression =
      ParseEmbedded("value expression", "Value expression is empty", 1, {pmAllowParameters}, value.ExpressionText);
}

// An UPDATE's value reads as an INSERT's.
void TDataQuery::ParseUpdateValueExpression(TUpdateValue& value) { ParseInsertValueExpression(value); }

void TDataQuery::ParseNoAutoInc() {
  if (!Keyword("NOAUTOINC")) return;
  NoAutoInc = true;
  Next();
}

// Accepts COMMIT INTERVAL 100, COMMIT INTERVAL 100 FLUSH and COMMIT FLUSH; COMMIT alone is an
// error. The last form leaves the interval and its flag untouched.
void TDataQuery::ParseCommitInterval() {
  if (!Keyword("COMMIT")) return;
  Next();
  if (Keyword("INTERVAL")) {
    Next();
    CommitInterval = static_cast<int32_t>(ParseInteger("Integer value expected after INTERVAL keyword, instead found '",
                                                       0, std::numeric_limits<int32_t>::max()));
    // Zero is a permitted interval, so the flag is what tells INTERVAL 0 from no interval at all.
    CommitIntervalGiven = true;
    if (Keyword("FLUSH")) {
      CommitFlush = true;
      Next();
    }
  } else if (Keyword("FLUSH")) {
    CommitFlush = true;
    Next();
  } else {
    FailFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
}

void TDataQuery::ParseInsertExtensions() {
  ParseNoAutoInc();
  ParseCommitInterval();
}

// The order is fixed: each step looks once at the current token, so a NOAUTOINC written after
// COMMIT is not read here.
void TDataQuery::ParseUpdateExtensions() {
  ParseNoAutoInc();
  ParseCommitInterval();
  if (Keyword("NOJOINOPTIMIZE")) ParseNoJoinOptimize();
}

void TDataQuery::ParseDeleteExtensions() {
  ParseCommitInterval();
  if (Keyword("NOJOINOPTIMIZE")) ParseNoJoinOptimize();
}
