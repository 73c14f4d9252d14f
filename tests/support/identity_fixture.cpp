/*
 * Seals a private key into an encrypted JSON backup and restores it into empty in-memory storage,
 * which yields a session holding that key. The shorter backupOf derives salt and nonce from the
 * public key and hands them to the longer one, which writes and seals the document.
 * verifiedSession keeps finished backups in a map that lives as long as the process, and opens the
 * storage before restoring into it.
 */
#include "support/identity_fixture.h"

#include <map>

#include "support/run_task.h"

namespace zel::test {
namespace {

// The bytes are a prefix of one 32-byte SHA-256 hash, so count must not exceed 32.
Bytes labelBytes(std::string_view label, std::size_t count) {
  const Hash32 hash = sha256(asBytes(label));
  return Bytes(hash.begin(), hash.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

std::string backupOf(const PrivateKey& key, std::string_view passphrase,
                     const BuildSettings& settings) {
  const std::string publicKey = key.publicKey().hex();
  return backupOf(key, passphrase, settings, labelBytes("fixture salt " + publicKey, 16),
                  labelBytes("fixture nonce " + publicKey, 12));
}

std::string backupOf(const PrivateKey& key, std::string_view passphrase,
                     const BuildSettings& settings, ByteView salt, ByteView nonce) {
  const std::string publicKey = key.publicKey().hex();

  Json profile = Json::object();
  profile["network"] = "main";
  profile["genesis"] = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  profile["checkpointHeight"] = 961640;
  profile["checkpointHash"] = "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb";

  Json backup = Json::object();
  backup["schema"] = "zel-production-recovery-v1";
  backup["purpose"] = "production-escrow-identity";
  backup["chainProfile"] = profile;
  backup["role"] = settings.role;
  backup["origin"] = settings.marketOrigin;
  backup["publicKey"] = publicKey;
  backup["kdf"] = Json::object();
  backup["kdf"]["name"] = "scrypt";
  backup["kdf"]["n"] = 32768;
  backup["kdf"]["r"] = 8;
  backup["kdf"]["p"] = 1;
  backup["kdf"]["salt"] = base64Encode(salt);
  backup["cipher"] = "aes-256-gcm";
  backup["nonce"] = base64Encode(nonce);

  // Every member but the seal itself is authenticated.
  const std::string associated = canonicalText(backup);
  // These cost numbers must equal the ones written under kdf above, or a reader deriving from the
  // document gets another key. One derivation takes about 128 * 32768 * 8 bytes, which is 32 MiB.
  const SecretBytes sealingKey = scrypt(asBytes(passphrase), salt, 32768, 8, 1, 32);
  // Added only after the associated text was taken; otherwise that text would contain the seal it
  // authenticates.
  backup["sealed"] =
      base64Encode(aesGcmSeal(sealingKey.view(), nonce, asBytes(associated), key.bytes()));
  return compactText(backup);
}

std::unique_ptr<VerifiedSession> verifiedSession(const PrivateKey& key,
                                                 const BuildSettings& settings) {
  auto signer = std::make_unique<VerifiedSession>(settings);
  // One backup per key and build for the whole process.
  static std::map<std::string, std::string> backups;
  // Role and origin are part of the map key because the backup carries both. The passphrase is
  // left out, being the same for each entry.
  const std::string binding =
      key.publicKey().hex() + " " + settings.role + " " + settings.marketOrigin;
  auto found = backups.find(binding);
  if (found == backups.end()) {
    found = backups.emplace(binding, backupOf(key, kFixturePassphrase, settings)).first;
  }
  const std::string backup = found->second;
  runTask(signer->session.open());
  runTask(signer->session.restoreEmpty(backup, std::string(kFixturePassphrase)));
  return signer;
}

}  // namespace zel::test
