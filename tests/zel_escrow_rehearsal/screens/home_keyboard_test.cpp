// A whole first order step with the keyboard alone: create, paste the backup, verify, lock,
// unlock, open, review, tick and approve, every step a key press the window system delivers.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "support/home_driver.h"
#include "support/home_fixture.h"
#include "support/identity_fixture.h"
#include "support/keyboard.h"
#include "support/request_files.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

constexpr const char* kPassphrase = "keyboard only passphrase 2024";

class HomeKeyboard : public HomeDriverTest {
 protected:
  QWidget* editorOf(const char* key) const { return driver->field(key)->editor(); }
  QWidget* window() const { return &driver->app(); }
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    pressKey(window(), key, modifiers, text);
  }
  // Tab until the control has the focus; false when the chain comes round without it.
  bool tabTo(QWidget* target) {
    for (int i = 0; i < 40 && focused() != target; ++i) press(Qt::Key_Tab);
    return focused() == target;
  }
};

TEST_F(HomeKeyboard, AnOrderStepFromCreateToApprovalWithKeysAlone) {
  ASSERT_TRUE(driver->showAndOpen());
  // The screen opens with the passphrase field ready for typing.
  ASSERT_EQ(focused(), editorOf("production-password"));
  typeText(window(), kPassphrase);
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), editorOf("production-repeat"));
  typeText(window(), kPassphrase);
  press(Qt::Key_Return);
  ASSERT_TRUE(driver->waitIdle());
  ASSERT_TRUE(driver->session().identitySaved());

  // Enter on the focused copy button, Tab to the backup field, paste.
  const QString backup = driver->text("production-encrypted-backup");
  ASSERT_EQ(focused(), driver->button("production-copy-backup"));
  press(Qt::Key_Return);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), backup);
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), editorOf("production-backup"));
  press(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(driver->text("production-backup"), backup);

  // Alt+P reaches the passphrase field; Enter verifies the pasted backup.
  press(Qt::Key_P, Qt::AltModifier);
  ASSERT_EQ(focused(), editorOf("production-password"));
  typeText(window(), kPassphrase);
  press(Qt::Key_Return);
  ASSERT_TRUE(driver->waitIdle());
  ASSERT_TRUE(driver->session().recoveryVerified()) << driver->status().toStdString();

  press(Qt::Key_L, Qt::ControlModifier);
  ASSERT_FALSE(driver->session().unlocked());
  ASSERT_EQ(focused(), editorOf("production-password"));
  typeText(window(), kPassphrase);
  press(Qt::Key_Return);
  ASSERT_TRUE(driver->waitIdle());
  ASSERT_TRUE(driver->session().unlocked() && driver->session().recoveryVerified());

  // A contract request for this identity, opened with Ctrl+O.
  MarketFixture market = liveMarket();
  market.buyerPublicKey = driver->session().publicKey();
  driver->platform.openAnswers.push_back(writeRequest("2-contract-request.json", market.request("buyer")));
  auto* panel = driver->find<ProductionTransferPanel>("guided-transfer-panel");
  press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !panel->opening() && panel->requestText(); }));
  ASSERT_EQ(focused(), driver->find("transfer-review"));
  press(Qt::Key_Return);
  ASSERT_TRUE(panel->reviewed()) << panel->status().toStdString();

  ASSERT_EQ(focused(), driver->find("transfer-code-matches"));
  press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  ASSERT_TRUE(tabTo(driver->find("transfer-confirm")));
  press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), driver->find("transfer-approve"));
  press(Qt::Key_Return);
  ASSERT_TRUE(panel->approval()) << panel->status().toStdString();
  EXPECT_EQ(focused(), driver->find("transfer-return"));
}

// Enter in the passphrase field does what the state calls for, and nothing where nothing fits.
TEST_F(HomeKeyboard, EnterInThePassphraseFieldTakesTheStepOfTheState) {
  ASSERT_TRUE(driver->showAndOpen());
  // Nothing saved and no repeat: Enter alone creates nothing.
  driver->type("production-password", kPassphrase);
  pressKey(window(), Qt::Key_Return);
  ASSERT_TRUE(driver->waitIdle());
  EXPECT_FALSE(driver->session().identitySaved());

  // Nothing saved, a backup pasted: Enter restores it.
  driver->type("production-backup",
               backupOf(fixtureKey("buyer"), kFixturePassphrase, driver->session().settings()));
  driver->type("production-password", kFixturePassphrase);
  pressKey(window(), Qt::Key_Return);
  ASSERT_TRUE(driver->waitIdle());
  EXPECT_TRUE(driver->session().recoveryVerified());

  // Locked with a saved identity: Enter unlocks.
  pressKey(window(), Qt::Key_L, Qt::ControlModifier);
  ASSERT_FALSE(driver->session().unlocked());
  typeText(window(), QString::fromUtf8(kFixturePassphrase.data(),
                                       static_cast<qsizetype>(kFixturePassphrase.size())));
  pressKey(window(), Qt::Key_Return);
  ASSERT_TRUE(driver->waitIdle());
  EXPECT_TRUE(driver->session().unlocked());
}

}  // namespace
}  // namespace zel::test
