#pragma once
// One website request taken from a request file: recognises its kind, finds the order's contract
// and funding terms hash inside it, re-runs the same document checks as the manual reviews
// against the unlocked identity, and signs through the session once the user approved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

class ProductionIdentitySession;

inline constexpr std::string_view kTransferSchema = "zel-signer-transfer-v1";
inline constexpr std::size_t kTransferMaxLength = 100000;  // UTF-16 code units

inline constexpr std::string_view kConnectSchema = "zel-signer-connect-request-v1";
inline constexpr std::string_view kResolutionRequestSchema = "zel-production-resolution-request-v1";
inline constexpr std::string_view kOrderWithdrawalRequestSchema = "zel-order-withdrawal-request-v1";

inline constexpr std::string_view kSelectionSchema = "zel-signer-selection-v1";
inline constexpr std::string_view kOrderWithdrawalSignedSchema = "zel-order-withdrawal-signed-v1";

inline constexpr std::string_view kRequestTooLarge = "Request too large";
inline constexpr std::string_view kWrongOriginOrSigner = "Wrong origin or signer";
inline constexpr std::string_view kOnlyPublicOrderRequests =
    "Only public order requests are supported";
inline constexpr std::string_view kSignerChanged = "Signer changed";
inline constexpr std::string_view kInvalidSignerConnection = "Invalid signer connection";
inline constexpr std::string_view kParticipantRequired = "Participant required";
inline constexpr std::string_view kParticipantKeyChanged = "Participant key changed";
inline constexpr std::string_view kWithdrawalPayoutChanged = "Withdrawal payout changed";
inline constexpr std::string_view kMediatorRequired = "Mediator required";
inline constexpr std::string_view kUnsupportedRequest = "Unsupported request";

inline constexpr std::string_view kConnectTitle = "Connect my signer";
inline constexpr std::string_view kConnectTerms =
    "Select this public identity for this order. Ownership is verified later by your signed "
    "agreement.";

// The request kinds, in the order their schemas are matched.
enum class TransferKind { connect, contract, funding, resolution, withdrawal, spend };

// The order's amounts as its contract gives them.
struct TransferAmounts {
  std::uint64_t price = 0;       // sellerPriceSats
  std::uint64_t feeReserve = 0;  // buyerFeeReserveSats
  std::uint64_t deposit = 0;     // totalDepositSats
};

// A payout's decision and the outputs of its transaction, in their order.
struct TransferPayout {
  struct Output {
    std::string role;
    std::uint64_t sats = 0;
  };
  std::string scenario;
  std::string reason;
  std::uint64_t networkFee = 0;
  std::vector<Output> outputs;
};

// The move of the user's own output to the wallet.
struct TransferWithdrawal {
  std::string destination;  // the receive address exactly as the website chose it
  std::uint64_t receive = 0;
  std::uint64_t fee = 0;
};

// Immutable once parsed; nothing is cached, so validate and approve look at the session afresh.
// The settings are the session's own, so the checks and the signature always agree on the build.
class ProductionTransfer {
 public:
  // The request file text as the files channel gave it. Fails unless the whole request
  // validates now against the session's unlocked identity.
  static ProductionTransfer parse(std::string_view text, const ProductionIdentitySession& session,
                                  std::int64_t now);

  // Runs every check of the request's kind again with this session and time.
  void validate(const ProductionIdentitySession& session, std::int64_t now) const;
  // Validates again, then signs through the session: the public approval.
  Json approve(const ProductionIdentitySession& session, std::int64_t now) const;

  const Json& envelope() const noexcept { return envelope_; }
  const Json& request() const noexcept { return request_; }
  // An empty object for a connect request.
  const Json& contract() const noexcept { return contract_; }
  // None for connect and contract requests.
  const std::optional<std::string>& fundingTermsHash() const noexcept { return fundingTermsHash_; }
  TransferKind transferKind() const noexcept { return kind_; }
  // "connect", "contract", "funding", "resolution", "withdrawal" or "spend".
  std::string kind() const;

  // Texts for the panel; a value that is not a text is a type failure when read.
  std::string orderId() const;
  std::string title() const;
  std::string terms() const;
  // The label of the approval button.
  std::string action() const;
  // What the review shows, read from the request it checked. A member that is missing or not a
  // text is a type failure, so a kind without the part (a connect request has no amounts, only
  // spend, resolution and withdrawal requests have a payout) fails as one; an amount that is not
  // one fails as its document's mismatch.
  TransferAmounts amounts() const;
  TransferPayout payout() const;
  TransferWithdrawal withdrawal() const;
  // The request as indented display text, member order as received.
  std::string requestJson() const;

  // The first 16 hex digits of the envelope's digest, in four groups of four.
  std::string code() const;
  // The request as compact text, member order as received.
  std::string encoded() const;

 private:
  ProductionTransfer(Json envelope, Json request, Json contract,
                     std::optional<std::string> fundingTermsHash, TransferKind kind);

  void validateConnect(const BuildSettings& settings) const;
  void validateWithdrawal(const BuildSettings& settings, const std::string& publicKey) const;
  const std::string& contractHash() const;
  const Json& payoutRequest() const;

  const Json envelope_;
  const Json request_;
  const Json contract_;
  const std::optional<std::string> fundingTermsHash_;
  const TransferKind kind_;
};

}  // namespace zel
