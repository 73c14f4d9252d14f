#pragma once
// The settings this signer was built with. They are constants: nothing at run time changes them.
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr const char* kApplicationTitle = "ZEL Escrow Review";
inline constexpr const char* kConfigurationInvalid =
    "Desktop signer configuration invalid. No identity opened.";

const BuildSettings& compiledBuildSettings();

// The role check of the entry: only "buyer" and "seller" builds start.
[[nodiscard]] bool roleStarts(const BuildSettings& settings);

// Checks the settings before anything uses them: a bare https origin, a market key on the curve
// and the fixed data folder. Raises the failure of the first rule broken.
void checkBuildSettings(const BuildSettings& settings);

}  // namespace zel
