// Prepared reports kept as files: saving and loading gives the very pages that were prepared, and
// a file that is cut short, damaged or something else entirely is refused, leaving the report as
// it was.
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "app/report/builtin_templates.h"
#include "app/report/fr_prepared_report.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

// Binary mode writes the bytes as given, with no newline translation, so a deliberately damaged
// file reaches the loader exactly as the test built it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every value that is drawn compared exactly: a page loaded must paint as the page saved.
void ExpectSamePages(const std::vector<TfrPreparedPage>& actual, const std::vector<TfrPreparedPage>& expected) {
  // A failed ASSERT returns from this helper only, so the caller runs on. It has to come first,
  // because the loop indexes actual by the positions of expected.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t p = 0; p < expected.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const TfrPreparedPage& a = actual[p];
    const TfrPreparedPage& e = expected[p];
    // EXPECT_EQ on doubles asks for equality to the last bit, with no tolerance, so a writer that
    // rounded its numbers would fail here.
    EXPECT_EQ(a.Width, e.Width);
    EXPECT_EQ(a.Height, e.Height);
    EXPECT_EQ(a.Landscape, e.Landscape);
    EXPECT_EQ(a.FontFamily, e.FontFamily);
    // This guards the indexing below: with fewer objects in the loaded page, a.Objects[i] would
    // run past its end.
    ASSERT_EQ(a.Objects.size(), e.Objects.size());
    for (size_t i = 0; i < e.Objects.size(); ++i) {
      const TfrPageObject& x = a.Objects[i];
      const TfrPageObject& y = e.Objects[i];
      SCOPED_TRACE("object " + std::to_string(i) + " " + y.Text.toStdString());
      EXPECT_EQ(x.Kind, y.Kind);
      EXPECT_EQ(x.X, y.X);
      EXPECT_EQ(x.Y, y.Y);
      EXPECT_EQ(x.Width, y.Width);
      EXPECT_EQ(x.Height, y.Height);
      EXPECT_EQ(x.LineWidth, y.LineWidth);
      if (y.Kind != TfrObjectKind::Text) continue;  // the rest is drawn for texts only
      EXPECT_EQ(x.Text, y.Text);
      EXPECT_EQ(x.FontSize, y.FontSize);
      EXPECT_EQ(x.Bold, y.Bold);
      EXPECT_EQ(x.Align, y.Align);
      EXPECT_EQ(x.Frame, y.Frame);
    }
  }
}

// The parameter is the file name of a built-in template, so each template gets its own round trip.
class PreparedReportFile : public ::testing::TestWithParam<std::string> {};

TEST_P(PreparedReportFile, SavedThenLoadedGivesTheSamePages) {
  TReportData data({.Players = 3, .PlayIn = true});
  TfrReport report;
  TfrShapeObject shapes(report);
  PrepareBuiltIn(report, data, GetParam());
  // Two reports without pages would compare as equal, so the test insists on having something to
  // compare.
  ASSERT_GT(report.PageCount(), 0);

  const std::string path = TestFolder("prepared_" + GetParam()) + "/saved.frp";
  report.SavePreparedReport(path);
  // This report gets no template, no data and no TfrShapeObject, so whatever it shows can only
  // have come from the file.
  TfrReport loaded;
  loaded.LoadPreparedReport(path);
  ExpectSamePages(loaded.Pages(), report.Pages());
  EXPECT_EQ(loaded.Title(), report.Title());
  EXPECT_EQ(loaded.FileName(), path);
  EXPECT_FALSE(loaded.Loaded());  // no template: the pages stand for themselves
  // Saved again, the file is the same to the byte.
  loaded.SavePreparedReport(path + "2");
  EXPECT_EQ(ReadFile(path + "2"), ReadFile(path));
}

INSTANTIATE_TEST_SUITE_P(BuiltInTemplates, PreparedReportFile, ::testing::ValuesIn(BuiltInTemplateNames()),
                         [](const auto& info) {
                           // A test name may hold only letters, digits and underscores, so the
                           // name is cut at its first dot: KVPicks.frf becomes KVPicks. A name
                           // without a dot is kept whole, since find then gives npos.
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// The report is built by hand and goes through a string instead of a file, which allows values
// that a real template would hardly produce.
TEST(PreparedReportText, AnyTextAndNumberReadsBackAsItWas) {
  TfrPreparedReport report;
  report.Title = QStringLiteral("Pool \"2027\" \\ final");
  TfrPreparedPage page;
  page.Width = 279.4;
  page.Height = 215.9;
  page.Landscape = true;
  page.FontFamily = QStringLiteral("DejaVu Sans Condensed");
  // Each text strains the quoting in its own way: blanks that trimming would lose, quotes and a
  // colon, a literal \x41 that must not come back as A, characters of two, three and four UTF-8
  // bytes, control characters that would break the line, and an empty text.
  const QString texts[] = {QStringLiteral("   "),
                           QStringLiteral(" lead and trail "),
                           QStringLiteral("a \"quoted\" name: x"),
                           QStringLiteral("back\\slash \\x41"),
                           QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8F\x80"),
                           QStringLiteral("tab\tline\nreturn\r\x01\x7F end"),
                           QString()};
  // The position changes with each text, 0.1, 0.3000001, 0.9000004 and so on, to give long binary
  // fractions that survive only when written with enough digits.
  double x = 0.1;
  for (const QString& text : texts) {
    TfrPageObject object;
    object.Text = text;
    object.X = x;
    object.Y = 1.0 / 3.0;
    object.Width = 27.5;
    object.Height = 4.35;
    object.FontSize = 6.5;
    // Both values occur: the three blanks have an odd length and are not bold, while " lead and
    // trail " has 16 characters and is.
    object.Bold = text.size() % 2 == 0;
    object.Align = TfrHAlign::Right;
    object.Frame = true;
    page.Objects.push_back(object);
    x = x * 3 + 1e-7;
  }
  TfrPageObject line;
  line.Kind = TfrObjectKind::Line;
  line.X = 8;
  line.Y = 17.75;
  // A line may run backwards, so its negative width has to survive. A rectangle with a negative
  // width is refused, as the NegativeWidth case shows.
  line.Width = -3.125;
  line.Height = 0;
  line.LineWidth = 0.2;
  page.Objects.push_back(line);
  TfrPageObject rect = line;
  rect.Kind = TfrObjectKind::Rectangle;
  rect.Width = 12;
  // This is the double next above 0.3. Written with fewer than 17 significant digits it would read
  // back as 0.3.
  rect.Height = 0.30000000000000004;
  page.Objects.push_back(rect);
  // The second page starts as a copy and is then stripped, which covers a page with no objects and
  // an empty font name next to a full one.
  report.Pages = {page, page};
  report.Pages[1].Objects.clear();
  report.Pages[1].Landscape = false;
  report.Pages[1].FontFamily.clear();

  const std::string text = WritePreparedReport(report);
  const TfrPreparedReport back = ReadPreparedReport(text, "Round.frp");
  EXPECT_EQ(back.Title, report.Title);
  ExpectSamePages(back.Pages, report.Pages);
  // One line a page and an object, with the first line, the title and the end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 2 + static_cast<long>(page.Objects.size()));
}

// A saved report of two pages, as the preview would write it.
std::string SavedReport() {
  // Fields not set here keep their defaults, and the damaged cases search the output for them, as
  // in "page 210", "size 10", " left " and " width 0.25". A change of default therefore means
  // changing those cases too.
  TfrPreparedReport report;
  report.Title = QStringLiteral("Standings");
  for (int p = 1; p <= 2; ++p) {
    TfrPreparedPage page;
    TfrPageObject text;
    text.X = 10;
    text.Y = 10 * p;
    text.Width = 60;
    text.Height = 5;
    text.Text = QStringLiteral("Page %1").arg(p);
    page.Objects.push_back(text);
    // The rectangle takes over the place of the text, so page 1 yields the "rect 10 10 60" that
    // the NegativeWidth case looks for.
    TfrPageObject frame = text;
    frame.Kind = TfrObjectKind::Rectangle;
    frame.Text.clear();
    page.Objects.push_back(frame);
    report.Pages.push_back(page);
  }
  return WritePreparedReport(report);
}

TEST(PreparedReportText, EveryFileCutShortIsRefused) {
  const std::string whole = SavedReport();
  ASSERT_NO_THROW(ReadPreparedReport(whole, "Whole.frp"));
  // The longest cut drops only the last byte, the newline after the end line, so even a file
  // complete but for that newline must be refused.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut after " + std::to_string(length) + " bytes");
    try {
      ReadPreparedReport(whole.substr(0, length), "Cut.frp");
      ADD_FAILURE() << "read";
    } catch (const Exception& error) {
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message opens with the file name and a bracket.
      EXPECT_EQ(error.Message().rfind("Cut.frp(", 0), 0u) << error.Message();
    }
  }
}

// Name becomes part of the test name, so it must be unique and hold only letters and digits. Text
// is the whole content of the file.
struct TDamagedCase {
  const char* Name;
  std::string Text;
  const char* Reason;  // a part of the message
};

class DamagedPreparedReport : public ::testing::TestWithParam<TDamagedCase> {};

TEST_P(DamagedPreparedReport, IsRefusedWithTheLineAndTheReason) {
  const TDamagedCase& c = GetParam();
  try {
    ReadPreparedReport(c.Text, "Bad.frp");
    FAIL() << "read";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message().rfind("Bad.frp(", 0), 0u) << error.Message();
    EXPECT_NE(error.Message().find(c.Reason), std::string::npos) << error.Message();
  }
}

// Only the first occurrence changes, so a case damages page 1 even where page 2 holds the same
// words. A missing search text is reported as a failure, since the case would otherwise feed an
// intact report to the reader.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::string Head = "kestrova prepared report 1\nreport \"R\"\npage 210 297 portrait \"\"\n";

// Most cases change one spot in a valid report, so that only the reason under test can apply.
// Neighbouring cases tell similar reasons apart: "inf" is refused as no number, while 1e300 is a
// proper number and fails on its range. With "end 3" after two pages, the message must give both
// counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPreparedReport,
    ::testing::Values(
        TDamagedCase{"Empty", "", "empty"},
        TDamagedCase{"Template", "report \"Player Picks\"\npage letter landscape\nband title height 9\n",
                     "not a prepared report"},
        TDamagedCase{"Pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "not a prepared report"},
        TDamagedCase{"LaterVersion", Replaced(SavedReport(), "report 1\n", "report 2\n"), "not a prepared report"},
        TDamagedCase{"PageCountWrong", Replaced(SavedReport(), "end 2", "end 3"), "after 2 pages of 3"},
        TDamagedCase{"AfterTheEnd", SavedReport() + "end 2\n", "goes on after its end"},
        TDamagedCase{"ObjectBeforePage",
                     "kestrova prepared report 1\ntext 1 1 5 5 size 9 left width 0.25 \"a\"\nend 1\n",
                     "before the first page"},
        TDamagedCase{"NotANumber", Replaced(SavedReport(), "page 210", "page 2x0"), "is not a number"},
        TDamagedCase{"Infinite", Replaced(SavedReport(), "page 210", "page inf"), "is not a number"},
        TDamagedCase{"PageTooSmall", Replaced(SavedReport(), "page 210", "page 10"), "out of range"},
        TDamagedCase{"HugeFont", Replaced(SavedReport(), "size 10", "size 1e300"), "out of range"},
        TDamagedCase{"NegativeWidth", Replaced(SavedReport(), "rect 10 10 60", "rect 10 10 -60"), "out of range"},
        TDamagedCase{"UnknownSetting", Replaced(SavedReport(), " left ", " wide "), "unknown setting \"wide\""},
        TDamagedCase{"NoLineWidth", Replaced(SavedReport(), " width 0.25\n", "\n"), "gives its line width"},
        TDamagedCase{"TextWithoutContent", Head + "text 1 1 5 5 size 9 left width 0.25\nend 1\n",
                     "content in quotes"},
        TDamagedCase{"OpenQuote", Replaced(SavedReport(), "\"Page 1\"", "\"Page 1"), "not closed"},
        TDamagedCase{"BadEscape", Replaced(SavedReport(), "\"Page 1\"", "\"Page \\q1\""), "unknown escape"},
        TDamagedCase{"ShortEscape", Replaced(SavedReport(), "\"Page 1\"", "\"Page \\x4\""), "unknown escape"},
        TDamagedCase{"NotUtf8", Replaced(SavedReport(), "\"Page 1\"", "\"Page \xFF\""), "not UTF-8"},
        TDamagedCase{"UnknownKeyword", Replaced(SavedReport(), "rect", "circle"), "unknown keyword \"circle\""},
        TDamagedCase{"TitleTwice", Head + "report \"again\"\nend 1\n", "title comes once"},
        TDamagedCase{"BlankLine", Replaced(SavedReport(), "end 2", "\nend 2"), "an empty line"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A refusal quotes at most the first 60 characters of a token, however long the line holding it,
// whatever its bytes.
TEST(PreparedReportText, RefusalQuotesABoundedPartOfTheLine) {
  const std::string k(1048576, 'K');
  const std::string nines(1048576, '9');
  // The byte 8E is a UTF-8 continuation byte and means nothing on its own. The leading r makes the
  // token start like a word, and the excerpt is then r and 59 such bytes.
  const std::string strays = "r" + std::string(1000000, '\x8E');
  // The excerpt counts the whole token, so "5000." takes 5 of the 60 characters and leaves 55
  // nines, and "2." leaves 58 zeros.
  const struct {
    const char* What;
    std::string Text;
    std::string Quote;  // the excerpt the message holds
  } cases[] = {
      {"keyword", Head + k + " 1\nend 1\n", "unknown keyword \"" + k.substr(0, 60) + "...\""},
      {"not a number", Head + "rect 1 1 " + nines + "x 5 width 0.25\nend 1\n", "\"" + nines.substr(0, 60) + "...\""},
      {"out of range", Head + "rect 1 1 5000." + nines + " 5 width 0.25\nend 1\n",
       "width 5000." + nines.substr(0, 55) + "... is out of range"},
      {"setting", Head + "rect 1 1 5 5 " + k + " width 0.25\nend 1\n", "setting \"" + k.substr(0, 60) + "...\""},
      {"page count", Head + "end 2." + std::string(1048576, '0') + "\n", "of 2." + std::string(58, '0') + "..."},
      {"stray bytes", Head + strays + " 1\nend 1\n", "\"" + strays.substr(0, 60) + "...\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      ReadPreparedReport(c.Text, "Long.frp");
      ADD_FAILURE() << "read";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message().rfind("Long.frp(4): ", 0), 0u) << error.Message().substr(0, 100);
      EXPECT_NE(error.Message().find(c.Quote), std::string::npos) << error.Message().substr(0, 200);
      EXPECT_LT(error.Message().size(), 200u) << error.Message().substr(0, 200);
    }
  }
}

TEST(PreparedReportText, RandomBytesAreRefused) {
  // The fixed seed gives the same bytes on every run, so the round number in a failure is enough
  // to repeat it.
  std::mt19937 random(62);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(1 + random() % 2000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // Half of them begin as a prepared report does, so that the reading goes past the first line.
    if (round % 2 == 1) bytes = "kestrova prepared report 1\n" + bytes;
    EXPECT_THROW(ReadPreparedReport(bytes, "Random.frp"), Exception) << "round " << round;
  }
}

// The largest report the program makes, the picks report of a 10,000-player pool with the longest
// names, fits the loader's bound with room to spare.
TEST(PreparedReportLoading, TheLargestPoolsPicksReportFitsTheBound) {
  constexpr double LargestPool = 10000;
  for (const char* name : {"KVPicks.frf", "KVPicksN.frf", "KVBracket.frf", "KVBracketN.frf"}) {
    SCOPED_TRACE(name);
    TReportData data({.Players = 3, .PlayIn = true});
    FillToTheBrim(*data.Report1);
    FillToTheBrim(*data.Teams);
    TfrReport report;
    TfrShapeObject shapes(report);
    PrepareBuiltIn(report, data, name);
    // The page count is the divisor below, so it must not be zero.
    ASSERT_GE(report.PageCount(), 1);
    const double perPage =
        static_cast<double>(WritePreparedReport({report.Title(), report.Pages()}).size()) / report.PageCount();
    RecordProperty(std::string(name) + "_bytes_a_page", std::to_string(perPage));
    // The estimate takes one page a player and adds half as much again. With a bound of 512 MiB,
    // 536,870,912 / 15,000 allows an average of about 35,791 bytes a page.
    EXPECT_LT(perPage * LargestPool * 1.5, static_cast<double>(PreparedReportByteLimit)) << perPage;
  }
}

TEST(PreparedReportLoading, AFileLargerThanTheBoundIsRefusedUnread) {
  const std::string path = TestFolder("prepared_too_large") + "/huge.frp";
  {
    // A sparse file: its size is all that is looked at.
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file opens with a valid report, so its first lines give no cause for refusal. The block
    // then closes the file before it is loaded.
    ASSERT_TRUE(file.write(SavedReport().c_str()) > 0);
    // One byte over the bound is the smallest size that must be refused.
    ASSERT_TRUE(file.resize(static_cast<qint64>(PreparedReportByteLimit) + 1));
  }
  TfrReport report;
  report.LoadFromText("band title height 10\ntext 0 0 50 8 : Kept\n", "Kept.frf");
  report.PrepareReport();
  try {
    report.LoadPreparedReport(path);
    ADD_FAILURE() << "loaded";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "The file " + path +
                                   " is larger than 512 MiB, more than any report of this program fills: it is "
                                   "no prepared report.");
  }
  EXPECT_EQ(report.FileName(), "Kept.frf");
  EXPECT_EQ(report.Pages().front().Texts(), std::vector<QString>{QStringLiteral("Kept")});
  // The file counts as more than half a gigabyte, so it is not left in the test folder.
  QFile::remove(QString::fromStdString(path));
}

TEST(PreparedReportLoading, AFileThatCannotBeLoadedLeavesTheReportAsItWas) {
  TReportData data({.Players = 2});
  TfrReport report;
  TfrShapeObject shapes(report);
  PrepareBuiltIn(report, data, "KVStandings.frf");
  // A copy of the pages, independent of anything the report does to its own during the failed
  // loads.
  const std::vector<TfrPreparedPage> before = report.Pages();

  const std::string folder = TestFolder("prepared_refused");
  const std::string whole = SavedReport();
  // The first half opens as a proper report, so the loader meets the fault only after it has begun
  // to read. The random file and the missing one fail earlier.
  WriteFile(folder + "/cut.frp", whole.substr(0, whole.size() / 2));
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  WriteFile(folder + "/random.frp", noise);
  for (const std::string name : {"cut.frp", "random.frp", "missing.frp"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(report.LoadPreparedReport(folder + "/" + name), Exception);
    ExpectSamePages(report.Pages(), before);
    EXPECT_EQ(report.FileName(), "KVStandings.frf");
    // The template is still there as well, unlike after a successful load, which leaves the report
    // with pages only.
    EXPECT_TRUE(report.Loaded());
  }
  EXPECT_THROW(report.LoadPreparedReport(folder), Exception);  // a folder

  // Saving: nothing to save, or nowhere to save it.
  EXPECT_THROW(report.SavePreparedReport(folder + "/no/such/folder/out.frp"), Exception);
  TfrReport empty;
  EXPECT_THROW(empty.SavePreparedReport(folder + "/empty.frp"), Exception);
  // The refused save must not leave even an empty file behind.
  EXPECT_FALSE(std::ifstream(folder + "/empty.frp").good());
}

}  // namespace
}  // namespace kestrova::report_tests
