#pragma once
// Sessions holding a chosen test key, unlocked and verified, for tests of the signing paths.
// An identity is only ever made by generate or restore, so the key is sealed in a backup written
// here from the published format (not by the code under test) and restored into empty storage.
#include <memory>
#include <string>
#include <string_view>

#include "support/fault_key_store.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel::test {

inline constexpr std::string_view kFixturePassphrase = "fixture passphrase, sixteen+ bytes";

// The encrypted recovery backup of `key` for the build `settings`, with a salt and nonce fixed
// by the key.
std::string backupOf(const PrivateKey& key, std::string_view passphrase,
                     const BuildSettings& settings);
// The same with the given 16-byte salt and 12-byte nonce.
std::string backupOf(const PrivateKey& key, std::string_view passphrase,
                     const BuildSettings& settings, ByteView salt, ByteView nonce);

// An in-memory store and a session on it.
struct VerifiedSession {
  explicit VerifiedSession(const BuildSettings& settings) : session(store, settings) {}
  FaultKeyStore store;
  ProductionIdentitySession session;
};

// Opens empty storage and restores the key's backup (kFixturePassphrase) into it: unlocked and
// verified. One derivation per session; each backup is made once per process.
std::unique_ptr<VerifiedSession> verifiedSession(const PrivateKey& key,
                                                 const BuildSettings& settings);

}  // namespace zel::test
