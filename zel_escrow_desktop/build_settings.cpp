/*
 * Holds the settings fixed at compile time and the checks on them. The checks take the settings as
 * a parameter, so they also work on values other than the compiled ones.
 */
#include "zel_escrow_desktop/build_settings.h"

#include "zel_escrow_desktop/build_settings_values.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"

namespace zel {

const BuildSettings& compiledBuildSettings() {
  static const BuildSettings settings{ZEL_BUILD_ROLE, ZEL_BUILD_MARKET_ORIGIN,
                                      ZEL_BUILD_MARKET_PUBLIC_KEY, "ZelMarket/Signer"};
  return settings;
}

bool roleStarts(const BuildSettings& settings) {
  return settings.role == "buyer" || settings.role == "seller";
}

bool marketConfigured(const BuildSettings& settings) {
  return settings.marketPublicKey != ZEL_UNCONFIGURED_MARKET_PUBLIC_KEY;
}

void checkBuildSettings(const BuildSettings& settings) {
  // With several bad settings, this order decides which failure is seen: origin, key, then folder.
  ProductionContractReview::origin(settings);
  checks::compressedKey(Json(settings.marketPublicKey), kContractMismatch);
  checks::require(settings.dataFolder == "ZelMarket/Signer", kContractMismatch);
}

}  // namespace zel
