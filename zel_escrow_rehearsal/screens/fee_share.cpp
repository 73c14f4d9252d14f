#include "zel_escrow_rehearsal/screens/fee_share.h"

#include <cmath>

namespace zel {

FeeShare withdrawalFeeShare(std::uint64_t receiveSats, std::uint64_t feeSats) {
  // Amounts are at most 21e14 each: the sum and fee * 10 fit 64 bits; the shown share is
  // rounded, the 10 % test is exact.
  const std::uint64_t total = receiveSats + feeSats;
  const auto hundredths = total == 0 ? 0ULL
                                     : static_cast<unsigned long long>(std::llround(
                                           static_cast<long double>(feeSats) * 10000.0L / total));
  FeeShare share;
  share.text = QStringLiteral("Network fee share: %1.%2 % of the withdrawn amount.")
                   .arg(hundredths / 100)
                   .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
  if (feeSats * 10 > total) {
    share.warning = QStringLiteral(
        "Warning: the network fee is more than 10 % of the amount withdrawn. Do not approve "
        "unless you expected this fee.");
  }
  return share;
}

}  // namespace zel
