#include "support/transfer_fixture.h"

#include <map>
#include <stdexcept>

#include "support/market_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel::test {
namespace {

Bytes labelBytes(std::string_view label, std::size_t count) {
  const Hash32 hash = sha256(asBytes(label));
  return Bytes(hash.begin(), hash.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

std::string backupOf(const PrivateKey& key, std::string_view passphrase,
                     const BuildSettings& settings) {
  const std::string publicKey = key.publicKey().hex();
  const Bytes salt = labelBytes("transfer fixture salt " + publicKey, 16);
  const Bytes nonce = labelBytes("transfer fixture nonce " + publicKey, 12);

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
  const SecretBytes sealingKey = scrypt(asBytes(passphrase), salt, 32768, 8, 1, 32);
  backup["sealed"] =
      base64Encode(aesGcmSeal(sealingKey.view(), nonce, asBytes(associated), key.bytes()));
  return compactText(backup);
}

std::unique_ptr<BuyerSigner> verifiedBuyer(const BuildSettings& settings) {
  auto signer = std::make_unique<BuyerSigner>(settings);
  // One derivation per role and origin for the whole process.
  static std::map<std::string, std::string> backups;
  const std::string binding = settings.role + " " + settings.marketOrigin;
  auto found = backups.find(binding);
  if (found == backups.end()) {
    found = backups.emplace(binding, backupOf(fixtureKey("buyer"), kTransferPassphrase, settings))
                .first;
  }
  const std::string backup = found->second;
  runTask(signer->session.open());
  runTask(signer->session.restoreEmpty(backup, std::string(kTransferPassphrase)));
  return signer;
}

Json transferFile(const Json& request, const BuildSettings& settings) {
  Json file = Json::object();
  file["schema"] = "zel-signer-transfer-v1";
  file["origin"] = settings.marketOrigin;
  file["role"] = settings.role;
  file["request"] = request;
  return file;
}

std::string transferText(const Json& request, const BuildSettings& settings) {
  return compactText(transferFile(request, settings));
}

Json connectRequest(const BuildSettings& settings, std::string_view orderId,
                    std::string_view expectedPreflightHash) {
  Json request = Json::object();
  request["schema"] = "zel-signer-connect-request-v1";
  request["origin"] = settings.marketOrigin;
  request["role"] = settings.role;
  request["orderId"] = std::string(orderId);
  request["expectedPreflightHash"] = std::string(expectedPreflightHash);
  request["sellerId"] = nullptr;
  return request;
}

Json resolutionRequest(const Json& payoutRequest) {
  Json request = Json::object();
  request["schema"] = "zel-production-resolution-request-v1";
  request["payoutRequest"] = payoutRequest;
  request["decisionHash"] = digest(payoutRequest.value("decision", Json::object()));
  return request;
}

Json withdrawalOf(const Json& payoutRequest, const PrivateKey& key, const BuildSettings& settings) {
  const auto bytes =
      hexDecode(payoutRequest.at("transaction").at("unsignedHex").get<std::string>());
  if (!bytes) throw std::logic_error("payout transaction is not hex");
  const Transaction payout = Transaction::parse(*bytes);
  const std::string publicKey = key.publicKey().hex();
  const std::string ownScript = "0014" + hexEncode(hash160(key.publicKey().bytes()));

  WithdrawalFixture withdrawal;
  withdrawal.settings = settings;
  withdrawal.parentOutputs = 0;
  for (std::size_t i = 0; i < payout.outputs.size(); ++i) {
    if (hexEncode(payout.outputs[i].script) != ownScript) continue;
    withdrawal.vout = static_cast<std::uint32_t>(i);
    withdrawal.valueSats = static_cast<std::uint64_t>(payout.outputs[i].amount);
    withdrawal.parentOutputs = payout.outputs.size();
  }
  if (withdrawal.parentOutputs == 0) throw std::logic_error("the payout pays the key nothing");
  withdrawal.editParent = [payout](Transaction& parent) { parent = payout; };
  withdrawal.editRequest = [publicKey, ownScript](Json& request) {
    request["publicKey"] = publicKey;
    request["parent"]["scriptPubKey"] = ownScript;
  };
  return withdrawal.request();
}

Json orderWithdrawalRequest(const Json& payoutRequest, const Json& withdrawal) {
  Json request = Json::object();
  request["schema"] = "zel-order-withdrawal-request-v1";
  request["payoutRequest"] = payoutRequest;
  request["withdrawal"] = withdrawal;
  return request;
}

}  // namespace zel::test
