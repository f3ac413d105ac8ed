// The Qt application that the benchmarks of windows and reports need, made on first use, on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise, and ended by EndApplication, which the
// entry point of these benchmark programs (bench_qt_main.cpp) calls once they are done. Ended any
// later, among the static objects destroyed at exit, it would find Qt's own such objects (the list
// of its input devices) already gone and crash. Benchmark threads only (the main one).
#pragma once

#include <QApplication>

#include <memory>

namespace kestrova::bench {

inline std::unique_ptr<QApplication>& ApplicationHolder() {
  static std::unique_ptr<QApplication> application;
  return application;
}

inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "kestrova_bench";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication>& application = ApplicationHolder();
  if (!application) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QApplication>(argc, argv);
  }
  return *application;
}

inline void EndApplication() { ApplicationHolder().reset(); }

}  // namespace kestrova::bench
