// Preparing pages: which texts land on which page, breaks, visibility, page numbers, errors, and
// a randomized comparison of the page breaks with a plain model.
#include <gtest/gtest.h>

#include <random>

#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/io/file_system.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

// Templates given as short strings are loaded into a report over test data, prepared, and the
// resulting pages compared with expected texts, positions and error messages. The fixture holds
// one data set, one report and the date shared by a test; tests that need another number of
// players build their own report beside it. The randomized test writes a template and works out
// its page breaks by simple arithmetic from the same numbers, then compares the two page by page.
// Datasets must be registered before a report is prepared, since that is when the names in a
// template are looked up.
class PrepareTest : public ::testing::Test {
 protected:
  PrepareTest() {
    Report.AddDataSet(Data.frReport1);
    Report.AddDataSet(Data.frTeams);
    Report.AddDataSet(Data.frdStandings);
    // A fixed date makes [date] print "March 18, 2027" whatever day the tests run.
    Report.SetReportDate(QDate(2027, 3, 18));
  }

  // Loading comes first because preparing works on the template last loaded. The file name is only
  // a label, with no file read here; error messages start with it, as in "Bad.frf(3): ...".
  void Prepare(const std::string& text) {
    Report.LoadFromText(text, "Test.frf");
    Report.PrepareReport();
  }

  // Pages count from 0 here, while the printed [page] counts from 1. Lines and other shapes are
  // left out of the list, so tests that care about them count Objects instead.
  std::vector<QString> Texts(int page) const { return Report.Pages().at(page).Texts(); }

  // Declaration order matters: the constructor registers datasets of Data with Report, and Shapes
  // is built on Report. Members are destroyed in reverse, so Data outlives the report that reads
  // it.
  TReportData Data{TPoolOptions{.Players = 3}};
  TfrReport Report;
  TfrShapeObject Shapes{Report};
};

// The masterdata band has newpage, so three players give three pages. The title is printed on the
// first page only, the page header and footer on each, and the summary follows the last row. The
// footer's text comes last on its page, even after the summary, although its band is declared
// before it.
TEST_F(PrepareTest, ANewPagePerPlayerWithHeadersFootersAndPageNumbers) {
  Prepare(
      "page a4 portrait margins 10 10 10 10\n"
      "band pageheader height 10\n"
      "text 0 0 100 5 : Header [page]\n"
      "band title height 10\n"
      "text 0 0 100 5 : Title of [frTeams.\"Region1Name\"]\n"
      "band masterdata frReport1 height 20 newpage\n"
      "text 0 0 100 5 : [frReport1.\"PlayerName\"] picks [frReport1.\"r6g1\"]\n"
      "text 0 5 100 5 : Tie-break [frReport1.\"TieBreakPoints\"]\n"
      "band pagefooter height 10\n"
      "text 0 0 100 5 : Page [page] of [pages], [date]\n"
      "band summary height 10\n"
      "text 0 0 100 5 : The end\n");
  ASSERT_EQ(Report.PageCount(), 3);
  auto name = [](int p) { return QString::fromUtf8(AnsiToUtf8(TReportData::PlayerName(p))); };
  // Pick 63 is what the template prints through the field r6g1.
  auto champion = [](int p) { return QString::fromStdString(TeamName(TReportData::PickedTeam(p, 63))); };
  EXPECT_EQ(Texts(0), (std::vector<QString>{"Header 1", "Title of EastRegion", name(1) + " picks " + champion(1),
                                            "Tie-break 101", "Page 1 of 3, March 18, 2027"}));
  EXPECT_EQ(Texts(1), (std::vector<QString>{"Header 2", name(2) + " picks " + champion(2), "Tie-break 102",
                                            "Page 2 of 3, March 18, 2027"}));
  EXPECT_EQ(Texts(2), (std::vector<QString>{"Header 3", name(3) + " picks " + champion(3), "Tie-break 103",
                                            "The end", "Page 3 of 3, March 18, 2027"}));
  // Makes sure the second name really ends in a letter outside ASCII, so the comparison above also
  // covers the conversion of names to Unicode.
  EXPECT_TRUE(name(2).endsWith(QStringLiteral("Andr\u00e9")));
  // Positions: the header at the top margin, the title under it, the footer above the bottom margin.
  const TfrPreparedPage& first = Report.Pages()[0];
  EXPECT_DOUBLE_EQ(first.Width, 210);
  EXPECT_DOUBLE_EQ(first.Objects[0].Y, 10);
  EXPECT_DOUBLE_EQ(first.Objects[1].Y, 20);
  EXPECT_DOUBLE_EQ(first.Objects[2].Y, 30);
  EXPECT_DOUBLE_EQ(first.Objects[3].Y, 35);
  // A4 is 297 mm high: less the bottom margin of 10 and the footer's height of 10, the footer
  // starts at 277.
  EXPECT_DOUBLE_EQ(first.Objects[4].Y, 297 - 10 - 10);
  EXPECT_DOUBLE_EQ(first.Objects[0].X, 10);
  // The dataset stands where it stood before.
  EXPECT_EQ(Data.Report1->FieldByName("Id").AsInteger(), 1);
}

// The page count goes where the template says, as often as it says, and nowhere else: a character
// of the template's own is printed as it is, whatever it is.
TEST_F(PrepareTest, ThePageCountIsFilledInWhereverATextPrintsItAndNowhereElse) {
  // The bytes EE 80 80 are U+E000, a private use character that a program might pick as its own
  // placeholder for the page count. Here it belongs to the template and must survive, while each
  // [pages] becomes 3: the first page reads "33 of", that character, then "1/3".
  Prepare(
      "page a4 portrait\n"
      "band masterdata frReport1 height 20 newpage\n"
      "text 0 0 100 5 : [pages][pages] of \xEE\x80\x80 [page]/[pages]\n"
      "text 0 5 100 5 : \xEE\x80\x80[page]\n");
  ASSERT_EQ(Report.PageCount(), 3);
  for (int page = 0; page < 3; ++page) {
    const QString number = QString::number(page + 1);
    EXPECT_EQ(Texts(page), (std::vector<QString>{QStringLiteral("33 of \uE000 ") + number + QStringLiteral("/3"),
                                                 QStringLiteral("\uE000") + number}));
  }
}

// Each condition stands beside its negation, so one data set shows one text of a pair and hides
// the other. The condition on r0g1 tests a field that holds text: it shows "picked Team66" with
// the play-in and nothing without it.
TEST_F(PrepareTest, VisibilityFollowsABooleanFieldTextEqualityAndNegation) {
  struct TCase {
    bool PlayIn;
    std::vector<QString> Expected;
  };
  const std::string text =
      "band masterdata frReport1 height 30\n"
      "text 0 0 50 5 visible frReport1.\"PlayInActive\" : with play-in\n"
      "text 0 5 50 5 visible not frReport1.\"PlayInActive\" : without play-in\n"
      "text 0 10 50 5 visible frReport1.\"PITGameName\" = \"TeamText18\" : region 2\n"
      "text 0 15 50 5 visible not frReport1.\"PITGameName\" = \"TeamText18\" : not region 2\n"
      "text 0 20 50 5 visible frReport1.\"r0g1\" : picked [frReport1.\"r0g1\"]\n"
      "line 0 25 50 25 visible frReport1.\"PlayInActive\"\n";
  for (const TCase& c : {TCase{true, {"with play-in", "region 2", "picked Team66"}},
                         TCase{false, {"without play-in", "not region 2"}}}) {
    TReportData data(TPoolOptions{.Players = 1, .PlayIn = c.PlayIn});
    TfrReport report;
    TfrShapeObject shapes(report);
    report.AddDataSet(data.frReport1);
    report.LoadFromText(text, "Visible.frf");
    report.PrepareReport();
    ASSERT_EQ(report.PageCount(), 1);
    EXPECT_EQ(report.Pages()[0].Texts(), c.Expected);
    // The line has a condition too but no text, so it appears only in the object count: 3 texts
    // and 1 line with the play-in, 2 texts and no line without it.
    EXPECT_EQ(report.Pages()[0].Objects.size(), c.Expected.size() + (c.PlayIn ? 1 : 0));
  }
}

TEST_F(PrepareTest, RowsFlowOntoNewPagesWithTheColumnHeaderRepeated) {
  TReportData data(TPoolOptions{.Players = 25});
  TfrReport report;
  report.AddDataSet(data.frdStandings);
  // 100 mm of body: 10 for the title, 10 for the column header, then 8 rows of 10; 9 rows a page
  // after the first (the column header takes 10 of 100).
  report.LoadFromText(
      "page 100 120 margins 10 10 10 10\n"
      "band title height 10\ntext 0 0 80 5 : Standings\n"
      "band columnheader height 10\ntext 0 0 80 5 : Player Name\n"
      "band masterdata frdStandings height 10\ntext 0 0 80 5 : [frdStandings.\"PlayerName\"]\n"
      "band summary height 30\ntext 0 0 80 5 : Summary\n",
      "Flow.frf");
  report.PrepareReport();
  ASSERT_EQ(report.PageCount(), 4);  // 8 + 9 + 8 rows, then the summary on a page of its own
  EXPECT_EQ(report.Pages()[0].Texts().size(), 2u + 8u);
  EXPECT_EQ(report.Pages()[1].Texts().front(), QStringLiteral("Player Name"));
  EXPECT_EQ(report.Pages()[1].Texts().size(), 1u + 9u);
  // The column header and 8 rows take 90 of the 100 mm, so the summary of 30 mm does not fit below
  // them.
  EXPECT_EQ(report.Pages()[2].Texts().size(), 1u + 8u);
  // A page opened for the summary alone does not repeat the column header; only pages opened for a
  // row do.
  EXPECT_EQ(report.Pages()[3].Texts(), std::vector<QString>{"Summary"});
}

// With no rows the newpage band prints nothing, yet the report still has a blank page rather than
// none.
TEST_F(PrepareTest, AnEmptyDataSetStillGivesOnePage) {
  TReportData data(TPoolOptions{.Players = 0});
  TfrReport report;
  report.AddDataSet(data.frReport1);
  report.LoadFromText("band masterdata frReport1 height 20 newpage\ntext 0 0 9 5 : [frReport1.\"PlayerName\"]\n",
                      "Empty.frf");
  report.PrepareReport();
  ASSERT_EQ(report.PageCount(), 1);
  EXPECT_TRUE(report.Pages()[0].Objects.empty());
}

TEST_F(PrepareTest, UnknownDataSetsFieldsAndClosedDataSetsAreNamedWithTheLine) {
  struct TCase {
    const char* What;
    std::string Text;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"unknown dataset", "band title height 9\n\ntext 0 0 9 5 : [frNone.\"X\"]\n",
       "Bad.frf(3): no dataset named frNone"},
      {"unknown field", "band title height 9\ntext 0 0 9 5 : [frReport1.\"Nope\"]\n",
       "Bad.frf(2): the dataset frReport1 has no field \"Nope\""},
      {"unknown visibility field", "band title height 9\ntext 0 0 9 5 visible frTeams.\"Nope\" : x\n",
       "Bad.frf(2): the dataset frTeams has no field \"Nope\""},
      {"unknown master dataset", "band masterdata frNone height 9\n", "Bad.frf(1): no dataset named frNone"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Report.LoadFromText(c.Text, "Bad.frf");
    try {
      Report.PrepareReport();
      ADD_FAILURE() << "prepared";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
    // A failed preparation leaves no pages behind, neither half-made ones nor those of an earlier
    // case.
    EXPECT_EQ(Report.PageCount(), 0);
  }
  // Closes the table behind frdStandings. The fixture is built anew for each test, so other tests
  // still find it open.
  Data.Standings->Close();
  Report.LoadFromText("band masterdata frdStandings height 9\n", "Closed.frf");
  try {
    Report.PrepareReport();
    ADD_FAILURE() << "prepared";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Closed.frf(1): the dataset frdStandings is not open");
  }
}

// The dataset is moved to its second row first. Preparing must still print from the first row,
// giving 1, 2, 3, and then go back to row 2 rather than to the first or last.
TEST_F(PrepareTest, TheDataSetReturnsToItsRowAfterPreparing) {
  Data.Report1->First();
  Data.Report1->Next();
  Prepare("band masterdata frReport1 height 9\ntext 0 0 9 5 : [frReport1.\"Id\"]\n");
  EXPECT_EQ(Report.PageCount(), 1);
  EXPECT_EQ(Report.Pages()[0].Texts(), (std::vector<QString>{"1", "2", "3"}));
  EXPECT_EQ(Data.Report1->FieldByName("Id").AsInteger(), 2);
}

// The plain model: rows go on a page while they fit above the footer; a page that breaks
// repeats the column header; the summary follows the last row or starts a page.
TEST(PrepareRandom, PageBreaksMatchAPlainModel) {
  // The fixed seed repeats the same rounds on each run with the same standard library, so a
  // failing round can be run again. Adding or reordering draws changes the layouts of the later
  // rounds.
  std::mt19937 random(20270318);
  constexpr int Rounds = 60;
  // Rounds whose layout the report refuses, or the model cannot lay out, are passed over; the
  // comparison holds only if most rounds are compared.
  int compared = 0;
  for (int round = 0; round < Rounds; ++round) {
    const int players = std::uniform_int_distribution<int>(0, 40)(random);
    const int pageHeight = std::uniform_int_distribution<int>(80, 200)(random);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int margin = pick(0, 10);
    // Height 0 means the band is absent: about half the rounds leave out each optional band.
    const int header = pick(0, 1) ? pick(1, 10) : 0;
    const int title = pick(0, 1) ? pick(1, 10) : 0;
    const int column = pick(0, 1) ? pick(1, 10) : 0;
    const int row = pick(1, 15);
    const int footer = pick(0, 1) ? pick(1, 10) : 0;
    const int summary = pick(0, 1) ? pick(1, 20) : 0;
    const bool newPage = pick(0, 3) == 0;
    SCOPED_TRACE(testing::Message() << "round " << round);

    std::string text = "page 60 " + std::to_string(pageHeight) + " margins 5 " + std::to_string(margin) + " 5 " +
                       std::to_string(margin) + "\n";
    // Skips absent bands, so the template and the model agree on which bands exist. The text is 1
    // mm high to fit even the lowest band.
    auto band = [&](const char* kind, int height, const char* content) {
      if (height == 0) return;
      text += std::string("band ") + kind + " height " + std::to_string(height) + "\n";
      text += std::string("text 0 0 50 ") + std::to_string(std::min(height, 1)) + " : " + content + "\n";
    };
    band("pageheader", header, "H");
    band("title", title, "T");
    band("columnheader", column, "C");
    if (true) {
      text += "band masterdata frdStandings height " + std::to_string(row) + (newPage ? " newpage" : "") + "\n";
      text += "text 0 0 50 1 : R[frdStandings.\"PlayerId\"]\n";
    }
    band("pagefooter", footer, "F");
    band("summary", summary, "S");

    // The model.
    std::vector<std::vector<std::string>> pages;
    // The lowest position a band may reach. With a page of 100, a margin of 5 and a footer of 10
    // it is 85.
    const int limit = pageHeight - margin - footer;
    int top = 0;
    int bodyTop = 0;
    // Closes the page before with its footer, which is therefore the last text of a page, then
    // starts the next below the header. The first call has no page to close, and the last page
    // gets its footer after the summary.
    auto newModelPage = [&] {
      if (!pages.empty() && footer) pages.back().push_back("F");
      pages.emplace_back();
      top = margin;
      if (header) pages.back().push_back("H"), top += header;
      bodyTop = top;
    };
    // Breaks only when something already stands below the page header. A band that is first in the
    // body is placed even if too high, since a new page would give it no more room.
    auto placeOrBreak = [&](int height, const char* name) {
      if (top + height > limit && top > bodyTop) newModelPage();
      pages.back().push_back(name);
      top += height;
    };
    newModelPage();
    if (title) placeOrBreak(title, "T");
    if (column) placeOrBreak(column, "C");
    // With no players the loop is skipped, but the title, column header and summary are still
    // expected on the single page.
    for (int p = 1; p <= players; ++p) {
      // A row ending exactly at the limit stays: with a limit of 85 and rows of 15, a row at 70
      // fits and one at 71 breaks. With newpage the first row stays under the title, hence p > 1.
      if ((newPage && p > 1) || top + row > limit) {
        newModelPage();
        if (column) pages.back().push_back("C"), top += column;
      }
      pages.back().push_back("R" + std::to_string(p));
      top += row;
    }
    if (summary) placeOrBreak(summary, "S");
    if (footer) pages.back().push_back("F");

    TReportData data(TPoolOptions{.Players = players});
    TfrReport report;
    report.AddDataSet(data.frdStandings);
    try {
      report.LoadFromText(text, "Random.frf");
    } catch (const Exception&) {
      continue;  // bands taller than the page: refused, as the parsing tests show
    }
    // Heights that leave no room for one row after the headers would loop in the model too.
    if (header + column + row > pageHeight - 2 * margin - footer) continue;
    report.PrepareReport();
    ++compared;
    ASSERT_EQ(report.PageCount(), static_cast<int>(pages.size())) << text;
    for (int p = 0; p < report.PageCount(); ++p) {
      std::vector<std::string> texts;
      for (const QString& t : report.Pages()[p].Texts()) texts.push_back(t.toStdString());
      // Comparing the texts in order checks both the page a band lands on and its place among the
      // others. The template is printed on failure so the layout can be tried by itself.
      ASSERT_EQ(texts, pages[p]) << "page " << p + 1 << "\n" << text;
      for (const TfrPageObject& object : report.Pages()[p].Objects) {
        // Checks where each object starts, not where it ends; the small allowance absorbs rounding
        // of the positions.
        EXPECT_LE(object.Y, pageHeight - margin + 0.001);
      }
    }
  }
  // At least 45 of the 60 rounds must have been compared, or the test would pass by skipping.
  EXPECT_GE(compared, Rounds * 3 / 4);
}

}  // namespace
}  // namespace kestrova::report_tests

namespace kestrova::report_tests {
namespace {

// With the teams row deleted, a field prints as an empty text between the angle brackets, and as a
// condition it hides its text. Each control character becomes one blank, so the line break of two
// characters gives two blanks and the final tab leaves one at the end.
TEST_F(PrepareTest, AnEmptyTeamsTableGivesBlankTextsAndControlCharactersBecomeBlanks) {
  Data.Teams->First();
  Data.Teams->Delete();
  Data.Report1->First();
  Data.Report1->Edit();
  Data.Report1->FieldByName("PlayerName").SetAsString("Ann\r\nSmith\t");
  Data.Report1->Post();
  Prepare(
      "band title height 20\n"
      "text 0 0 90 5 : <[frTeams.\"Team1Name\"]>\n"
      "text 0 5 90 5 visible frTeams.\"Region1Name\" : shown\n"
      "text 0 10 90 5 : [frReport1.\"PlayerName\"]\n");
  EXPECT_EQ(Texts(0), (std::vector<QString>{"<>", "Ann  Smith "}));
}

// The export is tried before anything is prepared, then with a page but into a folder that does
// not exist. The last export writes the same page to an existing folder, which shows that the
// second failure came from the path and not from the page.
TEST_F(PrepareTest, APdfThatCannotBeWrittenRaisesAndNothingToWriteRaises) {
  EXPECT_THROW(Report.ExportPdf(TestFolder("pdf") + "/no/such/folder/out.pdf"), Exception);
  Prepare("band title height 9\ntext 0 0 9 5 : x\n");
  EXPECT_THROW(Report.ExportPdf(TestFolder("pdf") + "/no/such/folder/out.pdf"), Exception);
  const std::string good = TestFolder("pdf") + "/out.pdf";
  Report.ExportPdf(good);
  EXPECT_TRUE(FsExists(good));
}

}  // namespace
}  // namespace kestrova::report_tests
