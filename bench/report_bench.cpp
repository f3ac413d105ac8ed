// The picks report of a 1,000-player pool: preparing it from the built-in template and writing
// it to PDF, against drawing the same pages' texts with QPainter alone into a PDF (no template,
// no datasets, no lines). One run each; the counters give the times in milliseconds and the ratio.
// And the program's largest report, the picks of a 10,000-player pool with the play-in game:
// the processor time of preparing it, and of loading it back from its file, against checking its
// pages against the bounds of a page (app/report/fr_page_limits.h) alone. And showing the picks
// report's pages in the preview.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollArea>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "app/report/builtin_templates.h"
#include "app/report/fr_db_data_set.h"
#include "app/report/fr_page_limits.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"
#include "app/ui/report_preview.h"
#include "bench_application.h"
#include "preview_paint.h"
#include "bench_support.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"

namespace {

using kestrova::bench::Seconds;
using kestrova::bench::TClock;
using kestrova::bench::Application;
using kestrova::bench::MeasurePaints;
using kestrova::bench::ProcessorMs;
using kestrova::bench::TWorkDirectory;

constexpr int PlayerCount = 1000;
constexpr int LargestPool = 10000;


TComponentPtr<TrvxMemTable> MakeTable(const std::vector<std::pair<std::string, TFieldType>>& fields) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  for (const auto& [name, type] : fields) {
    TField* field = CreateFieldOfType(type, *table, name);
    if (type == ftString) field->SetSize(30);
    field->SetDataSet(table.get());
  }
  table->Open();
  return table;
}

std::string GameField(int game) {
  static const int first[] = {1, 33, 49, 57, 61, 63, 64};
  for (int round = 1; round <= 6; ++round) {
    if (game < first[round]) return "r" + std::to_string(round) + "g" + std::to_string(game - first[round - 1] + 1);
  }
  return {};
}

std::string TeamName(int team) { return "Team number " + std::to_string(team); }

struct TPool {
  TComponentPtr<TrvxMemTable> Report1;
  TComponentPtr<TrvxMemTable> Teams;

  explicit TPool(int players) {
    std::vector<std::pair<std::string, TFieldType>> report = {
        {"Id", ftInteger},       {"TourneyId", ftInteger},      {"TourneyName", ftString},
        {"PlayerId", ftInteger}, {"PlayerName", ftString},      {"TieBreakPoints", ftInteger},
        {"MiscInt", ftInteger},  {"r0g1", ftString},            {"PlayInActive", ftBoolean},
        {"PITGameName", ftString}};
    for (int game = 1; game <= 63; ++game) report.emplace_back(GameField(game), ftString);
    for (int k = 1; k <= 4; ++k) report.emplace_back("PI" + std::to_string(k), ftString);
    Report1 = MakeTable(report);
    std::vector<std::pair<std::string, TFieldType>> teams;
    for (int t = 1; t <= 66; ++t) teams.emplace_back("Team" + std::to_string(t) + "Name", ftString);
    for (int r = 1; r <= 4; ++r) teams.emplace_back("Region" + std::to_string(r) + "Name", ftString);
    Teams = MakeTable(teams);
    Teams->Append();
    for (int t = 1; t <= 66; ++t) Teams->FieldByName("Team" + std::to_string(t) + "Name").SetAsString(TeamName(t));
    const char* regions[] = {"East", "West", "South", "Midwest"};
    for (int r = 1; r <= 4; ++r) Teams->FieldByName("Region" + std::to_string(r) + "Name").SetAsString(regions[r - 1]);
    Teams->Post();
    for (int p = 1; p <= players; ++p) {
      Report1->Append();
      Report1->FieldByName("Id").SetAsInteger(p);
      Report1->FieldByName("TourneyName").SetAsString("Bench Pool");
      Report1->FieldByName("PlayerId").SetAsInteger(p);
      Report1->FieldByName("PlayerName").SetAsString("Player " + std::to_string(p));
      Report1->FieldByName("TieBreakPoints").SetAsInteger(100 + p % 60);
      for (int game = 1; game <= 63; ++game) {
        Report1->FieldByName(GameField(game)).SetAsString(TeamName((game * 7 + p) % 64 + 1));
      }
      Report1->FieldByName("PlayInActive").SetAsBoolean(true);
      Report1->FieldByName("PITGameName").SetAsString("TeamText18");
      for (int k = 1; k <= 4; ++k) Report1->FieldByName("PI" + std::to_string(k)).SetAsString(TeamName(16 * k - 14));
      Report1->FieldByName("r0g1").SetAsString(TeamName(66));
      Report1->Post();
    }
    Report1->First();
  }
};

// The pages' texts drawn straight, each at its place, in one font: the least a PDF of these
// pages costs.
void DrawTextsOnly(const std::vector<kestrova::TfrPreparedPage>& pages, const std::string& path) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setResolution(600);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape, QMarginsF()));
  QPainter painter(&writer);
  const double pixelsPerMm = writer.width() / pages.front().Width;
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPixelSize(qRound(6.5 * 25.4 / 72 * pixelsPerMm));
  painter.setFont(font);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) writer.newPage();
    for (const kestrova::TfrPageObject& object : pages[i].Objects) {
      if (object.Kind != kestrova::TfrObjectKind::Text) continue;
      painter.drawText(QPointF(object.X * pixelsPerMm, (object.Y + object.Height) * pixelsPerMm), object.Text);
    }
  }
  painter.end();
}

// The built-in picks template over a pool of players, ready to prepare.
struct TPicksReport {
  explicit TPicksReport(int players)
      : Pool(players), Shapes(Report), Report1("frReport1", Pool.Report1.get()), Teams("frTeams", Pool.Teams.get()) {
    Report.AddDataSet(Report1);
    Report.AddDataSet(Teams);
    Report.LoadFromText(kestrova::BuiltInTemplateText("KVPicks.frf"), "KVPicks.frf");
  }

  TPool Pool;
  TfrReport Report;
  TfrShapeObject Shapes;
  TfrDBDataSet Report1;
  TfrDBDataSet Teams;
};

void BM_PicksReportToPdf(benchmark::State& state) {
  Application();
  TPicksReport picks(PlayerCount);
  TfrReport& report = picks.Report;
  TWorkDirectory work("report-bench");
  double prepare = 0;
  double pdf = 0;
  double textsOnly = 0;
  for (auto _ : state) {
    auto start = TClock::now();
    report.PrepareReport();
    prepare = Seconds(start);
    start = TClock::now();
    report.ExportPdf(work.Path + "/picks.pdf");
    pdf = Seconds(start);
    start = TClock::now();
    DrawTextsOnly(report.Pages(), work.Path + "/texts.pdf");
    textsOnly = Seconds(start);
  }
  if (report.PageCount() != PlayerCount) state.SkipWithError("the report has not one page per player");
  state.counters["pages"] = report.PageCount();
  state.counters["prepare_ms"] = prepare * 1000;
  state.counters["pdf_ms"] = pdf * 1000;
  state.counters["texts_only_ms"] = textsOnly * 1000;
  state.counters["ratio"] = (prepare + pdf) / textsOnly;
}
BENCHMARK(BM_PicksReportToPdf)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every page checked against the bounds, object by object, as preparing and loading do: true when
// every page lies within them.
bool WithinBounds(const std::vector<kestrova::TfrPreparedPage>& pages) {
  kestrova::TfrPageFilling filling;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    filling.StartPage(static_cast<int>(p + 1));
    for (const kestrova::TfrPageObject& object : pages[p].Objects) {
      if (filling.Add(object, 1)) return false;
    }
    if (filling.Finish(pages[p])) return false;
  }
  return true;
}

// The median of each measure over the iterations, in processor milliseconds.
void BM_LargestReportPreparedAndLoaded(benchmark::State& state) {
  Application();
  TPicksReport picks(LargestPool);
  TfrReport& report = picks.Report;
  TWorkDirectory work("report-bench");
  const std::string path = work.Path + "/picks.frp";
  std::vector<double> prepare;
  std::vector<double> load;
  std::vector<double> bounds;
  for (auto _ : state) {
    double start = ProcessorMs();
    report.PrepareReport();
    prepare.push_back(ProcessorMs() - start);
    report.SavePreparedReport(path);
    TfrReport loaded;
    start = ProcessorMs();
    loaded.LoadPreparedReport(path);
    load.push_back(ProcessorMs() - start);
    if (loaded.PageCount() != LargestPool) state.SkipWithError("the report loaded back has not one page per player");
    start = ProcessorMs();
    if (!WithinBounds(loaded.Pages())) state.SkipWithError("a page of the report is beyond the bounds");
    bounds.push_back(ProcessorMs() - start);
  }
  if (report.PageCount() != LargestPool) state.SkipWithError("the report has not one page per player");
  state.counters["pages"] = report.PageCount();
  state.counters["prepare_ms"] = kestrova::bench::Median(prepare);
  state.counters["load_ms"] = kestrova::bench::Median(load);
  state.counters["bounds_ms"] = kestrova::bench::Median(bounds);
  state.counters["bounds_of_prepare"] = kestrova::bench::Median(bounds) / kestrova::bench::Median(prepare);
}
BENCHMARK(BM_LargestReportPreparedAndLoaded)->Iterations(3)->Unit(benchmark::kMillisecond);

// Processor milliseconds of the preview of a page of the same report, as a user pages through it:
// its first picture, and at each zoom the first paint of the view and a repaint of it (as
// scrolling back over it), in a window of 1920 by 1080 pixels; every page of the report is alike.
void BM_PicksPageInThePreview(benchmark::State& state) {
  Application();
  TPicksReport picks(PlayerCount);
  TfrReport& report = picks.Report;
  report.PrepareReport();
  for (auto _ : state) {
    double start = ProcessorMs();
    kestrova::TfrmReportPreview preview(report);
    preview.resize(1920, 1080);
    preview.show();
    QApplication::processEvents();
    state.counters["opening_ms"] = ProcessorMs() - start;
    QWidget* page = preview.findChild<QWidget*>(QStringLiteral("previewPage"));
    auto* scroll = preview.findChild<QScrollArea*>();
    for (const int percent : {50, 100, 200, 500}) {
      const std::string at = "_" + std::to_string(percent) + "_ms";
      preview.SetZoom(percent / 100.0);
      // A page of its own at each zoom, so that every first paint lays it out as a new page does.
      preview.ShowPage(percent);
      const QRect view = scroll->viewport()->rect().translated(-page->pos());
      MeasurePaints(*page, view, at, state);
    }
  }
}
BENCHMARK(BM_PicksPageInThePreview)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
