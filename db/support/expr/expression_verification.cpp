/*
 * Checks a parsed expression tree and writes types, sizes and parent links into its nodes. Verify
 * records the parent, lets a quoted text become a column where that is allowed, and then
 * dispatches on the node class; operands are verified first, because a node's type is computed
 * from theirs. TVerification hands the caller's callback, names and switches down the recursion
 * unchanged. An error leaves through RaiseError at the first mismatch, so a failed tree may be
 * partly rewritten. Helpers at the end wrap Boolean values as comparisons and search trees for
 * operators, fields and aggregates.
 */
#include "db/support/expr/expression_verification.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/expression_functions.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expression_type_rules.h"
#include "db/support/expr/stored_values.h"
#include "db/support/sql_services.h"
#include "db/support/user_formats.h"
#include "platform/base/text.h"

using kestrova::StoredText;
using kestrova::StoredValue;

namespace {

// What one verification walk carries down the tree.
struct TVerification {
  // The strings are held by reference, so the record must not outlive the call whose parameters it
  // was built from.
  uint16_t Code;
  const std::string& Database;
  const std::string& Table;
  const std::string& Context;
  intptr_t UserData;
  pVerifyFieldCallback Callback;
  bool TransformBooleans;
  // Null is allowed: VerifyTableFunction then creates no source table.
  TDataQueryBase* Query;

  [[noreturn]] void Fail(const std::string& message) const {
    RaiseError(Code, {}, {}, Database, Table, {}, {}, ToShortString(message));
  }
  // The message followed by " in " and the context.
  [[noreturn]] void FailIn(const std::string& message) const { Fail(message + " in " + Context); }
};

const char* KindOf(const TExpToken& node) {
  switch (node.NodeClass) {
    case enUNARY:
    case enBINARY:
      return "expression";
    case enFIELD:
      return "column";
    case enCONST:
      return "constant";
    case enFUNC:
      return "function";
    // Other classes, such as a sub-select, have no word of their own in the mismatch messages.
    default:
      return "";
  }
}

bool IsNumericType(TDataType t) {
  return t == dtSmallInt || t == dtWord || t == dtInteger || t == dtLargeInt || t == dtFloat || t == dtBCD;
}
bool IsTemporal(TDataType t) { return t == dtDate || t == dtTime || t == dtTimeStamp; }
bool IsStringOrMemo(const TExpToken& node) { return kestrova::IsTextValue(node); }
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

// The defaults matter: a call that names just type and size also clears the subtype and scale the
// node had before.
void SetType(TExpToken& node, TDataType type, int32_t size, TDataSubType subType = sbNone, uint8_t scale = 0) {
  node.DataType = type;
  node.SubType = subType;
  node.SetDataSize(size);
  node.Scale = scale;
}

void TakeType(TExpToken& node, const TExpToken& from) {
  SetType(node, from.DataType, from.DataSize, from.SubType, from.Scale);
}

// The memo rule: a function of a memo argument yields a memo, else the string the parser gave it.
void TakeTextType(TExpToken& node, const TExpToken& argument) {
  // A string argument changes nothing but the size, so the node's type must already be the text
  // type set before verification.
  if (argument.DataType == dtBlob) {
    node.DataType = dtBlob;
    node.SubType = sbMemo;
  }
  node.SetDataSize(argument.DataSize);
}

// Turns a bare Boolean value used as a condition into "value = True". A condition is the root or
// an operand of NOT, AND or OR: in "Active AND Age > 3" the column Active is wrapped, in "Active =
// True" it is not. Verifying the tree again wraps nothing twice, because the value's parent is
// then the "=" node.
void ApplyBooleanTransform(TExpToken& node, const TVerification& v) {
  if (!v.TransformBooleans || node.DataType != dtBoolean) return;
  const TExpToken* parent = node.Parent;
  if (parent == nullptr || parent->Operator == eoNOT || parent->Operator == eoAND || parent->Operator == eoOR) {
    TransformBooleanExpression(node);
  }
}

// A quoted text that was taken for a column goes back to being the text.
void RevertQuotedColumn(TExpToken& node) {
  // Restores the type that ResolveQuotedName saved in the Constant fields, so it may be used just
  // on nodes that went through there.
  node.NodeClass = enCONST;
  node.ColumnName.clear();
  node.QuotedColumn = false;
  node.DataType = node.ConstantDataType;
  node.SubType = node.ConstantSubType;
  node.DataSize = static_cast<int32_t>(node.ConstantDataSize);
  node.Scale = node.ConstantScale;
}

// A text may stand for a column only as an operand of a comparison or a predicate: a lone value
// ("SET Status = 'Closed'", the branches of IF) always stays the text written.
bool MayNameAColumn(const TExpToken* parent) {
  return parent != nullptr && ((parent->NodeClass == enBINARY && IsComparison(parent->Operator)) ||
                               parent->NodeClass == enEXTBINARY);
}

// Tries a string constant as a column name by asking the callback. The parent link must be set
// before the call, since MayNameAColumn decides by it. Parameters are left alone, as their text is
// a value and not something written in the statement.
void ResolveQuotedName(TExpToken& node, const TVerification& v) {
  if (node.NodeClass != enCONST || node.DataType != dtString || node.IsParameter || !MayNameAColumn(node.Parent)) {
    return;
  }
  node.ColumnName = ToShortString(StoredText(node));
  // An empty name or "*" cannot stand for a single column, so the node stays a constant and the
  // callback is not asked.
  if (node.ColumnName.empty() || node.ColumnName == "*") {
    node.ColumnName.clear();
    return;
  }
  // The constant's type is saved before the callback receives the node, so that RevertQuotedColumn
  // can restore it whatever the callback wrote, now or later from VerifyBinary.
  node.ConstantDataType = node.DataType;
  node.ConstantSubType = node.SubType;
  node.ConstantDataSize = static_cast<uint32_t>(std::max(node.DataSize, 0));
  node.ConstantScale = node.Scale;
  // Without a callback there is nothing to look the name up in, and the text stays a text.
  if (v.Callback != nullptr && v.Callback(v.UserData, node)) {
    node.NodeClass = enFIELD;
    node.QuotedColumn = true;
  } else {
    RevertQuotedColumn(node);
  }
}

// Converts a text constant in place to a date, time or time stamp of the given type.
void ConvertDateLiteral(TExpToken& literal, const TExpToken& typed, const TVerification& v) {
  // The conversion works in the value buffer itself, so the buffer is first brought to the size
  // used for user formats. The message below quotes Text, which still holds what was written.
  literal.ResizeValueBuffer(kestrova::UserFormatBufferSize);
  if (!ConvertStringToDateTime(literal.ValueBuffer.get(), typed.DataType)) {
    v.FailIn("Date, time, or timestamp expression expected, instead found '" + literal.Text + "'");
  }
  // The literal takes the type of the other operand, so the type check that follows sees two
  // matching temporal types.
  literal.DataType = typed.DataType;
  literal.DataSize = typed.DataSize;
  literal.Scale = typed.Scale;
}

void Verify(TExpToken& node, TExpToken* parent, const TVerification& v, bool resolveQuotedNames);

// A missing argument is skipped without an error here; callers that need it ask Argument
// afterwards, which fails with a message.
void VerifyArgument(TExpToken& node, int32_t index, const TVerification& v, bool resolveQuotedNames) {
  if (TExpToken* argument = node.GetArgumentExpToken(index)) Verify(*argument, &node, v, resolveQuotedNames);
}

// The argument at index, which the parser always gives; a tree built otherwise fails plainly.
TExpToken& Argument(TExpToken& node, int32_t index, const TVerification& v) {
  TExpToken* argument = node.GetArgumentExpToken(index);
  if (argument == nullptr) v.FailIn("Missing argument of " + AnsiUpperCase(node.Text) + " function");
  return *argument;
}

// Verifies both operands, settles quoted names and date literals, and then checks and sets the
// type. The order matters: each step may change an operand's class or type, and the next one reads
// it.
void VerifyBinary(TExpToken& node, const TVerification& v, bool resolve) {
  if (node.Left == nullptr || node.Right == nullptr) v.FailIn("Missing operand of '" + node.Text + "' operator");
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  // The references stay good even when an operand is wrapped by TransformBooleanExpression,
  // because that rewrites the node at the same address.
  Verify(left, &node, v, resolve);
  Verify(right, &node, v, resolve);
  // A function counts as a column side when a field is found somewhere in its arguments.
  const bool columnsBothSides = (left.NodeClass == enFIELD || left.NodeClass == enFUNC) &&
                                (right.NodeClass == enFIELD || right.NodeClass == enFUNC) &&
                                ContainsFields(&left) && ContainsFields(&right);
  // Outside a WHERE clause, a comparison of two columns gives up one quoted name: with a column
  // called Closed, "Status = 'Closed'" goes back to comparing with the text. The right side is
  // tried first, and at most one side is reverted.
  if (columnsBothSides && (IsComparison(node.Operator) || node.Operator == eoADD) && !node.WhereFlag) {
    TExpToken* leftField = GetFieldToken(&left);
    TExpToken* rightField = GetFieldToken(&right);
    if (rightField != nullptr && rightField->QuotedColumn) {
      RevertQuotedColumn(*rightField);
    } else if (leftField != nullptr && leftField->QuotedColumn) {
      RevertQuotedColumn(*leftField);
    }
  }
  // Runs after the revert above, so a quoted name that has just become a constant again can still
  // be read as a date. A text is converted if it is a constant and the other side is temporal; a
  // string column against a date goes on to the type check as it is.
  if (left.NodeClass == enCONST || right.NodeClass == enCONST) {
    if (IsTemporal(left.DataType) && right.DataType == dtString && right.NodeClass == enCONST) {
      ConvertDateLiteral(right, left, v);
    } else if (IsTemporal(right.DataType) && left.DataType == dtString && left.NodeClass == enCONST) {
      ConvertDateLiteral(left, right, v);
    }
  }
  if (!CheckBinaryTypes(node.Operator, left.DataType, left.SubType, right.DataType, right.SubType)) {
    v.FailIn(std::string("Type mismatch between ") + KindOf(left) + " '" + left.Text + "' and " + KindOf(right) + " '" +
             right.Text + "'");
  }
  // Comes after the check, because the result type of a refused pair has no meaning.
  UpdateBinaryToken(node, left, right);
}

void VerifyAggregate(TExpToken& node, const TVerification& v) {
  VerifyArgument(node, 0, v, true);
  TExpToken& argument = Argument(node, 0, v);
  const TDataType t = argument.DataType;
  const std::string name = AnsiUpperCase(node.Text);
  switch (node.Operator) {
    case eoSUM:
    case eoRUNSUM:
      if (!IsNumericType(t)) v.FailIn(name + " aggregate function must contain a numeric expression");
      // A sum gets a wider type than its terms: SMALLINT and WORD add up in an INTEGER and INTEGER
      // in a LARGEINT. LARGEINT, FLOAT and BCD keep their type, size, subtype and scale.
      if (t == dtSmallInt || t == dtWord) {
        SetType(node, dtInteger, 4);
      } else if (t == dtInteger) {
        SetType(node, dtLargeInt, 8);
      } else {
        TakeType(node, argument);
      }
      return;
    case eoCOUNT:
      // COUNT puts no condition on its argument's type, but the argument itself must be there.
      SetType(node, dtInteger, 4);
      return;
    default:
      if (!IsNumericType(t) && !IsTemporal(t)) {
        v.FailIn(name + " aggregate function must contain a numeric, date, time, or timestamp expression");
      }
      // The average of whole numbers may have a fraction, as 1 and 2 give 1.5, so it is a FLOAT of
      // 8 bytes.
      if (node.Operator == eoAVG && (t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt)) {
        SetType(node, dtFloat, 8);
        return;
      }
      TakeType(node, argument);
      // The result is a computed value and no longer an auto-increment column, so that mark is not
      // passed on.
      if (node.SubType == sbAutoInc) node.SubType = sbNone;
      return;
  }
}

void RequireText(const TExpToken& argument, const TVerification& v, const std::string& message) {
  if (!IsStringOrMemo(argument)) v.FailIn(message);
}

void RequireType(const TExpToken& argument, TDataType type, const TVerification& v, const std::string& message) {
  if (argument.DataType != type) v.FailIn(message);
}

// Both functions need a constant search text first and a text column second. The column must be an
// enFIELD node, so an expression such as UPPER(Name) is refused.
void VerifyTextSearch(TExpToken& node, const TVerification& v) {
  const std::string name = node.Operator == eoTEXTSEARCH ? "TEXTSEARCH" : "TEXTOCCURS";
  VerifyArgument(node, 0, v, false);
  TExpToken& search = Argument(node, 0, v);
  RequireText(search, v, "Type mismatch between " + name + " function and search text function argument");
  if (search.NodeClass != enCONST) v.FailIn(name + " search text function argument must be a string constant");
  VerifyArgument(node, 1, v, true);
  TExpToken& column = Argument(node, 1, v);
  if (column.NodeClass != enFIELD) v.FailIn(name + " function column argument must be a valid column name");
  RequireText(column, v, "Type mismatch between " + name + " function and column function argument");
  if (node.Operator == eoTEXTSEARCH) {
    SetType(node, dtBoolean, 2);
    // The Boolean result may stand alone as a condition, so it gets the same "= True" wrapping as
    // a Boolean column. TEXTOCCURS yields a count and needs none.
    ApplyBooleanTransform(node, v);
  } else {
    SetType(node, dtInteger, 4);
  }
}

void VerifyTableFunction(TExpToken& node, const TVerification& v) {
  const std::string name = node.Operator == eoLASTAUTOINC ? "LASTAUTOINC" : "IDENT_CURRENT";
  VerifyArgument(node, 0, v, false);
  TExpToken& table = Argument(node, 0, v);
  RequireType(table, dtString, v, "Type mismatch between " + name + " function and table name function argument");
  if (table.NodeClass != enCONST) v.FailIn(name + " table name function argument must be a string constant");
  // A tree verified again (a WHERE clause before every execution) keeps the table it was given.
  if (v.Query != nullptr && node.SourceTable == nullptr) {
    std::unique_ptr<TSourceTableBase> source = v.Query->CreateSourceTable();
    if (source) {
      // The node keeps a plain pointer and the query receives the unique_ptr, so the pointer has
      // to be taken before the move empties source. The node does not own the table.
      node.SourceTable = source.get();
      source->SetTableName(std::string(StoredText(table)));
      v.Query->AddSourceTable(std::move(source));
    }
  }
  SetType(node, dtInteger, 4);
}

void VerifyExtract(TExpToken& node, const TVerification& v) {
  VerifyArgument(node, 0, v, true);
  TExpToken& argument = Argument(node, 0, v);
  const std::string message = "FROM argument of EXTRACT function must be a date, time, or timestamp";
  if (argument.DataType == dtString) {
    // A copy is needed because each attempt below overwrites the value buffer with its own
    // conversion.
    const std::string text(StoredText(argument));
    bool converted = false;
    // The first type that can read the text wins, in the order date, time, time stamp.
    for (TDataType type : {dtDate, dtTime, dtTimeStamp}) {
      argument.ResizeValueBuffer(kestrova::UserFormatBufferSize);
      // The buffer is cleared and refilled for each attempt, so nothing left by a failed
      // conversion reaches the next one. At most 250 bytes of the text are copied.
      std::memset(argument.ValueBuffer.get(), 0, kestrova::UserFormatBufferSize);
      std::memcpy(argument.ValueBuffer.get(), text.data(), std::min<std::size_t>(text.size(), 250));
      if (ConvertStringToDateTime(argument.ValueBuffer.get(), type)) {
        // The argument now has a temporal type, with 8 bytes for a time stamp and 4 for a date or
        // time, and passes the test after the block.
        SetType(argument, type, type == dtTimeStamp ? 8 : 4);
        converted = true;
        break;
      }
    }
    if (!converted) v.FailIn(message);
  }
  if (!IsTemporal(argument.DataType)) v.FailIn(message);
  SetType(node, dtInteger, 4);
}

void VerifyRound(TExpToken& node, const TVerification& v) {
  VerifyArgument(node, 0, v, true);
  TExpToken& value = Argument(node, 0, v);
  // Whole numbers are refused: ROUND accepts just FLOAT and BCD.
  if (value.DataType != dtFloat && value.DataType != dtBCD) {
    v.FailIn("Expression argument of ROUND function must be a floating-point or BCD type");
  }
  // The number of places is optional. When given it must be a constant, because its value is
  // checked here, before a row is read: 0 and 32 pass, -1 and 33 fail.
  if (const TExpToken* places = node.GetArgumentExpToken(1)) {
    if (places->NodeClass != enCONST || places->DataType != dtInteger) {
      v.FailIn("Decimal places argument of ROUND function must be an integer constant");
    }
    const int32_t count = StoredValue<int32_t>(*places);
    if (count < 0 || count > 32) {
      v.FailIn("Decimal places argument of ROUND function must be an integer constant between 0 and 32");
    }
  }
  // Type, size and scale follow the argument but the subtype does not, so rounding a money value
  // gives a plain FLOAT.
  SetType(node, value.DataType, value.DataSize, sbNone, value.Scale);
}

// Verifies a function's arguments and sets its result type. Aggregates are sent off first, and an
// operator that no case handles keeps the type it came with. The third parameter of VerifyArgument
// is what lets names be resolved inside an argument: it is true mostly for the value worked on and
// false for search strings and positions.
void VerifyFunction(TExpToken& node, const TVerification& v) {
  if (IsAggregateOperator(node.Operator)) return VerifyAggregate(node, v);
  switch (node.Operator) {
    case eoUPPER:
    case eoLOWER: {
      VerifyArgument(node, 0, v, true);
      TExpToken& argument = Argument(node, 0, v);
      RequireText(argument, v,
                  std::string("Type mismatch between ") + (node.Operator == eoUPPER ? "UPPER" : "LOWER") +
                      " function and function argument");
      return TakeTextType(node, argument);
    }
    case eoSUBSTRING: {
      VerifyArgument(node, 0, v, true);
      TExpToken& text = Argument(node, 0, v);
      RequireText(text, v, "Expression argument of SUBSTRING function must be a string or memo");
      VerifyArgument(node, 1, v, false);
      RequireType(Argument(node, 1, v), dtInteger, v, "FROM argument of SUBSTRING function must be an integer value");
      // The FOR argument is optional; without it only the text and the start position are checked.
      if (node.GetArgumentExpToken(2) != nullptr) {
        VerifyArgument(node, 2, v, false);
        RequireType(Argument(node, 2, v), dtInteger, v, "FOR argument of SUBSTRING function must be an integer value");
      }
      return TakeTextType(node, text);
    }
    case eoREPLACE: {
      // The arguments are stored as search string, replacement, text. The text at index 2 is
      // checked first and gives the result its type and size.
      VerifyArgument(node, 2, v, true);
      TExpToken& text = Argument(node, 2, v);
      RequireText(text, v, "IN argument of REPLACE function must be a string or memo");
      VerifyArgument(node, 0, v, false);
      RequireType(Argument(node, 0, v), dtString, v, "Type mismatch between REPLACE function and search string argument");
      VerifyArgument(node, 1, v, false);
      RequireType(Argument(node, 1, v), dtString, v,
                  "Type mismatch between REPLACE function and replacement string argument");
      return TakeTextType(node, text);
    }
    case eoPOS:
    case eoOCCURS: {
      const std::string name = node.Operator == eoPOS ? "POS" : "OCCURS";
      // The text searched is argument 1 and the string looked for is argument 0, which must be a
      // string and not a memo.
      VerifyArgument(node, 1, v, true);
      RequireText(Argument(node, 1, v), v, "Type mismatch between " + name + " function and IN argument");
      VerifyArgument(node, 0, v, false);
      RequireType(Argument(node, 0, v), dtString, v,
                  "Type mismatch between " + name + " function and search string argument");
      return SetType(node, dtInteger, 4);
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
      VerifyArgument(node, 1, v, true);
      TExpToken& text = Argument(node, 1, v);
      RequireText(text, v, "FROM argument of TRIM function must be a string or memo");
      const TExpToken& character = Argument(node, 0, v);
      // A size of 2 is one character and its terminating zero, so '' and 'ab' are both refused.
      // The constant is not passed to Verify, as its type is already known.
      if (character.NodeClass != enCONST || character.DataType != dtString || character.DataSize != 2) {
        v.FailIn("Trim character argument of TRIM function must be a single character constant");
      }
      return TakeTextType(node, text);
    }
    case eoLENGTH:
      VerifyArgument(node, 0, v, true);
      RequireText(Argument(node, 0, v), v, "Type mismatch between LENGTH function and function argument");
      return SetType(node, dtInteger, 4);
    case eoCAST: {
      // The node's DataType is the target type here, set before verification; the value is
      // argument 0.
      VerifyArgument(node, 0, v, true);
      TExpToken& value = Argument(node, 0, v);
      // A bare NULL can be cast to whichever type is named, so the type check is skipped for it.
      const bool nullConstant = value.NodeClass == enCONST && value.IsNull && value.DataType == dtUnknown;
      if (!nullConstant && !CheckCastTypes(node.DataType, value.DataType)) {
        v.FailIn(std::string("Type mismatch between ") + KindOf(value) + " '" + value.Text + "' and AS argument");
      }
      // Fixes the target's size and scale. It has to run before the Boolean wrapping, which moves
      // the node's content into a new operand and turns the node itself into "=".
      VerifyDataTypeToken(v.Code, v.Database, v.Table, node, v.Context);
      return ApplyBooleanTransform(node, v);
    }
    case eoIF:
    case eoIFNULL: {
      VerifyArgument(node, 0, v, true);
      // IF tests its first argument, so that one must be Boolean; IFNULL puts no condition on the
      // type of its own.
      if (node.Operator == eoIF && Argument(node, 0, v).DataType != dtBoolean) {
        v.FailIn("First expression argument of IF function must be a boolean type");
      }
      VerifyArgument(node, 1, v, true);
      VerifyArgument(node, 2, v, true);
      // Starting at 1 leaves the tested argument out, so the result type comes from the two
      // branches alone.
      return VerifyMultipleExpressions(node.Operator == eoIF ? "IF" : "IFNULL", v.Code, v.Database, v.Table, v.Context,
                                       1, node, v.TransformBooleans);
    }
    case eoCOALESCE:
      // In COALESCE each argument may be the result, so the common type is taken from index 0 on.
      for (int32_t i = 0; i < node.GetArgumentCount(); ++i) VerifyArgument(node, i, v, false);
      return VerifyMultipleExpressions("COALESCE", v.Code, v.Database, v.Table, v.Context, 0, node,
                                       v.TransformBooleans);
    case eoABS: {
      VerifyArgument(node, 0, v, true);
      TExpToken& value = Argument(node, 0, v);
      if (!IsNumericType(value.DataType)) {
        v.FailIn("Expression argument of ABS function must be an integer, floating-point, or BCD type");
      }
      return TakeType(node, value);
    }
    case eoROUND:
      return VerifyRound(node, v);
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      return VerifyTextSearch(node, v);
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      return VerifyTableFunction(node, v);
    default:
      // Relies on the operators from eoEXTRACTYEAR to eoEXTRACTSECOND being declared in one
      // unbroken run.
      if (node.Operator >= eoEXTRACTYEAR && node.Operator <= eoEXTRACTSECOND) return VerifyExtract(node, v);
      return;
  }
}

const char* PredicateName(TExpOperator op) {
  switch (op) {
    case eoLIKE:
      return "LIKE";
    case eoNOTLIKE:
      return "NOT LIKE";
    case eoIN:
    case eoSUBIN:
      return "IN";
    case eoNOTIN:
    case eoNOTSUBIN:
      return "NOT IN";
    case eoBETWEEN:
      return "BETWEEN";
    default:
      return "NOT BETWEEN";
  }
}

// Verifies LIKE, IN, BETWEEN and their negations, whose operands are stored as arguments with the
// tested value at index 0. Names are resolved in that value, so a quoted text there may become a
// column, while patterns and list elements stay the texts written.
void VerifyPredicate(TExpToken& node, const TVerification& v) {
  const std::string mismatch = std::string("Type mismatch between ") + PredicateName(node.Operator) +
                               " operator and expression '";
  VerifyArgument(node, 0, v, true);
  TExpToken& value = Argument(node, 0, v);
  switch (node.Operator) {
    case eoLIKE:
    case eoNOTLIKE: {
      if (!IsStringOrMemo(value)) v.FailIn(mismatch + value.Text + "'");
      VerifyArgument(node, 1, v, false);
      const TExpToken& pattern = Argument(node, 1, v);
      // The pattern must be a string; a memo is accepted for the tested value but not here.
      if (pattern.DataType != dtString) v.FailIn(mismatch + pattern.Text + "'");
      break;
    }
    case eoSUBIN:
    case eoNOTSUBIN: {
      VerifyArgument(node, 1, v, true);
      const TExpToken& select = Argument(node, 1, v);
      // The sub-select's column is checked as if compared by "=", with the tested value on the
      // left.
      if (!CheckBinaryTypes(eoEQ, value.DataType, value.SubType, select.DataType, select.SubType)) {
        v.FailIn(mismatch + select.Text + "'");
      }
      break;
    }
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN:
      // Covers both the elements of a list and the two bounds of BETWEEN. Each is checked against
      // the tested value, not against its neighbours.
      for (int32_t i = 1; i < node.GetArgumentCount(); ++i) {
        VerifyArgument(node, i, v, false);
        TExpToken& element = Argument(node, i, v);
        // With a DATE column on the left, each quoted element is converted to a DATE before the
        // check; otherwise a string against a date would be refused.
        if (IsTemporal(value.DataType) && element.NodeClass == enCONST && element.DataType == dtString) {
          ConvertDateLiteral(element, value, v);
        }
        if (!CheckBinaryTypes(eoEQ, value.DataType, value.SubType, element.DataType, element.SubType)) {
          v.FailIn(mismatch + element.Text + "'");
        }
      }
      break;
    default:
      break;
  }
  SetType(node, dtBoolean, 2);
}

void Verify(TExpToken& node, TExpToken* parent, const TVerification& v, bool resolveQuotedNames) {
  // Must come first: resolving a quoted name and wrapping a Boolean both depend on the parent.
  node.Parent = parent;
  // Done ahead of the switch because a constant may leave here as an enFIELD node and must then be
  // handled as one.
  if (resolveQuotedNames) ResolveQuotedName(node, v);
  switch (node.NodeClass) {
    case enUNARY: {
      if (node.Left == nullptr) v.FailIn("Missing operand of '" + node.Text + "' operator");
      TExpToken& operand = *node.Left;
      Verify(operand, &node, v, resolveQuotedNames);
      if (!CheckUnaryTypes(node.Operator, operand.DataType)) {
        v.FailIn("Type mismatch between '" + node.Text + "' operator and '" + operand.Text + "'");
      }
      node.DataType = GetUnaryResultDataType(node.Operator, operand.DataType);
      node.SubType = GetUnaryResultSubType(node.Operator, operand.DataType, operand.SubType);
      node.SetDataSize(operand.DataSize);
      node.Scale = operand.Scale;
      // The operand's size was copied above; a Boolean result needs its own size of 2 instead.
      if (node.DataType == dtBoolean) node.SetDataSize(2);
      break;
    }
    case enBINARY:
      VerifyBinary(node, v, resolveQuotedNames);
      break;
    case enFIELD:
      // "*" names no single column, and a quoted column has already been through the callback in
      // ResolveQuotedName. For the rest, the callback's refusal means that the name is unknown.
      if (node.ColumnName != "*" && v.Callback != nullptr && !node.QuotedColumn) {
        if (!v.Callback(v.UserData, node)) {
          v.Fail("Invalid column name '" + node.ColumnName + "' or table correlation name '" + node.TableName +
                 "' specified in " + v.Context);
        }
      }
      ApplyBooleanTransform(node, v);
      break;
    case enTUPLE:
      if (node.SubQuery != nullptr) {
        // A sub-select used as a value may give one column at most. The count is checked before
        // the query fills in or refuses the node.
        if (node.SubQuery->GetResultFieldCount() > 1) v.Fail("More than 1 column for sub-select  specified in " + v.Context);
        if (!node.SubQuery->VerifySubSelectFieldData(node)) {
          v.Fail("Invalid column name '" + node.ColumnName + "' or table correlation name '" + node.TableName +
                 "' specified in " + v.Context);
        }
      }
      break;
    case enFUNC:
      VerifyFunction(node, v);
      break;
    case enEXTBINARY:
      VerifyPredicate(node, v);
      break;
    default:
      break;
  }
}

// The type of IF, IFNULL and COALESCE: one that holds the value of every result argument, so that
// a later argument is not cut to the first one's type. Texts take the longest (a memo among them
// makes a memo), numbers the type that holds them all, a DATE with a TIMESTAMP the TIMESTAMP,
// bytes the longest. A NULL literal has no type and fits any.
void TakeCommonType(TExpToken& node, int32_t first, const TVerification& v) {
  // An untyped NULL is left out unless it would open the list, so the list has an element whenever
  // there is an argument from first on. COALESCE(5, NULL) leaves one value and is an INTEGER.
  std::vector<const TExpToken*> values;
  for (int32_t i = first; i < node.GetArgumentCount(); ++i) {
    const TExpToken& argument = Argument(node, i, v);
    if (argument.DataType != dtUnknown || values.empty()) values.push_back(&argument);
  }
  if (values.size() > 1 && values.front()->DataType == dtUnknown) values.erase(values.begin());
  const TExpToken& leading = *values.front();
  // Starts from the first value's type, and the branches below widen it. Types without a branch,
  // such as BOOLEAN, TIME or a leading memo, stay as taken here.
  TakeType(node, leading);
  if (leading.DataType == dtString) {
    const auto memo = std::find_if(values.begin(), values.end(),
                                   [](const TExpToken* value) { return value->DataType == dtBlob; });
    if (memo != values.end()) {
      // A text of the first argument's size would cut the memo it may give: the result is a memo.
      SetType(node, dtBlob, (*memo)->DataSize, sbMemo);
      return;
    }
    // Strings of sizes 11 and 21 give 21, so the longer one fits with its terminating zero.
    for (const TExpToken* value : values) {
      node.SetDataSize(std::max(node.DataSize, value->DataSize));
      node.Scale = std::max(node.Scale, value->Scale);
    }
  } else if (IsNumericType(leading.DataType)) {
    TDataType type = leading.DataType;
    // Folds the types pairwise: SMALLINT, WORD and LARGEINT become INTEGER and then LARGEINT.
    for (const TExpToken* value : values) type = GetCommonNumericType(type, value->DataType);
    // An argument that already has the common type supplies size, subtype and scale together.
    // There may be none: SMALLINT with WORD gives INTEGER, and LARGEINT with BCD gives FLOAT.
    const auto sameType = std::find_if(values.begin(), values.end(),
                                       [&](const TExpToken* value) { return value->DataType == type; });
    bool money = false;
    bool plainFloat = false;
    uint8_t bcdScale = 0;
    for (const TExpToken* value : values) {
      // The conditional picks which of the two flags to set: money for a FLOAT of subtype sbMoney,
      // plainFloat for another FLOAT.
      if (value->DataType == dtFloat) (value->SubType == sbMoney ? money : plainFloat) = true;
      if (value->DataType == dtBCD) bcdScale = std::max(bcdScale, value->Scale);
    }
    if (sameType != values.end()) {
      TakeType(node, **sameType);
    } else {
      SetType(node, type, type == dtFloat || type == dtLargeInt ? 8 : 4);
    }
    // Money is a FLOAT shown as an amount: so is the result, unless a plain FLOAT may give it.
    if (type == dtFloat) node.SubType = money && !plainFloat ? sbMoney : sbNone;
    // Needed because the type was copied from the first BCD argument: with scales 2 and 4 the
    // result must have 4, or the second value would lose digits.
    if (type == dtBCD) node.Scale = bcdScale;
  } else if (leading.DataType == dtDate || leading.DataType == dtTimeStamp) {
    // One TIMESTAMP among the values is enough to make the result a TIMESTAMP, since a DATE has no
    // room for a time of day.
    for (const TExpToken* value : values) {
      if (value->DataType == dtTimeStamp) TakeType(node, *value);
    }
  } else if (leading.DataType == dtBytes) {
    for (const TExpToken* value : values) node.SetDataSize(std::max(node.DataSize, value->DataSize));
  }
}

}  // namespace

// The entry to the walk. parent becomes the root's Parent link, which also decides whether a
// Boolean root is wrapped: with nullptr it is treated as a condition.
void VerifyExpressionToken(uint16_t code, const std::string& databaseName, const std::string& tableName,
                           const std::string& context, TExpToken& node, TExpToken* parent, intptr_t userData,
                           pVerifyFieldCallback callback, bool transformBooleans, bool resolveQuotedNames,
                           TDataQueryBase* query) {
  // The record refers to the parameters and lives as long as this call, which covers the whole
  // recursion.
  const TVerification v{code, databaseName, tableName, context, userData, callback, transformBooleans, query};
  Verify(node, parent, v, resolveQuotedNames);
}

// Checks that the arguments from first on can share one result type, and sets it. The arguments
// must have been verified already: just their types are read here, so the record carries no
// callback and no query.
void VerifyMultipleExpressions(const std::string& functionName, uint16_t code, const std::string& databaseName,
                               const std::string& tableName, const std::string& context, int32_t first,
                               TExpToken& node, bool transformBooleans) {
  const TVerification v{code, databaseName, tableName, context, 0, nullptr, transformBooleans, nullptr};
  const int32_t count = node.GetArgumentCount();
  bool anyValue = false;
  // A missing argument fails in Argument before its IsNull is read. If the arguments are all NULL,
  // there is nothing to take a type from.
  for (int32_t i = first; i < count; ++i) anyValue = anyValue || !Argument(node, i, v).IsNull;
  if (!anyValue) v.Fail("At least one of the " + functionName + " expression arguments in " + context +
                        " must be a non-NULL value");
  // Comparing neighbours is enough, because the types that compare with each other form separate
  // groups, such as texts, numbers, and dates with time stamps. A NULL could link two groups, but
  // CheckBinaryTypes refuses an untyped left operand, so it passes only as the last argument.
  for (int32_t i = first; i + 1 < count; ++i) {
    const TExpToken& a = Argument(node, i, v);
    const TExpToken& b = Argument(node, i + 1, v);
    if (!CheckBinaryTypes(eoEQ, a.DataType, a.SubType, b.DataType, b.SubType)) {
      v.FailIn("Type mismatch between " + functionName + " expression arguments");
    }
  }
  TakeCommonType(node, first, v);
  // Last, because the wrapping moves the type just set into a new operand.
  ApplyBooleanTransform(node, v);
}

// Sets the size, and where it applies the scale or subtype, of the data type named by node.
// Argument 0 is the value being cast, argument 1 the length, argument 2 the scale or BLOB kind;
// each may be absent, so the pointers are tested before use.
void VerifyDataTypeToken(uint16_t code, const std::string& databaseName, const std::string& tableName,
                         TExpToken& node, const std::string& context) {
  const TVerification v{code, databaseName, tableName, context, 0, nullptr, false, nullptr};
  const TExpToken* value = node.GetArgumentExpToken(0);
  const TExpToken* size = node.GetArgumentExpToken(1);
  const TExpToken* scale = node.GetArgumentExpToken(2);
  switch (node.DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes: {
      const bool terminated = node.DataType == dtString;
      int64_t length;
      if (size != nullptr) {
        if (size->DataType != dtInteger) v.FailIn("Length argument must be an integer");
        length = StoredValue<int32_t>(*size);
        // The range applies to the length as written, before the terminating zero is added: a
        // string declared with 20 characters gets size 21, bytes declared with 20 stay at 20.
        if (length < kestrova::MinDeclaredFieldSize || length > kestrova::MaxDeclaredFieldSize) {
          v.FailIn("Length argument must be an integer greater than 0 and less than or equal to 250");
        }
        length += terminated ? 1 : 0;
      } else {
        // With no length given, the type is as long as the value being cast, or 10 when there is
        // no value either.
        length = value != nullptr ? value->DataSize : 10;
      }
      // Bytes are checked once more because a length taken from the value has not been through the
      // range test above; a string taken from a longer memo is let through.
      if (!terminated && (length < kestrova::MinDeclaredFieldSize || length > kestrova::MaxDeclaredFieldSize)) {
        v.FailIn("Length argument must be an integer greater than 0 and less than or equal to 250");
      }
      node.SetDataSize(static_cast<int32_t>(length));
      node.Scale = 0;
      return;
    }
    case dtBCD:
      node.SetDataSize(static_cast<int32_t>(sizeof(TBcd)));
      // A scale is read if both arguments are present. Otherwise the node keeps the scale it had,
      // which the test further down still holds to the limit.
      if (size != nullptr && scale != nullptr) {
        if (scale->DataType != dtInteger) v.FailIn("Scale argument must be an integer");
        const int32_t written = StoredValue<int32_t>(*scale);
        if (written < 0 || written > kestrova::MaxBcdScale) {
          v.Fail("Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
                 "data type " + context);
        }
        node.Scale = static_cast<uint8_t>(written);
      }
      if (node.Scale > kestrova::MaxBcdScale) {
        v.Fail("Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
               "data type " + context);
      }
      return;
    case dtBlob:
      if (value != nullptr) node.SetDataSize(value->DataSize);
      // A subtype that is already set is kept; the numeric kind is asked for just when there is
      // none.
      if (node.SubType == sbNone) {
        if (size == nullptr || size->DataType != dtInteger) v.FailIn("First BLOB type argument must be an integer");
        if (scale == nullptr || scale->DataType != dtInteger) v.FailIn("BLOB type argument must be an integer");
        const int32_t kind = StoredValue<int32_t>(*scale);
        if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7) {
          v.FailIn("BLOB type argument must be an integer with a value of 1,2,3,5, or 7");
        }
        // The accepted kinds map onto TDataSubType by a fixed offset, 1 to 22 and 7 to 28, so
        // renumbering that enum would break this line.
        node.SubType = static_cast<TDataSubType>(kind + 21);
      }
      return;
    case dtDate:
    case dtInteger:
    case dtTime:
      node.SetDataSize(4);
      return;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      node.SetDataSize(2);
      return;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      node.SetDataSize(8);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Tree helpers.

void TransformBooleanExpression(TExpToken& node) {
  // Rewrites node in place as "copy = True". Both new nodes are obtained before node is changed,
  // and node keeps its address, so the parent's link and references held by callers remain valid.
  kestrova::TExpTokenTree copy = kestrova::NewExpToken();
  kestrova::TExpTokenTree truth = kestrova::NewExpToken();
  copy->Copy(node);
  copy->Third = node.Third;
  // The children move to the copy, so their Parent links must follow; left as they were, they
  // would point at the new "=" node and skip a level.
  for (TExpToken* child : {copy->Left, copy->Right, copy->Third}) {
    if (child != nullptr) child->Parent = copy.get();
  }
  for (TExpToken* argument : copy->Arguments) {
    if (argument != nullptr) argument->Parent = copy.get();
  }
  truth->NodeClass = enCONST;
  truth->Text = "True";
  truth->DataType = dtBoolean;
  truth->SetDataSize(2);
  kestrova::SetStoredValue<uint16_t>(*truth, 1);
  // Saved because the reset on the next line clears the node, and its place in the tree must be
  // kept.
  TExpToken* parent = node.Parent;
  node.Initialize();
  node.Parent = parent;
  node.Text = "=";
  node.NodeClass = enBINARY;
  node.Operator = eoEQ;
  node.DataType = dtBoolean;
  node.SetDataSize(2);
  copy->Parent = &node;
  truth->Parent = &node;
  // The holders give up the nodes at the very end, when node is ready to take them as its
  // operands.
  node.Left = copy.release();
  node.Right = truth.release();
}

// Looks at the topmost binary operator, through any NOTs above it, and no deeper: "a OR b" and
// "NOT (a OR b)" give true, "(a OR b) AND c" gives false.
bool ContainsOrs(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->NodeClass == enBINARY) return node->Operator == eoOR;
  if (node->NodeClass == enUNARY && node->Operator == eoNOT) return ContainsOrs(node->Left);
  return false;
}

// Follows the same rule as ContainsOrs, so "(a AND b) OR c" gives false.
bool ContainsAnds(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->NodeClass == enBINARY) return node->Operator == eoAND;
  if (node->NodeClass == enUNARY && node->Operator == eoNOT) return ContainsAnds(node->Left);
  return false;
}

// Climbs from node towards the root, unlike the two functions above, and so depends on the Parent
// links that Verify sets. The first unary node met decides: NOT gives true, a sign gives false.
bool ContainsNots(const TExpToken* node) {
  // The step limit ends the climb with false even if the Parent links form a loop.
  for (int32_t steps = 0; node != nullptr && steps <= kestrova::MaxExpressionDepth * 4; ++steps) {
    if (node->NodeClass == enUNARY) return node->Operator == eoNOT;
    if (node->NodeClass != enBINARY) return false;
    node = node->Parent;
  }
  return false;
}

namespace {

// Empty argument slots reach the test as nullptr, so a test passed here must accept it, as the two
// searches below do.
bool AnyArgument(const TExpToken& node, bool (*test)(const TExpToken*)) {
  return std::any_of(node.Arguments.begin(), node.Arguments.end(), test);
}

}  // namespace

// A sub-select counts as having no fields, because its node class falls to the default.
bool ContainsFields(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->NodeClass) {
    case enFIELD:
      return true;
    case enUNARY:
      return ContainsFields(node->Left);
    case enBINARY:
    case enCOMPARE:
      return ContainsFields(node->Left) || ContainsFields(node->Right);
    case enFUNC:
    case enEXTBINARY:
      return AnyArgument(*node, ContainsFields);
    default:
      return false;
  }
}

bool ContainsAggregates(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->NodeClass) {
    case enUNARY:
      return ContainsAggregates(node->Left);
    case enBINARY:
      return ContainsAggregates(node->Left) || ContainsAggregates(node->Right);
    case enFUNC:
      // Relies on the operators from eoSUM to eoAVG being declared in one run. Any other function
      // is searched through its arguments, so ABS(SUM(x)) is found as well.
      return (node->Operator >= eoSUM && node->Operator <= eoAVG) || AnyArgument(*node, ContainsAggregates);
    case enEXTBINARY:
      return AnyArgument(*node, ContainsAggregates);
    default:
      return false;
  }
}

// Returns the first field in reading order, left before right and arguments from index 0, or
// nullptr. It is the node in the tree and not a copy, which lets VerifyBinary revert a quoted
// column through it.
TExpToken* GetFieldToken(TExpToken* node) {
  if (node == nullptr) return nullptr;
  switch (node->NodeClass) {
    case enFIELD:
      return node;
    case enUNARY:
      return GetFieldToken(node->Left);
    case enBINARY:
    case enCOMPARE: {
      TExpToken* found = GetFieldToken(node->Left);
      return found != nullptr ? found : GetFieldToken(node->Right);
    }
    case enFUNC:
    case enEXTBINARY:
      for (TExpToken* argument : node->Arguments) {
        if (TExpToken* found = GetFieldToken(argument)) return found;
      }
      return nullptr;
    default:
      return nullptr;
  }
}
