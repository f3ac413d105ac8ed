// The SQL data-type keywords: CAST targets and the column types of table statements.
#include <array>

#include "db/support/expr/expression_parser.h"

namespace {

// What follows a data-type keyword.
enum class TTypeArguments {
  None,
  PrecisionScale,  // optional ( precision [, scale] )
  Length,          // required ( length )
  Blob,            // optional ( block size , BLOB type )
};

// A row drives the whole parse of a type, so synonyms such as INT and INTEGER differ in the
// keyword alone. SubType counts just where SetsSubType is true; elsewhere the node keeps the
// subtype it had.
struct TTypeKeyword {
  const char* Keyword;
  TDataType DataType;
  bool SetsSubType;
  TDataSubType SubType;
  TTypeArguments Arguments;
};

constexpr std::array TypeKeywords{
    TTypeKeyword{"SMALLINT", dtSmallInt, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"WORD", dtWord, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"INTEGER", dtInteger, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"INT", dtInteger, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"LARGEINT", dtLargeInt, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"AUTOINC", dtInteger, true, sbAutoInc, TTypeArguments::None},
    TTypeKeyword{"DECIMAL", dtBCD, false, sbNone, TTypeArguments::PrecisionScale},
    TTypeKeyword{"NUMERIC", dtBCD, false, sbNone, TTypeArguments::PrecisionScale},
    TTypeKeyword{"FLOAT", dtFloat, false, sbNone, TTypeArguments::PrecisionScale},
    TTypeKeyword{"MONEY", dtFloat, true, sbMoney, TTypeArguments::None},
    TTypeKeyword{"CHARACTER", dtString, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"CHAR", dtString, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"VARCHAR", dtString, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"BYTES", dtBytes, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"VARBYTES", dtBytes, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"BINARY", dtBytes, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"VARBINARY", dtBytes, false, sbNone, TTypeArguments::Length},
    TTypeKeyword{"DATE", dtDate, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"TIME", dtTime, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"TIMESTAMP", dtTimeStamp, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"BOOLEAN", dtBoolean, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"BOOL", dtBoolean, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"BIT", dtBoolean, false, sbNone, TTypeArguments::None},
    TTypeKeyword{"BLOB", dtBlob, true, sbBinary, TTypeArguments::Blob},
    TTypeKeyword{"LONGVARBINARY", dtBlob, true, sbBinary, TTypeArguments::None},
    TTypeKeyword{"LONGVARCHAR", dtBlob, true, sbMemo, TTypeArguments::None},
    TTypeKeyword{"MEMO", dtBlob, true, sbMemo, TTypeArguments::None},
    TTypeKeyword{"GRAPHIC", dtBlob, true, sbGraphic, TTypeArguments::None},
};

}  // namespace

// Reads the type keyword, then the arguments its table row calls for, straight into node. A
// length, precision or block size goes to argument 1, a scale or BLOB type to argument 2; argument
// 0 stays free for the value, which the evaluation of CAST reads there. With optional set, a token
// that is no type keyword returns before node is touched.
void TExpressionParser::ParseDataTypeExpression(TExpToken& node, TParseOptions options, bool optional) {
  const TTypeKeyword* type = nullptr;
  for (const TTypeKeyword& candidate : TypeKeywords) {
    if (CheckTokenSymbol(candidate.Keyword)) type = &candidate;
  }
  if (type == nullptr) {
    if (optional) return;
    FailFound("SQL data type keyword expected, instead found '");
  }
  const std::string keyword = type->Keyword;
  node.DataType = type->DataType;
  if (type->SetsSubType) node.SubType = type->SubType;
  NextToken();
  // A node read twice (a column definition parsed again) gives its old arguments back. Outside a
  // parse call (a column definition) no caller clears the argument's depths.
  auto argument = [&](int32_t index) {
    // The new argument is parsed before the old one is looked up, so an error raised in Level8
    // leaves node with its old argument whole. The old tree is freed after its replacement is in
    // place, so node does not point to a freed tree in between.
    kestrova::TExpTokenTree parsed = Level8(options);
    if (FEntries == 0) ClearDepths(parsed.get());
    TExpToken* previous = node.GetArgumentExpToken(index);
    node.SetArgumentExpToken(index, parsed.release());
    FreeExpressionTokens(previous);
  };
  const std::string closing = "Right parentheses expected after " + keyword + " data type arguments, instead found '";
  switch (type->Arguments) {
    case TTypeArguments::None:
      return;
    case TTypeArguments::PrecisionScale:
      // Without a parenthesis the type stands alone and the current token is left for the caller.
      // DECIMAL(10, 2) stores 10 as argument 1 and 2 as argument 2.
      if (!CheckToken('(')) return;
      NextToken();
      argument(1);
      if (CheckToken(',')) {
        NextToken();
        // For DECIMAL(10) the parenthesis is just tested here, not taken: the Expect after the
        // switch takes it for each form with arguments.
        argument(2);
      } else if (!CheckToken(')')) {
        FailFound("Comma expected after first " + keyword + " argument, instead found '");
      }
      break;
    case TTypeArguments::Length:
      Expect('(', "Left parentheses expected after " + keyword + " data type, instead found '");
      argument(1);
      break;
    case TTypeArguments::Blob:
      if (!CheckToken('(')) return;
      // With arguments the sbBinary set from the table row is dropped, since the BLOB type is then
      // given by argument 2.
      node.SubType = sbNone;
      NextToken();
      argument(1);
      // Once the parenthesis is open both arguments are required: BLOB(4096) stops here with the
      // comma message.
      Expect(',', "Comma expected after first BLOB argument, instead found '");
      argument(2);
      break;
  }
  // Reached just by the forms that opened a parenthesis; the others have returned from the switch.
  Expect(')', closing);
}
