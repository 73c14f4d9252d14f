/*
 * Runs the same checks over the funding, spend and withdrawal panels, and then a few that concern
 * one panel alone. Each case prepares a valid request and asks the document layer for its display
 * text and signature; a driver then types the same inputs into a real panel on a real session, and
 * what the panel shows has to match. The rules checked throughout are that signing needs a review
 * of the current text and a new tick, and that an edit, a lock or leaving the foreground drops
 * both. The session is shared by reference, so it has to outlive the panel built on it.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/identity_fixture.h"
#include "support/market_fixture.h"
#include "support/review_panel_driver.h"
#include "support/spend_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/screens/production_funding_panel.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_escrow_rehearsal/screens/production_spend_panel.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"
#include "zel_escrow_rehearsal/screens/production_withdrawal_panel.h"
#include "zel_escrow_rehearsal/screens/fee_share.h"
#include "zel_escrow_rehearsal/screens/visible_escapes.h"

namespace zel {
namespace {

using Inputs = ProductionReviewPanel::Inputs;
using test::MarketFixture;
using test::SpendFixture;
using test::WithdrawalFixture;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// One request that reviews and signs, what the user types beside it, and what the document layer
// itself gives for it.
struct Prepared {
  // Settings of the fixture that made the request; the session is built with the same ones, or the
  // review would be judged against another build's values.
  BuildSettings settings;
  // Not owned. It points to a key held by the fixtures, which has to outlive this struct.
  const PrivateKey* key = nullptr;
  // Keyed by the panel's field names, so the same map fills the panel and tells afterwards whether
  // its texts were kept.
  Inputs fields;
  std::string display;  // the document's own display text
  std::string result;   // the document's own signature, written compactly
  // The time at which the request is valid. It stays 0 where the review takes no time, and drive()
  // then leaves the panel's clock alone.
  std::int64_t now = 0;
};

using PanelFactory = std::function<std::unique_ptr<ProductionReviewPanel>(
    ProductionIdentitySession&, std::uint64_t)>;

// What differs between the panels, so that the tests below can be written once. A new panel joins
// them by adding its case to kPanels.
struct PanelCase {
  const char* key;
  // Lengths count UTF-16 units, as QString does. The request has to be the last entry, because the
  // test of the longest request takes it from the back.
  std::vector<std::pair<std::string, int>> limits;  // every field, in display order
  // Overwritten with a well-formed but wrong hash to make a review fail.
  const char* hashField;                            // a field holding a copied hash
  const char* reviewFailed;
  const char* signSucceeded;
  const char* signFailed;
  // Builds a new request on every call, so a test can change what it got without touching the
  // others.
  std::function<Prepared()> prepare;
  PanelFactory make;
};

// Reviews and signs the request at the document layer with exactly the inputs the panel will be
// given. The panel's output can then be compared in full, without any expected text written out by
// hand.
Prepared fundingRequest(const MarketFixture& market) {
  Prepared p;
  p.settings = market.settings;
  p.key = &test::fixtureKey("buyer");
  p.now = market.fundingNow();
  p.fields = {{"contract", market.contractHash()},
              {"terms", market.fundingTermsHash()},
              {"request", market.fundingRequestText("buyer")}};
  // Uses the same time for parsing and for signing, since both steps check that the challenge is
  // still open.
  const auto review = ProductionFundingReview::parse(
      p.settings, p.fields["request"], p.fields["contract"], p.fields["terms"],
      p.settings.marketPublicKey, p.now, test::fixturePublicKey("buyer"), "buyer");
  p.display = review.reviewJson();
  p.result = compactText(review.sign(*p.key, true, p.now));
  return p;
}

Prepared spendRequest(const SpendFixture& spend) {
  // Built once and used for all four fields, so the hashes typed beside the request are those of
  // this very text.
  const test::SpendDocuments payout = spend.build();
  Prepared p;
  p.settings = spend.settings;
  p.key = &test::fixtureKey("buyer");
  p.fields = {{"contract", payout.contract["contractHash"]},
              {"terms", payout.authorization["terms"]["fundingTermsHash"]},
              {"payout", payout.request["requestHash"]},
              {"request", payout.text}};
  const auto review = ProductionSpendReview::parse(
      p.settings, p.fields["request"], p.fields["contract"], p.fields["terms"],
      p.settings.marketPublicKey, p.fields["payout"], test::fixturePublicKey("buyer"), "buyer");
  p.display = review.reviewJson();
  // Takes no time, unlike the funding review; that is why `now` stays 0 for this panel.
  p.result = compactText(review.sign(*p.key, true, true));
  return p;
}

Prepared withdrawalRequest(const WithdrawalFixture& withdrawal) {
  Prepared p;
  p.settings = withdrawal.settings;
  // The withdrawal fixture has its own identity key, so the session of this case must be opened
  // with p.key and not with the buyer's.
  p.key = &WithdrawalFixture::identityKey();
  p.fields = {{"destination", withdrawal.typedDestination()},
              {"fee", withdrawal.maximumFee},
              {"payout", withdrawal.copiedHash()},
              {"request", withdrawal.requestText()}};
  // No market key is passed here, and the panel's factory takes none either; what the user typed,
  // the destination, the fee limit and the request hash, is what the request is checked against.
  const auto review = ProductionWithdrawalReview::parse(
      p.settings, p.fields["request"], p.fields["destination"], p.fields["payout"], p.fields["fee"],
      WithdrawalFixture::identityPublicKey());
  p.display = review.reviewJson();
  p.result = compactText(review.sign(*p.key, true, true));
  return p;
}

// The expected sentences are written out in full, so a change to one on the panel has to be made
// here on purpose.
const PanelCase kFunding{
    "funding",
    {{"contract", 64}, {"terms", 64}, {"request", static_cast<int>(kFundingRequestMaxLength)}},
    "terms",
    "Funding request could not be reviewed. Check the independent hashes, keys, origin and "
    "expiry.",
    "Public funding consent created. No transaction was signed or sent.",
    "Funding approval stopped. Review the current request again.",
    [] { return fundingRequest(MarketFixture()); },
    [](ProductionIdentitySession& s, std::uint64_t epoch) {
      // The market key comes from the fixtures and has to be the one in the prepared settings,
      // since the document layer reviewed with that one.
      return std::make_unique<ProductionFundingPanel>(s, test::fixturePublicKey("market"), epoch);
    }};

const PanelCase kSpend{
    "spend",
    {{"contract", 64},
     {"terms", 64},
     {"payout", 64},
     {"request", static_cast<int>(kSpendRequestMaxLength)}},
    "payout",
    "Payout request could not be reviewed. Check all independent hashes, keys, origin and "
    "outputs.",
    "Public payout signature created. It can authorize spending when combined with another "
    "required signature. Nothing was broadcast.",
    "Payout signing stopped. Review the current request again.",
    [] { return spendRequest(SpendFixture()); },
    [](ProductionIdentitySession& s, std::uint64_t epoch) {
      return std::make_unique<ProductionSpendPanel>(s, test::fixturePublicKey("market"), epoch);
    }};

const PanelCase kWithdrawal{
    "withdrawal",
    {{"destination", 90},
     {"fee", 5},
     {"payout", 64},
     {"request", static_cast<int>(kWithdrawalRequestMaxLength)}},
    "payout",
    "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and "
    "recovery verification.",
    "Withdrawal signature created. It authorizes this transfer without another signer. Nothing "
    "was broadcast.",
    "Withdrawal stopped. Review the current request again.",
    [] { return withdrawalRequest(WithdrawalFixture()); },
    [](ProductionIdentitySession& s, std::uint64_t epoch) {
      return std::make_unique<ProductionWithdrawalPanel>(s, epoch);
    }};

// Holds addresses of the constants above, which live as long as the program; they must be defined
// before this line.
const std::vector<const PanelCase*> kPanels = {&kFunding, &kSpend, &kWithdrawal};

// A driver of a new panel of the case, at a fixed time unless `now` is 0.
test::ReviewPanelDriver drive(const PanelCase& c, ProductionIdentitySession& session,
                              std::int64_t now = 0, std::uint64_t epoch = 0) {
  // The panel keeps a reference to the session. In the tests the holder of the session is
  // therefore declared before the driver, so that it is destroyed after it.
  test::ReviewPanelDriver driver(c.make(session, epoch));
  if (now != 0) driver.setNow(now);
  return driver;
}

// The straight path for each panel: fill, review, tick, sign, copy. Between the steps it checks
// that nothing is offered too early.
TEST(ReviewPanels, ReviewAndSignThroughTheSessionGiveTheDocumentsOwnTexts) {
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    const auto d = drive(*c, held->session, p.now);
    d.fill(p.fields);
    EXPECT_FALSE(d.enabled("sign"));

    ASSERT_TRUE(d.press("review"));
    EXPECT_EQ(d.reviewed(), q(p.display));
    // A successful review says nothing in the status line; the reviewed text itself is the answer.
    EXPECT_EQ(d.status(), QString());
    EXPECT_TRUE(d.shown("confirm"));
    // The tick box appears with the review but empty, and signing stays disabled until the user
    // ticks it.
    EXPECT_FALSE(d.ticked());
    EXPECT_FALSE(d.enabled("sign"));
    EXPECT_FALSE(d.shown("result"));

    ASSERT_TRUE(d.tick());
    ASSERT_TRUE(d.press("sign"));
    EXPECT_EQ(d.result(), q(p.result));
    EXPECT_EQ(d.status(), QString::fromUtf8(c->signSucceeded));
    // The review stays; a further signature needs only a new tick.
    EXPECT_EQ(d.reviewed(), q(p.display));
    EXPECT_FALSE(d.ticked());
    EXPECT_FALSE(d.enabled("sign"));

    // Emptied first, so a text left over from an earlier panel cannot pass for a successful copy.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(d.press("copy"));
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // Exactly one format: the signature is public and is copied as plain text with nothing added.
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
    EXPECT_EQ(copied->text(), q(p.result));
  }
}

// Goes through every field of every panel with a new panel each time, so a field whose edits were
// not connected would be found by its name in the trace.
TEST(ReviewPanels, TypingOneCharacterInAnyFieldDropsReviewTickAndResult) {
  for (const PanelCase* c : kPanels) {
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    for (const auto& [name, limit] : c->limits) {
      SCOPED_TRACE(std::string(c->key) + "-" + name);
      const auto d = drive(*c, held->session, p.now);
      d.fill(p.fields);
      ASSERT_TRUE(d.reviewAndSign());
      // Signing used up the first tick. This one makes sure that review, tick and result are all
      // present when the character is typed.
      ASSERT_TRUE(d.tick());
      d.typeOneCharacter(name);
      // Guards the test itself: a character turned away by a field already at its maximum would
      // change nothing, and the checks below would prove nothing.
      ASSERT_NE(d.texts(p.fields)[name], p.fields.at(name));
      EXPECT_TRUE(d.empty());
      EXPECT_EQ(d.status(), QString());
      // Typing the old text back is an edit too: it needs a new review.
      d.field(name)->setText(q(p.fields.at(name)));
      // The text is the reviewed one again, but the review is not looked up by text: once dropped
      // it stays dropped.
      EXPECT_TRUE(d.empty());
    }
  }
}

TEST(ReviewPanels, AResultStaysUntilTheNextLockOrSwitchAndSignsAgainOnANewTick) {
  test::switchApplication(Qt::ApplicationActive);
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    // Starts at lock epoch 7. The number itself does not matter; what counts is whether a later
    // one differs from it.
    const auto d = drive(*c, held->session, p.now, 7);
    d.fill(p.fields);
    ASSERT_TRUE(d.reviewAndSign());

    // The host rebuilds after changes that were no lock, and the user comes back to the app.
    d.panel().setLockEpoch(7);
    d.panel().refresh();
    test::switchApplication(Qt::ApplicationActive);
    // The same epoch, a refresh and a switch to the state already held are not locks, so the
    // result has to survive all three.
    EXPECT_EQ(d.result(), q(p.result));
    EXPECT_TRUE(d.shown("result"));

    // Signs a second time from the same review. The result is equal to the first, since neither
    // the request nor the key has changed.
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(d.enabled("sign"));
    ASSERT_TRUE(d.press("sign"));
    EXPECT_EQ(d.result(), q(p.result));
    EXPECT_EQ(d.status(), QString::fromUtf8(c->signSucceeded));
    EXPECT_FALSE(d.ticked());

    // Going from 7 to 8 tells the panel that a lock happened in between, even though the session
    // it sees may be unlocked again.
    d.panel().setLockEpoch(8);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.status(), QString());
    // The typed texts are kept through a lock; only what was reviewed or signed is dropped.
    EXPECT_EQ(d.texts(p.fields), p.fields);

    ASSERT_TRUE(d.reviewAndSign());
    // Leaving the foreground has the same effect without a new epoch, and coming back further down
    // must not restore anything.
    test::switchApplication(Qt::ApplicationInactive);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.texts(p.fields), p.fields);
    test::switchApplication(Qt::ApplicationActive);
    EXPECT_TRUE(d.empty());
  }
}

TEST(ReviewPanels, WithoutVerifiedRecoveryNeitherStepCanBeTaken) {
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto unverified = test::unverifiedSession(*p.key, p.settings);
    // Makes clear that the session is unlocked, so the disabled review below can only come from
    // the missing recovery check.
    ASSERT_TRUE(unverified->session.unlocked());
    ASSERT_FALSE(unverified->session.recoveryVerified());
    const auto d = drive(*c, unverified->session, p.now);
    d.fill(p.fields);
    EXPECT_FALSE(d.enabled("review"));
    EXPECT_FALSE(d.enabled("sign"));
    // Clearing needs no identity, so it stays possible in every state.
    EXPECT_TRUE(d.enabled("clear"));

    // Locked while a review is ticked: the host's refresh disables both steps at once.
    const auto verified = test::verifiedSession(*p.key, p.settings);
    const auto ticked = drive(*c, verified->session, p.now);
    ticked.fill(p.fields);
    ASSERT_TRUE(ticked.press("review") && ticked.tick());
    // The panel does not notice the lock by itself; the host's refresh() is what makes it look at
    // the session again.
    verified->session.lock();
    ticked.panel().refresh();
    EXPECT_FALSE(ticked.enabled("review"));
    EXPECT_FALSE(ticked.enabled("sign"));
  }
}

// The enabled state of the button can be out of date, so the session has to refuse as well. The
// panel then reports the stop and drops the review, and the user starts over.
TEST(ReviewPanels, AnApprovalTheSessionRefusesStopsAndDropsTheReview) {
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    const auto d = drive(*c, held->session, p.now);
    d.fill(p.fields);
    ASSERT_TRUE(d.press("review") && d.tick());
    // Locked before the host refreshed the panel: the button is still enabled.
    held->session.lock();
    // The press goes through, which shows that the button was still enabled and that the refusal
    // came from the session behind it.
    ASSERT_TRUE(d.press("sign"));
    EXPECT_EQ(d.status(), QString::fromUtf8(c->signFailed));
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.result(), QString());
  }
}

// Signs first and then fails a review, so there is an old review and an old result that could
// wrongly remain beside the new refusal.
TEST(ReviewPanels, AFailedReviewLeavesOnlyItsStatus) {
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    const auto d = drive(*c, held->session, p.now);
    d.fill(p.fields);
    ASSERT_TRUE(d.reviewAndSign());
    // 64 letters "a" have the length and the characters of a hash, so the field accepts them and
    // the review fails because the hash does not match.
    d.field(c->hashField)->setText(QString(64, QLatin1Char('a')));
    ASSERT_TRUE(d.press("review"));
    EXPECT_EQ(d.status(), QString::fromUtf8(c->reviewFailed));
    EXPECT_EQ(d.find<ProductionStatusLine>("status")->tone(), ProductionStatusLine::Tone::refusal);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.reviewed(), QString());
  }
}

TEST(ReviewPanels, PastingMoreThanAFieldsMaximumKeepsItsFirstCharacters) {
  // One session serves all panels here, because nothing is reviewed or signed; the test looks at
  // the fields alone.
  const auto held = test::verifiedSession(test::fixtureKey("buyer"), test::fixtureSettings());
  for (const PanelCase* c : kPanels) {
    const auto d = drive(*c, held->session);
    for (const auto& [name, limit] : c->limits) {
      SCOPED_TRACE(std::string(c->key) + "-" + name);
      // Grows in steps of 16 until it is at least 9 longer than the limit: 16 characters for a
      // limit of 5, 80 for 64 and 112 for 90.
      QString pasted;
      while (pasted.size() < limit + 9) pasted += QStringLiteral("0123456789abcdef");
      QGuiApplication::clipboard()->setText(pasted);
      ProductionTextField* field = d.field(name);
      // Emptied first, because the paste is inserted into what is there and the fee field starts
      // with a value.
      field->clear();
      // Called by name, so the same line works whether the field's editor is a single-line or a
      // multi-line one; both have a slot called paste.
      QMetaObject::invokeMethod(field->editor(), "paste");
      EXPECT_EQ(field->text(), pasted.left(limit));
    }
  }
}

// A request field holds as much as its review accepts. The payout field once kept only 50000 of
// the review's 80000 characters, so a valid request between the two was cut when pasted and then
// refused as a hash mismatch.
TEST(ReviewPanels, ARequestAsLongAsItsReviewAcceptsIsPastedWholeAndReviewed) {
  // Tests the upper end of the request field, where the previous test tests what lies beyond it:
  // nothing may be cut at exactly the maximum.
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    const auto d = drive(*c, held->session, p.now);
    d.fill(p.fields);
    const int limit = c->limits.back().second;
    ASSERT_EQ(c->limits.back().first, "request");
    // Spaces after the document are JSON whitespace: the same request, as long as allowed.
    std::string padded = p.fields.at("request");
    // Counts in UTF-16 units, because std::string counts bytes and a request with letters beyond
    // ASCII would come out too short. Each space adds one unit. The document has to be shorter
    // than the limit, or the unsigned subtraction wraps round.
    padded.append(static_cast<std::size_t>(limit) - utf16Length(padded), ' ');
    QGuiApplication::clipboard()->setText(q(padded));
    ProductionTextField* field = d.field("request");
    field->clear();
    QMetaObject::invokeMethod(field->editor(), "paste");
    ASSERT_EQ(field->text().size(), limit);
    ASSERT_TRUE(d.press("review"));
    EXPECT_EQ(d.status(), QString());
    // The padding does not appear in the display and does not change the hash check, so the review
    // equals that of the unpadded request.
    EXPECT_EQ(d.reviewed(), q(p.display));
  }
}

TEST(ReviewPanels, ClearingEmptiesEveryFieldAndDropsTheResult) {
  for (const PanelCase* c : kPanels) {
    SCOPED_TRACE(c->key);
    const Prepared p = c->prepare();
    const auto held = test::verifiedSession(*p.key, p.settings);
    const auto d = drive(*c, held->session, p.now);
    d.fill(p.fields);
    ASSERT_TRUE(d.reviewAndSign());
    ASSERT_TRUE(d.press("clear"));
    // This includes the withdrawal fee, which is emptied and not set back to the value it starts
    // with.
    for (const auto& [name, text] : d.texts(p.fields)) EXPECT_EQ(text, "") << name;
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.status(), QString());
  }
}

// The challenge is checked again when signing, not just when reviewing: a review left open past
// the window must not lead to a consent.
TEST(FundingPanel, AChallengeThatExpiresBeforeApprovalStopsIt) {
  const MarketFixture market;
  const Prepared p = fundingRequest(market);
  const auto held = test::verifiedSession(*p.key, p.settings);
  std::int64_t now = p.now;
  // Made without a fixed time, because the clock set on the next line has to move during the test.
  const auto d = drive(kFunding, held->session);
  // The clock reads the local variable by reference, so assigning to it moves the panel's time.
  // The variable is declared before the driver and outlives it.
  d.panel().setClock([&now] { return now; });
  d.fill(p.fields);
  ASSERT_TRUE(d.press("review") && d.tick());
  // Exactly the end of the window, not a moment after it: the last instant no longer counts as
  // open.
  now = market.fundingIssuedAt() + test::kWindowMs;
  ASSERT_TRUE(d.press("sign"));
  EXPECT_EQ(d.status(), QString::fromUtf8(kFunding.signFailed));
  EXPECT_TRUE(d.empty());
}

TEST(FundingPanel, ReadsTheSystemClockUnlessTold) {
  // The funding challenge opened a minute ago.
  MarketFixture live;
  // The funding challenge is issued some time after the contract's. Taking that distance off as
  // well puts its own start, and not the contract's, 60000 ms in the past.
  live.issuedAt = systemNowMs() - 60000 - live.fundingIssuedAfter;
  const Prepared p = fundingRequest(live);
  const auto held = test::verifiedSession(*p.key, p.settings);
  const auto d = drive(kFunding, held->session);
  d.fill(p.fields);
  // No clock was set on this panel, so the review can pass only if it reads the system's time. The
  // prepared text was made at the fixture's time and still matches, so the display does not
  // contain the moment of review.
  ASSERT_TRUE(d.reviewAndSign());
  EXPECT_EQ(d.reviewed(), q(p.display));

  // The same request an hour later than its window.
  const auto late = drive(kFunding, held->session, live.fundingIssuedAt() + 3600000);
  late.fill(p.fields);
  ASSERT_TRUE(late.press("review"));
  EXPECT_EQ(late.status(), QString::fromUtf8(kFunding.reviewFailed));
}

// The display text as the documents write it, with the two characters replaced by the escapes
// JSON would use for them.
std::string escapedByHand(std::string text) {
  // Written separately from the panel's own escaping, so that the test does not check that code
  // against itself. It knows just the two characters used in the reason below.
  for (const auto& [raw, escape] : {std::pair<std::string, std::string>{"\u202e", "\\u202e"},
                                    std::pair<std::string, std::string>{"\u200b", "\\u200b"}}) {
    // The search goes on from the place just replaced. The escape is plain ASCII and never
    // contains the raw character, so the loop moves forward and ends.
    for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at)) {
      text.replace(at, raw.size(), escape);
    }
  }
  return text;
}

// A reason is free text written by someone else and could look different from what it says. The
// panel has to show such characters as escapes while the signature stays that of the untouched
// request.
TEST(SpendPanel, InvisibleAndDirectionChangingCharactersOfAReasonShowAsEscapes) {
  SpendFixture spend;
  spend.reason = "Refund agreed \u202Edecnuof\u200B after the dispute call.";
  const Prepared p = spendRequest(spend);
  // Makes sure that the raw character is present in the documents' text; otherwise the comparison
  // below would pass without the panel having escaped anything.
  ASSERT_NE(p.display.find("\u202e"), std::string::npos);  // the documents write them raw
  const auto held = test::verifiedSession(*p.key, p.settings);
  const auto d = drive(kSpend, held->session);
  d.fill(p.fields);
  ASSERT_TRUE(d.press("review"));
  const QString shown = d.reviewed();
  EXPECT_EQ(shown, q(escapedByHand(p.display)));
  EXPECT_FALSE(shown.contains(QChar(0x202E)));
  EXPECT_FALSE(shown.contains(QChar(0x200B)));
  // An ordinary line of the display is still as it was: quotes and spaces are not escaped.
  EXPECT_TRUE(shown.contains(QStringLiteral("\"replacementAuthorized\": false")));
  // The signature still covers the request exactly as received.
  ASSERT_TRUE(d.tick() && d.press("sign"));
  EXPECT_EQ(d.result(), q(p.result));
}

// Each case gives a text and its expected display. Three groups matter: characters found by the
// table of ranges, those found by their Unicode category, and visible text that must come through
// unchanged.
TEST(VisibleEscapes, ShowHiddenCharactersAndLeaveVisibleOnesAlone) {
  struct Case {
    const char* name;
    QString text;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"right-to-left override", QString::fromUtf8("a\u202Eb"), QStringLiteral("a\\u202eb")},
      {"zero-width space", QString::fromUtf8("a\u200Bb"), QStringLiteral("a\\u200bb")},
      {"isolate and mark", QString::fromUtf8("\u2067\u200F"), QStringLiteral("\\u2067\\u200f")},
      {"byte order mark", QString::fromUtf8("1\uFEFF2"), QStringLiteral("1\\ufeff2")},
      {"no-break space", QString::fromUtf8("1\u00A0000"), QStringLiteral("1\\u00a0000")},
      {"line separator", QString::fromUtf8("a\u2028b"), QStringLiteral("a\\u2028b")},
      {"delete and next line", QString::fromUtf8("\x7f\u0085"), QStringLiteral("\\u007f\\u0085")},
      {"soft hyphen", QString::fromUtf8("pay\u00ADout"), QStringLiteral("pay\\u00adout")},
      {"tag letter above the basic plane", QString::fromUtf8("a\U000E0041"),
       QStringLiteral("a\\udb40\\udc41")},
      // Drawn as nothing although no category of hidden characters holds them: only the
      // table of default-ignorable ranges shows them.
      {"fillers of Hangul, table only", QString::fromUcs4(U"a\u3164\u115F\u1160\uFFA0b"),
       QStringLiteral("a\\u3164\\u115f\\u1160\\uffa0b")},
      {"joiner, inherent vowel and selectors, table only",
       QString::fromUcs4(U"a\u034F\u17B4\u180B\uFE0Fb"),
       QStringLiteral("a\\u034f\\u17b4\\u180b\\ufe0fb")},
      {"selector above the basic plane, table only", QString::fromUcs4(U"a\U000E0100b"),
       QStringLiteral("a\\udb40\\udd00b")},
      // Format characters outside every range of the table: only their category shows them.
      {"interlinear annotation, category only", QString::fromUcs4(U"a\uFFF9\uFFFA\uFFFBb"),
       QStringLiteral("a\\ufff9\\ufffa\\ufffbb")},
      {"Arabic number marks, category only", QString::fromUcs4(U"1\u0600\u06DD2"),
       QStringLiteral("1\\u0600\\u06dd2")},
      {"marks above the basic plane, category only", QString::fromUcs4(U"a\U000110BD\U00013430b"),
       QStringLiteral("a\\ud804\\udcbd\\ud80d\\udc30b")},
      {"layout line feeds and spaces", QStringLiteral("{\n  \"a\": 1\n}"),
       QStringLiteral("{\n  \"a\": 1\n}")},
      {"letters, emoji, scripts", QString::fromUtf8("é 😀 中文 مرحبا"),
       QString::fromUtf8("é 😀 中文 مرحبا")},
      {"an escape already in the text", QStringLiteral("\\\\u202e"), QStringLiteral("\\\\u202e")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is compared as a whole, so a neighbouring letter lost or escaped by mistake fails
    // the case too.
    EXPECT_EQ(visibleLayout(c.text), c.shown);
  }
}

// The fee is the one field that starts filled in. Clearing it must not bring the start value back
// without notice, and an empty limit has to refuse the review and not count as zero or as
// unlimited.
TEST(WithdrawalPanel, TheFeeStartsAt1000AndAClearedFeeRefusesTheReview) {
  const Prepared p = kWithdrawal.prepare();
  const auto held = test::verifiedSession(*p.key, p.settings);
  const auto d = drive(kWithdrawal, held->session);
  EXPECT_EQ(d.field("fee")->text(), QStringLiteral("1000"));
  ASSERT_TRUE(d.press("clear"));
  EXPECT_EQ(d.field("fee")->text(), QString());

  Inputs withoutFee = p.fields;
  // Leaves the fee out of the map, so filling the other fields does not touch the empty one.
  withoutFee.erase("fee");
  d.fill(withoutFee);
  ASSERT_TRUE(d.press("review"));
  EXPECT_EQ(d.status(), QString::fromUtf8(kWithdrawal.reviewFailed));
  EXPECT_TRUE(d.empty());

  // The other fields kept their texts through the refusal, so the fee is all that was missing for
  // the review to pass.
  d.field("fee")->setText(QStringLiteral("1000"));
  ASSERT_TRUE(d.press("review"));
  EXPECT_EQ(d.reviewed(), q(p.display));
}

// The notes beside the review are worked out from the amounts in the request, so the user sees a
// fee that is large for this withdrawal even when it is within the typed limit.
TEST(WithdrawalPanel, ShowsTheNetworkAndTheFeeAsAShareOfTheWithdrawnAmount) {
  struct Case {
    const char* name;
    std::uint64_t valueSats;
    std::uint64_t feeSats;
    bool warned;
  };
  // 500 out of 100000 leaves 99500 and is about half a percent of it. 1000 out of 5000 leaves
  // 4000, of which the fee is a quarter; this case has to warn.
  const std::vector<Case> cases = {
      {"small fee", 100000, 500, false},
      {"a fifth of the output", 5000, 1000, true},
  };
  // The key and settings are the same for both cases, so one session can serve them; the panel is
  // new each time.
  const auto held = test::verifiedSession(WithdrawalFixture::identityKey(), test::testSettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithdrawalFixture withdrawal;
    withdrawal.valueSats = c.valueSats;
    withdrawal.feeSats = c.feeSats;
    const Prepared p = withdrawalRequest(withdrawal);
    const auto d = drive(kWithdrawal, held->session);
    d.fill(p.fields);
    ASSERT_TRUE(d.press("review"));
    EXPECT_EQ(d.reviewed(), q(p.display));
    EXPECT_TRUE(d.reviewed().contains(QStringLiteral("\"network\": \"ZEL Blake2b mainnet\"")));
    EXPECT_TRUE(
        d.reviewed().contains(QStringLiteral("\"liveConfirmationsVerifiedByPhone\": false")));

    // Takes the amount left after the fee as its first argument, 99500 or 4000 here, and not the
    // value before it. Swapping the two would change both the note and the warning.
    const FeeShare share = withdrawalFeeShare(c.valueSats - c.feeSats, c.feeSats);
    EXPECT_TRUE(d.shown("reviewed-note"));
    EXPECT_EQ(d.find<QLabel>("reviewed-note")->text(), share.text);
    EXPECT_EQ(d.shown("reviewed-warning"), c.warned);
    // The warning's text is also empty when it is hidden, so an old warning cannot reappear with a
    // later review.
    EXPECT_EQ(d.find<QLabel>("reviewed-warning")->text(), c.warned ? share.warning : QString());

    // The share goes with the review.
    d.typeOneCharacter("destination");
    // A share left standing after an edit would describe an amount that is no longer under review.
    EXPECT_FALSE(d.shown("reviewed-note"));
    EXPECT_FALSE(d.shown("reviewed-warning"));
  }
}

}  // namespace
}  // namespace zel
