#pragma once
// Protections the signer's process takes before anything else runs.

namespace zel {

// A crash dump of an unlocked signer would hold the identity key: refuse core dumps and, where
// the platform has one, the crash dialog. Best effort; returns whether every step took effect.
bool refuseCrashDumps() noexcept;

}  // namespace zel
