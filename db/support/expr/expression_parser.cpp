// The parser object and its scanner.
#include "db/support/expr/expression_parser.h"

#include <algorithm>

#include "db/support/errors.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

namespace {

// Doubled quotes made single: pairs of quote, or of both quote kinds when quote is 0.
std::string Undouble(std::string_view text, char quote) {
  // With both kinds wanted, the smaller position is the first quote of either kind; npos is the
  // largest value, so a kind that is absent never wins.
  const std::size_t first = quote == 0 ? std::min(text.find('\''), text.find('"')) : text.find(quote);
  if (first == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size());
  result.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    result += c;
    const bool pairable = quote == 0 ? (c == '\'' || c == '"') : c == quote;
    // Skips the second quote of a pair, so O''Brien becomes O'Brien. Three in a row leave two, and
    // a single quote next to a double quote is no pair.
    if (pairable && i + 1 < text.size() && text[i + 1] == c) ++i;
  }
  return result;
}

bool IsSymbolChar(char c) { return IsAlphaNumeric(c) || IsNonLeading(c); }

// A blank: any byte from 1 to 32.
bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }

}  // namespace

TExpressionParser::TExpressionParser(TQueryStatementBase* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() { FreeExpression(); }

// Views from TokenText are invalid after this. The error code and the error contexts are kept,
// since they belong to the parser and not to one text.
void TExpressionParser::FreeExpression() {
  if (!FHasExpression) return;
  FExpression.clear();
  FExpression.shrink_to_fit();
  FHasExpression = false;
  FCurrentPos = FTokenStart = FTokenEnd = FLiteralMark = FPreviousTokenEnd = 0;
  FHasLiteralMark = FHasPreviousTokenEnd = false;
  FTokenKind = tkEndOfText;
}

void TExpressionParser::SetExpression(std::string_view text) {
  FreeExpression();
  const std::size_t zero = text.find('\0');
  FExpression.assign(zero == std::string_view::npos ? text : text.substr(0, zero));
  FHasExpression = true;
  FCurrentPos = FTokenStart = FTokenEnd = 0;
  // No token has been read yet; until NextToken is called the parser looks as if it stood at the
  // end of the text.
  FTokenKind = tkEndOfText;
  FHasLiteralMark = FHasPreviousTokenEnd = false;
}

// The scanner reads up to the terminating zero of FExpression, which holds no other zero byte:
// no class of character takes it in, so the loops need no bound of their own.
void TExpressionParser::SkipBlanks() {
  const char* s = FExpression.c_str();
  while (IsBlank(s[FCurrentPos])) ++FCurrentPos;
}

void TExpressionParser::SkipComments() {
  for (;;) {
    SkipBlanks();
    const char* s = FExpression.c_str();
    if (s[FCurrentPos] != '/' || s[FCurrentPos + 1] != '*') return;
    const std::size_t end = FExpression.find("*/", FCurrentPos + 2);
    if (end == std::string::npos) {
      FCurrentPos = FExpression.size();
      Fail("Missing ending comment slash and asterisk");
    }
    FCurrentPos = end + 2;
  }
}

void TExpressionParser::FailUnterminated(const char* what, std::size_t contentStart) {
  FCurrentPos = FTokenEnd = FExpression.size();
  const std::string_view rest = std::string_view(FExpression).substr(contentStart);
  // The kind of the unfinished token chooses which doubled quotes to reduce, so NextToken must set
  // FTokenKind before it calls this.
  const char quote = FTokenKind == tkString ? '\'' : FTokenKind == tkDoubleString ? '"' : 0;
  Fail(std::string("Missing ") + what + " after '" + Undouble(rest, quote) + "'");
}

uint8_t TExpressionParser::NextToken() {
  // Taken before blanks and comments are skipped, so that ExpressionAsString ends right at the
  // last character of the previous token.
  FPreviousTokenEnd = FCurrentPos;
  FHasPreviousTokenEnd = true;
  SkipComments();
  FTokenStart = FCurrentPos;
  const char* s = FExpression.c_str();
  std::size_t p = FCurrentPos;
  const char c = s[p];
  uint8_t kind;
  if (c == '\0') {
    kind = tkEndOfText;
  } else if (IsAlpha(c)) {
    while (IsSymbolChar(s[++p])) {
    }
    kind = tkSymbol;
  } else if (c == '#') {
    while (IsNumeric(s[++p])) {
    }
    kind = tkCharacter;
  } else if (c == '\'' || c == '"') {
    FTokenKind = kind = c == '\'' ? tkString : tkDoubleString;
    for (++p;; ++p) {
      if (s[p] == '\0') FailUnterminated(c == '\'' ? "single quote" : "double quote", FTokenStart + 1);
      if (s[p] != c) continue;
      // A doubled quote stands for one quote inside the text, so both characters are passed and
      // the token goes on.
      if (s[p + 1] == c) {
        ++p;
        continue;
      }
      break;
    }
    // One past the closing quote. TokenAsString relies on this to drop the delimiters: 'abc' at
    // offset 0 ends at 5, which leaves the three characters from 1.
    FTokenEnd = ++p;
  } else if (c == '[') {
    FTokenKind = kind = tkName;
    // The first right bracket ends the name; doubling it does not escape it.
    const std::size_t close = FExpression.find(']', p + 1);
    if (close == std::string::npos) FailUnterminated("right bracket", FTokenStart + 1);
    FTokenEnd = p = close + 1;
  } else if (IsNumeric(c)) {
    kind = tkInteger;
    while (IsNumeric(s[++p])) {
    }
    for (;; ++p) {
      const char d = s[p];
      const bool sign = d == '+' || d == '-';
      // A sign belongs to the number only right after an E: 1E-5 is one token, while 1-5 is three.
      if (sign && s[p - 1] != 'E' && s[p - 1] != 'e') break;
      if (!IsNumeric(d) && d != '.' && d != 'E' && d != 'e' && !sign) break;
      if (!IsNumeric(d)) kind = tkFloat;
    }
  } else if (c == '.' && IsNumeric(s[p + 1])) {
    kind = tkFloat;
    for (++p;; ++p) {
      const char d = s[p];
      const bool sign = (d == '+' || d == '-') && (s[p - 1] == 'E' || s[p - 1] == 'e');
      if (!IsNumeric(d) && d != 'E' && d != 'e' && !sign) break;
    }
  } else {
    // The character's code cannot collide with the class numbers 0 to 7: those bytes are the
    // terminating zero or blanks, and neither reaches this branch.
    kind = static_cast<uint8_t>(c);
    ++p;
  }
  FCurrentPos = p;
  FTokenKind = kind;
  return kind;
}

bool TExpressionParser::LiteralEndsListItem() const {
  if (FTokenKind != tkInteger && FTokenKind != tkFloat && !TokenIsString()) return false;
  const char* s = FExpression.c_str();
  // Looks ahead with a local position, so the scanner stays on the literal and the next NextToken
  // reads as usual.
  std::size_t p = FCurrentPos;
  while (IsBlank(s[p])) ++p;
  return s[p] == ',' || s[p] == ')';
}

std::string TExpressionParser::TokenAsString() const {
  const std::string_view s = FExpression;
  switch (FTokenKind) {
    case tkName:
      return Undouble(s.substr(FTokenStart + 1, FTokenEnd - FTokenStart - 2), 0);
    case tkString:
      return Undouble(s.substr(FTokenStart + 1, FTokenEnd - FTokenStart - 2), '\'');
    case tkDoubleString:
      return Undouble(s.substr(FTokenStart + 1, FTokenEnd - FTokenStart - 2), '"');
    default:
      return Undouble(s.substr(FTokenStart, FCurrentPos - FTokenStart), 0);
  }
}

bool TExpressionParser::TokenTextIs(std::string_view word) const { return SameText(TokenText(), word); }

bool TExpressionParser::CheckTokenString(std::string_view word) const {
  return TokenIsString() && SameText(TokenAsString(), word);
}

void TExpressionParser::MarkExpressionLiteral() {
  // The mark is the start of the current token, so it must be set before the first token of the
  // wanted text is passed.
  FLiteralMark = FTokenStart;
  FHasLiteralMark = true;
}

std::string TExpressionParser::ExpressionAsString() const {
  // Gives an empty text when no token has been passed since the mark. With the mark at SUM in
  // "SUM(A), B" and the comma current, the previous token ends at 6 and the result is "SUM(A)".
  if (!FHasLiteralMark || !FHasPreviousTokenEnd || FPreviousTokenEnd <= FLiteralMark) return {};
  const std::string_view marked =
      std::string_view(FExpression).substr(FLiteralMark, FPreviousTokenEnd - FLiteralMark);
  if (marked.find('\r') == std::string_view::npos && marked.find('\n') == std::string_view::npos) {
    return std::string(marked);
  }
  std::string text;
  text.reserve(marked.size());
  for (const char c : marked) {
    // Line breaks are dropped without a blank in their place, so words separated only by a line
    // break run together.
    if (c != '\r' && c != '\n') text += c;
  }
  return text;
}

void TExpressionParser::RaiseParseError(const std::string& message) const {
  RaiseError(ErrorCode, {}, {}, ErrorDatabaseName, ErrorTableName, {}, {}, ToShortString(message));
}

void TExpressionParser::Fail(const std::string& message) const { RaiseParseError(message + " in " + ContextName); }

void TExpressionParser::FailFound(std::string_view start) const {
  Fail(std::string(start) + TokenAsString() + "'");
}

void TExpressionParser::Expect(uint8_t kind, std::string_view start) {
  if (!CheckToken(kind)) FailFound(start);
  NextToken();
}

void TExpressionParser::ExpectSymbol(std::string_view word, std::string_view start) {
  if (!CheckTokenSymbol(word)) FailFound(start);
  NextToken();
}
