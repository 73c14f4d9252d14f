/*
 * Drives a ProductionTransferPanel the way a user would, by clicking named controls, and checks
 * what it then shows, returns or saves. The fixture wires the panel to a verified buyer session
 * and to a file channel on a fake platform, which supplies dialog answers and records opened
 * links. A run goes in a fixed order: open a request file, review it, tick the code, tick the
 * confirmation, approve, then return or save. The fixture's clock, session and platform are shared
 * by reference, so a test can change them between two clicks. Expected approvals are computed
 * without the panel, from the same request, key and time.
 */
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/home_driver.h"
#include "support/run_task.h"
#include "support/spend_fixture.h"
#include "support/transfer_fixture.h"
#include "zel_escrow_desktop/desktop_public_files.h"
#include "zel_escrow_rehearsal/production_contract.h"
#include "zel_escrow_rehearsal/production_funding.h"
#include "zel_escrow_rehearsal/production_spend.h"
#include "zel_escrow_rehearsal/production_transfer_panel.h"
#include "zel_escrow_rehearsal/production_transfer_panel_view.h"
#include "zel_escrow_rehearsal/production_withdrawal.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::SpendFixture;
using test::transferFile;
using test::transferText;
using test::waitUntil;
using Lines = std::vector<std::string>;

const std::string kPreflightHash(64, 'a');
constexpr const char* kSuggestedName = "zel-buyer-public-approval.json";

std::string utf8(const QString& text) {
  return text.toStdString();
}

// What the user reads, top to bottom in layout order: the texts of every visible label, button,
// checkbox and selectable text below `from`.
void collect(QWidget* widget, const QWidget* top, Lines& out);
// The two overloads call each other to walk the tree depth first. A layout item can hold a widget,
// a nested layout or, for a spacer, neither, and a spacer adds no line.
void collect(QLayout* layout, const QWidget* top, Lines& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() != nullptr) collect(item->widget(), top, out);
    if (item->layout() != nullptr) collect(item->layout(), top, out);
  }
}
void collect(QWidget* widget, const QWidget* top, Lines& out) {
  // isVisibleTo() ignores that the panel itself is never put on screen and looks only at hiding
  // below `top`. The starting widget is exempt, so text() and lines() also read a block that is
  // hidden; whether it is hidden is what shown() answers.
  if (widget != top && !widget->isVisibleTo(top)) return;
  if (const auto* label = qobject_cast<QLabel*>(widget)) {
    out.push_back(utf8(label->text()));
  } else if (const auto* button = qobject_cast<QAbstractButton*>(widget)) {
    out.push_back(utf8(button->text()));
  } else if (const auto* shown = qobject_cast<ProductionSelectableText*>(widget)) {
    out.push_back(utf8(shown->text()));
  } else if (widget->layout() != nullptr) {
    // Only a widget that is none of the three text kinds is descended into, so a label or button
    // gives exactly one line. A container without a layout gives none.
    collect(widget->layout(), top, out);
  }
}

// The code the order page shows for the file: its digest's first 16 digits in groups of four.
std::string codeOf(const Json& file) {
  // A digest that starts with 0123456789abcdef becomes "0123 4567 89ab cdef"; the digits after the
  // sixteenth are not used.
  const std::string hash = digest(file);
  return hash.substr(0, 4) + " " + hash.substr(4, 4) + " " + hash.substr(8, 4) + " " +
         hash.substr(12, 4);
}

// encodeURIComponent, written here on its own.
std::string returnLinkOf(const Json& approval, const BuildSettings& settings) {
  Json envelope = Json::object();
  envelope["schema"] = "zel-signer-return-v1";
  envelope["result"] = approval;
  envelope["sellerId"] = nullptr;
  const QByteArray text = QByteArray::fromStdString(compactText(envelope));
  // Qt already leaves letters, digits and - . _ ~ unescaped; the five characters passed here
  // complete the set that encodeURIComponent leaves alone. The rest is escaped byte by byte in
  // UTF-8, so the opening {" of the envelope turns into %7B%22.
  return settings.marketOrigin + "/market/signer-return#" +
         text.toPercentEncoding("!*'()").toStdString();
}

// Reports the state the way a platform plugin would. Processing events before returning delivers
// what is still queued, so a caller can check the panel's reaction on its next line.
void setApplicationState(Qt::ApplicationState state) {
  QWindowSystemInterface::handleApplicationStateChanged(state);
  QCoreApplication::processEvents();
}

// Public, so the cases of a table can drive the fixture they are given.
class TransferPanel : public ::testing::Test {
 public:
  // The signer and the channel must exist before the panel, because makePanel() hands references
  // to both to it.
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    setApplicationState(Qt::ApplicationActive);
    signer = test::verifiedBuyer(settings());
    channel = std::make_unique<DesktopPublicFiles>(settings(), platform);
    panel = makePanel();
  }
  // The application state is global to the process and outlives the fixture, so it is put back
  // even when a test stopped early while inactive.
  void TearDown() override { setApplicationState(Qt::ApplicationActive); }

  // Gives a panel with nothing loaded, on the current signer and channel. In `panel = makePanel()`
  // the new panel is built before the old one is destroyed, so both exist for a moment. The 0 is
  // the lock epoch the panel starts from.
  std::unique_ptr<ProductionTransferPanel> makePanel() {
    auto made = std::make_unique<ProductionTransferPanel>(signer->session,
                                                          settings().marketPublicKey, 0, *channel);
    // The lambda reads `now` at each call instead of copying it, so assigning `now` moves the time
    // for a panel that already exists.
    made->setClock([this] { return now; });
    return made;
  }

  const BuildSettings& settings() const { return market.settings; }
  ProductionIdentitySession& session() const { return signer->session; }

  // Looks a control up by object name and gives null if no child of that name and type exists.
  // shown() and enabled() turn null into false; click(), ticked(), text() and lines() need the
  // control to be there.
  template <typename T = QWidget>
  T* find(const char* key) const {
    return panel->findChild<T*>(QString::fromUtf8(key));
  }
  bool shown(const char* key) const {
    const QWidget* widget = find(key);
    return widget != nullptr && widget->isVisibleTo(panel.get());
  }
  // Independent of visibility: a hidden control can still be enabled, so a test that needs a
  // usable button checks shown() as well.
  bool enabled(const char* key) const {
    const QWidget* widget = find(key);
    return widget != nullptr && widget->isEnabled();
  }
  bool ticked(const char* key) const { return find<QAbstractButton>(key)->isChecked(); }
  // Takes the first line only, which for a label or button is its whole text; a container that
  // shows nothing gives an empty string.
  std::string text(const char* key) const {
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
  std::string status() const { return utf8(panel->status()); }
  // Clicks like a user: a disabled control does nothing.
  void click(const char* key) const { find<QAbstractButton>(key)->click(); }

  // Opening for writing truncates, so each call with the same name replaces the earlier content.
  // Without the Text flag the bytes are written unchanged, and the file is closed as `file` goes
  // out of scope, before a caller can use the path.
  QString writeFile(const std::string& name, const std::string& content) {
    const QString path = files.filePath(QString::fromStdString(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path;
  }
  std::string readFile(const QString& path) const {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a comparison with the expected approval
    // fails instead of crashing.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }

  // The answer is queued before the click because the dialog started by the click consumes it. The
  // wait ends when opening is over, whether the file was accepted or refused, so callers check the
  // status themselves.
  void loadText(const std::string& content) {
    platform.openAnswers.push_back(writeFile("request.json", content));
    click("transfer-open");
    ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  }
  // The time is set first since the panel judges the request against its clock. Nothing here
  // checks the outcome: callers assert reviewed(), and a refused request returns just as quietly.
  void review(const Json& request, std::int64_t at) {
    now = at;
    loadText(transferText(request, settings()));
    click("transfer-review");
  }
  // The order matters: the confirmation is disabled until the code is ticked, and a click on a
  // disabled control has no effect.
  void tickBoth() {
    click("transfer-code-matches");
    click("transfer-confirm");
  }
  // Leaves `now` at the funding time, so expectedFunding(now) afterwards describes the approval
  // just made. A failed ASSERT in this helper ends only the helper, not the test that called it.
  void approveFunding() {
    review(market.fundingRequest("buyer"), market.fundingNow());
    ASSERT_TRUE(panel->reviewed());
    tickBoth();
    click("transfer-approve");
    ASSERT_TRUE(panel->approval());
  }

  // Signs the same request with the buyer's key outside the panel. `at` must be the time at which
  // the panel approved, and the comparisons rely on equal input giving an equal signature.
  Json expectedFunding(std::int64_t at) const {
    return ProductionFundingReview::parse(settings(), market.fundingRequestText("buyer"),
                                          market.contractHash(), market.fundingTermsHash(),
                                          settings().marketPublicKey, at, fixturePublicKey("buyer"),
                                          "buyer")
        .sign(fixtureKey("buyer"), true, at);
  }
  // Builds the payout, derives the buyer's withdrawal from it and binds that to the order. The
  // inner call needs its test:: prefix, since the bare name would find this member function.
  static Json withdrawalOf(const SpendFixture& payout) {
    const Json request = payout.build().request;
    return test::orderWithdrawalRequest(
        request, test::withdrawalOf(request, fixtureKey("buyer"), payout.settings));
  }
  // A disputed order divided between both parties: the seller is awarded 100000 sats, and the
  // panel is expected to show 153000 for the buyer and a network fee of 2000.
  static SpendFixture splitPayout() {
    SpendFixture split;
    split.disputed = true;
    split.scenario = "split-refund";
    split.reason = "Seller shipped half of the order; the rest is refunded.";
    split.sellerAwardSats = 100000;
    return split;
  }

  // The order of these members matters. `now` is initialised from `market`, so it must follow it.
  // Destruction runs backwards: the panel goes before the channel and the signer it refers to, and
  // the channel before its platform.
  SpendFixture market;
  std::int64_t now = market.now();
  QTemporaryDir files;
  test::FakePublicFilePlatform platform;
  std::unique_ptr<test::BuyerSigner> signer;
  std::unique_ptr<DesktopPublicFiles> channel;
  std::unique_ptr<ProductionTransferPanel> panel;
};

// Comparing the complete list of visible lines also proves that no review, approval or return
// control shows before a file is loaded.
TEST_F(TransferPanel, AFreshSectionOffersOnlyTheOpenButton) {
  EXPECT_EQ(everything(),
            (Lines{"Review an order from the website",
                   "On your signed-in order page, download the current Windows signer request. "
                   "Open that file below, unlock and verify recovery, then review the matching "
                   "code and terms. Return your approval to the website to save it.",
                   "Open order request from website"}));
  EXPECT_TRUE(enabled("transfer-open"));
  EXPECT_EQ(panel->objectName(), "guided-transfer-panel");
}

TEST_F(TransferPanel, FundingRequestFromOpenToReturnedApproval) {
  const Json request = market.fundingRequest("buyer");
  now = market.fundingNow();
  // Uses loadText() rather than review() so that the state between opening and reviewing can be
  // checked.
  loadText(transferText(request, settings()));
  EXPECT_EQ(status(), kTransferLoaded);
  EXPECT_FALSE(shown("transfer-unlock-hint"));
  ASSERT_TRUE(shown("transfer-review") && enabled("transfer-review"));

  click("transfer-review");
  EXPECT_EQ(status(),
            "Compare the transfer code with your order on market.zel.example. Then read the terms "
            "and amounts below.");
  const Json contract = market.contract();
  // The checkboxes and the button count as lines too. "Authorize deposit terms" therefore appears
  // twice, as the heading of the action and as the button's label, and the collapsed technical
  // details add only their title.
  EXPECT_EQ(
      lines("transfer-review-block"),
      (Lines{"Transfer code: " + codeOf(transferFile(request, settings())),
             "This code matches the code on my signed-in order page.", "Authorize deposit terms",
             market.snapshot()["title"].get<std::string>(), "Order: " + market.orderId,
             "My role: buyer", settings().marketOrigin,
             market.snapshot()["terms"].get<std::string>(),
             "Item price: " + contract["sellerPriceSats"].get<std::string>() + " sats",
             "Buyer fee reserve: " + contract["buyerFeeReserveSats"].get<std::string>() + " sats",
             "Exact deposit: " + contract["totalDepositSats"].get<std::string>() + " sats",
             "This authorizes the deposit terms and permanent monitoring. It does not send "
             "payment.",
             "Technical details",
             "I checked the order, terms, recipients and amounts and approve this action.",
             "Authorize deposit terms"}));
  EXPECT_FALSE(shown("transfer-review"));

  // The confirmation needs the code tick first, the action both.
  EXPECT_FALSE(enabled("transfer-confirm"));
  EXPECT_FALSE(enabled("transfer-approve"));
  click("transfer-code-matches");
  EXPECT_TRUE(enabled("transfer-confirm"));
  EXPECT_FALSE(enabled("transfer-approve"));
  click("transfer-confirm");
  ASSERT_TRUE(enabled("transfer-approve"));
  click("transfer-approve");

  EXPECT_EQ(status(), kTransferApproved);
  ASSERT_TRUE(panel->approval());
  // The whole text is compared, so a change in member order or spacing fails as well as a wrong
  // signature.
  EXPECT_EQ(*panel->approval(), compactText(expectedFunding(now)));
  // Approving uses up the confirmation: its tick is cleared and the approve button gives way to
  // the return and save buttons.
  EXPECT_FALSE(shown("transfer-approve"));
  EXPECT_FALSE(ticked("transfer-confirm"));
  EXPECT_TRUE(shown("transfer-return") && enabled("transfer-return"));
  EXPECT_TRUE(shown("transfer-save") && enabled("transfer-save"));

  click("transfer-return");
  // Waits for the channel as well as the link, since the status and the number of links are final
  // only when the task is over.
  ASSERT_TRUE(waitUntil([this] { return !platform.openedUrls.empty() && !channel->busy(); }));
  ASSERT_EQ(platform.openedUrls.size(), 1u);
  // FullyEncoded keeps the percent escapes; the default form of toString() would decode some of
  // them and no longer match the link.
  EXPECT_EQ(utf8(platform.openedUrls[0].toString(QUrl::FullyEncoded)),
            returnLinkOf(expectedFunding(now), settings()));
  EXPECT_EQ(status(), kTransferApproved);
}

// The file holds the approval alone, without the schema, result and sellerId envelope that
// returnLinkOf() puts around it for the website.
TEST_F(TransferPanel, SavingWritesTheBareApproval) {
  approveFunding();
  const QString path = files.filePath("approval.json");
  platform.saveAnswers.push_back(path);
  click("transfer-save");
  ASSERT_TRUE(waitUntil([this] { return status() == kTransferSaved; }));
  EXPECT_EQ(readFile(path), compactText(expectedFunding(now)));
  ASSERT_FALSE(platform.dialogs.empty());
  EXPECT_EQ(platform.dialogs.back().kind, test::FakePublicFilePlatform::Dialog::save);
  EXPECT_EQ(utf8(platform.dialogs.back().suggestedName), kSuggestedName);
}

TEST_F(TransferPanel, FailedReturnsAndSavesKeepTheApproval) {
  struct Case {
    const char* name;
    std::function<void(TransferPanel&)> act;
    const char* status;
  };
  // The cancelled save queues no answer, which the fake platform reports as a dialog closed
  // without a choice.
  const Case cases[] = {
      {"no browser",
       [](TransferPanel& t) {
         t.platform.browserOpens = false;
         t.click("transfer-return");
       },
       kTransferReturnFailed},
      {"save cancelled", [](TransferPanel& t) { t.click("transfer-save"); },
       kTransferSaveCancelled},
      {"save into a missing folder",
       [](TransferPanel& t) {
         // The folder `missing` is never created inside the temporary directory, so the path is
         // chosen but cannot be written.
         t.platform.saveAnswers.push_back(t.files.filePath("missing/approval.json"));
         t.click("transfer-save");
       },
       kTransferSaveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel = makePanel();
    // The first case switches the browser off and the platform is shared by the loop, so each
    // round starts by switching it on again.
    platform.browserOpens = true;
    approveFunding();
    c.act(*this);
    EXPECT_TRUE(waitUntil([&] { return status() == c.status && !channel->busy(); }));
    EXPECT_TRUE(panel->approval());
    EXPECT_TRUE(shown("transfer-return") && shown("transfer-save"));
  }
}

// Choosing to open again gives up the loaded request at once: even a cancelled dialog leaves
// neither the old request nor its review behind.
TEST_F(TransferPanel, OpeningAgainReplacesWhatWasLoaded) {
  review(market.fundingRequest("buyer"), market.fundingNow());
  ASSERT_TRUE(panel->reviewed());
  click("transfer-open");  // the dialog is cancelled
  ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  EXPECT_EQ(status(), kTransferNoFile);
  EXPECT_FALSE(panel->requestText());
  EXPECT_FALSE(panel->reviewed());
  EXPECT_FALSE(shown("transfer-review-block"));
  EXPECT_FALSE(shown("transfer-review"));

  // Packs the same buyer request under settings that differ only in the role, so the role is the
  // one reason for refusing that file.
  BuildSettings seller = settings();
  seller.role = "seller";
  // The oversized file is a valid one followed by 100001 spaces. Trailing blanks do not spoil
  // JSON, so only the size limit of 100000 bytes can refuse it.
  const struct {
    const char* name;
    std::string content;
  } refused[] = {
      {"larger than 100000 bytes",
       transferText(market.request("buyer"), settings()) + std::string(100001, ' ')},
      {"for the seller", transferText(market.request("buyer"), seller)},
      {"not JSON", "zel"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // A good file is loaded first, so that the refusal has a request to clear; otherwise the
    // checks below would hold from the start.
    loadText(transferText(market.request("buyer"), settings()));
    ASSERT_TRUE(panel->requestText());
    loadText(c.content);
    EXPECT_EQ(status(), kTransferOpenFailed);
    EXPECT_FALSE(panel->requestText());
    EXPECT_FALSE(shown("transfer-review"));
  }
}

// A platform that clears the review while a dialog has the focus must not stop the save of the
// approval that was handed to it; the status then asks for a fresh review.
TEST_F(TransferPanel, ASecondDialogFailsWhileOneIsOpen) {
  approveFunding();
  // Copied now because the failed open below clears the panel's own approval, while the file must
  // still receive this text.
  const std::string approval = *panel->approval();
  const QString path = files.filePath("approval.json");
  platform.saveAnswers.push_back(path);
  platform.holdDialogs = true;
  click("transfer-save");
  ASSERT_TRUE(platform.dialogShowing());

  const std::size_t dialogs = platform.dialogs.size();
  click("transfer-open");
  EXPECT_EQ(status(), kTransferOpenFailed);
  EXPECT_FALSE(panel->requestText());
  EXPECT_FALSE(panel->approval());
  // The refused open must not even reach the platform: the count of dialogs stays the same.
  EXPECT_EQ(platform.dialogs.size(), dialogs);

  platform.release();
  ASSERT_TRUE(waitUntil([this] { return status() == kTransferSaved; }));
  EXPECT_EQ(readFile(path), approval);

  // While its own dialog is open, the open button waits.
  platform.openAnswers.push_back(
      writeFile("request.json", transferText(market.request("buyer"), settings())));
  // release() answers the waiting dialog but leaves holdDialogs set, so this dialog is held open
  // too and the disabled button can be observed.
  click("transfer-open");
  ASSERT_TRUE(platform.dialogShowing());
  EXPECT_FALSE(enabled("transfer-open"));
  platform.release();
  ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  EXPECT_TRUE(enabled("transfer-open"));
  EXPECT_EQ(status(), kTransferLoaded);
}

TEST_F(TransferPanel, ALockedSessionWaitsForUnlockAndRecovery) {
  session().lock();
  // The session was locked behind the panel's back; refresh() makes the panel read its state
  // again. The same call is needed after the unlock below.
  panel->refresh();
  now = market.fundingNow();
  loadText(transferText(market.fundingRequest("buyer"), settings()));
  EXPECT_TRUE(shown("transfer-unlock-hint"));
  EXPECT_TRUE(shown("transfer-review"));
  // A file may be loaded while the session is locked, but the review button stays visible and
  // disabled until the session is unlocked and its recovery verified.
  EXPECT_FALSE(enabled("transfer-review"));

  // Recovery was checked once on this computer, so the passphrase alone unlocks and verifies.
  runTask(session().unlock(std::string(test::kFixturePassphrase)));
  ASSERT_TRUE(session().recoveryVerified());
  panel->refresh();
  EXPECT_FALSE(shown("transfer-unlock-hint"));
  ASSERT_TRUE(enabled("transfer-review"));
  click("transfer-review");
  EXPECT_TRUE(panel->reviewed());
}

TEST_F(TransferPanel, RefusedRequestsShowOnlyTheReviewFailure) {
  struct Case {
    const char* name;
    Json request;
    std::int64_t at;
    bool lockSession = false;
  };
  // These files all open normally; it is the review that refuses them. The closed challenge is
  // tested at exactly issuedAt + kWindowMs, so the end of the window already counts as closed.
  const Case cases[] = {
      {"dispute resolution", test::resolutionRequest(market.build().request), market.now()},
      {"contract challenge closed", market.request("buyer"), market.issuedAt + test::kWindowMs},
      {"connect for the seller",
       [&] {
         // Starts from a connect request that is otherwise in order and changes the role alone;
         // the lambda runs on the spot because the value has to be edited before it enters the
         // table.
         Json connect = test::connectRequest(settings(), market.orderId, kPreflightHash);
         connect["role"] = "seller";
         return connect;
       }(),
       market.now()},
      {"session locked since the last refresh", market.request("buyer"), market.now(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The panel refers to the signer's session, so it must go before the signer is replaced. A new
    // signer is needed because a case may have left the old session locked.
    panel.reset();
    signer = test::verifiedBuyer(settings());
    panel = makePanel();
    now = c.at;
    loadText(transferText(c.request, settings()));
    // Locks without a refresh, so the button is still enabled and the click gets as far as the
    // review, which has to notice the lock itself.
    if (c.lockSession) session().lock();
    click("transfer-review");
    EXPECT_EQ(status(), kTransferReviewFailed);
    EXPECT_FALSE(panel->reviewed());
    EXPECT_FALSE(shown("transfer-review-block"));
    // The request is still loaded, so the review can be tried again.
    EXPECT_TRUE(shown("transfer-review"));
  }
}

TEST_F(TransferPanel, UntickingTheCodeDropsConfirmationAndApproval) {
  approveFunding();
  // Approving cleared this tick, so the click sets it again; it does not remove it.
  click("transfer-confirm");
  ASSERT_TRUE(ticked("transfer-confirm"));
  click("transfer-code-matches");
  EXPECT_FALSE(ticked("transfer-code-matches"));
  EXPECT_FALSE(ticked("transfer-confirm"));
  EXPECT_FALSE(enabled("transfer-confirm"));
  EXPECT_FALSE(panel->approval());
  EXPECT_FALSE(shown("transfer-return-row"));
  EXPECT_TRUE(shown("transfer-approve"));
  EXPECT_FALSE(enabled("transfer-approve"));

  // Ticking it again clears the confirmation as well.
  click("transfer-confirm");
  // The click before this one met a disabled confirmation and changed nothing. Ticking the code
  // enables it, so the next click takes effect.
  click("transfer-code-matches");
  click("transfer-confirm");
  ASSERT_TRUE(ticked("transfer-confirm"));
  // Two clicks take the code tick off and put it back. The confirmation does not return with it,
  // so the user has to confirm anew.
  click("transfer-code-matches");
  click("transfer-code-matches");
  EXPECT_TRUE(ticked("transfer-code-matches"));
  EXPECT_FALSE(ticked("transfer-confirm"));
  EXPECT_FALSE(enabled("transfer-approve"));
}

TEST_F(TransferPanel, LeavingTheForegroundOrLockingDropsReviewAndApproval) {
  struct Case {
    const char* name;
    std::function<void(TransferPanel&)> trigger;
  };
  // The panels start at lock epoch 0, so setting 1 counts as a new lock.
  const Case cases[] = {
      {"application inactive",
       [](TransferPanel&) { setApplicationState(Qt::ApplicationInactive); }},
      {"application hidden", [](TransferPanel&) { setApplicationState(Qt::ApplicationHidden); }},
      {"screen locked", [](TransferPanel& t) { t.panel->setLockEpoch(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setApplicationState(Qt::ApplicationActive);
    panel = makePanel();
    approveFunding();
    // Kept for comparison: the review and approval are dropped, but the loaded request must
    // survive unchanged so that no file has to be opened again.
    const std::optional<std::string> request = panel->requestText();
    c.trigger(*this);
    EXPECT_FALSE(panel->reviewed());
    EXPECT_FALSE(panel->approval());
    EXPECT_FALSE(shown("transfer-review-block"));
    EXPECT_FALSE(shown("transfer-return-row"));
    EXPECT_EQ(panel->requestText(), request);
    EXPECT_TRUE(shown("transfer-review"));

    // Back in front and reviewed again, both ticks start cleared.
    setApplicationState(Qt::ApplicationActive);
    click("transfer-review");
    EXPECT_TRUE(panel->reviewed());
    EXPECT_FALSE(ticked("transfer-code-matches") || ticked("transfer-confirm"));
  }

  // The same epoch again is no lock.
  panel = makePanel();
  approveFunding();
  panel->setLockEpoch(0);
  EXPECT_TRUE(panel->approval());
}

// The approval checks the request, the ticks and the session again at the moment it signs.
TEST_F(TransferPanel, AnApprovalThatNoLongerHoldsStops) {
  const struct {
    const char* name;
    std::function<void(TransferPanel&)> meanwhile;
  } cases[] = {
      {"challenge closed", [](TransferPanel& t) { t.now = t.market.issuedAt + test::kWindowMs; }},
      {"session locked since the last refresh", [](TransferPanel& t) { t.session().lock(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As above, the panel is removed before the session it refers to is replaced.
    panel.reset();
    signer = test::verifiedBuyer(settings());
    panel = makePanel();
    review(market.request("buyer"), market.now());
    ASSERT_TRUE(panel->reviewed());
    tickBoth();
    // Runs after the review and both ticks and without a refresh. The approve button therefore
    // stays enabled, and the click reaches the check made at signing time.
    c.meanwhile(*this);
    ASSERT_TRUE(enabled("transfer-approve"));
    click("transfer-approve");
    EXPECT_EQ(status(), kTransferApprovalStopped);
    EXPECT_FALSE(panel->reviewed());
    EXPECT_FALSE(panel->approval());
    EXPECT_FALSE(shown("transfer-review-block"));
    // Only the review is lost; the request stays loaded and can be reviewed again, for instance
    // after an unlock.
    EXPECT_TRUE(panel->requestText());
    EXPECT_TRUE(shown("transfer-review"));
  }
}

TEST_F(TransferPanel, EachKindShowsItsOwnLines) {
  struct Case {
    const char* name;
    Json request;
    std::int64_t at;
    const char* action;
    const char* notice;
    // Which blocks the kind shows, in this order. A contract and a funding request show amounts
    // with a deposit, a payout shows amounts with an outcome, a withdrawal has its own block only,
    // and a connect request shows none of the four.
    bool amounts, deposit, outcome, withdrawal;
  };
  const Case cases[] = {
      {"connect", test::connectRequest(settings(), market.orderId, kPreflightHash), market.now(),
       "Connect signer for this order", "This approval does not sign or send a payment.", false,
       false, false, false},
      {"contract", market.request("buyer"), market.now(), "Approve agreement",
       "This approval does not sign or send a payment.", true, true, false, false},
      {"funding", market.fundingRequest("buyer"), market.fundingNow(), "Authorize deposit terms",
       "This authorizes the deposit terms and permanent monitoring. It does not send payment.",
       true, true, false, false},
      {"spend", market.build().request, market.now(), "Sign exact payout",
       "Your signature can spend funds when combined with the other required signer.", true, false,
       true, false},
      {"withdrawal", withdrawalOf(market), market.now(), "Sign withdrawal to my wallet",
       "This signature authorizes this exact withdrawal to the displayed wallet address.", false,
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel = makePanel();
    review(c.request, c.at);
    ASSERT_TRUE(panel->reviewed());
    EXPECT_EQ(text("transfer-action"), c.action);
    EXPECT_EQ(text("transfer-approve"), c.action);
    EXPECT_EQ(text("transfer-notice"), c.notice);
    EXPECT_EQ(text("transfer-order"), "Order: " + market.orderId);
    EXPECT_EQ(shown("transfer-amounts"), c.amounts);
    EXPECT_EQ(shown("transfer-deposit"), c.deposit);
    EXPECT_EQ(shown("transfer-outcome"), c.outcome);
    EXPECT_EQ(shown("transfer-withdrawal"), c.withdrawal);
  }
  // A connect review has a fixed title, unlike the funding review, which shows the title from the
  // order's snapshot.
  panel = makePanel();
  review(test::connectRequest(settings(), market.orderId, kPreflightHash), market.now());
  EXPECT_EQ(text("transfer-title"), "Connect my signer");
}

TEST_F(TransferPanel, ASplitPayoutShowsEveryOutputInOrder) {
  const SpendFixture split = splitPayout();
  review(split.build().request, split.now());
  ASSERT_TRUE(panel->reviewed());
  // Outputs are listed buyer first, then seller. With the fee they add up to 153000 + 100000 +
  // 2000 = 255000 sats.
  EXPECT_EQ(lines("transfer-outcome"),
            (Lines{"Outcome: split-refund", split.reason, "Network fee: 2000 sats",
                   "buyer receives 153000 sats to the agreed signer identity.",
                   "seller receives 100000 sats to the agreed signer identity."}));

  tickBoth();
  click("transfer-approve");
  ASSERT_TRUE(panel->approval());
  // Built from the split order's own hashes, so the test also fails if the panel signed a
  // different payout from the one it displayed.
  const Json expected =
      ProductionSpendReview::parse(settings(), split.spendRequestText(), split.contractHash(),
                                   split.fundingTermsHash(), settings().marketPublicKey,
                                   split.requestHash(), fixturePublicKey("buyer"), "buyer")
          .sign(fixtureKey("buyer"), true, true);
  EXPECT_EQ(*panel->approval(), compactText(expected));
}

TEST_F(TransferPanel, AGuidedWithdrawalNeedsTheAddressFromTheWallet) {
  const Json request = withdrawalOf(market);
  // Refers into `request`, which must stay alive and unchanged until the expected result is built
  // at the end.
  const Json& w = request["withdrawal"];
  const std::string destination = w["destination"].get<std::string>();
  review(request, market.now());
  ASSERT_TRUE(panel->reviewed());
  // The share of 16.67 % is about a sixth of the amount and lies above the 10 % limit, so the
  // warning belongs to the expected lines.
  EXPECT_EQ(lines("transfer-withdrawal"),
            (Lines{"Receive address: " + destination,
                   "Receive amount: " + w["outputSats"].get<std::string>() + " sats",
                   "Network fee: " + w["feeSats"].get<std::string>() + " sats",
                   "Network fee share: 16.67 % of the withdrawn amount.",
                   "Warning: the network fee is more than 10 % of the amount withdrawn. Do not "
                   "approve unless you expected this fee.",
                   "Compare the entire receive address with your ZEL wallet. This signature "
                   "authorizes a withdrawal; the phone has not verified live confirmations.",
                   "Paste the receive address from your ZEL wallet"}));

  tickBoth();
  // For a withdrawal the two ticks are not enough; the address pasted from the wallet must match
  // as well.
  EXPECT_FALSE(enabled("transfer-approve"));
  std::string differs = destination;
  // Changes the last character only: an address ending in q gets p, and one with another ending
  // gets q. The result differs in every case and keeps its length, so a comparison of just the
  // beginning would not pass.
  differs.back() = differs.back() == 'q' ? 'p' : 'q';
  auto* address = find<ProductionTextField>("transfer-wallet-address");
  address->setText(QString::fromStdString(differs));
  EXPECT_FALSE(enabled("transfer-approve"));
  EXPECT_EQ(status(), kTransferAddressDiffers);
  click("transfer-approve");
  EXPECT_FALSE(panel->approval());

  address->setText(QString::fromStdString(destination));
  // Correcting the address also takes the mismatch message back to the normal review status.
  EXPECT_EQ(status(),
            "Compare the transfer code with your order on market.zel.example. Then read the terms "
            "and amounts below.");
  ASSERT_TRUE(enabled("transfer-approve"));
  click("transfer-approve");
  ASSERT_TRUE(panel->approval());

  // The panel wraps a guided withdrawal: the signed result sits under `result`, beside the order
  // and the hash of the request it answers.
  Json expected = Json::object();
  expected["schema"] = "zel-order-withdrawal-signed-v1";
  expected["orderId"] = market.orderId;
  expected["requestHash"] = w["requestHash"];
  expected["result"] =
      ProductionWithdrawalReview::parse(settings(), compactText(w), destination,
                                        w["requestHash"].get<std::string>(),
                                        w["feeSats"].get<std::string>(), fixturePublicKey("buyer"))
          .sign(fixtureKey("buyer"), true, true);
  EXPECT_EQ(*panel->approval(), compactText(expected));
}

TEST_F(TransferPanel, AWithdrawalFeeAboveATenthIsWarned) {
  // A release leaves the buyer only its fee reserve, so the withdrawal fee weighs heavily.
  review(withdrawalOf(market), market.now());
  ASSERT_TRUE(panel->reviewed());
  EXPECT_TRUE(shown("transfer-fee-warning"));

  panel = makePanel();
  // The split leaves the buyer 153000 sats, so the fee is only 0.33 % of the amount. The share is
  // still shown, but the warning is not.
  review(withdrawalOf(splitPayout()), market.now());
  ASSERT_TRUE(panel->reviewed());
  EXPECT_EQ(text("transfer-fee-share"), "Network fee share: 0.33 % of the withdrawn amount.");
  EXPECT_FALSE(shown("transfer-fee-warning"));
}

TEST_F(TransferPanel, HiddenCharactersShowAsEscapes) {
  // U+202E reverses the display of the text after it and U+200B has no width, so either could make
  // a title look different from what is signed.
  const std::string hidden = "Notebook \u202Ekoob\u200Bdnah";
  // The doubled backslashes put a real backslash and the letter u into the expected text, not the
  // character itself.
  const std::string escaped = "Notebook \\u202ekoob\\u200bdnah";
  SpendFixture titled;
  // Captures `hidden` by reference, so that string must outlive the fixture's use of this
  // function.
  titled.editSnapshot = [&](Json& s) { s["title"] = hidden; };
  SpendFixture reasoned;
  reasoned.disputed = true;
  reasoned.scenario = "refund";
  reasoned.reason = "Refunded: " + hidden;
  const struct {
    const char* name;
    Json request;
    const char* key;
    std::string expected;
  } cases[] = {
      {"contract title", titled.request("buyer"), "transfer-title", escaped},
      {"payout reason", reasoned.build().request, "transfer-reason", "Refunded: " + escaped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel = makePanel();
    review(c.request, market.now());
    ASSERT_TRUE(panel->reviewed());
    EXPECT_EQ(text(c.key), c.expected);
    // The JSON is hidden while the section is collapsed; expanding it lets the scan of
    // everything() below cover it too.
    find<ProductionExpandableSection>("transfer-details")->setExpanded(true);
    EXPECT_NE(text("transfer-request-json").find(escaped), std::string::npos);
    for (const std::string& line : everything()) {
      EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
      EXPECT_EQ(line.find("\u200B"), std::string::npos) << line;
    }
  }
}

TEST(TransferPanelText, ControlAndFormatCharactersBecomeEscapes) {
  // Escapes are written per UTF-16 unit: U+E0041 is stored as the pair db40 dc41 and shows as two
  // escapes. U+1F600 is a pair as well but must stay visible, so the choice depends on the whole
  // code point, not on a single unit.
  const struct {
    const char* name;
    QString text;
    QString shown;
  } cases[] = {
      {"NUL and a line feed", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\nc"),
       QStringLiteral("a\\u0000b\\u000ac")},
      {"C1 control", QStringLiteral("a\u0085b"), QStringLiteral("a\\u0085b")},
      {"direction marks and isolates", QStringLiteral("\u200E\u200F\u202A\u2066\u2069"),
       QStringLiteral("\\u200e\\u200f\\u202a\\u2066\\u2069")},
      {"joiners and byte order mark", QStringLiteral("\u200C\u200D\u2060\uFEFF"),
       QStringLiteral("\\u200c\\u200d\\u2060\\ufeff")},
      {"tag character beyond the BMP", QString::fromUcs4(U"x\U000E0041y"),
       QStringLiteral("x\\udb40\\udc41y")},
      {"visible text stays", QString::fromUcs4(U"\u00e9cru \U0001F600 \u05d0\u05d1 $5"),
       QString::fromUcs4(U"\u00e9cru \U0001F600 \u05d0\u05d1 $5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8(visibleText(c.text)), utf8(c.shown));
  }
  // The layout's own line breaks stay in JSON display text; the string's escapes are the writer's.
  EXPECT_EQ(utf8(visibleJson("{\n  \"a\": \"x\u202Ey\\n\"\n}")), "{\n  \"a\": \"x\\u202ey\\n\"\n}");
}

TEST_F(TransferPanel, TechnicalDetailsKeepTheReceivedMemberOrder) {
  const Json request = market.fundingRequest("buyer");
  Json reordered = Json::object();
  for (auto it = request.rbegin(); it != request.rend(); ++it) reordered[it.key()] = *it;
  // Guards the test itself: if displayText() sorted the members, both texts would be equal and the
  // last check would prove nothing about order.
  ASSERT_NE(displayText(reordered), displayText(request));

  review(reordered, market.fundingNow());
  ASSERT_TRUE(panel->reviewed());
  EXPECT_FALSE(shown("transfer-request-json"));
  find<ProductionExpandableSection>("transfer-details")->setExpanded(true);
  EXPECT_TRUE(shown("transfer-request-json"));
  EXPECT_EQ(text("transfer-request-json"), displayText(reordered));
}

// Each completion finds its panel gone; the task must not touch it (the sanitizer build catches
// a dangling panel), and the channel is free again for the next panel.
TEST_F(TransferPanel, CompletionsAfterRemovalChangeNothing) {
  const QString saved = files.filePath("approval.json");
  const struct {
    const char* name;
    std::function<void(TransferPanel&)> start;
  } cases[] = {
      {"open",
       [](TransferPanel& t) {
         t.platform.openAnswers.push_back(
             t.writeFile("request.json", transferText(t.market.request("buyer"), t.settings())));
         t.click("transfer-open");
       }},
      {"save",
       [&](TransferPanel& t) {
         // approveFunding() opens a file and waits for it, which would never finish with dialogs
         // held. Holding starts only once the approval exists, so that the save dialog alone stays
         // open.
         t.platform.holdDialogs = false;
         t.approveFunding();
         t.platform.holdDialogs = true;
         t.platform.saveAnswers.push_back(saved);
         t.click("transfer-save");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel = makePanel();
    platform.holdDialogs = true;
    c.start(*this);
    ASSERT_TRUE(platform.dialogShowing());
    // Destroys the panel while its dialog is still waiting; the answer released next arrives with
    // no panel left.
    panel.reset();
    platform.release();
    EXPECT_TRUE(waitUntil([this] { return !channel->busy(); }));
    platform.holdDialogs = false;
  }
  // The save had already been given its approval, so the file is written although the panel that
  // asked for it is gone.
  EXPECT_FALSE(readFile(saved).empty());

  panel = makePanel();
  loadText(transferText(market.request("buyer"), settings()));
  EXPECT_EQ(status(), kTransferLoaded);
}

}  // namespace
}  // namespace zel
