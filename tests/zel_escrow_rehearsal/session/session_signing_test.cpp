/*
 * Checks the signing methods of an identity session from both sides: what a verified session
 * produces, and when it refuses. The positive test compares a session's output with proofs made
 * directly from the same fixture key, so the session must add nothing of its own. The refusal
 * tests then vary one thing at a time: a hash, the user's consent, the role, or the state of the
 * session. Two sessions are built on first use and shared between tests, so a test that needs a
 * locked or unverified state opens another session on its own store.
 */
#include <gtest/gtest.h>

#include "support/identity_fixture.h"
#include "support/market_fixture.h"
#include "support/refusal.h"
#include "support/run_task.h"
#include "support/spend_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"

namespace zel {
namespace {

using test::MarketFixture;
using test::refused;
using test::WithdrawalFixture;

// One restored session per key for the whole suite; each costs a key derivation.
test::VerifiedSession& buyerSession() {
  static const auto verified =
      test::verifiedSession(test::fixtureKey("buyer"), test::fixtureSettings());
  return *verified;
}

// The withdrawal fixture brings its own identity key and settings, so the buyer's session cannot
// serve it. The static owner lives until the program ends, which keeps the returned reference
// valid between tests.
test::VerifiedSession& withdrawalSession() {
  static const auto verified =
      test::verifiedSession(WithdrawalFixture::identityKey(), WithdrawalFixture().settings);
  return *verified;
}

TEST(SessionSigning, SignsWithTheUnlockedKeyWhatTheMarketWouldExpect) {
  const MarketFixture market;
  const ProductionIdentitySession& session = buyerSession().session;
  ASSERT_TRUE(session.unlocked() && session.recoveryVerified());

  // Whole proofs are compared, so this holds only while signing is deterministic: the same key,
  // request and time must give the same proof again.
  EXPECT_EQ(
      session.signReview(market.requestText("buyer"), true, market.contractHash(), market.now()),
      market.proof("buyer"));
  EXPECT_EQ(session.signFunding(market.fundingRequestText("buyer"), true, market.contractHash(),
                                market.fundingTermsHash(), market.fundingNow()),
            market.fundingProof("buyer"));

  // The payout is signed with the buyer's order key in the buyer's name.
  const test::SpendFixture spend;
  const test::SpendDocuments payout = spend.build();
  const std::string contractHash = payout.contract["contractHash"];
  const std::string termsHash = payout.authorization["terms"]["fundingTermsHash"];
  const std::string requestHash = payout.request["requestHash"];
  // The session is given neither the market's key nor the buyer's key and role; the direct call
  // spells them out. Equality shows that the session fills in the same values by itself.
  EXPECT_EQ(session.signSpend(payout.text, true, contractHash, termsHash, requestHash),
            ProductionSpendReview::parse(spend.settings, payout.text, contractHash, termsHash,
                                         test::fixturePublicKey("market"), requestHash,
                                         test::fixturePublicKey("buyer"), "buyer")
                .sign(test::fixtureKey("buyer"), true, true));

  const WithdrawalFixture withdrawal;
  const Json signedWithdrawal = withdrawalSession().session.signWithdrawal(
      withdrawal.requestText(), true, withdrawal.typedDestination(), withdrawal.copiedHash(),
      withdrawal.maximumFee);
  // Only the schema is compared here, so this proves that a withdrawal is signed at all and not
  // what its contents are.
  EXPECT_EQ(signedWithdrawal["schema"], "zel-production-withdrawal-signed-v1");
}

TEST(SessionSigning, DocumentFailuresPassThroughUnchanged) {
  const MarketFixture market;
  const ProductionIdentitySession& session = buyerSession().session;
  // It has the length and digits of a hash, so the refusals below come from comparing it with the
  // document and not from its form.
  const std::string otherHash(64, 'a');
  EXPECT_TRUE(refused(
      [&] { session.signReview(market.requestText("buyer"), true, otherHash, market.now()); },
      "Production contract review mismatch."));
  EXPECT_TRUE(refused([&] {
    session.signReview(market.requestText("buyer"), false, market.contractHash(), market.now());
  }));
  EXPECT_TRUE(refused(
      [&] {
        session.signFunding(market.fundingRequestText("buyer"), true, market.contractHash(),
                            otherHash, market.fundingNow());
      },
      "Production funding consent mismatch."));
  // The request of another role names another identity key.
  EXPECT_TRUE(refused([&] {
    session.signReview(market.requestText("seller"), true, market.contractHash(), market.now());
  }));
  // A payout the user did not confirm is not signed, however consistent the request.
  const test::SpendDocuments payout = test::SpendFixture().build();
  const std::string contractHash = payout.contract["contractHash"];
  const std::string termsHash = payout.authorization["terms"]["fundingTermsHash"];
  const std::string requestHash = payout.request["requestHash"];
  EXPECT_TRUE(
      refused([&] { session.signSpend(payout.text, false, contractHash, termsHash, requestHash); },
              kPayoutMismatch));
}

TEST(SessionSigning, RefusesUnlessUnlockedAndVerified) {
  const MarketFixture market;
  const WithdrawalFixture withdrawal;
  const test::SpendDocuments payout = test::SpendFixture().build();
  // Each signing method has its own message, so a refusal also shows which guard answered. The
  // payout hashes here are fillers that do not belong to the request, yet the recovery message is
  // expected: the state of the session is checked before the documents are compared.
  const auto refusesAll = [&](const ProductionIdentitySession& session) {
    EXPECT_TRUE(refused(
        [&] {
          session.signReview(market.requestText("buyer"), true, market.contractHash(),
                             market.now());
        },
        "Verify production recovery before signing."));
    EXPECT_TRUE(refused(
        [&] {
          session.signFunding(market.fundingRequestText("buyer"), true, market.contractHash(),
                              market.fundingTermsHash(), market.fundingNow());
        },
        "Verify production recovery before funding consent."));
    EXPECT_TRUE(refused(
        [&] {
          session.signSpend(payout.text, true, std::string(64, 'a'), std::string(64, 'b'),
                            std::string(64, 'c'));
        },
        "Verify production recovery before payout signing."));
    EXPECT_TRUE(refused(
        [&] {
          session.signWithdrawal(withdrawal.requestText(), true, withdrawal.typedDestination(),
                                 withdrawal.copiedHash(), withdrawal.maximumFee);
        },
        "Verify production recovery before withdrawal."));
  };

  // Opened and locked: the record is there, no key in memory.
  FaultKeyStore store;
  // The saved records go into a store of this test's own, so the erase further down leaves the
  // shared session's store alone. The store is declared before the session that is built on it and
  // so outlives it.
  store.records = buyerSession().store.records;
  ProductionIdentitySession session(store, test::fixtureSettings());
  runTask(session.open());
  ASSERT_TRUE(session.identitySaved());
  refusesAll(session);

  // Unlocked but never verified on this computer: the recovery check record is gone.
  store.records.erase(session.recoveryNamespace());
  // The record is erased before unlocking, so the passphrase still opens the key but nothing
  // vouches for recovery. The two assertions pin this halfway state; without them the refusals
  // could come from a session that is merely locked.
  runTask(session.unlock(std::string(test::kFixturePassphrase)));
  ASSERT_TRUE(session.unlocked());
  ASSERT_FALSE(session.recoveryVerified());
  refusesAll(session);

  session.lock();
  refusesAll(session);
}

// The shared session has what the other signing methods ask for, and the same buyer's request text
// is accepted for a review. The refusal must name the mediator, so it is a rule about resolutions
// and not about this session's state.
TEST(SessionSigning, ResolutionsAreNeverSignedEvenWhenVerified) {
  const MarketFixture market;
  EXPECT_TRUE(refused(
      [&] {
        buyerSession().session.signResolution(market.requestText("buyer"), market.contractHash(),
                                              std::string(64, 'b'), market.fundingTermsHash(),
                                              market.now());
      },
      "Verified mediator recovery required."));
}

}  // namespace
}  // namespace zel
