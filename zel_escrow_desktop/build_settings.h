#pragma once
// The settings this signer was built with. They are constants: nothing at run time changes them.
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr const char* kApplicationTitle = "ZEL Escrow Review";
inline constexpr const char* kConfigurationInvalid =
    "Desktop signer configuration invalid. No identity opened.";
inline constexpr const char* kMarketNotConfigured =
    "This build trusts no market: its market key was never configured. No order can be approved.";

const BuildSettings& compiledBuildSettings();

// The role check of the entry: only "buyer" and "seller" builds start.
[[nodiscard]] bool roleStarts(const BuildSettings& settings);

// False for the default market key of the build files, a point whose private key nobody knows:
// such a build can never accept a market signature, and an identity made there is bound to an
// origin no configured build shares, so it creates and restores none.
[[nodiscard]] bool marketConfigured(const BuildSettings& settings);

// Checks the settings before anything uses them: a bare https origin, a market key on the curve
// and the fixed data folder. Raises the failure of the first rule broken.
void checkBuildSettings(const BuildSettings& settings);

}  // namespace zel
