/*
 * Splits a satoshi count by integer division into whole coins and remainder; satsText prints both
 * forms.
 */
#include "zel_escrow_rehearsal/documents/coin_amount.h"

namespace zel {

std::string coinText(std::uint64_t sats) {
  std::string text = std::to_string(sats / kSatsPerCoin);
  std::string fraction = std::to_string(sats % kSatsPerCoin);
  if (fraction != "0") {
    // Left padding restores the place value: 255000 becomes "00255000", then "00255".
    fraction.insert(0, 8 - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.' + fraction;
  }
  return text + " ZEL";
}

std::string satsText(std::uint64_t sats) {
  return std::to_string(sats) + " sats (" + coinText(sats) + ")";
}

}  // namespace zel
