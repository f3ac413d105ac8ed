/*
 * Evaluates a compiled filter expression against field values and matches texts to wildcard masks.
 * FilterDataAccepts starts at node 0; TEvaluator::Evaluate looks at the class of a node and
 * recurses into its operands, which are offsets into the node area, while names and constants are
 * read from the literal area behind it. Field values come from the TrvxFilterFieldSource passed
 * in. Nulls travel up through arithmetic and functions, become false in comparisons, and reject
 * the record if they reach the root. The like operators end in MatchesMask, which compiles the
 * mask into items and walks them along the text.
 */
#include "memtable/rvx_filter_evaluator.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "platform/base/bcd.h"
#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"
#include "platform/data/expr_parser.h"
#include "platform/data/field_type.h"
#include "platform/data/filter_data.h"
#include "platform/base/number_format.h"
#include "platform/data/sql_time_stamp_field.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

// Null and unassigned count alike for operators. The list code tells them apart, because there an
// unassigned value ends the list and a Null does not.
bool IsNullOrEmpty(const Variant& value) {
  return VarIsNull(value) || VarIsEmpty(value);
}

// Changes a to z and leaves other bytes alone, whereas EvaluateCompare folds case with
// AnsiUpperCase.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

[[noreturn]] void FilterError(const std::string& message) {
  throw EMemTableFilterError(message);
}

[[noreturn]] void Unsupported(int op) {
  FilterError("Operator not supported (" + IntToStr(op) + ").");
}

// Element `index` (from 0) of a one-dimensional array, unassigned beyond its end.
Variant Element(const Variant& array, int32_t index) {
  // The lower bound need not be 0. With bounds 1 to 3, index 2 reads element 3, and index 3
  // exceeds 3 - 1 and gives an unassigned value.
  const int32_t low = VarArrayLowBound(array, 1);
  if (index > VarArrayHighBound(array, 1) - low) return Variant();
  return VarArrayGet(array, {low + index});
}

int32_t ElementCount(const Variant& array) {
  return VarArrayHighBound(array, 1) - VarArrayLowBound(array, 1) + 1;
}

// Copy of the text from the 1-based start, at most `length` characters.
std::string Copy(const std::string& text, int64_t start, int64_t length) {
  // A start below 1 becomes 1 without shortening the length. For "abcdef", start 5 and length 10
  // give min(10, 6 - 5 + 1) = 2 characters, "ef"; start 7 gives an empty text.
  if (start < 1) start = 1;
  const auto size = static_cast<int64_t>(text.size());
  if (length <= 0 || start > size) return {};
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(std::min(length, size - start + 1)));
}

// The numbers of a text separated by anything that is not a digit.
bool SplitNumbers(std::string_view text, std::vector<std::string_view>& numbers) {
  // The views in `numbers` point into the text, so it must outlive them. "12/3/2024" gives 12, 3
  // and 2024; a text that begins or ends with a non-digit is refused, and an empty one succeeds
  // with no numbers.
  numbers.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') return false;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    numbers.push_back(text.substr(start, i - start));
    if (i == text.size()) break;
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
    if (i == text.size()) return false;
  }
  return true;
}

int NumberOf(std::string_view digits) {
  int value = 0;
  // Growth stops once the value exceeds 100000, so a long run of digits cannot overflow int.
  // "20240101" stays at 202401, which is still far too large for a part of a date or time.
  for (const char c : digits) value = value > 100000 ? value : value * 10 + (c - '0');
  return value;
}

// A date read with the order of the first d, m and y of the format (a short date format);
// any characters but digits separate the parts, and a year of one or two digits lies in
// 1950 to 2049.
TDateTime ReadDateWithFormat(const std::string& text, const std::string& format) {
  const std::string upper = AsciiUpper(format);
  const std::size_t d = upper.find('D');
  const std::size_t m = upper.find('M');
  const std::size_t y = upper.find('Y');
  if (d == std::string::npos || m == std::string::npos || y == std::string::npos)
    throw EConvertError("'" + format + "' is not a valid date format");
  std::vector<std::string_view> numbers;
  const std::string trimmed = Trim(text);
  TDateTime date = 0;
  const auto invalid = [&] { return EConvertError("'" + text + "' is not a valid date"); };
  // The views refer to `trimmed`, which lives as long as they are used. An empty text passes
  // SplitNumbers and is refused here by the count.
  if (!SplitNumbers(trimmed, numbers) || numbers.size() != 3) throw invalid();
  // The rank of each part among the three positions gives its number.
  const auto rank = [&](std::size_t position) {
    // Counts how many of the three letters stand before the position. In "yyyy-mm-dd" y is at 0, m
    // at 5 and d at 8, so their ranks are 0, 1 and 2.
    return static_cast<std::size_t>((position > d) + (position > m) + (position > y));
  };
  const std::string_view yearText = numbers[rank(y)];
  int year = NumberOf(yearText);
  // The number of digits decides, not the value: "49" becomes 2049 and "50" becomes 1950, but
  // "0049" stays 49.
  if (yearText.size() <= 2) year += year < 50 ? 2000 : 1900;
  if (!TryEncodeDate(year, NumberOf(numbers[rank(m)]), NumberOf(numbers[rank(d)]), date)) throw invalid();
  return date;
}

// A time "h:mm[:ss[.zzz]]" with an optional AM or PM after it. The format does not change how
// a time is read.
TDateTime ReadTimeText(const std::string& text) {
  // Walks the parts from left to right, each a run of one to three digits followed by the
  // separator its position allows. Hours and minutes are required, so "10" and "10 AM" are
  // refused.
  std::string trimmed = Trim(text);
  const auto invalid = [&] { return EConvertError("'" + text + "' is not a valid time"); };
  int shift = -1;  // -1 for a 24-hour clock
  if (trimmed.size() >= 2) {
    const std::string suffix = AsciiUpper(trimmed.substr(trimmed.size() - 2));
    if (suffix == "AM" || suffix == "PM") {
      shift = suffix == "PM" ? 12 : 0;
      trimmed = TrimRight(trimmed.substr(0, trimmed.size() - 2));
    }
  }
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (count < 4) {
    const std::size_t start = i;
    while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9' && i - start < 3) ++i;
    if (i == start) throw invalid();
    const std::string_view digits = std::string_view(trimmed).substr(start, i - start);
    parts[count] = NumberOf(digits);
    if (count == 3) {
      // The last part is a decimal fraction of a second, so it is scaled to milliseconds: "5"
      // becomes 500 and "05" becomes 50.
      for (std::size_t n = digits.size(); n < 3; ++n) parts[count] *= 10;
    }
    ++count;
    if (i == trimmed.size()) break;
    const char separator = trimmed[i++];
    // The count already includes the part just read, so a colon may follow hours and minutes, and
    // a point may follow seconds alone. "10:20.5" fails here, as does a fourth digit in a part,
    // which is taken for a separator.
    if (!((separator == ':' && count < 3) || (separator == '.' && count == 3))) throw invalid();
  }
  if (i != trimmed.size() || count < 2) throw invalid();
  int hour = parts[0];
  if (shift >= 0) {
    if (hour < 1 || hour > 12) throw invalid();
    // The remainder turns 12 into 0 before the shift: 12 AM gives 0, 12 PM gives 12 and 3 PM gives
    // 15.
    hour = hour % 12 + shift;
  }
  TDateTime time = 0;
  if (!TryEncodeTime(hour, parts[1], parts[2], parts[3], time)) throw invalid();
  return time;
}

// Reads the filter data with every offset checked: the data comes from the parser, but a
// damaged buffer must fail, never read outside itself or loop.
class TEvaluator {
 public:
  // Keeps a view of the data and a reference to the field source, so both must outlive the
  // evaluator. Nodes lie from FilterNodeAreaStart up to FLiteralStart and literals from there to
  // the end of the data; the literal area may be empty.
  TEvaluator(std::span<const uint8_t> data, TrvxFilterFieldSource& fields) : FData(data), FFields(fields) {
    if (FData.size() < FilterNodeAreaStart) Damaged();
    FLiteralStart = GetLittleEndian<uint16_t>(FData.data() + FilterLiteralStartOffset);
    if (FLiteralStart < FilterNodeAreaStart || FLiteralStart > FData.size()) Damaged();
  }

  // Computes the value of one node into `result`, calling itself through the Evaluate methods with
  // a greater depth for operands. The depth limit bounds the stack and also ends the recursion
  // when a node refers back to itself.
  void Evaluate(uint16_t node, Variant& result, int depth) {
    if (depth > MaxFilterDepth) FilterError("Filter expression is nested too deeply");
    // ClassOf checks that the node's header lies in the node area, so it must run before the
    // operator is read. RequireOperands then does the same for the operand words, because Operand
    // checks nothing itself.
    const int32_t nodeClass = ClassOf(node);
    const int32_t op = GetLittleEndian<int32_t>(FData.data() + FilterNodeAreaStart + node + 4) & 0xFF;
    RequireOperands(node, FilterOperandCount(nodeClass));
    switch (nodeClass) {
      case ncField:
        if (op != opField) FilterError("Unknown operator (" + IntToStr(op) + ")");
        result = FFields.FilterFieldValue(Name(Operand(node, 1)));
        return;
      case ncConstant:
        if (op != opConstant) {
          // A constant node with another operator yields an unassigned value instead of an error;
          // operators above it treat that like a null.
          result = Variant();
          return;
        }
        // Operand 0 holds the field type in its low byte and operand 2 the offset of the literal.
        result = Constant(Operand(node, 0) & 0xFF, Operand(node, 2));
        return;
      case ncUnary:
        EvaluateUnary(node, op, result, depth);
        return;
      case ncBinary:
        EvaluateBinary(node, op, result, depth);
        return;
      case ncCompare:
        EvaluateCompare(node, op, result, depth);
        return;
      case ncFunction:
        if (op != opFunction) Unsupported(op);
        EvaluateFunction(node, result, depth);
        return;
      case ncListElement:
        if (op != opListElement) Unsupported(op);
        EvaluateList(node, result, depth);
        return;
      default:
        FilterError("iClass Out of range (" + IntToStr(nodeClass) + ")");
    }
  }

 private:
  [[noreturn]] static void Damaged() { FilterError("Filter data is damaged"); }

  std::size_t NodeStart(uint16_t node) const {
    const std::size_t at = FilterNodeAreaStart + node;
    if (at + FilterNodeHeaderSize > FLiteralStart) Damaged();
    return at;
  }
  int32_t ClassOf(uint16_t node) const { return GetLittleEndian<int32_t>(FData.data() + NodeStart(node)) & 0xFF; }
  void RequireOperands(uint16_t node, int count) const {
    if (NodeStart(node) + FilterNodeHeaderSize + 2 * static_cast<std::size_t>(count) > FLiteralStart) Damaged();
  }
  // Requires an earlier RequireOperands for this node that covers the index.
  uint16_t Operand(uint16_t node, int index) const {
    return GetLittleEndian<uint16_t>(FData.data() + FilterNodeAreaStart + node + FilterNodeHeaderSize +
                                     2 * static_cast<std::size_t>(index));
  }
  // Returns a pointer into FData with at least `size` readable bytes behind it.
  const uint8_t* Literal(uint16_t offset, std::size_t size) const {
    const std::size_t at = FLiteralStart + offset;
    if (at + size > FData.size()) Damaged();
    return FData.data() + at;
  }
  // Copies a zero-terminated text out of the literal area. An offset past the end, or a text with
  // no terminator before the end of the data, counts as damage.
  std::string Name(uint16_t offset) const {
    const std::size_t at = FLiteralStart + offset;
    for (std::size_t end = at; end < FData.size(); ++end) {
      if (FData[end] == 0) return std::string(reinterpret_cast<const char*>(FData.data() + at), end - at);
    }
    Damaged();
  }

  // Decodes a literal by field type. The smaller integers widen to int32_t, with ftWord read
  // unsigned, and ftCurrency is stored as a double like ftFloat.
  Variant Constant(int type, uint16_t offset) const {
    switch (type) {
      case ftSmallint:
        return Variant(int32_t{GetLittleEndian<int16_t>(Literal(offset, 2))});
      case ftWord:
        return Variant(int32_t{GetLittleEndian<uint16_t>(Literal(offset, 2))});
      case ftInteger:
      case ftAutoInc:
        return Variant(GetLittleEndian<int32_t>(Literal(offset, 4)));
      case ftFloat:
      case ftCurrency:
        return Variant(std::bit_cast<double>(GetLittleEndian<uint64_t>(Literal(offset, 8))));
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftGuid:
        return Variant(Name(offset));
      case ftBoolean:
        return Variant(GetLittleEndian<int16_t>(Literal(offset, 2)) != 0);
      case ftDate:
        // The literal is a day number; the zero milliseconds put the value at midnight.
        return Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{0, GetLittleEndian<int32_t>(Literal(offset, 4))}));
      case ftTime: {
        // A time of day, on the day a time field's own value lies on, so that the two compare.
        const int32_t msecs = GetLittleEndian<int32_t>(Literal(offset, 4));
        return Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{msecs, DateDelta}));
      }
      case ftDateTime: {
        const double msecs = std::bit_cast<double>(GetLittleEndian<uint64_t>(Literal(offset, 8)));
        // Rounded to whole milliseconds first, so that a fraction left in the double does not
        // reach the split into day and time.
        return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(std::round(msecs))));
      }
      case ftTimeStamp: {
        // Read member by member as little-endian, so the result does not depend on the byte order
        // of the machine.
        const uint8_t* bytes = Literal(offset, sizeof(TSQLTimeStamp));
        TSQLTimeStamp stamp;
        stamp.Year = GetLittleEndian<int16_t>(bytes);
        stamp.Month = GetLittleEndian<uint16_t>(bytes + 2);
        stamp.Day = GetLittleEndian<uint16_t>(bytes + 4);
        stamp.Hour = GetLittleEndian<uint16_t>(bytes + 6);
        stamp.Minute = GetLittleEndian<uint16_t>(bytes + 8);
        stamp.Second = GetLittleEndian<uint16_t>(bytes + 10);
        stamp.Fractions = GetLittleEndian<uint32_t>(bytes + 12);
        return Variant::FromDateTime(SQLTimeStampToDateTime(stamp));
      }
      case ftBCD:
      case ftFMTBcd: {
        TBcd bcd;
        // Copied into a local, because a literal may start at an address that is not aligned for
        // TBcd.
        std::memcpy(&bcd, Literal(offset, sizeof bcd), sizeof bcd);
        Currency value;
        if (!BCDToCurr(bcd, value)) {
          throw EConvertError(IsWellFormedBcd(bcd) ? "BCD value out of the range of Currency" : "Invalid BCD value");
        }
        return Variant(value);
      }
      default:
        FilterError("Unknown fieldtype (" + IntToStr(type) + ")");
    }
  }

  // Evaluates the operand first, then applies the operator. The two blank tests turn a null into
  // true or false; the other listed operators pass it on as Null.
  void EvaluateUnary(uint16_t node, int32_t op, Variant& result, int depth) {
    Variant operand;
    Evaluate(Operand(node, 0), operand, depth + 1);
    const bool null = IsNullOrEmpty(operand);
    switch (op) {
      case opIsBlank:
        result = null;
        return;
      case opNotBlank:
        result = !null;
        return;
      case opNot:
        result = null ? Null() : ~operand;
        return;
      case opNegate:
        result = null ? Null() : -operand;
        return;
      case opUpper:
        result = null ? Null() : Variant(AsciiUpper(operand.AsString()));
        return;
      case opLower:
        result = null ? Null() : Variant(AsciiLower(operand.AsString()));
        return;
      default:
        result = Variant();
        return;
    }
  }

  // Evaluates both sides before looking at the operator, so there is no short circuit: an error in
  // the right side is raised even if the left side of an and is false.
  void EvaluateBinary(uint16_t node, int32_t op, Variant& result, int depth) {
    Variant left;
    Variant right;
    Evaluate(Operand(node, 0), left, depth + 1);
    Evaluate(Operand(node, 1), right, depth + 1);
    const bool null = IsNullOrEmpty(left) || IsNullOrEmpty(right);
    switch (op) {
      case opEqual:
      case opNotEqual:
      case opGreater:
      case opLess:
      case opGreaterOrEqual:
      case opLessOrEqual:
        // A null side makes the comparison false for opNotEqual too, so a record whose field is
        // null does not pass a "not equal" test. The result is a plain false, not Null, for the
        // operators above.
        result = !null && Holds(op, VarCompareValue(left, right));
        return;
      case opAnd:
        result = !null && (left & right).AsBoolean();
        return;
      case opOr:
        result = !null && (left | right).AsBoolean();
        return;
      case opAdd:
        // Arithmetic keeps the null, unlike the comparisons, so that a comparison further up can
        // turn it into false.
        result = null ? Null() : left + right;
        return;
      case opSubtract:
        result = null ? Null() : left - right;
        return;
      case opMultiply:
        result = null ? Null() : left * right;
        return;
      case opDivide:
        result = null ? Null() : left / right;
        return;
      case opModulus:
      case opRemainder:
        result = null ? Null() : left % right;
        return;
      case opLike:
        result = !null && MatchesMask(left.AsString(), right.AsString());
        return;
      case opIn:
        result = !null && InList(left, right);
        return;
      default:
        Unsupported(op);
    }
  }

  // A relation that is neither equal, less nor greater satisfies opNotEqual alone. The default
  // branch stands for opLessOrEqual, as the caller passes just the six comparison operators.
  static bool Holds(int32_t op, TVariantRelationship relation) {
    switch (op) {
      case opEqual:
        return relation == vrEqual;
      case opNotEqual:
        return relation != vrEqual;
      case opGreater:
        return relation == vrGreaterThan;
      case opLess:
        return relation == vrLessThan;
      case opGreaterOrEqual:
        return relation == vrGreaterThan || relation == vrEqual;
      default:
        return relation == vrLessThan || relation == vrEqual;
    }
  }

  static bool InList(const Variant& value, const Variant& list) {
    // A right side that is no array is a list of one value, the form EvaluateList gives to such a
    // list.
    if (!VarIsArray(list)) return VarSameValue(value, list);
    const int32_t count = ElementCount(list);
    for (int32_t i = 0; i < count; ++i) {
      const Variant element = Element(list, i);
      if (VarIsEmpty(element)) return false;
      if (VarSameValue(value, element)) return true;
    }
    return false;
  }

  // Compares two operands as texts, whatever their types. Operand 0 is the flag for ignoring case,
  // operand 1 the number of leading characters to compare, and operands 2 and 3 are the two sides.
  void EvaluateCompare(uint16_t node, int32_t op, Variant& result, int depth) {
    Variant left;
    Variant right;
    Evaluate(Operand(node, 2), left, depth + 1);
    Evaluate(Operand(node, 3), right, depth + 1);
    if (IsNullOrEmpty(left) || IsNullOrEmpty(right)) {
      result = false;
      return;
    }
    const std::string leftText = left.AsString();
    const std::string rightText = right.AsString();
    if (op == opLike) {
      // The mask is matched by its own rules, without the case and length of the comparison.
      result = MatchesMask(leftText, rightText);
      return;
    }
    std::string a = leftText;
    std::string b = rightText;
    if (Operand(node, 0) == 1) {
      a = AnsiUpperCase(a);
      b = AnsiUpperCase(b);
    }
    const uint16_t partial = Operand(node, 1);
    // Zero means the full length. With 3, "Smithson" and "Smile" are both cut to "Smi" and are
    // equal, while "Smithson" and "Sm" still differ because the shorter text is not extended.
    if (partial > 0) {
      a = a.substr(0, std::min<std::size_t>(a.size(), partial));
      b = b.substr(0, std::min<std::size_t>(b.size(), partial));
    }
    switch (op) {
      case opEqual:
        result = a == b;
        return;
      case opNotEqual:
        result = a != b;
        return;
      default:
        Unsupported(op);
    }
  }

  // The value of a list: an array of its values, except that a list of one value is that
  // value as a text, and the last value of a longer list arrives as a text too. A value that
  // is itself an array is spread into the list from its place, and a list ends at its first
  // unassigned value. The chain is walked in a loop, so that a long list needs no deep
  // recursion, and the array holds as many values as the list has.
  void EvaluateList(uint16_t node, Variant& result, int depth) {
    std::vector<Variant> values;
    // An element takes a header and two operands of 2 bytes, which gives the number that fits in
    // the node area. A longer chain is refused, so one that points back into itself ends here.
    const std::size_t longestChain = (FLiteralStart - FilterNodeAreaStart) / (FilterNodeHeaderSize + 4) + 1;
    uint16_t element = node;
    for (;;) {
      if (values.size() >= longestChain) Damaged();
      Variant value;
      // Each element is evaluated at the same depth, so the length of a list does not count
      // towards MaxFilterDepth.
      Evaluate(Operand(element, 0), value, depth + 1);
      values.push_back(std::move(value));
      const uint16_t next = Operand(element, 1);
      // Operand 1 is the next element; 0 or a node of another class ends the chain. For a real
      // element, ClassOf has now checked the header and the next lines check its operands and
      // operator before the loop reads them.
      if (next == 0 || ClassOf(next) != ncListElement) break;
      RequireOperands(next, 2);
      const int32_t op = GetLittleEndian<int32_t>(FData.data() + FilterNodeAreaStart + next + 4) & 0xFF;
      if (op != opListElement) Unsupported(op);
      element = next;
    }
    if (values.size() == 1) {
      result = LastValue(values.front());
      return;
    }
    // From the last value back to the first, each value goes in front of what follows it.
    std::deque<Variant> list{LastValue(values.back())};
    std::size_t assigned = 1;  // leading elements of `list` that are not unassigned
    // Runs from the last value but one down to the first. For 1, 2, 3 the list grows from {"3"} to
    // {2, "3"} to {1, 2, "3"}.
    for (std::size_t i = values.size() - 1; i-- > 0;) {
      const Variant& value = values[i];
      // Drops what follows an unassigned value. For 1, unassigned, 3 the middle value sets
      // `assigned` to 0, so "3" is discarded and the result is {1}.
      list.resize(assigned);
      if (!VarIsArray(value)) {
        list.push_front(value);
      } else {
        const int32_t count = ElementCount(value);
        int32_t spread = 0;
        while (spread < count && !VarIsEmpty(Element(value, spread))) ++spread;
        // Takes the first element of the nested array. With a, b, c, d in front of a list {"z"},
        // the list becomes {a, "z"}, and the loop below adds c and d from position 2 on, giving
        // {a, "z", c, d}.
        list.push_front(spread > 0 ? Element(value, 0) : Variant());
        // The rest of the list overwrites this value's own elements from position 1 on.
        for (auto j = static_cast<int32_t>(assigned) + 1; j < spread; ++j) list.push_back(Element(value, j));
      }
      assigned = VarIsEmpty(list.front()) ? 0 : list.size();
    }
    result = VarArrayOf(std::vector<Variant>(list.begin(), list.end()));
  }

  // The value at position 0 as a text, or Null.
  static Variant LastValue(const Variant& value) {
    const Variant first = VarIsArray(value) ? Element(value, 0) : value;
    // Null and not unassigned, so that a blank last value still counts as an element and does not
    // end the list.
    if (IsNullOrEmpty(first)) return Null();
    return Variant(first.AsString());
  }

  // Checks the name, without regard to case, before evaluating the argument, so an unknown
  // function is reported even when its argument is null. Several arguments arrive as one array
  // built by EvaluateList.
  void EvaluateFunction(uint16_t node, Variant& result, int depth) {
    const std::string name = AnsiUpperCase(Name(Operand(node, 0)));
    static const char* const names[] = {"UPPER",  "LOWER",  "TRIM",   "TRIMLEFT", "TRIMRIGHT",
                                        "SUBSTRING", "GETDATE", "YEAR",  "MONTH",    "DAY",
                                        "HOUR",   "MINUTE", "SECOND", "DATE",     "TIME"};
    if (std::none_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; }))
      FilterError("Invalid function name " + name);
    // Handled before operand 1 is evaluated, since it uses no argument. The clock is read on each
    // evaluation, so two records can see different times.
    if (name == "GETDATE") {
      result = Variant::FromDateTime(Now());
      return;
    }
    Variant argument;
    Evaluate(Operand(node, 1), argument, depth + 1);
    // An array is not null even if its elements are, so Substring and DateOrTime test their
    // elements themselves.
    if (IsNullOrEmpty(argument)) {
      result = Null();
      return;
    }
    if (name == "UPPER") {
      result = AsciiUpper(argument.AsString());
    } else if (name == "LOWER") {
      result = AsciiLower(argument.AsString());
    } else if (name == "TRIM") {
      result = Trim(argument.AsString());
    } else if (name == "TRIMLEFT") {
      result = TrimLeft(argument.AsString());
    } else if (name == "TRIMRIGHT") {
      result = TrimRight(argument.AsString());
    } else if (name == "SUBSTRING") {
      result = Substring(argument);
    } else if (name == "DATE" || name == "TIME") {
      result = DateOrTime(name, argument);
    } else {
      int parts[4] = {0, 0, 0, 0};
      const TDateTime moment = argument.AsDateTime();
      const bool date = name == "YEAR" || name == "MONTH" || name == "DAY";
      if (date) {
        DecodeDate(moment, parts[0], parts[1], parts[2]);
      } else {
        DecodeTime(moment, parts[0], parts[1], parts[2], parts[3]);
      }
      // Both decoders fill `parts` from the largest unit down: for 14:05:09 HOUR takes index 0,
      // MINUTE index 1 with 5, and SECOND index 2 with 9.
      const int index = name == "YEAR" || name == "HOUR" ? 0 : name == "MONTH" || name == "MINUTE" ? 1 : 2;
      result = Variant(int32_t{parts[index]});
    }
  }

  [[noreturn]] static void InvalidParameter(const std::string& name) {
    FilterError("Invalid or missing parameter for function " + name);
  }

  // Expects an array of text, start and an optional length. The start and length may also come
  // together as one text such as "2,3".
  static Variant Substring(const Variant& argument) {
    if (!VarIsArray(argument)) InvalidParameter("SUBSTRING");
    const Variant text = Element(argument, 0);
    const Variant start = Element(argument, 1);
    const Variant length = Element(argument, 2);
    if (VarIsEmpty(text) || VarIsArray(text) || VarIsEmpty(start)) InvalidParameter("SUBSTRING");
    // A null text, start or length makes a null part, as a null does everywhere else.
    if (VarIsNull(text) || VarIsNull(start) || VarIsNull(length)) return Null();
    const std::string value = text.AsString();
    const std::string startText = start.AsString();
    int64_t first = 0;
    int64_t count = VarIsEmpty(length) ? 0 : length.AsInteger();
    const std::size_t comma = startText.find(',');
    if (comma == std::string::npos) {
      first = start.AsInteger();
      // The full size is enough here, because Copy cuts the count at the end: "abcdef" from 3 asks
      // for 6 characters and gets "cdef".
      if (count == 0) count = static_cast<int64_t>(value.size());
    } else {
      // "start,length" in one text.
      first = StrToInt(Trim(startText.substr(0, comma)));
      // Reads up to a second comma if there is one, so "2,3,9" gives 3. Without one, the length
      // passed to substr is huge and substr stops at the end of the text.
      if (count == 0) count = StrToInt(Trim(startText.substr(comma + 1, startText.find(',', comma + 1) - comma - 1)));
    }
    return Variant(Copy(value, first, count));
  }

  // A single value is split into its day number or its time of day; an array is a text with its
  // format and is parsed. DATE of 2.75 gives the integer 2 and TIME gives 0.75.
  static Variant DateOrTime(const std::string& name, const Variant& argument) {
    if (!VarIsArray(argument)) {
      const TDateTime moment = argument.AsDateTime();
      const double days = std::trunc(moment);
      if (name == "TIME") return Variant(std::fabs(moment - days));
      // Written as a negated "less than" so that NaN is refused as well. The cast to int32_t below
      // is undefined for values outside its range.
      if (!(std::fabs(days) < 2147483648.0)) throw EVariantOverflowError();
      return Variant(static_cast<int32_t>(days));
    }
    const Variant text = Element(argument, 0);
    const Variant format = Element(argument, 1);
    if (VarIsEmpty(text) || VarIsArray(text) || IsNullOrEmpty(format) || VarIsArray(format)) InvalidParameter(name);
    // A null text is a null date, as a null is everywhere else; a missing format is a fault of
    // the call.
    if (VarIsNull(text)) return Null();
    std::string textValue;
    std::string formatValue;
    // Covers just the conversion to text. The EConvertError of an unreadable date or time is
    // raised after this block and reaches the caller unchanged.
    try {
      textValue = text.AsString();
      formatValue = format.AsString();
    } catch (const EVariantError&) {
      InvalidParameter(name);
    }
    if (name == "DATE") return Variant::FromDateTime(ReadDateWithFormat(textValue, formatValue));
    // TIME requires a format argument but does not use its content.
    return Variant::FromDateTime(ReadTimeText(textValue));
  }

  std::span<const uint8_t> FData;
  TrvxFilterFieldSource& FFields;
  // Counted from the start of FData, not from the node area.
  std::size_t FLiteralStart = 0;
};

}  // namespace

// Builds a new evaluator for each call, which checks the header again, and starts counting depth
// at 1.
void EvaluateFilterNode(std::span<const uint8_t> filterData, uint16_t node, Variant& result,
                        TrvxFilterFieldSource& fields) {
  TEvaluator(filterData, fields).Evaluate(node, result, 1);
}

bool FilterDataAccepts(std::span<const uint8_t> filterData, TrvxFilterFieldSource& fields) {
  Variant result;
  EvaluateFilterNode(filterData, 0, result, fields);
  // A filter whose value is null or unassigned rejects the record. Errors raised during evaluation
  // pass through to the caller.
  return !IsNullOrEmpty(result) && result.AsBoolean();
}

namespace kestrova {

namespace {

// One step of a compiled mask. Char is used by Literal and is kept in upper case; Members is used
// by Set and has one bit for each byte value.
struct TMaskItem {
  enum TKind { Literal, AnyChar, AnyRun, Set } Kind = Literal;
  char Char = 0;
  std::bitset<256> Members;
};

// Turns the mask into items. An unclosed set raises EMaskException here, before any text is
// compared.
std::vector<TMaskItem> CompileMask(std::string_view mask) {
  std::vector<TMaskItem> items;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    TMaskItem item;
    const char c = mask[i];
    if (c == '*') {
      // Adjacent stars match the same texts as one, so "a**b" compiles to three items.
      if (!items.empty() && items.back().Kind == TMaskItem::AnyRun) continue;
      item.Kind = TMaskItem::AnyRun;
    } else if (c == '?') {
      item.Kind = TMaskItem::AnyChar;
    } else if (c == '[') {
      item.Kind = TMaskItem::Set;
      const std::size_t open = i;
      std::size_t j = i + 1;
      bool negate = false;
      if (j < mask.size() && mask[j] == '!') {
        negate = true;
        ++j;
      }
      std::bitset<256> members;
      for (;;) {
        if (j >= mask.size()) {
          throw EMaskException("'" + std::string(mask) + "' is an invalid mask: a '[' set is not closed at position " +
                               IntToStr(static_cast<int64_t>(open) + 1));
        }
        // The first closing bracket ends the set, even directly after the opening one: "[]"
        // matches no character and "[!]" matches any.
        if (mask[j] == ']') break;
        auto low = static_cast<unsigned char>(mask[j]);
        auto high = low;
        // A hyphen just before the closing bracket is an ordinary member, so "[a-]" holds a and
        // the hyphen.
        if (j + 2 < mask.size() && mask[j + 1] == '-' && mask[j + 2] != ']') {
          high = static_cast<unsigned char>(mask[j + 2]);
          j += 3;
        } else {
          ++j;
        }
        // The counter is wider than a byte, so a range ending at 255 terminates. A reversed range
        // such as "z-a" adds nothing.
        for (unsigned member = low; member <= high; ++member) members.set(member);
      }
      // Letters match in either case.
      for (unsigned member = 0; member < 256; ++member) {
        if (!members.test(member)) continue;
        item.Members.set(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(member))));
        item.Members.set(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(member))));
        item.Members.set(member);
      }
      // Must follow the widening to both cases. "[!a]" then refuses a and A; flipped first, the
      // set would contain A, and widening would bring a back in.
      if (negate) item.Members.flip();
      i = j;
    } else {
      item.Char = AnsiUpperChar(c);
    }
    items.push_back(item);
  }
  return items;
}

// Not meant for AnyRun, which would fall into the literal comparison; MatchesMask handles that
// kind before calling.
bool MatchesOne(const TMaskItem& item, char c) {
  switch (item.Kind) {
    case TMaskItem::AnyChar:
      return true;
    case TMaskItem::Set:
      // Plain char may be negative, which without the cast would become an index outside the
      // bitset.
      return item.Members.test(static_cast<unsigned char>(c));
    default:
      return AnsiUpperChar(c) == item.Char;
  }
}

}  // namespace

bool MatchesMask(std::string_view text, std::string_view mask) {
  const std::vector<TMaskItem> items = CompileMask(mask);
  // Every item but "*" takes one character, so on a mismatch it is enough to let the last
  // "*" take one character more.
  std::size_t t = 0;
  std::size_t m = 0;
  std::size_t starItem = std::string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (m < items.size() && items[m].Kind == TMaskItem::AnyRun) {
      // Remembers the star and where its run begins, at first with no characters in it.
      starItem = m++;
      starText = t;
    } else if (m < items.size() && MatchesOne(items[m], text[t])) {
      ++t;
      ++m;
    } else if (starItem != std::string_view::npos) {
      // For "aXbXc" and "a*Xc", the star first takes nothing and X matches, but b is not c. The
      // run then grows to "X" and to "Xb", after which X and c match to the end.
      m = starItem + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < items.size() && items[m].Kind == TMaskItem::AnyRun) ++m;
  // The text is used up, so the match holds if nothing but a star was left. An empty text
  // therefore matches an empty mask and "*", but not "?".
  return m == items.size();
}

}  // namespace kestrova
