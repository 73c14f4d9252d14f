#pragma once
// One application object for the whole benchmark run: workers report back through its event
// loop, and the window benchmarks need widgets, so it is a QApplication on the offscreen
// platform.
#include <QApplication>

namespace zel::bench {

inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "zel_bench";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);  // lives for the process
}

}  // namespace zel::bench
