// The spend review over mutated payout requests, hashes, proofs and transaction hashes
// recomputed after each mutation. An accepted review must sign, and the signed PSBT must read
// back.
#include "fuzz/document_fuzz.h"
#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_market_escrow_lab/escrow_signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  static const test::SpendFixture market;
  static const test::CopiedHashes hashes{market.contractHash(), market.fundingTermsHash(),
                                         market.requestHash()};
  static const std::string buyer = test::fixturePublicKey("buyer");
  fuzz::fuzzDocument(
      data, size, [](Json& request) { return test::resealSpendRequest(request); }, hashes,
      [](const std::string& text, const test::CopiedHashes& copied) {
        const auto review = ProductionSpendReview::parse(
            market.settings, text, copied.contractHash, copied.fundingTermsHash,
            market.settings.marketPublicKey, copied.requestHash, buyer, "buyer");
        const Json signedPayout = review.sign(test::fixtureKey("buyer"), true, true);
        const auto psbt = signedPayout.find("psbt");
        if (psbt == signedPayout.end() || !psbt->is_string() ||
            !fuzz::accepted([&] { EscrowPsbt::parse(psbt->get<std::string>()); })) {
          fuzz::violated("the signed payout of an accepted request reads back");
        }
      });
  return 0;
}
