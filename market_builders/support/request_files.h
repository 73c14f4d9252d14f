#pragma once
// Request files: each website request kind wrapped the way the order page offers it for
// download.
#include <cstdint>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel::test {

// A request file: schema, origin, role and the request, in that order.
Json transferFile(const Json& request, const BuildSettings& settings);
// The file as the website writes it: compact, member order as built.
std::string transferText(const Json& request, const BuildSettings& settings);
// The code the order page shows beside a file: its digest's first 16 digits in groups of four.
std::string transferCode(const Json& file);

// A request to connect this signer to an order.
Json connectRequest(const BuildSettings& settings, std::string_view orderId,
                    std::string_view expectedPreflightHash);

// A dispute decision around a payout request that carries the order's authorization.
Json resolutionRequest(const Json& payoutRequest);

// The withdrawal of the payout's output that pays the key's own P2WPKH script, built by the
// withdrawal fixture around the payout's unsigned transaction.
Json withdrawalOf(const Json& payoutRequest, const PrivateKey& key, const BuildSettings& settings);

// Where a withdrawal pays, and the fee it leaves for the network.
struct WithdrawalTarget {
  std::string destination;        // the address as the user typed it
  std::string destinationScript;  // its output script, lowercase hex
  std::uint64_t feeSats = 500;
};
// The same for a key known only by its public key (the withdrawal is signed elsewhere), paying
// the given target.
Json withdrawalOf(const Json& payoutRequest, const PublicKey& key, const BuildSettings& settings,
                  const WithdrawalTarget& target);

// A withdrawal request: the payout and the withdrawal that spends one of its outputs.
Json orderWithdrawalRequest(const Json& payoutRequest, const Json& withdrawal);

}  // namespace zel::test
