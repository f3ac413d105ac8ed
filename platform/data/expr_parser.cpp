/*
 * Compiles a filter text into the binary node buffer kept in FFilterData. The lexer first splits
 * the whole text into tokens; a recursive-descent parser then builds a tree of nodes held by index
 * in one vector, giving quoted constants the type their context asks for. After the whole text has
 * been accepted, the tree is written out through the filter data builder, parents before operands.
 * Failures surface as EExprParserError, with a 1-based position where one is known. All of this
 * runs inside the TExprParser constructor.
 */
#include "platform/data/expr_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"
#include "platform/data/filter_data.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

// A position of 0 means that no place is known, and the message then stays as given; position 5
// appends " at position 5".
EExprParserError::EExprParserError(const std::string& message, int position)
    : EDatabaseError(position > 0 ? message + " at position " + IntToStr(position) : message),
      FPosition(position) {}

namespace {

using namespace kestrova;

// ---------------------------------------------------------------------------------------------
// Tokens

enum class TTokenKind { End, Name, BracketName, Number, Text, Symbol };

struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;  // the name, symbol or number as written; a text constant's value
  // For the End token this is one past the last byte, so errors about missing input point just
  // behind the text.
  int Position = 0;  // 1-based
};

[[noreturn]] void Fail(const std::string& message, int position) {
  throw EExprParserError(message, position);
}

// A text for a message: long ones are cut, so that a message stays readable.
std::string Shown(std::string_view text) {
  // Counts bytes: a text of 40 is shown whole, one of 41 as its first 40 followed by three dots.
  constexpr std::size_t limit = 40;
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "...";
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsNameStart(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as letters, so UTF-8 names work without brackets. The unsigned cast
  // matters, as a plain char may be negative there.
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' || byte >= 0x80;
}

bool IsNameChar(char c) {
  return IsNameStart(c) || IsDigit(c);
}

class TLexer {
 public:
  explicit TLexer(std::string_view text) : FText(text) {}

  // The list ends with exactly one End token and is therefore never empty; Peek and Take rely on
  // that to stay inside it.
  std::vector<TToken> Tokens() {
    std::vector<TToken> tokens;
    for (;;) {
      tokens.push_back(Next());
      if (tokens.back().Kind == TTokenKind::End) return tokens;
    }
  }

 private:
  // Counts bytes, not characters, so a multi-byte letter earlier in the text moves the position by
  // more than one.
  int Position(std::size_t index) const { return static_cast<int>(index) + 1; }

  // Reads one token and leaves FPos behind it. Blanks are the bytes up to a space except zero; a
  // zero byte is not skipped but ends in the unexpected-character error below, so that text after
  // it cannot be ignored silently.
  TToken Next() {
    while (FPos < FText.size() && FText[FPos] != '\0' && static_cast<unsigned char>(FText[FPos]) <= ' ') ++FPos;
    TToken token;
    token.Position = Position(FPos);
    if (FPos == FText.size()) return token;
    const char c = FText[FPos];
    if (c == '\'') return TextConstant(token);
    if (c == '[') return BracketName(token);
    // A leading dot starts a number only when a digit follows: ".5" is a number, while a lone "."
    // falls through to the error at the end.
    if (IsDigit(c) || (c == '.' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) return Number(token);
    if (IsNameStart(c)) {
      const std::size_t start = FPos;
      while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
      token.Kind = TTokenKind::Name;
      token.Text = FText.substr(start, FPos - start);
      return token;
    }
    static constexpr std::array<std::string_view, 3> pairs{"<=", ">=", "<>"};
    // The pairs are tried before single characters, or "<=" would come out as "<" and "=". At the
    // last byte substr returns one character, which matches no pair.
    for (const std::string_view pair : pairs) {
      if (FText.substr(FPos, 2) == pair) {
        FPos += 2;
        token.Kind = TTokenKind::Symbol;
        token.Text = pair;
        return token;
      }
    }
    if (std::string_view("=<>(),+-*/").find(c) != std::string_view::npos) {
      ++FPos;
      token.Kind = TTokenKind::Symbol;
      token.Text = std::string(1, c);
      return token;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Printable characters are quoted in the message; control bytes, zero and 0x7F are named by
    // their code, as they would not show.
    if (byte > ' ' && byte < 0x7F) Fail(std::string("Unexpected character '") + c + "'", token.Position);
    Fail("Unexpected character (code " + IntToStr(byte) + ")", token.Position);
  }

  // Collects the constant's value with its quotes removed. A doubled quote stands for one quote,
  // so 'O''Brien' yields O'Brien, and '' yields an empty text. Errors about a missing end point at
  // the opening quote.
  TToken TextConstant(TToken& token) {
    ++FPos;
    token.Kind = TTokenKind::Text;
    for (;;) {
      if (FPos == FText.size()) Fail("Unterminated text constant", token.Position);
      const char c = FText[FPos++];
      if (c == '\'') {
        if (FPos < FText.size() && FText[FPos] == '\'') {
          token.Text += '\'';
          ++FPos;
          continue;
        }
        return token;
      }
      // SetText ends the literal with a zero byte, so one inside would look like an early end.
      // FPos has already moved on, hence the step back by one.
      if (c == '\0') Fail("A text constant cannot hold a zero byte", Position(FPos - 1));
      token.Text += c;
    }
  }

  // Takes everything up to the first "]" as the name, blanks included, so a name that itself holds
  // "]" cannot be written. Brackets also let a field carry a keyword's name, since the token kind
  // differs from Name.
  TToken BracketName(TToken& token) {
    const std::size_t close = FText.find(']', FPos + 1);
    if (close == std::string_view::npos) Fail("Unterminated field name", token.Position);
    token.Kind = TTokenKind::BracketName;
    token.Text = FText.substr(FPos + 1, close - FPos - 1);
    if (token.Text.empty()) Fail("Empty field name", token.Position);
    if (token.Text.find('\0') != std::string::npos) Fail("A field name cannot hold a zero byte", token.Position);
    FPos = close + 1;
    return token;
  }

  // Only marks out the number's text; SetNumber later picks integer or double. No sign is taken
  // here, because the parser treats it as an operator.
  TToken Number(TToken& token) {
    const std::size_t start = FPos;
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    }
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      std::size_t look = FPos + 1;
      if (look < FText.size() && (FText[look] == '+' || FText[look] == '-')) ++look;
      // The exponent is consumed only when a digit follows: "2E-3" is one number, but for "1e"
      // FPos stays on the "e" and the check below refuses the whole.
      if (look < FText.size() && IsDigit(FText[look])) {
        FPos = look;
        while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
      }
    }
    // Catches what runs straight on from a number, such as "12abc" or "1.2.3", and reports the
    // full run instead of splitting it into two tokens.
    if (FPos < FText.size() && (IsNameChar(FText[FPos]) || FText[FPos] == '.')) {
      std::size_t end = FPos;
      while (end < FText.size() && (IsNameChar(FText[end]) || FText[end] == '.')) ++end;
      Fail("Invalid number '" + Shown(FText.substr(start, end - start)) + "'", token.Position);
    }
    token.Kind = TTokenKind::Number;
    token.Text = FText.substr(start, FPos - start);
    return token;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

// ---------------------------------------------------------------------------------------------
// Fixed forms of constants

// What a value is known to be while parsing; Any when only the evaluation will tell.
enum class TKind { Any, Boolean, Number, Text, Date, Time, DateTime, Moment };

// Moment itself counts too: it is the kind passed to Settle when a date, a time or both will do.
bool IsMoment(TKind kind) {
  return kind == TKind::Date || kind == TKind::Time || kind == TKind::DateTime || kind == TKind::Moment;
}

TKind KindOfField(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
    case ftGuid:
      return TKind::Text;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
      return TKind::Number;
    case ftBoolean:
      return TKind::Boolean;
    case ftDate:
      return TKind::Date;
    case ftTime:
      return TKind::Time;
    case ftDateTime:
    case ftTimeStamp:
      return TKind::DateTime;
    // Other types become Any, which passes the condition check and leaves quoted constants as
    // text, so the decision falls to the evaluation.
    default:
      return TKind::Any;
  }
}

// Reads exactly `count` digits at text[pos].
bool FixedDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  // Checked first, so the loop stays within the text. When a later digit fails, value holds a
  // partial number and must not be used.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "yyyy-mm-dd" as a day number (0001-01-01 is 1).
bool ReadDateText(std::string_view text, int32_t& dayNumber) {
  int year = 0;
  int month = 0;
  int day = 0;
  TDateTime date = 0;
  // The size must be exactly 10, so "2024-1-5" and trailing blanks are refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!FixedDigits(text, 0, 4, year) || !FixedDigits(text, 5, 2, month) || !FixedDigits(text, 8, 2, day))
    return false;
  if (!TryEncodeDate(year, month, day, date)) return false;
  // A TDateTime counts from another day than the buffer's day number; adding DateDelta moves
  // between the two, and TTimeStamp uses the same count.
  dayNumber = static_cast<int32_t>(date) + DateDelta;
  return true;
}

// "hh:mm:ss" with an optional ".z", ".zz" or ".zzz", as milliseconds since midnight.
bool ReadTimeText(std::string_view text, int32_t& msecs) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  TDateTime time = 0;
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return false;
  if (!FixedDigits(text, 0, 2, hour) || !FixedDigits(text, 3, 2, minute) || !FixedDigits(text, 6, 2, second))
    return false;
  if (text.size() > 8) {
    const std::size_t digits = text.size() - 9;
    if (text[8] != '.' || digits < 1 || digits > 3 || !FixedDigits(text, 9, digits, msec)) return false;
    // Scales the fraction to milliseconds: in "12:30:45.5" there is one digit, and 5 becomes 50,
    // then 500.
    for (std::size_t i = digits; i < 3; ++i) msec *= 10;
  }
  if (!TryEncodeTime(hour, minute, second, msec, time)) return false;
  // Computed from the parts in whole numbers rather than from the fraction in time, which avoids
  // rounding: 12:30:45.5 gives 45,045,500.
  msecs = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

bool ReadDateTimeText(std::string_view text, int32_t& dayNumber, int32_t& msecs) {
  // Requires one space at index 10 and some text after it; the size test comes first so that both
  // substr calls stay in range.
  return text.size() > 11 && text[10] == ' ' && ReadDateText(text.substr(0, 10), dayNumber) &&
         ReadTimeText(text.substr(11), msecs);
}

// ---------------------------------------------------------------------------------------------
// The tree while parsing

struct TNode {
  int32_t Class = 0;  // a node class; 0 for a list
  int32_t Op = 0;
  TKind Kind = TKind::Any;
  int Position = 0;
  // A leaf has 1 and a parent one more than its deepest child, as computed by Add. Write recurses
  // along it, so it bounds the stack used there.
  int Depth = 1;
  TFieldType ConstType = ftUnknown;
  // The value's bytes as they go into the buffer: numbers in little-endian order, texts with a
  // closing zero.
  std::vector<uint8_t> Literal;
  bool Quoted = false;  // a text constant that its context may still give another type
  std::string Text;     // a text constant's text; a field's or function's name
  uint16_t CaseFlag = 0;
  // The number of leading bytes to compare in an ncCompare node; 0 when the comparison is not
  // partial.
  uint16_t PartialLength = 0;
  std::vector<int> Children;
};

struct TFunctionInfo {
  const char* Name;
  int MinArgs;
  int MaxArgs;
};

// Names must be in upper case, because Function looks them up after AsciiUpper. A new entry also
// needs its result kind and argument settling considered in Function.
constexpr TFunctionInfo Functions[] = {
    {"UPPER", 1, 1},  {"LOWER", 1, 1},  {"TRIM", 1, 1},   {"TRIMLEFT", 1, 1}, {"TRIMRIGHT", 1, 1},
    {"SUBSTRING", 2, 3}, {"GETDATE", 0, 0}, {"YEAR", 1, 1}, {"MONTH", 1, 1},    {"DAY", 1, 1},
    {"HOUR", 1, 1},   {"MINUTE", 1, 1}, {"SECOND", 1, 1}, {"DATE", 1, 2},     {"TIME", 1, 2},
};

// Upper case as well, for IsKeywordText. A field with one of these names has to be written in
// brackets.
constexpr const char* Keywords[] = {"AND", "OR", "NOT", "LIKE", "IN", "IS", "NULL", "TRUE", "FALSE", "MOD"};

// Changes a to z only, so the result does not depend on the locale and the bytes of UTF-8 letters
// stay intact.
std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool IsKeywordText(std::string_view text) {
  const std::string upper = AsciiUpper(text);
  return std::any_of(std::begin(Keywords), std::end(Keywords), [&](const char* k) { return upper == k; });
}

// Turns the wildcards "%" and "_" of a mask into "*" and "?", leaving sets as written; false
// when a set is not closed.
bool TranslateMask(std::string_view mask, std::string& result) {
  result.clear();
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    if (c == '[') {
      const std::size_t close = mask.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      // Copies the set with both brackets, so wildcards inside it stay literal: "A%[_x]" becomes
      // "A*[_x]".
      result.append(mask.substr(i, close - i + 1));
      i = close;
    } else if (c == '%') {
      result += '*';
    } else if (c == '_') {
      result += '?';
    } else {
      result += c;
    }
  }
  return true;
}

// One method per precedence level, loosest first: OR, AND, NOT, predicate, sum, product, sign,
// primary. Each returns the index of its result in FNodes, having consumed the tokens of that
// operand. An object serves for one Run, since tokens, nodes and builder are used up by it.
class TParser {
 public:
  TParser(std::string_view text, const TExprFieldLookup& fieldLookup, TFilterOptions options)
      : FTokens(TLexer(text).Tokens()), FFieldLookup(fieldLookup), FOptions(options) {}

  std::vector<uint8_t> Run() {
    if (Peek().Kind == TTokenKind::End) Fail("Filter expression is empty", 0);
    const int root = ParseOr();
    // ParseOr stops at the first token that it cannot use. Anything left over, like the second "="
    // in "A = B = C", is an error here.
    if (Peek().Kind != TTokenKind::End) Fail("Unexpected " + Describe(Peek()), Peek().Position);
    RequireCondition(root);
    try {
      Write(root);
      return FBuilder.Finish();
    } catch (const EExprParserError&) {
      throw;
    } catch (const EDatabaseError& e) {
      Fail(e.Message(), 0);
    }
  }

 private:
  // Counts the nesting of the recursive descent, which the tree depth alone does not bound
  // (parentheses make no nodes).
  class TNesting {
   public:
    TNesting(TParser& parser, int position) : FParser(parser) {
      // A throwing constructor skips the destructor, so the count stays raised; that has no
      // effect, as the failure ends the parse.
      if (++FParser.FNesting > MaxFilterDepth) Fail("Filter expression is nested too deeply", position);
    }
    ~TNesting() { --FParser.FNesting; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

   private:
    TParser& FParser;
  };

  const TToken& Peek(std::size_t ahead = 0) const {
    // Looking beyond the end yields the End token again. FTokens does not change during parsing,
    // so the reference still denotes the same token after a Take.
    return FTokens[std::min(FNext + ahead, FTokens.size() - 1)];
  }
  TToken Take() {
    TToken token = Peek();
    // Stays on the End token, so repeated calls at the end keep returning it.
    if (FNext < FTokens.size() - 1) ++FNext;
    return token;
  }
  bool IsSymbol(const TToken& token, std::string_view symbol) const {
    return token.Kind == TTokenKind::Symbol && token.Text == symbol;
  }
  bool IsKeyword(const TToken& token, std::string_view keyword) const {
    // Only unbracketed names qualify, in either case: "and" is the operator, "[and]" a field.
    return token.Kind == TTokenKind::Name && AsciiUpper(token.Text) == keyword;
  }
  static std::string Describe(const TToken& token) {
    switch (token.Kind) {
      case TTokenKind::End:
        return "end of text";
      case TTokenKind::BracketName:
        return "'[" + Shown(token.Text) + "]'";
      default:
        return "'" + Shown(token.Text) + "'";
    }
  }
  void Expect(std::string_view symbol) {
    if (!IsSymbol(Peek(), symbol)) {
      Fail("'" + std::string(symbol) + "' expected instead of " + Describe(Peek()), Peek().Position);
    }
    Take();
  }

  // The reference holds only until the next Add, whose push_back may move the nodes. Fetch the
  // node again by index afterwards.
  TNode& Node(int index) { return FNodes[static_cast<std::size_t>(index)]; }

  // `where` is the place of the operator, named when the tree grows too deep there.
  int Add(TNode node, int where) {
    // In "A = 1 AND B" the leaves have depth 1, the comparison 2 and the AND 3.
    for (const int child : node.Children) node.Depth = std::max(node.Depth, Node(child).Depth + 1);
    // A long chain such as "1+1+1" is parsed in a loop, which TNesting does not count, yet each
    // operator deepens the tree by one. This check covers that case.
    if (node.Depth > MaxFilterDepth) Fail("Filter expression is nested too deeply", where);
    FNodes.push_back(std::move(node));
    return static_cast<int>(FNodes.size()) - 1;
  }

  // An operation starts where its first operand starts, or at `where` for a prefix operator.
  int AddOperation(int32_t nodeClass, int32_t op, TKind kind, std::vector<int> children, int where,
                   bool prefix = false) {
    TNode node;
    node.Class = nodeClass;
    node.Op = op;
    node.Kind = kind;
    // Must be read before the children are moved away on the next line.
    node.Position = prefix ? where : Node(children.front()).Position;
    node.Children = std::move(children);
    return Add(std::move(node), where);
  }

  void RequireCondition(int index) {
    const TKind kind = Node(index).Kind;
    // Any is let through, because a field of a type unknown here may still turn out to hold a
    // condition.
    if (kind != TKind::Boolean && kind != TKind::Any) Fail("Condition expected", Node(index).Position);
  }

  // Constants

  static TNode Constant(TFieldType type, int position, TKind kind) {
    TNode node;
    node.Class = ncConstant;
    node.Op = opConstant;
    node.ConstType = type;
    node.Position = position;
    node.Kind = kind;
    return node;
  }

  // Stores the value in little-endian order whatever the machine, a double by its bit pattern. The
  // width comes from T, so callers pass the exact type: a boolean goes in as int16_t and takes two
  // bytes.
  template <class T>
  static void SetValue(TNode& node, TFieldType type, T value) {
    node.ConstType = type;
    node.Literal.assign(sizeof(T), 0);
    if constexpr (std::is_same_v<T, double>) {
      PutLittleEndian(node.Literal.data(), std::bit_cast<uint64_t>(value));
    } else {
      PutLittleEndian(node.Literal.data(), value);
    }
  }

  // Replaces the text and its literal together, so the two agree; "abc" gives a literal of four
  // bytes. Quoted and Kind are left to the caller.
  static void SetText(TNode& node, const std::string& text) {
    node.ConstType = ftString;
    node.Text = text;
    node.Literal.assign(text.begin(), text.end());
    node.Literal.push_back(0);
  }

  // A number text as written (sign, digits, fraction, exponent): an integer when whole and
  // within 32 bits, else a double. False when it is not a number or too large.
  static bool SetNumber(TNode& node, std::string_view text, bool negate) {
    std::string_view trimmed = text;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ') trimmed.remove_suffix(1);
    std::string_view digits = trimmed;
    bool negative = negate;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      // Two minus signs cancel: negate with a text of "-5" gives plus 5.
      negative = negative != (digits.front() == '-');
      digits.remove_prefix(1);
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // At most ten digits after the leading zeros, so int64_t cannot overflow in the loop. Ten
    // digits may still pass 32 bits, which the range test below decides.
    if (!digits.empty() && digits.size() <= 10 && std::all_of(digits.begin(), digits.end(), IsDigit)) {
      int64_t value = 0;
      for (const char c : digits) value = value * 10 + (c - '0');
      if (negative) value = -value;
      // The sign is applied beforehand, so -2147483648 is kept as an integer while 2147483648 goes
      // on to become a double.
      if (value >= INT32_MIN && value <= INT32_MAX) {
        SetValue(node, ftInteger, static_cast<int32_t>(value));
        node.Kind = TKind::Number;
        return true;
      }
    }
    double real = 0;
    if (trimmed.empty() || !TryStrToFloat(trimmed, real)) return false;
    // The trimmed text still carries its own sign, so only the caller's negate is applied here,
    // not the combined one.
    SetValue(node, ftFloat, negate ? -real : real);
    node.Kind = TKind::Number;
    return true;
  }

  // Gives a text constant the type its context asks for, or refuses the text.
  void Settle(int index, TKind kind) {
    TNode& node = Node(index);
    // Only constants that are still open are touched, which makes a second call harmless. For Any
    // or Text the constant stays open and remains a text.
    if (!node.Quoted || kind == TKind::Any || kind == TKind::Text) return;
    const std::string text = node.Text;
    const std::string shown = "'" + Shown(text) + "'";
    int32_t dayNumber = 0;
    int32_t msecs = 0;
    switch (kind) {
      case TKind::Number:
        if (!SetNumber(node, text, false)) Fail(shown + " is not a valid number", node.Position);
        break;
      case TKind::Boolean:
        if (SameText(text, "True") || SameText(text, "False")) {
          // SetValue is given 16 bits, matching the TRUE and FALSE keywords in ParsePrimary.
          SetValue(node, ftBoolean, static_cast<int16_t>(SameText(text, "True") ? 1 : 0));
        } else {
          Fail(shown + " is not a valid boolean (True or False)", node.Position);
        }
        break;
      case TKind::Time:
        if (!ReadTimeText(text, msecs)) Fail(shown + " is not a valid time (hh:mm:ss)", node.Position);
        SetValue(node, ftTime, msecs);
        break;
      default:
        // Serves Date, DateTime and Moment. The text's own form picks the stored type: against a
        // date field, '2024-01-31' becomes ftDate but '2024-01-31 12:00:00' becomes ftDateTime. A
        // time alone is accepted for Moment only.
        if (ReadDateText(text, dayNumber)) {
          SetValue(node, ftDate, dayNumber);
        } else if (ReadDateTimeText(text, dayNumber, msecs)) {
          SetValue(node, ftDateTime, TimeStampToMSecs(TTimeStamp{msecs, dayNumber}));
        } else if (kind == TKind::Moment && ReadTimeText(text, msecs)) {
          SetValue(node, ftTime, msecs);
        } else if (kind == TKind::Date) {
          Fail(shown + " is not a valid date (yyyy-mm-dd)", node.Position);
        } else if (kind == TKind::Moment) {
          Fail(shown + " is not a valid date or time", node.Position);
        } else {
          Fail(shown + " is not a valid date and time (yyyy-mm-dd hh:mm:ss)", node.Position);
        }
        break;
    }
    node.Quoted = false;
    // The node takes the kind that was asked for, even where ConstType is narrower; Moment is
    // recorded as DateTime.
    node.Kind = kind == TKind::Moment ? TKind::DateTime : kind;
  }

  // Settles a text constant on one side of an operation by the other side.
  void SettlePair(int a, int b) {
    // With two quoted constants neither gives a hint, so both stay texts. After one side is
    // settled the second test finds nothing left to do.
    if (Node(a).Quoted && !Node(b).Quoted) Settle(a, Node(b).Kind);
    if (Node(b).Quoted && !Node(a).Quoted) Settle(b, Node(a).Kind);
  }

  // Grammar

  int ParseOr() {
    int left = ParseAnd();
    while (IsKeyword(Peek(), "OR")) {
      const int where = Take().Position;
      const int right = ParseAnd();
      // Operands are checked only once an OR has been seen. Without one the value passes through
      // unchecked, which lets parentheses hold arithmetic, as in "(A + 1) * 2 > 5".
      RequireCondition(left);
      RequireCondition(right);
      left = AddOperation(ncBinary, opOr, TKind::Boolean, {left, right}, where);
    }
    return left;
  }

  int ParseAnd() {
    // Starting from ParseNot makes AND bind tighter than OR: "A OR B AND C" groups as "A OR (B AND
    // C)".
    int left = ParseNot();
    while (IsKeyword(Peek(), "AND")) {
      const int where = Take().Position;
      const int right = ParseNot();
      RequireCondition(left);
      RequireCondition(right);
      left = AddOperation(ncBinary, opAnd, TKind::Boolean, {left, right}, where);
    }
    return left;
  }

  int ParseNot() {
    if (!IsKeyword(Peek(), "NOT")) return ParsePredicate();
    const TToken token = Take();
    const TNesting nesting(*this, token.Position);
    // Calls itself, so "NOT NOT A" is allowed, and goes on to a whole predicate: "NOT A = 1"
    // negates the comparison, not A.
    const int operand = ParseNot();
    RequireCondition(operand);
    return AddOperation(ncUnary, opNot, TKind::Boolean, {operand}, token.Position, true);
  }

  // Parses one sum and at most one test on it: a comparison, LIKE, IN or IS NULL. With no test the
  // sum itself is returned, which is how a boolean field stands alone as a condition.
  int ParsePredicate() {
    const int left = ParseSum();
    const TToken& token = Peek();
    static constexpr std::pair<std::string_view, TFilterOperator> comparisons[] = {
        {"=", opEqual},   {"<>", opNotEqual},        {">", opGreater},
        {"<", opLess},    {">=", opGreaterOrEqual}, {"<=", opLessOrEqual},
    };
    for (const auto& [symbol, op] : comparisons) {
      if (IsSymbol(token, symbol)) {
        const int where = Take().Position;
        const int right = ParseSum();
        return Comparison(op, left, right, where);
      }
    }
    bool negate = false;
    const int where = token.Position;
    if (IsKeyword(token, "NOT")) {
      // Looks one token ahead before taking NOT, so the error can point at the word that should
      // have been LIKE or IN.
      if (!IsKeyword(Peek(1), "LIKE") && !IsKeyword(Peek(1), "IN")) {
        Fail("LIKE or IN expected after NOT", Peek(1).Position);
      }
      negate = true;
      Take();
    }
    int result = -1;
    if (IsKeyword(Peek(), "LIKE")) {
      Take();
      const int right = ParseSum();
      result = Like(left, right, where);
    } else if (IsKeyword(Peek(), "IN")) {
      Take();
      result = InList(left, where);
    } else if (IsKeyword(Peek(), "IS")) {
      Take();
      bool notNull = false;
      if (IsKeyword(Peek(), "NOT")) {
        Take();
        notNull = true;
      }
      if (!IsKeyword(Peek(), "NULL")) Fail("NULL expected instead of " + Describe(Peek()), Peek().Position);
      Take();
      // Returns directly; negate cannot be set here, since a NOT ahead of the test was accepted
      // only for LIKE and IN.
      return AddOperation(ncUnary, notNull ? opNotBlank : opIsBlank, TKind::Boolean, {left}, where);
    } else {
      return left;
    }
    // NOT LIKE and NOT IN have no operators of their own; they become a NOT node above the
    // positive test.
    if (negate) result = AddOperation(ncUnary, opNot, TKind::Boolean, {result}, where);
    return result;
  }

  int Comparison(TFilterOperator op, int left, int right, int where) {
    // Comes before the text test: '5' against a number field turns into a number and then takes no
    // part in partial or case-ignoring comparison.
    SettlePair(left, right);
    const bool texts = Node(left).Kind == TKind::Text && Node(right).Kind == TKind::Text;
    const bool caseInsensitive = FOptions.Contains(foCaseInsensitive);
    if (texts && (op == opEqual || op == opNotEqual)) {
      uint16_t partial = 0;
      if (!FOptions.Contains(foNoPartialCompare)) {
        // The right side is tried first, and the first open constant ending in "*" decides; a star
        // on the other side then stays an ordinary character.
        for (const int side : {right, left}) {
          TNode& constant = Node(side);
          if (!constant.Quoted || constant.Text.empty() || constant.Text.back() != '*') continue;
          const std::string prefix = constant.Text.substr(0, constant.Text.size() - 1);
          if (prefix.empty()) Fail("A partial comparison needs text before the '*'", constant.Position);
          // For 'Sm*' the constant becomes "Sm" and the partial length 2.
          SetText(constant, prefix);
          // The buffer's operand has 16 bits, so the length is capped at 65,535.
          partial = static_cast<uint16_t>(std::min<std::size_t>(prefix.size(), 0xFFFF));
          break;
        }
      }
      // The ncCompare node is used only when it has a flag or a length to carry; other equality
      // tests become a plain binary node.
      if (partial > 0 || caseInsensitive) {
        const int result = AddOperation(ncCompare, op, TKind::Boolean, {left, right}, where);
        Node(result).CaseFlag = caseInsensitive ? 1 : 0;
        Node(result).PartialLength = partial;
        return result;
      }
    } else if (texts && caseInsensitive) {
      // The ordering of texts ignores case too: both sides are compared in upper case.
      left = AddOperation(ncUnary, opUpper, TKind::Text, {left}, where);
      right = AddOperation(ncUnary, opUpper, TKind::Text, {right}, where);
    }
    return AddOperation(ncBinary, op, TKind::Boolean, {left, right}, where);
  }

  int Like(int left, int right, int where) {
    TNode& mask = Node(right);
    // Only a constant mask is translated here; one taken from a field or built by an expression is
    // passed on as it is. The reference into FNodes is last used before AddOperation can move the
    // nodes.
    if (mask.Quoted) {
      std::string translated;
      if (!TranslateMask(mask.Text, translated)) {
        Fail("'" + Shown(mask.Text) + "' is an invalid mask: a '[' set is not closed", mask.Position);
      }
      SetText(mask, translated);
      mask.Quoted = false;
    }
    return AddOperation(ncBinary, opLike, TKind::Boolean, {left, right}, where);
  }

  int InList(int left, int where) {
    const int position = Peek().Position;
    if (!IsSymbol(Peek(), "(")) Fail("'(' expected after IN instead of " + Describe(Peek()), position);
    TNode list;
    list.Position = position;
    list.Children = ParseArguments();
    if (list.Children.empty()) Fail("An IN list needs at least one value", position);
    // The tested value sets the type for the whole list: with a number field, IN ('1', '2') holds
    // two integers. A quoted constant on the left gives no hint, so the elements stay texts.
    if (!Node(left).Quoted) {
      for (const int element : list.Children) Settle(element, Node(left).Kind);
    }
    // The list keeps Class 0, by which Write recognizes it.
    const int listNode = Add(std::move(list), position);
    return AddOperation(ncBinary, opIn, TKind::Boolean, {left, listNode}, where);
  }

  // "(" [ sum { "," sum } ] ")"; the current token is the "(".
  std::vector<int> ParseArguments() {
    const TNesting nesting(*this, Peek().Position);
    Take();
    std::vector<int> arguments;
    // An empty pair is accepted here for GETDATE(); InList and the argument count check refuse it
    // where values are needed.
    if (IsSymbol(Peek(), ")")) {
      Take();
      return arguments;
    }
    for (;;) {
      arguments.push_back(ParseSum());
      if (IsSymbol(Peek(), ",")) {
        Take();
        // After a comma another value must follow, so "(1,)" fails with an operand expected.
        continue;
      }
      Expect(")");
      return arguments;
    }
  }

  static TKind ArithmeticKind(TFilterOperator op, TKind a, TKind b) {
    // One operand of unknown kind makes the result unknown, so that no later check refuses what
    // the evaluation could accept.
    if (a == TKind::Any || b == TKind::Any) return TKind::Any;
    if (op == opAdd) {
      if (a == TKind::Text && b == TKind::Text) return TKind::Text;
      // A moment plus or minus a number is a moment again, whichever side of "+" it stands on. The
      // difference of two moments falls through to Number.
      if ((IsMoment(a) && b == TKind::Number) || (a == TKind::Number && IsMoment(b))) return TKind::DateTime;
    }
    if (op == opSubtract && IsMoment(a) && b == TKind::Number) return TKind::DateTime;
    return TKind::Number;
  }

  int ParseSum() {
    int left = ParseProduct();
    for (;;) {
      TFilterOperator op;
      if (IsSymbol(Peek(), "+")) {
        op = opAdd;
      } else if (IsSymbol(Peek(), "-")) {
        op = opSubtract;
      } else {
        return left;
      }
      const int where = Take().Position;
      const int right = ParseProduct();
      // The result becomes the next left operand, so equal operators group from the left: 10 - 4 -
      // 3 is (10 - 4) - 3, or 3.
      left = AddOperation(ncBinary, op, ArithmeticKind(op, Node(left).Kind, Node(right).Kind), {left, right},
                          where);
    }
  }

  // The same loop one level tighter, with MOD beside "*" and "/": "2 + 7 MOD 4" adds 2 to the
  // remainder 3.
  int ParseProduct() {
    int left = ParseUnary();
    for (;;) {
      TFilterOperator op;
      if (IsSymbol(Peek(), "*")) {
        op = opMultiply;
      } else if (IsSymbol(Peek(), "/")) {
        op = opDivide;
      } else if (IsKeyword(Peek(), "MOD")) {
        op = opModulus;
      } else {
        return left;
      }
      const int where = Take().Position;
      const int right = ParseUnary();
      left = AddOperation(ncBinary, op, ArithmeticKind(op, Node(left).Kind, Node(right).Kind), {left, right},
                          where);
    }
  }

  int ParseUnary() {
    const TToken& token = Peek();
    if (!IsSymbol(token, "-") && !IsSymbol(token, "+")) return ParsePrimary();
    const bool minus = token.Text == "-";
    const int position = token.Position;
    Take();
    const TNesting nesting(*this, position);
    if (minus && Peek().Kind == TTokenKind::Number) {
      // A negative number is one constant, so that the smallest integer stays an integer.
      const TToken number = Take();
      TNode node = Constant(ftInteger, position, TKind::Number);
      // Conversion and sign happen in one step; taken apart, 2147483648 would already have become
      // a double before being negated.
      if (!SetNumber(node, number.Text, true)) Fail("Number out of range", number.Position);
      return Add(std::move(node), position);
    }
    const int operand = ParseUnary();
    // A plus sign leaves no node, yet its nesting has been counted, as a long row of signs
    // recurses just like minus signs.
    if (!minus) return operand;
    const TKind kind = Node(operand).Kind == TKind::Any ? TKind::Any : TKind::Number;
    return AddOperation(ncUnary, opNegate, kind, {operand}, position, true);
  }

  int ParsePrimary() {
    const TToken& token = Peek();
    switch (token.Kind) {
      case TTokenKind::End:
        Fail("Operand expected", token.Position);
      case TTokenKind::Number: {
        const TToken number = Take();
        TNode node = Constant(ftInteger, number.Position, TKind::Number);
        if (!SetNumber(node, number.Text, false)) Fail("Number out of range", number.Position);
        return Add(std::move(node), number.Position);
      }
      case TTokenKind::Text: {
        const TToken text = Take();
        TNode node = Constant(ftString, text.Position, TKind::Text);
        SetText(node, text.Text);
        // Marks the constant as open, so that SettlePair, InList or Function may still retype it.
        node.Quoted = true;
        return Add(std::move(node), text.Position);
      }
      case TTokenKind::BracketName:
        return Field(Take());
      case TTokenKind::Name:
        // A name directly before "(" is taken as a function ahead of the keyword tests; blanks
        // between the two make no difference, since they give no token.
        if (IsSymbol(Peek(1), "(")) return Function(Take());
        if (IsKeyword(token, "TRUE") || IsKeyword(token, "FALSE")) {
          const TToken keyword = Take();
          TNode node = Constant(ftBoolean, keyword.Position, TKind::Boolean);
          SetValue(node, ftBoolean, static_cast<int16_t>(IsKeyword(keyword, "TRUE") ? 1 : 0));
          return Add(std::move(node), keyword.Position);
        }
        if (IsKeyword(token, "NULL")) Fail("NULL may only be tested with IS NULL or IS NOT NULL", token.Position);
        if (IsKeywordText(token.Text)) Fail("Operand expected instead of " + Describe(token), token.Position);
        return Field(Take());
      case TTokenKind::Symbol:
        if (token.Text == "(") {
          // Parentheses add no node, so their depth shows only in this count. The inner index is
          // returned as it is, and a quoted constant in parentheses can still be settled.
          const TNesting nesting(*this, token.Position);
          Take();
          const int inner = ParseOr();
          Expect(")");
          return inner;
        }
        break;
    }
    Fail("Operand expected instead of " + Describe(token), token.Position);
  }

  int Field(const TToken& token) {
    TFieldType type = ftUnknown;
    // The name is passed as written; whether case matters is up to the lookup. A type left at
    // ftUnknown leads to the kind Any.
    if (!FFieldLookup(token.Text, type)) Fail("Field '" + Shown(token.Text) + "' not found", token.Position);
    TNode node;
    node.Class = ncField;
    node.Op = opField;
    node.Kind = KindOfField(type);
    node.Position = token.Position;
    node.Text = token.Text;
    return Add(std::move(node), token.Position);
  }

  int Function(const TToken& token) {
    const std::string name = AsciiUpper(token.Text);
    const TFunctionInfo* info = nullptr;
    for (const TFunctionInfo& candidate : Functions) {
      if (name == candidate.Name) info = &candidate;
    }
    if (info == nullptr) Fail("Unknown function '" + Shown(token.Text) + "'", token.Position);
    std::vector<int> arguments = ParseArguments();
    const int count = static_cast<int>(arguments.size());
    // Must precede the uses of arguments[0] below, which rely on at least MinArgs entries.
    if (count < info->MinArgs || count > info->MaxArgs) {
      std::string expected = IntToStr(info->MinArgs);
      if (info->MaxArgs != info->MinArgs) expected += " or " + IntToStr(info->MaxArgs);
      Fail("Function " + name + " takes " + expected + (info->MaxArgs == 1 ? " argument" : " arguments"),
           token.Position);
    }
    if (name == "UPPER" || name == "LOWER") {
      // These two are unary operators in the buffer, not function nodes, the same form that
      // Comparison uses for case-ignoring order.
      return AddOperation(ncUnary, name == "UPPER" ? opUpper : opLower, TKind::Text, {arguments[0]},
                          token.Position, true);
    }
    const bool textFunction = name == "TRIM" || name == "TRIMLEFT" || name == "TRIMRIGHT" || name == "SUBSTRING";
    TKind kind = TKind::Number;
    if (textFunction) {
      kind = TKind::Text;
    } else if (name == "GETDATE") {
      kind = TKind::DateTime;
    } else if (count == 2) {
      // Only DATE and TIME can arrive here, as SUBSTRING was already taken as a text function.
      kind = name == "DATE" ? TKind::Date : TKind::Time;
    }
    if (name == "SUBSTRING") {
      // The arguments after the text are numbers, so SUBSTRING(Name, '2') is accepted with the
      // constant 2.
      for (int i = 1; i < count; ++i) Settle(arguments[static_cast<std::size_t>(i)], TKind::Number);
    } else if (!textFunction && count == 1) {
      // YEAR to SECOND, and DATE and TIME of one value, read a moment.
      Settle(arguments[0], TKind::Moment);
    }
    TNode node;
    node.Class = ncFunction;
    node.Op = opFunction;
    node.Kind = kind;
    node.Position = token.Position;
    // Stored in upper case, so the buffer holds one spelling however the user wrote the name.
    node.Text = name;
    // A single argument hangs directly below the function, several are gathered in a list node,
    // and none leaves the node without children.
    if (count == 1) {
      node.Children = {arguments[0]};
    } else if (count > 1) {
      TNode list;
      list.Position = Node(arguments[0]).Position;
      list.Children = std::move(arguments);
      node.Children = {Add(std::move(list), token.Position)};
    }
    return Add(std::move(node), token.Position);
  }

  // Writing the buffer: each node before its operands, so that the root comes first.

  uint16_t Write(int index) {
    // No tree nodes are added while writing, so this reference stays good through the recursive
    // calls. The result is the offset that the parent stores as its operand.
    const TNode& node = Node(index);
    if (node.Class == 0) return WriteList(node);
    switch (node.Class) {
      case ncField: {
        const uint16_t name = FBuilder.AddText(node.Text);
        return FBuilder.AddNode(ncField, opField, {0, name});
      }
      case ncConstant: {
        const uint16_t value = FBuilder.AddLiteral(node.Literal);
        return FBuilder.AddNode(ncConstant, opConstant,
                                {static_cast<uint16_t>(node.ConstType), static_cast<uint16_t>(node.Literal.size()),
                                 value});
      }
      case ncFunction: {
        const uint16_t name = FBuilder.AddText(node.Text);
        // The node is added first with 0 in place of its argument, and SetOperand fills that in
        // once the argument has been written and its offset is known.
        const uint16_t offset = FBuilder.AddNode(ncFunction, opFunction, {name, 0});
        if (!node.Children.empty()) FBuilder.SetOperand(offset, 1, Write(node.Children[0]));
        return offset;
      }
      case ncCompare: {
        const uint16_t offset = FBuilder.AddNode(ncCompare, node.Op, {node.CaseFlag, node.PartialLength, 0, 0});
        // Operands 0 and 1 already hold the case flag and the partial length, so the two sides go
        // to 2 and 3.
        FBuilder.SetOperand(offset, 2, Write(node.Children[0]));
        FBuilder.SetOperand(offset, 3, Write(node.Children[1]));
        return offset;
      }
      default: {
        const uint16_t offset =
            FBuilder.AddNode(node.Class, node.Op, node.Class == ncUnary ? std::initializer_list<uint16_t>{0}
                                                                        : std::initializer_list<uint16_t>{0, 0});
        // The children's order gives the operand numbers; for IN the second child is the list,
        // which Write hands to WriteList.
        for (std::size_t i = 0; i < node.Children.size(); ++i) {
          FBuilder.SetOperand(offset, static_cast<int>(i), Write(node.Children[i]));
        }
        return offset;
      }
    }
  }

  // A list is a chain of list elements, each followed by its value; written in a loop, as a
  // long list must not deepen the recursion.
  uint16_t WriteList(const TNode& list) {
    uint16_t first = 0;
    // Uses -1 for "none yet", as an offset is unsigned and 0 could be a real one.
    int previous = -1;
    for (const int element : list.Children) {
      const uint16_t offset = FBuilder.AddNode(ncListElement, opListElement, {0, 0});
      if (previous < 0) {
        first = offset;
      } else {
        // Links the previous element to this one. For (1, 2, 3) the first points to the second and
        // the second to the third, whose own link stays 0 and ends the chain.
        FBuilder.SetOperand(static_cast<uint16_t>(previous), 1, offset);
      }
      FBuilder.SetOperand(offset, 0, Write(element));
      previous = offset;
    }
    return first;
  }

  std::vector<TToken> FTokens;
  std::size_t FNext = 0;
  // Held by reference, so the lookup must outlive the parser; TExprParser's constructor uses a
  // temporary parser, which is gone before its argument is.
  const TExprFieldLookup& FFieldLookup;
  TFilterOptions FOptions;
  // Nodes refer to each other by index, so the vector may grow without breaking the tree.
  std::vector<TNode> FNodes;
  int FNesting = 0;
  TFilterDataBuilder FBuilder;
};

}  // namespace

TExprParser::TExprParser(std::string_view text, const TExprFieldLookup& fieldLookup, TFilterOptions options)
    : FFilterData(TParser(text, fieldLookup, options).Run()) {}
