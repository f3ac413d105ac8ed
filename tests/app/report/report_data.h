// Test data for the report tests: memory tables shaped like the program's memReport1, its teams
// row and memStandings, with a pool of players made from a seed; and running pdftotext. Test
// threads only (a QGuiApplication is made for every test by report_test_helper.cpp).
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/report/fr_db_data_set.h"
#include "app/report/fr_prepared_page.h"
#include "app/report/fr_report.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/component.h"

namespace kestrova::report_tests {

// A memory table with fields of the given names and types, open and empty.
struct TFieldShape {
  std::string Name;
  TFieldType Type;
  int Size = 0;
};
TComponentPtr<TrvxMemTable> MakeTable(const std::vector<TFieldShape>& fields);

// "Team01".."Team66", a 20-character name for team 7.
std::string TeamName(int team);

struct TPoolOptions {
  int Players = 2;
  bool PlayIn = false;
  int PlayInRegion = 2;
  bool ResultsRow = false;  // one row named "RESULTS" in place of the players
};

// The three report datasets filled for a pool.
class TReportData {
 public:
  explicit TReportData(const TPoolOptions& options = {});

  TComponentPtr<TrvxMemTable> Report1;
  TComponentPtr<TrvxMemTable> Teams;
  TComponentPtr<TrvxMemTable> Standings;
  TfrDBDataSet frReport1{"frReport1", nullptr};
  TfrDBDataSet frTeams{"frTeams", nullptr};
  TfrDBDataSet frdStandings{"frdStandings", nullptr};

  static std::string PlayerName(int player);  // "Player 0001 Name", player 2 with an "é"
  static int TieBreak(int player) { return 100 + player; }
  // The team picked for a game 1..63 by a player: the first team of the game for even players,
  // the second for odd ones.
  static int PickedTeam(int player, int game);
};

// The text of a PDF through pdftotext (pages separated by form feeds), or nothing when
// pdftotext is missing.
std::optional<QString> PdfText(const std::string& pdfPath);

// A fresh empty folder for one test's files.
std::string TestFolder(const std::string& name);

// The whole of a file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Every text field of every row filled to its size with "\x80" (the euro sign, three bytes in
// UTF-8): the longest pages the datasets can give.
void FillToTheBrim(TDataSet& table);

// Registers the three datasets of data with report (which needs its shape object), loads the
// built-in template name and prepares it.
void PrepareBuiltIn(TfrReport& report, TReportData& data, const std::string& name);

// Objects of a prepared page: a text in its box, and a line or rectangle.
TfrPageObject PageText(double x, double y, double width, double height, const QString& text, double size);
TfrPageObject PageShape(TfrObjectKind kind, double x, double y, double width, double height, double lineWidth);

}  // namespace kestrova::report_tests
