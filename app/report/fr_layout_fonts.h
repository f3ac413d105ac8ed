// The fonts a report's texts are measured and drawn in: one for each typeface and weight, at one
// reference size, and a count of the texts laid out in them. Texts of every size are laid out in
// it and drawn scaled to their own size and the zoom, because making a font is what measuring
// text costs most (with the fallback faces it looks up for characters it lacks), and a page may
// use a size of its own for every text. User-interface thread only (fonts).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <map>
#include <utility>

namespace kestrova {

class TfrLayoutFonts {
 public:
  // The size, in pixels, of the fonts texts are laid out in: large enough that rounding a glyph's
  // place to a sixty-fourth of a pixel moves it by nothing visible at any zoom.
  static constexpr int ReferencePixels = 256;

  struct TFont {
    QFont Font;
    QFontMetricsF Metrics;
  };

  TfrLayoutFonts() = default;
  TfrLayoutFonts(const TfrLayoutFonts&) = delete;
  TfrLayoutFonts& operator=(const TfrLayoutFonts&) = delete;

  // The font of family (empty: the platform's sans-serif face) and weight, made on the first call.
  const TFont& Of(const QString& family, bool bold);
  // How many fonts were made so far.
  int Made() const { return static_cast<int>(FFonts.size()); }
  // How many texts were laid out in them so far.
  int TextsLaidOut() const { return FTextsLaidOut; }
  void CountTextLaidOut() { ++FTextsLaidOut; }

 private:
  std::map<std::pair<QString, bool>, TFont> FFonts;
  int FTextsLaidOut = 0;
};

}  // namespace kestrova
