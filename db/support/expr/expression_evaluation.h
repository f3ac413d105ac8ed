// Evaluation of a verified expression tree for one record: column values loaded through the
// caller's callback, the operators, functions and conversions, each node's value computed in one
// of the thread's working nodes (no lock, nothing allocated once warm). A tree is only read: threads
// may evaluate one tree at once, and an evaluation may run inside another's column callback.
#pragma once

#include <cstdint>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/working_nodes.h"

// Loads a column's value of one record into node (a copy of the column's node, so it holds
// FieldNumber, DataType, SubType and SourceTable): the stored bytes in ValueBuffer (zero bytes
// for NULL), IsNull, and DataSize for variable values. The result is not used.
using pEvaluateFieldCallback = bool (*)(intptr_t userData, uint8_t* recordBuffer, TExpToken& node);

namespace kestrova {

// Where a column's value lies in the record when the column is a plain stored field: its null
// flag byte at Bytes[0] (0 = NULL), then Size value bytes, exactly what the column's load
// callback would copy into the node's value buffer; Type is the field's stored type.
struct TStoredField {
  const uint8_t* Bytes = nullptr;
  int32_t Size = 0;
  TDataType Type = dtUnknown;
};

}  // namespace kestrova

// The companion of a load callback for conditions tested on every record: true with the place
// of the column's value when the callback would only copy a stored field's bytes (nothing
// converted, looked up or raised), false when the value must go through the callback. It reads
// nothing but the node's column identity and changes nothing.
using pLocateFieldCallback = bool (*)(intptr_t userData, uint8_t* recordBuffer, const TExpToken& node,
                                      kestrova::TStoredField& field);

// A new pool node holding the node's value for the record: a copy of the node with its value,
// null flag, type, size and scale, no operands, class enCONST (enFIELD for a sub-select). The
// caller owns it (ReturnExpTokenInstance). AND and OR evaluate their right operand first and
// skip the left one when the right decides. A column without a callback raises 11949; the
// callback's errors and those of a sub-select's filter pass through.
TExpToken* EvaluateExpressionToken(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                                   pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId);

namespace kestrova {

// The same value as EvaluateExpressionToken gives, field for field, held in a working node of
// the calling thread instead of a pool node: the form for evaluating a tree record by record.
// Keep the holder no longer than the record's evaluation and give it back on the same thread.
TWorkingNode EvaluateExpressionValue(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                                     pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId);

// Whether the value EvaluateExpressionValue gives is true (its first two bytes not zero, and with
// nullIsFalse not NULL either): the form for a condition tested on every record. A condition of
// the simple forms of simple_conditions.h is decided without working nodes (its value is never
// NULL), anything else through the value.
bool EvaluateCondition(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                       pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId,
                       bool nullIsFalse = false);

// The same, with the callback's companion: a condition of the simple forms reads the columns the
// companion locates straight from their stored bytes, without a working node or a copy.
bool EvaluateCondition(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                       pEvaluateFieldCallback callback, pLocateFieldCallback locate, uint16_t languageId,
                       uint16_t sortId, bool nullIsFalse = false);

}  // namespace kestrova

// Copies the source's value into the destination, converted to the destination's type and size;
// a value that cannot be converted makes the destination NULL.
void EvaluateExpression(TExpToken& destination, const TExpToken& source);

// Computes a unary operator on an evaluated operand into result.
void EvaluateUnary(TExpOperator op, const TExpToken& operand, TExpToken& result);

// The equality or inequality of a rewritten filter's comparison of texts: over the first
// compareLength characters (0: the whole values), case-insensitively when asked. Other
// operators leave result unchanged.
void EvaluateCompare(TExpOperator op, uint16_t compareLength, bool caseInsensitive, const TExpToken& left,
                     const TExpToken& right, TExpToken& result, uint16_t languageId, uint16_t sortId);
