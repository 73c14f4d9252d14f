// The guided transfer section: open, review, approve, return or save, and every way back.
#include "support/transfer_panel_fixture.h"

namespace zel {
namespace {

using test::kPreflightHash;
using test::kSuggestedName;
using test::Lines;
using test::returnLinkOf;
using test::switchApplication;
using test::transferFile;
using test::TransferPanel;
using test::transferText;
using test::waitUntil;

// The comparison takes the whole list that everything() returns, so an extra, missing or reordered
// text fails it as surely as a changed word.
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

// Walks one request through the full path: load, review, both ticks, approve, return. Later tests
// start from review() or approveFunding() and look at one departure from this path.
TEST_F(TransferPanel, FundingRequestFromOpenToReturnedApproval) {
  const Json request = market.fundingRequest("buyer");
  // The clock is set before the file is loaded and is not moved again, so the expected approval
  // can be built further down from the same now.
  now = market.fundingNow();
  loadText(transferText(request, settings()));
  EXPECT_EQ(status(), kTransferLoadedReady);
  EXPECT_FALSE(shown("transfer-unlock-hint"));
  ASSERT_TRUE(shown("transfer-review") && enabled("transfer-review"));

  click("transfer-review");
  EXPECT_EQ(status(),
            "Compare the transfer code with your order on market.zel.example. Then read the terms "
            "and amounts below.");
  const Json contract = market.contract();
  // The list follows the order on screen. "Authorize deposit terms" comes twice on purpose, first
  // as the heading of the review and last as the action button.
  Lines expected = {"Transfer code: " + test::transferCode(transferFile(request, settings())),
                    "This code matches the code on my signed-in order page.",
                    "Authorize deposit terms",
                    market.snapshot()["title"].get<std::string>(),
                    "Order: " + market.orderId,
                    "My role: buyer",
                    settings().marketOrigin,
                    market.snapshot()["terms"].get<std::string>(),
                    "Item price: " + test::shownAmount(contract["sellerPriceSats"]),
                    "Buyer fee reserve: " + test::shownAmount(contract["buyerFeeReserveSats"]),
                    "Exact deposit: " + test::shownAmount(contract["totalDepositSats"])};
  // The escrow lines start from an address that a test helper works out from the market, not from
  // one read back out of the panel, so a wrong address on screen cannot confirm itself.
  for (const std::string& line : test::escrowLines(test::independentEscrowAddress(market))) {
    expected.push_back(line);
  }
  for (const char* line :
       {"This authorizes the deposit terms and permanent monitoring. It does not send payment.",
        "Technical details",
        "I checked the order, terms, recipients and amounts and approve this action.",
        "Authorize deposit terms"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(lines("transfer-review-block"), expected);
  // The review button gives way to the block it opened. It comes back when the review is dropped
  // or refused, which later tests use as the sign that a new review is possible.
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
  // The approval is compared as text, so member order and spacing count as well as the values.
  EXPECT_EQ(*panel->approval(), compactText(expectedFunding(now)));
  EXPECT_FALSE(shown("transfer-approve"));
  // Approving uses up the confirmation: the tick is cleared although the approval stays.
  // UntickingTheCodeDropsConfirmationAndApproval has to tick it again for this reason.
  EXPECT_FALSE(ticked("transfer-confirm"));
  // Where the action button was, the section says plainly that it is approved and what is next;
  // the emptied box, which read as a failure, is gone.
  EXPECT_FALSE(shown("transfer-confirm"));
  EXPECT_EQ(text("transfer-approved"),
            "Approved: Authorize deposit terms. Next: press Return approval to website, or Save "
            "approval file instead and upload it on your order page.");
  EXPECT_TRUE(shown("transfer-return") && enabled("transfer-return"));
  EXPECT_TRUE(shown("transfer-save") && enabled("transfer-save"));

  click("transfer-return");
  // Waits for the opened link and for the channel to go idle, so that the status read below
  // belongs to a finished return and not to one still under way.
  ASSERT_TRUE(waitUntil([this] { return !platform.openedUrls.empty() && !channel->busy(); }));
  ASSERT_EQ(platform.openedUrls.size(), 1u);
  // The fully encoded form keeps the percent escapes. The default form of QUrl::toString may
  // decode some of them, and the comparison would then not be with the exact link.
  EXPECT_EQ(utf8Text(platform.openedUrls[0].toString(QUrl::FullyEncoded)),
            returnLinkOf(expectedFunding(now), settings()));
  EXPECT_EQ(status(), kTransferApproved);
}

TEST_F(TransferPanel, SavingWritesTheBareApproval) {
  approveFunding();
  const QString path = files.filePath("approval.json");
  // The answer has to be queued before the click, because a save dialog that finds no answer
  // counts as cancelled, as the "save cancelled" case below shows.
  platform.saveAnswers.push_back(path);
  click("transfer-save");
  ASSERT_TRUE(waitUntil([this] { return status() == kTransferSaved; }));
  // The file holds the approval text and nothing around it, unlike the request, which travels
  // inside a transfer file.
  EXPECT_EQ(readFile(path), compactText(expectedFunding(now)));
  // This has to be an assert: calling back() on an empty list is undefined, so the test must stop
  // here if no dialog was recorded.
  ASSERT_FALSE(platform.dialogs.empty());
  EXPECT_EQ(platform.dialogs.back().kind, test::FakePublicFilePlatform::Dialog::save);
  EXPECT_EQ(utf8Text(platform.dialogs.back().suggestedName), kSuggestedName);
}

// A return or save that goes wrong must not cost the user the approval: it stays in the panel with
// both ways out on offer, so another attempt needs no new review.
TEST_F(TransferPanel, FailedReturnsAndSavesKeepTheApproval) {
  struct Case {
    const char* name;
    std::function<void(TransferPanel&)> act;
    const char* status;
  };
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
         // Nothing here creates the folder "missing", so the dialog is answered normally and it is
         // the write afterwards that fails.
         t.platform.saveAnswers.push_back(t.files.filePath("missing/approval.json"));
         t.click("transfer-save");
       },
       kTransferSaveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The panel is new for each case but the platform is shared, so browserOpens has to be set
    // back to true after the first case turned it off.
    panel = makePanel();
    platform.browserOpens = true;
    approveFunding();
    c.act(*this);
    EXPECT_TRUE(waitUntil([&] { return status() == c.status && !channel->busy(); }));
    EXPECT_TRUE(panel->approval());
    EXPECT_TRUE(shown("transfer-return") && shown("transfer-save"));
  }
}

// A cancelled dialog changes nothing: the request, its review and the status stay as they were.
TEST_F(TransferPanel, ACancelledOpenKeepsWhatWasLoaded) {
  click("transfer-open");  // nothing loaded yet, and the dialog is cancelled
  // The dialog finishes asynchronously; opening() turning false marks the point from which the
  // status is settled.
  ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  EXPECT_EQ(status(), kTransferNoFile);
  EXPECT_FALSE(panel->requestText());

  review(market.fundingRequest("buyer"), market.fundingNow());
  ASSERT_TRUE(panel->reviewed());
  // The request text and the status are copied before the dialog opens, since they are what a
  // cancelled open has to bring back.
  const std::optional<std::string> loaded = panel->requestText();
  const std::string reviewed = status();
  // Holding the dialog keeps it on screen long enough to see the temporary choosing status, which
  // otherwise could be gone before the check.
  platform.holdDialogs = true;
  click("transfer-open");
  ASSERT_TRUE(platform.dialogShowing());
  EXPECT_EQ(status(), kTransferChoosing);
  platform.release();
  // Holding is switched off again so that the later open in this test can finish without a
  // release. No answer was queued, so the dialog just released ends as cancelled.
  platform.holdDialogs = false;
  ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  // The status returns to the exact text from before the click. With nothing loaded, the same
  // cancel ended in kTransferNoFile above.
  EXPECT_EQ(status(), reviewed);
  EXPECT_EQ(panel->requestText(), loaded);
  EXPECT_TRUE(panel->reviewed());
  EXPECT_TRUE(shown("transfer-review-block"));

  // With the approval made, a cancelled open keeps it too.
  tickBoth();
  click("transfer-approve");
  ASSERT_TRUE(panel->approval());
  click("transfer-open");
  ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  EXPECT_TRUE(panel->approval());
  EXPECT_EQ(status(), kTransferApproved);
}

TEST_F(TransferPanel, OpeningAnotherFileReplacesWhatWasLoaded) {
  review(market.fundingRequest("buyer"), market.fundingNow());
  ASSERT_TRUE(panel->reviewed());
  // The second file carries a different request of the same market. Loading it drops the finished
  // review at once, so terms read for the first request cannot stand for the second.
  loadText(transferText(market.request("buyer"), settings()));
  EXPECT_EQ(status(), kTransferLoadedReady);
  EXPECT_FALSE(panel->reviewed());
  EXPECT_FALSE(shown("transfer-review-block"));
  EXPECT_TRUE(shown("transfer-review"));

  // The seller's settings differ from the panel's in the role alone, which makes the role the
  // reason that file is refused.
  BuildSettings seller = settings();
  seller.role = "seller";
  // These are refused on opening, before a review is possible. The first is a valid transfer text
  // with 100001 spaces after it; JSON ignores trailing spaces, so what remains wrong with it is a
  // size above 100000 bytes.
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
    // A good request goes in before each refused file, so an empty requestText() afterwards means
    // that it was dropped and not that nothing had been loaded.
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
  // Copied by value, because the refused open below clears the panel's own approval while the save
  // is still waiting for its dialog.
  const std::string approval = *panel->approval();
  const QString path = files.filePath("approval.json");
  platform.saveAnswers.push_back(path);
  platform.holdDialogs = true;
  click("transfer-save");
  ASSERT_TRUE(platform.dialogShowing());

  // The count is taken with the save dialog showing. If it is unchanged after the click, the
  // second open was turned away without a dialog of its own being recorded.
  const std::size_t dialogs = platform.dialogs.size();
  click("transfer-open");
  // A refused open is stricter than a cancelled one: it drops the request and the approval, where
  // a cancel leaves both as they were.
  EXPECT_EQ(status(), kTransferOpenFailed);
  EXPECT_FALSE(panel->requestText());
  EXPECT_FALSE(panel->approval());
  EXPECT_EQ(platform.dialogs.size(), dialogs);

  // The save dialog is answered after the panel has already dropped its approval, yet the file
  // must receive the text that was current when save was pressed.
  platform.release();
  ASSERT_TRUE(waitUntil([this] { return status() == kTransferSaved; }));
  EXPECT_EQ(readFile(path), approval);

  // While its own dialog is open, the open button waits.
  platform.openAnswers.push_back(
      writeFile("request.json", transferText(market.request("buyer"), settings())));
  // holdDialogs is still true from the first half, so this dialog stays open too until it is
  // released.
  click("transfer-open");
  ASSERT_TRUE(platform.dialogShowing());
  EXPECT_FALSE(enabled("transfer-open"));
  platform.release();
  ASSERT_TRUE(waitUntil([this] { return !panel->opening(); }));
  EXPECT_TRUE(enabled("transfer-open"));
  EXPECT_EQ(status(), kTransferLoadedReady);
}

TEST_F(TransferPanel, ALockedSessionWaitsForUnlockAndRecovery) {
  session().lock();
  // The panel takes up a change of the session when it is refreshed, not at the moment of the
  // lock. Two later tests use that gap to reach a button that is still enabled over a locked
  // session.
  panel->refresh();
  now = market.fundingNow();
  // A locked session does not prevent loading. The review button is shown but disabled, and the
  // hint tells the user what is missing.
  loadText(transferText(market.fundingRequest("buyer"), settings()));
  EXPECT_TRUE(shown("transfer-unlock-hint"));
  EXPECT_TRUE(shown("transfer-review"));
  EXPECT_FALSE(enabled("transfer-review"));
  EXPECT_EQ(text("transfer-status"), kTransferLoaded);

  // Recovery was checked once on this computer, so the passphrase alone unlocks and verifies.
  // The status then no longer asks to unlock first.
  runTask(session().unlock(std::string(test::kFixturePassphrase)));
  ASSERT_TRUE(session().recoveryVerified());
  panel->refresh();
  EXPECT_FALSE(shown("transfer-unlock-hint"));
  EXPECT_EQ(text("transfer-status"), kTransferLoadedReady);
  ASSERT_TRUE(enabled("transfer-review"));
  click("transfer-review");
  EXPECT_TRUE(panel->reviewed());
}

// These requests sit in a transfer file made for this build, so the fault shows at review and not
// at opening. The request stays loaded and the review button stays in place.
TEST_F(TransferPanel, RefusedRequestsShowOnlyTheReviewFailure) {
  struct Case {
    const char* name;
    Json request;
    std::int64_t at;
    bool lockSession = false;
  };
  // The closed challenge is tried at exactly issuedAt + kWindowMs, which shows that the end of the
  // window is already outside it.
  const Case cases[] = {
      {"dispute resolution", test::resolutionRequest(market.build().request), market.now()},
      {"contract challenge closed", market.request("buyer"), market.issuedAt + test::kWindowMs},
      {"connect for the seller",
       [&] {
         // The request is first built for the buyer and then given the other role, so nothing but
         // the role disagrees with the panel.
         Json connect = test::connectRequest(settings(), market.orderId, kPreflightHash);
         connect["role"] = "seller";
         return connect;
       }(),
       market.now()},
      {"session locked since the last refresh", market.request("buyer"), market.now(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the panel goes before the signer is replaced, so no panel outlives the
    // signer it was made with, and the new panel is made last.
    panel.reset();
    signer = test::verifiedBuyer(settings());
    panel = makePanel();
    now = c.at;
    loadText(transferText(c.request, settings()));
    // There is no refresh after this lock, so the review itself has to notice that the session is
    // locked.
    if (c.lockSession) session().lock();
    click("transfer-review");
    EXPECT_EQ(status(), kTransferReviewFailed);
    EXPECT_FALSE(panel->reviewed());
    EXPECT_FALSE(shown("transfer-review-block"));
    EXPECT_TRUE(shown("transfer-review"));
  }
}

// Start-up makes nothing under the status line: the first review that passes makes the block,
// the return row and its feedback, once; every later review fills and hides the same controls.
TEST_F(TransferPanel, TheFirstPassingReviewMakesTheReviewBlockOnce) {
  const char* const made[] = {"transfer-review-block", "transfer-code-matches",
                              "transfer-wallet-address", "transfer-approve", "transfer-return-row",
                              "transfer-return-feedback"};
  // findChildren also finds hidden widgets, so a count of 0 means that the control was not made,
  // which shown() could not tell from one that is merely hidden.
  const auto count = [this](const char* key) {
    return panel->findChildren<QWidget*>(QString::fromUtf8(key)).size();
  };
  const auto expectMade = [&](qsizetype times) {
    for (const char* key : made) EXPECT_EQ(count(key), times) << key;
  };
  expectMade(0);
  // A failing review comes first, to show that it is passing, and not pressing the button, that
  // makes the controls.
  review(market.request("buyer"), market.issuedAt + test::kWindowMs);
  ASSERT_EQ(status(), kTransferReviewFailed);
  expectMade(0);

  review(market.fundingRequest("buyer"), market.fundingNow());
  ASSERT_TRUE(panel->reviewed());
  expectMade(1);
  // The pointers are kept because a count of 1 would also fit a block that was deleted and made
  // anew; comparing them later proves that the same widgets are reused.
  const QWidget* block = find("transfer-review-block");
  const QWidget* approve = find("transfer-approve");

  review(market.request("buyer"), market.issuedAt + test::kWindowMs);
  ASSERT_EQ(status(), kTransferReviewFailed);
  EXPECT_FALSE(shown("transfer-review-block"));
  review(market.request("buyer"), market.now());
  ASSERT_TRUE(panel->reviewed());
  expectMade(1);
  EXPECT_EQ(find("transfer-review-block"), block);
  EXPECT_EQ(find("transfer-approve"), approve);
  EXPECT_TRUE(shown("transfer-review-block"));
}

TEST_F(TransferPanel, UntickingTheCodeDropsConfirmationAndApproval) {
  approveFunding();
  // The approval cleared this tick, so it is set again here; otherwise finding it cleared after
  // the code is unticked would prove nothing.
  click("transfer-confirm");
  ASSERT_TRUE(ticked("transfer-confirm"));
  click("transfer-code-matches");
  EXPECT_FALSE(ticked("transfer-code-matches"));
  EXPECT_FALSE(ticked("transfer-confirm"));
  EXPECT_FALSE(enabled("transfer-confirm"));
  EXPECT_FALSE(panel->approval());
  EXPECT_FALSE(shown("transfer-return-row"));
  // With the approval gone the action button returns, but disabled, because both ticks have to be
  // given again.
  EXPECT_TRUE(shown("transfer-approve"));
  EXPECT_FALSE(enabled("transfer-approve"));

  // Ticking it again clears the confirmation as well.
  click("transfer-confirm");
  // The click just above falls on a disabled box. From here the code is ticked, then the
  // confirmation, then the code goes off and on again; the confirmation ends cleared, so a
  // repeated code match needs a fresh confirmation.
  click("transfer-code-matches");
  click("transfer-confirm");
  ASSERT_TRUE(ticked("transfer-confirm"));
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
  const Case cases[] = {
      {"application inactive",
       [](TransferPanel&) { switchApplication(Qt::ApplicationInactive); }},
      {"application hidden", [](TransferPanel&) { switchApplication(Qt::ApplicationHidden); }},
      {"screen locked", [](TransferPanel& t) { t.panel->setLockEpoch(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switchApplication(Qt::ApplicationActive);
    panel = makePanel();
    approveFunding();
    // Kept for comparison: the loaded request survives leaving and locking, while the review and
    // approval built on it do not.
    const std::optional<std::string> request = panel->requestText();
    c.trigger(*this);
    EXPECT_FALSE(panel->reviewed());
    EXPECT_FALSE(panel->approval());
    EXPECT_FALSE(shown("transfer-review-block"));
    EXPECT_FALSE(shown("transfer-return-row"));
    EXPECT_EQ(panel->requestText(), request);
    EXPECT_TRUE(shown("transfer-review"));

    // What was said about the review and the approval went with them.
    EXPECT_EQ(status(), kTransferLoadedReady);
    EXPECT_FALSE(shown("transfer-return-feedback"));

    // Back in front and reviewed again, both ticks start cleared.
    switchApplication(Qt::ApplicationActive);
    // The request can be reviewed again without opening the file a second time.
    click("transfer-review");
    EXPECT_TRUE(panel->reviewed());
    EXPECT_FALSE(ticked("transfer-code-matches") || ticked("transfer-confirm"));
  }

  // The same epoch again is no lock.
  panel = makePanel();
  approveFunding();
  // What counts is a change of the number: 1 on a new panel dropped the approval in the case
  // above, while 0 leaves it alone.
  panel->setLockEpoch(0);
  EXPECT_TRUE(panel->approval());
}

// The approval checks the request, the ticks and the session again at the moment it signs.
TEST_F(TransferPanel, AnApprovalThatNoLongerHoldsStops) {
  // Each change happens after both ticks and without a refresh, so the panel still shows the state
  // from before it.
  const struct {
    const char* name;
    std::function<void(TransferPanel&)> meanwhile;
  } cases[] = {
      {"challenge closed", [](TransferPanel& t) { t.now = t.market.issuedAt + test::kWindowMs; }},
      {"session locked since the last refresh", [](TransferPanel& t) { t.session().lock(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel.reset();
    signer = test::verifiedBuyer(settings());
    panel = makePanel();
    review(market.request("buyer"), market.now());
    ASSERT_TRUE(panel->reviewed());
    tickBoth();
    c.meanwhile(*this);
    // The button being enabled is part of the setup: it shows that the panel has not noticed the
    // change, so the refusal below can come from nowhere but the approval step.
    ASSERT_TRUE(enabled("transfer-approve"));
    click("transfer-approve");
    EXPECT_EQ(status(), kTransferApprovalStopped);
    EXPECT_FALSE(panel->reviewed());
    EXPECT_FALSE(panel->approval());
    EXPECT_FALSE(shown("transfer-review-block"));
    // A stopped approval costs the review but not the request, so the user can start over from the
    // review button.
    EXPECT_TRUE(panel->requestText());
    EXPECT_TRUE(shown("transfer-review"));
  }
}

}  // namespace
}  // namespace zel
