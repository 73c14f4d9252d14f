// The manual review sections after a review, with a result, and refusing a request.
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "screenshots/screenshot_registry.h"
#include "support/identity_fixture.h"
#include "support/market_fixture.h"
#include "support/review_panel_driver.h"
#include "support/spend_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/screens/production_funding_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/screens/production_spend_panel.h"
#include "zel_escrow_rehearsal/screens/production_withdrawal_panel.h"

namespace zel::shots {
namespace {

// A session and one panel on it, in a column as wide as the home screen's.
struct Hosted {
  // Declared first so that it is destroyed last: the panel is built on this session, and the
  // driver on the panel. Destruction runs in reverse, taking the driver, then the window with the
  // panel in it, then the session.
  std::unique_ptr<test::VerifiedSession> signer;
  std::unique_ptr<QWidget> window;
  // Not owned here: the panel is a child of the canvas, which goes with the window.
  ProductionReviewPanel* panel = nullptr;
  std::unique_ptr<test::ReviewPanelDriver> driver;
};

// `make` gets the session and the parent widget and returns a new panel, which lets each kind of
// panel take its own constructor arguments. The panel comes back empty; the callers fill it
// through the driver.
template <typename Make>
std::shared_ptr<Hosted> host(const PrivateKey& key, const BuildSettings& settings, Make make) {
  auto hosted = std::make_shared<Hosted>();
  hosted->signer = test::verifiedSession(key, settings);
  hosted->window = std::make_unique<QWidget>();
  // The renderer grows a window until its scroll area shows everything.
  auto* scroll = new QScrollArea(hosted->window.get());
  // Lets the canvas follow the viewport's width instead of staying at its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  (new QVBoxLayout(hosted->window.get()))->addWidget(scroll);
  hosted->window->layout()->setContentsMargins(0, 0, 0, 0);
  auto* canvas = new QWidget;
  canvas->setObjectName("signer-column");
  auto* column = new QVBoxLayout(canvas);
  column->setContentsMargins(24, 8, 24, 24);
  hosted->panel = make(hosted->signer->session, canvas);
  column->addWidget(hosted->panel);
  hosted->driver = std::make_unique<test::ReviewPanelDriver>(*hosted->panel);
  // Takes the spare height below the panel, so the panel is not stretched to fill the window.
  column->addStretch(1);
  // Called once the canvas has its layout, as QScrollArea requires. It also hands the canvas,
  // created without a parent, to the scroll area.
  scroll->setWidget(canvas);
  // An explicit size keeps the renderer from widening the window to 1280. The canvas margins leave
  // 808 - 24 - 24 = 760 pixels for the panel; 400 is only a starting height, which the renderer
  // increases by whatever is hidden.
  hosted->window->resize(808, 400);
  return hosted;
}

Rendered keep(const std::shared_ptr<Hosted>& hosted) {
  return {hosted->window.get(), hosted};
}

std::shared_ptr<Hosted> fundingReviewed() {
  const test::MarketFixture market;
  auto hosted =
      host(test::fixtureKey("buyer"), market.settings, [](auto& session, QWidget* parent) {
        return new ProductionFundingPanel(session, test::fixturePublicKey("market"), 0, parent);
      });
  // Set before the review is pressed, so that it runs at the fixture's time and not at the time of
  // the run.
  hosted->driver->setNow(market.fundingNow());
  hosted->driver->fill({{"contract", market.contractHash()},
                        {"terms", market.fundingTermsHash()},
                        {"request", market.fundingRequestText("buyer")}});
  hosted->driver->press("review");
  return hosted;
}

std::shared_ptr<Hosted> spendReviewed(const test::SpendFixture& spend) {
  // Built once, and all four fields below are taken from this result, so the typed hashes belong
  // to the request text.
  const test::SpendDocuments payout = spend.build();
  auto hosted = host(test::fixtureKey("buyer"), spend.settings, [](auto& session, QWidget* parent) {
    return new ProductionSpendPanel(session, test::fixturePublicKey("market"), 0, parent);
  });
  hosted->driver->fill({{"contract", payout.contract["contractHash"]},
                        {"terms", payout.authorization["terms"]["fundingTermsHash"]},
                        {"payout", payout.request["requestHash"]},
                        {"request", payout.text}});
  hosted->driver->press("review");
  return hosted;
}

// Stops before the review, because review_7 still has to change a field first.
std::shared_ptr<Hosted> withdrawalFilled(const test::WithdrawalFixture& withdrawal) {
  auto hosted = host(test::WithdrawalFixture::identityKey(), withdrawal.settings,
                     [](auto& session, QWidget* parent) {
                       return new ProductionWithdrawalPanel(session, 0, parent);
                     });
  hosted->driver->fill({{"destination", withdrawal.typedDestination()},
                        {"fee", withdrawal.maximumFee},
                        {"payout", withdrawal.copiedHash()},
                        {"request", withdrawal.requestText()}});
  return hosted;
}

}  // namespace

ZEL_SHOT(review_1_funding_reviewed) {
  auto hosted = fundingReviewed();
  hosted->driver->tick();
  return keep(hosted);
}

ZEL_SHOT(review_2_funding_consent_created) {
  auto hosted = fundingReviewed();
  hosted->driver->tick();
  hosted->driver->press("sign");
  return keep(hosted);
}

ZEL_SHOT(review_3_spend_reviewed_hidden_characters) {
  test::SpendFixture spend;
  // U+202E shows the text after it right to left, so a plain display would turn "decnuof" into
  // "founced"; U+200B has no width at all. The reason is set before spendReviewed() builds the
  // request from the fixture.
  spend.reason = "Refund agreed \u202Edecnuof\u200B after the dispute call.";
  return keep(spendReviewed(spend));
}

ZEL_SHOT(review_4_spend_signed) {
  auto hosted = spendReviewed(test::SpendFixture());
  hosted->driver->tick();
  hosted->driver->press("sign");
  return keep(hosted);
}

ZEL_SHOT(review_5_withdrawal_high_fee) {
  test::WithdrawalFixture withdrawal;
  // A fee of 1000 on 5000 sats is a fifth of the value. Both are set before withdrawalFilled()
  // takes its texts from the fixture.
  withdrawal.valueSats = 5000;
  withdrawal.feeSats = 1000;
  auto hosted = withdrawalFilled(withdrawal);
  hosted->driver->press("review");
  return keep(hosted);
}

ZEL_SHOT(review_6_withdrawal_signed) {
  auto hosted = withdrawalFilled(test::WithdrawalFixture());
  hosted->driver->press("review");
  hosted->driver->tick();
  hosted->driver->press("sign");
  return keep(hosted);
}

ZEL_SHOT(review_7_withdrawal_refused) {
  test::WithdrawalFixture withdrawal;
  auto hosted = withdrawalFilled(withdrawal);
  // Replaces the fixture's own maximum fee after the other fields are filled. This is the only
  // input that differs from review_6, so the refusal comes from the fee limit.
  hosted->driver->fill({{"fee", "499"}});
  hosted->driver->press("review");
  return keep(hosted);
}

}  // namespace zel::shots
