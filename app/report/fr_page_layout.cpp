#include "app/report/fr_page_layout.h"

#include <algorithm>

namespace kestrova {

namespace {

constexpr double MmPerPoint = 25.4 / 72.0;
// A text that does not fit its box is made smaller down to this share of its size, then cut.
constexpr double SmallestShrink = 0.55;
// A text is measured by its first characters only: no box (up to 2000 mm) holds more visible
// characters at the smallest size a text is drawn at, so the rest could never be seen, and
// measuring a text of a million characters would hold up every page that shows it.
constexpr qsizetype MeasuredCharacters = 32768;

}  // namespace

TfrPageLayout::TfrPageLayout(const TfrPreparedPage& page, int pageIndex, double pixelsPerMm)
    : FPage(page),
      FPageIndex(pageIndex),
      FPixelsPerMm(pixelsPerMm),
      FFamily(page.FontFamily.isEmpty() ? QStringLiteral("DejaVu Sans") : page.FontFamily) {}

const TfrPageLayout::TText& TfrPageLayout::Text(std::size_t objectIndex) {
  auto found = FTexts.find(objectIndex);
  if (found == FTexts.end()) found = FTexts.emplace(objectIndex, LayOut(FPage.Objects[objectIndex])).first;
  return found->second;
}

double TfrPageLayout::TextReach(const TfrPageObject& object) const {
  // Ascent and descent together stay within two font sizes in any face.
  return 2.0 * PixelSizeOf(object);
}

const TfrPageLayout::TFont& TfrPageLayout::FontOf(int pixelSize, bool bold) {
  const int key = pixelSize * 2 + (bold ? 1 : 0);
  auto found = FFonts.find(key);
  if (found == FFonts.end()) {
    QFont font(FFamily);
    font.setStyleHint(QFont::SansSerif);
    // Without shaping no ligatures are formed, so the PDF's text reads back letter for letter
    // ("office", not a ligature glyph) and searching it finds what was printed.
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setBold(bold);
    font.setPixelSize(pixelSize);
    found = FFonts.emplace(key, TFont{font, QFontMetricsF(font)}).first;
  }
  return found->second;
}

int TfrPageLayout::PixelSizeOf(const TfrPageObject& object) const {
  // Sizes in device pixels keep the page the same on a screen, a printer and in a PDF.
  return std::max(1, qRound(object.FontSize * MmPerPoint * FPixelsPerMm));
}

TfrPageLayout::TText TfrPageLayout::LayOut(const TfrPageObject& object) {
  TText laid;
  int pixelSize = PixelSizeOf(object);
  const double inset = 0.6 * FPixelsPerMm;
  const double innerWidth = object.Width * FPixelsPerMm - 2 * inset;
  QString drawn = object.Text.size() > MeasuredCharacters ? object.Text.left(MeasuredCharacters) : object.Text;
  const TFont* font = &FontOf(pixelSize, object.Bold);
  double width = font->Metrics.horizontalAdvance(drawn);
  if (width > innerWidth && width > 0) {
    const double shrink = std::max(SmallestShrink, innerWidth / width);
    pixelSize = std::max(1, static_cast<int>(pixelSize * shrink));
    font = &FontOf(pixelSize, object.Bold);
    width = font->Metrics.horizontalAdvance(drawn);
  }
  if (width > innerWidth) {
    drawn = font->Metrics.elidedText(drawn, Qt::ElideRight, innerWidth);
    width = font->Metrics.horizontalAdvance(drawn);
  }
  double x = inset;
  if (object.Align == TfrHAlign::Center) x = inset + (innerWidth - width) / 2;
  if (object.Align == TfrHAlign::Right) x = inset + innerWidth - width;
  const double height = object.Height * FPixelsPerMm;
  const double baseline = height / 2 + (font->Metrics.ascent() - font->Metrics.descent()) / 2;
  laid.TopLeft = QPointF(x, baseline - font->Metrics.ascent());
  laid.Font = &font->Font;
  // Plain text: a text that looks like markup is printed as it stands.
  laid.Drawn.setTextFormat(Qt::PlainText);
  laid.Drawn.setPerformanceHint(QStaticText::AggressiveCaching);
  laid.Drawn.setText(drawn);
  laid.Drawn.prepare(QTransform(), font->Font);
  return laid;
}

}  // namespace kestrova
