#include <gtest/gtest.h>

#include <QApplication>

// Every test runs with an application object, so sessions, workers and widgets behave as in the
// signer; offscreen keeps the suite independent of a display.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
