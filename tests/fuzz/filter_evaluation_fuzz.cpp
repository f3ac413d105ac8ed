// Fuzz target of the memory tables' filter evaluation: any filter text that parses is evaluated
// against a few records holding every kind of value, nulls and edge values among them. Only
// the system's own exceptions may come out. The first byte chooses the filter options.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "memtable/rvx_filter_evaluator.h"
#include "platform/base/date_time.h"
#include "platform/data/expr_parser.h"
#include "platform/base/text.h"

namespace {

// Keys are upper case because LookupField and FilterFieldValue both convert the name before
// searching.
const std::map<std::string, TFieldType> Fields = {
    {"NAME", ftString}, {"QTY", ftInteger},    {"PRICE", ftFloat}, {"PAID", ftBoolean},   {"BORN", ftDate},
    {"AT", ftTime},     {"STAMP", ftDateTime}, {"NOTES", ftMemo},  {"AMOUNT", ftCurrency}, {"BIG", ftLargeint},
};

class TRecord : public TrvxFilterFieldSource {
 public:
  std::map<std::string, Variant> Values;
  // The lookup adds a default Variant for an absent name, but each record is filled with all the
  // names in Fields, so a name that LookupField accepts finds its entry.
  Variant FilterFieldValue(const std::string& fieldName) override { return Values[AnsiUpperCase(fieldName)]; }
};

std::vector<TRecord> MakeRecords() {
  std::vector<TRecord> records(3);
  // Ordinary values, among them a leap day, a stamp at 06:00 (0.25 of a day), a number too large
  // for 32 bits and a text with brackets, a star and a comma.
  records[0].Values = {{"NAME", "Alpha"},
                       {"QTY", 7},
                       {"PRICE", 0.5},
                       {"PAID", true},
                       {"BORN", Variant::FromDateTime(EncodeDate(2024, 2, 29))},
                       {"AT", Variant::FromDateTime(EncodeTime(10, 30, 0, 0))},
                       {"STAMP", Variant::FromDateTime(EncodeDate(2024, 2, 29) + 0.25)},
                       {"NOTES", "[a-c]*,2"},
                       {"AMOUNT", Currency::FromScaled(12345)},
                       {"BIG", int64_t{1} << 40}};
  // Filled from Fields, so a field added there is null here without another edit; the other two
  // records list theirs by hand.
  for (const auto& [name, type] : Fields) records[1].Values[name] = Null();
  // Edge values: empty text, the smallest integers, the largest scaled currency, far-apart dates
  // and bytes that are not valid UTF-8.
  records[2].Values = {{"NAME", ""},
                       {"QTY", std::numeric_limits<int32_t>::min()},
                       {"PRICE", 1e308},
                       {"PAID", false},
                       {"BORN", Variant::FromDateTime(EncodeDate(1, 1, 1))},
                       {"AT", Variant::FromDateTime(EncodeTime(23, 59, 59, 999))},
                       {"STAMP", Variant::FromDateTime(EncodeDate(9999, 12, 31))},
                       {"NOTES", "\xE4\xFF%_"},
                       {"AMOUNT", Currency::FromScaled(std::numeric_limits<int64_t>::max())},
                       {"BIG", std::numeric_limits<int64_t>::min()}};
  return records;
}

bool LookupField(const std::string& name, TFieldType& type) {
  const auto found = Fields.find(AnsiUpperCase(name));
  if (found == Fields.end()) return false;
  type = found->second;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  // Built once and shared by all inputs, so evaluation must leave the values as they are for a
  // result to be repeatable.
  static std::vector<TRecord> records = MakeRecords();
  TFilterOptions options;
  if ((data[0] & 1) != 0) options.Include(foCaseInsensitive);
  if ((data[0] & 2) != 0) options.Include(foNoPartialCompare);
  std::vector<uint8_t> filter;
  try {
    // The parser is a temporary that ends with this statement; filter holds its own bytes for the
    // loop below.
    filter = TExprParser(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), LookupField, options)
                 .FilterData();
  } catch (const EExprParserError&) {
    return 0;
  }
  for (TRecord& record : records) {
    // The try sits inside the loop so that an error on one record still lets the next be
    // evaluated. Whatever does not derive from Exception escapes and ends the run.
    try {
      FilterDataAccepts(filter, record);
    } catch (const Exception&) {
    }
  }
  return 0;
}
