// The grammar of the expression language: eight levels from OR down to the operands.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/sql_services.h"
#include "db/support/string_functions.h"
#include "db/support/value_texts.h"
#include "platform/base/date_time.h"
#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

using kestrova::TExpTokenTree;

namespace {

// T alone sets the width of the stored value, so callers name it where deduction would pick
// another type, as with uint16_t for a boolean. The size is set before the copy, which writes
// sizeof(T) bytes.
template <class T>
void StoreValue(TExpToken& node, TDataType type, T value) {
  node.DataType = type;
  node.SetDataSize(sizeof(T));
  std::memcpy(node.ValueBuffer.get(), &value, sizeof(T));
}

// The data size counts the terminating zero: "abc" gives 4 and an empty text gives 1. The copy
// goes by length, so a zero character inside the text is kept.
void StoreText(TExpToken& node, const std::string& text) {
  node.DataType = dtString;
  node.SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(node.ValueBuffer.get(), text.c_str(), text.size() + 1);
}

}  // namespace

// Counts the public parse calls in progress. "?" nodes wait in FPendingParameters until the
// outermost call succeeds: a failed parse returns its nodes to the pool, and the statement must
// never hold a node that has gone back.
class TExpressionParser::TParseEntry {
 public:
  // The exception count is taken on entry, so the destructor can tell an exception raised during
  // this parse from one that was already in flight when it began.
  explicit TParseEntry(TExpressionParser& parser)
      : FParser(parser), FMark(parser.FPendingParameters.size()), FExceptions(std::uncaught_exceptions()) {
    ++FParser.FEntries;
  }
  // On failure only the parameters added since this entry are dropped. If an outer call had two
  // pending and a nested one adds a third and fails, the list goes back to two.
  ~TParseEntry() {
    --FParser.FEntries;
    if (std::uncaught_exceptions() > FExceptions) FParser.FPendingParameters.resize(FMark);
  }
  TParseEntry(const TParseEntry&) = delete;
  TParseEntry& operator=(const TParseEntry&) = delete;

  void Succeeded() {
    // The constructor has already counted this call, so 1 means the outermost one. A nested call
    // leaves its parameters pending, because the parse around it can still fail and free their
    // nodes.
    if (FParser.FEntries != 1) return;
    std::vector<TExpToken*> parameters = std::move(FParser.FPendingParameters);
    // The list must be empty again before the next parse, or the same nodes would be handed over
    // twice. Without an owner the pointers are just forgotten; the nodes stay in the tree.
    FParser.FPendingParameters.clear();
    if (FParser.Owner != nullptr) {
      for (TExpToken* parameter : parameters) FParser.Owner->AddParameter(parameter);
    }
  }

 private:
  TExpressionParser& FParser;
  std::size_t FMark;
  int FExceptions;
};

// Bounds the recursion: every nesting (parentheses, function arguments) passes the operand level.
class TExpressionParser::TNesting {
 public:
  explicit TNesting(TExpressionParser& parser) : FParser(parser) {
    if (++FParser.FNesting > kestrova::MaxExpressionDepth) {
      // A constructor that raises gets no destructor call, so the count is taken back here.
      // Otherwise each failure would lower the depth left to later parses.
      --FParser.FNesting;
      FParser.Fail("Expression is nested too deeply");
    }
  }
  ~TNesting() { --FParser.FNesting; }
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  TExpressionParser& FParser;
};

// Runs one level as a public call. The tree keeps its nodes until the final release, so an
// exception at any earlier step returns them to the pool; depths are cleared before the parameters
// reach the statement.
template <class TLevel>
TExpToken* TExpressionParser::Entry(TLevel level) {
  TParseEntry entry(*this);
  TExpTokenTree tree = level();
  ClearDepths(tree.get());
  entry.Succeeded();
  return tree.release();
}

TExpToken* TExpressionParser::ParseExpression1(TParseOptions o) { return Entry([&] { return Level1(o); }); }
TExpToken* TExpressionParser::ParseExpression2(TParseOptions o) { return Entry([&] { return Level2(o); }); }
TExpToken* TExpressionParser::ParseExpression3(TParseOptions o) { return Entry([&] { return Level3(o); }); }
TExpToken* TExpressionParser::ParseExpression4(TParseOptions o) { return Entry([&] { return Level4(o); }); }
TExpToken* TExpressionParser::ParseExpression5(TParseOptions o) { return Entry([&] { return Level5(o); }); }
TExpToken* TExpressionParser::ParseExpression6(TParseOptions o) { return Entry([&] { return Level6(o); }); }
TExpToken* TExpressionParser::ParseExpression7(TParseOptions o) { return Entry([&] { return Level7(o); }); }
TExpToken* TExpressionParser::ParseExpression8(TParseOptions o) { return Entry([&] { return Level8(o); }); }

TExpTokenTree TExpressionParser::NewNode(TExpNodeClass nodeClass, TExpOperator op, std::string_view text,
                                         TDataType type) {
  TExpTokenTree node = kestrova::NewExpToken();
  node->NodeClass = nodeClass;
  node->Operator = op;
  node->Text.assign(text);
  node->DataType = type;
  node->Depth = 1;
  return node;
}

// Left-associative chains are built by loops and never deepen the parser's own recursion, so
// TNesting does not see them; this check does. In A + B * 2 the product has depth 2 and the sum 3,
// and each further + adds one level.
void TExpressionParser::CheckDepth(TExpToken& node) {
  auto depthOf = [](const TExpToken* operand) {
    if (operand == nullptr) return 0;
    return std::max(operand->Depth, 1);
  };
  int32_t depth = std::max(depthOf(node.Left), depthOf(node.Right));
  for (const TExpToken* argument : node.Arguments) depth = std::max(depth, depthOf(argument));
  // The increment happens inside the test: a tree of exactly MaxExpressionDepth levels passes, and
  // one more level fails.
  if (++depth > kestrova::MaxExpressionDepth) Fail("Expression is nested too deeply");
  node.Depth = depth;
}

// Recursive: CheckDepth has bounded every tree the parser builds to MaxExpressionDepth levels.
void TExpressionParser::ClearDepths(TExpToken* node) {
  if (node == nullptr) return;
  node->Depth = 0;
  ClearDepths(node->Left);
  ClearDepths(node->Right);
  ClearDepths(node->Third);
  for (TExpToken* argument : node->Arguments) ClearDepths(argument);
}

// ---------------------------------------------------------------------------------------------
// Binary levels, each left-associative.

TExpTokenTree TExpressionParser::Level1(TParseOptions options) {
  // A lone number or quoted text before a comma or a closing parenthesis (a value of a VALUES
  // row, an argument) is its whole expression: no level between would take the token after it.
  if (LiteralEndsListItem()) return Level8(options);
  // Each turn makes the tree so far the left operand of a new node, so A OR B OR C becomes (A OR
  // B) OR C.
  TExpTokenTree left = Level2(options);
  while (CheckTokenSymbol("OR")) {
    // The operator's text is read before NextToken moves on, since TokenText shows only the
    // current token.
    TExpTokenTree node = NewNode(enBINARY, eoOR, TokenText(), dtBoolean);
    NextToken();
    // The node takes the left operand before the right one is parsed, so a syntax error on the
    // right frees both sides along with the node.
    node->Left = left.release();
    node->Right = Level2(options).release();
    CheckDepth(*node);
    left = std::move(node);
  }
  return left;
}

// The operands of OR come from here, which makes AND bind tighter: in A OR B AND C, Level1 reads
// A, and then this method returns B AND C as one operand.
TExpTokenTree TExpressionParser::Level2(TParseOptions options) {
  TExpTokenTree left = Level3(options);
  while (CheckTokenSymbol("AND")) {
    TExpTokenTree node = NewNode(enBINARY, eoAND, TokenText(), dtBoolean);
    NextToken();
    node->Left = left.release();
    node->Right = Level3(options).release();
    CheckDepth(*node);
    left = std::move(node);
  }
  return left;
}

TExpTokenTree TExpressionParser::Level3(TParseOptions options) {
  if (!CheckTokenSymbol("NOT")) return Level4(options);
  TExpTokenTree node = NewNode(enUNARY, eoNOT, TokenText(), dtBoolean);
  NextToken();
  // The operand is a whole comparison but not an AND: NOT A = B negates the comparison, and NOT A
  // AND B means (NOT A) AND B.
  node->Left = Level4(options).release();
  CheckDepth(*node);
  return node;
}

// Takes at most one comparison and does not loop. In A = B = C the second = stays the current
// token and is left to the caller.
TExpTokenTree TExpressionParser::Level4(TParseOptions options) {
  TExpTokenTree left = Level5(options);
  TExpOperator op = eoNOTDEFINED;
  std::string_view text;
  if (CheckToken('=')) {
    op = eoEQ;
    text = "=";
    NextToken();
  } else if (CheckToken('<')) {
    // The scanner yields < and > as single characters, so two-character operators are put together
    // here from two tokens, and blanks or comments may stand between them.
    NextToken();
    if (CheckToken('>') || CheckToken('=')) {
      op = CheckToken('>') ? eoNE : eoLE;
      // The node gets this fixed spelling with a blank in it however the source was written, so
      // code that compares Text must expect the blank.
      text = CheckToken('>') ? "< >" : "< =";
      NextToken();
    } else {
      op = eoLT;
      text = "<";
    }
  } else if (CheckToken('>')) {
    NextToken();
    if (CheckToken('=')) {
      op = eoGE;
      text = "> =";
      NextToken();
    } else {
      op = eoGT;
      text = ">";
    }
  } else if (CheckTokenSymbol("NOT") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") ||
             CheckTokenSymbol("IN") || CheckTokenSymbol("IS")) {
    if (!options.Contains(pmAllowExtPredicates)) {
      Fail("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");
    }
    return ParsePredicate(std::move(left), options);
  } else {
    // With no operator the operand goes up unwrapped, so a lone column or value passes through the
    // binary levels without gaining a node.
    return left;
  }
  TExpTokenTree node = NewNode(enBINARY, op, text, dtBoolean);
  node->Left = left.release();
  node->Right = Level5(options).release();
  CheckDepth(*node);
  return node;
}

// Entered with the current token on NOT, LIKE, BETWEEN, IN or IS, after the left operand has been
// read. The node's text is collected from the words as typed, joined by single blanks.
TExpTokenTree TExpressionParser::ParsePredicate(TExpTokenTree left, TParseOptions options) {
  std::string text;
  bool negated = false;
  if (CheckTokenSymbol("NOT")) {
    text = TokenAsString() + " ";
    negated = true;
    NextToken();
    // NOT in this position must be followed by one of these three words. IS takes its NOT after
    // itself, in the branch below.
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN")) {
      FailFound("Unknown or unexpected symbol '");
    }
  }
  text += TokenAsString();
  if (CheckTokenSymbol("IS")) {
    NextToken();
    // IS NULL becomes an ordinary comparison with a null constant on the right: eoEQ here, or eoNE
    // for IS NOT NULL. Code that handles eoEQ therefore also meets this form, marked by IsNull on
    // the right operand.
    TExpOperator op = eoEQ;
    if (CheckTokenSymbol("NOT")) {
      text += " " + TokenAsString();
      op = eoNE;
      NextToken();
    }
    if (!CheckTokenSymbol("NULL")) Fail("Unknown or unexpected symbol '" + TokenAsString() + "' found");
    text += " " + TokenAsString();
    NextToken();
    TExpTokenTree node = NewNode(enBINARY, op, text, dtBoolean);
    TExpTokenTree null = NewNode(enCONST, eoNOTDEFINED, "NULL");
    null->IsNull = true;
    node->Left = left.release();
    node->Right = null.release();
    CheckDepth(*node);
    return node;
  }
  if (CheckTokenSymbol("LIKE")) {
    NextToken();
    TExpTokenTree node = NewNode(enEXTBINARY, negated ? eoNOTLIKE : eoLIKE, text, dtBoolean);
    // Extended predicates keep their operands in Arguments, not in Left and Right: the tested
    // value comes first, then the pattern, the bounds or the list.
    node->Arguments.push_back(left.release());
    node->Arguments.push_back(Level5(options).release());
    CheckDepth(*node);
    return node;
  }
  if (CheckTokenSymbol("BETWEEN")) {
    NextToken();
    TExpTokenTree node = NewNode(enEXTBINARY, negated ? eoNOTBETWEEN : eoBETWEEN, text, dtBoolean);
    node->Arguments.push_back(left.release());
    // Bounds are read at Level5, which does not take AND. In X BETWEEN 1 AND 5 AND Y the first AND
    // separates the bounds, and the second is left for Level2.
    node->Arguments.push_back(Level5(options).release());
    ExpectSymbol("AND", negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                                : "Expected AND operator in BETWEEN operator, instead found '");
    node->Arguments.push_back(Level5(options).release());
    CheckDepth(*node);
    return node;
  }
  NextToken();  // IN
  Expect('(', negated ? "Expected left parentheses for NOT IN operator, instead found '"
                      : "Expected left parentheses for IN operator, instead found '");
  TExpTokenTree node = NewNode(enEXTBINARY, eoNOTDEFINED, text, dtBoolean);
  node->Arguments.push_back(left.release());
  // The token after the parenthesis decides the form. The operator is still undefined at this
  // point; each of the two methods sets its own.
  if (CheckTokenSymbol("SELECT")) return ParseSubSelect(std::move(node), options, negated);
  return ParseInList(std::move(node), options, negated);
}

TExpTokenTree TExpressionParser::ParseInList(TExpTokenTree node, TParseOptions options, bool negated) {
  node->Operator = negated ? eoNOTIN : eoIN;
  // The first value is read unconditionally, so an empty list fails as an unexpected ")" in
  // Level8. X IN (1, 2, 3) ends with four arguments, X being the first.
  node->Arguments.push_back(Level5(options).release());
  while (CheckToken(',')) {
    NextToken();
    node->Arguments.push_back(Level5(options).release());
  }
  Expect(')', negated ? "Expected right parentheses after NOT IN operator, instead found '"
                      : "Expected right parentheses after IN operator, instead found '");
  CheckDepth(*node);
  return node;
}

TExpTokenTree TExpressionParser::ParseSubSelect(TExpTokenTree node, TParseOptions options, bool negated) {
  if (!options.Contains(pmAllowSubSelects) || Owner == nullptr) Fail("Sub-select queries are not allowed");
  node->Operator = negated ? eoNOTSUBIN : eoSUBIN;
  TExpTokenTree tuple = NewNode(enTUPLE, eoNOTDEFINED, TokenAsString());
  std::unique_ptr<TDataQueryBase> created = Owner->CreateDataQuery();
  // The plain pointer is taken before ownership moves to the statement, because created is empty
  // afterwards. The tuple node refers to the query without owning it.
  TDataQueryBase* query = created.get();
  tuple->SubQuery = query;
  Owner->AddDataQuery(std::move(created));
  query->SetSubSelect(true);
  // The sub-select must leave the scanner on its closing parenthesis, which is checked after the
  // tuple has joined the node.
  query->ParseQuery(true, false, nullptr);
  node->Arguments.push_back(tuple.release());
  Expect(')', negated ? "Expected right parentheses for NOT IN operator, instead found '"
                      : "Expected right parentheses for IN operator, instead found '");
  CheckDepth(*node);
  return node;
}

// Reads sums and concatenations from left to right: A - B + C becomes (A - B) + C. Products arrive
// from Level6 as finished operands, so they bind tighter.
TExpTokenTree TExpressionParser::Level5(TParseOptions options) {
  TExpTokenTree left = Level6(options);
  for (;;) {
    TExpOperator op;
    std::string_view text;
    if (CheckToken('+') || CheckToken('-')) {
      op = CheckToken('+') ? eoADD : eoSUB;
      text = TokenText();
      NextToken();
    } else if (CheckToken('|')) {
      // A bar is scanned as a single character, so || arrives as two tokens, and a lone bar is an
      // error.
      NextToken();
      if (!CheckToken('|')) {
        FailFound(
            "Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
      }
      NextToken();
      // Concatenation shares its operator with addition; only the text "||" and the operand types
      // tell the two apart.
      op = eoADD;
      text = "||";
    } else {
      return left;
    }
    // The type is copied from the left operand alone, and it must be read before release empties
    // left on the next line.
    TExpTokenTree node = NewNode(enBINARY, op, text, left->DataType);
    node->Left = left.release();
    node->Right = Level6(options).release();
    CheckDepth(*node);
    left = std::move(node);
  }
}

TExpTokenTree TExpressionParser::Level6(TParseOptions options) {
  TExpTokenTree left = Level7(options);
  while (CheckToken('*') || CheckToken('/')) {
    // The operator and its text are both taken from the current token, so the node is made before
    // NextToken.
    TExpTokenTree node = NewNode(enBINARY, CheckToken('*') ? eoMUL : eoDIV, TokenText(), left->DataType);
    NextToken();
    node->Left = left.release();
    node->Right = Level7(options).release();
    CheckDepth(*node);
    left = std::move(node);
  }
  return left;
}

TExpTokenTree TExpressionParser::Level7(TParseOptions options) {
  if (!CheckToken('+') && !CheckToken('-')) return Level8(options);
  TExpTokenTree node = NewNode(enUNARY, CheckToken('+') ? eoPLUS : eoMINUS, TokenText());
  NextToken();
  // The sign applies to a single operand: -A * B is (-A) * B. Since Level6 also takes its right
  // operands through this level, A * -B needs no parentheses.
  node->Left = Level8(options).release();
  node->DataType = node->Left->DataType;
  CheckDepth(*node);
  return node;
}

// ---------------------------------------------------------------------------------------------
// Operands.

TExpTokenTree TExpressionParser::Level8(TParseOptions options) {
  const TNesting nesting(*this);
  switch (FTokenKind) {
    case tkInteger:
    case tkFloat:
      return ParseNumber();
    case tkCharacter:
      return ParseCharacter();
    case tkString:
    case tkDoubleString: {
      const std::string text = TokenAsString();
      NextToken();
      // A quoted text of either kind is a constant unless a "." follows, in which case it names a
      // table. The text was copied first because NextToken has moved the scanner on.
      if (CheckToken('.')) return ParseTableColumn(text, options);
      TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, text);
      StoreText(*node, text);
      // Quotes with nothing between them give a null constant, although its buffer still holds the
      // terminating zero.
      node->IsNull = text.empty();
      return node;
    }
    case tkSymbol:
      return ParseSymbol(options);
    case tkName: {
      const std::string name = TokenAsString();
      NextToken();
      if (CheckToken('.')) return ParseTableColumn(name, options);
      // A bracketed name is never a keyword or a constant, so [NULL] is a column called NULL.
      return MakeField(name);
    }
    case '*': {
      if (!options.Contains(pmAllowAllFields)) Fail("* (all columns) symbol is not allowed");
      NextToken();
      return MakeField("*");
    }
    case '?': {
      if (!options.Contains(pmAllowParameters)) Fail("Parameters are not allowed");
      TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, "?");
      node->IsParameter = true;
      NextToken();
      // The tree owns the node and this list only points to it. Nodes are added as they are
      // scanned, which gives the parameters their order in the text.
      FPendingParameters.push_back(node.get());
      return node;
    }
    case '(': {
      NextToken();
      // Parentheses start again from the lowest level with the same options and leave no node of
      // their own, so (A) and A give the same tree.
      TExpTokenTree inner = Level1(options);
      Expect(')', "Right parentheses expected, instead found '");
      return inner;
    }
    default:
      // The end of the text arrives here too, as when an operator has no right operand; the
      // message then quotes an empty token.
      Fail("Unknown or unexpected symbol '" + TokenAsString() + "' found");
  }
}

// Tries the narrowest type first: 2147483647 is stored in 32 bits, 2147483648 in 64, and an
// integer too long for 64 bits becomes a float.
TExpTokenTree TExpressionParser::ParseNumber() {
  const std::string_view text = TokenText();
  TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, text);
  int32_t integer = 0;
  int64_t large;
  double real;
  // An integer token is all digits; nine of them always fit 32 bits.
  if (FTokenKind == tkInteger && text.size() <= 9) {
    for (const char digit : text) integer = integer * 10 + (digit - '0');
    StoreValue(*node, dtInteger, integer);
  } else if (FTokenKind == tkInteger && TryStrToInt(text, integer)) {
    StoreValue(*node, dtInteger, integer);
  } else if (FTokenKind == tkInteger && TryStrToInt64(text, large)) {
    StoreValue(*node, dtLargeInt, large);
  } else if (TryStrToFloat(text, real)) {
    StoreValue(*node, dtFloat, real);
  } else {
    // The scanner passes shapes such as 1.2.3 as one number token, so malformed numbers are
    // rejected only here.
    Fail("Constant '" + std::string(text) + "' is not a valid number ");
  }
  NextToken();
  return node;
}

TExpTokenTree TExpressionParser::ParseCharacter() {
  const std::string digits = TokenAsString().substr(1);
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? std::string() : digits.substr(first);
  // Leading zeros are gone by now, so more than three digits always means too large, and stoi
  // never sees a number it cannot hold. #00065 gives 65; #1000 gives 256, the first value refused
  // below.
  const int value = significant.empty() ? 0 : significant.size() > 3 ? 256 : std::stoi(significant);
  if (digits.empty() || value > 255) Fail("Character constants (#) must be within the range of 0 to 255");
  TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, digits);
  StoreText(*node, std::string(1, static_cast<char>(value)));  // two bytes, even for #0
  NextToken();
  return node;
}

TExpTokenTree TExpressionParser::ParseSymbol(TParseOptions options) {
  // The view points into FExpression, which NextToken leaves unchanged, so the word can still be
  // used after the scanner has moved on.
  const std::string_view word = TokenText();
  if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
    TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, word);
    StoreValue<uint16_t>(*node, dtBoolean, CheckTokenSymbol("TRUE") ? 1 : 0);
    NextToken();
    return node;
  }
  if (CheckTokenSymbol("NULL")) {
    TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, word);
    node->IsNull = true;
    NextToken();
    return node;
  }
  if (CheckTokenSymbol("CURRENT_DATE")) return ParseCurrentMoment(dtDate, "CURRENT_DATE");
  if (CheckTokenSymbol("CURRENT_TIME")) return ParseCurrentMoment(dtTime, "CURRENT_TIME");
  if (CheckTokenSymbol("CURRENT_TIMESTAMP")) return ParseCurrentMoment(dtTimeStamp, "CURRENT_TIMESTAMP");
  // Functions are tried while the word is still the current token. Constants and the CURRENT_
  // words are matched earlier, so they win over a column of the same name.
  if (TExpTokenTree function = ParseFunction(options)) return function;
  NextToken();
  if (CheckToken('(')) Fail("Unknown or unexpected function '" + std::string(word) + "' found");
  if (CheckToken('.')) return ParseTableColumn(word, options);
  return MakeField(word);
}

TExpTokenTree TExpressionParser::ParseCurrentMoment(TDataType type, const char* keyword) {
  TExpTokenTree node = NewNode(enCONST, eoNOTDEFINED, TokenAsString());
  // The clock is read once, during the parse, and the result is stored as a constant; each
  // CURRENT_ word in a text takes its own reading.
  const TTimeStamp now = DateTimeToTimeStamp(Now());
  if (type == dtDate) {
    StoreValue<int32_t>(*node, dtDate, now.Date);
  } else if (type == dtTime) {
    StoreValue<int32_t>(*node, dtTime, now.Time);
  } else {
    StoreValue<double>(*node, dtTimeStamp, TimeStampToMSecs(now));
  }
  NextToken();
  // The empty parentheses are optional: CURRENT_DATE and CURRENT_DATE() give the same node.
  if (CheckToken('(')) {
    NextToken();
    Expect(')', std::string("Right parentheses expected after first ") + keyword +
                    " function parentheses, instead found '");
  }
  return node;
}

TExpTokenTree TExpressionParser::ParseTableColumn(std::string_view table, TParseOptions options) {
  NextToken();  // the "."
  std::string column;
  if (CheckToken('*')) {
    if (!options.Contains(pmAllowAllFields)) Fail("* (all columns) symbol is not allowed");
    column = "*";
  } else if (TokenIsSymbolOrString()) {
    column = TokenAsString();
  } else {
    FailFound("Symbol or string expression expected after table correlation name separator '.', instead found '");
  }
  NextToken();
  TExpTokenTree node = MakeField(column);
  // Replaces the bare column text set by MakeField with the qualified name as written. ColumnName
  // keeps the column alone, and TableName gets the table without path and extension.
  node->Text.assign(table).append(".").append(column);
  node->TableName = ToShortString(StripFilePathAndExtension(table, ".DAT"));
  return node;
}

TExpTokenTree TExpressionParser::MakeField(std::string_view name) {
  TExpTokenTree node = NewNode(enFIELD, eoNOTDEFINED, name);
  // ToShortString cuts a very long name in ColumnName, while Text keeps it whole.
  node->ColumnName = ToShortString(name);
  return node;
}
