#pragma once
// A session holding a chosen test key, unlocked and verified, for tests of the signing paths.
// The backup of the key is written here from its documented format, not by the code under test.
#include <memory>
#include <string>
#include <string_view>

#include "support/fault_key_store.h"
#include "zel_escrow_rehearsal/production_identity_session.h"

namespace zel::test {

inline constexpr std::string_view kFixturePassphrase = "fixture passphrase, sixteen+ bytes";

// The encrypted recovery backup of `key` for the build `settings`, under kFixturePassphrase.
std::string backupOf(const PrivateKey& key, const BuildSettings& settings);

struct VerifiedSession {
  FaultKeyStore store;
  std::unique_ptr<ProductionIdentitySession> session;
};

// Opens empty storage and restores the key's backup into it: unlocked and verified.
std::unique_ptr<VerifiedSession> verifiedSession(const PrivateKey& key,
                                                 const BuildSettings& settings);

}  // namespace zel::test
