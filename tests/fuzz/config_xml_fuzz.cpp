// Reads arbitrary bytes as a configuration document: the scanner's text parts and the values
// taken from them. Finishing, with every text part normalised (no outer or doubled blanks, never
// empty) and a team file name that is empty or a bare file name, is the only outcome; a crash or a
// sanitizer report is a fault. A document not read to its end says why in a short message. Memory
// must stay within a small multiple of the input, whatever entities it declares: run the fuzzer
// with -rss_limit_mb (see docs/architecture.md) to hold it to that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/pool/config_reader.h"
#include "app/pool/xml_text_scanner.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  kestrova::ScanXmlTextParts(bytes, [](const std::string&, const std::string& text) {
    Check(!text.empty());
    Check(!IsXmlSpace(text.front()) && !IsXmlSpace(text.back()));
    for (size_t k = 0; k < text.size(); ++k) {
      Check(text[k] == ' ' || !IsXmlSpace(text[k]));
      if (k > 0) Check(!(text[k] == ' ' && text[k - 1] == ' '));
    }
  });

  kestrova::TConfigValues values;
  values.ConfigUrl[4] = "earlier";
  std::string error;
  const bool complete = kestrova::ApplyConfigXml(bytes, values, &error);
  Check(complete == error.empty());
  Check(error.empty() || (error.rfind("The configuration file", 0) == 0 && error.size() < 400));
  Check(values.TeamFileName.empty() || kestrova::IsBareFileName(values.TeamFileName));
  int32_t set = 0;
  for (int32_t k = 1; k <= 4; ++k) set += values.ConfigUrlSet[k] ? 1 : 0;
  Check(values.ConfigUrlCount >= set);
  Check(!values.ConfigUrlSet[0]);
  return 0;
}
