// Shared by the benchmarks of the report preview: processor time, and the cost of painting what
// the preview's viewport shows, first and again. Benchmark threads only (the main one).
#pragma once

#include <benchmark/benchmark.h>

#include <QRect>
#include <QWidget>

#include <ctime>
#include <string>

namespace kestrova::bench {

// Processor time of the whole process, in milliseconds: what the work costs whatever else the
// machine does.
inline double ProcessorMs() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

// Paints the part of the page in view twice, as the window paints itself: the first paint as
// "first_paint<at>", the second, of what is by then laid out, as "repaint<at>".
inline void MeasurePaints(QWidget& page, const QRect& view, const std::string& at, benchmark::State& state) {
  double start = ProcessorMs();
  page.repaint(view);
  state.counters["first_paint" + at] = ProcessorMs() - start;
  start = ProcessorMs();
  page.repaint(view);
  state.counters["repaint" + at] = ProcessorMs() - start;
}

}  // namespace kestrova::bench
