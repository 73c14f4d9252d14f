// The window: how long the signer takes to its first painted frame against a bare window in
// the same run, and how long the user-interface thread stalls while an unlock runs.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "bench/bench_application.h"
#include "support/home_driver.h"
#include "support/identity_fixture.h"
#include "zel_escrow_desktop/entry/main.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace {

using zel::bench::ensureApplication;

// Notices the first paint event a widget receives.
class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// Shows the window and processes events until its first frame is painted.
bool showUntilPainted(QWidget& window) {
  FirstPaint probe;
  window.installEventFilter(&probe);
  window.show();
  const bool painted = zel::test::waitUntil([&] { return probe.painted; }, 10000);
  window.removeEventFilter(&probe);
  return painted;
}

// A private data folder for the run, so no benchmark sees a real identity.
struct Folders {
  Folders() {
    qputenv("LOCALAPPDATA", root.filePath("local").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
  }
  QTemporaryDir root;
};

void BM_qt_empty_window_first_frame(benchmark::State& state) {
  ensureApplication();
  for (auto _ : state) {
    QWidget window;
    window.resize(1280, 720);
    if (!showUntilPainted(window)) state.SkipWithError("no frame painted");
  }
}
BENCHMARK(BM_qt_empty_window_first_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The launcher's own path: its window, the screen built inside it, the first frame.
void BM_startup_first_frame(benchmark::State& state) {
  ensureApplication();
  const Folders folders;
  for (auto _ : state) {
    const std::unique_ptr<QWidget> window = zel::createSignerWindow(zel::test::fixtureSettings());
    if (!showUntilPainted(*window)) state.SkipWithError("no frame painted");
    state.PauseTiming();
    // The automatic open finishes outside the measured time.
    const auto* home = window->findChild<zel::ProductionReviewHome*>();
    if (home == nullptr) state.SkipWithError("no home screen");
    zel::test::waitUntil([&] { return home == nullptr || !home->busy(); });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_startup_first_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// One edit of a manual review field: alone in a window of its own (the reference: the edit
// itself), and on the whole screen with every section open, where it drops the review and the
// screen redraws every section.
void BM_edit_bare_field(benchmark::State& state) {
  ensureApplication();
  zel::ProductionTextField field(QStringLiteral("bare"), QStringLiteral("Bare"), 6, 50000);
  field.show();
  bool odd = false;
  for (auto _ : state) field.setText((odd = !odd) ? QStringLiteral("a") : QStringLiteral("b"));
}
BENCHMARK(BM_edit_bare_field)->Unit(benchmark::kMicrosecond);

void BM_edit_field_on_screen(benchmark::State& state) {
  ensureApplication();
  const Folders folders;
  zel::test::HomeDriver driver;
  if (!driver.showAndOpen() || !driver.restore(zel::test::fixtureKey("buyer"))) {
    state.SkipWithError("could not prepare a verified identity");
    return;
  }
  driver.expandSections();
  zel::ProductionTextField* field = driver.field("funding-request");
  bool odd = false;
  for (auto _ : state) field->setText((odd = !odd) ? QStringLiteral("a") : QStringLiteral("b"));
}
BENCHMARK(BM_edit_field_on_screen)->Unit(benchmark::kMicrosecond);

// The longest gap between 16 ms timer ticks while the screen unlocks an identity.
void BM_ui_stall_during_unlock(benchmark::State& state) {
  ensureApplication();
  const Folders folders;
  zel::test::HomeDriver driver;
  if (!driver.showAndOpen() || !driver.restore(zel::test::fixtureKey("buyer")) ||
      !driver.click("production-lock")) {
    state.SkipWithError("could not prepare a saved identity");
    return;
  }
  double worstMs = 0;
  for (auto _ : state) {
    driver.type("production-password", zel::test::kFixturePassphrase);
    QElapsedTimer since;
    double longest = 0;
    QTimer ticks;
    ticks.setInterval(16);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
      since.restart();
    });
    since.start();
    ticks.start();
    driver.button("production-unlock")->click();
    driver.waitIdle();
    ticks.stop();
    if (!driver.session().unlocked()) state.SkipWithError("unlock failed");
    worstMs = std::max(worstMs, longest);
    state.PauseTiming();
    driver.click("production-lock");
    state.ResumeTiming();
  }
  state.counters["longest_gap_ms"] = worstMs;
}
BENCHMARK(BM_ui_stall_during_unlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
