// The import scanner: quoted and unquoted field values, delimiters and line ends.
#include "db/support/expr/import_parser.h"

#include "db/support/errors.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

namespace {

// The text between a quoted field's quotes, each doubled quote made single.
std::string Undouble(std::string_view text, char quote) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    // Skips the second quote of a pair, so a''b gives a'b and four quotes in a row give two; a
    // lone quote is kept.
    if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
  }
  return result;
}

}  // namespace

TImportParser::TImportParser(const void* owner) : Owner(owner) {}

TImportParser::~TImportParser() { SetExpression({}); }

void TImportParser::SetExpression(std::string_view text) {
  // Cutting at the zero byte here lets every later end test compare with the size alone.
  const std::size_t zero = text.find('\0');
  FText = zero == std::string_view::npos ? text : text.substr(0, zero);
  FCurrentPos = FTokenStart = FTokenEnd = FPreviousPos = 0;
  FTokenKind = tkEndOfText;
}

void TImportParser::SkipBlanks() {
  while (!IsTextEnd(FCurrentPos) && FText[FCurrentPos] == ' ') ++FCurrentPos;
}

uint8_t TImportParser::NextToken() {
  FPreviousPos = FCurrentPos;
  SkipBlanks();
  FTokenStart = FCurrentPos;
  std::size_t p = FCurrentPos;
  // The position stays at the end, so further calls give this kind again, with an empty token
  // text.
  if (IsTextEnd(p)) return FTokenKind = tkEndOfText;
  const char c = FText[p];
  if (c == '\'' || c == '"') {
    FTokenKind = c == '\'' ? tkString : tkDoubleString;
    for (++p;; ++p) {
      if (IsTextEnd(p)) {
        FCurrentPos = FTokenEnd = FText.size();
        if (TextContinues) return FTokenKind = tkIncomplete;
        RaiseParseError(std::string(c == '\'' ? "Missing single quote" : "Missing double quote") + " after '" +
                        Undouble(FText.substr(FTokenStart + 1), c) + "'");
      }
      if (FText[p] != c) continue;
      // A doubled quote is data: both characters are passed and stay in the token, for
      // TokenAsString to make single.
      if (!IsTextEnd(p + 1) && FText[p + 1] == c) {
        ++p;
        continue;
      }
      break;
    }
    // The end lies past the closing quote: 'ab' at offset 0 ends at 4, and TokenAsString takes 4 -
    // 0 - 2 = 2 characters from offset 1.
    FCurrentPos = FTokenEnd = p + 1;
    return FTokenKind;
  }
  // A carriage return and line feed pair comes back as two tokens.
  if (c == '\n' || c == '\r' || c == Delimiter) {
    FCurrentPos = p + 1;
    return FTokenKind = static_cast<uint8_t>(c);
  }
  while (!IsTextEnd(p) && FText[p] != '\n' && FText[p] != '\r' && FText[p] != Delimiter) ++p;
  // The delimiter or line end is left for the next call. Trailing spaces stay in the field, and an
  // empty field gives no token: a,,b reads as field, delimiter, delimiter, field.
  FCurrentPos = p;
  return FTokenKind = tkField;
}

std::string TImportParser::TokenAsString() const {
  switch (FTokenKind) {
    case tkString:
    case tkDoubleString:
      return Undouble(FText.substr(FTokenStart + 1, FTokenEnd - FTokenStart - 2),
                      FTokenKind == tkString ? '\'' : '"');
    case tkIncomplete:
      // There is no closing quote to drop here, and the opening character tells which quote was
      // doubled.
      return Undouble(FText.substr(FTokenStart + 1), FText[FTokenStart]);
    default:
      // Measured to FCurrentPos because NextToken sets FTokenEnd for quoted fields only.
      return ConvertQuotes(0, FText.substr(FTokenStart, FCurrentPos - FTokenStart));
  }
}

bool TImportParser::CheckTokenSymbol(std::string_view word) const {
  return FTokenKind == tkField && SameText(TokenAsString(), word);
}

bool TImportParser::CheckTokenString(std::string_view word) const {
  return (FTokenKind == tkString || FTokenKind == tkDoubleString) && SameText(TokenAsString(), word);
}

void TImportParser::RaiseParseError(const std::string& message) const {
  RaiseError(ErrorCode, {}, {}, ErrorDatabaseName, ErrorTableName, {}, {}, ToShortString(message + " in " + ContextName));
}
