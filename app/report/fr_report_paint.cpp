// Painting prepared pages: on any paint device, on a printer and into a PDF file.
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/report/fr_layout_fonts.h"
#include "app/report/fr_page_layout.h"
#include "app/report/fr_report.h"
#include "app/report/fr_report_error.h"
#include "app/report/fr_template.h"
#include "platform/base/exceptions.h"

using kestrova::TfrLayoutFonts;
using kestrova::TfrObjectKind;
using kestrova::TfrPageLayout;
using kestrova::TfrPageObject;
using kestrova::TfrPreparedPage;

namespace {

// The part of the target an object may draw on: its box, widened by its line's width and, for a
// text, by as far as its glyphs may reach beyond the box.
QRectF ReachOf(const TfrPageObject& object, const QRectF& box, double pixelsPerMm) {
  double reach = std::max(1.0, object.LineWidth * pixelsPerMm);
  if (object.Kind == TfrObjectKind::Text) {
    reach = std::max(reach, TfrPageLayout::TextReach(object) * pixelsPerMm);
  }
  return box.normalized().adjusted(-reach, -reach, reach, reach);
}

// How much a text's glyphs of the reference font are scaled to draw them at their size on the
// target: their size there made a little smaller, down to a quarter of a pixel, so that texts of
// nearly the same size draw their glyphs at the same size and the glyph pictures made for one serve
// the others (a page may give every text a size of its own, and shrinking to fit gives many more).
double DrawnScale(double exact) {
  constexpr double Steps = 4 * TfrLayoutFonts::ReferencePixels;
  return std::floor(exact * Steps) / Steps;
}

void PaintText(QPainter& painter, TfrPageLayout& layout, std::size_t objectIndex, const QRectF& box,
               double pixelsPerMm) {
  const TfrPageObject& object = layout.Page().Objects[objectIndex];
  if (object.Frame) {
    painter.setPen(QPen(Qt::black, std::max(1.0, object.LineWidth * pixelsPerMm)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
  }
  if (object.Text.isEmpty()) return;
  const TfrPageLayout::TText& text = layout.Text(objectIndex);
  const double scale = DrawnScale(text.MmPerPixel * pixelsPerMm);
  if (scale <= 0) return;
  const QTransform before = painter.worldTransform();
  painter.setWorldTransform(QTransform(scale, 0, 0, scale, box.left() + text.TopLeft.x() * pixelsPerMm,
                                       box.top() + text.TopLeft.y() * pixelsPerMm) *
                            before);
  painter.setPen(Qt::black);
  text.Lines->draw(&painter, QPointF(0, 0));
  painter.setWorldTransform(before);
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

TfrReport::TTextWork TfrReport::TextWork() const { return {FFonts->Made(), FFonts->TextsLaidOut()}; }

QRectF TfrReport::ObjectBox(int pageIndex, int objectIndex, const QRectF& target) const {
  if (pageIndex < 0 || pageIndex >= PageCount()) return {};
  const TfrPreparedPage& page = FPages[pageIndex];
  if (objectIndex < 0 || objectIndex >= static_cast<int>(page.Objects.size())) return {};
  return PlacePage(page, target).Box(page.Objects[static_cast<size_t>(objectIndex)]);
}

void TfrReport::PaintPage(QPainter& painter, int pageIndex, const QRectF& target) const {
  PaintPage(painter, pageIndex, target, target);
}

void TfrReport::PaintPage(QPainter& painter, int pageIndex, const QRectF& target, const QRectF& exposed) const {
  if (pageIndex < 0 || pageIndex >= PageCount()) return;
  const TfrPreparedPage& page = FPages[pageIndex];
  const TPagePlacement placement = PlacePage(page, target);
  const double pixelsPerMm = placement.PixelsPerMm;
  if (!FLayout || !FLayout->IsFor(pageIndex)) {
    FLayout = std::make_unique<TfrPageLayout>(page, pageIndex, *FFonts);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  for (std::size_t i = 0; i < page.Objects.size(); ++i) {
    const TfrPageObject& object = page.Objects[i];
    const QRectF box = placement.Box(object);
    // A page may hold many thousands of objects; a repaint of a part of it draws only that part's.
    if (!exposed.intersects(ReachOf(object, box, pixelsPerMm))) continue;
    switch (object.Kind) {
      case TfrObjectKind::Text:
        PaintText(painter, *FLayout, i, box, pixelsPerMm);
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
  if (FPages.empty()) throw EfrReportError("The report has no pages to print.");
  const int first = fromPage >= 1 ? std::min(fromPage, PageCount()) : 1;
  const int last = toPage >= first ? std::min(toPage, PageCount()) : PageCount();
  // The paper stays the one the user chose; the pages are turned to it and scaled to fit, so a
  // Letter report prints whole on A4 too.
  printer.setFullPage(true);
  const TfrPreparedPage& firstPage = FPages[first - 1];
  printer.setPageOrientation(firstPage.Width > firstPage.Height ? QPageLayout::Landscape : QPageLayout::Portrait);
  QPainter painter;
  if (!painter.begin(&printer)) throw EfrReportError("The printer could not be started.");
  for (int i = first - 1; i < last; ++i) {
    if (i > first - 1) printer.newPage();
    PaintPage(painter, i, printer.pageLayout().fullRectPixels(printer.resolution()));
  }
  if (!painter.end()) throw EfrReportError("The report could not be printed.");
}

void TfrReport::ExportPdf(const std::string& path) const {
  if (FPages.empty()) throw EfrReportError("The report has no pages to save.");
  QPdfWriter writer(QString::fromStdString(path));
  writer.setResolution(600);
  writer.setCreator(QStringLiteral("Kestrova"));
  writer.setTitle(FTitle);
  writer.setPageLayout(LayoutOf(FPages.front()));
  QPainter painter;
  if (!painter.begin(&writer)) throw EfrReportError("The file " + path + " cannot be written.");
  for (int i = 0; i < PageCount(); ++i) {
    if (i > 0) writer.newPage();
    PaintPage(painter, i, QRectF(0, 0, writer.width(), writer.height()));
  }
  if (!painter.end()) throw EfrReportError("The file " + path + " could not be written completely.");
}
