// TExpressionParser: the scanner and the recursive-descent grammar of the engine's expression
// language (table filters and every expression of an SQL statement), building trees of pool
// nodes, with the built-in functions and the SQL data-type keywords. One parser per cursor or
// query statement, used by that owner's thread. The memory tables' filter parser
// (platform/data/expr_parser.h) is a different language with a different tree format and stays
// apart from this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/qorvexcn.h"

class TQueryStatementBase;

class TExpressionParser {
 public:
  // Token kinds: a class number 0 to 7, or else the code of the single character read.
  static constexpr uint8_t tkEndOfText = 0;
  static constexpr uint8_t tkSymbol = 1;        // identifier; keywords are identifiers
  static constexpr uint8_t tkName = 2;          // [name]
  static constexpr uint8_t tkString = 3;        // 'text'
  static constexpr uint8_t tkDoubleString = 4;  // "text"
  static constexpr uint8_t tkCharacter = 5;     // #65
  static constexpr uint8_t tkInteger = 6;
  static constexpr uint8_t tkFloat = 7;

  // owner: the query statement whose parser this is, or nullptr for a table cursor's. Sub-selects
  // and the parameter list need a statement.
  explicit TExpressionParser(TQueryStatementBase* owner = nullptr);
  virtual ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // ---- Scanner ----
  void FreeExpression();
  // Takes a private copy of the text up to its first zero byte; the caller then calls NextToken.
  void SetExpression(std::string_view text);
  // Reads the next token and returns its kind. Raises the parse error for a quoted string, a
  // bracketed name or a comment that the text ends inside.
  uint8_t NextToken();
  uint8_t GetTokenKind() const { return FTokenKind; }
  // The offset of the current token's first character, from 0.
  int32_t GetCurPos() const { return static_cast<int32_t>(FTokenStart); }
  void SkipBlanks();
  void SkipComments();
  // The current token's text: without the delimiters of names and strings, doubled quotes made
  // single.
  std::string TokenAsString() const;
  // The current token's text as it stands in the expression: what TokenAsString gives for a
  // token without delimiters or quotes (an identifier, a number, a single character). It stays
  // valid until the next SetExpression.
  std::string_view TokenText() const {
    return std::string_view(FExpression).substr(FTokenStart, FCurrentPos - FTokenStart);
  }
  bool TokenIsSymbolOrString() const { return FTokenKind >= tkSymbol && FTokenKind <= tkDoubleString; }
  bool TokenIsString() const { return FTokenKind == tkString || FTokenKind == tkDoubleString; }
  bool CheckToken(uint8_t kind) const { return FTokenKind == kind; }
  // An identifier, or a quoted string, whose text equals word ignoring case. An identifier holds
  // no quotes, so its text is compared where it stands.
  bool CheckTokenSymbol(std::string_view word) const {
    return FTokenKind == tkSymbol && FCurrentPos - FTokenStart == word.size() && TokenTextIs(word);
  }
  bool CheckTokenString(std::string_view word) const;
  void MarkExpressionLiteral();
  // The source text from the mark to the end of the previous token, without line breaks.
  std::string ExpressionAsString() const;

  // Raises the parser's error: ErrorCode, the database and table contexts, the message (cut to
  // 255 characters) as the extra text.
  [[noreturn]] void RaiseParseError(const std::string& message) const;

  // ---- Grammar ----
  // Each parses from the current token and returns the root of a new tree, which the caller owns
  // (FreeExpressionTokens); the current token is then the first one that does not continue the
  // expression. A syntax error raises the parse error and returns every node taken. "?" nodes
  // reach the owner's parameter list, in the order of the text, once the outermost parse call
  // has succeeded.
  TExpToken* ParseExpression1(TParseOptions options);  // OR
  TExpToken* ParseExpression2(TParseOptions options);  // AND
  TExpToken* ParseExpression3(TParseOptions options);  // NOT
  TExpToken* ParseExpression4(TParseOptions options);  // comparisons and predicates
  TExpToken* ParseExpression5(TParseOptions options);  // + - ||
  TExpToken* ParseExpression6(TParseOptions options);  // * /
  TExpToken* ParseExpression7(TParseOptions options);  // signs
  TExpToken* ParseExpression8(TParseOptions options);  // operands
  // Reads an SQL data type into node: DataType, SubType, and its size and scale arguments as
  // argument nodes 1 and 2. With optional true a token that is no type keyword changes nothing.
  void ParseDataTypeExpression(TExpToken& node, TParseOptions options, bool optional);

  TQueryStatementBase* Owner;
  uint16_t ErrorCode = 0;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ContextName;

 private:
  class TParseEntry;
  class TNesting;

  template <class TLevel>
  TExpToken* Entry(TLevel level);

  kestrova::TExpTokenTree Level1(TParseOptions options);
  kestrova::TExpTokenTree Level2(TParseOptions options);
  kestrova::TExpTokenTree Level3(TParseOptions options);
  kestrova::TExpTokenTree Level4(TParseOptions options);
  kestrova::TExpTokenTree Level5(TParseOptions options);
  kestrova::TExpTokenTree Level6(TParseOptions options);
  kestrova::TExpTokenTree Level7(TParseOptions options);
  kestrova::TExpTokenTree Level8(TParseOptions options);
  kestrova::TExpTokenTree ParsePredicate(kestrova::TExpTokenTree left, TParseOptions options);
  kestrova::TExpTokenTree ParseInList(kestrova::TExpTokenTree node, TParseOptions options, bool negated);
  kestrova::TExpTokenTree ParseSubSelect(kestrova::TExpTokenTree node, TParseOptions options, bool negated);
  kestrova::TExpTokenTree ParseNumber();
  kestrova::TExpTokenTree ParseCharacter();
  kestrova::TExpTokenTree ParseSymbol(TParseOptions options);
  kestrova::TExpTokenTree ParseCurrentMoment(TDataType type, const char* keyword);
  kestrova::TExpTokenTree ParseTableColumn(std::string_view table, TParseOptions options);
  kestrova::TExpTokenTree MakeField(std::string_view name);
  // Built-in functions (expression_functions.cpp): a function node when the current identifier
  // is a function keyword, else nullptr.
  kestrova::TExpTokenTree ParseFunction(TParseOptions options);
  kestrova::TExpTokenTree ParseAggregate(TExpOperator op, TParseOptions options);

  bool TokenTextIs(std::string_view word) const;
  // Whether the current token is a number or a quoted text and the next one a comma or a closing
  // parenthesis; looks past blanks only, so a comment between answers false.
  bool LiteralEndsListItem() const;

  // A new node with its class, operator, text and type, counted as one level deep.
  kestrova::TExpTokenTree NewNode(TExpNodeClass nodeClass, TExpOperator op, std::string_view text,
                                  TDataType type = dtUnknown);
  // Records the node's depth from its operands; raises when the tree grows too deep. While a
  // parse runs, a node's Depth field holds its depth in the tree being built (0 counts as 1);
  // ClearDepths gives a finished tree back with every Depth 0, as a new node has it.
  void CheckDepth(TExpToken& node);
  void ClearDepths(TExpToken* node);
  // Requires the current token to be kind, then reads the next one; else raises start + token.
  void Expect(uint8_t kind, std::string_view start);
  void ExpectSymbol(std::string_view word, std::string_view start);
  // Raises message + " in " + ContextName.
  [[noreturn]] void Fail(const std::string& message) const;
  // Raises start + the current token + "'" + " in " + ContextName.
  [[noreturn]] void FailFound(std::string_view start) const;
  [[noreturn]] void FailUnterminated(const char* what, std::size_t contentStart);

  std::string FExpression;  // the private copy; FExpression[size] is the terminating zero
  bool FHasExpression = false;
  std::size_t FCurrentPos = 0;
  std::size_t FTokenStart = 0;
  uint8_t FTokenKind = tkEndOfText;
  std::size_t FTokenEnd = 0;
  std::size_t FLiteralMark = 0;
  bool FHasLiteralMark = false;
  std::size_t FPreviousTokenEnd = 0;
  bool FHasPreviousTokenEnd = false;

  int32_t FNesting = 0;
  int32_t FEntries = 0;
  std::vector<TExpToken*> FPendingParameters;
};
