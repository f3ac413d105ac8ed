/*
 * Turns an expression tree into one byte buffer and back, in a current and an older record layout.
 * Packing goes depth first: a node reserves room for its record, packs its operands behind it,
 * then writes the record with the offsets where they landed. The reader walks the bytes in that
 * same order, checks each item before using it and raises an error on the first that does not fit.
 * Packing writes the offsets and PackPosition into the nodes themselves, so it changes the tree it
 * is given. The item order in PackCommonItems and ReadRecord, and the sizes computed here, must
 * change together.
 */
#include "db/support/expr/exp_token_packing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "db/support/errors.h"
#include "db/support/expr/expression_trees.h"
#include "platform/base/byte_order.h"

namespace {

// Fixed part of a record: 18 (current) or 17 (older) length prefixes and the fixed-width items.
constexpr int32_t CurrentFixedSize = 18 * 4 + 34;
// The sixteen common items hold 26 fixed bytes. The current layout adds two 4-byte items (argument
// count and offset), the older one only the offset of Third, hence 34 against 30 bytes and one
// prefix fewer.
constexpr int32_t OldFixedSize = 17 * 4 + 30;
static_assert(CurrentFixedSize == 106 && OldFixedSize == 98);

[[noreturn]] void RefuseBuffer(const char* what) {
  RaiseError(QORVEX_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, std::string("Invalid expression data: ") + what);
}

// Raised under another code than RefuseBuffer: the tree itself may be sound, but the older record
// has no way to carry it.
[[noreturn]] void RefuseOldShape(const char* what) {
  RaiseError(QORVEX_REMOTEVERSION, {}, {}, {}, {}, {}, {},
             std::string("The expression cannot be sent in the older layout: ") + what);
}

template <class T>
void PackValue(TExpToken& node, std::vector<uint8_t>& buffer, T value) {
  // Every value gets its own 4-byte length, so a single byte takes 5 bytes in the record. The byte
  // order is little-endian whatever the host uses.
  uint8_t bytes[sizeof(T)];
  kestrova::PutLittleEndian(bytes, value);
  node.Pack(buffer, sizeof(T), bytes);
}

// Items 1 to 16, common to both layouts.
void PackCommonItems(TExpToken& node, std::vector<uint8_t>& buffer) {
  node.Pack(buffer, static_cast<int32_t>(node.Text.size()), node.Text.data());
  PackValue<uint8_t>(node, buffer, node.NodeClass);
  PackValue<uint8_t>(node, buffer, node.Operator);
  PackValue<uint8_t>(node, buffer, node.OptimizeLevel);
  // Cut to the length the reader accepts. VariableSize makes the same cut, otherwise the operands
  // behind this record would be misplaced.
  node.Pack(buffer, static_cast<int32_t>(std::min(node.ColumnName.size(), ShortStringMax)), node.ColumnName.data());
  PackValue<uint16_t>(node, buffer, node.FieldNumber);
  // A negative size is sent as 0. The number goes out twice, here and as the length prefix of the
  // value, and the reader refuses a record where the two differ.
  const int32_t dataSize = std::max(node.DataSize, 0);
  PackValue<int32_t>(node, buffer, dataSize);
  // A size beyond the buffer (set directly, never through SetDataSize) sends zero bytes past it.
  std::vector<uint8_t> value(static_cast<std::size_t>(dataSize), 0);
  if (node.ValueBuffer && dataSize > 0) {
    // With a DataSize of 600 and a buffer of 256 bytes, 256 are copied and the other 344 stay
    // zero.
    std::memcpy(value.data(), node.ValueBuffer.get(),
                static_cast<std::size_t>(std::min(dataSize, node.ValueBufferSize)));
  }
  node.Pack(buffer, dataSize, value.data());
  PackValue<uint8_t>(node, buffer, node.IsNull ? 1 : 0);
  PackValue<int32_t>(node, buffer, node.CompareLength);
  PackValue<uint8_t>(node, buffer, node.CaseInsensitive ? 1 : 0);
  PackValue<uint8_t>(node, buffer, node.DataType);
  PackValue<uint8_t>(node, buffer, node.SubType);
  PackValue<uint8_t>(node, buffer, node.Scale);
  PackValue<int32_t>(node, buffer, node.LeftOffset);
  PackValue<int32_t>(node, buffer, node.RightOffset);
}

// Must count exactly the bytes PackCommonItems writes for text, column name and value, because the
// place of the first operand is derived from it.
int32_t VariableSize(const TExpToken& node) {
  const int64_t size = static_cast<int64_t>(node.Text.size()) +
                       static_cast<int64_t>(std::min(node.ColumnName.size(), ShortStringMax)) +
                       std::max(node.DataSize, 0);
  // Leaves room for the larger of the two fixed sizes, so the sums in GetTotalPackSize and
  // OldGetTotalPackSize stay within int32.
  if (size > std::numeric_limits<int32_t>::max() - CurrentFixedSize) RefuseBuffer("node too large");
  return static_cast<int32_t>(size);
}

// Positions travel as 32-bit offsets, so a tree whose packed form would pass that range is refused
// before its offset is narrowed.
int32_t CheckedEnd(int64_t end) {
  if (end > std::numeric_limits<int32_t>::max()) RefuseBuffer("tree too large");
  return static_cast<int32_t>(end);
}

int32_t PackNextExpressionToken(TExpToken& node, std::vector<uint8_t>& buffer, int32_t offset, bool old,
                                int32_t depth) {
  // The root counts as level 1, so 256 levels pass and the next one is refused; the reader applies
  // the same limit.
  if (depth > kestrova::MaxExpressionDepth) {
    if (old) RefuseOldShape("the tree is too deep");
    RefuseBuffer("tree too deep");
  }
  // ConvertToOldExpressionTokens moves argument lists into the links, so a tree has to go through
  // it before it is packed this way.
  if (old && !node.Arguments.empty()) RefuseOldShape("a node holds an argument list");
  const int32_t a = offset;
  // Here a is the start of this record and b the next free position. For a root without text,
  // column name or value, b starts at 106; a Left of the same kind goes there and a Right follows
  // at 212.
  int32_t b = CheckedEnd(static_cast<int64_t>(a) + (old ? node.OldGetTotalPackSize() : node.GetTotalPackSize()));
  // Clears what an earlier packing left, since a nonzero offset tells the reader that an operand
  // follows. Zero can serve as the mark for none because position 0 belongs to the root.
  node.LeftOffset = node.RightOffset = node.ThirdOffset = node.ArgumentsOffset = 0;
  if (node.Left != nullptr) {
    node.LeftOffset = b;
    b = PackNextExpressionToken(*node.Left, buffer, b, old, depth + 1);
  }
  if (node.Right != nullptr) {
    node.RightOffset = b;
    b = PackNextExpressionToken(*node.Right, buffer, b, old, depth + 1);
  }
  if (old) {
    if (node.Third != nullptr) {
      node.ThirdOffset = b;
      b = PackNextExpressionToken(*node.Third, buffer, b, old, depth + 1);
    }
  } else if (!node.Arguments.empty()) {
    // Only the first argument's position is stored; the others follow one another, each behind the
    // whole subtree of the one before.
    node.ArgumentsOffset = b;
    for (TExpToken* argument : node.Arguments) {
      // The record announces the full length of the list, so a skipped entry would make the reader
      // take the next record for the missing argument.
      if (argument == nullptr) RefuseBuffer("a nil argument cannot be packed");
      b = PackNextExpressionToken(*argument, buffer, b, old, depth + 1);
    }
  }
  // Written last: only now are the operands' offsets known.
  if (old) {
    node.OldCopyToBuffer(buffer, a);
  } else {
    node.CopyToBuffer(buffer, a);
  }
  // The end of the whole subtree, not of this record: the caller places the next operand there.
  return b;
}

int32_t PackTree(TExpToken* root, std::vector<uint8_t>& buffer, bool old) {
  buffer.clear();
  if (root == nullptr) return 0;
  return PackNextExpressionToken(*root, buffer, 0, old, 1);
}

// Reads the packed records of one buffer; every length, count and offset is checked here.
class TPackedTreeReader {
 public:
  // The buffer is not copied and must stay valid while the reader is in use.
  TPackedTreeReader(const uint8_t* buffer, int32_t size, bool old) : FBuffer(buffer), FSize(size), FOld(old) {}

  kestrova::TExpTokenTree ReadTree() { return ReadNode(1); }
  int32_t Position() const { return FPosition; }

 private:
  // The length of the next item, which must lie inside the buffer; moves past the prefix.
  int32_t ItemLength() {
    // FPosition stays between 0 and FSize, so the subtraction cannot overflow, whereas adding an
    // unchecked length to the position could.
    if (FSize - FPosition < 4) RefuseBuffer("record past the end");
    const int32_t length = kestrova::GetLittleEndian<int32_t>(FBuffer + FPosition);
    FPosition += 4;
    if (length < 0 || length > FSize - FPosition) RefuseBuffer("item past the end");
    return length;
  }

  // Makes no check of its own: the length must have come through ItemLength just before.
  const uint8_t* Bytes(int32_t length) {
    const uint8_t* bytes = FBuffer + FPosition;
    FPosition += length;
    return bytes;
  }

  template <class T>
  T Fixed() {
    // The width must match exactly, so a value is neither cut nor widened, and ItemLength has
    // already moved past the prefix when Bytes runs.
    if (ItemLength() != static_cast<int32_t>(sizeof(T))) RefuseBuffer("item of the wrong width");
    return kestrova::GetLittleEndian<T>(Bytes(sizeof(T)));
  }

  bool Flag() {
    const uint8_t value = Fixed<uint8_t>();
    if (value > 1) RefuseBuffer("flag out of range");
    return value != 0;
  }

  std::string Text(std::size_t maxLength) {
    const int32_t length = ItemLength();
    if (static_cast<std::size_t>(length) > maxLength) RefuseBuffer("name too long");
    const uint8_t* bytes = Bytes(length);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }

  // The accepted ordinals are not one unbroken range, so a new data type has to be admitted here
  // before a packed tree can carry it.
  static bool KnownDataType(uint8_t type) {
    return type <= dtWord || type == dtVarBytes || type == dtLargeInt;
  }

  static bool KnownSubType(uint8_t subType) {
    switch (subType) {
      case sbNone:
      case sbMoney:
      case sbMemo:
      case sbBinary:
      case sbFormattedMemo:
      case sbGraphic:
      case sbTypedBinary:
      case sbAutoInc:
      case sbFixedChar:
      case sbWideString:
        return true;
      default:
        return false;
    }
  }

  void ReadRecord(TExpToken& node) {
    node.UnpackPosition = FPosition;
    node.Text = Text(std::numeric_limits<std::size_t>::max());
    const uint8_t nodeClass = Fixed<uint8_t>();
    const uint8_t op = Fixed<uint8_t>();
    const uint8_t level = Fixed<uint8_t>();
    // Checked on the raw bytes, before the casts below, so no enum field receives an ordinal
    // without a name.
    if (nodeClass >= ExpNodeClassCount || op >= ExpOperatorCount || level > olFull) {
      RefuseBuffer("unknown class, operator or level");
    }
    node.NodeClass = static_cast<TExpNodeClass>(nodeClass);
    node.Operator = static_cast<TExpOperator>(op);
    node.OptimizeLevel = static_cast<TOptimizeLevel>(level);
    node.ColumnName = Text(ShortStringMax);
    node.FieldNumber = Fixed<uint16_t>();
    const int32_t dataSize = Fixed<int32_t>();
    const int32_t valueLength = ItemLength();
    // ItemLength has already held valueLength to the bytes that remain, so requiring equality
    // bounds the allocation below: a size of a million in a buffer of 200 bytes is refused before
    // memory is taken.
    if (dataSize < 0 || valueLength != dataSize) RefuseBuffer("value size");
    node.SetDataSize(dataSize);
    if (dataSize > 0) std::memcpy(node.ValueBuffer.get(), Bytes(dataSize), static_cast<std::size_t>(dataSize));
    node.IsNull = Flag();
    node.CompareLength = Fixed<int32_t>();
    node.CaseInsensitive = Flag();
    const uint8_t type = Fixed<uint8_t>();
    const uint8_t subType = Fixed<uint8_t>();
    node.Scale = Fixed<uint8_t>();
    if (!KnownDataType(type) || !KnownSubType(subType) || node.Scale > 32) RefuseBuffer("unknown type");
    node.DataType = static_cast<TDataType>(type);
    node.SubType = static_cast<TDataSubType>(subType);
    node.LeftOffset = Fixed<int32_t>();
    node.RightOffset = Fixed<int32_t>();
    if (FOld) {
      node.ThirdOffset = Fixed<int32_t>();
    } else {
      // The node has no field for the count, so it waits in the reader until ReadNode picks it up;
      // the next record read overwrites it.
      FArgumentCount = Fixed<int32_t>();
      node.ArgumentsOffset = Fixed<int32_t>();
    }
  }

  // An operand's stored offset must name the place where its record follows: the offsets are
  // only presence flags to the reader, but a writer of this layout never writes anything else.
  TExpToken* ReadOperand(int32_t offset, int32_t depth) {
    if (offset != FPosition) RefuseBuffer("operand offset out of place");
    return ReadNode(depth + 1).release();
  }

  kestrova::TExpTokenTree ReadNode(int32_t depth) {
    if (depth > kestrova::MaxExpressionDepth) RefuseBuffer("tree too deep");
    kestrova::TExpTokenTree node = kestrova::NewExpToken();
    ReadRecord(*node);
    // Taken before the operands are read, because their records replace FArgumentCount.
    const int32_t argumentCount = FOld ? 0 : FArgumentCount;
    // Each operand is linked to its parent as soon as it is complete, so the holder of the parent
    // still reaches it if a later item is refused.
    if (node->LeftOffset != 0) node->Left = ReadOperand(node->LeftOffset, depth);
    if (node->RightOffset != 0) node->Right = ReadOperand(node->RightOffset, depth);
    if (FOld) {
      if (node->ThirdOffset != 0) node->Third = ReadOperand(node->ThirdOffset, depth);
      return node;
    }
    const int32_t minimumRecord = CurrentFixedSize;
    // Count and offset must be both zero or both set. Each argument needs at least 106 bytes, so
    // 300 remaining bytes allow at most 2; this limits the list allocated below to what the buffer
    // could hold.
    if (argumentCount < 0 || (argumentCount > 0) != (node->ArgumentsOffset != 0) ||
        argumentCount > (FSize - FPosition) / minimumRecord) {
      RefuseBuffer("argument count");
    }
    if (argumentCount == 0) return node;
    if (node->ArgumentsOffset != FPosition) RefuseBuffer("argument offset out of place");
    // Filled with nullptr first, so the list has no undefined entry if reading one of the
    // arguments raises.
    node->Arguments.assign(static_cast<std::size_t>(argumentCount), nullptr);
    for (TExpToken*& argument : node->Arguments) argument = ReadNode(depth + 1).release();
    return node;
  }

  const uint8_t* FBuffer;
  int32_t FSize;
  bool FOld;
  int32_t FPosition = 0;
  int32_t FArgumentCount = 0;
};

int32_t UnpackTree(const uint8_t* buffer, int32_t size, TExpToken*& root, bool old) {
  // Empty input is not an error: the result is 0 and root keeps its value.
  if (buffer == nullptr || size <= 0) return 0;
  TPackedTreeReader reader(buffer, size, old);
  kestrova::TExpTokenTree tree = reader.ReadTree();
  if (reader.Position() != size) RefuseBuffer("bytes after the tree");
  // Set only after the whole buffer has been accepted, so a refusal leaves root as it was. A tree
  // root pointed to before is not freed here.
  root = tree.release();
  return size;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The node's own record.

int32_t TExpToken::GetTotalPackSize() const { return CurrentFixedSize + VariableSize(*this); }

int32_t TExpToken::OldGetTotalPackSize() const { return OldFixedSize + VariableSize(*this); }

void TExpToken::Pack(std::vector<uint8_t>& buffer, int32_t length, const void* bytes) {
  const std::size_t end = static_cast<std::size_t>(PackPosition) + 4 + static_cast<std::size_t>(length);
  // Grows but does not shrink: a parent's record is written after its operands, in front of bytes
  // that must survive. An empty item writes only its prefix, so bytes may then be null.
  if (buffer.size() < end) buffer.resize(end);
  kestrova::PutLittleEndian(buffer.data() + PackPosition, length);
  if (length > 0) std::memcpy(buffer.data() + PackPosition + 4, bytes, static_cast<std::size_t>(length));
  PackPosition = static_cast<int32_t>(end);
}

// Writes the offset fields as they stand; PackNextExpressionToken must have set them for this
// position in the buffer.
int32_t TExpToken::CopyToBuffer(std::vector<uint8_t>& buffer, int32_t offset) {
  BeginPack(offset);
  PackCommonItems(*this, buffer);
  PackValue<int32_t>(*this, buffer, GetArgumentCount());
  PackValue<int32_t>(*this, buffer, ArgumentsOffset);
  return PackPosition;
}

int32_t TExpToken::OldCopyToBuffer(std::vector<uint8_t>& buffer, int32_t offset) {
  BeginPack(offset);
  PackCommonItems(*this, buffer);
  PackValue<int32_t>(*this, buffer, ThirdOffset);
  return PackPosition;
}

// ---------------------------------------------------------------------------------------------
// Whole trees.

int32_t PackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer) { return PackTree(root, buffer, false); }

int32_t OldPackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer) {
  return PackTree(root, buffer, true);
}

int32_t UnpackExpressionTokens(const uint8_t* buffer, int32_t size, TExpToken*& root) {
  return UnpackTree(buffer, size, root, false);
}

// The tree comes back in the older shape, with operands in the links;
// ConvertFromOldExpressionTokens turns them into argument lists.
int32_t OldUnpackExpressionTokens(const uint8_t* buffer, int32_t size, TExpToken*& root) {
  return UnpackTree(buffer, size, root, true);
}
