// What the user sees after each action: its outcome right under the button that ran it, inside
// the visible part of the screen, the only outcome shown; and a failure gone once the user acts
// again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <functional>

#include "support/home_driver.h"
#include "support/home_fixture.h"
#include "support/identity_fixture.h"
#include "support/request_files.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/screens/production_funding_panel.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

constexpr std::string_view kPassphrase = "feedback passphrase of sixteen+";

class HomeFeedback : public HomeDriverTest {
 protected:
  // The outcomes shown anywhere in the window.
  int outcomesShown() const {
    int shown = 0;
    for (auto* line : driver->app().findChildren<ProductionFeedback*>()) shown += line->isVisible();
    return shown;
  }
  void click(const char* key) const {
    auto* button = driver->find<QAbstractButton>(key);
    ASSERT_NE(button, nullptr) << key;
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << key;
    button->click();
  }
  // Locks and unlocks with a wrong passphrase: the home screen's own refusal.
  void lockAndMistype() const {
    ASSERT_TRUE(driver->click("production-lock"));
    driver->type("production-password", "not the passphrase of this identity");
    ASSERT_TRUE(driver->click("production-unlock"));
    ASSERT_FALSE(driver->status().isEmpty());
  }
  // Opens a current contract request for the screen's identity in the guided section and
  // reviews it.
  void openAndReviewLiveContract() const {
    MarketFixture market = liveMarket();
    market.buyerPublicKey = driver->session().publicKey();
    driver->platform.openAnswers.push_back(
        writeRequest("2-contract-request.json", market.request("buyer")));
    click("transfer-open");
    ASSERT_TRUE(waitUntil([&] { return !transfer()->opening(); }));
    click("transfer-review");
  }
  ProductionTransferPanel* transfer() const {
    return driver->find<ProductionTransferPanel>("guided-transfer-panel");
  }

  struct Step {
    const char* name;
    std::function<void()> act;
    const char* outcome;  // the key of what must be in view afterwards
  };
  // Runs each step and checks that its outcome came into view, shown with text.
  void expectInView(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.act();
      ASSERT_TRUE(driver->waitIdle());
      EXPECT_TRUE(driver->cameIntoView(step.outcome)) << step.outcome << " is not in view";
      const auto* line = driver->find<QLabel>(step.outcome);
      ASSERT_NE(line, nullptr);
      EXPECT_FALSE(line->text().isEmpty());
    }
  }

};

TEST_F(HomeFeedback, IdentityStepsAndAGuidedOrderSayWhatHappenedWhereTheUserActed) {
  ASSERT_TRUE(driver->showAndOpen());
  MarketFixture market = liveMarket();
  expectInView({
      {"create",
       [&] {
         driver->type("production-password", kPassphrase);
         driver->type("production-repeat", kPassphrase);
         click("production-create");
       },
       "production-create-feedback"},
      {"copy the backup", [&] { click("production-copy-backup"); },
       "production-copy-backup-feedback"},
      {"verify",
       [&] {
         driver->type("production-backup",
                      driver->text("production-encrypted-backup").toStdString());
         driver->type("production-password", kPassphrase);
         click("production-recover");
       },
       "production-recover-feedback"},
      {"enrollment", [&] { click("production-enrollment"); }, "production-enrollment-feedback"},
      {"copy the enrollment", [&] { click("production-copy-public"); },
       "production-copy-public-feedback"},
      {"open a request",
       [&] {
         market.buyerPublicKey = driver->session().publicKey();
         driver->platform.openAnswers.push_back(
             writeRequest("2-contract-request.json", market.request("buyer")));
         click("transfer-open");
         ASSERT_TRUE(waitUntil([&] { return !transfer()->opening(); }));
       },
       "transfer-status"},
      {"review it", [&] { click("transfer-review"); }, "transfer-status"},
      {"approve it",
       [&] {
         click("transfer-code-matches");
         click("transfer-confirm");
         click("transfer-approve");
       },
       "transfer-approved"},
      {"return it without a browser",
       [&] {
         driver->platform.browserOpens = false;
         click("transfer-return");
         ASSERT_TRUE(waitUntil([&] { return transfer()->status() == kTransferReturnFailed; }));
       },
       "transfer-return-feedback"},
      {"save it",
       [&] {
         driver->platform.saveAnswers.push_back(scratch("approval.json"));
         click("transfer-save");
         ASSERT_TRUE(waitUntil([&] { return transfer()->status() == kTransferSaved; }));
       },
       "transfer-return-feedback"},
  });
  EXPECT_EQ(outcomesShown(), 1);
  EXPECT_EQ(driver->text("transfer-return-feedback").toStdString(), kTransferSaved);
}

TEST_F(HomeFeedback, ManualReviewsLockAndUnlockSayWhatHappenedWhereTheUserActed) {
  ASSERT_TRUE(driver->showAndOpen());
  ASSERT_TRUE(driver->restore(fixtureKey("buyer")));
  const MarketFixture funding;
  driver->find<ProductionFundingPanel>("funding-panel")->setClock([&] {
    return funding.fundingNow();
  });
  expectInView({
      {"review a contract by hand",
       [&] {
         driver->find<ProductionExpandableSection>("production-advanced")->setExpanded(true);
         driver->fillContract(liveMarket());
         click("production-review");
       },
       "production-review-feedback"},
      {"approve it",
       [&] {
         click("production-confirm");
         click("production-sign");
       },
       "production-sign-feedback"},
      {"review funding terms by hand",
       [&] {
         driver->type("funding-contract", funding.contractHash());
         driver->type("funding-terms", funding.fundingTermsHash());
         driver->type("funding-request", funding.fundingRequestText("buyer"));
         click("funding-review");
       },
       "funding-review-feedback"},
      {"consent to them",
       [&] {
         click("funding-confirm");
         click("funding-sign");
       },
       "funding-sign-feedback"},
      {"copy the consent", [&] { click("funding-copy"); }, "funding-copy-feedback"},
      {"a refused review",
       [&] {
         driver->type("funding-terms", std::string(64, 'a'));
         click("funding-review");
       },
       "funding-status"},
      {"lock", [&] { click("production-lock"); }, "production-status-line"},
      {"a wrong passphrase",
       [&] {
         driver->type("production-password", "not the passphrase of this identity");
         click("production-unlock");
       },
       "production-unlock-feedback"},
      {"unlock",
       [&] {
         driver->type("production-password", kFixturePassphrase);
         click("production-unlock");
       },
       "production-unlock-feedback"},
  });
  EXPECT_EQ(outcomesShown(), 1);
}

// A passing review brings what it reviewed into view, from its status line down to the amounts
// and the escrow address, not only the line that says it passed.
TEST_F(HomeFeedback, AReviewBringsTheReviewedTermsIntoView) {
  ASSERT_TRUE(driver->showAndOpen());
  ASSERT_TRUE(driver->restore(fixtureKey("buyer")));
  // The enrollment shown above the section, as on a first order, pushes the review down.
  click("production-enrollment");
  ASSERT_NO_FATAL_FAILURE(openAndReviewLiveContract());
  ASSERT_TRUE(transfer()->reviewed());
  // The screen scrolls on its next turn of the event loop.
  QCoreApplication::processEvents();
  for (const char* key :
       {"transfer-status", "transfer-code", "transfer-deposit", "transfer-escrow-address"}) {
    EXPECT_TRUE(driver->inView(key)) << key << " is not in view";
  }
}

// The status line above a section does not repeat the outcome shown under the button; it shows
// again once that outcome is gone.
TEST_F(HomeFeedback, AnOutcomeUnderItsButtonIsNotRepeatedAboveIt) {
  ASSERT_TRUE(driver->showAndOpen());
  ASSERT_TRUE(driver->restore(fixtureKey("buyer")));
  ASSERT_NO_FATAL_FAILURE(lockAndMistype());
  EXPECT_EQ(driver->text("production-unlock-feedback"), driver->status());
  EXPECT_TRUE(driver->visible("production-unlock-feedback"));
  EXPECT_FALSE(driver->visible("production-status-line"));

  // A success too: said under the button, not again above it.
  driver->type("production-password", kFixturePassphrase);
  ASSERT_TRUE(driver->click("production-unlock"));
  EXPECT_EQ(driver->text("production-unlock-feedback"), driver->status());
  EXPECT_FALSE(driver->visible("production-status-line"));
  ASSERT_NO_FATAL_FAILURE(openAndReviewLiveContract());
  click("transfer-code-matches");
  click("transfer-confirm");
  click("transfer-approve");
  // The approval is said above the return buttons, not again at the top of the section.
  ASSERT_TRUE(driver->visible("transfer-approved"));
  EXPECT_EQ(transfer()->status(), kTransferApproved);
  EXPECT_FALSE(driver->visible("transfer-status"));
  driver->platform.saveAnswers.push_back(scratch("approval.json"));
  click("transfer-save");
  ASSERT_TRUE(waitUntil([&] { return transfer()->status() == kTransferSaved; }));
  EXPECT_TRUE(driver->visible("transfer-return-feedback"));
  EXPECT_FALSE(driver->visible("transfer-status"));

  // Another action's outcome takes the one under the save button away: the status line is back.
  click("production-enrollment");
  ASSERT_TRUE(driver->visible("production-enrollment-feedback"));
  EXPECT_FALSE(driver->visible("transfer-return-feedback"));
  EXPECT_EQ(transfer()->status(), kTransferSaved);
  EXPECT_TRUE(driver->visible("transfer-status"));
}

// A failure stands only until the next action, wherever the user takes it.
TEST_F(HomeFeedback, AFailureIsClearedByTheNextAction) {
  ASSERT_TRUE(driver->showAndOpen());
  ASSERT_TRUE(driver->restore(fixtureKey("buyer")));
  ASSERT_NO_FATAL_FAILURE(lockAndMistype());
  driver->type("production-password", kFixturePassphrase);
  ASSERT_TRUE(driver->click("production-unlock"));

  // A stale contract request fails its review in the guided section...
  driver->platform.openAnswers.push_back(
      writeRequest("2-contract-request.json", MarketFixture().request("buyer")));
  click("transfer-open");
  ASSERT_TRUE(waitUntil([&] { return !transfer()->opening(); }));
  click("transfer-review");
  ASSERT_EQ(transfer()->status().toStdString(), kTransferReviewFailed);
  ASSERT_TRUE(driver->visible("transfer-status"));

  // ...and the next action elsewhere takes the failure away; the status says what holds now.
  ASSERT_TRUE(driver->click("production-enrollment"));
  EXPECT_EQ(transfer()->status().toStdString(), kTransferLoadedReady);

  // The home screen's own failure goes as soon as a section acts.
  ASSERT_NO_FATAL_FAILURE(lockAndMistype());
  click("transfer-open");
  ASSERT_TRUE(waitUntil([&] { return !transfer()->opening(); }));
  EXPECT_TRUE(driver->status().isEmpty()) << driver->status().toStdString();
}

}  // namespace
}  // namespace zel::test
