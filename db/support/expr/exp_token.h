// TExpToken: one node of the engine's expression trees (filters and SQL expressions), with its
// value buffer, its operand links and the records it is packed into for a database server. A
// tree is used by one thread at a time; nodes come from the pool of exp_token_stack.h.
// The memory tables' filter data (platform/data/filter_data.h) is a separate format of its own;
// the ordinals here are a wire format and never mix with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/support/qorvexcn.h"

class TDataQueryBase;
class TExpressionSource;

namespace kestrova {

// The deepest tree the parser builds and the unpacker accepts: every recursive walk over a tree
// (freeing, copying, packing, verifying, evaluating) stays within this many levels.
inline constexpr int32_t MaxExpressionDepth = 256;

// The capacity step of a node's value buffer.
inline constexpr int32_t ValueBufferStep = 256;

}  // namespace kestrova

class TExpToken {
 public:
  // A value buffer of 256 zeroed bytes, no arguments, every other field zero or empty.
  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // size <= 0 frees the buffer; otherwise grows it to size rounded up to 256, keeping the
  // contents and zeroing the new bytes. Never shrinks.
  void ResizeValueBuffer(int32_t size);
  // Resets the node for reuse: every field as after construction, the value buffer 256 zeroed
  // bytes, RecordEstimate and Cost -1.
  void Initialize();
  // Every field of source except the wire offsets and positions and Third. The argument list
  // becomes a copy of source's pointers (the same argument nodes).
  void Copy(const TExpToken& source);
  // Leaves the node exactly as Initialize() followed by Copy(source) would, value buffer size and
  // bytes included, but reuses the buffer when its size is already the one that gives: the
  // evaluator readies its working nodes with it, without clearing what it overwrites.
  void ResetFrom(const TExpToken& source);
  // When size differs from DataSize: ResizeValueBuffer(size), then DataSize = size.
  void SetDataSize(int32_t size);

  // The argument at index; nullptr at or past the end (or below 0).
  TExpToken* GetArgumentExpToken(int32_t index) const;
  // Extends the list with nullptr entries to index + 1 when needed and stores node there.
  void SetArgumentExpToken(int32_t index, TExpToken* node);
  int32_t GetArgumentCount() const { return static_cast<int32_t>(Arguments.size()); }

  // True when the two nodes are alike: class, operator, names (ignoring case), parameter mark,
  // compare length, case flag, type, subtype, size and scale; constants also their null flag
  // and their first DataSize value bytes. Text, FieldNumber and the operands do not count.
  bool Compare(const TExpToken& other) const;

  // The size of the node's own record in the current and in the older wire layout.
  int32_t GetTotalPackSize() const;
  int32_t OldGetTotalPackSize() const;

  // Item writer: BeginPack sets PackPosition; Pack appends one item (4-byte length, then the
  // bytes) at PackPosition, growing the buffer to exactly the item's end when it is shorter.
  void BeginPack(int32_t offset) { PackPosition = offset; }
  void Pack(std::vector<uint8_t>& buffer, int32_t length, const void* bytes);
  static int32_t GetPackSize(int32_t length) { return length + 4; }
  // Writes the node's record at offset; returns the position after it.
  int32_t CopyToBuffer(std::vector<uint8_t>& buffer, int32_t offset);
  int32_t OldCopyToBuffer(std::vector<uint8_t>& buffer, int32_t offset);

  // Unpacking is done by the checked reader of exp_token_packing.cpp (UnpackExpressionTokens):
  // a packed tree comes from a peer and every item is checked there, in one place.

  int32_t ValueBufferSize = 0;
  std::string Text;
  TExpNodeClass NodeClass = enNULL;
  TExpOperator Operator = eoNOTDEFINED;
  TOptimizeLevel OptimizeLevel = olNone;
  bool OptimizeDeferred = false;
  int32_t RecordEstimate = -1;
  int32_t Cost = -1;
  int32_t Depth = 0;
  TJoinType JoinType = jtNone;
  bool WhereFlag = false;
  std::string ColumnName;  // a short string
  uint16_t FieldNumber = 0;
  std::string TableName;  // a short string
  TExpressionSource* SourceTable = nullptr;  // an SQL source table or a table cursor, not owned
  TDataQueryBase* SubQuery = nullptr;
  std::unique_ptr<uint8_t[]> ValueBuffer;
  bool IsNull = false;
  bool IsParameter = false;
  int32_t CompareLength = 0;
  bool CaseInsensitive = false;
  TDataType DataType = dtUnknown;
  TDataSubType SubType = sbNone;
  int32_t DataSize = 0;
  uint8_t Scale = 0;
  bool QuotedColumn = false;
  TDataType ConstantDataType = dtUnknown;
  TDataSubType ConstantSubType = sbNone;
  uint32_t ConstantDataSize = 0;
  uint8_t ConstantScale = 0;
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
  TExpToken* Third = nullptr;
  std::vector<TExpToken*> Arguments;
  int32_t LeftOffset = 0;
  int32_t RightOffset = 0;
  int32_t ThirdOffset = 0;
  int32_t ArgumentsOffset = 0;
  int32_t PackPosition = 0;
  int32_t UnpackPosition = 0;

 private:
  // The members Copy and ResetFrom both take from source: all but the value buffer, Third and
  // the wire offsets and positions.
  void CopyMembers(const TExpToken& source);
};
