// The main window's Reports menu: the four reports previewed through the report object and the
// two text files written by the data module.
#include <QObject>
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/data/table_filter.h"
#include "app/report/builtin_templates.h"
#include "app/report/fr_report.h"
#include "app/ui/main_window.h"
#include "app/ui/report_components.h"
#include "app/ui/report_preview.h"
#include "app/ui/busy_cursor.h"
#include "db/components/qorvex_table.h"
#include "platform/base/text.h"
#include "platform/data/field.h"

namespace {

constexpr const char* ReportComponentsName = "ReportComponents";

// The report object and its dataset links, made at the first report and freed with the window
// (before the data module whose datasets they name).
class TReportComponentsHolder : public QObject {
 public:
  TReportComponentsHolder(TdmodMain& dataModule, QObject* parent) : QObject(parent), Components(dataModule) {
    setObjectName(QString::fromLatin1(ReportComponentsName));
  }

  kestrova::TReportComponents Components;
};

kestrova::TReportComponents& ReportComponentsOf(TfrmMain& window, TdmodMain& dataModule) {
  auto* holder = static_cast<TReportComponentsHolder*>(
      window.findChild<QObject*>(QString::fromLatin1(ReportComponentsName), Qt::FindDirectChildrenOnly));
  if (holder == nullptr) holder = new TReportComponentsHolder(dataModule, &window);
  return holder->Components;
}

// The narrow templates suit a printer that cuts the edge; only an exact "Y" asks for them.
bool NarrowReports(TdmodMain& dataModule) {
  return dataModule.tblTourneys->FieldByName("NarrowRptFlag").AsString() == "Y";
}

std::string BracketTemplate(TdmodMain& dataModule) {
  return NarrowReports(dataModule) ? "KVBracketN.frf" : "KVBracket.frf";
}

std::string PicksTemplate(TdmodMain& dataModule) {
  return NarrowReports(dataModule) ? "KVPicksN.frf" : "KVPicks.frf";
}

std::string StandingsTemplate(TdmodMain& dataModule) {
  return dataModule.PlayInEnabled ? "KVStandings2.frf" : "KVStandings.frf";
}

// The names each report's files are proposed under when it is saved from the preview: one per
// report, whatever template it prints from (the player picks and the results bracket share one),
// so that saving one report never proposes to replace another's file.
constexpr const char* BlankBracketName = "BlankBracket";
constexpr const char* CurrentStandingsName = "CurrentStandings";
constexpr const char* PlayerPicksName = "PlayerPicks";
constexpr const char* ResultsBracketName = "ResultsBracket";

// Loads the template, prepares the pages from the data module's datasets and shows them under the
// report's own name. A template the pool folder lacks gets the program's built-in copy (a user's
// own edited one is used as it stands); one that still cannot be loaded is reported rather than
// leaving the report object with no template, or with another report's.
void ShowReport(TfrmMain& window, TdmodMain& dataModule, kestrova::TPrompter& prompter,
                const std::string& templateName, const char* reportName) {
  TfrReport& report = ReportComponentsOf(window, dataModule).frPicks;
  if (!report.LoadFromFile(templateName) &&
      !(kestrova::WriteMissingTemplate(templateName) && report.LoadFromFile(templateName))) {
    prompter.ShowError(
        "The report template " + templateName +
        " is missing from the pool folder and could not be written anew, so the report cannot "
        "be shown.");
    return;
  }
  {
    const kestrova::TBusyCursor busy;
    report.PrepareReport();
  }
  kestrova::ShowPreparedReport(report, &window, QString::fromLatin1(reportName));
}

}  // namespace

void TfrmMain::BlankBracket1Click() {
  if (!TeamsReady()) return;
  // The blank bracket is the results bracket before any result; a tournament that has none yet
  // gets its empty results row here.
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  kestrova::FilterTable(picks,
                        "(TourneyId = " + IntToStr(FDataModule.CurrentTourneyId) + ") and (PlayerType = 'R')");
  if (picks.IsEmpty()) {
    picks.SetFiltered(false);
    picks.Insert();
    picks.FieldByName("TourneyId").SetAsInteger(FDataModule.CurrentTourneyId);
    picks.FieldByName("PlayerId").SetAsInteger(FDataModule.ResultsPlayerId);
    picks.FieldByName("PlayerType").SetAsString("R");
    picks.Post();
  }
  picks.SetFiltered(false);
  kestrova::FilterTable(*FDataModule.tblTeams, "TourneyId = " + IntToStr(FDataModule.CurrentTourneyId));
  FDataModule.BuildReportRows(true);
  ShowReport(*this, FDataModule, FPrompter, BracketTemplate(FDataModule), BlankBracketName);
}

void TfrmMain::CurrentStandings1Click() {
  if (!TeamsReady()) return;
  FDataModule.ComputeStandings(false);
  ShowReport(*this, FDataModule, FPrompter, StandingsTemplate(FDataModule), CurrentStandingsName);
}

void TfrmMain::PlayerPicks1Click() {
  if (!TeamsReady()) return;
  FDataModule.BuildReportRows(false);
  ShowReport(*this, FDataModule, FPrompter, PicksTemplate(FDataModule), PlayerPicksName);
}

void TfrmMain::ResultsBracket1Click() {
  if (!TeamsReady()) return;
  FDataModule.BuildReportRows(true);
  ShowReport(*this, FDataModule, FPrompter, PicksTemplate(FDataModule), ResultsBracketName);
}

void TfrmMain::CreatePicksTextFile1Click() {
  if (!TeamsReady()) return;
  std::string message;
  const bool written = FDataModule.WritePicksText(message);
  FPrompter.Show(written ? kestrova::mkInformation : kestrova::mkWarning, message);
}

void TfrmMain::CreateStandingsTextFile1Click() {
  if (!TeamsReady()) return;
  std::string message;
  const bool written = FDataModule.WriteRankingText(message);
  FPrompter.Show(written ? kestrova::mkInformation : kestrova::mkWarning, message);
}
