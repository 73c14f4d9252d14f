// What the guided transfer section shows for each kind of request, and what survives its removal.
#include <QLineEdit>

#include "support/transfer_panel_fixture.h"
#include "zel_escrow_rehearsal/screens/visible_escapes.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::kPreflightHash;
using test::Lines;
using test::SpendFixture;
using test::TransferPanel;
using test::transferText;
using test::waitUntil;

// Each row rebuilds the panel, reviews one request at a time that fits it, and then reads widgets
// by object name. The action text is expected twice, as the heading and as the label of the
// approve button, so the two cannot drift apart.
TEST_F(TransferPanel, EachKindShowsItsOwnLines) {
  struct Case {
    const char* name;
    Json request;
    std::int64_t at;
    const char* action;
    const char* notice;
    // These flags say which groups must be visible, and a false flag is checked as strictly as a
    // true one. The deposit flag also governs the escrow address, so a spend row with deposit
    // false fails if an address appears.
    bool amounts, deposit, outcome, withdrawal;
  };
  // Contract and funding show where the deposit goes, as the builders' own encoder writes it.
  const std::string escrow = test::independentEscrowAddress(market);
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
    // A request that fails review ends the whole test here, because the checks below would only
    // compare the texts of a panel without a review.
    ASSERT_TRUE(panel->reviewed());
    EXPECT_EQ(text("transfer-action"), c.action);
    EXPECT_EQ(text("transfer-approve"), c.action);
    EXPECT_EQ(text("transfer-notice"), c.notice);
    EXPECT_EQ(text("transfer-order"), "Order: " + market.orderId);
    EXPECT_EQ(shown("transfer-amounts"), c.amounts);
    EXPECT_EQ(shown("transfer-deposit"), c.deposit);
    EXPECT_EQ(shown("transfer-outcome"), c.outcome);
    EXPECT_EQ(shown("transfer-withdrawal"), c.withdrawal);
    EXPECT_EQ(shown("transfer-escrow-address"), c.deposit);
    if (c.deposit) {
      EXPECT_EQ(lines("transfer-escrow-address-box"), test::escrowLines(escrow));
      EXPECT_EQ(find<ProductionSelectableText>("transfer-escrow-address")->font().family(),
                monospaceFont().family());
    }
  }
  // The loop leaves a withdrawal on the panel, so the connect title is read from a new one.
  panel = makePanel();
  review(test::connectRequest(settings(), market.orderId, kPreflightHash), market.now());
  EXPECT_EQ(text("transfer-title"), "Connect my signer");
}

TEST_F(TransferPanel, ASplitPayoutShowsEveryOutputInOrder) {
  const SpendFixture split = splitPayout();
  review(split.build().request, split.now());
  ASSERT_TRUE(panel->reviewed());
  // The lists are compared whole, so a missing, extra or swapped line fails. Amounts appear in
  // sats and in ZEL at 100000000 sats to one ZEL, with trailing zeros dropped: 153000 sats is
  // 0.00153 and 100000 sats is 0.001.
  EXPECT_EQ(lines("transfer-outcome"),
            (Lines{"Outcome: split-refund", split.reason, "Network fee: 2000 sats (0.00002 ZEL)",
                   "buyer receives 153000 sats (0.00153 ZEL) to the agreed signer identity.",
                   "seller receives 100000 sats (0.001 ZEL) to the agreed signer identity."}));

  tickBoth();
  click("transfer-approve");
  ASSERT_TRUE(panel->approval());
  // The expected approval comes from parsing and signing the same request directly with the
  // buyer's fixture key, without the panel. The texts are compared exactly, so signing the same
  // input twice has to give the same result.
  const Json expected =
      ProductionSpendReview::parse(settings(), split.spendRequestText(), split.contractHash(),
                                   split.fundingTermsHash(), settings().marketPublicKey,
                                   split.requestHash(), fixturePublicKey("buyer"), "buyer")
          .sign(fixtureKey("buyer"), true, true);
  EXPECT_EQ(*panel->approval(), compactText(expected));
}

TEST_F(TransferPanel, AGuidedWithdrawalNeedsTheAddressFromTheWallet) {
  const Json request = withdrawalOf(market);
  const Json& w = request["withdrawal"];
  const std::string destination = w["destination"].get<std::string>();
  review(request, market.now());
  ASSERT_TRUE(panel->reviewed());
  // The fee share of 16.67 % is above the 10 % limit, so the warning belongs in this list. The
  // last entry is the prompt for the address field, which the rest of the test fills in.
  EXPECT_EQ(lines("transfer-withdrawal"),
            (Lines{"Receive address: " + destination,
                   "Receive amount: " + test::shownAmount(w["outputSats"]),
                   "Network fee: " + test::shownAmount(w["feeSats"]),
                   "Network fee share: 16.67 % of the withdrawn amount.",
                   "Warning: the network fee is more than 10 % of the amount withdrawn. Do not "
                   "approve unless you expected this fee.",
                   "Compare the entire receive address with your ZEL wallet. This signature "
                   "authorizes a withdrawal; this signer has not verified live confirmations.",
                   "Paste the receive address from your ZEL wallet"}));

  // Both boxes are ticked before any address is entered, so the address is the only condition
  // still holding approval back.
  tickBoth();
  EXPECT_FALSE(enabled("transfer-approve"));
  std::string differs = destination;
  // Only the last character changes, and it is sure to differ: an address ending in q now ends in
  // p, and one with any other ending now ends in q. The length stays the same, so a check of the
  // length or the beginning alone would not notice.
  differs.back() = differs.back() == 'q' ? 'p' : 'q';
  auto* address = find<ProductionTextField>("transfer-wallet-address");
  address->setText(QString::fromStdString(differs));
  EXPECT_FALSE(enabled("transfer-approve"));
  EXPECT_EQ(status(), kTransferAddressDiffers);
  // Said once, under the field, not again in the section's status line.
  EXPECT_TRUE(shown("transfer-address-check"));
  EXPECT_FALSE(shown("transfer-status"));
  // The click on the disabled button must leave the panel without an approval, so the refusal does
  // not rest on appearance alone.
  click("transfer-approve");
  EXPECT_FALSE(panel->approval());

  // The boxes are not ticked again: a wrong address leaves the ticks in place, and correcting it
  // is enough to enable approval.
  address->setText(QString::fromStdString(destination));
  EXPECT_EQ(status(),
            "Compare the transfer code with your order on market.zel.example. Then read the terms "
            "and amounts below.");
  EXPECT_FALSE(shown("transfer-address-check"));
  EXPECT_TRUE(shown("transfer-status"));
  ASSERT_TRUE(enabled("transfer-approve"));
  click("transfer-approve");
  ASSERT_TRUE(panel->approval());

  // Json keeps members in the order they are inserted, and the approval is compared as text. These
  // assignments therefore have to follow the order in which the panel writes the members.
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

// The pasted address belongs to one review: whatever drops the review empties the field, with
// nothing left to undo, so the next review of the same request waits for a fresh paste.
TEST_F(TransferPanel, ADroppedReviewTakesThePastedAddressWithIt) {
  const Json request = withdrawalOf(market);
  const QString destination =
      QString::fromStdString(request["withdrawal"]["destination"].get<std::string>());
  // Each drop receives the fixture and must end the review by a different route. The application
  // goes inactive and then active again, so the second review runs in an active application. The
  // last case only loads a contract request and does not review it.
  const struct {
    const char* name;
    std::function<void(TransferPanel&)> drop;
  } cases[] = {
      {"screen locked", [](TransferPanel& t) { t.panel->setLockEpoch(1); }},
      {"application inactive",
       [](TransferPanel&) {
         test::switchApplication(Qt::ApplicationInactive);
         test::switchApplication(Qt::ApplicationActive);
       }},
      {"another request opened",
       [](TransferPanel& t) { t.loadText(transferText(t.market.request("buyer"), t.settings())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel = makePanel();
    review(request, market.now());
    ASSERT_TRUE(panel->reviewed());
    // The inner QLineEdit is needed because the undo state is read from it. The pointer is used
    // again after the second review, so the panel must keep this editor when it drops a review.
    auto* address = qobject_cast<QLineEdit*>(
        find<ProductionTextField>("transfer-wallet-address")->editor());
    ASSERT_NE(address, nullptr);
    // QLineEdit::insert leaves an undo step, as a paste does, while setText would clear the
    // history. With setText, the later check that nothing can be undone would pass even if the
    // panel left the history alone.
    address->insert(destination);
    tickBoth();
    ASSERT_TRUE(enabled("transfer-approve"));

    c.drop(*this);
    ASSERT_FALSE(panel->reviewed());
    review(request, market.now());
    ASSERT_TRUE(panel->reviewed());
    EXPECT_TRUE(address->text().isEmpty());
    EXPECT_FALSE(address->isUndoAvailable());
    // With the boxes ticked again, the empty address field must be what keeps approval disabled.
    tickBoth();
    EXPECT_FALSE(enabled("transfer-approve"));
  }
}

TEST_F(TransferPanel, AWithdrawalFeeAboveATenthIsWarned) {
  // A release leaves the buyer only its fee reserve, so the withdrawal fee weighs heavily.
  review(withdrawalOf(market), market.now());
  ASSERT_TRUE(panel->reviewed());
  EXPECT_TRUE(shown("transfer-fee-warning"));

  // The buyer's share of the split payout is much larger, so the fee falls to 0.33 %. Together the
  // two reviews cover both sides of the 10 % limit.
  panel = makePanel();
  review(withdrawalOf(splitPayout()), market.now());
  ASSERT_TRUE(panel->reviewed());
  EXPECT_EQ(text("transfer-fee-share"), "Network fee share: 0.33 % of the withdrawn amount.");
  EXPECT_FALSE(shown("transfer-fee-warning"));
}

TEST_F(TransferPanel, HiddenCharactersShowAsEscapes) {
  // A title a website cut inside the pair of U+1F4D3 keeps its high half, read from "\ud83d".
  const struct {
    const char* name;
    std::string hidden, escaped;
  } texts[] = {
      {"direction and zero-width", "Notebook \u202Ekoob\u200Bdnah",
       "Notebook \\u202ekoob\\u200bdnah"},
      {"unpaired surrogate", "Notebook \xED\xA0\xBD", "Notebook \\ud83d"},
  };
  for (const auto& t : texts) {
    SpendFixture titled;
    // The lambda holds t by reference, so the fixture must build its request within this pass of
    // the loop, as the cases below do.
    titled.editSnapshot = [&](Json& s) { s["title"] = t.hidden; };
    SpendFixture reasoned;
    reasoned.disputed = true;
    reasoned.scenario = "refund";
    reasoned.reason = "Refunded: " + t.hidden;
    const struct {
      const char* name;
      Json request;
      const char* key;
      std::string expected;
    } cases[] = {
        {"contract title", titled.request("buyer"), "transfer-title", t.escaped},
        {"payout reason", reasoned.build().request, "transfer-reason", "Refunded: " + t.escaped},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.name);
      panel = makePanel();
      review(c.request, market.now());
      ASSERT_TRUE(panel->reviewed());
      EXPECT_EQ(text(c.key), c.expected);
      find<ProductionExpandableSection>("transfer-details")->setExpanded(true);
      EXPECT_NE(text("transfer-request-json").find(t.escaped), std::string::npos);
      // The named lines were checked above; this sweep covers the remaining text, so a raw
      // character cannot slip through in a line that no case names.
      for (const std::string& line : everything()) {
        EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u200B"), std::string::npos) << line;
        EXPECT_EQ(line.find("\uFFFD"), std::string::npos) << line;  // a stored half, repaired
      }
    }
  }
}

TEST(TransferPanelText, ControlAndFormatCharactersBecomeEscapes) {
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
      {"unpaired halves", QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b") + QChar(0xD83D),
       QStringLiteral("a\\udc00b\\ud83d")},
      {"visible text stays", QString::fromUcs4(U"\u00e9cru \U0001F600 \u05d0\u05d1 $5"),
       QString::fromUcs4(U"\u00e9cru \U0001F600 \u05d0\u05d1 $5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8Text(visibleText(c.text)), utf8Text(c.shown));
  }
  // The layout's own line breaks stay in JSON display text; the string's escapes are the writer's.
  EXPECT_EQ(utf8Text(visibleJson("{\n  \"a\": \"x\u202Ey\\n\"\n}")), "{\n  \"a\": \"x\\u202ey\\n\"\n}");
  // Stored text reaches the rule unit for unit: a stored half is one unit, not three U+FFFD.
  EXPECT_EQ(utf8Text(visibleText(qtText("a\xED\xB0\x80" "b"))), "a\\udc00b");
  // The three units are a, DC00 and b. The literal is split before b because b is a hex digit, and
  // \x80b would be read as a single escape.
  EXPECT_EQ(qtText("a\xED\xB0\x80" "b").size(), 3);
  EXPECT_EQ(utf8Text(visibleJson("[\"\xED\xB0\x80\"]")), "[\"\\udc00\"]");
}

TEST_F(TransferPanel, TechnicalDetailsKeepTheReceivedMemberOrder) {
  const Json request = market.fundingRequest("buyer");
  Json reordered = Json::object();
  // Only the top-level members are reversed; nested objects keep their order.
  for (auto it = request.rbegin(); it != request.rend(); ++it) reordered[it.key()] = *it;
  // If Json sorted its members, both texts would be equal and the final comparison would prove
  // nothing about order.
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
         // The approval has to finish before there is anything to save, so dialogs are answered at
         // once during approveFunding. They are held again before the click, which leaves only the
         // save dialog open.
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
    // The panel must be removed while the dialog is still open; otherwise the completion would run
    // with the panel alive and the case would test nothing.
    ASSERT_TRUE(platform.dialogShowing());
    panel.reset();
    // Releasing after the reset makes the held answer arrive without a panel. The channel belongs
    // to the fixture, so it can still be asked whether the task has ended.
    platform.release();
    EXPECT_TRUE(waitUntil([this] { return !channel->busy(); }));
    platform.holdDialogs = false;
  }
  // Removing the panel does not cancel a save already under way: the approval still reaches the
  // file.
  EXPECT_FALSE(readFile(saved).empty());

  panel = makePanel();
  loadText(transferText(market.request("buyer"), settings()));
  EXPECT_EQ(status(), kTransferLoadedReady);
}

}  // namespace
}  // namespace zel
