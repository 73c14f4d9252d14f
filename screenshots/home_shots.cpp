// The home screen in the states a user meets first.
#include "screenshots/screenshot_registry.h"
#include "support/home_driver.h"
#include "support/identity_fixture.h"

namespace zel::shots {
namespace {

using test::HomeDriver;

constexpr std::string_view kPassphrase = "correct horse battery staple 42";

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

}  // namespace zel::shots
