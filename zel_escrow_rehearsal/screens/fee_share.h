#pragma once
// The share of a withdrawal that goes to the network fee, as the withdrawal review shows it.
#include <QString>
#include <cstdint>

namespace zel {

// How large a withdrawal's network fee is against the amount leaving the user's output (the
// receive amount plus the fee), exactly, from the amounts as the request states them.
struct FeeShare {
  QString text;     // "Network fee share: 0.40 % of the withdrawn amount."
  QString warning;  // empty unless the fee is more than 10 % of it
};
FeeShare withdrawalFeeShare(std::uint64_t receiveSats, std::uint64_t feeSats);

}  // namespace zel
