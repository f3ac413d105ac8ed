// Fuzz target of the filter parser: any bytes as a filter text must either give filter data
// whose every reference stays inside the buffer, or raise the parser's own error; nothing
// else may escape. The first byte chooses the filter options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/byte_order.h"
#include "platform/data/expr_parser.h"
#include "platform/data/filter_data.h"
#include "platform/base/text.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

namespace {

// The parser's field callback. Names match in any letter case; one outside the list returns false
// and leaves type untouched. "A B" is there so that a name with a space can be found too.
bool LookupField(const std::string& name, TFieldType& type) {
  static const std::pair<const char*, TFieldType> fields[] = {
      {"NAME", ftString}, {"QTY", ftInteger}, {"PRICE", ftFloat}, {"PAID", ftBoolean},  {"BORN", ftDate},
      {"AT", ftTime},     {"STAMP", ftDateTime}, {"NOTES", ftMemo}, {"DATA", ftBytes}, {"A B", ftCurrency},
  };
  const std::string upper = AnsiUpperCase(name);
  for (const auto& [fieldName, fieldType] : fields) {
    if (upper == fieldName) {
      type = fieldType;
      return true;
    }
  }
  return false;
}

// Walks the tree as an evaluation would, checking every read.
class TChecker {
 public:
  // The whole walk runs here, so building a checker is the check. The size is tested first because
  // words at fixed offsets are read next, and the literal start must be known before Node can keep
  // nodes out of the literals.
  explicit TChecker(const std::vector<uint8_t>& data) : FData(data) {
    Check(FData.size() >= kestrova::FilterNodeAreaStart && FData.size() <= kestrova::FilterDataMaxSize);
    Check(Word(2) == FData.size());
    FLiteralStart = Word(kestrova::FilterLiteralStartOffset);
    Check(FLiteralStart >= kestrova::FilterNodeAreaStart && FLiteralStart <= FData.size());
    Node(0, 1);
    // The word at 4 must equal the number of distinct nodes reached, list elements included, so a
    // count that takes in a node nothing refers to fails.
    Check(FVisited.size() == Word(4));
  }

 private:
  uint16_t Word(std::size_t at) const {
    Check(at + 2 <= FData.size());
    return kestrova::GetLittleEndian<uint16_t>(FData.data() + at);
  }
  // The text must meet a zero byte before the buffer ends; an offset past the end skips the loop
  // and aborts.
  void Name(uint16_t literal) const {
    for (std::size_t at = FLiteralStart + literal; at < FData.size(); ++at) {
      if (FData[at] == 0) return;
    }
    std::abort();
  }
  uint16_t Operand(uint16_t node, int index) const {
    return Word(kestrova::FilterNodeAreaStart + node + kestrova::FilterNodeHeaderSize + 2 * index);
  }

  void Node(uint16_t node, int depth) {
    Check(depth <= kestrova::MaxFilterDepth);
    // Each node may be reached once: a shared node or a cycle aborts here instead of being walked
    // again.
    Check(FVisited.insert(node).second);
    const std::size_t at = kestrova::FilterNodeAreaStart + node;
    Check(at + kestrova::FilterNodeHeaderSize <= FLiteralStart);
    const auto nodeClass = kestrova::GetLittleEndian<int32_t>(FData.data() + at);
    const int operands = kestrova::FilterOperandCount(nodeClass);
    Check(operands > 0);
    Check(at + kestrova::FilterNodeHeaderSize + 2 * static_cast<std::size_t>(operands) <= FLiteralStart);
    switch (nodeClass) {
      case kestrova::ncField:
        Name(Operand(node, 1));
        break;
      case kestrova::ncConstant:
        // Operand 1 is the length and operand 2 the offset among the literals: with literals
        // starting at 40, offset 6 and length 4 need a buffer of at least 50 bytes.
        Check(FLiteralStart + Operand(node, 2) + Operand(node, 1) <= FData.size());
        break;
      case kestrova::ncUnary:
        Node(Operand(node, 0), depth + 1);
        break;
      case kestrova::ncBinary:
        Node(Operand(node, 0), depth + 1);
        Node(Operand(node, 1), depth + 1);
        break;
      case kestrova::ncCompare:
        Node(Operand(node, 2), depth + 1);
        Node(Operand(node, 3), depth + 1);
        break;
      case kestrova::ncFunction:
        Name(Operand(node, 0));
        // Zero means no argument; as an offset it would be the root, which cannot be its own
        // descendant.
        if (Operand(node, 1) != 0) Node(Operand(node, 1), depth + 1);
        break;
      default:
        // A list is followed in a loop, so its length does not add to the depth. Node has already
        // recorded the first element; later ones are recorded here, which stops a chain that turns
        // back on itself.
        for (uint16_t element = node;;) {
          Node(Operand(element, 0), depth + 1);
          element = Operand(element, 1);
          if (element == 0) break;
          Check(FVisited.insert(element).second);
        }
        break;
    }
  }

  const std::vector<uint8_t>& FData;
  std::size_t FLiteralStart = 0;
  std::set<uint16_t> FVisited;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  TFilterOptions options;
  if ((data[0] & 1) != 0) options.Include(foCaseInsensitive);
  if ((data[0] & 2) != 0) options.Include(foNoPartialCompare);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const TExprParser parser(text, LookupField, options);
    // Check aborts rather than throws, so the handler below cannot swallow a failed check.
    TChecker check(parser.FilterData());
  } catch (const EExprParserError& e) {
    Check(!e.Message().empty());
  }
  return 0;
}
