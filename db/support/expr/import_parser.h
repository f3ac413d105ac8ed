// TImportParser, the scanner that splits a block of delimited text into field values,
// delimiters and line ends for a table cursor's import; the importer decides what a record is.
// It shares the expression scanner's quoting rules and error form. One parser per import, used by
// the importing thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TImportParser {
 public:
  // Token kinds: a class number, or else the code of the single character read (a line feed,
  // a carriage return or the delimiter).
  static constexpr uint8_t tkEndOfText = 0;
  static constexpr uint8_t tkField = 1;         // unquoted field text
  static constexpr uint8_t tkIncomplete = 2;    // a quoted field cut by the end of a partial text
  static constexpr uint8_t tkString = 3;        // 'text'
  static constexpr uint8_t tkDoubleString = 4;  // "text"
  static constexpr uint8_t tkLineFeed = 10;
  static constexpr uint8_t tkCarriageReturn = 13;

  // owner: the importing cursor, not owned and only kept for the caller.
  explicit TImportParser(const void* owner = nullptr);
  virtual ~TImportParser();
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  // Points the parser at the caller's text without copying it; the text ends at its size or at
  // its first zero byte, whichever comes first. The text must outlive the parsing.
  void SetExpression(std::string_view text);
  // Reads the next token and returns its kind. The end of the text gives kind 0 on every call.
  // A quoted field that the text ends inside raises the missing-quote error, unless
  // TextContinues is set: then it is kind 2 and the caller reads on.
  uint8_t NextToken();
  uint8_t GetTokenKind() const { return FTokenKind; }
  // The offset of the current token's first character, and of the character after it.
  int32_t GetCurPos() const { return static_cast<int32_t>(FTokenStart); }
  int32_t GetEndPos() const { return static_cast<int32_t>(FCurrentPos); }
  // Where the text ends: its size, or the offset of its first zero byte.
  int32_t GetTextLength() const { return static_cast<int32_t>(FText.size()); }
  // Skips spaces (code 32 only: a tab can be the delimiter).
  void SkipBlanks();
  // The current token's text: for quoted fields the characters between the quotes with doubled
  // quotes of that kind made single; otherwise the token's characters with doubled quotes of
  // both kinds made single.
  std::string TokenAsString() const;
  bool CheckToken(uint8_t kind) const { return FTokenKind == kind; }
  bool CheckTokenSymbol(std::string_view word) const;
  bool CheckTokenString(std::string_view word) const;
  // Raises message + " in " + ContextName with ErrorCode and the database and table contexts.
  [[noreturn]] void RaiseParseError(const std::string& message) const;

  const void* Owner;
  char Delimiter = ',';
  uint16_t ErrorCode = 0;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ContextName;
  // The text is a window of a longer one: a quoted field that runs to its end is incomplete.
  bool TextContinues = false;

 private:
  bool IsTextEnd(std::size_t position) const { return position >= FText.size(); }

  std::string_view FText;
  std::size_t FCurrentPos = 0;
  std::size_t FTokenStart = 0;
  std::size_t FTokenEnd = 0;
  std::size_t FPreviousPos = 0;
  uint8_t FTokenKind = tkEndOfText;
};
