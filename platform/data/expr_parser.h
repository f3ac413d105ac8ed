// TExprParser: parses the text of a dataset filter into filter data (platform/data/filter_data.h),
// the node tree that the memory tables evaluate for each record, with typed constants and
// errors that name the place in the text. A parser is a finished result once constructed; one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/data_set.h"
#include "platform/base/exceptions.h"
#include "platform/data/field_type.h"

// A filter text that does not parse. The message ends with " at position <n>", n counting the
// text's bytes from 1, whenever the fault has a place.
class EExprParserError : public EDatabaseError {
 public:
  EExprParserError(const std::string& message, int position);
  // 1-based; 0 when the fault has no place (an empty or too long text).
  int Position() const noexcept { return FPosition; }

 private:
  int FPosition;
};

namespace kestrova {
// The deepest nesting of operations, parentheses and function calls a filter may have; deeper
// texts are refused rather than risk the stack while parsing or evaluating.
inline constexpr int MaxFilterDepth = 256;
}  // namespace kestrova

// Whether a name is a field of the dataset, and its type when it is. The name is given as
// written in the text (without brackets); the lookup may ignore case.
using TExprFieldLookup = std::function<bool(const std::string& name, TFieldType& type)>;

// The filter language (keywords and function names in any case):
//
//   filter     := or
//   or         := and { OR and }
//   and        := not { AND not }
//   not        := NOT not | predicate
//   predicate  := sum [ ( = | <> | < | > | <= | >= ) sum
//                     | [NOT] LIKE sum
//                     | [NOT] IN ( sum { , sum } )
//                     | IS [NOT] NULL ]
//   sum        := product { ( + | - ) product }
//   product    := unary { ( * | / | MOD ) unary }
//   unary      := ( - | + ) unary | primary
//   primary    := number | 'text' | TRUE | FALSE | field | [field name]
//               | function ( [ sum { , sum } ] ) | ( or )
//
// - Fields are bare names (letters, digits, "_" and bytes from 0x80 up, not starting with a
//   digit) or any name in square brackets; a keyword used as a field name needs brackets.
// - Numbers: digits with an optional fraction and exponent ("12", "0.5", "1E3"). A whole number
//   that fits 32 bits is an integer, anything else a floating-point value.
// - Texts are in single quotes, a quote doubled inside. A text compared with (or listed in IN
//   after, or given to a date function as) a value of another type takes that type in the
//   fixed forms, whatever the process locale: numbers as above, booleans "True" or "False",
//   dates 'yyyy-mm-dd', times 'hh:mm:ss[.zzz]', date-times 'yyyy-mm-dd hh:mm:ss[.zzz]' (a date
//   alone is midnight). A text that does not read as that type is refused.
// - = and <> between texts ignore case with foCaseInsensitive (and so do the orderings). A
//   text constant ending in "*" compared by = or <> with a text matches every value that
//   starts with what precedes the "*", unless foNoPartialCompare is given.
// - LIKE masks: "%" or "*" any run of characters, "_" or "?" one character, "[abc]", "[a-z]"
//   and "[!a-z]" one character of (or not of) a set; a wildcard character is matched itself
//   inside a set ("[%]"). Letters match without regard to case; the whole value must match.
//   A mask that is not a constant is taken with "*", "?" and sets only.
// - A comparison, LIKE or IN with a null value is false, IS NULL true; arithmetic with a null
//   value gives null. NULL itself is written only in IS [NOT] NULL.
// - AND, OR and NOT take conditions (comparisons, boolean fields and constants), and the
//   whole filter must be one.
// - Functions: UPPER, LOWER, TRIM, TRIMLEFT, TRIMRIGHT (text); SUBSTRING(text, start
//   [, length]) (from the 1-based start, to the end without a length); YEAR, MONTH, DAY, HOUR,
//   MINUTE, SECOND (a part of a date-time, as an integer); GETDATE() (now); DATE(value) (its
//   whole days as an integer) and DATE(text, format) (a date read in the order of the d, m and
//   y of the format); TIME(value) (its fraction of a day) and TIME(text, format) (a time).
class TExprParser {
 public:
  // Parses the text at once; raises EExprParserError when it is not a filter, naming the
  // place. Requires: fieldLookup is callable (it is not kept after the constructor).
  TExprParser(std::string_view text, const TExprFieldLookup& fieldLookup, TFilterOptions options);

  const std::vector<uint8_t>& FilterData() const noexcept { return FFilterData; }
  int DataSize() const noexcept { return static_cast<int>(FFilterData.size()); }

 private:
  std::vector<uint8_t> FFilterData;
};
