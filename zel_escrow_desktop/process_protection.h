#pragma once
// Protections the signer's process takes before anything else runs.

namespace zel {

// A crash dump of an unlocked signer would hold the identity key: refuse core dumps and, where
// the platform has one, the crash dialog. Best effort; returns whether every step took effect.
bool refuseCrashDumps() noexcept;

#ifdef _WIN32
// Keeps every guarded secret buffer out of Windows Error Reporting dumps through the
// registration functions `module` exports (kernel32 from Windows 10 1709 on). False, and
// nothing changed, when the module lacks them.
bool excludeSecretMemoryFromReports(void* module) noexcept;
#endif

}  // namespace zel
