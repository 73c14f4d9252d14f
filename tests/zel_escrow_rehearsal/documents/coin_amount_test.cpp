/*
 * Checks the two ways a coin amount is written: satsText gives the whole count with the decimal in
 * brackets, coinText the decimal alone. Fixed rows pin the exact wording, and a sweep over the
 * 64-bit range compares coinText with the fixture's writer.
 */
#include "zel_escrow_rehearsal/documents/coin_amount.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/market_fixture.h"

namespace zel {
namespace {

TEST(CoinAmount, ExactDecimalWithTrailingZerosDropped) {
  const struct {
    // One ZEL is 100000000 sats, so 255000 sats is 0.00255000, shown as 0.00255.
    std::uint64_t sats;
    const char* shown;
  } rows[] = {
      {0, "0 sats (0 ZEL)"},
      {1, "1 sats (0.00000001 ZEL)"},
      {546, "546 sats (0.00000546 ZEL)"},
      {255000, "255000 sats (0.00255 ZEL)"},
      {100000000, "100000000 sats (1 ZEL)"},
      {150000000, "150000000 sats (1.5 ZEL)"},
      {2099999999999999, "2099999999999999 sats (20999999.99999999 ZEL)"},
      {2100000000000000, "2100000000000000 sats (21000000 ZEL)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sats);
    EXPECT_EQ(satsText(row.sats), row.shown);
  }
}

// Against the market builders' own writer of coin amounts, over every digit position: a
// floating-point formatter would already miss at 2^53.
TEST(CoinAmount, CoinValueEqualsTheMarketsWriting) {
  std::vector<std::uint64_t> values = {std::numeric_limits<std::uint64_t>::max(),
                                       (std::uint64_t{1} << 53) + 1, 9007199254740993};
  // The last multiplication gives 10^19, which still fits in 64 bits, so the loop ends without
  // wrapping.
  for (std::uint64_t step = 1; step <= 1000000000000000000; step *= 10) {
    for (const std::uint64_t digit : {1, 3, 9}) {
      values.push_back(digit * step);
      values.push_back(digit * step + 7);
      // Digit 1 at step 1 gives 0 here.
      values.push_back(digit * step - 1);
    }
  }
  for (const std::uint64_t sats : values) {
    SCOPED_TRACE(sats);
    EXPECT_EQ(coinText(sats), test::MarketFixture::zelText(sats) + " ZEL");
  }
}

}  // namespace
}  // namespace zel
