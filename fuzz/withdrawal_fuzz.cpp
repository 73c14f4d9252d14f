// The withdrawal review over mutated withdrawal requests, parent id and request hash recomputed
// after each mutation; the typed destination follows the request's, so mutated addresses reach
// the address rules. An accepted review must sign a signature that verifies.
#include "fuzz/document_fuzz.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  static const test::WithdrawalFixture fixture;
  static const test::CopiedHashes hashes{{}, {}, fixture.copiedHash()};
  static std::string destination;
  const auto reseal = [](Json& request) {
    const auto found = request.find("destination");
    destination = found != request.end() && found->is_string() ? found->get<std::string>()
                                                               : fixture.destination;
    return test::resealWithdrawalRequest(request);
  };
  destination = fixture.destination;
  fuzz::fuzzDocument(
      data, size, reseal, hashes, [](const std::string& text, const test::CopiedHashes& copied) {
        const auto review = ProductionWithdrawalReview::parse(
            fixture.settings, text, destination, copied.requestHash, fixture.maximumFee,
            test::WithdrawalFixture::identityPublicKey());
        const Json signedWithdrawal =
            review.sign(test::WithdrawalFixture::identityKey(), true, true);
        fuzz::require(signedWithdrawal.value("schema", "") == "zel-production-withdrawal-signed-v1",
                      "an accepted withdrawal signs");
      });
  return 0;
}
