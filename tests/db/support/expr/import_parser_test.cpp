/*
 * Checks how delimited import text is split into tokens: the kind and text of each token, the
 * positions reported and the error raised for a quote left open. Scan sets up a fresh parser for a
 * text and collects its tokens up to the end, and the table-driven tests compare that list, or the
 * raised error, with the expected one. The delimiter and the error context are set before the text
 * is handed over and the first token read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/expr/import_parser.h"

using expr_test::Raised;

namespace {

struct TToken {
  uint8_t Kind;
  std::string Text;
  bool operator==(const TToken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TToken& t) {
  return out << "{" << int(t.Kind) << ", '" << t.Text << "'}";
}

// The error fields show up again in the expected errors: ContextName ends the message ("in import
// data") and ErrorTableName is the reported table.
void SetUpParser(TImportParser& parser, char delimiter) {
  parser.Delimiter = delimiter;
  parser.ErrorCode = QORVEX_IMPORTERROR;
  parser.ErrorTableName = "Entries";
  parser.ContextName = "import data";
}

// Every token of the text up to the end (the end token included).
std::vector<TToken> Scan(std::string_view text, char delimiter, bool continues = false) {
  TImportParser parser;
  SetUpParser(parser, delimiter);
  parser.TextContinues = continues;
  parser.SetExpression(text);
  std::vector<TToken> tokens;
  // The closing token is pushed before the loop tests for it, so even an empty text gives one
  // token. The limit of 50 ends the loop should the parser never reach its end.
  do {
    parser.NextToken();
    tokens.push_back({parser.GetTokenKind(), parser.TokenAsString()});
  } while (!parser.CheckToken(TImportParser::tkEndOfText) && !parser.CheckToken(TImportParser::tkIncomplete) &&
           tokens.size() < 50);
  return tokens;
}

}  // namespace

TEST(ImportParser, TokensOfDelimitedText) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view Text;
    char Delimiter;
    std::vector<TToken> Tokens;
  } cases[] = {
      {"  abc ,'x,y', \"q\"\"r\",", ',',
       {{1, "abc "}, {',', ","}, {3, "x,y"}, {',', ","}, {4, "q\"r"}, {',', ","}, {0, ""}}},
      {"a,,b", ',', {{1, "a"}, {',', ","}, {',', ","}, {1, "b"}, {0, ""}}},
      {"a,b\r\n", ',', {{1, "a"}, {',', ","}, {1, "b"}, {13, "\r"}, {10, "\n"}, {0, ""}}},
      {"a;b\nc", ';', {{1, "a"}, {';', ";"}, {1, "b"}, {10, "\n"}, {1, "c"}, {0, ""}}},
      {"\tx\t", '\t', {{'\t', "\t"}, {1, "x"}, {'\t', "\t"}, {0, ""}}},
      {"it''s", ',', {{1, "it's"}, {0, ""}}},
      {"a\"\"b", ',', {{1, "a\"b"}, {0, ""}}},
      {"a\"b,c", ',', {{1, "a\"b"}, {',', ","}, {1, "c"}, {0, ""}}},
      {"'it''s'|\"\"", '|', {{3, "it's"}, {'|', "|"}, {4, ""}, {0, ""}}},
      {"\"a\r\nb\"\r\n", ',', {{4, "a\r\nb"}, {13, "\r"}, {10, "\n"}, {0, ""}}},
      {"\"abc\"def", ',', {{4, "abc"}, {1, "def"}, {0, ""}}},
      {"1,5;2", ';', {{1, "1,5"}, {';', ";"}, {1, "2"}, {0, ""}}},
      // The text ends at its first zero byte.
      {"a,b\0c"sv, ',', {{1, "a"}, {',', ","}, {1, "b"}, {0, ""}}},
      {"", ',', {{0, ""}}},
      {"   ", ',', {{0, ""}}},
      // In a window of a longer text a quoted field may be cut by its end.
      {"a,\"b\r\n", ',', {{1, "a"}, {',', ","}, {2, "b\r\n"}}},
  };
  for (const auto& c : cases) {
    // Only a case whose list closes with tkIncomplete is scanned as a text that continues; without
    // that flag an open quote raises, as UnterminatedQuotesRaiseWithTheContext expects.
    const bool continues = c.Tokens.back().Kind == TImportParser::tkIncomplete;
    EXPECT_EQ(Scan(c.Text, c.Delimiter, continues), c.Tokens) << std::string(c.Text);
  }
}

TEST(ImportParser, EndOfTextStaysTheEndAndPositionsCount) {
  TImportParser parser;
  SetUpParser(parser, ',');
  parser.SetExpression(" ab, 'c'");
  EXPECT_EQ(parser.NextToken(), TImportParser::tkField);
  // Positions count from zero: the blank is at 0, the field takes 1 and 2, and the end position 3
  // is the delimiter's.
  EXPECT_EQ(parser.GetCurPos(), 1);
  EXPECT_EQ(parser.GetEndPos(), 3);
  EXPECT_TRUE(parser.CheckTokenSymbol("AB"));
  parser.NextToken();
  EXPECT_EQ(parser.NextToken(), TImportParser::tkString);
  EXPECT_TRUE(parser.CheckTokenString("C"));
  // Both checks ignore case, but a quoted token is no symbol even when its text matches.
  EXPECT_FALSE(parser.CheckTokenSymbol("c"));
  EXPECT_EQ(parser.NextToken(), TImportParser::tkEndOfText);
  EXPECT_EQ(parser.NextToken(), TImportParser::tkEndOfText);
  // The position stays at 8, the length of the text, however often the end is read.
  EXPECT_EQ(parser.GetCurPos(), 8);
}

TEST(ImportParser, UnterminatedQuotesRaiseWithTheContext) {
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"'abc", "Missing single quote after 'abc' in import data"},
      {"x,\"a\"\"b", "Missing double quote after 'a\"b' in import data"},
      {"\"", "Missing double quote after '' in import data"},
  };
  for (const auto& c : cases) {
    const auto raised = Raised([&] { Scan(c.Text, ','); });
    EXPECT_EQ(raised.Code, QORVEX_IMPORTERROR) << c.Text;
    EXPECT_EQ(raised.Message, c.Message) << c.Text;
    EXPECT_EQ(raised.Table, "Entries") << c.Text;
  }
}
