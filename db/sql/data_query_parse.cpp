// The SQL parser's shared rules (keywords, table references, correlation names, joins, the end
// of a statement, the embedded expressions), the dispatch on the first keyword and the SELECT
// grammar. Every syntax error raises 11949 at the first token that does not fit.
#include <limits>

#include "db/sql/data_query.h"
#include "db/sql/parser_context.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/languages.h"
#include "platform/base/text.h"

using kestrova::TExpTokenTree;

namespace {

constexpr uint8_t tkInteger = TExpressionParser::tkInteger;
constexpr uint8_t tkEndOfText = TExpressionParser::tkEndOfText;

// Lists the same six operators as CalculationOf. An aggregate added here alone would be taken for
// one in ParseSelectColumnExpression but end up with the calculation rcNone.
bool IsAggregate(const TExpToken& node) {
  return node.NodeClass == enFUNC && (node.Operator == eoSUM || node.Operator == eoRUNSUM ||
                                      node.Operator == eoCOUNT || node.Operator == eoMIN ||
                                      node.Operator == eoMAX || node.Operator == eoAVG);
}

TResultCalculation CalculationOf(TExpOperator op) {
  switch (op) {
    case eoSUM:
      return rcSum;
    case eoRUNSUM:
      return rcRunSum;
    case eoCOUNT:
      return rcCount;
    case eoMIN:
      return rcMin;
    case eoMAX:
      return rcMax;
    case eoAVG:
      return rcAvg;
    default:
      return rcNone;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared rules

TExpressionParser& TDataQuery::Parser() const { return *Statement->Parser; }

// Tests the current token without consuming it. The parser belongs to the statement, so its
// queries share one position: a UNION member or a nested SELECT goes on where the query before it
// stopped.
bool TDataQuery::Keyword(std::string_view word) const { return Parser().CheckTokenSymbol(word); }

bool TDataQuery::AnyKeyword(std::initializer_list<std::string_view> words) const {
  for (std::string_view word : words) {
    if (Keyword(word)) return true;
  }
  return false;
}

void TDataQuery::Next() { Parser().NextToken(); }

// Callers count on this not returning: ParseInteger, for one, would go on to use a character that
// is no digit.
void TDataQuery::RaiseSqlError(const std::string& detail) const {
  RaiseError(QORVEX_SQLPARSE, {}, {}, {}, {}, {}, {}, ToShortString(detail));
}

// Each leadIn ends with an opening quote, which is closed here after the offending token. The
// message shows the current token, so it must be raised before Next moves on.
void TDataQuery::FailFound(std::string_view leadIn) const {
  RaiseSqlError(std::string(leadIn) + Parser().TokenAsString() + "'");
}

// Unlike Keyword, this also steps past the word once it has matched.
void TDataQuery::ExpectKeyword(std::string_view word, std::string_view leadIn) {
  if (!Keyword(word)) FailFound(leadIn);
  Next();
}

void TDataQuery::ExpectToken(uint8_t kind, std::string_view leadIn) {
  if (!Parser().CheckToken(kind)) FailFound(leadIn);
  Next();
}

// The value must fit the field it goes to: a number that does not is refused like any other
// token, never cut.
int64_t TDataQuery::ParseInteger(std::string_view leadIn, int64_t minimum, int64_t maximum) {
  if (!Parser().CheckToken(tkInteger)) FailFound(leadIn);
  const std::string_view text = Parser().TokenText();
  int64_t value = 0;
  for (char c : text) {
    // Digits only: a sign is refused, so the result is never negative.
    if (c < '0' || c > '9') FailFound(leadIn);
    // Tests before multiplying, as signed overflow is undefined. The largest value is
    // 9223372036854775807: after 922337203685477580 a final 7 gives the limit 922337203685477580
    // and passes, while an 8 lowers the limit to 922337203685477579 and is refused.
    if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) FailFound(leadIn);
    value = value * 10 + (c - '0');
  }
  if (value < minimum || value > maximum) FailFound(leadIn);
  Next();
  return value;
}

// Accepts one name or two parts separated by a backslash, returned as a single string with the
// backslash kept. Once the backslash has been read the second part is required.
std::string TDataQuery::ParseTableName(std::string_view leadIn) {
  if (!Parser().TokenIsSymbolOrString()) FailFound(leadIn);
  std::string name = Parser().TokenAsString();
  Next();
  if (Parser().CheckToken('\\')) {
    Next();
    if (!Parser().TokenIsSymbolOrString()) FailFound(leadIn);
    name += "\\" + Parser().TokenAsString();
    Next();
  }
  return name;
}

void TDataQuery::ParseTableReference(TSourceTable& table, std::string_view leadIn) {
  // MEMORY is tested before the name, so in this place the word is a flag and the table name must
  // still follow.
  if (Keyword("MEMORY")) {
    table.InMemory = true;
    Next();
  }
  table.SetTableName(ParseTableName(leadIn));
}

// After AS the next symbol is the name, even if it is a stop word. Without AS a stop word ends the
// table reference: in FROM A WHERE the word WHERE is left for the caller, and name stays
// unchanged.
bool TDataQuery::ParseOptionalCorrelationName(std::string& name, std::initializer_list<std::string_view> stopWords) {
  if (Keyword("AS")) {
    Next();
    if (!Parser().TokenIsSymbolOrString()) FailFound("Symbol or string expected after AS keyword, instead found '");
  } else if (!Parser().TokenIsSymbolOrString() || AnyKeyword(stopWords)) {
    return false;
  }
  name = Parser().TokenAsString();
  Next();
  return true;
}

void TDataQuery::ParseCorrelationName(TSourceTable& table, std::initializer_list<std::string_view> stopWords) {
  std::string name;
  if (ParseOptionalCorrelationName(name, stopWords)) table.SetAliasName(name);
}

// Each table is allocated on its own, so the returned reference and the pointers kept in
// JoinExpressions stay valid while SourceTables grows or is reordered.
TSourceTable& TDataQuery::AddSourceTableOf() {
  SourceTables.push_back(std::make_unique<TSourceTable>(this));
  return *SourceTables.back();
}

// Numbers the tables as they are written. Flipping joins later changes their positions and
// JoinOrder but not this number.
int16_t TDataQuery::NextOutputOrder() { return ++FOutputOrder; }

void TDataQuery::ParseSourceTables(std::initializer_list<std::string_view> stopWords) {
  ParseSourceTable(stopWords);
  while (Parser().CheckToken(',')) {
    MultipleSourceTables = true;
    Next();
    ParseSourceTable(stopWords);
  }
}

void TDataQuery::ParseSourceTable(std::initializer_list<std::string_view> stopWords) {
  TSourceTable& table = AddSourceTableOf();
  // Parentheses may open only ahead of the first table; ParseJoins gets their number and closes
  // them after the ON conditions.
  const int32_t openParens = ParseJoinLeftParens();
  ParseTableReference(table, "Table name expected after FROM keyword, instead found '");
  table.OutputOrder = NextOutputOrder();
  ParseCorrelationName(table, stopWords);
  CheckForDuplicateSourceTable(table.AliasName, &table);
  ParseJoins(openParens);
}

int32_t TDataQuery::ParseJoinLeftParens() {
  int32_t count = 0;
  while (Parser().CheckToken('(')) {
    ++count;
    Next();
  }
  return count;
}

// Reads the joins that follow a table, left to right. A bare JOIN counts as an inner one, and each
// join needs an ON clause. The conditions are only collected here; SetupJoinExpressions ties them
// to their driving tables later.
void TDataQuery::ParseJoins(int32_t openParens) {
  bool joined = false;
  while (AnyKeyword({"JOIN", "INNER", "LEFT", "RIGHT"})) {
    TJoinType type = jtInner;
    if (Keyword("INNER")) {
      Next();
      if (!Keyword("JOIN")) FailFound("JOIN keyword expected after INNER keyword, instead found '");
    } else if (Keyword("LEFT") || Keyword("RIGHT")) {
      // Remembered before Next, because the error message below still has to tell LEFT from RIGHT
      // once the word has been passed.
      const bool left = Keyword("LEFT");
      type = left ? jtLeftOuter : jtRightOuter;
      Next();
      if (Keyword("OUTER")) Next();
      if (!Keyword("JOIN")) {
        FailFound(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                       : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
      }
    }
    Next();  // JOIN
    joined = true;
    MultipleSourceTables = true;
    TSourceTable& table = AddSourceTableOf();
    ParseTableReference(table, "Table name expected after JOIN keyword, instead found '");
    table.OutputOrder = NextOutputOrder();
    // ON has to be a stop word here, or in JOIN B ON ... it would be read as B's correlation name.
    ParseCorrelationName(table, {"ON"});
    CheckForDuplicateSourceTable(table.AliasName, &table);
    ExpectKeyword("ON", "ON keyword expected in JOIN clause, instead found '");
    TExpTokenTree condition = ParseJoinExpression();
    JoinExpressions.push_back(std::make_unique<TJoinExpression>(this, type, &table, std::move(condition)));
    // In ((A JOIN B ON ...) JOIN C ON ...) the count goes from 2 to 1 after B's condition and to 0
    // after C's. Once it is 0 a further parenthesis is left alone, since it may close an enclosing
    // SELECT.
    while (openParens > 0 && Parser().CheckToken(')')) {
      --openParens;
      Next();
    }
  }
  if (!joined) return;
  if (Keyword("FULL")) RaiseSqlError("Full outer joins are currently not supported in SQL SELECT statements");
  if (openParens > 0) RaiseSqlError("Mismatched join parentheses");
}

// A semicolon is consumed, which leaves the parser on whatever follows it; the end of the text is
// accepted as it stands.
void TDataQuery::ParseTerm() {
  if (Parser().CheckToken(';')) {
    Next();
    return;
  }
  if (Parser().CheckToken(tkEndOfText)) return;
  FailFound("End of " + InternalStatementTypeToString(StatementKind) + " statement expected, " + "instead found " +
            "'");
}

// Without IF nothing is consumed and the flag stays as it was. Once IF has been read, NOT and
// EXISTS are both required.
void TDataQuery::ParseIfNotExists() {
  if (!Keyword("IF")) return;
  Next();
  ExpectKeyword("NOT", "NOT keyword expected after IF keyword, instead found '");
  ExpectKeyword("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
  IfNotExists = true;
}

void TDataQuery::ParseIfExists() {
  if (!Keyword("IF")) return;
  Next();
  ExpectKeyword("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
  IfExists = true;
}

// Parses one expression from the shared token stream and gives back its tree, with its source text
// in text. Level picks the parser's entry point: 1, 5, or 8 for any other value. The options
// decide which constructs the clause admits.
TExpTokenTree TDataQuery::ParseEmbedded(std::string_view context, std::string_view emptyText, int level,
                                        TParseOptions options, std::string& text) {
  TExpressionParser& parser = Parser();
  const kestrova::TParserContext named(parser, context);
  // The mark must come before the parse, since ExpressionAsString is asked afterwards for the text
  // of what was read.
  parser.MarkExpressionLiteral();
  TExpTokenTree tree(level == 1   ? parser.ParseExpression1(options)
                     : level == 5 ? parser.ParseExpression5(options)
                                  : parser.ParseExpression8(options));
  if (!tree) RaiseSqlError(std::string(emptyText));
  text = parser.ExpressionAsString();
  // Only the text is cut to the short string limit; the tree still holds the whole expression.
  if (text.size() > ShortStringMax) text.resize(ShortStringMax);
  return tree;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void TDataQuery::ParseQuery(bool isSubSelect, bool isUnionMember, TDataQueryBase* priorQuery) {
  if (Executed) return;
  InitializeQuery();
  IsSubSelect = isSubSelect;
  IsUnionMember = isUnionMember;
  PriorQuery = static_cast<TDataQuery*>(priorQuery);
  // A UNION joins SELECTs only: another statement after it would run as a part of the SELECT.
  if (isUnionMember && !Parser().CheckToken('(') && !Keyword("SELECT")) {
    FailFound("SELECT keyword expected, instead found '");
  }
  // The parenthesis is consumed but SELECT is not, so ParseSelectQuery finds the same token in
  // both cases. Parenthesized makes it ask for the closing one.
  if (Parser().CheckToken('(')) {
    Next();
    if (!Keyword("SELECT")) FailFound("SELECT keyword expected, instead found '");
    Parenthesized = true;
    StatementKind = skSelect;
  } else if (Keyword("SELECT")) {
    StatementKind = skSelect;
  } else if (Keyword("INSERT")) {
    StatementKind = skInsert;
  } else if (Keyword("UPDATE")) {
    StatementKind = skUpdate;
  } else if (Keyword("DELETE")) {
    StatementKind = skDelete;
  } else if (Keyword("CREATE")) {
    Next();
    if (Keyword("TABLE")) {
      StatementKind = skCreateTable;
    } else if (AnyKeyword({"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
      StatementKind = skCreateIndex;
    } else {
      FailFound("TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found '");
    }
  } else if (Keyword("ALTER")) {
    Next();
    if (!Keyword("TABLE")) FailFound("TABLE keyword expected, instead found '");
    StatementKind = skAlterTable;
  } else if (Keyword("DROP")) {
    Next();
    if (Keyword("TABLE")) {
      StatementKind = skDropTable;
    } else if (Keyword("INDEX")) {
      StatementKind = skDropIndex;
    } else {
      FailFound("TABLE or INDEX keyword expected, instead found '");
    }
  } else if (Keyword("START")) {
    Next();
    if (!Keyword("TRANSACTION")) FailFound("TRANSACTION keyword expected, instead found '");
    StatementKind = skStartTransaction;
  } else if (Keyword("ROLLBACK")) {
    StatementKind = skRollback;
  } else if (Keyword("COMMIT")) {
    StatementKind = skCommit;
  } else {
    FailFound("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
  }
  switch (StatementKind) {
    case skSelect:
      return ParseSelectQuery();
    case skInsert:
      return ParseInsertQuery();
    case skUpdate:
      return ParseUpdateQuery();
    case skDelete:
      return ParseDeleteQuery();
    case skCreateTable:
      return ParseCreateTableQuery();
    case skCreateIndex:
      return ParseCreateIndexQuery();
    case skAlterTable:
      return ParseAlterTableQuery();
    case skDropTable:
      return ParseDropTableQuery();
    case skDropIndex:
      return ParseDropIndexQuery();
    case skStartTransaction:
      return ParseStartTransaction();
    case skRollback:
      return ParseRollbackTransaction();
    // Only skCommit gets here, as each other kind set above has its own case and an unknown
    // keyword has already raised an error.
    default:
      return ParseCommitTransaction();
  }
}

// ---------------------------------------------------------------------------------------------
// SELECT

void TDataQuery::ParseSelectQuery() {
  Next();  // SELECT
  if (Keyword("ALL")) Next();
  if (Keyword("DISTINCT")) {
    Distinct = true;
    Next();
  }
  ParseSelectItem();
  while (Parser().CheckToken(',')) {
    Next();
    ParseSelectItem();
  }
  // True for a lone asterisk only; as soon as a second item follows, the list has to be treated
  // column by column.
  SelectAllColumns = ResultFields.size() == 1 && ResultFields.front()->SourceFieldName == "*";
  if (Keyword("INTO")) ParseInto();
  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  // An INSERT's SELECT is followed by the INSERT's own options, which are no correlation names.
  const bool insertSelect = (IsSubSelect || IsUnionMember) && Statement->MasterQuery != nullptr &&
                            Statement->MasterQuery->StatementKind == skInsert &&
                            Statement->MasterQuery->InsertFromSelect;
  if (insertSelect) {
    // A keyword that may follow a table has to be in these lists, otherwise it becomes that
    // table's correlation name. In a plain SELECT, FROM A COMMIT names the table COMMIT; in an
    // INSERT's SELECT the word is left for the INSERT.
    ParseSourceTables({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH",
                       "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "NOAUTOINC", "COMMIT"});
  } else {
    ParseSourceTables({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH",
                       "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"});
  }
  if (Keyword("WHERE")) ParseWhere();
  if (Keyword("GROUP")) ParseGroupBy();
  if (Keyword("HAVING")) ParseHaving();
  // A member leaves ORDER unread, so it falls to the query that began the UNION, which sorts the
  // combined rows.
  if (!IsUnionMember && Keyword("ORDER")) ParseOrderBy();
  ParseSelectExtensions();
  if (Parenthesized) ExpectToken(')', "Right parentheses expected after SELECT statement, instead found '");
  if (Keyword("UNION")) ParseUnion();
  // In A UNION B UNION C, B reads C through its own ParseUnion and both return as members. Only A
  // comes in here, after all of them have been read, for the ORDER BY and the end of the
  // statement.
  if (HasUnion && !IsUnionMember) {
    if (Keyword("ORDER")) ParseOrderBy();
    if (Keyword("TOP")) ParseTop();
    // A nested SELECT does not test for the end, because the statement around it may go on.
    if (!IsSubSelect) ParseTerm();
  } else if (!IsSubSelect && !IsUnionMember) {
    ParseTerm();
  }
}

// Reads the expression first and an optional name after it. With or without AS the name replaces
// the one the column brought along; INTO and FROM end an item that has no name.
void TDataQuery::ParseSelectItem() {
  ResultFields.push_back(std::make_unique<TResultField>(this));
  TResultField& field = *ResultFields.back();
  ParseSelectColumnExpression(field);
  std::string name;
  if (Keyword("AS")) {
    Next();
    if (!Parser().TokenIsSymbolOrString()) FailFound("Symbol or string expected after AS keyword, instead found '");
  } else if (!Parser().TokenIsSymbolOrString() || Keyword("INTO") || Keyword("FROM")) {
    return;
  }
  field.ResultName = ToShortString(Parser().TokenAsString());
  field.NameFromSource = false;
  Next();
  // For a name of the form T.Total only the part after the dot is kept.
  if (Parser().CheckToken('.')) {
    Next();
    if (!Parser().TokenIsSymbolOrString()) {
      FailFound("Symbol or string expected after table correlation name, instead found '");
    }
    field.ResultName = ToShortString(Parser().TokenAsString());
    Next();
  }
}

// Sorts an item into one of three kinds. Price is a plain column; SUM(Price) is a calculation on a
// plain column; Price * 2 and SUM(Price * 2) are expressions. SUM(SUM(Price)) is refused as
// nested, and SUM(Price) + 1 because the aggregate is not the outermost node.
void TDataQuery::ParseSelectColumnExpression(TResultField& field) {
  std::string text;
  field.Expression = ParseEmbedded("source column expression", "Source column expression is empty", 1,
                                   {pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates}, text);
  const TExpToken& tree = *field.Expression;
  if (tree.NodeClass == enFIELD) {
    field.IsExpression = false;
    field.ExpressionText = text;
    field.SourceTableAlias = tree.TableName;
    field.SetFieldName(tree.ColumnName);
  } else if (IsAggregate(tree)) {
    field.Calculation = CalculationOf(tree.Operator);
    if (field.Calculation == rcAvg) HasAverages = true;
    const TExpToken* argument = tree.GetArgumentExpToken(0);
    // An aggregate without an argument keeps just its calculation; there is no column or
    // expression to record.
    if (argument == nullptr) return;
    if (ContainsAggregates(argument)) RaiseSqlError("Aggregate functions cannot be nested");
    if (argument->NodeClass == enFIELD) {
      field.IsExpression = false;
      field.SourceTableAlias = argument->TableName;
      field.SetFieldName(argument->ColumnName);
      // Cleared after SetFieldName, so a calculated column does not go under its source column's
      // name. ParseSelectItem may still set a written name afterwards.
      field.ResultName.clear();
    } else {
      field.IsExpression = true;
      field.ExpressionText = text;
      HasExpressionColumns = true;
    }
  } else {
    if (ContainsAggregates(&tree)) RaiseSqlError("Aggregate functions cannot be used within expressions");
    field.IsExpression = true;
    field.ExpressionText = text;
    HasExpressionColumns = true;
  }
}

void TDataQuery::ParseInto() {
  // UNION members and nested SELECTS are refused here, so a statement has one result table at
  // most.
  if (Statement->MasterQuery != this) RaiseSqlError("The INTO clause can only be used with the master query");
  Next();  // INTO
  RequestLive = false;
  if (Keyword("MEMORY")) {
    Next();
    IntoMemory = true;
    // Emptied first, so that INTO MEMORY without a name leaves no earlier name behind.
    TargetTableName.clear();
    // The name is optional: FROM after MEMORY is the clause, not a table named FROM.
    if (Parser().TokenIsSymbolOrString() && !Keyword("FROM")) {
      TargetTableName = ToShortString(Parser().TokenAsString());
      Next();
    }
    return;
  }
  TargetTableName = ToShortString(ParseTableName("Result table name expected in INTO clause, instead found '"));
}

void TDataQuery::ParseUnion() {
  // An ORDER BY read before UNION would sort one member only; it belongs after the last SELECT.
  if (HasOrderBy) RaiseSqlError("You cannot use an ORDER BY clause within a UNIONed query");
  Next();  // UNION
  HasUnion = true;
  RequestLive = true;
  auto member = std::make_unique<TDataQuery>(Statement);
  // The plain pointer is taken before the move hands the member to the statement. From then on the
  // statement owns it, and UnionQuery only refers to it.
  TDataQuery* query = member.get();
  Statement->AddDataQuery(std::move(member));
  UnionQuery = query;
  query->RequestLive = true;
  // Kept per link: in A UNION ALL B UNION C, A has it set and B does not.
  UnionAll = Keyword("ALL");
  if (UnionAll) Next();
  // The member reads itself and any further UNION behind it before this returns, with this query
  // as its prior one.
  query->ParseQuery(false, true, this);
}

void TDataQuery::ParseWhere() {
  Next();  // WHERE
  HasWhere = true;
  WhereExpression = ParseWhereExpression();
}

TExpTokenTree TDataQuery::ParseJoinExpression() {
  std::string text;
  // The three condition clauses differ in what they admit. ON takes parameters but neither
  // aggregates nor nested SELECTs, WHERE adds nested SELECTs, and HAVING takes aggregates but no
  // parameters. The returned text is not used for any of them.
  return ParseEmbedded("JOIN clause", "JOIN clause is empty", 1, {pmAllowExtPredicates, pmAllowParameters}, text);
}

TExpTokenTree TDataQuery::ParseWhereExpression() {
  std::string text;
  return ParseEmbedded("WHERE clause", "WHERE clause is empty", 1,
                       {pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects}, text);
}

TExpTokenTree TDataQuery::ParseHavingExpression() {
  std::string text;
  return ParseEmbedded("HAVING clause", "HAVING clause is empty", 1, {pmAllowAggregates}, text);
}

// Fills in either a name or a number, never both, so the caller's other field keeps its initial
// value. For A.Name the first word is read as the field, then moves over to the alias when a dot
// follows.
void TDataQuery::ParseSortItem(std::string& fieldName, std::string& tableAlias, int16_t& fieldNumber,
                               std::string_view leadIn) {
  if (Parser().TokenIsSymbolOrString()) {
    fieldName = ToShortString(Parser().TokenAsString());
    Next();
    if (Parser().CheckToken('.')) {
      Next();
      tableAlias = fieldName;
      fieldName = ToShortString(Parser().TokenAsString());
      Next();
    }
  } else if (Parser().CheckToken(tkInteger)) {
    // The bound matches the 16-bit field, so 32768 is refused before the cast could change it.
    fieldNumber = static_cast<int16_t>(ParseInteger(leadIn, 0, std::numeric_limits<int16_t>::max()));
  } else {
    FailFound(leadIn);
  }
}

void TDataQuery::ParseGroupBy() {
  Next();  // GROUP
  ExpectKeyword("BY", "BY keyword expected after GROUP keyword, instead found '");
  Grouped = true;
  do {
    // From the second item on, this steps past the comma that kept the loop going. On the first
    // pass the list is still empty and the current token is already the item.
    if (!GroupByFields.empty()) Next();
    GroupByFields.push_back(std::make_unique<TGroupByField>(this));
    TGroupByField& item = *GroupByFields.back();
    ParseSortItem(item.FieldName, item.TableAlias, item.FieldNumber,
                  "Column name or column number expected in GROUP BY clause, instead found '");
  } while (Parser().CheckToken(','));
}

void TDataQuery::ParseHaving() {
  Next();  // HAVING
  HasHaving = true;
  HavingRequiresGroupBy = true;
  HavingExpression = ParseHavingExpression();
}

void TDataQuery::ParseOrderBy() {
  Next();  // ORDER
  ExpectKeyword("BY", "BY keyword expected after ORDER keyword, instead found '");
  HasOrderBy = true;
  do {
    if (!OrderByFields.empty()) Next();
    OrderByFields.push_back(std::make_unique<TOrderByField>(this));
    TOrderByField& item = *OrderByFields.back();
    ParseSortItem(item.FieldName, item.TableAlias, item.FieldNumber,
                  "Column name or column number expected in ORDER BY clause, instead found '");
    // ASC is merely consumed, as ascending is what an item has unless Descending is set.
    if (Keyword("ASC") || Keyword("ASCENDING")) {
      Next();
    } else if (Keyword("DESC") || Keyword("DESCENDING")) {
      item.Descending = true;
      Next();
    }
  } while (Parser().CheckToken(','));
  // Read once after the last item, so it holds for the whole list and cannot be given per column.
  if (Keyword("NOCASE")) {
    OrderByNoCase = true;
    Next();
  }
}

void TDataQuery::ParseTop() {
  Next();  // TOP
  // Bounded to what TopCount can hold: 2147483647 is accepted, one more is refused.
  TopCount = static_cast<int32_t>(ParseInteger("Integer value expected after TOP keyword, instead found '", 0,
                                               std::numeric_limits<int32_t>::max()));
}

void TDataQuery::ParseWithLocks() {
  Next();  // WITH
  ExpectKeyword("LOCKS", "LOCKS keyword expected after WITH keyword, instead found '");
  WithLocks = true;
}

// SORT is read only behind LANGUAGE, because a sort constant is checked against the language just
// set. The two Given flags keep OpenSourceTables from replacing these values with those of the
// first table.
void TDataQuery::ParseLanguage() {
  Next();  // LANGUAGE
  const std::string language = Parser().TokenAsString();
  if (!IsValidLanguageConstant(language)) {
    RaiseSqlError("Invalid language constant '" + language + "'" + " specified after LANGUAGE keyword");
  }
  LanguageID = ConvertLanguageConstantToID(language);
  LanguageGiven = true;
  Next();
  if (!Keyword("SORT")) return;
  Next();
  const std::string sort = Parser().TokenAsString();
  if (!IsValidSortConstant(LanguageID, sort)) {
    RaiseSqlError("Invalid sort constant '" + sort + "'" + " specified after SORT keyword");
  }
  SortID = static_cast<int16_t>(ConvertSortConstantToID(LanguageID, sort));
  SortGiven = true;
  Next();
}

void TDataQuery::ParseEncrypted() {
  Next();  // ENCRYPTED
  ExpectKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
  Password = ToShortString(Parser().TokenAsString());
  // An empty password switches encryption off, yet EncryptionGiven still records that the clause
  // was written.
  Encrypted = !Password.empty();
  EncryptionGiven = true;
  Next();
}

void TDataQuery::ParseNoJoinOptimize() {
  Next();  // NOJOINOPTIMIZE
  // FindNewDrivingTable then finds no candidate, so the joins are not reordered by table size.
  NoJoinOptimize = true;
}

// Each extension is optional and read once, in this order. In a plain SELECT, a TOP written after
// LANGUAGE is therefore not picked up and ends as an error in ParseTerm.
void TDataQuery::ParseSelectExtensions() {
  if (Keyword("TOP")) ParseTop();
  if (Keyword("WITH")) ParseWithLocks();
  if (Keyword("LANGUAGE")) ParseLanguage();
  if (Keyword("ENCRYPTED")) ParseEncrypted();
  if (Keyword("NOJOINOPTIMIZE")) ParseNoJoinOptimize();
}
