// Scans arbitrary bytes as SQL text for parameter markers. Every outcome other than a text and
// its parameters (a crash, a sanitizer report, an exception, a hang) is a fault, and so is a
// result that breaks the scan's promises checked below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/data/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  TParams params;
  std::string parsed = params.ParseSQL(sql, true);
  TParams scanOnly;
  // The text does not depend on whether parameters are made.
  if (scanOnly.ParseSQL(sql, false) != parsed || scanOnly.Count() != 0) std::abort();
  std::size_t questionMarks = 0;
  for (char c : parsed) questionMarks += c == '?';
  // Each parameter stands for one "?" of the result, and markers only ever shorten the text.
  if (static_cast<std::size_t>(params.Count()) > questionMarks || parsed.size() > sql.size()) std::abort();
  if (sql.find(':') == std::string_view::npos && parsed != sql) std::abort();
  return 0;
}
