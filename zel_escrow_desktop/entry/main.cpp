#include "zel_escrow_desktop/entry/main.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

#include "zel_escrow_desktop/build_profile.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/screens/production_app.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

std::unique_ptr<QWidget> messageScreen(const char* text) {
  auto screen = std::make_unique<QWidget>();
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

std::unique_ptr<QWidget> createSignerContent(const BuildSettings& settings) {
  if (!roleStarts(settings)) return messageScreen(kConfigurationInvalid);
  try {
    return std::make_unique<ProductionReviewApp>(settings);
  } catch (const StateFailure&) {
    // The key store found no usable local application data folder.
    return messageScreen(kStorageUnavailableScreen);
  } catch (...) {
    return messageScreen(kConfigurationInvalid);
  }
}

QString signerWindowTitle(const BuildSettings& settings) {
  return QStringLiteral("ZEL Signer ") + qtText(settings.role).toUpper();
}

int runSignerWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  initialiseSignerApplication();
  const BuildSettings& settings = compiledBuildSettings();
  QWidget window;
  window.setWindowTitle(signerWindowTitle(settings) + profileTitleNote());
  window.resize(1280, 720);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(createSignerContent(settings).release());
  // Lay the content out before the window appears, so its first frame is the finished screen.
  window.ensurePolished();
  layout->activate();
  QTimer::singleShot(0, &window, [&window] { window.show(); });
  return application.exec();
}

}  // namespace zel
