#pragma once
// The operating system's per-user protection of small blobs. The key store seals every record
// through this seam, so tests can substitute a protection that misbehaves on purpose.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {

class KeyStoreFiles;

inline constexpr std::string_view kProtectionUnavailable =
    "Protected storage unavailable; existing file preserved";
// Largest output accepted from a protection call, in either direction.
inline constexpr std::size_t kProtectedOutputMax = 16384;

enum class ProtectDirection { seal, unseal };

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // New bytes owned by the caller (zeroed when released). Any failure, including a blob sealed
  // for another user or machine, raises StateFailure(kProtectionUnavailable). Safe to call from
  // several threads at once; keeps nothing between calls.
  virtual SecretBytes protect(ByteView data, ProtectDirection direction) const = 0;
};

// The current user's protection. Windows: CryptProtectData bound to the logged-on user.
// Elsewhere: AES-256-GCM under a per-user master key file located from the environment now
// (XDG_CONFIG_HOME, else HOME/.config, then "ZelMarket/data-protection.key"); the key file is
// created on the first seal.
std::shared_ptr<const DataProtection> userDataProtection();

#ifndef _WIN32
// The key-file protection with an explicit key file (and file layer), for tests and tools.
std::shared_ptr<const DataProtection> keyFileDataProtection(std::filesystem::path keyFile);
std::shared_ptr<const DataProtection> keyFileDataProtection(
    std::filesystem::path keyFile, std::shared_ptr<const KeyStoreFiles> files);
#endif

}  // namespace zel
