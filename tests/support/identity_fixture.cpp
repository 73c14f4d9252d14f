#include "support/identity_fixture.h"

namespace zel::test {

std::string backupOf(const PrivateKey& key, const BuildSettings& settings) {
  Bytes salt(16), nonce(12);
  randomBytes(salt);
  randomBytes(nonce);
  Json backup = {{"schema", "zel-production-recovery-v1"},
                 {"purpose", "production-escrow-identity"},
                 {"chainProfile",
                  {{"network", "main"},
                   {"genesis", "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f"},
                   {"checkpointHeight", 961640},
                   {"checkpointHash",
                    "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"}}},
                 {"role", settings.role},
                 {"origin", settings.marketOrigin},
                 {"publicKey", key.publicKey().hex()},
                 {"kdf", {{"name", "scrypt"}, {"n", 32768}, {"r", 8}, {"p", 1},
                          {"salt", base64Encode(salt)}}},
                 {"cipher", "aes-256-gcm"},
                 {"nonce", base64Encode(nonce)}};
  const SecretBytes kek = scrypt(asBytes(kFixturePassphrase), salt, 32768, 8, 1, 32);
  backup["sealed"] = base64Encode(aesGcmSeal(kek.view(), nonce, asBytes(canonicalText(backup)),
                                             key.bytes()));
  return backup.dump();
}

std::unique_ptr<VerifiedSession> verifiedSession(const PrivateKey& key,
                                                 const BuildSettings& settings) {
  auto verified = std::make_unique<VerifiedSession>();
  verified->session = std::make_unique<ProductionIdentitySession>(verified->store, settings);
  runTask(verified->session->open());
  runTask(verified->session->restoreEmpty(backupOf(key, settings), std::string(kFixturePassphrase)));
  return verified;
}

}  // namespace zel::test
