// Painting prepared pages: a part of a page paints as that part of the whole page does, objects
// outside the part are not drawn at all, a text of any length paints as its visible beginning, and
// pages that change are never painted with the layout of the pages before them.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPicture>

#include <gtest/gtest.h>

#include "app/report/fr_prepared_report.h"
#include "app/report/fr_report.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

TfrPageObject Text(double x, double y, double width, double height, const QString& text, double size = 10) {
  return PageText(x, y, width, height, text, size);
}

constexpr auto Shape = PageShape;

// A report holding the given pages, loaded as a prepared report file.
void LoadPages(TfrReport& report, const std::vector<TfrPreparedPage>& pages, const std::string& name) {
  const std::string path = TestFolder("paint_" + name) + "/pages.frp";
  QFile file(QString::fromStdString(path));
  const std::string text = WritePreparedReport({QStringLiteral("Paint"), pages});
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.data(), static_cast<qint64>(text.size()));
  file.close();
  report.LoadPreparedReport(path);
}

// The page painted on white, whole or only the objects that reach the part exposed.
QImage Painted(const TfrReport& report, const QSize& size, const QRect* exposed = nullptr) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const QRectF target(QPointF(0, 0), QSizeF(size));
  if (exposed != nullptr) {
    report.PaintPage(painter, 0, target, QRectF(*exposed));
  } else {
    report.PaintPage(painter, 0, target);
  }
  painter.end();
  return image;
}

// Objects on every side of a part, each reaching into it: a text in a box too low for its font,
// a text left of the part running towards it, a line across the part with both ends outside, a
// wide frame just outside, a rectangle around the part.
TfrPreparedPage ObjectsAroundAPart() {
  TfrPreparedPage page;
  page.Width = 100;
  page.Height = 100;
  page.Objects = {Text(40, 29.5, 30, 0.5, QStringLiteral("Tall letters"), 60),
                  Text(5, 45, 36, 8, QStringLiteral("Running towards the part"), 12),
                  Shape(TfrObjectKind::Line, 10, 90, 80, -80, 0.5),
                  Shape(TfrObjectKind::Rectangle, 30, 62, 40, 6, 4),
                  Shape(TfrObjectKind::Rectangle, 20, 20, 60, 60, 0.3),
                  Text(42, 42, 16, 16, QStringLiteral("Inside"), 10)};
  page.Objects.back().Frame = true;
  return page;
}

TEST(PaintPage, APartPaintsAsThatPartOfTheWholePage) {
  TfrReport report;
  LoadPages(report, {ObjectsAroundAPart()}, "part");
  const QSize size(800, 800);  // 8 pixels a millimetre
  // Painted once before: the first time a large glyph is drawn its edges may come out a shade
  // apart from every later time.
  Painted(report, size);
  const QImage whole = Painted(report, size);
  for (const QRect part : {QRect(320, 240, 240, 240), QRect(330, 250, 200, 230), QRect(0, 0, 800, 800),
                           QRect(100, 600, 700, 40)}) {
    SCOPED_TRACE(std::to_string(part.x()) + "," + std::to_string(part.y()));
    const QImage painted = Painted(report, size, &part);
    int differing = 0;
    for (int y = part.top(); y <= part.bottom(); ++y) {
      for (int x = part.left(); x <= part.right(); ++x) differing += painted.pixel(x, y) != whole.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(PaintPage, ObjectsOutsideThePartAreNotDrawn) {
  TfrPreparedPage page;
  page.Width = 200;
  page.Height = 200;
  // As many objects as a page may hold, all far from the part.
  for (int i = 0; i < 1995; ++i) {
    const double x = 100 + (i % 45) * 2.2;
    const double y = 100 + (i / 45) * 2.2;
    page.Objects.push_back(Text(x, y, 1.5, 1.5, QStringLiteral("Far away %1").arg(i), 2));
    page.Objects.push_back(Shape(TfrObjectKind::Rectangle, x + 0.5, y + 0.5, 1.5, 1.5, 0.25));
  }
  page.Objects.push_back(Text(2, 2, 30, 5, QStringLiteral("Near"), 9));
  TfrReport report;
  LoadPages(report, {page}, "outside");
  const QRectF target(0, 0, 2000, 2000);
  QPicture all;
  QPicture part;
  {
    QPainter painter(&all);
    report.PaintPage(painter, 0, target);
  }
  {
    QPainter painter(&part);
    report.PaintPage(painter, 0, target, QRectF(0, 0, 400, 100));
  }
  // Recorded drawing: the one near text, not four thousand objects.
  EXPECT_GT(all.size(), 40000u) << all.size();
  EXPECT_LT(part.size(), 2000u) << part.size();
}

// A text as long as a page takes, far longer than any box shows, paints as a text that begins the
// same way: only what fits the box is measured and drawn.
TEST(PaintPage, ATextOfAnyLengthPaintsAsItsBeginning) {
  QString huge;
  while (huge.size() < 50000) huge += QStringLiteral("Very long name %1 ").arg(huge.size());
  TfrPreparedPage page;
  page.Width = 100;
  page.Height = 50;
  page.Objects = {Text(5, 5, 90, 8, huge, 10), Text(5, 20, 40, 8, huge.left(15000), 10)};
  page.Objects[1].Align = TfrHAlign::Right;
  TfrPreparedPage same = page;
  for (TfrPageObject& object : same.Objects) object.Text = huge.left(2000);
  TfrReport report;
  LoadPages(report, {page}, "long_text");
  TfrReport beginning;
  LoadPages(beginning, {same}, "long_text_beginning");
  const QSize size(1000, 500);
  EXPECT_EQ(Painted(report, size), Painted(beginning, size));
}

// The layout kept between repaints belongs to the pages painted: new pages at the same scale are
// laid out anew.
TEST(PaintPage, NewPagesAreNotPaintedWithTheLayoutOfTheOldOnes) {
  TfrPreparedPage first;
  first.Width = 100;
  first.Height = 50;
  first.Objects = {Text(5, 5, 90, 10, QStringLiteral("First text"), 14)};
  TfrPreparedPage second = first;
  second.Objects.front().Text = QStringLiteral("Quite another, longer text");
  second.Objects.front().Align = TfrHAlign::Right;
  const QSize size(1000, 500);

  TfrReport expected;
  LoadPages(expected, {second}, "layout_expected");
  const QImage secondAlone = Painted(expected, size);

  TfrReport report;
  LoadPages(report, {first}, "layout_first");
  const QImage firstPainted = Painted(report, size);
  EXPECT_EQ(Painted(report, size), firstPainted);  // a repaint paints the same
  LoadPages(report, {second}, "layout_second");
  EXPECT_EQ(Painted(report, size), secondAlone);

  // The same through preparing from a template.
  report.LoadFromText("band title height 20\ntext 0 0 80 10 size 14 : Prepared text\n", "Paint.frf");
  report.PrepareReport();
  const QImage prepared = Painted(report, size);
  EXPECT_NE(prepared, secondAlone);
  report.LoadFromText("band title height 20\ntext 0 0 80 10 size 14 right : Another prepared text\n", "Paint.frf");
  report.PrepareReport();
  EXPECT_NE(Painted(report, size), prepared);
}

// Texts in scripts the page's face lacks (Devanagari, Thai, CJK) are drawn from fallback faces.
const char* const Scripts[] = {"Office pool", "Ωμέγα", "Жюри", "שלום", "مرحبا", "नमस्ते", "สวัสดี", "漢字", "한국어"};

// A page of texts in many scripts, each at a size of its own, bold and not: the page a layout that
// made a font for every size, or laid the page out again at every zoom, spent seconds on.
TfrPreparedPage TextsOfManySizes(int count) {
  TfrPreparedPage page;
  page.Width = 200;
  page.Height = 200;
  for (int i = 0; i < count; ++i) {
    const QString text = QString::fromUtf8(Scripts[i % std::size(Scripts)]) + QStringLiteral(" %1").arg(i);
    page.Objects.push_back(Text(5 + (i % 4) * 48, 5 + (i / 4) * 9, 46, 8, text, 4 + 0.37 * i));
    page.Objects.back().Bold = i % 2 == 1;
  }
  return page;
}

// Fonts are made once for a report, one for each weight of its face, whatever the sizes of its
// texts; each text is laid out once for its page, whatever the zooms it is painted at.
TEST(PaintPage, ANewZoomMakesNoFontAndLaysNoTextOutAgain) {
  TfrReport report;
  LoadPages(report, {TextsOfManySizes(60), TextsOfManySizes(30)}, "zooms");
  const auto paintAt = [&](int page, double pixelsPerMm) {
    QImage image(QSize(200, 200) * pixelsPerMm, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    report.PaintPage(painter, page, QRectF(image.rect()));
  };
  paintAt(0, 1);
  EXPECT_EQ(report.TextWork().Fonts, 2);
  EXPECT_EQ(report.TextWork().Texts, 60);
  for (const double pixelsPerMm : {0.4, 3.78, 7.5, 3.78, 18.9}) paintAt(0, pixelsPerMm);
  EXPECT_EQ(report.TextWork().Fonts, 2);
  EXPECT_EQ(report.TextWork().Texts, 60);
  paintAt(1, 5);
  paintAt(1, 2);
  EXPECT_EQ(report.TextWork().Fonts, 2);
  EXPECT_EQ(report.TextWork().Texts, 90);
}

// The rows of ink of an image: the first and last row and column that are not white; an empty
// rectangle when all is white.
QRect InkOf(const QImage& image) {
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 160) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

// A text is drawn in its box at its size at every zoom: a text too wide for its box, made smaller
// to fit it, in either direction, grows with the zoom and stays within its box. (The scripts of
// the page's face: a character no face holds is drawn as whatever the platform draws for it.)
TEST(PaintPage, ATextStaysInItsBoxAndKeepsItsSizeAtEveryZoom) {
  for (const char* script : {Scripts[0], Scripts[1], Scripts[2], Scripts[3], Scripts[4]}) {
    SCOPED_TRACE(script);
    TfrPreparedPage page;
    page.Width = 100;
    page.Height = 50;
    const QString text = QString::fromUtf8(script) + QStringLiteral(" ") + QString::fromUtf8(script);
    page.Objects = {Text(10, 5, 30, 10, text, 24)};
    TfrReport report;
    LoadPages(report, {page}, "in_box");
    QRect first;
    for (const double pixelsPerMm : {2.0, 3.78, 7.0, 18.9}) {
      SCOPED_TRACE(pixelsPerMm);
      const QImage image = Painted(report, QSize(100, 50) * pixelsPerMm);
      const QRect ink = InkOf(image);
      ASSERT_FALSE(ink.isEmpty());
      const QRectF box(10 * pixelsPerMm, 5 * pixelsPerMm, 30 * pixelsPerMm, 10 * pixelsPerMm);
      EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(QRectF(ink)))
          << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
      // Most of the box's width is filled, at every zoom alike.
      EXPECT_GT(ink.width(), 0.6 * box.width());
      if (first.isEmpty()) first = QRect(ink.topLeft() / pixelsPerMm, ink.size() / pixelsPerMm);
      EXPECT_NEAR(ink.width() / pixelsPerMm, first.width(), 1.5);
      EXPECT_NEAR(ink.height() / pixelsPerMm, first.height(), 1.5);
    }
  }
}

}  // namespace
}  // namespace kestrova::report_tests
