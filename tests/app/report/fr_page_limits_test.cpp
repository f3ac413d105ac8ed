// What a page may hold: objects piled over one place are found (checked against a plain count over
// random pages, also where boxes meet the borders of the first pass's grid), characters are counted
// as Unicode characters of the texts as printed, prepared report files and templates with a page
// beyond any bound are refused with the file, the line and the page (a text that prints the page
// count too often as soon as its page holds too much), every report prepared loads back, and every
// report the program makes lies well within the bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "app/report/builtin_templates.h"
#include "app/report/fr_page_limits.h"
#include "app/report/fr_prepared_report.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

TfrPageObject Text(double x, double y, double width, double height, double size = 9) {
  return PageText(x, y, width, height, QStringLiteral("Office"), size);
}

TfrPageObject Shape(TfrObjectKind kind, double x, double y, double width, double height, double lineWidth = 0.25) {
  return PageShape(kind, x, y, width, height, lineWidth);
}

TfrPreparedPage PageOf(std::vector<TfrPageObject> objects) {
  TfrPreparedPage page;
  page.Width = 215.9;
  page.Height = 279.4;
  page.Objects = std::move(objects);
  return page;
}

std::vector<TfrPageObject> Copies(const TfrPageObject& object, int count) {
  return std::vector<TfrPageObject>(static_cast<std::size_t>(count), object);
}

// How many objects draw on the place (x, y): the plain count the sweep must agree with.
int DepthAt(const TfrPreparedPage& page, double x, double y) {
  int depth = 0;
  for (const TfrPageObject& object : page.Objects) depth += InkBoxOf(object).Contains(x, y) ? 1 : 0;
  return depth;
}

struct TPileCase {
  const char* Name;
  std::vector<TfrPageObject> Objects;
  bool Piled;
};

class PileCases : public ::testing::TestWithParam<TPileCase> {};

TEST_P(PileCases, ArePiledWhenMoreThanTheBoundDrawOnOnePlace) {
  const TfrPreparedPage page = PageOf(GetParam().Objects);
  const std::optional<TfrPile> pile = FindPile(page);
  ASSERT_EQ(pile.has_value(), GetParam().Piled);
  if (!pile) return;
  EXPECT_GT(DepthAt(page, pile->X, pile->Y), PageDepthLimit);
  EXPECT_TRUE(InkBoxOf(page.Objects[pile->LastObject]).Contains(pile->X, pile->Y));
  for (std::size_t k = pile->LastObject + 1; k < page.Objects.size(); ++k)
    EXPECT_FALSE(InkBoxOf(page.Objects[k]).Contains(pile->X, pile->Y)) << k;
}

std::vector<TfrPageObject> Joined(std::vector<TfrPageObject> a, const std::vector<TfrPageObject>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A text that fits its box, one row of a standings page.
const TfrPageObject Row = Text(10, 10, 60, 6, 9);

INSTANTIATE_TEST_SUITE_P(
    Pages, PileCases,
    ::testing::Values(
        TPileCase{"AsDeepAsAllowed", Copies(Row, PageDepthLimit), false},
        TPileCase{"OneTextTooMany", Copies(Row, PageDepthLimit + 1), true},
        TPileCase{"OneTextTooManyAmongOthers",
                  Joined(Joined(Copies(Text(100, 100, 5, 5), 40), Copies(Row, PageDepthLimit + 1)),
                         Copies(Text(150, 150, 5, 5), 5)),
                  true},
        // Boxes side by side, each with its frame: a frame's line reaches a little into the next box.
        TPileCase{"FramesSideBySide",
                  [] {
                    std::vector<TfrPageObject> row;
                    for (int i = 0; i < 200; ++i) row.push_back(Shape(TfrObjectKind::Rectangle, i * 1.0, 10, 1.0, 1.0));
                    return row;
                  }(),
                  false},
        // A font far taller than its box reaches a pile above it; a font that fits does not.
        TPileCase{"TallFontReachesAPile",
                  Joined(Copies(Text(10, 10, 60, 1, 2), PageDepthLimit), {Text(10, 20, 60, 1, 72)}), true},
        TPileCase{"SmallFontBesideAPile",
                  Joined(Copies(Text(10, 10, 60, 1, 2), PageDepthLimit), {Text(10, 20, 60, 1, 9)}), false},
        // Lines drawn either way and of no length still draw on their place.
        TPileCase{"LinesBackwards", Copies(Shape(TfrObjectKind::Line, 50, 50, -20, -30), PageDepthLimit + 1), true},
        TPileCase{"DotsOfNoSize", Copies(Shape(TfrObjectKind::Rectangle, 50, 50, 0, 0, 0), PageDepthLimit + 1),
                  true}),
    [](const auto& info) { return std::string(info.param.Name); });

// FindPile against a plain count at every place where boxes begin: it finds a pile exactly when
// some place is deeper than the bound, and the place it names is.
void ExpectPileAsCounted(const TfrPreparedPage& page, int limit) {
  int deepest = 0;
  for (const TfrPageObject& a : page.Objects) {
    for (const TfrPageObject& b : page.Objects) {
      // The deepest place lies at some box's left edge and some box's top edge.
      deepest = std::max(deepest, DepthAt(page, InkBoxOf(a).Left, InkBoxOf(b).Top));
    }
  }
  const std::optional<TfrPile> pile = FindPile(page, limit);
  SCOPED_TRACE("deepest " + std::to_string(deepest) + ", limit " + std::to_string(limit));
  ASSERT_EQ(pile.has_value(), deepest > limit);
  if (!pile) return;
  EXPECT_GT(DepthAt(page, pile->X, pile->Y), limit);
  // The object named is the last that draws on the place named.
  std::size_t last = page.Objects.size();
  for (std::size_t k = 0; k < page.Objects.size(); ++k) {
    if (InkBoxOf(page.Objects[k]).Contains(pile->X, pile->Y)) last = k;
  }
  EXPECT_EQ(pile->LastObject, last);
}

TEST(PileRandom, TheSearchAgreesWithAPlainCount) {
  std::mt19937 random(73);
  for (int round = 0; round < 300; ++round) {
    const int limit = 1 + static_cast<int>(random() % 6);
    std::vector<TfrPageObject> objects;
    const int count = 1 + static_cast<int>(random() % 40);
    std::uniform_real_distribution<double> place(0, 40);
    std::uniform_real_distribution<double> size(0, 15);
    for (int i = 0; i < count; ++i) {
      const auto kind = static_cast<TfrObjectKind>(random() % 3);
      // Whole millimetres often, so that boxes touch and share edges.
      const bool whole = random() % 2 == 0;
      const double x = whole ? std::floor(place(random)) : place(random);
      const double y = whole ? std::floor(place(random)) : place(random);
      const double w = whole ? std::floor(size(random)) : size(random);
      const double h = whole ? std::floor(size(random)) : size(random);
      objects.push_back(kind == TfrObjectKind::Text ? Text(x, y, w, h, 2 + static_cast<double>(random() % 20))
                                                    : Shape(kind, x, y, w, h, (random() % 3) * 0.5));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectPileAsCounted(PageOf(objects), limit);
  }
}

// A frame whose ink covers exactly [left, left + width) by [top, top + height), at least 1 mm
// each way: its line of 1 mm reaches half a millimetre beyond its box.
TfrPageObject InkExactly(double left, double top, double width, double height) {
  return Shape(TfrObjectKind::Rectangle, left + 0.5, top + 0.5, width - 1, height - 1, 1);
}

// The first pass's grid starts at the ink's top left corner, here (0, 0), so that boxes of whole
// cells begin and end on its borders, piled or only touching there; on pages wider than the grid's
// cells at their size reach, the cells grow and their borders fall anywhere.
TEST(PileRandom, TheSearchAgreesWithAPlainCountWhereBoxesMeetTheGridsBorders) {
  const double cell = PileGridCell;
  std::mt19937 random(76);
  for (int round = 0; round < 2000; ++round) {
    // Few boxes for the bound, so that the grid's count decides as often as the exact search.
    const int limit = 1 + static_cast<int>(random() % 4);
    const int count = limit + 1 + static_cast<int>(random() % (2 * limit + 2));
    std::vector<TfrPageObject> objects = {InkExactly(0, 0, 1, 1)};
    if (round % 4 == 3) objects.push_back(InkExactly(1990, 1990, 1, 1));
    for (int i = 0; i < count; ++i) {
      // Edges on a border, a millimetre to either side of one, or half way between.
      const auto edge = [&](int cells) {
        const double offsets[] = {0, 0, -1, 1, cell / 2};
        return std::max(0.0, static_cast<double>(random() % cells) * cell + offsets[random() % 5]);
      };
      const double left = edge(4);
      const double top = edge(4);
      const double width = std::max(1.0, edge(3));
      const double height = std::max(1.0, edge(3));
      objects.push_back(InkExactly(left, top, width, height));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectPileAsCounted(PageOf(objects), limit);
  }
}

// Texts side by side and one under another, each beginning where the one before ends (its ink
// reaching half the thinnest line beyond its box): their inks only touch, but after rounding some
// overlap by a sliver, too narrow for a number halfway across. The place named still lies in the
// pile, and the object named draws on it.
TEST(PileRandom, TheSearchAgreesWithAPlainCountWhereBoxesOnlyTouch) {
  std::mt19937 random(79);
  std::uniform_real_distribution<double> start(0, 50);
  std::uniform_real_distribution<double> size(0.3, 7);
  // Rows high enough that a small font's ink stays within them.
  std::uniform_real_distribution<double> rowHeight(1, 7);
  constexpr double gap = 0.1;  // between boxes, twice the reach of a text's ink beyond its box
  for (int round = 0; round < 300; ++round) {
    const int limit = 1 + static_cast<int>(random() % 3);
    std::vector<TfrPageObject> objects;
    const int rows = 1 + static_cast<int>(random() % 3);
    double y = start(random);
    for (int r = 0; r < rows; ++r) {
      const double height = rowHeight(random);
      const int texts = 2 + static_cast<int>(random() % 6);
      // Rows of texts over one another, each row's texts beginning at a place of its own.
      for (int layer = 0; layer <= limit / 2; ++layer) {
        double x = start(random);
        for (int t = 0; t < texts; ++t) {
          const double width = size(random);
          objects.push_back(Text(x, y, width, height, 2));
          x += width + gap;
        }
      }
      y += height + gap;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectPileAsCounted(PageOf(objects), limit);
  }
}

// Boxes beginning on a border of the grid, some within one cell and some reaching into the next:
// each cell alone holds fewer than the pile, which lies where they all begin. And boxes that only
// touch at a border pile nothing. Across and down the page.
TEST(PileAtTheGridsBorders, IsFoundWhereBoxesBeginOnABorderAndNotWhereTheyOnlyTouchOne) {
  const double border = 2 * PileGridCell;
  for (const bool across : {true, false}) {
    SCOPED_TRACE(across ? "across" : "down");
    const auto box = [&](double along, double length) {
      return across ? InkExactly(along, 20, length, 3) : InkExactly(20, along, 3, length);
    };
    std::vector<TfrPageObject> touching = {InkExactly(0, 0, 1, 1)};
    for (int i = 0; i < PageDepthLimit; ++i) {
      touching.push_back(box(border - 3, 3));
      touching.push_back(box(border, 3));
    }
    EXPECT_FALSE(FindPile(PageOf(touching)));
    std::vector<TfrPageObject> piled = {InkExactly(0, 0, 1, 1)};
    for (int i = 0; i <= PageDepthLimit; ++i) piled.push_back(box(border, i % 2 == 0 ? 3 : PileGridCell + 1));
    const std::optional<TfrPile> pile = FindPile(PageOf(piled));
    ASSERT_TRUE(pile);
    EXPECT_EQ(pile->LastObject, piled.size() - 1);
    const double along = across ? pile->X : pile->Y;
    EXPECT_GE(along, border);
    EXPECT_LT(along, border + 3);
  }
}

// ---- Prepared report files ----

std::string LoadRefusal(const TfrPreparedReport& report) {
  // A folder of the test's own: tests run side by side, and each empties its folder first.
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string path = TestFolder("page_limits_" + test) + "/page.frp";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << WritePreparedReport(report);
  TfrReport loaded;
  try {
    loaded.LoadPreparedReport(path);
  } catch (const Exception& error) {
    EXPECT_EQ(loaded.PageCount(), 0);
    return error.Message();
  }
  EXPECT_EQ(WritePreparedReport({loaded.Title(), loaded.Pages()}), WritePreparedReport(report));
  return {};
}

// A report of a first page that is fine and a second page of the objects given. The file's lines:
// 1 signature, 2 title, 3 first page, 4 its one text, 5 the second page, then its objects.
TfrPreparedReport SecondPageOf(std::vector<TfrPageObject> objects) {
  TfrPreparedReport report;
  report.Title = QStringLiteral("Bounds");
  report.Pages.push_back(PageOf({Row}));
  report.Pages.push_back(PageOf(std::move(objects)));
  return report;
}

TEST(PageLimitsOfAPreparedReport, APageAtTheBoundsLoadsAsItWasSaved) {
  std::vector<TfrPageObject> objects = Copies(Row, PageDepthLimit);
  for (std::size_t i = objects.size(); i < PageObjectLimit; ++i)
    objects.push_back(Text(static_cast<double>(i % 40) * 5, 20 + static_cast<double>(i / 40) * 2.5, 4.5, 2, 4));
  EXPECT_EQ(LoadRefusal(SecondPageOf(objects)), "");
}

TEST(PageLimitsOfAPreparedReport, AnObjectTooManyIsRefusedAtItsLine) {
  std::vector<TfrPageObject> objects;
  for (std::size_t i = 0; i <= PageObjectLimit; ++i)
    objects.push_back(Text(static_cast<double>(i % 40) * 5, 20 + static_cast<double>(i / 40) * 2.5, 4.5, 2, 4));
  EXPECT_EQ(LoadRefusal(SecondPageOf(objects)),
            "page.frp(" + std::to_string(5 + PageObjectLimit + 1) +
                "): page 2 holds more than 4000 objects, more than a page of a report may hold");
}

TEST(PageLimitsOfAPreparedReport, TextBeyondWhatAPageMayHoldIsRefusedAtTheTextThatGoesBeyond) {
  TfrPageObject half = Text(10, 10, 60, 6);
  half.Text = QString(static_cast<qsizetype>(PageTextLimit / 2), QLatin1Char('x'));
  TfrPageObject other = half;
  other.Y = 30;
  EXPECT_EQ(LoadRefusal(SecondPageOf({half, other})), "");
  other.Text += QLatin1Char('x');
  EXPECT_EQ(LoadRefusal(SecondPageOf({half, Text(10, 20, 60, 6), other})),
            "page.frp(8): page 2 holds more than 65536 characters of text (of all its texts together, as printed), "
            "more than a page of a report may hold");
}

// A page of pages that are alike, the last page found without a pile, is not searched again; one
// that differs by a single object is.
TEST(PageLimitsOfAPreparedReport, APileOnAPageLikeTheOneBeforeButForOneObjectIsRefused) {
  std::vector<TfrPageObject> alike = Copies(Row, PageDepthLimit);
  alike.push_back(Text(150, 150, 5, 5));
  TfrPreparedReport report = SecondPageOf(alike);
  report.Pages.push_back(PageOf(alike));
  EXPECT_EQ(LoadRefusal(report), "");
  alike.back() = Row;
  report.Pages.push_back(PageOf(alike));
  report.Pages.push_back(PageOf(alike));
  EXPECT_NE(LoadRefusal(report).find("page 4 holds more than 12 objects over one place"), std::string::npos);
}

TEST(PageLimitsOfAPreparedReport, ObjectsPiledOverOnePlaceAreRefusedAtTheLastOne) {
  // The pile's last text comes before another object elsewhere.
  std::vector<TfrPageObject> objects = Copies(Row, PageDepthLimit + 1);
  objects.push_back(Text(150, 150, 5, 5));
  EXPECT_EQ(LoadRefusal(SecondPageOf(objects)),
            "page.frp(" + std::to_string(5 + PageDepthLimit + 1) +
                "): page 2 holds more than 12 objects over one place (40.0 mm from the left, 13.0 mm from the top), "
                "more than a page of a report may hold");
  // The last page of the file, too.
  TfrPreparedReport lastPage = SecondPageOf({Row});
  lastPage.Pages.push_back(PageOf(Copies(Row, 20)));
  EXPECT_NE(LoadRefusal(lastPage).find("page 3 holds more than 12 objects"), std::string::npos);
}

// ---- Characters ----

const QString Emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two units
const QString Accented = QString::fromUtf8("e\xCC\x81");       // a letter and an accent: two
const QString Euro = QString::fromUtf8("\xE2\x82\xAC");       // one character, one unit

struct TCharacterCase {
  const char* Name;
  QString Text;
  std::size_t Characters;
};

class CharacterCases : public ::testing::TestWithParam<TCharacterCase> {};

TEST_P(CharacterCases, AreCountedAsUnicodeCharacters) {
  EXPECT_EQ(CharactersOf(GetParam().Text), GetParam().Characters);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterCases,
    ::testing::Values(TCharacterCase{"Empty", QString(), 0}, TCharacterCase{"Plain", QStringLiteral("Team07"), 6},
                      TCharacterCase{"Euro", Euro + Euro, 2}, TCharacterCase{"OneEmoji", Emoji, 1},
                      TCharacterCase{"EmojiAmongLetters", QStringLiteral("a") + Emoji + QStringLiteral("b") + Emoji, 4},
                      TCharacterCase{"EmojiSideBySide", Emoji.repeated(3), 3},
                      TCharacterCase{"LetterAndAccent", Accented, 2},
                      // Halves of a pair on their own are never read from a file or a table; each counts once.
                      TCharacterCase{"LowHalfAlone", QString(QChar(0xDE00)), 1},
                      TCharacterCase{"HalvesTheWrongWayRound", QString(QChar(0xDE00)) + QChar(0xD83D), 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// The same text, as many characters as a page may hold and one more, in a prepared report and in a
// template: both count it alike, and what a template prepares loads back.
struct TTextAtTheBound {
  const char* Name;
  QString Unit;   // what is repeated
  int PerUnit;    // characters in it
};

class TextAtTheBound : public ::testing::TestWithParam<TTextAtTheBound> {
 protected:
  QString Filling(std::size_t characters) const {
    return GetParam().Unit.repeated(static_cast<qsizetype>(characters) / GetParam().PerUnit);
  }
  static std::string Refusal(const std::string& file, int line) {
    return file + "(" + std::to_string(line) +
           "): page 1 holds more than 65536 characters of text (of all its texts together, as printed), more "
           "than a page of a report may hold";
  }
};

TEST_P(TextAtTheBound, LoadsFromAPreparedReportUpToTheBoundAndNoFurther) {
  TfrPreparedReport report;
  report.Pages.push_back(PageOf({PageText(10, 10, 60, 6, Filling(PageTextLimit), 9)}));
  EXPECT_EQ(LoadRefusal(report), "");
  report.Pages.front().Objects.front().Text += GetParam().Unit;
  EXPECT_EQ(LoadRefusal(report), Refusal("page.frp", 4));
}

TEST_P(TextAtTheBound, PreparesFromATemplateUpToTheBoundAndLoadsBack) {
  for (const std::size_t characters : {PageTextLimit, PageTextLimit + GetParam().PerUnit}) {
    TfrReport report;
    report.LoadFromText("page letter portrait\nband title height 20\ntext 0 0 60 6 : " +
                            Filling(characters).toStdString() + "\n",
                        "Test.frf");
    if (characters > PageTextLimit) {
      try {
        report.PrepareReport();
        ADD_FAILURE() << "a page beyond the bound was prepared";
      } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), Refusal("Test.frf", 3));
      }
      continue;
    }
    report.PrepareReport();
    EXPECT_EQ(LoadRefusal({report.Title(), report.Pages()}), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextAtTheBound,
                         ::testing::Values(TTextAtTheBound{"Letters", QStringLiteral("x"), 1},
                                           TTextAtTheBound{"Emoji", Emoji, 1},
                                           TTextAtTheBound{"LettersWithAnAccent", Accented, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Templates ----

class PageLimitsOfATemplate : public ::testing::Test {
 protected:
  explicit PageLimitsOfATemplate(int players = 40) : Data(TPoolOptions{.Players = players}) {
    for (TfrDBDataSet* link : {&Data.frReport1, &Data.frTeams, &Data.frdStandings}) Report.AddDataSet(*link);
  }

  std::string PrepareRefusal(const std::string& text) {
    Report.LoadFromText(text, "Test.frf");
    try {
      Report.PrepareReport();
    } catch (const Exception& error) {
      EXPECT_EQ(Report.PageCount(), 0);
      return error.Message();
    }
    return {};
  }

  TReportData Data;
  TfrReport Report;
  TfrShapeObject Shapes{Report};
};

TEST_F(PageLimitsOfATemplate, ABandThatPilesTextsIsRefusedAtTheTextThatPilesTooMany) {
  std::string text = "page letter portrait\nband title height 20\n";
  for (int i = 0; i < PageDepthLimit; ++i) text += "text 0 0 60 6 size 12 : Office\n";
  EXPECT_EQ(PrepareRefusal(text), "");
  text += "text 0 0 60 6 size 12 : Office\n";
  EXPECT_EQ(PrepareRefusal(text + "text 100 10 20 5 : Elsewhere\n"),
            "Test.frf(" + std::to_string(3 + PageDepthLimit) +
                "): page 1 holds more than 12 objects over one place (40.0 mm from the left, 13.0 mm from the top), "
                "more than a page of a report may hold");
}

TEST_F(PageLimitsOfATemplate, RowsThatFillAPageBeyondItsObjectsAreRefusedAtTheObjectTooMany) {
  // 40 rows of 110 texts make 4,400 objects on the first page; each row is a line of small boxes.
  std::string text = "page letter portrait margins 5 5 5 5\nband masterdata frReport1 height 5\n";
  for (int i = 0; i < 110; ++i) text += "text " + std::to_string(i * 1.8) + " 0 1.7 4 size 3 : [frReport1.\"Id\"]\n";
  EXPECT_EQ(PrepareRefusal(text), "Test.frf(" + std::to_string(3 + (PageObjectLimit % 110)) +
                                      "): page 1 holds more than 4000 objects, more than a page of a report may hold");
}

TEST_F(PageLimitsOfATemplate, RowsBeyondTheTextAPageMayHoldAreRefusedAtTheTextThatGoesBeyond) {
  // Each row prints 2,000 characters: the 33rd row goes beyond 65,536.
  const std::string long1000(1000, 'x');
  const std::string text = "page letter portrait margins 5 5 5 5\nband masterdata frReport1 height 5\n"
                           "text 0 0 90 4 size 3 : " + long1000 + "\n"
                           "text 100 0 90 4 size 3 : " + long1000 + "\n";
  EXPECT_EQ(PrepareRefusal(text),
            "Test.frf(4): page 1 holds more than 65536 characters of text (of all its texts together, as printed), "
            "more than a page of a report may hold");
}

// The page count is known only when every page is made. The title prints it times times, on the
// first of 40 pages ("40": two characters each), and a row's text follows it on that page.
struct TPageCountCase {
  const char* Name;
  int Times;
  int RowText;      // characters of the row's text
  int RefusedLine;  // 0: prepared
};

class PageCountCases : public PageLimitsOfATemplate, public ::testing::WithParamInterface<TPageCountCase> {};

TEST_P(PageCountCases, APageThatOnlyThePageCountTakesBeyondTheBoundIsRefusedAtPreparation) {
  std::string title;
  for (int i = 0; i < GetParam().Times; ++i) title += "[pages]";
  const std::string text = "page letter portrait\nband title height 20\ntext 0 0 60 6 : " + title +
                           "\nband masterdata frReport1 height 20 newpage\ntext 0 0 60 6 : " +
                           std::string(static_cast<std::size_t>(GetParam().RowText), 'x') + "\n";
  const std::string refusal = PrepareRefusal(text);
  if (GetParam().RefusedLine != 0) {
    EXPECT_EQ(refusal, "Test.frf(" + std::to_string(GetParam().RefusedLine) +
                           "): page 1 holds more than 65536 characters of text (of all its texts together, as "
                           "printed), more than a page of a report may hold");
    return;
  }
  ASSERT_EQ(refusal, "");
  ASSERT_EQ(Report.PageCount(), 40);
  EXPECT_EQ(Report.Pages()[0].Objects[0].Text, QStringLiteral("40").repeated(GetParam().Times));
  // Every page the program prepares loads back.
  EXPECT_EQ(LoadRefusal({Report.Title(), Report.Pages()}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageCountCases,
    ::testing::Values(TPageCountCase{"FillsThePageToTheBound", 32767, 2, 0},
                      TPageCountCase{"TakesTheTitleBeyond", 40000, 1, 3},
                      TPageCountCase{"TakesTheRowAfterTheTitleBeyond", 32767, 3, 5},
                      TPageCountCase{"AFewOnAFullPage", 3, 65536 - 6, 0},
                      TPageCountCase{"AFewTakeAFullPageBeyond", 3, 65536 - 5, 5}),
    [](const auto& info) { return std::string(info.param.Name); });

std::string PageCounts(int times) {
  std::string counts;
  counts.reserve(7 * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) counts += "[pages]";
  return counts;
}

// Texts that print the page count so often that a page holds more than it may, over rows enough
// for several pages. While a page is made each count is a character at least (as many as the
// number of pages made so far has digits): the page is refused at the text that takes it beyond,
// as soon as it does, and the places kept to fill the count in stay within what a page may hold.
struct TManyPageCountsCase {
  const char* Name;
  std::string Template;
  int RefusedPage;
  friend void PrintTo(const TManyPageCountsCase& c, std::ostream* out) { *out << c.Name; }
};

class ManyPageCounts : public PageLimitsOfATemplate, public ::testing::WithParamInterface<TManyPageCountsCase> {
 protected:
  // Rows of 1 mm: some 280 on a page.
  ManyPageCounts() : PageLimitsOfATemplate(300) {}
};

TEST_P(ManyPageCounts, AreRefusedAtTheTextOnThePageTheyTakeBeyondBeforeAnotherPageIsMade) {
  const int page = GetParam().RefusedPage;
  EXPECT_EQ(PrepareRefusal(GetParam().Template),
            "Test.frf(3): page " + std::to_string(page) +
                " holds more than 65536 characters of text (of all its texts together, as printed), more than a "
                "page of a report may hold");
  EXPECT_EQ(Report.PreparationWork().Pages, page);
  EXPECT_LE(Report.PreparationWork().PageCountPlaces, static_cast<std::size_t>(page) * PageTextLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, ManyPageCounts,
    ::testing::Values(
        // The second row takes the first page beyond.
        TManyPageCountsCase{"OnEveryRow",
                            "page a4 portrait\nband masterdata frReport1 height 1\ntext 0 0 100 1 size 2 : " +
                                PageCounts(60000) + "\n",
                            1},
        // The title, under the page header.
        TManyPageCountsCase{"InThePageHeaderAndTheTitle",
                            "page a4 portrait\nband title height 1\ntext 0 0 100 1 size 2 : " + PageCounts(60000) +
                                "\nband pageheader height 1\ntext 0 0 100 1 size 2 : " + PageCounts(60000) +
                                "\nband masterdata frReport1 height 1\n"
                                "text 0 0 100 1 size 2 : [frReport1.\"PlayerName\"]\n",
                            1},
        // A page per row: the tenth page's count has two digits at least.
        TManyPageCountsCase{"OnAPageOfEachRow",
                            "page a4 portrait\nband masterdata frReport1 height 1 newpage\n"
                            "text 0 0 100 1 size 2 : " +
                                PageCounts(40000) + "\n",
                            10}),
    [](const auto& info) { return std::string(info.param.Name); });

// "Page [page] of [pages]" on every row of the largest pool: every page prepares, the count filled
// in everywhere, one place kept for each row.
class PageCountOnEveryRow : public PageLimitsOfATemplate {
 protected:
  PageCountOnEveryRow() : PageLimitsOfATemplate(10000) {}
};

TEST_F(PageCountOnEveryRow, PreparesWithTheCountFilledIn) {
  ASSERT_EQ(PrepareRefusal("page a4 portrait\nband masterdata frReport1 height 5\n"
                           "text 0 0 100 5 : Page [page] of [pages]\n"),
            "");
  const int pages = Report.PageCount();
  ASSERT_EQ(pages, (10000 + 54) / 55);  // 277 mm of rows of 5 mm
  int rows = 0;
  for (int p = 0; p < pages; ++p) {
    for (const QString& text : Report.Pages()[static_cast<std::size_t>(p)].Texts()) {
      ASSERT_EQ(text, QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages));
      ++rows;
    }
  }
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(Report.PreparationWork().Pages, pages);
  EXPECT_EQ(Report.PreparationWork().PageCountPlaces, 10000u);
}

// Every report the program makes lies well within the bounds: a quarter of the objects and of the
// text a page may hold (every field at its longest), and a third of the depth. A picks or bracket
// page is the same for any number of players, and the standings fill every page alike after the
// first, so a pool of 45 players shows what one of 10,000 does.
TEST(PageLimitsOfTheProgramsReports, EveryBuiltInReportLiesWellWithinTheBounds) {
  for (const bool brim : {false, true}) {
    for (const std::string& name : BuiltInTemplateNames()) {
      SCOPED_TRACE(name + (brim ? ", every field at its longest" : ""));
      TReportData data({.Players = 45, .PlayIn = true});
      if (brim) {
        for (TDataSet* table : {data.Report1.get(), data.Teams.get(), data.Standings.get()}) FillToTheBrim(*table);
      }
      TfrReport report;
      TfrShapeObject shapes(report);
      PrepareBuiltIn(report, data, name);
      ASSERT_GE(report.PageCount(), 1);
      for (int p = 0; p < report.PageCount(); ++p) {
        const TfrPreparedPage& page = report.Pages()[static_cast<std::size_t>(p)];
        EXPECT_LE(page.Objects.size() * 4, PageObjectLimit) << "page " << p + 1;
        std::size_t characters = 0;
        for (const QString& text : page.Texts()) characters += static_cast<std::size_t>(text.size());
        EXPECT_LE(characters * 4, PageTextLimit) << "page " << p + 1;
        const std::optional<TfrPile> pile = FindPile(page, PageDepthLimit / 3);
        EXPECT_FALSE(pile) << "page " << p + 1 << " piles objects at " << pile->X << " mm, " << pile->Y << " mm";
      }
    }
  }
}

}  // namespace
}  // namespace kestrova::report_tests
