// A prepared report kept as a file (format: docs/report-templates.md, "Prepared reports"): the
// pages exactly as they were prepared, so that a report saved from the preview shows and prints
// the same when it is loaded again, whatever the tables hold by then. Plain values; any thread.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

#include "app/report/fr_prepared_page.h"

namespace kestrova {

// The largest prepared report file read. The largest report the program makes is the picks
// report of a pool of 10,000 players: a page per player of some 400 objects, at most about 29 KB
// a page when every name fills its field with three-byte characters, some 290 MB in all. The
// bound leaves room above that; a larger file is not one of the program's reports, and reading it
// would only hold up the window that asked for it.
inline constexpr std::size_t PreparedReportByteLimit = std::size_t{512} << 20;

struct TfrPreparedReport {
  QString Title;
  std::vector<TfrPreparedPage> Pages;
};

// The file's text (UTF-8). Every number is written so that it reads back to the same value.
std::string WritePreparedReport(const TfrPreparedReport& report);

// Reads a prepared report's text; fileName only names it in errors. A file that is not one, is
// damaged or was cut short raises Exception "<file>(<line>): <reason>" and nothing is returned.
TfrPreparedReport ReadPreparedReport(const std::string& text, const std::string& fileName);

}  // namespace kestrova
