/*
 * Wraps request documents for the exchange with a signer and derives follow-up requests from a
 * payout request. A request goes through transferFile and becomes text or a short comparison code,
 * while a payout request leads to a resolution or to a withdrawal that spends one of its outputs.
 * No state is kept between calls.
 */
#include "support/request_files.h"

#include <map>
#include <stdexcept>

#include "support/market_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel::test {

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

// The first 16 hex digits of the file's digest in groups of four: a digest starting
// 0123456789abcdef gives "0123 4567 89ab cdef".
std::string transferCode(const Json& file) {
  const std::string hash = digest(file);
  return hash.substr(0, 4) + " " + hash.substr(4, 4) + " " + hash.substr(8, 4) + " " +
         hash.substr(12, 4);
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
  // A payout request without a decision hashes the empty object here and does not throw.
  request["decisionHash"] = digest(payoutRequest.value("decision", Json::object()));
  return request;
}

// Fills in a fixed key-hash destination and a fee of 500 sats, then uses the overload below.
Json withdrawalOf(const Json& payoutRequest, const PrivateKey& key, const BuildSettings& settings) {
  return withdrawalOf(payoutRequest, key.publicKey(), settings,
                      {std::string(kKeyHashAddress), std::string(kKeyHashScript), 500});
}

// Looks in the unsigned payout for the output that pays the key's own P2WPKH script and sets up a
// withdrawal of it. Throws if the hex is bad or no output pays the key.
Json withdrawalOf(const Json& payoutRequest, const PublicKey& key, const BuildSettings& settings,
                  const WithdrawalTarget& target) {
  const auto bytes =
      hexDecode(payoutRequest.at("transaction").at("unsignedHex").get<std::string>());
  if (!bytes) throw std::logic_error("payout transaction is not hex");
  const Transaction payout = Transaction::parse(*bytes);
  const std::string publicKey = key.hex();
  const std::string ownScript = "0014" + hexEncode(hash160(key.bytes()));

  WithdrawalFixture withdrawal;
  withdrawal.settings = settings;
  withdrawal.destination = target.destination;
  withdrawal.destinationScript = target.destinationScript;
  withdrawal.feeSats = target.feeSats;
  // Zero marks that no output has been found yet. A match sets the real output count, which is at
  // least one.
  withdrawal.parentOutputs = 0;
  for (std::size_t i = 0; i < payout.outputs.size(); ++i) {
    // The scan does not stop at a match, so if several outputs pay the key the last one is used.
    if (hexEncode(payout.outputs[i].script) != ownScript) continue;
    withdrawal.vout = static_cast<std::uint32_t>(i);
    withdrawal.valueSats = static_cast<std::uint64_t>(payout.outputs[i].amount);
    withdrawal.parentOutputs = payout.outputs.size();
  }
  if (withdrawal.parentOutputs == 0) throw std::logic_error("the payout pays the key nothing");
  // The payout replaces the fixture's parent transaction as a whole, so vout and valueSats above
  // refer to its real outputs. Both hooks capture copies and do not depend on the locals here.
  withdrawal.editParent = [payout](Transaction& parent) { parent = payout; };
  withdrawal.editRequest = [publicKey, ownScript](Json& request) {
    request["publicKey"] = publicKey;
    request["parent"]["scriptPubKey"] = ownScript;
  };
  return withdrawal.request();
}

// Both parts are embedded as given; nothing here checks that the withdrawal spends this payout.
Json orderWithdrawalRequest(const Json& payoutRequest, const Json& withdrawal) {
  Json request = Json::object();
  request["schema"] = "zel-order-withdrawal-request-v1";
  request["payoutRequest"] = payoutRequest;
  request["withdrawal"] = withdrawal;
  return request;
}

}  // namespace zel::test
