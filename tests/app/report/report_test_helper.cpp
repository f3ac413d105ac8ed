// The Qt application of the report tests and the test data.
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/report/builtin_templates.h"
#include "platform/base/text.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "report_data.h"

namespace {

// Sets up what the report tests share: one Qt application for the whole run, filled memory tables,
// and small helpers for files, PDFs and page objects. Registering the environment during static
// initialisation makes GoogleTest create the application before the first test and delete it after
// the last. TReportData builds its three tables from field lists, fills them by fixed rules so
// that tests can work out the expected values, and links them to its datasets at the end.
// PrepareBuiltIn then takes such data through a report.
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does;
    // locals of this method would be gone too early. The name is an array because argv needs
    // writable characters.
    static int argc = 1;
    static char name[] = "report_tests";
    static char* argv[] = {name, nullptr};
    FApplication = new QGuiApplication(argc, argv);
  }
  void TearDown() override {
    delete FApplication;
    FApplication = nullptr;
  }

 private:
  QGuiApplication* FApplication = nullptr;
};

// GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const Registered = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);


// The two teams that can reach game g (1..63) if every earlier game went to its first team.
int FirstTeamOfGame(int game) {
  if (game <= 32) return 2 * game - 1;
  // Game 32 + k is fed by games 2k-1 and 2k.
  return FirstTeamOfGame(2 * (game - 32) - 1);
}

int SecondTeamOfGame(int game) {
  if (game <= 32) return 2 * game;
  // The second team is the first team of the other feeding game: game 33 gives team 3, and game 63
  // goes through game 62 to team 33.
  return FirstTeamOfGame(2 * (game - 32));
}

std::string GameField(int game) {
  struct TRange {
    int Round, First, Last;
  };
  // Both ends of a range belong to it: game 48 is the last of round 2 and becomes "r2g16". A
  // number outside 1 to 63 falls through to an empty name.
  static const TRange ranges[] = {{1, 1, 32}, {2, 33, 48}, {3, 49, 56}, {4, 57, 60}, {5, 61, 62}, {6, 63, 63}};
  for (const TRange& range : ranges) {
    if (game >= range.First && game <= range.Last) {
      return "r" + std::to_string(range.Round) + "g" + std::to_string(game - range.First + 1);
    }
  }
  return {};
}

}  // namespace

namespace kestrova::report_tests {

TComponentPtr<TrvxMemTable> MakeTable(const std::vector<TFieldShape>& fields) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  for (const TFieldShape& shape : fields) {
    TField* field = CreateFieldOfType(shape.Type, *table, shape.Name);
    // Size 0 means that none was asked for and leaves the field's own default. Fields are sized
    // and attached before the table is opened.
    if (shape.Size != 0) field->SetSize(shape.Size);
    field->SetDataSet(table.get());
  }
  table->Open();
  return table;
}

std::string TeamName(int team) {
  // Exactly 20 characters, the full size of the team fields, so that layouts meet a name of the
  // greatest length.
  if (team == 7) return "Abcdefghijklmnopqrs7";
  char text[16];
  std::snprintf(text, sizeof text, "Team%02d", team);
  return text;
}

std::string TReportData::PlayerName(int player) {
  char text[40];
  std::snprintf(text, sizeof text, "Player %04d Name", player);
  std::string name = text;
  // The byte ends the literal, as a hex escape would swallow any hex digits after it.
  if (player == 2) name += " Andr\xE9";  // Windows-1252, as the tables hold it
  return name;
}

int TReportData::PickedTeam(int player, int game) {
  // An even player's picks follow from one another, but an odd player's need not: player 1 picks
  // teams 2 and 4 in games 1 and 2, yet team 3 in game 33.
  return player % 2 == 0 ? FirstTeamOfGame(game) : SecondTeamOfGame(game);
}

TReportData::TReportData(const TPoolOptions& options) {
  std::vector<TFieldShape> report = {{"Id", ftInteger},          {"TourneyId", ftInteger},
                                    {"TourneyName", ftString, 50}, {"PlayerId", ftInteger},
                                    {"PlayerName", ftString, 30},  {"TieBreakPoints", ftInteger},
                                    {"MiscInt", ftInteger},        {"r0g1", ftString, 20}};
  // Adds the fields "r1g1" to "r6g1", one for each game; the play-in game "r0g1" is already in the
  // list.
  for (int game = 1; game <= 63; ++game) report.push_back({GameField(game), ftString, 20});
  report.push_back({"PlayInActive", ftBoolean});
  report.push_back({"PITGameName", ftString, 20});
  for (int k = 1; k <= 4; ++k) report.push_back({"PI" + std::to_string(k), ftString, 20});
  Report1 = MakeTable(report);

  std::vector<TFieldShape> teams;
  for (int t = 1; t <= 66; ++t) teams.push_back({"Team" + std::to_string(t) + "Name", ftString, 20});
  for (int t = 1; t <= 66; ++t) teams.push_back({"T" + std::to_string(t) + "Rec", ftString, 10});
  for (int r = 1; r <= 4; ++r) teams.push_back({"Region" + std::to_string(r) + "Name", ftString, 20});
  teams.push_back({"PlayInRegion", ftInteger});
  Teams = MakeTable(teams);
  Teams->Append();
  for (int t = 1; t <= 66; ++t) {
    Teams->FieldByName("Team" + std::to_string(t) + "Name").SetAsString(TeamName(t));
    Teams->FieldByName("T" + std::to_string(t) + "Rec").SetAsString("(20-" + std::to_string(t % 10) + ")");
  }
  const char* regions[] = {"EastRegion", "WestRegion", "SouthRegion", "MidwestRegion"};
  for (int r = 1; r <= 4; ++r) Teams->FieldByName("Region" + std::to_string(r) + "Name").SetAsString(regions[r - 1]);
  // Written even when there is no play-in game, so the region alone does not tell whether there is
  // one.
  Teams->FieldByName("PlayInRegion").SetAsInteger(options.PlayInRegion);
  Teams->Post();

  // A results row stands alone whatever number of players was asked for. The standings below still
  // get a row for each player.
  const int rows = options.ResultsRow ? 1 : options.Players;
  for (int p = 1; p <= rows; ++p) {
    Report1->Append();
    Report1->FieldByName("Id").SetAsInteger(p);
    Report1->FieldByName("TourneyId").SetAsInteger(1);
    Report1->FieldByName("TourneyName").SetAsString("Office Pool 2027");
    Report1->FieldByName("PlayerId").SetAsInteger(p);
    Report1->FieldByName("PlayerName").SetAsString(options.ResultsRow ? "RESULTS" : PlayerName(p));
    Report1->FieldByName("TieBreakPoints").SetAsInteger(TieBreak(p));
    Report1->FieldByName("MiscInt").SetAsInteger(0);
    for (int game = 1; game <= 63; ++game) {
      Report1->FieldByName(GameField(game)).SetAsString(TeamName(PickedTeam(p, game)));
    }
    Report1->FieldByName("PlayInActive").SetAsBoolean(options.PlayIn);
    // Names the place that the play-in winner takes: region 2 gives "TeamText18". Without a
    // play-in game it is "ZZZ".
    Report1->FieldByName("PITGameName")
        .SetAsString(options.PlayIn ? "TeamText" + std::to_string(16 * (options.PlayInRegion - 1) + 2) : "ZZZ");
    for (int r = 1; r <= 4; ++r) {
      std::string name = TeamName(16 * (r - 1) + 2);
      // Team 66 is the play-in winner in every row, so it replaces the region's usual team here
      // and also fills "r0g1".
      if (options.PlayIn && r == options.PlayInRegion) name = TeamName(66);
      Report1->FieldByName("PI" + std::to_string(r)).SetAsString(name);
    }
    if (options.PlayIn) Report1->FieldByName("r0g1").SetAsString(TeamName(66));
    Report1->Post();
  }

  std::vector<TFieldShape> standings = {{"PlayerId", ftInteger}, {"PlayerName", ftString, 30}};
  for (int k = 0; k <= 6; ++k) standings.push_back({"Points" + std::to_string(k), ftInteger});
  standings.push_back({"PointsTot", ftInteger});
  standings.push_back({"Potential", ftInteger});
  for (int k = 0; k <= 6; ++k) standings.push_back({"Bonus" + std::to_string(k), ftInteger});
  standings.push_back({"BonusTot", ftInteger});
  Standings = MakeTable(standings);
  for (int p = 1; p <= options.Players; ++p) {
    Standings->Append();
    Standings->FieldByName("PlayerId").SetAsInteger(p);
    Standings->FieldByName("PlayerName").SetAsString(PlayerName(p));
    int total = 0;
    for (int k = 0; k <= 6; ++k) {
      // Player 1 gets 11, 21 and so on up to 71. The total is 280 + 7p, so 287 for player 1, with
      // a potential of 1287.
      const int points = (k + 1) * 10 + p;
      Standings->FieldByName("Points" + std::to_string(k)).SetAsInteger(points);
      Standings->FieldByName("Bonus" + std::to_string(k)).SetAsInteger(0);
      total += points;
    }
    Standings->FieldByName("PointsTot").SetAsInteger(total);
    Standings->FieldByName("Potential").SetAsInteger(total + 1000);
    Standings->FieldByName("BonusTot").SetAsInteger(0);
    Standings->Post();
  }
  // Appending leaves the cursors at the end, so they go back to the first row for whoever reads
  // next.
  Report1->First();
  Teams->First();
  Standings->First();
  // The datasets are declared after the tables in the class and are therefore destroyed before the
  // tables they point to.
  frReport1.SetDataSet(Report1.get());
  frTeams.SetDataSet(Teams.get());
  frdStandings.SetDataSet(Standings.get());
}

std::optional<QString> PdfText(const std::string& pdfPath) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  // Nothing at all means that the program is missing, so a test can tell this from a failed run,
  // which gives an empty text.
  if (program.isEmpty()) return std::nullopt;
  QProcess process;
  // The final "-" sends the text to standard output, and the encoding matches the fromUtf8 below.
  process.start(program, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QString::fromStdString(pdfPath),
                          QStringLiteral("-")});
  // Also false when the process could not start or takes longer than a minute; the exit code is
  // then not looked at.
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return QString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so a missing file and an empty one look the
  // same to the caller.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TestFolder(const std::string& name) {
  const QString path = QDir::current().absoluteFilePath(QStringLiteral("report_tests/") + QString::fromStdString(name));
  // Whatever an earlier run left is deleted first. Two tests that use the same name would
  // therefore wipe each other's files.
  QDir(path).removeRecursively();
  QDir().mkpath(path);
  return path.toStdString();
}

// Every text field of every row filled to its size with "\x80" (the euro sign, three bytes in
// UTF-8): the longest pages the datasets can give.
void FillToTheBrim(TDataSet& table) {
  table.First();
  while (!table.Eof()) {
    table.Edit();
    for (int i = 0; i < table.Fields().Count(); ++i) {
      TField& field = table.Fields()[i];
      // The size counts bytes in the table's own encoding: a field of size 20 gets 20 of them,
      // which become 60 in UTF-8. Fields of other types keep their values.
      if (field.DataType() == ftString) field.SetAsString(std::string(field.Size(), '\x80'));
    }
    // The edited row is posted before the cursor moves on to the next.
    table.Post();
    table.Next();
  }
  table.First();
}

void PrepareBuiltIn(TfrReport& report, TReportData& data, const std::string& name) {
  // The datasets are registered by reference, so data must outlive the report's use of them.
  for (TfrDBDataSet* link : {&data.frReport1, &data.frTeams, &data.frdStandings}) report.AddDataSet(*link);
  report.LoadFromText(BuiltInTemplateText(name), name);
  report.PrepareReport();
}

TfrPageObject PageText(double x, double y, double width, double height, const QString& text, double size) {
  // Kind is not set here, so the object relies on its default being a text.
  TfrPageObject object;
  object.X = x, object.Y = y, object.Width = width, object.Height = height;
  object.Text = text;
  object.FontSize = size;
  return object;
}

TfrPageObject PageShape(TfrObjectKind kind, double x, double y, double width, double height, double lineWidth) {
  TfrPageObject object;
  object.Kind = kind;
  object.X = x, object.Y = y, object.Width = width, object.Height = height;
  object.LineWidth = lineWidth;
  return object;
}

}  // namespace kestrova::report_tests
