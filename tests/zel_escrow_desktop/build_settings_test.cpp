#include "zel_escrow_desktop/build_settings.h"

#include <gtest/gtest.h>

#include "support/market_fixture.h"
#include "support/test_settings.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

TEST(BuildSettings, CompiledSettingsAreTheBuyerBuildAndPassTheirCheck) {
  const BuildSettings& settings = compiledBuildSettings();
  EXPECT_EQ(settings.role, "buyer");
  EXPECT_EQ(settings.dataFolder, "ZelMarket/Signer");
  EXPECT_TRUE(roleStarts(settings));
  EXPECT_NO_THROW(checkBuildSettings(settings));
}

TEST(BuildSettings, OnlyBuyerAndSellerBuildsStart) {
  // "Buyer" and the empty string pin an exact, case-sensitive match.
  const std::pair<const char*, bool> cases[] = {
      {"buyer", true}, {"seller", true}, {"market", false}, {"Buyer", false}, {"", false}};
  for (const auto& [role, starts] : cases) {
    SCOPED_TRACE(role);
    BuildSettings settings = test::testSettings();
    settings.role = role;
    EXPECT_EQ(roleStarts(settings), starts);
  }
}

// The default key of the build files is known to the signer, whatever origin goes with it; the
// suite's own settings keep that default, the market fixture's have a key of their own.
TEST(BuildSettings, OnlyTheDefaultMarketKeyIsUnconfigured) {
  BuildSettings settings = test::testSettings();
  EXPECT_FALSE(marketConfigured(settings));
  settings.marketOrigin = "https://another.market.example";
  EXPECT_FALSE(marketConfigured(settings));
  EXPECT_TRUE(marketConfigured(test::fixtureSettings()));
  settings.marketPublicKey.back() = settings.marketPublicKey.back() == '0' ? '1' : '0';
  EXPECT_TRUE(marketConfigured(settings));
}

TEST(BuildSettings, CheckRefusesBadOriginAndOffCurveKey) {
  const auto refused = [](BuildSettings settings) {
    EXPECT_THROW(checkBuildSettings(settings), FormatFailure);
  };
  BuildSettings settings = test::testSettings();
  // An origin is scheme, host and port; the trailing slash already makes a path.
  settings.marketOrigin = "https://market.zel.example/";
  refused(settings);
  settings = test::testSettings();
  settings.marketPublicKey = "02" + std::string(64, 'f');  // x above the field prime
  refused(settings);
  settings = test::testSettings();
  // A second digit of 4 turns a compressed prefix 02 or 03 into 04, the uncompressed marker, which
  // does not fit a 33-byte key.
  settings.marketPublicKey[1] = '4';
  refused(settings);
}

}  // namespace
}  // namespace zel
