#include "app/report/fr_page_layout.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <memory>

namespace kestrova {

namespace {

constexpr double MmPerPoint = 25.4 / 72.0;
// The space kept between a text and the sides of its box, in millimetres.
constexpr double Inset = 0.6;
// A text that does not fit its box is made smaller down to this share of its size, then cut.
constexpr double SmallestShrink = 0.55;
// A text is measured by its first characters only: no box (up to 2000 mm) holds more visible
// characters at the smallest size a text is drawn at, so the rest could never be seen, and
// measuring a text of a million characters would hold up every page that shows it.
constexpr qsizetype MeasuredCharacters = 32768;
// Wider than any line of MeasuredCharacters characters of the reference font.
constexpr double UnboundedLine = 1e7;

// text shaped in font and kept so, line under line from the top left corner of the first line,
// and the width of its widest line in the font's pixels. A text is placed from its left edge
// whatever its direction: right-to-left scripts too start at the left of what is measured for
// them.
std::unique_ptr<QTextLayout> Shape(const QString& text, const QFont& font, double& width) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  // The glyphs are kept for painting; otherwise every paint would shape the text again.
  layout->setCacheEnabled(true);
  width = 0;
  layout->beginLayout();
  double top = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(UnboundedLine);
    line.setPosition(QPointF(0, top));
    top += line.height();
    width = std::max(width, line.horizontalAdvance());
  }
  layout->endLayout();
  return layout;
}

}  // namespace

TfrPageLayout::TfrPageLayout(const TfrPreparedPage& page, int pageIndex, TfrLayoutFonts& fonts)
    : FPage(page), FPageIndex(pageIndex), FFonts(fonts) {}

const TfrPageLayout::TText& TfrPageLayout::Text(std::size_t objectIndex) {
  auto found = FTexts.find(objectIndex);
  if (found == FTexts.end()) found = FTexts.emplace(objectIndex, LayOut(FPage.Objects[objectIndex])).first;
  return found->second;
}

double TfrPageLayout::TextReach(const TfrPageObject& object) {
  // Ascent and descent together stay within two font sizes in any face.
  return 2.0 * object.FontSize * MmPerPoint;
}

TfrPageLayout::TText TfrPageLayout::LayOut(const TfrPageObject& object) {
  FFonts.CountTextLaidOut();
  const TfrLayoutFonts::TFont& font = FFonts.Of(FPage.FontFamily, object.Bold);
  TText laid;
  laid.MmPerPixel = object.FontSize * MmPerPoint / TfrLayoutFonts::ReferencePixels;
  const double innerWidth = object.Width - 2 * Inset;
  QString drawn = object.Text.size() > MeasuredCharacters ? object.Text.left(MeasuredCharacters) : object.Text;
  double width = 0;
  laid.Lines = Shape(drawn, font.Font, width);
  width *= laid.MmPerPixel;
  if (width > innerWidth && width > 0) {
    const double shrink = std::max(SmallestShrink, innerWidth / width);
    laid.MmPerPixel *= shrink;
    width *= shrink;
  }
  if (width > innerWidth) {
    drawn = font.Metrics.elidedText(drawn, Qt::ElideRight, std::max(0.0, innerWidth / laid.MmPerPixel));
    laid.Lines = Shape(drawn, font.Font, width);
    width *= laid.MmPerPixel;
  }
  double x = Inset;
  if (object.Align == TfrHAlign::Center) x = Inset + (innerWidth - width) / 2;
  if (object.Align == TfrHAlign::Right) x = Inset + innerWidth - width;
  const double ascent = font.Metrics.ascent() * laid.MmPerPixel;
  const double descent = font.Metrics.descent() * laid.MmPerPixel;
  const double baseline = object.Height / 2 + (ascent - descent) / 2;
  laid.TopLeft = QPointF(x, baseline - ascent);
  return laid;
}

}  // namespace kestrova
