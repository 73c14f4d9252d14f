// A rehearsal build trusts exactly the rehearsal market whose key is published with the tool,
// keeps its identities apart from a production build's, and says so in the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "rehearsal_market/market_tool.h"
#include "support/fault_key_store.h"
#include "support/home_driver.h"
#include "zel_escrow_desktop/build_profile.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

using ::testing::HasSubstr;

// A data folder of the test's own for the real key store, released with it.
struct ScratchData {
  ScratchData() {
    qputenv("LOCALAPPDATA", root.filePath("local").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
  }
  ~ScratchData() {
    qunsetenv("LOCALAPPDATA");
    qunsetenv("XDG_CONFIG_HOME");
  }
  QTemporaryDir root;
};

TEST(RehearsalProfile, TheBuildTrustsThePublishedMarketKeyAtItsOwnOrigin) {
  const BuildSettings& settings = compiledBuildSettings();
  EXPECT_EQ(settings.marketOrigin, "https://rehearsal.market.zel.example");
  const auto key = hexDecode(rehearsal::rehearsalMarketPrivateKey());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(PrivateKey::fromBytes(*key)->publicKey().hex(), settings.marketPublicKey);
  EXPECT_NO_THROW(checkBuildSettings(settings));
}

// The storage namespace binds the origin, so a rehearsal identity never opens a production one.
TEST(RehearsalProfile, IdentitiesLiveInANamespaceOfTheirOwn) {
  FaultKeyStore store;
  const ProductionIdentitySession rehearsal(store, compiledBuildSettings());
  const ProductionIdentitySession production(store, fixtureSettings());
  EXPECT_NE(rehearsal.identityNamespace(), production.identityNamespace());
}

TEST(RehearsalProfile, WindowSaysItIsARehearsalBuild) {
  EXPECT_THAT(profileTitleNote().toStdString(), HasSubstr("REHEARSAL"));
  EXPECT_THAT(profileTitleNote().toStdString(), HasSubstr("NOT FOR REAL FUNDS"));

  const ScratchData data;
  HomeDriver driver(compiledBuildSettings());
  ASSERT_TRUE(driver.showAndOpen());
  const auto* banner = driver.find<QLabel>("rehearsal-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisibleTo(&driver.app()));
  EXPECT_THAT(banner->text().toStdString(), HasSubstr("REHEARSAL BUILD"));
  EXPECT_THAT(banner->text().toStdString(), HasSubstr("must not be used with real funds"));
  // Right under the title bar, above everything the screen scrolls.
  const QWidget* title = driver.find("signer-title-bar");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(banner->parentWidget(), title->parentWidget());
  EXPECT_GE(banner->geometry().top(), title->geometry().bottom());
  EXPECT_LT(banner->geometry().top(), driver.find("production-scroll")->geometry().top());
}

}  // namespace
}  // namespace zel::test
