// Reading templates: what is refused, with the file and line named, and what is kept.
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "app/report/fr_template.h"
#include "platform/base/exceptions.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

// Feeds small template texts to ParseTemplate and to TfrReport, and checks what is refused as well
// as what the parsed template holds. A refusal is an Exception whose message begins with the file
// name, the line in round brackets and a colon, so the tests compare that prefix and then a part
// or the whole of the rest. The parser tests need no report object. The TfrReport tests look at
// the state after a load, where a failed one must leave nothing behind from the load before it.
struct TBadTemplate {
  const char* What;
  const char* Text;
  int Line;
  const char* Reason;  // a part of the message
};

const TBadTemplate BadTemplates[] = {
    {"unknown keyword", "page letter\nbnad title height 5\n", 2, "unknown keyword \"bnad\""},
    {"object before a band", "page letter\ntext 0 0 10 5 : x\n", 2, "before the first band"},
    {"unknown option", "band title height 10\n\ntext 0 0 10 5 bolt : x\n", 3, "unknown setting \"bolt\""},
    {"text without content", "band title height 10\ntext 0 0 10 5 bold\n", 2, "ends with \": \""},
    {"band without height", "band title\n", 1, "needs a height"},
    {"second band of a kind", "band title height 5\nband summary height 5\nband title height 5\n", 3,
     "a second title band"},
    {"object outside its band", "page a4 margins 10 10 10 10\nband title height 10\ntext 180 0 20 5 : x\n", 3,
     "does not fit in its band"},
    {"object below its band", "band title height 10\ntext 0 8 20 5 : x\n", 2, "does not fit"},
    {"open quote", "report \"Title\nband title height 5\n", 1, "not closed"},
    {"not a number", "band title height 1x\n", 1, "\"1x\" is not a number"},
    {"negative number", "band title height -3\n", 1, "out of range"},
    {"master data without dataset", "band masterdata height 5\n", 1, "names its dataset"},
    {"bad field in visible", "band title height 9\ntext 0 0 9 5 visible frReport1.PlayerName : x\n", 2,
     "is not a field"},
    {"equality without text", "band title height 9\ntext 0 0 9 5 visible a.\"b\" = x : x\n", 2, "quoted text"},
    {"no bands", "page letter\n# nothing else\n", 2, "no bands"},
    {"margins leave no room", "page a4 margins 100 10 100 10\n", 1, "no room"},
    {"page after the bands", "band title height 5\npage a4\n", 2, "before the bands"},
    {"band taller than the page", "page a4 margins 10 10 10 10\nband title height 290\n", 2, "taller than the page"},
    {"header and footer leave no room for the data",
     "page letter\nband pageheader height 200\nband pagefooter height 200\nband masterdata a height 5\n", 4,
     "page header and page footer leave no room"},
    {"data band before the header and footer that crowd it out",
     "page letter\nband masterdata a height 5\nband pageheader height 200\nband pagefooter height 200\n", 2,
     "leave no room"},
    {"column header and data together too tall",
     "page letter\nband pageheader height 100\nband columnheader height 100\nband masterdata a height 60\n", 4,
     "column header leave no room"},
    {"title between header and footer", "band pageheader height 130\nband title height 130\n", 2, "leave no room"},
    {"summary between header and footer", "band pagefooter height 250\nband summary height 10\n", 2,
     "leave no room"},
    {"header and footer overlapping with no band between them",
     "page letter margins 12 12 12 12\nband pageheader height 200\ntext 0 0 50 5 : Head\n"
     "band pagefooter height 200\ntext 0 0 50 5 : Page [page]\n",
     4, "page header and page footer together are taller"},
    {"footer before the header that overlaps it", "band pagefooter height 130\nband pageheader height 130\n", 2,
     "together are taller"},
    {"font size", "font 1\nband title height 5\n", 1, "font size"},
    {"colon on a line", "band title height 5\nline 0 0 5 5 : x\n", 2, "only a text object"},
    {"line width", "band title height 5\nline 0 0 5 5 width 0\n", 2, "line width"},
    {"newpage on a title", "band title height 5 newpage\n", 1, "unknown band setting"},
    {"empty keyword", "band title height 5\n : x\n", 2, "begins with a keyword"},
};

TEST(FrTemplate, RefusesBadTemplatesNamingTheFileAndLine) {
  for (const TBadTemplate& bad : BadTemplates) {
    // Puts the row's name into the output of a failed check, since all rows share the same lines
    // of code.
    SCOPED_TRACE(bad.What);
    try {
      ParseTemplate(bad.Text, "My.frf");
      // Reached when ParseTemplate did not throw. It records a failure without ending the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& error) {
      const std::string prefix = "My.frf(" + std::to_string(bad.Line) + "): ";
      // With a start position of 0, rfind can match at the very beginning or not at all, so this
      // is a "begins with" test.
      EXPECT_EQ(error.Message().rfind(prefix, 0), 0u) << error.Message();
      EXPECT_NE(error.Message().find(bad.Reason), std::string::npos) << error.Message();
    }
  }
}

// The title is measured apart from the column header and the data: 100 + 59.4 + 100 is 259.4,
// while all five bands together would come to 318.8 and could not fit. A check that refused an
// exact fit would fail here.
TEST(FrTemplate, BandsThatFillTheRoomBetweenHeaderAndFooterExactlyAreTaken) {
  // Letter with 10 mm margins leaves 259.4 mm; header, column header, data and footer fill it.
  EXPECT_NO_THROW(ParseTemplate("page letter\nband pageheader height 100\nband columnheader height 50\n"
                                "band masterdata a height 9.4\nband pagefooter height 100\nband title height 59.4\n",
                                "My.frf"));
  // With no band between them, header and footer may still use up the whole height, 2 x 129.7 =
  // 259.4. The table above has the refused neighbour, 2 x 130 = 260.
  EXPECT_NO_THROW(ParseTemplate("page letter\nband pageheader height 129.7\nband pagefooter height 129.7\n", "My.frf"));
}

// A word quoted in a refusal is cut to its first 60 characters, however long the line is.
TEST(FrTemplate, RefusalQuotesABoundedPartOfTheLine) {
  const std::string longWord(100000, 'w');
  const std::string quoted = "\"" + std::string(60, 'w') + "...\"";
  // The overlong word stands in turn as the keyword, the kind of band, the number and the band
  // setting, because each of these is quoted by a refusal of its own.
  for (const std::string& text : {longWord + " 1\n", "band " + longWord + " height 5\n",
                                  "band title height " + std::string(100000, '1') + "x\n",
                                  "band title height 5 " + longWord + "\n"}) {
    try {
      ParseTemplate(text, "My.frf");
      ADD_FAILURE() << "accepted";
    } catch (const Exception& error) {
      // The output of a failed check is cut to 100 characters, or a message that did hold the
      // whole word would flood the log.
      EXPECT_EQ(error.Message().rfind("My.frf(1): ", 0), 0u) << error.Message().substr(0, 100);
      // The prefix takes 11 characters and the cut word with its dots and quotes 65, which leaves
      // over 100 for the wording.
      EXPECT_LT(error.Message().size(), 200u) << error.Message().substr(0, 100);
    }
  }
  // Checks the exact form of the cut. It needs no failure for an accepted text, as the loop above
  // has already run this one.
  try {
    ParseTemplate(longWord + " 1\n", "My.frf");
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find(quoted), std::string::npos) << error.Message().substr(0, 100);
  }
}

TEST(FrTemplate, ReadsPageBandsObjectsAndFieldReferences) {
  const std::string text =
      "# a comment\r\n"
      "report \"Standings\"\r\n"
      "page letter landscape margins 5 6 7 8\r\n"
      "font 8 \"DejaVu Sans\"\r\n"
      "band masterdata frdStandings height 6 newpage\r\n"
      "  text 0 0 50 5 size 12 bold right frame visible not frdStandings.\"Flag\" = \"Y\" : "
      "Name: [frdStandings.\"PlayerName\"] p[page]/[pages] [date] [bad [x.y] [a.\"b\"]\r\n"
      "  line 0 5 100 5 width 0.5\r\n"
      "  rect 1 1 10 4\r\n";
  const std::unique_ptr<TfrTemplate> tmpl = ParseTemplate(text, "T.frf");
  EXPECT_EQ(tmpl->Title, QStringLiteral("Standings"));
  EXPECT_TRUE(tmpl->Landscape);
  // Letter is 215.9 mm wide and 279.4 mm high; landscape swaps the two.
  EXPECT_DOUBLE_EQ(tmpl->PageWidth, 279.4);
  EXPECT_DOUBLE_EQ(tmpl->PageHeight, 215.9);
  EXPECT_DOUBLE_EQ(tmpl->MarginLeft, 5);
  EXPECT_DOUBLE_EQ(tmpl->MarginBottom, 8);
  EXPECT_EQ(tmpl->FontFamily, QStringLiteral("DejaVu Sans"));
  // An ASSERT, not an EXPECT: the test has to stop before it indexes a band that is not there.
  ASSERT_EQ(tmpl->Bands.size(), 1u);
  const TfrBand& band = tmpl->Bands[0];
  EXPECT_EQ(band.Kind, TfrBandKind::MasterData);
  EXPECT_EQ(band.DataSet, "frdStandings");
  EXPECT_TRUE(band.NewPagePerRow);
  ASSERT_EQ(band.Objects.size(), 3u);
  const TfrTemplateObject& text0 = band.Objects[0];
  EXPECT_EQ(text0.Line, 6);
  // The object's own size 12 wins over the 8 of the font line.
  EXPECT_DOUBLE_EQ(text0.Shape.FontSize, 12);
  EXPECT_TRUE(text0.Shape.Bold);
  EXPECT_TRUE(text0.Shape.Frame);
  EXPECT_EQ(text0.Shape.Align, TfrHAlign::Right);
  // The condition is taken apart into four things: that there is one, the "not", the field, and
  // the text it is compared with.
  EXPECT_TRUE(text0.Visibility.Bound);
  EXPECT_TRUE(text0.Visibility.Negated);
  EXPECT_EQ(text0.Visibility.Field.DataSet, "frdStandings");
  EXPECT_EQ(text0.Visibility.Field.Field, "Flag");
  EXPECT_EQ(text0.Visibility.EqualsText, std::optional<std::string>("Y"));
  using K = TfrTextPart::Kind;
  std::vector<K> kinds;
  for (const TfrTextPart& part : text0.Parts) kinds.push_back(part.PartKind);
  // A bracket becomes a part of its own when it holds page, pages, date or a dataset with a quoted
  // field name. The texts between them, even a single "/" or space, are fixed parts, which makes
  // ten here.
  EXPECT_EQ(kinds, (std::vector<K>{K::Fixed, K::Field, K::Fixed, K::PageNumber, K::Fixed, K::PageCount, K::Fixed,
                                   K::Date, K::Fixed, K::Field}));
  EXPECT_EQ(text0.Parts[1].Field.Field, "PlayerName");
  // An unclosed "[bad" and the unquoted [x.y] are no references, so they stay as written and join
  // the fixed text around them.
  EXPECT_EQ(text0.Parts[8].Fixed, QStringLiteral(" [bad [x.y] "));
  EXPECT_EQ(text0.Parts[9].Field.DataSet, "a");
  EXPECT_DOUBLE_EQ(band.Objects[0].Shape.FontSize, 12);
  EXPECT_DOUBLE_EQ(band.Objects[1].Shape.Width, 100);
  EXPECT_DOUBLE_EQ(band.Objects[1].Shape.LineWidth, 0.5);
  // The line object comes before the rectangle, so its line is the one given.
  EXPECT_EQ(tmpl->FirstShapeLine(), 7);
}

TEST(FrTemplate, ObjectsTakeTheDefaultFontSize) {
  const auto tmpl = ParseTemplate("font 7\nband title height 9\ntext 0 0 9 5 : x\n", "T.frf");
  EXPECT_DOUBLE_EQ(tmpl->Bands[0].Objects[0].Shape.FontSize, 7);
}

TEST(FrReport, LinesAndRectanglesNeedTheShapeObject) {
  TfrReport report;
  const std::string text = "band title height 9\ntext 0 0 9 5 : x\nrect 0 0 9 5\n";
  try {
    report.LoadFromText(text, "Shapes.frf");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Shapes.frf(3): lines and rectangles need the report's shape object");
  }
  EXPECT_FALSE(report.Loaded());
  {
    // Shapes are available to the report for as long as this object lives. The inner block ends
    // its life before the last check.
    TfrShapeObject shapes(report);
    report.LoadFromText(text, "Shapes.frf");
    EXPECT_TRUE(report.Loaded());
  }
  EXPECT_FALSE(report.ShapesAvailable());
}

TEST(FrReport, AMissingTemplateLeavesNothingLoadedSoNoOtherReportIsShown) {
  const std::string folder = TestFolder("missing");
  const std::string good = folder + "/Good.frf";
  // The temporary stream is destroyed at the end of the statement, which writes out and closes the
  // file before it is loaded.
  std::ofstream(good) << "band title height 9\ntext 0 0 90 5 : The other report\n";
  TfrReport report;
  ASSERT_TRUE(report.LoadFromFile(good));
  EXPECT_EQ(report.FileName(), good);
  report.PrepareReport();
  EXPECT_EQ(report.PageCount(), 1);

  // A file that cannot be found gives false and no exception, yet it still drops the template and
  // the pages of the load before.
  EXPECT_FALSE(report.LoadFromFile(folder + "/Missing.frf"));
  EXPECT_FALSE(report.Loaded());
  EXPECT_EQ(report.PageCount(), 0);
  EXPECT_THROW(report.PrepareReport(), Exception);
  EXPECT_EQ(report.PageCount(), 0);
  // A folder of that name is no template either.
  EXPECT_FALSE(report.LoadFromFile(folder));
}

TEST(FrReport, ABrokenTemplateFileRaisesWithItsNameAndLineAndLeavesNothingLoaded) {
  const std::string folder = TestFolder("broken");
  const std::string good = folder + "/Good.frf";
  const std::string bad = folder + "/Bad.frf";
  std::ofstream(good) << "band title height 9\ntext 0 0 90 5 : Good\n";
  std::ofstream(bad) << "band title height 9\n\n\ntext 0 0 90 5 wobble : Bad\n";
  TfrReport report;
  ASSERT_TRUE(report.LoadFromFile(good));
  try {
    report.LoadFromFile(bad);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), bad + "(4): unknown setting \"wobble\" for a text");
  }
  EXPECT_FALSE(report.Loaded());
  EXPECT_THROW(report.PrepareReport(), Exception);
}

TEST(FrReport, FindsDataSetsByTheirNames) {
  TfrReport report;
  TfrDBDataSet a("frReport1", nullptr);
  TfrDBDataSet b("frTeams", nullptr);
  report.AddDataSet(a);
  report.AddDataSet(b);
  // Registering the same dataset twice must not leave a second entry: after one RemoveDataSet the
  // name is no longer found.
  report.AddDataSet(a);
  EXPECT_EQ(report.FindDataSet("frTeams"), &b);
  EXPECT_EQ(report.FindDataSet("frReport1"), &a);
  // The lookup tells upper from lower case.
  EXPECT_EQ(report.FindDataSet("frreport1"), nullptr);
  report.RemoveDataSet(a);
  EXPECT_EQ(report.FindDataSet("frReport1"), nullptr);
}

}  // namespace
}  // namespace kestrova::report_tests
