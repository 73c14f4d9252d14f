#pragma once
// Review and partial signature of an escrow payout: a release, refund or split that the market
// proposes, re-verified from the complete funding authorization down to the PSBT's bytes before
// this signer adds its signature with its per-order key.
#include <cstddef>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel {

inline constexpr std::string_view kPayoutMismatch = "Production payout mismatch.";
inline constexpr std::string_view kSpendRequestSchema = "zel-production-spend-request-v1";
inline constexpr std::string_view kSpendSignedSchema = "zel-production-spend-signed-v2";
inline constexpr std::size_t kSpendRequestMaxLength = 80000;  // UTF-16 code units

class ProductionSpendReview {
 public:
  // Checks the request against the independently copied contract, funding terms and payout
  // request hashes, the market key, and the key and role in whose name it is checked. Every
  // refusal is kPayoutMismatch, except the failures of the member-set and amount checks, the
  // funding review, the order keys, the PSBT layer, the JSON reader and the type checks, which
  // pass through. A failure leaves nothing behind.
  static ProductionSpendReview parse(const BuildSettings& settings, std::string_view requestText,
                                     std::string_view contractHash,
                                     std::string_view fundingTermsHash,
                                     std::string_view marketPublicKey,
                                     std::string_view payoutRequestHash,
                                     std::string_view signerPublicKey, std::string_view signerRole);

  // The public signed-payout document: the reviewed PSBT with this signer's partial signature.
  // Refused, with nothing produced, unless the user confirmed the exact payout, recovery is
  // verified and the key is the reviewed signer's identity key.
  Json sign(const PrivateKey& identity, bool confirmed, bool recoveryVerified) const;
  // The reviewed payout as indented display text.
  std::string reviewJson() const;

  const Json& request() const noexcept { return request_; }
  const std::string& signerRole() const noexcept { return signerRole_; }
  const std::string& signerPublicKey() const noexcept { return signerPublicKey_; }

 private:
  ProductionSpendReview(Json request, std::string signerRole, std::string signerPublicKey);

  const Json request_;
  const std::string signerRole_;
  const std::string signerPublicKey_;
};

}  // namespace zel
