// The bracket's team labels: a name too wide for the room its label sets it in ends with an
// ellipsis, drawn where the label sets a name that fits; it is never clipped.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include "app/ui/bracket_window.h"
#include "app/ui/ui_test_support.h"

namespace kestrova::app_tests {
namespace {

const QString LabelStyle = QStringLiteral(
    "QLabel { background: white; border: 1px solid #a0a0a0; padding-left: 2px; color: black; font-size: 8pt; }");

TEST(BracketLabel, ANameThatDoesNotFitEndsWithAnEllipsis) {
  QWidget canvas;
  auto* label = new TBracketLabel(&canvas);
  auto* plain = new QLabel(&canvas);
  for (QLabel* each : {static_cast<QLabel*>(label), plain}) {
    each->setStyleSheet(LabelStyle);
    each->resize(108, 15);
  }
  plain->move(0, 20);
  canvas.show();
  ProcessEvents();
  const QFontMetrics metrics(label->font());
  // A label with a frame sets its text in by half an "x": room for a name is that much narrower
  // than the contents.
  const int room = label->contentsRect().width() - metrics.horizontalAdvance(QLatin1Char('x')) / 2;
  // Names just wider than the room, the narrowest that still fit the contents among them, and one
  // far too wide.
  std::vector<QString> names;
  for (int wide = 0; wide < 20; ++wide) {
    for (int narrow = 0; narrow < 40; ++narrow) {
      const QString name = QString(wide, QLatin1Char('W')) + QString(narrow, QLatin1Char('i'));
      const int width = metrics.horizontalAdvance(name);
      if (width > room && width <= label->contentsRect().width()) {
        names.push_back(name);
        break;
      }
    }
  }
  ASSERT_FALSE(names.empty());
  names.push_back(QStringLiteral("Northgate Community College of the Arts"));
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    label->setText(name);
    // The label keeps the whole name and draws what a plain label with the shortened name draws.
    plain->setText(metrics.elidedText(name, Qt::ElideRight, room));
    EXPECT_TRUE(plain->text().endsWith(QChar(0x2026)));
    ProcessEvents();
    EXPECT_EQ(label->text(), name);
    EXPECT_EQ(label->grab().toImage(), plain->grab().toImage());
  }
  // A name that fits is drawn as it is.
  label->setText(QStringLiteral("Northgate"));
  plain->setText(label->text());
  EXPECT_EQ(label->grab().toImage(), plain->grab().toImage());
}

}  // namespace
}  // namespace kestrova::app_tests
