// The guided transfer section with website requests reviewed and approved.
#include <QAbstractButton>
#include <QFile>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "screenshots/screenshot_registry.h"
#include "support/fake_public_file_platform.h"
#include "support/spend_fixture.h"
#include "support/transfer_fixture.h"
#include "zel_escrow_desktop/desktop_public_files.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"

namespace zel::shots {
namespace {

// The window is 80 pixels wider, 840 in all. The side margins of 24 leave 792, so the column
// reaches its maximum of 760.
constexpr int kColumnWidth = 760;

// Everything the panel needs, alive for as long as the shot is rendered.
struct TransferStage {
  // The fixture is moved into the stage first, since the signer and the channel are both built
  // from its settings.
  explicit TransferStage(test::SpendFixture fixture)
      : market(std::move(fixture)),
        signer(test::verifiedBuyer(market.settings)),
        channel(market.settings, platform) {
    window = std::make_unique<QWidget>();
    window->resize(kColumnWidth + 80, 720);
    auto* outer = new QVBoxLayout(window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(window.get());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* canvas = new QWidget(scroll);
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(24, 16, 24, 32);
    // The home screen's column, so the section gets the same width and type size.
    auto* column = new QWidget(canvas);
    column->setObjectName("signer-column");
    column->setMaximumWidth(kColumnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    panel = new ProductionTransferPanel(signer->session, 0, channel, column);
    stack->addWidget(panel);
    stack->addStretch(1);
    centre->addWidget(column, 1);
    scroll->setWidget(canvas);
  }

  // Finds the button by object name. An unknown name is passed over and Qt ignores a click on a
  // disabled button, so in either case the shot keeps the state it had.
  void click(const char* key) const {
    if (auto* button = panel->findChild<QAbstractButton*>(key)) button->click();
  }

  // Brings the request in the way a user would: it is saved to a file, chosen through the open
  // button, then reviewed. The clock is set first, so the panel already has the fixture's time.
  void review(const Json& request, std::int64_t now) {
    // Captures `now` by value because the panel keeps the clock after this call has returned.
    panel->setClock([now] { return now; });
    const QString path = files.filePath("request.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(QByteArray::fromStdString(test::transferText(request, market.settings)));
    }
    file.close();
    // Queued before the click below, so the fake platform has a path to give when the panel asks
    // for a file.
    platform.openAnswers.push_back(path);
    click("transfer-open");
    // Opening finishes through the event loop, so the review has to wait for it. The wait ends
    // after 20 seconds at the latest, and the review is pressed either way.
    settle([this] { return !panel->opening(); });
    click("transfer-review");
  }

  void tickBoth() const {
    click("transfer-code-matches");
    click("transfer-confirm");
  }

  // Members are built in this order, whatever the initialiser list says: the settings and platform
  // must exist before the signer and channel that use them. The window comes later, so it is
  // destroyed, with the panel inside, before any of these.
  test::SpendFixture market;
  QTemporaryDir files;
  test::FakePublicFilePlatform platform;
  std::unique_ptr<test::BuyerSigner> signer;
  DesktopPublicFiles channel;
  std::unique_ptr<QWidget> window;
  ProductionTransferPanel* panel = nullptr;
};

Rendered keep(const std::shared_ptr<TransferStage>& stage) {
  return {stage->window.get(), stage};
}

std::shared_ptr<TransferStage> fundingReviewed() {
  auto stage = std::make_shared<TransferStage>(test::SpendFixture());
  stage->review(stage->market.fundingRequest("buyer"), stage->market.fundingNow());
  stage->tickBoth();
  return stage;
}

// A disputed order in which the seller is awarded 100000 sats and the buyer is refunded the rest.
// The fields are set before anyone calls build(), which makes the documents from them.
test::SpendFixture splitPayout() {
  test::SpendFixture split;
  split.disputed = true;
  split.scenario = "split-refund";
  split.reason = "Seller shipped half of the order; the rest is refunded.";
  split.sellerAwardSats = 100000;
  return split;
}

// Works backwards from the payout: the buyer's withdrawal is derived from it, and the website
// request is made from both. The boxes are ticked here, before a caller types any address.
std::shared_ptr<TransferStage> withdrawalReviewed(test::SpendFixture payoutFixture) {
  auto stage = std::make_shared<TransferStage>(std::move(payoutFixture));
  const Json payout = stage->market.build().request;
  const Json request = test::orderWithdrawalRequest(
      payout, test::withdrawalOf(payout, test::fixtureKey("buyer"), stage->market.settings));
  stage->review(request, stage->market.now());
  stage->tickBoth();
  return stage;
}

// findChild gives null when the panel has no such field, so call this only after
// withdrawalReviewed() has loaded a withdrawal.
ProductionTextField* walletAddress(const TransferStage& stage) {
  return stage.panel->findChild<ProductionTextField*>("transfer-wallet-address");
}

}  // namespace

ZEL_SHOT(transfer_1_funding_reviewed) {
  return keep(fundingReviewed());
}

ZEL_SHOT(transfer_2_funding_approved) {
  auto stage = fundingReviewed();
  stage->click("transfer-approve");
  return keep(stage);
}

ZEL_SHOT(transfer_3_spend_split_reviewed) {
  auto stage = std::make_shared<TransferStage>(splitPayout());
  // No tickBoth() here: the shot shows the review with its boxes still open.
  stage->review(stage->market.build().request, stage->market.now());
  return keep(stage);
}

ZEL_SHOT(transfer_4_withdrawal_address_pasted) {
  auto stage = withdrawalReviewed(splitPayout());
  // Derived by the same calls as in withdrawalReviewed(), so the pasted address is the one in the
  // loaded request.
  const Json w = test::withdrawalOf(stage->market.build().request, test::fixtureKey("buyer"),
                                    stage->market.settings);
  walletAddress(*stage)->setText(QString::fromStdString(w["destination"].get<std::string>()));
  return keep(stage);
}

// A release leaves the buyer only the fee reserve, so the withdrawal fee is a large share.
ZEL_SHOT(transfer_5_withdrawal_high_fee_address_differs) {
  auto stage = withdrawalReviewed(test::SpendFixture());
  walletAddress(*stage)->setText(QStringLiteral("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5"));
  return keep(stage);
}

// No browser took the return link: the failure stands under the button that was pressed.
ZEL_SHOT(transfer_7_return_failed_under_its_button) {
  auto stage = fundingReviewed();
  stage->click("transfer-approve");
  // Has to be set before the return button is pressed.
  stage->platform.browserOpens = false;
  stage->click("transfer-return");
  // The channel answers later, so the shot waits until it is idle and the failure has arrived.
  settle([&] { return !stage->channel.busy(); });
  return keep(stage);
}

// A request loaded while the identity is locked: the status asks to unlock first.
ZEL_SHOT(transfer_8_loaded_while_locked) {
  auto stage = std::make_shared<TransferStage>(test::SpendFixture());
  stage->signer->session.lock();
  // The session was locked directly and not through the panel, so the panel is told to read its
  // state again before the request is loaded.
  stage->panel->refresh();
  stage->review(stage->market.request("buyer"), stage->market.now());
  return keep(stage);
}

ZEL_SHOT(transfer_6_contract_technical_details) {
  auto stage = std::make_shared<TransferStage>(test::SpendFixture());
  stage->review(stage->market.request("buyer"), stage->market.now());
  stage->panel->findChild<ProductionExpandableSection*>("transfer-details")->setExpanded(true);
  return keep(stage);
}

}  // namespace zel::shots
