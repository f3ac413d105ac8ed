// The Qt application that the benchmarks of windows and reports need, made once, on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise. Benchmark threads only (the main one).
#pragma once

#include <QApplication>

namespace kestrova::bench {

inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "kestrova_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication application(argc, argv);
  return application;
}

}  // namespace kestrova::bench
