/*
 * Manages the life of one tree node: its growing value buffer, its reset for reuse, copying,
 * argument list and comparison. ResizeValueBuffer does the buffer allocation for the other
 * methods, in steps of 256 bytes, and keeps ValueBufferSize in step with it. Copying is shallow:
 * the operand, argument and table pointers are shared with the source, while the value bytes go
 * into the node's own buffer. ResetFrom gives the result of Initialize followed by Copy in one
 * pass, so a field added to the class has to be considered in all three.
 */
#include "db/support/expr/exp_token.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

TExpToken::TExpToken() { ResizeValueBuffer(kestrova::ValueBufferStep); }

TExpToken::~TExpToken() = default;

void TExpToken::ResizeValueBuffer(int32_t size) {
  if (size <= 0) {
    ValueBuffer.reset();
    ValueBufferSize = 0;
    return;
  }
  // Rounds up to a whole step in 64 bits, so a size near the int32 limit cannot overflow in the
  // addition. A size of 256 gives 256, 257 gives 512.
  const int64_t rounded =
      (static_cast<int64_t>(size) + kestrova::ValueBufferStep - 1) / kestrova::ValueBufferStep *
      kestrova::ValueBufferStep;
  // A smaller request leaves buffer and bytes alone, so a caller that needs an exact size must
  // free the buffer with 0 first, as Initialize and ResetFrom do.
  if (rounded <= ValueBufferSize) return;
  auto grown = std::make_unique<uint8_t[]>(static_cast<std::size_t>(rounded));  // zeroed
  if (ValueBuffer) std::memcpy(grown.get(), ValueBuffer.get(), static_cast<std::size_t>(ValueBufferSize));
  ValueBuffer = std::move(grown);
  ValueBufferSize = static_cast<int32_t>(rounded);
}

void TExpToken::Initialize() {
  Text.clear();
  NodeClass = enNULL;
  Operator = eoNOTDEFINED;
  OptimizeLevel = olNone;
  OptimizeDeferred = false;
  RecordEstimate = -1;
  Cost = -1;
  Depth = 0;
  JoinType = jtNone;
  WhereFlag = false;
  ColumnName.clear();
  FieldNumber = 0;
  TableName.clear();
  SourceTable = nullptr;
  SubQuery = nullptr;
  // A buffer that grew for a long value goes back to the standard 256 bytes.
  if (ValueBufferSize == kestrova::ValueBufferStep) {
    std::memset(ValueBuffer.get(), 0, kestrova::ValueBufferStep);
  } else {
    // Freed first because the resize alone would keep a larger buffer. A node whose buffer was
    // freed (size 0) also comes this way and gets a new one.
    ResizeValueBuffer(0);
    ResizeValueBuffer(kestrova::ValueBufferStep);
  }
  IsNull = false;
  IsParameter = false;
  CompareLength = 0;
  CaseInsensitive = false;
  DataType = dtUnknown;
  SubType = sbNone;
  DataSize = 0;
  Scale = 0;
  QuotedColumn = false;
  ConstantDataType = dtUnknown;
  ConstantSubType = sbNone;
  ConstantDataSize = 0;
  ConstantScale = 0;
  // The links are only dropped, not freed: whoever resets a node must already have dealt with its
  // operands.
  Parent = nullptr;
  Left = nullptr;
  Right = nullptr;
  Third = nullptr;
  Arguments.clear();
  LeftOffset = 0;
  RightOffset = 0;
  ThirdOffset = 0;
  ArgumentsOffset = 0;
  PackPosition = 0;
  UnpackPosition = 0;
}

// ValueBufferSize is left out on purpose, as it describes this node's own buffer. DataSize is set
// here without touching the buffer, so the caller must size that itself.
void TExpToken::CopyMembers(const TExpToken& source) {
  Text = source.Text;
  NodeClass = source.NodeClass;
  Operator = source.Operator;
  OptimizeLevel = source.OptimizeLevel;
  OptimizeDeferred = source.OptimizeDeferred;
  RecordEstimate = source.RecordEstimate;
  Cost = source.Cost;
  Depth = source.Depth;
  JoinType = source.JoinType;
  WhereFlag = source.WhereFlag;
  ColumnName = source.ColumnName;
  FieldNumber = source.FieldNumber;
  TableName = source.TableName;
  SourceTable = source.SourceTable;
  SubQuery = source.SubQuery;
  IsNull = source.IsNull;
  IsParameter = source.IsParameter;
  CompareLength = source.CompareLength;
  CaseInsensitive = source.CaseInsensitive;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
  QuotedColumn = source.QuotedColumn;
  ConstantDataType = source.ConstantDataType;
  ConstantSubType = source.ConstantSubType;
  ConstantDataSize = source.ConstantDataSize;
  ConstantScale = source.ConstantScale;
  Parent = source.Parent;
  Left = source.Left;
  Right = source.Right;
  Arguments = source.Arguments;
}

void TExpToken::Copy(const TExpToken& source) {
  if (&source == this) return;
  CopyMembers(source);
  // A source without a buffer frees this one. A buffer larger than the source's stays, and its
  // bytes past the source's size keep their old values.
  ResizeValueBuffer(source.ValueBufferSize);
  if (source.ValueBufferSize > 0) {
    std::memcpy(ValueBuffer.get(), source.ValueBuffer.get(), static_cast<std::size_t>(source.ValueBufferSize));
  }
}

void TExpToken::ResetFrom(const TExpToken& source) {
  // Copying a node onto itself does nothing, so Initialize alone is the equivalent here.
  if (&source == this) {
    Initialize();
    return;
  }
  // Initialize leaves 256 zeroed bytes; Copy then grows them to the source's size (or frees them
  // for a source without a buffer) and copies the source's bytes over the front.
  const int32_t sourceSize = std::max(source.ValueBufferSize, 0);
  const int64_t step = kestrova::ValueBufferStep;
  const auto wanted = static_cast<int32_t>((sourceSize + step - 1) / step * step);
  // Freeing first lets the buffer shrink as well as grow to the wanted size; when the sizes match,
  // nothing is allocated.
  if (ValueBufferSize != wanted) {
    ResizeValueBuffer(0);
    ResizeValueBuffer(wanted);
  }
  if (sourceSize > 0) std::memcpy(ValueBuffer.get(), source.ValueBuffer.get(), static_cast<std::size_t>(sourceSize));
  if (ValueBufferSize > sourceSize) {
    std::memset(ValueBuffer.get() + sourceSize, 0, static_cast<std::size_t>(ValueBufferSize - sourceSize));
  }
  CopyMembers(source);
  // These are the fields CopyMembers skips; they must be cleared here to match what Initialize
  // would leave.
  Third = nullptr;
  LeftOffset = 0;
  RightOffset = 0;
  ThirdOffset = 0;
  ArgumentsOffset = 0;
  PackPosition = 0;
  UnpackPosition = 0;
}

void TExpToken::SetDataSize(int32_t size) {
  if (size == DataSize) return;
  // Going from 300 to 20 keeps the 512 bytes and their contents; going from 300 to 0 frees the
  // buffer.
  ResizeValueBuffer(size);
  DataSize = size;
}

TExpToken* TExpToken::GetArgumentExpToken(int32_t index) const {
  if (index < 0 || index >= GetArgumentCount()) return nullptr;
  return Arguments[static_cast<std::size_t>(index)];
}

void TExpToken::SetArgumentExpToken(int32_t index, TExpToken* node) {
  if (index < 0) return;
  // Storing at index 2 of an empty list gives two nullptr entries and then the node. An entry that
  // is replaced is not freed.
  if (index >= GetArgumentCount()) Arguments.resize(static_cast<std::size_t>(index) + 1, nullptr);
  Arguments[static_cast<std::size_t>(index)] = node;
}

bool TExpToken::Compare(const TExpToken& other) const {
  if (NodeClass != other.NodeClass || Operator != other.Operator || !SameText(ColumnName, other.ColumnName) ||
      !SameText(TableName, other.TableName) || IsParameter != other.IsParameter ||
      CompareLength != other.CompareLength || CaseInsensitive != other.CaseInsensitive ||
      DataType != other.DataType || SubType != other.SubType || DataSize != other.DataSize || Scale != other.Scale) {
    return false;
  }
  if (NodeClass != enCONST) return true;
  if (IsNull != other.IsNull) return false;
  if (DataSize <= 0) return true;
  // A size beyond a buffer (set directly, never by SetDataSize) compares the bytes both hold.
  const int32_t count = std::min({DataSize, ValueBufferSize, other.ValueBufferSize});
  // With a DataSize of 600 and buffers of 256 and 512 bytes the nodes differ; with two buffers of
  // 256 those 256 bytes decide.
  if ((count < DataSize) && (ValueBufferSize != other.ValueBufferSize)) return false;
  return count <= 0 || std::memcmp(ValueBuffer.get(), other.ValueBuffer.get(), static_cast<std::size_t>(count)) == 0;
}
