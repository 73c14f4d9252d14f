// The sections of the home screen: what is made only when first needed, and the order Tab
// visits everything in once it is made.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <vector>

#include "support/home_driver.h"
#include "support/home_fixture.h"
#include "support/identity_fixture.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

// Where Tab goes, from the window around: every control it can reach, with its place on screen.
struct Stop {
  QString name;
  QPoint at;
};
std::vector<Stop> tabStops(QWidget* window) {
  std::vector<Stop> stops;
  QWidget* widget = window;
  do {
    if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
      const QString name =
          widget->objectName().isEmpty()
              ? widget->parentWidget()->objectName() + "/" + widget->metaObject()->className()
              : widget->objectName();
      stops.push_back({name, widget->mapTo(window, QPoint(0, 0))});
    }
    widget = widget->nextInFocusChain();
  } while (widget != window);
  return stops;
}

class HomeScreen : public HomeScreenTest {};

// Nothing of the identity area shows before storage is open, so it is made then, once, with
// the keys and texts it always had; a clock set before it existed is already its clock.
TEST_F(HomeScreen, TheIdentityAreaIsMadeWhenStorageFirstOpens) {
  HomeDriver driver;
  const MarketFixture market;
  driver.setNow(market.fundingNow());
  QWidget& app = driver.app();
  const std::vector<std::pair<const char*, const char*>> made = {
      {"production-create", "Create a separate production identity"},
      {"production-enrollment", "Show public enrollment"},
      {"transfer-open", "Open order request from website"},
  };
  for (const auto& [key, text] : made) {
    EXPECT_EQ(app.findChild<QWidget*>(key), nullptr) << key << " before storage is open";
  }
  EXPECT_EQ(app.findChild<QWidget*>("production-password"), nullptr);

  ASSERT_TRUE(driver.showAndOpen());
  for (const auto& [key, text] : made) {
    const auto* button = app.findChild<QPushButton*>(key);
    ASSERT_NE(button, nullptr) << key;
    EXPECT_EQ(withoutMnemonic(button->text()), text) << key;
  }
  const QWidget* create = app.findChild<QPushButton*>("production-create");
  ASSERT_TRUE(driver.click("production-lock"));
  EXPECT_EQ(app.findChildren<QPushButton*>("production-create").size(), 1);
  EXPECT_EQ(app.findChild<QPushButton*>("production-create"), create);

  // The fixture's request is of its own time, long closed by the system clock.
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  const QString requestFile =
      writeRequest("request.json", market.fundingRequest("buyer"), driver.session().settings());
  auto* transfer = driver.find<ProductionTransferPanel>("guided-transfer-panel");
  ASSERT_NE(transfer, nullptr);
  driver.platform.openAnswers.push_back(requestFile);
  ASSERT_TRUE(driver.click("transfer-open"));
  waitUntil([&] { return !transfer->opening(); });
  ASSERT_TRUE(driver.click("transfer-review"));
  EXPECT_TRUE(transfer->reviewed());
}

// The sections that start collapsed make their controls when first opened, keys and texts as
// ever; until then nothing of them exists.
TEST_F(HomeScreen, CollapsedSectionsMakeTheirContentWhenFirstOpened) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  struct Case {
    const char* section;
    std::vector<std::pair<const char*, const char*>> shown;  // key, its text
  };
  const std::vector<Case> cases = {
      {"Advanced: backup and recovery",
       {{"production-recover", "Restore existing production identity"},
        {"production-export", "Show encrypted backup"}}},
      {"Advanced: manual requests",
       {{"production-review", "Review contract"},
        {"production-clear-public", "Clear public contract fields"},
        {"funding-review", "Review exact deposit authorization"},
        {"spend-review", "Review exact payout"}}},
      {"Withdraw to my wallet",
       {{"withdrawal-review", "Review withdrawal"},
        {"withdrawal-sign", "Sign withdrawal to my wallet"}}},
  };
  QWidget& app = driver.app();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    ProductionExpandableSection* section = nullptr;
    for (auto* each : app.findChildren<ProductionExpandableSection*>()) {
      if (qobject_cast<QAbstractButton*>(each->headerButton())->text() == c.section) section = each;
    }
    ASSERT_NE(section, nullptr);
    ASSERT_FALSE(section->isExpanded());
    for (const auto& [key, text] : c.shown) {
      EXPECT_EQ(app.findChild<QWidget*>(key), nullptr) << key << " before the first opening";
    }
    section->setExpanded(true);
    for (const auto& [key, text] : c.shown) {
      const auto* button = app.findChild<QPushButton*>(key);
      ASSERT_NE(button, nullptr) << key;
      EXPECT_EQ(withoutMnemonic(button->text()), text) << key;
    }
    // Made once: closing and opening again keeps the same controls and what they hold.
    const QPushButton* made = app.findChild<QPushButton*>(c.shown.front().first);
    section->setExpanded(false);
    section->setExpanded(true);
    EXPECT_EQ(app.findChildren<QPushButton*>(c.shown.front().first).size(), 1);
    EXPECT_EQ(app.findChild<QPushButton*>(c.shown.front().first), made);
  }
}

// The public key is made when its section is first opened, the result box with the first
// result; both then show what they always showed.
TEST_F(HomeScreen, PublicKeyAndResultAreMadeWhenFirstNeeded) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  QWidget& app = driver.app();
  const auto expectAbsent = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      EXPECT_EQ(app.findChild<QWidget*>(key), nullptr) << key << " before it is needed";
    }
  };
  expectAbsent({"production-public-key", "production-public-result", "production-copy-public"});
  // The restore opens every section on its way (the driver does), but makes no result.
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  expectAbsent({"production-public-result", "production-copy-public"});
  ProductionExpandableSection* identity = nullptr;
  for (auto* each : app.findChildren<ProductionExpandableSection*>()) {
    if (qobject_cast<QAbstractButton*>(each->headerButton())->text() == "My public identity") {
      identity = each;
    }
  }
  ASSERT_NE(identity, nullptr);
  identity->setExpanded(true);
  EXPECT_EQ(driver.text("production-public-key").toStdString(), fixturePublicKey("buyer"));

  ASSERT_TRUE(driver.click("production-enrollment"));
  ASSERT_TRUE(driver.visible("production-public-result"));
  EXPECT_EQ(driver.text("production-public-result").toStdString(),
            compactText(driver.session().enrollment()));
  EXPECT_TRUE(driver.enabled("production-copy-public"));
}

TEST_F(HomeScreen, TabFollowsTheScreenFromTopToBottom) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  driver.expandSections();
  driver.fillContract(liveMarket());
  ASSERT_TRUE(driver.click("production-review"));
  ASSERT_TRUE(driver.click("production-enrollment"));
  QWidget* window = &driver.app();
  window->resize(1280, 8000);
  waitUntil([] { return false; }, 50);
  const std::vector<Stop> stops = tabStops(window);
  ASSERT_GT(stops.size(), 20u);
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const Stop& before = stops[i - 1];
    const Stop& after = stops[i];
    const bool below = after.at.y() > before.at.y();
    const bool rightOf = after.at.y() == before.at.y() && after.at.x() > before.at.x();
    EXPECT_TRUE(below || rightOf) << before.name.toStdString() << " at " << before.at.x() << ","
                                  << before.at.y() << " then " << after.name.toStdString() << " at "
                                  << after.at.x() << "," << after.at.y();
  }
}

}  // namespace
}  // namespace zel::test
