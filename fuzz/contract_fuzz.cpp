// The contract review over mutated contract requests, hashes recomputed after each mutation.
// An accepted review must sign, and its proof must verify under the reviewer's key.
#include "fuzz/document_fuzz.h"
#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  static const test::MarketFixture market;
  static const test::CopiedHashes hashes{market.contractHash(), {}, {}};
  static const std::string buyer = test::fixturePublicKey("buyer");
  fuzz::fuzzDocument(
      data, size, [](Json& request) { return test::resealContractRequest(request); }, hashes,
      [](const std::string& text, const test::CopiedHashes& copied) {
        const auto review = ProductionContractReview::parse(
            market.settings, text, copied.contractHash, market.settings.marketPublicKey,
            market.now(), buyer, "buyer");
        const Json proof = review.sign(test::fixtureKey("buyer"), true, market.now());
        if (!fuzz::accepted([&] {
              ProductionFundingReview::verify(buyer, review.messageHash(),
                                              proof["signature"].get<std::string>());
            })) {
          fuzz::violated("the proof of an accepted contract verifies");
        }
      });
  return 0;
}
