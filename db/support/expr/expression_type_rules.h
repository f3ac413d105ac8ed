// The type rules of the expression language: which operand types each unary, binary and cast
// operation accepts and what type, subtype, size and scale it yields. Pure functions of type
// codes (UpdateBinaryToken writes one node); any thread.
#pragma once

#include "db/support/expr/exp_token.h"

bool CheckUnaryTypes(TExpOperator op, TDataType operandType);
TDataType GetUnaryResultDataType(TExpOperator op, TDataType operandType);
TDataSubType GetUnaryResultSubType(TExpOperator op, TDataType operandType, TDataSubType operandSubType);

// A NULL constant (dtUnknown) is accepted on the right of every operator whose left operand is
// accepted at all, never on the left.
bool CheckBinaryTypes(TExpOperator op, TDataType leftType, TDataSubType leftSubType, TDataType rightType,
                      TDataSubType rightSubType);
// Meaningful only for pairs that CheckBinaryTypes accepts.
TDataType GetBinaryResultDataType(TExpOperator op, TDataType leftType, TDataType rightType);
TDataSubType GetBinaryResultSubType(TExpOperator op, TDataType leftType, TDataSubType leftSubType,
                                    TDataType rightType, TDataSubType rightSubType);

// The numeric type that holds every value of both numeric types, the type IF, IFNULL and
// COALESCE give a number: SMALLINT with WORD is INTEGER, a whole number with a wider one or with
// a BCD value the wider, anything with a FLOAT a FLOAT. A LARGEINT with a BCD value is a FLOAT:
// a BCD value holds no more than Currency's fifteen whole digits and a LARGEINT no fraction, while
// a FLOAT keeps every value of both, whole numbers exactly up to 2^53 and amounts to their
// ten-thousandths below 2^39 (about 550 billion), and loses no value outright.
TDataType GetCommonNumericType(TDataType a, TDataType b);

// A cast of the source type to the target type is allowed.
bool CheckCastTypes(TDataType targetType, TDataType sourceType);

// Sets node's DataType, SubType, DataSize and Scale from its operands: a concatenation of texts
// is as long as both (one terminating zero), a BCD result takes the larger scale, a NULL result
// keeps the size and scale it had.
void UpdateBinaryToken(TExpToken& node, const TExpToken& left, const TExpToken& right);
