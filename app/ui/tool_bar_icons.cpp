/*
 * Draws every tool-bar icon with painter calls instead of loading images. ToolBarIcon asks Paint
 * for one pixmap per size, Paint prepares a transparent pixmap with a scaled painter, and Draw
 * chooses the strokes of the picture asked for. The helpers for shapes used in more than one
 * picture leave their own pen and brush set in the shared painter, so whatever is drawn after them
 * sets the pen again, and the brush too if it fills a shape.
 */
#include "app/ui/tool_bar_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrova {

namespace {

// Every picture is drawn on a 32 by 32 grid and scaled to the pixmap's size.
constexpr int Grid = 32;

const QColor Ink(40, 40, 48);

// The round caps close the corners where separate lines meet in a point, as in the arrow heads.
QPen Pen(const QColor& colour, qreal width) { return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void Folder(QPainter& p, const QColor& colour) {
  QPainterPath path;
  path.moveTo(3, 9);
  path.lineTo(12, 9);
  path.lineTo(15, 12);
  path.lineTo(29, 12);
  path.lineTo(29, 27);
  path.lineTo(3, 27);
  path.closeSubpath();
  p.setPen(Pen(colour.darker(150), 1.5));
  p.setBrush(colour);
  p.drawPath(path);
}

// The point (x, y) is the centre of the head, not of the whole figure: at scale 1 and y = 11 the
// body runs from 16.5 down to 26.5. The outline's width does not follow the scale.
void Person(QPainter& p, qreal x, qreal y, qreal scale, const QColor& colour) {
  p.setPen(Pen(colour.darker(150), 1.2));
  p.setBrush(colour);
  p.drawEllipse(QPointF(x, y), 4.5 * scale, 4.5 * scale);
  p.drawRoundedRect(QRectF(x - 7.5 * scale, y + 5.5 * scale, 15 * scale, 10 * scale), 4 * scale, 4 * scale);
}

// A bracket: four first-round lines joined into two, then into one.
void Bracket(QPainter& p, const QColor& colour) {
  p.setPen(Pen(colour, 2.2));
  p.setBrush(Qt::NoBrush);
  // The two pairs join at top + 3, so at y = 8 and y = 20, which are the ends of the upright drawn
  // after the loop; its middle, 14, is where the last line starts. Moving a pair means moving
  // those lines too.
  for (const int top : {5, 17}) {
    p.drawLine(3, top, 11, top);
    p.drawLine(3, top + 6, 11, top + 6);
    p.drawLine(11, top, 11, top + 6);
    p.drawLine(11, top + 3, 18, top + 3);
  }
  p.drawLine(18, 8, 18, 20);
  p.drawLine(18, 14, 25, 14);
}

// A picture added to the enumeration needs a case here; without one its icon stays fully
// transparent.
void Draw(QPainter& p, TToolBarPicture picture) {
  switch (picture) {
    case TToolBarPicture::Exit: {
      // An open door with an arrow leaving through it.
      p.setPen(Pen(Ink, 1.5));
      p.setBrush(QColor(176, 122, 72));
      p.drawRect(QRectF(4, 4, 14, 24));
      p.setPen(Pen(QColor(200, 40, 40), 3));
      p.drawLine(QPointF(13, 16), QPointF(28, 16));
      p.drawLine(QPointF(23, 11), QPointF(28, 16));
      p.drawLine(QPointF(23, 21), QPointF(28, 16));
      break;
    }
    case TToolBarPicture::Open:
      Folder(p, QColor(240, 196, 70));
      p.setPen(Pen(QColor(30, 130, 40), 3));
      p.drawLine(QPointF(16, 25), QPointF(16, 14));
      p.drawLine(QPointF(11, 18), QPointF(16, 13));
      p.drawLine(QPointF(21, 18), QPointF(16, 13));
      break;
    case TToolBarPicture::Close:
      Folder(p, QColor(240, 196, 70));
      p.setPen(Pen(QColor(200, 40, 40), 3));
      p.drawLine(QPointF(11, 15), QPointF(21, 25));
      p.drawLine(QPointF(21, 15), QPointF(11, 25));
      break;
    case TToolBarPicture::Settings:
      // Three sliders.
      for (int row = 0; row < 3; ++row) {
        const qreal y = 8 + row * 8;
        const qreal knob = (row == 1) ? 20 : (row == 0 ? 10 : 15);
        p.setPen(Pen(Ink, 2));
        p.drawLine(QPointF(4, y), QPointF(28, y));
        p.setPen(Pen(QColor(30, 90, 170).darker(130), 1.2));
        p.setBrush(QColor(60, 130, 210));
        p.drawEllipse(QPointF(knob, y), 3.5, 3.5);
      }
      break;
    case TToolBarPicture::Players:
      // The smaller figure comes first so that the front one covers part of it.
      Person(p, 21, 8, 0.85, QColor(120, 160, 220));
      Person(p, 12, 11, 1.0, QColor(60, 120, 200));
      break;
    case TToolBarPicture::Picks:
      Bracket(p, QColor(30, 90, 170));
      // A pencil filling it in.
      p.setPen(Pen(Ink, 1.2));
      p.setBrush(QColor(240, 196, 70));
      p.drawPolygon(QPolygonF({QPointF(20, 29), QPointF(21, 24), QPointF(29, 16), QPointF(32, 19), QPointF(24, 27)}));
      break;
    case TToolBarPicture::Results:
      Bracket(p, Ink);
      p.setPen(Pen(QColor(30, 150, 50), 3.5));
      p.drawLine(QPointF(18, 24), QPointF(22, 28));
      p.drawLine(QPointF(22, 28), QPointF(30, 17));
      break;
    case TToolBarPicture::Standings: {
      // A podium: second, first and third place.
      const QColor colours[] = {QColor(170, 170, 180), QColor(230, 180, 40), QColor(190, 120, 60)};
      // Heights run from left to right, like the colours. Subtracting each from 29 stands the
      // blocks on one base line: the tops are at 15, 9 and 19.
      const int heights[] = {14, 20, 10};
      for (int place = 0; place < 3; ++place) {
        p.setPen(Pen(colours[place].darker(160), 1.2));
        p.setBrush(colours[place]);
        p.drawRect(QRectF(3 + place * 9, 29 - heights[place], 8.5, heights[place]));
      }
      break;
    }
    case TToolBarPicture::Help: {
      p.setPen(Pen(QColor(30, 90, 170).darker(140), 1.5));
      p.setBrush(QColor(60, 130, 210));
      p.drawEllipse(QRectF(3, 3, 26, 26));
      QFont font = p.font();
      font.setBold(true);
      // A pixel size is in grid units here, so the painter's scale enlarges the letter with the
      // disc: 20 becomes 40 on a 64-pixel pixmap.
      font.setPixelSize(20);
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
  }
}

QPixmap Paint(TToolBarPicture picture, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's content is undefined, and it must be filled before a painter is active on it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(static_cast<qreal>(size) / Grid, static_cast<qreal>(size) / Grid);
  Draw(painter, picture);
  return pixmap;
}

}  // namespace

QIcon ToolBarIcon(TToolBarPicture picture) {
  QIcon icon;
  // Each size is painted afresh from the shapes, so that Qt seldom has to stretch a bitmap.
  for (const int size : {16, 24, 32, 48, 64}) icon.addPixmap(Paint(picture, size));
  return icon;
}

}  // namespace kestrova
