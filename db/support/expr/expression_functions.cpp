// The built-in functions of the expression language: their syntax, node shapes and messages.
#include "db/support/expr/expression_functions.h"

#include <array>

#include "db/support/expr/expression_parser.h"
#include "platform/base/text.h"

using kestrova::TExpTokenTree;

namespace {

// How a function's arguments are written.
enum class TSyntax {
  // In these forms expr is read by Level5, operand by Level8 and condition by Level1. A new form
  // also needs its own case in ParseFunction's switch.
  One,          // KEYWORD ( expr )
  OneOperand,   // KEYWORD ( operand )
  Substring,    // ( expr FROM expr [FOR expr] )
  Replace,      // ( expr WITH expr IN expr )
  InPair,       // ( expr IN expr )
  InOperand,    // ( expr IN operand )
  Cast,         // ( expr AS data type )
  Trim,         // ( LEADING|TRAILING|BOTH operand FROM expr )
  Extract,      // ( part FROM expr )
  Round,        // ( expr [TO operand] )
  If,           // ( condition THEN|, expr ELSE|, expr )
  Coalesce,     // ( expr {, expr} )
};

struct TFunction {
  std::string_view Keyword;
  // For TRIM and EXTRACT this is only a starting value: the keyword read inside the parentheses
  // replaces it.
  TExpOperator Operator;
  TSyntax Syntax;
  TDataType DataType;  // set by the parser; dtUnknown leaves it to verification
};

// A function whose syntax already has a form needs just a row here. Keywords must stay unique,
// because the search in ParseFunction runs through the whole table and keeps the last match.
constexpr std::array Functions{
    TFunction{"LOWER", eoLOWER, TSyntax::One, dtString},
    TFunction{"UPPER", eoUPPER, TSyntax::One, dtString},
    TFunction{"LENGTH", eoLENGTH, TSyntax::One, dtInteger},
    TFunction{"SUBSTRING", eoSUBSTRING, TSyntax::Substring, dtString},
    TFunction{"REPLACE", eoREPLACE, TSyntax::Replace, dtString},
    TFunction{"POS", eoPOS, TSyntax::InPair, dtInteger},
    TFunction{"OCCURS", eoOCCURS, TSyntax::InPair, dtInteger},
    TFunction{"CAST", eoCAST, TSyntax::Cast, dtUnknown},
    TFunction{"TRIM", eoTRIMBOTH, TSyntax::Trim, dtString},
    TFunction{"EXTRACT", eoEXTRACTYEAR, TSyntax::Extract, dtInteger},
    TFunction{"ABS", eoABS, TSyntax::One, dtUnknown},
    TFunction{"ROUND", eoROUND, TSyntax::Round, dtUnknown},
    TFunction{"IF", eoIF, TSyntax::If, dtUnknown},
    TFunction{"IFNULL", eoIFNULL, TSyntax::If, dtUnknown},
    TFunction{"COALESCE", eoCOALESCE, TSyntax::Coalesce, dtUnknown},
    TFunction{"TEXTSEARCH", eoTEXTSEARCH, TSyntax::InOperand, dtBoolean},
    TFunction{"TEXTOCCURS", eoTEXTOCCURS, TSyntax::InOperand, dtWord},
    TFunction{"LASTAUTOINC", eoLASTAUTOINC, TSyntax::OneOperand, dtInteger},
    TFunction{"IDENT_CURRENT", eoIDENTCURRENT, TSyntax::OneOperand, dtInteger},
};

struct TNamedOperator {
  std::string_view Name;
  TExpOperator Operator;
};

// Kept apart from Functions because aggregates need the caller's permission. ParseFunction looks
// here first, so a name in both tables would be taken as an aggregate.
constexpr std::array Aggregates{TNamedOperator{"SUM", eoSUM}, TNamedOperator{"RUNSUM", eoRUNSUM},
                                TNamedOperator{"AVG", eoAVG}, TNamedOperator{"MIN", eoMIN},
                                TNamedOperator{"MAX", eoMAX}, TNamedOperator{"COUNT", eoCOUNT}};

// The message for an unknown part in ParseFunction spells these names out by hand, so a part added
// here must be added there too.
constexpr std::array ExtractParts{
    TNamedOperator{"YEAR", eoEXTRACTYEAR},       TNamedOperator{"MONTH", eoEXTRACTMONTH},
    TNamedOperator{"WEEK", eoEXTRACTWEEK},       TNamedOperator{"DAY", eoEXTRACTDAY},
    TNamedOperator{"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, TNamedOperator{"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    TNamedOperator{"HOUR", eoEXTRACTHOUR},       TNamedOperator{"MINUTE", eoEXTRACTMINUTE},
    TNamedOperator{"SECOND", eoEXTRACTSECOND}};

constexpr std::array TrimModes{TNamedOperator{"LEADING", eoTRIMLEADING}, TNamedOperator{"TRAILING", eoTRIMTRAILING},
                               TNamedOperator{"BOTH", eoTRIMBOTH}};

}  // namespace

// Ignores case and returns eoNOTDEFINED for any other name, which ParseFunction takes as the sign
// to go on to the Functions table.
TExpOperator GetOperatorForAggregate(std::string_view name) {
  for (const TNamedOperator& aggregate : Aggregates) {
    if (name.size() == aggregate.Name.size() && SameText(name, aggregate.Name)) return aggregate.Operator;
  }
  return eoNOTDEFINED;
}

// Only UPPER counts, whatever its argument is; LOWER and a null node give false.
bool IsCaseInsensitiveToken(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFUNC && node->Operator == eoUPPER;
}

// Accepts LOWER as well as UPPER, but only directly over a column: UPPER(Name) gives true, while
// UPPER(LOWER(Name)) gives false because the argument is itself an enFUNC node.
bool IsCaseInsensitiveField(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFUNC && (node->Operator == eoUPPER || node->Operator == eoLOWER) &&
         node->Arguments.size() == 1 && node->Arguments[0] != nullptr && node->Arguments[0]->NodeClass == enFIELD;
}

bool IsTextSearchFunc(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFUNC && node->Operator == eoTEXTSEARCH;
}

// Entered with the aggregate's name as the current token and left with the token after the right
// parenthesis. Takes exactly one argument.
TExpTokenTree TExpressionParser::ParseAggregate(TExpOperator op, TParseOptions options) {
  if (!options.Contains(pmAllowAggregates)) Fail("Aggregate functions are not allowed");
  // Copied before NextToken moves on, since the messages below still need the name once the
  // current token is another one.
  const std::string name(TokenText());
  TExpTokenTree node = NewNode(enFUNC, op, name);
  NextToken();
  if (!CheckToken('(')) {
    Fail("Left parentheses expected after aggregate function '" + name + "', instead found '" + TokenAsString() + "'");
  }
  NextToken();
  // The node's argument list holds plain pointers, so release hands the parsed tree over to the
  // node.
  node->Arguments.push_back(Level5(options).release());
  if (!CheckToken(')')) {
    Fail("Right parentheses expected after aggregate " + name + " function argument, instead found '" +
         TokenAsString() + "'");
  }
  NextToken();
  CheckDepth(*node);
  return node;
}

// Returns null without consuming a token when the current one is not a symbol or names no
// function, so the caller can still read it as something else. Once a name matches, there is no
// way back: LENGTH not followed by a left parenthesis is an error, not a null result.
TExpTokenTree TExpressionParser::ParseFunction(TParseOptions options) {
  if (FTokenKind != tkSymbol) return nullptr;
  const std::string_view word = TokenText();
  if (const TExpOperator aggregate = GetOperatorForAggregate(word); aggregate != eoNOTDEFINED) {
    return ParseAggregate(aggregate, options);
  }
  const TFunction* function = nullptr;
  for (const TFunction& candidate : Functions) {
    if (word.size() == candidate.Keyword.size() && SameText(word, candidate.Keyword)) function = &candidate;
  }
  if (function == nullptr) return nullptr;
  // Messages use the table's spelling, while the node gets the word as typed: for length(x) they
  // say LENGTH. The word is a view of the current token, so its last use comes before NextToken.
  const std::string keyword(function->Keyword);
  TExpTokenTree node = NewNode(enFUNC, function->Operator, word, function->DataType);
  NextToken();
  Expect('(', "Left parentheses expected after " + keyword + " keyword, instead found '");
  auto argument = [&node](TExpTokenTree parsed) { node->Arguments.push_back(parsed.release()); };
  const std::string oneArgument = "Right parentheses expected after " + keyword + " function argument, instead found '";
  // The default wording, replaced below by the forms whose message differs; the common Expect
  // after the switch uses whichever is left here.
  std::string closing = "Right parentheses expected after " + keyword + " function arguments, instead found '";
  switch (function->Syntax) {
    case TSyntax::One:
      argument(Level5(options));
      closing = oneArgument;
      break;
    case TSyntax::OneOperand:
      argument(Level8(options));
      closing = oneArgument;
      break;
    case TSyntax::Substring:
      argument(Level5(options));
      ExpectSymbol("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
      argument(Level5(options));
      // FOR is optional, so the number of arguments, two or three, tells the two forms apart.
      if (CheckTokenSymbol("FOR")) {
        NextToken();
        argument(Level5(options));
      }
      break;
    // Arguments keep the written order: REPLACE('a' WITH 'b' IN Name) stores 'a', 'b', Name, so
    // the text worked on comes last.
    case TSyntax::Replace:
      argument(Level5(options));
      ExpectSymbol("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
      argument(Level5(options));
      ExpectSymbol("IN", "IN keyword expected after second REPLACE function argument, instead found '");
      argument(Level5(options));
      break;
    case TSyntax::InPair:
    case TSyntax::InOperand:
      argument(Level5(options));
      ExpectSymbol("IN", "IN keyword expected after first " + keyword + " function argument, instead found '");
      argument(function->Syntax == TSyntax::InPair ? Level5(options) : Level8(options));
      if (function->Syntax == TSyntax::InOperand) closing = oneArgument;
      break;
    case TSyntax::Cast:
      argument(Level5(options));
      ExpectSymbol("AS", "AS keyword expected after first CAST function argument, instead found '");
      // The target type is read into the node itself, not added as an argument, so a CAST node has
      // one argument.
      ParseDataTypeExpression(*node, options, false);
      break;
    case TSyntax::Trim: {
      const TNamedOperator* mode = nullptr;
      for (const TNamedOperator& candidate : TrimModes) {
        if (CheckTokenSymbol(candidate.Name)) mode = &candidate;
      }
      // FailFound must not return, because mode is dereferenced on the next line.
      if (mode == nullptr) FailFound("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
      node->Operator = mode->Operator;
      NextToken();
      // The operand before FROM becomes Arguments[0] and the expression after it Arguments[1].
      argument(Level8(options));
      ExpectSymbol("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
      argument(Level5(options));
      break;
    }
    case TSyntax::Extract: {
      const TNamedOperator* part = nullptr;
      for (const TNamedOperator& candidate : ExtractParts) {
        if (CheckTokenSymbol(candidate.Name)) part = &candidate;
      }
      if (part == nullptr) {
        FailFound(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
            "keyword, instead found '");
      }
      // The part lives on only as the operator: EXTRACT(MONTH FROM D) becomes eoEXTRACTMONTH with
      // D as its single argument.
      node->Operator = part->Operator;
      NextToken();
      ExpectSymbol("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
      argument(Level5(options));
      break;
    }
    case TSyntax::Round: {
      TExpTokenTree value = Level5(options);
      // The result takes the type, size and scale of the value being rounded. They must be copied
      // before the move below, which leaves value empty.
      node->DataType = value->DataType;
      node->SetDataSize(value->DataSize);
      node->Scale = value->Scale;
      argument(std::move(value));
      if (CheckTokenSymbol("TO")) {
        NextToken();
        argument(Level8(options));
      }
      break;
    }
    case TSyntax::If: {
      // A copy, so that the predicates allowed in IF's condition do not become allowed in its two
      // result expressions. IFNULL shares this form but keeps the caller's options.
      TParseOptions conditionOptions = options;
      if (function->Operator == eoIF) conditionOptions.Include(pmAllowExtPredicates);
      argument(Level1(conditionOptions));
      // Keyword and comma are accepted independently at each place, so IF(A THEN B, C) parses like
      // IF(A, B, C).
      if (!CheckTokenSymbol("THEN") && !CheckToken(',')) {
        FailFound("THEN keyword or comma expected after first " + keyword + " function argument, instead found '");
      }
      NextToken();
      argument(Level5(options));
      if (!CheckTokenSymbol("ELSE") && !CheckToken(',')) {
        FailFound("ELSE keyword or comma expected after second " + keyword + " function argument, instead found '");
      }
      NextToken();
      argument(Level5(options));
      break;
    }
    // One argument is enough; COALESCE(A, B, C) goes through the loop twice.
    case TSyntax::Coalesce:
      argument(Level5(options));
      while (CheckToken(',')) {
        NextToken();
        argument(Level5(options));
      }
      closing = "Expected right parentheses after COALESCE expression arguments, instead found '";
      break;
  }
  Expect(')', closing);
  // Done last, when all arguments are attached and the node has its full depth.
  CheckDepth(*node);
  return node;
}
