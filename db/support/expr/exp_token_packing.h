// The packed layouts in which expression trees travel to and from a database server: the current
// one (an argument list per node) and the older one (operands in up to three links), with the
// conversions between the two shapes. A packed tree from a peer is checked item by item here, in
// one place. A tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "db/support/expr/exp_token.h"

// Packs the tree into buffer (cleared first): every node's record in pre-order (node, left
// subtree, right subtree, then the arguments in order), offsets absolute from the buffer's start.
// Returns the size; 0 and an empty buffer for a nil root. The nodes' wire offsets and pack
// positions are written on the way. Raises 11299 for a tree that cannot be packed (a nil
// argument entry, a tree deeper than MaxExpressionDepth).
int32_t PackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer);
// The same in the older layout (Left, Right, Third; no argument lists). Raises 11286 for a node
// that still holds arguments: convert the tree first with ConvertToOldExpressionTokens.
int32_t OldPackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer);

// Rebuilds a tree of pool nodes from exactly size bytes and stores it in root (whatever root held
// before is the caller's); returns the bytes read. A nil buffer or a size of 0 reads nothing,
// returns 0 and leaves root alone. Anything but a well-formed tree that fills the buffer (a
// length, count or offset out of place, an unknown class, operator or type, a name over 255
// characters, a tree deeper than MaxExpressionDepth) raises 11299 and takes no node.
int32_t UnpackExpressionTokens(const uint8_t* buffer, int32_t size, TExpToken*& root);
int32_t OldUnpackExpressionTokens(const uint8_t* buffer, int32_t size, TExpToken*& root);

// A copy of the tree in the older shape, made of pool nodes; the source is not changed. Function
// and predicate operands move into Left, Right, Right.Right (or Third for IF), the values of IN
// into a chain of Right links. Raises 11286 for a tree the older shape cannot carry: a function
// that keeps an argument list there (COALESCE, IFNULL, TEXTSEARCH and the like), an operand whose
// own Right would be overwritten (x BETWEEN a + 1 AND b), a nil operand inside a chain, or a
// converted tree deeper than MaxExpressionDepth. Returns nullptr for nullptr.
TExpToken* ConvertToOldExpressionTokens(const TExpToken* root);
// Rewrites a tree of the older shape in place into the current one (the inverse of the above).
void ConvertFromOldExpressionTokens(TExpToken* root);
