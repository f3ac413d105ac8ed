// The evaluation of a memory table's parsed filter (the filter data of platform/data/filter_data.h)
// against one record: EvaluateFilterNode computes a Variant per node, reading field values
// through a TrvxFilterFieldSource, and MatchesMask is the mask match of its LIKE operator.
// Stateless; one thread at a time per field source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "platform/data/variant.h"

// A mask that cannot be read: a "[" set without its "]".
class EMaskException : public Exception {
 public:
  using Exception::Exception;
};

// What the evaluation reads: the values of the record under test by field name. The memory
// table answers from the record its OverrideRecord points at.
class TrvxFilterFieldSource {
 public:
  TrvxFilterFieldSource() = default;
  TrvxFilterFieldSource(const TrvxFilterFieldSource&) = delete;
  TrvxFilterFieldSource& operator=(const TrvxFilterFieldSource&) = delete;
  virtual ~TrvxFilterFieldSource() = default;

  // The field's value as a Variant, Null for a null value; raises the dataset's
  // "Field '%s' not found" for a name the table does not have.
  virtual Variant FilterFieldValue(const std::string& fieldName) = 0;
};

// Evaluates the node at `node` (an offset in the node area; the root is 0) and its operands
// into result. Raises EMemTableFilterError for what the data asks and the evaluation cannot
// do (an unknown node class, operator, constant type or function; unreadable function
// arguments; damaged data; a tree deeper than MaxFilterDepth); errors of the field source,
// of Variant conversions and arithmetic, of date texts and of masks pass through.
void EvaluateFilterNode(std::span<const uint8_t> filterData, uint16_t node, Variant& result,
                        TrvxFilterFieldSource& fields);

// Whether the record passes the filter: the root's value as a Boolean, where a root that is
// Null or unassigned (a null boolean field) rejects the record rather than raising.
bool FilterDataAccepts(std::span<const uint8_t> filterData, TrvxFilterFieldSource& fields);

namespace kestrova {

// The mask match of LIKE: "*" matches any run of characters, "?" one character, "[abc]",
// "[a-c]" and "[!a-c]" one character of or not of a set; any other character matches itself,
// letters without regard to case. The whole text must match the whole mask. Raises
// EMaskException for a set that is not closed, whatever the text.
bool MatchesMask(std::string_view text, std::string_view mask);

}  // namespace kestrova
