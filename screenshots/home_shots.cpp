// The home screen in the states a user meets first.
#include <QApplication>
#include <QPalette>

#include "screenshots/screenshot_registry.h"
#include "support/home_driver.h"
#include "support/identity_fixture.h"
#include "support/test_settings.h"

namespace zel::shots {
namespace {

using test::HomeDriver;

// created() sets this passphrase and home_4 and home_11 type it again, so all of them must share
// the one text; home_12 depends on typing a different one.
constexpr std::string_view kPassphrase = "correct horse battery staple 42";

// The widget pointer comes from the driver, so the driver travels with it as owner. Otherwise the
// last shared_ptr would go when the builder returns, before anything is rendered.
Rendered keep(const std::shared_ptr<HomeDriver>& driver) {
  return {&driver->app(), driver};
}

std::shared_ptr<HomeDriver> opened() {
  auto driver = std::make_shared<HomeDriver>();
  driver->showAndOpen();
  return driver;
}

std::shared_ptr<HomeDriver> created() {
  auto driver = opened();
  driver->type("production-password", kPassphrase);
  driver->type("production-repeat", kPassphrase);
  driver->click("production-create");
  return driver;
}

// Restores a fixed fixture key instead of creating an identity, then fills, reviews and confirms
// in that order. It stops short of signing, so home_5 to home_8 can each go on from here.
std::shared_ptr<HomeDriver> reviewed() {
  auto driver = opened();
  driver->restore(test::fixtureKey("buyer"));
  driver->find<ProductionExpandableSection>("production-advanced")->setExpanded(true);
  driver->fillContract(test::liveMarket());
  driver->click("production-review");
  driver->find<QCheckBox>("production-confirm")->setChecked(true);
  return driver;
}

}  // namespace

ZEL_SHOT(home_1_storage_empty) {
  return keep(opened());
}

ZEL_SHOT(home_2_created_backup_shown) {
  return keep(created());
}

ZEL_SHOT(home_3_saved_locked) {
  auto driver = created();
  driver->click("production-lock");
  return keep(driver);
}

ZEL_SHOT(home_4_unlocked_unverified) {
  auto driver = created();
  driver->type("production-password", kPassphrase);
  driver->click("production-unlock");
  return keep(driver);
}

ZEL_SHOT(home_5_verified_contract_reviewed) {
  return keep(reviewed());
}

ZEL_SHOT(home_6_contract_approved) {
  auto driver = reviewed();
  driver->click("production-sign");
  return keep(driver);
}

ZEL_SHOT(home_7_locked_request_kept) {
  auto driver = reviewed();
  driver->click("production-lock");
  return keep(driver);
}

// A build that kept the default market key: the banner, and no way to make an identity.
ZEL_SHOT(home_9_unconfigured_build) {
  // opened() builds its driver with default settings; this shot needs other settings, so it
  // constructs the driver and calls showAndOpen() itself.
  auto driver = std::make_shared<HomeDriver>(test::testSettings());
  driver->showAndOpen();
  return keep(driver);
}

ZEL_SHOT(home_10_backup_copied) {
  auto driver = created();
  driver->click("production-copy-backup");
  return keep(driver);
}

// Verified, the enrollment under its button and copied.
ZEL_SHOT(home_11_enrollment_shown_and_copied) {
  auto driver = created();
  // The backup is read back from the field that displays it, so the recovery runs on the identity
  // created just above and with its own passphrase.
  driver->type("production-backup", driver->text("production-encrypted-backup").toStdString());
  driver->type("production-password", kPassphrase);
  driver->click("production-recover");
  driver->click("production-enrollment");
  driver->click("production-copy-public");
  return keep(driver);
}

ZEL_SHOT(home_12_wrong_passphrase_under_unlock) {
  auto driver = created();
  driver->type("production-password", "not the passphrase of this identity");
  driver->click("production-unlock");
  return keep(driver);
}

// The same screen under a dark system palette: every colour of the style follows the palette.
ZEL_SHOT(home_8_dark_theme) {
  struct DarkPalette {
    // The initialiser copies the current palette before the body replaces it; that copy is what
    // the destructor puts back.
    DarkPalette() : light(QApplication::palette()) {
      QPalette dark;
      dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
      dark.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xed));
      dark.setColor(QPalette::Base, QColor(0x17, 0x18, 0x1a));
      dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2c, 0x30));
      dark.setColor(QPalette::Text, QColor(0xe8, 0xea, 0xed));
      dark.setColor(QPalette::Button, QColor(0x30, 0x33, 0x37));
      dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xea, 0xed));
      dark.setColor(QPalette::Highlight, QColor(0x4c, 0x8b, 0xf5));
      dark.setColor(QPalette::HighlightedText, Qt::white);
      dark.setColor(QPalette::Mid, QColor(0x5f, 0x63, 0x68));
      dark.setColor(QPalette::Midlight, QColor(0x3c, 0x40, 0x43));
      QApplication::setPalette(dark);
    }
    // The palette belongs to the whole application, so without this every shot built later in the
    // same run would be dark too.
    ~DarkPalette() { QApplication::setPalette(light); }
    QPalette light;
  };
  // Set before reviewed() builds the driver, so the window is created under the dark palette.
  auto theme = std::make_shared<DarkPalette>();
  auto driver = reviewed();
  // Rendered has room for one owner, so a pair holds both. The palette must outlast the rendering,
  // not just this function, and is restored when the pair is released.
  return {&driver->app(),
          std::make_shared<std::pair<std::shared_ptr<HomeDriver>, std::shared_ptr<DarkPalette>>>(
              driver, theme)};
}

}  // namespace zel::shots
