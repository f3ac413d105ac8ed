// The preview window over prepared pages: paging, zoom, finding text and saving as PDF.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSpinBox>

#include "app/report/fr_db_data_set.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "app/ui/report_preview.h"
#include "app/ui/ui_test_support.h"

namespace kestrova::app_tests {
namespace {

class ReportPreviewTest : public ::testing::Test {
 protected:
  ReportPreviewTest() {
    for (const char* name : {"Ann", "Bob", "Carol", "Dave"}) People.Add(++Count, name);
    Report.AddDataSet(Link);
    Report.LoadFromText(
        "page a4 margins 10 10 10 10\n"
        "band masterdata tblPeople height 30 newpage\n"
        "text 0 0 100 8 size 14 : Player [tblPeople.\"Name\"]\n"
        "rect 0 10 100 10\n",
        "Preview.frf");
    Report.PrepareReport();
  }

  TPeopleTable People;
  int Count = 0;
  TfrReport Report;
  TfrShapeObject Shapes{Report};
  TfrDBDataSet Link{"tblPeople", People.Table};
};

TEST_F(ReportPreviewTest, PagesThroughZoomsAndFindsText) {
  ASSERT_EQ(Report.PageCount(), 4);
  TfrmReportPreview preview(Report);
  EXPECT_EQ(preview.CurrentPage(), 0);
  auto* pageBox = preview.findChild<QSpinBox*>();
  ASSERT_NE(pageBox, nullptr);
  EXPECT_EQ(pageBox->maximum(), 4);
  preview.ShowPage(2);
  EXPECT_EQ(pageBox->value(), 3);
  preview.ShowPage(99);
  EXPECT_EQ(preview.CurrentPage(), 3);
  preview.ShowPage(-5);
  EXPECT_EQ(preview.CurrentPage(), 0);
  pageBox->setValue(2);
  EXPECT_EQ(preview.CurrentPage(), 1);

  EXPECT_TRUE(preview.FindText("carol"));
  EXPECT_EQ(preview.CurrentPage(), 2);
  EXPECT_TRUE(preview.FindText("Player"));  // the next page that has it
  EXPECT_EQ(preview.CurrentPage(), 3);
  EXPECT_TRUE(preview.FindText("Player"));  // and round to the first again
  EXPECT_EQ(preview.CurrentPage(), 0);
  EXPECT_TRUE(preview.FindText("Ann", true));
  EXPECT_EQ(preview.CurrentPage(), 0);
  EXPECT_FALSE(preview.FindText("Zelda"));
  EXPECT_EQ(preview.CurrentPage(), 0);
  EXPECT_FALSE(preview.FindText(""));

  preview.SetZoom(1.0);
  auto* page = preview.findChild<QWidget*>(QStringLiteral("previewPage"));
  ASSERT_NE(page, nullptr);
  const int width = page->width();
  preview.SetZoom(2.0);
  EXPECT_NEAR(page->width(), 2 * width, 2);
  EXPECT_DOUBLE_EQ(preview.Zoom(), 2.0);
  preview.SetZoom(100);
  EXPECT_DOUBLE_EQ(preview.Zoom(), 5.0);
  auto* zoomBox = preview.findChild<QComboBox*>();
  ASSERT_NE(zoomBox, nullptr);
  EXPECT_EQ(zoomBox->currentText(), QStringLiteral("500 %"));
  preview.SetZoom(1.5);
  EXPECT_EQ(zoomBox->currentText(), QStringLiteral("150 %"));
  EXPECT_EQ(zoomBox->count(), 8);
  // Painting a page at any zoom goes through without a fault.
  preview.show();
  ProcessEvents();
  page->grab();
}

TEST_F(ReportPreviewTest, SavesThePagesAsPdf) {
  TfrmReportPreview preview(Report);
  const QString path = QDir::current().absoluteFilePath(QStringLiteral("preview_test.pdf"));
  QFile::remove(path);
  EXPECT_TRUE(preview.SaveAsPdf(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5).startsWith("%PDF"));
  file.close();
  QFile::remove(path);
}

TEST_F(ReportPreviewTest, ShowPreparedReportGoesThroughTheShowerTestsInstall) {
  int shown = 0;
  SetPreviewShower([&](TfrReport& report, QWidget*) {
    EXPECT_EQ(&report, &Report);
    ++shown;
  });
  ShowPreparedReport(Report, nullptr);
  SetPreviewShower({});
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace kestrova::app_tests
