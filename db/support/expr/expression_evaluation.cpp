/*
 * Computes the value of an expression tree for one record by walking it recursively and leaving
 * the tree itself unchanged. EvaluateInto dispatches on the node class; its helpers obtain operand
 * values through EvaluateOperand, which calls Evaluate and so EvaluateInto again, until constants
 * and columns are reached. Column values come from the caller's callback, which travels down with
 * the languages and the record buffer in TEvaluation. EvaluateCondition tries two shorter routes
 * before this general one. Computed results are leaves without links, and a missing operand (an
 * empty TValue) is kept apart from a NULL one (IsNull set), so most helpers test for both.
 */
#include "db/support/expr/expression_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "db/support/date_functions.h"
#include "db/support/errors.h"
#include "db/support/expr/binary_operators.h"
#include "db/support/expr/expression_cursor.h"
#include "db/support/expr/expression_functions.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expression_type_rules.h"
#include "db/support/expr/simple_conditions.h"
#include "db/support/expr/stored_values.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/expr/working_nodes.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "db/support/sql_services.h"
#include "db/support/string_functions.h"
#include "platform/base/date_time.h"
#include "platform/base/exceptions.h"

using kestrova::SetStoredText;
using kestrova::SetStoredValue;
using kestrova::StoredText;
using kestrova::StoredValue;
using kestrova::TExpTokenTree;
using kestrova::TWorkingNode;

namespace {

// The context of one evaluation, passed down the tree.
struct TEvaluation {
  uint8_t* RecordBuffer;
  intptr_t UserData;
  pEvaluateFieldCallback Callback;
  uint16_t LanguageId;
  uint16_t SortId;
};

// A node's value for the record, as its reader sees it: computed in a working node, or, for a
// constant leaf, the tree's own node, of which a working copy would hold every field and byte the
// readers look at (only its offsets in a packed tree would differ).
class TValue {
 public:
  TValue() = default;
  explicit TValue(const TExpToken& constant) : FNode(&constant) {}
  // FNode is initialised from FComputed, so FComputed must stay declared first: members are
  // initialised in the order of their declaration, not of this list.
  explicit TValue(TWorkingNode computed) : FComputed(std::move(computed)), FNode(FComputed.get()) {}

  const TExpToken& operator*() const { return *FNode; }
  const TExpToken* operator->() const { return FNode; }
  const TExpToken* get() const { return FNode; }
  explicit operator bool() const { return FNode != nullptr; }

 private:
  TWorkingNode FComputed;
  const TExpToken* FNode = nullptr;
};

TWorkingNode Evaluate(const TExpToken& node, const TEvaluation& e);

// The links are checked as well as the class, because a constant that still carries operands is
// not a plain value to be lent out.
bool IsConstantLeaf(const TExpToken& node) {
  return node.NodeClass == enCONST && node.Left == nullptr && node.Right == nullptr && node.Third == nullptr &&
         node.Arguments.empty();
}

// For a constant leaf the result borrows the tree's node, so it must not outlive the tree; this
// saves a working node and a copy for each literal in each record.
TValue EvaluateOperand(const TExpToken& node, const TEvaluation& e) {
  if (IsConstantLeaf(node)) return TValue(node);
  return TValue(Evaluate(node, e));
}

// An index without an argument gives an empty TValue, which must not be dereferenced. Callers use
// this for optional arguments, such as the count of SUBSTRING.
TValue EvaluateArgument(const TExpToken& node, int32_t index, const TEvaluation& e) {
  const TExpToken* argument = node.GetArgumentExpToken(index);
  if (argument == nullptr) return TValue();
  return EvaluateOperand(*argument, e);
}

// Any nonzero 16-bit value counts as true, both the 1 of SetBoolean and the 0xFFFF of a text
// search. IsNull is not looked at here; callers for whom NULL matters test it themselves.
bool IsTrue(const TExpToken& value) { return StoredValue<uint16_t>(value) != 0; }

void SetBoolean(TExpToken& result, bool value) {
  SetStoredValue<uint16_t>(result, value ? 1 : 0);
  result.IsNull = false;
}

void SetNull(TExpToken& result) {
  kestrova::ClearStoredValue(result);
  result.IsNull = true;
}

// A text result; an empty text is NULL.
void SetTextResult(TExpToken& result, std::string_view text) {
  SetStoredText(result, text);
  result.IsNull = text.empty();
}

// A missing or NULL value counts as 0. Types other than the three listed are read as a 32-bit
// integer.
int64_t IntegerValue(const TExpToken* value) {
  if (value == nullptr || value->IsNull) return 0;
  switch (value->DataType) {
    case dtSmallInt:
      return StoredValue<int16_t>(*value);
    case dtWord:
      return StoredValue<uint16_t>(*value);
    case dtLargeInt:
      return StoredValue<int64_t>(*value);
    default:
      return StoredValue<int32_t>(*value);
  }
}

// The cursor of the table a node reads, or nullptr.
TExpressionCursor* CursorOf(const TExpToken* node) {
  return node != nullptr && node->SourceTable != nullptr ? node->SourceTable->GetExpressionCursor() : nullptr;
}

// Without an open cursor the search finds nothing: false for TEXTSEARCH, 0 for TEXTOCCURS, and not
// NULL. A NULL column is searched as an empty text.
void EvaluateTextSearch(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue search = EvaluateArgument(node, 0, e);
  const TValue column = EvaluateArgument(node, 1, e);
  TExpressionCursor* cursor = CursorOf(column.get());
  const std::string_view words = search ? StoredText(*search) : std::string_view();
  const std::string_view text = column && !column->IsNull ? StoredText(*column) : std::string_view();
  result.IsNull = false;
  if (node.Operator == eoTEXTSEARCH) {
    // True is stored with all bits set, as a WordBool holds it.
    const bool found = cursor != nullptr && cursor->TextSearch(column->FieldNumber, words, text);
    SetStoredValue<uint16_t>(result, found ? 0xFFFF : 0);
  } else {
    SetStoredValue<int32_t>(result, cursor != nullptr ? cursor->TextOccurs(column->FieldNumber, words, text) : 0);
  }
}

// Positions count from 1, and a start below 1 or left out becomes 1. For 'KESTREL' from 3 for 4,
// length is 7, available is 7 - 3 + 1 = 5 and taken is 4, so substr(2, 4) gives 'STRE'. Without a
// count the rest of the text is taken; a count of NULL is 0 and gives NULL.
void EvaluateSubstring(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue text = EvaluateArgument(node, 0, e);
  const TValue from = EvaluateArgument(node, 1, e);
  const TValue count = EvaluateArgument(node, 2, e);
  const std::string_view value = text && !text->IsNull ? StoredText(*text) : std::string_view();
  const int64_t length = static_cast<int64_t>(value.size());
  const int64_t start = std::max<int64_t>(IntegerValue(from.get()), 1);
  const int64_t available = std::max<int64_t>(length - start + 1, 0);
  const int64_t taken = count ? std::clamp<int64_t>(IntegerValue(count.get()), 0, available) : available;
  // With a start beyond the end, say 9 in 7 characters, available is 0 and substr must not be
  // called: a position past the end makes it throw.
  SetTextResult(result, taken == 0 ? std::string_view() : value.substr(static_cast<std::size_t>(start - 1),
                                                                       static_cast<std::size_t>(taken)));
}

void EvaluateReplace(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue search = EvaluateArgument(node, 0, e);
  const TValue replacement = EvaluateArgument(node, 1, e);
  const TValue text = EvaluateArgument(node, 2, e);
  auto textOf = [](const TValue& value) { return value && !value->IsNull ? StoredText(*value) : std::string_view(); };
  // A result no value buffer can hold is NULL rather than an allocation beyond any record.
  if (CalculateReplaceSize(textOf(search), textOf(replacement), textOf(text)) >= INT32_MAX - 1) {
    SetNull(result);
    return;
  }
  SetTextResult(result, ReplaceString(textOf(search), textOf(replacement), textOf(text)));
}

void EvaluateTrim(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue character = EvaluateArgument(node, 0, e);
  const TValue text = EvaluateArgument(node, 1, e);
  std::string value(text && !text->IsNull ? StoredText(*text) : std::string_view());
  const std::string_view trimmed = character ? StoredText(*character) : std::string_view();
  // Just the first character of the argument is trimmed; a missing or empty one means a blank.
  const char c = trimmed.empty() ? ' ' : trimmed[0];
  if (node.Operator == eoTRIMLEADING) {
    LeftTrimString(value, c);
  } else if (node.Operator == eoTRIMTRAILING) {
    RightTrimString(value, c);
  } else {
    TrimString(value, c);
  }
  SetTextResult(result, value);
}

// The date and time of a date, time or time stamp value.
TTimeStamp MomentOf(const TExpToken& value) {
  TTimeStamp stamp;
  if (value.DataType == dtDate) {
    stamp.Date = StoredValue<int32_t>(value);
  } else if (value.DataType == dtTime) {
    // A time alone gets a fixed day, so that the stamp can still be turned into a date and
    // decoded. EvaluateExtract reports year, month and day as 0 for such a value.
    stamp.Date = DateDelta;
    stamp.Time = StoredValue<int32_t>(value);
  } else {
    stamp = MSecsToTimeStamp(std::round(StoredValue<double>(value)));
  }
  return stamp;
}

// All parts go through the same decoding first, so an Exception raised there makes the result NULL
// even for an hour or a minute. A part the type does not have is 0 where hasDate or hasTime is
// tested, such as the hour of a date.
void EvaluateExtract(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue value = EvaluateArgument(node, 0, e);
  if (!value || value->IsNull) {
    SetNull(result);
    return;
  }
  try {
    const TTimeStamp stamp = MomentOf(*value);
    const TDateTime moment = TimeStampToDateTime(stamp);
    int year = 0, month = 0, day = 0;
    DecodeDate(moment, year, month, day);
    const bool hasDate = value->DataType != dtTime;
    const bool hasTime = value->DataType != dtDate;
    // Milliseconds since midnight. For 13:45:30 this is 49530000: / 3600000 gives 13, / 60000
    // gives 825 and % 60 leaves 45, / 1000 gives 49530 and % 60 leaves 30.
    const int32_t msecs = stamp.Time;
    int32_t part = 0;
    switch (node.Operator) {
      case eoEXTRACTYEAR:
        part = hasDate ? year : 0;
        break;
      case eoEXTRACTMONTH:
        part = hasDate ? month : 0;
        break;
      case eoEXTRACTDAY:
        part = hasDate ? day : 0;
        break;
      case eoEXTRACTWEEK:
        part = ISOWeekNumber(moment);
        break;
      case eoEXTRACTDAYOFWEEK:
        part = ISODayOfWeek(moment);
        break;
      case eoEXTRACTDAYOFYEAR:
        part = ISODayOfYear(moment);
        break;
      case eoEXTRACTHOUR:
        part = hasTime ? msecs / 3600000 : 0;
        break;
      case eoEXTRACTMINUTE:
        part = hasTime ? msecs / 60000 % 60 : 0;
        break;
      default:
        part = hasTime ? msecs / 1000 % 60 : 0;
        break;
    }
    SetStoredValue<int32_t>(result, part);
    result.IsNull = false;
  } catch (const Exception&) {
    SetNull(result);  // a stored value that names no day
  }
}

// Starts from a copy of the argument, so the result has the argument's type and values that are
// not negative need no further step. The switch then rewrites just what has a sign.
void EvaluateAbs(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue value = EvaluateArgument(node, 0, e);
  if (!value || value->IsNull) {
    SetNull(result);
    return;
  }
  result.Copy(*value);
  result.Left = result.Right = nullptr;
  result.Arguments.clear();
  switch (value->DataType) {
    case dtSmallInt: {
      const int16_t v = StoredValue<int16_t>(*value);
      // The smallest value has no positive counterpart in its type: -32768 stays -32768 in a small
      // integer. In the two wider types below, negating the smallest value would be a signed
      // overflow, which C++ leaves undefined.
      if (v < 0 && v != INT16_MIN) SetStoredValue<int16_t>(result, static_cast<int16_t>(-v));
      break;
    }
    case dtInteger: {
      const int32_t v = StoredValue<int32_t>(*value);
      if (v < 0 && v != INT32_MIN) SetStoredValue<int32_t>(result, -v);
      break;
    }
    case dtLargeInt: {
      const int64_t v = StoredValue<int64_t>(*value);
      if (v < 0 && v != INT64_MIN) SetStoredValue<int64_t>(result, -v);
      break;
    }
    case dtFloat:
      SetStoredValue<double>(result, std::fabs(StoredValue<double>(*value)));
      break;
    case dtBCD:
      try {
        const Currency money = TBCDToCurr(StoredValue<TBcd>(*value));
        // A value that is not negative keeps its stored digits as they are; just a negative one is
        // rebuilt from Currency, at the scale of the argument.
        if (money.Scaled() < 0) SetStoredValue<TBcd>(result, CurrToTBCD(-money, value->Scale));
      } catch (const Exception&) {
        SetNull(result);
      }
      break;
    default:
      break;
  }
}

void EvaluateRound(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue value = EvaluateArgument(node, 0, e);
  const TValue places = EvaluateArgument(node, 1, e);
  if (!value || value->IsNull) {
    SetNull(result);
    return;
  }
  // Missing places mean 0. The clamp also keeps a 64-bit argument from being cut to an unrelated
  // number by the cast.
  const int32_t decimals = static_cast<int32_t>(std::clamp<int64_t>(IntegerValue(places.get()), -32, 32));
  result.IsNull = false;
  try {
    if (value->DataType == dtFloat) {
      SetStoredValue<double>(result, static_cast<double>(RoundFloat(StoredValue<double>(*value), decimals)));
    } else if (value->DataType == dtBCD) {
      const Currency money = TBCDToCurr(StoredValue<TBcd>(*value));
      // Currency carries four decimals, so asking for more, as in ROUND(x, 6), rounds a BCD value
      // at the fourth.
      SetStoredValue<TBcd>(result, CurrToTBCD(RoundCurr(money, std::min(decimals, 4)), result.Scale));
    }
  } catch (const Exception&) {
    SetNull(result);
  }
}

// IF, IFNULL, COALESCE and CAST take a value converted to the node's own type.
void EvaluateChoice(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  if (node.Operator == eoCOALESCE) {
    // Stops at the first value that is there and not NULL; the arguments after it are not
    // evaluated.
    for (int32_t i = 0; i < node.GetArgumentCount(); ++i) {
      TValue value = EvaluateArgument(node, i, e);
      if (value && !value->IsNull) {
        EvaluateExpression(result, *value);
        return;
      }
    }
    SetNull(result);
    return;
  }
  // CAST takes its value from argument 0. IF and IFNULL test argument 0 and take argument 1 or 2:
  // IF takes 1 when the test is true, IFNULL takes 1 when the tested value is NULL or missing.
  // Just the chosen branch is evaluated, so a column in the other one is not read for this record.
  int32_t chosen = 0;
  if (node.Operator != eoCAST) {
    const TValue test = EvaluateArgument(node, 0, e);
    const bool first = node.Operator == eoIF ? test && IsTrue(*test) : !test || test->IsNull;
    chosen = first ? 1 : 2;
  }
  const TValue value = EvaluateArgument(node, chosen, e);
  if (value) {
    EvaluateExpression(result, *value);
  } else {
    SetNull(result);
  }
}

// Aggregates and the case functions: a copy of argument 0's value (an aggregate node yields its
// argument's value for the current record), upper- or lower-cased for UPPER and LOWER.
void EvaluateArgumentCopy(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const TValue value = EvaluateArgument(node, 0, e);
  if (!value) return;
  result.Copy(*value);
  result.Left = result.Right = nullptr;
  result.Arguments.clear();
  if (node.Operator != eoUPPER && node.Operator != eoLOWER) return;
  std::string text(StoredText(result));
  if (node.Operator == eoUPPER) {
    OSUpperString(e.LanguageId, e.SortId, text);
  } else {
    OSLowerString(e.LanguageId, e.SortId, text);
  }
  // The flag is saved around the write, so a NULL argument gives a NULL result whatever
  // SetStoredText does with the flag.
  const bool isNull = result.IsNull;
  SetStoredText(result, text);
  result.IsNull = isNull;
}

void EvaluateFunction(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  if (IsAggregateOperator(node.Operator)) return EvaluateArgumentCopy(node, result, e);
  switch (node.Operator) {
    case eoUPPER:
    case eoLOWER:
      return EvaluateArgumentCopy(node, result, e);
    case eoSUBSTRING:
      return EvaluateSubstring(node, result, e);
    case eoREPLACE:
      return EvaluateReplace(node, result, e);
    case eoPOS:
    case eoOCCURS: {
      const TValue search = EvaluateArgument(node, 0, e);
      const TValue text = EvaluateArgument(node, 1, e);
      int32_t found = 0;
      // A missing or NULL text gives 0, not NULL, for both operators.
      if (text && !text->IsNull && search) {
        found = node.Operator == eoPOS ? PosString(StoredText(*search), StoredText(*text))
                                       : OccursString(StoredText(*search), StoredText(*text));
      }
      SetStoredValue<int32_t>(result, found);
      result.IsNull = false;
      return;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      return EvaluateTrim(node, result, e);
    case eoLENGTH: {
      const TValue value = EvaluateArgument(node, 0, e);
      if (!value || value->IsNull) return SetNull(result);
      SetStoredValue<int32_t>(result, static_cast<int32_t>(StoredText(*value).size()));
      result.IsNull = false;
      return;
    }
    case eoCAST:
    case eoIF:
    case eoIFNULL:
    case eoCOALESCE:
      return EvaluateChoice(node, result, e);
    case eoABS:
      return EvaluateAbs(node, result, e);
    case eoROUND:
      return EvaluateRound(node, result, e);
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      return EvaluateTextSearch(node, result, e);
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
      TExpressionCursor* cursor = CursorOf(&node);
      SetStoredValue<int32_t>(result, cursor != nullptr ? cursor->GetLastRecordID() : 0);
      result.IsNull = false;
      return;
    }
    default:
      // Relies on the extract operators standing together in the enumeration, from eoEXTRACTYEAR
      // to eoEXTRACTSECOND. An operator added in between needs a case of its own in
      // EvaluateExtract, whose default yields the seconds.
      if (node.Operator >= eoEXTRACTYEAR && node.Operator <= eoEXTRACTSECOND) EvaluateExtract(node, result, e);
      return;
  }
}

// The argument's value in a working node of its own.
TWorkingNode EvaluateOwnArgument(const TExpToken& node, int32_t index, const TEvaluation& e) {
  const TExpToken* argument = node.GetArgumentExpToken(index);
  if (argument == nullptr) return nullptr;
  return Evaluate(*argument, e);
}

// Answers value IN (SELECT ...) by filtering the finished query result and counting what is left.
// A missing operand or query returns early and leaves result as it came; EvaluatePredicate then
// reads the truth from it.
void EvaluateSubSelect(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  // The query is handed the operands as nodes of its own to read.
  TWorkingNode value = EvaluateOwnArgument(node, 0, e);
  TWorkingNode select = EvaluateOwnArgument(node, 1, e);
  if (!value || !select || select->SubQuery == nullptr) return;
  // The query filters its result by an equality of the value with its column, given as a node.
  const TExpNodeClass nodeClass = result.NodeClass;
  const TExpOperator op = result.Operator;
  // The result node serves as the filter for the length of the call: it is dressed up as value =
  // column, with the two working nodes as its operands.
  result.NodeClass = enBINARY;
  result.Operator = eoEQ;
  result.Left = value.get();
  result.Right = select.get();
  struct TRestore {
    TExpToken& Result;
    TExpNodeClass Class;
    TExpOperator Operator;
    // Runs on return and on an exception alike. As restore is declared after value and select, it
    // is destroyed before them, so the links are cut while both nodes still exist.
    ~TRestore() {
      Result.Left = Result.Right = nullptr;
      Result.NodeClass = Class;
      Result.Operator = Operator;
    }
  } restore{result, nodeClass, op};
  select->SubQuery->BuildSubSelectFilter(result);
  SetBoolean(result, select->SubQuery->GetResultRecordCount() > 0);
}

// Each case works out the positive form in result; the negated operators then turn it round at the
// end. The outcome is not NULL: with a NULL operand LIKE is false and NOT LIKE true.
void EvaluatePredicate(const TExpToken& node, TExpToken& result, const TEvaluation& e) {
  const bool negated = node.Operator == eoNOTLIKE || node.Operator == eoNOTIN || node.Operator == eoNOTBETWEEN ||
                       node.Operator == eoNOTSUBIN;
  switch (node.Operator) {
    case eoLIKE:
    case eoNOTLIKE: {
      const TValue value = EvaluateArgument(node, 0, e);
      const TValue pattern = EvaluateArgument(node, 1, e);
      const bool like = value && pattern && !value->IsNull && !pattern->IsNull &&
                        LikeString(e.LanguageId, e.SortId, StoredText(*value), StoredText(*pattern));
      SetBoolean(result, like);
      break;
    }
    case eoIN:
    case eoNOTIN: {
      // The loop tests result before each step, so it must start as false. For 5 IN (3, 5, 9) the
      // first comparison gives false, the second true, and 9 is not evaluated.
      SetBoolean(result, false);
      const TValue value = EvaluateArgument(node, 0, e);
      if (!value) break;
      for (int32_t i = 1; i < node.GetArgumentCount() && !IsTrue(result); ++i) {
        const TValue element = EvaluateArgument(node, i, e);
        if (element) EvaluateBinary(eoEQ, *value, *element, result, e.LanguageId, e.SortId);
      }
      break;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      SetBoolean(result, false);
      const TValue value = EvaluateArgument(node, 0, e);
      const TValue low = EvaluateArgument(node, 1, e);
      if (!value || !low) break;
      EvaluateBinary(eoGE, *value, *low, result, e.LanguageId, e.SortId);
      // The upper bound is evaluated just when the lower one holds. For 7 BETWEEN 3 AND 5, 7 >= 3
      // is true and 7 <= 5 is false, so BETWEEN gives false and NOT BETWEEN true.
      if (!IsTrue(result)) break;
      const TValue high = EvaluateArgument(node, 2, e);
      if (high) EvaluateBinary(eoLE, *value, *high, result, e.LanguageId, e.SortId);
      break;
    }
    case eoSUBIN:
    case eoNOTSUBIN:
      EvaluateSubSelect(node, result, e);
      break;
    default:
      return;
  }
  const bool value = IsTrue(result);
  SetBoolean(result, negated ? !value : value);
}

// The node's value into r, whatever r held before.
void EvaluateInto(const TExpToken& node, const TEvaluation& e, TExpToken& r) {
  r.ResetFrom(node);
  // r must not share the tree's links: they belong to the tree, while r is handed on and given
  // back separately.
  r.Left = r.Right = nullptr;
  r.Arguments.clear();
  switch (node.NodeClass) {
    case enUNARY: {
      if (node.Left == nullptr) break;
      const TValue operand = EvaluateOperand(*node.Left, e);
      EvaluateUnary(node.Operator, *operand, r);
      break;
    }
    case enBINARY: {
      if (node.Left == nullptr || node.Right == nullptr) break;
      if (node.Operator == eoAND || node.Operator == eoOR) {
        // The right side is evaluated first and can settle the result alone: false for AND, true
        // for OR. The left side is then skipped, along with its column reads, so an expression
        // must not count on its left side being evaluated.
        TValue right = EvaluateOperand(*node.Right, e);
        const bool decided = node.Operator == eoAND ? !IsTrue(*right) : IsTrue(*right);
        if (decided) {
          r.Copy(*right);
          break;
        }
        const TValue left = EvaluateOperand(*node.Left, e);
        EvaluateBinary(node.Operator, *left, *right, r, e.LanguageId, e.SortId);
        break;
      }
      const TValue left = EvaluateOperand(*node.Left, e);
      const TValue right = EvaluateOperand(*node.Right, e);
      // Prepares r from the operands as evaluated, so it has to come before EvaluateBinary writes
      // the value into r.
      UpdateBinaryToken(r, *left, *right);
      EvaluateBinary(node.Operator, *left, *right, r, e.LanguageId, e.SortId);
      break;
    }
    case enCOMPARE: {
      if (node.Left == nullptr || node.Right == nullptr) break;
      const TValue left = EvaluateOperand(*node.Left, e);
      const TValue right = EvaluateOperand(*node.Right, e);
      if (left->DataType == dtString || left->DataType == dtBlob) {
        // The clamp keeps a long length from wrapping in 16 bits: 70000 becomes 65535, where the
        // bare cast would make it 4464. The type of the left value alone chooses between text
        // comparison and the general one.
        EvaluateCompare(node.Operator, static_cast<uint16_t>(std::clamp(node.CompareLength, 0, 65535)),
                        node.CaseInsensitive, *left, *right, r, e.LanguageId, e.SortId);
      } else {
        EvaluateBinary(node.Operator, *left, *right, r, e.LanguageId, e.SortId);
      }
      break;
    }
    case enFIELD:
      // The callback fills r with the column's value. Without one no record can be read, so a
      // column is an error unless QuotedColumn is set; then r keeps what ResetFrom took from the
      // node.
      if (e.Callback != nullptr) {
        e.Callback(e.UserData, e.RecordBuffer, r);
      } else if (!node.QuotedColumn) {
        RaiseError(QORVEX_SQLPARSE, {}, {}, {}, {}, {}, {},
                   "Internal error: Column '" + node.ColumnName + "' specified illegally");
      }
      break;
    case enFUNC:
      EvaluateFunction(node, r, e);
      break;
    case enEXTBINARY:
      EvaluatePredicate(node, r, e);
      break;
    default:
      break;
  }
  // Cut once more, Third included, because r may have been overwritten since the start by Copy or
  // by the callback. With the class set to enCONST the result is a plain leaf; a tuple becomes
  // enFIELD instead.
  r.Left = r.Right = r.Third = nullptr;
  r.Arguments.clear();
  r.NodeClass = node.NodeClass == enTUPLE ? enFIELD : enCONST;
}

TWorkingNode Evaluate(const TExpToken& node, const TEvaluation& e) {
  TWorkingNode result = kestrova::TakeWorkingNode();
  EvaluateInto(node, e, *result);
  return result;
}

}  // namespace

// The result is a free-standing node that the caller owns and must give back. Until release it is
// held by a TExpTokenTree, so an exception during evaluation does not lose it.
TExpToken* EvaluateExpressionToken(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                                   pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId) {
  TExpTokenTree result = kestrova::NewExpToken();
  EvaluateInto(node, TEvaluation{recordBuffer, userData, callback, languageId, sortId}, *result);
  return result.release();
}

namespace kestrova {

TWorkingNode EvaluateExpressionValue(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                                     pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId) {
  return Evaluate(node, TEvaluation{recordBuffer, userData, callback, languageId, sortId});
}

bool EvaluateCondition(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                       pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId, bool nullIsFalse) {
  // Without a locate callback the in-place attempt is skipped, and a simple condition is still
  // taken by its shorter route.
  return EvaluateCondition(node, recordBuffer, userData, callback, nullptr, languageId, sortId, nullIsFalse);
}

bool EvaluateCondition(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                       pEvaluateFieldCallback callback, pLocateFieldCallback locate, uint16_t languageId,
                       uint16_t sortId, bool nullIsFalse) {
  if (callback != nullptr && locate != nullptr) {
    // A negative answer means the condition could not be decided this way and the next route must
    // try; 0 is false and a positive number true.
    const int decided = DecideConditionInPlace(node, recordBuffer, userData, locate, languageId, sortId);
    if (decided >= 0) return decided != 0;
  }
  if (callback != nullptr && IsSimpleCondition(node)) {
    return SimpleConditionHolds(node, recordBuffer, userData, callback, locate, languageId, sortId);
  }
  const TWorkingNode value = Evaluate(node, TEvaluation{recordBuffer, userData, callback, languageId, sortId});
  // nullIsFalse is looked at on this general route alone. When it is not set, a NULL value is
  // judged by its stored bits.
  return !(nullIsFalse && value->IsNull) && IsTrue(*value);
}

}  // namespace kestrova

// Converts source to the type, size and scale that destination already declares, and stores it
// there. A NULL source sets just the flag: the old bytes stay in the buffer, so readers must test
// IsNull before the value.
void EvaluateExpression(TExpToken& destination, const TExpToken& source) {
  if (source.IsNull) {
    destination.IsNull = true;
    return;
  }
  destination.IsNull = false;
  if (source.DataType == dtBlob || destination.DataType == dtBlob) {
    // The declared size may exceed the bytes really held, so the smaller of the two limits the
    // copy.
    int32_t sourceSize = std::clamp(source.DataSize, 0, source.ValueBufferSize);
    // A text ends at its terminating zero: a BLOB made of it holds its characters alone.
    if (source.DataType == dtString && sourceSize > 0) {
      const auto* text = reinterpret_cast<const char*>(source.ValueBuffer.get());
      sourceSize = static_cast<int32_t>(strnlen(text, static_cast<std::size_t>(sourceSize)));
    }
    const bool cut = destination.DataType == dtString || destination.DataType == dtBytes ||
                     destination.DataType == dtVarBytes;
    // A string or bytes destination keeps its declared size: a BLOB is cut to it.
    const int32_t size = cut ? std::min(sourceSize, destination.DataSize) : sourceSize;
    if (!cut) destination.SetDataSize(sourceSize);
    // At least one byte is kept, so that an empty value still has a buffer. Clearing it before the
    // copy leaves zeros behind a source shorter than the declared size.
    destination.ResizeValueBuffer(std::max(destination.DataSize, 1));
    std::memset(destination.ValueBuffer.get(), 0, static_cast<std::size_t>(destination.ValueBufferSize));
    if (size > 0) std::memcpy(destination.ValueBuffer.get(), source.ValueBuffer.get(), static_cast<std::size_t>(size));
    // The last declared byte belongs to the terminating zero: a BLOB of 10 bytes put into a string
    // with DataSize 5 is cut to 5 bytes, and the fifth is then overwritten, leaving 4 characters.
    if (destination.DataType == dtString && destination.DataSize > 0) destination.ValueBuffer[destination.DataSize - 1] = 0;
    return;
  }
  // ConvertExpression works in place: the source bytes go in and the destination's bytes come out
  // of the same buffer. It therefore starts zeroed, and both sizes are clamped to it.
  uint8_t buffer[ConversionBufferSize] = {};
  const int32_t sourceSize = std::clamp(std::min(source.DataSize, source.ValueBufferSize), 0, ConversionBufferSize);
  if (sourceSize > 0) std::memcpy(buffer, source.ValueBuffer.get(), static_cast<std::size_t>(sourceSize));
  const int32_t destinationSize = std::clamp(destination.DataSize, 0, ConversionBufferSize);
  destination.ResizeValueBuffer(std::max(destinationSize, 1));
  // A value the conversion refuses becomes NULL with a cleared buffer instead of raising an error.
  if (!ConvertExpression(source.DataType, source.DataSize, source.Scale, destination.DataType, destination.DataSize,
                         destination.Scale, buffer)) {
    kestrova::ClearStoredValue(destination);
    destination.IsNull = true;
    return;
  }
  std::memcpy(destination.ValueBuffer.get(), buffer, static_cast<std::size_t>(destinationSize));
  if (destination.DataType == dtString && destinationSize > 0) destination.ValueBuffer[destinationSize - 1] = 0;
}

void EvaluateUnary(TExpOperator op, const TExpToken& operand, TExpToken& result) {
  switch (op) {
    case eoISBLANK:
    case eoNOTBLANK:
      // For a NULL operand ISBLANK gives true == true and NOTBLANK true == false, so the two are
      // opposites.
      SetBoolean(result, operand.IsNull == (op == eoISBLANK));
      break;
    case eoNOT:
      SetBoolean(result, !IsTrue(operand));
      break;
    case eoMINUS:
    case eoPLUS: {
      if (operand.IsNull) {
        SetNull(result);
        break;
      }
      result.IsNull = false;
      const bool minus = op == eoMINUS;
      switch (operand.DataType) {
        case dtSmallInt:
        case dtWord: {
          // Unsigned arithmetic wraps instead of overflowing, and its bits are right for signed
          // and unsigned alike: 5 becomes 65531, which reads as -5 in a signed 16-bit value. The
          // wider integer cases work the same way.
          const uint16_t v = StoredValue<uint16_t>(operand);
          SetStoredValue<uint16_t>(result, minus ? static_cast<uint16_t>(0u - v) : v);
          break;
        }
        case dtInteger:
        case dtDate:
        case dtTime: {
          const uint32_t v = StoredValue<uint32_t>(operand);
          SetStoredValue<uint32_t>(result, minus ? 0u - v : v);
          break;
        }
        case dtLargeInt: {
          const uint64_t v = StoredValue<uint64_t>(operand);
          SetStoredValue<uint64_t>(result, minus ? 0u - v : v);
          break;
        }
        case dtFloat:
        case dtTimeStamp: {
          const double v = StoredValue<double>(operand);
          SetStoredValue<double>(result, minus ? -v : v);
          break;
        }
        case dtBCD:
          try {
            const Currency money = TBCDToCurr(StoredValue<TBcd>(operand));
            // Written at the scale of the operand; an Exception on the way to or from Currency
            // gives NULL.
            SetStoredValue<TBcd>(result, CurrToTBCD(minus ? -money : money, operand.Scale));
          } catch (const Exception&) {
            SetNull(result);
          }
          break;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  if (result.DataType == dtBoolean) SetStoredValue<uint16_t>(result, VerifyWordBool(StoredValue<uint16_t>(result)));
}

// Equality and inequality of texts and BLOBs; with other operators result is left as it came.
void EvaluateCompare(TExpOperator op, uint16_t compareLength, bool caseInsensitive, const TExpToken& left,
                     const TExpToken& right, TExpToken& result, uint16_t languageId, uint16_t sortId) {
  if (op != eoEQ && op != eoNE) return;
  const bool equalWins = op == eoEQ;
  if (left.IsNull || right.IsNull) {
    // Two NULLs count as equal: = gives true and <> false. With one NULL the left term is false,
    // so = gives false and <> true. An unknown type on either side below likewise equals nothing.
    SetBoolean(result, (left.IsNull && right.IsNull) == equalWins);
  } else if (left.DataType == dtUnknown || right.DataType == dtUnknown) {
    SetBoolean(result, !equalWins);
  } else if ((left.DataType == dtString || left.DataType == dtBlob) &&
             (right.DataType == dtString || right.DataType == dtBlob)) {
    const bool equal =
        OSCompareStrings(languageId, sortId, StoredText(left), StoredText(right), compareLength, caseInsensitive) == 0;
    SetBoolean(result, equal == equalWins);
  }
  if (result.DataType == dtBoolean) SetStoredValue<uint16_t>(result, VerifyWordBool(StoredValue<uint16_t>(result)));
}
