// The funding review over mutated funding requests, hashes and proofs recomputed after each
// mutation. An accepted review must sign a proof that verifies.
#include "fuzz/document_fuzz.h"
#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  // Built on the first input and kept for all later ones. Static storage also lets the two lambdas
  // below use these objects without capturing them.
  static const test::MarketFixture market;
  // The third hash stays empty, since this review is handed only the contract hash and the funding
  // terms hash.
  static const test::CopiedHashes hashes{market.contractHash(), market.fundingTermsHash(), {}};
  static const std::string buyer = test::fixturePublicKey("buyer");
  fuzz::fuzzDocument(
      data, size, [](Json& request) { return test::resealFundingRequest(request); }, hashes,
      [](const std::string& text, const test::CopiedHashes& copied) {
        const auto review = ProductionFundingReview::parse(
            market.settings, text, copied.contractHash, copied.fundingTermsHash,
            market.settings.marketPublicKey, market.fundingNow(), buyer, "buyer");
        const Json proof = review.sign(test::fixtureKey("buyer"), true, market.fundingNow());
        const std::string message = ProductionFundingReview::messageHash(review.challenge());
        // The check needs its own accepted(): a refusal thrown by verify would otherwise reach the
        // accepted() inside fuzzDocument and count as an ordinary refused request instead of a
        // violation.
        if (!fuzz::accepted([&] {
              ProductionFundingReview::verify(buyer, message,
                                              proof["signature"].get<std::string>());
            })) {
          fuzz::violated("the proof of an accepted funding request verifies");
        }
      });
  return 0;
}
