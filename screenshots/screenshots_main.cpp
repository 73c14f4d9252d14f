// Renders every registered shot to "<name>.png" in the folder given as the first argument.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "screenshots/screenshot_registry.h"
#include "support/home_driver.h"
#include "zel_escrow_desktop/entry/main.h"
#include "zel_escrow_rehearsal/screens/production_widgets.h"

namespace zel::shots {
namespace {

// Static initialisers in the shot files call addShot() to fill one list, which main() walks in
// order. Each shot is built in fresh data folders, styled, shown, grown to its full height and
// grabbed. A failed shot is counted and the rest still run; the exit code is then 1.
struct Shot {
  std::string name;
  ShotBuilder build;
};

// A local static is constructed on first use, so addShot() works whichever file's initialisers run
// first.
std::vector<Shot>& registry() {
  static std::vector<Shot> shots;
  return shots;
}

}  // namespace

// The result only gives ZEL_SHOT a value to initialise its static with. Names are not compared: of
// two equal ones, the later picture overwrites the earlier.
bool addShot(std::string name, ShotBuilder build) {
  registry().push_back({std::move(name), std::move(build)});
  return true;
}

bool settle(const std::function<bool()>& done, int timeoutMs) {
  return test::waitUntil(done, timeoutMs);
}

}  // namespace zel::shots

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  zel::initialiseSignerApplication();
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(folder);
  // Every shot gets data folders of its own, so no shot sees another's identity.
  int failures = 0;
  for (const auto& shot : zel::shots::registry()) {
    QTemporaryDir data;
    qputenv("LOCALAPPDATA", data.filePath("local").toUtf8());
    qputenv("XDG_CONFIG_HOME", data.filePath("config").toUtf8());
    const zel::shots::Rendered rendered = shot.build();
    QWidget* widget = rendered.widget;
    if (widget == nullptr) {
      std::fprintf(stderr, "screenshot %s: not built\n", shot.name.c_str());
      ++failures;
      continue;
    }
    // Only a section rendered on its own needs the style; the signer's window has it already,
    // and styling it again would hide what a first polish gets wrong in the real window.
    if (widget->styleSheet().isEmpty()) widget->setStyleSheet(zel::signerStyleSheet());
    if (!widget->testAttribute(Qt::WA_Resized)) widget->resize(1280, 720);
    widget->show();
    zel::shots::settle([] { return false; }, 150);
    // A scrolling screen is shown whole: the window grows by what its column hides.
    if (auto* scroll = widget->findChild<QScrollArea*>(); scroll && scroll->widget()) {
      const int hidden = scroll->widget()->sizeHint().height() - scroll->viewport()->height();
      if (hidden > 0) widget->resize(widget->width(), widget->height() + hidden);
    }
    zel::shots::settle([] { return false; }, 150);
    const QString path = QDir(folder).filePath(QString::fromStdString(shot.name) + ".png");
    if (!widget->grab().save(path)) {
      std::fprintf(stderr, "screenshot %s: could not write %s\n", shot.name.c_str(),
                   qPrintable(path));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return failures == 0 ? 0 : 1;
}
