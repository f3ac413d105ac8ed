// TParserContext: names the expression parser's context (the end of its messages) for one
// embedded expression of an SQL statement and restores the former name afterwards, also when the
// expression raises. Used by the statement's thread.
#pragma once

#include <string>
#include <string_view>

#include "db/support/expr/expression_parser.h"

namespace kestrova {

class TParserContext {
 public:
  TParserContext(TExpressionParser& parser, std::string_view context) : FParser(parser), FSaved(parser.ContextName) {
    FParser.ContextName.assign(context);
  }
  ~TParserContext() { FParser.ContextName = FSaved; }
  TParserContext(const TParserContext&) = delete;
  TParserContext& operator=(const TParserContext&) = delete;

 private:
  TExpressionParser& FParser;
  std::string FSaved;
};

}  // namespace kestrova
