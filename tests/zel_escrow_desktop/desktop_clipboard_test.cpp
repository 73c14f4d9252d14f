#include "zel_escrow_desktop/desktop_clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <chrono>
#include <functional>

namespace zel {
namespace {

using std::chrono::milliseconds;

// Long enough that a loaded machine does not reach the end of it before the first look.
constexpr milliseconds kShort{300};

QString clipboardText() {
  return QGuiApplication::clipboard()->text();
}

// Runs the event loop for a while, so timers due by then fire.
void runFor(milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(DesktopClipboard, TheBackupCarriesTheHintsThatKeepItOutOfHistory) {
  copySensitiveText("backup");
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text(), "backup");
  EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), "secret");
  copyPublicText("public");
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));
}

// What the clipboard holds once the copied backup's time has run out, after `then` ran early
// in it.
TEST(DesktopClipboard, TheBackupLeavesTheClipboardOnlyIfItIsStillThere) {
  const struct {
    const char* name;
    std::function<void()> then;
    QString left;
  } rows[] = {
      {"left alone", [] {}, QString()},
      {"something else copied", [] { copyPublicText("a link"); }, "a link"},
      {"copied by hand from elsewhere", [] { QGuiApplication::clipboard()->setText("typed"); },
       "typed"},
      {"the same text copied by hand", [] { QGuiApplication::clipboard()->setText("backup"); },
       QString()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    copySensitiveText("backup", kShort);
    runFor(kShort / 6);
    EXPECT_EQ(clipboardText(), "backup");
    row.then();
    runFor(kShort * 2);
    EXPECT_EQ(clipboardText(), row.left);
  }
}

TEST(DesktopClipboard, ACopyAgainStartsTheTimeAnewAndPublicTextsStay) {
  copySensitiveText("backup", kShort);
  runFor(kShort / 2);
  copySensitiveText("backup", kShort * 4);
  runFor(kShort * 2);
  EXPECT_EQ(clipboardText(), "backup");
  runFor(kShort * 4);
  EXPECT_TRUE(clipboardText().isEmpty());

  copyPublicText("enrollment");
  runFor(kShort * 2);
  EXPECT_EQ(clipboardText(), "enrollment");
}

}  // namespace
}  // namespace zel
