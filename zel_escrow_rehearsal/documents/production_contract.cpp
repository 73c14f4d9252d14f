/*
 * Applies the shared checks with kContractMismatch as the failure sentence, so documents that
 * borrow them fail exactly as the contract review does. The address is worked out from the script
 * rather than read from the document.
 */
#include "zel_escrow_rehearsal/documents/production_contract.h"

#include <optional>
#include <utility>

#include "zel_market_escrow_lab/bech32.h"

namespace zel {

// The static checks other documents share with the contract review.
std::uint64_t ProductionContractReview::sats(const Json& value) {
  return checks::sats(value, kContractMismatch);
}

bool ProductionContractReview::hex(const Json& value) {
  return checks::isHash(value);
}

std::string ProductionContractReview::digest(const Json& value) {
  return zel::digest(value);
}

void ProductionContractReview::exact(const Json& object,
                                     std::initializer_list<std::string_view> names) {
  checks::exact(object, names, kContractMismatch);
}

// Examines the build's own setting, not a member of a document.
void ProductionContractReview::origin(const BuildSettings& settings) {
  checks::bareOrigin(settings.marketOrigin, kContractMismatch);
}

std::string ProductionContractReview::escrowAddress(const Json& checked) {
  constexpr checks::MemberReader member(kContractMismatch);
  std::optional<std::string> address = p2wshAddress(member.text(checked, "scriptPubKey"));
  // Must come before the dereference below, which is undefined for an empty optional.
  checks::require(address.has_value(), kContractMismatch);
  return std::move(*address);
}

}  // namespace zel
