#include "zel_escrow_desktop/entry/main.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "zel_escrow_desktop/build_profile.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/font_configuration.h"
#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/screens/production_app.h"
#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

std::unique_ptr<QWidget> messageScreen(const char* text, QWidget* parent) {
  auto screen = std::make_unique<QWidget>(parent);
  screen->setObjectName("signer-message-screen");
  auto* layout = new QVBoxLayout(screen.get());
  auto* label = new QLabel(qtText(text), screen.get());
  label->setObjectName("signer-message");
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return screen;
}

}  // namespace

void initialiseSignerApplication() {
  QCoreApplication::setApplicationName(qtText(kApplicationTitle));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

std::unique_ptr<QWidget> createSignerContent(const BuildSettings& settings, QWidget* parent) {
  if (!roleStarts(settings)) return messageScreen(kConfigurationInvalid, parent);
  try {
    return std::make_unique<ProductionReviewApp>(settings, parent);
  } catch (const StateFailure&) {
    // The key store found no usable local application data folder.
    return messageScreen(kStorageUnavailableScreen, parent);
  } catch (...) {
    return messageScreen(kConfigurationInvalid, parent);
  }
}

std::unique_ptr<QWidget> createSignerWindow(const BuildSettings& settings) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(signerWindowTitle(settings) + profileTitleNote());
  window->resize(1280, 720);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(createSignerContent(settings, window.get()).release());
  // Lay the content out before the window appears, so its first frame is the finished screen.
  window->ensurePolished();
  layout->activate();
  return window;
}

QString signerWindowTitle(const BuildSettings& settings) {
  return QStringLiteral("ZEL Signer ") + qtText(settings.role).toUpper();
}

int runSignerWindow(int argc, char** argv) {
  // What the first frame waits for but the user-interface thread need not do itself loads beside
  // it while Qt starts: the digest provider (the session's identity context is a digest) and the
  // font configuration. Whoever needs one first waits for it there.
  std::jthread digests([] {
    try {
      (void)sha256({});
    } catch (...) {
      // The session makes the same fetch and reports the failure.
    }
  });
  std::jthread fontConfiguration(loadFontConfiguration);
  QApplication application(argc, argv);
  // Qt's font database fills while the content is built; a font lookup meanwhile waits for it.
  // Declared after the application, so it is joined before the application goes.
  std::jthread fontDatabase([&fontConfiguration] {
    fontConfiguration.join();
    (void)QFontDatabase::families();
  });
  initialiseSignerApplication();
  const std::unique_ptr<QWidget> window = createSignerWindow(compiledBuildSettings());
  QTimer::singleShot(0, window.get(), [&window] {
    window->show();
    // The map goes to the window system now, not after whatever the event loop runs first
    // (the storage open's result builds the identity area).
    QGuiApplication::sync();
  });
  return application.exec();
}

}  // namespace zel
