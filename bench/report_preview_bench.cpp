// The preview of the fullest pages a prepared report may hold: for each kind of page at the bounds
// of app/report/fr_page_limits.h (among them texts each at a size of its own and texts of 16
// scripts, most of which the page's face lacks), the processor time of the window's first picture
// and, at 10 %, 100 % and 500 %, of the first paint at that zoom and of a repaint, in a preview of
// 1920 by 1080 pixels; and the loading of pages beyond the bounds, which is refused. Each kind run
// alone (--benchmark_filter=kind:N/) also counts the fallback faces its scripts load the first
// time. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <ctime>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "app/report/fr_page_limits.h"
#include "app/report/fr_prepared_report.h"
#include "app/report/fr_report.h"
#include "app/ui/report_preview.h"
#include "bench_application.h"
#include "preview_paint.h"
#include "bench_support.h"
#include "platform/base/exceptions.h"

namespace {

using kestrova::TfrObjectKind;
using kestrova::TfrPageObject;
using kestrova::TfrPreparedPage;
using kestrova::TfrPreparedReport;
using kestrova::bench::Application;
using kestrova::bench::MeasurePaints;
using kestrova::bench::ProcessorMs;
using kestrova::bench::TWorkDirectory;


TfrPageObject Text(double x, double y, double width, double height, double size, const QString& text) {
  TfrPageObject object;
  object.X = x, object.Y = y, object.Width = width, object.Height = height;
  object.FontSize = size;
  object.Text = text;
  return object;
}

// A Letter page, portrait, filled by fill.
TfrPreparedReport OnePage(const std::function<void(TfrPreparedPage&)>& fill) {
  TfrPreparedReport report;
  report.Title = QStringLiteral("At the bounds");
  TfrPreparedPage& page = report.Pages.emplace_back();
  page.Width = 215.9;
  page.Height = 279.4;
  fill(page);
  return report;
}

// Objects laid in a grid from (left, top), columns by rows, each made by make(x, y, i).
void Grid(TfrPreparedPage& page, std::size_t count, int columns, double left, double top, double dx, double dy,
          const std::function<TfrPageObject(double, double, std::size_t)>& make) {
  for (std::size_t i = 0; i < count; ++i) {
    const double x = left + static_cast<double>(i % columns) * dx;
    const double y = top + static_cast<double>(i / columns) * dy;
    page.Objects.push_back(make(x, y, i));
  }
}

// One character from each of firsts, each moved on from its first by a step that differs from
// text to text (text i).
QString CharactersFrom(std::span<const char32_t> firsts, std::size_t i, std::size_t perText,
                       std::size_t perCharacter) {
  QString text;
  for (std::size_t k = 0; k < firsts.size(); ++k) {
    const char32_t character = firsts[k] + static_cast<char32_t>((i * perText + k * perCharacter) % 20);
    text += QString::fromUcs4(&character, 1);
  }
  return text;
}

// 16 characters, one from each of 16 scripts, differing from text to text: most of them in no
// face the page names, so their faces are looked for among the fallbacks.
QString Scripts(std::size_t i) {
  static const char32_t Firsts[] = {U'A',      U'\u0391', U'\u0410', U'\u05D0', U'\u0628', U'\u0915',
                                    U'\u0E01', U'\u4E00', U'\uAC00', U'\u3042', U'\u30AB', U'\u0531',
                                    U'\u10D0', U'\u1200', U'\u0985', U'\u0B95'};
  return CharactersFrom(Firsts, i, 7, 1);
}

// 16 characters of the scripts the page's face has (Latin, Greek, Cyrillic, Hebrew, Arabic,
// Armenian, Georgian), differing from text to text.
QString ScriptsOfTheFace(std::size_t i) {
  static const char32_t Firsts[] = {U'a',      U'A',      U'\u03B1', U'\u0391', U'\u0430', U'\u0410',
                                    U'\u05D0', U'\u0628', U'\u0561', U'\u10D0', U'a',      U'\u03B1',
                                    U'\u0430', U'\u0531', U'\u05D0', U'\u10D0'};
  return CharactersFrom(Firsts, i, 5, 3);
}

constexpr std::size_t Full = kestrova::PageObjectLimit;
constexpr int Deep = kestrova::PageDepthLimit;

// Each kind of page, at the bounds.
TfrPreparedReport PageOfKind(int kind) {
  switch (kind) {
    case 0:  // as many texts as a page may hold, as long as they may be, lying as deep as allowed
      return OnePage([](TfrPreparedPage& page) {
        const std::size_t length = kestrova::PageTextLimit / Full;
        Grid(page, Full, 50, 5, 5, 4.0, 3.3, [&](double x, double y, std::size_t i) {
          return Text(x, y, 40, 3, 6, QStringLiteral("Pool player %1").arg(i, 12, 10, QLatin1Char('0')).right(length));
        });
      });
    case 1:  // the largest bold texts in frames piled as deep as allowed where the preview looks first
      return OnePage([](TfrPreparedPage& page) {
        for (int i = 0; i < Deep; ++i) {
          TfrPageObject text = Text(5, 5, 205, 70, 200, QString(40, QLatin1Char('W')));
          text.Bold = true;
          text.Frame = true;
          text.LineWidth = 10;
          page.Objects.push_back(text);
        }
        Grid(page, Full - Deep, 40, 5, 90, 5.0, 4.5, [](double x, double y, std::size_t) {
          return Text(x, y, 4.8, 4, 8, QStringLiteral("MMMM"));
        });
      });
    case 2:  // two texts as long as a page may hold, where the preview looks first
      return OnePage([](TfrPreparedPage& page) {
        const std::size_t rest = Full - 2;
        const auto length = static_cast<qsizetype>((kestrova::PageTextLimit - 4 * rest) / 2);
        for (int i = 0; i < 2; ++i) page.Objects.push_back(Text(5, 5 + i * 8, 200, 6, 9, QString(length, QLatin1Char('e'))));
        Grid(page, rest, 40, 5, 90, 5.0, 4.5, [](double x, double y, std::size_t) {
          return Text(x, y, 4.8, 4, 8, QStringLiteral("MMMM"));
        });
      });
    case 3:  // thick lines and rectangles all over the page, as deep as allowed
      return OnePage([](TfrPreparedPage& page) {
        for (std::size_t i = 0; i < Full; ++i) {
          TfrPageObject object;
          object.Kind = i % 2 == 0 ? TfrObjectKind::Line : TfrObjectKind::Rectangle;
          object.X = 5 + static_cast<double>(i % 100) * 2.0;
          object.Y = 5 + static_cast<double>(i / 100) * 6.5;
          object.Width = i % 2 == 0 ? 9 : 10;
          object.Height = i % 2 == 0 ? 5 : 4;
          object.LineWidth = 1;
          page.Objects.push_back(object);
        }
      });
    case 4:  // the thickest frames around the page and lines across it, piled as deep as allowed
      return OnePage([](TfrPreparedPage& page) {
        for (int i = 0; i < Deep; ++i) {
          TfrPageObject object;
          object.Kind = i % 2 == 0 ? TfrObjectKind::Line : TfrObjectKind::Rectangle;
          object.X = 5 + i;
          object.Y = 5 + i;
          object.Width = i % 2 == 0 ? 200 - 2 * i : 60 - 2 * i;
          object.Height = i % 2 == 0 ? 260 - 2 * i : 40 - 2 * i;
          object.LineWidth = 10;
          page.Objects.push_back(object);
        }
      });
    case 5:  // 2,640 texts, each at a size of its own from 200 pt down, in boxes far too narrow for
             // them
      return OnePage([](TfrPreparedPage& page) {
        Grid(page, 2640, 220, 5, 5, 0.25, 1.0, [](double x, double y, std::size_t i) {
          const QString text = QStringLiteral("Pool size %1").arg(i, 6, 10, QLatin1Char('0'));
          return Text(x, y, 0.1, 0.1, 200 - 0.075 * static_cast<double>(i), text);
        });
      });
    case 6:  // 10 texts of 16 scripts at 10 sizes
      return OnePage([](TfrPreparedPage& page) {
        Grid(page, 10, 1, 5, 5, 0, 20, [](double x, double y, std::size_t i) {
          return Text(x, y, 200, 18, 6 + 2.0 * static_cast<double>(i), Scripts(i));
        });
      });
    case 7:  // 1,000 texts of 16 scripts at 37 sizes
      return OnePage([](TfrPreparedPage& page) {
        Grid(page, 1000, 5, 5, 5, 41, 1.3, [](double x, double y, std::size_t i) {
          return Text(x, y, 40, 1.2, 4 + 0.5 * static_cast<double>(i % 37), Scripts(i));
        });
      });
    case 8:  // as many texts of 16 scripts as a page may hold, each at a size of its own, as deep as
             // allowed
      return OnePage([](TfrPreparedPage& page) {
        Grid(page, Full, 10, 2, 2, 21, 0.68, [](double x, double y, std::size_t i) {
          return Text(x, y, 20.5, 0.6, 3 + 0.001 * static_cast<double>(i), Scripts(i));
        });
      });
    case 9:  // the same, larger, each made smaller to fit its box
      return OnePage([](TfrPreparedPage& page) {
        Grid(page, Full, 8, 2, 2, 26.5, 0.54, [](double x, double y, std::size_t i) {
          return Text(x, y, 26, 0.5, 12 - 0.0015 * static_cast<double>(i), Scripts(i));
        });
      });
    case 10:  // texts of scripts the page's face has, each at a size of its own near 9 pt, as deep as
              // allowed where the preview looks first: at 500 % the largest glyphs kept as pictures
      return OnePage([](TfrPreparedPage& page) {
        Grid(page, Full, 6, 2, 2, 33, 0.35, [](double x, double y, std::size_t i) {
          return Text(x, y, 32, 0.3, 8.5 + 0.00025 * static_cast<double>(i), ScriptsOfTheFace(i));
        });
      });
    case 11:  // two texts as long as a page may hold, each character of a script other than the one
              // before it, where the preview looks first
      return OnePage([](TfrPreparedPage& page) {
        for (int i = 0; i < 2; ++i) {
          QString text;
          const auto length = static_cast<qsizetype>(kestrova::PageTextLimit / 2 - 16);
          while (text.size() < length) text += Scripts(static_cast<std::size_t>(text.size()));
          page.Objects.push_back(Text(5, 5 + i * 8, 200, 6, 9, text));
        }
      });
    default:
      return {};
  }
}

const char* const KindNames[] = {"texts",
                                 "piled_large_texts",
                                 "long_texts",
                                 "lines_and_rectangles",
                                 "piled_thick_lines",
                                 "2640_sizes",
                                 "10_texts_16_scripts_10_sizes",
                                 "1000_texts_16_scripts_37_sizes",
                                 "4000_texts_16_scripts_4000_sizes",
                                 "4000_larger_texts_16_scripts_4000_sizes",
                                 "4000_texts_near_9pt_4000_sizes",
                                 "long_texts_of_16_scripts"};

std::string WriteFile(const TWorkDirectory& work, const TfrPreparedReport& report) {
  const std::string path = work.Path + "/page.frp";
  const std::string text = kestrova::WritePreparedReport(report);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

// Makes and shows a preview once, so that what the first window of the program costs (styles, the
// font database) is not counted for the first page measured.
void WarmUp() {
  static bool warm = false;
  if (warm) return;
  warm = true;
  TWorkDirectory work("report-preview-bench");
  TfrReport report;
  report.LoadPreparedReport(WriteFile(work, OnePage([](TfrPreparedPage& page) {
    page.Objects.push_back(Text(10, 10, 60, 6, 12, QStringLiteral("Office Pool")));
  })));
  kestrova::TfrmReportPreview preview(report);
  preview.resize(1920, 1080);
  preview.show();
  QApplication::processEvents();
}

// Processor milliseconds of the preview's first picture, and of the first paint and a repaint of its
// first view of the page at 10 %, 100 % and 500 %.
void BM_PreviewAtTheBounds(benchmark::State& state) {
  Application();
  WarmUp();
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(KindNames[kind]);
  TWorkDirectory work("report-preview-bench");
  const TfrPreparedReport prepared = PageOfKind(kind);
  const std::string path = WriteFile(work, prepared);
  TfrReport report;
  double start = ProcessorMs();
  try {
    report.LoadPreparedReport(path);
  } catch (const Exception& error) {
    state.SkipWithError(("the page is beyond the bounds: " + error.Message()).c_str());
    return;
  }
  state.counters["load_ms"] = ProcessorMs() - start;
  state.counters["objects"] = static_cast<double>(report.Pages().front().Objects.size());
  // The window's first picture: made, shown and painted at the zoom it opens with.
  start = ProcessorMs();
  kestrova::TfrmReportPreview preview(report);
  preview.resize(1920, 1080);
  preview.show();
  QWidget* page = preview.findChild<QWidget*>(QStringLiteral("previewPage"));
  auto* scroll = preview.findChild<QScrollArea*>();
  QApplication::processEvents();
  state.counters["opening_ms"] = ProcessorMs() - start;
  for (auto _ : state) {
    for (const int percent : {10, 100, 500}) {
      const std::string at = "_" + std::to_string(percent) + "_ms";
      preview.SetZoom(percent / 100.0);
      scroll->verticalScrollBar()->setValue(0);
      scroll->horizontalScrollBar()->setValue(0);
      // Only what the viewport shows is painted, as when the window paints itself.
      const QRect view = scroll->viewport()->rect().translated(-page->pos());
      MeasurePaints(*page, view, at, state);
    }
  }
}
BENCHMARK(BM_PreviewAtTheBounds)
    ->ArgName("kind")
    ->DenseRange(0, 11)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Pages beyond the bounds, as a hostile file brings them: one text heaped 21,398 times (a file of
// 1 MiB), and one object more than a page may hold. Loading refuses them; the counters give the
// processor time the refusal takes.
void BM_PageBeyondTheBoundsIsRefused(benchmark::State& state) {
  Application();
  const bool heaped = state.range(0) == 0;
  state.SetLabel(heaped ? "one_text_heaped" : "one_object_too_many");
  TWorkDirectory work("report-preview-bench");
  const TfrPreparedReport prepared = OnePage([&](TfrPreparedPage& page) {
    if (heaped) {
      for (int i = 0; i < 21398; ++i) page.Objects.push_back(Text(10, 10, 60, 6, 12, QStringLiteral("Office")));
    } else {
      Grid(page, Full + 1, 50, 5, 5, 4.0, 3.3,
           [](double x, double y, std::size_t) { return Text(x, y, 40, 3, 6, QStringLiteral("Office")); });
    }
  });
  const std::string path = WriteFile(work, prepared);
  for (auto _ : state) {
    TfrReport report;
    const double start = ProcessorMs();
    try {
      report.LoadPreparedReport(path);
      state.SkipWithError("the page was not refused");
    } catch (const Exception&) {
    }
    state.counters["refusal_ms"] = ProcessorMs() - start;
  }
}
BENCHMARK(BM_PageBeyondTheBoundsIsRefused)->ArgName("too_many")->DenseRange(0, 1)->Iterations(1)->Unit(
    benchmark::kMillisecond);

}  // namespace
