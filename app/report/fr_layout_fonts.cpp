#include "app/report/fr_layout_fonts.h"

namespace kestrova {

const TfrLayoutFonts::TFont& TfrLayoutFonts::Of(const QString& family, bool bold) {
  auto found = FFonts.find({family, bold});
  if (found == FFonts.end()) {
    QFont font(family.isEmpty() ? QStringLiteral("DejaVu Sans") : family);
    font.setStyleHint(QFont::SansSerif);
    // Without shaping no ligatures are formed, so the PDF's text reads back letter for letter
    // ("office", not a ligature glyph) and searching it finds what was printed.
    font.setStyleStrategy(QFont::PreferNoShaping);
    // Texts are drawn scaled from this size, so hinting at it would shape no glyph at the size it
    // is seen at; loading glyphs without it costs a fraction.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setBold(bold);
    font.setPixelSize(ReferencePixels);
    found = FFonts.emplace(std::pair{family, bold}, TFont{font, QFontMetricsF(font)}).first;
  }
  return found->second;
}

}  // namespace kestrova
