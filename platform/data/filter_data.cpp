/*
 * Builds the byte buffer of a filter expression from two growing areas, nodes and literals, which
 * stay apart until Finish joins them behind a header. Adding to either area first checks that the
 * finished buffer would still fit, then answers an offset relative to that area, so offsets handed
 * out earlier stay right as both grow. A parent node can be added before its children, with its
 * operand words filled in later through SetOperand.
 */
#include "platform/data/filter_data.h"

#include "platform/base/byte_order.h"
#include "platform/base/exceptions.h"

namespace kestrova {

int FilterOperandCount(int32_t nodeClass) {
  switch (nodeClass) {
    case ncUnary:
      return 1;
    case ncBinary:
    case ncField:
    case ncFunction:
    case ncListElement:
      return 2;
    case ncConstant:
      return 3;
    case ncCompare:
      return 4;
    default:
      return 0;
  }
}

void TFilterDataBuilder::CheckRoom(std::size_t more) const {
  // The header counts too, and a total of exactly 65535 bytes still passes. Callers check before
  // they change anything, so a refused addition leaves the builder as it was.
  if (FilterNodeAreaStart + FNodes.size() + FLiterals.size() + more > FilterDataMaxSize)
    throw EDatabaseError("Filter expression is too long");
}

uint16_t TFilterDataBuilder::AddNode(int32_t nodeClass, int32_t op, std::initializer_list<uint16_t> operands) {
  // A node with two operands takes 8 + 2 * 2 = 12 bytes, so if it is the first, the next node gets
  // offset 12.
  const std::size_t size = FilterNodeHeaderSize + 2 * operands.size();
  CheckRoom(size);
  const auto offset = static_cast<uint16_t>(FNodes.size());
  FNodes.resize(FNodes.size() + size);
  uint8_t* node = FNodes.data() + offset;
  PutLittleEndian(node, nodeClass);
  PutLittleEndian(node + 4, op);
  uint8_t* word = node + FilterNodeHeaderSize;
  for (const uint16_t operand : operands) {
    PutLittleEndian(word, operand);
    word += 2;
  }
  ++FNodeCount;
  return offset;
}

void TFilterDataBuilder::SetOperand(uint16_t node, int index, uint16_t value) {
  // Neither argument is checked: the node must be an offset from AddNode and the index below its
  // operand count. Index 1 of the node at 12 writes at 12 + 8 + 2 = 22.
  PutLittleEndian(FNodes.data() + node + FilterNodeHeaderSize + 2 * static_cast<std::size_t>(index), value);
}

uint16_t TFilterDataBuilder::AddLiteral(std::span<const uint8_t> bytes) {
  CheckRoom(bytes.size());
  const auto offset = static_cast<uint16_t>(FLiterals.size());
  FLiterals.insert(FLiterals.end(), bytes.begin(), bytes.end());
  return offset;
}

uint16_t TFilterDataBuilder::AddText(std::string_view text) {
  CheckRoom(text.size() + 1);
  const auto offset = static_cast<uint16_t>(FLiterals.size());
  FLiterals.insert(FLiterals.end(), text.begin(), text.end());
  FLiterals.push_back(0);
  return offset;
}

std::vector<uint8_t> TFilterDataBuilder::Finish() const {
  std::vector<uint8_t> data(FilterNodeAreaStart);
  // With one 12-byte node and 5 bytes of literals, the pool starts at 10 + 12 = 22 and the total
  // is 27.
  const std::size_t literalStart = FilterNodeAreaStart + FNodes.size();
  const std::size_t total = literalStart + FLiterals.size();
  PutLittleEndian(data.data(), FilterDataVersion);
  PutLittleEndian(data.data() + 2, static_cast<uint16_t>(total));
  PutLittleEndian(data.data() + 4, static_cast<uint16_t>(FNodeCount));
  PutLittleEndian(data.data() + 6, static_cast<uint16_t>(FilterNodeAreaStart));
  PutLittleEndian(data.data() + FilterLiteralStartOffset, static_cast<uint16_t>(literalStart));
  data.reserve(total);
  data.insert(data.end(), FNodes.begin(), FNodes.end());
  data.insert(data.end(), FLiterals.begin(), FLiterals.end());
  return data;
}

}  // namespace kestrova
