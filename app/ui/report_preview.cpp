#include "app/ui/report_preview.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/report/fr_report.h"
#include "app/ui/qt_text.h"

namespace kestrova {

// One page of the report, drawn at the preview's zoom.
class TPreviewPageWidget : public QWidget {
 public:
  TPreviewPageWidget(TfrReport& report, QWidget* parent) : QWidget(parent), FReport(report) {
    setAutoFillBackground(false);
  }

  void SetPage(int page, double zoom) {
    FPage = page;
    FZoom = zoom;
    if (page >= 0 && page < FReport.PageCount()) {
      const TfrPreparedPage& prepared = FReport.Pages()[page];
      const double pixelsPerMm = logicalDpiX() / 25.4 * FZoom;
      setFixedSize(qRound(prepared.Width * pixelsPerMm), qRound(prepared.Height * pixelsPerMm));
    } else {
      setFixedSize(200, 100);
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    FReport.PaintPage(painter, FPage, QRectF(rect()));
  }

 private:
  TfrReport& FReport;
  int FPage = 0;
  double FZoom = 1.0;
};

namespace {

TPreviewShower& Shower() {
  static TPreviewShower shower;
  return shower;
}

const double ZoomSteps[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};

}  // namespace

TfrmReportPreview::TfrmReportPreview(TfrReport& report, QWidget* parent) : QDialog(parent), FReport(report) {
  setWindowTitle(QStringLiteral("Preview"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  layout->addLayout(bar);

  auto* first = new QPushButton(QStringLiteral("|<"), this);
  auto* prior = new QPushButton(QStringLiteral("<"), this);
  FPageBox = new QSpinBox(this);
  FPageCount = new QLabel(this);
  auto* next = new QPushButton(QStringLiteral(">"), this);
  auto* last = new QPushButton(QStringLiteral(">|"), this);
  first->setToolTip(QStringLiteral("First page"));
  prior->setToolTip(QStringLiteral("Previous page"));
  next->setToolTip(QStringLiteral("Next page"));
  last->setToolTip(QStringLiteral("Last page"));
  FZoomBox = new QComboBox(this);
  for (double zoom : ZoomSteps) FZoomBox->addItem(QString::number(qRound(zoom * 100)) + QStringLiteral(" %"), zoom);
  FZoomBox->addItem(QStringLiteral("Page width"), 0.0);
  FFindEdit = new QLineEdit(this);
  FFindEdit->setPlaceholderText(QStringLiteral("Find text"));
  auto* find = new QPushButton(QStringLiteral("Find"), this);
  auto* print = new QPushButton(QStringLiteral("Print..."), this);
  auto* pdf = new QPushButton(QStringLiteral("Save as PDF..."), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  for (QPushButton* button : {first, prior, next, last, find, print, pdf, close}) button->setAutoDefault(false);
  for (QPushButton* button : {first, prior, next, last}) button->setFixedWidth(40);

  bar->addWidget(first);
  bar->addWidget(prior);
  bar->addWidget(FPageBox);
  bar->addWidget(FPageCount);
  bar->addWidget(next);
  bar->addWidget(last);
  bar->addSpacing(12);
  bar->addWidget(FZoomBox);
  bar->addSpacing(12);
  bar->addWidget(FFindEdit);
  bar->addWidget(find);
  bar->addStretch();
  bar->addWidget(print);
  bar->addWidget(pdf);
  bar->addWidget(close);

  FScroll = new QScrollArea(this);
  FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  FScroll->setBackgroundRole(QPalette::Dark);
  FPageWidget = new TPreviewPageWidget(FReport, FScroll);
  FPageWidget->setObjectName(QStringLiteral("previewPage"));
  FScroll->setWidget(FPageWidget);
  layout->addWidget(FScroll, 1);

  connect(first, &QPushButton::clicked, this, [this] { ShowPage(0); });
  connect(prior, &QPushButton::clicked, this, [this] { ShowPage(FPage - 1); });
  connect(next, &QPushButton::clicked, this, [this] { ShowPage(FPage + 1); });
  connect(last, &QPushButton::clicked, this, [this] { ShowPage(FReport.PageCount() - 1); });
  connect(FPageBox, &QSpinBox::valueChanged, this, [this](int value) {
    if (value - 1 != FPage) ShowPage(value - 1);
  });
  connect(FZoomBox, &QComboBox::activated, this, [this](int index) {
    double zoom = FZoomBox->itemData(index).toDouble();
    if (zoom <= 0 && FReport.PageCount() > 0) {
      const double pageWidthPixels = FReport.Pages()[FPage].Width * logicalDpiX() / 25.4;
      zoom = (FScroll->viewport()->width() - 8) / pageWidthPixels;
    }
    if (zoom > 0) SetZoom(zoom);
  });
  connect(find, &QPushButton::clicked, this, [this] { FindClicked(); });
  connect(FFindEdit, &QLineEdit::returnPressed, this, [this] { FindClicked(); });
  connect(print, &QPushButton::clicked, this, [this] { PrintReport(); });
  connect(pdf, &QPushButton::clicked, this, [this] { SaveAsPdfClicked(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  new QShortcut(QKeySequence(Qt::Key_PageDown), this, [this] { ShowPage(FPage + 1); });
  new QShortcut(QKeySequence(Qt::Key_PageUp), this, [this] { ShowPage(FPage - 1); });

  resize(1000, 760);
  ShowPage(0);
  // A whole page's width at first, never larger than the page itself.
  if (FReport.PageCount() > 0) {
    const double pageWidthPixels = FReport.Pages()[0].Width * logicalDpiX() / 25.4;
    SetZoom(std::min(1.0, (width() - 60) / pageWidthPixels));
  }
}

TfrmReportPreview::~TfrmReportPreview() = default;

void TfrmReportPreview::ShowPage(int pageIndex) {
  const int count = FReport.PageCount();
  FPage = count == 0 ? 0 : std::clamp(pageIndex, 0, count - 1);
  FPageWidget->SetPage(FPage, FZoom);
  UpdateControls();
}

void TfrmReportPreview::SetZoom(double zoom) {
  FZoom = std::clamp(zoom, 0.1, 5.0);
  FPageWidget->SetPage(FPage, FZoom);
  // The box shows the zoom: one of its steps, or the zoom as it is in a last item of its own.
  const QSignalBlocker blocker(FZoomBox);
  const int steps = static_cast<int>(std::size(ZoomSteps)) + 1;
  while (FZoomBox->count() > steps) FZoomBox->removeItem(steps);
  for (int i = 0; i < static_cast<int>(std::size(ZoomSteps)); ++i) {
    if (std::abs(ZoomSteps[i] - FZoom) < 0.001) {
      FZoomBox->setCurrentIndex(i);
      return;
    }
  }
  FZoomBox->addItem(QString::number(qRound(FZoom * 100)) + QStringLiteral(" %"), FZoom);
  FZoomBox->setCurrentIndex(steps);
}

bool TfrmReportPreview::FindText(const QString& text, bool restart) {
  const int count = FReport.PageCount();
  if (text.isEmpty() || count == 0) return false;
  const int start = restart ? 0 : FPage + 1;
  for (int k = 0; k < count; ++k) {
    const int page = (start + k) % count;
    for (const TfrPageObject& object : FReport.Pages()[page].Objects) {
      if (object.Kind == TfrObjectKind::Text && object.Text.contains(text, Qt::CaseInsensitive)) {
        ShowPage(page);
        return true;
      }
    }
  }
  return false;
}

bool TfrmReportPreview::SaveAsPdf(const QString& path) {
  try {
    FReport.ExportPdf(path.toStdString());
    return true;
  } catch (const std::exception& error) {
    QMessageBox::warning(this, windowTitle(), kestrova::AnsiToQString(error.what()));
    return false;
  }
}

void TfrmReportPreview::PrintReport() {
  if (FReport.PageCount() == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, FReport.PageCount());
  if (dialog.exec() != QDialog::Accepted) return;
  try {
    if (printer.printRange() == QPrinter::PageRange) {
      FReport.Print(printer, printer.fromPage(), printer.toPage());
    } else if (printer.printRange() == QPrinter::CurrentPage) {
      FReport.Print(printer, FPage + 1, FPage + 1);
    } else {
      FReport.Print(printer);
    }
  } catch (const std::exception& error) {
    QMessageBox::warning(this, windowTitle(), kestrova::AnsiToQString(error.what()));
  }
}

void TfrmReportPreview::SaveAsPdfClicked() {
  QString name = QString::fromStdString(FReport.FileName());
  if (name.endsWith(QStringLiteral(".frf"), Qt::CaseInsensitive)) name.chop(4);
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save as PDF"), name + QStringLiteral(".pdf"),
                                                    QStringLiteral("PDF files (*.pdf)"));
  if (!path.isEmpty()) SaveAsPdf(path);
}

void TfrmReportPreview::FindClicked() {
  const QString text = FFindEdit->text();
  if (text.isEmpty()) return;
  if (!FindText(text)) QMessageBox::information(this, windowTitle(), QStringLiteral("\"%1\" was not found.").arg(text));
}

void TfrmReportPreview::UpdateControls() {
  const int count = FReport.PageCount();
  const QSignalBlocker blocker(FPageBox);
  FPageBox->setRange(count == 0 ? 0 : 1, std::max(count, 1));
  FPageBox->setValue(count == 0 ? 0 : FPage + 1);
  FPageCount->setText(QStringLiteral("of %1").arg(count));
}

void ShowPreparedReport(TfrReport& report, QWidget* parent) {
  if (Shower()) {
    Shower()(report, parent);
    return;
  }
  TfrmReportPreview preview(report, parent);
  preview.exec();
}

void SetPreviewShower(TPreviewShower shower) { Shower() = std::move(shower); }

}  // namespace kestrova
