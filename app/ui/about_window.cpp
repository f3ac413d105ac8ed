/*
 * Builds the modal window that tells about the program: a drawn picture on the left, product
 * texts, a web link and a Close button on the right. The constructor lays everything out and ends
 * by calling SetSettings with default settings; a later call with the program's own settings
 * changes the link alone. The Close button and clicks that reach the window itself end in
 * accept(). Picture is static and needs no window.
 */
#include "app/ui/about_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/qt_text.h"
#include "app_version/version.h"

namespace {

// The link's target: an address without a scheme is a web page.
QString LinkTarget(const QString& address) {
  if (address.contains(QStringLiteral("://"))) return address;
  return QStringLiteral("http://") + address;
}

}  // namespace

// CustomizeWindowHint with just the title hint gives a title bar without the usual close button.
// The data module and the prompter are kept as references, so both must outlive the window.
TfrmAbout::TfrmAbout(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FDataModule(dmodMain),
      FPrompter(prompter) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About Kestrova"));
  setModal(true);

  auto* layout = new QHBoxLayout(this);
  imgLogo = new QLabel(this);
  imgLogo->setObjectName(QStringLiteral("imgLogo"));
  imgLogo->setPixmap(Picture(128));
  imgLogo->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  layout->addWidget(imgLogo);

  auto* texts = new QVBoxLayout;
  lblProduct = new QLabel(QStringLiteral("Kestrova"), this);
  QFont big = lblProduct->font();
  big.setPointSizeF(big.pointSizeF() * 1.8);
  big.setBold(true);
  lblProduct->setFont(big);
  lblVersion = new QLabel(QStringLiteral("Version %1 - NCAA Basketball Tournament Tracker").arg(KESTROVA_VERSION), this);
  lblMaker = new QLabel(QStringLiteral("Made by the Kestrova developers"), this);
  lblNote = new QLabel(QStringLiteral("Kestrova is free. If it makes your office pool easier to run, please think of a "
                                      "donation to a charity of your choice, in the name of your pool."),
                       this);
  lblNote->setWordWrap(true);
  lblNote->setMaximumWidth(fontMetrics().averageCharWidth() * 52);
  lblWebAddress = new QLabel(this);
  lblWebAddress->setObjectName(QStringLiteral("lblWebAddress"));
  // With these flags the label handles the mouse itself, so a press on the link opens it; the
  // plain labels pass their clicks on to the window, which then closes.
  lblWebAddress->setOpenExternalLinks(true);
  lblWebAddress->setTextInteractionFlags(Qt::TextBrowserInteraction);
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  for (QLabel* label : {lblProduct, lblVersion, lblMaker, lblNote, lblWebAddress}) texts->addWidget(label);
  texts->addStretch();
  auto* closeRow = new QHBoxLayout;
  closeRow->addStretch();
  closeRow->addWidget(btnClose);
  texts->addLayout(closeRow);
  layout->addLayout(texts);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnClose, &QPushButton::clicked, this, [this] { accept(); });
  SetSettings(kestrova::TProgramSettings{});
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::SetSettings(const kestrova::TProgramSettings& settings) {
  if (settings.WebAddress.empty()) {
    lblWebAddress->clear();
    lblWebAddress->hide();
    return;
  }
  const QString address = kestrova::AnsiToQString(settings.WebAddress);
  // Both texts are escaped because an ampersand or a quote would break the link they are put into.
  // They go in through one arg() call: with two chained calls, a %2F in the address could be taken
  // for the second place marker.
  lblWebAddress->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(LinkTarget(address).toHtmlEscaped(), address.toHtmlEscaped()));
  lblWebAddress->setToolTip(LinkTarget(address));
  lblWebAddress->show();
}

void TfrmAbout::mousePressEvent(QMouseEvent* event) {
  event->accept();
  accept();
}

void TfrmAbout::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  accept();
}

QPixmap TfrmAbout::Picture(int size) {
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // Bracket lines behind the ball: four teams meeting in two games, the winners in a final.
  painter.setPen(QPen(QColor(40, 60, 120), s * 0.025, Qt::SolidLine, Qt::FlatCap));
  // The measures are fractions of the size. At 128 the lines run from x 5.12 to 25.6, the first
  // game's at y 12.8 and 46.08, the second's at 79.36 and 112.64.
  const qreal left = s * 0.04, mid = s * 0.2, top = s * 0.1, step = s * 0.26;
  for (int game = 0; game < 2; ++game) {
    const qreal y1 = top + game * 2 * step, y2 = y1 + step;
    painter.drawLine(QPointF(left, y1), QPointF(mid, y1));
    painter.drawLine(QPointF(left, y2), QPointF(mid, y2));
    painter.drawLine(QPointF(mid, y1), QPointF(mid, y2));
  }

  // The ball.
  const QRectF ball(s * 0.24, s * 0.16, s * 0.7, s * 0.7);
  // The light sits up and left of the ball's middle, about 0.16 s away. With a radius of 0.35 s
  // the lower right rim is 0.51 s from it, beyond the gradient's 0.45 s, and so gets the full dark
  // colour.
  QRadialGradient shade(ball.center() - QPointF(s * 0.1, s * 0.12), s * 0.45);
  shade.setColorAt(0, QColor(250, 160, 70));
  shade.setColorAt(1, QColor(205, 90, 20));
  painter.setPen(QPen(QColor(60, 30, 10), s * 0.02));
  painter.setBrush(shade);
  painter.drawEllipse(ball);

  // Its seams.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(45, 25, 10), s * 0.018));
  painter.drawLine(QPointF(ball.center().x(), ball.top()), QPointF(ball.center().x(), ball.bottom()));
  painter.drawLine(QPointF(ball.left(), ball.center().y()), QPointF(ball.right(), ball.center().y()));
  QPainterPath seams;
  // The seam starts 0.34 widths left of the centre and 0.38 above it, about 0.51 widths away,
  // which is the rim. The control point at 0.42 pulls the curve's middle in to 0.29; the second
  // seam mirrors it.
  seams.moveTo(ball.left() + ball.width() * 0.16, ball.top() + ball.height() * 0.12);
  seams.quadTo(ball.left() + ball.width() * 0.42, ball.center().y(), ball.left() + ball.width() * 0.16,
               ball.bottom() - ball.height() * 0.12);
  seams.moveTo(ball.right() - ball.width() * 0.16, ball.top() + ball.height() * 0.12);
  seams.quadTo(ball.right() - ball.width() * 0.42, ball.center().y(), ball.right() - ball.width() * 0.16,
               ball.bottom() - ball.height() * 0.12);
  painter.drawPath(seams);
  return picture;
}
