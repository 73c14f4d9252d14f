#pragma once
// The one way the signer writes an amount for people: the satoshis as the documents state them,
// with the coin value beside them, worked out in whole numbers so no digit is ever rounded.
#include <cstdint>
#include <string>

namespace zel {

inline constexpr std::uint64_t kSatsPerCoin = 100000000;

// "0.00255 ZEL" for 255000: exact, trailing zeros of the fraction dropped, "0 ZEL" for zero.
std::string coinText(std::uint64_t sats);
// "255000 sats (0.00255 ZEL)".
std::string satsText(std::uint64_t sats);

}  // namespace zel
