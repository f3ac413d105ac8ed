// Verification of a parsed expression tree before its first evaluation: parent links, column
// lookup through the caller's callback, quoted names, date literals, the type rules of every
// operator and function, and each node's type, subtype, size and scale; with the tree predicates
// the SQL engine and the optimiser use. A tree is verified by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/expr/exp_token.h"

class TDataQueryBase;

// Looks up the column a node names (ColumnName, and TableName for table.column): false when there
// is none, else true after setting the node's FieldNumber, DataType, SubType, DataSize and Scale.
using pVerifyFieldCallback = bool (*)(intptr_t userData, TExpToken& node);

// Verifies node (and its operands) with parent as its parent; raises code with the message, the
// database and table names as contexts, at the first error. TransformBooleans turns a bare boolean
// in a condition into a comparison with True; ResolveQuotedNames lets a quoted text that is an
// operand of a comparison or predicate stand for the column of that name. query: the SQL data
// query whose LASTAUTOINC and IDENT_CURRENT calls get a source table (nullptr for a cursor).
void VerifyExpressionToken(uint16_t code, const std::string& databaseName, const std::string& tableName,
                           const std::string& context, TExpToken& node, TExpToken* parent, intptr_t userData,
                           pVerifyFieldCallback callback, bool transformBooleans, bool resolveQuotedNames,
                           TDataQueryBase* query = nullptr);

// The common check of IF, IFNULL and COALESCE over the arguments from first on: one of them not a
// NULL literal, each next one comparable with the one before, and the node's type and size.
void VerifyMultipleExpressions(const std::string& functionName, uint16_t code, const std::string& databaseName,
                               const std::string& tableName, const std::string& context, int32_t first,
                               TExpToken& node, bool transformBooleans);

// Settles the size and scale of a data type written in CAST (argument 0 the value) or in a
// column definition (no argument 0), from its size and scale arguments 1 and 2.
void VerifyDataTypeToken(uint16_t code, const std::string& databaseName, const std::string& tableName,
                         TExpToken& node, const std::string& context);

// Rewrites a boolean node in place into "node = True": a copy of it becomes Left.
void TransformBooleanExpression(TExpToken& node);

bool ContainsOrs(const TExpToken* node);
bool ContainsAnds(const TExpToken* node);
// Climbs from a binary node through its binary ancestors to the nearest unary one: is it NOT?
bool ContainsNots(const TExpToken* node);
bool ContainsFields(const TExpToken* node);
bool ContainsAggregates(const TExpToken* node);
// The first column node, depth first; nullptr when there is none.
TExpToken* GetFieldToken(TExpToken* node);
