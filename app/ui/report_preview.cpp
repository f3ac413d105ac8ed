/*
 * Shows a prepared report in a dialog, one page at a time. The dialog keeps the current page, the
 * zoom and the last match; paging, finding and loading end in ShowPage and zooming ends in
 * SetZoom, and both pass that state on to the page widget, which sizes itself and lets the report
 * do the painting. Standard exceptions from saving, loading, exporting and printing become message
 * boxes here. The report is held by reference, so it must outlive the dialog. ShowPreparedReport
 * opens the dialog, unless a replacement function has been set.
 */
#include "app/ui/report_preview.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/report/fr_report.h"

namespace kestrova {

// One page of the report, drawn at the preview's zoom, with the text found last marked.
class TPreviewPageWidget : public QWidget {
 public:
  // Keeps a reference to the report, not a copy of its pages, so pages loaded into the report
  // later are seen here at the next SetPage or repaint.
  TPreviewPageWidget(TfrReport& report, QWidget* parent) : QWidget(parent), FReport(report) {
    setAutoFillBackground(false);
  }

  // Sets the widget's size, which the scroll area follows. The mark is left alone: after a change
  // of page the caller must call SetMarked, or the old object index would mark something on the
  // new page.
  void SetPage(int page, double zoom) {
    FPage = page;
    FZoom = zoom;
    if (page >= 0 && page < FReport.PageCount()) {
      const TfrPreparedPage& prepared = FReport.Pages()[page];
      // Page sizes are in millimetres. At 96 dpi and zoom 1.0 this is about 3.78 pixels per mm, so
      // a page of 210 x 297 mm becomes 794 x 1123 pixels.
      const double pixelsPerMm = logicalDpiX() / 25.4 * FZoom;
      setFixedSize(qRound(prepared.Width * pixelsPerMm), qRound(prepared.Height * pixelsPerMm));
    } else {
      // With no such page, as in an empty report, the widget still gets a small fixed size.
      setFixedSize(200, 100);
    }
    // Needed even when the size stays the same: two pages of equal size cause no resize, and so no
    // repaint of their own.
    update();
  }

  // Takes an index into the Objects of the page shown, or -1 for no mark. The repaint is only
  // queued, so calling this right after SetPage costs no second drawing.
  void SetMarked(int objectIndex) {
    FMarked = objectIndex;
    update();
  }

  // Where an object of the page shown stands, as the report paints it into this widget.
  QRect ObjectRect(int objectIndex) const {
    return FReport.ObjectBox(FPage, objectIndex, QRectF(rect())).toAlignedRect();
  }

  QRect MarkedRect() const { return ObjectRect(FMarked); }

 protected:
  // Scrolling repaints only the strip uncovered, and only the objects there are drawn.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    // The order matters: white paper first, then the yellow mark, then the page's objects, so that
    // the marked text stands on the yellow and is not hidden by it.
    painter.fillRect(event->rect(), Qt::white);
    if (const QRect marked = MarkedRect(); !marked.isEmpty()) painter.fillRect(marked, QColor(255, 224, 64));
    FReport.PaintPage(painter, FPage, QRectF(rect()), QRectF(event->rect()));
  }

 private:
  TfrReport& FReport;
  int FPage = 0;
  double FZoom = 1.0;
  int FMarked = -1;
};

namespace {

// Holds the function that replaces the window, created empty on first use. An empty one tests as
// false, which ShowPreparedReport takes to mean the real window.
TPreviewShower& Shower() {
  static TPreviewShower shower;
  return shower;
}

// A zoom's index here is also its index in the zoom box; SetZoom relies on that when it selects an
// item. "Page width" comes after these at index 7, and a zoom that is not a step goes to index 8.
const double ZoomSteps[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};

// The file the user names to save into, or an empty text when none is chosen. A name typed without
// an extension gets the one of suggested (".frp", ".pdf"), so that the file is known by its kind and
// listed where such files are; the user is asked before a file of that full name is replaced.
QString ChooseFileToSave(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter) {
  QFileDialog dialog(parent, caption, suggested, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // QFileInfo gives the suffix without its dot, "pdf" for "Cup.pdf". It must be set before exec,
  // which applies it to the name typed.
  dialog.setDefaultSuffix(QFileInfo(suggested).suffix());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

// A refusal of the report layer as the window shows it. Its messages are UTF-8, as the report's
// texts and the paths it names are: a folder named in any script shows as the file system spells
// it.
QString ReportMessage(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Rich text for ShowHelp, so the < and > of the button captions are written as entities. It
// describes the controls by their captions and has to be changed along with them.
const char* const HelpText =
    "<h3>The report preview</h3>"
    "<p><b>|&lt; &lt; &gt; &gt;|</b> and the page box turn to the first, the previous, the next and the last "
    "page, or to the page typed; Page Up and Page Down do the same.</p>"
    "<p>The <b>zoom</b> box sets the size the page is shown at; <i>Page width</i> fits the page's width "
    "to the window.</p>"
    "<p><b>Find</b>: type a text and press Enter or click Find. The next place it appears is marked in "
    "yellow and scrolled into view; Find again goes on to the one after it.</p>"
    "<p><b>Print...</b> prints every page, the page shown or the pages chosen.</p>"
    "<p><b>Save...</b> keeps the report as it is now in a prepared report file (.frp); <b>Load...</b> "
    "shows such a file again, exactly as it was saved, even after the results have changed.</p>"
    "<p><b>Save as PDF...</b> writes the pages as a PDF file, to mail or to print elsewhere.</p>"
    "<p><b>Close</b> (or Escape) returns to the program.</p>";

}  // namespace

// Builds the controls, connects them, then shows page 0 and picks a first zoom. The page widget
// must exist before ShowPage and SetZoom are called, since both use it without a check.
TfrmReportPreview::TfrmReportPreview(TfrReport& report, QWidget* parent, const QString& documentName)
    : QDialog(parent), FReport(report), FDocumentName(documentName) {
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
  // The value 0.0 is no real zoom: it tells the handler of the box to work out the zoom from the
  // window's width.
  FZoomBox->addItem(QStringLiteral("Page width"), 0.0);
  FFindEdit = new QLineEdit(this);
  FFindEdit->setPlaceholderText(QStringLiteral("Find text"));
  FFindEdit->setMinimumWidth(FFindEdit->fontMetrics().averageCharWidth() * 18);
  auto* find = new QPushButton(QStringLiteral("Find"), this);
  auto* print = new QPushButton(QStringLiteral("Print..."), this);
  auto* load = new QPushButton(QStringLiteral("Load..."), this);
  auto* save = new QPushButton(QStringLiteral("Save..."), this);
  auto* pdf = new QPushButton(QStringLiteral("Save as PDF..."), this);
  auto* help = new QPushButton(QStringLiteral("Help"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  load->setObjectName(QStringLiteral("btnLoad"));
  save->setObjectName(QStringLiteral("btnSave"));
  help->setObjectName(QStringLiteral("btnHelp"));
  load->setToolTip(QStringLiteral("Show a prepared report saved earlier"));
  save->setToolTip(QStringLiteral("Keep this report as it is now in a prepared report file"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the find box
  // would then press one of them as well as start the search.
  for (QPushButton* button : {first, prior, next, last, find, print, load, save, pdf, help, close}) {
    button->setAutoDefault(false);
  }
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
  bar->addWidget(load);
  bar->addWidget(save);
  bar->addWidget(pdf);
  bar->addWidget(help);
  bar->addWidget(close);

  FScroll = new QScrollArea(this);
  FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  FScroll->setBackgroundRole(QPalette::Dark);
  FPageWidget = new TPreviewPageWidget(FReport, FScroll);
  FPageWidget->setObjectName(QStringLiteral("previewPage"));
  // The scroll area takes ownership of the page widget. It is not set resizable, so the widget
  // keeps the size SetPage gives it and scroll bars appear when that is larger than the view.
  FScroll->setWidget(FPageWidget);
  layout->addWidget(FScroll, 1);

  // None of these checks its target, because ShowPage clamps it: Previous on page 0 asks for -1
  // and stays on 0, and Next on the last page stays there.
  connect(first, &QPushButton::clicked, this, [this] { ShowPage(0); });
  connect(prior, &QPushButton::clicked, this, [this] { ShowPage(FPage - 1); });
  connect(next, &QPushButton::clicked, this, [this] { ShowPage(FPage + 1); });
  connect(last, &QPushButton::clicked, this, [this] { ShowPage(FReport.PageCount() - 1); });
  // The box counts from 1 and FPage from 0. A value that already matches the page shown needs no
  // work.
  connect(FPageBox, &QSpinBox::valueChanged, this, [this](int value) {
    if (value - 1 != FPage) ShowPage(value - 1);
  });
  // The activated signal comes only from the user's choice, so the setCurrentIndex calls in
  // SetZoom do not lead back here.
  connect(FZoomBox, &QComboBox::activated, this, [this](int index) {
    double zoom = FZoomBox->itemData(index).toDouble();
    if (zoom <= 0 && FReport.PageCount() > 0) {
      const double pageWidthPixels = FReport.Pages()[FPage].Width * logicalDpiX() / 25.4;
      // Leaves 8 pixels of the view free. A page 210 mm wide at 96 dpi is about 793.7 pixels, so a
      // view of 808 pixels gives 800 / 793.7, or about 1.008, which the box then shows as 101 %.
      zoom = (FScroll->viewport()->width() - 8) / pageWidthPixels;
    }
    // "Page width" on an empty report leaves the zoom at 0, and nothing changes.
    if (zoom > 0) SetZoom(zoom);
  });
  connect(find, &QPushButton::clicked, this, [this] { FindClicked(); });
  connect(FFindEdit, &QLineEdit::returnPressed, this, [this] { FindClicked(); });
  connect(print, &QPushButton::clicked, this, [this] { PrintReport(); });
  connect(load, &QPushButton::clicked, this, [this] { LoadClicked(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(pdf, &QPushButton::clicked, this, [this] { SaveAsPdfClicked(); });
  connect(help, &QPushButton::clicked, this, [this] { ShowHelp(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  new QShortcut(QKeySequence(Qt::Key_PageDown), this, [this] { ShowPage(FPage + 1); });
  new QShortcut(QKeySequence(Qt::Key_PageUp), this, [this] { ShowPage(FPage - 1); });

  // Room for a title bar and a panel on the smallest screen the program is made for (1366x768).
  resize(std::max(1000, sizeHint().width()), 660);
  ShowPage(0);
  // A whole page's width at first, never larger than the page itself.
  if (FReport.PageCount() > 0) {
    const double pageWidthPixels = FReport.Pages()[0].Width * logicalDpiX() / 25.4;
    // Runs after resize, because it uses the dialog's width. In a window 1000 pixels wide at 96
    // dpi, a page of 297 mm (about 1122.5 pixels) gets 940 / 1122.5, about 0.84, while one of 210
    // mm would get 1.18 and is held at 1.0.
    SetZoom(std::min(1.0, (width() - 60) / pageWidthPixels));
  }
}

TfrmReportPreview::~TfrmReportPreview() = default;

// Accepts any index and clamps it: with 3 pages, 7 shows page 2 and -1 shows page 0. An empty
// report gives page 0, which the page widget shows as its small blank.
void TfrmReportPreview::ShowPage(int pageIndex) {
  const int count = FReport.PageCount();
  FPage = count == 0 ? 0 : std::clamp(pageIndex, 0, count - 1);
  FPageWidget->SetPage(FPage, FZoom);
  // The mark belongs to one page only. FMatchPage is -1 when there is no match and so never equals
  // FPage, which is at least 0.
  FPageWidget->SetMarked(FMatchPage == FPage ? FMatchObject : -1);
  UpdateControls();
}

void TfrmReportPreview::SetZoom(double zoom) {
  // Keeps the zoom between 10 % and 500 %, whatever the caller or the "Page width" sum asks for.
  FZoom = std::clamp(zoom, 0.1, 5.0);
  FPageWidget->SetPage(FPage, FZoom);
  // The box shows the zoom: one of its steps, or the zoom as it is in a last item of its own.
  const QSignalBlocker blocker(FZoomBox);
  // Counts the fixed items, the 7 steps and "Page width", so 8. Anything from index 8 on is an
  // item left by an earlier zoom and is removed before the new one is chosen.
  const int steps = static_cast<int>(std::size(ZoomSteps)) + 1;
  while (FZoomBox->count() > steps) FZoomBox->removeItem(steps);
  for (int i = 0; i < static_cast<int>(std::size(ZoomSteps)); ++i) {
    // Compares with a tolerance, as a calculated zoom may miss a step by a rounding error; 1.0004
    // selects "100 %", while 1.008 gets an item of its own.
    if (std::abs(ZoomSteps[i] - FZoom) < 0.001) {
      FZoomBox->setCurrentIndex(i);
      return;
    }
  }
  FZoomBox->addItem(QString::number(qRound(FZoom * 100)) + QStringLiteral(" %"), FZoom);
  // The item just added is the ninth, so its index equals the number of fixed items.
  FZoomBox->setCurrentIndex(steps);
}

// Looks through the Text objects one at a time, so words split between two objects are not found,
// and an object holding the text twice counts as one match. When nothing is found, the earlier
// match and its mark stay.
bool TfrmReportPreview::FindText(const QString& text, bool restart) {
  const int count = FReport.PageCount();
  if (text.isEmpty() || count == 0) return false;
  int page = restart ? 0 : FPage;
  // Goes on with the object after the last match only if that match is on the page shown; after
  // the user has turned to another page, the search starts at that page's top.
  int object = !restart && FMatchPage == FPage ? FMatchObject + 1 : 0;
  // Every page once, and the page it starts on again up to where it started.
  for (int k = 0; k <= count; ++k, page = (page + 1) % count, object = 0) {
    // With 3 pages and the last match at object 4 of page 1, the order is page 1 from object 5,
    // page 2, page 0, then page 1 from object 0. That last round finds objects before the old
    // match, or the old match again when it is the only one.
    const std::vector<TfrPageObject>& objects = FReport.Pages()[page].Objects;
    for (int i = object; i < static_cast<int>(objects.size()); ++i) {
      const TfrPageObject& candidate = objects[static_cast<size_t>(i)];
      if (candidate.Kind == TfrObjectKind::Text && candidate.Text.contains(text, Qt::CaseInsensitive)) {
        // Both are set before ShowPage, which reads them to mark the object; ShowMatch then needs
        // the page already shown to work out the object's box.
        FMatchPage = page;
        FMatchObject = i;
        ShowPage(page);
        ShowMatch();
        return true;
      }
    }
  }
  return false;
}

QRect TfrmReportPreview::MatchRect() const { return FMatchPage == FPage ? FPageWidget->MarkedRect() : QRect(); }

void TfrmReportPreview::ShowMatch() {
  const QRect box = MatchRect();
  if (box.isEmpty()) return;
  // The margins are taken from the box's centre, so half its size plus 24 brings the whole box
  // into view with some space around it. A box of 100 x 20 gets margins of 74 and 34 pixels.
  FScroll->ensureVisible(box.center().x(), box.center().y(), box.width() / 2 + 24, box.height() / 2 + 24);
}

// The path goes to the report layer as UTF-8, which is what toStdString gives. Only exceptions
// derived from std::exception turn into a message and false.
bool TfrmReportPreview::SaveAsPdf(const QString& path) {
  try {
    FReport.ExportPdf(path.toStdString());
    return true;
  } catch (const std::exception& error) {
    QMessageBox::warning(this, windowTitle(), ReportMessage(error));
    return false;
  }
}

void TfrmReportPreview::PrintReport() {
  if (FReport.PageCount() == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  // Must be set before exec, so that the dialog limits a typed range to the pages that exist.
  dialog.setMinMax(1, FReport.PageCount());
  if (dialog.exec() != QDialog::Accepted) return;
  try {
    if (printer.printRange() == QPrinter::PageRange) {
      FReport.Print(printer, printer.fromPage(), printer.toPage());
    } else if (printer.printRange() == QPrinter::CurrentPage) {
      // Print counts pages from 1 as the print dialog does, so FPage 2 is printed as the range 3
      // to 3.
      FReport.Print(printer, FPage + 1, FPage + 1);
    } else {
      FReport.Print(printer);
    }
  } catch (const std::exception& error) {
    QMessageBox::warning(this, windowTitle(), ReportMessage(error));
  }
}

// FDocumentName is used as it is. Otherwise the report's file name loses its own ending first, in
// upper or lower case: "Cup.FRF" with ".pdf" gives "Cup.pdf", not "Cup.FRF.pdf". Any other ending
// stays, and so does a folder in the name.
QString TfrmReportPreview::SuggestedName(const QString& extension) const {
  if (!FDocumentName.isEmpty()) return FDocumentName + extension;
  QString name = QString::fromStdString(FReport.FileName());
  for (const QString& own : {QStringLiteral(".frf"), QStringLiteral(".frp")}) {
    if (name.endsWith(own, Qt::CaseInsensitive)) name.chop(own.size());
  }
  return name + extension;
}

void TfrmReportPreview::SaveAsPdfClicked() {
  const QString path = ChooseFileToSave(this, QStringLiteral("Save as PDF"), SuggestedName(QStringLiteral(".pdf")),
                                        QStringLiteral("PDF files (*.pdf)"));
  // An empty path means the user cancelled. SaveAsPdf has already shown the message if it fails,
  // so its result is not needed here.
  if (!path.isEmpty()) SaveAsPdf(path);
}

bool TfrmReportPreview::SavePrepared(const QString& path) {
  try {
    FReport.SavePreparedReport(path.toStdString());
    return true;
  } catch (const std::exception& error) {
    QMessageBox::warning(this, windowTitle(), ReportMessage(error));
    return false;
  }
}

bool TfrmReportPreview::LoadPrepared(const QString& path) {
  try {
    FReport.LoadPreparedReport(path.toStdString());
  } catch (const std::exception& error) {
    const QString reason = ReportMessage(error);
    QMessageBox::warning(this, windowTitle(), QStringLiteral("The report could not be loaded.\n") + reason);
    // Leaves before the document name, match and page are touched, so the window's own state is
    // unchanged.
    return false;
  }
  FDocumentName.clear();
  // The match must be forgotten before ShowPage(0). A match left from page 0, object 5 of the old
  // report would otherwise mark object 5 of the new one.
  FMatchPage = -1;
  FMatchObject = -1;
  ShowPage(0);
  return true;
}

void TfrmReportPreview::SaveClicked() {
  const QString path = ChooseFileToSave(this, QStringLiteral("Save the prepared report"),
                                        SuggestedName(QStringLiteral(".frp")),
                                        QStringLiteral("Prepared reports (*.frp)"));
  if (!path.isEmpty()) SavePrepared(path);
}

void TfrmReportPreview::LoadClicked() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load a prepared report"), QString(),
                                                    QStringLiteral("Prepared reports (*.frp);;All files (*)"));
  if (!path.isEmpty()) LoadPrepared(path);
}

void TfrmReportPreview::ShowHelp() {
  // Lives on the stack and owns its label, button and layout; exec returns only when it is closed,
  // and they are all destroyed with it.
  QDialog help(this);
  help.setObjectName(QStringLiteral("previewHelp"));
  help.setWindowTitle(QStringLiteral("Preview Help"));
  auto* layout = new QVBoxLayout(&help);
  auto* text = new QLabel(QString::fromUtf8(HelpText), &help);
  text->setObjectName(QStringLiteral("helpText"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::RichText);
  text->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  auto* close = new QPushButton(QStringLiteral("Close"), &help);
  connect(close, &QPushButton::clicked, &help, &QDialog::accept);
  layout->addWidget(text);
  layout->addWidget(close, 0, Qt::AlignRight);
  help.exec();
}

// Does not restart the search, so each further click or Enter moves on to the next match and wraps
// round at the end.
void TfrmReportPreview::FindClicked() {
  const QString text = FFindEdit->text();
  if (text.isEmpty()) return;
  if (!FindText(text)) QMessageBox::information(this, windowTitle(), QStringLiteral("\"%1\" was not found.").arg(text));
}

void TfrmReportPreview::UpdateControls() {
  const int count = FReport.PageCount();
  // Without the blocker, a change of range could turn the page. If the box stands at 9 and a
  // report of 3 pages is loaded, setRange(1, 3) would move it to 3, and its signal would show page
  // 3 instead of the first.
  const QSignalBlocker blocker(FPageBox);
  // An empty report shows 0 "of 0", with 0 allowed as the lowest value only then.
  FPageBox->setRange(count == 0 ? 0 : 1, std::max(count, 1));
  FPageBox->setValue(count == 0 ? 0 : FPage + 1);
  FPageCount->setText(QStringLiteral("of %1").arg(count));
}

// Returns when the dialog is closed, so the report only has to last for the call. With a
// replacement function set, no window is created.
void ShowPreparedReport(TfrReport& report, QWidget* parent, const QString& documentName) {
  if (Shower()) {
    Shower()(report, parent, documentName);
    return;
  }
  TfrmReportPreview preview(report, parent, documentName);
  preview.exec();
}

// The replacement stays in force for later calls until another function, or an empty one, is set.
void SetPreviewShower(TPreviewShower shower) { Shower() = std::move(shower); }

}  // namespace kestrova
