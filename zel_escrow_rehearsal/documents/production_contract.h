#pragma once
// The purchase contract review and the static checks other documents share with it.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr std::string_view kContractMismatch = "Production contract review mismatch.";
inline constexpr std::string_view kContractMessagePrefix =
    "ZEL Market: production contract review only, NOT a payment or funding authorization. v1";

// The contract request one party reviews before an order is funded. A review exists only after
// every check of the request has passed; signing it gives the public contract proof.
class ProductionContractReview {
 public:
  static std::uint64_t sats(const Json& value);
  [[nodiscard]] static bool hex(const Json& value);
  static std::string digest(const Json& value);
  static void exact(const Json& object, std::initializer_list<std::string_view> names);
  static void origin(const BuildSettings& settings);
  // The mainnet address of the escrow output that a checked contract, or the funding terms
  // rebuilt from one, names as its scriptPubKey: what the buyer pays the deposit to. Raises
  // kContractMismatch unless that script is a witness script hash.
  static std::string escrowAddress(const Json& checked);

  // Checks the request against the independently copied contract hash, the market key, the time
  // now (ms since the epoch), the reviewer's own compressed key and role. Every failure leaves
  // nothing behind.
  static ProductionContractReview parse(const BuildSettings& settings, std::string_view requestText,
                                        std::string_view copiedContractHash,
                                        std::string_view marketPublicKey, std::int64_t now,
                                        std::string_view ownPublicKey, std::string_view role);

  // The contract proof, signed with the identity key named at parse. Refuses unless confirmed is
  // true, the key is that identity and now lies inside the challenge window.
  Json sign(const PrivateKey& identity, bool confirmed, std::int64_t now) const;
  // Hash text of the signed message: the fixed prefix, a line feed, the canonical challenge.
  std::string messageHash() const;
  static std::string messageHash(const Json& challenge);
  // The contract as indented display text, members in the order received.
  std::string reviewJson() const;

  const Json& contract() const noexcept { return contract_; }
  const Json& challenge() const noexcept { return challenge_; }
  const std::string& publicKey() const noexcept { return publicKey_; }

 private:
  ProductionContractReview(Json contract, Json challenge, std::string publicKey);

  const Json contract_;
  const Json challenge_;
  const std::string publicKey_;
};

}  // namespace zel
