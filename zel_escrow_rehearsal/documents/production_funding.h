#pragma once
// The buyer's consent to the exact escrow deposit of an order whose contract all three parties
// have reviewed. The consent is no permission to spend.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr std::string_view kFundingMismatch = "Production funding consent mismatch.";
inline constexpr std::size_t kFundingRequestMaxLength = 50000;  // UTF-16 code units
inline constexpr std::string_view kFundingMessagePrefix =
    "ZEL Market: authorize this exact production escrow deposit; no spending permission. v1";

class ProductionFundingReview {
 public:
  // Checks the funding request: the bundle's contract and the three contract proofs as of their
  // acceptance times, the review receipt, the funding terms rebuilt from the contract against the
  // independently copied hashes, and a fresh challenge bound to this role and key.
  static ProductionFundingReview parse(const BuildSettings& settings, std::string_view requestText,
                                       std::string_view copiedContractHash,
                                       std::string_view copiedFundingTermsHash,
                                       std::string_view marketPublicKey, std::int64_t now,
                                       std::string_view ownPublicKey, std::string_view role);

  // Hash text of the signed message for a funding challenge.
  static std::string messageHash(const Json& challenge);
  // Returns when signature is a canonical base64, strict DER, low-S signature of the 32 bytes the
  // message hash names under the key; raises the funding failure otherwise.
  static void verify(std::string_view publicKey, std::string_view messageHash,
                     const Json& signature);

  // The funding proof, signed with the identity key named at parse.
  Json sign(const PrivateKey& identity, bool confirmed, std::int64_t now) const;
  // The terms as indented display text, members in the order received.
  std::string reviewJson() const;

  const Json& terms() const noexcept { return terms_; }
  const Json& challenge() const noexcept { return challenge_; }
  const std::string& publicKey() const noexcept { return publicKey_; }

 private:
  ProductionFundingReview(Json terms, Json challenge, std::string publicKey);

  const Json terms_;
  const Json challenge_;
  const std::string publicKey_;
};

}  // namespace zel
