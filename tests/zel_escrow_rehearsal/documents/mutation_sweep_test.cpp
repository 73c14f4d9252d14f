// Every single-step mutation of every valid fixture document, with the covering hashes and
// proofs recomputed around it, must be refused, unless the rules deliberately leave that value
// free. Each case prints how many mutations it tried.
#include "support/mutation_sweep.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "support/market_fixture.h"
#include "support/reseal.h"
#include "support/spend_fixture.h"
#include "support/transfer_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_escrow_rehearsal/session/production_transfer.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

namespace zel {
namespace {

using test::CopiedHashes;
using test::fixturePublicKey;
using test::Ignored;
using test::Pins;

using Review = std::function<void(Json&, const std::string&)>;

// The sanitizer build, unoptimised, tries every fifth mutation; every other build tries all of
// them, so false accepts are the default build's to find and memory errors the sanitizers'.
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t kStride = 5;
#else
constexpr std::size_t kStride = 1;
#endif

// What the contract rules leave free, below the contract's own path: members of the snapshot
// that are only hashed, the three texts within their limits, the account binding hash.
std::vector<Ignored> contractFreedoms(const std::string& at) {
  return {
      {std::regex(at + "/snapshot/(listingId|sellerProfileId|destinationCountry|shipping|"
                       "platformFeePolicy)"),
       std::regex("near|null|boolean|integer|float|string|array|object")},
      {std::regex(at + "/snapshot/(shipping|platformFeePolicy)/.+"), std::regex(".*")},
      {std::regex(at + "/snapshot/(title|description|terms)"), std::regex("near")},
      {std::regex(at + "/preflight/accountBindingHash"), std::regex("near")},
  };
}

// In a contract alone, the seller's key is any other valid key: the order keys and scripts
// follow it, and nothing the buyer holds could tell it from the seller's real one.
Ignored otherSellerKey(const std::string& at) {
  return {std::regex(at + "/keys/seller"), std::regex("near")};
}

// A challenge nonce is the website's choice; its proof is signed again around the new one.
Ignored nonces(const std::string& pattern) {
  return {std::regex(pattern + "/challenge/nonce"), std::regex("near")};
}

std::vector<Ignored> joined(std::vector<std::vector<Ignored>> parts) {
  std::vector<Ignored> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<Ignored> fundingFreedoms(const std::string& at) {
  return joined({contractFreedoms(at + "/bundle/contract"),
                 {nonces(at + "/bundle/proofs/(buyer|seller|market)"), nonces(at)}});
}

std::vector<Ignored> spendFreedoms(const std::string& at) {
  return joined(
      {contractFreedoms(at + "/authorization/bundle/contract"),
       {nonces(at + "/authorization/bundle/proofs/(buyer|seller|market)"),
        nonces(at + "/authorization/proofs/(buyer|seller|market)"),
        {std::regex(at + "/deposit/fundingBlockHash"), std::regex("near")},
        // Each party's funding review runs at its acceptance time, free inside the
        // funding challenge's window.
        {std::regex(at + "/authorization/acceptedAt/(buyer|seller|market)"), std::regex("near")},
        {std::regex(at + "/decision/reason"), std::regex("near")}}});
}

void expectClean(const char* name, const test::SweepResult& result) {
  std::cout << name << ": " << result.tried << " of " << result.mutations << " mutations tried, "
            << result.refused << " refused, " << result.ignoredAccepted
            << " accepted as deliberately free, " << result.falseAccepts.size() << " false accepts"
            << std::endl;
  EXPECT_GT(result.mutations, 50);
  EXPECT_TRUE(result.falseAccepts.empty()) << ::testing::PrintToString(result.falseAccepts);
  EXPECT_TRUE(result.foreignFailures.empty()) << ::testing::PrintToString(result.foreignFailures);
}

// The unmutated document, resealed, must pass: otherwise every mutation would be refused for
// nothing.
void sweepDocument(const char* name, const Json& document, const Review& review,
                   const std::vector<Ignored>& ignored) {
  Json original = document;
  ASSERT_NO_THROW(review(original, "")) << name << " as built";
  expectClean(name, test::sweep(document, review, ignored, kStride));
}

TEST(MutationSweep, ContractRequest) {
  const test::MarketFixture market;
  sweepDocument(
      "contract request", market.request("buyer"),
      [&](Json& request, const std::string& path) {
        const CopiedHashes copied = test::resealContractRequest(request, Pins{path});
        ProductionContractReview::parse(market.settings, compactText(request), copied.contractHash,
                                        market.settings.marketPublicKey, market.now(),
                                        fixturePublicKey("buyer"), "buyer");
      },
      joined({contractFreedoms("/contract"), {nonces(""), otherSellerKey("/contract")}}));
}

TEST(MutationSweep, FundingRequest) {
  const test::MarketFixture market;
  sweepDocument(
      "funding request", market.fundingRequest("buyer"),
      [&](Json& request, const std::string& path) {
        const CopiedHashes copied = test::resealFundingRequest(request, Pins{path});
        ProductionFundingReview::parse(market.settings, compactText(request), copied.contractHash,
                                       copied.fundingTermsHash, market.settings.marketPublicKey,
                                       market.fundingNow(), fixturePublicKey("buyer"), "buyer");
      },
      fundingFreedoms(""));
}

void sweepSpend(const std::string& scenario) {
  const test::SpendFixture market = test::decidedSpend(scenario);
  sweepDocument(
      scenario.c_str(), market.build().request,
      [&](Json& request, const std::string& path) {
        const CopiedHashes copied = test::resealSpendRequest(request, Pins{path});
        ProductionSpendReview::parse(market.settings, compactText(request), copied.contractHash,
                                     copied.fundingTermsHash, market.settings.marketPublicKey,
                                     copied.requestHash, fixturePublicKey("buyer"), "buyer");
      },
      spendFreedoms(""));
}

TEST(MutationSweep, ReleaseRequest) {
  sweepSpend("release");
}

TEST(MutationSweep, SplitRefundRequest) {
  sweepSpend("split-refund");
}

TEST(MutationSweep, WithdrawalRequests) {
  for (const bool scriptHash : {false, true}) {
    test::WithdrawalFixture f;
    f.witnessParent = scriptHash;
    if (scriptHash) {
      f.destination = std::string(test::kScriptHashAddress);
      f.destinationScript = std::string(test::kScriptHashScript);
    }
    sweepDocument(scriptHash ? "withdrawal to a script hash" : "withdrawal to a key hash",
                  f.request(),
                  [&](Json& request, const std::string& path) {
                    const CopiedHashes copied = test::resealWithdrawalRequest(request, Pins{path});
                    ProductionWithdrawalReview::parse(f.settings, compactText(request),
                                                      f.destination, copied.requestHash,
                                                      f.maximumFee, f.identityPublicKey());
                  },
                  {});
  }
}

// Request files go through the transfer request with a session holding the buyer's key.
class RequestFileSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = test::verifiedBuyer(test::fixtureSettings()).release(); }
  static void TearDownTestSuite() {
    delete signer_;
    signer_ = nullptr;
  }

  void sweepFile(const char* kind, const Json& request, std::int64_t now,
                 const std::vector<Ignored>& ignored) const {
    sweepDocument(
        kind, test::transferFile(request, market.settings),
        [&](Json& file, const std::string& path) {
          test::resealTransferFile(file, Pins{path});
          ProductionTransfer::parse(compactText(file), signer_->session, now);
        },
        ignored);
  }

  test::SpendFixture market;
  static inline test::BuyerSigner* signer_ = nullptr;
};

TEST_F(RequestFileSweep, Connect) {
  sweepFile(
      "connect file", test::connectRequest(market.settings, market.orderId, std::string(64, 'a')),
      market.now(), {{std::regex("/request/(orderId|expectedPreflightHash)"), std::regex("near")}});
}

TEST_F(RequestFileSweep, Contract) {
  sweepFile("contract file", market.request("buyer"), market.now(),
            joined({contractFreedoms("/request/contract"),
                    {nonces("/request"), otherSellerKey("/request/contract")}}));
}

TEST_F(RequestFileSweep, Funding) {
  sweepFile("funding file", market.fundingRequest("buyer"), market.fundingNow(),
            fundingFreedoms("/request"));
}

TEST_F(RequestFileSweep, Spend) {
  sweepFile("spend file", market.build().request, market.now(), spendFreedoms("/request"));
}

TEST_F(RequestFileSweep, Withdrawal) {
  const Json spend = market.build().request;
  sweepFile("withdrawal file",
            test::orderWithdrawalRequest(
                spend, test::withdrawalOf(spend, test::fixtureKey("buyer"), market.settings)),
            market.now(), spendFreedoms("/request/payoutRequest"));
}

}  // namespace
}  // namespace zel
