// Reads arbitrary bytes as a report template, as a pool folder's edited template might be. Either
// the template is read, every object lying within its band and between the margins, or it is
// refused with a message naming the file and a line; a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/report/fr_template.h"
#include "platform/base/exceptions.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto tmpl = kestrova::ParseTemplate(bytes, "Fuzz.frf");
    Check(!tmpl->Bands.empty());
    const double bodyWidth = tmpl->PageWidth - tmpl->MarginLeft - tmpl->MarginRight;
    Check(bodyWidth > 0);
    // Between a page's header and footer there is room for each band placed there.
    const auto heightOf = [&tmpl](kestrova::TfrBandKind kind) {
      const kestrova::TfrBand* band = tmpl->FindBand(kind);
      return band != nullptr ? band->Height : 0.0;
    };
    const double room = tmpl->PageHeight - tmpl->MarginTop - tmpl->MarginBottom -
                        heightOf(kestrova::TfrBandKind::PageHeader) - heightOf(kestrova::TfrBandKind::PageFooter);
    for (const kestrova::TfrBandKind kind : {kestrova::TfrBandKind::Title, kestrova::TfrBandKind::ColumnHeader,
                                             kestrova::TfrBandKind::MasterData, kestrova::TfrBandKind::Summary})
      Check(heightOf(kind) <= room + 0.011);
    for (const kestrova::TfrBand& band : tmpl->Bands) {
      Check(band.Height > 0);
      for (const kestrova::TfrTemplateObject& object : band.Objects) {
        Check(object.Line >= 1);
        const double right = std::max(object.Shape.X, object.Shape.X + object.Shape.Width);
        Check(right <= bodyWidth + 0.011);
      }
    }
  } catch (const Exception& error) {
    Check(error.Message().rfind("Fuzz.frf(", 0) == 0);
    // A message quotes a bounded part of the template, whatever its lines hold.
    Check(error.Message().size() < 400);
  }
  return 0;
}
