// Reads arbitrary bytes as a prepared report file, as one received by mail or damaged on a disk
// might be. Either the report is read, and writing it again gives a file that reads back to the
// same text, or it is refused with a short message naming the file and a line; a crash or a
// sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/report/fr_prepared_report.h"
#include "platform/base/exceptions.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const kestrova::TfrPreparedReport report = kestrova::ReadPreparedReport(bytes, "Fuzz.frp");
    Check(!report.Pages.empty());
    for (const kestrova::TfrPreparedPage& page : report.Pages) Check(page.Width >= 50 && page.Height >= 50);
    const std::string written = kestrova::WritePreparedReport(report);
    Check(kestrova::WritePreparedReport(kestrova::ReadPreparedReport(written, "Again.frp")) == written);
  } catch (const Exception& error) {
    Check(error.Message().rfind("Fuzz.frp(", 0) == 0);
    // A refusal quotes a bounded part of the file, whatever its lines hold.
    Check(error.Message().size() < 400);
  }
  return 0;
}
