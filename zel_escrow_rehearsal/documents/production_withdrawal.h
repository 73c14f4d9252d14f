#pragma once
// Review and signature of a withdrawal: one P2WPKH output of the identity key, moved to an
// address of the user's own wallet in a one-input, one-output transaction rebuilt here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel {

inline constexpr std::string_view kWithdrawalMismatch = "Withdrawal review mismatch.";
inline constexpr std::string_view kWithdrawalRequestSchema = "zel-production-withdrawal-request-v1";
inline constexpr std::string_view kWithdrawalSignedSchema = "zel-production-withdrawal-signed-v1";
inline constexpr std::size_t kWithdrawalRequestMaxLength = 220000;  // UTF-16 code units
inline constexpr std::uint64_t kWithdrawalMaxFeeSats = 10000;
// The smallest output the network relays for either destination kind.
inline constexpr std::uint64_t kWithdrawalMinOutputSats = 546;

class ProductionWithdrawalReview {
 public:
  // Checks the request against the values the user typed or copied (destination, request hash,
  // maximum fee) and the identity's public key, and rebuilds the withdrawal transaction. Every
  // refusal is kWithdrawalMismatch, except the failures of the JSON reader, of the member-set
  // check and of the transaction parser, which pass through.
  static ProductionWithdrawalReview parse(const BuildSettings& settings,
                                          std::string_view requestText,
                                          std::string_view destination,
                                          std::string_view requestHash, std::string_view maximumFee,
                                          std::string_view identityPublicKey);

  // The public signed-withdrawal document. Refused, with nothing produced, unless the user
  // confirmed, recovery is verified and the key is the request's identity key.
  Json sign(const PrivateKey& key, bool confirmed, bool recoveryVerified) const;
  // The reviewed withdrawal as indented display text.
  std::string reviewJson() const;

  // Output script (lowercase hex) of a lowercase mainnet bech32 witness version 0 address with
  // a 20- or 32-byte program; kWithdrawalMismatch for anything else.
  static std::string destinationScript(std::string_view address);
  // Raises kWithdrawalMismatch when the condition does not hold.
  static void need(bool condition);
  // The lowest count bytes of the value, little-endian.
  static Bytes le(std::uint64_t value, std::size_t count);

  const Json& request() const noexcept { return request_; }
  const Transaction& transaction() const noexcept { return transaction_; }
  std::uint64_t inputAmount() const noexcept { return inputAmount_; }
  const std::string& ownScript() const noexcept { return ownScript_; }
  // The checked receive address (the request's own, which equals the typed one), the amount it
  // receives and the fee that leaves the output.
  const std::string& destination() const {
    return request_.at("destination").get_ref<const std::string&>();
  }
  std::uint64_t outputSats() const noexcept { return inputAmount_ - feeSats_; }
  std::uint64_t feeSats() const noexcept { return feeSats_; }

 private:
  ProductionWithdrawalReview(Json request, Transaction transaction, std::uint64_t inputAmount,
                             std::uint64_t feeSats, std::string ownScript);

  const Json request_;
  const Transaction transaction_;
  const std::uint64_t inputAmount_;
  const std::uint64_t feeSats_;
  const std::string ownScript_;
};

}  // namespace zel
