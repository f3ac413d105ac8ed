/*
 * Steps the expression parser's scanner through short texts and compares the tokens with tables
 * written out by hand. A test makes a parser, gives it a text with SetExpression and calls
 * NextToken, after which the getters and checks describe the current token. Right after
 * SetExpression the kind reads as end of text, so NextToken must run before the first token can be
 * read. Broken texts must raise an error through the parser, and marking copies out a stretch of
 * the source text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/expr/expression_parser.h"

using expr_test::MakeParser;
using expr_test::Raised;

namespace {

struct TToken {
  // A symbol such as '+' or '=' has its own character code as its kind, so the byte 0xFF gives
  // 255. Names, strings and numbers use small codes, and the end token is 0.
  uint8_t Kind;
  std::string Text;
  int32_t Position;
  bool operator==(const TToken&) const = default;
};

// GoogleTest prints mismatching tokens with this. The kind goes out as an int because a uint8_t
// would be written as a character.
std::ostream& operator<<(std::ostream& out, const TToken& t) {
  return out << "{" << int(t.Kind) << ", '" << t.Text << "', " << t.Position << "}";
}

// Every token of the text up to the end (the end token included).
std::vector<TToken> Scan(const std::string& text) {
  auto parser = MakeParser();
  parser->SetExpression(text);
  std::vector<TToken> tokens;
  do {
    parser->NextToken();
    // The token is stored before the loop tests it, which is how the end token gets into the
    // result. The limit of 50 stops a scanner that never reaches the end.
    tokens.push_back({parser->GetTokenKind(), parser->TokenAsString(), parser->GetCurPos()});
  } while (!parser->CheckToken(TExpressionParser::tkEndOfText) && tokens.size() < 50);
  return tokens;
}

}  // namespace

TEST(ExpressionScanner, TokensOfTheLanguage) {
  const struct {
    std::string Text;
    std::vector<TToken> Tokens;
  } cases[] = {
      {"", {{0, "", 0}}},
      {"  /* only */ ", {{0, "", 13}}},
      {"a/**/b", {{1, "a", 0}, {1, "b", 5}, {0, "", 6}}},
      {"'it''s'", {{3, "it's", 0}, {0, "", 7}}},
      {"\"say \"\"hi\"\"\"", {{4, "say \"hi\"", 0}, {0, "", 12}}},
      {"[Order Date]", {{2, "Order Date", 0}, {0, "", 12}}},
      {"#65 #", {{5, "#65", 0}, {5, "#", 4}, {0, "", 5}}},
      {"Name$1 _x", {{1, "Name$1", 0}, {1, "_x", 7}, {0, "", 9}}},
      {"$x", {{'$', "$", 0}, {1, "x", 1}, {0, "", 2}}},
      {"3.14 .5 2E10 2e-3 10", {{7, "3.14", 0}, {7, ".5", 5}, {7, "2E10", 8}, {7, "2e-3", 13}, {6, "10", 18},
                                {0, "", 20}}},
      {"2-3", {{6, "2", 0}, {'-', "-", 1}, {6, "3", 2}, {0, "", 3}}},
      {"2.e 1.2.3 1+2", {{7, "2.e", 0}, {7, "1.2.3", 4}, {6, "1", 10}, {'+', "+", 11}, {6, "2", 12}, {0, "", 13}}},
      {".5.5", {{7, ".5", 0}, {7, ".5", 2}, {0, "", 4}}},
      {"\xFF\xE9t\xE9", {{255, "\xFF", 0}, {1, "\xE9t\xE9", 1}, {0, "", 4}}},
      {"a<>b", {{1, "a", 0}, {'<', "<", 1}, {'>', ">", 2}, {1, "b", 3}, {0, "", 4}}},
      {"x\r\n= 1", {{1, "x", 0}, {'=', "=", 3}, {6, "1", 5}, {0, "", 6}}},
      {"a\0b", {{1, "a", 0}, {0, "", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scan(c.Text), c.Tokens) << c.Text;
  }
}

TEST(ExpressionScanner, UnterminatedTokensRaiseTheOwnersError) {
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"a /* b", "Missing ending comment slash and asterisk in filter expression"},
      {"x = 'abc", "Missing single quote after 'abc' in filter expression"},
      {"x = 'a''b", "Missing single quote after 'a'b' in filter expression"},
      {"\"abc", "Missing double quote after 'abc' in filter expression"},
      {"[a", "Missing right bracket after 'a' in filter expression"},
  };
  for (const auto& c : cases) {
    auto parser = MakeParser();
    parser->SetExpression(c.Text);
    // The error comes up only at the broken token, after good ones such as x and = have been read,
    // so the loop has to run on towards the end.
    const auto raised = Raised([&] {
      while (parser->NextToken() != TExpressionParser::tkEndOfText) {
      }
    });
    EXPECT_EQ(raised.Code, QORVEX_INVALIDFILTER) << c.Text;
    EXPECT_EQ(raised.Message, c.Message);
    EXPECT_EQ(raised.Table, "Orders");
  }
}

TEST(ExpressionScanner, SymbolAndStringChecksAndMarkedText) {
  auto parser = MakeParser();
  parser->SetExpression("'AND' and [x] \r\n+ y z");
  parser->NextToken();
  // Quoted text is a string even when it spells a keyword, so the symbol check fails. Both checks
  // ignore case.
  EXPECT_FALSE(parser->CheckTokenSymbol("AND"));
  EXPECT_TRUE(parser->CheckTokenString("and"));
  EXPECT_TRUE(parser->TokenIsString());
  parser->NextToken();
  EXPECT_TRUE(parser->CheckTokenSymbol("AND"));
  EXPECT_FALSE(parser->CheckTokenString("AND"));
  parser->NextToken();
  EXPECT_TRUE(parser->TokenIsSymbolOrString());
  // Marking starts at the current token, [x]. The result below keeps one space where the source
  // has a space and a line break.
  parser->MarkExpressionLiteral();
  parser->NextToken();
  parser->NextToken();
  parser->NextToken();  // z is current: the marked text ends after y
  EXPECT_EQ(parser->ExpressionAsString(), "[x] + y");
}

TEST(ExpressionScanner, ANewExpressionReplacesTheOldAndAFreedParserHasNone) {
  auto parser = MakeParser();
  parser->SetExpression("abc");
  parser->NextToken();
  parser->SetExpression("x");
  EXPECT_EQ(parser->GetTokenKind(), TExpressionParser::tkEndOfText);
  parser->NextToken();
  EXPECT_EQ(parser->TokenAsString(), "x");
  parser->FreeExpression();
  EXPECT_EQ(parser->NextToken(), TExpressionParser::tkEndOfText);
}
