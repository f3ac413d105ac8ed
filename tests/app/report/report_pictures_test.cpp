// The six reports over a made-up pool (invented schools and players), each prepared with the
// pool's names on its pages and written as a PDF: into KESTROVA_REPORT_PICTURE_DIR when it is set,
// where scripts/report_screenshots.sh turns their first pages into the README's pictures, else
// into a folder of the test's own.
#include <gtest/gtest.h>

#include <QFile>
#include <array>
#include <string>
#include <vector>

#include "app/report/builtin_templates.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "platform/data/field.h"
#include "report_data.h"

namespace kestrova::report_tests {
namespace {

// Builds a made-up tournament pool, prints it through the six built-in templates and checks that
// the names reach the pages and that a PDF is written. TReportData supplies the tables with their
// rows, and FillPool overwrites their texts and points by playing the bracket out once for each
// row. The test then registers the datasets, loads a template, prepares it, searches the pages and
// exports them, in that order. Nothing is random, so a run gives the same picks as the one before.
const char* const Places[66] = {
    "Ashford",     "Bayport",      "Cedar Falls", "Dunmore",     "Eastbrook",   "Fairhaven",  "Glenwood",
    "Harlow",      "Ironwood",     "Juniper",     "Kingsbridge", "Lakemont",    "Millbrook",  "Northfield",
    "Oakridge",    "Pinecrest",    "Quarry Hill", "Redmond",     "Stonegate",   "Thornbury",  "Upland",
    "Valemont",    "Westbury",     "Yarrow",      "Alder Creek", "Brightwater", "Coldspring", "Deerfield",
    "Elmhurst",    "Foxhollow",    "Greystone",   "Highmoor",    "Isleford",    "Jasper",     "Kestrel Bay",
    "Larkspur",    "Maplewood",    "Newhaven",    "Orchard",     "Prairie",     "Queensford", "Ravenwood",
    "Silverlake",  "Timberline",   "Union Flats", "Vista",       "Willowdale",  "Summit",     "Blue Ridge",
    "Copperton",   "Driftwood",    "Eagle Rock",  "Fernley",     "Goldcrest",   "Hawthorne",  "Ivy Hill",
    "Lone Pine",   "Marshfield",   "Norwood",     "Old Mill",    "Port Royal",  "Rockport",   "Sandpoint",
    "Tidewater",   "Whitmore",     "Crestview"};
const char* const Suffixes[] = {" State", "", " Tech", "", " A&M", ""};

// Teams count from 1 to 66. As 7 leaves 1 when divided by 6, the suffix index is simply team % 6:
// team 1 is "Ashford" and team 4 "Dunmore A&M". The result must fit the 20 characters of the name
// fields.
std::string School(int team) { return std::string(Places[team - 1]) + Suffixes[(team * 7) % 6]; }

const char* const Players[] = {"Dana Whitfield", "Marcus Ollerton", "Priya Raman",  "Tom Brennan",
                               "Lucía Fernández", "Ed Kowalski",   "Grace Liu",    "Sam Okafor",
                               "Hannah Berg",    "Joe Castellano", "Nina Petrova", "Walt Simmons"};

// Neighbours meet in the first round, and the seeds of each pair add up to 17.
constexpr std::array<int, 16> SeedOrder = {1, 16, 8, 9, 5, 12, 4, 13, 6, 11, 3, 14, 7, 10, 2, 15};

// The order repeats for each region of 16 teams. Teams 65 and 66 lie outside the four regions and
// count as 16th seeds, like the teams 2, 18, 34 and 50 whose places they can take.
int Seed(int team) { return team <= 64 ? SeedOrder[(team - 1) % 16] : 16; }

std::string GameField(int game) {
  // The first game of each round, with 64 as the end of the last. Game 33 is not below 33 but is
  // below 49, so it becomes "r2g1"; game 63 becomes "r6g1".
  static const int first[] = {1, 33, 49, 57, 61, 63, 64};
  for (int round = 1; round <= 6; ++round) {
    if (game < first[round]) return "r" + std::to_string(round) + "g" + std::to_string(game - first[round - 1] + 1);
  }
  return {};
}

// The literals here are UTF-8 while the tables hold ANSI text, so names such as "Lucía" have to be
// converted on the way in.
void SetText(TDataSet& table, const std::string& field, const std::string& utf8) {
  table.FieldByName(field).SetAsString(Utf8ToAnsi(utf8));
}

// The made-up pool: the better seed usually wins, each player picking a few upsets of their own.
void FillPool(TReportData& data, const TPoolOptions& pool, bool results) {
  data.Teams->First();
  data.Teams->Edit();
  for (int t = 1; t <= 66; ++t) SetText(*data.Teams, "Team" + std::to_string(t) + "Name", School(t));
  const char* regions[] = {"East", "West", "South", "Midwest"};
  for (int r = 1; r <= 4; ++r) SetText(*data.Teams, "Region" + std::to_string(r) + "Name", regions[r - 1]);
  data.Teams->Post();
  int row = 0;
  // The row number moves along with the cursor and decides both the player's name and the upsets.
  for (data.Report1->First(); !data.Report1->Eof(); data.Report1->Next(), ++row) {
    std::array<int, 64> winner{};
    data.Report1->Edit();
    SetText(*data.Report1, "TourneyName", "Kestrova Office Pool 2027");
    SetText(*data.Report1, "PlayerName", results ? "Results" : Players[row % 12]);
    // Games must be played in rising order, because game 32 + k takes the winners of games 2k - 1
    // and 2k. Entry 0 of winner stays unused.
    for (int game = 1; game <= 63; ++game) {
      const int a = game <= 32 ? 2 * game - 1 : winner[2 * (game - 32) - 1];
      const int b = game <= 32 ? 2 * game : winner[2 * (game - 32)];
      // This comes to every seventh value of game + row, so a row has 9 upsets among its 63 games
      // and the next row has them one game earlier.
      const bool upset = (game * 31 + row * 17) % 7 == 0;
      // An upset turns the comparison round. In row 0, game 1 goes to team 1 (seed 1 against 16);
      // in row 6 it is an upset and goes to team 2. With equal seeds b wins, or a in an upset.
      winner[game] = (Seed(a) < Seed(b)) != upset ? a : b;
      // The results row stands after the second round: later games are still to play.
      const bool played = !results || game <= 48;
      SetText(*data.Report1, GameField(game), played ? School(winner[game]) : "   ");
    }
    for (int r = 1; r <= 4; ++r) {
      // The team in the second place of the region: 2, 18, 34 or 50.
      std::string name = School(16 * (r - 1) + 2);
      // The play-in winner: picked by the players, not yet played for the results.
      if (pool.PlayIn && r == pool.PlayInRegion) name = results ? "   " : School(65 + row % 2);
      SetText(*data.Report1, "PI" + std::to_string(r), name);
    }
    SetText(*data.Report1, "r0g1", pool.PlayIn && !results ? School(65 + row % 2) : "");
    data.Report1->Post();
  }
  for (data.Standings->First(); !data.Standings->Eof(); data.Standings->Next()) {
    const int p = data.Standings->FieldByName("PlayerId").AsInteger();
    data.Standings->Edit();
    SetText(*data.Standings, "PlayerName", Players[(p - 1) % 12]);
    int total = 0;
    // Player 1 gets 1, 29, 22 and 15, a total of 67, and a potential of 67 + 96 - 3 = 160. The
    // last three rounds have no points yet.
    const int points[] = {p % 2, 30 - p, 24 - p - p % 3, 16 - p, 0, 0, 0};
    for (int k = 0; k <= 6; ++k) {
      data.Standings->FieldByName("Points" + std::to_string(k)).SetAsInteger(points[k]);
      total += points[k];
    }
    data.Standings->FieldByName("PointsTot").SetAsInteger(total);
    data.Standings->FieldByName("Potential").SetAsInteger(total + 96 - 3 * p);
    data.Standings->Post();
  }
}

// Whether a text of the prepared pages holds the words.
bool Shows(const TfrReport& report, const std::string& words) {
  // The words must stand within one text; a name split over two texts is not found.
  for (const TfrPreparedPage& page : report.Pages())
    for (const QString& text : page.Texts())
      if (text.contains(QString::fromStdString(words))) return true;
  return false;
}

TEST(ReportPictures, WritesEachReportWithThePoolsNamesAsPdf) {
  const QByteArray pictureFolder = qgetenv("KESTROVA_REPORT_PICTURE_DIR");
  // A folder from the environment is used as it is, whereas TestFolder empties and creates its
  // own.
  const std::string folder = pictureFolder.isEmpty() ? TestFolder("pictures") : pictureFolder.toStdString();
  const std::vector<std::string> tournament = {"Kestrova Office Pool 2027", School(1), "East", "Midwest"};
  // The last of these is the twelfth name, so the pools below need 12 players for it to appear.
  const std::vector<std::string> players = {"Dana Whitfield", "Marcus Ollerton", "Walt Simmons"};
  struct TPicture {
    const char* Template;
    TPoolOptions Pool;
    bool Results;
    std::vector<std::string> Shown;
  };
  const TPicture pictures[] = {
      {"KVBracket.frf", {.Players = 12, .ResultsRow = true}, true, tournament},
      {"KVBracketN.frf", {.Players = 12, .PlayIn = true, .PlayInRegion = 2, .ResultsRow = true}, true, tournament},
      {"KVPicks.frf", {.Players = 12}, false, players},
      {"KVPicksN.frf", {.Players = 12, .PlayIn = true, .PlayInRegion = 4}, false, players},
      {"KVStandings.frf", {.Players = 12}, false, players},
      {"KVStandings2.frf", {.Players = 12, .PlayIn = true}, false, players},
  };
  for (const TPicture& picture : pictures) {
    SCOPED_TRACE(picture.Template);
    // Fresh tables for each template. They are declared before the report, so the datasets it
    // refers to outlive it.
    TReportData data(picture.Pool);
    FillPool(data, picture.Pool, picture.Results);
    TfrReport report;
    // Must exist before the load, which refuses templates with lines or rectangles otherwise.
    TfrShapeObject shapes(report);
    report.AddDataSet(data.frReport1);
    report.AddDataSet(data.frTeams);
    report.AddDataSet(data.frdStandings);
    // A fixed date keeps the pages from changing with the day of the run.
    report.SetReportDate(QDate(2027, 3, 25));
    report.LoadFromText(BuiltInTemplateText(picture.Template), picture.Template);
    report.PrepareReport();
    ASSERT_GT(report.PageCount(), 0);
    for (const std::string& words : picture.Shown) EXPECT_TRUE(Shows(report, words)) << words;
    std::string name = picture.Template;
    name = name.substr(0, name.find('.'));
    const std::string pdf = folder + "/" + name + ".pdf";
    report.ExportPdf(pdf);
    QFile written(QString::fromStdString(pdf));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << pdf;
    // A PDF file begins with this mark, so an empty or wrongly written file is caught.
    EXPECT_TRUE(written.read(5) == "%PDF-") << pdf;
  }
}

}  // namespace
}  // namespace kestrova::report_tests
