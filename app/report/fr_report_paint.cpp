// Painting prepared pages: on any paint device, on a printer and into a PDF file.
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <map>

#include "app/report/fr_report.h"
#include "app/report/fr_template.h"
#include "platform/base/exceptions.h"

using kestrova::TfrHAlign;
using kestrova::TfrObjectKind;
using kestrova::TfrPageObject;
using kestrova::TfrPreparedPage;

namespace {

constexpr double MmPerPoint = 25.4 / 72.0;
// A text that does not fit its box is made smaller down to this share of its size, then cut.
constexpr double SmallestShrink = 0.55;

// The fonts of one page by size and weight, each with its metrics: a page of a bracket has some
// four hundred texts in a handful of fonts, and making a font and its metrics is what costs.
class TFontCache {
 public:
  TFontCache(const QString& family) : FFamily(family.isEmpty() ? QStringLiteral("DejaVu Sans") : family) {}

  struct TEntry {
    QFont Font;
    QFontMetricsF Metrics;
  };

  const TEntry& Get(int pixelSize, bool bold) {
    const int key = pixelSize * 2 + (bold ? 1 : 0);
    auto found = FEntries.find(key);
    if (found == FEntries.end()) {
      QFont font(FFamily);
      font.setStyleHint(QFont::SansSerif);
      // Without shaping no ligatures are formed, so the PDF's text reads back letter for letter
      // ("office", not a ligature glyph) and searching it finds what was printed.
      font.setStyleStrategy(QFont::PreferNoShaping);
      font.setBold(bold);
      font.setPixelSize(std::max(1, pixelSize));
      found = FEntries.emplace(key, TEntry{font, QFontMetricsF(font)}).first;
    }
    return found->second;
  }

 private:
  QString FFamily;
  std::map<int, TEntry> FEntries;
};

void PaintText(QPainter& painter, TFontCache& fonts, const TfrPageObject& object, const QRectF& box,
               double pixelsPerMm) {
  if (object.Frame) {
    painter.setPen(QPen(Qt::black, std::max(1.0, object.LineWidth * pixelsPerMm)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
  }
  if (object.Text.isEmpty()) return;
  // Sizes in device pixels keep the page the same on a screen, a printer and in a PDF.
  int pixelSize = std::max(1, qRound(object.FontSize * MmPerPoint * pixelsPerMm));
  const double inset = 0.6 * pixelsPerMm;
  const QRectF inner = box.adjusted(inset, 0, -inset, 0);
  const TFontCache::TEntry* entry = &fonts.Get(pixelSize, object.Bold);
  double width = entry->Metrics.horizontalAdvance(object.Text);
  if (width > inner.width() && width > 0) {
    const double shrink = std::max(SmallestShrink, inner.width() / width);
    pixelSize = std::max(1, static_cast<int>(pixelSize * shrink));
    entry = &fonts.Get(pixelSize, object.Bold);
    width = entry->Metrics.horizontalAdvance(object.Text);
  }
  QString text = object.Text;
  if (width > inner.width()) {
    text = entry->Metrics.elidedText(text, Qt::ElideRight, inner.width());
    width = entry->Metrics.horizontalAdvance(text);
  }
  double x = inner.left();
  if (object.Align == TfrHAlign::Center) x = inner.left() + (inner.width() - width) / 2;
  if (object.Align == TfrHAlign::Right) x = inner.right() - width;
  const double baseline = inner.center().y() + (entry->Metrics.ascent() - entry->Metrics.descent()) / 2;
  painter.setFont(entry->Font);
  painter.setPen(Qt::black);
  painter.drawText(QPointF(x, baseline), text);
}

QPageLayout LayoutOf(const TfrPreparedPage& page) {
  const double shortSide = std::min(page.Width, page.Height);
  const double longSide = std::max(page.Width, page.Height);
  const QPageSize size(QSizeF(shortSide, longSide), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
  return QPageLayout(size, page.Width > page.Height ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// A page scaled to fit a target, aspect kept.
struct TPagePlacement {
  double PixelsPerMm = 1;
  QPointF Origin;

  QRectF Box(const TfrPageObject& object) const {
    return {Origin.x() + object.X * PixelsPerMm, Origin.y() + object.Y * PixelsPerMm, object.Width * PixelsPerMm,
            object.Height * PixelsPerMm};
  }
};

TPagePlacement PlacePage(const TfrPreparedPage& page, const QRectF& target) {
  TPagePlacement placement;
  placement.PixelsPerMm = std::min(target.width() / page.Width, target.height() / page.Height);
  // Centred in the target, so a page scaled to other paper keeps even margins.
  placement.Origin = QPointF(target.left() + (target.width() - page.Width * placement.PixelsPerMm) / 2,
                             target.top() + (target.height() - page.Height * placement.PixelsPerMm) / 2);
  return placement;
}

}  // namespace

QRectF TfrReport::ObjectBox(int pageIndex, int objectIndex, const QRectF& target) const {
  if (pageIndex < 0 || pageIndex >= PageCount()) return {};
  const TfrPreparedPage& page = FPages[pageIndex];
  if (objectIndex < 0 || objectIndex >= static_cast<int>(page.Objects.size())) return {};
  return PlacePage(page, target).Box(page.Objects[static_cast<size_t>(objectIndex)]);
}

void TfrReport::PaintPage(QPainter& painter, int pageIndex, const QRectF& target) const {
  if (pageIndex < 0 || pageIndex >= PageCount()) return;
  const TfrPreparedPage& page = FPages[pageIndex];
  const TPagePlacement placement = PlacePage(page, target);
  const double pixelsPerMm = placement.PixelsPerMm;
  TFontCache fonts(page.FontFamily);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  for (const TfrPageObject& object : page.Objects) {
    const QRectF box = placement.Box(object);
    switch (object.Kind) {
      case TfrObjectKind::Text:
        PaintText(painter, fonts, object, box, pixelsPerMm);
        break;
      case TfrObjectKind::Line:
        painter.setPen(QPen(Qt::black, std::max(1.0, object.LineWidth * pixelsPerMm), Qt::SolidLine, Qt::SquareCap));
        painter.drawLine(box.topLeft(), box.bottomRight());
        break;
      case TfrObjectKind::Rectangle:
        painter.setPen(QPen(Qt::black, std::max(1.0, object.LineWidth * pixelsPerMm)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        break;
    }
  }
  painter.restore();
}

void TfrReport::Print(QPrinter& printer, int fromPage, int toPage) const {
  if (FPages.empty()) throw Exception("The report has no pages to print.");
  const int first = fromPage >= 1 ? std::min(fromPage, PageCount()) : 1;
  const int last = toPage >= first ? std::min(toPage, PageCount()) : PageCount();
  // The paper stays the one the user chose; the pages are turned to it and scaled to fit, so a
  // Letter report prints whole on A4 too.
  printer.setFullPage(true);
  const TfrPreparedPage& firstPage = FPages[first - 1];
  printer.setPageOrientation(firstPage.Width > firstPage.Height ? QPageLayout::Landscape : QPageLayout::Portrait);
  QPainter painter;
  if (!painter.begin(&printer)) throw Exception("The printer could not be started.");
  for (int i = first - 1; i < last; ++i) {
    if (i > first - 1) printer.newPage();
    PaintPage(painter, i, printer.pageLayout().fullRectPixels(printer.resolution()));
  }
  if (!painter.end()) throw Exception("The report could not be printed.");
}

void TfrReport::ExportPdf(const std::string& path) const {
  if (FPages.empty()) throw Exception("The report has no pages to save.");
  QPdfWriter writer(QString::fromStdString(path));
  writer.setResolution(600);
  writer.setCreator(QStringLiteral("Kestrova"));
  writer.setTitle(FTitle);
  writer.setPageLayout(LayoutOf(FPages.front()));
  QPainter painter;
  if (!painter.begin(&writer)) throw Exception("The file " + path + " cannot be written.");
  for (int i = 0; i < PageCount(); ++i) {
    if (i > 0) writer.newPage();
    PaintPage(painter, i, QRectF(0, 0, writer.width(), writer.height()));
  }
  if (!painter.end()) throw Exception("The file " + path + " could not be written completely.");
}
