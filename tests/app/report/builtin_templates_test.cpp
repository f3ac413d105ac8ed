// The six built-in templates: written only where missing, prepared over a pool, and rendered to
// PDF (and printed) whose text is read back through pdftotext.
#include <QFile>
#include <QPrinter>

#include <gtest/gtest.h>

#include <fstream>

#include "app/report/builtin_templates.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/io/file_system.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

TEST(BuiltInTemplates, AllSixAreThereAndRead) {
  ASSERT_EQ(BuiltInTemplateNames().size(), 6u);
  for (const std::string& name : BuiltInTemplateNames()) {
    SCOPED_TRACE(name);
    const std::string text = BuiltInTemplateText(name);
    ASSERT_FALSE(text.empty());
    TfrReport report;
    // Tied to the report before the template is read, in the same order as in the other tests here
    // that load a built-in template.
    TfrShapeObject shapes(report);
    // The name given along with the text is what a refusal puts before the line number, as in
    // "Test.frf(3)".
    EXPECT_NO_THROW(report.LoadFromText(text, name));
  }
  // An unknown name gives an empty text, not an exception, and the lookup minds upper and lower
  // case: "kvpicks.frf" does not find KVPicks.frf.
  EXPECT_TRUE(BuiltInTemplateText("Other.frf").empty());
  EXPECT_TRUE(BuiltInTemplateText("kvpicks.frf").empty());
}

TEST(BuiltInTemplates, OnlyMissingFilesAreWrittenAndAUsersOwnTemplateIsKept) {
  const std::string folder = TestFolder("write");
  const std::string mine = "# my own\nband title height 9\ntext 0 0 90 5 : My own picks\n";
  // Put there before the first call, under the name of a built-in template but with other content,
  // so that an overwrite would show.
  std::ofstream(folder + "/KVPicks.frf", std::ios::binary) << mine;
  // The result counts the files written: six templates less the one already there. The second call
  // below finds all six and returns 0.
  EXPECT_EQ(WriteMissingTemplates(folder), 5);
  EXPECT_EQ(ReadFile(folder + "/KVPicks.frf"), mine);
  for (const std::string& name : BuiltInTemplateNames()) {
    if (name != "KVPicks.frf") {
      EXPECT_EQ(ReadFile(folder + "/" + name), BuiltInTemplateText(name)) << name;
    }
  }
  EXPECT_EQ(WriteMissingTemplates(folder), 0);
  // True means that the file is there afterwards, not that this call wrote it: the user's own text
  // is unchanged.
  EXPECT_TRUE(WriteMissingTemplate("KVPicks.frf", folder));
  EXPECT_EQ(ReadFile(folder + "/KVPicks.frf"), mine);
  EXPECT_FALSE(WriteMissingTemplate("Other.frf", folder));
  EXPECT_FALSE(FsExists(folder + "/Other.frf"));

  // The user's own template is what the report uses.
  TfrReport report;
  ASSERT_TRUE(report.LoadFromFile(folder + "/KVPicks.frf"));
  report.PrepareReport();
  // The page holds exactly the one text of the user's template, so nothing of the built-in picks
  // page was mixed in.
  EXPECT_EQ(report.Pages().at(0).Texts(), std::vector<QString>{"My own picks"});
}

TEST(BuiltInTemplates, AFailedWriteLeavesNoFileBehind) {
  const std::string folder = TestFolder("write_fails");
  FsInjectFault(TFsFaultOperation::Write, 1, ENOSPC);
  EXPECT_FALSE(WriteMissingTemplate("KVStandings.frf", folder));
  // Cleared at once, as this test has no fixture to do it and the retry at the end has to be able
  // to write.
  FsClearFaults();
  std::vector<TFsDirEntry> entries;
  ASSERT_EQ(FsListDirectory(folder, entries), 0);
  for (const TFsDirEntry& entry : entries) {
    // The listing may include the folder's own entries "." and "..", so it is not simply expected
    // to be empty.
    EXPECT_TRUE(entry.Name == "." || entry.Name == "..") << entry.Name;
  }
  // A partial file left by the failure would count as present, and this call would then keep it
  // for good instead of writing the template.
  EXPECT_TRUE(WriteMissingTemplate("KVStandings.frf", folder));
}

struct TRenderCase {
  const char* Template;
  TPoolOptions Pool;
  // Picks templates make a page for each player, so 3 players give 3 pages; the bracket templates
  // give 1 page here for 2 players as well as for 1.
  int Pages;
  std::vector<QString> Present;
  // Texts that would show that the wrong variant was rendered, such as the play-in lines in a pool
  // without a play-in game.
  std::vector<QString> Absent;
};

class BuiltInRendering : public ::testing::TestWithParam<TRenderCase> {};

TEST_P(BuiltInRendering, PreparesAndWritesAPdfWithTheTexts) {
  const TRenderCase& c = GetParam();
  TReportData data(c.Pool);
  TfrReport report;
  TfrShapeObject shapes(report);
  report.AddDataSet(data.frReport1);
  report.AddDataSet(data.frTeams);
  report.AddDataSet(data.frdStandings);
  // A fixed date, because the bracket page prints it: the case for KVBracket.frf looks for "March
  // 18, 2027" and would otherwise depend on the day of the run.
  report.SetReportDate(QDate(2027, 3, 18));
  report.LoadFromText(BuiltInTemplateText(c.Template), c.Template);
  report.PrepareReport();
  ASSERT_EQ(report.PageCount(), c.Pages);

  const std::string folder = TestFolder(std::string("render_") + c.Template);
  const std::string pdf = folder + "/report.pdf";
  report.ExportPdf(pdf);
  ASSERT_TRUE(FsExists(pdf));
  const std::optional<QString> text = PdfText(pdf);
  // Skipping comes after the page count and the file's existence have been checked, so those hold
  // even on a machine without the tool.
  if (!text) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils); the PDF's text is not checked";
  ASSERT_FALSE(text->isEmpty());
  // pdftotext ends each page with a form feed, so their number is the number of pages in the PDF
  // itself, not just in the prepared report.
  EXPECT_EQ(text->count(QChar('\f')), c.Pages);
  for (const QString& present : c.Present) EXPECT_TRUE(text->contains(present)) << present.toStdString();
  for (const QString& absent : c.Absent) EXPECT_FALSE(text->contains(absent)) << absent.toStdString();
}

// The pool's names are single-byte text and have to pass through UTF-8 to become a QString that
// can be compared with the text of the PDF.
QString Player(int p) { return QString::fromUtf8(AnsiToUtf8(TReportData::PlayerName(p))); }

INSTANTIATE_TEST_SUITE_P(
    SixTemplates, BuiltInRendering,
    ::testing::Values(
        TRenderCase{"KVBracket.frf",
                    {.Players = 2, .ResultsRow = true},
                    1,
                    {"Office Pool 2027", "EastRegion", "MidwestRegion", "Team01", "Team64", "Abcdefghijklmnopqrs7",
                     "Team18", "CHAMPION", "Name:", "Tie-break", "March 18, 2027"},
                    {"Play-In Game", "RESULTS", "Team65"}},
        TRenderCase{"KVBracketN.frf",
                    {.Players = 1, .PlayIn = true, .PlayInRegion = 3, .ResultsRow = true},
                    1,
                    {"Team01", "Team66", "Play-In Game: Team65 vs. Team66", "16 seed in the SouthRegion",
                     "Play-in winner"},
                    {"Team34"}},
        TRenderCase{"KVPicks.frf",
                    {.Players = 3},
                    3,
                    {"Player: " + Player(1), "Player: " + Player(2), "Player: " + Player(3),
                     "Tie-break points: 101", "Tie-break points: 103", "Page 3 of 3", "CHAMPION"},
                    {"Play-In Game", "Play-in pick"}},
        TRenderCase{"KVPicksN.frf",
                    {.Players = 2, .PlayIn = true, .PlayInRegion = 2},
                    2,
                    {"Play-In Game: Team65 vs. Team66", "16 seed in the WestRegion", "Play-in pick: Team66",
                     "Player: " + Player(2)},
                    {}},
        TRenderCase{"KVStandings.frf",
                    {.Players = 70},
                    2,
                    {"Current Standings", "Player Name", "Round 1", "Round 4", "SemiFinals", "Final", "TOTAL",
                     "POSSIBLE", Player(1), Player(70), "Page 2 of 2", "1308"},
                    {"Play-In"}},
        TRenderCase{"KVStandings2.frf",
                    {.Players = 3},
                    1,
                    {"Play-In", "Round 1", "POSSIBLE", Player(2), "1301", "Page 1 of 1"},
                    {}}),
    [](const ::testing::TestParamInfo<TRenderCase>& info) {
      std::string name = info.param.Template;
      // Cuts the name at the dot, which GoogleTest does not accept in a test name: "KVPicksN.frf"
      // becomes "KVPicksN".
      return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace kestrova::report_tests

namespace kestrova::report_tests {
namespace {

TEST(ReportPrinting, PrintsTheChosenPagesOnAPrinter) {
  TReportData data(TPoolOptions{.Players = 4});
  TfrReport report;
  TfrShapeObject shapes(report);
  report.AddDataSet(data.frReport1);
  report.AddDataSet(data.frTeams);
  report.LoadFromText(BuiltInTemplateText("KVPicks.frf"), "KVPicks.frf");
  report.PrepareReport();
  ASSERT_EQ(report.PageCount(), 4);
  const std::string path = TestFolder("print") + "/printed.pdf";
  QPrinter printer(QPrinter::HighResolution);
  // With this format the printer object writes to the file named below, so the printing path runs
  // without a real printer and its output can be read back.
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path));
  // Pages are counted from 1 and both ends are included: 2 to 3 of the 4 prints two pages, those
  // of players 2 and 3, so players 1 and 4 must be missing from the text.
  report.Print(printer, 2, 3);
  const std::optional<QString> text = PdfText(path);
  if (!text) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils); the printed text is not checked";
  EXPECT_EQ(text->count(QChar('\f')), 2);
  EXPECT_FALSE(text->contains("Player: " + QString::fromUtf8(AnsiToUtf8(TReportData::PlayerName(1)))));
  EXPECT_TRUE(text->contains("Player: " + QString::fromUtf8(AnsiToUtf8(TReportData::PlayerName(2)))));
  EXPECT_TRUE(text->contains("Player: Player 0003 Name"));
  EXPECT_FALSE(text->contains("Player: Player 0004 Name"));
  // A printed page keeps its number within the whole report; it is not renumbered to "Page 1 of 2"
  // for the part that was chosen.
  EXPECT_TRUE(text->contains("Page 2 of 4"));
}

}  // namespace
}  // namespace kestrova::report_tests
