// How the texts of one prepared page are drawn at one scale: each text's font, the part of it
// that fits its box and where it stands in the box. Measuring text is what painting a page costs,
// so a layout is kept for a page and a scale and each text is laid out when it is first painted;
// repainting the page at the same scale, as a preview does while it scrolls, lays out nothing
// again. User-interface thread only (fonts).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QStaticText>
#include <QString>

#include <map>
#include <unordered_map>

#include "app/report/fr_prepared_page.h"

namespace kestrova {

class TfrPageLayout {
 public:
  // A text as it is drawn: its font, the text itself (whole, or cut to its box with an ellipsis,
  // its glyphs placed once) and the top left corner of its line, from the top left corner of the
  // object's box, in device pixels.
  struct TText {
    const QFont* Font = nullptr;
    QStaticText Drawn;
    QPointF TopLeft;
  };

  // Requires: page outlives the layout and keeps its objects.
  TfrPageLayout(const TfrPreparedPage& page, int pageIndex, double pixelsPerMm);
  TfrPageLayout(const TfrPageLayout&) = delete;
  TfrPageLayout& operator=(const TfrPageLayout&) = delete;

  const TfrPreparedPage& Page() const { return FPage; }
  bool IsFor(int pageIndex, double pixelsPerMm) const {
    return pageIndex == FPageIndex && pixelsPerMm == FPixelsPerMm;
  }
  // The layout of the page's text object objectIndex, made on the first call.
  const TText& Text(std::size_t objectIndex);
  // How far a text object's glyphs may reach beyond its box, in device pixels: a font taller than
  // its box spills above and below it.
  double TextReach(const TfrPageObject& object) const;

 private:
  struct TFont {
    QFont Font;
    QFontMetricsF Metrics;
  };

  const TFont& FontOf(int pixelSize, bool bold);
  int PixelSizeOf(const TfrPageObject& object) const;
  TText LayOut(const TfrPageObject& object);

  const TfrPreparedPage& FPage;
  int FPageIndex;
  double FPixelsPerMm;
  QString FFamily;
  std::map<int, TFont> FFonts;  // by pixel size and weight; a page uses a handful
  std::unordered_map<std::size_t, TText> FTexts;  // by object index, only the texts painted so far
};

}  // namespace kestrova
