// The filter data: the byte layout of a parsed filter expression (a tree of nodes and a pool of
// literals in one buffer) that TExprParser writes and the memory tables evaluate, its node
// classes and operators, and TFilterDataBuilder, which lays a buffer out. One thread at a time
// per builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova {

// Buffer layout, all numbers little-endian:
//   0  8 bytes  header: format version, total size, node count, node area start (16 bits each)
//   8  2 bytes  offset of the literal pool from the start of the buffer
//  10  -        node area; the root is its first node
// then the literal pool. Node references are 16-bit offsets from the start of the node area,
// literal references 16-bit offsets from the start of the pool; names are zero-terminated.
// A node is its class (4 bytes), its operator (4 bytes) and its operand words.
inline constexpr std::size_t FilterLiteralStartOffset = 8;
inline constexpr std::size_t FilterNodeAreaStart = 10;
inline constexpr std::size_t FilterNodeHeaderSize = 8;
// Every offset is a 16-bit word, so no buffer grows beyond this.
inline constexpr std::size_t FilterDataMaxSize = 0xFFFF;
inline constexpr uint16_t FilterDataVersion = 1;

// Node classes, with their operand words:
enum TFilterNodeClass : int32_t {
  ncUnary = 1,        // operand node
  ncBinary = 2,       // left node, right node
  ncCompare = 3,      // case-insensitive flag (1), partial length (0: whole texts), left, right
  ncField = 4,        // field number (unused), literal offset of the name
  ncConstant = 5,     // TFieldType ordinal, size of the value, literal offset of the value
  ncFunction = 10,    // literal offset of the name, argument node (a list for several)
  ncListElement = 11  // value node, next list element (0: none)
};

// Operators.
enum TFilterOperator : int32_t {
  opIsBlank = 1,
  opNotBlank = 2,
  opEqual = 3,
  opNotEqual = 4,
  opGreater = 5,
  opLess = 6,
  opGreaterOrEqual = 7,
  opLessOrEqual = 8,
  opNot = 9,
  opAnd = 10,
  opOr = 11,
  opField = 13,
  opConstant = 14,
  opNegate = 15,
  opAdd = 16,
  opSubtract = 17,
  opMultiply = 18,
  opDivide = 19,
  opModulus = 20,
  opRemainder = 21,
  opLike = 30,
  opIn = 31,
  opUpper = 33,
  opLower = 34,
  opFunction = 35,
  opListElement = 36
};

// The number of operand words of a node class; 0 for a class that has none of its own.
int FilterOperandCount(int32_t nodeClass);

// Lays out filter data: nodes in the order they are added (the first is the root) and
// literals in the pool. A buffer that would outgrow FilterDataMaxSize raises EDatabaseError
// "Filter expression is too long".
class TFilterDataBuilder {
 public:
  // Appends a node and answers its offset in the node area. Any class and operator may be
  // written, so that tests can build data no parser makes.
  uint16_t AddNode(int32_t nodeClass, int32_t op, std::initializer_list<uint16_t> operands);
  // Replaces operand word `index` (from 0) of a node added before.
  void SetOperand(uint16_t node, int index, uint16_t value);
  // Appends literal bytes to the pool and answers their offset in it.
  uint16_t AddLiteral(std::span<const uint8_t> bytes);
  // A zero-terminated text in the pool. Requires: the text holds no zero byte.
  uint16_t AddText(std::string_view text);
  int NodeCount() const { return FNodeCount; }
  // The whole buffer: header, nodes, pool.
  std::vector<uint8_t> Finish() const;

 private:
  void CheckRoom(std::size_t more) const;

  std::vector<uint8_t> FNodes;
  std::vector<uint8_t> FLiterals;
  int FNodeCount = 0;
};

}  // namespace kestrova
