// The preview window over prepared pages: paging, zoom, finding text, saving as PDF, saving and
// loading the prepared report, its help, and its size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/report/fr_db_data_set.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "app/ui/program_fixture.h"
#include "app/ui/report_preview.h"
#include "app/ui/ui_test_support.h"
#include "test_support/temp_directory.h"

namespace kestrova::app_tests {
namespace {

// Builds a four-page report in memory and drives the preview window over it, as a user would and
// through its methods. The fixture fills a people table, links it to a template and prepares the
// pages, so a test only has to open a TfrmReportPreview on Report. The preview works on that same
// Report object, which is why loading a prepared file is checked through Report's own pages.
// Dialogs and message boxes block their caller, so tests that expect one pass the call to
// WhileModalShown, whose timer answers the window from inside its event loop.
class ReportPreviewTest : public ::testing::Test {
 protected:
  ReportPreviewTest() {
    // The rows get the numbers 1 to 4 in this order, and the tests rely on it: Carol is row 3, so
    // she stands on page index 2.
    for (const char* name : {"Ann", "Bob", "Carol", "Dave"}) People.Add(++Count, name);
    Report.AddDataSet(Link);
    // The newpage word gives each row a page of its own, and the footer adds a second text to it.
    // Page index 2 therefore holds "Player Carol" and "Page 3 of 4", the two texts the search
    // tests count on.
    Report.LoadFromText(
        "page a4 margins 10 10 10 10\n"
        "band masterdata tblPeople height 30 newpage\n"
        "text 0 0 100 8 size 14 : Player [tblPeople.\"Name\"]\n"
        "rect 0 10 100 10\n"
        "band pagefooter height 10\n"
        "text 120 0 60 8 right : Page [page] of [pages]\n",
        "Preview.frf");
    // The template has to be loaded and its data set added before this call, which turns them into
    // the pages the preview shows.
    Report.PrepareReport();
  }

  TPeopleTable People;
  int Count = 0;
  TfrReport Report;
  // Declared after Report because it is constructed from it. Link likewise follows People, whose
  // table it takes. Members are built in declaration order, so moving either one up would hand it
  // an object not yet constructed.
  TfrShapeObject Shapes{Report};
  TfrDBDataSet Link{"tblPeople", People.Table};
};

TEST_F(ReportPreviewTest, PagesThroughZoomsAndFindsText) {
  ASSERT_EQ(Report.PageCount(), 4);
  TfrmReportPreview preview(Report);
  EXPECT_EQ(preview.CurrentPage(), 0);
  auto* pageBox = preview.findChild<QSpinBox*>();
  ASSERT_NE(pageBox, nullptr);
  // The box counts pages from 1 while CurrentPage counts from 0, so page index 2 reads as 3 in the
  // box.
  EXPECT_EQ(pageBox->maximum(), 4);
  preview.ShowPage(2);
  EXPECT_EQ(pageBox->value(), 3);
  // An index out of range is clamped rather than refused: 99 becomes the last page, 3, and -5
  // becomes 0.
  preview.ShowPage(99);
  EXPECT_EQ(preview.CurrentPage(), 3);
  preview.ShowPage(-5);
  EXPECT_EQ(preview.CurrentPage(), 0);
  // The link works the other way too: 2 put in the box shows page index 1.
  pageBox->setValue(2);
  EXPECT_EQ(preview.CurrentPage(), 1);

  // Letter case is ignored, as "carol" finds "Player Carol".
  EXPECT_TRUE(preview.FindText("carol"));
  EXPECT_EQ(preview.CurrentPage(), 2);
  // The search goes on after the text matched last. "Player Carol" also holds "Player", but it was
  // the last match, so index 3 comes next.
  EXPECT_TRUE(preview.FindText("Player"));  // the next page that has it
  EXPECT_EQ(preview.CurrentPage(), 3);
  EXPECT_TRUE(preview.FindText("Player"));  // and round to the first again
  EXPECT_EQ(preview.CurrentPage(), 0);
  // Ann stands on the first page only, so the page stays 0 with the second argument set.
  EXPECT_TRUE(preview.FindText("Ann", true));
  EXPECT_EQ(preview.CurrentPage(), 0);
  // A search without a result returns false and leaves the page where it was. An empty search text
  // finds nothing, though it is contained in every string.
  EXPECT_FALSE(preview.FindText("Zelda"));
  EXPECT_EQ(preview.CurrentPage(), 0);
  EXPECT_FALSE(preview.FindText(""));

  preview.SetZoom(1.0);
  auto* page = preview.findChild<QWidget*>(QStringLiteral("previewPage"));
  ASSERT_NE(page, nullptr);
  const int width = page->width();
  preview.SetZoom(2.0);
  // Page sizes are whole pixels, so doubling the zoom may miss twice the width by a rounding step.
  EXPECT_NEAR(page->width(), 2 * width, 2);
  EXPECT_DOUBLE_EQ(preview.Zoom(), 2.0);
  // Zoom is a factor with an upper limit of 5.0, so 100 is cut to 5.0 and the box shows it as "500
  // %".
  preview.SetZoom(100);
  EXPECT_DOUBLE_EQ(preview.Zoom(), 5.0);
  auto* zoomBox = preview.findChild<QComboBox*>();
  ASSERT_NE(zoomBox, nullptr);
  EXPECT_EQ(zoomBox->currentText(), QStringLiteral("500 %"));
  preview.SetZoom(1.5);
  EXPECT_EQ(zoomBox->currentText(), QStringLiteral("150 %"));
  // Checked after several zooms were set from code, so a box that gained an entry for each of them
  // would fail here.
  EXPECT_EQ(zoomBox->count(), 8);
  // Painting a page at any zoom goes through without a fault.
  preview.show();
  // Lets the window be laid out and painted before the page is grabbed.
  ProcessEvents();
  page->grab();
}

TEST_F(ReportPreviewTest, SavesThePagesAsPdf) {
  TfrmReportPreview preview(Report);
  const QString path = QDir::current().absoluteFilePath(QStringLiteral("preview_test.pdf"));
  // A file left by an earlier run would otherwise satisfy the checks below even if nothing were
  // written.
  QFile::remove(path);
  EXPECT_TRUE(preview.SaveAsPdf(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // A PDF file opens with the signature "%PDF-" and a version, so the first bytes are enough to
  // tell the format.
  EXPECT_TRUE(file.read(5).startsWith("%PDF"));
  file.close();
  QFile::remove(path);
}

// A modal window a test did not expect fails it and is closed, what it says reported, so that the
// test goes on rather than waits for the window.
void FailAndClose(QWidget* modal, const std::string& why) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    ADD_FAILURE() << why << ": " << box->text().toStdString();
    // Ending the box with a result makes its exec call return, and with it the action that is
    // waiting on it.
    box->done(QMessageBox::Ok);
  } else {
    ADD_FAILURE() << why << ": a window titled " << modal->windowTitle().toStdString();
    modal->close();
  }
}

// Runs action while a timer answers the first modal window it shows: on_modal gets the window and
// must close it. Returns whether such a window was shown. A modal window after it fails the test.
bool WhileModalShown(const std::function<void()>& action, const std::function<void(QWidget*)>& onModal) {
  bool shown = false;
  // A QPointer turns null when its window is destroyed, so a later window created at the same
  // address is not taken for the one already answered.
  QPointer<QWidget> answered;
  QTimer poll;
  poll.setInterval(5);
  // The action does not return while its modal window is open, but that window runs an event loop
  // of its own, and the timer fires there. This is how the handler gets to run at all.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // Passes over ticks with nothing to do: no modal window, one not yet on screen, or the one
    // already answered that has not gone away yet.
    if (modal == nullptr || !modal->isVisible() || modal == answered) return;
    if (shown) return FailAndClose(modal, "another window was shown");
    // Both are set before the handler is called, because the handler may process events itself. A
    // tick during that time then finds the same window and returns instead of answering it twice.
    shown = true;
    answered = modal;
    onModal(modal);
  });
  poll.start();
  action();
  poll.stop();
  return shown;
}

QString PreviewFile(const char* name) {
  const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(name));
  // Removing the file means a test starts without leftovers, and it also makes the returned path
  // usable as the name of a file that does not exist.
  QFile::remove(path);
  return path;
}

TEST_F(ReportPreviewTest, FindMarksTheTextAndScrollsItIntoView) {
  TfrmReportPreview preview(Report);
  preview.show();
  preview.SetZoom(2.0);
  // The scroll bars get their range only once the zoomed page has been laid out, so events run
  // before positions are read.
  ProcessEvents();
  auto* scroll = preview.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(preview.MatchRect().isEmpty());

  // The page footer stands at the bottom of the page, out of view at this zoom.
  ASSERT_TRUE(preview.FindText("page 3 of"));
  // The search passes the footers "Page 1 of 4" and "Page 2 of 4" and stops at page index 2, whose
  // footer reads "Page 3 of 4".
  EXPECT_EQ(preview.CurrentPage(), 2);
  const QRect match = preview.MatchRect();
  ASSERT_FALSE(match.isEmpty());
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
  QWidget* page = scroll->widget();
  auto inView = [&] {
    const QRect box = preview.MatchRect();
    // MatchRect is in the page's coordinates, which scroll with it. Mapping its corner to the
    // viewport tells where the box is on screen, and the whole box must lie inside, not just a
    // part.
    return scroll->viewport()->rect().contains(QRect(page->mapTo(scroll->viewport(), box.topLeft()), box.size()));
  };
  EXPECT_TRUE(inView());

  // The match is marked: its box is filled where no letter is drawn, and nowhere else.
  ProcessEvents();
  const QImage picture = page->grab().toImage();
  // Two pixels in from the corner lies inside the box but clear of the letters. White paper would
  // have a blue value of 255, so a low blue with a high red shows the marking colour.
  const QColor marked = picture.pixelColor(match.topLeft() + QPoint(2, 2));
  EXPECT_GT(marked.red(), 200);
  EXPECT_LT(marked.blue(), 150);
  // Six pixels above the box the paper must still be white, so a fill that spreads beyond the
  // match fails.
  EXPECT_EQ(picture.pixelColor(match.topLeft() + QPoint(2, -6)), QColor(Qt::white));

  // Another page shown: nothing marked there; finding again goes on from the page shown.
  preview.ShowPage(0);
  EXPECT_TRUE(preview.MatchRect().isEmpty());
  // With the old match dropped, the search starts at the page shown. Had it gone on from page
  // index 2, it would have stopped at index 3.
  ASSERT_TRUE(preview.FindText("Player"));
  EXPECT_EQ(preview.CurrentPage(), 0);
  EXPECT_FALSE(preview.MatchRect().isEmpty());
  EXPECT_TRUE(inView());
  // Both texts of a page are found in turn before the next page.
  ASSERT_TRUE(preview.FindText("a"));  // "Page 1 of 4", after "Player Ann"
  EXPECT_EQ(preview.CurrentPage(), 0);
  // "Player Ann" stands at the top of the page and the footer at the bottom, so a position more
  // than four box heights down can only be the footer. It also shows that a search steps from text
  // to text: the further letters "a" in "Player Ann" are not visited one by one.
  EXPECT_GT(preview.MatchRect().y(), match.height() * 4);
  // Both texts of page index 0 have now been matched, so the next hit is "Player Bob" on index 1.
  ASSERT_TRUE(preview.FindText("a"));
  EXPECT_EQ(preview.CurrentPage(), 1);
}

TEST_F(ReportPreviewTest, SavesTheReportAndLoadsItBack) {
  const QString path = PreviewFile("preview_test.frp");
  {
    TfrmReportPreview preview(Report);
    EXPECT_TRUE(preview.SavePrepared(path));
  }
  // Another report shows the saved pages, whatever its own were.
  TfrReport other;
  // This report is given no data set and no TfrShapeObject, and its own page has a different text,
  // so the four pages checked below can only come from the file.
  other.LoadFromText("band title height 10\ntext 0 0 50 8 : Something else\n", "Other.frf");
  other.PrepareReport();
  TfrmReportPreview preview(other);
  ASSERT_TRUE(preview.LoadPrepared(path));
  EXPECT_EQ(other.PageCount(), 4);
  for (int page = 0; page < 4; ++page) EXPECT_EQ(other.Pages()[page].Texts(), Report.Pages()[page].Texts());
  // The page box has to follow the loaded page count, or the pages beyond the old one could not be
  // reached from it.
  EXPECT_EQ(preview.findChild<QSpinBox*>()->maximum(), 4);
  EXPECT_TRUE(preview.FindText("Dave"));
  EXPECT_EQ(preview.CurrentPage(), 3);
  QFile::remove(path);
}

// Save... and Save as PDF... through their file dialogs, as a user types a name: a name without an
// extension gets the one of the file's kind, so that Load... lists the file; a name with one keeps it.
TEST_F(ReportPreviewTest, SavingAddsTheExtensionToANameTypedWithout) {
  // Button is the caption to click, Typed the name entered in the dialog and Written the one file
  // that must then be in the folder.
  struct TCase {
    const char* Button;
    const char* Typed;
    const char* Written;
  };
  // The last name has two dots. It must stay "standings.2027.pdf", neither cut at the first dot
  // nor given a second ".pdf".
  const TCase cases[] = {{"Save...", "picks-tour", "picks-tour.frp"},
                         {"Save as PDF...", "picks-tour", "picks-tour.pdf"},
                         {"Save...", "picks-tour.frp", "picks-tour.frp"},
                         {"Save as PDF...", "standings.2027.pdf", "standings.2027.pdf"}};
  const QString folder = QDir::current().absoluteFilePath(QStringLiteral("typed_names"));
  // The checks below compare the folder's whole content, so files left by an earlier run would
  // fail them.
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(folder));
  TfrmReportPreview preview(Report);
  preview.show();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Button) + " " + c.Typed);
    QPushButton* button = nullptr;
    for (QPushButton* candidate : preview.findChildren<QPushButton*>()) {
      if (candidate->text() == QString::fromLatin1(c.Button)) button = candidate;
    }
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(WhileModalShown([&] { button->click(); },
                                [&](QWidget* modal) {
                                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                                  ASSERT_NE(dialog, nullptr);
                                  // This is the object name Qt's own file dialog gives its name
                                  // field. A native dialog of the platform has no such child
                                  // widget.
                                  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                  ASSERT_NE(name, nullptr);
                                  // Typed whole, as a completer's list would take the keys typed one by one.
                                  name->setText(folder + '/' + QString::fromLatin1(c.Typed));
                                  QTest::keyClick(name, Qt::Key_Return);
                                  // A dialog that refuses the name stays open and would keep
                                  // click() from returning, so it is reported and rejected here.
                                  if (dialog->isVisible()) {
                                    ADD_FAILURE() << "the dialog did not take the name";
                                    dialog->reject();
                                  }
                                }));
    const QString written = folder + '/' + QString::fromLatin1(c.Written);
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // Comparing the whole list catches a wrong name as well as an extra file. Loading is tried
    // only when the name is right, since a missing file would bring up a message box.
    if (files != QStringList{QString::fromLatin1(c.Written)}) {
      ADD_FAILURE() << "nothing was saved as " << c.Written << "; the folder holds \""
                    << files.join(QStringLiteral("\", \"")).toStdString() << "\"";
    } else if (written.endsWith(QStringLiteral(".frp"))) {
      bool loaded = false;
      // No window is expected here. If LoadPrepared shows one, its text goes into the failure and
      // it is closed, so the remaining cases still run.
      EXPECT_FALSE(WhileModalShown([&] { loaded = preview.LoadPrepared(written); },
                                   [&](QWidget* modal) { FailAndClose(modal, "the report saved was not loaded"); }));
      EXPECT_TRUE(loaded);
      // The load has put the saved pages into Report itself, so the count is checked before the
      // next case saves from it again.
      EXPECT_EQ(Report.PageCount(), 4);
    }
    // Each case starts in an empty folder.
    for (const QString& file : files) QFile::remove(folder + '/' + file);
  }
  QDir(folder).removeRecursively();
}

// The names Save... and Save as PDF... propose: the report's own name while its pages are shown,
// whatever template they came from; the loaded file's once a prepared report is shown instead.
TEST_F(ReportPreviewTest, ProposesTheReportsOwnNameUntilAPreparedReportIsLoaded) {
  // The third argument is the document's name. It differs from the template's name, Preview.frf,
  // so the test can tell which of the two is proposed.
  TfrmReportPreview preview(Report, nullptr, QStringLiteral("People"));
  preview.show();
  const auto proposed = [&](const char* caption) {
    QPushButton* button = nullptr;
    for (QPushButton* candidate : preview.findChildren<QPushButton*>())
      if (candidate->text() == QString::fromLatin1(caption)) button = candidate;
    QString name;
    EXPECT_TRUE(WhileModalShown([&] { button->click(); },
                                [&](QWidget* modal) {
                                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                                  ASSERT_NE(dialog, nullptr);
                                  // The dialog gives a full path, of which only the file name
                                  // matters here. value(0) yields an empty string when the list is
                                  // empty, where indexing would not be allowed.
                                  name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
                                  dialog->reject();
                                }));
    return name.toStdString();
  };
  EXPECT_EQ(proposed("Save as PDF..."), "People.pdf");
  EXPECT_EQ(proposed("Save..."), "People.frp");
  const QString path = PreviewFile("preview_proposed.frp");
  // Saving and loading the same pages changes nothing but where the name comes from. The proposal
  // keeps the file's base name and takes the extension of the button's kind, so
  // preview_proposed.frp is offered as preview_proposed.pdf.
  ASSERT_TRUE(preview.SavePrepared(path));
  ASSERT_TRUE(preview.LoadPrepared(path));
  EXPECT_EQ(proposed("Save as PDF..."), "preview_proposed.pdf");
  EXPECT_EQ(proposed("Save..."), "preview_proposed.frp");
  QFile::remove(path);
}

TEST_F(ReportPreviewTest, AFileThatIsNoPreparedReportIsRefusedAndThePagesStay) {
  const QString path = PreviewFile("preview_damaged.frp");
  TfrmReportPreview preview(Report);
  ASSERT_TRUE(preview.SavePrepared(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray whole = file.readAll();
  // Cutting the last 20 bytes leaves a file that begins correctly but ends too early, so a loader
  // that replaced the pages while still reading would be caught.
  ASSERT_TRUE(file.resize(whole.size() - 20));
  file.close();
  const QString notAReport = PreviewFile("preview_template.frp");
  QFile other(notAReport);
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("band title height 10\ntext 0 0 50 8 : A template\n");
  other.close();

  // A page other than the first is shown, so a refusal that resets the view would be noticed.
  preview.ShowPage(2);
  // Three kinds of bad file: one cut short, one holding a template instead of prepared pages, and
  // one that PreviewFile has just made sure does not exist.
  for (const QString& bad : {path, notAReport, PreviewFile("preview_missing.frp")}) {
    SCOPED_TRACE(bad.toStdString());
    QString message;
    // Starts as true so that the false expected below has to come from LoadPrepared.
    bool loaded = true;
    EXPECT_TRUE(WhileModalShown([&] { loaded = preview.LoadPrepared(bad); },
                                [&](QWidget* modal) {
                                  auto* box = qobject_cast<QMessageBox*>(modal);
                                  ASSERT_NE(box, nullptr);
                                  message = box->text();
                                  box->done(QMessageBox::Ok);
                                }));
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(message.startsWith(QStringLiteral("The report could not be loaded."))) << message.toStdString();
    EXPECT_EQ(Report.PageCount(), 4);
    // The page count alone would not show pages swapped for others, so the text of the page in
    // view is compared too.
    EXPECT_EQ(Report.Pages()[2].Texts().front(), QStringLiteral("Player Carol"));
    EXPECT_EQ(preview.CurrentPage(), 2);
    EXPECT_TRUE(Report.Loaded());
  }
  QFile::remove(path);
  QFile::remove(notAReport);
}

// A file whose bad word is a megabyte long is refused in a message that fits the smallest screen.
TEST_F(ReportPreviewTest, ARefusalQuotesABoundedPartOfTheFile) {
  const std::string head = "kestrova prepared report 1\nreport \"R\"\npage 210 297 portrait \"\"\n";
  const std::string k(1048576, 'K');
  // The long word stands in a different place in each case: as the line's first word, as a
  // coordinate, after the four coordinates, as a number far out of range, and as an endless
  // fraction in the end line. The last one is made of bytes that are not valid UTF-8 on their own.
  const std::string lines[] = {k + " 1", "rect 1 1 " + k + " 5 width 0.25", "rect 1 1 5 5 " + k + " width 0.25",
                               "rect 1 1 " + std::string(1048576, '9') + " 5 width 0.25",
                               "end 2." + std::string(1048576, '0'), "r" + std::string(1048576, '\x8E') + " 1"};
  TfrmReportPreview preview(Report);
  const QString path = PreviewFile("preview_long_word.frp");
  for (const std::string& line : lines) {
    // Only the start of the line goes into the trace, or a failure would print a megabyte.
    SCOPED_TRACE(line.substr(0, 20));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string text = head + line + "\nend 1\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    QString message;
    QSize size;
    EXPECT_TRUE(WhileModalShown([&] { EXPECT_FALSE(preview.LoadPrepared(path)); },
                                [&](QWidget* modal) {
                                  auto* box = qobject_cast<QMessageBox*>(modal);
                                  ASSERT_NE(box, nullptr);
                                  message = box->text();
                                  // Read while the box is open, as the size it asks for with this
                                  // message decides whether it fits the screen.
                                  size = box->sizeHint();
                                  box->done(QMessageBox::Ok);
                                }));
    EXPECT_TRUE(message.contains(QStringLiteral("preview_long_word.frp(4): "))) << message.left(200).toStdString();
    EXPECT_LT(message.size(), 300) << message.left(200).toStdString();
    EXPECT_LE(size.width(), 1366);
    EXPECT_LE(size.height(), 768);
    EXPECT_EQ(Report.PageCount(), 4);
  }
  QFile::remove(path);
}

// Every message of Load, Save and Save as PDF names the file as the file system spells it, in a
// folder named in any script.
TEST_F(ReportPreviewTest, MessagesNameFilesAsTheFileSystemSpellsThem) {
  test_support::TTempDirectory base("kestrova-preview");
  TfrmReportPreview preview(Report);
  // Runs an action that must fail and show a message box, and returns the text of that box.
  const auto messageOf = [&](const std::function<bool()>& action) {
    QString message;
    EXPECT_TRUE(WhileModalShown([&] { EXPECT_FALSE(action()); },
                                [&](QWidget* modal) {
                                  auto* box = qobject_cast<QMessageBox*>(modal);
                                  ASSERT_NE(box, nullptr);
                                  message = box->text();
                                  box->done(QMessageBox::Ok);
                                }));
    return message;
  };
  // One name has accented Latin letters, the other mixes Cyrillic with an East Asian character.
  // The escapes keep them independent of the encoding the source is read in.
  const QString folderNames[] = {QStringLiteral(u"Caf\u00E9 \u00F6"),
                                 QStringLiteral(u"\u044E\u043B\u0438\u044F-\u6771")};
  for (const QString& folderName : folderNames) {
    SCOPED_TRACE(folderName.toStdString());
    const QString folder = QString::fromStdString(base.Path()) + '/' + folderName;
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString missing = folder + QStringLiteral("/missing.frp");
    const QString notRead = messageOf([&] { return preview.LoadPrepared(missing); });
    EXPECT_TRUE(notRead.contains(missing + " cannot be read")) << notRead.toStdString();

    const QString refused = folder + QStringLiteral(u"/B\u00FCro.frp");
    QFile file(refused);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kestrova prepared report 1\nreport \"R\"\npage 210 297 portrait \"\"\nbogus 1\nend 1\n");
    file.close();
    const QString refusal = messageOf([&] { return preview.LoadPrepared(refused); });
    EXPECT_TRUE(refusal.contains(QStringLiteral(u"\nB\u00FCro.frp(4): "))) << refusal.toStdString();

    // The folder "gone" is never created, so neither the report nor the PDF can be opened for
    // writing.
    const QString unwritable = folder + QStringLiteral("/gone/report.frp");
    const QString notSaved = messageOf([&] { return preview.SavePrepared(unwritable); });
    EXPECT_TRUE(notSaved.contains("The file " + unwritable)) << notSaved.toStdString();
    const QString pdf = folder + QStringLiteral("/gone/report.pdf");
    const QString notWritten = messageOf([&] { return preview.SaveAsPdf(pdf); });
    EXPECT_TRUE(notWritten.contains("The file " + pdf)) << notWritten.toStdString();
  }
  EXPECT_EQ(Report.PageCount(), 4);
}

TEST_F(ReportPreviewTest, HelpTellsWhatEveryControlDoes) {
  TfrmReportPreview preview(Report);
  auto* help = preview.findChild<QPushButton*>(QStringLiteral("btnHelp"));
  ASSERT_NE(help, nullptr);
  QString text;
  EXPECT_TRUE(WhileModalShown([&] { help->click(); },
                              [&](QWidget* modal) {
                                EXPECT_EQ(modal->objectName(), QStringLiteral("previewHelp"));
                                TakePicture(*modal, "report-preview-help");
                                auto* label = modal->findChild<QLabel*>(QStringLiteral("helpText"));
                                // If the label is missing, the text stays empty and each check
                                // below fails by naming its control.
                                if (label != nullptr) text = label->text();
                                QTest::keyClick(modal, Qt::Key_Escape);
                              }));
  for (const char* control : {"zoom", "Find", "Print...", "Save...", "Load...", "Save as PDF...", "Close"}) {
    EXPECT_TRUE(text.contains(QString::fromLatin1(control))) << control;
  }
}

// Also the preview's picture for the README, with a text found and marked.
TEST_F(ReportPreviewTest, PicturesFitTheSmallestScreen) {
  TfrmReportPreview preview(Report);
  preview.show();
  ProcessEvents();
  // Searching first puts the marked match into the picture.
  ASSERT_TRUE(preview.FindText("Carol"));
  ProcessEvents();
  TakePicture(preview, "report-preview");
  EXPECT_LE(preview.minimumSizeHint().width(), 1366);
  // A button laid out past the window's edge would be cut off, so each one must lie within the
  // window.
  for (QPushButton* button : preview.findChildren<QPushButton*>()) {
    EXPECT_TRUE(preview.rect().contains(button->geometry())) << button->text().toStdString();
  }
}

TEST_F(ReportPreviewTest, ShowPreparedReportGoesThroughTheShowerTestsInstall) {
  int shown = 0;
  SetPreviewShower([&](TfrReport& report, QWidget*, const QString& documentName) {
    // Compares addresses: the shower must be given this very report, not a copy.
    EXPECT_EQ(&report, &Report);
    EXPECT_EQ(documentName, QStringLiteral("People"));
    ++shown;
  });
  ShowPreparedReport(Report, nullptr, QStringLiteral("People"));
  // The installed function refers to local variables of this test, so it has to be taken out
  // before they go out of scope.
  SetPreviewShower({});
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace kestrova::app_tests
