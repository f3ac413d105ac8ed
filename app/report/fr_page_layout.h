// How the texts of one prepared page are drawn: each text's glyphs, the part of it that fits its
// box and where it stands in the box, in millimetres, whatever the scale it is painted at.
// Measuring text is what painting a page costs, so a layout is kept for a page and each text is
// laid out when it is first painted, once, in the report's fonts of the reference size
// (fr_layout_fonts.h); painting at any scale or zoom draws those glyphs scaled and lays out
// nothing again. User-interface thread only (fonts).
#pragma once

#include <QPointF>
#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "app/report/fr_layout_fonts.h"
#include "app/report/fr_prepared_page.h"

namespace kestrova {

class TfrPageLayout {
 public:
  // A text as it is drawn: its lines shaped in the reference font (the whole text, or its
  // beginning cut to its box with an ellipsis), from the top left corner of its first line; where
  // that corner stands from the top left corner of the object's box, in millimetres; and the
  // millimetres a pixel of the reference font takes, which gives the text its size (made smaller
  // to fit).
  struct TText {
    std::unique_ptr<QTextLayout> Lines;
    QPointF TopLeft;
    double MmPerPixel = 0;
  };

  // Requires: page and fonts outlive the layout, and the page keeps its objects.
  TfrPageLayout(const TfrPreparedPage& page, int pageIndex, TfrLayoutFonts& fonts);
  TfrPageLayout(const TfrPageLayout&) = delete;
  TfrPageLayout& operator=(const TfrPageLayout&) = delete;

  const TfrPreparedPage& Page() const { return FPage; }
  bool IsFor(int pageIndex) const { return pageIndex == FPageIndex; }
  // The layout of the page's text object objectIndex, made on the first call.
  const TText& Text(std::size_t objectIndex);
  // How far a text object's glyphs may reach beyond its box, in millimetres: a font taller than
  // its box spills above and below it.
  static double TextReach(const TfrPageObject& object);

 private:
  TText LayOut(const TfrPageObject& object);

  const TfrPreparedPage& FPage;
  int FPageIndex;
  TfrLayoutFonts& FFonts;
  std::unordered_map<std::size_t, TText> FTexts;  // by object index, only the texts painted so far
};

}  // namespace kestrova
