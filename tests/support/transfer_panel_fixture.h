/*
 * Builds a transfer panel on a verified buyer session, drives it through widget keys as a user
 * would, and reads back the text it shows. A request goes from JSON to a temporary file, then
 * through the fake dialog platform and the files channel into the panel. The expected addresses,
 * links and approvals are worked out beside the panel, from the market fixture, so a test compares
 * two separate results. The panel reads its time from `now`, which has to be set before the step
 * that depends on it.
 */
#pragma once
// The guided transfer section on its own, with a verified buyer session, a real files channel on
// a fake dialog platform and a clock the test sets; what it shows, read as the user reads it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/home_driver.h"
#include "support/keyboard.h"
#include "support/run_task.h"
#include "support/spend_fixture.h"
#include "support/transfer_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_desktop/desktop_public_files.h"
#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel_view.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

namespace zel::test {

using Lines = std::vector<std::string>;

// 64 characters, the length of a 32-byte hash in hex.
inline const std::string kPreflightHash(64, 'a');
inline constexpr const char* kSuggestedName = "zel-buyer-public-approval.json";

// What the user reads, top to bottom in layout order: the texts of every visible label, button,
// checkbox and selectable text below `from`.
inline void collect(QWidget* widget, const QWidget* top, Lines& out);
// The two overloads call each other, which is why the widget one is declared first. A spacer is
// neither widget nor layout and adds no line.
inline void collect(QLayout* layout, const QWidget* top, Lines& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() != nullptr) collect(item->widget(), top, out);
    if (item->layout() != nullptr) collect(item->layout(), top, out);
  }
}
inline void collect(QWidget* widget, const QWidget* top, Lines& out) {
  // `top` itself is read even when hidden. Visibility is measured relative to it, so a panel that
  // was never put on the screen still yields its lines.
  if (widget != top && !widget->isVisibleTo(top)) return;
  // The text-bearing types are tested before the layout, so such a widget gives one line and is
  // not entered. A widget that is none of them and has no layout adds nothing.
  if (const auto* label = qobject_cast<QLabel*>(widget)) {
    out.push_back(utf8Text(label->text()));
  } else if (const auto* button = qobject_cast<QAbstractButton*>(widget)) {
    out.push_back(utf8Text(withoutMnemonic(button->text())));
  } else if (const auto* shown = qobject_cast<ProductionSelectableText*>(widget)) {
    out.push_back(utf8Text(shown->text()));
  } else if (widget->layout() != nullptr) {
    collect(widget->layout(), top, out);
  }
}

// An amount as the screen must show it, written with the market builders' own coin writer.
inline std::string shownAmount(std::uint64_t sats) {
  // 100000 gives "100000 sats (", then the same amount as the market's coin writer puts it, then "
  // ZEL)".
  return std::to_string(sats) + " sats (" + MarketFixture::zelText(sats) + " ZEL)";
}
inline std::string shownAmount(const Json& satsText) {
  // The JSON holds the amount as a string; a number there would make get<std::string> throw.
  return shownAmount(std::stoull(satsText.get<std::string>()));
}

// The escrow's deposit address of the fixture's order, by the builders' own encoder from the
// witness script they built.
inline std::string independentEscrowAddress(const MarketFixture& market) {
  const auto script = hexDecode(market.contract().at("witnessScript").get<std::string>());
  // Witness version 0 with the SHA-256 of the whole script is a pay-to-witness-script-hash
  // address, here with the mainnet prefix "bc".
  return segwitAddress("bc", 0, sha256(*script));
}

// The lines of the escrow address block as the user reads them.
inline Lines escrowLines(const std::string& address) {
  return {"Escrow deposit address", address, kEscrowAddressNote};
}

// encodeURIComponent, written here on its own.
inline std::string returnLinkOf(const Json& approval, const BuildSettings& settings) {
  Json envelope = Json::object();
  envelope["schema"] = "zel-signer-return-v1";
  envelope["result"] = approval;
  // An explicit null: the key stays in the envelope and so in the encoded link.
  envelope["sellerId"] = nullptr;
  const QByteArray text = QByteArray::fromStdString(compactText(envelope));
  // Qt leaves letters, digits and -._~ unescaped; excluding !*'() as well gives the set
  // encodeURIComponent keeps. A "{" becomes %7B.
  return settings.marketOrigin + "/market/signer-return#" +
         text.toPercentEncoding("!*'()").toStdString();
}

// Public, so the cases of a table can drive the fixture they are given.
class TransferPanel : public ::testing::Test {
 public:
  // The signer and the channel must exist before makePanel, which dereferences both.
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    switchApplication(Qt::ApplicationActive);
    signer = verifiedBuyer(settings());
    channel = std::make_unique<DesktopPublicFiles>(settings(), platform);
    panel = makePanel();
  }
  // Puts the application state back to active, so a test that switched it does not affect the next
  // one.
  void TearDown() override { switchApplication(Qt::ApplicationActive); }

  std::unique_ptr<ProductionTransferPanel> makePanel() {
    auto made = std::make_unique<ProductionTransferPanel>(signer->session, 0, *channel);
    // The lambda reads `now` at each call, so a later change of the member also moves the time of
    // a panel already made. The fixture must therefore outlive the panel.
    made->setClock([this] { return now; });
    return made;
  }

  const BuildSettings& settings() const { return market.settings; }
  ProductionIdentitySession& session() const { return signer->session; }

  template <typename T = QWidget>
  T* find(const char* key) const {
    // Looks up by object name and type, at any depth below the panel; null when nothing matches
    // both.
    return panel->findChild<T*>(QString::fromUtf8(key));
  }
  bool shown(const char* key) const {
    const QWidget* widget = find(key);
    // A missing widget gives false just as a hidden one does. Visibility is relative to the panel,
    // which need not be shown.
    return widget != nullptr && widget->isVisibleTo(panel.get());
  }
  bool enabled(const char* key) const {
    const QWidget* widget = find(key);
    // Also false while a parent of the widget is disabled, since Qt passes that state down.
    return widget != nullptr && widget->isEnabled();
  }
  bool ticked(const char* key) const { return find<QAbstractButton>(key)->isChecked(); }
  std::string text(const char* key) const {
    // The widget is its own `top`, so its text is read even while it is hidden; shown() answers
    // the other question. The key must name an existing widget, because collect dereferences it.
    Lines out;
    collect(find(key), find(key), out);
    return out.empty() ? std::string() : out.front();
  }
  Lines lines(const char* key) const {
    Lines out;
    collect(find(key), find(key), out);
    return out;
  }
  Lines everything() const {
    Lines out;
    collect(panel.get(), panel.get(), out);
    return out;
  }
  std::string status() const { return utf8Text(panel->status()); }
  // Clicks like a user: a disabled control does nothing.
  void click(const char* key) const { find<QAbstractButton>(key)->click(); }

  // An existing file of that name is overwritten, so request.json can be loaded repeatedly in one
  // test.
  QString writeFile(const std::string& name, const std::string& content) {
    const QString path = files.filePath(QString::fromStdString(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path;
  }
  std::string readFile(const QString& path) const {
    QFile file(path);
    // An unreadable file gives the same empty string as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }

  void loadText(const std::string& content) {
    // The answer is queued before the click, so that it is there when the panel asks for a file.
    // Opening may end later than the click, hence the wait.
    platform.openAnswers.push_back(writeFile("request.json", content));
    click("transfer-open");
    ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  }
  void review(const Json& request, std::int64_t at) {
    // The clock is set first, so the panel already sees `at` while it opens and reviews the
    // request.
    now = at;
    loadText(transferText(request, settings()));
    click("transfer-review");
  }
  // Clicks toggle rather than set, so both boxes must be unticked before the call.
  void tickBoth() {
    click("transfer-code-matches");
    click("transfer-confirm");
  }
  void approveFunding() {
    review(market.fundingRequest("buyer"), market.fundingNow());
    // Checked before the ticks, so a refused request fails here and not as a missing approval
    // further down.
    ASSERT_TRUE(panel->reviewed());
    tickBoth();
    click("transfer-approve");
    ASSERT_TRUE(panel->approval());
  }

  // The approval to compare with the panel's: the same request text, parsed and signed directly
  // with the buyer's fixture key. Parsing and signing both take `at`.
  Json expectedFunding(std::int64_t at) const {
    return ProductionFundingReview::parse(settings(), market.fundingRequestText("buyer"),
                                          market.contractHash(), market.fundingTermsHash(),
                                          settings().marketPublicKey, at, fixturePublicKey("buyer"),
                                          "buyer")
        .sign(fixtureKey("buyer"), true, at);
  }
  static Json withdrawalOf(const SpendFixture& payout) {
    // Built once, so the order and the withdrawal come from the same request. The qualified
    // test::withdrawalOf is needed because this member hides the namespace's function.
    const Json request = payout.build().request;
    return orderWithdrawalRequest(
        request, test::withdrawalOf(request, fixtureKey("buyer"), payout.settings));
  }
  static SpendFixture splitPayout() {
    SpendFixture split;
    split.disputed = true;
    split.scenario = "split-refund";
    split.reason = "Seller shipped half of the order; the rest is refunded.";
    // The seller's part of the split in sats; the reason text speaks of the rest as refunded.
    split.sellerAwardSats = 100000;
    return split;
  }

  // The order of these members matters. `now` is initialised from `market`, and destruction runs
  // backwards: the panel goes before the channel and session it was given, and the channel before
  // its platform.
  SpendFixture market;
  std::int64_t now = market.now();
  QTemporaryDir files;
  FakePublicFilePlatform platform;
  std::unique_ptr<BuyerSigner> signer;
  std::unique_ptr<DesktopPublicFiles> channel;
  std::unique_ptr<ProductionTransferPanel> panel;
};

}  // namespace zel::test
